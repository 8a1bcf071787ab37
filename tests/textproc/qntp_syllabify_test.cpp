// Syllabification stage: spron of every word from one syllabification of the whole spurt,
// words that add no phone, word and syllable counts, utterance figures, and the play-language
// transform with the data base's accent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/textproc/spurt_fixture.h"
#include "textdata/qntp_maxonset.h"
#include "textproc/qntp_syllabify.h"

namespace {

using spurttest::Env;
using spurttest::lex_vals;
using spurttest::token_of;

std::string sylmax() {
  QNTP_maxonset *m = QNTP_deserialise_maxonset("N_ax0\nN_ow1\nN_ae1\nN_iy1\nN_ey1\nh\nl\nt\nk\ns\ns_t\n");
  std::string b = spurttest::stored(QNTP_tpobj_sylmax_write, m);
  QNTP_maxonset_delete(m);
  return b;
}

// Gives each word a lex tag with the phonemes, "-" for a word without lex tag.
void pronounce(Env &env, QNTP_toxspurt *s, const std::vector<std::string> &phonemes) {
  for (size_t i = 0; i < phonemes.size(); ++i)
    if (phonemes[i] != "-")
      env.pool.tag(token_of(s, static_cast<int64_t>(i)), "lex", QNTP_TAGTYPE_STARTEND, {{"phonemes", phonemes[i]}});
}

TEST(QntpSyllabify, EveryWordGetsItsSyllabifiedPronunciation) {
  struct Case {
    const char *what;
    std::vector<std::string> words, phonemes, want;
    int32_t words_counted, syllables;
  } cases[] = {
      {"one word", {"hello"}, {"h ax0 . l ow1"}, {"h+ax0|l+ow1|"}, 1, 2},
      {"words stay apart", {"at", "owe"}, {"ae1 t", "ow1"}, {"ae1+t|", "ow1|"}, 2, 2},
      // A trailing '+' joins the words: t becomes the onset of the next syllable but stays in
      // the first word's rendering, after its syllable mark.
      {"joined words", {"at", "owe"}, {"ae1 t +", "ow1"}, {"ae1|t+", "ow1|"}, 2, 2},
      // Words that add no phone, or only silence, get no spron, are not counted, and do not
      // shift the words after them.
      {"silence between", {"hello", "pause", "at"}, {"h ax0 . l ow1", "_", "ae1 t"},
       {"h+ax0|l+ow1|", "-", "ae1+t|"}, 2, 3},
      {"separators only", {"hello", "dot", "blank", "at"}, {"h ax0 . l ow1", ".", " ", "ae1 t"},
       {"h+ax0|l+ow1|", "-", "-", "ae1+t|"}, 2, 3},
      {"silence first", {"pause", "at", "key"}, {"_ _", "ae1 t", "k iy1"}, {"-", "ae1+t|", "k+iy1|"}, 2, 2},
      {"no lex tag or no norm text", {"x", "", "at"}, {"-", "ow1", "ae1 t"}, {"-", "-", "ae1+t|"}, 1, 1},
      {"lex tag without phonemes", {"x", "at"}, {"", "ae1 t"}, {"-", "ae1+t|"}, 1, 1},
  };
  for (const Case &c : cases) {
    Env env({{"TPOBJ_SYLMAX:DEFAULT", sylmax()}});
    QNTP_syllabify *y = QNTP_syllabify_new(env.get());
    QNTP_toxspurt *s = env.spurt(c.words);
    pronounce(env, s, c.phonemes);
    if (c.phonemes[0].empty()) QNTP_toxtag_clear_attribs(QNTP_toxtoken_gettag(token_of(s, 0), "lex"));
    QNTP_toxspstream *out = QNTP_syllabify_process(y, env.spurts, 1);
    ASSERT_EQ(QNTP_voidparray_sz(out), 1u);
    EXPECT_EQ(QNTP_voidparray_idx(out, 0), s);
    EXPECT_EQ(lex_vals(s, "spron"), c.want) << c.what;
    EXPECT_EQ(s->words, c.words_counted) << c.what;
    EXPECT_EQ(s->syllables, c.syllables) << c.what;
    QNTP_syllabify_delete(y);
  }
}

TEST(QntpSyllabify, WithoutSyllableDataOnlyTheGivenSyllablesAreMarked) {
  Env env({});
  QNTP_syllabify *y = QNTP_syllabify_new(env.get());
  QNTP_toxspurt *s = env.spurt({"hello"});
  pronounce(env, s, {"h ax0 . l ow1"});
  QNTP_syllabify_process(y, env.spurts, 1);
  EXPECT_EQ(lex_vals(s, "spron"), std::vector<std::string>{"h_ax0|l_ow1"});
  EXPECT_EQ(s->syllables, 1);
  QNTP_syllabify_delete(y);
}

TEST(QntpSyllabify, UtteranceFigures) {
  struct Case {
    std::vector<int> words;  // words per spurt, one syllable each
    int32_t phrases;
    std::vector<int32_t> utt, pre, pst;
  } cases[] = {
      {{2, 3, 4}, 3, {9, 9, 9}, {0, 2, 3}, {3, 4, 0}},
      {{2, 3}, 0, {0, 0}, {0, 0}, {0, 0}},
      // Two utterances of one and two spurts.
      {{1, 2, 5}, 0, {1, 7, 7}, {0, 0, 2}, {0, 5, 0}},
      // An utterance longer than the list: only the spurts in the list are visited.
      {{2, 2}, 5, {4, 4}, {0, 2}, {2, 0}},
  };
  for (const Case &c : cases) {
    Env env({{"TPOBJ_SYLMAX:DEFAULT", sylmax()}});
    QNTP_syllabify *y = QNTP_syllabify_new(env.get());
    std::vector<QNTP_toxspurt *> spurts;
    for (int n : c.words) {
      QNTP_toxspurt *s = env.spurt(std::vector<std::string>(static_cast<size_t>(n), "at"));
      pronounce(env, s, std::vector<std::string>(static_cast<size_t>(n), "ae1 t"));
      spurts.push_back(s);
    }
    if (c.phrases) {
      for (QNTP_toxspurt *s : spurts) s->phrases = c.phrases;
    } else if (c.words.size() == 3 && c.words[2] == 5) {
      spurts[0]->phrases = 1;
      spurts[1]->phrases = 2;
      spurts[2]->phrases = 2;
    }
    QNTP_syllabify_process(y, env.spurts, 1);
    for (size_t i = 0; i < spurts.size(); ++i) {
      EXPECT_EQ(spurts[i]->words, c.words[i]);
      EXPECT_EQ(spurts[i]->syllables, c.words[i]);
      EXPECT_EQ(spurts[i]->utt_words, c.utt[i]) << i;
      EXPECT_EQ(spurts[i]->utt_syllables, c.utt[i]) << i;
      EXPECT_EQ(spurts[i]->prev_words, c.pre[i]) << i;
      EXPECT_EQ(spurts[i]->prev_syllables, c.pre[i]) << i;
      EXPECT_EQ(spurts[i]->next_words, c.pst[i]) << i;
      EXPECT_EQ(spurts[i]->next_syllables, c.pst[i]) << i;
    }
    QNTP_syllabify_delete(y);
  }
}

TEST(QntpSyllabify, PlayLanguageWithTheDataBasesAccent) {
  struct Case {
    const char *config, *accent, *voice_slang;
    std::string want_spron, want_phonemes;
  } cases[] = {
      {"<tpconfig><syllabify slang='piglatin'/></tpconfig>", "ga", "", "ax0|l+ow1|h+ey1|", "ax0 . l ow1 . h ey1 . "},
      {"", "rp", "ubbidubbi", "h+uh1|b+ax0|l+uh1|b+ow1|", "h uh1 . b ax0 . l uh1 . b ow1 . "},
      {"", "ga", "", "h+ax0|l+ow1|", "h ax0 . l ow1"},
      // Without an accent of the table nothing is rewritten.
      {"<tpconfig><syllabify slang='piglatin'/></tpconfig>", "", "", "h+ax0|l+ow1|", "h ax0 . l ow1"},
  };
  for (const Case &c : cases) {
    tpdbtest::Header header = {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"}};
    if (c.accent[0]) header.push_back({"ACCENT", c.accent});
    Env env({{"TPOBJ_SYLMAX:DEFAULT", sylmax()}}, c.config, header);
    ASSERT_NE(env.db, nullptr);
    QNTP_syllabify *y = QNTP_syllabify_new(env.get());
    QNTP_toxspurt *s = env.spurt({"hello"});
    if (c.voice_slang[0])
      env.pool.tag(token_of(s, 0), "voice", QNTP_TAGTYPE_STARTEND, {{"slang", c.voice_slang}});
    pronounce(env, s, {"h ax0 . l ow1"});
    QNTP_syllabify_process(y, env.spurts, 1);
    EXPECT_EQ(lex_vals(s, "spron"), std::vector<std::string>{c.want_spron}) << c.accent;
    EXPECT_EQ(lex_vals(s, "phonemes"), std::vector<std::string>{c.want_phonemes}) << c.accent;
    QNTP_syllabify_delete(y);
  }
}

TEST(QntpSyllabify, ANewDataBaseBringsItsOwnAccentAndSyllables) {
  tpdbtest::Header ga = {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"}, {"ACCENT", "ga"}};
  tpdbtest::Header ca = {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"}, {"ACCENT", "ca"}};
  const char *config = "<tpconfig><syllabify slang='piglatin'/></tpconfig>";
  Env first({{"TPOBJ_SYLMAX:DEFAULT", sylmax()}}, config, ga);
  Env second({}, config, ca);
  QNTP_syllabify *y = QNTP_syllabify_new(first.get());
  first.channel.rec.env.tpdb = second.db;
  QNTP_syllabify_reset_tpdb(y, first.get());
  QNTP_toxspurt *s = first.spurt({"hello"});
  pronounce(first, s, {"h ax0 . l ow1"});
  QNTP_syllabify_process(y, first.spurts, 1);
  // No syllable data in the new base, and its accent's AY string.
  EXPECT_EQ(lex_vals(s, "spron"), std::vector<std::string>{"ax0|l_ow1h_e1_i0|"});
  first.channel.rec.env.tpdb = first.db;
  QNTP_syllabify_delete(y);
  QNTP_syllabify_reset(nullptr);
  QNTP_syllabify_reset_tpdb(nullptr, nullptr);
  QNTP_syllabify_delete(nullptr);
  EXPECT_EQ(QNTP_syllabify_process(nullptr, first.spurts, 1), first.spurts);
}

}  // namespace
