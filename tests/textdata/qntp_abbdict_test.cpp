/*
 * Checks a dictionary that maps a word to an expansion and a flag of 0 or 1, in its text form, its
 * byte form and as an object in a container. The tests mostly build it from text in memory with
 * from_file_text, store and reload it, and compare look-ups with a table through expect_entries.
 * kFile is the common input of the reader test and of both round trips. The last test also
 * replaces dictionaries in a loaded container, where a pointer fetched earlier may be read only
 * until the retired dictionaries are freed.
 */
#include "textdata/qntp_abbdict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/qntp_logger.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_tpdb_objects.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::TempFile;

// The stream reads straight from the buffer of copy, so copy has to live until fclose. Empty text
// is passed as a null buffer of size 0, for which fmemopen may give no stream; hence the test
// before closing. The caller deletes the dictionary.
QNTP_abbdict *from_file_text(const std::string &text, int32_t limit = -1) {
  std::string copy = text;
  FILE *f = fmemopen(copy.empty() ? nullptr : &copy[0], copy.size(), "rb");
  QNTP_abbdict *d = QNTP_abbrev_loadcustom(f, limit);
  if (f) std::fclose(f);
  return d;
}

// One expected look-up. For an absent word the flag given here is not used: the look-up itself
// must report 0.
struct Want {
  const char *word;
  const char *expansion;  // NULL: absent
  int flag;
};

void expect_entries(const QNTP_abbdict *d, std::initializer_list<Want> wants, const char *what) {
  for (const Want &w : wants) {
    // Starts at a value that no case expects, so a look-up that leaves the flag untouched fails,
    // for absent words too.
    int flag = -1;
    const char *e = QNTP_abbdict_lookup(d, w.word, -1, &flag);
    if (w.expansion) {
      EXPECT_STREQ(e, w.expansion) << what << ": " << w.word;
      EXPECT_EQ(flag, w.flag) << what << ": " << w.word;
    } else {
      EXPECT_EQ(e, nullptr) << what << ": " << w.word;
      EXPECT_EQ(flag, 0) << what << ": " << w.word;
    }
  }
}

// Eight lines, of which five give entries: the comment, the blank line and "two", which has no
// expansion, give none. Only a flag column that starts with '1' counts as set, so "10" gives 1
// while "01" and "x" give 0. The "Mr" line uses blanks and ends in CR LF, and the last line has no
// line feed at all.
const char kFile[] =
    "Dr\t1\tDoctor of Medicine\n"
    "# St\t1\tSaint\n"
    "\n"
    "Mr 0 Mister\r\n"
    "No\t10\tnumber\n"
    "Nos\t01\tnumbers\n"
    "two\t1\n"
    "St\tx\tStreet";

TEST(QntpAbbdict, TextLinesFromBothReaders) {
  QNTP_abbdict *custom = from_file_text(kFile);
  // The stored-text reader prints each entry it takes with its line number.
  testing::internal::CaptureStdout();
  QNTP_abbdict *text = QNTP_deserialise_abbrev(kFile);
  std::fflush(stdout);
  // The numbers count from 0 and include the lines that give no entry, which is why 1, 2 and 6 are
  // left out.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ABB 0 Dr Doctor of Medicine \nABB 3 Mr Mister \nABB 4 No number \n"
            "ABB 5 Nos numbers \nABB 7 St Street \n");
  for (QNTP_abbdict *d : {custom, text}) {
    ASSERT_NE(d, nullptr);
    // The line end is dropped by both readers alike.
    expect_entries(d,
                   {{"Dr", "Doctor of Medicine", 1}, {"Mr", "Mister", 0}, {"No", "number", 1},
                    {"Nos", "numbers", 0}, {"St", "Street", 0}, {"two", nullptr, 0},
                    {"#", nullptr, 0}, {"dr", nullptr, 0}},
                   d == custom ? "loadcustom" : "deserialise");
    EXPECT_EQ(QNTP_abbdict_sz(d), 5u);
  }
  QNTP_abbdict_delete(custom);
  QNTP_abbdict_delete(text);
}

// Damaged user files read to what can be taken from them.
TEST(QntpAbbdict, DamagedUserFiles) {
  // The two cases with a NUL inside pass an explicit length, since a string built from the bare
  // literal would end at that NUL. Their 26 bytes are the 25 written ones and the literal's own
  // terminator. In the first case the expansion ends at the NUL and gives "Doc"; in the second
  // only "Dr" is left of the line, without a flag, so no entry comes of it.
  struct Case {
    const char *what;
    std::string bytes;
    uint32_t entries;
    const char *word, *expansion;
    int flag;
  } cases[] = {
      {"NUL inside the expansion", std::string("Dr 1 Doc\0tor\nSt 0 Street\n", 26), 2, "Dr", "Doc", 1},
      {"NUL before the flag", std::string("Dr\0 1 Doctor\nSt 0 Street\n", 26), 1, "St", "Street", 0},
      {"only NULs", std::string(600, '\0'), 0, nullptr, nullptr, 0},
      {"one long line without a line feed", std::string(5000, 'a'), 0, nullptr, nullptr, 0},
      {"tabs and blanks only", " \t \t\n\t\t\t\n", 0, nullptr, nullptr, 0},
      {"bytes above 127", "\xc3\xa9 1 \xff\n", 1, "\xc3\xa9", "\xff", 1},
  };
  for (const Case &k : cases) {
    QNTP_abbdict *d = from_file_text(k.bytes);
    ASSERT_NE(d, nullptr) << k.what;
    EXPECT_EQ(QNTP_abbdict_sz(d), k.entries) << k.what;
    // Cases without entries have a null word, so only their size is checked.
    if (k.word) expect_entries(d, {{k.word, k.expansion, k.flag}}, k.what);
    QNTP_abbdict_delete(d);
  }
}

TEST(QntpAbbdict, EntriesAreCutAndReplaced) {
  QNTP_abbdict *d = QNTP_abbdict_new(4);
  std::string longexp(300, 'e');
  // A length of -1 stands for a terminated string. The add succeeds although only the first 253 of
  // the 300 bytes are kept.
  EXPECT_EQ(QNTP_abbdict_add(d, "L", 1, longexp.c_str(), -1, 1), 1);
  EXPECT_EQ(std::string(QNTP_abbdict_lookup(d, "L", 1, nullptr)), longexp.substr(0, 253));
  // Adding a word again replaces both its expansion and its flag, so the size stays 1.
  EXPECT_EQ(QNTP_abbdict_add(d, "L", 1, "short", 5, 0), 1);
  expect_entries(d, {{"L", "short", 0}}, "replaced");
  EXPECT_EQ(QNTP_abbdict_sz(d), 1u);
  // A line of 300 bytes is read as two lines: the first keeps 254 bytes of it.
  QNTP_abbdict *f = from_file_text("Long\t1\t" + longexp + "\nNext 1 n\n");
  const char *e = QNTP_abbdict_lookup(f, "Long", 4, nullptr);
  ASSERT_NE(e, nullptr);
  // The word, the flag and two tabs take 7 of the 254 bytes, which leaves 247 of the expansion.
  EXPECT_EQ(std::string(e), longexp.substr(0, 254 - 7));
  // The other 53 bytes of the expansion form a line without a flag, which gives no entry and does
  // not disturb the line after it.
  expect_entries(f, {{"Next", "n", 1}}, "after a long line");
  QNTP_abbdict_delete(f);
  // A byte limit stops after the piece that reaches it.
  QNTP_abbdict *lim = from_file_text("A 1 a\nB 1 b\nC 1 c\n", 7);
  // Each line has 6 bytes. After the first, 6 is still below the limit of 7, so the second is read
  // whole; the total of 12 then stops the reader before "C".
  expect_entries(lim, {{"A", "a", 1}, {"B", "b", 1}, {"C", nullptr, 0}}, "limit");
  QNTP_abbdict_delete(lim);
  QNTP_abbdict_delete(d);
  EXPECT_EQ(QNTP_abbdict_add(nullptr, "a", 1, "b", 1, 0), 0);
  EXPECT_EQ(QNTP_abbdict_lookup(nullptr, "a", 1, nullptr), nullptr);
}

TEST(QntpAbbdict, TextFileRoundTrip) {
  QNTP_abbdict *d = from_file_text(kFile);
  TempFile out("abbtxt");
  ASSERT_EQ(QNTP_abbrev_writetxt(d, out.c_str()), 1);
  // The written text is uniform whatever the input looked like: tabs between the columns, a plain
  // line feed at the end, and a flag of exactly 0 or 1.
  EXPECT_EQ(tpdbtest::read_file(out.path),
            "Dr\t1\tDoctor of Medicine\nMr\t0\tMister\nNo\t1\tnumber\nNos\t0\tnumbers\nSt\t0\tStreet\n");
  std::fflush(stdout);
  QNTP_abbdict *back = QNTP_abbrev_readtxt(out.c_str());
  expect_entries(back, {{"Dr", "Doctor of Medicine", 1}, {"St", "Street", 0}}, "read back");
  EXPECT_EQ(QNTP_abbdict_sz(back), 5u);
  EXPECT_EQ(QNTP_abbrev_readtxt("/nonexistent/abbrev"), nullptr);
  EXPECT_EQ(QNTP_abbrev_writetxt(d, "/nonexistent/dir/abbrev"), 0);
  TempFile empty("abbempty");
  // A null dictionary counts as an empty one here: the call succeeds and the file has no content.
  EXPECT_EQ(QNTP_abbrev_writetxt(nullptr, empty.c_str()), 1);
  EXPECT_EQ(tpdbtest::read_file(empty.path), "");
  QNTP_abbdict_delete(back);
  QNTP_abbdict_delete(d);
}

TEST(QntpAbbdict, ByteFormRoundTripAndCorruption) {
  QNTP_abbdict *d = from_file_text(kFile);
  // Without a buffer the call returns the size needed; with one it returns 1 for success, or 0
  // when the buffer has no data pointer.
  uint64_t n = QNTPPy_abbrev_write(d, nullptr);
  ASSERT_GT(n, 0u);
  std::string bytes(n, '\0');
  QNTP_fixedbuf out = {static_cast<uint32_t>(n), reinterpret_cast<uint8_t *>(&bytes[0])};
  EXPECT_EQ(QNTPPy_abbrev_write(d, &out), 1u);
  QNTP_fixedbuf none = {static_cast<uint32_t>(n), nullptr};
  EXPECT_EQ(QNTPPy_abbrev_write(d, &none), 0u);
  TempFile f("abbbin");
  tpdbtest::write_file(f.path, bytes);
  QNTP_abbdict *back = QNTPPy_abbrev_load(f.c_str());
  ASSERT_NE(back, nullptr);
  expect_entries(back, {{"Dr", "Doctor of Medicine", 1}, {"Nos", "numbers", 0}}, "byte form");
  QNTP_abbdict_delete(back);
  // Every cut of the byte form is refused.
  for (size_t cut = 0; cut < bytes.size(); cut += 3) {
    // The cuts start with an empty file and grow in steps of three bytes.
    tpdbtest::write_file(f.path, bytes.substr(0, cut));
    QNTP_abbdict *c = QNTPPy_abbrev_load(f.c_str());
    EXPECT_EQ(c, nullptr) << cut;
    QNTP_abbdict_delete(c);
  }
  // An entry without its flag character is no entry: the whole form is refused.
  QNTP_hashstrarray *raw = QNTP_hashstrarray_new(2);
  QNTP_hashstrarray_add(raw, "Dr", 2, "", 0);
  std::string rb(QNTP_hashstrarray_write_sz(raw), '\0');
  QNTP_hashstrarray_write(raw, &rb[0], 0);
  QNTP_hashstrarray_delete(raw);
  tpdbtest::write_file(f.path, rb);
  EXPECT_EQ(QNTPPy_abbrev_load(f.c_str()), nullptr);
  EXPECT_EQ(QNTPPy_abbrev_load("/nonexistent/abbrev"), nullptr);
  QNTP_abbdict_delete(d);
}

// TPOBJ_ABBREV objects in a container, in both byte orders, and the custom dictionary replaced.
TEST(QntpAbbdict, DataBaseObjectsAndReplacement) {
  QNTP_abbdict *d = from_file_text("Dr 1 Doctor\nSt 0 Street\n");
  // As with the byte form, a null target asks only for the size. The last argument selects the
  // swapped byte order, and both orders take the same number of bytes.
  int64_t n = QNTP_tpobj_abbrev_write(d, nullptr, 0);
  std::string plain(static_cast<size_t>(n), '\0'), swapped = plain;
  EXPECT_EQ(QNTP_tpobj_abbrev_write(d, &plain[0], 0), 1);
  EXPECT_EQ(QNTP_tpobj_abbrev_write(d, &swapped[0], 1), 1);
  QNTP_abbdict_delete(d);
  TempFile db1("abbdb"), db2("abbdb"), cfg("abbcfg"), user("abbuser");
  tpdbtest::write_file(cfg.path, "<dbconfig><general tpdata='TPOBJ_ABBREV'/></dbconfig>");
  tpdbtest::build(db1.path, {{"TPOBJ_ABBREV:DEFAULT", plain}, {"TPOBJ_ABBREV:CUSTOM", plain}});
  // Two things are swapped separately: the payload was written swapped above, and byte_swapped
  // handles the container around it. The result then overwrites db2.
  std::string other = tpdbtest::byte_swapped(tpdbtest::build(db2.path, {{"TPOBJ_ABBREV:DEFAULT", swapped}}));
  tpdbtest::write_file(db2.path, other);
  for (const std::string *path : {&db1.path, &db2.path}) {
    QNTP_tpdb *db = QNTP_tpdb_new(cfg.c_str());
    QNTP_logger_set_off(db->logger);
    ASSERT_EQ(QNTP_tpdb_load(db, path->c_str()), 1) << *path;
    auto *def = static_cast<QNTP_abbdict *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_ABBREV:DEFAULT"));
    expect_entries(def, {{"Dr", "Doctor", 1}, {"St", "Street", 0}}, "loaded");
    // The container's own look-up and text view of the same object.
    int flag = -1;
    const char *e = QNTP_tpdb_lookup_abbrev(db, "Dr", -1, &flag);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "Doctor");
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(QNTP_tpdb_lookup_abbrev(db, "Mr", -1, &flag), nullptr);
    ASSERT_EQ(QNTP_tpdb_write_abbrev(db, user.c_str()), 1);
    QNTP_abbdict *back = QNTP_abbrev_readtxt(user.c_str());
    expect_entries(back, {{"Dr", "Doctor", 1}, {"St", "Street", 0}}, "written as text");
    EXPECT_EQ(QNTP_abbdict_sz(back), 2u);
    QNTP_abbdict_delete(back);
    // No system lexicon in this container: nothing to write, and no failure.
    EXPECT_EQ(QNTP_tpdb_write_system_lexicon(db, user.c_str()), 1);
    QNTP_tpdb_delete(db);
  }
  EXPECT_EQ(QNTP_tpdb_lookup_abbrev(nullptr, "Dr", -1, nullptr), nullptr);
  // A payload cut short fails the load instead of reading the next object.
  std::string cut = plain.substr(0, plain.size() - 2);
  tpdbtest::build(db1.path, {{"TPOBJ_ABBREV:DEFAULT", cut}, {"TPOBJ_ABBREV:NEXT", plain}});
  QNTP_tpdb *bad = QNTP_tpdb_new(cfg.c_str());
  QNTP_logger_set_off(bad->logger);
  EXPECT_EQ(QNTP_tpdb_load(bad, db1.c_str()), 0);
  QNTP_tpdb_delete(bad);

  tpdbtest::build(db1.path, {{"TPOBJ_ABBREV:DEFAULT", plain}, {"TPOBJ_ABBREV:CUSTOM", plain}});
  QNTP_tpdb *db = QNTP_tpdb_new(cfg.c_str());
  QNTP_logger_set_off(db->logger);
  ASSERT_EQ(QNTP_tpdb_load(db, db1.c_str()), 1);
  // Fetched before the replacements, to show below that the old dictionary can still be read.
  auto *held = static_cast<QNTP_abbdict *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_ABBREV:CUSTOM"));
  tpdbtest::write_file(user.path, "Dr\t0\tDrive\n");
  // The failed replacement comes first and retires nothing, as the count of freed dictionaries at
  // the end confirms.
  EXPECT_EQ(QNTP_tpdb_replace_custom_abbreviations(db, "/nonexistent/abbrev"), 0);
  ASSERT_EQ(QNTP_tpdb_replace_custom_abbreviations(db, user.c_str()), 1);
  ASSERT_EQ(QNTP_tpdb_replace_custom_abbreviations(db, user.c_str()), 1);
  auto *now = static_cast<QNTP_abbdict *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_ABBREV:CUSTOM"));
  expect_entries(now, {{"Dr", "Drive", 0}, {"St", nullptr, 0}}, "replaced");
  // Replacing puts the new dictionary in the place of the old one instead of adding a second
  // object of that name.
  EXPECT_EQ(QNTP_tpdb_count_objects(db, "TPOBJ_ABBREV:CUSTOM"), 1);
  // The dictionary a channel may still hold stays readable until the handle frees it.
  expect_entries(held, {{"Dr", "Doctor", 1}}, "retired");
  // The name is given in lower case, but the object is found under upper case.
  ASSERT_EQ(QNTP_tpdb_replace_abbreviations(db, user.c_str(), "extra"), 1);
  EXPECT_NE(QNTP_tpdb_get_tpdata(db, "TPOBJ_ABBREV:EXTRA"), nullptr);
  // The two are the dictionary first loaded as CUSTOM and the one from the first replacement;
  // "extra" was new and retired nothing. From here on held must not be used.
  EXPECT_EQ(QNTP_tpdb_free_retired(db), 2);
  QNTP_tpdb_delete(db);
}

}  // namespace
