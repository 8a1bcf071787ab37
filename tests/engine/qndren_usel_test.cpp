// Unit selection on the built voice: the phrases of a text searched, joined and delivered, in
// one piece per phrase or, with pipelining, in pieces while the phrase is still being searched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_internal.h"
#include "engine/qndren_speak.h"
#include "tests/engine/speak_fixture.h"
#include "unitsel/qndr_ltcmgr.h"

namespace {

using enginetest::voice_file;

// One delivery: the phrase it belongs to, how far the search of that phrase had come, and the
// samples and items it brought.
struct Piece {
  int32_t phrase;
  int32_t status;
  speaktest::Delivery d;
};

struct Pieces {
  QNDREN_channel *channel = nullptr;
  int32_t phrase = 0;
  std::vector<Piece> all;
  std::vector<std::vector<int16_t>> phrase_audio;  // each phrase's whole buffer
};

void on_piece(QNDR_abuf *b, void *user) {
  auto *p = static_cast<Pieces *>(user);
  speaktest::Recorder r;
  speaktest::record(b, &r);
  // A delivery that starts the buffer anew belongs to a new phrase.
  if (b->wav_mk == 0 && b->trans_mk == 0) ++p->phrase;
  p->all.push_back({p->phrase, QNDR_spurt_status(p->channel->spurt), r.calls[0]});
  if (b->wav_done == b->wav_sz - 1)
    p->phrase_audio.emplace_back(b->wav, b->wav + b->wav_sz);
}

struct VoiceEngine {
  enginetest::Engine engine;
  int32_t id = 0;
  Pieces pieces;
  explicit VoiceEngine(int32_t load_type = QNDR_VOICE_LOAD_MEMMAP) {
    EXPECT_EQ(QNDREN_engine_load_voice(engine, voice_file().c_str(), nullptr, load_type), 1);
    id = QNDREN_engine_open_channel_with_voice(engine, 1);
    EXPECT_GT(id, 0);
    pieces.channel = QNDREN_channel_get(engine, id);
    EXPECT_EQ(QNDREN_engine_set_callback(engine, id, &pieces, on_piece), 1);
  }
};

const char kLong[] =
    "The director of the school was a dignified white haired gentleman who walked slowly "
    "through the long corridors every morning and greeted the children by their names";

TEST(QndrenUsel, WithoutPipeliningEachPhraseIsDeliveredOnceWhenItsSearchIsDone) {
  QN_REQUIRE_VOICE();
  VoiceEngine v;
  ASSERT_EQ(QNDREN_channel_synth_get_type(v.engine, v.id), QNDREN_SYNTH_USEL);
  QNDREN_engine_channel_speak(v.engine, v.id, kLong, -1, 1);
  ASSERT_FALSE(v.pieces.all.empty());
  for (const Piece &p : v.pieces.all) {
    EXPECT_EQ(p.status, QNDR_SPURT_LTC_END);
    EXPECT_EQ(p.d.wav_mk, 0);
    EXPECT_EQ(p.d.wav_done, p.d.wav_sz - 1);
  }
  EXPECT_EQ(v.pieces.all.size(), static_cast<size_t>(v.pieces.phrase));
}

TEST(QndrenUsel, WithPipeliningAudioLeavesWhileThePhraseIsStillSearched) {
  QN_REQUIRE_VOICE();
  VoiceEngine v;
  ASSERT_EQ(QNDREN_channel_set_phone_min_max(v.engine, v.id, 4, 8), 1);
  QNDREN_engine_channel_speak(v.engine, v.id, kLong, -1, 1);
  ASSERT_GT(v.pieces.all.size(), static_cast<size_t>(v.pieces.phrase));
  // Some piece went out before its phrase's search reached the last unit.
  bool early = false;
  for (const Piece &p : v.pieces.all) early = early || p.status == QNDR_SPURT_LTC_START;
  EXPECT_TRUE(early);
  // The pieces of each phrase follow each other: no sample twice, none left out, the words in
  // order, and the last piece of each phrase ends with its final mark.
  std::vector<std::vector<int16_t>> joined(static_cast<size_t>(v.pieces.phrase));
  std::vector<std::string> words;
  int32_t next = 0, phrase = 0;
  for (const Piece &p : v.pieces.all) {
    if (p.phrase != phrase) {
      phrase = p.phrase;
      next = 0;
    }
    EXPECT_EQ(p.d.wav_mk, next);
    next = p.d.wav_done + 1;
    auto &j = joined[static_cast<size_t>(p.phrase - 1)];
    j.insert(j.end(), p.d.samples.begin(), p.d.samples.end());
    for (const std::string &w : speaktest::of_type(p.d.items, "WORD")) words.push_back(w);
  }
  ASSERT_EQ(v.pieces.phrase_audio.size(), joined.size());
  for (size_t i = 0; i < joined.size(); ++i) EXPECT_EQ(joined[i], v.pieces.phrase_audio[i]) << i;
  std::string text;
  for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
  EXPECT_EQ(text, "the director of the school was a dignified white haired gentleman who walked slowly "
                  "through the long corridors every morning and greeted the children by their names");
}

// With the lattice's save flag on, the nominee store is emptied after every early decision while
// the decided units are still to be rendered. Whatever the load type (token data in memory, read
// from the voice file, audio left in the file, or mapped), every phrase is searched to its end
// and sounds exactly as without saving.
TEST(QndrenUsel, SavingTheNomineesKeepsTheDecidedUnitsUnderEveryLoadType) {
  QN_REQUIRE_VOICE();
  std::vector<std::vector<int16_t>> want;
  {
    VoiceEngine plain(QNDR_VOICE_LOAD_MEMORY);
    ASSERT_EQ(QNDREN_channel_set_phone_min_max(plain.engine, plain.id, 4, 8), 1);
    QNDREN_engine_channel_speak(plain.engine, plain.id, kLong, -1, 1);
    want = plain.pieces.phrase_audio;
  }
  ASSERT_FALSE(want.empty());
  for (int32_t type : {QNDR_VOICE_LOAD_MEMORY, QNDR_VOICE_LOAD_EMB, QNDR_VOICE_LOAD_EMB_AUDIO, QNDR_VOICE_LOAD_MEMMAP}) {
    SCOPED_TRACE(type);
    VoiceEngine v(type);
    ASSERT_EQ(QNDREN_channel_set_phone_min_max(v.engine, v.id, 4, 8), 1);
    QNDR_ltc_vtbctrl *control = QNDR_ltcmgr_vtbctrl(v.pieces.channel->spurt);
    ASSERT_NE(control, nullptr);
    control->save = 1;
    QNDREN_engine_channel_speak(v.engine, v.id, kLong, -1, 1);
    ASSERT_FALSE(v.pieces.all.empty());
    // The last piece of every phrase comes when its search has reached the last unit.
    for (size_t i = 0; i < v.pieces.all.size(); ++i) {
      if (i + 1 == v.pieces.all.size() || v.pieces.all[i + 1].phrase != v.pieces.all[i].phrase) {
        EXPECT_EQ(v.pieces.all[i].status, QNDR_SPURT_LTC_END) << "phrase " << v.pieces.all[i].phrase;
      }
    }
    for (const Piece &p : v.pieces.all)
      for (const std::string &e : speaktest::of_type(p.d.items, "ERROR")) ADD_FAILURE() << e;
    EXPECT_EQ(v.pieces.phrase_audio, want);
  }
}

}  // namespace

// After a phrase the channel hands out the report of the units its lattice chose: the header,
// then one line of fourteen fields per unit, in the order of the phrase's words.
TEST(QndrenUsel, TheLastUnitsAreTheLatticesChoice) {
  QN_REQUIRE_VOICE();
  VoiceEngine v;
  // Before any phrase: the header alone.
  const char *none = QNDREN_engine_chan_get_last_units(v.engine, v.id);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(std::string(none).find("diphone next_best"), 0u);
  EXPECT_EQ(std::string(none).find('\n'), std::string(none).size() - 1);
  QNDREN_engine_channel_speak(v.engine, v.id, "The long corridors.", -1, 1);
  const char *report = QNDREN_engine_chan_get_last_units(v.engine, v.id);
  ASSERT_NE(report, nullptr);
  std::vector<std::string> lines;
  std::string line;
  for (const char *c = report; *c; ++c) {
    if (*c != '\n') {
      line += *c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  EXPECT_TRUE(line.empty());
  ASSERT_GT(lines.size(), 1u);
  EXPECT_EQ(lines[0], "diphone next_best tkidx sptid srcs srcm srce vce_p1 vce_p2 tgt_cost cum_cost no_slots "
                      "pipebreak p1_word");
  const QNDR_spurt *s = QNDREN_engine_chan_get_last_spurt_struct(v.engine, v.id);
  EXPECT_EQ(static_cast<int32_t>(lines.size()) - 1, QNDR_spurt_no_units(s));
  std::vector<std::string> words;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t sp; (sp = lines[i].find(' ', at)) != std::string::npos; at = sp + 1)
      fields.push_back(lines[i].substr(at, sp - at));
    fields.push_back(lines[i].substr(at));
    ASSERT_EQ(fields.size(), 14u) << lines[i];
    if (fields[13] != "-" && (words.empty() || words.back() != fields[13])) words.push_back(fields[13]);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"the", "long", "corridors"}));
}
