// The voice builder: a diphone unit-selection voice from a set of recordings (data/voice/) and
// the en-us data base, made with the voice's own building operations (tools/voicebuild/). It
// prints the voice's figures, writes the voice file (the data base with the voice inside) and,
// when asked, tries the voice: it selects units for the recordings' own sentences (which should
// come back mostly from their own recordings, joined where the recordings join) or for a list of
// sentences, and speaks a list into WAV files. A voice file already built can be tried instead of
// building one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "audio/qndr_abuf.h"
#include "audio/qndr_waveio.h"
#include "tools/voicebuild/vb_check.h"
#include "tools/voicebuild/vb_corpus.h"
#include "tools/voicebuild/vb_voice.h"
#include "unitaudio/qndr_audmgr.h"
#include "voiceimage/qndr_voice_file.h"

namespace {

// Returns the exit code that goes with the stream: 0 for help on standard output, 2 for a wrong
// command line on standard error.
int usage(FILE *to) {
  std::fprintf(to,
               "usage: qn_voicebuild --recordings DIR --db TPDB [options]\n"
               "       qn_voicebuild --voice FILE [options]\n"
               "Builds a unit-selection voice from the recordings in DIR (index.tsv, manifests,\n"
               "audio) with the text processing of the data base TPDB, or reads the voice of a\n"
               "voice file (whose own text side then serves).\n"
               "  --codec pcm|opus    unit audio as 16-bit PCM or Opus (default opus)\n"
               "  --name NAME         VOICE_NAME (default slt)\n"
               "  --id ID             VOICE_ID (default slt_en_us_16k)\n"
               "  -j, --jobs N        threads for the per-sentence work (default 4)\n"
               "  --limit N           use the first N sentences only\n"
               "  -o, --out FILE      write the voice file: the data base's objects and the\n"
               "                      voice as its TPOBJ_USELVOICE object\n"
               "  --report FILE       write the voice's figures to FILE as well\n"
               "  --check N           select units for the first N sentences of DIR (their own\n"
               "                      texts) and print how many joins are natural\n"
               "  --select LIST       select units for the sentences of LIST (id<TAB>text lines,\n"
               "                      '#' lines skipped) and print how many joins are natural\n"
               "                      and how many units borrow another type's tokens\n"
               "  --speak LIST        speak the sentences of LIST into DIR/ID.wav (--wav-dir)\n"
               "  --wav-dir DIR       where --speak writes\n"
               "  -h, --help          this text\n");
  return to == stdout ? 0 : 2;
}

// Sums over the sentences of one run. Callers add only selections that succeeded, so sentences
// counts those and not the lines read. The figures stay plain sums; a share such as natural joins
// out of all joins is left to whoever reads the output.
struct Totals {
  int64_t sentences = 0, units = 0, own = 0, borrowed = 0, joins = 0, natural = 0;
  void add(const voicebuild::Selection &s) {
    ++sentences;
    units += s.units;
    own += s.from;
    borrowed += s.borrowed;
    joins += s.joins;
    natural += s.natural;
  }
};

// The id and text of every sentence line of a list.
bool read_list(const std::string &path, std::vector<std::pair<std::string, std::string>> &out) {
  std::ifstream in(path);
  // False means only that the file did not open. A list without a usable line gives true and
  // leaves out as it was.
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    // Lines without a TAB are skipped silently, like blank lines and comments. The test for an
    // empty line must come before line[0] is compared.
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    // Only the first TAB divides the line, so the text may hold more of them:
    // "a1<TAB>Hello<TAB>there" has the id "a1" and the text "Hello<TAB>there".
    out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  voicebuild::BuildOptions o;
  int32_t check = 0;
  std::string report_path, out_path, select_list, speak_list, wav_dir, voice_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i, so the loop continues after the value. It ends the program when no argument is
    // left, which lets the option branches assign the result without a test.
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qn_voicebuild: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // Builds on value(), so a missing number is caught there. It accepts 0 to 1000000, which fits
    // int32_t; "12x", "-1" and an empty value end the program with code 2.
    auto number = [&]() {
      const char *v = value();
      char *end = nullptr;
      const long n = std::strtol(v, &end, 10);
      if (!*v || *end || n < 0 || n > 1000000) {
        std::fprintf(stderr, "qn_voicebuild: %s needs a number, not \"%s\"\n", a.c_str(), v);
        std::exit(2);
      }
      return static_cast<int32_t>(n);
    };
    if (a == "-h" || a == "--help") return usage(stdout);
    if (a == "--recordings") o.recordings = value();
    else if (a == "--db") o.tpdb = value();
    else if (a == "--voice") voice_file = value();
    else if (a == "--name") o.voice_name = value();
    else if (a == "--id") o.voice_id = value();
    else if (a == "-j" || a == "--jobs") o.jobs = number();
    else if (a == "--limit") o.limit = number();
    else if (a == "--check") check = number();
    else if (a == "--report") report_path = value();
    else if (a == "-o" || a == "--out") out_path = value();
    else if (a == "--select") select_list = value();
    else if (a == "--speak") speak_list = value();
    else if (a == "--wav-dir") wav_dir = value();
    else if (a == "--codec") {
      const std::string c = value();
      if (c == "pcm") o.codec = 0;
      else if (c == "opus") o.codec = 16;
      else {
        std::fprintf(stderr, "qn_voicebuild: unknown codec \"%s\" (pcm or opus)\n", c.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "qn_voicebuild: unknown option \"%s\"\n", argv[i]);
      return usage(stderr);
    }
  }
  // A voice file on the command line selects trying over building, wherever it stands among the
  // options.
  const bool build = voice_file.empty();
  // Building needs both the recordings and the data base. With --voice the test turns round: -o
  // and --report are refused, since the voice file and the report are written only on the building
  // path.
  if (build ? o.recordings.empty() || o.tpdb.empty() : !out_path.empty() || !report_path.empty())
    return usage(stderr);
  // --check takes its sentences from the recordings, so it needs their folder even when the voice
  // comes from a file.
  if (check > 0 && o.recordings.empty()) return usage(stderr);
  if (!speak_list.empty() && wav_dir.empty()) return usage(stderr);
  // number() lets 0 through, so "-j 0" arrives here and becomes one thread.
  if (o.jobs < 1) o.jobs = 1;

  QNDR_voice *v = nullptr;
  if (build) {
    const auto t0 = std::chrono::steady_clock::now();
    voicebuild::BuildReport report;
    v = voicebuild::build_voice(o, report);
    // Printed before the test for NULL, because the reason for a failed build is among these
    // messages.
    for (const std::string &m : report.messages) std::fprintf(stderr, "qn_voicebuild: %s\n", m.c_str());
    if (!v) return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string figures = voicebuild::report_text(report);
    std::fputs(figures.c_str(), stdout);
    std::fprintf(stderr, "qn_voicebuild: built in %.1f s\n", seconds);
    if (!report_path.empty()) {
      FILE *f = std::fopen(report_path.c_str(), "w");
      // The tests run in order: open, write, close. The close is tested as well, because buffered
      // text may fail to reach the disk only then.
      if (!f || std::fputs(figures.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "qn_voicebuild: cannot write \"%s\"\n", report_path.c_str());
        QNDR_voice_delete(v);
        return 1;
      }
    }
    std::string error;
    // Without -o nothing is written, and the voice built in memory can still be tried below.
    if (!out_path.empty() && !voicebuild::write_voice_file(v, o, report, out_path, error)) {
      std::fprintf(stderr, "qn_voicebuild: %s\n", error.c_str());
      QNDR_voice_delete(v);
      return 1;
    }
  } else {
    v = QNDR_load_tpdb_voicef(voice_file.c_str(), QNDR_VOICE_LOAD_MEMORY);
    // Loading can also hand back a voice that carries an error, so a pointer that is not NULL is
    // not enough.
    if (!v || QNDR_voice_error_type(v) != 0) {
      std::fprintf(stderr, "qn_voicebuild: \"%s\" holds no voice that loads\n", voice_file.c_str());
      QNDR_voice_delete(v);
      return 1;
    }
    // The voice file also holds the data base's objects, so it can serve as the data base for the
    // text processing. A --db given beside --voice takes precedence.
    if (o.tpdb.empty()) o.tpdb = voice_file;
  }

  int rc = 0;
  if (check > 0 || !select_list.empty() || !speak_list.empty()) {
    // Made only when there is something to try, and shared by the check and both lists.
    voicebuild::TextPipeline text(o.tpdb);
    if (check > 0) {
      std::vector<std::string> ids, manifests;
      std::string error;
      voicebuild::read_index(o.recordings, ids, manifests, error);
      Totals t;
      // ids and manifests are read side by side and share the index k. The loop ends at the
      // shorter of the index and the number asked for: --check 50 on an index of 20 tries 20.
      for (size_t k = 0; k < ids.size() && k < static_cast<size_t>(check); ++k) {
        voicebuild::Recording r;
        if (!voicebuild::read_recording(o.recordings, manifests[k], r, error)) continue;
        // The recording's own markup and id go in here, whereas the lists below pass plain text,
        // false and an empty id. That is why own units are printed for the check only.
        voicebuild::Selection sel = voicebuild::select_units(v, text, r.markup, true, r.id);
        if (!sel.ok) {
          std::fprintf(stderr, "qn_voicebuild: %s: %s\n", r.id.c_str(), sel.message.c_str());
          // A failed sentence does not stop the run. It is kept out of the totals, and rc
          // remembers it for the exit code.
          rc = 1;
          continue;
        }
        t.add(sel);
      }
      std::printf("check_units\t%lld\ncheck_own_units\t%lld\ncheck_joins\t%lld\ncheck_natural_joins\t%lld\n",
                  static_cast<long long>(t.units), static_cast<long long>(t.own),
                  static_cast<long long>(t.joins), static_cast<long long>(t.natural));
    }
    // Both lists take the same path and differ only in whether audio is made. With both options
    // given, --select runs first; an option not given leaves an empty path, which is skipped.
    const std::pair<std::string, bool> runs[] = {{select_list, false}, {speak_list, true}};
    for (const auto &run : runs) {
      const std::string &list = run.first;
      const bool speak = run.second;
      if (list.empty()) continue;
      std::vector<std::pair<std::string, std::string>> items;
      if (!read_list(list, items)) {
        std::fprintf(stderr, "qn_voicebuild: cannot read \"%s\"\n", list.c_str());
        rc = 1;
        continue;
      }
      // Fresh for each list, so the figures of --select do not run into those of --speak.
      Totals t;
      for (const auto &item : items) {
        // The last argument asks for the spoken samples too; they come back in sel.audio, and only
        // the speaking run uses them.
        voicebuild::Selection sel = voicebuild::select_units(v, text, item.second, false, "", speak);
        if (!sel.ok) {
          std::fprintf(stderr, "qn_voicebuild: %s: %s\n", item.first.c_str(), sel.message.c_str());
          rc = 1;
          continue;
        }
        t.add(sel);
        if (!speak) continue;
        QNDR_abuf *buf = QNDR_abuf_new(QNDR_audmgr_samplerate(v));
        // Room must be made before the copy. If that fails, the sentence gets no file and rc
        // becomes 1, but control still reaches the deletion of buf below.
        if (!QNDR_abuf_wav_extend(buf, static_cast<int32_t>(sel.audio.size()))) {
          rc = 1;
        } else {
          // memcpy counts bytes and wav_sz counts samples: 16000 samples are 32000 bytes here, but
          // wav_sz becomes 16000.
          std::memcpy(buf->wav, sel.audio.data(), sel.audio.size() * sizeof(int16_t));
          buf->wav_sz = static_cast<int32_t>(sel.audio.size());
          // The id becomes the file name: "a1" with --wav-dir out gives "out/a1.wav". Ids in a
          // list should therefore differ, since two equal ones share a path.
          const std::string path = wav_dir + "/" + item.first + ".wav";
          if (!QNDR_riff_save(buf, path.c_str())) {
            std::fprintf(stderr, "qn_voicebuild: cannot write \"%s\"\n", path.c_str());
            rc = 1;
          }
        }
        QNDR_abuf_delete(buf);
      }
      // Prefixes the names of the figures, so that the output of both runs can be told apart:
      // select_units beside speak_units.
      const char *kind = speak ? "speak" : "select";
      std::printf("%s_sentences\t%lld\n%s_units\t%lld\n%s_borrowed_units\t%lld\n%s_joins\t%lld\n"
                  "%s_natural_joins\t%lld\n",
                  kind, static_cast<long long>(t.sentences), kind, static_cast<long long>(t.units), kind,
                  static_cast<long long>(t.borrowed), kind, static_cast<long long>(t.joins), kind,
                  static_cast<long long>(t.natural));
    }
  }
  // Failures while trying the voice only set rc, so the voice, built or loaded, is released here
  // in either case.
  QNDR_voice_delete(v);
  return rc;
}
