/*
 * Implements a float tensor that either owns an aligned, zeroed block or is a view into memory
 * held elsewhere. Creation decides which of the two it is and records it in the owns flag, which
 * deletion later uses to choose whether to free the data. The other functions work on the data
 * pointer and size alone, so they treat owners and views alike. Copies are cut to the shorter
 * side, and null tensors are answered with a neutral result instead of being dereferenced.
 */
#include "dnn/qndnn_tensor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"

namespace {

// Serves both as the alignment of owned blocks and as the unit their byte count is rounded up to;
// 32 bytes hold eight floats, the width of one AVX register.
constexpr uint64_t kAlign = 32;

// Builds the NaN from its IEEE 754 bit pattern; memcpy moves the bits without breaking the
// aliasing rules as a pointer cast would.
float quiet_nan() {
  uint32_t bits = 0x7FC00000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Whole 32-byte blocks, at least one; 0 when the byte count would not fit.
uint64_t owned_bytes(uint64_t size) {
  // Tested before the multiplication, because size * 4 plus the rounding term could otherwise wrap
  // round to a small, believable byte count.
  if (size > (UINT64_MAX - kAlign) / 4) return 0;
  // For 9 floats: 36 + 31 = 67, 67 / 32 = 2, so 64 bytes; for 8 floats: 63 / 32 = 1, so exactly
  // 32.
  uint64_t bytes = (size * 4 + kAlign - 1) / kAlign * kAlign;
  return bytes < kAlign ? kAlign : bytes;
}

void move_floats(float *dst, const float *src, uint64_t n) {
  if (n == 0 || dst == src) return;
  // memmove is correct whether or not the two ranges overlap.
  std::memmove(dst, src, static_cast<size_t>(n) * sizeof(float));
}

}  // namespace

extern "C" {

// With a parent it makes a view of size floats from offset on; with a null parent or a parent size
// of 0 it allocates its own block and ignores offset. The caller releases either kind with
// QNDNN_tensor_delete.
QNDNN_tensor *QNDNN_tensor_new(uint64_t size, uint64_t offset, float *parent, uint64_t parent_size) {
  if (size == 0) return nullptr;
  auto *t = static_cast<QNDNN_tensor *>(std::calloc(1, sizeof(QNDNN_tensor)));
  if (!t) {
    QNTP_errout_write("ERROR: Tensor failed to allocate memory.\n", -1);
    return nullptr;
  }
  if (parent && parent_size) {
    // The offset is compared first so that the subtraction cannot wrap. With a parent of 10 and
    // offset 8, size 2 fits but size 3 is refused.
    if (offset > parent_size || size > parent_size - offset) {
      QNTP_errout_write("ERROR: Tensor memory would be out of bounds.\n", -1);
      std::free(t);
      return nullptr;
    }
    t->data = parent + offset;
    t->size = size;
    t->offset = offset;
    // A view borrows its floats, so the memory behind it must outlive it.
    t->owns = 0;
    return t;
  }
  uint64_t bytes = owned_bytes(size);
  // Both a byte count of 0, meaning overflow, and one too large for size_t end as a null block,
  // sharing the error path of a failed allocation.
  void *block = bytes && bytes <= SIZE_MAX ? QNGEN_aligned_malloc(kAlign, static_cast<size_t>(bytes)) : nullptr;
  if (!block) {
    QNTP_errout_write("ERROR: Tensor failed to allocate memory.\n", -1);
    std::free(t);
    return nullptr;
  }
  // Clears the padding behind the last float too, since bytes covers the whole rounded block.
  std::memset(block, 0, static_cast<size_t>(bytes));
  t->data = static_cast<float *>(block);
  t->size = size;
  t->offset = 0;
  t->owns = 1;
  t->allocated = bytes;
  return t;
}

QNDNN_tensor *QNDNN_tensor_relative_tensor(uint64_t size, uint64_t offset, const QNDNN_tensor *parent) {
  if (!parent) return nullptr;
  // The offset counts from the parent's own data, so for a view of a view it is relative to the
  // nearer parent, not to the owning block.
  return QNDNN_tensor_new(size, offset, parent->data, parent->size);
}

void QNDNN_tensor_delete(QNDNN_tensor *t) {
  if (!t) return;
  // Must come before the struct is freed, as the flag and the data pointer are read from it.
  if (t->owns) QNGEN_aligned_free(t->data);
  std::free(t);
}

float *QNDNN_tensor_ptr(const QNDNN_tensor *t) { return t ? t->data : nullptr; }
uint64_t QNDNN_tensor_sz(const QNDNN_tensor *t) { return t ? t->size : 0; }
uint64_t QNDNN_tensor_offset(const QNDNN_tensor *t) { return t ? t->offset : 0; }

float QNDNN_tensor_idx(const QNDNN_tensor *t, int64_t index) {
  // The sign is tested before the cast, which would turn a negative index into a huge one. NaN
  // marks a bad index, but a stored NaN looks the same.
  if (!t || index < 0 || static_cast<uint64_t>(index) >= t->size) return quiet_nan();
  return t->data[index];
}

int QNDNN_tensor_set(QNDNN_tensor *t, int64_t index, float value) {
  if (!t || index < 0 || static_cast<uint64_t>(index) >= t->size) return 0;
  t->data[index] = value;
  return 1;
}

void QNDNN_tensor_fill(QNDNN_tensor *t, float value) {
  if (!t) return;
  for (uint64_t i = 0; i < t->size; ++i) t->data[i] = value;
}

int QNDNN_tensor_overlap(const QNDNN_tensor *a, const QNDNN_tensor *b) {
  if (!a && !b) return 1;
  if (!a || !b) return 0;
  if (a->data == b->data) return 1;
  const float *a0 = a->data, *a1 = a->data + a->size;
  const float *b0 = b->data, *b1 = b->data + b->size;
  // The ranges are half open, so neighbours do not overlap: floats 0 to 3 and 4 to 7 of one block
  // give 0.
  return a0 < b1 && b0 < a1 ? 1 : 0;
}

void QNDNN_tensor_copy(const QNDNN_tensor *src, QNDNN_tensor *dst) {
  if (!src || !dst || dst->size == 0 || src->data == dst->data) return;
  // Only the common length is written; floats of a longer destination beyond it keep their values.
  move_floats(dst->data, src->data, src->size < dst->size ? src->size : dst->size);
}

void QNDNN_tensor_copyoffset(const QNDNN_tensor *src, QNDNN_tensor *dst, uint64_t offset) {
  if (!src || !dst || offset >= dst->size || src->data == dst->data + offset) return;
  // Cannot wrap, as offset is already known to be below the size. With size 10 and offset 7, a
  // source of 5 floats has just its first 3 copied.
  uint64_t room = dst->size - offset;
  move_floats(dst->data + offset, src->data, src->size < room ? src->size : room);
}

void QNDNN_tensor_copy_from_doubles(const double *values, uint64_t n, QNDNN_tensor *t) {
  if (!values || n == 0 || !t || t->size == 0) return;
  uint64_t m = n < t->size ? n : t->size;
  for (uint64_t i = 0; i < m; ++i) t->data[i] = static_cast<float>(values[i]);
}

void QNDNN_tensor_copy_to_doubles(const QNDNN_tensor *t, double *values, uint64_t n) {
  if (!values || n == 0 || !t || t->size == 0) return;
  uint64_t m = n < t->size ? n : t->size;
  for (uint64_t i = 0; i < m; ++i) values[i] = static_cast<double>(t->data[i]);
}

void QNDNN_tensor_copy_from_doublearray(const QNTP_doublearray *a, QNDNN_tensor *t) {
  uint32_t n = QNTP_doublearray_sz(a);
  // An empty array has no element 0 to point at, so the tensor is left as it was.
  if (n == 0) return;
  QNDNN_tensor_copy_from_doubles(QNTP_doublearray_idxptr(a, 0), n, t);
}

void QNDNN_tensor_copy_to_doublearray(const QNDNN_tensor *t, QNTP_doublearray *a) {
  // Larger tensors are refused because the array reports its length in 32 bits; the array is then
  // not touched.
  if (!t || !a || t->size > UINT32_MAX) return;
  // Unlike the plain double copy, which stops at the caller's n, this fits the array to the tensor
  // so that no value is cut off.
  if (!QNTP_doublearray_resize(a, static_cast<int64_t>(t->size))) return;
  double *out = QNTP_doublearray_idxptr(a, 0);
  if (!out) return;
  for (uint64_t i = 0; i < t->size; ++i) out[i] = static_cast<double>(t->data[i]);
}

void QNDNN_tensor_printf(const QNDNN_tensor *t) {
  if (!t) {
    QNTP_dump_write("(tensor null)", -1);
    return;
  }
  // The blank goes before each value but the first, giving "1 2 3" with no trailing blank or line
  // end.
  for (uint64_t i = 0; i < t->size; ++i) QNTP_dump_printf(i ? " %g" : "%g", static_cast<double>(t->data[i]));
}

int QNDNN_tensor_allclose(const QNDNN_tensor *a, const QNDNN_tensor *b, double rtol, double atol) {
  if (a == b) return 1;
  if (!a || !b) {
    QNTP_errout_write("A or B is null\n", -1);
    return 0;
  }
  if (a->size != b->size) {
    QNTP_errout_write("size of A does not match size of B\n", -1);
    return 0;
  }
  for (uint64_t i = 0; i < a->size; ++i) {
    double x = a->data[i], y = b->data[i];
    // The tolerance scales with b alone, so the order of arguments matters: with rtol 0.1 and atol
    // 0, 100 against 90 fails (10 > 9), while 90 against 100 passes (10 is not above 10).
    if (std::fabs(x - y) > std::fabs(y) * rtol + atol) {
      QNTP_errout_printf("A (%.6f) and B (%.6f) at index %lu doen't match\n", x, y,
                         static_cast<unsigned long>(i));
      return 0;
    }
  }
  return 1;
}

}  // extern "C"
