/*
 * Checks the lexicon manager, which keeps a voice's lexicons in an ordered list and asks them in
 * that order until one answers. Lexicons are added as user lexicons and can be turned into system
 * lexicons, which cannot be deleted and are the only ones written to the manager's image. Reading
 * an image gives a manager whose lexicons are all system ones, in the stored order. The calls go
 * through the voice, which must have a manager first and which frees it when deleted.
 */
#include "voice/qndr_lexmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/voice/voicelex_fixture.h"

namespace {

using voicelex::Block;
using voicelex::Bytes;

// Reads the list by index into a vector, so that a whole order can be compared in one expectation.
std::vector<std::string> names(const QNDR_voice *v) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < QNDR_lexmgr_no_lex(v); ++i) out.push_back(QNDR_lexmgr_lexname(v, i));
  return out;
}

using Names = std::vector<std::string>;

// Makes a voice with user lexicons in the order given; the caller deletes it. The manager has to
// be added first, because a voice without one takes no lexicons.
QNDR_voice *voice_with(std::initializer_list<const char *> lexicons) {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  QNDR_lexmgr_add_lexmgr(v);
  for (const char *n : lexicons) QNDR_lexmgr_add_lexicon_back(v, n, -1);
  return v;
}

TEST(QndrLexmgr, ListOrderAndMoves) {
  QNDR_voice *v = voice_with({"a", "b", "c"});
  EXPECT_EQ(names(v), (Names{"a", "b", "c"}));
  ASSERT_NE(QNDR_lexmgr_add_lexicon_back(v, "d", -1), nullptr);
  EXPECT_EQ(names(v), (Names{"a", "b", "c", "d"}));  // the fourth
  ASSERT_NE(QNDR_lexmgr_add_lexicon_front(v, "z", 1), nullptr);
  EXPECT_EQ(QNDR_lexmgr_add_lexicon_front(v, "a", -1), nullptr);  // the name exists
  EXPECT_EQ(QNDR_lexmgr_add_lexicon_back(v, "bx", 1), nullptr);   // "b" by its length
  EXPECT_EQ(names(v), (Names{"z", "a", "b", "c", "d"}));
  // The list holds five lexicons, so 5 is the first index past the end. Such an index gives an
  // empty name, not null.
  EXPECT_STREQ(QNDR_lexmgr_lexname(v, 5), "");
  EXPECT_STREQ(QNDR_lexmgr_lexname(v, -1), "");

  // The rows run in sequence on one voice: each starts from the order the row before left, so they
  // cannot be reordered. Moving the head to the front counts as success, but moving the last one
  // to the back returns 0.
  struct Move {
    bool back;
    const char *name;
    int result;
    Names after;
  } moves[] = {
      {false, "c", 1, {"c", "z", "a", "b", "d"}},
      {false, "c", 1, {"c", "z", "a", "b", "d"}},  // already at the head
      {true, "z", 1, {"c", "a", "b", "d", "z"}},
      {true, "z", 0, {"c", "a", "b", "d", "z"}},   // already last
      {true, "q", 0, {"c", "a", "b", "d", "z"}},
      {false, "q", 0, {"c", "a", "b", "d", "z"}},
  };
  for (const Move &m : moves) {
    int r = m.back ? QNDR_lexmgr_move_back(v, m.name, -1) : QNDR_lexmgr_move_front(v, m.name, -1);
    EXPECT_EQ(r, m.result) << m.name;
    EXPECT_EQ(names(v), m.after) << m.name;
  }
  QNDR_voice_delete(v);

  QNDR_voice *one = voice_with({"only"});
  EXPECT_EQ(QNDR_lexmgr_move_back(one, "only", -1), 0);  // a move to the tail needs two
  EXPECT_EQ(QNDR_lexmgr_move_front(one, "only", -1), 1);
  QNDR_voice_delete(one);
}

TEST(QndrLexmgr, UserAndSystemLexicons) {
  QNDR_voice *v = voice_with({"u1", "s1", "u2"});
  EXPECT_EQ(QNDR_lexmgr_user_lexicon(v, "u1", -1), 1);
  EXPECT_EQ(QNDR_lexmgr_user_lexicon(v, "nope", -1), 0);
  EXPECT_EQ(QNDR_lexmgr_set_system(v, "s1", -1), 1);
  EXPECT_EQ(QNDR_lexmgr_set_system(v, "s1", -1), 0);  // already one
  EXPECT_EQ(QNDR_lexmgr_set_system(v, "nope", -1), 0);
  EXPECT_EQ(QNDR_lexmgr_user_lexicon(v, "s1", -1), 0);
  // The refused second call must not count the same lexicon twice.
  EXPECT_EQ(v->lexmgr->system_count, 1);
  EXPECT_EQ(QNDR_lexmgr_delete_lexicon(v, "s1", -1), 0);  // system lexicons stay
  EXPECT_EQ(QNDR_lexmgr_delete_lexicon(v, "nope", -1), 0);
  EXPECT_EQ(QNDR_lexmgr_delete_lexicon(v, "u1", -1), 1);
  EXPECT_EQ(names(v), (Names{"s1", "u2"}));
  EXPECT_EQ(QNDR_lexmgr_find(v, "u1", -1), nullptr);
  EXPECT_NE(QNDR_lexmgr_find(v, "u2", -1), nullptr);
  // Replacing the manager leaves an empty one.
  EXPECT_EQ(QNDR_lexmgr_add_lexmgr(v), 1);
  // The lexicons left in the old manager, "s1" and "u2", are gone from the voice along with it.
  EXPECT_EQ(QNDR_lexmgr_no_lex(v), 0);
  QNDR_voice_delete(v);
}

TEST(QndrLexmgr, LookupAsksInListOrder) {
  QNDR_voice *v = voice_with({"first", "second"});
  // Both lexicons get "tea" with the default kind but different pronunciations, so the result
  // shows which one answered. Only the second also has the letter kind.
  QNDR_lexicon *a = QNDR_lexmgr_find(v, "first", -1), *b = QNDR_lexmgr_find(v, "second", -1);
  QNDR_lexicon_add_entry(a, "tea", -1, "default", -1, "t ii1", -1, 1, 1);
  QNDR_lexicon_add_entry(b, "tea", -1, "default", -1, "t ei1", -1, 1, 1);
  QNDR_lexicon_add_entry(b, "tea", -1, "letter", -1, "t ii", -1, 0, 1);
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexmgr_lookup(v, r, "tea", -1, nullptr, 0), 1);
  EXPECT_STREQ(r->pron, "t ii1");
  EXPECT_STREQ(r->lexname, "first");
  EXPECT_EQ(QNDR_lexmgr_lookup(v, r, "tea", -1, "letter", -1), 1);  // only the second has it
  EXPECT_STREQ(r->lexname, "second");
  QNDR_lexmgr_move_front(v, "second", -1);
  // The same question as before the move now gets the other pronunciation, so nothing but the list
  // order decides.
  EXPECT_EQ(QNDR_lexmgr_lookup(v, r, "tea", -1, nullptr, 0), 1);
  EXPECT_STREQ(r->pron, "t ei1");
  EXPECT_EQ(QNDR_lexmgr_lookup_strict(v, r, "tea", -1, nullptr, 0, "first", -1), 1);
  EXPECT_STREQ(r->pron, "t ii1");
  // The strict lookup asks only the named lexicon. The second has this entry, but it is not
  // consulted, and the miss clears the lexicon name in the result.
  EXPECT_EQ(QNDR_lexmgr_lookup_strict(v, r, "tea", -1, "letter", -1, "first", -1), 0);
  EXPECT_STREQ(r->lexname, "");
  EXPECT_EQ(QNDR_lexmgr_lookup_strict(v, r, "tea", -1, nullptr, 0, "third", -1), 0);
  EXPECT_EQ(QNDR_lexmgr_lookup(v, r, "coffee", -1, nullptr, 0), 0);
  EXPECT_STREQ(r->pron, "");
  QNDR_lexicon_search_delete(r);
  QNDR_voice_delete(v);
}

TEST(QndrLexmgr, ImageHoldsOnlySystemLexicons) {
  // An empty manager, and none at all, write 0 0 0 0.
  QNDR_lexmgr *empty = QNDR_lexmgr_new_empty();
  EXPECT_EQ(voicelex::lexmgr_image(empty), voicelex::golden("lexmgr_empty.bin"));
  EXPECT_EQ(voicelex::lexmgr_image(nullptr), voicelex::golden("lexmgr_empty.bin"));
  // Even a null manager is described by one pair, for the count that its image still holds.
  EXPECT_EQ(QNDR_lexmgr_desc_sz(nullptr), 1u);
  QNDR_lexmgr_delete(empty);

  // The two lexicons that become system ones stand between two user lexicons, so the writer has to
  // skip at both ends of the list.
  QNDR_voice *v = voice_with({"user", "sys", "second", "other"});
  voicelex::add_sys_entries(QNDR_lexmgr_find(v, "sys", -1));
  QNDR_lexicon_add_entry(QNDR_lexmgr_find(v, "second", -1), "tomato", -1, "default", -1,
                         "t @ m a1 t ou", -1, 1, 1);
  // An entry in a user lexicon, so that anything written from it would make the image differ from
  // the reference.
  QNDR_lexicon_add_entry(QNDR_lexmgr_find(v, "user", -1), "mine", -1, "default", -1, "m", -1, 1, 1);
  QNDR_lexmgr_set_system(v, "sys", -1);
  QNDR_lexmgr_set_system(v, "second", -1);
  Bytes want = voicelex::golden("lexmgr_two.bin");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(voicelex::lexmgr_image(v->lexmgr), want);
  std::vector<uint32_t> p = voicelex::pairs(v->lexmgr, QNDR_lexmgr_desc_sz, QNDR_lexmgr_fill_desc);
  // One pair for the manager's count and four for each of the two lexicons: 9 pairs, or 18 values.
  EXPECT_EQ(p.size(), 2u * (1 + 4 + 4));
  EXPECT_EQ(voicelex::described_bytes(p), want.size());
  QNDR_voice_delete(v);
}

TEST(QndrLexmgr, ImageReadsAsSystemLexiconsInOrder) {
  Bytes img = voicelex::golden("lexmgr_two.bin");
  Block b(img);
  QNDR_voice *v = QNDR_voice_new_empty(0);
  // The new voice has no manager yet, so assigning one directly loses nothing, and the voice now
  // owns it. The image block is declared before the voice is made and outlives it.
  v->lexmgr = QNDR_lexmgr_new_const(b.data(), b.size());
  ASSERT_NE(v->lexmgr, nullptr);
  EXPECT_EQ(names(v), (Names{"sys", "second"}));
  EXPECT_EQ(v->lexmgr->system_count, 2);
  EXPECT_EQ(QNDR_lexmgr_data_sz(v->lexmgr), img.size());
  EXPECT_EQ(voicelex::lexmgr_image(v->lexmgr), img);
  EXPECT_EQ(QNDR_lexmgr_user_lexicon(v, "sys", -1), 0);
  EXPECT_EQ(QNDR_lexmgr_delete_lexicon(v, "sys", -1), 0);
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexmgr_lookup(v, r, "tomato", -1, nullptr, 0), 1);
  EXPECT_STREQ(r->lexname, "second");
  EXPECT_EQ(QNDR_lexmgr_lookup(v, r, "wind", -1, "verb", -1), 1);
  EXPECT_STREQ(r->pron, "w ai n d");
  // A user lexicon added at run time is searched first and never written.
  QNDR_lexicon *u = QNDR_lexmgr_add_lexicon_front(v, "user", -1);
  QNDR_lexicon_add_entry(u, "wind", -1, "verb", -1, "w ii n d", -1, 1, 1);
  EXPECT_EQ(QNDR_lexmgr_lookup(v, r, "wind", -1, "verb", -1), 1);
  EXPECT_STREQ(r->lexname, "user");
  EXPECT_EQ(voicelex::lexmgr_image(v->lexmgr), img);
  QNDR_lexicon_search_delete(r);
  QNDR_voice_delete(v);  // frees the manager with its lexicons
}

TEST(QndrLexmgr, DamagedImagesAreRefused) {
  Bytes img = voicelex::golden("lexmgr_two.bin");
  voicelex::expect_truncations_refused(img, QNDR_lexmgr_new_const, QNDR_lexmgr_delete);
  // 3 is one more than the image holds. 0x7FFFFFFF is the largest signed 32-bit count, and the two
  // values after it would turn negative if read as signed.
  for (uint32_t count : {3u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    Block b(voicelex::with_u32(img, 0, count));
    QNDR_lexmgr *m = QNDR_lexmgr_new_const(b.data(), b.size());
    EXPECT_EQ(m, nullptr) << count;
    QNDR_lexmgr_delete(m);
  }
  // A damaged second lexicon refuses the whole manager.
  Block b(voicelex::with_u32(img, 4 + 228, 0xFFFFFFFFu));
  EXPECT_EQ(QNDR_lexmgr_new_const(b.data(), b.size()), nullptr);
  // Fewer lexicons than the bytes hold: the size says how far the manager goes.
  Block one(voicelex::with_u32(img, 0, 1));
  QNDR_lexmgr *m = QNDR_lexmgr_new_const(one.data(), one.size());
  ASSERT_NE(m, nullptr);
  // With the count lowered to 1, reading stops after 4 + 228 = 232 bytes and the second lexicon is
  // left over as trailing data.
  EXPECT_EQ(QNDR_lexmgr_data_sz(m), 4u + 228u);
  QNDR_lexmgr_delete(m);
}

TEST(QndrLexmgr, NullHandlesAreTolerated) {
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexmgr_add_lexmgr(nullptr), 0);
  EXPECT_EQ(QNDR_lexmgr_add_lexicon_back(nullptr, "a", -1), nullptr);
  EXPECT_EQ(QNDR_lexmgr_lookup(nullptr, r, "a", -1, nullptr, 0), 0);
  EXPECT_EQ(QNDR_lexmgr_no_lex(nullptr), 0);
  EXPECT_STREQ(QNDR_lexmgr_lexname(nullptr, 0), "");
  EXPECT_EQ(QNDR_lexmgr_new_const(nullptr, 4), nullptr);
  // A voice without a manager has no lexicons and takes none.
  QNDR_voice *v = QNDR_voice_new_empty(0);
  EXPECT_EQ(QNDR_lexmgr_add_lexicon_front(v, "a", -1), nullptr);
  EXPECT_EQ(QNDR_lexmgr_find(v, "a", -1), nullptr);
  EXPECT_EQ(QNDR_lexmgr_move_front(v, "a", -1), 0);
  EXPECT_EQ(QNDR_lexmgr_set_system(v, "a", -1), 0);
  EXPECT_EQ(QNDR_lexmgr_lookup(v, r, "a", -1, nullptr, 0), 0);
  QNDR_voice_delete(v);
  QNDR_lexmgr_delete(nullptr);
  QNDR_lexicon_search_delete(r);
}

}  // namespace
