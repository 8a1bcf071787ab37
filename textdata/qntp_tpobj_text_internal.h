// Registry operations for the objects whose stored payload is their own text with its NUL: the
// loader hands the text out as the object, and writing gives it back unchanged.
#ifndef QN_TEXTDATA_QNTP_TPOBJ_TEXT_INTERNAL_H
#define QN_TEXTDATA_QNTP_TPOBJ_TEXT_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"

namespace qn::tp {

// The payload at offset, NUL-terminated; NULL with the data base's error line naming the type.
inline void *tpobj_text_load(QNTP_tpdb *db, int64_t offset, const char *type) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *text = QNTP_tpdb_read_payload(db, length);
  if (!text) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file", type);
  return text;
}

// With a NULL buffer the stored size (text and NUL); else copies it there and returns 1.
inline int64_t tpobj_text_write(const void *object, void *buffer) {
  if (!object) return 0;
  size_t n = std::strlen(static_cast<const char *>(object)) + 1;
  if (!buffer) return static_cast<int64_t>(n);
  std::memcpy(buffer, object, n);
  return 1;
}

}  // namespace qn::tp

#endif
