#include "unitsel/qndr_ltcmgr_pipe.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"
#include "voice/qndr_error.h"

namespace {

const int32_t kSavedStep = 1000;

// The unpruned nominee of a slot with the lowest cumulative cost (the first of equals), or -1.
int32_t best_of(QNDR_ltc_slot *sl) {
  QNDR_ltc_nominee *noms = QNDR_ltcmgr_noms(sl);
  float best = QNDR_LTC_NO_COST;
  int32_t at = -1;
  for (int32_t i = 0; noms && i < sl->n_nom; ++i)
    if (!noms[i].pruned && noms[i].cum < best) best = noms[i].cum, at = i;
  return at;
}

// The phone whose tij cost measures a slot of the window; half-phone slots run to twice the phone
// count, so their phone is the one the slot is a half of, and no slot reads past the last phone.
int32_t window_phone(const QNDR_spurt *s, int32_t slot) {
  int32_t p = s->unittype == 2 ? (slot - 1) / 2 : slot;
  if (p >= s->n_phone) p = s->n_phone - 1;
  return p < 0 ? 0 : p;
}

void window(QNDR_spurt *s, QNDR_ltcmgr *m, int32_t b) {
  const int32_t lo = m->vtb.min, hi = m->vtb.max;
  if (hi <= lo || s->n_phone == 0) return;
  float best = QNDR_LTC_NO_COST;
  int32_t at = -1;
  const int64_t middle = static_cast<int64_t>(b) + lo + (hi - lo) / 2;
  for (int64_t i = static_cast<int64_t>(b) + lo; i < static_cast<int64_t>(b) + hi && i < m->n_slots; ++i) {
    float c = QNDR_cfmgr_tij_of(m->voice->cfmgr, QNDR_spurt_pidx(s, window_phone(s, static_cast<int32_t>(i))));
    if (c < best || (c == best && i <= middle)) best = c, at = static_cast<int32_t>(i);
  }
  if (at >= 0) m->slots[at].pipe = 1;
}

void clear_marks(QNDR_ltcmgr *m, int32_t from) {
  for (int64_t i = from; i < static_cast<int64_t>(from) + m->vtb.max && i < m->n_slots; ++i)
    if (i >= 0) m->slots[i].pipe = -1;
}

// After a decision that ends at slot d.
void next_pipe_break(QNDR_spurt *s, QNDR_ltcmgr *m, int32_t d) {
  if (!m->vtb.pipe) return;
  const int32_t n = d + 1;
  if (n >= m->n_slots) return;
  clear_marks(m, n);
  if (static_cast<int64_t>(n) < static_cast<int64_t>(m->n_slots) - m->vtb.max) window(s, m, n);
}

// The variant text of a word: the value of the last of its usel elements that has one.
const char *variant_text(const QNDR_spurt *s, int32_t w) {
  const QNDR_spurt_word_rec &wr = s->words[w];
  const int32_t usel = QNDR_spurt_tag_name(s, QNDR_XML_TAG_USEL);
  const int32_t att = QNDR_spurt_att_id(s, "variant", 7);
  if (usel == 0 || att == 0) return QNTP_EMPTY_STRING;
  for (int32_t t = wr.tag_first + wr.tag_count - 1; t >= wr.tag_first; --t) {
    if (t < 0 || t >= s->n_tag) continue;
    int32_t x = s->tags[t].xml;
    if (x < 0 || x >= s->n_xml || s->xml[x].name != usel) continue;
    const char *v = QNDR_spurt_xml_attrib(s, x, att);
    if (v[0]) return v;
  }
  return QNTP_EMPTY_STRING;
}

int32_t capped(int32_t rounds) {
  if (rounds < 0) return 0;
  return rounds > QNDR_LTC_VARIANT_ROUNDS_MAX ? QNDR_LTC_VARIANT_ROUNDS_MAX : rounds;
}

// The variant of slot t (and its word's flag); 0 for a slot without a word.
int32_t slot_variant(const QNDR_spurt *s, int32_t t, int32_t *flag) {
  *flag = 0;
  const int32_t n = s->n_phone;
  if (t < 0 || n == 0) return 0;
  int32_t w, pos;
  if (s->unittype == 2) {
    if (t == 0) return 0;
    int32_t p = (t - 1) / 2;
    if (p >= n) p = n - 1;
    w = s->phones[p].word;
    if (w < 0 || w >= s->n_word) return 0;
    pos = t - 1 - 2 * s->words[w].ph_first;
  } else if (t < n) {
    w = s->phones[t].word;
    if (w < 0 || w >= s->n_word) return 0;
    pos = t - s->words[w].ph_first;
  } else {
    w = s->phones[t - 1].word;
    if (w < 0 || w >= s->n_word) return 0;
    pos = s->words[w].ph_count;
  }
  return QNDR_ltcmgr_word_variant(s, w, pos, flag);
}

// Before a save empties the store: with token vectors read from the voice file, every decided
// slot up to t copies its chosen token's vector into its own row, for the store's records (and
// the saved records of an earlier save) own the buffers the copies point into, and the
// concatenation reads the decided units after the save.
void keep_decided(QNDR_ltcmgr *m, int32_t t) {
  if (!m->tkbuf || !m->kept) return;
  const size_t w = static_cast<size_t>(m->width);
  for (int32_t k = 0; k <= t && k < m->n_slots; ++k) {
    QNDR_ltc_nominee &n = m->slots[k].nominee;
    int32_t *row = m->kept + static_cast<size_t>(k) * w;
    if (!n.tk || n.tk == row) continue;
    memcpy(row, n.tk, sizeof(int32_t) * w);
    n.tk = row;
    n.own = nullptr;
  }
}

}  // namespace

extern "C" {

int32_t QNDR_ltcmgr_word_variant(const QNDR_spurt *spurt, int32_t w, int32_t position, int32_t *flag) {
  if (flag) *flag = 0;
  if (!spurt || w < 0 || w >= spurt->n_word || spurt->words[w].tag_count == 0) return 0;
  const char *text = variant_text(spurt, w);
  const int32_t len = QNTP_strlen(text);
  if (len == 0) return 0;
  bool blank = false;
  for (int32_t i = 0; i < len; ++i) blank = blank || QNTP_is_whitespace(text[i]);
  if (!blank) {
    int32_t v = QNTP_atoi(text, len);
    if (v != 0 && flag) *flag = 1;
    return capped(v);
  }
  if (flag) *flag = 1;
  if (position < 0 || position >= spurt->n_phone) return 0;
  const char *at = text, *end = text + len;
  for (int32_t k = 0; at < end; ++k) {
    while (at < end && QNTP_is_whitespace(*at)) ++at;
    if (at >= end) break;
    int32_t value = 0, nodigit = 0;
    const char *next = QNTP_unpack_noseq(at, static_cast<int32_t>(end - at), 0, &value, &nodigit);
    if (k == position) return nodigit ? 0 : capped(value);
    at = next && next > at ? next : end;
  }
  return 0;
}

void QNDR_ltcmgr_slot_variant(QNDR_spurt *spurt, QNDR_ltc_slot *slot) {
  if (!spurt || !slot) return;
  int32_t flag = 0, prev = 0;
  int32_t v = slot_variant(spurt, slot->index, &flag);
  slot_variant(spurt, slot->index - 1, &prev);
  slot->vrounds = v;
  if (spurt->unittype == 0) slot->variant = v;
  slot->nobreak = flag || prev;
}

void QNDR_ltcmgr_first_pipe_break(QNDR_spurt *spurt) {
  QNDR_ltcmgr *m = spurt ? spurt->ltc : nullptr;
  if (!m || m->n_slots == 0) return;
  clear_marks(m, 0);
  if (m->n_slots > m->vtb.max) window(spurt, m, 0);
}

void QNDR_ltcmgr_set_pipe_break(QNDR_spurt *spurt, int32_t t) {
  QNDR_ltcmgr *m = spurt ? spurt->ltc : nullptr;
  if (!m || t < 0 || t >= m->n_slots) return;
  window(spurt, m, t);
}

void QNDR_ltcmgr_variant_research(QNDR_ltcmgr *lattice, int32_t lo, int32_t hi) {
  QNDR_ltcmgr *m = lattice;
  if (!m || lo < 0 || hi >= m->n_slots || lo > hi) return;
  QNDR_spurt *s = m->spurt;
  int32_t R = 0;
  for (int32_t k = lo; k <= hi; ++k) R = m->slots[k].vrounds > R ? m->slots[k].vrounds : R;
  R = capped(R);
  for (int32_t round = 0; round < R; ++round) {
    for (int32_t k = lo; k <= hi; ++k)
      if (m->slots[k].vrounds != 0) QNDR_ltcmgr_prune_out(s, k, m->slots[k].chosen);
    for (int32_t k = lo > 1 ? lo : 1; k <= hi; ++k) {
      QNDR_ltcmgr_join_search(m, k, m->slots[k - 1].vrounds == 0, m->slots[k].vrounds == 0);
      if (m->slots[k - 1].vrounds != 0) --m->slots[k - 1].vrounds;
    }
    QNDR_ltc_slot *H = &m->slots[hi];
    if (hi == m->n_slots - 1 && H->vrounds != 0) {
      int32_t b = best_of(H);
      if (b >= 0) {
        H->nominee = QNDR_ltcmgr_noms(H)[b];
        H->chosen = b;
      }
      --H->vrounds;
    } else if (QNDR_ltc_nominee *n = QNDR_ltcmgr_slot(H, H->chosen)) {
      H->nominee = *n;
    }
    for (int32_t k = hi - 1; k >= lo; --k) {
      QNDR_ltc_slot *sl = &m->slots[k];
      int32_t i = m->slots[k + 1].nominee.back;
      if (QNDR_ltc_nominee *n = QNDR_ltcmgr_slot(sl, i)) {
        sl->nominee = *n;
        sl->chosen = i;
      }
    }
  }
}

void QNDR_ltcmgr_save_cnvg_slot(QNDR_ltcmgr *lattice, int32_t t) {
  QNDR_ltcmgr *m = lattice;
  if (!m || t < 0 || t >= m->n_slots) return;
  QNDR_ltc_slot *sl = &m->slots[t];
  QNDR_ltc_nominee *noms = QNDR_ltcmgr_noms(sl);
  const int32_t n = noms ? sl->n_nom : 0;
  keep_decided(m, t);
  const bool vectors = m->tkbuf && m->width > 0;
  if (n > m->cap_saved || (vectors && n > 0 && !m->saved_tk)) {
    int32_t cap = m->cap_saved + kSavedStep > n ? m->cap_saved + kSavedStep : n;
    QNDR_ltc_nominee *fresh = static_cast<QNDR_ltc_nominee *>(QNTP_malloc(sizeof(QNDR_ltc_nominee) * static_cast<size_t>(cap)));
    int32_t *rows = vectors ? static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(cap) * static_cast<size_t>(m->width)))
                            : nullptr;
    if (!fresh || (vectors && !rows)) {
      QNTP_free(fresh);
      QNTP_free(rows);
      return;
    }
    QNTP_free(m->saved);
    QNTP_free(m->saved_tk);
    m->saved = fresh;
    m->saved_tk = rows;
    m->cap_saved = cap;
  }
  if (m->saved) memset(m->saved, 0, sizeof(QNDR_ltc_nominee) * static_cast<size_t>(m->cap_saved));
  if (n > 0) memcpy(m->saved, noms, sizeof(QNDR_ltc_nominee) * static_cast<size_t>(n));
  // The vectors of a phrase whose token data stay in the file belong to the store's records,
  // which the save empties: the saved records take copies of their own.
  for (int32_t i = 0; i < n; ++i) {
    QNDR_ltc_nominee &r = m->saved[i];
    r.own = nullptr;
    if (!vectors || !r.tk) continue;
    int32_t *row = m->saved_tk + static_cast<size_t>(i) * static_cast<size_t>(m->width);
    memcpy(row, r.tk, sizeof(int32_t) * static_cast<size_t>(m->width));
    r.tk = row;
  }
  sl->where = QNDR_LTC_IN_SAVED;
  m->n_saved = n;
  sl->saved = 1;
  for (int32_t k = 0; k < t; ++k) m->slots[k].where = QNDR_LTC_NONE;
  QNDR_ltcmgr_reset_slots(m);
}

void QNDR_ltcmgr_save_pipe_slot(QNDR_ltcmgr *lattice, int32_t t) {
  QNDR_ltcmgr *m = lattice;
  if (!m || t < 0 || t >= m->n_slots) return;
  QNDR_ltc_slot *sl = &m->slots[t];
  keep_decided(m, t);
  sl->where = QNDR_LTC_IN_CHOSEN;
  sl->n_nom = 1;
  sl->n_pruned = 0;
  sl->chosen = 0;
  sl->nominee.own = nullptr;
  sl->saved = 1;
  for (int32_t k = 0; k < t; ++k) m->slots[k].where = QNDR_LTC_NONE;
  QNDR_ltcmgr_reset_slots(m);
}

int QNDR_ltcmgr_decide(QNDR_spurt *spurt, int32_t t) {
  QNDR_ltcmgr *m = spurt ? spurt->ltc : nullptr;
  if (!m || t < 0 || t >= m->n_slots) return 0;
  QNDR_spurt *s = spurt;
  QNDR_ltc_slot *sl = &m->slots[t];
  const int32_t last = m->n_slots - 1;
  if (t >= 1 && t < last && m->slots[t - 1].nobreak == 0 && m->slots[t - 1].cnvg == 1) {
    QNDR_ltc_nominee *noms = QNDR_ltcmgr_noms(sl);
    int32_t first = -1;
    for (int32_t i = 0; noms && i < sl->n_nom && first < 0; ++i)
      if (!noms[i].pruned) first = i;
    if (first < 0) return 0;
    int32_t lo = QNDR_ltcmgr_decide_back(m, t - 1, noms[first].back);
    if (lo >= 0) QNDR_ltcmgr_variant_research(m, lo, t - 1);
    next_pipe_break(s, m, t - 1);
    if (m->vtb.save) QNDR_ltcmgr_save_cnvg_slot(m, t);
    return 1;
  }
  if (t == last) {
    int32_t b = best_of(sl);
    if (b >= 0) {
      int32_t lo = QNDR_ltcmgr_decide_back(m, t, b);
      if (lo >= 0) QNDR_ltcmgr_variant_research(m, lo, t);
    }
    // A phrase is done only when every unit has its token: a unit left without one (a type
    // without tokens, every candidate excluded) is reported instead of passing in silence.
    int32_t undecided = -1;
    for (int32_t k = 0; k <= last && undecided < 0; ++k)
      if (!m->slots[k].nominee.tk) undecided = k;
    if (undecided >= 0) {
      char line[96];
      snprintf(line, sizeof line, "NOMINEE: no token decided for unit %d\n", undecided);
      QNDR_error_log(s->errbuf, line);
      s->error_type = 1;
      return 0;
    }
    s->status = QNDR_SPURT_LTC_END;
    return 0;
  }
  if (sl->pipe == 1) {
    if (sl->nobreak) {
      clear_marks(m, t);
      if (static_cast<int64_t>(t) < static_cast<int64_t>(m->n_slots) - m->vtb.max) window(s, m, t);
      return 0;
    }
    int32_t b = best_of(sl);
    if (b < 0) return 0;
    int32_t lo = QNDR_ltcmgr_decide_back(m, t, b);
    if (lo >= 0) QNDR_ltcmgr_variant_research(m, lo, t);
    next_pipe_break(s, m, t);
    if (m->vtb.save) QNDR_ltcmgr_save_pipe_slot(m, t);
  }
  return 0;
}

}  // extern "C"
