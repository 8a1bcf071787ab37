// G.711 conversions judged by python3's audioop: every decode, and every encode of a
// non-negative sample (for negative samples audioop shifts before it takes the magnitude, where
// our encoder truncates the magnitude itself, so there the two may differ by one code).
#include <gtest/gtest.h>

#include <cstdint>

#include "audio/qndr_abuf_g711.h"
#include "tests/audio/audio_tools.h"

namespace {

std::vector<long> audioop_decodes(const char *fn) {
  return audiotest::ints(audiotest::python(std::string("import audioop, struct\n"
                                                       "b = audioop.") + fn +
                                           "(bytes(range(256)), 2)\n"
                                           "print(' '.join(str(v) for v in struct.unpack('<256h', b)))"));
}

std::vector<long> audioop_encodes(const char *fn) {
  return audiotest::ints(audiotest::python(std::string("import audioop, struct\n"
                                                       "b = audioop.") + fn +
                                           "(struct.pack('<32768h', *range(32768)), 2)\n"
                                           "print(' '.join(str(v) for v in b))"));
}

TEST(AbufG711, AllDecodesMatchAudioop) {
  std::vector<long> ulaw = audioop_decodes("ulaw2lin");
  std::vector<long> alaw = audioop_decodes("alaw2lin");
  ASSERT_EQ(ulaw.size(), 256u);
  ASSERT_EQ(alaw.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(QNDR_abuf_ulaw_to_short(static_cast<uint8_t>(c)), ulaw[c]) << "mu-law code " << c;
    EXPECT_EQ(QNDR_abuf_alaw_to_short(static_cast<uint8_t>(c)), alaw[c]) << "A-law code " << c;
  }
}

TEST(AbufG711, EncodesOfNonNegativeSamplesMatchAudioop) {
  std::vector<long> ulaw = audioop_encodes("lin2ulaw");
  std::vector<long> alaw = audioop_encodes("lin2alaw");
  ASSERT_EQ(ulaw.size(), 32768u);
  ASSERT_EQ(alaw.size(), 32768u);
  int ulaw_bad = 0, alaw_bad = 0;
  for (int s = 0; s < 32768; ++s) {
    ulaw_bad += QNDR_abuf_ulaw_sample(static_cast<int16_t>(s)) != ulaw[s];
    alaw_bad += QNDR_abuf_alaw_sample(static_cast<int16_t>(s)) != alaw[s];
  }
  EXPECT_EQ(ulaw_bad, 0);
  EXPECT_EQ(alaw_bad, 0);
}

TEST(AbufG711, EdgeCodes) {
  struct Case {
    int16_t sample;
    uint8_t ulaw, alaw;
  } cases[] = {{0, 0xFF, 0xD5}, {32767, 0x80, 0xAA}, {-32767, 0x00, 0x2A}, {-32768, 0x00, 0x2A}};
  for (const Case &c : cases) {
    EXPECT_EQ(QNDR_abuf_ulaw_sample(c.sample), c.ulaw) << c.sample;
    EXPECT_EQ(QNDR_abuf_alaw_sample(c.sample), c.alaw) << c.sample;
  }
}

// The encoders treat a negative sample as its magnitude with the sign bit: the decoded values
// of s and -s are opposite, and a decoded code re-encodes to itself.
TEST(AbufG711, SignSymmetryAndFixedPoints) {
  for (int s = 1; s <= 32767; ++s) {
    int16_t p = static_cast<int16_t>(s), n = static_cast<int16_t>(-s);
    EXPECT_EQ(QNDR_abuf_ulaw_to_short(QNDR_abuf_ulaw_sample(p)), -QNDR_abuf_ulaw_to_short(QNDR_abuf_ulaw_sample(n)));
    EXPECT_EQ(QNDR_abuf_alaw_to_short(QNDR_abuf_alaw_sample(p)), -QNDR_abuf_alaw_to_short(QNDR_abuf_alaw_sample(n)));
  }
  for (int c = 0; c < 256; ++c) {
    uint8_t code = static_cast<uint8_t>(c);
    // 0x7F and 0xFF are both zero in mu-law; the encoder picks 0xFF.
    if (c != 0x7F) {
      EXPECT_EQ(QNDR_abuf_ulaw_sample(QNDR_abuf_ulaw_to_short(code)), code) << c;
    }
    EXPECT_EQ(QNDR_abuf_alaw_sample(QNDR_abuf_alaw_to_short(code)), code) << c;
  }
}

}  // namespace
