// Diacritics: inactive without an engine channel or runner, words replaced phrase by phrase by
// what the predictor reads back, marks "predicted" and "error", earlier marks respected, and
// tokens without norm text left out of the phrase.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "textmodels/tp_channel.h"
#include "tests/common/log_capture.h"
#include "tests/textproc/spurt_fixture.h"
#include "textproc/qntp_diacritics.h"

namespace {

using spurttest::Env;
using spurttest::lex_vals;
using spurttest::norms;
using spurttest::token_of;

// LANGUAGE and REGION must both match the runner's asset key for a prediction to be used; a later
// test drops each in turn.
const tpdbtest::Header kItalian = {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"},
                                   {"LANGUAGE", "it"},     {"REGION", "it"}};

// Symbols: ^ start, $ stop, blank; then letters, with a precomposed a grave and e grave.
const std::vector<std::pair<const char *, int>> kSymbols = {
    {"^", 1}, {"$", 2}, {" ", 3}, {"a", 4}, {"c", 5}, {"e", 6}, {"i", 7}, {"t", 8}, {"\xC3\xA0", 9}, {"\xC3\xA8", 10}};

// Builds the parameters of a runner from the symbol table alone, with no network data behind it.
std::shared_ptr<qn::tp::Diacritics::Parameters> model(const char *name) {
  auto p = std::make_shared<qn::tp::Diacritics::Parameters>(name, nullptr);
  for (const auto &s : kSymbols) p->symbols.assign({qn::gen::UnicodeString(s.first), s.second});
  // These three ids must agree with the entries for "^", "$" and the blank in kSymbols, because
  // the expected phrases below are written with the same numbers.
  p->start_id = 1;
  p->stop_id = 2;
  p->space_id = 3;
  return p;
}

std::vector<int> ids(const QNTP_intarray *a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) v.push_back(QNTP_intarray_idx(a, i));
  return v;
}

// A text channel with one Italian runner whose "network output" is the given id sequence.
struct Predictor {
  // Declared first so that logging is already quiet while the channel is built and still quiet
  // while it is destroyed.
  qn::test::ScopedLogLevel quiet{"TP=off"};
  qn::tp::Channel channel;
  std::shared_ptr<qn::tp::Diacritics::Runner> runner;
  explicit Predictor(const std::vector<int> &output) {
    channel.diacritics().add_runners({model("it:it")});
    // The name "it:it" given to the model ends up under language "it" and region "it" in the
    // runner tree.
    runner = channel.diacritics().tree().at(qn::gen::Asset("it", "", "it", ""));
    // The output is filled in beforehand. The stage writes its phrase to the runner's input
    // symbols and reads these ids back as if they had just been predicted.
    for (int id : output) QNTP_intarray_add(runner->output_symbols(), id);
  }
};

TEST(QntpDiacritics, InactiveStagePassesTheInputListOn) {
  struct Case {
    const char *what;
    bool channel;
    bool runner;
  };
  const Case cases[] = {{"no engine channel", false, false}, {"a channel without runners", true, false}};
  for (const Case &c : cases) {
    Env env({}, "", kItalian);
    ASSERT_NE(env.db, nullptr);
    qn::test::ScopedLogLevel quiet("TP=off");
    qn::tp::Channel tc;
    if (c.runner) tc.diacritics().add_runners({model("it:it")});
    QNTP_diacritics *d = QNTP_diacritics_new(env.get());
    if (c.channel) QNTP_diacritics_set_cpp_channel(d, &tc);
    EXPECT_EQ(QNTP_diacritics_active(d), 0) << c.what;
    QNTP_toxspurt *s = env.spurt({"citta", "e"});
    // An inactive stage returns the caller's own list, not a new one, and leaves the words as they
    // were. The "-" entries below stand for tokens that got no mark.
    EXPECT_EQ(QNTP_diacritics_process(d, env.spurts, 1), env.spurts) << c.what;
    EXPECT_EQ(norms(s), (std::vector<std::string>{"citta", "e"})) << c.what;
    EXPECT_EQ(lex_vals(s, "diacritics"), (std::vector<std::string>{"-", "-"})) << c.what;
    QNTP_diacritics_delete(d);
  }
}

TEST(QntpDiacritics, WordsAreReplacedByThePrediction) {
  const std::string a = "\xC3\xA0", e = "\xC3\xA8";
  struct Case {
    const char *what;
    std::vector<int> output;          // what the network wrote
    std::vector<std::string> text;    // norm texts
    const char *preset;               // a diacritics mark on token 0 before the stage, or null
    std::vector<int> input;           // the phrase the stage fed in
    std::vector<std::string> want_norms;
    std::vector<std::string> want_marks;
  };
  // Ids decode through kSymbols: 1 5 7 8 8 9 3 10 2 is start, "città", blank, "è", stop. Predicted
  // words are matched by position to the tokens that have norm text. A word marked "user" is still
  // fed in and still uses up its predicted word, so the next token gets the right one. In the last
  // case "x" has no symbol and is fed as 0; it is marked "error" and keeps its text although the
  // output holds a word for it.
  const Case cases[] = {
      {"both words restored", {1, 5, 7, 8, 8, 9, 3, 10, 2}, {"citta", "e"}, nullptr,
       {1, 5, 7, 8, 8, 4, 3, 6, 2}, {"citt" + a, e}, {"predicted", "predicted"}},
      {"an unchanged word is still predicted", {1, 5, 7, 8, 8, 4, 3, 10, 2}, {"citta", "e"}, nullptr,
       {1, 5, 7, 8, 8, 4, 3, 6, 2}, {"citta", e}, {"predicted", "predicted"}},
      {"a word marked before keeps its text and mark", {1, 5, 7, 8, 8, 9, 3, 10, 2}, {"citta", "e"}, "user",
       {1, 5, 7, 8, 8, 4, 3, 6, 2}, {"citta", e}, {"user", "predicted"}},
      {"an empty mark does not protect the word", {1, 5, 7, 8, 8, 9, 3, 10, 2}, {"citta", "e"}, "",
       {1, 5, 7, 8, 8, 4, 3, 6, 2}, {"citt" + a, e}, {"predicted", "predicted"}},
      {"too few words: the rest are errors", {1, 10, 2}, {"e", "citta"}, nullptr,
       {1, 6, 3, 5, 7, 8, 8, 4, 2}, {e, "citta"}, {"predicted", "error"}},
      {"tokens without norm text stay out of the phrase", {1, 10, 2}, {"", "e", ""}, nullptr,
       {1, 6, 2}, {"", e, ""}, {"-", "predicted", "-"}},
      {"a phrase of no words", {1, 2}, {"", ""}, nullptr, {1, 2}, {"", ""}, {"-", "-"}},
      {"a word with an unknown character is fed as 0 and keeps its text", {1, 10, 3, 10, 2}, {"x", "e"},
       nullptr, {1, 0, 3, 6, 2}, {"x", e}, {"error", "predicted"}},
  };
  for (const Case &c : cases) {
    Env env({}, "", kItalian);
    ASSERT_NE(env.db, nullptr);
    Predictor p(c.output);
    // The engine pointer has to be in the channel before the stage is created, since creation
    // picks it up and the stage is active at once.
    env.channel.rec.env.cpp_text_channel = &p.channel;
    QNTP_diacritics *d = QNTP_diacritics_new(env.get());
    EXPECT_EQ(QNTP_diacritics_active(d), 1) << c.what;
    QNTP_toxspurt *s = env.spurt(c.text);
    // The mark must be on the token before processing. A null preset adds no tag, whereas an empty
    // one adds a mark with no value, and the two are separate cases.
    if (c.preset) env.pool.tag(token_of(s, 0), "lex", QNTP_TAGTYPE_STARTEND, {{"diacritics", c.preset}});
    QNTP_toxspstream *out = QNTP_diacritics_process(d, env.spurts, 1);
    // An active stage returns a list of its own, but the spurt in it is the same object, changed
    // in place. That is why the checks below can read the results through s.
    ASSERT_NE(out, env.spurts) << c.what;
    ASSERT_EQ(QNTP_voidparray_sz(out), 1u) << c.what;
    EXPECT_EQ(QNTP_voidparray_idx(out, 0), s) << c.what;
    // The input symbols remain after the call. With a single spurt they are exactly the phrase
    // that was fed: start, the words joined by blanks, then stop.
    EXPECT_EQ(ids(p.runner->input_symbols()), c.input) << c.what;
    EXPECT_EQ(norms(s), c.want_norms) << c.what;
    std::vector<std::string> marks = lex_vals(s, "diacritics");
    EXPECT_EQ(marks, c.want_marks) << c.what;
    QNTP_diacritics_delete(d);
  }
}

TEST(QntpDiacritics, EachSpurtIsItsOwnPhrase) {
  Env env({}, "", kItalian);
  ASSERT_NE(env.db, nullptr);
  Predictor p({1, 10, 2});
  QNTP_diacritics *d = QNTP_diacritics_new(env.get());
  // No engine pointer was in the channel at creation, so the stage starts inactive and is switched
  // on by the setter alone.
  EXPECT_EQ(QNTP_diacritics_active(d), 0);
  QNTP_diacritics_set_cpp_channel(d, &p.channel);
  EXPECT_EQ(QNTP_diacritics_active(d), 1);
  QNTP_toxspurt *s1 = env.spurt({"e"});
  QNTP_toxspurt *s2 = env.spurt({"e"});
  // Both spurts come back from this one call although the flag is 0, so nothing is held over for a
  // later flush.
  QNTP_toxspstream *out = QNTP_diacritics_process(d, env.spurts, 0);
  ASSERT_EQ(QNTP_voidparray_sz(out), 2u);
  EXPECT_EQ(QNTP_voidparray_idx(out, 0), s1);
  EXPECT_EQ(QNTP_voidparray_idx(out, 1), s2);
  // The prediction is read from its start for every phrase: both words get it.
  EXPECT_EQ(norms(s1), std::vector<std::string>{"\xC3\xA8"});
  EXPECT_EQ(norms(s2), std::vector<std::string>{"\xC3\xA8"});
  // The second call's list holds only its own spurts.
  QNTP_voidparray *more = QNTP_voidparray_new();
  // s2 already carries a mark from the first pass, yet it is still passed on. The count of 1 shows
  // that the output list is emptied between calls and does not grow to 3.
  QNTP_voidparray_add(more, s2);
  EXPECT_EQ(QNTP_voidparray_sz(QNTP_diacritics_process(d, more, 1)), 1u);
  QNTP_voidparray_delete(more);
  // A null channel switches the stage off again, so the next check starts from an inactive stage.
  QNTP_diacritics_set_cpp_channel(d, nullptr);
  EXPECT_EQ(QNTP_diacritics_active(d), 0);
  // Rebinding takes the channel's engine pointer again.
  env.channel.rec.env.cpp_text_channel = &p.channel;
  QNTP_diacritics_reset_tpdb(d, env.get());
  EXPECT_EQ(QNTP_diacritics_active(d), 1);
  QNTP_diacritics_delete(d);
}

TEST(QntpDiacritics, WithoutLanguageOrRegionSpurtsPassUnchanged) {
  const tpdbtest::Header headers[] = {
      {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"}, {"LANGUAGE", "it"}},
      {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"}, {"REGION", "it"}},
  };
  for (const auto &h : headers) {
    Env env({}, "", h);
    ASSERT_NE(env.db, nullptr);
    // The runner is present and would turn "e" into "è", so the unchanged text can only come from
    // the missing header field.
    Predictor p({1, 10, 2});
    env.channel.rec.env.cpp_text_channel = &p.channel;
    QNTP_diacritics *d = QNTP_diacritics_new(env.get());
    QNTP_toxspurt *s = env.spurt({"e"});
    QNTP_toxspstream *out = QNTP_diacritics_process(d, env.spurts, 1);
    ASSERT_EQ(QNTP_voidparray_sz(out), 1u);
    EXPECT_EQ(QNTP_voidparray_idx(out, 0), s);
    EXPECT_EQ(norms(s), std::vector<std::string>{"e"});
    // The token gets no mark at all here, not even "error", which is kept for words that were fed
    // in but got no usable prediction.
    EXPECT_EQ(lex_vals(s, "diacritics"), std::vector<std::string>{"-"});
    QNTP_diacritics_delete(d);
  }
}

TEST(QntpDiacritics, NullHandlesAreTolerated) {
  QNTP_voidparray *list = QNTP_voidparray_new();
  EXPECT_EQ(QNTP_diacritics_process(nullptr, list, 1), list);
  QNTP_diacritics_reset(nullptr);
  QNTP_diacritics_reset_tpdb(nullptr, nullptr);
  QNTP_diacritics_set_cpp_channel(nullptr, nullptr);
  QNTP_diacritics_delete(nullptr);
  EXPECT_EQ(QNTP_diacritics_active(nullptr), 0);
  // Creating a stage from a null channel still gives a real object. It behaves as inactive,
  // returning the input list itself, and must be deleted like any other.
  QNTP_diacritics *d = QNTP_diacritics_new(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(QNTP_diacritics_process(d, list, 1), list);
  QNTP_diacritics_delete(d);
  // The calls above returned this same list without taking it over, so the test frees it once, at
  // the end.
  QNTP_voidparray_delete(list);
}

}  // namespace
