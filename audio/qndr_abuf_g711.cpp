// G.711 mu-law and A-law. The segment (exponent) of a magnitude is the position of its highest set
// bit above the mantissa; the small tables below hold it for every index the encoders form, and
// the 256-entry decode tables are the linear values the standard assigns to each code.
#include "audio/qndr_abuf_g711.h"

#include <array>

namespace {

// Largest magnitude both laws encode; anything louder, the most negative sample included, clips.
constexpr int kClip = 32635;
// mu-law adds this bias so that the segments become plain powers of two.
constexpr int kUlawBias = 132;

constexpr int floor_log2(int v) {
  int e = 0;
  while (v > 1) {
    v >>= 1;
    ++e;
  }
  return e;
}

// floor(log2(i)), 0 for index 0.
constexpr std::array<uint8_t, 256> make_ulaw_exp() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i == 0 ? 0 : floor_log2(i));
  return t;
}

// floor(log2(i)) + 1, 1 for index 0.
constexpr std::array<uint8_t, 128> make_alaw_exp() {
  std::array<uint8_t, 128> t{};
  for (int i = 0; i < 128; ++i) t[i] = static_cast<uint8_t>(i == 0 ? 1 : floor_log2(i) + 1);
  return t;
}

// A code's value is the middle of its quantisation interval: mantissa steps of 2^(exponent + 3)
// above the segment's start, less the bias again for mu-law.
constexpr std::array<int16_t, 256> make_ulaw_decode() {
  std::array<int16_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int u = ~c & 0xFF;
    int mag = (((u & 0x0F) << 3) + kUlawBias) << ((u & 0x70) >> 4);
    t[c] = static_cast<int16_t>((u & 0x80) ? kUlawBias - mag : mag - kUlawBias);
  }
  return t;
}

// The even bits of an A-law code are inverted on the line (XOR 0x55); the sign bit set is
// positive.
constexpr std::array<int16_t, 256> make_alaw_decode() {
  std::array<int16_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int a = c ^ 0x55;
    int mag = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
      mag += 8;
    else
      mag = (mag + 0x108) << (seg - 1);
    t[c] = static_cast<int16_t>((a & 0x80) ? mag : -mag);
  }
  return t;
}

constexpr std::array<uint8_t, 256> kUlawExp = make_ulaw_exp();
constexpr std::array<uint8_t, 128> kAlawExp = make_alaw_exp();
constexpr std::array<int16_t, 256> kUlawDecode = make_ulaw_decode();
constexpr std::array<int16_t, 256> kAlawDecode = make_alaw_decode();

static_assert(kUlawDecode[0x00] == -32124 && kUlawDecode[0x80] == 32124 && kUlawDecode[0xFF] == 0);
static_assert(kAlawDecode[0x00] == -5504 && kAlawDecode[0x80] == 5504 && kAlawDecode[0xD5] == 8);

int magnitude(int16_t s) {
  int m = s < 0 ? -static_cast<int>(s) : s;
  return m > kClip ? kClip : m;
}

}  // namespace

extern "C" {

uint8_t QNDR_abuf_ulaw_sample(int16_t sample) {
  int sign = sample < 0 ? 0x80 : 0;
  int biased = magnitude(sample) + kUlawBias;
  int exponent = kUlawExp[(biased >> 7) & 0xFF];
  int mantissa = (biased >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

uint8_t QNDR_abuf_alaw_sample(int16_t sample) {
  int sign = sample < 0 ? 0x80 : 0;
  int mag = magnitude(sample);
  int value;
  if (mag >= 256) {
    int exponent = kAlawExp[(mag >> 8) & 0x7F];
    int mantissa = (mag >> (exponent + 3)) & 0x0F;
    value = (exponent << 4) | mantissa;
  } else {
    value = mag >> 4;
  }
  return static_cast<uint8_t>((sign ^ value) ^ 0xD5);
}

int16_t QNDR_abuf_ulaw_to_short(uint8_t code) { return kUlawDecode[code]; }

int16_t QNDR_abuf_alaw_to_short(uint8_t code) { return kAlawDecode[code]; }

}  // extern "C"
