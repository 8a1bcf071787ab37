// Stored integers and bounded reading of stored arrays: the one set of byte-order helpers of
// every reader and writer of stored forms (data-base containers and their objects, the typed,
// packed and string arrays, compact dictionaries, letter-to-sound trees).
//
// Stored numbers are in the byte order of the machine that wrote them; a reader learns from the
// container whether that differs from its own and passes a swap flag (non-zero: reverse the
// bytes). The memory forms take any alignment, since stored fields follow texts of any length.
//
// Every count read from a file is checked against the bytes the file still holds before anything
// is allocated; for a stream whose size is unknown the data is read in chunks, so that memory
// grows only with the bytes that really arrive.
#ifndef QN_FOUNDATION_QNTP_STOREDIO_H
#define QN_FOUNDATION_QNTP_STOREDIO_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "foundation/qntp_array.h"

namespace qn::io {

inline uint16_t swap_u16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t swap_u32(uint32_t v) { return __builtin_bswap32(v); }

// The u16 or u32 stored at p, swapped when asked.
inline uint16_t get_u16(const void *p, int swap) {
  uint16_t v;
  memcpy(&v, p, 2);
  return swap ? swap_u16(v) : v;
}
inline uint32_t get_u32(const void *p, int swap) {
  uint32_t v;
  memcpy(&v, p, 4);
  return swap ? swap_u32(v) : v;
}

// Stores v at p, swapped when asked; returns the byte after it.
inline char *put_u16(void *p, uint16_t v, int swap) {
  if (swap) v = swap_u16(v);
  memcpy(p, &v, 2);
  return static_cast<char *>(p) + 2;
}
inline char *put_u32(void *p, uint32_t v, int swap) {
  if (swap) v = swap_u32(v);
  memcpy(p, &v, 4);
  return static_cast<char *>(p) + 4;
}

// One u32 at the file position, swapped when asked; false at the end of the file.
bool read_u32(FILE *f, uint32_t *v, int swap);
// The same at an absolute offset; false when the offset cannot be reached or the file ends.
bool read_u32_at(FILE *f, int64_t offset, uint32_t *v, int swap);

// Appends count elements of the array's element size (1, 4 or 8 bytes; 4- and 8-byte elements
// are swapped when asked) read from f. False, with the array's count as before, when the size
// exceeds the array limit or the file, or the file ends early.
bool read_elems(FILE *f, QNTP_array *a, uint64_t count, int swap);

}  // namespace qn::io

#endif
