// The MLSA vocoder: settings and their refusals, frame queueing and the flush's time axis, the
// pitch of voiced excitation, voicing with its hysteresis, states that do not disturb each
// other, and the filter's own pieces. SPTK judges the speech and the filter in mlsa_sptk.cmake.
#include "synth/qndsp_mlsa.h"
#include "synth/qndsp_mlsa_simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dnn/qndnn_kernels.h"
#include "tests/common/qn_alloc_count.h"
#include "tests/dnn/dnn_test_util.h"

namespace {

using State = qn::dnn::MlsaState;

using dnntest::stderr_of;

// Settings of a 16 kHz voice: 5 ms frames (L = 80), N = 512 (h = 256), order 24, five bands.
struct Settings {
  QNDSP_mlsa *m = QNDSP_mlsa_new();
  explicit Settings(uint32_t srate = 16000, uint64_t fftlen = 512, uint64_t order = 24) {
    QNDSP_mlsa_set_alpha(m, 0.42);
    QNDSP_mlsa_set_fshift(m, 0.005);
    QNDSP_mlsa_set_srate(m, srate);
    QNDSP_mlsa_set_fftlen(m, fftlen);
    QNDSP_mlsa_set_mcep_order(m, order);
    QNTP_intarray *mids = QNTP_intarray_new();
    for (int32_t e : {16, 32, 64, 128, static_cast<int32_t>(fftlen / 2)}) QNTP_intarray_add(mids, e);
    QNDSP_mlsa_set_bndap_midpoints(m, mids);
    QNDSP_mlsa_set_bndap_order(m, 5);
    QNTP_intarray_delete(mids);
  }
  ~Settings() { QNDSP_mlsa_delete(m); }
};

struct StateOf {
  QNDSP_mlsa_state *s;
  explicit StateOf(const Settings &st) : s(QNDSP_mlsa_new_state(st.m)) {}
  ~StateOf() { QNDSP_mlsa_state_delete(s); }
};

struct Array {
  QNTP_doublearray *a = QNTP_doublearray_new();
  Array() = default;
  Array(size_t n, double v) {
    for (size_t i = 0; i < n; ++i) QNTP_doublearray_add(a, v);
  }
  ~Array() { QNTP_doublearray_delete(a); }
  size_t size() const { return QNTP_doublearray_sz(a); }
  double operator[](size_t i) const { return QNTP_doublearray_idx(a, static_cast<int64_t>(i)); }
  std::vector<double> values() const {
    std::vector<double> v(size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = (*this)[i];
    return v;
  }
};

// Frames of a flat spectrum (a mel-cepstrum of zeros filters nothing) with aperiodicity off
// (voiced frames are pulses alone) or on (noise alone).
struct Frames {
  int n;
  std::vector<double> f0, pvoice;
  explicit Frames(int frames, double hz = 200.0, double pv = 1.0) : n(frames), f0(frames, hz), pvoice(frames, pv) {}
};

std::vector<double> vocode(QNDSP_mlsa_state *s, const Frames &f, double aperiodicity_db = -20.0) {
  Array mcep(25, 0.0), bndap(5, aperiodicity_db), out;
  for (int i = 0; i < f.n; ++i)
    EXPECT_EQ(QNDSP_mlsa_state_vocode_frame(s, mcep.a, bndap.a, out.a, f.f0[i], f.pvoice[i]), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_flush(s, out.a), static_cast<uint64_t>(f.n) * 80u);
  return out.values();
}

// The lag in lo .. hi of the highest normalised autocorrelation of x[from ..], below about 1 kHz
// (a moving average of 16 samples first): the random phase of voiced periods grows with
// frequency, so the pulses line up in the low band.
int best_lag(const std::vector<double> &in, size_t from, int lo, int hi, double *peak = nullptr) {
  std::vector<double> x(in.size(), 0.0);
  for (size_t i = 16; i < in.size(); ++i)
    for (size_t k = 0; k < 16; ++k) x[i] += in[i - k] / 16.0;
  int best = lo;
  double best_r = -2.0;
  double e0 = 0.0;
  for (size_t i = from; i < x.size(); ++i) e0 += x[i] * x[i];
  for (int lag = lo; lag <= hi; ++lag) {
    double r = 0.0;
    for (size_t i = from; i + lag < x.size(); ++i) r += x[i] * x[i + lag];
    r /= e0;
    if (r > best_r) {
      best_r = r;
      best = lag;
    }
  }
  if (peak) *peak = best_r;
  return best;
}

TEST(MlsaSettings, DefaultsAndSetters) {
  QNDSP_mlsa *m = QNDSP_mlsa_new();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QNDSP_mlsa_minf0(m), 70.0);
  EXPECT_EQ(QNDSP_mlsa_pvoice_hyst_up(m), 0.7);
  EXPECT_EQ(QNDSP_mlsa_pvoice_hyst_down(m), 0.3);
  EXPECT_EQ(QNDSP_mlsa_use_pvoice(m), 1);
  EXPECT_EQ(QNTP_intarray_sz(QNDSP_mlsa_bndap_midpoints(m)), 0u);
  QNDSP_mlsa_set_fshift(m, 0.005);
  EXPECT_EQ(QNDSP_mlsa_fshift(m), 0.005);
  EXPECT_EQ(QNDSP_mlsa_uvf0(m), 100.0);
  QNDSP_mlsa_set_fshift(m, 0.0);  // ignored, uvf0 too
  EXPECT_EQ(QNDSP_mlsa_fshift(m), 0.005);
  EXPECT_EQ(QNDSP_mlsa_uvf0(m), 100.0);
  QNDSP_mlsa_set_use_pvoice(m, 2);
  EXPECT_EQ(QNDSP_mlsa_use_pvoice(m), 1);
  QNDSP_mlsa_set_use_pvoice(m, 0);
  EXPECT_EQ(QNDSP_mlsa_use_pvoice(m), 0);
  QNDSP_mlsa_set_pvoice_hysteresis(m, 0.6, 0.2);
  EXPECT_EQ(QNDSP_mlsa_pvoice_hyst_up(m), 0.6);
  EXPECT_EQ(QNDSP_mlsa_pvoice_hyst_down(m), 0.2);
  QNDSP_mlsa_set_alpha(m, 0.55);
  QNDSP_mlsa_set_srate(m, 48000);
  QNDSP_mlsa_set_fftlen(m, 2048);
  QNDSP_mlsa_set_mcep_order(m, 39);
  QNDSP_mlsa_set_bndap_order(m, 7);
  QNDSP_mlsa_set_minf0(m, 60.0);
  EXPECT_EQ(QNDSP_mlsa_alpha(m), 0.55);
  EXPECT_EQ(QNDSP_mlsa_srate(m), 48000u);
  EXPECT_EQ(QNDSP_mlsa_fftlen(m), 2048u);
  EXPECT_EQ(QNDSP_mlsa_mcep_order(m), 39u);
  EXPECT_EQ(QNDSP_mlsa_bndap_order(m), 7u);
  EXPECT_EQ(QNDSP_mlsa_minf0(m), 60.0);
  QNTP_intarray *mids = QNTP_intarray_new();
  QNTP_intarray_add(mids, 10);
  QNTP_intarray_add(mids, 20);
  QNDSP_mlsa_set_bndap_midpoints(m, mids);
  QNTP_intarray_replace(mids, 0, 99);  // a copy was taken
  EXPECT_EQ(QNTP_intarray_idx(QNDSP_mlsa_bndap_midpoints(m), 0), 10);
  QNDSP_mlsa_set_bndap_midpoints(m, nullptr);
  EXPECT_EQ(QNTP_intarray_sz(QNDSP_mlsa_bndap_midpoints(m)), 2u);
  QNTP_intarray_delete(mids);
  QNDSP_mlsa_delete(m);
}

TEST(MlsaSettings, NullHandles) {
  QNDSP_mlsa_delete(nullptr);
  QNDSP_mlsa_state_delete(nullptr);
  EXPECT_EQ(QNDSP_mlsa_new_state(nullptr), nullptr);
  EXPECT_EQ(QNDSP_mlsa_alpha(nullptr), 0.0);
  EXPECT_EQ(QNDSP_mlsa_fshift(nullptr), 0.0);
  EXPECT_EQ(QNDSP_mlsa_uvf0(nullptr), 0.0);
  EXPECT_EQ(QNDSP_mlsa_minf0(nullptr), 0.0);
  EXPECT_EQ(QNDSP_mlsa_pvoice_hyst_up(nullptr), 0.0);
  EXPECT_EQ(QNDSP_mlsa_pvoice_hyst_down(nullptr), 0.0);
  EXPECT_EQ(QNDSP_mlsa_srate(nullptr), 0u);
  EXPECT_EQ(QNDSP_mlsa_fftlen(nullptr), 0u);
  EXPECT_EQ(QNDSP_mlsa_mcep_order(nullptr), 0u);
  EXPECT_EQ(QNDSP_mlsa_bndap_order(nullptr), 0u);
  EXPECT_EQ(QNDSP_mlsa_use_pvoice(nullptr), 0);
  EXPECT_EQ(QNDSP_mlsa_bndap_midpoints(nullptr), nullptr);
  QNDSP_mlsa_set_alpha(nullptr, 1.0);
  QNDSP_mlsa_set_fshift(nullptr, 1.0);
  QNDSP_mlsa_set_srate(nullptr, 1);
  QNDSP_mlsa_set_fftlen(nullptr, 1);
  QNDSP_mlsa_set_mcep_order(nullptr, 1);
  QNDSP_mlsa_set_bndap_order(nullptr, 1);
  QNDSP_mlsa_set_minf0(nullptr, 1.0);
  QNDSP_mlsa_set_pvoice_hysteresis(nullptr, 1.0, 0.0);
  QNDSP_mlsa_set_use_pvoice(nullptr, 1);
  QNDSP_mlsa_set_bndap_midpoints(nullptr, nullptr);
  Array a;
  QNDSP_mlsa_state_reset(nullptr);
  QNDSP_mlsa_state_singing_pvoice(nullptr);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_frame(nullptr, a.a, a.a, a.a, 100.0, 1.0), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_flush(nullptr, a.a), 0u);
  QNTP_doublematrix *mat = QNTP_doublematrix_new(1, 1);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_matrix(nullptr, mat, mat, mat, mat, a.a), 0);
  EXPECT_EQ(QNDSP_mlsa_state_apply_mlsa(nullptr, a.a, mat, a.a), 0u);
  QNTP_doublematrix_delete(mat);
}

TEST(MlsaSettings, StatesOnlyOfRunnableSettings) {
  struct Case {
    const char *what;
    std::function<void(QNDSP_mlsa *)> change;
    bool made;
  };
  const std::vector<Case> cases = {
      {"as they are", [](QNDSP_mlsa *) {}, true},
      {"no sample rate", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_srate(m, 0); }, false},
      {"sample rate too high", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_srate(m, 400000); }, false},
      {"odd FFT length", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_fftlen(m, 513); }, false},
      {"FFT shorter than two of the longest periods", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_fftlen(m, 256); }, false},
      {"FFT too long", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_fftlen(m, 1u << 17); }, false},
      {"lower F0 needs a longer FFT", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_minf0(m, 30.0); }, false},
      {"lowest F0 of 0", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_minf0(m, 0.0); }, false},
      {"mel-cepstral order 1", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_mcep_order(m, 1); }, false},
      {"mel-cepstral order 2", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_mcep_order(m, 2); }, true},
      {"fewer aperiodicities than bands", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_bndap_order(m, 4); }, false},
      {"all-pass constant 1", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_alpha(m, 1.0); }, false},
      {"midpoint past the half spectrum",
       [](QNDSP_mlsa *m) { QNTP_intarray_replace(QNDSP_mlsa_bndap_midpoints(m), 4, 257); }, false},
      {"frame shift of a microsecond", [](QNDSP_mlsa *m) { QNDSP_mlsa_set_fshift(m, 1e-6); }, false},
  };
  for (const Case &c : cases) {
    Settings st;
    c.change(st.m);
    QNDSP_mlsa_state *s = nullptr;
    const std::string err = stderr_of([&] { s = QNDSP_mlsa_new_state(st.m); });
    EXPECT_EQ(s != nullptr, c.made) << c.what;
    EXPECT_EQ(err.rfind("ERROR: MLSA vocoder: ", 0) == 0, !c.made) << c.what << ": " << err;
    QNDSP_mlsa_state_delete(s);
  }
  QNDSP_mlsa *bare = QNDSP_mlsa_new();
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(QNDSP_mlsa_new_state(bare), nullptr); }).rfind("ERROR: MLSA vocoder: ", 0), 0u);
  QNDSP_mlsa_delete(bare);
}

TEST(MlsaState, QueuesOnlyWholeFrames) {
  Settings st;
  StateOf s(st);
  ASSERT_NE(s.s, nullptr);
  Array mcep(25, 0.0), short_mcep(24, 0.0), bndap(5, 0.0), short_bndap(4, 0.0), out;
  EXPECT_EQ(QNDSP_mlsa_state_vocode_frame(s.s, nullptr, bndap.a, out.a, 100.0, 1.0), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, nullptr, out.a, 100.0, 1.0), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, bndap.a, nullptr, 100.0, 1.0), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_frame(s.s, short_mcep.a, bndap.a, out.a, 100.0, 1.0), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, short_bndap.a, out.a, 100.0, 1.0), 0u);
  EXPECT_EQ(s.s->queued_frames(), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_flush(s.s, out.a), 0u);  // nothing queued: nothing appended
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, bndap.a, out.a, 100.0, 1.0), 0u);
  EXPECT_EQ(s.s->queued_frames(), 1u);
  EXPECT_EQ(QNDSP_mlsa_state_flush(s.s, nullptr), 0u);
  QNDSP_mlsa_state_reset(s.s);
  EXPECT_EQ(s.s->queued_frames(), 0u);
}

TEST(MlsaState, FlushTimeAxis) {
  Settings st;
  StateOf s(st);
  ASSERT_EQ(s.s->frame_length(), 80u);
  Array out(7, 1.5);  // what the output held stays in front
  Array mcep(25, 0.0), bndap(5, -200.0);
  for (int i = 0; i < 20; ++i) QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, bndap.a, out.a, 150.0, 1.0);
  EXPECT_EQ(QNDSP_mlsa_state_flush(s.s, out.a), 1600u);
  ASSERT_EQ(out.size(), 1607u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(out[i], 1.5);
  // The first N/2 + L samples are zero, the rest carries the pulses.
  for (size_t i = 7; i < 7 + 256 + 80; ++i) ASSERT_EQ(out[i], 0.0) << i;
  double energy = 0.0;
  for (size_t i = 7 + 256 + 80; i < out.size(); ++i) energy += out[i] * out[i];
  EXPECT_GT(energy, 100.0);
  // The flush reset the state: the same frames again give the same samples.
  Array again;
  for (int i = 0; i < 20; ++i) QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, bndap.a, again.a, 150.0, 1.0);
  QNDSP_mlsa_state_flush(s.s, again.a);
  for (size_t i = 0; i < 1600; ++i) ASSERT_EQ(again[i], out[7 + i]) << i;
}

TEST(MlsaState, PitchOfVoicedFrames) {
  Settings st;
  QNDSP_mlsa_set_use_pvoice(st.m, 0);
  StateOf s(st);
  struct {
    double f0;
    int lag;
  } cases[] = {{200.0, 80}, {160.0, 100}, {50.0, 228}};  // below 70 Hz an F0 is raised to 70
  for (const auto &c : cases) {
    const std::vector<double> y = vocode(s.s, Frames(60, c.f0));
    double peak = 0.0;
    const int lag = best_lag(y, 400, 60, 300, &peak);
    EXPECT_NEAR(lag, c.lag, 1) << c.f0;
    EXPECT_GT(peak, 0.8) << c.f0;
  }
  // Unvoiced frames (F0 0) are noise: no period stands out.
  double peak = 0.0;
  best_lag(vocode(s.s, Frames(60, 0.0)), 400, 60, 300, &peak);
  EXPECT_LT(peak, 0.3);
}

TEST(MlsaState, VoicingHysteresis) {
  Settings st;  // voicing from pvoice, 0.7 up and 0.3 down
  StateOf s(st);
  double peak = 0.0;
  // 0.5 keeps the decision, and the first frames start unvoiced.
  best_lag(vocode(s.s, Frames(60, 200.0, 0.5)), 400, 60, 300, &peak);
  EXPECT_LT(peak, 0.3);
  best_lag(vocode(s.s, Frames(60, 200.0, 0.8)), 400, 60, 300, &peak);
  EXPECT_GT(peak, 0.8);
  // Up at 0.8, then 0.5 stays voiced.
  Frames up(60, 200.0, 0.5);
  for (int i = 0; i < 5; ++i) up.pvoice[i] = 0.8;
  best_lag(vocode(s.s, up), 400, 60, 300, &peak);
  EXPECT_GT(peak, 0.8);
  // Singing: 0.2 is above its threshold.
  best_lag(vocode(s.s, Frames(60, 200.0, 0.2)), 400, 60, 300, &peak);
  EXPECT_LT(peak, 0.3);
  QNDSP_mlsa_state_singing_pvoice(s.s);
  best_lag(vocode(s.s, Frames(60, 200.0, 0.2)), 400, 60, 300, &peak);
  EXPECT_GT(peak, 0.8);
}

TEST(MlsaState, EachStateHasItsOwnRandomSource) {
  Settings st;
  StateOf a(st), b(st);
  Frames mixed(80, 180.0, 1.0);
  for (int i = 30; i < 50; ++i) mixed.pvoice[i] = 0.0;  // an unvoiced stretch between voiced ones
  const std::vector<double> alone = vocode(a.s, mixed, -6.0);
  // Another state vocoding between, and the process's generator reseeded, change nothing.
  vocode(b.s, Frames(33, 120.0, 0.2), 0.0);
  std::srand(12345);
  const std::vector<double> again = vocode(a.s, mixed, -6.0);
  EXPECT_EQ(alone, again);
  EXPECT_EQ(vocode(b.s, mixed, -6.0), alone);
  // Two states vocoding frame by frame in turn give what each gives alone.
  Array mcep(25, 0.0), bndap(5, -6.0), oa, ob;
  for (int i = 0; i < mixed.n; ++i) {
    QNDSP_mlsa_state_vocode_frame(a.s, mcep.a, bndap.a, oa.a, mixed.f0[i], mixed.pvoice[i]);
    QNDSP_mlsa_state_vocode_frame(b.s, mcep.a, bndap.a, ob.a, mixed.f0[i], mixed.pvoice[i]);
  }
  QNDSP_mlsa_state_flush(b.s, ob.a);
  QNDSP_mlsa_state_flush(a.s, oa.a);
  EXPECT_EQ(oa.values(), alone);
  EXPECT_EQ(ob.values(), alone);
}

// Early output hands samples over while frames still come, and they are the flush's own samples
// bit for bit: periods longer than a frame (low F0) and shorter ones, voicing that changes, a
// mel-cepstrum that moves (the filter's interpolation across the pieces), and an utterance too
// short for any sample to be finished before its flush.
TEST(MlsaState, EarlyOutputIsTheFlushInPieces) {
  struct Case {
    const char *name;
    int frames;
    double f0_low, f0_high;
    int unvoiced_every;  // every k-th run of 10 frames unvoiced (0: none)
  };
  const Case cases[] = {{"low F0, periods longer than a frame", 120, 70.0, 75.0, 0},
                        {"high F0, periods shorter than a frame", 120, 300.0, 420.0, 0},
                        {"voiced and unvoiced runs", 150, 90.0, 260.0, 3},
                        {"all unvoiced", 90, 100.0, 100.0, 1},
                        {"shorter than the lead", 3, 150.0, 150.0, 0}};
  Settings st;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> f0(c.frames), pv(c.frames);
    std::vector<std::vector<double>> mc(c.frames), ap(c.frames);
    for (int i = 0; i < c.frames; ++i) {
      f0[i] = c.f0_low + (c.f0_high - c.f0_low) * (0.5 + 0.5 * std::sin(0.07 * i));
      pv[i] = c.unvoiced_every && (i / 10) % c.unvoiced_every == 0 ? 0.05 : 0.95;
      for (int k = 0; k < 25; ++k) mc[i].push_back(0.4 * std::sin(0.05 * i + k) / (1 + k));
      for (int k = 0; k < 5; ++k) ap[i].push_back(-4.0 * k - 0.05 * i);
    }
    auto run = [&](bool early, std::vector<size_t> *sizes) {
      StateOf s(st);
      QNDSP_mlsa_state_set_early_output(s.s, early ? 1 : 0);
      Array out;
      for (int i = 0; i < c.frames; ++i) {
        Array m, b;
        for (double v : mc[i]) QNTP_doublearray_add(m.a, v);
        for (double v : ap[i]) QNTP_doublearray_add(b.a, v);
        QNDSP_mlsa_state_vocode_frame(s.s, m.a, b.a, out.a, f0[i], pv[i]);
        if (sizes) sizes->push_back(out.size());
      }
      const size_t before = out.size();
      const uint64_t rest = QNDSP_mlsa_state_flush(s.s, out.a);
      EXPECT_EQ(rest, out.size() - before);
      return out.values();
    };
    std::vector<size_t> sizes;
    const std::vector<double> whole = run(false, nullptr), pieces = run(true, &sizes);
    ASSERT_EQ(whole.size(), static_cast<size_t>(c.frames) * 80u);
    EXPECT_EQ(pieces, whole);
    // After k frames everything before the k-th frame is out (the next period starts no sooner),
    // and nothing of frames still to come.
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_GE(sizes[i], i * 80u) << "after frame " << i;
      EXPECT_LE(sizes[i], (i + 1) * 80u) << "after frame " << i;
    }
  }
}

// A state kept across utterances, with apply_mlsa between them, starts every early synthesis
// afresh: the second utterance is the first again.
TEST(MlsaState, EarlyOutputStartsAfreshAfterFlushAndApply) {
  Settings st;
  StateOf s(st);
  QNDSP_mlsa_state_set_early_output(s.s, 1);
  Array mcep(25, 0.05), bndap(5, -8.0);
  auto utterance = [&] {
    Array out;
    for (int i = 0; i < 60; ++i)
      QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, bndap.a, out.a, 120.0 + i, i % 20 < 14 ? 0.9 : 0.1);
    QNDSP_mlsa_state_flush(s.s, out.a);
    return out.values();
  };
  const std::vector<double> first = utterance();
  ASSERT_EQ(first.size(), 60u * 80u);
  Array exc(2000, 0.5), out;
  QNTP_doublematrix *m = QNTP_doublematrix_new(20, 25);
  ASSERT_EQ(QNDSP_mlsa_state_apply_mlsa(s.s, exc.a, m, out.a), 2000u);
  QNTP_doublematrix_delete(m);
  QNDSP_mlsa_state_reset(s.s);
  EXPECT_EQ(utterance(), first);
  EXPECT_EQ(utterance(), first);
}

TEST(MlsaState, MatrixFormIsTheFrameForm) {
  Settings st;
  StateOf s(st);
  const int frames = 40;
  QNTP_doublematrix *f0 = QNTP_doublematrix_new(frames, 1), *pv = QNTP_doublematrix_new(1, frames + 3);
  QNTP_doublematrix *mcep = QNTP_doublematrix_new(frames + 1, 26), *bndap = QNTP_doublematrix_new(frames, 5);
  Array out;
  for (int i = 0; i < frames; ++i) {
    QNTP_doublematrix_set(f0, i, 0, 110.0 + i);
    QNTP_doublematrix_set(pv, 0, i, i % 13 < 9 ? 0.9 : 0.1);
    for (int c = 0; c < 26; ++c) QNTP_doublematrix_set(mcep, i, c, 0.3 * std::sin(0.1 * i + c) / (1 + c));
    for (int c = 0; c < 5; ++c) QNTP_doublematrix_set(bndap, i, c, -3.0 * c - 0.1 * i);
  }
  ASSERT_EQ(QNDSP_mlsa_state_vocode_matrix(s.s, f0, pv, mcep, bndap, out.a), 1);
  EXPECT_EQ(out.size(), static_cast<size_t>(frames) * 80u);
  Array frame_out;
  for (int i = 0; i < frames; ++i) {
    Array m, b;
    for (int c = 0; c < 25; ++c) QNTP_doublearray_add(m.a, QNTP_doublematrix_get(mcep, i, c));
    for (int c = 0; c < 5; ++c) QNTP_doublearray_add(b.a, QNTP_doublematrix_get(bndap, i, c));
    QNDSP_mlsa_state_vocode_frame(s.s, m.a, b.a, frame_out.a, QNTP_doublematrix_get(f0, i, 0),
                                  QNTP_doublematrix_get(pv, 0, i));
  }
  QNDSP_mlsa_state_flush(s.s, frame_out.a);
  EXPECT_EQ(frame_out.values(), out.values());
  // Refusals: missing inputs, rows too short; a null output synthesises nothing.
  EXPECT_EQ(QNDSP_mlsa_state_vocode_matrix(s.s, nullptr, pv, mcep, bndap, out.a), 0);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_matrix(s.s, f0, pv, nullptr, bndap, out.a), 0);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_matrix(s.s, f0, pv, mcep, nullptr, out.a), 0);
  QNTP_doublematrix *narrow = QNTP_doublematrix_new(frames, 4);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_matrix(s.s, f0, pv, mcep, narrow, out.a), 0);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_matrix(s.s, f0, pv, narrow, bndap, out.a), 0);
  EXPECT_EQ(QNDSP_mlsa_state_vocode_matrix(s.s, f0, pv, mcep, bndap, nullptr), 1);
  // Without pvoice every frame has 0.5: the voicing stays off from the start.
  ASSERT_EQ(QNDSP_mlsa_state_vocode_matrix(s.s, f0, nullptr, mcep, bndap, out.a), 1);
  EXPECT_EQ(out.size(), static_cast<size_t>(frames) * 80u);
  QNTP_doublematrix_delete(narrow);
  QNTP_doublematrix_delete(f0);
  QNTP_doublematrix_delete(pv);
  QNTP_doublematrix_delete(mcep);
  QNTP_doublematrix_delete(bndap);
}

TEST(MlsaState, FilterOfAFlatSpectrumPassesTheExcitation) {
  Settings st;
  StateOf s(st);
  Array exc;
  for (int i = 0; i < 3000; ++i) QNTP_doublearray_add(exc.a, std::sin(0.05 * i) + 0.1 * (i % 7));
  QNTP_doublematrix *mcep = QNTP_doublematrix_new(100, 25);
  Array out;
  EXPECT_EQ(QNDSP_mlsa_state_apply_mlsa(s.s, exc.a, mcep, out.a), 3000u);
  // min(3000 / 80, 100) = 37 frames.
  ASSERT_EQ(out.size(), 37u * 80u);
  for (size_t i = 0; i < 256 + 80; ++i) ASSERT_EQ(out[i], 0.0);
  for (size_t i = 256 + 80; i < out.size(); ++i) ASSERT_NEAR(out[i], exc[i], 1e-12) << i;
  QNTP_doublematrix *narrow = QNTP_doublematrix_new(100, 24);
  EXPECT_EQ(QNDSP_mlsa_state_apply_mlsa(s.s, exc.a, narrow, out.a), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_apply_mlsa(s.s, nullptr, mcep, out.a), 0u);
  EXPECT_EQ(QNDSP_mlsa_state_apply_mlsa(s.s, exc.a, mcep, nullptr), 0u);
  QNTP_doublematrix_delete(narrow);
  QNTP_doublematrix_delete(mcep);
}

TEST(MlsaPieces, CoefficientsAndPostFilter) {
  Settings st;
  StateOf s(st);
  std::vector<double> c(25), b(25), back(25);
  for (int i = 0; i < 25; ++i) c[i] = 0.8 * std::cos(1.3 * i) / (1 + i);
  State::_mcep_to_coefs(c.data(), b.data(), 24, 0.42);
  EXPECT_EQ(b[24], c[24]);
  EXPECT_DOUBLE_EQ(b[23], c[23] - 0.42 * b[24]);
  State::_coeffs_to_mceps(b.data(), back.data(), 24, 0.42);
  for (int i = 0; i < 25; ++i) EXPECT_NEAR(back[i], c[i], 1e-15);
  // The post-filter sharpens the envelope but keeps the frame's energy.
  const double before = s.s->_coeffs_to_energy(b.data());
  std::vector<double> pf = b;
  s.s->_postfilter(c.data(), pf.data());
  EXPECT_NEAR(s.s->_coeffs_to_energy(pf.data()) / before, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(pf[1], b[1] - 0.1 * 0.42 * c[2]);
  for (int i = 2; i <= 24; ++i) EXPECT_DOUBLE_EQ(pf[i], b[i] * 1.1);
  // The impulse response of a zero cepstrum is a unit impulse; of a one-pole cepstrum, powers.
  std::vector<double> g(64, 0.0), r(64, 9.0);
  State::_get_impulse_response(g.data(), r.data());
  EXPECT_EQ(r[0], 1.0);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(r[i], 0.0);
  for (int k = 1; k < 64; ++k) g[k] = std::pow(0.5, k) / k;  // log 1 / (1 - 0.5 z^-1)
  State::_get_impulse_response(g.data(), r.data());
  for (int i = 0; i < 63; ++i) EXPECT_NEAR(r[i], std::pow(0.5, i), 1e-12) << i;
  EXPECT_EQ(r[63], 0.0);
  EXPECT_EQ(State::_pade_coeffs[0], 1.0);
  EXPECT_EQ(State::_pade_coeffs[7], 0.000000057148619);
}

// body(alpha, order, state) for a state of each of several all-pass constants and orders.
template <class Body>
void over_alphas_and_orders(Body body) {
  for (double alpha : {0.42, 0.0, -0.3, 0.55}) {
    for (uint64_t order : {2u, 3u, 24u, 39u}) {
      Settings st(16000, 512, order);
      QNDSP_mlsa_set_alpha(st.m, alpha);
      StateOf s(st);
      ASSERT_NE(s.s, nullptr);
      body(alpha, static_cast<int64_t>(order), s);
    }
  }
}

// The energy measure is its pieces composed, bit for bit: back to a mel-cepstrum (one zero
// appended), warped to 64 values, the impulse response, the sum of its squares in order; and the
// post-filter's gain term is half the log of the energies before and after.
TEST(MlsaPieces, EnergyIsItsPiecesComposed) {
  over_alphas_and_orders([](double alpha, int64_t m, StateOf &s) {
    auto energy = [&](const std::vector<double> &b) {
      std::vector<double> mc(m + 2, 0.0), g(64), work(64), r(64);
      State::_coeffs_to_mceps(b.data(), mc.data(), m, alpha);
      State::_change_mcep_order(mc.data(), m + 2, alpha, g.data(), work.data());
      State::_get_impulse_response(g.data(), r.data());
      double e = 0.0;
      for (int i = 0; i < 64; ++i) e += r[i] * r[i];
      return e;
    };
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<double> c(m + 1), b(m + 1);
      for (int64_t i = 0; i <= m; ++i) c[i] = (0.9 - 0.4 * trial) * std::sin(0.7 * i + trial) / (1 + i);
      State::_mcep_to_coefs(c.data(), b.data(), m, alpha);
      const double e1 = energy(b);
      EXPECT_EQ(s.s->_coeffs_to_energy(b.data()), e1) << alpha << " " << m;
      std::vector<double> pf = b, want = b;
      want[1] = want[1] - 0.1 * alpha * c[2];
      for (int64_t i = 2; i <= m; ++i) want[i] *= 1.0 + 0.1;
      want[0] += 0.5 * std::log(e1 / energy(want));
      s.s->_postfilter(c.data(), pf.data());
      for (int64_t i = 0; i <= m; ++i) EXPECT_EQ(pf[i], want[i]) << alpha << " " << m << " " << i;
    }
  });
}

// Frames post-filtered together, two or four at once in AVX2 lanes, come out each as its own
// post-filter makes it, bit for bit: for several orders and all-pass constants, frames unlike
// one another.
TEST(MlsaPieces, FramesPostFilteredTogetherAreEachItsOwn) {
  if (QNDNN_kernel_best_isa() < QNDNN_KERNEL_AVX2) GTEST_SKIP() << "the processor has no AVX2";
  over_alphas_and_orders([](double alpha, int64_t m, StateOf &s) {
    std::vector<std::vector<double>> c(4, std::vector<double>(m + 1)), alone(4), together(4);
    for (int f = 0; f < 4; ++f) {
      for (int64_t i = 0; i <= m; ++i) c[f][i] = (1.1 - 0.3 * f) * std::sin(0.6 * i + f) / (1 + i);
      alone[f].resize(m + 1);
      State::_mcep_to_coefs(c[f].data(), alone[f].data(), m, alpha);
      together[f] = alone[f];
      s.s->_postfilter(c[f].data(), alone[f].data());
    }
    for (int frames : {2, 4}) {
      const double *cs[4];
      double *bs[4];
      std::vector<std::vector<double>> b = together;
      for (int f = 0; f < frames; ++f) {
        cs[f] = c[f].data();
        bs[f] = b[f].data();
      }
      s.s->_postfilter_frames(frames, cs, bs);
      for (int f = 0; f < frames; ++f)
        for (int64_t i = 0; i <= m; ++i)
          ASSERT_EQ(b[f][i], alone[f][i])
              << alpha << " " << m << " frames " << frames << " frame " << f << " " << i;
    }
  });
}

// The FIR stages in AVX2 lanes are the plain form bit for bit: outputs and delay lines after a
// run of samples, for orders whose rows end at each place of the loop.
TEST(MlsaPieces, WideFirIsThePlainFir) {
  if (QNDNN_kernel_best_isa() < QNDNN_KERNEL_AVX2) GTEST_SKIP() << "the processor has no AVX2";
  using qn::dnn::mlsa::kFirLanes;
  for (int64_t m : {2, 3, 24, 39}) {
    std::vector<double> b(m + 1), plain(kFirLanes * (m + 2), 0.0), wide = plain;
    for (int64_t i = 0; i <= m; ++i) b[i] = 0.7 * std::cos(0.9 * i) / (1 + i);
    for (int t = 0; t < 200; ++t) {
      double x[kFirLanes], yp[kFirLanes], yw[kFirLanes];
      for (int s = 0; s < kFirLanes; ++s) x[s] = std::sin(0.37 * t + s) * (s == 7 ? 0.0 : 1.0);
      qn::dnn::mlsa::fir_plain(x, b.data(), plain.data(), yp, m, 0.42, 1.0 - 0.42 * 0.42);
      qn::dnn::mlsa::fir_avx2(x, b.data(), wide.data(), yw, m, 0.42, 1.0 - 0.42 * 0.42);
      for (int s = 0; s < kFirLanes; ++s) ASSERT_EQ(yw[s], yp[s]) << m << " " << t << " " << s;
    }
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(wide[i], plain[i]) << m << " " << i;
  }
}

// A state made under each instruction set of the kernels gives the same speech.
TEST(MlsaState, SpeechIsTheSameUnderEachInstructionSet) {
  const int before = QNDNN_kernel_isa();
  std::vector<std::vector<double>> speech;
  for (int isa = QNDNN_KERNEL_PLAIN; isa <= QNDNN_kernel_best_isa(); ++isa) {
    QNDNN_kernel_set_isa(isa);
    Settings st;
    StateOf s(st);
    Frames f(60, 180.0, 1.0);
    for (int i = 0; i < f.n; ++i) f.f0[i] = 120.0 + 3.0 * i;
    for (int i = 25; i < 35; ++i) f.pvoice[i] = 0.0;
    Array mcep, bndap(5, -12.0), out;
    for (int k = 0; k < 25; ++k) QNTP_doublearray_add(mcep.a, 0.3 * std::cos(0.8 * k) / (1 + k));
    for (int i = 0; i < f.n; ++i) QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, bndap.a, out.a, f.f0[i], f.pvoice[i]);
    QNDSP_mlsa_state_flush(s.s, out.a);
    speech.push_back(out.values());
  }
  QNDNN_kernel_set_isa(before);
  ASSERT_EQ(speech[0].size(), 60u * 80u);
  double energy = 0.0;
  for (double v : speech[0]) energy += v * v;
  EXPECT_GT(energy, 0.0);
  for (size_t k = 1; k < speech.size(); ++k) EXPECT_EQ(speech[k], speech[0]) << "instruction set " << k;
}

TEST(MlsaState, SynthesisAllocatesOnlyItsOutput) {
  if (!QN_ALLOC_COUNTING) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  Settings st;
  StateOf s(st);
  Frames f(50, 170.0, 1.0);
  for (int i = 20; i < 30; ++i) f.pvoice[i] = 0.0;
  vocode(s.s, f, -10.0);  // warm-up: queues, excitation and output reach their size
  Array mcep(25, 0.1), bndap(5, -10.0), out;
  QNTP_doublearray_extend(out.a, 50 * 80);
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < f.n; ++i) QNDSP_mlsa_state_vocode_frame(s.s, mcep.a, bndap.a, out.a, f.f0[i], f.pvoice[i]);
  QNDSP_mlsa_state_flush(s.s, out.a);
  g_counting = false;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(out.size(), 4000u);
}

}  // namespace
