#include "foundation/qntp_utf8.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(QntpUtf8, SequenceTableAndLengths) {
  for (int b = 0; b < 256; ++b) {
    int want = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
    EXPECT_EQ(trailingBytesForUTF8[b], want) << b;
    char t[2] = {static_cast<char>(b), 0};
    EXPECT_EQ(QNTP_u8_seqlen(t), want + 1);
  }
  EXPECT_EQ(QNTP_u8_seqlen(nullptr), 0);

  const char *t = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a, e-acute, euro, emoji, z
  EXPECT_EQ(QNTP_u8_strlen(t), 5);
  EXPECT_EQ(QNTP_u8_strlen(""), 0);
  EXPECT_EQ(QNTP_u8_strlen(nullptr), 0);
  struct At { int32_t k; int32_t offset; int32_t bytelen; };
  const At ats[] = {{-1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {2, 3, 3}, {3, 6, 6}, {4, 10, 10}, {5, 11, 11}, {6, 11, 0}};
  for (const At &a : ats) {
    SCOPED_TRACE(a.k);
    EXPECT_EQ(QNTP_u8_at(t, a.k), t + a.offset);
    EXPECT_EQ(QNTP_u8_bytelen(t, a.k), a.bytelen);
  }
  EXPECT_EQ(QNTP_u8_bytelen("a\xC3\xA9", 2), 3);
  EXPECT_EQ(QNTP_u8_bytelen("a\xC3\xA9", 3), 0);
}

TEST(QntpUtf8, SteppingForwardAndBack) {
  const char *t = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  const int32_t starts[] = {0, 1, 3, 6, 10, 11};
  int32_t i = 0;
  for (int k = 1; k < 6; ++k) {
    QNTP_u8_inc(t, &i);
    EXPECT_EQ(i, starts[k]);
  }
  for (int k = 4; k >= 0; --k) {
    QNTP_u8_dec(t, &i, 11);
    EXPECT_EQ(i, starts[k]);
  }
  // More than three continuation bytes: each step passes at most three of them.
  const char *run = "a\x80\x80\x80\x80\x80";
  i = 0;
  QNTP_u8_inc(run, &i);
  EXPECT_EQ(i, 4);
  // Outside 1..len the index moves back by one byte only.
  i = 20;
  QNTP_u8_dec(t, &i, 11);
  EXPECT_EQ(i, 19);
  i = 0;
  QNTP_u8_dec(t, &i, 11);
  EXPECT_EQ(i, -1);
}

// The first fault of a string by utf8proc's own decoder; a NUL byte is a fault here as well,
// since the engine's checker guards texts that must stay NUL-terminated.
int32_t first_fault(const std::vector<uint8_t> &s) {
  size_t off = 0;
  while (off < s.size()) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t r = utf8proc_iterate(s.data() + off, static_cast<utf8proc_ssize_t>(s.size() - off), &cp);
    if (r <= 0 || cp == 0) return static_cast<int32_t>(off);
    off += static_cast<size_t>(r);
  }
  return -1;
}

void append_cp(std::vector<uint8_t> &s, utf8proc_int32_t cp) {
  utf8proc_uint8_t b[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, b);
  s.insert(s.end(), b, b + n);
}

TEST(QntpUtf8, CheckerAgreesWithUtf8procOnRandomStrings) {
  std::mt19937 rng(2024);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  int faulty = 0, deep = 0;
  for (int iter = 0; iter < 120000; ++iter) {
    std::vector<uint8_t> s;
    int segments = 1 + static_cast<int>(pick(12));
    for (int k = 0; k < segments; ++k) {
      switch (pick(14)) {
        case 0: case 1: case 2: s.push_back(static_cast<uint8_t>(1 + pick(127))); break;
        case 3: append_cp(s, static_cast<utf8proc_int32_t>(0x80 + pick(0x800 - 0x80))); break;
        case 4: {
          utf8proc_int32_t cp = static_cast<utf8proc_int32_t>(0x800 + pick(0x10000 - 0x800));
          if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;
          append_cp(s, cp);
          break;
        }
        case 5: append_cp(s, static_cast<utf8proc_int32_t>(0x10000 + pick(0x100000))); break;
        case 6: s.push_back(static_cast<uint8_t>(pick(256))); break;  // any byte, NUL included
        case 7: s.push_back(static_cast<uint8_t>(0x80 + pick(64))); break;  // stray continuation
        case 8: {  // a lead byte with too few continuation bytes
          uint8_t lead = static_cast<uint8_t>(0xC2 + pick(0xF5 - 0xC2));
          s.push_back(lead);
          int want = trailingBytesForUTF8[lead];
          int have = static_cast<int>(pick(static_cast<uint32_t>(want)));
          for (int c = 0; c < have; ++c) s.push_back(static_cast<uint8_t>(0x80 + pick(64)));
          break;
        }
        case 9: {  // the boundary second bytes of E0, ED, F0 and F4
          static const uint8_t leads[] = {0xE0, 0xED, 0xF0, 0xF4};
          uint8_t lead = leads[pick(4)];
          s.push_back(lead);
          s.push_back(static_cast<uint8_t>(0x80 + pick(64)));
          for (int c = 1; c < trailingBytesForUTF8[lead]; ++c) s.push_back(static_cast<uint8_t>(0x80 + pick(64)));
          break;
        }
        case 10: s.push_back(static_cast<uint8_t>(0xF5 + pick(11))); break;  // F5..FF
        case 11: s.push_back(static_cast<uint8_t>(0xC0 + pick(2))); s.push_back(0x80); break;  // overlong
        default: s.push_back(static_cast<uint8_t>('a' + pick(26))); break;
      }
    }
    int32_t want = first_fault(s);
    int32_t code = 0;
    int32_t got = QNTP_check_utf8(reinterpret_cast<const char *>(s.data()), static_cast<int32_t>(s.size()), &code);
    ASSERT_EQ(got, want) << "iteration " << iter;
    if (got < 0) {
      ASSERT_EQ(code, -1);
    } else {
      ++faulty;
      if (got > 8) ++deep;
      // The tokeniser passes over `code` bytes: never beyond the checked range.
      ASSERT_GE(code, 1);
      ASSERT_LE(got + code, static_cast<int32_t>(s.size()));
    }
  }
  // The generator must reach both outcomes and faults far into the text.
  EXPECT_GT(faulty, 20000);
  EXPECT_LT(faulty, 110000);
  EXPECT_GT(deep, 5000);
}

TEST(QntpUtf8, CheckerFaultCodes) {
  struct Case { std::string bytes; int32_t n; int32_t offset; int32_t code; };
  const Case cases[] = {
      {"a\xC3\xA9", 3, -1, -1},         {"a\xC3", 2, 1, 1},             {"\xE0\x80\x80", 3, 0, 2},
      {std::string("a\0b", 3), 3, 1, 1}, {"\x80", 1, 0, 1},             {"\xC1\x81", 2, 0, 1},
      {"\xFF", 1, 0, 1},               {"\xFF" "ab", 3, 0, 2},             {"ab\xF5\x80\x80\x80", 6, 2, 3}, {"\xFC\x80", 2, 0, 2},
      {"\xE2\x82", 2, 0, 2},            {"\xF0\x9F\x98", 3, 0, 3},      {"\xE2\x41\x41", 3, 0, 2},
      {"\xE2\x82\x41", 3, 0, 1},        {"\xF0\x9F\x41\x80", 4, 0, 2},  {"\xED\xA0\x80", 3, 0, 2},
      {"\xF0\x80\x80\x80", 4, 0, 3},    {"\xF4\x90\x80\x80", 4, 0, 3},  {"\xF4\x8F\xBF\xBF", 4, -1, -1},
      {"abc", 0, -1, -1},               {"abc", 2, -1, -1},             {"ab\xC3\xA9", 3, 2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes) + " n=" + std::to_string(c.n));
    int32_t code = 0;
    EXPECT_EQ(QNTP_check_utf8(c.bytes.data(), c.n, &code), c.offset);
    EXPECT_EQ(code, c.code);
    // The same bytes after an ASCII run of every length up to three words, which the checker
    // passes eight bytes at a time: the fault moves with the run and keeps its code.
    for (int run = 1; run <= 24; ++run) {
      std::string s = std::string(static_cast<size_t>(run), 'q') + c.bytes.substr(0, static_cast<size_t>(c.n));
      if (c.offset < 0) s += "tail of plain text";
      int32_t at = QNTP_check_utf8(s.data(), static_cast<int32_t>(s.size()), &code);
      EXPECT_EQ(at, c.offset < 0 ? -1 : run + c.offset) << "run " << run;
      EXPECT_EQ(code, c.code) << "run " << run;
    }
  }
  // A NUL anywhere in a long ASCII text is a fault of one byte at its place.
  for (int at = 0; at < 40; ++at) {
    std::string s(40, 'x');
    s[static_cast<size_t>(at)] = '\0';
    int32_t code = 0;
    EXPECT_EQ(QNTP_check_utf8(s.data(), 40, &code), at);
    EXPECT_EQ(code, 1);
  }
}

TEST(QntpUtf8, EncodeDecodeRoundTripsEveryCodePointAsUtf8procDoes) {
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    utf8proc_uint8_t want[4];
    utf8proc_ssize_t wn = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), want);
    if (wn <= 0) continue;
    char got[5];
    std::memset(got, 0x55, sizeof got);
    ASSERT_EQ(QNTP_unicode2utf8(cp, got), 1) << cp;
    ASSERT_EQ(std::memcmp(got, want, static_cast<size_t>(wn)), 0) << cp;
    for (int k = static_cast<int>(wn); k < 5; ++k) ASSERT_EQ(got[k], 0) << cp;
    uint32_t back = 0xFFFFFFFFu;
    ASSERT_EQ(QNTP_utf82unicode(&back, got), 1) << cp;
    ASSERT_EQ(back, cp);
  }
  char out[5];
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(QNTP_unicode2utf8(0x110000, out), 0);
  for (char c : out) EXPECT_EQ(c, 0);
  EXPECT_EQ(QNTP_unicode2utf8(0xFFFFFFFFu, out), 0);
}

TEST(QntpUtf8, DecodeRefusals) {
  struct Case { const char *bytes; int ok; uint32_t cp; };
  const Case cases[] = {
      {"\x80", 0, 0},          {"\xF8\x80\x80\x80\x80", 0, 0}, {"\xC3", 0, 0}, {"\xE2\x82", 0, 0},
      {"\xC3\x41", 0, 0},      {"\xF0\x9F\x98\x41", 0, 0},     {"A", 1, 0x41},
      {"\xC0\x80", 1, 0},      // overlong forms are not refused by this decoder
      {"\xED\xA0\x80", 1, 0xD800},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    uint32_t cp = 0xFFFF;
    EXPECT_EQ(QNTP_utf82unicode(&cp, c.bytes), c.ok);
    if (c.ok) {
      EXPECT_EQ(cp, c.cp);
    }
  }
  uint32_t cp;
  EXPECT_EQ(QNTP_utf82unicode(&cp, nullptr), 0);
}

TEST(QntpUtf8, CopiesOfWholeCharacters) {
  char out[8];
  struct Next { const char *text; int32_t len; const char *want; };
  const Next nexts[] = {{"ab", 1, "a"}, {"\xC3\xA9x", 2, "\xC3\xA9"}, {"\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80"},
                        {"\xE2\x82", 2, "\xE2\x82"},  // cut short by the NUL
                        {"\x80z", 1, "\x80"}};
  for (const Next &n : nexts) {
    SCOPED_TRACE(::testing::PrintToString(std::string(n.text)));
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(QNTP_next_utf8_char(n.text, out), n.len);
    EXPECT_STREQ(out, n.want);
  }

  const char *src = "a\xC3\xA9\xE2\x82\xAC";
  struct Cpy { int32_t n; int32_t copied; bool terminated; };
  const Cpy cpys[] = {{1, 1, false}, {2, 1, true}, {3, 3, false}, {5, 3, true}, {6, 6, false}, {9, 6, true}, {0, 0, false}};
  for (const Cpy &c : cpys) {
    SCOPED_TRACE(c.n);
    char dst[12];
    std::memset(dst, 'Z', sizeof dst);
    EXPECT_EQ(QNTP_utf8_strncpy(dst, src, c.n), c.copied);
    EXPECT_EQ(std::memcmp(dst, src, static_cast<size_t>(c.copied)), 0);
    EXPECT_EQ(dst[c.copied], c.terminated ? '\0' : 'Z');
    for (int k = c.n > 0 ? c.n : 0; k < 12; ++k) ASSERT_EQ(dst[k], 'Z') << k;
  }
  // A character cut short by the NUL is not copied.
  char dst[8];
  EXPECT_EQ(QNTP_utf8_strncpy(dst, "a\xE2\x82", 8), 1);
  EXPECT_STREQ(dst, "a");

  struct Iso { uint8_t b; int ret; const char *want; };
  const Iso isos[] = {{0xE9, 1, "\xC3\xA9"}, {0xA0, 1, "\xC2\xA0"}, {0x41, 0, "A"}, {0xFF, 1, "\xC3\xBF"}, {0x80, 1, "\xC2\x80"}};
  for (const Iso &i : isos) {
    char o[3] = {'Z', 'Z', 'Z'};
    EXPECT_EQ(QNTP_utf82ISO88591(i.b, o), i.ret);
    EXPECT_EQ(std::string(o, 3), std::string(i.want) + std::string(3 - std::strlen(i.want), '\0'));
  }
  // The ISO-8859-1 conversion agrees with the code point of the byte as utf8proc encodes it.
  for (int b = 0x80; b < 0x100; ++b) {
    char o[3];
    QNTP_utf82ISO88591(static_cast<uint8_t>(b), o);
    utf8proc_uint8_t want[4];
    ASSERT_EQ(utf8proc_encode_char(b, want), 2);
    ASSERT_EQ(std::memcmp(o, want, 2), 0) << b;
  }
}

}  // namespace
