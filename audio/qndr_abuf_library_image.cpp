// Audio library: its image inside the voice image, read in place and written.
//
// The image comes from a voice file: the count, every description, the name dictionary and every
// buffer image are checked against the bytes given before anything points into them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/qndr_abuf_library.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_storedio.h"

namespace {

// Bytes of the descriptions with their terminators.
uint64_t description_bytes(const QNDR_abuf_library *lib) {
  // A null description counts as an empty one, 1 byte for its terminator, just as fill_data writes
  // it.
  uint64_t n = 0;
  for (int32_t i = 0; i < lib->count; ++i) n += std::strlen(lib->descriptions[i] ? lib->descriptions[i] : "") + 1;
  return n;
}

}  // namespace

extern "C" {

QNDR_abuf_library *QNDR_abuf_library_new_const(const void *image, uint64_t size) {
  if (!image || size < 4 || (reinterpret_cast<uintptr_t>(image) & 3) != 0) return nullptr;
  const char *p = static_cast<const char *>(image);
  uint32_t count = qn::io::get_u32(p, 0);
  // Every item takes at least a description terminator and a buffer head.
  if (count > (size - 4) / 21) return nullptr;
  uint64_t pos = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // The search covers the bytes left; once pos reaches size it covers none and the image is
    // rejected. The strlen walk further down relies on every description having passed this check.
    const void *nul = std::memchr(p + pos, '\0', static_cast<size_t>(size - pos));
    if (!nul) return nullptr;
    pos = static_cast<uint64_t>(static_cast<const char *>(nul) - p) + 1;
  }
  // With the descriptions "abc" and "d", pos runs 4, 8, 10 and is padded to 12, where the
  // dictionary starts.
  pos = QNTP_imagedesc_pad4(pos);
  if (pos > size) return nullptr;
  QNDR_abuf_library *lib = static_cast<QNDR_abuf_library *>(std::calloc(1, sizeof(QNDR_abuf_library)));
  if (!lib) return nullptr;
  // calloc may return null for zero entries, which the check below would take for a failure, so an
  // empty library still gets one slot.
  lib->items = static_cast<QNDR_abuf **>(std::calloc(count ? count : 1, sizeof(QNDR_abuf *)));
  lib->descriptions = static_cast<char **>(std::calloc(count ? count : 1, sizeof(char *)));
  lib->capacity = static_cast<int32_t>(count);
  lib->names = QNTP_dict_new_const(p + pos, size - pos);
  // The sizes must agree because item i is found through dictionary index i + 1.
  bool ok = lib->items && lib->descriptions && lib->names && lib->names->mode != QNTP_DICT_MODE_FAILED &&
            QNTP_dict_size(lib->names) == count;
  if (ok) pos += QNTP_dict_data_sz(lib->names);
  const char *desc = p + 4;
  for (uint32_t i = 0; ok && i < count; ++i) {
    lib->descriptions[i] = const_cast<char *>(desc);
    desc += std::strlen(desc) + 1;
    // The test comes before the subtraction because size - pos is unsigned and would wrap to a
    // huge length if pos had passed the end.
    QNDR_abuf *b = pos <= size ? QNDR_abuf_new_const(p + pos, size - pos) : nullptr;
    if (!b) {
      ok = false;
      break;
    }
    lib->items[i] = b;
    // Raised item by item, so that after a failure delete frees just the buffers made so far.
    lib->count = static_cast<int32_t>(i) + 1;
    pos += QNDR_abuf_data_sz(b);
  }
  if (!ok) {
    QNDR_abuf_library_delete(lib);
    return nullptr;
  }
  return lib;
}

uint32_t QNDR_abuf_library_desc_sz(const QNDR_abuf_library *lib) {
  if (!lib) return 0;
  // Counts pairs, not words: 3 items give 12 + 2 = 14 besides the dictionary's. It has to agree
  // with what fill_desc writes, two words to a pair.
  return QNTP_dict_desc_sz(lib->names) + 4u * static_cast<uint32_t>(lib->count) + 2u;
}

uint64_t QNDR_abuf_library_data_sz(const QNDR_abuf_library *lib) {
  if (!lib) return 0;
  uint64_t n = 4 + QNTP_imagedesc_pad4(description_bytes(lib)) + QNTP_dict_data_sz(lib->names);
  for (int32_t i = 0; i < lib->count; ++i) n += QNDR_abuf_data_sz(lib->items[i]);
  return n;
}

uint32_t *QNDR_abuf_library_fill_desc(const QNDR_abuf_library *lib, uint32_t *out) {
  if (!lib || !out) return out;
  out[0] = 1;
  out[1] = QNTP_IMAGEDESC_INT32;
  // The length includes the zero padding, so 6 description bytes are recorded as 8. Padding the
  // descriptions alone is enough to align the dictionary, as the count before them takes 4 bytes.
  out[2] = static_cast<uint32_t>(QNTP_imagedesc_pad4(description_bytes(lib)));
  out[3] = QNTP_IMAGEDESC_BYTES;
  out = QNTP_dict_fill_desc(lib->names, out + 4);
  for (int32_t i = 0; i < lib->count; ++i) out = QNDR_abuf_fill_desc(lib->items[i], out);
  return out;
}

char *QNDR_abuf_library_fill_data(const QNDR_abuf_library *lib, char *out) {
  if (!lib || !out) return out;
  char *p = qn::io::put_u32(out, static_cast<uint32_t>(lib->count), 0);
  for (int32_t i = 0; i < lib->count; ++i) {
    const char *d = lib->descriptions[i] ? lib->descriptions[i] : "";
    size_t len = std::strlen(d) + 1;
    std::memcpy(p, d, len);
    p += len;
  }
  while ((p - out) % 4 != 0) *p++ = '\0';
  p = QNTP_dict_fill_data(lib->names, p);
  // Buffers follow in item order, since new_const finds each one only by adding up the sizes of
  // those before it.
  for (int32_t i = 0; i < lib->count; ++i) p = QNDR_abuf_fill_data(lib->items[i], p);
  return p;
}

}  // extern "C"
