// The codec's MDCT with a low-overlap window: a transform of length N turns N/2 + overlap time
// samples into N/2 coefficients, windowed only over `overlap` samples at each side (flat in
// between); the backward transform turns N/2 coefficients back into N/2 + overlap samples whose
// first `overlap` are added to what the output already holds (the previous block's tail), so
// that consecutive blocks overlap-add to the signal. One set-up serves the longest transform
// and its halvings (shift 0 .. maxshift), sharing one cosine table.
//
// Both directions are an N/4-point complex FFT between a pre- and a post-rotation by the bin
// twiddles and a further eighth of a bin; the FFTs are single-precision FFTW plans made once per set-up
// (FFTW_ESTIMATE, under the process-wide planner lock) and run on new arrays, so that one
// set-up may serve any number of threads at once. In terms of a direct formula, with the window
// w spread over the whole block of N samples (zero at both ends, flat in the middle):
//   X[k] = (4/N) sum_n w[n] x[n] cos(2 pi / N (n + 1/2 + N/4) (k + 1/2)),   k < N/2.
#ifndef QN_CODEC_QUENLT_MDCT_H
#define QN_CODEC_QUENLT_MDCT_H

#ifdef __cplusplus
extern "C" {
#endif

// The longest transform a mode can ask for (twice the longest frame).
#define QUENLT_MAX_MDCT 2048

typedef struct quenlt_mdct_lookup {
  int n;              // length of the longest transform
  int maxshift;       // number of halvings available
  void *kfft[4];      // forward FFT of n/4 >> shift points, scaled by 1/(n/4 >> shift) by us
  void *kifft[4];     // inverse FFT of the same sizes, unscaled
  const float *trig;  // n/4 + 1 values: cos(2 pi i / n)
  float *own_trig;    // the table when this set-up computed it (null for a built-in table)
} quenlt_mdct_lookup;

// 1 when n points factor into 2, 3 and 5 alone (the FFT sizes this codec accepts).
int quenlt_fft_size_ok(int n);
// Fills the set-up for length N (a multiple of 4 << maxshift, at most QUENLT_MAX_MDCT) with
// maxshift <= 3. A trig table already in place (a built-in mode's) is kept, otherwise one is
// computed. 1 on success; 0 when a size is refused or memory runs out, the set-up then holding
// only what was made (quenlt_clt_mdct_clear frees it).
int quenlt_clt_mdct_init(quenlt_mdct_lookup *l, int N, int maxshift);
// Frees the FFT plans and a computed table; null is ignored.
void quenlt_clt_mdct_clear(quenlt_mdct_lookup *l);
// in: N/2 + overlap samples; out: N/2 coefficients (N = n >> shift). window: overlap rising
// values.
void quenlt_clt_mdct_forward(const quenlt_mdct_lookup *l, const float *in, float *out, const float *window,
                             int overlap, int shift);
// in: N/2 coefficients; out: N/2 + overlap samples, the first overlap added to, the rest written.
void quenlt_clt_mdct_backward(const quenlt_mdct_lookup *l, const float *in, float *out, const float *window,
                              int overlap, int shift);

#ifdef __cplusplus
}
#endif

#endif
