// Network descriptions from outside bytes: the symbol JSON of a plain and of a variable-length
// network and the encoder-decoder model JSON, each loaded, checked, bound and stepped. Every
// parameter a layer names gets a table of its own, sized by the digits that end its name ("w24":
// 24 values; names beginning with "i" hold whole numbers that can serve as sparse indices), so that
// mutated sizes meet both matching and mismatching parameters.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dnn/dnn_encdec.h"
#include "dnn/dnn_executor.h"
#include "dnn/dnn_net.h"
#include "foundation/qntp_str2doublearray.h"

namespace {

void collect_names(const cJSON *node, std::set<std::string> *names) {
  for (const cJSON *c = node ? node->child : nullptr; c; c = c->next) {
    if (cJSON_IsString(c) && c->valuestring && *c->valuestring) names->insert(c->valuestring);
    collect_names(c, names);
  }
}

size_t size_of(const std::string &name) {
  size_t end = name.size(), start = end;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == end || end - start > 4) return 16;
  size_t n = std::strtoul(name.c_str() + start, nullptr, 10);
  return n == 0 ? 1 : n;
}

void give_parameters(qn::dnn::Net &net, const cJSON *root) {
  std::set<std::string> names;
  collect_names(root, &names);
  QNTP_str2doublearray *table = QNTP_str2doublearray_new();
  for (const std::string &name : names) {
    if (net.has_state_tensor(name)) continue;
    QNTP_doublearray *a = QNTP_doublearray_new();
    size_t n = size_of(name);
    // Names beginning with "i" hold 0, 1, 0, 1, ...: counts and indices a sparse structure can use.
    bool index = name[0] == 'i';
    for (size_t i = 0; i < n; ++i)
      QNTP_doublearray_add(a, index ? static_cast<double>(i % 2) : static_cast<double>(i % 7) * (i % 3 ? 1.0 : -0.5));
    QNTP_str2doublearray_add(table, name.c_str(), -1, a);
    QNTP_doublearray_delete(a);
  }
  if (QNTP_str2doublearray_nrkeys(table)) net.load_parameters_lookup(table);
  QNTP_str2doublearray_delete(table);
}

void run(const qn::dnn::Net &net) {
  net.check_sizes(false);
  try {
    std::unique_ptr<qn::dnn::Executor> e(net.new_executor());
    std::vector<double> in(e->input_sz() + 1, 0.25), out(e->output_sz() + 1);
    for (int k = 0; k < 3; ++k) {
      in[0] = k - 1.0;
      e->step_forwardptr(in.data(), out.data());
    }
    e->reset();
    e->step_forwardptr(in.data(), nullptr);
    // Descriptions may ask for a million steps; a fuzzing run keeps to short ones.
    auto *v = dynamic_cast<qn::dnn::VariableOutLenExecutor *>(e.get());
    auto *vn = dynamic_cast<const qn::dnn::VariableOutLenNet *>(&net);
    if (v && vn && vn->timeout() <= 4096) v->step_forwardptr(nullptr);
  } catch (const std::exception &) {
    // Refusals of the binding and run-time checks: the flat interface answers them with 0.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  cJSON *root = size ? cJSON_ParseWithLength(text, size) : nullptr;
  {
    qn::dnn::Net net;
    if (net.load_json(text, size)) {
      give_parameters(net, root);
      run(net);
    }
  }
  {
    qn::dnn::VariableOutLenNet net;
    if (net.load_json(text, size)) {
      give_parameters(net, root);
      run(net);
    }
  }
  {
    qn::dnn::EncoderDecoder model;
    if (model.load_json(text, size) && model.max_length() <= 4096) {
      give_parameters(model.encoder(), root);
      give_parameters(model.decoder(), root);
      try {
        std::unique_ptr<qn::dnn::EncoderDecoderExec> e(model.new_executor());
        QNTP_intarray *in = QNTP_intarray_new(), *out = QNTP_intarray_new();
        for (int s : {1, 2, 3}) QNTP_intarray_add(in, s);
        e->convert(in, out);
        if (QNTP_intarray_sz(out) > model.max_length()) abort();
        // Several words side by side give each word's own conversion.
        QNTP_intarray *words[3] = {QNTP_intarray_new(), QNTP_intarray_new(), in};
        QNTP_intarray *outs[3] = {QNTP_intarray_new(), QNTP_intarray_new(), QNTP_intarray_new()};
        QNTP_intarray_add(words[1], 5);
        bool ended[3] = {false, false, false}, one[3] = {false, false, false};
        std::vector<int32_t> want[3];
        for (int q = 0; q < 3; ++q) {
          one[q] = e->convert(words[q], out);
          for (uint32_t i = 0; i < QNTP_intarray_sz(out); ++i) want[q].push_back(QNTP_intarray_idx(out, i));
        }
        if (!e->convert_all(words, outs, ended, 3)) abort();
        for (int q = 0; q < 3; ++q) {
          if (ended[q] != one[q] || QNTP_intarray_sz(outs[q]) != want[q].size()) abort();
          for (uint32_t i = 0; i < QNTP_intarray_sz(outs[q]); ++i)
            if (QNTP_intarray_idx(outs[q], i) != want[q][i]) abort();
          QNTP_intarray_delete(outs[q]);
        }
        QNTP_intarray_delete(words[0]);
        QNTP_intarray_delete(words[1]);
        QNTP_intarray_delete(in);
        QNTP_intarray_delete(out);
      } catch (const std::exception &) {
      }
    }
  }
  cJSON_Delete(root);
  return 0;
}
