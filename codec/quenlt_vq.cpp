// Vector quantisation of band shapes.
#include "codec/quenlt_vq.h"

#include <math.h>

#include "codec/quenlt_cwrs.h"

namespace {

// Rotation strength per spreading mode (light, normal, aggressive).
const int kSpreadFactor[3] = {15, 10, 5};

// Givens rotations between values d apart, forward then backward over the block, so that
// energy spreads across the whole block whichever way it is walked.
void exp_rotation1(float *X, int len, int d, float c, float s) {
  const float ms = -s;
  float *x = X;
  for (int i = 0; i < len - d; i++) {
    const float x1 = x[0];
    const float x2 = x[d];
    x[d] = c * x2 + s * x1;
    *x++ = c * x1 + ms * x2;
  }
  x = &X[len - 2 * d - 1];
  for (int i = len - 2 * d - 1; i >= 0; i--) {
    const float x1 = x[0];
    const float x2 = x[d];
    x[d] = c * x2 + s * x1;
    *x-- = c * x1 + ms * x2;
  }
}

unsigned collapse_mask(const int *iy, int N, int B) {
  if (B <= 1) return 1;
  const int N0 = N / B;
  unsigned mask = 0;
  for (int i = 0; i < B; i++) {
    int any = 0;
    for (int j = 0; j < N0; j++) any |= iy[i * N0 + j];
    mask |= static_cast<unsigned>(any != 0) << i;
  }
  return mask;
}

void normalise_residual(const int *iy, float *X, int N, float Ryy, float gain) {
  const float g = (1.f / sqrtf(Ryy)) * gain;
  for (int i = 0; i < N; i++) X[i] = g * static_cast<float>(iy[i]);
}

}  // namespace

extern "C" {

void exp_rotation(float *X, int len, int dir, int stride, int K, int spread) {
  if (2 * K >= len || spread == 0) return;
  const int factor = kSpreadFactor[spread - 1];
  const float gain = static_cast<float>(len) / static_cast<float>(len + factor * K);
  const float theta = 0.5f * (gain * gain);
  const float c = static_cast<float>(cos(M_PI / 2 * static_cast<double>(theta)));
  const float s = static_cast<float>(cos(M_PI / 2 * static_cast<double>(1.f - theta)));
  int stride2 = 0;
  if (len >= 8 * stride) {
    // About sqrt(len / stride), rounded: the second rotation pairs values that far apart.
    stride2 = 1;
    while ((stride2 * stride2 + stride2) * stride + (stride >> 2) < len) stride2++;
  }
  len /= stride;
  for (int i = 0; i < stride; i++) {
    if (dir < 0) {
      if (stride2) exp_rotation1(X + i * len, len, stride2, s, c);
      exp_rotation1(X + i * len, len, 1, c, s);
    } else {
      exp_rotation1(X + i * len, len, 1, c, -s);
      if (stride2) exp_rotation1(X + i * len, len, stride2, s, -c);
    }
  }
}

void quenlt_renormalise_vector(float *X, int N, float gain) {
  float E = 1e-15f;
  for (int i = 0; i < N; i++) E += X[i] * X[i];
  const float g = (1.f / sqrtf(E)) * gain;
  for (int i = 0; i < N; i++) X[i] = g * X[i];
}

unsigned quenlt_alg_quant(float *X, int N, int K, int spread, int B, int resynth, quenlt_ec_enc *enc,
                          float gain) {
  if (N <= 0 || N > QUENLT_MAX_BAND_BINS || K <= 0 || K > QUENLT_MAX_PULSES) return 0;
  float y[QUENLT_MAX_BAND_BINS];
  int iy[QUENLT_MAX_BAND_BINS];
  float signx[QUENLT_MAX_BAND_BINS];

  exp_rotation(X, N, 1, B, K, spread);

  for (int j = 0; j < N; j++) {
    if (X[j] > 0) {
      signx[j] = 1;
    } else {
      signx[j] = -1;
      X[j] = -X[j];
    }
    iy[j] = 0;
    y[j] = 0;
  }
  float xy = 0, yy = 0;
  int pulsesLeft = K;

  // Many pulses: start from the projection onto the pyramid, rounded towards zero so that the
  // greedy search below only ever adds pulses.
  if (K > (N >> 1)) {
    float sum = 0;
    for (int j = 0; j < N; j++) sum += X[j];
    // A shape with no energy (or no number) becomes one pulse position.
    if (!(sum > 1e-15f)) {
      X[0] = 1.f;
      for (int j = 1; j < N; j++) X[j] = 0;
      sum = 1.f;
    }
    const float rcp = static_cast<float>(K - 1) * (1.f / sum);
    for (int j = 0; j < N; j++) {
      iy[j] = static_cast<int>(floorf(rcp * X[j]));
      y[j] = static_cast<float>(iy[j]);
      yy += y[j] * y[j];
      xy += X[j] * y[j];
      y[j] *= 2;
      pulsesLeft -= iy[j];
    }
  }
  // Should the projection leave far too many pulses, they all go to the first position.
  if (pulsesLeft > N + 3) {
    const float tmp = static_cast<float>(pulsesLeft);
    yy += tmp * tmp;
    yy += tmp * y[0];
    iy[0] += pulsesLeft;
    pulsesLeft = 0;
  }
  for (int i = 0; i < pulsesLeft; i++) {
    // Maximise Rxy / sqrt(Ryy) without dividing: compare cross products of the squares. y holds
    // twice the pulses, which is the growth of yy when one pulse is added there.
    int best = 0;
    float best_num = -1e15f;
    float best_den = 0;
    yy += 1;
    for (int j = 0; j < N; j++) {
      float Rxy = xy + X[j];
      const float Ryy = yy + y[j];
      Rxy = Rxy * Rxy;
      if (best_den * Rxy > Ryy * best_num) {
        best_den = Ryy;
        best_num = Rxy;
        best = j;
      }
    }
    xy += X[best];
    yy += y[best];
    y[best] += 2;
    iy[best]++;
  }
  for (int j = 0; j < N; j++) {
    X[j] = signx[j] * X[j];
    if (signx[j] < 0) iy[j] = -iy[j];
  }
  quenlt_encode_pulses(iy, N, K, enc);
  if (resynth) {
    normalise_residual(iy, X, N, yy, gain);
    exp_rotation(X, N, -1, B, K, spread);
  }
  return collapse_mask(iy, N, B);
}

unsigned quenlt_alg_unquant(float *X, int N, int K, int spread, int B, quenlt_ec_dec *dec, float gain) {
  if (N <= 0 || N > QUENLT_MAX_BAND_BINS || K <= 0 || K > QUENLT_MAX_PULSES) return 0;
  int iy[QUENLT_MAX_BAND_BINS];
  const float Ryy = static_cast<float>(quenlt_decode_pulses(iy, N, K, dec));
  normalise_residual(iy, X, N, Ryy, gain);
  exp_rotation(X, N, -1, B, K, spread);
  return collapse_mask(iy, N, B);
}

}  // extern "C"
