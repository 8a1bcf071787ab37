// Row-major table of floats with its dimensions; the supplementary per-unit values a caller hands
// a spurt come in one (row = unit index). Reads outside the table give 999.999, writes outside
// give 0; negative indices are outside. Every function accepts a NULL table.
#ifndef QN_VOICE_QNDR_FARRAY_H
#define QN_VOICE_QNDR_FARRAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_farray {
  int32_t total;  // rows x columns
  int32_t rows;
  int32_t cols;
  float *data;    // row after row
} QNDR_farray;

#define QNDR_FARRAY_OUTSIDE 999.999f

// A zeroed table; NULL unless rows and columns are both at least 1 and the table fits 32-bit
// counts, or when memory runs out.
QNDR_farray *QNDR_farray_new(int32_t rows, int32_t cols);
void QNDR_farray_delete(QNDR_farray *table);
float QNDR_farray_val(const QNDR_farray *table, int32_t row, int32_t col);
// 1, or 0 outside the table.
int QNDR_farray_set(QNDR_farray *table, int32_t row, int32_t col, float value);
int32_t QNDR_farray_rows(const QNDR_farray *table);
int32_t QNDR_farray_cols(const QNDR_farray *table);

#ifdef __cplusplus
}
#endif

#endif
