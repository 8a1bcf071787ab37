// Text models read from a data base: the letter-to-sound information object and its refusals,
// encoding and decoding around a network whose output is known, runaway conversions, the start
// token rule, diacritic restoration through a network, and the model data's passes and skips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/log_capture.h"
#include "tests/textmodels/model_fixture.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"
#include "textmodels/tp_dnnlts.h"

namespace {

using modeltest::join;
using modeltest::network;
using modeltest::Objects;
using qn::gen::UnicodeString;
using qn::test::capture_log;

bool has(const std::string &log, const std::string &text) { return log.find(text) != std::string::npos; }

// Copies the array into a vector, which the test macros can compare and print.
std::vector<int> ids(const QNTP_intarray *a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) v.push_back(QNTP_intarray_idx(a, i));
  return v;
}

// Characters <s> 1, </s> 2, a 3, b 4, e 5, and the combining acute 6; phones <s> 1, </s> 2,
// h 5, e 7.
std::string lts_info(const std::string &form = "NFC", const std::string &extra = "",
                     const std::string &start = "<s>") {
  // The text of extra is pasted in just before the closing brace, so it must begin with a comma
  // unless it is empty. Characters and phones have separate id spaces: e is 5 as a character and 7
  // as a phone, while 5 as a phone is h.
  return "{\"lts_type\":\"DNN\",\"max_pron_len\":20,\"unicode_form\":\"" + form + "\",\"START_TOKEN\":\"" + start +
         "\",\"STOP_TOKEN\":\"</s>\",\"character_map\":{\"<s>\":1,\"</s>\":2,\"a\":3,\"b\":4,\"e\":5,"
         "\"\xCC\x81\":6},\"phoneset\":{\"<s>\":1,\"</s>\":2,\"h\":5,\"e\":7}" + extra + "}";
}

// Joins the information object with the three network objects, all under name:lts. The start
// argument is the network's own start token, set apart from the START_TOKEN in the information
// text, so a test can make the two disagree.
Objects lts_model(const std::string &name, const std::string &info, const std::map<int, int> &next, int start = 1) {
  return join({{"TPOBJ_JSON:" + name + ":lts:info", info}}, network(name + ":lts", next, start));
}

// From the start token 1 the walk gives 5 and 7 and then the stop token 2, which the phone set
// above turns into "h_e".
const std::map<int, int> kHe = {{1, 5}, {5, 7}, {7, 2}};

// A data base file built from the given objects and opened for reading. The file is declared
// before the archive, so it is made first and removed only after the archive is gone.
struct Db {
  qntest::TempFile file{"models"};
  std::unique_ptr<qn::io::Archive> archive;
  explicit Db(const Objects &objects) {
    tpdbtest::build(file.path, objects);
    qn::test::ScopedLogLevel quiet("TPDBArchive=off");
    archive = std::make_unique<qn::io::Archive>(file.path);
  }
};

// A bad header must keep the model out of the list, and the log must name the reason. The network
// is a good one in each case, so the information text alone causes the refusal.
TEST(TpModels, LetterToSoundHeaderRefusals) {
  struct Case {
    const char *what;
    std::string info;
    std::vector<const char *> messages;
  };
  // Several cases expect more than one message, since reading goes on after the first problem and
  // reports the others too. In the last case e is given the id of h, and only the general failure
  // line is expected. Its search for "e":7 can hit the phone set alone, because the character map
  // has e as 5.
  const Case cases[] = {
      {"start token in the phone set only", lts_info("NFC", "", "h"),
       {"start token not in character map", "could not load header", "failed to load LTS info JSON"}},
      {"a start token in neither map", lts_info("NFC", "", "q"),
       {"start token not in character map", "start token not in phoneset set"}},
      {"no normal form", lts_info("NFX"),
       {"unknown unicode form: 'NFX', must be one of 'NFC', 'NFD', 'NFKC', or 'NFKD'", "could not load header"}},
      {"no character map", "{\"lts_type\":\"DNN\",\"unicode_form\":\"NFC\",\"START_TOKEN\":\"<s>\","
                           "\"STOP_TOKEN\":\"</s>\",\"phoneset\":{\"<s>\":1,\"</s>\":2}}",
       {"cannot find 'character_map'", "cannot find 'max_pron_len'", "start token not in character map"}},
      {"two phones of one id", lts_info("NFC").replace(lts_info("NFC").find("\"e\":7"), 5, "\"e\":5"), {}},
  };
  for (const Case &c : cases) {
    // The data base is built anew for each case, so nothing loaded for one header can answer for
    // another.
    Db db(lts_model("en", c.info, kHe));
    std::string log = capture_log("TPData=trace,JSON=trace", [&] {
      qn::tp::TPData data;
      data.load_all(*db.archive);
      EXPECT_TRUE(data.list<qn::tp::LTS::Parameters>().empty()) << c.what;
    });
    EXPECT_TRUE(has(log, "loading assets for: 'en' failed")) << c.what << log;
    for (const char *m : c.messages) EXPECT_TRUE(has(log, m)) << c.what << ": " << m << "\n" << log;
  }
}

// Uses the parameters and the runner directly, without the channel, so the ids given to the
// network can be read back. The decoder ignores its input, which is why even the empty word is
// pronounced "h_e"; the encoding is checked through input_symbols alone.
TEST(TpModels, EncodingAndDecoding) {
  qn::test::ScopedLogLevel levels("TPData=off,TP=trace,DNN=off");
  Db db(lts_model("en", lts_info("NFD"), {{1, 5}, {5, 9}, {9, 7}, {7, 2}}));
  qn::tp::DNNLTS_Parameters p(*db.archive, "en", nullptr);
  ASSERT_TRUE(p.set());
  EXPECT_EQ(p.unicode_form(), qn::gen::unicode::NFD);
  EXPECT_EQ(p.max_pron_len, 20u);
  qn::tp::DNNLTS_Runner r(p);
  struct Case {
    const char *word;
    std::vector<int> input;
  };
  const Case cases[] = {
      {"abe", {1, 3, 4, 5, 2}},
      {"\xC3\xA9", {1, 5, 6, 2}},  // precomposed e acute: base letter and mark in NFD
      {"axb", {1, 3, 0, 4, 2}},    // unknown characters are 0
      {"", {1, 2}},
  };
  for (const Case &c : cases) {
    // Capturing ends when the text is fetched below, so it is started again for each word, and a
    // message is looked for only among those of its own word.
    testing::internal::CaptureStderr();
    // The network gives 5, 9, 7: 9 is no phone and is left out.
    EXPECT_EQ(r.pronounce(UnicodeString(c.word)), "h_e") << c.word;
    std::string log = testing::internal::GetCapturedStderr();
    // The input symbols are still those of the last word after pronounce returns.
    EXPECT_EQ(ids(r.input_symbols()), c.input) << c.word;
    EXPECT_TRUE(has(log, "unknown phone id 9")) << log;
    if (std::string(c.word) == "axb") {
      EXPECT_TRUE(has(log, "unknown character u\"x\"")) << log;
    }
  }
}

TEST(TpModels, RunawayConversionsGiveNoPronunciation) {
  qn::test::ScopedLogLevel quiet("TPData=off,TP=off,DNN=off");
  // 5 -> 5 -> ...: the stop token never comes, the network stops at its maximum length.
  Db db(lts_model("en", lts_info(), {{1, 5}, {5, 5}}));
  qn::tp::TPData data;
  data.load_all(*db.archive);
  qn::tp::Channel channel;
  channel.set_data(data);
  ASSERT_FALSE(channel.lts().empty());
  // The request for en-us is answered by the en model, so the empty result comes from the
  // conversion and not from a failed lookup.
  EXPECT_EQ(channel.lts().pronounce("en", "us", UnicodeString("abe")), "");
  auto runner = channel.lts().tree().at(qn::gen::Asset("en", "", "", ""));
  // The fixture's network stops after 8 tokens, well below the header's max_pron_len of 20. The
  // tokens remain in the network's output although pronounce returned nothing.
  EXPECT_EQ(QNTP_intarray_sz(runner->dnn()->output_symbols()), 8u);  // the runaway is not used
}

TEST(TpModels, StartTokenZeroIsRefused) {
  std::string log = capture_log("TPData=trace", [] {
    // Only the network's start token is 0 here; the header still names <s>, which is 1 in both
    // maps. In the encoded input 0 is the id of unknown characters.
    Db db(lts_model("en", lts_info(), kHe, 0));
    qn::tp::TPData data;
    data.load_all(*db.archive);
    EXPECT_TRUE(data.list<qn::tp::LTS::Parameters>().empty());
  });
  EXPECT_TRUE(has(log, "network start token must be above 0, not 0")) << log;
  EXPECT_TRUE(has(log, "loading assets for: 'en' failed"));
}

// Loads names of one, two and three parts next to entries that must fail, and checks that a
// failure costs only its own model.
TEST(TpModels, ModelDataPassesAndSkips) {
  Objects objects = join(lts_model("en", lts_info(), kHe), lts_model("en:gb", lts_info(), kHe));
  objects = join(objects, lts_model("en:gb:abc", lts_info(), kHe));
  objects = join(objects, lts_model("en:gb:abc:xyz", lts_info(), kHe));
  objects = join(objects, {{"TPOBJ_JSON:fr:lts:info", lts_info()}});                       // no network
  objects = join(objects, {{"TPOBJ_JSON:de:lts:info", "{\"unicode_form\":\"NFC\"}"}});     // no type
  objects = join(objects, {{"TPOBJ_JSON:it:lts:info", "{\"lts_type\":\"HMM\"}"}});
  Db db(objects);
  // Held outside the capture so that the loaded data can be examined after the log has been
  // collected.
  std::unique_ptr<qn::tp::TPData> held;
  std::string log = capture_log("VOICE=trace", [&] {
    held = std::make_unique<qn::tp::TPData>(qn::gen::get_logger("VOICE"));
    // The result is true although three of the languages fail to load, so callers must look at the
    // lists to learn what is there.
    EXPECT_TRUE(held->load_all(*db.archive));
  });
  const qn::tp::TPData &data = *held;
  const auto &list = data.list<qn::tp::LTS::Parameters>();
  std::vector<std::string> order;
  for (const auto &p : list) {
    std::ostringstream s;
    // Both colons are written even when a part is empty, so plain en becomes "en::".
    s << p->asset().language << ":" << p->asset().accent << ":" << p->asset().voice;
    order.push_back(s.str());
  }
  // The most specific names come first, whatever the order in the file. A channel depends on this:
  // in its tree a later model takes over the general entries of earlier ones, so en has to come
  // last to answer for plain en.
  EXPECT_EQ(order, (std::vector<std::string>{"en:gb:abc", "en:gb:", "en::"}));
  EXPECT_TRUE(has(log, "[VOICE.TPData.LTS] [error] loading assets for: 'fr' failed")) << log;
  // This comes from the de entry, whose information gives no type; the unknown type in the next
  // check is that of the it entry.
  EXPECT_TRUE(has(log, "CART not yet implemented"));
  EXPECT_TRUE(has(log, "unknown type of lts system 'HMM'"));
  // A name of four parts is passed over without any message, not reported as a failure.
  EXPECT_FALSE(has(log, "en:gb:abc:xyz"));
  EXPECT_TRUE(has(log, "loaded 0 DIACRITICS asset parameters"));
  EXPECT_TRUE(has(log, "loaded 3 LTS asset parameters"));
  EXPECT_TRUE(data.list<qn::tp::Diacritics::Parameters>().empty());

  Db empty({});
  qn::tp::TPData none;
  EXPECT_TRUE(none.load_all(*empty.archive));
  // The list for a model type exists even when nothing was found, since at() would throw for a
  // missing key.
  EXPECT_TRUE(none.data().at(std::type_index(typeid(qn::tp::LTS::Parameters))).empty());
}

// A memo beside the model answers its words as it says, the model the others; the words are
// looked up in the model's normal form; members that are no string are passed over, and a memo
// that is no object is none. Its text is held from load, so the file may be cut before the
// first word is asked.
TEST(TpModels, TheMemoAnswersItsWordsBeforeTheModel) {
  struct Case {
    const char *what;
    std::string form, memo;
    std::vector<std::pair<std::string, std::string>> answers;
  };
  // The network says "h_e" for any word, so any other answer must come from the memo. The empty
  // text for "ba" counts as an answer and does not send the word to the network, while the number
  // for "bad" does. In the second case the precomposed word matches the decomposed key, and "be"
  // without its mark does not.
  const Case cases[] = {
      {"memo words and others", "NFC", R"({"ab":"e_e","ba":"","bad":7})",
       {{"ab", "e_e"}, {"ba", ""}, {"bad", "h_e"}, {"abe", "h_e"}}},
      {"looked up in the model's form", "NFD", "{\"be\xCC\x81\":\"e\"}", {{"b\xC3\xA9", "e"}, {"be", "h_e"}}},
      {"no object", "NFC", R"(["ab","e_e"])", {{"ab", "h_e"}}},
  };
  for (const Case &c : cases) {
    Db db(join(lts_model("en", lts_info(c.form), kHe), {{"TPOBJ_JSON:en:lts:memo", c.memo}}));
    qn::tp::TPData data;
    qn::test::ScopedLogLevel quiet("TP=off");
    data.load_all(*db.archive);
    // The cut comes after loading and before the channel is set up. Words outside the memo are
    // still pronounced afterwards, so the network too must no longer need the file.
    ASSERT_EQ(truncate(db.file.path.c_str(), 0), 0) << c.what;
    qn::tp::Channel channel;
    channel.set_data(data);
    for (const auto &a : c.answers)
      EXPECT_EQ(channel.lts().pronounce("en", "", UnicodeString(a.first)), a.second) << c.what << ": " << a.first;
  }
}

// Symbols <s> 1, </s> 2, blank 3, a 4, e 5, combining acute 6, c 7.
const char kDiaInfo[] =
    "{\"encodings\":{\"symbols\":{\"<s>\":1,\"</s>\":2,\" \":3,\"a\":4,\"e\":5,\"\xCC\x81\":6,\"c\":7}},"
    "\"START_TOKEN\":\"<s>\",\"STOP_TOKEN\":\"</s>\"}";

// The fixture's decoder picks each token from the one before, so no symbol can occur twice in a
// prediction without the walk going round for ever. That is why the predicted phrase has each
// letter just once.
TEST(TpModels, DiacriticsThroughTheNetwork) {
  // The network writes "ce<acute> a": c, e, acute, blank, a, stop.
  Objects objects = join({{"TPOBJ_JSON:es:diacritics:info", kDiaInfo}},
                         network("es:diacritics", {{1, 7}, {7, 5}, {5, 6}, {6, 3}, {3, 4}, {4, 2}}));
  qn::test::ScopedLogLevel quiet("TPData=off,TP=off");
  Db db(objects);
  qn::tp::TPData data;
  data.load_all(*db.archive);
  ASSERT_EQ(data.list<qn::tp::Diacritics::Parameters>().size(), 1u);
  qn::tp::Channel channel;
  channel.set_data(data);
  // No model has the region es, so the lookup falls back to the one for the language alone.
  qn::gen::Asset es("es", "", "es", "");
  auto &m = channel.diacritics();
  struct Case {
    const char *what;
    std::vector<const char *> words;
    std::vector<bool> added;
    std::vector<std::string> restored;  // "-" for false
  };
  // Predicted and given words are paired by position, and a prediction is taken only if it is the
  // same word apart from its marks. So "ca" refuses the predicted "ce" with acute, yet the "a"
  // after it is still restored. For "c", "e", "a" the first two pairs differ and the third word
  // has no prediction, so all three fail. A word with an unknown character also keeps its place in
  // the count.
  const Case cases[] = {
      {"both words restored", {"ce", "a"}, {true, true}, {"ce\xCC\x81", "a"}},
      {"a word with an unknown character keeps its text", {"cx", "a"}, {false, true}, {"-", "a"}},
      {"more words than the prediction", {"ce", "a", "e"}, {true, true, true}, {"ce\xCC\x81", "a", "-"}},
      {"a prediction of another word is not taken", {"ca", "a"}, {true, true}, {"-", "a"}},
      {"words the prediction runs together keep their text", {"c", "e", "a"}, {true, true, true},
       {"-", "-", "-"}},
  };
  for (const Case &c : cases) {
    // One runner serves all the cases, so start_phrase has to clear the words and the reading
    // position of the phrase before.
    m.start_phrase(es);
    for (size_t i = 0; i < c.words.size(); ++i)
      EXPECT_EQ(m.add_word(es, UnicodeString(c.words[i])), c.added[i]) << c.what;
    m.finish_phrase(es);
    // Asks once for each word added, failed ones included, since each call moves on by one word.
    for (size_t i = 0; i < c.words.size(); ++i) {
      UnicodeString out;
      bool got = m.next_word(es, out);
      EXPECT_EQ(got ? std::string(out.c_str()) : "-", c.restored[i]) << c.what << " word " << i;
    }
  }
  // A missing symbol map is refused.
  Objects bad = join({{"TPOBJ_JSON:es:diacritics:info", "{\"START_TOKEN\":\"<s>\",\"STOP_TOKEN\":\"</s>\"}"}},
                     network("es:diacritics", {{1, 2}}));
  // The information lacks its symbol map while the network objects are all present. Reading goes
  // on past the missing member, so the log also reports the blank, which cannot be found without a
  // map.
  std::string log = capture_log("TPData=trace,JSON=trace", [&] {
    Db d(bad);
    qn::tp::TPData other;
    other.load_all(*d.archive);
    EXPECT_TRUE(other.list<qn::tp::Diacritics::Parameters>().empty());
  });
  EXPECT_TRUE(has(log, "cannot find 'encodings'")) << log;
  EXPECT_TRUE(has(log, "space character not in symbol map"));
  EXPECT_TRUE(has(log, "cannot load info json for: es"));
}

}  // namespace
