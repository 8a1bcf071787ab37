// Archiphones: rules over neighbouring words' texts, tags and edge phones, context keys by
// specificity, removal of what nothing resolves, match_all_phones, the helpers, and the
// archiphone table read from a data base, whole and corrupt.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "tests/textproc/spurt_fixture.h"
#include "textproc/qntp_archiphone.h"

namespace {

using spurttest::Env;
using spurttest::lex_vals;
using spurttest::token_of;

// One input word for build(). Cases fill it by position, as in {"cat", "k a T", "", true}, so the
// order of the fields matters; a word that needs only text and phonemes leaves the last two at
// their defaults.
struct W {
  std::string text;
  std::string phonemes;
  std::string pos = "";
  bool pause = false;  // a break of type 4 after the word
};

using Table = std::vector<std::pair<std::string, std::string>>;

// Puts all the words in one spurt first, then hangs the data on its tokens by index, so token i
// must stand for words[i]. The phonemes go into a "lex" tag, which is where lex_vals() reads the
// results back from.
void build(Env &env, const std::vector<W> &words) {
  std::vector<std::string> texts;
  for (const W &w : words) texts.push_back(w.text);
  QNTP_toxspurt *s = env.spurt(texts);
  for (size_t i = 0; i < words.size(); ++i) {
    QNTP_toxtoken *t = token_of(s, static_cast<int64_t>(i));
    env.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, {{"phonemes", words[i].phonemes}});
    // An empty part of speech is not set at all, so such a token differs from one that was given
    // an empty tag.
    if (!words[i].pos.empty())
      QNTP_toxtoken_setpos(t, words[i].pos.c_str(), static_cast<int>(words[i].pos.size()), "", 0);
    if (words[i].pause) env.pool.tag(t, "break", QNTP_TAGTYPE_STARTEND, {{"type", "4"}});
  }
}

// Runs one table over one spurt and returns the phonemes of each word after processing. Trouble on
// the way is returned as text in the same vector, so a caller's plain comparison with the wanted
// phonemes fails and shows the reason.
std::vector<std::string> run(const Table &table, const std::vector<W> &words, bool match_all,
                             std::string *messages = nullptr) {
  Env env({{"TPOBJ_ARCHIS:DEFAULT", spurttest::word_map(table)}},
          match_all ? "<tpconfig><archiphone match_all_phones='True'/></tpconfig>" : "");
  if (!env.db) return {"no data base"};
  QNTP_archiphone *a = QNTP_archiphone_new(env.get());
  build(env, words);
  QNTP_toxspstream *out = QNTP_archiphone_process(a, env.spurts, 1);
  std::vector<std::string> got;
  // Processing must hand on exactly one spurt, and the same object that went in. The size is
  // tested first, so index 0 of the result is read only when it exists.
  if (QNTP_voidparray_sz(out) != 1 || QNTP_voidparray_idx(out, 0) != QNTP_voidparray_idx(env.spurts, 0))
    got.push_back("spurt list changed");
  for (const std::string &p : lex_vals(QNTP_toxspurt_cast(QNTP_voidparray_idx(env.spurts, 0)), "phonemes"))
    got.push_back(p);
  // The messages belong to env, which ends with this function, so they are copied out here.
  if (messages) *messages = env.channel.messages();
  QNTP_archiphone_delete(a);
  return got;
}

TEST(QntpArchiphone, RulesAndKeysResolveArchiphones) {
  // The two rules share the archiphone T and differ in what follows: a vowel gives "t", while the
  // pseudo-word $ gives "s". So "k a T" becomes "k a t" before "i z", but "k a s" at a break or at
  // the end of the spurt.
  const Table liaison = {{"T+a|e|i|o|u", "t"}, {"T+($)", "s"}};
  struct Case {
    const char *what;
    Table table;
    std::vector<W> words;
    bool match_all;
    std::vector<std::string> want;
  };
  // Most rows change one condition against a neighbour. With tag NN_PL, [NN] matches and gives "k
  // a d", but [NN_SG] does not, and the T left over is dropped to give "k a". In the partial key
  // row the full key wants NN where the word has ADJ, so "Z+a" decides and "l e Z" becomes "l e
  // s".
  const Case cases[] = {
      {"final T before a vowel", liaison, {{"cat", "k a T"}, {"is", "i z"}}, false, {"k a t", "i z"}},
      {"stress digits are skipped in the pattern", liaison, {{"cat", "k a T"}, {"is", "i1 z"}}, false,
       {"k a t", "i1 z"}},
      {"final T before a pause sees $", liaison, {{"cat", "k a T", "", true}, {"is", "i z"}}, false,
       {"k a s", "i z"}},
      {"final T at the end of the spurt sees $", liaison, {{"cat", "k a T"}}, false, {"k a s"}},
      {"previous word text, then the current word's first phone", {{"(le)-A", "l"}},
       {{"le", "l @"}, {"ami", "A.a m i"}}, false, {"l @", "l.a m i"}},
      {"the previous word does not match: removed", {{"(le)-A", "l"}}, {{"la", "l a"}, {"ami", "A a m i"}},
       false, {"l a", "a m i"}},
      {"an unresolved final archiphone is removed", {{"X+b", "k"}}, {{"ab", "a B"}, {"ba", "b a"}}, false,
       {"a", "b a"}},
      {"a partial key when the full one does not fit", {{"Z+a", "s"}, {"Z(les)[DET]+a(amis)[NN]", "z"}},
       {{"les", "l e Z", "DET"}, {"amis", "a m i", "ADJ"}}, false, {"l e s", "a m i"}},
      {"the bare key for any context", {{"+", "n"}}, {{"un", "@ N"}, {"x", "k s"}}, false, {"@ n", "k s"}},
      {"start keys use the previous word", {{"n-A", "z"}, {"-A", "e"}}, {{"un", "@ n"}, {"ami", "A m i"}}, false,
       {"@ n", "z m i"}},
      {"tags compare up to their first underscore", {{"T[NN]+?", "d"}}, {{"cat", "k a T", "NN_PL"}, {"x", "b"}},
       false, {"k a d", "b"}},
      {"a bracket with an underscore compares the whole tag", {{"T[NN_SG]+?", "d"}},
       {{"cat", "k a T", "NN_PL"}, {"x", "b"}}, false, {"k a", "b"}},
      {"word prefix and suffix patterns", {{"T(*t)+(a*)", "t"}}, {{"cat", "k a T"}, {"apple", "a p l"}}, false,
       {"k a t", "a p l"}},
      {"a back reference to an earlier word", {{"T(*)+(\\1)", "d"}}, {{"tat", "t a T"}, {"tat", "t a"}}, false,
       {"t a d", "t a"}},
      {"a negated test", {{"T+^a", "d"}}, {{"cat", "k a T"}, {"bit", "b i"}}, false, {"k a d", "b i"}},
      {"a negated test that fails", {{"T+^a", "d"}}, {{"cat", "k a T"}, {"at", "a t"}}, false, {"k a", "a t"}},
      {"an underscore in the value makes two phones", {{"N+b", "m_m"}}, {{"an", "a N"}, {"b", "b"}}, false,
       {"a m m", "b"}},
      {"match_all_phones off: plain phones never change", {{"t+a", "d"}, {"t+", "d"}},
       {{"cat", "k a t"}, {"is", "a z"}}, false, {"k a t", "a z"}},
      {"match_all_phones on: a rule rewrites a plain edge", {{"t+a", "d"}}, {{"cat", "k a t"}, {"is", "a z"}},
       true, {"k a d", "a z"}},
      {"match_all_phones on: a key rewrites a plain edge", {{"t+(is)", "d"}}, {{"cat", "k a t"}, {"is", "a z"}},
       true, {"k a d", "a z"}},
      // The same text is the key the lookup then finds, so T stays; what matters is that it ends.
      {"values that bring the archiphone back end", {{"T+a", "T"}}, {{"cat", "k a T"}, {"at", "a t"}}, false,
       {"k a T", "a t"}},
      {"a lookup on an archiphone the rules left", {{"T+a", "D"}, {"D+(at)", "d"}}, {{"cat", "k a T"}, {"at", "a t"}},
       false, {"k a d", "a t"}},
  };
  // The whole vector is compared, so a neighbouring word that changed by mistake fails the case
  // too.
  for (const Case &c : cases) EXPECT_EQ(run(c.table, c.words, c.match_all), c.want) << c.what;
}

TEST(QntpArchiphone, BadRulesAreReportedAndSkipped) {
  struct Case {
    const char *what;
    Table table;
    const char *message;
    std::vector<std::string> want;
  };
  // The first two tables put a sound rule after the broken one, and "k a t" shows that it still
  // applies. The long alternative has 23 characters and names phones a to l; the next word stops
  // at j, so the rule can match only once the alternative has been cut.
  const Case cases[] = {
      {"unclosed parenthesis", {{"T(ca+a", "d"}, {"T+a", "t"}}, "Illegal archiphoneme rule, ignored.", {"k a t", "a"}},
      {"unclosed bracket", {{"T[NN+a", "d"}, {"T+a", "t"}}, "Illegal archiphoneme rule, ignored.", {"k a t", "a"}},
      {"a phone alternative past 18 characters is cut",
       {{"T+a_b_c_d_e_f_g_h_i_j_k_l", "d"}},
       "phonetic match too long in archiphone rule, truncated.",
       {"k a d", "a b c d e f g h i j"}},
  };
  for (const Case &c : cases) {
    std::string log;
    // The second word is built from the wanted result itself, which states that it must come out
    // unchanged. Each row therefore needs two entries in want.
    std::vector<std::string> got =
        run(c.table, {{"cat", "k a T"}, {"x", c.want[1]}}, false, &log);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
  }
}

// Both "ami" start with the same archiphone, so only the word before tells them apart: after "le"
// the A becomes "l", and after "ami" no rule fits and it is removed, leaving "a".
TEST(QntpArchiphone, PreviousWordCarriesOverSpurtsUntilAPause) {
  Env env({{"TPOBJ_ARCHIS:DEFAULT", spurttest::word_map({{"(le)-A", "l"}})}});
  ASSERT_NE(env.db, nullptr);
  QNTP_archiphone *a = QNTP_archiphone_new(env.get());
  build(env, {{"le", "l @"}, {"ami", "A a"}, {"ami", "A a"}});
  QNTP_archiphone_process(a, env.spurts, 0);
  QNTP_toxspurt *s = QNTP_toxspurt_cast(QNTP_voidparray_idx(env.spurts, 0));
  // The second "ami" follows "ami", not "le".
  EXPECT_EQ(lex_vals(s, "phonemes"), (std::vector<std::string>{"l @", "l a", "a"}));
  QNTP_archiphone_delete(a);
}

TEST(QntpArchiphone, Helpers) {
  // The count is of hyphens outside parentheses and brackets: "(a-b)-[x-y]-A" has four hyphens but
  // gives 2. A hyphen counts even with nothing before it, as in "--A", and a plus sign does not
  // count.
  const std::pair<const char *, int> wcor[] = {{"T+a", 0}, {"(le)-A", 1}, {"(a-b)-[x-y]-A", 2}, {"--A", 2}, {"", 0}};
  for (const auto &c : wcor) EXPECT_EQ(QNTP_archiphone_getwcor(c.first), c.second) << c.first;
  // One string serves all the cases below and is cleared before each, so text left from an earlier
  // case cannot pass for a result.
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  struct Get {
    const char *phonemes;
    int position, keep;
    int ok;
    const char *want;
  };
  // Position 0 takes the first phone and -1 the last, with a dot separating phones as a space
  // does. Unless keep is set the stress digit is dropped: "ei1 b" at 0 gives "ei", or "ei1" with
  // keep. Empty and blank input return 0.
  const Get gets[] = {{"ei1 b T", -1, 0, 1, "T"},   {"ei1 b", 0, 0, 1, "ei"}, {"ei1 b", 0, 1, 1, "ei1"},
                      {"a.b1", -1, 0, 1, "b"},      {"", 0, 0, 0, ""},        {"  ", -1, 0, 0, ""}};
  for (const Get &g : gets) {
    QNTP_dystr_clear(out);
    EXPECT_EQ(QNTP_archiphone_get_phone(out, g.phonemes, g.position, g.keep), g.ok) << g.phonemes;
    if (g.ok) {
      EXPECT_STREQ(QNTP_dystr_cstr(out), g.want) << g.phonemes;
    }
  }
  struct Rep {
    const char *phonemes, *value;
    int position;
    const char *want;
  };
  // The value "0" deletes the phone together with its separator, so "k a T" becomes "k a", and an
  // underscore becomes a space between two phones, so "m_b" turns "a N" into "a m b".
  const Rep reps[] = {{"k a T", "t", -1, "k a t"}, {"A m i", "z", 0, "z m i"}, {"k a T", "0", -1, "k a"},
                      {"A m i", "0", 0, "m i"},   {"a N", "m_b", -1, "a m b"}, {"T", "0", -1, ""}};
  for (const Rep &r : reps) {
    QNTP_dystr_clear(out);
    EXPECT_EQ(QNTP_archiphone_replace_phone(out, r.phonemes, r.value, r.position), 1) << r.phonemes;
    EXPECT_STREQ(QNTP_dystr_cstr(out), r.want) << r.phonemes << " " << r.value;
  }
  // No phone to replace is a failure, unlike deleting the only phone, where "T" with "0" succeeds
  // and leaves an empty string.
  EXPECT_EQ(QNTP_archiphone_replace_phone(out, "", "x", 0), 0);
  QNTP_dystr_delete(out);
}

TEST(QntpArchiphone, CorruptTablesAreRefused) {
  std::string good = spurttest::word_map({{"T+a", "t"}, {"T+($)", "s"}});
  // The damaged copies below are cut from this payload, so it must be long enough for half of it,
  // and for its first four bytes, to be a real part and not the whole.
  ASSERT_GT(good.size(), 8u);
  std::string flipped = good;
  for (size_t i = 0; i < 4 && i < flipped.size(); ++i) flipped[i] = static_cast<char>(0xff);
  const std::pair<const char *, std::string> cases[] = {
      {"empty payload", ""},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"cut by one byte", good.substr(0, good.size() - 1)},
      {"huge leading count", flipped},
      {"text, not a stored map", "T+a t\n"},
  };
  for (const auto &c : cases) {
    Env env({{"TPOBJ_ARCHIS:DEFAULT", c.second}});
    if (!env.db) continue;  // the container refused it outright
    EXPECT_EQ(QNTP_tpdb_get_tpdata(env.db, "TPOBJ_ARCHIS:DEFAULT"), nullptr) << c.first;
    // An archiphone is still made and run over the channel whose table was refused. With a table
    // loaded, a T that no rule resolves would be removed; here it has to stay.
    QNTP_archiphone *a = QNTP_archiphone_new(env.get());
    build(env, {{"cat", "k a T"}, {"at", "a t"}});
    QNTP_archiphone_process(a, env.spurts, 1);
    // Without a table nothing is touched, the archiphone included.
    EXPECT_EQ(lex_vals(QNTP_toxspurt_cast(QNTP_voidparray_idx(env.spurts, 0)), "phonemes"),
              (std::vector<std::string>{"k a T", "a t"}))
        << c.first;
    QNTP_archiphone_delete(a);
  }
  // The stored form written by the registry reads back.
  Env env({{"TPOBJ_ARCHIS:DEFAULT", good}});
  ASSERT_NE(env.db, nullptr);
  // The undamaged payload is the control: it loads under the same name, so the refusals above come
  // from the damage. The key is looked up as the full rule text.
  QNTP_hashstrarray *t = static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(env.db, "TPOBJ_ARCHIS:DEFAULT"));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(QNTP_hashstrarray_lookup(t, "T+($)", -1), "s");
}

TEST(QntpArchiphone, NullHandlesAreTolerated) {
  QNTP_voidparray *list = QNTP_voidparray_new();
  // Without a handle the caller's own list comes back, so the result must not be deleted as a
  // second list.
  EXPECT_EQ(QNTP_archiphone_process(nullptr, list, 1), list);
  QNTP_archiphone_reset(nullptr);
  QNTP_archiphone_reset_tpdb(nullptr, nullptr);
  QNTP_archiphone_delete(nullptr);
  // Creation without a channel still gives an object, which must cope with an empty list and be
  // deleted as usual.
  QNTP_archiphone *a = QNTP_archiphone_new(nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(QNTP_voidparray_sz(QNTP_archiphone_process(a, list, 1)), 0u);
  QNTP_archiphone_delete(a);
  QNTP_voidparray_delete(list);
  EXPECT_EQ(QNTP_archiphone_getwcor(nullptr), 0);
}

}  // namespace
