// The built voices speak a fixed paragraph (the phrases text processing made of it, kept as spurt
// XML in tests/data/exact/paragraph.xml, so that changes to the text rules do not reach it) and
// every phrase's samples and its spurt XML after synthesis are compared with what was recorded
// before the speed work of unit selection and unit audio, in tests/data/exact/voice_<digest>.txt.
// The digest is that of the voice's unit-selection object: a voice built anew from other
// recordings or weights has no recording and is skipped with a message; its outputs are recorded
// with QN_EXACT_RECORD=1 (and QN_EXACT_VOICES=FILE:FILE... for voices other than the built ones)
// from code whose outputs are the reference.
//
// Whatever was recorded, every load type of a voice must give the same outputs as the mapped
// load: the load type decides only where the voice's bytes lie.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_speak.h"
#include "foundation/qntp_fixedbuf.h"
#include "support/gen_md5_digest.h"
#include "tests/engine/engine_fixture.h"
#include "textdata/qntp_tpdb_io.h"
#include "voiceimage/qndr_voice_file.h"

namespace {

const std::string kDir = QN_TEST_DATA_DIR "/exact/";

std::vector<std::string> paragraph() {
  const std::string text = qntest::read_file(kDir + "paragraph.xml");
  std::vector<std::string> phrases;
  for (size_t at = text.find("<spurt "); at != std::string::npos;) {
    const size_t end = text.find("</spurt>", at);
    if (end == std::string::npos) break;
    phrases.push_back(text.substr(at, end + 8 - at));
    at = text.find("<spurt ", end);
  }
  return phrases;
}

// The digest of the voice file's first unit-selection object; empty when it has none.
std::string voice_digest(const std::string &path) {
  QNTP_fixedbuf *names = QNTP_tpdb_io_search(path.c_str(), "TPOBJ_USELVOICE", "", nullptr, nullptr, nullptr);
  std::string name;
  if (names && names->size > 0)
    name.assign(reinterpret_cast<const char *>(names->data), strnlen(reinterpret_cast<const char *>(names->data), names->size));
  QNTP_fixedbuf_delete(names);
  QNTP_fixedbuf *payload = name.empty() ? nullptr : QNTP_tpdb_obj_extract_fixedbuf(path.c_str(), name.c_str());
  if (!payload) return std::string();
  qn::gen::MD5Digest d;
  d.calculate_text_md5(std::string(reinterpret_cast<const char *>(payload->data), payload->size));
  QNTP_fixedbuf_delete(payload);
  return d.hex();
}

struct Collected {
  std::vector<int16_t> samples;
};

void collect(QNDR_abuf *b, void *user) {
  auto *c = static_cast<Collected *>(user);
  for (int32_t i = b->wav_mk; i <= b->wav_done && i < b->wav_sz; ++i) c->samples.push_back(b->wav[i]);
}

std::string digest_of(const std::vector<int16_t> &samples) {
  qn::gen::MD5Digest d;
  d.calculate_text_md5(std::string(reinterpret_cast<const char *>(samples.data()), samples.size() * sizeof(int16_t)));
  return d.hex();
}

// Every phrase of the paragraph spoken on the voice loaded with the load type, with the
// speak tool's pipe (8 to 16 units): per phrase its samples' count and digest, its spurt XML and
// the report of the units chosen.
std::string speak_paragraph(const std::string &voice, int32_t load_type) {
  enginetest::Engine engine;
  if (QNDREN_engine_load_voice(engine, voice.c_str(), nullptr, load_type) != 1) return "no voice";
  const int32_t id = QNDREN_engine_open_channel_with_voice(engine, 1);
  if (id <= 0) return "no channel";
  Collected c;
  QNDREN_engine_set_callback(engine, id, &c, collect);
  QNDREN_channel_set_phone_min_max(engine, id, 8, 16);
  std::ostringstream out;
  int k = 0;
  for (const std::string &xml : paragraph()) {
    c.samples.clear();
    QNDREN_engine_channel_speak_spurt(engine, id, xml.c_str(), static_cast<int32_t>(xml.size()));
    const char *spurt = QNDREN_engine_chan_get_last_spurt(engine, id);
    const char *units = QNDREN_engine_chan_get_last_units(engine, id);
    out << "phrase " << ++k << " samples " << c.samples.size() << " md5 " << digest_of(c.samples) << "\n"
        << (spurt ? spurt : "(none)\n") << (units ? units : "(no units)\n");
  }
  return out.str();
}

std::vector<std::string> voices() {
  std::vector<std::string> out;
  const char *extra = std::getenv("QN_EXACT_VOICES");
  if (extra && *extra) {
    std::istringstream in(extra);
    for (std::string v; std::getline(in, v, ':');)
      if (!v.empty()) out.push_back(v);
    return out;
  }
  out.push_back(enginetest::voice_file());
#ifdef QN_OPUS_VOICE_FILE_PATH
  out.push_back(QN_OPUS_VOICE_FILE_PATH);
#endif
  return out;
}

void expect_same_lines(const std::string &got, const std::string &want, const std::string &what) {
  std::istringstream a(got), b(want);
  std::string la, lb;
  for (int line = 1; std::getline(b, lb); ++line) {
    ASSERT_TRUE(static_cast<bool>(std::getline(a, la))) << what << ": output ends before line " << line;
    ASSERT_EQ(la, lb) << what << ": line " << line;
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(a, la))) << what << ": output goes on past the recorded end";
}

TEST(QndrenUselExact, ParagraphGivesTheRecordedSamplesAndSpurtXml) {
  QN_REQUIRE_VOICE();
  ASSERT_EQ(paragraph().size(), 8u);
  int compared = 0;
  std::string missing;
  for (const std::string &voice : voices()) {
    if (!qntest::file_exists(voice)) continue;
    const std::string digest = voice_digest(voice);
    ASSERT_FALSE(digest.empty()) << voice;
    const std::string golden = kDir + "voice_" + digest + ".txt";
    const std::string got = speak_paragraph(voice, QNDR_VOICE_LOAD_MEMMAP);
    if (std::getenv("QN_EXACT_RECORD")) {
      ASSERT_TRUE(qntest::write_file(golden, got)) << golden;
      std::printf("recorded %s for %s\n", golden.c_str(), voice.c_str());
      continue;
    }
    const std::string want = qntest::read_file(golden);
    if (want.empty()) {
      missing += " " + voice + " (" + digest + ")";
      continue;
    }
    expect_same_lines(got, want, voice);
    ++compared;
  }
  if (compared == 0 && !std::getenv("QN_EXACT_RECORD"))
    GTEST_SKIP() << "no outputs recorded for the voices" << missing;
  if (!missing.empty()) std::printf("no outputs recorded for%s\n", missing.c_str());
}

TEST(QndrenUselExact, EveryLoadTypeSpeaksAsTheMappedVoice) {
  QN_REQUIRE_VOICE();
  for (const std::string &voice : voices()) {
    if (!qntest::file_exists(voice)) continue;
    const std::string mapped = speak_paragraph(voice, QNDR_VOICE_LOAD_MEMMAP);
    ASSERT_NE(mapped.find("phrase 8 "), std::string::npos) << mapped.substr(0, 200);
    for (int32_t type : {QNDR_VOICE_LOAD_MEMORY, QNDR_VOICE_LOAD_EMB, QNDR_VOICE_LOAD_EMB_AUDIO})
      expect_same_lines(speak_paragraph(voice, type), mapped, voice + " load type " + std::to_string(type));
  }
}

}  // namespace
