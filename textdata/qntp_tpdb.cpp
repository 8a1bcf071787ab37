// The container file: opening and its bound tests, the header and index texts, and the writer.
#include "textdata/qntp_tpdb.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_storedio.h"
#include "foundation/qntp_version.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_str2str.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_tperror.h"

namespace {

// Zero takes one digit, which the starting count of 1 covers. Counts and sizes are not negative
// here.
int digits_of(int64_t v) {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Bytes of a key/value text as the writer lays it out: the count line, then "key = value\n".
int64_t dict_text_size(QNTP_str2str *entries) {
  // The result must match put_dict in the writer byte for byte, since object offsets are worked
  // out from it. One entry a, b is "1\na = b\n": 2 bytes for the count line, then 1 + 1 + 4, so 8.
  int64_t n = QNTP_str2str_nrkeys(entries);
  int64_t size = digits_of(n) + 1;
  for (int64_t i = 0; i < n; ++i)
    size += static_cast<int64_t>(std::strlen(QNTP_str2str_key(entries, static_cast<int>(i)))) +
            static_cast<int64_t>(std::strlen(QNTP_str2str_val(entries, static_cast<int>(i)))) + 4;
  return size;
}

// Parses a count line and that many lines of whitespace-separated fields (key, "=", value) from
// n bytes of text. Returns the bytes consumed, or -1 when a line is longer than a line buffer.
int64_t parse_dict(const char *text, int64_t n, QNTP_str2str **out, char *linebuf) {
  char local[QNTP_TPDB_LINE_SZ];
  // A buffer passed in must hold QNTP_TPDB_LINE_SZ bytes.
  if (!linebuf) linebuf = local;
  int64_t pos = 0;
  // Returns null both at the end of the text and at a line that is too long. In the second case
  // pos stays where it was, so callers tell the two apart by pos < n.
  auto next_line = [&](int64_t *len) -> const char * {
    if (pos >= n) return nullptr;
    const char *start = text + pos;
    int64_t rest = n - pos;
    const void *nl = std::memchr(start, '\n', static_cast<size_t>(rest));
    int64_t l = nl ? static_cast<const char *>(nl) - start + 1 : rest;
    // One byte of the buffer is kept for the NUL written after the copied line.
    if (l > QNTP_TPDB_LINE_SZ - 1) return nullptr;
    pos += l;
    *len = l;
    return start;
  };
  int64_t len = 0;
  const char *line = next_line(&len);
  if (!line) {
    // Empty text is no error: it gives an empty dictionary and 0 bytes consumed.
    if (pos < n) return -1;
    *out = QNTP_strarray_new();
    return pos;
  }
  std::memcpy(linebuf, line, static_cast<size_t>(len));
  linebuf[len] = 0;
  int32_t count = QNTP_atoi(linebuf, -1);
  // Every entry line takes at least two bytes, so the text bounds the count we reserve for.
  int64_t room = count < 1 ? 0 : count;
  // With 10 bytes left, a count line of 1000000 reserves room for 6 pairs, not a million.
  if (room > (n - pos) / 2 + 1) room = (n - pos) / 2 + 1;
  QNTP_str2str *entries = QNTP_strarray_newcustom(room * 2, 16, 256);
  if (!entries) return -1;
  for (int32_t i = 0; i < count; ++i) {
    int64_t before = pos;
    line = next_line(&len);
    if (!line) {
      if (before < n) {  // a line too long for the buffer
        QNTP_strarray_delete(entries);
        return -1;
      }
      // Text that ends before the count is reached is accepted with the entries read so far.
      break;
    }
    std::memcpy(linebuf, line, static_cast<size_t>(len));
    linebuf[len] = 0;
    int klen = 0, vlen = 0;
    const char *key = QNTP_strfield(linebuf, static_cast<int>(len), 0, &klen);
    // Field 1 is the equals sign, which is passed over without a test: "a = b" gives a from field
    // 0 and b from field 2.
    const char *val = QNTP_strfield(linebuf, static_cast<int>(len), 2, &vlen);
    // A missing field becomes an empty string, so a blank line still uses up one of the counted
    // entries.
    if (!key) key = "", klen = 0;
    if (!val) val = "", vlen = 0;
    QNTP_str2str_add(entries, key, klen, val, vlen);
  }
  *out = entries;
  return pos;
}

}  // namespace

extern "C" {

int32_t QNTP_record_start(void) { return QNTP_TPDB_START_SIZE; }

QNTP_header *QNTP_header_new(QNTP_tpdb *owner) {
  QNTP_header *h = static_cast<QNTP_header *>(QNTP_malloc(sizeof(QNTP_header)));
  if (!h) return nullptr;
  h->name = QNTP_strdup("TPOBJ_HEADER");
  h->owner = owner;
  h->entries = QNTP_strarray_new();
  if (!h->name || !h->entries) {
    QNTP_header_delete(h);
    return nullptr;
  }
  return h;
}

// Frees the name, the entries and the struct. The owner is only a back reference and is left
// alone.
void QNTP_header_delete(QNTP_header *header) {
  if (!header) return;
  QNTP_free(header->name);
  QNTP_strarray_delete(header->entries);
  QNTP_free(header);
}

// Reads from the current file position; a negative limit means up to the end of the file. All
// limit bytes are read before parsing, so the file ends up past them even when the parser consumed
// fewer, and the return value is the parser's count. On failure the result is -1 and *entries is
// null.
int64_t QNTP_strarraydict_read(FILE *file, QNTP_str2str **entries, int64_t limit, char *line) {
  if (!file || !entries) return -1;
  *entries = nullptr;
  if (limit < 0) {
    int64_t here = ftello(file);
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    int64_t end = ftello(file);
    if (here < 0 || end < here || fseeko(file, here, SEEK_SET) != 0) return -1;
    limit = end - here;
  }
  // The extra byte keeps the request above zero when the limit is 0.
  char *text = static_cast<char *>(QNTP_malloc(static_cast<size_t>(limit) + 1));
  if (!text) return -1;
  if (std::fread(text, 1, static_cast<size_t>(limit), file) != static_cast<size_t>(limit)) {
    QNTP_free(text);
    return -1;
  }
  int64_t used = parse_dict(text, limit, entries, line);
  QNTP_free(text);
  return used;
}

// An offset of 0 or less reads at the current position. A failure also returns 0, so the caller
// cannot tell it from a stored zero.
uint32_t QNTP_read_int(QNTP_tpdb *db, int64_t offset) {
  if (!db || !db->file) return 0;
  if (offset > 0 && fseeko(db->file, offset, SEEK_SET) != 0) return 0;
  uint32_t v = 0;
  return qn::io::read_u32(db->file, &v, db->swap) ? v : 0;
}

char *QNTP_read_chars(QNTP_tpdb *db, int64_t n, int64_t offset) {
  if (!db || !db->file || n < 0) return nullptr;
  if (offset > 0 && fseeko(db->file, offset, SEEK_SET) != 0) return nullptr;
  int64_t here = ftello(db->file);
  // The length is held against the rest of the file before allocating, so a corrupt size cannot
  // ask for a huge block. Subtracting, rather than adding n to the position, avoids overflow for a
  // very large n.
  if (here < 0 || n > db->filesize - here) return nullptr;
  // The read fills the buffer but for its terminating NUL: it is not cleared first.
  char *buf = static_cast<char *>(QNTP_malloc_unfilled(static_cast<size_t>(n) + 1));
  if (!buf) return nullptr;
  if (std::fread(buf, 1, static_cast<size_t>(n), db->file) != static_cast<size_t>(n)) {
    QNTP_free(buf);
    return nullptr;
  }
  buf[n] = 0;
  return buf;
}

// Counts from the current position to obj_end, the end of the object being read, and gives 0 once
// the position has reached or passed it.
int64_t QNTP_tpdb_bytes_left(QNTP_tpdb *db) {
  if (!db || !db->file) return 0;
  int64_t here = ftello(db->file);
  if (here < 0 || here >= db->obj_end) return 0;
  return db->obj_end - here;
}

char *QNTP_tpdb_read_payload(QNTP_tpdb *db, int64_t n) {
  // This bound is tighter than the one in QNTP_read_chars, which knows only the file size: a
  // payload may not run into the next object. The offset 0 in the call below means the current
  // position.
  if (!db || n < 0 || n > QNTP_tpdb_bytes_left(db)) return nullptr;
  return QNTP_read_chars(db, n, 0);
}

void *QNTP_tpobj_header_load(QNTP_tpdb *db, int64_t offset) {
  if (!db || !db->file) return nullptr;
  if (offset > 0 && fseeko(db->file, offset, SEEK_SET) != 0) return nullptr;
  uint32_t size = 0;
  bool ok = qn::io::read_u32(db->file, &size, db->swap);
  QNTP_header *h = QNTP_header_new(db);
  if (!h) return nullptr;
  h->size = size;
  // The 4 is the size word itself. The sum is made in 64 bits, so a size near the top of the u32
  // range cannot wrap round and pass the test.
  if (!ok || QNTP_TPDB_START_SIZE + static_cast<int64_t>(size) + 4 > db->filesize) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "end of header beyond EOF");
    QNTP_header_delete(h);
    return nullptr;
  }
  // QNTP_header_new made an empty dictionary, which must go first because the read overwrites the
  // pointer.
  QNTP_strarray_delete(h->entries);
  h->entries = nullptr;
  char line[QNTP_TPDB_LINE_SZ];
  if (QNTP_strarraydict_read(db->file, &h->entries, size, line) < 0 || !h->entries) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "header line too long");
    QNTP_header_delete(h);
    return nullptr;
  }
  return h;
}

void QNTP_tpobj_header_delete(void *object) { QNTP_header_delete(static_cast<QNTP_header *>(object)); }
// Nothing is left to do after loading, as the load has already parsed the entries.
void QNTP_tpobj_header_pstload(QNTP_tpdb *, void *) {}
// Writes nothing: QNTP_tpdb_write_serial_aligned lays out the header text itself.
int64_t QNTP_tpobj_header_write(void *, void *, int) { return 0; }

// The index follows the start section, the header's size word, its text and the objects' area.
// With START_SIZE 29, a header text of 100 bytes and MAINDB_SIZE 500, it is at 29 + 4 + 100 + 500
// = 633. A missing key counts as 0, and a null header gives -1.
int64_t QNTP_header_index_offset(QNTP_header *header) {
  if (!header) return -1;
  const char *start = QNTP_str2str_lookup(header->entries, "START_SIZE", 10);
  const char *maindb = QNTP_str2str_lookup(header->entries, "MAINDB_SIZE", 11);
  int64_t s = start ? QNTP_atoi(start, -1) : 0;
  int64_t m = maindb ? QNTP_atol(maindb, static_cast<int>(std::strlen(maindb))) : 0;
  return s + static_cast<int64_t>(header->size) + m + 4;
}

void *QNTP_tpobj_index_load(QNTP_tpdb *db, int64_t offset) {
  if (!db || !db->file) return nullptr;
  // The index sits after the objects: an offset inside the header is as corrupt as one past the end.
  int64_t first = db->header ? QNTP_TPDB_START_SIZE + 4 + static_cast<int64_t>(db->header->size)
                             : QNTP_TPDB_START_SIZE + 4;
  // The last 4 bytes are kept back so that at least the index's own size word lies within the
  // file.
  if (offset < first || offset > db->filesize - 4) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "TPOBJ index beyond end of file");
    return nullptr;
  }
  if (fseeko(db->file, offset, SEEK_SET) != 0) return nullptr;
  uint32_t size = 0;
  bool ok = qn::io::read_u32(db->file, &size, db->swap);
  if (!ok || offset + static_cast<int64_t>(size) + 4 > db->filesize) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "end of index beyond EOF");
    return nullptr;
  }
  QNTP_str2str *entries = nullptr;
  char line[QNTP_TPDB_LINE_SZ];
  if (QNTP_strarraydict_read(db->file, &entries, size, line) < 0 || !entries) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "index line too long");
    return nullptr;
  }
  // The caller owns the dictionary and releases it with QNTP_tpobj_index_delete or
  // QNTP_strarray_delete.
  return entries;
}

void QNTP_tpobj_index_delete(void *object) { QNTP_strarray_delete(static_cast<QNTP_strarray *>(object)); }
void QNTP_tpobj_index_pstload(QNTP_tpdb *, void *) {}
int64_t QNTP_tpobj_index_write(void *, void *, int) { return 0; }

// Opens a container and loads its header and index, but none of its objects. A file already open
// in db is closed first. Returns 1 on success; on failure the new file is closed and the result is
// 0.
int QNTP_tpdb_opendb(QNTP_tpdb *db, const char *path) {
  if (!db || !path) return 0;
  if (db->file) {
    std::fclose(db->file);
    db->file = nullptr;
  }
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OPEN_READ, "Can't open file", path);
    return 0;
  }
  db->file = f;
  auto fail = [&]() {
    std::fclose(f);
    // Clearing the pointer keeps a later open from closing the same file twice.
    db->file = nullptr;
    return 0;
  };
  if (fseeko(f, 0, SEEK_END) != 0) return fail();
  db->filesize = ftello(f);
  std::rewind(f);
  if (db->filesize <= 28) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OPEN_READ,
                          "Corrupted file or not a quendari tpdb file", path);
    return fail();
  }
  char magic[QNTP_TPDB_MAGIC_SZ];
  if (std::fread(magic, 1, QNTP_TPDB_MAGIC_SZ, f) != QNTP_TPDB_MAGIC_SZ ||
      std::memcmp(magic, QNTP_TPDB_MAGIC, QNTP_TPDB_MAGIC_SZ) != 0) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OPEN_READ, "Not a quendari tpdb file", path);
    return fail();
  }
  uint32_t mark = 0;  // a short file reads as no mark
  // The mark is read unswapped on purpose, because its raw value is what shows the file's byte
  // order.
  qn::io::read_u32(f, &mark, 0);
  db->swap = 0;
  if (mark != 1) {
    char own[32] = {0};
    QNTP_itoa(static_cast<int32_t>(QNTP_littleendian()), own, sizeof own);
    // This entry is logged for a readable file of the other byte order too, although opening then
    // goes on.
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_BYTE_ORDER,
                          "System littleendian (1-True 0-False)", own);
    // Only the mark 1 written in the other byte order says how to read the rest.
    if (mark != qn::io::swap_u32(1u)) {
      QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OPEN_READ, "Not a quendari tpdb file", path);
      return fail();
    }
    // Must be set before the header is loaded, since the header's size word is already read
    // through db->swap.
    db->swap = 1;
  }
  // Header and index from an earlier open are dropped here and below, so that one db can open
  // several files in turn.
  QNTP_header_delete(db->header);
  db->header = static_cast<QNTP_header *>(QNTP_tpobj_header_load(db, QNTP_TPDB_START_SIZE));
  if (!db->header) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OPEN_READ, "failed to load header", path);
    return fail();
  }
  const char *maindb = QNTP_str2str_lookup(db->header->entries, "MAINDB_SIZE", 11);
  int64_t m = maindb ? QNTP_atol(maindb, static_cast<int>(std::strlen(maindb))) : 0;
  int64_t idx = QNTP_header_index_offset(db->header);
  QNTP_strarray_delete(db->index);
  db->index = nullptr;
  // START_SIZE is always 29: any other value would put the index somewhere among the objects.
  if (m >= 0 && idx == QNTP_TPDB_START_SIZE + 4 + static_cast<int64_t>(db->header->size) + m)
    db->index = static_cast<QNTP_str2str *>(QNTP_tpobj_index_load(db, idx));
  else
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                          "TPOBJ index beyond end of file");
  if (!db->index) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OPEN_READ, "failed to load index", path);
    return fail();
  }
  // The objects' area runs from the end of the header text to the index's size word.
  db->area_start = QNTP_TPDB_START_SIZE + 4 + static_cast<int64_t>(db->header->size);
  db->area_end = idx;
  if (db->area_end < db->area_start) db->area_end = db->area_start;

  uint32_t major = 0, minor = 0, revision = 0;
  QNTP_ver_atoi(QNTP_tpdb_header_val(db, "MAJOR_VERSION", -1),
                QNTP_tpdb_header_val(db, "MINOR_VERSION", -1),
                QNTP_tpdb_header_val(db, "REVISION_NUMBER", -1), &major, &minor, &revision);
  int cmp = QNTP_vercmpcur(major, minor, revision);
  // Only the result 3, a newer major version in the file, refuses it. Results 2 and 1, a newer
  // minor version or revision, log a warning and opening goes on.
  if (cmp == 3) {
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_OPEN_READ,
                          "quentp major version is older than tpdb", path);
    return fail();
  }
  if (cmp == 2) QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_READ_WARNINGS,
                                      "quentp minor version is older than tpdb", path);
  if (cmp == 1)
    QNTP_logger_set_error(db->logger, QNTP_ERR_TPDB_READ_WARNINGS,
                          "quentp revision number is older than tpdb", path);
  db->opened = 1;
  QNTP_free(db->path);
  db->path = QNTP_strdup(path);
  return 1;
}

const char *QNTP_tpdb_header_val(QNTP_tpdb *db, const char *key, int keylen) {
  if (!db || !db->header || !key) return nullptr;
  if (keylen < 0) keylen = static_cast<int>(std::strlen(key));
  return QNTP_str2str_lookup(db->header->entries, key, keylen);
}

// Parses lines of "key = value" with no count line, unlike parse_dict. The first " = " splits the
// line, so "a = b = c" gives the key a and the value "b = c".
QNTP_str2str *QNTP_deserialise_dictionary(const char *text) {
  if (!text) return nullptr;
  QNTP_strarray *lines = QNTP_strarray_split(text, -1, "\n", 1);
  QNTP_str2str *out = QNTP_strarray_new();
  if (!lines || !out) {
    QNTP_strarray_delete(lines);
    QNTP_strarray_delete(out);
    return nullptr;
  }
  int n = static_cast<int>(QNTP_strarray_sz(lines));
  for (int i = 0; i < n; ++i) {
    const char *line = QNTP_strarray_idx(lines, i);
    const char *eq = std::strstr(line, " = ");
    if (!eq) {
      QNTP_strarray_delete(out);
      // One line without the separator fails the whole text: the result is null, not a partial
      // dictionary.
      out = nullptr;
      break;
    }
    QNTP_str2str_add(out, line, static_cast<int>(eq - line), eq + 3, -1);
  }
  QNTP_strarray_delete(lines);
  return out;
}

// Creates the header when db has none. A negative length means that the string is measured here.
int QNTP_tpdb_header_setval(QNTP_tpdb *db, const char *key, int keylen, const char *value,
                            int valuelen) {
  if (!db || !key || !value) return 0;
  if (keylen < 0) keylen = static_cast<int>(std::strlen(key));
  if (valuelen < 0) valuelen = static_cast<int>(std::strlen(value));
  if (!db->header && !(db->header = QNTP_header_new(db))) return 0;
  int ok;
  // Replacing an existing key keeps one entry for each key set this way.
  if (QNTP_str2str_lookup(db->header->entries, key, keylen))
    ok = QNTP_str2str_replace_val(db->header->entries, key, keylen, value, valuelen);
  else
    ok = QNTP_str2str_add(db->header->entries, key, keylen, value, valuelen);
  // The size is worked out again after each change, because the object offsets in the writer and
  // the index offset both start from it.
  db->header->size = static_cast<uint32_t>(dict_text_size(db->header->entries));
  return ok;
}

// Buffers and names are parallel arrays: entry i of one belongs to entry i of the other. Once
// queued, a buffer is deleted by the dequeue or clear function, so the caller must not delete it
// as well.
int QNTP_tpobj_serialisequeue(QNTP_tpdb *db, QNTP_fixedbuf *buffer, const char *name) {
  if (!db || !buffer || !name) return 0;
  if (!db->queue_buffers) db->queue_buffers = QNTP_voidparray_new();
  if (!db->queue_names) db->queue_names = QNTP_strarray_new();
  if (!db->queue_buffers || !db->queue_names) return 0;
  if (!QNTP_voidparray_add(db->queue_buffers, buffer)) return 0;
  if (!QNTP_strarray_add(db->queue_names, name, -1)) {
    // Takes the buffer out again when its name could not be stored, or every later pair would be
    // out of step.
    QNTP_voidparray_remove_item(db->queue_buffers, QNTP_voidparray_sz(db->queue_buffers) - 1);
    return 0;
  }
  return 1;
}

// Removes the first entry of that name, buffer included, and returns 1. Entries queued twice under
// one name need two calls.
int QNTP_tpobj_serialisedequeue(QNTP_tpdb *db, const char *name) {
  if (!db || !name || !db->queue_names) return 0;
  int n = static_cast<int>(QNTP_strarray_sz(db->queue_names));
  for (int i = 0; i < n; ++i) {
    if (std::strcmp(QNTP_strarray_idx(db->queue_names, i), name) != 0) continue;
    QNTP_fixedbuf_delete(static_cast<QNTP_fixedbuf *>(QNTP_voidparray_idx(db->queue_buffers, i)));
    QNTP_voidparray_delete_range(db->queue_buffers, i, 1);
    QNTP_strarray_remove_item(db->queue_names, i);
    return 1;
  }
  return 0;
}

void QNTP_tpdb_serial_clear(QNTP_tpdb *db) {
  if (!db) return;
  int n = static_cast<int>(QNTP_voidparray_sz(db->queue_buffers));
  for (int i = 0; i < n; ++i)
    QNTP_fixedbuf_delete(static_cast<QNTP_fixedbuf *>(QNTP_voidparray_idx(db->queue_buffers, i)));
  QNTP_voidparray_clear(db->queue_buffers);
  QNTP_strarray_clear(db->queue_names);
}

int QNTP_tpdb_write_serial(QNTP_tpdb *db, const char *path) {
  // With no prefixes and an alignment of 1, no padding is written.
  return QNTP_tpdb_write_serial_aligned(db, path, nullptr, 1);
}

// Writes the queued buffers as a container. Objects whose names start with one of the prefixes, a
// list ended by NULL, get their data at a multiple of align. The queue is left as it was, so the
// caller clears it.
int QNTP_tpdb_write_serial_aligned(QNTP_tpdb *db, const char *path, const char *const *prefixes,
                                   int align) {
  // The upper limit matches the block of 4096 zeros that padding is written from; the longest
  // padding is align - 1 bytes.
  if (!db || !path || align < 1 || align > 4096) return 0;
  int n = static_cast<int>(QNTP_voidparray_sz(db->queue_buffers));
  auto aligned = [&](int i) {
    const char *name = QNTP_strarray_idx(db->queue_names, i);
    for (const char *const *p = prefixes; p && *p; ++p)
      if (**p && std::strncmp(name, *p, std::strlen(*p)) == 0) return true;
    return false;
  };
  // The zeros before each object's size word: they are part of the objects' area (MAINDB_SIZE)
  // but of no object, and every reader finds an object by its offset in the index. The
  // offsets hang on the header's length, which holds MAINDB_SIZE: laid out again until the
  // two agree (a second round at most, when the value gains a digit).
  std::vector<int64_t> pads(static_cast<size_t>(n), 0);
  int64_t maindb = 0;
  for (int round = 0; round < 4; ++round) {
    char digits[32] = {0};
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(maindb));
    QNTP_tpdb_header_setval(db, "START_SIZE", -1, "29", -1);
    QNTP_tpdb_header_setval(db, "MAINDB_SIZE", -1, digits, -1);
    int64_t offset = QNTP_TPDB_START_SIZE + 4 + static_cast<int64_t>(db->header->size), total = 0;
    for (int i = 0; i < n; ++i) {
      QNTP_fixedbuf *b = static_cast<QNTP_fixedbuf *>(QNTP_voidparray_idx(db->queue_buffers, i));
      // The 4 added to the offset aligns the data, not the size word before it. With align 16 and
      // offset 133, (133 + 4) % 16 is 9, so 7 zeros go in and the data starts at 133 + 7 + 4 =
      // 144. The outer remainder turns a padding of 16 into 0 when the data is already aligned.
      pads[static_cast<size_t>(i)] = aligned(i) ? (align - (offset + 4) % align) % align : 0;
      offset += pads[static_cast<size_t>(i)] + static_cast<int64_t>(b->size) + 4;
      total += pads[static_cast<size_t>(i)] + static_cast<int64_t>(b->size) + 4;
    }
    if (total == maindb && round > 0) break;
    // The first round works with the value 0. If it finds a total of 500, the second writes "500",
    // which makes the header two bytes longer, and adds up again with the shifted offsets.
    maindb = total;
  }
  {
    char digits[32] = {0};
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(maindb));
    const char *have = QNTP_tpdb_header_val(db, "MAINDB_SIZE", -1);
    // If the rounds ran out before the two agreed, the header still holds the older value. Giving
    // up here, before the file is opened, leaves any existing file at path untouched.
    if (!have || std::strcmp(have, digits) != 0) return 0;
  }
  FILE *f = std::fopen(path, "wb");
  if (!f) return 0;

  // Every offset of the index is read back as a u32: a container cannot grow past that.
  int ok = QNTP_TPDB_START_SIZE + 4 + static_cast<int64_t>(db->header->size) + maindb <= 0xffffffffLL;
  std::string text;
  auto put = [&](const void *p, size_t len) {
    // After one failure every later put does nothing, so the code can run on to the shared close
    // and removal at the end.
    if (ok && len && std::fwrite(p, 1, len, f) != len) ok = 0;
  };
  // Words go out in the machine's own byte order, which a reader works out from the mark after the
  // magic.
  auto put_u32 = [&](uint32_t v) { put(&v, 4); };
  auto put_dict = [&](QNTP_str2str *entries) {
    int count = static_cast<int>(QNTP_str2str_nrkeys(entries));
    text = std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
      text += QNTP_str2str_key(entries, i);
      text += " = ";
      text += QNTP_str2str_val(entries, i);
      text += "\n";
    }
    // For the header this length must equal header->size, from which the paddings were worked out.
    put_u32(static_cast<uint32_t>(text.size()));
    put(text.data(), text.size());
  };
  put(QNTP_TPDB_MAGIC, QNTP_TPDB_MAGIC_SZ);
  put_u32(db->bom);
  put_dict(db->header->entries);
  QNTP_str2str *index = QNTP_strarray_new();
  int64_t offset = QNTP_TPDB_START_SIZE + 4 + static_cast<int64_t>(db->header->size);
  for (int i = 0; i < n && ok; ++i) {
    QNTP_fixedbuf *b = static_cast<QNTP_fixedbuf *>(QNTP_voidparray_idx(db->queue_buffers, i));
    const char *name = QNTP_strarray_idx(db->queue_names, i);
    static const char zeros[4096] = {0};
    put(zeros, static_cast<size_t>(pads[static_cast<size_t>(i)]));
    // The recorded offset comes after the padding, so the index points at the object's size word
    // and not at the zeros.
    offset += pads[static_cast<size_t>(i)];
    std::string off = std::to_string(offset);
    QNTP_str2str_add(index, name, -1, off.c_str(), static_cast<int>(off.size()));
    put_u32(b->size);
    put(QNTP_fixedbuf_get(b), b->size);
    offset += static_cast<int64_t>(b->size) + 4;
  }
  // Coming straight after the last object, the index lands where QNTP_header_index_offset looks
  // for it.
  put_dict(index);
  QNTP_strarray_delete(index);
  // Buffered bytes may reach the disk only at the close, so a failure here counts as a failed
  // write.
  if (std::fclose(f) != 0) ok = 0;
  if (!ok) std::remove(path);  // a half-written container must not pass for a whole one
  return ok;
}

}  // extern "C"
