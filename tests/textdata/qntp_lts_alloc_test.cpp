// Letter-to-sound searches allocate nothing once their buffers have grown to the words they
// see: the allocator of this test program counts every call while a search runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/textdata/lts_fixture.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_lexhash.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_lts.h"
#include "textdata/qntp_ltsmgr.h"

#include "tests/common/qn_alloc_count.h"

namespace {

// Counts allocations for as long as it lives. The count is cleared before counting starts, and the
// destructor only stops the counting, so the total can still be read after the block.
struct Counted {
  Counted() {
    g_allocations = 0;
    g_counting = true;
  }
  ~Counted() { g_counting = false; }
};

const char *const kWords[] = {"bao", "okstmpba", "boa", "b3b", "bha", "39", "bakstmpo", "a"};

TEST(LtsAlloc, SearchesAllocateNothing) {
  if (!QN_ALLOC_COUNTING) GTEST_SKIP() << "the sanitizer owns the allocator";
  QNTP_ccart *model = QNTP_deserialise_ccart(ltstest::stress_model_text().c_str());
  ASSERT_NE(model, nullptr);
  QNTP_lexmgr *lex = QNTP_lexmgr_new();
  QNTP_lexhash *words = QNTP_lexhash_new(16);
  QNTP_lexhash_loadline(words, "3 th_r_iy1", -1);
  // The owned kind hands the word list to the manager, so the end of the test deletes only the
  // manager. The tree model is different: it is deleted separately, after the letter-to-sound
  // manager that refers to it.
  QNTP_lexmgr_insert(lex, "user", words, QNTP_LEXMGR_OWNED_TEXT, -1);
  QNTP_complkp_lkp *ctx = QNTP_complkp_lkp_new(256);
  QNTP_ltsmgr *mgr = QNTP_ltsmgr_new();
  QNTP_ltsmgr_add_ltsentry(mgr, model, "default", -1);
  QNTP_dystr *padded = QNTP_dystr_new(nullptr, 0), *out = QNTP_dystr_new(nullptr, 0);
  QNTP_lts *set = QNTP_lts_new();
  for (const auto &t : ltstest::sample_trees()) {
    std::string one = ltstest::store({t}, false).substr(8);
    QNTP_lts_addtree(set, QNTP_deserialise_ltstree_sz(one.data(), static_cast<int64_t>(one.size())));
  }

  // The searches share the same two buffers, so each result is copied before the next call
  // overwrites it. Counted runs pass null, since building these strings would itself allocate.
  auto run_all = [&](std::string *said) {
    for (const char *w : kWords) {
      const char *a = QNTP_runccart(model, w, nullptr, 0, padded, out, lex, ctx, "sv");
      if (said) *said += std::string(a) + "|";
      const char *b = QNTP_ltsmgr_lookup(mgr, w, "default", nullptr, padded, out, lex, ctx, "");
      if (said) *said += std::string(b) + "|";
      const char *c = QNTP_runlts(set, w, nullptr, 0, padded, out);
      if (said) *said += std::string(c) + "\n";
    }
  };
  std::string first, second;
  run_all(&first);  // the buffers grow here
  {
    Counted counted;
    for (int i = 0; i < 3; ++i) run_all(nullptr);
  }
  // Checked outside the block, so that the test library's own allocations are not counted.
  EXPECT_EQ(g_allocations, 0u);
  run_all(&second);
  // Equal text shows that reused buffers carry nothing over from one word to the next.
  EXPECT_EQ(first, second);
  // The count itself works: a new longer word grows the buffers.
  {
    Counted counted;
    QNTP_runccart(model, std::string(5000, 'b').c_str(), nullptr, 0, padded, out, nullptr, nullptr, "");
  }
  EXPECT_GT(g_allocations, 0u);

  QNTP_lts_delete(set);
  QNTP_dystr_delete(padded);
  QNTP_dystr_delete(out);
  QNTP_ltsmgr_delete(mgr);
  QNTP_complkp_lkp_delete(ctx);
  QNTP_lexmgr_delete(lex);
  QNTP_ccart_delete(model);
}

}  // namespace
