/*
 * Checks a list of texts packed into one byte buffer, where an entry is a length byte, the text,
 * its NUL and zero fill up to an even size. Tests look at the list both through size, index and
 * next, and as raw bytes, because a wrong entry size may only show when the following entry is
 * looked up. Edits that resize an entry shift those behind it and can move the buffer, so text
 * addresses have to be fetched again afterwards. The last tests cover leftover fill, a damaged
 * length byte and the stored form.
 */
#include "foundation/qntp_dystrarray.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes the count bytes in use, not the capacity, so spare room at the end of the buffer does not
// enter comparisons.
std::vector<uint8_t> raw(const QNTP_dystrarray *a) {
  const uint8_t *d = static_cast<const uint8_t *>(a->data);
  return std::vector<uint8_t>(d, d + a->count);
}

std::vector<std::string> texts(const QNTP_dystrarray *a) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < QNTP_dystrarray_sz(a); ++i) out.push_back(QNTP_dystrarray_idx(a, i));
  return out;
}

// Walking by next must visit the same texts as indexing.
void expect_next_agrees(const QNTP_dystrarray *a) {
  // Addresses are compared, not contents, so equal texts in different entries cannot hide a wrong
  // step. After the last entry next must give null, and for an empty list index 0 must already do
  // so.
  uint32_t n = QNTP_dystrarray_sz(a);
  const char *t = QNTP_dystrarray_idx(a, 0);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(t, QNTP_dystrarray_idx(a, i)) << i;
    t = QNTP_dystrarray_next(a, t);
  }
  EXPECT_EQ(t, nullptr);
}

TEST(QntpDystrarray, ConstructorsLayOutEmptyEntries) {
  QNTP_dystrarray *a = QNTP_dystrarray_new(3);
  ASSERT_NE(a, nullptr);
  // An empty entry made by the constructor is two bytes: the length byte, which counts itself, and
  // the NUL.
  EXPECT_EQ(raw(a), (std::vector<uint8_t>{2, 0, 2, 0, 2, 0}));
  EXPECT_EQ(QNTP_dystrarray_sz(a), 3u);
  EXPECT_EQ(texts(a), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(QNTP_dystrarray_idx(a, 3), nullptr);
  EXPECT_EQ(QNTP_dystrarray_idx(a, -1), nullptr);
  EXPECT_EQ(a->grow_step, 64u);
  EXPECT_EQ(a->init_capacity, 512u);
  QNTP_dystrarray_delete(a);

  // The arguments are the number of entries, the bytes to reserve, the bytes per entry, the growth
  // step and the initial capacity. The 100 reserved bytes win over the smaller initial capacity of
  // 32.
  QNTP_dystrarray *c = QNTP_dystrarray_newcustom(2, 100, 8, 4, 32);
  ASSERT_NE(c, nullptr);
  EXPECT_GE(c->capacity, 100u);
  EXPECT_EQ(raw(c), (std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(QNTP_dystrarray_sz(c), 2u);
  QNTP_dystrarray_delete(c);

  QNTP_dystrarray *p = QNTP_dystrarray_newprealloc(1000);
  EXPECT_EQ(QNTP_dystrarray_sz(p), 0u);
  EXPECT_GE(p->capacity, 1000u);
  QNTP_dystrarray_delete(p);

  // Entry sizes that cannot hold a terminated text are refused.
  EXPECT_EQ(QNTP_dystrarray_newcustom(2, 0, 1, 4, 32), nullptr);
  // 255 cannot be an entry size, because as a length byte it marks a long entry whose size is not
  // held in that byte.
  EXPECT_EQ(QNTP_dystrarray_newcustom(2, 0, 255, 4, 32), nullptr);
}

TEST(QntpDystrarray, EntrySizeForEachTextLength) {
  struct Case {
    size_t n;
    size_t size;
    uint8_t length_byte;
  };
  // An added text of n bytes takes n + 4 bytes when n is even and n + 3 when odd, so 2 and 3 both
  // give 6. At n = 252 the size reaches 256, too large for the byte, and 255 is stored instead.
  const Case cases[] = {{0, 4, 4},     {1, 4, 4},     {2, 6, 6},     {3, 6, 6},
                        {251, 254, 254}, {252, 256, 255}, {300, 304, 255}, {1000, 1004, 255}};
  for (const Case &c : cases) {
    QNTP_dystrarray *a = QNTP_dystrarray_new(0);
    std::string t(c.n, 'q');
    ASSERT_EQ(QNTP_dystrarray_add(a, t.c_str(), -1), 1);
    // This second entry is a probe: its own length byte, 6, must turn up exactly where the first
    // entry is meant to end.
    ASSERT_EQ(QNTP_dystrarray_add(a, "tl", -1), 1);
    const uint8_t *d = static_cast<const uint8_t *>(a->data);
    EXPECT_EQ(d[0], c.length_byte) << c.n;
    EXPECT_EQ(d[c.size], 6) << "next entry starts at " << c.size;
    for (size_t k = 1 + c.n; k < c.size; ++k) EXPECT_EQ(d[k], 0) << c.n << " fill " << k;
    EXPECT_EQ(QNTP_dystrarray_sz(a), 2u);
    EXPECT_EQ(texts(a), (std::vector<std::string>{t, "tl"}));
    expect_next_agrees(a);
    QNTP_dystrarray_delete(a);
  }
}

TEST(QntpDystrarray, AddWritesLengthTextAndFill) {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  ASSERT_EQ(QNTP_dystrarray_add(a, "abc", -1), 1);
  EXPECT_EQ(raw(a), (std::vector<uint8_t>{6, 'a', 'b', 'c', 0, 0}));
  // The length is an upper limit: 2 cuts "xyz" to "xy", while 10 on "q" stops at the NUL.
  ASSERT_EQ(QNTP_dystrarray_add(a, "xyz", 2), 1);
  ASSERT_EQ(QNTP_dystrarray_add(a, "q", 10), 1);
  EXPECT_EQ(texts(a), (std::vector<std::string>{"abc", "xy", "q"}));
  EXPECT_EQ(QNTP_dystrarray_add(a, nullptr, 1), 0);
  QNTP_dystrarray_delete(a);
}

TEST(QntpDystrarray, AddFromItsOwnEntryAcrossGrowth) {
  // Growth in steps of 1 makes the buffer likely to move while the added text still lies in it, so
  // the source has to survive the reallocation.
  QNTP_dystrarray *a = QNTP_dystrarray_newcustom(0, 0, 2, 1, 1);
  ASSERT_EQ(QNTP_dystrarray_add(a, "seed", -1), 1);
  std::vector<std::string> want{"seed"};
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(QNTP_dystrarray_add(a, QNTP_dystrarray_idx(a, i), -1), 1);
    want.push_back(want.back());
  }
  EXPECT_EQ(texts(a), want);
  QNTP_dystrarray_delete(a);
}

TEST(QntpDystrarray, AddDelimTable) {
  struct Case {
    const char *in;
    int64_t n;
    std::vector<std::string> want;
  };
  // The number of entries is the number of delimiters plus one, so a trailing comma yields a final
  // empty text and empty input yields one empty entry. With n = 3, "a,b,c" is read as "a,b".
  const Case cases[] = {
      {"a,,b", -1, {"a", "", "b"}}, {"a,b,", -1, {"a", "b", ""}}, {"abc", -1, {"abc"}},
      {",", -1, {"", ""}},          {"", -1, {""}},               {"a,b,c", 3, {"a", "b"}},
  };
  for (const Case &c : cases) {
    QNTP_dystrarray *a = QNTP_dystrarray_new(0);
    ASSERT_EQ(QNTP_dystrarray_add_delim(a, c.in, c.n, ','), 1);
    EXPECT_EQ(texts(a), c.want) << c.in;
    QNTP_dystrarray_delete(a);
  }
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  EXPECT_EQ(QNTP_dystrarray_add_delim(a, nullptr, 3, ','), 0);
  QNTP_dystrarray_delete(a);
}

TEST(QntpDystrarray, ReplaceAndAppendKeepOrGrowTheEntry) {
  static const std::string kLong(260, 'L');
  struct Case {
    bool append;
    const char *start;
    const char *piece;
    const char *want;
    size_t size_after;  // bytes of entry 0 afterwards
  };
  // An entry grows only when the new text needs more than S - 2 bytes, and it does not shrink: "x"
  // in place of "abc" keeps all 6. The 260-byte piece needs 264, and its null want means the piece
  // itself is expected.
  const Case cases[] = {
      {false, "abc", "abcd", "abcd", 6},   // T = 4 <= S - 2: same size
      {false, "abc", "abcde", "abcde", 8}, // grows by 2
      {false, "abc", "", "", 6},
      {false, "abc", "x", "x", 6},
      {true, "abc", "d", "abcd", 6},
      {true, "abc", "de", "abcde", 8},
      {true, "", "0123456789", "0123456789", 14},
      {false, "abc", kLong.c_str(), nullptr, 264},
  };
  for (const Case &c : cases) {
    QNTP_dystrarray *a = QNTP_dystrarray_new(0);
    ASSERT_EQ(QNTP_dystrarray_add(a, c.start, -1), 1);
    ASSERT_EQ(QNTP_dystrarray_add(a, "nx", -1), 1);
    std::string piece = c.piece;
    ASSERT_EQ(c.append ? QNTP_dystrarray_append(a, 0, piece.c_str(), -1)
                       : QNTP_dystrarray_replace(a, 0, piece.c_str(), -1),
              1);
    std::string want = c.want ? c.want : piece;
    EXPECT_EQ(texts(a), (std::vector<std::string>{want, "nx"})) << c.start << "+" << c.piece;
    const uint8_t *d = static_cast<const uint8_t *>(a->data);
    EXPECT_EQ(d[0], c.size_after < 255 ? c.size_after : 255);
    EXPECT_EQ(d[c.size_after], 6) << "'nx' must start right after entry 0";
    // The fill must be zeroed again after a shorter text; otherwise the "bc" of "abc" would remain
    // behind "x".
    for (size_t k = 1 + want.size(); k < c.size_after; ++k) EXPECT_EQ(d[k], 0);
    expect_next_agrees(a);
    QNTP_dystrarray_delete(a);
  }
}

TEST(QntpDystrarray, ReplaceByTextAddressMatchesReplaceByIndex) {
  // Every entry of a list rewritten through the address the walk gave, to shorter, equal, longer
  // and long texts: the list ends as the same edits by index leave it, and each returned address
  // is the entry's text after the edit.
  static const std::string kLong(300, 'q');
  const char *starts[] = {"nn", "", "vbz", "x", "jj", "abcdef"};
  // Several of these fit the old entry. "dt" goes into the 4-byte entry of the empty text exactly,
  // as length byte, two letters and NUL, although a fresh add would take 6. The long text in place
  // of "x" forces a resize to 304 and shifts the entries behind it.
  const char *pieces[] = {"n", "dt", "vbz", kLong.c_str(), "", "in"};
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  QNTP_dystrarray *b = QNTP_dystrarray_new(0);
  for (const char *s : starts) {
    ASSERT_EQ(QNTP_dystrarray_add(a, s, -1), 1);
    ASSERT_EQ(QNTP_dystrarray_add(b, s, -1), 1);
  }
  const char *t = QNTP_dystrarray_idx(a, 0);
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(t, nullptr) << i;
    const char *now = QNTP_dystrarray_replace_text(a, t, pieces[i], -1);
    ASSERT_EQ(now, QNTP_dystrarray_idx(a, i)) << i;
    EXPECT_STREQ(now, pieces[i]);
    ASSERT_EQ(QNTP_dystrarray_replace(b, i, pieces[i], -1), 1);
    // The walk continues from the returned address, because t may point into the old buffer once
    // an edit has grown the list.
    t = QNTP_dystrarray_next(a, now);
  }
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(raw(a), raw(b));
  expect_next_agrees(a);
  // Addresses outside the list's bytes are refused and change nothing.
  const std::vector<uint8_t> before = raw(a);
  const char *base = static_cast<const char *>(a->data);
  // The base address is the first entry's length byte, not a text; the first text starts one byte
  // later.
  EXPECT_EQ(QNTP_dystrarray_replace_text(a, base, "x", -1), nullptr);
  EXPECT_EQ(QNTP_dystrarray_replace_text(a, base + a->count + 1, "x", -1), nullptr);
  EXPECT_EQ(QNTP_dystrarray_replace_text(a, "elsewhere", "x", -1), nullptr);
  EXPECT_EQ(QNTP_dystrarray_replace_text(a, nullptr, "x", -1), nullptr);
  EXPECT_EQ(QNTP_dystrarray_replace_text(nullptr, base + 1, "x", -1), nullptr);
  EXPECT_EQ(raw(a), before);
  QNTP_dystrarray_delete(a);
  QNTP_dystrarray_delete(b);
}

TEST(QntpDystrarray, EditsOfMissingEntriesAndFromItself) {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  ASSERT_EQ(QNTP_dystrarray_add(a, "one", -1), 1);
  ASSERT_EQ(QNTP_dystrarray_add(a, "two", -1), 1);
  EXPECT_EQ(QNTP_dystrarray_replace(a, 2, "x", -1), 0);
  EXPECT_EQ(QNTP_dystrarray_append(a, 5, "x", -1), 0);
  EXPECT_EQ(QNTP_dystrarray_remove(a, 2), 0);
  // The piece lies in the array that the edit moves.
  ASSERT_EQ(QNTP_dystrarray_append(a, 0, QNTP_dystrarray_idx(a, 1), -1), 1);
  // Entry 1 is doubled from its own text, giving "twotwo". The edit before it made "onetwo",
  // growing entry 0 from 6 to 10 bytes and so shifting entry 1, its source, by 4.
  ASSERT_EQ(QNTP_dystrarray_append(a, 1, QNTP_dystrarray_idx(a, 1), -1), 1);
  ASSERT_EQ(QNTP_dystrarray_replace(a, 0, QNTP_dystrarray_idx(a, 0) + 1, -1), 1);
  EXPECT_EQ(texts(a), (std::vector<std::string>{"netwo", "twotwo"}));
  QNTP_dystrarray_delete(a);
}

TEST(QntpDystrarray, RemoveShortAndLongEntries) {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  std::string longer(300, 'z');
  ASSERT_EQ(QNTP_dystrarray_add(a, "a", -1), 1);
  ASSERT_EQ(QNTP_dystrarray_add(a, longer.c_str(), -1), 1);
  ASSERT_EQ(QNTP_dystrarray_add(a, "c", -1), 1);
  // "a" and "c" take 4 bytes each and the 300-byte text 304. Removing the middle entry must find
  // that size without help from its length byte, which is only 255.
  EXPECT_EQ(a->count, 4u + 304u + 4u);
  ASSERT_EQ(QNTP_dystrarray_remove(a, 1), 1);
  EXPECT_EQ(a->count, 8u);
  EXPECT_EQ(texts(a), (std::vector<std::string>{"a", "c"}));
  ASSERT_EQ(QNTP_dystrarray_remove(a, 0), 1);
  // Index 0 is removed twice since the remaining entry slides to the front.
  ASSERT_EQ(QNTP_dystrarray_remove(a, 0), 1);
  EXPECT_EQ(QNTP_dystrarray_sz(a), 0u);
  QNTP_dystrarray_delete(a);
}

TEST(QntpDystrarray, ClearAndCopy) {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  ASSERT_EQ(QNTP_dystrarray_add(a, "abcdefgh", -1), 1);
  void *buf = a->data;
  ASSERT_EQ(QNTP_dystrarray_clear(a, 2), 1);
  EXPECT_EQ(a->data, buf);
  EXPECT_EQ(raw(a), (std::vector<uint8_t>{2, 0, 2, 0}));
  ASSERT_EQ(QNTP_dystrarray_add(a, "abcdefgh", -1), 1);
  // Only the length byte and the byte after it are written: the rest keeps the old bytes.
  ASSERT_EQ(QNTP_dystrarray_clearcustom(a, 1, 6), 1);
  // Before this clear the buffer began 2, 0, 2, 0, 12, 'a'. One 6-byte entry now covers those
  // bytes, and only the first two are rewritten, here as 6 and 0.
  EXPECT_EQ(raw(a), (std::vector<uint8_t>{6, 0, 2, 0, 12, 'a'}));
  EXPECT_EQ(texts(a), (std::vector<std::string>{""}));
  ASSERT_EQ(QNTP_dystrarray_replace(a, 0, "xyz", -1), 1);
  // Writing a text into the entry zeroes the fill, so the leftover 12 and 'a' are gone.
  EXPECT_EQ(raw(a), (std::vector<uint8_t>{6, 'x', 'y', 'z', 0, 0}));

  QNTP_dystrarray *b = QNTP_dystrarray_new(5);
  // The source comes first. The five entries of b are discarded, and b keeps a buffer of its own,
  // so both lists must be deleted.
  ASSERT_EQ(QNTP_dystrarray_copy(a, b), 1);
  EXPECT_EQ(raw(b), raw(a));
  EXPECT_NE(b->data, a->data);
  QNTP_dystrarray_delete(a);
  QNTP_dystrarray_delete(b);
}

// clearcustom leaves old bytes in the fill; walking must still step by the length byte, or it
// lands inside the entry and hands out texts that are not texts.
TEST(QntpDystrarray, NextStepsOverStaleFill) {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  ASSERT_EQ(QNTP_dystrarray_add(a, std::string(220, 'q').c_str(), -1), 1);
  ASSERT_EQ(QNTP_dystrarray_clearcustom(a, 2, 200), 1);
  // Confirms that old bytes really are left right after the first entry's NUL; without them the
  // walk below would prove nothing.
  EXPECT_EQ(static_cast<const uint8_t *>(a->data)[2], 'q');
  EXPECT_EQ(QNTP_dystrarray_sz(a), 2u);
  EXPECT_EQ(texts(a), (std::vector<std::string>{"", ""}));
  expect_next_agrees(a);
  QNTP_dystrarray_delete(a);
}

TEST(QntpDystrarray, BrokenArrayIsReportedNotLooped) {
  QNTP_dystrarray *a = QNTP_dystrarray_new(0);
  ASSERT_EQ(QNTP_dystrarray_add(a, "ab", -1), 1);
  ASSERT_EQ(QNTP_dystrarray_add(a, "cd", -1), 1);
  // Both entries take 6 bytes, so offset 6 is the start of the second. A length of 0 there would
  // keep a walk on the same spot forever; the size call must stop, report 6 of 12 bytes and return
  // 0.
  static_cast<uint8_t *>(a->data)[6] = 0;  // second length byte
  testing::internal::CaptureStderr();
  EXPECT_EQ(QNTP_dystrarray_sz(a), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Internal structure of dystrarray corrupted: expected size 12, found 6.\n");
  EXPECT_EQ(QNTP_dystrarray_idx(a, 2), nullptr);
  // Entry 1 can still be found, since reaching it only needs the intact length byte of entry 0.
  // Index 2 would have to step over the broken one.
  EXPECT_NE(QNTP_dystrarray_idx(a, 1), nullptr);
  QNTP_dystrarray_delete(a);
}

TEST(QntpDystrarray, StoredFormRoundTrip) {
  for (int swap = 0; swap < 2; ++swap) {
    QNTP_dystrarray *a = QNTP_dystrarray_new(1);
    ASSERT_EQ(QNTP_dystrarray_add(a, "noun", -1), 1);
    ASSERT_EQ(QNTP_dystrarray_add(a, std::string(400, 'v').c_str(), -1), 1);
    uint64_t sz = QNTP_dystrarray_write_sz(a);
    // The stored form is a 4-byte count followed by the entry bytes: 2 + 8 + 404 = 414 here, so
    // 418 in all.
    EXPECT_EQ(sz, 4u + a->count);
    std::vector<char> buf(sz + 8, '\x7f');
    char *end = QNTP_dystrarray_write(a, buf.data(), swap);
    ASSERT_EQ(end, buf.data() + sz);
    uint32_t count;
    std::memcpy(&count, buf.data(), 4);
    // With swap set the count is stored in the opposite byte order and has to be turned back
    // before comparing. The entries are single bytes and come back unchanged either way.
    if (swap) count = __builtin_bswap32(count);
    EXPECT_EQ(count, a->count);

    FILE *f = std::tmpfile();
    std::fwrite(buf.data(), 1, sz, f);
    std::rewind(f);
    QNTP_dystrarray *b = nullptr;
    // The result is one more than the byte count, 415 here, and not the 418 bytes occupied in the
    // file.
    EXPECT_EQ(QNTP_dystrarray_read(f, &b, swap), 1 + static_cast<int64_t>(a->count));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(raw(b), raw(a));
    EXPECT_EQ(texts(b), texts(a));
    EXPECT_EQ(b->grow_step, 1u);
    std::fclose(f);
    QNTP_dystrarray_delete(a);
    QNTP_dystrarray_delete(b);
  }
  EXPECT_EQ(QNTP_dystrarray_write_sz(nullptr), 4u);
  // Filled with ones so that the zeros checked below must have been written. A null list is stored
  // as a bare count of 0.
  char four[4] = {1, 1, 1, 1};
  EXPECT_EQ(QNTP_dystrarray_write(nullptr, four, 0), four + 4);
  EXPECT_EQ(std::memcmp(four, "\0\0\0\0", 4), 0);
}

}  // namespace
