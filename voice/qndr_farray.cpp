/*
 * Keeps a float table as two allocations, the header with its dimensions and the values, both
 * owned by the table. Reads and writes find their cell through table_at, whose negative result
 * marks a cell outside.
 */
#include "voice/qndr_farray.h"

#include "foundation/qntp_mem.h"
#include "voice/qndr_table_internal.h"

using qn::voice::table_at;
using qn::voice::table_total;

extern "C" {

QNDR_farray *QNDR_farray_new(int32_t rows, int32_t cols) {
  int32_t total = table_total(rows, cols);
  if (total == 0) return nullptr;
  QNDR_farray *t = static_cast<QNDR_farray *>(QNTP_malloc(sizeof(QNDR_farray)));
  if (!t) return nullptr;
  t->data = static_cast<float *>(QNTP_malloc(sizeof(float) * static_cast<size_t>(total)));
  // The header is given back here, so a caller gets either a complete table or NULL.
  if (!t->data) {
    QNTP_free(t);
    return nullptr;
  }
  t->total = total;
  t->rows = rows;
  t->cols = cols;
  return t;
}

void QNDR_farray_delete(QNDR_farray *table) {
  if (!table) return;
  QNTP_free(table->data);
  QNTP_free(table);
}

// The outside value is an ordinary float that a cell may also hold, so the result alone does not
// prove a cell missing.
float QNDR_farray_val(const QNDR_farray *table, int32_t row, int32_t col) {
  if (!table || !table->data) return QNDR_FARRAY_OUTSIDE;
  int64_t at = table_at(table->rows, table->cols, row, col);
  return at < 0 ? QNDR_FARRAY_OUTSIDE : table->data[at];
}

int QNDR_farray_set(QNDR_farray *table, int32_t row, int32_t col, float value) {
  if (!table || !table->data) return 0;
  int64_t at = table_at(table->rows, table->cols, row, col);
  if (at < 0) return 0;
  table->data[at] = value;
  return 1;
}

int32_t QNDR_farray_rows(const QNDR_farray *table) { return table ? table->rows : 0; }

int32_t QNDR_farray_cols(const QNDR_farray *table) { return table ? table->cols : 0; }

}  // extern "C"
