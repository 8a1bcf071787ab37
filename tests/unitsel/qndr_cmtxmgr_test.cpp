/*
 * Checks a voice's store of cost matrices from adding and filling them to saving and reloading
 * them. The tests go through the Store fixture, which builds a voice whose manager owns the
 * matrices. Costs are set by name through the voice and read back through the matrix pointer.
 * Refused calls return 0, and most also leave a message in the voice's error buffer, which a test
 * must clear before it compares the next one. The last test turns a store into bytes with
 * image_of, loads it again and then feeds the loader damaged images.
 */
#include "unitsel/qndr_cmtxmgr.h"

#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <string>
#include <vector>

#include "tests/unitsel/unitsel_fixture.h"
#include "unitsel/qndr_cfmgr.h"

namespace {

struct Store {
  QNDR_voice *v;
  Store() {
    v = ustest::make_voice(0, ustest::fixture_phones(), {});
    // The store made here holds four matrices: RefusalsTable adds four and has the fifth refused.
    QNDR_cfmgr_add_cfmgr(v, 4, 4, 0);
  }
  ~Store() { QNDR_voice_delete(v); }
  QNDR_cmtxmgr *store() const { return v->cfmgr->cmtx; }
  std::string errors() const { return QNDR_buf_get(QNDR_voice_error(v)); }
};

TEST(QndrCmtxmgr, ByteAndFloatMatrices) {
  Store s;
  ASSERT_EQ(QNDR_cmtxmgr_add_cmtx(s.v, "cls", -1, 2, 5), 1);
  ASSERT_EQ(QNDR_cmtxmgr_add_cmtx(s.v, "tijhp_float", -1, 1, 4), 1);
  ASSERT_EQ(QNDR_cmtxmgr_add_cmtx(s.v, "float", -1, 1, 3), 1);
  const QNDR_cmtx *b = QNDR_cmtx_get(s.store(), "cls", -1);
  const QNDR_cmtx *f = QNDR_cmtx_get(s.store(), "tijhp_float", -1);
  ASSERT_TRUE(b && f);
  EXPECT_EQ(b->type, static_cast<uint32_t>(QNDR_CMTX_TYPE_BYTE));
  EXPECT_EQ(f->type, static_cast<uint32_t>(QNDR_CMTX_TYPE_FLOAT));
  // The name picks the element type, and the bare name "float" still gives bytes, unlike
  // "tijhp_float".
  EXPECT_EQ(QNDR_cmtx_get(s.store(), "float", -1)->type, static_cast<uint32_t>(QNDR_CMTX_TYPE_BYTE));
  // One plane keeps each unordered pair of distinct indices once: 5 x 4 / 2 = 10.
  EXPECT_EQ(b->triangle, 10u);
  // A byte matrix keeps hundredths and drops the rest: 0.456 is stored as 45 and reads back as
  // 0.45, where rounding would give 0.46.
  EXPECT_EQ(QNDR_cmtxmgr_set_cost(s.v, "cls", -1, 1, 2, 5 - 1, 0.456f), 1);
  EXPECT_FLOAT_EQ(QNDR_cmtx_cost(b, 1, 2, 4), 0.45f);
  EXPECT_FLOAT_EQ(QNDR_cmtx_cost(b, 1, 4, 2), 0.45f);  // one element for both orders
  EXPECT_EQ(QNDR_cmtx_cost(b, 0, 2, 4), 0.0f);
  EXPECT_EQ(QNDR_cmtx_cost(b, 1, 3, 3), 0.0f);
  EXPECT_EQ(QNDR_cmtxmgr_set_cost(s.v, "cls", -1, 0, 3, 3, 0.5f), 0);  // the diagonal is not stored
  // Refusing the diagonal is silent, unlike the refusals in RefusalsTable.
  EXPECT_EQ(s.errors(), "");
  // A float matrix takes values outside 0 to 1, which a byte matrix refuses.
  EXPECT_EQ(QNDR_cmtxmgr_set_cost(s.v, "tijhp_float", -1, 0, 0, 3, -7.25f), 1);
  EXPECT_EQ(QNDR_cmtx_cost(f, 0, 3, 0), -7.25f);
  // The checked read gives -1 for an index one past the size, a plane one past the last, or a
  // negative index.
  EXPECT_EQ(QNDR_cmtx_cost_check(b, 0, 5, 1), -1.0f);
  EXPECT_EQ(QNDR_cmtx_cost_check(b, 2, 1, 0), -1.0f);
  EXPECT_EQ(QNDR_cmtx_cost_check(b, 1, -1, 0), -1.0f);
  EXPECT_FLOAT_EQ(QNDR_cmtx_cost_check(b, 1, 4, 2), 0.45f);
  EXPECT_EQ(QNDR_cfmgr_cmtx(s.v, "cls", -1), b);
}

TEST(QndrCmtxmgr, SquareMatrices) {
  Store s;
  ASSERT_EQ(QNDR_cmtxmgr_add_cmtx_sq(s.v, "sq_float", -1, 4), 1);
  const QNDR_cmtx *m = QNDR_cmtx_get(s.store(), "sq_float", -1);
  // A 4 x 4 square is kept as two triangular planes of size 5. Plane 0 has one order of a pair and
  // plane 1 the other, and the extra index 4 makes room for the diagonal.
  EXPECT_EQ(m->size, 5u);
  EXPECT_EQ(m->planes, 2u);
  ASSERT_EQ(QNDR_cmtxmgr_set_cost_sq(s.v, "sq_float", -1, 1, 3, 1.5f), 1);
  ASSERT_EQ(QNDR_cmtxmgr_set_cost_sq(s.v, "sq_float", -1, 3, 1, 2.5f), 1);
  ASSERT_EQ(QNDR_cmtxmgr_set_cost_sq(s.v, "sq_float", -1, 2, 2, 3.5f), 1);
  EXPECT_EQ(QNDR_cmtx_cost_sq(m, 1, 3), 1.5f);
  EXPECT_EQ(QNDR_cmtx_cost_sq(m, 3, 1), 2.5f);
  EXPECT_EQ(QNDR_cmtx_cost_sq(m, 2, 2), 3.5f);
  EXPECT_EQ(QNDR_cmtx_cost(m, 1, 4, 2), 3.5f);  // the diagonal in plane 1 at pair (4, 2)
  // Index 4 exists in the size 5 planes but lies outside the 4 x 4 square, so the square check
  // refuses it.
  EXPECT_EQ(QNDR_cmtx_cost_check_sq(m, 4, 1), -1.0f);
  EXPECT_EQ(QNDR_cmtx_cost_check_sq(m, 3, 1), 2.5f);
  EXPECT_EQ(QNDR_cmtxmgr_add_cmtx_sq(s.v, "big", -1, 1000), 1);  // 1001 x 2 x 1001 values
}

TEST(QndrCmtxmgr, RefusalsTable) {
  Store s;
  QNDR_cmtxmgr_add_cmtx(s.v, "one", -1, 1, 3);
  QNDR_cmtxmgr_add_cmtx(s.v, "two", -1, 1, 3);
  // Each call is wrapped in a lambda so that it runs inside the loop, after the error buffer has
  // been cleared.
  struct Case {
    std::function<int()> call;
    std::string message;
  } cases[] = {
      {[&] { return QNDR_cmtxmgr_add_cmtx(s.v, "m", -1, 0, 3); }, "Cf: Matrix can't have negative dimensions\n"},
      {[&] { return QNDR_cmtxmgr_add_cmtx(s.v, "m", -1, 3, -1); }, "Cf: Matrix can't have negative dimensions\n"},
      {[&] { return QNDR_cmtxmgr_add_cmtx(s.v, "m", -1, 3, 1300); }, "Cf: Matrix: m is too large\n"},
      {[&] { return QNDR_cmtxmgr_add_cmtx(s.v, "one", -1, 1, 3); }, "Cf: Matrix: one already added\n"},
      {[&] { return QNDR_cmtxmgr_set_cost(s.v, "nope", -1, 0, 0, 1, 0.5f); }, "Cf: Matrix: nope doesn't exist\n"},
      {[&] { return QNDR_cmtxmgr_set_cost(s.v, "one", -1, 1, 0, 1, 0.5f); }, "Cf: Matrix too small for x value\n"},
      {[&] { return QNDR_cmtxmgr_set_cost(s.v, "one", -1, 0, 0, 3, 0.5f); }, "Cf: Matrix too small for c1/c2 value\n"},
      {[&] { return QNDR_cmtxmgr_set_cost(s.v, "one", -1, 0, 0, 1, 1.5f); }, "Cf: Matrix cost value must be between 0-1\n"},
      {[&] { return QNDR_cmtxmgr_set_cost_sq(s.v, "one", -1, 0, 1, 0.5f); }, "Cf: Matrix not setup as a square \n"},
  };
  for (const Case &c : cases) {
    QNDR_buf_clear(QNDR_voice_error(s.v));
    EXPECT_EQ(c.call(), 0) << c.message;
    EXPECT_EQ(s.errors(), c.message);
  }
  // The refused "m" took no place, so these two join "one" and "two" to fill the store.
  QNDR_cmtxmgr_add_cmtx(s.v, "three", -1, 1, 3);
  QNDR_cmtxmgr_add_cmtx(s.v, "four", -1, 1, 3);
  QNDR_buf_clear(QNDR_voice_error(s.v));
  EXPECT_EQ(QNDR_cmtxmgr_add_cmtx(s.v, "five", -1, 1, 3), 0);
  EXPECT_EQ(s.errors(), "Cf: Matrix: can't add five matrix manager is full\n");
  // This voice never had a manager added, so there is no store to search.
  QNDR_voice *bare = ustest::make_voice(0, ustest::fixture_phones(), {});
  EXPECT_EQ(QNDR_cmtxmgr_set_cost(bare, "one", -1, 0, 0, 1, 0.5f), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_voice_error(bare)), "Cf: Matrixs not set up\n");
  QNDR_voice_delete(bare);
}

std::vector<char> image_of(const QNDR_cmtxmgr *s) {
  // Bytes that the fill skipped would keep 0x55, and the returned end must match the size
  // announced beforehand.
  std::vector<char> out(QNDR_cmtxmgr_data_sz(s), '\x55');
  EXPECT_EQ(QNDR_cmtxmgr_fill_data(s, out.data()), out.data() + out.size());
  return out;
}

TEST(QndrCmtxmgr, ImageRoundTripAndCorruptImages) {
  Store s;
  QNDR_cmtxmgr_add_cmtx(s.v, "bytes", -1, 2, 4);
  QNDR_cmtxmgr_add_cmtx_sq(s.v, "sq_float", -1, 3);
  QNDR_cmtxmgr_set_cost(s.v, "bytes", -1, 1, 3, 0, 0.75f);
  QNDR_cmtxmgr_set_cost_sq(s.v, "sq_float", -1, 2, 2, 9.5f);
  std::vector<char> img = image_of(s.store());
  // The byte matrix's values are bytes, the float matrix's floats (12 of each).
  ASSERT_EQ(QNDR_cmtxmgr_desc_sz(s.store()), 5u);
  // Five sections, each described by an element count and a type code.
  uint32_t desc[10];
  EXPECT_EQ(QNDR_cmtxmgr_fill_desc(s.store(), desc), desc + 10);
  const uint32_t values[4] = {12, 0, 12, 2};
  // Skips the first three sections to reach the two value sections. Each matrix has 4 x 3 / 2
  // pairs in 2 planes, so 12 values.
  EXPECT_EQ(std::memcmp(desc + 6, values, sizeof values), 0);
  // Sections 0, 2 and 4 have four-byte elements, sections 1 and 3 single bytes.
  EXPECT_EQ(4u * desc[0] + desc[2] + 4u * desc[4] + desc[6] + 4u * desc[8], img.size());
  uint64_t used = 0;
  QNDR_cmtxmgr *back = QNDR_cmtxmgr_new_const(img.data(), img.size(), &used);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(used, img.size());
  EXPECT_FLOAT_EQ(QNDR_cmtx_cost(QNDR_cmtx_get(back, "bytes", -1), 1, 0, 3), 0.75f);
  EXPECT_EQ(QNDR_cmtx_cost_sq(QNDR_cmtx_get(back, "sq_float", -1), 2, 2), 9.5f);
  EXPECT_EQ(image_of(back), img);
  QNDR_cmtxmgr_delete(back);

  // The explicit length keeps zero bytes, which would otherwise end the string early.
  auto u32 = [](uint32_t x) { return std::string(reinterpret_cast<const char *>(&x), 4); };
  const std::string good(img.begin(), img.end());
  // The handmade images hold a matrix count, zero-terminated names, a size and plane count for
  // each matrix, then the values. "values missing" declares size 3 with one plane, so it needs 3
  // values but has one byte.
  struct Case {
    const char *what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"good", good, true},
      {"empty store", u32(0), true},
      {"short", good.substr(0, 2), false},
      {"count past the bytes", u32(1000) + "a", false},
      {"name without end", u32(1) + "abc", false},
      {"pairs missing", u32(1) + std::string("abc\0", 4), false},
      {"values missing", u32(1) + std::string("abc\0", 4) + u32(3) + u32(1) + "x", false},
      {"size 0", u32(1) + std::string("abc\0", 4) + u32(0) + u32(1), false},
      {"too large", u32(1) + std::string("abc\0", 4) + u32(2000) + u32(2), false},
      {"empty name", u32(1) + std::string("\0\0\0\0", 4) + u32(2) + u32(1) + std::string(4, '\0'), false},
      {"repeated name", u32(2) + std::string("ab\0ab\0\0\0", 8) + u32(2) + u32(1) + u32(2) + u32(1) + std::string(4, '\0'), false},
      {"one byte matrix", u32(1) + std::string("abc\0", 4) + u32(2) + u32(1) + std::string(4, '\0'), true},
  };
  for (const Case &c : cases) {
    QNDR_cmtxmgr *m = QNDR_cmtxmgr_new_const(c.bytes.data(), c.bytes.size(), &used);
    EXPECT_EQ(m != nullptr, c.ok) << c.what;
    if (m) {
      // An image may have bytes left over: "one byte matrix" needs a single value and supplies
      // four bytes.
      EXPECT_LE(used, c.bytes.size()) << c.what;
    }
    // Also runs with null for the refused images.
    QNDR_cmtxmgr_delete(m);
  }
}

}  // namespace
