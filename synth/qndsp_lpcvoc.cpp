/*
 * Turns per-frame acoustic parameters into samples with two networks driven one inside the other.
 * LpcVocoder holds the settings and the networks, and new_state() checks both before it builds the
 * LpcVocoderState that does the work. vocode_frame() queues a frame's LPC coefficients and gain
 * and steps the frame network, whose callback, frame_callback(), takes the oldest queue entries
 * and runs the sample network once per generated sample. The callback appends to base->output and
 * reports through base->produced, so both are set before each step. An utterance runs reset(),
 * vocode_frame() per frame, then flush(); the extern "C" functions wrap these calls with NULL
 * checks and an exception guard.
 */
#include "synth/qndsp_lpcvoc.h"

#include <cmath>
#include <new>
#include <string>

#include "dnn/qndnn_guard.h"
#include "foundation/qntp_errout.h"
#include "synth/qndsp_lpcvoc_internal.h"
#include "synth/qndsp_util.h"

namespace qn::dnn {

namespace {

constexpr const char *kWho = "QNDSP_lpcvoc_header";
constexpr const char *kHeaderObject = "TPOBJ_LPCVOCHEADER:dnnlpcvoc:header";
// Nets::load_tpdb() appends ":frame" and ":sample" to this to name the two network objects.
constexpr const char *kModel = "dnnlpcvoc";

// The user pointer is the state itself, passed by its constructor. It stays valid because a state
// can be neither copied nor moved.
void on_frame(QNDNN_NetState *, void *user) { static_cast<LpcVocoderState *>(user)->frame_callback(); }

}  // namespace

lpc::NetPair::NetPair() : nets(std::make_unique<Nets>()) {}

// Defined here rather than in the public header because unique_ptr needs the complete Nets type to
// delete it, and the header only declares it.
lpc::NetPair::~NetPair() = default;

LpcVocoder::LpcVocoder() = default;

LpcVocoder::~LpcVocoder() = default;

// Each table row ties a JSON key to a field of v, and its kind must match the field's type because
// the value is written through an untyped pointer. A key absent from the text leaves the field as
// it was. The values are already stored in v when check_settings() refuses them; new_state()
// checks again, so refused settings never reach a state. min_deemph has no key and keeps its
// default.
bool LpcVocoderHeader::load_json(LpcVocoder &v, const char *text) {
  const lpc::HeaderKey keys[] = {
      {"frame_size", lpc::HeaderKey::kUint64, &v.frame_size},
      {"overlap_size", lpc::HeaderKey::kUint64, &v.overlap_size},
      {"cep_order", lpc::HeaderKey::kUint64, &v.cep_order},
      {"pitch_in_idx", lpc::HeaderKey::kInt32, &v.pitch_in_idx},
      {"pitch_gain_idx", lpc::HeaderKey::kInt32, &v.pitch_gain_idx},
      {"pitch_out_idx", lpc::HeaderKey::kInt32, &v.pitch_out_idx},
      {"zero_start", lpc::HeaderKey::kInt32, &v.zero_start},
      {"zero_end", lpc::HeaderKey::kInt32, &v.zero_end},
      {"init_delay", lpc::HeaderKey::kInt32, &v.init_delay},
      {"init_padding", lpc::HeaderKey::kInt32, &v.init_padding},
      {"lpc_order", lpc::HeaderKey::kUint64, &v.lpc_order},
      {"preemph", lpc::HeaderKey::kFloat, &v.preemph},
      {"boost_factor", lpc::HeaderKey::kDouble, &v.boost_factor},
      {"version", lpc::HeaderKey::kInt32, &v.version},
  };
  if (!lpc::apply_header_json(text, keys, static_cast<int>(sizeof keys / sizeof keys[0]), kWho, true)) return false;
  return v.check_settings();
}

bool LpcVocoderHeader::read(LpcVocoder &v, const char *path) {
  std::string text;
  if (!lpc::read_header_text(path, kHeaderObject, kWho, text)) return false;
  return load_json(v, text.c_str());
}

bool LpcVocoder::check_settings() const {
  // A negative count in the header arrives wrapped: read back, it is refused as the negative it was.
  auto s64 = [](uint64_t u) { return static_cast<int64_t>(u); };
  // Everything is checked as signed 64-bit, so a wrapped -1 is reported as -1 and not as
  // 18446744073709551615.
  bool ok = lpc::check_common(kWho, s64(frame_size), s64(overlap_size), s64(cep_order), s64(lpc_order), zero_start,
                              zero_end, init_delay);
  if (init_padding > lpc::kMaxDelay) {
    QNTP_errout_printf("ERROR: %s::check 'init_padding' %d is above %lld\n", kWho, init_padding,
                       static_cast<long long>(lpc::kMaxDelay));
    ok = false;
  }
  // frame_callback() generates frame_size - (lpc_order + 1) samples in its first producing frame,
  // and that count must not go negative: order 16 needs a frame of at least 17. Testing ok first
  // means lpc_order is already in range, so the + 1 cannot wrap.
  if (ok && lpc_order + 1 > frame_size) {
    QNTP_errout_printf("ERROR: %s::check 'lpc_order' %llu leaves no sample of a frame of %llu\n", kWho,
                       static_cast<unsigned long long>(lpc_order), static_cast<unsigned long long>(frame_size));
    ok = false;
  }
  // Both factors enter the arithmetic of the output directly, and an infinity or NaN there would
  // spread through the de-emphasis or the boost.
  if (!std::isfinite(preemph) || !std::isfinite(boost_factor)) {
    QNTP_errout_printf("ERROR: %s::check 'preemph' and 'boost_factor' must be finite\n", kWho);
    ok = false;
  }
  return ok;
}

bool LpcVocoder::check() const {
  if (!check_settings()) return false;
  // With the default settings the frame network must take 18 + (36 - 18) + 3 = 39 values.
  return lpc::check_nets(kWho, *nets, lpc::frame_features(static_cast<int64_t>(cep_order), zero_start, zero_end));
}

bool LpcVocoder::load_header(const char *path) { return LpcVocoderHeader::read(*this, path); }
bool LpcVocoder::load_header_json(const char *text) { return LpcVocoderHeader::load_json(*this, text); }

bool LpcVocoder::load_tpdb(const char *path) {
  // The header goes first because check() measures the networks against its settings. A failure at
  // any step skips the rest but does not undo what was loaded before it.
  return load_header(path) && nets->load_tpdb(path, kModel) && check();
}

// These six loaders only fill a network and turn the C result 1 into true. Whether the networks
// fit the header is left to check(), so header and networks can be loaded in any order before
// new_state().
bool lpc::NetPair::load_frame_net_json(const char *text) { return QNDNN_Net_load_json(nets->frame, text) == 1; }
bool lpc::NetPair::load_frame_net_parameters_lookup(const QNTP_str2doublearray *t) {
  return QNDNN_Net_load_parameters_lookup(nets->frame, t) == 1;
}
bool lpc::NetPair::load_frame_net_initial_conditions_lookup(const QNTP_str2doublearray *t) {
  return QNDNN_Net_load_initial_conditions_lookup(nets->frame, t) == 1;
}
bool lpc::NetPair::load_sample_net_json(const char *text) { return QNDNN_Net_load_json(nets->sample, text) == 1; }
bool lpc::NetPair::load_sample_net_parameters_lookup(const QNTP_str2doublearray *t) {
  return QNDNN_Net_load_parameters_lookup(nets->sample, t) == 1;
}
bool lpc::NetPair::load_sample_net_initial_conditions_lookup(const QNTP_str2doublearray *t) {
  return QNDNN_Net_load_initial_conditions_lookup(nets->sample, t) == 1;
}

// The unique_ptr frees a state whose executors could not be made; only a usable one is released to
// the caller, who must delete it.
LpcVocoderState *LpcVocoder::new_state() const {
  if (!check()) return nullptr;
  auto s = std::make_unique<LpcVocoderState>(*this);
  return s->ok() ? s.release() : nullptr;
}

// Settings are copied, so a state keeps the values it was made with. The constructor does not
// check them and relies on new_state() having done so: lpc_order of at least 1, for instance, is
// needed by the history shift in frame_callback().
LpcVocoderState::LpcVocoderState(const LpcVocoder &v)
    : init_delay(v.init_delay),
      delay(v.init_delay),
      init_padding(v.init_padding),
      frame_size(v.frame_size),
      overlap_size(v.overlap_size),
      lpc_order(v.lpc_order),
      cep_order(v.cep_order),
      nominal_deemph(v.preemph),
      preemph(v.preemph),
      min_deemph(v.min_deemph),
      boost_factor(v.boost_factor),
      pitch_in(v.pitch_in_idx),
      pitch_out(v.pitch_out_idx),
      pitch_gain(v.pitch_gain_idx),
      zero_start(v.zero_start),
      zero_end(v.zero_end),
      lpc(v.lpc_order, 0.0f),
      lpc_new(v.lpc_order, 0.0f),
      history(v.lpc_order, 0.0),
      cep_buf(v.cep_order, 0.0f) {
  base = std::make_unique<lpc::StateBase>(*v.nets, on_frame, this);
  // reset() works on the executors, so it runs only when they exist.
  if (base->ok()) reset();
}

LpcVocoderState::~LpcVocoderState() = default;

bool LpcVocoderState::ok() const { return base && base->ok(); }

// Returns the state to the start of an utterance. The LPC queue and the gain queue must keep equal
// lengths, because frame_callback() takes one entry from each per step; both are emptied and
// refilled together here.
void LpcVocoderState::reset() {
  delay = init_delay;
  skip = static_cast<int32_t>(lpc_order + 1);
  // A zero counter is also what makes the next vocode_frame() repeat its frame for the padding.
  frame_counter = 0;
  deemph = nominal_deemph = preemph;
  prev_out = 0.0;
  last_exc = 128;
  lpc_queue.clear();
  lpc::drain(base->gains);
  std::fill(lpc.begin(), lpc.end(), 0.0f);
  // The frame network runs ahead of the samples by the initial delay: those frames are synthesised
  // with a zero filter and no gain.
  for (int32_t i = 0; i < init_delay; ++i) {
    QNGEN_doublequeue_push(base->gains, 0.0);
    lpc_queue.push_back(lpc);
  }
  std::fill(history.begin(), history.end(), 0.0);
  base->reset_executors();
  base->produced = 0;
  base->any_frame = false;
  base->output = nullptr;
}

uint64_t LpcVocoderState::vocode_frame(double p, double g, double e, const QNTP_doublearray *cep,
                                       QNTP_doublearray *out) {
  // The row holds one value less than cep_order because the energy takes the first place. A
  // mismatch returns before anything is queued or stepped, so the state is unchanged.
  if (!cep || !out || QNTP_doublearray_sz(cep) != cep_order - 1) return 0;
  if (!base->build_features(p, g, e, cep, zero_start, zero_end)) throw std::bad_alloc();
  base->produced = 0;
  // The first cep_order features are the energy followed by the row, which is just the cepstrum
  // the LPC analysis takes.
  for (uint64_t i = 0; i < cep_order; ++i)
    cep_buf[i] = static_cast<float>(QNTP_doublearray_idx(base->features, static_cast<int64_t>(i)));
  QNDSP_lpc_from_cepstrum(lpc_new.data(), static_cast<int32_t>(lpc_order), cep_buf.data(),
                          static_cast<int32_t>(cep_order), static_cast<int32_t>(frame_size + overlap_size));
  base->output = out;
  base->any_frame = true;
  // With delay 2 and padding 2 the first frame is queued and stepped 3 times. Steps 1 to 4 are
  // silent, so sound starts at step 5, during the third input frame. By then the two zero entries
  // and two of the three copies are used up, and the remaining copy of frame 0 shapes output frame
  // 0.
  const int32_t repeats = frame_counter == 0 ? (init_padding >= 0 ? init_padding + 1 : 0) : 1;
  for (int32_t r = 0; r < repeats; ++r) {
    // Both queues are filled before the step, because the step calls frame_callback(), which takes
    // from them.
    lpc_queue.push_back(lpc_new);
    QNGEN_doublequeue_push(base->gains, g);
    QNDNN_NetExecutor_step_forward(base->frame_exec, base->features, nullptr);
  }
  // At most one of the repeated steps can produce samples, the last one and only with a delay of
  // 0, so the latest count is the whole count.
  return base->produced;
}

void LpcVocoderState::frame_callback() {
  ++frame_counter;
  // Clipping protection may have lowered the de-emphasis in earlier frames. Each step closes a
  // quarter of the gap, 0.45 to 0.55 with a nominal 0.85, and a gap below 0.01 is closed at once
  // so that the approach ends.
  if (deemph != nominal_deemph) {
    const double d = nominal_deemph - deemph;
    deemph = d < 0.01 ? nominal_deemph : deemph + 0.25 * d;
  }
  if (!lpc_queue.empty()) {
    lpc = std::move(lpc_queue.front());
    lpc_queue.pop_front();
  }
  double g = 0.0;
  if (QNGEN_doublequeue_sz(base->gains) > 0) QNGEN_doublequeue_pop(base->gains, &g);
  // The silent steps still advance the frame network and use up queue entries; that is what aligns
  // the coefficients with the output frames.
  if (frame_counter <= delay + init_padding) {
    base->produced = 0;
    return;
  }
  // A gain of 0.5 with factor 1.5 gives 1.1 x 1.5 - 0.5 = 1.15, while -0.5 gives -0.35 and is
  // raised to 0. The negated test also turns a NaN into 0.
  double boost = (g + 0.6) * boost_factor - 0.5;
  if (!(boost > 0.0)) boost = 0.0;
  // Must come before the sample loop: it gives the sample network this frame's conditioning and
  // boost.
  base->hand_over(static_cast<float>(boost));
  QNTP_doublearray *out = base->output;
  // With the defaults the first producing frame has 17 zeros and 143 generated samples; later ones
  // have 160. The array grows by frame_size either way.
  const int64_t count = static_cast<int64_t>(frame_size) - skip;
  const int64_t at = QNTP_doublearray_sz(out);
  if (!QNTP_doublearray_resize(out, at + skip + count)) throw std::bad_alloc();
  // Taken after the resize, which may move the elements.
  double *y_out = QNTP_doublearray_idxptr(out, at);
  for (int32_t i = 0; i < skip; ++i) y_out[i] = 0.0;
  y_out += skip;
  const size_t order = static_cast<size_t>(lpc_order);
  for (int64_t n = 0; n < count; ++n) {
    double acc = 0.0;
    for (size_t k = 0; k < order; ++k) acc += static_cast<double>(lpc[k]) * history[k];
    // history holds the samples before de-emphasis, so the prediction does not depend on the
    // clipping protection applied to the output.
    const double pred = -acc;
    double e = base->sample_step(QNDSP_approx_lin2ulaw(static_cast<float>(history[0])),
                                 QNDSP_approx_lin2ulaw(static_cast<float>(pred)), last_exc);
    // The excitation is a mu-law code: a network that draws outside 0 .. 255 is held to it.
    if (!(e >= 0.0)) e = 0.0;
    if (e > 255.0) e = 255.0;
    double s = pred + QNDSP_approx_ulaw2lin(static_cast<float>(e));
    // An unstable filter must not fill the history with infinities.
    if (!std::isfinite(s)) s = 0.0;
    // Shifts from the old end so that no value is overwritten before it is copied. An order of 0
    // would make order - 1 wrap around.
    for (size_t k = order - 1; k > 0; --k) history[k] = history[k - 1];
    history[0] = s;
    // The network gets back the whole-number code, while the sample used the unrounded one: a draw
    // of 130.7 is decoded as 130.7 and remembered as 130.
    last_exc = static_cast<int32_t>(e);
    double y = s + deemph * prev_out;
    if (y > 32767.0 || y < -32767.0) {
      const double bound = y > 0 ? 32767.0 : -32767.0;
      y = bound;
      // The factor that would have landed on the bound. With s = 10000, prev_out = 32000 and 0.85,
      // y would be 37200; it becomes 32767 and the factor falls to 22767 / 32000, about 0.71.
      deemph = (bound - s) / prev_out;
    } else if (std::fabs(y) > 31129.0) {
      // Near the bound the factor shrinks with every loud sample, so the cut compounds within a
      // frame and is undone gradually by later steps.
      deemph = deemph * 0.9;
    } else if (std::fabs(y) > 29490.0) {
      deemph = deemph * 0.95;
    }
    // Holds the factor between min_deemph and the nominal value. The division above can leave that
    // range, even to infinity when prev_out is 0, and the negated test also catches a NaN. Either
    // correction puts the remembered excitation back to its reset value.
    if (!(deemph >= min_deemph)) {
      deemph = min_deemph;
      last_exc = 128;
    } else if (deemph > nominal_deemph) {
      deemph = nominal_deemph;
      last_exc = 128;
    }
    y_out[n] = y;
    prev_out = y;
  }
  base->produced = static_cast<uint64_t>(count);
  skip = 0;
}

// Steps the frame network without queueing anything, so each step takes one of the delayed frames
// until none is left. This uses up the entries that provide the delay; call reset() before the
// next utterance.
uint64_t LpcVocoderState::flush(QNTP_doublearray *out) {
  if (!out || !base->any_frame) return 0;
  QNTP_doublearray_replace(base->features, 0, 0.0);
  base->output = out;
  uint64_t sum = 0;
  while (QNGEN_doublequeue_sz(base->gains) > 0) {
    const uint64_t before = QNGEN_doublequeue_sz(base->gains);
    base->produced = 0;
    QNDNN_NetExecutor_step_forward(base->frame_exec, base->features, nullptr);
    sum += base->produced;
    // A step that took no gain from the queue would repeat forever, so the loop ends there.
    if (QNGEN_doublequeue_sz(base->gains) == before) break;
  }
  return sum;
}

namespace {

// rows x cols, so a row vector and a column vector both work.
int64_t vector_length(const QNTP_doublematrix *m) {
  return m ? static_cast<int64_t>(m->rows) * static_cast<int64_t>(m->cols) : 0;
}

double vector_at(const QNTP_doublematrix *m, int64_t t) { return QNTP_doublearray_idx(m->elements, t); }

}  // namespace

// When the cepstrum's column count is not cep_order - 1, each frame is refused and flush() finds
// none to finish: out ends empty and the result is 0.
uint64_t LpcVocoderState::vocode_matrix(const QNTP_doublematrix *pitch, const QNTP_doublematrix *correlation,
                                        const QNTP_doublematrix *energy, const QNTP_doublematrix *cep,
                                        QNTP_doublearray *out) {
  if (!pitch || !correlation || !energy || !cep || !out) return 0;
  reset();
  int64_t t_count = cep->rows;
  for (const QNTP_doublematrix *v : {pitch, correlation, energy})
    if (vector_length(v) < t_count) t_count = vector_length(v);
  QNTP_doublearray_clear(out);
  std::unique_ptr<QNTP_doublearray, void (*)(QNTP_doublearray *)> row(QNTP_doublearray_new(), QNTP_doublearray_delete);
  if (!row) throw std::bad_alloc();
  uint64_t sum = 0;
  for (int64_t t = 0; t < t_count; ++t) {
    // The matrix is stored row by row, so row t starts at t x cols. One array is reused for all
    // rows.
    QNTP_doublearray_copy_doubles(QNTP_doublearray_idxptr(cep->elements, t * cep->cols), cep->cols, row.get());
    sum += vocode_frame(vector_at(pitch, t), vector_at(correlation, t), vector_at(energy, t), row.get(), out);
  }
  return sum + flush(out);
}

}  // namespace qn::dnn

using qn::dnn::LpcVocoder;
using qn::dnn::LpcVocoderHeader;
using qn::dnn::LpcVocoderState;

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;

extern "C" {

// p = 2 is a period of 200 samples; factor 2 halves it to 100, which is p = 0. The negated test
// also lets a NaN factor leave p unchanged.
float QNDSP_lpcvoc_pitch_scale(float pitch, float factor) {
  if (!(factor > 0.0f) || !std::isfinite(factor)) return pitch;
  const float period = pitch * 50.0f + 100.0f;
  return (period / factor - 100.0f) / 50.0f;
}

// 100 Hz at a rate of 16000 is a period of 160, so the result is 1.2. The 0 given for a missing F0
// is itself a valid parameter, the period of 100 samples.
float QNDSP_lpcvoc_pitch_from_f0(float f0, int32_t rate) {
  if (!(f0 > 0.0f)) return 0.0f;
  return (static_cast<float>(rate) / f0 - 100.0f) / 50.0f;
}

QNDSP_lpcvoc *QNDSP_lpcvoc_new(void) {
  return guard<QNDSP_lpcvoc *>(nullptr, [] { return new LpcVocoder(); });
}

void QNDSP_lpcvoc_delete(QNDSP_lpcvoc *v) { delete v; }

QNDSP_lpcvoc_state *QNDSP_lpcvoc_new_state(const QNDSP_lpcvoc *v) {
  if (!v) return nullptr;
  return guard<QNDSP_lpcvoc_state *>(nullptr, [&] { return v->new_state(); });
}

// Expands to a whole function body with its own returns, so nothing may follow it. The call is
// evaluated inside the lambda, after the NULL check on v and under the guard.
#define QN_LPCVOC_BOOL(call) \
  if (!v) return 0;          \
  return guard<int>(0, [&] { return (call) ? 1 : 0; })

// A NULL path gives 0 silently here, whereas load_header() prints an error line for it.
int QNDSP_lpcvoc_load_tpdb(QNDSP_lpcvoc *v, const char *path) { QN_LPCVOC_BOOL(path && v->load_tpdb(path)); }
int QNDSP_lpcvoc_load_header(QNDSP_lpcvoc *v, const char *path) { QN_LPCVOC_BOOL(v->load_header(path)); }
int QNDSP_lpcvoc_load_header_json(QNDSP_lpcvoc *v, const char *text) { QN_LPCVOC_BOOL(v->load_header_json(text)); }
int QNDSP_lpcvoc_load_frame_net_json(QNDSP_lpcvoc *v, const char *text) {
  QN_LPCVOC_BOOL(v->load_frame_net_json(text));
}
int QNDSP_lpcvoc_load_frame_net_parameters_lookup(QNDSP_lpcvoc *v, const QNTP_str2doublearray *t) {
  QN_LPCVOC_BOOL(v->load_frame_net_parameters_lookup(t));
}
int QNDSP_lpcvoc_load_frame_net_initial_conditions_lookup(QNDSP_lpcvoc *v, const QNTP_str2doublearray *t) {
  QN_LPCVOC_BOOL(v->load_frame_net_initial_conditions_lookup(t));
}
int QNDSP_lpcvoc_load_sample_net_json(QNDSP_lpcvoc *v, const char *text) {
  QN_LPCVOC_BOOL(v->load_sample_net_json(text));
}
int QNDSP_lpcvoc_load_sample_net_parameters_lookup(QNDSP_lpcvoc *v, const QNTP_str2doublearray *t) {
  QN_LPCVOC_BOOL(v->load_sample_net_parameters_lookup(t));
}
int QNDSP_lpcvoc_load_sample_net_initial_conditions_lookup(QNDSP_lpcvoc *v, const QNTP_str2doublearray *t) {
  QN_LPCVOC_BOOL(v->load_sample_net_initial_conditions_lookup(t));
}

// In these getters 0 can be a real setting, such as a delay of 0, as well as the answer for NULL.
uint64_t QNDSP_lpcvoc_frame_size(const QNDSP_lpcvoc *v) { return v ? v->frame_size : 0; }
uint64_t QNDSP_lpcvoc_overlap_size(const QNDSP_lpcvoc *v) { return v ? v->overlap_size : 0; }
uint64_t QNDSP_lpcvoc_cep_order(const QNDSP_lpcvoc *v) { return v ? v->cep_order : 0; }
uint64_t QNDSP_lpcvoc_lpc_order(const QNDSP_lpcvoc *v) { return v ? v->lpc_order : 0; }
int32_t QNDSP_lpcvoc_init_delay(const QNDSP_lpcvoc *v) { return v ? v->init_delay : 0; }
int32_t QNDSP_lpcvoc_init_padding(const QNDSP_lpcvoc *v) { return v ? v->init_padding : 0; }
int32_t QNDSP_lpcvoc_version(const QNDSP_lpcvoc *v) { return v ? v->version : 0; }
double QNDSP_lpcvoc_preemph(const QNDSP_lpcvoc *v) { return v ? v->preemph : 0.0; }
double QNDSP_lpcvoc_boost_factor(const QNDSP_lpcvoc *v) { return v ? v->boost_factor : 0.0; }

QNDSP_lpcvoc_header *QNDSP_lpcvoc_header_new(void) {
  return guard<QNDSP_lpcvoc_header *>(nullptr, [] { return new LpcVocoderHeader(); });
}

void QNDSP_lpcvoc_header_delete(QNDSP_lpcvoc_header *h) { delete h; }

// h must not be NULL but is otherwise unused: the reader's methods are static and the result goes
// into v.
int QNDSP_lpcvoc_header_read(QNDSP_lpcvoc_header *h, QNDSP_lpcvoc *v, const char *path) {
  if (!h || !v) return 0;
  return guard<int>(0, [&] { return LpcVocoderHeader::read(*v, path) ? 1 : 0; });
}

int QNDSP_lpcvoc_header_load_json(QNDSP_lpcvoc_header *h, QNDSP_lpcvoc *v, const char *text) {
  if (!h || !v) return 0;
  return guard<int>(0, [&] { return LpcVocoderHeader::load_json(*v, text) ? 1 : 0; });
}

void QNDSP_lpcvoc_state_delete(QNDSP_lpcvoc_state *s) { delete s; }

void QNDSP_lpcvoc_state_reset(QNDSP_lpcvoc_state *s) {
  if (s) guard_void([&] { s->reset(); });
}

// The argument order differs from the method's: here cep and out come before the three numbers.
uint64_t QNDSP_lpcvoc_state_vocode_frame(QNDSP_lpcvoc_state *s, const QNTP_doublearray *cep, QNTP_doublearray *out,
                                         double pitch, double correlation, double energy) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->vocode_frame(pitch, correlation, energy, cep, out); });
}

uint64_t QNDSP_lpcvoc_state_flush(QNDSP_lpcvoc_state *s, QNTP_doublearray *out) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->flush(out); });
}

uint64_t QNDSP_lpcvoc_state_vocode_matrix(QNDSP_lpcvoc_state *s, const QNTP_doublematrix *pitch,
                                          const QNTP_doublematrix *correlation, const QNTP_doublematrix *energy,
                                          const QNTP_doublematrix *cep, QNTP_doublearray *out) {
  if (!s) return 0;
  return guard<uint64_t>(0, [&] { return s->vocode_matrix(pitch, correlation, energy, cep, out); });
}

// The factor currently in force, which drops below the nominal one while clipping protection is
// active.
double QNDSP_lpcvoc_state_deemph(const QNDSP_lpcvoc_state *s) { return s ? s->deemph : 0.0; }
// Counts frame network steps and not input frames: with padding 2 it reads 3 after the first
// frame.
int32_t QNDSP_lpcvoc_state_frame_counter(const QNDSP_lpcvoc_state *s) { return s ? s->frame_counter : 0; }
int32_t QNDSP_lpcvoc_state_last_excitation(const QNDSP_lpcvoc_state *s) { return s ? s->last_exc : 0; }

}  // extern "C"
