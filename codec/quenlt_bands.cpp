// Band shape coding.
#include "codec/quenlt_bands.h"

#include <math.h>
#include <string.h>

#include "codec/quenlt_cwrs.h"
#include "codec/quenlt_lpc.h"
#include "codec/quenlt_rate.h"
#include "codec/quenlt_vq.h"

namespace {

// Both offsets are in eighths of a bit. They are taken from half the pulse cap, so the larger one,
// used for stereo bands of two values, makes compute_qn pick a coarser split angle.
constexpr int kQthetaOffset = 4;
constexpr int kQthetaOffsetTwoPhase = 16;

// Used when blocks are recombined: one step merges the fill flags of blocks in pairs on the way
// in, and the second table spreads a merged collapse flag back over both blocks on the way out.
const unsigned char kBitInterleave[16] = {0, 1, 1, 1, 2, 3, 3, 3, 2, 3, 3, 3, 2, 3, 3, 3};
const unsigned char kBitDeinterleave[16] = {0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
                                            0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF};
// Hadamard orderings of 2, 4, 8 and 16 blocks, so that the split angles see blocks in an order
// where neighbours differ most; the ordering of s blocks starts at entry s - 2.
const int kOrderyTable[30] = {1, 0, 3, 0,  2, 1,  7, 0,  4, 3, 6, 1,  5, 2,  15,
                              0, 8, 7, 12, 3, 11, 4, 14, 1, 9, 6, 13, 2, 10, 5};

inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }

// Q15 product rounded to nearest: 16384 x 16384 gives 8192. Both operands are cut to 16 bits
// first, so callers must keep them within -32768 .. 32767.
inline int frac_mul16(int a, int b) {
  return (16384 + static_cast<int32_t>(static_cast<int16_t>(a)) * static_cast<int16_t>(b)) >> 15;
}

// cos(pi/2 x / 16384) in Q15, bit-exact on every platform: both sides must derive the same
// mid/side split from the angle.
int bitexact_cos(int x) {
  // The squared angle in Q15. At x = 16384 this is 32768, one too many for the 16-bit operands of
  // frac_mul16, hence the clamp on the next line.
  int tmp = (4096 + x * x) >> 13;
  if (tmp > 32767) tmp = 32767;
  int x2 = tmp;
  x2 = (32767 - x2) + frac_mul16(x2, (-7651 + frac_mul16(x2, (8277 + frac_mul16(-626, x2)))));
  // Keeps the result at 32767 or less, so x = 0 gives 32767 and x = 8192 gives 23171.
  if (x2 > 32766) x2 = 32766;
  return 1 + x2;
}

// log2(sin / cos) in Q11, bit-exact.
int bitexact_log2tan(int isin, int icos) {
  // Both arguments must be non-zero; quant_band handles the two end angles separately and calls
  // this for those in between. Each value is shifted up to 15 significant bits, and the difference
  // in shift becomes the whole part of the logarithm.
  const int lc = quenlt_ec_ilog(static_cast<uint32_t>(icos));
  const int ls = quenlt_ec_ilog(static_cast<uint32_t>(isin));
  icos <<= 15 - lc;
  isin <<= 15 - ls;
  // The difference of the bit lengths can be negative, so it is multiplied rather than shifted.
  // Equal arguments cancel to exactly 0, which later gives mid and side equal shares of the bits.
  return (ls - lc) * (1 << 11) + frac_mul16(isin, frac_mul16(isin, -2597) + 7932) -
         frac_mul16(icos, frac_mul16(icos, -2597) + 7932);
}

// Replaces X by one channel weighted by the two band amplitudes and leaves Y alone: amplitudes 3
// and 4 give weights 0.6 and 0.8. The tiny constants keep the division defined when both channels
// are silent.
void intensity_stereo(const QUENLTMode *m, float *X, const float *Y, const float *bandE, int i, int N) {
  const float left = bandE[i];
  const float right = bandE[i + m->nbEBands];
  const float norm = 1e-15f + sqrtf(1e-15f + left * left + right * right);
  const float a1 = left / norm;
  const float a2 = right / norm;
  for (int j = 0; j < N; j++) X[j] = a1 * X[j] + a2 * Y[j];
}

// An orthonormal rotation in place, so the total energy is unchanged. The side is right minus
// left, and stereo_merge relies on that sign.
void stereo_split(float *X, float *Y, int N) {
  for (int j = 0; j < N; j++) {
    const float l = .70710678f * X[j];
    const float r = .70710678f * Y[j];
    X[j] = l + r;
    Y[j] = r - l;
  }
}

// Turns a unit-norm mid in X and an already scaled side in Y back into left and right, each of
// unit norm. The energies of mid x X - Y and mid x X + Y follow from one dot product and the
// side's energy, because X has norm 1.
void stereo_merge(float *X, float *Y, float mid, int N) {
  float xp = 0, side = 0;
  for (int j = 0; j < N; j++) {
    xp += X[j] * Y[j];
    side += Y[j] * Y[j];
  }
  xp = mid * xp;
  const float El = mid * mid + side - 2 * xp;
  const float Er = mid * mid + side + 2 * xp;
  // One output channel would be almost empty and its gain enormous, so both channels take the mid
  // shape instead.
  if (Er < 6e-4f || El < 6e-4f) {
    for (int j = 0; j < N; j++) Y[j] = X[j];
    return;
  }
  const float lgain = 1.f / sqrtf(El);
  const float rgain = 1.f / sqrtf(Er);
  for (int j = 0; j < N; j++) {
    const float l = mid * X[j];
    const float r = Y[j];
    X[j] = lgain * (l - r);
    Y[j] = rgain * (l + r);
  }
}

// Chooses how many steps the split angle gets from the bits per degree of freedom. With N = 8, b =
// 240, pulse_cap = 16 and offset = 4, qb is min(192, 300 / 15) = 20 eighths of a bit; 2^(20/8) is
// about 5.7, cut to 5 and rounded up to 6 steps.
int compute_qn(int N, int b, int offset, int pulse_cap, int stereo) {
  static const int16_t exp2_table8[8] = {16384, 17866, 19483, 21247, 23170, 25267, 27554, 30048};
  int N2 = 2 * N - 1;
  // In a two-value stereo band the side is fixed by the mid and one sign, which leaves one degree
  // of freedom fewer.
  if (stereo && N == 2) N2--;
  // The cap keeps enough bits for one pulse of the side when theta says it is all side.
  int qb = imin(b - pulse_cap - (4 << QUENLT_BITRES), (b + N2 * offset) / N2);
  // Eight bits at most, so at most 256 steps. Below half a bit, negative values included, the
  // result is 1, meaning that no angle is sent; this also keeps the table index and the shift
  // below in range.
  qb = imin(8 << QUENLT_BITRES, qb);
  if (qb < (1 << QUENLT_BITRES >> 1)) return 1;
  int qn = exp2_table8[qb & 0x7] >> (14 - (qb >> QUENLT_BITRES));
  // The count is made even because the step and triangular distributions in quant_band need a
  // middle value at qn / 2.
  return (qn + 1) >> 1 << 1;
}

// State shared by the whole recursion of quant_band. The caller sets the band index, tf_change and
// the remaining bits anew for each band; the seed runs on from band to band.
struct BandCtx {
  int encode;
  const QUENLTMode *m;
  int i;
  int intensity;
  int spread;
  int tf_change;
  quenlt_ec_ctx *ec;
  // In eighths of a bit. Nested calls subtract what they spend, so a caller learns the cost of a
  // part by comparing the value before and after.
  int32_t remaining_bits;
  // Read on the encoding path alone, for the intensity downmix.
  const float *bandE;
  uint32_t seed;
  int resynth;
};

// Codes one band shape, or a stereo pair when Y is given, by recursion: a pair becomes mid and
// side, a rich single shape becomes two halves, and a part that is not split gets pulses, folded
// content or noise. b is in eighths of a bit. Bit k of fill says whether block k of the fold
// source has content; the returned mask says the same of the result. Encoder and decoder must take
// the same branches, so decisions rest on values both know.
unsigned quant_band(BandCtx *ctx, float *X, float *Y, int N, int b, int B, float *lowband, int LM,
                    float *lowband_out, int level, float gain, float *lowband_scratch, int fill) {
  const QUENLTMode *m = ctx->m;
  const int i = ctx->i;
  const int encode = ctx->encode;
  const int resynth = ctx->resynth;
  quenlt_ec_ctx *ec = ctx->ec;
  int tf_change = ctx->tf_change;
  const int N0 = N;
  int N_B = N;
  int B0 = B;
  int time_divide = 0;
  int recombine = 0;
  int inv = 0;
  float mid = 0, side = 0;
  unsigned cm = 0;
  // Taken before the block count changes: the Hadamard ordering is meant for bands that began as
  // one long block.
  const int longBlocks = B0 == 1;
  N_B /= B;
  int N_B0 = N_B;
  const int stereo = Y != nullptr;
  int split = stereo;

  // A single value: its sign is all there is.
  if (N == 1) {
    float *x = X;
    for (int c = 0; c < 1 + stereo; c++) {
      int sign = 0;
      // With less than a whole bit left no sign is sent, and both sides settle on +1.
      if (ctx->remaining_bits >= 1 << QUENLT_BITRES) {
        if (encode) {
          sign = x[0] < 0;
          quenlt_ec_enc_bits(ec, static_cast<uint32_t>(sign), 1);
        } else {
          sign = static_cast<int>(quenlt_ec_dec_bits(ec, 1));
        }
        ctx->remaining_bits -= 1 << QUENLT_BITRES;
        b -= 1 << QUENLT_BITRES;
      }
      if (resynth) x[0] = sign ? -1.f : 1.f;
      x = Y;
    }
    if (lowband_out) lowband_out[0] = X[0];
    return 1;
  }

  // Runs once per shape. A stereo call leaves this to its mid and side calls, which start at level
  // 0 too, while the halves of a split shape have a higher level and arrive already reordered.
  if (!stereo && level == 0) {
    if (tf_change > 0) recombine = tf_change;
    // The fold source is changed along with the band: work on a copy.
    if (lowband && (recombine || ((N_B & 1) == 0 && tf_change < 0) || B0 > 1)) {
      for (int j = 0; j < N; j++) lowband_scratch[j] = lowband[j];
      lowband = lowband_scratch;
    }
    // Recombining blocks raises the frequency resolution.
    for (int k = 0; k < recombine; k++) {
      // The decoder has no coefficients yet, so X is transformed in the encoder alone; the fold
      // source must be brought to the same resolution on both sides.
      if (encode) quenlt_haar1(X, N >> k, 1 << k);
      if (lowband) quenlt_haar1(lowband, N >> k, 1 << k);
      fill = kBitInterleave[fill & 0xF] | kBitInterleave[fill >> 4] << 2;
    }
    // Eight blocks with tf_change = 2 become two blocks, each four times as long.
    B >>= recombine;
    N_B <<= recombine;
    // Splitting blocks raises the time resolution.
    while ((N_B & 1) == 0 && tf_change < 0) {
      // With N = 16, B = 1 and tf_change = -2 the block length goes 16, 8, 4 and the block count
      // 1, 2, 4. An odd block length ends the loop early. Both halves of a block inherit its fill
      // flag.
      if (encode) quenlt_haar1(X, N_B, B);
      if (lowband) quenlt_haar1(lowband, N_B, B);
      fill |= fill << B;
      B <<= 1;
      N_B >>= 1;
      time_divide++;
      tf_change++;
    }
    // Remembered for the way back, since the split below changes B and the resynthesis has to
    // start from this layout.
    B0 = B;
    N_B0 = N_B;
    if (B0 > 1) {
      // Makes each block contiguous, so that halving the band below separates earlier from later
      // blocks. The shifts undo the recombination in the counts, so the original blocks are what
      // is moved.
      if (encode) deinterleave_hadamard(X, N_B >> recombine, B0 << recombine, longBlocks);
      if (lowband) deinterleave_hadamard(lowband, N_B >> recombine, B0 << recombine, longBlocks);
    }
  }

  // Split the band in two when it has more bits than its largest pulse count can use.
  const unsigned char *cache = quenlt_cache_row(m, i, LM);
  // The margin of 12 is one and a half bits. LM falls by one per split and -1 ends the splitting:
  // 16 values at LM = 1 can become halves of 8 and then quarters of 4, no further.
  if (!stereo && LM != -1 && cache && b > cache[cache[0]] + 12 && N > 2 && (LM > 0 || (N & 1) == 0)) {
    N >>= 1;
    Y = X + N;
    split = 1;
    LM -= 1;
    // With a single block both halves draw on the same flag, so it is copied into the second
    // half's position; the side call below reads its flags from fill >> B.
    if (B == 1) fill = (fill & 1) | (fill << 1);
    B = (B + 1) >> 1;
  }

  if (split) {
    int itheta = 0;
    int mbits, sbits, delta;
    // The resolution of the split angle.
    const int pulse_cap = m->logN[i] + LM * (1 << QUENLT_BITRES);
    const int offset = (pulse_cap >> 1) - (stereo && N == 2 ? kQthetaOffsetTwoPhase : kQthetaOffset);
    int qn = compute_qn(N, b, offset, pulse_cap, stereo);
    // From the intensity band up, no angle is sent: one shape serves both channels, with at most
    // an inversion flag.
    if (stereo && i >= ctx->intensity) qn = 1;
    if (encode) itheta = quenlt_stereo_itheta(X, Y, stereo, N);
    // The angle's true cost is measured from here and charged to the band, which stays in step
    // because encoder and decoder see the same count.
    const int32_t tell = static_cast<int32_t>(quenlt_ec_tell_frac(ec));
    if (qn != 1) {
      if (encode) itheta = (itheta * qn + 8192) >> 14;
      // A step distribution for stereo, uniform for time splits, triangular otherwise.
      if (stereo && N > 2) {
        // Angles up to the middle weigh 3 and those above it 1. For qn = 6 the total is 15: values
        // 0 .. 3 take 12 of it and values 4 .. 6 take one each.
        const int p0 = 3;
        int x = itheta;
        const int x0 = qn / 2;
        const unsigned ft = static_cast<unsigned>(p0 * (x0 + 1) + x0);
        if (encode) {
          quenlt_ec_encode(ec, static_cast<unsigned>(x <= x0 ? p0 * x : (x - 1 - x0) + (x0 + 1) * p0),
                           static_cast<unsigned>(x <= x0 ? p0 * (x + 1) : (x - x0) + (x0 + 1) * p0), ft);
        } else {
          const int fs = static_cast<int>(quenlt_ec_decode(ec, ft));
          if (fs < (x0 + 1) * p0)
            x = fs / p0;
          else
            x = x0 + 1 + (fs - (x0 + 1) * p0);
          quenlt_ec_dec_update(ec, static_cast<unsigned>(x <= x0 ? p0 * x : (x - 1 - x0) + (x0 + 1) * p0),
                               static_cast<unsigned>(x <= x0 ? p0 * (x + 1) : (x - x0) + (x0 + 1) * p0), ft);
          itheta = x;
        }
      } else if (B0 > 1 || stereo) {
        if (encode)
          quenlt_ec_enc_uint(ec, static_cast<uint32_t>(itheta), static_cast<uint32_t>(qn + 1));
        else
          itheta = static_cast<int>(quenlt_ec_dec_uint(ec, static_cast<uint32_t>(qn + 1)));
      } else {
        int fs = 1, fl = 0;
        // The weights rise to the middle and fall again: for qn = 6 they are 1, 2, 3, 4, 3, 2, 1,
        // with the sum 16.
        const int ft = ((qn >> 1) + 1) * ((qn >> 1) + 1);
        if (encode) {
          fs = itheta <= (qn >> 1) ? itheta + 1 : qn + 1 - itheta;
          fl = itheta <= (qn >> 1) ? itheta * (itheta + 1) >> 1
                                   : ft - ((qn + 1 - itheta) * (qn + 2 - itheta) >> 1);
          quenlt_ec_encode(ec, static_cast<unsigned>(fl), static_cast<unsigned>(fl + fs),
                           static_cast<unsigned>(ft));
        } else {
          const int fm = static_cast<int>(quenlt_ec_decode(ec, static_cast<unsigned>(ft)));
          // Inverts the triangular sums with an integer square root. For qn = 6 and fm = 4 the
          // root of 33 is 5, giving angle 2, whose range 3 .. 5 contains fm. The other branch
          // counts from the top end in the same way.
          if (fm < ((qn >> 1) * ((qn >> 1) + 1) >> 1)) {
            itheta = (static_cast<int>(quenlt_isqrt32(8 * static_cast<uint32_t>(fm) + 1)) - 1) >> 1;
            fs = itheta + 1;
            fl = itheta * (itheta + 1) >> 1;
          } else {
            itheta = (2 * (qn + 1) -
                      static_cast<int>(quenlt_isqrt32(8 * static_cast<uint32_t>(ft - fm - 1) + 1))) >>
                     1;
            fs = qn + 1 - itheta;
            fl = ft - ((qn + 1 - itheta) * (qn + 2 - itheta) >> 1);
          }
          quenlt_ec_dec_update(ec, static_cast<unsigned>(fl), static_cast<unsigned>(fl + fs),
                               static_cast<unsigned>(ft));
        }
      }
      // The encoder goes on with the quantised angle, so its gains and bit split equal the
      // decoder's.
      itheta = itheta * 16384 / qn;
      if (encode && stereo) {
        // An angle quantised to 0 leaves no side to code, so the energy-weighted downmix replaces
        // the plain mid.
        if (itheta == 0)
          intensity_stereo(m, X, Y, ctx->bandE, i, N);
        else
          stereo_split(X, Y, N);
      }
    } else if (stereo) {
      if (encode) {
        // A side stronger than the mid means the channels are largely opposed; Y is negated so
        // that they do not cancel in the downmix.
        inv = itheta > 8192;
        if (inv)
          for (int j = 0; j < N; j++) Y[j] = -Y[j];
        intensity_stereo(m, X, Y, ctx->bandE, i, N);
      }
      // The flag is sent if both the band and the frame have more than two bits left. Otherwise
      // both sides use 0.
      if (b > 2 << QUENLT_BITRES && ctx->remaining_bits > 2 << QUENLT_BITRES) {
        if (encode)
          quenlt_ec_enc_bit_logp(ec, inv, 2);
        else
          inv = quenlt_ec_dec_bit_logp(ec, 2);
      } else {
        inv = 0;
      }
      itheta = 0;
    }
    const int qalloc = static_cast<int>(quenlt_ec_tell_frac(ec)) - tell;
    b -= qalloc;
    // The two-value stereo case below codes a single vector, which may be either mid or side, so
    // it needs the flags before they are cut down to one part.
    const int orig_fill = fill;
    int imid, iside;
    if (itheta == 0) {
      imid = 32767;
      iside = 0;
      fill &= (1 << B) - 1;
      // Larger than b can be (at most 16383), so the clamp below gives every bit to the mid; the
      // opposite value at angle 16384 gives them all to the side.
      delta = -16384;
    } else if (itheta == 16384) {
      imid = 0;
      iside = 32767;
      fill &= ((1 << B) - 1) << B;
      delta = 16384;
    } else {
      // At the middle angle 8192 both gains are 23171 and delta is 0.
      imid = bitexact_cos(itheta);
      iside = bitexact_cos(16384 - itheta);
      // The mid/side split of the bits that minimises the squared error.
      delta = frac_mul16((N - 1) << 7, bitexact_log2tan(iside, imid));
    }
    mid = (1.f / 32768) * imid;
    side = (1.f / 32768) * iside;

    if (N == 2 && stereo) {
      // Mid and side are orthogonal: for two values the side is one sign away from the mid.
      int sign = 0;
      mbits = b;
      sbits = 0;
      if (itheta != 0 && itheta != 16384) sbits = 1 << QUENLT_BITRES;
      mbits -= sbits;
      // The stronger of the two is coded in full, and the weaker one is derived from it.
      const int c = itheta > 8192;
      ctx->remaining_bits -= qalloc + sbits;
      float *x2 = c ? Y : X;
      float *y2 = c ? X : Y;
      if (sbits) {
        if (encode) {
          // The sign of the determinant tells which of the two perpendicular directions the other
          // vector takes.
          sign = x2[0] * y2[1] - x2[1] * y2[0] < 0;
          quenlt_ec_enc_bits(ec, static_cast<uint32_t>(sign), 1);
        } else {
          sign = static_cast<int>(quenlt_ec_dec_bits(ec, 1));
        }
      }
      sign = 1 - 2 * sign;
      cm = quant_band(ctx, x2, nullptr, N, mbits, B, lowband, LM, lowband_out, level, gain, lowband_scratch,
                      orig_fill);
      // A quarter turn: (0.6, 0.8) with sign +1 gives (-0.8, 0.6).
      y2[0] = -sign * x2[1];
      y2[1] = sign * x2[0];
      // Applies the gains and forms left = mid - side and right = mid + side here, which is why
      // the common resynthesis skips stereo_merge for two values.
      if (resynth) {
        X[0] = mid * X[0];
        X[1] = mid * X[1];
        Y[0] = side * Y[0];
        Y[1] = side * Y[1];
        float tmp = X[0];
        X[0] = tmp - Y[0];
        Y[0] = tmp + Y[0];
        tmp = X[1];
        X[1] = tmp - Y[1];
        Y[1] = tmp + Y[1];
      }
    } else {
      float *next_lowband2 = nullptr;
      float *next_lowband_out1 = nullptr;
      int next_level = 0;
      // Low-energy blocks of a transient get more than their share (masking).
      if (B0 > 1 && !stereo && (itheta & 0x3fff)) {
        if (itheta > 8192)
          delta -= delta >> (4 - LM);
        else
          delta = imin(0, delta + (N << QUENLT_BITRES >> (5 - LM)));
      }
      // With b = 100 and delta = -20 the mid gets 60 and the side 40. The clamp keeps both shares
      // non-negative.
      mbits = imax(0, imin(b, (b - delta) / 2));
      sbits = b - mbits;
      // Just the angle is charged here; the nested calls subtract their own costs.
      ctx->remaining_bits -= qalloc;
      // The second half folds from the second half of the source. A stereo side gets no fold
      // source.
      if (lowband && !stereo) next_lowband2 = lowband + N;
      if (stereo)
        next_lowband_out1 = lowband_out;
      else
        next_level = level + 1;
      int32_t rebalance = ctx->remaining_bits;
      // Puts the second half's collapse flags above the first's: with 8 blocks they move up by 4.
      // Stereo parts cover the same blocks, so their flags are simply merged.
      const int shift = stereo ? 0 : B0 >> 1;
      // The richer part goes first so that what it leaves unspent can help the other: 80 eighths
      // given and 50 used leave 30, and the excess over three bits, 6, moves on. A part with zero
      // gain receives nothing extra.
      if (mbits >= sbits) {
        // The stereo mid keeps unit norm: later bands fold from it.
        cm = quant_band(ctx, X, nullptr, N, mbits, B, lowband, LM, next_lowband_out1, next_level,
                        stereo ? 1.f : gain * mid, lowband_scratch, fill);
        rebalance = mbits - (rebalance - ctx->remaining_bits);
        if (rebalance > 3 << QUENLT_BITRES && itheta != 0) sbits += rebalance - (3 << QUENLT_BITRES);
        cm |= quant_band(ctx, Y, nullptr, N, sbits, B, next_lowband2, LM, nullptr, next_level, gain * side,
                         nullptr, fill >> B)
              << shift;
      } else {
        cm = quant_band(ctx, Y, nullptr, N, sbits, B, next_lowband2, LM, nullptr, next_level, gain * side,
                        nullptr, fill >> B)
             << shift;
        rebalance = sbits - (rebalance - ctx->remaining_bits);
        if (rebalance > 3 << QUENLT_BITRES && itheta != 16384) mbits += rebalance - (3 << QUENLT_BITRES);
        cm |= quant_band(ctx, X, nullptr, N, mbits, B, lowband, LM, next_lowband_out1, next_level,
                         stereo ? 1.f : gain * mid, lowband_scratch, fill);
      }
    }
  } else {
    // No split: pulses for the bits, never more than what remains.
    int q = bits2pulses(m, i, LM, b);
    int curr_bits = pulses2bits(m, i, LM, q);
    ctx->remaining_bits -= curr_bits;
    // The pulse count found for b may cost more than the frame has left. Each round refunds the
    // cost, takes one step down and charges the smaller one.
    while (ctx->remaining_bits < 0 && q > 0) {
      ctx->remaining_bits += curr_bits;
      q--;
      curr_bits = pulses2bits(m, i, LM, q);
      ctx->remaining_bits -= curr_bits;
    }
    if (q != 0) {
      const int K = quenlt_get_pulses(q);
      if (encode)
        cm = quenlt_alg_quant(X, N, K, ctx->spread, B, resynth, ec, gain);
      else
        cm = quenlt_alg_unquant(X, N, K, ctx->spread, B, ec, gain);
    } else if (resynth) {
      // No pulses: fill the band anyway, from the fold source or with noise.
      const unsigned cm_mask = static_cast<unsigned>((1UL << B) - 1);
      // Flags beyond this part's own blocks belong to other parts and must not trigger filling
      // here.
      fill &= static_cast<int>(cm_mask);
      // The fold source has no content in these blocks, so the shape stays zero and the returned
      // mask reports a collapse.
      if (!fill) {
        for (int j = 0; j < N; j++) X[j] = 0;
      } else {
        if (lowband == nullptr) {
          for (int j = 0; j < N; j++) {
            ctx->seed = quenlt_lcg_rand(ctx->seed);
            // The top 12 bits as a signed number, -2048 .. 2047; the scale does not matter because
            // the vector is renormalised below.
            X[j] = static_cast<float>(static_cast<int32_t>(ctx->seed) >> 20);
          }
          cm = cm_mask;
        } else {
          for (int j = 0; j < N; j++) {
            // The small offset also keeps the vector from being all zero where the fold source is,
            // so that it can be renormalised.
            ctx->seed = quenlt_lcg_rand(ctx->seed);
            // About 48 dB below the folded level.
            const float tmp = (ctx->seed & 0x8000) ? 1.f / 256 : -1.f / 256;
            X[j] = lowband[j] + tmp;
          }
          // Folded content is as complete as its source, so the source's flags are passed on.
          cm = static_cast<unsigned>(fill);
        }
        quenlt_renormalise_vector(X, N, gain);
      }
    }
  }

  // Undoes the preparation in reverse order: block order first, then the time splits, then the
  // recombination.
  if (resynth) {
    if (stereo) {
      if (N != 2) stereo_merge(X, Y, mid, N);
      if (inv)
        for (int j = 0; j < N; j++) Y[j] = -Y[j];
    } else if (level == 0) {
      if (B0 > 1) interleave_hadamard(X, N_B >> recombine, B0 << recombine, longBlocks);
      N_B = N_B0;
      B = B0;
      for (int k = 0; k < time_divide; k++) {
        B >>= 1;
        N_B <<= 1;
        // Two blocks become one again, which has content if either of them had.
        cm |= cm >> B;
        quenlt_haar1(X, N_B, B);
      }
      for (int k = 0; k < recombine; k++) {
        cm = kBitDeinterleave[cm & 0xF];
        quenlt_haar1(X, N0 >> k, 1 << k);
      }
      B <<= recombine;
      // Scaled for folding into later bands.
      if (lowband_out) {
        // Scales a unit-norm shape to an average square of 1 per value (a factor of 4 for 16
        // values), so that a fold source spanning bands of different widths has an even level.
        const float n = static_cast<float>(sqrt(static_cast<double>(N0)));
        for (int j = 0; j < N0; j++) lowband_out[j] = n * X[j];
      }
      cm &= (1u << B) - 1;
    }
  }
  return cm;
}

}  // namespace

extern "C" {

const signed char quenlt_tf_select_table[4][8] = {
    {0, -1, 0, -1, 0, -1, 0, -1},  // 2.5 ms frames
    {0, -1, 0, -2, 1, 0, 1, -1},   // 5 ms
    {0, -2, 0, -3, 2, 0, 1, -1},   // 10 ms
    {0, -2, 0, -3, 3, 0, 1, -1},   // 20 ms
};
const unsigned char quenlt_spread_icdf[4] = {25, 23, 2, 0};
const unsigned char quenlt_trim_icdf[11] = {126, 124, 119, 109, 87, 41, 19, 9, 4, 2, 0};

// Writes amplitudes, not squared energies: values 3 and 4 give 5. Band edges count bins of one
// short block and are scaled by M; the channels lie nbEBands apart in bandE and N apart in X. The
// small floor keeps silent bands above zero.
void quenlt_compute_band_energies(const QUENLTMode *m, const float *X, float *bandE, int end, int C, int M) {
  const int N = M * m->shortMdctSize;
  for (int c = 0; c < C; c++) {
    for (int i = 0; i < end; i++) {
      float sum = 1e-27f;
      for (int j = M * m->eBands[i]; j < M * m->eBands[i + 1]; j++) sum += X[j + c * N] * X[j + c * N];
      bandE[i + c * m->nbEBands] = sqrtf(sum);
    }
  }
}

// Divides each band by its amplitude, which must come from quenlt_compute_band_energies on the
// same spectrum for the shape to have norm 1.
void quenlt_normalise_bands(const QUENLTMode *m, const float *freq, float *X, const float *bandE, int end,
                            int C, int M) {
  const int N = M * m->shortMdctSize;
  for (int c = 0; c < C; c++) {
    for (int i = 0; i < end; i++) {
      const float g = 1.f / (1e-27f + bandE[i + c * m->nbEBands]);
      for (int j = M * m->eBands[i]; j < M * m->eBands[i + 1]; j++) X[j + c * N] = freq[j + c * N] * g;
    }
  }
}

void quenlt_denormalise_bands(const QUENLTMode *m, const float *X, float *freq, const float *bandE, int end,
                              int C, int M) {
  const int N = M * m->shortMdctSize;
  for (int c = 0; c < C; c++) {
    for (int i = 0; i < end; i++) {
      const float g = bandE[i + c * m->nbEBands];
      for (int j = M * m->eBands[i]; j < M * m->eBands[i + 1]; j++) freq[j + c * N] = X[j + c * N] * g;
    }
    // Bins above the last band are cleared, as the loop above does not write them.
    for (int j = M * m->eBands[end]; j < N; j++) freq[j + c * N] = 0;
  }
}

// One orthonormal Haar step on pairs of neighbours within each of the stride sequences: (1, 1)
// becomes about (1.41, 0). It is its own inverse, and quant_band relies on that to undo it with
// the same arguments.
void quenlt_haar1(float *X, int N0, int stride) {
  N0 >>= 1;
  for (int i = 0; i < stride; i++) {
    for (int j = 0; j < N0; j++) {
      const float tmp1 = .70710678f * X[stride * 2 * j + i];
      const float tmp2 = .70710678f * X[stride * (2 * j + 1) + i];
      X[stride * 2 * j + i] = tmp1 + tmp2;
      X[stride * (2 * j + 1) + i] = tmp1 - tmp2;
    }
  }
}

}  // extern "C"

namespace {

// Moves N0 x stride values between interleaved order (value j of block i at j x stride + i) and
// block order (block i as a run of N0, or as run ordery[i] with the Hadamard ordering).
void reorder_blocks(float *X, int N0, int stride, int hadamard, bool to_blocks) {
  const int N = N0 * stride;
  // A band too large for the stack buffer is left as it is.
  if (N > QUENLT_MAX_BAND_BINS) return;
  float tmp[QUENLT_MAX_BAND_BINS];
  const bool ordered = hadamard && stride >= 2 && stride <= 16;
  const int *ordery = kOrderyTable + stride - 2;
  for (int i = 0; i < stride; i++) {
    // With 4 blocks the ordering is 3, 0, 2, 1: block 0 goes to the last run and block 1 to the
    // first.
    const int run = ordered ? ordery[i] : i;
    for (int j = 0; j < N0; j++) {
      if (to_blocks)
        tmp[run * N0 + j] = X[j * stride + i];
      else
        tmp[j * stride + i] = X[run * N0 + j];
    }
  }
  memcpy(X, tmp, sizeof(float) * static_cast<size_t>(N));
}

}  // namespace

extern "C" {

// This and interleave_hadamard are exact inverses when called with the same size, stride and
// ordering flag.
void deinterleave_hadamard(float *X, int N0, int stride, int hadamard) {
  reorder_blocks(X, N0, stride, hadamard, true);
}

void interleave_hadamard(float *X, int N0, int stride, int hadamard) {
  reorder_blocks(X, N0, stride, hadamard, false);
}

// The angle between the two energies, with 0 .. 90 degrees mapped to 0 .. 16384; equal energies
// give 8192. In stereo, X and Y are still left and right here, so mid and side are formed on the
// fly; otherwise they are the two halves of a split band.
int quenlt_stereo_itheta(const float *X, const float *Y, int stereo, int N) {
  float Emid = 1e-15f, Eside = 1e-15f;
  if (stereo) {
    for (int i = 0; i < N; i++) {
      const float m = X[i] + Y[i];
      const float s = X[i] - Y[i];
      Emid += m * m;
      Eside += s * s;
    }
  } else {
    for (int i = 0; i < N; i++) {
      Emid += X[i] * X[i];
      Eside += Y[i] * Y[i];
    }
  }
  const float mid = sqrtf(Emid);
  const float side = sqrtf(Eside);
  return static_cast<int>(
      floor(.5 + 10430.3818359375 * atan2(static_cast<double>(side), static_cast<double>(mid))));
}

// Room for one folding memory per channel plus a copy of the widest band, laid out by
// quenlt_quant_all_bands in that order and sized for the largest frame.
int quenlt_bands_scratch_size(const QUENLTMode *m, int C) {
  const int M = 1 << m->maxLM;
  int widest = 0;
  for (int i = 0; i < m->nbEBands; i++) widest = imax(widest, m->eBands[i + 1] - m->eBands[i]);
  return C * M * m->eBands[m->nbEBands] + M * widest;
}

// Codes the bands from low to high, since each may fold from shapes decoded before it. Bits left
// over by one band pass to the next through balance, and every band's collapse mask is stored for
// later folding and for quenlt_anti_collapse. The seed is read at the start and written back at
// the end.
void quenlt_quant_all_bands(int encode, const QUENLTMode *m, int start, int end, float *X_, float *Y_,
                            unsigned char *collapse_masks, const float *bandE, const int *pulses,
                            int shortBlocks, int spread, int dual_stereo, int intensity, const int *tf_res,
                            int resynth, int32_t total_bits, int32_t balance, quenlt_ec_ctx *ec, int LM,
                            int codedBands, uint32_t *seed, float *scratch) {
  const int16_t *eBands = m->eBands;
  const int M = 1 << LM;
  const int B = shortBlocks ? M : 1;
  const int C = Y_ != nullptr ? 2 : 1;
  // The folding memory: every coded band's decoded shape, the source of the bands above.
  float *norm = scratch;
  float *norm2 = norm + M * eBands[m->nbEBands];
  float *lowband_scratch = scratch + C * M * eBands[m->nbEBands];
  // 0 stands for no fold source yet.
  int lowband_offset = 0;
  int update_lowband = 1;
  BandCtx ctx;
  ctx.encode = encode;
  ctx.m = m;
  ctx.intensity = intensity;
  ctx.spread = spread;
  ctx.ec = ec;
  ctx.bandE = bandE;
  ctx.seed = *seed;
  ctx.resynth = resynth;
  for (int i = start; i < end; i++) {
    ctx.i = i;
    float *X = X_ + M * eBands[i];
    float *Y = Y_ ? Y_ + M * eBands[i] : nullptr;
    const int N = M * eBands[i + 1] - M * eBands[i];
    const int32_t tell = static_cast<int32_t>(quenlt_ec_tell_frac(ec));
    // Together with the addition at the end of the loop, this adds a band's budget minus its real
    // cost to the balance: 100 planned and 90 spent leave 10 more.
    if (i != start) balance -= tell;
    ctx.remaining_bits = total_bits - tell - 1;
    int b = 0;
    // Bands from codedBands up get no bits and are merely filled. The others receive a third of
    // the balance, or a larger part when fewer than three coded bands remain.
    if (i <= codedBands - 1) {
      const int32_t curr_balance = balance / imin(3, codedBands - i);
      b = imax(0, imin(16383, imin(ctx.remaining_bits + 1, pulses[i] + curr_balance)));
    }
    // A band can end the fold source once at least N decoded values lie between the first band and
    // it.
    if (resynth && M * eBands[i] - N >= M * eBands[start] && (update_lowband || lowband_offset == 0))
      lowband_offset = i;
    ctx.tf_change = tf_res[i];
    if (i >= m->effEBands) {
      // Bands above the transform's reach are coded into the folding memory and dropped.
      X = norm;
      if (Y_) Y = norm;
    }
    int effective_lowband = -1;
    unsigned x_cm, y_cm;
    if (lowband_offset != 0 && (spread != 3 || B > 1 || ctx.tf_change < 0)) {
      // Never repeat spectral content within one band.
      effective_lowband = imax(M * eBands[start], M * eBands[lowband_offset] - N);
      // Finds the bands that overlap the source range: down to the one holding its first value,
      // then up to the edge at or beyond its end. Their collapse masks are merged, so a block
      // counts as filled if one of these bands has content in it.
      int fold_start = lowband_offset;
      while (M * eBands[--fold_start] > effective_lowband) {
      }
      int fold_end = lowband_offset - 1;
      while (fold_end + 1 <= m->nbEBands && M * eBands[++fold_end] < effective_lowband + N) {
      }
      x_cm = y_cm = 0;
      int fold_i = fold_start;
      do {
        x_cm |= collapse_masks[fold_i * C + 0];
        y_cm |= collapse_masks[fold_i * C + C - 1];
      } while (++fold_i < fold_end);
    } else {
      // Without a fold source every block counts as filled, so an empty band gets noise rather
      // than zeros.
      x_cm = y_cm = (1u << B) - 1;
    }
    // From the intensity band up both channels share one shape, so the two folding memories are
    // averaged into the first, the one used from here on.
    if (dual_stereo && i == intensity) {
      dual_stereo = 0;
      if (resynth)
        for (int j = M * eBands[start]; j < M * eBands[i]; j++) norm[j] = .5f * (norm[j] + norm2[j]);
    }
    if (dual_stereo) {
      // With dual stereo each channel gets half the bits and folds from its own memory and its own
      // flags.
      x_cm = quant_band(&ctx, X, nullptr, N, b / 2, B,
                        effective_lowband != -1 ? norm + effective_lowband : nullptr, LM,
                        norm + M * eBands[i], 0, 1.f, lowband_scratch, static_cast<int>(x_cm));
      y_cm = quant_band(&ctx, Y, nullptr, N, b / 2, B,
                        effective_lowband != -1 ? norm2 + effective_lowband : nullptr, LM,
                        norm2 + M * eBands[i], 0, 1.f, lowband_scratch, static_cast<int>(y_cm));
    } else {
      x_cm = quant_band(&ctx, X, Y, N, b, B, effective_lowband != -1 ? norm + effective_lowband : nullptr, LM,
                        norm + M * eBands[i], 0, 1.f, lowband_scratch, static_cast<int>(x_cm | y_cm));
      y_cm = x_cm;
    }
    collapse_masks[i * C + 0] = static_cast<unsigned char>(x_cm);
    collapse_masks[i * C + C - 1] = static_cast<unsigned char>(y_cm);
    balance += pulses[i] + tell;
    // Keep moving the fold source up only while bands have at least one bit per value.
    update_lowband = b > (N << QUENLT_BITRES);
  }
  *seed = ctx.seed;
}

// Returns 0 .. 3 for the spreading of the frame, 3 when few values are small and 0 when the energy
// sits in a few peaks. Both averages and the tapset decision are carried from call to call by the
// caller.
int quenlt_spreading_decision(const QUENLTMode *m, const float *X, int *average, int last_decision,
                              int *hf_average, int *tapset_decision, int update_hf, int end, int C, int M) {
  const int N0 = M * m->shortMdctSize;
  if (M * (m->eBands[end] - m->eBands[end - 1]) <= 8) return 0;
  int sum = 0, nbBands = 0, hf_sum = 0;
  for (int c = 0; c < C; c++) {
    for (int i = 0; i < end; i++) {
      const int N = M * (m->eBands[i + 1] - m->eBands[i]);
      if (N <= 8) continue;
      const float *x = X + M * m->eBands[i] + c * N0;
      int tcount[3] = {0, 0, 0};
      // How many values are far below the band's average level: a peaky band gets less spreading.
      for (int j = 0; j < N; j++) {
        // For a unit-norm band the average of this quantity is 1, so the thresholds mean a
        // quarter, a sixteenth and a sixty-fourth of the average energy.
        const float x2N = x[j] * x[j] * N;
        if (x2N < 0.25f) tcount[0]++;
        if (x2N < 0.0625f) tcount[1]++;
        if (x2N < 0.015625f) tcount[2]++;
      }
      if (i > m->nbEBands - 4) hf_sum += 32 * (tcount[1] + tcount[0]) / N;
      // Counts the thresholds that at least half of the values lie below, 0 .. 3.
      const int tmp = (2 * tcount[2] >= N) + (2 * tcount[1] >= N) + (2 * tcount[0] >= N);
      sum += tmp * 256;
      nbBands++;
    }
  }
  if (update_hf) {
    if (hf_sum) hf_sum /= C * (4 - m->nbEBands + end);
    *hf_average = (*hf_average + hf_sum) >> 1;
    hf_sum = *hf_average;
    // Favours the current tapset: an average of 20 becomes 24 and stays at 2, becomes 16 and stays
    // at 0, or stays at 1 unchanged.
    if (*tapset_decision == 2)
      hf_sum += 4;
    else if (*tapset_decision == 0)
      hf_sum -= 4;
    if (hf_sum > 22)
      *tapset_decision = 2;
    else if (hf_sum > 18)
      *tapset_decision = 1;
    else
      *tapset_decision = 0;
  }
  if (nbBands == 0) return 0;
  sum /= nbBands;
  sum = (sum + *average) >> 1;
  *average = sum;
  // Hysteresis towards the last decision.
  sum = (3 * sum + (((3 - last_decision) << 7) + 64) + 2) >> 2;
  // A smoothed sum of 80 becomes 76 after a last decision of 3, which keeps 3, but 108 after a
  // last decision of 2, which keeps 2.
  if (sum < 80) return 3;
  if (sum < 256) return 2;
  if (sum < 384) return 1;
  return 0;
}

// Puts low-level noise into short blocks whose collapse flag is clear, so that they do not drop
// out as holes. Its level is the lower of two limits, one from the bit depth and one from the
// energy rise since the previous frames.
void quenlt_anti_collapse(const QUENLTMode *m, float *X_, const unsigned char *collapse_masks, int LM, int C,
                          int CC, int size, int start, int end, const float *logE, const float *prev1logE,
                          const float *prev2logE, const int *pulses, uint32_t seed) {
  for (int i = start; i < end; i++) {
    const int N0 = m->eBands[i + 1] - m->eBands[i];
    // Depth in 1/8 bit per value.
    const int depth = (1 + pulses[i]) / (N0 << LM);
    // Half of 2^(-depth / 8): a depth of 8, one bit per value, gives 0.25. The finer a band was
    // coded, the quieter the noise.
    const float thresh = .5f * static_cast<float>(exp(0.6931471805599453094 * (-.125f * depth)));
    const float sqrt_1 = 1.f / sqrtf(static_cast<float>(N0 << LM));
    for (int c = 0; c < C; c++) {
      float prev1 = prev1logE[c * m->nbEBands + i];
      float prev2 = prev2logE[c * m->nbEBands + i];
      // A mono frame in a two-channel state is compared with the louder of the two channels'
      // histories.
      if (C < CC) {
        prev1 = prev1 > prev1logE[m->nbEBands + i] ? prev1 : prev1logE[m->nbEBands + i];
        prev2 = prev2 > prev2logE[m->nbEBands + i] ? prev2 : prev2logE[m->nbEBands + i];
      }
      float Ediff = logE[c * m->nbEBands + i] - (prev1 < prev2 ? prev1 : prev2);
      // Written as a negated comparison so that a NaN also becomes 0.
      if (!(Ediff > 0)) Ediff = 0;
      // Short blocks carry less energy than long ones: 2, or 2 sqrt(2) for eight blocks.
      float r = 2.f * static_cast<float>(exp(0.6931471805599453094 * -Ediff));
      if (LM == 3) r *= 1.41421356f;
      // With depth 8 and an energy rise of 2 the limits are 0.25 and 0.5 (0.71 for eight blocks),
      // so 0.25 applies, scaled to the average value of a unit-norm band.
      r = (thresh < r ? thresh : r) * sqrt_1;
      float *X = X_ + c * size + (m->eBands[i] << LM);
      int renormalize = 0;
      for (int k = 0; k < 1 << LM; k++) {
        if (!(collapse_masks[i * C + c] & 1 << k)) {
          for (int j = 0; j < N0; j++) {
            seed = quenlt_lcg_rand(seed);
            // Short blocks are interleaved, so the values of block k lie 1 << LM apart.
            X[(j << LM) + k] = (seed & 0x8000) ? r : -r;
          }
          renormalize = 1;
        }
      }
      // The added noise raised the norm above 1; bands without an empty block are left untouched.
      if (renormalize) quenlt_renormalise_vector(X, N0 << LM, 1.f);
    }
  }
}

}  // extern "C"
