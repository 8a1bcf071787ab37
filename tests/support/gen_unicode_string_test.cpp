/*
 * Checks UnicodeString, which holds UTF-8 text in a chosen normal form together with its counts of
 * graphemes, code points and display columns. Small hand-made cases cover appending, storage,
 * copying, walking and comparing. Two larger tests then feed Unicode's own normalisation and
 * grapheme break files through the class, encoding their code points with utf8 and collecting
 * pieces with walk. Both compare the file's version with that of utf8proc to decide how much of
 * the data can be judged.
 */
#include "support/gen_unicode_string.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "tests/common/log_capture.h"

namespace {

using qn::gen::UnicodeString;
namespace u = qn::gen::unicode;

// Encodes the code points as they are, without normalising, so the caller controls the exact input
// bytes. A value that utf8proc cannot encode has length 0 and adds nothing.
std::string utf8(const std::vector<uint32_t> &cps) {
  std::string out;
  for (uint32_t cp : cps) {
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::string hex(const std::string &s) {
  std::string out;
  // Room for two digits, a space and the closing NUL.
  char b[4];
  // The bytes are taken as unsigned, since a negative char would be widened and print as more than
  // two digits.
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// Collects the text of each piece in order, by grapheme cluster or by code point, so that a whole
// walk can be compared with one list.
std::vector<std::string> walk(const UnicodeString &s, bool graphemes) {
  std::vector<std::string> pieces;
  if (graphemes) {
    for (auto it = s.grapheme_begin(); it != s.grapheme_end(); ++it) pieces.push_back(it->c_str());
  } else {
    for (auto it = s.codepoint_begin(); it != s.codepoint_end(); ++it)
      pieces.push_back(it->c_str());
  }
  return pieces;
}

// The letter e, the combining acute accent U+0301, the single character U+00E9 that the two
// compose to, and the fi ligature U+FB01.
const std::string kE = "e", kAcute = "\xCC\x81", kEAcute = "\xC3\xA9", kFi = "\xEF\xAC\x81";

struct AppendCase {
  const char *what;
  std::vector<std::string> pieces;  // each one append
  u::Form form;
  // Expected text without the closing NUL, which num_bytes does count; hence the + 1 in the check.
  std::string bytes;
  uint64_t graphemes, codepoints, width;
};

TEST(GenUnicodeString, AppendNormalisesAndCountsEachPiece) {
  // Code points are counted in decomposed form unless the form is NONE: the composed letter counts
  // 2 under NFC though it is stored as one. Graphemes are counted for each append and summed, so e
  // and its accent sent separately make 2 while showing in one column. The two wide letters take
  // two columns each, and CR LF takes none.
  const AppendCase cases[] = {
      {"empty", {}, u::NFC, "", 0, 0, 0},
      {"e+acute composes", {kE + kAcute}, u::NFC, kEAcute, 1, 2, 1},
      {"e+acute under NFD", {kE + kAcute}, u::NFD, kE + kAcute, 1, 2, 1},
      {"two pieces stay apart", {kE, kAcute}, u::NFC, kE + kAcute, 2, 2, 1},
      {"precomposed under none", {kEAcute}, u::NONE, kEAcute, 1, 1, 1},
      {"precomposed counted decomposed", {kEAcute}, u::NFC, kEAcute, 1, 2, 1},
      {"precomposed under NFD", {kEAcute}, u::NFD, kE + kAcute, 1, 2, 1},
      {"ligature under NFKC", {kFi}, u::NFKC, "fi", 2, 2, 2},
      {"ligature under NFC", {kFi}, u::NFC, kFi, 1, 1, 1},
      {"wide letters", {"\xE4\xB8\xAD\xE6\x96\x87"}, u::NONE, "\xE4\xB8\xAD\xE6\x96\x87", 2, 2, 4},
      {"CR LF is one cluster", {"\r\n"}, u::NONE, "\r\n", 1, 2, 0},
  };
  for (const AppendCase &c : cases) {
    UnicodeString s(c.form);
    // Each piece is normalised by itself, which is why an accent appended later does not compose
    // with the letter before it.
    for (const std::string &p : c.pieces) s.append(p.data(), p.size());
    EXPECT_EQ(std::string(s.c_str()), c.bytes) << c.what;
    EXPECT_EQ(s.num_bytes(), c.bytes.size() + 1) << c.what;
    EXPECT_EQ(s.length(), c.graphemes) << c.what;
    EXPECT_EQ(s.size(), c.graphemes) << c.what;
    EXPECT_EQ(s.num_codepoints(), c.codepoints) << c.what;
    EXPECT_EQ(s.character_width(), c.width) << c.what;
    EXPECT_EQ(s.form(), c.form) << c.what;
  }
}

TEST(GenUnicodeString, TrailingNulsAreDroppedAndNullInputIgnored) {
  // Of the four bytes given, the two NULs at the end go, leaving a, b and the string's own
  // terminator: 3 bytes.
  UnicodeString s("ab\0\0", 4, u::NONE);
  EXPECT_EQ(s.num_bytes(), 3u);
  EXPECT_STREQ(s.c_str(), "ab");
  EXPECT_EQ(s.c_str()[2], '\0');
  // A null pointer with a length and a valid pointer with length 0 must both leave the text alone.
  s.append(nullptr, 5);
  s.append("x", 0);
  EXPECT_EQ(s.num_bytes(), 3u);
  UnicodeString only_nul("\0", 1, u::NFC);
  EXPECT_EQ(only_nul.num_bytes(), 1u);
}

TEST(GenUnicodeString, InvalidUtf8IsLoggedAndNotAppended) {
  // A lead byte without its continuation, a byte that cannot occur in UTF-8 after a good letter,
  // and an encoded surrogate. The good letter in the second must not be added either: an append
  // takes all of its input or none.
  const char *bad[] = {"\xC3", "a\xFF", "\xED\xA0\x80" /* a surrogate */};
  for (const char *b : bad) {
    UnicodeString s("ok", u::NFC);
    // The UTF8 logger has to be let down to error here, as the message would be dropped at
    // critical.
    std::string log = qn::test::capture_log("UTF8=error", [&] { s.append(b, std::strlen(b)); });
    EXPECT_STREQ(s.c_str(), "ok") << hex(b);
    EXPECT_EQ(s.length(), 2u);
    EXPECT_EQ(s.num_codepoints(), 2u);
    EXPECT_NE(log.find("[UTF8] [error] failed to determine required size of unicode string, "
                       "error code -"),
              std::string::npos)
        << log;
  }
}

TEST(GenUnicodeString, ConstructionCopyMoveAndAssignment) {
  UnicodeString composed(kE + kAcute, u::NFC);
  UnicodeString copy(composed);
  EXPECT_EQ(copy.form(), u::NFC);
  EXPECT_EQ(copy.num_codepoints(), 2u);  // counts copied, not taken anew
  EXPECT_EQ(std::string(copy.c_str()), kEAcute);

  // Normalises the stored bytes again for the new form, unlike the plain copy above: the composed
  // letter becomes e plus accent, still one grapheme.
  UnicodeString decomposed(composed, u::NFD);
  EXPECT_EQ(std::string(decomposed.c_str()), kE + kAcute);
  EXPECT_EQ(decomposed.form(), u::NFD);
  EXPECT_EQ(decomposed.length(), 1u);

  UnicodeString moved(std::move(copy));
  EXPECT_EQ(moved.form(), u::NFC);
  EXPECT_EQ(moved.num_codepoints(), 2u);
  // Move construction leaves its source empty, with the form reset to NONE. Move assignment,
  // below, hands the source the target's old contents instead.
  EXPECT_EQ(copy.form(), u::NONE);
  EXPECT_EQ(copy.num_codepoints(), 0u);

  // Forty letters and a NUL do not fit in the 32 inline bytes, so big is on the heap while small
  // is inline, and the swap has to deal with both kinds.
  std::string long_text(40, 'x');
  UnicodeString big(long_text, u::NFD), small("s", u::NFKC);
  big = std::move(small);  // a swap: heap and inline storage change hands
  EXPECT_STREQ(big.c_str(), "s");
  EXPECT_EQ(big.form(), u::NFKC);
  EXPECT_EQ(std::string(small.c_str()), long_text);
  EXPECT_EQ(small.length(), 40u);
  small = big;
  EXPECT_STREQ(small.c_str(), "s");
  EXPECT_EQ(small.form(), u::NFKC);
  // Clearing removes the text and the counts but keeps the form, so later appends are normalised
  // as before.
  small.clear();
  EXPECT_EQ(small.num_bytes(), 1u);
  EXPECT_EQ(small.length(), 0u);
  EXPECT_EQ(small.form(), u::NFKC);
}

TEST(GenUnicodeString, StorageStaysInlineUpTo32BytesThenGrows) {
  struct GrowCase {
    size_t text;
    size_t capacity;
  } cases[] = {{0, 32}, {31, 32}, {33, 64}, {99, 128}, {1100, 1101}};
  // The capacity must hold the text and its NUL. 31 letters need exactly 32 bytes and stay inline,
  // 33 need 34 and get 64, and 99 need 100 and get 128. The largest case gets just the 1101 bytes
  // it needs, with no rounding.
  for (const GrowCase &c : cases) {
    UnicodeString s(std::string(c.text, 'a'), u::NONE);
    EXPECT_EQ(s.capacity(), c.capacity) << c.text;
    EXPECT_EQ(s.num_bytes(), c.text + 1);
  }
  UnicodeString grown(u::NONE);
  // The sixteenth append needs 33 bytes and the thirty-second needs 65; those are the two steps at
  // which the storage grows.
  for (int i = 0; i < 40; ++i) grown.append("ab", 2);
  EXPECT_EQ(grown.capacity(), 128u);  // 32 -> 64 at 33 bytes, -> 128 (a multiple of 64) at 65
  EXPECT_EQ(std::string(grown.c_str()).size(), 80u);
  EXPECT_EQ(grown.length(), 80u);
}

TEST(GenUnicodeString, WalksByCodepointAndGrapheme) {
  const std::string a_ntilde = "a\xC3\xB1";
  // Under NFC the second letter is one code point and both walks agree. Under NFD it is n plus a
  // combining tilde, so the code point walk finds three pieces and the grapheme walk two.
  UnicodeString nfc(a_ntilde, u::NFC), nfd(a_ntilde, u::NFD);
  EXPECT_EQ(walk(nfc, false), (std::vector<std::string>{"a", "\xC3\xB1"}));
  EXPECT_EQ(walk(nfc, true), (std::vector<std::string>{"a", "\xC3\xB1"}));
  EXPECT_EQ(walk(nfd, false), (std::vector<std::string>{"a", "n", "\xCC\x83"}));
  EXPECT_EQ(walk(nfd, true), (std::vector<std::string>{"a", "n\xCC\x83"}));
  // A piece keeps the form of the string it was cut from, and its own count.
  EXPECT_EQ(nfd.grapheme(1).form(), u::NFD);
  EXPECT_EQ(nfd.grapheme(1).num_codepoints(), 2u);

  UnicodeString empty(u::NFC);
  EXPECT_TRUE(empty.grapheme_begin() == empty.grapheme_end());
  EXPECT_TRUE(empty.codepoint_begin() == empty.codepoint_end());
  // The end iterator can be dereferenced: it yields an empty string holding only its terminator,
  // with form NONE.
  EXPECT_EQ(empty.codepoint_end()->num_bytes(), 1u);
  EXPECT_EQ(empty.codepoint_end()->form(), u::NONE);
  EXPECT_FALSE(nfc.grapheme_begin() == nfd.grapheme_begin());  // different strings
}

TEST(GenUnicodeString, BadPositionsAnswerTheEnd) {
  UnicodeString s("a\xC3\xB1", u::NFC);  // bytes 61 C3 B1 00
  std::string log = qn::test::capture_log("UTF8=error", [&] {
    // Offset 2 is the second byte of the two-byte letter. Such a position answers num_bytes, here
    // 4, which is also the end of a walk, so a loop over positions stops and does not go round for
    // ever.
    EXPECT_EQ(s.next_codepoint_start(2), s.num_bytes());  // inside a sequence
    EXPECT_EQ(s.next_grapheme_start(2), s.num_bytes());
    EXPECT_EQ(s.next_codepoint_start(4), s.num_bytes());  // past the NUL
    EXPECT_EQ(s.codepoint(2).num_bytes(), 1u);
  });
  EXPECT_NE(log.find("[UTF8] [error] failed to read codepoints"), std::string::npos) << log;
  EXPECT_EQ(s.next_codepoint_start(3), 4u);  // the NUL is a code point of its own
  // The letter that starts at 1 takes two bytes, so the next cluster starts at 3, on the NUL.
  EXPECT_EQ(s.next_grapheme_start(1), 3u);
  // A walk started inside a sequence still reaches the end.
  qn::test::ScopedLogLevel quiet(nullptr);
  qn::gen::unicode::CodepointIterator it(&s, 2);
  ++it;
  EXPECT_TRUE(it == s.codepoint_end());
}

TEST(GenUnicodeString, ComparesAndHashesBytesOnly) {
  UnicodeString a("abc", u::NFC), b("abc", u::NFD), c("abd", u::NFC), hi("\xC3\xA9", u::NONE);
  // The two strings differ only in form. Equality, hash and order must all ignore it, or the set
  // lookup below would miss b.
  EXPECT_TRUE(a == b);
  EXPECT_EQ(std::hash<UnicodeString>()(a), std::hash<UnicodeString>()(b));
  // The hash is that of a std::string with the same text, so the closing NUL is not hashed.
  EXPECT_EQ(std::hash<UnicodeString>()(a), std::hash<std::string>()("abc"));
  EXPECT_TRUE(a < c);
  EXPECT_FALSE(c < a);
  EXPECT_FALSE(a < b);
  EXPECT_TRUE(c < hi);  // unsigned bytes: 0xC3 sorts after ASCII
  std::unordered_set<UnicodeString> set{a};
  EXPECT_EQ(set.count(b), 1u);
  std::ostringstream out;
  out << a;
  EXPECT_EQ(out.str(), "u\"abc\"");
  EXPECT_EQ(fmt::format("{}", a), "u\"abc\"");
}

TEST(GenUnicodeString, FormNames) {
  // Names must match exactly: lower case, a trailing space or an empty string all give NONE.
  const std::pair<const char *, u::Form> cases[] = {
      {"NFC", u::NFC}, {"NFD", u::NFD}, {"NFKC", u::NFKC}, {"NFKD", u::NFKD},
      {"nfc", u::NONE}, {"", u::NONE}, {"NFC ", u::NONE}};
  for (const auto &c : cases) EXPECT_EQ(u::string2form(c.first), c.second) << c.first;
}

// Unicode's own test files, from the unicode-data package.
const char *kUnicodeDir = "/usr/share/unicode";

// Takes the text between the first dash and the last ".txt": "# Name-1.2.3.txt" gives "1.2.3". A
// line without such a name gives an empty string, which the callers then treat as a different
// version.
std::string file_version(const std::string &first_line) {
  std::string::size_type dash = first_line.find('-'), dot = first_line.rfind(".txt");
  if (dash == std::string::npos || dot == std::string::npos || dot < dash) return std::string();
  return first_line.substr(dash + 1, dot - dash - 1);
}

// Reads hexadecimal numbers separated by spaces: "0061 0301" gives 0x61 and 0x301. Reading stops
// at the first word that is not a number, and an empty field gives an empty list.
std::vector<uint32_t> parse_hex(const std::string &field) {
  std::vector<uint32_t> v;
  std::istringstream in(field);
  unsigned cp;
  while (in >> std::hex >> cp) v.push_back(cp);
  return v;
}

TEST(GenUnicodeString, PassesUnicodeNormalizationTest) {
  // The file is packed with bzip2, so Python unpacks it and writes the bytes to the pipe.
  std::string cmd = std::string(QN_PYTHON3) +
                    " -c \"import bz2,sys; sys.stdout.buffer.write(bz2.open('" + kUnicodeDir +
                    "/NormalizationTest.txt.bz2').read())\"";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  std::istringstream in(text);
  std::string line;
  // A command that failed leaves the text empty, and it is this read that then ends the test.
  ASSERT_TRUE(std::getline(in, line)) << "NormalizationTest.txt.bz2 not read";
  // Normalisation of assigned characters is stable across versions, so an older file holds for
  // a newer utf8proc; the characters missing from Part 1 are taken as unchanged only when both
  // speak the same version.
  const bool same_version = file_version(line) == utf8proc_unicode_version();
  // One flag for each possible code point, set when it stands alone in the first column of Part 1.
  std::vector<bool> listed(0x110000, false);
  bool part1 = false;
  int failures = 0, cases = 0;
  auto norm = [](const std::string &s, u::Form f) { return std::string(UnicodeString(s, f).c_str()); };
  const u::Form forms[] = {u::NFC, u::NFD, u::NFKC, u::NFKD};
  while (std::getline(in, line)) {
    if (line.rfind("@Part", 0) == 0) {
      part1 = line.rfind("@Part1", 0) == 0;
      continue;
    }
    std::string body = line.substr(0, line.find('#'));
    // Comment lines, and lines with nothing before the comment, have no field separator.
    if (body.find(';') == std::string::npos) continue;
    std::string c[5];
    std::istringstream fields(body);
    for (int col = 0; col < 5; ++col) {
      std::string field;
      std::getline(fields, field, ';');
      std::vector<uint32_t> cps = parse_hex(field);
      if (col == 0 && part1 && cps.size() == 1) listed[cps[0]] = true;
      c[col] = utf8(cps);
    }
    // c2 == NFC(c1..c3), c4 == NFC(c4..c5); c3 == NFD(c1..c3), c5 == NFD(c4..c5);
    // c4 == NFKC(c1..c5); c5 == NFKD(c1..c5).
    const int want[4][5] = {{1, 1, 1, 3, 3}, {2, 2, 2, 4, 4}, {3, 3, 3, 3, 3}, {4, 4, 4, 4, 4}};
    for (int f = 0; f < 4; ++f) {
      for (int from = 0; from < 5; ++from) {
        ++cases;
        std::string got = norm(c[from], forms[f]);
        // The count goes up for every mismatch, but only the first 20 are printed.
        if (got != c[want[f][from]] && ++failures <= 20)
          ADD_FAILURE() << line << "\n form " << forms[f] << " of c" << from + 1 << " gave "
                        << hex(got) << " wanted " << hex(c[want[f][from]]);
      }
    }
  }
  // Each data line makes 4 forms times 5 columns, 20 checks, so this demands more than 18000
  // lines; a file cut short cannot pass.
  EXPECT_GT(cases, 18000 * 20);
  if (same_version) {
    for (uint32_t cp = 0; cp < 0x110000; ++cp) {
      // Surrogates have no valid UTF-8, and U+0000 would be dropped as a trailing NUL, so neither
      // can be compared.
      if (listed[cp] || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) continue;
      std::string one = utf8({cp});
      for (u::Form f : forms) {
        if (norm(one, f) != one && ++failures <= 20)
          ADD_FAILURE() << "U+" << std::hex << cp << " changed under form " << f;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(GenUnicodeString, PassesUnicodeGraphemeBreakTest) {
  FILE *f = std::fopen((std::string(kUnicodeDir) + "/auxiliary/GraphemeBreakTest.txt").c_str(), "r");
  ASSERT_NE(f, nullptr) << "GraphemeBreakTest.txt missing (unicode-data)";
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  std::istringstream in(text);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Segmentation rules change between versions: when the file and utf8proc speak different
  // versions, only lines made of characters below U+0300 (whose rules have stayed put) are judged.
  const bool same_version = file_version(line) == utf8proc_unicode_version();
  // The division sign marks a place where a cluster ends, the multiplication sign a place where it
  // goes on.
  const std::string kBreak = "\xC3\xB7", kJoin = "\xC3\x97";
  int judged = 0, failures = 0;
  while (std::getline(in, line)) {
    std::string body = line.substr(0, line.find('#'));
    if (body.find(kBreak) != 0) continue;
    std::vector<std::string> clusters;
    std::vector<uint32_t> all;
    std::string current;
    std::istringstream tokens(body);
    std::string tok;
    bool keep = true;
    // For a line "÷ 0061 × 0308 ÷ 0062 ÷", the first mark finds current empty and adds nothing,
    // the second stores a with its diaeresis, and the last stores b. A cluster is stored only at a
    // break mark, so the closing one is needed.
    while (tokens >> tok) {
      if (tok == kBreak) {
        if (!current.empty()) clusters.push_back(current);
        current.clear();
      } else if (tok != kJoin) {
        uint32_t cp = static_cast<uint32_t>(std::stoul(tok, nullptr, 16));
        if (!same_version && cp >= 0x300) keep = false;
        all.push_back(cp);
        current += utf8({cp});
      }
    }
    if (!keep) continue;
    ++judged;
    // NONE keeps the bytes as the file gives them, so the pieces can be compared with the clusters
    // directly.
    UnicodeString s(utf8(all), u::NONE);
    std::vector<std::string> got = walk(s, true);
    // The walk and the stored length are judged together, so a line that fails both counts as one
    // failure.
    if ((got != clusters || s.length() != clusters.size()) && ++failures <= 20) {
      std::string shown;
      for (const std::string &g : got) shown += "[" + hex(g) + "]";
      ADD_FAILURE() << line << "\n walked " << shown << " length " << s.length();
    }
  }
  // Far fewer lines qualify when the versions differ, hence the lower bound; either way, a run
  // that judged almost nothing fails.
  EXPECT_GT(judged, same_version ? 600 : 10);
  EXPECT_EQ(failures, 0);
}

}  // namespace
