/*
 * Turns one phrase of spurt XML into audio in the channel's phrase buffer and hands it on for
 * delivery. The steps share the channel's utterance: parsing fills it, a prosody source sets its
 * phones, features are computed, and the synthesis type picks the road that makes the sound.
 * Library recordings and phrases without phones leave before the prosody step. Control between
 * stages runs through the utterance's status and each phone's progress level, so the order of
 * calls matters. Failures are read from the utterance's error flag at the end, and the channel's
 * abort flag stops work between units.
 */
#include "engine/qndren_synth.h"

#include <cmath>
#include <string>

#include "engine/qndren_internal.h"
#include "engine/qndren_dnn.h"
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

namespace {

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

// The match is exact: a phone that has already moved past the level does not count, and an
// utterance without phones gives false.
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
  // No unit loop has run on this road, so the status that marks the lattice as finished is set by
  // hand before the signal stages.
  QNDR_spurt_set_status(spurt, QNDR_SPURT_LTC_END);
  QNDR_pmdmgr_set_sigtags(spurt);
  QNDR_pmdmgr_set_all_tags_to_use_dsp(spurt);
  QNDR_pmdmgr_set_requests_byusel(spurt);
  QNDSP_pmod(spurt, channel->abuf, channel->pmod, 1);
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

// Without pipelining a phrase of 3 units only searches at units 0 and 1, then joins, modifies and
// delivers at unit 2; with it, all three units reach the joining step. The abort flag is tested
// before each unit, so a reset lets the current unit finish, and the closing work of the last unit
// is then skipped.
void synth_usel(QNDREN_channel *channel) {
  QNDR_spurt *spurt = channel->spurt;
  const QNDR_ltc_vtbctrl *control = QNDR_ltcmgr_vtbctrl(spurt);
  const bool pipelining = control && control->pipe;
  const int32_t units = QNDR_spurt_no_units(spurt);
  // The modification state belongs to the channel, so it is reset before the first unit of this
  // phrase.
  QNDSP_pmod_mgr_reset(channel->pmod);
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
    // The last unit goes through whatever the phones' levels are, so that the rest of the phrase
    // is not held back.
    if (last || any_phone_at(spurt, QNDR_PHONE_AUDIO)) {
      QNDR_pmdmgr_set_requests_byusel(spurt);
      QNDSP_pmod(spurt, channel->abuf, channel->pmod, 1);
    }
    if (last || any_phone_at(spurt, QNDR_PHONE_MODIFIED)) qn::eng::deliver(channel, 1);
  }
}

void synth_external(QNDREN_channel *channel) {
  // The caller's prosody function may have run since the abort flag was tested on entry to
  // synthesise.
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
  // Taken before the call so that the log gives the difference: 0 before and 8000 after reports
  // 8000 samples.
  const int32_t before = QNDR_abuf_wav_sz(channel->abuf);
  channel->audio_fn(spurt, channel->abuf, channel->audio_userdata);
  const std::string added = "external audio generation function added " +
                            std::to_string(QNDR_abuf_wav_sz(channel->abuf) - before) + " samples";
  log(channel, QNTP_LOGGER_DEBUG, "Audio Synthesis", added.c_str());
  const int32_t n = QNDR_spurt_no_phones(spurt);
  for (int32_t p = 0; p < n; ++p) {
    // With no unit loop to move the phones on, they are raised here in order up to the level that
    // synth_usel looks for before prosody modification.
    QNDR_spurt_set_phone_progress(spurt, p, QNDR_PHONE_VOCODER_SET);
    QNDR_spurt_set_phone_progress(spurt, p, QNDR_PHONE_AUDIO);
  }
  finish_whole(channel);
}

// An early return reads no XML, so the answer is then the error flag the utterance already had.
int synthesise(QNDREN_channel *channel, const char *xml) {
  QNDR_spurt *spurt = channel->spurt;
  if (channel->synth_type == QNDREN_SYNTH_NONE || channel->abort || !spurt)
    return QNDR_spurt_error_type(spurt);
  // Phone indexes start at 0, so -1 names no phone of the new phrase.
  channel->last_phone = -1;
  parse(spurt, xml);

  if (QNDR_spurt_is_library(spurt)) {
    synth_library(channel);
    return QNDR_spurt_error_type(spurt);
  }
  // With no phones there is nothing to give prosody or to search units for.
  if (QNDR_spurt_no_phones(spurt) == 0) {
    QNDR_spurt_add_final_spurt_mark(spurt);
    QNDR_audmgr_silent_spurt(spurt, channel->abuf);
    qn::eng::deliver_whole(channel, channel->abuf);
    return QNDR_spurt_error_type(spurt);
  }

  switch (channel->prosody_type) {
    case QNDREN_PROSODY_RAW:
      QNDR_pros_raw(spurt);
      break;
    case QNDREN_PROSODY_DNN:
      qn::eng::dnn_prosody_network(channel);
      break;
    case QNDREN_PROSODY_EXTERNAL:
      if (!channel->prosody_fn) {
        log(channel, QNTP_LOGGER_ERROR, "Invalid Arguments", "No external prosody function");
        break;
      }
      log(channel, QNTP_LOGGER_DEBUG, "Prosody Modelling", "Calling external prosody function");
      channel->prosody_fn(spurt, channel->prosody_userdata);
      // Runs after the caller's function so that prosody forced in the XML is applied on top of
      // the caller's values.
      qn::eng::forced_prosody(channel);
      // Set here, so the caller's function need not know about the status.
      QNDR_spurt_set_status(spurt, QNDR_SPURT_PROS_END);
      break;
    default:
      break;
  }
  const int32_t n = QNDR_spurt_no_phones(spurt);
  // Every phone starts the synthesis roads from the same level, whichever prosody source was
  // chosen.
  for (int32_t p = 0; p < n; ++p)
    QNDR_spurt_set_phone_progress(spurt, p, QNDR_PHONE_PROSODY_SET);

  QNDR_featmgr_fx(spurt);
  QNDR_ltcmgr_reset(spurt);
  QNDR_ltcmgr_set_tkid(spurt);
  QNDR_pmdmgr_set_sigtags(spurt);

  switch (channel->synth_type) {
    // Both types use the same unit search; the source of their prosody was settled by the prosody
    // type above.
    case QNDREN_SYNTH_USEL:
    case QNDREN_SYNTH_DNNPROS:
      synth_usel(channel);
      break;
    case QNDREN_SYNTH_DNN:
      qn::eng::synth_dnn(channel);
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

extern "C" {

// Exceptions become 1 here, which the phrase steps in engine/qndren_speak.cpp count as a failed
// phrase, adding none of its audio. Null XML is taken as an empty phrase.
int QNDREN_channel_tpsynth(QNDREN_channel *channel, const char *xml) {
  if (!channel) return 1;
  try {
    return synthesise(channel, xml ? xml : "");
  } catch (...) {
    return 1;
  }
}

// Features are computed straight after parsing, with no prosody step between, and neither the
// abort flag nor the synthesis type is consulted. An exception ends the loop quietly, so a throw
// on the main utterance leaves the hybrid one untouched.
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
