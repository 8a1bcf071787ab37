// Number handlers of single languages, driven with small rule sets in rule XML. Polish and
// Portuguese cardinals are judged by Debian's num2words speller; the other languages by tables
// of the choices their rules make (plural forms, neuter and feminine counts, joining words).
#include "textdata/qntp_hrule.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/qntp_logger.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_nrules.h"

namespace {

// Handlers see only a context record: the rule set and the logger.
struct Interp {
  QNTP_nrules_ctx rec{};
  QNTP_nrules *rules = nullptr;
  QNTP_logger *logger = nullptr;
  // Messages are stored and kept off stderr so that a test can read them back through messages().
  // The rules pointer may be null when the fixture does not parse; expect_table and judge check it
  // before they call a handler.
  explicit Interp(const char *fixture) {
    std::string xml = qntest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/" + fixture);
    std::fflush(stdout);
    rules = QNTP_deserialise_nrules(nullptr, xml.c_str());
    std::fflush(stdout);
    logger = QNTP_logger_new("HRULE", -1);
    QNTP_logger_set_on(logger);
    QNTP_logger_set_level(logger, QNTP_LOGGER_WARN);
    QNTP_logger_set_store(logger);
    QNTP_logger_set_stderr(logger, 0);
    rec.rules = rules;
    rec.logger = logger;
  }
  // Both pointers are owned here, so an Interp is passed by reference; a copy would delete them a
  // second time.
  ~Interp() {
    QNTP_logger_delete(logger);
    QNTP_nrules_delete(rules);
  }
  std::string messages() const {
    std::string all;
    for (uint32_t i = 0; i < QNTP_logger_no_messages(logger); ++i) {
      const char *m = QNTP_logger_msg(logger, i);
      if (m) all += std::string(m) + "\n";
    }
    return all;
  }
};

using KV = std::vector<std::pair<std::string, std::string>>;

// Owns the attribute table that a handler receives as its rule, so it must outlive the call to
// run.
struct Pairs {
  QNTP_str2str *a = QNTP_strarray_new();
  explicit Pairs(std::vector<std::pair<std::string, std::string>> kv) {
    for (auto &p : kv) QNTP_str2str_add(a, p.first.c_str(), -1, p.second.c_str(), -1);
  }
  ~Pairs() { QNTP_strarray_delete(a); }
};

// Calls one handler and joins the pieces it put out with single spaces, so "два" and "тысячи" come
// back as "два тысячи". The handler's return code is passed on only when result is given.
std::string run(QNTP_hrule_fn fn, Interp &in, const std::string &text,
                QNTP_str2str *hrule = nullptr, int *result = nullptr) {
  QNTP_dystrarray *out = QNTP_dystrarray_new(0);
  int r = fn(&in.rec, text.c_str(), out, nullptr, hrule);
  if (result) *result = r;
  std::string s;
  for (uint32_t i = 0; i < QNTP_dystrarray_sz(out); ++i)
    s += (s.empty() ? "" : " ") + std::string(QNTP_dystrarray_idx(out, i));
  QNTP_dystrarray_delete(out);
  return s;
}

struct Case {
  const char *text;
  const char *want;
};

void expect_table(QNTP_hrule_fn fn, Interp &in, const std::vector<Case> &cases) {
  // A fatal assertion returns from this helper only, and it needs a function that returns void.
  ASSERT_NE(in.rules, nullptr);
  for (const Case &c : cases) {
    int r = 0;
    EXPECT_EQ(run(fn, in, c.text, nullptr, &r), c.want) << c.text;
    EXPECT_EQ(r, 1) << c.text;
  }
}

// Both spellings as words, without hyphens and commas. The speller's Polish ninety is
// misspelt ("dziewięćdzisiąt"); it is read as the word it stands for.
std::string fold(std::string s) {
  const std::string typo = "dziewięćdzisiąt";
  // Each search starts again from the beginning; the loop ends because the replacement does not
  // contain the misspelling.
  for (size_t p; (p = s.find(typo)) != std::string::npos;)
    s.replace(p, typo.size(), "dziewięćdziesiąt");
  // Only single ASCII bytes are replaced, so the multi-byte UTF-8 letters stay whole. Splitting on
  // white space afterwards folds runs of spaces into one: "a-b, c" becomes "a b c".
  for (char &c : s)
    if (c == '-' || c == ',') c = ' ';
  std::istringstream in(s);
  std::string w, out;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

// All numbers go through one Python process, one per line, so answer i belongs to number i. If the
// list cannot be written the result is empty, and if the script fails it comes out short; judge
// detects both by comparing sizes.
std::vector<std::string> num2words(const std::vector<std::string> &numbers, const char *lang) {
  qntest::TempFile list("hrulelang");
  std::string text;
  for (const std::string &n : numbers) text += n + "\n";
  if (!qntest::write_file(list.path, text)) return {};
  std::string cmd = std::string(QN_PYTHON3) +
                    " -c \"import sys; from num2words import num2words\n"
                    "for l in open(sys.argv[1]): print(num2words(int(l), lang=sys.argv[2]))\" " +
                    list.path + " " + lang;
  std::vector<std::string> v;
  std::istringstream in(qntest::run_output(cmd));
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Numbers below a million: every short number, then a sample of longer ones.
std::vector<std::string> sample() {
  // Gives 1201 consecutive numbers, 14 chosen round or repeated ones and 400 random ones, 1615 in
  // all.
  std::vector<std::string> v;
  for (int i = 0; i <= 1200; ++i) v.push_back(std::to_string(i));
  for (int n : {2000, 2022, 5000, 11000, 12000, 15000, 21000, 22000, 100000, 101000, 112000,
                122000, 222222, 999999})
    v.push_back(std::to_string(n));
  // The fixed seed makes every run test the same numbers, since the output of mt19937 is laid down
  // by the C++ standard.
  std::mt19937 rng(20261227);
  for (int i = 0; i < 400; ++i) v.push_back(std::to_string(rng() % 1000000));
  return v;
}

// Compares a handler with the speller after both texts went through fold, so hyphens, commas and
// spacing do not count as differences.
void judge(QNTP_hrule_fn fn, const char *fixture, const char *lang) {
  Interp in(fixture);
  ASSERT_NE(in.rules, nullptr);
  std::vector<std::string> numbers = sample();
  std::vector<std::string> want = num2words(numbers, lang);
  // Without this check the loop could read past the end of want.
  ASSERT_EQ(want.size(), numbers.size()) << "num2words gave no answer";
  int mismatches = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    std::string got = run(fn, in, numbers[i]);
    // The counter rises on mismatches only and keeps rising after the tenth, so the output stays
    // short while the last check still reports the full number.
    if (fold(got) != fold(want[i]) && ++mismatches <= 10)
      ADD_FAILURE() << numbers[i] << ": " << got << " | " << want[i];
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(HruleLanguages, TableNamesTheLanguageHandlers) {
  // Pins each handler to its position, so an entry inserted further up in the table makes this
  // fail.
  struct Entry {
    int index;
    QNTP_hrule_fn fn;
  } entries[] = {{4, QNTP_hrule_numbers_pt},  {7, QNTP_hrule_numbers_ru},
                 {8, QNTP_hrule_numbers_pl},  {9, QNTP_hrule_numbers_zh},
                 {10, QNTP_hrule_numbers_gd}, {11, QNTP_hrule_numbers_ga},
                 {12, QNTP_hrule_numbers_lt}, {13, QNTP_hrule_numbers_lt_with_ending},
                 {14, QNTP_hrule_numbers_no}, {15, QNTP_hrule_numbers_ro},
                 {16, QNTP_hrule_numbers_da}, {17, QNTP_hrule_numbers_ja},
                 {18, QNTP_hrule_numbers_ar}};
  for (const Entry &e : entries) EXPECT_EQ(QNTP_HRULE_TABLE[e.index].fn, e.fn) << e.index;
}

TEST(HruleLanguages, PolishCardinalsSpellAsNum2words) {
  judge(QNTP_hrule_numbers_pl, "polish.xml", "pl");
}

TEST(HruleLanguages, PortugueseCardinalsSpellAsNum2words) {
  judge(QNTP_hrule_numbers_pt, "portuguese.xml", "pt");
}

TEST(HruleLanguages, RussianGroupWordFollowsTheCount) {
  Interp in("russian.xml");
  // The word for thousand has three forms here: 1 and 21 share one, 2 and 22 the second, 5 and 11
  // the third. So 11 does not follow its last digit, while 21 does.
  expect_table(QNTP_hrule_numbers_ru, in,
               {{"1000", "один тысяча"},
                {"2000", "два тысячи"},
                {"5000", "пять тысяч"},
                {"11000", "одиннадцать тысяч"},
                {"21000", "двадцать один тысяча"},
                {"22000", "двадцать два тысячи"},
                {"112000", "сто двенадцать тысячи"}});
}

TEST(HruleLanguages, LithuanianPluralsAndEndings) {
  Interp in("lithuanian.xml");
  // Counts of 2 and 9 take tūkstančiai, 10 and 15 take tūkstančių, and 21 goes back to the
  // singular tūkstantis. Hundreds switch in the same way between šimtas and šimtai.
  expect_table(QNTP_hrule_numbers_lt, in,
               {{"2000", "du tūkstančiai"},
                {"9000", "devyni tūkstančiai"},
                {"10000", "dešimt tūkstančių"},
                {"15000", "penkiolika tūkstančių"},
                {"21000", "dvidešimt vienas tūkstantis"},
                {"200", "du šimtai"},
                {"100", "vienas šimtas"}});
  // The text after the hyphen is appended unchanged to the last word: "penki" and "ojo" give
  // "penkiojo". Without a hyphen the plain cardinal comes out.
  expect_table(QNTP_hrule_numbers_lt_with_ending, in,
               {{"5-ojo", "penkiojo"}, {"5", "penki"}, {"2000-ių", "du tūkstančiaiių"}});
}

TEST(HruleLanguages, RomanianCountsAreFeminineAndTakeDeFromTwenty) {
  Interp in("romanian.xml");
  // The boundary lies between 19000, which has no joining word, and 20000, which takes "de";
  // 100000 takes it as well.
  expect_table(QNTP_hrule_numbers_ro, in,
               {{"1000", "o mie"},
                {"2000", "două mii"},
                {"19000", "nouăsprezece mii"},
                {"20000", "douăzeci de mii"},
                {"100000", "o sută de mii"}});
}

TEST(HruleLanguages, ChineseTwoBeforeAGroupWord) {
  Interp in("chinese.xml");
  // In 20005 the skipped places are read as a single 零, while in 25000 the thousands follow
  // directly and no zero is spoken. Only the two changes its word before 万; the five in 50000
  // keeps its own.
  expect_table(QNTP_hrule_numbers_zh, in,
               {{"20005", "两 万 零 五"}, {"25000", "两 万 五 千"}, {"50000", "五 万"}});
}

TEST(HruleLanguages, JapaneseTenThousandsCountFromTheirOwnTable) {
  Interp in("japanese.xml");
  // Ten thousand comes out as one piece with its count included, thirty thousand as two pieces,
  // and a single thousand has no count word at all.
  expect_table(QNTP_hrule_numbers_ja, in,
               {{"10000", "いちまん"}, {"1000", "せん"}, {"30000", "さん まん"}});
}

TEST(HruleLanguages, NorwegianNeuterHundredAndJoinBeforeTheLastPart) {
  Interp in("norwegian.xml");
  // The joining "og" stands before a last part below one hundred, as in 1003 and 2020, but not
  // before the hundreds in 1300. One is "ett" before hundred and "en" before thousand.
  expect_table(QNTP_hrule_numbers_no, in,
               {{"100", "ett hundre"},
                {"1003", "en tusen og tre"},
                {"2020", "to tusen og tjue"},
                {"1300", "en tusen tre hundre"},
                {"2000000", "to millioner"}});
}

TEST(HruleLanguages, DanishNeuterOnesAndJoin) {
  // The accented "ét" appears on the leading count only: in 1100 the hundred after the thousand
  // takes a plain "et".
  Interp in("danish.xml");
  expect_table(QNTP_hrule_numbers_da, in,
               {{"100", "ét hundrede"},
                {"1000", "ét tusind"},
                {"1100", "ét tusind et hundrede"},
                {"105", "ét hundrede og fem"},
                {"2005", "to tusind og fem"}});
}

TEST(HruleLanguages, ArabicJoinsPartsAndHandsVariantsOn) {
  Interp in("arabic.xml");
  // Two thousand and two hundred are single words without a separate count, whereas 3000 has a
  // count word followed by the plural.
  expect_table(QNTP_hrule_numbers_ar, in,
               {{"2005", "ألفان و خمسة"},
                {"1005", "ألف و خمسة"},
                {"3000", "ثلاثة آلاف"},
                {"205", "مئتان و خمسة"}});
  // With the Russian handler the thousands take no joining word and the count of two is its
  // own count word.
  Interp ru("russian.xml");
  // The variant attribute names the handler that should take over, here together with that
  // language's own rule set.
  Pairs variant(KV{{"variant", "numbers_ru"}});
  int r = 0;
  EXPECT_EQ(run(QNTP_hrule_numbers_ar, ru, "2000", variant.a, &r), "два тысячи");
  EXPECT_EQ(r, 1);
  // A variant that names the Arabic handler itself must not call itself without end; it gives the
  // same words as no variant.
  Pairs self(KV{{"variant", "numbers_ar"}});
  EXPECT_EQ(run(QNTP_hrule_numbers_ar, in, "3000", self.a), "ثلاثة آلاف");
}

TEST(HruleLanguages, GaelicHundredThousandsAndTheirJoins) {
  Interp in("gaelic.xml");
  // The joining word depends on what follows the hundred: "a" before the three in 103, "is" before
  // the twenty in 120.
  expect_table(QNTP_hrule_numbers_gd, in,
               {{"300000", "trì ceud mìle"}, {"103", "ceud a trì"}, {"120", "ceud is fichead"}});
  Interp ga("gaelic.xml");
  // The other handler of the pair reads the same fixture and has to agree on this number.
  EXPECT_EQ(run(QNTP_hrule_numbers_ga, ga, "300000"), "trì ceud mìle");
}

TEST(HruleLanguages, MissingTensWordIsLoggedAndLeftOut) {
  Interp in("russian.xml");
  // The rule set has no word for 30, so the tens are dropped and only the five is spoken. The log
  // message is then the only sign of the gap, which is why its text and the value 30 are both
  // checked.
  EXPECT_EQ(run(QNTP_hrule_numbers_ru, in, "35"), "пять");
  std::string log = in.messages();
  EXPECT_NE(log.find("H - number missing tens item"), std::string::npos) << log;
  EXPECT_NE(log.find("30"), std::string::npos) << log;
}

}  // namespace
