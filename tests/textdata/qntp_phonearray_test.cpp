#include "textdata/qntp_phonearray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A phone as "name stress flags": flags are s (syllable end), p (pronunciation end), w (word end).
std::string describe(const QNTP_phone *ph) {
  std::string s(ph->name, strnlen(ph->name, 3));
  if (ph->stress) s += ph->stress;
  std::string f;
  if (ph->syl_end) f += 's';
  if (ph->pron_end) f += 'p';
  if (ph->word_end) f += 'w';
  if (!f.empty()) s += "/" + f;
  return s;
}

std::vector<std::string> describe_all(const QNTP_phonearray *a) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < QNTP_phonearray_sz(a); ++i) out.push_back(describe(QNTP_phonearray_idx(a, i)));
  return out;
}

TEST(QntpPhonearray, RecordLayoutAndGrowth) {
  EXPECT_EQ(sizeof(QNTP_phone), 12u);
  QNTP_phonearray *a = QNTP_phonearray_new();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->init_capacity, 1024u);
  EXPECT_EQ(a->grow_step, 8u);
  QNTP_phone ph{};
  ph.name[0] = 'k';
  for (int i = 0; i < 1500; ++i) {
    ph.part = static_cast<uint32_t>(i);
    ASSERT_EQ(QNTP_phonearray_add(a, &ph), 1);
  }
  EXPECT_EQ(QNTP_phonearray_sz(a), 1500u);
  EXPECT_EQ(QNTP_phonearray_idx(a, 1499)->part, 1499u);
  EXPECT_EQ(QNTP_phonearray_idx(a, 1500), nullptr);
  EXPECT_EQ(QNTP_phonearray_idx(a, -1), nullptr);
  QNTP_phonearray_clear(a);
  EXPECT_EQ(QNTP_phonearray_sz(a), 0u);
  QNTP_phonearray_delete(a);
  EXPECT_EQ(QNTP_phonearray_sz(nullptr), 0u);
  EXPECT_EQ(QNTP_phonearray_add(nullptr, &ph), 0);
  EXPECT_EQ(QNTP_phone_add_pron(nullptr, "a"), 0);
}

TEST(QntpPhonearray, PronunciationStringsParse) {
  struct Case {
    std::vector<const char *> prons;
    std::vector<std::string> phones;
  };
  const std::vector<Case> cases = {
      {{"h ax0 . l ow1"}, {"h", "ax0/s", "l", "ow1/pw"}},
      {{"abcd1 e"}, {"abc1", "e/pw"}},                 // only three name characters count
      {{""}, {}},                                      // nothing added, nothing marked
      {{"   "}, {}},
      {{"t ax0 +"}, {"t", "ax0/p"}},                   // a final '+' leaves no word end
      {{"a1", "+ b"}, {"a1/p", "b/pw"}},               // a leading '+' joins to the word before
      {{"a 1 2"}, {"a", "1", "2/pw"}},                 // a lone digit is a phone with stress
      {{"ax03"}, {"ax3/pw"}},                          // the last stress digit wins
      {{"p7 a.b"}, {"p7", "a/s", "b/pw"}},             // 7 is no stress digit
      {{"a . . b"}, {"a/s", "b/pw"}},
      {{"x", "", "y"}, {"x/pw", "y/pw"}},
  };
  for (const Case &c : cases) {
    QNTP_phonearray *a = QNTP_phonearray_new();
    for (const char *p : c.prons) ASSERT_EQ(QNTP_phone_add_pron(a, p), 1);
    EXPECT_EQ(describe_all(a), c.phones) << c.prons[0];
    QNTP_phonearray_delete(a);
  }
}

TEST(QntpPhonearray, WordsRenderBack) {
  QNTP_phonearray *a = QNTP_phonearray_new();
  QNTP_phone_add_pron(a, "h ax0 . l ow1");
  QNTP_phone_add_pron(a, "w er1 l d");
  // Mark the first word as the syllabifier would: h onset, ax0 nucleus, l onset, ow1 nucleus.
  const uint32_t parts[] = {2, 1, 2, 1};
  for (int i = 0; i < 4; ++i) QNTP_phonearray_idx(a, i)->part = parts[i];
  for (int i = 0; i < 3; ++i) QNTP_phonearray_idx(a, i)->part_change = 1;
  QNTP_phonearray_idx(a, 3)->syl_end = 1;
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  EXPECT_EQ(QNTP_phone_get_pron(a, 0, out), 4);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "h+ax0|l+ow1|");
  EXPECT_EQ(QNTP_phone_get_pron(a, 4, out), -1);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "w_er1_l_d");
  // Past the end, or a NULL array: empty text, -1.
  EXPECT_EQ(QNTP_phone_get_pron(a, 8, out), -1);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "");
  EXPECT_EQ(QNTP_phone_get_pron(nullptr, 0, out), -1);
  // A start inside a word renders from there to the word's end.
  EXPECT_EQ(QNTP_phone_get_pron(a, 2, out), 4);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "l+ow1|");
  QNTP_dystr_delete(out);
  QNTP_phonearray_delete(a);
}

}  // namespace
