// The tokeniser: exact outputs, repairs judged by xmllint, encodings made by iconv, application
// tags, look-ahead and chunking.
#include "textproc/qntp_tokenise.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stage_fixture.h"

namespace {

using stagetest::Channel;

std::string mode_config(const std::string &mode, const std::string &context = "") {
  std::string c = "<tpconfig><tokenise processing_mode='" + mode + "'";
  if (!context.empty()) c += " context_size='" + context + "'";
  return c + "/></tpconfig>";
}

// Drives the tokeniser as the channel does: pieces of at most `piece` bytes, the last one final;
// at an application tag of a final piece the rest is drained with flag 2. Stretches are the
// outputs between application tags.
struct Result {
  std::vector<std::string> stretches{""};
  std::vector<std::string> tags;
  std::string all() const {
    std::string s;
    for (auto &x : stretches) s += x;
    return s;
  }
};

Result drive(QNTP_tokenise *tk, const std::string &text, size_t piece = 4096) {
  Result r;
  size_t at = 0;
  do {
    size_t n = std::min(piece, text.size() - at);
    bool last = at + n >= text.size();
    const char *chunk = text.data() + at;
    int len = static_cast<int>(n);
    int flag = last ? 1 : 0;
    // A tokeniser that stops making progress fails the test instead of hanging it.
    for (int guard = 0;; ++guard) {
      if (guard > 10000) {
        ADD_FAILURE() << "no progress";
        return r;
      }
      QNTP_dystr *out = QNTP_tokenise_process(tk, chunk, len, flag);
      r.stretches.back() += QNTP_dystr_cstr(out);
      int32_t tl = 0;
      int found = 0, content = 0;
      const char *tag = QNTP_tokenise_application_tag(tk, &tl, &found, &content);
      if (!found) break;
      r.tags.emplace_back(tag, tl);
      r.stretches.emplace_back();
      if (!last) break;
      chunk = "";
      len = 0;
      flag = 2;
    }
    at += n;
  } while (at < text.size());
  return r;
}

struct Tokeniser {
  Channel ch;
  QNTP_tokenise *tk;
  explicit Tokeniser(const std::string &config = "", uint32_t markup = 1)
      : ch(config, markup), tk(QNTP_tokenise_new(ch.get())) {}
  ~Tokeniser() { QNTP_tokenise_delete(tk); }
};

TEST(Tokenise, SpeakAndBareWordGiveTheirExactOutputs) {
  Tokeniser t;
  EXPECT_EQ(drive(t.tk, "<speak>Hello</speak>").all(),
            "<speak><mark name=\"qntk_7_7_5_5\"/>Hello</speak><mark name=\"qndr_final\"/>");
  QNTP_tokenise_reset(t.tk, t.ch.get());
  EXPECT_EQ(drive(t.tk, "Hello").all(),
            "<parent><xmlfixopen/><mark name=\"qntk_0_0_5_5\"/>Hello<mark name=\"qndr_final\"/>"
            "<xmlfixcloseoffopen/></parent>");
}

struct Case {
  const char *mode;
  std::string in;
  std::string out;
};

TEST(Tokenise, TableOfExactOutputs) {
  const std::string F = "<mark name=\"qndr_final\"/>";
  const Case cases[] = {
      // Comments, declarations and document types vanish, CDATA passes.
      {"lax", "<?xml version=\"1.0\"?><!DOCTYPE speak SYSTEM \"s.dtd\"><s><!-- note -->a<![CDATA[<b>]]></s>",
       "<s><mark name=\"qntk_68_68_1_1\"/>a<![CDATA[<b>]]></s>" + F},
      // One word with an escaped ampersand; its lengths are those read.
      {"lax", "<s>AT&T</s>", "<s><mark name=\"qntk_3_3_4_4\"/>AT&amp;T</s>" + F},
      {"strict_xml", "<s>AT&T</s>", "<s><mark name=\"qntk_3_3_4_4\"/>AT&T</s>" + F},
      // Known references stay; a reference to NUL or a surrogate becomes "_".
      {"lax", "<s>a&amp;b &#0; &#xD800; &#65;</s>",
       "<s><mark name=\"qntk_3_3_7_7\"/>a&amp;b <mark name=\"qntk_11_11_4_4\"/>_ "
       "<mark name=\"qntk_16_16_8_8\"/>_ <mark name=\"qntk_25_25_5_5\"/>&#65;</s>" + F},
      // Close tag of the element below the innermost one, and one with nothing open.
      {"lax", "<a><b>x</a>",
       "<a><b><mark name=\"qntk_6_6_1_1\"/>x<xmlfixforgotclose/></b></a>" + F},
      {"lax", "</a>x", "<xmlfixnoopen/><parent><xmlfixopen/><mark name=\"qntk_4_4_1_1\"/>x" + F +
                           "<xmlfixcloseoffopen/></parent>"},
      {"lax", "<a><b><c>x</d>",
       "<a><b><c><mark name=\"qntk_9_9_1_1\"/>x<xmlfixcloselastopen/></c>" + F +
           "<xmlfixcloseoffopen/></b></a>"},
      {"lax", "<a>x</d>", "<a><mark name=\"qntk_3_3_1_1\"/>x<xmlfixbadclose/>" + F +
                              "<xmlfixcloseoffopen/></a>"},
      // Unclosed comment and CDATA at the end.
      {"lax", "<a>x<!-- y", "<a><mark name=\"qntk_3_3_1_1\"/>x" + F +
                                "<xmlfixclosecomment/><xmlfixcloseoffopen/></a>"},
      {"lax", "<a><![CDATA[y",
       "<a><![CDATA[y]]><xmlfixclosecdata/>" + F + "<xmlfixcloseoffopen/></a>"},
      // Composed to NFC: e and a combining acute become one character; the lengths are read ones.
      {"lax", "<s>e\xCC\x81t\xC3\xA9</s>", "<s><mark name=\"qntk_3_3_4_6\"/>\xC3\xA9t\xC3\xA9</s>" + F},
      // Characters XML forbids become "_" in text and a blank in white space.
      {"lax", "<s>a\x01" "b\x0c" "c</s>",
       "<s><mark name=\"qntk_3_3_3_3\"/>a_b <mark name=\"qntk_7_7_1_1\"/>c</s>" + F},
      // Lenient HTML tags are dropped.
      {"lax", "<s>a<br clear>b</s>",
       "<s><mark name=\"qntk_3_3_1_1\"/>a<mark name=\"qntk_14_14_1_1\"/>b</s>" + F},
      // Attribute values are escaped so that the stretch stays well-formed.
      {"lax", "<s a=\"x<y&z\">w</s>",
       "<s a=\"x&lt;y&amp;z\"><mark name=\"qntk_13_13_1_1\"/>w</s>" + F},
      // Invalid UTF-8: one "_" per broken sequence; a valid character after it survives.
      {"lax", "<s>a\xE2" "Ab\xFF</s>", "<s><mark name=\"qntk_3_3_5_5\"/>a_Ab_</s>" + F},
      // lax_iso reads an invalid byte as ISO-8859-1.
      {"lax_iso", "<s>caf\xE9 ok</s>",
       "<s><mark name=\"qntk_3_3_4_5\"/>caf\xC3\xA9 <mark name=\"qntk_8_9_2_2\"/>ok</s>" + F},
      // Too short for a guess: the zero bytes of UTF-16 become "_".
      {"lax", std::string("\0H\0i", 4),
       "<parent><xmlfixopen/><mark name=\"qntk_0_0_4_4\"/>_H_i" + F +
           "<xmlfixcloseoffopen/></parent>"},
      // Words run through entities and single markup characters.
      {"lax", "<s>x<y</s>", "<s><mark name=\"qntk_3_3_3_3\"/>x&lt;y</s>" + F},
  };
  for (const Case &c : cases) {
    Tokeniser t(mode_config(c.mode));
    EXPECT_EQ(drive(t.tk, c.in).all(), c.out) << c.mode << " " << c.in;
  }
}

TEST(Tokenise, PlainTextIsEscapedWholeAndWrapped) {
  Tokeniser t("", 0);
  QNTP_dystr *out = QNTP_tokenise_process(t.tk, "a", 1, 0);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "<parent>");
  out = QNTP_tokenise_process(t.tk, " <b> &c", -1, 1);
  EXPECT_STREQ(QNTP_dystr_cstr(out),
               "<mark name=\"qntk_0_0_1_1\"/>a <mark name=\"qntk_2_2_3_3\"/>&lt;b&gt; "
               "<mark name=\"qntk_6_6_2_2\"/>&amp;c<mark name=\"qndr_final\"/></parent>");
}

TEST(Tokenise, LookAheadHoldsContextSizeBytes) {
  Tokeniser t(mode_config("lax", "64"));
  EXPECT_EQ(t.tk->context_size, 64);
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word" + std::to_string(i) + " ";
  std::string text = "<s>" + words + "</s>";
  // Less than the context: nothing comes out.
  EXPECT_STREQ(QNTP_dystr_cstr(QNTP_tokenise_process(t.tk, text.data(), 40, 0)), "");
  std::string first = QNTP_dystr_cstr(QNTP_tokenise_process(t.tk, text.data() + 40, 60, 0));
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first.find("word7"), std::string::npos);  // lies within the last 64 bytes
  // Sizes that mean the default.
  for (const char *v : {"0", "-5", "16385", "x"}) {
    Tokeniser d(mode_config("lax", v));
    EXPECT_EQ(d.tk->context_size, 16384) << v;
  }
}

// Whatever the piece size, the concatenated output is that of one final call: no word is cut at
// a piece border, no character is split, positions run on.
TEST(Tokenise, PiecesGiveTheOutputOfOneCall) {
  std::string text = "<speak>";
  for (int i = 0; i < 60; ++i)
    text += "w\xC3\xA9rd" + std::to_string(i) + " \xE4\xB8\xAD\xF0\x9F\x98\x80 & <b>x</b> ";
  text += "</speak>";
  Tokeniser whole(mode_config("lax", "32"));
  std::string expect = drive(whole.tk, text).all();
  for (size_t piece : {1u, 7u, 33u, 100u, 512u}) {
    Tokeniser t(mode_config("lax", "32"));
    EXPECT_EQ(drive(t.tk, text, piece).all(), expect) << piece;
  }
}

TEST(Tokenise, ApplicationTagsSplitStretches) {
  Tokeniser t;
  Result r = drive(t.tk, "<speak>one<voice name=\"b\">two</voice></speak>");
  ASSERT_EQ(r.tags.size(), 2u);
  EXPECT_EQ(r.tags[0], "<voice name=\"b\">");
  EXPECT_EQ(r.tags[1], "</voice>");
  ASSERT_EQ(r.stretches.size(), 3u);
  EXPECT_EQ(r.stretches[0], "<speak><mark name=\"qntk_7_7_3_3\"/>one</speak>");
  EXPECT_EQ(r.stretches[1],
            "<speak><voice name=\"b\"><mark name=\"qntk_26_26_3_3\"/>two</voice></speak>");
  EXPECT_EQ(r.stretches[2], "<speak></speak><mark name=\"qndr_final\"/>");
}

TEST(Tokenise, CloseTagOfAnyOpenApplicationElementIsReported) {
  Tokeniser t;
  Result r = drive(t.tk, "<speak><metadata><br>hidden</metadata>said</speak>");
  ASSERT_EQ(r.tags.size(), 2u);
  EXPECT_EQ(r.tags[1], "</metadata>");
  ASSERT_EQ(r.stretches.size(), 3u);
  EXPECT_NE(r.stretches[1].find("hidden"), std::string::npos);
  EXPECT_EQ(r.stretches[2].find("hidden"), std::string::npos);
  EXPECT_NE(r.stretches[2].find("said"), std::string::npos);
  EXPECT_EQ(r.stretches[2].find("<br>"), std::string::npos);  // br ended with metadata
  EXPECT_EQ(r.stretches[2].find("<speak>"), 0u);
}

// Elements put back after an application close tag come through once more as ordinary markup:
// every tag is reported exactly once.
TEST(Tokenise, EachApplicationTagIsReportedOnce) {
  Tokeniser t;
  Result r = drive(t.tk, "<voice a=\"1\">x<audio src=\"y\">z</audio>w</voice>");
  std::vector<std::string> want{"<voice a=\"1\">", "<audio src=\"y\">", "</audio>", "</voice>"};
  EXPECT_EQ(r.tags, want);
  EXPECT_EQ(r.stretches.back(), "<mark name=\"qndr_final\"/>");
  EXPECT_NE(r.stretches[3].find(">w</voice>"), std::string::npos) << r.stretches[3];
}

TEST(Tokenise, ResetForgetsTheReportedTag) {
  Tokeniser t;
  const char *job = "<audio src=\"a.wav\">x</audio>";
  QNTP_tokenise_process(t.tk, job, -1, 0);
  // Stopped in front of the tag only once the look-ahead allows: force the end of this job.
  QNTP_tokenise_process(t.tk, "", 0, 1);
  int32_t len = 0;
  int found = 0, content = 0;
  QNTP_tokenise_application_tag(t.tk, &len, &found, &content);
  EXPECT_EQ(found, 1);
  QNTP_tokenise_reset(t.tk, t.ch.get());
  EXPECT_NE(t.ch.messages().find("Tokenise context lost"), std::string::npos);
  Result r = drive(t.tk, job);
  ASSERT_GE(r.tags.size(), 1u);
  EXPECT_EQ(r.tags[0], "<audio src=\"a.wav\">");
}

TEST(Tokenise, ServerModeWritesNoMarks) {
  Tokeniser t;
  QNTP_tokenise_set_server_mode(t.tk);
  Result r = drive(t.tk, "<speak>a<voice>b</voice><lexicon uri=\"x\"/>c</speak>");
  EXPECT_EQ(r.all().find("<mark"), std::string::npos);
  ASSERT_EQ(r.tags.size(), 1u);
  EXPECT_EQ(r.tags[0], "<lexicon uri=\"x\"/>");
}

TEST(Tokenise, StrictModeStopsSafelyAtInvalidBytes) {
  Tokeniser t(mode_config("strict_utf8_xml"));
  QNTP_dystr *out = QNTP_tokenise_process(t.tk, "<s>ab\xC3(cd</s>", -1, 1);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "<s><mark name=\"qntk_3_3_2_2\"/>ab");
  EXPECT_EQ(t.tk->context_closed, 0u);
}

// xmllint judges every stretch of a table of malformed markup, each wrapped in one root
// element (a stretch is a sequence of elements and text, not a document).
TEST(Tokenise, StretchesOfMalformedMarkupAreWellFormed) {
  const char *inputs[] = {
      "<a><b>x</a>",
      "</a>x",
      "<a><b><c>x</d>",
      "<a>x</d></e>",
      "text only & more < less > ]]> -->",
      "<a>x<!-- unclosed",
      "<a><![CDATA[unclosed <b>",
      "<a b=\"1\">x<c d='<&'>y",
      "<a>&#0;&#xD800;&#99999999999;&#x110000;&#12;&bogus</a>",
      "<a>\x01\x02\x0b\x0c\x1f ok\xEF\xBF\xBE</a>",
      "<a>\xC3\xE2\x82\xFF\xFE bad bytes\xED\xA0\x80</a>",
      "<a><br>x<p class=y>z</a>",
      "<?xml version='1.0'?><!DOCTYPE a><a>x</a>trailing<b/>",
      "<speak>a<voice>b<metadata>c<br>d</metadata>e</voice>f",
      "<speak><audio src='q.wav'/>x<audio src=\"y\">z</audio></speak>",
      "<<<>>>&&&;;;<a",
      "<a>x</a></a></a>",
      "<a><b></a></b>",
      "]]><![CDATA[x]]>]]>",
      "<a x=\"\x01\">y</a>",
  };
  for (const char *in : inputs) {
    Tokeniser t;
    Result r = drive(t.tk, in, 5);
    for (const std::string &s : r.stretches) {
      stagetest::TempFile f;
      stagetest::write_file(f.path, "<stretch>" + s + "</stretch>");
      EXPECT_EQ(stagetest::run("xmllint --noout " + f.path + " 2>/dev/null"), 0)
          << in << "\nstretch: " << s;
    }
  }
}

// iconv makes the other encodings; each must give the output of its UTF-8 original, fed whole
// and in the engine's pieces.
TEST(Tokenise, OtherEncodingsGiveTheOutputOfTheirUtf8Original) {
  std::string latin = "<speak>";
  for (int i = 0; i < 12; ++i) latin += "A caf\xC3\xA9 on the quay, number " + std::to_string(i) + ". ";
  latin += "</speak>";
  std::string wide = latin.substr(0, latin.size() - 8);
  for (int i = 0; i < 6; ++i) wide += "\xE4\xB8\xAD\xE6\x96\x87 \xC4\x80\xE7\xBF\xBF \xF0\x9F\x98\x80 ok. ";
  wide += "</speak>";
  struct Enc {
    const char *name;
    const std::string *text;
  } encs[] = {{"ISO-8859-1", &latin}, {"UTF-16BE", &latin}, {"UTF-16LE", &latin},
              {"UTF-16BE", &wide},    {"UTF-16LE", &wide}};
  for (const Enc &e : encs) {
    stagetest::TempFile src, dst;
    stagetest::write_file(src.path, *e.text);
    ASSERT_EQ(stagetest::run("iconv -f UTF-8 -t " + std::string(e.name) + " " + src.path + " > " +
                             dst.path),
              0);
    std::string encoded = stagetest::read_file(dst.path);
    ASSERT_NE(encoded, *e.text);
    Tokeniser ref;
    std::string expect = drive(ref.tk, *e.text).all();
    for (size_t piece : {size_t(4096), size_t(512), size_t(301)}) {
      Tokeniser t;
      EXPECT_EQ(drive(t.tk, encoded, piece).all(), expect) << e.name << " " << piece;
    }
  }
}

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Bytes FF FE or FE FF say which byte order follows only at the start of the text. Anywhere else
// they are bytes of the text (in UTF-8 two bad bytes, each replaced; in UTF-16 a non-character),
// and the rest of the text is read as before them.
TEST(Tokenise, AByteOrderMarkCountsOnlyAtTheStartOfTheText) {
  const std::string le_bom = std::string("\xff\xfe", 2);
  auto utf16le = [](const std::string &ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, c) + std::string(1, '\0');
    return out;
  };
  const struct {
    std::string in, same_as;
  } cases[] = {
      {"<speak>Hello \xff\xfe world. This is a test.</speak>",
       "<speak>Hello __ world. This is a test.</speak>"},
      {"<speak>Hello \xfe\xff world. This is a test.</speak>",
       "<speak>Hello __ world. This is a test.</speak>"},
      // In UTF-16 the swapped mark inside the text is U+FFFE, which XML forbids.
      {le_bom + utf16le("<speak>ab") + std::string("\xfe\xff", 2) + utf16le("cd.</speak>"),
       "<speak>ab\xEF\xBF\xBE" "cd.</speak>"},
      {le_bom + utf16le("<speak>ab cd.</speak>"), "<speak>ab cd.</speak>"},
  };
  for (const auto &c : cases) {
    Tokeniser want, got;
    const std::string expect = drive(want.tk, c.same_as).all();
    EXPECT_TRUE(expect.find("cd.") != std::string::npos ||
                expect.find("test.") != std::string::npos) << expect;
    for (size_t piece : {size_t(4096), size_t(7)}) {
      Tokeniser t;
      EXPECT_EQ(drive(t.tk, c.in, piece).all(), expect) << piece;
    }
  }
}

// Elements open at once are bounded: a start tag past 64 open elements is dropped with its end
// tag, the text inside stays, and the channel is warned once. So nesting cannot make the work of
// every later application tag and phrase grow with the text.
TEST(Tokenise, ElementsNestedPastTheLimitAreDroppedWithTheirEndTags) {
  Tokeniser t;
  const std::string text =
      "<speak>" + repeat("<p>", 70) + "deep" + repeat("</p>", 70) + "after<p>on</p></speak>";
  Result r = drive(t.tk, text, 100);
  const std::string out = r.all();
  EXPECT_EQ(count(out, "<p>"), 63u + 1u) << out;
  EXPECT_EQ(count(out, "</p>"), 63u + 1u) << out;
  EXPECT_NE(out.find("deep"), std::string::npos);
  EXPECT_NE(out.find("after"), std::string::npos);
  EXPECT_NE(out.find("<p><mark name=\"qntk_"), std::string::npos);
  EXPECT_EQ(count(t.ch.messages(), "Markup nested too deeply"), 1u) << t.ch.messages();
  stagetest::TempFile f;
  stagetest::write_file(f.path, "<stretch>" + out + "</stretch>");
  EXPECT_EQ(stagetest::run("xmllint --noout " + f.path + " 2>/dev/null"), 0) << out;
}

// Application elements count like any other: past the limit they are dropped, not reported, and
// each reported one is reported once however deep it lies.
TEST(Tokenise, ApplicationTagsPastTheLimitAreNotReported) {
  Tokeniser t;
  Result r = drive(t.tk, "<speak>" + repeat("<voice name='a'>", 100) + "x" +
                             repeat("</voice>", 100) + "</speak>");
  ASSERT_EQ(r.tags.size(), 2u * 63u);
  for (size_t i = 0; i < 63; ++i) EXPECT_EQ(r.tags[i], "<voice name='a'>") << i;
  for (size_t i = 63; i < r.tags.size(); ++i) EXPECT_EQ(r.tags[i], "</voice>") << i;
  EXPECT_NE(r.all().find(">x"), std::string::npos);
}

// An application close tag inside many elements puts them all back into the input after it,
// which grows the input's buffer and may move it: the close tag itself is still counted where it
// lay, and the word after it keeps its place in the text as written.
TEST(Tokenise, ElementsPutBackAfterAnApplicationCloseTagMoveNoCount) {
  for (int depth : {1, 20, 40, 60}) {
    SCOPED_TRACE(depth);
    Tokeniser t;
    std::string around;
    for (int i = 0; i < depth; ++i) around += "<p class='a long enough attribute value " + std::to_string(i) + "'>";
    const std::string text = "<speak>" + around + "<voice name='a'>x</voice>y" + repeat("</p>", depth) + "</speak>";
    Result r = drive(t.tk, text);
    ASSERT_EQ(r.tags.size(), 2u);
    EXPECT_EQ(r.tags[1], "</voice>");
    const size_t y = text.find("</voice>y") + 8;
    const std::string mark = "<mark name=\"qntk_" + std::to_string(y) + "_" + std::to_string(y) + "_1_1\"/>y";
    EXPECT_NE(r.all().find(mark), std::string::npos) << r.all();
  }
}

TEST(Tokenise, TagNameAndAttributeHelpers) {
  int32_t n = 0;
  const char *name = QNTP_tokenise_opentagname("<voice name='x'>", -1, &n);
  EXPECT_EQ(std::string(name, n), "voice");
  name = QNTP_tokenise_opentagname("<audio/>", -1, &n);
  EXPECT_EQ(std::string(name, n), "audio/");
  const char *attr = QNTP_tokenise_opentagattr("<voice  name='x'>", -1, &n);
  EXPECT_EQ(std::string(attr, n), "name='x'");
  QNTP_tokenise_opentagattr("<voice>", -1, &n);
  EXPECT_EQ(n, 0);
  QNTP_tokenise_delete(nullptr);
  EXPECT_EQ(QNTP_tokenise_process(nullptr, "x", 1, 1), nullptr);
}

}  // namespace
