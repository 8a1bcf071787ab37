/*
 * Checks the composed and decomposed normalisers against hand-written tables, then against two
 * outside judges: Unicode's conformance file and utf8proc. Nearly all calls go through one helper
 * that turns a form into the matching function and arguments and returns the output text with both
 * byte counts. The expected results are those of Unicode 7.0, so a table read once from the age
 * file filters out later characters before a judge is consulted. This works because normalisation
 * of an assigned character does not change in later Unicode versions. Test data is mostly written
 * as code points and encoded to UTF-8 just before the call.
 */
#include "foundation/qntp_utf8_normalise.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "tests/common/qn_test_files.h"

namespace {

const char *const kUnicodeDir = "/usr/share/unicode";

// The order matters: values index kFormNames and the expected-result arrays, and loops cast 0 to 3
// back to Form.
enum Form { NFC, NFD, NFKC, NFKD };
const char *const kFormNames[] = {"NFC", "NFD", "NFKC", "NFKD"};

// What one call gives back: the output bytes, the length argument as the call left it (input bytes
// used), and the return value (bytes written).
struct Result {
  std::string text;
  int32_t consumed;
  int32_t written;
};

// The default length of -2 stands for the whole string and is replaced by its size here. It cannot
// be -1, because that value is passed on to mean NUL-terminated input. Setting complete to 0
// selects check-only mode.
Result run(Form form, const std::string &in, int complete = 1, int32_t length = -2) {
  QNTP_dystr *out = QNTP_dystr_new("stale", -1);  // must be cleared by the call
  int32_t len = length == -2 ? (int32_t)in.size() : length;
  bool compat = form == NFKC || form == NFKD;
  int32_t written = (form == NFC || form == NFKC)
                        ? QNTP_utf8_normalise_composed(in.c_str(), out, &len, compat, complete)
                        : QNTP_utf8_normalise_decomposed(in.c_str(), out, &len, compat, complete);
  // Built from pointer and size, so NUL bytes inside the output survive. The copy has to be made
  // before the buffer is deleted.
  Result r{std::string(QNTP_dystr_cstr(out), QNTP_dystr_sz(out)), len, written};
  QNTP_dystr_delete(out);
  return r;
}

std::string norm(Form form, const std::string &in) { return run(form, in).text; }

// Four bytes are enough for any code point. For a value above 0x10FFFF utf8proc returns length 0,
// so nothing is appended.
std::string utf8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t cp : cps) {
    uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char((utf8proc_int32_t)cp, buf);
    s.append((const char *)buf, (size_t)n);
  }
  return s;
}

std::string utf8(const std::vector<uint32_t> &cps) {
  std::string s;
  // The inner braces select the initializer_list overload, which is the better match; the call
  // does not come back to this function.
  for (uint32_t cp : cps) s += utf8({cp});
  return s;
}

// Comparisons go through this so that a failure prints readable bytes: U+00E9 becomes "C3 A9 ".
std::string hex(const std::string &s) {
  std::string out;
  char buf[16];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// The judge's own notion of well-formed UTF-8.
bool valid_utf8(const std::string &s) {
  const utf8proc_uint8_t *p = (const utf8proc_uint8_t *)s.data();
  utf8proc_ssize_t left = (utf8proc_ssize_t)s.size();
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // utf8proc returns a negative value for a malformed sequence. Stopping at zero too means the
    // loop cannot stall without advancing.
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Code points assigned by Unicode 7.0, read from the database's own age file.
const std::vector<bool> &assigned_by_7() {
  // Filled on the first call and shared by all tests after that. If the file cannot be opened the
  // loop never runs and every flag stays false.
  static std::vector<bool> assigned = [] {
    std::vector<bool> a(0x110000, false);
    std::ifstream f(std::string(kUnicodeDir) + "/DerivedAge.txt");
    std::string line;
    while (std::getline(f, line)) {
      // Comments go first, so a semicolon inside one cannot make the line look like data. Without
      // a '#', find gives npos and the whole line is kept.
      line = line.substr(0, line.find('#'));
      size_t semi = line.find(';');
      if (semi == std::string::npos) continue;
      unsigned first = 0, last = 0, major = 0, minor = 0;
      std::string codes = line.substr(0, semi);
      // A range such as "0041..005A" yields two numbers. A single code point yields one, and is
      // then treated as a range whose ends are equal.
      if (std::sscanf(codes.c_str(), "%x..%x", &first, &last) != 2) {
        if (std::sscanf(codes.c_str(), "%x", &first) != 1) continue;
        last = first;
      }
      if (std::sscanf(line.c_str() + semi + 1, " %u.%u", &major, &minor) != 2) continue;
      // Version 7.0 itself is included but 7.1 would not be. The upper bound on c keeps the index
      // inside the table.
      if (major < 7 || (major == 7 && minor == 0))
        for (unsigned c = first; c <= last && c < 0x110000; ++c) a[c] = true;
    }
    return a;
  }();
  return assigned;
}

// An unread age file leaves all flags false, which the first two checks reveal. The last two
// reveal a version filter that lets later characters in.
TEST(QntpUtf8Normalise, JudgesAreAvailable) {
  const std::vector<bool> &a = assigned_by_7();
  EXPECT_TRUE(a[0x00E9]);
  EXPECT_TRUE(a[0x1F600]);   // assigned in 6.1
  EXPECT_FALSE(a[0x1F9D0]);  // assigned in 10.0
  EXPECT_FALSE(a[0x08B3]);   // assigned in 8.0
}

struct Case {
  const char *what;
  std::vector<uint32_t> in;
  std::vector<uint32_t> nfc, nfd, nfkc, nfkd;
};

TEST(QntpUtf8Normalise, CharacterCasesInEveryForm) {
  // Two entries worked through. Trailing jamo count from 0x11A7, so U+11A8 has index 1 and 0xAC00
  // + 1 gives 0xAC01, while 0x11A7 has index 0 and stays separate. For 61 301 327, the cedilla
  // (class 202) sorts before the acute (class 230), giving 61 327 301; the acute still reaches the
  // base past the lower class, so composition gives E1 327.
  const Case cases[] = {
      {"e acute composes", {0x65, 0x301}, {0xE9}, {0x65, 0x301}, {0xE9}, {0x65, 0x301}},
      {"precomposed e acute", {0xE9}, {0xE9}, {0x65, 0x301}, {0xE9}, {0x65, 0x301}},
      {"fi ligature is compatibility only", {0xFB01}, {0xFB01}, {0xFB01}, {0x66, 0x69}, {0x66, 0x69}},
      {"LV syllable", {0xAC00}, {0xAC00}, {0x1100, 0x1161}, {0xAC00}, {0x1100, 0x1161}},
      {"LVT syllable", {0xAC01}, {0xAC01}, {0x1100, 0x1161, 0x11A8}, {0xAC01}, {0x1100, 0x1161, 0x11A8}},
      {"jamo compose", {0x1100, 0x1161, 0x11A8}, {0xAC01}, {0x1100, 0x1161, 0x11A8}, {0xAC01},
       {0x1100, 0x1161, 0x11A8}},
      {"LV then T composes", {0xAC00, 0x11A8}, {0xAC01}, {0x1100, 0x1161, 0x11A8}, {0xAC01},
       {0x1100, 0x1161, 0x11A8}},
      {"T base is no trailing consonant", {0xAC00, 0x11A7}, {0xAC00, 0x11A7}, {0x1100, 0x1161, 0x11A7},
       {0xAC00, 0x11A7}, {0x1100, 0x1161, 0x11A7}},
      {"cedilla sorts before acute", {0x61, 0x301, 0x327}, {0xE1, 0x327}, {0x61, 0x327, 0x301},
       {0xE1, 0x327}, {0x61, 0x327, 0x301}},
      // A stable mark of a higher class before an unstable one: the starter itself must be
      // re-read, or the acute is left uncomposed behind the held-back mark.
      {"starter held back, not the stable mark", {0x61, 0x315, 0x301}, {0xE1, 0x315},
       {0x61, 0x301, 0x315}, {0xE1, 0x315}, {0x61, 0x301, 0x315}},
      {"blocked mark stays", {0x61, 0x301, 0x301}, {0xE1, 0x301}, {0x61, 0x301, 0x301},
       {0xE1, 0x301}, {0x61, 0x301, 0x301}},
      {"singleton never recomposes", {0x212B}, {0xC5}, {0x41, 0x30A}, {0xC5}, {0x41, 0x30A}},
      {"excluded composite", {0x958}, {0x915, 0x93C}, {0x915, 0x93C}, {0x915, 0x93C}, {0x915, 0x93C}},
      {"non-starter decomposition", {0x344}, {0x308, 0x301}, {0x308, 0x301}, {0x308, 0x301},
       {0x308, 0x301}},
      {"supplementary composite", {0x11099, 0x110BA}, {0x1109A}, {0x11099, 0x110BA}, {0x1109A},
       {0x11099, 0x110BA}},
      {"longest compatibility mapping", {0xFDFA}, {0xFDFA}, {0xFDFA},
       {0x635, 0x644, 0x649, 0x20, 0x627, 0x644, 0x644, 0x647, 0x20, 0x639, 0x644, 0x64A, 0x647,
        0x20, 0x648, 0x633, 0x644, 0x645},
       {0x635, 0x644, 0x649, 0x20, 0x627, 0x644, 0x644, 0x647, 0x20, 0x639, 0x644, 0x64A, 0x647,
        0x20, 0x648, 0x633, 0x644, 0x645}},
      // Assigned in 13.0 with a canonical mapping today: unassigned here, so unchanged.
      {"later character passes unchanged", {0x11938}, {0x11938}, {0x11938}, {0x11938}, {0x11938}},
      {"later pair does not compose", {0x11935, 0x11930}, {0x11935, 0x11930}, {0x11935, 0x11930},
       {0x11935, 0x11930}, {0x11935, 0x11930}},
      // Assigned in 14.0 with class 218 today: here a class-0 character that reorders nothing.
      {"later mark does not reorder", {0x61, 0x301, 0x1DFA}, {0xE1, 0x1DFA}, {0x61, 0x301, 0x1DFA},
       {0xE1, 0x1DFA}, {0x61, 0x301, 0x1DFA}},
      {"leading marks without a starter", {0x301, 0x327, 0x65}, {0x327, 0x301, 0x65},
       {0x327, 0x301, 0x65}, {0x327, 0x301, 0x65}, {0x327, 0x301, 0x65}},
  };
  for (const Case &c : cases) {
    std::string in = utf8(c.in);
    // Must list the columns in the order of Form, since f indexes both.
    const std::vector<uint32_t> *want[] = {&c.nfc, &c.nfd, &c.nfkc, &c.nfkd};
    for (int f = 0; f < 4; ++f) {
      Result r = run((Form)f, in);
      EXPECT_EQ(hex(r.text), hex(utf8(*want[f]))) << c.what << " " << kFormNames[f];
      EXPECT_EQ(r.consumed, (int32_t)in.size()) << c.what;
      EXPECT_EQ(r.written, (int32_t)r.text.size()) << c.what;
    }
  }
  // The "later" cases above hold only while these characters count as unassigned, so the age table
  // is asked to confirm it.
  EXPECT_FALSE(assigned_by_7()[0x11938]);
  EXPECT_FALSE(assigned_by_7()[0x1DFA]);
}

TEST(QntpUtf8Normalise, LengthsAndHandles) {
  // An explicit length of 0 wins over the text behind the pointer.
  EXPECT_EQ(run(NFC, "abc", 1, 0).text, "");
  EXPECT_EQ(run(NFC, "abc", 1, 0).consumed, 0);
  Result r = run(NFD, utf8({0xE9}) + "xyz", 1, -1);  // NUL-terminated
  EXPECT_EQ(hex(r.text), hex(utf8({0x65, 0x301}) + "xyz"));
  // U+00E9 takes two bytes and "xyz" three; the terminator is not counted as consumed.
  EXPECT_EQ(r.consumed, 5);
  r = run(NFC, "e" + utf8({0x301}) + "tail", 1, 3);  // only the first three bytes
  EXPECT_EQ(hex(r.text), hex(utf8({0xE9})));
  EXPECT_EQ(r.consumed, 3);
  // The explicit size is needed, as construction from the literal alone would stop at the NUL.
  // Given a length, the normaliser treats NUL as an ordinary character.
  std::string with_nul("a\0b", 3);
  EXPECT_EQ(run(NFKD, with_nul).text, with_nul);

  QNTP_dystr *out = QNTP_dystr_new("x", -1);
  int32_t len = 3;
  // With null input the call still resets both outputs: the length goes to 0 and the old "x" is
  // cleared.
  EXPECT_EQ(QNTP_utf8_normalise_composed(nullptr, out, &len, 0, 1), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(QNTP_dystr_sz(out), 0u);
  len = 3;
  EXPECT_EQ(QNTP_utf8_normalise_decomposed("abc", nullptr, &len, 0, 1), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(QNTP_utf8_normalise_decomposed("abc", out, nullptr, 0, 1), 0);
  QNTP_dystr_delete(out);
}

// In check-only mode the output is the leading part of the input that is already normal. A starter
// is given up too if what follows could change it: in "ab" plus U+FB01 under NFKC the ligature
// must be replaced, so b is held back and 1 byte is reported. Under NFC the ligature stays, and
// all 5 bytes pass.
TEST(QntpUtf8Normalise, CheckOnlyStopsBeforeTheHeldBackStarter) {
  struct CheckCase {
    Form form;
    std::string in;
    int32_t consumed;
  };
  const std::string acute = utf8({0x301});
  const CheckCase cases[] = {
      {NFC, "abce" + acute, 3},
      {NFD, "abce" + acute, 6},  // already decomposed
      {NFC, "abc" + utf8({0xE9}) + "d", 6},
      {NFD, "abc" + utf8({0xE9}) + "d", 2},  // c is the held-back starter
      {NFC, acute + "x", 0},
      {NFKC, "ab" + utf8({0xFB01}), 1},
      {NFC, "ab" + utf8({0xFB01}), 5},
      {NFC, "a" + utf8({0x315, 0x301}), 0},
      {NFC, "ab\xFF" "cd", 2},  // a malformed byte is not in any normal form
  };
  for (const CheckCase &c : cases) {
    Result r = run(c.form, c.in, 0);
    EXPECT_EQ(r.consumed, c.consumed) << kFormNames[c.form] << " " << hex(c.in);
    // Nothing is rewritten in this mode, so the text is a byte-for-byte prefix and the written
    // count equals the consumed count.
    EXPECT_EQ(r.text, c.in.substr(0, (size_t)c.consumed));
    EXPECT_EQ(r.written, c.consumed);
  }
}

TEST(QntpUtf8Normalise, MalformedInputBecomesReplacementCharacters) {
  const std::string rep = utf8({0xFFFD});
  struct Bad {
    const char *what;
    std::string in;
    std::string nfc;
  };
  // A valid but truncated start such as E2 82 becomes one replacement character. Where the second
  // byte is not allowed after the lead, as in E0 80 AF, each byte gets its own. Some literals are
  // split because a following letter such as b would be read as another hex digit of the escape.
  const Bad cases[] = {
      {"lone continuation", "a\x80" "b", "a" + rep + "b"},
      {"overlong slash", "\xC0\xAF", rep + rep},
      {"overlong three-byte", "\xE0\x80\xAF", rep + rep + rep},
      {"surrogate", "\xED\xA0\x80", rep + rep + rep},
      {"above U+10FFFF", "\xF4\x90\x80\x80", rep + rep + rep + rep},
      {"F5 lead", "\xF5\x80", rep + rep},
      {"truncated three-byte at end", "x\xE2\x82", "x" + rep},
      {"truncated four-byte then text", "\xF0\x9F\x98" "a", rep + "a"},
      {"no composition across a bad byte", "e\xFF" + utf8({0x301}), "e" + rep + utf8({0x301})},
      {"bad byte inside a mark run", "a" + utf8({0x301}) + "\xFE" + utf8({0x327}),
       utf8({0xE1}) + rep + utf8({0x327})},
  };
  for (const Bad &c : cases) {
    Result r = run(NFC, c.in);
    EXPECT_EQ(hex(r.text), hex(c.nfc)) << c.what;
    // Consumed counts input bytes and can differ from written: "x\xE2\x82" consumes 3 bytes but
    // writes 4, as U+FFFD takes three.
    EXPECT_EQ(r.consumed, (int32_t)c.in.size()) << c.what;
    // The exact text is compared for NFC only; here each form must give well-formed output and a
    // matching count.
    for (int f = 0; f < 4; ++f) {
      Result rf = run((Form)f, c.in);
      EXPECT_TRUE(valid_utf8(rf.text)) << c.what << " " << kFormNames[f];
      EXPECT_EQ(rf.written, (int32_t)rf.text.size());
    }
  }
}

// Runs longer than the segment bound are cut into pieces: the output stays well-formed and
// keeps every character, and a run that is already in order is never touched.
TEST(QntpUtf8Normalise, OverlongMarkRunsStaySafe) {
  // U+0300 and U+0301 share class 230, so the first run is already in order. The second alternates
  // class 202 with 230, so sorting has to move marks, and it holds 100 cedillas.
  std::vector<uint32_t> ordered = {0x61}, reversed = {0x61};
  for (int i = 0; i < 200; ++i) {
    ordered.push_back(i % 2 ? 0x301 : 0x300);
    reversed.push_back(i % 2 ? 0x301 : 0x327);
  }
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(norm(NFD, utf8(ordered)), utf8(ordered));
    std::string out = norm((Form)f, utf8(reversed));
    EXPECT_TRUE(valid_utf8(out));
    utf8proc_int32_t cps[1024];
    // Without compose or decompose flags this only decodes the output into code points. No
    // composite joins a cedilla to a or á, so the cedillas stay countable in every form. A
    // decoding error gives a negative n, hence a count of 0 and a failure.
    utf8proc_ssize_t n = utf8proc_decompose((const utf8proc_uint8_t *)out.data(),
                                            (utf8proc_ssize_t)out.size(), cps, 1024, UTF8PROC_STABLE);
    int cedillas = 0;
    for (utf8proc_ssize_t i = 0; i < n; ++i) cedillas += cps[i] == 0x327;
    EXPECT_EQ(cedillas, 100) << kFormNames[f];
  }
  // Here the length comes from starters rather than marks. Each U+212B shrinks from three bytes to
  // the two of U+00C5, so 1500 bytes go in and 1000 come out.
  std::string many_singletons;
  for (int i = 0; i < 500; ++i) many_singletons += utf8({0x212B});
  std::string want;
  for (int i = 0; i < 500; ++i) want += utf8({0xC5});
  EXPECT_EQ(norm(NFC, many_singletons), want);
}

// Unicode's conformance file, restricted to lines whose characters all exist in 7.0.
struct ConformanceLine {
  // Position in the conformance file, used in failure messages.
  int line;
  bool part1;
  std::vector<uint32_t> single;  // the one character of a Part 1 line
  // The five columns as UTF-8: source, NFC, NFD, NFKC, NFKD. Messages number them from 1, the code
  // from 0.
  std::string c[5];
};

std::vector<ConformanceLine> read_conformance() {
  std::vector<ConformanceLine> lines;
  // Python unpacks the bz2 file and writes the raw bytes to standard output, which is captured as
  // text.
  std::string cmd = std::string(QN_PYTHON3) +
                    " -c \"import bz2,sys; sys.stdout.buffer.write(bz2.open('" + kUnicodeDir +
                    "/NormalizationTest.txt.bz2').read())\"";
  int status = 0;
  std::string text = qntest::run_output(cmd, &status);
  // An empty result is not reported here; the caller's minimum line count turns it into a failure.
  if (status == -1) return lines;
  const std::vector<bool> &assigned = assigned_by_7();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool part1 = false;
  while (std::getline(in, line)) {
    // Counted before any line is skipped, so the numbers match the file.
    ++number;
    if (line.rfind("@Part", 0) == 0) {
      part1 = line.rfind("@Part1", 0) == 0;
      continue;
    }
    line = line.substr(0, line.find('#'));
    if (line.find(';') == std::string::npos) continue;
    ConformanceLine cl;
    cl.line = number;
    cl.part1 = part1;
    bool keep = true;
    std::istringstream fields(line);
    for (int col = 0; col < 5; ++col) {
      std::string field;
      std::getline(fields, field, ';');
      std::istringstream cps(field);
      std::vector<uint32_t> v;
      unsigned cp;
      while (cps >> std::hex >> cp) {
        // One character outside 7.0 in any column drops the line. The range test comes first
        // because it protects the table index.
        if (cp >= 0x110000 || !assigned[cp]) keep = false;
        v.push_back(cp);
      }
      cl.c[col] = utf8(v);
      if (col == 0) cl.single = v;
    }
    if (keep) lines.push_back(cl);
  }
  return lines;
}

TEST(QntpUtf8Normalise, PassesUnicodeConformanceFileUpTo7) {
  std::vector<ConformanceLine> lines = read_conformance();
  // The file holds about nineteen thousand cases; most exist in 7.0.
  ASSERT_GT(lines.size(), 15000u) << "NormalizationTest.txt.bz2 not read";
  int failures = 0;
  // The counter rises on every mismatch, but only the first 20 are printed. The order of the &&
  // operands matters: ++failures runs only after a comparison has failed.
  auto expect = [&](const ConformanceLine &l, Form f, int from, int to) {
    std::string got = norm(f, l.c[from]);
    if (got != l.c[to] && ++failures <= 20)
      ADD_FAILURE() << "line " << l.line << ": " << kFormNames[f] << "(c" << from + 1 << ") = "
                    << hex(got) << ", expected c" << to + 1 << " = " << hex(l.c[to]);
  };
  std::vector<bool> listed(0x110000, false);
  for (const ConformanceLine &l : lines) {
    // Columns 0 to 2 are canonically equivalent and share one NFC result. Columns 3 and 4 have
    // lost their compatibility distinctions, which NFC cannot restore, so they lead to column 3
    // instead.
    for (int i = 0; i < 3; ++i) expect(l, NFC, i, 1);
    for (int i = 3; i < 5; ++i) expect(l, NFC, i, 3);
    for (int i = 0; i < 3; ++i) expect(l, NFD, i, 2);
    for (int i = 3; i < 5; ++i) expect(l, NFD, i, 4);
    for (int i = 0; i < 5; ++i) expect(l, NFKC, i, 3);
    for (int i = 0; i < 5; ++i) expect(l, NFKD, i, 4);
    if (l.part1 && l.single.size() == 1) listed[l.single[0]] = true;
    // Check-only mode reports a prefix that is already normal, and accepts decomposed text whole.
    for (int f = 0; f < 4; ++f) {
      Result r = run((Form)f, l.c[0], 0);
      std::string prefix = l.c[0].substr(0, (size_t)r.consumed);
      if ((r.text != prefix || norm((Form)f, prefix) != prefix) && ++failures <= 20)
        ADD_FAILURE() << "line " << l.line << ": check-only " << kFormNames[f] << " prefix "
                      << hex(r.text);
    }
    if ((run(NFD, l.c[2], 0).consumed != (int32_t)l.c[2].size() ||
         run(NFKD, l.c[4], 0).consumed != (int32_t)l.c[4].size()) &&
        ++failures <= 20)
      ADD_FAILURE() << "line " << l.line << ": check-only rejects a decomposed column";
  }
  // Every character not listed in the character-by-character part is its own normal form.
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogates have no well-formed UTF-8 and would turn into replacement characters. Characters
    // newer than 7.0 are not in listed, as their lines were dropped, so this pass also requires
    // them to come through unchanged.
    if (listed[cp] || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    std::string s = utf8({cp});
    for (int f = 0; f < 4; ++f) {
      if (norm((Form)f, s) != s && ++failures <= 20)
        ADD_FAILURE() << kFormNames[f] << " changes U+" << std::hex << cp;
    }
  }
  EXPECT_EQ(failures, 0);
}

// Random text of short clusters (a base and up to four marks or other decomposable characters,
// at most thirty characters in all) against utf8proc's normalisation.
TEST(QntpUtf8Normalise, AgreesWithUtf8procOnRandomText) {
  const std::vector<bool> &assigned = assigned_by_7();
  std::vector<uint32_t> any, lively;
  // Starts at 1 because the utf8proc functions used below take NUL-terminated text, and a NUL
  // would cut it short.
  for (uint32_t cp = 1; cp < 0x110000; ++cp) {
    if (!assigned[cp] || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    any.push_back(cp);
    const utf8proc_property_t *prop = utf8proc_get_property((utf8proc_int32_t)cp);
    // Collects characters likely to interact: marks with a combining class, those with a
    // decomposition or composition entry, and the jamo block, whose composition is done by
    // arithmetic rather than table entries.
    if (prop->combining_class != 0 || prop->decomp_seqindex != UINT16_MAX ||
        prop->comb_index != UINT16_MAX || (cp >= 0x1100 && cp < 0x1200))
      lively.push_back(cp);
  }
  // Also protects pick from taking a remainder by zero; any contains everything in lively.
  ASSERT_GT(lively.size(), 6000u);
  // The fixed seed and plain remainders give the same texts on every platform, which the standard
  // distributions would not promise. A failure can therefore be repeated.
  std::mt19937 rng(20150616);
  auto pick = [&](const std::vector<uint32_t> &v) { return v[rng() % v.size()]; };
  struct Judge {
    Form form;
    utf8proc_uint8_t *(*fn)(const utf8proc_uint8_t *);
  };
  const Judge judges[] = {{NFC, utf8proc_NFC}, {NFD, utf8proc_NFD}, {NFKC, utf8proc_NFKC},
                          {NFKD, utf8proc_NFKD}};
  int failures = 0;
  for (int t = 0; t < 20000; ++t) {
    std::vector<uint32_t> cps;
    int clusters = 1 + (int)(rng() % 6);
    for (int k = 0; k < clusters; ++k) {
      // Half the bases come from the lively set, since a uniform choice would mostly give
      // characters that normalisation leaves alone.
      cps.push_back(rng() % 2 ? pick(any) : pick(lively));
      int marks = (int)(rng() % 5);
      for (int m = 0; m < marks; ++m) cps.push_back(pick(lively));
    }
    std::string in = utf8(cps);
    for (const Judge &j : judges) {
      // utf8proc allocates the result with malloc, so each one is released with free after the
      // comparison. The null check must precede the comparison, which reads it as a C string.
      utf8proc_uint8_t *want = j.fn((const utf8proc_uint8_t *)in.c_str());
      ASSERT_NE(want, nullptr);
      std::string got = norm(j.form, in);
      if (got != (const char *)want && ++failures <= 20)
        ADD_FAILURE() << kFormNames[j.form] << "(" << hex(in) << ") = " << hex(got)
                      << ", utf8proc " << hex((const char *)want);
      std::free(want);
    }
  }
  // Catches mismatches past the twentieth as well and shows their total.
  EXPECT_EQ(failures, 0);
}

}  // namespace
