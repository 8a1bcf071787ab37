// Band energy quantisation of the unit-audio codec: one energy per band and channel, in the
// base-2 logarithm of the band amplitude relative to the band's mean (eMeans). Coarse values in
// whole steps (6 dB) are predicted from the previous frame and the lower bands and coded with the
// Laplace-like coder; fine refinements get the bits the allocation grants; leftover bits refine
// one step more. Arrays hold nbEBands entries per channel, channel after channel.
#ifndef QN_CODEC_QUENLT_QUANT_BANDS_H
#define QN_CODEC_QUENLT_QUANT_BANDS_H

#include <stdint.h>

#include "codec/quenlt_mode.h"
#include "codec/quenlt_rangecoder.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const float quenlt_eMeans[25];

// Codes the coarse energies of bands start .. end - 1 (intra or predicted, with the intra flag),
// updating oldEBands and delayedIntra and leaving the residuals in error. budget is the frame's
// size in bits, nbAvailableBytes in bytes. scratch: 2 x C x nbEBands floats and 1275 bytes.
void quenlt_quant_coarse_energy(const QUENLTMode *m, int start, int end, int effEnd, const float *eBands,
                                float *oldEBands, uint32_t budget, float *error, quenlt_ec_enc *enc, int C,
                                int LM, int nbAvailableBytes, int force_intra, int *delayedIntra,
                                int two_pass, float *scratch, unsigned char *byte_scratch);
void quenlt_quant_fine_energy(const QUENLTMode *m, int start, int end, float *oldEBands, float *error,
                              const int *fine_quant, quenlt_ec_enc *enc, int C);
void quenlt_quant_energy_finalise(const QUENLTMode *m, int start, int end, float *oldEBands,
                                  const float *error, const int *fine_quant, const int *fine_priority,
                                  int bits_left, quenlt_ec_enc *enc, int C);
// The decoder has read the intra flag itself.
void quenlt_unquant_coarse_energy(const QUENLTMode *m, int start, int end, float *oldEBands, int intra,
                                  quenlt_ec_dec *dec, int C, int LM);
void quenlt_unquant_fine_energy(const QUENLTMode *m, int start, int end, float *oldEBands,
                                const int *fine_quant, quenlt_ec_dec *dec, int C);
void quenlt_unquant_energy_finalise(const QUENLTMode *m, int start, int end, float *oldEBands,
                                    const int *fine_quant, const int *fine_priority, int bits_left,
                                    quenlt_ec_dec *dec, int C);
// Linear band amplitudes from energies (0 outside start .. end - 1).
void quenlt_log2Amp(const QUENLTMode *m, int start, int end, float *eBands, const float *oldEBands, int C);
// Energies from amplitudes: bands below effEnd, -14 for effEnd .. end - 1.
void quenlt_amp2Log2(const QUENLTMode *m, int effEnd, int end, const float *eBands, float *bandLogE, int C);

#ifdef __cplusplus
}
#endif

#endif
