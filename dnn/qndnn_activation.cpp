#include "dnn/qndnn_activation.h"

#include <cmath>
#include <cstring>

#include "dnn/dnn_util.h"
#include "foundation/qntp_char.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define QNDNN_X86 1
#endif

namespace {

// The constants are defined by their bit patterns (given beside each); the hexadecimal literals
// are those patterns exactly, the decimals only their readings.
constexpr float kLog2e = 0x1.715476p+0f;   // 0x3FB8AA3B, 1.442695
constexpr float kUpper = 0x1.9p+5f;        // 0x42480000, 50
constexpr float kLower = -0x1.9p+5f;       // 0xC2480000, -50
constexpr float kC3 = 0x1.3f96a4p-4f;      // 0x3D9FCB52, 0.07802452
constexpr float kC2 = 0x1.cefc4cp-3f;      // 0x3E677E26, 0.22606716
constexpr float kC1 = 0x1.64444cp-1f;      // 0x3F322226, 0.69583356
constexpr float kC0 = 0x1.fff632p-1f;      // 0x3F7FFB19, 0.9999252

inline void sigmoid_block(const float *in, float *out) {
  float e[4], d[4], r[4];
  for (int k = 0; k < 4; ++k) {
    e[k] = QNDNN_fast_exp2(in[k] * kLog2e);
    d[k] = e[k] + 1.0f;
  }
  QNDNN_rcp4(d, r);
  for (int k = 0; k < 4; ++k) out[k] = r[k] * e[k];
}

inline float sigmoid_single(float x) {
  float e = QNDNN_fast_exp2(x * kLog2e);
  return e / (e + 1.0f);
}

inline void tanh_block(const float *in, float *out) {
  float e[4], d[4], r[4];
  for (int k = 0; k < 4; ++k) {
    e[k] = QNDNN_fast_exp2((in[k] + in[k]) * kLog2e);
    d[k] = e[k] + 1.0f;
  }
  QNDNN_rcp4(d, r);
  for (int k = 0; k < 4; ++k) out[k] = (e[k] + -1.0f) * r[k];
}

inline float tanh_single(float x) {
  if (x == 0.0f) return 0.0f;
  float e = QNDNN_fast_exp2((x + x) * kLog2e);
  return (e - 1.0f) / (e + 1.0f);
}

void softmax(const float *in, float *out, uint64_t n) {
  if (n == 0) return;
  float m = in[0];
  for (uint64_t i = 1; i < n; ++i)
    if (!(m > in[i])) m = in[i];
  for (uint64_t i = 0; i < n; ++i) out[i] = QNDNN_fast_exp2((in[i] - m) * kLog2e);
  float s = 0.0f;
  for (uint64_t i = 0; i < n; ++i) s = s + out[i];
  const double guard = 0x1.4484bfeebc2a0p-100;  // 0x39B4484BFEEBC2A0, 1e-30
  float g = static_cast<float>(1.0 / (static_cast<double>(s) + guard));
  for (uint64_t i = 0; i < n; ++i) out[i] = out[i] * g;
}

}  // namespace

extern "C" {

const char *const QNDNN_ACTIVATION_NAMES[QNDNN_ACTIVATION_COUNT] = {
    "(none)", "linear", "relu", "tanh", "sigmoid", "softmax", "true_tanh", "true_sigmoid"};

QNDNN_ACTIVATION_FUNCTION QNDNN_netactivation_by_name(const char *name) {
  if (!name) return QNDNN_ACTIVATION_NONE;
  for (int i = 0; i < QNDNN_ACTIVATION_COUNT; ++i)
    if (QNTP_strcmp(name, QNDNN_ACTIVATION_NAMES[i]) == 0)
      return static_cast<QNDNN_ACTIVATION_FUNCTION>(i);
  return QNDNN_ACTIVATION_NONE;
}

const char *QNDNN_activation_name(int32_t code) {
  if (code < 0 || code >= QNDNN_ACTIVATION_COUNT) return QNDNN_ACTIVATION_NAMES[0];
  return QNDNN_ACTIVATION_NAMES[code];
}

float QNDNN_fast_exp2(float t) {
  // One-sided clamps, so that a NaN passes through both.
  float t1 = kUpper < t ? kUpper : t;
  float t2 = kLower > t1 ? kLower : t1;
  float f = std::floor(t2);
  // The clamped value fits an int; a NaN takes the pattern the processor's conversion gives it.
  uint32_t k = f == f ? static_cast<uint32_t>(static_cast<int32_t>(f)) : 0x80000000u;
  float r = t2 - f;
  float p = r * kC3;
  p = p + kC2;
  p = p * r;
  p = p + kC1;
  p = p * r;
  p = p + kC0;
  // Adding k to the exponent field multiplies the polynomial's 2^r by 2^k.
  uint32_t bits = (k << 23) + qn::dnn::util::bits_of(p);
  return qn::dnn::util::float_of(bits & 0x7FFFFFFFu);
}

void QNDNN_rcp4(const float *in, float *out) {
#ifdef QNDNN_X86
  _mm_storeu_ps(out, _mm_rcp_ps(_mm_loadu_ps(in)));
#else
  // Without the instruction an exact division stays within its error bound.
  for (int k = 0; k < 4; ++k) out[k] = 1.0f / in[k];
#endif
}

void QNDNN_activation(int32_t code, const float *in, float *out, uint64_t n) {
  if (!in || !out || n == 0) return;
  switch (code) {
    case QNDNN_ACTIVATION_LINEAR:
      if (out != in) std::memmove(out, in, static_cast<size_t>(n) * sizeof(float));
      return;
    case QNDNN_ACTIVATION_RELU: {
      uint64_t i = 0;
#ifdef QNDNN_X86
      // maxps(x, 0) is x > 0 ? x : 0 in every lane, NaN and -0 included, and takes no branch
      // on the sign (which a network's values make unpredictable).
      const __m128 zero = _mm_setzero_ps();
      for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_max_ps(_mm_loadu_ps(in + i), zero));
#endif
      for (; i < n; ++i) out[i] = in[i] > 0.0f ? in[i] : 0.0f;
      return;
    }
    case QNDNN_ACTIVATION_TANH: {
      uint64_t blocks = n >= 4 ? n / 4 * 4 : 0;
      for (uint64_t i = 0; i < blocks; i += 4) tanh_block(in + i, out + i);
      for (uint64_t i = blocks; i < n; ++i) out[i] = tanh_single(in[i]);
      return;
    }
    case QNDNN_ACTIVATION_SIGMOID: {
      uint64_t blocks = n >= 4 ? n / 4 * 4 : 0;
      for (uint64_t i = 0; i < blocks; i += 4) sigmoid_block(in + i, out + i);
      for (uint64_t i = blocks; i < n; ++i) out[i] = sigmoid_single(in[i]);
      return;
    }
    case QNDNN_ACTIVATION_SOFTMAX:
      softmax(in, out, n);
      return;
    case QNDNN_ACTIVATION_TRUE_TANH:
      for (uint64_t i = 0; i < n; ++i) out[i] = std::tanh(in[i]);
      return;
    case QNDNN_ACTIVATION_TRUE_SIGMOID:
      for (uint64_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(1.0 / (std::exp(-static_cast<double>(in[i])) + 1.0));
      return;
    default:
      return;
  }
}

}  // extern "C"
