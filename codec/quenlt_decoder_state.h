// The decoder state of the unit-audio codec, shared by the frame decoder and the loss
// concealment: fixed settings, the part a reset clears, then the per-channel arrays and the
// per-frame scratch, all in one allocation sized from the mode and the channel count.
#ifndef QN_CODEC_QUENLT_DECODER_STATE_H
#define QN_CODEC_QUENLT_DECODER_STATE_H

#include <stdint.h>

#include "codec/quenlt_mode.h"

// Samples of synthesis history per channel (before the overlap memory).
#define QUENLT_DECODE_BUFFER_SIZE 2048
#define QUENLT_LPC_ORDER 24

struct QUENLTDecoder {
  const QUENLTMode *mode;
  int overlap;
  int channels;
  int stream_channels;
  int downsample;
  int start, end;
  float *bands;    // band output (not owned)
  float *mdcts;    // MDCT output (not owned)
  int mdcts_size;  // values the MDCT output holds
  // A reset clears everything from here to the end of the allocation.
  uint32_t rng;
  int last_pitch_index;
  int loss_count;
  float preemph_memD[2];
  float data[1];  // the arrays below, in this order
};

// Where the arrays of a decoder lie.
struct QuenltDecoderView {
  float *decode_mem[2];  // per channel: history, then `overlap` values of overlap memory
  float *lpc;            // channels x 24
  float *oldEBands;      // channels x nbEBands each
  float *oldLogE;
  float *oldLogE2;
  float *backgroundLogE;
  // Per-frame scratch.
  float *X;      // channels x Nmax normalised coefficients
  float *freq;   // channels x Nmax spectrum
  float *bandE;  // channels x nbEBands
  float *bands_scratch;
  float *imdct;  // Nmax + overlap
  float *pcm;    // channels x Nmax, for the 16-bit entry
  int *tf_res, *cap, *offsets, *fine_quant, *pulses, *fine_priority;
  unsigned char *collapse_masks;  // channels x nbEBands
};

// Floats of the arrays behind the header, for a mode and channel count.
size_t quenlt_decoder_floats(const QUENLTMode *m, int channels);
QuenltDecoderView quenlt_decoder_view(QUENLTDecoder *st);
// Conceals one lost frame of N samples at the codec rate into pcm (N / downsample per channel).
void quenlt_decode_lost(QUENLTDecoder *st, float *pcm, int N, int LM);
// The de-emphasis of N new samples of every channel into pcm, as the decoder outputs them.
void quenlt_deemphasis(QUENLTDecoder *st, float *const *in, float *pcm, int N);
// Inverse MDCTs of a frame into each channel's output position, overlap-adding with its memory.
void quenlt_compute_inv_mdcts(QUENLTDecoder *st, int shortBlocks, const float *freq, float *const *out_syn,
                              int C, int LM);

#endif
