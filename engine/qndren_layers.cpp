#include "engine/qndren_layers.h"

#include "engine/qndren_dnn.h"
#include "synth/qndnn_dnnspurt.h"
#include "synth/qndnn_dnnvoice.h"
#include "synth/qndsp_util.h"
#include "unitaudio/qndr_pmdmgr.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_dnnmgr.h"
#include "utterance/qndr_spurt_phone.h"
#include "voiceimage/qndr_voice_file.h"

namespace qn::eng::layers {

void spurt_set_spurtxml(QNDR_spurt *) {}

QNDR_voice *load_usel_voice(const char *voicefile, int32_t load_type, const char *pattern) {
  return QNDR_load_tpdb_voicef_pattern(voicefile, load_type, pattern ? pattern : "");
}

bool voice_file_header_value(const char *voicefile, const char *key, std::string &value) {
  QNDR_voice_header *header = QNDR_load_tpdb_voice_header(voicefile);
  if (!header) return false;
  value = QNDR_voice_header_keyval(header, key, -1);
  QNDR_voice_header_delete(header);
  return true;
}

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
int32_t *lattice_control(QNDR_spurt *) { return nullptr; }
const char *lattice_result(QNDR_spurt *) { return nullptr; }


QNDR_lexicon_search *lexicon_search_new() { return nullptr; }
void lexicon_search_delete(QNDR_lexicon_search *) {}
QNDR_lts_search *lts_search_new() { return nullptr; }
void lts_search_delete(QNDR_lts_search *) {}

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

void dnn_prosody_delete(QNDNN_dnnprosody *model) { QNDNN_dnnprosody_delete(model); }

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

void dnn_voice_delete(QNDNN_dnnvoice *dnnvoice) { QNDNN_dnnvoice_delete(dnnvoice); }

void dnn_voice_set_logger(QNDNN_dnnvoice *dnnvoice, QNTP_logger *logger) {
  QNDNN_dnnvoice_set_logger(dnnvoice, logger);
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

void dnn_driver_delete(QNDNN_dnnspurt *driver) { QNDNN_dnnspurt_delete(driver); }

void dnn_driver_set_logger(QNDNN_dnnspurt *driver, QNTP_logger *logger) {
  QNDNN_dnnspurt_set_logger(driver, logger);
}

void dnn_driver_override_vocoder_type(QNDNN_dnnspurt *driver, int32_t type) {
  QNDNN_dnnspurt_override_vocoder_type(driver, type);
}

QNDSP_pmod_mgr *pmod_mgr_new(int32_t srate) { return QNDSP_pmod_mgr_new(srate); }
void pmod_mgr_delete(QNDSP_pmod_mgr *manager) { QNDSP_pmod_mgr_delete(manager); }
void pmod_mgr_reset(QNDSP_pmod_mgr *manager) { QNDSP_pmod_mgr_reset(manager); }
void pmod(QNDR_spurt *spurt, QNDR_abuf *buffer, QNDSP_pmod_mgr *manager, int final) {
  QNDSP_pmod(spurt, buffer, manager, final);
}
void pmdmgr_set_requests_byusel(QNDR_spurt *spurt) { QNDR_pmdmgr_set_requests_byusel(spurt); }
int32_t pmdmgr_pidx_all_requests_set(QNDR_spurt *spurt) { return QNDR_pmdmgr_pidx_all_requests_set(spurt); }
void deliver(QNDREN_channel *, int32_t) {}
// A voice without cost functions leaves the network's F0 as it is.
float dnnpros_widen(const QNDR_voice *voice) {
  return voice && voice->cfmgr ? QNDR_cfmgr_get_dnnpros_widen(voice) : 1.0f;
}

void load_text_models(QNDREN_voice *) {}
void give_text_models(QNDREN_channel *, QNDREN_voice *) {}
void delete_text_models(QNDREN_voice *) {}

}  // namespace qn::eng::layers
