// Concealment of lost frames: for the first four frames in a row the last pitch period of the
// history continues through a linear-prediction model, fading; from the fifth on, noise shaped
// by the background band energies.
#include <math.h>
#include <string.h>

#include "codec/quenlt_bands.h"
#include "codec/quenlt_decoder_state.h"
#include "codec/quenlt_lpc.h"
#include "codec/quenlt_pitch.h"
#include "codec/quenlt_quant_bands.h"
#include "codec/quenlt_vq.h"

namespace {

constexpr int kMaxPeriod = 1024;

}  // namespace

void quenlt_decode_lost(QUENLTDecoder *st, float *pcm, int N, int LM) {
  const QUENLTMode *m = st->mode;
  const int C = st->channels;
  const int overlap = st->overlap;
  QuenltDecoderView v = quenlt_decoder_view(st);
  float *out_mem[2] = {nullptr, nullptr};
  float *out_syn[2] = {nullptr, nullptr};
  for (int c = 0; c < C; c++) {
    out_mem[c] = v.decode_mem[c] + QUENLT_DECODE_BUFFER_SIZE - kMaxPeriod;
    out_syn[c] = out_mem[c] + kMaxPeriod - N;
  }
  // Four lost frames in a row repeat the pitch; the fifth and every later one is noise.
  if (st->loss_count >= 4) {
    // Noise at the background energies.
    float *X = v.X;
    float *freq = v.freq;
    float *bandE = v.bandE;
    quenlt_log2Amp(m, st->start, st->end, bandE, v.backgroundLogE, C);
    // One draw for every coefficient of every channel, those above the coded bands included:
    // the range left behind seeds the folding of the next decoded frame.
    uint32_t seed = st->rng;
    for (int c = 0; c < C; c++) {
      for (int i = 0; i < N; i++) {
        seed = quenlt_lcg_rand(seed);
        X[c * N + i] = static_cast<float>(static_cast<int32_t>(seed) >> 20);
      }
      for (int i = 0; i < m->effEBands; i++) {
        const int boffs = N * c + (m->eBands[i] << LM);
        quenlt_renormalise_vector(X + boffs, (m->eBands[i + 1] - m->eBands[i]) << LM, 1.f);
      }
      for (int i = m->eBands[m->effEBands] << LM; i < N; i++) X[c * N + i] = 0;
    }
    st->rng = seed;
    quenlt_denormalise_bands(m, X, freq, bandE, m->effEBands, C, 1 << LM);
    quenlt_compute_inv_mdcts(st, 0, freq, out_syn, C, LM);
  } else {
    float fade = 1.f;
    int pitch_index;
    if (st->loss_count == 0) {
      float pitch_buf[kMaxPeriod >> 1];
      const int len2 = N + overlap < (kMaxPeriod >> 1) ? N + overlap : (kMaxPeriod >> 1);
      const float *hist[2] = {out_mem[0], C == 2 ? out_mem[1] : out_mem[0]};
      pitch_downsample(hist, pitch_buf, kMaxPeriod, C);
      pitch_search(pitch_buf + ((kMaxPeriod - len2) >> 1), pitch_buf, len2, kMaxPeriod - len2 - 100,
                   &pitch_index);
      pitch_index = kMaxPeriod - len2 - pitch_index;
      st->last_pitch_index = pitch_index;
    } else {
      pitch_index = st->last_pitch_index;
      fade = .8f;
    }
    // The pitch comes from the history; keep it where the repetition below stays inside it.
    if (pitch_index < 1) pitch_index = 1;
    if (pitch_index > kMaxPeriod) pitch_index = kMaxPeriod;
    const int elen = N + 2 * overlap;
    for (int c = 0; c < C; c++) {
      float exc[kMaxPeriod];
      float e[QUENLT_MAX_MDCT + 2 * QUENLT_MAX_MDCT / 2];
      float mem[QUENLT_LPC_ORDER];
      float *lpc = v.lpc + c * QUENLT_LPC_ORDER;
      for (int i = 0; i < kMaxPeriod; i++) exc[i] = out_mem[c][i];
      if (st->loss_count == 0) {
        float ac[QUENLT_LPC_ORDER + 1];
        _quenlt_autocorr(exc, ac, m->window, overlap, QUENLT_LPC_ORDER, kMaxPeriod);
        ac[0] *= 1.0001f;  // a noise floor 40 dB down
        for (int i = 1; i <= QUENLT_LPC_ORDER; i++) ac[i] -= ac[i] * (.008f * i) * (.008f * i);  // lag window
        _quenlt_lpc(lpc, ac, QUENLT_LPC_ORDER);
      }
      for (int i = 0; i < QUENLT_LPC_ORDER; i++) mem[i] = out_mem[c][kMaxPeriod - 1 - i];
      fir(exc, lpc, exc, kMaxPeriod, QUENLT_LPC_ORDER, mem);
      // Is the waveform decaying, and how fast?
      float E1 = 1, E2 = 1;
      const int period = pitch_index <= kMaxPeriod / 2 ? pitch_index : kMaxPeriod / 2;
      for (int i = 0; i < period; i++) {
        const float a = exc[kMaxPeriod - period + i];
        E1 += a * a;
        if (kMaxPeriod - 2 * period + i >= 0) {
          const float b = exc[kMaxPeriod - 2 * period + i];
          E2 += b * b;
        }
      }
      if (E1 > E2) E1 = E2;
      float decay = sqrtf(E1 / E2);
      int offset = kMaxPeriod - pitch_index;
      float S1 = 0;
      for (int i = 0; i < elen; i++) {
        if (offset + i >= kMaxPeriod) {
          offset -= pitch_index;
          decay = decay * decay;
        }
        e[i] = decay * exc[offset + i];
        const float tmp = out_mem[c][offset + i];
        S1 += tmp * tmp;
      }
      for (int i = 0; i < QUENLT_LPC_ORDER; i++) mem[i] = out_mem[c][kMaxPeriod - 1 - i];
      for (int i = 0; i < elen; i++) e[i] = fade * e[i];
      iir(e, lpc, e, elen, QUENLT_LPC_ORDER, mem);
      float S2 = 0;
      for (int i = 0; i < elen; i++) S2 += e[i] * e[i];
      // A synthesis that grew beyond the history (or is not a number) becomes silence.
      if (!(S1 > 0.2f * S2)) {
        for (int i = 0; i < elen; i++) e[i] = 0;
      } else if (S1 < S2) {
        const float ratio = sqrtf((S1 + 1) / (S2 + 1));
        for (int i = 0; i < elen; i++) e[i] = ratio * e[i];
      }
      memmove(out_mem[c], out_mem[c] + N, sizeof(float) * static_cast<size_t>(kMaxPeriod + overlap - N));
      // Aliasing cancellation for the next frame's overlap.
      for (int i = 0; i < overlap / 2; i++) {
        const float t = m->window[i] * e[N + overlap - 1 - i] + m->window[overlap - i - 1] * e[N + i];
        out_mem[c][kMaxPeriod + i] = m->window[overlap - i - 1] * t;
        out_mem[c][kMaxPeriod + overlap - 1 - i] = m->window[i] * t;
      }
      for (int i = 0; i < N; i++) out_mem[c][kMaxPeriod - N + i] = e[i];
    }
  }
  quenlt_deemphasis(st, out_syn, pcm, N);
  st->loss_count++;
}
