// The encoder-decoder: loading, the attention's size rules, and conversions that stop or run to
// the maximum length (tests/ref/dnn_numpy.py checks a random model against numpy).
#include "dnn/dnn_encdec.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/dnn/dnn_test_util.h"

namespace {

using dnntest::layer;
using dnntest::tensor;

std::string model(const std::string &type, int stop, int max_length, int enc_state = 1) {
  return dnntest::walk_encdec(type, 1, stop, max_length, enc_state);
}

struct Model {
  qn::dnn::EncoderDecoder m;
  bool loaded;
  explicit Model(const std::string &json) {
    loaded = m.load_json(json.c_str());
    QNTP_str2doublearray *t = dnntest::make_table({{"table", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}});
    if (loaded) loaded = m.load_decoder_parameters_lookup(t);
    QNTP_str2doublearray_delete(t);
  }
};

std::vector<int> ints(const QNTP_intarray *a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) v.push_back(QNTP_intarray_idx(a, i));
  return v;
}

void count(qn::dnn::State *, void *user) { ++*static_cast<int *>(user); }

TEST(EncoderDecoder, StopsWithoutTheStopToken) {
  Model md(model("seq2seq", 4, 10));
  ASSERT_TRUE(md.loaded);
  std::unique_ptr<qn::dnn::EncoderDecoderExec> e(md.m.new_executor());
  int enc_steps = 0;
  e->set_encoder_callback(count, &enc_steps);
  QNTP_intarray *in = QNTP_intarray_new(), *out = QNTP_intarray_new();
  QNTP_intarray_add(in, 3);
  QNTP_intarray_add(in, 5);
  // Start token 1, then 2, 3, and 4 is the stop token: two symbols, true.
  EXPECT_TRUE(e->convert(in, out));
  EXPECT_EQ(ints(out), (std::vector<int>{2, 3}));
  EXPECT_EQ(enc_steps, 2);
  EXPECT_TRUE(e->convert(in, out));  // every state is reset first: the same again
  EXPECT_EQ(ints(out), (std::vector<int>{2, 3}));
  QNTP_intarray_clear(in);
  EXPECT_TRUE(e->convert(in, out));  // an empty input runs the decoder from a zero context
  EXPECT_EQ(ints(out), (std::vector<int>{2, 3}));
  EXPECT_FALSE(e->convert(nullptr, out));
  QNTP_intarray_delete(in);
  QNTP_intarray_delete(out);
}

// An encoder whose input holds more than one float takes each symbol as the first of them, the
// rest as the step before left it (0 after the reset): the conversion goes on as with one.
TEST(EncoderDecoder, AWiderEncoderInputTakesTheSymbolFirst) {
  Model md(dnntest::walk_encdec("seq2seq", 1, 4, 10, 1, 3));
  ASSERT_TRUE(md.loaded);
  std::unique_ptr<qn::dnn::EncoderDecoderExec> e(md.m.new_executor());
  std::vector<std::vector<float>> seen;
  struct Seen {
    std::vector<std::vector<float>> *inputs;
  } user{&seen};
  e->set_encoder_callback(
      [](qn::dnn::State *st, void *u) {
        static_cast<Seen *>(u)->inputs->push_back(dnntest::values(st->get_tensor("sym")));
      },
      &user);
  QNTP_intarray *in = QNTP_intarray_new(), *out = QNTP_intarray_new();
  QNTP_intarray_add(in, 3);
  QNTP_intarray_add(in, 5);
  EXPECT_TRUE(e->convert(in, out));
  EXPECT_EQ(ints(out), (std::vector<int>{2, 3}));
  EXPECT_EQ(seen, (std::vector<std::vector<float>>{{3, 0, 0}, {5, 0, 0}}));
  QNTP_intarray_delete(in);
  QNTP_intarray_delete(out);
}

TEST(EncoderDecoder, NeverStoppingRunsToMaxLength) {
  Model md(model("seq2seq", 99, 5));
  ASSERT_TRUE(md.loaded);
  std::unique_ptr<qn::dnn::EncoderDecoderExec> e(md.m.new_executor());
  QNTP_intarray *in = QNTP_intarray_new(), *out = QNTP_intarray_new();
  QNTP_intarray_add(in, 1);
  EXPECT_FALSE(e->convert(in, out));
  EXPECT_EQ(ints(out), (std::vector<int>{2, 3, 4, 5, 6}));
  QNTP_intarray_delete(in);
  QNTP_intarray_delete(out);
}

TEST(EncoderDecoder, LoadingAndExecutorRefusals) {
  EXPECT_FALSE(Model(model("seq2seq", 4, 0)).loaded);
  EXPECT_FALSE(Model(model("seq2seq", 4, 2000000)).loaded);  // past the most a conversion may produce
  std::string no_vl = model("seq2seq", 4, 5);
  no_vl.replace(no_vl.find("\"symbol_version\":2"), 18, "\"symbol_version\":1");
  EXPECT_FALSE(Model(no_vl).loaded);
  std::string bad_att = model("seq2seq", 4, 5);
  bad_att.replace(bad_att.find("\"attention\":{\"version\":1"), 24, "\"attention\":{\"version\":2");
  EXPECT_FALSE(Model(bad_att).loaded);
  qn::dnn::EncoderDecoder m;
  EXPECT_FALSE(m.load_json(static_cast<const char *>(nullptr)));
  EXPECT_FALSE(m.load_json("{\"version\":1}"));
  // A failed load keeps nothing of what it built: the model is still empty.
  EXPECT_FALSE(m.load_json(no_vl.c_str()));
  EXPECT_FALSE(m.encoder().has_state_tensor("sym"));

  Model other(model("bahdanau", 4, 5));
  ASSERT_TRUE(other.loaded);
  try {
    delete other.m.new_executor();
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "could not make all sub-executors");
  }
  Model sizes(model("seq2seq", 4, 5, 8));
  ASSERT_TRUE(sizes.loaded);
  try {
    delete sizes.m.new_executor();
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "all tensor sizes must be the same");
  }
  EXPECT_THROW(qn::dnn::att::Seq2Seq(8, 8, 6), std::invalid_argument);
  try {
    qn::dnn::att::Seq2Seq s(0, 0, 0);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "tensor size must be larger than zero");
  }
}

TEST(EncoderDecoder, AttentionPassesTheContext) {
  qn::dnn::att::Seq2Seq s(3, 3, 3);
  QNDNN_tensor *t = QNDNN_tensor_new(5, 0, nullptr, 0);
  QNDNN_tensor_fill(t, 2.0f);
  EXPECT_TRUE(s.process_encoder_output(t));
  EXPECT_EQ(dnntest::values(s.next_decoder_input()), (std::vector<float>{2, 2, 2}));
  EXPECT_TRUE(s.process_decoder_output(nullptr));  // nothing copied
  s.reset_state();
  EXPECT_EQ(dnntest::values(s.next_decoder_input()), (std::vector<float>{0, 0, 0}));
  QNDNN_tensor_delete(t);
  qn::dnn::AttenionSpec spec("seq2seq", 2, 2, 2);
  std::unique_ptr<qn::dnn::AttentionExec> a(spec.new_executor());
  EXPECT_NE(a, nullptr);
  spec.change_type("other");
  EXPECT_EQ(spec.new_executor(), nullptr);
}

TEST(EncoderDecoder, StepwiseUse) {
  Model md(model("seq2seq", 4, 10));
  std::unique_ptr<qn::dnn::EncoderDecoderExec> e(md.m.new_executor());
  int stops = 0;
  e->set_decoder_stop_callback([](void *u) { ++*static_cast<int *>(u); }, &stops);
  double sym = 2;
  e->reset();
  EXPECT_TRUE(e->step_forwardptr(&sym));
  EXPECT_TRUE(e->step_forwardptr(nullptr));  // the decoder loop: it stops
  EXPECT_EQ(stops, 1);
  QNTP_doublematrix *m = QNTP_doublematrix_new(2, 1);
  e->reset();
  EXPECT_TRUE(e->forward(m));
  QNTP_doublematrix_delete(m);
}

}  // namespace
