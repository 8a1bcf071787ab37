// AIFF files (mono, 16-bit, big-endian) and the 80-bit extended numbers in which AIFF stores its
// sample rate.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/qndr_waveio.h"
#include "foundation/qntp_dump.h"
#include "audio/qndr_waveio_internal.h"

using namespace qn::waveio;

namespace {

// The 54 bytes are the FORM header with its AIFF tag (12), the COMM chunk (8 + 18) and the SSND
// chunk's fields before its data (16), so the first sample lies at byte 54.
constexpr int kAiffHead = 54;

// The rate as the file holds it, as an integer; a rate no int can hold counts as 0.
int32_t file_rate(const uint8_t *ext) {
  double r = std::trunc(ConvertFromIeeeExtended(ext));
  // Written as a negated range test so that NaN fails it too; casting a value outside the int
  // range would be undefined. The infinity that the decoder gives for the largest exponent also
  // ends here as 0.
  if (!(r >= INT32_MIN && r <= INT32_MAX)) return 0;
  return static_cast<int32_t>(r);
}

std::vector<uint8_t> big_endian_samples(const QNDR_abuf *buf) {
  std::vector<uint8_t> out(static_cast<size_t>(buf->wav_sz) * 2);
  for (int32_t i = 0; i < buf->wav_sz; ++i) put_be16(&out[2 * static_cast<size_t>(i)], static_cast<uint16_t>(buf->wav[i]));
  return out;
}

}  // namespace

extern "C" {

void ConvertToIeeeExtended(unsigned char *bytes, double num) {
  if (!bytes) return;
  uint32_t sign = 0;
  if (num < 0) {
    sign = 0x8000;
    num = -num;
  }
  uint32_t expon, hi = 0, lo = 0;
  if (num == 0) {
    expon = 0;
  } else {
    int e;
    double f = std::frexp(num, &e);
    // frexp hands infinity and NaN back as the fraction, and neither is below 1, so the negated
    // test catches both.
    if (e > 16384 || !(f < 1)) {
      // Infinity, NaN, or too large for the format.
      expon = sign | 0x7FFF;
    } else {
      e += 16382;
      if (e < 0) {
        // Denormalised.
        f = std::ldexp(f, e);
        e = 0;
      }
      expon = static_cast<uint32_t>(e) | sign;
      // The mantissa goes out in two 32-bit halves, because a double's fraction can have more bits
      // than hi holds. As f is below 1, the scaled value fits a uint32_t, and what floor leaves
      // over becomes lo.
      f = std::ldexp(f, 32);
      double fs = std::floor(f);
      hi = static_cast<uint32_t>(fs);
      f = std::ldexp(f - fs, 32);
      fs = std::floor(f);
      lo = static_cast<uint32_t>(fs);
    }
  }
  put_be16(bytes, expon);
  put_be32(bytes + 2, hi);
  put_be32(bytes + 6, lo);
}

double ConvertFromIeeeExtended(const unsigned char *bytes) {
  if (!bytes) return 0.0;
  int32_t expon = static_cast<int32_t>(get_be16(bytes) & 0x7FFF);
  uint32_t hi = get_be32(bytes + 2), lo = get_be32(bytes + 6);
  double f;
  if (expon == 0 && hi == 0 && lo == 0) {
    f = 0;
  } else if (expon == 0x7FFF) {
    f = HUGE_VAL;
  } else {
    expon -= 16383;
    // The top bit of hi weighs 2^expon, hence the shift by 31, and lo continues 32 bits lower. For
    // 16000, expon is 0x400C - 16383 = 13 and 0xFA000000 * 2^-18 gives 16000 again.
    f = std::ldexp(static_cast<double>(hi), expon - 31);
    f += std::ldexp(static_cast<double>(lo), expon - 63);
  }
  return (bytes[0] & 0x80) ? -f : f;
}

int QNDR_aiff_save(const QNDR_abuf *buf, const char *path) {
  // Tested before the open, since mode "wb" would already have emptied an existing file.
  if (!buf) return 0;
  FILE *f = open_for_writing(path, "wb");
  if (!f) return 0;
  uint32_t n = static_cast<uint32_t>(buf->wav_sz);
  uint8_t h[kAiffHead];
  std::memcpy(h, "FORM", 4);
  // A chunk size leaves out the chunk's own 8-byte tag and size field: 1000 samples give 2046 here
  // for a file of 2054 bytes, and 2008 in the SSND chunk, whose size also counts the two zero
  // words before the samples.
  put_be32(h + 4, 2 * n + 46);
  std::memcpy(h + 8, "AIFFCOMM", 8);
  put_be32(h + 16, 18);
  put_be16(h + 20, 1);
  put_be32(h + 22, n);
  put_be16(h + 26, 16);
  ConvertToIeeeExtended(h + 28, static_cast<double>(buf->srate));
  std::memcpy(h + 38, "SSND", 4);
  put_be32(h + 42, 2 * n + 8);
  put_be32(h + 46, 0);
  put_be32(h + 50, 0);
  std::vector<uint8_t> samples = big_endian_samples(buf);
  bool ok = std::fwrite(h, 1, kAiffHead, f) == static_cast<size_t>(kAiffHead) &&
            std::fwrite(samples.data(), 1, samples.size(), f) == samples.size();
  return close_checked(f, ok);
}

int QNDR_aiff_append(const QNDR_abuf *buf, const char *path) {
  if (!buf || !path) return 0;
  // "rb+" opens for reading and writing without creating or emptying the file, so a missing file
  // falls through to a plain save.
  FILE *f = std::fopen(path, "rb+");
  if (!f) return QNDR_aiff_save(buf, path);
  uint8_t h[kAiffHead];
  if (std::fread(h, 1, kAiffHead, f) != static_cast<size_t>(kAiffHead)) {
    QNTP_dump_printf("WARN: waveio could not open file: %s\n", path);
    std::fclose(f);
    return 0;
  }
  uint32_t form = get_be32(h + 4), frames = get_be32(h + 22), ssnd = get_be32(h + 42);
  if (get_be16(h + 20) != 1) {
    QNTP_dump_printf("Can only append to 1 channel waves.");
    std::fclose(f);
    return 0;
  }
  if (get_be16(h + 26) != 16) {
    QNTP_dump_printf("Can only append to 16 bit waves.\n");
    std::fclose(f);
    return 0;
  }
  int32_t rate = file_rate(h + 28);
  if (rate != buf->srate) {
    QNTP_dump_printf("Sample rates differ file: %d buffer %d\n", rate, buf->srate);
    std::fclose(f);
    return 0;
  }
  int64_t n = buf->wav_sz;
  // The sums are 64-bit because n is, so a size that outgrows its 32-bit field is seen here,
  // before anything is written.
  int64_t new_form = form + 2 * n, new_frames = frames + n, new_ssnd = ssnd + 2 * n;
  if (new_form > UINT32_MAX || new_frames > UINT32_MAX || new_ssnd > UINT32_MAX) {
    std::fclose(f);
    return 0;
  }
  uint8_t sizes[3][4];
  put_be32(sizes[0], static_cast<uint32_t>(new_form));
  put_be32(sizes[1], static_cast<uint32_t>(new_frames));
  put_be32(sizes[2], static_cast<uint32_t>(new_ssnd));
  // The entries point into sizes, which must live until the append returns. Adding 500 samples to
  // 1000 turns 2046, 1000 and 2008 into 3046, 1500 and 3008. The call closes f on success and
  // failure alike.
  const SizeField fields[3] = {{4, sizes[0]}, {22, sizes[1]}, {42, sizes[2]}};
  return append_then_resize(f, big_endian_samples(buf), fields, 3);
}

}  // extern "C"
