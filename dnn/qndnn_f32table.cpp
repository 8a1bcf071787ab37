/*
 * Reads, checks, serves and writes a packed container of named float arrays, so that callers can
 * use the floats where they lie. Both ways in, copying and adopting, end in the same parse, which
 * walks the directory once and records for each array a name and a pointer into the buffer. The
 * getters then just index or scan those records. The pointers they return live as long as the
 * table, whose destructor lets the buffer go. The writer lays out the same form, and its padding
 * rules must stay in step with those of parse.
 */
#include "dnn/qndnn_f32table.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Eight characters without a terminating NUL, so it is compared and copied by length and not as a
// string.
const char kMagic[8] = {'Q', 'N', 'F', '3', '2', 'T', 'B', 'L'};
const uint32_t kVersion = 1;
// The fixed fields add up to this: 8 bytes of magic, 4 of version, 4 of count and 8 of data
// offset.
const uint64_t kHeader = 24;
const uint64_t kDataAlign = 64;   // bytes
const uint64_t kArrayAlign = 16;  // floats
const uint32_t kMaxName = 255;

// The name is a copy, but values points into the table's buffer and is valid only while that
// buffer is.
struct Entry {
  std::string name;
  const float *values;
  uint64_t count;
};

// Rounds up to a multiple of to: round_up(70, 64) is 133 / 64 * 64 = 128, and 64 stays 64. The sum
// must not overflow, so n has to be bounded beforehand.
uint64_t round_up(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Stored integers in the writer's order, swapped on the container's flag. The caller has
// checked that the bytes are there.
uint32_t read32(const unsigned char *p, bool swap) {
  uint32_t v;
  // Names of arbitrary length leave the fields after them unaligned, so they are copied out and
  // not read through an integer pointer.
  std::memcpy(&v, p, 4);
  return swap ? swap32(v) : v;
}

uint64_t read64(const unsigned char *p, bool swap) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if (!swap) return v;
  // Swapping eight bytes means swapping each half and exchanging the halves: 0x0102030405060708
  // becomes 0x0807060504030201.
  return static_cast<uint64_t>(swap32(static_cast<uint32_t>(v))) << 32 | swap32(static_cast<uint32_t>(v >> 32));
}

void *aligned_copy(const void *bytes, uint64_t size) {
  // At least one block, so that an empty copy is still a pointer of its own.
  const uint64_t n = round_up(size ? size : 1, kDataAlign);
  // aligned_alloc wants a size that is a multiple of the alignment, which the rounding provides.
  void *p = std::aligned_alloc(kDataAlign, static_cast<size_t>(n));
  if (!p) return nullptr;
  if (size) std::memcpy(p, bytes, static_cast<size_t>(size));
  return p;
}

}  // namespace

struct QNDNN_f32table {
  unsigned char *bytes = nullptr;
  void (*release)(void *) = nullptr;  // how the bytes go: null for a copy of the table's own
  void *owner = nullptr;
  std::vector<Entry> entries;

  ~QNDNN_f32table() {
    // release gets owner, not the bytes, since the buffer may belong to a larger object. Without a
    // release function the buffer goes to std::free, so it must have come from the malloc family.
    if (release) release(owner);
    else std::free(bytes);
  }

  // Reads the directory over bytes of size; false (the entries cleared) when anything is wrong.
  bool parse(uint64_t size, bool swap) {
    const unsigned char *p = bytes;
    if (size < kHeader || std::memcmp(p, kMagic, 8) != 0) return false;
    if (read32(p + 8, swap) != kVersion) return false;
    const uint32_t count = read32(p + 12, swap);
    const uint64_t data = read64(p + 16, swap);
    // Each entry takes at least 4 + 1 + 8 + 8 bytes: the count is bounded by the bytes first.
    if (count == 0 || count > (size - kHeader) / 21) return false;
    // With data <= size known, size - data cannot wrap. A size of 192 with data at 64 leaves 128
    // bytes, that is 32 floats.
    if (data < kHeader || data % kDataAlign != 0 || data > size || (size - data) % 4 != 0)
      return false;
    const uint64_t floats = (size - data) / 4;
    try {
      entries.reserve(count);
      std::unordered_set<std::string> names;
      uint64_t at = kHeader, next_free = 0;
      for (uint32_t i = 0; i < count; ++i) {
        // The loop keeps at <= data, so this subtraction does not wrap; each advance is covered by
        // a check made before it.
        if (data - at < 4) return false;
        const uint32_t len = read32(p + at, swap);
        at += 4;
        if (len == 0 || len > kMaxName || data - at < static_cast<uint64_t>(len) + 16) return false;
        std::string name(reinterpret_cast<const char *>(p + at), len);
        at += len;
        const uint64_t first = read64(p + at, swap), n = read64(p + at + 8, swap);
        at += 16;
        if (name.find('\0') != std::string::npos || !names.insert(name).second) return false;
        // The order matters: first <= floats is settled before floats - first is formed, so
        // neither that nor first + n below can wrap. An array of 5 floats at 0 ends its padding at
        // 16, so the next must begin at exactly 16.
        if (n == 0 || first != next_free || first > floats || n > floats - first) return false;
        // The padding after an array stays inside the payload and holds zeros only.
        const uint64_t end = round_up(first + n, kArrayAlign);
        if (end > floats) return false;
        next_free = end;
        entries.push_back({std::move(name), reinterpret_cast<const float *>(p + data) + first, n});
      }
      // Nothing between the directory and the floats but the zeros that align them.
      if (next_free != floats || round_up(at, kDataAlign) != data) return false;
      for (; at < data; ++at)
        if (p[at] != 0) return false;
      // The padding after each array: zeros (zero bits whatever the byte order).
      const unsigned char *f = p + data;
      for (const Entry &e : entries) {
        // The array's end as a float index from the payload's start: 20 floats from 16 end at 36,
        // so bytes 144 to 191 must be zero.
        const uint64_t end = static_cast<uint64_t>(e.values - reinterpret_cast<const float *>(f)) + e.count;
        for (uint64_t b = end * 4; b < round_up(end, kArrayAlign) * 4; ++b)
          if (f[b] != 0) return false;
      }
    } catch (...) {
      // Running out of memory counts as a refusal, so no exception reaches the C functions that
      // call parse.
      entries.clear();
      return false;
    }
    // Swapping comes last, after every check, so a refused buffer is left as it was; an adopting
    // caller gets it back unchanged. The zero padding is swapped too, without effect.
    if (swap) {
      unsigned char *d = bytes + data;
      for (uint64_t i = 0; i < floats; ++i) {
        uint32_t v;
        std::memcpy(&v, d + 4 * i, 4);
        v = swap32(v);
        std::memcpy(d + 4 * i, &v, 4);
      }
    }
    return true;
  }
};

extern "C" {

QNDNN_f32table *QNDNN_f32table_read(const void *bytes, uint64_t size, int swap) {
  if (!bytes && size) return nullptr;
  // Keeps the rounding in aligned_copy from overflowing and the size within size_t.
  if (size > static_cast<uint64_t>(SIZE_MAX) - kDataAlign) return nullptr;
  auto *t = new (std::nothrow) QNDNN_f32table();
  if (!t) return nullptr;
  t->bytes = static_cast<unsigned char *>(aligned_copy(bytes, size));
  if (!t->bytes || !t->parse(size, swap != 0)) {
    delete t;
    return nullptr;
  }
  return t;
}

QNDNN_f32table *QNDNN_f32table_adopt(void *bytes, uint64_t size, int swap,
                                     void (*release)(void *owner), void *owner) {
  if (!bytes) return nullptr;
  // Floats in a less aligned buffer are not used in place. The table is built on a copy, so any
  // swapping happens there, and the original is released only if that succeeded.
  if (reinterpret_cast<uintptr_t>(bytes) % 16 != 0) {
    QNDNN_f32table *t = QNDNN_f32table_read(bytes, size, swap);
    if (t && release) release(owner);
    return t;
  }
  auto *t = new (std::nothrow) QNDNN_f32table();
  if (!t) return nullptr;
  t->bytes = static_cast<unsigned char *>(bytes);
  if (!t->parse(size, swap != 0)) {
    // release is still unset here, so the destructor would otherwise free a buffer the table does
    // not own.
    t->bytes = nullptr;  // the caller's still
    delete t;
    return nullptr;
  }
  t->release = release;
  t->owner = owner;
  return t;
}

void QNDNN_f32table_delete(QNDNN_f32table *table) { delete table; }

uint32_t QNDNN_f32table_sz(const QNDNN_f32table *table) {
  return table ? static_cast<uint32_t>(table->entries.size()) : 0;
}

const char *QNDNN_f32table_key(const QNDNN_f32table *table, uint32_t i) {
  return table && i < table->entries.size() ? table->entries[i].name.c_str() : nullptr;
}

const float *QNDNN_f32table_values(const QNDNN_f32table *table, uint32_t i, uint64_t *count) {
  if (!table || i >= table->entries.size()) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = table->entries[i].count;
  return table->entries[i].values;
}

const float *QNDNN_f32table_lookup(const QNDNN_f32table *table, const char *name, uint64_t *count) {
  if (count) *count = 0;
  if (!table || !name) return nullptr;
  // A linear scan in directory order; parse has refused repeated names, so the first match is the
  // only one.
  for (const Entry &e : table->entries)
    if (e.name == name) {
      if (count) *count = e.count;
      return e.values;
    }
  return nullptr;
}

// Works in two passes: the first validates and adds up the size, the second writes. One array "w"
// of 5 floats has a directory ending at 24 + 4 + 1 + 16 = 45, data at 64 and 16 padded floats, 128
// bytes in all. Callers ask for the size with a null out, then pass a buffer of at least that many
// bytes.
uint64_t QNDNN_f32table_write(const char *const *names, const float *const *values,
                              const uint64_t *counts, uint32_t n, void *out) {
  if (!names || !values || !counts || n == 0) return 0;
  uint64_t dir = kHeader;
  std::unordered_set<std::string> seen;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t len = names[i] ? std::strlen(names[i]) : 0;
    if (len == 0 || len > kMaxName || counts[i] == 0 || !values[i]) return 0;
    if (!seen.insert(names[i]).second) return 0;
    dir += 4 + len + 16;
  }
  const uint64_t data = round_up(dir, kDataAlign);
  uint64_t floats = 0;
  for (uint32_t i = 0; i < n; ++i) floats = round_up(floats + counts[i], kArrayAlign);
  const uint64_t size = data + 4 * floats;
  if (!out) return size;
  unsigned char *p = static_cast<unsigned char *>(out);
  // Zeroing everything first supplies the padding that parse insists on, before the floats and
  // after each array.
  std::memset(p, 0, static_cast<size_t>(size));
  std::memcpy(p, kMagic, 8);
  std::memcpy(p + 8, &kVersion, 4);
  std::memcpy(p + 12, &n, 4);
  std::memcpy(p + 16, &data, 8);
  uint64_t at = kHeader, first = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t len = static_cast<uint32_t>(std::strlen(names[i]));
    std::memcpy(p + at, &len, 4);
    std::memcpy(p + at + 4, names[i], len);
    at += 4 + len;
    std::memcpy(p + at, &first, 8);
    std::memcpy(p + at + 8, &counts[i], 8);
    at += 16;
    std::memcpy(p + data + 4 * first, values[i], static_cast<size_t>(4 * counts[i]));
    // The same rounding as in the size pass, so each stored start equals the next_free that parse
    // expects.
    first = round_up(first + counts[i], kArrayAlign);
  }
  return size;
}

}  // extern "C"
