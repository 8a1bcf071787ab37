/*
 * Reads single stored u32 values and appends stored elements to an array. read_elems tests the
 * requested size against the array limit and the rest of the file before it allocates, then raises
 * the count only after a chunk has arrived whole, so a failed read leaves the visible elements as
 * they were.
 */
#include "foundation/qntp_storedio.h"

#include "foundation/qntp_file.h"

namespace qn::io {

bool read_u32(FILE *f, uint32_t *v, int swap) {
  if (!f || !v) return false;
  int32_t x = 0;
  if (QNTP_int_read(f, &x, 1, swap) != 1) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

bool read_u32_at(FILE *f, int64_t offset, uint32_t *v, int swap) {
  if (!f || !v || offset < 0 || fseeko(f, offset, SEEK_SET) != 0) return false;
  return read_u32(f, v, swap);
}

bool read_elems(FILE *f, QNTP_array *a, uint64_t count, int swap) {
  if (!f || !a) return false;
  // Only the low 32 bits of elem_size are taken as the element size.
  uint64_t esz = a->elem_size & 0xFFFFFFFFu;
  if (esz != 1 && esz != 4 && esz != 8) return false;
  if (count == 0) return true;
  // Tested by division so that the product below cannot wrap.
  if (count > QNTP_ARRAY_MAX_BYTES / esz) return false;
  uint64_t bytes = count * esz;
  if (static_cast<uint64_t>(a->count) * esz + bytes > QNTP_ARRAY_MAX_BYTES) return false;
  // A negative result stands for an unknown size: 20000 elements of 8 bytes then come as 8192,
  // 8192 and 3616.
  int64_t left = QNTP_file_bytes_left(f);
  if (left >= 0 && bytes > static_cast<uint64_t>(left)) return false;
  // A known size is read in one call; an unknown one in chunks of at most 64 KiB.
  uint64_t chunk = left >= 0 ? count : (65536 / esz);
  uint32_t start = a->count;
  uint64_t done = 0;
  while (done < count) {
    uint64_t k = count - done < chunk ? count - done : chunk;
    if (!QNTP_array_extend(a, static_cast<int64_t>(k))) {
      a->count = start;
      return false;
    }
    char *dst = static_cast<char *>(a->data) + static_cast<uint64_t>(a->count) * esz;
    uint64_t got;
    if (esz == 4)
      got = static_cast<uint64_t>(QNTP_int_read(f, reinterpret_cast<int32_t *>(dst), static_cast<int32_t>(k), swap));
    else if (esz == 8)
      got = static_cast<uint64_t>(QNTP_double_read(f, reinterpret_cast<double *>(dst), static_cast<int32_t>(k), swap));
    else
      got = fread(dst, 1, static_cast<size_t>(k), f);
    if (got != k) {
      // Drops the chunks already appended too, not just the short one.
      a->count = start;
      return false;
    }
    a->count += static_cast<uint32_t>(k);
    done += k;
  }
  return true;
}

}  // namespace qn::io
