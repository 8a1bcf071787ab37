// The layer types: registry, properties, the size checks and their messages, and the worked
// examples of every layer (the numpy reference in tests/ref/dnn_numpy.py covers random ones).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <functional>

#include "dnn/dnn_layer.h"
#include "dnn/dnn_layers_filedump.h"
#include "dnn/dnn_layers_sparse_gru.h"
#include "dnn/dnn_state.h"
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

// Exercises the layer types from their creation by name, through properties and size checks, to
// the numbers they compute. Most tests describe a small network as JSON text with symbols, tensor
// and layer, load it into a TestNet together with parameters and initial state, and make an
// executor, which binds copies of the layers to a state of its own. Messages are compared as whole
// strings, and results mostly bit for bit against values worked out by hand. An executor keeps its
// state between steps, so the order of the step calls inside a test matters.
TEST(Registry, MakesExactlyTheTwentyTypes) {
  qn::dnn::Net net;
  const char *types[] = {"add", "argmax", "concat", "conv1d", "copy", "delay", "dense",
                         "embedding", "filedump", "fixed_select", "gru", "gru2", "gru3", "hold_zero",
                         "lpc_sparse_gru", "linear", "mdense", "offsetscaling", "sample_pdf", "select"};
  for (const char *t : types) {
    std::unique_ptr<qn::dnn::Layer> l(qn::dnn::Layer_NewByName(&net, t, "x"));
    ASSERT_NE(l, nullptr) << t;
    EXPECT_EQ(l->type(), t);
    EXPECT_FALSE(l->bound());
  }
  // Names are matched exactly: a capital letter, a space at either end or an empty name gives null
  // and no layer.
  for (const char *t : {"Dense", " dense", "", "dense "})
    EXPECT_EQ(qn::dnn::Layer_NewByName(&net, t, "x"), nullptr) << t;
}

TEST(Registry, PropertiesByKind) {
  qn::dnn::Net net;
  std::unique_ptr<qn::dnn::Layer> d(qn::dnn::Layer_NewByName(&net, "dense", "d"));
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(d->set_property("bogus", qn::dnn::SpecValue(1.0f))); }),
            "WARN: Dense unknown string property 'bogus'\n");
  // Activation names are exact as well: "Relu" is refused where "relu" is accepted, and "(none)"
  // is not a name that can be set.
  EXPECT_FALSE(d->set_property("activation", qn::dnn::SpecValue(std::string("(none)"))));
  EXPECT_FALSE(d->set_property("activation", qn::dnn::SpecValue(std::string("Relu"))));
  EXPECT_TRUE(d->set_property("activation", qn::dnn::SpecValue(std::string("relu"))));
  // The JSON value true arrives as number 0 with empty text and items; an array as items.
  cJSON *root = cJSON_Parse("[true, 2.5, \"a\", [1, \"b\"]]");
  // The first element of the array, the value true.
  qn::dnn::SpecValue t = qn::dnn::SpecValue::from_json(root->child);
  EXPECT_EQ(t.number, 0.0f);
  EXPECT_TRUE(t.text.empty() && t.items.empty());
  // Three steps along the list from the first element lead to the fourth, the nested array.
  qn::dnn::SpecValue list = qn::dnn::SpecValue::from_json(root->child->next->next->next);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].number, 1.0f);
  EXPECT_EQ(list.items[1].text, "b");
  cJSON_Delete(root);
  // A single number is not taken as a list of one position; it gives an empty list.
  EXPECT_EQ(qn::dnn::spec_positions(qn::dnn::SpecValue(3.0f)).size(), 0u);
}

// check_sizes of one layer in a network of the given state and parameters: its messages.
struct CheckCase {
  // Names the case in failure output.
  const char *what;
  // The state tensors as JSON. The network uses x as both its input and its output, so each case
  // has to declare an x.
  std::string state;
  std::string layer;
  // Parameter values by name. For most layers just their number counts, so zeros will do; the
  // indices of the sparse layer are also checked for their contents.
  dnntest::Table params;
  // The whole text expected on standard error, several messages in a row where several checks
  // fail. It may be empty: a layer can fail without a message.
  std::string expected;
};

// Loads a network with this one layer, expects the size check to fail and returns what it printed.
// Loading itself has to succeed, since names and sizes are judged later, by check_sizes and when
// an executor is made.
std::string check(const CheckCase &c) {
  TestNet t(symbols(c.state, c.layer, "x", "x"), c.params);
  EXPECT_TRUE(t.loaded) << c.what;
  // False leaves out the listing of the layer, so err holds the error messages alone.
  std::string err = stderr_of([&] { EXPECT_FALSE(t.net.check_sizes(false)) << c.what; });
  // A layer that fails its checks cannot be bound, so no executor is made.
  stderr_of([&] { EXPECT_THROW(t.exec(), std::bad_function_call) << c.what; });
  return err;
}

std::vector<double> zeros(size_t n) { return std::vector<double>(n, 0.0); }

TEST(LayerChecks, MessagesOfEveryClass) {
  const std::string x4 = tensor("x", 4), y3 = tensor("y", 3);
  // Each case breaks the rules of one layer and leaves the rest valid, so the messages are its
  // own. Dense: 4 inputs and 3 outputs need 12 weights, not 11. Conv1d: 18 weights / (2 * 3) give
  // a kernel of 3, so the memory needs 3 * 2 = 6 values, not 5. Sparse GRU: 4 indices less 16 / 16
  // blocks leave 3 groups, but 40 / 16 gives 2. In fixed_select the position -1 is reported as
  // 18446744073709551615, its value as an unsigned 64-bit number.
  const CheckCase cases[] = {
      {"unset tensor", x4, layer("copy", "L", "\"input\":\"x\""), {}, "ERROR: 'L' : 'output' not set\n"},
      {"tensor given as a number", x4, layer("copy", "L", "\"input\":\"x\",\"output\":5"), {},
       "ERROR: 'L' : 'output' not set\n"},
      {"parameter named as state", x4, layer("copy", "L", "\"input\":\"x\",\"output\":\"w\""), {{"w", zeros(4)}},
       "ERROR: 'L' : 'output' ('w') tensor not in network state\n"},
      {"missing parameter", x4 + "," + y3,
       layer("dense", "L", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\""), {{"b", zeros(3)}},
       "ERROR: 'L' : 'weights' : 'w' does not exist in network parameters\n"},
      {"dense weights", x4 + "," + y3,
       layer("dense", "L", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\""),
       {{"w", zeros(11)}, {"b", zeros(2)}},
       "ERROR: 'L' : 'input' size (4) and 'output' size (3) do not match 'weights' size (11) weight size should be "
       "12\nERROR: 'L' : 'output' size (3) and 'biases' size (2) do not match, should be equal\n"},
      {"conv1d", tensor("x", 2) + "," + y3 + "," + tensor("m", 5),
       layer("conv1d", "L",
             "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\",\"memory\":\"m\""),
       {{"w", zeros(18)}, {"b", zeros(3)}},
       "ERROR: 'L' : 'memory' size (5) does not match 'input' size (2) and calculated kernel size (3) must be larger "
       "than or equal to 6\n"},
      {"conv1d multiples", tensor("x", 2) + "," + y3 + "," + tensor("m", 8),
       layer("conv1d", "L",
             "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\",\"memory\":\"m\""),
       {{"w", zeros(9)}, {"b", zeros(3)}},
       "ERROR: 'L' : 'input' size (2) does not match 'weights' size (9) must be an integer multiple\n"
       "ERROR: 'L' : 'input' size (2) and 'output' size (3) do not match 'weights' size (9) must be an integer "
       "multiple of the product\n"},
      {"embedding", tensor("x", 2) + "," + y3,
       layer("embedding", "L", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\""), {{"w", zeros(7)}},
       "ERROR: 'L' : 'input' size (2) is not 1.\nERROR: 'L' : weights ('w') size must be an integer multiple of "
       "output ('y') size\n"},
      {"add", x4 + "," + y3, layer("add", "L", "\"input_a\":\"x\",\"input_b\":\"y\",\"output\":\"x\""), {},
       "ERROR: 'L' : 'input_a' size (4) does not match 'input_b' size(3).\n"
       "ERROR: 'L' : 'input_b' size (3) does not match 'output' size(4).\n"},
      {"copy", x4 + "," + y3, layer("copy", "L", "\"input\":\"x\",\"output\":\"y\""), {},
       "ERROR: 'L' : input ('x') must be smaller or same size as output ('y')\n"},
      {"linear", x4 + "," + y3 + "," + tensor("c", 2),
       layer("linear", "L", "\"input\":\"x\",\"coefficient\":\"c\",\"output\":\"y\""), {},
       "ERROR: 'L' : 'input' size (4) should not be larger than output size (3).\n"
       "ERROR: 'L' : 'coefficient' size (2) should be equal to the input size (4).\n"},
      {"offsetscaling", tensor("x", 2) + "," + y3 + "," + tensor("m", 5),
       layer("offsetscaling", "L", "\"input\":\"x\",\"output\":\"y\",\"memory\":\"m\",\"scaling\":\"s\""),
       {{"s", zeros(2)}},
       "ERROR: 'L' : 'memory' size (5) must be at least double output size (3).\n"
       "ERROR: 'L' : 'scaling' size (2) must be the same as output size (3).\n"},
      {"sample_pdf", x4 + "," + y3 + "," + tensor("o", 2),
       layer("sample_pdf", "L", "\"input\":\"x\",\"cdf\":\"y\",\"output\":\"o\""), {},
       "ERROR: 'L' : cdf ('y') size must be at least the same size as input ('x') size\n"
       "ERROR: 'L' : 'output' size (2) is not 1.\n"},
      {"argmax", x4 + "," + tensor("o", 2), layer("argmax", "L", "\"input\":\"x\",\"output\":\"o\""), {},
       "ERROR: 'L' : 'output' size (2) is not 1.\n"},
      {"concat", tensor("x", 2) + "," + y3 + "," + tensor("o", 4),
       layer("concat", "L", "\"input\":[\"x\",\"y\"],\"output\":\"o\""), {},
       "ERROR: 'L' : input sum [5] ('x y \b') must be smaller or same size as output [4] ('o')\n"},
      {"select", x4 + "," + y3 + "," + tensor("o", 2),
       layer("select", "L", "\"input\":\"x\",\"indices\":\"y\",\"output\":\"o\""), {},
       "ERROR: 'L' : 'indices' size (3) should not be larger than output size (2).\n"},
      {"fixed_select", x4 + "," + tensor("o", 2),
       layer("fixed_select", "L", "\"input\":\"x\",\"indices\":[1,4,-1],\"output\":\"o\""), {},
       "ERROR: 'L' : 'indices' size (3) should not be larger than output size (2).\n"
       "ERROR: 'L' : one of the indices (4) is out of the input bounds (input size: 4).\n"
       "ERROR: 'L' : one of the indices (18446744073709551615) is out of the input bounds (input size: 4).\n"},
      {"fixed_select without positions", x4 + "," + tensor("o", 2),
       layer("fixed_select", "L", "\"input\":\"x\",\"output\":\"o\""), {}, ""},
      {"delay", x4 + "," + y3 + "," + tensor("m", 6),
       layer("delay", "L", "\"input\":\"x\",\"output\":\"y\",\"memory\":\"m\""), {},
       "ERROR: 'L' : input ('x') must be the same size as output ('y')\n"
       "ERROR: 'L' : memory ('m') size must be an integer multiple of input ('x') size\n"},
      {"hold_zero", x4 + "," + tensor("c", 2),
       layer("hold_zero", "L", "\"input\":\"x\",\"output\":\"x\",\"countdown\":\"c\""), {},
       "ERROR: 'L' : countdown ('c') must be 1\n"},
      {"gru working memory and biases", tensor("x", 2) + "," + tensor("h", 2) + "," + tensor("m", 11),
       layer("gru", "L",
             "\"input\":\"x\",\"output\":\"h\",\"input_weights\":\"wx\",\"recurrent_weights\":\"wh\","
             "\"biases\":\"b\",\"working_mem\":\"m\",\"reset_after\":1"),
       {{"wx", zeros(12)}, {"wh", zeros(12)}, {"b", zeros(6)}},
       "ERROR: 'L' : 'working_mem' size (11) and 'output' size (2) do not match, working memory size must not be "
       "less than 6 * output size (12)\n"
       "ERROR: 'L' : 'biases' size (6) and 'output' size (2) do not match, biases should be at least 12\n"},
      {"gru weights", tensor("x", 2) + "," + tensor("h", 2) + "," + tensor("m", 12),
       layer("gru", "L",
             "\"input\":\"x\",\"output\":\"h\",\"input_weights\":\"wx\",\"recurrent_weights\":\"wh\","
             "\"biases\":\"b\",\"working_mem\":\"m\""),
       {{"wx", zeros(11)}, {"wh", zeros(13)}, {"b", zeros(6)}},
       "ERROR: 'L' : 'input_weights' size (11) does not match 'output' size (2) and  'input' size (2), should be "
       "12\nERROR: 'L' : 'recurrent_weights' size (13) does not match 'output' size (2) should be 12\n"},
      {"gru2", tensor("x", 2) + "," + tensor("h", 2) + "," + tensor("z", 5) + "," + tensor("r", 6),
       layer("gru2", "L",
             "\"input\":\"x\",\"output\":\"h\",\"input_weights\":\"wx\",\"recurrent_weights\":\"wh\","
             "\"biases\":\"b\",\"zrh\":\"z\",\"recur\":\"r\""),
       {{"wx", zeros(12)}, {"wh", zeros(12)}, {"b", zeros(6)}},
       "ERROR: 'L' : 'zrh' size (5) and 'output' size (2) do not match, zrh size should be at least 3 times the "
       "output size (6)\nERROR: 'L' : 'output' size (2) and 'biases' size (6) do not match, should be equal\n"},
      {"gru3 input", tensor("x", 5) + "," + tensor("h", 2) + "," + tensor("z", 6) + "," + tensor("r", 6),
       layer("gru3", "L",
             "\"input\":\"x\",\"output\":\"h\",\"recurrent_weights\":\"wh\",\"biases\":\"b\",\"zrh\":\"z\","
             "\"recur\":\"r\""),
       {{"wh", zeros(12)}, {"b", zeros(12)}},
       "ERROR: 'L' : 'input' size (5) and 'output' size (2) do not match, input should be at least 3 times the "
       "output size (6)\n"},
      {"sparse gru sizes", tensor("x", 40) + "," + tensor("h", 16) + "," + tensor("z", 48) + "," + tensor("r", 48),
       layer("lpc_sparse_gru", "L",
             "\"input\":\"x\",\"output\":\"h\",\"diag_weights\":\"d\",\"recurrent_weights\":\"w\","
             "\"biases\":\"b\",\"zrh\":\"z\",\"recur\":\"r\",\"indices\":\"i\""),
       {{"d", zeros(40)}, {"w", zeros(16)}, {"b", zeros(80)}, {"i", zeros(4)}},
       "ERROR: 'L' : 'input' size (40) must be exactly divisiable by 16\n"
       "ERROR: 'L' : 'diag_weights' size (40) must be exactly divisiable by 16\n"
       "ERROR: 'L' : 'output' size (16) and 'input' size (40) do not match, input should be 3 * output\n"
       "ERROR: 'L' : 'recurrent_weights' size (16), 'input' size (40), and  'indices' size (4) do not match, the "
       "following must be true: indices_sz - recurrent_weights_sz/16 == input_sz / 16\n"},
      {"sparse gru indices", tensor("x", 48) + "," + tensor("h", 16) + "," + tensor("z", 48) + "," + tensor("r", 48),
       layer("lpc_sparse_gru", "L",
             "\"input\":\"x\",\"output\":\"h\",\"diag_weights\":\"d\",\"recurrent_weights\":\"w\","
             "\"biases\":\"b\",\"zrh\":\"z\",\"recur\":\"r\",\"indices\":\"i\""),
       // Three groups of 16 and one block of weights; the block reads state element 16 of 16.
       {{"d", zeros(48)}, {"w", zeros(16)}, {"b", zeros(96)}, {"i", {1, 16, 0, 0}}},
       "ERROR: 'L' : 'indices' ('i') do not describe the blocks of 'recurrent_weights' ('w'): counts and indices "
       "must be whole numbers, indices below the output size (16) and the counts must add up to 1\n"},
      {"mdense", tensor("x", 2) + "," + y3 + "," + tensor("m", 5),
       layer("mdense", "L",
             "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\",\"factor\":\"f\","
             "\"memory\":\"m\",\"nochannels\":2"),
       {{"w", zeros(12)}, {"b", zeros(5)}, {"f", zeros(4)}},
       "ERROR: 'L' : 'output' size (3) and 'biases' size (5) do not match, should be output_sz * no_channels (2)\n"
       "ERROR: 'L' : 'output' size (3) and 'memory' size (5) do not match, should be at least output_sz * "
       "no_channels (2)\nERROR: 'L' : 'output' size (3) and 'factor' size (4) do not match, should be output_sz * "
       "no_channels (2)\n"},
  };
  // The expected text is compared whole, so a case also fails when an additional message appears.
  for (const CheckCase &c : cases) EXPECT_EQ(check(c), c.expected) << c.what;
}

TEST(LayerChecks, VerboseListing) {
  // The six weights are listed as 2 x 3, input size by output size, and not as a plain count.
  TestNet t(symbols(tensor("x", 2) + "," + tensor("y", 3),
                    layer("dense", "d", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\","
                                        "\"activation\":\"relu\""),
                    "x", "y"),
            {{"w", zeros(6)}, {"b", zeros(3)}});
  // The listing goes to standard output, unlike the error messages, so it is captured with
  // stdout_of.
  EXPECT_EQ(dnntest::stdout_of([&] { EXPECT_TRUE(t.net.check_sizes(true)); }),
            "'d' (dense):\n    input       : 'x' (2)\n    output      : 'y' (3)\n    weights     : 'w' (2 x 3)\n"
            "    biases      : 'b' (3)\n    activation  : 'relu'\n");
}

// Fixes the layout of the weights: one row per input, one column per output. With the rows {1, 2,
// 3} and {4, 5, 6} the first output is 1 * 1 + 10 * 4 + 0.5 = 41.5, then 2 + 50 = 52 and 3 + 60 =
// 63. A transposed table would give other sums.
TEST(Layers, DenseWorkedExample) {
  TestNet t(symbols(tensor("x", 2) + "," + tensor("y", 3),
                    layer("dense", "d", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\""), "x",
                    "y"),
            {{"w", {1, 2, 3, 4, 5, 6}}, {"b", {0.5, 0, 0}}});
  auto e = t.exec();
  EXPECT_EQ(step(*e, {1, 10}), (V{41.5f, 52, 63}));
}

// Feeds a single 1 followed by zeros, so each output shows the weight that the 1 meets at that
// step. It meets the last weight first and moves towards the first one as it ages: 3, 2, 1, and
// then 0 once it has left the kernel of three frames.
TEST(Layers, Conv1DNewestFrameMeetsTheLastRow) {
  // Three weights for one input and one output make a kernel of 3, so the layer uses the first
  // three of the five memory values. The 9 and 8 behind them are there to show a write past that
  // part.
  TestNet t(symbols(tensor("x", 1) + "," + tensor("y", 1) + "," + tensor("m", 5),
                    layer("conv1d", "c",
                          "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\",\"memory\":\"m\""),
                    "x", "y"),
            {{"w", {1, 2, 3}}, {"b", {0}}}, {{"m", {0, 0, 0, 9, 8}}});
  auto e = t.exec();
  V out;
  for (double in : {1, 0, 0, 0}) out.push_back(step(*e, {in})[0]);
  EXPECT_EQ(out, (V{3, 2, 1, 0}));
  // Memory past kernel x input is never touched.
  EXPECT_EQ(values(e->state()->get_tensor("m"))[3], 9.0f);
  EXPECT_EQ(values(e->state()->get_tensor("m"))[4], 8.0f);
}

// The input is cut to a whole number and then held within the table's four rows: 2.9 reads row 2,
// -0.5 becomes row 0, and 7 is brought back to row 3. The second layer reads the same row but adds
// it to its output.
TEST(Layers, EmbeddingSelectsARowOfTheTable) {
  TestNet t(symbols(tensor("x", 1) + "," + tensor("y", 1) + "," + tensor("a", 1),
                    layer("embedding", "e", "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\"") + "," +
                        layer("embedding", "s", "\"input\":\"x\",\"output\":\"a\",\"weights\":\"w\",\"accumulate\":1"),
                    "x", "y"),
            {{"w", {10, 11, 12, 13}}});
  auto e = t.exec();
  EXPECT_EQ(step(*e, {2.9})[0], 12.0f);
  EXPECT_EQ(step(*e, {-0.5})[0], 10.0f);
  EXPECT_EQ(step(*e, {7})[0], 13.0f);
  // A NaN has no whole number to convert to; the expected row is 0.
  EXPECT_EQ(step(*e, {NAN})[0], 10.0f);
  // Past the 32-bit range the index is the most negative integer: row 0.
  EXPECT_EQ(step(*e, {1e30})[0], 10.0f);
  EXPECT_EQ(step(*e, {-1e30})[0], 10.0f);
  // The accumulating layer still holds the sum over the six steps, 65, while y held just the
  // latest row each time.
  EXPECT_EQ(values(e->state()->get_tensor("a"))[0], 12 + 10 + 13 + 10 + 10 + 10.0f);
}

// The output may be the same tensor as either input. Written over b, the sum becomes an addend of
// the next step: 10 + 1 = 11, then 11 + 1 = 12. Written over a, nothing builds up, because the
// network input replaces a at the next step.
TEST(Layers, AddWritesOverEitherAddend) {
  std::string state = tensor("a", 2) + "," + tensor("b", 2);
  TestNet over_b(symbols(state, layer("add", "p", "\"input_a\":\"a\",\"input_b\":\"b\",\"output\":\"b\""), "a", "b"),
                 {}, {{"b", {10, 20}}});
  auto e = over_b.exec();
  EXPECT_EQ(step(*e, {1, 2}), (V{11, 22}));
  EXPECT_EQ(step(*e, {1, 2}), (V{12, 24}));
  TestNet over_a(symbols(state, layer("add", "p", "\"input_a\":\"a\",\"input_b\":\"b\",\"output\":\"a\""), "a", "a"),
                 {}, {{"b", {10, 20}}});
  auto f = over_a.exec();
  EXPECT_EQ(step(*f, {1, 2}), (V{11, 22}));
}

// Forward subtracts the offset and divides by the scaling, reverse multiplies and adds. A scaling
// of 0 is treated differently in the two directions, so for such an element reverse does not undo
// forward.
TEST(Layers, OffsetScalingBothWays) {
  std::string state = tensor("x", 2) + "," + tensor("y", 2) + "," + tensor("m", 4);
  dnntest::Table p = {{"o", {1, 2}}, {"s", {2, 0}}};
  TestNet fwd(symbols(state, layer("offsetscaling", "n",
                                   "\"input\":\"x\",\"output\":\"y\",\"memory\":\"m\",\"offset\":\"o\",\"scaling\":\"s\""),
                      "x", "y"),
              p);
  auto e = fwd.exec();
  // (3 - 1) / 2 = 1 for the first element. The second has scaling 0, which is replaced by 1 here:
  // (5 - 2) / 1 = 3.
  EXPECT_EQ(step(*e, {3, 5}), (V{1, 3}));
  e->reset();  // the working vectors survive a reset
  // The memory holds the negated offsets followed by the reciprocals of the scalings, with 1 for
  // the scaling of 0. That is why it needs twice the output size. A step is then an addition and a
  // multiplication: (3 + -1) * 0.5 = 1.
  EXPECT_EQ(values(e->state()->get_tensor("m")), (V{-1, -2, 0.5f, 1}));
  TestNet rev(symbols(state, layer("offsetscaling", "n",
                                   "\"input\":\"x\",\"output\":\"y\",\"memory\":\"m\",\"offset\":\"o\","
                                   "\"scaling\":\"s\",\"reverse\":1"),
                      "x", "y"),
              p);
  auto r = rev.exec();
  // Reverse uses the scaling as given: 1 * 2 + 1 = 3, and 3 * 0 + 2 = 2, so the second input has
  // no effect.
  EXPECT_EQ(step(*r, {1, 3}), (V{3, 2}));
}

// Covers the layers that move values around without weights: concat, select, fixed_select, delay
// and hold_zero. Each has its own network, so no state carries over from one to the next.
TEST(Layers, RoutingExamples) {
  TestNet cat(symbols(tensor("x", 2) + "," + tensor("y", 3) + "," + tensor("o", 6),
                      layer("concat", "c", "\"input\":[\"x\",\"y\"],\"output\":\"o\""), "x", "o"),
              {}, {{"y", {3, 4, 5}}, {"o", {0, 0, 0, 0, 0, 9}}});
  auto c = cat.exec();
  // The two inputs fill the first 2 + 3 = 5 places. The sixth is not written and keeps its initial
  // 9.
  EXPECT_EQ(step(*c, {1, 2}), (V{1, 2, 3, 4, 5, 9}));

  TestNet sel(symbols(tensor("x", 3) + "," + tensor("i", 2) + "," + tensor("o", 2),
                      layer("select", "s", "\"input\":\"x\",\"indices\":\"i\",\"output\":\"o\""), "x", "o"),
              {}, {{"i", {2.7, 0}}});
  auto s = sel.exec();
  // Indices come from a state tensor and are cut to whole numbers, so 2.7 picks position 2 and
  // gives 7.
  EXPECT_EQ(step(*s, {5, 6, 7}), (V{7, 5}));
  // A negative index is not an error: that output becomes NaN and the step goes on.
  QNDNN_tensor_set(s->state()->get_tensor("i"), 0, -1.0f);
  EXPECT_TRUE(std::isnan(step(*s, {5, 6, 7})[0]));
  // An index at or past the input size does stop the step. The input has 3 values, so 2 is the
  // last valid index. Since the index can change between steps, this is found while stepping and
  // not when the executor is made.
  QNDNN_tensor_set(s->state()->get_tensor("i"), 0, 3.0f);
  double in[3] = {5, 6, 7};
  EXPECT_EQ(stderr_of([&] { EXPECT_THROW(s->step_forwardptr(in, nullptr), std::bad_function_call); }),
            "ERROR: 's' : one of the indices (3) is out of the input bounds (input size: 3).\n");

  TestNet fix(symbols(tensor("x", 3) + "," + tensor("o", 3),
                      layer("fixed_select", "f", "\"input\":\"x\",\"indices\":[2,0,2],\"output\":\"o\""), "x", "o"));
  auto f = fix.exec();
  // The positions are part of the layer's configuration here. They may repeat and come in any
  // order.
  EXPECT_EQ(step(*f, {5, 6, 7}), (V{7, 5, 7}));

  // The delay in steps is the memory size divided by the input size, 3 / 1 = 3.
  TestNet del(symbols(tensor("x", 1) + "," + tensor("y", 1) + "," + tensor("m", 3),
                      layer("delay", "d", "\"input\":\"x\",\"output\":\"y\",\"memory\":\"m\""), "x", "y"));
  auto d = del.exec();
  V out;
  for (double v : {1, 2, 3, 4, 5}) out.push_back(step(*d, {v})[0]);
  // Three zeros from the fresh memory come out first, so the 1 appears at the fourth step and the
  // 2 at the fifth.
  EXPECT_EQ(out, (V{0, 0, 0, 1, 2}));

  // The countdown starts at 2 in the initial state, so two steps give zeros and the third lets the
  // input through.
  TestNet hold(symbols(tensor("x", 2) + "," + tensor("y", 2) + "," + tensor("c", 1),
                       layer("hold_zero", "h", "\"input\":\"x\",\"output\":\"y\",\"countdown\":\"c\""), "x", "y"),
               {}, {{"c", {2}}});
  auto h = hold.exec();
  EXPECT_EQ(step(*h, {1, 2}), (V{0, 0}));
  EXPECT_EQ(step(*h, {1, 2}), (V{0, 0}));
  EXPECT_EQ(step(*h, {1, 2}), (V{1, 2}));
  h->reset();
  // A reset brings back the initial value of the countdown, so the zeros would start again.
  EXPECT_EQ(values(h->state()->get_tensor("c")), (V{2}));
}

// x and m are both placed at 0, and y at 5, clear of both. The sizes are valid, so the refusal
// comes from the overlap check, which runs when the layer is bound and not in check_sizes.
TEST(Layers, DelayRefusesOverlappingTensors) {
  TestNet t(symbols(tensor("x", 1, 0) + "," + tensor("y", 1, 5) + "," + tensor("m", 3, 0),
                    layer("delay", "d", "\"input\":\"x\",\"output\":\"y\",\"memory\":\"m\""), "x", "y"));
  EXPECT_EQ(stderr_of([&] { EXPECT_THROW(t.exec(), std::bad_function_call); }),
            "ERROR: 'd' : input and memory state cannot overlap\n");
}

// A sampling network with three scores and the given boost and floor. std::to_string writes six
// decimals, so finer values would be rounded on their way into the JSON.
std::string pdf_net(double boost, double floor) {
  return symbols(tensor("x", 3) + "," + tensor("c", 3) + "," + tensor("s", 1),
                 layer("sample_pdf", "p",
                       "\"input\":\"x\",\"cdf\":\"c\",\"output\":\"s\",\"boost\":" + std::to_string(boost) +
                           ",\"floor\":" + std::to_string(floor)),
                 "x", "s");
}

// Checks the cumulative sums left in the cdf tensor as well as the drawn index. They need not end
// at 1, because the draw is scaled by the last sum.
TEST(Layers, SamplePdfDistributions) {
  // The first draw of a fresh state is the generator's first value from seed 0.
  const float r0 = 0.548813522f;
  TestNet plain(symbols(tensor("x", 2) + "," + tensor("c", 2) + "," + tensor("s", 1),
                        layer("sample_pdf", "p", "\"input\":\"x\",\"cdf\":\"c\",\"output\":\"s\""), "x", "s"));
  auto e = plain.exec();
  // Follows the draw by hand: 0.946203232 * 0.548813522 is about 0.519, which is not below the
  // first sum of 0.239, so index 1 is expected.
  EXPECT_EQ(step(*e, {0.25, 0.75})[0], 0.946203232f * r0 < 0.239240646f ? 0.0f : 1.0f);
  EXPECT_EQ(values(e->state()->get_tensor("c")), (V{0.239240646f, 0.946203232f}));
  // Set on the network, so it applies to the executor made next; a new executor also starts with a
  // fresh generator.
  EXPECT_TRUE(plain.net.set_layer_property("p", "boost", 1.0f));
  auto b = plain.exec();
  step(*b, {0.25, 0.75});
  // The boost shifts weight to the larger score: the first one's share of the total falls from
  // about 0.253 to 0.0598 / 0.5383, about 0.111.
  EXPECT_EQ(values(b->state()->get_tensor("c")), (V{0.0598101616f, 0.538291454f}));
  TestNet fl(pdf_net(0, 0.2));
  auto f = fl.exec();
  step(*f, {0.1, 0.2, 0.7});
  V cdf = values(f->state()->get_tensor("c"));
  // The floor of 0.2 removes the score 0.1 entirely, so the first sum is exactly 0.
  EXPECT_EQ(cdf[0], 0.0f);
  // Every score below a fifth of the total gives nothing. The second value is a small difference
  // of two floats near 0.11, so it agrees with the exact 0.00107565522 only to within their
  // rounding (two units in the last place): the float computation gives 0.00107564.
  EXPECT_NEAR(cdf[1], 0.00107565522, 2e-8);
  // A narrower band around the float result, which lies about 1.5e-8 below the exact value and so
  // needs the wider band above.
  EXPECT_NEAR(cdf[1], 0.00107564, 5e-9);
  // The tolerance is 2^-24, two units in the last place for a float between 0.25 and 0.5.
  EXPECT_NEAR(cdf[2], 0.469874203, 0.5 * 0x1p-23);
  // A score of exactly 0 gives a NaN distribution and the last index.
  EXPECT_EQ(step(*f, {0.1, 0.0, 0.7})[0], 2.0f);
}

// With one score the answer is 0 whatever is drawn, but the step must still use up one random
// number. Skipping the draw would shift the sequence for whatever draws from this state next.
TEST(Layers, SamplePdfOfOneScoreStillDraws) {
  TestNet one(symbols(tensor("x", 1) + "," + tensor("c", 1) + "," + tensor("s", 1),
                      layer("sample_pdf", "p", "\"input\":\"x\",\"cdf\":\"c\",\"output\":\"s\""), "x", "s"));
  auto e = one.exec();
  EXPECT_EQ(step(*e, {0.5})[0], 0.0f);
  qn::dnn::State fresh(&one.net);
  // Takes one number from a second state with the same seed, to match the one the step has used.
  // The next numbers of both then have to agree.
  fresh.urand();
  EXPECT_EQ(e->state()->urand(), fresh.urand());
}

TEST(Layers, Argmax) {
  TestNet t(symbols(tensor("x", 4) + "," + tensor("o", 1), layer("argmax", "a", "\"input\":\"x\",\"output\":\"o\""),
                    "x", "o"));
  auto e = t.exec();
  // Of two equal maxima the first wins, so the 3 at position 1 is chosen.
  EXPECT_EQ(step(*e, {1, 3, 3, 2})[0], 1.0f);
  // Comparisons with NaN are false. A NaN in the first place is therefore never replaced, while
  // one further on, as in the next line, is passed over and the 5 at position 2 wins.
  EXPECT_EQ(step(*e, {NAN, 5, 0, 0})[0], 0.0f);
  EXPECT_EQ(step(*e, {2, NAN, 5, 0})[0], 2.0f);
  // The activation works in place: four equal scores turn into 1/4 each in the input tensor x
  // itself, so a layer that reads x afterwards sees the changed values.
  EXPECT_TRUE(t.net.set_layer_property("a", "activation", std::string("softmax")));
  auto s = t.exec();
  step(*s, {0, 0, 0, 0});
  EXPECT_EQ(values(s->state()->get_tensor("x")), (V{0.25f, 0.25f, 0.25f, 0.25f}));
}

TEST(Layers, SparseColumnTensorGroups) {
  // Read as a count for each group of 16, followed by the index of each of its blocks: the first
  // group has 0 blocks, the second has 1, with index 5.
  float indices[] = {0, 1, 5};
  float weights[16] = {1};
  qn::dnn::layers::SparseColumnTensor s(32, indices, weights);
  // Groups without blocks are not kept. Just the second group remains, starting at element 16.
  ASSERT_EQ(s.groups().size(), 1u);
  EXPECT_EQ(s.groups()[0].first, 16u);
  EXPECT_EQ(s.groups()[0].count, 1u);
  ASSERT_EQ(s.blocks().size(), 1u);
  EXPECT_EQ(s.blocks()[0].index, 5u);
  // The empty group takes up no weights, so this block begins at the first one.
  EXPECT_TRUE(s.blocks()[0].weights[0] == 1.0f);
  // Size 0 has no groups, so null pointers are accepted here.
  qn::dnn::layers::SparseColumnTensor empty(0, nullptr, nullptr);
  EXPECT_TRUE(empty.groups().empty());
  // Counts past the indices, fractions and negative numbers are refused before anything is read.
  float past[] = {5, 1};
  // A count of 0.5 is not a whole number.
  float frac[] = {0.5f, 0};
  // One block, but with the index -1.
  float neg[] = {1, -1};
  EXPECT_FALSE(qn::dnn::layers::SparseColumnTensor::validate(16, 16, past, 2, 16));
  EXPECT_FALSE(qn::dnn::layers::SparseColumnTensor::validate(16, 16, frac, 2, 0));
  EXPECT_FALSE(qn::dnn::layers::SparseColumnTensor::validate(16, 16, neg, 2, 16));
  EXPECT_TRUE(qn::dnn::layers::SparseColumnTensor::validate(32, 16, indices, 3, 16));
}

// x is 48 long and placed at 0, h is 16 long and placed at 32, so h lies on the last 16 elements
// of x. The sizes and indices are otherwise valid: one block with index 3 in the first group, none
// in the other two. What remains to refuse is the overlap, found when the layer is bound.
TEST(Layers, SparseGruRefusesOverlappingInputAndOutput) {
  TestNet t(symbols(tensor("x", 48, 0) + "," + tensor("h", 16, 32) + "," + tensor("z", 48) + "," + tensor("r", 48),
                    layer("lpc_sparse_gru", "g",
                          "\"input\":\"x\",\"output\":\"h\",\"diag_weights\":\"d\",\"recurrent_weights\":\"w\","
                          "\"biases\":\"b\",\"zrh\":\"z\",\"recur\":\"r\",\"indices\":\"i\""),
                    "x", "h"),
            {{"d", zeros(48)}, {"w", zeros(16)}, {"b", zeros(96)}, {"i", {1, 3, 0, 0}}});
  EXPECT_EQ(stderr_of([&] { EXPECT_THROW(t.exec(), std::bad_function_call); }),
            "ERROR: 'g' : input and output state cannot overlap\n");
}

TEST(Layers, MDenseChannels) {
  qn::dnn::Net net;
  std::unique_ptr<qn::dnn::Layer> m(qn::dnn::Layer_NewByName(&net, "mdense", "m"));
  // A number of channels below 1 is refused with a warning, so 0.9 fails. 2.7 is accepted further
  // down although it is not whole.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(m->set_property("nochannels", qn::dnn::SpecValue(0.9f))); }),
            "WARN: MDense number of channels cannot be less than 1\n");
  EXPECT_TRUE(m->set_property("nochannels", qn::dnn::SpecValue(2.7f)));
  // With one channel and unit factors the output is tanh(x . W + b), rebuilt from 0 every step.
  TestNet t(symbols(tensor("x", 1) + "," + tensor("y", 1) + "," + tensor("mem", 1),
                    layer("mdense", "m",
                          "\"input\":\"x\",\"output\":\"y\",\"weights\":\"w\",\"biases\":\"b\",\"factor\":\"f\","
                          "\"memory\":\"mem\""),
                    "x", "y"),
            {{"w", {2}}, {"b", {0}}, {"f", {1}}});
  auto e = t.exec();
  // 0.25 * 2 + 0 = 0.5, the value that goes into tanh. It is passed through the library's own
  // activation in place, so the comparison can be exact even if that function differs slightly
  // from the standard tanh.
  float want[1] = {0.5f};
  QNDNN_activation(QNDNN_ACTIVATION_TANH, want, want, 1);
  EXPECT_EQ(step(*e, {0.25})[0], want[0]);
  // The same input again gives the same output, which would fail if the memory carried sums over
  // from the step before.
  EXPECT_EQ(step(*e, {0.25})[0], want[0]);
}

// Changes a layer's output on a running executor. The executor's own layers are bound again and
// its state is kept, while the network and executors made later stay as they were.
TEST(Layers, RebindingFollowsTheNewConfiguration) {
  TestNet t(symbols(tensor("x", 2) + "," + tensor("y", 2) + "," + tensor("z", 2),
                    layer("copy", "c", "\"input\":\"x\",\"output\":\"y\"") + "," +
                        layer("concat", "k", "\"input\":[\"x\"],\"output\":\"z\""),
                    "x", "y"));
  auto e = t.exec();
  EXPECT_EQ(step(*e, {1, 2}), (V{1, 2}));
  // From here the copy writes to z, the tensor the concat writes as well. Both put the same input
  // there, so the order of the layers does not show in the result.
  EXPECT_TRUE(e->set_layer_property("c", "output", std::string("z")));
  step(*e, {3, 4});
  // The concat was bound again as well and still copies its one input once.
  EXPECT_EQ(values(e->state()->get_tensor("z")), (V{3, 4}));
  // Nothing writes y any more, so it keeps the values of the first step. This also shows that
  // rebinding did not clear the state.
  EXPECT_EQ(values(e->state()->get_tensor("y")), (V{1, 2}));
  // The network's own template is unchanged: a new executor copies into y.
  auto f = t.exec();
  EXPECT_EQ(step(*f, {5, 6}), (V{5, 6}));
  // A change that cannot bind fails the call.
  EXPECT_FALSE(stderr_of([&] { EXPECT_FALSE(e->set_layer_property("c", "output", std::string("nope"))); }).empty());
}

// The layers held by the network act as templates: a copy takes over the configuration, starts
// unbound and can be bound without touching the original. Several executors can therefore be made
// from one network.
TEST(Layers, UnboundCopyIsIndependent) {
  TestNet t(symbols(tensor("x", 2) + "," + tensor("y", 2), layer("copy", "c", "\"input\":\"x\",\"output\":\"y\""),
                    "x", "y"));
  const qn::dnn::Layer &tpl = *t.net.layers()[0];
  std::unique_ptr<qn::dnn::Layer> copy(tpl.unbound_copy());
  EXPECT_FALSE(copy->bound());
  EXPECT_EQ(copy->name(), "c");
  // A state made directly from the network, so the copy can be bound without an executor.
  qn::dnn::State state(&t.net);
  copy->bind(&state);
  EXPECT_TRUE(copy->bound());
  // Binding the copy must leave the template unbound; if the two shared their binding, later
  // copies would depend on this state.
  EXPECT_FALSE(tpl.bound());
}

}  // namespace
