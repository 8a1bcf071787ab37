// Float tables: the stored form written and read back, its layout (every array on a 64-byte
// boundary, padded with zeros to 16 floats), both byte orders, tables used in the bytes they
// were read into, and a table of corrupt forms, each refused.
#include "dnn/qndnn_f32table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Array {
  std::string name;
  std::vector<float> values;
};

// Calls the writer twice: with a null buffer it only returns the size needed, then it fills a
// buffer of that size. A size of 0 means the writer refused, so an empty result stands for a
// refusal in the tests below.
std::vector<uint8_t> stored(const std::vector<Array> &arrays) {
  std::vector<const char *> names;
  std::vector<const float *> values;
  std::vector<uint64_t> counts;
  for (const Array &a : arrays) {
    names.push_back(a.name.c_str());
    values.push_back(a.values.data());
    counts.push_back(a.values.size());
  }
  const uint32_t n = static_cast<uint32_t>(arrays.size());
  std::vector<uint8_t> out(QNDNN_f32table_write(names.data(), values.data(), counts.data(), n, nullptr));
  if (!out.empty()) QNDNN_f32table_write(names.data(), values.data(), counts.data(), n, out.data());
  return out;
}

// Steps of 0.25 are exact in a float at these sizes, so the tests can compare for equality.
// ramp(17, -2) runs from -2 to 2.
std::vector<float> ramp(size_t n, float from) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = from + 0.25f * static_cast<float>(i);
  return v;
}

// The counts cover the padding cases: 17 is one past a block of 16, 1 leaves a block nearly empty,
// and 32 needs no padding. The name lengths of 7 and 1 put later directory fields at unaligned
// places.
const std::vector<Array> kArrays = {{"enc1_wx", ramp(17, -2)}, {"b", ramp(1, 7)}, {"enc1_wh", ramp(32, 1)}};

// Copied bytewise because the fields can start at odd places, such as byte 51, where a direct
// integer store would be misaligned.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

TEST(F32table, WrittenAndReadBackWithItsLayout) {
  // An entry takes 4 + name length + 16 bytes, so the directory ends at 24 + 27 + 21 + 27 = 99 and
  // is padded to 128. The floats add 4 * 80 = 320, which makes 448 bytes.
  const std::vector<uint8_t> bytes = stored(kArrays);
  // Directory of 24 + 3 entries, to 64 bytes; 17 floats padded to 32, 1 to 16, 32 as they are.
  ASSERT_EQ(bytes.size(), 128u + 4 * (32 + 16 + 32));
  QNDNN_f32table *t = QNDNN_f32table_read(bytes.data(), bytes.size(), 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(QNDNN_f32table_sz(t), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    uint64_t count = 0;
    const float *v = QNDNN_f32table_values(t, i, &count);
    EXPECT_STREQ(QNDNN_f32table_key(t, i), kArrays[i].name.c_str());
    ASSERT_EQ(count, kArrays[i].values.size());
    EXPECT_EQ(std::vector<float>(v, v + count), kArrays[i].values);
    // The alignment must hold in memory, not just within the stored form; the source vector itself
    // promises no 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 64, 0u) << "array " << i;
    // Checks the fill up to the next multiple of 16: for 17 values the places 17 to 31, for 1
    // value 1 to 15, and for 32 values none.
    for (uint64_t k = count; k < (count + 15) / 16 * 16; ++k) EXPECT_EQ(v[k], 0.0f);
    uint64_t found = 0;
    EXPECT_EQ(QNDNN_f32table_lookup(t, kArrays[i].name.c_str(), &found), v);
    EXPECT_EQ(found, count);
  }
  EXPECT_EQ(QNDNN_f32table_lookup(t, "nope", nullptr), nullptr);
  // An index equal to the number of arrays is already out of range and gives null, for keys and
  // values alike.
  EXPECT_EQ(QNDNN_f32table_key(t, 3), nullptr);
  EXPECT_EQ(QNDNN_f32table_values(t, 3, nullptr), nullptr);
  QNDNN_f32table_delete(t);
  EXPECT_EQ(QNDNN_f32table_sz(nullptr), 0u);
  QNDNN_f32table_delete(nullptr);
}

// Names must have 1 to 255 bytes and be distinct, arrays must hold at least one float, and a table
// needs at least one array. The pair of 255 and 256 bytes pins the exact limit.
TEST(F32table, TheWriterRefusesWhatTheReaderWould) {
  EXPECT_TRUE(stored({{"", {1}}}).empty());
  EXPECT_TRUE(stored({{std::string(256, 'n'), {1}}}).empty());
  EXPECT_FALSE(stored({{std::string(255, 'n'), {1}}}).empty());
  EXPECT_TRUE(stored({{"w", {}}}).empty());
  EXPECT_TRUE(stored({{"w", {1}}, {"w", {2}}}).empty());
  EXPECT_TRUE(stored({}).empty());
}

TEST(F32table, ReadInTheOtherByteOrder) {
  std::vector<uint8_t> bytes = stored(kArrays);
  // Every integer and float of the little-endian form byte-reversed in its place.
  std::vector<uint8_t> swapped = bytes;
  // Reverses one field in place. The 8 bytes of magic and the name characters are left alone, as
  // they are bytes without an order.
  auto reverse = [&](size_t at, size_t n) { std::reverse(swapped.begin() + at, swapped.begin() + at + n); };
  reverse(8, 4);
  reverse(12, 4);
  reverse(16, 8);
  // Walks the directory using the name lengths from kArrays, since the stored lengths are already
  // reversed by then. The first entry has its length at 24, its two 64-bit fields at 35 and 43,
  // and the next entry starts at 51.
  size_t at = 24;
  for (const Array &a : kArrays) {
    reverse(at, 4);
    at += 4 + a.name.size();
    reverse(at, 8);
    reverse(at + 8, 8);
    at += 16;
  }
  for (size_t f = 128; f < swapped.size(); f += 4) reverse(f, 4);
  QNDNN_f32table *t = QNDNN_f32table_read(swapped.data(), swapped.size(), 1);
  ASSERT_NE(t, nullptr);
  uint64_t count = 0;
  const float *v = QNDNN_f32table_values(t, 0, &count);
  EXPECT_EQ(std::vector<float>(v, v + count), kArrays[0].values);
  QNDNN_f32table_delete(t);
  // The byte order is taken from the argument and not detected: the same bytes read as
  // little-endian are refused.
  EXPECT_EQ(QNDNN_f32table_read(swapped.data(), swapped.size(), 0), nullptr);
}

// Counts the calls of the release callbacks; each stage sets it back to 0 so that its own calls
// can be told apart.
int released = 0;
void release(void *owner) {
  ++released;
  std::free(owner);
}

// Follows ownership through three outcomes: bytes used in place are released with the table,
// copied bytes are released during the call, and refused bytes stay with the caller. The release
// must happen exactly once in the first two.
TEST(F32table, AdoptedBytesAreUsedWhereTheyLie) {
  const std::vector<uint8_t> bytes = stored(kArrays);
  // Aligned bytes: the floats stay where they are, and go when the table goes.
  auto *mine = static_cast<uint8_t *>(std::aligned_alloc(64, bytes.size()));
  std::memcpy(mine, bytes.data(), bytes.size());
  released = 0;
  QNDNN_f32table *t = QNDNN_f32table_adopt(mine, bytes.size(), 0, release, mine);
  ASSERT_NE(t, nullptr);
  // The first array lies right after the 128-byte directory of the caller's own buffer, which
  // shows that nothing was copied.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(QNDNN_f32table_values(t, 0, nullptr)), mine + 128);
  EXPECT_EQ(released, 0);
  QNDNN_f32table_delete(t);
  EXPECT_EQ(released, 1);
  // Bytes that cannot hold floats in place are copied and let go at once.
  auto *odd = static_cast<uint8_t *>(std::malloc(bytes.size() + 4));
  // The form starts 4 bytes into the allocation, so its floats miss the 64-byte boundary that
  // every array needs.
  std::memcpy(odd + 4, bytes.data(), bytes.size());
  released = 0;
  // The owner passed along is odd, not odd + 4, because free needs the pointer that malloc
  // returned.
  t = QNDNN_f32table_adopt(odd + 4, bytes.size(), 0, [](void *p) { ++released; std::free(p); }, odd);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(released, 1);
  uint64_t count = 0;
  const float *v = QNDNN_f32table_values(t, 2, &count);
  EXPECT_EQ(std::vector<float>(v, v + count), kArrays[2].values);
  QNDNN_f32table_delete(t);
  // The count stays at 1: the table now owns a copy, and deleting it must not release the original
  // bytes again.
  EXPECT_EQ(released, 1);
  // A refused table leaves the bytes to the caller.
  mine = static_cast<uint8_t *>(std::aligned_alloc(64, bytes.size()));
  std::memcpy(mine, bytes.data(), bytes.size());
  mine[0] = 'X';
  released = 0;
  EXPECT_EQ(QNDNN_f32table_adopt(mine, bytes.size(), 0, release, mine), nullptr);
  EXPECT_EQ(released, 0);
  // The test frees the buffer itself, as the refused call did not run the callback.
  std::free(mine);
  EXPECT_EQ(QNDNN_f32table_adopt(nullptr, 0, 0, release, nullptr), nullptr);
}

TEST(F32table, CorruptFormsAreRefused) {
  const std::vector<uint8_t> good = stored(kArrays);
  // The unedited form has to be readable first; otherwise the refusals below would prove nothing
  // about the single edits.
  QNDNN_f32table *whole = QNDNN_f32table_read(good.data(), good.size(), 0);
  ASSERT_NE(whole, nullptr);
  QNDNN_f32table_delete(whole);
  // Offsets in the good form: entry 0 at 24 ("enc1_wx", 7 bytes), entry 1 at 51 ("b"),
  // entry 2 at 72 ("enc1_wh"); the floats at 128, array 1 at float 32, array 2 at float 48.
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  // Applies one change to a fresh copy of the good form, so each case differs from a valid table
  // only by the fault it names.
  auto edit = [&](auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    return b;
  };
  // Array offsets count floats from the start of the data. Array 2 with 33 values from float 48
  // would end at 81 of 80. A name of 60 bytes from byte 76 would end at 136, past the directory's
  // 128. Float 20 lies in the padding of the first array, which has 17 values, and byte 120 lies
  // in the gap between 99 and 128.
  std::vector<Case> cases = {
      {"no bytes", {}},
      {"the magic", edit([](auto &b) { b[3] = 'G'; })},
      {"another version", edit([](auto &b) { put32(b, 8, 2); })},
      {"no arrays", edit([](auto &b) { put32(b, 12, 0); })},
      {"more arrays than listed", edit([](auto &b) { put32(b, 12, 4); })},
      {"a count past the bytes", edit([](auto &b) { put32(b, 12, 0xFFFFFFFFu); })},
      {"the data offset not aligned", edit([](auto &b) { put64(b, 16, 100); })},
      {"the data offset past the directory's end", edit([](auto &b) { put64(b, 16, 192); })},
      {"the data offset inside the header", edit([](auto &b) { put64(b, 16, 0); })},
      {"the data offset past the bytes", edit([](auto &b) { put64(b, 16, 1u << 20); })},
      {"an empty name", edit([](auto &b) { put32(b, 51, 0); })},
      {"a name past 255 bytes", edit([](auto &b) { put32(b, 51, 256); })},
      {"a name past the directory", edit([](auto &b) { put32(b, 72, 60); })},
      {"a repeated name", edit([](auto &b) { std::memcpy(&b[76], "enc1_wx", 7); })},
      {"a NUL in a name", edit([](auto &b) { b[28] = 0; })},
      {"an empty array", edit([](auto &b) { put64(b, 64, 0); })},
      {"an array not where the last one's padding ends", edit([](auto &b) { put64(b, 56, 48); })},
      {"an array overlapping the one before", edit([](auto &b) { put64(b, 56, 16); })},
      {"an array past the floats", edit([](auto &b) { put64(b, 91, 33); })},
      {"floats after the last array", edit([](auto &b) { b.insert(b.end(), 64, 0); })},
      {"a size not whole floats", edit([](auto &b) { b.push_back(0); })},
      {"padding that is not zero", edit([](auto &b) { b[128 + 4 * 20] = 1; })},
      {"a directory gap that is not zero", edit([](auto &b) { b[120] = 1; })},
  };
  // Prefixes of 0, 7, 14 and so on up to 441 bytes cut the form inside the header, the directory
  // and the floats; the full 448 bytes are never among them.
  for (size_t cut = 0; cut < good.size(); cut += 7)
    cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + cut)});
  for (const Case &c : cases) {
    EXPECT_EQ(QNDNN_f32table_read(c.bytes.data(), c.bytes.size(), 0), nullptr) << c.what;
    // Damaged bytes must be refused under the other byte order too, where every length and offset
    // is read as a quite different number.
    EXPECT_EQ(QNDNN_f32table_read(c.bytes.data(), c.bytes.size(), 1), nullptr) << c.what;
  }
}

}  // namespace
