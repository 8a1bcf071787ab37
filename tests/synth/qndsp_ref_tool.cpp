// Runs the signal-processing code of synth/ on raw files for the outside judges of
// tests/ref/qndsp_ref.py (SPTK, numpy, audioop). Files hold little-endian float32 values unless
// said otherwise.
//   resynth SRATE FSHIFT FFTLEN ALPHA ORDER MCEP F0 OUT
//       The MLSA vocoder on frames of ORDER + 1 mel-cepstral values and an F0 in Hz (0 for
//       unvoiced) per frame, aperiodicity off: voiced frames are pulses alone, unvoiced ones
//       noise alone. OUT is the speech on the frames' time axis (the lead of FFTLEN / 2 removed).
//   filter SRATE FSHIFT FFTLEN ALPHA ORDER MCEP EXC OUT PFMCEP
//       The MLSA filter alone on the excitation EXC, placed so that OUT[n] filters EXC[n] with
//       the coefficients SPTK's mlsadf uses for sample n; PFMCEP receives the post-filtered
//       mel-cepstra the filter runs on, for mlsadf to run on too.
//   warp ALPHA N IN OUT     each row of N mel-cepstral values as the 64-value cepstrum of the
//                           post-filter's energy measure
//   c2ir IN OUT             each row of 64 cepstral values as its 64-value impulse response
//   lpc ORDER COUNT FFT IN OUT
//       each row of COUNT band-cepstral values as ORDER LPC coefficients and the prediction
//       error (ORDER + 1 values)
//   ulaw LIN CODES          ulaw2lin of the codes 0 .. 255 (float32) and lin2ulaw of every 16-bit
//                           value from -32768 up (int32)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_intarray.h"
#include "synth/qndsp_mlsa.h"
#include "synth/qndsp_util.h"
#include "tests/common/qn_raw_floats.h"

namespace {

using State = qn::dnn::MlsaState;

using qntest::read_floats;
using qntest::write_values;

std::vector<float> floats(const double *p, size_t n) { return std::vector<float>(p, p + n); }

// Settings of the comparison: voicing from F0, and either no bands or two (bin 0, then bins
// 1 .. N/2 - 1), so that one aperiodicity per frame governs the whole spectrum.
QNDSP_mlsa *settings(char **argv, bool bands) {
  QNDSP_mlsa *m = QNDSP_mlsa_new();
  const uint64_t fftlen = std::strtoull(argv[2], nullptr, 10);
  QNDSP_mlsa_set_srate(m, static_cast<uint32_t>(std::atoi(argv[0])));
  QNDSP_mlsa_set_fshift(m, std::atof(argv[1]));
  QNDSP_mlsa_set_fftlen(m, fftlen);
  QNDSP_mlsa_set_alpha(m, std::atof(argv[3]));
  QNDSP_mlsa_set_mcep_order(m, std::strtoull(argv[4], nullptr, 10));
  QNDSP_mlsa_set_use_pvoice(m, 0);
  QNTP_intarray *mids = QNTP_intarray_new();
  if (bands) {
    QNTP_intarray_add(mids, 1);
    QNTP_intarray_add(mids, static_cast<int32_t>(fftlen / 2));
  }
  QNDSP_mlsa_set_bndap_midpoints(m, mids);
  QNDSP_mlsa_set_bndap_order(m, QNTP_intarray_sz(mids));
  QNTP_intarray_delete(mids);
  return m;
}

QNTP_doublematrix *rows_of(const std::vector<float> &v, int32_t cols) {
  const int32_t rows = static_cast<int32_t>(v.size() / static_cast<size_t>(cols));
  QNTP_doublematrix *m = QNTP_doublematrix_new(rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) QNTP_doublematrix_set(m, r, c, v[static_cast<size_t>(r) * cols + c]);
  return m;
}

int resynth(char **argv) {
  const int32_t order = std::atoi(argv[4]);
  QNDSP_mlsa *m = settings(argv, true);
  QNDSP_mlsa_state *s = QNDSP_mlsa_new_state(m);
  if (!s) return 1;
  QNTP_doublematrix *mcep = rows_of(read_floats(argv[5]), order + 1);
  const std::vector<float> f0 = read_floats(argv[6]);
  const int32_t frames = std::min<int32_t>(QNTP_doublematrix_m(mcep), static_cast<int32_t>(f0.size()));
  QNTP_doublematrix *f0v = QNTP_doublematrix_new(frames, 1);
  QNTP_doublematrix *bndap = QNTP_doublematrix_new(frames, 2);
  for (int32_t r = 0; r < frames; ++r) {
    QNTP_doublematrix_set(f0v, r, 0, f0[r]);
    const double ap = f0[r] > 0.0f ? -300.0 : 0.0;  // dB: pulses alone, or noise alone
    QNTP_doublematrix_set(bndap, r, 0, ap);
    QNTP_doublematrix_set(bndap, r, 1, ap);
  }
  QNTP_doublearray *out = QNTP_doublearray_new();
  const int ok = QNDSP_mlsa_state_vocode_matrix(s, f0v, nullptr, mcep, bndap, out);
  const size_t lead = std::strtoull(argv[2], nullptr, 10) / 2;
  if (ok && out->count > lead) write_values(argv[7], floats(static_cast<const double *>(out->data) + lead, out->count - lead));
  QNTP_doublearray_delete(out);
  QNTP_doublematrix_delete(f0v);
  QNTP_doublematrix_delete(bndap);
  QNTP_doublematrix_delete(mcep);
  QNDSP_mlsa_state_delete(s);
  QNDSP_mlsa_delete(m);
  return ok ? 0 : 1;
}

int filter(char **argv) {
  const int32_t order = std::atoi(argv[4]);
  const double alpha = std::atof(argv[3]);
  QNDSP_mlsa *m = settings(argv, false);
  QNDSP_mlsa_state *s = QNDSP_mlsa_new_state(m);
  if (!s) return 1;
  QNTP_doublematrix *mcep = rows_of(read_floats(argv[5]), order + 1);
  const std::vector<float> exc = read_floats(argv[6]);
  const size_t lead = std::strtoull(argv[2], nullptr, 10) / 2;
  const size_t L = s->frame_length();
  // mlsadf filters input n with frame n / L's coefficients on their way to the next frame's;
  // ours runs from frame f - 1's to frame f's at index N/2 + f L: one frame and the lead later.
  QNTP_doublearray *e = QNTP_doublearray_new();
  for (size_t i = 0; i < lead + L; ++i) QNTP_doublearray_add(e, 0.0);
  for (float x : exc) QNTP_doublearray_add(e, x);
  QNTP_doublearray *out = QNTP_doublearray_new();
  QNDSP_mlsa_state_apply_mlsa(s, e, mcep, out);
  if (out->count <= lead + L) return 1;
  write_values(argv[7], floats(static_cast<const double *>(out->data) + lead + L, out->count - lead - L));

  std::vector<double> c(order + 1), b(order + 1), back(order + 1);
  std::vector<float> pf;
  for (int32_t r = 0; r < QNTP_doublematrix_m(mcep); ++r) {
    for (int32_t i = 0; i <= order; ++i) c[i] = QNTP_doublematrix_get(mcep, r, i);
    State::_mcep_to_coefs(c.data(), b.data(), order, alpha);
    s->_postfilter(c.data(), b.data());
    State::_coeffs_to_mceps(b.data(), back.data(), order, alpha);
    pf.insert(pf.end(), back.begin(), back.end());
  }
  write_values(argv[8], pf);
  QNTP_doublearray_delete(e);
  QNTP_doublearray_delete(out);
  QNTP_doublematrix_delete(mcep);
  QNDSP_mlsa_state_delete(s);
  QNDSP_mlsa_delete(m);
  return 0;
}

int warp(char **argv) {
  const double alpha = std::atof(argv[0]);
  const size_t n = std::strtoull(argv[1], nullptr, 10);
  const std::vector<float> in = read_floats(argv[2]);
  std::vector<float> out;
  std::vector<double> c(n), g(64), work(64);
  for (size_t r = 0; r + n <= in.size(); r += n) {
    for (size_t i = 0; i < n; ++i) c[i] = in[r + i];
    State::_change_mcep_order(c.data(), static_cast<int64_t>(n), alpha, g.data(), work.data());
    out.insert(out.end(), g.begin(), g.end());
  }
  write_values(argv[3], out);
  return 0;
}

int c2ir(char **argv) {
  const std::vector<float> in = read_floats(argv[0]);
  std::vector<float> out;
  std::vector<double> g(64), r(64);
  for (size_t k = 0; k + 64 <= in.size(); k += 64) {
    for (size_t i = 0; i < 64; ++i) g[i] = in[k + i];
    State::_get_impulse_response(g.data(), r.data());
    out.insert(out.end(), r.begin(), r.end());
  }
  write_values(argv[1], out);
  return 0;
}

int lpc(char **argv) {
  const int32_t order = std::atoi(argv[0]), count = std::atoi(argv[1]), fft = std::atoi(argv[2]);
  const std::vector<float> in = read_floats(argv[3]);
  std::vector<float> out, a(static_cast<size_t>(order));
  for (size_t r = 0; r + static_cast<size_t>(count) <= in.size(); r += static_cast<size_t>(count)) {
    const float err = QNDSP_lpc_from_cepstrum(a.data(), order, in.data() + r, count, fft);
    out.insert(out.end(), a.begin(), a.end());
    out.push_back(err);
  }
  write_values(argv[4], out);
  return 0;
}

int ulaw(char **argv) {
  std::vector<float> lin;
  for (int u = 0; u < 256; ++u) lin.push_back(QNDSP_approx_ulaw2lin(static_cast<float>(u)));
  std::vector<int32_t> codes;
  for (int x = -32768; x < 32768; ++x) codes.push_back(QNDSP_approx_lin2ulaw(static_cast<float>(x)));
  write_values(argv[0], lin);
  write_values(argv[1], codes);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "resynth" && argc == 10) return resynth(argv + 2);
  if (cmd == "filter" && argc == 11) return filter(argv + 2);
  if (cmd == "warp" && argc == 6) return warp(argv + 2);
  if (cmd == "c2ir" && argc == 4) return c2ir(argv + 2);
  if (cmd == "lpc" && argc == 7) return lpc(argv + 2);
  if (cmd == "ulaw" && argc == 4) return ulaw(argv + 2);
  std::fprintf(stderr, "usage: qndsp_ref_tool resynth|filter|warp|c2ir|lpc|ulaw ...\n");
  return 2;
}
