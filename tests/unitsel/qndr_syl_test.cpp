#include "unitsel/qndr_syl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unitsel/unitsel_fixture.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using ustest::doc;
using ustest::fixture_phones;
using ustest::make_voice;

struct Syl {
  QNDR_voice *v;
  QNDR_spurt *s;
  explicit Syl(const std::vector<std::string> &onsets = {"t", "k", "s", "n"},
               const std::vector<ustest::PhoneDef> &phones = fixture_phones()) {
    v = make_voice(0, phones, onsets);
    s = QNDR_spurt_new(v);
  }
  ~Syl() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  // Syllabifies the words (each a pronunciation) and returns the syllables as "name/stress"
  // with the positions of their phones, "t_uw/1:ON".
  std::string run(const std::vector<std::string> &prons) {
    std::string speech;
    for (size_t i = 0; i < prons.size(); ++i)
      speech += "<lex phonemes='" + prons[i] + "'>w" + std::to_string(i) + "</lex> ";
    ustest::read_spurt(s, doc(speech));
    if (!QNDR_syl_max_onset(s)) return "refused";
    std::string out;
    for (int32_t k = 0; k < s->n_syl; ++k) {
      const QNDR_spurt_syl_rec &r = s->syls[k];
      if (!out.empty()) out += " ";
      out += std::string(QNDR_spurt_syl_text(s, r.id)) + "/" + std::to_string(r.stress) + ":";
      for (int32_t i = r.ph_first; i < r.ph_first + r.ph_count; ++i)
        out += "?NOC"[s->phones[i].sylpos];
    }
    return out;
  }
  std::string errors() const { return QNDR_buf_get(QNDR_spurt_error(s)); }
};

TEST(QndrSyl, MaximalOnsetsTable) {
  struct Case {
    std::vector<std::string> onsets;
    std::vector<std::string> prons;
    std::string want;
  } cases[] = {
      // Every word boundary of the fixture phrase, the last word included.
      {{"t", "k", "s", "n"}, {"t uw1", "n ih1 t ax0 n", "s ae1 t"},
       "t_uw/1:ON n_ih/1:ON t_ax_n/0:ONC s_ae_t/1:ONC"},
      // The phrase's last word is split too: "a banana" is four syllables, not two.
      {{"n", "t"}, {"ax0", "t ax1 n ax0 n ax0"}, "ax/0:N t_ax/1:ON n_ax/0:ON n_ax/0:ON"},
      // Adjacent nuclei part; a consonant that is no onset closes the first syllable.
      {{"t"}, {"uw1 ih0"}, "uw/1:N ih/0:N"},
      {{"t"}, {"ax1 n ax0"}, "ax_n/1:NC ax/0:N"},
      {{"t", "n"}, {"ax1 n ax0"}, "ax/1:N n_ax/0:ON"},
      // Two- and three-phone onsets; the longest valid one wins.
      {{"s", "t", "s_t", "n_s_t"}, {"ax1 n s t ax0"}, "ax/1:N n_s_t_ax/0:OOON"},
      {{"s", "t", "s_t"}, {"ax1 n s t ax0"}, "ax_n/1:NC s_t_ax/0:OON"},
      // Across a word boundary a cluster holding a word's last phone needs a "_WB" entry.
      {{"s", "n_s"}, {"t ax1 n", "s ae1 t"}, "t_ax_n/1:ONC s_ae_t/1:ONC"},
      {{"s", "n_s_WB"}, {"t ax1 n", "s ae1 t"}, "t_ax/1:ON n_s_ae_t/1:OONC"},
      // Marks given by the pronunciation stand; the phrase's end closes the last syllable.
      {{"t", "n"}, {"n ih1 t . ax0 n"}, "n_ih_t/1:ONC ax_n/0:NC"},
  };
  for (const Case &c : cases) {
    Syl t(c.onsets);
    EXPECT_EQ(t.run(c.prons), c.want) << c.want;
    EXPECT_EQ(QNDR_spurt_status(t.s), QNDR_SPURT_SYL_END);
  }
}

TEST(QndrSyl, RecordsOfTheFixturePhrase) {
  Syl t;
  ustest::read_spurt(t.s, ustest::three_words());
  ASSERT_EQ(QNDR_syl_max_onset(t.s), 1);
  const QNDR_spurt *s = t.s;
  ASSERT_EQ(s->n_syl, 4);
  const int32_t want_word[] = {0, 1, 1, 2}, want_first[] = {0, 2, 4, 7}, want_count[] = {2, 2, 3, 3};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(s->syls[k].word, want_word[k]);
    EXPECT_EQ(s->syls[k].ph_first, want_first[k]);
    EXPECT_EQ(s->syls[k].ph_count, want_count[k]);
  }
  EXPECT_EQ(s->words[1].syl_first, 1);
  EXPECT_EQ(s->words[1].syl_count, 2);
  for (int32_t i = 0; i < s->n_phone; ++i) EXPECT_GE(s->phones[i].syl, 0);
  EXPECT_EQ(s->phones[6].syl, 2);
  // A finished voice keeps its syllable dictionary: new names go to the spurt's own.
  EXPECT_GT(s->syls[0].id, 0);
}

TEST(QndrSyl, OnsetAcrossAOnePhoneWordHasNoBoundaryMark) {
  Syl t({"s"});
  ustest::read_spurt(t.s, doc("<lex phonemes='s'>s</lex> <lex phonemes='ae1 t'>at</lex>"));
  EXPECT_EQ(QNDR_syl_is_valid_onset_sz(t.s, 1, 1), 1);
  Syl u({"s_WB"});
  ustest::read_spurt(u.s, doc("<lex phonemes='s'>s</lex> <lex phonemes='ae1 t'>at</lex>"));
  EXPECT_EQ(QNDR_syl_is_valid_onset_sz(u.s, 1, 1), 0);
  EXPECT_EQ(QNDR_syl_is_valid_onset_sz(u.s, 0, 1), 0);
  EXPECT_EQ(QNDR_syl_is_valid_onset_sz(nullptr, 1, 1), 0);
}

TEST(QndrSyl, RefusalsTable) {
  QNDR_spurt *nv = QNDR_spurt_new(nullptr);
  QNDR_spurt_set_status(nv, QNDR_SPURT_PRON_END);
  EXPECT_EQ(QNDR_syl_max_onset(nv), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(nv)), "Syl: Cannot syllabify without valid voice\n");
  EXPECT_EQ(QNDR_spurt_error_type(nv), 1);
  QNDR_spurt_delete(nv);

  Syl t;
  ustest::read_spurt(t.s, doc("<lex phonemes='t uw1'>to</lex>"));
  QNDR_buf_clear(QNDR_spurt_error(t.s));
  QNDR_spurt_set_status(t.s, QNDR_SPURT_XML_END);
  EXPECT_EQ(QNDR_syl_max_onset(t.s), 0);
  EXPECT_EQ(t.errors(), "SYL: spurt status error, expects QNDR_SPURT_PRON_END\n");
  QNDR_spurt_set_status(t.s, QNDR_SPURT_PRON_END);
  ASSERT_EQ(QNDR_syl_max_onset(t.s), 1);
  QNDR_buf_clear(QNDR_spurt_error(t.s));
  QNDR_spurt_set_status(t.s, QNDR_SPURT_PRON_END);
  EXPECT_EQ(QNDR_syl_max_onset(t.s), 0);
  EXPECT_EQ(t.errors(), "SYL: Syllables already present in spurt\n");
  EXPECT_EQ(QNDR_syl_max_onset(nullptr), 0);
}

TEST(QndrSyl, PhraseWithoutPhonesAndLongNames) {
  Syl t;
  ustest::read_spurt(t.s, doc(""));
  QNDR_spurt_set_status(t.s, QNDR_SPURT_PRON_END);
  EXPECT_EQ(QNDR_syl_max_onset(t.s), 1);
  EXPECT_EQ(QNDR_spurt_status(t.s), QNDR_SPURT_SYL_END);
  EXPECT_EQ(QNDR_spurt_no_syls(t.s), 0);
  // Fifty onsets and a nucleus: a name of 101 characters is cut at 99.
  std::string pron;
  for (int i = 0; i < 50; ++i) pron += "t ";
  pron += "uw1";
  ustest::read_spurt(t.s, doc("<lex phonemes='" + pron + "'>long</lex>"));
  ASSERT_EQ(QNDR_syl_max_onset(t.s), 1);
  ASSERT_EQ(t.s->n_syl, 1);
  EXPECT_EQ(std::string(QNDR_spurt_syl_text(t.s, t.s->syls[0].id)).size(), 99u);
}

// Agreement with the syllabified lexicon of festlex-cmu: onsets as the data base's builder takes
// them (every consonant run that opens at least three of the lexicon's syllables), then every
// word of two or more syllables syllabified alone. The lexicon is not pure maximal onset, so the
// rate is measured and reported, not held to a figure.
TEST(QndrSyl, AgreementWithFestlexCmu) {
  const char *path = "/usr/share/festival/dicts/cmu/cmudict-0.4.out";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << "festlex-cmu is not installed";
  std::regex entry(R"re(^\("((?:[^"\\]|\\.)*)" (\S*) \((.*)\)\)\s*$)re");
  std::regex syllable(R"re(\(\(([^()]*)\) (\d)\))re");
  std::vector<std::vector<std::vector<std::string>>> words;
  std::map<std::string, int> onsets;
  std::set<std::string> phones;
  std::string line;
  auto vowel = [](const std::string &p) { return std::string("aeiou").find(p[0]) != std::string::npos; };
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    std::string body = m[3];
    std::vector<std::vector<std::string>> syls;
    for (std::sregex_iterator it(body.begin(), body.end(), syllable), end; it != end; ++it) {
      std::istringstream ps((*it)[1].str());
      std::vector<std::string> syl;
      for (std::string p; ps >> p;) syl.push_back(p), phones.insert(p);
      size_t at = 0;
      while (at < syl.size() && !vowel(syl[at])) ++at;
      if (at > 0 && at < syl.size()) {
        std::string o;
        for (size_t k = 0; k < at; ++k) o += (k ? "_" : "") + syl[k];
        ++onsets[o];
      }
      syls.push_back(syl);
    }
    if (syls.size() >= 2) words.push_back(syls);
  }
  std::vector<ustest::PhoneDef> defs;
  std::vector<std::string> names(phones.begin(), phones.end());
  for (const std::string &p : names) defs.push_back({p.c_str(), vowel(p) ? 1 : 0});
  std::vector<std::string> legal;
  for (const auto &o : onsets)
    if (o.second >= 3) legal.push_back(o.first);
  QNDR_voice *v = make_voice(0, defs, legal);
  QNDR_voice_buildfinished(v);
  QNDR_spurt *s = QNDR_spurt_new(v);
  long agree = 0, total = 0;
  for (const auto &w : words) {
    QNDR_spurt_clear(s);
    int32_t wi = QNDR_spurt_add_word_rec(s, 1);
    std::vector<int32_t> want_first;
    for (const auto &syl : w) {
      want_first.push_back(s->n_phone);
      for (const std::string &p : syl)
        QNDR_spurt_add_phone_rec(s, wi, QNDR_voice_phone2pidx(v, p.c_str(), -1), 0);
    }
    QNDR_spurt_set_status(s, QNDR_SPURT_PRON_END);
    ASSERT_EQ(QNDR_syl_max_onset(s), 1);
    bool same = s->n_syl == static_cast<int32_t>(w.size());
    for (int32_t k = 0; same && k < s->n_syl; ++k) same = s->syls[k].ph_first == want_first[k];
    agree += same;
    ++total;
  }
  double rate = static_cast<double>(agree) / static_cast<double>(total);
  RecordProperty("agreement", std::to_string(rate));
  printf("syllabification agreement with festlex-cmu: %ld of %ld words (%.2f%%), %zu onsets\n",
         agree, total, 100.0 * rate, legal.size());
  // Not a gate: only a broken syllabifier falls this low.
  EXPECT_GT(rate, 0.5);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

}  // namespace
