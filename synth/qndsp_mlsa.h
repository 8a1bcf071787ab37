// The MLSA vocoder: acoustic frames of a DNN voice (mel-cepstrum, F0, voicing probability and
// band aperiodicity) into samples.
//
// QNDSP_mlsa holds a voice's settings; QNDSP_mlsa_state, made from it for each utterance driver,
// does the work. Frames are queued one by one as the network predicts them (vocode_frame) and the
// whole utterance is synthesised at the flush (or, with early output, as far as the frames given
// allow at each frame, the same samples in pieces): a pitch-synchronous mixed excitation (pulses with
// randomised phase plus band-weighted noise, each period windowed by the halves of Hann windows
// of the previous and the current period) for all queued frames, then filtered by the
// mel-log-spectrum-approximation filter (the 7th-order Pade form of the published MLSA filter)
// whose coefficients come from the post-filtered mel-cepstrum and are interpolated sample by
// sample.
//
// Time axis: the excitation and the output lead by h = N / 2 samples (N the FFT length); output
// sample i stands for time i - h. A flush of F frames of L samples (L = srate x fshift, rounded)
// appends F x L samples, of which the first h + L are zero; the filter of frame f > 0 runs from
// frame f - 1's coefficients to its own.
//
// A state owns its random generator (noise and random phases), reseeded with 0 by every reset,
// so an utterance is the same whether it is vocoded alone or beside others; its FFT plans
// (double-precision real transforms) and every work buffer are made with it, so synthesis
// allocates only the excitation and the output. A state serves one thread at a time. States
// are made only from settings the vocoder can run (new_state refuses others with an "ERROR: "
// line on the standard error stream), and frames too short for those settings are refused.
#ifndef QN_SYNTH_QNDSP_MLSA_H
#define QN_SYNTH_QNDSP_MLSA_H

#include <stdint.h>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_intarray.h"

#ifdef __cplusplus
namespace qn::dnn {
class Mlsa;
class MlsaState;
}  // namespace qn::dnn
typedef qn::dnn::Mlsa QNDSP_mlsa;
typedef qn::dnn::MlsaState QNDSP_mlsa_state;
extern "C" {
#else
typedef struct QNDSP_mlsa QNDSP_mlsa;
typedef struct QNDSP_mlsa_state QNDSP_mlsa_state;
#endif

// Limits of the settings new_state accepts.
#define QNDSP_MLSA_MAX_SRATE 384000
#define QNDSP_MLSA_MAX_FFTLEN 65536
// The order of the Pade approximation of the filter.
#define QNDSP_MLSA_PADE_ORDER 7

// ---- settings (the flat family; every function tolerates NULL) ----

// Settings with minf0 70, hysteresis 0.7 up and 0.3 down, voicing from pvoice and no midpoints;
// the rest must be set before new_state. NULL when memory runs out.
QNDSP_mlsa *QNDSP_mlsa_new(void);
void QNDSP_mlsa_delete(QNDSP_mlsa *m);
// A new state of the current settings; NULL (with a message) when they are out of range.
QNDSP_mlsa_state *QNDSP_mlsa_new_state(const QNDSP_mlsa *m);

double QNDSP_mlsa_alpha(const QNDSP_mlsa *m);
double QNDSP_mlsa_fshift(const QNDSP_mlsa *m);
double QNDSP_mlsa_uvf0(const QNDSP_mlsa *m);
double QNDSP_mlsa_minf0(const QNDSP_mlsa *m);
double QNDSP_mlsa_pvoice_hyst_up(const QNDSP_mlsa *m);
double QNDSP_mlsa_pvoice_hyst_down(const QNDSP_mlsa *m);
uint32_t QNDSP_mlsa_srate(const QNDSP_mlsa *m);
uint64_t QNDSP_mlsa_fftlen(const QNDSP_mlsa *m);
uint64_t QNDSP_mlsa_mcep_order(const QNDSP_mlsa *m);
uint64_t QNDSP_mlsa_bndap_order(const QNDSP_mlsa *m);
int QNDSP_mlsa_use_pvoice(const QNDSP_mlsa *m);
// The settings' own array (not a copy).
QNTP_intarray *QNDSP_mlsa_bndap_midpoints(const QNDSP_mlsa *m);

void QNDSP_mlsa_set_alpha(QNDSP_mlsa *m, double alpha);
// Also sets uvf0 to 0.5 / seconds; a shift of 0 is ignored.
void QNDSP_mlsa_set_fshift(QNDSP_mlsa *m, double seconds);
void QNDSP_mlsa_set_srate(QNDSP_mlsa *m, uint32_t srate);
void QNDSP_mlsa_set_fftlen(QNDSP_mlsa *m, uint64_t fftlen);
void QNDSP_mlsa_set_mcep_order(QNDSP_mlsa *m, uint64_t order);
void QNDSP_mlsa_set_bndap_order(QNDSP_mlsa *m, uint64_t order);
void QNDSP_mlsa_set_minf0(QNDSP_mlsa *m, double minf0);
void QNDSP_mlsa_set_pvoice_hysteresis(QNDSP_mlsa *m, double up, double down);
void QNDSP_mlsa_set_use_pvoice(QNDSP_mlsa *m, int use);
// Copies the FFT bins of the band midpoints (ascending); nothing when either is NULL.
void QNDSP_mlsa_set_bndap_midpoints(QNDSP_mlsa *m, const QNTP_intarray *midpoints);

// ---- states ----

void QNDSP_mlsa_state_delete(QNDSP_mlsa_state *s);
// Empties the queues, the excitation and the filter memory and reseeds the state's generator.
void QNDSP_mlsa_state_reset(QNDSP_mlsa_state *s);
// Queues one frame: mcep (at least order + 1 values), bndap (at least one value per midpoint),
// F0 in Hz (0 for unvoiced when voicing is not taken from pvoice) and the voicing probability.
// Returns the output count of the last synthesis; 0, queueing nothing, when mcep, bndap or out is
// NULL or too short. Without early output (below) no samples are made here.
uint64_t QNDSP_mlsa_state_vocode_frame(QNDSP_mlsa_state *s, const QNTP_doublearray *mcep,
                                       const QNTP_doublearray *bndap, QNTP_doublearray *out, double f0,
                                       double pvoice);
// Early output: each vocode_frame also appends to out the samples that no later frame can change
// (the pitch periods whose frames have arrived, filtered up to the last finished overlap-add), and
// the flush appends the rest; the samples are those of a flush alone, bit for bit. Off in a new
// state; a reset keeps it. The frames of one utterance must then all be given the same out.
void QNDSP_mlsa_state_set_early_output(QNDSP_mlsa_state *s, int on);
// Synthesises every queued frame, appends the samples (those not yet handed over) to out and
// resets; the number appended.
uint64_t QNDSP_mlsa_state_flush(QNDSP_mlsa_state *s, QNTP_doublearray *out);
// The whole of it from matrices: out is emptied and receives as many frames as the shortest of
// f0 (a vector), pvoice (a vector, or NULL for 0.5 everywhere), mcep and bndap (one row per
// frame) hold. 0 for NULL f0, mcep or bndap, or rows too short for the settings.
int QNDSP_mlsa_state_vocode_matrix(QNDSP_mlsa_state *s, const QNTP_doublematrix *f0,
                                   const QNTP_doublematrix *pvoice, const QNTP_doublematrix *mcep,
                                   const QNTP_doublematrix *bndap, QNTP_doublearray *out);
// The filter alone over a given excitation (on the excitation's time axis, with its lead of
// N / 2): min(excitation / L, rows) frames of the first order + 1 values of each mcep row are
// filtered into out. Returns the excitation's length; 0 for NULL arguments or fewer than
// order + 1 columns.
uint64_t QNDSP_mlsa_state_apply_mlsa(QNDSP_mlsa_state *s, const QNTP_doublearray *excitation,
                                     const QNTP_doublematrix *mcep, QNTP_doublearray *out);
// The voicing hysteresis of singing (0.1 up, 0.01 down), until the state is made again.
void QNDSP_mlsa_state_singing_pvoice(QNDSP_mlsa_state *s);

#ifdef __cplusplus
}

#include "foundation/qngen_fftsmemory.h"
#include "foundation/qngen_doublearrayqueue.h"
#include "foundation/qngen_doublequeue.h"
#include "foundation/qngen_math.h"
#include "foundation/qntp_complexdoublearray.h"

#include <memory>
#include <vector>

namespace qn::dnn {

class Mlsa {
 public:
  Mlsa();
  ~Mlsa();
  Mlsa(const Mlsa &) = delete;
  Mlsa &operator=(const Mlsa &) = delete;

  void set_fshift(double seconds);
  void set_bndap_midpoints(const QNTP_intarray *midpoints);
  // NULL, with a message on the standard error stream, when the settings are out of range.
  MlsaState *new_state() const;

  double alpha = 0.0;
  double fshift = 0.0;
  uint32_t srate = 0;
  uint64_t fftlen = 0;
  uint64_t mcep_order = 0;
  uint64_t bndap_order = 0;
  double uvf0 = 0.0;
  double minf0 = 70.0;
  double pvoice_hyst_up = 0.7;
  double pvoice_hyst_down = 0.3;
  bool use_pvoice = true;
  QNTP_intarray *bndap_midpoints;  // owned
};

class MlsaState {
 public:
  // The settings must have passed Mlsa::new_state's checks.
  explicit MlsaState(const Mlsa &settings);
  ~MlsaState();
  MlsaState(const MlsaState &) = delete;
  MlsaState &operator=(const MlsaState &) = delete;

  void reset();
  uint64_t vocode_frame(double f0, double pvoice, const QNTP_doublearray *mcep, const QNTP_doublearray *bndap,
                        QNTP_doublearray *out);
  uint64_t flush(QNTP_doublearray *out);
  bool vocode_matrix(const QNTP_doublematrix *f0, const QNTP_doublematrix *pvoice, const QNTP_doublematrix *mcep,
                     const QNTP_doublematrix *bndap, QNTP_doublearray *out);
  uint64_t apply_mlsa(const QNTP_doublearray *excitation, const QNTP_doublematrix *mcep, QNTP_doublearray *out);
  void singing_pvoice();
  void set_early_output(bool on) { early_ = on; }

  uint64_t frame_length() const { return frame_len_; }
  uint64_t queued_frames() const { return queued_; }

  // The filter's pieces, on plain buffers, for tools and tests.
  // Mel-cepstrum c[0..m] to filter coefficients b (SPTK's mc2b) and back (b2mc).
  static void _mcep_to_coefs(const double *c, double *b, int64_t m, double alpha);
  static void _coeffs_to_mceps(const double *b, double *c, int64_t m, double alpha);
  // Cepstrum of order 63 (64 values into g) of the mel-cepstrum c[0..n-1], warped by -alpha;
  // work holds 64 doubles.
  static void _change_mcep_order(const double *c, int64_t n, double alpha, double *g, double *work);
  // 63 samples of the minimum-phase impulse response of the cepstrum g[0..63]; r[63] = 0.
  static void _get_impulse_response(const double *g, double *r);
  // The post-filter of the mel-cepstrum c (beta 0.1) applied to its coefficients b in place.
  void _postfilter(const double *c, double *b);
  // The post-filter of one frame, or of two or four at once (c[f], b[f]: frame f; more than one
  // with AVX2 only), each as _postfilter.
  void _postfilter_frames(int frames, const double *const *c, double *const *b);
  // The energy of a coefficient vector b[0..m] by a 64-term cepstrum and 63-sample impulse
  // response.
  double _coeffs_to_energy(const double *b);
  // One output sample of the filter with coefficients b on its own memory.
  double _mlsa_filter(double x, const double *b);

  static const double _pade_coeffs[QNDSP_MLSA_PADE_ORDER + 1];

 private:
  void _reset_random_phase();
  // Pitch periods of the queued frames: those whose frames have all arrived, or every one that
  // is left after the last frame.
  void _gen_periods(bool last);
  void _start_synthesis();
  // Samples of this synthesis that no later frame or period can change.
  int64_t _finished_samples() const;
  // Filters samples emitted_ .. limit - 1 of this synthesis onto the end of out.
  void _filter_to(QNTP_doublearray *out, int64_t limit);
  // The next queued mel-cepstrum's post-filtered coefficients; false when none is queued.
  bool _next_coefs(double *b);
  void _mixed_excitation(bool voiced, double T, const double *bndap);
  // The 2 T values of the Hann window of pitch period T (1 .. h samples).
  const double *_hann(int64_t period);
  void _randomise_phase(double T);
  void _apply_filters(QNTP_doublearray *out);
  double _mlsa_filter_A(double x, const double *b);
  double _mlsa_filter_cascade(double x, const double *b);
  // The cascade's FIR stages on their interleaved delay lines: inputs x, outputs y (a lane each).
  void _mlsa_filter_fir(const double *x, const double *b, double *d, double *y);
  static constexpr int kFirLanes = QNDSP_MLSA_PADE_ORDER + 1;
  bool push_frame(double f0, double pvoice, const double *mcep, const double *bndap);


  template <class T, void (*Free)(T *)>
  struct Deleter {
    void operator()(T *p) const { Free(p); }
  };
  template <class T, void (*Free)(T *)>
  using Own = std::unique_ptr<T, Deleter<T, Free>>;
  using Array = Own<QNTP_doublearray, QNTP_doublearray_delete>;
  using Vector = Own<QNTP_doublematrix, QNTP_doublematrix_delete>;
  using Spectrum = Own<QNTP_complexdoublearray, QNTP_complexdoublearray_delete>;

  bool use_pvoice_;
  double alpha_;
  uint32_t srate_;
  int64_t n_, h_, m_;
  double uvf0_, minf0_, hyst_up_, hyst_down_;
  std::vector<int32_t> midpoints_;
  Own<QNGEN_doublequeue, QNGEN_doublequeue_delete> f0_q_, pvoice_q_;
  Own<QNGEN_doublearrayqueue, QNGEN_doublearrayqueue_delete> mcep_q_, bndap_q_;
  Array excitation_, cur_bndap_, cur_mcep_, frame_in_;
  // Time-domain work vectors of N values: pulse part, noise part, window, a rotated copy.
  Vector pulse_, noise_, window_, shifted_;
  Spectrum pulse_spec_, noise_spec_;
  Own<QNGEN_fftsmemory, QNGEN_fftsmemory_delete> fft_;
  // Coefficients: interpolated, this frame's, per-sample increments (m + 1 each), and the
  // mel-cepstra of the energy measure (m + 2 each: up to four side by side, then one alone); its
  // cepstra and impulse responses (64 values, up to four side by side); the next queued frame's
  // coefficients when they were made with the last ones taken.
  std::vector<double> coef_interp_, coef_frame_, coef_inc_, mc_energy_;
  std::vector<double> cep64_, ir64_, ahead_;
  // Coefficients of the frames after the current one, made beside it: ahead_count_ of them in
  // ahead_ (m + 1 values each), the next to hand out at ahead_next_.
  int ahead_count_ = 0, ahead_next_ = 0;
  // Filter memory: first-stage delays and outputs, second-stage outputs (8 each), then the
  // seven FIR delay lines of m + 2 values, interleaved: value i of stage s + 1 at i x 8 + s
  // (lane 7 unused).
  std::vector<double> memory_;
  // Random-phase constants (h values) and the previous phase.
  std::vector<double> freq_, phase_curve_, band_weight_, prev_phase_, rand_phase_, draws_, phase_cos_, phase_sin_;
  double norm_a_ = 0.0, norm_b_ = 0.0;
  // The Hann windows of the period lengths met so far (the rising half of the previous period,
  // the falling half of this one), and which are made.
  std::unique_ptr<double[]> hann_;
  std::vector<char> hann_made_;
  QNGEN_randstate rng_;
  int64_t frame_len_;
  // The FIR stages, and the post-filter's energies of two frames at once, in AVX2 lanes (the
  // kernels' instruction set when the state was made).
  bool avx2_;
  uint64_t queued_ = 0;
  uint64_t out_count_ = 0;
  bool early_ = false;
  // The synthesis under way: the time and sample of the next pitch mark, the frame last read and
  // the one the mark falls in, the previous period, the voicing and the frame's F0 and voicing
  // probability; then the samples filtered so far, the frames whose coefficients were taken, and
  // whether the mel-cepstra ran out.
  double gen_t_ = 0.0;
  int64_t gen_p_ = 0, gen_current_ = -1, gen_target_ = 0, gen_prev_period_ = 0;
  bool gen_voiced_ = false;
  double gen_f0_ = 0.0, gen_pvoice_ = 0.0;
  int64_t emitted_ = 0;
  uint64_t coef_frames_ = 0;
  bool filter_dry_ = false;
};

}  // namespace qn::dnn
#endif

#endif
