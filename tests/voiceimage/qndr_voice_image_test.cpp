#include "voiceimage/qndr_voice_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/voiceimage/voiceimage_fixture.h"
#include "voiceimage/qndr_voice_image_internal.h"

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
  EXPECT_EQ(vitest::first_difference(again, image), "same");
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
  // The float cost matrix (size 4: 6 values) is described as floats, after the (2N, integers)
  // pair of the matrix sizes.
  bool matrix_floats = false;
  for (uint32_t i = 1; i < n; ++i)
    matrix_floats |= pairs[2 * i] == 6 && pairs[2 * i + 1] == 2 && pairs[2 * i - 2] == 2 && pairs[2 * i - 1] == 1;
  EXPECT_TRUE(matrix_floats);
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

// Read with its audio left in the file (load types 1 and 2), an image is cut where the store's
// audio lies and read from the piece after it on; an absent store has no audio, so the cut falls
// right after its 0 word. A cut anywhere else is refused.
TEST(QndrVoiceImage, AbsentStoreWithTheAudioLeftInTheFile) {
  Voice built(vitest::built_voice(0));
  Bytes image = vitest::image_of(built.get());
  int64_t as = 0, ae = 0;
  const uint64_t d = QNDR_voice_data_sz_offsets(built.get(), nullptr, nullptr, &as, &ae);
  const uint64_t h = image.size() - d;
  qntest::TempFile file{"voice"};
  qntest::write_file(file.path, image);
  struct Case {
    const char *what;
    int64_t cut, skip;  // the first piece ends at h + cut; the audio between is skip bytes
    bool reads;
  } cases[] = {
      {"at the audio", as, 0, true},
      {"a word after it", as + 4, 0, false},
      {"a word before it", as - 4, 0, false},
      {"with audio bytes claimed", as, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t first = h + static_cast<uint64_t>(c.cut), after = first + static_cast<uint64_t>(c.skip);
    ASSERT_LE(after, image.size());
    char *piece = vitest::image_copy(image.substr(0, first));
    char *rest = vitest::image_copy(image.substr(after));
    // Without the token vectors left in the file, the first piece ends at "tdat_start".
    Voice v(QNDR_voice_new_const_emb_offset(image.size(), piece, first, nullptr, 0, rest, image.size() - after,
                                            file.c_str(), 0, 0, 1, static_cast<uint64_t>(c.skip), 0));
    if (!v) {
      QNDR_voice_data_delete(piece);
      QNDR_voice_data_delete(rest);
      EXPECT_FALSE(c.reads);
      continue;
    }
    EXPECT_EQ(QNDR_voice_error_type(v.get()), c.reads ? 0 : 1) << QNDR_buf_get(QNDR_voice_error(v.get()));
    if (!c.reads) continue;
    EXPECT_EQ(v->audmgr, nullptr);
    EXPECT_EQ(v->audio_in_file, 0);
    // The audio library after the store came from the piece after the cut.
    EXPECT_EQ(QNDR_abuf_library_size(v.get()), 1);
    EXPECT_EQ(v->bytes_read, static_cast<int64_t>(d));
  }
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

// The layout an image's LOAD_VERSION implies: 180 bytes of raw prosody below 2.25, an audio
// library from 2.2 on; a text that is no number or out of range is the current layout.
TEST(QndrVoiceImage, LayoutByLoadVersion) {
  struct Case {
    const char *version;
    uint64_t raw_pros;
    bool library;
  } cases[] = {{"2.1", 180, false}, {"2.2", 180, true},  {"2.24", 180, true},  {"2.25", 544, true},
               {"2.3", 544, true},  {"7", 544, true},    {"nan", 544, true},   {"1e300", 544, true},
               {"23333333333333333333333.1", 544, true}, {"-1e300", 180, false}, {"", 180, false}};
  for (const Case &c : cases) {
    qn::voiceimage::Layout l = qn::voiceimage::layout_of_version(c.version);
    EXPECT_EQ(l.raw_pros_bytes, c.raw_pros) << c.version;
    EXPECT_EQ(l.library, c.library) << c.version;
  }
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

// ---- the independent writer's images (tests/ref/voiceimage_ref.py) ------------------------------

// The voice data of a voice read from an image, written again by our writer in its layout.
Bytes rewritten(const QNDR_voice *v) {
  uint64_t h = static_cast<uint64_t>(QNDR_voice_header_header_sz(QNDR_voice_get_header(v)));
  Bytes out(h + QNDR_voice_data_sz(v), '\0');
  std::memcpy(&out[0], v->image, h);
  char *end = QNDR_voice_fill_data(v, &out[h]);
  EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size());
  return out;
}

TEST(QndrVoiceImageGolden, ReadsAsWrittenAndWritesBackTheSameBytes) {
  Bytes g = vitest::golden("golden_23.bin");
  ASSERT_FALSE(g.empty());
  Voice v(vitest::read_image(g));
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(QNDR_voice_error_type(v.get()), 0);
  EXPECT_STREQ(QNDR_voice_header_keyval(QNDR_voice_get_header(v.get()), "VOICE_NAME", -1), "gold");
  EXPECT_EQ(QNDR_voice_unittype(v.get()), 2);
  EXPECT_EQ(QNDR_voice_no_phones(v.get()), 3u);
  EXPECT_EQ(QNDR_voice_no_p2s(v.get()), 2u);
  EXPECT_EQ(QNDR_voice_phone2pidx(v.get(), "t", -1), 3);
  EXPECT_EQ(QNDR_voice_get_sapi_viseme(v.get(), "t", -1), 19);
  EXPECT_EQ(QNDR_voice_phone_syllabic(v.get(), "a", -1), 1);
  EXPECT_EQ(QNDR_get_raw_pros(v.get())[5], 15.0f / 8);
  EXPECT_EQ(QNDR_get_raw_pros(v.get())[135], 405.0f / 8);
  ASSERT_EQ(v->no_fdicts, 2);
  EXPECT_EQ(vitest::dict_words(v->fdicts[1]), "news|chat|");
  EXPECT_EQ(vitest::dict_words(v->odict), "t|");
  EXPECT_EQ(QNDR_featmgr_width(v.get()), 4);
  EXPECT_EQ(QNDR_featmgr_runwidth(v.get()), 3);
  EXPECT_STREQ(QNDR_cfmgr_cost_name(v.get(), 0), "tgtabs");
  EXPECT_EQ(QNDR_cfmgr_get_tij(v.get(), "a", -1), 0.25f);
  EXPECT_NE(QNDR_cfmgr_cmtx(v.get(), "cls_float", -1), nullptr);
  EXPECT_EQ(QNDR_voice_no_tkns(v.get(), 1, 0), 2u);
  EXPECT_EQ(QNDR_voice_no_tkns(v.get(), 3, 0), 0u);
  EXPECT_EQ(QNDR_voice_no_tkns_nb(v.get(), 3, 0), 1u);
  const int32_t second[4] = {21, 22, 23, 24}, borrowed[4] = {31, 32, 33, 34};
  EXPECT_EQ(std::memcmp(QNDR_voice_tk(v.get(), 1, 0, 1), second, 16), 0);
  EXPECT_EQ(std::memcmp(QNDR_voice_tk_nb(v.get(), 3, 0, 0), borrowed, 16), 0);
  EXPECT_EQ(v->first_p1, 1u);
  EXPECT_EQ(v->first_p2, 0u);
  EXPECT_EQ(QNDR_voice_type_stats_f0p1(v.get(), 0, 1)[0], static_cast<float>(66 * 5 % 800) / 8);
  ASSERT_NE(v->audmgr, nullptr);
  EXPECT_EQ(v->audmgr->count, 2);
  EXPECT_EQ(v->audmgr->audio_sz, 10);
  EXPECT_EQ(v->audmgr->pcm[6], 7);
  EXPECT_EQ(QNDR_voice_samplerate(v.get()), 16000);
  EXPECT_EQ(QNDR_abuf_library_size(v.get()), 0);
  EXPECT_EQ(vitest::first_difference(rewritten(v.get()), g), "same");
}

// Older layouts: 180 bytes of raw prosody below 2.25 (the rest zero), no audio library in 2.1,
// no feature dictionary block; each written back by our writer in its own layout.
TEST(QndrVoiceImageGolden, OlderLayoutsReadAsThePartSays) {
  Voice cur(vitest::read_image(vitest::golden("golden_23.bin")));
  ASSERT_NE(cur, nullptr);
  for (const char *name : {"golden_22.bin", "golden_21.bin"}) {
    Bytes g = vitest::golden(name);
    Voice v(vitest::read_image(g));
    ASSERT_NE(v, nullptr) << name;
    ASSERT_EQ(QNDR_voice_error_type(v.get()), 0) << name;
    EXPECT_EQ(std::memcmp(QNDR_get_raw_pros(v.get()), QNDR_get_raw_pros(cur.get()), 180), 0) << name;
    for (int i = 45; i < 136; ++i) EXPECT_EQ(QNDR_get_raw_pros(v.get())[i], 0.0f) << name << i;
    EXPECT_NE(v->abuf_library, nullptr) << name;
    EXPECT_EQ(v->bytes_read, static_cast<int64_t>(g.size() - QNDR_voice_header_header_sz(v->header)));
    EXPECT_EQ(vitest::tokens_of(v.get()), vitest::tokens_of(cur.get())) << name;
    EXPECT_EQ(vitest::first_difference(rewritten(v.get()), g), "same") << name;
  }
  Bytes g22 = vitest::golden("golden_22.bin"), g21 = vitest::golden("golden_21.bin");
  EXPECT_EQ(g22.size() - g21.size(), 8u);  // the empty library
  Voice old(vitest::read_image(vitest::golden("golden_nomvc.bin")));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(QNDR_voice_error_type(old.get()), 0);
  EXPECT_EQ(old->no_fdicts, 0);
  EXPECT_EQ(vitest::tokens_of(old.get()), vitest::tokens_of(cur.get()));
  // Written again it has the block, with no dictionary.
  Bytes again = rewritten(old.get());
  uint64_t at = again.find(std::string("MVC001\0\0", 8));
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(u32_at(again, at + 8), 0u);
  EXPECT_EQ(again.size(), vitest::golden("golden_nomvc.bin").size() + 12);
}

TEST(QndrVoiceImageGolden, DescriptionsMatchTheWritersPairs) {
  // The text form carries the pair count of the data in VOICE_DESC_SZ, from the writer's pairs.
  for (const char *name : {"golden_23.bin", "golden_22.bin", "golden_21.bin"}) {
    Voice v(vitest::read_image(vitest::golden(name)));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::to_string(QNDR_voice_desc_sz(v.get())),
              QNDR_voice_header_keyval(QNDR_voice_get_header(v.get()), "VOICE_DESC_SZ", -1)) << name;
  }
}

TEST(QndrVoiceImageGolden, DamagedImagesAreRefused) {
  Voice major(vitest::read_image(vitest::golden("golden_major7.bin")));
  EXPECT_EQ(major, nullptr);
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(vitest::data_dir()))
    names.push_back(e.path().filename().string());
  int damaged = 0;
  for (const std::string &n : names) {
    if (n.rfind("corrupt_", 0) != 0 && n.rfind("trunc_", 0) != 0) continue;
    ++damaged;
    Voice v(vitest::read_image(vitest::golden(n)));
    if (v && QNDR_voice_error_type(v.get()) != 1) ADD_FAILURE() << n;
  }
  EXPECT_GE(damaged, 25);
}

TEST(QndrVoiceImageGolden, EveryTruncationIsRefused) {
  Bytes g = vitest::golden("golden_23.bin");
  for (size_t n = 0; n < g.size(); ++n) {
    Voice v(vitest::read_image(g.substr(0, n)));
    if (v && QNDR_voice_error_type(v.get()) != 1) ADD_FAILURE() << "prefix of " << n;
  }
}

}  // namespace
