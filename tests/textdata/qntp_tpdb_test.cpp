/*
 * Checks writing, opening and loading containers through a handle. Objects are queued on a handle
 * and written, or a built container is altered byte by byte, and a second handle then opens or
 * loads the file. Opening reads the header and the index; loading opens the file again and turns
 * the objects whose names match the handle's prefixes into data, using the registered operations
 * of their type. A handle's logger can store its reports, which lets the tests compare exact
 * messages as well as results. The prefixes come from a configuration file given at creation or
 * from defaults.
 */
#include "textdata/qntp_tpdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_str2str.h"
#include "foundation/qntp_strarray.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_tpdb_io.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::Objects;
using tpdbtest::TempFile;

const std::string kConfigText = "<dbconfig><general tpdata='TPOBJ_CONFIG:'/></dbconfig>";

// Configuration objects are stored with their terminating zero byte and used as C strings after
// loading. The explicit one-character string is needed because appending the literal "\0" would
// add nothing.
std::string with_nul(const std::string &s) { return s + std::string(1, '\0'); }

// Reads messages by number until the logger returns null, and copies them so that they stay valid
// after the handle is deleted.
std::vector<std::string> stored(QNTP_logger *lg) {
  std::vector<std::string> out;
  for (int i = 0; QNTP_logger_msg(lg, i); ++i) out.push_back(QNTP_logger_msg(lg, i));
  return out;
}

// A handle whose logger keeps what it reports, for comparing the exact lines.
QNTP_tpdb *quiet_handle(const char *config = nullptr) {
  // Storing is switched on after QNTP_tpdb_new has returned, so reports made during construction
  // come before it.
  QNTP_tpdb *db = QNTP_tpdb_new(config);
  QNTP_logger_set_store(db->logger);
  return db;
}

// Replaces every digit of the value on a header or index line "key = value" by the given digit,
// keeping the lengths so that nothing else moves.
void overwrite_value(std::string &b, const std::string &key, char digit) {
  // Acts on the first place where the key is followed by " = ", and the 3 added below skips that
  // separator. START_SIZE = 29 overwritten with '0' becomes 00. ASSERT_NE needs a void function
  // and leaves this one alone, so the caller carries on after a failure.
  size_t at = b.find(key + " = ");
  ASSERT_NE(at, std::string::npos) << key;
  for (size_t i = at + key.size() + 3; i < b.size() && b[i] != '\n'; ++i) b[i] = digit;
}

TEST(QntpTpdbWrite, EmptyQueueGivesHeaderAndEmptyIndex) {
  TempFile f;
  std::string b = tpdbtest::build(f.path, {}, {});
  // The writer adds these two entries itself, even with no header values given. 29 is the position
  // of the header's size word, after 25 bytes of magic and 4 of byte-order mark.
  const std::string header = "2\nSTART_SIZE = 29\nMAINDB_SIZE = 0\n";
  // The mark is the number 1 as a little-endian word. The length 4 has to be given because the
  // literal contains zero bytes.
  std::string expect = std::string("QUENDARI TPDATABASE v 1.0") + std::string("\x01\0\0\0", 4);
  // The header text is 34 bytes long, so its size fits the lowest byte and the other three are
  // zero.
  expect += std::string(1, static_cast<char>(header.size())) + std::string(3, '\0') + header;
  // With no objects the index follows the header directly: a size word of 2 and the two bytes
  // "0\n".
  expect += std::string("\x02\0\0\0", 4) + "0\n";
  EXPECT_EQ(b, expect);
}

TEST(QntpTpdbWrite, HeaderSizeFollowsEveryChange) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  struct Step { const char *key, *value; uint32_t size; };
  // digits of the count + 1, then key + value + 4 per line
  const Step steps[] = {{"MAJOR_VERSION", "6", 2 + 18}, {"MINOR_VERSION", "1", 2 + 18 + 18},
                        {"MAJOR_VERSION", "10", 2 + 19 + 18}, {"LANGUAGE", "en-US", 2 + 19 + 18 + 17}};
  for (const Step &s : steps) {
    // A length of -1 stands for the whole zero-terminated string.
    ASSERT_EQ(QNTP_tpdb_header_setval(db, s.key, -1, s.value, -1), 1);
    EXPECT_EQ(db->header->size, s.size) << s.key;
  }
  EXPECT_STREQ(QNTP_tpdb_header_val(db, "MAJOR_VERSION", -1), "10");
  // With a length of 8 the key is LANGUAGE and the trailing XX is ignored, so keys needn't be
  // zero-terminated.
  EXPECT_STREQ(QNTP_tpdb_header_val(db, "LANGUAGEXX", 8), "en-US");
  EXPECT_EQ(QNTP_tpdb_header_val(db, "REGION", -1), nullptr);
  QNTP_tpdb_delete(db);
}

TEST(QntpTpdbWrite, ObjectsReadBackWithHeaderAndPayloads) {
  TempFile f;
  // The payloads cover text with a final zero byte, text without one, nothing at all, and bytes
  // with a leading zero and 0xff, which would be cut short or altered by string handling.
  const Objects objects = {{"TPOBJ_CONFIG:DEFAULT", with_nul(kConfigText)},
                           {"TPOBJ_JSON:MODEL", "{\"a\": [1, 2, 3]}"},
                           {"TPOBJ_USELVOICE:EMPTY", ""},
                           {"TPOBJ_JSON:BINARY", std::string("\0\1\2\3\xff", 5)}};
  tpdbtest::build(f.path, objects,
                  {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"LANGUAGE", "en-GB"}});
  QNTP_tpdb *db = quiet_handle();
  ASSERT_EQ(QNTP_tpdb_opendb(db, f.c_str()), 1);
  // A sound container opens without a single stored report.
  EXPECT_TRUE(stored(db->logger).empty());
  EXPECT_STREQ(QNTP_tpdb_header_val(db, "LANGUAGE", -1), "en-GB");
  EXPECT_STREQ(QNTP_tpdb_header_val(db, "START_SIZE", -1), "29");
  // Every object counts its payload plus 4 bytes for the length word, so the empty one still adds
  // 4.
  int64_t maindb = 0;
  for (const auto &o : objects) maindb += static_cast<int64_t>(o.second.size()) + 4;
  EXPECT_EQ(QNTP_tpdb_header_val(db, "MAINDB_SIZE", -1), std::to_string(maindb));
  ASSERT_EQ(QNTP_str2str_nrkeys(db->index), objects.size());
  // Offsets in the index count from the start of the file: 33 bytes of fixed fields, then the
  // header text, then the objects without gaps. The first payload has 55 bytes, so the second
  // object starts 59 bytes after the first.
  int64_t offset = 33 + db->header->size;
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_STREQ(QNTP_str2str_key(db->index, i), objects[i].first.c_str());
    EXPECT_EQ(QNTP_str2str_val(db->index, i), std::to_string(offset));
    offset += static_cast<int64_t>(objects[i].second.size()) + 4;
    // The by-path reader opens the file on its own while the handle is still in use, and has to
    // find the same bytes.
    QNTP_fixedbuf *b = QNTP_tpdb_obj_extract_fixedbuf(f.c_str(), objects[i].first.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->size), objects[i].second);
    QNTP_fixedbuf_delete(b);
  }
  // The object is handed to the caller and isn't kept by the handle, so it is deleted here with
  // its type's own function.
  char *text = static_cast<char *>(QNTP_tpdb_deserialise_object(db, "TPOBJ_CONFIG:DEFAULT"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), kConfigText);
  QNTP_tpobj_config_delete(text);
  QNTP_tpdb_delete(db);
}

TEST(QntpTpdbWrite, UnwritablePathFails) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  // Neither a directory that doesn't exist nor a null handle is fatal: both give 0.
  EXPECT_EQ(QNTP_tpdb_write_serial(db, "/nonexistent-dir/x.tpdb"), 0);
  EXPECT_EQ(QNTP_tpdb_write_serial(nullptr, "/tmp/x"), 0);
  QNTP_tpdb_delete(db);
}

TEST(QntpTpdbWrite, QueueAndDequeueByName) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  const char *names[] = {"TPOBJ_JSON:A", "TPOBJ_JSON:B", "TPOBJ_JSON:A"};
  // The queue accepts the same name twice and keeps the order in which objects came. The buffers
  // are not freed here once they are queued.
  for (const char *n : names) ASSERT_NE(QNTP_tpobj_serialisequeue(db, QNTP_fixedbuf_new(3), n), 0);
  // Removal takes the first match and closes the gap: A, B, A becomes B, A. A name that isn't
  // queued gives 0 and changes nothing.
  EXPECT_EQ(QNTP_tpobj_serialisedequeue(db, "TPOBJ_JSON:A"), 1);
  ASSERT_EQ(QNTP_strarray_sz(db->queue_names), 2u);
  EXPECT_STREQ(QNTP_strarray_idx(db->queue_names, 0), "TPOBJ_JSON:B");
  EXPECT_STREQ(QNTP_strarray_idx(db->queue_names, 1), "TPOBJ_JSON:A");
  EXPECT_EQ(QNTP_tpobj_serialisedequeue(db, "TPOBJ_JSON:C"), 0);
  QNTP_tpdb_serial_clear(db);
  EXPECT_EQ(QNTP_strarray_sz(db->queue_names), 0u);
  QNTP_tpdb_delete(db);
}

// One kind of damage with what opening and loading should answer. loads counts only when opening
// succeeds, and then lines holds just what loading reports, since the opening's messages are
// cleared first.
struct Corrupt {
  const char *what;
  std::function<void(std::string &)> damage;
  int opens;  // opendb result
  int loads;  // load result when it opens
  std::vector<std::string> lines;  // with PATH standing for the file name
};

TEST(QntpTpdbOpen, CorruptContainersAreRefusedWithTheirMessages) {
  // Messages are compared as whole lines, so a change of wording in the library needs the same
  // change here.
  const std::string open_fail =
      "PRE_DEF [CRITICAL] Failed to open text processing database for reading : ";
  const std::string corrupt = "PRE_DEF [ERROR] Corrupt or incorrently formatted input file : Corrupted tpdb file : ";
  // The 1 at the end describes the machine running the test, so this expectation presumes a
  // little-endian host.
  const std::string bom = "PRE_DEF [WARN] Endianess of database and system differ : System littleendian (1-True 0-False) : 1";
  // A newer major version refuses the container, while a newer minor version or revision warns and
  // loads. Older versions pass without a message. The warning is among the load reports because
  // loading opens the file again.
  const std::string warn6 = "PRE_DEF [WARN] Warnings when opening text processing database for reading : ";
  // 28 bytes end inside the byte-order mark, so the file isn't recognised; 29 bytes hold magic and
  // mark but no header size, so the failure moves on to the header. A mark of 2 is wrong in either
  // byte order. MAINDB_SIZE is 55 + 4 = 59 and becomes 99, which puts the index past the end.
  // Damage to an object's length or offset leaves opening successful and shows up on loading.
  const std::vector<Corrupt> cases = {
      {"28 bytes", [](std::string &b) { b.resize(28); }, 0, 0,
       {open_fail + "Corrupted file or not a quendari tpdb file : PATH"}},
      {"29 bytes", [](std::string &b) { b.resize(29); }, 0, 0,
       {corrupt + "end of header beyond EOF", open_fail + "failed to load header : PATH"}},
      {"wrong magic", [](std::string &b) { b[9] = 'X'; }, 0, 0,
       {open_fail + "Not a quendari tpdb file : PATH"}},
      {"foreign byte-order mark", [](std::string &b) { tpdbtest::put_u32(b, 25, 2); }, 0, 0,
       {bom, open_fail + "Not a quendari tpdb file : PATH"}},
      {"header beyond the end",
       [](std::string &b) { tpdbtest::put_u32(b, 29, static_cast<uint32_t>(b.size())); }, 0, 0,
       {corrupt + "end of header beyond EOF", open_fail + "failed to load header : PATH"}},
      {"huge header size", [](std::string &b) { tpdbtest::put_u32(b, 29, 0xfffffff0u); }, 0, 0,
       {corrupt + "end of header beyond EOF", open_fail + "failed to load header : PATH"}},
      {"index beyond the end", [](std::string &b) { overwrite_value(b, "MAINDB_SIZE", '9'); }, 0, 0,
       {corrupt + "TPOBJ index beyond end of file", open_fail + "failed to load index : PATH"}},
      {"index inside the header", [](std::string &b) { overwrite_value(b, "START_SIZE", '0'); }, 0, 0,
       {corrupt + "TPOBJ index beyond end of file", open_fail + "failed to load index : PATH"}},
      {"index text beyond the end",
       [](std::string &b) {
         // The index's size word lies behind the 33 fixed bytes, the header text and the objects.
         // 14 is the length of "MAINDB_SIZE = ", and std::stoul stops at the line's end. The
         // index's position stays valid here and its length does not.
         size_t idx = 33 + tpdbtest::get_u32(b, 29) +
                      std::stoul(b.substr(b.find("MAINDB_SIZE = ") + 14));
         tpdbtest::put_u32(b, idx, 0x7fffffffu);
       },
       0, 0, {corrupt + "end of index beyond EOF", open_fail + "failed to load index : PATH"}},
      {"object length beyond the end",
       [](std::string &b) { tpdbtest::put_u32(b, 33 + tpdbtest::get_u32(b, 29), 0x7ffffff0u); }, 1, 0,
       {corrupt + "TPOBJ length beyond end of file"}},
      {"object offset beyond the end",
       [](std::string &b) { overwrite_value(b, "TPOBJ_CONFIG:DEFAULT", '9'); }, 1, 0,
       {corrupt + "TPOBJ index beyond end of file"}},
      {"object offset 0", [](std::string &b) { overwrite_value(b, "TPOBJ_CONFIG:DEFAULT", '0'); }, 1, 0,
       {"PRE_DEF [WARN] Database object is not valid : Can't find object : TPOBJ_CONFIG:DEFAULT"}},
      {"newer major version", [](std::string &b) { overwrite_value(b, "MAJOR_VERSION", '7'); }, 0, 0,
       {open_fail + "quentp major version is older than tpdb : PATH"}},
      {"newer minor version", [](std::string &b) { overwrite_value(b, "MINOR_VERSION", '2'); }, 1, 1,
       {warn6 + "quentp minor version is older than tpdb : PATH"}},
      {"newer revision", [](std::string &b) { overwrite_value(b, "REVISION_NUMBER", '3'); }, 1, 1,
       {warn6 + "quentp revision number is older than tpdb : PATH"}},
      {"older minor version", [](std::string &b) { overwrite_value(b, "MINOR_VERSION", '0'); }, 1, 1, {}},
      {"older major version", [](std::string &b) { overwrite_value(b, "MAJOR_VERSION", '5'); }, 1, 1, {}},
      {"sound", [](std::string &) {}, 1, 1, {}},
  };
  TempFile src;
  const std::string good = tpdbtest::build(src.path, {{"TPOBJ_CONFIG:DEFAULT", with_nul(kConfigText)}});
  for (const Corrupt &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so one kind of damage never carries over into the next.
    std::string b = good;
    c.damage(b);
    TempFile f;
    tpdbtest::write_file(f.path, b);
    std::vector<std::string> expect;
    // The line is taken by value because PATH is replaced by a file name that is known only now.
    for (std::string line : c.lines) {
      size_t at = line.find("PATH");
      if (at != std::string::npos) line.replace(at, 4, f.path);
      expect.push_back(line);
    }
    QNTP_tpdb *db = quiet_handle();
    int opened = QNTP_tpdb_opendb(db, f.c_str());
    EXPECT_EQ(opened, c.opens);
    if (opened) {
      // Loading reopens the file: keep only what loading adds beyond the opening's reports.
      QNTP_strarray_clear(db->logger->stored_messages);
      EXPECT_EQ(QNTP_tpdb_load(db, f.c_str()), c.loads);
    }
    std::vector<std::string> got;
    // Informational and debug lines are left out, so the comparison covers warnings and worse, in
    // the order they were reported.
    for (const std::string &line : stored(db->logger))
      if (line.find("[INFO]") == std::string::npos && line.find("[DEBUG]") == std::string::npos)
        got.push_back(line);
    EXPECT_EQ(got, expect);
    QNTP_tpdb_delete(db);
  }
}

TEST(QntpTpdbOpen, ByteSwappedContainerLoads) {
  TempFile f;
  std::string b = tpdbtest::build(f.path, {{"TPOBJ_CONFIG:DEFAULT", with_nul(kConfigText)},
                                           {"TPOBJ_JSON:X", "[1]"}},
                                  {{"MAJOR_VERSION", "6"}, {"LANGUAGE", "de"}});
  std::string swapped = tpdbtest::byte_swapped(b);
  // Ensures that the swap changed something; otherwise the test would just load an ordinary
  // container.
  ASSERT_NE(swapped, b);
  EXPECT_EQ(swapped.substr(25, 4), std::string("\0\0\0\1", 4));
  tpdbtest::write_file(f.path, swapped);
  QNTP_tpdb *db = quiet_handle();
  // Loading through a handle converts the length words of a container in the other byte order. It
  // reports the difference as a warning and sets swap, and does not fail.
  ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1);
  EXPECT_EQ(db->swap, 1);
  std::vector<std::string> lines = stored(db->logger);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "PRE_DEF [WARN] Endianess of database and system differ : System littleendian (1-True 0-False) : 1");
  EXPECT_STREQ(QNTP_tpdb_header_val(db, "LANGUAGE", -1), "de");
  const char *text = static_cast<const char *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_CONFIG:DEFAULT"));
  ASSERT_NE(text, nullptr);
  // The payload's characters come out unchanged: the byte order concerns number words, not text.
  EXPECT_EQ(std::string(text), kConfigText);
  QNTP_tpdb_delete(db);
}

TEST(QntpTpobj, RegistryHasEveryTypeWithFourOperations) {
  // The position in this list is the type number, and the name, load, post-load, delete and write
  // tables share it. A new type has to stand at the same position in each of them and here.
  const char *names[QNTP_TPOBJ_NTYPES] = {
      "TPOBJ_ABBREV", "TPOBJ_ARCHIS", "TPOBJ_CARTLTS", "TPOBJ_CCART", "TPOBJ_CONFIG",
      "TPOBJ_DISAMCTXT", "TPOBJ_HEADER", "TPOBJ_HOMTAGS", "TPOBJ_INDEX", "TPOBJ_JPACCENT",
      "TPOBJ_LEXCOMP", "TPOBJ_LEXHASH", "TPOBJ_LEXMGR", "TPOBJ_KTPHONEMAP", "TPOBJ_KTPOSMAP",
      "TPOBJ_LTSMGR", "TPOBJ_NRULES", "TPOBJ_PARAMDBMGR", "TPOBJ_PBREAK", "TPOBJ_PHONESET",
      "TPOBJ_PHONESETMAP", "TPOBJ_POSSETS", "TPOBJ_POSTAGS", "TPOBJ_PRULES", "TPOBJ_RRULES",
      "TPOBJ_SYLMAX"};
  for (int i = 0; i < QNTP_TPOBJ_NTYPES; ++i) {
    EXPECT_STREQ(QNTP_TPOBJ_NAMES[i], names[i]);
    EXPECT_NE(QNTP_TPOBJ_LOAD[i], nullptr);
    EXPECT_NE(QNTP_TPOBJ_PSTLOAD[i], nullptr);
    EXPECT_NE(QNTP_TPOBJ_DELETE[i], nullptr);
    EXPECT_NE(QNTP_TPOBJ_WRITE[i], nullptr);
    EXPECT_EQ(QNTP_tpobj_type((std::string(names[i]) + ":DEFAULT").c_str()), i);
  }
  struct Case { const char *name; int type; };
  // The part before the first colon must be a whole registered name: LEX and LEXHASHX don't match
  // LEXHASH, while TPOBJ_CONFIG:A:B is still type 4. The colon may be missing. Unknown, empty and
  // null names give -1.
  const Case cases[] = {{"TPOBJ_LEX:X", -1}, {"TPOBJ_LEXHASHX:A", -1}, {"TPOBJ_LEXHASH:A", 11},
                        {"TPOBJ_LEXHASH", 11}, {"TPOBJ_USELVOICE:V", -1}, {"", -1},
                        {"TPOBJ_CONFIG:A:B", 4}};
  for (const Case &c : cases) EXPECT_EQ(QNTP_tpobj_type(c.name), c.type) << c.name;
  EXPECT_EQ(QNTP_tpobj_type(nullptr), -1);
}

TEST(QntpTpobj, ConfigObjectWritesTextWithItsNul) {
  char text[] = "<dbconfig/>";
  // With a null buffer the write function returns the size it needs, here 11 characters plus the
  // zero byte. With a buffer it writes and returns 1, so the two results mean different things.
  EXPECT_EQ(QNTP_tpobj_config_write(text, nullptr, 0), 12);
  char buf[12];
  // Filling with 'x' first makes a missing final zero byte visible.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(QNTP_tpobj_config_write(text, buf, 0), 1);
  EXPECT_EQ(std::string(buf, 12), std::string("<dbconfig/>\0", 12));
  EXPECT_EQ(QNTP_TPOBJ_WRITE[QNTP_TPOBJ_HEADER](text, nullptr, 0), 0);
}

// The file member is initialised before the constructor's body runs, so its path is ready for
// writing. Keep the object alive until the handle has read the configuration.
struct ConfigFile {
  TempFile file{"dbcfg"};
  explicit ConfigFile(const std::string &xml) { tpdbtest::write_file(file.path, xml); }
};

TEST(QntpTpdbLoad, DefaultPrefixesSkipForeignTypes) {
  TempFile f;
  tpdbtest::build(f.path, {{"TPOBJ_USELVOICE:V", "voice bytes"},
                           {"TPOBJ_CONFIG:DEFAULT", with_nul("<dbconfig/>")},
                           {"TPOBJ_JSON:J", "{}"}});
  QNTP_tpdb *db = quiet_handle();
  // Objects that match none of the default prefixes are passed over without a report and don't
  // make loading fail.
  ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1);
  EXPECT_EQ(QNTP_strarray_sz(db->names), 1u);
  EXPECT_EQ(QNTP_tpdb_get_tpdata(db, "TPOBJ_USELVOICE:V"), nullptr);
  EXPECT_NE(QNTP_tpdb_get_tpdata(db, "TPOBJ_CONFIG:DEFAULT"), nullptr);
  // Lookup needs the full name, although loading selects by prefix.
  EXPECT_EQ(QNTP_tpdb_get_tpdata(db, "TPOBJ_CONFIG:"), nullptr);
  EXPECT_STREQ(QNTP_tpdb_filename(db), f.c_str());
  for (const std::string &line : stored(db->logger)) EXPECT_EQ(line.find("USELVOICE"), std::string::npos);
  QNTP_tpdb_delete(db);
  EXPECT_EQ(QNTP_tpdb_get_tpdata(nullptr, "TPOBJ_CONFIG:DEFAULT"), nullptr);
  EXPECT_EQ(QNTP_tpdb_filename(nullptr), nullptr);
}

TEST(QntpTpdbLoad, CatchAllPrefixStopsAtTheFirstUnregisteredType) {
  // "TPOBJ_" matches every object in the container, including the JSON one, which has no
  // registered load operation.
  ConfigFile cfg("<dbconfig><general tpdata='TPOBJ_'/></dbconfig>");
  TempFile f;
  tpdbtest::build(f.path, {{"TPOBJ_CONFIG:DEFAULT", with_nul("<dbconfig/>")},
                           {"TPOBJ_JSON:J", "{}"},
                           {"TPOBJ_CONFIG:LATER", with_nul("<dbconfig/>")}});
  QNTP_tpdb *db = quiet_handle(cfg.file.c_str());
  EXPECT_EQ(QNTP_tpdb_load(db, f.c_str()), 0);
  // Loading returns 0, yet the object read before the failure stays in the handle.
  // TPOBJ_CONFIG:LATER is never reached.
  EXPECT_EQ(QNTP_strarray_sz(db->names), 1u);
  std::vector<std::string> lines = stored(db->logger);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "PRE_DEF [WARN] Database object is not valid : Can't find io load for object : TPOBJ_JSON:J");
  QNTP_tpdb_delete(db);
}

TEST(QntpTpdbLoad, RepeatedNamesLoadTwiceAndTheLaterWins) {
  TempFile f;
  tpdbtest::build(f.path, {{"TPOBJ_CONFIG:DEFAULT", with_nul("<dbconfig><x a='1'/></dbconfig>")},
                           {"TPOBJ_CONFIG:DEFAULT", with_nul("<dbconfig><x a='2'/></dbconfig>")}});
  QNTP_tpdb *db = quiet_handle();
  ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1);
  // Both objects are kept under the same name, and a lookup returns the one loaded last.
  EXPECT_EQ(QNTP_strarray_sz(db->names), 2u);
  const char *text = static_cast<const char *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_CONFIG:DEFAULT"));
  EXPECT_STREQ(text, "<dbconfig><x a='2'/></dbconfig>");
  // The container's configuration became the user layer, marked as coming from data.
  ASSERT_NE(db->settings->user, nullptr);
  EXPECT_EQ(QNTP_config_is_from_data(db->settings->user), 1);
  EXPECT_STREQ(QNTP_configsettings_lookup(db->settings, "x", -1, "a", -1), "2");
  QNTP_tpdb_delete(db);
}

TEST(QntpTpdbLoad, ConfigurationFileWinsOverTheContainersConfiguration) {
  ConfigFile cfg("<dbconfig><x a='file'/></dbconfig>");
  TempFile f;
  tpdbtest::build(f.path, {{"TPOBJ_CONFIG:DEFAULT", with_nul("<dbconfig><x a='data'/></dbconfig>")}});
  QNTP_tpdb *db = quiet_handle(cfg.file.c_str());
  // A user layer already exists from the file, so the container's configuration loads without
  // replacing it.
  ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1);
  EXPECT_STREQ(QNTP_configsettings_lookup(db->settings, "x", -1, "a", -1), "file");
  EXPECT_EQ(QNTP_config_is_from_data(db->settings->user), 0);
  QNTP_tpdb_delete(db);
}

TEST(QntpTpdbLoad, MissingConfigurationFileIsReportedAndDefaultsHold) {
  // The constructor still returns a usable handle when the file can't be read. Storing isn't
  // switched on here, so the report is checked by the logger's count of warnings.
  QNTP_tpdb *db = QNTP_tpdb_new("/nonexistent/dbconfig.xml");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->settings->user, nullptr);
  EXPECT_EQ(QNTP_strarray_sz(db->prefixes), 24u);
  EXPECT_STREQ(QNTP_strarray_idx(db->prefixes, 0), "TPOBJ_ABBREV:");
  EXPECT_STREQ(QNTP_strarray_idx(db->prefixes, 23), "TPOBJ_PARAMDBMGR:");
  EXPECT_GE(QNTP_logger_no_warnings(db->logger), 1u);
  QNTP_tpdb_delete(db);
}

TEST(QntpTpdbLoad, LoadingToModifyRewritesTheSameBytes) {
  // Prefixes are separated by a blank. No object matches TPOBJ_HEADER:, which is no error.
  ConfigFile cfg("<dbconfig><general tpdata='TPOBJ_CONFIG: TPOBJ_HEADER:'/></dbconfig>");
  TempFile f, g;
  std::string original = tpdbtest::build(
      f.path, {{"TPOBJ_CONFIG:DEFAULT", with_nul("<dbconfig/>")}, {"TPOBJ_CONFIG:B", with_nul("b")}});
  QNTP_tpdb *db = quiet_handle(cfg.file.c_str());
  // Besides loading, this puts the loaded objects in the write queue, in file order. Written out
  // again they give the same file, so the header entries carry over too.
  ASSERT_EQ(QNTP_tpdb_load_tomodify(db, f.c_str(), 1), 1);
  ASSERT_EQ(QNTP_strarray_sz(db->queue_names), 2u);
  ASSERT_EQ(QNTP_tpdb_write_serial(db, g.c_str()), 1);
  EXPECT_EQ(tpdbtest::read_file(g.path), original);
  QNTP_tpdb_delete(db);
}

TEST(QntpTpdbRead, DictionaryTextAndBoundedLines) {
  QNTP_str2str *d = QNTP_deserialise_dictionary("A = 1\nB = two words\n");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(QNTP_str2str_nrkeys(d), 2u);
  EXPECT_STREQ(QNTP_str2str_lookup(d, "B", 1), "two words");
  QNTP_strarray_delete(d);
  // One line without " = " makes the whole text fail; the entry read before it isn't returned.
  EXPECT_EQ(QNTP_deserialise_dictionary("A = 1\nno separator\n"), nullptr);

  TempFile f;
  // used is the number of bytes consumed, the line with the count included, or -1 on failure. A
  // limit of -1 sets no bound.
  struct Case { std::string text; int64_t limit; int64_t used; uint32_t keys; };
  // In the first case the count of 2 ends reading after 2 + 6 + 6 = 14 bytes, leaving C unread. A
  // count larger than the text gives the entries that exist. With a limit of 8 reading ends after
  // 2 + 6 bytes, before B. The 300-character key doesn't fit the line buffer and fails.
  const Case cases[] = {
      {"2\nA = 1\nB = 2\nC = 3\n", -1, 14, 2},
      {"5\nA = 1\n", -1, 8, 1},                       // fewer lines than counted
      {"2\nA = 1\nB = 2\n", 8, 8, 1},                // the limit stops reading
      {"1\n" + std::string(300, 'k') + " = v\n", -1, -1, 0},  // a line past the buffer
      {"0\nA = 1\n", -1, 2, 0},
  };
  for (const Case &c : cases) {
    tpdbtest::write_file(f.path, c.text);
    FILE *in = std::fopen(f.c_str(), "rb");
    // The reader receives the dictionary by address and a line buffer from the caller, so the
    // buffer must have QNTP_TPDB_LINE_SZ characters.
    QNTP_str2str *out = nullptr;
    char line[QNTP_TPDB_LINE_SZ];
    EXPECT_EQ(QNTP_strarraydict_read(in, &out, c.limit, line), c.used) << c.text;
    EXPECT_EQ(QNTP_str2str_nrkeys(out), c.keys) << c.text;
    QNTP_strarray_delete(out);
    std::fclose(in);
  }
}


// Objects of the prefix start on multiples of the alignment, the rest lie where they would, and
// every reader finds each payload as it was given. The sizes put the objects' area just below a
// power of ten, so that the padding itself makes MAINDB_SIZE gain a digit and move everything.
TEST(QntpTpdbWrite, AlignedObjectsMapAlignedAndReadBack) {
  struct Case { int align; size_t first; };
  // With a first payload of 9935 the objects take 9939 + 41 + 7 + 9 = 9996 bytes, so 4 bytes of
  // padding lift MAINDB_SIZE to 10000. The header then grows by one byte and shifts every object,
  // so the padding has to fit the shifted positions. Alignment 1 needs no padding, and 4096 is the
  // largest accepted.
  const Case cases[] = {{64, 10}, {64, 9925}, {64, 9935}, {16, 99950}, {4096, 5000}, {1, 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "align " << c.align << ", first " << c.first);
    const std::vector<std::pair<std::string, std::string>> objects = {
        {"TPOBJ_JSON:A", std::string(c.first, 'a')},
        {"TPOBJ_F32TABLE:B", std::string(37, 'b')},
        {"TPOBJ_JSON:C", std::string(3, 'c')},
        {"TPOBJ_F32TABLE:D", std::string(5, 'd')},
    };
    QNTP_tpdb *db = quiet_handle();
    for (const auto &o : objects) {
      QNTP_fixedbuf *b = QNTP_fixedbuf_new(static_cast<uint32_t>(o.second.size()));
      ASSERT_NE(b, nullptr);
      std::memcpy(b->data, o.second.data(), o.second.size());
      ASSERT_EQ(QNTP_tpobj_serialisequeue(db, b, o.first.c_str()), 1);
    }
    TempFile f;
    // The list of prefixes ends with a null pointer.
    const char *prefixes[] = {"TPOBJ_F32TABLE:", nullptr};
    ASSERT_EQ(QNTP_tpdb_write_serial_aligned(db, f.c_str(), prefixes, c.align), 1);
    QNTP_tpdb_delete(db);

    FILE *file = std::fopen(f.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // -1 marks that no object has been passed yet, so the first one's position isn't compared.
    int64_t end_of_last = -1;
    for (const auto &o : objects) {
      const int64_t off = QNTP_tpdb_io_offset(file, o.first.c_str());
      ASSERT_GT(off, 0) << o.first;
      if (o.first.rfind("TPOBJ_F32TABLE:", 0) == 0) {
        // It is the payload that is aligned, not the length word in front of it: for 64 the offset
        // leaves a remainder of 60.
        EXPECT_EQ((off + 4) % c.align, 0) << o.first;
      } else if (end_of_last >= 0) {
        // An object outside the prefix follows the previous one directly, even behind an aligned
        // one.
        EXPECT_EQ(off, end_of_last) << o.first;
      }
      end_of_last = off + 4 + static_cast<int64_t>(o.second.size());
      QNTP_fixedbuf *got = QNTP_tpdb_obj_extract_fixedbuf(f.c_str(), o.first.c_str());
      ASSERT_NE(got, nullptr) << o.first;
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(got->data), got->size), o.second);
      QNTP_fixedbuf_delete(got);
      QNTP_tpdb_mapped *m = QNTP_tpdb_obj_map(f.c_str(), o.first.c_str());
      ASSERT_NE(m, nullptr) << o.first;
      EXPECT_EQ(std::string(m->data, m->size), o.second);
      if (o.first.rfind("TPOBJ_F32TABLE:", 0) == 0) {
        // A mapping begins on a page boundary, so an address in it keeps the file offset's
        // remainder for alignments that divide the page size.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m->data) % c.align, 0u) << o.first;
      }
      QNTP_tpdb_mapped_delete(m);
    }
    std::fclose(file);
    // The handle's own reader: the layout passes its checks of the header and index.
    QNTP_tpdb *loaded = quiet_handle();
    // Neither type in this file is among the default prefixes, so success here rests on the header
    // and the index and not on the payloads.
    EXPECT_EQ(QNTP_tpdb_load(loaded, f.c_str()), 1);
    QNTP_tpdb_delete(loaded);
  }
}

TEST(QntpTpdbWrite, AlignedRefusesAnAlignmentOutOfRange) {
  TempFile f;
  // Zero, a negative value and one past the upper bound of 4096. Nothing is queued, so no object
  // can be the cause of the refusal.
  for (int align : {0, -64, 4097}) {
    QNTP_tpdb *db = quiet_handle();
    const char *prefixes[] = {"TPOBJ_", nullptr};
    EXPECT_EQ(QNTP_tpdb_write_serial_aligned(db, f.c_str(), prefixes, align), 0) << align;
    QNTP_tpdb_delete(db);
  }
}

}  // namespace
