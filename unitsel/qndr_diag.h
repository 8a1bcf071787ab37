// Diagnostic records of the feature buffer: a readable copy of every value the feature functions
// compute, one record per column, for tools that inspect why a unit was chosen. A spurt keeps one
// array of unit capacity x row width records when its voice's feature manager asks for them
// (QNDR_featmgr_set_diag_lvl), made and cleared through the voice's parts table.
//
// Every record knows its place (index) and the size of the array it belongs to (count), so that
// a pointer into the middle of an array is a sub-array of count - index records.
#ifndef QN_UNITSEL_QNDR_DIAG_H
#define QN_UNITSEL_QNDR_DIAG_H

#include <stdint.h>

#include "voice/qndr_voice_parts.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QNDR_diag {
  uint32_t index;    // position in its array
  uint32_t count;    // the array's size
  int32_t ival;      // integer, boolean and index types
  float fval;        // fixed_point: the decoded value
  const char *text;  // dictionary features: the entry's text ("-" when the id has none)
  const char *name;  // the feature's registry name
  uint32_t type;     // the feature's registry type
};

// n zeroed records (n >= 1), record i stamped with index i and count n; NULL otherwise.
QNDR_diag *QNDR_diag_new(int32_t n);
void QNDR_diag_delete(QNDR_diag *records);
// Clears the first n records of the (sub-)array, n cut to the records it holds.
void QNDR_diag_clear(QNDR_diag *records, int32_t n);
// Record i of the (sub-)array; NULL when i lies outside it.
QNDR_diag *QNDR_diag_val(QNDR_diag *records, int32_t i);

#ifdef __cplusplus
}
#endif

#endif
