// Voice images come from voice files. Whatever the bytes, the reader reads nothing past them: a
// voice it returns without the error flag has read at most the bytes there are, answers its
// lookups from inside the image, and describes and writes its data to the size it states.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utterance/qndr_voice_tkn.h"
#include "voiceimage/qndr_voice_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exactly sized, aligned copy, so that an overread meets the end of the block.
  char *img = QNDR_voice_data_new(size);
  if (!img) return 0;
  if (size) std::memcpy(img, data, size);
  QNDR_voice *v = QNDR_voice_new_const(img, size);
  if (!v) {
    QNDR_voice_data_delete(img);
    return 0;
  }
  int32_t hs = QNDR_voice_header_header_sz(QNDR_voice_get_header(v));
  if (hs < 12 || static_cast<size_t>(hs) > size) abort();
  if (!QNDR_voice_error_type(v)) {
    if (static_cast<uint64_t>(v->bytes_read) > size - static_cast<size_t>(hs)) abort();
    for (uint32_t id = 0; id <= QNDR_voice_no_phones(v) + 1; ++id) {
      const QNDR_voice_phone_rec *r = QNDR_voice_phoneidx(v, static_cast<int32_t>(id));
      if (r && (reinterpret_cast<const char *>(r) < img ||
                reinterpret_cast<const char *>(r + 1) > img + size))
        abort();
      QNDR_voice_pidx2phone(v, static_cast<int32_t>(id));
    }
    for (uint32_t p1 = 0; p1 <= QNDR_voice_no_rphones(v) && p1 < 64; ++p1)
      for (uint32_t p2 = 0; p2 < QNDR_voice_no_p2s(v) && p2 < 64; ++p2) {
        uint32_t n = QNDR_voice_no_tkns_nb(v, static_cast<int32_t>(p1), static_cast<int32_t>(p2));
        for (uint32_t i = 0; i < n && i < 4; ++i) {
          const int32_t *t = QNDR_voice_tk(v, static_cast<int32_t>(p1), static_cast<int32_t>(p2), i);
          if (t && (reinterpret_cast<const char *>(t) < img || reinterpret_cast<const char *>(t) >= img + size))
            abort();
        }
      }
    uint64_t d = QNDR_voice_data_sz(v);
    std::vector<uint32_t> pairs(2 * static_cast<size_t>(QNDR_voice_desc_sz(v)) + 2);
    QNDR_voice_fill_desc(v, pairs.data());
    std::vector<char> out(d + 8);
    if (QNDR_voice_fill_data(v, out.data()) != out.data() + d) abort();
  }
  QNDR_voice_delete(v);
  return 0;
}
