// The network runtime at the sizes a vocoder uses: the dense matrix-vector product (384 inputs x
// 1152 outputs) in every kernel form, a block of frames of the DNN voice's acoustic network as
// matrix-vector and as matrix-matrix products, a dense layer step, and steps per second of recurrent
// layers of 384 units on one core. bench/dnn_matvec_vs_numpy.py sets the product beside numpy's
// float32 matmul on the same machine.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dnn/dnn_executor.h"
#include "dnn/dnn_net.h"
#include "dnn/qndnn_kernels.h"

namespace {

std::vector<float> random_floats(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> nd(0.0f, 0.1f);
  std::vector<float> v(n);
  for (float &x : v) x = nd(gen);
  return v;
}

void BM_Matvec(benchmark::State &state) {
  const int isa = static_cast<int>(state.range(0));
  const uint64_t rows = static_cast<uint64_t>(state.range(1)), cols = static_cast<uint64_t>(state.range(2));
  if (isa > QNDNN_kernel_best_isa()) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  std::vector<float> w = random_floats(rows * cols, 1), x = random_floats(rows, 2), acc(cols);
  for (auto _ : state) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    QNDNN_kernel_matvec_acc_isa(isa, acc.data(), w.data(), cols, x.data(), rows, cols);
    benchmark::DoNotOptimize(acc.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Matvec)
    ->ArgNames({"isa", "rows", "cols"})
    ->Args({QNDNN_KERNEL_PLAIN, 384, 1152})
    ->Args({QNDNN_KERNEL_SSE2, 384, 1152})
    ->Args({QNDNN_KERNEL_AVX2, 384, 1152})
    ->Args({QNDNN_KERNEL_AVX2, 1152, 384})
    ->Args({QNDNN_KERNEL_AVX2, 128, 384})
    ->Unit(benchmark::kMicrosecond);

// The acoustic network's first layer (449 x 256) over a block of 16 frames: frame by frame
// (count 0: sixteen matrix-vector products) and as one matrix-matrix product, the same sums.
void BM_MatmatFrames(benchmark::State &state) {
  const int64_t how = state.range(0);
  const uint64_t rows = 449, cols = 256, frames = 16;
  std::vector<float> w = random_floats(rows * cols, 3), x = random_floats(frames * rows, 4), acc(frames * cols);
  for (auto _ : state) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    if (how == 0)
      for (uint64_t q = 0; q < frames; ++q)
        QNDNN_kernel_matvec_acc(acc.data() + q * cols, w.data(), cols, x.data() + q * rows, rows, cols);
    else
      QNDNN_kernel_matmat_acc(acc.data(), w.data(), cols, x.data(), rows, cols, frames);
    benchmark::DoNotOptimize(acc.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_MatmatFrames)->ArgNames({"matrix"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::string tensor(const std::string &name, uint64_t size) {
  return "{\"name\":\"" + name + "\",\"size\":" + std::to_string(size) + ",\"offset\":-1}";
}

// A one-layer network with random parameters of the given sizes.
struct OneLayer {
  qn::dnn::Net net;
  std::unique_ptr<qn::dnn::Executor> exec;
  std::vector<double> in;

  OneLayer(const std::string &state, const std::string &layer, const std::string &input, const std::string &output,
           const std::vector<std::pair<std::string, size_t>> &params) {
    std::string json = "{\"symbol_version\":1,\"state\":[" + state + "],\"layers\":[" + layer + "],\"input\":\"" +
                       input + "\",\"output\":\"" + output + "\"}";
    if (!net.load_json(json.c_str())) return;
    QNTP_str2doublearray *table = QNTP_str2doublearray_new();
    unsigned seed = 3;
    for (const auto &p : params) {
      std::vector<float> v = random_floats(p.second, seed++);
      QNTP_doublearray *a = QNTP_doublearray_from_float(v.data(), static_cast<int64_t>(v.size()));
      QNTP_str2doublearray_add(table, p.first.c_str(), -1, a);
      QNTP_doublearray_delete(a);
    }
    net.load_parameters_lookup(table);
    QNTP_str2doublearray_delete(table);
    exec.reset(net.new_executor());
    std::vector<float> x = random_floats(exec->input_sz(), 9);
    in.assign(x.begin(), x.end());
  }
};

void run_steps(benchmark::State &state, OneLayer &l) {
  if (!l.exec) {
    state.SkipWithError("the network did not load");
    return;
  }
  for (auto _ : state) {
    l.exec->step_forwardptr(l.in.data(), nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // steps per second
}

void BM_DenseStep(benchmark::State &state) {
  OneLayer l(tensor("x", 384) + "," + tensor("y", 1152),
             "{\"name\":\"d\",\"type\":\"dense\",\"properties\":[{\"input\":\"x\"},{\"output\":\"y\"},"
             "{\"weights\":\"w\"},{\"biases\":\"b\"},{\"activation\":\"tanh\"}]}",
             "x", "y", {{"w", 384 * 1152}, {"b", 1152}});
  run_steps(state, l);
}
BENCHMARK(BM_DenseStep)->Unit(benchmark::kMicrosecond);

// The recurrent layer of a vocoder's sample network: 384 units, its input the projected gates.
void BM_Gru3Step384(benchmark::State &state) {
  const uint64_t h = 384;
  OneLayer l(tensor("x", 3 * h) + "," + tensor("h", h) + "," + tensor("z", 3 * h) + "," + tensor("r", 3 * h),
             "{\"name\":\"g\",\"type\":\"gru3\",\"properties\":[{\"input\":\"x\"},{\"output\":\"h\"},"
             "{\"recurrent_weights\":\"wh\"},{\"biases\":\"b\"},{\"zrh\":\"z\"},{\"recur\":\"r\"},"
             "{\"activation\":\"tanh\"}]}",
             "x", "h", {{"wh", h * 3 * h}, {"b", 6 * h}});
  run_steps(state, l);
}
BENCHMARK(BM_Gru3Step384)->Unit(benchmark::kMicrosecond);

// A full GRU of 384 units over an input of 128 features (input and recurrent products).
void BM_Gru2Step384(benchmark::State &state) {
  const uint64_t h = 384, i = 128;
  OneLayer l(tensor("x", i) + "," + tensor("h", h) + "," + tensor("z", 3 * h) + "," + tensor("r", 3 * h),
             "{\"name\":\"g\",\"type\":\"gru2\",\"properties\":[{\"input\":\"x\"},{\"output\":\"h\"},"
             "{\"input_weights\":\"wx\"},{\"recurrent_weights\":\"wh\"},{\"biases\":\"b\"},{\"zrh\":\"z\"},"
             "{\"recur\":\"r\"},{\"activation\":\"tanh\"}]}",
             "x", "h", {{"wx", i * 3 * h}, {"wh", h * 3 * h}, {"b", 6 * h}});
  run_steps(state, l);
}
BENCHMARK(BM_Gru2Step384)->Unit(benchmark::kMicrosecond);

}  // namespace
