// Linear prediction helpers.
#include "codec/quenlt_lpc.h"

extern "C" {

// The autocorrelation supplies the values from which _quenlt_lpc derives its coefficients, so lag
// must be at least p. With those coefficients fir turns a signal into its prediction residual and
// iir rebuilds it. Both filters keep their history in the caller's mem, letting successive calls
// continue one signal.
uint32_t quenlt_lcg_rand(uint32_t seed) { return 1664525u * seed + 1013904223u; }

void _quenlt_autocorr(const float *x, float *ac, const float *window, int overlap, int lag, int n) {
  if (n > QUENLT_MAX_AUTOCORR) n = QUENLT_MAX_AUTOCORR;
  float xx[QUENLT_MAX_AUTOCORR];
  for (int i = 0; i < n; i++) xx[i] = x[i];
  for (int i = 0; i < overlap && i < n; i++) {
    xx[i] = x[i] * window[i];
    xx[n - i - 1] = x[n - i - 1] * window[i];
  }
  for (; lag >= 0; lag--) {
    float d = 0;
    for (int i = lag; i < n; i++) d += xx[i] * xx[i - lag];
    ac[lag] = d;
  }
  ac[0] += 10;
}

void _quenlt_lpc(float *lpc, const float *ac, int p) {
  float error = ac[0];
  for (int i = 0; i < p; i++) lpc[i] = 0;
  if (ac[0] == 0) return;
  for (int i = 0; i < p; i++) {
    float rr = 0;
    for (int j = 0; j < i; j++) rr += lpc[j] * ac[i - j];
    rr += ac[i + 1];
    const float r = -rr / error;
    lpc[i] = r;
    // Updates mirrored pairs in place; for i = 3, j = 0 pairs with 2, and j = 1 with itself, both
    // writes storing the same value.
    for (int j = 0; j < (i + 1) >> 1; j++) {
      const float tmp1 = lpc[j];
      const float tmp2 = lpc[i - 1 - j];
      lpc[j] = tmp1 + r * tmp2;
      lpc[i - 1 - j] = tmp2 + r * tmp1;
    }
    error = error - r * r * error;
    // Coefficients not reached stay zero from the initial clear.
    if (error < .001f * ac[0]) break;
  }
}

void fir(const float *x, const float *num, float *y, int N, int ord, float *mem) {
  for (int i = 0; i < N; i++) {
    // Saved first because writing y[i] may overwrite x[i].
    const float xi = x[i];
    float sum = xi;
    for (int j = 0; j < ord; j++) sum += num[j] * mem[j];
    if (ord > 0) {
      for (int j = ord - 1; j >= 1; j--) mem[j] = mem[j - 1];
      mem[0] = xi;
    }
    y[i] = sum;
  }
}

void iir(const float *x, const float *den, float *y, int N, int ord, float *mem) {
  for (int i = 0; i < N; i++) {
    float sum = x[i];
    for (int j = 0; j < ord; j++) sum -= den[j] * mem[j];
    if (ord > 0) {
      for (int j = ord - 1; j >= 1; j--) mem[j] = mem[j - 1];
      // The memory takes the output, unlike fir, which stores its input.
      mem[0] = sum;
    }
    y[i] = sum;
  }
}

}  // extern "C"
