// The speak tool. With -w FILE or --stdout it speaks text or markup with a voice through the
// engine, to a RIFF WAVE file or as raw samples on the standard output, as a command-line
// synthesizer does:
//     qnspeak -w hello.wav "Hello, world."
// Without either it runs one text-processing channel over the data base and prints its text
// outputs: each utterance's spurt XML by default, or the tk, norm and spurt channels' texts. The
// data base's neural text models (letter-to-sound, diacritic restoration) are loaded into a
// text-model channel that the text-processing channel borrows, as a voice's channel does.
#include <iconv.h>
#include <limits.h>
#include <malloc.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "audio/qndr_waveio.h"
#include "engine/qndren.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_utf8.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textdata/qntp_tpdb.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"
#include "textproc/qntp_tpc.h"
#include "tools/qn_read_all.h"
#include "tools/qn_text_pieces.h"

// Under the sanitizers the tool frees everything before it ends, so that the leak check sees
// the library's whole teardown.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QNSPEAK_FULL_TEARDOWN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QNSPEAK_FULL_TEARDOWN 1
#endif
#endif
#ifndef QNSPEAK_FULL_TEARDOWN
#define QNSPEAK_FULL_TEARDOWN 0
#endif

#ifndef QNSPEAK_DEFAULT_TPDB
#define QNSPEAK_DEFAULT_TPDB "data/en/en_us.tpdb"
#endif
#ifndef QNSPEAK_DEFAULT_VOICE
#define QNSPEAK_DEFAULT_VOICE "data/voice/en_us.voice"
#endif

namespace {

// Words per minute of the normal speaking rate, for -s.
const double kNormalWpm = 175.0;
// Units unit selection decides at most before it renders (--pipe).
const int32_t kPipeUnits = 16;

int usage(FILE *to) {
  std::fprintf(to,
               "usage: qnspeak [options] [TEXT...]\n"
               "Speaks TEXT (or the text of -f FILE, or standard input) with a voice, or prints\n"
               "what text processing makes of it.\n"
               "Speaking:\n"
               "  -w, --wav FILE      write the speech to FILE (RIFF WAVE, 16-bit mono), replacing\n"
               "                      it only once all is written; a FIFO or device as a stream\n"
               "      --stdout        write the speech to standard output as raw 16-bit samples\n"
               "                      (host byte order, the voice's sample rate)\n"
               "  -v, --voice VOICE   a voice file, or the name of a voice in the default voice\n"
               "                      file (default: %s)\n"
               "  -r, --rate FACTOR   speaking rate, 1.0 normal, 2.0 twice as fast\n"
               "  -s, --speed WPM     speaking rate in words per minute (175 normal)\n"
               "  -p, --pitch FACTOR  pitch, 1.0 normal, 1.5 half as high again\n"
               "      --pipe UNITS    render unit selection's audio at least every UNITS units,\n"
               "                      so that speech starts before a long phrase is searched\n"
               "                      to its end (default %d; 0: once per phrase)\n"
               "      --no-audio-tags do not insert the files that <audio> tags name\n"
               "      --stats         report samples, rate, time to first audio and real-time\n"
               "                      factor on standard error\n"
               "Text outputs (no voice needed):\n"
               "  -o, --output KIND   full (default: spurt XML of each utterance),\n"
               "                      tk (tokenised markup), norm (normalised tokens),\n"
               "                      spurt (spurt XML from the spurt channel)\n"
               "  -d, --db PATH       data base container (default: %s)\n"
               "  -n, --no-neural     leave the data base's neural text models unused\n"
               "Input:\n"
               "  -f, --file FILE     read the text from FILE (\"-\": standard input)\n"
               "  -t, --text TEXT     the text (as TEXT...)\n"
               "  -m, --markup        the input is markup (default when it starts with '<')\n"
               "      --plain         the input is plain text\n"
               "  -c, --config PATH   text-processing configuration file\n"
               "  -h, --help          this text\n",
               QNSPEAK_DEFAULT_VOICE, kPipeUnits, QNSPEAK_DEFAULT_TPDB);
  return to == stdout ? 0 : 2;
}

bool parse_number(const char *text, double low, double high, double &value) {
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (errno || end == text || *end || !(v >= low && v <= high)) return false;
  value = v;
  return true;
}

// ---- text outputs ----

int print_spurts = 0;

void on_phrase(QNTP_cbout *, void *userdata, QNTP_toxspurt *spurt, int *, int *) {
  QNTP_dystr *xml = static_cast<QNTP_dystr *>(userdata);
  QNTP_dystr_clear(xml);
  QNTP_toxspurt_xml(spurt, xml);
  const char *s = QNTP_dystr_cstr(xml);
  size_t n = QNTP_dystr_sz(xml);
  std::fwrite(s, 1, n, stdout);
  if (n && s[n - 1] != '\n') std::fputc('\n', stdout);
  ++print_spurts;
}

int on_text(void *, const char *text, int length) {
  if (text && length > 0) std::fwrite(text, 1, static_cast<size_t>(length), stdout);
  return 1;
}

int text_outputs(const std::string &input, const char *dbpath, const char *config, uint32_t type,
                 int markup, bool neural) {
  if (access(dbpath, R_OK) != 0) {
    std::fprintf(stderr, "qnspeak: no data base at \"%s\" (build it with cmake --build)\n", dbpath);
    return 1;
  }
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  if (!db || !QNTP_tpdb_load(db, dbpath)) {
    std::fprintf(stderr, "qnspeak: \"%s\" is not a loadable data base\n", dbpath);
    QNTP_tpdb_delete(db);
    return 1;
  }
  QNTP_tpc *tpc = QNTP_tpc_newtype(db, config, static_cast<uint32_t>(markup), "qnspeak", type);
  if (!tpc) {
    std::fprintf(stderr, "qnspeak: cannot open a text-processing channel\n");
    QNTP_tpdb_delete(db);
    return 1;
  }
  // The models outlive the channel that borrows them: declared here, freed after it.
  std::unique_ptr<qn::io::Archive> archive;
  std::unique_ptr<qn::tp::TPData> models;
  std::unique_ptr<qn::tp::Channel> textmodels;
  if (neural) {
    archive = std::make_unique<qn::io::Archive>(db, nullptr);
    models = std::make_unique<qn::tp::TPData>();
    models->load_all(*archive);
    textmodels = std::make_unique<qn::tp::Channel>();
    textmodels->set_data(*models);
    QNTP_tpc_set_cpp_text_channel(tpc, textmodels.get());
  }
  QNTP_dystr *xml = QNTP_dystr_new("", 0);
  if (type == QNTP_TPC_TYPE_FULL) QNTP_tpc_set_phrase_callback(tpc, on_phrase, xml, nullptr, nullptr);
  else QNTP_tpc_set_text_callback(tpc, on_text, nullptr);

  qntools::process_in_pieces(tpc, input);

  int rc = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "qnspeak: cannot write the output\n");
    rc = 1;
  }
  QNTP_dystr_delete(xml);
  QNTP_tpc_delete(tpc);
  QNTP_tpdb_delete(db);
  return rc;
}

// ---- the text ----

// The text as UTF-8: a leading UTF-8 byte-order mark is dropped, a text that starts with a UTF-16
// one is converted; false (with the offset of the first bad byte) when it is not valid UTF-8
// then, since the tool would otherwise speak a text other than the one it was given.
bool as_utf8(std::string &text, size_t *bad) {
  *bad = 0;
  if (text.size() >= 2 && ((text[0] == '\xff' && text[1] == '\xfe') ||
                           (text[0] == '\xfe' && text[1] == '\xff'))) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string out(text.size() * 2 + 16, '\0');
    char *in = &text[0], *to = &out[0];
    size_t left = text.size(), room = out.size();
    const bool ok = iconv(cd, &in, &left, &to, &room) != static_cast<size_t>(-1) && left == 0;
    iconv_close(cd);
    if (!ok) {
      *bad = static_cast<size_t>(in - text.data());
      return false;
    }
    out.resize(out.size() - room);
    text.swap(out);
  } else if (text.compare(0, 3, "\xef\xbb\xbf") == 0) {
    text.erase(0, 3);
  }
  for (size_t at = 0; at < text.size();) {
    const size_t piece = std::min<size_t>(text.size() - at, 1u << 30);
    int32_t code = 0;
    const int32_t wrong = QNTP_check_utf8(text.data() + at, static_cast<int32_t>(piece), &code);
    if (wrong >= 0) {
      *bad = at + static_cast<size_t>(wrong);
      return false;
    }
    at += piece;
  }
  return true;
}

// ---- where -w writes ----

// A regular file named by -w (or a name not yet taken) is replaced whole or not at all: the speech
// goes to a new file beside it, renamed over it once everything is written. A FIFO or a device
// takes the speech as a stream: a RIFF header whose sizes stay open, then the samples as they
// come. Nothing else is written to, and nothing is removed but the tool's own file beside it.
struct WavTarget {
  std::string path;     // the file replaced (a symbolic link's target), or the stream
  std::string partial;  // the new file beside it
  bool stream = false;
  mode_t mode = 0666;
};

// Where the speech for -w goes; false with the reason when it cannot go there.
bool plan_wav(const char *wav, WavTarget &t, std::string &why) {
  t.path = wav;
  struct stat st;
  if (stat(wav, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      why = std::strerror(EISDIR);
      return false;
    }
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      t.stream = true;
      return true;
    }
    if (!S_ISREG(st.st_mode)) {
      why = "not a file or a stream";
      return false;
    }
    // A file the user may not write is not replaced behind their back.
    if (access(wav, W_OK) != 0) {
      why = std::strerror(errno);
      return false;
    }
    char real[PATH_MAX];
    if (realpath(wav, real)) t.path = real;
    t.mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    why = std::strerror(errno);
    return false;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    t.mode = 0666 & ~mask;
  }
  const size_t slash = t.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : t.path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? t.path : t.path.substr(slash + 1);
  std::string tmpl = (slash == std::string::npos ? "" : folder) + "." + base + ".XXXXXX";
  const int fd = mkstemp(&tmpl[0]);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  close(fd);
  t.partial = tmpl;
  return true;
}

// A 16-bit mono RIFF header whose sizes say "as long as the stream lasts".
bool write_stream_header(FILE *f, uint32_t rate) {
  unsigned char h[44];
  auto le32 = [&h](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto le16 = [&h](int at, uint32_t v) {
    h[at] = static_cast<unsigned char>(v);
    h[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  std::memcpy(h, "RIFF", 4);
  le32(4, 0xFFFFFFFFu);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  le32(16, 16);
  le16(20, 1);
  le16(22, 1);
  le32(24, rate);
  le32(28, rate * 2);
  le16(32, 2);
  le16(34, 16);
  std::memcpy(h + 36, "data", 4);
  le32(40, 0xFFFFFFFFu);
  return std::fwrite(h, 1, sizeof h, f) == sizeof h && std::fflush(f) == 0;
}

// ---- speaking ----

using Clock = std::chrono::steady_clock;

struct Speaking {
  FILE *out = nullptr;  // raw samples go here; null when they go nowhere
  bool write_failed = false;
  int write_errno = 0;
  int64_t samples = 0;
  Clock::time_point start;
  double first_audio = -1.0;  // seconds from the start of speaking
};

// The audio callback: the new samples of each delivery, as they are made.
void on_audio(QNDR_abuf *buffer, void *userdata) {
  auto *s = static_cast<Speaking *>(userdata);
  const int32_t from = QNDR_abuf_wav_mk(buffer), to = QNDR_abuf_wav_done(buffer);
  const int32_t n = to >= from ? to - from + 1 : 0;
  if (n <= 0 || from + n > QNDR_abuf_wav_sz(buffer)) return;
  if (s->first_audio < 0)
    s->first_audio = std::chrono::duration<double>(Clock::now() - s->start).count();
  s->samples += n;
  if (!s->out || s->write_failed) return;
  const int16_t *wav = QNDR_abuf_wav_data(buffer) + from;
  if (std::fwrite(wav, sizeof(int16_t), static_cast<size_t>(n), s->out) != static_cast<size_t>(n) ||
      std::fflush(s->out) != 0) {
    s->write_failed = true;
    s->write_errno = errno;
  }
}

// Plain text as markup: the engine's channels read markup, so the characters markup gives a
// meaning to are escaped.
std::string escaped(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

void written_wrong(const char *wav, int error, int &rc) {
  std::fprintf(stderr, "qnspeak: cannot write \"%s\": %s\n", wav, std::strerror(error));
  rc = 1;
}

std::string markup_of(const std::string &input, bool markup, double rate, double pitch) {
  std::string body = markup ? input : escaped(input);
  if (rate != 1.0 || pitch != 1.0) {
    char sig[96];
    std::snprintf(sig, sizeof sig, "<sig rate='%.3f' f0='%.3f'>", rate, pitch);
    body = sig + body + "</sig>";
  }
  // A document around plain text, so that the text processor reads it as markup.
  return markup ? body : "<doc>" + body + "</doc>";
}

int speak(const std::string &input, bool markup, const char *voice_arg, const char *config,
          const char *wav, bool to_stdout, double rate, double pitch, int32_t pipe, bool audio_tags,
          bool stats) {
  std::string voicefile = QNSPEAK_DEFAULT_VOICE, name;
  // A voice file is named by a path (a folder or a file name's extension in it); a voice of the
  // default file by its bare name.
  const bool path_given = voice_arg && (std::strchr(voice_arg, '/') || std::strchr(voice_arg, '.') ||
                                        access(voice_arg, F_OK) == 0);
  if (path_given) voicefile = voice_arg;
  else if (voice_arg) name = voice_arg;
  if (access(voicefile.c_str(), R_OK) != 0) {
    if (path_given)
      std::fprintf(stderr, "qnspeak: cannot read the voice file \"%s\": %s\n", voicefile.c_str(),
                   std::strerror(errno));
    else
      std::fprintf(stderr, "qnspeak: no voice at \"%s\" (build it with cmake --build, or give --voice)\n",
                   voicefile.c_str());
    return 1;
  }
  WavTarget target;
  if (wav) {
    std::string why;
    if (!plan_wav(wav, target, why)) {
      std::fprintf(stderr, "qnspeak: cannot write \"%s\": %s\n", wav, why.c_str());
      return 1;
    }
  }
  // The tool's own file beside the target goes unless it was renamed into place.
  struct Partial {
    const std::string &path;
    ~Partial() {
      if (!path.empty()) unlink(path.c_str());
    }
  } partial{target.partial};
  std::unique_ptr<QNDREN_engine, void (*)(QNDREN_engine *)> made(QNDREN_engine_new(), QNDREN_engine_delete);
  QNDREN_engine *engine = made.get();
  if (!engine) {
    std::fprintf(stderr, "qnspeak: cannot make the engine\n");
    return 1;
  }
  // The engine, with its voice and channel, is freed on every way out. The voice is mapped and
  // read in place, whatever its size; a file that cannot be mapped is read without its unit
  // audio, which then comes from the file as it is spoken.
  int32_t index = QNDREN_engine_load_voice(engine, voicefile.c_str(), config, QNDR_VOICE_LOAD_MEMMAP);
  if (!index) {
    std::fprintf(stderr, "qnspeak: \"%s\" holds no voice that loads\n", voicefile.c_str());
    return 1;
  }
  // A voice asked for by name must be the file's voice: the engine's search would settle for
  // the nearest.
  const char *has = QNDREN_engine_get_voice_info(engine, index, "VOICE_NAME");
  if (!name.empty() && strcasecmp(name.c_str(), has) != 0) {
    std::fprintf(stderr, "qnspeak: no voice named \"%s\" in \"%s\" (it holds \"%s\")\n", name.c_str(),
                 voicefile.c_str(), has);
    return 1;
  }
  int32_t id = QNDREN_engine_open_channel_with_voice(engine, index);
  if (!id) {
    std::fprintf(stderr, "qnspeak: cannot open a channel on the voice of \"%s\"\n", voicefile.c_str());
    return 1;
  }
  Speaking s;
  if (to_stdout && target.stream) {
    std::fprintf(stderr, "qnspeak: \"%s\" is a stream of its own: give -w or --stdout\n", wav);
    return 2;
  }
  if (to_stdout) {
    // The samples keep the standard output to themselves: whatever else would be printed there
    // goes to the standard error instead.
    int fd = dup(STDOUT_FILENO);
    s.out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!s.out || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "qnspeak: cannot write to the standard output\n");
      return 1;
    }
  }
  const std::string rate_text = QNDREN_channel_get_voice_info(engine, id, "SAMPLE_RATE");
  const double hz = std::atof(rate_text.c_str());
  if (target.stream) {
    // Opening a FIFO waits for its reader, as a stream's writer does.
    s.out = std::fopen(wav, "wb");
    if (!s.out || !write_stream_header(s.out, static_cast<uint32_t>(hz))) {
      std::fprintf(stderr, "qnspeak: cannot write \"%s\": %s\n", wav, std::strerror(errno));
      return 1;
    }
  }
  QNDREN_engine_set_callback(engine, id, &s, on_audio);
  if (wav && !target.stream &&
      !QNDREN_engine_channel_to_file(engine, id, target.partial.c_str(), QNDREN_FILE_RIFF)) {
    std::fprintf(stderr, "qnspeak: cannot write to \"%s\"\n", wav);
    return 1;
  }
  QNDREN_engine_channel_set_audio_insertion(engine, id, audio_tags);
  // Unit selection decides its path in stretches of pipe / 2 to pipe units, so that the audio of
  // a long phrase starts before the phrase is searched to its end.
  if (QNDREN_channel_synth_get_type(engine, id) != QNDREN_SYNTH_DNN)
    QNDREN_channel_set_phone_min_max(engine, id, pipe > 1 ? pipe / 2 : 1, pipe);
  const std::string text = markup_of(input, markup, rate, pitch);
  s.start = Clock::now();
  QNDREN_engine_channel_speak(engine, id, text.c_str(), static_cast<int32_t>(text.size()), 1);
  const double elapsed = std::chrono::duration<double>(Clock::now() - s.start).count();

  int rc = 0;
  const int32_t failed = QNDREN_engine_channel_failed_phrases(engine, id);
  if (failed > 0) {
    std::fprintf(stderr, "qnspeak: %d phrase%s could not be synthesised (see the voice's messages)\n",
                 failed, failed == 1 ? "" : "s");
    rc = 1;
  }
  if (s.write_failed) {
    std::fprintf(stderr, "qnspeak: cannot write the samples to %s: %s\n",
                 target.stream ? ("\"" + std::string(wav) + "\"").c_str() : "the standard output",
                 std::strerror(s.write_errno));
    rc = 1;
  }
  if (s.out && std::fclose(s.out) != 0 && !s.write_failed) {
    std::fprintf(stderr, "qnspeak: cannot write the samples: %s\n", std::strerror(errno));
    rc = 1;
  }
  if (wav && !target.stream && rc == 0) {
    const int32_t written = QNDREN_engine_channel_samples_written(engine, id);
    struct stat st;
    if (written == 0 && stat(target.partial.c_str(), &st) == 0 && st.st_size == 0) {
      // Nothing was spoken: the file is still made, a wave of no samples.
      QNDR_abuf *none = QNDR_abuf_new(static_cast<int32_t>(hz));
      if (!QNDR_riff_save(none, target.partial.c_str())) written_wrong(wav, errno, rc);
      QNDR_abuf_delete(none);
    } else if (written != s.samples) {
      std::fprintf(stderr, "qnspeak: cannot write \"%s\": it would hold %d of the %lld samples spoken\n",
                   wav, written, static_cast<long long>(s.samples));
      rc = 1;
    }
    if (rc == 0 && (chmod(target.partial.c_str(), target.mode) != 0 ||
                    std::rename(target.partial.c_str(), target.path.c_str()) != 0))
      written_wrong(wav, errno, rc);
    if (rc == 0) target.partial.clear();
  }
  if (stats) {
    const double seconds = hz > 0 ? static_cast<double>(s.samples) / hz : 0.0;
    std::fprintf(stderr,
                 "samples %lld rate %.0f audio_s %.3f elapsed_s %.3f first_audio_s %.4f rtf %.5f\n",
                 static_cast<long long>(s.samples), hz, seconds, elapsed, s.first_audio,
                 seconds > 0 ? elapsed / seconds : 0.0);
  }
#if !QNSPEAK_FULL_TEARDOWN
  // Spoken and written: the process ends next, and the system takes back the engine's memory
  // and mappings at once; freeing its tables one by one first would only cost time.
  made.release();
#endif
  return rc;
}

// The heap that loading a voice fills: about 8 MB of tables and buffers, whose every 4 KB page
// would otherwise cost the kernel a page fault of its own.
constexpr size_t kStartHeap = 16u << 20;

// Asks for the heap's next bytes to be backed by huge pages where the system allows it (a
// transparent huge page is one fault for 2 MB): a block that size is taken from the heap,
// marked, and given back to it untouched, so that the tables allocated next fill it. Where huge
// pages are off, or the block comes from elsewhere, nothing changes but a system call.
void heap_on_huge_pages(size_t bytes) {
  const uintptr_t huge = uintptr_t{2} << 20;
  void *block = std::malloc(bytes + huge);
  if (!block) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (at + huge - 1) & ~(huge - 1);
  const uintptr_t last = (at + bytes + huge) & ~(huge - 1);
  if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
  std::free(block);
}

}  // namespace

int main(int argc, char **argv) {
  // Loading reads each table of the data base into a buffer, decodes it and lets the buffer go.
  // Kept in the heap, freed memory serves the next table; given back to the system at once (the
  // allocator's default for blocks this large), every table would start on fresh pages, and a
  // short sentence spends more of its time on their faults than on speaking.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  heap_on_huge_pages(kStartHeap);
  const char *dbpath = QNSPEAK_DEFAULT_TPDB, *config = nullptr, *file = nullptr;
  const char *text = nullptr, *wav = nullptr, *voice = nullptr;
  std::string words;
  std::string kind;
  int markup = -1;
  bool neural = true, to_stdout = false, audio_tags = true, stats = false;
  double rate = 1.0, pitch = 1.0;
  int32_t pipe = kPipeUnits;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *opt) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qnspeak: %s needs a value\n", opt);
        return nullptr;
      }
      return argv[++i];
    };
    auto number = [&](const char *opt, double low, double high, double &out) {
      const char *v = value(opt);
      if (!v) return false;
      if (parse_number(v, low, high, out)) return true;
      std::fprintf(stderr, "qnspeak: %s takes a number from %g to %g, not \"%s\"\n", opt, low, high, v);
      return false;
    };
    if (a == "-h" || a == "--help") return usage(stdout);
    if (a == "-t" || a == "--text") {
      if (!(text = value(argv[i]))) return 2;
    } else if (a == "-f" || a == "--file") {
      if (!(file = value(argv[i]))) return 2;
    } else if (a == "-w" || a == "--wav") {
      if (!(wav = value(argv[i]))) return 2;
    } else if (a == "--stdout") {
      to_stdout = true;
    } else if (a == "-v" || a == "--voice") {
      if (!(voice = value(argv[i]))) return 2;
    } else if (a == "-r" || a == "--rate") {
      if (!number(argv[i], 0.3, 3.0, rate)) return 2;
    } else if (a == "-s" || a == "--speed") {
      double wpm;
      if (!number(argv[i], 0.3 * kNormalWpm, 3.0 * kNormalWpm, wpm)) return 2;
      rate = wpm / kNormalWpm;
    } else if (a == "-p" || a == "--pitch") {
      if (!number(argv[i], 0.3, 3.0, pitch)) return 2;
    } else if (a == "--pipe") {
      double units;
      if (!number(argv[i], 0, 1000, units)) return 2;
      pipe = static_cast<int32_t>(units);
    } else if (a == "--no-audio-tags") {
      audio_tags = false;
    } else if (a == "--stats") {
      stats = true;
    } else if (a == "-o" || a == "--output") {
      const char *v = value(argv[i]);
      if (!v) return 2;
      kind = v;
    } else if (a == "-d" || a == "--db") {
      if (!(dbpath = value(argv[i]))) return 2;
    } else if (a == "-c" || a == "--config") {
      if (!(config = value(argv[i]))) return 2;
    } else if (a == "-m" || a == "--markup") {
      markup = 1;
    } else if (a == "--plain") {
      markup = 0;
    } else if (a == "-n" || a == "--no-neural") {
      neural = false;
    } else if (a == "--") {
      for (++i; i < argc; ++i) words += (words.empty() ? "" : " ") + std::string(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "qnspeak: unknown option \"%s\"\n", argv[i]);
      return usage(stderr);
    } else {
      words += (words.empty() ? "" : " ") + a;
    }
  }
  const bool speaking = wav || to_stdout;
  if (speaking && !kind.empty()) {
    std::fprintf(stderr, "qnspeak: --output prints text; it does not go with -w or --stdout\n");
    return 2;
  }
  if (kind.empty()) kind = "full";
  uint32_t type;
  if (kind == "full") type = QNTP_TPC_TYPE_FULL;
  else if (kind == "tk") type = QNTP_TPC_TYPE_TK;
  else if (kind == "norm") type = QNTP_TPC_TYPE_NORM;
  else if (kind == "spurt") type = QNTP_TPC_TYPE_SPURT;
  else {
    std::fprintf(stderr, "qnspeak: unknown output \"%s\" (full, tk, norm or spurt)\n", kind.c_str());
    return 2;
  }
  if ((text != nullptr) + (file != nullptr) + !words.empty() > 1) {
    std::fprintf(stderr, "qnspeak: give the text once: as words, --text or --file\n");
    return 2;
  }

  std::string input;
  if (text) {
    input = text;
  } else if (!words.empty()) {
    input = words;
  } else if (!file || std::strcmp(file, "-") == 0) {
    if (!qntools::read_all(stdin, input)) {
      std::fprintf(stderr, "qnspeak: cannot read standard input\n");
      return 1;
    }
  } else {
    FILE *f = std::fopen(file, "rb");
    if (!f) {
      std::fprintf(stderr, "qnspeak: cannot open \"%s\": %s\n", file, std::strerror(errno));
      return 1;
    }
    bool ok = qntools::read_all(f, input);
    std::fclose(f);
    if (!ok) {
      std::fprintf(stderr, "qnspeak: cannot read \"%s\"\n", file);
      return 1;
    }
  }
  size_t bad = 0;
  if (!as_utf8(input, &bad)) {
    std::fprintf(stderr, "qnspeak: the text is not UTF-8 (byte %zu)\n", bad);
    return 1;
  }
  if (input.find('\0') != std::string::npos) {
    std::fprintf(stderr, "qnspeak: the input holds a NUL byte\n");
    return 1;
  }
  if (config && access(config, R_OK) != 0) {
    std::fprintf(stderr, "qnspeak: cannot read configuration \"%s\"\n", config);
    return 1;
  }
  if (markup < 0) {
    size_t k = input.find_first_not_of(" \t\r\n");
    markup = k != std::string::npos && input[k] == '<';
  }
  if (speaking) {
    const int rc = speak(input, markup != 0, voice, config, wav, to_stdout, rate, pitch, pipe,
                         audio_tags, stats);
#if !QNSPEAK_FULL_TEARDOWN
    // The files are written and closed; what is left to flush is the standard streams. The
    // destructors of the libraries' statics would only free memory the system takes back.
    std::fflush(nullptr);
    _exit(rc);
#endif
    return rc;
  }
  return text_outputs(input, dbpath, config, type, markup, neural);
}
