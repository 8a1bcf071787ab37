// The speak tool: text or markup from a file, an argument or standard input through one
// text-processing channel over a data base. By default the full channel, printing each
// utterance's spurt XML as it is finished; the tk, norm and spurt channels print their texts.
// The data base's neural text models (letter-to-sound, diacritic restoration) are loaded into a
// text-model channel that the text-processing channel borrows, as a voice's channel does.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <memory>

#include "foundation/qntp_dystr.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_tpc.h"
#include "tools/qn_text_pieces.h"

#ifndef QNSPEAK_DEFAULT_TPDB
#define QNSPEAK_DEFAULT_TPDB "data/en/en_us.tpdb"
#endif

namespace {

int usage(FILE *to) {
  std::fprintf(to,
               "usage: qnspeak [options] [FILE]\n"
               "Reads FILE (or standard input when FILE is absent or \"-\") and runs a\n"
               "text-processing channel over it.\n"
               "  -t, --text TEXT     process TEXT instead of a file\n"
               "  -o, --output KIND   full (default: spurt XML of each utterance),\n"
               "                      tk (tokenised markup), norm (normalised tokens),\n"
               "                      spurt (spurt XML from the spurt channel)\n"
               "  -d, --db PATH       data base container (default: %s)\n"
               "  -c, --config PATH   text-processing configuration file\n"
               "  -m, --markup        the input is markup (default when it starts with '<')\n"
               "  -p, --plain         the input is plain text\n"
               "  -n, --no-neural     leave the data base's neural text models unused\n"
               "  -h, --help          this text\n",
               QNSPEAK_DEFAULT_TPDB);
  return to == stdout ? 0 : 2;
}

bool read_all(FILE *f, std::string &out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return !std::ferror(f);
}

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

}  // namespace

int main(int argc, char **argv) {
  const char *dbpath = QNSPEAK_DEFAULT_TPDB, *config = nullptr, *file = nullptr;
  const char *text = nullptr;
  std::string kind = "full";
  int markup = -1;
  bool neural = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *name) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qnspeak: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "-h" || a == "--help") return usage(stdout);
    if (a == "-t" || a == "--text") {
      if (!(text = value(argv[i]))) return 2;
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
    } else if (a == "-p" || a == "--plain") {
      markup = 0;
    } else if (a == "-n" || a == "--no-neural") {
      neural = false;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "qnspeak: unknown option \"%s\"\n", argv[i]);
      return usage(stderr);
    } else if (file) {
      std::fprintf(stderr, "qnspeak: more than one input file\n");
      return usage(stderr);
    } else {
      file = argv[i];
    }
  }
  uint32_t type;
  if (kind == "full") type = QNTP_TPC_TYPE_FULL;
  else if (kind == "tk") type = QNTP_TPC_TYPE_TK;
  else if (kind == "norm") type = QNTP_TPC_TYPE_NORM;
  else if (kind == "spurt") type = QNTP_TPC_TYPE_SPURT;
  else {
    std::fprintf(stderr, "qnspeak: unknown output \"%s\" (full, tk, norm or spurt)\n", kind.c_str());
    return 2;
  }
  if (text && file) {
    std::fprintf(stderr, "qnspeak: give either --text or a file, not both\n");
    return 2;
  }

  std::string input;
  if (text) {
    input = text;
  } else if (!file || std::strcmp(file, "-") == 0) {
    if (!read_all(stdin, input)) {
      std::fprintf(stderr, "qnspeak: cannot read standard input\n");
      return 1;
    }
  } else {
    FILE *f = std::fopen(file, "rb");
    if (!f) {
      std::fprintf(stderr, "qnspeak: cannot open \"%s\": %s\n", file, std::strerror(errno));
      return 1;
    }
    bool ok = read_all(f, input);
    std::fclose(f);
    if (!ok) {
      std::fprintf(stderr, "qnspeak: cannot read \"%s\"\n", file);
      return 1;
    }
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
  if (input.empty()) QNTP_tpc_process(tpc, "", 0, 1);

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
