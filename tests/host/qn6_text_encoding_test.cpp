// Text encoding: a table of caller texts and the exact pieces they become, offsets included;
// embedded commands of every kind and malformed ones; the offset balance; delimiters changed by
// "dlim" and empty delimiters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/qn6_text_encoding.h"

using qn::gen::platform::String;

namespace {

// The markup as the engine is to receive it, written out here from the documented forms.
const std::string kDoc = "<doc>";
// A multiplier of 1.000 means the default settings, which the cases below show to be rate 150,
// pitch base 50 and volume 1. The element is 47 characters long, so with a 33-character negative
// mark after it the text has grown by 80, which is the M(-80) seen throughout.
const std::string kSig = "<sig rate='1.000' f0='1.000' amplitude='1.000'>";
const std::string kSigEnd = "</sig>";
// At 28 characters, plus 33 for the offset mark that follows it, a sentence end costs 61 and is
// paired with M(-61).
const std::string kSent = "<mark name='qndr_sent_end'/>";
const std::string kCharBegin = "<say-as interpret-as='characters'>";
const std::string kSayAsEnd = "</say-as>";
const std::string kNmbrBegin = "<say-as interpret-as='vxml:digits'>";
// Skipped text is wrapped in a signal element as well, so its closing tag is kSigEnd and two such
// end tags in a row are expected when both elements close.
const std::string kSkipBegin = "<sig duration='0.001' amplitude='0.001'>";
const std::string kStrong = "<emphasis level='strong'>";
const std::string kReduced = "<emphasis level='reduced'>";
const std::string kEmphEnd = "</emphasis>";

// Builds an offset mark whose value already includes the mark's own length: 32 characters for zero
// or a positive value of up to eight digits, 33 with a minus sign. After the 5 characters of kDoc
// the value is therefore -(5 + 33) = -38.
std::string M(long v) {
  char b[64];
  // The precision pads the digits alone to eight, and a minus sign comes on top, so the length
  // depends on the sign.
  std::snprintf(b, sizeof b, "<mark name='qndr_emb_%.8ld'/>", v);
  return b;
}
// Takes the numbers as text, so a test pins the exact rounding to three decimals as well as the
// value.
std::string Sig(const char *rate, const char *f0, const char *amp) {
  return std::string("<sig rate='") + rate + "' f0='" + f0 + "' amplitude='" + amp + "'>";
}
// The caller supplies the padding: nine digits, with a minus sign in addition for a negative code.
std::string Sync(const char *digits) { return std::string("<mark name='qndr_sync_") + digits + "'/>"; }
std::string Break(const char *ms) { return std::string("<break time='") + ms + "ms'/>"; }

// Empties the queue in order and takes over each popped buffer, so a queue can be drained between
// steps of one test. A null pointer from pop ends the loop.
std::vector<std::string> drain(QN6AppleTextQueue &q) {
  std::vector<std::string> out;
  while (char *p = q.pop()) {
    out.emplace_back(p);
    // The string above has copied the bytes, so the buffer can be released here; it is released
    // with free, not delete.
    std::free(p);
  }
  return out;
}

// Encodes one text through a fresh queue. Pass settings when a test needs values other than the
// defaults or wants to see what a "dlim" command leaves behind in them; otherwise a default object
// is used and dropped.
std::vector<std::string> encode(const std::string &text, QN6SpeechSettings *settings = nullptr) {
  QN6SpeechSettings local;
  QN6AppleTextQueue q;
  QN6TextEncoder enc(settings ? *settings : local, q);
  enc.encodeText(*String::from_utf8(text));
  return drain(q);
}

// The sum of the offset marks, and the length of everything pushed, in UTF-16 units.
void balance(const std::vector<std::string> &pieces, long *sum, long *pushed) {
  *sum = 0;
  *pushed = 0;
  for (const std::string &p : pieces) {
    long v;
    // Sync and sentence marks fail to match the literal prefix and add nothing to the sum. The
    // conversion reads decimal, so the leading zeros do not turn the value into octal.
    if (std::sscanf(p.c_str(), "<mark name='qndr_emb_%ld'/>", &v) == 1) *sum += v;
    *pushed += String::from_utf8(p)->length();
  }
}

// One row of the table: the caller's text and the full list of pieces, in order, that must come
// out of it.
struct Case {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits and underscores only.
  const char *name;
  std::string text;
  std::vector<std::string> pieces;
};

// GoogleTest finds this overload through the type's namespace and prints the name in place of a
// raw dump of the object.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Encoding : public ::testing::TestWithParam<Case> {};

// Checks each row twice: against the literal pieces, and against a sum that does not depend on how
// the pieces were written down. A row whose marks were copied wrongly from the output would still
// fail the second check.
TEST_P(Encoding, ExactPiecesAndBalance) {
  const Case &c = GetParam();
  std::vector<std::string> got = encode(c.text);
  EXPECT_EQ(got, c.pieces);
  // With every block closed, the marks add up to what the caller's text lost and gained.
  long sum, pushed;
  balance(got, &sum, &pushed);
  // Measured in UTF-16 units to match the marks: the four UTF-8 bytes of the character in
  // "beyond_the_basic_plane" count as two.
  long length = String::from_utf8(c.text)->length();
  EXPECT_EQ(sum, length - pushed);
}

// The strings are built from the constants above at start-up, in order of definition, so the table
// must stay below them. A block's mark is its source length minus the markup it produced minus the
// mark itself: "[[slnc 500]]" is 12 characters, its break tag 21, so 12 - 21 - 33 = -42. A block
// that only changes values has no markup: "[[rate +50]]" gives 12 - 33 = -21, and the next signal
// element carries (150 + 50) / 150 = 1.333. Tags closed together at a block share one mark, as in
// -(6 + 6 + 33) = -45.
const Case kCases[] = {
    {"plain", "Hello world", {kDoc, M(-38), kSig, M(-80), "Hello world", kSigEnd, M(-39)}},
    {"worked_example",
     "Hi [[slnc 500]]there",
     {kDoc, M(-38), kSig, M(-80), "Hi ", kSigEnd, M(-39), Break("500"), M(-42), kSig, M(-80), "there", kSigEnd,
      M(-39)}},
    {"decimal_point_ends_a_sentence", "3.5",
     {kDoc, M(-38), kSig, M(-80), "3.", kSent, M(-61), "5", kSigEnd, M(-39)}},
    {"sentences", "Yes! No?",
     {kDoc, M(-38), kSig, M(-80), "Yes!", kSent, M(-61), " No?", kSent, M(-61), kSigEnd, M(-39)}},
    {"block_at_the_start", "[[sync 65]]Go",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), Sync("000000065"), M(-56), kSig, M(-80), "Go", kSigEnd,
      M(-39)}},
    {"block_at_the_end", "Go[[slnc 250]]",
     {kDoc, M(-38), kSig, M(-80), "Go", kSigEnd, M(-39), Break("250"), M(-42)}},
    {"relative_rate", "[[rate +50]]A",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-21), Sig("1.333", "1.000", "1.000"), M(-80), "A", kSigEnd,
      M(-39)}},
    {"rate_then_reset", "[[rate 300]]A[[rset]]B",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-21), Sig("2.000", "1.000", "1.000"), M(-80), "A", kSigEnd,
      M(-39), M(-25), kSig, M(-80), "B", kSigEnd, M(-39)}},
    {"pitch_and_volume", "[[pbas -10; volm -0.25]]x",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-9), Sig("1.000", "0.800", "0.750"), M(-80), "x", kSigEnd,
      M(-39)}},
    {"strong_emphasis", "[[emph +; emph +; emph +]]x",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), kStrong, M(-32), kSig, M(-80), "x", kSigEnd, M(-39), kEmphEnd,
      M(-44)}},
    {"reduced_emphasis", "[[emph -; emph -]]x",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), kReduced, M(-41), kSig, M(-80), "x", kSigEnd, M(-39), kEmphEnd,
      M(-44)}},
    {"literal_characters", "[[char ltrl]]ab",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), kCharBegin, M(-54), kSig, M(-80), "ab", kSigEnd, M(-39),
      kSayAsEnd, M(-42)}},
    {"word_skip_then_normal", "[[ctxt wskp]]a[[ctxt norm]]b",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), kSkipBegin, M(-60), kSig, M(-80), "a", kSigEnd, "</sig>",
      M(-45), M(-20), kSig, M(-80), "b", kSigEnd, M(-39)}},
    {"comment_ends_the_block", "[[cmnt anything; rate 300]]x",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-6), kSig, M(-80), "x", kSigEnd, M(-39)}},
    {"unknown_command_is_skipped", "[[xyzw 1; volm 0.5]]x",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-13), Sig("1.000", "1.000", "0.500"), M(-80), "x", kSigEnd,
      M(-39)}},
    {"two_letter_keyword", "[[char no]]x",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-22), kSig, M(-80), "x", kSigEnd, M(-39)}},
    {"emph_without_sign_leaves_the_next_command", "[[emph;rate 300]]x",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-16), Sig("2.000", "1.000", "1.000"), M(-80), "x", kSigEnd,
      M(-39)}},
    {"upper_case_commands", "[[RATE 300]]x",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-21), Sig("2.000", "1.000", "1.000"), M(-80), "x", kSigEnd,
      M(-39)}},
    {"new_delimiters", "[[dlim {{ }}]]a{{slnc 5}}b[[slnc 7]]",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-19), kSig, M(-80), "a", kSigEnd, M(-39), Break("5"), M(-42),
      kSig, M(-80), "b[[slnc 7]]", kSigEnd, M(-39)}},
    {"no_delimiters_after_dlim", "[[dlim]]a[[slnc 5]]",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-25), kSig, M(-80), "a[[slnc 5]]", kSigEnd, M(-39)}},
    {"beyond_the_basic_plane", "a\xF0\x9F\x98\x80. [[slnc 1]]b",
     {kDoc, M(-38), kSig, M(-80), "a\xF0\x9F\x98\x80.", kSent, M(-61), " ", kSigEnd, M(-39), Break("1"), M(-42),
      kSig, M(-80), "b", kSigEnd, M(-39)}},
    {"empty_text", "", {kDoc, M(-38)}},
    // Markup in the caller's text: a '.', '!' or '?' inside a tag, or inside a quoted attribute
    // value, ends no sentence; the tag reaches the engine whole.
    {"break_with_a_decimal_time", "Before <break time='1.5s'/> after.",
     {kDoc, M(-38), kSig, M(-80), "Before <break time='1.5s'/> after.", kSent, M(-61), kSigEnd, M(-39)}},
    {"prosody_rate_with_a_decimal", "<prosody rate='1.5'>Go!</prosody> Now?",
     {kDoc, M(-38), kSig, M(-80), "<prosody rate='1.5'>Go!", kSent, M(-61), "</prosody> Now?", kSent, M(-61),
      kSigEnd, M(-39)}},
    {"audio_path_with_dots", "<audio src=\"../sounds/bell.wav\"/>Ding.",
     {kDoc, M(-38), kSig, M(-80), "<audio src=\"../sounds/bell.wav\"/>Ding.", kSent, M(-61), kSigEnd, M(-39)}},
    {"quoted_value_holding_a_closing_bracket", "<mark name='a>b.c?'/>x",
     {kDoc, M(-38), kSig, M(-80), "<mark name='a>b.c?'/>x", kSigEnd, M(-39)}},
    {"comment_with_sentence_ends", "<!-- v1.2? yes. -->Hi.",
     {kDoc, M(-38), kSig, M(-80), "<!-- v1.2? yes. -->Hi.", kSent, M(-61), kSigEnd, M(-39)}},
    {"a_sentence_end_right_before_a_tag", "Stop.<break time='0.5s'/>Go",
     {kDoc, M(-38), kSig, M(-80), "Stop.", kSent, M(-61), "<break time='0.5s'/>Go", kSigEnd, M(-39)}},
    // A '<' that opens no tag, or a tag that never closes, is text like any other.
    {"less_than_in_plain_text", "3 < 4. Yes",
     {kDoc, M(-38), kSig, M(-80), "3 < 4.", kSent, M(-61), " Yes", kSigEnd, M(-39)}},
    {"unclosed_tag_is_text", "a <b c='1.5",
     {kDoc, M(-38), kSig, M(-80), "a <b c='1.", kSent, M(-61), "5", kSigEnd, M(-39)}},
    {"tag_between_command_blocks", "[[slnc 1]]<prosody pitch='+1.5st'>Hi.[[slnc 2]]",
     {kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), Break("1"), M(-42), kSig, M(-80),
      "<prosody pitch='+1.5st'>Hi.", kSent, M(-61), kSigEnd, M(-39), Break("2"), M(-42)}},
};

// Runs each row as its own test under the prefix "Table/", so a single one can be picked by name.
INSTANTIATE_TEST_SUITE_P(Table, Encoding, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The piece that one command block pushes (after "<doc>", its mark, the signal element, its
// mark, "</sig>" and its mark).
std::string blockMarkup(const std::string &text) {
  // The block must open the text; words before it would add a piece and shift the index.
  std::vector<std::string> p = encode(text);
  // A shorter list gives an empty string, so the caller's comparison fails with a message and
  // nothing is read past the end.
  return p.size() > 6 ? p[6] : std::string();
}

// A code is a number or up to four characters packed with the first in the highest byte. Missing
// characters count as blanks: "ab" is 0x61622020 = 1633820704, and no argument at all is four
// blanks, 538976288. The quoted empty code is the exception and gives 0. Numbers are kept to 32
// bits and shown signed, so 4294967297 wraps to 1 and 0xFFFFFFFF becomes -1.
TEST(EmbeddedCommands, SyncCodes) {
  const struct {
    const char *text, *digits;
  } cases[] = {
      {"[[sync 'A']]", "000000065"},       {"[[sync \"A\"]]", "000000065"},  {"[[sync 65]]", "000000065"},
      {"[[sync 0x41]]", "000000065"},      {"[[sync $41]]", "000000065"},    {"[[sync abcd]]", "1633837924"},
      {"[[sync 'abcd']]", "1633837924"},   {"[[sync '']]", "000000000"},     {"[[sync 0xFFFFFFFF]]", "-000000001"},
      {"[[sync 4294967297]]", "000000001"}, {"[[sync 0x]]", "000000000"},    {"[[sync 007]]", "000000007"},
      {"[[sync 'ab]]", "1633820704"},      {"[[sync ab]]", "1633820704"},    {"[[sync]]", "538976288"},
      {"[[sync $fF]]", "000000255"},
  };
  for (const auto &c : cases) EXPECT_EQ(blockMarkup(c.text), Sync(c.digits)) << c.text;
}

TEST(EmbeddedCommands, SilenceCodes) {
  EXPECT_EQ(blockMarkup("[[slnc 250]]"), Break("250"));
  EXPECT_EQ(blockMarkup("[[slnc 0x10]]"), Break("16"));
  // The same signed 32-bit reading as for sync codes, so this large value comes out as a negative
  // time.
  EXPECT_EQ(blockMarkup("[[slnc 0xFFFFFFFE]]"), Break("-2"));
}

// Malformed blocks: each is taken apart without harm, changes what the rules say and nothing
// else, and the balance still holds.
TEST(EmbeddedCommands, MalformedBlocks) {
  // Relative values start from the defaults: "+   25" gives 175 / 150 = 1.167, so blanks after the
  // sign are allowed. "1.5.5" is read as 1.5, and 1.5 / 150 = 0.010. Where no number can be read,
  // the old value stays.
  const struct {
    const char *text;
    std::string sig;  // the signal element of the text after the block
  } cases[] = {
      {"[[]]x", kSig},
      {"[[;;;]]x", kSig},
      {"[[rate]]x", kSig},
      {"[[rate abc]]x", kSig},
      {"[[rate +]]x", kSig},
      {"[[rate .]]x", kSig},
      {"[[rate +   25]]x", Sig("1.167", "1.000", "1.000")},
      {"[[rate 1.5.5]]x", Sig("0.010", "1.000", "1.000")},
      // At most 31 digits are read: the "12" after them is skipped.
      {"[[pbas 000000000000000000000000000000012]]x", Sig("1.000", "0.000", "1.000")},
      {"[[ra te 300]]x", kSig},
      {"[[ctxt]]x", kSig},
      {"[[emph]]x", kSig},
      {"[[char]]x", kSig},
      {"[[ rate 300 ; ]]x", Sig("2.000", "1.000", "1.000")},
      {"[[rate 300;]]x", Sig("2.000", "1.000", "1.000")},
      {"[[volm 0.5 junk; pbas 100]]x", Sig("1.000", "2.000", "0.500")},
      // A volume taken below 0 is silence, never a signed amplitude.
      {"[[volm -1.5]]x", Sig("1.000", "1.000", "0.000")},
      {"[[volm 0]]x", Sig("1.000", "1.000", "0.000")},
      {"[[\xC3\xA9t\xC3\xA9 1]]x", kSig},
  };
  for (const auto &c : cases) {
    std::vector<std::string> p = encode(c.text);
    // A block without markup of its own yields 12 pieces: four to open, two to close the empty
    // signal element, the block's mark, and five for "x". The check comes first because the fixed
    // indexes below rely on that layout.
    ASSERT_EQ(p.size(), 12u) << c.text;
    EXPECT_EQ(p[7], c.sig) << c.text;
    EXPECT_EQ(p[9], "x") << c.text;
    long sum, pushed;
    balance(p, &sum, &pushed);
    EXPECT_EQ(sum, String::from_utf8(c.text)->length() - pushed) << c.text;
  }
}

// The commands in an unclosed block are still consumed and no text follows. The mark counts a
// closing delimiter of two characters: "[[rate 300 more" is 15, so 15 + 2 - 33 = -16. That is why
// these texts are compared piece by piece and not with the balance.
TEST(EmbeddedCommands, AnUnclosedBlockSwallowsTheRest) {
  EXPECT_EQ(encode("Hi [[rate 300 more"),
            (std::vector<std::string>{kDoc, M(-38), kSig, M(-80), "Hi ", kSigEnd, M(-39), M(-16)}));
  // With nothing after the opening delimiter the same count gives 2 + 2 - 33 = -29.
  EXPECT_EQ(encode("[["), (std::vector<std::string>{kDoc, M(-38), kSig, M(-80), kSigEnd, M(-39), M(-29)}));
}

// Modes in the settings open their tags before the first signal element, and one mark covers both.
TEST(EmbeddedCommands, ModesFromTheSettings) {
  QN6SpeechSettings s;
  s.speakMode.nmbrMode = 1;
  // 35 characters for the digits tag, 47 for the signal element and 33 for the mark make 115.
  EXPECT_EQ(encode("12", &s), (std::vector<std::string>{kDoc, M(-38), kNmbrBegin, kSig, M(-115), "12", kSigEnd,
                                                        M(-39), kSayAsEnd, M(-42)}));
  // An empty text still balances its mode tags.
  EXPECT_EQ(encode("", &s), (std::vector<std::string>{kDoc, M(-38), kNmbrBegin, kSayAsEnd, M(-77)}));
  // [[rset]] returns to the settings' modes, rate, pitch and volume.
  s.speechRate = 300;
  s.pitchBase = 100;
  s.volume = 0.5f;
  // The block is 40 characters and pushes nothing, so its mark is positive: 40 - 32 = 8, the
  // shorter length applying because there is no minus sign. "[[rset]]" brings the digits tag back:
  // 8 - 35 - 33 = -60.
  std::vector<std::string> p = encode("[[nmbr norm; rate 150; pbas 50; volm 1]]a[[rset]]b", &s);
  // The digits tag closes and reopens outside the signal element, so the elements stay nested. The
  // second 2.000 values also show that the rate, pitch and volume commands did not write to the
  // settings, or there would be nothing to return to.
  const std::vector<std::string> want = {kDoc, M(-38), kNmbrBegin, Sig("2.000", "2.000", "0.500"), M(-115),
                                         kSigEnd, kSayAsEnd, M(-48), M(8), kSig, M(-80), "a", kSigEnd, M(-39),
                                         kNmbrBegin, M(-60), Sig("2.000", "2.000", "0.500"), M(-80), "b", kSigEnd,
                                         M(-39), kSayAsEnd, M(-42)};
  EXPECT_EQ(p, want);
}

TEST(EmbeddedCommands, RatesScaleByTheSettingsMultipliers) {
  QN6SpeechSettings s;
  s.speechRate = 200;
  s.pitchBase = 40;
  std::vector<std::string> p = encode("x", &s);
  ASSERT_GE(p.size(), 3u);
  // 200 / 150 = 1.333 and 40 / 50 = 0.800; the volume is left at its default.
  EXPECT_EQ(p[2], Sig("1.333", "0.800", "1.000"));
}

// Unlike rate or pitch, the delimiters are stored in the settings object, so each call here
// depends on the ones before it.
TEST(Delimiters, DlimChangesTheSettingsForLaterTexts) {
  QN6SpeechSettings s;
  encode("[[dlim <| |>]]", &s);
  ASSERT_TRUE(s.openDelim && s.closeDelim);
  EXPECT_EQ(s.openDelim->utf8(), "<|");
  EXPECT_EQ(s.closeDelim->utf8(), "|>");
  std::vector<std::string> p = encode("a<|slnc 3|>b", &s);
  // Index 7 and not 6, since the "a" before the block adds a piece.
  EXPECT_EQ(p[7], Break("3"));
  // The command has to be written with the delimiters now in force, and without arguments it
  // removes both.
  encode("<|dlim|>", &s);
  EXPECT_FALSE(s.openDelim);
  EXPECT_FALSE(s.closeDelim);
  // One delimiter only: a new opening one, no closing one.
  QN6SpeechSettings t;
  encode("[[dlim {]]", &t);
  ASSERT_TRUE(t.openDelim);
  EXPECT_EQ(t.openDelim->utf8(), "{");
  EXPECT_FALSE(t.closeDelim);
}

TEST(Delimiters, AnEmptyOpeningDelimiterIsAbsent) {
  QN6SpeechSettings s;
  // Present but empty, as opposed to the reset below; both must switch commands off, so the
  // brackets are spoken as text.
  s.openDelim = String();
  EXPECT_EQ(encode("a[[slnc 5]]b", &s),
            (std::vector<std::string>{kDoc, M(-38), kSig, M(-80), "a[[slnc 5]]b", kSigEnd, M(-39)}));
  s.openDelim.reset();
  EXPECT_EQ(encode("ab", &s), (std::vector<std::string>{kDoc, M(-38), kSig, M(-80), "ab", kSigEnd, M(-39)}));
}

TEST(Delimiters, WithoutAClosingDelimiterABlockRunsToTheEnd) {
  QN6SpeechSettings s;
  s.closeDelim = String();
  // The block takes in the rest, "]]y" included: 11 characters, minus a 19-character break tag and
  // 33 for the mark, is -41. No closing delimiter is counted here.
  EXPECT_EQ(encode("x[[slnc 5]]y", &s), (std::vector<std::string>{kDoc, M(-38), kSig, M(-80), "x", kSigEnd, M(-39),
                                                                  Break("5"), M(-41)}));
  s.closeDelim.reset();
  EXPECT_EQ(encode("x[[slnc 5]]y", &s), (std::vector<std::string>{kDoc, M(-38), kSig, M(-80), "x", kSigEnd, M(-39),
                                                                  Break("5"), M(-41)}));
}

// Shows what the marks are for. For "there", 294 characters precede it in the engine's input and
// the marks so far add up to -279, so its position is 15: the 3 characters of "Hi " plus the 12 of
// the block.
TEST(Encoding, WordPositionsMapBackToTheCallersText) {
  // A word's position in what the engine receives plus the marks before it is its position in
  // the caller's text.
  std::string text = "Hi [[slnc 500]]there. [[rate 200; sync 7]]Bye";
  std::vector<std::string> p = encode(text);
  String caller = *String::from_utf8(text);
  for (const char *word : {"Hi", "there", "Bye"}) {
    long at = 0, sum = 0;
    bool found = false;
    for (const std::string &piece : p) {
      long v;
      size_t k = piece.find(word);
      // Pieces that begin with a tag are passed over, so a word can only match in spoken text.
      if (piece.rfind("<", 0) != 0 && k != std::string::npos) {
        EXPECT_EQ(at + static_cast<long>(k) + sum, caller.find(String::literal(word)).location) << word;
        found = true;
        break;
      }
      // Reached only while the word has not been found, so just the marks ahead of it are summed.
      if (std::sscanf(piece.c_str(), "<mark name='qndr_emb_%ld'/>", &v) == 1) sum += v;
      at += String::from_utf8(piece)->length();
    }
    EXPECT_TRUE(found) << word;
  }
}

TEST(Encoding, TheQueueIsClearedFirst) {
  QN6SpeechSettings s;
  QN6AppleTextQueue q;
  // If this survived, it would be the first piece popped and the check on p[0] would fail.
  q.push(String::literal("left over"));
  QN6TextEncoder(s, q).encodeText(String::literal("a"));
  std::vector<std::string> p = drain(q);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0], kDoc);
}

// The first argument selects opening (0) or closing (1) tags; 2 pushes nothing and returns 0. The
// result is the negative length of what was pushed, without any offset mark, so a caller can
// combine it with other changes in a single mark.
TEST(Encoding, ModeTagsReturnMinusTheirLength) {
  QN6SpeechSettings s;
  QN6AppleTextQueue q;
  QN6TextEncoder enc(s, q);
  // In order, these select spoken characters, skipped words, moderate emphasis and digits.
  apple_speak_mode all{1, 2, 1, 1};
  EXPECT_EQ(enc.addModeTags(0, all), -static_cast<long>(kCharBegin.size() + kSkipBegin.size() +
                                                         std::strlen("<emphasis level='moderate'>") + kNmbrBegin.size()));
  EXPECT_EQ(drain(q), (std::vector<std::string>{kCharBegin, kSkipBegin, "<emphasis level='moderate'>", kNmbrBegin}));
  EXPECT_EQ(enc.addModeTags(1, all), -static_cast<long>(kSayAsEnd.size() * 2 + kEmphEnd.size() + kSigEnd.size()));
  // Closing runs in the reverse of the opening order, which keeps the elements properly nested.
  EXPECT_EQ(drain(q), (std::vector<std::string>{kSayAsEnd, kEmphEnd, kSigEnd, kSayAsEnd}));
  EXPECT_EQ(enc.addModeTags(2, all), 0);
  apple_speak_mode odd{5, 7, -3, 9};
  // Opening with values outside the known modes pushes no tag, hence the 0.
  EXPECT_EQ(enc.addModeTags(0, odd), 0);
  EXPECT_EQ(enc.addModeTags(1, odd), -static_cast<long>(kEmphEnd.size()));
  drain(q);
}

// A mark's value depends on its length and its length on its value, so the cases sit where the
// length changes. A net of 31 needs a minus sign: 31 - 33 = -2, while 32 - 32 = 0 does not. At
// -99999967 a ninth digit appears, making the mark 34 characters and the value -100000001.
TEST(Encoding, OffsetMarksCountTheirOwnLength) {
  QN6SpeechSettings s;
  QN6AppleTextQueue q;
  QN6TextEncoder enc(s, q);
  const struct {
    // The change to report before the mark's own length is taken off.
    long net;
    std::vector<std::string> marks;
  } cases[] = {
      {-5, {M(-38)}},
      {31, {M(-2)}},
      {32, {M(0)}},
      {100, {M(68)}},
      {100000031, {M(99999999)}},
      {-99999966, {M(-99999999)}},
      {-99999967, {M(-100000001)}},
      // No single mark holds 100000000 in 32 characters or 99999999 in 33: two share it.
      {100000032, {M(50000016 - 32), M(50000016 - 32)}},
  };
  for (const auto &c : cases) {
    enc.pushOffsetMark(c.net);
    std::vector<std::string> got = drain(q);
    EXPECT_EQ(got, c.marks) << c.net;
    long sum = 0, len = 0;
    for (const std::string &m : got) {
      long v;
      std::sscanf(m.c_str(), "<mark name='qndr_emb_%ld'/>", &v);
      sum += v;
      len += static_cast<long>(m.size());
    }
    // Holds for one mark or two: in the split case each carries 50000016 - 32, and the halves add
    // up to 100000032 less both lengths.
    EXPECT_EQ(sum, c.net - len) << c.net;
  }
}

}  // namespace

namespace {

// A long text with many pieces, checking that the sentence pattern and the balance hold without
// drift over 50000 repeats.
TEST(Encoding, ManySentencesInOneText) {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "a. ";
  std::vector<std::string> p = encode(text);
  // "<doc>", its mark, the signal element and its mark; per sentence the words, the sentence
  // mark and its offset mark; the trailing blank, "</sig>" and its mark.
  ASSERT_EQ(p.size(), 4u + 3u * 50000u + 3u);
  EXPECT_EQ(p[4], "a.");
  // The blank after a full stop belongs to the next sentence, which is why only the first one
  // starts without it and a lone blank remains at the end.
  EXPECT_EQ(p[7], " a.");
  long sum, pushed;
  balance(p, &sum, &pushed);
  EXPECT_EQ(sum, static_cast<long>(text.size()) - pushed);
}

}  // namespace
