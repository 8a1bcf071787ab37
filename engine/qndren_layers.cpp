#include "engine/qndren_layers.h"

#include "utterance/qndr_spurt_phone.h"

namespace qn::eng::layers {

int install_dnn_setup(QNDR_voice *, int, const char *, uint32_t) { return 0; }
int32_t dnn_setup_dim(const QNDR_voice *, int) { return -1; }
const char *lattice_result(QNDR_spurt *) { return nullptr; }

int load_dnn_prosody(QNDREN_voice *, const char *) { return 0; }
void dnn_prosody_delete(QNDNN_dnnprosody *) {}
int dnn_prosody(QNDREN_channel *) { return 0; }
int load_dnn_voice(QNDREN_voice *, const char *) { return 0; }
void dnn_voice_delete(QNDNN_dnnvoice *) {}
void dnn_voice_set_logger(QNDNN_dnnvoice *, QNTP_logger *) {}
QNDNN_dnnspurt *dnn_driver_new(QNDREN_channel *) { return nullptr; }
void dnn_driver_delete(QNDNN_dnnspurt *) {}
void dnn_driver_set_logger(QNDNN_dnnspurt *, QNTP_logger *) {}
void dnn_driver_override_vocoder_type(QNDNN_dnnspurt *, int32_t) {}
void synth_dnn(QNDREN_channel *) {}
QNDSP_pmod_mgr *pmod_mgr_new(int32_t) { return nullptr; }
void pmod_mgr_delete(QNDSP_pmod_mgr *) {}
void pmod_mgr_reset(QNDSP_pmod_mgr *) {}

// Nothing is modified: the phones whose audio is in and whose modification requests are settled
// are done as they are, up to the first one still unsettled, as the modification would leave
// them.
void pmod(QNDR_spurt *spurt, QNDR_abuf *buffer, QNDSP_pmod_mgr *, int) {
  if (!spurt) return;
  QNDR_abuf_set_reverb_mk(buffer, 0);
  const int32_t n = QNDR_spurt_no_phones(spurt);
  for (int32_t p = 0; p < n; ++p) {
    const int32_t status = QNDR_spurt_phone_dsp_status(spurt, p);
    if (QNDR_spurt_phone_progress(spurt, p) != 3) continue;
    if (status == -1) break;
    if (status == 0 || status == 1) QNDR_spurt_phone_set_dsp_done(spurt, p);
  }
  QNDR_spurt_update_dsp_status(spurt);
}

}  // namespace qn::eng::layers
