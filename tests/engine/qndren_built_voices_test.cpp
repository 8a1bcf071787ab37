// The two voices the build makes, through the engine: every load type loads them and gives the
// same speech; what the caller hears and what it is told, the phones, words and marks of every
// delivery judged against the samples they come with (a host times its phoneme, word and sync
// callbacks by these items, so an item ahead of its audio, or at sample 0, comes too early by as
// much; where the speech starts and ends after a pause is read from the audio itself, by its
// energy); and a phrase of markup alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/qndren_channel.h"
#include "engine/qndren_internal.h"
#include "engine/qndren_speak.h"
#include "tests/engine/engine_fixture.h"

namespace {

struct Item {
  std::string type, name;
  int32_t start, end;
};

// One call of the audio callback.
struct Delivery {
  int32_t wav_mk, wav_done;
  std::vector<Item> items;
};

// The deliveries of one phrase, and its samples once the phrase is out.
struct Phrase {
  std::vector<Delivery> deliveries;
  std::vector<int16_t> samples;
  std::vector<Item> items() const {
    std::vector<Item> all;
    for (const Delivery &d : deliveries) all.insert(all.end(), d.items.begin(), d.items.end());
    return all;
  }
};

struct Heard {
  std::vector<Phrase> phrases;
};

void record(QNDR_abuf *b, void *user) {
  auto *h = static_cast<Heard *>(user);
  if (b->wav_mk == 0 && b->trans_mk == 0) h->phrases.emplace_back();
  if (h->phrases.empty()) return;
  Phrase &p = h->phrases.back();
  Delivery d{b->wav_mk, b->wav_done, {}};
  for (int32_t i = b->trans_mk; i <= b->trans_done; ++i) {
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, i);
    d.items.push_back({QNDR_ABUF_TRANS_TYPE_NAMES[QNDR_abuf_trans_type(t)], QNDR_abuf_trans_name(t),
                       t->start_sample, t->end_sample});
  }
  p.deliveries.push_back(d);
  for (int32_t i = b->wav_mk; i <= b->wav_done && i < b->wav_sz; ++i) p.samples.push_back(b->wav[i]);
}

constexpr int32_t kRate = 16000;
constexpr int32_t kWindow = kRate / 200;  // 5 ms

double rms(const std::vector<int16_t> &s, int32_t from, int32_t to) {
  from = std::max(from, 0);
  to = std::min<int32_t>(to, static_cast<int32_t>(s.size()));
  if (to <= from) return 0.0;
  double e = 0.0;
  for (int32_t i = from; i < to; ++i) e += static_cast<double>(s[i]) * s[i];
  return std::sqrt(e / (to - from));
}

// The loudest 5 ms window of the phrase.
double peak(const std::vector<int16_t> &s) {
  double top = 0.0;
  for (int32_t i = 0; i + kWindow <= static_cast<int32_t>(s.size()); i += kWindow)
    top = std::max(top, rms(s, i, i + kWindow));
  return top;
}

// Where the speech is heard: a 5 ms window above 3% of the phrase's loudest one. The first such
// window from a sample on, and the last one before a sample (its end); -1 when there is none.
bool loud(const std::vector<int16_t> &s, int32_t at, double top) { return rms(s, at, at + kWindow) > 0.03 * top; }

int32_t onset_from(const std::vector<int16_t> &s, int32_t from, double top) {
  for (int32_t i = std::max(from, 0); i + kWindow <= static_cast<int32_t>(s.size()); ++i)
    if (loud(s, i, top)) return i;
  return -1;
}

int32_t offset_before(const std::vector<int16_t> &s, int32_t before, double top) {
  for (int32_t i = std::min<int32_t>(before, static_cast<int32_t>(s.size())) - kWindow; i >= 0; --i)
    if (loud(s, i, top)) return i + kWindow;
  return -1;
}

bool is_pause(const Item &i) { return i.type == "PHONE" && (i.name == "sil" || i.name == "pau"); }

class QndrenBuiltVoices : public testing::TestWithParam<const char *> {
 protected:
  Heard speak(const char *text, int32_t load_type = QNDR_VOICE_LOAD_MEMORY) {
    enginetest::Engine engine;
    EXPECT_EQ(QNDREN_engine_load_voice(engine, enginetest::built_voice(GetParam()).c_str(), nullptr, load_type),
              1)
        << load_type;
    const int32_t id = QNDREN_engine_open_channel_with_voice(engine, 1);
    Heard heard;
    EXPECT_EQ(QNDREN_engine_set_callback(engine, id, &heard, record), 1);
    // The plug-in's pipe length: a DNN phrase may come in pieces.
    QNDREN_channel_set_pipe_length(engine, id, 3200);
    QNDREN_engine_channel_speak(engine, id, text, -1, 1);
    return heard;
  }
};

// Pauses of different lengths before the phrases (the first has the text's opening pause), each
// followed by speech that starts with a vowel or a nasal, so that its onset is plain in the
// energy (a weak fricative such as the "th" of "the" is not).
const char kPauses[] =
    "<speak>A cat. <break time='700ms'/> A dog ran home. <break time='300ms'/> Every man "
    "<mark name='m1'/> waved. <break time='1200ms'/> Now we go home.</speak>";

TEST_P(QndrenBuiltVoices, ItemsComeWithTheirSamples) {
  QN_REQUIRE_EN_TPDB();
  QN_REQUIRE_BUILT_VOICE(GetParam());
  const Heard heard = speak(kPauses);
  ASSERT_EQ(heard.phrases.size(), 4u);
  int32_t user_marks = 0;
  for (size_t k = 0; k < heard.phrases.size(); ++k) {
    SCOPED_TRACE("phrase " + std::to_string(k));
    const Phrase &p = heard.phrases[k];
    const int32_t size = static_cast<int32_t>(p.samples.size());
    ASSERT_GT(size, kRate / 4);
    // Each delivery's items lie within the samples delivered with them, or before: nothing the
    // caller is told runs ahead of what it has heard.
    int32_t next = 0;
    for (const Delivery &d : p.deliveries) {
      EXPECT_EQ(d.wav_mk, next);
      next = d.wav_done + 1;
      for (const Item &i : d.items) {
        EXPECT_GE(i.start, 0) << i.name;
        EXPECT_LE(i.end, d.wav_done) << i.name;
        EXPECT_LE(i.start, i.end) << i.name;
      }
    }
    EXPECT_EQ(next, size);
    const std::vector<Item> items = p.items();
    // Phones never go backwards and never overlap: each starts at or after the end of the one
    // before it (a pause's last sample may be the next phone's first).
    const Item *last = nullptr;
    for (const Item &i : items) {
      if (i.type != "PHONE") continue;
      if (last) {
        EXPECT_GE(i.start, last->end) << last->name << " " << i.name;
      }
      last = &i;
    }
    ASSERT_NE(last, nullptr);
    // Every word's mark and its word item stand on the word's first phone, its first sample. The
    // first word's mark is the leading pause's: a pause the markup leaves empty is made 1 ms
    // long on the DNN road, and the mark stays at its start.
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].type != "WORD") continue;
      size_t ph = i + 1;
      while (ph < items.size() && items[ph].type != "PHONE") ++ph;
      ASSERT_LT(ph, items.size()) << items[i].name;
      EXPECT_EQ(items[i].start, items[ph].start) << items[i].name;
      size_t m = i;
      while (m > 0 && items[m - 1].type != "MARK" && is_pause(items[m - 1])) --m;
      ASSERT_GT(m, 0u) << items[i].name;
      const Item &mark = items[m - 1];
      EXPECT_EQ(mark.name.compare(0, 5, "qntk_"), 0) << mark.name;
      EXPECT_LE(mark.start, items[i].start) << items[i].name;
      EXPECT_GE(mark.start, items[i].start - kRate / 1000) << items[i].name;
    }
    // A user's mark between two words stands where the second begins.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
      if (items[i].name != "m1") continue;
      ++user_marks;
      size_t w = i + 1;
      while (w < items.size() && items[w].type != "WORD") ++w;
      ASSERT_LT(w, items.size());
      EXPECT_EQ(items[w].name, "waved");
      EXPECT_EQ(items[i].start, items[w].start);
    }

    // Against the audio: speech starts after the leading pause where the first phone starts,
    // and it ends in the last phone. Each pause is quiet.
    const double top = peak(p.samples);
    size_t first = 0;
    while (first < items.size() && (items[first].type != "PHONE" || is_pause(items[first]))) ++first;
    ASSERT_LT(first, items.size());
    const Item &opening = items[first];
    if (opening.start > kRate / 10) {
      const int32_t heard_from = onset_from(p.samples, 0, top);
      EXPECT_GE(heard_from, opening.start - kRate / 100) << opening.name;
      EXPECT_LE(heard_from, opening.start + kRate / 25) << opening.name;
    }
    const int32_t heard_to = offset_before(p.samples, size, top);
    for (const Item &i : items) {
      if (!is_pause(i) || i.end - i.start < kRate / 10) continue;
      // The pause's own samples, less 20 ms at either end where a fade may lie.
      EXPECT_LT(rms(p.samples, i.start + kRate / 50, i.end - kRate / 50), 0.01 * top) << i.start;
    }
    // The speech ends in its last phone (a closing stop may be silent at its end), or at most
    // 40 ms after it; the trailing pause comes last.
    const Item *final_phone = nullptr;
    for (const Item &i : items)
      if (i.type == "PHONE" && !is_pause(i)) final_phone = &i;
    ASSERT_NE(final_phone, nullptr);
    EXPECT_GE(heard_to, final_phone->start) << final_phone->name;
    EXPECT_LE(heard_to, final_phone->end + kRate / 25) << final_phone->name;
    EXPECT_TRUE(is_pause(*last));
    EXPECT_EQ(last->end, size - 1);
    EXPECT_EQ(items.back().name, k + 1 == heard.phrases.size() ? "qndr_final" : "qndr_spurt_final");
  }
  EXPECT_EQ(user_marks, 1);
}

// Memory, token data and audio left in the file, audio alone left there, mapped: the same voice,
// and so the same speech with the same items.
TEST_P(QndrenBuiltVoices, EveryLoadTypeSpeaksTheSame) {
  QN_REQUIRE_EN_TPDB();
  QN_REQUIRE_BUILT_VOICE(GetParam());
  const Heard memory = speak("Hello there.");
  ASSERT_EQ(memory.phrases.size(), 1u);
  ASSERT_GT(memory.phrases[0].samples.size(), static_cast<size_t>(kRate / 2));
  for (int32_t type : {QNDR_VOICE_LOAD_EMB, QNDR_VOICE_LOAD_EMB_AUDIO, QNDR_VOICE_LOAD_MEMMAP}) {
    SCOPED_TRACE(type);
    const Heard h = speak("Hello there.", type);
    ASSERT_EQ(h.phrases.size(), 1u);
    EXPECT_EQ(h.phrases[0].samples, memory.phrases[0].samples);
    const std::vector<Item> a = h.phrases[0].items(), b = memory.phrases[0].items();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].name, b[i].name);
      EXPECT_EQ(a[i].start, b[i].start);
    }
  }
}

// A phrase of markup alone has no phone, and still its pauses and marks reach the caller: a
// host waiting for its sync callback or its end of speech would otherwise wait for ever.
TEST_P(QndrenBuiltVoices, APhraseOfMarkupAloneDeliversItsMarks) {
  QN_REQUIRE_EN_TPDB();
  QN_REQUIRE_BUILT_VOICE(GetParam());
  for (const char *text : {"<speak><mark name='m1'/></speak>", "<speak><mark name='m1'/><break time='300ms'/></speak>"}) {
    SCOPED_TRACE(text);
    const Heard h = speak(text);
    ASSERT_EQ(h.phrases.size(), 1u);
    const Phrase &p = h.phrases[0];
    ASSERT_EQ(p.deliveries.size(), 1u);
    std::vector<std::string> marks;
    for (const Item &i : p.items()) {
      if (i.type == "MARK") marks.push_back(i.name);
      // Within the samples; a phrase without any has its items at 0.
      EXPECT_LE(i.end, std::max<int32_t>(static_cast<int32_t>(p.samples.size()) - 1, 0)) << i.name;
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"m1", "qndr_spurt_final", "qndr_final"}));
    for (int16_t v : p.samples) ASSERT_EQ(v, 0);
  }
  // The break is heard as its silence.
  const Heard pause = speak("<speak><mark name='m1'/><break time='300ms'/></speak>");
  ASSERT_EQ(pause.phrases.size(), 1u);
  EXPECT_GE(pause.phrases[0].samples.size(), static_cast<size_t>(kRate * 3 / 10));
}

INSTANTIATE_TEST_SUITE_P(Voices, QndrenBuiltVoices, testing::Values("usel", "dnn"));

}  // namespace
