/*
 * Builds and reads arrays of diagnostic records. Each record is stamped with its index and the
 * array's count, so clearing and lookup find how far a pointer reaches from its first record
 * alone, which must be stamped before either is called.
 */
#include "unitsel/qndr_diag.h"

#include <string.h>

#include "foundation/qntp_mem.h"

extern "C" {

QNDR_diag *QNDR_diag_new(int32_t n) {
  if (n < 1) return nullptr;
  QNDR_diag *d = static_cast<QNDR_diag *>(QNTP_malloc(sizeof(QNDR_diag) * static_cast<size_t>(n)));
  if (!d) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    d[i].index = static_cast<uint32_t>(i);
    d[i].count = static_cast<uint32_t>(n);
  }
  return d;
}

void QNDR_diag_delete(QNDR_diag *records) { QNTP_free(records); }

void QNDR_diag_clear(QNDR_diag *records, int32_t n) {
  if (!records || n < 1) return;
  // Read before the memset wipes them. From record 3 of 10, n is cut to 7.
  const uint32_t first = records[0].index, count = records[0].count;
  if (first >= count) return;
  if (static_cast<uint32_t>(n) > count - first) n = static_cast<int32_t>(count - first);
  for (int32_t i = 0; i < n; ++i) {
    memset(&records[i], 0, sizeof records[i]);
    records[i].index = first + static_cast<uint32_t>(i);
    records[i].count = count;
  }
}

QNDR_diag *QNDR_diag_val(QNDR_diag *records, int32_t i) {
  // A pointer into an array holds the records from its own place to the array's end.
  if (!records || i < 0 || records[0].index >= records[0].count ||
      static_cast<uint32_t>(i) >= records[0].count - records[0].index)
    return nullptr;
  return &records[i];
}

}  // extern "C"
