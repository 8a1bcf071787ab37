/*
 * Wraps the C heap and the byte copies, and grows raw element buffers in whole blocks. The growth
 * functions share one path: round_up turns the wanted element count into a capacity, grow_to moves
 * the old contents into a larger cleared buffer and frees the old one, and then the caller's
 * capacity is updated. When they refuse or run out of memory they return the buffer they were
 * given, so a caller sees failure in an unchanged capacity or count, not in a NULL.
 */
#include "foundation/qntp_mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/qntp_errout.h"

extern "C" {

void *QNTP_malloc(size_t size) { return std::calloc(1, size); }

void *QNTP_malloc_unfilled(size_t size) { return std::malloc(size); }

void *QNTP_calloc(int32_t count, size_t size) {
  // Cast to size_t, a negative count would become an enormous one.
  if (count < 0) return nullptr;
  return std::calloc(static_cast<size_t>(count), size);
}

void *QNGEN_realloc(void *block, size_t size) {
  if (!block) return std::calloc(1, size);
  // Only a block made from NULL is cleared; bytes gained by growing an existing block are
  // indeterminate. On failure the old block stays valid and still belongs to the caller.
  return std::realloc(block, size);
}

void QNTP_free(void *block) { std::free(block); }

void QNTP_free_fixed(void *) {}

void *QNTP_memcpy(void *dst, const void *src, size_t n) {
  // With nothing to copy, dst and src may be NULL, which std::memcpy does not permit even for zero
  // bytes.
  if (n == 0) return dst;
  return std::memcpy(dst, src, n);
}

void *QNTP_memmove(void *dst, const void *src, size_t n) {
  if (n == 0) return dst;
  return std::memmove(dst, src, n);
}

void *QNTP_memset(void *dst, int c, size_t n) {
  if (n == 0) return dst;
  return std::memset(dst, c, n);
}

void *QNGEN_aligned_malloc(size_t alignment, size_t size) {
  // A power of two shares no bit with its predecessor: 16 & 15 is 0 and passes, 24 & 23 is 16 and
  // is refused.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (size % alignment != 0) {
    QNTP_errout_printf("ERROR: QNGEN_aligned_malloc size (%lu) MUST be an multiple of alignment (%lu)!\n",
                       static_cast<unsigned long>(size), static_cast<unsigned long>(alignment));
    return nullptr;
  }
  // posix_memalign wants at least pointer alignment.
  size_t align = alignment < sizeof(void *) ? sizeof(void *) : alignment;
  void *p = nullptr;
  if (posix_memalign(&p, align, size == 0 ? align : size) != 0) return nullptr;
  return p;
}

void QNGEN_aligned_free(void *block) { std::free(block); }

namespace {

// Moves buf (cap elements) into a new zero-filled buffer of want elements. 64-bit sizes so that
// no product wraps; NULL (buf untouched) when the size cannot be had.
void *grow_to(void *buf, uint64_t cap, uint64_t size, uint64_t want) {
  // Dividing tests the product before it is formed, so it cannot wrap to a small allocation.
  if (size != 0 && want > UINT64_MAX / size) return nullptr;
  uint64_t bytes = want * size;
  if (bytes > SIZE_MAX) return nullptr;
  // An empty request still takes one byte, so NULL from here means failure.
  void *nb = std::calloc(1, bytes == 0 ? 1 : static_cast<size_t>(bytes));
  if (!nb) return nullptr;
  // Callers pass want no smaller than cap, so the old contents fit; the elements after them stay
  // zero from calloc.
  if (buf && cap * size > 0) std::memcpy(nb, buf, static_cast<size_t>(cap * size));
  std::free(buf);
  return nb;
}

// With blocks of 8, 10 gives 17 / 8 * 8 = 16, and 16 stays 16. The block must not be zero, which
// callers check first.
uint64_t round_up(uint64_t n, uint64_t block) { return (n + block - 1) / block * block; }

}  // namespace

void *QNGEN_ensure_memsz(void *buffer, unsigned int *capacity, size_t size, unsigned int block,
                         unsigned int needed) {
  if (needed == 0 || !capacity || block == 0) return buffer;
  // Without a buffer the stored capacity means nothing, and counting it as 0 forces an allocation.
  uint64_t cap = buffer ? *capacity : 0;
  if (buffer && cap > needed) return buffer;
  uint64_t want = round_up(needed, block);
  if (want > UINT32_MAX) return buffer;
  void *nb = grow_to(buffer, cap, size, want);
  if (!nb) return buffer;
  *capacity = static_cast<unsigned int>(want);
  return nb;
}

void *QNGEN_ensure_memsz_int(void *buffer, int32_t *capacity, size_t size, int32_t block,
                             int32_t needed) {
  if (needed <= 0 || !capacity || block <= 0) return buffer;
  uint64_t cap = (buffer && *capacity > 0) ? static_cast<uint64_t>(*capacity) : 0;
  if (buffer && cap > static_cast<uint64_t>(needed)) return buffer;
  uint64_t want = round_up(static_cast<uint64_t>(needed), static_cast<uint64_t>(block));
  if (want > INT32_MAX) return buffer;
  void *nb = grow_to(buffer, cap, size, want);
  if (!nb) return buffer;
  *capacity = static_cast<int32_t>(want);
  return nb;
}

// Makes room for n elements before position, or at the end when position is outside 0 to *count -
// 1. With 5 elements, n = 2 and position = 1, elements 1 to 4 move to 3 to 6 and slots 1 and 2 are
// cleared. Slots added at the end are not cleared here.
void *QNGEN_insert_element_in_ptr(void *buffer, int32_t *count, int32_t *capacity, size_t size,
                                  int32_t block, int32_t n, int32_t position) {
  if (n <= 0 || !count || !capacity || block <= 0 || *count < 0) return buffer;
  int64_t total = static_cast<int64_t>(*count) + n;
  if (total > INT32_MAX) return buffer;
  int64_t cap = (buffer && *capacity > 0) ? *capacity : 0;
  if (!buffer || cap <= total) {
    uint64_t want = round_up(static_cast<uint64_t>(total), static_cast<uint64_t>(block));
    if (want > INT32_MAX) return buffer;
    void *nb = grow_to(buffer, static_cast<uint64_t>(cap), size, want);
    if (!nb) return buffer;
    buffer = nb;
    *capacity = static_cast<int32_t>(want);
  }
  char *b = static_cast<char *>(buffer);
  if (position >= 0 && position < *count) {
    std::memmove(b + (static_cast<size_t>(position) + n) * size, b + static_cast<size_t>(position) * size,
                 static_cast<size_t>(*count - position) * size);
    std::memset(b + static_cast<size_t>(position) * size, 0, static_cast<size_t>(n) * size);
  }
  *count = static_cast<int32_t>(total);
  return buffer;
}

}  // extern "C"
