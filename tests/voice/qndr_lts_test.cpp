#include "voice/qndr_lts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/voice/voicelex_fixture.h"
#include "voice/qndr_lexmgr.h"
#include "voice/qndr_ltsmgr.h"

namespace {

using voicelex::Block;
using voicelex::Bytes;

using Fixture = voicelex::Search;

TEST(QndrLts, NewEmptyHasZeroedArraysOfItsCapacities) {
  QNDR_lts *m = QNDR_lts_new_empty(3, 2, 5, 40);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mode, QNDR_LTS_BUILT);
  EXPECT_EQ(m->max_frag, 30);  // lengths above 30 become 30
  EXPECT_EQ(m->no_backoff, 3u);
  EXPECT_EQ(m->no_pats, 2u);
  EXPECT_EQ(m->no_cats, 5u);
  EXPECT_STREQ(QNDR_lexicon_lexname(m->frag), "frag");
  EXPECT_EQ(QNDR_lexicon_sz(m->frag), 0);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(QNDR_lexicon_u32(m->backoff_map, i), 0u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(QNDR_lexicon_u32(m->pats, i), 0u);
  // The image: 16 + 4 x (C + B + 5S), four empty dictionaries and the empty "frag" lexicon.
  EXPECT_EQ(QNDR_lts_data_sz(m), 16u + 4u * (5 + 3 + 10) + 4 * 4 + 24);
  std::vector<uint32_t> p = voicelex::pairs(m, QNDR_lts_desc_sz, QNDR_lts_fill_desc);
  ASSERT_EQ(p.size(), 2u * 13);
  EXPECT_EQ(p[0], 5u + 3 + 10 + 4);
  EXPECT_EQ(p[1], 1u);
  EXPECT_EQ(voicelex::described_bytes(p), QNDR_lts_data_sz(m));
  QNDR_lts_delete(m);
  EXPECT_EQ(QNDR_lts_new_empty(-1, 0, 0, 5), nullptr);
  QNDR_lts *zero = QNDR_lts_new_empty(0, 0, 0, 5);
  EXPECT_NE(zero, nullptr);
  QNDR_lts_delete(zero);
}

TEST(QndrLts, ImageIsTheReferenceImageAndReadsBack) {
  Fixture f;
  Bytes want = voicelex::golden("lts_main.bin");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(voicelex::lts_image(f.model()), want);
  std::vector<uint32_t> p = voicelex::pairs(f.model(), QNDR_lts_desc_sz, QNDR_lts_fill_desc);
  EXPECT_EQ(voicelex::described_bytes(p), want.size());

  Block b(want);
  QNDR_lts *m = QNDR_lts_new_const(b.data(), b.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mode, QNDR_LTS_IMAGE);
  EXPECT_EQ(m->max_frag, 12);
  EXPECT_EQ(QNDR_lts_data_sz(m), want.size());
  EXPECT_EQ(voicelex::lts_image(m), want);
  EXPECT_EQ(QNTP_dict_lookup_word(m->backoff, "c", 1), 3);
  EXPECT_EQ(QNDR_lexicon_u32(m->backoff_map, 2), 3u);  // "c" is the phone k
  EXPECT_EQ(QNDR_lexicon_u32(m->pats, 5 + 4), 9u);     // the value of "_V_V_V"
  EXPECT_EQ(QNDR_lexicon_sz(m->frag), 2);
  QNDR_lts_delete(m);
}

// Offsets in lts_main.bin: maximum length 0, C 4, the category map 8, B 24, the backoff map 28,
// S 44, the patterns 48, the dictionaries from 108.
TEST(QndrLts, DamagedImagesAreRefused) {
  Bytes img = voicelex::golden("lts_main.bin");
  voicelex::expect_truncations_refused(img, QNDR_lts_new_const, QNDR_lts_delete);
  struct Case {
    const char *what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"categories past the bytes", 4, 60},
      {"categories times 4 wraps 32 bits", 4, 0x40000001u},
      {"backoff past the bytes", 24, 0xFFFFFFFFu},
      {"patterns times 20 wraps 32 bits", 44, 0x0CCCCCCDu},
      {"patterns past the bytes", 44, 9},
      {"backoff dictionary past the bytes", 108, 100},
  };
  for (const Case &c : cases) {
    Block b(voicelex::with_u32(img, c.at, c.value));
    QNDR_lts *m = QNDR_lts_new_const(b.data(), b.size());
    EXPECT_EQ(m, nullptr) << c.what;
    QNDR_lts_delete(m);
  }
  // A stored maximum above 30 reads as 30.
  Block big(voicelex::with_u32(img, 0, 1000));
  QNDR_lts *m = QNDR_lts_new_const(big.data(), big.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->max_frag, 30);
  QNDR_lts_delete(m);
}

TEST(QndrLts, RegulariseDropsRepeatedPhones) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a0 a1 b b e e1 e", "a0 b e e1 e"},  // a digit on both ends the comparison as equal
      {"a b b", "a b"},                     // no blank is left behind
      {"k k k", "k"},
      {"ab a", "ab a"},
      {"a ab", "a ab"},
      {"e12 e13", "e12"},
  };
  for (const Case &c : cases) {
    Fixture f;
    f.set(c.in);
    EXPECT_STREQ(QNDR_lts_regularise(f.v, "main", -1, f.s), c.out) << c.in;
    EXPECT_EQ(f.s->len, static_cast<int32_t>(strlen(c.out)));
  }
}

TEST(QndrLts, RestressGroupsStressedPhones) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      // Five digits: a pair ("_V_V": 1 0) and a group of three ("_V_V_V", six characters: 2 0 1);
      // then a1, a phone of the category dictionary, becomes its name "A".
      {"a1 e0 a2 e1 a0", "A e0 a2 e0 A"},
      {"a2 e2 a2 e2", "A e0 A e0"},  // two pairs
      {"b a0 k", "b A k"},           // one: "1"
      {"b k", "b k"},                // no digit: nothing but the replacement step
      {"k0 b2", "k1 b2"},            // phones without a category: a key without a pattern
  };
  for (const Case &c : cases) {
    Fixture f;
    f.set(c.in);
    EXPECT_STREQ(QNDR_lts_restress(f.v, "", 0, f.s), c.out) << c.in;
  }
}

TEST(QndrLts, RestressWeakensAPrimaryAfterAPrimary) {
  Fixture f;
  // Patterns that give every syllable a primary stress.
  QNDR_voice *v = f.v;
  QNDR_ltsmgr_add_lts(v, "ones", -1, 0, 2, 2, 12);
  QNDR_ltsmgr_add_sp(v, "ones", -1, "e", -1, "_E", -1);
  QNDR_ltsmgr_add_stress_pat(v, "ones", -1, "_E_E", -1, "11", 2, 0);
  QNDR_ltsmgr_add_stress_pat(v, "ones", -1, "_E_E_E", -1, "111", 3, 0);
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"e0 e0 e0", "e1 e2 e1"},
      {"e0 e0 e0 e0", "e1 e2 e1 e2"},
      {"e0 e0", "e1 e2"},
  };
  for (const Case &c : cases) {
    f.set(c.in);
    EXPECT_STREQ(QNDR_lts_restress(v, "ones", -1, f.s), c.out) << c.in;
  }
}

TEST(QndrLts, RestressKeyHoldsSixCharacters) {
  Fixture f;
  QNDR_voice *v = f.v;
  QNDR_ltsmgr_add_lts(v, "long", -1, 0, 3, 2, 12);
  QNDR_ltsmgr_add_sp(v, "long", -1, "e", -1, "_VV", -1);
  // Two names make six characters and find their pattern; three make nine, which no key of six
  // can hold, so the group takes the default even though a pattern of that name was added.
  QNDR_ltsmgr_add_stress_pat(v, "long", -1, "_VV_VV", -1, "02", 2, 0);
  QNDR_ltsmgr_add_stress_pat(v, "long", -1, "_VV_VV_VV", -1, "000", 3, 0);
  f.set("e1 e1");
  EXPECT_STREQ(QNDR_lts_restress(v, "long", -1, f.s), "e0 e2");
  f.set("e0 e0 e0");
  EXPECT_STREQ(QNDR_lts_restress(v, "long", -1, f.s), "e1 e2 e2");
}

TEST(QndrLts, StepsNeedAModel) {
  QNDR_voice *v = voicelex::fixture_voice();
  QNDR_lts_search *s = QNDR_lts_search_new(0);
  EXPECT_EQ(QNDR_lts_regularise(v, "", 0, s), nullptr);
  EXPECT_EQ(QNDR_lts_restress(v, "", 0, s), nullptr);
  EXPECT_EQ(QNDR_lts_regularise(nullptr, "", 0, s), nullptr);
  QNDR_ltsmgr_add_lts(v, "m", -1, 0, 0, 0, 1);
  EXPECT_STREQ(QNDR_lts_regularise(v, "unknown", -1, s), "");  // the first model
  EXPECT_EQ(QNDR_lts_restress(v, "m", -1, nullptr), nullptr);
  EXPECT_STREQ(QNDR_ltsmgr_trace(s), "");  // no log asked for
  QNDR_lts_search_delete(s);
  QNDR_voice_delete(v);
}

TEST(QndrLts, NullHandlesAreTolerated) {
  EXPECT_EQ(QNDR_lts_new_const(nullptr, 10), nullptr);
  EXPECT_EQ(QNDR_lts_data_sz(nullptr), 0u);
  EXPECT_EQ(QNDR_lts_desc_sz(nullptr), 0u);
  char buf[4];
  uint32_t pairs[2];
  EXPECT_EQ(QNDR_lts_fill_data(nullptr, buf), buf);
  EXPECT_EQ(QNDR_lts_fill_desc(nullptr, pairs), pairs);
  EXPECT_STREQ(QNDR_lts_search_result(nullptr), "");
  QNDR_lts_search_reset(nullptr);
  QNDR_lts_search_delete(nullptr);
  QNDR_lts_delete(nullptr);
}

}  // namespace
