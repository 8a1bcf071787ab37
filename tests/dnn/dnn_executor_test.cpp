// Executors: steps and refusals, callbacks, variable-length decoding, no allocation while a
// network steps, and the file dump layer.
#include "dnn/dnn_executor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "dnn/dnn_layers_filedump.h"
#include "tests/common/qn_alloc_count.h"
#include "tests/common/qn_test_files.h"
#include "tests/dnn/dnn_test_util.h"

namespace {

using dnntest::layer;
using dnntest::stderr_of;
using dnntest::step;
using dnntest::symbols;
using dnntest::tensor;
using dnntest::TestNet;
using dnntest::values;
using V = std::vector<float>;

void count(qn::dnn::State *, void *user) { ++*static_cast<int *>(user); }
void count_stop(void *user) { ++*static_cast<int *>(user); }

TEST(Executor, StepsAndRefusals) {
  TestNet t(symbols(tensor("x", 2) + "," + tensor("y", 2), layer("copy", "c", "\"input\":\"x\",\"output\":\"y\""),
                    "x", "y"));
  auto e = t.exec();
  int calls = 0;
  e->set_callback(count, &calls);
  QNTP_doublearray *in = QNTP_doublearray_new(), *out = QNTP_doublearray_new();
  QNTP_doublearray_add(in, 1.0);
  EXPECT_FALSE(e->step_forward(in, out));  // one short: nothing runs
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(values(e->state()->get_tensor("y")), (V{0, 0}));
  QNTP_doublearray_add(in, 2.0);
  EXPECT_TRUE(e->step_forward(in, out));
  EXPECT_EQ(QNTP_doublearray_sz(out), 2u);
  EXPECT_EQ(QNTP_doublearray_idx(out, 1), 2.0);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(e->step_forward(static_cast<const QNTP_doublearray *>(nullptr), out));
  EXPECT_FALSE(e->step_forwardptr(nullptr, nullptr));
  // One step per row; without an output matrix the callback still runs for each.
  QNTP_doublematrix *m = QNTP_doublematrix_new(3, 2);
  QNTP_doublematrix_set(m, 2, 1, 9.0);
  EXPECT_TRUE(e->forward(m, nullptr));
  EXPECT_EQ(calls, 4);
  QNTP_doublematrix *o = QNTP_doublematrix_new(1, 1);
  EXPECT_TRUE(e->forward(m, o));
  EXPECT_EQ(QNTP_doublematrix_m(o), 3);
  EXPECT_EQ(QNTP_doublematrix_get(o, 2, 1), 9.0);
  QNTP_doublematrix *wrong = QNTP_doublematrix_new(2, 3);
  EXPECT_FALSE(e->forward(wrong, o));
  // set_value copies min(sizes) floats into the named state tensor.
  QNDNN_tensor *v = QNDNN_tensor_new(5, 0, nullptr, 0);
  QNDNN_tensor_fill(v, 4.0f);
  EXPECT_TRUE(e->set_value("y", v));
  EXPECT_FALSE(e->set_value("nope", v));
  EXPECT_FALSE(e->set_value("y", nullptr));
  EXPECT_EQ(values(e->state()->get_tensor("y")), (V{4, 4}));
  QNDNN_tensor_delete(v);
  QNTP_doublematrix_delete(m);
  QNTP_doublematrix_delete(o);
  QNTP_doublematrix_delete(wrong);
  QNTP_doublearray_delete(in);
  QNTP_doublearray_delete(out);
}

// What each step's callback finds in the state: every tensor of the network, bit for bit.
struct Seen {
  std::vector<std::string> names;
  std::vector<std::vector<uint32_t>> steps;
};

void record(qn::dnn::State *state, void *user) {
  auto *seen = static_cast<Seen *>(user);
  std::vector<uint32_t> bits;
  for (const std::string &n : seen->names)
    for (float f : values(state->get_tensor(n))) {
      uint32_t b;
      std::memcpy(&b, &f, sizeof b);
      bits.push_back(b);
    }
  seen->steps.push_back(bits);
}

// Steps in's rows one by one and in blocks, on two executors of t: every row's outputs and every
// state the callback sees the same, bit for bit (NaNs included). names: the tensors recorded.
void expect_blocks_as_steps(TestNet &t, const QNTP_doublematrix *in, const std::vector<std::string> &names,
                            const char *what) {
  const int32_t rows = QNTP_doublematrix_m(in);
  auto stepwise = t.exec(), blocked = t.exec();
  ASSERT_TRUE(blocked->runs_in_blocks()) << what;
  QNTP_doublematrix *o1 = QNTP_doublematrix_new(1, 1), *o2 = QNTP_doublematrix_new(1, 1);
  Seen s1{names, {}}, s2{names, {}};
  stepwise->set_callback(record, &s1);
  blocked->set_callback(record, &s2);
  EXPECT_TRUE(stepwise->forward(in, o1)) << what;
  EXPECT_TRUE(blocked->forward_blocks(in, o2)) << what;
  EXPECT_EQ(QNTP_doublematrix_m(o2), rows) << what;
  EXPECT_EQ(QNTP_doublematrix_n(o2), QNTP_doublematrix_n(o1)) << what;
  if (QNTP_doublematrix_m(o1) == QNTP_doublematrix_m(o2) && QNTP_doublematrix_n(o1) == QNTP_doublematrix_n(o2))
    for (int32_t q = 0; q < QNTP_doublematrix_m(o1); ++q)
      for (int32_t c = 0; c < QNTP_doublematrix_n(o1); ++c) {
        const double a = QNTP_doublematrix_get(o2, q, c), b = QNTP_doublematrix_get(o1, q, c);
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << what << " " << q << " " << c << ": " << a << " " << b;
      }
  EXPECT_EQ(s1.steps.size(), static_cast<size_t>(rows)) << what;
  EXPECT_EQ(s2.steps, s1.steps) << what;
  QNTP_doublematrix_delete(o1);
  QNTP_doublematrix_delete(o2);
}

// A callback that changes the state tensor the first layer reads besides the input.
void bump_c(qn::dnn::State *state, void *user) {
  record(state, user);
  QNDNN_tensor *c = state->get_tensor("c");
  for (uint64_t i = 0; i < c->size; ++i) c->data[i] += 0.25f;
}

TEST(Executor, BlocksOfRowsGiveTheStepsResults) {
  std::mt19937 gen(11);
  std::normal_distribution<double> nd(0.0, 1.0);
  auto random = [&](size_t n) {
    std::vector<double> v(n);
    for (double &x : v) x = nd(gen);
    return v;
  };
  const std::string chain =
      layer("dense", "a", "\"input\":\"x\",\"output\":\"h\",\"weights\":\"wa\",\"biases\":\"ba\",\"activation\":\"relu\"") +
      "," + layer("dense", "b", "\"input\":\"h\",\"output\":\"g\",\"weights\":\"wb\",\"biases\":\"bb\",\"activation\":\"tanh\"") +
      "," + layer("dense", "c", "\"input\":\"g\",\"output\":\"y\",\"weights\":\"wc\",\"biases\":\"bc\"");
  const std::string tensors = tensor("x", 45) + "," + tensor("h", 40) + "," + tensor("g", 17) + "," + tensor("y", 35);
  dnntest::Table params = {{"wa", random(45 * 40)}, {"ba", random(40)}, {"wb", random(40 * 17)},
                           {"bb", random(17)},      {"wc", random(17 * 35)}, {"bc", random(35)}};
  // A dense layer that reads a tensor no layer writes (c, which the callback changes): step by
  // step. And one whose output is the network's input: step by step.
  const std::string reads_c =
      layer("dense", "a", "\"input\":\"c\",\"output\":\"h\",\"weights\":\"wa\",\"biases\":\"ba\"") + "," +
      layer("dense", "b", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"wx\",\"biases\":\"bx\"");
  dnntest::Table params_c = {{"wa", random(45 * 40)}, {"ba", random(40)}, {"wx", random(45 * 35)}, {"bx", random(35)}};
  const std::string loops = layer("dense", "a", "\"input\":\"x\",\"output\":\"x\",\"weights\":\"wa\",\"biases\":\"ba\"");
  dnntest::Table params_l = {{"wa", random(45 * 45)}, {"ba", random(45)}};
  struct Case {
    const char *what;
    std::string json;
    dnntest::Table params;
    std::vector<std::string> names;
    bool blocks;
  } cases[] = {
      {"dense chain", symbols(tensors, chain, "x", "y"), params, {"x", "h", "g", "y"}, true},
      {"reads a tensor it did not write", symbols(tensors + "," + tensor("c", 45), reads_c, "x", "y"), params_c,
       {"x", "h", "y", "c"}, false},
      {"writes over its input", symbols(tensor("x", 45), loops, "x", "x"), params_l, {"x"}, false},
  };
  for (const Case &k : cases) {
    TestNet t(k.json, k.params);
    ASSERT_TRUE(t.loaded) << k.what;
    auto stepwise = t.exec(), blocked = t.exec();
    EXPECT_EQ(blocked->runs_in_blocks(), k.blocks) << k.what;
    // 37 rows: two whole blocks and a short one.
    QNTP_doublematrix *in = QNTP_doublematrix_new(37, 45);
    for (int32_t r = 0; r < 37; ++r)
      for (int32_t c = 0; c < 45; ++c) QNTP_doublematrix_set(in, r, c, nd(gen));
    QNTP_doublematrix *o1 = QNTP_doublematrix_new(1, 1), *o2 = QNTP_doublematrix_new(1, 1);
    Seen s1{k.names, {}}, s2{k.names, {}};
    const bool bump = k.names.back() == "c";
    stepwise->set_callback(bump ? bump_c : record, &s1);
    blocked->set_callback(bump ? bump_c : record, &s2);
    ASSERT_TRUE(stepwise->forward(in, o1));
    ASSERT_TRUE(blocked->forward_blocks(in, o2));
    ASSERT_EQ(QNTP_doublematrix_m(o2), 37) << k.what;
    ASSERT_EQ(QNTP_doublematrix_n(o2), QNTP_doublematrix_n(o1)) << k.what;
    for (int32_t r = 0; r < 37; ++r)
      for (int32_t c = 0; c < QNTP_doublematrix_n(o1); ++c)
        ASSERT_EQ(QNTP_doublematrix_get(o2, r, c), QNTP_doublematrix_get(o1, r, c)) << k.what << " " << r << " " << c;
    ASSERT_EQ(s1.steps.size(), 37u);
    EXPECT_EQ(s2.steps, s1.steps) << k.what;
    // A step after the rows starts from the same state.
    std::vector<double> x(45, 0.5);
    EXPECT_EQ(step(*blocked, x), step(*stepwise, x)) << k.what;
    // Refusals as forward's.
    QNTP_doublematrix *wrong = QNTP_doublematrix_new(2, 44);
    EXPECT_FALSE(blocked->forward_blocks(wrong, o2));
    EXPECT_FALSE(blocked->forward_blocks(nullptr, o2));
    QNTP_doublematrix_delete(wrong);
    QNTP_doublematrix_delete(in);
    QNTP_doublematrix_delete(o1);
    QNTP_doublematrix_delete(o2);
  }
}

// Rows that repeat most of the rows before them, as a phone's frames repeat its features and
// differ in their position in it: whatever the runs of such rows (across the blocks too), every
// row's outputs and every state a callback sees are those of the rows stepped one by one.
TEST(Executor, RowsThatShareLeadingInputsGiveTheStepsResults) {
  std::mt19937 gen(23);
  std::normal_distribution<double> nd(0.0, 1.0);
  auto random = [&](size_t n) {
    std::vector<double> v(n);
    for (double &x : v) x = nd(gen);
    return v;
  };
  const std::string json = symbols(
      tensor("x", 45) + "," + tensor("h", 40) + "," + tensor("y", 35),
      layer("dense", "a", "\"input\":\"x\",\"output\":\"h\",\"weights\":\"wa\",\"biases\":\"ba\",\"activation\":\"relu\"") +
          "," + layer("dense", "b", "\"input\":\"h\",\"output\":\"y\",\"weights\":\"wb\",\"biases\":\"bb\""),
      "x", "y");
  TestNet t(json, {{"wa", random(45 * 40)}, {"ba", random(40)}, {"wb", random(40 * 35)}, {"bb", random(35)}});
  ASSERT_TRUE(t.loaded);
  // Each case: the lengths of the runs of rows, and how many of the last inputs each row of a
  // run has of its own (0: the rows of a run are equal throughout).
  struct Case {
    const char *what;
    std::vector<int> runs;
    int own;
  } cases[] = {
      {"runs of frames differing in their last two inputs", {1, 7, 3, 12, 2, 30, 1, 1, 9, 40}, 2},
      {"a run across the end of a block", {60, 10}, 2},
      {"equal rows", {5, 1, 20, 70}, 0},
      {"rows sharing exactly half of their inputs, rounded up", {4, 6, 8}, 22},
      {"rows sharing one input less than half: apart", {4, 6, 8}, 23},
      {"rows sharing only their first input", {3, 3, 3}, 44},
      {"every row alone", {1, 1, 1, 1, 1, 1, 1}, 2},
  };
  for (const Case &k : cases) {
    int32_t rows = 0;
    for (int n : k.runs) rows += n;
    QNTP_doublematrix *in = QNTP_doublematrix_new(rows, 45);
    int32_t r = 0;
    for (int n : k.runs) {
      std::vector<double> lead = random(45);
      for (int j = 0; j < n; ++j, ++r)
        for (int32_t c = 0; c < 45; ++c) QNTP_doublematrix_set(in, r, c, c < 45 - k.own ? lead[c] : nd(gen));
    }
    expect_blocks_as_steps(t, in, {"x", "h", "y"}, k.what);
    QNTP_doublematrix_delete(in);
  }
}

// Inputs that are zero in whole groups of rows, as a ReLU's outputs and question answers are:
// the blocks pass over them only where that leaves every sum as it is, and the outputs and the
// states stay those of the rows stepped one by one, -0 and NaN included, whatever the weights.
TEST(Executor, ZeroInputsGiveTheStepsResults) {
  std::mt19937 gen(31);
  std::normal_distribution<double> nd(0.0, 1.0);
  std::uniform_real_distribution<double> ud(0.0, 1.0);
  auto random = [&](size_t n) {
    std::vector<double> v(n);
    for (double &x : v) x = nd(gen);
    return v;
  };
  const std::string json = symbols(
      tensor("x", 45) + "," + tensor("y", 40),
      layer("dense", "a", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"wa\",\"biases\":\"ba\""), "x", "y");
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Each case: a weight and a bias set to a value (an index of -1 sets none).
  struct Case {
    const char *what;
    int weight;
    double w;
    int bias;
    double b;
  } cases[] = {
      {"finite weights", -1, 0.0, -1, 0.0},
      {"a bias of -0", -1, 0.0, 3, -0.0},
      {"an infinite weight", 2 * 40 + 5, inf, -1, 0.0},
      {"a NaN weight", 7 * 40 + 1, nan, -1, 0.0},
      {"zero biases", -1, 0.0, -2, 0.0},
  };
  for (const Case &k : cases) {
    std::vector<double> w = random(45 * 40), b = random(40);
    if (k.weight >= 0) w[static_cast<size_t>(k.weight)] = k.w;
    if (k.bias >= 0) b[static_cast<size_t>(k.bias)] = k.b;
    if (k.bias == -2) std::fill(b.begin(), b.end(), 0.0);
    TestNet t(json, {{"wa", w}, {"ba", b}});
    ASSERT_TRUE(t.loaded) << k.what;
    // 69 rows: the first 12 and the last 3 all zeros (whole groups of rows, and rows alone),
    // between them rows whose inputs are zero with a probability that drifts from row to row;
    // some of the zeros -0.
    QNTP_doublematrix *in = QNTP_doublematrix_new(69, 45);
    for (int32_t r = 0; r < 69; ++r) {
      const double p = r < 12 || r >= 66 || r % 10 == 0 ? 1.0 : 0.3 + 0.6 * ud(gen);
      for (int32_t c = 0; c < 45; ++c) {
        const double u = ud(gen);
        QNTP_doublematrix_set(in, r, c, u < p ? (u < 0.05 ? -0.0 : 0.0) : nd(gen));
      }
    }
    expect_blocks_as_steps(t, in, {"x", "y"}, k.what);
    QNTP_doublematrix_delete(in);
  }
}

TEST(Executor, LayerThatCannotBindMeansNoExecutor) {
  TestNet t(symbols(tensor("x", 2), layer("copy", "c", "\"input\":\"x\""), "x", "x"));
  EXPECT_EQ(stderr_of([&] { EXPECT_THROW(t.exec(), std::bad_function_call); }), "ERROR: 'c' : 'output' not set\n");
  TestNet empty(symbols(tensor("x", 2), layer("concat", "c", "\"output\":\"x\""), "x", "x"));
  EXPECT_THROW(empty.exec(), std::bad_function_call);  // valid but not bound: no input
}

// A decoder whose token is its input copied: the caller decides when it stops.
std::string vl_net(int timeout, int start = 0) {
  return "{\"symbol_version\":2,\"state\":[" + tensor("x", 1) + "," + tensor("t", 1) + "],\"layers\":[" +
         layer("copy", "c", "\"input\":\"x\",\"output\":\"t\"") +
         "],\"input\":\"x\",\"output\":\"t\",\"variable_length\":{\"start_token\":" + std::to_string(start) +
         ",\"stop_token\":7,\"token_tensor\":\"t\",\"timeout\":" + std::to_string(timeout) + "}}";
}

struct VL {
  qn::dnn::VariableOutLenNet net;
  std::unique_ptr<qn::dnn::VariableOutLenExecutor> e;
  int steps = 0, stops = 0;
  explicit VL(const std::string &json) {
    EXPECT_TRUE(net.load_json(json.c_str()));
    e.reset(static_cast<qn::dnn::VariableOutLenExecutor *>(net.new_executor()));
    e->set_callback(count, &steps);
    e->set_stop_callback(count_stop, &stops);
  }
  bool with(double v) { return e->step_forwardptr(&v); }
};

TEST(VariableLength, StopsOnTheTruncatedToken) {
  VL v(vl_net(5));
  EXPECT_TRUE(v.with(3.0));
  EXPECT_FALSE(v.e->stopped());
  EXPECT_TRUE(v.with(7.9));
  EXPECT_TRUE(v.e->stopped());
  EXPECT_EQ(v.stops, 1);
  EXPECT_EQ(v.steps, 2);
  // Stopped: the layers still run, no callback, no token test.
  EXPECT_TRUE(v.with(7.0));
  EXPECT_EQ(v.steps, 2);
  EXPECT_EQ(v.stops, 1);
  EXPECT_EQ(v.e->current_token(), 7);
  v.e->ignore_last_stop();
  EXPECT_TRUE(v.with(1.0));
  EXPECT_EQ(v.steps, 3);
}

TEST(VariableLength, TimeOutOfTheFinishingRun) {
  VL v(vl_net(5));
  EXPECT_TRUE(v.with(1.0));
  EXPECT_FALSE(v.e->step_forwardptr(nullptr));  // never reads 7: five steps, then the time-out
  EXPECT_EQ(v.steps, 6);
  EXPECT_EQ(v.e->step_counter(), 5u);
  EXPECT_FALSE(v.with(2.0));  // the counter stays at the time-out
  v.e->reset();
  EXPECT_TRUE(v.with(2.0));
  // A finishing run that reads the stop token ends early and succeeds.
  VL s(vl_net(5));
  EXPECT_TRUE(s.with(7.0));
  s.e->ignore_last_stop();
  EXPECT_TRUE(s.e->step_forwardptr(nullptr));
  EXPECT_EQ(s.stops, 2);
}

TEST(VariableLength, TimeoutZeroAndStartToken) {
  VL zero(vl_net(0));
  EXPECT_FALSE(zero.with(1.0));
  EXPECT_FALSE(zero.e->step_forwardptr(nullptr));
  VL start0(vl_net(3, 0));
  start0.with(5.0);
  start0.e->reset();
  EXPECT_EQ(start0.e->current_token(), 0);  // the initial value: a start token of 0 is not written
  VL start3(vl_net(3, 3));
  EXPECT_EQ(start3.e->current_token(), 3);
  start3.with(5.0);
  start3.e->reset();
  EXPECT_EQ(start3.e->current_token(), 3);
  // The start token is not part of the initial state.
  start3.e->state()->reset();
  EXPECT_EQ(start3.e->current_token(), 0);
}

TEST(Executor, NoAllocationWhileANetworkSteps) {
  if (!QN_ALLOC_COUNTING) GTEST_SKIP() << "the sanitizers bring their own allocator";
  std::string state = tensor("x", 8) + "," + tensor("y", 32) + "," + tensor("h", 16) + "," + tensor("m", 96) + "," +
                      tensor("p", 16) + "," + tensor("c", 16) + "," + tensor("s", 1);
  std::string layers =
      layer("dense", "d", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\",\"activation\":\"tanh\"") +
      "," +
      layer("gru", "g",
            "\"input\":\"y\",\"output\":\"h\",\"input_weights\":\"wx\",\"recurrent_weights\":\"wh\",\"biases\":\"gb\","
            "\"working_mem\":\"m\",\"activation\":\"tanh\"") +
      "," + layer("dense", "o", "\"input\":\"h\",\"output\":\"p\",\"weights\":\"ow\",\"biases\":\"ob\",\"activation\":\"softmax\"") +
      "," + layer("sample_pdf", "pdf_to_exc", "\"input\":\"p\",\"cdf\":\"c\",\"output\":\"s\"");
  dnntest::Table params = {{"w", std::vector<double>(256, 0.1)}, {"b", std::vector<double>(32, 0.0)},
                           {"wx", std::vector<double>(32 * 48, 0.01)}, {"wh", std::vector<double>(16 * 48, 0.02)},
                           {"gb", std::vector<double>(48, 0.0)}, {"ow", std::vector<double>(256, 0.3)},
                           {"ob", std::vector<double>(16, 0.0)}};
  TestNet t(symbols(state, layers, "x", "s"), params);
  auto e = t.exec();
  std::vector<double> in(8, 0.5), out(1);
  QNDNN_tensor *it = QNDNN_tensor_new(8, 0, nullptr, 0);
  e->step_forwardptr(in.data(), out.data());
  g_allocations = 0;
  g_counting = true;
  for (int k = 0; k < 20; ++k) {
    e->step_forwardptr(in.data(), out.data());
    e->step_forward(it, nullptr);
    // The vocoders change the sampling layer's boost between steps.
    e->set_layer_property("pdf_to_exc", "boost", static_cast<float>(k) * 0.1f);
  }
  g_counting = false;
  EXPECT_EQ(g_allocations, 0);
  QNDNN_tensor_delete(it);
}

// ---- file dump -------------------------------------------------------------------------------

std::string dump_net(const std::string &filename) {
  return symbols(tensor("x", 3), layer("filedump", "dump", "\"tensor\":\"x\",\"filename\":\"" + filename + "\""), "x",
                 "x");
}

TEST(FileDump, OffUnlessTheCallerNamesADirectory) {
  qntest::TempDir dir("dnn_dump");
  TestNet t(dump_net("../../dump.txt"));
  auto e = t.exec();  // no directory: binds, writes nothing
  step(*e, {1, 2, 3});
  EXPECT_FALSE(qntest::file_exists("dump.txt"));
  t.net.set_dump_directory(dir.path);
  qntest::write_file(dir.file("dump.txt"), "earlier\n");
  auto d = t.exec();
  step(*d, {0.5, -3, 0.0000001});
  step(*d, {0.5, -3, 0.0000001});
  // The directory part of the name from the data is dropped: the file is inside the directory.
  EXPECT_EQ(qntest::read_file(dir.file("dump.txt")), "earlier\n0.5 -3 1e-07\n0.5 -3 1e-07\n");
  EXPECT_EQ(qn::dnn::layers::FileDump::plain_name("/etc/passwd"), "passwd");
  EXPECT_EQ(qn::dnn::layers::FileDump::plain_name("a\\b"), "b");
  EXPECT_EQ(qn::dnn::layers::FileDump::plain_name(".."), "");
  EXPECT_EQ(qn::dnn::layers::FileDump::plain_name("sub/"), "");
}

TEST(FileDump, NamesThatCannotBeOpened) {
  qntest::TempDir dir("dnn_dump");
  for (const char *name : {"", "sub/", ".."}) {
    TestNet t(dump_net(name));
    t.net.set_dump_directory(dir.path);
    EXPECT_EQ(stderr_of([&] { EXPECT_THROW(t.exec(), std::bad_function_call); }),
              std::string("ERROR: 'dump' : 'filename' : '") + name + "' cannot be opened\n");
  }
  TestNet missing(dump_net("d.txt"));
  missing.net.set_dump_directory(dir.file("no/such/dir"));
  EXPECT_EQ(stderr_of([&] { EXPECT_THROW(missing.exec(), std::bad_function_call); }),
            "ERROR: 'dump' : 'filename' : 'd.txt' cannot be opened\n");
  // A directory that goes away between steps makes that step throw.
  qntest::TempDir gone("dnn_dump");
  TestNet t(dump_net("d.txt"));
  t.net.set_dump_directory(gone.path + "/sub");
  mkdir((gone.path + "/sub").c_str(), 0700);
  auto e = t.exec();
  std::remove((gone.path + "/sub/d.txt").c_str());
  rmdir((gone.path + "/sub").c_str());
  double in[3] = {1, 2, 3};
  EXPECT_EQ(stderr_of([&] { EXPECT_THROW(e->step_forwardptr(in, nullptr), std::bad_function_call); }),
            "ERROR: 'dump' : 'filename' : 'd.txt' cannot be opened\n");
}

}  // namespace
