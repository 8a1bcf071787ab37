// Container operations through a path: every size and offset read from the file is checked
// against the file before anything is allocated or read.
#include "textdata/qntp_tpdb_io.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_storedio.h"
#include "foundation/qntp_version.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_tpdb.h"

namespace {

const int64_t kValueMax = 256;  // decimal values of 256 characters or more are refused
const size_t kCopyPiece = 256;

// The values separate a file of another kind, a container in the other byte order and a damaged
// container, because extraction and modification report a different code for each.
enum LayoutResult { kLayoutOk = 0, kLayoutNotTpdb, kLayoutBom, kLayoutCorrupt };

// What read_layout learns about a container. Sizes and offsets are kept in 64 bits although the
// file stores 32-bit words, so adding header, area and index sizes does not wrap at 4 GB.
struct Layout {
  int64_t filesize = 0;
  int swap = 0;
  uint32_t header_size = 0;  // H
  std::string header;
  // Bytes of the objects area, the 4-byte length word before each payload included; adding an
  // object of 50 bytes therefore raises it by 54.
  int64_t maindb = 0;
  int64_t index_offset = 0;  // the index size word, H + MAINDB_SIZE + 33
  std::string index;
};

// A zero count succeeds without touching the file, so empty header texts, index texts and payloads
// pass; a short read is a failure.
bool read_exact(FILE *f, void *p, size_t n) { return n == 0 || std::fread(p, 1, n, f) == n; }

// The value of a line "key = value" whose key is exactly the given one: keys are whole words at
// the start of a line, so no name is found inside another.
bool find_value(const std::string &text, const char *key, std::string *value) {
  size_t klen = std::strlen(key);
  if (klen == 0) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    // The length test comes first and admits an empty value. For key "A:B" the line "A:BC = 50"
    // fails, since "C =" follows the key instead of " = ". The first matching line wins when a
    // name occurs twice.
    if (eol - pos >= klen + 3 && text.compare(pos, klen, key) == 0 &&
        text.compare(pos + klen, 3, " = ") == 0) {
      *value = text.substr(pos + klen + 3, eol - pos - klen - 3);
      return true;
    }
    pos = eol + 1;
  }
  return false;
}

// A decimal text of fewer than 256 characters and nothing else; -1 otherwise.
int64_t parse_decimal(const std::string &v) {
  if (v.empty() || static_cast<int64_t>(v.size()) >= kValueMax) return -1;
  int64_t x = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    // Refuses before multiplying: with x at most (INT64_MAX - 9) / 10, x * 10 plus a digit of up
    // to 9 still fits.
    if (x > (INT64_MAX - 9) / 10) return -1;
    x = x * 10 + (c - '0');
  }
  return x;
}

// Works from the front of the file to the index, each step using sizes found by the one before. It
// moves the file position, so callers must seek before they read an object. With accept_swapped
// false, a container in the other byte order gives kLayoutBom; with true, its words are swapped as
// they are read.
LayoutResult read_layout(FILE *f, bool accept_swapped, Layout *l) {
  if (fseeko(f, 0, SEEK_END) != 0) return kLayoutNotTpdb;
  l->filesize = ftello(f);
  // 33 bytes are the least that hold the magic (25), the byte order mark (4) and the header size
  // word (4).
  if (l->filesize < QNTP_TPDB_START_SIZE + 4 || fseeko(f, 0, SEEK_SET) != 0) return kLayoutNotTpdb;
  char magic[QNTP_TPDB_MAGIC_SZ];
  if (!read_exact(f, magic, sizeof magic) || std::memcmp(magic, QNTP_TPDB_MAGIC, sizeof magic) != 0)
    return kLayoutNotTpdb;
  uint32_t mark = 0;
  // The mark is read unswapped because it decides whether the later words need swapping.
  if (!qn::io::read_u32_at(f, QNTP_TPDB_MAGIC_SZ, &mark, 0)) return kLayoutNotTpdb;
  if (mark != 1) {
    if (!accept_swapped || mark != qn::io::swap_u32(1u)) return kLayoutBom;
    l->swap = 1;
  }
  if (!qn::io::read_u32_at(f, QNTP_TPDB_START_SIZE, &l->header_size, l->swap))
    return kLayoutCorrupt;
  int64_t h = l->header_size;
  if (QNTP_TPDB_START_SIZE + 4 + h > l->filesize) return kLayoutCorrupt;
  l->header.resize(static_cast<size_t>(h));
  // Continues from the current position, so it relies on read_u32_at leaving the file just behind
  // the header size word, at offset 33. The index text below is read in the same way.
  if (!read_exact(f, &l->header[0], static_cast<size_t>(h))) return kLayoutCorrupt;
  std::string value;
  if (!find_value(l->header, "MAINDB_SIZE", &value)) return kLayoutCorrupt;
  l->maindb = parse_decimal(value);
  if (l->maindb < 0) return kLayoutCorrupt;
  // 33 is 25 + 4 + 4, the bytes before the header text. With a header of 100 bytes and an objects
  // area of 500, the objects start at 133 and the index size word is at 633.
  l->index_offset = h + l->maindb + 33;
  if (l->index_offset > l->filesize - 4) return kLayoutCorrupt;
  uint32_t isize = 0;
  if (!qn::io::read_u32_at(f, l->index_offset, &isize, l->swap)) return kLayoutCorrupt;
  // Bytes after the index text are tolerated; only an index that runs past the end of the file is
  // refused.
  if (l->index_offset + 4 + static_cast<int64_t>(isize) > l->filesize) return kLayoutCorrupt;
  l->index.resize(isize);
  if (!read_exact(f, &l->index[0], isize)) return kLayoutCorrupt;
  return kLayoutOk;
}

// The offset of a named object, 0 when the index has no such name or its offset does not point
// at a length word inside the objects area.
int64_t object_offset(const Layout &l, const char *name) {
  std::string value;
  if (!name || !find_value(l.index, name, &value)) return 0;
  // A malformed number comes back as -1 and falls below the lower bound, so the range test covers
  // it too. The bound is at least 33, which leaves 0 free to mean "not found".
  int64_t off = parse_decimal(value);
  if (off < QNTP_TPDB_START_SIZE + 4 + static_cast<int64_t>(l.header_size) ||
      off > l.index_offset - 4)
    return 0;
  return off;
}

// The payload length of the object at off, or -1 when the payload runs past the objects area.
int64_t object_length(FILE *f, const Layout &l, int64_t off) {
  uint32_t len = 0;
  if (!qn::io::read_u32_at(f, off, &len, l.swap)) return -1;
  // The payload may end exactly where the index size word begins. With that word at 633, an object
  // at 533 may have a length of up to 96.
  if (off + 4 + static_cast<int64_t>(len) > l.index_offset) return -1;
  return len;
}

// Returns a new buffer that the caller must delete, or null when it cannot be made. An empty text
// gives a buffer of size 0, not null.
QNTP_fixedbuf *fixedbuf_of(const std::string &text) {
  QNTP_fixedbuf *b = QNTP_fixedbuf_new(static_cast<uint32_t>(text.size()));
  if (b && !text.empty()) std::memcpy(QNTP_fixedbuf_get(b), text.data(), text.size());
  return b;
}

// Copies the bytes from "from" up to but not including "to"; an empty or reversed range counts as
// done. A false result means a failed seek or read unless *short_write was set, and short_write
// may be null when the caller does not need the difference.
bool copy_range(FILE *in, int64_t from, int64_t to, FILE *out, bool *short_write) {
  if (to <= from) return true;
  if (fseeko(in, from, SEEK_SET) != 0) return false;
  char buf[kCopyPiece];
  int64_t left = to - from;
  while (left > 0) {
    size_t piece = left > static_cast<int64_t>(kCopyPiece) ? kCopyPiece : static_cast<size_t>(left);
    if (std::fread(buf, 1, piece, in) != piece) return false;
    if (std::fwrite(buf, 1, piece, out) != piece) {
      if (short_write) *short_write = true;
      return false;
    }
    left -= static_cast<int64_t>(piece);
  }
  return true;
}

// An output written under a temporary name beside its final path and renamed into place once
// complete, so that a failure leaves nothing behind and the source may be the output itself.
struct TempOutput {
  std::string final_path;
  std::string temp_path;
  FILE *file = nullptr;

  bool open(const char *path) {
    final_path = path;
    // The temporary file shares the directory of the final path, which keeps the later rename
    // within one file system. mkstemp replaces the X characters in place, so the real name is
    // known only after the call.
    std::string tmpl = final_path + ".XXXXXX";
    int fd = mkstemp(&tmpl[0]);
    if (fd < 0) return false;
    temp_path = tmpl;
    // mkstemp creates the file readable by its owner alone; the finished output should be readable
    // by others as well.
    fchmod(fd, 0644);
    file = fdopen(fd, "wb");
    if (!file) {
      close(fd);
      unlink(temp_path.c_str());
      return false;
    }
    return true;
  }
  bool commit() {
    // The member is cleared before closing so that the destructor does not close the stream a
    // second time.
    FILE *f = file;
    file = nullptr;
    // Buffered bytes may be written only now, so a full disk can show up here; the rename must
    // wait for this result.
    bool ok = std::fclose(f) == 0;
    if (ok) ok = std::rename(temp_path.c_str(), final_path.c_str()) == 0;
    if (!ok) unlink(temp_path.c_str());
    return ok;
  }
  // Covers the early returns: a stream still held here means commit was not called, and the
  // partial file is removed.
  ~TempOutput() {
    if (file) {
      std::fclose(file);
      unlink(temp_path.c_str());
    }
  }
};

// Closes the stream on leaving the scope, so it is not used where the stream is handed to the
// caller, as in QNTP_tpdb_io_fp.
struct FileCloser {
  FILE *f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

// Opens path and finds object name in it: its offset and its payload's length (negative when
// the object's length word is wrong). False when the file, its layout or the object is not there.
bool locate(const char *path, const char *name, FileCloser &in, int64_t *off, int64_t *len) {
  if (!path || !name) return false;
  // The stream is stored in the caller's closer and stays open after return, also on failure. On
  // success with a valid length it stands at the first payload byte, just behind the length word.
  // Containers in the other byte order are refused.
  in.f = std::fopen(path, "rb");
  if (!in.f) return false;
  Layout l;
  if (read_layout(in.f, false, &l) != kLayoutOk) return false;
  *off = object_offset(l, name);
  if (*off == 0) return false;
  *len = object_length(in.f, l, *off);
  return true;
}

}  // namespace

extern "C" {

// Gives 1 only when the name has an offset inside the objects area. The object's length is not
// examined, so extraction can still fail after a 1. An unreadable or damaged file also gives 0.
int QNTP_tpdb_has_obj(const char *path, const char *name) {
  if (!path || !name) return 0;
  FileCloser in{std::fopen(path, "rb")};
  if (!in.f) return 0;
  Layout l;
  if (read_layout(in.f, false, &l) != kLayoutOk) return 0;
  return object_offset(l, name) != 0 ? 1 : 0;
}

// The result is the offset of the object's length word, with the payload 4 bytes further on.
// Unlike the calls that open a path to fetch an object, this one accepts the other byte order, so
// the caller may have to swap what it reads there. The stream's position is changed.
uint32_t QNTP_tpdb_io_offset(FILE *file, const char *name) {
  if (!file || !name) return 0;
  Layout l;
  if (read_layout(file, true, &l) != kLayoutOk) return 0;
  return static_cast<uint32_t>(object_offset(l, name));
}

// Returns the caller's own stream, placed at the length word. On null the stream remains open and
// its position may have moved.
FILE *QNTP_tpdb_io_fpseek(FILE *file, const char *name) {
  uint32_t off = QNTP_tpdb_io_offset(file, name);
  if (off == 0 || fseeko(file, off, SEEK_SET) != 0) return nullptr;
  return file;
}

// The stream returned is placed at the object's length word and belongs to the caller, who must
// close it.
FILE *QNTP_tpdb_io_fp(const char *path, const char *name) {
  if (!path || !name) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  Layout l;
  // Stays 0 when the layout is refused, so the single test below covers a bad file as well as a
  // missing object.
  int64_t off = 0;
  if (read_layout(f, false, &l) == kLayoutOk) off = object_offset(l, name);
  if (off == 0 || fseeko(f, off, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

// The caller deletes the buffer. An object with an empty payload gives a buffer of size 0, while
// null stands for any failure.
QNTP_fixedbuf *QNTP_tpdb_obj_extract_fixedbuf(const char *path, const char *name) {
  FileCloser in{nullptr};
  int64_t off = 0, len = -1;
  if (!locate(path, name, in, &off, &len)) return nullptr;
  if (len < 0) return nullptr;
  QNTP_fixedbuf *b = QNTP_fixedbuf_new_unfilled(static_cast<uint32_t>(len));
  if (!b) return nullptr;
  // No seek is needed because locate read the length word last and left the stream at the payload.
  if (!read_exact(in.f, QNTP_fixedbuf_get(b), static_cast<size_t>(len))) {
    QNTP_fixedbuf_delete(b);
    return nullptr;
  }
  return b;
}

QNTP_tpdb_mapped *QNTP_tpdb_obj_map(const char *path, const char *name) {
  FileCloser in{nullptr};
  int64_t off = 0, len = -1;
  if (!locate(path, name, in, &off, &len)) return nullptr;
  // mmap refuses a length of zero, so an empty payload cannot be mapped and gives null like a
  // missing one.
  if (len <= 0) return nullptr;
  const int64_t page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return nullptr;
  const int64_t first = off + 4;
  // mmap needs an offset that is a multiple of the page size, so the mapping starts at the page
  // holding the first payload byte. With pages of 4096 and off 5000, first is 5004, start 4096 and
  // the lead 908; a payload of 100 bytes then needs a span of 1008.
  const int64_t start = first - first % page;
  const uint64_t span = static_cast<uint64_t>(first - start + len);
  // With MAP_PRIVATE the caller may write to the bytes without changing the container. The mapping
  // remains valid after the stream is closed on return.
  void *m = mmap(nullptr, static_cast<size_t>(span), PROT_READ | PROT_WRITE, MAP_PRIVATE,
                 fileno(in.f), static_cast<off_t>(start));
  if (m == MAP_FAILED) return nullptr;
  QNTP_tpdb_mapped *mapped = static_cast<QNTP_tpdb_mapped *>(QNTP_malloc(sizeof(QNTP_tpdb_mapped)));
  if (!mapped) {
    munmap(m, static_cast<size_t>(span));
    return nullptr;
  }
  mapped->base = m;
  mapped->base_size = span;
  mapped->data = static_cast<char *>(m) + (first - start);
  mapped->size = static_cast<uint64_t>(len);
  return mapped;
}

// Unmaps from base, not data, since data may lie inside the first page. Pointers into the payload
// are invalid afterwards.
void QNTP_tpdb_mapped_delete(QNTP_tpdb_mapped *mapped) {
  if (!mapped) return;
  munmap(mapped->base, static_cast<size_t>(mapped->base_size));
  QNTP_free(mapped);
}

// Null covers a missing object, an empty payload and text that does not parse. The caller releases
// the tree with cJSON_Delete.
cJSON *QNTP_tpdb_extract_json(const char *path, const char *name) {
  QNTP_fixedbuf *b = QNTP_tpdb_obj_extract_fixedbuf(path, name);
  if (!b) return nullptr;
  cJSON *json = nullptr;
  if (b->size > 0) {
    // The payload need not end in a NUL: parse a terminated copy.
    std::string text(static_cast<const char *>(QNTP_fixedbuf_get(b)), b->size);
    json = cJSON_Parse(text.c_str());
  }
  QNTP_fixedbuf_delete(b);
  return json;
}

int QNTP_tpdb_obj_extract(const char *path, const char *name, const char *outpath) {
  if (!path || !name || !outpath) return QNTP_TPDB_EXTRACT_NO_SOURCE;
  TempOutput out;
  // The output is opened before the source, so a path that cannot be written is reported even when
  // the source is missing too. On the later error returns TempOutput removes the temporary file
  // and an existing file at outpath is left as it was.
  if (!out.open(outpath)) return QNTP_TPDB_EXTRACT_NO_OUTPUT;
  FileCloser in{std::fopen(path, "rb")};
  if (!in.f) return QNTP_TPDB_EXTRACT_NO_SOURCE;
  Layout l;
  switch (read_layout(in.f, false, &l)) {
    case kLayoutOk: break;
    case kLayoutNotTpdb: return QNTP_TPDB_EXTRACT_NOT_TPDB;
    case kLayoutBom: return QNTP_TPDB_EXTRACT_BOM;
    case kLayoutCorrupt: return QNTP_TPDB_EXTRACT_CORRUPT;
  }
  int64_t off = object_offset(l, name);
  if (off == 0) return QNTP_TPDB_EXTRACT_ABSENT;
  int64_t len = object_length(in.f, l, off);
  if (len < 0) return QNTP_TPDB_EXTRACT_CORRUPT;
  bool short_write = false;
  // Starts 4 bytes past the object's offset: the output holds the payload without its length word.
  if (!copy_range(in.f, off + 4, off + 4 + len, out.file, &short_write))
    return short_write ? QNTP_TPDB_EXTRACT_SHORT_WRITE : QNTP_TPDB_EXTRACT_SHORT_READ;
  if (!out.commit()) return QNTP_TPDB_EXTRACT_SHORT_WRITE;
  return QNTP_TPDB_EXTRACT_DONE;
}

QNTP_fixedbuf *QNTP_tpdb_io_get_header(const char *path) {
  if (!path) return nullptr;
  FileCloser in{std::fopen(path, "rb")};
  if (!in.f) return nullptr;
  Layout l;
  // The other byte order is accepted because the result is text; only the size words had to be
  // swapped to find it.
  if (read_layout(in.f, true, &l) != kLayoutOk) return nullptr;
  return fixedbuf_of(l.header);
}

QNTP_fixedbuf *QNTP_tpdb_io_get_index(const char *path) {
  if (!path) return nullptr;
  FileCloser in{std::fopen(path, "rb")};
  if (!in.f) return nullptr;
  Layout l;
  if (read_layout(in.f, true, &l) != kLayoutOk) return nullptr;
  return fixedbuf_of(l.index);
}

// Lists the objects whose type part contains type and whose name part contains each of the four
// words, as substrings in any order. A null or empty filter matches everything. The result is a
// run of NUL-terminated names: type "ABBREV" finds "TPOBJ_ABBREV:DEFAULT" followed by a NUL. No
// match gives an empty buffer, not null.
QNTP_fixedbuf *QNTP_tpdb_io_search(const char *path, const char *type, const char *w1,
                                   const char *w2, const char *w3, const char *w4) {
  if (!path) return nullptr;
  FileCloser in{std::fopen(path, "rb")};
  if (!in.f) return nullptr;
  Layout l;
  if (read_layout(in.f, true, &l) != kLayoutOk) return nullptr;
  auto contains = [](const std::string &hay, const char *needle) {
    return !needle || !needle[0] || hay.find(needle) != std::string::npos;
  };
  std::string found;
  const std::string &t = l.index;
  size_t line = t.find('\n');  // the count line is no entry
  line = line == std::string::npos ? t.size() : line + 1;
  while (line < t.size()) {
    size_t eol = t.find('\n', line);
    if (eol == std::string::npos) eol = t.size();
    std::string entry = t.substr(line, eol - line);
    size_t eq = entry.find(" = ");
    size_t colon = entry.find(':');
    // The first colon separates type from name and must come before " = ". The listing ends at the
    // first line without this form and keeps what was found so far.
    if (eq == std::string::npos || colon == std::string::npos || colon > eq) break;
    std::string tpart = entry.substr(0, colon);
    std::string npart = entry.substr(colon + 1, eq - colon - 1);
    if (contains(tpart, type) && contains(npart, w1) && contains(npart, w2) &&
        contains(npart, w3) && contains(npart, w4)) {
      found += tpart;
      found += ':';
      found += npart;
      found += '\0';
    }
    line = eol + 1;
  }
  return fixedbuf_of(found);
}

}  // extern "C"

namespace {

// The payload of a modification: in memory when that can be had, else in a private mapping of
// a temporary file, which is removed again whatever the result.
struct Payload {
  char *data = nullptr;
  int64_t size = 0;
  bool mapped = false;
  int fd = -1;
  std::string temp;

  ~Payload() {
    // The mapped flag tells which way data was obtained. It is set only once the mapping exists;
    // the failure branches of read clean up the descriptor and file themselves and leave it false.
    if (mapped) {
      munmap(data, static_cast<size_t>(size));
      close(fd);
      unlink(temp.c_str());
    } else {
      QNTP_free(data);
    }
  }

  bool read(FILE *f) {
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    size = ftello(f);
    if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) return false;
    // An empty file is a valid payload of size 0, which QNTP_tpdb_obj_modify takes as a request to
    // remove the object.
    if (size == 0) return true;
    data = static_cast<char *>(QNTP_malloc(static_cast<size_t>(size)));
    if (!data) {
      char tmpl[] = "/tmp/tpdb_io_XXXXXX";
      fd = mkstemp(tmpl);
      if (fd < 0) return false;
      temp = tmpl;
      char zero = 0;
      // Writing one byte at the last position gives the file its full length. Touching mapped
      // pages beyond the end of a file would raise a bus error.
      if (pwrite(fd, &zero, 1, size - 1) != 1) {
        close(fd);
        unlink(temp.c_str());
        return false;
      }
      void *m = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
      if (m == MAP_FAILED) {
        close(fd);
        unlink(temp.c_str());
        return false;
      }
      data = static_cast<char *>(m);
      mapped = true;
    }
    return std::fread(data, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  }
};

// A name goes into the index text as one field of a line: it may hold no white space.
bool valid_name(const char *name) {
  if (!name || !name[0]) return false;
  for (const char *p = name; *p; ++p)
    if (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') return false;
  return true;
}

}  // namespace

extern "C" {

// The payload size and the presence of the name choose the operation: a payload replaces a present
// object or adds a new one, and an empty or null payload removes a present one. Sizes, header and
// index are worked out before the output is opened, so a refused request creates no file.
int QNTP_tpdb_obj_modify(const char *payloadpath, const char *name, const char *srcpath,
                         const char *outpath) {
  if (!name || std::strlen(name) > 100 || !valid_name(name) || !srcpath || !outpath)
    return QNTP_TPDB_MODIFY_BAD_SOURCE;
  Payload payload;
  if (payloadpath) {
    FileCloser pf{std::fopen(payloadpath, "rb")};
    if (!pf.f) {
      QNTP_errout_printf("ERROR: could not find \"%s\"\n", payloadpath);
      return QNTP_TPDB_MODIFY_NO_PAYLOAD;
    }
    if (!payload.read(pf.f)) return QNTP_TPDB_MODIFY_IO;
    // The length word in front of a payload has 32 bits.
    if (payload.size > 0xffffffffLL) return QNTP_TPDB_MODIFY_CORRUPT;
  }
  FileCloser in{std::fopen(srcpath, "rb")};
  if (!in.f) {
    QNTP_errout_printf("ERROR: could not open tpdb \"%s\"\n", srcpath);
    return QNTP_TPDB_MODIFY_BAD_SOURCE;
  }
  Layout l;
  switch (read_layout(in.f, false, &l)) {
    case kLayoutOk: break;
    case kLayoutNotTpdb:
      QNTP_errout_printf("ERROR: could not open tpdb \"%s\"\n", srcpath);
      return QNTP_TPDB_MODIFY_NOT_TPDB;
    case kLayoutBom:
      QNTP_errout_printf("ERROR: could not open tpdb \"%s\"\n", srcpath);
      return QNTP_TPDB_MODIFY_BOM;
    case kLayoutCorrupt:
      QNTP_errout_printf("ERROR: could not open tpdb \"%s\"\n", srcpath);
      return QNTP_TPDB_MODIFY_CORRUPT;
  }
  // A header without MAJOR_VERSION counts as version 4 and is refused below.
  int major = 4;
  size_t at = l.header.find("MAJOR_VERSION");
  if (at != std::string::npos) {
    size_t d = l.header.find_first_of("0123456789", at + 13);
    major = 0;
    // The bound on major ends the loop after at most six significant digits, well before an int
    // could overflow.
    for (; d < l.header.size() && l.header[d] >= '0' && l.header[d] <= '9' && major < 100000; ++d)
      major = major * 10 + (l.header[d] - '0');
  }
  if (major != 6) {
    QNTP_errout_printf("ERROR: Major version of original tpdb %d and current quentp version %d are not "
                       "the same\n",
                       major, 6);
    return QNTP_TPDB_MODIFY_VERSION;
  }

  int64_t old = object_offset(l, name);
  std::string probe;
  bool present = old != 0;
  // A name that is listed but has an unusable offset means a damaged index; treating it as new
  // would add a second entry for it.
  if (!present && find_value(l.index, name, &probe)) return QNTP_TPDB_MODIFY_CORRUPT;
  int64_t cursz = 0;
  if (present) {
    cursz = object_length(in.f, l, old);
    if (cursz < 0) return QNTP_TPDB_MODIFY_CORRUPT;
  } else {
    old = l.index_offset;  // a new object takes the place of the old index
  }
  // Also true for a present object whose payload is already empty, so such an object is reported
  // here and not removed.
  if (cursz == 0 && payload.size == 0) {
    QNTP_errout_printf("ERROR:  cursz & objsz are zero, object is probably missing\n");
    return QNTP_TPDB_MODIFY_EMPTY;
  }
  bool removing = present && payload.size == 0;
  bool adding = !present;
  // The change in the size of the objects area. Replacing 100 bytes by 140 gives 40. Removing 100
  // gives -104 and adding 50 gives 54, because the length word goes or comes with the object.
  int64_t delta = payload.size - cursz - (removing ? 4 : 0) + (adding ? 4 : 0);

  // The header with its MAINDB_SIZE value changed and every other line as it was.
  std::string header;
  {
    size_t pos = 0;
    const std::string &h = l.header;
    while (pos < h.size()) {
      size_t eol = h.find('\n', pos);
      size_t end = eol == std::string::npos ? h.size() : eol + 1;
      if (h.compare(pos, 14, "MAINDB_SIZE = ") == 0)
        header += "MAINDB_SIZE = " + std::to_string(l.maindb + delta) + (eol == std::string::npos ? "" : "\n");
      else
        header.append(h, pos, end - pos);
      pos = end;
    }
  }
  // The new MAINDB_SIZE may have more or fewer digits. Going from 9990 to 10030 makes the header
  // one byte longer, which moves the whole objects area by 1.
  int64_t shift = static_cast<int64_t>(header.size()) - l.header_size;

  std::string index;
  {
    const std::string &t = l.index;
    size_t eol = t.find('\n');
    if (eol == std::string::npos) return QNTP_TPDB_MODIFY_CORRUPT;
    int64_t count = parse_decimal(t.substr(0, eol));
    if (count < 0) return QNTP_TPDB_MODIFY_CORRUPT;
    index = std::to_string(count + (adding ? 1 : 0) - (removing ? 1 : 0)) + "\n";
    size_t pos = eol + 1;
    size_t nlen = std::strlen(name);
    bool dropped = false;
    while (pos < t.size()) {
      eol = t.find('\n', pos);
      if (eol == std::string::npos) eol = t.size();
      std::string line = t.substr(pos, eol - pos);
      pos = eol + 1;
      size_t eq = line.find(" = ");
      if (eq == std::string::npos) return QNTP_TPDB_MODIFY_CORRUPT;
      int64_t v = parse_decimal(line.substr(eq + 3));
      if (v < 0) return QNTP_TPDB_MODIFY_CORRUPT;
      // Only the entry of the removed object goes: a second entry of the same name stays.
      if (removing && !dropped && v == old && eq == nlen && line.compare(0, nlen, name) == 0) {
        dropped = true;
        continue;
      }
      // Offsets behind the changed object move by delta as well as shift, the others by shift
      // alone. With old 200, delta 40 and shift 1, offset 150 becomes 151, 200 becomes 201 and 300
      // becomes 341.
      v += shift + (v > old ? delta : 0);
      if (v < 0 || v > 0xffffffffLL) return QNTP_TPDB_MODIFY_CORRUPT;
      index += line.substr(0, eq) + " = " + std::to_string(v) + "\n";
    }
    // The new object follows the existing ones, so its offset is that of the old index size word
    // moved by the header's growth.
    if (adding) index += std::string(name) + " = " + std::to_string(old + shift) + "\n";
  }
  // 37 counts the fixed parts: magic 25, mark 4, header size word 4 and index size word 4. The
  // whole file must stay within 32 bits.
  int64_t total = 37 + static_cast<int64_t>(header.size()) + l.maindb + delta +
                  static_cast<int64_t>(index.size());
  if (total > 0xffffffffLL) return QNTP_TPDB_MODIFY_CORRUPT;

  TempOutput out;
  if (!out.open(outpath)) {
    QNTP_errout_printf("ERROR: failed to create output file\n");
    return QNTP_TPDB_MODIFY_NO_OUTPUT;
  }
  bool ok = true;
  // After the first failed write the later puts do nothing, so a single test of ok at the end is
  // enough.
  auto put = [&](const void *p, size_t n) {
    if (ok && n && std::fwrite(p, 1, n, out.file) != n) ok = false;
  };
  auto put_u32 = [&](uint32_t v) { put(&v, 4); };
  put(QNTP_TPDB_MAGIC, QNTP_TPDB_MAGIC_SZ);
  put_u32(1);
  put_u32(static_cast<uint32_t>(header.size()));
  put(header.data(), header.size());
  // Uses the header size of the source, since this is where its objects start; the new header may
  // differ in length.
  int64_t area = 33 + static_cast<int64_t>(l.header_size);
  // When adding, old is the source's index offset, so this copies the complete objects area.
  ok = ok && copy_range(in.f, area, old, out.file, nullptr);
  // A removal writes neither length word nor payload, which closes the gap.
  if (payload.size > 0) {
    put_u32(static_cast<uint32_t>(payload.size));
    put(payload.data, static_cast<size_t>(payload.size));
  }
  // Resumes after the old length word and payload, cursz + 4 bytes on from old.
  if (present) ok = ok && copy_range(in.f, old + cursz + 4, l.index_offset, out.file, nullptr);
  put_u32(static_cast<uint32_t>(index.size()));
  put(index.data(), index.size());
  if (!ok) return QNTP_TPDB_MODIFY_IO;
  if (!out.commit()) return QNTP_TPDB_MODIFY_IO;
  return QNTP_TPDB_MODIFY_DONE;
}

// "count\nkey = value\n..." as its pairs in order; false when a line is not such a pair or the
// count is wrong.
static bool parse_pairs(QNTP_fixedbuf *b, std::vector<std::pair<std::string, std::string>> *out) {
  // Takes ownership of b and deletes it as soon as its text is copied, whatever the result. On
  // false, out may already hold some pairs.
  if (!b) return false;
  std::string text(reinterpret_cast<const char *>(b->data), b->size);
  QNTP_fixedbuf_delete(b);
  size_t eol = text.find('\n');
  // At most nine digits are accepted, which keeps count well inside its type; an empty count line
  // is refused.
  if (eol == std::string::npos || eol == 0 || eol > 9) return false;
  size_t count = 0;
  for (size_t i = 0; i < eol; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    count = count * 10 + static_cast<size_t>(text[i] - '0');
  }
  for (size_t pos = eol + 1; pos < text.size();) {
    eol = text.find('\n', pos);
    if (eol == std::string::npos) return false;
    // The search is not limited to this line, so a separator found at or beyond eol belongs to a
    // later one. An empty key is refused, an empty value is allowed.
    size_t eq = text.find(" = ", pos);
    if (eq == std::string::npos || eq >= eol || eq == pos) return false;
    out->emplace_back(text.substr(pos, eq - pos), text.substr(eq + 3, eol - eq - 3));
    pos = eol + 1;
  }
  return out->size() == count;
}

int QNTP_tpdb_obj_align(const char *path, const char *outpath, const char *const *prefixes,
                        int align) {
  if (!path || !outpath || align < 1 || align > 4096) return QNTP_TPDB_ALIGN_BAD_ARGS;
  // The payloads are copied as they are: a container of the other byte order would come out
  // with this machine's mark over payloads of the other order.
  {
    FILE *f = std::fopen(path, "rb");
    char magic[QNTP_TPDB_MAGIC_SZ];
    uint32_t bom = 0;
    bool native = f && std::fread(magic, 1, sizeof magic, f) == sizeof magic &&
                  std::memcmp(magic, QNTP_TPDB_MAGIC, sizeof magic) == 0 &&
                  std::fread(&bom, 4, 1, f) == 1 && bom == 1;
    if (f) std::fclose(f);
    if (!native) return QNTP_TPDB_ALIGN_NOT_TPDB;
  }
  std::vector<std::pair<std::string, std::string>> header, index;
  QNTP_fixedbuf *htext = QNTP_tpdb_io_get_header(path);
  if (!htext) return QNTP_TPDB_ALIGN_NOT_TPDB;
  // If the header is refused the index is not fetched, so no second buffer is left to free.
  if (!parse_pairs(htext, &header) || !parse_pairs(QNTP_tpdb_io_get_index(path), &index))
    return QNTP_TPDB_ALIGN_CORRUPT;
  std::vector<std::pair<int64_t, std::string>> objects;
  std::set<std::string> names;
  for (const auto &e : index) {
    const int64_t off = parse_decimal(e.second);
    // A malformed offset is -1 and is refused here. Repeated names are refused because objects are
    // extracted by name, which would fetch the first one twice and lose the other.
    if (off <= 0 || !names.insert(e.first).second) return QNTP_TPDB_ALIGN_CORRUPT;
    objects.emplace_back(off, e.first);
  }
  // Sorting by offset queues the objects in the order in which they lie in the source, whatever
  // the order of the index.
  std::sort(objects.begin(), objects.end());
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  if (!db) return QNTP_TPDB_ALIGN_IO;
  int result = QNTP_TPDB_ALIGN_DONE;
  // The source's MAINDB_SIZE cannot be carried over, as the zeros put in for alignment change the
  // size of the area.
  for (const auto &h : header)
    if (h.first != "START_SIZE" && h.first != "MAINDB_SIZE" &&
        !QNTP_tpdb_header_setval(db, h.first.c_str(), static_cast<int>(h.first.size()),
                                 h.second.c_str(), static_cast<int>(h.second.size())))
      result = QNTP_TPDB_ALIGN_IO;
  for (size_t i = 0; i < objects.size() && result == QNTP_TPDB_ALIGN_DONE; ++i) {
    QNTP_fixedbuf *b = QNTP_tpdb_obj_extract_fixedbuf(path, objects[i].second.c_str());
    // The queue takes the buffer over only on success; after a failure it still has to be deleted
    // here. Queued payloads stay in memory until the file is written.
    if (!b || !QNTP_tpobj_serialisequeue(db, b, objects[i].second.c_str())) {
      QNTP_fixedbuf_delete(b);
      result = QNTP_TPDB_ALIGN_IO;
    }
  }
  // Written beside the output and renamed over it, so that neither is ever half-written.
  const std::string part = std::string(outpath) + ".align";
  if (result == QNTP_TPDB_ALIGN_DONE &&
      (!QNTP_tpdb_write_serial_aligned(db, part.c_str(), prefixes, align) ||
       std::rename(part.c_str(), outpath) != 0)) {
    std::remove(part.c_str());
    result = QNTP_TPDB_ALIGN_IO;
  }
  // Reached on success and failure alike once the handle exists, so the queued buffers and the
  // handle are released either way.
  QNTP_tpdb_serial_clear(db);
  QNTP_tpdb_delete(db);
  return result;
}

}  // extern "C"

