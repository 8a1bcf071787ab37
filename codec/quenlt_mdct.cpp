// MDCT through an N/4-point complex FFT.
#include "codec/quenlt_mdct.h"

#include <fftw3.h>
#include <math.h>
#include <string.h>

#include "foundation/qngen_fftsmemory.h"
#include "foundation/qntp_mem.h"

namespace {

// Scratch of one transform: N/4 complex values twice, aligned as FFTW's planning arrays were.
struct alignas(32) Scratch {
  float a[QUENLT_MAX_MDCT / 2];
  float b[QUENLT_MAX_MDCT / 2];
};

inline fftwf_complex *cpx(float *p) { return reinterpret_cast<fftwf_complex *>(p); }

// Sizes of one transform and the eighth-bin turn of its rotations, e^(i pi / (4N)), applied
// exactly: a first-order rotation (cos taken as one) would scale every rotation by
// sqrt(1 + (pi / 4N)^2), an error of 4e-4 per transform for the 40-point short blocks.
struct Geometry {
  int N, N2, N4;
  float sine, cosine;
  Geometry(const quenlt_mdct_lookup *l, int shift)
      : N(l->n >> shift),
        N2(N >> 1),
        N4(N >> 2),
        sine(static_cast<float>(sin(0.7853981633974483 / N))),
        cosine(static_cast<float>(cos(0.7853981633974483 / N))) {}
};
#ifdef QN_NAIVE_DFT
void naive(const float *in, float *out, int n, int sign) {
  for (int k = 0; k < n; k++) {
    double re = 0, im = 0;
    for (int j = 0; j < n; j++) {
      const double a = sign * 2 * M_PI * j * k / n;
      re += in[2 * j] * cos(a) - in[2 * j + 1] * sin(a);
      im += in[2 * j] * sin(a) + in[2 * j + 1] * cos(a);
    }
    out[2 * k] = (float)re;
    out[2 * k + 1] = (float)im;
  }
}
#define fftwf_execute_dft(plan, a, b) \
  naive(reinterpret_cast<float *>(a), reinterpret_cast<float *>(b), N4, plan == l->kfft[shift] ? -1 : 1)
#endif

}  // namespace

extern "C" {

int quenlt_fft_size_ok(int n) {
  if (n <= 0) return 0;
  static const int kRadices[3] = {2, 3, 5};
  for (int p : kRadices)
    while (n % p == 0) n /= p;
  return n == 1;
}

int quenlt_clt_mdct_init(quenlt_mdct_lookup *l, int N, int maxshift) {
  if (!l) return 0;
  l->n = N;
  l->maxshift = maxshift;
  for (int i = 0; i < 4; i++) l->kfft[i] = l->kifft[i] = nullptr;
  l->own_trig = nullptr;
  if (N <= 0 || N > QUENLT_MAX_MDCT || maxshift < 0 || maxshift > 3 || N % (4 << maxshift) != 0) return 0;
  for (int shift = 0; shift <= maxshift; shift++)
    if (!quenlt_fft_size_ok((N >> 2) >> shift)) return 0;
  if (!l->trig) {
    const int n4 = N >> 2;
    float *t = static_cast<float *>(QNTP_malloc(sizeof(float) * static_cast<size_t>(n4 + 1)));
    if (!t) return 0;
    for (int i = 0; i <= n4; i++) t[i] = static_cast<float>(cos(2 * M_PI * i / N));
    l->own_trig = t;
    l->trig = t;
  }
  // Plans are made on aligned arrays of the largest size and later run on the caller's arrays
  // of the same alignment.
  fftwf_complex *pin = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * (N >> 2)));
  fftwf_complex *pout = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * (N >> 2)));
  int ok = pin && pout;
  if (ok) {
    QNGEN_fft_planner_lock();
    for (int shift = 0; shift <= maxshift && ok; shift++) {
      const int m = (N >> 2) >> shift;
      l->kfft[shift] = fftwf_plan_dft_1d(m, pin, pout, FFTW_FORWARD, FFTW_ESTIMATE);
      l->kifft[shift] = fftwf_plan_dft_1d(m, pin, pout, FFTW_BACKWARD, FFTW_ESTIMATE);
      ok = l->kfft[shift] && l->kifft[shift];
    }
    QNGEN_fft_planner_unlock();
  }
  fftwf_free(pin);
  fftwf_free(pout);
  return ok;
}

void quenlt_clt_mdct_clear(quenlt_mdct_lookup *l) {
  if (!l) return;
  QNGEN_fft_planner_lock();
  for (int i = 0; i < 4; i++) {
    if (l->kfft[i]) fftwf_destroy_plan(static_cast<fftwf_plan>(l->kfft[i]));
    if (l->kifft[i]) fftwf_destroy_plan(static_cast<fftwf_plan>(l->kifft[i]));
    l->kfft[i] = l->kifft[i] = nullptr;
  }
  QNGEN_fft_planner_unlock();
  if (l->own_trig) {
    QNTP_free(l->own_trig);
    if (l->trig == l->own_trig) l->trig = nullptr;
    l->own_trig = nullptr;
  }
}

void quenlt_clt_mdct_forward(const quenlt_mdct_lookup *l, const float *in, float *out, const float *window,
                             int overlap, int shift) {
  const Geometry g0(l, shift);
  const int N = g0.N, N2 = g0.N2, N4 = g0.N4;
  const float sine = g0.sine, cosine = g0.cosine;
  const float *trig = l->trig;
  const int a = overlap >> 1;
  Scratch s;
  float *z = s.a;
  // Window, shuffle and fold the four quarter blocks into N/4 complex values.
  {
    int i = 0;
    float *yp = z;
    for (; i < (overlap >> 2); i++) {
      *yp++ = window[a - 1 - 2 * i] * in[a + 2 * i + N2] + window[a + 2 * i] * in[N2 - 1 + a - 2 * i];
      *yp++ = window[a + 2 * i] * in[a + 2 * i] - window[a - 1 - 2 * i] * in[a - 1 - 2 * i];
    }
    for (; i < N4 - (overlap >> 2); i++) {
      *yp++ = in[N2 - 1 + a - 2 * i];
      *yp++ = in[a + 2 * i];
    }
    for (int m = 0; i < N4; i++, m++) {
      *yp++ = window[overlap - 1 - 2 * m] * in[N2 - 1 + a - 2 * i] - window[2 * m] * in[a + 2 * i - N2];
      *yp++ = window[overlap - 1 - 2 * m] * in[a + 2 * i] + window[2 * m] * in[N - 1 + a - 2 * i];
    }
  }
  // Pre-rotation.
  for (int i = 0; i < N4; i++) {
    const float re = z[2 * i], im = z[2 * i + 1];
    const float t0 = trig[i << shift], t1 = trig[(N4 - i) << shift];
    const float yr = -re * t0 - im * t1;
    const float yi = re * t1 - im * t0;
    z[2 * i] = yr * cosine + yi * sine;
    z[2 * i + 1] = yi * cosine - yr * sine;
  }
  float *f = s.b;
  fftwf_execute_dft(static_cast<fftwf_plan>(l->kfft[shift]), cpx(z), cpx(f));
  const float scale = 1.f / static_cast<float>(N4);
  // Post-rotation, with the forward transform's 1/(N/4).
  for (int i = 0; i < N4; i++) {
    const float re = f[2 * i] * scale, im = f[2 * i + 1] * scale;
    const float t0 = trig[i << shift], t1 = trig[(N4 - i) << shift];
    const float yr = re * t0 + im * t1;
    const float yi = re * t1 - im * t0;
    out[2 * i] = yr * cosine - yi * sine;
    out[N2 - 1 - 2 * i] = yi * cosine + yr * sine;
  }
}

void quenlt_clt_mdct_backward(const quenlt_mdct_lookup *l, const float *in, float *out, const float *window,
                              int overlap, int shift) {
  const Geometry g0(l, shift);
  const int N2 = g0.N2, N4 = g0.N4;
  const float sine = g0.sine, cosine = g0.cosine;
  const float *trig = l->trig;
  const int a = overlap >> 1;
  Scratch s;
  float *g = s.a;
  // Pre-rotation.
  for (int i = 0; i < N4; i++) {
    const float x1 = in[2 * i], x2 = in[N2 - 1 - 2 * i];
    const float t0 = trig[i << shift], t1 = trig[(N4 - i) << shift];
    const float yr = x1 * t1 - x2 * t0;
    const float yi = -x2 * t1 - x1 * t0;
    g[2 * i] = yr * cosine - yi * sine;
    g[2 * i + 1] = yi * cosine + yr * sine;
  }
  float *f = s.b;
  fftwf_execute_dft(static_cast<fftwf_plan>(l->kifft[shift]), cpx(g), cpx(f));
  // Post-rotation in place.
  for (int i = 0; i < N4; i++) {
    const float re = f[2 * i], im = f[2 * i + 1];
    const float t0 = trig[i << shift], t1 = trig[(N4 - i) << shift];
    const float yr = re * t0 - im * t1;
    const float yi = im * t0 + re * t1;
    f[2 * i] = yr * cosine - yi * sine;
    f[2 * i + 1] = yi * cosine + yr * sine;
  }
  // De-shuffle into N/2 reals.
  float *h = g;
  for (int i = 0; i < N4; i++) {
    h[2 * i] = -f[2 * i];
    h[2 * i + 1] = f[N2 - 1 - 2 * i];
  }
  // Mirror for time-domain aliasing cancellation: the first overlap samples fold into what the
  // previous block left, the last overlap are this block's windowed tail.
  for (int m = 0; m < a; m++) {
    const float x1 = h[a - 1 - m];
    out[m] -= window[m] * x1;
    out[overlap - 1 - m] += window[overlap - 1 - m] * x1;
  }
  for (int k = a; k < N2 - a; k++) out[a + k] = h[k];
  for (int m = 0; m < a; m++) {
    const float x2 = h[N2 - a + m];
    out[N2 + overlap - 1 - m] = window[m] * x2;
    out[N2 + m] = window[overlap - 1 - m] * x2;
  }
}

}  // extern "C"
