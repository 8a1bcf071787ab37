/*
 * Checks JSON lookup helpers with tables of cases, first on a parsed tree and then on raw text.
 * Both tests share one document whose members cover numbers, booleans, strings, an array, an
 * object and null. The first test parses it once and deletes the tree at its end, while the second
 * passes text in directly and frees each string it gets back.
 */
#include "foundation/cjsonutils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char *kDoc =
    R"({"rate": 2.7, "neg": -3.9, "on": true, "off": false, "name": "voice", "three": "3",)"
    R"( "list": [1, 2], "obj": {"a": null}, "nothing": null})";

TEST(CjsonUtils, TypedGetters) {
  cJSON *root = cJSON_Parse(kDoc);
  ASSERT_NE(root, nullptr);
  struct Case { const char *key; double dbl; int i; const char *str; };
  // Integers are expected to drop the fraction toward zero, so 2.7 gives 2 and -3.9 gives -3. The
  // string "3" is not converted: it yields the fallback -1.
  const Case cases[] = {
      {"rate", 2.7, 2, "dflt"},   {"neg", -3.9, -3, "dflt"},   {"on", 1.0, 1, "dflt"},
      {"off", 0.0, 0, "dflt"},    {"name", -1.0, -1, "voice"}, {"three", -1.0, -1, "3"},
      {"list", -1.0, -1, "dflt"}, {"missing", -1.0, -1, "dflt"}, {"nothing", -1.0, -1, "dflt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_DOUBLE_EQ(cJSONUtils_get_double(root, c.key, -1.0), c.dbl);
    EXPECT_EQ(cJSONUtils_get_int(root, c.key, -1), c.i);
    EXPECT_STREQ(cJSONUtils_get_string(root, c.key, "dflt"), c.str);
  }
  // The text belongs to the object, not a copy.
  EXPECT_EQ(cJSONUtils_get_string(root, "name", nullptr), cJSON_GetObjectItem(root, "name")->valuestring);
  EXPECT_EQ(cJSONUtils_get_int(nullptr, "rate", 5), 5);
  EXPECT_EQ(cJSONUtils_get_double(root, nullptr, 5.0), 5.0);
  cJSON_Delete(root);
}

TEST(CjsonUtils, TextHelpers) {
  struct Is { const char *text; int want; };
  const Is is[] = {{kDoc, 1}, {"[1,2]", 1}, {"3", 1}, {"", 0}, {"{", 0}, {"{\"a\":}", 0}, {nullptr, 0}};
  for (const Is &c : is) EXPECT_EQ(cJSONUtils_IsJson(c.text), c.want) << (c.text ? c.text : "NULL");

  struct Get { const char *text; const char *key; const char *want; };
  const Get gets[] = {
      {kDoc, "name", "voice"},          {kDoc, "rate", "2.7"},   {kDoc, "on", "true"},
      {kDoc, "list", "[1,2]"},          {kDoc, "obj", "{\"a\":null}"}, {kDoc, "missing", nullptr},
      {"not json", "name", nullptr},    {"", "name", nullptr},   {nullptr, "name", nullptr},
  };
  for (const Get &c : gets) {
    SCOPED_TRACE(c.key);
    char *v = cJSONUtils_GetValueFromJson(c.text, c.key);
    if (c.want) {
      ASSERT_NE(v, nullptr);
      EXPECT_STREQ(v, c.want);
    } else {
      EXPECT_EQ(v, nullptr);
    }
    // The result is freed on both branches, as free does nothing with a null pointer.
    std::free(v);
  }
}

}  // namespace
