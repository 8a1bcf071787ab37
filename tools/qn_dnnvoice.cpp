// The DNN voice's tool (tools/dnnvoice/): the voice file from the recordings, the data base, the
// DNN feature set-up and the trained networks; and the network inputs of the training, made by
// our own pipeline from the recordings with that voice file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/dnnvoice/dv_features.h"
#include "tools/dnnvoice/dv_voice.h"

namespace {

// The stream decides the exit code: help that was asked for goes to standard output and gives 0, a
// wrong command line goes to standard error and gives 2. Callers can therefore return the result
// straight from main.
int usage(FILE *to) {
  std::fprintf(to,
               "usage: qn_dnnvoice voice --recordings DIR --db TPDB --setup XML [options] -o FILE\n"
               "       qn_dnnvoice features --voice FILE --recordings DIR -o DIR\n"
               "voice: writes the DNN voice file: the data base's objects, the unit-selection part\n"
               "  made from the recordings in DIR for the DNN feature set-up XML, the set-up, and\n"
               "  the objects of a model list.\n"
               "  --models LIST       lines \"NAME<TAB>FILE\": the networks and the DNN header\n"
               "  --name NAME         VOICE_NAME (default slt_dnn)\n"
               "  --id ID             VOICE_ID (default sld_en_us_16k)\n"
               "  -j, --jobs N        threads for reading the recordings (default 4)\n"
               "  --report FILE       the voice's figures\n"
               "features: the network inputs of every sentence of DIR (ID.f32, ID.json and\n"
               "  columns.txt in the output folder), made with the voice file's text processing,\n"
               "  unit-selection part and set-up.\n"
               "  -h, --help          this text\n");
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage(stderr);
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") return usage(stdout);
  dnnvoice::Options o;
  std::string out, models, report_path, voice_file;
  // One loop reads the options of both commands before the command itself is examined. An option
  // the chosen command has no use for is accepted and ignored, and of a repeated option the last
  // value wins.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value, so the loop does not read it again as an option. The value is taken
    // as it stands: "--name --id" makes the name "--id". It exits by itself because a lambda
    // cannot return from main.
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qn_dnnvoice: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") return usage(stdout);
    if (a == "--recordings") o.recordings = value();
    else if (a == "--db") o.tpdb = value();
    else if (a == "--setup") o.setup = value();
    else if (a == "--models") models = value();
    else if (a == "--name") o.voice_name = value();
    else if (a == "--id") o.voice_id = value();
    else if (a == "--report") report_path = value();
    else if (a == "--voice") voice_file = value();
    else if (a == "-o" || a == "--out") out = value();
    else if (a == "-j" || a == "--jobs") {
      const char *v = value();
      char *end = nullptr;
      const long n = std::strtol(v, &end, 10);
      // An empty value fails on *v and trailing text such as "4x" on *end. The range is tested on
      // the long, before the cast; strtol clamps a huge number to the limits of long, so that is
      // refused here too.
      if (!*v || *end || n < 1 || n > 64) {
        std::fprintf(stderr, "qn_dnnvoice: %s needs a number from 1 to 64, not \"%s\"\n", a.c_str(), v);
        return 2;
      }
      o.jobs = static_cast<int32_t>(n);
    } else {
      std::fprintf(stderr, "qn_dnnvoice: unknown option \"%s\"\n", argv[i]);
      return usage(stderr);
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto seconds = [&t0] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };

  if (command == "features") {
    if (voice_file.empty() || o.recordings.empty() || out.empty()) return usage(stderr);
    dnnvoice::FeatureReport r;
    const bool ok = dnnvoice::dump_features(voice_file, o.recordings, out, r);
    // Messages and counts are printed whether or not the run succeeded; ok decides only the exit
    // code.
    for (const std::string &m : r.messages) std::fprintf(stderr, "qn_dnnvoice: %s\n", m.c_str());
    // Figures go to standard output as name, TAB, number, while messages and timing go to standard
    // error, so the figures can be piped on their own.
    std::printf("sentences\t%d\nsentences_used\t%d\nphrases\t%d\nphones\t%d\ncolumns\t%d\nedges_without_pause\t%d\n",
                r.sentences, r.sentences_used, r.phrases, r.phones, r.columns, r.edges_without_pause);
    std::fprintf(stderr, "qn_dnnvoice: features in %.1f s\n", seconds());
    return ok ? 0 : 1;
  }
  if (command != "voice") {
    std::fprintf(stderr, "qn_dnnvoice: unknown command \"%s\"\n", command.c_str());
    return usage(stderr);
  }
  // --models and --report are optional. Without a model list objects stays empty, and
  // write_voice_file adds no networks beside the set-up.
  if (o.recordings.empty() || o.tpdb.empty() || o.setup.empty() || out.empty()) return usage(stderr);
  std::string error;
  // This one text serves both build_voice and write_voice_file, so the set-up stored in the file
  // is the one the voice was made for.
  const std::string setup = dnnvoice::read_setup(o.setup, error);
  if (setup.empty()) {
    std::fprintf(stderr, "qn_dnnvoice: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> objects;
  if (!models.empty()) {
    objects = dnnvoice::read_model_list(models, error);
    // Read before the voice is built, so that a bad list stops the run early. An empty result
    // counts as failure: a list that is given must yield at least one object.
    if (objects.empty()) {
      std::fprintf(stderr, "qn_dnnvoice: %s\n", error.c_str());
      return 1;
    }
  }
  dnnvoice::Report report;
  QNDR_voice *v = dnnvoice::build_voice(o, setup, report);
  for (const std::string &m : report.messages) std::fprintf(stderr, "qn_dnnvoice: %s\n", m.c_str());
  // The messages above have already told the reason. From here on main owns v, and the paths below
  // must reach QNDR_voice_delete.
  if (!v) return 1;
  const std::string figures = dnnvoice::report_text(report);
  std::fputs(figures.c_str(), stdout);
  bool ok = dnnvoice::write_voice_file(v, o, report, setup, objects, out, error);
  if (!ok) std::fprintf(stderr, "qn_dnnvoice: %s\n", error.c_str());
  // The report is written only once the voice file is. If the report then fails, the voice file
  // stays where it is but the exit code is 1.
  if (ok && !report_path.empty()) {
    FILE *f = std::fopen(report_path.c_str(), "w");
    ok = f && std::fputs(figures.c_str(), f) >= 0;
    // Buffered text may reach the disk only when the file is closed, so a failing close counts as
    // a failed write. The file is closed even when fputs failed.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "qn_dnnvoice: cannot write \"%s\"\n", report_path.c_str());
  }
  QNDR_voice_delete(v);
  std::fprintf(stderr, "qn_dnnvoice: voice in %.1f s\n", seconds());
  return ok ? 0 : 1;
}
