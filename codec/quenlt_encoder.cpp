// The frame encoder of the unit-audio codec (no pitch pre-filter: the post-filter flag is always
// coded off, and the time-frequency selection bit is always 0).
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include "codec/quenlt.h"
#include "codec/quenlt_bands.h"
#include "codec/quenlt_encoder_state.h"
#include "codec/quenlt_quant_bands.h"
#include "codec/quenlt_rangecoder.h"
#include "codec/quenlt_rate.h"
#include "codec/quenlt_state_make.h"
#include "foundation/qntp_mem.h"

namespace {

inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }

// The longest frame in samples per channel, on which all per-frame arrays are sized; a short size
// of 120 with maxLM 3 gives 120 << 3 = 960.
int nmax(const QUENLTMode *m) { return m->shortMdctSize << m->maxLM; }

// Where the arrays of an encoder lie.
struct View {
  // The first four arrays carry over from frame to frame; those from `in` onward are filled anew
  // within a frame. All of them are sized by the channel count, not the stream channel count, so
  // switching the latter never moves an array.
  float *in_mem;    // channels x overlap: the last pre-emphasised input samples
  float *oldBandE;  // channels x nbEBands each
  float *oldLogE;
  float *oldLogE2;
  float *in;                        // channels x (Nmax + overlap)
  float *freq;                      // channels x Nmax
  float *X;                         // channels x Nmax
  float *bandE, *bandLogE, *error;  // channels x nbEBands each
  float *coarse;                    // 2 x channels x nbEBands
  float *bands_scratch;
  float *tmp;            // Nmax
  float *pcm;            // channels x Nmax for the 16-bit entry
  unsigned char *bytes;  // 1275
  int *tf_res, *cap, *offsets, *fine_quant, *pulses, *fine_priority, *metric, *path0, *path1;
  unsigned char *collapse_masks;
};

// Must add up the same blocks that view() walks through, in floats. The byte arrays are rounded up
// to whole floats, and the 9 * nb term is for the int arrays, which relies on int and float having
// the same size. A new array needs a change in both functions, otherwise the last arrays run past
// the allocation.
size_t floats_of(const QUENLTMode *m, int C) {
  const size_t nb = static_cast<size_t>(m->nbEBands);
  const size_t N = static_cast<size_t>(nmax(m));
  const size_t ov = static_cast<size_t>(m->overlap);
  return C * ov + 3 * C * nb + C * (N + ov) + 2 * C * N + 3 * C * nb + 2 * C * nb +
         static_cast<size_t>(quenlt_bands_scratch_size(m, C)) + N + C * N + (QUENLT_MAX_FRAME_BYTES + 3) / 4 +
         9 * nb + (C * nb + 3) / 4;
}

View view(QUENLTEncoder *st) {
  const QUENLTMode *m = st->mode;
  const int C = st->channels;
  const int nb = m->nbEBands;
  const int N = nmax(m);
  const int ov = st->overlap;
  View v;
  float *p = st->data;
  v.in_mem = p;
  p += C * ov;
  v.oldBandE = p;
  v.oldLogE = p + C * nb;
  v.oldLogE2 = p + 2 * C * nb;
  p += 3 * C * nb;
  v.in = p;
  p += C * (N + ov);
  v.freq = p;
  p += C * N;
  v.X = p;
  p += C * N;
  v.bandE = p;
  v.bandLogE = p + C * nb;
  v.error = p + 2 * C * nb;
  p += 3 * C * nb;
  v.coarse = p;
  p += 2 * C * nb;
  v.bands_scratch = p;
  p += quenlt_bands_scratch_size(m, C);
  v.tmp = p;
  p += N;
  v.pcm = p;
  p += C * N;
  v.bytes = reinterpret_cast<unsigned char *>(p);
  p += (QUENLT_MAX_FRAME_BYTES + 3) / 4;
  // The int arrays follow the packet bytes, which is why the byte count above is rounded up to
  // whole floats: the pointer stays aligned for int. The collapse masks come last because bytes
  // need no alignment.
  int *ip = reinterpret_cast<int *>(p);
  v.tf_res = ip;
  v.cap = ip + nb;
  v.offsets = ip + 2 * nb;
  v.fine_quant = ip + 3 * nb;
  v.pulses = ip + 4 * nb;
  v.fine_priority = ip + 5 * nb;
  v.metric = ip + 6 * nb;
  v.path0 = ip + 7 * nb;
  v.path1 = ip + 8 * nb;
  v.collapse_masks = reinterpret_cast<unsigned char *>(ip + 9 * nb);
  return v;
}

// Returns the state to the start of a stream but keeps the settings. It clears from rng to the end
// of the allocation, so mode and channels, read here before and after the memset, have to lie
// ahead of rng in the struct. Non-zero starting values must be set after the memset.
void reset(QUENLTEncoder *st) {
  const size_t header = offsetof(QUENLTEncoder, rng);
  const size_t total = offsetof(QUENLTEncoder, data) + sizeof(float) * floats_of(st->mode, st->channels);
  memset(reinterpret_cast<char *>(st) + header, 0, total - header);
  st->vbr_offset = 0;
  st->spread_decision = 2;
  st->delayedIntra = 1;
  st->tonal_average = 256;
  View v = view(st);
  for (int i = 0; i < st->channels * st->mode->nbEBands; i++) v.oldLogE[i] = v.oldLogE2[i] = -28.f;
}

// A transient: a block whose peak towers over the blocks before it (or after it).
int transient_analysis(const float *in, int len, int C, int overlap, float *tmp) {
  const int block = overlap / 2;
  if (block < 1) return 0;
  const int N = len / block;
  if (N < 1) return 0;
  for (int i = 0; i < len; i++) tmp[i] = in[i];
  if (C == 2)
    for (int i = 0; i < len; i++) tmp[i] += in[i + len];
  // High-pass filter: (1 - 2 z^-1 + z^-2) / (1 - z^-1 + .5 z^-2).
  float mem0 = 0, mem1 = 0;
  for (int i = 0; i < len; i++) {
    const float x = tmp[i];
    const float y = mem0 + x;
    mem0 = mem1 + y - 2 * x;
    mem1 = x - .5f * y;
    tmp[i] = y;
  }
  // The filter starts from zero memory, so its first outputs are a start-up effect and could pass
  // for an attack.
  for (int i = 0; i < 12 && i < len; i++) tmp[i] = 0;
  float bins[QUENLT_MAX_MDCT];
  for (int i = 0; i < N && i < QUENLT_MAX_MDCT; i++) {
    float max_abs = 0;
    for (int j = 0; j < block; j++) max_abs = fmaxf(max_abs, tmp[i * block + j]);
    bins[i] = max_abs;
  }
  for (int i = 0; i < N; i++) {
    int count1 = 0, count2 = 0;
    // Before block i, a block under 15% of its peak counts twice, one between 15% and 40% counts
    // once, and a louder one restarts the count. Two very quiet blocks directly before a peak give
    // 4 and pass the threshold of 3, while two at 30% give only 2.
    const float t1 = .15f * bins[i], t2 = .4f * bins[i];
    for (int j = 0; j < i; j++) {
      if (bins[j] < t1) count1++;
      if (bins[j] < t2)
        count1++;
      else
        count1 = 0;
    }
    if (count1 >= 3) return 1;
    // After the peak only blocks under 15% count, and seven in a row are needed, so an ordinary
    // decay is not taken for a transient.
    for (int j = i + 1; j < N; j++) {
      if (bins[j] < t1)
        count2++;
      else
        count2 = 0;
    }
    if (count2 >= 7) return 1;
  }
  return 0;
}

// Transforms each channel with one long MDCT, or with shortBlocks short ones. `in` holds N +
// overlap samples per channel, and successive blocks start NB apart while each reads overlap
// samples more. The shift tells the transform how many times to halve the mode's largest size.
void compute_mdcts(const QUENLTMode *m, int shortBlocks, const float *in, float *out, int C, int LM) {
  const int overlap = m->overlap;
  const int N = m->shortMdctSize << LM;
  if (C == 1 && !shortBlocks) {
    quenlt_clt_mdct_forward(&m->mdct, in, out, m->window, overlap, m->maxLM - LM);
    return;
  }
  const int B = shortBlocks ? shortBlocks : 1;
  const int NB = shortBlocks ? m->shortMdctSize : N;
  const int shift = shortBlocks ? m->maxLM : m->maxLM - LM;
  float tmp[QUENLT_MAX_MDCT / 2];
  for (int c = 0; c < C; c++) {
    for (int b = 0; b < B; b++) {
      quenlt_clt_mdct_forward(&m->mdct, in + c * (B * NB + overlap) + b * NB, tmp, m->window, overlap, shift);
      // Short blocks are interleaved, so that the coefficients of one frequency lie side by side
      // and the band limits hold for both block kinds. With B = 4, coefficient 2 of block 1 goes
      // to 2 * 4 + 1 = 9.
      for (int j = 0; j < NB; j++) out[(j * B + b) + c * NB * B] = tmp[j];
    }
  }
}

// Sums the L2 norms of 1 << LM interleaved sequences, so a smaller result means energy gathered in
// fewer of them. For LM = 2, unit energy in one sequence gives 1 * .5 = .5, and the same energy
// spread evenly over four gives 4 * .5 * .5 = 1. The bias raises the result with LM, most for the
// narrowest bands. LM must stay within 0 to 3, the size of the table.
float l1_metric(const float *tmp, int N, int LM, int width) {
  static const float sqrtM_1[4] = {1.f, .70710678f, .5f, .35355339f};
  float L1 = 0;
  for (int i = 0; i < 1 << LM; i++) {
    float L2 = 0;
    for (int j = 0; j < N >> LM; j++) L2 += tmp[(j << LM) + i] * tmp[(j << LM) + i];
    L1 += sqrtf(L2);
  }
  L1 = sqrtM_1[LM] * L1;
  const float bias = (width == 1 ? .12f : width == 2 ? .05f : .02f) * LM;
  return L1 + bias * L1;
}

// Chooses a time-frequency flag per band in two passes: first the Haar level with the smallest L1
// metric, then the flag sequence that best follows those levels without switching too often.
// tf_sum returns the sum of the levels, which the caller uses to steer the variable bit rate.
void tf_analysis(const QUENLTMode *m, View &v, int len, int C, int isTransient, int *tf_res,
                 int nbCompressedBytes, const float *X, int N0, int LM, int *tf_sum) {
  // With so few bytes the analysis is skipped, and all bands get the same flag, so no switch has
  // to be paid for along the bands.
  if (nbCompressedBytes < 15 * C) {
    *tf_sum = 0;
    for (int i = 0; i < len; i++) tf_res[i] = isTransient;
    return;
  }
  // The price of a flag change between neighbouring bands; the fewer the bytes, the more a change
  // has to gain.
  const int lambda = nbCompressedBytes < 40    ? 12
                     : nbCompressedBytes < 60  ? 6
                     : nbCompressedBytes < 100 ? 4
                                               : 3;
  int *metric = v.metric, *path0 = v.path0, *path1 = v.path1;
  float *tmp = v.tmp;
  *tf_sum = 0;
  for (int i = 0; i < len; i++) {
    const int N = (m->eBands[i + 1] - m->eBands[i]) << LM;
    for (int j = 0; j < N; j++) tmp[j] = X[j + (m->eBands[i] << LM)];
    if (C == 2)
      for (int j = 0; j < N; j++) tmp[j] = .5f * tmp[j] + .5f * X[N0 + j + (m->eBands[i] << LM)];
    float best_L1 = l1_metric(tmp, N, isTransient ? LM : 0, N >> LM);
    int best_level = 0;
    for (int k = 0; k < LM; k++) {
      int B;
      // Each Haar step works in place on the result of the step before. A transient frame starts
      // with 1 << LM interleaved blocks and merges them, gaining frequency resolution; a long
      // frame starts with one and splits it, gaining time resolution. B is the log2 of the block
      // count after the step.
      if (isTransient) {
        B = LM - k - 1;
        quenlt_haar1(tmp, N >> (LM - k), 1 << (LM - k));
      } else {
        B = k + 1;
        quenlt_haar1(tmp, N >> k, 1 << k);
      }
      const float L1 = l1_metric(tmp, N, B, N >> LM);
      if (L1 < best_L1) {
        best_L1 = L1;
        best_level = k + 1;
      }
    }
    // The sign gives the direction: positive levels ask for more frequency resolution, negative
    // ones for more time resolution. A strongly negative tf_sum therefore marks a long frame that
    // behaves like a transient.
    metric[i] = isTransient ? best_level : -best_level;
    *tf_sum += metric[i];
  }
  const int tf_select = 0;
  int cost0 = 0;
  int cost1 = isTransient ? 0 : lambda;
  // The cheapest path of choices, switching costing lambda.
  for (int i = 1; i < len; i++) {
    // path0[i] and path1[i] remember which flag of band i - 1 leads most cheaply to flag 0 or 1 in
    // band i. Only the two running costs are kept, and the loop below the search walks these links
    // back from the last band.
    int from0 = cost0, from1 = cost1 + lambda;
    int curr0, curr1;
    if (from0 < from1) {
      curr0 = from0;
      path0[i] = 0;
    } else {
      curr0 = from1;
      path0[i] = 1;
    }
    from0 = cost0 + lambda;
    from1 = cost1;
    if (from0 < from1) {
      curr1 = from0;
      path1[i] = 0;
    } else {
      curr1 = from1;
      path1[i] = 1;
    }
    const int d0 = metric[i] - quenlt_tf_select_table[LM][4 * isTransient + 2 * tf_select + 0];
    const int d1 = metric[i] - quenlt_tf_select_table[LM][4 * isTransient + 2 * tf_select + 1];
    cost0 = curr0 + (d0 < 0 ? -d0 : d0);
    cost1 = curr1 + (d1 < 0 ? -d1 : d1);
  }
  tf_res[len - 1] = cost0 < cost1 ? 0 : 1;
  for (int i = len - 2; i >= 0; i--) tf_res[i] = tf_res[i + 1] == 1 ? path1[i + 1] : path0[i + 1];
}

// Codes the flags as changes against the previous band, then replaces them in tf_res with the
// resolution changes from the table, the form the band quantiser takes. It must therefore run once
// per frame, after tf_analysis.
void tf_encode(int start, int end, int isTransient, int *tf_res, int LM, quenlt_ec_enc *enc) {
  uint32_t budget = enc->storage * 8;
  uint32_t tell = static_cast<uint32_t>(quenlt_ec_tell(enc));
  int logp = isTransient ? 2 : 4;
  // One bit is set aside for the selection flag before any band flag is written, so that the band
  // flags cannot use it up.
  const int tf_select_rsv = LM > 0 && tell + logp + 1 <= budget;
  budget -= tf_select_rsv;
  int curr = 0, tf_changed = 0;
  for (int i = start; i < end; i++) {
    if (tell + logp <= budget) {
      quenlt_ec_enc_bit_logp(enc, tf_res[i] ^ curr, static_cast<unsigned>(logp));
      tell = static_cast<uint32_t>(quenlt_ec_tell(enc));
      curr = tf_res[i];
      tf_changed |= curr;
    } else {
      // No room is left to code a change, so a decoder keeps the last flag; the encoder has to
      // drop its own choice and do the same.
      tf_res[i] = curr;
    }
    logp = isTransient ? 4 : 5;
  }
  // The selection bit is always 0 here.
  if (tf_select_rsv && quenlt_tf_select_table[LM][4 * isTransient + 0 + tf_changed] !=
                           quenlt_tf_select_table[LM][4 * isTransient + 2 + tf_changed])
    quenlt_ec_enc_bit_logp(enc, 0, 1);
  for (int i = start; i < end; i++) tf_res[i] = quenlt_tf_select_table[LM][4 * isTransient + tf_res[i]];
}

// Derives the allocation tilt, 0 to 10 with 5 as neutral, from the stereo correlation of the
// lowest eight bands and from the slope of the band energies.
int alloc_trim_analysis(const QUENLTMode *m, const float *X, const float *bandLogE, int end, int LM, int C,
                        int N0) {
  int trim_index = 5;
  if (C == 2) {
    float sum = 0;
    for (int i = 0; i < 8; i++) {
      float partial = 0;
      for (int j = m->eBands[i] << LM; j < m->eBands[i + 1] << LM; j++) partial += X[j] * X[N0 + j];
      sum += partial;
    }
    // The mean correlation as it is: channels in opposite phase keep the trim of one channel.
    sum = sum / 8;
    // X has unit energy per band, so identical channels give a mean correlation of 1 and lower the
    // trim from 5 to 1.
    if (sum > .995f)
      trim_index -= 4;
    else if (sum > .92f)
      trim_index -= 3;
    else if (sum > .85f)
      trim_index -= 2;
    else if (sum > .8f)
      trim_index -= 1;
  }
  float diff = 0;
  for (int c = 0; c < C; c++)
    for (int i = 0; i < end - 1; i++)
      diff += bandLogE[i + c * m->nbEBands] * static_cast<float>(2 + 2 * i - m->nbEBands);
  diff /= static_cast<float>(C * (end - 1));
  if (diff > 2.f) trim_index--;
  if (diff > 8.f) trim_index--;
  if (diff < -4.f) trim_index++;
  if (diff < -10.f) trim_index++;
  return imax(0, imin(10, trim_index));
}

int stereo_analysis(const QUENLTMode *m, const float *X, int LM, int N0) {
  float sumLR = 1e-15f, sumMS = 1e-15f;
  // The L1 norm as a model of the entropy of left/right against mid/side.
  for (int i = 0; i < 13 && i < m->nbEBands; i++) {
    for (int j = m->eBands[i] << LM; j < m->eBands[i + 1] << LM; j++) {
      const float L = X[j], R = X[N0 + j];
      sumLR += fabsf(L) + fabsf(R);
      sumMS += fabsf(L + R) + fabsf(L - R);
    }
  }
  sumMS = .707107f * sumMS;
  int thetas = 13;
  if (LM <= 1) thetas -= 8;
  const int e13 = m->eBands[imin(13, m->nbEBands)];
  return ((e13 << (LM + 1)) + thetas) * sumMS > (e13 << (LM + 1)) * sumLR;
}

}  // namespace

extern "C" {

int quenlt_encoder_get_size_custom(const QUENLTMode *mode, int channels) {
  if (!mode || channels < 1 || channels > 2) return 0;
  return static_cast<int>(offsetof(QUENLTEncoder, data) + sizeof(float) * floats_of(mode, channels));
}

int quenlt_encoder_get_size(int channels) {
  return quenlt_encoder_get_size_custom(quenlt_builtin_mode(), channels);
}

QUENLTEncoder *quenlt_encoder_init_custom(QUENLTEncoder *st, const QUENLTMode *mode, int channels,
                                          int *error) {
  // The arguments are checked before anything is written, so st is untouched when this returns
  // null.
  if (quenlt_state_check(st, mode, channels, error) != QUENLT_OK) return nullptr;
  memset(st, 0, static_cast<size_t>(quenlt_encoder_get_size_custom(mode, channels)));
  st->mode = mode;
  st->overlap = mode->overlap;
  st->channels = st->stream_channels = channels;
  st->upsample = 1;
  st->start = 0;
  st->end = mode->effEBands;
  st->bitrate = 255000 * channels;
  st->vbr = 0;
  st->constrained_vbr = 1;
  st->clip = 1;
  st->force_intra = 0;
  st->complexity = 5;
  // Runs last because it needs mode and channels to find the extent of the arrays.
  reset(st);
  if (error) *error = QUENLT_OK;
  return st;
}

QUENLTEncoder *quenlt_encoder_create_custom(const QUENLTMode *mode, int channels, int *error) {
  return quenlt_state_create<QUENLTEncoder>(mode, channels, quenlt_encoder_get_size_custom(mode, channels),
                                            error, quenlt_encoder_init_custom);
}

// init_custom leaves upsample at 1, so the helper is handed that member to go with the rate it was
// asked for.
QUENLTEncoder *quenlt_encoder_init(QUENLTEncoder *st, int32_t sampling_rate, int channels, int *error) {
  return quenlt_state_by_rate<QUENLTEncoder>(
      sampling_rate, channels, error, &QUENLTEncoder::upsample,
      [st](const QUENLTMode *m, int c, int *e) { return quenlt_encoder_init_custom(st, m, c, e); });
}

QUENLTEncoder *quenlt_encoder_create(int32_t sampling_rate, int channels, int *error) {
  return quenlt_state_by_rate<QUENLTEncoder>(sampling_rate, channels, error, &QUENLTEncoder::upsample,
                                             quenlt_encoder_create_custom);
}

void quenlt_encoder_destroy(QUENLTEncoder *st) { QNTP_free(st); }

// Encodes one frame and returns its size in bytes, or a negative error code. pcm holds frame_size
// interleaved samples per channel. The order of the coding steps is the bitstream format, and each
// optional symbol is guarded by a bit count that a decoder can repeat, so neither may change
// alone. CC counts the input channels, C the coded ones; after the transform, work is done on C.
// History in st is updated along the way, so frames must be passed in stream order.
int quenlt_encode_with_ec_float(QUENLTEncoder *st, const float *pcm, int frame_size,
                                unsigned char *compressed, int nbCompressedBytes) {
  if (!st || !pcm || !compressed || nbCompressedBytes < 2) return QUENLT_BAD_ARG;
  const QUENLTMode *m = st->mode;
  const int CC = st->channels, C = st->stream_channels;
  const int nb = m->nbEBands;
  const int overlap = st->overlap;
  const int start = st->start, end = st->end;
  if (nbCompressedBytes > QUENLT_MAX_FRAME_BYTES) nbCompressedBytes = QUENLT_MAX_FRAME_BYTES;
  if (frame_size <= 0 || frame_size > QUENLT_MAX_MDCT) return QUENLT_BAD_ARG;
  const int N = frame_size * st->upsample;
  const int LM = quenlt_mode_lm(m, N);
  if (LM < 0) return QUENLT_BAD_ARG;
  const int M = 1 << LM;
  const int effEnd = imin(end, m->effEBands);
  View v = view(st);

  // Frame size in bytes.
  int nbAvailableBytes = nbCompressedBytes;
  int effectiveBytes;
  int32_t vbr_rate = 0;
  if (st->vbr) {
    // At 64000 bit/s, 960 samples and 48 kHz this is (61440000 + 3000) / 6000 = 10240 eighths of a
    // bit, or 160 bytes. The 64-bit product is needed because bit rate times N can exceed 32 bits.
    vbr_rate = (static_cast<int32_t>((static_cast<int64_t>(st->bitrate) * N + m->Fs / 16) / (m->Fs / 8)));
    // vbr_rate counts eighths of a bit: the frame's bytes are vbr_rate / 64. (Divided by 8 it
    // would count bits, eight times the bytes, and every decision taken on the byte count, the
    // intensity band, the allocation boosts, the time-frequency analysis, would act as for a
    // bit rate eight times as high.)
    effectiveBytes = vbr_rate >> (3 + QUENLT_BITRES);
    if (st->constrained_vbr) {
      // A constrained frame may take up to twice its average size, less what earlier frames
      // overspent.
      const int cut = imax(2, (2 * vbr_rate - st->vbr_reservoir) >> (QUENLT_BITRES + 3));
      if (cut < nbCompressedBytes) {
        nbCompressedBytes = cut;
        nbAvailableBytes = cut;
      }
    }
  } else {
    const int64_t tmp = static_cast<int64_t>(st->bitrate) * N;
    // Constant rate: bits per frame rounded to whole bytes, at least 2 and at most what the
    // caller's buffer holds. The figures above give 61632000 / 384000 = 160 here as well.
    nbCompressedBytes = imax(2, imin(nbCompressedBytes, static_cast<int>((tmp + 4 * m->Fs) / (8 * m->Fs))));
    effectiveBytes = nbCompressedBytes;
  }
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, compressed, static_cast<uint32_t>(nbCompressedBytes));
  int32_t total_bits = nbCompressedBytes * 8;

  // Input, scaled to 16-bit units, upsampled by zero stuffing, pre-emphasised.
  float *in = v.in;
  int silence = 1;
  for (int c = 0; c < CC; c++) {
    float *inp = in + c * (N + overlap) + overlap;
    const float *pcmp = pcm + c;
    int count = 0;
    for (int i = 0; i < N; i++) {
      float x = 0;
      // The real sample comes last in each group: with upsample 2 the filter sees 0, s0, 0, s1.
      // The clip limit of 65536 is twice full scale.
      if (++count == st->upsample) {
        count = 0;
        x = *pcmp * 32768.f;
        pcmp += CC;
        if (st->clip) x = fmaxf(-65536.f, fminf(65536.f, x));
      }
      const float tmp = m->preemph[2] * x;
      inp[i] = tmp + st->preemph_memE[c];
      st->preemph_memE[c] = m->preemph[1] * inp[i] - m->preemph[0] * tmp;
      // One non-zero filtered sample is enough to end silence, so the tail left in the
      // pre-emphasis memory is still coded after the input has gone quiet.
      silence = silence && inp[i] == 0;
    }
  }
  int32_t tell = quenlt_ec_tell(&enc);
  if (tell == 1)
    quenlt_ec_enc_bit_logp(&enc, silence, 15);
  else
    silence = 0;
  if (silence) {
    if (vbr_rate > 0) {
      effectiveBytes = nbCompressedBytes = imin(nbCompressedBytes, 2);
      total_bits = nbCompressedBytes * 8;
      nbAvailableBytes = 2;
      quenlt_ec_enc_shrink(&enc, static_cast<uint32_t>(nbCompressedBytes));
    }
    // Declares the whole frame used. Later budget tests then fail by themselves and the optional
    // symbols are left out, without a separate silent path.
    tell = nbCompressedBytes * 8;
    enc.nbits_total += tell - quenlt_ec_tell(&enc);
  }
  if (start == 0 && tell + 16 <= total_bits) quenlt_ec_enc_bit_logp(&enc, 0, 1);
  // The history: the last overlap samples of the previous frame lead this one.
  for (int c = 0; c < CC; c++) {
    float *inc = in + c * (N + overlap);
    // The old history has to be copied out before the second memcpy overwrites it with the end of
    // this frame.
    memcpy(inc, v.in_mem + c * overlap, sizeof(float) * static_cast<size_t>(overlap));
    memcpy(v.in_mem + c * overlap, inc + N, sizeof(float) * static_cast<size_t>(overlap));
  }
  int isTransient = 0, shortBlocks = 0;
  if (LM > 0 && quenlt_ec_tell(&enc) + 3 <= total_bits) {
    if (st->complexity > 1) isTransient = transient_analysis(in, N + overlap, CC, overlap, v.tmp);
    if (isTransient) shortBlocks = M;
    quenlt_ec_enc_bit_logp(&enc, isTransient, 3);
  }
  float *freq = v.freq;
  compute_mdcts(m, shortBlocks, in, freq, CC, LM);
  // The downmix is done on the spectrum, in place in the first channel. Both channels were
  // transformed with the same block sizes, so their coefficients match one to one.
  if (CC == 2 && C == 1)
    for (int i = 0; i < N; i++) freq[i] = .5f * (freq[i] + freq[i + N]);
  // Zero stuffing divides the level by the upsampling factor and mirrors the spectrum above the
  // original bandwidth; the gain restores the first and the zeroing removes the second.
  if (st->upsample != 1) {
    for (int c = 0; c < C; c++) {
      const int bound = N / st->upsample;
      for (int i = 0; i < bound; i++) freq[c * N + i] *= static_cast<float>(st->upsample);
      for (int i = bound; i < N; i++) freq[c * N + i] = 0;
    }
  }
  float *bandE = v.bandE, *bandLogE = v.bandLogE, *X = v.X;
  quenlt_compute_band_energies(m, freq, bandE, effEnd, C, M);
  quenlt_amp2Log2(m, effEnd, end, bandE, bandLogE, C);
  quenlt_normalise_bands(m, freq, X, bandE, effEnd, C, M);

  int *tf_res = v.tf_res;
  int tf_sum = 0;
  tf_analysis(m, v, effEnd, C, isTransient, tf_res, effectiveBytes, X, N, LM, &tf_sum);
  // tf_encode covers bands up to end, but the analysis stops at effEnd, so the remaining bands
  // repeat the last flag and cost no switch.
  for (int i = effEnd; i < end; i++) tf_res[i] = tf_res[effEnd - 1];

  float *error = v.error;
  // Updates oldBandE to the quantised energies and leaves the remainder in error, which the fine
  // and final energy steps below refine further.
  quenlt_quant_coarse_energy(m, start, end, effEnd, bandLogE, v.oldBandE, static_cast<uint32_t>(total_bits),
                             error, &enc, C, LM, nbAvailableBytes, st->force_intra, &st->delayedIntra,
                             st->complexity >= 4, v.coarse, v.bytes);
  tf_encode(start, end, isTransient, tf_res, LM, &enc);

  st->spread_decision = 2;
  if (quenlt_ec_tell(&enc) + 4 <= total_bits) {
    if (shortBlocks || st->complexity < 3 || nbAvailableBytes < 10 * C) {
      st->spread_decision = st->complexity == 0 ? 0 : 2;
    } else {
      int hf_average = 0, tapset = 0;
      st->spread_decision =
          quenlt_spreading_decision(m, X, &st->tonal_average, 2, &hf_average, &tapset, 0, effEnd, C, M);
    }
    quenlt_ec_enc_icdf(&enc, st->spread_decision, quenlt_spread_icdf, 5);
  }

  int *cap = v.cap, *offsets = v.offsets;
  quenlt_init_caps(m, cap, LM, C);
  for (int i = 0; i < nb; i++) offsets[i] = 0;
  if (effectiveBytes > 50 && LM >= 1) {
    const int t1 = LM <= 1 ? 3 : 2;
    const int t2 = LM <= 1 ? 5 : 4;
    for (int i = start + 1; i < end - 1; i++) {
      // Compares a band with the mean of its neighbours: energies 3, 6, 4 give 12 - 3 - 4 = 5,
      // which passes both limits at LM 2 and asks for two boosts. The first and last bands have
      // only one neighbour and are left out.
      float d2 = 2 * bandLogE[i] - bandLogE[i - 1] - bandLogE[i + 1];
      if (C == 2) d2 = .5f * (d2 + 2 * bandLogE[i + nb] - bandLogE[i - 1 + nb] - bandLogE[i + 1 + nb]);
      if (d2 > t1) offsets[i] += 1;
      if (d2 > t2) offsets[i] += 1;
    }
  }
  int dynalloc_logp = 6;
  total_bits <<= QUENLT_BITRES;
  int32_t total_boost = 0;
  tell = static_cast<int32_t>(quenlt_ec_tell_frac(&enc));
  for (int i = start; i < end; i++) {
    const int width = C * (m->eBands[i + 1] - m->eBands[i]) << LM;
    // The boost step is 6 bits, but at most one bit and at least an eighth of a bit per
    // coefficient. In eighths, a width of 4 gives 32, a width of 8 gives 48 and a width of 96
    // gives 96.
    const int quanta = imin(width << QUENLT_BITRES, imax(6 << QUENLT_BITRES, width));
    int dynalloc_loop_logp = dynalloc_logp;
    int boost = 0;
    int j;
    // Writes a 1 for each wanted boost and a 0 to stop. The first flag of a band is priced as
    // unlikely, further ones cost one bit, and each band that was boosted makes the next first
    // flag cheaper, down to 2 bits.
    for (j = 0; tell + (dynalloc_loop_logp << QUENLT_BITRES) < total_bits - total_boost && boost < cap[i];
         j++) {
      const int flag = j < offsets[i];
      quenlt_ec_enc_bit_logp(&enc, flag, static_cast<unsigned>(dynalloc_loop_logp));
      tell = static_cast<int32_t>(quenlt_ec_tell_frac(&enc));
      if (!flag) break;
      boost += quanta;
      total_boost += quanta;
      dynalloc_loop_logp = 1;
    }
    if (j) dynalloc_logp = imax(2, dynalloc_logp - 1);
    // From here on offsets holds the boost actually coded, in eighths of a bit, in place of the
    // number of steps wanted. This is the unit total_boost uses and the form passed to the
    // allocation.
    offsets[i] = boost;
  }
  int alloc_trim = 5;
  if (tell + (6 << QUENLT_BITRES) <= total_bits - total_boost) {
    alloc_trim = alloc_trim_analysis(m, X, bandLogE, end, LM, C, N);
    quenlt_ec_enc_icdf(&enc, alloc_trim, quenlt_trim_icdf, 7);
    tell = static_cast<int32_t>(quenlt_ec_tell_frac(&enc));
  }

  if (vbr_rate > 0) {
    // The wanted size in eighths of a bit: the average rate corrected by the long-term offset,
    // less a fixed allowance for side information. The bits really spent so far are added back
    // after the scaling, so that scaling touches only the rest of the frame.
    int32_t target = vbr_rate + st->vbr_offset - ((40 * C + 20) << QUENLT_BITRES);
    if (isTransient || tf_sum < -2 * (end - start))
      target = 7 * target / 4;
    else if (tf_sum < -(end - start))
      target = 3 * target / 2;
    else if (M > 1)
      target -= (target + 14) / 28;
    target += tell;
    // The decoder tests its budgets against the frame's final length: two bytes beyond what is
    // written so far keep every test it makes up to the allocation as the encoder made it.
    const int min_allowed = ((tell + total_boost + (1 << (QUENLT_BITRES + 3)) - 1) >> (QUENLT_BITRES + 3)) + 2;
    int nbAvailable = (target + (1 << (QUENLT_BITRES + 2))) >> (QUENLT_BITRES + 3);
    nbAvailable = imax(min_allowed, nbAvailable);
    // The buffer limit is applied after the minimum, so it wins when the two conflict.
    nbAvailable = imin(nbCompressedBytes, nbAvailable);
    if (silence) {
      nbAvailable = 2;
      target = 2 * 8 << QUENLT_BITRES;
    }
    // Taken from the wanted size, before target is replaced by the rounded and limited one. The
    // drift thus follows the demand, while the reservoir below follows the bytes granted.
    const int32_t delta = target - vbr_rate;
    target = nbAvailable << (QUENLT_BITRES + 3);
    float alpha;
    // The adaptation starts fast and slows down: the first frame uses 1/21, frame 970 uses 1/990,
    // and from then on the rate stays at .001, close to where the ramp ends.
    if (st->vbr_count < 970) {
      st->vbr_count++;
      alpha = 1.f / (st->vbr_count + 20);
    } else {
      alpha = .001f;
    }
    if (st->constrained_vbr) st->vbr_reservoir += target - vbr_rate;
    // The offset is always the negated drift, so the two cancel in the bracket and the drift moves
    // by alpha times delta. Frames that want more than the average push the offset down, which
    // lowers later targets.
    st->vbr_drift += static_cast<int32_t>(alpha * (delta - st->vbr_offset - st->vbr_drift));
    st->vbr_offset = -st->vbr_drift;
    // A negative reservoir means bits were left unspent. They are given to this frame at once, 640
    // eighths making 10 bytes, and the reservoir restarts at zero; a silent frame leaves them
    // unused.
    if (st->constrained_vbr && st->vbr_reservoir < 0) {
      const int adjust = (-st->vbr_reservoir) / (8 << QUENLT_BITRES);
      if (!silence) nbAvailable += adjust;
      st->vbr_reservoir = 0;
    }
    nbCompressedBytes = imin(nbCompressedBytes, nbAvailable);
    quenlt_ec_enc_shrink(&enc, static_cast<uint32_t>(nbCompressedBytes));
  }

  int dual_stereo = 0, intensity = 0;
  if (C == 2) {
    if (LM != 0) dual_stereo = stereo_analysis(m, X, LM, N);
    // Turns the byte budget into a rate figure comparable across frame sizes: 160 bytes at LM 3
    // give (1280 - 80) >> 3 = 150, hence band 16. The 100 of the top step is cut to end, which
    // leaves no band for intensity stereo.
    const int r = (8 * effectiveBytes - 80) >> LM;
    intensity = r <= 87    ? 8
                : r <= 124 ? 12
                : r <= 169 ? 16
                : r <= 209 ? 18
                : r <= 254 ? 19
                : r <= 324 ? 20
                           : 100;
    intensity = imin(end, imax(start, intensity));
  }
  // Has to follow the shrink, since the allocation must start from the frame's final length. One
  // eighth of a bit is held back as a margin.
  int32_t bits = (static_cast<int32_t>(nbCompressedBytes) * 8 << QUENLT_BITRES) -
                 static_cast<int32_t>(quenlt_ec_tell_frac(&enc)) - 1;
  // The anti-collapse bit is written after the band data, so it is taken out of the budget here
  // and again in the total given to the band quantiser.
  const int anti_collapse_rsv =
      isTransient && LM >= 2 && bits >= ((LM + 2) << QUENLT_BITRES) ? (1 << QUENLT_BITRES) : 0;
  bits -= anti_collapse_rsv;
  int32_t balance = 0;
  int *pulses = v.pulses, *fine_quant = v.fine_quant, *fine_priority = v.fine_priority;
  // intensity and dual_stereo go in as wishes and may come back changed, so the values to use are
  // those after this call.
  const int codedBands = quenlt_compute_allocation(m, start, end, offsets, cap, alloc_trim, &intensity,
                                                   &dual_stereo, bits, &balance, pulses, fine_quant,
                                                   fine_priority, C, LM, &enc, 1, st->lastCodedBands);
  st->lastCodedBands = codedBands;
  quenlt_quant_fine_energy(m, start, end, v.oldBandE, error, fine_quant, &enc, C);
  memset(v.collapse_masks, 0, static_cast<size_t>(C * nb));
  quenlt_quant_all_bands(1, m, start, end, X, C == 2 ? X + N : nullptr, v.collapse_masks, bandE, pulses,
                         shortBlocks, st->spread_decision, dual_stereo, intensity, tf_res, 0,
                         nbCompressedBytes * (8 << QUENLT_BITRES) - anti_collapse_rsv, balance, &enc, LM,
                         codedBands, &st->rng, v.bands_scratch);
  // Reads the count of transient frames before this one, which is why consec_transient is updated
  // only further down.
  if (anti_collapse_rsv > 0) quenlt_ec_enc_bits(&enc, st->consec_transient < 2, 1);
  // Spends the whole bits the band quantiser left over on finer energies, as ordered by
  // fine_priority.
  quenlt_quant_energy_finalise(m, start, end, v.oldBandE, error, fine_quant, fine_priority,
                               nbCompressedBytes * 8 - quenlt_ec_tell(&enc), &enc, C);
  float *oldBandE = v.oldBandE;
  if (silence)
    for (int i = 0; i < C * nb; i++) oldBandE[i] = -28.f;
  // With one coded channel, the second channel's energy history copies the first, so that a later
  // switch to two stream channels predicts from current values.
  if (CC == 2 && C == 1)
    for (int i = 0; i < nb; i++) oldBandE[nb + i] = oldBandE[i];
  for (int c = 0; c < CC; c++) {
    for (int i = 0; i < start; i++) oldBandE[c * nb + i] = 0;
    for (int i = end; i < nb; i++) oldBandE[c * nb + i] = 0;
  }
  if (isTransient) {
    for (int i = 0; i < CC * nb; i++) v.oldLogE[i] = fminf(v.oldLogE[i], oldBandE[i]);
  } else {
    memcpy(v.oldLogE2, v.oldLogE, sizeof(float) * static_cast<size_t>(CC * nb));
    memcpy(v.oldLogE, oldBandE, sizeof(float) * static_cast<size_t>(CC * nb));
  }
  st->consec_transient = isTransient ? st->consec_transient + 1 : 0;
  // Hands the coder's range state on as the seed the band quantiser receives in the next frame.
  st->rng = enc.rng;
  quenlt_ec_enc_done(&enc);
  if (quenlt_ec_get_error(&enc)) return QUENLT_CORRUPTED_DATA;
  return nbCompressedBytes;
}

int quenlt_encode_float(QUENLTEncoder *st, const float *pcm, int frame_size, unsigned char *compressed,
                        int nbCompressedBytes) {
  return quenlt_encode_with_ec_float(st, pcm, frame_size, compressed, nbCompressedBytes);
}

int quenlt_encode_with_ec(QUENLTEncoder *st, const int16_t *pcm, int frame_size, unsigned char *compressed,
                          int nbCompressedBytes) {
  if (!st || !pcm) return QUENLT_BAD_ARG;
  // Checked here as well as in the float entry, because the conversion below writes into v.pcm,
  // which has room for channels times nmax values.
  if (frame_size <= 0 || frame_size * st->upsample > nmax(st->mode)) return QUENLT_BAD_ARG;
  View v = view(st);
  const int n = st->channels * frame_size;
  for (int j = 0; j < n; j++) v.pcm[j] = pcm[j] * (1.f / 32768);
  return quenlt_encode_with_ec_float(st, v.pcm, frame_size, compressed, nbCompressedBytes);
}

int quenlt_encode(QUENLTEncoder *st, const int16_t *pcm, int frame_size, unsigned char *compressed,
                  int nbCompressedBytes) {
  return quenlt_encode_with_ec(st, pcm, frame_size, compressed, nbCompressedBytes);
}

// Rejected values leave the setting as it was. Changes apply from the next frame on, since the
// encode call reads the settings as it starts or as it goes.
int quenlt_encoder_ctl(QUENLTEncoder *st, int request, ...) {
  if (!st) return QUENLT_BAD_ARG;
  va_list ap;
  va_start(ap, request);
  int ret = QUENLT_OK;
  switch (request) {
    case QUENLT_SET_COMPLEXITY: {
      const int value = va_arg(ap, int);
      if (value < 0 || value > 10)
        ret = QUENLT_BAD_ARG;
      else
        st->complexity = value;
      break;
    }
    case QUENLT_SET_PREDICTION: {
      const int value = va_arg(ap, int);
      if (value < 0 || value > 2)
        ret = QUENLT_BAD_ARG;
      else
        st->force_intra = value == 0;
      // Only 0 forces intra energy coding; 1 and 2 have the same effect.
      break;
    }
    case QUENLT_SET_BITRATE: {
      const int value = va_arg(ap, int);
      if (value <= 500)
        ret = QUENLT_BAD_ARG;
      else
        st->bitrate = imin(value, 260000 * st->channels);
      break;
    }
    case QUENLT_RESET_STATE:
      reset(st);
      break;
    case QUENLT_SET_VBR_CONSTRAINT:
      st->constrained_vbr = va_arg(ap, int);
      break;
    case QUENLT_SET_VBR:
      st->vbr = va_arg(ap, int);
      break;
    case QUENLT_SET_INPUT_CLIPPING:
      st->clip = va_arg(ap, int);
      break;
    default:
      // The helper consumes the argument list, so after this call ap may only be passed to va_end.
      ret = quenlt_shared_request(st->mode, request, ap, &st->start, &st->end, &st->stream_channels);
      break;
  }
  va_end(ap);
  return ret;
}

}  // extern "C"
