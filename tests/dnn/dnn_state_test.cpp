// The state block: layout of declared and appended tensors, initial conditions, reset and the
// random generator.
#include "dnn/dnn_state.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "tests/dnn/dnn_test_util.h"

namespace {

using dnntest::values;
using V = std::vector<float>;

// "a" ends at 10 + 4 = 14, the furthest end among the placed tensors, so "b" with offset -1 is
// appended there and the total is 14 + 3 = 17. The gap from 2 to 9 belongs to no tensor but still
// counts.
TEST(State, PlacedTensorsFirstThenAppendedOnes) {
  qn::dnn::Net net;
  ASSERT_TRUE(net.add_state_tensor("a", 10, 4));
  ASSERT_TRUE(net.add_state_tensor("b", -1, 3));
  ASSERT_TRUE(net.add_state_tensor("c", 0, 2));
  qn::dnn::State s(&net);
  EXPECT_EQ(s.total(), 17u);
  EXPECT_EQ(s.tensor_offset("a"), 10u);
  EXPECT_EQ(s.tensor_offset("c"), 0u);
  EXPECT_EQ(s.tensor_offset("b"), 14u);
  EXPECT_EQ(net.tensor_offset("b"), -1);  // the declared offset, not the place in the block
  EXPECT_EQ(s.get_tensor("b")->data, s.global_memory()->data + 14);
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  // Both printed forms list tensors in the order of declaration, not by their place in the block:
  // "c" comes last although it lies at 0.
  s.print(out);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "    Tensor: 'a' (4)\n    Tensor: 'b' (3)\n    Tensor: 'c' (2)\n");
  QNTP_dystr_clear(out);
  s.printl(out);
  EXPECT_STREQ(QNTP_dystr_cstr(out),
               "{\"state_tensors\":[{\"name\":\"a\",\"size\":4,\"offset\":10},{\"name\":\"b\",\"size\":3,"
               "\"offset\":14},{\"name\":\"c\",\"size\":2,\"offset\":0}]}");
  QNTP_dystr_delete(out);
}

// The block reaches to the furthest end, max(4, 6) = 6, rather than the sum of sizes. Index 3 of
// "q" is the same float as the last one of "p".
TEST(State, DeclaredOverlapsShareFloats) {
  qn::dnn::Net net;
  net.add_state_tensor("p", 0, 4);
  net.add_state_tensor("q", 0, 6);
  qn::dnn::State s(&net);
  EXPECT_EQ(s.total(), 6u);
  QNDNN_tensor_set(s.get_tensor("q"), 3, 7.0f);
  EXPECT_EQ(QNDNN_tensor_idx(s.get_tensor("p"), 3), 7.0f);
}

TEST(State, InitialConditionsResetAndSetInit) {
  qn::dnn::Net net;
  net.add_state_tensor("h", -1, 3);
  QNTP_doublearray *ic = QNTP_doublearray_new();
  for (double v : {1.0, 2.0, 3.0}) QNTP_doublearray_add(ic, v);
  ASSERT_TRUE(net.set_initial_condition("h", ic));
  QNTP_doublearray_add(ic, 4.0);
  EXPECT_FALSE(net.set_initial_condition("h", ic));  // one too many: the earlier one stays
  QNTP_doublearray_delete(ic);
  qn::dnn::State s(&net);
  EXPECT_EQ(values(s.get_tensor("h")), (V{1, 2, 3}));
  QNDNN_tensor_fill(s.get_tensor("h"), 9.0f);
  s.reset();
  EXPECT_EQ(values(s.get_tensor("h")), (V{1, 2, 3}));
  QNDNN_tensor_fill(s.get_tensor("h"), 5.0f);
  // Takes the current contents as the new initial condition, so the later reset brings back the
  // fives and not 1, 2, 3.
  s.set_init();
  QNDNN_tensor_fill(s.get_tensor("h"), 0.0f);
  s.reset();
  EXPECT_EQ(values(s.get_tensor("h")), (V{5, 5, 5}));
}

// Loading the table does not compare sizes, and a key that names no tensor is accepted too. The
// mismatch of 3 values against 4 floats only shows when the state is built.
TEST(State, AnInitialConditionOfTheWrongSizeFailsConstruction) {
  qn::dnn::Net net;
  net.add_state_tensor("h", -1, 4);
  QNTP_str2doublearray *t = dnntest::make_table({{"h", {1, 2, 3}}, {"unused", {1}}});
  EXPECT_TRUE(net.load_initial_conditions_lookup(t));
  QNTP_str2doublearray_delete(t);
  try {
    qn::dnn::State s(&net);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "initial condition and tensor size do not match!");
  }
}

TEST(State, MersenneTwisterFromSeedZero) {
  qn::dnn::Net net;
  net.add_state_tensor("x", -1, 1);
  qn::dnn::State a(&net), b(&net);
  // The first 32-bit output from seed 0 is 2357136044.
  EXPECT_EQ(a.randint(), static_cast<int32_t>(2357136044u & 0x7FFFFFFFu));
  EXPECT_EQ(a.randint() >= 0, true);
  // A reset also restarts the generator, so the first draw repeats: 2357136044 with its top bit
  // cleared is 209652396.
  a.reset();
  EXPECT_EQ(a.randint(), 209652396);
  a.reset();
  EXPECT_EQ(a.urand(), 0.548813522f);
  EXPECT_EQ(b.urand(), 0.548813522f);
  std::mt19937 reference(0);
  // Skips one draw, because b has already used its first output for the urand check above.
  reference();
  // The twister holds 624 words, so 2000 draws pass through several refills of its state.
  for (int i = 0; i < 2000; ++i) {
    uint32_t u = static_cast<uint32_t>(reference());
    ASSERT_EQ(b.urand(), static_cast<float>(u) * 2.3283064e-10f);
    int32_t r = a.randint();
    ASSERT_GE(r, 0);
  }
}

// With no tensors there is no block at all: lookups, even with a null name, give null, and reset
// must cope with the missing memory.
TEST(State, NoStateTensors) {
  qn::dnn::Net net;
  qn::dnn::State s(&net);
  EXPECT_EQ(s.global_memory(), nullptr);
  EXPECT_EQ(s.get_tensor("x"), nullptr);
  EXPECT_EQ(s.get_tensor(static_cast<const char *>(nullptr)), nullptr);
  s.reset();
}

TEST(State, SizesFromDataAreBounded) {
  qn::dnn::Net net;
  // The size limit is checked at declaration, while a large offset is accepted there and only
  // refused when the block is laid out.
  EXPECT_FALSE(net.add_state_tensor("huge", -1, qn::dnn::kMaxStateFloats + 1));
  ASSERT_TRUE(net.add_state_tensor("a", 2147483647, 1));  // placed past the most the block may hold
  EXPECT_THROW(qn::dnn::State s(&net), std::runtime_error);
}

}  // namespace
