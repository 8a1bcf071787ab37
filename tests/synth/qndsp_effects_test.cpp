// Effects and the reverb model: normalisation, limiter, level-dependent gain, the tracker's
// refusals and the 16-bit saturation, the reverb's controls and delay lengths, and the failure
// values of the flat functions. numpy judges the tracker, the compressor and the reverb's samples
// (tests/ref/effects_numpy.py).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/qndr_abuf.h"
#include "synth/qndsp_effects.h"
#include "synth/qndsp_reverb.h"

namespace {

// Runs the effects and the reverb on small hand-made signals and compares the results with values
// worked out by hand. Two owning wrappers, one for an audio buffer and one for an effects object,
// create their handle on construction and free it on destruction, so a failing check leaks
// nothing. A typical test fills a buffer, passes both raw handles to a flat function that changes
// the samples in place, and reads them back by index. The reverb model is also driven directly as
// a C++ class, and the last test gives the flat functions null handles, null data and an empty
// buffer.
struct Buffer {
  QNDR_abuf *b;
  explicit Buffer(const std::vector<int16_t> &s, int32_t srate = 16000) : b(QNDR_abuf_new(srate)) {
    if (s.empty()) return;
    // The returned pointer is where the new samples go. An empty vector has already returned
    // above, so the buffer then keeps the state it had when it was created.
    int16_t *w = QNDR_abuf_wav_extend(b, static_cast<int32_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i) w[i] = s[i];
    // The size is set once the samples are written; the effects take their sample count from the
    // buffer, not from the caller.
    b->wav_sz = static_cast<int32_t>(s.size());
  }
  // The handle belongs to this object, so tests lend buf.b to the functions under test and must
  // not delete it themselves.
  ~Buffer() { QNDR_abuf_delete(b); }
  int16_t operator[](int i) const { return b->wav[i]; }
};

struct Effects {
  QNDSP_effects *e = QNDSP_effects_new();
  ~Effects() { QNDSP_effects_delete(e); }
};

// The gain is the target level divided by the measured RMS. For -20 dB that is 3276.7 / 1000 =
// 3.2767, so 1000 becomes 3276: the product is cut toward zero, not rounded, and the casts below
// do the same.
TEST(Effects, RmsNormalise) {
  Effects fx;
  EXPECT_DOUBLE_EQ(QNDSP_effects_full_scale(fx.e), 32767.0);
  // The level counts only samples above 100 in magnitude: 1000 and -1000 give an RMS of 1000.
  Buffer buf({1000, -1000, 50, -100, 0});
  QNDSP_effects_rms_normalise(fx.e, buf.b, -20.0);
  const double gain = 32767.0 * std::pow(10.0, -1.0) / 1000.0;
  EXPECT_EQ(buf[0], static_cast<int16_t>(1000 * gain));
  EXPECT_EQ(buf[1], static_cast<int16_t>(-1000 * gain));
  EXPECT_EQ(buf[2], static_cast<int16_t>(50 * gain));  // scaled too, though not counted
  EXPECT_EQ(buf[3], static_cast<int16_t>(-100 * gain));
  // Nothing above 100: no level to measure, the buffer is left as it is.
  Buffer quiet({100, -100, 7, 0});
  QNDSP_effects_rms_normalise(fx.e, quiet.b, -3.0);
  EXPECT_EQ(quiet[0], 100);
  EXPECT_EQ(quiet[1], -100);
  EXPECT_EQ(quiet[2], 7);
  // A target above full scale saturates instead of wrapping.
  Buffer loud({20000, -20000, 200, -30000});
  // All four samples count here, giving an RMS near 20616 against a target near 65379, so the gain
  // is about 3.17. 20000 would reach about 63400 and must stop at the 16-bit limit, while 200
  // grows to about 634 and stays in range.
  QNDSP_effects_rms_normalise(fx.e, loud.b, 6.0);
  EXPECT_EQ(loud[0], 32767);
  EXPECT_EQ(loud[1], -32768);
  EXPECT_EQ(loud[3], -32768);
  EXPECT_GT(loud[2], 200);
}

// The peak is the largest magnitude, whatever its sign, and the gain is the target divided by it.
// An all-zero signal has no peak to divide by and must come back as zeros in both the 16-bit and
// the float form.
TEST(Effects, PeakNormaliseAllForms) {
  Effects fx;
  Buffer buf({0, 16000, -8000, 4});
  QNDSP_effects_peak_normalise(fx.e, buf.b, 0.0);
  EXPECT_EQ(buf[1], 32767);
  // The gain is 32767 / 16000, about 2.048, so -8000 gives -16383.5, which is cut to -16383.
  EXPECT_EQ(buf[2], static_cast<int16_t>(-8000 * (32767.0 / 16000.0)));
  Buffer zeros({0, 0, 0});
  QNDSP_effects_peak_normalise(fx.e, zeros.b, 0.0);
  EXPECT_EQ(zeros[1], 0);
  Buffer over({10000, -5000});
  QNDSP_effects_peak_normalise(fx.e, over.b, 3.0);
  EXPECT_EQ(over[0], 32767);  // saturated
  std::vector<float> f = {0.0f, -2.0f, 1.0f};
  QNDSP_effects_float_peak_normalise(fx.e, f.data(), 3, -6.0);
  // The peak is the 2.0 of the negative sample. The gain is computed in double and narrowed to
  // float before it multiplies; the exact comparisons below depend on that order.
  const float fg = static_cast<float>(32767.0 * std::pow(10.0, -6.0 / 20.0) / 2.0);
  EXPECT_EQ(f[1], -2.0f * fg);
  EXPECT_EQ(f[2], fg);
  std::vector<float> fz(4, 0.0f);
  QNDSP_effects_float_peak_normalise(fx.e, fz.data(), 4, -6.0);
  for (float v : fz) EXPECT_EQ(v, 0.0f);
  std::vector<double> d = {3.0, -1.5};
  QNDSP_effects_double_peak_normalise(fx.e, d.data(), 2, -3.0);
  EXPECT_DOUBLE_EQ(d[0], 3.0 * (32767.0 * std::pow(10.0, -3.0 / 20.0) / 3.0));
}

// The gain is 32000 / peak, bounded by the maximum gain in the last argument. With a peak of
// 31999.5 and a maximum of 1 the gain is 1, and the sample is not pulled down to 31999 either.
TEST(Effects, Limiter) {
  Effects fx;
  std::vector<float> below = {31999.5f, -100.0f};
  QNDSP_effects_float_limiter(fx.e, below.data(), 2, 1.0);
  EXPECT_EQ(below[0], 31999.5f);
  std::vector<double> peak = {40000.0, -20000.0, 1000.0};
  QNDSP_effects_double_limiter(fx.e, peak.data(), 3, 1.0);
  EXPECT_DOUBLE_EQ(peak[0], 31999.0);  // 40000 x 0.8 = 32000, bounded to 31999
  EXPECT_DOUBLE_EQ(peak[1], -16000.0);
  EXPECT_DOUBLE_EQ(peak[2], 800.0);
  // The maximum gain bounds the scaling.
  std::vector<double> g = {64000.0, 32000.0};
  // The peak alone would ask for 32000 / 64000 = 0.5, but the maximum of 0.25 is lower and wins,
  // so 64000 becomes 16000.
  QNDSP_effects_double_limiter(fx.e, g.data(), 2, 0.25);
  EXPECT_DOUBLE_EQ(g[0], 16000.0);
  EXPECT_DOUBLE_EQ(g[1], 8000.0);
}

// The arguments are the sample, the peak level around it, an offset and the gain g. For g above 1
// and a loud enough peak, the distance from the peak to the ceiling of 31129.6 is divided by g:
// (31129.6 - 8000) / 2 = 11564.8.
TEST(Effects, LevelGain) {
  // g <= 1: the gain itself.
  EXPECT_FLOAT_EQ(QNDSP_level_gain_float(1000.0f, 5000.0f, 0.0f, 0.5f), 500.0f);
  // Quiet stretches are not amplified.
  EXPECT_FLOAT_EQ(QNDSP_level_gain_float(300.0f, 300.0f, 0.0f, 2.0f), 300.0f);
  EXPECT_DOUBLE_EQ(QNDSP_level_gain_double(250.0, 400.0, 0.0, 4.0), 250.0);
  // With g = 2 a peak of 8000 maps to 31129.6 - 11564.8 = 19564.8.
  EXPECT_NEAR(QNDSP_level_gain_double(8000.0, 8000.0, 0.0, 2.0), 19564.8, 1e-9);
  // The tolerance is wider than for the double form because neighbouring floats near 19564.8 lie
  // about 0.002 apart.
  EXPECT_NEAR(QNDSP_level_gain_float(8000.0f, 8000.0f, 0.0f, 2.0f), 19564.8f, 0.01f);
  // Above the knee the level is bounded by the ceiling: a peak of 31129.6 stays.
  EXPECT_NEAR(QNDSP_level_gain_double(31129.6, 31129.6, 0.0, 3.0), 31129.6, 1e-9);
  // The distance to the ceiling is 11129.6 and half of it remains, so the expected level is
  // 25564.8.
  EXPECT_NEAR(QNDSP_level_gain_double(20000.0, 20000.0, 0.0, 2.0), 31129.6 + (20000.0 - 31129.6) / 2.0, 1e-9);
  // An offset adds its small term.
  EXPECT_GT(QNDSP_level_gain_double(8000.0, 8000.0, 500.0, 2.0), QNDSP_level_gain_double(8000.0, 8000.0, 0.0, 2.0));
}

TEST(Effects, TrackerSizesAndRefusals) {
  EXPECT_EQ(QNDSP_peak_track_size(1), 1);
  // The size is rounded up to a power of two, and a size that already is one stays as it is.
  EXPECT_EQ(QNDSP_peak_track_size(1000), 1024);
  EXPECT_EQ(QNDSP_peak_track_size(1024), 1024);
  // The hop is a power of two close to the number of samples in a millisecond. 22.05 samples go
  // down to 16 while 24 go up to 32; 44.1 go down to 32 while 48 go up to 64. A rate of zero or
  // below gives 0, which the tracker refuses.
  EXPECT_EQ(QNDSP_peak_track_hop(16000), 16);
  EXPECT_EQ(QNDSP_peak_track_hop(22050), 16);
  EXPECT_EQ(QNDSP_peak_track_hop(24000), 32);
  EXPECT_EQ(QNDSP_peak_track_hop(44100), 32);
  EXPECT_EQ(QNDSP_peak_track_hop(48000), 64);
  EXPECT_EQ(QNDSP_peak_track_hop(8000), 8);
  EXPECT_EQ(QNDSP_peak_track_hop(0), 0);
  EXPECT_EQ(QNDSP_peak_track_hop(-16000), 0);
  // Eight samples or fewer make fewer than two hops: refused, zero envelopes.
  for (int n : {1, 5, 8}) {
    std::vector<double> x(static_cast<size_t>(n), 5000.0);
    // The envelopes start at 9 so that the zeros found afterwards must have been written by the
    // refusing call. Eight entries are enough for the longest n in the loop.
    std::vector<double> p(8, 9.0), m(8, 9.0);
    EXPECT_EQ(QNDSP_peak_track(x.data(), n, p.data(), m.data(), 16000), 0) << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(p[i], 0.0);
  }
  std::vector<double> x(64, 5000.0), p(64), m(64);
  EXPECT_EQ(QNDSP_peak_track(x.data(), 64, p.data(), m.data(), 0), 0);
  EXPECT_EQ(QNDSP_peak_track(nullptr, 64, p.data(), m.data(), 16000), 0);
  EXPECT_EQ(QNDSP_peak_track(x.data(), 64, p.data(), m.data(), 16000), 1);
  // A compressor over a too-short signal leaves it alone.
  Effects fx;
  std::vector<double> shortx = {1000.0, -2000.0, 3.5};
  QNDSP_effects_double_drc(fx.e, shortx.data(), 3, 16000, 2.0);
  // The fraction shows that the signal was not even rounded, as the compressor does with a signal
  // it accepts.
  EXPECT_EQ(shortx[2], 3.5);
}

TEST(Effects, CompressionKeepsSixteenBits) {
  Effects fx;
  std::vector<int16_t> s(4000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(30000.0 * std::sin(0.05 * static_cast<double>(i)));
  Buffer buf(s);
  QNDSP_effects_drc(fx.e, buf.b, 8.0);
  int peak = 0;
  for (int i = 0; i < 4000; ++i) peak = std::max(peak, std::abs(static_cast<int>(buf[i])));
  EXPECT_GT(peak, 20000);
  EXPECT_LE(peak, 32768);  // saturated: never wrapped round
  // A ratio of 1 only removes the offset and rounds.
  std::vector<double> d(2000);
  for (size_t i = 0; i < d.size(); ++i) d[i] = 1000.3 * std::sin(0.1 * static_cast<double>(i));
  std::vector<double> e = d;
  QNDSP_effects_double_drc(fx.e, e.data(), 2000, 16000, 1.0);
  // The tolerance of 40 leaves room for the offset that is taken out and for the rounding.
  for (size_t i = 0; i < d.size(); ++i) EXPECT_NEAR(e[i], d[i], 40.0) << i;
  for (double v : e) EXPECT_EQ(v, std::round(v));
}

TEST(Effects, ReverbOfTheBufferUpToItsDoneMark) {
  Effects fx;
  std::vector<int16_t> s(3000, 0);
  // One impulse lies inside the stretch to be processed and one beyond it, so the same run shows
  // both the echoes and the end of the processing.
  s[10] = 20000;
  s[2500] = 20000;
  Buffer buf(s);
  buf.b->wav_mk = 0;
  // The done mark is the index of the last finished sample, so 2000 samples, 0 to 1999, are
  // processed and the reverb mark moves to 1999.
  buf.b->wav_done = 1999;
  QNDSP_effects_process_reverb(fx.e, buf.b, 0.5);
  EXPECT_EQ(QNDR_abuf_reverb_mk(buf.b), 1999);
  int peak = 0, tail = 0;
  for (int i = 0; i < 2000; ++i) peak = std::max(peak, std::abs(static_cast<int>(buf[i])));
  for (int i = 400; i < 2000; ++i) tail += buf[i] != 0;
  EXPECT_NEAR(peak, 32767.0 * std::pow(10.0, -1.0 / 20.0), 1.0);  // normalised to -1 dB
  EXPECT_GT(tail, 1000);  // the room's echoes
  EXPECT_EQ(buf[2500], 20000);  // past the done mark: not touched
  EXPECT_EQ(buf[2501], 0);
}

// At 16000 Hz each length is a third of the one in the longer table, with the fraction dropped:
// 1277 / 3 gives 425. The other two rates share the longer table unscaled. Its second channel is
// 23 samples longer than the first on each line, which makes the channels differ.
TEST(Reverb, DelayLengthsByRate) {
  auto r16 = std::make_unique<qn::dnn::reverb::revmodel>(16000);
  auto r22 = std::make_unique<qn::dnn::reverb::revmodel>(22050);
  auto r48 = std::make_unique<qn::dnn::reverb::revmodel>(48000);
  const int c16[2][8] = {{372, 396, 425, 452, 474, 497, 519, 539}, {379, 403, 433, 459, 481, 504, 526, 546}};
  const int a16[2][4] = {{185, 147, 113, 75}, {193, 154, 121, 82}};
  const int c44[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                         {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
  const int a44[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(r16->comblength(c, i), c16[c][i]);
      EXPECT_EQ(r22->comblength(c, i), c44[c][i]);
      EXPECT_EQ(r48->comblength(c, i), c44[c][i]);
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r16->allpasslength(c, i), a16[c][i]);
      EXPECT_EQ(r48->allpasslength(c, i), a44[c][i]);
    }
  }
}

TEST(Reverb, ControlsAndFreeze) {
  qn::dnn::reverb::revmodel *r = new qn::dnn::reverb::revmodel(16000);
  EXPECT_FLOAT_EQ(r->getroomsize(), 0.5f);
  EXPECT_FLOAT_EQ(r->getdamp(), 0.5f);
  EXPECT_FLOAT_EQ(r->getwet(), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(r->getdry(), 0.0f);
  EXPECT_FLOAT_EQ(r->getwidth(), 1.0f);
  const float same = r->wetsame(), cross = r->wetcross();
  r->setdry(0.5f);
  EXPECT_FLOAT_EQ(r->getdry(), 0.5f);
  // The dry level must not disturb the wet gains. At full width the cross gain is zero, so neither
  // channel's reverb leaks into the other.
  EXPECT_EQ(r->wetsame(), same);
  EXPECT_EQ(r->wetcross(), cross);
  EXPECT_EQ(r->wetcross(), 0.0f);
  r->setwidth(0.0f);
  // The wet level is held three times as large as the getter reports. At width 0 half of it
  // crosses over: 1/3 x 3 x 0.5 = 0.5.
  EXPECT_FLOAT_EQ(r->wetcross(), r->getwet() * 3.0f * 0.5f);
  // The mode acts as a switch: 0.7 reads back as 1 and freezes the room, 0.2 reads back as 0.
  // Freezing sets the input gain to 0, and leaving the mode restores 0.015.
  r->setmode(0.7f);
  EXPECT_EQ(r->getmode(), 1.0f);
  EXPECT_EQ(r->inputgain(), 0.0f);
  // Frozen, the input no longer enters; the dry signal is all that a silent room gives.
  std::vector<float> x(600, 0.0f);
  x[0] = 1000.0f;
  // One buffer serves as both inputs and both outputs. The dry setting of 0.5 is doubled to a
  // factor of 1, so the impulse comes back unchanged.
  r->processreplace(x.data(), x.data(), x.data(), x.data(), 600, 1);
  EXPECT_FLOAT_EQ(x[0], 1000.0f * 1.0f * 1.0f);
  for (int i = 1; i < 600; ++i) EXPECT_EQ(x[i], 0.0f);
  r->setmode(0.2f);
  EXPECT_EQ(r->getmode(), 0.0f);
  EXPECT_FLOAT_EQ(r->inputgain(), 0.015f);
  // processmix adds to the outputs.
  std::vector<float> in(10, 1.0f), l(10, 5.0f), rr(10, 5.0f);
  r->setdry(1.0f);
  r->processmix(in.data(), in.data(), l.data(), rr.data(), 10, 1);
  // A dry setting of 1 is a factor of 2. The reverb adds nothing yet, since the delay lines are
  // still silent and the shortest comb is longer than these ten samples.
  EXPECT_FLOAT_EQ(l[0], 5.0f + 2.0f);
  delete r;
}

TEST(EffectsFlat, NullObjectsAndData) {
  Buffer buf({1000, 2000});
  std::vector<float> f(4, 1.0f);
  std::vector<double> d(4, 1.0);
  QNDSP_effects_rms_normalise(nullptr, buf.b, 0.0);
  QNDSP_effects_peak_normalise(nullptr, buf.b, 0.0);
  QNDSP_effects_drc(nullptr, buf.b, 2.0);
  QNDSP_effects_process_reverb(nullptr, buf.b, 0.5);
  QNDSP_effects_float_peak_normalise(nullptr, f.data(), 4, 0.0);
  QNDSP_effects_double_peak_normalise(nullptr, d.data(), 4, 0.0);
  QNDSP_effects_float_drc(nullptr, f.data(), 4, 16000, 2.0);
  QNDSP_effects_double_drc(nullptr, d.data(), 4, 16000, 2.0);
  QNDSP_effects_float_limiter(nullptr, f.data(), 4, 1.0);
  QNDSP_effects_double_limiter(nullptr, d.data(), 4, 1.0);
  // None of the calls with a null effects object may touch the data, so one sample of each kind is
  // checked after all of them.
  EXPECT_EQ(buf[1], 2000);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(QNDSP_effects_full_scale(nullptr), 0.0);
  Effects fx;
  QNDSP_effects_rms_normalise(fx.e, nullptr, 0.0);
  QNDSP_effects_drc(fx.e, nullptr, 2.0);
  QNDSP_effects_process_reverb(fx.e, nullptr, 0.5);
  QNDSP_effects_float_drc(fx.e, nullptr, 100, 16000, 2.0);
  QNDSP_effects_double_limiter(fx.e, nullptr, 100, 1.0);
  QNDSP_effects_delete(nullptr);
  Buffer empty({});
  QNDSP_effects_peak_normalise(fx.e, empty.b, 0.0);
  QNDSP_effects_drc(fx.e, empty.b, 2.0);
  EXPECT_EQ(QNDR_abuf_wav_sz(empty.b), 0);
}

}  // namespace
