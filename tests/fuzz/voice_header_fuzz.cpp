// Voice headers are the first bytes of every voice file, and the engine reads them on their own to
// report voice information. Whatever the bytes, the reader reads nothing past them, every value
// it hands out lies inside the header, and a header it accepts writes back to the same size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "voice/qndr_voice_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> img(new char[size ? size : 1]);
  if (size) std::memcpy(img.get(), data, size);
  QNDR_voice_header *h = QNDR_voice_header_new_const(img.get(), size);
  if (!h) return 0;
  int32_t s = QNDR_voice_header_header_sz(h);
  if (s < 12 || s > 12000 || static_cast<size_t>(s) > size) abort();
  for (int32_t i = 0; i < QNDR_voice_header_no_values(h); ++i) {
    const char *v = QNDR_voice_header_index_value(h, i);
    if (v < img.get() + 12 || v + std::strlen(v) >= img.get() + s) abort();
  }
  for (uint32_t i = 0; i < 36; ++i) QNDR_voice_header_keyval(h, QNDR_voice_header_index_key(i), -1);
  QNDR_voice_header_vercmp(h, 6, 1, 0);
  QNDR_voice_check_load_version(h);
  std::vector<char> out(QNDR_voice_header_data_sz(h) + 64);
  // A header whose values fill it wholly writes no reserved area: at most S bytes either way.
  char *end = QNDR_voice_header_fill_data(h, out.data());
  if (end != out.data() + s) abort();
  QNDR_voice_header_delete(h);
  return 0;
}
