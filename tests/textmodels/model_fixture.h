// Helpers of the text-model suites: containers holding text models, and a small encoder-decoder
// whose output is known in advance. Its decoder ignores the input and walks a table from the
// start token: each next token is table[token], so table {1 -> 5, 5 -> 7, 7 -> 2} with stop
// token 2 predicts 5, 7 for every word, and a table without the stop token runs to the maximum
// length.
#ifndef QN_TESTS_TEXTMODELS_MODEL_FIXTURE_H
#define QN_TESTS_TEXTMODELS_MODEL_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "dnn/qndnn_f32table.h"
#include "foundation/qntp_str2doublearray.h"
#include "tests/dnn/dnn_test_util.h"
#include "tests/textdata/tpdb_fixture.h"

namespace modeltest {

using tpdbtest::Objects;

// The stored form of a table of named double arrays.
inline std::string table_bytes(const dnntest::Table &t) {
  QNTP_str2doublearray *table = dnntest::make_table(t);
  std::string out(static_cast<size_t>(QNTP_str2doublearray_write_sz(table)), '\0');
  QNTP_str2doublearray_write(table, &out[0], 0);
  QNTP_str2doublearray_delete(table);
  return out;
}

// The stored form of the same table as float arrays (TPOBJ_F32TABLE).
inline std::string f32_bytes(const dnntest::Table &t) {
  std::vector<std::vector<float>> floats;
  std::vector<const char *> names;
  std::vector<uint64_t> counts;
  for (const auto &kv : t) {
    floats.emplace_back(kv.second.begin(), kv.second.end());
    names.push_back(kv.first.c_str());
    counts.push_back(kv.second.size());
  }
  std::vector<const float *> values;
  for (const auto &f : floats) values.push_back(f.data());
  const uint32_t n = static_cast<uint32_t>(names.size());
  std::string out(static_cast<size_t>(QNDNN_f32table_write(names.data(), values.data(), counts.data(), n, nullptr)), '\0');
  if (!out.empty()) QNDNN_f32table_write(names.data(), values.data(), counts.data(), n, &out[0]);
  return out;
}

// next[k] is the token after k (ids 0 .. size-1; unlisted ones go to 0).
inline dnntest::Table walk(const std::map<int, int> &next, int size = 12) {
  std::vector<double> v(static_cast<size_t>(size), 0.0);
  for (const auto &kv : next) v[static_cast<size_t>(kv.first)] = kv.second;
  return {{"table", v}};
}

inline std::string walk_table(const std::map<int, int> &next, int size = 12) {
  return table_bytes(walk(next, size));
}

// The three objects of a network named name (no initial conditions).
inline Objects network(const std::string &name, const std::map<int, int> &next, int start = 1,
                       int stop = 2, int max_length = 8) {
  return {{"TPOBJ_JSON:" + name + ":symbol", dnntest::walk_encdec("seq2seq", start, stop, max_length)},
          {"TPOBJ_STR2DBLARRAY:" + name + ":encoder:params", table_bytes({{"unused", {0.0}}})},
          {"TPOBJ_STR2DBLARRAY:" + name + ":decoder:params", walk_table(next)}};
}

inline Objects join(Objects a, const Objects &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace modeltest

#endif
