// The frame decoder of the unit-audio codec, with the band-amplitude and normalised-MDCT
// outputs of the store's spectral mode. The decoder reads frames from outside: every count that
// comes from a frame's bits indexes a table only after it is bounded, and the range decoder
// never reads beyond the frame it was given.
#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "codec/quenlt.h"
#include "codec/quenlt_bands.h"
#include "codec/quenlt_decoder_state.h"
#include "codec/quenlt_quant_bands.h"
#include "codec/quenlt_rangecoder.h"
#include "codec/quenlt_rate.h"
#include "codec/quenlt_state_make.h"
#include "foundation/qntp_mem.h"

namespace {

inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }

// Longest frame per channel in samples at the mode's rate, used to size the buffers: a short size
// of 120 with maxLM 3 gives 120 << 3 = 960.
int nmax(const QUENLTMode *m) { return m->shortMdctSize << m->maxLM; }

// The mask bytes round up to whole slots: 2 channels of 21 bands are 42 bytes, and (42 + 3) / 4
// gives 11 slots. The sum relies on int being as wide as float.
size_t ints_floats(const QUENLTMode *m, int channels) {
  // Six int arrays per band and the collapse masks, in float-sized slots.
  return static_cast<size_t>(6 * m->nbEBands) + (static_cast<size_t>(channels * m->nbEBands) + 3) / 4;
}

// Clears everything from rng to the end of the trailing data. The mode, channel count and overlap
// are read again right after the clear, so those fields must stay declared before rng.
void reset(QUENLTDecoder *st) {
  const size_t header = offsetof(QUENLTDecoder, rng);
  const size_t total =
      offsetof(QUENLTDecoder, data) + sizeof(float) * quenlt_decoder_floats(st->mode, st->channels);
  memset(reinterpret_cast<char *>(st) + header, 0, total - header);
  // The last two frames count as silence, so that a first transient frame gets no loud noise.
  QuenltDecoderView v = quenlt_decoder_view(st);
  for (int i = 0; i < st->channels * st->mode->nbEBands; i++) v.oldLogE[i] = v.oldLogE2[i] = -28.f;
}

float to_float16(float x) {
  x *= 32768.f;
  // Written as a negated comparison so that NaN, which fails every ordering test, lands here along
  // with the values that are too low.
  if (!(x > -32768.f)) return x != x ? 0.f : -32768.f;  // NaN becomes silence
  if (x > 32767.f) return 32767.f;
  return x;
}

}  // namespace

// The terms follow the walk of quenlt_decoder_view in the same order. A buffer added or resized
// there must change here too, or the last pointers run past the allocation.
size_t quenlt_decoder_floats(const QUENLTMode *m, int channels) {
  const size_t C = static_cast<size_t>(channels);
  const size_t nb = static_cast<size_t>(m->nbEBands);
  const size_t N = static_cast<size_t>(nmax(m));
  return C * (QUENLT_DECODE_BUFFER_SIZE + static_cast<size_t>(m->overlap)) + C * QUENLT_LPC_ORDER +
         4 * C * nb + 2 * C * N + C * nb + static_cast<size_t>(quenlt_bands_scratch_size(m, channels)) + N +
         static_cast<size_t>(m->overlap) + C * N + ints_floats(m, channels);
}

// Cuts the one trailing float array into its buffers. The pointers are worked out afresh on each
// call and never stored, so the state holds no pointers into itself.
QuenltDecoderView quenlt_decoder_view(QUENLTDecoder *st) {
  const QUENLTMode *m = st->mode;
  const int C = st->channels;
  const int nb = m->nbEBands;
  const int N = nmax(m);
  QuenltDecoderView v;
  float *p = st->data;
  v.decode_mem[0] = p;
  // For a mono decoder this address is already the start of lpc, so channel loops must stop at the
  // channel count.
  v.decode_mem[1] = p + (QUENLT_DECODE_BUFFER_SIZE + st->overlap);
  p += C * (QUENLT_DECODE_BUFFER_SIZE + st->overlap);
  v.lpc = p;
  p += C * QUENLT_LPC_ORDER;
  v.oldEBands = p;
  v.oldLogE = p + C * nb;
  v.oldLogE2 = p + 2 * C * nb;
  v.backgroundLogE = p + 3 * C * nb;
  p += 4 * C * nb;
  v.X = p;
  p += C * N;
  v.freq = p;
  p += C * N;
  v.bandE = p;
  p += C * nb;
  v.bands_scratch = p;
  p += quenlt_bands_scratch_size(m, C);
  v.imdct = p;
  p += N + st->overlap;
  v.pcm = p;
  p += C * N;
  // The int arrays follow all the floats and the byte masks come last, so each type starts at an
  // address aligned for it.
  int *ip = reinterpret_cast<int *>(p);
  v.tf_res = ip;
  v.cap = ip + nb;
  v.offsets = ip + 2 * nb;
  v.fine_quant = ip + 3 * nb;
  v.pulses = ip + 4 * nb;
  v.fine_priority = ip + 5 * nb;
  v.collapse_masks = reinterpret_cast<unsigned char *>(ip + 6 * nb);
  return v;
}

// Turns each channel's coefficients into N time samples at out_syn. The first overlap samples are
// completed with the tail kept from the previous frame, and this frame's own tail replaces it.
// shortBlocks is 0 for one long transform, otherwise the number of short ones, which must be 1 <<
// LM to fill N.
void quenlt_compute_inv_mdcts(QUENLTDecoder *st, int shortBlocks, const float *freq, float *const *out_syn,
                              int C, int LM) {
  const QUENLTMode *m = st->mode;
  const int N = m->shortMdctSize << LM;
  const int overlap = st->overlap;
  QuenltDecoderView v = quenlt_decoder_view(st);
  float *x = v.imdct;
  float tmp[QUENLT_MAX_MDCT / 2];
  for (int c = 0; c < C; c++) {
    const int B = shortBlocks ? shortBlocks : 1;
    const int NB = shortBlocks ? m->shortMdctSize : N;
    // The shift picks the transform size, halving it per step: with maxLM 3, a long frame of LM 2
    // uses shift 1, and short blocks use shift 3 at every LM.
    const int shift = shortBlocks ? m->maxLM : m->maxLM - LM;
    // The first overlap values start at zero: the transforms overlap-add into them.
    for (int j = 0; j < overlap; j++) x[j] = 0;
    for (int b = 0; b < B; b++) {
      // Short blocks are interleaved, so block b takes every B-th value from b on: with B = 8,
      // block 2 reads bins 2, 10, 18 and so on.
      for (int j = 0; j < NB; j++) tmp[j] = freq[c * N + j * B + b];
      quenlt_clt_mdct_backward(&m->mdct, tmp, x + NB * b, m->window, overlap, shift);
    }
    float *overlap_mem = v.decode_mem[c] + QUENLT_DECODE_BUFFER_SIZE;
    float *out = out_syn[c];
    int j;
    for (j = 0; j < overlap; j++) out[j] = x[j] + overlap_mem[j];
    for (; j < N; j++) out[j] = x[j];
    // x holds N + overlap values. Those past N are only half of an overlap-add and wait here until
    // the next frame supplies the other half.
    for (j = 0; j < overlap; j++) overlap_mem[j] = x[N + j];
  }
}

// Undoes the encoder's pre-emphasis with a recursive filter and interleaves the channels into pcm,
// scaling to a nominal range of -1 to 1. The filter state carries over between frames in
// preemph_memD.
void quenlt_deemphasis(QUENLTDecoder *st, float *const *in, float *pcm, int N) {
  const QUENLTMode *m = st->mode;
  const int C = st->channels;
  const int D = st->downsample;
  const float p0 = m->preemph[0], p1 = m->preemph[1], p3 = m->preemph[3];
  for (int c = 0; c < C; c++) {
    float mem = st->preemph_memD[c];
    const float *x = in[c];
    float *y = pcm + c;
    int count = 0;
    for (int j = 0; j < N; j++) {
      const float t = x[j] + mem;
      mem = p0 * t - p1 * x[j];
      // The filter runs over every sample, including the dropped ones, because its memory depends
      // on them all. With D = 2 the samples at j = 1, 3, 5 are kept, giving N / D per channel.
      if (++count == D) {
        *y = t * p3 * (1.f / 32768);
        y += C;
        count = 0;
      }
    }
    st->preemph_memD[c] = mem;
  }
}

namespace {

// One frame into float PCM; *written is set once the frame was decoded (or concealed) far enough
// to leave its output, which a frame refused on its first symbols does not.
int decode_frame(QUENLTDecoder *st, const unsigned char *data, int len, float *pcm, int frame_size,
                 int *written) {
  if (!st) return QUENLT_BAD_ARG;
  const QUENLTMode *mode = st->mode;
  const int CC = st->channels;
  const int C = st->stream_channels;
  const int nbEBands = mode->nbEBands;
  const int16_t *eBands = mode->eBands;
  const int start = st->start, end = st->end;
  if (len < 0 || len > QUENLT_MAX_FRAME_BYTES || !pcm) return QUENLT_BAD_ARG;
  if (frame_size <= 0 || frame_size > QUENLT_MAX_MDCT) return QUENLT_BAD_ARG;
  // frame_size counts samples at the output rate, N at the mode's rate: 480 samples with a
  // downsample of 2 mean N = 960.
  const int N = frame_size * st->downsample;
  const int LM = quenlt_mode_lm(mode, N);
  if (LM < 0) return QUENLT_BAD_ARG;
  const int M = 1 << LM;
  const int effEnd = imin(end, mode->effEBands);
  QuenltDecoderView v = quenlt_decoder_view(st);
  float *X = v.X;
  // X still holds the previous frame's values, and the band decoder writes only the coded bands,
  // so the bins outside them are cleared first.
  for (int c = 0; c < CC; c++) {
    for (int i = 0; i < M * eBands[start]; i++) X[c * N + i] = 0;
    for (int i = M * eBands[effEnd]; i < N; i++) X[c * N + i] = 0;
  }
  // A missing frame, or one of at most a single byte, counts as lost. It is concealed and reported
  // as success, before any check that depends on the stream.
  if (data == nullptr || len <= 1) {
    quenlt_decode_lost(st, pcm, N, LM);
    *written = 1;
    return QUENLT_OK;
  }
  if (C > CC) return QUENLT_CORRUPTED_DATA;
  float *oldBandE = v.oldEBands;
  // A mono stream in a stereo decoder predicts from one set of energies. Taking the louder channel
  // of each band keeps the history of both; the result is copied back to the second channel near
  // the end.
  if (C < CC)
    for (int i = 0; i < nbEBands; i++) oldBandE[i] = fmaxf(oldBandE[i], oldBandE[nbEBands + i]);

  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, data, static_cast<uint32_t>(len));
  int32_t total_bits = len * 8;
  // A freshly started range decoder reports one bit used, so the silence flag is read only when
  // nothing has been decoded yet. From here on the order of reads is the frame format and must not
  // change.
  int32_t tell = quenlt_ec_tell(&dec);
  int silence;
  if (tell >= total_bits)
    silence = 1;
  else if (tell == 1)
    silence = quenlt_ec_dec_bit_logp(&dec, 15);
  else
    silence = 0;
  if (silence) {
    // Every remaining bit counts as used: all later budget tests fail.
    tell = len * 8;
    dec.nbits_total += tell - quenlt_ec_tell(&dec);
  }
  if (start == 0 && tell + 16 <= total_bits) {
    // This codec has no pitch post-filter: a frame asking for one is not ours.
    if (quenlt_ec_dec_bit_logp(&dec, 1)) return QUENLT_CORRUPTED_DATA;
    tell = quenlt_ec_tell(&dec);
  }
  int isTransient = 0;
  if (LM > 0 && tell + 3 <= total_bits) {
    isTransient = quenlt_ec_dec_bit_logp(&dec, 3);
    tell = quenlt_ec_tell(&dec);
  }
  // From here on zero stands for a long frame, any other value for the number of short blocks.
  const int shortBlocks = isTransient ? M : 0;
  const int intra_ener = tell + 3 <= total_bits ? quenlt_ec_dec_bit_logp(&dec, 3) : 0;
  // Updates oldBandE in place: it enters as the previous frame's log energies and leaves as the
  // coarse energies of this one, refined twice further down.
  quenlt_unquant_coarse_energy(mode, start, end, oldBandE, intra_ener, &dec, C, LM);

  // Time-frequency changes.
  int *tf_res = v.tf_res;
  {
    uint32_t budget = dec.storage * 8;
    uint32_t t = static_cast<uint32_t>(quenlt_ec_tell(&dec));
    int logp = isTransient ? 2 : 4;
    // Sets one bit aside for the selection flag read after the bands, so that the per-band flags
    // cannot use it up.
    const int tf_select_rsv = LM > 0 && t + logp + 1 <= budget;
    budget -= tf_select_rsv;
    int curr = 0, tf_changed = 0;
    for (int i = start; i < end; i++) {
      if (t + logp <= budget) {
        // Each flag says whether the choice differs from the band before: flags 1, 0, 1 give
        // choices 1, 1, 0. Once the budget is short, the remaining bands repeat the last choice.
        curr ^= quenlt_ec_dec_bit_logp(&dec, static_cast<unsigned>(logp));
        t = static_cast<uint32_t>(quenlt_ec_tell(&dec));
        tf_changed |= curr;
      }
      tf_res[i] = curr;
      logp = isTransient ? 4 : 5;
    }
    int tf_select = 0;
    // The selection bit is present only when it would make a difference, that is when the two
    // table halves disagree for the choice in tf_changed.
    if (tf_select_rsv && quenlt_tf_select_table[LM][4 * isTransient + 0 + tf_changed] !=
                             quenlt_tf_select_table[LM][4 * isTransient + 2 + tf_changed])
      tf_select = quenlt_ec_dec_bit_logp(&dec, 1);
    // Replaces each 0 or 1 choice by the actual time-frequency change. The index reaches at most 4
    // + 2 + 1 = 7, the last column.
    for (int i = start; i < end; i++)
      tf_res[i] = quenlt_tf_select_table[LM][4 * isTransient + 2 * tf_select + tf_res[i]];
  }
  tell = quenlt_ec_tell(&dec);
  int spread_decision = 2;
  if (tell + 4 <= total_bits) spread_decision = quenlt_ec_dec_icdf(&dec, quenlt_spread_icdf, 5);

  int *cap = v.cap;
  quenlt_init_caps(mode, cap, LM, C);
  int *offsets = v.offsets;
  int dynalloc_logp = 6;
  // Budgets switch from whole bits to eighth-bits here, so tell has to be taken again in the same
  // unit.
  total_bits <<= QUENLT_BITRES;
  tell = static_cast<int32_t>(quenlt_ec_tell_frac(&dec));
  for (int i = start; i < end; i++) {
    // The shift applies to the whole product, giving the values of all channels. In eighth-bits, a
    // width of 4 yields a quantum of 32, a width of 8 yields 48 and a width of 96 yields 96.
    const int width = C * (eBands[i + 1] - eBands[i]) << LM;
    // Boosts come in quanta of 6 bits, at most one bit and at least 1/8 bit per value.
    const int quanta = imin(width << QUENLT_BITRES, imax(6 << QUENLT_BITRES, width));
    int dynalloc_loop_logp = dynalloc_logp;
    int boost = 0;
    // The first flag of a band costs dynalloc_logp bits and each further one a single bit. The cap
    // is tested before adding, so a boost can end above it by less than one quantum.
    while (tell + (dynalloc_loop_logp << QUENLT_BITRES) < total_bits && boost < cap[i]) {
      const int flag = quenlt_ec_dec_bit_logp(&dec, static_cast<unsigned>(dynalloc_loop_logp));
      tell = static_cast<int32_t>(quenlt_ec_tell_frac(&dec));
      if (!flag) break;
      boost += quanta;
      // Bits promised to a boost no longer count as available for further flags.
      total_bits -= quanta;
      dynalloc_loop_logp = 1;
    }
    offsets[i] = boost;
    // Each boosted band makes the first flag of the next ones cheaper, from 6 bits down to no less
    // than 2.
    if (boost > 0) dynalloc_logp = imax(2, dynalloc_logp - 1);
  }
  const int alloc_trim =
      tell + (6 << QUENLT_BITRES) <= total_bits ? quenlt_ec_dec_icdf(&dec, quenlt_trim_icdf, 7) : 5;

  // Starts again from the full frame length, since total_bits has already lost the boosts, which
  // go to the allocation separately in offsets.
  int32_t bits =
      (static_cast<int32_t>(len) * 8 << QUENLT_BITRES) - static_cast<int32_t>(quenlt_ec_tell_frac(&dec)) - 1;
  // One bit is held back for the anti-collapse flag, which comes after the band shapes. With LM 3
  // this needs at least 5 bits, or 40 eighth-bits, to be left.
  const int anti_collapse_rsv =
      isTransient && LM >= 2 && bits >= ((LM + 2) << QUENLT_BITRES) ? (1 << QUENLT_BITRES) : 0;
  bits -= anti_collapse_rsv;
  int intensity = 0, dual_stereo = 0;
  int32_t balance = 0;
  int *pulses = v.pulses;
  int *fine_quant = v.fine_quant;
  int *fine_priority = v.fine_priority;
  // Reads its own symbols from the frame and fills pulses, fine_quant, fine_priority, intensity,
  // dual_stereo and balance, so it has to run before the fine energies and the shapes.
  const int codedBands =
      quenlt_compute_allocation(mode, start, end, offsets, cap, alloc_trim, &intensity, &dual_stereo, bits,
                                &balance, pulses, fine_quant, fine_priority, C, LM, &dec, 0, 0);
  quenlt_unquant_fine_energy(mode, start, end, oldBandE, fine_quant, &dec, C);

  unsigned char *collapse_masks = v.collapse_masks;
  // Blocks set their bit only when they receive energy, so a mask left over from an earlier frame
  // would hide a collapsed block.
  memset(collapse_masks, 0, static_cast<size_t>(C * nbEBands));
  quenlt_quant_all_bands(0, mode, start, end, X, C == 2 ? X + N : nullptr, collapse_masks, nullptr, pulses,
                         shortBlocks, spread_decision, dual_stereo, intensity, tf_res, 1,
                         len * (8 << QUENLT_BITRES) - anti_collapse_rsv, balance, &dec, LM, codedBands,
                         &st->rng, v.bands_scratch);
  int anti_collapse_on = 0;
  if (anti_collapse_rsv > 0) anti_collapse_on = static_cast<int>(quenlt_ec_dec_bits(&dec, 1));
  // Spends whole bits still unused on a last refinement of the energies. Anti-collapse follows
  // because it works from these final values.
  quenlt_unquant_energy_finalise(mode, start, end, oldBandE, fine_quant, fine_priority,
                                 len * 8 - quenlt_ec_tell(&dec), &dec, C);
  if (anti_collapse_on)
    quenlt_anti_collapse(mode, X, collapse_masks, LM, C, CC, N, start, end, oldBandE, v.oldLogE, v.oldLogE2,
                         pulses, st->rng);

  float *bandE = v.bandE;
  quenlt_log2Amp(mode, start, end, bandE, oldBandE, C);
  // The logarithms get the same floor of -28 that reset uses, so the next frame predicts from
  // silence.
  if (silence) {
    for (int i = 0; i < C * nbEBands; i++) {
      bandE[i] = 0;
      oldBandE[i] = -28.f;
    }
  }

  float *out_syn[2];
  const int spectral = st->bands != nullptr;
  // Makes room for N new samples at the end of the history. The overlap tail lies beyond the moved
  // range and stays where the inverse transform expects it.
  for (int c = 0; c < CC; c++)
    memmove(v.decode_mem[c], v.decode_mem[c] + N,
            sizeof(float) * static_cast<size_t>(QUENLT_DECODE_BUFFER_SIZE - N));
  if (spectral) {
    // Only the first channel's amplitudes are handed out. The slot after the last band carries the
    // short block count, 0 for a long frame, so its position moves with the end band.
    for (int i = 0; i < effEnd; i++) st->bands[i] = bandE[i];
    st->bands[effEnd] = static_cast<float>(shortBlocks);
    // Without an MDCT output the coefficients have nowhere to go: that output counts as absent.
    if (st->mdcts) {
      // X holds N values per channel, so the limit of N keeps the copy within the first channel.
      // These are the normalised coefficients, not yet scaled by the band amplitudes.
      const int n = imin(N, st->mdcts_size);
      for (int i = 0; i < n; i++) st->mdcts[i] = X[i];
    }
  } else {
    float *freq = v.freq;
    quenlt_denormalise_bands(mode, X, freq, bandE, effEnd, C, M);
    // Denormalising starts at band 0 whatever start is, so the bins below the first coded band are
    // cleared afterwards.
    for (int c = 0; c < C; c++)
      for (int i = 0; i < M * eBands[start]; i++) freq[c * N + i] = 0;
    for (int c = 0; c < C; c++) {
      int bound = M * eBands[effEnd];
      // Bins above the reduced rate's bandwidth would alias once de-emphasis drops samples: with N
      // = 960 and a downsample of 2, everything from bin 480 on is cleared.
      if (st->downsample != 1) bound = imin(bound, N / st->downsample);
      for (int i = bound; i < N; i++) freq[c * N + i] = 0;
    }
    if (CC == 2 && C == 1)
      for (int i = 0; i < N; i++) freq[N + i] = freq[i];
    // Mixing down in the frequency domain saves one inverse transform, and from here on only
    // channel 0 is used.
    if (CC == 1 && C == 2)
      for (int i = 0; i < N; i++) freq[i] = .5f * (freq[i] + freq[N + i]);
    for (int c = 0; c < CC; c++) out_syn[c] = v.decode_mem[c] + QUENLT_DECODE_BUFFER_SIZE - N;
    quenlt_compute_inv_mdcts(st, shortBlocks, freq, out_syn, CC, LM);
  }

  if (CC == 2 && C == 1)
    for (int i = 0; i < nbEBands; i++) oldBandE[nbEBands + i] = oldBandE[i];
  for (int c = 0; c < CC; c++) {
    for (int i = 0; i < start; i++) oldBandE[c * nbEBands + i] = 0;
    for (int i = end; i < nbEBands; i++) oldBandE[c * nbEBands + i] = 0;
  }
  // A steady frame moves the energy history back by one. The background estimate drops at once to
  // a quieter level but rises by only 0.001 per short block length, 0.008 for M = 8, so short loud
  // passages hardly raise the level of concealment noise.
  if (!isTransient) {
    for (int i = 0; i < CC * nbEBands; i++) {
      v.oldLogE2[i] = v.oldLogE[i];
      v.oldLogE[i] = oldBandE[i];
      v.backgroundLogE[i] = fminf(v.backgroundLogE[i] + M * 0.001f, oldBandE[i]);
    }
  } else {
    // A transient may only lower the last level; oldLogE2 and the background stay untouched.
    for (int i = 0; i < CC * nbEBands; i++) v.oldLogE[i] = fminf(v.oldLogE[i], oldBandE[i]);
  }
  // The range decoder's final state replaces the noise seed, tying the next frame's seed to the
  // bits of this one.
  st->rng = dec.rng;
  if (!spectral) quenlt_deemphasis(st, out_syn, pcm, N);
  st->loss_count = 0;
  *written = 1;
  // Reading past the end shows only now, after the output and the state have been updated, so the
  // caller gets an error together with a full frame.
  if (quenlt_ec_tell(&dec) > 8 * len || quenlt_ec_get_error(&dec)) return QUENLT_CORRUPTED_DATA;
  return QUENLT_OK;
}

}  // namespace

extern "C" {

int quenlt_decoder_get_size_custom(const QUENLTMode *mode, int channels) {
  if (!mode || channels < 1 || channels > 2) return 0;
  return static_cast<int>(offsetof(QUENLTDecoder, data) +
                          sizeof(float) * quenlt_decoder_floats(mode, channels));
}

int quenlt_decoder_get_size(int channels) {
  return quenlt_decoder_get_size_custom(quenlt_builtin_mode(), channels);
}

// Prepares memory supplied by the caller, which must have at least the size reported for this mode
// and channel count. reset comes last because it needs the mode and channels set.
QUENLTDecoder *quenlt_decoder_init_custom(QUENLTDecoder *st, const QUENLTMode *mode, int channels,
                                          int *error) {
  if (quenlt_state_check(st, mode, channels, error) != QUENLT_OK) return nullptr;
  memset(st, 0, static_cast<size_t>(quenlt_decoder_get_size_custom(mode, channels)));
  st->mode = mode;
  st->overlap = mode->overlap;
  st->channels = st->stream_channels = channels;
  st->downsample = 1;
  st->start = 0;
  st->end = mode->effEBands;
  reset(st);
  if (error) *error = QUENLT_OK;
  return st;
}

QUENLTDecoder *quenlt_decoder_create_custom(const QUENLTMode *mode, int channels, int *error) {
  return quenlt_state_create<QUENLTDecoder>(mode, channels, quenlt_decoder_get_size_custom(mode, channels),
                                            error, quenlt_decoder_init_custom);
}

// Initialisation sets downsample to 1, so the factor belonging to the sampling rate has to be
// stored after it, through the member pointer.
QUENLTDecoder *quenlt_decoder_init(QUENLTDecoder *st, int32_t sampling_rate, int channels, int *error) {
  return quenlt_state_by_rate<QUENLTDecoder>(
      sampling_rate, channels, error, &QUENLTDecoder::downsample,
      [st](const QUENLTMode *m, int c, int *e) { return quenlt_decoder_init_custom(st, m, c, e); });
}

QUENLTDecoder *quenlt_decoder_create(int32_t sampling_rate, int channels, int *error) {
  return quenlt_state_by_rate<QUENLTDecoder>(sampling_rate, channels, error, &QUENLTDecoder::downsample,
                                             quenlt_decoder_create_custom);
}

// Frees the state's own block only; the buffers from QNDR_set_bands and QNDR_set_mdcts are
// separate allocations.
void quenlt_decoder_destroy(QUENLTDecoder *st) { QNTP_free(st); }

int quenlt_decode_with_ec_float(QUENLTDecoder *st, const unsigned char *data, int len, float *pcm,
                                int frame_size) {
  int written = 0;
  return decode_frame(st, data, len, pcm, frame_size, &written);
}

int quenlt_decode_float(QUENLTDecoder *st, const unsigned char *data, int len, float *pcm, int frame_size) {
  return quenlt_decode_with_ec_float(st, data, len, pcm, frame_size);
}

// Decodes into the state's float scratch, then scales, clamps and rounds to 16 bits. A sample of
// 1.0 becomes 32768 and is limited to 32767.
int quenlt_decode_with_ec(QUENLTDecoder *st, const unsigned char *data, int len, int16_t *pcm,
                          int frame_size) {
  if (!st || !pcm) return QUENLT_BAD_ARG;
  if (frame_size <= 0 || frame_size > QUENLT_MAX_MDCT) return QUENLT_BAD_ARG;
  QuenltDecoderView v = quenlt_decoder_view(st);
  // The float output goes to the state's scratch; a frame is at most Nmax samples per channel.
  if (frame_size * st->downsample > nmax(st->mode)) return QUENLT_BAD_ARG;
  const int n = st->channels * frame_size;
  float *out = v.pcm;
  // Zeros are what the 16-bit entry writes for a frame that goes to the spectral outputs only.
  for (int j = 0; j < n; j++) out[j] = 0;
  int written = 0;
  const int ret = decode_frame(st, data, len, out, frame_size, &written);
  // A frame whose symbols ran past its end still leaves full audio; one refused on its first
  // symbols (a post-filter, too many channels) leaves the caller's buffer as it was.
  if (written)
    for (int j = 0; j < n; j++) pcm[j] = static_cast<int16_t>(lrintf(to_float16(out[j])));
  return ret;
}

int quenlt_decode(QUENLTDecoder *st, const unsigned char *data, int len, int16_t *pcm, int frame_size) {
  return quenlt_decode_with_ec(st, data, len, pcm, frame_size);
}

// Only the reset is handled here; any other request takes its arguments from ap in the shared
// handler, which gets pointers to the band range and the stream channel count.
int quenlt_decoder_ctl(QUENLTDecoder *st, int request, ...) {
  if (!st) return QUENLT_BAD_ARG;
  va_list ap;
  va_start(ap, request);
  int ret = QUENLT_OK;
  switch (request) {
    case QUENLT_RESET_STATE:
      reset(st);
      break;
    default:
      ret = quenlt_shared_request(st->mode, request, ap, &st->start, &st->end, &st->stream_channels);
      break;
  }
  va_end(ap);
  return ret;
}

// One value per band plus the slot for the short block count, the same size that QNDR_set_bands
// allocates.
int QNDR_celt_no_bands(const QUENLTDecoder *st) { return st ? st->mode->effEBands + 1 : 0; }

// A non-null bands pointer switches decode_frame to spectral output: decoded frames then fill this
// buffer and skip the synthesis to PCM. Concealed frames still write PCM and leave the buffer as
// it was.
float *QNDR_set_bands(QUENLTDecoder *st) {
  if (!st) return nullptr;
  float *b = static_cast<float *>(QNTP_malloc(sizeof(float) * static_cast<size_t>(st->mode->effEBands + 1)));
  if (b) st->bands = b;
  return b;
}

// Takes effect only together with QNDR_set_bands, because coefficients are copied in the spectral
// branch alone. If the allocation fails, the previous buffer and size stay in force.
float *QNDR_set_mdcts(QUENLTDecoder *st, int size) {
  if (!st || size <= 0) return nullptr;
  float *b = static_cast<float *>(QNTP_malloc(sizeof(float) * static_cast<size_t>(size)));
  if (b) {
    st->mdcts = b;
    st->mdcts_size = size;
  }
  return b;
}

}  // extern "C"
