// LPC vocoder headers and network descriptions from outside bytes: "header\0frame
// network\0sample network" (the networks default to small built-in ones), over fixed weights of
// those built-in networks, so that mutated sizes meet real parameters. A header with "frame_sz"
// goes to the second stage. Whatever loads and makes a state vocodes a few frames and a flush.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_str2doublearray.h"
#include "synth/qndsp_lpcvoc.h"
#include "synth/qndsp_srlpcvoc.h"

namespace {

// Maps 39 inputs to two 4-value outputs through two dense layers. The sizes must agree with the
// tables built in the entry point: 39 * 4 = 156 weights and 4 biases for each layer.
const char *kFrame =
    "{\"symbol_version\":1,\"state\":[{\"name\":\"feat\",\"size\":39,\"offset\":-1},{\"name\":\"gru_a_cond\","
    "\"size\":4,\"offset\":-1},{\"name\":\"gru_b_cond\",\"size\":4,\"offset\":-1}],\"layers\":[{\"name\":\"fa\","
    "\"type\":\"dense\",\"properties\":[{\"input\":\"feat\"},{\"output\":\"gru_a_cond\"},{\"weights\":\"wa\"},"
    "{\"biases\":\"ba\"},{\"activation\":\"tanh\"}]},{\"name\":\"fb\",\"type\":\"dense\",\"properties\":[{\"input\":"
    "\"feat\"},{\"output\":\"gru_b_cond\"},{\"weights\":\"wb\"},{\"biases\":\"bb\"}]}],\"input\":\"feat\","
    "\"output\":\"gru_a_cond\"}";
// The concatenated input is 3 + 4 + 4 = 11 values wide, so the dense layer onto 256 probabilities
// takes 11 * 256 = 2816 weights and 256 biases. A change to one of these sizes needs the same
// change in the weight table.
const char *kSample =
    "{\"symbol_version\":1,\"state\":[{\"name\":\"in\",\"size\":3,\"offset\":-1},{\"name\":\"gru_a_features\","
    "\"size\":4,\"offset\":-1},{\"name\":\"gru_b_features\",\"size\":4,\"offset\":-1},{\"name\":\"cat\",\"size\":11,"
    "\"offset\":-1},{\"name\":\"prob\",\"size\":256,\"offset\":-1},{\"name\":\"cdf\",\"size\":256,\"offset\":-1},"
    "{\"name\":\"exc\",\"size\":1,\"offset\":-1}],\"layers\":[{\"name\":\"c\",\"type\":\"concat\",\"properties\":"
    "[{\"input\":[\"in\",\"gru_a_features\",\"gru_b_features\"]},{\"output\":\"cat\"}]},{\"name\":\"d\",\"type\":"
    "\"dense\",\"properties\":[{\"input\":\"cat\"},{\"output\":\"prob\"},{\"weights\":\"w\"},{\"biases\":\"b\"},"
    "{\"activation\":\"softmax\"}]},{\"name\":\"pdf_to_exc\",\"type\":\"sample_pdf\",\"properties\":[{\"input\":"
    "\"prob\"},{\"cdf\":\"cdf\"},{\"output\":\"exc\"}]}],\"input\":\"in\",\"output\":\"exc\"}";

QNTP_str2doublearray *table(std::initializer_list<std::pair<const char *, size_t>> entries) {
  QNTP_str2doublearray *t = QNTP_str2doublearray_new();
  for (const auto &e : entries) {
    std::vector<double> v(e.second);
    // Repeatable values from -1.0 to 0.99: i = 0 gives -1.0, i = 1 gives 119 * 0.01 - 1.0 = 0.19,
    // i = 2 gives -0.62. Since 7919 and 200 share no factor, 200 entries pass before the pattern
    // repeats.
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.01 * static_cast<double>((i * 7919) % 200) - 1.0;
    QNTP_doublearray *a = QNTP_doublearray_from_double(v.data(), static_cast<int64_t>(v.size()));
    QNTP_str2doublearray_add(t, e.first, -1, a);
    QNTP_doublearray_delete(a);
  }
  return t;
}

// One body serves both stages: S selects the calls at compile time, and the branch for the other
// state type is discarded, so its mismatched argument types never have to compile.
template <class V, class S>
void vocode(V *v, S *(*new_state)(const V *), uint64_t cep_count, uint64_t frame_size, bool second) {
  S *s = new_state(v);
  // Leaving here needs no cleanup, because the arrays are made only once a state exists.
  if (!s) return;
  QNTP_doublearray *cep = QNTP_doublearray_new(), *out = QNTP_doublearray_new(), *first = QNTP_doublearray_new();
  for (uint64_t i = 0; i < cep_count; ++i) QNTP_doublearray_add(cep, 0.1 * static_cast<double>(i % 5));
  for (int f = 0; f < 4; ++f) {
    if constexpr (std::is_same_v<S, QNDSP_srlpcvoc_state>) {
      // The frame size comes from the loaded header, so the cap of 20000 samples a frame keeps a
      // huge one from using up time and memory. Samples are appended on each pass, after whatever
      // the array still holds.
      for (uint64_t i = 0; i < frame_size && i < 20000; ++i) QNTP_doublearray_add(first, 100.0 * static_cast<double>(i % 9));
      QNDSP_srlpcvoc_state_vocode_frame(s, cep, first, out, 0.2, 0.5, -1.0);
    } else {
      QNDSP_lpcvoc_state_vocode_frame(s, cep, out, 0.2, 0.5, -1.0);
    }
  }
  if constexpr (std::is_same_v<S, QNDSP_srlpcvoc_state>) {
    QNDSP_srlpcvoc_state_flush(s, out, first);
    QNDSP_srlpcvoc_state_delete(s);
  } else {
    QNDSP_lpcvoc_state_flush(s, out);
    QNDSP_lpcvoc_state_delete(s);
  }
  (void)second;
  QNTP_doublearray_delete(cep);
  QNTP_doublearray_delete(out);
  QNTP_doublearray_delete(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> parts(1);
  // Only the first two NUL bytes split; later ones stay in the third part. For "h\0\0s" the parts
  // are "h", "" and "s", so the frame network falls back to the built-in one while "s" is read as
  // the sample network.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < 3)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  const std::string &header = parts[0];
  const std::string frame = parts.size() > 1 && !parts[1].empty() ? parts[1] : kFrame;
  const std::string sample = parts.size() > 2 && !parts[2].empty() ? parts[2] : kSample;
  // Built on the first input and kept for the life of the process, so all later inputs share the
  // same weights.
  static QNTP_str2doublearray *fp = table({{"wa", 39 * 4}, {"ba", 4}, {"wb", 39 * 4}, {"bb", 4}});
  static QNTP_str2doublearray *sp = table({{"w", 11 * 256}, {"b", 256}});
  // A plain substring search, made before any parsing: the text selects the second stage wherever
  // it stands in the header, even inside a value.
  if (header.find("frame_sz") != std::string::npos) {
    QNDSP_srlpcvoc *v = QNDSP_srlpcvoc_new();
    // The chain stops at the first step that fails, so vocoding starts only after the header, both
    // networks and both parameter sets have loaded. The voice is deleted either way.
    if (QNDSP_srlpcvoc_load_header_json(v, header.c_str()) && QNDSP_srlpcvoc_load_frame_net_json(v, frame.c_str()) &&
        QNDSP_srlpcvoc_load_frame_net_parameters_lookup(v, fp) && QNDSP_srlpcvoc_load_sample_net_json(v, sample.c_str()) &&
        QNDSP_srlpcvoc_load_sample_net_parameters_lookup(v, sp))
      vocode<QNDSP_srlpcvoc, QNDSP_srlpcvoc_state>(v, QNDSP_srlpcvoc_new_state, 17, QNDSP_srlpcvoc_frame_size(v), true);
    QNDSP_srlpcvoc_delete(v);
  } else {
    QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
    if (QNDSP_lpcvoc_load_header_json(v, header.c_str()) && QNDSP_lpcvoc_load_frame_net_json(v, frame.c_str()) &&
        QNDSP_lpcvoc_load_frame_net_parameters_lookup(v, fp) && QNDSP_lpcvoc_load_sample_net_json(v, sample.c_str()) &&
        QNDSP_lpcvoc_load_sample_net_parameters_lookup(v, sp))
      vocode<QNDSP_lpcvoc, QNDSP_lpcvoc_state>(v, QNDSP_lpcvoc_new_state, QNDSP_lpcvoc_cep_order(v) - 1, 0, false);
    QNDSP_lpcvoc_delete(v);
  }
  return 0;
}
