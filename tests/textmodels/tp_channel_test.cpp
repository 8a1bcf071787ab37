/*
 * Checks the channel that holds a voice's letter-to-sound and diacritics managers, and the
 * one-to-one map behind symbol tables, with no data base or network. Parameter objects are made
 * straight from a model name and handed to a manager's add_runners, which files a runner for each
 * in a tree keyed by asset; later calls find a runner through that tree, falling back to less
 * specific assets. Where a prediction is needed, the test writes ids into the runner's output
 * symbols itself, after the phrase has been encoded. Much of the behaviour shows only in the log,
 * so logger names and message texts are part of what is checked.
 */
#include "textmodels/tp_channel.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gen_reversible_map.h"
#include "tests/common/log_capture.h"

namespace {

using qn::gen::Asset;
using qn::gen::UnicodeString;
using qn::test::capture_log;
using qn::test::line_of;
namespace u = qn::gen::unicode;

// Assets as the log messages spell them: all four fields in this order, with empty ones printed as
// empty quotes.
const std::string kEnGb = "language = \"en\" accent = \"gb\" region = \"\" voice = \"\"";
const std::string kEn = "language = \"en\" accent = \"\" region = \"\" voice = \"\"";

bool has(const std::string &log, const std::string &line) {
  return log.find(line) != std::string::npos;
}

TEST(TpChannel, LoggersAreNamedBelowTheChannel) {
  qn::test::ScopedLogLevel quiet(nullptr);
  qn::tp::Channel plain;
  EXPECT_EQ(plain.logger()->name(), "TP");
  EXPECT_EQ(plain.lts().logger()->name(), "TP.LTS");
  EXPECT_EQ(plain.diacritics().logger()->name(), "TP.DIACRITICS");
  EXPECT_EQ(plain.lts().size(), 0u);
  EXPECT_EQ(plain.diacritics().size(), 0u);

  // With a parent logger the channel's name is put below the parent's, and the managers' names
  // below the channel's. Without one the names start at TP.
  auto chan = qn::gen::get_logger("CHAN.1");
  qn::tp::Channel owned(chan);
  EXPECT_EQ(owned.logger()->name(), "CHAN.1.TP");
  EXPECT_EQ(owned.lts().logger()->name(), "CHAN.1.TP.LTS");
  EXPECT_EQ(owned.diacritics().logger()->name(), "CHAN.1.TP.DIACRITICS");
  chan->set_level(spdlog::level::debug);  // the managers' loggers follow the channel's
  EXPECT_EQ(owned.lts().logger()->level(), spdlog::level::debug);
}

TEST(TpChannel, PronounceWithoutRunnersWarnsAndReturnsNothing) {
  // Starts with a text no lookup returns, so the empty result below must come from pronounce.
  std::string got = "unset";
  std::string log = capture_log("CHAN=trace", [&] {
    qn::tp::Channel channel(qn::gen::get_logger("CHAN.2"));
    // The codes go in as EN and GB while the expected warning spells them en and gb, so their case
    // is folded on the way to the lookup.
    got = channel.lts().pronounce("EN", "GB", UnicodeString("hello"));
  });
  EXPECT_EQ(got, "");
  EXPECT_TRUE(has(log, line_of("CHAN.2.TP.LTS", "warning",
                               "did not have any compatible assets for " + kEnGb)))
      << log;
}

TEST(TpChannel, LetterToSoundRunnersAreFoundByLanguageAndAccent) {
  std::string log = capture_log("CHAN=trace", [&] {
    auto chan = qn::gen::get_logger("CHAN.3");
    qn::tp::Channel channel(chan);
    auto model = std::make_shared<qn::tp::LTS::Parameters>("en:gb", chan);
    auto unusable = std::make_shared<qn::tp::LTS::Parameters>("eng", chan);
    EXPECT_FALSE(model->set());  // no neural model yet
    EXPECT_TRUE(unusable->asset().empty());
    channel.lts().add_runners({model});
    // A model is filed under its own asset and under the more general ones: en:gb also answers for
    // plain en. That second entry is what lets the requests for en-us and en-ie below reach it.
    EXPECT_EQ(channel.lts().size(), 2u);  // (en, gb) and (en)
    // Every lookup that finds the runner gets an empty answer from it, with the runner's error.
    EXPECT_EQ(channel.lts().pronounce("en", "us", UnicodeString("word")), "");
    EXPECT_EQ(channel.lts().pronounce(Asset("en", "", "ie", ""), UnicodeString("word")), "");
    EXPECT_EQ(channel.lts().pronounce("fr", "", UnicodeString("mot")), "");
    // A language code of the wrong form is turned into an empty asset, so the last warning below
    // shows four empty fields and not "eng".
    EXPECT_EQ(channel.lts().pronounce("eng", "", UnicodeString("word")), "");
  });
  // Parameter objects log below the logger they were given (CHAN.3.LTS), the manager below the
  // channel (CHAN.3.TP.LTS), so the two sources can be told apart.
  EXPECT_TRUE(has(log, line_of("CHAN.3.LTS", "info", "loading model for " + kEnGb))) << log;
  EXPECT_TRUE(has(log, line_of("CHAN.3.LTS", "error",
                               "could not extract language and accent from model name: eng")))
      << log;
  EXPECT_TRUE(has(log, line_of("CHAN.3.TP.LTS", "debug", "creating 1 runner(s)"))) << log;
  // A model without a network still gets its place in the tree; only the runner inside is missing.
  // That is why lookups succeed here and pronounce then reports an error instead of the
  // missing-asset warning.
  EXPECT_TRUE(has(log, line_of("CHAN.3.TP.LTS", "error",
                               "could not find the type of runner to initialise")))
      << log;
  EXPECT_TRUE(has(log, line_of("CHAN.3.TP.LTS", "trace", "asset tree contains 2 nodes(s)"))) << log;
  // Neither request named gb: the trace shows the asset of the model that was found, not the one
  // asked for.
  EXPECT_TRUE(has(log, line_of("CHAN.3.TP.LTS", "trace",
                               "pronouncing u\"word\" with " + kEnGb)))
      << log;
  EXPECT_TRUE(has(log, line_of("CHAN.3.TP.LTS", "error",
                               "could not find the runner to use for pronounce")))
      << log;
  EXPECT_TRUE(has(log, line_of("CHAN.3.TP.LTS", "warning",
                               "did not have any compatible assets for language = \"fr\" accent "
                               "= \"\" region = \"\" voice = \"\"")))
      << log;
  EXPECT_TRUE(has(log, line_of("CHAN.3.TP.LTS", "warning",
                               "did not have any compatible assets for language = \"\" accent = "
                               "\"\" region = \"\" voice = \"\"")))
      << log;
}

TEST(TpChannel, LaterRunnersReplaceEarlierOnesOnlyWhereTheyOverlap) {
  qn::test::ScopedLogLevel quiet(nullptr);
  qn::tp::Channel channel;
  auto ours = [](const char *name) {
    return std::make_shared<qn::tp::LTS::Parameters>(name, nullptr);
  };
  auto voice_a = ours("en:gb:abc"), en_us = ours("en:us:xyz"), en_gb = ours("en:gb"), en = ours("en");
  // Specific models come before general ones. Each also claims its more general entries and the
  // last claim wins, so en:gb takes (en, gb) from the voice model and en takes (en) from all three
  // before it.
  channel.lts().add_runners({voice_a, en_us, en_gb, en});
  const auto &tree = channel.lts().tree();
  // The five entries are en-gb with voice abc, en-gb, en-us with voice xyz, en-us, and en.
  EXPECT_EQ(tree.size(), 5u);
  EXPECT_EQ(tree.at(Asset("en", "gb", "", "abc"))->parameters(), voice_a);
  EXPECT_EQ(tree.at(Asset("en", "us", "", ""))->parameters(), en_us);
  EXPECT_EQ(tree.at(Asset("en", "gb", "", ""))->parameters(), en_gb);
  EXPECT_EQ(tree.at(Asset("en", "", "", ""))->parameters(), en);
  auto de = ours("de"), en_gb2 = ours("en:gb");
  channel.lts().add_runners({de});
  channel.lts().add_runners({en_gb2});
  // The second en:gb model, added in a later call, takes plain en as well, although a model made
  // for just that was there. The order of add_runners calls therefore decides who answers the
  // general requests.
  EXPECT_EQ(tree.at(Asset("en", "", "", ""))->parameters(), en_gb2);
  // Nothing is filed for de-ch, so the lookup falls back to de.
  EXPECT_EQ(tree.at(Asset("de", "ch", "", ""))->parameters(), de);
  EXPECT_EQ(tree.at(Asset("en", "us", "", "xyz"))->parameters(), en_us);
}

// All four calls of a phrase must be harmless without a model: add_word and next_word return
// false, and nothing is thrown.
TEST(TpChannel, DiacriticsWithoutRunnersDoNothing) {
  bool added = true, next = true;
  UnicodeString out("stale");
  std::string log = capture_log("CHAN=trace", [&] {
    qn::tp::Channel channel(qn::gen::get_logger("CHAN.4"));
    Asset es("es", "", "", "");
    channel.diacritics().start_phrase(es);
    added = channel.diacritics().add_word(es, UnicodeString("cancion"));
    channel.diacritics().finish_phrase(es);
    next = channel.diacritics().next_word(es, out);
  });
  EXPECT_FALSE(added);
  EXPECT_FALSE(next);
  const std::string line = line_of(
      "CHAN.4.TP.DIACRITICS", "trace",
      "did not have any compatible assets for language = \"es\" accent = \"\" region = \"\" "
      "voice = \"\"");
  // Counts each occurrence of the line: one each for start_phrase, add_word, finish_phrase and
  // next_word make four.
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 4u) << log;
}

// A diacritics model with a small symbol map: ^ start, $ stop, space, a, b, e, combining acute.
std::shared_ptr<qn::tp::Diacritics::Parameters> small_model(const char *name) {
  // The parameters get a symbol map but no network, so a runner made from them can encode words
  // and decode given ids, and predicts nothing by itself.
  auto p = std::make_shared<qn::tp::Diacritics::Parameters>(name, nullptr);
  const std::pair<const char *, int> symbols[] = {{"^", 1}, {"$", 2}, {" ", 3}, {"a", 4},
                                                  {"b", 5}, {"e", 6}, {"\xCC\x81", 7}};
  for (const auto &s : symbols) p->symbols.assign({UnicodeString(s.first), s.second});
  // These three ids are held apart from the map and must agree with the entries for ^, $ and the
  // blank above.
  p->start_id = 1;
  p->stop_id = 2;
  p->space_id = 3;
  return p;
}

std::vector<int> ints(const QNTP_intarray *a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) v.push_back(QNTP_intarray_idx(a, i));
  return v;
}

TEST(TpChannel, DiacriticsEncodePhrasesAndDecodePredictions) {
  qn::test::ScopedLogLevel quiet(nullptr);
  qn::tp::Channel channel;
  auto de = small_model("de"), de_ch = small_model("de:ch");
  // The regional model goes first, since de:ch also claims plain de, which the later de model must
  // take over.
  channel.diacritics().add_runners({de_ch, de});
  auto &manager = channel.diacritics();
  Asset swiss("de", "", "ch", ""), austrian("de", "", "at", "");
  EXPECT_EQ(manager.tree().at(swiss.strip_accent())->parameters(), de_ch);
  EXPECT_EQ(manager.tree().at(austrian)->parameters(), de);
  // Diacritics models are keyed by language and region. With its accent removed, a request
  // carrying an unrelated one still finds the Swiss model.
  EXPECT_EQ(manager.tree().at(Asset("de", "xx", "ch", "").strip_accent())->parameters(), de_ch);

  auto runner = manager.tree().at(austrian);
  manager.start_phrase(austrian);
  EXPECT_TRUE(manager.add_word(austrian, UnicodeString("ab")));
  EXPECT_TRUE(manager.add_word(austrian, UnicodeString("\xC3\xA9", u::NFC)));  // decomposed first
  EXPECT_FALSE(manager.add_word(austrian, UnicodeString("x")));  // unknown, still added as 0
  manager.finish_phrase(austrian);
  // Reads as ^ a b, blank, e and acute, blank, unknown, $. Blanks stand between words only, with
  // none after the start or before the stop.
  EXPECT_EQ(ints(runner->input_symbols()), (std::vector<int>{1, 4, 5, 3, 6, 7, 3, 0, 2}));

  // The prediction the network would write: ^ a b _ e ' _ _ b $
  for (int id : {1, 4, 5, 3, 6, 7, 3, 3, 5, 2}) QNTP_intarray_add(runner->output_symbols(), id);
  UnicodeString out(u::NFC);
  EXPECT_TRUE(manager.next_word(austrian, out));
  EXPECT_STREQ(out.c_str(), "ab");
  EXPECT_TRUE(manager.next_word(austrian, out));
  EXPECT_STREQ(out.c_str(), "e\xCC\x81");  // appended code point by code point: no composing
  EXPECT_FALSE(manager.next_word(austrian, out));  // empty word between two spaces
  // A fourth predicted word has no word of the phrase to restore: it is not taken.
  EXPECT_FALSE(manager.next_word(austrian, out));
  // A phrase that was started but given no words has none to restore, and the runner says so in a
  // warning. It is called directly here, without the manager.
  std::string log = capture_log("TP=warn", [&] {
    qn::tp::Channel other;
    other.diacritics().add_runners({de});
    auto r = other.diacritics().tree().at(austrian);
    r->start_phrase();
    UnicodeString word;
    EXPECT_FALSE(r->next_word(word));
  });
  EXPECT_TRUE(has(log, line_of("TP.DIACRITICS", "warning", "no more words to retrieve"))) << log;
  EXPECT_FALSE(manager.next_word(austrian, out));

  // A new phrase reads from the start; an id outside the map fails every later call.
  manager.start_phrase(austrian);
  // Ids are appended to the output, so what the previous prediction left must go first or it would
  // be read before the new ids.
  QNTP_intarray_clear(runner->output_symbols());
  for (int id : {4, 99, 5}) QNTP_intarray_add(runner->output_symbols(), id);
  EXPECT_FALSE(manager.next_word(austrian, out));
  EXPECT_FALSE(manager.next_word(austrian, out));
  // Without a stop id the last word ends with the output.
  manager.start_phrase(austrian);
  EXPECT_TRUE(manager.add_word(austrian, UnicodeString("ba")));
  QNTP_intarray_clear(runner->output_symbols());
  // The ids stand for b and a, with neither a blank nor a stop after them.
  for (int id : {5, 4}) QNTP_intarray_add(runner->output_symbols(), id);
  EXPECT_TRUE(manager.next_word(austrian, out));
  EXPECT_STREQ(out.c_str(), "ba");
}

// The second part of a diacritics model name is read as a region, where a letter-to-sound name has
// its accent there.
TEST(TpChannel, DiacriticsModelNamesCarryARegion) {
  std::string log = capture_log("X=trace", [&] {
    auto parent = qn::gen::get_logger("X");
    qn::tp::Diacritics::Parameters good("es:mx", parent), bad("spa", parent);
    EXPECT_EQ(std::string(good.asset().region), "mx");
    EXPECT_TRUE(bad.asset().empty());
    // Being set does not mean the name was usable: only the empty asset tells that this model
    // cannot be filed.
    EXPECT_TRUE(bad.set());
  });
  EXPECT_TRUE(has(log, line_of("X.DIACRITICS", "error",
                               "could not extract language and region from model name: spa")))
      << log;
}

TEST(GenReversibleMap, KeepsBothDirectionsOneToOne) {
  qn::gen::ReversibleMap<std::string> m;
  m.assign({"a", 1});
  m.assign({"b", 2});
  // Giving a key a new value must also drop the old value from the reverse side, or 1 would still
  // lead to a.
  m.assign({"a", 3});
  EXPECT_EQ(m.forward.at("a"), 3);
  EXPECT_EQ(m.reverse.at(3), "a");
  EXPECT_EQ(m.reverse.count(1), 0u);
  // The value 2 belongs to b. The refusal must come before either side changes, so c is absent
  // afterwards and 2 still leads to b.
  EXPECT_THROW(m.assign({"c", 2}), std::invalid_argument);
  EXPECT_EQ(m.forward.count("c"), 0u);
  EXPECT_EQ(m.reverse.at(2), "b");
  // Repeating an existing pair is no conflict and leaves the sizes as they were.
  m.assign({"b", 2});
  EXPECT_EQ(m.forward.size(), 2u);
  EXPECT_EQ(m.reverse.size(), 2u);
  try {
    m.assign({"z", 3});
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "value already exists in reversable map\n");
  }

  qn::gen::ReversibleMap<UnicodeString> um;
  um.assign({UnicodeString("\xC3\xA9", u::NONE), 5});
  um.assign({UnicodeString("\xC3\xA9", u::NFC), 5});  // same bytes: the same key
  EXPECT_EQ(um.forward.size(), 1u);
  // Keys are compared by their bytes: the decomposed spelling of the same letter is another key.
  EXPECT_EQ(um.forward.count(UnicodeString("e\xCC\x81", u::NFD)), 0u);
}

}  // namespace
