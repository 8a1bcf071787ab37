// DNN voice headers from outside bytes: read in whichever form they parse as, and when valid
// checked against a network interface with every collection a header may name.
#include <cstdint>
#include <string>

#include "dnn/qndnn_net.h"
#include "synth/qndnn_voiceheader.h"

namespace {

// Built on first use and shared by all later inputs, so the interface text is assembled and parsed
// only once.
const QNDNN_Net *network() {
  static QNDNN_Net *net = [] {
    QNDNN_Net *n = QNDNN_Net_new();
    std::string xml = "<DNNInterface><input name=\"in\" shape=\"1,6\">";
    const char *inputs[] = {"input_feature", "f0_tgt", "dur_tgt", "nrg_tgt", "pos_from_phn_start", "pos_from_phn_end"};
    int idx = 0;
    for (const char *c : inputs) xml += "<var idx=\"" + std::to_string(idx++) + "\" collection=\"" + c + "\"/>";
    xml += "</input>";
    // The output variables are gathered apart from the main text because the shape attribute
    // before them needs their final count.
    std::string vars;
    idx = 0;
    const char *outputs[] = {"mcep", "cep", "lsf", "pvoice", "lf0", "bndap", "energy"};
    for (const char *c : outputs)
      for (const char *suffix : {"", "_d", "_dd"})
        for (int k = 0; k < (c[0] == 'm' || c[0] == 'c' ? 3 : 1); ++k)
          vars += "<var idx=\"" + std::to_string(idx++) + "\" collection=\"" + c + suffix + "\"/>";
    xml += "<output name=\"out\" shape=\"1," + std::to_string(idx) + "\">" + vars + "</output></DNNInterface>";
    QNDNN_Net_load_interfacexml(n, xml.c_str(), xml.size());
    return n;
  }();
  return net;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    qn::dnn::VoiceHeader h;
    if (h.read_payload(reinterpret_cast<const char *>(data), size)) {
      h.chk_model(network());
      for (const auto &kv : h.features) {
        h.varscaling(kv.first.c_str());
        h.global_var(kv.first.c_str());
      }
    }
  } catch (const std::bad_alloc &) {
  }
  return 0;
}
