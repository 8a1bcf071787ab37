// Audio library: adding, looking up by name and by index, and what a library owns.
#include <gtest/gtest.h>

#include "audio/qndr_abuf_library.h"
#include "audio/qndr_abuf_library_internal.h"
#include "audio/qndr_track.h"
#include "tests/audio/audio_tools.h"
#include "voice/qndr_voice.h"
#include "voice/qndr_voice_parts.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using audiotest::Buf;

// Checks a store of named audio buffers at two levels: the qn::alib functions on a library held
// directly, and the QNDR_abuf_library calls that reach a library through its voice. Entries go in
// with a name and a description, then come back by name as a buffer or by index as text. The later
// tests write a library to a flat image, read it back, and damage single bytes to see the reader
// refuse. The Library and Voice structs free what they create when a test ends, so a failed ASSERT
// still releases it.
struct Library {
  QNDR_abuf_library *l = QNDR_abuf_library_new();
  ~Library() { QNDR_abuf_library_delete(l); }
};

// Names are compared by content and length: the first add passes -1 to take the whole string and
// the second passes 5, yet both mean "hello". The second call changes nothing and still returns
// the count, 1, so the return value cannot tell a caller whether its audio was taken.
TEST(AbufLibrary, AddingTheSameNameTwiceKeepsTheFirstAudio) {
  Library lib;
  ASSERT_NE(lib.l, nullptr);
  EXPECT_EQ(lib.l->capacity, 100);
  Buf first(16000), second(8000);
  // Extending makes room but leaves the sample count at 0, so the count is set by hand on the next
  // line; without it the buffer would hold no samples to look up later.
  QNDR_abuf_wav_extend(first, 3);
  first->wav_sz = 3;
  first->wav[1] = 77;
  QNDR_abuf_trans_append(first, "ae 1", -1, 0, 0.0f, 0.1f);
  first->wav_done = 2;
  EXPECT_EQ(qn::alib::add(lib.l, first, "hello", -1, "a greeting, longer", 10), 1);
  EXPECT_EQ(qn::alib::add(lib.l, second, "hello", 5, "other", -1), 1);
  EXPECT_EQ(qn::alib::size(lib.l), 1);
  EXPECT_STREQ(qn::alib::name(lib.l, 0), "hello");
  // The length of 10 given to add cuts "a greeting, longer" after its first ten characters.
  EXPECT_STREQ(qn::alib::description(lib.l, 0), "a greeting");
  // Index 1 equals the count and -1 lies below the range. Both give an empty string rather than
  // null, so callers can print the result without a check.
  EXPECT_STREQ(qn::alib::description(lib.l, 1), "");
  EXPECT_STREQ(qn::alib::name(lib.l, -1), "");
  QNDR_abuf *got = qn::alib::get(lib.l, "hello", -1);
  ASSERT_NE(got, nullptr);
  EXPECT_NE(got, first.b);  // a copy of its own
  EXPECT_EQ(QNDR_abuf_wav_srate(got), 16000);
  EXPECT_EQ(QNDR_abuf_wav(got, 1), 77);
  EXPECT_EQ(QNDR_abuf_wav_done(got), 2);
  EXPECT_STREQ(QNDR_abuf_get_trans(got, 0)->full_name, "ae 1");
  EXPECT_EQ(qn::alib::get(lib.l, "absent", -1), nullptr);
  // A prefix is no match: "hel" with length 3 must not find "hello".
  EXPECT_EQ(qn::alib::get(lib.l, "hel", 3), nullptr);
  // Refused: no buffer, an empty name.
  EXPECT_EQ(qn::alib::add(lib.l, nullptr, "x", 1, "", 0), 1);
  // A refused add reports the unchanged count, the same value that a repeated name gives.
  EXPECT_EQ(qn::alib::add(lib.l, first, "", 0, "", 0), 1);
}

TEST(AbufLibrary, ArraysGrowBy100) {
  Library lib;
  Buf b(16000);
  for (int i = 0; i < 250; ++i) {
    std::string n = "item" + std::to_string(i);
    // Each name is new, so the returned count runs from 1 to 250. The capacity passes 100 and then
    // 200 on the way and ends at 300.
    EXPECT_EQ(qn::alib::add(lib.l, b, n.c_str(), -1, n.c_str(), -1), i + 1);
  }
  EXPECT_EQ(lib.l->capacity, 300);
  // Steps of 37 visit 0, 37, 74, 111, 148, 185 and 222, which puts samples in all three blocks of
  // 100 and shows that entries survive both growths.
  for (int i = 0; i < 250; i += 37) {
    std::string n = "item" + std::to_string(i);
    EXPECT_EQ(qn::alib::name(lib.l, i), n);
    EXPECT_EQ(qn::alib::description(lib.l, i), n);
    EXPECT_NE(qn::alib::get(lib.l, n.c_str(), -1), nullptr);
  }
}

TEST(AbufLibrary, NullLibrary) {
  EXPECT_EQ(qn::alib::size(nullptr), 0);
  EXPECT_EQ(qn::alib::add(nullptr, nullptr, "x", 1, "", 0), 0);
  EXPECT_EQ(qn::alib::get(nullptr, "x", 1), nullptr);
  EXPECT_STREQ(qn::alib::name(nullptr, 0), "");
  EXPECT_STREQ(qn::alib::description(nullptr, 0), "");
  QNDR_abuf_library_delete(nullptr);
}

// A voice being built, whose parts table frees its library with it. The audio families'
// functions are the table's entries as they are.
struct Voice {
  // The destructor body deletes the voice while this table is still alive, since members are
  // destroyed after the body has run. The voice was given the table's address, so that order
  // matters.
  QNDR_voice_parts parts{};
  QNDR_voice *v = QNDR_voice_new_empty(0);
  Voice() {
    parts.abuf_library_delete = QNDR_abuf_library_delete;
    parts.abuf_clear = QNDR_abuf_clear;
    parts.abuf_delete = QNDR_abuf_delete;
    parts.track_delete = QNDR_track_delete;
    QNDR_voice_set_parts(v, &parts);
  }
  ~Voice() { QNDR_voice_delete(v); }
};

// Builds a buffer with one word item and one phone item and hands it to the caller. Sample i holds
// i * 100 - 50, so index 0 is -50 and index 4 is 350. Values fit 16 bits up to index 328, which
// bounds n at 329.
QNDR_abuf *recording(int32_t rate, int n, const char *phone) {
  QNDR_abuf *b = QNDR_abuf_new(rate);
  QNDR_abuf_wav_extend(b, n);
  for (int i = 0; i < n; ++i) b->wav[i] = static_cast<int16_t>(i * 100 - 50);
  b->wav_sz = n;
  QNDR_abuf_trans_append(b, "greeting", -1, 1, 0.0f, 0.0f);
  QNDR_abuf_trans_append(b, phone, -1, 0, 0.0f, 0.01f);
  return b;
}

TEST(AbufLibrary, TheVoicesLibrary) {
  Voice voice;
  ASSERT_NE(voice.v, nullptr);
  EXPECT_EQ(QNDR_abuf_library_size(voice.v), 0);
  EXPECT_STREQ(QNDR_abuf_library_get_name(voice.v, 0), "");
  Buf a(recording(16000, 5, "ae 1")), b(recording(16000, 7, "t"));
  EXPECT_EQ(QNDR_abuf_library_add(voice.v, a, "hello", -1, "first", -1), 1);
  EXPECT_EQ(QNDR_abuf_library_add(voice.v, b, "hello", -1, "second", -1), 1);
  EXPECT_EQ(QNDR_abuf_library_size(voice.v), 1);
  EXPECT_STREQ(QNDR_abuf_library_get_name(voice.v, 0), "hello");
  EXPECT_STREQ(QNDR_abuf_library_get_description(voice.v, 0), "first");
  EXPECT_STREQ(QNDR_abuf_library_get_description(voice.v, 1), "");
  // Five samples identify the first recording; the second, added under the same name, has seven.
  EXPECT_EQ(QNDR_abuf_wav_sz(QNDR_abuf_library_get(voice.v, "hello", 5)), 5);
  EXPECT_EQ(QNDR_abuf_library_get(voice.v, "bye", -1), nullptr);
  EXPECT_EQ(QNDR_abuf_library_add(nullptr, a, "x", 1, "", 0), 0);
  EXPECT_EQ(QNDR_abuf_library_size(nullptr), 0);
  EXPECT_EQ(QNDR_abuf_library_get(nullptr, "hello", 5), nullptr);
}

std::vector<uint32_t> library_image(const QNDR_abuf_library *lib) {
  // Rounds the byte size up to whole words. Word storage gives the alignment the reader insists
  // on, and the vector's zero fill makes any tail bytes predictable, so two images can be compared
  // word by word.
  std::vector<uint32_t> words(static_cast<size_t>((QNDR_abuf_library_data_sz(lib) + 3) / 4));
  char *end = QNDR_abuf_library_fill_data(lib, reinterpret_cast<char *>(words.data()));
  EXPECT_EQ(static_cast<uint64_t>(end - reinterpret_cast<char *>(words.data())), QNDR_abuf_library_data_sz(lib));
  return words;
}

TEST(AbufLibrary, ImageRoundTripAndDescription) {
  Library lib;
  Buf a(recording(16000, 5, "ae 1")), b(recording(8000, 8, "t"));
  qn::alib::add(lib.l, a, "hello", -1, "says hello", -1);
  qn::alib::add(lib.l, b, "hullo", -1, "", -1);
  // 4 + descriptions (11 + 1 bytes) + the dictionary (4 + 12) + two buffer images.
  uint64_t want = 4 + 12 + 16 + QNDR_abuf_data_sz(qn::alib::get(lib.l, "hello", -1)) +
                  QNDR_abuf_data_sz(qn::alib::get(lib.l, "hullo", -1));
  EXPECT_EQ(QNDR_abuf_library_data_sz(lib.l), want);
  // Counted in pairs of words, hence the doubled vector below: two pairs for the library's count
  // and descriptions, two for the dictionary, and four for each of the two buffers.
  EXPECT_EQ(QNDR_abuf_library_desc_sz(lib.l), 2u + 2u + 8u);
  std::vector<uint32_t> desc(2 * QNDR_abuf_library_desc_sz(lib.l));
  EXPECT_EQ(QNDR_abuf_library_fill_desc(lib.l, desc.data()), desc.data() + desc.size());
  EXPECT_EQ(desc[0], 1u);
  EXPECT_EQ(desc[1], 1u);
  // "says hello" with its terminator takes 11 bytes and the empty description takes 1.
  EXPECT_EQ(desc[2], 12u);
  EXPECT_EQ(desc[3], 0u);
  EXPECT_EQ(desc[4], 1u);   // the dictionary's count
  EXPECT_EQ(desc[6], 12u);  // its words "hello" and "hullo"
  std::vector<uint32_t> img = library_image(lib.l);
  QNDR_abuf_library *back = QNDR_abuf_library_new_const(img.data(), img.size() * 4);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(qn::alib::size(back), 2);
  EXPECT_STREQ(qn::alib::name(back, 1), "hullo");
  EXPECT_STREQ(qn::alib::description(back, 0), "says hello");
  EXPECT_STREQ(qn::alib::description(back, 1), "");
  QNDR_abuf *h = qn::alib::get(back, "hello", -1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(QNDR_abuf_wav_sz(h), 5);
  EXPECT_EQ(QNDR_abuf_wav(h, 4), 350);
  // The image keeps the full phone name, and the short form is worked out again on reading.
  EXPECT_STREQ(QNDR_abuf_trans_name(QNDR_abuf_get_trans(h, 1)), "ae");
  EXPECT_EQ(QNDR_abuf_wav_srate(qn::alib::get(back, "hullo", -1)), 8000);
  // A library read over its image writes the same image, and cannot be added to.
  EXPECT_EQ(library_image(back), img);
  // The refused add returns the count the image came with, 2.
  EXPECT_EQ(qn::alib::add(back, a, "new", -1, "", 0), 2);
  QNDR_abuf_library_delete(back);
  Library empty;
  std::vector<uint32_t> e = library_image(empty.l);
  // One zero word is the library's count and the other the dictionary's; with no entries there are
  // no text bytes between them.
  EXPECT_EQ(e, (std::vector<uint32_t>{0, 0}));
  QNDR_abuf_library *eb = QNDR_abuf_library_new_const(e.data(), 8);
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(qn::alib::size(eb), 0);
  QNDR_abuf_library_delete(eb);
}

// Library images come from voice files: every part must fit the bytes given.
TEST(AbufLibrary, CorruptImagesAreRefused) {
  Library lib;
  Buf a(recording(16000, 5, "ae 1")), b(recording(8000, 8, "t"));
  qn::alib::add(lib.l, a, "hello", -1, "says hello", -1);
  qn::alib::add(lib.l, b, "hullo", -1, "", -1);
  const std::vector<uint32_t> good = library_image(lib.l);
  const uint64_t size = good.size() * 4;
  struct Case {
    const char *what;
    // The value -2 marks a position known only at run time, because it depends on the size of the
    // first buffer's image.
    int byte;  // byte to change, -1 for none
    uint8_t value;
    uint64_t size;
    int offset;
  } cases[] = {
      {"whole image", -1, 0, size, 0},
      {"one byte short", -1, 0, size - 1, 0},
      {"misaligned", -1, 0, size, 1},
      {"count 3", 0, 3, size, 0},
      {"count huge", 3, 0x7f, size, 0},
      {"descriptions unterminated", 15, 'x', 16, 0},
      {"dictionary count 1", 16, 1, size, 0},
      {"dictionary word repeated", 27, 'e', size, 0},
      {"buffer sample count past the end", 32, 0xff, size, 0},
      {"second buffer's type 9", -2, 9, size, 0},
  };
  // The first buffer starts at byte 32: 4 for the count, 12 of descriptions, 4 for the
  // dictionary's count and 12 of words. That layout also explains the table: byte 15 ends the last
  // description, and byte 27 is the "u" of "hullo", which becomes a second "hello".
  const uint64_t second = 32 + QNDR_abuf_data_sz(qn::alib::get(lib.l, "hello", -1));
  for (const Case &c : cases) {
    // The spare word leaves room to shift the whole image by one byte for the misaligned case.
    std::vector<uint32_t> img(good.size() + 1);
    char *base = reinterpret_cast<char *>(img.data()) + c.offset;
    std::memcpy(base, good.data(), size);
    if (c.byte >= 0) base[c.byte] = static_cast<char>(c.value);
    if (c.byte == -2) base[second + 20] = static_cast<char>(c.value);  // its first item type
    QNDR_abuf_library *r = QNDR_abuf_library_new_const(base, c.size);
    bool accepted = r != nullptr;
    QNDR_abuf_library_delete(r);
    // True just for the first row, the one with no changed byte, full size and no shift.
    EXPECT_EQ(accepted, c.byte == -1 && c.size == size && c.offset == 0) << c.what;
  }
}

}  // namespace
