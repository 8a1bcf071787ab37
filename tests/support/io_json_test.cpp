// JSON access: parsing and ownership, member fetching with kind checks and their messages, and
// the value updater in both modes, with a reversible map refusing a shared code.
#include "support/io_json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/common/log_capture.h"

namespace {

using qn::io::JSON;
using qn::test::capture_log;
namespace json = qn::io::json;
using Ordered = std::map<qn::gen::UnicodeString, std::int32_t>;

bool has(const std::string &log, const std::string &text) { return log.find(text) != std::string::npos; }

TEST(IoJson, ParsingOwningAndCopying) {
  std::string log = capture_log("JSON=error", [] {
    // The cast picks the constructor that takes text. Null text is logged and leaves the object
    // without a tree.
    EXPECT_EQ(JSON(static_cast<const char *>(nullptr)).tree(), nullptr);
    JSON bad("{not json");
    EXPECT_EQ(bad.tree(), nullptr);
    EXPECT_FALSE(bad.owns());
  });
  EXPECT_TRUE(has(log, "jsonstr was null"));
  EXPECT_TRUE(has(log, "jsonstr could not be parsed"));
  JSON copy;
  {
    JSON original("{\"a\":{\"b\":2}}");
    ASSERT_TRUE(original.owns());
    copy = original;
    // The child points into the tree of original without owning it, so it may be used only while
    // original lives. It is declared later and therefore destroyed first.
    JSON child = original.child_object("a", true);
    EXPECT_FALSE(child.owns());
    EXPECT_EQ(cJSON_GetObjectItem(child.tree(), "b")->valueint, 2);
  }
  // The copy outlives the tree it was copied from.
  ASSERT_NE(copy.tree(), nullptr);
  EXPECT_TRUE(copy.owns());
  // The tree passes to moved and the source is left with none, so just one object is responsible
  // for freeing it.
  JSON moved(std::move(copy));
  EXPECT_EQ(copy.tree(), nullptr);
  EXPECT_FALSE(copy.owns());
  std::ostringstream out;
  // An object without a tree prints as {}. The tab looked for below is what cJSON puts after the
  // colon in its formatted output.
  out << moved << " " << JSON();
  EXPECT_TRUE(has(out.str(), "\"b\":\t2")) << out.str();
  EXPECT_TRUE(has(out.str(), " {}"));
  JSON assigned("[1]");
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.owns());
}

TEST(IoJson, MembersAndChecks) {
  JSON doc("{\"n\":5,\"z\":0,\"neg\":-1,\"s\":\"5\",\"o\":{},\"Map\":{}}");
  struct Case {
    const char *name;
    json::Check check;
    bool required;
    bool found;
    const char *message;  // logged, or null
  };
  // The positive check accepts 0 and refuses -1, and the string "5" does not count as a number. A
  // member of the wrong kind is logged as an error even when it is optional, while a missing one
  // is logged only when required. Names are case-sensitive: "Map" does not answer to "map".
  const Case cases[] = {
      {"n", json::chk_is_number, true, true, nullptr},
      {"z", json::chk_is_positive, true, true, nullptr},
      {"n", json::chk_is_positive, true, true, nullptr},
      {"neg", json::chk_is_positive, true, false, "[JSON] [error] 'neg' is not the correct type"},
      {"s", json::chk_is_positive, false, false, "[JSON] [error] 's' is not the correct type"},
      {"s", json::chk_is_string, true, true, nullptr},
      {"o", json::chk_is_object, true, true, nullptr},
      {"map", json::chk_is_object, true, false, "[JSON] [warning] cannot find 'map'"},
      {"map", json::chk_is_object, false, false, nullptr},
  };
  for (const Case &c : cases) {
    cJSON *got = nullptr;
    // Trace lets messages of every level through, so empty output below means that nothing at all
    // was logged.
    std::string log = capture_log("JSON=trace", [&] { got = json::get_valid_object(doc, c.name, c.check, c.required); });
    EXPECT_EQ(got != nullptr, c.found) << c.name;
    if (c.message) {
      EXPECT_TRUE(has(log, c.message)) << c.name << ": " << log;
    } else {
      EXPECT_EQ(log, "") << c.name;
    }
  }
  std::string log = capture_log("JSON=trace", [] {
    // A null parent is treated like a missing member: null comes back, and it is mentioned only
    // when the member is required.
    EXPECT_EQ(json::get_valid_object(static_cast<const cJSON *>(nullptr), "x", json::chk_is_number, true), nullptr);
    EXPECT_EQ(json::get_valid_object(static_cast<const cJSON *>(nullptr), "y", json::chk_is_number, false), nullptr);
  });
  EXPECT_TRUE(has(log, "parent for 'x' is null"));
  EXPECT_FALSE(has(log, "'y'"));
}

TEST(IoJson, ValueUpdater) {
  struct Case {
    const char *text;
    bool required;
    std::map<std::string, int> want;
    bool error;
    // Null here means that the log is not checked, not that it must be empty.
    const char *message;
  };
  // A bad value is skipped in both modes and the good ones are kept. With required set it is only
  // logged and error stays false; without it, error becomes true. An array in place of the object
  // is an error. A fraction is cut, 1.7 to 1, and the later of two equal keys wins, giving 3.
  const Case cases[] = {
      {"{\"map\":{\"a\":1,\"b\":2}}", true, {{"a", 1}, {"b", 2}}, false, nullptr},
      {"{\"map\":{\"a\":1,\"b\":\"x\"}}", true, {{"a", 1}}, false, "'b' is not the correct type"},
      {"{\"map\":{\"a\":1,\"b\":\"x\"}}", false, {{"a", 1}}, true, "'map' object has an error in 'b'"},
      {"{\"map\":{\"a\":1.7}}", true, {{"a", 1}}, false, nullptr},
      {"{\"map\":[1,2]}", true, {}, true, "'map' is not the correct type"},
      // A missing object is an error in both modes.
      {"{\"Map\":{}}", true, {}, true, "cannot find 'map'"},
      {"{\"Map\":{}}", false, {}, true, nullptr},
      {"{\"map\":{\"a\":1,\"a\":3}}", true, {{"a", 3}}, false, nullptr},
  };
  for (const Case &c : cases) {
    JSON doc(c.text);
    Ordered values;
    bool error = false;
    std::string log = capture_log("JSON=trace", [&] {
      // Constructing the updater does the whole job of filling values, so a temporary is enough
      // and error can be read at once.
      error = json::ValueUpdater<Ordered>(doc, "map", values, c.required).error();
    });
    std::map<std::string, int> got;
    // Keys are turned into plain strings so that the result compares with the table.
    for (const auto &kv : values) got[kv.first.c_str()] = kv.second;
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    if (c.message) {
      EXPECT_TRUE(has(log, c.message)) << c.text << ": " << log;
    }
  }
  // Both names carry code 1, and a reverse lookup can hold only one name for a code, so the
  // updater throws from its constructor.
  JSON shared("{\"map\":{\"a\":1,\"b\":1}}");
  qn::gen::ReversibleMap<std::string> reversible;
  EXPECT_THROW(json::ValueUpdater<qn::gen::ReversibleMap<std::string>>(shared, "map", reversible, true),
               std::invalid_argument);
  qn::gen::ReversibleMap<qn::gen::UnicodeString> symbols;
  JSON ok("{\"map\":{\"\xC3\xA9\":4}}");
  EXPECT_FALSE(json::ValueUpdater<qn::gen::ReversibleMap<qn::gen::UnicodeString>>(ok, "map", symbols, true).error());
  // Looks the name up by its code, which shows that the reverse side was filled along with the
  // forward one.
  EXPECT_EQ(symbols.reverse.at(4), qn::gen::UnicodeString("\xC3\xA9"));
}

}  // namespace
