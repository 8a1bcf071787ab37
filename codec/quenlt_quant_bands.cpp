// Band energy quantisation.
#include "codec/quenlt_quant_bands.h"

#include <math.h>
#include <string.h>

#include "codec/quenlt_laplace.h"
#include "codec/quenlt_rate.h"

extern "C" {

// quenlt_amp2Log2 subtracts these means and quenlt_log2Amp adds them back, so a change alters what
// coded energies stand for on both sides.
const float quenlt_eMeans[25] = {6.4375f, 6.25f,   5.75f,   5.3125f, 5.0625f, 4.8125f, 4.5f, 4.375f, 4.875f,
                                 4.6875f, 4.5625f, 4.4375f, 4.875f,  4.625f,  4.3125f, 4.5f, 4.375f, 4.625f,
                                 4.75f,   4.4375f, 3.75f,   3.75f,   3.75f,   3.75f,   3.75f};

}  // extern "C"

namespace {

// Inter-frame prediction and the decay of the prediction across bands, by LM.
const float kPredCoef[4] = {29440 / 32768.f, 26112 / 32768.f, 21248 / 32768.f, 16384 / 32768.f};
// The share of each step that is not carried to the next band: about 0.92 at LM 0, where little
// carries over, down to 0.2 at LM 3.
const float kBetaCoef[4] = {30147 / 32768.f, 22282 / 32768.f, 12124 / 32768.f, 6554 / 32768.f};
const float kBetaIntra = 4915 / 32768.f;

// Laplace models by LM, inter (0) and intra (1): per band the probability of a zero step and
// the decay, both in 1/256.
const unsigned char kEProbModel[4][2][42] = {
    {{72, 127, 65, 129, 66, 128, 65, 128, 64, 128, 62, 128, 64, 128, 64, 128, 92, 78,  92, 79,  92,
      78, 90,  79, 116, 41, 115, 40, 114, 40, 132, 26, 132, 26, 145, 17, 161, 12, 176, 10, 177, 11},
     {24, 179, 48, 138, 54, 135, 54, 132, 53, 134, 56, 133, 55, 132, 55, 132, 61, 114, 70, 96, 74,
      88, 75,  88, 87,  74, 89,  66, 91,  67, 100, 59, 108, 50, 120, 40, 122, 37, 97,  43, 78, 50}},
    {{83, 78,  84, 81,  88, 75,  86, 74,  87, 71,  90, 73,  93, 74,  93, 74,  109, 40,  114, 36,  117,
      34, 117, 34, 143, 17, 145, 18, 146, 19, 162, 12, 165, 10, 178, 7,  189, 6,   190, 8,   177, 9},
     {23, 178, 54, 115, 63, 102, 66, 98,  69, 99,  74, 89,  71, 91,  73, 91,  78, 89, 86, 80, 92,
      66, 93,  64, 102, 59, 103, 60, 104, 60, 117, 52, 123, 44, 138, 35, 133, 31, 97, 38, 77, 45}},
    {{61, 90,  93, 60,  105, 42,  107, 41,  110, 45,  116, 38,  113, 38,  112, 38,  124, 26,  132, 27,  136,
      19, 140, 20, 155, 14,  159, 16,  158, 18,  170, 13,  177, 10,  187, 8,   192, 6,   175, 9,   159, 10},
     {21, 178, 59, 110, 71, 86,  75, 85,  84, 83,  91, 66,  88, 73,  87, 72,  92, 75, 98, 72, 105,
      58, 107, 54, 115, 52, 114, 55, 112, 56, 129, 51, 132, 40, 150, 33, 140, 29, 98, 35, 77, 42}},
    {{42, 121, 96, 66,  108, 43,  111, 40,  117, 44,  123, 32,  120, 36,  119, 33,  127, 33,  134, 34,  139,
      21, 147, 23, 152, 20,  158, 25,  154, 26,  166, 21,  173, 16,  184, 13,  184, 10,  150, 13,  139, 15},
     {22, 178, 63, 114, 74, 82,  84, 83,  92, 82,  103, 62,  96, 72,  96, 67,  101, 73, 107, 72, 113,
      55, 118, 52, 125, 52, 118, 52, 117, 55, 135, 49,  137, 39, 157, 32, 145, 29,  97, 33,  77, 40}}};

// Out of 4, symbol 0 has probability 1/2 and symbols 1 and 2 have 1/4 each; they stand for steps
// 0, -1 and +1.
const unsigned char kSmallEnergyIcdf[3] = {2, 1, 0};

inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }
inline float fmax_(float a, float b) { return a > b ? a : b; }

// Sum of squared energy changes since the previous frame; len is the stride between channels.
float loss_distortion(const float *eBands, const float *oldEBands, int start, int end, int len, int C) {
  float dist = 0;
  for (int c = 0; c < C; c++)
    for (int i = start; i < end; i++) {
      const float d = eBands[i + c * len] - oldEBands[i + c * len];
      dist += d * d;
    }
  return dist;
}

// One complete coding pass, intra or predicted. It updates oldEBands and error as it goes and
// returns how many steps in total were altered after the decay limit, which lets the caller
// compare two passes.
int quant_coarse_energy_impl(const QUENLTMode *m, int start, int end, const float *eBands, float *oldEBands,
                             int32_t budget, int32_t tell, const unsigned char *prob_model, float *error,
                             quenlt_ec_enc *enc, int C, int LM, int intra, float max_decay) {
  int badness = 0;
  float prev[2] = {0, 0};
  // Intra has probability 1/8, so setting the flag costs 3 bits. When these do not fit no flag is
  // written, and the caller has already forced intra to 0.
  if (tell + 3 <= budget) quenlt_ec_enc_bit_logp(enc, intra, 3);
  const float coef = intra ? 0.f : kPredCoef[LM];
  const float beta = intra ? kBetaIntra : kBetaCoef[LM];
  for (int i = start; i < end; i++) {
    for (int c = 0; c < C; c++) {
      const float x = eBands[i + c * m->nbEBands];
      // The decoder applies the same floor of -9 before predicting; the two must stay equal or the
      // energies drift apart.
      const float oldE = fmax_(-9.f, oldEBands[i + c * m->nbEBands]);
      const float f = x - coef * oldE - prev[c];
      // Rounding to the nearest step matters: it halves the average error.
      int qi = static_cast<int>(floorf(.5f + f));
      const float decay_bound = fmax_(-28.f, oldEBands[i + c * m->nbEBands]) - max_decay;
      // Energy may not fall faster than max_decay (a one-bin band can swing wildly).
      if (qi < 0 && x < decay_bound) {
        // With an old energy of 5 and max_decay 16 the bound is -11. For x = -14 a step of -15 is
        // raised by 3 to -12, and never above 0.
        qi += static_cast<int>(decay_bound - x);
        if (qi > 0) qi = 0;
      }
      // Taken after the decay limit, so badness does not count that limit's change.
      const int qi0 = qi;
      tell = quenlt_ec_tell(enc);
      // Sets aside 3 bits per channel for this band and those after it: 5 bands in stereo reserve
      // 30.
      const int bits_left = budget - tell - 3 * C * (end - i);
      // Keep enough bits for the bands still to come: steps shrink when bits run short.
      if (i != start && bits_left < 30) {
        // Large rises are given up first, large falls only below 16 bits. The decoder needs no
        // matching test, since it just reads the step that results.
        if (bits_left < 24) qi = imin(1, qi);
        if (bits_left < 16) qi = imax(-1, qi);
      }
      // These thresholds choose how the step is coded and are not signalled, so they must match
      // quenlt_unquant_coarse_energy exactly.
      if (budget - tell >= 15) {
        // The tables hold 21 pairs, so bands above 20 share the last one. The shifts rescale 1/256
        // units to 1/32768 for the probability and 1/16384 for the decay.
        const int pi = 2 * imin(i, 20);
        // The step is passed by address, so the code below works with whatever value the coder
        // leaves in it.
        quenlt_laplace_encode(enc, &qi, static_cast<unsigned>(prob_model[pi]) << 7,
                              static_cast<int>(prob_model[pi + 1]) << 6);
      } else if (budget - tell >= 2) {
        qi = imax(-1, imin(qi, 1));
        // Folds the sign into the symbol: 0 gives 0, -1 gives 1 and +1 gives 2.
        quenlt_ec_enc_icdf(enc, 2 * qi ^ -(qi < 0), kSmallEnergyIcdf, 2);
      } else if (budget - tell >= 1) {
        // A single bit can tell only 0 from -1, so a rise becomes 0.
        qi = imin(0, qi);
        quenlt_ec_enc_bit_logp(enc, -qi, 1);
      } else {
        // Nothing is written here; the decoder assumes the same -1 when its bits run out.
        qi = -1;
      }
      // Lies within half a step of zero unless the step was limited; the fine stages code this
      // remainder.
      error[i + c * m->nbEBands] = f - static_cast<float>(qi);
      badness += qi0 > qi ? qi0 - qi : qi - qi0;
      const float q = static_cast<float>(qi);
      // Rebuilds the energy from coded values only, as the decoder does, so both predict the next
      // frame from the same numbers.
      oldEBands[i + c * m->nbEBands] = coef * oldE + prev[c] + q;
      prev[c] = prev[c] + q - beta * q;
    }
  }
  return badness;
}

}  // namespace

extern "C" {

void quenlt_quant_coarse_energy(const QUENLTMode *m, int start, int end, int effEnd, const float *eBands,
                                float *oldEBands, uint32_t budget, float *error, quenlt_ec_enc *enc, int C,
                                int LM, int nbAvailableBytes, int force_intra, int *delayedIntra,
                                int two_pass, float *scratch, unsigned char *byte_scratch) {
  const int nb = m->nbEBands;
  // Uses the flag left by the previous call before the next line replaces it. The new distortion
  // has to be measured before the passes below overwrite oldEBands.
  int intra = force_intra || (*delayedIntra && nbAvailableBytes > (end - start) * C);
  *delayedIntra = loss_distortion(eBands, oldEBands, start, effEnd, nb, C) > 2 * C * (effEnd - start);
  const int32_t tell = quenlt_ec_tell(enc);
  if (tell + 3 > static_cast<int32_t>(budget)) two_pass = intra = 0;
  // An eighth of the byte count, at most 16: 40 bytes allow a fall of 5 per frame, 128 or more
  // allow 16.
  const float max_decay = 16.f < .125f * nbAvailableBytes ? 16.f : .125f * nbAvailableBytes;
  // Copies the coder's fields but not the bytes buf points to, which is why those are saved
  // separately further down.
  const quenlt_ec_enc enc_start_state = *enc;
  float *oldEBands_intra = scratch;
  float *error_intra = scratch + C * nb;
  // The intra pass works on this copy, so the predicted pass still starts from the untouched
  // previous energies.
  memcpy(oldEBands_intra, oldEBands, sizeof(float) * static_cast<size_t>(C * nb));
  int badness1 = 0;
  if (two_pass || intra)
    badness1 = quant_coarse_energy_impl(m, start, end, eBands, oldEBands_intra, static_cast<int32_t>(budget),
                                        tell, kEProbModel[LM][1], error_intra, enc, C, LM, 1, max_decay);
  if (!intra) {
    // Try the predicted pass from the same start; keep the intra one when it did better.
    const quenlt_ec_enc enc_intra_state = *enc;
    const uint32_t tell_intra = quenlt_ec_tell_frac(enc);
    const uint32_t nstart_bytes = enc_start_state.offs;
    const uint32_t nintra_bytes = enc_intra_state.offs;
    const uint32_t save_bytes = nintra_bytes - nstart_bytes;
    // The predicted pass writes over the same stretch of buf, so the intra bytes are set aside in
    // case that pass wins.
    if (save_bytes) memcpy(byte_scratch, enc->buf + nstart_bytes, save_bytes);
    *enc = enc_start_state;
    const int badness2 =
        quant_coarse_energy_impl(m, start, end, eBands, oldEBands, static_cast<int32_t>(budget), tell,
                                 kEProbModel[LM][intra], error, enc, C, LM, 0, max_decay);
    // Fewer altered steps win; on a tie the shorter result in eighth-bits wins, and an exact tie
    // keeps the predicted pass.
    if (two_pass &&
        (badness1 < badness2 || (badness1 == badness2 && quenlt_ec_tell_frac(enc) > tell_intra))) {
      *enc = enc_intra_state;
      // Restoring the state alone would leave the predicted pass's bytes in the buffer.
      if (save_bytes) memcpy(enc->buf + nstart_bytes, byte_scratch, save_bytes);
      memcpy(oldEBands, oldEBands_intra, sizeof(float) * static_cast<size_t>(C * nb));
      memcpy(error, error_intra, sizeof(float) * static_cast<size_t>(C * nb));
    }
  } else {
    // Only the intra pass ran, so the coder already stands where it should and just the results
    // need copying.
    memcpy(oldEBands, oldEBands_intra, sizeof(float) * static_cast<size_t>(C * nb));
    memcpy(error, error_intra, sizeof(float) * static_cast<size_t>(C * nb));
  }
}

void quenlt_quant_fine_energy(const QUENLTMode *m, int start, int end, float *oldEBands, float *error,
                              const int *fine_quant, quenlt_ec_enc *enc, int C) {
  for (int i = start; i < end; i++) {
    if (fine_quant[i] <= 0) continue;
    const int frac = 1 << fine_quant[i];
    for (int c = 0; c < C; c++) {
      // Splits the range -0.5 to 0.5 into frac cells. With 2 bits an error of 0.1 gives floor(0.6
      // * 4) = 2, whose centre is 0.125, leaving -0.025. The clamps catch errors outside the
      // range, left by limited coarse steps.
      int q2 = static_cast<int>(floorf((error[i + c * m->nbEBands] + .5f) * frac));
      if (q2 > frac - 1) q2 = frac - 1;
      if (q2 < 0) q2 = 0;
      quenlt_ec_enc_bits(enc, static_cast<uint32_t>(q2), static_cast<unsigned>(fine_quant[i]));
      const float offset = (q2 + .5f) * (1 << (14 - fine_quant[i])) * (1.f / 16384) - .5f;
      oldEBands[i + c * m->nbEBands] += offset;
      error[i + c * m->nbEBands] -= offset;
    }
  }
}

void quenlt_quant_energy_finalise(const QUENLTMode *m, int start, int end, float *oldEBands,
                                  const float *error, const int *fine_quant, const int *fine_priority,
                                  int bits_left, quenlt_ec_enc *enc, int C) {
  // Spends leftover bits on priority 0 bands first, then on priority 1, at most one bit per
  // channel and band.
  for (int prio = 0; prio < 2; prio++) {
    // Requires a bit for every channel, so a band is never refined in one channel only.
    for (int i = start; i < end && bits_left >= C; i++) {
      if (fine_quant[i] >= QUENLT_MAX_FINE_BITS || fine_priority[i] != prio) continue;
      for (int c = 0; c < C; c++) {
        const int q2 = error[i + c * m->nbEBands] < 0 ? 0 : 1;
        quenlt_ec_enc_bits(enc, static_cast<uint32_t>(q2), 1);
        // Moves by a quarter of the last cell width: after 2 fine bits the cell is 0.25 wide and
        // the move is 0.0625 either way.
        const float offset = (q2 - .5f) * (1 << (14 - fine_quant[i] - 1)) * (1.f / 16384);
        oldEBands[i + c * m->nbEBands] += offset;
        bits_left--;
      }
    }
  }
}

void quenlt_unquant_coarse_energy(const QUENLTMode *m, int start, int end, float *oldEBands, int intra,
                                  quenlt_ec_dec *dec, int C, int LM) {
  const unsigned char *prob_model = kEProbModel[LM][intra];
  float prev[2] = {0, 0};
  const float coef = intra ? 0.f : kPredCoef[LM];
  const float beta = intra ? kBetaIntra : kBetaCoef[LM];
  // Must equal the budget the encoder was given, or the two sides choose different branches below.
  const int32_t budget = static_cast<int32_t>(dec->storage * 8);
  for (int i = start; i < end; i++) {
    for (int c = 0; c < C; c++) {
      const int32_t tell = quenlt_ec_tell(dec);
      int qi;
      if (budget - tell >= 15) {
        const int pi = 2 * imin(i, 20);
        qi = quenlt_laplace_decode(dec, static_cast<unsigned>(prob_model[pi]) << 7,
                                   static_cast<int>(prob_model[pi + 1]) << 6);
      } else if (budget - tell >= 2) {
        qi = quenlt_ec_dec_icdf(dec, kSmallEnergyIcdf, 2);
        // Undoes the sign folding: 1 becomes -1 and 2 becomes +1.
        qi = (qi >> 1) ^ -(qi & 1);
      } else if (budget - tell >= 1) {
        qi = -quenlt_ec_dec_bit_logp(dec, 1);
      } else {
        qi = -1;
      }
      const float q = static_cast<float>(qi);
      float *e = &oldEBands[i + c * m->nbEBands];
      *e = fmax_(-9.f, *e);
      *e = coef * *e + prev[c] + q;
      // Same update as in the encoder; a difference here would spread to the higher bands and
      // later frames.
      prev[c] = prev[c] + q - beta * q;
    }
  }
}

void quenlt_unquant_fine_energy(const QUENLTMode *m, int start, int end, float *oldEBands,
                                const int *fine_quant, quenlt_ec_dec *dec, int C) {
  for (int i = start; i < end; i++) {
    if (fine_quant[i] <= 0) continue;
    for (int c = 0; c < C; c++) {
      // Reads raw bits in the encoder's order, band by band and channel by channel within each
      // band.
      const int q2 = static_cast<int>(quenlt_ec_dec_bits(dec, static_cast<unsigned>(fine_quant[i])));
      const float offset = (q2 + .5f) * (1 << (14 - fine_quant[i])) * (1.f / 16384) - .5f;
      oldEBands[i + c * m->nbEBands] += offset;
    }
  }
}

void quenlt_unquant_energy_finalise(const QUENLTMode *m, int start, int end, float *oldEBands,
                                    const int *fine_quant, const int *fine_priority, int bits_left,
                                    quenlt_ec_dec *dec, int C) {
  for (int prio = 0; prio < 2; prio++) {
    // bits_left, fine_quant and fine_priority must match the encoder's, because nothing in the
    // stream says which bands got a bit.
    for (int i = start; i < end && bits_left >= C; i++) {
      if (fine_quant[i] >= QUENLT_MAX_FINE_BITS || fine_priority[i] != prio) continue;
      for (int c = 0; c < C; c++) {
        const int q2 = static_cast<int>(quenlt_ec_dec_bits(dec, 1));
        const float offset = (q2 - .5f) * (1 << (14 - fine_quant[i] - 1)) * (1.f / 16384);
        oldEBands[i + c * m->nbEBands] += offset;
        bits_left--;
      }
    }
  }
}

void quenlt_log2Amp(const QUENLTMode *m, int start, int end, float *eBands, const float *oldEBands, int C) {
  for (int c = 0; c < C; c++) {
    for (int i = 0; i < start; i++) eBands[i + c * m->nbEBands] = 0;
    for (int i = start; i < end; i++) {
      const float lg = oldEBands[i + c * m->nbEBands] + quenlt_eMeans[i];
      // Two to the power lg, written as exp(ln 2 * lg): a stored 0 in band 0 gives 2^6.4375, about
      // 87.
      eBands[i + c * m->nbEBands] = static_cast<float>(exp(0.6931471805599453094 * lg));
    }
    for (int i = end; i < m->nbEBands; i++) eBands[i + c * m->nbEBands] = 0;
  }
}

void quenlt_amp2Log2(const QUENLTMode *m, int effEnd, int end, const float *eBands, float *bandLogE, int C) {
  for (int c = 0; c < C; c++) {
    // Starts at band 0 and needs amplitudes above 0, since the logarithm of 0 is minus infinity.
    // Entries from end on keep their old values.
    for (int i = 0; i < effEnd; i++)
      bandLogE[i + c * m->nbEBands] =
          static_cast<float>(1.442695040888963387 * log(eBands[i + c * m->nbEBands])) - quenlt_eMeans[i];
    for (int i = effEnd; i < end; i++) bandLogE[c * m->nbEBands + i] = -14.f;
  }
}

}  // extern "C"
