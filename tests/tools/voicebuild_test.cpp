// The voice builder on the recordings' small set (six sentences, built here in under a second)
// and, when the build made it, on the corpus's voice file: what the voice holds (phones, tokens
// in their recordings, redirects for every unit type without tokens, header values, the text
// side beside it), that its own sentences come back joined where the recordings join, that the
// voice file loads with every load type and through the engine, and that the same inputs give
// the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "audio/qndr_abuf.h"
#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_voice.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_tpdb_io.h"
#include "tools/voicebuild/vb_check.h"
#include "tools/voicebuild/vb_corpus.h"
#include "tools/voicebuild/vb_text.h"
#include "tools/voicebuild/vb_voice.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_spurt.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_voice.h"
#include "voice/qndr_voice_header.h"
#include "voiceimage/qndr_voice_file.h"
#include "voiceimage/qndr_voice_image.h"

namespace {

using namespace voicebuild;

std::string data_dir() {
#ifdef QN_VOICE_DATA_DIR
  return QN_VOICE_DATA_DIR;
#else
  return "";
#endif
}
std::string en_tpdb() {
#ifdef QN_EN_TPDB
  return QN_EN_TPDB;
#else
  return "";
#endif
}
std::string small_set() { return data_dir() + "/slt16_small"; }

#define REQUIRE_RECORDINGS()                                                              \
  do {                                                                                    \
    if (data_dir().empty() || !qntest::file_exists(small_set() + "/index.tsv") ||         \
        !qntest::file_exists(en_tpdb()))                                                  \
      GTEST_SKIP() << "the recordings or the US English data base are not built";         \
  } while (0)

BuildOptions small_options(int32_t codec, int32_t jobs = 3) {
  BuildOptions o;
  o.recordings = small_set();
  o.tpdb = en_tpdb();
  o.codec = codec;
  o.jobs = jobs;
  o.voice_name = "sltsmall";
  o.voice_id = "sls_en_us_16k";
  return o;
}

// A small voice per codec, built once for the whole program, and its voice file.
struct Built {
  QNDR_voice *voice = nullptr;
  BuildReport report;
  std::string file;
  ~Built() { QNDR_voice_delete(voice); }
};

qntest::TempDir &scratch() {
  static qntest::TempDir dir("voicebuild");
  return dir;
}

Built &small(int32_t codec) {
  static std::map<int32_t, std::unique_ptr<Built>> built;
  std::unique_ptr<Built> &b = built[codec];
  if (!b) {
    b = std::make_unique<Built>();
    const BuildOptions o = small_options(codec);
    b->voice = build_voice(o, b->report);
    b->file = scratch().file("small_" + std::to_string(codec) + ".tpdb");
    std::string error;
    if (b->voice && !write_voice_file(b->voice, o, b->report, b->file, error)) b->file.clear();
  }
  return *b;
}

struct Sentence {
  Recording rec;
  std::vector<int32_t> after_pause;  // words that follow a recorded pause
};

std::vector<Sentence> sentences(const std::string &dir, size_t every = 1, size_t most = 1000000) {
  std::vector<std::string> ids, manifests;
  std::string error;
  std::vector<Sentence> out;
  if (!read_index(dir, ids, manifests, error)) return out;
  for (size_t k = 0; k < ids.size() && out.size() < most; k += every) {
    Sentence s;
    if (!read_recording(dir, manifests[k], s.rec, error)) continue;
    for (size_t w = 1; w < s.rec.words.size(); ++w)
      if (s.rec.words[w].first > s.rec.words[w - 1].last + 1) s.after_pause.push_back(static_cast<int32_t>(w));
    out.push_back(std::move(s));
  }
  return out;
}

const char *header(QNDR_voice *v, const char *key) {
  return QNDR_voice_header_keyval(QNDR_voice_get_header(v), key, -1);
}

// The decoded value of a feature in a token vector.
float value(QNDR_voice *v, const int32_t *tk, const char *name) {
  const QNDR_feat *f = QNDR_feat_featstr(v, name, -1);
  return QNDR_feat_int2ext_float(f, tk[f->offset]);
}

int32_t sample_of(QNDR_voice *v, const int32_t *tk, const char *name) {
  const QNDR_feat *f = QNDR_feat_featstr(v, name, -1);
  // As the concatenation turns a stored time into a sample.
  return static_cast<int32_t>(tk[f->offset] / std::pow(10.0, f->exponent) * 16000.0);
}

// Damaged manifests are refused with a message, never read past their data.
TEST(VoiceBuild, DamagedManifestsAreRefused) {
  REQUIRE_RECORDINGS();
  const std::string good = qntest::read_file(small_set() + "/manifest/slt16s_0001.json");
  ASSERT_FALSE(good.empty());
  qntest::TempDir dir("manifest");
  ASSERT_EQ(qntest::run("mkdir -p " + dir.path + "/wav && cp " + small_set() + "/wav/slt16s_0001.wav " + dir.path + "/wav/"), 0);
  struct Case {
    const char *what, *from, *to;
  } cases[] = {
      {"not JSON", "{", "["},
      {"no phones", "\"phones\"", "\"phonez\""},
      {"a gap between phones", "\"start_sample\": 2640, \"end_sample\": 3360", "\"start_sample\": 2641, \"end_sample\": 3360"},
      {"phones short of the samples", "\"samples\": 109760", "\"samples\": 109761"},
      {"a sample count past 32 bits", "\"samples\": 109760", "\"samples\": 1e12"},
      {"a word past the phones", "\"last_phone\": 2,", "\"last_phone\": 999,"},
      {"words out of order", "\"first_phone\": 3,", "\"first_phone\": 1,"},
      {"a negative F0", "\"values\": [0.0,", "\"values\": [-1.0,"},
      {"marks out of order", "\"pitch_marks\": [3423, 3525", "\"pitch_marks\": [3525, 3423"},
      {"a mark before the first sample", "\"pitch_marks\": [3423", "\"pitch_marks\": [-5"},
      {"no audio", "wav/slt16s_0001.wav", "wav/none.wav"},
      {"another rate than the audio", "\"sample_rate\": 16000", "\"sample_rate\": 8000"},
      {"no frame shift", "\"frame_shift\": 80", "\"frame_shift\": 0"},
  };
  Recording ok;
  std::string error;
  ASSERT_TRUE(qntest::write_file(dir.file("m.json"), good));
  ASSERT_TRUE(read_recording(dir.path, "m.json", ok, error)) << error;
  for (const Case &c : cases) {
    std::string bad = good;
    const size_t at = bad.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    bad.replace(at, std::strlen(c.from), c.to);
    ASSERT_TRUE(qntest::write_file(dir.file("m.json"), bad));
    Recording r;
    error.clear();
    EXPECT_FALSE(read_recording(dir.path, "m.json", r, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // A truncated manifest at every tenth of its length.
  for (size_t cut = 1; cut < 10; ++cut) {
    ASSERT_TRUE(qntest::write_file(dir.file("m.json"), good.substr(0, good.size() * cut / 10)));
    Recording r;
    EXPECT_FALSE(read_recording(dir.path, "m.json", r, error)) << cut;
  }
}

TEST(VoiceBuild, SmallVoiceUsesEverySentenceAndCoversEveryUnitType) {
  REQUIRE_RECORDINGS();
  Built &b = small(0);
  ASSERT_NE(b.voice, nullptr) << (b.report.messages.empty() ? "" : b.report.messages[0]);
  EXPECT_EQ(b.report.sentences, 6);
  EXPECT_EQ(b.report.sentences_used, 6);
  EXPECT_TRUE(b.report.messages.empty());
  // Silence and the data base's forty phones.
  const int32_t phones = static_cast<int32_t>(QNDR_voice_no_rphones(b.voice));
  EXPECT_EQ(phones, 41);
  EXPECT_STREQ(QNDR_voice_pidx2phone(b.voice, 1), "pau");
  EXPECT_EQ(b.report.unit_types, (phones + 1) * (phones + 1));
  int64_t tokens = 0;
  int32_t with = 0, borrowed = 0;
  for (int32_t p1 = 0; p1 <= phones; ++p1)
    for (int32_t p2 = 0; p2 <= phones; ++p2) {
      const uint32_t n = QNDR_voice_no_tkns(b.voice, p1, p2);
      tokens += n;
      with += n > 0;
      if (p1 || p2) {
        // Every type but the one of no phones at all has tokens of its own or borrows some.
        EXPECT_GT(QNDR_voice_no_tkns_nb(b.voice, p1, p2), 0u) << p1 << " " << p2;
        borrowed += n == 0;
      }
    }
  EXPECT_EQ(tokens, b.report.tokens);
  EXPECT_EQ(with, b.report.types_with_tokens);
  EXPECT_EQ(borrowed, b.report.types_redirected);
  // Every phone of the six sentences stands in two units, the phrase edges left out aside.
  int64_t phones_spoken = 0;
  for (const Sentence &s : sentences(small_set()))
    for (const Phone &p : s.rec.phones) phones_spoken += p.name != "pau";
  EXPECT_EQ(tokens + b.report.units_left_out, phones_spoken + b.report.phrases);
  EXPECT_LE(b.report.units_left_out, 4);
}

TEST(VoiceBuild, TokensLieInTheirRecordingsBetweenPhoneMiddles) {
  REQUIRE_RECORDINGS();
  Built &b = small(0);
  ASSERT_NE(b.voice, nullptr);
  std::map<std::string, Recording> recs;
  for (Sentence &s : sentences(small_set())) recs[s.rec.id] = s.rec;
  const QNDR_feat *sptid = QNDR_feat_featstr(b.voice, "sptid", -1);
  const int32_t phones = static_cast<int32_t>(QNDR_voice_no_rphones(b.voice));
  int64_t voiced_joins = 0, seen = 0;
  for (int32_t p1 = 0; p1 <= phones; ++p1)
    for (int32_t p2 = 0; p2 <= phones; ++p2)
      for (uint32_t i = 0; i < QNDR_voice_no_tkns(b.voice, p1, p2); ++i) {
        const int32_t *tk = QNDR_voice_tk(b.voice, p1, p2, i);
        const std::string id = QNDR_feat_int2ext_dict(sptid, tk[sptid->offset]);
        ASSERT_EQ(recs.count(id), 1u) << id;
        const Recording &r = recs[id];
        const int32_t s = sample_of(b.voice, tk, "srcs"), m = sample_of(b.voice, tk, "srcm"),
                      e = sample_of(b.voice, tk, "srce");
        ASSERT_LE(s, m);
        ASSERT_LT(m, e);
        ASSERT_LE(e, static_cast<int32_t>(r.samples.size()));
        // The middle is the boundary between the unit's two phones, which are the type's.
        size_t k = 0;
        while (k < r.phones.size() && r.phones[k].start != m && r.phones[k].end != m) ++k;
        ASSERT_LT(k, r.phones.size()) << id << " " << m;
        const Phone &right = r.phones[k].start == m ? r.phones[k] : r.phones[k + 1];
        if (p2) {
          EXPECT_EQ(right.name, QNDR_voice_pidx2phone(b.voice, p2));
          EXPECT_EQ(e, right.start + (right.end - right.start) / 2);
        }
        // A pitch mark is given only at or before the edge, one voiced period from it at most,
        // and it is one of the recording's marks.
        const float pre = value(b.voice, tk, "vce_p1"), post = value(b.voice, tk, "vce_p2");
        if (pre > 0) {
          const int32_t mk = sample_of(b.voice, tk, "vce_p1");
          EXPECT_LE(mk, s);
          EXPECT_LT(s - mk, 320);
          EXPECT_TRUE(std::binary_search(r.marks.begin(), r.marks.end(), mk));
        }
        if (post > 0) {
          const int32_t mk = sample_of(b.voice, tk, "vce_p2");
          EXPECT_LT(mk, e);
          EXPECT_LT(e - mk, 320);
          EXPECT_TRUE(std::binary_search(r.marks.begin(), r.marks.end(), mk));
          ++voiced_joins;
        }
        ++seen;
      }
  // Most unit ends fall in voiced speech, which the recordings' marks cover.
  EXPECT_GT(voiced_joins, seen / 2);
}

TEST(VoiceBuild, HeaderLetsTheEngineChooseTheVoice) {
  REQUIRE_RECORDINGS();
  Built &b = small(16);
  ASSERT_NE(b.voice, nullptr);
  EXPECT_STREQ(header(b.voice, "VOICE_NAME"), "sltsmall");
  EXPECT_STREQ(header(b.voice, "VOICE_ID"), "sls_en_us_16k");
  EXPECT_STREQ(header(b.voice, "LANGUAGE_CODE_ISO"), "en");
  EXPECT_STREQ(header(b.voice, "COUNTRY_CODE_ISO"), "US");
  EXPECT_STREQ(header(b.voice, "SAMPLE_RATE"), "16000");
  EXPECT_STREQ(header(b.voice, "UNITTYPE"), "0");
  EXPECT_STREQ(header(b.voice, "ENCODING"), "opus");
  EXPECT_STREQ(header(b.voice, "HEADER_ID"), "ORVANELLE HEADER");
  // The rule-based prosody is the recordings': a female voice's F0 and a falling sentence end.
  const float *pros = QNDR_get_raw_pros(b.voice);
  EXPECT_GT(QNDR_get_avg_f0(b.voice), 140.0f);
  EXPECT_LT(QNDR_get_avg_f0(b.voice), 260.0f);
  EXPECT_GT(pros[25], pros[27]);
  EXPECT_GT(pros[33], pros[34]);  // phrase-final lengthening
}

TEST(VoiceBuild, OwnSentencesComeBackFromTheirRecordings) {
  REQUIRE_RECORDINGS();
  Built &b = small(0);
  ASSERT_NE(b.voice, nullptr);
  TextPipeline text(en_tpdb());
  int32_t units = 0, own = 0, joins = 0, natural = 0;
  for (const Sentence &s : sentences(small_set())) {
    // Phrased as the recording: every unit has its own token (but at the phrase edges that the
    // voice left out), and the path keeps them.
    Selection sel = select_units(b.voice, phrases_at_pauses(text, s.rec.markup, "check", s.after_pause), s.rec.id);
    ASSERT_TRUE(sel.ok) << s.rec.id << ": " << sel.message;
    units += sel.units;
    own += sel.from;
    joins += sel.joins;
    natural += sel.natural;
    // Phrased by our pipeline alone, a recorded pause inside a phrase has no unit across it:
    // the path joins there and keeps to the recording elsewhere.
    Selection plain = select_units(b.voice, text, s.rec.markup, true, s.rec.id);
    ASSERT_TRUE(plain.ok) << s.rec.id;
    EXPECT_GE(plain.natural, plain.joins - 3 * static_cast<int32_t>(s.after_pause.size()) - 3) << s.rec.id;
  }
  const int32_t left_out = static_cast<int32_t>(b.report.units_left_out);
  EXPECT_GE(own, units - left_out);
  EXPECT_GE(natural, joins - 2 * left_out);
  EXPECT_GT(units, 400);
}

// A stored time as the sample the concatenation cuts at.
int32_t sample_at(int32_t stored) { return static_cast<int32_t>(stored / 1e5 * 16000.0); }

// The signal-to-noise ratio of y against x over n samples, in dB.
double snr(const int16_t *x, const int16_t *y, size_t n) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < n; ++i) {
    sig += static_cast<double>(x[i]) * x[i];
    const double d = static_cast<double>(y[i]) - x[i];
    err += d * d;
  }
  return err > 0 ? 10.0 * std::log10(sig / err) : 200.0;
}

// Every phrase of the selection whose units all come from its sentence's recording, joined
// where the recording runs on, is the recording's speech from the phrase's first phone to its
// last, after the phrase's pause. Returns the phrases compared; min_snr 0 asks for the samples
// themselves.
int32_t compare_natural_phrases(const Selection &sel, const Recording &r, double min_snr) {
  int32_t compared = 0;
  for (size_t p = 0; p < sel.path.size(); ++p) {
    const std::vector<ChosenUnit> &units = sel.path[p];
    bool natural = true;
    for (size_t u = 0; u < units.size(); ++u) natural = natural && units[u].sptid == r.id && (u == 0 || units[u].natural);
    if (!natural || units.size() < 3) continue;
    const int32_t a = sample_at(units.front().srcm), b = sample_at(units.back().srcm);
    const int64_t at = sel.phrase_start[p] + sel.phrase_pause[p];
    EXPECT_LE(at + (b - a), static_cast<int64_t>(sel.audio.size())) << r.id;
    if (at + (b - a) > static_cast<int64_t>(sel.audio.size()) || a < 0 || b > static_cast<int32_t>(r.samples.size())) continue;
    const int16_t *out = sel.audio.data() + at, *rec = r.samples.data() + a;
    if (min_snr <= 0) EXPECT_EQ(std::memcmp(out, rec, static_cast<size_t>(b - a) * 2), 0) << r.id << " phrase " << p;
    else EXPECT_GT(snr(rec, out, static_cast<size_t>(b - a)), min_snr) << r.id << " phrase " << p;
    ++compared;
  }
  return compared;
}

TEST(VoiceBuild, OwnSentencesResynthesiseAsRecorded) {
  REQUIRE_RECORDINGS();
  TextPipeline text(en_tpdb());
  for (int32_t codec : {0, 16}) {
    Built &b = small(codec);
    ASSERT_NE(b.voice, nullptr);
    int32_t compared = 0, phrases = 0;
    for (const Sentence &s : sentences(small_set())) {
      const Selection sel = select_units(b.voice, phrases_at_pauses(text, s.rec.markup, "check", s.after_pause), s.rec.id, true);
      ASSERT_TRUE(sel.ok) << s.rec.id << ": " << sel.message;
      ASSERT_EQ(sel.phrase_start.size(), sel.path.size());
      phrases += static_cast<int32_t>(sel.path.size());
      // PCM gives back the recorded samples themselves; Opus the recording through the codec.
      compared += compare_natural_phrases(sel, s.rec, codec == 0 ? 0.0 : 6.0);
      // Rendered from our pipeline's own phrasing, with joins where the recording paused, the
      // sentence lasts about as long as its recording.
      const Selection plain = select_units(b.voice, text, s.rec.markup, true, s.rec.id, true);
      ASSERT_TRUE(plain.ok) << s.rec.id << ": " << plain.message;
      const double ratio = static_cast<double>(plain.audio.size()) / static_cast<double>(s.rec.samples.size());
      EXPECT_GT(ratio, 0.7) << s.rec.id;
      EXPECT_LT(ratio, 1.2) << s.rec.id;
    }
    // Nearly every phrase keeps to its recording (the edges that the voice left out aside).
    EXPECT_GE(compared, phrases - 2) << "codec " << codec;
  }
}

TEST(VoiceBuild, VoiceFileLoadsWithEveryLoadType) {
  REQUIRE_RECORDINGS();
  for (int32_t codec : {0, 16}) {
    Built &b = small(codec);
    ASSERT_NE(b.voice, nullptr);
    ASSERT_FALSE(b.file.empty());
    // The text side is the data base's: every object of it is in the voice file.
    std::string base = qntest::read_file(en_tpdb());
    std::unique_ptr<QNTP_fixedbuf, void (*)(QNTP_fixedbuf *)> want(QNTP_tpdb_io_get_index(en_tpdb().c_str()), QNTP_fixedbuf_delete),
        have(QNTP_tpdb_io_get_index(b.file.c_str()), QNTP_fixedbuf_delete);
    ASSERT_TRUE(want && have);
    std::set<std::string> names;
    std::istringstream hs(std::string(reinterpret_cast<const char *>(have->data), have->size));
    for (std::string line; std::getline(hs, line);) names.insert(line.substr(0, line.find(' ')));
    std::istringstream ws(std::string(reinterpret_cast<const char *>(want->data), want->size));
    std::string line;
    std::getline(ws, line);
    while (std::getline(ws, line)) EXPECT_EQ(names.count(line.substr(0, line.find(' '))), 1u) << line;
    EXPECT_EQ(names.count("TPOBJ_USELVOICE:sltsmall"), 1u);

    TextPipeline text(en_tpdb());
    const Sentence s = sentences(small_set(), 1, 1).front();
    const Selection built = select_units(b.voice, text, s.rec.markup, true, s.rec.id);
    for (int32_t lt = QNDR_VOICE_LOAD_MEMORY; lt <= QNDR_VOICE_LOAD_MEMMAP; ++lt) {
      QNDR_voice *v = QNDR_load_tpdb_voicef(b.file.c_str(), lt);
      ASSERT_NE(v, nullptr) << "load type " << lt;
      EXPECT_EQ(QNDR_voice_error_type(v), 0) << lt;
      if (lt == QNDR_VOICE_LOAD_MEMMAP) {
        EXPECT_EQ(QNDR_voice_data_memmap(v), 1) << "mapped in place";
      }
      EXPECT_STREQ(header(v, "VOICE_NAME"), "sltsmall");
      EXPECT_EQ(QNDR_audmgr_samplerate(v), 16000);
      EXPECT_EQ(QNDR_voice_no_tkns(v, 0, 2), QNDR_voice_no_tkns(b.voice, 0, 2));
      // The loaded voice chooses what the built one chose.
      const Selection loaded = select_units(v, text, s.rec.markup, true, s.rec.id);
      ASSERT_TRUE(loaded.ok) << lt << ": " << loaded.message;
      ASSERT_EQ(loaded.path.size(), built.path.size());
      for (size_t p = 0; p < built.path.size(); ++p)
        for (size_t u = 0; u < built.path[p].size(); ++u) {
          EXPECT_EQ(loaded.path[p][u].sptid, built.path[p][u].sptid) << lt;
          EXPECT_EQ(loaded.path[p][u].srcs, built.path[p][u].srcs) << lt;
        }
      QNDR_voice_delete(v);
    }
    EXPECT_EQ(QNDR_load_tpdb_voicef(b.file.c_str(), QNDR_VOICE_LOAD_TP_ONLY), nullptr);
  }
}

TEST(VoiceBuild, StretchesHoldTheRecordings) {
  REQUIRE_RECORDINGS();
  const std::vector<Sentence> all = sentences(small_set());
  for (int32_t codec : {0, 16}) {
    Built &b = small(codec);
    ASSERT_FALSE(b.file.empty());
    QNDR_voice *v = QNDR_load_tpdb_voicef(b.file.c_str(), QNDR_VOICE_LOAD_EMB_AUDIO);
    ASSERT_NE(v, nullptr);
    QNDR_spurt *s = QNDR_spurt_new(v);
    for (const Sentence &sen : all) {
      QNDR_abuf *buf = QNDR_abuf_new(16000);
      ASSERT_EQ(QNDR_audmgr_get_spt(s, v, buf, sen.rec.id.c_str(), -1), 1) << sen.rec.id;
      const std::vector<int16_t> &x = sen.rec.samples;
      ASSERT_GE(buf->wav_sz, static_cast<int32_t>(x.size()));
      if (codec == 0) {
        EXPECT_EQ(std::memcmp(buf->wav, x.data(), x.size() * 2), 0) << sen.rec.id;
      } else {
        // Opus at 24 kbit/s keeps the waveform close, delay removed: the signal-to-noise ratio
        // over the recording is well above zero.
        double sig = 0, err = 0;
        for (size_t i = 0; i < x.size(); ++i) {
          sig += static_cast<double>(x[i]) * x[i];
          const double d = static_cast<double>(buf->wav[i]) - x[i];
          err += d * d;
        }
        EXPECT_GT(10.0 * std::log10(sig / err), 6.0) << sen.rec.id;
      }
      QNDR_abuf_delete(buf);
    }
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
}

// A voice whose data stays in its file reads the file it was loaded from, even after that path
// is removed and another file made under it (it used to speak silence then, without an error).
TEST(VoiceBuild, DataLeftInTheFileOutlivesItsPath) {
  REQUIRE_RECORDINGS();
  Built &b = small(0);
  ASSERT_FALSE(b.file.empty());
  const std::string bytes = qntest::read_file(b.file);
  TextPipeline text(en_tpdb());
  const Sentence sen = sentences(small_set(), 1, 1).front();
  const Selection built = select_units(b.voice, text, sen.rec.markup, true, sen.rec.id);
  ASSERT_TRUE(built.ok);
  for (int32_t lt : {QNDR_VOICE_LOAD_EMB, QNDR_VOICE_LOAD_EMB_AUDIO}) {
    qntest::TempFile copy("voicecopy");
    qntest::write_file(copy.path, bytes);
    QNDR_voice *v = QNDR_load_tpdb_voicef(copy.path.c_str(), lt);
    ASSERT_NE(v, nullptr) << lt;
    std::remove(copy.path.c_str());
    QNDR_spurt *gone = QNDR_spurt_new(v);  // made while no file has the path
    qntest::write_file(copy.path, std::string(bytes.size(), '\0'));
    QNDR_spurt *s = QNDR_spurt_new(v);
    QNDR_abuf *buf = QNDR_abuf_new(16000);
    ASSERT_EQ(QNDR_audmgr_get_spt(s, v, buf, sen.rec.id.c_str(), -1), 1) << lt;
    ASSERT_GE(buf->wav_sz, static_cast<int32_t>(sen.rec.samples.size())) << lt;
    EXPECT_EQ(std::memcmp(buf->wav, sen.rec.samples.data(), sen.rec.samples.size() * 2), 0) << lt;
    const Selection loaded = select_units(v, text, sen.rec.markup, true, sen.rec.id);
    ASSERT_TRUE(loaded.ok) << lt << ": " << loaded.message;
    ASSERT_EQ(loaded.path.size(), built.path.size()) << lt;
    for (size_t p = 0; p < built.path.size(); ++p)
      for (size_t u = 0; u < built.path[p].size(); ++u)
        EXPECT_EQ(loaded.path[p][u].sptid, built.path[p][u].sptid) << lt;
    QNDR_abuf_clear(buf);
    ASSERT_EQ(QNDR_audmgr_get_spt(gone, v, buf, sen.rec.id.c_str(), -1), 1) << lt;
    ASSERT_GE(buf->wav_sz, static_cast<int32_t>(sen.rec.samples.size())) << lt;
    EXPECT_EQ(std::memcmp(buf->wav, sen.rec.samples.data(), sen.rec.samples.size() * 2), 0) << lt;
    QNDR_abuf_delete(buf);
    QNDR_spurt_delete(gone);
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
}

TEST(VoiceBuild, SameInputsGiveTheSameVoiceFile) {
  REQUIRE_RECORDINGS();
  Built &first = small(16);
  ASSERT_FALSE(first.file.empty());
  // Another thread count: the per-sentence work is gathered in index order.
  const BuildOptions o = small_options(16, 1);
  BuildReport report;
  QNDR_voice *v = build_voice(o, report);
  ASSERT_NE(v, nullptr);
  const std::string again = scratch().file("again.tpdb");
  std::string error;
  ASSERT_TRUE(write_voice_file(v, o, report, again, error)) << error;
  QNDR_voice_delete(v);
  const std::string a = qntest::read_file(first.file), b = qntest::read_file(again);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the two voice files differ";
  // The image starts on a 4-byte boundary of the file, so that a mapped voice is read in place.
  FILE *f = std::fopen(again.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  const uint32_t at = QNTP_tpdb_io_offset(f, "TPOBJ_USELVOICE:sltsmall");
  std::fclose(f);
  EXPECT_EQ((at + 4) % 4, 0u);
}

TEST(VoiceBuild, EngineLoadsTheVoiceForUnitSelection) {
  REQUIRE_RECORDINGS();
  Built &b = small(16);
  ASSERT_FALSE(b.file.empty());
  std::unique_ptr<QNDREN_engine, void (*)(QNDREN_engine *)> made(QNDREN_engine_new(), QNDREN_engine_delete);
  QNDREN_engine *e = made.get();
  ASSERT_NE(e, nullptr);
  const int32_t idx = QNDREN_engine_load_voice(e, b.file.c_str(), nullptr, QNDR_VOICE_LOAD_EMB_AUDIO);
  ASSERT_GT(idx, 0);
  EXPECT_STREQ(QNDREN_engine_get_voice_info(e, idx, "VOICE_NAME"), "sltsmall");
  EXPECT_GT(QNDREN_engine_get_average_f0(e, idx), 140.0f);
  // Chosen by language and country, with a channel that synthesises by unit selection.
  const int32_t id = QNDREN_engine_open_channel(e, "en", "US", nullptr, nullptr);
  ASSERT_GT(id, 0);
  EXPECT_EQ(QNDREN_channel_synth_type_usel(e, id), 1);
  QNDREN_engine_channel_close(e, id);
  EXPECT_EQ(QNDREN_engine_unload_voice(e, idx) >= 0, true);
}

// The corpus's voice, as the build made it (skipped when it was not made).
TEST(VoiceBuild, CorpusVoiceLoadsAndKeepsItsOwnSentences) {
#ifndef QN_VOICE_FILE
  GTEST_SKIP() << "no voice file";
#else
  if (!qntest::file_exists(QN_VOICE_FILE) || !qntest::file_exists(data_dir() + "/slt16/index.tsv"))
    GTEST_SKIP() << "the corpus's voice is not built";
  std::map<std::string, std::string> figures;
  std::istringstream in(qntest::read_file(data_dir() + "/slt16_voice.txt"));
  for (std::string line; std::getline(in, line);) figures[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  // A sentence is left out only where a pause Festival made moves a function word to a phrase's
  // end, where our text side says it in full and Festival did not: a handful in the corpus.
  EXPECT_GE(std::stoll(figures["sentences_used"]) * 200, std::stoll(figures["sentences"]) * 199);
  TextPipeline text(en_tpdb());
  const std::vector<Sentence> sample = sentences(data_dir() + "/slt16", 97);
  for (int32_t lt = QNDR_VOICE_LOAD_MEMORY; lt <= QNDR_VOICE_LOAD_MEMMAP; ++lt) {
    QNDR_voice *v = QNDR_load_tpdb_voicef(QN_VOICE_FILE, lt);
    ASSERT_NE(v, nullptr) << lt;
    EXPECT_EQ(QNDR_voice_error_type(v), 0);
    EXPECT_STREQ(header(v, "VOICE_NAME"), "slt");
    if (lt != QNDR_VOICE_LOAD_MEMORY) {
      QNDR_voice_delete(v);
      continue;
    }
    int64_t tokens = 0;
    const int32_t phones = static_cast<int32_t>(QNDR_voice_no_rphones(v));
    for (int32_t p1 = 0; p1 <= phones; ++p1)
      for (int32_t p2 = 0; p2 <= phones; ++p2) tokens += QNDR_voice_no_tkns(v, p1, p2);
    EXPECT_EQ(std::to_string(tokens), figures["tokens"]);
    QNDR_voice_delete(v);
  }
  // Phrased as their recordings, the corpus's own sentences keep to them nearly everywhere, and
  // the phrases that keep to them entirely sound as recorded (through the voice's codec, if it
  // has one). The voice reads its tokens and audio from the file as it goes.
  QNDR_voice *v = QNDR_load_tpdb_voicef(QN_VOICE_FILE, QNDR_VOICE_LOAD_EMB);
  ASSERT_NE(v, nullptr);
  int64_t joins = 0, natural = 0, units = 0, own = 0, compared = 0, phrases = 0;
  for (const Sentence &s : sample) {
    Selection sel = select_units(v, phrases_at_pauses(text, s.rec.markup, "check", s.after_pause), s.rec.id, true);
    ASSERT_TRUE(sel.ok) << s.rec.id << ": " << sel.message;
    joins += sel.joins;
    natural += sel.natural;
    units += sel.units;
    own += sel.from;
    phrases += static_cast<int64_t>(sel.path.size());
    compared += compare_natural_phrases(sel, s.rec, 6.0);
  }
  EXPECT_GT(natural, joins * 9 / 10);
  // With twelve examples of each diphone a sentence's own units face many rivals: a few lose.
  EXPECT_GT(own, units * 85 / 100);
  EXPECT_GT(compared, phrases / 2);
  QNDR_voice_delete(v);
#endif
}

}  // namespace
