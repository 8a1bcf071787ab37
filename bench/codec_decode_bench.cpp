// Frames decoded per second by the unit-audio decoder beside libopus's custom-mode decoder on
// the same frames (made by libopus's encoder, configured as the store's codec), at 16 and
// 48 kHz; the counters give both rates and their ratio (ours over libopus, above 1 is faster).
#include <benchmark/benchmark.h>
#include <opus/opus_custom.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/quenlt.h"
#include "tests/common/opus_custom_guard.h"

namespace {

using qn_test::guarded_decode;
using qn_test::guarded_encode;

// Makes a speech-like tone: ten harmonics with amplitudes 1/h over a pitch that swings between 90
// and 150 Hz, under a slow loudness wave from 0.2 to 1. The harmonic amplitudes sum to about 2.93,
// so the peak stays below 14,700 and the cast to 16 bits cannot overflow.
std::vector<int16_t> voiced(int rate, int samples) {
  std::vector<int16_t> v(samples);
  for (int i = 0; i < samples; ++i) {
    double x = 0;
    const double f0 = 120 + 30 * std::sin(2 * M_PI * i / (rate * 0.7));
    for (int h = 1; h <= 10; ++h) x += std::sin(2 * M_PI * f0 * h * i / rate) / h;
    v[i] = static_cast<int16_t>(5000 * x * (0.6 + 0.4 * std::sin(2 * M_PI * i / (rate * 0.23))));
  }
  return v;
}

void BM_DecodeFrames(benchmark::State &state) {
  const int rate = static_cast<int>(state.range(0));
  // Both sizes are 20 ms of audio, so the 200 frames below last 4 seconds at either rate.
  const int frame = rate == 48000 ? 960 : 320;
  const int kbps = rate == 48000 ? 64 : 30;
  // Bits per frame rounded to whole bytes: 64 kbps at 48 kHz gives 1280 bits or 160 bytes, and 30
  // kbps at 16 kHz gives 600 bits or 75 bytes.
  const int bytes = (kbps * 1000 * frame / rate + 4) / 8;
  int err = 0;
  OpusCustomMode *om = opus_custom_mode_create(rate, frame, &err);
  OpusCustomEncoder *oe = opus_custom_encoder_create(om, 1, &err);
  opus_custom_encoder_ctl(oe, OPUS_SET_COMPLEXITY(10));
  opus_custom_encoder_ctl(oe, OPUS_SET_BITRATE(kbps * 1000));
  opus_custom_encoder_ctl(oe, OPUS_SET_VBR(0));
  opus_custom_encoder_ctl(oe, 10002, 1);  // pre-filter off
  opus_custom_encoder_ctl(oe, 10016, 0);  // no mode signalling
  const int count = 200;
  const std::vector<int16_t> pcm = voiced(rate, frame * count);
  std::vector<std::vector<unsigned char>> frames;
  for (int f = 0; f < count; ++f) {
    unsigned char b[1275];
    const int n = guarded_encode(oe, &pcm[f * frame], frame, b, bytes);
    frames.emplace_back(b, b + n);
  }
  OpusCustomDecoder *od = opus_custom_decoder_create(om, 1, &err);
  // Must match the encoder's setting, since both sides have to agree on whether a frame carries
  // signalling.
  opus_custom_decoder_ctl(od, 10016, 0);
  QUENLTMode *qm = quenlt_mode_create(rate, frame, &err);
  QUENLTDecoder *qd = quenlt_decoder_create_custom(qm, 1, &err);
  std::vector<int16_t> out(frame);
  double ours = 0, theirs = 0;
  int64_t decoded = 0;
  // The benchmark's own time covers both decoders together, so each pass is timed separately with
  // a steady clock. Encoding happens before the loop and is not measured.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto &f : frames) quenlt_decode(qd, f.data(), static_cast<int>(f.size()), out.data(), frame);
    const auto t1 = std::chrono::steady_clock::now();
    for (const auto &f : frames) guarded_decode(od, f.data(), static_cast<int>(f.size()), out.data(), frame);
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    decoded += count;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ours_fps"] = static_cast<double>(decoded) / ours;
  state.counters["libopus_fps"] = static_cast<double>(decoded) / theirs;
  // Both decoders handle the same number of frames, so the ratio of rates reduces to the inverse
  // ratio of times: 2 s for ours against 3 s gives 1.5.
  state.counters["ratio"] = theirs / ours;
  quenlt_decoder_destroy(qd);
  opus_custom_decoder_destroy(od);
  opus_custom_encoder_destroy(oe);
  // The mode goes last because the libopus encoder and decoder refer to it while they exist.
  opus_custom_mode_destroy(om);
}
BENCHMARK(BM_DecodeFrames)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace
