/*
 * Exercises parameter sets (keyed matrices sharing one column count) and the managers that hold
 * such sets under names, from building them in memory to reading them back from bytes. The helpers
 * build a known manager, serialise it into a string and parse it through an in-memory stream, so
 * the tests can compare bytes, patch single words and cut the data anywhere. Ownership moves
 * upwards: an accepted matrix belongs to its set and an accepted set to its manager, so deleting
 * the manager ends both. The last test takes the same bytes through a standalone file and through
 * a tpdb container.
 */
#include "textdata/qntp_paramdbmgr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_logger.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::TempFile;

// A rows x cols matrix whose element (r, c) is base + 10 r + c.
QNTP_doublematrix *matrix(int rows, int cols, double base = 0.0) {
  // The caller owns the result until a set accepts it. With at most ten columns no two elements
  // are equal, so a misplaced value shows up in a comparison: with base 100, element (1, 2) is
  // 112.
  QNTP_doublematrix *m = QNTP_doublematrix_new(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) QNTP_doublematrix_set(m, r, c, base + 10.0 * r + c);
  return m;
}

// Flattens row by row, so two matrices can be compared with one vector equality, or against a
// literal list.
std::vector<double> values(const QNTP_doublematrix *m) {
  std::vector<double> v;
  for (int r = 0; r < QNTP_doublematrix_m(m); ++r)
    for (int c = 0; c < QNTP_doublematrix_n(m); ++c) v.push_back(QNTP_doublematrix_get(m, r, c));
  return v;
}

// Two sets: "HTSC" (16 kHz, frames of 80) with keys a_1, b_2, c_3, and "STATES" (22050 Hz,
// frames of 110) with one key.
QNTP_paramdbmgr *sample_manager() {
  QNTP_paramdbmgr *mgr = QNTP_paramdbmgr_new();
  // 0.375 has an exact binary form, so later checks can compare it with plain equality after a
  // round trip.
  QNTP_paramdbmgr_replacement_threshold_set(mgr, 0.375);
  QNTP_paramdbset *htsc = QNTP_paramdbset_new(16000, 80);
  // EXPECT is used here because the fatal ASSERT macros need a function returning void. The row
  // counts 2, 1 and 4 differ while the columns stay at 3, as a set requires.
  EXPECT_EQ(QNTP_paramdbset_add(htsc, "a_1", matrix(2, 3, 100)), 1);
  EXPECT_EQ(QNTP_paramdbset_add(htsc, "b_2", matrix(1, 3, 200)), 1);
  EXPECT_EQ(QNTP_paramdbset_add(htsc, "c_3", matrix(4, 3, 300)), 1);
  EXPECT_EQ(QNTP_paramdbmgr_add(mgr, "HTSC", -1, htsc), 1);
  QNTP_paramdbset *states = QNTP_paramdbset_new(22050, 110);
  EXPECT_EQ(QNTP_paramdbset_add(states, "s", matrix(5, 1, -7.25)), 1);
  EXPECT_EQ(QNTP_paramdbmgr_add(mgr, "STATES", -1, states), 1);
  return mgr;
}

// Serialises into a buffer of exactly the size the manager announces. The writer returns the
// position after its last byte, so the check catches a size function and a writer that disagree in
// either direction.
std::string stored(const QNTP_paramdbmgr *mgr, int swap) {
  std::string b(QNTP_paramdbmgr_write_sz(mgr), '\0');
  char *end = QNTP_paramdbmgr_write(mgr, &b[0], swap);
  EXPECT_EQ(end, b.data() + b.size());
  return b;
}

// Reads a manager from bytes; returns the reader's result.
int64_t read_bytes(const std::string &b, QNTP_paramdbmgr **out, int swap) {
  *out = nullptr;
  // Opening a zero-length memory stream is not portable, so empty input goes in as a null stream,
  // which the reader must refuse as well.
  if (b.empty()) return QNTP_paramdbmgr_read(nullptr, out, swap);
  // fmemopen takes a non-const pointer, but mode "rb" never writes through it, so casting away
  // const leaves the string unchanged.
  FILE *f = fmemopen(const_cast<char *>(b.data()), b.size(), "rb");
  int64_t got = QNTP_paramdbmgr_read(f, out, swap);
  std::fclose(f);
  return got;
}

// Undoes the writer's swap, so the same expected number serves both byte orders.
uint32_t u32_at(const std::string &b, size_t at, int swap) {
  uint32_t v = tpdbtest::get_u32(b, at);
  return swap ? tpdbtest::swap32(v) : v;
}

// Each case starts with a 2 x 4 matrix under "one" and then offers a second one. A refusal must
// leave the set as it was, and the refused matrix stays with the caller.
TEST(QntpParamdbset, AddKeepsOneColumnCountAndUniqueKeys) {
  struct Case {
    const char *what;
    const char *key;
    int cols;
    int added;
  } cases[] = {
      {"same columns", "two", 4, 1},
      {"fewer columns than the last matrix", "three", 3, 0},
      {"more columns than the last matrix", "five", 5, 0},
      {"key already there", "one", 4, 0},
      {"empty key", "", 4, 0},
  };
  for (const Case &c : cases) {
    QNTP_paramdbset *set = QNTP_paramdbset_new(16000, 80);
    // An empty set takes any column count.
    ASSERT_EQ(QNTP_paramdbset_add(set, "one", matrix(2, 4)), 1) << c.what;
    // Three rows, against two in the first matrix, so the row count tells which of them a key
    // leads to.
    QNTP_doublematrix *m = matrix(3, c.cols);
    EXPECT_EQ(QNTP_paramdbset_add(set, c.key, m), c.added) << c.what;
    EXPECT_EQ(QNTP_paramdbset_sz(set), 1u + c.added) << c.what;
    // For the duplicate key the lookup does find something, but it must be the earlier matrix,
    // hence the comparison with m and not with null.
    EXPECT_EQ(QNTP_paramdbset_lookup_data(set, c.key) == m, c.added == 1) << c.what;
    EXPECT_EQ(QNTP_doublematrix_m(QNTP_paramdbset_lookup_data(set, "one")), 2) << c.what;
    // An accepted matrix is freed along with the set, so deleting it here too would free it twice.
    if (!c.added) QNTP_doublematrix_delete(m);
    QNTP_paramdbset_delete(set);
  }
  QNTP_paramdbset *set = QNTP_paramdbset_new(1, 1);
  EXPECT_EQ(QNTP_paramdbset_add(set, "x", nullptr), 0);
  EXPECT_EQ(QNTP_paramdbset_add(nullptr, "x", nullptr), 0);
  EXPECT_EQ(QNTP_paramdbset_sz(set), 0u);
  QNTP_paramdbset_delete(set);
  QNTP_paramdbset_delete(nullptr);
}

// Positions follow the order of adding and start at 1, so 0 is out of range just like -1 and size
// + 1. The manager's own index, tested further down, starts at 0.
TEST(QntpParamdbset, IndexedAccessIsOneBasedAndBounded) {
  QNTP_paramdbset *set = QNTP_paramdbset_new(48000, 240);
  QNTP_doublematrix *first = matrix(1, 2), *second = matrix(2, 2);
  ASSERT_EQ(QNTP_paramdbset_add(set, "first", first), 1);
  ASSERT_EQ(QNTP_paramdbset_add(set, "second", second), 1);
  struct Case {
    int64_t i;
    QNTP_doublematrix *data;
    const char *key;
  } cases[] = {{-1, nullptr, nullptr}, {0, nullptr, nullptr}, {1, first, "first"},
               {2, second, "second"},  {3, nullptr, nullptr}};
  for (const Case &c : cases) {
    EXPECT_EQ(QNTP_paramdbset_idx_data(set, c.i), c.data) << c.i;
    const char *key = QNTP_paramdbset_lookup_idx(set, c.i);
    if (c.key)
      EXPECT_STREQ(key, c.key) << c.i;
    else
      EXPECT_EQ(key, nullptr) << c.i;
  }
  EXPECT_EQ(QNTP_paramdbset_lookup_data(set, "third"), nullptr);
  EXPECT_EQ(QNTP_paramdbset_srate(set), 48000u);
  EXPECT_EQ(QNTP_paramdbset_framesz(set), 240u);
  EXPECT_EQ(QNTP_paramdbset_srate(nullptr), 0u);
  EXPECT_EQ(QNTP_paramdbset_framesz(nullptr), 0u);
  EXPECT_EQ(QNTP_paramdbset_idx_data(nullptr, 1), nullptr);
  QNTP_paramdbset_delete(set);
}

// Adding a name that differs from an earlier one in case alone succeeds. The later set is then
// hidden from lookup by name and can be reached by index only.
TEST(QntpParamdbmgr, NamesAreFoundInAnyLetterCaseFirstOneWinning) {
  QNTP_paramdbmgr *mgr = QNTP_paramdbmgr_new();
  EXPECT_EQ(QNTP_paramdbmgr_replacement_threshold_get(mgr), 0.0);
  QNTP_paramdbset *htsc = QNTP_paramdbset_new(1, 1), *again = QNTP_paramdbset_new(2, 2);
  QNTP_paramdbset *hycost = QNTP_paramdbset_new(3, 3);
  // The length argument cuts the name, so "HTSCxx" with 4 is kept as "HTSC"; -1 takes the whole
  // string.
  ASSERT_EQ(QNTP_paramdbmgr_add(mgr, "HTSCxx", 4, htsc), 1);
  ASSERT_EQ(QNTP_paramdbmgr_add(mgr, "HyCost", -1, hycost), 1);
  ASSERT_EQ(QNTP_paramdbmgr_add(mgr, "htsc", -1, again), 1);
  // "HTS" and "HTSCX" show that the full name must match, neither a prefix nor a longer form being
  // enough.
  struct Case {
    const char *name;
    QNTP_paramdbset *set;
  } cases[] = {{"htsc", htsc}, {"HTSC", htsc}, {"hycost", hycost}, {"HYCOST", hycost},
               {"HTS", nullptr}, {"HTSCX", nullptr}, {"", nullptr}};
  for (const Case &c : cases) EXPECT_EQ(QNTP_paramdbmgr_name(mgr, c.name), c.set) << c.name;
  EXPECT_EQ(QNTP_paramdbmgr_sz(mgr), 3u);
  EXPECT_STREQ(QNTP_paramdbmgr_idx2name(mgr, 0), "HTSC");
  // Index 2 is the third set added, the one whose name is shadowed by the first.
  EXPECT_EQ(QNTP_paramdbmgr_idx(mgr, 2), again);
  EXPECT_EQ(QNTP_paramdbmgr_idx(mgr, 3), nullptr);
  EXPECT_EQ(QNTP_paramdbmgr_idx(mgr, -1), nullptr);
  EXPECT_EQ(QNTP_paramdbmgr_idx2name(mgr, 3), nullptr);
  QNTP_paramdbmgr_replacement_threshold_set(mgr, 1.5);
  EXPECT_EQ(QNTP_paramdbmgr_replacement_threshold_get(mgr), 1.5);
  EXPECT_EQ(QNTP_paramdbmgr_name(nullptr, "htsc"), nullptr);
  EXPECT_EQ(QNTP_paramdbmgr_sz(nullptr), 0u);
  QNTP_paramdbmgr_delete(mgr);
  QNTP_paramdbmgr_delete(nullptr);
}

TEST(QntpParamdbmgr, StoredFormRoundTripsInBothByteOrders) {
  QNTP_paramdbmgr *mgr = sample_manager();
  for (int swap = 0; swap <= 1; ++swap) {
    std::string b = stored(mgr, swap);
    // The threshold, then the names (count, block size, "HTSC\0STATES\0"), then the first set:
    // frame size before sample rate.
    double t;
    // Copied out because the string's bytes need not be aligned for a double. In the swapped pass
    // these bytes are reversed, so the value is checked only after reading back.
    std::memcpy(&t, b.data(), 8);
    if (!swap) {
      EXPECT_EQ(t, 0.375);
    }
    EXPECT_EQ(u32_at(b, 8, swap), 2u);
    EXPECT_EQ(u32_at(b, 12, swap), 12u);
    // The explicit length keeps the embedded zeros: 5 bytes for "HTSC" and 7 for "STATES",
    // terminators included, give the 12 found in the block size word.
    EXPECT_EQ(b.substr(16, 12), std::string("HTSC\0STATES\0", 12));
    EXPECT_EQ(u32_at(b, 28, swap), 80u);
    EXPECT_EQ(u32_at(b, 32, swap), 16000u);

    QNTP_paramdbmgr *back = nullptr;
    // The reader returns the number of bytes it used, which here must be all of them.
    EXPECT_EQ(read_bytes(b, &back, swap), static_cast<int64_t>(b.size())) << swap;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(QNTP_paramdbmgr_replacement_threshold_get(back), 0.375);
    ASSERT_EQ(QNTP_paramdbmgr_sz(back), 2u);
    for (uint32_t s = 0; s < 2; ++s) {
      const QNTP_paramdbset *want = QNTP_paramdbmgr_idx(mgr, s);
      const QNTP_paramdbset *got = QNTP_paramdbmgr_idx(back, s);
      EXPECT_STREQ(QNTP_paramdbmgr_idx2name(back, s), QNTP_paramdbmgr_idx2name(mgr, s));
      EXPECT_EQ(QNTP_paramdbset_framesz(got), QNTP_paramdbset_framesz(want));
      EXPECT_EQ(QNTP_paramdbset_srate(got), QNTP_paramdbset_srate(want));
      ASSERT_EQ(QNTP_paramdbset_sz(got), QNTP_paramdbset_sz(want));
      // Set positions run from 1 up to and including the size, unlike the manager index s in the
      // outer loop.
      for (uint32_t i = 1; i <= QNTP_paramdbset_sz(want); ++i) {
        EXPECT_STREQ(QNTP_paramdbset_lookup_idx(got, i), QNTP_paramdbset_lookup_idx(want, i));
        EXPECT_EQ(values(QNTP_paramdbset_idx_data(got, i)), values(QNTP_paramdbset_idx_data(want, i)));
        // Lookup by key must give the very same matrix as lookup by position, so pointers are
        // compared, not values.
        EXPECT_EQ(QNTP_paramdbset_lookup_data(got, QNTP_paramdbset_lookup_idx(want, i)),
                  QNTP_paramdbset_idx_data(got, i));
      }
    }
    // What was read writes back to the same bytes.
    EXPECT_EQ(stored(back, swap), b);
    // A set read from a file takes no further keys.
    QNTP_doublematrix *extra = matrix(1, 3);
    // Three columns and an unused key would be fine for a set built in memory, so the refusal can
    // come only from the set having been read. The matrix therefore stays with the test.
    EXPECT_EQ(QNTP_paramdbset_add(QNTP_paramdbmgr_name(back, "htsc"), "d_4", extra), 0);
    QNTP_doublematrix_delete(extra);
    QNTP_paramdbmgr_delete(back);
  }
  // The set's own reader and writer agree with the manager's layout.
  const QNTP_paramdbset *states = QNTP_paramdbmgr_name(mgr, "states");
  std::string sb(QNTP_paramdbset_write_sz(states), '\0');
  EXPECT_EQ(QNTP_paramdbset_write(states, &sb[0], 0), sb.data() + sb.size());
  // STATES was added last and its set ends the manager's bytes, so the set written alone must
  // equal the tail of the whole.
  EXPECT_EQ(sb, stored(mgr, 0).substr(stored(mgr, 0).size() - sb.size()));
  FILE *f = fmemopen(&sb[0], sb.size(), "rb");
  QNTP_paramdbset *set = nullptr;
  EXPECT_EQ(QNTP_paramdbset_read(f, &set, 0), static_cast<int64_t>(sb.size()));
  std::fclose(f);
  ASSERT_NE(set, nullptr);
  // One column and five rows from base -7.25 give steps of 10.
  EXPECT_EQ(values(QNTP_paramdbset_lookup_data(set, "s")), std::vector<double>({-7.25, 2.75, 12.75, 22.75, 32.75}));
  QNTP_paramdbset_delete(set);
  QNTP_paramdbmgr_delete(mgr);
}

// Each case damages an otherwise good form in one place, so a refusal can be traced to one check
// in the reader. A refusal means a result of 0 and a null manager.
TEST(QntpParamdbmgr, CorruptStoredFormsAreRefused) {
  QNTP_paramdbmgr *mgr = sample_manager();
  const std::string good = stored(mgr, 0);
  QNTP_paramdbmgr_delete(mgr);
  // The first set starts after threshold (8) and names (8 + 12); its dictionary after 8 more.
  const size_t dict0 = 36;
  // The dictionary has a 24-byte header whose word at offset 20 gives the size of the block after
  // it. The matrices follow directly, each with rows, columns and value count as three words
  // before its doubles.
  const uint32_t dictsz = 24 + tpdbtest::get_u32(good, dict0 + 20);
  const size_t matrix0 = dict0 + dictsz;
  // The default values let most cases leave out the second patch. Brace initialisation of such a
  // struct needs C++14 or later.
  struct Case {
    const char *what;
    size_t at;       // where a u32 is overwritten
    uint32_t value;
    size_t at2 = 0;  // and a second one, when not 0
    uint32_t value2 = 0;
  } cases[] = {
      {"name count beyond the names block", 8, 1000000},
      {"name count of three with two sets", 8, 3},
      {"names block larger than the file", 12, 0x7fffffff},
      {"dictionary size word huge", dict0, 0x40000000},
      {"dictionary block size beyond the file", dict0 + 20, 0x7ffffff0},
      {"matrix rows and count disagree", matrix0, 3},
      {"matrix value count huge", matrix0 + 8, 0x7fffffff},
      {"matrix rows negative", matrix0, 0xffffffff},
      {"second matrix with another column count", matrix0 + 12 + 6 * 8, 3, matrix0 + 12 + 6 * 8 + 4, 1},
  };
  for (const Case &c : cases) {
    std::string b = good;
    // Keeps the patched word inside the buffer, should the sample data ever become shorter.
    ASSERT_LT(c.at + 4, b.size()) << c.what;
    tpdbtest::put_u32(b, c.at, c.value);
    // Needed for the column case. The first matrix takes 12 + 6 * 8 = 60 bytes, and the one after
    // it turns from 1 x 3 into 3 x 1. Its value count of 3 still fits, so only the column count
    // differs from the first matrix.
    if (c.at2) tpdbtest::put_u32(b, c.at2, c.value2);
    // The out pointer is cleared even when it held something.
    QNTP_paramdbmgr *held = sample_manager();
    QNTP_paramdbmgr *out = held;
    EXPECT_EQ(read_bytes(b, &out, 0), 0) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    QNTP_paramdbmgr_delete(held);
  }
  // Every cut of the good form short of its end is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    QNTP_paramdbmgr *out = nullptr;
    EXPECT_EQ(read_bytes(good.substr(0, n), &out, 0), 0) << n;
    EXPECT_EQ(out, nullptr) << n;
  }
  // Bytes after the manager are not its own.
  QNTP_paramdbmgr *out = nullptr;
  // The result counts only the manager's own bytes, 4 fewer than the input holds.
  EXPECT_EQ(read_bytes(good + "tail", &out, 0), static_cast<int64_t>(good.size()));
  EXPECT_NE(out, nullptr);
  QNTP_paramdbmgr_delete(out);
  EXPECT_EQ(QNTP_paramdbmgr_read(nullptr, nullptr, 0), 0);
  EXPECT_EQ(QNTPPy_paramdbmgr_load("/nonexistent/qn_paramdb", 0), nullptr);
}

TEST(QntpParamdbmgr, ToolFileAndContainerObjects) {
  QNTP_paramdbmgr *mgr = sample_manager();
  for (int swap = 0; swap <= 1; ++swap) {
    TempFile file("paramdb");
    tpdbtest::write_file(file.path, stored(mgr, swap));
    QNTP_paramdbmgr *tool = QNTPPy_paramdbmgr_load(file.c_str(), swap);
    ASSERT_NE(tool, nullptr) << swap;
    EXPECT_EQ(QNTP_paramdbset_srate(QNTP_paramdbmgr_name(tool, "STATES")), 22050u);
    QNTP_paramdbmgr_delete(tool);

    // In a container the payload is stored in the writer's byte order; a swapped container
    // swaps it back on loading.
    TempFile f;
    // The second payload is two bytes long, too short even for the 8-byte threshold.
    std::string b = tpdbtest::build(f.path, {{"TPOBJ_PARAMDBMGR:HTSC", stored(mgr, swap)},
                                             {"TPOBJ_PARAMDBMGR:HYCOST", "\x01\x02"}});
    if (swap) tpdbtest::write_file(f.path, tpdbtest::byte_swapped(b));
    QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
    // Must come before the load, so that the messages it logs can be read back below.
    QNTP_logger_set_store(db->logger);
    // The broken second object fails the load, after the first has been read.
    EXPECT_EQ(QNTP_tpdb_load(db, f.c_str()), 0);
    // The database keeps ownership of the object, so got and the sets and matrices reached through
    // it are valid only until the database is deleted.
    auto *got = static_cast<QNTP_paramdbmgr *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_PARAMDBMGR:HTSC"));
    ASSERT_NE(got, nullptr) << swap;
    const QNTP_paramdbset *htsc = QNTP_paramdbmgr_name(got, "htsc");
    ASSERT_NE(htsc, nullptr);
    EXPECT_EQ(QNTP_paramdbset_framesz(htsc), 80u);
    EXPECT_EQ(values(QNTP_paramdbset_lookup_data(htsc, "b_2")), std::vector<double>({200, 201, 202}));
    EXPECT_EQ(QNTP_tpdb_get_tpdata(db, "TPOBJ_PARAMDBMGR:HYCOST"), nullptr);
    bool reported = false;
    // Messages are numbered from 0, and the first null marks the end.
    for (int i = 0; QNTP_logger_msg(db->logger, i); ++i)
      if (std::strstr(QNTP_logger_msg(db->logger, i), "Corrupted tpdb file : TPOBJ_PARAMDBMGR")) reported = true;
    EXPECT_TRUE(reported) << swap;
    QNTP_tpdb_delete(db);
  }
  EXPECT_EQ(QNTP_tpobj_paramdbmgr_write(mgr, nullptr, 0), 0);
  // A manager made with QNTP_paramdbmgr_new may be released through the object interface too. It
  // comes last because both passes of the loop serialise mgr.
  QNTP_tpobj_paramdbmgr_delete(mgr);
  QNTP_tpobj_paramdbmgr_delete(nullptr);
}

}  // namespace
