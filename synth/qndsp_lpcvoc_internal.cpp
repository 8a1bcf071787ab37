/*
 * Supplies what the vocoder needs around its sample loop: the pair of networks, the header reader,
 * the checks and the running state. Header text goes from read_header_text() to
 * apply_header_json(), which writes the settings that check_common() then limits. check_nets()
 * establishes the tensor names and sizes that StateBase relies on without checking again. At run
 * time build_features() fills the frame network's input, hand_over() carries its result to the
 * sample network, and sample_step() is then called once per sample.
 */
#include "synth/qndsp_lpcvoc_internal.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_fixedbuf.h"
#include "synth/qndsp_util.h"
#include "textdata/qntp_tpdb_io.h"

namespace qn::dnn::lpc {

Nets::Nets() : frame(QNDNN_Net_new()), sample(QNDNN_Net_new()) {
  if (!frame || !sample) {
    // The destructor does not run when the constructor throws, so a network that was created is
    // released here.
    QNDNN_Net_delete(frame);
    QNDNN_Net_delete(sample);
    throw std::bad_alloc();
  }
}

Nets::~Nets() {
  QNDNN_Net_delete(frame);
  QNDNN_Net_delete(sample);
}

// When the sample network fails to load, the frame network stays loaded and the result is false.
bool Nets::load_tpdb(const char *path, const char *prefix) {
  const std::string f = std::string(prefix) + ":frame";
  const std::string s = std::string(prefix) + ":sample";
  return QNDNN_Net_load_tpdb(frame, path, f.c_str()) == 1 && QNDNN_Net_load_tpdb(sample, path, s.c_str()) == 1;
}

// Fills text only on success. An object without bytes gives an empty text and true; the failure
// then comes from the JSON parser.
bool read_header_text(const char *path, const char *object, const char *who, std::string &text) {
  if (!path || !QNTP_fileexists(path)) {
    QNTP_errout_printf("ERROR: %s::read '%s' does not exist\n", who, path ? path : "(null)");
    return false;
  }
  std::unique_ptr<QNTP_fixedbuf, void (*)(QNTP_fixedbuf *)> payload(QNTP_tpdb_obj_extract_fixedbuf(path, object),
                                                                     QNTP_fixedbuf_delete);
  if (!payload) return false;
  const char *bytes = static_cast<const char *>(QNTP_fixedbuf_get(payload.get()));
  // The payload need not end in a NUL.
  text.assign(bytes ? bytes : "", bytes ? payload->size : 0);
  return true;
}

// Only keys in the table are looked up, with exact case, so other keys in the text are ignored. A
// missing or non-number entry leaves its field unchanged and does not fail the call; false means
// that there was no text or that it did not parse.
bool apply_header_json(const char *text, const HeaderKey *keys, int nkeys, const char *who, bool warn) {
  if (!text) return false;
  cJSON *root = cJSON_Parse(text);
  if (!root) return false;
  for (int k = 0; k < nkeys; ++k) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, keys[k].key);
    if (!item) continue;
    if (!cJSON_IsNumber(item)) {
      if (warn) QNTP_errout_printf("WARN: %s::set_item field '%s' is not a number\n", who, keys[k].key);
      continue;
    }
    switch (keys[k].kind) {
      case HeaderKey::kInt32:
        *static_cast<int32_t *>(keys[k].field) = item->valueint;
        break;
      case HeaderKey::kUint64:
        // A negative count wraps to a huge one, which the checks refuse.
        *static_cast<uint64_t *>(keys[k].field) = static_cast<uint64_t>(static_cast<int64_t>(item->valueint));
        break;
      case HeaderKey::kFloat:
        *static_cast<float *>(keys[k].field) = static_cast<float>(item->valuedouble);
        break;
      case HeaderKey::kDouble:
        *static_cast<double *>(keys[k].field) = item->valuedouble;
        break;
    }
  }
  // The items belong to this tree, so it is freed only after the last one has been read.
  cJSON_Delete(root);
  return true;
}

namespace {

bool in_range(const char *who, const char *key, int64_t v, int64_t lo, int64_t hi) {
  if (v >= lo && v <= hi) return true;
  QNTP_errout_printf("ERROR: %s::check '%s' %lld is outside %lld .. %lld\n", who, key, static_cast<long long>(v),
                     static_cast<long long>(lo), static_cast<long long>(hi));
  return false;
}

}  // namespace

// Must agree with the layout in build_features(): cep_order covers the energy and the cepstrum
// row, and the 3 are pitch, correlation and period.
int64_t frame_features(int64_t cep_order, int64_t zero_start, int64_t zero_end) {
  return cep_order + (zero_end - zero_start) + 3;
}

bool check_common(const char *who, int64_t frame_size, int64_t overlap_size, int64_t cep_order, int64_t lpc_order,
                  int64_t zero_start, int64_t zero_end, int64_t init_delay) {
  bool ok = in_range(who, "cep_order", cep_order, 1, QNDSP_LPCVOC_MAX_NO_DCT_CEPS);
  // in_range() stands before && ok so that it runs even after a failure, and each bad setting gets
  // its own error line.
  ok = in_range(who, "lpc_order", lpc_order, 1, QNDSP_LPC_MAX_ORDER) && ok;
  ok = in_range(who, "frame_size", frame_size, 1, kMaxFrameSize) && ok;
  ok = in_range(who, "overlap_size", overlap_size, 0, kMaxFrameSize) && ok;
  ok = in_range(who, "zero_start", zero_start, 0, kMaxZeros) && ok;
  // Measured from zero_start, which keeps the number of zeros, zero_end - zero_start, between 0
  // and kMaxZeros.
  ok = in_range(who, "zero_end", zero_end, zero_start, zero_start + kMaxZeros) && ok;
  ok = in_range(who, "init_delay", init_delay, 0, kMaxDelay) && ok;
  // cep_order indexes the band table below, so the table is read only once the range checks have
  // passed. With frame and overlap of 160 the highest band may reach bin 160 of a 320-point
  // spectrum.
  if (ok) {
    // The bands of cep_order cepstral values must fit in the half spectrum of the LPC analysis.
    const int64_t fft = frame_size + overlap_size;
    const int64_t top = 4 * static_cast<int64_t>(QNDSP_LPCVOC_BAND_EDGES[cep_order - 1]);
    if (top > fft / 2) {
      QNTP_errout_printf("ERROR: %s::check the %lld bands reach bin %lld, beyond the %lld bins of frame_size + "
                         "overlap_size %lld\n",
                         who, static_cast<long long>(cep_order), static_cast<long long>(top),
                         static_cast<long long>(fft / 2), static_cast<long long>(fft));
      ok = false;
    }
  }
  return ok;
}

bool check_nets(const char *who, const Nets &nets, int64_t features) {
  // Networks are outside data: their layers' sizes must agree before any of them runs.
  if (QNDNN_Net_check_sizes(nets.frame, 0) != 1 || QNDNN_Net_check_sizes(nets.sample, 0) != 1) {
    QNTP_errout_printf("ERROR: %s::check the networks' sizes do not agree\n", who);
    // Returns at once, since the tensor sizes compared below mean little when the layers disagree.
    // The later checks go on after a failure to report them all.
    return false;
  }
  bool ok = true;
  const uint32_t a = QNDNN_Net_tensor_size(nets.frame, QNDNN_Net_input_tensor_cstr(nets.frame));
  if (static_cast<int64_t>(a) != features) {
    QNTP_errout_printf("ERROR: %s::check the frame network takes %u values, the header's frame has %lld\n", who, a,
                       static_cast<long long>(features));
    ok = false;
  }
  // hand_over() copies these two tensors into "gru_a_features" and "gru_b_features" of the sample
  // network, which are looked for below.
  for (const char *t : {"gru_a_cond", "gru_b_cond"})
    if (!QNDNN_Net_has_state_tensor(nets.frame, t)) {
      QNTP_errout_printf("ERROR: %s::check the frame network has no tensor '%s'\n", who, t);
      ok = false;
    }
  const uint32_t b = QNDNN_Net_tensor_size(nets.sample, QNDNN_Net_input_tensor_cstr(nets.sample));
  const uint32_t o = QNDNN_Net_tensor_size(nets.sample, QNDNN_Net_output_tensor_cstr(nets.sample));
  // The 3 inputs are the ones sample_step() writes, and it reads the first output, so there must
  // be at least one.
  if (b != 3 || o < 1) {
    QNTP_errout_printf("ERROR: %s::check the sample network takes %u values and gives %u, not 3 and 1 or more\n",
                       who, b, o);
    ok = false;
  }
  for (const char *t : {"gru_a_features", "gru_b_features"})
    if (!QNDNN_Net_has_state_tensor(nets.sample, t)) {
      QNTP_errout_printf("ERROR: %s::check the sample network has no tensor '%s'\n", who, t);
      ok = false;
    }
  // hand_over() sets the boost on this layer by name.
  if (!QNDNN_Net_has_layer(nets.sample, "pdf_to_exc")) {
    QNTP_errout_printf("ERROR: %s::check the sample network has no layer 'pdf_to_exc'\n", who);
    ok = false;
  }
  return ok;
}

// A missing queue or array throws, but a missing executor does not; the owner learns of that
// through ok(). The callback goes on the frame executor alone, so sample steps do not trigger it.
StateBase::StateBase(const Nets &nets, QNDNN_NetExecutor_callback callback, void *user) {
  frame_exec = QNDNN_Net_new_executor(nets.frame);
  sample_exec = QNDNN_Net_new_executor(nets.sample);
  gains = QNGEN_doublequeue_new();
  features = QNTP_doublearray_new();
  if (!gains || !features) throw std::bad_alloc();
  if (frame_exec) QNDNN_NetExecutor_set_callback(frame_exec, callback, user);
  sample_in.assign(3, 0.0);
  // Sized for the network's full output although only the first value is used, because the step is
  // given a bare pointer to write through.
  sample_out.assign(sample_exec ? QNDNN_NetExecutor_output_sz(sample_exec) : 1, 0.0);
}

StateBase::~StateBase() {
  QNDNN_NetExecutor_delete(frame_exec);
  QNDNN_NetExecutor_delete(sample_exec);
  QNGEN_doublequeue_delete(gains);
  QNTP_doublearray_delete(features);
}

// Lays out energy, cepstrum row, zeros, pitch, correlation and period, in that order. The array is
// kept between calls, and flush() reuses it with only the energy changed.
bool StateBase::build_features(double p, double g, double e, const QNTP_doublearray *c, int64_t zero_start,
                               int64_t zero_end) {
  const int64_t nc = QNTP_doublearray_sz(c);
  if (!QNTP_doublearray_resize(features, 1 + nc + (zero_end - zero_start) + 3)) return false;
  double *f = QNTP_doublearray_idxptr(features, 0);
  int64_t k = 0;
  f[k++] = e;
  for (int64_t i = 0; i < nc; ++i) f[k++] = QNTP_doublearray_idx(c, i);
  for (int64_t i = zero_start; i < zero_end; ++i) f[k++] = 0.0;
  f[k++] = p;
  f[k++] = g;
  // The period in whole samples. The 0.1 keeps a pitch that rounding left just under a whole
  // period from losing a sample: 1.2 gives floor(160.1) = 160, and 159.99 would still give 160.
  f[k++] = std::floor(p * 50.0 + 0.1 + 100.0);
  return true;
}

// Reads the frame network's current state, so it belongs after a frame step and before that
// frame's samples. What it sets holds for all of them.
void StateBase::hand_over(float boost) {
  const QNDNN_NetState *fs = QNDNN_NetExecutor_current_state(frame_exec);
  QNDNN_NetExecutor_set_value(sample_exec, "gru_a_features", QNDNN_NetState_get_tensor(fs, "gru_a_cond"));
  QNDNN_NetExecutor_set_value(sample_exec, "gru_b_features", QNDNN_NetState_get_tensor(fs, "gru_b_cond"));
  QNDNN_NetExecutor_set_layer_property_numeric(sample_exec, "pdf_to_exc", "boost", boost);
}

// Each call advances the sample network's state, so it must run exactly once per sample and in
// order. frame_callback() passes the previous sample, the prediction and the last excitation, all
// as mu-law codes.
double StateBase::sample_step(double a, double b, double c) {
  sample_in[0] = a;
  sample_in[1] = b;
  sample_in[2] = c;
  QNDNN_NetExecutor_step_forwardptr(sample_exec, sample_in.data(), sample_out.data());
  return sample_out[0];
}

// Both networks carry state from step to step; clearing only one would let the previous utterance
// colour the next.
void StateBase::reset_executors() {
  QNDNN_NetExecutor_reset_state(frame_exec);
  QNDNN_NetExecutor_reset_state(sample_exec);
}

void drain(QNGEN_doublequeue *q) {
  double v;
  // The second condition ends the loop if a pop fails while the size stays above 0.
  while (QNGEN_doublequeue_sz(q) > 0 && QNGEN_doublequeue_pop(q, &v)) {
  }
}

}  // namespace qn::dnn::lpc
