// Executors: steps and refusals, callbacks, variable-length decoding, no allocation while a
// network steps, and the file dump layer.
#include "dnn/dnn_executor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>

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
