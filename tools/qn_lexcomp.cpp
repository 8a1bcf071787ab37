// The lexicon compressor: turns a lexicon text (word, TAB, entry per line) into the stored form of
// a compressed lookup table, prints such a table back as text, and looks words up in it. The
// stored form is the payload of a TPOBJ_LEXCOMP object ("qn_tpdb put DB TPOBJ_LEXCOMP:NAME OUT")
// and the format of compressed user lexicon files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_logger.h"
#include "textdata/qntp_complkp.h"
#include "textdata/qntp_tpdb.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qn_lexcomp build TEXT OUT [WIDTH]   compress a lexicon text\n"
               "       qn_lexcomp text TABLE OUT           print every record\n"
               "       qn_lexcomp lookup TABLE [WORD ...]  every entry of each word (words from\n"
               "                                           standard input when none are given)\n"
               "       qn_lexcomp dbtext DB NAME OUT       print the object NAME (TPOBJ_LEXCOMP:...)\n"
               "                                           of a data base container\n"
               "WIDTH is the number of leading key bytes that select a block (default: chosen).\n");
  return 2;
}

int build(const char *in, const char *out, uint32_t width) {
  const char *why = nullptr;
  QNTP_complkp *t = QNTP_complkp_build_file(in, width, &why);
  if (!t) {
    std::fprintf(stderr, "qn_lexcomp: %s: %s\n", in, why ? why : "cannot build");
    return 1;
  }
  int64_t size = QNTP_tpobj_complkp_write(t, nullptr, 0);
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 0));
  int ok = size > 0 && QNTP_tpobj_complkp_write(t, buf.data(), 0) == 1;
  QNTP_complkp_delete(t);
  // The size reported holds 8 spare bytes that belong to no field: they are not written.
  size_t written = ok ? buf.size() - 8 : 0;
  FILE *f = ok ? std::fopen(out, "wb") : nullptr;
  if (!f || std::fwrite(buf.data(), 1, written, f) != written || std::fclose(f) != 0) {
    std::fprintf(stderr, "qn_lexcomp: cannot write \"%s\"\n", out);
    return 1;
  }
  return 0;
}

int lookup_one(const QNTP_complkp *t, QNTP_complkp_lkp *c, const char *word) {
  c->cursor = -1;
  int n = 0;
  int32_t len = static_cast<int32_t>(std::strlen(word));
  while (QNTP_complkp_lookup(t, word, len, c)) {
    std::printf("%s\t%s\n", c->buffer, c->value);
    ++n;
  }
  return n;
}

// Reads the object through the data base's own reader, in the container's byte order.
int dbtext(const char *path, const char *name, const char *out) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  if (!db) return 1;
  QNTP_logger_set_off(db->logger);
  QNTP_complkp *t = nullptr;
  if (QNTP_tpdb_opendb(db, path) && std::strncmp(name, "TPOBJ_LEXCOMP:", 14) == 0)
    t = static_cast<QNTP_complkp *>(QNTP_tpdb_deserialise_object(db, name));
  QNTP_tpdb_delete(db);
  if (!t) {
    std::fprintf(stderr, "qn_lexcomp: no compressed lexicon \"%s\" in \"%s\"\n", name, path);
    return 1;
  }
  int ok = QNTP_complkp_writetxt(t, out);
  QNTP_complkp_delete(t);
  if (!ok) std::fprintf(stderr, "qn_lexcomp: cannot write \"%s\"\n", out);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  if (cmd == "build" && (argc == 4 || argc == 5))
    return build(argv[2], argv[3], argc == 5 ? static_cast<uint32_t>(std::atoi(argv[4])) : 0);
  if (cmd == "dbtext" && argc == 5) return dbtext(argv[2], argv[3], argv[4]);
  if (cmd != "text" && cmd != "lookup") return usage();
  QNTP_complkp *t = QNTPPy_complkp_load(argv[2]);
  if (!t) {
    std::fprintf(stderr, "qn_lexcomp: \"%s\" is not a compressed lookup table\n", argv[2]);
    return 1;
  }
  int rc = 0;
  if (cmd == "text" && argc == 4) {
    if (!QNTP_complkp_writetxt(t, argv[3])) {
      std::fprintf(stderr, "qn_lexcomp: cannot write \"%s\"\n", argv[3]);
      rc = 1;
    }
  } else if (cmd == "lookup") {
    QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(t));
    if (argc > 3) {
      for (int i = 3; i < argc; ++i) lookup_one(t, c, argv[i]);
    } else {
      char line[1024];
      while (std::fgets(line, sizeof line, stdin)) {
        line[std::strcspn(line, "\r\n")] = 0;
        if (line[0]) lookup_one(t, c, line);
      }
    }
    QNTP_complkp_lkp_delete(c);
  } else {
    rc = usage();
  }
  QNTP_complkp_delete(t);
  return rc;
}
