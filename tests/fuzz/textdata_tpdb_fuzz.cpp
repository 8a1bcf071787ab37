// The data base container from outside bytes: opened and loaded through a handle, and read and
// rewritten through the operations by path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_logger.h"
#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpdb_io.h"

namespace {

struct Paths {
  qntest::TempFile db_file{"fuzz_tpdb"}, out_file{"fuzz_tpdb"}, payload_file{"fuzz_tpdb"};
  // The references bind to the path strings of the members above, so the files must stay declared
  // first: members are initialised in the order of declaration.
  const std::string &db = db_file.path, &out = out_file.path, &payload = payload_file.path;
  Paths() { qntest::write_file(payload, "payload"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The same temporary files serve every run. The data base file is written anew each time, while
  // the payload is written only once, by the constructor.
  static Paths paths;
  if (!fuzzsupport::write_bytes(paths.db, data, size)) return 0;

  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  // Has to come before the load, so that messages about broken containers do not flood the output.
  QNTP_logger_set_off(db->logger);
  QNTP_tpdb_load(db, paths.db.c_str());
  QNTP_tpdb_delete(db);

  const char *path = paths.db.c_str();
  QNTP_fixedbuf_delete(QNTP_tpdb_io_get_header(path));
  QNTP_fixedbuf *names = QNTP_tpdb_io_search(path, "TPOBJ", nullptr, nullptr, nullptr, nullptr);
  std::string first;
  // The assignment stops at the first NUL, so only the first name found is kept. The size is
  // tested first because an empty result has no name to read.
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
    // The same operation once more with no payload file, on the same object and the same output
    // path.
    QNTP_tpdb_obj_modify(nullptr, first.c_str(), path, paths.out.c_str());
  }
  // Stands outside the test for a name, so even a container in which the search found nothing goes
  // through a modification.
  QNTP_tpdb_obj_modify(paths.payload.c_str(), "TPOBJ_JSON:FUZZ", path, paths.out.c_str());

  // Aligned, a container keeps every object as it was.
  const char *prefixes[] = {"TPOBJ_", nullptr};
  // The prefix list ends with a null pointer. Objects are compared only when the alignment was
  // done and there is a name to look up in both files.
  if (QNTP_tpdb_obj_align(path, paths.out.c_str(), prefixes, 64) == QNTP_TPDB_ALIGN_DONE &&
      !first.empty()) {
    QNTP_fixedbuf *was = QNTP_tpdb_obj_extract_fixedbuf(path, first.c_str());
    QNTP_fixedbuf *now = QNTP_tpdb_obj_extract_fixedbuf(paths.out.c_str(), first.c_str());
    // The first test catches an object present in one container but not in the other; both missing
    // counts as equal. Sizes are compared before the bytes, so memcmp cannot run past the shorter
    // object.
    if (!was != !now || (was && (was->size != now->size ||
                                 std::memcmp(was->data, now->data, was->size) != 0)))
      std::abort();
    QNTP_fixedbuf_delete(was);
    QNTP_fixedbuf_delete(now);
  }
  return 0;
}
