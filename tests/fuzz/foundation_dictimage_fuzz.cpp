// Word lists inside voice images come from voice files. Whatever the bytes, the read-only
// dictionary over them reads nothing past the image, answers only ids it has, and writes back
// (when it read every word) as the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/qntp_dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exactly sized copy, so that an overread meets the end of the block.
  std::unique_ptr<char[]> img(new char[size ? size : 1]);
  if (size) std::memcpy(img.get(), data, size);
  QNTP_dict *d = QNTP_dict_new_const(img.get(), size);
  if (!d) {
    if (size >= 4) abort();
    return 0;
  }
  uint32_t n = QNTP_dict_size(d);
  for (uint32_t i = 1; i <= n; ++i) {
    const char *w = QNTP_dict_lookup_index(d, static_cast<int32_t>(i));
    if (w < img.get() || w >= img.get() + size) abort();
    if (QNTP_dict_lookup_word(d, w, -1) != static_cast<int32_t>(i)) abort();
  }
  if (QNTP_dict_lookup_index(d, static_cast<int32_t>(n + 1))[0] != '\0') abort();
  uint64_t sz = QNTP_dict_data_sz(d);
  if (sz > size + 4) abort();
  std::vector<char> out(sz);
  if (QNTP_dict_fill_data(d, out.data()) != out.data() + sz) abort();
  if (d->mode == QNTP_DICT_MODE_READ) {
    // A complete read: the image up to its padding is what it was, apart from padding bytes.
    uint64_t words = 4u + d->textsz;
    if (memcmp(out.data(), img.get(), words) != 0) abort();
  }
  QNTP_dict_delete(d);
  return 0;
}
