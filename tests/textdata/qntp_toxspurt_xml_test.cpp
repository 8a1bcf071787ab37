/*
 * Pins the exact text that QNTP_toxspurt_xml writes for a spurt, tabs and blank lines included,
 * and has expat read output back to show that it is well-formed. A typical case builds a Spurt,
 * adds a lead token with an empty norm and then the words, hangs tags on them and compares xml()
 * with the expected string. The lead token's tags go into the opening pause, while a break on the
 * last word and the tags after it go into the closing one. Writing can change the tags themselves,
 * so two tests also look at them afterwards.
 */
#include "textdata/qntp_toxspurt_xml.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtag.h"

namespace {

using Attrs = std::vector<std::pair<const char *, const char *>>;

// The pool owns the spurt, the tokens and the tags, so the destructor frees just the buffer and
// the pool. The pool member must stay declared before the spurt, whose initialiser draws on it.
struct Spurt {
  QNTP_toxpool *pool = QNTP_toxpool_new(2, 8, 16);
  QNTP_toxspurt *spurt = QNTP_toxpool_spurt(pool);
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);

  Spurt(uint32_t number, const char *jobid) {
    // A record without an owner counts as free in the pool, so a non-null owner is what marks the
    // spurt as taken.
    QNTP_toxspurt_setparent(spurt, this);
    QNTP_toxspurt_setid(spurt, number);
    QNTP_toxspurt_set_jobid(spurt, jobid);
  }
  ~Spurt() {
    QNTP_dystr_delete(out);
    QNTP_toxpool_delete(pool);
  }
  // Text and norm get the same string, and an empty one makes the lead token. The owner is set
  // before anything else is drawn from the pool, or the next call could hand out the same token.
  QNTP_toxtoken *token(const char *norm, const char *pos = nullptr) {
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    QNTP_toxtoken_setparent(t, spurt);
    QNTP_toxtoken_set(t, norm, -1);
    QNTP_toxtoken_set_norm(t, norm, -1);
    if (pos) QNTP_toxtoken_setpos(t, pos, -1, nullptr, 0);
    QNTP_toxspurt_add(spurt, t);
    return t;
  }
  // Init gives the tag its owner, the token, so a later call cannot draw the same record.
  // Attributes are added in list order, which the expected texts rely on.
  QNTP_toxtag *tag(QNTP_toxtoken *on, const char *name, uint32_t type, const Attrs &attrs = {}) {
    QNTP_toxtag *g = QNTP_toxpool_tag(pool);
    QNTP_toxtag_init(g, on, name, -1, type);
    for (const auto &a : attrs) QNTP_toxtag_add_attrib(g, a.first, -1, a.second, -1);
    QNTP_toxtoken_addtag(on, g);
    return g;
  }
  // The writer replaces what the buffer held, and the result is copied out of it, so the string
  // stays valid after the fixture is gone.
  std::string xml() {
    QNTP_toxspurt_xml(spurt, out);
    return QNTP_dystr_cstr(out);
  }
};

const uint32_t START = QNTP_TAGTYPE_START, END = QNTP_TAGTYPE_END,
               STARTEND = QNTP_TAGTYPE_STARTEND, CLOSED = QNTP_TAGTYPE_CLOSED;

// A pause without tags still has its line of two tabs.
const char *const EMPTY_PAUSE = "\t<pause>\n\t\t\n\t</pause>\n";

// Fits spurts whose two pauses are both empty. Tests with tags in a pause spell out the whole
// document instead.
std::string wrap(const std::string &head, const std::string &words) {
  return head + EMPTY_PAUSE + "\t<speech>\n" + words + "\t</speech>\n" + EMPTY_PAUSE +
         "\n</spurt>\n";
}

// The number is padded with zeros to three digits at least, so 7 gives 007 and 1234 stays whole.
// An empty job id still brings its underscore, while a null one drops it.
TEST(QntpToxspurtXml, SpurtIdFromJobIdAndNumber) {
  struct Case {
    uint32_t number;
    const char *jobid;
    const char *head;
  } cases[] = {
      {7, "", "<spurt spurt_id='_007'>\n"},
      {7, "J", "<spurt spurt_id='J_007'>\n"},
      {7, nullptr, "<spurt spurt_id='007'>\n"},
      {1234, "J", "<spurt spurt_id='J_1234'>\n"},
      {0, "", "<spurt spurt_id='_000'>\n"},
      // A job id is the caller's text: it must not be able to end the attribute.
      {12, "a'b<&", "<spurt spurt_id='a&apos;b&lt;&amp;_012'>\n"},
  };
  for (const Case &c : cases) {
    Spurt s(c.number, c.jobid);
    s.token("");
    s.token("hi");
    EXPECT_EQ(s.xml(), wrap(c.head, "\t\thi\n")) << c.number;
  }
}

// With two spurt tags on the word, the header takes the audio of the later one, last.wav, yet both
// tags are still written after the word. The counts follow in a fixed order; the id cases, which
// set none, show a header without them.
TEST(QntpToxspurtXml, CountsAndAudioInTheHeader) {
  Spurt s(3, "J");
  s.spurt->phrases = 3;
  s.spurt->phrase = 2;
  s.spurt->utt_words = 5;
  s.spurt->utt_syllables = 6;
  s.spurt->prev_words = 1;
  s.spurt->prev_syllables = 2;
  s.spurt->next_words = 3;
  s.spurt->next_syllables = 4;
  s.token("");
  QNTP_toxtoken *t1 = s.token("hi");
  s.tag(t1, "spurt", CLOSED, {{"audio", "first.wav"}});
  s.tag(t1, "spurt", CLOSED, {{"audio", "last.wav"}});
  EXPECT_EQ(s.xml(), wrap("<spurt spurt_id='J_003' audio='last.wav' phrases='3' phrase='2' "
                          "utt_words='5' utt_syls='6' pre_words='1' pre_syls='2' pst_words='3' "
                          "pst_syls='4'>\n",
                          "\t\thi\n\t\t<spurt audio='first.wav'/>\n\t\t<spurt audio='last.wav'/>\n"));
}

// The phonemes written come from spron, not from the tag's own phonemes: '+' and '_' become a
// space and '|' becomes " . ", so "h+e1|l+o0|" gives "h e1 . l o0 . ". The spron attribute itself
// is not written, and an empty part of speech leaves out pos. A lex tag with no spron at all has
// its whole element, word included, put in a comment.
TEST(QntpToxspurtXml, LexElementsWithAndWithoutSyllabifiedPronunciation) {
  struct Case {
    Attrs attrs;
    const char *pos;
    const char *words;
  } cases[] = {
      {{{"spron", "w+er1+d|"}, {"phonemes", "w er1 d"}}, "NN",
       "\t\t<lex pos='NN' phonemes='w er1 d . '>\n\t\t\tword\n\t\t</lex>\n"},
      {{{"spron", "h+e1|l+o0|"}, {"phonemes", "h e1 l o0"}, {"entry", "x"}}, "",
       "\t\t<lex phonemes='h e1 . l o0 . ' entry='x'>\n\t\t\tword\n\t\t</lex>\n"},
      // The lex tag's own "pos" attribute gives way to the token's part of speech.
      {{{"pos", "VB"}, {"phonemes", "w er d"}, {"spron", "w_er+d"}}, "NN",
       "\t\t<lex pos='NN' phonemes='w er d'>\n\t\t\tword\n\t\t</lex>\n"},
      // An empty spron still counts as a pronunciation.
      {{{"phonemes", "x"}, {"spron", ""}}, "NN",
       "\t\t<lex pos='NN' phonemes=''>\n\t\t\tword\n\t\t</lex>\n"},
      {{{"phonemes", "w er d"}}, "NN",
       "\t\t<!--<lex pos='NN' phonemes='w er d'>\n\t\t\tword\n\t\t</lex>-->\n"},
  };
  for (const Case &c : cases) {
    Spurt s(1, "");
    s.token("");
    s.tag(s.token("word", c.pos), "lex", STARTEND, c.attrs);
    EXPECT_EQ(s.xml(), wrap("<spurt spurt_id='_001'>\n", c.words)) << c.words;
  }
}

// On the last word the break divides the tags: "before" stays in the speech, while "after" and the
// nzaudio follow the break into the closing pause. The break on "one", which is not the last word,
// and the mark behind it appear nowhere in the expected text.
TEST(QntpToxspurtXml, ElementsAcrossWordsMarksAndBreaks) {
  Spurt s(2, "");
  s.tag(s.token(""), "mark", CLOSED, {{"name", "m0"}});
  QNTP_toxtoken *one = s.token("one");
  s.tag(one, "p", START);
  s.tag(one, "", START);
  s.tag(one, "break", CLOSED, {{"type", "3"}, {"time", "0.100"}});
  s.tag(one, "mark", CLOSED, {{"name", "lost"}});
  QNTP_toxtoken *two = s.token("two");
  s.tag(two, "p", END);
  s.tag(two, "mark", CLOSED, {{"name", "before"}});
  s.tag(two, "break", CLOSED, {{"type", "4"}, {"time", "0.500"}});
  s.tag(two, "mark", CLOSED, {{"name", "after"}});
  s.tag(two, "nzaudio", CLOSED, {{"src", "a.wav"}});
  EXPECT_EQ(s.xml(),
            "<spurt spurt_id='_002'>\n"
            "\t<pause>\n\t\t\n\t\t<mark name='m0'/>\n\t</pause>\n"
            "\t<speech>\n"
            "\t\t<p>\n"
            "\t\t\t<xmlfixemptyopen>\n"
            "\t\t\t\tone\n"
            "\t\t\t</xmlfixemptyopen>\n"
            "\t\t\ttwo\n"
            "\t\t</p>\n"
            "\t\t<mark name='before'/>\n"
            "\t</speech>\n"
            "\t<pause>\n\t\t<break type='4' time='0.500'/>\n\t\t<mark name='after'/>"
            "<nzaudio src='a.wav'/>\n\t</pause>\n"
            "\n</spurt>\n");
  // The nameless element was named for good, and made to close where it opened.
  EXPECT_STREQ(QNTP_toxtag_name(QNTP_toxtoken_tagidx(one, 1)), "xmlfixemptyopen");
  EXPECT_EQ(QNTP_toxtag_type(QNTP_toxtoken_tagidx(one, 1)), STARTEND);
}

TEST(QntpToxspurtXml, LeadTokenAloneSplitsItsLastBreak) {
  struct Case {
    const char *time;
    const char *half;
    const char *after;
  } cases[] = {{"0.800", "0.400", "0.800"}, {"0.5", "0.250", "0.500"},
               {"0.001", "0", "0.001"}, {nullptr, "0", "0"}};
  for (const Case &c : cases) {
    Spurt s(5, "");
    QNTP_toxtoken *t0 = s.token("");
    s.tag(t0, "break", CLOSED, {{"type", "2"}, {"time", "0.200"}});
    s.tag(t0, "mark", CLOSED, {{"name", "m"}});
    QNTP_toxtag *last = s.tag(t0, "break", CLOSED, {{"type", "4"}});
    // The null case leaves the tag without a time attribute at all.
    if (c.time) QNTP_toxtag_set_attrib(last, "time", -1, c.time, -1);
    std::string half = std::string("<break type='4' time='") + c.half + "'/>";
    EXPECT_EQ(s.xml(), "<spurt spurt_id='_005'>\n\t<pause>\n\t\t"
                       "<break type='2' time='0.200'/><mark name='m'/>" +
                           half + "\n\t</pause>\n\t<speech>\n\t</speech>\n\t<pause>\n\t\t" +
                           half + "\n\t</pause>\n</spurt>\n")
        << c.half;
    // The tag ends with its full time again, not the half, but in the writer's own form: "0.5"
    // reads back as "0.500", and a missing time has become "0".
    EXPECT_STREQ(QNTP_toxtag_val(last, "time"), c.after);
  }
}

TEST(QntpToxspurtXml, NoTokensWritesNothing) {
  Spurt s(1, "");
  // Old content shows that the buffer is emptied even when there is nothing to write.
  QNTP_dystr_append(s.out, "old", 3);
  EXPECT_EQ(s.xml(), "");
  QNTP_toxspurt_xml(nullptr, s.out);
  EXPECT_STREQ(QNTP_dystr_cstr(s.out), "");
  // Nothing can be compared here; the call just has to return.
  QNTP_toxspurt_xml(s.spurt, nullptr);
}

// Expat reads the output back: it must be well-formed, and the words and values it decodes must
// be the ones written.
struct Decoded {
  // Tabs and newlines go, so indentation does not count, but spaces are kept because a norm may
  // contain them.
  std::string text;  // character data, white space dropped
  std::vector<std::string> values;
  std::vector<std::string> comments;
};

// The error string is set just when parsing fails, so the caller passes it in empty. The handlers
// reach the result through the user data pointer, as expat takes plain functions and the lambdas
// cannot capture.
Decoded decode(const std::string &xml, std::string *error) {
  Decoded d;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &d);
  XML_SetStartElementHandler(p, [](void *u, const XML_Char *, const XML_Char **atts) {
    // Expat passes names and values in turn, ended by a null, so a step of two visits each pair.
    // Values of all elements land in one list in document order.
    for (int i = 0; atts[i]; i += 2) static_cast<Decoded *>(u)->values.push_back(atts[i + 1]);
  });
  // Expat may deliver one run of text in several pieces, without a closing zero byte, so the
  // handler appends by length.
  XML_SetCharacterDataHandler(p, [](void *u, const XML_Char *s, int n) {
    for (int i = 0; i < n; ++i)
      if (s[i] != '\t' && s[i] != '\n') static_cast<Decoded *>(u)->text += s[i];
  });
  XML_SetCommentHandler(p, [](void *u, const XML_Char *c) {
    static_cast<Decoded *>(u)->comments.push_back(c);
  });
  // The final 1 says that no more input follows, which makes an unclosed element an error too.
  if (XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_ERROR)
    *error = XML_ErrorString(XML_GetErrorCode(p));
  XML_ParserFree(p);
  return d;
}

// Pronounced words must decode to the norm exactly, and "a'|b&|" to "a' . b& . ". Without a
// pronunciation the value goes into the commented-out lex element, so neither it nor the part of
// speech shows up among the decoded values.
TEST(QntpToxspurtXml, HostileTextStaysTextForAnXmlReader) {
  struct Case {
    const char *norm;
    const char *value;
    bool pronounced;
  } cases[] = {
      {"a<b&c>d", "x'y\"z", true},
      {"<mark name='injected'/>", "<&>", true},
      {"AT&T", "&amp;", true},
      {"a--b", "x--y-", false},
      {"---", "-", false},
      {"ok", "a--->b", false},
  };
  for (const Case &c : cases) {
    Spurt s(1, "job'&");
    s.token("");
    QNTP_toxtoken *w = s.token(c.norm, "N<N");
    if (c.pronounced)
      s.tag(w, "lex", STARTEND, {{"spron", "a'|b&|"}, {"phonemes", "x"}});
    else
      s.tag(w, "lex", STARTEND, {{"phonemes", c.value}});
    // The same value also goes on a mark of the last word, so every case checks it outside a
    // comment.
    s.tag(s.token("tail"), "mark", CLOSED, {{"name", c.value}});
    std::string xml = s.xml();
    std::string error;
    Decoded d = decode(xml, &error);
    // Stops here on a parse error, since front() on an empty list would be undefined.
    ASSERT_EQ(error, "") << xml;
    EXPECT_EQ(d.values.front(), "job'&_001");
    if (c.pronounced) {
      EXPECT_EQ(d.text, std::string(c.norm) + "tail");
      EXPECT_EQ(d.values, (std::vector<std::string>{"job'&_001", "N<N", "a' . b& . ", c.value}));
      EXPECT_TRUE(d.comments.empty());
    } else {
      // The unpronounced word is inside the comment; the rest still reads back exactly.
      EXPECT_EQ(d.text, "tail");
      EXPECT_EQ(d.values, (std::vector<std::string>{"job'&_001", c.value}));
      ASSERT_EQ(d.comments.size(), 1u);
      // XML forbids two hyphens in a row inside a comment, which "a--b" and "a--->b" would
      // otherwise bring in.
      EXPECT_EQ(d.comments[0].find("--"), std::string::npos);
    }
  }
}

// Each of the two lex tags lacks a pronunciation and so calls for a comment of its own. XML
// comments do not nest: the first closing mark would end the outer one and leave the second as
// stray text.
TEST(QntpToxspurtXml, NestedCommentsStayOneWellFormedComment) {
  Spurt s(1, "");
  s.token("");
  QNTP_toxtoken *w = s.token("word");
  s.tag(w, "lex", STARTEND, {{"phonemes", "a"}});
  s.tag(w, "lex", STARTEND, {{"phonemes", "b"}});
  s.token("next");
  std::string xml = s.xml();
  std::string error;
  Decoded d = decode(xml, &error);
  ASSERT_EQ(error, "") << xml;
  EXPECT_EQ(d.text, "next");
  ASSERT_EQ(d.comments.size(), 1u);
}

}  // namespace
