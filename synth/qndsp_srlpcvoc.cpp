/*
 * Raises 16000 Hz speech to 32000 or 48000 Hz by interpolating between neighbouring samples and
 * adding to each interpolated point a correction drawn by a neural network. A SrLpcVocoder holds
 * the header settings and the networks, and new_state() makes a SrLpcVocoderState only once both
 * pass their checks. In the state, vocode_frame() queues input chunks and steps the frame network,
 * whose callback takes one chunk and appends the raised samples to the caller's array. Because the
 * first callbacks are spent on silent chunks, flush() must follow the last frame to bring out what
 * is still queued. The C functions at the end wrap these methods and turn null handles and
 * exceptions into 0 or null.
 */
#include "synth/qndsp_srlpcvoc.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "dnn/qndnn_guard.h"
#include "foundation/qntp_errout.h"
#include "synth/qndsp_lpcvoc_internal.h"
#include "synth/qndsp_util.h"

namespace qn::dnn {

namespace {

constexpr const char *kWho = "QNDSP_srlpcvoc_header";
constexpr const char *kHeaderObject = "TPOBJ_SRLPCVOCHEADER:dnnsrlpcvoc:header";
constexpr const char *kModel = "dnnsrlpcvoc";

// The network library calls a plain function, so the state passes itself as user data and this
// forwards the call to it.
void on_frame(QNDNN_NetState *, void *user) { static_cast<SrLpcVocoderState *>(user)->frame_callback(); }

double clamp_sample(double s) {
  // Only NaN differs from itself. It becomes silence here, since it would otherwise pass both
  // range tests and feed back into the following samples through prev and the network input.
  if (!(s == s)) return 0.0;
  if (s > 32767.0) return 32767.0;
  if (s < -32767.0) return -32767.0;
  return s;
}

// The mu-law code a network drew, held to 0 .. 255.
double code(double e) {
  // Written as a negated comparison so that NaN also lands on 0, which keeps the later cast to
  // int32_t defined.
  if (!(e >= 0.0)) return 0.0;
  return e > 255.0 ? 255.0 : e;
}

}  // namespace

SrLpcVocoder::SrLpcVocoder() = default;

SrLpcVocoder::~SrLpcVocoder() = default;

// The table binds each header key to a field of v, so values are parsed straight into the vocoder.
// The settings are checked afterwards, so a refusal by that check leaves the new values in v.
bool SrLpcVocoderHeader::load_json(SrLpcVocoder &v, const char *text) {
  const lpc::HeaderKey keys[] = {
      {"init_delay", lpc::HeaderKey::kInt32, &v.init_delay},
      {"frame_sz", lpc::HeaderKey::kUint64, &v.frame_size},
      {"overlap_sz", lpc::HeaderKey::kUint64, &v.overlap_size},
      {"lpc_order", lpc::HeaderKey::kUint64, &v.lpc_order},
      {"cep_order", lpc::HeaderKey::kUint64, &v.cep_order},
      {"preemph", lpc::HeaderKey::kFloat, &v.preemph},
      {"sample_rate", lpc::HeaderKey::kInt32, &v.sample_rate},
      {"zero_start", lpc::HeaderKey::kInt32, &v.zero_start},
      {"zero_end", lpc::HeaderKey::kInt32, &v.zero_end},
      {"version", lpc::HeaderKey::kInt32, &v.version},
  };
  if (!lpc::apply_header_json(text, keys, static_cast<int>(sizeof keys / sizeof keys[0]), kWho, false)) return false;
  return v.check_settings();
}

bool SrLpcVocoderHeader::read(SrLpcVocoder &v, const char *path) {
  std::string text;
  if (!lpc::read_header_text(path, kHeaderObject, kWho, text)) return false;
  return load_json(v, text.c_str());
}

// Looks at header values only, so it can run before any network is loaded. Both tests run even if
// the first fails, so that one call reports every problem.
bool SrLpcVocoder::check_settings() const {
  // A negative count in the header arrives wrapped: read back, it is refused as the negative it was.
  auto s64 = [](uint64_t u) { return static_cast<int64_t>(u); };
  bool ok = lpc::check_common(kWho, s64(frame_size), s64(overlap_size), s64(cep_order), s64(lpc_order), zero_start,
                              zero_end, init_delay);
  // The sample loop raises the rate by 2 or by 3 only; any other rate would vocode silence.
  if (sample_rate != 32000 && sample_rate != 48000) {
    QNTP_errout_printf("ERROR: %s::check 'sample_rate' %d is not 32000 or 48000: the second stage raises 16000 Hz by 2 "
                       "or 3 only\n",
                       kWho, sample_rate);
    ok = false;
  }
  return ok;
}

// The networks are compared with the feature count that follows from cep_order and the zeroed
// range, so this needs a loaded header as well as loaded networks.
bool SrLpcVocoder::check() const {
  if (!check_settings()) return false;
  return lpc::check_nets(kWho, *nets, lpc::frame_features(static_cast<int64_t>(cep_order), zero_start, zero_end));
}

bool SrLpcVocoder::load_header(const char *path) { return SrLpcVocoderHeader::read(*this, path); }
bool SrLpcVocoder::load_header_json(const char *text) { return SrLpcVocoderHeader::load_json(*this, text); }
// The order matters: check() compares the networks with the header, so it comes last, and a bad
// header stops the load before the networks are read.
bool SrLpcVocoder::load_tpdb(const char *path) { return load_header(path) && nets->load_tpdb(path, kModel) && check(); }

// The caller owns the result and frees it with QNDSP_srlpcvoc_state_delete. Null means that the
// settings or networks were refused or that the executors could not be set up.
SrLpcVocoderState *SrLpcVocoder::new_state() const {
  if (!check()) return nullptr;
  auto s = std::make_unique<SrLpcVocoderState>(*this);
  return s->ok() ? s.release() : nullptr;
}

// Copies the settings, so a header loaded into the vocoder later does not change the sizes this
// state works with.
SrLpcVocoderState::SrLpcVocoderState(const SrLpcVocoder &v)
    : init_delay(v.init_delay),
      delay(v.init_delay),
      sample_rate(v.sample_rate),
      frame_size(v.frame_size),
      overlap_size(v.overlap_size),
      lpc_order(v.lpc_order),
      cep_order(v.cep_order),
      preemph(v.preemph),
      zero_start(v.zero_start),
      zero_end(v.zero_end),
      features_size(lpc::frame_features(static_cast<int64_t>(v.cep_order), v.zero_start, v.zero_end)),
      chunk(v.frame_size, 0.0),
      history(v.lpc_order, 0.0) {
  // The callback is registered with this object's address, so the state must stay where it was
  // built. reset() uses the executors and the gain queue, hence the test before it.
  base = std::make_unique<lpc::StateBase>(*v.nets, on_frame, this);
  if (base->ok()) reset();
}

SrLpcVocoderState::~SrLpcVocoderState() = default;

bool SrLpcVocoderState::ok() const { return base && base->ok(); }

// Returns to the start of an utterance. Clearing the gain queue matters as much as clearing the
// chunks, because flush() runs until that queue is empty and would otherwise step for frames of
// the previous utterance.
void SrLpcVocoderState::reset() {
  delay = init_delay;
  skip = static_cast<int32_t>(lpc_order + 1);
  frame_counter = 0;
  deemph = nominal_deemph = preemph;
  prev_in = 0.0;
  last_exc = 128;
  chunks.clear();
  lpc::drain(base->gains);
  std::fill(chunk.begin(), chunk.end(), 0.0);
  // The frame network runs ahead by the initial delay: silent chunks fill its first steps.
  for (int32_t i = 0; i < init_delay; ++i) chunks.push_back(chunk);
  std::fill(history.begin(), history.end(), 0.0);
  base->reset_executors();
  base->produced = 0;
  base->any_frame = false;
  base->output = nullptr;
}

// Moves whole frames from first into the queue, with one gain for each, and leaves the remainder
// for the next call. With a frame size of 160 and 400 samples waiting, two chunks and two gains
// are queued and 80 samples stay in first.
void SrLpcVocoderState::queue_chunks(QNTP_doublearray *first, double g) {
  const int64_t n = QNTP_doublearray_sz(first);
  const int64_t fs = static_cast<int64_t>(frame_size);
  int64_t used = 0;
  while (n - used >= fs) {
    const double *p = QNTP_doublearray_idxptr(first, used);
    chunks.emplace_back(p, p + fs);
    QNGEN_doublequeue_push(base->gains, g);
    used += fs;
  }
  // The used samples are removed in one go after the loop, since p points into the array while
  // chunks are being copied.
  if (used > 0) QNTP_doublearray_delete_range(first, 0, used);
}

// Appends to out and returns the number of samples added. A return of 0 can mean refused arguments
// or a frame still inside the initial delay. cep must hold cep_order - 1 values.
uint64_t SrLpcVocoderState::vocode_frame(double p, double g, double e, const QNTP_doublearray *cep,
                                         QNTP_doublearray *first, QNTP_doublearray *out) {
  if (!cep || !first || !out || QNTP_doublearray_sz(cep) != cep_order - 1) return 0;
  if (!base->build_features(p, g, e, cep, zero_start, zero_end)) throw std::bad_alloc();
  // This test comes before anything is queued, so a frame with the wrong feature count leaves the
  // chunk and gain queues as they were.
  if (static_cast<int64_t>(QNTP_doublearray_sz(base->features)) != features_size) return 0;
  base->produced = 0;
  // Even without a full frame of input one gain is queued, because each network step takes one off
  // and flush() counts the outstanding steps by them.
  if (static_cast<int64_t>(QNTP_doublearray_sz(first)) >= static_cast<int64_t>(frame_size))
    queue_chunks(first, g);
  else
    QNGEN_doublequeue_push(base->gains, g);
  // The callback runs inside the step below and writes through this pointer, so it must be set
  // first.
  base->output = out;
  base->any_frame = true;
  QNDNN_NetExecutor_step_forward(base->frame_exec, base->features, nullptr);
  return base->produced;
}

// Runs once for each frame the network completes: takes one gain and one chunk, then upsamples the
// chunk unless the initial delay is still running.
void SrLpcVocoderState::frame_callback() {
  ++frame_counter;
  double g;
  if (QNGEN_doublequeue_sz(base->gains) > 0) QNGEN_doublequeue_pop(base->gains, &g);
  // With no chunk waiting, chunk still holds the samples of the previous step, and those are used
  // again.
  if (!chunks.empty()) {
    chunk = std::move(chunks.front());
    chunks.pop_front();
  }
  // With an initial delay of 2, callbacks 1 and 2 use up the two silent chunks from reset() and
  // produce nothing, and callback 3 starts on the first real chunk.
  if (frame_counter <= delay) {
    base->produced = 0;
    return;
  }
  base->hand_over(0.0f);
  const int factor = sample_rate == 48000 ? 3 : sample_rate == 32000 ? 2 : 0;
  QNTP_doublearray *out = base->output;
  if (factor > 0) {
    // The array is grown to its final size before its address is taken, because growing may move
    // the storage. A chunk of 160 samples at factor 3 adds 480.
    const int64_t at = QNTP_doublearray_sz(out);
    if (!QNTP_doublearray_resize(out, at + static_cast<int64_t>(chunk.size()) * factor)) throw std::bad_alloc();
    double *y = QNTP_doublearray_idxptr(out, at);
    // Each round writes prev followed by the new points between prev and x. The output therefore
    // runs one input sample late: x itself is written in the next round, or at the start of the
    // next chunk through prev_in.
    for (const double x : chunk) {
      const double prev = prev_in;
      if (factor == 3) {
        // The points lie one third and two thirds of the way from prev to x: for prev 0 and x 300,
        // a is 100 and b is 200.
        const double a = (2.0 * prev + x) / 3.0;
        const double b = (prev + 2.0 * x) / 3.0;
        // The network sees the previous output sample, the interpolated guess and the last code,
        // and returns the code of the correction to add to that guess.
        double e1 = code(base->sample_step(QNDSP_approx_lin2ulaw(static_cast<float>(prev)),
                                           QNDSP_approx_lin2ulaw(static_cast<float>(a)), last_exc));
        const double s1 = clamp_sample(a + QNDSP_approx_ulaw2lin(static_cast<float>(e1)));
        history[0] = s1;
        last_exc = static_cast<int32_t>(e1);
        // The second point is conditioned on s1, the corrected first point, and on its code, so
        // the two steps cannot be swapped or run side by side.
        double e2 = code(base->sample_step(QNDSP_approx_lin2ulaw(static_cast<float>(s1)),
                                           QNDSP_approx_lin2ulaw(static_cast<float>(b)), last_exc));
        const double s2 = clamp_sample(b + QNDSP_approx_ulaw2lin(static_cast<float>(e2)));
        history[0] = s2;
        last_exc = static_cast<int32_t>(e2);
        *y++ = prev;
        *y++ = s1;
        *y++ = s2;
      } else {
        // At 32000 Hz one point is enough, the midpoint: for prev 100 and x 300 it is 200.
        const double m = (x + prev) * 0.5;
        double e1 = code(base->sample_step(QNDSP_approx_lin2ulaw(static_cast<float>(prev)),
                                           QNDSP_approx_lin2ulaw(static_cast<float>(m)), last_exc));
        const double s = clamp_sample(m + QNDSP_approx_ulaw2lin(static_cast<float>(e1)));
        history[0] = s;
        last_exc = static_cast<int32_t>(e1);
        *y++ = prev;
        *y++ = s;
      }
      // Kept in the state and not in a local, so interpolation continues across chunk borders
      // without a jump.
      prev_in = x;
    }
  }
  // Set for this frame alone. vocode_frame() and flush() clear it before each step and read it
  // after.
  base->produced = frame_size * static_cast<uint64_t>(sample_rate == 48000 ? 3 : 2);
  skip = 0;
}

// Steps the network until each queued gain has been taken, which brings out the frames held back
// by the delay. It does nothing unless a frame has been accepted since the last reset. first may
// be null; if given, its whole frames are queued too, and a shorter remainder stays in it.
uint64_t SrLpcVocoderState::flush(QNTP_doublearray *out, QNTP_doublearray *first) {
  if (!out || !base->any_frame) return 0;
  QNTP_doublearray_replace(base->features, 0, 0.0);
  base->output = out;
  if (first) queue_chunks(first, 0.0);
  uint64_t sum = 0;
  while (QNGEN_doublequeue_sz(base->gains) > 0) {
    const uint64_t before = QNGEN_doublequeue_sz(base->gains);
    base->produced = 0;
    QNDNN_NetExecutor_step_forward(base->frame_exec, base->features, nullptr);
    sum += base->produced;
    // A step that took no gain brings the loop no nearer its end, so stop here instead of running
    // forever.
    if (QNGEN_doublequeue_sz(base->gains) == before) break;
  }
  return sum;
}

// Vocodes a whole utterance, one row per frame. It resets the state and clears out, unlike
// vocode_frame(), which appends. The null and width tests come first, so a call refused by them
// leaves both untouched.
uint64_t SrLpcVocoderState::vocode_matrix(const QNTP_doublematrix *pitch, const QNTP_doublematrix *correlation,
                                          const QNTP_doublematrix *energy, const QNTP_doublematrix *cep,
                                          const QNTP_doublematrix *first, QNTP_doublearray *out) {
  if (!pitch || !correlation || !energy || !cep || !first || !out) return 0;
  if (first->cols < static_cast<int64_t>(frame_size)) return 0;
  reset();
  int64_t t_count = cep->rows < first->rows ? cep->rows : first->rows;
  // Pitch, correlation and energy may be row or column vectors, so their length is rows times
  // columns. The shortest input sets the frame count: 50 pitch values with 48 cepstrum rows give
  // 48 frames.
  for (const QNTP_doublematrix *v : {pitch, correlation, energy}) {
    const int64_t len = static_cast<int64_t>(v->rows) * v->cols;
    if (len < t_count) t_count = len;
  }
  QNTP_doublearray_clear(out);
  // Held by unique_ptr so that both arrays are freed when a bad_alloc leaves this function.
  std::unique_ptr<QNTP_doublearray, void (*)(QNTP_doublearray *)> row(QNTP_doublearray_new(), QNTP_doublearray_delete);
  std::unique_ptr<QNTP_doublearray, void (*)(QNTP_doublearray *)> fs(QNTP_doublearray_new(), QNTP_doublearray_delete);
  if (!row || !fs) throw std::bad_alloc();
  uint64_t sum = 0;
  for (int64_t t = 0; t < t_count; ++t) {
    QNTP_doublearray_copy_doubles(QNTP_doublearray_idxptr(cep->elements, t * cep->cols), cep->cols, row.get());
    const double *f = QNTP_doublearray_idxptr(first->elements, t * first->cols);
    // Only the first frame_size columns are taken and any further ones are ignored, so each
    // accepted frame empties fs again.
    for (uint64_t i = 0; i < frame_size; ++i) QNTP_doublearray_add(fs.get(), f[i]);
    sum += vocode_frame(QNTP_doublearray_idx(pitch->elements, t), QNTP_doublearray_idx(correlation->elements, t),
                        QNTP_doublearray_idx(energy->elements, t), row.get(), fs.get(), out);
  }
  return sum + flush(out, fs.get());
}

}  // namespace qn::dnn

using qn::dnn::SrLpcVocoder;
using qn::dnn::SrLpcVocoderHeader;
using qn::dnn::SrLpcVocoderState;

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;

extern "C" {

QNDSP_srlpcvoc *QNDSP_srlpcvoc_new(void) {
  // The guard turns an exception, such as a failed allocation, into the value given first, so none
  // crosses the C boundary.
  return guard<QNDSP_srlpcvoc *>(nullptr, [] { return new SrLpcVocoder(); });
}

void QNDSP_srlpcvoc_delete(QNDSP_srlpcvoc *v) { delete v; }

QNDSP_srlpcvoc_state *QNDSP_srlpcvoc_new_state(const QNDSP_srlpcvoc *v) {
  if (!v) return nullptr;
  return guard<QNDSP_srlpcvoc_state *>(nullptr, [&] { return v->new_state(); });
}

// Forms the whole body of a function, since both of its paths return. The null test stands before
// the guard because call dereferences v.
#define QN_SRLPCVOC_BOOL(call) \
  if (!v) return 0;            \
  return guard<int>(0, [&] { return (call) ? 1 : 0; })

int QNDSP_srlpcvoc_load_tpdb(QNDSP_srlpcvoc *v, const char *path) { QN_SRLPCVOC_BOOL(path && v->load_tpdb(path)); }
int QNDSP_srlpcvoc_load_header(QNDSP_srlpcvoc *v, const char *path) { QN_SRLPCVOC_BOOL(v->load_header(path)); }
int QNDSP_srlpcvoc_load_header_json(QNDSP_srlpcvoc *v, const char *text) {
  QN_SRLPCVOC_BOOL(v->load_header_json(text));
}
int QNDSP_srlpcvoc_load_frame_net_json(QNDSP_srlpcvoc *v, const char *text) {
  QN_SRLPCVOC_BOOL(v->load_frame_net_json(text));
}
int QNDSP_srlpcvoc_load_frame_net_parameters_lookup(QNDSP_srlpcvoc *v, const QNTP_str2doublearray *t) {
  QN_SRLPCVOC_BOOL(v->load_frame_net_parameters_lookup(t));
}
int QNDSP_srlpcvoc_load_frame_net_initial_conditions_lookup(QNDSP_srlpcvoc *v, const QNTP_str2doublearray *t) {
  QN_SRLPCVOC_BOOL(v->load_frame_net_initial_conditions_lookup(t));
}
int QNDSP_srlpcvoc_load_sample_net_json(QNDSP_srlpcvoc *v, const char *text) {
  QN_SRLPCVOC_BOOL(v->load_sample_net_json(text));
}
int QNDSP_srlpcvoc_load_sample_net_parameters_lookup(QNDSP_srlpcvoc *v, const QNTP_str2doublearray *t) {
  QN_SRLPCVOC_BOOL(v->load_sample_net_parameters_lookup(t));
}
int QNDSP_srlpcvoc_load_sample_net_initial_conditions_lookup(QNDSP_srlpcvoc *v, const QNTP_str2doublearray *t) {
  QN_SRLPCVOC_BOOL(v->load_sample_net_initial_conditions_lookup(t));
}

int32_t QNDSP_srlpcvoc_sample_rate(const QNDSP_srlpcvoc *v) { return v ? v->sample_rate : 0; }
uint64_t QNDSP_srlpcvoc_frame_size(const QNDSP_srlpcvoc *v) { return v ? v->frame_size : 0; }
int32_t QNDSP_srlpcvoc_init_delay(const QNDSP_srlpcvoc *v) { return v ? v->init_delay : 0; }

QNDSP_srlpcvoc_header *QNDSP_srlpcvoc_header_new(void) {
  return guard<QNDSP_srlpcvoc_header *>(nullptr, [] { return new SrLpcVocoderHeader(); });
}

void QNDSP_srlpcvoc_header_delete(QNDSP_srlpcvoc_header *h) { delete h; }

// h is only tested for null; the values read go into v.
int QNDSP_srlpcvoc_header_read(QNDSP_srlpcvoc_header *h, QNDSP_srlpcvoc *v, const char *path) {
  if (!h || !v) return 0;
  return guard<int>(0, [&] { return SrLpcVocoderHeader::read(*v, path) ? 1 : 0; });
}

void QNDSP_srlpcvoc_state_delete(QNDSP_srlpcvoc_state *s) { delete s; }

void QNDSP_srlpcvoc_state_reset(QNDSP_srlpcvoc_state *s) {
  // reset() refills the chunk queue and can therefore throw, hence the guard.
  if (s) guard_void([&] { s->reset(); });
}

// The argument order differs from the method: here the arrays come before the three numbers. An
// exception also gives 0, the same value as a frame that produced no samples.
uint64_t QNDSP_srlpcvoc_state_vocode_frame(QNDSP_srlpcvoc_state *s, const QNTP_doublearray *cep,
                                           QNTP_doublearray *first, QNTP_doublearray *out, double pitch,
                                           double correlation, double energy) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->vocode_frame(pitch, correlation, energy, cep, first, out); });
}

uint64_t QNDSP_srlpcvoc_state_flush(QNDSP_srlpcvoc_state *s, QNTP_doublearray *out, QNTP_doublearray *first) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->flush(out, first); });
}

uint64_t QNDSP_srlpcvoc_state_vocode_matrix(QNDSP_srlpcvoc_state *s, const QNTP_doublematrix *pitch,
                                            const QNTP_doublematrix *correlation, const QNTP_doublematrix *energy,
                                            const QNTP_doublematrix *cep, const QNTP_doublematrix *first,
                                            QNTP_doublearray *out) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->vocode_matrix(pitch, correlation, energy, cep, first, out); });
}

}  // extern "C"
