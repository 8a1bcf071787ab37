// The join search's walk over the left nominees for one right nominee, in blocks of eight left
// nominees. Included by the lattice (its SSE2 or plain form) and by its AVX2 file, each with its
// own copy (internal linkage): the walk is one piece of code, and only the arithmetic of a block
// differs, lane for lane the same.
//
// The walk is that of the search pair by pair: the left nominees in their order (ascending path
// cost), a consecutive one joined for nothing, a join whose first term alone reaches the best not
// summed further, and once a left nominee's cost before the join reaches the best (settled), only
// the consecutive ones looked at until the path cost alone reaches it. A block tells which of its
// pairs can change anything under the best as it stands: the others are passed over, and the
// block is asked again whenever a pair changed the best or settled the walk. So every pair that
// the walk one by one would act on is acted on, in the same order, with the same values.
#ifndef QN_UNITSEL_QNDR_LTCMGR_SCAN_H
#define QN_UNITSEL_QNDR_LTCMGR_SCAN_H

#include <stdint.h>

#include "unitsel/qndr_cfmgr_plan.h"
#include "unitsel/qndr_ltcmgr.h"

namespace qn::us::scan {

// The left sides in blocks of kLanes, each block a column of kLanes values per item, one after
// another: the six values of the first join term, the path cost, the double-join penalty (both as
// float bits), the recording, the edge and whether the side is keyed (all bits set) or not. The
// last block is padded with zeros.
enum { kLanes = 8, kColCum = 6, kColPen, kColSptid, kColEdge, kColKeyed, kCols };

// What the walk reads of the join and of its left sides: every left side has its row, the plan's
// first term bounds the sum (first_bounds) and every first-term value lies in the range that
// eight sums side by side hold in 32 bits.
struct Join {
  const QNDR_ltc_side *ls;
  int32_t n_left;
  const int32_t *blocks;
  const QNDR_cfmgr_plan *plan;
  bool natural_free, may_stop;
};

// The right nominee: its row, its first-term values (in range), the first term's weight, its
// target cost and that cost with the join penalty, and its recording.
struct Right {
  const int32_t *row;
  const int32_t *first;
  float w, rtgt, rbase;
  bool keyed;
  int32_t sptid, edge;
};

// The best cost and left nominee found.
struct Found {
  float best;
  int32_t back;
};

}  // namespace qn::us::scan

namespace {

// Whether six first-term values lie in the range that the sums side by side hold: -2^27 to
// 2^27 - 1 each, so that no distance wraps and six of them stay below 2^31 (a value in range
// moved up by 2^27 has no bit from 2^28 up).
inline bool in_range(const int32_t *v) {
  uint32_t out = 0;
  for (int i = 0; i < 6; ++i) out |= static_cast<uint32_t>(v[i]) + (1u << 27);
  return out >> 28 == 0;
}

// One pair in the walk's order, with its weighted first term as computed for the block; false
// when the walk ends there.
inline bool visit_pair(const qn::us::scan::Join &j, const qn::us::scan::Right &r, int32_t k, float first,
                       bool &settled, qn::us::scan::Found &f) {
  const QNDR_ltc_side &lside = j.ls[k];
  const bool consecutive = r.keyed && lside.keyed && lside.sptid == r.sptid && lside.edge == r.edge;
  if (settled && !consecutive) return !(r.rtgt + lside.cum >= f.best);
  if (consecutive) {
    const float cost = j.natural_free ? r.rtgt + lside.cum : QNDR_LTC_NO_COST;
    if (cost < f.best) f.best = cost, f.back = lside.index;
    return true;
  }
  const float base = r.rbase + lside.cum + lside.pen;
  if (base < f.best) {
    // No cost the sum can return is below its first term's: when that alone reaches the best,
    // this join cannot be the best one and the rest of its terms are not needed.
    if (!(base + first < f.best)) return true;
    const float cost = base + qn::us::join_cost_after_first(*j.plan, lside.row, r.row, f.best - base, first);
    if (cost < f.best) f.best = cost, f.back = lside.index;
  } else if (j.may_stop) {
    settled = true;
    if (r.rtgt + lside.cum >= f.best) return false;
  }
  return true;
}

// Lanes provides, for a block of kLanes left sides:
//   Lanes::Block, what the block keeps of its pairs (the weighted first terms in first[]);
//   Lanes::keys(block, c, right), computing what a settled walk reads: the consecutive pairs and
//   the path costs with the right's target cost;
//   Lanes::firsts(block, c, right), computing the rest: the first terms and the costs before the
//   join, with and without them;
//   Lanes::acting(block, best, settled), the bits of the pairs that may act under the best: those
//   that are consecutive, and before the walk is settled those whose cost before the join is not
//   below the best or whose first term keeps it below, after it those whose path cost alone is
//   not below the best.
template <class Lanes>
qn::us::scan::Found walk(const qn::us::scan::Join &j, const qn::us::scan::Right &r, float best, int32_t back) {
  using namespace qn::us::scan;
  Found f{best, back};
  bool settled = false;
  typename Lanes::Block b;
  for (int32_t k0 = 0; k0 < j.n_left; k0 += kLanes) {
    const int32_t *c = j.blocks + static_cast<int64_t>(k0 / kLanes) * kLanes * kCols;
    Lanes::keys(b, c, r);
    if (!settled) Lanes::firsts(b, c, r);
    const int32_t in_block = j.n_left - k0 < kLanes ? j.n_left - k0 : kLanes;
    const uint32_t valid = (1u << in_block) - 1u;
    uint32_t from = 0;
    for (;;) {
      const uint32_t acting = Lanes::acting(b, f.best, settled) & valid & (~0u << from);
      if (acting == 0) break;
      const uint32_t lane = static_cast<uint32_t>(__builtin_ctz(acting));
      if (!visit_pair(j, r, k0 + static_cast<int32_t>(lane), b.first[lane], settled, f)) return f;
      from = lane + 1;
    }
  }
  return f;
}

}  // namespace

namespace qn::us::scan {

// Writes the blocks of n_left left sides (kCols x kLanes values per block of kLanes sides,
// the last block padded), their first-term values from row position pos. False, with the blocks
// partly written, when a side has no row or values out of range.
bool fill_blocks(const QNDR_ltc_side *ls, int32_t n_left, int32_t pos, int32_t *blocks);

// The walk from a best cost and left nominee so far (QNDR_LTC_NO_COST and 0 for a fresh one):
// with AVX2 lanes (its own file, built for that instruction set) for processors that have them
// (avx2_lanes), with SSE2 lanes (or plain ones where there are none), and with plain lanes.
Found walk_avx2(const Join &j, const Right &r, float best, int32_t back);
Found walk_base(const Join &j, const Right &r, float best, int32_t back);
Found walk_plain(const Join &j, const Right &r, float best, int32_t back);
bool avx2_lanes();

}  // namespace qn::us::scan

#endif
