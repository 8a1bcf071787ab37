/*
 * Chooses one recorded token for each unit slot of a phrase by a Viterbi search over a lattice.
 * QNDR_ltcmgr_reset lays out the slots, then QNDR_ltcmgr_search takes each slot in turn through
 * nominee selection, target costs, join costs against the slot before, and decision. A slot's
 * status records the stage it has reached, and most stages refuse a slot that comes out of order.
 * Nominees lie in one store shared by the slots, and each points back to its best predecessor by
 * index, so the left side is sorted before those indices are written.
 */
#include "unitsel/qndr_ltcmgr.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/qntp_char.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "unitsel/qndr_dm_internal.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_ltcmgr_pipe.h"
#include "unitsel/qndr_ltcmgr_rules.h"
#include "unitsel/qndr_ltcmgr_scan.h"
#include "unitsel/qndr_prnmgr.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_error.h"

namespace {

// Sizes in records. A new lattice has room for 81 slots and 1000 nominees; the slot buffers grow
// by at least 81 and are cut back from above 401 when a phrase needs fewer than 401. A nominee
// store that has grown past 4000 is replaced by one of 4000 at the next QNDR_ltcmgr_reset_slots.
const int32_t kSlotStep = 81;
const int32_t kSlotShrink = 401;
const int32_t kStoreFirst = 1000;
const int32_t kStoreKeep = 4000;
const int32_t kLogError = 3;

QNDR_ltcmgr *ltc_of(const QNDR_spurt *s) { return s ? s->ltc : nullptr; }

void fail(QNDR_spurt *s, const char *line) { qn::us::refuse(s, line); }

// The column of the feature's first value within a token vector, or -1 when the voice has no such
// feature, so that callers can test for it before indexing.
int32_t feature_pos(const QNDR_voice *v, const char *name) {
  const QNDR_feat *f = QNDR_feat_featstr(v, name, -1);
  return f ? f->offset : -1;
}

int32_t cf_index(const QNDR_voice *v, const char *name) {
  const QNDR_cf *cf = QNDR_cfmgr_cfstr(v, name, -1);
  return cf ? cf->index : -1;
}

// Gives 0 when the cost function is missing. resolve uses 0 as the sign that no scale has been
// found yet and then falls back on a feature's exponent.
float cf_inv(const QNDR_voice *v, const char *name) {
  const QNDR_cf *cf = QNDR_cfmgr_cfstr(v, name, -1);
  return cf ? cf->inv_scale : 0.0f;
}

// Turns a decimal exponent into the factor from stored integer to real value: exponent 2 gives 1 /
// 10 / 10 = 0.01. The stop at 38 divisions keeps the factor from running down to 0, which would
// read as a missing feature.
float feat_inv(const QNDR_voice *v, const char *name) {
  const QNDR_feat *f = QNDR_feat_featstr(v, name, -1);
  if (!f) return 0.0f;
  float inv = 1.0f;
  for (int32_t e = 0; e < f->exponent && e < 38; ++e) inv /= 10.0f;
  return inv;
}

// Positions, indices and scales of the named features and cost functions of the voice.
void resolve(QNDR_ltcmgr *m, QNDR_spurt *s) {
  // Must run before make_buffers, because width, nw, np and tkbuf decide how large the slot
  // buffers are and whether token vectors need room of their own.
  const QNDR_voice *v = m->voice;
  // Positions that cannot be resolved are -1: the natural-join test skips a missing one instead
  // of reading column 0 of every token.
  m->pos_sptid = m->pos_srcs = m->pos_srcm = m->pos_srce = m->pos_vce1 = m->pos_vce2 = -1;
  // The order of the names matters, because the first one missing ends the loop and leaves the
  // rest at -1. Without "srcs", for example, sptid has its column but srce stays -1, and
  // same_recording then treats no pair as consecutive.
  int32_t *const src[] = {&m->pos_sptid, &m->pos_srcs, &m->pos_srcm, &m->pos_srce, &m->pos_vce1, &m->pos_vce2};
  const char *const src_names[] = {"sptid", "srcs", "srcm", "srce", "vce_p1", "vce_p2"};
  for (int i = 0; i < 6; ++i) {
    *src[i] = feature_pos(v, src_names[i]);
    // The callers that resolve a lattice again pass no spurt, so a missing column is logged only
    // when the lattice is first made.
    if (*src[i] < 0) {
      if (s) QNDR_error_log(s->errbuf, "Ltc: Can't find source start (srcs), or source end (srce), or spurt id (sptid)\n");
      break;
    }
  }
  const QNDR_feat *srcs = QNDR_feat_featstr(v, "srcs", -1);
  m->srcs_exp = srcs ? srcs->exponent : 0;
  m->srcs_inv = feat_inv(v, "srcs");
  // Ten to the power of the exponent, the inverse of srcs_inv as an integer. Nine steps are the
  // limit because 10^9 still fits in 32 bits and 10^10 does not.
  m->srcs_scale = 1;
  for (int32_t e = 0; e < m->srcs_exp && e < 9; ++e) m->srcs_scale *= 10;
  m->inv_f0 = m->inv_nrg = m->inv_dur = 0.0f;
  // The pointers here and the names below run in parallel, so an entry added to one needs its
  // partner at the same place in the other, and the loop count of 14 has to follow.
  int32_t *const cfs[] = {&m->cf_tgtf0, &m->cf_tgtf0p1, &m->cf_tgtf0p2, &m->cf_joinlsf, &m->cf_joinf0,
                          &m->cf_joinstate, &m->cf_joingenre, &m->cf_genre, &m->cf_tgtf0p1x,
                          &m->cf_tgtdurp1x, &m->cf_tgtnrgp1x, &m->cf_tgtf0p2x, &m->cf_tgtdurp2x,
                          &m->cf_tgtnrgp2x};
  const char *const cf_names[] = {"tgtf0", "tgtf0p1", "tgtf0p2", "joinlsf", "joinf0", "joinstate",
                                  "joingenre", "genre", "tgtf0p1x", "tgtdurp1x", "tgtnrgp1x",
                                  "tgtf0p2x", "tgtdurp2x", "tgtnrgp2x"};
  for (int i = 0; i < 14; ++i) *cfs[i] = cf_index(v, cf_names[i]);
  // The first cost function in the list that the voice has gives the scale for F0, and later ones
  // are not looked at. Duration and energy follow the same rule below.
  for (const char *n : {"tgtf0", "tgtf0p1", "tgtf0p2", "joinf0", "tgtf0p1x", "tgtf0p2x"})
    if (QNDR_cfmgr_cfstr(v, n, -1)) {
      m->inv_f0 = cf_inv(v, n);
      break;
    }
  for (const char *n : {"tgtdurp1x", "tgtdurp2x"})
    if (QNDR_cfmgr_cfstr(v, n, -1)) {
      m->inv_dur = cf_inv(v, n);
      break;
    }
  for (const char *n : {"tgtnrgp1x", "tgtnrgp2x"})
    if (QNDR_cfmgr_cfstr(v, n, -1)) {
      m->inv_nrg = cf_inv(v, n);
      break;
    }
  m->pos_f0dh1 = feature_pos(v, "f0dh1");
  m->pos_f0dh2 = feature_pos(v, "f0dh2");
  m->pos_nrgp1 = feature_pos(v, "nrgp1");
  m->pos_hpf0 = feature_pos(v, "hp_f0");
  m->pos_hpnrg = feature_pos(v, "hp_nrg");
  m->pos_hpdur = feature_pos(v, "hp_dur");
  // The features are a fallback: they are consulted only while the scale is still 0, and the first
  // one found with a scale closes the search.
  for (const char *n : {"f0dh1", "f0dh2", "hp_f0"})
    if (m->inv_f0 == 0.0f && QNDR_feat_featstr(v, n, -1)) m->inv_f0 = feat_inv(v, n);
  for (const char *n : {"nrgp1", "hp_nrg"})
    if (m->inv_nrg == 0.0f && QNDR_feat_featstr(v, n, -1)) m->inv_nrg = feat_inv(v, n);
  if (m->inv_dur == 0.0f && QNDR_feat_featstr(v, "hp_dur", -1)) m->inv_dur = feat_inv(v, "hp_dur");
  m->pos_lsf12p1 = feature_pos(v, "lsf12p1");
  m->pos_lsf12p2 = feature_pos(v, "lsf12p2");
  m->inv_lsf12 = feat_inv(v, "lsf12p2");
  m->pos_genre1 = feature_pos(v, "genre_wp1");
  m->pos_genre2 = feature_pos(v, "genre_wp2");
  // When set, the token vectors stay in the voice file, and each nominee gets a buffer of its own
  // to read its vector into. Otherwise nominees point straight into the voice's table.
  m->tkbuf = v->tdat_in_file;
  m->tijhp = QNDR_cfmgr_cmtx(v, "tijhp_float", -1);
  m->width = QNDR_featmgr_width(v);
  m->nw = v->cfmgr->count;
  m->np = v->cfmgr->nparams;
}

// Drops the old slot buffers and makes new ones for cap slots, so pointers into them, including
// the slots' links to each other, are void afterwards. QNDR_ltcmgr_new passes a record whose
// buffer pointers it has not set, so the frees rely on QNTP_malloc handing out zeroed memory. When
// an allocation fails, cap_slots becomes 0 and the buffers that were made stay with the lattice
// until the next call or QNDR_ltcmgr_delete.
bool make_buffers(QNDR_ltcmgr *m, int32_t cap) {
  QNTP_free(m->slots);
  QNTP_free(m->wbuf);
  QNTP_free(m->pbuf);
  QNTP_free(m->kept);
  m->kept = nullptr;
  const size_t n = static_cast<size_t>(cap > 0 ? cap : 1);
  m->slots = static_cast<QNDR_ltc_slot *>(QNTP_malloc(sizeof(QNDR_ltc_slot) * n));
  m->wbuf = static_cast<float *>(QNTP_malloc(sizeof(float) * n * static_cast<size_t>(m->nw > 0 ? m->nw : 1)));
  m->pbuf = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * n * static_cast<size_t>(m->np > 0 ? m->np : 1)));
  if (m->tkbuf && m->width > 0)
    m->kept = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * n * static_cast<size_t>(m->width)));
  m->cap_slots = m->slots && m->wbuf && m->pbuf && (m->kept || !m->tkbuf || m->width <= 0) ? cap : 0;
  return m->cap_slots == cap;
}

// Each store record owns the vector buffer in own when the tokens are read from the file. It looks
// at tkbuf, so it has to run before resolve replaces that flag with another voice's.
void free_own_buffers(QNDR_ltcmgr *m) {
  if (!m->tkbuf || !m->store) return;
  for (int32_t i = 0; i < m->cap; ++i) {
    QNTP_free(m->store[i].own);
    m->store[i].own = nullptr;
  }
}

// The type whose tokens serve a slot: its own, or, when it has none, the nearest that has some.
void serving_type(QNDR_spurt *s, QNDR_ltcmgr *m, QNDR_ltc_slot *slot) {
  // p1 and p2 go on naming what the phrase asks for, while q1 and q2 say where candidates are
  // looked up. If nothing can stand in, they stay equal to p1 and p2 and the slot ends up with no
  // candidates.
  const QNDR_voice *v = m->voice;
  slot->q1 = slot->p1;
  slot->q2 = slot->p2;
  if (QNDR_voice_no_tkns_nb(v, slot->p1, slot->p2) > 0) return;
  // Tried in this order: the same left phone with index 0, index 0 with the same right phone, then
  // the voice's first type. With half-phones the second number is the half and must be kept, so
  // the next line makes the first entry the slot's own type, already found empty, and the second
  // entry is the same half of phone 0.
  int32_t cand[3][2] = {{slot->p1, 0}, {0, slot->p2}, {static_cast<int32_t>(v->first_p1), static_cast<int32_t>(v->first_p2)}};
  if (v->unittype == 2) cand[0][1] = slot->p2, cand[1][0] = 0;
  for (auto &c : cand)
    if (QNDR_voice_no_tkns_nb(v, c[0], c[1]) > 0) {
      slot->q1 = c[0];
      slot->q2 = c[1];
      char line[160];
      snprintf(line, sizeof line, "LTC: unit %d %s-%s has no tokens: tokens of %s-%s stand in\n",
               slot->index, QNDR_voice_pidx2phone(v, slot->p1), QNDR_spurt_unittype(s) == 2 ? (slot->p2 ? "1" : "0") : QNDR_voice_pidx2phone(v, slot->p2),
               QNDR_voice_pidx2phone(v, c[0]), QNDR_spurt_unittype(s) == 2 ? (c[1] ? "1" : "0") : QNDR_voice_pidx2phone(v, c[1]));
      QNDR_error_log(s->errbuf, line);
      return;
    }
  char line[96];
  snprintf(line, sizeof line, "LTC: unit %d has no tokens and the voice none to stand in\n", slot->index);
  QNDR_error_log(s->errbuf, line);
}

// Two tokens are consecutive when they come from the same recording and the left one ends exactly
// where the right one starts, for instance srce 1250 and srcs 1250. The stored integers are
// compared unscaled, so the two columns must share one exponent. A missing column or vector means
// not consecutive.
bool same_recording(const QNDR_ltcmgr *m, const int32_t *l, const int32_t *r) {
  if (m->pos_sptid < 0 || m->pos_srcs < 0 || m->pos_srce < 0 || !l || !r) return false;
  return l[m->pos_sptid] == r[m->pos_sptid] && l[m->pos_srce] == r[m->pos_srcs];
}

// The sides of a join: the left nominees that are not pruned, in their order, then every right
// nominee, with their rows when the plan is usable; the number of left sides in *n_left. False
// when there is no room for them (the join search then compares whole vectors).
bool gather_sides(QNDR_ltcmgr *m, const QNDR_ltc_nominee *left, int32_t l0, int32_t l1, const QNDR_ltc_nominee *right,
                  int32_t nr, const QNDR_cfmgr_plan *plan, int32_t *n_left) {
  // Pruned left nominees are counted too, so this is an upper bound on the sides needed. It is
  // kept in 64 bits so that the sum and the doubling below can't overflow.
  const int64_t n = static_cast<int64_t>(l1 - l0) + nr;
  if (n > m->cap_sides) {
    // Room at least doubles, so that a run of growing slots does not allocate at each join. The
    // old contents are dropped rather than copied because every call fills the sides and rows
    // afresh.
    const int64_t cap = std::max<int64_t>(n, 2 * static_cast<int64_t>(m->cap_sides));
    if (cap > INT32_MAX / 2) return false;
    void *grown = QNTP_malloc(sizeof(QNDR_ltc_side) * static_cast<size_t>(cap));
    if (!grown) return false;
    QNTP_free(m->sides);
    m->sides = static_cast<QNDR_ltc_side *>(grown);
    m->cap_sides = static_cast<int32_t>(cap);
  }
  const int64_t need = plan->usable ? static_cast<int64_t>(l1 - l0) * plan->lwidth + static_cast<int64_t>(nr) * plan->rwidth : 0;
  if (need > m->cap_rows) {
    const int64_t cap = std::max<int64_t>(need, 2 * m->cap_rows);
    void *grown = QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(cap));
    if (!grown) return false;
    QNTP_free(m->rows);
    m->rows = static_cast<int32_t *>(grown);
    m->cap_rows = cap;
  }
  const bool keys = m->pos_sptid >= 0 && m->pos_srcs >= 0 && m->pos_srce >= 0;
  int32_t *row = m->rows;
  QNDR_ltc_side *side = m->sides;
  // edge holds the end of a left token but the start of a right one, so that equal sptid and equal
  // edge mean the same as same_recording. A nominee without a vector still takes up its row space
  // but has rowed false, which sends its pairs to the cost function that reads whole vectors.
  auto fill = [&](const QNDR_ltc_nominee &nm, int32_t index, bool is_left) {
    side->keyed = keys && nm.tk;
    side->sptid = side->keyed ? nm.tk[m->pos_sptid] : 0;
    side->edge = side->keyed ? nm.tk[is_left ? m->pos_srce : m->pos_srcs] : 0;
    side->pen = 0.0f;
    side->cum = nm.cum;
    side->index = index;
    side->rowed = plan->usable && nm.tk;
    side->row = nullptr;
    if (plan->usable) {
      side->row = row;
      if (nm.tk) {
        if (is_left) QNDR_cfmgr_plan_left_row(plan, nm.tk, row);
        else QNDR_cfmgr_plan_right_row(plan, nm.tk, row);
      }
      row += is_left ? plan->lwidth : plan->rwidth;
    }
    ++side;
  };
  for (int32_t li = l0; li < l1; ++li)
    if (!left[li].pruned) fill(left[li], li, true);
  *n_left = static_cast<int32_t>(side - m->sides);
  // Right sides keep their pruned nominees, so that the search can reach the side of nominee ri as
  // rs[ri - r0]. Left sides are packed and carry their position in index instead.
  for (int32_t i = 0; i < nr; ++i) fill(right[i], i, false);
  return true;
}

// Copies the bits unchanged, so that path costs and penalties can lie in the same integer blocks
// as the feature values and be read back exactly as floats.
int32_t float_bits(float f) {
  int32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

using qn::us::scan::kCols;
using qn::us::scan::kLanes;

// The blocks of the left sides (qndr_ltcmgr_scan.h). False when a side has no row, a first-term
// value lies outside the range that the sums side by side hold, or there is no room: the search
// then takes the pairs one by one.
bool gather_columns(QNDR_ltcmgr *m, const QNDR_ltc_side *ls, int32_t n_left, int32_t pos) {
  // Rounds the number of left sides up to whole blocks: with 8 lanes, 11 sides take 16 places.
  const int64_t padded = (static_cast<int64_t>(n_left) + kLanes - 1) / kLanes * kLanes;
  if (kCols * padded > m->cap_firsts) {
    const int64_t cap = std::max<int64_t>(kCols * padded, 2 * m->cap_firsts);
    void *grown = QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(cap));
    if (!grown) return false;
    QNTP_free(m->firsts);
    m->firsts = static_cast<int32_t *>(grown);
    m->cap_firsts = cap;
  }
  return qn::us::scan::fill_blocks(ls, n_left, pos, m->firsts);
}

#if defined(__SSE2__)
// A block of eight pairs as two sets of four SSE2 lanes, each lane the arithmetic of its pair.
struct Sse2Lanes {
  // base, sum and tc hold lanes 0 to 3 in element 0 and lanes 4 to 7 in element 1. first is a
  // plain array, so that single lanes can be picked out. Bit i of consecutive belongs to lane i.
  struct Block {
    float first[kLanes];
    __m128 base[2], sum[2], tc[2];
    uint32_t consecutive;
  };

  // A block stores its columns one after another, eight values each, so half h of column j starts
  // at 8 * j + 4 * h: column 2, upper half, begins at value 20.
  static __m128i col(const int32_t *c, int j, int h) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + kLanes * j + 4 * h));
  }

  // The 32-bit magnitude of a - b: (d ^ sign) - sign.
  static __m128i distance(__m128i a, int32_t b) {
    // For a = 3 and b = 10, d is -7 and sign is -1, so d ^ sign is 6 and 6 - (-1) gives 7. For d
    // not below 0, sign is 0 and d comes out unchanged.
    const __m128i d = _mm_sub_epi32(a, _mm_set1_epi32(b));
    const __m128i sign = _mm_srai_epi32(d, 31);
    return _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
  }

  // tc is target cost plus path cost, without the join penalty: the price of a free consecutive
  // join, and the figure that tells when the walk can end.
  static void keys(Block &b, const int32_t *c, const qn::us::scan::Right &r) {
    using namespace qn::us::scan;
    b.consecutive = 0;
    for (int h = 0; h < 2; ++h) {
      b.tc[h] = _mm_add_ps(_mm_set1_ps(r.rtgt), _mm_castsi128_ps(col(c, kColCum, h)));
      if (r.keyed) {
        // The keyed column holds -1 or 0, so it works as a mask: a left side without keys, whose
        // sptid and edge were set to 0, can't pass for a neighbour of a right token that really
        // has zeros there.
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(col(c, kColSptid, h), _mm_set1_epi32(r.sptid)),
                                           _mm_cmpeq_epi32(col(c, kColEdge, h), _mm_set1_epi32(r.edge)));
        b.consecutive |= static_cast<uint32_t>(
                             _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(same, col(c, kColKeyed, h)))))
                         << (4 * h);
      }
    }
  }

  static void firsts(Block &b, const int32_t *c, const qn::us::scan::Right &r) {
    using namespace qn::us::scan;
    for (int h = 0; h < 2; ++h) {
      // The six distances are summed as integers, so the pairing of the additions has no effect on
      // the result. Only the finished sum is turned into a float and weighted.
      __m128i acc = _mm_add_epi32(distance(col(c, 0, h), r.first[0]), distance(col(c, 1, h), r.first[1]));
      acc = _mm_add_epi32(acc, _mm_add_epi32(distance(col(c, 2, h), r.first[2]), distance(col(c, 3, h), r.first[3])));
      acc = _mm_add_epi32(acc, _mm_add_epi32(distance(col(c, 4, h), r.first[4]), distance(col(c, 5, h), r.first[5])));
      const __m128 first = _mm_mul_ps(_mm_set1_ps(r.w), _mm_cvtepi32_ps(acc));
      _mm_storeu_ps(b.first + 4 * h, first);
      // The additions are grouped as in the loop over single pairs, (rbase + cum) + pen. Float
      // addition depends on its order, and another grouping could change the last bit and with it
      // which of two close candidates wins.
      b.base[h] = _mm_add_ps(_mm_add_ps(_mm_set1_ps(r.rbase), _mm_castsi128_ps(col(c, kColCum, h))),
                             _mm_castsi128_ps(col(c, kColPen, h)));
      b.sum[h] = _mm_add_ps(b.base[h], first);
    }
  }

  // Returns one bit for each lane that needs a closer look. Before the walk is settled, that is a
  // consecutive pair, a base that has reached best, or a sum still below best. With best 50 and
  // base 40, a first term of 12 leaves the lane out, since 52 can't win, while 5 keeps it in.
  static uint32_t acting(const Block &b, float best, bool settled) {
    const __m128 b4 = _mm_set1_ps(best);
    // Once settled, only consecutive pairs and lanes whose tc has reached best matter. The latter
    // mark where the walk can end.
    if (settled)
      return b.consecutive | static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpge_ps(b.tc[0], b4))) |
             static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpge_ps(b.tc[1], b4))) << 4;
    // The "not less than" comparison is also true for a value that is not a number, just as !(base
    // < best) is in the plain lanes. A "greater or equal" comparison would differ there.
    const __m128 lo = _mm_or_ps(_mm_cmpnlt_ps(b.base[0], b4), _mm_cmplt_ps(b.sum[0], b4));
    const __m128 hi = _mm_or_ps(_mm_cmpnlt_ps(b.base[1], b4), _mm_cmplt_ps(b.sum[1], b4));
    return b.consecutive | static_cast<uint32_t>(_mm_movemask_ps(lo)) |
           static_cast<uint32_t>(_mm_movemask_ps(hi)) << 4;
  }
};
#endif

// A block of eight pairs one lane after another, each the arithmetic of its pair.
struct PlainLanes {
  struct Block {
    float first[kLanes], base[kLanes], sum[kLanes], tc[kLanes];
    uint32_t consecutive;
  };

  // Fills the same fields as the SSE2 lanes, with the keyed test written as a condition instead of
  // a mask.
  static void keys(Block &b, const int32_t *c, const qn::us::scan::Right &r) {
    using namespace qn::us::scan;
    b.consecutive = 0;
    for (int i = 0; i < kLanes; ++i) {
      float cum;
      memcpy(&cum, c + kLanes * kColCum + i, sizeof cum);
      b.tc[i] = r.rtgt + cum;
      if (r.keyed && c[kLanes * kColKeyed + i] && c[kLanes * kColSptid + i] == r.sptid &&
          c[kLanes * kColEdge + i] == r.edge)
        b.consecutive |= 1u << i;
    }
  }

  static void firsts(Block &b, const int32_t *c, const qn::us::scan::Right &r) {
    using namespace qn::us::scan;
    for (int i = 0; i < kLanes; ++i) {
      uint32_t acc = 0;
      for (int j = 0; j < 6; ++j) {
        // The subtraction and the sum are unsigned so that they wrap on overflow as the SSE2
        // instructions do. With signed integers an overflow would be undefined behaviour.
        const uint32_t d = static_cast<uint32_t>(c[kLanes * j + i]) - static_cast<uint32_t>(r.first[j]);
        const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(d) >> 31);
        acc += (d ^ sign) - sign;
      }
      float cum, pen;
      memcpy(&cum, c + kLanes * kColCum + i, sizeof cum);
      memcpy(&pen, c + kLanes * kColPen + i, sizeof pen);
      b.first[i] = r.w * static_cast<float>(static_cast<int32_t>(acc));
      b.base[i] = r.rbase + cum + pen;
      b.sum[i] = b.base[i] + b.first[i];
    }
  }

  static uint32_t acting(const Block &b, float best, bool settled) {
    uint32_t m = b.consecutive;
    for (int i = 0; i < kLanes; ++i)
      if (settled ? b.tc[i] >= best : !(b.base[i] < best) || b.sum[i] < best) m |= 1u << i;
    return m;
  }
};

// The walk with the widest lanes the processor has, chosen once.
using WalkFn = qn::us::scan::Found (*)(const qn::us::scan::Join &, const qn::us::scan::Right &, float, int32_t);

// The AVX2 walk may run only after the processor has been asked, because its instructions would
// stop the program on a processor that lacks them.
WalkFn choose_walk() {
  if (qn::us::scan::avx2_lanes()) return qn::us::scan::walk_avx2;
  return qn::us::scan::walk_base;
}

WalkFn walk_fn() {
  // A function-local static is initialised once, even when several threads arrive together, so
  // later joins pay only for reading the pointer.
  static const WalkFn chosen = choose_walk();
  return chosen;
}

// The order of the left nominees: those not pruned first, each part by ascending path cost.
bool before(const QNDR_ltc_nominee &a, const QNDR_ltc_nominee &b) {
  if (a.pruned != b.pruned) return a.pruned < b.pruned;
  return a.cum < b.cum;
}

// A nominee's place in that order as one number: its pruned flag (signed) over its path cost's
// bits made to order as the costs do (both zeros alike); before(a, b) exactly when a's key is
// below b's, for costs that are numbers.
struct SortKey {
  // at is the nominee's place before sorting, from which sort_left fetches the whole record
  // afterwards.
  uint64_t key;
  int32_t at;
};

uint64_t sort_key(const QNDR_ltc_nominee &n) {
  // Negative zero has different bits from zero but compares equal to it, so both are given the
  // same bits before the key is built.
  const float cum = n.cum == 0.0f ? 0.0f : n.cum;
  uint32_t b;
  memcpy(&b, &cum, sizeof b);
  // Raw float bits order positive numbers correctly but negative ones backwards. Inverting the
  // negative ones and setting the top bit of the others gives -2.0 the value 0x3FFFFFFF, -1.0 the
  // value 0x407FFFFF and 1.0 the value 0xBF800000, which rise as the costs do.
  b = b & 0x80000000u ? ~b : b | 0x80000000u;
  // Flipping the top bit makes the signed pruned flag order correctly as an unsigned number: 0
  // becomes 0x80000000 and 1 becomes 0x80000001. Placed in the upper half, it outweighs any cost.
  return static_cast<uint64_t>(static_cast<uint32_t>(n.pruned) ^ 0x80000000u) << 32 | b;
}

// Sorts the nominees as std::sort with before() does, ties in the same places: the same sort
// runs on small keys whose every comparison comes out as that of their nominees, so that it
// moves them exactly as it would move the nominees, which then take their places once. With a
// path cost that is not a number, or without room, the nominees themselves are sorted.
void sort_left(QNDR_ltcmgr *m, QNDR_ltc_nominee *first, int32_t n) {
  // The two work arrays are replaced together or not at all, so cap_sort holds for both. If either
  // allocation fails, the old pair stays in place and this call sorts the nominees directly.
  bool keyed = n <= m->cap_sort;
  if (!keyed) {
    void *keys = QNTP_malloc(sizeof(SortKey) * static_cast<size_t>(n));
    void *noms = QNTP_malloc(sizeof(QNDR_ltc_nominee) * static_cast<size_t>(n));
    keyed = keys && noms;
    if (keyed) {
      QNTP_free(m->sort_keys);
      QNTP_free(m->sorted);
      m->sort_keys = keys;
      m->sorted = static_cast<QNDR_ltc_nominee *>(noms);
      m->cap_sort = n;
    } else {
      QNTP_free(keys);
      QNTP_free(noms);
    }
  }
  SortKey *keys = static_cast<SortKey *>(m->sort_keys);
  for (int32_t i = 0; keyed && i < n; ++i) {
    if (first[i].cum != first[i].cum) keyed = false;
    keys[i] = {sort_key(first[i]), i};
  }
  if (!keyed) {
    std::sort(first, first + n, before);
    return;
  }
  std::sort(keys, keys + n, [](const SortKey &a, const SortKey &b) { return a.key < b.key; });
  // Each record is copied out once and back once, so every own pointer still sits in exactly one
  // store record. The copies left behind in sorted are not owners and must not be used to free
  // anything.
  for (int32_t i = 0; i < n; ++i) m->sorted[i] = first[keys[i].at];
  memcpy(first, m->sorted, sizeof(QNDR_ltc_nominee) * static_cast<size_t>(n));
}

// Tests whether the nominee's recording id begins with the exclude prefix. An empty prefix
// excludes nothing, and neither does a nominee whose id can't be found.
bool excluded(const QNDR_ltcmgr *m, const QNDR_spurt *s, const QNDR_ltc_nominee *n) {
  const size_t len = strlen(m->exclude);
  if (len == 0) return false;
  const char *id = QNDR_ltcmgr_slot_sptid(s, n);
  return id && strncmp(id, m->exclude, len) == 0;
}

int32_t unpruned(const QNDR_ltc_slot *slot) { return slot->n_nom - slot->n_pruned; }

// True when the slot is ready for the stage. An empty phrase is no error: slot 0 is moved on to
// next_status and false sends the caller home quietly. A wrong spurt status, slot number or slot
// status is reported through fail.
bool stage_checks(QNDR_spurt *s, int32_t t, const char *stage, int32_t want_status, const char *want_name,
                  int32_t next_status) {
  QNDR_ltcmgr *m = ltc_of(s);
  char line[128];
  if (s->status != QNDR_SPURT_LTC_START) {
    snprintf(line, sizeof line, "%s: spurt status error, expects QNDR_SPURT_LTC_START\n", stage);
    fail(s, line);
    return false;
  }
  if (!m) return false;
  if (t == 0 && m->n_slots == 0) {
    if (m->cap_slots > 0) m->slots[0].status = next_status;
    return false;
  }
  if (t < 0 || t >= m->n_slots) {
    snprintf(line, sizeof line, "%s: lattice error, invalid timestep\n", stage);
    fail(s, line);
    return false;
  }
  if (m->slots[t].status != want_status) {
    snprintf(line, sizeof line, "%s: lattice status error, expect %s\n", stage, want_name);
    fail(s, line);
    return false;
  }
  return true;
}

}  // namespace

namespace qn::us::scan {

// Lays the left sides out by column for the lanes. Any side without a row, or with first-term
// values out of range, makes the whole set unusable, because the walk does not test sides one by
// one.
bool fill_blocks(const QNDR_ltc_side *ls, int32_t n_left, int32_t pos, int32_t *blocks) {
  for (int32_t k = 0; k < n_left; ++k) {
    const QNDR_ltc_side &l = ls[k];
    if (!l.rowed || !in_range(l.row + pos)) return false;
    // Side k goes to lane k % kLanes of block k / kLanes. With 8 lanes, side 11 is lane 3 of block
    // 1, and its column j lies kLanes * j values further on.
    int32_t *b = blocks + static_cast<int64_t>(k / kLanes) * kLanes * kCols + k % kLanes;
    for (int j = 0; j < 6; ++j) b[kLanes * j] = l.row[pos + j];
    b[kLanes * kColCum] = float_bits(l.cum);
    b[kLanes * kColPen] = float_bits(l.pen);
    b[kLanes * kColSptid] = l.sptid;
    b[kLanes * kColEdge] = l.edge;
    // All bits set rather than 1, because the SSE2 lanes use this column directly as a mask.
    b[kLanes * kColKeyed] = l.keyed ? -1 : 0;
  }
  const int64_t padded = (static_cast<int64_t>(n_left) + kLanes - 1) / kLanes * kLanes;
  // Whole blocks are loaded at once, so the unused lanes of the last block get defined values.
  // Their zero keyed column keeps them from matching as consecutive.
  for (int64_t k = n_left; k < padded; ++k) {
    int32_t *b = blocks + (k / kLanes) * kLanes * kCols + k % kLanes;
    for (int j = 0; j < kCols; ++j) b[kLanes * j] = 0;
  }
  return true;
}

// Runs the plain lanes even where SSE2 is available, which gives the other walks something to be
// compared with.
Found walk_plain(const Join &j, const Right &r, float best, int32_t back) { return walk<PlainLanes>(j, r, best, back); }

Found walk_base(const Join &j, const Right &r, float best, int32_t back) {
#if defined(__SSE2__)
  return walk<Sse2Lanes>(j, r, best, back);
#else
  return walk<PlainLanes>(j, r, best, back);
#endif
}

bool avx2_lanes() {
#if defined(__x86_64__) || defined(__i386__)
  // The compiler's processor data must be set up before it is queried if this can run ahead of the
  // static constructors. Calling it again does no harm.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

}  // namespace qn::us::scan

extern "C" {

// Makes an empty lattice for a spurt whose voice has cost functions, or returns null. The lattice
// borrows the spurt and the voice and does not free them. On a failed allocation
// QNDR_ltcmgr_delete clears up what was already made.
QNDR_ltcmgr *QNDR_ltcmgr_new(QNDR_spurt *spurt) {
  if (!spurt || !spurt->voice || !spurt->voice->cfmgr) return nullptr;
  QNDR_ltcmgr *m = static_cast<QNDR_ltcmgr *>(QNTP_malloc(sizeof(QNDR_ltcmgr)));
  if (!m) return nullptr;
  m->spurt = spurt;
  m->voice = spurt->voice;
  resolve(m, spurt);
  m->store = static_cast<QNDR_ltc_nominee *>(QNTP_malloc(sizeof(QNDR_ltc_nominee) * kStoreFirst));
  m->cap = m->store ? kStoreFirst : 0;
  if (!make_buffers(m, kSlotStep) || !m->store) {
    QNDR_ltcmgr_delete(m);
    return nullptr;
  }
  return m;
}

// Moves the lattice to another voice. The file buffers must go first, while tkbuf still describes
// the old voice. The lattice then has no slots until QNDR_ltcmgr_reset, and if the new buffers
// could not be made, cap_slots is 0 and that reset makes them again.
void QNDR_ltcmgr_reset_voice(QNDR_ltcmgr *lattice, QNDR_voice *voice) {
  if (!lattice || !voice || !voice->cfmgr) return;
  free_own_buffers(lattice);
  lattice->voice = voice;
  resolve(lattice, nullptr);
  make_buffers(lattice, lattice->cap_slots > 0 ? lattice->cap_slots : kSlotStep);
  lattice->n_slots = 0;
}

// Copies exactly length bytes without looking for a terminator, so the caller must have that many
// to read. A null prefix or a negative length clears the exclusion, and a longer prefix is cut to
// QNDR_LTC_EXCLUDE_MAX - 3 bytes.
void QNDR_ltcmgr_set_exclude(QNDR_ltcmgr *lattice, const char *prefix, int32_t length) {
  if (!lattice) return;
  if (!prefix || length < 0) length = 0;
  if (length > QNDR_LTC_EXCLUDE_MAX - 3) length = QNDR_LTC_EXCLUDE_MAX - 3;
  memcpy(lattice->exclude, prefix ? prefix : "", static_cast<size_t>(length));
  lattice->exclude[length] = '\0';
}

// The buffers owned by the store records are freed before the store itself, since their only
// owning pointers are in it.
void QNDR_ltcmgr_delete(QNDR_ltcmgr *lattice) {
  if (!lattice) return;
  free_own_buffers(lattice);
  QNTP_free(lattice->slots);
  QNTP_free(lattice->wbuf);
  QNTP_free(lattice->pbuf);
  QNTP_free(lattice->store);
  QNTP_free(lattice->saved);
  QNTP_free(lattice->kept);
  QNTP_free(lattice->saved_tk);
  QNTP_free(lattice->sides);
  QNTP_free(lattice->rows);
  QNTP_free(lattice->firsts);
  QNTP_free(lattice->sort_keys);
  QNTP_free(lattice->sorted);
  QNDR_cfmgr_plan_free(&lattice->tplan);
  QNDR_cfmgr_plan_free(&lattice->jplan);
  QNTP_free(lattice);
}

// natural 0 makes consecutive joins free everywhere. The sign of joinpos picks the half whose
// joins cost extra, and its size is that cost. dblpen is charged when two non-consecutive joins
// follow each other; a negative value rules out the early stop in the join search.
void QNDR_ltcmgr_set_join_rules(QNDR_ltcmgr *lattice, int32_t natural, int32_t joinpos, int32_t dblpen) {
  if (!lattice) return;
  lattice->natural = natural;
  lattice->joinpos = joinpos;
  lattice->dblpen = dblpen;
}

// Prepares the slots for a new phrase and moves the spurt from QNDR_SPURT_FEAT_END to
// QNDR_SPURT_LTC_START. It needs the features computed and the voice's costs and tokens loaded.
// When memory runs out, n_slots is left at 0.
void QNDR_ltcmgr_reset(QNDR_spurt *spurt) {
  if (!spurt) return;
  QNDR_spurt *s = spurt;
  QNDR_voice *v = s->voice;
  QNDR_ltcmgr *m = ltc_of(s);
  if (!v) return fail(s, "Ltc: Cannot extract features without valid voice\n");
  if (!m) return fail(s, "Ltc: Cannot extract features without valid ltcmgr\n");
  if (!v->cfs_done) return fail(s, "Ltc: Cannot build lattice without full costs model\n");
  if (!v->tdat_done) return fail(s, "Ltc: Cannot build lattice without token database\n");
  if (v->building) return fail(s, "Ltc: Cannot build lattice when building a voice\n");
  if (s->status != QNDR_SPURT_FEAT_END) return fail(s, "LTC: spurt status error, expects QNDR_SPURT_FEAT_END\n");
  s->status = QNDR_SPURT_LTC_START;
  // Cost functions added after the lattice was made change the rows every slot copies.
  if (m->nw != v->cfmgr->count || m->np != v->cfmgr->nparams || m->voice != v) {
    m->voice = v;
    resolve(m, nullptr);
    if (!make_buffers(m, m->cap_slots > 0 ? m->cap_slots : kSlotStep)) {
      m->n_slots = 0;
      return fail(s, "Ltc: Cannot build lattice: out of memory\n");
    }
  }
  const int32_t n = s->n_phone;
  // Five phones give 6 diphone slots, or 12 half-phone slots: ten halves and a silence at each
  // end. No phones give no slots.
  m->n_slots = n == 0 ? 0 : (s->unittype == 2 ? 2 * n + 2 : n + 1);
  const int32_t c = m->cap_slots, need = m->n_slots;
  // The slot store grows by what a phrase needs (one step at least) and is cut back after a long
  // phrase; a store already large enough is kept, so that long phrases one after another neither
  // grow it further nor make it anew each time.
  int32_t cap = c;
  // From 81 slots, a need of 100 grows the store to 162 and a need of 300 to 300. From 500 slots,
  // a need of 60 cuts it to 81, while a need of 450 leaves it alone.
  if (c < need)
    cap = std::max(c + kSlotStep, need);
  else if (c > kSlotShrink && need < kSlotShrink)
    cap = std::max(kSlotStep, need);
  if (cap != c) {
    if (!make_buffers(m, cap)) {
      m->n_slots = 0;
      return fail(s, "Ltc: Cannot build lattice: out of memory\n");
    }
  } else {
    // A store that is kept still holds the last phrase's weights and parameters. Rows past this
    // phrase's slots are not overwritten below, so everything is cleared here.
    memset(m->wbuf, 0, sizeof(float) * static_cast<size_t>(m->cap_slots) * static_cast<size_t>(m->nw > 0 ? m->nw : 1));
    memset(m->pbuf, 0, sizeof(int32_t) * static_cast<size_t>(m->cap_slots) * static_cast<size_t>(m->np > 0 ? m->np : 1));
  }
  memset(m->slots, 0, sizeof(QNDR_ltc_slot) * static_cast<size_t>(m->cap_slots));
  const QNDR_cfmgr *cfm = v->cfmgr;
  // Runs over the whole capacity, not just the slots of this phrase, so that slot 0 is also in
  // order when the phrase is empty. The pointers are set anew each time because the arrays may
  // just have moved.
  for (int32_t t = 0; t < m->cap_slots; ++t) {
    QNDR_ltc_slot *sl = &m->slots[t];
    sl->forced = -1;
    sl->index = t;
    sl->self = sl;
    sl->mgr = m;
    sl->phone = QNDR_spurt_uidx_pidx(s, t);
    sl->weights = m->wbuf + static_cast<int64_t>(t) * (m->nw > 0 ? m->nw : 1);
    sl->params = m->pbuf + static_cast<int64_t>(t) * (m->np > 0 ? m->np : 1);
    sl->prev_audio = t > 0 ? &m->slots[t - 1].audio : nullptr;
    sl->position = 1;
    sl->chosen = -1;
  }
  // position is 0 for the first slot, 2 for the last and 1 in between.
  if (m->cap_slots > 0) m->slots[0].position = 0;
  if (m->n_slots > 0) m->slots[m->n_slots - 1].position = 2;
  for (int32_t t = 0; t < m->n_slots; ++t) {
    QNDR_ltc_slot *sl = &m->slots[t];
    // Each slot gets its own copy of the voice's weights and parameters, so a change made to one
    // slot's row does not affect the other slots or the voice.
    memcpy(sl->weights, cfm->intw, sizeof(float) * static_cast<size_t>(m->nw));
    memcpy(sl->params, cfm->params, sizeof(int32_t) * static_cast<size_t>(m->np));
    if (s->unittype == 2) {
      // Slot 5, for example, is half 0 of phone 2, since (5 - 1) / 2 = 2 and (5 - 1) % 2 = 0. Slot
      // 0 has no phone before it and stands for the second half of index 0.
      sl->p1 = t == 0 ? 0 : QNDR_spurt_pidx(s, (t - 1) / 2);
      sl->p2 = t == 0 ? 1 : (t - 1) % 2;
    } else {
      sl->p1 = t == 0 ? 0 : QNDR_spurt_pidx(s, t - 1);
      sl->p2 = t >= n ? 0 : QNDR_spurt_pidx(s, t);
    }
    // Keeps a phone index that is negative or above the voice's phone count from reaching the type
    // number. With half-phones p2 is already 0 or 1 and needs no check.
    if (sl->p1 < 0 || static_cast<uint32_t>(sl->p1) > v->no_rphones) sl->p1 = 0;
    if (s->unittype != 2 && (sl->p2 < 0 || static_cast<uint32_t>(sl->p2) > v->no_rphones)) sl->p2 = 0;
    sl->type = sl->p1 * static_cast<int32_t>(v->no_p2s) + sl->p2;
    // A negative entry in tk_first is a reference instead of a position: an entry of -42 means
    // that this type uses type 42.
    if (!v->nb_entries && v->tk_first && sl->type >= 0 && static_cast<uint32_t>(sl->type) < v->no_types &&
        v->tk_first[sl->type] < 0)
      sl->type = -v->tk_first[sl->type];
    QNDR_ltcmgr_slot_variant(s, sl);
    serving_type(s, m, sl);
  }
  m->used = 0;
  m->n_saved = 0;
  if (m->vtb.pipe && m->n_slots > 0) QNDR_ltcmgr_first_pipe_break(s);
  // The slots are new but the store still holds the last phrase's nominees. dirty has kept its
  // value although used is already 0, so this call still finds and clears those records.
  QNDR_ltcmgr_reset_slots(m);
}

// Reads the token ids that markup gives for a word and forces them on consecutive units, beginning
// with the one for the word's first phone. Must run after QNDR_ltcmgr_reset, which sets forced
// back to -1.
void QNDR_ltcmgr_set_tkid(QNDR_spurt *spurt) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m || m->n_slots == 0) return;
  QNDR_spurt *s = spurt;
  for (int32_t w = 0; w < s->n_word; ++w) {
    const char *text = QNDR_spurt_search_spt_tag_attrib(s, w, QNDR_XML_TAG_USEL, QNDR_XML_ATT_TKID, nullptr);
    if (!text[0] || s->words[w].ph_count == 0) continue;
    int32_t u = QNDR_spurt_pidx_uidx(s, s->words[w].ph_first);
    // In a half-phone voice the first word's list also covers the leading silence, so its first
    // number belongs to slot 0.
    if (w == 0 && s->unittype == 2) u = 0;
    const char *at = text, *end = text + strlen(text);
    while (at < end && u < m->n_slots) {
      while (at < end && QNTP_is_whitespace(*at)) ++at;
      if (at >= end) break;
      int32_t value = 0, nodigit = 0;
      const char *next = QNTP_unpack_noseq(at, static_cast<int32_t>(end - at), 0, &value, &nodigit);
      // A token id from markup must name a candidate: negative numbers leave the unit unforced.
      if (!nodigit && value >= 0 && u >= 0) m->slots[u].forced = value;
      // If the parser made no headway, the rest of the text is given up, since trying the same
      // place again would loop forever.
      at = next && next > at ? next : end;
      // Every item uses up a unit, whether it forces it or not. "12 -1 7" starting at unit 3
      // forces units 3 and 5 and leaves unit 4 free.
      ++u;
    }
  }
}

// Finds the slot's nominees in whichever place holds them. Slots keep an index into the store
// instead of a pointer because the store may move when it grows, so a pointer obtained here must
// be fetched again after QNDR_ltcmgr_allocate_slots. Returns null for a slot with no nominees.
QNDR_ltc_nominee *QNDR_ltcmgr_noms(QNDR_ltc_slot *slot) {
  if (!slot || !slot->mgr || slot->n_nom <= 0) return nullptr;
  switch (slot->where) {
    case QNDR_LTC_IN_STORE:
      return slot->first >= 0 && slot->first + slot->n_nom <= slot->mgr->cap ? slot->mgr->store + slot->first : nullptr;
    case QNDR_LTC_IN_SAVED:
      return slot->mgr->saved;
    case QNDR_LTC_IN_CHOSEN:
      return &slot->nominee;
    default:
      return nullptr;
  }
}

// Reserves n records for slot t at the end of the used part of the store and returns 1, or 0 with
// the slot unchanged. A slot's earlier range is not given back; the space returns only at a reset.
// Growing can move the store and void pointers to nominees of other slots.
int QNDR_ltcmgr_allocate_slots(QNDR_ltcmgr *lattice, int32_t t, int32_t n) {
  if (!lattice || t < 0 || t >= lattice->n_slots || n < 0) return 0;
  QNDR_ltcmgr *m = lattice;
  if (static_cast<int64_t>(m->used) + n > m->cap) {
    // Grown by half at least, so that a phrase of many nominees copies the store a few times
    // rather than once per thousand records.
    const int64_t step = std::max<int64_t>(kStoreFirst, m->cap / 2);
    // With 1000 records of which 900 are used, a request for 300 gives max(1200, 2000) = 2000.
    // With a capacity of 4000 the step is 2000.
    int64_t cap = std::max<int64_t>(static_cast<int64_t>(m->used) + n, static_cast<int64_t>(m->cap) + step);
    if (cap > INT32_MAX / 2) return 0;
    void *grown = QNGEN_realloc(m->store, sizeof(QNDR_ltc_nominee) * static_cast<size_t>(cap));
    if (!grown) return 0;
    m->store = static_cast<QNDR_ltc_nominee *>(grown);
    // New records must be zero: QNDR_ltcmgr_calc_tgt takes a target cost of 0 as not yet computed,
    // and QNDR_ltcmgr_loadltc_alltkns takes a null own as a buffer still to be made.
    memset(m->store + m->cap, 0, sizeof(QNDR_ltc_nominee) * static_cast<size_t>(cap - m->cap));
    m->cap = static_cast<int32_t>(cap);
  }
  QNDR_ltc_slot *sl = &m->slots[t];
  sl->where = QNDR_LTC_IN_STORE;
  sl->first = m->used;
  sl->n_nom = n;
  sl->n_pruned = 0;
  m->used += n;
  // used can be set back while the records beyond it remain filled, so the highest point reached
  // is kept separately for QNDR_ltcmgr_reset_slots.
  if (m->used > m->dirty) m->dirty = m->used;
  return 1;
}

// Empties the nominee store. The slots themselves are left as they are, so the ranges they hold
// mean nothing until they are allocated again.
void QNDR_ltcmgr_reset_slots(QNDR_ltcmgr *lattice) {
  if (!lattice) return;
  QNDR_ltcmgr *m = lattice;
  // Records past the highest position used since the last reset are still zero: only those
  // before it are freed and cleared.
  const int32_t dirty = m->dirty < m->cap ? m->dirty : m->cap;
  if (m->tkbuf && m->store)
    for (int32_t i = 0; i < dirty; ++i) {
      QNTP_free(m->store[i].own);
      m->store[i].own = nullptr;
    }
  bool fresh_store = false;
  // A store that one large phrase has swollen goes back to 4000 records. If the smaller one can't
  // be had, the large one is kept and cleared below like any other.
  if (m->cap > kStoreKeep) {
    void *fresh = QNTP_malloc(sizeof(QNDR_ltc_nominee) * kStoreKeep);
    if (fresh) {
      QNTP_free(m->store);
      m->store = static_cast<QNDR_ltc_nominee *>(fresh);
      m->cap = kStoreKeep;
      fresh_store = true;
    }
  }
  if (m->store && !fresh_store) memset(m->store, 0, sizeof(QNDR_ltc_nominee) * static_cast<size_t>(dirty));
  m->used = 0;
  m->dirty = 0;
}

int32_t QNDR_ltcmgr_no_candidates(const QNDR_ltcmgr *lattice, const QNDR_ltc_slot *slot) {
  if (!lattice || !slot) return 0;
  uint32_t n = QNDR_voice_no_tkns_nb(lattice->voice, slot->q1, slot->q2);
  return n > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

// Gives the vector of candidate j of the slot, or null. For a voice in memory the result points
// into the voice's table and buf is not used. For a voice in a file the vector is read into buf,
// which must hold width values and lives as long as the caller keeps it.
const int32_t *QNDR_ltcmgr_candidate(QNDR_spurt *spurt, const QNDR_ltc_slot *slot, int64_t j,
                                     int32_t *buf, int32_t *tkn) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m || !slot || m->width < 1) return nullptr;
  const QNDR_voice *v = m->voice;
  int64_t off = QNDR_voice_tknsidx_nb(v, slot->q1, slot->q2, j, nullptr);
  if (off < 0) return nullptr;
  // Offsets count values, not tokens: with a width of 50, offset 150 is token 3.
  if (tkn) *tkn = static_cast<int32_t>(off / m->width);
  if (!m->tkbuf) {
    if (!v->tk_vectors || off + m->width > static_cast<int64_t>(v->tk_total) * m->width) return nullptr;
    return v->tk_vectors + off;
  }
  if (!buf || !spurt->tdat_file) return nullptr;
  // The offset is in values of 4 bytes, while tdat_offset is already in bytes. A short read counts
  // as failure, so a partly filled vector is not returned.
  if (fseek(spurt->tdat_file, static_cast<long>(v->tdat_offset + 4 * off), SEEK_SET) != 0 ||
      fread(buf, sizeof(int32_t), static_cast<size_t>(m->width), spurt->tdat_file) != static_cast<size_t>(m->width))
    return nullptr;
  return buf;
}

// Makes a nominee of every candidate of the slot, or of just the forced one. Target costs are left
// at 0 for QNDR_ltcmgr_calc_tgt to fill in.
void QNDR_ltcmgr_loadltc_alltkns(QNDR_spurt *spurt, int32_t t) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m || t < 0 || t >= m->n_slots) return;
  QNDR_ltc_slot *sl = &m->slots[t];
  const int32_t N = QNDR_ltcmgr_no_candidates(m, sl);
  // A forced id beyond the candidates is ignored, and the slot then competes with its full list.
  const bool forced = sl->forced >= 0 && sl->forced < N;
  const int32_t count = forced ? 1 : N;
  if (!QNDR_ltcmgr_allocate_slots(m, t, count)) return;
  QNDR_ltc_nominee *noms = m->store + sl->first;
  const QNDR_voice *v = m->voice;
  int32_t k = 0;
  for (int64_t j = forced ? sl->forced : 0; k < count;) {
    int64_t remaining = 0;
    // The tokens of a type may lie in several runs. If the first run has 40 tokens, one lookup
    // serves j from 0 to 39 and the next lookup starts at 40.
    int64_t off = QNDR_voice_tknsidx_nb(v, sl->q1, sl->q2, j, &remaining);
    if (off < 0 || remaining < 1) break;
    // A run of tokens lies one vector after another.
    for (int64_t r = 0; r < remaining && k < count; ++r, ++j, ++k) {
      QNDR_ltc_nominee *nm = &noms[k];
      nm->cidx = static_cast<int32_t>(j);
      nm->tkn = static_cast<int32_t>(off / m->width + r);
      nm->cum = 0.0f;
      if (m->tkbuf) {
        // A buffer the record already has is used again. If none can be had, tk ends up null, and
        // the cost stages treat such a nominee separately.
        if (!nm->own) nm->own = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(m->width)));
        nm->tk = QNDR_ltcmgr_candidate(spurt, sl, j, nm->own, nullptr);
      } else {
        nm->tk = v->tk_vectors + off + r * m->width;
      }
    }
  }
  // The lookup may end before count is reached, so the slot reports what was really filled in. The
  // unused records stay reserved.
  sl->n_nom = k;
}

// Marks a nominee as out of the search without moving the others, so indices stay valid. Returns 0
// if nothing changed, which includes the attempt to prune the last nominee left, as a slot must
// keep one for the path to go through.
int QNDR_ltcmgr_prune_out(QNDR_spurt *spurt, int32_t t, int32_t i) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m || t < 0 || t >= m->n_slots) return 0;
  QNDR_ltc_slot *sl = &m->slots[t];
  QNDR_ltc_nominee *noms = QNDR_ltcmgr_noms(sl);
  if (!noms || i < 0 || i >= sl->n_nom || noms[i].pruned || unpruned(sl) < 2) return 0;
  noms[i].pruned = 1;
  ++sl->n_pruned;
  return 1;
}

// Gives each unpruned nominee its target cost. Scoring goes in groups of four where the plan
// allows it: ten nominees are scored as 4, 4 and 2.
void QNDR_ltcmgr_calc_tgt(QNDR_spurt *spurt, int32_t t) {
  if (!spurt || !stage_checks(spurt, t, "TGT", QNDR_LTC_STATUS_PRN, "QNDR_LTC_STATUS_PRN", QNDR_LTC_STATUS_TGT)) return;
  QNDR_ltcmgr *m = spurt->ltc;
  QNDR_ltc_slot *sl = &m->slots[t];
  QNDR_ltc_nominee *noms = QNDR_ltcmgr_noms(sl);
  const int32_t *target = QNDR_spurt_tgt(spurt, t);
  const QNDR_cfmgr *cfm = m->voice->cfmgr;
  QNDR_cfmgr_plan *plan = &m->tplan;
  bool planned = false;
  // Nominees without a target cost yet, four at a time.
  const int32_t *tokens[4];
  QNDR_ltc_nominee *four[4];
  int32_t waiting = 0;
  auto score_waiting = [&]() {
    // If the plan can't score the group together, its members are scored singly, which is the
    // fallback for groups of any size.
    const bool together = waiting > 0 && QNDR_cfmgr_plan_target_runs(plan, spurt, t, tokens, waiting);
    for (int32_t k = 0; k < waiting; ++k)
      four[k]->tgt = together ? QNDR_cfmgr_plan_run_cost(plan, k) : QNDR_cfmgr_plan_target_cost(plan, spurt, t, tokens[k]);
    waiting = 0;
  };
  for (int32_t i = 0; noms && target && i < sl->n_nom; ++i) {
    QNDR_ltc_nominee &nm = noms[i];
    // A cost other than 0 was set earlier and is kept. A nominee whose real cost is 0 is simply
    // computed again.
    if (nm.pruned || nm.tgt != 0.0f) continue;
    // The plan depends on the slot's weights, parameters and target, so it is built once per call,
    // and only when some nominee really needs a cost.
    if (!planned) QNDR_cfmgr_plan_target(plan, cfm, sl->weights, sl->params, target, cfm->ntgt);
    planned = true;
    if (!plan->usable || !nm.tk) {
      nm.tgt = QNDR_cfmgr_tgt_cost(cfm, spurt, t, target, nm.tk, sl->weights, sl->params);
      continue;
    }
    tokens[waiting] = nm.tk;
    four[waiting++] = &nm;
    if (waiting == 4) score_waiting();
  }
  // Scores the last one to three nominees, which did not fill a group.
  score_waiting();
  // Slot 0 has nothing to its left, so its path cost is its target cost alone.
  // QNDR_ltcmgr_join_search builds on these values from slot 1 on.
  for (int32_t i = 0; t == 0 && noms && target && i < sl->n_nom; ++i)
    if (!noms[i].pruned) noms[i].cum = noms[i].tgt;
  sl->status = QNDR_LTC_STATUS_TGT;
}

// Joins slot t to the slot before it. Slot 0 has no join and only moves on to the next status.
void QNDR_ltcmgr_calc_join(QNDR_spurt *spurt, int32_t t) {
  if (!spurt || !stage_checks(spurt, t, "JOIN", QNDR_LTC_STATUS_TGT, "QNDR_LTC_STATUS_TGT", QNDR_LTC_STATUS_JOIN)) return;
  QNDR_ltcmgr *m = spurt->ltc;
  // A slot already decided (a pipe break) keeps its token: the path goes on from it.
  if (t > 0) QNDR_ltcmgr_join_search(m, t, m->slots[t - 1].nominee.tk != nullptr, 0);
  m->slots[t].status = QNDR_LTC_STATUS_JOIN;
}

// For each unpruned nominee of slot t, finds the cheapest way in from slot t - 1 and stores its
// total cost in cum and the left nominee's index in back. The left nominees are reordered in the
// process, and back refers to the new order. With hold_left or hold_right set, a side that is
// already decided offers only its chosen nominee.
void QNDR_ltcmgr_join_search(QNDR_ltcmgr *lattice, int32_t t, int hold_left, int hold_right) {
  QNDR_ltcmgr *m = lattice;
  if (!m || t < 1 || t >= m->n_slots) return;
  QNDR_spurt *s = m->spurt;
  QNDR_ltc_slot *R = &m->slots[t], *L = &m->slots[t - 1];
  const QNDR_cfmgr *cfm = m->voice->cfmgr;
  float tij = QNDR_ltcmgr_tij(m, t);
  const float adjust = QNDR_ltcmgr_joinpos(m, R->p1, R->p2);
  if (adjust != 0.0f) tij += adjust;
  const bool natural_free = QNDR_ltcmgr_natural_free(m, R->p2) != 0;
  QNDR_ltc_nominee *rn = QNDR_ltcmgr_noms(R), *ln = QNDR_ltcmgr_noms(L);
  int32_t r0 = 0, r1 = rn ? R->n_nom : 0, l0 = 0, l1 = ln ? L->n_nom : 0;
  if (hold_right && R->nominee.tk && R->chosen >= 0 && R->chosen < r1) r0 = R->chosen, r1 = R->chosen + 1;
  if (hold_left && L->nominee.tk && L->chosen >= 0 && L->chosen < l1) l0 = L->chosen, l1 = L->chosen + 1;
  const bool has_ex = m->exclude[0] != '\0';
  // Slot 0 is not the right side of any join, so its excluded recordings are pruned here. In later
  // slots an excluded nominee is left at QNDR_LTC_NO_COST in the loops below. A slot with a single
  // nominee keeps it.
  if (has_ex && t == 1 && l1 >= 2)
    for (int32_t i = l0; i < l1; ++i)
      if (!ln[i].pruned && excluded(m, s, &ln[i])) {
        ln[i].pruned = 1;
        ++L->n_pruned;
      }
  // The loops below rely on rising path costs to stop early. A held left nominee is alone in its
  // range and is not moved, so chosen still points at it.
  if (l1 - l0 > 1) sort_left(m, ln + l0, l1 - l0);
  if (r1 <= r0) {
    L->cnvg = 1;
    return;
  }
  const int32_t safe = QNDR_cfmgr_join_safe_from(cfm, R->weights, R->params);
  // The visit of the left nominees stops early on the assumption that a join adds nothing
  // negative: only when the penalty, the double-join penalty and every join term are known not
  // to be negative.
  const bool may_stop = tij >= 0.0f && m->dblpen >= 0 && safe <= cfm->ntgt;
  // The slot two back is needed to see whether a left nominee was itself joined to its predecessor
  // without a break in the recording.
  const QNDR_ltc_nominee *LL = t > 1 ? QNDR_ltcmgr_noms(&m->slots[t - 2]) : nullptr;
  const int32_t n_ll = t > 1 ? m->slots[t - 2].n_nom : 0;
  // What the joins read of one side only is gathered once: each nominee's recording and edge,
  // the double-join penalty of each left nominee, and the short rows of the values the join
  // costs compare, so that the pairs below read two rows that lie together.
  QNDR_cfmgr_plan *plan = &m->jplan;
  QNDR_cfmgr_plan_join(plan, cfm, R->weights, R->params, safe);
  // common is the left index that the right nominees seen so far lead back to, with -2 for none
  // seen yet. A second, different index clears converged.
  int32_t common = -2;
  bool converged = true;
  int32_t n_left = 0;
  // The two searches below and the block walk must follow the same rules. Which one runs depends
  // on memory, the plan and the processor, so a rule changed in one place alone would make the
  // chosen tokens depend on them too.
  if (!gather_sides(m, ln, l0, l1, rn + r0, r1 - r0, plan, &n_left)) {
    // Without room for the sides, the pairs compare whole vectors.
    for (int32_t ri = r0; ri < r1; ++ri) {
      QNDR_ltc_nominee &r = rn[ri];
      if (r.pruned) continue;
      float best = QNDR_LTC_NO_COST;
      int32_t back = 0;
      // An excluded right nominee is joined to nothing and keeps QNDR_LTC_NO_COST, unless it is
      // the only one the slot has to offer.
      const bool connected = !(has_ex && r1 != 1 && excluded(m, s, &r));
      bool settled = false;
      for (int32_t li = l0; connected && li < l1; ++li) {
        const QNDR_ltc_nominee &l = ln[li];
        if (l.pruned) continue;
        const bool consecutive = same_recording(m, l.tk, r.tk);
        // After settling, only consecutive pairs are still considered, as they pay neither tij nor
        // penalty. With tgt 5, tij 3 and best 20, a left cum of 12 gives base 20 and settles. A
        // consecutive nominee with cum 13 can still win with 18, and at cum 15 the loop ends.
        if (settled && !consecutive) {
          if (r.tgt + l.cum >= best) break;
          continue;
        }
        if (consecutive) {
          // Where natural joins are not free, a consecutive pair costs QNDR_LTC_NO_COST and so
          // can't win. The comparison is strict, so among equal costs the earlier left nominee
          // stays.
          const float cost = natural_free ? r.tgt + l.cum : QNDR_LTC_NO_COST;
          if (cost < best) best = cost, back = li;
          continue;
        }
        float pen = 0.0f;
        // The left nominee's own join was already a break when its predecessor is not consecutive
        // to it, or is unknown. Joining here as well would make two breaks in a row, which costs
        // dblpen.
        if (t > 1 && m->dblpen != 0) {
          const QNDR_ltc_nominee *lb = LL && l.back >= 0 && l.back < n_ll ? &LL[l.back] : nullptr;
          if (!lb || !same_recording(m, lb->tk, l.tk)) pen = static_cast<float>(m->dblpen);
        }
        const float base = r.tgt + tij + l.cum + pen;
        if (base < best) {
          float cost = base + QNDR_cfmgr_join_cost(cfm, l.tk, r.tk, R->weights, R->params, best - base, safe);
          if (cost < best) best = cost, back = li;
        } else if (may_stop) {
          settled = true;
          if (r.tgt + l.cum >= best) break;
        }
      }
      r.cum = best;
      r.back = back;
      if (common == -2) common = back;
      else if (common != back) converged = false;
    }
    // 1 when the right nominees considered agree on one left nominee, which settles the path up to
    // slot t - 1; -1 when at least two differ.
    L->cnvg = converged ? 1 : -1;
    return;
  }
  QNDR_ltc_side *ls = m->sides;
  const QNDR_ltc_side *rs = m->sides + n_left;
  // The penalty depends on the left nominee and its predecessor only, so it is worked out once
  // here instead of for every pair.
  if (t > 1 && m->dblpen != 0)
    for (int32_t k = 0; k < n_left; ++k) {
      const QNDR_ltc_nominee &l = ln[ls[k].index];
      const QNDR_ltc_nominee *lb = LL && l.back >= 0 && l.back < n_ll ? &LL[l.back] : nullptr;
      ls[k].pen = !lb || !same_recording(m, lb->tk, l.tk) ? static_cast<float>(m->dblpen) : 0.0f;
    }
  const bool first_bounds = plan->usable && plan->first_bounds;
  // t0 is null for a plan without terms and is read only where first_bounds holds, so a plan that
  // sets first_bounds must have at least one term.
  const QNDR_cfmgr_term *t0 = plan->n > 0 ? &plan->terms[0] : nullptr;
  // With the first terms of the left sides in blocks, a right side whose first-term values are in
  // range walks them a block at a time.
  const bool blocked = first_bounds && gather_columns(m, ls, n_left, t0->lpos[0]);
  const qn::us::scan::Join join{ls, n_left, m->firsts, plan, natural_free, may_stop};
  const WalkFn walk_blocks = blocked ? walk_fn() : nullptr;
  for (int32_t ri = r0; ri < r1; ++ri) {
    QNDR_ltc_nominee &r = rn[ri];
    if (r.pruned) continue;
    float best = QNDR_LTC_NO_COST;
    int32_t back = 0;
    const bool connected = !(has_ex && r1 != 1 && excluded(m, s, &r));
    bool settled = false;
    const QNDR_ltc_side &rside = rs[ri - r0];
    const int32_t *rrow = rside.row;
    const bool rkeyed = rside.keyed, rrowed = rside.rowed;
    const int32_t rsptid = rside.sptid, redge = rside.edge;
    const float rtgt = r.tgt, rbase = r.tgt + tij;
    // Decided for each right nominee separately: one whose first-term values are out of range
    // takes the pair loop below, while the others still use the blocks.
    const bool walked = connected && blocked && rrowed && in_range(rrow + t0->rpos[0]);
    if (walked) {
      const qn::us::scan::Right right{rrow, rrow + t0->rpos[0], t0->w, rtgt, rbase, rkeyed, rsptid, redge};
      const qn::us::scan::Found found = walk_blocks(join, right, best, back);
      best = found.best;
      back = found.back;
    }
    for (int32_t k = 0; connected && !walked && k < n_left; ++k) {
      const QNDR_ltc_side &lside = ls[k];
      const bool consecutive = rkeyed && lside.keyed && lside.sptid == rsptid && lside.edge == redge;
      if (settled && !consecutive) {
        if (rtgt + lside.cum >= best) break;
        continue;
      }
      if (consecutive) {
        const float cost = natural_free ? rtgt + lside.cum : QNDR_LTC_NO_COST;
        if (cost < best) best = cost, back = lside.index;
        continue;
      }
      const float base = rbase + lside.cum + lside.pen;
      if (base < best) {
        const bool rowed = rrowed && lside.rowed;
        float join;
        if (rowed && first_bounds) {
          // No cost the sum can return is below its first term's: when that alone reaches the
          // best, this join cannot be the best one and the rest of its terms are not needed.
          const float first = t0->w * qn::us::dm::sum_abs6(lside.row + t0->lpos[0], rrow + t0->rpos[0]);
          // With best 50 and base 40, a first term of 12 already makes 52, so the remaining terms
          // are not computed.
          if (!(base + first < best)) continue;
          join = QNDR_cfmgr_plan_join_cost_after_first(plan, lside.row, rrow, best - base, first);
        } else {
          // Pairs in which either side has no row are costed from the whole vectors. best - base
          // is what the join may still cost and win.
          join = rowed ? QNDR_cfmgr_plan_join_cost(plan, lside.row, rrow, best - base)
                       : QNDR_cfmgr_join_cost(cfm, ln[lside.index].tk, r.tk, R->weights, R->params, best - base, safe);
        }
        const float cost = base + join;
        if (cost < best) best = cost, back = lside.index;
      } else if (may_stop) {
        settled = true;
        if (rtgt + lside.cum >= best) break;
      }
    }
    r.cum = best;
    r.back = back;
    if (common == -2) common = back;
    else if (common != back) converged = false;
  }
  L->cnvg = converged ? 1 : -1;
}

// The fixed penalty for joining into slot t. Diphone joins, and joins in the middle of a phone,
// take it from the right slot's phone alone. Half-phone joins between two phones look it up in a
// matrix by left and right phone, and a voice without that matrix pays 0 and logs an error.
float QNDR_ltcmgr_tij(const QNDR_ltcmgr *lattice, int32_t t) {
  const QNDR_ltcmgr *m = lattice;
  if (!m || !m->voice || t < 1 || t >= m->n_slots) return 0.0f;
  const QNDR_ltc_slot *R = &m->slots[t], *L = &m->slots[t - 1];
  if (m->spurt->unittype != 2 || R->p2 == 1) return QNDR_cfmgr_tij_of(m->voice->cfmgr, R->p1);
  if (!m->tijhp) {
    QNTP_logger_log(m->spurt->logger, kLogError, "tij", "", "Missing cost matrix for hafphone phone to phone tij cost (tijhp)", "");
    return 0.0f;
  }
  // Phone ids outside the matrix name no pair and cost nothing; a stored cost, negative ones
  // included, is the penalty.
  return QNDR_cmtx_holds_sq(m->tijhp, L->p1, R->p1) ? QNDR_cmtx_cost_sq(m->tijhp, L->p1, R->p1) : 0.0f;
}

// The extra cost that joinpos puts on half-phone joins. With joinpos -30, joins into a second half
// cost 30 more; with 30, joins into a first half do, except for phone 0. Diphone voices get 0.
float QNDR_ltcmgr_joinpos(const QNDR_ltcmgr *lattice, int32_t p1, int32_t p2) {
  if (!lattice || lattice->spurt->unittype != 2) return 0.0f;
  const int32_t h = lattice->joinpos;
  if (h < 0 && p2 != 0) return static_cast<float>(-h);
  if (h > 0 && p2 == 0 && p1 != 0) return static_cast<float>(h);
  return 0.0f;
}

int QNDR_ltcmgr_consecutive(const QNDR_ltcmgr *lattice, const int32_t *left, const int32_t *right) {
  return lattice && same_recording(lattice, left, right) ? 1 : 0;
}

// Tells whether a consecutive pair joins for free at this slot. When natural is not 0, that holds
// only for half-phones and only for the half that joinpos names: with joinpos -30, p2 = 1 is free
// and p2 = 0 is not.
int QNDR_ltcmgr_natural_free(const QNDR_ltcmgr *lattice, int32_t p2) {
  if (!lattice) return 0;
  if (lattice->natural == 0) return 1;
  const int32_t h = lattice->joinpos;
  return lattice->spurt->unittype == 2 && ((h < 0 && p2 != 0) || (h > 0 && p2 == 0)) ? 1 : 0;
}

// Fixes the path that ends in nominee i of slot s by following back from slot to slot towards the
// start. It stops at a slot decided earlier, so a decision once made is not changed. Returns the
// lowest slot newly decided, or -1 if there was none.
int32_t QNDR_ltcmgr_decide_back(QNDR_ltcmgr *lattice, int32_t s, int32_t i) {
  QNDR_ltcmgr *m = lattice;
  if (!m || s < 0 || s >= m->n_slots) return -1;
  int32_t lo = -1;
  while (s >= 0) {
    QNDR_ltc_slot *sl = &m->slots[s];
    if (sl->nominee.tk) break;
    QNDR_ltc_nominee *noms = QNDR_ltcmgr_noms(sl);
    if (!noms || i < 0 || i >= sl->n_nom) break;
    // The record is copied, so it can be read without the store. Its tk still points where the
    // nominee's did, which for vectors read from the file is the buffer that
    // QNDR_ltcmgr_reset_slots frees.
    sl->nominee = noms[i];
    sl->chosen = i;
    sl->status = QNDR_LTC_STATUS_DECIDED;
    lo = s;
    if (s == 0) break;
    // back is an index into the previous slot's nominees as sorted by the join search, so that
    // list must not be reordered between the join and this walk.
    i = sl->nominee.back;
    --s;
  }
  return lo;
}

// Checks that slot t has been joined and then hands it to QNDR_ltcmgr_decide. Slot 0 is exempt
// from the status check. An empty phrase has nothing to decide and ends the search successfully at
// once.
int QNDR_ltcmgr_set_nominees(QNDR_spurt *spurt, int32_t t) {
  if (!spurt) return 0;
  QNDR_spurt *s = spurt;
  QNDR_ltcmgr *m = ltc_of(s);
  if (s->status != QNDR_SPURT_LTC_START) {
    fail(s, "NOMINEE: spurt status error, expects QNDR_SPURT_LTC_START\n");
    return 0;
  }
  if (!m) return 0;
  if (t == 0 && m->n_slots == 0) {
    s->status = QNDR_SPURT_LTC_END;
    return 1;
  }
  if (t < 0 || t >= m->n_slots) {
    fail(s, "NOMINEE: lattice error, invalid timestep\n");
    return 0;
  }
  if (t >= 1 && m->slots[t].status != QNDR_LTC_STATUS_JOIN) {
    fail(s, "NOMINEE: lattice status error, expect QNDR_LTC_STATUS_JOIN\n");
    return 0;
  }
  return QNDR_ltcmgr_decide(s, t);
}

// Runs the whole search for a spurt whose features are ready and returns 1 if it reached
// QNDR_SPURT_LTC_END. The stages must run in this order for each slot, and slot t - 1 must be
// through before slot t, whose joins build on its path costs.
int QNDR_ltcmgr_search(QNDR_spurt *spurt) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m) return 0;
  QNDR_ltcmgr_reset(spurt);
  if (spurt->status != QNDR_SPURT_LTC_START) return 0;
  QNDR_ltcmgr_set_tkid(spurt);
  // An empty phrase still makes one round, because it is QNDR_ltcmgr_set_nominees that moves its
  // status to QNDR_SPURT_LTC_END.
  const int32_t n = m->n_slots > 0 ? m->n_slots : 1;
  for (int32_t t = 0; t < n; ++t) {
    QNDR_ltcmgr_rules(spurt, t);
    QNDR_prnmgr_symprn(spurt, t);
    QNDR_ltcmgr_calc_tgt(spurt, t);
    QNDR_ltcmgr_calc_join(spurt, t);
    QNDR_ltcmgr_set_nominees(spurt, t);
  }
  return spurt->status == QNDR_SPURT_LTC_END;
}

// Passes the lengths of rendered units on to the phones they make up. It can be called repeatedly
// while units are being rendered: phones already timed are skipped, and the others wait for a
// later call.
void QNDR_spurt_update_phones_from_lattice(QNDR_spurt *spurt) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m) return;
  QNDR_spurt *s = spurt;
  for (int32_t u = 0; u < m->n_slots; ++u) {
    int32_t p = QNDR_spurt_uidx_pidx(s, u);
    if (p < 0 || p >= s->n_phone || s->phones[p].progress >= 3 || m->slots[u].status != QNDR_LTC_STATUS_RENDERED)
      continue;
    // A unit's audio is final only once the unit after it is joined on: a voiced or correlation
    // join changes the unit before it. Until then the phone that ends in it is not timed, so that
    // no phone is timed (and delivered) over audio that is still to change.
    if (u + 1 < m->n_slots && m->slots[u + 1].status < QNDR_LTC_STATUS_RENDERED) continue;
    const QNDR_ltc_audio &a = m->slots[u].audio;
    int32_t first = 0, length = 0;
    if (s->unittype == 2) {
      // A phone's length is known at its second half: the first half is the whole previous unit.
      // With 300 and 450 samples, first is 300 and length 750. The last slot is a half without a
      // partner, so both numbers are its own length.
      if (QNDR_spurt_hpuidx_ish2(s, u) == 1) {
        first = m->slots[u - 1].audio.len;
        length = first + a.len;
      } else if (u == m->n_slots - 1) {
        first = length = a.len;
      } else {
        continue;
      }
    } else {
      const QNDR_ltc_audio &prev = m->slots[u - 1].audio;
      // A diphone phone runs from the middle of the previous unit to the middle of this one. With
      // a previous len of 1000 and mid of 600, and a mid of 300 here, first is 400 and length 700.
      // Slot 0 must map to no phone, because slot u - 1 is read.
      first = prev.len - prev.mid;
      length = first + a.mid;
    }
    QNDR_spurt_set_phone_usel_len(s, p, first, length);
    // A phone of length 0 gets its lengths set but not its progress, so the next call looks at it
    // again.
    if (length != 0) {
      QNDR_spurt_set_phone_progress(s, p, QNDR_PHONE_VOCODER_SET);
      QNDR_spurt_set_phone_progress(s, p, QNDR_PHONE_AUDIO);
    }
  }
}

QNDR_ltc_slot *QNDR_ltcmgr_get_ltc(const QNDR_spurt *spurt, int32_t t) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  return m && t >= 0 && t < m->n_slots ? &m->slots[t] : nullptr;
}

// Nominee i of the slot, or null when out of range. The pointer lasts until the store grows or is
// reset.
QNDR_ltc_nominee *QNDR_ltcmgr_slot(QNDR_ltc_slot *slot, int32_t i) {
  QNDR_ltc_nominee *n = QNDR_ltcmgr_noms(slot);
  return n && i >= 0 && i < slot->n_nom ? &n[i] : nullptr;
}

QNDR_ltc_nominee *QNDR_ltcmgr_nominee(QNDR_ltc_slot *slot) { return slot ? &slot->nominee : nullptr; }
int32_t QNDR_ltcmgr_no_slots(const QNDR_ltc_slot *slot) { return slot ? slot->n_nom : 0; }

int32_t QNDR_ltcmgr_slot_tkid(QNDR_ltc_slot *slot, int32_t i) {
  QNDR_ltc_nominee *n = QNDR_ltcmgr_slot(slot, i);
  return n ? n->cidx : -1;
}

// Despite the index, this returns the decided nominee's candidate number; i is only checked
// against the slot's range.
int32_t QNDR_ltcmgr_nominee_tkid(QNDR_ltc_slot *slot, int32_t i) {
  return slot && i >= 0 && i < slot->n_nom ? slot->nominee.cidx : -1;
}

float *QNDR_ltcmgr_int_weights(QNDR_ltc_slot *slot) { return slot ? slot->weights : nullptr; }
int32_t *QNDR_ltcmgr_cf_param(QNDR_ltc_slot *slot) { return slot ? slot->params : nullptr; }
int32_t QNDR_ltcmgr_no_break(const QNDR_ltc_slot *slot) { return slot ? slot->nobreak : 0; }
int32_t QNDR_ltcmgr_variant(const QNDR_ltc_slot *slot) { return slot ? slot->variant : 0; }
int32_t QNDR_ltcmgr_pipe(const QNDR_ltc_slot *slot) { return slot && slot->pipe == 1; }

int32_t QNDR_ltcmgr_nb(const QNDR_voice *voice, const QNDR_ltc_slot *slot) {
  if (!slot) return -1;
  return QNDR_voice_tk_isnb(voice, slot->q1, slot->q2, slot->nominee.cidx);
}

QNDR_ltc_vtbctrl *QNDR_ltcmgr_vtbctrl(const QNDR_spurt *spurt) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  return m ? &m->vtb : nullptr;
}

const char *QNDR_ltcmgr_p1(const QNDR_spurt *spurt, const QNDR_ltc_slot *slot) {
  if (!spurt || !slot) return nullptr;
  return QNDR_voice_pidx2phone(spurt->voice, slot->p1);
}

// For half-phones the second part of the name is the half, "0" or "1", and for diphones it is the
// right phone. Other unit types have none and give null.
const char *QNDR_ltcmgr_p2(const QNDR_spurt *spurt, const QNDR_ltc_slot *slot) {
  if (!spurt || !slot) return nullptr;
  if (spurt->unittype == 0) return QNDR_voice_pidx2phone(spurt->voice, slot->p2);
  if (spurt->unittype == 2) return slot->p2 ? "1" : "0";
  return nullptr;
}

// The column holds the id as a dictionary number, which is turned back into text here. Null when
// the nominee has no vector or the voice no such feature.
const char *QNDR_ltcmgr_slot_sptid(const QNDR_spurt *spurt, const QNDR_ltc_nominee *nominee) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m || !nominee || !nominee->tk || m->pos_sptid < 0) return nullptr;
  const QNDR_feat *f = QNDR_feat_featstr(m->voice, "sptid", -1);
  return f ? QNDR_feat_int2ext_dict(f, nominee->tk[m->pos_sptid]) : nullptr;
}

// The start within the recording as a real number. A missing column or vector gives 0, which a
// caller can't tell from a token at the very start.
float QNDR_ltcmgr_slot_srcs(const QNDR_spurt *spurt, const QNDR_ltc_nominee *nominee) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m || !nominee || !nominee->tk || m->pos_srcs < 0) return 0.0f;
  return static_cast<float>(nominee->tk[m->pos_srcs]) * m->srcs_inv;
}

float QNDR_ltcmgr_slot_srce(const QNDR_spurt *spurt, const QNDR_ltc_nominee *nominee) {
  QNDR_ltcmgr *m = ltc_of(spurt);
  if (!m || !nominee || !nominee->tk || m->pos_srce < 0) return 0.0f;
  // The end is scaled with the factor of srcs, so both columns must be stored with the same
  // exponent, as same_recording also requires.
  return static_cast<float>(nominee->tk[m->pos_srce]) * m->srcs_inv;
}

// Differs from QNDR_ltcmgr_slot_sptid in logging an error when the nominee or its vector is
// missing, where the other returns null silently.
const char *QNDR_spurt_slot_sptid(const QNDR_spurt *spurt, const QNDR_ltc_nominee *nominee) {
  QNTP_logger *log = QNDR_spurt_logger(spurt);
  if (!nominee) {
    QNTP_logger_log(log, kLogError, "SPURT", "QNDR_spurt_slot_sptid", "input error", "nom is NULL");
    return nullptr;
  }
  if (!nominee->tk) {
    QNTP_logger_log(log, kLogError, "SPURT", "QNDR_spurt_slot_sptid", "input error", "nom->tk is NULL");
    return nullptr;
  }
  return QNDR_ltcmgr_slot_sptid(spurt, nominee);
}

}  // extern "C"
