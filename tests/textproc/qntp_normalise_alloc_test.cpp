// Once a job's first texts have sized the normaliser's lists, its pool records and the
// interpreter's buffers, a normalisation pass allocates nothing. The C library's allocator is
// wrapped in this program so that every allocation made inside the passes is counted.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/qntp_voidparray.h"
#include "stage_fixture.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_normalise.h"

#include "tests/common/qn_alloc_count.h"

namespace {

const char kAbbrev[] =
    "Dr 1 Doctor\n"
    "BBC 0 british broadcasting corporation\n"
    "St 0 street:st_street\n";

// One chunk of a job, as the token parser would hand it over.
const std::vector<std::vector<std::string>> kChunks = {
    {"Dr.", "Smith", "paid", "$5", "for", "23", "A4", "sheets,"},
    {"\xE2\x80\x9CXIV\xE2\x80\x9D", "said", "the", "BBC", "on", "St", "Kilda", "road"},
    {"in", "2,000,003", "ways;", "'quoted'", "dogs'", "bones", "and", "5000000000."},
    {"room", "42", "and", "room", "7", "by", "room", "12"},
};

// A rule that looks at the token before, so that the tokens released by each call are kept for
// the next one to read.
const char kLookBack[] = R"(<regex name="room"><![CDATA[^room$]]></regex>
<rule name="room_number" type="numbers">
  <match><com name="R:room" in="T-01"/><com name="R:digits" in="N+00"/></match>
  <replace><com name="H:asdigits" in="C01" out="O+00:00X"/></replace>
</rule>
)";

TEST(NormaliseAllocations, PassesAfterTheFirstTextsAllocateNothing) {
#if !QN_ALLOC_COUNTING
  GTEST_SKIP() << "allocations are not counted under this sanitizer";
#else
  stagetest::Channel ch;
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_toxpool *pool = QNTP_toxpool_new(4, 16, 16);
  ch.rec.env.tpdb = db;
  ch.rec.env.toxpool = pool;
  QNTP_normalise *n = QNTP_normalise_new(ch.get());
  ASSERT_NE(n, nullptr);
  std::string rules =
      stagetest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml");
  ASSERT_NE(rules.find("<rule "), std::string::npos);
  rules.insert(rules.find("<rule "), kLookBack);
  std::fflush(stdout);
  ASSERT_NE(QNTP_normalise_override_rules(n, rules.c_str(), kAbbrev), nullptr);
  std::fflush(stdout);
  QNTP_voidparray *in = QNTP_voidparray_newcustom(64, 64, 64);
  QNTP_voidparray *owner = QNTP_voidparray_new();
  long released = 0;
  auto job = [&]() {
    for (size_t c = 0; c < kChunks.size(); ++c) {
      QNTP_voidparray_clear(in);
      for (const std::string &w : kChunks[c]) {
        QNTP_toxtoken *t = QNTP_toxpool_token(pool);
        QNTP_toxtoken_setparent(t, owner);
        QNTP_toxtoken_set(t, w.c_str(), -1);
        QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_WSPACE, 1);
        QNTP_voidparray_add(in, t);
      }
      int flag = c + 1 == kChunks.size() ? 1 : 0;
      QNTP_toxstream *out = QNTP_normalise_process(n, in, flag);
      released += QNTP_voidparray_sz(out);
      // As the channel does after its last stage: the pass's tokens go back to the pool.
      QNTP_toxstream_release_tox(out);
    }
  };
  // Pool records are handed out in turn, so each must have held every kind of text once.
  for (int warm = 0; warm < 60; ++warm) job();
  released = 0;
  g_allocations = 0;
  g_counting = true;
  for (int pass = 0; pass < 5; ++pass) job();
  g_counting = false;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_GT(released, 5 * 32);  // the expansions made more tokens than came in
  EXPECT_EQ(n->context_len, 0u);  // the job's end ends its stretch
  QNTP_normalise_delete(n);
  QNTP_voidparray_delete(in);
  QNTP_voidparray_delete(owner);
  QNTP_toxpool_delete(pool);
  QNTP_tpdb_delete(db);
#endif
}

}  // namespace
