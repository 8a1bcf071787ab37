// The encoder-decoder: loading, the attention's size rules, and conversions that stop or run to
// the maximum length (tests/ref/dnn_numpy.py checks a random model against numpy).
#include "dnn/dnn_encdec.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "tests/dnn/dnn_test_util.h"

namespace {

using dnntest::layer;
using dnntest::tensor;

// Shorthand for the walking model with the second argument fixed at 1. The default enc_state of 1
// gives a model whose executor can be made; the refusal test passes 8 to get one that loads but
// has state sizes that disagree.
std::string model(const std::string &type, int stop, int max_length, int enc_state = 1) {
  return dnntest::walk_encdec(type, 1, stop, max_length, enc_state);
}

// Loads a model and its decoder table in one go; loaded is true when both steps succeeded, so a
// test checks it before it asks for an executor. The tests declare the executor after this object,
// so it is destroyed before the model it came from.
struct Model {
  qn::dnn::EncoderDecoder m;
  bool loaded;
  explicit Model(const std::string &json) {
    loaded = m.load_json(json.c_str());
    // The entry at index i is i + 1, which matches the walk the tests expect: 1 leads to 2, 2 to
    // 3, 3 to 4.
    QNTP_str2doublearray *t = dnntest::make_table({{"table", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}});
    if (loaded) loaded = m.load_decoder_parameters_lookup(t);
    // Freed whether or not the load worked, and before any conversion runs, so the tests rely on
    // the model not needing the table afterwards.
    QNTP_str2doublearray_delete(t);
  }
};

// Copies the array into a vector so that the test macros can compare it whole and print both sides
// on a mismatch.
std::vector<int> ints(const QNTP_intarray *a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) v.push_back(QNTP_intarray_idx(a, i));
  return v;
}

// Step counter for the callback tests: user must point to an int that outlives the executor's use
// of the callback. The state is ignored.
void count(qn::dnn::State *, void *user) { ++*static_cast<int *>(user); }

TEST(EncoderDecoder, StopsWithoutTheStopToken) {
  Model md(model("seq2seq", 4, 10));
  ASSERT_TRUE(md.loaded);
  std::unique_ptr<qn::dnn::EncoderDecoderExec> e(md.m.new_executor());
  int enc_steps = 0;
  // The callback stays set for the later conversions too, so enc_steps goes on growing through the
  // test.
  e->set_encoder_callback(count, &enc_steps);
  QNTP_intarray *in = QNTP_intarray_new(), *out = QNTP_intarray_new();
  QNTP_intarray_add(in, 3);
  QNTP_intarray_add(in, 5);
  // Start token 1, then 2, 3, and 4 is the stop token: two symbols, true.
  EXPECT_TRUE(e->convert(in, out));
  EXPECT_EQ(ints(out), (std::vector<int>{2, 3}));
  // One encoder step for each of the two input symbols. This has to be checked before the next
  // convert, which adds its own steps to the same counter.
  EXPECT_EQ(enc_steps, 2);
  EXPECT_TRUE(e->convert(in, out));  // every state is reset first: the same again
  // out was not cleared by the test, so a convert that appended would give 2, 3, 2, 3 here.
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
  // The last argument, 3, makes the encoder's input three floats wide; stop token 4 and maximum
  // length 10 are as in the first test, so the same tokens are expected.
  Model md(dnntest::walk_encdec("seq2seq", 1, 4, 10, 1, 3));
  ASSERT_TRUE(md.loaded);
  std::unique_ptr<qn::dnn::EncoderDecoderExec> e(md.m.new_executor());
  std::vector<std::vector<float>> seen;
  struct Seen {
    std::vector<std::vector<float>> *inputs;
  } user{&seen};
  // The lambda captures nothing, so it can be passed as a plain function with a user pointer; the
  // list of inputs is reached through that pointer. It copies the tensor's values at each step
  // because the next step writes to the same tensor.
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
  // One entry per step: the symbol in the first place, and the two zeros of the reset still in
  // place at the second step.
  EXPECT_EQ(seen, (std::vector<std::vector<float>>{{3, 0, 0}, {5, 0, 0}}));
  QNTP_intarray_delete(in);
  QNTP_intarray_delete(out);
}

// The walk from 1 does not meet 99 within five tokens, so the maximum length ends it. The result
// is then false, yet out still holds the five tokens produced, 2 to 6.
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
  // The replacement has the same 18 characters as the text it takes out and changes the first
  // symbol_version alone. If the text were not found, replace would throw, so the test cannot pass
  // by loading an unaltered model.
  no_vl.replace(no_vl.find("\"symbol_version\":2"), 18, "\"symbol_version\":1");
  EXPECT_FALSE(Model(no_vl).loaded);
  std::string bad_att = model("seq2seq", 4, 5);
  bad_att.replace(bad_att.find("\"attention\":{\"version\":1"), 24, "\"attention\":{\"version\":2");
  EXPECT_FALSE(Model(bad_att).loaded);
  // One object goes through all the failed loads below, so that anything left behind by one of
  // them would show in the check at the end.
  qn::dnn::EncoderDecoder m;
  EXPECT_FALSE(m.load_json(static_cast<const char *>(nullptr)));
  EXPECT_FALSE(m.load_json("{\"version\":1}"));
  // A failed load keeps nothing of what it built: the model is still empty.
  EXPECT_FALSE(m.load_json(no_vl.c_str()));
  EXPECT_FALSE(m.encoder().has_state_tensor("sym"));

  // An attention type with no executor does not stop the load; it is refused when the executor is
  // made.
  Model other(model("bahdanau", 4, 5));
  ASSERT_TRUE(other.loaded);
  try {
    // If no exception comes, delete frees the executor and FAIL reports the missing refusal. An
    // exception of another type passes the handler by and fails the test as well.
    delete other.m.new_executor();
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "could not make all sub-executors");
  }
  // Here the encoder's state size is 8 and no longer equals the others. This too is found when the
  // executor is made, not at loading, hence the assertion that the load succeeded.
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
    // Three zeros are equal to one another and so meet the rule of equal sizes; the refusal has to
    // come from the separate rule that a size is above zero.
    qn::dnn::att::Seq2Seq s(0, 0, 0);
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "tensor size must be larger than zero");
  }
}

TEST(EncoderDecoder, AttentionPassesTheContext) {
  // The context holds three values while the encoder output below holds five: the longer output is
  // accepted and the next decoder input still has three.
  qn::dnn::att::Seq2Seq s(3, 3, 3);
  QNDNN_tensor *t = QNDNN_tensor_new(5, 0, nullptr, 0);
  QNDNN_tensor_fill(t, 2.0f);
  EXPECT_TRUE(s.process_encoder_output(t));
  EXPECT_EQ(dnntest::values(s.next_decoder_input()), (std::vector<float>{2, 2, 2}));
  EXPECT_TRUE(s.process_decoder_output(nullptr));  // nothing copied
  // Without this the context would still be the 2, 2, 2 taken from the encoder; the reset puts it
  // back to zeros.
  s.reset_state();
  EXPECT_EQ(dnntest::values(s.next_decoder_input()), (std::vector<float>{0, 0, 0}));
  QNDNN_tensor_delete(t);
  qn::dnn::AttenionSpec spec("seq2seq", 2, 2, 2);
  std::unique_ptr<qn::dnn::AttentionExec> a(spec.new_executor());
  EXPECT_NE(a, nullptr);
  // The type is looked up when the executor is made, so a change after construction counts. An
  // unknown name gives a null pointer here, not an exception.
  spec.change_type("other");
  EXPECT_EQ(spec.new_executor(), nullptr);
}

// Drives the executor by hand: reset, one call per input symbol, then a call with a null pointer
// that ends the input and runs the decoder.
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
  // The decoder loop above has already run to its stop, so the executor is reset before a whole
  // matrix goes through forward.
  e->reset();
  EXPECT_TRUE(e->forward(m));
  QNTP_doublematrix_delete(m);
}

// ---- several words side by side --------------------------------------------------------------

// A small model of the letter-to-sound's shape: symbol embedding and two recurrent layers in the
// encoder; in the decoder the context copied into the state, the token's embedding joined to the
// summary, two recurrent layers, a dense layer over the phones and their argmax. Its weights are
// random, so that each word's tokens follow its state closely.
struct GruCase {
  // Label for the trace, so that a failure inside the shared comparison tells which case it came
  // from.
  const char *name;
  // Written into each recurrent layer's JSON, and also decides the length of the bias tables in
  // GruModel: six times the layer size when set, three times when 0. The two must agree.
  int reset_after;
  const char *gru_activation;  // "" for none
  // As with the recurrent layers, an empty string leaves the activation key out of the layer's
  // JSON, here and for argmax.
  const char *dense_activation;
  const char *argmax_activation;
  bool initial;  // an encoder starting state other than zero
};

// Builds the model's JSON from the sizes: hs is the width of a recurrent layer, emb that of both
// embeddings, vocab the number of tokens. The table names written here must match those GruModel
// fills.
std::string gru_model(const GruCase &c, int hs, int emb, int vocab, int max_length) {
  // Derives the table names from the layer's name, so enc1 reads enc1_wx, enc1_wh and enc1_b. Each
  // layer gets its own working memory of 6 * hs values.
  auto gru = [&](const std::string &name, const std::string &in, const std::string &out, const std::string &mem) {
    std::string p = "\"input\":\"" + in + "\",\"output\":\"" + out + "\",\"input_weights\":\"" + name +
                    "_wx\",\"recurrent_weights\":\"" + name + "_wh\",\"biases\":\"" + name +
                    "_b\",\"working_mem\":\"" + mem + "\",\"reset_after\":" + std::to_string(c.reset_after);
    // Both activation keys are written together or not at all, so the case with an empty string
    // runs on the layer's defaults for the two.
    if (*c.gru_activation)
      p += std::string(",\"activation\":\"") + c.gru_activation + "\",\"recurrent_activation\":\"true_sigmoid\"";
    return layer("gru", name, p);
  };
  // h1, h2 and summary are pieces of state, placed by the offset in the last argument. With hs =
  // 6, state has 18 values: h1 is 0 to 5, h2 6 to 11 and summary 12 to 17. Handing over state thus
  // hands over all three, and the last copy layer keeps summary equal to the newest h2.
  std::string enc = dnntest::symbols(
      tensor("state", 3 * hs, 0) + "," + tensor("h1", hs, 0) + "," + tensor("h2", hs, hs) + "," +
          tensor("summary", hs, 2 * hs) + "," + tensor("sym", 1) + "," + tensor("emb", emb) + "," +
          tensor("m1", 6 * hs) + "," + tensor("m2", 6 * hs),
      layer("embedding", "cemb", "\"input\":\"sym\",\"weights\":\"cemb\",\"output\":\"emb\"") + "," +
          gru("enc1", "emb", "h1", "m1") + "," + gru("enc2", "h1", "h2", "m2") + "," +
          layer("copy", "keep", "\"input\":\"h2\",\"output\":\"summary\""),
      "sym", "state");
  std::string dense = "\"input\":\"d2\",\"output\":\"logits\",\"weights\":\"out_w\",\"biases\":\"out_b\"";
  if (*c.dense_activation) dense += std::string(",\"activation\":\"") + c.dense_activation + "\"";
  std::string argmax = "\"input\":\"logits\",\"output\":\"token\"";
  if (*c.argmax_activation) argmax += std::string(",\"activation\":\"") + c.argmax_activation + "\"";
  // d1, d2 and summary lie at the same offsets as the encoder's h1, h2 and summary, so copying the
  // context into state resumes both layers and the summary at once. That copy comes first, before
  // the layers that read state. Argmax writes token, the tensor the embedding reads, so each
  // choice feeds the next step.
  std::string dec =
      "{\"symbol_version\":2,\"state\":[" + tensor("state", 3 * hs, 0) + "," + tensor("d1", hs, 0) + "," +
      tensor("d2", hs, hs) + "," + tensor("summary", hs, 2 * hs) + "," + tensor("context", 3 * hs) + "," +
      tensor("token", 1) + "," + tensor("temb", emb) + "," + tensor("x1", emb + hs) + "," + tensor("m1", 6 * hs) +
      "," + tensor("m2", 6 * hs) + "," + tensor("logits", vocab) + "],\"layers\":[" +
      layer("copy", "resume", "\"input\":\"context\",\"output\":\"state\"") + "," +
      layer("embedding", "pemb", "\"input\":\"token\",\"weights\":\"pemb\",\"output\":\"temb\"") + "," +
      layer("concat", "join", "\"input\":[\"temb\",\"summary\"],\"output\":\"x1\"") + "," +
      gru("dec1", "x1", "d1", "m1") + "," + gru("dec2", "d1", "d2", "m2") + "," + layer("dense", "out", dense) +
      "," + layer("argmax", "next", argmax) +
      "],\"input\":\"context\",\"output\":\"logits\",\"variable_length\":{\"start_token\":1,\"stop_token\":2,"
      "\"token_tensor\":\"token\",\"timeout\":50}}";
  // The attention links the two tensors named state, which are both 3 * hs long; unequal sizes
  // would make the executor's creation throw.
  return "{\"version\":1,\"encoder\":" + enc + ",\"decoder\":" + dec +
         ",\"attention\":{\"version\":1,\"type\":\"seq2seq\",\"encoder_state\":\"state\",\"decoder_state\":"
         "\"state\"},\"max_length\":" +
         std::to_string(max_length) + "}";
}

// Loads the JSON and fills every table with seeded random weights. loaded stays false if the JSON
// is refused or either side's tables do not load.
struct GruModel {
  qn::dnn::EncoderDecoder m;
  bool loaded = false;
  GruModel(const GruCase &c, unsigned seed) {
    const int hs = 6, emb = 4, vocab = 8, symbols = 9;
    if (!m.load_json(gru_model(c, hs, emb, vocab, 12).c_str())) return;
    // All tables draw from this one generator in the order they are listed, so adding or moving an
    // entry changes every weight after it, and with them which words stop.
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 0.8);
    auto random = [&](size_t n) {
      std::vector<double> v(n);
      for (double &x : v) x = normal(gen);
      return v;
    };
    // For hs = 6 the biases number 36 with reset_after and 18 without.
    const size_t h = hs, b = (c.reset_after ? 6 : 3) * h;
    // Each recurrent layer has three blocks of weights, hence the factor 3: enc1_wx is 4 * 3 * 6 =
    // 72 values, and enc2_wx, fed by the first layer, 6 * 3 * 6 = 108. The embedding has 9 rows of
    // 4.
    dnntest::Table enc{{"cemb", random(symbols * emb)}, {"enc1_wx", random(emb * 3 * h)},
                       {"enc1_wh", random(h * 3 * h)},   {"enc1_b", random(b)},
                       {"enc2_wx", random(h * 3 * h)},   {"enc2_wh", random(h * 3 * h)},
                       {"enc2_b", random(b)}};
    // The first decoder layer reads the token's embedding joined to the summary, 4 + 6 = 10
    // values, so dec1_wx holds 10 * 18 = 180.
    dnntest::Table dec{{"pemb", random(vocab * emb)},          {"dec1_wx", random((emb + h) * 3 * h)},
                       {"dec1_wh", random(h * 3 * h)},         {"dec1_b", random(b)},
                       {"dec2_wx", random(h * 3 * h)},         {"dec2_wh", random(h * 3 * h)},
                       {"dec2_b", random(b)},                  {"out_w", random(h * vocab)},
                       {"out_b", random(vocab)}};
    dec["out_b"][2] += 1.2;  // the stop token: some words stop, others run to the maximum length
    dnntest::Table init;
    // Covers h1 alone; the rest of the encoder's state is given no starting values.
    if (c.initial) init = {{"h1", random(h)}};
    loaded = dnntest::load_tables(m.encoder(), enc, init) && dnntest::load_tables(m.decoder(), dec, {});
  }
};

// Words of 0 to 10 symbols, some of them outside the embedding's rows (which clamp them).
std::vector<QNTP_intarray *> random_words(unsigned seed, int count) {
  std::mt19937 gen(seed);
  std::vector<QNTP_intarray *> words;
  for (int q = 0; q < count; ++q) {
    QNTP_intarray *w = QNTP_intarray_new();
    const int n = static_cast<int>(gen() % 11);
    // Symbols run from -2 to 10, while GruModel's embedding has rows 0 to 8, so -2, -1, 9 and 10
    // fall outside. The cast comes before the subtraction, which would otherwise wrap around in
    // unsigned arithmetic.
    for (int k = 0; k < n; ++k) QNTP_intarray_add(w, static_cast<int>(gen() % 13) - 2);
    // The caller owns the arrays and deletes each one.
    words.push_back(w);
  }
  return words;
}

// convert_all over the words in batches of the given size against convert word by word.
void expect_as_one_by_one(qn::dnn::EncoderDecoderExec &e, const std::vector<QNTP_intarray *> &words,
                          size_t batch) {
  // The expected results are gathered first, on the same executor, so the batches that follow also
  // show that nothing of an earlier conversion leaks into a later one.
  std::vector<std::vector<int>> want;
  std::vector<bool> want_ended;
  QNTP_intarray *out = QNTP_intarray_new();
  for (QNTP_intarray *w : words) {
    want_ended.push_back(e.convert(w, out));
    want.push_back(ints(out));
  }
  QNTP_intarray_delete(out);
  std::vector<QNTP_intarray *> outs;
  for (size_t q = 0; q < words.size(); ++q) {
    outs.push_back(QNTP_intarray_new());
    QNTP_intarray_add(outs.back(), 99);  // cleared first
  }
  // A plain bool array, because convert_all fills flags through a pointer and vector<bool> packs
  // its bits and has no such array to point to.
  std::unique_ptr<bool[]> ended(new bool[words.size()]);
  for (size_t q0 = 0; q0 < words.size(); q0 += batch) {
    // The last batch may be smaller: 60 words in batches of 7 make eight full batches and one of
    // 4.
    const size_t n = std::min(batch, words.size() - q0);
    ASSERT_TRUE(e.convert_all(words.data() + q0, outs.data() + q0, ended.get() + q0, n));
  }
  int stopped = 0;
  for (size_t q = 0; q < words.size(); ++q) {
    EXPECT_EQ(ints(outs[q]), want[q]) << "word " << q << " in batches of " << batch;
    EXPECT_EQ(ended[q], want_ended[q]) << "word " << q << " in batches of " << batch;
    stopped += want_ended[q];
  }
  // Both endings occur, or the comparison would miss one of them.
  if (words.size() > 20) {
    // Small sets are exempt, since there all words may end the same way, as they do with the
    // walking models.
    EXPECT_GT(stopped, 0);
    EXPECT_LT(stopped, static_cast<int>(words.size()));
  }
  for (QNTP_intarray *o : outs) QNTP_intarray_delete(o);
}

TEST(EncoderDecoderSideBySide, RecurrentModelsGiveTheWordByWordTokens) {
  // Each case changes the layers' settings, so that every variant of the recurrent, dense and
  // argmax steps is compared with its word-by-word form.
  const GruCase cases[] = {
      {"reset after the product", 1, "true_tanh", "", "", false},
      {"reset before the product", 0, "true_tanh", "", "", false},
      {"default activations", 1, "", "", "", false},
      {"dense and argmax activations", 1, "tanh", "tanh", "softmax", false},
      {"a starting state", 0, "true_tanh", "", "", true},
  };
  unsigned seed = 41;
  for (const GruCase &c : cases) {
    SCOPED_TRACE(c.name);
    GruModel md(c, seed++);
    ASSERT_TRUE(md.loaded);
    std::unique_ptr<qn::dnn::EncoderDecoderExec> e(md.m.new_executor());
    // Checked before comparing: if the executor fell back to one word at a time, the comparison
    // would hold without trying the side-by-side steps.
    EXPECT_TRUE(e->runs_side_by_side());
    std::vector<QNTP_intarray *> words = random_words(seed++, 60);
    // Batches of one, sizes that divide 60, one that leaves a remainder, and all the words at
    // once.
    for (size_t batch : {size_t(1), size_t(3), size_t(4), size_t(7), size_t(60)}) expect_as_one_by_one(*e, words, batch);
    for (QNTP_intarray *w : words) QNTP_intarray_delete(w);
  }
}

TEST(EncoderDecoderSideBySide, WalkingDecodersStopOrRunToTheMaximum) {
  // With a maximum of 5, stop token 4 ends each word after 2, 3, and 99 lets each run to the full
  // five tokens.
  for (int stop : {4, 99}) {
    Model md(model("seq2seq", stop, 5));
    ASSERT_TRUE(md.loaded);
    std::unique_ptr<qn::dnn::EncoderDecoderExec> e(md.m.new_executor());
    EXPECT_TRUE(e->runs_side_by_side());
    std::vector<QNTP_intarray *> words = random_words(3, 9);
    expect_as_one_by_one(*e, words, 9);
    QNTP_intarray *out = QNTP_intarray_new();
    // Starts as true so that the run with 99 shows the flag being written as false, not merely
    // left alone.
    bool ended = true;
    ASSERT_TRUE(e->convert_all(&words[0], &out, &ended, 1));
    EXPECT_EQ(ended, stop == 4);
    EXPECT_EQ(ints(out), stop == 4 ? (std::vector<int>{2, 3}) : (std::vector<int>{2, 3, 4, 5, 6}));
    QNTP_intarray_delete(out);
    for (QNTP_intarray *w : words) QNTP_intarray_delete(w);
  }
}

// A layer the side-by-side steps do not cover, or a callback that must see every step, sends the
// words one by one through convert, with the same results.
TEST(EncoderDecoderSideBySide, OtherwiseWordByWord) {
  Model wide(dnntest::walk_encdec("seq2seq", 1, 4, 10, 1, 3));  // a fixed_select layer
  ASSERT_TRUE(wide.loaded);
  std::unique_ptr<qn::dnn::EncoderDecoderExec> e(wide.m.new_executor());
  EXPECT_FALSE(e->runs_side_by_side());
  std::vector<QNTP_intarray *> words = random_words(5, 8);
  expect_as_one_by_one(*e, words, 8);

  GruModel md({"with a callback", 1, "true_tanh", "", "", false}, 7);
  ASSERT_TRUE(md.loaded);
  std::unique_ptr<qn::dnn::EncoderDecoderExec> g(md.m.new_executor());
  // Asserted before the callback is set, so that it is the callback, not the model, that sends the
  // words one by one below.
  ASSERT_TRUE(g->runs_side_by_side());
  int steps = 0;
  g->set_encoder_callback(count, &steps);
  expect_as_one_by_one(*g, words, 8);
  int symbols = 0;
  for (QNTP_intarray *w : words) symbols += static_cast<int>(QNTP_intarray_sz(w));
  EXPECT_EQ(steps, 2 * symbols);  // convert's steps, then convert_all's as many again

  std::unique_ptr<bool[]> ended(new bool[1]);
  QNTP_intarray *out = QNTP_intarray_new();
  const QNTP_intarray *none = nullptr;
  // A null word in the list and a null list are both refused, while a count of zero succeeds with
  // nothing to convert.
  EXPECT_FALSE(g->convert_all(&none, &out, ended.get(), 1));
  EXPECT_FALSE(g->convert_all(nullptr, &out, ended.get(), 1));
  EXPECT_TRUE(g->convert_all(words.data(), &out, ended.get(), 0));
  QNTP_intarray_delete(out);
  for (QNTP_intarray *w : words) QNTP_intarray_delete(w);
}

}  // namespace
