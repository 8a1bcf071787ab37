// Helpers of the network suites: networks from a symbol JSON text and tables given as maps,
// executors over them, and the standard error of a piece of code.
#ifndef QN_TESTS_DNN_DNN_TEST_UTIL_H
#define QN_TESTS_DNN_DNN_TEST_UTIL_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dnn/dnn_executor.h"
#include "dnn/dnn_net.h"
#include "foundation/qntp_str2doublearray.h"

namespace dnntest {

using Table = std::map<std::string, std::vector<double>>;

// A new table holding the arrays (freed by the caller).
inline QNTP_str2doublearray *make_table(const Table &t) {
  QNTP_str2doublearray *table = QNTP_str2doublearray_new();
  for (const auto &kv : t) {
    QNTP_doublearray *a = QNTP_doublearray_from_double(kv.second.data(), static_cast<int64_t>(kv.second.size()));
    QNTP_str2doublearray_add(table, kv.first.c_str(), -1, a);
    QNTP_doublearray_delete(a);
  }
  return table;
}

inline bool load_tables(qn::dnn::Net &net, const Table &params, const Table &init) {
  bool ok = true;
  if (!params.empty()) {
    QNTP_str2doublearray *t = make_table(params);
    ok = net.load_parameters_lookup(t) && ok;
    QNTP_str2doublearray_delete(t);
  }
  if (!init.empty()) {
    QNTP_str2doublearray *t = make_table(init);
    ok = net.load_initial_conditions_lookup(t) && ok;
    QNTP_str2doublearray_delete(t);
  }
  return ok;
}

// A symbol JSON of version 1 from its state list, layer list, input and output.
inline std::string symbols(const std::string &state, const std::string &layers, const std::string &input,
                           const std::string &output) {
  return "{\"symbol_version\":1,\"state\":[" + state + "],\"layers\":[" + layers + "],\"input\":\"" + input +
         "\",\"output\":\"" + output + "\"}";
}

inline std::string tensor(const std::string &name, int size, int offset = -1) {
  return "{\"name\":\"" + name + "\",\"size\":" + std::to_string(size) + ",\"offset\":" + std::to_string(offset) + "}";
}

// props: a JSON object's members, e.g. "\"input\":\"x\",\"output\":\"y\"", one property each.
inline std::string layer(const std::string &type, const std::string &name, const std::string &props) {
  std::string list;
  size_t start = 0;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i <= props.size(); ++i) {
    char c = i < props.size() ? props[i] : ',';
    if (c == '"' && (i == 0 || props[i - 1] != '\\')) quoted = !quoted;
    if (quoted) continue;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      if (i > start) list += (list.empty() ? "{" : ",{") + props.substr(start, i - start) + "}";
      start = i + 1;
    }
  }
  return "{\"name\":\"" + name + "\",\"type\":\"" + type + "\",\"properties\":[" + list + "]}";
}

struct TestNet {
  qn::dnn::Net net;
  bool loaded = false;
  TestNet(const std::string &json, const Table &params = {}, const Table &init = {}) {
    loaded = net.load_json(json.c_str()) && load_tables(net, params, init);
  }
  std::unique_ptr<qn::dnn::Executor> exec() { return std::unique_ptr<qn::dnn::Executor>(net.new_executor()); }
};

// One step of doubles in, the output tensor's floats out.
inline std::vector<float> step(qn::dnn::Executor &e, const std::vector<double> &in) {
  std::vector<double> out(e.output_sz());
  e.step_forwardptr(in.data(), out.data());
  return std::vector<float>(out.begin(), out.end());
}

inline std::vector<float> values(const QNDNN_tensor *t) {
  return t ? std::vector<float>(t->data, t->data + t->size) : std::vector<float>();
}

template <class F>
std::string stderr_of(F &&body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

template <class F>
std::string stdout_of(F &&body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

// An encoder-decoder whose output is known in advance. Encoder: the symbol copied into its state.
// Decoder: the next token is table[token] (its parameter "table"), and the token is also the
// decoder state, so the attention passes it on; from the start token it walks the table until
// the stop token or max_length symbols.
// An encoder input of enc_input floats has its first taken into the state.
inline std::string walk_encdec(const std::string &type, int start, int stop, int max_length, int enc_state = 1,
                               int enc_input = 1) {
  const std::string take = enc_input == 1
                               ? layer("copy", "c", "\"input\":\"sym\",\"output\":\"es\"")
                               : layer("fixed_select", "c", "\"input\":\"sym\",\"indices\":[0],\"output\":\"es\"");
  std::string enc = "{\"symbol_version\":1,\"state\":[" + tensor("sym", enc_input) + "," + tensor("es", enc_state) +
                    "],\"layers\":[" + take + "],\"input\":\"sym\",\"output\":\"es\"}";
  std::string dec = "{\"symbol_version\":2,\"state\":[" + tensor("ctx", 1) + "," + tensor("t", 1) + "," +
                    tensor("ds", 1) + "],\"layers\":[" +
                    layer("embedding", "next", "\"input\":\"t\",\"weights\":\"table\",\"output\":\"t\"") + "," +
                    layer("copy", "c", "\"input\":\"t\",\"output\":\"ds\"") +
                    "],\"input\":\"ctx\",\"output\":\"t\",\"variable_length\":{\"start_token\":" +
                    std::to_string(start) + ",\"stop_token\":" + std::to_string(stop) +
                    ",\"token_tensor\":\"t\",\"timeout\":50}}";
  return "{\"version\":1,\"encoder\":" + enc + ",\"decoder\":" + dec + ",\"attention\":{\"version\":1,\"type\":\"" +
         type + "\",\"encoder_state\":\"es\",\"decoder_state\":\"ds\"},\"max_length\":" + std::to_string(max_length) +
         "}";
}

}  // namespace dnntest

#endif
