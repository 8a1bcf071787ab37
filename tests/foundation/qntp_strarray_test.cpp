/*
 * Checks arrays of C strings against fixed expectations: splitting, editing, searching, joining,
 * ownership of the texts, and the byte form that is written to and read from files. Contents are
 * compared through texts(), which copies an array into standard strings. Two kinds of array matter
 * here: one that owns separate copies and can be edited, and one whose texts lie in a single
 * block, which allows removal but refuses to add, replace or insert. Double frees and leaks fail
 * no expectation by themselves, so those checks need the address and leak sanitizers switched on.
 */
#include "foundation/qntp_strarray.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_strcarray.h"

namespace {

// Stays below the reported size, because idx gives null past the end and a std::string cannot be
// built from null.
std::vector<std::string> texts(const QNTP_strarray *a) {
  std::vector<std::string> v;
  for (uint32_t i = 0; i < QNTP_strarray_sz(a); ++i) v.push_back(QNTP_strarray_idx(a, i));
  return v;
}

using Texts = std::vector<std::string>;

// Adds no terminator: the caller's bytes must already hold the NUL of each text. The memory comes
// from QNTP_malloc because an array that takes the block over also releases it.
char *block_of(const std::string &bytes) {
  char *b = static_cast<char *>(QNTP_malloc(bytes.size()));
  std::memcpy(b, bytes.data(), bytes.size());
  return b;
}

TEST(QntpStrarray, SplitTable) {
  struct Case {
    const char *in;
    int64_t n;
    const char *delim;
    Texts want;
  };
  // n is the number of bytes to look at, with -1 meaning up to the NUL. The delimiter is matched
  // as a whole string, so " = " splits "key = value" once. A delimiter at the start gives an empty
  // first text, but one at the end gives no empty last text. With n = 3, "a,b,c" is read as "a,b"
  // and yields two texts.
  const Case cases[] = {
      {"a,b", -1, ",", {"a", "b"}},
      {"a,,b", -1, ",", {"a", ",b"}},  // the byte after a delimiter never starts another one
      {",a", -1, ",", {"", "a"}},
      {"a,", -1, ",", {"a"}},
      {"", -1, ",", {}},
      {"x:y", -1, ":", {"x", "y"}},
      {"x:", -1, ":", {"x"}},
      {"key = value", -1, " = ", {"key", "value"}},
      {"a = ", -1, " = ", {"a"}},
      {"a,b,c", 3, ",", {"a", "b"}},
      {"a,b", 0, ",", {}},
      {"ab =", 4, " = ", {"ab ="}},  // a delimiter may not reach past n
      {"one\ntwo\n\nfour", -1, "\n", {"one", "two", "\nfour"}},
  };
  for (const Case &c : cases) {
    QNTP_strarray *a = QNTP_strarray_split(c.in, c.n, c.delim, static_cast<int64_t>(std::strlen(c.delim)));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(texts(a), c.want) << c.in << " n=" << c.n;
    // Split arrays grow by other settings than those from QNTP_strarray_new, which are 1 and 256
    // in the editing test below.
    EXPECT_EQ(a->arr.grow_step, 512u);
    EXPECT_EQ(a->arr.init_capacity, 4096u);
    QNTP_strarray_delete(a);
  }
  // An empty delimiter and a null input are refused with null, unlike an empty text, which gives
  // an empty array.
  EXPECT_EQ(QNTP_strarray_split("a", -1, ",", 0), nullptr);
  EXPECT_EQ(QNTP_strarray_split(nullptr, -1, ",", 1), nullptr);
}

TEST(QntpStrarray, SplitCharsAndWhiteSpaceTable) {
  struct Case {
    bool ws;
    const char *in;
    int64_t n;
    const char *set;
    Texts want;
  };
  // Here a run of set characters counts as one separator, so "a,;b" gives two texts with nothing
  // between them. A run at the start still leaves an empty first text, whereas the white space
  // split drops leading blanks. An empty set leaves the text whole. The "x\0y" row shows that a
  // NUL ends the input even when n reaches past it.
  const Case cases[] = {
      {false, "a,;b", -1, ",;", {"a", "b"}},
      {false, ",;a", -1, ",;", {"", "a"}},
      {false, "a;;", -1, ",;", {"a"}},
      {false, "a,b;c", -1, "", {"a,b;c"}},
      {false, "", -1, "", {}},
      {false, "a,b", 0, ",", {}},
      {false, "a,b,c", 4, ",", {"a", "b"}},
      {true, "  a  bb ", 8, nullptr, {"a", "bb"}},
      {true, "\tone\r\ntwo", -1, nullptr, {"one", "two"}},
      {true, "abc def", 5, nullptr, {"abc", "d"}},
      {true, "   ", -1, nullptr, {}},
      {true, "x\0y", 3, nullptr, {"x"}},
  };
  for (const Case &c : cases) {
    QNTP_strarray *a = c.ws ? QNTP_strarray_split_ws(c.in, c.n) : QNTP_strarray_split_chars(c.in, c.n, c.set);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(texts(a), c.want) << c.in << " n=" << c.n;
    QNTP_strarray_delete(a);
  }
}

TEST(QntpStrarray, AddReplaceInsertRemove) {
  QNTP_strarray *a = QNTP_strarray_new();
  EXPECT_EQ(a->arr.grow_step, 1u);
  EXPECT_EQ(a->arr.init_capacity, 256u);
  // The length cuts the copy: 3 bytes of "alpha" are stored as "alp", and -1 takes the text up to
  // its NUL.
  ASSERT_EQ(QNTP_strarray_add(a, "alpha", 3), 1);
  ASSERT_EQ(QNTP_strarray_add(a, "beta", -1), 1);
  ASSERT_EQ(QNTP_strarray_add(a, "g", 10), 1);  // stops at the NUL
  ASSERT_EQ(QNTP_strarray_add_nocopy(a, static_cast<char *>(QNTP_malloc(4))), 1);
  EXPECT_EQ(texts(a), (Texts{"alp", "beta", "g", ""}));
  ASSERT_EQ(QNTP_strarray_replace(a, 1, "BETAMAX", 4), 1);
  // The new text may be part of the old one, which replace frees.
  ASSERT_EQ(QNTP_strarray_replace(a, 0, QNTP_strarray_idx(a, 0) + 1, -1), 1);
  // There are four entries at this point, so index 4 is the first one out of range, and replace
  // does not append.
  EXPECT_EQ(QNTP_strarray_replace(a, 4, "x", 1), 0);
  // Insert clamps its position instead of failing: -3 becomes the front and 99 the end.
  ASSERT_EQ(QNTP_strarray_insert_item(a, "first", -1, -3), 1);
  ASSERT_EQ(QNTP_strarray_insert_item(a, "last", -1, 99), 1);
  EXPECT_EQ(texts(a), (Texts{"first", "lp", "BETA", "g", "", "last"}));
  // Removing "g" at index 3 leaves five entries, which makes index 5 invalid for the calls that
  // follow.
  ASSERT_EQ(QNTP_strarray_remove_item(a, 3), 1);
  EXPECT_EQ(QNTP_strarray_remove_item(a, 5), 0);
  EXPECT_EQ(texts(a), (Texts{"first", "lp", "BETA", "", "last"}));
  EXPECT_EQ(QNTP_strarray_idx(a, 5), nullptr);
  EXPECT_EQ(QNTP_strarray_idx(a, -1), nullptr);
  QNTP_strarray_clear(a);
  EXPECT_EQ(QNTP_strarray_sz(a), 0u);
  QNTP_strarray_delete(a);  // LeakSanitizer: every copy was freed exactly once
}

TEST(QntpStrarray, HasStrAndJoin) {
  QNTP_strarray *a = QNTP_strarray_split("abc a b", -1, " ", 1);
  struct Case {
    const char *text;
    int64_t n;
    int want;
  };
  // The search is a prefix test: "ab" is found because "abc" begins with it, while "abcd" is
  // longer than any entry. With n = 3 "abcd" is compared as "abc" and found. The empty text is a
  // prefix of any entry, so it fails only on the array without entries.
  const Case cases[] = {{"ab", -1, 1}, {"abc", -1, 1}, {"abcd", -1, 0}, {"abcd", 3, 1}, {"x", -1, 0}, {"", -1, 1}};
  for (const Case &c : cases) EXPECT_EQ(QNTP_strarray_has_str(a, c.text, c.n), c.want) << c.text;
  EXPECT_EQ(QNTP_strarray_has_str(nullptr, "a", -1), 0);
  QNTP_strarray *e = QNTP_strarray_new();
  EXPECT_EQ(QNTP_strarray_has_str(e, "", -1), 0);

  struct Join {
    const QNTP_strarray *a;
    const char *sep;
    const char *want;
  };
  QNTP_strarray *one = QNTP_strarray_split("only", -1, ",", 1);
  // Separators go between entries only, so one entry comes back unchanged and an empty array gives
  // an empty string, not null.
  const Join joins[] = {{a, " ", "abc a b"}, {a, ", ", "abc, a, b"}, {a, "", "abcab"}, {e, "-", ""}, {one, "-", "only"}};
  for (const Join &j : joins) {
    char *s = QNTP_strarray_join(j.a, j.sep);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, j.want);
    // The joined string is a new allocation that belongs to the caller.
    QNTP_free(s);
  }
  EXPECT_EQ(QNTP_strarray_join(nullptr, " "), nullptr);
  EXPECT_EQ(QNTP_strarray_join(a, nullptr), nullptr);
  QNTP_strarray_delete(a);
  QNTP_strarray_delete(e);
  QNTP_strarray_delete(one);
}

// A block array owns its block in its own field: removing element 0 must not lose it, and
// nothing may free a pointer into it.
TEST(QntpStrarray, BlockArrayKeepsItsBlockWhateverIsRemoved) {
  struct Case {
    // Applied in order, each index counting in the array as it stands by then: {2, 0} removes
    // "ccc", then "a", and leaves "bb".
    std::vector<int64_t> removals;
    Texts want;
  };
  const Case cases[] = {
      {{0}, {"bb", "ccc"}}, {{1}, {"a", "ccc"}}, {{0, 0, 0}, {}}, {{2, 0}, {"bb"}}, {{}, {"a", "bb", "ccc"}}};
  for (const Case &c : cases) {
    // The length 9 is 2 + 3 + 4 bytes with the NULs. It has to be given, since a string built from
    // the bare literal would end at the first NUL.
    char *block = block_of(std::string("a\0bb\0ccc\0", 9));
    QNTP_strarray *a = QNTP_strarray_new_const(block, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->block, block);
    EXPECT_EQ(a->arr.owns, 0);
    for (int64_t r : c.removals) EXPECT_EQ(QNTP_strarray_remove_item(a, r), 1);
    EXPECT_EQ(texts(a), c.want);
    // Editing in place would free inside the block; new texts would never be freed.
    EXPECT_EQ(QNTP_strarray_replace(a, 0, "x", 1), 0);
    EXPECT_EQ(QNTP_strarray_add(a, "x", 1), 0);
    EXPECT_EQ(QNTP_strarray_insert_item(a, "x", 1, 0), 0);
    EXPECT_EQ(texts(a), c.want);
    QNTP_strarray_delete(a);  // frees the block exactly once (ASan/LSan judge)
  }
}

TEST(QntpStrarray, ClearedBlockArrayBecomesOwning) {
  char *block = block_of(std::string("x\0y\0", 4));
  QNTP_strarray *a = QNTP_strarray_new_const(block, 2);
  // Clearing lets go of the block and makes the array an owning one again. If it kept the block
  // array's state, the add below would be refused with 0.
  QNTP_strarray_clear(a);
  EXPECT_EQ(a->block, nullptr);
  ASSERT_EQ(QNTP_strarray_add(a, "new", -1), 1);
  ASSERT_EQ(QNTP_strarray_replace(a, 0, "newer", -1), 1);
  EXPECT_EQ(texts(a), (Texts{"newer"}));
  QNTP_strarray_delete(a);

  // With no texts the block is not taken: the caller still owns it.
  char *kept = block_of(std::string("z\0", 2));
  QNTP_strarray *e = QNTP_strarray_new_const(kept, 0);
  EXPECT_EQ(e->block, nullptr);
  QNTP_strarray_delete(e);
  // The array is already deleted, so this would be a double free if a count of 0 had handed the
  // block over.
  QNTP_free(kept);
}

TEST(QntpStrarray, StoredFormBytesAndRoundTrip) {
  QNTP_strarray *a = QNTP_strarray_new();
  QNTP_strarray_add(a, "ab", -1);
  QNTP_strarray_add(a, "", -1);
  for (int swap = 0; swap < 2; ++swap) {
    // 12 bytes are 4 for the count, 4 for the total text length, 3 for "ab" with its NUL and 1 for
    // the empty text's NUL.
    ASSERT_EQ(QNTP_strarray_write_sz(a), 12u);
    std::vector<char> buf(12);
    ASSERT_EQ(QNTP_strarray_write(a, buf.data(), swap), buf.data() + 12);
    // Only the two header numbers change with swap; the text bytes stay as they are. The unswapped
    // form expected here has the low byte first, so the test assumes a little-endian machine.
    const std::string want = swap ? std::string("\0\0\0\2\0\0\0\4ab\0\0", 12) : std::string("\2\0\0\0\4\0\0\0ab\0\0", 12);
    EXPECT_EQ(std::string(buf.data(), 12), want);
    FILE *f = std::tmpfile();
    std::fwrite(buf.data(), 1, buf.size(), f);
    std::rewind(f);
    QNTP_strarray *b = nullptr;
    // The result counts items read, not bytes: two header numbers plus four text bytes.
    EXPECT_EQ(QNTP_strarray_read(f, &b, swap), 2 + 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(texts(b), (Texts{"ab", ""}));
    // What is read back lies in one block, so it is a block array, although the array that was
    // written owned its copies.
    EXPECT_EQ(b->arr.owns, 0);
    EXPECT_NE(b->block, nullptr);
    EXPECT_EQ(b->arr.grow_step, 1u);
    // The same bytes are now read as the compact type, which must accept them and write them out
    // again unchanged.
    std::rewind(f);
    QNTP_strcarray *c = nullptr;
    EXPECT_EQ(QNTP_strcarray_read(f, &c, swap), 2 + 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QNTP_strcarray_sz(c), 2u);
    EXPECT_STREQ(QNTP_strcarray_idx(c, 0), "ab");
    EXPECT_STREQ(QNTP_strcarray_idx(c, 1), "");
    EXPECT_EQ(QNTP_strcarray_idx(c, 2), nullptr);
    EXPECT_EQ(QNTP_strcarray_write_sz(c), 12u);
    std::vector<char> cbuf(12);
    ASSERT_EQ(QNTP_strcarray_write(c, cbuf.data(), swap), cbuf.data() + 12);
    EXPECT_EQ(cbuf, buf);
    std::fclose(f);
    QNTP_strarray_delete(b);
    QNTP_strcarray_delete(c);
  }
  QNTP_strarray_delete(a);

  // A null array is stored as an empty one: a header of two zeros.
  EXPECT_EQ(QNTP_strarray_write_sz(nullptr), 8u);
  char head[8];
  // Filled with a nonzero pattern first, so the zeros checked below must have been written by the
  // call.
  std::memset(head, 0x55, sizeof head);
  EXPECT_EQ(QNTP_strarray_write(nullptr, head, 0), head + 8);
  EXPECT_EQ(std::string(head, 8), std::string(8, '\0'));
  EXPECT_EQ(QNTP_strcarray_write_sz(nullptr), 8u);
}

TEST(QntpStrarray, ZeroCountReadsAsEmpty) {
  FILE *f = std::tmpfile();
  std::fwrite(std::string(8, '\0').data(), 1, 8, f);
  std::rewind(f);
  QNTP_strarray *a = nullptr;
  // Only the two header numbers are read. For a count of 0 this reader hands out an empty array,
  // while the compact one below hands out null.
  EXPECT_EQ(QNTP_strarray_read(f, &a, 0), 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(QNTP_strarray_sz(a), 0u);
  EXPECT_EQ(a->block, nullptr);
  std::rewind(f);
  QNTP_strcarray *c = reinterpret_cast<QNTP_strcarray *>(&f);  // must be overwritten
  EXPECT_EQ(QNTP_strcarray_read(f, &c, 0), 2);
  EXPECT_EQ(c, nullptr);
  std::fclose(f);
  QNTP_strarray_delete(a);
}

TEST(QntpStrcarray, ConstBlock) {
  // 4 + 4 + 1 bytes: the last NUL alone is the third, empty text.
  char *block = block_of(std::string("one\0two\0\0", 9));
  QNTP_strcarray *c = QNTP_strcarray_new_const(block, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(QNTP_strcarray_sz(c), 3u);
  EXPECT_STREQ(QNTP_strcarray_idx(c, 1), "two");
  EXPECT_STREQ(QNTP_strcarray_idx(c, 2), "");
  EXPECT_EQ(QNTP_strcarray_idx(c, -1), nullptr);
  QNTP_strcarray_delete(c);
  // This buffer is on the stack, so the refused call must not try to free it.
  char dummy[2] = "a";
  EXPECT_EQ(QNTP_strcarray_new_const(dummy, 0), nullptr);
  EXPECT_EQ(QNTP_strcarray_sz(nullptr), 0u);
  QNTP_strcarray_delete(nullptr);
}

}  // namespace
