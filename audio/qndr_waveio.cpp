// RIFF WAVE files: the reader of the three layouts, the 16-bit PCM and G.711 writers, and the
// appender that the engine's file output uses buffer after buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/qndr_abuf_g711.h"
#include "audio/qndr_waveio.h"
#include "foundation/qntp_dump.h"
#include "audio/qndr_waveio_internal.h"
#include "foundation/qntp_file.h"

using namespace qn::waveio;

namespace {

// Loads a wave file into one or two sample buffers and turns buffers back into wave files. Loading
// passes through read_format, which settles the sample coding and the bounds of the data, and then
// QNDR_riff_load_stereo decodes the data block by block; the single-buffer loaders call it with
// one output. Saving builds the complete image in memory before writing it. Appending checks an
// existing header and hands the new samples and two enlarged size fields to append_then_resize.
// Nothing is remembered between calls, so each append takes the current sizes from the file
// itself.
constexpr int kPcmHead = 44;
// 12 bytes of RIFF/WAVE ids and size, 26 of fmt chunk (8 + 18), 12 of fact chunk and 8 of data id
// and size.
constexpr int kLawHead = 58;
// Format tags of the fmt chunk.
constexpr uint32_t kTagPcm0 = 0, kTagPcm = 1, kTagAlaw = 6, kTagUlaw = 7;

// Fills the first 36 bytes, which both layouts share; the caller must write everything from offset
// 36 on. With fmt_size 18 the fmt chunk runs two bytes further, and those also belong to the
// caller.
void put_riff_head(uint8_t *h, uint32_t riff_size, uint16_t tag, uint16_t channels, uint32_t rate,
                   uint32_t byte_rate, uint16_t align, uint16_t bits, uint32_t fmt_size) {
  std::memcpy(h, "RIFF", 4);
  put_le32(h + 4, riff_size);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, fmt_size);
  put_le16(h + 20, tag);
  put_le16(h + 22, channels);
  put_le32(h + 24, rate);
  put_le32(h + 28, byte_rate);
  put_le16(h + 32, align);
  put_le16(h + 34, bits);
}

struct RiffFormat {
  uint32_t tag, channels, rate, bits;
  // Both in bytes, the offset counted from the start of the file.
  int64_t data_offset, data_size;
};

// Reads and checks the header; prints the refusal and returns false when the file cannot be
// read as one of the three layouts. The data size is bounded by what the file holds.
bool read_format(FILE *f, const char *path, RiffFormat *fmt) {
  // Taken before the first read, so it stands for the whole file and can be compared with offsets
  // from its start.
  int64_t size = QNTP_file_bytes_left(f);
  uint8_t h[kPcmHead];
  if (size < kPcmHead || std::fread(h, 1, kPcmHead, f) != kPcmHead) {
    QNTP_dump_printf("WARN: waveio could not open file, size < 44 bytes: %s\n", path);
    return false;
  }
  fmt->tag = get_le16(h + 20);
  fmt->channels = get_le16(h + 22);
  fmt->rate = get_le32(h + 24);
  fmt->bits = get_le16(h + 34);
  if (fmt->channels != 1 && fmt->channels != 2) {
    QNTP_dump_printf("Can only load mono or stereo channel waves.");
    return false;
  }
  if (fmt->tag == kTagPcm0 || fmt->tag == kTagPcm) {
    if (fmt->bits != 16) {
      QNTP_dump_printf("PCM should be 16 bit\n");
      return false;
    }
    // PCM is read by fixed position: the size at byte 40, the samples from byte 44.
    fmt->data_offset = kPcmHead;
    fmt->data_size = get_le32(h + 40);
  } else if (fmt->tag == kTagUlaw || fmt->tag == kTagAlaw) {
    if (fmt->channels != 1 || fmt->rate != 8000 || fmt->bits != 8) {
      QNTP_dump_printf(fmt->tag == kTagUlaw ? "mu-law should be 8 bit 8khz mono\n"
                                       : "a-law should be 8 bit 8khz mono\n");
      return false;
    }
    // After the extension: the 12-byte "fact" chunk, the "data" id, the data size.
    int64_t size_at = 38 + static_cast<int64_t>(get_le16(h + 36)) + 16;
    // With an extension size of 0, size_at is 54 and the data starts at 58, which is the layout
    // QNDR_riff_law_save writes.
    fmt->data_offset = size_at + 4;
    // Stays 0 when the size field lies beyond the file or cannot be read; the load then succeeds
    // with empty buffers.
    fmt->data_size = 0;
    uint8_t d[4];
    if (size_at + 4 <= size && std::fseek(f, static_cast<long>(size_at), SEEK_SET) == 0 &&
        std::fread(d, 1, 4, f) == 4)
      fmt->data_size = get_le32(d);
  } else {
    QNTP_dump_printf("WARN: waveio unsupported format tag %u: %s\n", fmt->tag, path);
    return false;
  }
  // A 1000-byte PCM file whose header claims 5000 data bytes is cut to 956. An offset beyond the
  // end makes this negative, hence the floor at 0.
  int64_t held = size - fmt->data_offset;
  if (held < 0) held = 0;
  if (fmt->data_size > held) fmt->data_size = held;
  return true;
}

// Gives a buffer whose length is already final, so the loader can store samples by index. The
// caller gets either the full length or null; a buffer that could not grow is freed here.
QNDR_abuf *zero_buffer(uint32_t rate, int32_t frames) {
  QNDR_abuf *b = QNDR_abuf_new(static_cast<int32_t>(rate));
  if (!b) return nullptr;
  if (frames > 0 && !QNDR_abuf_wav_extend(b, frames)) {
    QNDR_abuf_delete(b);
    return nullptr;
  }
  b->wav_sz = frames;
  return b;
}

}  // namespace

extern "C" {

// Both outputs are null until the load has succeeded, and then the caller owns the buffers. mix
// matters only for a stereo file with a single output requested; a mono file gives the same
// samples to each requested output.
int QNDR_riff_load_stereo(const char *path, QNDR_abuf **left, QNDR_abuf **right, int mix) {
  if (left) *left = nullptr;
  if (right) *right = nullptr;
  if (!left && !right) {
    QNTP_dump_printf("WARN: left and right abuf required\n");
    return 0;
  }
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    QNTP_dump_printf("WARN: waveio could not open file: %s\n", path ? path : "");
    return 0;
  }
  RiffFormat fmt;
  if (!read_format(f, path, &fmt)) {
    std::fclose(f);
    return 0;
  }
  int bytes = (fmt.tag == kTagUlaw || fmt.tag == kTagAlaw) ? 1 : 2;
  // Division drops an incomplete last frame: 10 bytes of 16-bit stereo give 10 / 2 / 2 = 2 frames.
  int64_t frames = fmt.data_size / bytes / fmt.channels;
  // Buffer lengths and sample indices are 32-bit.
  if (frames > INT32_MAX) frames = INT32_MAX;
  QNDR_abuf *l = left ? zero_buffer(fmt.rate, static_cast<int32_t>(frames)) : nullptr;
  QNDR_abuf *r = right ? zero_buffer(fmt.rate, static_cast<int32_t>(frames)) : nullptr;
  if ((left && !l) || (right && !r) || std::fseek(f, static_cast<long>(fmt.data_offset), SEEK_SET) != 0) {
    QNDR_abuf_delete(l);
    QNDR_abuf_delete(r);
    std::fclose(f);
    return 0;
  }
  // The data goes through in blocks, so memory grows only with the output buffers.
  const int64_t frame_bytes = static_cast<int64_t>(bytes) * fmt.channels;
  const int64_t block_frames = 16384;
  std::vector<uint8_t> block(static_cast<size_t>(block_frames * frame_bytes));
  for (int64_t done = 0; done < frames;) {
    int64_t want = frames - done < block_frames ? frames - done : block_frames;
    size_t got = std::fread(block.data(), 1, static_cast<size_t>(want * frame_bytes), f);
    // A file that shrank under us leaves the rest of the buffers silent.
    if (got < static_cast<size_t>(want * frame_bytes))
      std::memset(block.data() + got, 0, static_cast<size_t>(want * frame_bytes) - got);
    for (int64_t k = 0; k < want; ++k) {
      const uint8_t *p = block.data() + k * frame_bytes;
      int32_t i = static_cast<int32_t>(done + k);
      if (fmt.channels == 2) {
        // The cast restores the sign of the unsigned 16-bit value: 0xFFFF becomes -1.
        int16_t a = static_cast<int16_t>(get_le16(p)), b = static_cast<int16_t>(get_le16(p + 2));
        if (l && r) {
          l->wav[i] = a;
          r->wav[i] = b;
        } else {
          QNDR_abuf *out = l ? l : r;
          // The sum is formed in 32 bits because it may leave the 16-bit range: 30000 + 20000 =
          // 50000, halved to 25000. Without mixing, the output that was asked for selects the
          // channel.
          out->wav[i] = mix ? static_cast<int16_t>((static_cast<int32_t>(a) + b) / 2) : (l ? a : b);
        }
      } else {
        int16_t s = fmt.tag == kTagUlaw   ? QNDR_abuf_ulaw_to_short(p[0])
                    : fmt.tag == kTagAlaw ? QNDR_abuf_alaw_to_short(p[0])
                                          : static_cast<int16_t>(get_le16(p));
        if (l) l->wav[i] = s;
        if (r) r->wav[i] = s;
      }
    }
    done += want;
  }
  std::fclose(f);
  if (left) *left = l;
  if (right) *right = r;
  return 1;
}

QNDR_abuf *QNDR_riff_load(const char *path) {
  QNDR_abuf *l = nullptr;
  return QNDR_riff_load_stereo(path, &l, nullptr, 1) ? l : nullptr;
}

QNDR_abuf *QNDR_riff_load_left(const char *path) {
  QNDR_abuf *l = nullptr;
  return QNDR_riff_load_stereo(path, &l, nullptr, 0) ? l : nullptr;
}

QNDR_abuf *QNDR_riff_load_right(const char *path) {
  QNDR_abuf *r = nullptr;
  return QNDR_riff_load_stereo(path, nullptr, &r, 0) ? r : nullptr;
}

// Builds header and interleaved samples as one image owned by the caller. The longer channel sets
// the frame count, so samples are fetched through QNDR_abuf_wav, which is asked for indices past
// the end of the shorter one.
QNTP_fixedbuf *QNDR_riff_buffer_stereo(const QNDR_abuf *left, const QNDR_abuf *right) {
  if (!left) {
    QNTP_dump_printf("Must have at least one channel\n");
    return nullptr;
  }
  if (right && right->srate != left->srate) {
    QNTP_dump_printf("Both buffers must have the same sample rate\n");
    return nullptr;
  }
  int64_t frames = left->wav_sz;
  if (right && right->wav_sz > frames) frames = right->wav_sz;
  uint16_t channels = right ? 2 : 1;
  int64_t data = frames * channels * 2;
  // The header's size fields hold 32 bits, so a larger image is refused before it is allocated.
  if (data + kPcmHead > UINT32_MAX) return nullptr;
  QNTP_fixedbuf *img = QNTP_fixedbuf_new(static_cast<uint32_t>(data + kPcmHead));
  if (!img) return nullptr;
  uint8_t *h = img->data;
  uint32_t rate = static_cast<uint32_t>(left->srate);
  // The RIFF size leaves out the first 8 bytes of the file: 100 stereo frames give 400 data bytes,
  // a RIFF size of 436 and a file of 444.
  put_riff_head(h, static_cast<uint32_t>(data + 36), kTagPcm, channels, rate, rate * channels * 2,
                static_cast<uint16_t>(2 * channels), 16, 16);
  std::memcpy(h + 36, "data", 4);
  put_le32(h + 40, static_cast<uint32_t>(data));
  uint8_t *p = h + kPcmHead;
  for (int64_t i = 0; i < frames; ++i) {
    put_le16(p, static_cast<uint16_t>(QNDR_abuf_wav(left, static_cast<int32_t>(i))));
    p += 2;
    if (right) {
      put_le16(p, static_cast<uint16_t>(QNDR_abuf_wav(right, static_cast<int32_t>(i))));
      p += 2;
    }
  }
  return img;
}

QNTP_fixedbuf *QNDR_riff_buffer(const QNDR_abuf *buf) { return QNDR_riff_buffer_stereo(buf, nullptr); }

int QNDR_riff_save_stereo(const QNDR_abuf *left, const QNDR_abuf *right, const char *path) {
  FILE *f = open_for_writing(path, "wb");
  if (!f) return 0;
  QNTP_fixedbuf *img = QNDR_riff_buffer_stereo(left, right);
  // False for an image that could not be built as well as for a short write; close_checked
  // receives the file in both cases.
  bool ok = img && std::fwrite(img->data, 1, img->size, f) == img->size;
  QNTP_fixedbuf_delete(img);
  return close_checked(f, ok);
}

int QNDR_riff_save(const QNDR_abuf *buf, const char *path) {
  return QNDR_riff_save_stereo(buf, nullptr, path);
}

// Writes one byte per sample at the buffer's own rate. The reader accepts these layouts only at
// 8000, so a buffer of another rate cannot be loaded back.
int QNDR_riff_law_save(const QNDR_abuf *buf, const char *path, int ulaw) {
  if (!buf) return 0;
  FILE *f = open_for_writing(path, "wb");
  if (!f) return 0;
  uint32_t n = static_cast<uint32_t>(buf->wav_sz);
  std::vector<uint8_t> img(static_cast<size_t>(kLawHead) + n);
  uint8_t *h = img.data();
  uint32_t rate = static_cast<uint32_t>(buf->srate);
  // n + 50 is the 58-byte head plus n samples, less the 8 bytes the RIFF size leaves out.
  put_riff_head(h, n + 50, ulaw ? kTagUlaw : kTagAlaw, 1, rate, rate, 1, 8, 18);
  // An empty extension; the reader uses this field to find the data size.
  put_le16(h + 36, 0);
  std::memcpy(h + 38, "fact", 4);
  put_le32(h + 42, 4);
  // The fact chunk's single value is the sample count, equal to the data size because a sample
  // takes one byte.
  put_le32(h + 46, n);
  std::memcpy(h + 50, "data", 4);
  put_le32(h + 54, n);
  for (uint32_t i = 0; i < n; ++i)
    h[kLawHead + i] = ulaw ? QNDR_abuf_ulaw_sample(buf->wav[i]) : QNDR_abuf_alaw_sample(buf->wav[i]);
  bool ok = std::fwrite(h, 1, img.size(), f) == img.size();
  return close_checked(f, ok);
}

int QNDR_riff_append(const QNDR_abuf *buf, const char *path) {
  if (!buf || !path) return 0;
  FILE *f = std::fopen(path, "rb+");
  // When the file cannot be opened for update, a complete new one is saved, so the first buffer of
  // a series needs no separate call.
  if (!f) return QNDR_riff_save_stereo(buf, nullptr, path);
  uint8_t h[kPcmHead];
  if (std::fread(h, 1, kPcmHead, f) != kPcmHead) {
    QNTP_dump_printf("WARN: waveio could not open file, size < 44 bytes: %s\n", path);
    std::fclose(f);
    return 0;
  }
  uint32_t riff = get_le32(h + 4), data = get_le32(h + 40);
  // Channels, rate and sample width must match the buffer, since the samples are added without
  // conversion.
  if (get_le16(h + 22) != 1) {
    QNTP_dump_printf("Can only append to 1 channel waves.");
    std::fclose(f);
    return 0;
  }
  int32_t rate = static_cast<int32_t>(get_le32(h + 24));
  if (rate != buf->srate) {
    QNTP_dump_printf("Sample rates differ file: %d buffer %d\n", rate, buf->srate);
    std::fclose(f);
    return 0;
  }
  if (get_le16(h + 34) != 16) {
    QNTP_dump_printf("Can only append to 16 bit waves.\n");
    std::fclose(f);
    return 0;
  }
  int64_t n = buf->wav_sz;
  // Halving and doubling rounds an odd size down to whole samples, so 401 counts as 400. Appending
  // 100 samples to sizes 436 and 400 gives 636 and 600. The 64-bit arithmetic lets the check below
  // see an overflow before the values are narrowed.
  int64_t new_riff = (static_cast<int64_t>(riff) / 2 + n) * 2;
  int64_t new_data = (static_cast<int64_t>(data) / 2 + n) * 2;
  if (n < 0 || new_riff > UINT32_MAX || new_data > UINT32_MAX) {
    std::fclose(f);
    return 0;
  }
  uint8_t sizes[2][4];
  put_le32(sizes[0], static_cast<uint32_t>(new_riff));
  put_le32(sizes[1], static_cast<uint32_t>(new_data));
  // Offsets 4 and 40 are where the header keeps the RIFF size and the data size.
  const SizeField fields[2] = {{4, sizes[0]}, {40, sizes[1]}};
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The buffer's samples are the file's bytes as they stand.
  return append_then_resize(f, reinterpret_cast<const uint8_t *>(buf->wav), static_cast<size_t>(2 * n), fields, 2);
#else
  // On other byte orders each sample is first laid out low byte first in a copy.
  std::vector<uint8_t> samples(static_cast<size_t>(2 * n));
  for (int64_t i = 0; i < n; ++i) put_le16(&samples[static_cast<size_t>(2 * i)], static_cast<uint16_t>(buf->wav[i]));
  return append_then_resize(f, samples, fields, 2);
#endif
}

}  // extern "C"
