// Generated malformed markup, fed in pieces of every size: the output must not depend on where
// the pieces fall, and expat must accept every stretch the tokeniser emits in lax mode as
// well-formed (each wrapped in one root element, with an external subset declared so that
// references to entities it does not know are not faults).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stage_fixture.h"
#include "textproc/qntp_tokenise.h"

#ifdef QN_HAVE_EXPAT
#include <expat.h>
#endif

namespace {

#ifdef QN_HAVE_EXPAT
std::string expat_error(const std::string &stretch) {
  std::string doc = "<!DOCTYPE stretch SYSTEM \"none.dtd\"><stretch>" + stretch + "</stretch>";
  XML_Parser p = XML_ParserCreate("UTF-8");
  std::string err;
  if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_ERROR)
    err = XML_ErrorString(XML_GetErrorCode(p));
  XML_ParserFree(p);
  return err;
}
#endif

std::vector<std::string> drive(const std::string &config, const std::string &text, size_t piece);

// A small generator with a fixed seed, so that every run sees the same inputs.
struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
};

TEST(TokeniseWellFormed, GeneratedMarkupGivesWellFormedStretches) {
#ifndef QN_HAVE_EXPAT
  GTEST_SKIP() << "expat not found";
#else
  static const char *const pieces[] = {
      "<a>", "</a>", "<b x='1'>", "</b>", "<c y=\"<&\">", "&", "&amp;", "&bogus;", "&#0;",
      "&#x41;", "&#xD800;", "<!--", "-->", "<![CDATA[", "]]>", "<voice name='v'>", "</voice>",
      "<metadata>", "</metadata>", "<audio src='q'/>", "<audio>", "</audio>", "\x01", "\xff",
      "\xc3", "\xc3\xa9", "e\xcc\x81", " ", "\n", "word", "<", ">", "<br>", "<p class=x>",
      "<?xml version='1.0'?>", "<!DOCTYPE a SYSTEM 'b'>", "</x>", "\"", "'", "<d/>", "\x0c",
      "<e a='1' a='2'>", "</e>", "<f\n g = 'h' >", "<mark name='m'/>", "-", "]", "\xef\xbf\xbe"};
  const size_t np = sizeof pieces / sizeof pieces[0];
  Lcg rng{12345};
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    int n = 1 + rng.next() % 24;
    for (int i = 0; i < n; ++i) text += pieces[rng.next() % np];
    size_t piece = 1 + rng.next() % 40;
    std::string config =
        "<tpconfig><tokenise context_size='" + std::to_string(1 + rng.next() % 64) + "'/></tpconfig>";
    std::vector<std::string> stretches = drive(config, text, piece);
    // Where the pieces fall changes nothing in what comes out.
    std::vector<std::string> whole = drive(config, text, text.size() + 1);
    std::string a, b;
    for (auto &x : stretches) a += x;
    for (auto &x : whole) b += x;
    ASSERT_EQ(a, b) << "input: " << text << " piece " << piece << " " << config;
    for (const std::string &s : stretches) {
      std::string err = expat_error(s);
      ASSERT_EQ(err, "") << "input: " << text << "\nstretch: " << s;
    }
  }
#endif
}

std::vector<std::string> drive(const std::string &config, const std::string &text, size_t piece) {
  stagetest::Channel ch(config);
  QNTP_logger_set_off(ch.get()->logger);
  QNTP_tokenise *tk = QNTP_tokenise_new(ch.get());
  std::vector<std::string> stretches{""};
  size_t at = 0;
  do {
    size_t k = std::min(piece, text.size() - at);
    bool last = at + k >= text.size();
    const char *chunk = text.data() + at;
    int len = static_cast<int>(k);
    int flag = last ? 1 : 0;
    for (int guard = 0; guard < 1000; ++guard) {
      stretches.back() += QNTP_dystr_cstr(QNTP_tokenise_process(tk, chunk, len, flag));
      int32_t tl = 0;
      int found = 0, content = 0;
      QNTP_tokenise_application_tag(tk, &tl, &found, &content);
      if (!found) break;
      stretches.emplace_back();
      if (!last) break;
      chunk = "";
      len = 0;
      flag = 2;
    }
    at += k;
  } while (at < text.size());
  QNTP_tokenise_delete(tk);
  return stretches;
}

}  // namespace
