// Prosody-modification requests: the manager, collecting the requests from the "sig" elements,
// and the library form. Resolving and writing are in qndr_pmdmgr_write.cpp.
#include "unitaudio/qndr_pmdmgr.h"

#include <cmath>
#include <cstring>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_char.h"
#include "unitaudio/qndr_pmdmgr_internal.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

using namespace qn::ua::pmod;

extern "C" {
const char *const QNDR_PMOD_VALUE_TYPE_NAMES[4] = {"Multiplier", "Relative", "Absolute", nullptr};
}

namespace qn::ua::pmod {

int32_t value_type(const char *value) {
  if (!value) return QNDR_PMOD_VALUE_MULTIPLIER;
  if (value[0] == '+' || value[0] == '-') return QNDR_PMOD_VALUE_RELATIVE;
  if (value[0] == 'a') return QNDR_PMOD_VALUE_ABSOLUTE;
  return QNDR_PMOD_VALUE_MULTIPLIER;
}

bool outside_unity(float x) { return x < 0.99f || x > 1.01f; }

QNDR_pros_group *group_of(QNDR_spurt_phone_rec *r, uint32_t g) {
  switch (g) {
    case 0: return &r->tgt;
    case 2: return &r->voc;
    case 3: return &r->mod;
    default: return &r->dsp;
  }
}

void combine(float *field, float x) { *field = *field > 0.0f ? *field * x : x; }

}  // namespace qn::ua::pmod

namespace {

// An F0 value or contour point in semitones ("+2st", as the rules write a prosody pitch): a
// multiple of the mean, 2^(st / 12), which its sign would otherwise make a number of Hz.
bool in_semitones(const char *value, const char *end) {
  while (end > value && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r'))
    --end;
  return end - value >= 2 && end[-2] == 's' && end[-1] == 't';
}

float semitones_to_factor(float semitones) {
  return static_cast<float>(std::pow(2.0, static_cast<double>(semitones) / 12.0));
}

float amplitude_of(const char *value, float x) {
  bool digit = false;
  for (const char *c = value; *c && !digit; ++c) digit = *c >= '0' && *c <= '9';
  const float gain = value[0] == '+' || value[0] == '-' ? 1.0f + x : x;
  // Silence is asked for as a gain of 0, which the requests otherwise read as no change: it
  // becomes the smallest gain there is, so that the phones keep their timing and callbacks and
  // deliver samples of 0. A text without a figure asks for nothing.
  if (digit && !(gain > 0.0f)) return kSilentGain;
  return gain;
}

enum Id { kSig, kUsel, kTarget, kAmplitude, kF0, kF0range, kF0contour, kDuration, kRate, kReverb,
          kF0force, kDurforce };

void take_ids(QNDR_pmdmgr *m, const QNDR_spurt *s) {
  const int32_t atts[] = {QNDR_XML_ATT_TARGET,   QNDR_XML_ATT_AMPLITUDE, QNDR_XML_ATT_F0,
                          QNDR_XML_ATT_F0RANGE,  QNDR_XML_ATT_F0CONTOUR, QNDR_XML_ATT_DURATION,
                          QNDR_XML_ATT_RATE,     QNDR_XML_ATT_REVERB,    QNDR_XML_ATT_F0_FORCE,
                          QNDR_XML_ATT_DUR_FORCE};
  m->ids[kSig] = static_cast<uint32_t>(QNDR_spurt_tag_name(s, QNDR_XML_TAG_SIG));
  m->ids[kUsel] = static_cast<uint32_t>(QNDR_spurt_tag_name(s, QNDR_XML_TAG_USEL));
  for (int k = 0; k < 10; ++k) m->ids[kTarget + k] = static_cast<uint32_t>(QNDR_spurt_att_name(s, atts[k]));
  m->cached = s;
  m->ids_cached = 1;
}

int32_t id_of(const QNDR_pmdmgr *m, int k) { return static_cast<int32_t>(m->ids[k]); }

void clear_request(QNDR_pmdmgr_request *r) {
  std::memset(r, 0, sizeof *r);
  r->target = QNDR_PMOD_TARGET_NONE;
}

void clear_point(QNDR_pmdmgr_contour_point *p) {
  std::memset(p, 0, sizeof *p);
  p->type = QNDR_PMOD_VALUE_NONE;
}

template <class T>
bool resize(T **a, int32_t *cap, int32_t want, void (*clear)(T *)) {
  T *grown = static_cast<T *>(QNGEN_realloc(*a, sizeof(T) * static_cast<size_t>(want)));
  if (!grown) return false;
  for (int32_t i = *cap; i < want; ++i) clear(&grown[i]);
  *a = grown;
  *cap = want;
  return true;
}

// The clear before every collection: large arrays shrink back, every slot is emptied.
void clear_manager(QNDR_pmdmgr *m) {
  if (m->no_requests > 10 && m->cap_requests > 2) {
    QNTP_free(m->requests);
    m->requests = nullptr;
    m->cap_requests = 0;
    resize(&m->requests, &m->cap_requests, 2, clear_request);
  }
  for (int32_t i = 0; i < m->cap_requests; ++i) clear_request(&m->requests[i]);
  if (m->cap_points > 20) {
    QNTP_free(m->points);
    m->points = nullptr;
    m->cap_points = 0;
    resize(&m->points, &m->cap_points, 4, clear_point);
  }
  for (int32_t i = 0; i < m->cap_points; ++i) clear_point(&m->points[i]);
  m->no_requests = 0;
  m->no_points = 0;
  m->reverb = 0.0f;
}

// A new request slot (the array grows to the count rounded up to 2); -1 when memory runs out.
int32_t new_request(QNDR_pmdmgr *m) {
  if (m->no_requests >= m->cap_requests) {
    const int32_t want = (m->no_requests + 1 + 1) / 2 * 2;
    if (!resize(&m->requests, &m->cap_requests, want, clear_request)) return -1;
  }
  clear_request(&m->requests[m->no_requests]);
  return m->no_requests++;
}

bool add_point(QNDR_pmdmgr *m, QNDR_pmdmgr_request *r, float raw, int32_t pos, int32_t type) {
  if (m->no_points >= m->cap_points && !resize(&m->points, &m->cap_points, m->cap_points + 4, clear_point))
    return false;
  QNDR_pmdmgr_contour_point *p = &m->points[m->no_points];
  p->raw = raw;
  p->pos = pos;
  p->type = type;
  p->factor = 0.0f;
  if (r->no_points == 0) r->first_point = m->no_points;
  ++r->no_points;
  ++m->no_points;
  return true;
}

// The tokens of "f0contour": positions (percent of the n phones of the element, as half-phones)
// alternating with values.
void read_contour(QNDR_pmdmgr *m, int32_t request, const char *value, int32_t n) {
  const char *p = value;
  const char *end = value + std::strlen(value);
  bool position = true;
  int32_t cur = 0;
  while (p && p < end) {
    // The token's first character gives its type; the reader skips white space itself.
    const char *tok = p;
    while (tok < end && (*tok == ' ' || *tok == '\t' || *tok == '\n' || *tok == '\r')) ++tok;
    if (tok >= end) break;
    int32_t v = 0, nodigit = 1;
    const char *next = QNTP_unpack_noseq(p, static_cast<int32_t>(end - p), 3, &v, &nodigit);
    if (!next || next <= p) break;
    if (!nodigit) {
      if (position) {
        // In float, as the position rule is written: p / 100000 x 2n + 0.49, truncated.
        const float x = static_cast<float>(v) / 100000.0f * static_cast<float>(2 * n) + 0.49f;
        int64_t h = static_cast<int64_t>(x);
        if (h >= 2 * static_cast<int64_t>(n)) h = 2 * static_cast<int64_t>(n) - 1;
        if (h < 0) h = 0;
        cur = static_cast<int32_t>(h);
      } else {
        float raw = static_cast<float>(v) / 1000.0f;
        int32_t type = qn::ua::pmod::value_type(tok);
        if (in_semitones(tok, next)) {
          raw = semitones_to_factor(raw);
          type = QNDR_PMOD_VALUE_MULTIPLIER;
        }
        if (!add_point(m, &m->requests[request], raw, cur, type)) return;
      }
    }
    position = !position;
    p = next;
  }
}

// Points by ascending position, equal positions in their order; of points sharing a position
// only the last stays.
void sort_points(QNDR_pmdmgr *m, const QNDR_pmdmgr_request *r) {
  if (r->no_points < 2) return;
  QNDR_pmdmgr_contour_point *pt = m->points + r->first_point;
  const int32_t n = r->no_points;
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int32_t i = 0; i + 1 < n; ++i) {
      if (pt[i].pos > pt[i + 1].pos) {
        QNDR_pmdmgr_contour_point t = pt[i];
        pt[i] = pt[i + 1];
        pt[i + 1] = t;
        swapped = true;
      }
    }
  }
  for (int32_t i = 0; i + 1 < n; ++i)
    if (pt[i].pos == pt[i + 1].pos) pt[i].type = QNDR_PMOD_VALUE_NONE;
}

// The attributes of the closing element go to the request on top of the stack.
void read_attributes(QNDR_pmdmgr *m, const QNDR_spurt *s, int32_t request, int32_t xml,
                     bool *has_reverb, float *reverb) {
  const QNDR_spurt_xml_rec *e = &s->xml[xml];
  const int32_t raw_span = m->requests[request].last - m->requests[request].first + 1;
  for (int32_t k = 0; k < e->att_count; ++k) {
    const int64_t slot = static_cast<int64_t>(e->att_first) + 2 * static_cast<int64_t>(k);
    if (slot < 0 || slot + 1 >= s->n_att) break;
    const int32_t name = s->att[slot];
    const int32_t vid = s->att[slot + 1];
    const char *v = vid != 0 ? QNTP_dict_lookup_index(s->vdict, vid) : nullptr;
    if (!v || !*v || name == 0) continue;
    const float x = QNTP_atof(v, static_cast<int32_t>(std::strlen(v)));
    QNDR_pmdmgr_request *r = &m->requests[request];
    if (name == id_of(m, kAmplitude)) {
      r->amplitude = amplitude_of(v, x);
    } else if (name == id_of(m, kF0)) {
      if (in_semitones(v, v + std::strlen(v))) {
        r->f0_type = QNDR_PMOD_VALUE_MULTIPLIER;
        r->f0 = semitones_to_factor(x);
      } else {
        r->f0_type = value_type(v);
        r->f0 = x;
      }
    } else if (name == id_of(m, kF0range)) {
      r->range_type = value_type(v);
      r->f0range = x;
    } else if (name == id_of(m, kF0contour)) {
      read_contour(m, request, v, raw_span);
    } else if (name == id_of(m, kDuration)) {
      r->duration = x;
    } else if (name == id_of(m, kRate)) {
      r->rate = x;
    } else if (name == id_of(m, kReverb)) {
      r->reverb = x;
      *has_reverb = x >= 0.0f;
      if (*has_reverb) *reverb = x;
    } else if (name == id_of(m, kTarget)) {
      if (QNTP_strcmp_nocase(v, "dsp"))
        r->target = QNDR_PMOD_TARGET_DSP;
      else if (QNTP_strcmp_nocase(v, "voc"))
        r->target = QNDR_PMOD_TARGET_VOC;
      else if (QNTP_strcmp_nocase(v, "mod"))
        r->target = QNDR_PMOD_TARGET_MOD;
    }
  }
}

// A closed request: its span limited to the utterance, and every change that is really asked
// for made pending.
void finish_request(QNDR_pmdmgr *m, QNDR_pmdmgr_request *r, int32_t phones, bool has_reverb,
                    float reverb) {
  if (r->first < 0) r->first = 0;
  if (r->last > phones - 1) r->last = phones - 1;
  r->span = r->last - r->first + 1;
  if (r->span < 0) r->span = 0;
  const int32_t n = r->span;
  r->prog_dur = r->prog_rate = r->prog_f0 = r->prog_range = r->prog_contour = r->prog_amp =
      r->prog_reverb = n;
  r->dur_factor = r->f0_factor = r->range_factor = 0.0f;
  if (r->duration > 0.0f) {
    r->prog_dur = 0;
    r->rate = 0.0f;  // a duration wins over a rate
  } else {
    r->duration = 0.0f;
    if (r->rate > 0.0f && outside_unity(r->rate))
      r->prog_rate = 0;
    else
      r->rate = 0.0f;
  }
  if (r->f0 != 0.0f) r->prog_f0 = 0;
  if (r->f0range != 0.0f) r->prog_range = 0;
  if (r->no_points > 0) {
    // A contour replaces both the level and the range.
    r->prog_f0 = r->prog_range = n;
    r->prog_contour = 0;
    sort_points(m, r);
  }
  if (r->amplitude > 0.0f && outside_unity(r->amplitude))
    r->prog_amp = 0;
  else
    r->amplitude = 0.0f;
  if (has_reverb) m->reverb = reverb;
}

}  // namespace

extern "C" {

QNDR_pmdmgr *QNDR_pmdmgr_new(void) {
  return static_cast<QNDR_pmdmgr *>(QNTP_malloc(sizeof(QNDR_pmdmgr)));
}

void QNDR_pmdmgr_delete(QNDR_pmdmgr *mgr) {
  if (!mgr) return;
  if (mgr->cap_requests) QNTP_free(mgr->requests);
  QNTP_free(mgr->points);
  QNTP_free(mgr);
}

void QNDR_pmdmgr_set_target_type(QNDR_pmdmgr *mgr, uint32_t type) {
  if (!mgr) return;
  mgr->target_type = type;
  mgr->default_group = type < 3 ? type + 1 : 1;
  for (int32_t i = 0; i < mgr->no_requests; ++i) {
    QNDR_pmdmgr_request *r = &mgr->requests[i];
    r->group = r->target >= 0 && r->target <= 2 ? static_cast<uint32_t>(r->target) + 1 : mgr->default_group;
  }
}

int QNDR_pmdmgr_set_sigtags(QNDR_spurt *spurt) {
  if (!spurt || !spurt->pmd) return 0;
  QNDR_pmdmgr *m = spurt->pmd;
  if (!spurt->voice) {
    QNDR_buf_add(spurt->errbuf, "PMOD: Cannot extract sig tags without valid voice\n");
    spurt->error_type = 1;
    return 0;
  }
  // The ids are the spurt's own label ids, read afresh: a spurt rebound to another voice has
  // other ones.
  take_ids(m, spurt);
  clear_manager(m);
  const int32_t sig = id_of(m, kSig);
  int32_t stack[QNDR_PMDMGR_MAX_OPEN];
  int32_t depth = 0;
  int32_t ignored = 0;  // openings beyond the tenth, whose closings pop nothing
  for (int32_t w = 0; w < spurt->n_word; ++w) {
    const QNDR_spurt_word_rec *word = &spurt->words[w];
    int32_t first = word->tag_first, count = word->tag_count;
    if (first < 0 || count < 0 || static_cast<int64_t>(first) + count > spurt->n_tag) count = 0;
    auto is_sig = [&](int32_t t) {
      const int32_t x = spurt->tags[t].xml;
      return sig != 0 && x >= 0 && x < spurt->n_xml && spurt->xml[x].name == sig;
    };
    for (int32_t t = first; t < first + count; ++t) {
      const int32_t kind = spurt->tags[t].kind;
      if (!is_sig(t) || (kind != QNDR_TAG_OPEN && kind != QNDR_TAG_OPENCLOSE)) continue;
      if (depth >= QNDR_PMDMGR_MAX_OPEN) {
        ++ignored;
        continue;
      }
      const int32_t r = new_request(m);
      if (r < 0) {
        ++ignored;
        continue;
      }
      m->requests[r].first = word->ph_first;
      stack[depth++] = r;
    }
    for (int32_t t = first + count - 1; t >= first; --t) {
      const int32_t kind = spurt->tags[t].kind;
      if (!is_sig(t) || (kind != QNDR_TAG_CLOSE && kind != QNDR_TAG_OPENCLOSE)) continue;
      if (ignored > 0) {
        --ignored;
        continue;
      }
      if (depth == 0) continue;
      const int32_t ri = stack[depth - 1];
      QNDR_pmdmgr_request *r = &m->requests[ri];
      r->last = word->ph_first + word->ph_count - 1;
      r->target = QNDR_PMOD_TARGET_NONE;
      r->f0_type = r->range_type = QNDR_PMOD_VALUE_NONE;
      bool has_reverb = false;
      float reverb = 0.0f;
      read_attributes(m, spurt, ri, spurt->tags[t].xml, &has_reverb, &reverb);
      finish_request(m, &m->requests[ri], spurt->n_phone, has_reverb, reverb);
      --depth;
    }
  }
  for (int32_t p = 0; p < spurt->n_phone; ++p) spurt->phones[p].reverb = m->reverb;
  for (int32_t i = 0; i < m->no_requests; ++i) {
    QNDR_pmdmgr_request *r = &m->requests[i];
    if (m->reverb != 0.0f) {
      r->reverb = m->reverb;
      r->prog_reverb = 0;
    } else {
      r->reverb = 0.0f;
      r->prog_reverb = r->span;
    }
    r->group = r->target >= 0 && r->target <= 2 ? static_cast<uint32_t>(r->target) + 1 : m->default_group;
  }
  return 1;
}

void QNDR_pmdmgr_set_all_tags_to_use_dsp(QNDR_spurt *spurt) {
  if (!spurt || !spurt->pmd) return;
  for (int32_t i = 0; i < spurt->pmd->no_requests; ++i) {
    spurt->pmd->requests[i].target = QNDR_PMOD_TARGET_DSP;
    spurt->pmd->requests[i].group = 1;
  }
}

void QNDR_pmod_set_library(QNDR_spurt *spurt) {
  if (!spurt || !spurt->pmd) return;
  const QNDR_pmdmgr *m = spurt->pmd;
  for (int32_t i = 0; i < m->no_requests; ++i) {
    const QNDR_pmdmgr_request *r = &m->requests[i];
    if (r->first > r->last) continue;
    for (int32_t p = r->first; p <= r->last; ++p) {
      if (p < 0 || p >= spurt->n_phone) continue;
      QNDR_spurt_phone_rec *ph = &spurt->phones[p];
      if (r->rate > 0.0f) ph->dsp.dur = r->rate;
      if (r->amplitude > 0.0f) ph->dsp.lognrg = r->amplitude;
    }
  }
  for (int32_t p = 0; p < spurt->n_phone; ++p) spurt->phones[p].reverb = m->reverb;
  QNDR_spurt_update_dsp_status(spurt);
}

}  // extern "C"
