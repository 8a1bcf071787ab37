// A DNN voice from outside bytes: the data-base container of a voice file with its header,
// acoustic network and interface, loaded as a DNN voice and, when it loads, synthesising a short
// utterance through the driver (every position the interface names is read on every frame).
#include <cstdint>

#include "synth/qndnn_dnnspurt.h"
#include "synth/qndnn_dnnvoice.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static qntest::TempFile file("fuzz_synth_dnnvoice");
  if (!fuzzsupport::write_bytes(file.path, data, size)) return 0;
  QNDNN_dnnvoice *voice = QNDNN_dnnvoice_new(file.c_str());
  QNDNN_dnnspurt *d = QNDNN_dnnspurt_new(voice);
  if (d) {
    QNDNN_dnnspurt_set_no_phones(d, 2);
    QNDNN_dnnspurt_set_features_in(d, nullptr);
    QNDNN_dnnspurt_set_prosody(d, 0, 120.0f, 110.0f, 0.02f, 5.0f);
    QNDNN_dnnspurt_set_prosody(d, 1, 100.0f, 90.0f, 0.03f, 4.0f);
    QNDNN_dnnspurt_set_pau_dur(d, 0.01, 0.01);
    QNDNN_dnnspurt_features_to_acfin(d);
    QNDNN_dnnspurt_update_phone_dur(d);
    QNDNN_dnnspurt_set_phone_dur_voc(d, 1, 0.5f);
    QNDNN_dnnspurt_gen_audio(d);
  }
  QNDNN_dnnspurt_delete(d);
  QNDNN_dnnvoice_delete(voice);
  return 0;
}
