/*
 * Turns the phones of one utterance into network input, acoustic parameters and audio. Phones are
 * rows between a leading and a trailing pause row; the rows are spread into frames, the network
 * runs over them, and frame_callback takes the output on through resampling, smoothing, variance
 * scaling and the vocoder. The calls belong in the order reset, set_no_phones, set_features_in,
 * set_prosody, set_pau_dur, features_to_acfin, gen_audio; a call out of turn is only warned about.
 * The counters net_fidx, written_fidx and scaled_fidx tell how far each stage has come, with -1
 * for nothing yet.
 */
#include "synth/qndnn_dnnspurt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "dnn/qndnn_executor.h"
#include "dnn/qndnn_net.h"
#include "foundation/qntp_mem.h"
#include "synth/qndnn_dnnspurt_internal.h"
#include "synth/qndnn_varscale.h"
#include "synth/qndsp_util.h"
#include "unitsel/qndr_dnnmgr.h"
#include "utterance/qndr_spurt_phone.h"

namespace qn::dnn::spurt {

namespace {
constexpr const char *kModule = "DNNSPT";
}  // namespace

void log(const QNDNN_dnnspurt *d, int32_t level, const char *title, const char *message,
         const char *detail) {
  if (d && d->logger) QNTP_logger_log(d->logger, level, kModule, title, message, detail);
}

bool debugging(const QNDNN_dnnspurt *d) {
  return d && d->logger && QNTP_logger_loglevel(d->logger) == QNTP_LOGGER_DEBUG;
}

// Warns and lets the caller go on. d is read at once, so the callers test it for null first.
void check_progress(const QNDNN_dnnspurt *d, int32_t expected, const char *title, const char *detail) {
  if (d->progress != expected) log(d, QNTP_LOGGER_WARN, title, "progress warning", detail);
}

// Bounds-checked read: a null array or an index outside it gives the fallback. emit_frames uses
// this to treat a frame missing from the resampling map as kept once.
int32_t iat(const QNTP_intarray *a, int64_t i, int32_t fallback) {
  return a && i >= 0 && i < static_cast<int64_t>(QNTP_intarray_sz(a)) ? QNTP_intarray_idx(a, i) : fallback;
}

float fat(const QNTP_floatarray *a, int64_t i, float fallback) {
  return a && i >= 0 && i < static_cast<int64_t>(QNTP_floatarray_sz(a)) ? QNTP_floatarray_idx(a, i)
                                                                          : fallback;
}

namespace {

// Keeps the allocated block when rows * cols fits its capacity and then sets only the element
// count and the two dimensions; anything else goes to QNTP_doublematrix_resize. The product is
// taken in 64 bits, since for example 100000 rows of 30000 columns exceed an int32_t.
int size_matrix(QNTP_doublematrix *m, int32_t rows, int32_t cols, bool zeros) {
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (!m || !m->elements || rows < 0 || cols < 0 || count > static_cast<int64_t>(m->elements->capacity))
    return QNTP_doublematrix_resize(m, rows, cols);
  if (!QNTP_doublearray_resize(m->elements, count)) return 0;
  if (zeros && count > 0) std::memset(m->elements->data, 0, static_cast<size_t>(count) * sizeof(double));
  m->rows = rows;
  m->cols = cols;
  return 1;
}

}  // namespace

int zero_matrix(QNTP_doublematrix *m, int32_t rows, int32_t cols) { return size_matrix(m, rows, cols, true); }

// Old values can stay in the matrix, so this is for callers that write each element before it is
// read.
int shape_matrix(QNTP_doublematrix *m, int32_t rows, int32_t cols) { return size_matrix(m, rows, cols, false); }

bool iassign(QNTP_intarray *a, int64_t n, int32_t value) {
  if (!a || n < 0 || !QNTP_intarray_resize(a, n)) return false;
  int32_t *p = QNTP_intarray_idxptr(a, 0);
  for (int64_t i = 0; i < n; ++i) p[i] = value;
  return true;
}

bool fassign(QNTP_floatarray *a, int64_t n, float value) {
  if (!a || n < 0 || !QNTP_floatarray_resize(a, n)) return false;
  float *p = QNTP_floatarray_idxptr(a, 0);
  for (int64_t i = 0; i < n; ++i) p[i] = value;
  return true;
}

// Running sum of the counts: counts 5, 3, 4 give starts 0, 5, 8 and 12 output frames. start must
// already have a slot for each row, and the function has to run again whenever counts change, or
// starts and output_frames no longer match them.
void update_starts(QNDNN_dnnspurt *d) {
  const int64_t rows = QNTP_intarray_sz(d->counts);
  int64_t sum = 0;
  for (int64_t r = 0; r < rows; ++r) {
    QNTP_intarray_replace(d->start, r, static_cast<int32_t>(sum));
    sum += QNTP_intarray_idx(d->counts, r);
  }
  d->output_frames = static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

// Rounds to the nearest frame: 0.0524 s at 200 frames per second is 10.48 and gives 10. Zero,
// negative, NaN and infinite durations give 1, so no row is without a frame here, and the upper
// end is held to QNDNN_DNNSPURT_MAX_ROW_SECONDS.
int32_t frames_for(const QNDNN_dnnspurt *d, double seconds) {
  const double longest = QNDNN_DNNSPURT_MAX_ROW_SECONDS * d->frame_rate;
  const double frames = std::round(seconds * d->frame_rate);
  if (!std::isfinite(frames) || frames < 1.0) return 1;
  return static_cast<int32_t>(std::min(frames, longest));
}

// A voice without unit audio of its own gives its utterances no sample rate: every phone would
// then start at sample 0 and last no time, and the marks around the words would sit at 0. The
// second-stage vocoder makes another rate than the voice's unit audio besides.
void take_rate(const QNDNN_dnnspurt *d, QNDR_spurt *spurt) {
  if (spurt->srate == d->srate) return;
  spurt->srate = d->srate;
  QNDR_spurt_update_phone_timing(spurt);
}

}  // namespace qn::dnn::spurt

namespace {

using namespace qn::dnn::spurt;

double *row_of(const QNTP_doublematrix *m, int32_t r) { return QNTP_doublematrix_get_row_ptr(m, r); }

QNTP_doublematrix *params_of(const QNDNN_dnnspurt *d, int32_t code) {
  return static_cast<QNTP_doublematrix *>(QNTP_voidparray_idx(d->parameters, code));
}

int32_t first_var(const QNDNN_dnnftidx *r, uint32_t i) {
  return r && i < QNTP_intarray_sz(r->varidx) ? QNTP_intarray_idx(r->varidx, i) : -1;
}

// Output frames of network frame t (see the resampling map): the frames owed to frame t - 1,
// interpolated towards t, then frame t itself when it is kept. Written into rows next, next + 1,
// ... of P (columns of the feature's positions in the network output); returns how many.
int32_t emit_frames(const QNDNN_dnnspurt *d, int32_t t, const QNTP_intarray *varidx,
                    QNTP_doublematrix *P, int32_t next) {
  // A map of 1, 3, 1, 0, 1 gives 1, 0, 4, 0 and 1 frames for t = 0 to 4: frame 1 waits, frame 2
  // pays its three frames at 0, 1/3 and 2/3 of the way and then adds itself, and frame 3 is
  // dropped. The total of 6 is the sum of the map. Without resampling each network frame gives one
  // output frame.
  int32_t r = 1, rp = 1;
  if (d->resampling_active) {
    r = iat(d->resampling, t, 1);
    rp = iat(d->resampling, std::max(t - 1, 0), 1);
  }
  // A dropped frame still has to pay for its predecessor, so it can be skipped only when nothing
  // is owed.
  if (r == 0 && rp < 2) return 0;
  const double *cur = row_of(d->network_output, t);
  const double *prev = row_of(d->network_output, std::max(t - 1, 0));
  const int32_t values = static_cast<int32_t>(QNTP_intarray_sz(varidx));
  // With a null P the frames are counted and not written, which keeps the frame index moving for a
  // voice without speech features.
  const int32_t rows = P ? P->rows : 0;
  double *out = P ? QNTP_doublematrix_getptr(P) : nullptr;
  int32_t k = 0;
  if (rp >= 2) {
    for (int32_t j = 0; j < rp; ++j) {
      if (out && next + j < rows)
        for (int32_t c = 0; c < values; ++c) {
          const int32_t v = QNTP_intarray_idx(varidx, c);
          out[static_cast<int64_t>(next + j) * P->cols + c] = prev[v] + (cur[v] - prev[v]) * j / rp;
        }
    }
    k = rp;
  }
  // A frame with a count of 2 or more is held back until the next call, because its copies are
  // interpolated towards the frame after it.
  if (r != 1) return k;
  if (out && next + k < rows)
    for (int32_t c = 0; c < values; ++c)
      out[static_cast<int64_t>(next + k) * P->cols + c] = cur[QNTP_intarray_idx(varidx, c)];
  return k + 1;
}

// After the last network frame every output frame must hold a value, or the utterance could
// never be vocoded to its end: frames a resampling left unwritten repeat the last one written.
void fill_unwritten(QNTP_doublematrix *P, int32_t from) {
  if (!P || from < 1) return;
  for (int32_t f = from; f < P->rows; ++f) QNTP_doublematrix_copy_row(P, from - 1, P, f);
}

// The mel-cepstral energy of frame f of an MLSA voice: the energy of the frame's filter.
double mlsa_energy(QNDNN_dnnspurt *d, int32_t f) {
  const QNTP_doublematrix *mc = params_of(d, QNDNN_FEATURE_MCEP);
  if (!d->mlsa || !d->voice->mlsa || !mc || f < 0 || f >= mc->rows || mc->cols < 1) return 0.0;
  const int64_t m = mc->cols - 1;
  if (!QNTP_doublearray_resize(d->energy_coefs, m + 1)) return 0.0;
  double *b = QNTP_doublearray_idxptr(d->energy_coefs, 0);
  qn::dnn::MlsaState::_mcep_to_coefs(row_of(mc, f), b, m, QNDSP_mlsa_alpha(d->voice->mlsa));
  return d->mlsa->_coeffs_to_energy(b);
}

float lpc_pitch_to_hz(float x) { return 16000.0f / (x * 50.0f + 100.0f); }

// Per-row F0 and energy summaries of the frames scaled so far.
void update_summaries(QNDNN_dnnspurt *d) {
  const int32_t rows = d->n + 2, frames = d->output_frames;
  const bool lpc = d->vocoder_type == QNDSP_VOCODER_LPCVOC || d->vocoder_type == QNDSP_VOCODER_SRLPCVOC;
  const QNTP_doublematrix *energy = params_of(d, QNDNN_FEATURE_ENERGY);
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t start = iat(d->start, r), len = iat(d->counts, r);
    // A row counts only once its last frame has been scaled; until then its three summaries are 0.
    const bool done = d->scaled_fidx >= start + len - 1;
    float f1 = 0.0f, f3 = 0.0f, e = 0.0f;
    if (done && frames > 0) {
      // F0 is taken at one and three quarters of the row and energy at its middle: start 40 and
      // length 20 give frames 45, 55 and 50.
      int32_t q[2] = {start + len / 4, start + (3 * len) / 4};
      float f[2];
      for (int k = 0; k < 2; ++k) {
        if (q[k] >= frames) q[k] = frames - 1;
        if (q[k] < 0) q[k] = 0;
        f[k] = static_cast<float>(QNTP_doublematrix_get(d->vocoder_f0, q[k], 0));
        // A zero is kept as it is, since the formula would turn it into 160 Hz.
        if (lpc && f[k] != 0.0f) f[k] = lpc_pitch_to_hz(f[k]);
      }
      f1 = f[0];
      f3 = f[1];
      const int32_t mid = std::clamp(start + len / 2, 0, frames - 1);
      if (d->vocoder_type == QNDSP_VOCODER_LPCVOC) {
        e = static_cast<float>(std::max(1e-9, QNTP_doublematrix_get(energy, mid, 0)));
      } else if (d->vocoder_type == QNDSP_VOCODER_MLSA) {
        // The logarithm is floored at 1e-9 as well, so a filter energy of 1 or less gives 1e-9
        // rather than a negative value.
        const double v = mlsa_energy(d, mid);
        e = static_cast<float>(std::max(1e-9, std::log(std::max(1e-9, v))));
      }
    }
    QNTP_floatarray_replace(d->p1f0, r, f1);
    QNTP_floatarray_replace(d->p2f0, r, f3);
    QNTP_floatarray_replace(d->lognrg, r, e);
  }
}

// The vocoder's F0 of output frame f.
double vocoder_f0_of(const QNDNN_dnnspurt *d, int32_t f) {
  // A forced value wins for its own frame, NaN meaning that the frame is not forced. It is
  // returned as it stands, so it must be in the vocoder's own unit, while the predicted value is
  // exponentiated for MLSA: 4.787 becomes about 120.
  if (d->forced_f0_active && f < QNTP_doublematrix_numel(d->forced_f0)) {
    const double forced = QNTP_doublematrix_getptr(d->forced_f0)[f];
    if (!std::isnan(forced)) return forced;
  }
  const double lf0 = QNTP_doublematrix_get(params_of(d, QNDNN_FEATURE_LF0), f, 0);
  return d->vocoder_type == QNDSP_VOCODER_MLSA ? std::exp(lf0) : lf0;
}

// The executor calls this while the network runs, and each call outside priming is taken as the
// next network frame. It turns the frame into output rows, lets the scaler release what it can,
// and then computes F0, summaries and audio.
void frame_callback(QNDNN_NetState *, void *user) {
  auto *d = static_cast<QNDNN_dnnspurt *>(user);
  // Priming steps feed the network's history and must not move the frame counters.
  if (!d || d->priming) return;
  const int32_t t = ++d->net_fidx;
  const int32_t next = d->written_fidx + 1;
  const bool last_network_frame = t >= d->network_frames - 1;

  int32_t written = 0;
  bool first = true;
  for (int32_t code = QNDNN_FEATURE_MCEP; code <= QNDNN_FEATURE_MISC; ++code) {
    const QNDNN_dnnftidx *rec = QNDNN_dnnvoice_get_dnnftidx(d->voice, code);
    QNTP_doublematrix *P = params_of(d, code);
    if (!rec || !P) continue;
    const int32_t n = emit_frames(d, t, rec->varidx, P, next);
    // The features share one resampling map, so the count of the first one holds for the rest.
    if (first) written = n;
    first = false;
    if (last_network_frame) fill_unwritten(P, next + n);
  }
  if (first) written = emit_frames(d, t, nullptr, nullptr, next);
  d->written_fidx += written;
  // Matches fill_unwritten above: rows filled by repetition count as written, so the utterance can
  // reach its last frame.
  if (last_network_frame && d->written_fidx < d->output_frames - 1) d->written_fidx = d->output_frames - 1;

  // The window may change only until the scaler has computed its scaling; a pipe length of 0
  // leaves the window set by QNDNN_dnnspurt_set_pipe_length.
  if (!d->scaler->computed() && d->pipe_length != 0 && d->frame_samples > 0) {
    int32_t w = d->pipe_length / d->frame_samples;
    // A short window is widened to 40 percent of the utterance. With 3200 samples in the pipe and
    // 80 per frame w is 40; 500 output frames raise it to 200, 60 frames leave it at 40. A window
    // above 99 frames is kept as it is.
    if (w <= 99) w = std::max(w, static_cast<int32_t>(d->output_frames * 0.4));
    if (w != d->scaler->window()) d->scaler->set_window_sz(w);
  }
  int32_t s = -1;
  // Smoothing solves over the whole utterance: nothing is released before the last frame.
  if (!d->smoothing || last_network_frame) {
    // Smoothing rewrites the parameter matrices, so it has to come before the scaler reads them.
    if (d->smoothing) QNDNN_dnnspurt_apply_smoothing(d);
    s = d->scaler->apply(d, d->written_fidx);
  }
  if (s > d->scaled_fidx) log(d, QNTP_LOGGER_DEBUG, "QNDNN_dnnspurt_gen_params", "Variance scaling was applied");
  const int32_t s0 = d->scaled_fidx;
  d->scaled_fidx = s;
  if (s < s0) return;

  double *vf0 = QNTP_doublematrix_getptr(d->vocoder_f0);
  for (int32_t f = s0 + 1; f <= s && f < d->vocoder_f0->rows; ++f) vf0[f] = vocoder_f0_of(d, f);
  update_summaries(d);
  // The callback comes after the summaries and before this round's vocoder run, so it finds the
  // newly released frames already summarised.
  if (d->acf_callback) d->acf_callback(d, d->acf_user);
  run_vocoder(d);
}

// The per-row matrix and arrays for n + 2 rows.
void size_rows(QNDNN_dnnspurt *d) {
  // Row 0 is the leading pause, phone p is row p + 1 and row n + 1 is the trailing pause.
  const int64_t rows = static_cast<int64_t>(d->n) + 2;
  zero_matrix(d->phone_input, static_cast<int32_t>(rows), d->input_size);
  fassign(d->syndur, rows, 0.0f);
  fassign(d->durations, rows, 0.0f);
  fassign(d->p1f0, rows, 0.0f);
  fassign(d->p2f0, rows, 0.0f);
  fassign(d->lognrg, rows, -1e9f);
  iassign(d->net_start, rows, -1);
  iassign(d->start, rows, -1);
  iassign(d->counts, rows, 0);
  iassign(d->resampling, rows, 0);
}

QNTP_doublematrix *new_matrix(int32_t rows, int32_t cols) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(rows, cols);
  if (!m) throw std::bad_alloc();
  return m;
}

// Turns a failed allocation into an exception, so build can run straight through and leave all
// cleanup to its caller.
template <class T>
T *made(T *p) {
  if (!p) throw std::bad_alloc();
  return p;
}

// Fills an object that starts as zeros. On failure it throws and leaves the members made so far in
// place for QNDNN_dnnspurt_delete.
void build(QNDNN_dnnspurt *d, const QNDNN_dnnvoice *v) {
  d->voice = v;
  d->srate = v->srate;
  d->fshift = v->fshift;
  d->frame_rate = 1.0 / v->fshift;
  d->frame_samples = static_cast<int32_t>(std::lround(v->srate * v->fshift));
  d->pos_resolution = v->pos_resolution;
  d->energywinlength = v->energywinlength;
  d->fftlen = v->fftlen;
  d->vocoder_type = v->vocoder;
  d->speech_features = v->speech_features;
  d->no_speech_features = v->no_speech_features;
  d->energytgtbias = v->energytgtbias;
  d->sptvolume = v->sptvolume;
  d->energynorm = static_cast<int16_t>(v->energynorm);
  d->frameenergytgt = static_cast<int16_t>(v->frameenergytgt);

  d->executor = made(QNDNN_Net_new_executor(v->network));
  d->input_size = static_cast<int32_t>(QNDNN_NetExecutor_input_sz(d->executor));
  d->output_size = static_cast<int32_t>(QNDNN_NetExecutor_output_sz(d->executor));
  // Column numbers from the voice index the executor's rows, so the two must agree on the sizes.
  // bad_alloc is used for each refusal here, as the caller treats all exceptions alike.
  if (d->input_size != v->input_size || d->output_size != v->output_size) throw std::bad_alloc();
  d->phone_input = new_matrix(1, d->input_size);
  d->frame_input = new_matrix(1, d->input_size);
  d->network_output = new_matrix(1, d->output_size);

  d->pos_start = QNDNN_dnnvoice_get_dnnftidx(v, QNDNN_FEATURE_POS_FROM_PHN_START);
  d->pos_end = QNDNN_dnnvoice_get_dnnftidx(v, QNDNN_FEATURE_POS_FROM_PHN_END);
  d->pos_start_col = first_var(d->pos_start, 0);
  d->pos_end_col = first_var(d->pos_end, 0);
  const QNDNN_dnnftidx *f0 = QNDNN_dnnvoice_get_dnnftidx(v, QNDNN_FEATURE_F0_TGT);
  d->f0_col1 = first_var(f0, 0);
  d->f0_col2 = first_var(f0, 1);
  d->dur_col = first_var(QNDNN_dnnvoice_get_dnnftidx(v, QNDNN_FEATURE_DUR_TGT), 0);
  d->nrg_col = first_var(QNDNN_dnnvoice_get_dnnftidx(v, QNDNN_FEATURE_NRG_TGT), 0);
  // The input columns the driver writes lie in the input rows.
  for (int32_t c : {d->pos_start_col, d->pos_end_col, d->f0_col1, d->f0_col2, d->dur_col, d->nrg_col})
    if (c >= d->input_size) throw std::bad_alloc();

  d->mlpg_mem = made(QNDSP_mlpg_mem_new(10));
  for (QNTP_doublematrix *&m : d->mlpg) m = new_matrix(1, 1);
  d->scaler = new qn::dnn::VarianceScaler(v);
  d->parameters = made(QNTP_voidparray_new());
  for (int32_t k = 0; k < QNDNN_FEATURE_COUNT; ++k)
    if (!QNTP_voidparray_add(d->parameters, nullptr)) throw std::bad_alloc();
  for (int32_t k = QNDNN_FEATURE_MCEP; k <= QNDNN_FEATURE_MISC; ++k) {
    const QNDNN_dnnftidx *r = QNDNN_dnnvoice_get_dnnftidx(v, k);
    if (!r) continue;
    // Speech features are read from the network's output rows.
    for (uint32_t i = 0; i < r->count; ++i)
      if (QNTP_intarray_idx(r->varidx, i) >= d->output_size) throw std::bad_alloc();
    QNTP_voidparray_replace(d->parameters, k, new_matrix(10, static_cast<int32_t>(r->count)));
    if (r->mlpg) d->smoothing = 1;
  }

  d->vocoder_f0 = new_matrix(1, 1);
  d->stage1_samples = made(QNTP_doublearray_new());
  d->vocoder_samples = made(QNTP_doublearray_new());
  d->output_samples = made(QNTP_doublearray_new());
  d->net_start = made(QNTP_intarray_new());
  d->start = made(QNTP_intarray_new());
  d->counts = made(QNTP_intarray_new());
  d->resampling = made(QNTP_intarray_new());
  d->syndur = made(QNTP_floatarray_new());
  d->durations = made(QNTP_floatarray_new());
  d->p1f0 = made(QNTP_floatarray_new());
  d->p2f0 = made(QNTP_floatarray_new());
  d->lognrg = made(QNTP_floatarray_new());
  d->f0_factors = made(QNTP_floatarray_new());
  d->nrg_factors = made(QNTP_floatarray_new());
  d->forced_f0 = new_matrix(0, 1);
  d->mcep_row = made(QNTP_doublearray_new());
  d->bndap_row = made(QNTP_doublearray_new());
  d->cep_row = made(QNTP_doublearray_new());
  d->energy_coefs = made(QNTP_doublearray_new());
  d->effects = made(QNDSP_effects_new());
  if (d->vocoder_type == QNDSP_VOCODER_MLSA) d->mlsa = made(QNDSP_mlsa_new_state(v->mlsa));
  // The MLSA vocoder hands samples over as their frames come in, so that a phrase's first audio
  // is not held until its last frame. Energy normalisation works on the pieces it is given, so a
  // voice that asks for it keeps each phrase in one piece.
  if (d->mlsa && !d->energynorm) QNDSP_mlsa_state_set_early_output(d->mlsa, 1);
  if (d->vocoder_type == QNDSP_VOCODER_LPCVOC || d->vocoder_type == QNDSP_VOCODER_SRLPCVOC)
    d->lpc = made(QNDSP_lpcvoc_new_state(v->lpcvoc));
  if (d->vocoder_type == QNDSP_VOCODER_SRLPCVOC) d->srlpc = made(QNDSP_srlpcvoc_new_state(v->srlpcvoc));

  if (!QNDNN_NetExecutor_set_callback(d->executor, frame_callback, d)) throw std::bad_alloc();
  d->pipe_length = static_cast<int32_t>(std::lround(d->srate * 0.2));
  // Needed even on a new object: the frame counters start at -1, not at the zeros of calloc.
  QNDNN_dnnspurt_reset(d);
}

}  // namespace

extern "C" {

QNDNN_dnnspurt *QNDNN_dnnspurt_new(const QNDNN_dnnvoice *voice) {
  // The negated comparison also refuses a NaN frame shift.
  if (!voice || !voice->loaded || !(voice->fshift > 0.0) || voice->srate < 1) return nullptr;
  auto *d = static_cast<QNDNN_dnnspurt *>(QNTP_calloc(1, sizeof(QNDNN_dnnspurt)));
  if (!d) return nullptr;
  // No exception may leave this C function. After a failure halfway, the zeros of calloc leave the
  // unmade members null for the delete.
  try {
    build(d, voice);
  } catch (...) {
    QNDNN_dnnspurt_delete(d);
    return nullptr;
  }
  return d;
}

// Frees the object and what it owns. The voice, the logger and the spurt are borrowed and stay
// untouched.
void QNDNN_dnnspurt_delete(QNDNN_dnnspurt *d) {
  if (!d) return;
  QNDNN_NetExecutor_delete(d->executor);
  QNTP_doublematrix_delete(d->phone_input);
  QNTP_doublematrix_delete(d->frame_input);
  QNTP_doublematrix_delete(d->network_output);
  QNDSP_mlpg_mem_delete(d->mlpg_mem);
  for (QNTP_doublematrix *m : d->mlpg) QNTP_doublematrix_delete(m);
  delete d->scaler;
  const uint32_t n = QNTP_voidparray_sz(d->parameters);
  for (uint32_t k = 0; k < n; ++k) QNTP_doublematrix_delete(params_of(d, static_cast<int32_t>(k)));
  QNTP_voidparray_delete(d->parameters);
  QNTP_doublematrix_delete(d->vocoder_f0);
  QNTP_doublematrix_delete(d->forced_f0);
  for (QNTP_doublearray *a : {d->stage1_samples, d->vocoder_samples, d->output_samples, d->mcep_row,
                              d->bndap_row, d->cep_row, d->energy_coefs})
    QNTP_doublearray_delete(a);
  for (QNTP_intarray *a : {d->net_start, d->start, d->counts, d->resampling}) QNTP_intarray_delete(a);
  for (QNTP_floatarray *a : {d->syndur, d->durations, d->p1f0, d->p2f0, d->lognrg, d->f0_factors, d->nrg_factors})
    QNTP_floatarray_delete(a);
  QNDSP_mlsa_state_delete(d->mlsa);
  QNDSP_lpcvoc_state_delete(d->lpc);
  QNDSP_srlpcvoc_state_delete(d->srlpc);
  QNDSP_effects_delete(d->effects);
  QNTP_dystr_delete(d->dump_dir);
  QNTP_free(d);
}

void QNDNN_dnnspurt_set_logger(QNDNN_dnnspurt *d, QNTP_logger *logger) {
  if (d) d->logger = logger;
}

void QNDNN_dnnspurt_set_spurt(QNDNN_dnnspurt *d, QNDR_spurt *spurt) {
  if (!d) return;
  d->spurt = spurt;
  if (spurt) take_rate(d, spurt);
}

void QNDNN_dnnspurt_set_acf_callback(QNDNN_dnnspurt *d, QNDNN_dnnspurt_callback callback, void *user) {
  if (!d) return;
  d->acf_callback = callback;
  d->acf_user = user;
}

void QNDNN_dnnspurt_set_vocoder_callback(QNDNN_dnnspurt *d, QNDNN_dnnspurt_callback callback,
                                         void *user) {
  if (!d) return;
  d->vocoder_callback = callback;
  d->vocoder_user = user;
}

void QNDNN_dnnspurt_override_vocoder_type(QNDNN_dnnspurt *d, int32_t type) {
  if (d) d->vocoder_type = type;
}

void QNDNN_dnnspurt_set_pipe_length(QNDNN_dnnspurt *d, int32_t samples) {
  if (!d) return;
  // Below 1 the window is set to 0 and stays there, because frame_callback does not touch it while
  // pipe_length is 0.
  if (samples < 1) {
    d->pipe_length = 0;
    d->scaler->set_window_sz(0);
  } else {
    d->pipe_length = samples;
  }
}

void QNDNN_dnnspurt_set_singing(QNDNN_dnnspurt *d, int singing) {
  if (d) d->singing = singing ? 1 : 0;
}

// Clears what belongs to one utterance and starts the order of calls again. Voice, logger, spurt,
// callbacks, pipe length and the singing flag are kept, so they need not be set again.
void QNDNN_dnnspurt_reset(QNDNN_dnnspurt *d) {
  if (!d) return;
  d->pause_start = d->pause_end = 0.0;
  QNTP_doublearray_clear(d->stage1_samples);
  QNTP_doublearray_clear(d->vocoder_samples);
  QNTP_doublearray_clear(d->output_samples);
  d->fade_in_done = 0;
  d->effects_offset = d->delivered = 0;
  d->read_offset = d->write_offset = 0;
  d->n = d->network_frames = d->output_frames = d->expected_samples = 0;
  for (QNTP_intarray *a : {d->net_start, d->start, d->counts, d->resampling}) QNTP_intarray_clear(a);
  for (QNTP_floatarray *a : {d->syndur, d->durations, d->p1f0, d->p2f0, d->lognrg, d->f0_factors, d->nrg_factors})
    QNTP_floatarray_clear(a);
  d->resampling_active = d->forced_f0_active = 0;
  d->first_round = 1;
  d->dumped = 0;
  d->scaler->reset();
  QNDNN_NetExecutor_reset_state(d->executor);
  QNDSP_mlsa_state_reset(d->mlsa);
  QNDSP_lpcvoc_state_reset(d->lpc);
  QNDSP_srlpcvoc_state_reset(d->srlpc);
  d->effects_logged = 0;
  d->net_fidx = d->written_fidx = d->scaled_fidx = -1;
  d->vocoded_fidx = d->ready_fidx = d->hold_fidx = -1;
  d->pause_alignment_pending = 1;
  d->progress = QNDNN_DNNSPURT_START;
}

void QNDNN_dnnspurt_set_no_phones(QNDNN_dnnspurt *d, int32_t n) {
  if (!d) return;
  check_progress(d, QNDNN_DNNSPURT_START, "QNDNN_dnnspurt_set_no_phones",
                 "setting number of phones and progress is not START");
  if (n < 0) n = 0;
  if (debugging(d)) {
    char text[64];
    std::snprintf(text, sizeof text, "setting number of phonemes to %d", n);
    log(d, QNTP_LOGGER_DEBUG, "QNDNN_dnnspurt_set_no_phones", text);
  }
  d->n = n;
  size_rows(d);
  d->progress = QNDNN_DNNSPURT_NO_PHONES;
}

void QNDNN_dnnspurt_set_features_in(QNDNN_dnnspurt *d, QNDR_spurt *spurt) {
  if (!d) return;
  check_progress(d, QNDNN_DNNSPURT_NO_PHONES, "QNDNN_dnnspurt_set_features_in",
                 "retrieving features matrix and progress is not NO_PHONES");
  QNDR_dnnmgr_acf_fx(spurt, d->phone_input, nullptr);
  d->progress = QNDNN_DNNSPURT_FEATURES_SET;
}

// Called once per phone, in whatever order. The progress moves on only when no phone row has a
// zero in a prosody column, so a zero counts as a value still to come.
void QNDNN_dnnspurt_set_prosody(QNDNN_dnnspurt *d, int32_t p, float f0_first, float f0_second,
                                float duration, float energy) {
  if (!d) return;
  check_progress(d, QNDNN_DNNSPURT_FEATURES_SET, "QNDNN_dnnspurt_set_prosody",
                 "setting prosody and progress is not FEATURES_SET");
  // The rows of the utterance's phones, and no other.
  if (p < 0 || p >= d->n) return;
  QNTP_doublematrix *in = d->phone_input;
  const int32_t row = p + 1;
  QNTP_doublematrix_set(in, row, d->dur_col, duration);
  const int32_t cols[3] = {d->f0_col1, d->f0_col2, d->nrg_col};
  const float vals[3] = {f0_first, f0_second, energy};
  for (int k = 0; k < 3; ++k) {
    if (cols[k] < 0) continue;
    QNTP_doublematrix_set(in, row, cols[k], vals[k]);
    // The pause rows take F0 and energy from the nearest phone; with a single phone both copy from
    // it. Their duration is left to QNDNN_dnnspurt_set_pau_dur.
    if (p == 0) QNTP_doublematrix_set(in, 0, cols[k], vals[k]);
    if (p == d->n - 1) QNTP_doublematrix_set(in, d->n + 1, cols[k], vals[k]);
  }
  for (int32_t r = 1; r <= d->n; ++r) {
    if (d->dur_col >= 0 && QNTP_doublematrix_get(in, r, d->dur_col) == 0.0) return;
    for (int32_t c : cols)
      if (c >= 0 && QNTP_doublematrix_get(in, r, c) == 0.0) return;
  }
  d->progress = QNDNN_DNNSPURT_PROSODY_SET;
}

void QNDNN_dnnspurt_set_pau_dur(QNDNN_dnnspurt *d, double start, double end) {
  if (!d) return;
  check_progress(d, QNDNN_DNNSPURT_PROSODY_SET, "QNDNN_dnnspurt_set_pau_dur",
                 "adding silence durations and progress is not PROSODY_SET");
  // The negated test below also catches NaN, which is raised to 0.001 like a value that is too
  // small.
  double *pauses[2] = {&start, &end};
  for (double *v : pauses)
    if (!(*v >= 0.001)) {
      log(d, QNTP_LOGGER_ERROR, "QNDNN_dnnspurt_set_pau_dur", "value error", "pause duration is less than 0.001");
      *v = 0.001;
    }
  // Pauses are held like phones; the network always sees pauses of 0.1 s.
  d->pause_start = std::min(start, QNDNN_DNNSPURT_MAX_ROW_SECONDS);
  d->pause_end = std::min(end, QNDNN_DNNSPURT_MAX_ROW_SECONDS);
  QNTP_doublematrix_set(d->phone_input, 0, d->dur_col, 0.1);
  QNTP_doublematrix_set(d->phone_input, d->n + 1, d->dur_col, 0.1);
  d->progress = QNDNN_DNNSPURT_PAUSE_SET;
}

// Lays the phone rows out in time: durations become frame counts, the counts become starts, and
// each frame gets a copy of its phone's row with its position in the phone written over it.
void QNDNN_dnnspurt_features_to_acfin(QNDNN_dnnspurt *d) {
  if (!d) return;
  check_progress(d, QNDNN_DNNSPURT_PAUSE_SET, "QNDNN_dnnspurt_features_in",
                 "converting feature matrix to acf input and progress is not PAUSE_SET");
  const int32_t rows = d->n + 2;
  if (QNTP_intarray_sz(d->counts) != static_cast<uint32_t>(rows)) size_rows(d);
  int64_t sum = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t frames = frames_for(d, QNTP_doublematrix_get(d->phone_input, r, d->dur_col));
    QNTP_floatarray_replace(d->syndur, r, static_cast<float>(frames * d->fshift));
    QNTP_intarray_replace(d->counts, r, frames);
    // net_start counts network frames and keeps the layout before resampling, while update_starts
    // keeps start in output frames.
    QNTP_intarray_replace(d->net_start, r, static_cast<int32_t>(sum));
    sum += frames;
  }
  const int64_t limit = std::numeric_limits<int32_t>::max() / std::max(d->input_size, d->output_size);
  if (sum > limit) sum = limit;  // unreachable with rows held to 60 s, kept for the arithmetic
  d->network_frames = static_cast<int32_t>(sum);
  // Must come before QNDNN_dnnspurt_update_phone_dur, which reads output_frames.
  update_starts(d);
  // Every frame row is its phone's row copied whole (the counts add up to the frames), so the
  // rows need no clearing first where the phone rows are all there.
  const QNTP_doublematrix *phones = d->phone_input;
  if (phones->rows >= rows && phones->cols == d->input_size)
    shape_matrix(d->frame_input, d->network_frames, d->input_size);
  else
    zero_matrix(d->frame_input, d->network_frames, d->input_size);
  zero_matrix(d->network_output, d->network_frames, d->output_size);
  QNDNN_dnnspurt_update_phone_dur(d);

  const double q = d->pos_resolution;
  // A power of ten with as many decimals as the resolution needs: for 0.05 the logarithm is about
  // -1.3, its floor -2 and the scale 100.
  const double scale = std::pow(10.0, static_cast<int>(-std::floor(std::log10(q))));
  int32_t f = 0;
  for (int32_t r = 0; r < rows && f < d->network_frames; ++r) {
    const int32_t frames = QNTP_intarray_idx(d->counts, r);
    for (int32_t j = 0; j < frames && f < d->network_frames; ++j, ++f) {
      QNTP_doublematrix_copy_row(d->phone_input, r, d->frame_input, f);
      // Frame 1 of 3 is at 0.333; in steps of 0.05 that is 6.67, rounded to 7, so 0.35. The second
      // rounding removes the binary remainder left by multiplying with q. The distance from the
      // end is then 0.65.
      double x = static_cast<double>(j) / frames;
      x = std::round(x / q) * q;
      x = std::round(x * scale) / scale;
      QNTP_doublematrix_set(d->frame_input, f, d->pos_start_col, x);
      QNTP_doublematrix_set(d->frame_input, f, d->pos_end_col, 1.0 - x);
    }
  }
  d->progress = QNDNN_DNNSPURT_ACF_INPUT_SET;
}

// Phone rows last as long as their frames, while the pause rows last as long as was asked. Example
// with 16000 Hz, 80 samples per frame and pauses of 0.2 s and 0.3 s: 8002 samples for the pauses,
// plus 240 frames or 19200, less 40 nominal pause frames or 3200, is 24002.
void QNDNN_dnnspurt_update_phone_dur(QNDNN_dnnspurt *d) {
  if (!d) return;
  const int32_t rows = d->n + 2;
  if (QNTP_floatarray_sz(d->durations) < static_cast<uint32_t>(rows)) return;
  QNTP_floatarray_replace(d->durations, 0, static_cast<float>(d->pause_start));
  for (int32_t r = 1; r <= d->n; ++r)
    QNTP_floatarray_replace(d->durations, r, static_cast<float>(iat(d->counts, r) * d->fshift));
  QNTP_floatarray_replace(d->durations, rows - 1, static_cast<float>(d->pause_end));
  // The nominal 0.1 s of each pause row is replaced by the requested pauses, plus 2 samples.
  d->expected_samples = static_cast<int32_t>((d->pause_start + d->pause_end) * d->srate + 2.0) +
                        d->output_frames * d->frame_samples -
                        static_cast<int32_t>(d->frame_samples * (0.2 / d->fshift));
  if (d->expected_samples < 0) d->expected_samples = 0;
}

// Prepares the matrices and runs the network; the rest of the work is done in frame_callback
// during the last call.
int QNDNN_dnnspurt_gen_audio(QNDNN_dnnspurt *d) {
  if (!d) return 0;
  check_progress(d, QNDNN_DNNSPURT_ACF_INPUT_SET, "QNDNN_dnnspurt_gen_params",
                 "predicting acoustic features and progress is not ACF_INPUT_SET");
  log(d, QNTP_LOGGER_DEBUG, "QNDNN_dnnspurt_gen_params", "Starting parameter generation");
  d->priming = 1;
  // The first frame is fed in as often as the network looks back, so that the start of the
  // utterance has a past made of its own first frame.
  const uint32_t history = QNDNN_NetExecutor_history_length(d->executor);
  for (uint32_t i = 0; i < history; ++i)
    QNDNN_NetExecutor_step_forwardptr(d->executor, row_of(d->frame_input, 0), nullptr);
  d->priming = 0;
  // Sized before the network runs, because frame_callback writes to these rows and drops what
  // falls outside them.
  zero_matrix(d->vocoder_f0, d->output_frames, 1);
  for (int32_t k = QNDNN_FEATURE_MCEP; k <= QNDNN_FEATURE_MISC; ++k)
    if (QNTP_doublematrix *P = params_of(d, k)) zero_matrix(P, d->output_frames, P->cols);
  d->progress = QNDNN_DNNSPURT_PREDICTING;
  // The frame callback reads the output rows, never the input: the network may run in blocks.
  QNDNN_NetExecutor_forward_blocks(d->executor, d->frame_input, d->network_output);
  return 1;
}

// Solves each smoothed feature over the whole utterance from its static, delta and delta-delta
// means and their variances, and writes the result over the parameter matrix. network_output must
// be complete, as the deltas are read from it again.
int QNDNN_dnnspurt_apply_smoothing(QNDNN_dnnspurt *d) {
  if (!d) return 0;
  log(d, QNTP_LOGGER_DEBUG, "QNDNN_dnnspurt_apply_smoothing", "MLPG based smoothing");
  const int32_t T = d->output_frames;
  const int32_t lead = iat(d->counts, 0), trail = iat(d->counts, d->n + 1);
  QNTP_doublematrix **m = d->mlpg;  // means static, delta, delta-delta; then their variances
  for (int32_t code = QNDNN_FEATURE_MCEP; code <= QNDNN_FEATURE_MISC; ++code) {
    const QNDNN_dnnftidx *r = QNDNN_dnnvoice_get_dnnftidx(d->voice, code);
    QNTP_doublematrix *P = params_of(d, code);
    if (!r || !r->mlpg || !P || !r->varidx_d || !r->varidx_dd || !r->variance_d || !r->variance_dd)
      continue;
    const int32_t count = static_cast<int32_t>(r->count);
    if (T < 1 || P->rows != T || P->cols != count) continue;
    for (QNTP_doublematrix *x : d->mlpg) zero_matrix(x, T, count);
    // The statics are taken as a copy, since P receives the solution.
    QNTP_doublematrix_copy_content(P, m[0]);
    // The deltas follow the output frames through the same resampling as the statics.
    const QNTP_intarray *deltas[2] = {r->varidx_d, r->varidx_dd};
    for (int k = 0; k < 2; ++k) {
      int32_t next = 0;
      for (int32_t t = 0; t < d->network_frames; ++t) next += emit_frames(d, t, deltas[k], m[1 + k], next);
      fill_unwritten(m[1 + k], next);
    }
    QNTP_doublematrix_tile_rowvector(r->variance, m[3]);
    QNTP_doublematrix_tile_rowvector(r->variance_d, m[4]);
    QNTP_doublematrix_tile_rowvector(r->variance_dd, m[5]);
    // The first and last frames are pinned to their static means.
    for (int k = 3; k < 6; ++k)
      for (int32_t c = 0; c < count; ++c) {
        QNTP_doublematrix_set(m[k], 0, c, 1e-9);
        QNTP_doublematrix_set(m[k], T - 1, c, 1e-9);
      }
    if (code == QNDNN_FEATURE_MCEP || code == QNDNN_FEATURE_BLSF || code == QNDNN_FEATURE_PVOICE ||
        code == QNDNN_FEATURE_BNDAP || code == QNDNN_FEATURE_ENERGY) {
      for (int32_t f = 0; f < T; ++f) {
        // Phone frames are passed over. With 240 frames and pauses of 20 each, rows 0 to 19 and
        // 220 to 239 are made silent.
        if (f >= lead && f < T - trail) continue;
        QNDSP_make_silent(m[0], f, static_cast<int32_t>(r->acf), m[0]);
        for (int32_t c = 0; c < count; ++c) {
          // Slopes near zero ask for a trajectory that stays flat through the pause.
          QNTP_doublematrix_set(m[1], f, c, 1e-9);
          QNTP_doublematrix_set(m[2], f, c, 1e-9);
        }
      }
    }
    QNDSP_mlpg(m[0], m[1], m[2], m[3], m[4], m[5], d->mlpg_mem, P);
  }
  return 1;
}

// These getters accept a null object and answer 0, -1 or null. The arrays they return belong to
// the object: they change as frames are released, and reset empties them.
int32_t QNDNN_dnnspurt_srate(const QNDNN_dnnspurt *d) { return d ? d->srate : 0; }
float QNDNN_dnnspurt_fshift(const QNDNN_dnnspurt *d) { return d ? static_cast<float>(d->fshift) : 0.0f; }
int32_t QNDNN_dnnspurt_no_frames(const QNDNN_dnnspurt *d) { return d ? d->output_frames : 0; }
int32_t QNDNN_dnnspurt_predicted_fidx(const QNDNN_dnnspurt *d) { return d ? d->scaled_fidx : -1; }
int32_t QNDNN_dnnspurt_vocoder_type(const QNDNN_dnnspurt *d) { return d ? d->vocoder_type : -1; }
int32_t QNDNN_dnnspurt_progress(const QNDNN_dnnspurt *d) { return d ? d->progress : -1; }
int32_t QNDNN_dnnspurt_no_phones(const QNDNN_dnnspurt *d) { return d ? d->n : 0; }
int32_t QNDNN_dnnspurt_expected_samples(const QNDNN_dnnspurt *d) { return d ? d->expected_samples : 0; }
QNTP_floatarray *QNDNN_dnnspurt_phone_dur(const QNDNN_dnnspurt *d) { return d ? d->durations : nullptr; }
QNTP_floatarray *QNDNN_dnnspurt_phone_syndur(const QNDNN_dnnspurt *d) { return d ? d->syndur : nullptr; }
QNTP_floatarray *QNDNN_dnnspurt_p1f0(const QNDNN_dnnspurt *d) { return d ? d->p1f0 : nullptr; }
QNTP_floatarray *QNDNN_dnnspurt_p2f0(const QNDNN_dnnspurt *d) { return d ? d->p2f0 : nullptr; }
QNTP_floatarray *QNDNN_dnnspurt_lognrg(const QNDNN_dnnspurt *d) { return d ? d->lognrg : nullptr; }

QNTP_doublematrix *QNDNN_dnnspurt_generated_parameters(const QNDNN_dnnspurt *d, int32_t code) {
  if (!d || code < 0 || code >= QNDNN_FEATURE_COUNT) return nullptr;
  return params_of(d, code);
}

const QNTP_doublearray *QNDNN_dnnspurt_output_samples(const QNDNN_dnnspurt *d) {
  return d ? d->output_samples : nullptr;
}

// Phone -1 is the leading pause and n the trailing one. A p above n gives the total, so the start
// of p + 1 is the end of p for each row.
int32_t QNDNN_dnnspurt_first_fidx(const QNDNN_dnnspurt *d, int32_t p) {
  if (!d || d->progress < QNDNN_DNNSPURT_ACF_INPUT_SET) return -1;
  if (p < 0) return 0;
  if (p > d->n) return d->output_frames;
  return iat(d->start, p + 1);
}

// Counts network frames, before resampling, unlike QNDNN_dnnspurt_first_fidx, which answers in
// output frames.
int32_t QNDNN_dnnspurt_pred_no_frames(const QNDNN_dnnspurt *d, int32_t p) {
  if (!d || p < -1 || p > d->n || d->progress < QNDNN_DNNSPURT_ACF_INPUT_SET) return 0;
  // Row p + 1 ends where the next row starts (the network frame count after the last row).
  const int32_t row = p + 1;
  const int32_t end = row + 1 <= d->n + 1 ? iat(d->net_start, row + 1) : d->network_frames;
  return end - iat(d->net_start, row);
}

// Finds the first row whose successor starts after the frame. For n = 2 and starts 0, 20, 50, 80,
// frame 10 gives -1, frame 49 gives 0 and frame 85 gives 2. An error is -2, because -1 is the
// leading pause.
int32_t QNDNN_dnnspurt_fidx_to_pidx(const QNDNN_dnnspurt *d, int32_t frame) {
  if (!d || frame < 0 || d->progress < QNDNN_DNNSPURT_ACF_INPUT_SET) return -2;
  if (frame >= d->output_frames) return d->n;
  for (int32_t p = -1; p < d->n; ++p)
    if (iat(d->start, p + 2) > frame) return p;
  return d->n;
}

}  // extern "C"
