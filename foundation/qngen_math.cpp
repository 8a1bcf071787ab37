#include "foundation/qngen_math.h"

#include <cmath>
#include <cstdlib>

namespace {

// The second value of each Gaussian pair, handed out by the next call.
double g_cached = 0.0;
bool g_cached_valid = false;

constexpr double kPi = 3.14159265358979323846;

// The polar (Marsaglia) method over a uniform source of values 0 .. 2147483647: a pair of normal
// values per accepted point, the second kept for the next call.
template <class Uniform>
double polar_normal(Uniform uniform, double *cached, bool *has_cached) {
  if (*has_cached) {
    *has_cached = false;
    return *cached;
  }
  double u1, u2, s;
  do {
    u1 = 2.0 * uniform() / 2147483647.0 - 1.0;
    u2 = 2.0 * uniform() / 2147483647.0 - 1.0;
    s = u1 * u1 + u2 * u2;
  } while (!(s > 0.0 && s < 1.0));
  double f = std::sqrt(-2.0 * std::log(s) / s);
  *cached = u2 * f;
  *has_cached = true;
  return u1 * f;
}

}  // namespace

extern "C" {

double QNGEN_randn(void) {
  return polar_normal([] { return static_cast<double>(std::rand()); }, &g_cached, &g_cached_valid);
}

void QNGEN_randstate_seed(QNGEN_randstate *r, uint64_t seed) {
  if (!r) return;
  r->state = seed;
  r->cached = 0.0;
  r->has_cached = 0;
}

int32_t QNGEN_rand_r(QNGEN_randstate *r) {
  if (!r) return 0;
  // Knuth's MMIX constants; the low bits of such a generator are poor, so only the top 31 go out.
  r->state = r->state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<int32_t>(r->state >> 33);
}

double QNGEN_randn_r(QNGEN_randstate *r) {
  if (!r) return 0.0;
  bool has = r->has_cached != 0;
  double v = polar_normal([r] { return static_cast<double>(QNGEN_rand_r(r)); }, &r->cached, &has);
  r->has_cached = has ? 1 : 0;
  return v;
}

double QNGEN_hanning(int32_t N, int32_t n) {
  if (N == 1) return 1.0;
  return 0.5 - 0.5 * std::cos(2.0 * kPi * n / (N - 1));
}

double QNGEN_hanning_zp(int32_t N, int32_t n) {
  if (N == 0) return 0.0;
  return 0.5 + 0.5 * std::cos(2.0 * kPi * n / N);
}

double QNGEN_safe_invert(double x) {
  if (x >= 1e9 || x <= -1e9) return 0.0;
  if (x >= 0.0 && x <= 1e-9) return 1e9;
  if (x >= -1e-9 && x < 0.0) return -1e9;
  return 1.0 / x;
}

double QNGEN_roundd(int32_t d, double x) {
  double p = std::pow(10.0, d);
  double y = x * p + 0.5;
  // Beyond the 64-bit range (or NaN) there is nothing to cut off.
  if (!(std::fabs(y) < 9.2e18)) return x;
  return static_cast<double>(static_cast<int64_t>(y)) / p;
}

float QNGEN_roundf(int32_t d, float x) {
  float p = static_cast<float>(std::pow(10.0, d));
  float y = x * p + 0.5f;
  if (!(std::fabs(y) < 9.2e18f)) return x;
  return static_cast<float>(static_cast<int64_t>(y)) / p;
}

}  // extern "C"
