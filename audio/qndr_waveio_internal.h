// What the wave-file sources share: little- and big-endian fields, opening for writing with the
// family's message, and the append that never leaves a damaged file.
#ifndef QN_AUDIO_QNDR_WAVEIO_INTERNAL_H
#define QN_AUDIO_QNDR_WAVEIO_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace qn::waveio {

inline uint32_t get_le16(const uint8_t *p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t get_le32(const uint8_t *p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t get_be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
inline uint32_t get_be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void put_le16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t *p, uint32_t v) {
  put_le16(p, v);
  put_le16(p + 2, v >> 16);
}
inline void put_be16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put_be32(uint8_t *p, uint32_t v) {
  put_be16(p, v >> 16);
  put_be16(p + 2, v);
}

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
int append_then_resize(FILE *f, const std::vector<uint8_t> &bytes, const SizeField *fields, int n);

}  // namespace qn::waveio

#endif
