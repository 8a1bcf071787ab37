// A minimal Ogg Opus writer for the tests (RFC 7845): the identification and comment headers,
// then one audio packet per page, so that Opus packets of the store's standard interface can be
// handed to opus-tools. Granule positions count 48 kHz samples.
#ifndef QN_TESTS_UNITAUDIO_OGG_OPUS_H
#define QN_TESTS_UNITAUDIO_OGG_OPUS_H

#include <cstdint>
#include <string>
#include <vector>

namespace uatest {

class OggOpusWriter {
 public:
  // pre_skip in 48 kHz samples; input_rate as the identification header reports it.
  OggOpusWriter(uint16_t pre_skip, uint32_t input_rate) {
    std::string head = "OpusHead";
    head += static_cast<char>(1);  // version
    head += static_cast<char>(1);  // channels
    put16(&head, pre_skip);
    put32(&head, input_rate);
    put16(&head, 0);               // output gain
    head += static_cast<char>(0);  // channel mapping family
    page(head, 0x02, 0);
    std::string tags = "OpusTags";
    const std::string vendor = "orvanelle-test";
    put32(&tags, static_cast<uint32_t>(vendor.size()));
    tags += vendor;
    put32(&tags, 0);
    page(tags, 0, 0);
  }

  // One packet lasting `samples48` samples at 48 kHz; the last one ends the stream.
  void packet(const std::string &data, uint32_t samples48, bool last) {
    granule_ += samples48;
    page(data, last ? 0x04 : 0, granule_);
  }

  const std::string &bytes() const { return out_; }

 private:
  static void put16(std::string *s, uint16_t v) {
    *s += static_cast<char>(v & 0xff);
    *s += static_cast<char>(v >> 8);
  }
  static void put32(std::string *s, uint32_t v) {
    for (int i = 0; i < 4; ++i) *s += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  // The page checksum: CRC-32 with the polynomial 0x04c11db7, no reflection, initial 0.
  static uint32_t crc(const std::string &p) {
    uint32_t c = 0;
    for (unsigned char b : p) {
      c ^= static_cast<uint32_t>(b) << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
    }
    return c;
  }
  void page(const std::string &data, uint8_t flags, uint64_t granule) {
    std::string p = "OggS";
    p += static_cast<char>(0);
    p += static_cast<char>(flags);
    for (int i = 0; i < 8; ++i) p += static_cast<char>((granule >> (8 * i)) & 0xff);
    put32(&p, 0x51a7u);  // serial
    put32(&p, seq_++);
    put32(&p, 0);  // checksum, filled below
    std::vector<uint8_t> lacing;
    size_t n = data.size();
    while (n >= 255) {
      lacing.push_back(255);
      n -= 255;
    }
    lacing.push_back(static_cast<uint8_t>(n));
    p += static_cast<char>(lacing.size());
    for (uint8_t l : lacing) p += static_cast<char>(l);
    p += data;
    const uint32_t c = crc(p);
    for (int i = 0; i < 4; ++i) p[22 + i] = static_cast<char>((c >> (8 * i)) & 0xff);
    out_ += p;
  }

  std::string out_;
  uint32_t seq_ = 0;
  uint64_t granule_ = 0;
};

}  // namespace uatest

#endif
