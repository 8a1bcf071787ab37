/*
 * Exercises the growable byte string behind QNTP_dystr, mostly by comparing it with literals or
 * with a std::string taken through the same steps. Tests create a handle, edit it, read it back
 * through its size and address, and delete it. Capacity and buffer address are read straight from
 * s->arr, because they show whether an edit grew, moved or kept the storage. Many cases start with
 * tiny growth settings so that ordinary edits relocate the buffer, which matters most when the
 * source bytes lie inside the string itself.
 */
#include "foundation/qntp_dystr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Built from address and size rather than from the address alone, so a NUL inside the text does
// not cut the comparison short.
std::string text(const QNTP_dystr *s) { return std::string(QNTP_dystr_cstr(s), QNTP_dystr_sz(s)); }

// The invariant every operation must keep: count = length + 1 and a NUL after the text.
void expect_terminated(const QNTP_dystr *s) {
  // A failed ASSERT in a void helper returns from the helper only; the calling test carries on
  // after it.
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->arr->count, QNTP_dystr_sz(s) + 1);
  EXPECT_EQ(QNTP_dystr_cstr(s)[QNTP_dystr_sz(s)], '\0');
}

TEST(QntpDystr, NewEmptyAndWithText) {
  QNTP_dystr *e = QNTP_dystr_new(nullptr, 0);
  expect_terminated(e);
  EXPECT_EQ(QNTP_dystr_sz(e), 0u);
  EXPECT_STREQ(QNTP_dystr_cstr(e), "");
  EXPECT_EQ(e->arr->grow_step, 8u);
  EXPECT_EQ(e->arr->init_capacity, 256u);
  QNTP_dystr_delete(e);

  // A NULL text with n reserves room for n bytes, so the next n bytes need no growth.
  QNTP_dystr *h = QNTP_dystr_new(nullptr, 1000);
  expect_terminated(h);
  EXPECT_GE(h->arr->capacity, 1000u);
  void *buf = h->arr->data;
  // 999 bytes plus the closing NUL make exactly 1000, so the reserved room is just enough and the
  // buffer address must stay the same.
  std::string k(999, 'k');
  ASSERT_EQ(QNTP_dystr_append(h, k.c_str(), -1), 1);
  EXPECT_EQ(h->arr->data, buf);
  QNTP_dystr_delete(h);

  // The arguments after the text are its length, the growth step and the initial capacity. A
  // length of 3 takes only "abc" out of the six bytes.
  QNTP_dystr *t = QNTP_dystr_newcustom("abcdef", 3, 4, 16);
  expect_terminated(t);
  EXPECT_EQ(text(t), "abc");
  EXPECT_EQ(t->arr->grow_step, 4u);
  QNTP_dystr_delete(t);
}

TEST(QntpDystr, AppendCopiesExactlyNBytesIncludingNuls) {
  QNTP_dystr *s = QNTP_dystr_new("x", -1);
  const char ab0[] = {'a', 'b', '\0'};
  ASSERT_EQ(QNTP_dystr_append(s, ab0, 3), 1);
  expect_terminated(s);
  EXPECT_EQ(QNTP_dystr_sz(s), 4u);
  // Five bytes are compared: x, a, b, the NUL that was appended as data, and the terminator behind
  // it. A string comparison would stop at the first NUL and miss the last one.
  EXPECT_EQ(std::memcmp(QNTP_dystr_cstr(s), "xab\0", 5), 0);
  ASSERT_EQ(QNTP_dystr_append(s, "cd", -1), 1);
  EXPECT_EQ(QNTP_dystr_sz(s), 6u);
  // A null piece is refused when it claims bytes, but a null piece of length 0 is a successful
  // append of nothing.
  EXPECT_EQ(QNTP_dystr_append(s, nullptr, 2), 0);
  EXPECT_EQ(QNTP_dystr_append(s, nullptr, 0), 1);
  EXPECT_EQ(QNTP_dystr_sz(s), 6u);
  QNTP_dystr_delete(s);
}

TEST(QntpDystr, MultiPieceAppends) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  // Each piece has its own length: -1 measures up to the NUL, while 2 takes only "cd" from "cdef".
  ASSERT_EQ(QNTP_dystr_append2(s, "ab", -1, "cdef", 2), 1);
  ASSERT_EQ(QNTP_dystr_append3(s, "-", 1, "", -1, "e", -1), 1);
  ASSERT_EQ(QNTP_dystr_append4(s, "1", 1, "2", 1, "3", 1, "4", -1), 1);
  expect_terminated(s);
  EXPECT_EQ(text(s), "abcd-e1234");
  // One bad piece fails the whole call and leaves the text as it was.
  EXPECT_EQ(QNTP_dystr_append2(s, "zz", -1, nullptr, 1), 0);
  EXPECT_EQ(text(s), "abcd-e1234");
  QNTP_dystr_delete(s);
}

// Appending the string's own text must survive the growth that moves its buffer.
TEST(QntpDystr, AppendingItsOwnTextAcrossGrowth) {
  struct Case {
    const char *start;
    int pieces;
  };
  const Case cases[] = {{"abcdefgh", 1}, {"0123456789", 2}, {"xy", 4}};
  for (const Case &c : cases) {
    // With a step and an initial capacity of 1 there is no slack, so each round's append has to
    // move the buffer. That is the condition under test, and the address check below confirms it.
    QNTP_dystr *s = QNTP_dystr_newcustom(c.start, -1, 1, 1);
    std::string want = c.start;
    for (int round = 0; round < 6; ++round) {
      void *before = s->arr->data;
      const char *self = QNTP_dystr_cstr(s);
      uint32_t n = QNTP_dystr_sz(s);
      int ok = 0;
      // The copy is taken before the append, since self may point into released storage afterwards
      // and could not be used to build the expected text.
      std::string piece(self, n);
      if (c.pieces == 1) ok = QNTP_dystr_append(s, self, n);
      if (c.pieces == 2) ok = QNTP_dystr_append2(s, self, n, self + 1, 2);
      // The four pieces are the whole text, a bar, the first byte and the last byte. Round 0 turns
      // "xy" into "xyxy|xy", and n is the length before the call, so self + n - 1 is the old last
      // byte.
      if (c.pieces == 4) ok = QNTP_dystr_append4(s, self, -1, "|", 1, self, 1, self + n - 1, 1);
      ASSERT_EQ(ok, 1);
      if (c.pieces == 1) want += piece;
      if (c.pieces == 2) want += piece + piece.substr(1, 2);
      if (c.pieces == 4) want += piece + "|" + piece.substr(0, 1) + piece.substr(n - 1, 1);
      EXPECT_NE(s->arr->data, before) << "the buffer was expected to move";
      EXPECT_EQ(text(s), want) << c.start << " round " << round;
      expect_terminated(s);
    }
    QNTP_dystr_delete(s);
  }
}

TEST(QntpDystr, ReplaceIncludingFromItself) {
  QNTP_dystr *s = QNTP_dystr_newcustom("hello world", -1, 1, 1);
  // The source is the tail of the text being overwritten: offset 6 is where "world" starts, and
  // those bytes must reach the front intact.
  ASSERT_EQ(QNTP_dystr_replace(s, QNTP_dystr_cstr(s) + 6, -1), 1);
  EXPECT_EQ(text(s), "world");
  expect_terminated(s);
  // Here source and destination begin at the same address, so the replacement amounts to a cut to
  // three bytes.
  ASSERT_EQ(QNTP_dystr_replace(s, QNTP_dystr_cstr(s), 3), 1);
  EXPECT_EQ(text(s), "wor");
  ASSERT_EQ(QNTP_dystr_replace(s, "a much longer text than before", -1), 1);
  EXPECT_EQ(text(s), "a much longer text than before");
  ASSERT_EQ(QNTP_dystr_replace(s, nullptr, 0), 1);
  EXPECT_EQ(text(s), "");
  expect_terminated(s);
  QNTP_dystr_delete(s);
}

TEST(QntpDystr, TruncateDeleteAndInsertTable) {
  enum Op { kTruncate, kDeleteUpto, kDeleteRange, kInsert };
  struct Case {
    Op op;
    const char *start;
    // For truncate, a is the length to keep; for the deletes it is a count or a start; for insert
    // it is the position. Only the range delete passes b on, as its count.
    int64_t a, b;
    const char *ins;
    const char *want;
  };
  // Out-of-range values are clamped and still count as success. A range delete at -2 with count 3
  // starts at 0 and keeps the full count, so "abcdef" becomes "def"; a start at the end removes
  // nothing, and an insert at 100 lands at the end.
  const Case cases[] = {
      {kTruncate, "abcdef", 3, 0, nullptr, "abc"},
      {kTruncate, "abcdef", 100, 0, nullptr, "abcdef"},
      {kTruncate, "abcdef", 0, 0, nullptr, ""},
      {kDeleteUpto, "abcdef", 2, 0, nullptr, "cdef"},
      {kDeleteUpto, "abcdef", 100, 0, nullptr, ""},
      {kDeleteUpto, "abcdef", 0, 0, nullptr, "abcdef"},
      {kDeleteRange, "abcdef", 3, 100, nullptr, "abc"},
      {kDeleteRange, "abcdef", 1, 2, nullptr, "adef"},
      {kDeleteRange, "abcdef", 0, 6, nullptr, ""},
      {kDeleteRange, "abcdef", 0, 7, nullptr, ""},
      {kDeleteRange, "abcdef", 6, 1, nullptr, "abcdef"},
      {kDeleteRange, "abcdef", 2, 0, nullptr, "abcdef"},
      {kDeleteRange, "abcdef", -2, 3, nullptr, "def"},
      {kInsert, "abcdef", 2, 0, "XY", "abXYcdef"},
      {kInsert, "abcdef", 100, 0, "XY", "abcdefXY"},
      {kInsert, "abcdef", 0, 0, "XYZ", "XYZabcdef"},
      {kInsert, "abcdef", 1, 0, "", "abcdef"},
  };
  for (const Case &c : cases) {
    QNTP_dystr *s = QNTP_dystr_new(c.start, -1);
    int ok = 0;
    switch (c.op) {
      case kTruncate: ok = QNTP_dystr_truncate(s, c.a); break;
      case kDeleteUpto: ok = QNTP_dystr_delete_upto(s, c.a); break;
      case kDeleteRange: ok = QNTP_dystr_delete_range(s, c.a, c.b); break;
      case kInsert: ok = QNTP_dystr_insert_range(s, c.ins, -1, c.a); break;
    }
    EXPECT_EQ(ok, 1) << c.op << " " << c.a;
    EXPECT_EQ(text(s), c.want) << c.op << " " << c.a << " " << c.b;
    expect_terminated(s);
    QNTP_dystr_delete(s);
  }
}

TEST(QntpDystr, InsertTakesAtMostNBytesAndMayComeFromItself) {
  QNTP_dystr *s = QNTP_dystr_newcustom("abc", -1, 1, 1);
  ASSERT_EQ(QNTP_dystr_insert_range(s, "XYZ", 2, 1), 1);
  EXPECT_EQ(text(s), "aXYbc");
  ASSERT_EQ(QNTP_dystr_insert_range(s, "Q", 10, 0), 1);  // strnlen stops at the NUL
  EXPECT_EQ(text(s), "QaXYbc");
  // The piece straddles the insertion point. With "QaXYbc" and position 3, "QaX" stays in place
  // while "Ybc" has to move aside, yet the inserted copy must be the complete old text: "QaX" +
  // "QaXYbc" + "Ybc".
  ASSERT_EQ(QNTP_dystr_insert_range(s, QNTP_dystr_cstr(s), -1, 3), 1);
  EXPECT_EQ(text(s), "QaXQaXYbcYbc");
  expect_terminated(s);
  QNTP_dystr_delete(s);
}

TEST(QntpDystr, ReadlineTable) {
  struct Case {
    const char *in;
    const char *line;
    size_t next;  // offset of the returned address
  };
  // The line keeps its newline, and the returned address is just past it. Without a newline the
  // address is that of the closing NUL, so "last" gives offset 4 and empty input gives back its
  // own start.
  const Case cases[] = {
      {"one\ntwo", "one\n", 4}, {"last", "last", 4}, {"\n", "\n", 1}, {"", "", 0}, {"a\n\nb", "a\n", 2},
  };
  // One string serves all the cases, so each read must replace the previous line rather than add
  // to it.
  QNTP_dystr *s = QNTP_dystr_new("previous content", -1);
  for (const Case &c : cases) {
    const char *next = QNTP_dystr_readline(s, c.in);
    EXPECT_EQ(text(s), c.line);
    EXPECT_EQ(next, c.in + c.next) << c.in;
    expect_terminated(s);
  }
  QNTP_dystr_delete(s);
}

TEST(QntpDystr, ByteMappingTable) {
  enum Op { kLower, kUpper, kReplace, kStrip, kNonAscii };
  struct Case {
    Op op;
    const char *in;
    const char *want;
  };
  // Case mapping touches ASCII letters only and leaves both bytes of a UTF-8 letter alone.
  // Stripping drops the byte wherever it occurs, not just at the ends. Non-ASCII removal writes
  // one space per byte, so a two-byte letter becomes two spaces and the length is unchanged.
  const Case cases[] = {
      {kLower, "AbC-Z\xc3\x84", "abc-z\xc3\x84"},  {kUpper, "abc-z\xc3\xa4", "ABC-Z\xc3\xa4"},
      {kReplace, "a_b_c", "a b c"},                {kStrip, "a--b-c-", "abc"},
      {kStrip, "----", ""},                        {kStrip, "", ""},
      {kNonAscii, "\xc3\xa9t\xc3\xa9", "  t  "},   {kNonAscii, "plain", "plain"},
  };
  for (const Case &c : cases) {
    QNTP_dystr *s = QNTP_dystr_new(c.in, -1);
    switch (c.op) {
      case kLower: QNTP_dystr_asciilower(s); break;
      case kUpper: QNTP_dystr_asciiupper(s); break;
      case kReplace: QNTP_dystr_asciireplace(s, '_', ' '); break;
      case kStrip: QNTP_dystr_asciistrip(s, '-'); break;
      case kNonAscii: QNTP_dystr_remove_non_ascii(s); break;
    }
    EXPECT_EQ(text(s), c.want) << c.in;
    expect_terminated(s);
    QNTP_dystr_delete(s);
  }
}

TEST(QntpDystr, NumberAppends) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  // It is also the value whose negation overflows, which a digit conversion has to allow for.
  ASSERT_EQ(QNTP_dystr_appendint(s, -2147483647 - 1), 1);
  ASSERT_EQ(QNTP_dystr_append(s, " ", 1), 1);
  ASSERT_EQ(QNTP_dystr_appendint(s, 0), 1);
  ASSERT_EQ(QNTP_dystr_append(s, " ", 1), 1);
  // The 3 is the number of decimals, hence "0.050"; the call after it adds a text, a number and a
  // newline in one go.
  ASSERT_EQ(QNTP_dystr_appendfloat(s, 3, 'f', 0.05f), 1);
  ASSERT_EQ(QNTP_dystr_append2intCR(s, " n=", -1, 42), 1);
  EXPECT_EQ(text(s), "-2147483648 0 0.050 n=42\n");
  expect_terminated(s);
  QNTP_dystr_delete(s);
}

// Appends that fit the buffer exactly, miss it by a byte or grow it, from outside the string and
// from its own text while it has room, with clears that keep the buffer and clears that let it
// go: the text is always the one a std::string gets from the same steps.
TEST(QntpDystr, AppendsAtTheBufferEdgeAndClearsKeepTheText) {
  struct Case {
    const char *what;
    uint32_t grow_step, init_capacity;
    bool own_text;    // each append takes the string's own first bytes
    int clear_every;  // clear after this many appends (0: never)
  };
  const Case cases[] = {{"outside, small steps", 1, 1, false, 0},
                        {"outside, room to spare", 64, 64, false, 0},
                        {"own text, room to spare", 64, 64, true, 0},
                        {"own text, small steps", 3, 3, true, 0},
                        {"clears within the first buffer", 64, 64, false, 3},
                        {"clears that let a grown buffer go", 2, 4, false, 5}};
  const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QNTP_dystr *s = QNTP_dystr_newcustom("", 0, c.grow_step, c.init_capacity);
    std::string want;
    for (int k = 1; k <= 40; ++k) {
      // Lengths run 1 to 6 and then 0, so empty appends are covered too. Offsets reach at most 4,
      // which keeps the reads well inside the 36-byte source.
      size_t n = static_cast<size_t>(k % 7);
      if (c.own_text && !want.empty()) {
        // The string can supply no more than it holds, so n is capped. The first append comes from
        // outside because the text is still empty: "b", then "bb", then "bbbb".
        n = n < want.size() ? n : want.size();
        std::string piece = want.substr(0, n);
        ASSERT_EQ(QNTP_dystr_append(s, QNTP_dystr_cstr(s), static_cast<int64_t>(n)), 1);
        want += piece;
      } else {
        ASSERT_EQ(QNTP_dystr_append(s, source.data() + k % 5, static_cast<int64_t>(n)), 1);
        want += source.substr(static_cast<size_t>(k % 5), n);
      }
      ASSERT_EQ(text(s), want) << "append " << k;
      expect_terminated(s);
      ASSERT_LE(s->arr->count, s->arr->capacity);
      // Three appends add at most 4 + 5 + 6 = 15 bytes, which fit a 64-byte buffer with the NUL;
      // five add up to 15 within the first group alone, well past an initial capacity of 4.
      if (c.clear_every && k % c.clear_every == 0) {
        QNTP_dystr_clear(s);
        want.clear();
        ASSERT_EQ(text(s), want);
        expect_terminated(s);
      }
    }
    QNTP_dystr_delete(s);
  }
}

TEST(QntpDystr, ClearKeepsTheBufferWithinTheInitialCapacity) {
  QNTP_dystr *s = QNTP_dystr_new("some text", -1);
  void *buf = s->arr->data;
  QNTP_dystr_clear(s);
  expect_terminated(s);
  EXPECT_EQ(QNTP_dystr_sz(s), 0u);
  EXPECT_EQ(s->arr->data, buf);
  QNTP_dystr_delete(s);
}

TEST(QntpDystr, HugeLengthsFailAndLeaveTheText) {
  QNTP_dystr *s = QNTP_dystr_new("keep", -1);
  EXPECT_EQ(QNTP_dystr_extend(s, int64_t{1} << 31), 0);
  // Each length would fit by itself, but together they make 2^31. The sum has to be refused before
  // copying starts, since the literals hold far fewer bytes than claimed.
  EXPECT_EQ(QNTP_dystr_append2(s, "a", int64_t{1} << 30, "b", int64_t{1} << 30), 0);
  EXPECT_EQ(text(s), "keep");
  expect_terminated(s);
  QNTP_dystr_delete(s);
}

TEST(QntpDystr, NullHandleIsTolerated) {
  // On a null handle the size is 0, the address is null and the edits report 0. The calls without
  // a checked result only have to return.
  EXPECT_EQ(QNTP_dystr_sz(nullptr), 0u);
  EXPECT_EQ(QNTP_dystr_cstr(nullptr), nullptr);
  EXPECT_EQ(QNTP_dystr_append(nullptr, "a", 1), 0);
  EXPECT_EQ(QNTP_dystr_extend(nullptr, 1), 0);
  EXPECT_EQ(QNTP_dystr_replace(nullptr, "a", 1), 0);
  EXPECT_EQ(QNTP_dystr_readline(nullptr, "a"), nullptr);
  QNTP_dystr_clear(nullptr);
  QNTP_dystr_asciistrip(nullptr, 'a');
  QNTP_dystr_printf(nullptr);
  QNTP_dystr_delete(nullptr);
}

}  // namespace

// JSON strings: quotes, backslashes and control bytes escaped; other bytes (UTF-8) as they are.
TEST(QntpDystr, AppendJsonEscapesWhatJsonNeeds) {
  struct Case {
    const char *text, *json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there\nline", "\"tab\\there\\nline\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case &c : cases) {
    QNTP_dystr *s = QNTP_dystr_new("", -1);
    EXPECT_EQ(QNTP_dystr_append_json(s, c.text), 1);
    EXPECT_STREQ(QNTP_dystr_cstr(s), c.json) << c.text;
    QNTP_dystr_delete(s);
  }
  QNTP_dystr *s = QNTP_dystr_new("x", -1);
  // A null text is written as an empty JSON string, and the quotes go after the existing "x"
  // instead of replacing it.
  EXPECT_EQ(QNTP_dystr_append_json(s, nullptr), 1);
  EXPECT_STREQ(QNTP_dystr_cstr(s), "x\"\"");
  QNTP_dystr_delete(s);
  EXPECT_EQ(QNTP_dystr_append_json(nullptr, "a"), 0);
}
