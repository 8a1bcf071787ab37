#include "textdata/qntp_toxpool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_voidparray.h"
#include "tests/common/qn_alloc_count.h"
#include "textdata/qntp_toxstream.h"

namespace {

TEST(QntpToxpool, EachHandOutIsFreeAndTheFullPoolGrowsByOne) {
  QNTP_toxpool *pool = QNTP_toxpool_new(1, 2, 1);
  int owner = 0;
  std::vector<QNTP_toxtoken *> got;
  for (int i = 0; i < 5; ++i) {
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    ASSERT_NE(t, nullptr);
    got.push_back(t);
    QNTP_toxtoken_setparent(t, &owner);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], QNTP_voidparray_idx(pool->tokens, i)) << i;
  // Five handed out and in use, one more ready at the cursor.
  EXPECT_EQ(QNTP_voidparray_sz(pool->tokens), 6u);
  EXPECT_EQ(pool->token_cursor, 5);
  QNTP_toxpool_clear(pool);
  EXPECT_EQ(pool->token_cursor, 0);
  for (QNTP_toxtoken *t : got) EXPECT_EQ(t->owner, nullptr);
  EXPECT_EQ(QNTP_toxpool_token(pool), got[0]);
  QNTP_toxpool_delete(pool);
}

TEST(QntpToxpool, AFullPoolGrowsByAQuarterAndHandsOutInOrder) {
  // 40 tags all kept in use: the hand-outs are still the records in order, and the pool grows in
  // steps of a quarter of its size (at least one) whenever none is free.
  QNTP_toxpool *pool = QNTP_toxpool_new(1, 1, 8);
  int owner = 0;
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 40; ++i) {
    QNTP_toxtag *g = QNTP_toxpool_tag(pool);
    ASSERT_EQ(g, QNTP_voidparray_idx(pool->tags, i)) << i;
    QNTP_toxtag_setparent(g, &owner);
    uint32_t n = QNTP_voidparray_sz(pool->tags);
    if (sizes.empty() || sizes.back() != n) sizes.push_back(n);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{8, 10, 12, 15, 18, 22, 27, 33, 41}));
  // A record released meanwhile is found again before the pool grows.
  QNTP_toxtag_clear(static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(pool->tags, 3)));
  QNTP_toxtag *last = QNTP_toxpool_tag(pool);  // record 40, the cursor's
  QNTP_toxtag_setparent(last, &owner);
  EXPECT_EQ(QNTP_voidparray_sz(pool->tags), 41u);
  EXPECT_EQ(QNTP_toxpool_tag(pool), QNTP_voidparray_idx(pool->tags, 3));
  QNTP_toxpool_delete(pool);
}

TEST(QntpToxpool, ARecordIsNeverHandedOutTwice) {
  // A caller that takes two records before giving the first an owner, and one that takes a
  // record and never owns it: every record in use must still have one owner.
  QNTP_toxpool *pool = QNTP_toxpool_new(2, 2, 2);
  int owner = 0;
  std::set<QNTP_toxtag *> in_use;
  for (int round = 0; round < 20; ++round) {
    QNTP_toxtag *a = QNTP_toxpool_tag(pool);
    QNTP_toxtag *b = QNTP_toxpool_tag(pool);
    ASSERT_NE(a, b);
    QNTP_toxtag_setparent(a, &owner);
    QNTP_toxtag_setparent(b, &owner);
    EXPECT_TRUE(in_use.insert(a).second) << round;
    EXPECT_TRUE(in_use.insert(b).second) << round;
    // Breaking the rule: the cursor record is now taken behind the pool's back.
    QNTP_toxtag *c = static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(pool->tags, pool->tag_cursor));
    QNTP_toxtag_setparent(c, &owner);
    in_use.insert(c);
    QNTP_toxtag *d = QNTP_toxpool_tag(pool);
    EXPECT_EQ(d->owner, nullptr);
    QNTP_toxtag_setparent(d, &owner);
    EXPECT_TRUE(in_use.insert(d).second) << round;
  }
  QNTP_toxpool_delete(pool);
}

// Deleting a pool frees every record it made, tokens in use with their tags and continuation
// chains included, and the pool itself: every block made since the pool was made is freed, and
// none twice. (Under the sanitizers, which bring their own allocator, their leak and double-free
// checks judge the same.)
TEST(QntpToxpool, DeletingAPoolWithChainsInUse) {
  g_allocations = g_frees = 0;
  g_counting = true;
  QNTP_toxpool *pool = QNTP_toxpool_new(1, 3, 3);
  ASSERT_NE(pool, nullptr);
  int owner = 0;
  QNTP_toxtoken *t[3];
  for (QNTP_toxtoken *&x : t) {
    x = QNTP_toxpool_token(pool);
    QNTP_toxtoken_setparent(x, &owner);
    QNTP_toxtag *g = QNTP_toxpool_tag(pool);
    QNTP_toxtag_init(g, x, "p", -1, QNTP_TAGTYPE_START);
    QNTP_toxtoken_addtag(x, g);
  }
  // Later records continue earlier ones, so the pool frees a chain's links before its head.
  t[2]->continuation = t[0];
  t[1]->continuation = t[2];
  QNTP_toxpool_delete(pool);
  g_counting = false;
  if (QN_ALLOC_COUNTING) {
    EXPECT_GT(g_allocations, 7);  // the pool, its lists and its seven records at least
    EXPECT_EQ(g_frees, g_allocations);
  }
}

TEST(QntpToxpool, EmptyKindGivesNothing) {
  QNTP_toxpool *pool = QNTP_toxpool_new(0, 1, 0);
  EXPECT_EQ(QNTP_toxpool_spurt(pool), nullptr);
  EXPECT_EQ(QNTP_toxpool_tag(pool), nullptr);
  EXPECT_NE(QNTP_toxpool_token(pool), nullptr);
  QNTP_toxpool_delete(pool);
  EXPECT_EQ(QNTP_toxpool_token(nullptr), nullptr);
  QNTP_toxpool_delete(nullptr);
}

// What a pass makes of the pool: spurts of tokens with tags, handed on and released.
void run_pass(QNTP_toxpool *pool, QNTP_toxspstream *stream, int words) {
  int stage = 0;
  QNTP_voidparray_clear(stream);
  QNTP_toxspurt *sp = QNTP_toxpool_spurt(pool);
  QNTP_toxspurt_setparent(sp, &stage);
  QNTP_voidparray_add(stream, sp);
  for (int w = 0; w < words; ++w) {
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    QNTP_toxtoken_setparent(t, sp);
    QNTP_toxtoken_set(t, "word", -1);
    QNTP_toxtoken_set_norm(t, "word", -1);
    QNTP_toxspurt_add(sp, t);
    for (int k = 0; k < 3; ++k) {
      QNTP_toxtag *g = QNTP_toxpool_tag(pool);
      QNTP_toxtag_init(g, t, "lex", -1, QNTP_TAGTYPE_CLOSED);
      QNTP_toxtag_set_attrib(g, "spron", -1, "w o r d", -1);
      QNTP_toxtoken_addtag(t, g);
    }
  }
  QNTP_toxspstream_release_tox(stream);
}

// Every buffer a record holds: the same addresses after a pass mean the pass allocated nothing.
std::vector<const void *> buffers(QNTP_toxpool *pool) {
  std::vector<const void *> out;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(pool->spurts); ++i) {
    QNTP_toxspurt *s = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(pool->spurts, i));
    out.push_back(s);
    out.push_back(s->tokens->data);
  }
  for (uint32_t i = 0; i < QNTP_voidparray_sz(pool->tokens); ++i) {
    QNTP_toxtoken *t = static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(pool->tokens, i));
    out.insert(out.end(), {t, t->texts->data, t->tags->data, t->norm->arr->data});
  }
  for (uint32_t i = 0; i < QNTP_voidparray_sz(pool->tags); ++i) {
    QNTP_toxtag *g = static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(pool->tags, i));
    out.insert(out.end(), {g, g->names->data});
  }
  out.push_back(pool->spurts->data);
  out.push_back(pool->tokens->data);
  out.push_back(pool->tags->data);
  return out;
}

TEST(QntpToxpool, PassesAfterTheFirstAllocateNothing) {
  QNTP_toxpool *pool = QNTP_toxpool_new(2, 4, 4);
  QNTP_toxspstream *stream = QNTP_voidparray_new();
  run_pass(pool, stream, 12);
  run_pass(pool, stream, 12);
  std::vector<const void *> before = buffers(pool);
  uint32_t tokens = QNTP_voidparray_sz(pool->tokens);
  for (int i = 0; i < 5; ++i) run_pass(pool, stream, 12);
  EXPECT_EQ(QNTP_voidparray_sz(pool->tokens), tokens);
  EXPECT_EQ(buffers(pool), before);
  QNTP_voidparray_delete(stream);
  QNTP_toxpool_delete(pool);
}

TEST(QntpToxstream, RealTokensAndDumps) {
  QNTP_toxpool *pool = QNTP_toxpool_new(2, 6, 2);
  QNTP_toxstream *stream = QNTP_voidparray_new();
  const char *norms[] = {"lead", "", "b", "", "d"};
  for (const char *n : norms) {
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    QNTP_toxtoken_setparent(t, stream);
    QNTP_toxtoken_set(t, n[0] ? n : ",", -1);
    QNTP_toxtoken_set_norm(t, n, -1);
    QNTP_voidparray_add(stream, t);
  }
  EXPECT_EQ(QNTP_toxstream_last_realtk(stream), 4);
  struct Next { int from, idx; };
  const Next next[] = {{0, 0}, {1, 2}, {3, 4}, {5, -1}, {-2, 0}};
  for (const Next &n : next) {
    EXPECT_EQ(QNTP_toxstream_next_realtkidx(stream, n.from), n.idx) << n.from;
    EXPECT_EQ(QNTP_toxstream_next_realtk(stream, n.from),
              n.idx < 0 ? nullptr : QNTP_voidparray_idx(stream, n.idx));
  }
  EXPECT_EQ(QNTP_toxstream_prev_realtk(stream, 3), QNTP_voidparray_idx(stream, 2));
  EXPECT_EQ(QNTP_toxstream_prev_realtk(stream, 1), QNTP_voidparray_idx(stream, 0));
  EXPECT_EQ(QNTP_toxstream_prev_realtk(stream, -1), nullptr);
  // Only the lead token has a norm, or none has: 0 either way.
  for (int i = 2; i < 5; ++i) QNTP_toxtoken_set_norm(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(stream, i)), "", 0);
  EXPECT_EQ(QNTP_toxstream_last_realtk(stream), 0);
  QNTP_toxtoken_set_norm(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(stream, 0)), "", 0);
  EXPECT_EQ(QNTP_toxstream_last_realtk(stream), 0);

  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  EXPECT_EQ(QNTP_toxstream_print(stream, out), 5);
  EXPECT_EQ(std::string(QNTP_dystr_cstr(out)).substr(0, 32), "lead -1 {[] -1  [][][FFFFF]} p \n");

  QNTP_toxspstream *spurts = QNTP_voidparray_new();
  QNTP_toxspurt *a = QNTP_toxpool_spurt(pool);
  QNTP_toxspurt_setparent(a, spurts);
  QNTP_toxspurt *b = QNTP_toxpool_spurt(pool);
  QNTP_toxspurt_setparent(b, spurts);
  QNTP_toxspurt_add(a, static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(stream, 0)));
  b->phrase = 2;
  b->phrases = 3;
  QNTP_voidparray_add(spurts, a);
  QNTP_voidparray_add(spurts, b);
  QNTP_dystr_clear(out);
  EXPECT_EQ(QNTP_toxspstream_print(spurts, out), 2);
  EXPECT_EQ(std::string(QNTP_dystr_cstr(out)), "lead -1 {[] -1  [][][FFFFF]} p \nPHRASE\nPHRASE 2 of 3\n");
  EXPECT_EQ(QNTP_toxspstream_release_tox(spurts), 2);
  EXPECT_EQ(a->owner, nullptr);
  EXPECT_EQ(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(stream, 0))->owner, nullptr);
  EXPECT_EQ(QNTP_toxstream_release_tox(stream), 5);
  QNTP_dystr_delete(out);
  QNTP_voidparray_delete(spurts);
  QNTP_voidparray_delete(stream);
  QNTP_toxpool_delete(pool);
}

}  // namespace
