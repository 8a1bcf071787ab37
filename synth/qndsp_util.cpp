#include "synth/qndsp_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/qngen_math.h"
#include "foundation/qntp_char.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The bands reach at most 4 x 60 bins: the spectrum beyond them is zero.
constexpr int32_t kMaxBandBins = 4 * 60;

struct DctTable {
  int32_t n;
  std::vector<float> v;
  explicit DctTable(int32_t bands) : n(bands), v(static_cast<size_t>(bands) * bands) {
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) {
        double c = std::cos((i + 0.5) * j * kPi / n);
        if (j == 0) c *= std::sqrt(0.5);
        v[static_cast<size_t>(i) * n + j] = static_cast<float>(c);
      }
  }
};

}  // namespace

extern "C" {

const char *const QNDSP_VOCODER_NAMES[4] = {"NONE", "MLSA", "LPCVOC", "SRLPCVOC"};
const char *const QNDSP_ACF_NAMES[9] = {"(none)", "MCEP", "LSF", "BLSF", "PVOICE",
                                        "F0",     "LF0",  "BNDAP", "ENERGY"};

const int32_t QNDSP_LPCVOC_BAND_EDGES[QNDSP_LPCVOC_MAX_NO_DCT_CEPS] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 34, 40, 46, 52, 60};
const float QNDSP_LPCVOC_BAND_COMPENSATION[QNDSP_LPCVOC_MAX_NO_DCT_CEPS] = {
    0.8f,      1.0f,  1.0f,  1.0f,      1.0f,      1.0f,      1.0f,
    1.0f,      0.666667f, 0.5f, 0.5f,   0.5f,      0.333333f, 0.25f,
    0.25f,     0.2f,  0.166667f, 0.173913f, 0.166667f, 0.166667f, 0.125f};

const char *QNDSP_vocoder_name(int32_t type) {
  if (type < 0 || type > 3) return nullptr;
  return QNDSP_VOCODER_NAMES[type];
}

int32_t QNDSP_vocoder_by_name(const char *text) {
  if (!text) return -1;
  for (int32_t t = 0; t < 4; ++t)
    if (QNTP_strcmp_nocase(text, QNDSP_VOCODER_NAMES[t])) return t;
  return -1;
}

const char *QNDSP_acf_name(int32_t code) {
  if (code < 0 || code > 8) return QNDSP_ACF_NAMES[0];
  return QNDSP_ACF_NAMES[code];
}

int32_t QNDSP_acf_by_name(const char *text) {
  if (!text) return 0;
  for (int32_t c = 1; c < 9; ++c)
    if (std::strcmp(text, QNDSP_ACF_NAMES[c]) == 0) return c;
  return 0;
}

double QNDSP_randn(void) { return QNGEN_randn(); }

namespace {

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
// Two values side by side; element by element the arithmetic of one.
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

Pair load_pair(const double *p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store_pair(double *p, Pair v) { std::memcpy(p, &v, sizeof v); }

// Candidates of the polar method tested at once (an even count).
constexpr int kCandidates = 8;

// The generator of QNGEN_randstate (a 64-bit linear congruential generator, its top 31 bits the
// uniform values), stepped here in four chains side by side: state t + 4 from state t by the
// generator's fourth power, so that the multiplications do not wait on one another.
constexpr uint64_t kLcgMul = 6364136223846793005ull, kLcgAdd = 1442695040888963407ull;
struct LcgStep {
  uint64_t mul, add;
};
// The generator applied k times, as one step.
constexpr LcgStep lcg_power(int k) {
  LcgStep p{1, 0};
  for (int i = 0; i < k; ++i) p = LcgStep{p.mul * kLcgMul, p.add * kLcgMul + kLcgAdd};
  return p;
}
constexpr LcgStep kLcg[5] = {lcg_power(0), lcg_power(1), lcg_power(2), lcg_power(3), lcg_power(4)};

// The uniform values of kCandidates candidates from r (u1 then u2 of each, as the single draw
// takes them), their points (u1, u2) and s = u1 u2 + u2 u2, and r's state after each candidate.
void draw_candidates(QNGEN_randstate *r, double *u1, double *u2, double *s, uint64_t *after) {
  constexpr int kDraws = 2 * kCandidates;
  static_assert(kDraws % 4 == 0, "whole rounds of the four chains");
  uint64_t x[kDraws];
  const uint64_t x0 = r->state;
  for (int c = 0; c < 4; ++c) x[c] = kLcg[c + 1].mul * x0 + kLcg[c + 1].add;
  for (int t = 4; t < kDraws; ++t) x[t] = kLcg[4].mul * x[t - 4] + kLcg[4].add;
  double k1[kCandidates], k2[kCandidates];
  for (int j = 0; j < kCandidates; ++j) {
    k1[j] = static_cast<double>(static_cast<int32_t>(x[2 * j] >> 33));
    k2[j] = static_cast<double>(static_cast<int32_t>(x[2 * j + 1] >> 33));
    after[j] = x[2 * j + 1];
  }
  r->state = x[kDraws - 1];
  const Pair two = {2.0, 2.0}, top = {2147483647.0, 2147483647.0}, one = {1.0, 1.0};
  for (int j = 0; j < kCandidates; j += 2) {
    const Pair a = two * load_pair(k1 + j) / top - one;
    const Pair b = two * load_pair(k2 + j) / top - one;
    store_pair(u1 + j, a);
    store_pair(u2 + j, b);
    store_pair(s + j, a * a + b * b);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

void QNDSP_randn_fill(QNGEN_randstate *r, double *out, int64_t n) {
  if (!out || n <= 0) return;
  if (!r) {
    std::fill(out, out + n, 0.0);
    return;
  }
  int64_t i = 0;
  if (r->has_cached) {
    // The partner of the last pair, as the next single draw would hand it out.
    out[i++] = r->cached;
    r->has_cached = 0;
  }
  while (i < n) {
    double u1[kCandidates], u2[kCandidates], s[kCandidates];
    uint64_t after[kCandidates];
    draw_candidates(r, u1, u2, s, after);
    // The accepted candidates in their order, found without a branch on each.
    int accepted[kCandidates], count = 0;
    for (int j = 0; j < kCandidates; ++j) {
      accepted[count] = j;
      count += s[j] > 0.0 && s[j] < 1.0 ? 1 : 0;
    }
    const int64_t pairs_left = (n - i + 1) / 2;
    const int use = static_cast<int>(std::min<int64_t>(count, pairs_left));
    // f = sqrt(-2 log(s) / s): the logarithms one by one, the rest two candidates at a time.
    double picked[kCandidates], f[kCandidates];
    for (int t = 0; t < use; ++t) {
      picked[t] = s[accepted[t]];
      f[t] = std::log(picked[t]);
    }
    int t = 0;
#if defined(__SSE2__)
    for (; t + 2 <= use; t += 2) {
      const __m128d st = _mm_loadu_pd(picked + t);
      const __m128d q = _mm_div_pd(_mm_mul_pd(_mm_set1_pd(-2.0), _mm_loadu_pd(f + t)), st);
      _mm_storeu_pd(f + t, _mm_sqrt_pd(q));
    }
#endif
    for (; t < use; ++t) f[t] = std::sqrt(-2.0 * f[t] / picked[t]);
    for (int p = 0; p < use; ++p) {
      const int j = accepted[p];
      out[i++] = u1[j] * f[p];
      r->cached = u2[j] * f[p];
      if (i < n) out[i++] = r->cached;
      else r->has_cached = 1;
    }
    // The generator stands after the last candidate used: the ones drawn past it were never drawn.
    r->state = use == pairs_left ? after[accepted[use - 1]] : after[kCandidates - 1];
  }
}

double QNDSP_hanning(int32_t n, int32_t i) { return QNGEN_hanning(n, i); }
double QNDSP_hanning_zp(int32_t n, int32_t i) { return QNGEN_hanning_zp(n, i); }
double QNDSP_safe_invert(double x) { return QNGEN_safe_invert(x); }

const float *QNDSP_lpcvoc_dct_table(int32_t n) {
  // Made on first use; function-local statics are initialised once even across threads.
  static const DctTable t18(18), t21(21);
  if (n == 18) return t18.v.data();
  if (n == 21) return t21.v.data();
  return nullptr;
}

float QNDSP_lpc_from_cepstrum(float *lpc, int32_t order, const float *cepstrum, int32_t count,
                              int32_t fft_size) {
  const bool order_ok = order >= 1 && order <= QNDSP_LPC_MAX_ORDER;
  if (lpc && order_ok) std::memset(lpc, 0, sizeof(float) * static_cast<size_t>(order));
  if (!lpc || !cepstrum || !order_ok || count < 1 || count > QNDSP_LPCVOC_MAX_NO_DCT_CEPS)
    return 0.0f;
  const int32_t bins = 4 * QNDSP_LPCVOC_BAND_EDGES[count - 1];  // first bin past the bands
  if (fft_size < 2 || bins > fft_size / 2) return 0.0f;

  // Band energies: inverse DCT of the cepstrum, raised 4.0 in c[0], in single precision.
  const int32_t n = count;
  std::vector<float> own;
  const float *table = QNDSP_lpcvoc_dct_table(n);
  if (!table) {
    try {
      own = DctTable(n).v;
    } catch (...) {
      return 0.0f;
    }
    table = own.data();
  }
  float c[QNDSP_LPCVOC_MAX_NO_DCT_CEPS], E[QNDSP_LPCVOC_MAX_NO_DCT_CEPS];
  std::memcpy(c, cepstrum, sizeof(float) * static_cast<size_t>(n));
  c[0] += 4.0f;
  const float scale = static_cast<float>(std::sqrt(2.0 / n));
  for (int32_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (int32_t j = 0; j < n; ++j) sum += c[j] * table[static_cast<size_t>(i) * n + j];
    E[i] = QNDSP_LPCVOC_BAND_COMPENSATION[i] * std::pow(10.0f, scale * sum);
  }

  // Spectrum: linear interpolation between the band energies across each band.
  float X[kMaxBandBins] = {};
  for (int32_t i = 0; i + 1 < n; ++i) {
    const int32_t lo = 4 * QNDSP_LPCVOC_BAND_EDGES[i];
    const int32_t width = 4 * (QNDSP_LPCVOC_BAND_EDGES[i + 1] - QNDSP_LPCVOC_BAND_EDGES[i]);
    for (int32_t j = 0; j < width; ++j) {
      const float frac = static_cast<float>(j) / static_cast<float>(width);
      X[lo + j] = (1.0f - frac) * E[i] + frac * E[i + 1];
    }
  }

  // Autocorrelation: the unnormalised inverse DFT of the real, even spectrum of fft_size bins
  // (bin K - k mirrors bin k), taken directly for the lags needed. Bins from the bands' end up
  // to K / 2 are zero, so each lag is bin 0 plus twice the cosine-weighted bins 1 .. bins - 1.
  float ac[QNDSP_LPC_MAX_ORDER + 1];
  for (int32_t lag = 0; lag <= order; ++lag) {
    double s = X[0];
    for (int32_t k = 1; k < bins; ++k)
      s += 2.0 * X[k] * std::cos(2.0 * kPi * static_cast<double>(lag) * k / fft_size);
    ac[lag] = static_cast<float>(s);
  }
  // A noise floor 40 dB down keeps the recursion stable on near-silent frames; the lag window
  // widens the formant bandwidths a little.
  ac[0] = static_cast<float>(ac[0] + 0.0001 * ac[0] + 0.6842105263157895);
  for (int32_t i = 1; i <= order; ++i) ac[i] = static_cast<float>(ac[i] * (1.0 - 6e-5 * i * i));

  // Levinson-Durbin, stopping once the prediction gain reaches 30 dB.
  float error = ac[0];
  if (ac[0] == 0.0f) return error;
  for (int32_t i = 0; i < order; ++i) {
    float rr = ac[i + 1];
    for (int32_t j = 0; j < i; ++j) rr += lpc[j] * ac[i - j];
    const float r = -rr / error;
    lpc[i] = r;
    for (int32_t j = 0; j < (i + 1) / 2; ++j) {
      const float t1 = lpc[j], t2 = lpc[i - 1 - j];
      lpc[j] = t1 + r * t2;
      lpc[i - 1 - j] = t2 + r * t1;
    }
    error = error - r * r * error;
    if (error < 0.001f * ac[0]) break;
  }
  return error;
}

void QNDSP_lpc_from_cepstrum_wrap(QNTP_floatarray *lpc, int32_t order, const QNTP_floatarray *cep,
                                  int32_t count, int32_t fft_size) {
  if (!lpc || !cep || count < 0 || cep->count < static_cast<uint32_t>(count)) return;
  if (order < 1 || order > QNDSP_LPC_MAX_ORDER) return;
  if (lpc->count < static_cast<uint32_t>(order) && !QNTP_floatarray_resize(lpc, order)) return;
  QNDSP_lpc_from_cepstrum(static_cast<float *>(lpc->data), order, static_cast<const float *>(cep->data),
                          count, fft_size);
}

float QNDSP_approx_ulaw2lin(float u) {
  const float d = u - 128.0f;
  const float s = d >= 0.0f ? 128.50196838378906f : -128.50196838378906f;  // the float of 32768 / 255
  return s * (std::exp(std::fabs(d) * 0.0078125f * 5.545177459716797f) - 1.0f);
}

int32_t QNDSP_approx_lin2ulaw(float x) {
  const float y = 1.0f + std::fabs(x) * 0.0077819824f;  // 255 / 32768
  // ln y from its exponent and a cubic in its mantissa: log2 y = e - 1 + p(m - 1.5), times ln 2.
  uint32_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  const int32_t e = static_cast<int32_t>((bits >> 23) & 0xffu) - 126;
  const uint32_t mbits = (bits & 0x7fffffu) | (127u << 23);
  float mant;
  std::memcpy(&mant, &mbits, sizeof mant);
  const float m = mant - 1.5f;
  const float l = (static_cast<float>(e) + (((0.16541097f * m - 0.3395129f) * m + 0.9590923f) * m - 0.4144542f)) * 0.69315f;
  const float u = 128.0f * l / 5.5451775f;
  float v = x >= 0.0f ? 128.0f + u : 128.0f - u;
  if (!(v >= 0.0f)) v = 0.0f;  // NaN too: no float-to-int conversion of a value out of range
  if (v > 255.0f) v = 255.0f;
  return static_cast<int32_t>(std::floor(v + 0.5f));
}

}  // extern "C"
