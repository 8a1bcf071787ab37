// Numbering of pulse vectors. Rows of U are built by the recurrence (moving up one dimension at
// a time) or, for wider vectors, directly along k; walking the vector one position at a time
// moves the row up (encoder) or down (decoder) by one dimension.
#include "codec/quenlt_cwrs.h"

#include <stdlib.h>

namespace {

// U(n + 1, .) from U(n, .) in place over len values; ui0 is U(n + 1, 0).
void unext(uint32_t *u, unsigned len, uint32_t ui0) {
  unsigned j = 1;
  do {
    const uint32_t ui1 = u[j] + u[j - 1] + ui0;
    u[j - 1] = ui0;
    ui0 = ui1;
  } while (++j < len);
  u[j - 1] = ui0;
}

// U(n - 1, .) from U(n, .) in place over len values, the inverse of unext.
void uprev(uint32_t *u, unsigned len, uint32_t ui0) {
  unsigned j = 1;
  do {
    const uint32_t ui1 = u[j] - u[j - 1] - ui0;
    u[j - 1] = ui0;
    ui0 = ui1;
  } while (++j < len);
  u[j - 1] = ui0;
}

}  // namespace

extern "C" {

unsigned quenlt_isqrt32(uint32_t x) {
  // One result bit per step, from the highest bit pair of x down: try setting the bit and keep it
  // when its square still fits under what is left of x.
  unsigned g = 0;
  int bshift = (quenlt_ec_ilog(x) - 1) >> 1;
  if (bshift < 0) return 0;
  unsigned b = 1u << bshift;
  do {
    const uint32_t t = ((g << 1) + b) << bshift;
    if (t <= x) {
      g += b;
      x -= t;
    }
    b >>= 1;
    bshift--;
  } while (bshift >= 0);
  return g;
}

int quenlt_log2_frac(uint32_t val, int frac) {
  int l = quenlt_ec_ilog(val);
  if (val & (val - 1)) {
    // val scaled to 16 bits, rounded up (even when adding a bias would overflow 32 bits).
    if (l > 16)
      val = ((val - 1) >> (l - 16)) + 1;
    else
      val <<= 16 - l;
    l = (l - 1) << frac;
    // Squaring doubles the logarithm: the bit that overflows is the next fraction bit. One step
    // is always needed, since rounding up may have carried val to 0x10000.
    do {
      const int b = static_cast<int>(val >> 16);
      l += b << frac;
      val = (val + static_cast<uint32_t>(b)) >> b;
      val = (val * val + 0x7FFF) >> 15;
    } while (frac-- > 0);
    // Anything left above exactly one half rounds the result up.
    return l + (val > 0x8000);
  }
  return (l - 1) << frac;
}

uint32_t ncwrs_urow(unsigned n, unsigned k, uint32_t *u) {
  const unsigned len = k + 2;
  u[0] = 0;
  u[1] = 1;
  if (n <= 6) {
    for (unsigned m = 2; m < len; m++) u[m] = (m << 1) - 1;
    for (unsigned m = 2; m < n; m++) unext(u + 1, k + 1, 1);
  } else {
    // Along k directly: U(n, m) = ((2n - 1) U(n, m - 1) - U(n, m - 2)) / (m - 1) + U(n, m - 2).
    // The division is exact; 64-bit intermediates hold the numerator of every row that fits.
    const uint64_t n2m1 = (static_cast<uint64_t>(n) << 1) - 1;
    u[2] = static_cast<uint32_t>(n2m1);
    for (unsigned m = 3; m < len; m++) {
      const uint64_t num = n2m1 * u[m - 1] - u[m - 2];
      u[m] = static_cast<uint32_t>(num / (m - 1) + u[m - 2]);
    }
  }
  return u[k] + u[k + 1];
}

void quenlt_get_required_bits(int16_t *bits, int n, int maxK, int frac) {
  bits[0] = 0;
  if (maxK <= 0) return;
  if (n == 1) {
    for (int k = 1; k <= maxK; k++) bits[k] = static_cast<int16_t>(1 << frac);
    return;
  }
  uint32_t u[QUENLT_MAX_PULSES + 2];
  ncwrs_urow(static_cast<unsigned>(n), static_cast<unsigned>(maxK), u);
  for (int k = 1; k <= maxK; k++) bits[k] = static_cast<int16_t>(quenlt_log2_frac(u[k] + u[k + 1], frac));
}

void quenlt_encode_pulses(const int *y, int n, int k, quenlt_ec_enc *enc) {
  if (k <= 0 || n <= 0) return;
  if (n == 1) {
    quenlt_ec_enc_bits(enc, y[0] < 0, 1);
    return;
  }
  // The index is built from the last position backwards: the row starts as U(2, .) and moves up
  // one dimension per position.
  uint32_t u[QUENLT_MAX_PULSES + 2];
  u[0] = 0;
  for (int m = 1; m <= k + 1; m++) u[m] = (static_cast<uint32_t>(m) << 1) - 1;
  int j = n - 1;
  uint32_t i = y[j] < 0;
  int kk = abs(y[j]);
  j = n - 2;
  i += u[kk];
  kk += abs(y[j]);
  if (y[j] < 0) i += u[kk + 1];
  while (j-- > 0) {
    unext(u, static_cast<unsigned>(k) + 2, 0);
    i += u[kk];
    kk += abs(y[j]);
    if (y[j] < 0) i += u[kk + 1];
  }
  const uint32_t nc = u[kk] + u[kk + 1];
  quenlt_ec_enc_uint(enc, i, nc);
}

int quenlt_decode_pulses(int *y, int n, int k, quenlt_ec_dec *dec) {
  if (n <= 0) return 0;
  if (k <= 0) {
    for (int j = 0; j < n; j++) y[j] = 0;
    return 0;
  }
  if (n == 1) {
    const int s = static_cast<int>(quenlt_ec_dec_bits(dec, 1));
    y[0] = s ? -k : k;
    return k * k;
  }
  uint32_t u[QUENLT_MAX_PULSES + 2];
  const uint32_t nc = ncwrs_urow(static_cast<unsigned>(n), static_cast<unsigned>(k), u);
  // The range decoder keeps the index below nc, which keeps every step below inside the row.
  uint32_t i = quenlt_ec_dec_uint(dec, nc);
  int yy = 0;
  for (int j = 0; j < n; j++) {
    uint32_t p = u[k + 1];
    const int s = -(i >= p);
    i -= p & static_cast<uint32_t>(s);
    const int k0 = k;
    p = u[k];
    while (p > i) p = u[--k];
    i -= p;
    const int v = ((k0 - k) + s) ^ s;
    y[j] = v;
    yy += v * v;
    if (j + 1 < n) uprev(u, static_cast<unsigned>(k) + 2, 0);
  }
  return yy;
}

}  // extern "C"
