// What the wave-file sources share: little- and big-endian fields, opening for writing with the
// family's message, and the append that never leaves a damaged file.
#ifndef QN_AUDIO_QNDR_WAVEIO_INTERNAL_H
#define QN_AUDIO_QNDR_WAVEIO_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "foundation/qntp_storedio.h"

namespace qn::waveio {

// Fields of a fixed byte order, whatever the machine's: RIFF is little-endian, AIFF big-endian.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int kSwapLittle = 1, kSwapBig = 0;
#else
constexpr int kSwapLittle = 0, kSwapBig = 1;
#endif

inline uint32_t get_le16(const uint8_t *p) { return qn::io::get_u16(p, kSwapLittle); }
inline uint32_t get_le32(const uint8_t *p) { return qn::io::get_u32(p, kSwapLittle); }
inline uint32_t get_be16(const uint8_t *p) { return qn::io::get_u16(p, kSwapBig); }
inline uint32_t get_be32(const uint8_t *p) { return qn::io::get_u32(p, kSwapBig); }
inline void put_le16(uint8_t *p, uint32_t v) { qn::io::put_u16(p, static_cast<uint16_t>(v), kSwapLittle); }
inline void put_le32(uint8_t *p, uint32_t v) { qn::io::put_u32(p, v, kSwapLittle); }
inline void put_be16(uint8_t *p, uint32_t v) { qn::io::put_u16(p, static_cast<uint16_t>(v), kSwapBig); }
inline void put_be32(uint8_t *p, uint32_t v) { qn::io::put_u32(p, v, kSwapBig); }

// fopen with the mode; prints "WARN: waveio could not open file: <path>" and gives null when
// the file cannot be opened.
FILE *open_for_writing(const char *path, const char *mode);
// Closes the file; 1 when ok is true and the close flushed everything, else 0.
int close_checked(FILE *f, bool ok);

// A header field rewritten in place by an append.
struct SizeField {
  long offset;
  const uint8_t *bytes;  // 4 bytes
};

// Appends the bytes at the end of f (open for update), then rewrites the size fields, and
// closes f. When either step fails the file is cut back to its old length, so that it keeps its
// old, consistent header and data. 1 on success.
int append_then_resize(FILE *f, const uint8_t *bytes, size_t size, const SizeField *fields, int n);
inline int append_then_resize(FILE *f, const std::vector<uint8_t> &bytes, const SizeField *fields, int n) {
  return append_then_resize(f, bytes.data(), bytes.size(), fields, n);
}

}  // namespace qn::waveio

#endif
