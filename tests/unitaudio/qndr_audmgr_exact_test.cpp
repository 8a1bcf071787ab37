// The chosen units, the spurt XML and the samples of a fixed paragraph, compared with what the
// search and the concatenation gave before their speed work (tests/data/exact/synthetic.txt).
// The voice is built here from synthetic recordings, with the kinds of cost functions the built
// voice uses (phone matrices, equality, distances, semitones, line spectra, spectral change) and
// 16-bit PCM unit audio, so that the comparison depends on no voice data: a change that is only
// for speed must leave every phrase exactly as it was, whole or rendered in pipe pieces.
//
// QN_EXACT_RECORD=1 in the environment writes the file anew from the code under test instead of
// comparing; do that only with code whose output is the reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "tests/unitaudio/concat_fixture.h"
#include "unitsel/qndr_cmtxmgr.h"
#include "utterance/qndr_spurt_write.h"

namespace {

using catest::kRate;
using catest::Recording;

const char kGolden[] = QN_TEST_DATA_DIR "/exact/synthetic.txt";

// Few phones, so that most diphones have many tokens and the search has much to choose from.
const std::vector<std::string> kPool = {"t", "uw1", "n", "ih1", "ax0", "s", "ae1", "k", "m", "iy1", "l"};

// A word of two to five phones of the pool with at least one vowel.
std::string random_word(std::mt19937 &rng) {
  const int n = 2 + static_cast<int>(rng() % 4);
  std::string w;
  bool vowel = false;
  for (int i = 0; i < n; ++i) {
    std::string p = kPool[rng() % kPool.size()];
    if (i == n - 1 && !vowel) p = "ae1";
    vowel = vowel || catest::is_vowel(p);
    w += (i ? " " : "") + p;
  }
  return w;
}

Recording random_recording(std::mt19937 &rng, const std::string &id) {
  std::vector<std::string> words;
  std::vector<int32_t> lengths;
  const int nw = 2 + static_cast<int>(rng() % 3);
  for (int k = 0; k < nw; ++k) {
    words.push_back(random_word(rng));
    for (size_t i = 0; i < catest::split(words.back()).size(); ++i)
      lengths.push_back(560 + static_cast<int32_t>(rng() % 1500));
  }
  const float f0 = 100.0f + static_cast<float>(rng() % 60);
  return catest::synthetic(id, words, lengths, f0, static_cast<uint32_t>(rng()), 1200 + static_cast<int32_t>(rng() % 1200),
                           1200 + static_cast<int32_t>(rng() % 1200));
}

// The voice: diphones over the recordings with the run and build features the built voice
// has (without its dictionary features), its cost functions and weights, join penalties by
// voicing, and the recordings in a PCM store.
struct ExactVoice {
  QNDR_voice *v = nullptr;
  std::mt19937 rng{977};

  explicit ExactVoice(const std::vector<Recording> &recs) {
    std::vector<std::string> names = {"pau"};
    for (const std::string &p : kPool) {
      const std::string b = catest::bare(p);
      if (std::find(names.begin(), names.end(), b) == names.end()) names.push_back(b);
    }
    v = QNDR_voice_new_empty(0);
    QNDR_voice_set_parts(v, catest::all_parts());
    for (const std::string &n : names) {
      const bool vowel = n == "uw" || n == "ih" || n == "ax" || n == "ae" || n == "iy";
      const bool vc = vowel || n == "n" || n == "m" || n == "l" || n == "z";
      const int32_t values[7] = {vowel ? 1 : 0, vc ? 1 : 0, vc ? 1 : 0, n == "pau" ? 1 : 0, 0, 0, 0};
      QNDR_voice_set_phone(v, n.c_str(), "", "", "", 0, values);
    }
    QNDR_voice_finalise_model(v);
    const std::vector<std::pair<std::string, int32_t>> feats = {
        {"p0", 0},     {"p1", 0},     {"p2", 0},    {"p3", 0},     {"str_sp1", 0}, {"str_sp2", 0},
        {"fin_fsp2", 0}, {"ini_fsp1", 0}, {"durp1", 3}, {"durp2", 3}, {"f0dh1", 1},   {"f0dh2", 1},
        {"nrgp1", 2},  {"nrgp2", 2},  {"sptid", 0}, {"srcs", 5},   {"srcm", 5},    {"srce", 5},
        {"vce_p1", 5}, {"vce_p2", 5}, {"f0p1", 1},  {"f0p2", 1},   {"kijp1", 3},   {"kijp2", 3},
        {"lsf12p1", 0}, {"lsf12p2", 0}};
    QNDR_featmgr_add_featmgr(v, static_cast<int32_t>(feats.size()) + 4);
    for (const auto &f : feats) {
      const std::string kind = f.first == "sptid" ? "sptid" : ustest::kind_of(f.first);
      QNDR_featmgr_set_feat(v, f.first.c_str(), -1, kind == "own" ? "" : kind.c_str(), -1, f.second);
    }
    QNDR_voice_finalise_features(v);
    for (const Recording &r : recs) record(r);
    QNDR_voice_finalise_tdat(v);
    QNDR_voice_buildfinished(v);
    QNDR_cfmgr_add_cfmgr(v, 24, 1, 1);
    const int32_t np = static_cast<int32_t>(names.size());
    QNDR_cmtxmgr_add_cmtx_sq(v, "subst", -1, np + 1);
    for (int32_t a = 0; a <= np; ++a)
      for (int32_t b = 0; b <= np; ++b)
        QNDR_cmtxmgr_set_cost_sq(v, "subst", -1, a, b, a == b ? 0.0f : 0.25f * static_cast<float>(1 + (a * 7 + b * 3) % 4));
    cf("tgtp0", "matrix", "p0", "", "subst", 2.0f, 1.0f);
    cf("tgtp3", "matrix", "p3", "", "subst", 2.0f, 1.0f);
    cf("tgtp1", "eqs", "p1", "", "", 10.0f, 1.0f);
    cf("tgtp2", "eqs", "p2", "", "", 10.0f, 1.0f);
    cf("tgtfin", "eqs", "fin_fsp2", "", "", 2.0f, 1.0f);
    cf("tgtini", "eqs", "ini_fsp1", "", "", 1.0f, 1.0f);
    cf("tgtstr1", "eqs", "str_sp1", "", "", 1.0f, 1.0f);
    cf("tgtstr2", "eqs", "str_sp2", "", "", 1.0f, 1.0f);
    cf("tgtdurp1", "abs", "durp1", "", "", 0.5f, 0.05f);
    cf("tgtdurp2", "abs", "durp2", "", "", 0.5f, 0.05f);
    cf("tgtf0p1", "absst", "f0dh1", "", "", 0.05f, 0.1f);
    cf("tgtf0p2", "absst", "f0dh2", "", "", 0.05f, 0.1f);
    cf("tgtnrgp1", "abs", "nrgp1", "", "", 0.2f, 1.0f);
    cf("tgtnrgp2", "abs", "nrgp2", "", "", 0.2f, 1.0f);
    cf("joinlsf", "lsf12", "lsf12p2", "lsf12p1", "", 1.0f, 300.0f);
    cf("joinf0", "absst", "f0p2", "f0p1", "", 0.5f, 0.1f);
    cf("joinkij", "kij", "kijp2", "kijp1", "", 1.0f, 300.0f);
    for (const std::string &n : names) QNDR_cfmgr_set_tij(v, n.c_str(), -1, n == "pau" ? 0.0f : 0.5f);
    EXPECT_EQ(QNDR_voice_finalise_cfs(v), 1) << QNDR_buf_get(QNDR_voice_error(v));
    int64_t total = 0;
    for (const Recording &r : recs) total += r.samples();
    QNDR_audmgr_add_audmgr(v, 0, static_cast<int32_t>(recs.size()) + 4, total, kRate);
    for (const Recording &r : recs)
      QNDR_audmgr_addspt(v, r.id.c_str(), -1, r.pcm.data(), 2 * static_cast<int64_t>(r.pcm.size()), 0, 0);
  }
  ~ExactVoice() { QNDR_voice_delete(v); }
  ExactVoice(const ExactVoice &) = delete;
  ExactVoice &operator=(const ExactVoice &) = delete;

  void cf(const char *name, const char *metric, const char *f1, const char *f2, const char *matrix, float w,
          float scale) {
    EXPECT_EQ(QNDR_cfmgr_add_cf(v, name, -1, metric, -1, f1, -1, f2, f2[0] ? -1 : 0, matrix, matrix[0] ? -1 : 0), 1)
        << name << ": " << QNDR_buf_get(QNDR_voice_error(v));
    QNDR_cfmgr_set_weights(v, name, -1, w, scale);
  }

  void record(const Recording &r) {
    QNDR_spurt *s = QNDR_spurt_new(v);
    catest::read_phrase(s, catest::phrase_xml(r.id, r.words, r.bounds[0], r.samples() - r.bounds.back()));
    catest::set_targets(s, r);
    const int32_t units = s->n_units;
    const int32_t bw = QNDR_featmgr_width(v) - QNDR_featmgr_runwidth(v);
    QNDR_farray *sup = QNDR_farray_new(units, bw);
    auto col = [&](const char *name) { return QNDR_feat_featstr(v, name, -1)->bidx; };
    const int32_t n = r.phones();
    for (int32_t u = 0; u < units; ++u) {
      const int32_t s0 = u == 0 ? 0 : r.cut(u - 1);
      const int32_t m0 = r.bounds[u];
      const int32_t e0 = u == n ? r.samples() : r.cut(u);
      int32_t pre = 0, post = 0;
      for (int32_t mk : r.marks) {
        if (mk <= s0 && s0 - mk < kRate / 50) pre = mk;
        if (mk >= s0 && mk < e0) post = mk;
      }
      QNDR_farray_set(sup, u, col("srcs"), catest::ConcatVoice::at(s0));
      QNDR_farray_set(sup, u, col("srcm"), catest::ConcatVoice::at(m0));
      QNDR_farray_set(sup, u, col("srce"), catest::ConcatVoice::at(e0));
      QNDR_farray_set(sup, u, col("vce_p1"), pre ? catest::ConcatVoice::at(pre) : 0.0f);
      QNDR_farray_set(sup, u, col("vce_p2"), post ? catest::ConcatVoice::at(post) : 0.0f);
      QNDR_farray_set(sup, u, col("f0p1"), catest::mean_f0(r, s0, s0 + 160));
      QNDR_farray_set(sup, u, col("f0p2"), catest::mean_f0(r, e0 - 160, e0));
      QNDR_farray_set(sup, u, col("kijp1"), static_cast<float>(rng() % 4000) / 1000.0f);
      QNDR_farray_set(sup, u, col("kijp2"), static_cast<float>(rng() % 4000) / 1000.0f);
      for (int k = 0; k < 12; ++k) {
        QNDR_farray_set(sup, u, col("lsf12p1") + k, 250.0f * static_cast<float>(k + 1) + static_cast<float>(rng() % 200));
        QNDR_farray_set(sup, u, col("lsf12p2") + k, 250.0f * static_cast<float>(k + 1) + static_cast<float>(rng() % 200));
      }
    }
    QNDR_spurt_set_sup(s, sup);
    QNDR_featmgr_fx(s);
    EXPECT_EQ(QNDR_spurt_status(s), QNDR_SPURT_FEAT_END) << r.id << ": " << QNDR_buf_get(QNDR_spurt_error(s));
    QNDR_spurt_set_sup(s, nullptr);
    QNDR_farray_delete(sup);
    QNDR_spurt_delete(s);
  }
};

// FNV-1a over the samples' bytes (low byte first): any changed sample changes it.
std::string digest_of(const std::vector<int16_t> &samples) {
  uint64_t h = 14695981039346656037ull;
  for (int16_t v : samples)
    for (int k = 0; k < 2; ++k) {
      h ^= (static_cast<uint16_t>(v) >> (8 * k)) & 0xffu;
      h *= 1099511628211ull;
    }
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// One phrase searched and rendered: pipe 0 searches it whole and renders it at the end; else
// the path is decided in stretches of min to max units and rendered piece by piece.
std::string synthesise(const ExactVoice &ev, const Recording &target, int32_t min, int32_t max) {
  catest::Phrase ph(ev.v);
  ph.prepare(target);
  QNDR_ltc_vtbctrl *vtb = QNDR_ltcmgr_vtbctrl(ph.s);
  vtb->pipe = max > 0, vtb->min = min, vtb->max = max;
  QNDR_ltcmgr_reset(ph.s);
  QNDR_ltcmgr_set_tkid(ph.s);
  const int32_t n = ph.slots();
  for (int32_t t = 0; t < n; ++t) {
    ph.step(t, max > 0);
    QNDR_spurt_update_phones_from_lattice(ph.s);
  }
  if (max == 0) {
    QNDR_audmgr_fill_abuf(ph.s, n - 1, ph.buf);
    QNDR_spurt_update_phones_from_lattice(ph.s);
  }
  EXPECT_EQ(QNDR_spurt_status(ph.s), QNDR_SPURT_LTC_END) << ph.errors();
  QNDR_spurt_set_spurtxml(ph.s);
  const std::vector<int16_t> samples = ph.samples();
  std::ostringstream out;
  out << "phrase " << target.id << " pipe " << min << "-" << max << " samples " << samples.size() << " fnv "
      << digest_of(samples) << "\n";
  // The path: each slot's chosen token (its number in the voice) and its place in the list of
  // candidates.
  out << "tokens";
  for (int32_t t = 0; t < n; ++t) out << " " << ph.slot(t)->nominee.tkn << ":" << ph.slot(t)->nominee.cidx;
  out << "\n"
      << QNTP_dystr_cstr(QNDR_spurt_spurtxml(ph.s));
  return out.str();
}

TEST(QndrAudmgrExact, FixedParagraphGivesTheRecordedUnitsXmlAndSamples) {
  std::mt19937 rng(20250101);
  std::vector<Recording> recs;
  for (int k = 0; k < 90; ++k) recs.push_back(random_recording(rng, "x" + std::to_string(k)));
  ExactVoice ev(recs);
  ASSERT_FALSE(HasFailure());
  std::string all;
  for (int k = 0; k < 6; ++k) {
    const Recording target = random_recording(rng, "para" + std::to_string(k));
    all += synthesise(ev, target, 0, 0);
    all += synthesise(ev, target, 4, 8);
  }
  if (std::getenv("QN_EXACT_RECORD")) {
    ASSERT_TRUE(qntest::write_file(kGolden, all));
    GTEST_SKIP() << "recorded " << kGolden;
  }
  const std::string want = qntest::read_file(kGolden);
  ASSERT_FALSE(want.empty()) << kGolden;
  // Line by line, so that a difference is shown where it begins.
  std::istringstream a(all), b(want);
  std::string la, lb;
  for (int line = 1; std::getline(b, lb); ++line) {
    ASSERT_TRUE(static_cast<bool>(std::getline(a, la))) << "output ends before line " << line;
    ASSERT_EQ(la, lb) << "line " << line;
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(a, la))) << "output goes on past the recorded end";
}

}  // namespace
