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

// A random source of one's own, for code that must not share the process's generator (two
// vocoders on two channels, each reproducible on its own): a 64-bit linear congruential
// generator whose top 31 bits are the uniform values, and the polar method of QNGEN_randn with
// its own cached partner. Seeding also drops the cached value, so a seed fixes the whole stream.
typedef struct QNGEN_randstate {
  uint64_t state;
  double cached;
  int32_t has_cached;
} QNGEN_randstate;

// NULL is ignored.
void QNGEN_randstate_seed(QNGEN_randstate *r, uint64_t seed);
// A uniform value 0 .. 2147483647; 0 for NULL.
int32_t QNGEN_rand_r(QNGEN_randstate *r);
// A standard normal value from r's stream; 0.0 for NULL.
double QNGEN_randn_r(QNGEN_randstate *r);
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
