#include "textdata/qntp_disamctxt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

// Tables larger than this are not believed: the biggest class sets in use have a few thousand
// classes, and a stored count is outside data.
constexpr uint64_t kMaxEntryBytes = 64ull << 20;

// Bytes of an N x N table of 8- or 16-bit entries. N x N always fits 64 bits (N < 2^32), but a
// stored width multiplied in before the division could wrap the product round to a small number,
// and a table of 2^30 classes would then pass as one of no bytes.
uint64_t entry_bytes(uint64_t size, uint64_t bits) {
  uint64_t cells = size * size;
  if (bits == 8) return cells;
  if (bits == 16 && cells <= UINT64_MAX / 2) return cells * 2;
  return UINT64_MAX;
}

QNTP_disamctxt *alloc_table(uint32_t size, uint32_t bits, uint64_t bytes) {
  if (bytes > kMaxEntryBytes) return nullptr;
  QNTP_disamctxt *t = static_cast<QNTP_disamctxt *>(QNTP_malloc(sizeof(QNTP_disamctxt)));
  if (!t) return nullptr;
  t->size = size;
  t->bits = bits;
  t->entries = static_cast<uint8_t *>(QNTP_malloc(bytes ? static_cast<size_t>(bytes) : 1));
  if (!t->entries) {
    QNTP_free(t);
    return nullptr;
  }
  std::memset(t->entries, 0, bytes ? static_cast<size_t>(bytes) : 1);
  return t;
}

// The third blank-separated field of a line, or NULL.
const char *third_field(const char *line, const char *end) {
  const char *p = line;
  for (int field = 0; field < 2; ++field) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end) return nullptr;
    while (p < end && *p != ' ' && *p != '\t') ++p;
  }
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p < end ? p : nullptr;
}

}  // namespace

extern "C" {

QNTP_disamctxt *QNTP_disamctxt_new(uint32_t size, uint32_t bits) {
  if (bits != 8 && bits != 16) return nullptr;
  return alloc_table(size, bits, entry_bytes(size, bits));
}

void QNTP_disamctxt_delete(QNTP_disamctxt *table) {
  if (!table) return;
  QNTP_free(table->entries);
  QNTP_free(table);
}

int QNTP_disamctxt_set(QNTP_disamctxt *table, uint32_t i, uint32_t j, int32_t cost) {
  if (!table || i >= table->size || j >= table->size) return 0;
  uint64_t at = static_cast<uint64_t>(i) * table->size + j;
  if (table->bits == 16) {
    int16_t v = static_cast<int16_t>(cost);
    std::memcpy(table->entries + at * 2, &v, 2);
  } else if (table->bits == 8) {
    table->entries[at] = static_cast<uint8_t>(cost);
  } else {
    return 0;
  }
  return 1;
}

int32_t QNTP_disamctxt_lookup(const QNTP_disamctxt *table, int32_t i, int32_t j) {
  if (!table) return 0;
  int64_t n = table->size;
  if (j == -1) j = static_cast<int32_t>(n - 1);
  if (i < 0 || j < 0 || i >= n || j >= n) return QNTP_DISAMCTXT_INVALID;
  uint64_t at = static_cast<uint64_t>(i) * table->size + static_cast<uint32_t>(j);
  if (table->bits == 16) {
    int16_t v;
    std::memcpy(&v, table->entries + at * 2, 2);
    return v;
  }
  if (table->bits == 8) return table->entries[at];
  return QNTP_DISAMCTXT_INVALID;
}

QNTP_disamctxt *QNTP_deserialise_disamctxt(const char *text) {
  if (!text) return nullptr;
  const char *p = text;
  const char *eol = std::strchr(p, '\n');
  if (!eol) eol = p + std::strlen(p);
  char *endnum = nullptr;
  long classes = std::strtol(p, &endnum, 10);
  if (endnum == p || endnum > eol || classes < 0 || classes >= 65535) return nullptr;
  uint32_t c = static_cast<uint32_t>(classes);
  uint32_t n = c + 1;
  QNTP_disamctxt *t = QNTP_disamctxt_new(n, 16);
  if (!t) return nullptr;
  uint64_t filled = 0;  // costs read so far
  uint64_t capacity = static_cast<uint64_t>(n) * n;
  int64_t row_sum = 0;
  p = *eol ? eol + 1 : eol;
  while (*p) {
    const char *end = std::strchr(p, '\n');
    if (!end) end = p + std::strlen(p);
    const char *field = third_field(p, end);
    if (field) {
      // Each row of C costs also takes its average, so C costs fill one row of N entries.
      uint64_t row = c ? filled / c : capacity;
      if (row >= n) {
        QNTP_errout_printf("Critical error: disamctxt table too long!\n");
        QNTP_disamctxt_delete(t);
        return nullptr;
      }
      int32_t cost = static_cast<int32_t>(std::strtol(field, nullptr, 10));
      uint32_t col = static_cast<uint32_t>(filled % c);
      QNTP_disamctxt_set(t, static_cast<uint32_t>(row), col, cost);
      row_sum += cost;
      ++filled;
      if (filled % c == 0) {
        QNTP_disamctxt_set(t, static_cast<uint32_t>(row), c, static_cast<int32_t>(row_sum / c));
        row_sum = 0;
      }
    }
    p = *end ? end + 1 : end;
  }
  return t;
}

QNTP_disamctxt *QNTP_disamctxt_readtxt(const char *path) {
  char *text = path ? QNTP_read_file_to_str(path) : nullptr;
  if (!text) {
    QNTP_dump_printf("Can't open file: %s\n", path ? path : "");
    return nullptr;
  }
  QNTP_disamctxt *t = QNTP_deserialise_disamctxt(text);
  QNTP_free(text);
  return t;
}

QNTP_disamctxt *QNTP_disamctxt_frombytes(const uint8_t *payload, uint64_t length, int swap) {
  if (!payload || length < 8) return nullptr;
  uint32_t n = qn::io::get_u32(payload, swap);
  uint32_t bits = qn::io::get_u32(payload + 4, swap);
  // Lookups read 8- or 16-bit entries only: a table of any other width could answer nothing.
  if (bits != 8 && bits != 16) return nullptr;
  uint64_t want = entry_bytes(n, bits);
  if (want != length - 8) {
    QNTP_errout_printf("unmatched size for disamxtxt: %d %d\n", static_cast<int>(want),
                       static_cast<int>(length - 8));
    // Reading the expected count past the object would take bytes of its neighbours.
    if (want > length - 8) return nullptr;
  }
  QNTP_disamctxt *t = alloc_table(n, bits, want);
  if (!t) return nullptr;
  if (want) std::memcpy(t->entries, payload + 8, static_cast<size_t>(want));
  return t;
}

uint64_t QNTPPy_disamctxt_write(const QNTP_disamctxt *table, QNTPPy_holder *holder) {
  if (!table) return 0;
  int64_t size = QNTP_tpobj_disamctxt_write(const_cast<QNTP_disamctxt *>(table), nullptr, 0);
  if (!holder) return static_cast<uint64_t>(size);
  if (holder->buffer) QNTP_tpobj_disamctxt_write(const_cast<QNTP_disamctxt *>(table), holder->buffer, 0);
  return 0;
}

void *QNTP_tpobj_disamctxt_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *payload = QNTP_tpdb_read_payload(db, length);
  QNTP_disamctxt *t =
      payload ? QNTP_disamctxt_frombytes(reinterpret_cast<uint8_t *>(payload), length, db->swap)
              : nullptr;
  QNTP_free(payload);
  if (!t) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                "TPOBJ_DISAMCTXT");
  return t;
}

void QNTP_tpobj_disamctxt_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_disamctxt_delete(void *object) {
  QNTP_disamctxt_delete(static_cast<QNTP_disamctxt *>(object));
}

int64_t QNTP_tpobj_disamctxt_write(void *object, void *buffer, int swap) {
  const QNTP_disamctxt *t = static_cast<const QNTP_disamctxt *>(object);
  if (!t) return 0;
  uint64_t bytes = entry_bytes(t->size, t->bits);
  if (!buffer) return static_cast<int64_t>(bytes + 8);
  uint8_t *out = static_cast<uint8_t *>(buffer);
  qn::io::put_u32(out, t->size, swap);
  qn::io::put_u32(out + 4, t->bits, swap);
  if (bytes) std::memcpy(out + 8, t->entries, static_cast<size_t>(bytes));
  return 1;
}

}  // extern "C"
