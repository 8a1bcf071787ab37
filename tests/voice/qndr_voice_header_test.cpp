/*
 * Checks a voice header: a fixed set of 36 named text values that can be changed while built in
 * memory and are read-only once taken from an image. The image is three 32-bit words (size, value
 * count, zero) followed by the values as terminated strings and a reserve that is rounded up to a
 * multiple of four. The tests follow values from setting through writing to reading in either byte
 * order, where the size word alone tells the order. A header read from an image points into the
 * caller's bytes, so these must outlive it unless they are handed over.
 */
#include "voice/qndr_voice_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"

namespace {

std::vector<char> image_of(const QNDR_voice_header *h) {
  // Filled with 'X' rather than zeros, so a byte that the writer leaves alone is not mistaken for
  // a zero it wrote.
  std::vector<char> img(QNDR_voice_header_data_sz(h), 'X');
  char *end = QNDR_voice_header_fill_data(h, img.data());
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns one.
  EXPECT_EQ(end, img.data() + img.size());
  return img;
}

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }

TEST(QndrVoiceHeader, NewEmptyHasTheFixedValues) {
  QNDR_voice_header *h = QNDR_voice_header_new_empty();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(QNDR_voice_header_isdynam(h), 1);
  EXPECT_EQ(QNDR_voice_header_no_values(h), 36);
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "HEADER_ID", -1), "ORVANELLE HEADER");
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "LOAD_VERSION", -1), "2.3");
  EXPECT_EQ(QNDR_voice_header_major_version(h), 6u);
  EXPECT_EQ(QNDR_voice_header_minor_version(h), 1u);
  EXPECT_EQ(QNDR_voice_header_revision_number(h), 0u);
  EXPECT_EQ(QNDR_voice_check_load_version(h), 1);
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "VOICE_NAME", -1), "");
  // 16 + 3 + 1 + 1 + 1 value bytes, 5 terminators, 31 empty values: 58 + 1022 -> 1080 + 12.
  EXPECT_EQ(QNDR_voice_header_header_sz(h), 12 + 1080);
  QNDR_voice_header_delete(h);
}

TEST(QndrVoiceHeader, KeyPrefixMatching) {
  QNDR_voice_header *h = QNDR_voice_header_new_empty();
  // Each slot is set through its own full name, and this works only while no earlier slot has a
  // name that begins with it. A slot such as LANGUAGE_CODE therefore has to stand before
  // LANGUAGE_CODE_ISO, or its name would find the longer one.
  for (int i = 0; i < 36; ++i) {
    std::string v = "v" + std::to_string(i);
    ASSERT_EQ(QNDR_voice_header_set_value(h, QNDR_voice_header_index_key(i), -1, v.c_str(), -1), 1);
  }
  struct Case {
    const char *key;
    int32_t n;
    const char *value;
  } cases[] = {
      {"LANGUAGE", 8, "v7"},          {"LANGUAGE_CODE", -1, "v9"},
      {"LANGUAGE_CODE_ISO", -1, "v27"}, {"VOICE", 5, "v3"},
      {"LANGUAGE_ID", -1, "v8"},      {"LANGUAGE_IDX", -1, ""},  // a longer key than any name
      {"LANGUAGE", 20, "v7"},         {"NO_SUCH_SLOT", -1, ""},
  };
  // The key is compared over the given length, or over all of it for -1, and the first slot that
  // agrees wins. "LANGUAGE" agrees with slots 7, 8, 9 and 27 and gives v7, while a length of 20,
  // past the end of the key, changes nothing.
  for (const Case &c : cases)
    EXPECT_STREQ(QNDR_voice_header_keyval(h, c.key, c.n), c.value) << c.key << " " << c.n;
  // Setting by a prefix sets the first slot it agrees with.
  EXPECT_EQ(QNDR_voice_header_set_value(h, "VOICE", 5, "Anna-ignored", 4), 1);
  EXPECT_STREQ(QNDR_voice_header_index_value(h, 3), "Anna");
  EXPECT_EQ(QNDR_voice_header_set_value(h, "NOPE", -1, "x", -1), 0);
  QNDR_voice_header_delete(h);
}

// S = 12 + (value bytes with terminators + 1022) rounded up to 4. With all 36 values empty the
// terminators alone are 36 bytes: 36 + 1022 = 1058 -> 1060.
TEST(QndrVoiceHeader, ImageSizes) {
  struct Case {
    int32_t letters;  // letters over all values
    int32_t size;
  } cases[] = {{0, 1072}, {2, 1072}, {3, 1076}, {6, 1076}, {7, 1080}};
  // Two letters give 38 + 1022 = 1060, already a multiple of 4, so the size stays 12 + 1060 =
  // 1072. A third makes 1061, which rounds up to 1064 and gives 1076, and this holds up to six
  // letters; the seventh moves on to 1080.
  for (const Case &c : cases) {
    QNDR_voice_header *e = QNDR_voice_header_new_empty();
    // A new header already holds 22 letters of fixed values, which would shift every size in the
    // table, so all the slots are emptied first.
    for (int i = 0; i < 36; ++i) QNDR_voice_header_set_value(e, QNDR_voice_header_index_key(i), -1, "", 0);
    EXPECT_EQ(QNDR_voice_header_header_sz(e), 1072);
    std::string v(static_cast<size_t>(c.letters), 'x');
    QNDR_voice_header_set_value(e, "SEX", -1, v.c_str(), -1);
    EXPECT_EQ(QNDR_voice_header_header_sz(e), c.size) << c.letters;
    EXPECT_EQ(image_of(e).size(), static_cast<size_t>(c.size));
    QNDR_voice_header_delete(e);
  }
}

TEST(QndrVoiceHeader, ImageRoundTripInBothByteOrders) {
  QNDR_voice_header *h = QNDR_voice_header_new_empty();
  QNDR_voice_header_set_value(h, "VOICE_NAME", -1, "anna", -1);
  QNDR_voice_header_set_value(h, "SAMPLE_RATE", -1, "16000", -1);
  std::vector<char> img = image_of(h);
  EXPECT_EQ(static_cast<int32_t>(img.size()), QNDR_voice_header_header_sz(h));
  EXPECT_EQ(img.size() % 4, 0u);
  uint32_t words[3];
  std::memcpy(words, img.data(), 12);
  EXPECT_EQ(words[0], img.size());
  EXPECT_EQ(words[1], 36u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_EQ(std::string(img.data() + 12), "ORVANELLE HEADER");
  // Reserved area and padding are zero: everything after the last value's terminator.
  uint32_t desc[4];
  EXPECT_EQ(QNDR_voice_header_desc_sz(h), 2u);
  QNDR_voice_header_fill_desc(h, desc);
  // The description is pairs of a count and a kind: kind 1 counts 32-bit words, whose bytes depend
  // on the byte order, and kind 0 counts plain bytes. Only the three leading words are of kind 1.
  EXPECT_EQ(desc[0], 3u);
  EXPECT_EQ(desc[1], 1u);
  EXPECT_EQ(desc[2], img.size() - 12);
  EXPECT_EQ(desc[3], 0u);

  for (int swapped = 0; swapped < 2; ++swapped) {
    std::vector<char> copy = img;
    // Just the three words are reversed, since text has no byte order. The size here is 1104, or
    // 0x450, which reads as 0x50040000 when reversed, far above the limit of 12000, and so reveals
    // the order.
    if (swapped) {
      for (int w = 0; w < 3; ++w) {
        uint32_t v;
        std::memcpy(&v, copy.data() + 4 * w, 4);
        v = swap32(v);
        std::memcpy(copy.data() + 4 * w, &v, 4);
      }
    }
    QNDR_voice_header *r = QNDR_voice_header_new_const(copy.data(), copy.size());
    ASSERT_NE(r, nullptr) << swapped;
    EXPECT_EQ(QNDR_voice_header_isdynam(r), 0);
    EXPECT_EQ(QNDR_voice_header_header_sz(r), static_cast<int32_t>(img.size()));
    EXPECT_EQ(QNDR_voice_header_no_values(r), 36);
    EXPECT_STREQ(QNDR_voice_header_keyval(r, "VOICE_NAME", -1), "anna");
    EXPECT_STREQ(QNDR_voice_header_keyval(r, "SAMPLE_RATE", -1), "16000");
    EXPECT_EQ(QNDR_voice_header_data(r), copy.data());
    // Values point into the image.
    EXPECT_EQ(QNDR_voice_header_index_value(r, 0), copy.data() + 12);
    // A header read from an image cannot change.
    EXPECT_EQ(QNDR_voice_header_set_value(r, "VOICE_NAME", -1, "bob", -1), 0);
    EXPECT_STREQ(QNDR_voice_header_keyval(r, "VOICE_NAME", -1), "anna");
    QNDR_voice_header_delete(r);
  }
  QNDR_voice_header_delete(h);
}

TEST(QndrVoiceHeader, DeleteVdataHandsTheImageOver) {
  QNDR_voice_header *h = QNDR_voice_header_new_empty();
  std::vector<char> img = image_of(h);
  // The block comes from malloc because the header releases it itself once it has been handed
  // over. Without the handover the caller keeps the image, as with the vectors in the other tests.
  char *heap = static_cast<char *>(malloc(img.size()));
  std::memcpy(heap, img.data(), img.size());
  QNDR_voice_header *r = QNDR_voice_header_new_const(heap, img.size());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(QNDR_voice_header_delete_vdata(r), 1);
  QNDR_voice_header_delete(r);  // frees heap; the sanitizer build reports a leak otherwise
  EXPECT_EQ(QNDR_voice_header_delete_vdata(h), 0);  // a built header has no image
  QNDR_voice_header_delete(h);
}

// The size word decides the byte order: up to 12000 native, above or negative reversed.
TEST(QndrVoiceHeader, SizeWordEdges) {
  std::vector<char> img(12000, '\0');
  uint32_t words[3] = {12000, 2, 0};
  std::memcpy(img.data(), words, 12);
  // The literal has a fifth byte, its own terminator, so the length is given to copy just the two
  // values.
  std::memcpy(img.data() + 12, "a\0b\0", 4);
  QNDR_voice_header *r = QNDR_voice_header_new_const(img.data(), img.size());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(QNDR_voice_header_header_sz(r), 12000);
  EXPECT_STREQ(QNDR_voice_header_index_value(r, 1), "b");
  EXPECT_STREQ(QNDR_voice_header_index_value(r, 2), "");  // past the count
  QNDR_voice_header_delete(r);
  // 12001 reads as reversed, and reversed it is no header size.
  words[0] = 12001;
  std::memcpy(img.data(), words, 12);
  // The buffer grows past 12001 bytes so that a lack of bytes cannot be the reason for the
  // refusal. 12001 is 0x2EE1, and reversed it is 0xE12E0000, negative as a signed number.
  img.resize(12004);
  EXPECT_EQ(QNDR_voice_header_new_const(img.data(), img.size()), nullptr);
}

// Corrupt header images: each is refused, and nothing is read past the bytes given.
TEST(QndrVoiceHeader, CorruptImages) {
  // Both copies are cut to the total, so an image may be shorter than its own three words. The
  // values come as strings of explicit length because they hold zero bytes.
  auto make = [](uint32_t s, uint32_t n, const std::string &values, size_t total) {
    std::vector<char> img(total, '\0');
    uint32_t w[3] = {s, n, 0};
    std::memcpy(img.data(), w, std::min<size_t>(12, total));
    if (total > 12) std::memcpy(img.data() + 12, values.data(), std::min(values.size(), total - 12));
    return img;
  };
  // In each case one rule is broken. Five values need at least five terminators, but a size of 16
  // leaves 4 bytes after the words. In "a\0bc" the second value reaches the end of the image
  // unterminated. 0xFFFFFFFF is the same in both byte orders, so reversing it does not help.
  struct Case {
    const char *what;
    std::vector<char> img;
  } cases[] = {
      {"fewer than 12 bytes", make(1036, 1, "", 11)},
      {"size beyond the bytes", make(1036, 1, std::string("a\0", 2), 1032)},
      {"size below 12", make(8, 0, "", 16)},
      {"count beyond the value bytes", make(16, 5, std::string("a\0b\0", 4), 16)},
      {"value without terminator", make(16, 2, std::string("a\0bc", 4), 16)},
      {"negative size in both orders", make(0xFFFFFFFFu, 1, "", 64)},
  };
  for (const Case &c : cases) {
    std::unique_ptr<char[]> exact(new char[c.img.size()]);
    std::memcpy(exact.get(), c.img.data(), c.img.size());
    EXPECT_EQ(QNDR_voice_header_new_const(exact.get(), c.img.size()), nullptr) << c.what;
  }
  // The length alone would be plausible, so it is the null pointer that causes the refusal.
  EXPECT_EQ(QNDR_voice_header_new_const(nullptr, 2000), nullptr);
}

TEST(QndrVoiceHeader, VersionsAndLoadVersions) {
  QNDR_voice_header *h = QNDR_voice_header_new_empty();
  // The sign tells whether the header, here 6.1.0, is newer (positive) or older than the version
  // given. The size tells which part decided: 3 major, 2 minor, 1 revision. Against 5.9.9 the
  // major part settles it, and the larger minor and revision do not count.
  EXPECT_EQ(QNDR_voice_header_vercmp(h, 6, 1, 0), 0);
  EXPECT_EQ(QNDR_voice_header_vercmp(h, 5, 9, 9), 3);
  EXPECT_EQ(QNDR_voice_header_vercmp(h, 7, 0, 0), -3);
  EXPECT_EQ(QNDR_voice_header_vercmp(h, 6, 0, 4), 2);
  EXPECT_EQ(QNDR_voice_header_vercmp(h, 6, 1, 1), -1);
  EXPECT_EQ(QNDR_voice_header_vercmp(nullptr, 6, 1, 0), -3);
  struct Case {
    const char *version;
    int ok;
  } cases[] = {{"2.1", 1}, {"2.2", 1}, {"2.3", 1}, {"2.4", 0}, {"2.30", 0}, {" 2.3", 0}, {"", 0}};
  // Load versions are matched as exact text and not as numbers, so "2.30" and a leading blank are
  // refused although "2.3" is accepted.
  for (const Case &c : cases) {
    QNDR_voice_header_set_value(h, "LOAD_VERSION", -1, c.version, -1);
    EXPECT_EQ(QNDR_voice_check_load_version(h), c.ok) << c.version;
  }
  EXPECT_EQ(QNDR_voice_check_load_version(nullptr), 0);
  QNDR_voice_header_delete(h);
}

TEST(QndrVoiceHeader, IndexEdgesConstantsAndNull) {
  // EXPECT_EQ on two char pointers compares addresses, so these checks ask for the shared empty
  // string itself and not merely for some empty text.
  EXPECT_EQ(QNDR_voice_header_index_key(36), QNTP_EMPTY_STRING);
  EXPECT_STREQ(QNDR_voice_header_index_key(35), "REVISION_NUMBER");
  QNDR_voice_header *h = QNDR_voice_header_new_empty();
  EXPECT_EQ(QNDR_voice_header_index_value(h, -1), QNTP_EMPTY_STRING);
  EXPECT_EQ(QNDR_voice_header_index_value(h, 36), QNTP_EMPTY_STRING);
  QNDR_voice_header_delete(h);
  EXPECT_STREQ(QNDR_voice_header_id(), "ORVANELLE HEADER");
  EXPECT_STREQ(QNDR_voice_load_version(), "2.3");
  EXPECT_EQ(QNDR_voice_header_max_sz(), 12000);
  EXPECT_EQ(QNDR_voice_header_system_no_values(), 36);
  EXPECT_EQ(QNDR_voice_header_keyval(nullptr, "HEADER_ID", -1), QNTP_EMPTY_STRING);
  EXPECT_EQ(QNDR_voice_header_major_version(nullptr), 0u);
  EXPECT_EQ(QNDR_voice_header_header_sz(nullptr), 0);
  EXPECT_EQ(QNDR_voice_header_data(nullptr), nullptr);
  EXPECT_EQ(QNDR_voice_header_set_value(nullptr, "A", -1, "b", -1), 0);
  QNDR_voice_header_delete(nullptr);
}

TEST(QndrVoiceHeader, LayoutValues) {
  QNDR_voice_header *h = QNDR_voice_header_new_empty();
  int32_t before = QNDR_voice_header_header_sz(h);
  // Three of the numbers exceed 4294967295, so a value cut to 32 bits on its way to the text would
  // show up.
  ASSERT_EQ(QNDR_voice_header_set_layout(h, 100, 2000, 5000000000LL, 6000000000LL, 7000000000LL, 57), 1);
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "VOICE_TDAT_START", -1), "100");
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "VOICE_TDAT_END", -1), "2000");
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "VOICE_AUDIO_START", -1), "5000000000");
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "VOICE_AUDIO_END", -1), "6000000000");
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "VOICE_DATA_SZ", -1), "7000000000");
  EXPECT_STREQ(QNDR_voice_header_keyval(h, "VOICE_DESC_SZ", -1), "57");
  // The numbers are stored as decimal text, so setting the layout lengthens the header: 39 more
  // digits make 97 + 1022 = 1119, rounded up to 1120, and the size goes from 1092 to 1132. A size
  // taken before this call no longer holds after it.
  EXPECT_GT(QNDR_voice_header_header_sz(h), before);
  EXPECT_EQ(QNDR_voice_header_set_layout(nullptr, 0, 0, 0, 0, 0, 0), 0);
  QNDR_voice_header_delete(h);
}

}  // namespace
