/*
 * Turns pairs of feature vectors into costs: eighteen functions of one signature pick their values
 * through position lists and return a float. Parallel tables indexed by metric number give a
 * metric's name, its feature and parameter counts and where its entries start in the shared width
 * and label lists. QNDR_dm_lookup yields that number, which below eighteen also indexes the
 * function table. Several functions leave their arithmetic to the inline helpers of the internal
 * header, and the two matrix metrics check their indices before reading a cost.
 */
#include "unitsel/qndr_dm.h"

#include <math.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_cmtxmgr.h"
#include "unitsel/qndr_dm_internal.h"

namespace {

using qn::us::dm::absd;
using qn::us::dm::sum_abs6;
using qn::us::dm::wadd;
using qn::us::dm::wsub;

int32_t sat32(__int128 v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Matrix indices are feature values of a voice file's token vectors: one outside the matrix
// names no pair, is never looked up and costs nothing. Inside, the stored cost is the answer,
// and a float matrix may store a negative one (a pair to prefer).
float pair_cost(const QNDR_cmtx *m, int32_t x, int32_t c1, int32_t c2) {
  return QNDR_cmtx_holds(m, x, c1, c2) ? QNDR_cmtx_cost(m, x, c1, c2) : 0.0f;
}
float square_cost(const QNDR_cmtx *m, int32_t a, int32_t b) {
  return QNDR_cmtx_holds_sq(m, a, b) ? QNDR_cmtx_cost_sq(m, a, b) : 0.0f;
}

}  // namespace

extern "C" {

const char *const QNDR_DM_LBL[QNDR_DM_NO_METRICS] = {
    "abs",  "absst", "eqs",    "eqsor",  "eqsz",  "example", "kij",        "lax",
    "localp", "lsf", "lsfw",   "sqrn",   "tgtp",  "xmatrix", "yeqctx",     "flsf",
    "lsf12", "matrix", "HYCOST_DUR", "HYCOST_LF0", "HYCOST_BNDAP", "HYCOST_MCEP", "HYCOST_PVOICE"};

const int32_t QNDR_DM_NO_FEATS[QNDR_DM_NO_METRICS] = {1, 1, 1, 2, 1, 2, 1, 1, 2, 1, 1, 1,
                                                      1, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Running sums of QNDR_DM_NO_FEATS, so a changed count shifts all later entries. Metric 8, localp,
// starts at 10 with 2 features, so lsf starts at 12, where the width list says 6.
const int32_t QNDR_DM_FEAT_IDX[QNDR_DM_NO_METRICS] = {0,  1,  2,  3,  5,  6,  8,  9,
                                                      10, 12, 13, 14, 15, 16, 18, 19,
                                                      20, 21, 22, 22, 22, 22, 22};
const int32_t QNDR_DM_FEAT_WIDTHS[] = {1, 1, 1, 1, 1, 1, 10, 1, 1, 1, 1, 1,
                                       6, 6, 1, 1, 1, 1, 3, 7, 12, 1, 0};
const int32_t QNDR_DM_NO_PARAMS[QNDR_DM_NO_METRICS] = {0, 0, 0, 0, 0, 2, 0, 1, 4, 0, 0, 0,
                                                       4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const int32_t QNDR_DM_PARAM_IDX[QNDR_DM_NO_METRICS] = {0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0, 0,
                                                       7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const char *const QNDR_DM_PLBL[QNDR_DM_NO_PLBL] = {"hieght", "width", "lax",     "min",
                                                   "max",    "mingrad", "maxgrad", "min",
                                                   "max",    "mingrad", "maxgrad"};
const int32_t QNDR_DM_PFEAT[QNDR_DM_NO_PLBL] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The first prefix match in table order wins, so a name must stand before longer names that begin
// with it, as abs does before absst.
int32_t QNDR_dm_lookup(const char *name, int32_t length) {
  if (!name) return -1;
  if (length < 0) length = QNTP_strlen(name);
  if (length == 0) return -1;
  for (int32_t i = 0; i < QNDR_DM_NO_METRICS; ++i)
    if (strncmp(QNDR_DM_LBL[i], name, static_cast<size_t>(length)) == 0) return i;
  return -1;
}

float QNDR_dm_fastlog(float r) { return qn::us::dm::fastlog(r); }

#define DM_ARGS                                                                              \
  const QNDR_cf *cf, const int32_t *lp, const int32_t *rp, const int32_t *a, const int32_t *b, \
      const int32_t *p
#define DM_UNUSED (void)cf, (void)lp, (void)rp, (void)a, (void)b, (void)p

float dm_abs(DM_ARGS) {
  DM_UNUSED;
  return qn::us::dm::abs_value(a[lp[0]], b[rp[0]]);
}

float dm_absst(DM_ARGS) {
  DM_UNUSED;
  return qn::us::dm::absst_value(a[lp[0]], b[rp[0]], cf->scale);
}

float dm_eqs(DM_ARGS) {
  DM_UNUSED;
  return qn::us::dm::eqs_value(a[lp[0]], b[rp[0]]);
}

float dm_eqsor(DM_ARGS) {
  DM_UNUSED;
  int32_t a0 = a[lp[0]], a1 = a[lp[1]], b0 = b[rp[0]], b1 = b[rp[1]];
  return a0 == b0 || a0 == b1 || a1 == b0 || a1 == b1 ? 0.0f : 1.0f;
}

float dm_eqsz(DM_ARGS) {
  DM_UNUSED;
  // Only being zero matters: 3 against 7 costs 0, and 0 against 7 costs 1.
  return (a[lp[0]] == 0) == (b[rp[0]] == 0) ? 0.0f : 1.0f;
}

float dm_example(DM_ARGS) { return dm_abs(cf, lp, rp, a, b, p); }

float dm_kij(DM_ARGS) {
  DM_UNUSED;
  return qn::us::dm::kij_value(a[lp[0]], b[rp[0]]);
}

float dm_lax(DM_ARGS) {
  DM_UNUSED;
  int64_t d = absd(a[lp[0]], b[rp[0]]);
  // Beyond the tolerance the whole distance counts, not the excess: with p[0] = 5, a distance of 5
  // costs 0 and one of 6 costs 6.
  return d > p[0] ? static_cast<float>(d) : 0.0f;
}

float dm_localp(DM_ARGS) {
  DM_UNUSED;
  // Only the right vector counts. With p = 100, 200, 10, 20, a mean of 80 costs 20 / 10 = 2 and a
  // mean of 240 costs 40 / 20 = 2.
  int32_t m = wadd(b[rp[0]], b[rp[1]]) / 2;
  if (m < p[0]) return static_cast<float>(wsub(p[0], m)) / static_cast<float>(p[2]);
  if (m > p[1]) return static_cast<float>(wsub(m, p[1])) / static_cast<float>(p[3]);
  return 0.0f;
}

float dm_lsf(DM_ARGS) {
  DM_UNUSED;
  return sum_abs6(a + lp[0], b + rp[0]);
}

// Each weight is the left vector's whole span over the smaller gap to a neighbour, so values lying
// close together weigh more. For 0, 10, 20, 30, 40, 50 each weight is 50 / 10 = 5, and six
// differences of 1 cost 30 / 5 = 6.
float dm_lsfw(DM_ARGS) {
  DM_UNUSED;
  const int32_t *x = a + lp[0], *y = b + rp[0];
  float R = static_cast<float>(wsub(x[5], x[0]));
  float w[6];
  w[0] = R / static_cast<float>(wsub(x[1], x[0]));
  for (int i = 1; i <= 4; ++i) {
    int32_t lo = wsub(x[i], x[i - 1]), hi = wsub(x[i + 1], x[i]);
    w[i] = R / static_cast<float>(lo < hi ? lo : hi);
  }
  w[5] = R / static_cast<float>(wsub(x[5], x[4]));
  float s = 0.0f;
  for (int i = 0; i < 6; ++i) s += static_cast<float>(absd(x[i], y[i])) * w[i];
  return s / 5.0f;
}

float dm_sqrn(DM_ARGS) {
  DM_UNUSED;
  float d = static_cast<float>(wsub(a[lp[0]], b[rp[0]]));
  return d * d / 1000.0f / 1000.0f;
}

// The free band runs from a0 + p[0] to a0 + p[1]. With a0 = 1000, p = -100, 200, 50, 100 and scale
// 10 it is 900 to 1200: 880 costs 20 x 10 / 50 = 4. The division is an integer one, and a zero
// divisor leaves the unscaled distance.
float dm_tgtp(DM_ARGS) {
  DM_UNUSED;
  int64_t a0 = a[lp[0]], b0 = b[rp[0]];
  if (a0 == 0) return 0.0f;
  // The band edges and the scale come from the voice image and the rules: the products are
  // taken in 64 bits (and wider) and saturated, never wrapped.
  __int128 u = static_cast<__int128>(p[0]) + a0 - b0;
  if (u >= 1) return static_cast<float>(sat32(p[2] != 0 ? u * cf->scale / p[2] : u));
  __int128 o = static_cast<__int128>(b0) - a0 - p[1];
  if (o >= 1) return static_cast<float>(sat32(p[3] != 0 ? o * cf->scale / p[3] : o));
  return 0.0f;
}

float dm_xmatrix(DM_ARGS) {
  DM_UNUSED;
  int32_t a0 = a[lp[0]];
  if (a0 < 0) return 0.0f;
  return pair_cost(cf->matrix, a[lp[1]], a0, b[rp[0]]);
}

float dm_yeqctx(DM_ARGS) {
  DM_UNUSED;
  // The scan order picks the match, not the lowest cost: 5, 6, 7 against 6, 9, 5 stops at i = 0, j
  // = 2 and costs 0.2.
  const int32_t *x = a + lp[0], *y = b + rp[0];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (x[i] == y[j]) return static_cast<float>(i + j) / 10.0f;
  return 1.0f;
}

// Element 0 of each vector sets a whole percentage that rescales the right side's six values: 120
// over 100 turns 50 into 60. Each left value then takes the nearest of the scaled values k - 1, k
// and k + 1, and k moves to one past the match, so the pairing drifts along instead of being fixed
// by position.
float dm_flsf(DM_ARGS) {
  DM_UNUSED;
  const int32_t *x = a + lp[0], *y = b + rp[0];
  // The scale q of two 32-bit values reaches 2^38 and a value scaled by it 2^69: the scaled
  // values, their distances and the sum are taken in 128 bits, whatever a voice file holds.
  int64_t q = 100;
  if (x[0] > 0 && y[0] > 0) q = static_cast<int64_t>(x[0]) * 100 / y[0];
  __int128 s[8] = {};
  for (int j = 1; j <= 6; ++j) s[j] = static_cast<__int128>(y[j]) * q / 100;
  auto dist = [](__int128 u, __int128 v) { return u > v ? u - v : v - u; };
  int64_t k = 1;
  __int128 sum = 0;
  for (int i = 1; i <= 6; ++i) {
    int64_t c = k < 6 ? k : 6;
    __int128 d = dist(x[i], s[c]);
    if (c >= 2) {
      __int128 e = dist(x[i], s[c - 1]);
      if (e < d) d = e, c = c - 1;
    }
    // Nothing lies past value 6, so later left values are tried against values 6 and 5 only.
    if (c == 6) {
      sum += d;
      k = 7;
      continue;
    }
    __int128 f = dist(x[i], s[c + 1]);
    if (f < d) d = f, c = c + 1;
    sum += d;
    k = c + 1;
  }
  return static_cast<float>(sum);
}

float dm_lsf12(DM_ARGS) { return dm_lsf(cf, lp, rp, a, b, p); }

float dm_matrix(DM_ARGS) {
  DM_UNUSED;
  return square_cost(cf->matrix, a[lp[0]], b[rp[0]]);
}

// Must keep the order of QNDR_DM_LBL, since one number indexes both.
const QNDR_dm_fn QNDR_DM_FUNCTIONS[QNDR_DM_NO_FUNCTIONS] = {
    dm_abs, dm_absst, dm_eqs,   dm_eqsor, dm_eqsz,   dm_example, dm_kij,   dm_lax,   dm_localp,
    dm_lsf, dm_lsfw,  dm_sqrn,  dm_tgtp,  dm_xmatrix, dm_yeqctx, dm_flsf, dm_lsf12, dm_matrix};

}  // extern "C"
