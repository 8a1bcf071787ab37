#include "engine/qndren_layers.h"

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

int install_dnn_setup(QNDR_voice *, int, const char *, uint32_t) { return 0; }
int32_t dnn_setup_dim(const QNDR_voice *, int) { return -1; }
int32_t *lattice_control(QNDR_spurt *) { return nullptr; }
const char *lattice_result(QNDR_spurt *) { return nullptr; }


QNDR_lexicon_search *lexicon_search_new() { return nullptr; }
void lexicon_search_delete(QNDR_lexicon_search *) {}
QNDR_lts_search *lts_search_new() { return nullptr; }
void lts_search_delete(QNDR_lts_search *) {}

int load_dnn_prosody(QNDREN_voice *, const char *) { return 0; }
void dnn_prosody_delete(QNDNN_dnnprosody *) {}
int load_dnn_voice(QNDREN_voice *, const char *) { return 0; }
void dnn_voice_delete(QNDNN_dnnvoice *) {}
void dnn_voice_set_logger(QNDNN_dnnvoice *, QNTP_logger *) {}
QNDNN_dnnspurt *dnn_driver_new(QNDREN_channel *) { return nullptr; }
void dnn_driver_delete(QNDNN_dnnspurt *) {}
void dnn_driver_set_logger(QNDNN_dnnspurt *, QNTP_logger *) {}
void dnn_driver_override_vocoder_type(QNDNN_dnnspurt *, int32_t) {}
QNDSP_pmod_mgr *pmod_mgr_new(int32_t) { return nullptr; }
void pmod_mgr_delete(QNDSP_pmod_mgr *) {}

void load_text_models(QNDREN_voice *) {}
void give_text_models(QNDREN_channel *, QNDREN_voice *) {}
void delete_text_models(QNDREN_voice *) {}

}  // namespace qn::eng::layers
