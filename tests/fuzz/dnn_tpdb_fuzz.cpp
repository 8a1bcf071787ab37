// A voice file's neural model from outside bytes: the four objects of model "m" (symbols,
// parameters, initial conditions, interface) loaded from a data-base container, bound and stepped.
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "dnn/dnn_executor.h"
#include "dnn/dnn_net.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

template <class N>
void load_and_run(const char *path) {
  N net;
  if (!net.load_tpdb(path, "m")) return;
  try {
    std::unique_ptr<qn::dnn::Executor> e(net.new_executor());
    std::vector<double> in(e->input_sz() + 1, 0.5), out(e->output_sz() + 1);
    for (int k = 0; k < 3; ++k) e->step_forwardptr(in.data(), out.data());
  } catch (const std::exception &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static qntest::TempFile file("fuzz_dnn_tpdb");
  if (!fuzzsupport::write_bytes(file.path, data, size)) return 0;
  load_and_run<qn::dnn::Net>(file.c_str());
  load_and_run<qn::dnn::VariableOutLenNet>(file.c_str());
  return 0;
}
