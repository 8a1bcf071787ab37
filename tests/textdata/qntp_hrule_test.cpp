// Number and character handlers, driven directly with rule sets read from rule XML. English
// cardinals and Roman numerals are judged by Debian's num2words speller.
#include "textdata/qntp_hrule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/qntp_logger.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_nrules.h"

namespace {

// Handlers see only the context record that the rule interpreter hands them: the rule set and
// the logger are all they need here.
struct Interp {
  // The braces zero every field of the record, so whatever the constructor leaves unset reaches a
  // handler as zero or null.
  QNTP_nrules_ctx rec{};
  QNTP_nrules *rules = nullptr;
  QNTP_logger *logger = nullptr;
  // Takes over the rule set: the destructor deletes it, so a set belongs to one Interp and must
  // not be deleted by the caller. The pointer may be null when the XML could not be read, which is
  // why tests check in.rules before they run a handler.
  explicit Interp(QNTP_nrules *rs) : rules(rs) {
    logger = QNTP_logger_new("HRULE", -1);
    QNTP_logger_set_on(logger);
    QNTP_logger_set_level(logger, QNTP_LOGGER_WARN);
    // Storing is what lets messages() read warnings back afterwards. With the standard error
    // output off, an expected warning shows up in a failure text and not in the test log.
    QNTP_logger_set_store(logger);
    QNTP_logger_set_stderr(logger, 0);
    rec.rules = rs;
    rec.logger = logger;
  }
  ~Interp() {
    QNTP_logger_delete(logger);
    QNTP_nrules_delete(rules);
  }
  QNTP_nrules_ctx *get() { return &rec; }
  std::string messages() const {
    std::string all;
    for (uint32_t i = 0; i < QNTP_logger_no_messages(logger); ++i) {
      const char *m = QNTP_logger_msg(logger, i);
      if (m) all += std::string(m) + "\n";
    }
    return all;
  }
};

// The caller owns the result and passes it straight to an Interp. Flushing on both sides of the
// call keeps the reader's echo in its place between the test runner's own lines.
QNTP_nrules *load_rules(const std::string &xml) {
  // The reader echoes patterns and tables to the standard output; keep the test log readable.
  std::fflush(stdout);
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml.c_str());
  std::fflush(stdout);
  return rs;
}

// Reads the file afresh on each call, because the Interp that receives the set deletes it at the
// end of its test.
QNTP_nrules *english() {
  return load_rules(qntest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml"));
}

// A rule set of one digit table, the small one the handlers were designed around, plus extras.
std::string small_tables(const std::string &digit_entries, const std::string &extra = "") {
  // The first argument is the inside of the table without its braces; the second goes after the
  // table as it stands, so it has to be complete lookup elements. For example, "'3': 'three'"
  // becomes a digitlkp table holding {'3': 'three'}.
  return "<RULES><lookup name=\"digitlkp\"><![CDATA[{" + digit_entries + "}]]></lookup>" + extra +
         "</RULES>";
}

// Ends without a comma so that a case can append ", '1000': 'a thousand'" and the like. Units such
// as 4 and 6, the teens and the word for hundred are absent, so test numbers have to keep to what
// is here.
const char kSmallDigits[] =
    "'0': 'zero', '1': 'one', '2': 'two', '3': 'three', '5': 'five', '7': 'seven', "
    "'20': 'twenty', '-': 'minus', 'tens_join': '-', 'thousand': 'thousand', "
    "'thousand_plural': 'thousand', 'million': 'million', 'million_plural': 'million'";

using KV = std::vector<std::pair<std::string, std::string>>;

// Owns the array a handler appends its words to. Both readers return copies, which stay valid
// after the array is deleted.
struct Words {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  ~Words() { QNTP_dystrarray_delete(a); }
  std::vector<std::string> list() const {
    std::vector<std::string> v;
    uint32_t n = QNTP_dystrarray_sz(a);
    for (uint32_t i = 0; i < n; ++i) v.push_back(QNTP_dystrarray_idx(a, i));
    return v;
  }
  std::string joined() const {
    std::string s;
    // The blank is added only once there is text before it, so a leading empty word leaves no
    // trace, while a later one leaves a trailing blank: "four" and "" give "four ". Tests that
    // care about empty words or word limits use list() instead.
    for (const std::string &w : list()) s += (s.empty() ? "" : " ") + w;
    return s;
  }
};

// Alternating keys and values, as the interpreter hands a com element's extra attributes.
struct Args {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  // Each pair becomes two neighbouring elements, so {"maxlen", "3"} is stored as "maxlen" followed
  // by "3". An empty list still gives a valid array of size zero, not a null one.
  explicit Args(std::vector<std::pair<std::string, std::string>> kv) {
    for (auto &p : kv) {
      QNTP_dystrarray_add(a, p.first.c_str(), -1);
      QNTP_dystrarray_add(a, p.second.c_str(), -1);
    }
  }
  ~Args() { QNTP_dystrarray_delete(a); }
};

// The rule-level arguments, held as a map from string to string, unlike the flat array in Args. It
// has to live until the handler returns, since handlers get the bare pointer.
struct Pairs {
  QNTP_str2str *a = QNTP_strarray_new();
  explicit Pairs(std::vector<std::pair<std::string, std::string>> kv) {
    for (auto &p : kv) QNTP_str2str_add(a, p.first.c_str(), -1, p.second.c_str(), -1);
  }
  ~Pairs() { QNTP_strarray_delete(a); }
};

// Each call gets a new word array, so results never run together even when several calls share one
// Interp. The handler's return value is dropped unless the caller asks for it.
std::string run_handler(QNTP_hrule_fn fn, Interp &in, const char *text, QNTP_dystrarray *com,
                        QNTP_str2str *hrule, int *result = nullptr) {
  Words w;
  int r = fn(in.get(), text, w.a, com, hrule);
  if (result) *result = r;
  return w.joined();
}

// A final line feed does not yield an extra empty line: "a\nb\n" gives two lines. The size checks
// on the num2words answers depend on that.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// Both spellings are compared as words in lower case without "and", commas and hyphens.
std::string fold(const std::string &s) {
  // Replacing hyphens and commas by blanks and then splitting on white space makes the spacing
  // irrelevant. The handler's "twenty - one" and the speller's "twenty-one" both fold to "twenty
  // one", and "one thousand and one" folds to "one thousand one".
  std::string t;
  for (char c : s) t += (c == ',' || c == '-') ? ' ' : static_cast<char>(std::tolower(c));
  std::istringstream in(t);
  std::string w, out;
  while (in >> w)
    if (w != "and") out += (out.empty() ? "" : " ") + w;
  return out;
}

// Spells each number of the file with num2words, one line each.
std::vector<std::string> num2words(const std::vector<std::string> &numbers) {
  qntest::TempFile list("hrule");
  std::string text;
  for (const std::string &n : numbers) text += n + "\n";
  // On a failed write the empty result differs in size from the list of numbers, so the caller's
  // size assertion stops the test before anything is indexed.
  if (!qntest::write_file(list.path, text)) return {};
  // The line feed inside the script is required, since Python does not accept a for statement
  // after a semicolon on the same line. One answer is printed per input line, which keeps answer i
  // matched to number i.
  std::string cmd = std::string(QN_PYTHON3) +
                    " -c \"import sys; from num2words import num2words\n"
                    "for l in open(sys.argv[1]): print(num2words(int(l)))\" " + list.path;
  return lines(qntest::run_output(cmd));
}

std::string to_roman(int n) {
  // The values must fall from large to small with the subtractive pairs in between, because each
  // is taken as often as it fits. 1994 gives M (994 left), CM (94 left), XC (4 left), IV. Without
  // the 900 step the same number would come out with DCCCC.
  static const std::pair<int, const char *> kSteps[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string s;
  for (const auto &st : kSteps)
    while (n >= st.first) {
      s += st.second;
      n -= st.first;
    }
  return s;
}

TEST(HruleTable, NamesEndWithEmptyNameAndEveryNameHasAHandler) {
  // The table holds one entry more than QNTP_HRULE_COUNT: the closing one, with an empty name and
  // no handler. It is checked apart from the loop below, which demands the opposite of the real
  // entries.
  EXPECT_STREQ(QNTP_HRULE_TABLE[QNTP_HRULE_COUNT].name, "");
  EXPECT_EQ(QNTP_HRULE_TABLE[QNTP_HRULE_COUNT].fn, nullptr);
  for (int i = 0; i < QNTP_HRULE_COUNT; ++i) {
    EXPECT_NE(QNTP_HRULE_TABLE[i].fn, nullptr) << i;
    EXPECT_NE(QNTP_HRULE_TABLE[i].name[0], '\0') << i;
  }
  EXPECT_EQ(QNTP_HRULE_TABLE[0].fn, &QNTP_hrule_numbers);
  EXPECT_EQ(QNTP_HRULE_TABLE[5].fn, &QNTP_hrule_roman);
  EXPECT_EQ(QNTP_HRULE_TABLE[19].fn, &QNTP_hrule_extdchars_it);
}

// A component selects the first entry whose name begins with its own: the table's order decides
// between names that begin alike.
TEST(HruleTable, ANameSelectsTheFirstEntryItBegins) {
  struct Case {
    const char *name;
    // The length, not the terminating zero, says where the name ends: "asdigitsxyz" with length 8
    // is looked up as "asdigits".
    size_t len;
    // The match runs one way only: "num" finds an entry because that entry's name begins with it,
    // but "romanx" is longer than "roman" and finds none, giving -1. The empty name begins every
    // entry, so it selects the first, index 0.
    int index;
  };
  const Case cases[] = {
      {"number", 6, 0},       {"num", 3, 0},           {"number_pt", 9, 4},
      {"numbers", 7, 7},      {"numbers_lt", 10, 12},  {"numbers_lt_with", 15, 13},
      {"roman", 5, 5},        {"r", 1, 5},             {"extdchars_it", 12, 19},
      {"romanx", 6, -1},      {"x", 1, -1},            {"", 0, 0},
      {"asdigitsxyz", 8, 2},  {"numbers_xx", 10, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(QNTP_hrule_find(c.name, c.len), c.index) << c.name;
  EXPECT_EQ(QNTP_hrule_find(nullptr, 3), -1);
}

TEST(HruleNumbers, EnglishCardinalsSpellAsNum2words) {
  Interp in(english());
  ASSERT_NE(in.rules, nullptr);
  // Round values, the edges of the groups, and both sides of 2^31 and 2^32. None has more than
  // twelve digits, the default maxlen; a longer number would be read digit by digit and no longer
  // agree with num2words.
  std::vector<std::string> numbers = {
      "0",          "1",          "9",          "10",         "11",          "19",
      "20",         "21",         "99",         "100",        "101",         "110",
      "999",        "1000",       "1001",       "1010",       "1100",        "9999",
      "10000",      "100000",     "100001",     "999999",     "1000000",     "1000001",
      "2000003",    "2147483647", "2147483648", "4294967295", "4294967296",  "4294967297",
      "5000000000", "1000000000", "1000000001", "100000000000", "999999999999"};
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261227);
  for (int i = 0; i < 400; ++i)
    numbers.push_back(std::to_string(rng() % 1000000000000ULL));
  // Numbers of every length, so that short ones are not drowned by twelve-digit ones.
  for (int i = 0; i < 240; ++i) {
    // Ten to the power of a random length from 1 to 12. A length of 3 gives top = 1000 and so a
    // number from 0 to 999.
    uint64_t top = 1;
    for (uint64_t d = rng() % 12 + 1; d > 0; --d) top *= 10;
    numbers.push_back(std::to_string(rng() % top));
  }
  std::vector<std::string> want = num2words(numbers);
  ASSERT_EQ(want.size(), numbers.size()) << "num2words gave no answer";
  int mismatches = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    std::string got = run_handler(QNTP_hrule_numbers, in, numbers[i].c_str(), nullptr, nullptr);
    // The count goes up only when the spellings differ, because && skips its right side otherwise.
    // The first ten differences are printed, while the rest still count towards the check after
    // the loop.
    if (fold(got) != fold(want[i]) && ++mismatches <= 10)
      ADD_FAILURE() << numbers[i] << ": " << got << " | " << want[i];
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(HruleRoman, NumeralsOneToThreeThousandNineHundredNinetyNineReadAsTheirValues) {
  Interp in(english());
  ASSERT_NE(in.rules, nullptr);
  std::vector<std::string> values;
  for (int v = 1; v <= 3999; ++v) values.push_back(std::to_string(v));
  std::vector<std::string> want = num2words(values);
  ASSERT_EQ(want.size(), values.size());
  int mismatches = 0;
  for (int v = 1; v <= 3999; ++v) {
    std::string numeral = to_roman(v);
    // Even values are written in small letters, so both cases are covered in one pass: 4 goes in
    // as "iv" and 5 as "V".
    if (v % 2 == 0)
      for (char &c : numeral) c = static_cast<char>(std::tolower(c));
    std::string got = run_handler(QNTP_hrule_roman, in, numeral.c_str(), nullptr, nullptr);
    if (fold(got) != fold(want[v - 1]) && ++mismatches <= 10)
      ADD_FAILURE() << numeral << ": " << got << " | " << want[v - 1];
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(HruleRoman, IrregularNumerals) {
  Interp in(english());
  struct Case {
    const char *text;
    // "IC" is accepted as 100 less 1, although the regular form of 99 is XCIX. Text that does not
    // read as a numeral comes back unchanged and still counts as handled with result 1; only the
    // empty text gives 0.
    const char *want;
    int result;
  } cases[] = {
      {"XIV", "fourteen", 1},
      {"IC", "ninety - nine", 1},
      {"IIII", "four", 1},
      {"MCMXC", "one thousand nine hundred ninety", 1},
      {"IIX", "IIX", 1},  // a repeated value cannot be subtracted
      {"XCX", "XCX", 1},  // after a pair the next value must be smaller than the subtracted one
      {"XIVZ", "XIVZ", 1},
      {"", "", 0},
  };
  for (const Case &c : cases) {
    int r = -1;
    EXPECT_EQ(run_handler(QNTP_hrule_roman, in, c.text, nullptr, nullptr, &r), c.want) << c.text;
    EXPECT_EQ(r, c.result) << c.text;
  }
}

TEST(HruleNumbers, SmallTableCases) {
  struct Case {
    const char *name;
    std::string digits;
    std::vector<std::pair<std::string, std::string>> hrule;  // empty: no hrule arguments
    std::vector<std::pair<std::string, std::string>> com;
    // The digit count picks the reading. "1230000000005" has thirteen digits, one over the default
    // maxlen of 12, and "1000" has four against a maxlen of 3 from the com, so both are read digit
    // by digit.
    const char *text;
    // With tens_join set to '-', 23 comes out as "twenty - three", the join standing apart between
    // blanks; no_join_delim closes it up to "twenty-three".
    const char *want;
  } cases[] = {
      {"tens and units", kSmallDigits, {}, {}, "23", "twenty - three"},
      {"joined tens", kSmallDigits, {{"no_join_delim", "true"}}, {}, "23", "twenty-three"},
      {"thousand", kSmallDigits, {}, {}, "1000", "one thousand"},
      {"thousand without plural key",
       "'1': 'one', 'thousand': 'thousand'", {}, {}, "1000", "thousand"},
      {"whole-number entry", std::string(kSmallDigits) + ", '1000': 'a thousand'", {}, {},
       "1000", "a thousand"},
      {"group join only before a remainder",
       std::string(kSmallDigits) + ", 'million_join': 'and'", {}, {}, "2000003",
       "two million and three"},
      {"no join without remainder",
       std::string(kSmallDigits) + ", 'million_join': 'and'", {}, {}, "2000000",
       "two million"},
      {"minus", kSmallDigits, {}, {}, "-5", "minus five"},
      {"ignored minus", kSmallDigits, {{"ignore_minus", "True"}}, {}, "-5", "five"},
      {"leading zeros", kSmallDigits, {{"leading_zero", "t"}}, {}, "007",
       "zero zero seven"},
      {"leading zeros not spoken", kSmallDigits, {}, {}, "007", "seven"},
      {"too long: digit by digit", kSmallDigits, {}, {}, "1230000000005",
       "one two three zero zero zero zero zero zero zero zero zero five"},
      {"maxlen from the com", kSmallDigits, {}, {{"maxlen", "3"}}, "1000",
       "one zero zero zero"},
      {"separators skipped", kSmallDigits, {}, {}, "2,000,003", "two million three"},
      {"another separator", kSmallDigits, {{"separator", "."}}, {}, "2.000.003",
       "two million three"},
      {"reversed tens", "'3': 'three', '20': 'twenty', 'tens_join': 'and'",
       {{"reverse_tens", "true"}}, {}, "23", "three and twenty"},
  };
  for (const Case &c : cases) {
    // Each case needs its own Interp because the digit table differs; it and its rule set are
    // released at the end of the pass.
    Interp in(load_rules(small_tables(c.digits)));
    ASSERT_NE(in.rules, nullptr) << c.name;
    Pairs hrule(c.hrule);
    Args com(c.com);
    std::string got = run_handler(QNTP_hrule_numbers, in, c.text, com.a,
                                  c.hrule.empty() ? nullptr : hrule.a);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(HruleNumbers, ValuesPastThirtyTwoBitsAreNotWrapped) {
  Interp in(english());
  // Cut to 32 bits, 5000000000 would become 705032704 and 4294967296 would become 0, so a narrowed
  // value shows up at once in the words.
  struct Case {
    const char *text;
    const char *want;
  } cases[] = {
      {"5000000000", "five billion"},
      {"4294967296", "four billion two hundred ninety - four million nine hundred sixty - seven "
                     "thousand two hundred ninety - six"},
      {"999999999999", "nine hundred ninety - nine billion nine hundred ninety - nine million "
                       "nine hundred ninety - nine thousand nine hundred ninety - nine"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, c.text, nullptr, nullptr), c.want);
  // A maxlen raised past what 64 bits hold still reads long numbers digit by digit.
  Args com(KV{{"maxlen", "40"}});
  // The number has twenty digits, fewer than the maxlen of 40, so the length limit alone would not
  // send it to the digit-by-digit reading.
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "12345678901234567890", com.a, nullptr),
            "one two three four five six seven eight nine zero one two three four five six "
            "seven eight nine zero");
}

TEST(HruleNumbers, CaseTableFallsBackOnItsParent) {
  // A case table with only its own units: tens and groups come from the parent.
  std::string xml = small_tables(
      kSmallDigits, "<lookup name=\"fem\"><![CDATA[{'parent': 'digitlkp', '1': 'una', "
                    "'2': 'dos', 'thousand_plural': 'mil'}]]></lookup>");
  Interp in(load_rules(xml));
  Pairs hrule(KV{{"agree_all", "false"}});
  Args com(KV{{"case", "fem"}});
  // There is no entry for 21, so it is built from 20 and 1: "twenty" and the join come from the
  // parent, "una" from the case table.
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "21", com.a, hrule.a), "twenty - una");
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "2000", com.a, hrule.a), "two thousand");
  // Counted with the case table, a round group takes the case table's group word; one with a
  // remainder takes the parent's.
  Pairs agree(KV{{"agree_all", "true"}});
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "2000", com.a, agree.a), "dos mil");
  // The count 2 and the last unit 1 take the case table's words, but the remainder of 1 makes the
  // group word the parent's "thousand" and not "mil".
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "2001", com.a, agree.a), "dos thousand una");
}

TEST(HruleNumbers, MissingTensWordIsLogged) {
  // The table has 3 but no entry for 30. The number then yields no words at all, and the stored
  // warning is what tells this apart from empty input.
  Interp in(load_rules(small_tables("'3': 'three'")));
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "30", nullptr, nullptr), "");
  EXPECT_NE(in.messages().find("H - number missing tens item"), std::string::npos)
      << in.messages();
}

TEST(HruleNumbers, VariantHandsTheCallOn) {
  Interp in(english());
  // The Russian handler counts with the same English tables here; its own choices are judged
  // in the language suite.
  Pairs variant(KV{{"variant", "numbers_ru"}});
  int r = 0;
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "21", nullptr, variant.a, &r), "twenty - one");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(in.messages().find("not available"), std::string::npos) << in.messages();
  // "number" selects the very handler being called. It has to count by itself here instead of
  // handing the call on to itself without end.
  Pairs own(KV{{"variant", "number"}});
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "21", nullptr, own.a), "twenty - one");
  // An unknown variant is no error for the caller: the number is still spelled by the handler that
  // was called.
  Pairs none(KV{{"variant", "nosuch"}});
  EXPECT_EQ(run_handler(QNTP_hrule_numbers, in, "21", nullptr, none.a), "twenty - one");
}

TEST(HruleChars, LettersDigitsAndPassThrough) {
  Interp in(english());
  struct Case {
    QNTP_hrule_fn fn;
    const char *text;
    const char *want;
  } cases[] = {
      {QNTP_hrule_aschars, "aaa", "triple a"},
      {QNTP_hrule_aschars, "aa", "double a"},  // the run itself has an entry
      {QNTP_hrule_aschars, "abw", "a b double-u"},
      {QNTP_hrule_aschars, "bb", "double b"},
      {QNTP_hrule_aschars, "A%$", "a percent dollars"},
      {QNTP_hrule_aschars, "a7", "a seven"},
      {QNTP_hrule_aschars, "a#", "a #"},
      {QNTP_hrule_aschars, "", ""},
      {QNTP_hrule_asdigits, "407", "four zero seven"},
      {QNTP_hrule_none, "as is", "as is"},
  };
  for (const Case &c : cases) {
    int r = 0;
    EXPECT_EQ(run_handler(c.fn, in, c.text, nullptr, nullptr, &r), c.want) << c.text;
    EXPECT_EQ(r, 1) << c.text;
  }
  // One word per letter even when a table value holds a blank.
  Words w;
  QNTP_hrule_aschars(in.get(), "aa", w.a, nullptr, nullptr);
  EXPECT_EQ(w.list(), std::vector<std::string>({"double a"}));
  // A missing digit is an empty word, so that positions still line up.
  Words d;
  QNTP_hrule_asdigits(in.get(), "4x", d.a, nullptr, nullptr);
  EXPECT_EQ(d.list(), std::vector<std::string>({"four", ""}));
}

TEST(HruleFilter, MixedRunsSymbolsAndBounds) {
  Interp in(english());
  struct Case {
    // The text is split where letters, digits and symbols meet, and the parts keep their order:
    // "b2b" gives three parts, and "$5" reads "dollars five" with the sign first.
    const char *text;
    const char *want;
    int result;
  } cases[] = {
      {"A4", "A four", 1},
      {"km25", "kilometres twenty - five", 1},
      {"NATO2020", "nato two thousand twenty", 1},
      {"3&4", "three and four", 1},
      {"50%", "fifty percent", 1},
      {"$5", "dollars five", 1},
      {"b2b", "b two b", 1},
  };
  for (const Case &c : cases) {
    int r = 0;
    EXPECT_EQ(run_handler(QNTP_hrule_filter, in, c.text, nullptr, nullptr, &r), c.want)
        << c.text;
    EXPECT_EQ(r, c.result) << c.text;
  }
  // Letter runs are spelled out one by one under this argument, while digit runs are still read as
  // numbers.
  Args spell(KV{{"aschars", "yes"}});
  EXPECT_EQ(run_handler(QNTP_hrule_filter, in, "ab12", spell.a, nullptr), "a b twelve");
  // Runs longer than the run buffer are cut to 255 bytes, words as well as numbers.
  std::string word(300, 'q');
  EXPECT_EQ(run_handler(QNTP_hrule_filter, in, word.c_str(), nullptr, nullptr),
            std::string(255, 'q'));
  std::string digits(300, '1');
  Words w;
  QNTP_hrule_filter(in.get(), digits.c_str(), w.a, nullptr, nullptr);
  EXPECT_EQ(w.list().size(), 255u);  // read digit by digit: longer than maxlen
  // A multi-byte character is never cut in half.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  std::string got = run_handler(QNTP_hrule_filter, in, wide.c_str(), nullptr, nullptr);
  // Each character takes two bytes, so a cut at 255 would split the 128th. The run ends after 127
  // whole characters, which is 254 bytes.
  EXPECT_EQ(got.size(), 254u);
}

TEST(HruleWord, AcronymsAndItalianElision) {
  Interp in(english());
  struct Case {
    QNTP_hrule_fn fn;
    // A final apostrophe stands for an accent where a known word results, and the added letter is
    // the small one even after capitals. Otherwise the apostrophe is dropped, as in "cos'".
    // Reading stops at the first blank, so "la tua'" gives "la", and a lone apostrophe gives no
    // word and result 0.
    const char *text;
    const char *want;
    int result;
  } cases[] = {
      {QNTP_hrule_word, "NATO", "nato", 1},
      {QNTP_hrule_word, "other", "other", 1},
      {QNTP_hrule_extdchars_it, "perche'", "perch\xC3\xA8", 1},
      {QNTP_hrule_extdchars_it, "PERCHE'", "PERCH\xC3\xA8", 1},
      {QNTP_hrule_extdchars_it, "cos'", "cos", 1},
      {QNTP_hrule_extdchars_it, "citta", "citta", 1},
      {QNTP_hrule_extdchars_it, "'", "", 0},
      {QNTP_hrule_extdchars_it, "la tua'", "la", 1},
  };
  for (const Case &c : cases) {
    int r = -1;
    EXPECT_EQ(run_handler(c.fn, in, c.text, nullptr, nullptr, &r), c.want) << c.text;
    EXPECT_EQ(r, c.result) << c.text;
  }
}

TEST(HruleArgs, ParsedFromBothLists) {
  // The parent named here has no table in this rule set; the parser is expected to report the name
  // just as the table gives it.
  Interp in(load_rules(small_tables(kSmallDigits, "<lookup name=\"m\"><![CDATA[{'parent': "
                                                  "'base'}]]></lookup>")));
  QNTP_hrule_numargs a;
  // With both lists null the defaults apply, and the parent is the digit table itself.
  QNTP_hrule_parse_number_args(in.get(), nullptr, nullptr, &a);
  EXPECT_EQ(a.separator, ',');
  EXPECT_STREQ(a.digits, "digitlkp");
  EXPECT_STREQ(a.parent, "digitlkp");
  EXPECT_EQ(a.maxlen, 12);
  EXPECT_EQ(a.variant, nullptr);
  Pairs h(KV{{"reverse_tens", "T"}, {"agree_all", "f"}, {"en_number_join", "true"},
           {"variant", "number_pt"}, {"separator", ". "}});
  Args c(KV{{"case", "m"}, {"maxlen", "7"}});
  QNTP_hrule_parse_number_args(in.get(), c.a, h.a, &a);
  EXPECT_EQ(a.reverse_tens, 1);
  EXPECT_EQ(a.agree_all, 0);
  EXPECT_EQ(a.join, 1);
  // Only the first character of the separator argument ". " is kept.
  EXPECT_EQ(a.separator, '.');
  EXPECT_STREQ(a.digits, "m");
  EXPECT_STREQ(a.parent, "base");
  EXPECT_STREQ(a.variant, "number_pt");
  EXPECT_EQ(a.maxlen, 7);
}

}  // namespace
