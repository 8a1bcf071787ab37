// The normaliser without a rule set: it hands on every token it gets, each with its own text as
// its norm, and the end of the input releases them all.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/qntp_voidparray.h"
#include "textproc/qntp_normalise.h"

namespace {

struct Fixture {
  QNTP_tpenv channel{};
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

}  // namespace
