// Row-major table of 32-bit integers with its dimensions, for the voice-building tools and for
// views of a spurt's feature buffer. Reads outside the table give 999, writes outside give 0;
// negative indices are outside. Every function accepts a NULL table.
#ifndef QN_VOICE_QNDR_IARRAY_H
#define QN_VOICE_QNDR_IARRAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_iarray {
  int32_t total;  // rows x columns
  int32_t rows;
  int32_t cols;
  int32_t *data;  // row after row
} QNDR_iarray;

#define QNDR_IARRAY_OUTSIDE 999

// A zeroed table; NULL unless rows and columns are both at least 1 and the table fits 32-bit
// counts, or when memory runs out.
QNDR_iarray *QNDR_iarray_new(int32_t rows, int32_t cols);
// A table over values owned by someone else (free it with QNDR_iarray_delete_ptr); NULL under
// the same conditions as QNDR_iarray_new or for NULL data.
QNDR_iarray *QNDR_iarray_view(int32_t *data, int32_t rows, int32_t cols);
// Frees the values and the table.
void QNDR_iarray_delete(QNDR_iarray *table);
// Frees only the table, never the values it views.
void QNDR_iarray_delete_ptr(QNDR_iarray *table);
int32_t QNDR_iarray_val(const QNDR_iarray *table, int32_t row, int32_t col);
// 1, or 0 outside the table.
int QNDR_iarray_set(QNDR_iarray *table, int32_t row, int32_t col, int32_t value);
int32_t QNDR_iarray_rows(const QNDR_iarray *table);
int32_t QNDR_iarray_cols(const QNDR_iarray *table);

#ifdef __cplusplus
}
#endif

#endif
