// The data-base tool: looks into a data base container and rewrites it one object at a time.
// Data builders use it to assemble voice files from the payloads they make.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/qntp_fixedbuf.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpdb_io.h"

namespace {

// Returns 2, the exit code for a wrong command line, so that callers can write "return usage()".
int usage() {
  std::fprintf(stderr,
               "usage: qn_tpdb new OUT [KEY=VALUE ...]     empty container, version 6.1.0\n"
               "       qn_tpdb list DB                     header and index text\n"
               "       qn_tpdb header DB | index DB        one of the two texts\n"
               "       qn_tpdb search DB TYPE [WORD ...]   full names of matching objects\n"
               "       qn_tpdb extract DB NAME OUT         the payload of one object\n"
               "       qn_tpdb put DB NAME PAYLOAD [OUT]   add or replace an object\n"
               "       qn_tpdb remove DB NAME [OUT]        remove an object\n"
               "       qn_tpdb align DB PREFIX BYTES [OUT] the same objects, those whose name\n"
               "                                           begins with PREFIX starting on a\n"
               "                                           multiple of BYTES in the file\n"
               "Without OUT, put, remove and align rewrite DB in place.\n");
  return 2;
}

// Takes over b and deletes it after printing. NULL is reported as a file that is no container,
// while an empty text prints nothing and still gives 0. The size governs the output, so the text
// needs no closing zero.
int print_text(QNTP_fixedbuf *b) {
  if (!b) {
    std::fprintf(stderr, "qn_tpdb: not a data base container\n");
    return 1;
  }
  if (b->size) std::fwrite(b->data, 1, b->size, stdout);
  QNTP_fixedbuf_delete(b);
  return 0;
}

// Entries are checked as they are set, and the file is written only after the last one, so a bad
// entry leaves OUT untouched.
int make_new(int argc, char **argv) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  if (!db) return 1;
  QNTP_tpdb_header_setval(db, "MAJOR_VERSION", -1, "6", -1);
  QNTP_tpdb_header_setval(db, "MINOR_VERSION", -1, "1", -1);
  QNTP_tpdb_header_setval(db, "REVISION_NUMBER", -1, "0", -1);
  for (int i = 3; i < argc; ++i) {
    // The first '=' divides the entry: "A=B=C" gives key "A" and value "B=C". An empty key ("=x")
    // is refused, an empty value ("A=") is not.
    const char *eq = std::strchr(argv[i], '=');
    // Header lines are read as blank-separated fields: keys and values hold no blank.
    if (!eq || eq == argv[i] || std::strpbrk(argv[i], " \t\r\n")) {
      std::fprintf(stderr, "qn_tpdb: bad header entry \"%s\"\n", argv[i]);
      QNTP_tpdb_delete(db);
      return 2;
    }
    // The key has no closing zero of its own inside the argument, so its length goes with it: 4
    // for "LANG=en". The value runs to the end of the argument and is passed with -1.
    QNTP_tpdb_header_setval(db, argv[i], static_cast<int>(eq - argv[i]), eq + 1, -1);
  }
  int ok = QNTP_tpdb_write_serial(db, argv[2]);
  QNTP_tpdb_delete(db);
  if (!ok) std::fprintf(stderr, "qn_tpdb: cannot write \"%s\"\n", argv[2]);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  // Each command takes at least one argument after its name, so argv[2] can be read below without
  // a further test.
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  const char *db = argv[2];
  if (cmd == "new") return make_new(argc, argv);
  if (cmd == "header" && argc == 3) return print_text(QNTP_tpdb_io_get_header(db));
  if (cmd == "index" && argc == 3) return print_text(QNTP_tpdb_io_get_index(db));
  if (cmd == "list" && argc == 3) {
    int r = print_text(QNTP_tpdb_io_get_header(db));
    // The index is read only if the header could be printed, so a file that is no container is
    // reported once.
    return r ? r : print_text(QNTP_tpdb_io_get_index(db));
  }
  // The upper bound of 8 protects w: with argc 8 the last word is argv[7], which goes to w[3].
  // Words not given stay NULL.
  if (cmd == "search" && argc >= 4 && argc <= 8) {
    const char *w[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 4; i < argc; ++i) w[i - 4] = argv[i];
    QNTP_fixedbuf *b = QNTP_tpdb_io_search(db, argv[3], w[0], w[1], w[2], w[3]);
    if (!b) return print_text(b);
    // The result holds zero bytes between names; each is printed as a line end.
    for (uint32_t i = 0; i < b->size; ++i) std::fputc(b->data[i] ? b->data[i] : '\n', stdout);
    QNTP_fixedbuf_delete(b);
    return 0;
  }
  if (cmd == "extract" && argc == 5) {
    // The result code is also the exit code. An absent object has a message of its own, and other
    // failures show the number.
    int r = QNTP_tpdb_obj_extract(db, argv[3], argv[4]);
    if (r == QNTP_TPDB_EXTRACT_ABSENT) std::fprintf(stderr, "qn_tpdb: no object \"%s\"\n", argv[3]);
    else if (r) std::fprintf(stderr, "qn_tpdb: extraction failed (%d)\n", r);
    return r;
  }
  if (cmd == "put" && (argc == 5 || argc == 6)) {
    // An empty payload would remove the object: that is what remove is for.
    struct stat st;
    if (stat(argv[4], &st) == 0 && st.st_size == 0) {
      std::fprintf(stderr, "qn_tpdb: empty payload \"%s\"; use remove\n", argv[4]);
      return 2;
    }
    // The order differs from the command line: payload, name, source, destination. Without OUT the
    // source and the destination are the same path.
    return QNTP_tpdb_obj_modify(argv[4], argv[3], db, argc == 6 ? argv[5] : db);
  }
  if (cmd == "align" && (argc == 5 || argc == 6))
  {
    char *end = nullptr;
    const long align = std::strtol(argv[4], &end, 10);
    // An empty prefix would match every name, so it is refused. end == argv[4] means that no
    // digits were found, and *end that text follows them. The bound of 4096 also makes the cast to
    // int below lossless.
    if (!*argv[3] || end == argv[4] || *end || align < 1 || align > 4096) return usage();
    // The list of prefixes ends with NULL; the command line supplies just one.
    const char *prefixes[] = {argv[3], nullptr};
    const char *out = argc == 6 ? argv[5] : db;
    const int r = QNTP_tpdb_obj_align(db, out, prefixes, static_cast<int>(align));
    if (r != QNTP_TPDB_ALIGN_DONE) std::fprintf(stderr, "qn_tpdb: cannot align \"%s\" (%d)\n", db, r);
    return r;
  }
  if (cmd == "remove" && (argc == 4 || argc == 5))
    return QNTP_tpdb_obj_modify(nullptr, argv[3], db, argc == 5 ? argv[4] : db);
  // Reached by an unknown command and also by a known one with the wrong number of arguments.
  return usage();
}
