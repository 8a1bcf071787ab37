#include "utterance/qndr_voice_aphone_apply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/utterance/spurt_check.h"
#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

const uint32_t kRoom[7] = {2, 2, 2, 2, 2, 2, 2};

// Real phones x y a b c, archiphones R and N (ids 6 and 7), room for two rules a class.
struct Rules {
  QNDR_voice *v;
  QNDR_spurt *s;
  Rules() {
    v = QNDR_voice_new_empty(0);
    const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
    for (const char *p : {"x", "y", "a", "b", "c"}) QNDR_voice_set_phone(v, p, "", "", "", 0, values);
    for (const char *p : {"R", "N"}) QNDR_voice_set_phone(v, p, "", "", "", 1, values);
    QNDR_voice_finalise_model(v);
    QNDR_voice_add_aphone(v, "R", -1, kRoom);
    QNDR_voice_add_aphone(v, "N", -1, kRoom);
    QNDR_voice_buildfinished(v);
    s = QNDR_spurt_new(v);
  }
  ~Rules() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  void rule(const char *aphone, int cls, const char *pattern, const char *result) {
    ASSERT_EQ(QNDR_voice_add_rule(v, aphone, -1, cls, pattern, -1, result, -1), 1) << pattern;
  }
  // The phones of the spurt after the rules, words apart by " | ", stress digits after names.
  std::string apply(const std::vector<std::string> &words) {
    std::string body;
    for (const std::string &w : words) body += "<lex phonemes='" + w + "'>w</lex> ";
    std::string d = "<spurt id='1'><pause></pause><speech>" + body + "</speech><pause></pause></spurt>";
    QNDR_spurt_clear(s);
    QNDR_spurt_parse(s, d.c_str(), -1);
    QNDR_spurt_set_pronunciations(s);
    EXPECT_EQ(QNDR_voice_aphone_apply_all(s), 1) << QNDR_buf_get(QNDR_spurt_error(s));
    EXPECT_EQ(sptest::spurt_invariants(s), "");
    std::string out;
    for (int32_t w = 0; w < s->n_word; ++w) {
      if (w) out += " | ";
      for (int32_t k = 0; k < s->words[w].ph_count; ++k) {
        int32_t p = s->words[w].ph_first + k;
        if (k) out += " ";
        out += QNDR_spurt_phone(s, p);
        if (s->phones[p].stress) out += std::to_string(s->phones[p].stress);
      }
    }
    return out;
  }
};

TEST(QndrVoiceAphoneApply, WordEndRuleWithResultsAndStress) {
  Rules r;
  r.rule("R", 0, "x R | y", "a1 b");
  EXPECT_EQ(r.apply({"x R", "y a"}), "x a1 b | y a");
  EXPECT_EQ(r.s->words[1].ph_first, 3);
  // Not followed by y: class 0 does not match and nothing else does: the archiphone goes.
  EXPECT_EQ(r.apply({"x R", "a"}), "x | a");
}

TEST(QndrVoiceAphoneApply, InsideAWordOnlyClassSix) {
  Rules r;
  r.rule("R", 1, "x R |", "c");
  EXPECT_EQ(r.apply({"x R a"}), "x a");  // no class-6 rule: deleted
  r.rule("R", 6, "R", "b2");
  EXPECT_EQ(r.apply({"x R a"}), "x b2 a");
}

TEST(QndrVoiceAphoneApply, AWordOfOneArchiphoneEndsItsWord) {
  Rules r;
  r.rule("R", 4, "x | R", "c");  // a word-start class: never used for a one-phone word
  r.rule("R", 1, "x R |", "a");
  EXPECT_EQ(r.apply({"x", "R"}), "x | a");
  // Its only phone removed, the word goes with it.
  Rules q;
  q.rule("R", 4, "x | R", "c");
  EXPECT_EQ(q.apply({"x", "R", "y"}), "x | y");
  EXPECT_EQ(q.s->n_word, 2);
}

TEST(QndrVoiceAphoneApply, WordStartClassesAndTheUtterancesEdge) {
  Rules r;
  r.rule("N", 3, "a | N y", "b");
  r.rule("N", 4, "zz | N", "c");  // zz is no phone of the voice: slot 0 holds 0
  EXPECT_EQ(r.apply({"a", "N y"}), "a | b y");
  // The pattern with a phone the voice lacks matches only where the neighbour is 0: the start.
  EXPECT_EQ(r.apply({"N a"}), "c a");
  EXPECT_EQ(r.apply({"b", "N a"}), "b | a");
}

TEST(QndrVoiceAphoneApply, FirstRuleAddedWins) {
  Rules r;
  r.rule("R", 1, "x R |", "a");
  r.rule("R", 1, "x R |", "b");
  EXPECT_EQ(r.apply({"x R"}), "x a");
  // A rule whose first result is no phone deletes the archiphone.
  Rules q;
  q.rule("R", 6, "R", "zz b");
  EXPECT_EQ(q.apply({"x R"}), "x");
}

TEST(QndrVoiceAphoneApply, Refusals) {
  Rules r;
  std::string d = "<spurt id='1'><speech><lex phonemes='x R'>w</lex></speech></spurt>";
  QNDR_spurt_clear(r.s);
  QNDR_spurt_parse(r.s, d.c_str(), -1);
  EXPECT_EQ(QNDR_voice_aphone_apply_all(r.s), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(r.s)), "SYL: spurt status error, expects QNDR_SPURT_PRON_END\n");
  EXPECT_EQ(QNDR_spurt_error_type(r.s), 1);
  QNDR_spurt_set_pronunciations(r.s);
  r.s->n_syl = 1;
  QNDR_buf_clear(QNDR_spurt_error(r.s));
  EXPECT_EQ(QNDR_voice_aphone_apply_all(r.s), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(r.s)), "SYL: Syllables already present in spurt\n");
  r.s->n_syl = 0;
  QNDR_spurt *bare = QNDR_spurt_new(nullptr);
  EXPECT_EQ(QNDR_voice_aphone_apply_all(bare), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(bare)), "Syl: Cannot syllabify without valid voice\n");
  QNDR_spurt_delete(bare);
  EXPECT_EQ(QNDR_voice_aphone_apply_all(nullptr), 0);
}

}  // namespace
