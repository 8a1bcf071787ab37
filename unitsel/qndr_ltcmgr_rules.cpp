/*
 * Tunes one lattice slot's weights, targets and parameters before its candidates are scored.
 * QNDR_ltcmgr_rules first adjusts weights by phrase position and phone record, then passes the
 * word's attributes to QNDR_ltcmgr_setparams, which scales a target and derives a tolerance band
 * around it. Both multiply values in place, so a slot must go through once only, which the status
 * check enforces. QNDR_prnmgr_symprn then scores with these values and refuses a slot of a
 * non-empty lattice that has not reached the rules status.
 */
#include "unitsel/qndr_ltcmgr_rules.h"

#include <string.h>

#include <initializer_list>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_prnmgr.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_error.h"

namespace {

const int32_t kFinalF0Weight = 29;

// The range check lets a caller pass the phone index of a unit that has no phone; the answer is
// then false.
bool last_word(const QNDR_spurt *s, int32_t p) {
  return p >= 0 && p < s->n_phone && s->phones[p].word == s->n_word - 1;
}

void scale_f0_weights(const QNDR_ltcmgr *m, QNDR_ltc_slot *sl, float f) {
  for (int32_t k : {m->cf_tgtf0p1, m->cf_tgtf0p2, m->cf_tgtf0})
    if (k >= 0) sl->weights[k] *= f;
}

}  // namespace

extern "C" {

void QNDR_ltcmgr_setparams(QNDR_spurt *spurt, int32_t t, const char *value, const char *variation,
                           int32_t k, int32_t tokens, const float *stats, int32_t invert, float inv_scale) {
  QNDR_ltcmgr *m = spurt ? spurt->ltc : nullptr;
  if (!m || t < 0 || t >= m->n_slots || k < 0 || k >= m->nw) return;
  QNDR_ltc_slot *sl = &m->slots[t];
  if (!value || !value[0]) {
    sl->weights[k] = 0.0f;
    return;
  }
  float x = QNTP_atof(value, QNTP_strlen(value));
  // The reciprocal comes before the limits: a speed of 2 gives 0.5, while 20 gives 0.05, which is
  // raised to 0.1. The negated comparison also sends NaN to 0.1.
  if (invert && x != 0.0f) x = 1.0f / x;
  if (!(x >= 0.1f)) x = 0.1f;
  if (x > 10.0f) x = 10.0f;
  // This is the least number of rounds the band search below runs, so 0 and 1 act alike; values
  // above 3 count as 3 and negative ones leave 1.
  int32_t var = 1;
  if (variation && variation[0]) {
    int32_t v = QNTP_atoi(variation, -1);
    if (v >= 0) var = v > 3 ? 3 : v;
  }
  const QNDR_cfmgr *cfm = m->voice->cfmgr;
  const QNDR_cf &cf = cfm->cfs[k];
  int32_t *row = QNDR_spurt_tgt(spurt, t);
  if (!row || cf.nfeats < 1) return;
  int32_t &target = row[cfm->fpos[cf.first_feat]];
  // The scaled value replaces the one in the spurt's target row and stays there even when no band
  // follows.
  const int32_t v = qn::us::sat32(static_cast<double>(target) * x);
  target = v;
  if (!stats || inv_scale == 0.0f) return;
  int32_t q[9];
  // The statistics are read backwards, from index 10 down to 2, because the interval search needs
  // q in ascending order.
  for (int j = 0; j < 9; ++j) q[j] = qn::us::sat32(static_cast<double>(stats[10 - j] / inv_scale));
  int32_t c[8];
  // Nine bounds make eight intervals, the outer two holding 5% of the tokens and the inner six
  // 15%: 200 tokens give 10 and 30.
  for (int j = 0; j < 8; ++j) c[j] = static_cast<int32_t>((j == 0 || j == 7 ? 0.05 : 0.15) * tokens);
  int32_t b = -1;
  for (int j = 7; j >= 0 && b < 0; --j)
    if (q[j] < v && v <= q[j + 1]) b = j;
  // A target outside all intervals takes the nearest end one.
  if (b < 0) b = v > q[8] ? 7 : 0;
  int32_t lo = b, hi = b;
  const int32_t pass = QNDR_prnmgr_get_symprn_pass(spurt);
  // The band widens by one interval on both sides until it has run var rounds and holds more
  // tokens than the pruning pass count. With 200 tokens, a pass of 50 and b = 3, the first sum is
  // 30 and the second, over 2 to 4, is 90, which ends it.
  for (int32_t i = 1;; ++i) {
    int64_t sum = 0;
    for (int32_t j = lo; j <= hi; ++j) sum += c[j];
    if (i >= var && sum > pass) break;
    if (lo == 0 && hi == 7) break;
    if (hi < 7) ++hi;
    if (lo > 0) --lo;
  }
  for (int32_t j = 0; j < cf.nparams; ++j) {
    const char *label = QNDR_DM_PLBL[QNDR_DM_PARAM_IDX[cf.metric] + j];
    int32_t *param = &sl->params[cf.first_param + j];
    // Limits are stored as distances from the scaled target, one unit wider on both sides: v = 100
    // with bounds 80 and 130 gives -21 and 31.
    if (strcmp(label, "min") == 0) *param = qn::us::sat32(static_cast<double>(q[lo]) - v - 1);
    else if (strcmp(label, "max") == 0) *param = qn::us::sat32(static_cast<double>(q[hi + 1]) - v + 1);
  }
}

void QNDR_ltcmgr_rules(QNDR_spurt *spurt, int32_t t) {
  if (!spurt) return;
  QNDR_spurt *s = spurt;
  QNDR_ltcmgr *m = s->ltc;
  if (s->status != QNDR_SPURT_LTC_START) return qn::us::refuse(s, "RULES: spurt status error, expects QNDR_SPURT_LTC_START\n");
  if (!m) return;
  if (t == 0 && m->n_slots == 0) {
    if (m->cap_slots > 0) m->slots[0].status = QNDR_LTC_STATUS_RULES;
    return;
  }
  if (t < 0 || t >= m->n_slots) return qn::us::refuse(s, "RULES: lattice error, invalid timestep\n");
  QNDR_ltc_slot *sl = &m->slots[t];
  if (sl->status != QNDR_LTC_STATUS_EMPTY) return qn::us::refuse(s, "RULES: lattice status error, expect QNDR_LTC_STATUS_EMPTY\n");
  const QNDR_voice *v = m->voice;
  const float *block = QNDR_get_raw_pros(v);
  const float f = block ? block[kFinalF0Weight] : 1.0f;
  const int32_t n = s->n_phone;
  const int32_t p = QNDR_spurt_uidx_pidx(s, t);
  const bool romance = !strncmp(s->language, "es", 2) || !strncmp(s->language, "fr", 2) || !strncmp(s->language, "it", 2);
  // The two closing-break tests exclude each other, so the factor is applied at most once.
  if (t >= 1 && t <= n && last_word(s, t - 1) && s->pst_break == 3 && romance) scale_f0_weights(m, sl, f);
  if (last_word(s, p) && s->pst_break == 4) scale_f0_weights(m, sl, f);
  const int32_t sub = QNDR_spurt_sunit_idx(s, t);
  if (p >= 0 && p < n && sub != 0) {
    const QNDR_voice_phone_rec *r = QNDR_voice_phoneidx(v, s->phones[p].pid);
    if (r && r->props[0] == 0) {
      if (m->cf_joinlsf >= 0) sl->weights[m->cf_joinlsf] = 0.0f;
      if (m->cf_joinstate >= 0) sl->weights[m->cf_joinstate] = 0.0f;
    }
  }
  int32_t tokens;
  if (s->unittype == 2) {
    tokens = static_cast<int32_t>(QNDR_voice_no_tkns(v, sl->p1, sl->p2));
  } else {
    tokens = static_cast<int32_t>(QNDR_voice_no_tkns(v, sl->p1, sl->p2));
    if (tokens == 0) tokens = static_cast<int32_t>(QNDR_voice_no_tkns_nb(v, sl->p1, sl->p2));
  }
  // The first unit of a half-phone voice has no phone and reads no word's attributes.
  int32_t w = -1;
  if (n > 0) {
    if (s->unittype == 2) {
      if (p >= 0 && p < n) w = s->phones[p].word;
    } else {
      // The clamp keeps the last unit on the last phone: with n = 10, p = 9 and sub = 1, q is 9.
      int32_t q = p + sub < n - 1 ? p + sub : n - 1;
      if (q >= 0) w = s->phones[q].word;
    }
  }
  auto att = [&](int32_t label) -> const char * {
    return w >= 0 ? QNDR_spurt_search_spt_tag_attrib(s, w, QNDR_XML_TAG_USEL, label, nullptr) : "";
  };
  struct Band {
    int32_t k1, k2;
    int32_t value, var;
    float *(*stats1)(const QNDR_voice *, int32_t, int32_t);
    float *(*stats2)(const QNDR_voice *, int32_t, int32_t);
    int32_t invert;
    float inv;
  } bands[] = {
      {m->cf_tgtf0p1x, m->cf_tgtf0p2x, QNDR_XML_ATT_PITCH, QNDR_XML_ATT_PITCHVAR,
       QNDR_voice_type_stats_f0p1, QNDR_voice_type_stats_f0p2, 0, m->inv_f0},
      {m->cf_tgtdurp1x, m->cf_tgtdurp2x, QNDR_XML_ATT_SPEED, QNDR_XML_ATT_SPEEDVAR,
       QNDR_voice_type_stats_durp1, QNDR_voice_type_stats_durp2, 1, m->inv_dur},
      {m->cf_tgtnrgp1x, m->cf_tgtnrgp2x, QNDR_XML_ATT_LOUDNESS, QNDR_XML_ATT_LOUDNESSVAR,
       QNDR_voice_type_stats_nrgp1, QNDR_voice_type_stats_nrgp2, 0, m->inv_nrg},
  };
  for (const Band &b : bands) {
    // A missing first cost function skips the whole row, its second one included.
    if (b.k1 < 0) continue;
    QNDR_ltcmgr_setparams(s, t, att(b.value), att(b.var), b.k1, tokens, b.stats1(v, sl->p1, sl->p2), b.invert, b.inv);
    if (b.k2 >= 0)
      QNDR_ltcmgr_setparams(s, t, att(b.value), att(b.var), b.k2, tokens, b.stats2(v, sl->p1, sl->p2), b.invert, b.inv);
  }
  sl->status = QNDR_LTC_STATUS_RULES;
}

}  // extern "C"
