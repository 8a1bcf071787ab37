// The shape rules shared by the integer and float tables.
#ifndef QN_VOICE_QNDR_TABLE_INTERNAL_H
#define QN_VOICE_QNDR_TABLE_INTERNAL_H

#include <stdint.h>

namespace qn::voice {

// rows x cols when both are at least 1 and the product fits a positive 32-bit count, else 0.
inline int32_t table_total(int32_t rows, int32_t cols) {
  if (rows < 1 || cols < 1) return 0;
  int64_t total = static_cast<int64_t>(rows) * cols;
  return total > INT32_MAX ? 0 : static_cast<int32_t>(total);
}

// The position of (row, col), or -1 outside a table of rows x cols.
inline int64_t table_at(int32_t rows, int32_t cols, int32_t row, int32_t col) {
  if (row < 0 || col < 0 || row >= rows || col >= cols) return -1;
  return static_cast<int64_t>(row) * cols + col;
}

}  // namespace qn::voice

#endif
