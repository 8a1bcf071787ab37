// FFT set-ups over FFTW: single-precision complex plans for the transforms, double-precision
// real plans for real set-ups, all planned with FFTW_ESTIMATE so that plans (and so results) do
// not depend on timing measurements.
#include "foundation/qngen_fftsmemory.h"

#include <fftw3.h>
#include <limits.h>

#include <cstring>
#include <mutex>

#include "foundation/qntp_mem.h"

namespace {

// The function-local static is built on first use, thread-safely, so set-ups can be made even
// during static initialisation. The mutex is not recursive.
std::mutex &planner_mutex() {
  static std::mutex m;
  return m;
}

constexpr size_t kAlignment = 32;

// Shared constructor for both kinds of set-up. A non-null result does not mean a usable one:
// without a buffer or plans it is still returned, and the ready checks below are what tell the
// difference.
QNGEN_fftsmemory *make(uint32_t n, bool real) {
  if (n == 0) return nullptr;
  QNGEN_fftsmemory *s = static_cast<QNGEN_fftsmemory *>(QNTP_malloc(sizeof(QNGEN_fftsmemory)));
  if (!s) return nullptr;
  s->real = real ? 1 : 0;
  s->size = n;
  // The planner takes a signed length; longer transforms get no buffer and no plans.
  if (n > static_cast<uint32_t>(INT_MAX)) return s;
  // For n = 512 this is 8192 bytes. A complex set-up splits them into two halves of 4096; a real
  // one needs 4096 bytes for its input and 257 * 16 = 4112 for its spectrum, so it runs past the
  // first half.
  void *buffer = QNGEN_aligned_malloc(kAlignment, static_cast<size_t>(n) * 16u);
  if (!buffer) return s;
  s->input = static_cast<QNGEN_fftcomplex *>(buffer);
  s->output = s->input + n;  // 8 n bytes on: n complex floats

  const int len = static_cast<int>(n);
  // Taken only after the allocation, so that other threads wait for the planning alone.
  std::lock_guard<std::mutex> lock(planner_mutex());
  if (real) {
    double *in = static_cast<double *>(buffer);
    fftw_complex *spectrum = static_cast<fftw_complex *>(buffer);
    s->forward = fftw_plan_dft_r2c_1d(len, in, spectrum, FFTW_ESTIMATE);
    s->inverse = fftw_plan_dft_c2r_1d(len, spectrum, in, FFTW_ESTIMATE);
  } else {
    fftwf_complex *in = reinterpret_cast<fftwf_complex *>(s->input);
    fftwf_complex *out = reinterpret_cast<fftwf_complex *>(s->output);
    s->forward = fftwf_plan_dft_1d(len, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    // The backward plan also runs from input to output, so both directions load input and read
    // their result from output.
    s->inverse = fftwf_plan_dft_1d(len, in, out, FFTW_BACKWARD, FFTW_ESTIMATE);
  }
  return s;
}

bool complex_setup_ready(const QNGEN_fftsmemory *s) {
  // Real set-ups hold plans of another precision and layout: running them here would misuse them.
  return s && s->size != 0 && !s->real && s->forward && s->inverse && s->input && s->output;
}

// The output pointer is not tested, because the real transforms work in place through input alone.
bool real_setup_ready(const QNGEN_fftsmemory *s) {
  return s && s->size != 0 && s->real && s->forward && s->inverse && s->input;
}

// The array carries its element size at run time; the transforms read its data as pairs of
// doubles, so another element type would be misread.
bool is_complex_array(const QNTP_complexdoublearray *X) {
  return X && X->elem_size == sizeof(QNTP_complexdouble);
}

}  // namespace

extern "C" {

// A thread holding this lock must not create or delete a set-up before it unlocks, since both take
// the same mutex and would deadlock.
void QNGEN_fft_planner_lock(void) { planner_mutex().lock(); }
void QNGEN_fft_planner_unlock(void) { planner_mutex().unlock(); }

QNGEN_fftsmemory *QNGEN_fftsmemory_new(uint32_t n) { return make(n, false); }
QNGEN_fftsmemory *QNGEN_fftsmemory_new_real(uint32_t n) { return make(n, true); }

// The real flag picks the library that made the plans, as double and single precision plans need
// their own destroy functions. No transform may still be running on the set-up. Freeing input
// releases the whole buffer; output only points into it.
void QNGEN_fftsmemory_delete(QNGEN_fftsmemory *s) {
  if (!s) return;
  {
    std::lock_guard<std::mutex> lock(planner_mutex());
    if (s->real) {
      if (s->forward) fftw_destroy_plan(static_cast<fftw_plan>(s->forward));
      if (s->inverse) fftw_destroy_plan(static_cast<fftw_plan>(s->inverse));
    } else {
      if (s->forward) fftwf_destroy_plan(static_cast<fftwf_plan>(s->forward));
      if (s->inverse) fftwf_destroy_plan(static_cast<fftwf_plan>(s->inverse));
    }
  }
  QNGEN_aligned_free(s->input);
  QNTP_free(s);
}

// Checks nothing about its arguments: the caller guarantees what the checked form below tests. X
// is resized only when its count differs, so repeated frames of one size skip that step.
int QNTP_doublevector_fft_unsafe(const QNTP_doublematrix *x, QNGEN_fftsmemory *s,
                                 QNTP_complexdoublearray *X) {
  const uint32_t n = s->size;
  if (X->count != n && !QNTP_array_resize(X, n)) return 0;
  const double *px = static_cast<const double *>(x->elements->data);
  float *in = &s->input[0][0];
  for (uint32_t k = 0; k < n; ++k) {
    in[2 * k] = static_cast<float>(px[k]);
    in[2 * k + 1] = 0.0f;
  }
  // The plan is bound to the set-up's own buffer, which is why samples are copied in before it
  // runs and bins copied out after.
  fftwf_execute(static_cast<fftwf_plan>(s->forward));
  const float *out = &s->output[0][0];
  double *pX = static_cast<double *>(X->data);
  for (uint32_t k = 0; k < 2 * n; ++k) pX[k] = static_cast<double>(out[k]);
  return 1;
}

// The set-up is tested before its size is read, and x may be longer than n, in which case the rest
// is ignored.
int QNTP_doublevector_fft(const QNTP_doublematrix *x, QNGEN_fftsmemory *s, QNTP_complexdoublearray *X) {
  if (!_QNTP_doublematrix_checkmem(x) || !complex_setup_ready(s) || !is_complex_array(X)) return 0;
  if (x->elements->count < s->size) return 0;
  return QNTP_doublevector_fft_unsafe(x, s, X);
}

// Unlike the forward transform it cannot resize its destination, so x must already hold n values.
// The result is unscaled: the spectrum of 1, 2, 3, 4 comes back as 4, 8, 12, 16, and the caller
// divides by n where that matters.
int QNTP_doublevector_ifft_unsafe(const QNTP_complexdoublearray *X, QNGEN_fftsmemory *s,
                                  QNTP_doublematrix *x) {
  const uint32_t n = s->size;
  const double *pX = static_cast<const double *>(X->data);
  float *in = &s->input[0][0];
  for (uint32_t k = 0; k < 2 * n; ++k) in[k] = static_cast<float>(pX[k]);
  fftwf_execute(static_cast<fftwf_plan>(s->inverse));
  const float *out = &s->output[0][0];
  double *px = static_cast<double *>(x->elements->data);
  // Steps over the imaginary parts, which are near zero when the spectrum is Hermitian and are
  // dropped in any case.
  for (uint32_t k = 0; k < n; ++k) px[k] = static_cast<double>(out[2 * k]);
  return 1;
}

int QNTP_doublevector_ifft(const QNTP_complexdoublearray *X, QNGEN_fftsmemory *s, QNTP_doublematrix *x) {
  if (!_QNTP_doublematrix_checkmem(x) || !complex_setup_ready(s) || !is_complex_array(X)) return 0;
  if (x->elements->count < s->size || X->count < s->size) return 0;
  return QNTP_doublevector_ifft_unsafe(X, s, x);
}

int QNTP_doublevector_rfft_unsafe(const QNTP_doublematrix *x, QNGEN_fftsmemory *s,
                                  QNTP_complexdoublearray *X) {
  const uint32_t n = s->size;
  // The input 1, 2, 3, 4 has n = 4 and gives 3 bins: 10, -2 + 2i and -2. Bin 3 would be the
  // conjugate of bin 1.
  const uint32_t bins = n / 2 + 1;
  if (X->count != bins && !QNTP_array_resize(X, bins)) return 0;
  // The real plans work in place on the buffer: n doubles in, n / 2 + 1 complex doubles out.
  double *work = reinterpret_cast<double *>(s->input);
  std::memcpy(work, x->elements->data, static_cast<size_t>(n) * sizeof(double));
  fftw_execute(static_cast<fftw_plan>(s->forward));
  std::memcpy(X->data, work, static_cast<size_t>(bins) * 2u * sizeof(double));
  return 1;
}

int QNTP_doublevector_rfft(const QNTP_doublematrix *x, QNGEN_fftsmemory *s, QNTP_complexdoublearray *X) {
  if (!_QNTP_doublematrix_checkmem(x) || !real_setup_ready(s) || !is_complex_array(X)) return 0;
  if (x->elements->count < s->size) return 0;
  return QNTP_doublevector_rfft_unsafe(x, s, X);
}

int QNTP_doublevector_irfft_unsafe(const QNTP_complexdoublearray *X, QNGEN_fftsmemory *s,
                                   QNTP_doublematrix *x) {
  const uint32_t n = s->size;
  const uint32_t bins = n / 2 + 1;
  double *work = reinterpret_cast<double *>(s->input);
  // Works on a copy because the inverse plan overwrites its input with the samples, while X must
  // stay unchanged.
  std::memcpy(work, X->data, static_cast<size_t>(bins) * 2u * sizeof(double));
  // A real signal has real bins 0 and n / 2; zeroing their imaginary parts keeps the transform
  // from depending on what the planner's algorithm would do with them.
  work[1] = 0.0;
  // For n = 8 the last bin is 4 and its imaginary part is work[9]. An odd length has no such
  // self-conjugate bin, so its last imaginary part counts.
  if (n % 2 == 0) work[2u * (n / 2) + 1u] = 0.0;
  fftw_execute(static_cast<fftw_plan>(s->inverse));
  std::memcpy(x->elements->data, work, static_cast<size_t>(n) * sizeof(double));
  return 1;
}

int QNTP_doublevector_irfft(const QNTP_complexdoublearray *X, QNGEN_fftsmemory *s, QNTP_doublematrix *x) {
  if (!_QNTP_doublematrix_checkmem(x) || !real_setup_ready(s) || !is_complex_array(X)) return 0;
  // X needs only the half spectrum here, 257 bins for n = 512, where the complex inverse asks for
  // all 512.
  if (x->elements->count < s->size || X->count < s->size / 2 + 1) return 0;
  return QNTP_doublevector_irfft_unsafe(X, s, x);
}

}  // extern "C"
