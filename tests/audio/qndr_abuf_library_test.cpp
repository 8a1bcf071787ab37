// Audio library: adding, looking up by name and by index, and what a library owns.
#include <gtest/gtest.h>

#include "audio/qndr_abuf_library.h"
#include "audio/qndr_abuf_library_internal.h"
#include "tests/audio/audio_tools.h"

namespace {

using audiotest::Buf;

struct Library {
  QNDR_abuf_library *l = QNDR_abuf_library_new();
  ~Library() { QNDR_abuf_library_delete(l); }
};

TEST(AbufLibrary, AddingTheSameNameTwiceKeepsTheFirstAudio) {
  Library lib;
  ASSERT_NE(lib.l, nullptr);
  EXPECT_EQ(lib.l->capacity, 100);
  Buf first(16000), second(8000);
  QNDR_abuf_wav_extend(first, 3);
  first->wav_sz = 3;
  first->wav[1] = 77;
  QNDR_abuf_trans_append(first, "ae 1", -1, 0, 0.0f, 0.1f);
  first->wav_done = 2;
  EXPECT_EQ(qn::alib::add(lib.l, first, "hello", -1, "a greeting, longer", 10), 1);
  EXPECT_EQ(qn::alib::add(lib.l, second, "hello", 5, "other", -1), 1);
  EXPECT_EQ(qn::alib::size(lib.l), 1);
  EXPECT_STREQ(qn::alib::name(lib.l, 0), "hello");
  EXPECT_STREQ(qn::alib::description(lib.l, 0), "a greeting");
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
  EXPECT_EQ(qn::alib::get(lib.l, "hel", 3), nullptr);
  // Refused: no buffer, an empty name.
  EXPECT_EQ(qn::alib::add(lib.l, nullptr, "x", 1, "", 0), 1);
  EXPECT_EQ(qn::alib::add(lib.l, first, "", 0, "", 0), 1);
}

TEST(AbufLibrary, ArraysGrowBy100) {
  Library lib;
  Buf b(16000);
  for (int i = 0; i < 250; ++i) {
    std::string n = "item" + std::to_string(i);
    EXPECT_EQ(qn::alib::add(lib.l, b, n.c_str(), -1, n.c_str(), -1), i + 1);
  }
  EXPECT_EQ(lib.l->capacity, 300);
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

}  // namespace
