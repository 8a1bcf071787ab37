#include "unitsel/qndr_ltcmgr_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unitsel/lattice_fixture.h"

namespace {

using ustest::LatticeVoice;
using ustest::prepare;
using ustest::Recording;

const char kHeader[] =
    "diphone next_best tkidx sptid srcs srcm srce vce_p1 vce_p2 tgt_cost cum_cost no_slots pipebreak p1_word\n";

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "a line without its end: " << text.substr(at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> fields_of(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

double num(const std::string &s) { return std::strtod(s.c_str(), nullptr); }

// The spurt XML of a phrase whose words have the given texts.
std::string phrase(const std::vector<std::string> &prons, const std::vector<std::string> &texts) {
  std::string speech;
  for (size_t i = 0; i < prons.size(); ++i) speech += "<lex phonemes='" + prons[i] + "'>" + texts[i] + "</lex> ";
  return "<spurt spurt_id='x'>\n<pause>\n</pause>\n<speech>\n" + speech + "\n</speech>\n<pause>\n</pause>\n</spurt>\n";
}

// The phone names and word texts of the phrase, phone by phone, as the report should name them.
struct Expect {
  std::vector<std::string> phones, words;
};

Expect expect_of(const std::vector<std::string> &prons, const std::vector<std::string> &texts) {
  Expect e;
  for (size_t i = 0; i < prons.size(); ++i) {
    std::istringstream in(prons[i]);
    for (std::string p; in >> p;) {
      while (!p.empty() && p.back() >= '0' && p.back() <= '9') p.pop_back();
      e.phones.push_back(p);
      e.words.push_back(texts[i]);
    }
  }
  return e;
}

struct Phrase {
  QNDR_spurt *s;
  explicit Phrase(QNDR_voice *v) : s(QNDR_spurt_new(v)) {}
  ~Phrase() { QNDR_spurt_delete(s); }
  void read(const std::vector<std::string> &prons, const std::vector<std::string> &texts, const std::vector<float> &durs) {
    ustest::read_spurt(s, phrase(prons, texts));
    QNDR_syl_max_onset(s);
    for (int32_t i = 0; i < s->n_phone && i < static_cast<int32_t>(durs.size()); ++i) s->phones[i].tgt.dur = durs[i];
    QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
    QNDR_featmgr_fx(s);
  }
  std::string report() {
    const char *r = TEMP_lattice_result(s);
    EXPECT_NE(r, nullptr);
    return r ? r : "";
  }
};

const std::vector<Recording> &recordings() {
  static const std::vector<Recording> r = {
      {"rec_a", {"t uw1", "n ih1 t ax0 n"}, {0.05f, 0.1f, 0.0625f, 0.125f, 0.0625f, 0.0625f, 0.0625f}, 100.0f},
      {"rec_b", {"n ih1 t", "t uw1"}, {0.0625f, 0.125f, 0.0625f, 0.0625f, 0.1875f}, 120.0f},
  };
  return r;
}

TEST(QndrLtcmgrReport, BeforeAnyDecisionOnlyTheHeader) {
  for (int32_t unittype : {0, 2}) {
    LatticeVoice lv(recordings(), unittype);
    Phrase ph(lv.v);
    ph.read({"t uw1"}, {"to"}, {0.05f, 0.1f});
    QNDR_buf_add(QNDR_spurt_info(ph.s), "an older note\n");
    QNDR_ltcmgr_reset(ph.s);
    ASSERT_GT(ph.s->ltc->n_slots, 0);
    EXPECT_EQ(ph.report(), kHeader) << unittype;
    // The text is the info buffer's.
    EXPECT_EQ(TEMP_lattice_result(ph.s), QNDR_buf_get(QNDR_spurt_info(ph.s)));
  }
}

// Every field of every line against what the lattice chose and what the phrase and the
// recordings hold; the second word is one the voice's dictionary does not know.
TEST(QndrLtcmgrReport, LinesOfADecidedPhrase) {
  const std::vector<std::string> prons = {"t uw1", "n ih1 t"}, texts = {"w0", "zebra"};
  const Expect e = expect_of(prons, texts);
  for (int32_t unittype : {0, 2}) {
    LatticeVoice lv(recordings(), unittype);
    Phrase ph(lv.v);
    ph.read(prons, texts, {0.05f, 0.1f, 0.0625f, 0.125f, 0.0625f});
    ASSERT_EQ(QNDR_ltcmgr_search(ph.s), 1) << QNDR_buf_get(QNDR_spurt_error(ph.s));
    EXPECT_LT(ph.s->words[1].id, 0) << "the word should come from the spurt's own dictionary";
    const std::vector<std::string> lines = lines_of(ph.report());
    const int32_t n = ph.s->ltc->n_slots;
    ASSERT_EQ(static_cast<int32_t>(lines.size()), n + 1) << unittype;
    EXPECT_EQ(lines[0] + "\n", kHeader);
    const int32_t phones = static_cast<int32_t>(e.phones.size());
    for (int32_t t = 0; t < n; ++t) {
      const std::string where = "unit type " + std::to_string(unittype) + " slot " + std::to_string(t);
      const std::vector<std::string> f = fields_of(lines[static_cast<size_t>(t) + 1]);
      ASSERT_EQ(f.size(), 14u) << where << ": " << lines[static_cast<size_t>(t) + 1];
      QNDR_ltc_slot *sl = QNDR_ltcmgr_get_ltc(ph.s, t);
      // The unit's phones and the word of its phone.
      std::string p1, p2, word;
      if (unittype == 0) {
        p1 = t == 0 ? "-" : e.phones[static_cast<size_t>(t - 1)];
        p2 = t == phones ? "-" : e.phones[static_cast<size_t>(t)];
        word = t == 0 ? "-" : e.words[static_cast<size_t>(t - 1)];
      } else {
        const int32_t p = (t - 1) / 2;
        p1 = t == 0 || p >= phones ? "-" : e.phones[static_cast<size_t>(p)];
        p2 = t == 0 ? "1" : std::to_string((t - 1) % 2);
        word = t == 0 || p >= phones ? "-" : e.words[static_cast<size_t>(p)];
      }
      EXPECT_EQ(f[0], p1 + "_" + p2) << where;
      EXPECT_EQ(f[1], "0") << where;
      // The candidate index names the chosen token among its type's tokens.
      const int32_t cidx = std::atoi(f[2].c_str());
      EXPECT_EQ(QNDR_voice_tk(lv.v, sl->q1, sl->q2, cidx), sl->nominee.tk) << where;
      // The token's recording and its place there: slot u of a recording spans 0.1 u to 0.1 (u + 1).
      const std::string rec = f[3];
      EXPECT_TRUE(rec == "rec_a" || rec == "rec_b") << where << ": " << rec;
      const double srcs = num(f[4]);
      // (stored in milliseconds, truncated)
      EXPECT_NEAR(srcs, 0.1 * static_cast<double>(static_cast<long>(srcs / 0.1 + 0.5)), 2e-3) << where;
      EXPECT_NEAR(num(f[5]), srcs + 0.05, 2e-3) << where;
      EXPECT_NEAR(num(f[6]), srcs + 0.1, 2e-3) << where;
      EXPECT_EQ(f[7], "0.000000") << where;
      EXPECT_EQ(f[8], "0.000000") << where;
      EXPECT_NEAR(num(f[9]), sl->nominee.tgt, 5e-4) << where;
      EXPECT_NEAR(num(f[10]), sl->nominee.cum, 5e-4) << where;
      EXPECT_EQ(f[11], std::to_string(sl->n_nom)) << where;
      EXPECT_EQ(f[12], "0") << where;
      EXPECT_EQ(f[13], word) << where;
      // Six decimals for the places, three for the costs.
      EXPECT_EQ(f[4].size() - f[4].find('.'), 7u) << where;
      EXPECT_EQ(f[9].size() - f[9].find('.'), 4u) << where;
    }
  }
}

// A recording id far longer than the old fixed line: each line keeps its end and its fields.
TEST(QndrLtcmgrReport, LongFieldsKeepTheLineEnds) {
  const std::string long_id = "rec_" + std::string(300, 'x');
  const std::string long_word(600, 'w');
  std::vector<Recording> recs = {{long_id, {"t uw1 n"}, {0.05f, 0.1f, 0.0625f}, 100.0f}};
  LatticeVoice lv(recs);
  Phrase ph(lv.v);
  ph.read({"t uw1 n"}, {long_word}, {0.05f, 0.1f, 0.0625f});
  ASSERT_EQ(QNDR_ltcmgr_search(ph.s), 1);
  const std::string text = ph.report();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 5u);
  for (size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> f = fields_of(lines[k]);
    ASSERT_EQ(f.size(), 14u) << k;
    EXPECT_EQ(f[3], long_id) << k;
    EXPECT_EQ(f[13], k == 1 ? "-" : long_word) << k;
  }
}

// A phrase searched part of the way, its slots decided as the search went: the report runs up to
// the first slot not decided yet; the pipe-break column shows the slots marked as breaks.
TEST(QndrLtcmgrReport, PipeBreaksAndAPartlyDecidedPhrase) {
  std::mt19937 rng(7);
  const std::vector<std::string> pool = {"t", "uw1", "n", "ih1", "s", "ae1", "k", "ax0"};
  LatticeVoice lv(ustest::mixed_recordings(rng, pool));
  Phrase ph(lv.v);
  std::vector<std::string> prons, texts;
  std::vector<float> durs;
  for (int i = 0; i < 59; ++i) {
    prons.push_back(pool[rng() % pool.size()]);
    texts.push_back("w" + std::to_string(i % 3));
    durs.push_back(0.03125f * static_cast<float>(1 + rng() % 4));
  }
  ph.read(prons, texts, durs);
  QNDR_ltc_vtbctrl *vtb = QNDR_ltcmgr_vtbctrl(ph.s);
  vtb->pipe = 1, vtb->min = 4, vtb->max = 12;
  QNDR_ltcmgr_reset(ph.s);
  QNDR_ltcmgr_set_tkid(ph.s);
  const int32_t n = ph.s->ltc->n_slots;
  ASSERT_EQ(n, 60);
  for (int32_t t = 0; t < 45; ++t) {
    QNDR_ltcmgr_rules(ph.s, t);
    QNDR_prnmgr_symprn(ph.s, t);
    QNDR_ltcmgr_calc_tgt(ph.s, t);
    QNDR_ltcmgr_calc_join(ph.s, t);
    QNDR_ltcmgr_set_nominees(ph.s, t);
  }
  int32_t decided = 0;
  while (decided < n && QNDR_ltcmgr_get_ltc(ph.s, decided)->nominee.tk) ++decided;
  ASSERT_GT(decided, 0);
  ASSERT_LT(decided, 45);
  // Pipe marks as the search leaves them (1 a break, -1 cleared, 0 never marked), on some slots
  // set by hand so that every kind shows among the decided ones.
  const int32_t marks[3] = {1, -1, 0};
  for (int32_t t = 0; t < decided; ++t) ph.s->ltc->slots[t].pipe = marks[t % 3];
  const std::vector<std::string> lines = lines_of(ph.report());
  ASSERT_EQ(static_cast<int32_t>(lines.size()), decided + 1);
  for (int32_t t = 0; t < decided; ++t) {
    const std::vector<std::string> f = fields_of(lines[static_cast<size_t>(t) + 1]);
    ASSERT_EQ(f.size(), 14u);
    EXPECT_EQ(f[12], t % 3 == 0 ? "1" : "0") << t;
    // Each word is one phone: unit t's phone t - 1 is word t - 1.
    EXPECT_EQ(f[13], t == 0 ? std::string("-") : "w" + std::to_string((t - 1) % 3)) << t;
  }
}

TEST(QndrLtcmgrReport, NoReportWithoutALatticeOrForOtherUnitTypes) {
  EXPECT_EQ(TEMP_lattice_result(nullptr), nullptr);
  QNDR_spurt *bare = QNDR_spurt_new(nullptr);
  EXPECT_EQ(TEMP_lattice_result(bare), nullptr);
  QNDR_spurt_delete(bare);
  LatticeVoice lv(recordings());
  Phrase ph(lv.v);
  ph.read({"t uw1"}, {"to"}, {0.05f, 0.1f});
  ASSERT_EQ(QNDR_ltcmgr_search(ph.s), 1);
  QNDR_buf_clear(QNDR_spurt_info(ph.s));
  QNDR_buf_add(QNDR_spurt_info(ph.s), "kept\n");
  for (int32_t type : {1, 3, -1}) {
    ph.s->unittype = type;
    EXPECT_EQ(TEMP_lattice_result(ph.s), nullptr) << type;
    EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_info(ph.s)), "kept\n") << type;
  }
  ph.s->unittype = 0;
  EXPECT_EQ(lines_of(ph.report()).size(), 4u);
}

}  // namespace
