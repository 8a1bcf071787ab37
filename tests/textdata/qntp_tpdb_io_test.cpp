/*
 * Checks reading and rewriting containers by file path, without a lasting handle. A test builds a
 * container in a temporary file, keeps the bytes or objects it was built from, and compares what
 * the by-path calls return with them. Small helpers turn a returned buffer or mapping into a
 * string and free it, with "(none)" standing for a null result. Rewritten containers are also read
 * back through a handle and compared byte for byte with a fresh build, so the two ways of
 * producing a container have to agree.
 */
#include "textdata/qntp_tpdb_io.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_str2str.h"
#include "foundation/qntp_strarray.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_tpdb.h"

namespace {

using tpdbtest::Objects;
using tpdbtest::TempFile;

// "(none)" keeps a refused or absent object apart from an empty one, which comes back as "". The
// length comes from the buffer and not from a terminator, so payloads with zero bytes survive.
std::string payload(const char *path, const char *name) {
  QNTP_fixedbuf *b = QNTP_tpdb_obj_extract_fixedbuf(path, name);
  if (!b) return "(none)";
  std::string out(reinterpret_cast<char *>(b->data), b->size);
  QNTP_fixedbuf_delete(b);
  return out;
}

// Takes over the buffer and frees it, so a call can be nested straight into an expectation. The
// pointer must not be used afterwards.
std::string text_of(QNTP_fixedbuf *b) {
  if (!b) return "(none)";
  std::string out(reinterpret_cast<char *>(b->data), b->size);
  QNTP_fixedbuf_delete(b);
  return out;
}

// Reads every object of a container back through a handle, independently of the by-path code.
Objects through_handle(const std::string &path) {
  // Walks the index by position and not by name, so order and repeated names are preserved, which
  // the modify tests depend on. A container that doesn't open gives an empty list.
  Objects out;
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  if (QNTP_tpdb_opendb(db, path.c_str())) {
    std::string bytes = tpdbtest::read_file(path);
    for (uint32_t i = 0; i < QNTP_str2str_nrkeys(db->index); ++i) {
      // Index values are decimal text giving the absolute position of an object's length word. The
      // payload starts 4 bytes later, hence off + 4 below.
      size_t off = std::stoul(QNTP_str2str_val(db->index, i));
      uint32_t len = tpdbtest::get_u32(bytes, off);
      out.emplace_back(QNTP_str2str_key(db->index, i), bytes.substr(off + 4, len));
    }
  }
  QNTP_tpdb_delete(db);
  return out;
}

// AB stands before A on purpose: a lookup that matched by prefix would return AB's payload when
// asked for A. The empty and the 1000-byte payloads cover the two ends of the size range.
const Objects kObjects = {{"TPOBJ_JSON:AB", "{\"n\": 2}"},
                          {"TPOBJ_JSON:A", "[1, 2]"},
                          {"TPOBJ_USELVOICE:MAIN", std::string(1000, 'v')},
                          {"TPOBJ_JSON:EMPTY", ""},
                          {"TPOBJ_USELVOICE:SMALL", "s"}};

TEST(QntpTpdbIo, NamesAreWholeKeys) {
  TempFile f;
  tpdbtest::build(f.path, kObjects);
  for (const auto &o : kObjects) {
    EXPECT_EQ(payload(f.c_str(), o.first.c_str()), o.second) << o.first;
    EXPECT_EQ(QNTP_tpdb_has_obj(f.c_str(), o.first.c_str()), 1);
  }
  // Near misses of stored names: a bare type with and without its colon, a name lacking its TPOBJ_
  // part, one character too many, one too few, and the empty name.
  const char *absent[] = {"TPOBJ_JSON:", "TPOBJ_JSON", "JSON:A", "TPOBJ_JSON:ABC", "TPOBJ_USELVOICE:MAI", ""};
  for (const char *name : absent) {
    EXPECT_EQ(QNTP_tpdb_has_obj(f.c_str(), name), 0) << name;
    EXPECT_EQ(payload(f.c_str(), name), "(none)") << name;
  }
  FILE *in = std::fopen(f.c_str(), "rb");
  uint32_t a = QNTP_tpdb_io_offset(in, "TPOBJ_JSON:A");
  uint32_t ab = QNTP_tpdb_io_offset(in, "TPOBJ_JSON:AB");
  EXPECT_NE(a, ab);
  // A successful seek returns the same stream, placed on the length word and not on the payload. A
  // name that isn't there gives null.
  EXPECT_EQ(QNTP_tpdb_io_fpseek(in, "TPOBJ_JSON:A"), in);
  EXPECT_EQ(ftell(in), static_cast<long>(a));
  EXPECT_EQ(QNTP_tpdb_io_fpseek(in, "TPOBJ_JSON:B"), nullptr);
  std::fclose(in);
  // This variant opens the file itself and hands over a stream already placed on the object, so
  // the caller has to close it.
  FILE *fp = QNTP_tpdb_io_fp(f.c_str(), "TPOBJ_JSON:AB");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(ftell(fp), static_cast<long>(ab));
  std::fclose(fp);
  EXPECT_EQ(QNTP_tpdb_io_fp(f.c_str(), "TPOBJ_JSON:Z"), nullptr);
}

std::string mapped(const char *path, const char *name) {
  QNTP_tpdb_mapped *m = QNTP_tpdb_obj_map(path, name);
  if (!m) return "(none)";
  std::string out(m->data, m->size);
  QNTP_tpdb_mapped_delete(m);
  return out;
}

// A mapped payload is the one extraction reads, whatever its place in the pages, and is refused
// wherever extraction refuses; an empty payload is not mapped (the caller reads it).
TEST(QntpTpdbIo, MappedPayloadIsTheReadOne) {
  Objects objects = kObjects;
  // 12411 bytes, so the payload spans several 4096-byte pages. As 7 * 4096 is a multiple of 256, i
  // * 7 alone would repeat the same bytes in every page; adding i / 4096 makes byte 4096 a 1 where
  // byte 0 is 0, so a mapping off by a page is noticed.
  std::string large(3 * 4096 + 123, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
  objects.emplace_back("TPOBJ_F32TABLE:LARGE", large);
  TempFile f;
  std::string bytes = tpdbtest::build(f.path, objects);
  for (const auto &o : objects)
    EXPECT_EQ(mapped(f.c_str(), o.first.c_str()), o.second.empty() ? "(none)" : o.second)
        << o.first;
  for (const char *name : {"TPOBJ_JSON:", "TPOBJ_JSON:ABC", "", "TPOBJ_F32TABLE:LARG"})
    EXPECT_EQ(mapped(f.c_str(), name), "(none)") << name;
  // A null path or name is refused with null as well.
  EXPECT_EQ(QNTP_tpdb_obj_map(nullptr, "TPOBJ_JSON:A"), nullptr);
  EXPECT_EQ(QNTP_tpdb_obj_map(f.c_str(), nullptr), nullptr);
  // Writing into the mapping leaves the file as it was.
  QNTP_tpdb_mapped *m = QNTP_tpdb_obj_map(f.c_str(), "TPOBJ_F32TABLE:LARGE");
  ASSERT_NE(m, nullptr);
  std::memset(m->data, 0x33, m->size);
  QNTP_tpdb_mapped_delete(m);
  EXPECT_EQ(tpdbtest::read_file(f.path), bytes);
  // A length word running past the objects: refused by both.
  std::string damaged = bytes;
  FILE *in = std::fopen(f.c_str(), "rb");
  uint32_t at = QNTP_tpdb_io_offset(in, "TPOBJ_F32TABLE:LARGE");
  std::fclose(in);
  ASSERT_NE(at, 0u);
  // The offset found above is that of the length word, so this replaces 12411 by 112411, far more
  // than the file holds. The damage goes into a copy, because bytes is needed intact for the
  // swapped case below.
  tpdbtest::put_u32(damaged, at, static_cast<uint32_t>(large.size() + 100000));
  TempFile bad;
  tpdbtest::write_file(bad.path, damaged);
  EXPECT_EQ(payload(bad.c_str(), "TPOBJ_F32TABLE:LARGE"), "(none)");
  EXPECT_EQ(mapped(bad.c_str(), "TPOBJ_F32TABLE:LARGE"), "(none)");
  // Mapping refuses a container in the other byte order even for a name that its index holds.
  tpdbtest::write_file(bad.path, tpdbtest::byte_swapped(bytes));
  EXPECT_EQ(mapped(bad.c_str(), "TPOBJ_JSON:A"), "(none)");
}

TEST(QntpTpdbIo, JsonHeaderIndexAndSearch) {
  TempFile f;
  std::string bytes = tpdbtest::build(f.path, kObjects);
  cJSON *j = QNTP_tpdb_extract_json(f.c_str(), "TPOBJ_JSON:AB");
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(j, "n")->valueint, 2);
  cJSON_Delete(j);
  // An empty payload isn't JSON, so it gives null just as a missing object does; the result
  // doesn't tell the two apart.
  EXPECT_EQ(QNTP_tpdb_extract_json(f.c_str(), "TPOBJ_JSON:EMPTY"), nullptr);
  EXPECT_EQ(QNTP_tpdb_extract_json(f.c_str(), "TPOBJ_JSON:NONE"), nullptr);

  // The size word follows 25 bytes of magic and a 4-byte byte-order mark, so it stands at 29 and
  // the header text at 33. The returned header is the text without its size word.
  uint32_t h = tpdbtest::get_u32(bytes, 29);
  EXPECT_EQ(text_of(QNTP_tpdb_io_get_header(f.c_str())), bytes.substr(33, h));
  std::string index = text_of(QNTP_tpdb_io_get_index(f.c_str()));
  // The index text starts with the number of objects and runs to the end of the file, which is why
  // the tail of the file can be compared with it.
  EXPECT_EQ(index.substr(0, 2), "5\n");
  EXPECT_EQ(bytes.substr(bytes.size() - index.size()), index);

  struct Search { const char *type, *w1, *w2; std::string found; };
  // Results are names that each end in a zero byte, so the expected strings need explicit lengths:
  // 21 + 22 = 43 for the first. The type may be given without TPOBJ_, and each word narrows the
  // result. With "A" and "B" TPOBJ_JSON:A is not found although its TPOBJ_ contains a B, so words
  // aren't matched against the whole name. No match gives an empty buffer, not null.
  const Search searches[] = {
      {"TPOBJ_USELVOICE", nullptr, nullptr, std::string("TPOBJ_USELVOICE:MAIN\0TPOBJ_USELVOICE:SMALL\0", 43)},
      {"JSON", "A", nullptr, std::string("TPOBJ_JSON:AB\0TPOBJ_JSON:A\0", 27)},
      {"JSON", "A", "B", std::string("TPOBJ_JSON:AB\0", 14)},
      {"", "", "", std::string()},  // set below: every entry
      {"LEXHASH", nullptr, nullptr, std::string()},
  };
  for (const Search &s : searches) {
    std::string got = text_of(QNTP_tpdb_io_search(f.c_str(), s.type, s.w1, s.w2, nullptr, nullptr));
    // An empty type with empty words matches every entry. Counting terminators is enough here:
    // five objects, five zero bytes.
    if (s.type[0] == 0) {
      EXPECT_EQ(std::count(got.begin(), got.end(), '\0'), 5);
    } else {
      EXPECT_EQ(got, s.found) << s.type;
    }
  }
  TempFile notdb;
  tpdbtest::write_file(notdb.path, "just text, no container at all");
  // A file that isn't a container gives null, which sets it apart from a search that merely finds
  // nothing.
  EXPECT_EQ(QNTP_tpdb_io_search(notdb.c_str(), "X", nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(QNTP_tpdb_io_get_index(notdb.c_str()), nullptr);
}

TEST(QntpTpdbIo, ByteSwappedContainerKeepsItsIndexButNoPayload) {
  TempFile f;
  std::string bytes = tpdbtest::build(f.path, kObjects);
  std::string index = text_of(QNTP_tpdb_io_get_index(f.c_str()));
  tpdbtest::write_file(f.path, tpdbtest::byte_swapped(bytes));
  EXPECT_EQ(payload(f.c_str(), "TPOBJ_JSON:A"), "(none)");
  EXPECT_EQ(QNTP_tpdb_has_obj(f.c_str(), "TPOBJ_JSON:A"), 0);
  // The index is text with decimal offsets, so it reads the same in either byte order.
  EXPECT_EQ(text_of(QNTP_tpdb_io_get_index(f.c_str())), index);
  FILE *in = std::fopen(f.c_str(), "rb");
  // The offset lookup on an open stream doesn't refuse the foreign order as QNTP_tpdb_has_obj
  // does. A nonzero offset therefore doesn't mean that the payload can be extracted.
  EXPECT_NE(QNTP_tpdb_io_offset(in, "TPOBJ_JSON:A"), 0u);
  std::fclose(in);
}

TEST(QntpTpdbIo, ExtractionLeavesAFileOnlyOnSuccess) {
  TempFile f, notdb;
  std::string bytes = tpdbtest::build(f.path, kObjects);
  tpdbtest::write_file(notdb.path, "not a container, not at all, no");
  TempFile swapped;
  tpdbtest::write_file(swapped.path, tpdbtest::byte_swapped(bytes));
  TempFile truncated;
  // The three missing bytes come off the end of the index, and the payload of TPOBJ_JSON:A is
  // still whole. Extraction refuses all the same, since the index no longer has its stated length.
  tpdbtest::write_file(truncated.path, bytes.substr(0, bytes.size() - 3));
  struct Case { const char *src; const char *name; int code; };
  // The table holds bare pointers into the TempFile objects above, so those must outlive the loop.
  const Case cases[] = {
      {f.c_str(), "TPOBJ_USELVOICE:MAIN", QNTP_TPDB_EXTRACT_DONE},
      {f.c_str(), "TPOBJ_JSON:EMPTY", QNTP_TPDB_EXTRACT_DONE},
      {f.c_str(), "TPOBJ_JSON:NONE", QNTP_TPDB_EXTRACT_ABSENT},
      {"/nonexistent/x.tpdb", "TPOBJ_JSON:A", QNTP_TPDB_EXTRACT_NO_SOURCE},
      {notdb.c_str(), "TPOBJ_JSON:A", QNTP_TPDB_EXTRACT_NOT_TPDB},
      {swapped.c_str(), "TPOBJ_JSON:A", QNTP_TPDB_EXTRACT_BOM},
      {truncated.c_str(), "TPOBJ_JSON:A", QNTP_TPDB_EXTRACT_CORRUPT},
  };
  for (const Case &c : cases) {
    TempFile out("out");
    // The output must not exist beforehand; otherwise file_exists below couldn't tell whether the
    // extraction created it.
    std::remove(out.c_str());
    EXPECT_EQ(QNTP_tpdb_obj_extract(c.src, c.name, out.c_str()), c.code) << c.name;
    // The comparison with 0 relies on QNTP_TPDB_EXTRACT_DONE being 0. The empty object counts as
    // done and leaves an empty file.
    EXPECT_EQ(tpdbtest::file_exists(out.path), c.code == 0) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(tpdbtest::read_file(out.path), payload(c.src, c.name));
    }
  }
  EXPECT_EQ(QNTP_tpdb_obj_extract(f.c_str(), "TPOBJ_JSON:A", "/nonexistent/dir/out"),
            QNTP_TPDB_EXTRACT_NO_OUTPUT);
  // Extracting onto the container itself fails before the container is touched.
  EXPECT_EQ(QNTP_tpdb_obj_extract(f.c_str(), "TPOBJ_JSON:NONE", f.c_str()), QNTP_TPDB_EXTRACT_ABSENT);
  EXPECT_EQ(tpdbtest::read_file(f.path), bytes);
}

// One change to a container, with the complete list of objects expected afterwards in file order.
struct Modify {
  const char *what;
  const char *name;
  const char *payload;  // nullptr: remove
  Objects expect;
};

TEST(QntpTpdbIo, ModifyAddsReplacesAndRemoves) {
  const Objects base = {{"TPOBJ_JSON:A", "aaaa"}, {"TPOBJ_JSON:AB", "bb"}, {"TPOBJ_JSON:C", "c"}};
  // A replacement keeps its place and an addition goes to the end. A removal takes the first
  // object with exactly that name: A, AB, C, AB becomes A, C, AB with the second AB's payload.
  const std::vector<Modify> cases = {
      {"replace larger", "TPOBJ_JSON:A", "AAAAAAAAAAAA",
       {{"TPOBJ_JSON:A", "AAAAAAAAAAAA"}, {"TPOBJ_JSON:AB", "bb"}, {"TPOBJ_JSON:C", "c"}}},
      {"replace smaller", "TPOBJ_JSON:AB", "x",
       {{"TPOBJ_JSON:A", "aaaa"}, {"TPOBJ_JSON:AB", "x"}, {"TPOBJ_JSON:C", "c"}}},
      {"remove a prefix of another name", "TPOBJ_JSON:A", nullptr,
       {{"TPOBJ_JSON:AB", "bb"}, {"TPOBJ_JSON:C", "c"}}},
      {"remove the last", "TPOBJ_JSON:C", nullptr, {{"TPOBJ_JSON:A", "aaaa"}, {"TPOBJ_JSON:AB", "bb"}}},
      {"remove the first of two with one name", "TPOBJ_JSON:AB", nullptr,
       {{"TPOBJ_JSON:A", "aaaa"}, {"TPOBJ_JSON:C", "c"}, {"TPOBJ_JSON:AB", "second"}}},
      {"add", "TPOBJ_USELVOICE:NEW", "new object",
       {{"TPOBJ_JSON:A", "aaaa"}, {"TPOBJ_JSON:AB", "bb"}, {"TPOBJ_JSON:C", "c"},
        {"TPOBJ_USELVOICE:NEW", "new object"}}},
  };
  for (const Modify &c : cases) {
    SCOPED_TRACE(c.what);
    TempFile src, out, pay("payload");
    Objects start = base;
    // The description doubles as a switch here: rewording that case would drop the second AB from
    // the starting container.
    if (std::string(c.what).find("two with one name") != std::string::npos)
      start.emplace_back("TPOBJ_JSON:AB", "second");
    tpdbtest::build(src.path, start);
    if (c.payload) tpdbtest::write_file(pay.path, c.payload);
    // A null payload path asks for removal, and a path asks for adding or replacing, depending on
    // whether the name is already there.
    ASSERT_EQ(QNTP_tpdb_obj_modify(c.payload ? pay.c_str() : nullptr, c.name, src.c_str(), out.c_str()), 0);
    EXPECT_EQ(through_handle(out.path), c.expect);
    for (const auto &o : c.expect) EXPECT_EQ(payload(out.c_str(), o.first.c_str()), o.second);
    // The result is what the writer makes of the same objects, byte for byte.
    TempFile same;
    // Equality of the bytes covers MAINDB_SIZE and the offsets too. When A grows from 4 to 12
    // bytes, MAINDB_SIZE goes from 19 to 27 and the offsets of AB and C rise by 8.
    EXPECT_EQ(tpdbtest::read_file(out.path), tpdbtest::build(same.path, c.expect));
  }
}

TEST(QntpTpdbIo, ModifyEmptyContainerAndInPlace) {
  TempFile db, pay("payload");
  tpdbtest::build(db.path, {});
  tpdbtest::write_file(pay.path, "12345");
  // Source and destination are the same path, so the old contents have to be read before the new
  // ones replace them.
  ASSERT_EQ(QNTP_tpdb_obj_modify(pay.c_str(), "TPOBJ_JSON:ONE", db.c_str(), db.c_str()), 0);
  std::string header = text_of(QNTP_tpdb_io_get_header(db.c_str()));
  // 9 is the 4-byte length word plus the 5 bytes of payload. The first object starts right behind
  // the header text, at 33 plus its length.
  EXPECT_NE(header.find("MAINDB_SIZE = 9\n"), std::string::npos);
  std::string index = text_of(QNTP_tpdb_io_get_index(db.c_str()));
  EXPECT_EQ(index, "1\nTPOBJ_JSON:ONE = " + std::to_string(33 + header.size()) + "\n");
  ASSERT_EQ(QNTP_tpdb_obj_modify(nullptr, "TPOBJ_JSON:ONE", db.c_str(), db.c_str()), 0);
  EXPECT_NE(text_of(QNTP_tpdb_io_get_header(db.c_str())).find("MAINDB_SIZE = 0\n"), std::string::npos);
  EXPECT_EQ(text_of(QNTP_tpdb_io_get_index(db.c_str())), "0\n");
}

TEST(QntpTpdbIo, ModifyRefusals) {
  TempFile db, pay("payload"), out("out"), swapped, notdb;
  std::string bytes = tpdbtest::build(db.path, {{"TPOBJ_JSON:A", "a"}});
  tpdbtest::write_file(pay.path, "p");
  tpdbtest::write_file(swapped.path, tpdbtest::byte_swapped(bytes));
  // 64 bytes are more than the 33 that precede a header text, so this file is long enough and
  // fails by its content.
  tpdbtest::write_file(notdb.path, std::string(64, 'z'));
  TempFile v7;
  tpdbtest::build(v7.path, {{"TPOBJ_JSON:A", "a"}}, {{"MAJOR_VERSION", "7"}});
  TempFile nover;
  // A container without any version entry is refused with the same code as one of major version 7.
  tpdbtest::build(nover.path, {{"TPOBJ_JSON:A", "a"}}, {});
  // 11 + 95 = 106 characters. An overlong name and a name with a blank both report
  // QNTP_TPDB_MODIFY_BAD_SOURCE although the source itself is sound. A blank would clash with the
  // " = " that separates name and offset in the index text.
  std::string long_name = "TPOBJ_JSON:" + std::string(95, 'N');
  struct Case { const char *payload, *name, *src; int code; };
  const Case cases[] = {
      {pay.c_str(), long_name.c_str(), db.c_str(), QNTP_TPDB_MODIFY_BAD_SOURCE},
      {pay.c_str(), "TPOBJ_JSON:WITH BLANK", db.c_str(), QNTP_TPDB_MODIFY_BAD_SOURCE},
      {"/nonexistent/payload", "TPOBJ_JSON:A", db.c_str(), QNTP_TPDB_MODIFY_NO_PAYLOAD},
      {pay.c_str(), "TPOBJ_JSON:A", "/nonexistent/src", QNTP_TPDB_MODIFY_BAD_SOURCE},
      {pay.c_str(), "TPOBJ_JSON:A", notdb.c_str(), QNTP_TPDB_MODIFY_NOT_TPDB},
      {pay.c_str(), "TPOBJ_JSON:A", swapped.c_str(), QNTP_TPDB_MODIFY_BOM},
      {pay.c_str(), "TPOBJ_JSON:A", v7.c_str(), QNTP_TPDB_MODIFY_VERSION},
      {pay.c_str(), "TPOBJ_JSON:A", nover.c_str(), QNTP_TPDB_MODIFY_VERSION},
      {nullptr, "TPOBJ_JSON:MISSING", db.c_str(), QNTP_TPDB_MODIFY_EMPTY},
  };
  for (const Case &c : cases) {
    // Each refusal starts without an output file, so finding one afterwards means that the refused
    // call wrote it.
    std::remove(out.c_str());
    EXPECT_EQ(QNTP_tpdb_obj_modify(c.payload, c.name, c.src, out.c_str()), c.code) << c.name << " " << c.src;
    EXPECT_FALSE(tpdbtest::file_exists(out.path)) << c.name;
  }
  EXPECT_EQ(QNTP_tpdb_obj_modify(pay.c_str(), "TPOBJ_JSON:A", db.c_str(), "/nonexistent/dir/out"),
            QNTP_TPDB_MODIFY_NO_OUTPUT);
  // After all these refusals the source container still has its original bytes.
  EXPECT_EQ(tpdbtest::read_file(db.path), bytes);
}

}  // namespace
