// Audio buffer: samples, transcription, joining, clearing thresholds, the image form and its
// corrupt-input table, the dumps (JSON judged by python3's json), and linear growth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "audio/qndr_abuf.h"
#include "tests/audio/audio_tools.h"
#include "tests/common/qn_alloc_count.h"

namespace {

using audiotest::Buf;

// Tests one audio buffer, which holds 16-bit samples beside a list of timed items such as phones,
// words and marks, by calling its functions and then reading its fields directly. Samples enter as
// doubles through this helper, or straight into room made by an extend call, after which the
// writer sets the count. Items are appended with names, which the buffer keeps in a shared text
// store that can move as it grows. Later tests carry both parts through joining, copying, listing
// and a flat image that can be read in place, and then damage that image.
void add_samples(QNDR_abuf *b, const std::vector<double> &v) {
  QNTP_doublearray *a = QNTP_doublearray_from_double(v.data(), static_cast<int64_t>(v.size()));
  QNDR_abuf_append_wav(b, a);
  QNTP_doublearray_delete(a);
}

// Copies the text into a std::string before the dynamic string is deleted, since the pointer it
// gives out would not outlive it.
std::string printl(const QNDR_abuf_trans *t) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNDR_abuf_trans_printl(t, s);
  std::string out = QNTP_dystr_cstr(s);
  QNTP_dystr_delete(s);
  return out;
}

// 4-aligned storage for images.
std::vector<uint32_t> image_of(const QNDR_abuf *b) {
  // Rounds up to whole words, so up to three zero bytes may follow the image proper. The check
  // below compares the writer's end pointer with the announced size, which catches a size function
  // and a writer that have drifted apart.
  std::vector<uint32_t> words(static_cast<size_t>((QNDR_abuf_data_sz(b) + 3) / 4));
  char *end = QNDR_abuf_fill_data(b, reinterpret_cast<char *>(words.data()));
  EXPECT_EQ(end - reinterpret_cast<char *>(words.data()), QNDR_abuf_data_sz(b));
  return words;
}

TEST(Abuf, NewBufferIsEmptyWithFrameArrays) {
  Buf b(22050);
  EXPECT_EQ(QNDR_abuf_wav_sz(b), 0);
  EXPECT_EQ(QNDR_abuf_wav_srate(b), 22050);
  EXPECT_EQ(QNDR_abuf_trans_sz(b), 0);
  EXPECT_EQ(QNDR_abuf_wav_mk(b), 0);
  EXPECT_EQ(QNDR_abuf_wav_done(b), 0);
  EXPECT_EQ(QNDR_abuf_trans_mk(b), 0);
  EXPECT_EQ(QNDR_abuf_trans_done(b), 0);
  EXPECT_EQ(QNDR_abuf_reverb_mk(b), 0);
  EXPECT_NE(b->bands, nullptr);
  EXPECT_NE(b->frame_ends, nullptr);
  EXPECT_NE(b->coefs, nullptr);
  QNDR_abuf_clear(b);
  // A cleared buffer differs from a new one here: the last finished item is -1 after clearing but
  // 0 at creation. Code that tests for emptiness should use the item count instead.
  EXPECT_EQ(QNDR_abuf_trans_done(b), -1);
}

// Accessors answer null with a fixed value instead of crashing, and the values differ: counts give
// 0, positions and phone codes give -1, and names give an empty string.
TEST(Abuf, NullBufferAndItemGiveTheNullResults) {
  EXPECT_EQ(QNDR_abuf_wav_sz(nullptr), 0);
  EXPECT_EQ(QNDR_abuf_wav_srate(nullptr), 0);
  EXPECT_EQ(QNDR_abuf_wav_data(nullptr), nullptr);
  EXPECT_EQ(QNDR_abuf_wav(nullptr, 0), 0);
  EXPECT_EQ(QNDR_abuf_wav_mk(nullptr), 0);
  EXPECT_EQ(QNDR_abuf_wav_done(nullptr), 0);
  EXPECT_EQ(QNDR_abuf_added_wav_sz(nullptr), 0);
  EXPECT_EQ(QNDR_abuf_wav_mk_data(nullptr), nullptr);
  EXPECT_EQ(QNDR_abuf_wav_extend(nullptr, 5), nullptr);
  EXPECT_EQ(QNDR_abuf_trans_sz(nullptr), 0);
  EXPECT_EQ(QNDR_abuf_trans_done(nullptr), -1);
  EXPECT_EQ(QNDR_abuf_get_trans(nullptr, 0), nullptr);
  EXPECT_EQ(QNDR_abuf_trans_append(nullptr, "a", 1, 0, 0.0f, 1.0f), -1);
  EXPECT_EQ(QNDR_abuf_append(nullptr, nullptr), nullptr);
  EXPECT_EQ(QNDR_abuf_copy(nullptr), nullptr);
  EXPECT_EQ(QNDR_abuf_data_sz(nullptr), 0);
  QNDR_abuf_clear(nullptr);
  QNDR_abuf_set_wav(nullptr, nullptr, 3);
  QNDR_abuf_limit_trans(nullptr, 1.0f);
  QNDR_add_word_end(nullptr, 1.0f);
  QNDR_abuf_delete(nullptr);
  EXPECT_STREQ(QNDR_abuf_trans_name(nullptr), "");
  // 3 is also a valid item type, so this result alone does not reveal a null item.
  EXPECT_EQ(QNDR_abuf_trans_type(nullptr), 3u);
  EXPECT_EQ(QNDR_abuf_trans_start(nullptr), -1.0f);
  EXPECT_EQ(QNDR_abuf_trans_end(nullptr), -1.0f);
  EXPECT_EQ(QNDR_abuf_trans_start_sample(nullptr), -1);
  EXPECT_EQ(QNDR_abuf_trans_end_sample(nullptr), -1);
  EXPECT_EQ(QNDR_abuf_trans_phone_stress(nullptr), -1);
  EXPECT_EQ(QNDR_abuf_trans_phone_sylval(nullptr), 0u);
  EXPECT_EQ(QNDR_abuf_trans_sapi_viseme(nullptr), -1);
  EXPECT_EQ(QNDR_abuf_trans_disney_viseme(nullptr), -1);
  EXPECT_EQ(QNDR_abuf_trans_sapi_phoneid(nullptr), -1);
  EXPECT_EQ(QNDR_abuf_trans_mac_phoneid(nullptr), -1);
}

// Room is the present count plus the request, rounded up to a multiple of ten: 0 + 13 gives 20,
// and later 20 + 5 gives 30. The count itself never moves here, so the writer has to set it.
TEST(Abuf, ExtendRoundsCapacityToTenAndZeroesNewRoom) {
  Buf b;
  int16_t *w = QNDR_abuf_wav_extend(b, 13);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(b->wav_cap, 20);
  EXPECT_EQ(QNDR_abuf_wav_sz(b), 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(w[i], 0);
  for (int i = 0; i < 20; ++i) w[i] = 7;
  b->wav_sz = 20;
  // Capacity exactly the need is grown as the helper does: the need rounded up, new room zero.
  w = QNDR_abuf_wav_extend(b, 5);
  EXPECT_EQ(b->wav_cap, 30);
  for (int i = 20; i < 30; ++i) EXPECT_EQ(w[i], 0);
  // The returned pointer is the start of the store, not the end of the samples, so index 19 is
  // still the last old sample. It must be taken afresh after each extend, because growth may move
  // the store.
  EXPECT_EQ(w[19], 7);
  // A capacity above the need is kept.
  QNDR_abuf_wav_extend(b, 3);
  EXPECT_EQ(b->wav_cap, 30);
}

TEST(Abuf, AppendedValuesSaturateInsteadOfWrapping) {
  Buf b;
  add_samples(b, {0.0, 1.9, -1.9, 32767.0, 32768.0, 40000.0, -32768.0, -32769.0, -1e9,
                  std::numeric_limits<double>::quiet_NaN()});
  // Fractions are cut toward zero, values beyond the 16-bit range stop at its ends, and a value
  // that is no number becomes silence. A plain cast of such doubles would be undefined in C++.
  std::vector<int16_t> want = {0, 1, -1, 32767, 32767, 32767, -32768, -32768, -32768, 0};
  ASSERT_EQ(QNDR_abuf_wav_sz(b), static_cast<int32_t>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(QNDR_abuf_wav(b, static_cast<int32_t>(i)), want[i]) << i;
  EXPECT_EQ(QNDR_abuf_wav(b, -1), 0);
  // Index 10 equals the count. Reads outside the samples give 0, which a caller cannot tell from a
  // silent sample.
  EXPECT_EQ(QNDR_abuf_wav(b, 10), 0);
}

// An index equal to the array's length, 5, or a negative one appends nothing; -1 is not taken to
// mean the whole array.
TEST(Abuf, AppendWavOffsetTakesValuesFromTheIndexOn) {
  QNTP_doublearray *a = QNTP_doublearray_new();
  for (int i = 0; i < 5; ++i) QNTP_doublearray_add(a, i * 10.0);
  struct Case {
    int32_t first;
    std::vector<int16_t> want;
  } cases[] = {{0, {0, 10, 20, 30, 40}}, {3, {30, 40}}, {4, {40}}, {5, {}}, {-1, {}}};
  for (const Case &c : cases) {
    Buf b;
    QNDR_abuf_append_wav_offset(b, a, c.first);
    ASSERT_EQ(QNDR_abuf_wav_sz(b), static_cast<int32_t>(c.want.size())) << c.first;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(QNDR_abuf_wav(b, static_cast<int32_t>(i)), c.want[i]);
  }
  QNTP_doublearray_delete(a);
}

TEST(Abuf, SetWavNeverWritesPastTheSampleCount) {
  Buf b;
  add_samples(b, {1, 2, 3});
  QNDR_abuf_wav_extend(b, 100);
  std::vector<int16_t> src(50, 9);
  // Overwrites existing samples and does not lengthen the buffer: 50 values are offered, but the
  // count is 3, so three are taken even though the store has room for more than a hundred.
  QNDR_abuf_set_wav(b, src.data(), 50);
  EXPECT_EQ(QNDR_abuf_wav_sz(b), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(QNDR_abuf_wav(b, i), 9);
  // Checks the first place past the count, which has to stay zero for whatever is mixed in there
  // next.
  EXPECT_EQ(b->wav[3], 0);
  QNDR_abuf_set_wav(b, src.data(), -4);
  EXPECT_EQ(QNDR_abuf_wav(b, 0), 9);
}

TEST(Abuf, DeliveryMarkAccessors) {
  Buf b;
  add_samples(b, std::vector<double>(200, 1.0));
  b->wav_mk = 50;
  b->wav_done = 99;
  // Both marks are inclusive, so samples 50 to 99 make 99 - 50 + 1 = 50.
  EXPECT_EQ(QNDR_abuf_added_wav_sz(b), 50);
  EXPECT_EQ(QNDR_abuf_wav_mk_data(b), b->wav + 50);
  b->wav_mk = 0;
  EXPECT_EQ(QNDR_abuf_wav_mk_data(b), b->wav);
  b->wav_mk = 500;
  // A mark beyond the samples is held at the count. The pointer is then one past the last sample:
  // fine to compare with, but there is no sample there to read.
  EXPECT_EQ(QNDR_abuf_wav_mk_data(b), b->wav + 200);
  QNDR_abuf_set_reverb_mk(b, 120);
  EXPECT_EQ(QNDR_abuf_reverb_mk(b), 120);
  QNDR_abuf_wav_clear(b);
  EXPECT_EQ(QNDR_abuf_reverb_mk(b), 0);
  EXPECT_EQ(QNDR_abuf_wav_mk(b), 0);
}

TEST(Abuf, TimesAndSamplesOfAppendedItems) {
  Buf b(16000);
  // Argument order differs between the two append calls: this one takes the type last, after start
  // and end in samples, while the one below takes it before the times in seconds.
  int32_t i0 = QNDR_abuf_trans_append_sample_startend(b, "sil", -1, -5, 8000, 0);
  int32_t i1 = QNDR_abuf_trans_append(b, "m", 1, 2, -0.5f, -1.0f);
  int32_t i2 = QNDR_abuf_trans_append(b, "w", 1, 1, 0.25f, 0.123f);
  ASSERT_EQ(i0, 0);
  ASSERT_EQ(i1, 1);
  ASSERT_EQ(i2, 2);
  QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, 0);
  // A negative sample position means no position, and it is stored as -1 in both units. The end,
  // 8000 at 16000 Hz, becomes 0.5 seconds.
  EXPECT_EQ(QNDR_abuf_trans_start(t), -1.0f);
  EXPECT_EQ(QNDR_abuf_trans_start_sample(t), -1);
  EXPECT_EQ(QNDR_abuf_trans_end_sample(t), 8000);
  EXPECT_FLOAT_EQ(QNDR_abuf_trans_end(t), 0.5f);
  t = QNDR_abuf_get_trans(b, 1);
  // For times, -1 alone means none. Another negative such as -0.5 is raised to 0, which is why
  // this item has a start but no end.
  EXPECT_EQ(QNDR_abuf_trans_start_sample(t), 0);
  EXPECT_EQ(QNDR_abuf_trans_start(t), 0.0f);
  EXPECT_EQ(QNDR_abuf_trans_end(t), -1.0f);
  EXPECT_EQ(QNDR_abuf_trans_end_sample(t), -1);
  t = QNDR_abuf_get_trans(b, 2);
  EXPECT_EQ(QNDR_abuf_trans_start_sample(t), 4000);
  EXPECT_EQ(QNDR_abuf_trans_end(t), 0.123f);  // the time is kept as given
  // 0.123 seconds at 16000 Hz is sample 1968. The time is not recomputed from that position, so it
  // keeps the caller's exact value.
  EXPECT_EQ(QNDR_abuf_trans_end_sample(t), 1968);
  EXPECT_EQ(QNDR_abuf_trans_sapi_viseme(t), -1);
  EXPECT_EQ(QNDR_abuf_trans_mac_phoneid(t), -1);
  // A word has no stress, yet the answer is 0 and not the -1 given for a missing item. The viseme
  // and phone codes do use -1 for an item without one.
  EXPECT_EQ(QNDR_abuf_trans_phone_stress(t), 0);
  EXPECT_EQ(QNDR_abuf_get_trans(b, 3), nullptr);
  EXPECT_EQ(QNDR_abuf_get_trans(b, -1), nullptr);
  EXPECT_EQ(b->type_sz[0] + b->type_sz[1] + b->type_sz[2] + b->type_sz[3], 3);
  // Types outside the four are refused, so the type counts always add up.
  EXPECT_EQ(QNDR_abuf_trans_append(b, "x", 1, 4, 0.0f, 0.0f), -1);
  EXPECT_EQ(QNDR_abuf_trans_sz(b), 3);
}

TEST(Abuf, PhoneNamesWithASuffixAreShownShortened) {
  struct Case {
    const char *name;
    uint32_t type;
    const char *shown;
    bool shortened;
  } cases[] = {
      {"ae 1", 0, "ae", true}, {"ae12", 0, "ae", true}, {"ae1", 0, "ae1", false},
      {"a1", 0, "a1", false},  {"x 1", 1, "x 1", false}, {"x 1", 0, "x", true},
      {"sil", 0, "sil", false},
  };
  for (const Case &c : cases) {
    Buf b;
    int32_t i = QNDR_abuf_trans_append(b, c.name, -1, c.type, 0.0f, 0.1f);
    QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, i);
    EXPECT_STREQ(QNDR_abuf_trans_name(t), c.shown) << c.name;
    // In the shortened rows the shown name is the given one less its last two characters: "ae 1"
    // and "ae12" both become "ae". A lone digit with no space before it stays, as in "ae1", and so
    // does a suffix on anything but a phone.
    if (c.shortened) {
      ASSERT_NE(t->full_name, nullptr) << c.name;
      EXPECT_STREQ(t->full_name, c.name);
    } else {
      // The full name is null when nothing was cut, so code that wants the original must fall back
      // to the shown name.
      EXPECT_EQ(t->full_name, nullptr) << c.name;
    }
  }
}

TEST(Abuf, NameTextGrowsInStepsOf2000AndNamesFollowIt) {
  Buf b;
  std::vector<std::string> names;
  for (int i = 0; i < 2001; ++i) {
    std::string n(1, static_cast<char>('a' + i % 26));
    names.push_back(n);
    QNDR_abuf_trans_append(b, n.c_str(), 1, 2, 0.0f, 0.0f);
    // 1000 one-character names fill the first 2000 bytes exactly; the next one grows the text.
    if (i == 999) {
      EXPECT_EQ(b->text_cap, 2000);
    }
    if (i == 1000) {
      EXPECT_EQ(b->text_cap, 4000);
    }
  }
  // Each one-letter name takes two bytes with its terminator, so 2001 of them need 4002, and the
  // capacity goes up to the next step of 2000.
  EXPECT_EQ(b->text_sz, 4002);
  EXPECT_EQ(b->text_cap, 6000);
  // Growing can move the text, and items hold pointers to their names. Reading all of them back
  // shows that the pointers were moved along with it; a missed one would read freed memory.
  for (int i = 0; i < 2001; ++i) EXPECT_EQ(QNDR_abuf_trans_name(QNDR_abuf_get_trans(b, i)), names[i]) << i;
  // Shortened phone names keep pointing at the moved text too.
  Buf p;
  // At five bytes a name this is 15000 bytes, enough for several growths with both the short and
  // the full name in use.
  for (int i = 0; i < 3000; ++i) QNDR_abuf_trans_append(p, "ae 1", 4, 0, 0.0f, 0.0f);
  for (int i = 0; i < 3000; ++i) {
    QNDR_abuf_trans *t = QNDR_abuf_get_trans(p, i);
    ASSERT_STREQ(t->full_name, "ae 1");
    ASSERT_STREQ(t->name, "ae");
  }
}

TEST(Abuf, ItemCapacityGrowsBy300) {
  Buf b;
  for (int i = 0; i < 301; ++i) QNDR_abuf_trans_append(b, "a", 1, 0, 0.0f, 0.0f);
  // 300 items fill the first block, and item 301 adds a second one of the same size.
  EXPECT_EQ(b->trans_cap, 600);
}

TEST(Abuf, ClearingShrinksOnlyOversizedStores) {
  struct Case {
    int items;
    // 1500 slots are cut back to 300 while 1200 are kept, so the limit lies between them. Both
    // counts are multiples of 300, which is why the capacity equals the count before clearing.
    int want_cap;
  } cases[] = {{1500, 300}, {1200, 1200}};
  for (const Case &c : cases) {
    Buf b;
    for (int i = 0; i < c.items; ++i) QNDR_abuf_trans_append(b, "abcdefg", 7, 2, 0.0f, 0.0f);
    EXPECT_EQ(b->trans_cap, c.items);
    QNDR_abuf_trans_clear(b);
    EXPECT_EQ(b->trans_cap, c.want_cap);
    EXPECT_EQ(QNDR_abuf_trans_sz(b), 0);
    EXPECT_EQ(QNDR_abuf_trans_mk(b), 0);
    EXPECT_EQ(QNDR_abuf_trans_done(b), -1);
    EXPECT_EQ(b->text_sz, 0);
    // 1500 names of 8 bytes took 12000 bytes of names, 1200 took 9600: both above 8000.
    EXPECT_EQ(b->text_cap, 2000);
    EXPECT_EQ(b->type_sz[2], 0);
  }
  Buf small;
  for (int i = 0; i < 10; ++i) QNDR_abuf_trans_append(small, "abc", 3, 2, 0.0f, 0.0f);
  QNDR_abuf_trans_clear(small);
  EXPECT_EQ(small->text_cap, 2000);
  EXPECT_EQ(small->trans_cap, 300);
  // Appending starts again at index 0, which shows that the retained stores are usable and the
  // count was truly reset.
  EXPECT_EQ(QNDR_abuf_trans_append(small, "x", 1, 2, 0.0f, 0.0f), 0);
  EXPECT_STREQ(QNDR_abuf_trans_name(QNDR_abuf_get_trans(small, 0)), "x");
}

TEST(Abuf, ClearingFreesOnlyStoresAboveSixtySeconds) {
  struct Case {
    // Sixty seconds at 16000 Hz is 960000 samples. Exactly that many are kept and ten more are
    // freed, so the limit is strict; ten is the smallest excess, since capacity moves in tens.
    int32_t cap;
    bool freed;
  } cases[] = {{60 * 16000 + 10, true}, {60 * 16000, false}};
  for (const Case &c : cases) {
    Buf b(16000);
    QNDR_abuf_wav_extend(b, c.cap);
    ASSERT_EQ(b->wav_cap, c.cap);
    b->wav_sz = c.cap;
    // Marks one sample in each thousand, so that the zero check below would notice a clear that
    // merely reset the count.
    for (int32_t i = 0; i < c.cap; i += 1000) b->wav[i] = 5;
    QNDR_abuf_clear(b);
    EXPECT_EQ(QNDR_abuf_wav_sz(b), 0);
    if (c.freed) {
      EXPECT_EQ(b->wav_cap, 0);
      // The pointer goes to null together with the capacity. Code holding the old sample pointer
      // across a clear must fetch it again.
      EXPECT_EQ(b->wav, nullptr);
    } else {
      EXPECT_EQ(b->wav_cap, c.cap);
      bool zero = true;
      for (int32_t i = 0; i < c.cap; ++i) zero = zero && b->wav[i] == 0;
      EXPECT_TRUE(zero);
    }
  }
}

// However a phrase wrote the store, clearing leaves it zero up to its capacity: the next phrase
// mixes into what lies past its count.
TEST(Abuf, ClearingLeavesTheWholeCapacityZero) {
  struct Case {
    const char *what;
    std::function<void(QNDR_abuf *)> write;
  } cases[] = {
      {"room written past the count", [](QNDR_abuf *b) {
         // The sample count stays 0 throughout this case, so a clear that wiped up to the count
         // would leave both values behind.
         int16_t *w = QNDR_abuf_wav_extend(b, 500);
         w[499] = 3;
         w[10] = 4;
       }},
      {"count cut back after writing", [](QNDR_abuf *b) {
         QNDR_abuf_wav_extend(b, 4000);
         for (int i = 0; i < 4000; ++i) b->wav[i] = 1;
         b->wav_sz = 4000;
         // Cutting the count hides 3900 written samples. The count at the time of clearing is no
         // measure of how far the store was used.
         b->wav_sz = 100;
       }},
      {"long phrase, cleared, then a short one written past its count", [](QNDR_abuf *b) {
         QNDR_abuf_wav_extend(b, 50000);
         for (int i = 0; i < 50000; ++i) b->wav[i] = 2;
         b->wav_sz = 50000;
         QNDR_abuf_wav_clear(b);
         // The large store from the first phrase is still there, so this small request gets its
         // start. The write at index 29 lies past both the final count of 5 and anything the count
         // ever showed in this phrase.
         int16_t *w = QNDR_abuf_wav_extend(b, 30);
         w[29] = 9;
         b->wav_sz = 5;
       }},
      {"a small room asked for inside a large store", [](QNDR_abuf *b) {
         QNDR_abuf_wav_extend(b, 20000);
         QNDR_abuf_wav_clear(b);
         int16_t *w = QNDR_abuf_wav_extend(b, 8000);
         for (int i = 0; i < 8000; ++i) w[i] = -1;
       }},
      {"a count set by the writer over samples it wrote", [](QNDR_abuf *b) {
         QNDR_abuf_wav_extend(b, 20000);
         QNDR_abuf_wav_clear(b);
         // Asks for 10 samples but then writes 12000, which stays inside the retained 20000.
         // Tracking the requested room is therefore not enough either; the count set afterwards
         // has to be considered too.
         QNDR_abuf_wav_extend(b, 10);
         for (int i = 0; i < 12000; ++i) b->wav[i] = 6;
         b->wav_sz = 12000;
       }},
      {"appended and grown several times", [](QNDR_abuf *b) {
         // The lengths run from 3000 to 18000 and add up to 63000 samples, forcing the store to
         // grow between writes.
         for (int k = 0; k < 6; ++k) add_samples(b, std::vector<double>(3000 * (k + 1), 7.0));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Buf b(16000);
    c.write(b);
    const int32_t cap = b->wav_cap;
    QNDR_abuf_wav_clear(b);
    // These stores lie below the sixty-second limit, so clearing has to zero them in place. A
    // freed store would make the check below prove nothing.
    ASSERT_EQ(b->wav_cap, cap);
    int32_t nonzero = 0;
    for (int32_t i = 0; i < cap; ++i) nonzero += b->wav[i] != 0;
    EXPECT_EQ(nonzero, 0);
    // A second phrase sees only zeros past its count, however large its room.
    int16_t *w = QNDR_abuf_wav_extend(b, cap + 100);
    ASSERT_NE(w, nullptr);
    nonzero = 0;
    // Asking for 100 more than the old capacity forces a growth, so this scan covers the kept part
    // and the added part together.
    for (int32_t i = 0; i < b->wav_cap; ++i) nonzero += w[i] != 0;
    EXPECT_EQ(nonzero, 0);
  }
}

// An item's times become sample positions whatever the rate and the time: none stays none, and
// a product that is no number (an endless time at rate 0) is the first sample.
TEST(Abuf, ItemTimesBecomeSamplesForAnyRate) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A time that is no number counts as none, like -1. An endless time at 16000 Hz stops at the
  // largest 32-bit position, while at rate 0 its product is no number and gives 0. Negative rates
  // give negative products, which are raised to 0.
  struct Case {
    int32_t rate;
    float time;
    int32_t sample;
  } cases[] = {
      {16000, 0.5f, 8000}, {16000, -1.0f, -1}, {16000, nan, -1},    {16000, -0.5f, 0},
      {16000, inf, INT32_MAX}, {0, inf, 0},    {0, 2.0f, 0},        {-5, 1.0f, 0}, {-5, inf, 0},
  };
  for (const Case &c : cases) {
    Buf b(c.rate);
    ASSERT_EQ(QNDR_abuf_trans_append(b, "a", -1, 1, c.time, c.time), 0);
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(b, 0);
    EXPECT_EQ(t->start_sample, c.sample) << c.rate << " " << c.time;
    EXPECT_EQ(t->end_sample, c.sample) << c.rate << " " << c.time;
  }
}

TEST(Abuf, LimitTransKeepsItemsStartingUpToT) {
  Buf b;
  const float starts[] = {0.0f, 0.5f, 1.0f, 1.5f};
  const uint32_t types[] = {0, 1, 0, 2};
  for (int i = 0; i < 4; ++i) QNDR_abuf_trans_append(b, "ae 1", -1, types[i], starts[i], starts[i] + 0.5f);
  // The limit looks at starts alone and includes the limit itself: the item from 1.0 to 1.5 stays
  // although it ends later, and the one starting at 1.5 goes.
  QNDR_abuf_limit_trans(b, 1.0f);
  EXPECT_EQ(QNDR_abuf_trans_sz(b), 3);
  EXPECT_EQ(b->type_sz[0], 2);
  EXPECT_EQ(b->type_sz[1], 1);
  EXPECT_EQ(b->type_sz[2], 0);
  // The names of the dropped items leave the name text with them.
  EXPECT_EQ(b->text_sz, 15);
  QNDR_abuf_trans_append(b, "z", 1, 2, 2.0f, 2.0f);
  EXPECT_STREQ(QNDR_abuf_trans_name(QNDR_abuf_get_trans(b, 3)), "z");
}

TEST(Abuf, PhoneIndexLookupAndWordEnd) {
  Buf b;
  QNDR_abuf_trans_append(b, "w", 1, 1, 0.0f, 0.0f);
  int32_t p = QNDR_abuf_trans_append(b, "a", 1, 0, 0.0f, 0.1f);
  QNDR_abuf_get_trans(b, p)->pidx = 4;
  int32_t m = QNDR_abuf_trans_append(b, "m", 1, 2, 0.1f, 0.1f);
  QNDR_abuf_get_trans(b, m)->pidx = 5;
  EXPECT_EQ(QNDR_abuf_trans_pidx2idx(b, 4), p);
  EXPECT_EQ(QNDR_abuf_trans_pidx2idx(b, 5), -1);  // only PHONE items count
  QNDR_add_word_end(b, 0.75f);
  // The end goes to the word at index 0 even though a phone and a mark follow it, so the item
  // changed need not be the last one.
  EXPECT_EQ(QNDR_abuf_trans_end(QNDR_abuf_get_trans(b, 0)), 0.75f);
  // The end in samples is not brought up to date with the new time. Code that needs a word's end
  // after this call should read the time.
  EXPECT_EQ(QNDR_abuf_trans_end_sample(QNDR_abuf_get_trans(b, 0)), 0);
  QNDR_abuf_get_trans(b, p)->stress = '2';
  // Stress is stored as a digit character and returned as a number, so '2' comes back as 2.
  EXPECT_EQ(QNDR_abuf_trans_phone_stress(QNDR_abuf_get_trans(b, p)), 2);
}

// Joining shifts the source's positions by the destination's sample count, here 1600. A source
// item starting at 400 lands on 2000, or 0.125 seconds at 16000 Hz.
TEST(Abuf, AppendJoinsSamplesAndItemsShiftedByTheDestination) {
  Buf dst(16000), src(16000);
  add_samples(dst, std::vector<double>(1600, 1.0));
  for (int i = 0; i < 3; ++i) {
    int32_t k = QNDR_abuf_trans_append_sample_startend(dst, "d", 1, i * 100, i * 100 + 99, 2);
    QNDR_abuf_get_trans(dst, k)->pidx = 10 + i;
    QNDR_abuf_get_trans(dst, k)->sapi_viseme = 20 + i;
  }
  add_samples(src, std::vector<double>(800, 2.0));
  for (int i = 0; i < 2; ++i) {
    int32_t k = QNDR_abuf_trans_append_sample_startend(src, i ? "b" : "ae 1", -1, i * 400, i * 400 + 399, 0);
    QNDR_abuf_trans *t = QNDR_abuf_get_trans(src, k);
    t->pidx = i;
    t->sapi_viseme = 30 + i;
    t->disney_viseme = 40 + i;
    t->stress = '1';
    t->mac_phoneid = 50 + i;
  }
  EXPECT_EQ(QNDR_abuf_append(dst, src), dst.b);
  EXPECT_EQ(QNDR_abuf_wav_sz(dst), 2400);
  EXPECT_EQ(QNDR_abuf_wav(dst, 1599), 1);
  EXPECT_EQ(QNDR_abuf_wav(dst, 1600), 2);
  ASSERT_EQ(QNDR_abuf_trans_sz(dst), 5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(QNDR_abuf_get_trans(dst, i)->pidx, 10 + i);
    EXPECT_EQ(QNDR_abuf_trans_sapi_viseme(QNDR_abuf_get_trans(dst, i)), 20 + i);
  }
  for (int i = 0; i < 2; ++i) {
    QNDR_abuf_trans *t = QNDR_abuf_get_trans(dst, 3 + i);
    // Phone indexes are copied unshifted, so after a join the numbering starts again at 0 for the
    // added items and may repeat one from the destination.
    EXPECT_EQ(t->pidx, i);
    EXPECT_EQ(QNDR_abuf_trans_sapi_viseme(t), 30 + i);
    EXPECT_EQ(QNDR_abuf_trans_disney_viseme(t), 40 + i);
    EXPECT_EQ(QNDR_abuf_trans_mac_phoneid(t), 50 + i);
    EXPECT_EQ(QNDR_abuf_trans_phone_stress(t), 1);
    EXPECT_EQ(QNDR_abuf_trans_start_sample(t), 1600 + i * 400);
    EXPECT_FLOAT_EQ(QNDR_abuf_trans_start(t), 0.1f + i * 0.025f);
  }
  EXPECT_STREQ(QNDR_abuf_trans_name(QNDR_abuf_get_trans(dst, 3)), "ae");
  EXPECT_STREQ(QNDR_abuf_get_trans(dst, 3)->full_name, "ae 1");
  // The counts by type have to be added up along with the items: two phones came from the source
  // and three marks were there before.
  EXPECT_EQ(dst->type_sz[0], 2);
  EXPECT_EQ(dst->type_sz[2], 3);
  // A buffer appended to itself is left as it is.
  QNDR_abuf_append(dst, dst);
  // Reading from a buffer while growing it would chase its own end and its moving store, so the
  // item count must still be 5.
  EXPECT_EQ(QNDR_abuf_trans_sz(dst), 5);
}

TEST(Abuf, CopyExtractAndBytes) {
  Buf b(8000);
  add_samples(b, {1, 2, 3, 4, 5});
  QNDR_abuf_trans_append(b, "x", 1, 2, 0.0f, 0.0f);
  b->wav_mk = 1;
  b->wav_done = 3;
  b->trans_mk = 0;
  b->trans_done = 0;
  Buf c(QNDR_abuf_copy(b));
  EXPECT_EQ(QNDR_abuf_wav_srate(c), 8000);
  EXPECT_EQ(QNDR_abuf_wav_sz(c), 5);
  EXPECT_EQ(QNDR_abuf_trans_sz(c), 1);
  EXPECT_EQ(QNDR_abuf_wav_mk(c), 1);
  // Delivery marks go with a copy, so the copy resumes where the original stood instead of
  // starting over.
  EXPECT_EQ(QNDR_abuf_wav_done(c), 3);
  EXPECT_EQ(QNDR_abuf_trans_done(c), 0);
  struct Case {
    int32_t start, length;
    int32_t want;  // samples, -1 for null
  } cases[] = {{0, 5, 5}, {1, 2, 2}, {3, 10, 2}, {5, 3, 0}, {6, 1, -1}, {-1, 2, -1}, {0, -1, -1}};
  for (const Case &k : cases) {
    QNDR_abuf *e = QNDR_abuf_extract(b, k.start, k.length);
    if (k.want < 0) {
      EXPECT_EQ(e, nullptr) << k.start << " " << k.length;
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(QNDR_abuf_wav_sz(e), k.want);
    if (k.want > 0) {
      // The samples are 1 to 5 in order, so the first one extracted is its position plus one.
      EXPECT_EQ(QNDR_abuf_wav(e, 0), k.start + 1);
    }
    // Extracted audio comes without its items, even the one at time 0 that falls within several of
    // these ranges.
    EXPECT_EQ(QNDR_abuf_trans_sz(e), 0);
    QNDR_abuf_delete(e);
  }
  const int16_t raw[3] = {-2, 300, 7};
  // Five bytes hold two whole 16-bit samples; the odd byte at the end is dropped, and the value 7
  // never appears.
  Buf p(QNDR_abuf_new_pythonstr(reinterpret_cast<const char *>(raw), 5, 16000));
  ASSERT_EQ(QNDR_abuf_wav_sz(p), 2);
  EXPECT_EQ(QNDR_abuf_wav(p, 0), -2);
  EXPECT_EQ(QNDR_abuf_wav(p, 1), 300);
}

TEST(Abuf, JsonListingOfItems) {
  Buf b;
  QNDR_abuf_trans_append(b, "x", 1, 2, 0.5f, 0.5f);
  EXPECT_EQ(printl(QNDR_abuf_get_trans(b, 0)), "{\"type\":\"mark\",\"name\":\"x\",\"start\":0.500,\"end\":0.500}");
  QNDR_abuf_trans_append(b, "ae 1", 4, 0, 0.0f, 0.125f);
  // The listing shows the short name, so the stress suffix of "ae 1" does not reach the reader of
  // the JSON.
  EXPECT_EQ(printl(QNDR_abuf_get_trans(b, 1)), "{\"type\":\"phoneme\",\"name\":\"ae\",\"start\":0.000,\"end\":0.125}");
  // Writes the field directly, since appending refuses such a type. The listing must still be one
  // valid object, with an error in place of the item.
  QNDR_abuf_get_trans(b, 0)->type = 7;
  EXPECT_EQ(printl(QNDR_abuf_get_trans(b, 0)), "{\"error\":\"unknown QNDR_abuf_trans type\"}");
}

// Names come from markup: every listing must stay JSON whatever the name holds.
TEST(Abuf, JsonListingEscapesNamesAsPythonReadsThem) {
  const std::string names[] = {"say \"hi\"", "back\\slash", "tab\there", "line\nend", "bell\x07", "caf\xc3\xa9"};
  Buf b;
  std::string lines;
  for (const std::string &n : names) {
    int32_t i = QNDR_abuf_trans_append(b, n.c_str(), -1, 1, 0.0f, 1.0f);
    // One object goes on each line. A newline inside a name must therefore come out escaped, or
    // the reader would see two broken lines.
    lines += printl(QNDR_abuf_get_trans(b, i)) + "\n";
  }
  qntest::TempFile f("abuf_json");
  ASSERT_TRUE(qntest::write_file(f.path, lines));
  // Python prints names as hex, which contains no spaces or control characters, so the three
  // fields can be split on white space whatever the name was.
  std::string out = audiotest::python("import json\n"
                                      "for line in open('" + f.path + "', encoding='utf-8'):\n"
                                      "  o = json.loads(line)\n"
                                      "  print(o['type'], o['end'], o['name'].encode('utf-8').hex())");
  std::istringstream in(out);
  for (const std::string &n : names) {
    std::string type, end, hex;
    in >> type >> end >> hex;
    EXPECT_EQ(type, "word");
    // The listing writes 1.000, and Python prints the number it read as 1.0.
    EXPECT_EQ(end, "1.0");
    std::string want;
    // The unsigned type matters for bytes above 0x7f: a signed char holding 0xc3 would be widened
    // as a negative number and print as more than two digits.
    for (unsigned char c : n) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", c);
      want += h;
    }
    EXPECT_EQ(hex, want) << n;
  }
}

TEST(Abuf, TextDump) {
  Buf b(16000);
  add_samples(b, {1, 2});
  QNDR_abuf_trans_append(b, "sil", 3, 0, 0.0f, 0.25f);
  QNDR_abuf_trans_append(b, "hello", 5, 1, 0.25f, 0.25f);
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNDR_abuf_print(b, s);
  EXPECT_STREQ(QNTP_dystr_cstr(s),
               "abuf: 2 samples at 16000 Hz, 2 items\n"
               "PHONE  0.000 0.250 sil\n"
               "WORD   0.250 0.250 hello\n");
  QNTP_dystr_clear(s);
  QNDR_abuf_printl(b, s);
  EXPECT_STREQ(QNTP_dystr_cstr(s), "");
  QNTP_dystr_delete(s);
  EXPECT_STREQ(QNDR_ABUF_TRANS_TYPE_NAMES[4], "NO_TYPES");
  // The name table ends with a null entry after the "NO_TYPES" one, so it can be walked without
  // knowing its length.
  EXPECT_EQ(QNDR_ABUF_TRANS_TYPE_NAMES[5], nullptr);
}

TEST(Abuf, ImageOfThreeSamplesAndTwoItemsTakes60Bytes) {
  Buf b(16000);
  add_samples(b, {100, -200, 300});
  QNDR_abuf_trans_append(b, "sil", -1, 0, 0.0f, 0.5f);
  QNDR_abuf_trans_append(b, "a", -1, 1, 0.5f, 0.75f);
  // Twenty bytes of head, two item types (8), a start and an end for each item (16), three samples
  // padded to four (8), and six bytes of names padded to eight.
  EXPECT_EQ(QNDR_abuf_data_sz(b), 60);
  EXPECT_EQ(QNDR_abuf_desc_sz(b), 4);
  uint32_t desc[8];
  EXPECT_EQ(QNDR_abuf_fill_desc(b, desc), desc + 8);
  // The first number of each pair is a count with padding included, and 7 * 4 + 4 * 4 + 4 * 2 + 8
  // gives the same 60 bytes.
  const uint32_t want_desc[8] = {7, 1, 4, 3, 4, 2, 8, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(desc[i], want_desc[i]) << i;
  std::vector<uint32_t> img = image_of(b);
  EXPECT_EQ(img[0], 3u);
  // The head holds the unpadded length of the names, "sil" and "a" with their terminators,
  // although they occupy eight bytes.
  EXPECT_EQ(img[1], 6u);
  EXPECT_EQ(img[2], 2u);
  EXPECT_EQ(img[3], 1u);
  EXPECT_EQ(img[4], 16000u);
  Buf r(QNDR_abuf_new_const(img.data(), 60));
  ASSERT_NE(r.b, nullptr);
  EXPECT_EQ(QNDR_abuf_wav_sz(r), 3);
  EXPECT_EQ(QNDR_abuf_wav(r, 1), -200);
  EXPECT_EQ(QNDR_abuf_wav_srate(r), 16000);
  ASSERT_EQ(QNDR_abuf_trans_sz(r), 2);
  EXPECT_STREQ(QNDR_abuf_trans_name(QNDR_abuf_get_trans(r, 1)), "a");
  EXPECT_EQ(QNDR_abuf_trans_type(QNDR_abuf_get_trans(r, 1)), 1u);
  EXPECT_EQ(QNDR_abuf_trans_end(QNDR_abuf_get_trans(r, 1)), 0.75f);
  // Sample positions are not in the image. This one is worked out on reading, from 0.5 seconds at
  // 16000 Hz.
  EXPECT_EQ(QNDR_abuf_trans_start_sample(QNDR_abuf_get_trans(r, 1)), 8000);
  EXPECT_EQ(r->wav_cap, 0);  // not owned
  // The read-only buffer writes its own image back unchanged.
  std::vector<uint32_t> again = image_of(r);
  EXPECT_EQ(again, img);
}

// A buffer made from an image reads the caller's memory until something changes it. Each kind of
// writing is tried here, because any one that forgot to copy first would alter the image.
TEST(Abuf, ReadOnlyBufferCopiesBeforeItIsWritten) {
  Buf b(16000);
  add_samples(b, {1, 2, 3, 4});
  QNDR_abuf_trans_append(b, "ae 1", -1, 0, 0.0f, 0.5f);
  std::vector<uint32_t> img = image_of(b);
  // An untouched copy to compare with after the writes; the buffer works over img itself, which
  // also has to outlive it.
  const std::vector<uint32_t> before = img;
  Buf r(QNDR_abuf_new_const(img.data(), static_cast<int64_t>(img.size() * 4)));
  ASSERT_NE(r.b, nullptr);
  EXPECT_STREQ(QNDR_abuf_trans_name(QNDR_abuf_get_trans(r, 0)), "ae");
  add_samples(r, {5, 6});
  const int16_t ones[2] = {9, 9};
  QNDR_abuf_set_wav(r, ones, 2);
  for (int i = 0; i < 40; ++i) QNDR_abuf_trans_append(r, "name", 4, 2, 0.0f, 0.0f);
  EXPECT_EQ(QNDR_abuf_wav_sz(r), 6);
  EXPECT_EQ(QNDR_abuf_wav(r, 0), 9);
  EXPECT_EQ(QNDR_abuf_wav(r, 4), 5);
  EXPECT_STREQ(QNDR_abuf_get_trans(r, 0)->full_name, "ae 1");
  EXPECT_EQ(img, before);
  QNDR_abuf_clear(r);
  // Clearing zeroes samples and resets the text, so it too must reach the buffer's own stores and
  // never the image.
  EXPECT_EQ(img, before);
}

// Images come from voice files: every count, offset and name must fit the bytes given.
TEST(Abuf, CorruptImagesAreRefused) {
  Buf b(16000);
  add_samples(b, {1, 2, 3});
  QNDR_abuf_trans_append(b, "sil", -1, 0, 0.0f, 0.5f);
  QNDR_abuf_trans_append(b, "a", -1, 1, 0.5f, 0.75f);
  const std::vector<uint32_t> good = image_of(b);
  // The image has words 0 to 4 as head, 5 and 6 as types, 7 to 10 as times, 11 and 12 as samples,
  // and 13 and 14 as names. An item takes 12 bytes, so a count of 0x40000000 gives a product that
  // is 0 in 32 bits and would seem to fit. Overwriting word 13 removes the first terminator,
  // leaving one name for two items.
  const int64_t size = 60;
  struct Case {
    const char *what;
    int word;       // word to change, -1 for none
    uint32_t value;
    int64_t size;
    int offset;     // bytes to misalign the image by
  } cases[] = {
      {"whole image", -1, 0, size, 0},
      {"one byte short", -1, 0, size - 1, 0},
      {"shorter than the head", -1, 0, 19, 0},
      {"misaligned", -1, 0, size, 2},
      {"sample count past the end", 0, 100, size, 0},
      {"sample count above 2^31", 0, 0x80000001u, size, 0},
      {"name bytes past the end", 1, 64, size, 0},
      {"item count past the end", 2, 3, size, 0},
      {"item count wraps", 2, 0x40000000u, size, 0},
      {"item type 4", 5, 4, size, 0},
      {"names not terminated", 13, 0x61616161u, size, 0},
      {"fewer names than items", 1, 4, size, 0},
  };
  for (const Case &c : cases) {
    // One word longer than the image, so that a shift of two bytes stays inside the vector.
    std::vector<uint32_t> img(good.size() + 1);
    char *base = reinterpret_cast<char *>(img.data()) + c.offset;
    std::memcpy(base, good.data(), good.size() * 4);
    if (c.word >= 0) std::memcpy(base + 4 * c.word, &c.value, 4);
    QNDR_abuf *r = QNDR_abuf_new_const(base, c.size);
    bool accepted = r != nullptr;
    // Runs for refused images as well, where the pointer is null and deleting does nothing.
    QNDR_abuf_delete(r);
    EXPECT_EQ(accepted, c.word < 0 && c.size == size && c.offset == 0) << c.what;
  }
  EXPECT_EQ(QNDR_abuf_new_const(nullptr, 60), nullptr);
}

#if QN_ALLOC_COUNTING
// A vocoder appends one frame at a time; the store must not be copied per frame.
TEST(Abuf, AppendingFrameByFrameAllocatesLogarithmically) {
  Buf b(16000);
  QNTP_doublearray *frame = QNTP_doublearray_new();
  for (int i = 0; i < 80; ++i) QNTP_doublearray_add(frame, i);
  // Counting starts after the frame has been built, so its own allocations are left out, and it
  // stops before the checks, which may allocate too.
  g_allocations = 0;
  g_counting = true;
  for (int f = 0; f < 20000; ++f) {
    QNDR_abuf_append_wav(b, frame);
    QNDR_abuf_trans_append(b, "ph", 2, 0, 0.0f, 0.0f);
  }
  g_counting = false;
  EXPECT_EQ(QNDR_abuf_wav_sz(b), 1600000);
  EXPECT_EQ(b->wav_cap, 1600000);  // the visible rule: the need rounded up to 10
  // The capacity above rises by 80 with each frame, yet fewer than 100 allocations serve 20000
  // frames of samples and items. Real room must therefore be taken in larger steps than the
  // capacity field shows.
  EXPECT_LT(g_allocations, 100);
  QNTP_doublearray_delete(frame);
}
#endif

}  // namespace
