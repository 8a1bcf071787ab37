// Audio files for output: AIFF (big-endian samples) and RIFF WAVE (little-endian), 16-bit linear
// PCM of 1 to 8 channels at any rate.
//
// AudioFile is the stored file: header and sample data in the file's own format. Its header
// carries the true sizes after optimize(), and after every write while deferred size updates
// are off; a file whose writer stops early still reads up to its last update.
//
// ConvertingAudioFile writes through an AudioFile from a client format of its own: the client
// hands over 16-bit samples in the machine's byte order, mono or with the file's channel count,
// at any rate. A rate that differs from the file's is converted by libsoxr (high quality, no
// dither, so the same input always gives the same file); mono spreads to every channel of the
// file. Because the converter holds back a little audio, the last samples reach the file when
// it is disposed of: after dispose() the file holds round(n x file rate / client rate) frames
// for n client frames.
//
// Both are used from one thread at a time. Calls answer the status codes of platform_audio.h
// or the file codes below; a failure explains itself in one line on the standard error stream.
#ifndef QN_HOST_PLATFORM_PLATFORM_AUDIO_FILE_H
#define QN_HOST_PLATFORM_PLATFORM_AUDIO_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "host/platform/platform_audio.h"
#include "host/platform/platform_value.h"

namespace qn::gen::platform {

enum AudioFileStatus : int {
  kAudioFileIOError = -40,     // the file could not be opened, written or positioned
  kAudioFileExists = -41,      // the file exists and erasing was not asked for
  kAudioFileTooLarge = -42,    // the data would outgrow the header's 32-bit sizes
};

enum class AudioFileType { AIFF, WAVE };

class AudioFile {
 public:
  // A new file at url in the format; an existing file is replaced only when erase is set. The
  // format's byte order must be the container's: big-endian for AIFF, little-endian for WAVE.
  static int create(const URL &url, AudioFileType type, const AudioFormat &format, bool erase,
                    std::unique_ptr<AudioFile> *out);
  ~AudioFile();  // closes, with the header's sizes brought up to date

  // frames x channels interleaved samples in the machine's byte order. Data that would outgrow
  // the header's 32-bit sizes is refused (kAudioFileTooLarge), said once on the standard error
  // stream: from then on the file takes nothing more.
  int write_frames(const int16_t *samples, uint64_t frames);
  // Brings the header's sizes up to date now.
  int optimize();
  // Off: the header follows every write. On (the default): it is brought up to date by
  // optimize() and when the file closes.
  int set_deferred_size_updates(bool deferred);

  const AudioFormat &format() const { return format_; }
  AudioFileType type() const { return type_; }
  uint64_t frames() const { return frames_; }

 private:
  AudioFile() = default;
  int write_header();

  FILE *f_ = nullptr;
  AudioFileType type_ = AudioFileType::AIFF;
  AudioFormat format_;
  uint64_t frames_ = 0;
  bool deferred_ = true;
  bool full_ = false;  // a write was refused for the 32-bit sizes: every later one is, silently
  std::vector<unsigned char> bytes_;  // one write's samples in the file's byte order
};

struct SoxrState;

class ConvertingAudioFile {
 public:
  // Creates the stored file (AudioFile::create) and a converting writer over it whose client
  // format is, until set, the file's own.
  static int create(const URL &url, AudioFileType type, const AudioFormat &file_format, bool erase,
                    ConvertingAudioFile **out);
  // Writes what the converter still holds, closes the file and frees the writer. Null is fine.
  static void dispose(ConvertingAudioFile *file);

  AudioFile *file() { return file_.get(); }
  // 16-bit samples in the machine's byte order, mono or of the file's channel count, any rate.
  int set_client_format(const AudioFormat &format);
  const AudioFormat &client_format() const { return client_; }
  // frames of the client format, interleaved in the first buffer.
  int write(uint32_t frames, const AudioBufferList &buffers);

 private:
  ConvertingAudioFile() = default;
  ~ConvertingAudioFile();
  int put(const int16_t *samples, uint64_t frames);  // client-rate frames, after conversion
  int flush();

  std::unique_ptr<AudioFile> file_;
  AudioFormat client_;
  SoxrState *soxr_ = nullptr;
  uint64_t client_frames_ = 0;   // taken from the client since the rate was set
  uint64_t written_frames_ = 0;  // handed to the file since then
  std::vector<int16_t> converted_;
  std::vector<int16_t> spread_;
};

}  // namespace qn::gen::platform

#endif
