/*
 * Moves stored values between files, memory and buffers on top of C stdio, with small path and
 * time helpers beside them. Number runs pass through two templates that either move the whole
 * block at once or turn each value round in a small byte buffer. The writers return the address
 * behind their output, so calls can be chained, while the run and short-text readers return a
 * count for the caller to compare with what it expected. Nothing is kept here between calls; what
 * carries over is the position of the caller's FILE.
 */
#include "foundation/qntp_file.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"

// The POSIX forms, which strip trailing slashes ("a/b/" has the base name "b") where the string.h
// variant gives an empty name; this include must come after <cstring> so that its macro wins.
#include <libgen.h>

namespace {

// Nothing the engine reads or allocates from a file may exceed this many bytes.
constexpr int64_t kMaxBytes = 2147483647;

void reverse(unsigned char *p, int width) {
  for (int i = 0, j = width - 1; i < j; ++i, --j) {
    unsigned char t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

// With swapping, each value is read whole into b before dst is touched, so a file that ends inside
// a value leaves that slot of dst as it was and the value uncounted.
template <typename T>
int32_t read_run(FILE *f, T *dst, int32_t n, int swap) {
  if (!f || !dst || n < 1) return 0;
  if (!swap) return static_cast<int32_t>(std::fread(dst, sizeof(T), static_cast<size_t>(n), f));
  int32_t got = 0;
  for (; got < n; ++got) {
    unsigned char b[sizeof(T)];
    if (std::fread(b, sizeof(T), 1, f) != 1) break;
    reverse(b, sizeof(T));
    std::memcpy(dst + got, b, sizeof(T));
  }
  return got;
}

// With nothing to write, buf comes back unchanged, so a chain of writes goes on from the same
// place. Values go through memcpy because buf may stand at an address not aligned for T.
template <typename T>
char *write_run(const T *values, char *buf, int32_t n, int swap) {
  if (!values || !buf || n < 1) return buf;
  if (!swap) {
    std::memcpy(buf, values, sizeof(T) * static_cast<size_t>(n));
    return buf + sizeof(T) * static_cast<size_t>(n);
  }
  for (int32_t i = 0; i < n; ++i) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, values + i, sizeof(T));
    reverse(b, sizeof(T));
    std::memcpy(buf, b, sizeof(T));
    buf += sizeof(T);
  }
  return buf;
}

// A bounded copy of path into buf (at most n - 1 bytes, terminated inside the n bytes).
char *bounded_copy(const char *path, char *buf, int32_t n) {
  if (!path || !buf || n < 1) return nullptr;
  // Leaves room for the NUL: n = 1 gives an empty text.
  size_t len = ::strnlen(path, static_cast<size_t>(n) - 1);
  std::memcpy(buf, path, len);
  buf[len] = '\0';
  return buf;
}

}  // namespace

extern "C" {

int32_t QNTP_int_read(FILE *f, int32_t *dst, int32_t n, int swap) { return read_run(f, dst, n, swap); }

int32_t QNTP_double_read(FILE *f, double *dst, int32_t n, int swap) { return read_run(f, dst, n, swap); }

char *QNTP_int_write(const int32_t *values, char *buf, int32_t n, int swap) {
  return write_run(values, buf, n, swap);
}

char *QNTP_double_write(const double *values, char *buf, int32_t n, int swap) {
  return write_run(values, buf, n, swap);
}

void *QNTP_swap_bytes(void *address, int width) {
  if (!address) return nullptr;
  if (width != 1 && width != 2 && width != 4 && width != 8) return nullptr;
  unsigned char *p = static_cast<unsigned char *>(address);
  reverse(p, width);
  return p + width;
}

size_t QNTP_fread(void *buf, size_t size, size_t n, FILE *f) {
  if (!buf || !f) return 0;
  return std::fread(buf, size, n, f);
}

int QNTP_littleendian(void) {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1 ? 1 : 0;
}

int64_t QNTP_file_bytes_left(FILE *f) {
  if (!f) return -1;
  long here = std::ftell(f);
  if (here < 0) return -1;
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(f);
  // The old position is restored before end is checked, so a failed ftell does not leave the file
  // at its end. A position beyond the end counts as 0 bytes left.
  if (std::fseek(f, here, SEEK_SET) != 0 || end < 0) return -1;
  return end > here ? static_cast<int64_t>(end) - here : 0;
}

int32_t QNTP_char255_read(FILE *f, char *buf, int32_t *len) {
  if (len) *len = 0;
  if (!f || !buf) return 0;
  buf[0] = '\0';
  unsigned char l;
  if (std::fread(&l, 1, 1, f) != 1) return 0;
  if (len) *len = l;
  // A length byte is at most 255, so text and NUL fit the 256 bytes. If it says 5 and only 3 bytes
  // follow, the result is 4 while *len stays 5; a caller finds a cut text by comparing the result
  // with 1 + *len.
  size_t got = std::fread(buf, 1, l, f);
  buf[got] = '\0';
  return static_cast<int32_t>(1 + got);
}

int32_t QNTP_char255_write_sz(const char *text, int32_t n) {
  if (n < 0) n = text ? static_cast<int32_t>(::strnlen(text, kMaxBytes - 1)) : 0;
  return n + 1;
}

char *QNTP_char255_write(const char *text, int32_t n, char *buf) {
  if (!buf) return nullptr;
  // Counting up to 256 is enough to tell that a text is too long without walking all of it.
  if (n < 0) n = text ? static_cast<int32_t>(::strnlen(text, 256)) : 0;
  // The length byte cannot say more; a longer text would be cut and its tail read as the next
  // stored value.
  if (n > 255) return nullptr;
  if (n > 0 && !text) return nullptr;
  buf[0] = static_cast<char>(static_cast<unsigned char>(n));
  if (n > 0) std::memcpy(buf + 1, text, static_cast<size_t>(n));
  return buf + 1 + n;
}

int QNTP_nobytes(int32_t v) {
  if (v < 256) return 1;
  if (v < 65536) return 2;
  return 4;
}

char *QNTP_write_bytes(char *buf, uint32_t v, int width) {
  if (!buf || (width != 1 && width != 2 && width != 4)) return nullptr;
  // Shifting fixes the stored order whatever the machine's own: 0x1234 in width 2 becomes 34 12.
  // Bits above the width are dropped, so choose the width with QNTP_nobytes first.
  for (int i = 0; i < width; ++i) buf[i] = static_cast<char>((v >> (8 * i)) & 0xFFu);
  return buf + width;
}

uint32_t QNTP_read_bytes(const char *address, int width) {
  if (!address || (width != 1 && width != 2 && width != 4)) return 0;
  uint32_t v = 0;
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended over the
  // higher bytes of v.
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(address[i])) << (8 * i);
  return v;
}

// A failure and an empty file both give 0.
int64_t QNTP_filesize(FILE *f) {
  if (!f) return 0;
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  return end < 0 ? 0 : end;
}

int QNTP_fileexists(const char *path) {
  if (!path) return 0;
  FILE *f = std::fopen(path, "r");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

// Reads a block of up to size - 1 bytes, keeps the first line with its newline and seeks back over
// the rest, so f must be seekable. With size 10 and "ab\ncdefgh" in the file, 9 bytes are read, 3
// are kept and the position moves back 6. The result is buf even at the end of the file, where the
// text is empty.
char *QNTP_fgets(char *buf, int32_t size, FILE *f) {
  if (!buf || size < 1) return buf;
  buf[0] = '\0';
  if (!f) return buf;
  size_t got = std::fread(buf, 1, static_cast<size_t>(size) - 1, f);
  buf[got] = '\0';
  const void *nl = std::memchr(buf, '\n', got);
  if (nl) {
    size_t keep = static_cast<size_t>(static_cast<const char *>(nl) - buf) + 1;
    buf[keep] = '\0';
    std::fseek(f, -static_cast<long>(got - keep), SEEK_CUR);
  }
  return buf;
}

// NULL means the file could not be opened, is too large or found no memory. An empty file and a
// short read both give an empty text and a message.
char *QNTP_read_file_to_str(const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  int64_t size = QNTP_filesize(f);
  if (size < 0 || size >= kMaxBytes) {
    std::fclose(f);
    return nullptr;
  }
  char *buf = static_cast<char *>(QNTP_malloc(static_cast<size_t>(size) + 1));
  if (!buf) {
    std::fclose(f);
    return nullptr;
  }
  size_t got = size > 0 ? std::fread(buf, 1, static_cast<size_t>(size), f) : 0;
  if (size == 0 || got != static_cast<size_t>(size)) {
    QNTP_dump_printf("Something went wrong!!");
    // What came before a short read is not a whole file; hand back the empty text.
    std::memset(buf, 0, static_cast<size_t>(size) + 1);
  }
  std::fclose(f);
  return buf;
}

// The work is done on the copy because dirname may write into its argument; buf must therefore
// outlive the use of the result.
char *QNTP_dirname(const char *path, char *buf, int32_t n) {
  if (!bounded_copy(path, buf, n)) return nullptr;
  return dirname(buf);
}

char *QNTP_basename(const char *path, char *buf, int32_t n) {
  if (!bounded_copy(path, buf, n)) return nullptr;
  return basename(buf);
}

char *QNTP_path_join(const char *first, const char *second) {
  if (!first || !second || first[0] == '\0' || second[0] == '\0') return nullptr;
  size_t l1 = std::strlen(first), l2 = std::strlen(second);
  // Puts a slash in only when first lacks one, and drops one leading slash of second: "a/" with
  // "/b" and "a" with "b" both give "a/b".
  bool slash = first[l1 - 1] != '/';
  const char *rest = second[0] == '/' ? second + 1 : second;
  size_t lr = l2 - static_cast<size_t>(rest - second);
  char *out = static_cast<char *>(QNTP_malloc(l1 + (slash ? 1 : 0) + lr + 1));
  if (!out) return nullptr;
  std::memcpy(out, first, l1);
  size_t at = l1;
  if (slash) out[at++] = '/';
  std::memcpy(out + at, rest, lr);
  return out;
}

int32_t QNTP_date(char *buf, int32_t size) {
  if (!buf || size < 1) return 0;
  std::memset(buf, 0, static_cast<size_t>(size));
  time_t now = std::time(nullptr);
  if (now == static_cast<time_t>(-1)) return 0;
  struct tm tmv;
  if (!localtime_r(&now, &tmv)) return 0;
  char stamp[32];
  size_t len = std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tmv);
  if (len == 0) return 0;
  // A small buffer gets the front of the stamp, closed by the zero fill above, but the full length
  // is still returned: size 9 holds the eight date digits and the result is 14.
  size_t keep = len < static_cast<size_t>(size) - 1 ? len : static_cast<size_t>(size) - 1;
  std::memcpy(buf, stamp, keep);
  return static_cast<int32_t>(len);
}

}  // extern "C"
