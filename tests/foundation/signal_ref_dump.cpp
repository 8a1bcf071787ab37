// Writes what the signal families compute on fixed pseudo-random inputs, for numpy and scipy to
// judge (tests/ref/signal_check.py). Each array goes to <dir>/<case>_<name>.f64 as raw
// little-endian doubles; <dir>/cases.txt lists one case per line: kind, case name, parameters.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/qngen_fftsmemory.h"
#include "foundation/qntp_complexdoublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublematrix_filters.h"
#include "foundation/qntp_doublematrix_frames.h"
#include "foundation/qntp_doublematrix_smooth.h"
#include "foundation/qntp_doublevector.h"

namespace {

std::string dir;
FILE *cases = nullptr;
// Set by put() and check() and never cleared. A failure does not stop the run, so the remaining
// cases are still written and main reports the failure in its exit code.
bool failed = false;

// One generator feeds all the cases from this fixed seed, so runs repeat exactly. Adding, removing
// or reordering draws changes the input of every later case that uses noise.
uint64_t state = 0x2545F4914F6CDD1Dull;
double uniform() {  // in [-1, 1)
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  // The shift keeps the top 53 bits, which a double holds exactly. Dividing by 2^52 gives [0, 2),
  // and subtracting 1 centres it: a shifted value of 2^52 becomes 0.0.
  return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
}
std::vector<double> noise(size_t n, double scale = 1.0) {
  std::vector<double> v(n);
  for (double &x : v) x = scale * uniform();
  return v;
}

// The caller owns the returned matrix and must delete it; the case functions do so at their end.
QNTP_doublematrix *row(const std::vector<double> &v) {
  QNTP_doublematrix *m = QNTP_doublevector_new_row(static_cast<int32_t>(v.size()));
  double *p = QNTP_doublematrix_getptr(m);
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return m;
}
std::vector<double> items(const QNTP_doublematrix *m, size_t n = SIZE_MAX) {
  const double *p = QNTP_doublematrix_getptr(m);
  size_t count = static_cast<size_t>(QNTP_doublematrix_numel(m));
  return std::vector<double>(p, p + (n < count ? n : count));
}

void put(const std::string &name, const std::vector<double> &v) {
  FILE *f = std::fopen((dir + "/" + name + ".f64").c_str(), "wb");
  // When the open fails, the short-circuit keeps fwrite from being called with a null file. A
  // partial write also counts as a failure.
  if (!f || std::fwrite(v.data(), sizeof(double), v.size(), f) != v.size()) failed = true;
  if (f) std::fclose(f);
}
void check(int result, const char *what) {
  if (result != 1) {
    std::fprintf(stderr, "%s returned %d\n", what, result);
    failed = true;
  }
}

// Filters whose state is compared with scipy.signal.lfilter's zi/zf; the second run filters the
// same signal in two pieces through one state.
void lfilter_case(const std::string &id, const std::vector<double> &b, const std::vector<double> &a,
                  size_t n, size_t split, bool initial_state) {
  // The filter state has one value fewer than the longer coefficient list. With four b and two a
  // coefficients that is 3.
  const size_t m = (b.size() > a.size() ? b.size() : a.size()) - 1;
  std::vector<double> x = noise(n);
  std::vector<double> zi = initial_state ? noise(m, 0.5) : std::vector<double>(m, 0.0);
  QNTP_doublematrix *B = row(b), *A = row(a), *X = row(x), *Z = row(zi);
  QNTP_doublematrix *Y = QNTP_doublevector_new_row(static_cast<int32_t>(n));
  // Z is both input and output: it enters with the initial state and comes back with the final
  // one. That is why _zi is written from the vector zi and _zf from Z.
  check(QNTP_doublevector_linear_filter(B, A, X, Z, Y), "linear filter");
  put(id + "_b", b), put(id + "_a", a), put(id + "_x", x), put(id + "_zi", zi);
  put(id + "_y", items(Y)), put(id + "_zf", items(Z));

  // The second run needs a fresh copy of the initial state, since Z has already been advanced to
  // the end of the signal.
  QNTP_doublematrix *Z2 = row(zi);
  QNTP_doublematrix *X1 = row({x.begin(), x.begin() + split}), *X2 = row({x.begin() + split, x.end()});
  QNTP_doublematrix *Y1 = QNTP_doublevector_new_row(static_cast<int32_t>(split));
  QNTP_doublematrix *Y2 = QNTP_doublevector_new_row(static_cast<int32_t>(n - split));
  // The order of these two calls matters: the first leaves its final state in Z2 and the second
  // continues from it. With n 300 and split 137 the pieces hold 137 and 163 samples.
  check(QNTP_doublevector_linear_filter(B, A, X1, Z2, Y1), "first piece");
  check(QNTP_doublevector_linear_filter(B, A, X2, Z2, Y2), "second piece");
  std::vector<double> joined = items(Y1);
  for (double v : items(Y2)) joined.push_back(v);
  put(id + "_y2", joined), put(id + "_zf2", items(Z2));
  std::fprintf(cases, "lfilter %s\n", id.c_str());
  for (QNTP_doublematrix *p : {B, A, X, Z, Y, Z2, X1, X2, Y1, Y2}) QNTP_doublematrix_delete(p);
}

void fir_case(const std::string &id, size_t nb, size_t n) {
  // nb must be at least 1, because nb - 1 is unsigned and would wrap at 0. Six coefficients need
  // five state values.
  std::vector<double> b = noise(nb), x = noise(n), zi = noise(nb - 1, 0.5);
  QNTP_doublematrix *B = row(b), *X = row(x), *Z = row(zi);
  QNTP_doublematrix *Y = QNTP_doublevector_new_row(static_cast<int32_t>(n));
  check(QNTP_doublevector_allzero_filter(B, X, Z, Y), "FIR filter");
  // The denominator is written as the single value 1, so this case has the same b, a, x and zi
  // files as the all-pole case and both can be listed under the kind "filter".
  put(id + "_b", b), put(id + "_a", {1.0}), put(id + "_x", x), put(id + "_zi", zi);
  put(id + "_y", items(Y)), put(id + "_zf", items(Z));
  std::fprintf(cases, "filter %s\n", id.c_str());
  for (QNTP_doublematrix *p : {B, X, Z, Y}) QNTP_doublematrix_delete(p);
}

void allpole_case(const std::string &id, const std::vector<double> &a, double gain, size_t n) {
  std::vector<double> x = noise(n), zi = noise(a.size() - 1, 0.5);
  QNTP_doublematrix *A = row(a), *X = row(x), *Z = row(zi);
  QNTP_doublematrix *Y = QNTP_doublevector_new_row(static_cast<int32_t>(n));
  check(QNTP_doublevector_allpole_filter(A, X, Z, Y, gain), "all-pole filter");
  // The gain takes the place of the numerator: 0.7 is written as a one-element b beside the full
  // a, whose leading coefficient need not be 1.
  put(id + "_b", {gain}), put(id + "_a", a), put(id + "_x", x), put(id + "_zi", zi);
  put(id + "_y", items(Y)), put(id + "_zf", items(Z));
  std::fprintf(cases, "filter %s\n", id.c_str());
  for (QNTP_doublematrix *p : {A, X, Z, Y}) QNTP_doublematrix_delete(p);
}

void autocorrelation_case(const std::string &id, size_t n, uint32_t lags) {
  std::vector<double> x = noise(n);
  // R starts with a single element, and items(R) reads its size only after the call, so _r has
  // whatever length the routine gave it.
  QNTP_doublematrix *X = row(x), *R = QNTP_doublevector_new_row(1);
  check(QNTP_doublevector_autocorrelation(X, lags, R), "autocorrelation");
  put(id + "_x", x), put(id + "_r", items(R));
  std::fprintf(cases, "autocorrelation %s %u\n", id.c_str(), lags);
  QNTP_doublematrix_delete(X), QNTP_doublematrix_delete(R);
}

void window_cases() {
  for (int w : {1, 2, 3, 4, 5, 16, 51, 64, 400}) {
    // Windowing a row of ones yields the window itself, so the output can be compared directly
    // with a reference window.
    QNTP_doublematrix *ones = row(std::vector<double>(static_cast<size_t>(w), 1.0));
    QNTP_doublematrix *out = QNTP_doublevector_new_row(w);
    check(QNTP_doublematrix_hann_rows(ones, out), "Hann rows");
    const std::string id = "hann" + std::to_string(w);
    put(id + "_w", items(out));
    std::fprintf(cases, "hann %s %d\n", id.c_str(), w);
    QNTP_doublematrix_delete(ones), QNTP_doublematrix_delete(out);
  }
  // k runs on across both loops, so each pair of length and beta gets its own name: kaiser0 to
  // kaiser5 have length 1, and kaiser7 has length 2 with beta 0.5.
  int k = 0;
  for (int n : {1, 2, 3, 8, 51, 64}) {
    for (double beta : {0.0, 0.5, 2.0, 5.0, 8.6, 10.0}) {
      QNTP_doublematrix *v = QNTP_doublevector_new_row(n);
      check(QNTP_doublevector_win_kaiser(v, 0, beta), "Kaiser window");
      const std::string id = "kaiser" + std::to_string(k++);
      put(id + "_w", items(v));
      // Seventeen significant digits let the reader recover exactly the beta used here.
      std::fprintf(cases, "kaiser %s %d %.17g\n", id.c_str(), n, beta);
      QNTP_doublematrix_delete(v);
    }
  }
}

// The input 1 to n makes each element's new place visible. Odd lengths matter because there the
// two shifts differ: in numpy, five elements become 4 5 1 2 3 under fftshift and 3 4 5 1 2 under
// ifftshift. For even lengths they agree.
void shift_cases() {
  for (int n = 1; n <= 9; ++n) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(i + 1);
    QNTP_doublematrix *X = row(x), *S = QNTP_doublevector_new_row(n), *I = QNTP_doublevector_new_row(n);
    check(QNTP_doublevector_fftshift(X, S), "fftshift");
    check(QNTP_doublevector_ifftshift(X, I), "ifftshift");
    const std::string id = "shift" + std::to_string(n);
    put(id + "_x", x), put(id + "_fftshift", items(S)), put(id + "_ifftshift", items(I));
    std::fprintf(cases, "shift %s\n", id.c_str());
    for (QNTP_doublematrix *p : {X, S, I}) QNTP_doublematrix_delete(p);
  }
}

void fft_cases() {
  for (uint32_t n : {2u, 4u, 6u, 8u, 10u, 64u, 100u, 480u, 512u, 1000u, 1024u, 4096u}) {
    QNGEN_fftsmemory *s = QNGEN_fftsmemory_new(n);
    std::vector<double> x = noise(n + 3);  // values past n are not transformed
    QNTP_doublematrix *X = row(x);
    QNTP_complexdoublearray *spec = QNTP_complexdoublearray_new();
    check(QNTP_doublevector_fft(X, s, spec), "forward FFT");
    const double *p = static_cast<const double *>(spec->data);
    const std::string id = "fft" + std::to_string(n);
    put(id + "_x", {x.begin(), x.begin() + n});
    // The spectrum is n complex bins stored as real and imaginary pairs, hence 2 * n doubles. It
    // must be saved here, before the loop below overwrites the same storage.
    put(id + "_X", std::vector<double>(p, p + 2 * n));

    // The inverse of an arbitrary (not conjugate-symmetric) spectrum.
    std::vector<double> bins = noise(2 * n);
    // Reuses the array the forward transform has already sized to n bins. Bin k occupies doubles
    // 2k and 2k + 1.
    for (uint32_t k = 0; k < n; ++k) {
      double *z = static_cast<double *>(spec->data) + 2 * k;
      z[0] = bins[2 * k], z[1] = bins[2 * k + 1];
    }
    QNTP_doublematrix *back = QNTP_doublevector_new_row(static_cast<int32_t>(n));
    check(QNTP_doublevector_ifft(spec, s, back), "inverse FFT");
    put(id + "_bins", bins), put(id + "_back", items(back));
    std::fprintf(cases, "fft %s %u\n", id.c_str(), n);
    QNTP_doublematrix_delete(X), QNTP_doublematrix_delete(back);
    QNTP_complexdoublearray_delete(spec);
    QNGEN_fftsmemory_delete(s);
  }
}

void level_cases() {
  std::vector<double> a = noise(301, 3.0), b = noise(301, 3.0);
  QNTP_doublematrix *A = row(a), *B = row(b);
  const std::string id = "levels";
  put(id + "_a", a), put(id + "_b", b);
  // The file carries no labels, so a reader depends on this order: overall RMS, RMS between onset
  // 10 and offset 200, RMS error, mean error.
  put(id + "_values", {QNTP_doublematrix_RMS(A), QNTP_doublevector_RMS_onset_offset(A, 10, 200),
                       QNTP_doublematrix_rms_err(A, B), QNTP_doublematrix_mean_err(A, B)});
  std::fprintf(cases, "levels %s\n", id.c_str());
  QNTP_doublematrix_delete(A), QNTP_doublematrix_delete(B);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s output-dir\n", argv[0]);
    return 2;
  }
  dir = argv[1];
  std::error_code ec;
  // The error code keeps this call from throwing on a filesystem error. If the directory is
  // unusable, opening cases.txt below fails and reports it.
  std::filesystem::create_directories(dir, ec);
  cases = std::fopen((dir + "/cases.txt").c_str(), "w");
  if (!cases) {
    std::perror(argv[1]);
    return 1;
  }
  // The splits include both extremes: 1 leaves a single sample in the first piece and 199 of 200
  // leaves one in the second. Only this first case starts from a zero state.
  lfilter_case("lf_fir_longer", {0.2, 0.3, -0.1, 0.05}, {1.0, -0.4}, 300, 137, false);
  lfilter_case("lf_iir_longer", {0.5}, {1.0, -0.9, 0.2, -0.05}, 300, 1, true);
  lfilter_case("lf_equal", {0.1, 0.2, 0.3}, {1.0, -0.5, 0.25}, 257, 128, true);
  lfilter_case("lf_scaled_lead", {1.0, -2.0, 1.0}, {2.5, -1.0, 0.3}, 200, 199, true);
  lfilter_case("lf_long", noise(9), {1.0, -0.3, 0.1, 0.05, -0.02, 0.01, 0.0, 0.002}, 400, 250, true);
  fir_case("fir", 6, 200);
  allpole_case("allpole", {1.5, -0.9, 0.3}, 0.7, 200);
  autocorrelation_case("ac_short_lags", 50, 12);
  // Asks for more lags than the 20 samples can overlap.
  autocorrelation_case("ac_long_lags", 20, 30);
  window_cases();
  shift_cases();
  fft_cases();
  level_cases();
  std::fclose(cases);
  // Zero means the routines reported success and the arrays were written; whether the values are
  // right is judged elsewhere.
  return failed ? 1 : 0;
}
