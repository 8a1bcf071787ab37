// Voices for the concatenation suites, built in memory with the building interfaces from
// recordings: speech with its phones (boundaries in samples), pitch marks and F0. Every phone of
// a recording becomes the phones of a spurt read from spurt XML; its units (diphones, or
// half-phones) become tokens whose source features place them in the recording, and the
// recordings go into a unit-audio store. Recordings come from the voice data of data/voice
// (manifests and RIFF files) or are made here from synthetic signals.
#ifndef QN_TESTS_UNITAUDIO_CONCAT_FIXTURE_H
#define QN_TESTS_UNITAUDIO_CONCAT_FIXTURE_H

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/qndr_abuf_library.h"
#include "audio/qndr_waveio.h"
#include "tests/unitsel/unitsel_fixture.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitaudio/qndr_unitaudio_parts.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_ltcmgr_rules.h"
#include "unitsel/qndr_prnmgr.h"
#include "unitsel/qndr_unitsel_parts.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_farray.h"

namespace catest {

constexpr int32_t kRate = 16000;

struct Recording {
  std::string id;
  std::vector<std::string> words;  // pronunciations: phone names, vowels with a stress digit
  std::vector<int32_t> bounds;     // phone p spans [bounds[p], bounds[p + 1]); the rest is pause
  std::vector<int32_t> marks;      // pitch marks, ascending
  std::vector<float> f0;           // Hz per 80-sample frame, 0 unvoiced (may be empty)
  std::vector<int16_t> pcm;
  int32_t phones() const { return static_cast<int32_t>(bounds.size()) - 1; }
  int32_t samples() const { return static_cast<int32_t>(pcm.size()); }
  // Where a diphone cut falls inside phone p.
  int32_t cut(int32_t p) const { return bounds[p] + (bounds[p + 1] - bounds[p]) / 2; }
};

// The parts of both layers a voice of these suites needs, and the audio library's delete.
inline const QNDR_voice_parts *all_parts() {
  static const QNDR_voice_parts parts = [] {
    QNDR_voice_parts p = {};
    QNDR_unitsel_register_parts(&p);
    QNDR_unitaudio_register_parts(&p);
    p.abuf_library_delete = QNDR_abuf_library_delete;
    return p;
  }();
  return &parts;
}

inline bool is_vowel(const std::string &p) { return !p.empty() && std::isdigit(static_cast<unsigned char>(p.back())); }
inline std::string bare(const std::string &p) { return is_vowel(p) ? p.substr(0, p.size() - 1) : p; }

inline std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (w != ".") out.push_back(w);
  return out;
}

inline std::string seconds(int32_t samples) {
  char t[32];
  std::snprintf(t, sizeof t, "%.6f", (samples + 0.25) / kRate);
  return t;
}

// The spurt XML of a phrase: its words, and pauses of the given samples; recordings name
// themselves (their id becomes the tokens' "sptid").
inline std::string phrase_xml(const std::string &id, const std::vector<std::string> &words, int32_t pre,
                              int32_t post, const std::string &spurt_atts = "") {
  const std::string named = id.empty() ? " id='phrase'" : " spurt_id='" + id + "'";
  std::string x = "<spurt" + named + spurt_atts + ">\n<pause>\n<break time='" + seconds(pre) +
                  "'/>\n</pause>\n<speech>\n";
  for (size_t i = 0; i < words.size(); ++i)
    x += "<lex phonemes='" + words[i] + "'>w" + std::to_string(i) + "</lex> ";
  return x + "\n</speech>\n<pause>\n<break time='" + seconds(post) + "'/>\n</pause>\n</spurt>\n";
}

inline float mean_f0(const Recording &r, int32_t from, int32_t to) {
  double sum = 0;
  int n = 0;
  for (int32_t f = from / 80; f * 80 < to && f < static_cast<int32_t>(r.f0.size()); ++f)
    if (r.f0[f] > 0) sum += r.f0[f], ++n;
  return n ? static_cast<float>(sum / n) : 0.0f;
}

inline float log_energy(const Recording &r, int32_t from, int32_t to) {
  double e = 0;
  for (int32_t i = from; i < to; ++i) e += static_cast<double>(r.pcm[i]) * r.pcm[i];
  return to > from ? static_cast<float>(std::log(1.0 + e / (to - from))) : 0.0f;
}

// Sets the phones' targets of a spurt from a recording's phones (durations, F0 of both halves,
// energy) and the status the features expect.
inline void set_targets(QNDR_spurt *s, const Recording &r) {
  for (int32_t p = 0; p < s->n_phone && p < r.phones(); ++p) {
    QNDR_spurt_phone_rec &ph = s->phones[p];
    const int32_t a = r.bounds[p], c = r.cut(p), b = r.bounds[p + 1];
    ph.tgt.dur = static_cast<float>(b - a) / kRate;
    ph.tgt.f0h1 = mean_f0(r, a, c);
    ph.tgt.f0h2 = mean_f0(r, c, b);
    ph.tgt.lognrg = log_energy(r, a, b);
  }
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
}

inline void read_phrase(QNDR_spurt *s, const std::string &xml) {
  ustest::read_spurt(s, xml);
  QNDR_syl_max_onset(s);
}

struct ConcatVoice {
  QNDR_voice *v = nullptr;
  int32_t unittype = 0;
  std::map<std::string, const Recording *> by_id;

  // A voice of the unit type over the recordings, its store of the codec holding them and the
  // stretches of `extra` (which give no tokens).
  ConcatVoice(const std::vector<Recording> &recs, int32_t type = 0, int32_t codec = 0,
              const std::vector<Recording> &extra = {})
      : unittype(type) {
    std::set<std::string> names = {"pau"}, vowels;
    for (const Recording &r : recs)
      for (const std::string &w : r.words)
        for (const std::string &p : split(w)) {
          names.insert(bare(p));
          if (is_vowel(p)) vowels.insert(bare(p));
        }
    v = QNDR_voice_new_empty(type);
    QNDR_voice_set_parts(v, all_parts());
    for (const std::string &n : names) {
      const int32_t values[7] = {vowels.count(n) ? 1 : 0, 0, 0, 0, 0, 0, 0};
      QNDR_voice_set_phone(v, n.c_str(), "", "", "", 0, values);
    }
    QNDR_voice_finalise_model(v);
    std::vector<std::pair<std::string, int32_t>> feats;
    if (type == 2)
      feats = {{"hp_p1", 0}, {"hp_h", 0}, {"hp_dur", 3}, {"hp_f0", 1}, {"hp_nrg", 2}};
    else
      feats = {{"p1", 0}, {"p2", 0}, {"durp1", 3}, {"durp2", 3}, {"f0dh1", 1}, {"f0dh2", 1}, {"nrgp1", 2}};
    for (const char *b : {"sptid", "srcs", "srcm", "srce", "vce_p1", "vce_p2"}) feats.push_back({b, 5});
    feats.push_back({"f0p1", 1});
    feats.push_back({"f0p2", 1});
    QNDR_featmgr_add_featmgr(v, static_cast<int32_t>(feats.size()) + 4);
    for (const auto &f : feats)
      QNDR_featmgr_set_feat(v, f.first.c_str(), -1, ustest::kind_of(f.first), -1, f.second);
    QNDR_voice_finalise_features(v);
    for (const Recording &r : recs) record(r);
    QNDR_voice_finalise_tdat(v);
    QNDR_voice_buildfinished(v);
    QNDR_cfmgr_add_cfmgr(v, 8, 2, 0);
    if (type == 2) {
      cf("tgtp", "eqs", "hp_p1", "", 10.0f);
      cf("tgth", "eqs", "hp_h", "", 10.0f);
      cf("tgtdur", "abs", "hp_dur", "", 1.0f);
    } else {
      cf("tgtp1", "eqs", "p1", "", 10.0f);
      cf("tgtp2", "eqs", "p2", "", 10.0f);
      cf("tgtdur1", "abs", "durp1", "", 1.0f);
      cf("tgtdur2", "abs", "durp2", "", 1.0f);
    }
    cf("joinf0", "abs", "f0p2", "f0p1", 0.01f);
    for (const std::string &n : names) QNDR_cfmgr_set_tij(v, n.c_str(), -1, 0.5f);
    QNDR_voice_finalise_cfs(v);
    int64_t total = 0;
    for (const Recording &r : recs) total += r.samples();
    for (const Recording &r : extra) total += r.samples();
    QNDR_audmgr_add_audmgr(v, codec, static_cast<int32_t>(recs.size() + extra.size()) + 4,
                           codec == 0 ? total : 2 * total + 4096, kRate);
    for (const Recording &r : recs) add_stretch(r);
    for (const Recording &r : extra) add_stretch(r);
  }
  ~ConcatVoice() { QNDR_voice_delete(v); }
  ConcatVoice(const ConcatVoice &) = delete;
  ConcatVoice &operator=(const ConcatVoice &) = delete;

  void cf(const char *name, const char *metric, const char *f1, const char *f2, float w) {
    QNDR_cfmgr_add_cf(v, name, -1, metric, -1, f1, -1, f2, f2[0] ? -1 : 0, "", 0);
    QNDR_cfmgr_set_weights(v, name, -1, w, 1.0f);
  }
  int add_stretch(const Recording &r) {
    return QNDR_audmgr_addspt(v, r.id.c_str(), -1, r.pcm.data(), 2 * static_cast<int64_t>(r.pcm.size()), 0, 0);
  }
  QNDR_audmgr_ctrl *ctrl() const { return QNDR_audmgr_dspctrl(v); }

  // Where unit u of a recording lies: start, middle, end.
  void unit_place(const Recording &r, int32_t u, int32_t *s, int32_t *m, int32_t *e) const {
    const int32_t n = r.phones();
    if (unittype == 2) {
      if (u == 0) {
        *s = 0, *e = r.bounds[0];
      } else if (u == 2 * n + 1) {
        *s = r.bounds[n], *e = r.samples();
      } else {
        const int32_t p = (u - 1) / 2;
        *s = (u - 1) % 2 == 0 ? r.bounds[p] : r.cut(p);
        *e = (u - 1) % 2 == 0 ? r.cut(p) : r.bounds[p + 1];
      }
      *m = (*s + *e) / 2;
      return;
    }
    *s = u == 0 ? 0 : r.cut(u - 1);
    *m = r.bounds[u];
    *e = u == n ? r.samples() : r.cut(u);
  }

  static float at(int32_t sample) { return (static_cast<float>(sample) + 0.5f) / kRate; }

  void record(const Recording &r) {
    by_id[r.id] = &r;
    QNDR_spurt *s = QNDR_spurt_new(v);
    read_phrase(s, phrase_xml(r.id, r.words, r.bounds[0], r.samples() - r.bounds.back()));
    set_targets(s, r);
    const int32_t units = s->n_units;
    const int32_t bw = QNDR_featmgr_width(v) - QNDR_featmgr_runwidth(v);
    QNDR_farray *sup = QNDR_farray_new(units, bw);
    auto col = [&](const char *name) { return QNDR_feat_featstr(v, name, -1)->bidx; };
    for (int32_t u = 0; u < units; ++u) {
      int32_t s0, m0, e0;
      unit_place(r, u, &s0, &m0, &e0);
      int32_t pre = 0, post = 0;
      for (int32_t mk : r.marks) {
        if (mk <= s0 && s0 - mk < kRate / 50) pre = mk;
        if (mk >= s0 && mk < e0) post = mk;
      }
      QNDR_farray_set(sup, u, col("srcs"), at(s0));
      QNDR_farray_set(sup, u, col("srcm"), at(m0));
      QNDR_farray_set(sup, u, col("srce"), at(e0));
      QNDR_farray_set(sup, u, col("vce_p1"), pre ? at(pre) : 0.0f);
      QNDR_farray_set(sup, u, col("vce_p2"), post ? at(post) : 0.0f);
      QNDR_farray_set(sup, u, col("f0p1"), mean_f0(r, s0, s0 + 160));
      QNDR_farray_set(sup, u, col("f0p2"), mean_f0(r, e0 - 160, e0));
    }
    QNDR_spurt_set_sup(s, sup);
    QNDR_featmgr_fx(s);
    QNDR_spurt_set_sup(s, nullptr);
    QNDR_farray_delete(sup);
    QNDR_spurt_delete(s);
  }
};

// A spurt of a voice with the phrase buffer it renders into.
struct Phrase {
  QNDR_spurt *s;
  QNDR_abuf *buf;
  explicit Phrase(QNDR_voice *v) : s(QNDR_spurt_new(v)), buf(QNDR_abuf_new(kRate)) {}
  ~Phrase() {
    QNDR_abuf_delete(buf);
    QNDR_spurt_delete(s);
  }
  Phrase(const Phrase &) = delete;
  Phrase &operator=(const Phrase &) = delete;
  std::string errors() const { return QNDR_buf_get(QNDR_spurt_error(s)); }
  QNDR_ltc_slot *slot(int32_t t) const { return QNDR_ltcmgr_get_ltc(s, t); }
  int32_t slots() const { return s->ltc ? s->ltc->n_slots : 0; }

  // Reads the phrase with the targets of a recording (its words, pauses and phone durations)
  // and computes its features: status 12.
  void prepare(const Recording &target, const std::string &spurt_atts = "") {
    read_phrase(s, phrase_xml("", target.words, target.bounds[0], target.samples() - target.bounds.back(),
                              spurt_atts));
    set_targets(s, target);
    QNDR_featmgr_fx(s);
  }
  // One lattice step of the driver; with render, the concatenation after it.
  int step(int32_t t, bool render) {
    QNDR_ltcmgr_rules(s, t);
    QNDR_prnmgr_symprn(s, t);
    QNDR_ltcmgr_calc_tgt(s, t);
    QNDR_ltcmgr_calc_join(s, t);
    QNDR_ltcmgr_set_nominees(s, t);
    return render ? QNDR_audmgr_fill_abuf(s, t, buf) : 0;
  }
  // The whole search, then the concatenation at the last unit and the phones from the lattice.
  int synthesise(const Recording &target) {
    prepare(target);
    return search_and_render();
  }
  int search_and_render() {
    QNDR_ltcmgr_reset(s);
    QNDR_ltcmgr_set_tkid(s);
    for (int32_t t = 0; t < slots(); ++t) step(t, false);
    const int rc = QNDR_audmgr_fill_abuf(s, slots() - 1, buf);
    QNDR_spurt_update_phones_from_lattice(s);
    return rc;
  }
  std::vector<int16_t> samples() const { return std::vector<int16_t>(buf->wav, buf->wav + buf->wav_sz); }
};

// --- Recordings ------------------------------------------------------------------------------

#ifdef QN_VOICE_DATA_DIR
inline const char *voice_data_dir() { return QN_VOICE_DATA_DIR; }
#else
inline const char *voice_data_dir() { return ""; }
#endif

inline std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A recording of the small set of the voice data ("slt16s_0001"...): phones from its manifest
// (the leading and trailing pause left out of the phones), words with their phonemes and the
// pauses between words as words of their own, pitch marks, F0, samples. False when missing.
inline bool load_recording(const std::string &id, Recording *r) {
  const std::string dir = std::string(voice_data_dir()) + "/slt16_small/";
  const std::string text = read_text(dir + "manifest/" + id + ".json");
  cJSON *m = text.empty() ? nullptr : cJSON_Parse(text.c_str());
  if (!m) return false;
  r->id = id;
  const cJSON *phones = cJSON_GetObjectItem(m, "phones");
  const cJSON *words = cJSON_GetObjectItem(m, "words");
  const int n = cJSON_GetArraySize(phones);
  std::vector<int32_t> starts, ends;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const cJSON *p = cJSON_GetArrayItem(phones, i);
    names.push_back(cJSON_GetObjectItem(p, "phone")->valuestring);
    starts.push_back(cJSON_GetObjectItem(p, "start_sample")->valueint);
    ends.push_back(cJSON_GetObjectItem(p, "end_sample")->valueint);
  }
  // Phones 1 to n - 2: the speech between the leading and the trailing pause.
  for (int i = 1; i < n - 1; ++i) r->bounds.push_back(starts[i]);
  r->bounds.push_back(ends[n - 2]);
  int next = 1;
  for (int w = 0; w < cJSON_GetArraySize(words); ++w) {
    const cJSON *wd = cJSON_GetArrayItem(words, w);
    const int first = cJSON_GetObjectItem(wd, "first_phone")->valueint;
    for (; next < first; ++next) r->words.push_back("pau");
    std::string pron;
    for (const std::string &p : split(cJSON_GetObjectItem(wd, "phonemes")->valuestring)) pron += (pron.empty() ? "" : " ") + p;
    r->words.push_back(pron);
    next = cJSON_GetObjectItem(wd, "last_phone")->valueint + 1;
  }
  const cJSON *marks = cJSON_GetObjectItem(m, "pitch_marks");
  for (int i = 0; i < cJSON_GetArraySize(marks); ++i) r->marks.push_back(cJSON_GetArrayItem(marks, i)->valueint);
  const cJSON *f0 = cJSON_GetObjectItem(cJSON_GetObjectItem(m, "f0"), "values");
  for (int i = 0; i < cJSON_GetArraySize(f0); ++i)
    r->f0.push_back(static_cast<float>(cJSON_GetArrayItem(f0, i)->valuedouble));
  cJSON_Delete(m);
  QNDR_abuf *wav = QNDR_riff_load((dir + "wav/" + id + ".wav").c_str());
  if (!wav) return false;
  r->pcm.assign(wav->wav, wav->wav + wav->wav_sz);
  QNDR_abuf_delete(wav);
  return static_cast<int32_t>(names.size()) == r->phones() + 2 && r->samples() == ends[n - 1];
}

// A synthetic recording: phones of the given lengths in samples after a leading pause, voiced
// phones (vowels, nasals) a pulse train at f0 with a mark at every pulse, the others noise.
inline Recording synthetic(const std::string &id, const std::vector<std::string> &words,
                           const std::vector<int32_t> &lengths, float f0, uint32_t seed, int32_t lead = 1600,
                           int32_t trail = 1600) {
  Recording r;
  r.id = id;
  r.words = words;
  std::vector<std::string> phones;
  for (const std::string &w : words)
    for (const std::string &p : split(w)) phones.push_back(p);
  int32_t at = lead;
  for (int32_t len : lengths) {
    r.bounds.push_back(at);
    at += len;
  }
  r.bounds.push_back(at);
  r.pcm.assign(static_cast<size_t>(at + trail), 0);
  uint32_t x = seed;
  const int32_t period = static_cast<int32_t>(kRate / f0);
  for (size_t p = 0; p < phones.size(); ++p) {
    const bool voiced = is_vowel(phones[p]) || bare(phones[p]) == "n" || bare(phones[p]) == "m";
    const int32_t a = r.bounds[p], b = r.bounds[p + 1];
    for (int32_t i = a; i < b; ++i) {
      x = x * 1664525u + 1013904223u;
      const double noise = static_cast<double>(static_cast<int32_t>(x >> 16) - 32768) / 32768.0;
      double v = 600.0 * noise;
      if (voiced) {
        const int32_t ph = (i - a) % period;
        v = 6000.0 * std::exp(-ph / 20.0) * std::cos(2 * M_PI * ph / 40.0) + 200.0 * noise;
        if (ph == 0) r.marks.push_back(i);
      }
      r.pcm[static_cast<size_t>(i)] = static_cast<int16_t>(v);
    }
  }
  for (int32_t f = 0; f * 80 < at + trail; ++f) {
    float value = 0.0f;
    for (size_t p = 0; p < phones.size(); ++p)
      if (f * 80 >= r.bounds[p] && f * 80 < r.bounds[p + 1] && (is_vowel(phones[p]) || bare(phones[p]) == "n"))
        value = f0;
    r.f0.push_back(value);
  }
  return r;
}

}  // namespace catest

#endif
