// Bounded reading of stored arrays, shared by the readers of the typed, packed and string arrays.
// Every count read from a file is checked against the bytes the file still holds before anything
// is allocated; for a stream whose size is unknown the data is read in chunks, so that memory
// grows only with the bytes that really arrive.
#ifndef QN_FOUNDATION_QNTP_STOREDIO_H
#define QN_FOUNDATION_QNTP_STOREDIO_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_array.h"

namespace qn::io {

// One u32 header field, swapped when asked; false at the end of the file.
bool read_u32(FILE *f, uint32_t *v, int swap);

// Appends count elements of the array's element size (1, 4 or 8 bytes; 4- and 8-byte elements
// are swapped when asked) read from f. False, with the array's count as before, when the size
// exceeds the array limit or the file, or the file ends early.
bool read_elems(FILE *f, QNTP_array *a, uint64_t count, int swap);

}  // namespace qn::io

#endif
