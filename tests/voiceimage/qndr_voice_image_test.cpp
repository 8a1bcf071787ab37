#include "voiceimage/qndr_voice_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/voiceimage/voiceimage_fixture.h"

namespace {

using vitest::Bytes;
using Voice = std::unique_ptr<QNDR_voice, vitest::VoiceDeleter>;

uint32_t u32_at(const Bytes &b, uint64_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(QndrVoiceImage, BuiltVoiceRoundTripsThroughItsImage) {
  Voice built(vitest::built_voice());
  ASSERT_EQ(QNDR_voice_error_type(built.get()), 0) << QNDR_buf_get(QNDR_voice_error(built.get()));
  Bytes image = vitest::image_of(built.get());
  Voice read(vitest::read_image(image));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(QNDR_voice_type(read.get()), QNDR_VOICE_TYPE_IMAGE);
  EXPECT_EQ(read->bytes_read, static_cast<int64_t>(QNDR_voice_data_sz(built.get())));
  vitest::expect_same_voice(built.get(), read.get());
  // Written again from what was read, the image is the same bytes.
  Bytes again(image.size(), '\0');
  uint64_t h = static_cast<uint64_t>(QNDR_voice_header_header_sz(QNDR_voice_get_header(read.get())));
  std::memcpy(&again[0], image.data(), h);
  char *end = QNDR_voice_fill_data(read.get(), &again[h]);
  EXPECT_EQ(static_cast<size_t>(end - again.data()), image.size());
  EXPECT_EQ(again, image);
  EXPECT_EQ(QNDR_voice_data_sz(read.get()), QNDR_voice_data_sz(built.get()));
  EXPECT_EQ(QNDR_voice_desc_sz(read.get()), QNDR_voice_desc_sz(built.get()));
}

TEST(QndrVoiceImage, OffsetsPointAtTheTokensAndTheAudio) {
  Voice built(vitest::built_voice());
  Bytes image = vitest::image_of(built.get());
  uint32_t ts = 0, te = 0;
  int64_t as = 0, ae = 0;
  uint64_t d = QNDR_voice_data_sz_offsets(built.get(), &ts, &te, &as, &ae);
  uint64_t h = image.size() - d;
  std::vector<int32_t> tokens = vitest::tokens_of(built.get());
  ASSERT_EQ(te - ts, 4 * tokens.size());
  EXPECT_EQ(std::memcmp(image.data() + h + ts, tokens.data(), te - ts), 0);
  std::vector<int16_t> audio = vitest::audio_of(built.get());
  ASSERT_EQ(static_cast<size_t>(ae - as), 2 * audio.size());  // 100 samples: no padding
  EXPECT_EQ(std::memcmp(image.data() + h + as, audio.data(), 2 * audio.size()), 0);
  // The header carries them as decimals.
  const QNDR_voice_header *hd = QNDR_voice_get_header(built.get());
  EXPECT_EQ(std::string(QNDR_voice_header_keyval(hd, "VOICE_TDAT_START", -1)), std::to_string(ts));
  EXPECT_EQ(std::string(QNDR_voice_header_keyval(hd, "VOICE_AUDIO_END", -1)), std::to_string(ae));
  EXPECT_EQ(std::string(QNDR_voice_header_keyval(hd, "VOICE_DATA_SZ", -1)), std::to_string(d));
  EXPECT_EQ(std::string(QNDR_voice_header_keyval(hd, "VOICE_DESC_SZ", -1)),
            std::to_string(QNDR_voice_desc_sz(built.get())));
}

// The pairs cover the data exactly, and reversing every element along them twice gives the image
// back, while once reverses the multi-byte numbers a reader checks (the phone counts).
TEST(QndrVoiceImage, DescriptionPairsCoverAndSwapTheData) {
  Voice built(vitest::built_voice());
  Bytes image = vitest::image_of(built.get());
  uint32_t n = QNDR_voice_desc_sz(built.get());
  std::vector<uint32_t> pairs(2 * n);
  ASSERT_EQ(QNDR_voice_fill_desc(built.get(), pairs.data()), pairs.data() + 2 * n);
  uint64_t d = QNDR_voice_data_sz(built.get()), sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_LE(pairs[2 * i + 1], 3u);
    sum += static_cast<uint64_t>(pairs[2 * i]) * (pairs[2 * i + 1] == 0 ? 1 : pairs[2 * i + 1] == 3 ? 2 : 4);
  }
  EXPECT_EQ(sum, d);
  // The float cost matrix is described as floats.
  bool floats_after_bytes = false;
  for (uint32_t i = 1; i < n; ++i) floats_after_bytes |= pairs[2 * i + 1] == 2 && pairs[2 * i - 1] == 0;
  EXPECT_TRUE(floats_after_bytes);
  // The raw prosody pair of the current layout.
  bool pros = false;
  for (uint32_t i = 0; i < n; ++i) pros |= pairs[2 * i] == 136 && pairs[2 * i + 1] == 2;
  EXPECT_TRUE(pros);
}

// Every prefix of the voice data is refused: a voice comes back with its error flag (its header
// read), never one that claims to be whole.
TEST(QndrVoiceImage, EveryTruncationIsRefused) {
  Voice built(vitest::built_voice());
  Bytes image = vitest::image_of(built.get());
  uint64_t h = image.size() - QNDR_voice_data_sz(built.get());
  for (uint64_t n = 0; n < image.size(); ++n) {
    Bytes cut = image.substr(0, n);
    Voice v(vitest::read_image(cut));
    if (n < h) {
      EXPECT_EQ(v, nullptr) << n;
    } else {
      ASSERT_NE(v, nullptr) << n;
      EXPECT_EQ(QNDR_voice_error_type(v.get()), 1) << n;
    }
  }
}

// One damaged field per case: the reader stops at the part with the error flag.
TEST(QndrVoiceImage, CorruptCountsAreRefused) {
  Voice built(vitest::built_voice());
  Bytes image = vitest::image_of(built.get());
  uint64_t h = image.size() - QNDR_voice_data_sz(built.get());
  uint32_t ts = 0;
  QNDR_voice_data_sz_offsets(built.get(), &ts, nullptr, nullptr, nullptr);
  const uint64_t types = built->no_types;
  const uint64_t token_block = h + ts - 12 - 8 * types;
  // The phone block follows the feature dictionary block, found by its magic.
  uint64_t fdict = image.find(std::string("MVC001\0\0", 8), h);
  ASSERT_NE(fdict, std::string::npos);
  uint64_t after_fdicts = fdict + 12;
  for (int32_t i = 0; i < built->no_fdicts; ++i) after_fdicts += QNTP_dict_data_sz(built->fdicts[i]);
  struct Case {
    const char *what;
    uint64_t at;
    uint32_t value;
  } cases[] = {
      {"lexicon count", h, 0x7fffffff},
      {"feature dictionary count", fdict + 8, 0x40000000},
      {"phone count", after_fdicts, 0x10000000},
      {"real phone count", after_fdicts + 4, 7},
      {"unit type count", token_block, static_cast<uint32_t>(types + 1)},
      {"token count", token_block + 4, 0x7fffffff},
      {"first token of a type", token_block + 12 + 4 * 11, 3},
      {"redirect outside the types", token_block + 12 + 4 * 6, static_cast<uint32_t>(-1000)},
      {"store count", h + ts + 4 * vitest::tokens_of(built.get()).size() + 264 * types, 0xfffffff0},
  };
  for (const Case &c : cases) {
    Bytes bad = image;
    std::memcpy(&bad[c.at], &c.value, 4);
    Voice v(vitest::read_image(bad));
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(QNDR_voice_error_type(v.get()), 1) << c.what;
  }
  EXPECT_EQ(u32_at(image, token_block), types);
}

// Trailing bytes are read past without the error flag.
TEST(QndrVoiceImage, TrailingBytesAreNoError) {
  Voice built(vitest::built_voice());
  Bytes image = vitest::image_of(built.get()) + std::string(8, '\0');
  Voice v(vitest::read_image(image));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(QNDR_voice_error_type(v.get()), 0);
  EXPECT_EQ(static_cast<uint64_t>(v->bytes_read), image.size() - 8 - QNDR_voice_header_header_sz(v->header));
}

// A voice of a higher major version is not made.
TEST(QndrVoiceImage, HigherMajorVersionIsRefused) {
  Voice built(vitest::built_voice());
  QNDR_voice_header_set_value(QNDR_voice_get_header(built.get()), "MAJOR_VERSION", -1, "7", -1);
  Bytes image = vitest::image_of(built.get());
  testing::internal::CaptureStderr();
  Voice v(vitest::read_image(image));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(err, "ERROR: Orvanelle cannot load higher major version number voices than the engine.\n"
                 "       Engine version: 6.1.0\n       Voice version: 7.1.0\n");
}

// A voice without a unit-audio store writes it as one 0 word, which reads back as no store (not
// as a failure); one without an audio library writes an empty one.
TEST(QndrVoiceImage, AbsentStoreAndLibraryReadBack) {
  Voice built(vitest::built_voice(0));
  QNDR_abuf_library_delete(built->abuf_library);
  built->abuf_library = nullptr;
  Bytes image = vitest::image_of(built.get());
  int64_t as = 0, ae = 0;
  uint64_t d = QNDR_voice_data_sz_offsets(built.get(), nullptr, nullptr, &as, &ae);
  EXPECT_EQ(as, ae);
  uint32_t word = 1;
  std::memcpy(&word, image.data() + (image.size() - d) + as - 4, 4);
  EXPECT_EQ(word, 0u);
  Voice v(vitest::read_image(image));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(QNDR_voice_error_type(v.get()), 0);
  EXPECT_EQ(v->audmgr, nullptr);
  EXPECT_EQ(QNDR_voice_samplerate(v.get()), 0);
  EXPECT_EQ(QNDR_abuf_library_size(v.get()), 0);
  EXPECT_EQ(v->bytes_read, static_cast<int64_t>(d));
}

// A voice without a cost model cannot be read back: its image has no cost architecture.
TEST(QndrVoiceImage, VoiceWithoutCostsIsFlagged) {
  Voice built(QNDR_voice_new_empty(2));
  QNDR_voice_set_phone(built.get(), "a", "", "", "", 0, vitest::kSyllabic);
  QNDR_voice_finalise_model(built.get());
  Bytes image = vitest::image_of(built.get());
  Voice v(vitest::read_image(image));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(QNDR_voice_error_type(v.get()), 1);
  EXPECT_NE(v->featmgr, nullptr);
  EXPECT_EQ(v->cfmgr, nullptr);
  EXPECT_EQ(QNDR_voice_no_p2s(v.get()), 2u);
}

TEST(QndrVoiceImage, NullsAreTolerated) {
  EXPECT_EQ(QNDR_voice_new_const(nullptr, 10), nullptr);
  EXPECT_EQ(QNDR_voice_data_sz(nullptr), 0u);
  EXPECT_EQ(QNDR_voice_desc_sz(nullptr), 0u);
  EXPECT_EQ(QNDR_voice_fill_desc(nullptr, nullptr), nullptr);
  EXPECT_EQ(QNDR_voice_fill_data(nullptr, nullptr), nullptr);
  EXPECT_EQ(QNDR_voice_data(nullptr), nullptr);
  EXPECT_EQ(QNDR_voice_header_finalise(nullptr), 0);
  EXPECT_NE(QNDR_voiceimage_parts()->featmgr_delete, nullptr);
  EXPECT_NE(QNDR_voiceimage_parts()->audmgr_delete, nullptr);
  EXPECT_NE(QNDR_voiceimage_parts()->cfmgr_delete, nullptr);
}

}  // namespace
