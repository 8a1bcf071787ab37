// What the unit-audio suites share: speech-like stretches, the frames of a coded stream, the
// signal-to-noise ratio of a decoded range against the original, and the standard error stream
// of a piece of code.
#ifndef QN_TESTS_UNITAUDIO_CODING_CHECK_H
#define QN_TESTS_UNITAUDIO_CODING_CHECK_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/qndr_abuf.h"
#include "tests/codec/speechlike.h"

namespace uatest {

// The store's rates with frame size and, per codec, kbit/s and bytes per frame.
struct RateRow {
  int32_t rate, frame, opus_kbps, opus_bytes, celt_kbps, celt_bytes, celt_delay;
};
inline const std::vector<RateRow> &rate_table() {
  static const std::vector<RateRow> t = {
      {8000, 160, 16, 80, 24, 60, 20},      {16000, 320, 24, 120, 30, 75, 40},
      {22050, 480, 30, 163, 36, 98, 60},    {32000, 640, 36, 180, 48, 120, 80},
      {44100, 864, 42, 206, 58, 142, 108},  {48000, 960, 48, 240, 64, 160, 120}};
  return t;
}

// The payload lengths of a stream's frames; a length byte past the end adds -1 and ends it.
inline std::vector<int> frame_lengths(const unsigned char *s, int64_t n) {
  std::vector<int> out;
  int64_t p = 0;
  while (p < n) {
    const int len = s[p];
    if (p + 1 + len > n) {
      out.push_back(-1);
      break;
    }
    out.push_back(len);
    p += 1 + len;
  }
  return out;
}

// SNR in dB of decoded samples against the original over original positions [from, to): the
// buffer's sample i stands for original position i + at (the retrieval's decode offset).
inline double snr_db(const std::vector<int16_t> &orig, const QNDR_abuf *buf, int64_t at, int64_t from,
                     int64_t to) {
  double sig = 0, err = 0;
  for (int64_t i = from; i < to; ++i) {
    const int64_t j = i - at;
    const double x = orig[static_cast<size_t>(i)];
    const double y = j >= 0 && j < buf->wav_sz ? buf->wav[j] : 0.0;
    sig += x * x;
    err += (x - y) * (x - y);
  }
  if (err == 0) return 200.0;
  return 10 * std::log10(sig / err);
}

template <class F>
std::string stderr_of(F &&body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

}  // namespace uatest

#endif
