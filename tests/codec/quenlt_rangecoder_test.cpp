// The range coder and the Laplace-like coder: random streams of every symbol kind go through the
// encoder and back, encoder and decoder agree on tell and tell_frac after every symbol, the cost
// stays close to the symbols' information content, shrinking a frame moves its raw bits, and
// the decoder stays inside truncated frames.
#include "codec/quenlt_rangecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/quenlt_laplace.h"

namespace {

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

enum Kind { kBitLogp, kIcdf, kBits, kUint, kLaplace, kEncode, kKinds };

struct Symbol {
  Kind kind;
  uint32_t value;  // the symbol (for kLaplace, as a signed int)
  uint32_t param;  // logp, ftb, bit count, ft or the Laplace fs
  int decay;
  double bits;  // information content, for the cost check (raw bits count exactly)
};

const unsigned char kIcdf5[] = {200, 150, 90, 30, 0};  // 8 bits of precision, five symbols

std::vector<Symbol> random_stream(Rng &r, int count) {
  std::vector<Symbol> v;
  for (int i = 0; i < count; ++i) {
    Symbol s{};
    s.kind = static_cast<Kind>(r.below(kKinds));
    switch (s.kind) {
      case kBitLogp: {
        s.param = 1 + r.below(15);
        // Mostly the likely value, as the codec uses these flags.
        s.value = r.below(1u << (s.param > 3 ? 3 : s.param)) == 0;
        const double p1 = 1.0 / (1u << s.param);
        s.bits = -std::log2(s.value ? p1 : 1 - p1);
        break;
      }
      case kIcdf: {
        s.value = r.below(5);
        const unsigned hi = s.value ? kIcdf5[s.value - 1] : 256;
        s.bits = -std::log2((hi - kIcdf5[s.value]) / 256.0);
        s.param = 8;
        break;
      }
      case kBits:
        s.param = 1 + r.below(25);
        s.value = r.next() & ((1u << s.param) - 1u);
        s.bits = s.param;
        break;
      case kUint: {
        // Both forms: totals of up to 8 bits are range coded, larger ones split off raw bits.
        s.param = 2 + (r.below(2) ? r.below(255) : r.below(1u << 24));
        s.value = r.below(s.param);
        s.bits = std::log2(static_cast<double>(s.param));
        break;
      }
      case kLaplace: {
        s.param = 1000 + r.below(30000);
        s.decay = static_cast<int>(1000 + r.below(10456));
        const int mag = static_cast<int>(r.below(r.below(4) ? 4 : 40));
        s.value = static_cast<uint32_t>(r.below(2) ? -mag : mag);
        s.bits = 0;  // not checked
        break;
      }
      default: {
        s.param = 2 + r.below(65534);
        s.value = r.below(s.param);
        s.bits = std::log2(static_cast<double>(s.param));
        break;
      }
    }
    v.push_back(s);
  }
  return v;
}

struct Encoded {
  std::vector<unsigned char> bytes;
  std::vector<int> tells;
  std::vector<uint32_t> fracs;
  std::vector<int> laplace_coded;  // the value each Laplace symbol was actually coded as
  uint32_t rng = 0;
  int error = 0;
};

Encoded encode(const std::vector<Symbol> &syms, uint32_t size) {
  Encoded out;
  out.bytes.assign(size, 0xAA);
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, out.bytes.data(), size);
  for (const Symbol &s : syms) {
    switch (s.kind) {
      case kBitLogp:
        quenlt_ec_enc_bit_logp(&enc, static_cast<int>(s.value), s.param);
        break;
      case kIcdf:
        quenlt_ec_enc_icdf(&enc, static_cast<int>(s.value), kIcdf5, s.param);
        break;
      case kBits:
        quenlt_ec_enc_bits(&enc, s.value, s.param);
        break;
      case kUint:
        quenlt_ec_enc_uint(&enc, s.value, s.param);
        break;
      case kLaplace: {
        int v = static_cast<int>(s.value);
        quenlt_laplace_encode(&enc, &v, s.param, s.decay);
        out.laplace_coded.push_back(v);
        break;
      }
      default:
        quenlt_ec_encode(&enc, s.value, s.value + 1, s.param);
        break;
    }
    out.tells.push_back(quenlt_ec_tell(&enc));
    out.fracs.push_back(quenlt_ec_tell_frac(&enc));
  }
  out.rng = enc.rng;
  quenlt_ec_enc_done(&enc);
  out.error = quenlt_ec_get_error(&enc);
  return out;
}

TEST(RangeCoder, RandomStreamsOfEveryKindRoundTripWithAgreeingTells) {
  for (int trial = 0; trial < 400; ++trial) {
    Rng r(static_cast<uint64_t>(trial));
    const std::vector<Symbol> syms = random_stream(r, 1 + static_cast<int>(r.below(300)));
    // Room for every symbol: a generous size, so that no frame overflows here.
    const Encoded e = encode(syms, 4096);
    ASSERT_EQ(e.error, 0);

    quenlt_ec_dec dec;
    quenlt_ec_dec_init(&dec, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
    size_t lap = 0;
    double info = 0;
    for (size_t i = 0; i < syms.size(); ++i) {
      const Symbol &s = syms[i];
      uint32_t got = 0, want = s.value;
      switch (s.kind) {
        case kBitLogp:
          got = static_cast<uint32_t>(quenlt_ec_dec_bit_logp(&dec, s.param));
          break;
        case kIcdf:
          got = static_cast<uint32_t>(quenlt_ec_dec_icdf(&dec, kIcdf5, s.param));
          break;
        case kBits:
          got = quenlt_ec_dec_bits(&dec, s.param);
          break;
        case kUint:
          got = quenlt_ec_dec_uint(&dec, s.param);
          break;
        case kLaplace:
          got = static_cast<uint32_t>(quenlt_laplace_decode(&dec, s.param, s.decay));
          want = static_cast<uint32_t>(e.laplace_coded[lap++]);
          break;
        default: {
          const unsigned fs = quenlt_ec_decode(&dec, s.param);
          got = fs;
          quenlt_ec_dec_update(&dec, fs, fs + 1, s.param);
          break;
        }
      }
      ASSERT_EQ(got, want) << "trial " << trial << " symbol " << i << " kind " << s.kind;
      ASSERT_EQ(quenlt_ec_tell(&dec), e.tells[i]) << "trial " << trial << " symbol " << i;
      ASSERT_EQ(quenlt_ec_tell_frac(&dec), e.fracs[i]) << "trial " << trial << " symbol " << i;
      info += s.bits;
    }
    EXPECT_EQ(quenlt_ec_get_error(&dec), 0);
    EXPECT_EQ(dec.rng, e.rng) << "final ranges differ";
    if (lap == 0) {
      // The coder's cost in eighth bits stays within a few bits of the information content (one
      // bit at the start, tell_frac's rounding up to an eighth, and the truncation of each
      // symbol's share of the 32-bit range).
      const double cost = e.fracs.back() / 8.0;
      EXPECT_GE(cost + 1e-9, info);
      EXPECT_LE(cost, info + 1.25 + 0.01 * static_cast<double>(syms.size()));
    }
  }
}

TEST(RangeCoder, TellStartsAtOneBitAndTheFlushFitsIt) {
  unsigned char buf[12] = {0};
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf, sizeof buf);
  EXPECT_EQ(quenlt_ec_tell(&enc), 1);
  EXPECT_EQ(quenlt_ec_tell_frac(&enc), 8u);
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, buf, sizeof buf);
  EXPECT_EQ(quenlt_ec_tell(&dec), 1);
  EXPECT_EQ(quenlt_ec_tell_frac(&dec), 8u);

  // 60 raw bits and 30 one-in-two flags fill 90 of the 96 bits: the flush must succeed and the
  // gap between the parts is cleared.
  for (int i = 0; i < 30; ++i) quenlt_ec_enc_bit_logp(&enc, i & 1, 1);
  for (int i = 0; i < 3; ++i) quenlt_ec_enc_bits(&enc, 0xFFFFFu, 20);
  EXPECT_LE(quenlt_ec_tell(&enc), 96);
  quenlt_ec_enc_done(&enc);
  EXPECT_EQ(quenlt_ec_get_error(&enc), 0);
  quenlt_ec_dec_init(&dec, buf, sizeof buf);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(quenlt_ec_dec_bit_logp(&dec, 1), i & 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(quenlt_ec_dec_bits(&dec, 20), 0xFFFFFu);
}

TEST(RangeCoder, OverflowSetsTheErrorFlag) {
  unsigned char buf[4];
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf, sizeof buf);
  for (int i = 0; i < 8; ++i) quenlt_ec_enc_uint(&enc, 12345, 65536);
  quenlt_ec_enc_done(&enc);
  EXPECT_NE(quenlt_ec_get_error(&enc), 0);
}

TEST(RangeCoder, ShrinkingMovesTheRawBitsToTheNewEnd) {
  Rng r(7);
  std::vector<uint32_t> raw;
  std::vector<unsigned> flags;
  std::vector<unsigned char> buf(100, 0);
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf.data(), 100);
  for (int i = 0; i < 40; ++i) {
    flags.push_back(r.below(2));
    quenlt_ec_enc_bit_logp(&enc, static_cast<int>(flags.back()), 1);
    raw.push_back(r.below(1u << 7));
    quenlt_ec_enc_bits(&enc, raw.back(), 7);
  }
  // The encoder is shrunk to 50 bytes mid-stream, then more symbols follow.
  quenlt_ec_enc_shrink(&enc, 50);
  EXPECT_EQ(quenlt_ec_get_error(&enc), 0);
  for (int i = 0; i < 10; ++i) {
    flags.push_back(r.below(2));
    quenlt_ec_enc_bit_logp(&enc, static_cast<int>(flags.back()), 1);
    raw.push_back(r.below(1u << 7));
    quenlt_ec_enc_bits(&enc, raw.back(), 7);
  }
  quenlt_ec_enc_done(&enc);
  ASSERT_EQ(quenlt_ec_get_error(&enc), 0);
  // The frame is the first 50 bytes: its raw bits must now end at byte 49.
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, buf.data(), 50);
  for (size_t i = 0; i < flags.size(); ++i) {
    EXPECT_EQ(static_cast<unsigned>(quenlt_ec_dec_bit_logp(&dec, 1)), flags[i]) << i;
    EXPECT_EQ(quenlt_ec_dec_bits(&dec, 7), raw[i]) << i;
  }
  EXPECT_EQ(quenlt_ec_get_error(&dec), 0);

  // Shrinking below what is already written is refused.
  quenlt_ec_enc_init(&enc, buf.data(), 100);
  for (int i = 0; i < 20; ++i) quenlt_ec_enc_bits(&enc, 0x7F, 7);
  quenlt_ec_enc_bits(&enc, 0, 25);  // pushes the window out
  quenlt_ec_enc_shrink(&enc, 4);
  EXPECT_NE(quenlt_ec_get_error(&enc), 0);
}

TEST(RangeCoder, OutOfRangeUintSetsTheDecoderError) {
  // A raw part that decodes above ft - 1 is reported and clamped.
  unsigned char buf[8];
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf, sizeof buf);
  // ft = 0x1001 values: the top 8 bits of 0x1000 are range coded over 129 values and 5 bits go
  // raw; the top value 128 with raw bits 0x1F stands for 4127, beyond 4096.
  quenlt_ec_encode(&enc, 128, 129, 129);
  quenlt_ec_enc_bits(&enc, 0x1F, 5);
  quenlt_ec_enc_done(&enc);
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, buf, sizeof buf);
  EXPECT_EQ(quenlt_ec_dec_uint(&dec, 0x1001), 0x1000u);
  EXPECT_NE(quenlt_ec_get_error(&dec), 0);
}

TEST(RangeCoder, TruncatedFramesAreReadAsZerosPastTheirEnd) {
  Rng r(3);
  const std::vector<Symbol> syms = random_stream(r, 200);
  const Encoded e = encode(syms, 2048);
  for (uint32_t len = 0; len < 64; ++len) {
    // A heap copy of exactly len bytes, so that AddressSanitizer catches any read past it.
    std::vector<unsigned char> part(e.bytes.begin(), e.bytes.begin() + len);
    quenlt_ec_dec dec;
    quenlt_ec_dec_init(&dec, part.empty() ? nullptr : part.data(), len);
    for (const Symbol &s : syms) {
      switch (s.kind) {
        case kBitLogp:
          quenlt_ec_dec_bit_logp(&dec, s.param);
          break;
        case kIcdf:
          EXPECT_LT(quenlt_ec_dec_icdf(&dec, kIcdf5, s.param), 5);
          break;
        case kBits:
          quenlt_ec_dec_bits(&dec, s.param);
          break;
        case kUint:
          EXPECT_LT(quenlt_ec_dec_uint(&dec, s.param), s.param);
          break;
        case kLaplace:
          quenlt_laplace_decode(&dec, s.param, s.decay);
          break;
        default: {
          const unsigned fs = quenlt_ec_decode(&dec, s.param);
          ASSERT_LT(fs, s.param);
          quenlt_ec_dec_update(&dec, fs, fs + 1, s.param);
        }
      }
    }
    // Far more bits were asked for than the frame holds.
    EXPECT_GT(quenlt_ec_tell(&dec), static_cast<int>(len * 8));
  }
}

// Codes v alone and decodes it; returns the value coded, and the decoded one in *decoded.
int laplace_round_trip(int v, unsigned fs, int decay, int *decoded) {
  unsigned char buf[16];
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf, sizeof buf);
  int coded = v;
  quenlt_laplace_encode(&enc, &coded, fs, decay);
  quenlt_ec_enc_done(&enc);
  quenlt_ec_dec dec;
  quenlt_ec_dec_init(&dec, buf, sizeof buf);
  *decoded = quenlt_laplace_decode(&dec, fs, decay);
  return coded;
}

TEST(Laplace, SmallValuesAreExactAndLargeOnesClampToTheTable) {
  struct Case {
    unsigned fs;
    int decay;
  } cases[] = {{72 << 7, 127 << 6}, {24 << 7, 179 << 6}, {177 << 7, 11 << 6}, {32000, 100}};
  for (const Case &c : cases) {
    for (int v = -40; v <= 40; ++v) {
      int decoded = 0;
      const int coded = laplace_round_trip(v, c.fs, c.decay, &decoded);
      EXPECT_EQ(decoded, coded);
      // At least 16 magnitudes on each side are always representable.
      if (v >= -16 && v <= 16) {
        EXPECT_EQ(coded, v) << c.fs << " " << c.decay;
      }
      // A value never changes sign and never grows.
      EXPECT_LE(std::abs(coded), std::abs(v));
      EXPECT_TRUE(coded == 0 || (coded < 0) == (v < 0));
    }
    // A huge value is clamped to the largest magnitude the table holds, which still round-trips.
    for (int v : {100000, -100000}) {
      int decoded = 0;
      const int coded = laplace_round_trip(v, c.fs, c.decay, &decoded);
      EXPECT_EQ(decoded, coded);
      EXPECT_LT(std::abs(coded), 32768);
      EXPECT_GT(std::abs(coded), 16);
    }
  }
}

TEST(Laplace, TheProbabilityOfZeroIsTheGivenOne) {
  // A zero costs -log2(fs / 32768) bits: after many zeros tell_frac shows that cost.
  unsigned char buf[64];
  quenlt_ec_enc enc;
  quenlt_ec_enc_init(&enc, buf, sizeof buf);
  const unsigned fs = 16384;  // one bit per zero
  for (int i = 0; i < 200; ++i) {
    int z = 0;
    quenlt_laplace_encode(&enc, &z, fs, 8000);
  }
  EXPECT_NEAR(quenlt_ec_tell_frac(&enc) / 8.0, 201.0, 0.5);
}

}  // namespace
