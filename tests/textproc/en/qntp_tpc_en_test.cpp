// The full channel over the US English data base, fed as the engine feeds it: the spurt XML of a
// text must not depend on how the text is cut into pieces. The rules for telephone numbers and
// dates read four tokens after the one they start at, further than the normaliser's least
// hold-back, so texts with those forms are fed whole and in pieces of every size.
//
// The data base's settings keep 16384 bytes of look-ahead in the tokeniser and the token
// parser, which would hold short texts back whole until their end; the channels here run on a
// copy of those settings with a look-ahead of a few words, so that the stages after them see
// the text arrive in pieces as they do in a long text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_tpc.h"

namespace {

void on_phrase(QNTP_cbout *, void *userdata, QNTP_toxspurt *spurt, int *, int *) {
  QNTP_dystr *xml = QNTP_dystr_new(nullptr, 0);
  QNTP_toxspurt_xml(spurt, xml);
  *static_cast<std::string *>(userdata) += QNTP_dystr_cstr(xml);
  QNTP_dystr_delete(xml);
}

// The English settings with the look-ahead of the tokeniser and the token parser cut to bytes.
std::string settings_with_lookahead(int bytes) {
  std::string xml = qntest::read_file(QN_EN_CONFIG);
  const std::string n = std::to_string(bytes);
  const std::string tk = "context_size='16384'";
  size_t at = xml.find(tk);
  if (at == std::string::npos) return "";
  xml.replace(at, tk.size(), "context_size='" + n + "'");
  at = xml.find("<toxparse ");
  if (at == std::string::npos) return "";
  xml.insert(at + 10, "context_size='" + n + "' ");
  return xml;
}

struct English {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  qntest::TempFile config{"en_config"};
  bool loaded = false;
  // traced: the normaliser traces every rule it tries (to the channel's logger, which the
  // settings leave off), and is then offered every token by every group.
  explicit English(bool traced = false) {
    std::fflush(stdout);
    loaded = QNTP_tpdb_load(db, QN_EN_TPDB) == 1;
    std::fflush(stdout);
    std::string settings = settings_with_lookahead(64);
    const std::string active = "<normalise active='True'/>";
    const size_t at = settings.find(active);
    if (traced && at != std::string::npos)
      settings.replace(at, active.size(), "<normalise active='True' trace='1'/>");
    else if (traced)
      settings.clear();
    loaded = loaded && !settings.empty() && qntest::write_file(config.path, settings);
  }
  ~English() { QNTP_tpdb_delete(db); }

  // The spurt XML of the text fed in pieces of size bytes (whole when size is 0), the last
  // piece with the end of input, as the engine calls the channel.
  std::string spurts(const std::string &text, size_t size) {
    std::string out;
    QNTP_tpc *c = QNTP_tpc_newtype(db, config.c_str(), 1, "en", QNTP_TPC_TYPE_FULL);
    if (!c) return "no channel";
    QNTP_tpc_set_phrase_callback(c, on_phrase, &out, nullptr, nullptr);
    if (size == 0) size = text.size();
    for (size_t at = 0; at < text.size(); at += size) {
      size_t n = std::min(size, text.size() - at);
      QNTP_tpc_process(c, text.data() + at, static_cast<int>(n), at + n == text.size() ? 1 : 0);
    }
    QNTP_tpc_delete(c);
    return out;
  }
};

// The spoken words of spurt XML: the text lines between its elements, dashes left out.
std::string words_of(const std::string &xml) {
  std::string words;
  bool in_tag = false;
  std::string word;
  auto flush = [&] {
    if (!word.empty() && word != "-") words += (words.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char ch : xml) {
    if (ch == '<') {
      flush();
      in_tag = true;
    } else if (ch == '>') {
      in_tag = false;
    } else if (!in_tag) {
      if (ch == ' ' || ch == '\n' || ch == '\t')
        flush();
      else
        word += ch;
    }
  }
  flush();
  return words;
}

TEST(EnglishChannel, TextInPiecesOfEverySizeGivesTheSpurtsOfTheWholeText) {
  English en;
  ASSERT_TRUE(en.loaded);
  struct Case {
    std::string text;
    std::string words;  // of the whole text
  } cases[] = {
      {"<speak>Call 555 - 123 - 4567 or 555-765-4321 today, then 12 - 34 - 56, and 800 - 555 - "
       "0199 after lunch.</speak>",
       "call five five five one two three four five six seven or five five five seven six five "
       "four three two one today then twelve thirty four fifty six and eight zero zero five five "
       "five zero one nine nine after lunch"},
      {"<speak>We met on 12/25/1999 and again on 1/2/2021, while 7/4/1976 was long before "
       "that.</speak>",
       "we met on december twenty fifth nineteen ninety nine and again on january second twenty "
       "twenty one while july fourth nineteen seventy six was long before that"},
      {"<speak>Born <say-as interpret-as='date' format='mdy'>12/25/1999</say-as>, wed "
       "<say-as interpret-as='date' format='dmy'>25/12/2001</say-as>, moved "
       "<say-as interpret-as='date' format='ymd'>1905/01/05</say-as> and left "
       "<say-as interpret-as='date' format='ymd'>2005-1-5</say-as>.</speak>",
       "born december twenty fifth nineteen ninety nine wed december twenty fifth two thousand "
       "one moved january fifth nineteen oh five and left january fifth two thousand five"},
      {"<speak>Rock on.<break time='1s'/>Roll on. Rock <break strength='weak'/> on, "
       "<break strength='none'/> and roll<break time='250ms'/>on.</speak>",
       "rock on roll on rock on and roll on"},
  };
  for (const Case &c : cases) {
    const std::string whole = en.spurts(c.text, 0);
    EXPECT_EQ(words_of(whole), c.words) << whole;
    for (size_t size = 1; size <= c.text.size(); ++size)
      EXPECT_EQ(en.spurts(c.text, size), whole) << c.text << "\nin pieces of " << size;
  }
}

// The prosody element's rate, pitch and volume, in every form the markup writes them, become
// the signal element the synthesis side reads, around the element's words and inside the
// signal element of the caller's own settings (as the plug-in and the speak tool send them).
TEST(EnglishChannel, ProsodyBecomesTheSignalElement) {
  English en;
  ASSERT_TRUE(en.loaded);
  struct Case {
    const char *markup;  // the prosody element's attribute
    const char *sig;     // the signal element's
  } cases[] = {
      {"rate='50%'", "rate='0.500'"},       {"rate='200%'", "rate='2'"},
      {"rate='+50%'", "rate='1.500'"},      {"rate='1.5'", "rate='1.500'"},
      {"rate='x-slow'", "rate='0.5'"},      {"rate='slow'", "rate='0.75'"},
      {"rate='medium'", "rate='1.0'"},      {"rate='fast'", "rate='1.5'"},
      {"rate='x-fast'", "rate='2.0'"},      {"pitch='+20Hz'", "f0='+20'"},
      {"pitch='-20Hz'", "f0='-20'"},        {"pitch='200Hz'", "f0='a200'"},
      {"pitch='+2st'", "f0='+2st'"},        {"pitch='+50%'", "f0='1.500'"},
      {"pitch='-10%'", "f0='0.900'"},       {"pitch='x-low'", "f0='0.7'"},
      {"pitch='low'", "f0='0.85'"},         {"pitch='high'", "f0='1.2'"},
      {"pitch='x-high'", "f0='1.4'"},       {"volume='+6dB'", "amplitude='1.995'"},
      {"volume='-6dB'", "amplitude='0.501'"}, {"volume='20%'", "amplitude='0.200'"},
      {"volume='+20%'", "amplitude='1.200'"}, {"volume='50'", "amplitude='0.500'"},
      {"volume='+10'", "amplitude='+0.100'"}, {"volume='silent'", "amplitude='0'"},
      {"volume='x-soft'", "amplitude='0.25'"}, {"volume='soft'", "amplitude='0.5'"},
      {"volume='loud'", "amplitude='1.5'"},  {"volume='x-loud'", "amplitude='2.0'"},
      {"volume='default'", "amplitude='1.0'"},
  };
  for (const Case &c : cases) {
    const std::string text = std::string("<speak><sig rate='1.200' f0='1.000' amplitude='1.000'>One <prosody ") +
                             c.markup + ">two three</prosody> four.</sig></speak>";
    const std::string xml = en.spurts(text, 0);
    const std::string want = std::string("<sig ") + c.sig + ">";
    const size_t prosody = xml.find("<prosody ");
    const size_t sig = xml.find(want);
    ASSERT_NE(sig, std::string::npos) << c.markup << "\n" << xml;
    EXPECT_GT(sig, prosody) << "inside the prosody element: " << xml;
    // Around "two three" alone, and the caller's own signal element kept around them all.
    const size_t close = xml.find("</sig>", sig);
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(words_of(xml.substr(sig, close - sig)), "two three") << xml;
    EXPECT_NE(xml.find("<sig rate='1.200' f0='1.000' amplitude='1.000'>"), std::string::npos) << xml;
  }
  // All three at once make one signal element.
  const std::string xml =
      en.spurts("<speak><prosody rate='x-slow' pitch='+20Hz' volume='soft'>two</prosody></speak>", 0);
  EXPECT_NE(xml.find("<sig rate='0.5' f0='+20' amplitude='0.5'>"), std::string::npos) << xml;
}

// A markup group's rules all begin by testing a tag of the current token, so the normaliser offers
// such a group only the tokens that carry one of those tags. Traced, it offers every token to
// every group: the spurts of a paragraph of markup and plain text are the same either way.
TEST(EnglishChannel, MarkupGroupsOfferedOnlyTheirTagsGiveTheSameSpurts) {
  English plain, traced(true);
  ASSERT_TRUE(plain.loaded);
  ASSERT_TRUE(traced.loaded);
  const std::string text =
      "<speak>Dr. Smith paid $25 for 3 books on May 4, 2021. Call <say-as interpret-as='telephone'>"
      "555-123-4567</say-as> or spell <say-as interpret-as='characters'>abc</say-as>; the "
      "<sub alias='World Wide Web Consortium'>W3C</sub> wrote it. <prosody rate='x-slow' "
      "pitch='+2st'>Slowly <prosody volume='soft'>and softly</prosody> at 7:30 pm</prosody>, "
      "then <say-as interpret-as='date' format='mdy'>12/25/1999</say-as> in the 1990s.</speak>";
  const std::string whole = plain.spurts(text, 0);
  EXPECT_NE(whole.find("<sig rate='0.5' f0='+2st'>"), std::string::npos) << whole;
  EXPECT_NE(whole.find("World Wide Web Consortium"), std::string::npos) << whole;
  EXPECT_EQ(traced.spurts(text, 0), whole);
  EXPECT_EQ(traced.spurts(text, 7), plain.spurts(text, 7));
}

}  // namespace
