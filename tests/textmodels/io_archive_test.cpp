// The archive: the index read from a container (and its corrupt forms), name splitting, the
// cursor's pattern rules, JSON and table objects, and encoder-decoder models from five objects.
#include "textmodels/io_archive.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/log_capture.h"
#include "tests/textmodels/model_fixture.h"

namespace {

using qn::io::Archive;
using qn::io::archive::Object;
using qn::test::capture_log;

// Collects full names from the iterator's current position to its end. The iterator is taken by
// value, so the caller's own copy is not advanced.
std::vector<std::string> names(qn::io::archive::ArchiveIterator it) {
  std::vector<std::string> out;
  for (; !it.at_end(); it.next()) out.push_back(it->fullname());
  return out;
}

// The container of the pattern examples.
struct Sample {
  // Held as a member so that the file lasts as long as the sample; archives opened on it are
  // declared after it and go first.
  qntest::TempFile file{"archive"};
  // The order of the objects matters, because the tests expect matches in the order of writing.
  // Two entries are there for the edge cases: one with a type but an empty name, and one whose
  // name is the single field "x".
  Sample() {
    tpdbtest::build(file.path, {{"TPOBJ_JSON:en:gb:lts:info", "{\"a\":1}"},
                                {"TPOBJ_JSON:en:us:lts:info", "{}"},
                                {"TPOBJ_STR2DBLARRAY:en:gb:lts:encoder:params",
                                 modeltest::table_bytes({{"w", {1.5, -2}}})},
                                {"TPOBJ_JSON:", "{}"},
                                {"TPOBJ_STR2DBLARRAY:x", modeltest::table_bytes({{"v", {3}}})}});
  }
};

// With one argument the pattern is held against names of every type; with two, the first must
// equal the type. An empty name pattern accepts all names of that type.
TEST(IoArchive, PatternsMatchWholeFields) {
  qn::test::ScopedLogLevel quiet("TPDBArchive=off");
  Sample s;
  Archive a(s.file.path);
  ASSERT_EQ(a.index().size(), 5u);
  // Each "*" stands for exactly one field between colons, so this pattern takes names of four
  // fields whose second may be anything.
  EXPECT_EQ(names(a.grep("en:*:lts:info")),
            (std::vector<std::string>{"TPOBJ_JSON:en:gb:lts:info", "TPOBJ_JSON:en:us:lts:info"}));
  EXPECT_EQ(names(a.grep("TPOBJ_JSON", "*:gb:lts:info")), (std::vector<std::string>{"TPOBJ_JSON:en:gb:lts:info"}));
  EXPECT_TRUE(names(a.grep("en:*:lts")).empty());  // the names have more fields
  EXPECT_TRUE(names(a.grep("en:gb*")).empty());    // "*" inside a field is a letter
  EXPECT_TRUE(names(a.grep("TPOBJ_json", "")).empty());  // types are exact
  EXPECT_EQ(names(a.grep("TPOBJ_STR2DBLARRAY", "")),
            (std::vector<std::string>{"TPOBJ_STR2DBLARRAY:en:gb:lts:encoder:params", "TPOBJ_STR2DBLARRAY:x"}));
  // A colon at the end of the pattern adds no further field: this still matches the name with four
  // fields.
  EXPECT_EQ(names(a.grep("en:gb:lts:info:")), (std::vector<std::string>{"TPOBJ_JSON:en:gb:lts:info"}));
  // An entry with an empty name matches only the empty pattern.
  EXPECT_EQ(names(a.grep("TPOBJ_JSON", "")).size(), 3u);
  // One "*" asks for one field. Only "x" has that shape; the longer names have too many fields and
  // the empty name has none to offer.
  EXPECT_EQ(names(a.grep("*")), (std::vector<std::string>{"TPOBJ_STR2DBLARRAY:x"}));
  auto it = a.grep("nothing");
  EXPECT_TRUE(it.at_end());
  // Moving on past the end reports false, and the iterator can still be dereferenced, giving an
  // object with an empty name.
  EXPECT_FALSE(it.next());
  EXPECT_TRUE(it->fullname().empty());
}

TEST(IoArchive, FullNamesSplitAtTheFirstColon) {
  Object o;
  // Without a colon the whole text becomes the name and the type stays empty, with an error
  // logged. The full name then gains a leading colon, so "foo" does not come back unchanged.
  std::string log = capture_log("TPDBArchive=error", [&] { o.set_fullname("foo"); });
  EXPECT_NE(log.find("missing type name in object: foo"), std::string::npos);
  EXPECT_EQ(o.type(), "");
  EXPECT_EQ(o.name(), "foo");
  EXPECT_EQ(o.fullname(), ":foo");
  // The same object is used again to show that a new full name replaces both parts, including the
  // "foo" left from before.
  o.set_fullname("TPOBJ_JSON:");
  EXPECT_EQ(o.type(), "TPOBJ_JSON");
  EXPECT_EQ(o.name(), "");
  // Only the first colon separates; the later ones belong to the name, which is what lets names
  // have fields.
  o.set_fullname("T:a:b:c");
  EXPECT_EQ(o.name(), "a:b:c");
  EXPECT_EQ(Object("T", "n").fullname(), "T:n");
}

// Absence and a wrong type are kept apart. A missing object is an ordinary result, given as a JSON
// object with a null tree or as a null table, while asking for a type that the class cannot read
// throws.
TEST(IoArchive, TypedObjects) {
  qn::test::ScopedLogLevel quiet("TPDBArchive=off");
  Sample s;
  Archive a(s.file.path);
  auto json = a.get_object<qn::io::JSON>(Object("TPOBJ_JSON", "en:gb:lts:info"));
  ASSERT_NE(json->tree(), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(json->tree(), "a")->valueint, 1);
  EXPECT_EQ(a.get_object<qn::io::JSON>(Object("TPOBJ_JSON", "missing"))->tree(), nullptr);
  // This object does exist in the sample, so the exception comes from its type and not from a
  // failed search.
  EXPECT_THROW(a.get_object<qn::io::JSON>(Object("TPOBJ_STR2DBLARRAY", "x")), std::runtime_error);

  auto table = a.get_object<QNTP_str2doublearray>(Object("TPOBJ_STR2DBLARRAY", "en:gb:lts:encoder:params"));
  ASSERT_NE(table, nullptr);
  // The array found belongs to the table, so it is not deleted here and must not be used once the
  // table is gone.
  QNTP_doublearray *w = QNTP_str2doublearray_lookup(table.get(), "w", -1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(QNTP_doublearray_sz(w), 2u);
  EXPECT_EQ(QNTP_doublearray_idx(w, 1), -2.0);
  EXPECT_EQ(a.get_object<QNTP_str2doublearray>(Object("TPOBJ_STR2DBLARRAY", "missing")), nullptr);
  // Written out instead of using EXPECT_THROW because the message is compared too. FAIL covers the
  // case where nothing is thrown.
  try {
    a.get_object<QNTP_str2doublearray>(Object("TPOBJ_JSON", "en:us:lts:info"));
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Unknown deserialisation for QNTP_str2doublearray");
  }
}

// A model is put together from several objects that share the prefix "m". The initial conditions
// may be missing, but the description and the decoder parameters may not, and a table that cannot
// be read counts like a missing one.
TEST(IoArchive, EncoderDecoderFromItsObjects) {
  qn::test::ScopedLogLevel quiet("TPDBArchive=off");
  struct Case {
    const char *what;
    modeltest::Objects objects;
    bool loads;
  };
  auto net = modeltest::network("m", {{1, 5}, {5, 2}});
  // Copies the complete network except for the one named object, so each failing case differs from
  // the loading one in a single place.
  auto without = [&](const std::string &name) {
    modeltest::Objects o;
    for (const auto &kv : net)
      if (kv.first != name) o.push_back(kv);
    return o;
  };
  const Case cases[] = {
      {"description and both tables, no initial conditions", net, true},
      {"no decoder parameters", without("TPOBJ_STR2DBLARRAY:m:decoder:params"), false},
      {"no description", without("TPOBJ_JSON:m:symbol"), false},
      {"with initial conditions", modeltest::join(net, {{"TPOBJ_STR2DBLARRAY:m:decoder:init",
                                                          modeltest::table_bytes({{"t", {1}}})}}),
       true},
      {"a table that does not read", modeltest::join(without("TPOBJ_STR2DBLARRAY:m:decoder:params"),
                                                      {{"TPOBJ_STR2DBLARRAY:m:decoder:params", "\x10\0\0\0abc"}}),
       false},
  };
  for (const Case &c : cases) {
    qntest::TempFile file("encdec");
    tpdbtest::build(file.path, c.objects);
    Archive a(file.path);
    // The argument is only the common prefix; the parts are found under it as "m:symbol",
    // "m:decoder:params" and so on. Failure is a null model and not an exception.
    auto model = a.get_composite_object<QNDNN_EncoderDecoder>("m");
    EXPECT_EQ(model != nullptr, c.loads) << c.what;
  }
}

// The symbols a model converts a word into (the walk models ignore the word).
std::vector<int> converted(QNDNN_EncoderDecoder *model) {
  // Stays empty if no executor can be made or the conversion fails, so a caller comparing with a
  // list of symbols sees either as a mismatch.
  std::vector<int> out;
  QNDNN_EncoderDecoderExec *e = QNDNN_EncoderDecoder_new_executor(model);
  QNTP_intarray *in = QNTP_intarray_new(), *got = QNTP_intarray_new();
  QNTP_intarray_add(in, 3);
  // The executor is tested first, so a null one is never asked to convert.
  if (e && QNDNN_EncoderDecoderExec_convert(e, in, got))
    for (uint32_t i = 0; i < QNTP_intarray_sz(got); ++i) out.push_back(QNTP_intarray_idx(got, i));
  QNDNN_EncoderDecoderExec_delete(e);
  QNTP_intarray_delete(in);
  QNTP_intarray_delete(got);
  return out;
}

// The float and double decoder tables hold different walks, so the converted symbols reveal which
// table the model was built from. The choice is made for each part separately, and doubles serve
// as the fallback when the floats cannot be read.
TEST(IoArchive, ParameterTablesOfFloatsComeBeforeDoubles) {
  qn::test::ScopedLogLevel quiet("TPDBArchive=off");
  const std::string symbol = dnntest::walk_encdec("seq2seq", 1, 2, 8);
  const std::string floats_enc = modeltest::f32_bytes({{"unused", {0.0}}});
  // The walk goes from 1 to 5, 7 and 2. The start symbol 1 and the stop symbol 2 are not part of
  // the output, which leaves {5, 7}.
  const std::string floats_dec = modeltest::f32_bytes(modeltest::walk({{1, 5}, {5, 7}, {7, 2}}));
  const std::string doubles_enc = modeltest::table_bytes({{"unused", {0.0}}});
  // This walk goes from 1 to 3 and 2, so a model that took the doubles gives {3}.
  const std::string doubles_dec = modeltest::walk_table({{1, 3}, {3, 2}});
  struct Case {
    const char *what;
    modeltest::Objects objects;
    std::vector<int> symbols;  // empty: no model
  };
  // Cutting the last 4 bytes off the float table makes it unreadable as a whole. With doubles at
  // hand the result is then {3}, not a shortened float walk; with no doubles there is no model.
  const Case cases[] = {
      {"floats alone", {{"TPOBJ_JSON:m:symbol", symbol}, {"TPOBJ_F32TABLE:m:encoder:params", floats_enc},
                        {"TPOBJ_F32TABLE:m:decoder:params", floats_dec}}, {5, 7}},
      {"floats before doubles of the same name",
       {{"TPOBJ_JSON:m:symbol", symbol}, {"TPOBJ_F32TABLE:m:encoder:params", floats_enc},
        {"TPOBJ_F32TABLE:m:decoder:params", floats_dec}, {"TPOBJ_STR2DBLARRAY:m:encoder:params", doubles_enc},
        {"TPOBJ_STR2DBLARRAY:m:decoder:params", doubles_dec}},
       {5, 7}},
      {"floats for one part, doubles for the other",
       {{"TPOBJ_JSON:m:symbol", symbol}, {"TPOBJ_STR2DBLARRAY:m:encoder:params", doubles_enc},
        {"TPOBJ_F32TABLE:m:decoder:params", floats_dec}},
       {5, 7}},
      {"floats that do not read, doubles that do",
       {{"TPOBJ_JSON:m:symbol", symbol}, {"TPOBJ_F32TABLE:m:encoder:params", floats_enc},
        {"TPOBJ_F32TABLE:m:decoder:params", floats_dec.substr(0, floats_dec.size() - 4)},
        {"TPOBJ_STR2DBLARRAY:m:decoder:params", doubles_dec}},
       {3}},
      {"floats that do not read and no doubles",
       {{"TPOBJ_JSON:m:symbol", symbol}, {"TPOBJ_F32TABLE:m:encoder:params", floats_enc},
        {"TPOBJ_F32TABLE:m:decoder:params", "QNF32TBL"}},
       {}},
  };
  for (const Case &c : cases) {
    qntest::TempFile file("encdec_f32");
    tpdbtest::build(file.path, c.objects);
    Archive a(file.path);
    auto model = a.get_composite_object<QNDNN_EncoderDecoder>("m");
    // An empty list of symbols stands for a model that must not load, so it decides between null
    // and not null here.
    EXPECT_EQ(model != nullptr, !c.symbols.empty()) << c.what;
    if (model) {
      EXPECT_EQ(converted(model.get()), c.symbols) << c.what;
    }
  }
  // The table itself: of its own type only; a missing object or one that does not read gives
  // a pointer holding null.
  qntest::TempFile file("f32_objects");
  // The table bytes of the walk are used again under a plain name, which shows that a float table
  // can be fetched alone, without a model around it.
  tpdbtest::build(file.path, {{"TPOBJ_F32TABLE:t", floats_dec}, {"TPOBJ_F32TABLE:bad", "QNF32TBL\1"},
                              {"TPOBJ_JSON:j", "{}"}});
  Archive a(file.path);
  auto table = a.get_object<QNDNN_f32table>(Object("TPOBJ_F32TABLE", "t"));
  ASSERT_NE(table.get(), nullptr);
  EXPECT_STREQ(QNDNN_f32table_key(table.get(), 0), "table");
  EXPECT_EQ(a.get_object<QNDNN_f32table>(Object("TPOBJ_F32TABLE", "absent")).get(), nullptr);
  EXPECT_EQ(a.get_object<QNDNN_f32table>(Object("TPOBJ_F32TABLE", "bad")).get(), nullptr);
  // As with the other classes, an existing object of a foreign type throws, while the absent and
  // the damaged one above only give null.
  EXPECT_THROW(a.get_object<QNDNN_f32table>(Object("TPOBJ_JSON", "j")), std::runtime_error);
}

// Index texts the container's reader accepts but the archive must distrust.
TEST(IoArchive, CorruptIndexTexts) {
  // The first line of an index declares how many entries follow. A null message means that nothing
  // at all may be logged.
  struct Case {
    const char *what;
    std::string index;
    size_t entries;
    const char *message;
  };
  // An unusable count discards the whole index, even with a good entry below it; 99999999999 is
  // unusable because 32 bits end at 4294967295. A readable but wrong count is only reported, and
  // the entries come from the lines: 3 declared and 2 listed gives 2. In the last case "B:b"
  // counts as an entry although it has no size.
  const Case cases[] = {
      {"no first line", "", 0, "index was empty"},
      {"a count that is no number", "many\nTPOBJ_JSON:a = 12\n", 0, "index was empty"},
      {"a count past 32 bits", "99999999999\nTPOBJ_JSON:a = 12\n", 0, "index was empty"},
      {"a negative count", "-3\nTPOBJ_JSON:a = 12\n", 0, "index was empty"},
      {"more declared than listed", "3\nTPOBJ_JSON:a = 12\nTPOBJ_JSON:b = 14\n", 2,
       "specified number of objects 3 does not match the number of objects 2"},
      {"a huge count with one line", "2000000000\nTPOBJ_JSON:a = 12\n", 1,
       "specified number of objects 2000000000 does not match the number of objects 1"},
      {"blanks before the count, text after it", "  2 objects\nA:a = 1\nB:b\n", 2, nullptr},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got;
    std::string log = capture_log("TPDBArchive=error", [&] {
      got = qn::io::archive::parse_index(c.index, qn::gen::get_logger("TPDBArchive"));
    });
    EXPECT_EQ(got.size(), c.entries) << c.what;
    if (c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
    } else {
      // Blanks before the count and words after it are accepted silently, so a single logged line
      // would be a failure.
      EXPECT_EQ(log, "") << c.what;
    }
  }
}

// Having no container, or one that cannot be opened, is not an exception: the archive is simply
// empty, and searches and fetches on it give their usual results for something missing.
TEST(IoArchive, ArchivesWithoutAnIndex) {
  std::string log = capture_log("TPDBArchive=error", [] {
    Archive none;
    EXPECT_TRUE(none.index().empty());
    EXPECT_TRUE(none.grep("*").at_end());
    // The constructor reports the empty index in the log, which is why it runs inside the capture.
    Archive missing(std::string("/nonexistent/voice.tpdb"));
    EXPECT_TRUE(missing.index().empty());
    EXPECT_TRUE(missing.grep("TPOBJ_JSON", "").at_end());
    EXPECT_EQ(missing.get_object<QNTP_str2doublearray>(Object("TPOBJ_STR2DBLARRAY", "x")), nullptr);
    EXPECT_EQ(missing.get_object<qn::io::JSON>(Object("TPOBJ_JSON", "x"))->tree(), nullptr);
  });
  EXPECT_NE(log.find("index was empty"), std::string::npos);
  // An archive that borrows a data base leaves it to its owner.
  qntest::TempFile file("borrow");
  tpdbtest::build(file.path, {{"TPOBJ_JSON:a", "{}"}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_TRUE(QNTP_tpdb_load(db, file.c_str()));
  {
    // The inner block ends the archive's life before the data base is looked at again.
    qn::test::ScopedLogLevel quiet("TPDBArchive=off");
    Archive borrowed(db, qn::gen::get_logger("VOICE"));
    // The archive's logger is a child of the one passed in: "VOICE" gives "VOICE.TPDBArchive".
    EXPECT_EQ(borrowed.logger()->name(), "VOICE.TPDBArchive");
    EXPECT_EQ(borrowed.index(), (std::vector<std::string>{"TPOBJ_JSON:a"}));
  }
  // The data base must still be usable after the archive has gone; had the archive deleted it,
  // this would read freed memory. The test deletes it as its owner.
  EXPECT_STREQ(QNTP_tpdb_filename(db), file.c_str());
  QNTP_tpdb_delete(db);
}

// Reads a record straight from a stream, without a container. The record is preceded by its length
// in 4 bytes, and a null stream is logged and answered with null.
TEST(IoArchive, SerialiserOfLegacyRecords) {
  std::string log = capture_log("QNSON=error", [] {
    EXPECT_EQ(qn::io::QN_Serialiser().deserialise<QNTP_str2doublearray *>(nullptr), nullptr);
  });
  EXPECT_NE(log.find("deserialise from NULL"), std::string::npos);
  std::string record = modeltest::table_bytes({{"a", {4, 5}}});
  // The four bytes have to exist before the length is put in, because put_u32 writes nothing where
  // the word does not fit.
  std::string bytes(4, '\0');
  tpdbtest::put_u32(bytes, 0, static_cast<uint32_t>(record.size()));
  bytes += record;
  // The stream reads directly from the string's own storage, so the string must not change or go
  // away before fclose.
  FILE *f = fmemopen(&bytes[0], bytes.size(), "rb");
  QNTP_str2doublearray *t = qn::io::QN_Serialiser(false).deserialise<QNTP_str2doublearray *>(f);
  std::fclose(f);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(QNTP_str2doublearray_nrkeys(t), 1u);
  // The serialiser returns a plain pointer, unlike the archive's get_object, so the caller has to
  // delete the table.
  QNTP_str2doublearray_delete(t);
}

}  // namespace
