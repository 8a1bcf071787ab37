// Once the first words have sized the stage's texts and the pool's records, a pronunciation pass
// over the lexicon, spelling, the CART and markup allocates nothing. The C library's allocator is
// wrapped in this program so that every allocation made inside the passes is counted.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/qntp_logger.h"
#include "foundation/qntp_voidparray.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_pronounce.h"
#include "textproc/qntp_tpc.h"

#include "tests/common/qn_alloc_count.h"

namespace {

std::string data(const char *name) { return std::string(QN_TEST_DATA_DIR) + "/" + name; }

std::string stored_cart() {
  QNTP_ccart *m = QNTP_deserialise_ccart(tpdbtest::read_file(data("pron/letters_cart.txt")).c_str());
  std::string out(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
  QNTP_ccart_write(m, &out[0], 0);
  QNTP_ccart_delete(m);
  return out;
}

struct Word {
  const char *text;
  const char *markup;  // phonemes of a "lex" tag, or NULL for none
};

const Word kWords[] = {{"ten", nullptr},    {"kasten", nullptr}, {"tsk", nullptr},
                       {"kit", nullptr},    {"ten", "t aa1 n"},  {"tan", nullptr},
                       {"chase", nullptr},  {"seen", nullptr}};

// One spurt of the words from the channel's pool, as the earlier stages would hand it on.
void fill(QNTP_tpc *c, QNTP_voidparray *stream) {
  QNTP_toxpool_clear(c->env.toxpool);
  QNTP_voidparray_clear(stream);
  QNTP_toxspurt *spurt = QNTP_toxpool_spurt(c->env.toxpool);
  QNTP_voidparray_add(stream, spurt);
  for (const Word &w : kWords) {
    QNTP_toxtoken *t = QNTP_toxpool_token(c->env.toxpool);
    QNTP_toxtoken_setparent(t, spurt);
    QNTP_toxtoken_set(t, w.text, -1);
    QNTP_toxtoken_set_norm(t, w.text, -1);
    if (w.markup) {
      QNTP_toxtag *g = QNTP_toxpool_tag(c->env.toxpool);
      QNTP_toxtag_init(g, t, "lex", 3, QNTP_TAGTYPE_STARTEND);
      QNTP_toxtag_set_attrib(g, "phonemes", -1, w.markup, -1);
      QNTP_toxtoken_addtag(t, g);
    }
    QNTP_toxspurt_add(spurt, t);
  }
}

TEST(PronounceAllocations, PassesAfterTheFirstAllocateNothing) {
#if !QN_ALLOC_COUNTING
  GTEST_SKIP() << "allocations are not counted under this sanitizer";
#else
  tpdbtest::TempFile file("pronalloc");
  tpdbtest::build(file.path,
                  {{"TPOBJ_LEXHASH:MAIN", tpdbtest::read_file(data("pron/lexicon.txt"))},
                   {"TPOBJ_LEXMGR:DEFAULT", "main:0"},
                   {"TPOBJ_CCART:DEFAULT", stored_cart()},
                   {"TPOBJ_PHONESET:DEFAULT", tpdbtest::read_file(data("phoneset/ipa_small.txt"))}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_logger_set_off(db->logger);
  ASSERT_EQ(QNTP_tpdb_load(db, file.c_str()), 1);
  QNTP_tpc *c = QNTP_tpc_newtype(db, nullptr, 1, nullptr, QNTP_TPC_TYPE_BUILD);
  ASSERT_NE(c, nullptr);
  QNTP_nrules *rules = QNTP_deserialise_nrules(
      nullptr, "<RULES><regex name='novowel'><![CDATA[^[^aeiouy]+$]]></regex></RULES>");
  c->pronounce->rules = rules;
  QNTP_voidparray *stream = QNTP_voidparray_new();
  std::vector<long> counts;
  for (int pass = 0; pass < 3; ++pass) {
    fill(c, stream);
    g_allocations = 0;
    g_counting = true;
    QNTP_pronounce_process(c->pronounce, stream, 1);
    g_counting = false;
    counts.push_back(g_allocations);
    QNTP_toxspurt *spurt = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(stream, 0));
    QNTP_toxtoken *last = static_cast<QNTP_toxtoken *>(
        QNTP_voidparray_idx(QNTP_toxspurt_tokens(spurt), 7));
    EXPECT_STREQ(QNTP_toxtoken_tagval(last, "lex", "phonemes"), "s iy1 n");
  }
  EXPECT_GT(counts[0], 0);  // the first pass sizes what later passes reuse
  EXPECT_EQ(counts[1], 0);
  EXPECT_EQ(counts[2], 0);
  QNTP_voidparray_delete(stream);
  QNTP_tpc_delete(c);
  QNTP_nrules_delete(rules);
  QNTP_tpdb_delete(db);
#endif
}

}  // namespace
