// The DNN voice's tool (tools/dnnvoice/): its model lists, the network inputs it dumps of a small
// set of recordings, and the corpus's DNN voice as the build assembled it, spoken by the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/qndr_abuf.h"
#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "engine/qndren_speak.h"
#include "engine/qndren_voice.h"
#include "tests/common/qn_test_files.h"
#include "tools/dnnvoice/dv_features.h"
#include "tools/dnnvoice/dv_voice.h"

namespace {

void write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A model list that is not one is refused with a reason, never half read.
TEST(DnnVoice, ModelListsThatAreNotListsAreRefused) {
  const qntest::TempDir dir("dnnvoice_lists");  // of this run alone
  ASSERT_FALSE(dir.path.empty());
  const std::string d = dir.path;
  const std::pair<const char *, const char *> bad[] = {
      {"empty", ""},
      {"comments", "# nothing\n# more\n"},
      {"no tab", "TPOBJ_DNNHEADER:dnnvce header.json\n"},
      {"no name", "\theader.json\n"},
      {"no file", "TPOBJ_DNNHEADER:dnnvce\t\n"},
      {"good then bad", "TPOBJ_DNNHEADER:dnnvce\theader.json\nbroken\n"},
  };
  for (const auto &c : bad) {
    write(d + "/list.tsv", c.second);
    std::string error;
    EXPECT_TRUE(dnnvoice::read_model_list(d + "/list.tsv", error).empty()) << c.first;
    EXPECT_FALSE(error.empty()) << c.first;
  }
  std::string error;
  EXPECT_TRUE(dnnvoice::read_model_list(d + "/absent.tsv", error).empty());
  EXPECT_NE(error.find("absent.tsv"), std::string::npos) << error;

  // Files are taken from the list's folder, names kept whole (colons and all).
  write(d + "/list.tsv", "# networks\nTPOBJ_DNNHEADER:dnnvce\theader.json\nTPOBJ_QNDRDNNSYMBOLS:dnnpros\tm/p.json");
  error.clear();
  const auto got = dnnvoice::read_model_list(d + "/list.tsv", error);
  ASSERT_EQ(got.size(), 2u) << error;
  EXPECT_EQ(got[0].first, "TPOBJ_DNNHEADER:dnnvce");
  EXPECT_EQ(got[0].second, d + "/header.json");
  EXPECT_EQ(got[1].second, d + "/m/p.json");
}

#if defined(QN_VOICE_DATA_DIR) && defined(QN_EN_TPDB) && defined(QN_DNN_SETUP)
// The small set's voice and its network inputs: one matrix row per phone and one per edge pause,
// of the set-up's width, and the recorded prosody of each phone.
TEST(DnnVoice, SmallSetGivesEveryPhraseItsInputRows) {
  const std::string rec = std::string(QN_VOICE_DATA_DIR) + "/slt16_small";
  if (!qntest::file_exists(rec + "/index.tsv") || !qntest::file_exists(QN_EN_TPDB))
    GTEST_SKIP() << "the recordings are not made";
  const qntest::TempDir dir("dnnvoice_small");  // of this run alone
  ASSERT_FALSE(dir.path.empty());
  const std::string d = dir.path;
  dnnvoice::Options o;
  o.recordings = rec;
  o.tpdb = QN_EN_TPDB;
  std::string error;
  const std::string setup = dnnvoice::read_setup(QN_DNN_SETUP, error);
  ASSERT_FALSE(setup.empty()) << error;
  dnnvoice::Report report;
  QNDR_voice *v = dnnvoice::build_voice(o, setup, report);
  ASSERT_NE(v, nullptr) << (report.messages.empty() ? "" : report.messages[0]);
  EXPECT_EQ(report.sentences, 6);
  ASSERT_TRUE(dnnvoice::write_voice_file(v, o, report, setup, {}, d + "/voice.tpdb", error)) << error;
  QNDR_voice_delete(v);

  dnnvoice::FeatureReport fr;
  ASSERT_TRUE(dnnvoice::dump_features(d + "/voice.tpdb", rec, d, fr)) << (fr.messages.empty() ? "" : fr.messages[0]);
  EXPECT_EQ(fr.sentences_used, 6);
  std::istringstream columns(qntest::read_file(d + "/columns.txt"));
  int32_t names = 0;
  for (std::string line; std::getline(columns, line);) names += line.empty() ? 0 : 1;
  EXPECT_EQ(names, fr.columns);
  EXPECT_GT(fr.columns, 400);
  // Each sentence's matrix holds rows of the phrases' phones plus two per phrase.
  int64_t values = 0;
  for (int k = 1; k <= 6; ++k) {
    char id[32];
    std::snprintf(id, sizeof id, "slt16s_%04d", k);
    values += static_cast<int64_t>(qntest::read_file(d + "/" + id + ".f32").size()) / 4;
  }
  EXPECT_EQ(values, static_cast<int64_t>(fr.phones + 2 * fr.phrases) * fr.columns);
}
#endif

// What the audio callback receives: the samples and the phone items with their sample spans.
struct Heard {
  int64_t samples = 0;
  std::vector<std::pair<int32_t, int32_t>> phones;
  std::vector<std::string> names;
};

void on_audio(QNDR_abuf *b, void *user) {
  auto *h = static_cast<Heard *>(user);
  const int32_t from = QNDR_abuf_wav_mk(b), to = QNDR_abuf_wav_done(b);
  if (to >= from) h->samples += to - from + 1;
  for (int32_t i = QNDR_abuf_trans_mk(b); i <= QNDR_abuf_trans_done(b); ++i) {
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, i);
    if (QNDR_abuf_trans_type(t) != QNDR_ABUF_TRANS_TYPE_PHONE) continue;
    h->phones.emplace_back(QNDR_abuf_trans_start_sample(t), QNDR_abuf_trans_end_sample(t));
    h->names.push_back(QNDR_abuf_trans_name(t));
  }
}

// The corpus's DNN voice loads as a DNN voice at its header's rate and speaks; the phones'
// timings the engine hands out are the synthesis driver's: whole 5 ms frames, one phone after
// the other.
TEST(DnnVoice, CorpusVoiceSpeaksWithTheDriversTimings) {
#ifndef QN_DNN_VOICE_FILE
  GTEST_SKIP() << "no DNN voice file";
#else
  if (!qntest::file_exists(QN_DNN_VOICE_FILE)) GTEST_SKIP() << "the DNN voice is not built";
  std::unique_ptr<QNDREN_engine, void (*)(QNDREN_engine *)> made(QNDREN_engine_new(), QNDREN_engine_delete);
  QNDREN_engine *engine = made.get();
  ASSERT_NE(engine, nullptr);
  const int32_t index = QNDREN_engine_load_voice(engine, QN_DNN_VOICE_FILE, nullptr, QNDR_VOICE_LOAD_MEMORY);
  ASSERT_GT(index, 0);
  const int32_t id = QNDREN_engine_open_channel_with_voice(engine, index);
  ASSERT_GT(id, 0);
  EXPECT_EQ(QNDREN_channel_synth_get_type(engine, id), QNDREN_SYNTH_DNN);
  EXPECT_STREQ(QNDREN_channel_get_voice_info(engine, id, "SAMPLE_RATE"), "16000");
  EXPECT_STREQ(QNDREN_channel_get_voice_info(engine, id, "VOICE_TYPE"), "DNN");
  Heard heard;
  ASSERT_EQ(QNDREN_engine_set_callback(engine, id, &heard, on_audio), 1);
  const std::string text = "<doc>The director of the school was a dignified gentleman.</doc>";
  QNDREN_engine_channel_speak(engine, id, text.c_str(), static_cast<int32_t>(text.size()), 1);
  // Some 3 s of speech at 16 kHz.
  EXPECT_GT(heard.samples, 16000 * 2);
  EXPECT_LT(heard.samples, 16000 * 6);
  ASSERT_GT(heard.phones.size(), 30u);
  // The output's own silence items at the edges aside, the utterance's phones.
  int32_t speech_phones = 0;
  for (size_t p = 0; p < heard.phones.size(); ++p) {
    if (heard.names[p] == "sil") continue;
    ++speech_phones;
    const int32_t len = heard.phones[p].second - heard.phones[p].first + 1;
    EXPECT_GE(heard.phones[p].first, 0) << p << " " << heard.names[p];
    EXPECT_GE(len, 80) << p << " " << heard.names[p];
    EXPECT_EQ(len % 80, 0) << p << " " << heard.names[p];
    if (p + 1 < heard.phones.size() && heard.names[p + 1] != "sil") {
      EXPECT_EQ(heard.phones[p + 1].first, heard.phones[p].second + 1) << p;
    }
  }
  EXPECT_GT(speech_phones, 30);
#endif
}

}  // namespace
