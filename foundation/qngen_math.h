// Small numeric helpers for signal and audio code.
#ifndef QN_FOUNDATION_QNGEN_MATH_H
#define QN_FOUNDATION_QNGEN_MATH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Standard normal number (polar method over rand()); every second call returns the cached
// partner of the previous pair. Process-wide state: one thread at a time.
double QNGEN_randn(void);
// 0.5 - 0.5 cos(2 pi n / (N - 1)); 1.0 when N = 1.
double QNGEN_hanning(int32_t N, int32_t n);
// 0.5 + 0.5 cos(2 pi n / N).
double QNGEN_hanning_zp(int32_t N, int32_t n);
// 1 / x bounded to +-1e9; 0.0 for |x| >= 1e9.
double QNGEN_safe_invert(double x);
// trunc(x * 10^d + 0.5) / 10^d.
double QNGEN_roundd(int32_t d, double x);
float QNGEN_roundf(int32_t d, float x);

#ifdef __cplusplus
}
#endif

#endif
