// The norm channel type with rules and abbreviations installed on the channel: its text is the
// printed token stream after the normaliser, one line per token with the norm in braces.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_pyholder.h"
#include "stage_fixture.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_abbdict.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_tpc.h"

namespace {

// Scans the printed stream for each "{[" and takes the text up to the next "]" as one norm. Tokens
// with an empty norm are dropped, so a token that a rule has emptied leaves no gap in the list the
// tests compare.
std::vector<std::string> norms_of(const std::string &printed) {
  std::vector<std::string> v;
  static const std::regex kNorm("\\{\\[([^\\]]*)\\]");
  for (auto it = std::sregex_iterator(printed.begin(), printed.end(), kNorm);
       it != std::sregex_iterator(); ++it)
    if (!(*it)[1].str().empty()) v.push_back((*it)[1].str());
  return v;
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &w : v) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Owns the data base, the channel made over it and the abbreviation file. The default member
// initialisers have all run before the constructor body starts, so the value the body stores in
// installed stands although that member is declared last.
struct NormChannel {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_tpc *c = nullptr;
  stagetest::TempFile abbrev;
  NormChannel() {
    c = QNTP_tpc_newtype(db, nullptr, 1, nullptr, QNTP_TPC_TYPE_NORM);
    stagetest::write_file(abbrev.path, "Dr 1 Doctor\nkm 0 kilometres\n");
    std::fflush(stdout);
    installed = QNTP_tpc_override_normaliser(
        c, (std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml").c_str(), abbrev.path.c_str());
    std::fflush(stdout);
  }
  // The channel was created over db, so it goes first.
  ~NormChannel() {
    QNTP_tpc_delete(c);
    QNTP_tpdb_delete(db);
  }
  int installed = 0;
};

TEST(NormaliseChannel, NormTypeDeliversTheNormalisedTokens) {
  NormChannel ch;
  ASSERT_NE(ch.c, nullptr);
  ASSERT_EQ(ch.installed, 1);
  struct Case {
    const char *text;
    const char *want;
  } cases[] = {
      {"<speak>Dr. Smith ran 23 km.</speak>", "doctor smith ran twenty - three kilometres"},
      {"<speak>Louis XIV paid 5000000000 francs</speak>",
       "louis fourteen paid five billion francs"},
      {"<speak>Room B12, floor 3</speak>", "room b twelve floor three"},
  };
  // One channel serves all the cases. The final argument 1 ends the input each time, so tokens the
  // normaliser holds back come out in the same call and none run into the next case.
  for (const Case &c : cases) {
    std::string out = QNTP_tpc_process(ch.c, c.text, -1, 1);
    EXPECT_EQ(joined(norms_of(out)), c.want) << out;
  }
}

// Pieces of nine bytes cut through words as well as between them: the fifth is " XII at 1" and the
// sixth "0 Downing", so 10 arrives in two halves, and 42 is split the same way.
TEST(NormaliseChannel, TextInPiecesGivesTheSameTokens) {
  NormChannel whole, pieces;
  const std::string text = "<speak>In 1999 Dr. Who met Pope Pius XII at 10 Downing St and 42 "
                           "others, 7 times.</speak>";
  std::string all = QNTP_tpc_process(whole.c, text.c_str(), -1, 1);
  std::string streamed;
  for (size_t at = 0; at < text.size(); at += 9) {
    // The text has 89 bytes, so the tenth piece starts at 81 and holds the remaining 8; only that
    // one carries the end flag.
    size_t n = std::min<size_t>(9, text.size() - at);
    streamed += QNTP_tpc_process(pieces.c, text.c_str() + at, static_cast<int>(n),
                                 at + n == text.size() ? 1 : 0);
  }
  EXPECT_EQ(joined(norms_of(streamed)), joined(norms_of(all)));
  // Pins the words themselves, since two outputs that were wrong in the same way would still equal
  // each other.
  EXPECT_EQ(joined(norms_of(all)),
            "in one thousand nine hundred ninety - nine doctor who met pope pius twelve at ten "
            "downing st and forty - two others seven times");
}

// The rules and abbreviations as a voice carries them: stored objects of its data base.
TEST(NormaliseChannel, RulesAndAbbreviationsComeFromTheDataBase) {
  std::string xml =
      stagetest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml");
  std::fflush(stdout);
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml.c_str());
  std::fflush(stdout);
  ASSERT_NE(rs, nullptr);
  // Called without a holder, the writer only returns the size needed; the second call fills the
  // string through the holder, which points into its buffer, so the string must not be resized in
  // between.
  std::string rules(QNTPPy_nrules_write(rs, nullptr), '\0');
  QNTPPy_holder holder{rules.size(), &rules[0]};
  QNTPPy_nrules_write(rs, &holder);
  QNTP_nrules_delete(rs);
  QNTP_abbdict *ab = QNTP_deserialise_abbrev("Dr 1 Doctor\nkm 0 kilometres\n");
  QNTP_fixedbuf *buf = QNTP_fixedbuf_new(static_cast<uint32_t>(QNTPPy_abbrev_write(ab, nullptr)));
  // Given a buffer, this writer returns 1 rather than the size.
  ASSERT_EQ(QNTPPy_abbrev_write(ab, buf), 1u);
  // Copied with an explicit length, so a zero byte would not end it, and before the buffer is
  // deleted.
  std::string abbrev(reinterpret_cast<const char *>(buf->data), buf->size);
  QNTP_fixedbuf_delete(buf);
  QNTP_abbdict_delete(ab);
  tpdbtest::TempFile file("norm");
  tpdbtest::build(file.path, {{"TPOBJ_NRULES:DEFAULT", rules}, {"TPOBJ_ABBREV:DEFAULT", abbrev}},
                  {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"},
                   {"LANGUAGE", "en"}, {"REGION", "GB"}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  std::fflush(stdout);
  ASSERT_EQ(QNTP_tpdb_load(db, file.c_str()), 1);
  std::fflush(stdout);
  QNTP_tpc *c = QNTP_tpc_newtype(db, nullptr, 1, nullptr, QNTP_TPC_TYPE_NORM);
  ASSERT_NE(c, nullptr);
  // No override is installed here, so the expansions can only come from the stored objects.
  std::string out = QNTP_tpc_process(c, "<speak>Dr. Smith ran 23 km.</speak>", -1, 1);
  EXPECT_EQ(joined(norms_of(out)), "doctor smith ran twenty - three kilometres") << out;
  // After the channel fetches its data again the same objects are bound.
  QNTP_tpc_reset_tpdb(c, db);
  // XIV is not an abbreviation entry, so reading it as fourteen shows that the rule set is in use
  // again.
  out = QNTP_tpc_process(c, "<speak>XIV</speak>", -1, 1);
  EXPECT_EQ(joined(norms_of(out)), "fourteen") << out;
  QNTP_tpc_delete(c);
  QNTP_tpdb_delete(db);
}

}  // namespace
