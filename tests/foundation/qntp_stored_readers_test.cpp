// The stored-form readers of the typed, string and packed string arrays, judged two ways: an
// independent reference written from the byte layouts (tests/ref/stored_arrays_ref.py) reads what
// we write and writes what we read, and a table of damaged files that every reader must refuse,
// from a seekable file and from a pipe (whose size the reader cannot ask for).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_strcarray.h"
#include "tests/common/qn_test_files.h"

namespace {

const std::string kRef = std::string(QN_TEST_REF_DIR) + "/stored_arrays_ref.py";

std::string run(const std::string &cmd) {
  int status = -1;
  std::string out = qntest::run_output(cmd, &status);
  EXPECT_EQ(status, 0) << cmd;
  return out;
}

// An empty text becomes "-", because an empty string would vanish among the space-separated items
// of a dump line. The bytes are read as unsigned char: a signed 0xCE would be widened to a
// negative int and print as ffffffce, cut to "ff" by the three-byte buffer.
std::string hex(const char *t) {
  if (!*t) return "-";
  std::string s;
  char b[3];
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(t); *p; ++p) {
    std::snprintf(b, sizeof b, "%02x", *p);
    s += b;
  }
  return s;
}

// Doubles are compared by their 64-bit pattern, so a rounding in the last bit or a lost sign of
// zero shows up, which decimal text could hide. For example 1.0 gives 3ff0000000000000.
std::string bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(u));
  return b;
}

// Owns the four arrays that read_all fills. The pointers start null so the destructor can run when
// a read fails part way. It has no copy handling, and a copy would delete the same arrays twice,
// so pass it by reference or pointer.
struct Arrays {
  QNTP_intarray *ints = nullptr;
  QNTP_doublearray *dbls = nullptr;
  QNTP_strarray *strs = nullptr;
  QNTP_dystrarray *packed = nullptr;
  ~Arrays() {
    QNTP_intarray_delete(ints);
    QNTP_doublearray_delete(dbls);
    QNTP_strarray_delete(strs);
    QNTP_dystrarray_delete(packed);
  }
};

// The reference's dump format, from our readers' results.
std::string dump(const Arrays &a) {
  std::string s = "int";
  for (uint32_t i = 0; i < QNTP_intarray_sz(a.ints); ++i) s += (i ? " " : " ") + std::to_string(QNTP_intarray_idx(a.ints, i));
  // The loop puts a space before each number, so an empty array needs this one to give "int " with
  // the trailing space that the other lines have from their fixed prefixes.
  if (QNTP_intarray_sz(a.ints) == 0) s += " ";
  s += "\ndouble ";
  for (uint32_t i = 0; i < QNTP_doublearray_sz(a.dbls); ++i) s += (i ? " " : "") + bits(QNTP_doublearray_idx(a.dbls, i));
  s += "\nsum " + bits(QNTP_doublearray_sum(a.dbls)) + "\nprint ";
  QNTP_dystr *p = QNTP_dystr_new(nullptr, 0);
  QNTP_doublearray_print(a.dbls, p);
  s += QNTP_dystr_cstr(p);
  QNTP_dystr_delete(p);
  s += "\nstr ";
  for (uint32_t i = 0; i < QNTP_strarray_sz(a.strs); ++i) s += (i ? " " : "") + hex(QNTP_strarray_idx(a.strs, i));
  s += "\npacked ";
  for (uint32_t i = 0; i < QNTP_dystrarray_sz(a.packed); ++i) s += (i ? " " : "") + hex(QNTP_dystrarray_idx(a.packed, i));
  return s + "\n";
}

// The four forms lie back to back in one stream, so each reader must stop exactly at the end of
// its own form or the next one starts at the wrong byte. All four run even if one fails; the
// result is false when any of them returned 0, and items holds the sum of their results.
bool read_all(FILE *f, int swap, Arrays *a, int64_t *items) {
  int64_t r1 = QNTP_intarray_read(f, &a->ints, swap);
  int64_t r2 = QNTP_doublearray_read(f, &a->dbls, swap);
  int64_t r3 = QNTP_strarray_read(f, &a->strs, swap);
  int64_t r4 = QNTP_dystrarray_read(f, &a->packed, swap);
  *items = r1 + r2 + r3 + r4;
  return r1 && r2 && r3 && r4;
}

// Writes in the order read_all reads. The buffer is sized from the write_sz functions and filled
// with 0x5a, so a byte that a writer skips does not pass for a stored zero.
std::string write_all(const Arrays &a, int swap) {
  uint64_t n = QNTP_intarray_write_sz(a.ints) + QNTP_doublearray_write_sz(a.dbls) + QNTP_strarray_write_sz(a.strs) +
               QNTP_dystrarray_write_sz(a.packed);
  std::string buf(n, '\x5a');
  char *p = &buf[0];
  p = QNTP_intarray_write(a.ints, p, swap);
  p = QNTP_doublearray_write(a.dbls, p, swap);
  p = QNTP_strarray_write(a.strs, p, swap);
  p = QNTP_dystrarray_write(a.packed, p, swap);
  // Each writer returns the position after its last byte, so the chain must end exactly where the
  // summed sizes said it would.
  EXPECT_EQ(p, buf.data() + n);
  return buf;
}

TEST(StoredReaders, AgreeWithTheIndependentReference) {
  for (int seed = 1; seed <= 8; ++seed) {
    // The generator runs twice per seed, once into the reference's own dump and once into the pipe
    // below, so its output must depend on the seed alone.
    const std::string gen = std::string(QN_PYTHON3) + " " + kRef + " gen " + std::to_string(seed);
    const std::string want = run(gen + " | " + QN_PYTHON3 + " " + kRef + " dump");
    ASSERT_FALSE(want.empty());

    // Read straight from the reference's pipe: a stream whose size is unknown.
    FILE *p = popen(gen.c_str(), "r");
    ASSERT_NE(p, nullptr);
    Arrays le, be;
    int64_t items_le, items_be;
    // The stream holds one set of arrays in host byte order and then one set reversed. The two
    // calls must keep this order.
    ASSERT_TRUE(read_all(p, 0, &le, &items_le)) << seed;
    ASSERT_TRUE(read_all(p, 1, &be, &items_be)) << seed;
    // Nothing may be left over: a reader that took too few bytes at the very end would be noticed
    // only here.
    EXPECT_EQ(std::fgetc(p), EOF);
    pclose(p);
    EXPECT_EQ(dump(le) + dump(be), want) << "seed " << seed;

    // What we write must be what the reference reads.
    std::string ours = write_all(le, 0) + write_all(be, 1);
    // The results count each header field as one item: per byte order 5 fields in 20 bytes.
    EXPECT_EQ(static_cast<int64_t>(ours.size()), items_le + items_be + 2 * (20 - 5))
        << "sizes and read results disagree";
    qntest::TempFile file("stored");
    ASSERT_TRUE(file.made);
    ASSERT_TRUE(qntest::write_file(file.path, ours));
    EXPECT_EQ(run(std::string(QN_PYTHON3) + " " + kRef + " dump < " + file.path), want) << "seed " << seed;

    // Our packing of the same texts must give the reference's bytes.
    for (const Arrays *a : {&le, &be}) {
      QNTP_dystrarray *rebuilt = QNTP_dystrarray_new(0);
      // The sz function gives the number of texts, while the count field compared below is the
      // number of packed bytes.
      for (uint32_t i = 0; i < QNTP_dystrarray_sz(a->packed); ++i)
        ASSERT_EQ(QNTP_dystrarray_add(rebuilt, QNTP_dystrarray_idx(a->packed, i), -1), 1);
      ASSERT_EQ(rebuilt->count, a->packed->count);
      // An empty array may have no data block, and memcmp must not be given a null pointer even
      // for length 0.
      if (rebuilt->count) {
        EXPECT_EQ(std::memcmp(rebuilt->data, a->packed->data, rebuilt->count), 0) << "seed " << seed;
      }
      QNTP_dystrarray_delete(rebuilt);
    }
  }
}

// Copies the value in the host's byte order, which is what the readers expect when swap is 0. The
// bytes are little-endian only on a little-endian machine.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

enum Kind { kInt, kDouble, kStr, kStrc, kPacked };

// Runs one reader; true when it refused the input (0, and no array).
bool refused(Kind k, FILE *f) {
  int64_t r = 0;
  // Any non-null start value will do. Starting from null would hide a reader that returns 0 but
  // forgets to store null in the caller's pointer.
  void *out = reinterpret_cast<void *>(&r);  // must be overwritten
  bool none = false;
  switch (k) {
    case kInt: {
      QNTP_intarray *a = reinterpret_cast<QNTP_intarray *>(out);
      r = QNTP_intarray_read(f, &a, 0);
      none = a == nullptr;
      QNTP_intarray_delete(none ? nullptr : a);
      break;
    }
    case kDouble: {
      QNTP_doublearray *a = reinterpret_cast<QNTP_doublearray *>(out);
      r = QNTP_doublearray_read(f, &a, 0);
      none = a == nullptr;
      QNTP_doublearray_delete(none ? nullptr : a);
      break;
    }
    case kStr: {
      QNTP_strarray *a = reinterpret_cast<QNTP_strarray *>(out);
      r = QNTP_strarray_read(f, &a, 0);
      none = a == nullptr;
      QNTP_strarray_delete(none ? nullptr : a);
      break;
    }
    case kStrc: {
      QNTP_strcarray *a = reinterpret_cast<QNTP_strcarray *>(out);
      r = QNTP_strcarray_read(f, &a, 0);
      none = a == nullptr;
      QNTP_strcarray_delete(none ? nullptr : a);
      break;
    }
    case kPacked: {
      QNTP_dystrarray *a = reinterpret_cast<QNTP_dystrarray *>(out);
      r = QNTP_dystrarray_read(f, &a, 0);
      none = a == nullptr;
      QNTP_dystrarray_delete(none ? nullptr : a);
      break;
    }
  }
  return r == 0 && none;
}

FILE *from_pipe(const std::string &bytes) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  // Small inputs fit the pipe's buffer, so one process can write them all before reading.
  if (!bytes.empty() && write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return nullptr;
  // The write end must be closed before reading. While it is open, a reader that wants more bytes
  // than were sent would block instead of seeing the end of input.
  close(fds[1]);
  return fdopen(fds[0], "rb");
}

FILE *from_file(const std::string &bytes) {
  FILE *f = std::tmpfile();
  if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Writing leaves the position at the end, and a stream opened for update needs a repositioning
  // call between writing and reading.
  if (f) std::rewind(f);
  return f;
}

TEST(StoredReaders, RefuseDamagedInput) {
  // In the packed rows the count is the total of entry bytes. A short entry's length byte counts
  // itself, the text and the NUL, so "ab" is 4, 'a', 'b', 0 and the smallest valid length is 2. A
  // length byte of 0xff marks a long entry, whose end is found by its NUL.
  struct Case {
    Kind kind;
    std::string bytes;
    const char *what;
  };
  // The explicit length keeps the NUL. A plain literal ends at its first NUL when it becomes a
  // std::string, so "\3\0" in the table is a one-byte input.
  const std::string ab0 = std::string("ab\0", 3);
  // The huge counts are picked for 32-bit arithmetic. 0x40000001 integers of 4 bytes wrap to 4 and
  // as many doubles of 8 bytes wrap to 8, sizes that the 8 bytes present would satisfy. 0x10000000
  // doubles make 0x80000000 bytes, which is negative as a signed 32-bit number.
  const Case cases[] = {
      {kInt, "", "empty file"},
      {kInt, "\3\0", "count cut short"},
      {kInt, le32(0x40000001) + std::string(8, '\1'), "count 0x40000001 in a 12-byte file"},
      {kInt, le32(0xFFFFFFFF) + std::string(8, '\1'), "count beyond the byte limit"},
      {kInt, le32(3) + std::string(11, '\1'), "last integer cut short"},
      {kDouble, "", "empty file"},
      {kDouble, le32(0x40000001) + std::string(8, '\1'), "count 0x40000001 in a 12-byte file"},
      {kDouble, le32(0x10000000) + std::string(8, '\1'), "2 GiB of doubles"},
      {kDouble, le32(2) + std::string(15, '\1'), "last double cut short"},
      {kStr, le32(1), "size missing"},
      {kStr, le32(1) + le32(0x7FFFFFFF) + ab0, "size beyond the file"},
      {kStr, le32(1) + le32(4) + ab0, "block cut short"},
      {kStr, le32(2) + le32(3) + ab0, "fewer texts than the count"},
      {kStr, le32(4) + le32(3) + ab0, "count larger than the size"},
      {kStr, le32(1) + le32(3) + "abc", "text without its NUL"},
      {kStr, le32(0x40000001) + le32(0x40000001) + ab0, "huge count and size"},
      {kStr, le32(0) + le32(3) + ab0, "block without texts"},
      {kStrc, le32(2) + le32(3) + ab0, "fewer texts than the count"},
      {kStrc, le32(1) + le32(0xFFFFFFFF) + ab0, "size beyond the limit"},
      {kStrc, le32(3), "size missing"},
      {kPacked, "\6\0", "count cut short"},
      {kPacked, le32(0x40000001) + std::string(8, '\2'), "count 0x40000001 in a 12-byte file"},
      {kPacked, le32(6) + std::string("\6ab\0\0", 5), "entries cut short"},
      {kPacked, le32(4) + std::string("\6ab\0", 4), "entry runs past the end"},
      {kPacked, le32(6) + std::string("\4a\0\0\0\0", 6), "zero length byte"},
      {kPacked, le32(3) + std::string("\1\2\0", 3), "entry too small for its NUL"},
      {kPacked, le32(4) + std::string("\4abc", 4), "short entry without a NUL"},
      {kPacked, le32(3) + std::string("\xff" "ab", 3), "long entry without a NUL"},
      {kPacked, le32(3) + std::string("\2\0\xff", 3), "long entry ends the array at its length byte"},
  };
  for (const Case &c : cases) {
    // A file lets a reader compare a count with the bytes that remain; a pipe does not, so there
    // the shortage has to be found while reading.
    for (int pipe_mode = 0; pipe_mode < 2; ++pipe_mode) {
      FILE *f = pipe_mode ? from_pipe(c.bytes) : from_file(c.bytes);
      ASSERT_NE(f, nullptr);
      EXPECT_TRUE(refused(c.kind, f)) << c.what << (pipe_mode ? " (pipe)" : " (file)");
      std::fclose(f);
    }
  }
}

TEST(StoredReaders, AcceptTheEdgesThatAreSound) {
  struct Case {
    Kind kind;
    std::string bytes;
    int64_t result;
  };
  // A result is one for each header field plus one for each data byte. Two integers give 1 + 8 =
  // 9, and the text block of 4 bytes gives 2 + 4 = 6. An empty array therefore still returns at
  // least 1 and a non-null array, which keeps it apart from a refusal.
  const Case cases[] = {
      {kInt, le32(0), 1},
      {kInt, le32(2) + le32(7) + le32(0xFFFFFFFF), 9},
      {kDouble, le32(0), 1},
      {kStr, le32(0) + le32(0), 2},
      {kStr, le32(1) + le32(1) + std::string(1, '\0'), 3},
      {kStr, le32(1) + le32(4) + std::string("ab\0c", 4), 6},  // trailing bytes after the texts are kept unread
      {kPacked, le32(0), 1},
      {kPacked, le32(4) + std::string("\2\0\2\0", 4), 5},
  };
  for (const Case &c : cases) {
    for (int pipe_mode = 0; pipe_mode < 2; ++pipe_mode) {
      FILE *f = pipe_mode ? from_pipe(c.bytes) : from_file(c.bytes);
      int64_t r = -1;
      switch (c.kind) {
        case kInt: {
          QNTP_intarray *a = nullptr;
          r = QNTP_intarray_read(f, &a, 0);
          EXPECT_NE(a, nullptr);
          QNTP_intarray_delete(a);
          break;
        }
        case kDouble: {
          QNTP_doublearray *a = nullptr;
          r = QNTP_doublearray_read(f, &a, 0);
          EXPECT_NE(a, nullptr);
          QNTP_doublearray_delete(a);
          break;
        }
        case kStr: {
          QNTP_strarray *a = nullptr;
          r = QNTP_strarray_read(f, &a, 0);
          EXPECT_NE(a, nullptr);
          QNTP_strarray_delete(a);
          break;
        }
        case kPacked: {
          QNTP_dystrarray *a = nullptr;
          r = QNTP_dystrarray_read(f, &a, 0);
          EXPECT_NE(a, nullptr);
          QNTP_dystrarray_delete(a);
          break;
        }
        // No row of this table uses kStrc.
        default: break;
      }
      EXPECT_EQ(r, c.result) << c.kind << (pipe_mode ? " (pipe)" : " (file)");
      std::fclose(f);
    }
  }
}

TEST(StoredReaders, PyLoadReadsADoubleArrayFile) {
  qntest::TempFile file("dload");
  ASSERT_TRUE(file.made);
  const char *path = file.c_str();
  double v[2] = {0.25, -8};
  // A stored double array is its count followed by the raw doubles, here 4 + 16 = 20 bytes.
  std::string bytes = le32(2) + std::string(reinterpret_cast<char *>(v), 16);
  ASSERT_EQ(bytes.size(), 20u);
  ASSERT_TRUE(qntest::write_file(path, bytes));
  QNTP_doublearray *a = QNTPPy_doublearray_load(path, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(QNTP_doublearray_idx(a, 1), -8.0);
  QNTP_doublearray_delete(a);
  // One byte less leaves the second double incomplete, so the whole load must fail rather than
  // return the first value alone.
  truncate(path, 19);
  EXPECT_EQ(QNTPPy_doublearray_load(path, 0), nullptr);
  EXPECT_EQ(QNTPPy_doublearray_load("/nonexistent-dir/x", 0), nullptr);
}

}  // namespace
