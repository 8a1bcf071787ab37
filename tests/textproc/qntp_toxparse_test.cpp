// The token parser and the lite token parser: token streams, element tags and their fellow
// links, marks, separators, hold-back of the last token, references and the hyphen zone.
#include "textproc/qntp_toxparse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_voidparray.h"
#include "stage_fixture.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_tokenise.h"
#include "textproc/qntp_toxparselite.h"

namespace {

using stagetest::Channel;

QNTP_toxtoken *tok(QNTP_toxstream *s, int i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(s, i));
}

int count(QNTP_toxstream *s) { return static_cast<int>(QNTP_voidparray_sz(s)); }

const char *kTypes[] = {"start", "end", "mid", "startend", "closed"};

// One line per token: text, feature bytes 0 and 1 as "w"/"n", and tags as name:type, marks with
// their name.
std::string describe(QNTP_toxstream *s) {
  std::string out;
  for (int i = 0; i < count(s); ++i) {
    QNTP_toxtoken *t = tok(s, i);
    out += "[" + std::string(QNTP_toxtoken_get(t)) + "]";
    if (QNTP_toxtoken_getfeat(t, 0)) out += "w";
    if (QNTP_toxtoken_getfeat(t, 1)) out += "n";
    for (int k = 0; k < QNTP_toxtoken_notags(t); ++k) {
      QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, k);
      out += std::string(" ") + QNTP_toxtag_name(g) + ":" + kTypes[QNTP_toxtag_type(g) % 5];
      if (std::string(QNTP_toxtag_name(g)) == "mark") out += "=" + std::string(QNTP_toxtag_val(g, "name"));
    }
    out += "\n";
  }
  return out;
}

struct Parser {
  Channel ch;
  QNTP_toxparse *tp;
  explicit Parser(const std::string &config = "") : ch(config), tp(QNTP_toxparse_new(ch.get())) {}
  ~Parser() { QNTP_toxparse_delete(tp); }
  QNTP_toxstream *run(const std::string &text, int flag = 1) {
    return QNTP_toxparse_process(tp, text.data(), static_cast<int>(text.size()), flag);
  }
};

struct Case {
  std::string in;
  std::string out;
};

TEST(Toxparse, TableOfStreams) {
  const Case cases[] = {
      {"<p>one two three</p>",
       "[]\n[one]w p:start\n[two]w p:mid\n[three] p:end\n"},
      {"<p>one</p>", "[]\n[one] p:startend\n"},
      // An empty element attaches to the token before it; at the start, to the lead token.
      {"<s><break/>a<break time='1s'/> b</s>",
       "[] break:closed\n[a]w s:start break:closed\n[b] s:end\n"},
      {"<ssml:prosody rate='slow'>a</ssml:prosody>", "[]\n[a] prosody:startend\n"},
      // Separators are tokens of their own; white space and line breaks set the features.
      {"<s>a-b c\n\nd</s>",
       "[]\n[a] s:start\n[-] s:mid\n[b]w s:mid\n[c]wn s:mid\n[d] s:end\n"},
      // References: hexadecimal 41, known names, and ones that give a blank.
      {"<s>&#x41;&amp;b &#0;x &bogus;y &#xD800;z &#99999999999999;w</s>",
       "[]\n[A&b]w s:start\n[x]w s:mid\n[y]w s:mid\n[z]w s:mid\n[w] s:end\n"},
      // A word cut by a mark becomes two tokens.
      {"<s>ab<mark name='m'/>cd</s>", "[]\n[ab] s:start mark:closed=m\n[cd] s:end\n"},
      // The end mark stays only on the last token.
      {"<s>a<mark name=\"qndr_final\"/> b</s><mark name=\"qndr_final\"/>",
       "[]\n[a]w s:start\n[b] s:end mark:closed=qndr_final\n"},
  };
  for (const Case &c : cases) {
    Parser p;
    QNTP_toxstream *s = p.run(c.in);
    EXPECT_EQ(describe(s), c.out) << c.in;
  }
  Parser p;
  p.run("<s>&bogus;</s>");
  EXPECT_NE(p.ch.messages().find("Replaced unknown entity with whitespace"), std::string::npos);
}

TEST(Toxparse, FellowLinksChainAnElementsCopies) {
  Parser p;
  QNTP_toxstream *s = p.run("<p>one two three</p>");
  ASSERT_EQ(count(s), 4);
  QNTP_toxtag *a = QNTP_toxtoken_gettag(tok(s, 1), "p");
  QNTP_toxtag *b = QNTP_toxtoken_gettag(tok(s, 2), "p");
  QNTP_toxtag *c = QNTP_toxtoken_gettag(tok(s, 3), "p");
  EXPECT_EQ(QNTP_toxtag_get_fellow(a), nullptr);
  EXPECT_EQ(QNTP_toxtag_get_fellow(b), a);
  EXPECT_EQ(QNTP_toxtag_get_fellow(c), b);
  // Ids count from the lead token.
  EXPECT_EQ(tok(s, 0)->id, 0);
  EXPECT_EQ(tok(s, 3)->id, 3);
}

TEST(Toxparse, LastTokenIsHeldBackUntilTheEnd) {
  // A look-ahead of one byte lets the XML reader pass on all but the last character.
  Parser p("<tpconfig><toxparse context_size='1'/></tpconfig>");
  QNTP_toxstream *s = p.run("<s>a b c d", 0);
  EXPECT_EQ(describe(s), "[]\n[a]w s:start\n[b]w s:mid\n");
  QNTP_toxstream_release_tox(s);
  s = p.run(" e</s>", 1);
  EXPECT_EQ(describe(s), "[c]w s:mid\n[d]w s:mid\n[e] s:end\n");
  QNTP_toxstream_release_tox(s);
  // The next stretch opens with a new lead token.
  s = p.run("<s>e</s>", 1);
  EXPECT_EQ(describe(s), "[]\n[e] s:startend\n");
  // A reset while a token is held reports the lost context.
  QNTP_toxstream_release_tox(s);
  p.run("<s>f g", 0);
  QNTP_toxparse_reset(p.tp);
  EXPECT_NE(p.ch.messages().find("Toxparse context lost"), std::string::npos);
}

TEST(Toxparse, TimedSigAcrossStreamsLosesItsTags) {
  Parser p;
  QNTP_toxstream *s = p.run("<sig duration='2s'>a b</sig><s>c</s>", 2);
  EXPECT_EQ(describe(s), "[]\n[a]w sig:start\n[b] sig:end\n[c] s:startend\n");
  QNTP_toxstream_release_tox(s);
  s = p.run("<sig duration='2s'>a b c", 2);
  EXPECT_EQ(describe(s).find("sig"), std::string::npos);
  QNTP_toxstream_release_tox(s);
  s = p.run("d</sig>", 1);
  EXPECT_EQ(describe(s).find("sig"), std::string::npos);
}

TEST(Toxparse, LongWordsAndStrayEndTags) {
  Parser p;
  std::string word(300, 'x');
  QNTP_toxstream *s = p.run("<s>" + word + "</s>");
  ASSERT_EQ(count(s), 2);
  EXPECT_EQ(std::string(QNTP_toxtoken_get(tok(s, 1))), word);
  QNTP_toxstream_release_tox(s);
  s = p.run("a</x></y>b");
  EXPECT_EQ(describe(s), "[]\n[a]\n[b]\n");
}

// Lines of 60 characters join a word hyphenated at their end; lines of 30 do not, and the token
// before the break carries the line-break feature.
TEST(Toxparse, HyphenZoneJoinsWordsAcrossLines) {
  std::string long_line(54, 'a');
  long_line += " word-\nbreak rest";
  Parser p;
  EXPECT_EQ(describe(p.run("<s>" + long_line + "</s>")),
            "[]\n[" + std::string(54, 'a') + "]w s:start\n[wordbreak]w s:mid\n[rest] s:end\n");
  std::string short_line(24, 'a');
  short_line += " word-\nbreak";
  Parser q;
  EXPECT_EQ(describe(q.run("<s>" + short_line + "</s>")),
            "[]\n[" + std::string(24, 'a') + "]w s:start\n[word] s:mid\n[-]wn s:mid\n[break] s:end\n");
  // An element around the front half keeps one balanced chain on the joined word.
  Parser r;
  QNTP_toxstream *s = r.run("<s>" + std::string(54, 'a') + " <b>word-\nbreak</b> x</s>");
  EXPECT_EQ(describe(s), "[]\n[" + std::string(54, 'a') +
                             "]w s:start\n[wordbreak]w s:mid b:startend\n[x] s:end\n");
  // Through the tokeniser, whose token marks lie inside the joined word.
  Channel ch;
  QNTP_tokenise *tk = QNTP_tokenise_new(ch.get());
  QNTP_toxparse *tp = QNTP_toxparse_new(ch.get());
  std::string in = "<s>" + long_line + "</s>";
  QNTP_dystr *out = QNTP_tokenise_process(tk, in.data(), static_cast<int>(in.size()), 1);
  s = QNTP_toxparse_process(tp, QNTP_dystr_cstr(out), static_cast<int>(QNTP_dystr_sz(out)), 1);
  bool joined = false;
  for (int i = 0; i < count(s); ++i)
    if (std::string(QNTP_toxtoken_get(tok(s, i))) == "wordbreak") joined = true;
  EXPECT_TRUE(joined) << describe(s);
  QNTP_toxparse_delete(tp);
  QNTP_tokenise_delete(tk);
}

struct Lite {
  Channel ch;
  QNTP_toxparselite *tp;
  explicit Lite(const std::string &config = "")
      : ch(config, 0, QNTP_TPC_TYPE_SENTENCE), tp(QNTP_toxparselite_new(ch.get())) {}
  ~Lite() { QNTP_toxparselite_delete(tp); }
  std::string run(const std::string &text) {
    return describe(
        QNTP_toxparselite_process(tp, text.data(), static_cast<int>(text.size()), 0));
  }
};

// A rule set with its own separators and named references replaces the defaults; one without
// "separators" is refused.
TEST(Toxparse, SeparatorRulesAndNamedReferences) {
  QNTP_nrules *rules = QNTP_deserialise_nrules(
      nullptr,
      "<RULES><regex name='separators'><![CDATA[[:;]]]></regex>"
      "<lookup name='xml_entities'><![CDATA[{'nbsp': 'NB'}]]></lookup></RULES>");
  QNTP_nrules *plain = QNTP_deserialise_nrules(nullptr, "<RULES/>");
  ASSERT_NE(rules, nullptr);
  Parser p;
  EXPECT_EQ(QNTP_toxparse_set_separators(p.tp, p.ch.get(), plain), 0);
  EXPECT_EQ(QNTP_toxparse_set_separators(p.tp, p.ch.get(), rules), 1);
  EXPECT_EQ(describe(p.run("<s>a:b-c &nbsp;x</s>")),
            "[]\n[a] s:start\n[:] s:mid\n[b-c]w s:mid\n[NBx] s:end\n");
  // Without a data base there is nothing to fall back on: the defaults again.
  EXPECT_EQ(QNTP_toxparse_set_separators(p.tp, p.ch.get(), nullptr), 1);
  Lite l;
  EXPECT_EQ(QNTP_toxparselite_set_separators(l.tp, l.ch.get(), nullptr), 0);
  EXPECT_EQ(QNTP_toxparselite_set_separators(l.tp, l.ch.get(), rules), 1);
  EXPECT_EQ(l.run("a;b-c"), "[]\n[a] mark:closed=1_1_1_1 parent:start\n[;] parent:mid\n"
                            "[b-c] mark:closed=5_5_3_3 parent:end\n");
  QNTP_nrules_delete(rules);
  QNTP_nrules_delete(plain);
}

TEST(Toxparse, SettingsAndNullHandles) {
  Parser p("<tpconfig><toxparse context_size='-7' hzone='False' max_token_length='4'/></tpconfig>");
  EXPECT_EQ(p.tp->context_size, 8192);
  EXPECT_EQ(p.tp->hzone, 0u);
  EXPECT_EQ(p.tp->max_token_length, 4);
  EXPECT_EQ(p.ch.get()->toxpool, p.tp->pool);
  EXPECT_EQ(QNTP_toxparse_process(nullptr, "a", 1, 1), nullptr);
  QNTP_toxparse_delete(nullptr);
}

TEST(Toxparselite, TableOfStreams) {
  const Case cases[] = {
      {"Hello", "[]\n[Hello] mark:closed=5_5_5_5 parent:startend\n"},
      {"a+b", "[]\n[a] mark:closed=1_1_1_1 parent:start\n[+] parent:mid\n"
              "[b] mark:closed=3_3_1_1 parent:end\n"},
      {"", "[]\n"},
      {"  \t\n", "[]\n"},
      {"caf\xC3\xA9 ok", "[]\n[caf\xC3\xA9]w mark:closed=4_5_4_5 parent:start\n"
                          "[ok] mark:closed=7_8_2_2 parent:end\n"},
      {std::string(70, 'x'),
       "[]\n[" + std::string(30, 'x') + "] mark:closed=30_30_30_30 parent:start\n[" +
           std::string(30, 'x') + "] mark:closed=60_60_30_30 parent:mid\n[" +
           std::string(10, 'x') + "] mark:closed=70_70_10_10 parent:end\n"},
  };
  for (const Case &c : cases) {
    Lite l;
    EXPECT_EQ(l.run(c.in), c.out) << c.in;
    EXPECT_EQ(l.ch.messages(), "") << c.in;
  }
}

// Marks give places in the whole text of a job, chunk after chunk, until the reset.
TEST(Toxparselite, PositionsRunOnThroughChunks) {
  Lite l;
  l.run("one ");
  EXPECT_EQ(l.run("two"), "[]\n[two] mark:closed=7_7_3_3 parent:startend\n");
  QNTP_toxparselite_reset(l.tp, l.ch.get());
  EXPECT_EQ(l.run("two"), "[]\n[two] mark:closed=3_3_3_3 parent:startend\n");
}

}  // namespace
