/*
 * Builds integer tables that either own their values or only view someone else's; both kinds share
 * one struct and the same cell access through table_at. Nothing in the struct records the kind, so
 * whoever made the table must pick the matching delete function.
 */
#include "voice/qndr_iarray.h"

#include "foundation/qntp_mem.h"
#include "voice/qndr_table_internal.h"

using qn::voice::table_at;
using qn::voice::table_total;

extern "C" {

QNDR_iarray *QNDR_iarray_view(int32_t *data, int32_t rows, int32_t cols) {
  int32_t total = table_total(rows, cols);
  if (!data || total == 0) return nullptr;
  QNDR_iarray *t = static_cast<QNDR_iarray *>(QNTP_malloc(sizeof(QNDR_iarray)));
  if (!t) return nullptr;
  t->total = total;
  t->rows = rows;
  t->cols = cols;
  t->data = data;
  return t;
}

QNDR_iarray *QNDR_iarray_new(int32_t rows, int32_t cols) {
  int32_t total = table_total(rows, cols);
  if (total == 0) return nullptr;
  int32_t *data = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(total)));
  // The view refuses NULL data, so a failed allocation needs no test of its own. It never frees
  // the data it refuses, which is why the values are released here when no table came back.
  QNDR_iarray *t = QNDR_iarray_view(data, rows, cols);
  if (!t) QNTP_free(data);
  return t;
}

void QNDR_iarray_delete(QNDR_iarray *table) {
  if (!table) return;
  QNTP_free(table->data);
  QNTP_free(table);
}

void QNDR_iarray_delete_ptr(QNDR_iarray *table) { QNTP_free(table); }

int32_t QNDR_iarray_val(const QNDR_iarray *table, int32_t row, int32_t col) {
  if (!table || !table->data) return QNDR_IARRAY_OUTSIDE;
  int64_t at = table_at(table->rows, table->cols, row, col);
  return at < 0 ? QNDR_IARRAY_OUTSIDE : table->data[at];
}

int QNDR_iarray_set(QNDR_iarray *table, int32_t row, int32_t col, int32_t value) {
  if (!table || !table->data) return 0;
  int64_t at = table_at(table->rows, table->cols, row, col);
  if (at < 0) return 0;
  table->data[at] = value;
  return 1;
}

int32_t QNDR_iarray_rows(const QNDR_iarray *table) { return table ? table->rows : 0; }

int32_t QNDR_iarray_cols(const QNDR_iarray *table) { return table ? table->cols : 0; }

}  // extern "C"
