// The unit-audio decoder on arbitrary frames. The first byte picks the mode (its low three bits:
// one of the store's rates) and whether the spectral outputs are installed (bits 3 and 4); the
// rest is a run of frames, each a
// length byte and that many bytes (as the store keeps them), every frame an exact-size copy so
// that a read past its end is caught. No frame may crash the decoder or make it read outside
// what it was given; its results are one of the documented codes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/quenlt.h"
#include "foundation/qntp_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const int kRates[6][2] = {{8000, 160},  {16000, 320}, {22050, 480},
                                   {32000, 640}, {44100, 864}, {48000, 960}};
  const int pick = (data[0] & 7) % 6;
  const bool spectral = (data[0] >> 3) & 1;
  QUENLTMode *mode = quenlt_mode_create(kRates[pick][0], kRates[pick][1], nullptr);
  if (!mode) std::abort();
  QUENLTDecoder *dec = quenlt_decoder_create_custom(mode, 1, nullptr);
  if (!dec) std::abort();
  float *bands = nullptr, *mdcts = nullptr;
  if (spectral) {
    bands = QNDR_set_bands(dec);
    // Sometimes without the transform output, as a careless caller might install them.
    if ((data[0] >> 4) & 1) mdcts = QNDR_set_mdcts(dec, kRates[pick][1]);
  }
  const int frame = kRates[pick][1];
  std::vector<int16_t> pcm(frame);
  size_t at = 1;
  for (int count = 0; at < size && count < 64; ++count) {
    const size_t len = data[at++];
    const size_t n = len < size - at ? len : size - at;
    std::vector<unsigned char> copy(data + at, data + at + n);
    at += n;
    const int r =
        quenlt_decode(dec, copy.empty() ? nullptr : copy.data(), static_cast<int>(n), pcm.data(), frame);
    if (r != QUENLT_OK && r != QUENLT_CORRUPTED_DATA) std::abort();
  }
  QNTP_free(bands);
  QNTP_free(mdcts);
  quenlt_decoder_destroy(dec);
  return 0;
}
