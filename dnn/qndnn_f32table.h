// Named arrays of 32-bit floats in the stored form a network's parameters are used from in place:
// loading reads the bytes once and hands the layers pointers into them, where the table of
// doubles (QNTP_str2doublearray) is converted to new float tensors element by element.
//
// Stored form (a data-base object of type "TPOBJ_F32TABLE"; integers and floats little-endian,
// or all byte-swapped where the container says so):
//   bytes 0-7    "QNF32TBL"
//   8-11         u32 version, 1
//   12-15        u32 count, the number of arrays (at least 1)
//   16-23        u64 data offset: where the floats start, the directory's end rounded up to a
//                multiple of 64
//   24-          count entries: u32 name length (1 to 255), the name's bytes (no NUL), u64 first
//                (the array's first float, counted from the data offset, a multiple of 16) and
//                u64 size (its floats, at least 1)
//   then zeros up to the data offset, and the floats. The arrays follow one another in the
//   directory's order, each followed by zeros up to the next multiple of 16 floats, where the
//   next begins; the payload ends with the last array's padding.
// So every array starts on a 64-byte boundary of the payload, and reading a whole block of 16
// floats at its end stays inside the payload.
//
// The reader distrusts every byte: each count, length and offset is checked against the bytes
// there are, in 64-bit arithmetic, before anything is allocated; a repeated or empty name, an
// array that does not begin where the one before it ends its padding, out of bounds or of size 0,
// padding that is not zero, and a payload with bytes after the last array all make it refuse
// the table (NULL).
#ifndef QN_DNN_QNDNN_F32TABLE_H
#define QN_DNN_QNDNN_F32TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDNN_f32table QNDNN_f32table;

// The table in size bytes at bytes, copied into a buffer of its own aligned to 64 bytes (the
// floats swapped there when swap is non-zero); NULL when the bytes are not a table as above.
QNDNN_f32table *QNDNN_f32table_read(const void *bytes, uint64_t size, int swap);
// The same over a buffer the table takes: on success the floats are used where they lie (when
// they are aligned to 16 bytes; otherwise they are copied into an aligned buffer and bytes let
// go at once), and release(owner) is called when the table is deleted; on failure NULL, and the
// buffer stays the caller's. Swapping writes into the buffer.
QNDNN_f32table *QNDNN_f32table_adopt(void *bytes, uint64_t size, int swap,
                                     void (*release)(void *owner), void *owner);
void QNDNN_f32table_delete(QNDNN_f32table *table);

// The number of arrays (0 for NULL), the name of array i (NULL past the end) and its floats with
// their count (NULL past the end). The floats are padded with zeros to a multiple of 16.
uint32_t QNDNN_f32table_sz(const QNDNN_f32table *table);
const char *QNDNN_f32table_key(const QNDNN_f32table *table, uint32_t i);
const float *QNDNN_f32table_values(const QNDNN_f32table *table, uint32_t i, uint64_t *count);
// The floats of the array of that name, or NULL.
const float *QNDNN_f32table_lookup(const QNDNN_f32table *table, const char *name, uint64_t *count);

// The stored form of n arrays (names[i], values[i] of counts[i] floats) in host byte order into
// out, and its size; with out NULL only the size. 0 when an array is empty, a name empty or
// longer than 255 bytes, or a name repeated.
uint64_t QNDNN_f32table_write(const char *const *names, const float *const *values,
                              const uint64_t *counts, uint32_t n, void *out);

#ifdef __cplusplus
}
#endif

#endif
