#include "engine/qndren_output.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/qndr_waveio.h"
#include "engine/qndren_internal.h"

namespace {

const char *file_name(const QNDREN_channel *channel) { return QNTP_dystr_cstr(channel->out_file); }

// Points the channel at the file; false (nothing changed) for the file in use under another
// format.
bool name_file(QNDREN_channel *channel, const char *file, int32_t format) {
  const char *name = file ? file : "";
  if (std::strcmp(name, file_name(channel)) == 0 && format != channel->out_format) return false;
  QNTP_dystr_clear(channel->out_file);
  QNTP_dystr_append(channel->out_file, name, -1);
  channel->out_format = format;
  channel->out_written = 0;
  channel->accumulate = 0;
  channel->append = 0;
  channel->keep_file = 0;
  return true;
}

// Rates an inserted wave may have, and the most samples its conversion may make (70 minutes at
// 16 kHz): a header's rate comes from outside and must not make the conversion allocate without
// bound.
constexpr int32_t kMinInsertedRate = 1000;
constexpr int32_t kMaxInsertedRate = 768000;
constexpr int64_t kMaxConvertedSamples = int64_t{1} << 26;

// libsoxr, loaded the first time an inserted wave needs converting: few texts insert audio of
// another rate, and a library linked to the program would be loaded, with libgomp under it, and
// bound at every start. All three functions, or none when the library cannot be loaded.
struct Soxr {
  decltype(&soxr_io_spec) io_spec = nullptr;
  decltype(&soxr_quality_spec) quality_spec = nullptr;
  decltype(&soxr_oneshot) oneshot = nullptr;
};

// The shared object's name carries the interface version soxr.h describes.
constexpr const char *kSoxrLibrary = "libsoxr.so.0";

const Soxr &soxr() {
  static const Soxr lib = [] {
    Soxr s;
    void *handle = dlopen(kSoxrLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return s;
    s.io_spec = reinterpret_cast<decltype(s.io_spec)>(dlsym(handle, "soxr_io_spec"));
    s.quality_spec = reinterpret_cast<decltype(s.quality_spec)>(dlsym(handle, "soxr_quality_spec"));
    s.oneshot = reinterpret_cast<decltype(s.oneshot)>(dlsym(handle, "soxr_oneshot"));
    if (!s.io_spec || !s.quality_spec || !s.oneshot) {
      dlclose(handle);
      return Soxr();
    }
    return s;  // the library stays loaded for the process's life
  }();
  return lib;
}

// An inserted wave of another rate, as a new buffer at rate (libsoxr, high quality): delivered
// unchanged it would play at the wrong speed and pitch. NULL when it cannot be converted.
QNDR_abuf *at_rate(const QNDR_abuf *in, int32_t rate) {
  const int32_t from = QNDR_abuf_wav_srate(in);
  const int64_t n = QNDR_abuf_wav_sz(in);
  if (from < kMinInsertedRate || from > kMaxInsertedRate || rate <= 0 || n < 1) return nullptr;
  const Soxr &sx = soxr();
  if (!sx.oneshot) return nullptr;
  const int64_t want = (n * rate + from - 1) / from;
  if (want < 1 || want > kMaxConvertedSamples) return nullptr;
  QNDR_abuf *out = QNDR_abuf_new(rate);
  int16_t *wav = out ? QNDR_abuf_wav_extend(out, static_cast<int32_t>(want)) : nullptr;
  if (!wav) {
    QNDR_abuf_delete(out);
    return nullptr;
  }
  // Without dither: the library seeds its dither from the clock, so the same text and file would
  // give other samples on every run.
  soxr_io_spec_t io = sx.io_spec(SOXR_INT16_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = sx.quality_spec(SOXR_HQ, 0);
  size_t done = 0;
  soxr_error_t err = sx.oneshot(from, rate, 1, in->wav, static_cast<size_t>(n), nullptr, wav,
                                static_cast<size_t>(want), &done, &io, &quality, nullptr);
  if (err || done == 0) {
    QNDR_abuf_delete(out);
    return nullptr;
  }
  out->wav_sz = static_cast<int32_t>(done);
  return out;
}

bool write_raw(const QNDR_abuf *buffer, const char *path) {
  FILE *f = std::fopen(path, "ab");
  if (!f) return false;
  const size_t n = static_cast<size_t>(QNDR_abuf_wav_sz(buffer));
  bool ok = n == 0 || std::fwrite(QNDR_abuf_wav_data(buffer), sizeof(int16_t), n, f) == n;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

void report(QNDREN_channel *channel, const char *path) {
  const std::string message = std::string("cannot write the audio to \"") + path + "\"";
  QNTP_logger_log(channel->text_logger, QNTP_LOGGER_ERROR, "QNDREN", "Output file",
                  message.c_str(), "");
}

// What the output path names. A regular file (or none yet) is written and replaced; nothing else
// (a directory, a FIFO, a device) is written to, and nothing but a regular file is ever removed.
// A file is opened anew for every phrase and its header rewritten, which a stream cannot take:
// a caller that wants one takes the audio through its callback.
enum class Target { kNone, kRegular, kOther };

Target target_of(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return Target::kNone;
  return S_ISREG(st.st_mode) ? Target::kRegular : Target::kOther;
}

// Opens a file to be inserted: only a regular file, so that a FIFO cannot hold the channel for
// ever nor a device feed it without end. The descriptor, or -1 after one warning naming the file.
int open_insertable(QNDREN_channel *channel, const char *file) {
  int fd = open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::string why = fd < 0 ? std::strerror(errno) : "";
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    why = "not a regular file";
  }
  if (fd < 0) {
    const std::string message = std::string("cannot insert the audio of \"") + file + "\": " + why;
    QNTP_logger_log(channel->text_logger, QNTP_LOGGER_WARN, "QNDREN", "Inserted audio",
                    message.c_str(), "");
  }
  return fd;
}

}  // namespace

namespace qn::eng {

bool add_audio(QNDREN_channel *channel, const QNDR_abuf *buffer) {
  if (!buffer) return true;
  if (channel->accumulate) QNDR_abuf_append(channel->abuf_all, buffer);
  const char *path = file_name(channel);
  if (!*path) return true;
  const Target target = target_of(path);
  if (target == Target::kOther) {
    report(channel, path);
    return false;
  }
  if (!channel->append && target == Target::kRegular) std::remove(path);
  bool ok;
  if (channel->out_format == QNDREN_FILE_RAW) ok = write_raw(buffer, path);
  else if (channel->out_format == QNDREN_FILE_AIFF) ok = QNDR_aiff_append(buffer, path) == 1;
  else ok = QNDR_riff_append(buffer, path) == 1;
  if (!ok) {
    report(channel, path);
    return false;
  }
  channel->out_written += QNDR_abuf_wav_sz(buffer);
  channel->append = 1;
  return true;
}

}  // namespace qn::eng

extern "C" {

int QNDREN_engine_channel_to_file(QNDREN_engine *engine, int32_t id, const char *file,
                                  int32_t format) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  return channel && name_file(channel, file, format);
}

int QNDREN_engine_channel_append_to_file(QNDREN_engine *engine, int32_t id, const char *file,
                                         int32_t format) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel) return 0;
  const bool same = std::strcmp(file ? file : "", file_name(channel)) == 0;
  if (!name_file(channel, file, format)) return 0;
  channel->append = channel->keep_file = same;
  return 1;
}

int QNDREN_engine_channel_force_append_to_file(QNDREN_engine *engine, int32_t id,
                                               const char *file, int32_t format) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel || !name_file(channel, file, format)) return 0;
  channel->append = channel->keep_file = 1;
  return 1;
}

int QNDREN_engine_channel_no_file(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel) return 0;
  channel->out_format = QNDREN_FILE_RAW;
  QNTP_dystr_clear(channel->out_file);
  channel->keep_file = 0;
  channel->accumulate = 1;
  return 1;
}

int32_t QNDREN_engine_channel_samples_written(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  return channel ? channel->out_written : -1;
}

int QNDREN_channel_audio_from_file(QNDREN_engine *engine, int32_t id, const char *file) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel || !file) return 0;
  const int fd = open_insertable(channel, file);
  if (fd < 0) return 0;
  // The file is read through the descriptor checked above, whatever the path names meanwhile.
  char own[64];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
  QNDR_abuf *buffer = QNDR_riff_load_left(own);
  close(fd);
  if (!buffer) return 0;
  if (channel->srate > 0 && QNDR_abuf_wav_srate(buffer) != channel->srate) {
    QNDR_abuf *converted = at_rate(buffer, channel->srate);
    if (!converted)
      channel->logger->error("could not convert the inserted audio of {} Hz to the channel's {} Hz",
                             QNDR_abuf_wav_srate(buffer), channel->srate);
    QNDR_abuf_delete(buffer);
    buffer = converted;
    if (!buffer) return 0;
  }
  const int32_t n = QNDR_abuf_wav_sz(buffer);
  if (n < 1) {
    QNDR_abuf_delete(buffer);
    return 0;
  }
  try {
    // Two halves, the first ending at the middle sample (halves rounded away from zero), never
    // past the last sample: one sample or two give a single item.
    int32_t h = static_cast<int32_t>(std::lround(n * 0.5));
    if (h > n - 1) h = n - 1;
    buffer->wav_mk = 0;
    buffer->wav_done = n - 1;
    QNDR_abuf_trans_append_sample_startend(buffer, "sil", 3, 0, h, QNDR_ABUF_TRANS_TYPE_PHONE);
    if (h + 1 <= n - 1)
      QNDR_abuf_trans_append_sample_startend(buffer, "sil", 3, h + 1, n - 1,
                                             QNDR_ABUF_TRANS_TYPE_PHONE);
    buffer->trans_mk = 0;
    buffer->trans_done = QNDR_abuf_trans_sz(buffer) - 1;
    qn::eng::set_phone_maps(channel, buffer, 0);
    if (channel->audio_cb) channel->audio_cb(buffer, channel->userdata);
    qn::eng::add_audio(channel, buffer);
  } catch (...) {
  }
  QNDR_abuf_delete(buffer);
  return 1;
}

}  // extern "C"
