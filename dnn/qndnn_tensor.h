// Float tensors of the network runtime: a flat run of 32-bit floats that either owns an aligned
// buffer or is a view (an element offset and a size) into a parent's buffer.
//
// Contract:
// - Owned buffers are 32-byte aligned, zero-filled and padded to whole blocks of 8 floats, at
//   least one block: 1 float takes 32 bytes, 8 floats 32, 9 floats 64. The padding is never read
//   or written by these functions.
// - A view never owns memory; deleting it frees only the record, and it must be deleted before
//   its parent's buffer goes away.
// - Every function accepts a null tensor: reads give 0, NaN or null, writes do nothing.
// - Nothing here reads or writes outside [data, data + size); the copy, fill and conversion
//   functions never allocate. Messages go to the standard error stream.
#ifndef QN_DNN_QNDNN_TENSOR_H
#define QN_DNN_QNDNN_TENSOR_H

#include <stdint.h>

#include "foundation/qntp_doublearray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDNN_tensor {
  float *data;        // first float (of the parent's buffer, for a view)
  uint64_t size;      // number of floats; never 0 for a tensor that exists
  uint64_t offset;    // element offset of a view in its parent; 0 when owned
  int32_t owns;       // 1 when data was allocated here and is freed with the tensor
  uint64_t allocated; // bytes of an owned buffer; 0 for a view
} QNDNN_tensor;

// Size 0 gives null (silently). With a parent pointer and a parent size both non-zero the result
// is a view of size floats at offset, refused with "ERROR: Tensor memory would be out of
// bounds.\n" when offset + size exceeds the parent size; otherwise a new owned, zero-filled
// tensor. Null with "ERROR: Tensor failed to allocate memory.\n" when memory runs out.
QNDNN_tensor *QNDNN_tensor_new(uint64_t size, uint64_t offset, float *parent, uint64_t parent_size);
// A view of size floats at offset within parent; null for a null parent.
QNDNN_tensor *QNDNN_tensor_relative_tensor(uint64_t size, uint64_t offset, const QNDNN_tensor *parent);
void QNDNN_tensor_delete(QNDNN_tensor *t);

float *QNDNN_tensor_ptr(const QNDNN_tensor *t);
uint64_t QNDNN_tensor_sz(const QNDNN_tensor *t);
uint64_t QNDNN_tensor_offset(const QNDNN_tensor *t);
// The float at 0 <= index < size; a quiet NaN (0x7FC00000) otherwise or for null.
float QNDNN_tensor_idx(const QNDNN_tensor *t, int64_t index);
// 1 when 0 <= index < size and the value was stored; 0 (nothing stored) otherwise.
int QNDNN_tensor_set(QNDNN_tensor *t, int64_t index, float value);
void QNDNN_tensor_fill(QNDNN_tensor *t, float value);
// 1 for two nulls, 0 for one null; otherwise 1 when the ranges share a float or start at the same
// address.
int QNDNN_tensor_overlap(const QNDNN_tensor *a, const QNDNN_tensor *b);
// min(source, destination) floats from the start of source to the start of destination (a move
// when the ranges overlap); nothing when either is null or both start at the same address.
void QNDNN_tensor_copy(const QNDNN_tensor *src, QNDNN_tensor *dst);
// min(source size, destination size - offset) floats to destination + offset; nothing when
// offset >= destination size or the source already lies there.
void QNDNN_tensor_copyoffset(const QNDNN_tensor *src, QNDNN_tensor *dst, uint64_t offset);
void QNDNN_tensor_copy_from_doubles(const double *values, uint64_t n, QNDNN_tensor *t);
void QNDNN_tensor_copy_to_doubles(const QNDNN_tensor *t, double *values, uint64_t n);
void QNDNN_tensor_copy_from_doublearray(const QNTP_doublearray *a, QNDNN_tensor *t);
// Resizes the array to the tensor's size and writes every float widened to double.
void QNDNN_tensor_copy_to_doublearray(const QNDNN_tensor *t, QNTP_doublearray *a);
// The values with "%g", one blank apart, no line end, on the standard output; "(tensor null)"
// for null.
void QNDNN_tensor_printf(const QNDNN_tensor *t);
// 1 when abs(a - b) <= abs(b) x rtol + atol everywhere (in double); the first miss is named on the
// standard error stream.
int QNDNN_tensor_allclose(const QNDNN_tensor *a, const QNDNN_tensor *b, double rtol, double atol);

#ifdef __cplusplus
}
#endif

#endif
