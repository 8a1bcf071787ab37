// Play-language transforms: the exact rewritings per accent, the words they leave alone, and the
// parse record's limits on any text.
#include <gtest/gtest.h>

#include <string>

#include "foundation/qntp_voidparray.h"
#include "tests/textproc/token_fixture.h"
#include "textproc/qntp_slang.h"

namespace {

struct Word {
  toktest::Pool pool;
  QNTP_toxtoken *token = pool.token("hello");
  QNTP_toxtag *lex = nullptr;
  explicit Word(const std::string &spron, const std::string &voice_slang = "") {
    if (!voice_slang.empty())
      pool.tag(token, "voice", QNTP_TAGTYPE_STARTEND, {{"slang", voice_slang}});
    lex = pool.tag(token, "lex", QNTP_TAGTYPE_STARTEND, {{"phonemes", "old"}, {"spron", spron}});
  }
  std::string spron() const { return QNTP_toxtag_val(lex, "spron"); }
  std::string phonemes() const { return QNTP_toxtag_val(lex, "phonemes"); }
};

TEST(QntpSlang, RewritesWithTheAccentsPhoneStrings) {
  struct Case {
    const char *accent, *slang, *spron, *want_spron, *want_phonemes;
  } cases[] = {
      {"ga", "piglatin", "h+ax0|l+ow1|", "ax0|l+ow1|h+ey1|", "ax0 . l ow1 . h ey1 . "},
      // Accents are told by their first two characters.
      {"gam", "piglatin", "h+ax0|l+ow1|", "ax0|l+ow1|h+ey1|", "ax0 . l ow1 . h ey1 . "},
      {"ca", "piglatin", "s_t+r+iy1|t|", "iy1|t|s_t+r+e1_i0|", "iy1 . t . s t r e1 i0 . "},
      // A word that starts with a vowel keeps its order and gets the WAY string.
      {"ga", "piglatin", "ae1+n|d|", "ae1+n|d|w+ey1|", "ae1 n . d . w ey1 . "},
      {"it", "piglatin", "@1|", "@1|w+e1_i0|", "@1 . w e1 i0 . "},
      // A one-letter y is a consonant, a longer phone starting with y a vowel.
      {"ga", "piglatin", "y+eh1|s|", "eh1|s|y+ey1|", "eh1 . s . y ey1 . "},
      {"ga", "piglatin", "yu1|", "yu1|w+ey1|", "yu1 . w ey1 . "},
      {"rp", "ubbidubbi", "h+ax0|l+ow1|", "h+uh1|b+ax0|l+uh1|b+ow1|", "h uh1 . b ax0 . l uh1 . b ow1 . "},
      {"ga", "ubbidubbi", "k+ae1+t|", "k+ah1|b+ae1+t|", "k ah1 . b ae1 t . "},
      {"ga", "gibberish", "k+ae1+t|", "k+ah1+v+ax0|g+ae1+t|", "k ah1 v ax0 . g ae1 t . "},
      {"hd", "gibberish", "ow1|", "uh1+v+@0|g+ow1|", "uh1 v @0 . g ow1 . "},
      {"fr", "piglatin", "b+o1|", "o1|b+ei1|", "o1 . b ei1 . "},
  };
  for (const Case &c : cases) {
    Word w(c.spron);
    EXPECT_EQ(QNTP_slang(c.accent, c.slang, w.token), 1) << c.accent << " " << c.slang << " " << c.spron;
    EXPECT_EQ(w.spron(), c.want_spron) << c.accent << " " << c.slang << " " << c.spron;
    EXPECT_EQ(w.phonemes(), c.want_phonemes) << c.accent << " " << c.slang << " " << c.spron;
  }
}

TEST(QntpSlang, TheVoiceElementNamesTheTransformWhenTheSettingIsEmpty) {
  Word w("h+ax0|l+ow1|", "piglatin");
  EXPECT_EQ(QNTP_slang("ga", "", w.token), 1);
  EXPECT_EQ(w.spron(), "ax0|l+ow1|h+ey1|");
  // The setting wins over the element.
  Word v("k+ae1+t|", "piglatin");
  EXPECT_EQ(QNTP_slang("ga", "ubbidubbi", v.token), 1);
  EXPECT_EQ(v.spron(), "k+ah1|b+ae1+t|");
}

TEST(QntpSlang, WordsItCannotRewriteStayAsTheyAre) {
  std::string long_spron;
  while (long_spron.size() < 128) long_spron += "k+ae1|";
  long_spron.resize(128);
  // 127 bytes in one syllable of 32 phones.
  std::string at_limit;
  for (int i = 0; i < 31; ++i) at_limit += "aa1_";
  at_limit += "ae1";
  struct Case {
    const char *accent, *slang;
    std::string spron;
    int want;
  } cases[] = {
      {"ga", "piglatin", long_spron, 0},
      {"ga", "pig", "h+ax0|l+ow1|", 0},
      {"ga", "piglatinx", "h+ax0|l+ow1|", 0},
      {"xx", "piglatin", "h+ax0|l+ow1|", 0},
      {"g", "piglatin", "h+ax0|l+ow1|", 0},
      {nullptr, "piglatin", "h+ax0|l+ow1|", 0},
      {"ga", "", "h+ax0|l+ow1|", 0},
      {"ga", nullptr, "h+ax0|l+ow1|", 0},
      // Consonants alone have no syllable to go behind.
      {"ga", "piglatin", "h+m|", 0},
      // 127 bytes are still rewritten (ubbi dubbi stops within its 255 characters).
      {"ga", "ubbidubbi", at_limit, 1},
  };
  for (const Case &c : cases) {
    Word w(c.spron);
    EXPECT_EQ(QNTP_slang(c.accent, c.slang, w.token), c.want) << (c.slang ? c.slang : "(null)") << " " << c.spron;
    if (!c.want) {
      EXPECT_EQ(w.spron(), c.spron);
      EXPECT_EQ(w.phonemes(), "old");
    } else {
      EXPECT_LE(w.spron().size(), 255u);
      // Each "aa1_" grows to 10 bytes: 25 of them fill 250 bytes, the 26th would pass 255.
      std::string want;
      for (int i = 0; i < 25; ++i) want += "ah1|b+aa1_";
      EXPECT_EQ(w.spron(), want);
    }
  }
  // A word without pronunciation, and no word at all.
  toktest::Pool pool;
  QNTP_toxtoken *bare = pool.token("x");
  EXPECT_EQ(QNTP_slang("ga", "piglatin", bare), 0);
  EXPECT_EQ(QNTP_slang("ga", "piglatin", nullptr), 0);
}

TEST(QntpSlang, UbbiDubbiStopsBeforeThePieceThatWouldPassTheLimit) {
  std::string spron;
  for (int i = 0; i < 30; ++i) spron += "ae1|";
  QNTP_spron sp;
  // The parse record holds 16 syllables: such a word is left alone.
  EXPECT_EQ(QNTP_spron_fill(&sp, spron.c_str()), 0);
  Word w(spron);
  EXPECT_EQ(QNTP_slang("ga", "ubbidubbi", w.token), 0);
  // Within the record: 15 syllables of "aa1_ae1|" (120 bytes) grow to 20 bytes each; after 12
  // of them (240 bytes) one more vowel piece fits and the next would pass 255.
  std::string wide;
  for (int i = 0; i < 15; ++i) wide += "aa1_ae1|";
  Word v(wide);
  ASSERT_EQ(QNTP_slang("ga", "ubbidubbi", v.token), 1);
  std::string want;
  for (int i = 0; i < 12; ++i) want += "ah1|b+aa1_ah1|b+ae1|";
  want += "ah1|b+aa1_";
  EXPECT_EQ(v.spron(), want);
}

TEST(QntpSpron, ParsesSyllablesAndPhones) {
  QNTP_spron *sp = QNTP_spron_new();
  ASSERT_NE(sp, nullptr);
  ASSERT_EQ(QNTP_spron_fill(sp, "h+ax0|l_ow1"), 1);
  ASSERT_EQ(sp->nsyls, 2);
  EXPECT_EQ(sp->syl_start[0], 0);
  EXPECT_EQ(sp->syl_len[0], 5);
  EXPECT_EQ(sp->syl_start[1], 6);
  EXPECT_EQ(sp->syl_len[1], 5);
  ASSERT_EQ(sp->nphones, 4);
  const int starts[] = {0, 2, 6, 8}, lens[] = {1, 3, 1, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sp->phone_start[i], starts[i]) << i;
    EXPECT_EQ(sp->phone_len[i], lens[i]) << i;
  }
  EXPECT_EQ(QNTP_spron_fill(sp, ""), 1);
  EXPECT_EQ(sp->nsyls, 0);
  EXPECT_EQ(sp->nphones, 0);
  EXPECT_EQ(QNTP_spron_fill(sp, nullptr), 0);
  EXPECT_EQ(QNTP_spron_fill(nullptr, "a|"), 0);
  QNTP_spron_delete(sp);
  QNTP_spron_delete(nullptr);
}

TEST(QntpSpron, StaysWithinItsTablesWhateverTheText) {
  auto rep = [](const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string text;
    int want, syls, phones;
  } cases[] = {
      {rep("a|", 16), 1, 16, 16},
      {rep("a|", 17), 0, 0, 0},
      {rep("a+", 63) + "a", 1, 1, 64},
      {rep("a+", 64) + "a", 0, 0, 0},
      {rep("|", 4000), 0, 0, 0},
      {rep("+", 4000), 1, 1, 0},
      {rep("ab_", 2000), 0, 0, 0},
  };
  for (const Case &c : cases) {
    // Guards on both sides of the record catch a write past its tables.
    struct {
      QNTP_spron sp;
      unsigned char guard[64];
    } rec;
    std::memset(rec.guard, 0xA5, sizeof rec.guard);
    EXPECT_EQ(QNTP_spron_fill(&rec.sp, c.text.c_str()), c.want) << c.text.size();
    EXPECT_EQ(rec.sp.nsyls, c.syls) << c.text.size();
    EXPECT_EQ(rec.sp.nphones, c.phones) << c.text.size();
    for (unsigned char g : rec.guard) ASSERT_EQ(g, 0xA5);
  }
}

TEST(QntpSlang, VowelPhones) {
  struct Case {
    const char *phone;
    int want;
  } cases[] = {{"@", 1}, {"ax0", 1}, {"e", 1}, {"ih1", 1}, {"ow", 1}, {"uw", 1}, {"y", 0},
               {"yu", 1}, {"b", 0},   {"h", 0}, {"", 0},    {"Ax", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(QNTP_slang_is_vowel(c.phone, static_cast<int32_t>(std::strlen(c.phone))), c.want) << c.phone;
  EXPECT_EQ(QNTP_slang_is_vowel(nullptr, 2), 0);
}

}  // namespace
