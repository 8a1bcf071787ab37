// Speech-like test signals for the codec: voiced stretches (a glottal pulse train with a
// wandering pitch through formant resonators), fricative noise, an onset click and pauses,
// deterministic from a seed.
#ifndef QN_TESTS_CODEC_SPEECHLIKE_H
#define QN_TESTS_CODEC_SPEECHLIKE_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace qn_test {

inline std::vector<int16_t> speechlike(int rate, int samples, uint32_t seed, double level = 0.3) {
  std::vector<int16_t> out(samples);
  uint32_t s = seed * 2654435761u + 1;
  auto noise = [&s] {
    s = s * 1664525u + 1013904223u;
    return (static_cast<int32_t>(s) >> 8) / 8388608.0;
  };
  // Three formant resonators (two-pole), retuned per syllable.
  double y1[3] = {0, 0, 0}, y2[3] = {0, 0, 0};
  double f[3] = {500, 1500, 2500};
  const double bw[3] = {80, 120, 160};
  double phase = 0;
  const int syllable = rate / 5;  // 200 ms
  for (int n = 0; n < samples; ++n) {
    const int syl = n / syllable;
    const int pos = n % syllable;
    if (pos == 0) {
      f[0] = 300 + 500 * (0.5 + 0.5 * noise());
      f[1] = 900 + 1400 * (0.5 + 0.5 * noise());
      f[2] = 2200 + 900 * (0.5 + 0.5 * noise());
    }
    const int kind = static_cast<int>((syl * 7 + seed) % 5);  // 0 pause, 1 fricative, else voiced
    const double env = std::sin(M_PI * pos / syllable);
    double x = 0;
    if (kind == 1) {
      x = 0.3 * noise() * env;
    } else if (kind >= 2) {
      const double f0 = 110 + 40 * std::sin(2 * M_PI * n / (rate * 0.9)) + 20 * kind;
      phase += f0 / rate;
      if (phase >= 1) {
        phase -= 1;
        x = 1.0;  // glottal pulse
      }
      x += 0.02 * noise();
      x *= env;
    }
    double acc = 0;
    for (int k = 0; k < 3; ++k) {
      if (f[k] >= rate / 2.0 - 200) continue;
      const double r = std::exp(-M_PI * bw[k] / rate);
      const double a1 = 2 * r * std::cos(2 * M_PI * f[k] / rate);
      const double a2 = -r * r;
      const double y = (1 - r) * x + a1 * y1[k] + a2 * y2[k];
      y2[k] = y1[k];
      y1[k] = y;
      acc += y;
    }
    if (n == samples / 3) acc += 0.8;  // an onset click
    double v = level * 32768 * acc * 4;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    out[n] = static_cast<int16_t>(std::lrint(v));
  }
  return out;
}

}  // namespace qn_test

#endif
