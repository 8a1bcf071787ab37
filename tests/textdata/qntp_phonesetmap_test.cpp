/*
 * Tests the table that maps phone names to integer values. A map comes from a built-in table, from
 * text, or from a voice data base, whose own text is preferred and whose gaps are filled by the
 * built-in tables. Whatever its origin, the caller owns the map and frees it with
 * QNTP_phonesetmap_delete. The last test builds a data file, loads it, and also writes the stored
 * text back byte for byte.
 */
#include "textdata/qntp_phonesetmap.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::TempFile;

TEST(QntpPhonesetmap, BuiltInMaps) {
  struct Case {
    const char *name;
    int32_t size;
    std::vector<std::pair<const char *, int32_t>> values;
  };
  const std::vector<Case> cases = {
      {"SAPI_VISEMES", 80, {{"sil", 0}, {"q", 0}, {"aa", 2}, {"oi", 10}, {"pf", 18}, {"zz", -1}}},
      {"DISNEY_VISEMES", 61, {{"sil", 0}, {"a", 13}, {"dx", 7}, {"hh", 7}, {"aeh", -1}}},
      {"SAPI_PHONEIDS", 80, {{"sil", 7}, {"q", 7}, {"zh", 49}, {"dzh", 49}, {"en", 21}}},
      {"mac_phoneids", 150, {{"sil", 0}, {"@@r", 5}, {"zz", 40}, {"yz", 3}, {"ww", 38}}},
  };
  for (const Case &c : cases) {
    QNTP_phonesetmap *map = QNTP_phonesetmap_new_default(c.name);
    ASSERT_NE(map, nullptr) << c.name;
    EXPECT_EQ(QNTP_phonesetmap_sz(map), c.size) << c.name;
    EXPECT_STREQ(map->version, "5.0.0");
    EXPECT_STREQ(map->val_types, "int");
    // The length -1 means that the name runs to its NUL. As a result, -1 stands for a phone that
    // the map does not hold.
    for (const auto &v : c.values) EXPECT_EQ(QNTP_phonesetmap_lookup(map, v.first, -1), v.second) << v.first;
    // Positions count from 1, so 0 and size + 1 are the nearest misses: 0 and 81 for a map of 80
    // phones. A miss gives -1 for a value and null for a name.
    EXPECT_STREQ(QNTP_phonesetmap_phone_idx(map, 1), "sil");
    EXPECT_EQ(QNTP_phonesetmap_val_idx(map, 0), -1);
    EXPECT_EQ(QNTP_phonesetmap_phone_idx(map, c.size + 1), nullptr);
    EXPECT_EQ(QNTP_phonesetmap_val_idx(map, c.size + 1), -1);
    QNTP_phonesetmap_delete(map);
  }
  QNTP_phonesetmap *sapi = QNTP_phonesetmap_new_default("sapi_visemes");
  ASSERT_NE(sapi, nullptr);
  // The name was asked for in small letters; the map carries the table's own spelling.
  EXPECT_STREQ(sapi->name, "SAPI_VISEMES");
  EXPECT_EQ(QNTP_phonesetmap_lookup(sapi, "silence", 3), 0);  // a length cuts the phone
  EXPECT_EQ(QNTP_phonesetmap_lookup(sapi, nullptr, -1), -1);
  QNTP_phonesetmap_delete(sapi);
  EXPECT_EQ(QNTP_phonesetmap_new_default("OTHER_VISEMES"), nullptr);
  EXPECT_EQ(QNTP_phonesetmap_new_default(nullptr), nullptr);
  EXPECT_EQ(QNTP_phonesetmap_lookup(nullptr, "sil", -1), -1);
  EXPECT_EQ(QNTP_phonesetmap_sz(nullptr), -1);
}

TEST(QntpPhonesetmap, TextForms) {
  struct Case {
    const char *text;
    bool valid;
    int32_t size;
  };
  const std::vector<Case> cases = {
      {"MAPPING_NAME M\nNR_PHONES 2\na x 1\nb x 2\n", true, 2},
      {"# comment\r\n\r\nnr_phones 2\r\na x 1\r\n# inside\r\nb x -2", true, 2},
      {"junk words MAPPING_NAME M VERSION 1\nNR_PHONES 1\nsil . 0\n", true, 1},
      {"NR_PHONES 3\na x 1\nb x 2\n", false, 0},          // fewer entries than announced
      {"NR_PHONES 1\na x 1\nb x 2\n", true, 1},           // later lines are header lines again
      {"NR_PHONES 2\na x 1\na x 2\n", false, 0},          // repeated phone
      {"NR_PHONES 0\n", false, 0},
      {"NR_PHONES -4\n", false, 0},
      {"NR_PHONES many\n", false, 0},
      {"NR_PHONES 1\na x 1\nNR_PHONES 1\nb x 1\n", false, 0},  // a second count
      {"NR_PHONES 1\na 1\n", false, 0},                   // no value field
      {"NR_PHONES 1\na x one\n", false, 0},               // value not a number
      {"MAPPING_NAME M\n", false, 0},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    QNTP_phonesetmap *map = QNTP_phonesetmap_new(c.text, -1);
    EXPECT_EQ(map != nullptr, c.valid) << c.text;
    if (map) {
      EXPECT_EQ(QNTP_phonesetmap_sz(map), c.size) << c.text;
    }
    // Runs for the rejected rows too, so the delete has to accept null.
    QNTP_phonesetmap_delete(map);
  }
  QNTP_phonesetmap *m = QNTP_phonesetmap_new("junk words MAPPING_NAME M VERSION 1\nNR_PHONES 1\nsil . 0\n", -1);
  // Words are read in pairs: "junk words" is no key, MAPPING_NAME is the first that is.
  EXPECT_STREQ(m->name, "M");
  // A line yields one header field. Once the pair MAPPING_NAME M is taken, the pair VERSION 1
  // behind it is left unread.
  EXPECT_EQ(m->version, nullptr);
  QNTP_phonesetmap_delete(m);
  // A length bounds the text.
  const char text[] = "NR_PHONES 1\na x 5\nb x 6\n";
  // The first line takes 12 bytes and "a x 5" with its newline 6, so 18 ends the text just before
  // the entry for b.
  m = QNTP_phonesetmap_new(text, 18);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QNTP_phonesetmap_lookup(m, "a", -1), 5);
  QNTP_phonesetmap_delete(m);
  EXPECT_EQ(QNTP_phonesetmap_new(nullptr, -1), nullptr);
  // A line of more than 255 bytes goes on as the next line.
  std::string longline = "NR_PHONES 2\n" + std::string(255, 'p') + "x x 1\n";
  // The count is 2 because the long line makes two pieces: 255 times p, then "x x 1".
  m = QNTP_phonesetmap_new(longline.c_str(), -1);
  EXPECT_EQ(m, nullptr);  // the first piece has one field only
  QNTP_phonesetmap_delete(m);
}

// The plain listing right-aligns names in 8 columns, so sil gets five blanks in front and aa six.
// A header field that the text did not set, here the version, is left out of both forms instead of
// being shown empty.
TEST(QntpPhonesetmap, Printing) {
  QNTP_phonesetmap *m = QNTP_phonesetmap_new(
      "MAPPING_NAME TEST\nVAL_TYPES int\nNR_PHONES 3\nsil x 0\naa x 12\n\"q x -3\n", -1);
  ASSERT_NE(m, nullptr);
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  QNTP_phonesetmap_print(m, out);
  EXPECT_STREQ(QNTP_dystr_cstr(out),
               "NAME: TEST\nVAL_TYPE: int\nMapping:\n     sil : 0\n      aa : 12\n      \"q : -3\n");
  QNTP_dystr_clear(out);
  QNTP_phonesetmap_printl(m, out);
  // cJSON reads the line back, the quote in the phone name included.
  cJSON *json = cJSON_Parse(QNTP_dystr_cstr(out));
  ASSERT_NE(json, nullptr) << QNTP_dystr_cstr(out);
  EXPECT_STREQ(cJSON_GetObjectItem(json, "NAME")->valuestring, "TEST");
  EXPECT_EQ(cJSON_GetObjectItem(json, "VERSION"), nullptr);
  cJSON *mapping = cJSON_GetObjectItem(json, "MAPPING");
  ASSERT_EQ(cJSON_GetArraySize(mapping), 3);
  // MAPPING is an array holding one object per phone, with the phone as its key, which keeps the
  // order of the text. cJSON counts from 0, so item 2 is the third phone.
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(mapping, 2), "\"q")->valueint, -3);
  cJSON_Delete(json);
  // A long phone name is cut so that a mapping line stays within 39 characters.
  std::string text = "NR_PHONES 1\n" + std::string(60, 'x') + " x 7\n";
  QNTP_phonesetmap *wide = QNTP_phonesetmap_new(text.c_str(), -1);
  QNTP_dystr_clear(out);
  QNTP_phonesetmap_print(wide, out);
  std::string printed = QNTP_dystr_cstr(out);
  EXPECT_EQ(printed.substr(printed.find('\n') + 1).size(), 39u);
  QNTP_phonesetmap_delete(wide);
  QNTP_dystr_delete(out);
  QNTP_phonesetmap_delete(m);
}

TEST(QntpPhonesetmap, DataBaseMapsOrTheBuiltInOnes) {
  TempFile f;
  std::string own = "MAPPING_NAME SAPI_VISEMES\nNR_PHONES 1\nsil x 99\n";
  // The stored text carries its own NUL, and the writer's size below counts it.
  tpdbtest::build(f.path, {{"TPOBJ_PHONESETMAP:SAPI_VISEMES", own + std::string(1, '\0')},
                           {"TPOBJ_PHONESETMAP:MAC_PHONEIDS", std::string("NR_PHONES 3\na x 1\nb x 2\n") + '\0'}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1);
  struct Case {
    const char *name;
    int32_t size;
    int32_t sil;
  };
  const Case cases[] = {{"SAPI_VISEMES", 1, 99},     // the voice's own
                        {"MAC_PHONEIDS", 150, 0},    // its own does not parse
                        {"DISNEY_VISEMES", 61, 0},   // it has none
                        {"SAPI_PHONEIDS", 80, 7}};
  for (const Case &c : cases) {
    QNTP_phonesetmap *m = QNTP_tpdb_get_phonesetmapping(db, c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(QNTP_phonesetmap_sz(m), c.size) << c.name;
    EXPECT_EQ(QNTP_phonesetmap_lookup(m, "sil", -1), c.sil) << c.name;
    QNTP_phonesetmap_delete(m);
  }
  EXPECT_EQ(QNTP_tpdb_get_phonesetmapping(db, "NONE"), nullptr);
  EXPECT_EQ(QNTP_tpdb_get_phonesetmapping(db, std::string(200, 'S').c_str()), nullptr);
  // Without a data base there is no fallback: even a built-in name gives null.
  EXPECT_EQ(QNTP_tpdb_get_phonesetmapping(nullptr, "SAPI_VISEMES"), nullptr);
  // The object itself is its text, written back with its NUL.
  const char *text = static_cast<const char *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_PHONESETMAP:SAPI_VISEMES"));
  ASSERT_NE(text, nullptr);
  // With a null buffer the writer only reports the size: 47 bytes of text plus the NUL, 48. Given
  // a buffer, it fills it and returns 1.
  EXPECT_EQ(QNTP_tpobj_phonesetmap_write(const_cast<char *>(text), nullptr, 0), static_cast<int64_t>(own.size() + 1));
  // Filled with x so that a byte the writer misses, the closing NUL above all, shows up in the
  // comparison.
  std::string copy(own.size() + 1, 'x');
  EXPECT_EQ(QNTP_tpobj_phonesetmap_write(const_cast<char *>(text), &copy[0], 0), 1);
  EXPECT_EQ(copy, own + std::string(1, '\0'));
  QNTP_tpdb_delete(db);
}

}  // namespace
