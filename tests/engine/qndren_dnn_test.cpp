// DNN voices in the engine: loading the DNN feature set-ups, prosody model and DNN voice of a voice
// file made by tests/ref/dnn_voice.py, binding channels to them, and the DNN road of a phrase
// (prosody network, synthesis through the driver, audio and timings into the utterance).
#include "engine/qndren_dnn.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_internal.h"
#include "engine/qndren_voice.h"
#include "tests/common/qn_test_files.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/speak_fixture.h"
#include "tests/synth/dnn_usel_voice.h"
#include "textdata/qntp_phoneset.h"
#include "unitsel/qndr_dnnmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_syl.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_aphone_apply.h"

namespace {

std::string voice_file(const std::string &name) {
#ifdef QN_DNN_TEST_VOICES
  return std::string(QN_DNN_TEST_VOICES) + "/" + name;
#else
  return std::string();
#endif
}

#define QN_REQUIRE_DNN_ENGINE_VOICES()                                                          \
  do {                                                                                          \
    QN_REQUIRE_EN_TPDB();                                                                       \
    if (voice_file("mlsa.tpdb").empty() || !qntest::file_exists(voice_file("mlsa.tpdb")))       \
      GTEST_SKIP() << "the DNN test voices are not made";                                       \
  } while (0)

using dnnvoices::UselVoice;

// An engine whose voice files get the unit-selection voices the test describes.
struct DnnEngine {
  enginetest::Engine engine;
  std::map<std::string, UselVoice> voices;
  DnnEngine() {
    engine->voices.set_loader([this](QNTP_tpdb *tpdb, const std::string &config, const std::string &path, int32_t) {
      QNDREN_voice *v = qn::eng::load_voice_from_tpdb(tpdb, config.c_str(), path.c_str(), enginetest::TP_ONLY);
      if (v->load_error) return v;
      auto found = voices.find(path);
      QNTP_phoneset *ipa = QNTP_tpdb_get_ipa(v->tpdb);
      QNDR_voice *main = dnnvoices::usel_voice(ipa, found != voices.end() ? found->second : UselVoice{});
      QNTP_phoneset_delete(ipa);
      qn::eng::voice_take_usel(v, main, nullptr, path.c_str());
      return v;
    });
  }
  int32_t load(const std::string &path, const UselVoice &u = {}) {
    voices[path] = u;
    return QNDREN_engine_load_voice(engine, path.c_str(), nullptr, 2);
  }
  QNDREN_voice *voice(int32_t index) { return engine->voices.get_voice(index).get(); }
  QNDREN_channel *channel(int32_t id) { return QNDREN_channel_get(engine, id); }
};

TEST(QndrenDnn, LoadsTheDnnModelsOfAVoiceFile) {
  QN_REQUIRE_DNN_ENGINE_VOICES();
  DnnEngine t;
  testing::internal::CaptureStderr();
  ASSERT_EQ(t.load(voice_file("mlsa.tpdb")), 1);
  testing::internal::GetCapturedStderr();
  QNDREN_voice *v = t.voice(1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(QNDREN_voice_synthtype(v), QNDREN_SYNTH_DNN);
  EXPECT_EQ(v->prosody_type, QNDREN_PROSODY_DNN);
  EXPECT_EQ(v->srate, 16000);
  ASSERT_NE(v->dnnvoice, nullptr);
  ASSERT_NE(v->dnnprosody, nullptr);
  EXPECT_EQ(QNDR_voice_get_dnnvoice(v->main), v->dnnvoice);
  // The three set-ups, each bound to the voice's features: 2 + 1 + 4 + 1 questions and gender.
  EXPECT_EQ(QNDR_dnnmgr_dim(v->main), 9u);
  EXPECT_EQ(QNDR_dnnmgr_pros_dim(v->main), 9u);
  EXPECT_EQ(QNDR_dnnmgr_acf_dim(v->main), 9u);
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(v->dnnvoice, 1)->count, 9u);
}

TEST(QndrenDnn, ADnnVoiceThatDoesNotFitFailsTheLoad) {
  QN_REQUIRE_DNN_ENGINE_VOICES();
  DnnEngine t;
  testing::internal::CaptureStderr();
  // Another rate than the DNN voice's (only the second-stage vocoder may raise it), half-phone
  // units.
  UselVoice rate;
  rate.rate = "22050";
  EXPECT_EQ(t.load(voice_file("mlsa.tpdb"), rate), 0);
  UselVoice half;
  half.unittype = 2;
  EXPECT_EQ(t.load(voice_file("mlsa_plain.tpdb"), half), 0);
  // A DNN voice that does not load (no acoustic network) is not there: the prosody model alone
  // remains, and the voice is one of unit selection with DNN prosody.
  ASSERT_EQ(t.load(voice_file("bad_network.tpdb")), 1);
  testing::internal::GetCapturedStderr();
  QNDREN_voice *v = t.voice(1);
  EXPECT_EQ(QNDREN_voice_synthtype(v), QNDREN_SYNTH_DNNPROS);
  EXPECT_EQ(v->prosody_type, QNDREN_PROSODY_DNN);
  EXPECT_EQ(v->dnnvoice, nullptr);
  // A voice without features: the set-ups still bind (their features missing), the voice loads.
  UselVoice bare;
  bare.features = false;
  testing::internal::CaptureStderr();
  ASSERT_EQ(t.load(voice_file("mlsa_unscaled.tpdb"), bare), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(QNDREN_voice_synthtype(t.voice(2)), QNDREN_SYNTH_DNN);
  EXPECT_EQ(QNDR_dnnmgr_dim(t.voice(2)->main), 1u);
}

TEST(QndrenDnn, ChannelsOfADnnVoiceHaveADriver) {
  QN_REQUIRE_DNN_ENGINE_VOICES();
  DnnEngine t;
  testing::internal::CaptureStderr();
  ASSERT_EQ(t.load(voice_file("mlsa.tpdb")), 1);
  ASSERT_EQ(t.load(voice_file("bad_network.tpdb")), 2);
  testing::internal::GetCapturedStderr();
  const int32_t id = QNDREN_engine_open_channel_with_voice(t.engine, 1);
  ASSERT_EQ(id, 1);
  QNDREN_channel *c = t.channel(id);
  QNDNN_dnnspurt *d = QNDREN_channel_get_dnnspurt(t.engine, id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(c->dnnvoice, t.voice(1)->dnnvoice);
  EXPECT_EQ(QNDR_spurt_get_dnnspurt(c->spurt), d);
  EXPECT_EQ(d->spurt, c->spurt);
  EXPECT_EQ(d->acf_callback, qn::eng::dnn_frame_callback);
  EXPECT_EQ(d->vocoder_callback, qn::eng::dnn_vocoder_callback);
  EXPECT_EQ(d->acf_user, c);
  EXPECT_EQ(d->logger, c->text_logger);
  EXPECT_EQ(QNDREN_channel_synth_get_type(t.engine, id), QNDREN_SYNTH_DNN);
  EXPECT_EQ(QNDREN_channel_set_pipe_length(t.engine, id, -5), 1);
  EXPECT_EQ(c->pipe_length, 0);
  QNDREN_channel_override_vocoder_type(t.engine, id, 0);
  EXPECT_EQ(QNDNN_dnnspurt_vocoder_type(d), 0);
  // A voice without a DNN voice: the driver goes, the utterance lets go of it.
  ASSERT_EQ(QNDREN_channel_set_voice(t.engine, c, t.voice(2)), 1);
  EXPECT_EQ(c->dnnspurt, nullptr);
  EXPECT_EQ(QNDR_spurt_get_dnnspurt(c->spurt), nullptr);
  EXPECT_EQ(QNDREN_channel_set_pipe_length(t.engine, id, 100), 0);
  ASSERT_EQ(QNDREN_channel_set_voice(t.engine, c, t.voice(1)), 1);
  EXPECT_NE(c->dnnspurt, nullptr);
}

// The DNN road of one phrase, as the phrase step runs it: the spurt XML of the text processor
// into the utterance, prosody from the network, features, synthesis through the driver.
// The voice file as the engine reads it, unit-selection voice image and all, under every load type
// that reads an image.
TEST(QndrenDnn, TheEngineLoadsTheVoiceFileWhole) {
  QN_REQUIRE_DNN_ENGINE_VOICES();
  for (int32_t type = 0; type <= 3; ++type) {
    enginetest::Engine engine;
    testing::internal::CaptureStderr();
    const int32_t index = QNDREN_engine_load_voice(engine, voice_file("lpc.tpdb").c_str(), nullptr, type);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(index, 1) << type;
    QNDREN_voice *v = engine->voices.get_voice(1).get();
    EXPECT_EQ(QNDREN_voice_synthtype(v), QNDREN_SYNTH_DNN) << type;
    EXPECT_EQ(v->prosody_type, QNDREN_PROSODY_DNN);
    EXPECT_STREQ(v->name, "dnntest");
    EXPECT_EQ(v->srate, 16000);
    EXPECT_EQ(QNDR_dnnmgr_acf_dim(v->main), 9u);
    EXPECT_EQ(QNDR_voice_samplerate(v->main), 16000);
    const int32_t id = QNDREN_engine_open_channel_with_voice(engine, 1);
    ASSERT_EQ(id, 1);
    EXPECT_NE(QNDREN_channel_get_dnnspurt(engine, id), nullptr);
  }
}

// The phrase of the text, as text processing writes it, read into the channel's utterance as the
// phrase step reads it (edit may change the XML first), on a cleared buffer with nothing
// delivered; the phrase step has spoken it once already. The utterance's phone count; 0 when
// there is no phrase or it does not read.
int32_t read_phrase(QNDREN_channel *c, const char *text,
                    const std::function<void(std::string &)> &edit = nullptr) {
  QNTP_tpc_process(c->tpc, text, -1, 1);
  std::string xml = QNTP_dystr_cstr(c->phrase_xml);
  if (xml.empty()) return 0;
  if (edit) edit(xml);
  QNDR_abuf_clear(c->abuf);
  c->last_phone = -1;
  QNDR_spurt *s = c->spurt;
  QNDR_spurt_clear(s);
  QNDR_spurt_parse(s, xml.c_str(), static_cast<int32_t>(xml.size()));
  if (QNDR_spurt_error_type(s) != 0) return 0;
  QNDR_spurt_set_pronunciations(s);
  QNDR_voice_aphone_apply_all(s);
  QNDR_syl_max_onset(s);
  QNDR_spurt_parse_phonexml(s);
  QNDR_spurt_find_forced_prosody(s);
  return QNDR_spurt_no_phones(s);
}

// The F0 the driver was given for phone p: first half (0) or second half (1).
double driver_f0(const QNDNN_dnnspurt *d, int32_t p, int half) {
  return QNTP_doublematrix_get(d->phone_input, p + 1, half ? d->f0_col2 : d->f0_col1);
}

// The limiter of the modified F0: within (1 + sd / mean)^5 of the voice's mean F0 either way
// (mean 120 Hz and deviation 24 Hz in the test voice: 48.2 Hz to 298.6 Hz), the phone's
// modification factor shrunk or grown so that it gives the bound. What a modification factor
// asks for beyond the bound goes to the vocoder as the phone's vocoder factor; an F0 outside the
// range that no factor asked for gets none. A singing phrase (a "sing" value other than 0 or a
// word of 0 such as "no"; a word that is no number sings) and a voice without a mean F0 (0, or a
// negative value from a damaged file) keep what they ask for.
struct LimiterCase {
  const char *name;
  float mean;
  const char *sing;       // the "sing" attribute of a vstyle element around the phrase, or none
  double f0h1, f0h2;      // what the driver gets for F0 of 400 and 30 Hz
  double mod_h1, mod_h2;  // and the phone's factors afterwards
  double asked;           // what the driver gets for 100 Hz at a factor of 0.4
  double asked_mod, asked_voc;  // and that phone's modification and vocoder factors (0: none)
};

class QndrenDnnLimiter : public testing::TestWithParam<LimiterCase> {};

TEST_P(QndrenDnnLimiter, HoldsTheModifiedF0WithinTheVoicesRange) {
  QN_REQUIRE_DNN_ENGINE_VOICES();
  const LimiterCase &k = GetParam();
  DnnEngine t;
  testing::internal::CaptureStderr();
  ASSERT_EQ(t.load(voice_file("lpc.tpdb")), 1);
  testing::internal::GetCapturedStderr();
  const int32_t id = QNDREN_engine_open_channel_with_voice(t.engine, 1);
  QNDREN_channel *c = t.channel(id);
  ASSERT_NE(c, nullptr);
  QNDR_get_raw_pros(c->orvanelle)[11] = k.mean;
  auto sing = [&k](std::string &xml) {
    const size_t open = xml.find("<speech>"), close = xml.find("</speech>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    xml.insert(close, "</vstyle>\n");
    xml.insert(open + 8, std::string("\n<vstyle sing='") + k.sing + "'>");
  };
  const int32_t n = read_phrase(c, "The cat sat on the mat.", k.sing ? std::function<void(std::string &)>(sing) : nullptr);
  ASSERT_GT(n, 3);
  qn::eng::dnn_prosody_network(c);
  for (int32_t p = 0; p < n; ++p) QNDR_spurt_set_phone_progress(c->spurt, p, 1);
  QNDR_featmgr_fx(c->spurt);
  QNDR_spurt *s = c->spurt;
  QNDR_spurt_phone_set_f0h1(s, 1, 400.0f);
  QNDR_spurt_phone_set_f0h2(s, 1, 30.0f);
  QNDR_spurt_phone_set_f0h1(s, 2, 150.0f);
  QNDR_spurt_phone_set_f0h2(s, 2, 100.0f);
  QNDR_spurt_phone_set_f0h1(s, 3, 100.0f);
  QNDR_spurt_phone_set_mod_f0h1(s, 3, 0.4f);
  qn::eng::synth_dnn(c);
  const QNDNN_dnnspurt *d = c->dnnspurt;
  EXPECT_NEAR(driver_f0(d, 1, 0), k.f0h1, 0.01);
  EXPECT_NEAR(driver_f0(d, 1, 1), k.f0h2, 0.01);
  EXPECT_NEAR(QNDR_spurt_phone_mod_f0h1(s, 1), k.mod_h1, 1e-5);
  EXPECT_NEAR(QNDR_spurt_phone_mod_f0h2(s, 1), k.mod_h2, 1e-5);
  EXPECT_EQ(QNDR_spurt_phone_voc_f0h1(s, 1), 0.0f);
  EXPECT_EQ(QNDR_spurt_phone_voc_f0h2(s, 1), 0.0f);
  EXPECT_NEAR(driver_f0(d, 3, 0), k.asked, 0.01);
  EXPECT_NEAR(QNDR_spurt_phone_mod_f0h1(s, 3), k.asked_mod, 1e-5);
  EXPECT_NEAR(QNDR_spurt_phone_voc_f0h1(s, 3), k.asked_voc, 1e-5);
  EXPECT_EQ(QNDR_spurt_phone_voc_f0h2(s, 3), 0.0f);
  // The vocoder scales the frames of that phone's first half by it.
  const float first_half = QNTP_floatarray_idx(d->f0_factors, QNDNN_dnnspurt_first_fidx(d, 3));
  EXPECT_NEAR(first_half, k.asked_voc, 1e-5);
  // Within the range nothing changes.
  EXPECT_NEAR(driver_f0(d, 2, 0), 150.0, 1e-4);
  EXPECT_NEAR(driver_f0(d, 2, 1), 100.0, 1e-4);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_mod_f0h1(s, 2), 1.0f);
  EXPECT_FLOAT_EQ(QNDR_spurt_phone_mod_f0h2(s, 2), 1.0f);
  // Synthesis went through to the end.
  EXPECT_EQ(QNDR_spurt_status(s), QNDR_SPURT_LTC_END);
  EXPECT_EQ(c->abuf->wav_sz, QNDNN_dnnspurt_expected_samples(d));
}

// 120 x 1.2^5 = 298.5984 and 120 / 1.2^5 = 48.2253; 100 Hz at 0.4 asks for 40 Hz.
constexpr double kLow = 48.2253, kHigh = 298.5984;
INSTANTIATE_TEST_SUITE_P(
    Cases, QndrenDnnLimiter,
    testing::Values(LimiterCase{"limited", 120.0f, nullptr, kHigh, kLow, kHigh / 400.0, kLow / 30.0, kLow,
                                0.4 * kLow / 40.0, 40.0 / kLow},
                    LimiterCase{"singing", 120.0f, "1", 400.0, 30.0, 1.0, 1.0, 40.0, 0.4, 0.0},
                    LimiterCase{"sing_0", 120.0f, "0", kHigh, kLow, kHigh / 400.0, kLow / 30.0, kLow,
                                0.4 * kLow / 40.0, 40.0 / kLow},
                    LimiterCase{"sing_no", 120.0f, "no", kHigh, kLow, kHigh / 400.0, kLow / 30.0, kLow,
                                0.4 * kLow / 40.0, 40.0 / kLow},
                    LimiterCase{"sing_word", 120.0f, "soft", 400.0, 30.0, 1.0, 1.0, 40.0, 0.4, 0.0},
                    LimiterCase{"no_mean_f0", 0.0f, nullptr, 400.0, 30.0, 1.0, 1.0, 40.0, 0.4, 0.0},
                    LimiterCase{"negative_mean_f0", -120.0f, nullptr, 400.0, 30.0, 1.0, 1.0, 40.0, 0.4, 0.0}),
    [](const testing::TestParamInfo<LimiterCase> &i) { return std::string(i.param.name); });

class QndrenDnnSpeak : public testing::TestWithParam<const char *> {};

TEST_P(QndrenDnnSpeak, SpeaksAPhraseWithItsTimingsInTheUtterance) {
  QN_REQUIRE_DNN_ENGINE_VOICES();
  enginetest::Engine engine;
  testing::internal::CaptureStderr();
  ASSERT_EQ(QNDREN_engine_load_voice(engine, voice_file(GetParam()).c_str(), nullptr, 2), 1);
  testing::internal::GetCapturedStderr();
  const int32_t id = QNDREN_engine_open_channel_with_voice(engine, 1);
  QNDREN_channel *c = QNDREN_channel_get(engine, id);
  ASSERT_NE(c, nullptr);
  QNDR_spurt *s = c->spurt;
  EXPECT_EQ(s->srate, 16000);
  const int32_t n = read_phrase(c, "The cat sat on the mat.");
  ASSERT_GT(n, 10);

  qn::eng::dnn_prosody_network(c);
  EXPECT_EQ(QNDR_spurt_status(s), QNDR_SPURT_PROS_END) << QNDR_buf_get(QNDR_spurt_error(s));
  for (int32_t p = 0; p < n; ++p) {
    EXPECT_NEAR(QNDR_spurt_phone_tgtdur(s, p), 0.08f, 0.03f) << p;
    EXPECT_NEAR(QNDR_spurt_phone_f0h1(s, p), 120.0f, 10.0f) << p;
    QNDR_spurt_set_phone_progress(s, p, 1);
  }
  QNDR_featmgr_fx(s);
  ASSERT_EQ(QNDR_spurt_status(s), QNDR_SPURT_FEAT_END) << QNDR_buf_get(QNDR_spurt_error(s));
  QNDREN_channel_set_pipe_length(engine, id, 3200);
  qn::eng::synth_dnn(c);

  QNDNN_dnnspurt *d = c->dnnspurt;
  EXPECT_EQ(QNDNN_dnnspurt_progress(d), QNDNN_DNNSPURT_VOCODED);
  EXPECT_EQ(QNDR_spurt_status(s), QNDR_SPURT_LTC_END);
  const int32_t expected = QNDNN_dnnspurt_expected_samples(d);
  EXPECT_EQ(c->abuf->wav_sz, expected);
  // The timings the driver reports are those of the utterance's phones.
  for (int32_t p = 0; p < n; ++p) {
    const int32_t first = QNDNN_dnnspurt_first_sample(d, p), next = QNDNN_dnnspurt_first_sample(d, p + 1);
    EXPECT_EQ(QNDR_spurt_phone_len(s, p), next - first) << p;
    // Audio out (3), prosody modification done (4) and delivered (5).
    EXPECT_EQ(QNDR_spurt_phone_progress(s, p), 5) << p;
    EXPECT_FLOAT_EQ(QNDR_spurt_phone_dur(s, p), QNTP_intarray_idx(d->counts, p + 1) * QNDNN_dnnspurt_fshift(d)) << p;
  }
  EXPECT_EQ(QNDR_spurt_phone_start_sample(s, 0), QNDNN_dnnspurt_first_sample(d, 0));
  EXPECT_LE(QNDR_spurt_phone_end_sample(s, n - 1), expected);
  // The frame callback handed the per-phone F0 of the prediction to the utterance.
  EXPECT_GT(s->phones[n / 2].usel_f0h1, 0.0f);
  // Audio in the phones.
  double energy = 0.0;
  for (int32_t i = QNDNN_dnnspurt_first_sample(d, 0); i < QNDNN_dnnspurt_first_sample(d, n); ++i)
    energy += static_cast<double>(c->abuf->wav[i]) * c->abuf->wav[i];
  EXPECT_GT(energy, 0.0);
}

// Spoken through the engine, a DNN phrase reaches the audio callback with its transcription; with
// a pipe length each piece but a phrase's last holds at least that many new samples, the pieces
// of a phrase follow each other, and with a pipe length of 0 each phrase comes whole.
TEST_P(QndrenDnnSpeak, DeliversInPiecesOfAtLeastThePipeLength) {
  QN_REQUIRE_DNN_ENGINE_VOICES();
  for (int32_t pipe : {3200, 0}) {
    enginetest::Engine engine;
    testing::internal::CaptureStderr();
    ASSERT_EQ(QNDREN_engine_load_voice(engine, voice_file(GetParam()).c_str(), nullptr, 2), 1);
    testing::internal::GetCapturedStderr();
    const int32_t id = QNDREN_engine_open_channel_with_voice(engine, 1);
    speaktest::Recorder got;
    ASSERT_EQ(QNDREN_engine_set_callback(engine, id, &got, speaktest::record), 1);
    ASSERT_EQ(QNDREN_channel_set_pipe_length(engine, id, pipe), 1);
    QNDR_abuf *b = QNDREN_engine_channel_speak(engine, id, "The cat sat on the mat, and the dog lay by the door.", -1, 1);
    ASSERT_FALSE(got.calls.empty());
    size_t phrases = 0;
    for (size_t i = 0; i < got.calls.size(); ++i) {
      const speaktest::Delivery &d = got.calls[i];
      const bool last_of_phrase = d.wav_done == d.wav_sz - 1;
      if (d.wav_mk == 0) {
        ++phrases;
      } else {
        EXPECT_EQ(d.wav_mk, got.calls[i - 1].wav_done + 1) << i;
      }
      if (!last_of_phrase) {
        EXPECT_GE(d.wav_done - d.wav_mk + 1, pipe) << i;
      }
      if (pipe == 0) {
        EXPECT_TRUE(last_of_phrase && d.wav_mk == 0) << i;
      }
    }
    EXPECT_EQ(phrases, 2u);
    EXPECT_EQ(b, QNDREN_channel_get(engine, id)->abuf);
    EXPECT_EQ(speaktest::of_type(got.all_items(), "WORD"),
              (std::vector<std::string>{"the", "cat", "sat", "on", "the", "mat", "and", "the", "dog", "lay",
                                        "by", "the", "door"}));
  }
}

// A voice whose DNN voice does not load keeps its prosody network: unit selection ("DNNPROS")
// on the durations and F0 the network gives. The test voice's unit-selection part has no units
// to choose, so the search fails and the phrase adds no audio, but the phrase step has given
// its phones the network's prosody first.
TEST(QndrenDnn, UnitSelectionTakesTheProsodyOfTheNetwork) {
  QN_REQUIRE_DNN_ENGINE_VOICES();
  enginetest::Engine engine;
  testing::internal::CaptureStderr();
  ASSERT_EQ(QNDREN_engine_load_voice(engine, voice_file("bad_network.tpdb").c_str(), nullptr, 2), 1);
  const int32_t id = QNDREN_engine_open_channel_with_voice(engine, 1);
  ASSERT_EQ(QNDREN_channel_synth_get_type(engine, id), QNDREN_SYNTH_DNNPROS);
  QNDREN_channel *c = QNDREN_channel_get(engine, id);
  ASSERT_EQ(c->prosody_type, QNDREN_PROSODY_DNN);
  speaktest::Recorder got;
  ASSERT_EQ(QNDREN_engine_set_callback(engine, id, &got, speaktest::record), 1);
  QNDREN_engine_channel_speak(engine, id, "The cat sat on the mat.", -1, 1);
  testing::internal::GetCapturedStderr();
  const QNDR_spurt *s = c->spurt;
  EXPECT_EQ(QNDR_spurt_error_type(s), 1);
  EXPECT_EQ(QNDREN_engine_channel_samples_written(engine, id), 0);
  const int32_t n = QNDR_spurt_no_phones(s);
  ASSERT_GT(n, 10);
  for (int32_t p = 0; p < n; ++p) {
    EXPECT_NEAR(QNDR_spurt_phone_tgtdur(s, p), 0.08f, 0.03f) << p;
    EXPECT_NEAR(QNDR_spurt_phone_f0h1(s, p), 120.0f, 10.0f) << p;
  }
}

// The MLSA voice and the LPC voice.
INSTANTIATE_TEST_SUITE_P(Vocoders, QndrenDnnSpeak, testing::Values("mlsa_plain.tpdb", "lpc.tpdb"));

}  // namespace
