// Pitch downsampling and search.
#include "codec/quenlt_pitch.h"

#include "codec/quenlt_lpc.h"

namespace {

// The two best normalised correlations xcorr[i]^2 / energy of y over the window at lag i.
void find_best_pitch(const float *xcorr, const float *y, int len, int max_pitch, int *best_pitch) {
  // Starts at 1, not 0, so a silent window still has a positive energy to compare with.
  float Syy = 1;
  // With -1 over 0 both tests below reduce to 0 > -Syy, so the first positive correlation takes
  // first place whatever its size. Without one, lags 0 and 1 are returned.
  float best_num[2] = {-1, -1};
  float best_den[2] = {0, 0};
  best_pitch[0] = 0;
  best_pitch[1] = 1;
  for (int j = 0; j < len; j++) Syy += y[j] * y[j];
  for (int i = 0; i < max_pitch; i++) {
    if (xcorr[i] > 0) {
      // Scaled so that squaring neither underflows nor overflows.
      const float xcorr16 = xcorr[i] * 1e-12f;
      const float num = xcorr16 * xcorr16;
      // Compares num / Syy with the stored ratio by cross-multiplying, which needs no division.
      // The runner-up is tested first because a lag that cannot beat it cannot beat the best
      // either.
      if (num * best_den[1] > best_num[1] * Syy) {
        if (num * best_den[0] > best_num[0] * Syy) {
          best_num[1] = best_num[0];
          best_den[1] = best_den[0];
          best_pitch[1] = best_pitch[0];
          best_num[0] = num;
          best_den[0] = Syy;
          best_pitch[0] = i;
        } else {
          best_num[1] = num;
          best_den[1] = Syy;
          best_pitch[1] = i;
        }
      }
    }
    // Slides the energy window one sample on, so y must hold len + max_pitch values. Rounding in
    // this running difference could drift to zero or below, hence the floor of 1.
    Syy += y[i + len] * y[i + len] - y[i] * y[i];
    if (Syy < 1) Syy = 1;
  }
}

inline int iabs(int a) { return a < 0 ? -a : a; }

}  // namespace

extern "C" {

void pitch_downsample(const float *const *x, float *x_lp, int len, int C) {
  if (len > QUENLT_MAX_PITCH_HISTORY) len = QUENLT_MAX_PITCH_HISTORY;
  const int half = len >> 1;
  // Weights 1/4, 1/2, 1/4 smooth the signal before every second sample is dropped.
  for (int i = 1; i < half; i++) x_lp[i] = .5f * (.5f * (x[0][2 * i - 1] + x[0][2 * i + 1]) + x[0][2 * i]);
  x_lp[0] = .5f * (.5f * x[0][1] + x[0][0]);
  if (C == 2) {
    for (int i = 1; i < half; i++) x_lp[i] += .5f * (.5f * (x[1][2 * i - 1] + x[1][2 * i + 1]) + x[1][2 * i]);
    x_lp[0] += .5f * (.5f * x[1][1] + x[1][0]);
  }
  // Whitening: the search then follows the pitch rather than the formants.
  float ac[5];
  _quenlt_autocorr(x_lp, ac, nullptr, 0, 4, half);
  ac[0] *= 1.0001f;  // a noise floor 40 dB down
  // Tapers the higher lags slightly, by about 0.1 % at lag 4, which keeps the predictor better
  // conditioned.
  for (int i = 1; i <= 4; i++) ac[i] -= ac[i] * (.008f * i) * (.008f * i);
  float lpc[4];
  _quenlt_lpc(lpc, ac, 4);
  float tmp = 1.f;
  for (int i = 0; i < 4; i++) {
    tmp = .9f * tmp;
    lpc[i] = lpc[i] * tmp;
  }
  const float c1 = .8f;
  // The product of the predictor filter and 1 + 0.8 z^-1, so one five-tap pass applies both.
  const float lpc2[5] = {lpc[0] + .8f, lpc[1] + c1 * lpc[0], lpc[2] + c1 * lpc[1], lpc[3] + c1 * lpc[2],
                         c1 * lpc[3]};
  float mem[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < half; i++) {
    const float xi = x_lp[i];
    float sum = xi;
    // The filter runs in place, so mem keeps the last five unfiltered inputs that x_lp no longer
    // holds.
    for (int j = 0; j < 5; j++) sum += lpc2[j] * mem[j];
    for (int j = 4; j >= 1; j--) mem[j] = mem[j - 1];
    mem[0] = xi;
    x_lp[i] = sum;
  }
}

void pitch_search(const float *x_lp, const float *y, int len, int max_pitch, int *pitch) {
  // The arrays below are sized for these limits: at 1024 each, lag >> 2 is 512 and fills y_lp4
  // exactly.
  if (len <= 0 || max_pitch <= 0 || len > QUENLT_MAX_PITCH_HISTORY || max_pitch > QUENLT_MAX_PITCH_HISTORY) {
    *pitch = 0;
    return;
  }
  const int lag = len + max_pitch;
  float x_lp4[QUENLT_MAX_PITCH_HISTORY / 4];
  float y_lp4[QUENLT_MAX_PITCH_HISTORY / 2];
  float xcorr[QUENLT_MAX_PITCH_HISTORY / 2] = {};
  // A coarse search at a quarter of the rate, then a fine one at half the rate around the two
  // best coarse lags.
  for (int j = 0; j < len >> 2; j++) x_lp4[j] = x_lp[2 * j];
  for (int j = 0; j < lag >> 2; j++) y_lp4[j] = y[2 * j];
  for (int i = 0; i < max_pitch >> 2; i++) {
    float sum = 0;
    for (int j = 0; j < len >> 2; j++) sum += x_lp4[j] * y_lp4[i + j];
    xcorr[i] = sum;
  }
  int best_pitch[2] = {0, 0};
  find_best_pitch(xcorr, y_lp4, len >> 2, max_pitch >> 2, best_pitch);
  for (int i = 0; i < max_pitch >> 1; i++) {
    xcorr[i] = 0;
    // Coarse lag 40 becomes 80 here, so only 78 to 82 are correlated. Lags left at 0 are passed
    // over by find_best_pitch.
    if (iabs(i - 2 * best_pitch[0]) > 2 && iabs(i - 2 * best_pitch[1]) > 2) continue;
    float sum = 0;
    for (int j = 0; j < len >> 1; j++) sum += x_lp[j] * y[i + j];
    xcorr[i] = sum < -1 ? -1 : sum;
  }
  find_best_pitch(xcorr, y, len >> 1, max_pitch >> 1, best_pitch);
  // Half-sample refinement from the neighbours' correlations.
  int offset = 0;
  // A peak at either end lacks a neighbour to compare, so it gets no refinement.
  if (best_pitch[0] > 0 && best_pitch[0] < (max_pitch >> 1) - 1) {
    const float a = xcorr[best_pitch[0] - 1];
    const float b = xcorr[best_pitch[0]];
    const float c = xcorr[best_pitch[0] + 1];
    if ((c - a) > .7f * (b - a))
      offset = 1;
    else if ((a - c) > .7f * (b - c))
      offset = -1;
  }
  *pitch = 2 * best_pitch[0] - offset;
}

}  // extern "C"
