// Homograph tagger: which table key chooses the entry, the context words and tags it sees,
// joins and splits, entries never overwritten, and what it does without its table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/textproc/spurt_fixture.h"
#include "textproc/qntp_homtagger.h"

namespace {

using spurttest::Env;
using spurttest::lex_vals;
using spurttest::token_of;

// A key holds the word in brackets, with the previous word or its tag in front and the next word
// or its tag behind; the word's own tag stands inside the brackets. The listed order does not
// decide: "[read]" comes first here, yet "[read]book" wins over it. In a value, a plus sign before
// or after the name asks for a join on that side, and the numbers after the commas are split
// positions. The entry set on the token is the bare name, so "+up" gives "up".
const std::vector<std::pair<std::string, std::string>> kTable = {
    {"[read]", "read_present"},
    {"[read]book", "read_past"},
    {"you[read]", "read_you"},
    {"[read]NN", "read_before_noun"},
    {"DT[read]", "read_after_det"},
    {"[readVBD]", "read_vbd"},
    {"[lead]", "lead_verb"},
    {"^[lead]", "lead_first"},
    {"[wind]$", "wind_last"},
    {"[wind]", "wind_verb"},
    {"[bass]fish", "bass_fish"},  // no plain key: never used
    {"[up]", "+up"},
    {"[set]", "set+"},
    {"[abcdef]", "abcdef,2,4"},
    {"[àbçdéf]", "utf,1,3,5"},
    {"[xyz]", "xyz,0,2,2,9"},
};

// One spurt and its expected result. The vectors run by token index, so a token without norm text
// still needs its own place in the expected list.
struct Case {
  std::vector<std::string> words;
  std::vector<std::string> tags;  // part-of-speech tags, "" for none
  std::vector<std::string> want;  // entry per token, "-" for none
};

// The tag list may be shorter than the spurt: an empty list, or an empty string at some position,
// leaves those tokens without a part of speech set here.
void tag_words(QNTP_toxspurt *s, const std::vector<std::string> &tags) {
  for (size_t i = 0; i < tags.size(); ++i)
    if (!tags[i].empty()) QNTP_toxtoken_setpos(token_of(s, static_cast<int64_t>(i)), tags[i].c_str(), -1, nullptr, 0);
}

// Each row is built so that a single step of the key search decides. In "i read news" no key names
// either neighbour, but the tag "NN_3" of the next word fits "[read]NN", so the underscore and
// number play no part in the key. With "DT_1" on the word before, the same holds for "DT[read]",
// and "VBD_2" on the word itself leads to "[readVBD]".
TEST(QntpHomtagger, TheFirstRefinedKeyPresentChoosesTheEntry) {
  const Case cases[] = {
      {{"i", "read", "it"}, {}, {"-", "read_present", "-"}},
      {{"i", "read", "book"}, {}, {"-", "read_past", "-"}},
      {{"you", "read", "book"}, {}, {"-", "read_past", "-"}},  // the next word comes first
      {{"you", "read", "it"}, {}, {"-", "read_you", "-"}},
      {{"i", "read", "news"}, {"PRP", "VB", "NN_3"}, {"-", "read_before_noun", "-"}},
      {{"the", "read", "was"}, {"DT_1", "VB", "VBD"}, {"-", "read_after_det", "-"}},
      {{"i", "read", "."}, {"PRP", "VBD_2", "X"}, {"-", "read_vbd", "-"}},
      // Previous word "^" at a spurt start, next word "$" at its end.
      {{"lead", "on"}, {}, {"lead_first", "-"}},
      {{"we", "lead"}, {}, {"-", "lead_verb"}},
      {{"the", "wind"}, {}, {"-", "wind_last"}},
      {{"wind", "it"}, {}, {"wind_verb", "-"}},
      // A refined key without the plain key makes no homograph.
      {{"bass", "fish"}, {}, {"-", "-"}},
      // Tokens without norm text are not words: the context passes over them.
      {{"", "read", "", "book"}, {}, {"-", "read_past", "-", "-"}},
  };
  // A fresh environment for each row keeps its spurt list down to one spurt, which the size check
  // below relies on.
  for (const Case &c : cases) {
    Env env({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map(kTable)}});
    QNTP_homtagger *h = QNTP_homtagger_new(env.get());
    QNTP_toxspurt *s = env.spurt(c.words);
    // Tags have to be on the tokens before the process call, since they take part in choosing the
    // key.
    tag_words(s, c.tags);
    QNTP_toxspstream *out = QNTP_homtagger_process(h, env.spurts, 1);
    ASSERT_EQ(QNTP_voidparray_sz(out), 1u);
    // The output holds the very spurt that went in, so entries are written onto its own tokens and
    // can be read back through s.
    EXPECT_EQ(QNTP_voidparray_idx(out, 0), s);
    // The second word labels a failure, so a row needs at least two words.
    EXPECT_EQ(lex_vals(s, "entry"), c.want) << c.words[1];
    QNTP_homtagger_delete(h);
  }
}

// With a break of type 2 the two words remain each other's context. The table has neither
// "[wind]lead" nor "wind[lead]", so both fall back to their plain keys and give wind_verb and
// lead_verb.
TEST(QntpHomtagger, StrongBreaksAndSpurtStartsResetTheContext) {
  struct BreakCase {
    const char *type;
    std::string first_entry, second_entry;
  } cases[] = {
      // After a break of strength 3 or 4 the next word is "$" and the word after sees "^".
      {"3", "wind_last", "lead_first"},
      {"4", "wind_last", "lead_first"},
      {"2", "wind_verb", "lead_verb"},
  };
  for (const BreakCase &c : cases) {
    Env env({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map(kTable)}});
    QNTP_homtagger *h = QNTP_homtagger_new(env.get());
    QNTP_toxspurt *s = env.spurt({"wind", "lead"});
    // The tag sits on the first token and describes the break after it, so it changes the
    // next-word context of "wind" and the previous-word context of "lead".
    env.pool.tag(token_of(s, 0), "break", QNTP_TAGTYPE_CLOSED, {{"type", c.type}});
    QNTP_homtagger_process(h, env.spurts, 1);
    EXPECT_EQ(lex_vals(s, "entry"), (std::vector<std::string>{c.first_entry, c.second_entry})) << c.type;
    QNTP_homtagger_delete(h);
  }
  // A new spurt starts with "^" again.
  Env env({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map(kTable)}});
  QNTP_homtagger *h = QNTP_homtagger_new(env.get());
  // Both spurts go through one process call. If the context carried over, "lead" would follow "we"
  // and get lead_verb from the plain key, as the two words do within a single spurt.
  env.spurt({"we"});
  QNTP_toxspurt *second = env.spurt({"lead"});
  QNTP_homtagger_process(h, env.spurts, 1);
  EXPECT_EQ(lex_vals(second, "entry"), std::vector<std::string>{"lead_first"});
  QNTP_homtagger_delete(h);
}

TEST(QntpHomtagger, JoinsMarkTheNeighbourOrTheWord) {
  Env env({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map(kTable)}});
  QNTP_homtagger *h = QNTP_homtagger_new(env.get());
  QNTP_toxspurt *s = env.spurt({"give", "", "up", "set", "off"});
  QNTP_homtagger_process(h, env.spurts, 1);
  EXPECT_EQ(lex_vals(s, "entry"), (std::vector<std::string>{"-", "-", "up", "set", "-"}));
  // The feature marks a token that joins to the word after it. "+up" therefore marks "give",
  // passing over the empty token between them, and "up" itself stays at 0. "set+" joins forward,
  // so it marks its own token.
  const int want[] = {1, 0, 0, 1, 0};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(QNTP_toxtoken_getfeat(token_of(s, i), QNTP_TOXFEAT_HOMOGRAPH), want[i]) << i;
  QNTP_homtagger_delete(h);
}

// For "abcdef,2,4" the cuts fall after the second and fourth characters, giving ab, cd and ef. In
// "àbçdéf" the first letter takes two bytes in UTF-8, so counting bytes would cut through it at
// position 1. For "xyz,0,2,2,9" the 0 and the repeated 2 would make empty pieces and 9 lies past
// the end, which leaves one cut after xy.
TEST(QntpHomtagger, SplitsCutTheWordIntoTokensThatFollowIt) {
  struct SplitCase {
    std::string word;
    // Norms of the whole spurt after the split, including the untouched "next", so the number of
    // pieces is one less than the size.
    std::vector<std::string> norms;
  } cases[] = {
      {"abcdef", {"ab", "cd", "ef", "next"}},
      // Positions count characters, not bytes.
      {"àbçdéf", {"à", "bç", "dé", "f", "next"}},
      // Positions that would leave a piece empty are passed over.
      {"xyz", {"xy", "z", "next"}},
  };
  for (const SplitCase &c : cases) {
    Env env({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map(kTable)}});
    QNTP_homtagger *h = QNTP_homtagger_new(env.get());
    QNTP_toxspurt *s = env.spurt({c.word, "next"});
    // The original token stays in the spurt as the first piece, so this pointer still serves for
    // the checks after the split.
    QNTP_toxtoken *w = token_of(s, 0);
    QNTP_toxtoken_setpstpunc(w, ".", 1);
    // Punctuation and join are set before processing, so the checks can tell a move to the last
    // piece from a copy: the last piece must have them and the first must have lost them.
    QNTP_toxtoken_setfeat(w, QNTP_TOXFEAT_HOMOGRAPH, 1);
    QNTP_homtagger_process(h, env.spurts, 1);
    ASSERT_EQ(spurttest::norms(s), c.norms) << c.word;
    size_t pieces = c.norms.size() - 1;
    // The norms check above stops the test on a mismatch, so this index is known to exist.
    QNTP_toxtoken *last = token_of(s, static_cast<int64_t>(pieces - 1));
    // The last piece takes over the punctuation after the word and its join to the next word.
    EXPECT_STREQ(QNTP_toxtoken_getpstpunc(last), ".");
    EXPECT_STREQ(QNTP_toxtoken_getpstpunc(w), "");
    EXPECT_EQ(QNTP_toxtoken_getfeat(last, QNTP_TOXFEAT_HOMOGRAPH), 1);
    EXPECT_EQ(QNTP_toxtoken_getfeat(w, QNTP_TOXFEAT_HOMOGRAPH), 0);
    // The lex tag spans the pieces: the word opens it and the last piece closes it.
    EXPECT_EQ(QNTP_toxtag_type(QNTP_toxtoken_gettag(w, "lex")), static_cast<uint32_t>(QNTP_TAGTYPE_START));
    EXPECT_EQ(QNTP_toxtag_type(QNTP_toxtoken_gettag(last, "lex")), static_cast<uint32_t>(QNTP_TAGTYPE_END));
    QNTP_homtagger_delete(h);
  }
}

TEST(QntpHomtagger, AnEntryAlreadyChosenIsKept) {
  Env env({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map(kTable)}});
  QNTP_homtagger *h = QNTP_homtagger_new(env.get());
  QNTP_toxspurt *s = env.spurt({"up", "abcdef"});
  env.pool.tag(token_of(s, 0), "lex", QNTP_TAGTYPE_STARTEND, {{"entry", "mine"}});
  // An entry attribute that is present but empty counts as chosen. The expected "" differs from
  // "-", which stands for no entry, and the word is not split although its table entry has
  // positions.
  env.pool.tag(token_of(s, 1), "lex", QNTP_TAGTYPE_STARTEND, {{"entry", ""}});
  QNTP_homtagger_process(h, env.spurts, 1);
  // Neither the entry nor anything else the entry would have done changes.
  EXPECT_EQ(lex_vals(s, "entry"), (std::vector<std::string>{"mine", ""}));
  EXPECT_EQ(spurttest::norms(s), (std::vector<std::string>{"up", "abcdef"}));
  QNTP_homtagger_delete(h);
}

TEST(QntpHomtagger, WithoutTableOrPoolTheSpurtsPassAndTheFaultIsLogged) {
  {
    Env env({});
    QNTP_homtagger *h = QNTP_homtagger_new(env.get());
    env.spurt({"read"});
    EXPECT_EQ(QNTP_homtagger_process(h, env.spurts, 1), env.spurts);
    QNTP_homtagger_delete(h);
  }
  Env env({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map(kTable)}});
  // The pool is taken out of the channel before the tagger is made. The fixture's own pool can
  // still build spurts and tags for the test.
  env.channel.rec.env.toxpool = nullptr;
  QNTP_homtagger *h = QNTP_homtagger_new(env.get());
  QNTP_toxspurt *s = env.spurt({"read", "abcdef"});
  // The two words reach different failures. "read" has no lex tag and none can be made, so it
  // stays without an entry. "abcdef" already has a tag to take the entry, so only its split fails,
  // for want of new tokens.
  env.pool.tag(token_of(s, 1), "lex", QNTP_TAGTYPE_STARTEND);
  QNTP_homtagger_process(h, env.spurts, 0);
  EXPECT_EQ(lex_vals(s, "entry"), (std::vector<std::string>{"-", "abcdef"}));
  EXPECT_EQ(spurttest::norms(s), (std::vector<std::string>{"read", "abcdef"}));
  std::string log = env.channel.messages();
  EXPECT_NE(log.find("No tags available homograph lexical entry not set"), std::string::npos) << log;
  EXPECT_NE(log.find("No tokens available homograph split failed on"), std::string::npos) << log;
  // Checked before the reset, so that finding the message afterwards proves the reset logged it.
  // The process call above passed 0 as its last argument, and the tagger still has context to
  // lose.
  EXPECT_EQ(log.find("Homtagger context lost"), std::string::npos);
  QNTP_homtagger_reset(h);
  EXPECT_NE(env.channel.messages().find("Homtagger context lost"), std::string::npos);
  QNTP_homtagger_delete(h);
  QNTP_homtagger_delete(nullptr);
  EXPECT_EQ(QNTP_homtagger_process(nullptr, env.spurts, 1), env.spurts);
}

// A leading plus is read first, so "+" alone is a join to the previous word with an empty name.
// The list of positions ends at the first empty field, which is why "x,3,,4" gives only 3, and it
// stops at nine numbers however many follow.
TEST(QntpHomtagger, UnpacksEntryTexts) {
  struct UnpackCase {
    const char *entry;
    std::string name;
    int join_prev, join_next;
    std::vector<int32_t> splits;
  } cases[] = {
      {"noun", "noun", 0, 0, {}},
      {"+noun", "noun", 1, 0, {}},
      {"noun+", "noun", 0, 1, {}},
      {"+noun+,2,4", "noun", 1, 1, {2, 4}},
      {"x,1,2,3,4,5,6,7,8,9,10,11", "x", 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"", "", 0, 0, {}},
      {"+", "", 1, 0, {}},
      {"x,", "x", 0, 0, {}},
      {"x,3,,4", "x", 0, 0, {3}},
  };
  for (const UnpackCase &c : cases) {
    // Starting from -1 shows that the call writes each result even when it is zero. The splits
    // array must have room for QNTP_HOMTAGGER_MAX_SPLITS numbers.
    int32_t len = -1, n = -1, splits[QNTP_HOMTAGGER_MAX_SPLITS];
    int jp = -1, jn = -1;
    const char *name = QNTP_homtagger_unpack_homtag(c.entry, -1, &len, &jp, &jn, &n, splits);
    ASSERT_NE(name, nullptr) << c.entry;
    // The name is a stretch of the entry text given by pointer and length. It is not terminated at
    // its end, so the length is needed to read it.
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), c.name) << c.entry;
    EXPECT_EQ(jp, c.join_prev) << c.entry;
    EXPECT_EQ(jn, c.join_next) << c.entry;
    EXPECT_EQ(std::vector<int32_t>(splits, splits + n), c.splits) << c.entry;
  }
  // The length bounds the text.
  int32_t len = 0, n = 0, splits[QNTP_HOMTAGGER_MAX_SPLITS];
  int jp = 0, jn = 0;
  // With a length of 4 the plus at offset 4 and the position after it lie outside the text, so
  // neither a join nor a split is reported.
  QNTP_homtagger_unpack_homtag("noun+,2", 4, &len, &jp, &jn, &n, splits);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(jn, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(QNTP_homtagger_unpack_homtag(nullptr, -1, &len, &jp, &jn, &n, splits), nullptr);
}

// Both object names take the same stored form. A table loaded under either name must come back
// byte for byte from both writers, so a change to one format has to be made in the other too.
TEST(QntpHomtagger, TableObjectsRoundTripAndCorruptOnesAreRefused) {
  std::string good = spurttest::word_map(kTable);
  struct TableCase {
    const char *name;
    std::string payload;
    bool loads;
  } cases[] = {
      {"TPOBJ_HOMTAGS:DEFAULT", good, true},
      {"TPOBJ_RRULES:DEFAULT", good, true},
      {"TPOBJ_HOMTAGS:DEFAULT", good.substr(0, good.size() / 2), false},
      {"TPOBJ_RRULES:DEFAULT", good.substr(0, 3), false},
      {"TPOBJ_HOMTAGS:DEFAULT", std::string(64, '\xff'), false},
  };
  for (const TableCase &c : cases) {
    Env env({{c.name, c.payload}});
    // A container holding a corrupt table does not load, or gives no table.
    auto *map = env.db ? static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(env.db, c.name)) : nullptr;
    EXPECT_EQ(map != nullptr, c.loads) << c.name << " " << c.payload.size();
    if (map) {
      EXPECT_STREQ(QNTP_hashstrarray_lookup(map, "[read]book", -1), "read_past");
      EXPECT_EQ(spurttest::stored(QNTP_tpobj_homtags_write, map), good);
      EXPECT_EQ(spurttest::stored(QNTP_tpobj_rrules_write, map), good);
    }
  }
  EXPECT_EQ(QNTP_tpobj_homtags_write(nullptr, nullptr, 0), 0);
  EXPECT_EQ(QNTP_tpobj_rrules_load(nullptr, 0), nullptr);
}

}  // namespace

namespace {

// Both tables have the same key with different values, so the entry shows which table was in use.
TEST(QntpHomtagger, ANewDataBaseBringsItsOwnTable) {
  Env first({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map({{"[read]", "old"}})}});
  Env second({{"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map({{"[read]", "new"}})}});
  Env none({});
  QNTP_homtagger *h = QNTP_homtagger_new(first.get());
  // The new data base must be in the channel before the reset call, which is handed that channel
  // to take the table from.
  first.channel.rec.env.tpdb = second.db;
  QNTP_homtagger_reset_tpdb(h, first.get());
  QNTP_toxspurt *s = first.spurt({"read"});
  QNTP_homtagger_process(h, first.spurts, 1);
  EXPECT_EQ(lex_vals(s, "entry"), std::vector<std::string>{"new"});
  first.channel.rec.env.tpdb = none.db;
  QNTP_homtagger_reset_tpdb(h, first.get());
  EXPECT_EQ(QNTP_homtagger_process(h, first.spurts, 1), first.spurts);
  // Locals are destroyed in reverse order, so the other two environments go before this one.
  // Putting its own data base back keeps the channel from pointing into one of them by then.
  first.channel.rec.env.tpdb = first.db;
  QNTP_homtagger_delete(h);
}

}  // namespace
