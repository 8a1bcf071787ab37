// LPC vocoder speed on one core at the network sizes of a 16 kHz voice: a sample network with a
// sparse GRU of 384 units (16x1 blocks at 10% density beside its diagonal), a GRU of 16 units, a
// two-channel MDense over 256 mu-law codes and the sampler; the three mu-law inputs enter the big
// GRU through embeddings of its gate width accumulated onto the frame's conditioning (computed
// once per frame), as the published vocoder folds them. The frame network turns 39 features
// into 128 and then into the two conditioning vectors. Counters: samples per second and the
// real-time factor at 16 kHz (below 1 is faster than real time), per kernel form (0 plain,
// 1 SSE2, 2 AVX2; forms the processor lacks are skipped).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "dnn/qndnn_kernels.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_str2doublearray.h"
#include "synth/qndsp_lpcvoc.h"

namespace {

// Widths shared by the network descriptions and the parameter sizes below. A GRU input at gate
// width has three times the unit count: 1152 for the big GRU and 48 for the small one.
constexpr int kHa = 384, kHb = 16, kCond = 128, kFeat = 39, kCodes = 256, kEmbRows = 256;

// JSON for one state tensor. Names go in unescaped, here and in the helpers below, so they must
// hold no quotes or backslashes.
std::string t(const std::string &name, int size) {
  return "{\"name\":\"" + name + "\",\"size\":" + std::to_string(size) + ",\"offset\":-1}";
}

// JSON for one layer. props is a list of objects already joined by commas, and it lands inside the
// square brackets as it stands.
std::string l(const std::string &type, const std::string &name, const std::string &props) {
  return "{\"name\":\"" + name + "\",\"type\":\"" + type + "\",\"properties\":[" + props + "]}";
}

// One property whose value is a string. Numbers and arrays, such as accumulate or indices, are
// written out by hand where they are needed because this would put them in quotes.
std::string p(const std::string &k, const std::string &v) { return "{\"" + k + "\":\"" + v + "\"}"; }

std::string net(const std::string &state, const std::string &layers, const char *in, const char *out) {
  return std::string("{\"symbol_version\":1,\"state\":[") + state + "],\"layers\":[" + layers + "],\"input\":\"" + in +
         "\",\"output\":\"" + out + "\"}";
}

// Parameter arrays under the names that the layers refer to. Each instance starts its generator
// from the same seed, so the weights repeat from run to run, but they depend on the order of the
// calls: a new call to random changes the values drawn after it.
struct Tables {
  std::mt19937 gen{1234};
  QNTP_str2doublearray *table = QNTP_str2doublearray_new();
  void add(const char *name, const std::vector<double> &v) {
    QNTP_doublearray *a = QNTP_doublearray_from_double(v.data(), static_cast<int64_t>(v.size()));
    QNTP_str2doublearray_add(table, name, -1, a);
    QNTP_doublearray_delete(a);
  }
  void random(const char *name, size_t n, double scale) {
    std::normal_distribution<double> d(0.0, scale);
    std::vector<double> v(n);
    for (double &x : v) x = d(gen);
    add(name, v);
  }
  ~Tables() { QNTP_str2doublearray_delete(table); }
};

// Describes both networks, fills their parameters with random values and loads them into a new
// vocoder. Returns null when a load fails; otherwise the caller deletes the vocoder. Every
// parameter size below has to follow from the tensor sizes in the descriptions, so a changed width
// must be carried through both.
QNDSP_lpcvoc *make_vocoder() {
  QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
  const std::string frame = net(
      t("feat", kFeat) + "," + t("cond", kCond) + "," + t("gru_a_cond", 3 * kHa) + "," + t("gru_b_cond", 3 * kHb),
      l("dense", "f1", p("input", "feat") + "," + p("output", "cond") + "," + p("weights", "f1w") + "," +
                           p("biases", "f1b") + "," + p("activation", "tanh")) +
          "," +
          l("dense", "fa", p("input", "cond") + "," + p("output", "gru_a_cond") + "," + p("weights", "faw") + "," +
                               p("biases", "fab")) +
          "," +
          l("dense", "fb", p("input", "cond") + "," + p("output", "gru_b_cond") + "," + p("weights", "fbw") + "," +
                               p("biases", "fbb")),
      "feat", "gru_a_cond");
  Tables fp;
  // Dense weights take inputs times outputs, here 39 * 128 = 4992 values, and biases one value per
  // output.
  fp.random("f1w", kFeat * kCond, 0.05);
  fp.random("f1b", kCond, 0.1);
  fp.random("faw", kCond * 3 * kHa, 0.05);
  fp.random("fab", 3 * kHa, 0.1);
  fp.random("fbw", kCond * 3 * kHb, 0.05);
  fp.random("fbb", 3 * kHb, 0.1);

  // Tensors of the sample network. gru_a_features and gru_b_features have the same widths, 1152
  // and 48, as the two conditioning vectors that the frame network produces.
  std::string state = t("in", 3) + "," + t("s0", 1) + "," + t("s1", 1) + "," + t("s2", 1) + "," +
                      t("gru_a_features", 3 * kHa) + "," + t("gru_b_features", 3 * kHb) + "," + t("ga_in", 3 * kHa) +
                      "," + t("ha", kHa) + "," + t("ga_zrh", 3 * kHa) + "," + t("ga_recur", 3 * kHa) + "," +
                      t("gb_x", 3 * kHb) + "," + t("gb_in", 3 * kHb) + "," + t("hb", kHb) + "," +
                      t("gb_zrh", 3 * kHb) + "," + t("gb_recur", 3 * kHb) + "," + t("prob", kCodes) + "," +
                      t("md_mem", 2 * kCodes) + "," + t("cdf", kCodes) + "," + t("exc", 1);
  std::string layers;
  // Splits the three-element input into the single values s0, s1 and s2, one for each embedding.
  for (int k = 0; k < 3; ++k)
    layers += l("fixed_select", "sel" + std::to_string(k),
                p("input", "in") + ",{\"indices\":[" + std::to_string(k) + "]}," + p("output", "s" + std::to_string(k))) +
              ",";
  // Has to be listed before the embeddings: it overwrites ga_in with the conditioning, and they
  // then add to it. Placed after them it would wipe out their sums.
  layers += l("copy", "cond", p("input", "gru_a_features") + "," + p("output", "ga_in")) + ",";
  for (int k = 0; k < 3; ++k)
    layers += l("embedding", "emb" + std::to_string(k),
                p("input", "s" + std::to_string(k)) + "," + p("weights", "emb" + std::to_string(k)) + "," +
                    p("output", "ga_in") + ",{\"accumulate\":1}") +
              ",";
  // Takes no input weights, since ga_in is already at gate width. The recurrent weights are stored
  // as blocks placed by gaidx, with the diagonal held apart in gad.
  layers += l("lpc_sparse_gru", "ga",
              p("input", "ga_in") + "," + p("output", "ha") + "," + p("diag_weights", "gad") + "," +
                  p("recurrent_weights", "garw") + "," + p("biases", "gab") + "," + p("zrh", "ga_zrh") + "," +
                  p("recur", "ga_recur") + "," + p("indices", "gaidx") + "," + p("activation", "tanh")) +
            ",";
  // Projects the 384 outputs of the big GRU to the 48 gate inputs of the small one. The add layer
  // after it brings in the frame's conditioning, which is why the two must have equal widths.
  layers += l("dense", "gbx", p("input", "ha") + "," + p("output", "gb_x") + "," + p("weights", "gbxw") + "," +
                                  p("biases", "gbxb")) +
            ",";
  layers += l("add", "gbadd", p("input_a", "gb_x") + "," + p("input_b", "gru_b_features") + "," + p("output", "gb_in")) +
            ",";
  layers += l("gru3", "gb",
              p("input", "gb_in") + "," + p("output", "hb") + "," + p("recurrent_weights", "gbw") + "," +
                  p("biases", "gbb") + "," + p("zrh", "gb_zrh") + "," + p("recur", "gb_recur") + "," +
                  p("activation", "tanh")) +
            ",";
  // Two channels of 256 codes are merged into 256 probabilities, so the weights, biases, factors
  // and memory are all sized for 2 * 256 = 512 outputs.
  layers += l("mdense", "md",
              p("input", "hb") + "," + p("output", "prob") + "," + p("weights", "mdw") + "," + p("biases", "mdb") + "," +
                  p("factor", "mdf") + "," + p("memory", "md_mem") + ",{\"nochannels\":2}," + p("activation", "softmax")) +
            ",";
  // Turns the distribution into a single value, exc, which is the output of the network.
  layers += l("sample_pdf", "pdf_to_exc", p("input", "prob") + "," + p("cdf", "cdf") + "," + p("output", "exc"));
  const std::string sample = net(state, layers, "in", "exc");
  Tables sp;
  // Each of the three tables has 256 rows of 1152 values, one row per code and as wide as the
  // ga_in it is added to.
  for (int k = 0; k < 3; ++k) sp.random(("emb" + std::to_string(k)).c_str(), kEmbRows * 3 * kHa, 0.05);
  // 10% of the 16x1 blocks of the recurrent matrix, spread evenly over the gate groups.
  const int groups = 3 * kHa / 16, per_group = kHa / 10;
  // The index list holds, for each group of 16 gate rows, a block count followed by that many
  // column numbers. With 72 groups of 38 blocks it has 72 * 39 = 2808 entries, and 38 of 384
  // columns is 9.9%. Columns are drawn independently, so one may occur twice in a group.
  std::vector<double> idx;
  std::uniform_int_distribution<int> col(0, kHa - 1);
  for (int g = 0; g < groups; ++g) {
    idx.push_back(per_group);
    for (int b = 0; b < per_group; ++b) idx.push_back(col(sp.gen));
  }
  sp.add("gaidx", idx);
  // Sixteen weights for every column number in gaidx: 72 * 38 * 16 = 43776, against 442368 for the
  // full matrix. This count and the index list must change together.
  sp.random("garw", static_cast<size_t>(groups) * per_group * 16, 0.05);
  sp.random("gad", 3 * kHa, 0.1);
  sp.random("gab", 6 * kHa, 0.1);
  sp.random("gbxw", kHa * 3 * kHb, 0.05);
  sp.random("gbxb", 3 * kHb, 0.1);
  sp.random("gbw", kHb * 3 * kHb, 0.1);
  sp.random("gbb", 6 * kHb, 0.1);
  sp.random("mdw", kHb * 2 * kCodes, 0.2);
  sp.random("mdb", 2 * kCodes, 0.1);
  sp.random("mdf", 2 * kCodes, 0.5);
  // The chain stops at the first failure. Each network's description is loaded before its
  // parameters, which are looked up by the names it gives.
  const bool ok = QNDSP_lpcvoc_load_frame_net_json(v, frame.c_str()) &&
                  QNDSP_lpcvoc_load_frame_net_parameters_lookup(v, fp.table) &&
                  QNDSP_lpcvoc_load_sample_net_json(v, sample.c_str()) &&
                  QNDSP_lpcvoc_load_sample_net_parameters_lookup(v, sp.table);
  if (!ok) {
    QNDSP_lpcvoc_delete(v);
    return nullptr;
  }
  return v;
}

void BM_LpcVocoder(benchmark::State &state) {
  const int isa = static_cast<int>(state.range(0));
  if (isa > QNDNN_kernel_best_isa()) {
    state.SkipWithError("kernel form not available on this processor");
    return;
  }
  // The kernel form is a process-wide setting, so the old one is kept and put back on both ways
  // out below. The new form is set before the vocoder is built, so that loading and vocoding run
  // under the same one.
  const int previous = QNDNN_kernel_isa();
  QNDNN_kernel_set_isa(isa);
  QNDSP_lpcvoc *v = make_vocoder();
  QNDSP_lpcvoc_state *s = v ? QNDSP_lpcvoc_new_state(v) : nullptr;
  if (!s) {
    state.SkipWithError("vocoder networks did not load");
    QNDSP_lpcvoc_delete(v);
    QNDNN_kernel_set_isa(previous);
    return;
  }
  const int frames = 100;  // one second at 16 kHz
  QNTP_doublematrix *pitch = QNTP_doublematrix_new(frames, 1), *corr = QNTP_doublematrix_new(frames, 1);
  QNTP_doublematrix *energy = QNTP_doublematrix_new(frames, 1), *cep = QNTP_doublematrix_new(frames, 17);
  // The fixed seed gives every kernel form the same features, so their timings compare the same
  // work.
  std::mt19937 gen(7);
  std::normal_distribution<double> d(0.0, 0.5);
  for (int f = 0; f < frames; ++f) {
    // Pitch is a slow sine within 0.3 of zero, correlation is constant, and energy and cepstrum
    // are noise. The cepstrum is stored row by row: coefficient 3 of frame 2 is element 2 * 17 + 3
    // = 37.
    QNTP_doublearray_replace(pitch->elements, f, 0.3 * std::sin(0.1 * f));
    QNTP_doublearray_replace(corr->elements, f, 0.4);
    QNTP_doublearray_replace(energy->elements, f, -1.0 + 0.5 * d(gen));
    for (int k = 0; k < 17; ++k) QNTP_doublearray_replace(cep->elements, f * 17 + k, 0.3 * d(gen));
  }
  QNTP_doublearray *out = QNTP_doublearray_new();
  uint64_t samples = 0;
  // The counters use a clock of their own around the whole loop, leaving out the building of
  // networks and features.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    QNDSP_lpcvoc_state_vocode_matrix(s, pitch, corr, energy, cep, out);
    samples += QNTP_doublearray_sz(out);
    benchmark::DoNotOptimize(QNTP_doublearray_idxptr(out, 0));
  }
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Both figures come from the samples actually delivered. If 160000 samples took 2 s, the rate
  // would be 80000 per second and the real-time factor 2 / 10 = 0.2.
  state.counters["samples_per_s"] = static_cast<double>(samples) / spent;
  state.counters["rtf_16k"] = spent / (static_cast<double>(samples) / 16000.0);
  QNTP_doublearray_delete(out);
  for (QNTP_doublematrix *m : {pitch, corr, energy, cep}) QNTP_doublematrix_delete(m);
  QNDSP_lpcvoc_state_delete(s);
  QNDSP_lpcvoc_delete(v);
  QNDNN_kernel_set_isa(previous);
}

// The arguments are the kernel forms. At least two seconds are spent on each, which steadies the
// averages.
BENCHMARK(BM_LpcVocoder)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
