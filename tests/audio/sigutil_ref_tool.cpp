// Runs the signal utilities of audio/ on raw little-endian float32 files for the outside judges
// of tests/ref/sigutil_ref.py (SPTK, numpy, scipy). Each input file holds rows of the stated
// length; each output row is what the utility returned for its input row.
//   lpc2mcep ALPHA P IN OUT            rows of P + 1 (gain, a1 .. aP) -> P + 1 mel-cepstral values
//   mgc2mgc M1 M2 A1 G1 A2 G2 FLAGS IN OUT
//                                      rows of M1 + 1 -> M2 + 1; FLAGS four 0/1 digits: input
//                                      normalised, input multiplied, output normalised, output
//                                      multiplied by gamma
//   freqt M1 M2 A1 A2 IN OUT           rows of M1 + 1 -> M2 + 1
//   lpc2lsp P IN OUT                   rows of P (a1 .. aP) -> P frequencies
//   lsp2lpc MODE N IN OUT              rows of N (the gain first for modes 1 and 2) -> gain and
//                                      the coefficients
//   windows OUT                        Hann, zero-phase Hann and Blackman values of the lengths
//                                      1 .. 40, one after another (see sigutil_ref.py)
//   lfilter N NB NA NXH NYH INTERP IN OUT
//                                      IN holds the N samples, the coefficients b and a (NB and NA
//                                      values, per sample when INTERP is 1) and the histories
//   autocorr N IN OUT                  all of IN -> N lags
//   varwin A C B IN OUT                the pitch-synchronous window from A over C to B of IN, then
//                                      its mean absolute value
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/qndr_sigutil.h"
#include "tests/common/qn_raw_floats.h"

namespace {

using qntest::read_floats;

struct Writer {
  FILE *f;
  explicit Writer(const char *path) : f(std::fopen(path, "wb")) {
    if (!f) std::exit(2);
  }
  ~Writer() { std::fclose(f); }
  void put(double x) {
    const float v = static_cast<float>(x);
    std::fwrite(&v, sizeof v, 1, f);
  }
  void put(const QNTP_doublearray *a) {
    for (uint32_t i = 0; i < QNTP_doublearray_sz(a); ++i) put(QNTP_doublearray_idx(a, i));
  }
  void put_floats(const QNTP_floatarray *a) {
    for (uint32_t i = 0; i < QNTP_floatarray_sz(a); ++i) put(QNTP_floatarray_idx(a, i));
  }
};

// Each row of n values of the file as a double array.
template <class F>
void rows(const char *path, size_t n, F each) {
  const std::vector<float> v = read_floats(path);
  QNTP_doublearray *a = QNTP_doublearray_new();
  for (size_t r = 0; r + n <= v.size(); r += n) {
    QNTP_doublearray_clear(a);
    for (size_t i = 0; i < n; ++i) QNTP_doublearray_add(a, v[r + i]);
    each(a);
  }
  QNTP_doublearray_delete(a);
}

QNTP_floatarray *to_floats(const QNTP_doublearray *a) {
  QNTP_floatarray *f = QNTP_floatarray_new();
  for (uint32_t i = 0; i < QNTP_doublearray_sz(a); ++i) QNTP_floatarray_add(f, static_cast<float>(QNTP_doublearray_idx(a, i)));
  return f;
}

int lpc2mcep(char **argv) {
  const double alpha = std::atof(argv[0]);
  const size_t p = std::strtoul(argv[1], nullptr, 10);
  Writer w(argv[3]);
  QNTP_doublearray *out = QNTP_doublearray_new();
  rows(argv[2], p + 1, [&](const QNTP_doublearray *lpc) {
    QNDR_lpc_to_mcep(lpc, out, alpha);
    w.put(out);
  });
  QNTP_doublearray_delete(out);
  return 0;
}

int mgc2mgc(char **argv) {
  const size_t m1 = std::strtoul(argv[0], nullptr, 10);
  const int32_t m2 = std::atoi(argv[1]);
  const double a1 = std::atof(argv[2]), g1 = std::atof(argv[3]), a2 = std::atof(argv[4]), g2 = std::atof(argv[5]);
  const std::string flags = argv[6];
  if (flags.size() != 4) return 2;
  Writer w(argv[8]);
  QNTP_doublearray *out = QNTP_doublearray_new();
  rows(argv[7], m1 + 1, [&](const QNTP_doublearray *in) {
    QNDR_mgc_to_mgc(in, out, m2, flags[0] == '1', flags[1] == '1', flags[2] == '1', flags[3] == '1', a1, g1, a2, g2);
    w.put(out);
  });
  QNTP_doublearray_delete(out);
  return 0;
}

int freqt(char **argv) {
  const size_t m1 = std::strtoul(argv[0], nullptr, 10);
  const int32_t m2 = std::atoi(argv[1]);
  const double a1 = std::atof(argv[2]), a2 = std::atof(argv[3]);
  Writer w(argv[5]);
  QNTP_doublearray *out = QNTP_doublearray_new();
  rows(argv[4], m1 + 1, [&](const QNTP_doublearray *in) {
    QNDR_frequency_transform(in, out, m2, a1, a2);
    w.put(out);
  });
  QNTP_doublearray_delete(out);
  return 0;
}

int lpc2lsp(char **argv) {
  const int32_t p = std::atoi(argv[0]);
  Writer w(argv[2]);
  QNTP_floatarray *lsp = QNTP_floatarray_new();
  rows(argv[1], static_cast<size_t>(p), [&](const QNTP_doublearray *a) {
    QNTP_floatarray *lpc = to_floats(a);
    QNTP_floatarray_clear(lsp);
    QNDR_lpc_to_lsp(lpc, p, lsp);
    w.put_floats(lsp);
    QNTP_floatarray_delete(lpc);
  });
  QNTP_floatarray_delete(lsp);
  return 0;
}

int lsp2lpc(char **argv) {
  const int32_t mode = std::atoi(argv[0]);
  const size_t n = std::strtoul(argv[1], nullptr, 10);
  Writer w(argv[3]);
  QNTP_floatarray *lpc = QNTP_floatarray_new();
  QNTP_doublearray *work = QNTP_doublearray_new();
  rows(argv[2], n, [&](const QNTP_doublearray *a) {
    QNTP_floatarray *lsp = to_floats(a);
    QNDR_lsp_to_lpc(work, lsp, lpc, mode);
    w.put_floats(lpc);
    QNTP_floatarray_delete(lsp);
  });
  QNTP_doublearray_delete(work);
  QNTP_floatarray_delete(lpc);
  return 0;
}

int windows(char **argv) {
  Writer w(argv[0]);
  for (int32_t n = 1; n <= 40; ++n) {
    for (int32_t i = 0; i < n; ++i) w.put(QNDR_hanning(n, i));
    for (int32_t i = 0; i < n; ++i) w.put(QNDR_hanning_zp(n, i));
    for (int32_t i = 0; i < n; ++i) w.put(QNDR_blackman(n, i, 0.84));
    for (int32_t i = 0; i < n; ++i) w.put(QNDR_blackman(n, i, 0.7));
  }
  return 0;
}

int lfilter(char **argv) {
  const size_t n = std::strtoul(argv[0], nullptr, 10), nb = std::strtoul(argv[1], nullptr, 10),
               na = std::strtoul(argv[2], nullptr, 10), nxh = std::strtoul(argv[3], nullptr, 10),
               nyh = std::strtoul(argv[4], nullptr, 10);
  const bool interp = std::atoi(argv[5]) != 0;
  const std::vector<float> v = read_floats(argv[6]);
  const size_t sets = interp ? n : 1;
  if (v.size() != n + sets * (nb + na) + nxh + nyh) return 2;
  size_t at = 0;
  auto take = [&](size_t k) {
    QNTP_doublearray *a = QNTP_doublearray_new();
    for (size_t i = 0; i < k; ++i) QNTP_doublearray_add(a, v[at++]);
    return a;
  };
  QNTP_doublearray *x = take(n), *b = take(sets * nb), *a = take(sets * na), *xh = take(nxh), *yh = take(nyh);
  QNTP_doublearray *y = QNTP_doublearray_new();
  const int ok = QNDR_lfilter_interp(x, b, a, nxh ? xh : nullptr, nyh ? yh : nullptr, y, interp ? 1 : 0);
  Writer w(argv[7]);
  w.put(y);
  for (QNTP_doublearray *p : {x, b, a, xh, yh, y}) QNTP_doublearray_delete(p);
  return ok ? 0 : 1;
}

int autocorr(char **argv) {
  const int32_t n = std::atoi(argv[0]);
  const std::vector<float> v = read_floats(argv[1]);
  Writer w(argv[2]);
  QNTP_doublearray *x = QNTP_doublearray_new(), *r = QNTP_doublearray_new();
  for (float f : v) QNTP_doublearray_add(x, f);
  if (!QNDR_autocorrelation(x, n, r)) return 1;
  w.put(r);
  QNTP_doublearray_delete(x);
  QNTP_doublearray_delete(r);
  return 0;
}

int varwin(char **argv) {
  const int32_t a = std::atoi(argv[0]), c = std::atoi(argv[1]), b = std::atoi(argv[2]);
  const std::vector<float> v = read_floats(argv[3]);
  if (static_cast<size_t>(b) > v.size()) return 2;
  QNTP_floatarray *out = QNTP_floatarray_new();
  const float mean = QNDR_getvarwin_at(nullptr, v.data(), a, c, b, out);
  Writer w(argv[4]);
  w.put_floats(out);
  w.put(mean);
  QNTP_floatarray_delete(out);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  char **args = argv + 2;
  const int n = argc - 2;
  if (cmd == "lpc2mcep" && n == 4) return lpc2mcep(args);
  if (cmd == "mgc2mgc" && n == 9) return mgc2mgc(args);
  if (cmd == "freqt" && n == 6) return freqt(args);
  if (cmd == "lpc2lsp" && n == 3) return lpc2lsp(args);
  if (cmd == "lsp2lpc" && n == 4) return lsp2lpc(args);
  if (cmd == "windows" && n == 1) return windows(args);
  if (cmd == "lfilter" && n == 8) return lfilter(args);
  if (cmd == "autocorr" && n == 3) return autocorr(args);
  if (cmd == "varwin" && n == 5) return varwin(args);
  std::fprintf(stderr, "usage: sigutil_ref_tool lpc2mcep|mgc2mgc|freqt|lpc2lsp|lsp2lpc|windows|lfilter|autocorr|varwin ...\n");
  return 2;
}
