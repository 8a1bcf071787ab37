#include "engine/qndren_dnn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dnn/qndnn_executor.h"
#include "synth/qndsp_util.h"
#include "unitaudio/qndr_pmdmgr.h"
#include "unitsel/qndr_cfmgr.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_doublematrix_smooth.h"
#include "foundation/qntp_number.h"
#include "synth/qndnn_dnnvoice.h"
#include "unitsel/qndr_dnnmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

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
  if (!m) return QNTP_doublematrix_new(rows, cols);
  QNTP_doublematrix_resize(m, rows, cols);
  return m;
}

// A "sing" value that is set: any text but a number (or flag word) of value 0.
bool sings(const char *value) {
  if (!value || !*value) return false;
  if (QNGEN_numeric_input(value, -1) != 0.0f) return true;
  static const char *const kFalse[] = {"f", "n", "no", "false"};
  for (const char *w : kFalse)
    if (QNTP_strcmp_nocase(value, w)) return false;
  return !QNTP_is_number(value);
}

// A voice without cost functions leaves the network's F0 as it is.
float dnnpros_widen(const QNDR_voice *voice) {
  return voice && voice->cfmgr ? QNDR_cfmgr_get_dnnpros_widen(voice) : 1.0f;
}

bool singing(const QNDR_spurt *s) {
  for (int32_t w = 0; w < QNDR_spurt_no_words(s); ++w)
    if (sings(QNDR_spurt_search_tag_attrib(s, w, "vstyle", -1, "sing", -1, nullptr))) return true;
  return false;
}

// The mean of the given points of a 100-point contour between from and to; false without any.
bool flagged_mean(const QNTP_floatarray *points, const QNTP_intarray *flags, int32_t from, int32_t to, float *mean) {
  double sum = 0.0;
  int32_t n = 0;
  for (int32_t i = from; i < to && i < static_cast<int32_t>(QNTP_floatarray_sz(points)); ++i)
    if (QNTP_intarray_idx(flags, i)) {
      sum += QNTP_floatarray_idx(points, i);
      ++n;
    }
  if (!n) return false;
  *mean = static_cast<float>(sum / n);
  return true;
}

}  // namespace

namespace qn::eng {

int install_dnn_setup(QNDR_voice *voice, int kind, const char *payload, uint32_t size) {
  if (!voice || !payload || size > static_cast<uint32_t>(INT32_MAX)) return 0;
  const int32_t length = static_cast<int32_t>(size);
  switch (kind) {
    case 0: return QNDR_voice_set_dnnmgr(voice, payload, length);
    case 1: return QNDR_voice_set_dnnmgr_pros(voice, payload, length);
    case 2: return QNDR_voice_set_dnnmgr_acf(voice, payload, length);
    default: return 0;
  }
}

int32_t dnn_setup_dim(const QNDR_voice *voice, int kind) {
  const uint32_t dim = kind == 1 ? QNDR_dnnmgr_pros_dim(voice) : kind == 2 ? QNDR_dnnmgr_acf_dim(voice) : QNDR_dnnmgr_dim(voice);
  return dim == static_cast<uint32_t>(-1) ? -1 : static_cast<int32_t>(dim);
}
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
  QNDR_spurt *s = c->spurt;
  if (!QNDR_spurt_has_forced_dur(s) && !QNDR_spurt_has_forced_f0(s)) return;
  const int32_t n = QNDR_spurt_no_phones(s);
  const QNTP_floatarray *durations = QNDR_spurt_forced_dur(s);
  for (int32_t p = 0; p < n; ++p) {
    const float v = p + 1 < static_cast<int32_t>(QNTP_floatarray_sz(durations)) ? QNTP_floatarray_idx(durations, p + 1) : 0.0f;
    if (v > 0.0f) QNDR_spurt_phone_set_dur(s, p, std::min(v, raw_pros(c, 9)));
  }
  const QNTP_voidparray *contours = QNDR_spurt_forced_f0(s), *flags = QNDR_spurt_forced_f0set(s);
  const float low = raw_pros(c, 12), high = 1.5f * raw_pros(c, 16);
  for (int32_t p = 0; p < n; ++p) {
    auto *points = static_cast<QNTP_floatarray *>(
        p + 1 < static_cast<int32_t>(QNTP_voidparray_sz(contours)) ? QNTP_voidparray_idx(contours, p + 1) : nullptr);
    auto *given = static_cast<const QNTP_intarray *>(
        p + 1 < static_cast<int32_t>(QNTP_voidparray_sz(flags)) ? QNTP_voidparray_idx(flags, p + 1) : nullptr);
    if (!points || !given || QNTP_floatarray_sz(points) == 0) continue;
    QNTP_floatarray_interpolate(points, given, points);
    float f0;
    if (flagged_mean(points, given, 0, 50, &f0)) QNDR_spurt_phone_set_f0h1(s, p, std::min(std::max(f0, low), high));
    if (flagged_mean(points, given, 50, 100, &f0)) QNDR_spurt_phone_set_f0h2(s, p, std::min(std::max(f0, low), high));
  }
}

void dnn_prosody_network(QNDREN_channel *c) {
  QNDR_spurt *s = c->spurt;
  const QNDNN_dnnprosody *model = c->voice ? c->voice->dnnprosody : nullptr;
  QNDR_featmgr_fx(s);
  const bool dump = c->text_logger && QNTP_logger_loglevel(c->text_logger) == QNTP_LOGGER_DEBUG;
  QNDR_buf *info = dump ? QNDR_buf_new(4000, -1) : nullptr;
  if (!c->pros_exec && model) c->pros_exec = QNDNN_dnnprosody_new_executor(model);
  if (c->pros_exec && model) {
    QNDNN_NetExecutor_reset_state(c->pros_exec);
    const int32_t rows = QNDR_spurt_no_units(s) + 1;
    c->pros_input = sized(c->pros_input, rows, static_cast<int32_t>(QNDNN_NetExecutor_input_sz(c->pros_exec)));
    c->pros_output = sized(c->pros_output, rows, static_cast<int32_t>(QNDNN_NetExecutor_output_sz(c->pros_exec)));
    QNDR_dnnmgr_pros_fx(s, c->pros_input, info);
    QNDR_spurt_set_status(s, QNDR_SPURT_PROS_START);
    const uint32_t history = QNDNN_NetExecutor_history_length(c->pros_exec);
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
    const double mean = raw_pros(c, 11);
    const double widen = dnnpros_widen(c->orvanelle);
    const int32_t n = QNDR_spurt_no_phones(s);
    for (int32_t p = 0; p < n && p + 1 < rows; ++p) {
      const double f1 = QNTP_doublematrix_get(c->pros_output, p + 1, model->f0_col1);
      const double f2 = QNTP_doublematrix_get(c->pros_output, p + 1, model->f0_col2);
      const double dur = QNTP_doublematrix_get(c->pros_output, p + 1, model->dur_col);
      QNDR_spurt_phone_set_f0h1(s, p, static_cast<float>((f1 - mean) * widen + mean));
      QNDR_spurt_phone_set_f0h2(s, p, static_cast<float>((f2 - mean) * widen + mean));
      QNDR_spurt_phone_set_dur(s, p, static_cast<float>(std::max(dur, 0.03)));
      QNDR_spurt_phone_set_lognrg(s, p, static_cast<float>(QNTP_doublematrix_get(c->pros_output, p + 1, model->nrg_col)));
    }
  }
  QNDR_buf_delete(info);
  forced_prosody(c);
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
}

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
  const bool sing = singing(s);
  QNDNN_dnnspurt_set_singing(d, sing ? 1 : 0);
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

  // The modified prosody, its F0 held within (1 + sd / mean)^5 of the mean either way. A voice
  // without a positive mean F0 (none, or a damaged value) gives no range: its F0 is left alone.
  // The range keeps the acoustic network on the F0 it was trained on; what the markup asks for
  // beyond it is left to the vocoder, which scales the predicted F0 by the rest of the factor
  // (the phone's vocoder factor), so that f0='0.4' sounds at 0.4 of the voice's pitch however low
  // that is. The rest is the factor's own share alone: a network F0 outside the range without
  // markup stays limited, as before.
  const float mean = raw_pros(c, 11);
  const double k = mean > 0.0f ? std::pow(1.0 + raw_pros(c, 17) / mean, 5.0) : 0.0;
  for (int32_t p = 0; p < n; ++p) {
    const float given[2] = {QNDR_spurt_phone_f0h1(s, p), QNDR_spurt_phone_f0h2(s, p)};
    const float factor[2] = {QNDR_spurt_phone_mod_f0h1(s, p), QNDR_spurt_phone_mod_f0h2(s, p)};
    float f[2] = {given[0] * factor[0], given[1] * factor[1]};
    const float dur = QNDR_spurt_phone_tgtdur(s, p) * QNDR_spurt_phone_mod_dur(s, p);
    const float e = QNDR_spurt_phone_lognrg(s, p) * QNDR_spurt_phone_mod_lognrg(s, p);
    if (sing) {
      log(c, QNTP_LOGGER_INFO, "synth_dnn", "prosody model limiter is disabled for singing");
    } else if (k > 0.0) {
      const double low = mean / k, high = mean * k;
      auto limited = [low, high](float v) { return static_cast<float>(v < low ? low : (v > high ? high : v)); };
      for (int h = 0; h < 2; ++h) {
        const float bound = limited(f[h]);
        if (bound == f[h]) continue;
        const float ratio = f[h] / bound;
        f[h] = bound;
        if (ratio == 0.0f) continue;
        if (h == 0)
          QNDR_spurt_phone_set_mod_f0h1(s, p, factor[0] / ratio);
        else
          QNDR_spurt_phone_set_mod_f0h2(s, p, factor[1] / ratio);
        // The F0 the factor asks for (of the unmodified F0 as the range leaves it) over what the
        // network is given.
        const float rest = limited(given[h]) * factor[h] / bound;
        if (rest == 1.0f || !(rest > 0.0f)) continue;
        const float voc = h == 0 ? QNDR_spurt_phone_voc_f0h1(s, p) : QNDR_spurt_phone_voc_f0h2(s, p);
        const float total = (voc == 0.0f ? 1.0f : voc) * rest;
        if (h == 0)
          QNDR_spurt_phone_set_voc_f0h1(s, p, total);
        else
          QNDR_spurt_phone_set_voc_f0h2(s, p, total);
      }
    }
    QNDNN_dnnspurt_set_prosody(d, p, f[0], f[1], dur, e);
  }
  QNDNN_dnnspurt_features_to_acfin(d);
  QNDNN_dnnspurt_update_phone_dur(d);
  QNDNN_dnnspurt_set_spurt_dur_usel(d, s);
  for (int32_t p = 0; p < n; ++p) QNDNN_dnnspurt_set_phone_dur_voc(d, p, QNDR_spurt_phone_voc_dur(s, p));
  if (QNDR_spurt_has_forced_dur(s)) QNDNN_dnnspurt_set_forced_phone_durations(d, QNDR_spurt_forced_dur(s));
  QNDNN_dnnspurt_set_spurt_durations(d, s);
  if (QNDR_spurt_has_forced_f0(s)) QNDNN_dnnspurt_set_forced_phone_f0s(d, QNDR_spurt_forced_f0(s));
  QNDR_spurt_set_status(s, QNDR_SPURT_LTC_START);
  QNDNN_dnnspurt_gen_audio(d);
  log(c, QNTP_LOGGER_DEBUG, "synth_dnn", "finished synthesis");
}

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
    if (QNDR_spurt_phone_progress(s, q) > 1) continue;
    QNDNN_dnnspurt_set_phone_f0_voc(d, q, QNDR_spurt_phone_voc_f0h1(s, q), QNDR_spurt_phone_voc_f0h2(s, q));
    QNDNN_dnnspurt_set_phone_nrg_voc(d, q, QNDR_spurt_phone_voc_lognrg(s, q));
    QNDR_spurt_set_phone_progress(s, q, 2);
  }
  const int32_t last = QNDR_spurt_no_phones(s) - 1;
  QNDNN_dnnspurt_set_hold_fidx(d, p < last ? QNDNN_dnnspurt_first_fidx(d, p + 1) - 1 : QNDNN_dnnspurt_no_frames(d) - 1);
}

void dnn_vocoder_callback(QNDNN_dnnspurt *d, void *user) {
  auto *c = static_cast<QNDREN_channel *>(user);
  if (!c) return;
  const int32_t m = d->pipe_length;
  const bool more = QNDNN_dnnspurt_continue(d) != 0;
  if (c->abort) return;
  QNDR_spurt *s = c->spurt;
  QNDNN_dnnspurt_fill_abuf_wav(d, c->abuf);
  QNDNN_dnnspurt_update_spurt(d, s);
  QNDR_pmdmgr_set_requests_byusel(s);
  if (more) {
    const int32_t r = QNDNN_dnnspurt_ready_pidx(d);
    if (r == QNDR_spurt_no_phones(s) - 1 || m == 0 || r < 0 || r == c->last_phone) return;
    QNDSP_pmod(s, c->abuf, c->pmod, 0);
    deliver(c, m);
    return;
  }
  QNDR_spurt_set_status(s, QNDR_SPURT_LTC_END);
  QNDNN_dnnspurt_ready_pidx(d);
  QNDSP_pmod(s, c->abuf, c->pmod, 1);
  deliver(c, m);
}

}  // namespace qn::eng
