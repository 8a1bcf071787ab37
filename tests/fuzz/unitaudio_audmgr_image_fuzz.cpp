// Unit-audio store images lie in voice files. A store the reader accepts must be safe to write
// again (the same bytes), and every stretch must be retrievable, whole or in part, whatever its
// coded frames hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "unitaudio/qndr_audmgr.h"
#include "tests/fuzz/unitaudio_fuzz_voice.h"

namespace {

std::vector<uint32_t> image_of(const QNDR_audmgr *m) {
  std::vector<uint32_t> out(static_cast<size_t>((QNDR_audmgr_data_sz(m, nullptr, nullptr) + 3) / 4));
  char *end = QNDR_audmgr_fill_data(m, reinterpret_cast<char *>(out.data()));
  if (static_cast<uint64_t>(end - reinterpret_cast<char *>(out.data())) != QNDR_audmgr_data_sz(m, nullptr, nullptr))
    abort();
  return out;
}

void exercise(QNDR_audmgr *m, size_t size) {
  if (QNDR_audmgr_data_sz(m, nullptr, nullptr) > size) abort();
  std::vector<uint32_t> out = image_of(m);
  QNDR_audmgr *again = QNDR_audmgr_new_const_sz(nullptr, reinterpret_cast<const char *>(out.data()), out.size() * 4,
                                                nullptr, 0);
  if (!again || again->count != m->count || image_of(again) != out) abort();
  QNDR_audmgr_delete(again);
  std::vector<uint32_t> desc(2 * QNDR_audmgr_desc_sz(m));
  if (QNDR_audmgr_fill_desc(m, desc.data()) != desc.data() + desc.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint32_t> img((size + 3) / 4 + 1);
  if (size) std::memcpy(img.data(), data, size);
  const char *bytes = reinterpret_cast<const char *>(img.data());
  QNDR_audmgr *m = QNDR_audmgr_new_const_sz(nullptr, bytes, size, nullptr, 0);
  if (m) {
    exercise(m, size);
    QNDR_audmgr_delete(m);
  }
  // Retrieval, at one of the store's rates (decoder modes are made once per rate for the whole
  // process, so the rate is taken from the table rather than from the input).
  if (size < 16) return 0;
  static const uint32_t rates[] = {8000, 16000, 22050, 32000, 44100, 48000};
  img[2] = rates[img[2] % 6];
  m = QNDR_audmgr_new_const_sz(nullptr, bytes, size, nullptr, 0);
  if (!m) return 0;
  fuzzsupport::UnitaudioVoice &s = fuzzsupport::unitaudio_voice();
  QNDR_abuf *buf = QNDR_abuf_new(static_cast<int32_t>(img[2]));
  m->ctrl.track_mode = (img[3] >> 8) & 1 ? 3 : 0;  // codec words above 16 are refused, so spare bits
  for (int32_t i = 0; i < m->count && i < 4; ++i) {
    const char *name = QNTP_dict_lookup_index(m->names, i + 1);
    const int32_t len = static_cast<int32_t>(m->lengths[i]);
    // Opus stores at rates it cannot serve make no decoder and retrieve nothing.
    const int ok = QNDR_audmgr_get_spt_part(s.spurt, m, buf, name, -1, len / 3, len / 5);
    if (!ok && m->codec != 16) abort();
    if (buf->wav_sz < 0) abort();
  }
  if (m->count > 0) QNDR_audmgr_get_spt(s.spurt, s.voice, buf, QNTP_dict_lookup_index(m->names, 1), -1);
  QNDR_abuf_delete(buf);
  QNDR_audmgr_delete(m);
  return 0;
}
