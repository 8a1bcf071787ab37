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
  // settings leave off); it then offers every token to every group, and the rule interpreter
  // reads each rule's stored lists at every try instead of the form it reads once.
  explicit English(int lookahead = 64, bool traced = false) {
    std::fflush(stdout);
    loaded = QNTP_tpdb_load(db, QN_EN_TPDB) == 1;
    std::fflush(stdout);
    std::string settings = settings_with_lookahead(lookahead);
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

// The rule interpreter reads each rule's match part once and keeps it; traced, it reads the
// stored lists at every try as they stand. Both give the same spurts of a long text.
TEST(EnglishChannel, RulesReadOnceGiveTheSpurtsOfTheStoredLists) {
  English fast, traced(64, true);
  ASSERT_TRUE(fast.loaded && traced.loaded);
  std::string text = qntest::read_file(QN_EN_SAME_OUTPUT);
  ASSERT_FALSE(text.empty());
  text = "<speak>" + text + "</speak>";
  const std::string spurts = fast.spurts(text, 0);
  EXPECT_GT(words_of(spurts).size(), 2000u);
  EXPECT_EQ(traced.spurts(text, 0), spurts);
  EXPECT_EQ(traced.spurts(text, 97), fast.spurts(text, 97));
}

// The reading conventions of the English rules, each text fed whole and in pieces of every size:
// the words of the whole text, and the same spurts however the text is cut. Where two readings
// are both right the rules keep to one: ranges "to", codes figure by figure with "zero", house
// and flight numbers in pairs, feet and inches in full.
TEST(EnglishChannel, ReadingConventionsHoldWholeAndInPieces) {
  // A look-ahead of a few bytes hands the normaliser its tokens a few at a time, so that the
  // tokens a rule looks back at have often left it already.
  English en(8);
  ASSERT_TRUE(en.loaded);
  struct Case {
    const char *text;
    const char *words;
  } cases[] = {
      // years before 1100 where a word introduces them, or a year before them
      {"Harold fell in 1066.", "harold fell in ten sixty six"},
      {"It was built around 1004 and rebuilt from 1010 to 1042.",
       "it was built around ten oh four and rebuilt from ten ten to ten forty two"},
      {"The year 1000 came.", "the year one thousand came"},
      {"Since 1080 people lived there.", "since one thousand eighty people lived there"},
      {"It cost 1066 dollars.", "it cost one thousand sixty six dollars"},
      // ranges, scores and series
      {"Read chapters 3-7 tonight.", "read chapters three to seven tonight"},
      {"It ended 21 - 17 at home.", "it ended twenty one to seventeen at home"},
      {"It rose 877 - 912 and then a bit more.", "it rose eight hundred seventy seven to nine hundred twelve and then a bit more"},
      {"We work 8am-4pm and 9:30-5:30.", "we work eight a m to four p m and nine thirty to five thirty"},
      {"It lasted 1914-1918.", "it lasted nineteen fourteen to nineteen eighteen"},
      {"Prices ran $5-$9.", "prices ran five dollars to nine dollars"},
      {"The lock is 4-8-15.", "the lock is four eight fifteen"},
      {"It fell to -3 at night.", "it fell to minus three at night"},
      {"The pre-1900 maps and B-52 bombers.", "the pre nineteen hundred maps and b fifty two bombers"},
      // service, telephone and coded numbers
      {"Call 911 or 511 for help.", "call nine one one or five one one for help"},
      {"The 211 line is free.", "the two one one line is free"},
      {"There are 211 rooms.", "there are two hundred eleven rooms"},
      {"Dial 1-888-555-0142 or (212) 555-0188.",
       "dial one eight eight eight five five five zero one four two or two one two five five five "
       "zero one eight eight"},
      {"Enter code 5309 or 0815.", "enter code five three zero nine or zero eight one five"},
      {"Agent 007 waited.", "agent zero zero seven waited"},
      // pairs: house, flight, room numbers and codes
      {"They moved to 4520 Oak Avenue.", "they moved to forty five twenty oak avenue"},
      {"It stands at 1300 Elm St. today.", "it stands at thirteen hundred elm street today"},
      {"Take flight 208 from gate 12.", "take flight two oh eight from gate twelve"},
      {"The UA875 flight and suite 1104.", "the u a eight seventy five flight and suite eleven oh four"},
      {"Apartment 12B is above 310C.", "apartment twelve b is above three ten c"},
      // saint and street, doctor and drive, mount
      {"St. Lucia is an island.", "saint lucia is an island"},
      {"They met on Canal St. at noon.", "they met on canal street at noon"},
      {"The shop on 7th St. opened.", "the shop on seventh street opened"},
      {"Dr. Okafor lives on Lake Dr. near us.", "doctor okafor lives on lake drive near us"},
      {"Mt. Fuji is tall.", "mount fuji is tall"},
      // data units, singular after one
      {"The card holds 32GB, the disk 2 TB and the stick 1 GB.",
       "the card holds thirty two gigabytes the disk two terabytes and the stick one gigabyte"},
      {"A 4 KB page and a 1MB file.", "a four kilobytes page and a one megabyte file"},
      {"Stir in 1 tsp and 2 tbsp.", "stir in one teaspoon and two tablespoons"},
      {"A 10-km walk took 1 hr.", "a ten kilometer walk took one hour"},
      // feet and inches, decades
      {"He is 6'1\" and she is 5' 9\".", "he is six feet one inch and she is five feet nine inches"},
      {"The shelf is 3' wide.", "the shelf is three feet wide"},
      {"Music of the '70s and the 90s.", "music of the seventies and the nineties"},
      {"The 1960s and the 1800s.", "the nineteen sixties and the eighteen hundreds"},
      // the number sign
      {"She was #1 and he was # 4.", "she was number one and he was number four"},
      // ratings, slashes, ratios, dimensions
      {"Critics gave it 9/10 and 3.5/5.", "critics gave it nine out of ten and three point five out of five"},
      {"Users rated it 2/5.", "users rated it two out of five"},
      {"We are open 24/7.", "we are open twenty four seven"},
      {"Add 1/3 cup and 2/3 of the rest.", "add one third cup and two thirds of the rest"},
      {"Use 1 1/2 and 3 1/4 cups.", "use one and a half and three and a quarter cups"},
      {"Cut a 4x8 sheet and a 2 x 10 board.", "cut a four by eight sheet and a two by ten board"},
      {"It is 10x faster at 2:1 odds.", "it is ten times faster at two to one odds"},
      {"His pressure was 135/85.", "his pressure was one thirty five over eighty five"},
      {"Pay by 6/15 or on 7/4.", "pay by june fifteenth or on july fourth"},
      {"On 2023-11-05 it opened.", "on november fifth twenty twenty three it opened"},
      // web addresses, times
      {"Visit www.example.org now.", "visit w w w dot example dot org now"},
      {"Lunch is at 12 pm, tea at 4 PM and dinner at 7:15 p.m. sharp.",
       "lunch is at twelve p m tea at four p m and dinner at seven fifteen p m sharp"},
      {"The train left at 06:45 and came at 14:00.",
       "the train left at six forty five and came at fourteen hundred"},
  };
  for (const Case &c : cases) {
    const std::string text = std::string("<speak>") + c.text + "</speak>";
    const std::string whole = en.spurts(text, 0);
    EXPECT_EQ(words_of(whole), c.words) << c.text;
    for (size_t size = 1; size <= text.size(); ++size)
      EXPECT_EQ(en.spurts(text, size), whole) << c.text << "\nin pieces of " << size;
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
  English plain, traced(64, true);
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
