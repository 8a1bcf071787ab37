/*
 * Checks the four-part asset key and the tree that finds a runner for it. Keys are built from
 * separate codes or parsed from colon-separated names, and a key that breaks the rules ends up
 * empty as a whole. The tree depends on the key's parent chain and order: registering a runner
 * also fills the ancestors, and a lookup climbs the same chain until it meets an entry.
 * Registration order therefore matters, since a later runner replaces an earlier one on the
 * ancestors they share.
 */
#include "support/gen_asset.h"
#include "support/gen_asset_tree.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/log_capture.h"

namespace {

using qn::gen::Asset;
using qn::gen::AssetTree;
namespace id = qn::gen::asset_id;

// Goes through the stream operator, so the printed form is what gets compared.
std::string text(const Asset &a) {
  std::ostringstream out;
  out << a;
  return out.str();
}

// (language, accent, region, voice) as the codes a test expects.
std::string codes(const Asset &a) {
  // The length is bounded by the field size because a raw asset may lack its terminator.
  auto c = [](const char *v, size_t n) { return std::string(v, strnlen(v, n)); };
  return c(a.language, 3) + "," + c(a.accent, 3) + "," + c(a.region, 3) + "," + c(a.voice, 4);
}

// Inputs are plain pointers, which lets the rows hold codes of the wrong length.
struct MakeCase {
  const char *l, *a, *r, *v;
  const char *want;     // codes of the result
  const char *message;  // a line the "Assets" logger must write, or "" for none at all
};

// Language, accent and region take two letters and voice takes three. One bad code empties the
// whole asset, not just its own field. A wrong length is refused without a log line, while a wrong
// character or a missing parent code is reported. A voice needs an accent or a region, and either
// one is enough.
TEST(GenAsset, ConstructionLowerCasesAndRefusesBadCodes) {
  const MakeCase cases[] = {
      {"EN", "GB", "", "", "en,gb,,", ""},
      {"en", "", "", "", "en,,,", ""},
      {"en", "gb", "us", "abc", "en,gb,us,abc", ""},
      {"en", "", "us", "ABC", "en,,us,abc", ""},
      {"", "", "", "", ",,,", ""},
      {"eng", "", "", "", ",,,", ""},
      {"en", "gbr", "", "", ",,,", ""},
      {"en", "", "", "ab", ",,,", ""},
      {"e1", "", "", "", ",,,",
       "[Assets] [debug] language code ''e', '1'' is not only lower case ascii letters or the "
       "correct size 3"},
      {"en", "", "", "abc", ",,,", "[Assets] [debug] voice code is set but neither accent or region code is"},
      {"", "gb", "", "", ",,,", "[Assets] [debug] accent code is set but language code is not"},
      {"", "", "us", "", ",,,", "[Assets] [debug] region code is set but language code is not"},
      {"", "gb", "", "abc", ",,,", "[Assets] [debug] voice code is set but language code is not"},
  };
  for (const MakeCase &c : cases) {
    Asset made;
    // The level is set to trace so that debug lines are captured, and an empty log then really
    // means nothing was written.
    std::string log = qn::test::capture_log("Assets=trace", [&] { made = Asset(c.l, c.a, c.r, c.v); });
    EXPECT_EQ(codes(made), c.want) << c.l << "/" << c.a << "/" << c.r << "/" << c.v;
    if (*c.message)
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    else
      EXPECT_EQ(log, "") << c.l << "/" << c.a << "/" << c.r << "/" << c.v;
  }
}

// Arrays of exactly the field sizes are copied without the checks made above, so valid() has to
// detect a missing terminator afterwards.
TEST(GenAsset, ValidityOfRawCodes) {
  // The last array fills all three bytes and leaves no room for the terminator.
  const char en[3] = "en", gb[3] = "gb", none[3] = "", bad[3] = {'e', 'n', 'x'};
  const char abc[4] = "abc", nov[4] = "";
  EXPECT_TRUE(Asset(en, gb, none, abc).valid());
  EXPECT_TRUE(Asset().valid());
  std::string log = qn::test::capture_log("Assets=trace", [&] {
    Asset raw(bad, none, none, nov);
    EXPECT_FALSE(raw.valid());
    EXPECT_EQ(raw.language[2], 'x');  // copied as given
  });
  EXPECT_NE(log.find("[Assets] [error] language is not null terminated"), std::string::npos) << log;
}

// Moving is more than a copy here: the source must be empty afterwards, both for construction and
// for assignment. Reading a and b after the move is deliberate.
TEST(GenAsset, MovingClearsTheSource) {
  Asset a("en", "gb", "", "abc");
  Asset b(std::move(a));
  EXPECT_EQ(codes(b), "en,gb,,abc");
  EXPECT_TRUE(a.empty());
  Asset c;
  c = std::move(b);
  EXPECT_EQ(codes(c), "en,gb,,abc");
  EXPECT_TRUE(b.empty());
  Asset d = c;
  EXPECT_EQ(codes(c), codes(d));
}

// One name, the way to parse it, and both outcomes: the returned position and the codes left in
// the asset.
struct ParseCase {
  const char *name;
  // Decides whether the second part of the name is stored as the region or as the accent.
  bool to_region;
  id::Fields limit;
  // The index of the first character not taken, or all bits set when the whole name was used.
  uint64_t result;
  const char *want;
};

// Parsing keeps the parts before a bad one: "en:gbr:abc" stops at index 3 with only the language
// set. A limit stops it the same way, so "en:gb:abc" limited to the accent returns 6. Reaching the
// end does not mean success, as "e1:gb" returns all bits set and still leaves an empty asset.
TEST(GenAsset, ParsesModelNames) {
  const uint64_t all = ~uint64_t(0);
  const ParseCase cases[] = {
      {"en:gb:abc", false, id::Voice, all, "en,gb,,abc"},
      {"en:gb:abc", true, id::Voice, all, "en,,gb,abc"},
      {"EN:GB:ABC", false, id::Voice, all, "en,gb,,abc"},
      {"en:gb", false, id::Voice, all, "en,gb,,"},
      {"en", false, id::Voice, all, "en,,,"},
      {"eng:gb", false, id::Voice, 0, ",,,"},
      {"", false, id::Voice, 0, ",,,"},
      {"en:gbr:abc", false, id::Voice, 3, "en,,,"},
      {"en:gb:abcd", false, id::Voice, 6, "en,gb,,"},
      {":gb:abc", false, id::Voice, all, ",,,"},
      {"en:gb:abc", false, id::Language, 3, "en,,,"},
      {"en:gb:abc", false, id::Accent, 6, "en,gb,,"},
      {"en:gb:abc", true, id::Region, 6, "en,,gb,"},
      {"en:gb:abc:extra", false, id::Voice, 10, "en,gb,,abc"},
      {"en:", false, id::Voice, 3, "en,,,"},
      {"e1:gb", false, id::Accent, 0 + all, ",,,"},  // validated: e1 is refused
  };
  qn::test::ScopedLogLevel quiet(nullptr);
  for (const ParseCase &c : cases) {
    // Starts from other codes so that a failed parse must be seen to clear them.
    Asset a("fr", "ca", "", "");
    uint64_t got = c.to_region ? a.parse_name_to_region(c.name, c.limit)
                               : a.parse_name_to_accent(c.name, c.limit);
    EXPECT_EQ(got, c.result) << c.name << " limit " << c.limit;
    EXPECT_EQ(codes(a), c.want) << c.name << " limit " << c.limit;
  }
}

// The mismatched limit is not refused: it acts as the limit for the second part, whichever field
// that goes to, and parsing stops at index 6 as usual.
TEST(GenAsset, ParsingWithTheOtherFieldsLimitWarns) {
  Asset a;
  std::string log = qn::test::capture_log("Assets=warn", [&] {
    EXPECT_EQ(a.parse_name_to_accent("en:gb:abc", id::Region), 6u);
    EXPECT_EQ(codes(a), "en,gb,,");
    EXPECT_EQ(a.parse_name_to_region("en:us:abc", id::Accent), 6u);
    EXPECT_EQ(codes(a), "en,,us,");
  });
  EXPECT_NE(log.find("[Assets] [warning] requesting parsing limit of Region for an when setting "
                     "Accent from asset name"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Assets] [warning] requesting parsing limit of Accent for an when setting "
                     "Region from asset name"),
            std::string::npos)
      << log;
}

TEST(GenAsset, ParentsStrippingOrderAndText) {
  // The voice goes first; without one, accent and region are dropped together, then the language.
  // The empty asset is its own parent, so a climb has to stop there explicitly.
  const std::pair<Asset, const char *> parents[] = {
      {Asset("en", "gb", "", "abc"), "en,gb,,"},
      {Asset("en", "gb", "", ""), "en,,,"},
      {Asset("en", "", "", ""), ",,,"},
      {Asset("en", "gb", "us", ""), "en,,,"},
      {Asset("en", "gb", "us", "abc"), "en,gb,us,"},
      {Asset(), ",,,"},
  };
  for (const auto &p : parents) EXPECT_EQ(codes(p.first.parent()), p.second) << codes(p.first);
  Asset full("en", "gb", "us", "abc");
  EXPECT_EQ(codes(full.strip_accent()), "en,,us,abc");
  EXPECT_EQ(codes(full.strip_region()), "en,gb,,abc");

  // Fields compare in the order language, accent, region, voice, and an empty code sorts before a
  // set one, so a parent comes before its children.
  EXPECT_TRUE(Asset() < Asset("en", "", "", ""));
  EXPECT_TRUE(Asset("de", "", "", "") < Asset("en", "", "", ""));
  EXPECT_TRUE(Asset("en", "", "", "") < Asset("en", "gb", "", ""));
  EXPECT_TRUE(Asset("en", "gb", "", "") < Asset("en", "gb", "us", ""));
  EXPECT_TRUE(Asset("en", "gb", "", "abc") < Asset("en", "gb", "", "abd"));
  EXPECT_FALSE(Asset("en", "gb", "", "") < Asset("en", "gb", "", ""));
  EXPECT_TRUE(Asset("en", "gb", "", "") == Asset("EN", "GB", "", ""));

  EXPECT_EQ(text(Asset("en", "", "us", "abc")),
            "language = \"en\" accent = \"\" region = \"us\" voice = \"abc\"");
  EXPECT_EQ(text(Asset()), "language = \"\" accent = \"\" region = \"\" voice = \"\"");
  EXPECT_EQ(fmt::format("{}", Asset("en", "gb", "", "")),
            "language = \"en\" accent = \"gb\" region = \"\" voice = \"\"");
}

// A minimal runner; the tree builds it from the string passed to overwrite, and the name tells
// which registration a lookup reached.
struct Named {
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};

// Turns the exception for a failed lookup into text, so hits and misses fit in one table.
std::string found(const AssetTree<Named> &tree, const Asset &a) {
  try {
    return tree.at(a)->name;
  } catch (const std::out_of_range &) {
    return "out_of_range";
  }
}

// A voice that was never registered falls back to its accent, and an unknown accent to its
// language.
TEST(GenAssetTree, LookupClimbsToTheNearestRunner) {
  AssetTree<Named> tree;
  // The more specific first, as the model data lists them; the language-level one then takes (en).
  tree.overwrite(Asset("en", "gb", "", ""), "en-gb");
  tree.overwrite(Asset("en", "", "", ""), "en");
  const std::pair<Asset, const char *> lookups[] = {
      {Asset("en", "gb", "", "xyz"), "en-gb"},
      {Asset("en", "us", "", ""), "en"},
      {Asset("en", "", "", ""), "en"},
      {Asset("fr", "", "", ""), "out_of_range"},
      {Asset(), "out_of_range"},
  };
  for (const auto &l : lookups) EXPECT_EQ(found(tree, l.first), l.second) << codes(l.first);
  // An entry for the empty asset catches languages with no entry of their own, but only after the
  // nearer ancestors have been tried.
  tree.overwrite(Asset(), "anything");
  EXPECT_EQ(found(tree, Asset("fr", "ca", "", "")), "anything");
  EXPECT_EQ(found(tree, Asset("en", "us", "", "")), "en");
}

TEST(GenAssetTree, OverwriteRegistersAtEveryAncestorAndLastWins) {
  AssetTree<Named> tree;
  auto a = tree.overwrite(Asset("en", "gb", "", "abc"), "A");
  EXPECT_EQ(tree.size(), 3u);  // voice, accent and language nodes; never the empty asset
  EXPECT_EQ(tree.count(Asset()), 0u);
  // Takes over the accent and language nodes from A but leaves the more specific voice node alone.
  auto b = tree.overwrite(Asset("en", "gb", "", ""), "B");
  EXPECT_EQ(found(tree, Asset("en", "gb", "", "abc")), "A");
  EXPECT_EQ(found(tree, Asset("en", "gb", "", "")), "B");
  EXPECT_EQ(found(tree, Asset("en", "", "", "")), "B");
  EXPECT_EQ(tree.at(Asset("en", "", "", "")), b);  // one shared runner per registration
  EXPECT_EQ(tree.size(), 3u);
  // The local pointer and the voice node; the references from the two other nodes went away when B
  // replaced them.
  EXPECT_EQ(a.use_count(), 2);
}

}  // namespace
