// Prosody markup across phrases: durations, contours and f0 contours divided at a phrase end,
// sig rates stretching pauses, and the sig companions of prosody elements (with the signal values
// the normalisation rules left on them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/textproc/token_fixture.h"
#include "textproc/qntp_prosody.h"
#include "textproc/qntp_rinterp.h"

namespace {

using Attribs = std::vector<std::pair<std::string, std::string>>;

// One element over tokens of the given norm texts (start, mid..., end), in a token list.
struct Element {
  toktest::Pool pool;
  QNTP_voidparray *tokens = QNTP_voidparray_new();
  std::vector<QNTP_toxtag *> tags;
  Element(const std::string &name, const Attribs &attribs, const std::vector<std::string> &texts) {
    QNTP_toxtag *prev = nullptr;
    for (size_t i = 0; i < texts.size(); ++i) {
      QNTP_toxtoken *t = pool.token(texts[i]);
      uint32_t type = texts.size() == 1 ? QNTP_TAGTYPE_STARTEND
                      : i == 0          ? QNTP_TAGTYPE_START
                      : i + 1 == texts.size() ? QNTP_TAGTYPE_END
                                              : QNTP_TAGTYPE_MID;
      prev = pool.tag(t, name, type, attribs, prev);
      tags.push_back(prev);
      QNTP_voidparray_add(tokens, t);
    }
  }
  ~Element() { QNTP_voidparray_delete(tokens); }
  QNTP_toxtoken *token(size_t i) { return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(tokens, i)); }
  std::string val(size_t i, const char *attr) {
    const char *v = QNTP_toxtag_val(tags[i], attr);
    return v ? v : "(none)";
  }
  QNTP_toxtag *pause(size_t i, const char *time) {
    return pool.tag(token(i), "break", QNTP_TAGTYPE_CLOSED, {{"type", "2"}, {"time", time}});
  }
};

TEST(QntpProsody, DurationDividedByText) {
  // 10 characters in the finished phrase, 30 after it, no pauses.
  Element e("sig", {{"duration", "2"}}, {"aaaaa", "bbbbb", "cccccccccc", "cccccccccc", "dddddddddd"});
  EXPECT_EQ(QNTP_prosody_split(e.tokens, 1), 1);
  EXPECT_EQ(e.val(0, "duration"), "0.500");
  EXPECT_EQ(e.val(1, "duration"), "0.500");
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(e.val(i, "duration"), "1.500") << i;
  // Pauses count as text, one character per 10 ms, and are scaled with it.
  Element p("prosody", {{"duration", "1000ms"}}, {"aaaaa", "bbbbb", "ccccc"});
  QNTP_toxtag *b = p.pause(0, "0.050");
  QNTP_prosody_split(p.tokens, 1);
  // units = 15 + 5: factor 0.05; here 10 characters; the pause 0.05 s * 0.05 / 0.01.
  EXPECT_EQ(p.val(0, "duration"), "0.500");
  EXPECT_EQ(p.val(2, "duration"), "0.250");
  EXPECT_STREQ(QNTP_toxtag_val(b, "time"), "0.250");
  // An end tag on the phrase's last token has nothing after it to share with.
  Element q("sig", {{"duration", "2"}}, {"aaaaa", "bbbbb"});
  EXPECT_EQ(QNTP_prosody_split(q.tokens, 1), 1);
  EXPECT_EQ(q.val(1, "duration"), "2");
}

TEST(QntpProsody, ContoursDividedAtTheBoundary) {
  std::string fifty(50, 'x');
  struct Case {
    const char *attr, *value, *here, *rest;
  } cases[] = {
      {"contour", "(10%,+5Hz) (90%,-5Hz)", "(20%,+5Hz)", "(0%,+5Hz) (80%,-5Hz)"},
      {"contour", "(10%,+5Hz)", "(20%,+5Hz)", "(0%,+5Hz)"},
      {"contour", "(90%,-5Hz)", "(0%,+0)", "(0%,+0) (80%,-5Hz)"},
      {"contour", "no points", "no points", "no points"},
      {"f0contour", "10 +5 90 -5", "20 +5", "0 +5 80 -5"},
      {"f0contour", "90 -5", "0 +0", "0 +0 80 -5"},
      // A value longer than any that can be read leaves the contour as it is.
      {"f0contour", "10 +5555555555555555555555555555555555555555", "10 +5555555555555555555555555555555555555555",
       "10 +5555555555555555555555555555555555555555"},
  };
  for (const Case &c : cases) {
    Element e("prosody", {{c.attr, c.value}}, {fifty, fifty});
    QNTP_prosody_split(e.tokens, 0);
    EXPECT_EQ(e.val(0, c.attr), c.here) << c.value;
    EXPECT_EQ(e.val(1, c.attr), c.rest) << c.value;
  }
}

TEST(QntpProsody, SigRateStretchesPauses) {
  struct Case {
    const char *rate, *time;
  } cases[] = {{"10", "0.200"}, {"0.1", "2.000"}, {"2", "0.300"}, {"0", "0.600"}, {"fast", "0.600"}};
  for (const Case &c : cases) {
    Element e("sig", {{"rate", c.rate}}, {"aa", "bb", "cc"});
    QNTP_toxtag *b = e.pause(1, "0.600");
    QNTP_prosody_split(e.tokens, 1);
    EXPECT_STREQ(QNTP_toxtag_val(b, "time"), c.time) << c.rate;
  }
}

int relative(const char *value, int32_t, char *out, int32_t size) {
  char buf[64];
  int w = QNTP_rinterp_convert_relative(value, nullptr, buf);
  if (w >= size) w = 0;
  std::memcpy(out, buf, static_cast<size_t>(w));
  out[w] = 0;
  return w;
}

TEST(QntpProsody, ProsodyElementsGetSigCompanions) {
  struct Case {
    Attribs attribs;
    const char *attr, *want;
  } cases[] = {
      {{{"contour", "(0%,+5Hz) (50%,-10%)"}}, "f0contour", "0% +5 50% 0.900"},
      {{{"contour", "(10%,+0) (150%,+1st)"}}, "f0contour", "0% +0 10% 1.0 100% +1st"},
      {{{"duration", "500ms"}}, "duration", "0.500"},
      {{{"duration", "slow"}}, "duration", ""},
      {{{"duration", "2"}, {"contour", "(0%,+0)"}}, "f0contour", "0% 1.0"},
  };
  for (const Case &c : cases) {
    Element e("prosody", c.attribs, {"aa"});
    EXPECT_EQ(QNTP_prosody_convert(e.pool.pool, e.tokens, 0, 1, relative), 1);
    QNTP_toxtoken *t = e.token(0);
    ASSERT_EQ(QNTP_toxtoken_notags(t), 2);
    QNTP_toxtag *sig = QNTP_toxtoken_tagidx(t, 1);
    EXPECT_STREQ(QNTP_toxtag_name(sig), "sig");
    EXPECT_EQ(QNTP_toxtag_attrib_name(sig, 1), nullptr);  // one attribute only
    ASSERT_NE(QNTP_toxtag_val(sig, c.attr), nullptr);
    EXPECT_STREQ(QNTP_toxtag_val(sig, c.attr), c.want);
    // The prosody tag keeps its own attributes.
    EXPECT_EQ(e.val(0, c.attribs[0].first.c_str()), c.attribs[0].second);
  }
  Element none("prosody", {{"volume", "loud"}}, {"aa"});
  EXPECT_EQ(QNTP_prosody_convert(none.pool.pool, none.tokens, 0, 1, relative), 0);
}

// The signal values the rules leave on a prosody element's tags reach its companions under the
// signal element's names, each companion of the type of its prosody tag (so that the companions
// make one element over the same words, inside the prosody element).
TEST(QntpProsody, SignalValuesOfTheRulesGoToTheCompanions) {
  Element e("prosody",
            {{"rate", "50%"}, {"volume", "soft"}, {"sig_rate", "0.500"}, {"sig_amplitude", "0.5"}},
            {"aa", "bb", "cc"});
  EXPECT_EQ(QNTP_prosody_convert(e.pool.pool, e.tokens, 0, 3, relative), 3);
  const uint32_t types[] = {QNTP_TAGTYPE_START, QNTP_TAGTYPE_MID, QNTP_TAGTYPE_END};
  for (size_t i = 0; i < 3; ++i) {
    QNTP_toxtoken *t = e.token(i);
    ASSERT_EQ(QNTP_toxtoken_notags(t), 2) << i;
    QNTP_toxtag *sig = QNTP_toxtoken_tagidx(t, 1);
    EXPECT_STREQ(QNTP_toxtag_name(sig), "sig") << i;
    EXPECT_EQ(QNTP_toxtag_type(sig), types[i]) << i;
    EXPECT_STREQ(QNTP_toxtag_val(sig, "rate"), "0.500") << i;
    EXPECT_STREQ(QNTP_toxtag_val(sig, "amplitude"), "0.5") << i;
    EXPECT_EQ(QNTP_toxtag_val(sig, "f0"), nullptr) << i;
    EXPECT_EQ(QNTP_toxtag_attrib_name(sig, 2), nullptr) << i;  // those two alone
  }
  // The rules mark the innermost prosody element of a word: an element whose first words lie in
  // another one carries the values on its later tags only, and one whose last words do on its
  // earlier ones. Every tag of the element gets its companion with them, so that the companion
  // covers the element whole; a tag on a token outside the call's tokens is not touched.
  for (size_t marked : {size_t{0}, size_t{2}}) {
    Element part("prosody", {{"rate", "50%"}}, {"aa", "bb", "cc"});
    QNTP_toxtag_set_attrib(part.tags[marked], "sig_rate", -1, "0.500", -1);
    EXPECT_EQ(QNTP_prosody_convert(part.pool.pool, part.tokens, 0, 3, relative), 3) << marked;
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(QNTP_toxtoken_notags(part.token(i)), 2) << marked << " " << i;
      QNTP_toxtag *c = QNTP_toxtoken_tagidx(part.token(i), 1);
      EXPECT_EQ(QNTP_toxtag_type(c), types[i]);
      EXPECT_STREQ(QNTP_toxtag_val(c, "rate"), "0.500") << marked << " " << i;
    }
  }
  Element later("prosody", {{"rate", "50%"}}, {"aa", "bb", "cc"});
  QNTP_toxtag_set_attrib(later.tags[2], "sig_rate", -1, "0.500", -1);
  EXPECT_EQ(QNTP_prosody_convert(later.pool.pool, later.tokens, 1, 3, relative), 2);
  EXPECT_EQ(QNTP_toxtoken_notags(later.token(0)), 1);
  EXPECT_EQ(QNTP_toxtag_val(later.tags[0], "sig_rate"), nullptr);
  // With a duration as well, the companion carries both.
  Element d("prosody", {{"duration", "500ms"}, {"sig_f0", "+20"}}, {"aa"});
  EXPECT_EQ(QNTP_prosody_convert(d.pool.pool, d.tokens, 0, 1, relative), 1);
  QNTP_toxtag *sig = QNTP_toxtoken_tagidx(d.token(0), 1);
  EXPECT_STREQ(QNTP_toxtag_val(sig, "duration"), "0.500");
  EXPECT_STREQ(QNTP_toxtag_val(sig, "f0"), "+20");
}

}  // namespace
