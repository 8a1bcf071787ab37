// The stand-in stages that keep the channel's chain whole until the full stages arrive: they
// must hand on what they get, give every token its text as norm, and make numbered spurts.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/qntp_voidparray.h"
#include "textproc/qntp_normalise.h"
#include "textproc/qntp_phrasing.h"
#include "textproc/qntp_syllabify.h"

namespace {

struct Fixture {
  QNTP_tpc channel{};
  QNTP_voidparray *tokens = QNTP_voidparray_new();
  char jobid[4] = "J1";
  Fixture() {
    channel.toxpool = QNTP_toxpool_new(4, 8, 8);
    channel.jobid = jobid;
  }
  ~Fixture() {
    QNTP_voidparray_delete(tokens);
    QNTP_toxpool_delete(channel.toxpool);
  }
  QNTP_toxtoken *add(const char *text) {
    QNTP_toxtoken *t = QNTP_toxpool_token(channel.toxpool);
    QNTP_toxtoken_clear(t);
    QNTP_toxtoken_setparent(t, tokens);
    QNTP_toxtoken_set(t, text, -1);
    QNTP_voidparray_add(tokens, t);
    return t;
  }
};

TEST(PassThroughStages, NormaliserGivesEveryTokenItsText) {
  Fixture f;
  f.add("");
  f.add("Hello");
  f.add("AT&T");
  // Without a rule set the normaliser keeps every text; the end of input releases them all.
  QNTP_normalise *n = QNTP_normalise_new(&f.channel);
  QNTP_toxstream *out = QNTP_normalise_process(n, f.tokens, 1);
  ASSERT_EQ(QNTP_voidparray_sz(out), 3u);
  const char *want[] = {"", "Hello", "AT&T"};
  for (int i = 0; i < 3; ++i)
    EXPECT_STREQ(QNTP_toxtoken_getnorm(QNTP_toxtoken_cast(QNTP_voidparray_idx(out, i))), want[i]);
  QNTP_normalise_delete(n);
}

TEST(PassThroughStages, PhrasingMakesOneNumberedSpurtPerPass) {
  struct Case {
    std::vector<const char *> texts;
    size_t spurts, tokens;  // tokens of the spurt, lead token included
  } cases[] = {
      {{}, 0, 0},
      {{""}, 1, 1},
      {{"", "a", "b"}, 1, 3},
      // A pass that continues a stretch starts with a word: a lead token is put before it.
      {{"c", "d"}, 1, 3},
  };
  Fixture f;
  QNTP_phrasing *p = QNTP_phrasing_new(&f.channel);
  uint32_t number = 0;
  for (const Case &c : cases) {
    QNTP_voidparray_clear(f.tokens);
    for (const char *t : c.texts) f.add(t);
    QNTP_toxspstream *out = QNTP_phrasing_process(p, f.tokens, 0);
    ASSERT_EQ(QNTP_voidparray_sz(out), c.spurts);
    if (!c.spurts) continue;
    QNTP_toxspurt *s = QNTP_toxspurt_cast(QNTP_voidparray_idx(out, 0));
    EXPECT_EQ(QNTP_toxspurt_getid(s), ++number);
    EXPECT_STREQ(QNTP_toxspurt_get_jobid(s), "J1");
    QNTP_array *tk = QNTP_toxspurt_tokens(s);
    ASSERT_EQ(QNTP_voidparray_sz(tk), c.tokens);
    EXPECT_STREQ(QNTP_toxtoken_get(QNTP_toxtoken_cast(QNTP_voidparray_idx(tk, 0))), "");
    EXPECT_EQ(QNTP_voidparray_idx(tk, c.tokens - 1), QNTP_voidparray_end(f.tokens));
    QNTP_syllabify *y = QNTP_syllabify_new(&f.channel);
    EXPECT_EQ(QNTP_syllabify_process(y, out, 1), out);
    QNTP_syllabify_delete(y);
    QNTP_toxspstream_release_tox(out);
  }
  EXPECT_EQ(f.channel.spurt_counter, number);
  QNTP_phrasing_delete(p);
}

}  // namespace
