// What the unit-selection sources share: saturating conversion to a stored 32-bit value, the
// combination of one weighted cost term into a cost, the error lines with a name of given length,
// and a stage's refusal of a spurt.
#ifndef QN_UNITSEL_QNDR_UNITSEL_INTERNAL_H
#define QN_UNITSEL_QNDR_UNITSEL_INTERNAL_H

#include <stdint.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_mem.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_error.h"

namespace qn::us {

// Truncation toward zero, saturated to 32 bits; 0 for a NaN. Stored values come from products
// of image and markup numbers, which must not wrap.
inline int32_t sat32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// One weighted term combined into a cost by the calc mode: 0 sum, 1 maximum, 2 product (the
// first non-zero term added), any other mode leaves the cost as it is. The lattice's costs and
// their explanations combine through this one function, so that they cannot disagree.
inline float combine(int32_t calc, float cost, float term) {
  switch (calc) {
    case 0: return cost + term;
    case 1: return term > cost ? term : cost;
    case 2: return cost != 0.0f || cost != cost ? cost * term : cost + term;
    default: return cost;
  }
}

// Appends a, the first len bytes of text and c (either may be NULL) to an error buffer.
inline void log_named(QNDR_buf *buf, const char *a, const char *text, int32_t len, const char *c) {
  if (!buf) return;
  char *copy = QNTP_strndup(text ? text : "", len > 0 ? len : 0);
  QNDR_error_log3(buf, a, copy ? copy : "", c);
  QNTP_free(copy);
}

// A stage refuses the spurt: its line, and the error type 1.
inline void refuse(QNDR_spurt *s, const char *line) {
  QNDR_error_log(s->errbuf, line);
  s->error_type = 1;
}

}  // namespace qn::us

#endif
