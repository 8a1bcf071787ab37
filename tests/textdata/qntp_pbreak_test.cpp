// Phrase-break table and phrasing rule table: text forms (with user files added on top), the
// break look-ups, stored forms through the container, and corrupt stored forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_pbreak.h"
#include "textdata/qntp_prules.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::TempFile;

// Keeps one table row in the order QNTP_pbreak_lookup hands out its four values: strength and time
// after the key, then strength and time before it. Times come back as whole thousandths, so the
// row "DEFAULT 4 0.5 4 0.25" reads as 4, 500, 4, 250.
struct Entry {
  int32_t as, at, bs, bt;
};

bool entry(const QNTP_pbreak *t, const char *key, Entry *e) {
  return QNTP_pbreak_lookup(t, key, -1, &e->as, &e->at, &e->bs, &e->bt) == 1;
}

const char *kBreaks =
    "# key after-strength after-time before-strength before-time\n"
    "DEFAULT 4 0.5 4 0.25\n"
    "newline 2 0.2 0 0\n"
    "newlineX2 3 0.4 0 0\n"
    ", 1 0.1 0 0\n"
    ",\" 2 0.15 0 0\n"
    "( 0 0 2 0.05\n"
    ". 4 0.3\n"  // too few fields: skipped
    "strong 4 0.6 0 0\n"
    "x\n";

TEST(QntpPbreak, TextFormEntries) {
  testing::internal::CaptureStderr();
  QNTP_pbreak *t = QNTP_deserialise_pbreak(kBreaks);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(t, nullptr);
  EXPECT_NE(err.find(". 4 0.3"), std::string::npos) << err;
  struct Case {
    const char *key;
    bool found;
    Entry e;
  } cases[] = {
      {"DEFAULT", true, {4, 500, 4, 250}}, {"newline", true, {2, 200, 0, 0}},
      {"\n", true, {2, 200, 0, 0}},        {"newlineX2", true, {3, 400, 0, 0}},
      {"\n\n", true, {3, 400, 0, 0}},      {",", true, {1, 100, 0, 0}},
      {",\"", true, {2, 150, 0, 0}},       {"(", true, {0, 0, 2, 50}},
      {".", false, {0, 0, 0, 0}},          {"x", false, {0, 0, 0, 0}},
      {"strong", true, {4, 600, 0, 0}},
  };
  for (const Case &c : cases) {
    Entry e = {-1, -1, -1, -1};
    EXPECT_EQ(entry(t, c.key, &e), c.found) << c.key;
    if (!c.found) continue;
    EXPECT_EQ(e.as, c.e.as) << c.key;
    EXPECT_EQ(e.at, c.e.at) << c.key;
    EXPECT_EQ(e.bs, c.e.bs) << c.key;
    EXPECT_EQ(e.bt, c.e.bt) << c.key;
  }
  QNTP_pbreak_delete(t);
}

TEST(QntpPbreak, DamagedUserFilesKeepOnlyWholeLines) {
  struct Case {
    std::string text;
    const char *key;
    bool found;
    int32_t as, at;
  } cases[] = {
      {std::string(", 1 0.1 0 0\n\0; 2 0.2 0 0\n", 24), ";", false, 0, 0},  // a NUL ends the text
      {", 1 0.1 0\n", ",", false, 0, 0},
      {", 1\r\n", ",", false, 0, 0},
      {", 99999999999 99999999999 0 0\n", ",", true, -1, 999999999},  // numbers too long to read
      {std::string(5000, ',') + " 1 0.1 0 0\n", ",", false, 0, 0},     // a key no dictionary holds
      {"\xff\xfe 1 0.1 0 0\n", "\xff\xfe", true, 1, 100},
      {", -3 -0.5 0 0\n", ",", true, -3, -500},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    // Passing c_str() matters for the first text: it has a NUL inside its 24 bytes, and the
    // loader, given a plain C string, stops there and does not see the ";" row.
    QNTP_pbreak *t = QNTP_deserialise_pbreak(c.text.c_str());
    testing::internal::GetCapturedStderr();
    ASSERT_NE(t, nullptr);
    Entry e = {0, 0, 0, 0};
    EXPECT_EQ(entry(t, c.key, &e), c.found) << c.text.substr(0, 20);
    // An expected strength of -1 marks the row whose numbers are too long to read: only its
    // presence is checked, and neither strength nor time is compared.
    if (c.found && c.as != -1) {
      EXPECT_EQ(e.as, c.as);
      EXPECT_EQ(e.at, c.at);
    }
    // Keys and columns are stored apart and must grow together. A dropped line that left its key
    // in the dictionary without adding a time would make these counts differ.
    EXPECT_EQ(QNTP_dict_size(t->keys), QNTP_intarray_sz(t->after_time));
    QNTP_pbreak_delete(t);
  }
}

TEST(QntpPbreak, UserFileReplacesOnlyItsKeys) {
  QNTP_pbreak *t = QNTP_deserialise_pbreak(kBreaks);
  TempFile f("pbreak");
  tpdbtest::write_file(f.path, ", 3 0.7 1 0.01\n; 2 0.2 0 0\n");
  ASSERT_EQ(QNTP_pbreak_add_rules(t, f.c_str()), t);
  Entry e;
  ASSERT_TRUE(entry(t, ",", &e));
  EXPECT_EQ(e.as, 3);
  EXPECT_EQ(e.at, 700);
  EXPECT_EQ(e.bs, 1);
  EXPECT_EQ(e.bt, 10);
  ASSERT_TRUE(entry(t, ";", &e));
  ASSERT_TRUE(entry(t, ",\"", &e));
  EXPECT_EQ(e.as, 2);
  testing::internal::CaptureStdout();
  // The two functions differ when the file cannot be opened: adding returns the table it was
  // given, so the caller keeps its rows, while reading from scratch returns null. Both print to
  // stdout, hence two equal lines.
  EXPECT_EQ(QNTP_pbreak_add_rules(t, "/nonexistent/pb.txt"), t);
  EXPECT_EQ(QNTP_pbreak_readtxt("/nonexistent/pb.txt"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Can't open file: /nonexistent/pb.txt\nCan't open file: /nonexistent/pb.txt\n");
  QNTP_pbreak_delete(t);
  // With no table, one is made.
  QNTP_pbreak *made = QNTP_pbreak_add_rules(nullptr, f.c_str());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(entry(made, ";", &e));
  QNTP_pbreak_delete(made);
}

TEST(QntpPbreak, BreakLookups) {
  QNTP_pbreak *t = QNTP_deserialise_pbreak(kBreaks);
  int32_t s = -1, tm = -1;
  // The 1 after the key length picks the before columns and 0 the after columns; the next two
  // numbers are the running strength and time. DEFAULT's before columns exceed 0 and 0, which
  // gives 4 and 250.
  EXPECT_EQ(QNTP_prules_get_break(t, "DEFAULT", -1, 1, 0, 0, &s, &tm), 1);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(tm, 250);
  // Running values only rise.
  EXPECT_EQ(QNTP_prules_get_break(t, ",", -1, 0, 3, 50, &s, &tm), 1);
  // Strength and time are compared separately: the row of "," holds 1 and 100, so the running 3
  // stays while the running 50 rises to 100.
  EXPECT_EQ(s, 3);
  EXPECT_EQ(tm, 100);
  EXPECT_EQ(QNTP_prules_get_break(t, "absent", -1, 0, 2, 7, &s, &tm), 0);
  // On a miss the outputs still receive the running values, so look-ups can be chained without
  // testing the result.
  EXPECT_EQ(s, 2);
  EXPECT_EQ(tm, 7);
  struct Case {
    const char *trailing, *leading;
    int found;
    int32_t s, t;
  } cases[] = {
      {",\"", "", 1, 2, 150},   // the longer key wins by its larger values
      {",", "", 1, 1, 100},
      {"", "(", 1, 2, 50},      // before-word columns of the next word's punctuation
      {"!?", "", 0, 0, 0},
      {"x,y", "(", 1, 2, 100},
  };
  // Both outputs collect maxima over the trailing and the leading text. For "x,y" and "(" the
  // comma gives 1 and 100 and the bracket 2 and 50, so the result 2 and 100 comes from two
  // different rows.
  for (const Case &c : cases) {
    int32_t cs = 0, ct = 0;
    EXPECT_EQ(QNTP_prules_punc_break(t, c.trailing, c.leading, &cs, &ct), c.found) << c.trailing;
    EXPECT_EQ(cs, c.s) << c.trailing << "|" << c.leading;
    EXPECT_EQ(ct, c.t) << c.trailing << "|" << c.leading;
  }
  // A table stacked on another: the first one that holds a key answers for it.
  QNTP_pbreak *mine = QNTP_deserialise_pbreak(", 0 0.01 0 0\n");
  EXPECT_EQ(QNTP_prules_get_break2(mine, t, ",", -1, 0, 0, 0, &s, &tm), 1);
  // Presence decides here, not size: the upper table's 0 and 10 are returned although the lower
  // one holds 1 and 100.
  EXPECT_EQ(s, 0);
  EXPECT_EQ(tm, 10);
  EXPECT_EQ(QNTP_prules_get_break2(mine, t, "DEFAULT", -1, 0, 0, 0, &s, &tm), 1);
  EXPECT_EQ(s, 4);
  int32_t cs = 0, ct = 0;
  EXPECT_EQ(QNTP_prules_punc_break2(mine, t, ",\"", "", &cs, &ct), 1);
  EXPECT_EQ(cs, 2);
  EXPECT_EQ(ct, 150);
  QNTP_pbreak_delete(mine);
  QNTP_pbreak_delete(t);
  EXPECT_EQ(QNTP_prules_get_break(nullptr, "DEFAULT", -1, 1, 1, 2, &s, &tm), 0);
  EXPECT_EQ(s, 1);
}

TEST(QntpPrules, TextForm) {
  struct Case {
    const char *text, *key;
    int32_t value;
  } cases[] = {
      {"nn_vb 0.5\n", "nn_vb", 500},
      {"nn_vb 5\n", "nn_vb", 5000},  // a one-character value at the end of the line is read
      {"nn_vb 5", "nn_vb", 5000},
      {"nn_vb 5 \n", "nn_vb", 5000},
      {"nn_vb\n", "nn_vb", 0},       // no value
      {"#nn_vb 1\n", "#nn_vb", 0},
      {"a 1\na 2\n", "a", 2000},     // replaced
      {"_in 0.25\n", "_in", 250},
  };
  for (const Case &c : cases) {
    QNTP_prules *r = QNTP_deserialise_prules(c.text);
    ASSERT_NE(r, nullptr);
    // This look-up has no separate found flag: a line that gives no rule reads as 0, so a caller
    // cannot tell it from a rule whose value is 0.
    EXPECT_EQ(QNTP_prules_get_prule(r, c.key), c.value) << c.text;
    EXPECT_EQ(QNTP_dict_size(r->keys), QNTP_intarray_sz(r->values));
    QNTP_prules_delete(r);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNTP_prules_readtxt("/nonexistent/pr.txt"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open file: /nonexistent/pr.txt\n");
}

// Calls the writer twice: with a null buffer it returns the byte count, and with a buffer of that
// size it fills it and returns 1. The writer is a template argument, so it must match the type.
template <typename T, int64_t (*Write)(const T *, char *, int)>
std::string bytes_of(const T *t, int swap) {
  std::string b(static_cast<size_t>(Write(t, nullptr, swap)), '\0');
  if (!b.empty()) {
    EXPECT_EQ(Write(t, &b[0], swap), 1);
  }
  return b;
}

TEST(QntpPbreak, StoredFormsThroughTheContainerInBothByteOrders) {
  QNTP_pbreak *t = QNTP_deserialise_pbreak(kBreaks);
  QNTP_prules *r = QNTP_deserialise_prules("nn_vb 0.5\nin_dt 2\n");
  for (int swap = 0; swap <= 1; ++swap) {
    TempFile f;
    std::string b = tpdbtest::build(
        f.path, {{"TPOBJ_PBREAK:DEFAULT", bytes_of<QNTP_pbreak, QNTP_pbreak_write>(t, swap)},
                 {"TPOBJ_PRULES:DEFAULT", bytes_of<QNTP_prules, QNTP_prules_write>(r, swap)}});
    if (swap) tpdbtest::write_file(f.path, tpdbtest::byte_swapped(b));
    QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
    ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1) << swap;
    // The returned tables stay with the database: they are read before QNTP_tpdb_delete and are
    // not deleted on their own.
    auto *gt = static_cast<QNTP_pbreak *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_PBREAK:DEFAULT"));
    auto *gr = static_cast<QNTP_prules *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_PRULES:DEFAULT"));
    ASSERT_NE(gt, nullptr);
    ASSERT_NE(gr, nullptr);
    Entry e;
    ASSERT_TRUE(entry(gt, "(", &e));
    EXPECT_EQ(e.bs, 2);
    EXPECT_EQ(e.bt, 50);
    ASSERT_TRUE(entry(gt, "\n\n", &e));
    EXPECT_EQ(e.at, 400);
    int32_t s = 0, tm = 0;
    EXPECT_EQ(QNTP_prules_punc_break(gt, ",\"", "", &s, &tm), 1);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(QNTP_prules_get_prule(gr, "in_dt"), 2000);
    EXPECT_EQ(QNTP_tpobj_pbreak_write(gt, nullptr, 0), QNTP_pbreak_write_sz(t));
    QNTP_tpdb_delete(db);
  }
  QNTP_fixedbuf none = {0, nullptr};
  EXPECT_EQ(QNTPPy_pbreak_write(t, nullptr), QNTP_pbreak_write_sz(t));
  EXPECT_EQ(QNTPPy_pbreak_write(t, &none), 1);
  QNTP_pbreak_delete(t);
  QNTP_prules_delete(r);
}

template <typename T>
T *load_bytes(std::string b, T *(*load)(FILE *, int), int swap = 0) {
  // fmemopen may refuse a size of 0, so an empty string gives null without reaching the loader;
  // the truncation loops start with that case.
  if (b.empty()) return nullptr;
  FILE *f = fmemopen(&b[0], b.size(), "rb");
  T *t = load(f, swap);
  std::fclose(f);
  return t;
}

TEST(QntpPbreak, CorruptStoredFormsAreRefused) {
  QNTP_pbreak *t = QNTP_deserialise_pbreak(kBreaks);
  QNTP_prules *r = QNTP_deserialise_prules("nn_vb 0.5\nin_dt 2\n");
  std::string bt = bytes_of<QNTP_pbreak, QNTP_pbreak_write>(t, 0);
  std::string br = bytes_of<QNTP_prules, QNTP_prules_write>(r, 0);
  QNTP_pbreak *ok = load_bytes(bt, QNTP_pbreak_load);
  ASSERT_NE(ok, nullptr);
  QNTP_pbreak_delete(ok);
  // Cuts the stored form after each possible byte count short of the whole. The delete call gets
  // null whenever the expectation holds, so it must accept that.
  for (size_t n = 0; n < bt.size(); ++n) {
    QNTP_pbreak *p = load_bytes(bt.substr(0, n), QNTP_pbreak_load);
    EXPECT_EQ(p, nullptr) << n;
    QNTP_pbreak_delete(p);
  }
  for (size_t n = 0; n < br.size(); ++n) {
    QNTP_prules *p = load_bytes(br.substr(0, n), QNTP_prules_load);
    EXPECT_EQ(p, nullptr) << n;
    QNTP_prules_delete(p);
  }
  // An array whose count is out of step with the dictionary, or larger than the bytes.
  size_t last_count = bt.size() - 4 * QNTP_dict_size(t->keys) - 4;
  // The last array ends the stored form as a 4-byte count followed by 4 bytes per entry, which is
  // how last_count is found from the end. The counts 0 and 1 disagree with the dictionary;
  // 0x40000000 entries of 4 bytes make 2^32, which would wrap to 0 in 32 bits.
  for (uint32_t v : {0u, 1u, 0x40000000u}) {
    std::string b = bt;
    tpdbtest::put_u32(b, last_count, v);
    QNTP_pbreak *p = load_bytes(b, QNTP_pbreak_load);
    EXPECT_EQ(p, nullptr) << v;
    QNTP_pbreak_delete(p);
  }
  // Two rules take 8 bytes of values, so the count sits 12 bytes before the end. It is then set to
  // 3.
  size_t rcount = br.size() - 4 * 2 - 4;
  std::string b = br;
  tpdbtest::put_u32(b, rcount, 3);
  EXPECT_EQ(load_bytes(b, QNTP_prules_load), nullptr);
  // A container whose break table is cut short fails to load rather than handing out a table.
  TempFile f;
  // Cutting 2 bytes leaves half of the last number. The container around it is built as usual, so
  // the refusal has to come from loading the object itself.
  tpdbtest::build(f.path, {{"TPOBJ_PBREAK:DEFAULT", bt.substr(0, bt.size() - 2)}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  EXPECT_EQ(QNTP_tpdb_load(db, f.c_str()), 0);
  EXPECT_EQ(QNTP_tpdb_get_tpdata(db, "TPOBJ_PBREAK:DEFAULT"), nullptr);
  QNTP_tpdb_delete(db);
  QNTP_pbreak_delete(t);
  QNTP_prules_delete(r);
}

}  // namespace
