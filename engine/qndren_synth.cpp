#include "engine/qndren_synth.h"

#include <cmath>
#include <string>

#include "engine/qndren_internal.h"
#include "engine/qndren_layers.h"
#include "foundation/qntp_doublematrix_smooth.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitaudio/qndr_pmdmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_ltcmgr_rules.h"
#include "unitsel/qndr_prnmgr.h"
#include "unitsel/qndr_pros.h"
#include "unitsel/qndr_syl.h"
#include "utterance/qndr_spurt_library.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"
#include "utterance/qndr_voice_aphone_apply.h"

namespace layers = qn::eng::layers;

namespace {

// Entries of the voice's raw prosody model that synthesis reads.
constexpr int kMaxForcedDur = 9;   // the longest a forced duration may make a phone, seconds
constexpr int kMeanF0 = 11;        // Hz
constexpr int kMinForcedF0 = 12;   // forced F0 is raised to at least this
constexpr int kForcedF0Cap = 16;   // and lowered to at most 1.5 times this
constexpr int kF0Deviation = 17;   // Hz

void log(QNDREN_channel *channel, int32_t level, const char *title, const char *message) {
  QNTP_logger_log(channel->text_logger, level, "QNDREN", title, message, "");
}

// Spurt XML to utterance: the records, then pronunciations, archiphones, syllables, the values
// of the phone XML and the forced prosody, each stage checking the status the one before left.
void parse(QNDR_spurt *spurt, const char *xml) {
  QNDR_spurt_clear(spurt);
  QNDR_spurt_parse(spurt, xml, -1);
  QNDR_spurt_set_pronunciations(spurt);
  QNDR_voice_aphone_apply_all(spurt);
  QNDR_syl_max_onset(spurt);
  QNDR_spurt_parse_phonexml(spurt);
  QNDR_spurt_find_forced_prosody(spurt);
}

// The mean of the given points first to last - 1; false when none is given.
bool given_mean(const QNTP_floatarray *points, const QNTP_intarray *given, uint32_t first,
                uint32_t last, float &mean) {
  double sum = 0.0;
  int32_t n = 0;
  for (uint32_t i = first; i < last && i < QNTP_floatarray_sz(points) && i < QNTP_intarray_sz(given);
       ++i) {
    if (!QNTP_intarray_idx(given, i)) continue;
    sum += QNTP_floatarray_idx(points, i);
    ++n;
  }
  if (n == 0) return false;
  mean = static_cast<float>(sum / n);
  return true;
}

// Durations and F0 contours imposed by the markup override what a prosody network or function
// predicted, within the voice's limits.
void forced_prosody(QNDR_spurt *spurt, const float *raw) {
  if (!raw) return;
  const int32_t n = QNDR_spurt_no_phones(spurt);
  if (QNDR_spurt_has_forced_dur(spurt)) {
    const QNTP_floatarray *dur = QNDR_spurt_forced_dur(spurt);
    for (int32_t p = 0; p < n; ++p) {
      const uint32_t i = static_cast<uint32_t>(p) + 1;
      if (i >= QNTP_floatarray_sz(dur)) break;
      const float v = QNTP_floatarray_idx(dur, i);
      if (v > 0.0f) QNDR_spurt_phone_forceset_dur(spurt, p, std::fmin(v, raw[kMaxForcedDur]));
    }
  }
  if (!QNDR_spurt_has_forced_f0(spurt)) return;
  const QNTP_voidparray *f0 = QNDR_spurt_forced_f0(spurt);
  const QNTP_voidparray *set = QNDR_spurt_forced_f0set(spurt);
  const float low = raw[kMinForcedF0], high = 1.5f * raw[kForcedF0Cap];
  auto bounded = [&](float v) { return std::fmin(std::fmax(v, low), high); };
  for (int32_t p = 0; p < n; ++p) {
    const uint32_t i = static_cast<uint32_t>(p) + 1;
    if (i >= QNTP_voidparray_sz(f0) || i >= QNTP_voidparray_sz(set)) break;
    auto *points = static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(f0, i));
    auto *given = static_cast<QNTP_intarray *>(QNTP_voidparray_idx(set, i));
    if (!points || !given || QNTP_floatarray_sz(points) == 0) continue;
    QNTP_floatarray_interpolate(points, given, points);
    float mean;
    if (given_mean(points, given, 0, 50, mean)) QNDR_spurt_phone_forceset_f0h1(spurt, p, bounded(mean));
    if (given_mean(points, given, 50, 100, mean)) QNDR_spurt_phone_forceset_f0h2(spurt, p, bounded(mean));
  }
}

bool any_phone_at(const QNDR_spurt *spurt, int32_t progress) {
  const int32_t n = QNDR_spurt_no_phones(spurt);
  for (int32_t p = 0; p < n; ++p)
    if (QNDR_spurt_phone_progress(spurt, p) == progress) return true;
  return false;
}

// The end of a phrase whose audio came in one piece (a library recording, an external function):
// its signal-processing requests act on the signal, it is modified once and delivered whole.
void finish_whole(QNDREN_channel *channel) {
  QNDR_spurt *spurt = channel->spurt;
  QNDR_spurt_set_status(spurt, QNDR_SPURT_LTC_END);
  QNDR_pmdmgr_set_sigtags(spurt);
  QNDR_pmdmgr_set_all_tags_to_use_dsp(spurt);
  QNDR_pmdmgr_set_requests_byusel(spurt);
  layers::pmod(spurt, channel->abuf, channel->pmod, 1);
  qn::eng::deliver(channel, 0);
}

// An audio-library recording in place of synthesis: its phones and audio.
void synth_library(QNDREN_channel *channel) {
  QNDR_spurt *spurt = channel->spurt;
  QNDR_abuf_clear(channel->abuf);
  QNDR_spurt_replace_content_with_library(spurt);
  QNDR_spurt_fill_abuf_with_library(spurt, channel->abuf);
  finish_whole(channel);
}

void synth_usel(QNDREN_channel *channel) {
  QNDR_spurt *spurt = channel->spurt;
  const QNDR_ltc_vtbctrl *control = QNDR_ltcmgr_vtbctrl(spurt);
  const bool pipelining = control && control->pipe;
  const int32_t units = QNDR_spurt_no_units(spurt);
  layers::pmod_mgr_reset(channel->pmod);
  for (int32_t u = 0; u < units && !channel->abort; ++u) {
    QNDR_ltcmgr_rules(spurt, u);
    QNDR_prnmgr_symprn(spurt, u);
    QNDR_ltcmgr_calc_tgt(spurt, u);
    QNDR_ltcmgr_calc_join(spurt, u);
    QNDR_ltcmgr_set_nominees(spurt, u);
    const bool last = u == units - 1;
    if (!last && !pipelining) continue;
    QNDR_audmgr_fill_abuf(spurt, u, channel->abuf);
    QNDR_spurt_update_phones_from_lattice(spurt);
    if (last || any_phone_at(spurt, 3)) {
      QNDR_pmdmgr_set_requests_byusel(spurt);
      layers::pmod(spurt, channel->abuf, channel->pmod, 1);
    }
    if (last || any_phone_at(spurt, 4)) qn::eng::deliver(channel, 1);
  }
}

void synth_external(QNDREN_channel *channel) {
  if (channel->abort) return;
  QNDR_spurt *spurt = channel->spurt;
  const QNDR_ltc_vtbctrl *control = QNDR_ltcmgr_vtbctrl(spurt);
  if (channel->pipe_length > 0 || (control && control->pipe))
    log(channel, QNTP_LOGGER_WARN, "Audio Synthesis", "Pipelining is disabled for external synthesis");
  if (!channel->audio_fn) {
    log(channel, QNTP_LOGGER_ERROR, "Invalid Arguments", "No external audio synthesis function");
    return;
  }
  log(channel, QNTP_LOGGER_DEBUG, "Audio Synthesis", "Calling external audio generation function");
  const int32_t before = QNDR_abuf_wav_sz(channel->abuf);
  channel->audio_fn(spurt, channel->abuf, channel->audio_userdata);
  const std::string added = "external audio generation function added " +
                            std::to_string(QNDR_abuf_wav_sz(channel->abuf) - before) + " samples";
  log(channel, QNTP_LOGGER_DEBUG, "Audio Synthesis", added.c_str());
  const int32_t n = QNDR_spurt_no_phones(spurt);
  for (int32_t p = 0; p < n; ++p) {
    QNDR_spurt_set_phone_progress(spurt, p, 2);
    QNDR_spurt_set_phone_progress(spurt, p, 3);
  }
  finish_whole(channel);
}

int synthesise(QNDREN_channel *channel, const char *xml) {
  QNDR_spurt *spurt = channel->spurt;
  if (channel->synth_type == QNDREN_SYNTH_NONE || channel->abort || !spurt)
    return QNDR_spurt_error_type(spurt);
  channel->last_phone = -1;
  parse(spurt, xml);

  if (QNDR_spurt_is_library(spurt)) {
    synth_library(channel);
    return QNDR_spurt_error_type(spurt);
  }
  if (QNDR_spurt_no_phones(spurt) == 0) {
    QNDR_spurt_add_final_spurt_mark(spurt);
    QNDR_audmgr_silent_spurt(spurt, channel->abuf);
    qn::eng::deliver_whole(channel, channel->abuf);
    return QNDR_spurt_error_type(spurt);
  }

  const float *raw = QNDR_get_raw_pros(channel->orvanelle);
  switch (channel->prosody_type) {
    case QNDREN_PROSODY_RAW:
      QNDR_pros_raw(spurt);
      break;
    case QNDREN_PROSODY_DNN:
      layers::dnn_prosody(channel);
      forced_prosody(spurt, raw);
      QNDR_spurt_set_status(spurt, QNDR_SPURT_PROS_END);
      break;
    case QNDREN_PROSODY_EXTERNAL:
      if (!channel->prosody_fn) {
        log(channel, QNTP_LOGGER_ERROR, "Invalid Arguments", "No external prosody function");
        break;
      }
      log(channel, QNTP_LOGGER_DEBUG, "Prosody Modelling", "Calling external prosody function");
      channel->prosody_fn(spurt, channel->prosody_userdata);
      forced_prosody(spurt, raw);
      QNDR_spurt_set_status(spurt, QNDR_SPURT_PROS_END);
      break;
    default:
      break;
  }
  const int32_t n = QNDR_spurt_no_phones(spurt);
  for (int32_t p = 0; p < n; ++p) QNDR_spurt_set_phone_progress(spurt, p, 1);

  QNDR_featmgr_fx(spurt);
  QNDR_ltcmgr_reset(spurt);
  QNDR_ltcmgr_set_tkid(spurt);
  QNDR_pmdmgr_set_sigtags(spurt);

  switch (channel->synth_type) {
    case QNDREN_SYNTH_USEL:
    case QNDREN_SYNTH_DNNPROS:
      synth_usel(channel);
      break;
    case QNDREN_SYNTH_DNN:
      layers::synth_dnn(channel);
      break;
    case QNDREN_SYNTH_EXTERNAL:
      synth_external(channel);
      break;
    default:
      break;
  }
  return QNDR_spurt_error_type(spurt);
}

}  // namespace

namespace qn::eng {

bool f0_band(const float *raw_pros, double &low, double &high) {
  if (!raw_pros) return false;
  const double mean = raw_pros[kMeanF0];
  // A voice without a mean F0 (0, or no number) gives no band: the ratio below would be
  // infinite or undefined.
  if (!(mean > 0.0) || !std::isfinite(mean)) return false;
  const double k = std::pow(1.0 + raw_pros[kF0Deviation] / mean, 5.0);
  if (!(k > 0.0) || !std::isfinite(k)) return false;
  low = mean / k;
  high = mean * k;
  return true;
}

void limit_f0(double low, double high, float &value, float &factor) {
  const double v = value;
  double bound = v;
  if (v < low) bound = low;
  else if (v > high) bound = high;
  if (bound == v) return;
  value = static_cast<float>(bound);
  const double ratio = v / bound;
  if (ratio != 0.0) factor = static_cast<float>(factor / ratio);
}

}  // namespace qn::eng

extern "C" {

int QNDREN_channel_tpsynth(QNDREN_channel *channel, const char *xml) {
  if (!channel) return 1;
  try {
    return synthesise(channel, xml ? xml : "");
  } catch (...) {
    return 1;
  }
}

void QNDREN_channel_fx(QNDREN_channel *channel, const char *xml) {
  if (!channel || !channel->spurt) return;
  try {
    QNDR_spurt *spurts[2] = {channel->spurt, channel->spurt_hybrid};
    for (QNDR_spurt *spurt : spurts) {
      if (!spurt) continue;
      parse(spurt, xml ? xml : "");
      QNDR_featmgr_fx(spurt);
    }
  } catch (...) {
  }
}

}  // extern "C"
