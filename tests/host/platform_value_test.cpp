// Values between host and plug-in: numbers read as other types, booleans, dictionaries by string
// key, URLs and a bundle directory with its resources.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "host/platform/platform_value.h"
#include "tests/common/qn_test_files.h"

namespace plat = qn::gen::platform;
using plat::Value;

namespace {

TEST(PlatformValue, NumbersReadAsOtherTypes) {
  struct Case {
    Value v;
    int8_t i8;
    int32_t i32;
    float f;
    intptr_t p;
  };
  // 300 read as int8 must give 127, the clamped value, where plain narrowing would wrap to 44. A
  // boolean also reads as a number, true being 1.
  const Case cases[] = {
      {Value::number_float(1.75f), 1, 1, 1.75f, 1},
      {Value::number_float(-2.5f), -2, -2, -2.5f, -2},
      {Value::number_int32(300), 127, 300, 300.0f, 300},
      {Value::number_int32(-300), -128, -300, -300.0f, -300},
      {Value::number_int8(1), 1, 1, 1.0f, 1},
      {Value::number_pointer(static_cast<intptr_t>(0x12345678)), 127, 0x12345678, 305419896.0f, 0x12345678},
      {Value::number_double(1e20), 127, std::numeric_limits<int32_t>::max(), 1e20f, std::numeric_limits<intptr_t>::max()},
      {Value::number_double(std::nan("")), 0, 0, std::numeric_limits<float>::quiet_NaN(), 0},
      {Value::boolean(true), 1, 1, 1.0f, 1},
  };
  for (const Case &c : cases) {
    // 99 appears nowhere in the table, so a getter that returns true without writing its result
    // fails the comparison.
    int8_t i8 = 99;
    int32_t i32 = 99;
    float f = 99;
    intptr_t p = 99;
    ASSERT_TRUE(c.v.get_int8(&i8));
    ASSERT_TRUE(c.v.get_int32(&i32));
    ASSERT_TRUE(c.v.get_float(&f));
    ASSERT_TRUE(c.v.get_pointer(&p));
    EXPECT_EQ(i8, c.i8);
    EXPECT_EQ(i32, c.i32);
    // NaN is unequal even to itself, so EXPECT_EQ could not pass for that row.
    if (std::isnan(c.f))
      EXPECT_TRUE(std::isnan(f));
    else
      EXPECT_EQ(f, c.f);
    EXPECT_EQ(p, c.p);
  }
  // The value remembers the width it was made with, even though each getter converts.
  EXPECT_EQ(Value::number_float(1).number_type(), plat::NumberType::Float32);
  EXPECT_EQ(Value::number_pointer(1).number_type(), plat::NumberType::PointerSize);
}

// A failed read returns false and leaves the output alone, which is why i starts at 7 and is
// checked again. Text is never parsed: "1" is no number and "true" has no truth, while a nonzero
// number such as 2 does.
TEST(PlatformValue, OtherKindsAreNoNumbers) {
  int32_t i = 7;
  EXPECT_FALSE(Value().get_int32(&i));
  EXPECT_FALSE(Value::string(plat::String::literal("1")).get_int32(&i));
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(Value().truth());
  EXPECT_FALSE(Value::string(plat::String::literal("true")).truth());
  EXPECT_TRUE(Value::boolean(true).truth());
  EXPECT_FALSE(Value::boolean(false).truth());
  EXPECT_TRUE(Value::number_int8(2).truth());
  EXPECT_EQ(Value().as_string(), nullptr);
  EXPECT_EQ(Value::number_int8(2).as_dictionary(), nullptr);
}

// A literal and a String address the same key, and setting a key again replaces its value: three
// calls to set leave two entries, with "{{" under "prefix".
TEST(PlatformValue, DictionariesByStringKey) {
  plat::Dictionary d;
  d.set("prefix", Value::string(plat::String::literal("[[")));
  d.set(plat::String::literal("suffix"), Value::string(plat::String::literal("]]")));
  d.set("prefix", Value::string(plat::String::literal("{{")));
  Value v = Value::dictionary(d);
  ASSERT_NE(v.as_dictionary(), nullptr);
  EXPECT_EQ(v.as_dictionary()->count(), 2u);
  EXPECT_EQ(v.as_dictionary()->get("prefix")->as_string()->utf8(), "{{");
  EXPECT_EQ(v.as_dictionary()->get("suffix")->as_string()->utf8(), "]]");
  EXPECT_EQ(v.as_dictionary()->get("missing"), nullptr);
  Value arr = Value::array({Value::number_int8(1), v});
  ASSERT_EQ(arr.as_array()->size(), 2u);
  EXPECT_EQ((*arr.as_array())[1].kind(), Value::Kind::Dictionary);
}

// The count follows the copies in scope: 1 for v alone, 2 while w exists, and 1 again after the
// inner block destroys w.
TEST(PlatformValue, CopiesRetain) {
  Value v = Value::string(plat::String::literal("x"));
  EXPECT_EQ(v.retain_count(), 1);
  {
    Value w = v;
    EXPECT_EQ(v.retain_count(), 2);
  }
  EXPECT_EQ(v.retain_count(), 1);
}

TEST(PlatformValue, UrlsAppendComponents) {
  plat::URL u = plat::URL::file_path("/tmp/x.bundle", true);
  EXPECT_EQ(u.append_component("Contents", true)->file_system_path(), "/tmp/x.bundle/Contents");
  // A trailing slash on the base must not be doubled when a component is joined on.
  EXPECT_EQ(plat::URL::file_path("/tmp/", true).append_component("a", false)->file_system_path(), "/tmp/a");
  // A component is exactly one path step, so one with a slash inside and an empty one both give no
  // URL.
  EXPECT_FALSE(u.append_component("a/b", false));
  EXPECT_FALSE(u.append_component("", false));
  EXPECT_EQ(Value::url(u).as_url()->file_system_path(), "/tmp/x.bundle");
}

// The directory tree is built by hand, parents before children because mkdir makes a single level.
TEST(PlatformValue, BundleResources) {
  qntest::TempDir dir("bundle");
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(mkdir(dir.file("Contents").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("Contents/Resources").c_str(), 0755), 0);
  ASSERT_TRUE(qntest::write_file(dir.file("Contents/Resources/tts.voice"), "v"));
  ASSERT_EQ(mkdir(dir.file("Contents/Resources/folder").c_str(), 0755), 0);

  std::optional<plat::Bundle> b = plat::Bundle::open(dir.path);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->resources_url().file_system_path(), dir.file("Contents/Resources"));
  ASSERT_TRUE(b->resource("tts.voice"));
  EXPECT_EQ(b->resource("tts.voice")->file_system_path(), dir.file("Contents/Resources/tts.voice"));
  // A lookup yields regular files directly inside the resources directory only: a missing name, a
  // subdirectory and a path that climbs out with ".." all give nothing, although the last one
  // points at a real file.
  EXPECT_FALSE(b->resource("user_lexicon.txt"));
  EXPECT_FALSE(b->resource("folder"));
  EXPECT_FALSE(b->resource("../Resources/tts.voice"));
  // Opening needs an existing directory; a plain file and an absent path are both refused.
  EXPECT_FALSE(plat::Bundle::open(dir.file("Contents/Resources/tts.voice")));
  EXPECT_FALSE(plat::Bundle::open(dir.file("absent")));
}

}  // namespace
