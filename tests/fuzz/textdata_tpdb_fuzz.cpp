// The data base container from outside bytes: opened and loaded through a handle, and read and
// rewritten through the operations by path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_logger.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpdb_io.h"

namespace {

struct Paths {
  std::string db, out, payload;
  Paths() {
    db = make();
    out = make();
    payload = make();
    FILE *f = std::fopen(payload.c_str(), "wb");
    if (f) {
      std::fputs("payload", f);
      std::fclose(f);
    }
  }
  ~Paths() {
    std::remove(db.c_str());
    std::remove(out.c_str());
    std::remove(payload.c_str());
  }
  static std::string make() {
    char tmpl[] = "/tmp/qn_fuzz_tpdb_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return tmpl;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Paths paths;
  FILE *f = std::fopen(paths.db.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_logger_set_off(db->logger);
  QNTP_tpdb_load(db, paths.db.c_str());
  QNTP_tpdb_delete(db);

  const char *path = paths.db.c_str();
  QNTP_fixedbuf_delete(QNTP_tpdb_io_get_header(path));
  QNTP_fixedbuf *names = QNTP_tpdb_io_search(path, "TPOBJ", nullptr, nullptr, nullptr, nullptr);
  std::string first;
  if (names && names->size) first.assign(reinterpret_cast<char *>(names->data));
  QNTP_fixedbuf_delete(names);
  QNTP_fixedbuf_delete(QNTP_tpdb_io_get_index(path));
  if (!first.empty()) {
    QNTP_tpdb_has_obj(path, first.c_str());
    QNTP_fixedbuf_delete(QNTP_tpdb_obj_extract_fixedbuf(path, first.c_str()));
    cJSON_Delete(QNTP_tpdb_extract_json(path, first.c_str()));
    QNTP_tpdb_obj_extract(path, first.c_str(), paths.out.c_str());
    FILE *in = QNTP_tpdb_io_fp(path, first.c_str());
    if (in) std::fclose(in);
    QNTP_tpdb_obj_modify(paths.payload.c_str(), first.c_str(), path, paths.out.c_str());
    QNTP_tpdb_obj_modify(nullptr, first.c_str(), path, paths.out.c_str());
  }
  QNTP_tpdb_obj_modify(paths.payload.c_str(), "TPOBJ_JSON:FUZZ", path, paths.out.c_str());
  return 0;
}
