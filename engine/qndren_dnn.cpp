/*
 * Loads the neural prosody and acoustic models into a voice and runs them for a channel. For a
 * phrase, dnn_prosody_network predicts the prosody and synth_dnn turns it into network inputs,
 * first unmodified and then modified, before starting audio generation. From there the two driver
 * callbacks take over: the frame callback passes final F0 and energy to the vocoder, and the
 * vocoder callback fills the audio buffer, applies prosody modification and calls deliver. The
 * channel's spurt, buffer and driver are shared by all these steps, and the phone progress marks
 * keep them from handling a phone twice.
 */
#include "engine/qndren_dnn.h"

#include "dnn/qndnn_executor.h"
#include "synth/qndsp_util.h"
#include "unitaudio/qndr_pmdmgr.h"
#include "unitsel/qndr_cfmgr.h"
#include "synth/qndnn_dnnvoice.h"
#include "synth/qndnn_prosody.h"
#include "unitsel/qndr_dnnmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

constexpr const char *kModule = "QNDREN";

void log(QNDREN_channel *c, int32_t level, const char *title, const char *message, const char *detail = "") {
  QNTP_logger_log(c->text_logger, level, kModule, title, message, detail);
}

// Entries of the main voice's raw prosody model; 0 without one.
float raw_pros(const QNDREN_channel *c, int entry) {
  const float *p = QNDR_get_raw_pros(c->orvanelle);
  return p ? p[entry] : 0.0f;
}

// A matrix of the shape, made or resized.
QNTP_doublematrix *sized(QNTP_doublematrix *m, int32_t rows, int32_t cols) {
  // Keeps the matrix between phrases; the caller must store the result, since the first call
  // creates it.
  if (!m) return QNTP_doublematrix_new(rows, cols);
  QNTP_doublematrix_resize(m, rows, cols);
  return m;
}

// A voice without cost functions leaves the network's F0 as it is.
float dnnpros_widen(const QNDR_voice *voice) {
  return voice && voice->cfmgr ? QNDR_cfmgr_get_dnnpros_widen(voice) : 1.0f;
}

}  // namespace

namespace qn::eng {

int install_dnn_setup(QNDR_voice *voice, int kind, const char *payload, uint32_t size) {
  // The size limit comes before the cast to a signed length, which could otherwise turn negative.
  if (!voice || !payload || size > static_cast<uint32_t>(INT32_MAX)) return 0;
  const int32_t length = static_cast<int32_t>(size);
  switch (kind) {
    case 0: return QNDR_voice_set_dnnmgr(voice, payload, length);
    case 1: return QNDR_voice_set_dnnmgr_pros(voice, payload, length);
    case 2: return QNDR_voice_set_dnnmgr_acf(voice, payload, length);
    default: return 0;
  }
}

// Kind 1 asks for the prosody set-up, 2 for the acoustic one and any other value for the general
// one; an unsigned all-ones answer, meaning none, becomes -1.
int32_t dnn_setup_dim(const QNDR_voice *voice, int kind) {
  const uint32_t dim = kind == 1 ? QNDR_dnnmgr_pros_dim(voice) : kind == 2 ? QNDR_dnnmgr_acf_dim(voice) : QNDR_dnnmgr_dim(voice);
  return dim == static_cast<uint32_t>(-1) ? -1 : static_cast<int32_t>(dim);
}
// A result of 0 alone does not condemn the voice: an unreadable model leaves load_error as it was,
// while a model that reads but finds neither set-up 0 nor set-up 1 sets it. The voice takes the
// model only after both checks.
int load_dnn_prosody(QNDREN_voice *voice, const char *voicefile) {
  if (!voice || !voicefile) return 0;
  QNDNN_dnnprosody *model = QNDNN_dnnprosody_new();
  if (!model) return 0;
  // A model that does not read is dropped; the voice goes on without one.
  if (!QNDNN_dnnprosody_load_tpdb(model, voicefile)) {
    QNDNN_dnnprosody_delete(model);
    return 0;
  }
  if (dnn_setup_dim(voice->main, 0) == -1 && dnn_setup_dim(voice->main, 1) == -1) {
    QNDNN_dnnprosody_delete(model);
    voice->load_error = 1;
    return 0;
  }
  voice->dnnprosody = model;
  return 1;
}

// Returns 1 once the model is attached, even if a later check sets load_error, so callers must
// look at that flag as well. The voice and its main voice then hold the same model pointer.
int load_dnn_voice(QNDREN_voice *voice, const char *voicefile) {
  if (!voice || !voicefile) return 0;
  QNDNN_dnnvoice *dnn = QNDNN_dnnvoice_new(voicefile);
  if (!dnn) return 0;
  voice->dnnvoice = dnn;
  QNDR_voice_set_dnnvoice(voice->main, dnn);
  if (QNDNN_dnnvoice_srate(dnn) != voice->srate) {
    // The second-stage vocoder raises the rate of the voice's 16 kHz data.
    if (QNDNN_dnnvoice_vocoder_type(dnn) == QNDSP_VOCODER_SRLPCVOC)
      voice->srate = QNDNN_dnnvoice_srate(dnn);
    else
      voice->load_error = 1;
  }
  if (QNDR_voice_unittype(voice->main) == 2) voice->load_error = 1;
  if (dnn_setup_dim(voice->main, 0) == -1 && dnn_setup_dim(voice->main, 2) == -1) voice->load_error = 1;
  return 1;
}

// Links driver and spurt in both directions and gives the channel to both callbacks as user
// pointer, so channel and spurt must stay in place as long as the driver can run.
QNDNN_dnnspurt *dnn_driver_new(QNDREN_channel *channel) {
  if (!channel || !channel->dnnvoice) return nullptr;
  QNDNN_dnnspurt *driver = QNDNN_dnnspurt_new(channel->dnnvoice);
  if (!driver) return nullptr;
  QNDR_spurt_set_dnnspurt(channel->spurt, driver);
  QNDNN_dnnspurt_set_spurt(driver, channel->spurt);
  QNDNN_dnnspurt_set_acf_callback(driver, dnn_frame_callback, channel);
  QNDNN_dnnspurt_set_vocoder_callback(driver, dnn_vocoder_callback, channel);
  return driver;
}

void forced_prosody(QNDREN_channel *c) {
  QNDNN_prosody_forced(c->spurt, raw_pros(c, 9), raw_pros(c, 12), 1.5f * raw_pros(c, 16));
}

void dnn_prosody_network(QNDREN_channel *c) {
  QNDR_spurt *s = c->spurt;
  const QNDNN_dnnprosody *model = c->voice ? c->voice->dnnprosody : nullptr;
  QNDR_featmgr_fx(s);
  const bool dump = c->text_logger && QNTP_logger_loglevel(c->text_logger) == QNTP_LOGGER_DEBUG;
  QNDR_buf *info = dump ? QNDR_buf_new(4000, -1) : nullptr;
  // Made at the first phrase that needs it and then kept by the channel, which is why the state is
  // reset before each use.
  if (!c->pros_exec && model) c->pros_exec = QNDNN_dnnprosody_new_executor(model);
  if (c->pros_exec && model) {
    QNDNN_NetExecutor_reset_state(c->pros_exec);
    // One row more than there are units: 10 units give 11 rows in both matrices.
    const int32_t rows = QNDR_spurt_no_units(s) + 1;
    c->pros_input = sized(c->pros_input, rows, static_cast<int32_t>(QNDNN_NetExecutor_input_sz(c->pros_exec)));
    c->pros_output = sized(c->pros_output, rows, static_cast<int32_t>(QNDNN_NetExecutor_output_sz(c->pros_exec)));
    QNDR_dnnmgr_pros_fx(s, c->pros_input, info);
    QNDR_spurt_set_status(s, QNDR_SPURT_PROS_START);
    const uint32_t history = QNDNN_NetExecutor_history_length(c->pros_exec);
    // Fills the network's history by stepping the first row with no output; a history of 3 feeds
    // row 0 three times before the real pass begins.
    for (uint32_t i = 0; i < history; ++i)
      QNDNN_NetExecutor_step_forwardptr(c->pros_exec, QNTP_doublematrix_get_row_ptr(c->pros_input, 0), nullptr);
    QNDNN_NetExecutor_forward(c->pros_exec, c->pros_input, c->pros_output);
    if (info && dump) {
      QNTP_dystr *text = QNTP_dystr_new("{ \"dnn features\" : ", -1);
      QNDR_dnnmgr_fx_info_tolog(info, text);
      QNTP_dystr_append(text, "}", 1);
      QNTP_logger_log(c->text_logger, QNTP_LOGGER_DEBUG, kModule, "dnn_pros", "features in data", QNTP_dystr_cstr(text));
      const char *heads[2] = {"{\"prosin\":", "{\"prosout\":"};
      const char *messages[2] = {"see data for input parameters", "see data for prosody output"};
      const QNTP_doublematrix *m[2] = {c->pros_input, c->pros_output};
      for (int k = 0; k < 2; ++k) {
        QNTP_dystr_replace(text, heads[k], -1);
        QNTP_doublematrix_printl(m[k], text);
        QNTP_dystr_append(text, "}", 1);
        QNTP_logger_log(c->text_logger, QNTP_LOGGER_DEBUG, "DNNSPT", "QNDNN_dnnspurt_prosinput", messages[k],
                        QNTP_dystr_cstr(text));
      }
      QNTP_dystr_delete(text);
    }
    QNDNN_prosody_from_network(s, model, c->pros_output, raw_pros(c, 11), dnnpros_widen(c->orvanelle));
  }
  QNDR_buf_delete(info);
  // Runs with or without a network, and after it, so that forced values have the last word over
  // predicted ones.
  forced_prosody(c);
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
}

// Sets the prosody twice. The first pass stores the unmodified values as the usel values and
// derives durations from them, because the modification requests are computed against these; the
// second pass feeds the modified values and derives the inputs and durations again.
void synth_dnn(QNDREN_channel *c) {
  QNDNN_dnnspurt *d = c->dnnspurt;
  QNDR_spurt *s = c->spurt;
  if (!d || !s) return;
  log(c, QNTP_LOGGER_INFO, "synth_dnn", "Parametric DNN synthesis");
  const int32_t n = QNDR_spurt_no_phones(s);
  QNDNN_dnnspurt_reset(d);
  QNDSP_pmod_mgr_reset(c->pmod);
  QNDNN_dnnspurt_set_no_phones(d, n);
  QNDNN_dnnspurt_set_features_in(d, s);
  const bool sing = QNDNN_prosody_singing(s) != 0;
  QNDNN_dnnspurt_set_singing(d, sing ? 1 : 0);
  // A negative length leaves the driver's own setting alone.
  if (c->pipe_length >= 0) QNDNN_dnnspurt_set_pipe_length(d, c->pipe_length);
  for (int32_t p = 0; p < n; ++p) {
    const float f1 = QNDR_spurt_phone_f0h1(s, p), f2 = QNDR_spurt_phone_f0h2(s, p);
    const float e = QNDR_spurt_phone_lognrg(s, p);
    QNDNN_dnnspurt_set_prosody(d, p, f1, f2, QNDR_spurt_phone_tgtdur(s, p), e);
    QNDR_spurt_phone_set_usel_f0h1(s, p, f1);
    QNDR_spurt_phone_set_usel_f0h2(s, p, f2);
    QNDR_spurt_phone_set_usel_lognrg(s, p, e);
  }
  QNDNN_dnnspurt_set_pau_dur(d, QNDR_spurt_pre_pau(s), QNDR_spurt_pst_pau(s));
  QNDNN_dnnspurt_features_to_acfin(d);
  QNDNN_dnnspurt_update_phone_dur(d);
  QNDNN_dnnspurt_set_spurt_dur_usel(d, s);
  QNDR_pmdmgr_set_requests_byusel(s);

  // The modified prosody, its F0 held within the voice's range unless the phrase sings.
  double low = 0.0, high = 0.0;
  const bool range = QNDNN_prosody_f0_range(raw_pros(c, 11), raw_pros(c, 17), &low, &high) != 0;
  for (int32_t p = 0; p < n; ++p) {
    if (sing) log(c, QNTP_LOGGER_INFO, "synth_dnn", "prosody model limiter is disabled for singing");
    float v[4];
    // The limit applies only if the model yields a range and the phrase does not sing; v returns
    // both F0 values, the duration and the energy, in the order set_prosody takes them.
    QNDNN_prosody_modified(s, p, !sing && range, low, high, v);
    QNDNN_dnnspurt_set_prosody(d, p, v[0], v[1], v[2], v[3]);
  }
  // The inputs from the first pass still describe the unmodified prosody, so they and the
  // durations are rebuilt.
  QNDNN_dnnspurt_features_to_acfin(d);
  QNDNN_dnnspurt_update_phone_dur(d);
  QNDNN_dnnspurt_set_spurt_dur_usel(d, s);
  for (int32_t p = 0; p < n; ++p) QNDNN_dnnspurt_set_phone_dur_voc(d, p, QNDR_spurt_phone_voc_dur(s, p));
  // Follows the vocoder durations set just above, so that forced ones are applied on top of them.
  if (QNDR_spurt_has_forced_dur(s)) QNDNN_dnnspurt_set_forced_phone_durations(d, QNDR_spurt_forced_dur(s));
  QNDNN_dnnspurt_set_spurt_durations(d, s);
  if (QNDR_spurt_has_forced_f0(s)) QNDNN_dnnspurt_set_forced_phone_f0s(d, QNDR_spurt_forced_f0(s));
  QNDR_spurt_set_status(s, QNDR_SPURT_LTC_START);
  QNDNN_dnnspurt_gen_audio(d);
  log(c, QNTP_LOGGER_DEBUG, "synth_dnn", "finished synthesis");
}

// Copies the F0 and energy predicted so far into the spurt, then finds the last phone p whose
// requests can all be set. Phones up to p receive their vocoder values, and the hold frame moves
// to the end of p.
void dnn_frame_callback(QNDNN_dnnspurt *d, void *user) {
  auto *c = static_cast<QNDREN_channel *>(user);
  if (!c || QNDNN_dnnspurt_predicted_fidx(d) < 0) return;
  QNDR_spurt *s = c->spurt;
  QNDR_spurt_set_f0usel(s, QNDNN_dnnspurt_p1f0(d), QNDNN_dnnspurt_p2f0(d));
  QNDR_spurt_set_nrgusel(s, QNDNN_dnnspurt_lognrg(d));
  QNDR_pmdmgr_set_requests_byusel(s);
  const int32_t p = QNDR_pmdmgr_pidx_all_requests_set(s);
  if (p < 0) return;
  for (int32_t q = 0; q <= p; ++q) {
    // The loop restarts at phone 0 on each call; this test skips phones that already have their
    // vocoder values.
    if (QNDR_spurt_phone_progress(s, q) > QNDR_PHONE_PROSODY_SET) continue;
    QNDNN_dnnspurt_set_phone_f0_voc(d, q, QNDR_spurt_phone_voc_f0h1(s, q), QNDR_spurt_phone_voc_f0h2(s, q));
    QNDNN_dnnspurt_set_phone_nrg_voc(d, q, QNDR_spurt_phone_voc_lognrg(s, q));
    QNDR_spurt_set_phone_progress(s, q, QNDR_PHONE_VOCODER_SET);
  }
  const int32_t last = QNDR_spurt_no_phones(s) - 1;
  // If phone p + 1 starts at frame 120, the hold frame is 119; for the last phone it is the final
  // frame of the phrase.
  QNDNN_dnnspurt_set_hold_fidx(d, p < last ? QNDNN_dnnspurt_first_fidx(d, p + 1) - 1 : QNDNN_dnnspurt_no_frames(d) - 1);
}

void dnn_vocoder_callback(QNDNN_dnnspurt *d, void *user) {
  auto *c = static_cast<QNDREN_channel *>(user);
  if (!c) return;
  const int32_t m = d->pipe_length;
  const bool more = QNDNN_dnnspurt_continue(d) != 0;
  // Tested after continue, so an abort raised by then still stops the buffer from being filled and
  // the callback from being called.
  if (c->abort) return;
  QNDR_spurt *s = c->spurt;
  QNDNN_dnnspurt_fill_abuf_wav(d, c->abuf);
  QNDNN_dnnspurt_update_spurt(d, s);
  QNDR_pmdmgr_set_requests_byusel(s);
  if (more) {
    const int32_t r = QNDNN_dnnspurt_ready_pidx(d);
    // Nothing to do yet if no phone is ready, none is new, or a pipe length of 0 asks for the
    // phrase in one piece. A ready last phone is left to the closing call below, which runs the
    // modification with its final flag at 1.
    if (r == QNDR_spurt_no_phones(s) - 1 || m == 0 || r < 0 || r == c->last_phone) return;
    QNDSP_pmod(s, c->abuf, c->pmod, 0);
    deliver(c, m);
    return;
  }
  QNDR_spurt_set_status(s, QNDR_SPURT_LTC_END);
  QNDNN_dnnspurt_ready_pidx(d);
  QNDSP_pmod(s, c->abuf, c->pmod, 1);
  // Once the last phone is marked modified, deliver ignores the minimum m, so a short remainder
  // still goes out.
  deliver(c, m);
}

}  // namespace qn::eng
