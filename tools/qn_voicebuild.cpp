// The voice builder: a diphone unit-selection voice from a set of recordings (data/voice/) and
// the en-us data base, made with the voice's own building operations (tools/voicebuild/). It
// prints the voice's figures, writes the voice file (the data base with the voice inside) and,
// when asked, checks the voice by selecting units for sentences of the recordings: their own
// sentences should come back mostly from their own recordings, joined where the recordings join.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/voicebuild/vb_check.h"
#include "tools/voicebuild/vb_corpus.h"
#include "tools/voicebuild/vb_voice.h"

namespace {

int usage(FILE *to) {
  std::fprintf(to,
               "usage: qn_voicebuild --recordings DIR --db TPDB [options]\n"
               "Builds a unit-selection voice from the recordings in DIR (index.tsv, manifests,\n"
               "audio) with the text processing of the data base TPDB.\n"
               "  --codec pcm|opus    unit audio as 16-bit PCM or Opus (default opus)\n"
               "  --name NAME         VOICE_NAME (default slt)\n"
               "  --id ID             VOICE_ID (default slt_en_us_16k)\n"
               "  -j, --jobs N        threads for the per-sentence work (default 4)\n"
               "  --limit N           use the first N sentences only\n"
               "  --check N           select units for the first N sentences' own texts and\n"
               "                      print how many joins are natural\n"
               "  -o, --out FILE      write the voice file: the data base's objects and the\n"
               "                      voice as its TPOBJ_USELVOICE object\n"
               "  --report FILE       write the voice's figures to FILE as well\n"
               "  -h, --help          this text\n");
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  voicebuild::BuildOptions o;
  int32_t check = 0;
  std::string report_path, out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qn_voicebuild: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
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
    else if (a == "--name") o.voice_name = value();
    else if (a == "--id") o.voice_id = value();
    else if (a == "-j" || a == "--jobs") o.jobs = number();
    else if (a == "--limit") o.limit = number();
    else if (a == "--check") check = number();
    else if (a == "--report") report_path = value();
    else if (a == "-o" || a == "--out") out_path = value();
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
  if (o.recordings.empty() || o.tpdb.empty()) return usage(stderr);
  if (o.jobs < 1) o.jobs = 1;

  const auto t0 = std::chrono::steady_clock::now();
  voicebuild::BuildReport report;
  QNDR_voice *v = voicebuild::build_voice(o, report);
  for (const std::string &m : report.messages) std::fprintf(stderr, "qn_voicebuild: %s\n", m.c_str());
  if (!v) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string figures = voicebuild::report_text(report);
  std::fputs(figures.c_str(), stdout);
  std::fprintf(stderr, "qn_voicebuild: built in %.1f s\n", seconds);
  if (!report_path.empty()) {
    FILE *f = std::fopen(report_path.c_str(), "w");
    if (!f || std::fputs(figures.c_str(), f) < 0 || std::fclose(f) != 0) {
      std::fprintf(stderr, "qn_voicebuild: cannot write \"%s\"\n", report_path.c_str());
      QNDR_voice_delete(v);
      return 1;
    }
  }

  if (!out_path.empty()) {
    std::string error;
    if (!voicebuild::write_voice_file(v, o, report, out_path, error)) {
      std::fprintf(stderr, "qn_voicebuild: %s\n", error.c_str());
      QNDR_voice_delete(v);
      return 1;
    }
  }

  int rc = 0;
  if (check > 0) {
    std::vector<std::string> ids, manifests;
    std::string error;
    voicebuild::read_index(o.recordings, ids, manifests, error);
    voicebuild::TextPipeline text(o.tpdb);
    int64_t joins = 0, natural = 0, units = 0, own = 0;
    for (size_t k = 0; k < ids.size() && k < static_cast<size_t>(check); ++k) {
      voicebuild::Recording r;
      if (!voicebuild::read_recording(o.recordings, manifests[k], r, error)) continue;
      voicebuild::Selection sel = voicebuild::select_units(v, text, r.markup, true, r.id);
      if (!sel.ok) {
        std::fprintf(stderr, "qn_voicebuild: %s: %s\n", r.id.c_str(), sel.message.c_str());
        rc = 1;
        continue;
      }
      joins += sel.joins;
      natural += sel.natural;
      units += sel.units;
      own += sel.from;
    }
    std::printf("check_units\t%lld\ncheck_own_units\t%lld\ncheck_joins\t%lld\ncheck_natural_joins\t%lld\n",
                static_cast<long long>(units), static_cast<long long>(own), static_cast<long long>(joins),
                static_cast<long long>(natural));
  }
  QNDR_voice_delete(v);
  return rc;
}
