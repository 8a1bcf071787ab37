// The host's UTF-16 strings against Python's UTF-16 and UTF-8 codecs: every substring of a set
// of texts (surrogate pairs cut at odd offsets, lone surrogates), literal searches forwards and
// backwards over every range, and which byte strings are well-formed UTF-8.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/platform/platform_string.h"
#include "tests/common/qn_test_files.h"

using qn::gen::platform::CharacterSet;
using qn::gen::platform::MutableString;
using qn::gen::platform::Range;
using qn::gen::platform::String;
using qn::gen::platform::kFindAnchored;
using qn::gen::platform::kFindBackwards;

namespace {

// Checks UTF-16 strings against a Python script's output and against cases worked out by hand. The
// script runs once for the fixture and prints one record per line; the fixture's test reads them
// in order, keeps the texts by id and checks later cuts and searches against them. The small
// parsers turn the fields into code units, bytes and numbers, with "-" for an empty value. The
// tests after it need no script and cover clipping, character sets, formatting, appending and
// sharing.
std::vector<char16_t> parse_units(const std::string &field) {
  std::vector<char16_t> u;
  if (field == "-") return u;
  std::stringstream ss(field);
  std::string item;
  while (std::getline(ss, item, ',')) u.push_back(static_cast<char16_t>(std::stoul(item, nullptr, 16)));
  return u;
}

// Two hex digits make one byte, so "c3a9" gives two. An empty value needs the "-", as an empty
// field would vanish when the line is split at spaces.
std::string parse_hex_bytes(const std::string &field) {
  std::string b;
  if (field == "-") return b;
  for (size_t i = 0; i + 1 < field.size(); i += 2) b.push_back(static_cast<char>(std::stoul(field.substr(i, 2), nullptr, 16)));
  return b;
}

// A lone "-" gives -1, which is no valid position or length.
int64_t hex(const std::string &s) { return s == "-" ? -1 : static_cast<int64_t>(std::stoll(s, nullptr, 16)); }

String from_units(const std::vector<char16_t> &u) { return String::from_utf16(u.data(), u.size()); }

class Utf16AgainstPython : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int status = 0;
    output_ = new std::string(qntest::run_output(std::string(QN_PYTHON3) + " " + QN_TEST_REF_DIR + "/utf16_ref.py", &status));
    ASSERT_EQ(status, 0);
  }
  static void TearDownTestSuite() { delete output_; }
  // Made before the fixture's first test and deleted after its last, so that one run of the script
  // serves them all.
  static std::string *output_;
};
std::string *Utf16AgainstPython::output_ = nullptr;

// The first field names the record: T defines a text, S cuts a range, F and B search forwards and
// backwards, and U decodes bytes. Ids, starts, lengths and locations are hexadecimal.
TEST_F(Utf16AgainstPython, SubstringsSearchesAndDecoding) {
  std::istringstream in(*output_);
  std::string line;
  std::map<int64_t, String> texts;
  int substrings = 0, searches = 0, decodings = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string tag;
    f >> tag;
    if (tag == "T") {
      std::string id, units;
      f >> id >> units;
      std::vector<char16_t> u = parse_units(units);
      String s = from_units(u);
      ASSERT_EQ(s.length(), static_cast<int64_t>(u.size()));
      for (size_t i = 0; i < u.size(); ++i) ASSERT_EQ(s.at(static_cast<int64_t>(i)), u[i]);
      texts[hex(id)] = s;
    } else if (tag == "S") {
      std::string id, start, length, utf8;
      f >> id >> start >> length >> utf8;
      // at() throws for an unknown id, so a text's T record has to come before the records that
      // use it.
      const String &s = texts.at(hex(id));
      Range r{hex(start), hex(length)};
      ASSERT_EQ(s.utf8(r), parse_hex_bytes(utf8)) << line;
      ASSERT_EQ(s.substring(r).utf8(), parse_hex_bytes(utf8)) << line;
      // The script's ranges must lie inside their text, as a clipped one would come out shorter
      // than r.length.
      ASSERT_EQ(s.substring(r).length(), r.length) << line;
      ++substrings;
    } else if (tag == "F" || tag == "B") {
      std::string id, needle, start, length, loc;
      f >> id >> needle >> start >> length >> loc;
      const String &s = texts.at(hex(id));
      String n = from_units(parse_units(needle));
      Range got = s.find(n, Range{hex(start), hex(length)}, tag == "B" ? unsigned{kFindBackwards} : 0u);
      ASSERT_EQ(got.location, hex(loc)) << line;
      if (got.found()) {
        ASSERT_EQ(got.length, n.length());
      }
      ++searches;
    } else if (tag == "U") {
      std::string bytes, ok, units;
      f >> bytes >> ok >> units;
      std::string b = parse_hex_bytes(bytes);
      std::optional<String> s = String::from_utf8(b);
      // Malformed bytes must give no string at all, unlike literal(), which puts in replacement
      // characters.
      ASSERT_EQ(s.has_value(), ok == "1") << line;
      if (s) {
        std::vector<char16_t> want = parse_units(units);
        ASSERT_EQ(s->u16(), std::u16string(want.begin(), want.end())) << line;
        ASSERT_EQ(s->utf8(), b);
      }
      ++decodings;
    }
  }
  // These lower limits keep the test from passing on empty or cut-off output, where the loop would
  // check little or nothing.
  EXPECT_GT(substrings, 400);
  EXPECT_GT(searches, 1000);
  EXPECT_GT(decodings, 10);
}

TEST(PlatformString, RangesOutsideTheStringAreClipped) {
  String s = String::literal("hello");
  EXPECT_EQ(s.at(-1), 0);
  EXPECT_EQ(s.at(5), 0);
  EXPECT_EQ(s.substring(3, 100).utf8(), "lo");
  // Clipping keeps the end in place: -2 with length 4 ends at 2, which leaves units 0 and 1.
  EXPECT_EQ(s.substring(-2, 4).utf8(), "he");
  EXPECT_EQ(s.substring(7, 2).length(), 0);
  // Start plus length would overflow 64 bits here, so the end cannot be found by a plain sum.
  EXPECT_EQ(s.substring(INT64_MAX, INT64_MAX).length(), 0);
  EXPECT_EQ(s.substring(2, INT64_MAX).utf8(), "llo");
  EXPECT_EQ(s.utf8(Range{INT64_MIN, INT64_MAX}), "");
  // The match begins at 3, outside the range; the part of it that lies inside is not enough.
  EXPECT_FALSE(s.find(String::literal("lo"), Range{4, 100}).found());
  EXPECT_EQ(s.find(String::literal("lo"), Range{-10, 100}).location, 3);
}

// Not found, rather than a match of length 0, so a loop that steps on by the length of each match
// cannot stand still.
TEST(PlatformString, EmptyNeedleIsNeverFound) {
  String s = String::literal("abc");
  EXPECT_FALSE(s.find(String()).found());
  EXPECT_FALSE(String().find(String()).found());
}

TEST(PlatformString, AnchoredSearch) {
  String s = String::literal("[[a]]b[[");
  String d = String::literal("[[");
  // An anchored match must begin where the range begins or, backwards, end where it ends: in these
  // 8 units that is location 0 or 6.
  EXPECT_EQ(s.find(d, Range{0, 8}, kFindAnchored).location, 0);
  EXPECT_FALSE(s.find(d, Range{1, 7}, kFindAnchored).found());
  EXPECT_EQ(s.find(d, Range{0, 8}, kFindAnchored | kFindBackwards).location, 6);
  // This range ends between the last two brackets, so its final units are "b[".
  EXPECT_FALSE(s.find(d, Range{0, 7}, kFindAnchored | kFindBackwards).found());
}

TEST(PlatformString, CharacterSetsFindTheFirstMember) {
  CharacterSet ends = CharacterSet::of_ascii("!?.");
  String s = String::literal("Hi. Yes?");
  EXPECT_EQ(s.find_first_of(ends, Range{0, s.length()}).location, 2);
  // Locations count from the start of the string, not of the range. Units 3 to 7 include the
  // question mark at 7; the next range stops at 6.
  EXPECT_EQ(s.find_first_of(ends, Range{3, 5}).location, 7);
  EXPECT_FALSE(s.find_first_of(ends, Range{3, 4}).found());
  // A character beyond the Basic Multilingual Plane is one member, found as its pair.
  CharacterSet smile = CharacterSet::of_characters(String::literal("\xF0\x9F\x98\x80"));
  String t = String::literal("a\xF0\x9F\x98\x80.");
  Range r = t.find_first_of(smile, Range{0, t.length()});
  // The units are a, the two halves of the pair, and the full stop.
  EXPECT_EQ(r.location, 1);
  EXPECT_EQ(r.length, 2);
  // Half a pair in the range is not the character.
  EXPECT_FALSE(t.find_first_of(smile, Range{0, 2}).found());
  EXPECT_FALSE(t.find_first_of(smile, Range{2, 2}).found());
}

TEST(PlatformString, CompareAndEquality) {
  String a = String::literal("abc"), b = String::literal("abd"), p = String::literal("ab");
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  // A string that is the beginning of another sorts before it.
  EXPECT_EQ(p.compare(a), -1);
  EXPECT_EQ(a.compare(String::literal("abc")), 0);
  EXPECT_TRUE(a.equals_ascii("abc"));
  EXPECT_FALSE(a.equals_ascii("ab"));
  EXPECT_TRUE(String().equals_ascii(""));
}

TEST(PlatformString, FormattingAndSmallStrings) {
  EXPECT_EQ(String::format("<break time='%dms'/>", -5).utf8(), "<break time='-5ms'/>");
  // The precision sets the least number of digits, so 65 gets seven zeros in front.
  EXPECT_EQ(String::format("%.9d", 65).utf8(), "000000065");
  std::string big(500, 'x');
  // Long results must not be cut: 500 characters and the exclamation mark.
  EXPECT_EQ(String::format("%s!", big.c_str()).length(), 501);
  EXPECT_EQ(String::from_chars(u'{').utf8(), "{");
  EXPECT_EQ(String::from_chars(u'{', u'}').utf8(), "{}");
}

TEST(PlatformString, MutableStringsAppend) {
  MutableString m(String::literal("ab"));
  m.append(String::literal("c")).append(u'd').append_ascii("e");
  EXPECT_TRUE(m.append_utf8("\xC3\xA9", 2));
  // The first byte of a two-byte character alone is refused and adds nothing, so the length is 5 +
  // 1 = 6.
  EXPECT_FALSE(m.append_utf8("\xC3", 1));
  EXPECT_EQ(m.length(), 6);
  EXPECT_EQ(m.copy().utf8(), "abcde\xC3\xA9");
}

TEST(PlatformString, CopiesShareTheirUnits) {
  String a = String::literal("shared");
  EXPECT_EQ(a.retain_count(), 1);
  {
    String b = a;
    EXPECT_EQ(a.retain_count(), 2);
    // A substring covering the whole string shares the units instead of copying them, and so
    // counts as a third holder.
    String whole = a.substring(0, a.length());
    EXPECT_EQ(a.retain_count(), 3);
  }
  EXPECT_EQ(a.retain_count(), 1);
}

TEST(PlatformString, LiteralReplacesMalformedBytes) {
  // The literal is split because the b would otherwise be read as another hex digit of the escape.
  // The one bad byte becomes one U+FFFD.
  EXPECT_EQ(String::literal("a\xFF" "b").u16(), u"a\uFFFDb");
  EXPECT_EQ(String::literal(nullptr).length(), 0);
}

}  // namespace
