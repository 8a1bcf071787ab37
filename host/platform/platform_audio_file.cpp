/*
 * Writes 16-bit PCM to AIFF or WAVE files, converting the sample rate on the way when the client's
 * differs from the file's. Samples go from ConvertingAudioFile::write() through the soxr
 * converter, if there is one, to put(), which spreads mono over the channels, and on to
 * AudioFile::write_frames(), which sets the byte order. The header is rebuilt from frames_, the
 * count of frames written. The converter holds frames back, so flush() has to run before the
 * client format changes or the file closes; set_client_format() and the destructor call it.
 */
#include "host/platform/platform_audio_file.h"

#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "foundation/qntp_errout.h"

namespace qn::gen::platform {

namespace {

// 12 bytes of FORM, 26 of COMM and 16 of SSND stand before the first sample; the 44 of WAVE are 12
// of RIFF, 24 of fmt and 8 of data. write_header() has to fill exactly these bytes.
constexpr uint32_t kAiffHeader = 54;
constexpr uint32_t kWaveHeader = 44;

void put_be32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
void put_be16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void put_le32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
void put_le16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The sample rate of an AIFF header: an 80-bit extended float, sign and 15-bit exponent, then a
// 64-bit mantissa whose top bit is the explicit integer bit.
void put_extended(unsigned char *p, double value) {
  std::memset(p, 0, 10);
  if (!(value > 0)) return;
  int exp = 0;
  double m = std::frexp(value, &exp);  // value = m x 2^exp, m in [0.5, 1)
  // 48000 gives m = 0.732421875 and exp = 16. The format's mantissa lies in [1, 2), hence the
  // exponent less one: 15 + 16383 = 16398. The mantissa then has 0xBB80 in its top 16 bits, and m
  // below 1 keeps it within 64 bits.
  uint32_t e = static_cast<uint32_t>(exp - 1 + 16383);
  uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 64));
  put_be16(p, e);
  put_be32(p + 2, static_cast<uint32_t>(mant >> 32));
  put_be32(p + 6, static_cast<uint32_t>(mant));
}

bool native_big_endian() { return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__; }

}  // namespace

int AudioFile::create(const URL &url, AudioFileType type, const AudioFormat &format, bool erase,
                      std::unique_ptr<AudioFile> *out) {
  if (!out) return kAudioParamError;
  // A file that *out still holds is closed before the new one is made, and a failure from here on
  // leaves *out null.
  out->reset();
  if (!format.supported() || format.big_endian != (type == AudioFileType::AIFF)) {
    QNTP_errout_printf("audio file: %s holds 16-bit %s-endian samples of 1 to 8 channels\n",
                       type == AudioFileType::AIFF ? "AIFF" : "WAVE", type == AudioFileType::AIFF ? "big" : "little");
    return kAudioFormatUnsupported;
  }
  const std::string &path = url.file_system_path();
  struct stat st;
  if (path.empty() || url.is_directory()) {
    QNTP_errout_printf("audio file: no file name given\n");
    return kAudioParamError;
  }
  if (!erase && stat(path.c_str(), &st) == 0) {
    QNTP_errout_printf("audio file: '%s' exists already\n", path.c_str());
    return kAudioFileExists;
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    QNTP_errout_printf("audio file: cannot create '%s': %s\n", path.c_str(), std::strerror(errno));
    return kAudioFileIOError;
  }
  std::unique_ptr<AudioFile> a(new AudioFile());
  a->f_ = f;
  a->type_ = type;
  a->format_ = format;
  // Written at once for zero frames, so that samples are appended behind it and the empty file is
  // already well-formed.
  int status = a->write_header();
  if (status != kAudioOK) return status;
  *out = std::move(a);
  return kAudioOK;
}

AudioFile::~AudioFile() {
  if (!f_) return;
  // Needed after deferred updates, when the sizes on disk lag behind frames_. The status is lost
  // here; a caller who needs it calls optimize() first.
  write_header();
  std::fclose(f_);
}

int AudioFile::write_header() {
  // A chunk's size leaves out the 8 bytes of its own id and size. For 100 stereo frames data is
  // 400: FORM says 446 and SSND 408, RIFF says 436 and its data chunk 400. Two-byte samples keep
  // the size even, so no pad byte is needed.
  uint64_t data = frames_ * format_.bytes_per_frame();
  unsigned char h[kAiffHeader];
  uint32_t n;
  if (type_ == AudioFileType::AIFF) {
    std::memcpy(h, "FORM", 4);
    put_be32(h + 4, static_cast<uint32_t>(kAiffHeader - 8 + data));
    std::memcpy(h + 8, "AIFFCOMM", 8);
    put_be32(h + 16, 18);
    put_be16(h + 20, format_.channels);
    put_be32(h + 22, static_cast<uint32_t>(frames_));
    put_be16(h + 26, format_.bits_per_channel);
    put_extended(h + 28, format_.sample_rate);
    std::memcpy(h + 38, "SSND", 4);
    put_be32(h + 42, static_cast<uint32_t>(8 + data));
    put_be32(h + 46, 0);  // offset
    put_be32(h + 50, 0);  // block size
    n = kAiffHeader;
  } else {
    uint32_t rate = static_cast<uint32_t>(std::lround(format_.sample_rate));
    std::memcpy(h, "RIFF", 4);
    put_le32(h + 4, static_cast<uint32_t>(kWaveHeader - 8 + data));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);  // integer PCM
    put_le16(h + 22, format_.channels);
    put_le32(h + 24, rate);
    put_le32(h + 28, rate * format_.bytes_per_frame());
    put_le16(h + 32, format_.bytes_per_frame());
    put_le16(h + 34, format_.bits_per_channel);
    std::memcpy(h + 36, "data", 4);
    put_le32(h + 40, static_cast<uint32_t>(data));
    n = kWaveHeader;
  }
  // The position has to return to the end of the counted frames, where the next write_frames()
  // appends.
  off_t end = static_cast<off_t>(n + data);
  if (fseeko(f_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, n, f_) != n || fseeko(f_, end, SEEK_SET) != 0 ||
      std::fflush(f_) != 0) {
    QNTP_errout_printf("audio file: cannot write the header: %s\n", std::strerror(errno));
    return kAudioFileIOError;
  }
  return kAudioOK;
}

int AudioFile::write_frames(const int16_t *samples, uint64_t frames) {
  if (!f_) return kAudioBadState;
  if (frames == 0) return kAudioOK;
  if (!samples) return kAudioParamError;
  uint64_t bpf = format_.bytes_per_frame();
  // The 32-bit chunk sizes bound the data; the header itself is counted too.
  if ((frames_ + frames) * bpf > 0xFFFFFFFFull - kAiffHeader) {
    QNTP_errout_printf("audio file: the data would outgrow the file's 32-bit sizes\n");
    return kAudioFileTooLarge;
  }
  uint64_t count = frames * format_.channels;
  bytes_.resize(count * 2);
  bool swap = format_.big_endian != native_big_endian();
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t v = static_cast<uint16_t>(samples[i]);
    // On a little-endian machine 0x1234 becomes 0x3412 for AIFF, so its bytes land in the file as
    // 12 34.
    if (swap) v = static_cast<uint16_t>((v << 8) | (v >> 8));
    std::memcpy(&bytes_[i * 2], &v, 2);
  }
  if (std::fwrite(bytes_.data(), 1, bytes_.size(), f_) != bytes_.size()) {
    QNTP_errout_printf("audio file: cannot write samples: %s\n", std::strerror(errno));
    return kAudioFileIOError;
  }
  // Counted only after the whole block is written, so the header does not claim the frames of a
  // failed one. With deferred updates the header waits for optimize() or the destructor.
  frames_ += frames;
  return deferred_ ? kAudioOK : write_header();
}

int AudioFile::optimize() { return f_ ? write_header() : kAudioBadState; }

int AudioFile::set_deferred_size_updates(bool deferred) {
  deferred_ = deferred;
  return kAudioOK;
}

// channels is the client's count, not the file's: conversion runs before mono is spread, so a mono
// client costs one channel.
struct SoxrState {
  soxr_t s = nullptr;
  uint32_t channels = 1;
  double in_rate = 0, out_rate = 0;
  ~SoxrState() {
    if (s) soxr_delete(s);
  }
};

int ConvertingAudioFile::create(const URL &url, AudioFileType type, const AudioFormat &file_format,
                                bool erase, ConvertingAudioFile **out) {
  if (!out) return kAudioParamError;
  *out = nullptr;
  std::unique_ptr<AudioFile> file;
  int status = AudioFile::create(url, type, file_format, erase, &file);
  if (status != kAudioOK) return status;
  // Until set_client_format() is called, the client gives the file's own rate and channel count in
  // the machine's byte order. The caller owns the object and ends it with dispose().
  ConvertingAudioFile *c = new ConvertingAudioFile();
  c->file_ = std::move(file);
  c->client_ = native_pcm16(file_format.sample_rate, file_format.channels);
  *out = c;
  return kAudioOK;
}

void ConvertingAudioFile::dispose(ConvertingAudioFile *file) { delete file; }

ConvertingAudioFile::~ConvertingAudioFile() {
  // The tail needs the converter, so it goes out first. file_ is destroyed after this body, and
  // its last header therefore counts the tail.
  flush();
  delete soxr_;
}

int ConvertingAudioFile::set_client_format(const AudioFormat &format) {
  const AudioFormat &ff = file_->format();
  if (!format.supported() || format.big_endian != native_big_endian() ||
      (format.channels != 1 && format.channels != ff.channels)) {
    QNTP_errout_printf("audio file: the client gives 16-bit samples in the machine's byte order, "
                       "mono or of the file's channel count\n");
    return kAudioFormatUnsupported;
  }
  // The old stream's tail goes out while soxr_ and client_ still describe it, as put() reads
  // client_.
  int status = flush();
  delete soxr_;
  soxr_ = nullptr;
  // flush() leaves the counts standing when there is no converter; carried over, they would
  // distort the length expected of the new stream.
  client_frames_ = written_frames_ = 0;
  client_ = format;
  if (format.sample_rate != ff.sample_rate) {
    auto *st = new SoxrState();
    st->channels = format.channels;
    st->in_rate = format.sample_rate;
    st->out_rate = ff.sample_rate;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    st->s = soxr_create(st->in_rate, st->out_rate, st->channels, &err, &io, &q, &rt);
    if (!st->s || err) {
      QNTP_errout_printf("audio file: no rate converter from %.0f Hz to %.0f Hz: %s\n", st->in_rate,
                         st->out_rate, err ? err : "unknown error");
      delete st;
      return kAudioFormatUnsupported;
    }
    soxr_ = st;
  }
  // This is the status of the old stream's tail; the new format is in force even when it is an
  // error.
  return status;
}

// Spreads mono over the file's channels where needed and hands the frames to the file.
int ConvertingAudioFile::put(const int16_t *samples, uint64_t frames) {
  uint32_t fc = file_->format().channels;
  if (client_.channels == fc) {
    written_frames_ += frames;
    return file_->write_frames(samples, frames);
  }
  // Only a mono client gets here. For a stereo file the samples 5, 7 become 5, 5, 7, 7.
  spread_.resize(frames * fc);
  for (uint64_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < fc; ++c) spread_[f * fc + c] = samples[f];
  written_frames_ += frames;
  return file_->write_frames(spread_.data(), frames);
}

int ConvertingAudioFile::write(uint32_t frames, const AudioBufferList &buffers) {
  if (frames == 0) return kAudioOK;
  uint64_t need = static_cast<uint64_t>(frames) * client_.bytes_per_frame();
  if (buffers.count < 1 || !buffers.buffers || !buffers.buffers[0].data || buffers.buffers[0].bytes < need)
    return kAudioParamError;
  const auto *in = static_cast<const int16_t *>(buffers.buffers[0].data);
  client_frames_ += frames;
  if (!soxr_) return put(in, frames);
  uint32_t ch = soxr_->channels;
  // 480 frames from 48000 to 44100 Hz make 441, so cap is 505. Output that does not fit stays in
  // the converter for a later call.
  size_t cap = static_cast<size_t>(frames * soxr_->out_rate / soxr_->in_rate) + 64;
  converted_.resize(cap * ch);
  size_t left = frames;
  while (left > 0) {
    size_t idone = 0, odone = 0;
    soxr_error_t err = soxr_process(soxr_->s, in, left, &idone, converted_.data(), cap, &odone);
    if (err) {
      QNTP_errout_printf("audio file: rate conversion failed: %s\n", err);
      return kAudioFileIOError;
    }
    if (odone > 0) {
      int status = put(converted_.data(), odone);
      if (status != kAudioOK) return status;
    }
    in += idone * ch;
    left -= idone;
    // Input taken without output is normal while the converter's filter fills; with neither, the
    // loop would not end.
    if (idone == 0 && odone == 0) break;
  }
  return kAudioOK;
}

// The converter's tail: what it still holds, cut or padded so that the file gets exactly the
// frames that the client's frames make at the file's rate.
int ConvertingAudioFile::flush() {
  if (!soxr_ || !file_) return kAudioOK;
  // 1000 client frames from 48000 to 44100 Hz make 918.75, so the file gets 919.
  uint64_t expected =
      static_cast<uint64_t>(std::floor(static_cast<double>(client_frames_) * soxr_->out_rate / soxr_->in_rate + 0.5));
  uint32_t ch = soxr_->channels;
  const size_t cap = 4096;
  converted_.resize(cap * ch);
  int status = kAudioOK;
  while (written_frames_ < expected) {
    size_t odone = 0;
    soxr_error_t err = soxr_process(soxr_->s, nullptr, 0, nullptr, converted_.data(), cap, &odone);
    // The null input above tells soxr that the stream has ended. An error stops the loop just as
    // an emptied converter does, and the shortfall becomes silence below.
    if (err || odone == 0) break;
    uint64_t take = std::min<uint64_t>(odone, expected - written_frames_);
    status = put(converted_.data(), take);
    if (status != kAudioOK) return status;
  }
  if (written_frames_ < expected) {
    std::fill(converted_.begin(), converted_.end(), 0);
    while (written_frames_ < expected && status == kAudioOK) {
      uint64_t take = std::min<uint64_t>(cap, expected - written_frames_);
      status = put(converted_.data(), take);
    }
  }
  // A later write starts a fresh stream.
  soxr_clear(soxr_->s);
  // With both counts at zero a second flush() expects no frames and writes none, as when the
  // destructor follows set_client_format().
  client_frames_ = written_frames_ = 0;
  return status;
}

}  // namespace qn::gen::platform
