// The runtime's side of the numpy checks (tests/ref/dnn_numpy.py): runs networks that the script
// describes and writes what they computed, and answers the script's requests for the processor's
// reciprocal estimate, which no formula reproduces.
//
//   dnn_ref run DIR [ISA]          DIR/symbols.json, params.bin, init.bin (optional), input.f64,
//                                  watch.txt (optional) -> DIR/output.f32
//   dnn_ref tpdb DB MODEL DIR      the same network from a data-base container
//   dnn_ref encdec DIR             DIR/model.json, {enc,dec}_{params,init}.bin, inputs.txt
//                                  -> DIR/outputs.txt
//   dnn_ref rcp                    stdin: u32 n, n floats; stdout: their reciprocal estimates
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dnn/dnn_encdec.h"
#include "dnn/dnn_executor.h"
#include "dnn/dnn_net.h"
#include "dnn/qndnn_activation.h"
#include "dnn/qndnn_kernels.h"
#include "foundation/qntp_str2doublearray.h"
#include "tests/common/qn_test_files.h"

namespace {

using qn::dnn::Executor;
using qn::dnn::Net;

// The count comes from integer division, so a tail shorter than one double is dropped: 20 bytes
// give 2 values. A file with fewer than 8 bytes gives an empty vector, and the copy is skipped.
std::vector<double> read_doubles(const std::string &path) {
  std::string bytes = qntest::read_file(path);
  std::vector<double> v(bytes.size() / sizeof(double));
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}

// Blank lines are skipped, and a file that cannot be opened yields an empty list. The second case
// is what makes watch.txt optional in run_net.
std::vector<std::string> read_lines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// An absent file counts as success, so a network without that table still loads; a file that
// exists but cannot be parsed is a failure. The flag chooses between the parameter loader and the
// initial-condition loader.
bool load_table(Net &net, const std::string &path, bool params) {
  if (!qntest::file_exists(path)) return true;
  QNTP_str2doublearray *t = QNTP_str2doublearray_new_fromfile(path.c_str(), 0);
  if (!t) {
    std::fprintf(stderr, "dnn_ref: cannot read %s\n", path.c_str());
    return false;
  }
  bool ok = params ? net.load_parameters_lookup(t) : net.load_initial_conditions_lookup(t);
  // The table is freed here whether or not the net accepted it, so the result has to be kept in ok
  // first.
  QNTP_str2doublearray_delete(t);
  return ok;
}

// Steps the network over the input rows; per step the output tensor, then each watched tensor.
int run_net(const Net &net, const std::string &dir) {
  std::unique_ptr<Executor> exec(net.new_executor());
  std::vector<double> input = read_doubles(dir + "/input.f64");
  std::vector<std::string> watch = read_lines(dir + "/watch.txt");
  const uint64_t n = exec->input_sz();
  // The zero test must come first, because the remainder by zero is undefined. With n = 4, 10
  // values are refused (remainder 2). An empty input passes, runs no steps and writes an empty
  // output file.
  if (n == 0 || input.size() % n) {
    std::fprintf(stderr, "dnn_ref: input of %zu values for an input size of %lu\n", input.size(),
                 static_cast<unsigned long>(n));
    return 1;
  }
  std::vector<float> out;
  // This pointer is fetched once and read after each step, so it relies on the executor keeping
  // the output tensor at the same place in its state.
  const QNDNN_tensor *output = exec->state()->get_tensor(net.output_tensor());
  for (size_t row = 0; row < input.size() / n; ++row) {
    // No output buffer is passed: the results are copied as floats straight from the state tensor
    // below, without a trip through doubles.
    exec->step_forwardptr(input.data() + row * n, nullptr);
    out.insert(out.end(), output->data, output->data + output->size);
    // The order of watch.txt fixes the layout of output.f32, which has no header. With an output
    // of 3 floats and one watched tensor of 5, two rows give 16 floats, or 64 bytes, and the
    // reader must know those sizes to split them.
    for (const std::string &w : watch) {
      const QNDNN_tensor *t = exec->state()->get_tensor(w);
      // An unknown name ends the run before anything is written, since the file is only produced
      // after the last row.
      if (!t) {
        std::fprintf(stderr, "dnn_ref: no tensor %s\n", w.c_str());
        return 1;
      }
      out.insert(out.end(), t->data, t->data + t->size);
    }
  }
  std::string bytes(reinterpret_cast<const char *>(out.data()), out.size() * sizeof(float));
  return qntest::write_file(dir + "/output.f32", bytes) ? 0 : 1;
}

int run(const std::string &dir) {
  Net net;
  std::string json = qntest::read_file(dir + "/symbols.json");
  // The JSON has to load first because the tables are applied to the network it describes; the
  // short circuit stops at the first failure.
  if (!net.load_json(json.data(), json.size()) || !load_table(net, dir + "/params.bin", true) ||
      !load_table(net, dir + "/init.bin", false)) {
    std::fprintf(stderr, "dnn_ref: %s does not load\n", dir.c_str());
    return 1;
  }
  return run_net(net, dir);
}

int tpdb(const std::string &db, const std::string &model, const std::string &dir) {
  Net net;
  if (!net.load_tpdb(db.c_str(), model.c_str())) {
    std::fprintf(stderr, "dnn_ref: model %s does not load from %s\n", model.c_str(), db.c_str());
    return 1;
  }
  return run_net(net, dir);
}

int encdec(const std::string &dir) {
  qn::dnn::EncoderDecoder model;
  std::string json = qntest::read_file(dir + "/model.json");
  // The JSON creates both networks, so it precedes the tables. Each of the four files is optional,
  // as load_table accepts an absent one.
  if (!model.load_json(json.data(), json.size()) || !load_table(model.encoder(), dir + "/enc_params.bin", true) ||
      !load_table(model.decoder(), dir + "/dec_params.bin", true) ||
      !load_table(model.encoder(), dir + "/enc_init.bin", false) ||
      !load_table(model.decoder(), dir + "/dec_init.bin", false)) {
    std::fprintf(stderr, "dnn_ref: the encoder-decoder does not load\n");
    return 1;
  }
  std::unique_ptr<qn::dnn::EncoderDecoderExec> exec(model.new_executor());
  std::ostringstream out;
  std::ifstream in(dir + "/inputs.txt");
  std::string line;
  QNTP_intarray *symbols = QNTP_intarray_new();
  QNTP_intarray *result = QNTP_intarray_new();
  // Blank lines are kept, unlike in read_lines: each becomes an empty symbol sequence. Line k of
  // outputs.txt therefore answers line k of inputs.txt.
  while (std::getline(in, line)) {
    // The array is reused for each line, so without this the symbols of earlier lines would pile
    // up in front of the new ones.
    QNTP_intarray_clear(symbols);
    std::istringstream words(line);
    int v;
    while (words >> v) QNTP_intarray_add(symbols, v);
    bool ok = exec->convert(symbols, result);
    // Each line starts with a success flag followed by the result symbols, as in "1 7 8 9". A
    // failed conversion is recorded as 0 and the loop goes on to the next input.
    out << (ok ? 1 : 0);
    for (uint32_t i = 0; i < QNTP_intarray_sz(result); ++i) out << ' ' << QNTP_intarray_idx(result, i);
    out << '\n';
  }
  QNTP_intarray_delete(symbols);
  QNTP_intarray_delete(result);
  return qntest::write_file(dir + "/outputs.txt", out.str()) ? 0 : 1;
}

// Serves requests until stdin ends where a count is expected, which is the normal exit. Input that
// ends inside a request's floats returns 1.
int rcp() {
  uint32_t n;
  while (std::fread(&n, sizeof n, 1, stdin) == 1) {
    // The estimate works on four floats at a time, so the buffer is rounded up and the spare
    // places hold 1.0. For n = 5 it has 8 floats, the last three being filler, and only the first
    // 5 results are written back.
    std::vector<float> in((n + 3) / 4 * 4, 1.0f), out(in.size());
    if (std::fread(in.data(), sizeof(float), n, stdin) != n) return 1;
    for (size_t i = 0; i < in.size(); i += 4) QNDNN_rcp4(in.data() + i, out.data() + i);
    std::fwrite(out.data(), sizeof(float), n, stdout);
    // The caller may wait for this answer before sending its next request; left in the buffer, the
    // answer would stall both sides.
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "run" && (argc == 3 || argc == 4)) {
    // The kernel form has to be selected before the run, since the steps are computed inside it.
    if (argc == 4) QNDNN_kernel_set_isa(std::atoi(argv[3]));
    return run(argv[2]);
  }
  if (cmd == "tpdb" && argc == 5) return tpdb(argv[2], argv[3], argv[4]);
  if (cmd == "encdec" && argc == 3) return encdec(argv[2]);
  if (cmd == "rcp" && argc == 2) return rcp();
  std::fprintf(stderr, "usage: dnn_ref run DIR [ISA] | tpdb DB MODEL DIR | encdec DIR | rcp\n");
  // Exit status 2 marks a wrong command line, apart from the 1 that the commands return when they
  // fail.
  return 2;
}
