// Reduction: the column list read from "FIELDS", each positional and contextual rule, the
// first applying rule deciding, entries never replaced, and a word value longer than the column
// list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/textproc/spurt_fixture.h"
#include "textdata/qntp_nrules.h"
#include "textproc/qntp_reduction.h"

namespace {

using spurttest::Env;
using spurttest::lex_vals;
using spurttest::token_of;

// The first closing bracket in the CDATA text ends the character class and the next two, with the
// angle bracket, end the section, so the pattern is ^[aeiou]. It matches "apple" and not "pear",
// which is what the full_before_vowel row below rests on.
const char kVowelRules[] = R"(<RULES>
  <regex name="reduction_vowels"><![CDATA[^[aeiou]]]></regex>
</RULES>)";

// Turns the XML into the stored form that Env takes as a database object: parse, write to a
// string, then delete the parsed rules. The write has to come before the delete, since it reads
// the parsed set.
std::string vowel_rules() {
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, kVowelRules);
  std::string b = spurttest::stored(QNTP_tpobj_nrules_write, rs);
  QNTP_nrules_delete(rs);
  return b;
}

// One table row, run with a reduction object and database of its own, so no row sees the context
// left by another.
struct Case {
  const char *what;
  // Comma-separated rule names. Their order does two jobs: the nth name gives the meaning of the
  // nth flag character of each word, and an earlier name wins over a later one when both apply.
  std::string fields;
  std::vector<std::pair<std::string, std::string>> words;  // word and its column flags
  std::vector<std::string> text;
  // One item per token of text, with "-" where the token ends up without a lex entry.
  std::vector<std::string> want;
  // Index into text; the default of -1 leaves the spurt without a number tag.
  int number_tag = -1;  // token given a say-as number tag of type number_type
  uint32_t number_type = QNTP_TAGTYPE_START;
};

// Column order decides, not the rule's own index. In the full_before_vowel row the first "the"
// stands mid-spurt before "apple", so both columns apply and column 0 gives "full". The second
// stands before "pear", so column 0 does not apply and reduce_mid gives "reduced". In the "nosuch"
// row the unknown name still takes up column 0, so full_end reads the second flag of "tt".
TEST(QntpReduction, TheFirstRuleThatAppliesDecides) {
  const Case cases[] = {
      {"one word: mono_full before reduce_start", "mono_full,reduce_start", {{"a", "tt"}}, {"a"}, {"full"}},
      {"reduce_start alone", "mono_full,reduce_start", {{"a", "-t"}}, {"a"}, {"reduced"}},
      {"middle", "reduce_mid,reduce_end", {{"a", "tt"}}, {"x", "a", "y"}, {"-", "reduced", "-"}},
      {"end", "reduce_mid,reduce_end", {{"a", "tt"}}, {"x", "a"}, {"-", "reduced"}},
      {"middle before end", "reduce_mid,full_end", {{"a", "tt"}}, {"x", "a", "y", "a"}, {"-", "reduced", "-", "full"}},
      {"start", "full_start,reduce_mid", {{"a", "tt"}}, {"a", "a", "y"}, {"full", "reduced", "-"}},
      {"words without norm text do not count", "reduce_end,full_start", {{"a", "tt"}}, {"", "a", ""}, {"-", "reduced", "-"}},
      {"before another table word", "pre_red_full,reduce_mid", {{"a", "tt"}, {"of", "-t"}}, {"x", "a", "of", "y"},
       {"-", "full", "reduced", "-"}},
      {"flag off", "pre_red_full,reduce_mid", {{"a", "-t"}, {"of", "-t"}}, {"x", "a", "of", "y"},
       {"-", "reduced", "reduced", "-"}},
      {"before a vowel", "full_before_vowel,reduce_mid", {{"the", "tt"}}, {"x", "the", "apple", "the", "pear", "y"},
       {"-", "full", "-", "reduced", "-", "-"}},
      {"inside a number", "it_reduce_numbers,full_end", {{"hundred", "tt"}}, {"one", "hundred", "and"},
       {"-", "reduced", "-"}, 1, QNTP_TAGTYPE_MID},
      {"last word of a number", "it_reduce_numbers,full_end", {{"hundred", "tt"}}, {"one", "hundred"},
       {"-", "full"}, 1, QNTP_TAGTYPE_END},
      {"a column without its rule is inert and the next stays aligned", "nosuch,full_end", {{"a", "tt"}},
       {"x", "a"}, {"-", "full"}},
      {"a name that begins a rule's name selects it", "reduce,full", {{"a", "t-"}}, {"a", "x"}, {"reduced", "-"}},
      {"an empty name selects mono_full", ",full_end", {{"a", "t-"}}, {"a"}, {"full"}},
      {"flags other than t are off", "mono_full", {{"a", "T"}}, {"a"}, {"-"}},
      // A value longer than the column list: its extra characters have no column to read.
      {"value longer than the columns", "full_end", {{"a", "-tttt"}}, {"a"}, {"-"}},
      {"value shorter than the columns", "reduce_end,full_end", {{"a", "-"}}, {"a"}, {"-"}},
  };
  for (const Case &c : cases) {
    std::vector<std::pair<std::string, std::string>> table = c.words;
    // The column list is stored as an ordinary entry of the word table, under the key "FIELDS", so
    // it has to be added to the row's words before the map is built.
    table.push_back({"FIELDS", c.fields});
    Env env({{"TPOBJ_RRULES:DEFAULT", spurttest::word_map(table)}, {"TPOBJ_NRULES:DEFAULT", vowel_rules()}});
    ASSERT_NE(env.db, nullptr);
    QNTP_reduction *r = QNTP_reduction_new(env.get());
    QNTP_toxspurt *s = env.spurt(c.text);
    // The tag type tells the rule where in the number the word stands: with MID on "hundred"
    // it_reduce_numbers applies, with END it does not and full_end decides.
    if (c.number_tag >= 0)
      env.pool.tag(token_of(s, c.number_tag), "say-as", c.number_type, {{"internal", "number"}});
    QNTP_toxspstream *out = QNTP_reduction_process(r, env.spurts, 1);
    ASSERT_EQ(QNTP_voidparray_sz(out), 1u) << c.what;
    // The stage marks the tokens in place and hands on the same spurt, not a copy.
    EXPECT_EQ(QNTP_voidparray_idx(out, 0), s);
    EXPECT_EQ(lex_vals(s, "entry"), c.want) << c.what;
    QNTP_reduction_delete(r);
  }
}

// The expected numbers are rule indices, in the order of the names in the first row. A shortened
// name takes the first rule it begins: "full" gives 4 (full_start) although 6 and 7 begin with it
// too, and "reduce" gives 2. An empty name begins every rule name and so gives 0. "full_endx" is
// longer than the rule's name, so it gives -1 and a log line. An empty list still makes one
// column.
TEST(QntpReduction, ColumnsFromFieldNames) {
  struct ColumnCase {
    std::string fields;
    std::vector<int32_t> want;
    const char *logged;
  } cases[] = {
      {"mono_full,pre_red_full,reduce_start,reduce_mid,full_start,reduce_end,full_end,full_before_vowel,"
       "it_reduce_numbers",
       {0, 1, 2, 3, 4, 5, 6, 7, 8}, nullptr},
      {"full,reduce,,it", {4, 2, 0, 8}, nullptr},
      {"full_endx,reduce_mid", {-1, 3}, "reduction rule not implemented"},
      {"", {0}, nullptr},
  };
  for (const ColumnCase &c : cases) {
    Env env({{"TPOBJ_RRULES:DEFAULT", spurttest::word_map({{"FIELDS", c.fields}})}});
    QNTP_reduction *r = QNTP_reduction_new(env.get());
    const QNTP_array *cols = QNTP_reduction_columns(r);
    std::vector<int32_t> got;
    for (uint32_t i = 0; i < QNTP_intarray_sz(cols); ++i) got.push_back(QNTP_intarray_idx(cols, i));
    EXPECT_EQ(got, c.want) << c.fields;
    std::string log = env.channel.messages();
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      // The message must also name the field that has no rule, so that a faulty table can be
      // traced.
      EXPECT_NE(log.find("full_endx"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "") << c.fields;
    }
    QNTP_reduction_delete(r);
  }
}

// Both "a" tokens have a lex tag beforehand. The middle one already has an entry, so reduce_mid
// must leave "noun" alone. The last has only a pos, so full_end adds the entry to that tag.
TEST(QntpReduction, EntriesAlreadySetAreKeptAndTheRuleStillDecides) {
  Env env({{"TPOBJ_RRULES:DEFAULT", spurttest::word_map({{"FIELDS", "reduce_mid,full_end"}, {"a", "tt"}})}});
  QNTP_reduction *r = QNTP_reduction_new(env.get());
  QNTP_toxspurt *s = env.spurt({"x", "a", "a"});
  env.pool.tag(token_of(s, 1), "lex", QNTP_TAGTYPE_STARTEND, {{"entry", "noun"}});
  env.pool.tag(token_of(s, 2), "lex", QNTP_TAGTYPE_STARTEND, {{"pos", "DT"}});
  QNTP_reduction_process(r, env.spurts, 1);
  EXPECT_EQ(lex_vals(s, "entry"), (std::vector<std::string>{"-", "noun", "full"}));
  // The existing lex tag received the form; no second one was made.
  EXPECT_EQ(QNTP_toxtoken_notags(token_of(s, 2)), 1);
  QNTP_reduction_delete(r);
}

// Three ways of lacking something: a table without "FIELDS" is reported and the input stream is
// returned as it came; no table at all does the same silently; without a tag pool the stage runs
// but cannot make the lex tag, and logs that.
TEST(QntpReduction, WithoutFieldsOrPoolTheStageSaysSo) {
  {
    Env env({{"TPOBJ_RRULES:DEFAULT", spurttest::word_map({{"a", "t"}})}});
    QNTP_reduction *r = QNTP_reduction_new(env.get());
    EXPECT_NE(env.channel.messages().find("No field names set - reduction module will not run"), std::string::npos);
    QNTP_toxspurt *s = env.spurt({"a"});
    EXPECT_EQ(QNTP_reduction_process(r, env.spurts, 1), env.spurts);
    EXPECT_EQ(lex_vals(s, "entry"), std::vector<std::string>{"-"});
    QNTP_reduction_delete(r);
  }
  {
    Env env({});
    QNTP_reduction *r = QNTP_reduction_new(env.get());
    EXPECT_EQ(QNTP_reduction_process(r, env.spurts, 1), env.spurts);
    EXPECT_EQ(env.channel.messages(), "");
    QNTP_reduction_delete(r);
  }
  Env env({{"TPOBJ_RRULES:DEFAULT", spurttest::word_map({{"FIELDS", "mono_full"}, {"a", "t"}})}});
  // Cleared before the reduction object is made, so the stage never gets a pool from this
  // environment.
  env.channel.rec.env.toxpool = nullptr;
  QNTP_reduction *r = QNTP_reduction_new(env.get());
  QNTP_toxspurt *s = env.spurt({"a"});
  QNTP_reduction_process(r, env.spurts, 0);
  EXPECT_EQ(lex_vals(s, "entry"), std::vector<std::string>{"-"});
  std::string log = env.channel.messages();
  EXPECT_NE(log.find("No tags available homograph lexical entry not set"), std::string::npos) << log;
  EXPECT_EQ(log.find("Reduction context lost"), std::string::npos);
  // The call with 0 as its last argument did not itself report lost context, as the check above
  // shows; the reset after it does.
  QNTP_reduction_reset(r);
  EXPECT_NE(env.channel.messages().find("Reduction context lost"), std::string::npos);
  QNTP_reduction_delete(r);
  QNTP_reduction_delete(nullptr);
  EXPECT_EQ(QNTP_reduction_columns(nullptr), nullptr);
  EXPECT_EQ(TEMP_get_lts(nullptr), nullptr);
  EXPECT_EQ(TEMP_get_ccart(nullptr), nullptr);
}

}  // namespace

namespace {

// The columns must follow the database named in the environment at each reset. The same word and
// flag give "reduced" once the second table is in use, where the first table's mono_full would
// have given "full".
TEST(QntpReduction, ANewDataBaseBringsItsOwnTable) {
  Env first({{"TPOBJ_RRULES:DEFAULT", spurttest::word_map({{"FIELDS", "mono_full"}, {"a", "t"}})}});
  Env second({{"TPOBJ_RRULES:DEFAULT", spurttest::word_map({{"FIELDS", "reduce_end"}, {"a", "t"}})}});
  Env none({});
  QNTP_reduction *r = QNTP_reduction_new(first.get());
  first.channel.rec.env.tpdb = second.db;
  QNTP_reduction_reset_tpdb(r, first.get());
  // Index 5 is reduce_end in the numbering of the column test. It applies here because a lone word
  // is also the last one.
  EXPECT_EQ(QNTP_intarray_idx(QNTP_reduction_columns(r), 0), 5);
  QNTP_toxspurt *s = first.spurt({"a"});
  QNTP_reduction_process(r, first.spurts, 1);
  EXPECT_EQ(lex_vals(s, "entry"), std::vector<std::string>{"reduced"});
  first.channel.rec.env.tpdb = none.db;
  QNTP_reduction_reset_tpdb(r, first.get());
  // With no table in the new database the old columns are dropped, not kept, and the stage passes
  // its input through.
  EXPECT_EQ(QNTP_intarray_sz(QNTP_reduction_columns(r)), 0u);
  EXPECT_EQ(QNTP_reduction_process(r, first.spurts, 1), first.spurts);
  // Locals are destroyed in reverse order, so second and none go before first. The record of first
  // must not still name one of their databases by then.
  first.channel.rec.env.tpdb = first.db;
  QNTP_reduction_delete(r);
}

}  // namespace
