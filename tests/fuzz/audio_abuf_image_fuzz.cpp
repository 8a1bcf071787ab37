// Audio-buffer images lie in voice files (the audio library). An image the reader accepts must
// be safe to read, to copy from and to write again; the written image must read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/qndr_abuf.h"

namespace {

bool same_items(const QNDR_abuf *a, const QNDR_abuf *b) {
  // Equal item counts are established first, so the loop can use one index for both buffers.
  if (QNDR_abuf_wav_sz(a) != QNDR_abuf_wav_sz(b) || QNDR_abuf_trans_sz(a) != QNDR_abuf_trans_sz(b)) return false;
  for (int32_t i = 0; i < QNDR_abuf_trans_sz(a); ++i) {
    const QNDR_abuf_trans *x = QNDR_abuf_get_trans(a, i), *y = QNDR_abuf_get_trans(b, i);
    if (std::strcmp(QNDR_abuf_trans_name(x), QNDR_abuf_trans_name(y)) != 0 || x->type != y->type ||
        x->start_sample != y->start_sample)
      return false;
  }
  // Samples are two bytes each. The zero test comes first so that memcmp is not called for an
  // empty wave, whose pointer may be null.
  return QNDR_abuf_wav_sz(a) == 0 || std::memcmp(a->wav, b->wav, static_cast<size_t>(QNDR_abuf_wav_sz(a)) * 2) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Words rather than bytes keep the image aligned for 32-bit reads. The size is rounded up and
  // one word added, so 5 bytes get 3 words and an empty input still has storage.
  std::vector<uint32_t> img((size + 3) / 4 + 1);
  if (size) std::memcpy(img.data(), data, size);
  QNDR_abuf *b = QNDR_abuf_new_const(img.data(), size);
  if (!b) return 0;
  if (QNDR_abuf_data_sz(b) > size) abort();
  std::vector<uint32_t> out(static_cast<size_t>(QNDR_abuf_data_sz(b) + 3) / 4);
  char *end = QNDR_abuf_fill_data(b, reinterpret_cast<char *>(out.data()));
  // The writer's end pointer must match the size announced beforehand, which is what out was
  // allocated from.
  if (static_cast<uint64_t>(end - reinterpret_cast<char *>(out.data())) != QNDR_abuf_data_sz(b)) abort();
  QNDR_abuf *again = QNDR_abuf_new_const(out.data(), QNDR_abuf_data_sz(b));
  if (!again || !same_items(b, again)) abort();
  QNDR_abuf *copy = QNDR_abuf_copy(b);
  if (!copy || !same_items(b, copy)) abort();
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNDR_abuf_print(b, s);
  for (int32_t i = 0; i < QNDR_abuf_trans_sz(b); ++i) QNDR_abuf_trans_printl(QNDR_abuf_get_trans(b, i), s);
  QNTP_dystr_delete(s);
  // Editing comes after the comparisons and uses the reread buffer, so those have already been
  // made on unmodified items.
  QNDR_abuf_trans_append(again, "x 1", -1, 0, 0.0f, 0.1f);
  QNDR_abuf_limit_trans(again, 0.0f);
  // The buffers go before img and out, which live until the function returns.
  QNDR_abuf_delete(copy);
  QNDR_abuf_delete(again);
  QNDR_abuf_delete(b);
  return 0;
}
