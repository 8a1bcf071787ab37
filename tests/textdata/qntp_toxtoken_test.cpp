/*
 * Checks the records that carry text through the pipeline: tags with their attributes, tokens with
 * their texts, features and tag lists, and spurts that hold tokens. The first tests work on single
 * records made with the _new calls and delete them by hand. Those on PoolFixture draw records from
 * a pool, as splitting a token needs one and released records go back to it by losing their owner.
 * The later tests follow elements across tokens, where a mid or end tag points through fellow to
 * the tag that opened the element.
 */
#include "textdata/qntp_toxtoken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxtag.h"

namespace {

// The text is copied before the buffer that holds it is deleted.
std::string dump(QNTP_toxtoken *t) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_toxtoken_print(t, s);
  std::string out = QNTP_dystr_cstr(s);
  QNTP_dystr_delete(s);
  return out;
}

// Same for a tag, so that a test can compare either kind of record with a plain string.
std::string dump(QNTP_toxtag *t) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_toxtag_print(t, s);
  std::string out = QNTP_dystr_cstr(s);
  QNTP_dystr_delete(s);
  return out;
}

// Each test gets a fresh pool, and deleting it frees the tokens and tags drawn from it. Tests must
// not delete those themselves, just what they made with a _new call.
struct PoolFixture : ::testing::Test {
  QNTP_toxpool *pool = QNTP_toxpool_new(2, 4, 8);
  ~PoolFixture() override { QNTP_toxpool_delete(pool); }

  // The owner must not be null, or the pool would still see the token as free and could hand it
  // out again. Tests pass the address of a local int, since its being set is what matters.
  QNTP_toxtoken *token(const char *text, void *owner) {
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    QNTP_toxtoken_setparent(t, owner);
    QNTP_toxtoken_set(t, text, -1);
    return t;
  }
  // Init sets the owner before another tag can be drawn. Tags join the list in the order of the
  // calls, and the lookup and edit tests depend on that order.
  QNTP_toxtag *tag(QNTP_toxtoken *on, const char *name, uint32_t type) {
    QNTP_toxtag *g = QNTP_toxpool_tag(pool);
    QNTP_toxtag_init(g, on, name, -1, type);
    QNTP_toxtoken_addtag(on, g);
    return g;
  }
};

TEST(QntpToxtag, AttributesSetByPrefixAndReadExactly) {
  QNTP_toxtag *t = QNTP_toxtag_new();
  QNTP_toxtag_init(t, nullptr, "break", -1, QNTP_TAGTYPE_CLOSED);
  ASSERT_EQ(QNTP_toxtag_set_attrib(t, "type", -1, "3", -1), 1);
  ASSERT_EQ(QNTP_toxtag_set_attrib(t, "time", -1, "0.5", -1), 1);
  // Names and values are counted separately, so two attributes make four.
  EXPECT_EQ(QNTP_toxtag_no_attribs(t), 4);
  // "t" matches the stored "type" over its one byte: the value of "type" is replaced.
  ASSERT_EQ(QNTP_toxtag_set_attrib(t, "t", 1, "4", -1), 1);
  // "time" begins with "t" as well, but the first match in the list takes the value, so it keeps
  // 0.5.
  EXPECT_STREQ(QNTP_toxtag_val(t, "type"), "4");
  EXPECT_STREQ(QNTP_toxtag_val(t, "time"), "0.5");
  EXPECT_EQ(QNTP_toxtag_val(t, "t"), nullptr);
  EXPECT_EQ(dump(t), "break closed {'type': '4', 'time': '0.5'}");
  // Clearing the attributes keeps the name; clearing the tag drops the name and the owner too.
  QNTP_toxtag_clear_attribs(t);
  EXPECT_EQ(QNTP_toxtag_no_attribs(t), 0);
  EXPECT_STREQ(QNTP_toxtag_name(t), "break");
  QNTP_toxtag_clear(t);
  EXPECT_STREQ(QNTP_toxtag_name(t), "");
  EXPECT_EQ(QNTP_toxtag_get_parent(t), nullptr);
  QNTP_toxtag_delete(t);
  EXPECT_EQ(QNTP_toxtag_val(nullptr, "x"), nullptr);
  EXPECT_EQ(QNTP_toxtag_no_attribs(nullptr), 0);
}

// The name is compared whole and without regard to case: "SIG" sets the flag, while "signal" and
// "si" do not.
TEST(QntpToxtag, CopyFlagFollowsTheName) {
  struct Case { const char *name; uint32_t copy; };
  const Case cases[] = {{"sig", 1}, {"SIG", 1}, {"Prosody", 1}, {"usel", 1},
                        {"signal", 0}, {"si", 0}, {"break", 0}};
  // One tag serves all cases, so "signal", coming after "usel", also shows that the flag goes back
  // to 0.
  QNTP_toxtag *t = QNTP_toxtag_new();
  for (const Case &c : cases) {
    QNTP_toxtag_set_name(t, c.name, -1);
    EXPECT_EQ(t->copy, c.copy) << c.name;
  }
  QNTP_toxtag_delete(t);
}

// A fixed-point value is an integer with its count of decimals: 1500 with 3 gives "1.500". Zeros
// inside or at the end of the fraction are kept, as in "1.005", but a fraction of zero is dropped
// whole, so 2000 gives "2".
TEST(QntpToxtag, NumbersAsAttributeTexts) {
  struct Case { int32_t value; int32_t decimals; const char *text; };
  const Case cases[] = {{1500, 3, "1.500"}, {1050, 3, "1.050"}, {1005, 3, "1.005"}, {2000, 3, "2"},
                        {0, 3, "0"}, {250, 3, "0.250"}, {7, 0, "7"}, {123, 1, "12.3"}, {5, 2, "0.05"}};
  QNTP_toxtag *t = QNTP_toxtag_new();
  for (const Case &c : cases) {
    QNTP_toxtag_set_attrib_fixedpoint(t, "v", -1, c.value, c.decimals);
    EXPECT_STREQ(QNTP_toxtag_val(t, "v"), c.text) << c.value << "/" << c.decimals;
  }
  // The value is above the largest signed 32-bit number, so printing it as signed would show a
  // negative one.
  QNTP_toxtag_set_attrib_int(t, "n", -1, 4000000000u);
  EXPECT_STREQ(QNTP_toxtag_val(t, "n"), "4000000000");
  QNTP_toxtag_set_attrib_float(t, "f", -1, 0.25f);
  EXPECT_STREQ(QNTP_toxtag_val(t, "f"), "0.250");
  struct Break { int32_t strength, ms; const char *time; };
  const Break breaks[] = {{3, 250, "0.250"}, {4, 0, "0"}, {2, 1500, "1.500"}};
  // The tag still carries v, n and f from above, or the attributes of the break before. The count
  // of four at the end of each round shows that making a break drops them and leaves just type and
  // time. Milliseconds turn into seconds, so 250 gives "0.250".
  for (const Break &b : breaks) {
    int owner = 0;
    QNTP_toxtag_newbreak(t, &owner, b.strength, b.ms);
    EXPECT_STREQ(QNTP_toxtag_name(t), "break");
    EXPECT_EQ(QNTP_toxtag_type(t), static_cast<uint32_t>(QNTP_TAGTYPE_CLOSED));
    EXPECT_EQ(QNTP_toxtag_get_parent(t), &owner);
    EXPECT_EQ(QNTP_toxtag_val(t, "type"), std::to_string(b.strength));
    EXPECT_STREQ(QNTP_toxtag_val(t, "time"), b.time);
    EXPECT_EQ(QNTP_toxtag_no_attribs(t), 4);
  }
  QNTP_toxtag_delete(t);
}

TEST(QntpToxtag, TypeNamesAndSettype) {
  const char *names[] = {"start", "end", "mid", "startend", "closed"};
  // The type value is the index into the name table, so the order of the names here must follow
  // the type values.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(QNTP_toxtag_typename(i), names[i]);
  EXPECT_STREQ(QNTP_TAGTYPE_NAME[5], "");
  // These two are zeroed on the stack and never had their lists made, so they are fit for the type
  // and fellow checks and not for calls on names or attributes.
  QNTP_toxtag a{}, b{};
  struct Case { uint32_t type; bool keeps_fellow; };
  const Case cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4, false}};
  // Just end (1) and mid (2) tags keep their fellow, as the other types do not continue an element
  // opened elsewhere. The link is set anew each round because the round before may have cleared
  // it.
  for (const Case &c : cases) {
    b.fellow = &a;
    QNTP_toxtag_settype(&b, c.type);
    EXPECT_EQ(b.fellow != nullptr, c.keeps_fellow) << c.type;
  }
}

// Texts of a new token are empty strings, not null, while its id and leading count start at -1,
// which keeps "not set" apart from 0.
TEST(QntpToxtoken, FreshTokenAndItsTexts) {
  QNTP_toxtoken *t = QNTP_toxtoken_new();
  EXPECT_EQ(t->id, -1);
  EXPECT_EQ(t->nleading, -1);
  EXPECT_STREQ(QNTP_toxtoken_get(t), "");
  EXPECT_STREQ(QNTP_toxtoken_getnorm(t), "");
  QNTP_toxtoken_set(t, "Hello", -1);
  // A length limits what is taken, so 3 adds "Wor"; -1 takes the whole string.
  QNTP_toxtoken_append(t, "World", 3);
  QNTP_toxtoken_setprepunc(t, "\"", -1);
  QNTP_toxtoken_setpstpunc(t, ",", -1);
  QNTP_toxtoken_set_norm(t, "hellowor", -1);
  QNTP_toxtoken_norm_truncate(t, 5);
  EXPECT_STREQ(QNTP_toxtoken_get(t), "HelloWor");
  EXPECT_STREQ(QNTP_toxtoken_getprepunc(t), "\"");
  EXPECT_STREQ(QNTP_toxtoken_getpstpunc(t), ",");
  EXPECT_STREQ(QNTP_toxtoken_getnorm(t), "hello");
  // A tag and its set are joined in one piece where they are short, in steps where they are long;
  // the tag may be the token's own text, and the other texts stay as they were.
  const std::string tag100(100, 'T'), set100(100, 's');
  // The second part is joined with an underscore unless the first already has one, so "NN_P" with
  // "S" stays "NN_P". A null second part adds nothing, and an empty first part still gets the
  // underscore.
  struct Pos { std::string pos; const char *second; int secondlen; std::string result; };
  const Pos cases[] = {{"NN", "S", -1, "NN_S"},
                       {"NN_P", "S", -1, "NN_P"},
                       {"VB", nullptr, -1, "VB"},
                       {"JJ", "SUPx", 3, "JJ_SUP"},
                       {tag100, "S", -1, tag100 + "_S"},
                       {tag100, set100.c_str(), -1, tag100 + "_" + set100},
                       {"", "S", -1, "_S"}};
  for (const Pos &p : cases) {
    SCOPED_TRACE(p.result);
    EXPECT_EQ(QNTP_toxtoken_setpos(t, p.pos.c_str(), -1, p.second, p.secondlen), 1);
    EXPECT_EQ(std::string(QNTP_toxtoken_getpos(t)), p.result);
    EXPECT_STREQ(QNTP_toxtoken_get(t), "HelloWor");
    EXPECT_STREQ(QNTP_toxtoken_getpstpunc(t), ",");
  }
  QNTP_toxtoken_setpos(t, "VB", -1, nullptr, 0);
  // The source is the very text being replaced, so setpos has to keep it readable until the new
  // value is built.
  EXPECT_EQ(QNTP_toxtoken_setpos(t, QNTP_toxtoken_getpos(t), -1, "X", -1), 1);
  EXPECT_STREQ(QNTP_toxtoken_getpos(t), "VB_X");
  // Feature 8 is accepted and 9 is refused with 0. Reading 7 afterwards shows that setting one
  // feature leaves its neighbour alone.
  EXPECT_EQ(QNTP_toxtoken_setfeat(t, 9, 1), 0);
  QNTP_toxtoken_setfeat(t, 8, 1);
  EXPECT_EQ(QNTP_toxtoken_getfeat(t, 8), 1);
  EXPECT_EQ(QNTP_toxtoken_getfeat(t, 7), 0);
  QNTP_toxtoken_clear(t);
  EXPECT_STREQ(QNTP_toxtoken_get(t), "");
  EXPECT_STREQ(QNTP_toxtoken_getpos(t), "");
  EXPECT_EQ(QNTP_toxtoken_getfeat(t, 8), 0);
  QNTP_toxtoken_delete(t);
  // Reads on a null token give 0 or null, and deleting null does nothing.
  EXPECT_EQ(QNTP_toxtoken_notags(nullptr), 0);
  EXPECT_EQ(QNTP_toxtoken_get(nullptr), nullptr);
  QNTP_toxtoken_delete(nullptr);
}

// The line holds the text and id, then in braces the norm, the done text, the punctuation before
// and after and five feature flags, then "p" joined to the part of speech, and last the tags,
// split by commas. Empty fields keep their place, which explains the double spaces.
TEST(QntpToxtoken, DumpLayout) {
  QNTP_toxtoken *t = QNTP_toxtoken_new();
  QNTP_toxtoken_set(t, "Dogs", -1);
  QNTP_toxtoken_setid(t, 4);
  QNTP_toxtoken_set_norm(t, "dogs", -1);
  QNTP_toxtoken_setpos(t, "NNS", -1, nullptr, 0);
  EXPECT_EQ(dump(t), "Dogs 4 {[dogs] -1  [][][FFFFF]} pNNS \n");
  QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_LOWERED, 1);
  QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_CAPITALISED, 1);
  QNTP_toxtoken_setpstpunc(t, ".", -1);
  QNTP_toxtoken_setdone(t, "1", -1);
  QNTP_toxtag *a = QNTP_toxtag_new(), *b = QNTP_toxtag_new();
  QNTP_toxtag_init(a, nullptr, "lex", -1, QNTP_TAGTYPE_CLOSED);
  QNTP_toxtag_set_attrib(a, "entry", -1, "dog", -1);
  QNTP_toxtag_init(b, nullptr, "s", -1, QNTP_TAGTYPE_START);
  QNTP_toxtoken_addtag(t, a);
  QNTP_toxtoken_addtag(t, b);
  EXPECT_EQ(dump(t), "Dogs 4 {[dogs] -1 1 [][.][TFFFT]} pNNS lex closed {'entry': 'dog'},s start {}\n");
  QNTP_toxtoken *c = QNTP_toxtoken_new(), *d = QNTP_toxtoken_new();
  QNTP_toxtoken_set(c, "x", -1);
  QNTP_toxtoken_set(d, "y", -1);
  // Each further link of a chain is printed on its own line, indented two more spaces.
  t->continuation = c;
  c->continuation = d;
  EXPECT_EQ(dump(t), "Dogs 4 {[dogs] -1 1 [][.][TFFFT]} pNNS lex closed {'entry': 'dog'},s start {}\n"
                     " |-> x -1 {[] -1  [][][FFFFF]} p \n"
                     "   |-> y -1 {[] -1  [][][FFFFF]} p \n");
  // The test made c and d itself and deletes them below, so t gives up its chain before it goes.
  // The tags were made separately as well and are deleted after their token.
  t->continuation = nullptr;
  QNTP_toxtoken_delete(t);
  QNTP_toxtoken_delete(c);
  QNTP_toxtoken_delete(d);
  QNTP_toxtag_delete(a);
  QNTP_toxtag_delete(b);
}

// The leading count says how many tags at the front of the list belong to the first group, so each
// edit that moves a tag over that border must adjust it. From [p, s, mark] with 2, removing p
// leaves 1, and removing it again finds nothing and changes nothing.
TEST_F(PoolFixture, TagListEditsKeepTheLeadingCount) {
  int list = 0;
  QNTP_toxtoken *t = token("w", &list);
  QNTP_toxtag *p = tag(t, "p", QNTP_TAGTYPE_START);
  QNTP_toxtag *s = tag(t, "s", QNTP_TAGTYPE_START);
  QNTP_toxtag *m = tag(t, "mark", QNTP_TAGTYPE_CLOSED);
  t->nleading = 2;  // p and s were there when the normaliser took the token
  EXPECT_EQ(QNTP_toxtoken_removetag(t, p), 1);
  EXPECT_EQ(p->owner, nullptr);
  EXPECT_EQ(t->nleading, 1);
  EXPECT_EQ(QNTP_toxtoken_removetag(t, p), 0);
  // The mark comes from behind the leading tags to the front, so it is counted with them and 1
  // becomes 2.
  EXPECT_EQ(QNTP_toxtoken_move_tag(t, m, 0), 1);  // [mark, s]
  EXPECT_EQ(t->nleading, 2);
  EXPECT_EQ(QNTP_toxtoken_tagidx(t, 0), m);
  // Index -1 means the end of the list; the mark leaves the leading group and the count drops back
  // to 1.
  EXPECT_EQ(QNTP_toxtoken_move_tag(t, m, -1), 1);  // [s, mark]
  EXPECT_EQ(t->nleading, 1);
  EXPECT_EQ(QNTP_toxtoken_tagidx(t, 1), m);
  // The removed p has no owner now and may be handed out again, so it is not used from here on.
  QNTP_toxtag *s2 = QNTP_toxpool_tag(pool);
  QNTP_toxtag_init(s2, nullptr, "s", -1, QNTP_TAGTYPE_CLOSED);
  // The tag of the same name goes out and is cleared, and the new one is put at the end, not in
  // the old place. The old s was the last leading tag, so the count falls to 0.
  EXPECT_EQ(QNTP_toxtoken_replacetag(t, s2), 1);  // [mark, s2]
  EXPECT_EQ(s->owner, nullptr);
  EXPECT_STREQ(QNTP_toxtag_name(s), "");
  EXPECT_EQ(t->nleading, 0);
  EXPECT_EQ(QNTP_toxtoken_notags(t), 2);
  // Replacing a tag by itself keeps it whole.
  EXPECT_EQ(QNTP_toxtoken_replacetag(t, s2), 1);
  EXPECT_STREQ(QNTP_toxtag_name(s2), "s");
  EXPECT_EQ(QNTP_toxtoken_notags(t), 2);
  EXPECT_EQ(QNTP_toxtoken_removetag_named(t, "mark"), 1);
  EXPECT_EQ(QNTP_toxtoken_notags(t), 1);
}

// Lookups go from the end of the list, so the later of two matching tags wins. The two lex tags
// differ on purpose: both have an entry, but just the first has a spron.
TEST_F(PoolFixture, TagLookups) {
  int list = 0;
  QNTP_toxtoken *t = token("w", &list);
  QNTP_toxtag *lex1 = tag(t, "lex", QNTP_TAGTYPE_CLOSED);
  QNTP_toxtag_set_attrib(lex1, "entry", -1, "a", -1);
  QNTP_toxtag_set_attrib(lex1, "spron", -1, "a|b|c", -1);
  QNTP_toxtag *lex2 = tag(t, "lex", QNTP_TAGTYPE_CLOSED);
  QNTP_toxtag_set_attrib(lex2, "entry", -1, "b", -1);
  QNTP_toxtag *mark = tag(t, "mark", QNTP_TAGTYPE_CLOSED);
  QNTP_toxtag_set_attrib(mark, "name", -1, "qntk_10_12_5_6", -1);
  QNTP_toxtag_set_attrib(mark, "entry", -1, "z", -1);
  struct Val { const char *tagname, *attr, *expect; };
  // A tag without the wanted attribute is passed over, so "lex" with "spron" falls back to the
  // first lex tag. A null attribute asks for the tag's name, a null tag name accepts a tag of
  // another kind, and two nulls give null.
  const Val vals[] = {{"lex", "entry", "b"}, {"lex", "spron", "a|b|c"}, {"lex", nullptr, "lex"},
                      {nullptr, "entry", "z"}, {nullptr, nullptr, nullptr}, {"sig", "x", nullptr},
                      {"lex", "name", nullptr}};
  for (const Val &v : vals) {
    const char *got = QNTP_toxtoken_tagval(t, v.tagname, v.attr);
    if (v.expect) EXPECT_STREQ(got, v.expect);
    else EXPECT_EQ(got, nullptr);
  }
  struct Find { const char *tagname, *attr, *value; QNTP_toxtag *expect; };
  // Null stands for "whatever it is" in each place. With a value alone, "a|b|c" is found under
  // whichever attribute holds it. The last case fails because the mark's entry is "z", not "b".
  const Find finds[] = {{"lex", nullptr, nullptr, lex2}, {nullptr, nullptr, nullptr, mark},
                        {"lex", "entry", "a", lex1}, {nullptr, nullptr, "a|b|c", lex1},
                        {"lex", "spron", nullptr, lex1}, {"mark", "entry", "b", nullptr}};
  for (const Find &f : finds) EXPECT_EQ(QNTP_toxtoken_gettag_attrib(t, f.tagname, f.attr, f.value), f.expect);
  EXPECT_EQ(QNTP_toxtoken_gettag(t, "lex"), lex2);
  EXPECT_EQ(QNTP_toxtoken_gettag(t, nullptr), mark);
  // The wanted tag is a pattern: its name and attributes must be found on the token's tag, which
  // may have more. The first lex tag matches on entry "a" despite its extra spron.
  QNTP_toxtag *want = QNTP_toxtag_new();
  QNTP_toxtag_init(want, nullptr, "lex", -1, 0);
  QNTP_toxtag_set_attrib(want, "entry", -1, "a", -1);
  EXPECT_EQ(QNTP_toxtoken_gettag_match(t, want), lex1);
  QNTP_toxtag_set_attrib(want, "entry", -1, "q", -1);
  EXPECT_EQ(QNTP_toxtoken_gettag_match(t, want), nullptr);
  QNTP_toxtag_delete(want);
  // Syllables and silence read the last lex tag that has a pronunciation.
  EXPECT_EQ(QNTP_toxtoken_nsyl(t), 2);
  // Unlike the syllable count, this does not fall back to the earlier lex tag, so the token counts
  // as silent although that one has a pronunciation.
  EXPECT_EQ(QNTP_toxtoken_issilent(t), 1);  // the last lex tag has no spron
  QNTP_toxtag_set_attrib(lex2, "spron", -1, "x", -1);
  EXPECT_EQ(QNTP_toxtoken_issilent(t), 0);
  // The later tag has a spron now and takes over. "a|b|c" with its two bars gave 2, and "x" with
  // none gives 1, the least a token gets, as the bare token below shows.
  EXPECT_EQ(QNTP_toxtoken_nsyl(t), 1);
  int a, b, c, d;
  EXPECT_EQ(QNTP_toxtoken_getcharpos(t, &a, &b, &c, &d), 1);
  // The numbers come from the mark's name: 10, 12 and 5 fill the last three places and the first
  // is 0. The final 6 is not among the results.
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({0, 10, 12, 5}));
  // The default reaches the first lex tag, though a lookup by name returns the second, and it
  // leaves the entry that is already there as it was.
  QNTP_toxtoken_setdefault_tagval(t, "lex", "t", "v");
  EXPECT_STREQ(QNTP_toxtag_val(lex1, "t"), "v");
  EXPECT_STREQ(QNTP_toxtag_val(lex1, "entry"), "a");
  QNTP_toxtoken *bare = token("b", &list);
  EXPECT_EQ(QNTP_toxtoken_issilent(bare), 1);
  EXPECT_EQ(QNTP_toxtoken_nsyl(bare), 1);
  EXPECT_EQ(QNTP_toxtoken_getcharpos(bare, &a, &b, &c, &d), 0);
  // On failure all four results are set to -1 and do not keep the numbers of the call before.
  EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({-1, -1, -1, -1}));
}

// The token carries one element that goes on (p), one that opens and closes on it (s) and one
// closed tag (break), so each way of dividing a tag is covered. Closing punctuation and the white
// space feature belong to the end of the word and move to the new token, while the alpha feature
// is true of both halves.
TEST_F(PoolFixture, SplitContinuesElementsOntoTheNewToken) {
  int list = 0;
  QNTP_toxtoken *src = token("ab", &list);
  QNTP_toxtoken_setpstpunc(src, "!", -1);
  QNTP_toxtoken_setfeat(src, QNTP_TOXFEAT_WSPACE, 1);
  QNTP_toxtoken_setfeat(src, QNTP_TOXFEAT_ALPHA, 1);
  QNTP_toxtag *p = tag(src, "p", QNTP_TAGTYPE_START);
  QNTP_toxtag *s = tag(src, "s", QNTP_TAGTYPE_STARTEND);
  QNTP_toxtag *br = tag(src, "break", QNTP_TAGTYPE_CLOSED);
  QNTP_toxtoken *fresh = QNTP_toxtoken_split(pool, src);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->owner, &list);
  EXPECT_EQ(fresh->origin, src);
  EXPECT_STREQ(QNTP_toxtoken_getpstpunc(fresh), "!");
  EXPECT_STREQ(QNTP_toxtoken_getpstpunc(src), "");
  EXPECT_EQ(QNTP_toxtoken_getfeat(fresh, QNTP_TOXFEAT_WSPACE), 1);
  EXPECT_EQ(QNTP_toxtoken_getfeat(src, QNTP_TOXFEAT_WSPACE), 0);
  EXPECT_EQ(QNTP_toxtoken_getfeat(fresh, QNTP_TOXFEAT_ALPHA), 1);
  EXPECT_EQ(QNTP_toxtoken_getfeat(src, QNTP_TOXFEAT_ALPHA), 1);
  ASSERT_EQ(QNTP_toxtoken_notags(src), 2);
  EXPECT_EQ(QNTP_toxtoken_tagidx(src, 0), p);
  EXPECT_EQ(QNTP_toxtoken_tagidx(src, 1), s);
  // The element now ends on the new token, so the tag here turns from startend into start.
  EXPECT_EQ(s->type, static_cast<uint32_t>(QNTP_TAGTYPE_START));
  EXPECT_EQ(src->nleading, 2);  // 3 at the split, less the closed tag that left
  EXPECT_EQ(fresh->nleading, 3);
  ASSERT_EQ(QNTP_toxtoken_notags(fresh), 3);
  const char *names[] = {"p", "s", "break"};
  // The new token gets a mid tag for p, which is still open after it, and an end tag for s. Both
  // point back to the opening tags on the source.
  const uint32_t types[] = {QNTP_TAGTYPE_MID, QNTP_TAGTYPE_END, QNTP_TAGTYPE_CLOSED};
  QNTP_toxtag *fellows[] = {p, s, nullptr};
  for (int i = 0; i < 3; ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(fresh, i);
    EXPECT_STREQ(QNTP_toxtag_name(g), names[i]);
    EXPECT_EQ(g->type, types[i]);
    EXPECT_EQ(g->fellow, fellows[i]);
    EXPECT_EQ(g->owner, fresh);
  }
  // The break is the same record moved over, not a copy, so it now follows the second half.
  EXPECT_EQ(QNTP_toxtoken_tagidx(fresh, 2), br);
}

TEST_F(PoolFixture, LinkAndTruncate) {
  int list = 0;
  QNTP_toxtoken *a = token("a", &list);
  QNTP_toxtag *pa = tag(a, "p", QNTP_TAGTYPE_START);
  QNTP_toxtag *qa = tag(a, "q", QNTP_TAGTYPE_START);
  QNTP_toxtoken *b = token("b", &list);
  QNTP_toxtag *pb = tag(b, "p", QNTP_TAGTYPE_MID);
  QNTP_toxtag *qb = tag(b, "q", QNTP_TAGTYPE_END);
  QNTP_toxtag *mb = tag(b, "mark", QNTP_TAGTYPE_CLOSED);
  QNTP_toxtoken_setpstpunc(b, "?", -1);
  // Mid and end tags of the second token are tied by name to the opening tags of the first. The
  // closed mark has nothing to be tied to.
  QNTP_toxtoken_link(a, b);
  EXPECT_EQ(pb->fellow, pa);
  EXPECT_EQ(qb->fellow, qa);
  EXPECT_EQ(mb->fellow, nullptr);
  // b is a's one-step continuation: p goes on past it, q ends inside it.
  a->continuation = b;
  // Truncating folds the continuation back into the token, the reverse of a split. The end tag on
  // b makes q a startend on a, while the mid tag leaves p open. The question mark and the closed
  // mark move to a before b is released.
  EXPECT_EQ(QNTP_toxtoken_truncate(a), 1);
  EXPECT_EQ(a->continuation, nullptr);
  EXPECT_EQ(pa->type, static_cast<uint32_t>(QNTP_TAGTYPE_START));
  EXPECT_EQ(qa->type, static_cast<uint32_t>(QNTP_TAGTYPE_STARTEND));
  EXPECT_STREQ(QNTP_toxtoken_getpstpunc(a), "?");
  ASSERT_EQ(QNTP_toxtoken_notags(a), 3);
  EXPECT_EQ(QNTP_toxtoken_tagidx(a, 2), mb);
  EXPECT_EQ(mb->owner, a);
  EXPECT_EQ(b->owner, nullptr);  // the chain was cleared
  // With no continuation left there is nothing to fold, and the result says so.
  EXPECT_EQ(QNTP_toxtoken_truncate(a), 0);
  // With no earlier token to link to, the tags end up without a fellow.
  QNTP_toxtoken_link(nullptr, a);
  for (int i = 0; i < QNTP_toxtoken_notags(a); ++i) EXPECT_EQ(QNTP_toxtoken_tagidx(a, i)->fellow, nullptr);
}

// Clearing a spurt also clears the tokens it holds, which frees them for reuse but does not delete
// them. Counts, id and owner are reset; the job id stays.
TEST(QntpToxspurt, ClearFreesTokensAndKeepsTheJob) {
  QNTP_toxspurt *s = QNTP_toxspurt_new();
  QNTP_toxtoken *t = QNTP_toxtoken_new();
  const char *job = "job-7";
  QNTP_toxspurt_setparent(s, s);
  QNTP_toxspurt_setid(s, 3);
  QNTP_toxspurt_set_jobid(s, job);
  QNTP_toxtoken_setparent(t, s);
  QNTP_toxtoken_set(t, "x", -1);
  QNTP_toxspurt_add(s, t);
  s->words = 5;
  s->final = 1;
  EXPECT_EQ(QNTP_toxspurt_getid(s), 3u);
  QNTP_toxspurt_clear(s);
  EXPECT_EQ(s->owner, nullptr);
  EXPECT_EQ(QNTP_toxspurt_getid(s), 0u);
  EXPECT_EQ(s->words, 0);
  EXPECT_EQ(s->final, 0u);
  // This compares addresses, not texts: the spurt keeps the caller's pointer, so the job id string
  // must outlive its use there.
  EXPECT_EQ(QNTP_toxspurt_get_jobid(s), job);
  EXPECT_EQ(QNTP_voidparray_sz(QNTP_toxspurt_tokens(s)), 0u);
  EXPECT_EQ(t->owner, nullptr);
  EXPECT_STREQ(QNTP_toxtoken_get(t), "");
  // The spurt let go of the token when it was cleared, so each is deleted on its own here.
  QNTP_toxspurt_delete(s);
  QNTP_toxtoken_delete(t);
  EXPECT_EQ(QNTP_toxspurt_getid(nullptr), 0u);
}

}  // namespace
