// MLSA synthesis speed as a real-time factor (seconds of computing per second of speech; below 1
// is faster than real time) for 16 kHz and 48 kHz voices: two seconds of frames, voiced with
// unvoiced stretches, a moving spectral envelope and five aperiodicity bands, queued frame by
// frame and flushed, as the DNN driver does. The filter alone is measured too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_intarray.h"
#include "synth/qndsp_mlsa.h"

namespace {

// Wall-clock seconds of the timed loop per second of speech.
struct RealTimeFactor {
  // The clock starts when the object is constructed, so it must be created right before the timed
  // loop, after all setup.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Call it straight after the loop, before any cleanup, or that work counts as well. Ten
  // iterations of 2 s of speech that take 1 s in total give 1 / (2 * 10) = 0.05.
  void report(benchmark::State &state, double speech_seconds) const {
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["rtf"] = spent / (speech_seconds * static_cast<double>(state.iterations()));
  }
};

// The order is the highest coefficient index, so a frame carries order + 1 mel-cepstral values.
struct Voice {
  uint32_t srate;
  uint64_t fftlen, order;
  double alpha;
};

// args: 0 for 16 kHz (N 512, order 24, alpha 0.42), 1 for 48 kHz (N 2048, order 49, alpha 0.55).
Voice voice_of(int64_t which) {
  // Any value other than 0 selects the 48 kHz voice.
  return which == 0 ? Voice{16000, 512, 24, 0.42} : Voice{48000, 2048, 49, 0.55};
}

QNDSP_mlsa *settings(const Voice &v) {
  QNDSP_mlsa *m = QNDSP_mlsa_new();
  QNDSP_mlsa_set_srate(m, v.srate);
  QNDSP_mlsa_set_fshift(m, 0.005);
  QNDSP_mlsa_set_fftlen(m, v.fftlen);
  QNDSP_mlsa_set_alpha(m, v.alpha);
  QNDSP_mlsa_set_mcep_order(m, v.order);
  QNTP_intarray *mids = QNTP_intarray_new();
  const int32_t h = static_cast<int32_t>(v.fftlen / 2);
  // The band points double up to half the FFT length: 16, 32, 64, 128, 256 for N 512, and 64 to
  // 1024 for N 2048. Their number must agree with the aperiodicity order set below and with the
  // five values per frame made in frames().
  for (int32_t e : {h / 16, h / 8, h / 4, h / 2, h}) QNTP_intarray_add(mids, e);
  QNDSP_mlsa_set_bndap_midpoints(m, mids);
  QNDSP_mlsa_set_bndap_order(m, 5);
  QNTP_intarray_delete(mids);
  return m;
}

constexpr int kFrames = 400;  // 2 s of 5 ms frames

struct Frame {
  double f0, pvoice;
  std::vector<double> mcep, bndap;
};

std::vector<Frame> frames(const Voice &v) {
  std::vector<Frame> out(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    Frame &fr = out[f];
    // Frames go in blocks of 40, and every fourth block is unvoiced: frames 120 to 159 and 280 to
    // 319, so 80 of the 400.
    const bool voiced = (f / 40) % 4 != 3;
    // Voiced pitch stays between 80 and 160; unvoiced frames carry 0.
    fr.f0 = voiced ? 120.0 + 40.0 * std::sin(0.02 * f) : 0.0;
    fr.pvoice = voiced ? 0.95 : 0.05;
    for (uint64_t i = 0; i <= v.order; ++i)
      fr.mcep.push_back(i == 0 ? 6.0 : 0.9 * std::sin(0.05 * f + 0.7 * i) / (1.0 + i));
    // Voiced frames rise over the bands from -25 to -5 in steps of 5; unvoiced ones hold -1 in all
    // five.
    for (int b = 0; b < 5; ++b) fr.bndap.push_back(voiced ? -25.0 + 5.0 * b : -1.0);
  }
  return out;
}

void BM_MlsaSynthesis(benchmark::State &state) {
  const Voice v = voice_of(state.range(0));
  QNDSP_mlsa *m = settings(v);
  QNDSP_mlsa_state *s = QNDSP_mlsa_new_state(m);
  const std::vector<Frame> fr = frames(v);
  std::vector<QNTP_doublearray *> mc, ap;
  // The frames are converted to the library's arrays ahead of the loop, so that only vocoding is
  // timed.
  for (const Frame &f : fr) {
    mc.push_back(QNTP_doublearray_from_double(f.mcep.data(), static_cast<int64_t>(f.mcep.size())));
    ap.push_back(QNTP_doublearray_from_double(f.bndap.data(), 5));
  }
  QNTP_doublearray *out = QNTP_doublearray_new();
  RealTimeFactor rtf;
  for (auto _ : state) {
    // Emptying the output keeps it at one pass of speech; otherwise it would grow with the
    // iteration count.
    QNTP_doublearray_resize(out, 0);
    for (int f = 0; f < kFrames; ++f) QNDSP_mlsa_state_vocode_frame(s, mc[f], ap[f], out, fr[f].f0, fr[f].pvoice);
    // The flush belongs to the timed work, since frames may still be queued after the last one is
    // passed in.
    benchmark::DoNotOptimize(QNDSP_mlsa_state_flush(s, out));
  }
  rtf.report(state, kFrames * 0.005);
  state.SetLabel(v.srate == 16000 ? "16 kHz" : "48 kHz");
  for (QNTP_doublearray *a : mc) QNTP_doublearray_delete(a);
  for (QNTP_doublearray *a : ap) QNTP_doublearray_delete(a);
  QNTP_doublearray_delete(out);
  QNDSP_mlsa_state_delete(s);
  QNDSP_mlsa_delete(m);
}

// Feeds a ready-made excitation and a matrix of envelopes straight to the filter, so the pitch,
// voicing and aperiodicity values from frames() go unused here.
void BM_MlsaFilterOnly(benchmark::State &state) {
  const Voice v = voice_of(state.range(0));
  QNDSP_mlsa *m = settings(v);
  QNDSP_mlsa_state *s = QNDSP_mlsa_new_state(m);
  const std::vector<Frame> fr = frames(v);
  QNTP_doublematrix *mcep = QNTP_doublematrix_new(kFrames, static_cast<int32_t>(v.order + 1));
  for (int f = 0; f < kFrames; ++f)
    for (uint64_t i = 0; i <= v.order; ++i) QNTP_doublematrix_set(mcep, f, static_cast<int32_t>(i), fr[f].mcep[i]);
  // Samples per 5 ms frame: 80 at 16 kHz, 240 at 48 kHz. The excitation is this long for each
  // matrix row, 32000 or 96000 samples in all, which is the 2 s that the report assumes.
  const int64_t L = static_cast<int64_t>(v.srate) / 200;
  QNTP_doublearray *exc = QNTP_doublearray_new();
  // A steady sine with a spike of 8 every 97 samples, so the input has both smooth and pulse-like
  // parts.
  for (int64_t i = 0; i < kFrames * L; ++i) QNTP_doublearray_add(exc, std::sin(0.3 * i) + (i % 97 == 0 ? 8.0 : 0.0));
  QNTP_doublearray *out = QNTP_doublearray_new();
  RealTimeFactor rtf;
  for (auto _ : state) {
    QNTP_doublearray_resize(out, 0);
    benchmark::DoNotOptimize(QNDSP_mlsa_state_apply_mlsa(s, exc, mcep, out));
  }
  rtf.report(state, kFrames * 0.005);
  state.SetLabel(v.srate == 16000 ? "16 kHz" : "48 kHz");
  QNTP_doublearray_delete(exc);
  QNTP_doublearray_delete(out);
  QNTP_doublematrix_delete(mcep);
  QNDSP_mlsa_state_delete(s);
  QNDSP_mlsa_delete(m);
}

}  // namespace

BENCHMARK(BM_MlsaSynthesis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MlsaFilterOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
