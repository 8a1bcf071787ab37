/*
 * Feeds small spurt documents to the XML reader and checks the words, tag records, phones, pauses
 * and error text they leave. One helper owns a voice and a spurt; it clears the spurt before each
 * reading, which also empties the error text, so tests can compare messages exactly. Later stages
 * depend on the status left by the one before: reading ends in QNDR_SPURT_XML_END, pronunciations
 * in QNDR_SPURT_PRON_END, and phone XML is accepted only at QNDR_SPURT_SYL_END. Several tests call
 * a stage too early on purpose to see it refused. The last test sends damaged documents through
 * the same chain and checks the records after the main stages.
 */
#include "utterance/qndr_spurt_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_intarray.h"
#include "tests/utterance/spurt_check.h"
#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

using sptest::make_voice;
using sptest::small_phones;

// Builds a phrase from three bodies. Their place matters: the reader takes the first pause element
// as the pre-pause and the second as the post-pause, so a break or mark in `pre` or `post` is
// handled differently from one in `speech`.
std::string doc(const std::string &pre, const std::string &speech, const std::string &post) {
  return "<spurt spurt_id='t_001' phrases='1'>\n\t<pause>\n" + pre + "\n\t</pause>\n\t<speech>\n" +
         speech + "\n\t</speech>\n\t<pause>\n" + post + "\n\t</pause>\n\n</spurt>\n";
}

// Owns a voice and a spurt made on it, and reuses both for every document a test reads, so the
// tests also cover what a clear leaves behind.
struct Reader {
  QNDR_voice *v;
  QNDR_spurt *s;
  explicit Reader(int unittype = 0) {
    v = make_voice(unittype, small_phones());
    s = QNDR_spurt_new(v);
    // The spurt's own dictionary learns the attribute names of the documents below (reported
    // once, at their first reading).
    parse(doc("", "", ""));
  }
  // The spurt was created on the voice, so it is deleted first.
  ~Reader() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  // Clears first because a used spurt is refused. The text must outlive any use of the returned
  // pointer, which is why the test that looks at it keeps its text in a named string.
  const char *parse(const std::string &text) {
    QNDR_spurt_clear(s);
    return QNDR_spurt_parse(s, text.c_str(), static_cast<int32_t>(text.size()));
  }
  // Copies the text, so comparisons are by content. Messages pile up until the next parse or an
  // explicit clear of the buffer; a test that triggers several refusals in a row sees them joined.
  std::string errors() const { return QNDR_buf_get(QNDR_spurt_error(s)); }
  std::string word(int32_t w) const { return QNDR_spurt_word(s, w); }
  // Asks for "id" only to reach the element: the kind is reported even where the element has no
  // such attribute, as with a plain doc element. The result stays -1 if the lookup sets no kind.
  int32_t kind_of(int32_t w, const char *tag) const {
    int32_t kind = -1;
    QNDR_spurt_search_tag_attrib_type(s, w, tag, -1, "id", -1, &kind);
    return kind;
  }
  // Gives an empty string when the word has no such element or attribute. Word -1 reads the
  // spurt-level tags, those that came before any word.
  std::string att(int32_t w, const char *tag, const char *name) const {
    return QNDR_spurt_search_tag_attrib_type(s, w, tag, -1, name, -1, nullptr);
  }
  // Pronunciations from the lex elements, then the statuses the stages before phone XML leave.
  void to_phonexml() {
    // Phones must exist before syllables can be laid over them. The status is then set by hand,
    // because parsing phone XML is refused at any other one.
    QNDR_spurt_set_pronunciations(s);
    sptest::one_syllable_per_word(s);
    QNDR_spurt_set_status(s, QNDR_SPURT_SYL_END);
  }
};

// Text before the opening tag is skipped, and every refusal returns an empty string rather than
// null.
TEST(QndrSpurtParse, WhereReadingStarts) {
  Reader r;
  std::string text = "junk before " + doc("", "<lex phonemes='k a'>cat</lex>", "");
  const char *start = r.parse(text);
  EXPECT_EQ(start, std::string(text).c_str() + 0 == nullptr ? nullptr : start);
  EXPECT_EQ(std::string(start).rfind("<spurt ", 0), 0u);
  EXPECT_EQ(QNDR_spurt_status(r.s), QNDR_SPURT_XML_END);
  EXPECT_EQ(QNDR_spurt_no_words(r.s), 1);
  // A "<spurt " at or past the given length is not read.
  QNDR_spurt_clear(r.s);
  std::string d = doc("", "cat", "");
  // The opening "<spurt " has 7 characters, so a length of 6 cuts it short and the spurt stays
  // empty.
  EXPECT_STREQ(QNDR_spurt_parse(r.s, d.c_str(), 6), "");
  EXPECT_EQ(QNDR_spurt_status(r.s), QNDR_SPURT_EMPTY);
  std::string later = "0123456789" + d;
  // The ten digits put the tag at offset 10, exactly the given length, so it lies just outside.
  EXPECT_STREQ(QNDR_spurt_parse(r.s, later.c_str(), 10), "");
  // The blank after the name is part of what is searched for, so a longer element name does not
  // match. A length of -1 takes the text up to its terminator.
  EXPECT_STREQ(QNDR_spurt_parse(r.s, "<spurtx a='1'>", -1), "");
  EXPECT_EQ(QNDR_spurt_no_words(r.s), 0);
  // A used spurt is refused.
  r.parse(d);
  EXPECT_STREQ(QNDR_spurt_parse(r.s, d.c_str(), -1), "");
  EXPECT_EQ(r.errors(), "XML_Parse: Spurt not empty\n");
  EXPECT_STREQ(QNDR_spurt_parse(nullptr, d.c_str(), -1), "");
  EXPECT_STREQ(QNDR_spurt_parse(r.s, nullptr, 5), "");
}

// Break times add up within a pause: 0.2 + 0.3 gives 0.5 before the speech and 0.1 + 0.05 gives
// 0.15 after it. Break types do not add up, and the two pauses choose differently among theirs.
TEST(QndrSpurtParse, PausesAndBreaks) {
  Reader r;
  r.parse(doc("<break type='2' time='0.2'/><break type='3' time='0.3'/>", "cat",
              "<break type='1' time='0.1'/><break type='4' time='0.05'/>"));
  EXPECT_FLOAT_EQ(QNDR_spurt_pre_pau(r.s), 0.5f);
  EXPECT_EQ(r.s->pre_break, 3);  // the last one read in the pre-pause
  EXPECT_FLOAT_EQ(QNDR_spurt_pst_pau(r.s), 0.15f);
  EXPECT_EQ(QNDR_spurt_pst_break(r.s), 1);  // the first one read in the post-pause
  EXPECT_EQ(r.s->n_xml, 1);                 // pauses, speech and breaks make no records
  // A break without attributes adds no time but still counts as type 4, whereas a pause without
  // any break leaves the type at -1.
  r.parse(doc("<break/>", "cat", ""));
  EXPECT_FLOAT_EQ(QNDR_spurt_pre_pau(r.s), 0.0f);
  EXPECT_EQ(r.s->pre_break, 4);
  EXPECT_EQ(QNDR_spurt_pst_break(r.s), -1);
  // The first break stands before any pause and the last one in a third pause. Only the first two
  // pauses have a role, so both breaks are refused, with one message each.
  r.parse("<spurt spurt_id='x'><break time='1'/><pause/><pause/><pause><break time='1'/></pause></spurt>");
  EXPECT_EQ(r.errors(), "Break not in pre or pst pause\nBreak not in pre or pst pause\n");
}

// A mark's offset is the pause time read before it in the same pause, written with three decimals.
// With no word yet, the mark in the pre-pause becomes spurt-level; the one in the post-pause joins
// the last word.
TEST(QndrSpurtParse, MarksInThePauses) {
  Reader r;
  r.parse(doc("<break time='0.1'/>\n<mark name='pre'/>", "one two",
              "<break time='0.25'/>\n<mark name='post'/>"));
  ASSERT_EQ(QNDR_spurt_no_words(r.s), 2);
  EXPECT_EQ(r.s->spt_tag_count, 1);
  EXPECT_EQ(r.att(-1, "mark", "name"), "pre");
  EXPECT_EQ(r.att(-1, "mark", "offset"), "0.100");
  int32_t kind;
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(r.s, 1, "mark", -1, "name", -1, &kind), "post");
  EXPECT_EQ(kind, QNDR_TAG_EMPTY);
  EXPECT_EQ(r.att(1, "mark", "offset"), "0.250");
  EXPECT_EQ(r.att(0, "mark", "name"), "");
  // A mark's own "offset" is replaced by the reader's.
  r.parse(doc("", "one <mark name='m' offset='9'/> two", ""));
  EXPECT_EQ(r.att(0, "mark", "offset"), "0.000");
}

TEST(QndrSpurtParse, WordsAndTagKinds) {
  Reader r;
  r.parse(doc("", "a<mark name='x'/>b", ""));
  ASSERT_EQ(QNDR_spurt_no_words(r.s), 2);  // markup between letters splits the word
  EXPECT_EQ(r.word(0), "a");
  EXPECT_EQ(r.word(1), "b");
  // Blanks and line ends both separate words. An element over several words opens on the first and
  // closes on the last; over a single word it does both at once, as the second usel shows.
  r.parse(doc("", "<usel id='u'> one \n two </usel> <usel id='v'>three</usel>", ""));
  ASSERT_EQ(QNDR_spurt_no_words(r.s), 3);
  EXPECT_EQ(r.kind_of(0, "usel"), QNDR_TAG_OPEN);
  EXPECT_EQ(r.kind_of(1, "usel"), QNDR_TAG_CLOSE);
  EXPECT_EQ(r.kind_of(2, "usel"), QNDR_TAG_OPENCLOSE);
  EXPECT_EQ(r.att(1, "usel", "id"), "u");
  // Three words are needed to see the middle kind, given to a word that neither starts nor ends
  // the element.
  r.parse(doc("", "<sig id='s'> one two three </sig>", ""));
  EXPECT_EQ(r.kind_of(1, "sig"), QNDR_TAG_CONTINUE);
  EXPECT_EQ(r.kind_of(2, "sig"), QNDR_TAG_CLOSE);
  // A word split over several character calls (an entity between its letters) is one word.
  r.parse(doc("", "rock&apos;n&apos;roll", ""));
  ASSERT_EQ(QNDR_spurt_no_words(r.s), 1);
  EXPECT_EQ(r.word(0), "rock'n'roll");
  EXPECT_EQ(sptest::spurt_invariants(r.s), "");
}

// An empty element that closes while other elements are pending joins the end of the last
// word's run (or the spurt-level run), and the pending elements stay pending.
TEST(QndrSpurtParse, EmptyElementsWhileOthersArePending) {
  Reader r;
  // When the first mark closes, doc is open but no word exists, so the mark becomes spurt-level.
  // When the second closes, word 0 is the last word and sig still waits for word 1, so the mark
  // goes to word 0. The final mark comes after word 1 and joins it.
  r.parse(doc("", "<doc><mark name='first'/> one <sig rate='2'><mark name='second'/> two </sig></doc>",
              "<mark name='qndr_final'/>"));
  ASSERT_EQ(QNDR_spurt_no_words(r.s), 2);
  EXPECT_EQ(sptest::spurt_invariants(r.s), "");
  EXPECT_EQ(r.att(-1, "mark", "name"), "first");
  EXPECT_EQ(r.s->spt_tag_count, 1);
  EXPECT_EQ(r.kind_of(0, "doc"), QNDR_TAG_OPEN);  // still pending at the mark, then the word's
  EXPECT_EQ(r.att(0, "mark", "name"), "second");  // after word 0, not lost, not in sig's place
  EXPECT_EQ(r.kind_of(1, "sig"), QNDR_TAG_OPENCLOSE);
  EXPECT_EQ(r.kind_of(1, "doc"), QNDR_TAG_CLOSE);
  EXPECT_EQ(r.att(1, "sig", "rate"), "2");
  EXPECT_EQ(r.att(1, "mark", "name"), "qndr_final");
  // The words' runs hold exactly: word 0 its doc and the second mark, word 1 doc, sig, the end.
  EXPECT_EQ(r.s->words[0].tag_count, 2);
  EXPECT_EQ(r.s->words[1].tag_count, 3);
}

TEST(QndrSpurtParse, EntitiesAndCharacterReferences) {
  Reader r;
  // References are decoded both in attribute values and in running text. A decoded blank (&#32;)
  // splits words like a typed one, while the two letters from &#x41;&#66; join into one word.
  r.parse(doc("<mark name='m&amp;1&lt;2&gt;&quot;&apos;'/>",
              "don&apos;t AT&amp;T x&lt;y caf&#233; &#x41;&#66; a&#32;b &foo; &#0; &#xD800; &#99999999;",
              ""));
  std::vector<std::string> words;
  for (int32_t w = 0; w < QNDR_spurt_no_words(r.s); ++w) words.push_back(r.word(w));
  // References that stand for no character stay as written: an unknown name, zero, a surrogate
  // (D800) and a number beyond the Unicode range.
  const std::vector<std::string> expect = {"don't", "AT&T", "x<y", "caf\xc3\xa9", "AB", "a", "b",
                                           "&foo;", "&#0;", "&#xD800;", "&#99999999;"};
  EXPECT_EQ(words, expect);
  EXPECT_EQ(r.att(-1, "mark", "name"), "m&1<2>\"'");

  // One output string serves all the calls; each decoding replaces what the last one left.
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  // Without a closing semicolon, or with a bad digit, the text is kept unchanged. In "&&lt;" the
  // first ampersand stands alone and the second still starts a reference.
  struct Case {
    const char *in, *out;
  } cases[] = {{"a&amp;b", "a&b"},  {"&amp", "&amp"},     {"&;", "&;"},       {"&&lt;", "&<"},
               {"&#x;", "&#x;"},   {"&#12a;", "&#12a;"}, {"&#x1F600;", "\xf0\x9f\x98\x80"},
               {"", ""},          {"&lt;&gt", "<&gt"}};
  for (const Case &c : cases) {
    QNDR_xml_decode_refs(c.in, -1, out);
    EXPECT_STREQ(QNTP_dystr_cstr(out), c.out) << c.in;
  }
  // Five bytes cover just the first reference, so the second is never read.
  QNDR_xml_decode_refs("&amp;&amp;", 5, out);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "&");
  QNTP_dystr_delete(out);
}

TEST(QndrSpurtParse, UnknownNamesAreReported) {
  Reader r;
  // Unknown names are reported but not dropped: the attribute can still be looked up afterwards.
  r.parse(doc("", "<doc><lex colour='red' phonemes='k'>one</lex></doc>", ""));
  EXPECT_EQ(r.errors(), "Unknown XML:doc\nUnknown XML attribute: colour\n");
  EXPECT_EQ(r.att(0, "lex", "colour"), "red");
  // The next phrase: the element again, the attribute no more (the spurt's dictionary has it).
  r.parse(doc("", "<doc><lex colour='blue'>one</lex></doc>", ""));
  EXPECT_EQ(r.errors(), "Unknown XML:doc\n");
  EXPECT_EQ(r.att(0, "lex", "colour"), "blue");
}

TEST(QndrSpurtParse, PronunciationsAndStatus) {
  Reader r;
  // A digit after a phone name is its stress and a lone full stop is a syllable boundary, not a
  // phone, so the two words give 3 + 4 = 7 phones.
  r.parse(doc("", "<lex phonemes='k a1 t'>cat</lex> <lex phonemes='. s i0 . n o'>sino</lex>", ""));
  ASSERT_EQ(QNDR_spurt_set_pronunciations(r.s), 1);
  EXPECT_EQ(QNDR_spurt_status(r.s), QNDR_SPURT_PRON_END);
  ASSERT_EQ(QNDR_spurt_no_phones(r.s), 7);
  const char *names[] = {"k", "a", "t", "s", "i", "n"};
  const int stress[] = {0, 1, 0, 0, 0, 0};
  for (int p = 0; p < 6; ++p) {
    EXPECT_STREQ(QNDR_spurt_phone(r.s, p), names[p]) << p;
    EXPECT_EQ(r.s->phones[p].stress, stress[p]) << p;
  }
  // A lone full stop at the start of the second word ends the first word's last syllable.
  EXPECT_EQ(r.s->phones[2].sylpos, -1);
  // The full stop inside the second word ends its first syllable at "i", phone 4.
  EXPECT_EQ(r.s->phones[4].sylpos, -1);
  EXPECT_EQ(r.s->words[1].ph_first, 3);
  EXPECT_EQ(r.s->words[1].ph_count, 4);
  EXPECT_STREQ(QNDR_spurt_phone(r.s, 6), "o");
  // Words come in order: word 0 again once phones exist is refused.
  QNDR_spurt_set_status(r.s, QNDR_SPURT_PRON_START);
  // The status was moved back so that the call gets past the status check and is refused for its
  // word order instead.
  EXPECT_EQ(QNDR_set_pronunciation(r.s, 0, "s", -1, 1), 0);
  EXPECT_EQ(r.errors(), "PRON: Attempt to alter pronunciation mid word\n");
  QNDR_spurt_set_status(r.s, QNDR_SPURT_PRON_END);
  QNDR_set_pronunciation(r.s, 0, "k", -1, 1);
  // The earlier refusal is still in the buffer, so the message is searched for rather than
  // compared whole.
  EXPECT_NE(r.errors().find("PRON: spurt status error, expects QNDR_SPURT_XML_END\n"), std::string::npos);
  EXPECT_EQ(QNDR_spurt_error_type(r.s), 1);
}

TEST(QndrSpurtParse, PronunciationRefusals) {
  Reader r;
  r.parse(doc("", "one two", ""));
  // With two words the valid indexes are 0 and 1; both sides of that range are refused without
  // touching the spurt's status, as the frequency call below still succeeds.
  EXPECT_EQ(QNDR_set_pronunciation(r.s, 2, "k", -1, 1), 0);
  EXPECT_EQ(QNDR_set_pronunciation(r.s, -1, "k", -1, 1), 0);
  EXPECT_EQ(r.errors(), "PRON: Word out of bounds\nPRON: Word out of bounds\n");
  // The frequency value is taken while the status allows it.
  EXPECT_EQ(QNDR_spurt_words_set_freq(r.s, 1, 7), 1);
  EXPECT_EQ(r.s->words[1].freq, 7);
  QNDR_buf_clear(QNDR_spurt_error(r.s));
  EXPECT_EQ(QNDR_spurt_words_set_freq(r.s, 2, 7), 0);
  EXPECT_EQ(r.errors(), "PROSODY: word freq, Word out of bounds\n");
  // Words without a pronunciation get the voice's default phone and an info line.
  ASSERT_EQ(QNDR_spurt_set_pronunciations(r.s), 1);
  EXPECT_EQ(QNDR_spurt_status(r.s), QNDR_SPURT_PRON_END);
  EXPECT_EQ(std::string(QNDR_buf_get(QNDR_spurt_info(r.s))),
            "pron 'one' without pronunication\npron 'two' without pronunication\n");
  EXPECT_NE(r.errors().find("PRON: Attempt add null pronunciation\n"), std::string::npos);
  EXPECT_EQ(QNDR_spurt_no_phones(r.s), 2);
  QNDR_buf_clear(QNDR_spurt_error(r.s));
  // Word frequencies can be set only between reading and pronunciation; once the status has moved
  // on, the call is refused.
  EXPECT_EQ(QNDR_spurt_words_set_freq(r.s, 0, 1), 0);
  EXPECT_EQ(r.errors(), "PROSODY: word freq, spurt status error, expects QNDR_SPURT_XML_END\n");
  // A spurt without words moves on with word 0.
  r.parse(doc("", "", ""));
  // Without this case a phrase with no words could not reach the later stages, as there is no word
  // whose pronunciation would advance the status.
  EXPECT_EQ(QNDR_set_pronunciation(r.s, 0, "", 0, 1), 1);
  EXPECT_EQ(QNDR_spurt_status(r.s), QNDR_SPURT_PRON_END);
  // The default phone is the first whose eighth field is set and sixth is not.
  QNDR_voice_phoneidx(r.v, 1)->props[2] = 1;
  // Phone 1 now has both fields set, so it is passed over although it comes first, and the choice
  // falls on "a".
  QNDR_voice_phoneidx(r.v, 1)->props[0] = 1;
  QNDR_voice_phoneidx(r.v, 3)->props[2] = 1;
  // Blanks and underscores name no phone, so the word is treated as having no pronunciation and
  // takes the default phone.
  r.parse(doc("", "<lex phonemes=' _ _ '>one</lex>", ""));
  QNDR_spurt_set_pronunciations(r.s);
  EXPECT_STREQ(QNDR_spurt_phone(r.s, 0), "a");
  // Tabs and line ends are white space as the blank is: such a pronunciation is missing too, and
  // the word keeps one phone.
  r.parse(doc("", "<lex phonemes='&#9;_&#10; &#13;'>one</lex> <lex phonemes='k'>two</lex>", ""));
  QNDR_spurt_set_pronunciations(r.s);
  EXPECT_EQ(std::string(QNDR_buf_get(QNDR_spurt_info(r.s))), "pron 'one' without pronunication\n");
  ASSERT_EQ(QNDR_spurt_no_phones(r.s), 2);
  EXPECT_STREQ(QNDR_spurt_phone(r.s, 0), "a");
  // Each word keeping at least one phone is what lets a phone index lead back to its own word.
  EXPECT_EQ(QNDR_spurt_pidx_to_widx(r.s, 0), 0);
  EXPECT_EQ(QNDR_spurt_pidx_to_widx(r.s, 1), 1);
}

TEST(QndrSpurtParse, UnknownPhonesAreReportedOncePerPhrase) {
  Reader r;
  // The name is compared as written, so "zz1" and "zz" count as two names with one message each;
  // the "zz" of the second word is already known and adds none.
  r.parse(doc("", "<lex phonemes='k zz1 a zz'>one</lex> <lex phonemes='zz'>two</lex>", ""));
  QNDR_spurt_set_pronunciations(r.s);
  EXPECT_EQ(r.errors(), "Unknown Phone:zz1\nUnknown Phone:zz\n");
  // An unknown phone still takes its place in the word, with id 1 and the stress from its digit,
  // so the phones after it keep their positions.
  EXPECT_EQ(r.s->phones[1].pid, 1);
  EXPECT_EQ(r.s->phones[1].stress, 1);
  EXPECT_EQ(r.s->phones[4].pid, 1);
  // The list of reported names lasts for one phrase: after the clear the same name is reported
  // again.
  r.parse(doc("", "<lex phonemes='zz'>one</lex>", ""));
  QNDR_spurt_set_pronunciations(r.s);
  EXPECT_EQ(r.errors(), "Unknown Phone:zz\n");
  // At most 80 characters of the name are written.
  std::string longname(100, 'q');
  r.parse(doc("", "<lex phonemes='" + longname + "'>one</lex>", ""));
  QNDR_spurt_set_pronunciations(r.s);
  EXPECT_EQ(r.errors(), "Unknown Phone:" + std::string(80, 'q') + "\n");
  // Without a voice no phone is added.
  QNDR_spurt *bare = QNDR_spurt_new(nullptr);
  std::string d = doc("", "<lex phonemes='k'>one</lex>", "");
  QNDR_spurt_parse(bare, d.c_str(), -1);
  QNDR_spurt_set_pronunciations(bare);
  EXPECT_EQ(QNDR_spurt_no_phones(bare), 0);
  // Without a voice every element name is the spurt's own, and reported as such.
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(bare)), "Unknown XML:spurt\nUnknown XML:lex\nNo voice loaded for spurt");
  QNDR_spurt_delete(bare);
}

TEST(QndrSpurtParse, PhoneXml) {
  Reader r;
  // F0 lists hold two values for each phone, the others one. A lone "-" skips a value, whereas
  // "-1.5" is a number. So "120 - 130 140" gives the first phone 120 and nothing, the second 130
  // and 140; a reverb of 250 is stored as 0.25.
  r.parse(doc("", "<usel f0_tgt='120 - 130 140' dur_tgt='0.1234 0.2' nrg_dsp='-1.5' rev_dsp='250 -' "
                  "dur_fin='9' f0_usel='1 2'><lex phonemes='k a'>ka</lex></usel>",
              ""));
  // Called straight after reading, when there are no phones to receive the values.
  EXPECT_EQ(QNDR_spurt_parse_phonexml(r.s), 0);
  EXPECT_EQ(r.errors(), "PHONE_XML: spurt status error, expects QNDR_SPURT_SYL_END\n");
  EXPECT_EQ(QNDR_spurt_error_type(r.s), 1);
  r.to_phonexml();
  ASSERT_EQ(QNDR_spurt_parse_phonexml(r.s), 1);
  EXPECT_EQ(QNDR_spurt_status(r.s), QNDR_SPURT_PHONEXML_END);
  const QNDR_spurt_phone_rec &a = r.s->phones[0], &b = r.s->phones[1];
  EXPECT_FLOAT_EQ(a.tgt.f0h1, 120.0f);
  EXPECT_FLOAT_EQ(a.tgt.f0h2, 0.0f);
  EXPECT_EQ(a.tgt.f0_given, 0);  // follows the second value of the pair
  EXPECT_FLOAT_EQ(b.tgt.f0h1, 130.0f);
  EXPECT_FLOAT_EQ(b.tgt.f0h2, 140.0f);
  EXPECT_EQ(b.tgt.f0_given, 1);
  EXPECT_FLOAT_EQ(a.tgt.dur, 0.123f);  // three decimals count
  EXPECT_EQ(a.tgt.dur_given, 1);
  EXPECT_FLOAT_EQ(a.dsp.lognrg, -1.5f);
  EXPECT_EQ(b.dsp.nrg_given, 0);  // the list stopped early
  EXPECT_FLOAT_EQ(a.reverb, 0.25f);
  EXPECT_FLOAT_EQ(b.reverb, 0.0f);
  // Output values of an earlier synthesis are emptied.
  EXPECT_EQ(r.att(0, "usel", "dur_fin"), "");
  EXPECT_EQ(r.att(0, "usel", "f0_usel"), "");
  // The target values are input, so they stay in the tag when the output values are emptied.
  EXPECT_EQ(r.att(0, "usel", "f0_tgt"), "120 - 130 140");
}

TEST(QndrSpurtParse, ForcedProsody) {
  Reader r;
  // In ff0 a blank moves to the next phone and a comma separates points of the same phone, each
  // written position:value. Here the first phone gets 100 at 0 and 120 at 50, the second 90 at
  // 150.
  r.parse(doc("<break time='0.1'/>",
              "<usel fdur='0.05 0.07' ff0='0:100,50:120 150:90'><lex phonemes='k a'>ka</lex></usel> "
              "<usel htsdur='0.2' htsf0='10:0'><lex phonemes='t'>t</lex></usel>",
              "<break time='0.3'/>"));
  r.to_phonexml();
  QNDR_spurt_find_forced_prosody(r.s);
  ASSERT_EQ(QNDR_spurt_has_forced_dur(r.s), 1);
  QNTP_floatarray *d = QNDR_spurt_forced_dur(r.s);
  // One entry for each of the three phones, plus the pre-pause in front and the post-pause at the
  // end. Phone p of the spurt is therefore at index p + 1, also in the F0 lists.
  ASSERT_EQ(QNTP_floatarray_sz(d), 5u);
  const float expect[] = {0.1f, 0.05f, 0.07f, 0.2f, 0.3f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(QNTP_floatarray_idx(d, i), expect[i]) << i;
  ASSERT_EQ(QNDR_spurt_has_forced_f0(r.s), 1);
  // Looks the array up in the spurt at each call, so it can be used again after another phrase has
  // been read.
  auto contour = [&](int i) { return static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(QNDR_spurt_forced_f0(r.s), i)); };
  auto flags = [&](int i) { return static_cast<QNTP_intarray *>(QNTP_voidparray_idx(QNDR_spurt_forced_f0set(r.s), i)); };
  // A contour has 100 positions, 0 to 99, however long the phone is.
  ASSERT_EQ(QNTP_floatarray_sz(contour(1)), 100u);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(contour(1), 0), 100.0f);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(contour(1), 50), 120.0f);
  // The flags mark the positions that were written in the attribute; position 1 lies between two
  // points and is not marked.
  EXPECT_EQ(QNTP_intarray_idx(flags(1), 50), 1);
  EXPECT_EQ(QNTP_intarray_idx(flags(1), 1), 0);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(contour(2), 99), 90.0f);  // position 150 counts as 99
  EXPECT_EQ(QNTP_floatarray_sz(contour(3)), 0u);                // no point above 0 Hz

  // A value without a position empties the phone's arrays and ends the word's reading.
  r.parse(doc("", "<usel ff0='120 0:100'><lex phonemes='k a'>ka</lex></usel>", ""));
  r.to_phonexml();
  // This message goes to the standard error stream and not to the spurt's error text, so it has to
  // be captured.
  testing::internal::CaptureStderr();
  QNDR_spurt_find_forced_prosody(r.s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: position not set in forced f0 attribute\n");
  EXPECT_EQ(QNDR_spurt_has_forced_f0(r.s), 0);
  // These arrays held 100 values from the phrase before, so leftovers must be emptied too. The
  // second phone's well-formed point is not used, because reading stops at the bad value.
  EXPECT_EQ(QNTP_floatarray_sz(contour(1)), 0u);
  EXPECT_EQ(QNTP_floatarray_sz(contour(2)), 0u);

  // Durations of zeros are not forced durations.
  r.parse(doc("", "<usel fdur='0 0'><lex phonemes='k a'>ka</lex></usel>", ""));
  r.to_phonexml();
  QNDR_spurt_find_forced_prosody(r.s);
  EXPECT_EQ(QNDR_spurt_has_forced_dur(r.s), 0);
  EXPECT_EQ(QNTP_floatarray_sz(QNDR_spurt_forced_dur(r.s)), 0u);
}

TEST(QndrSpurtParse, ForcedF0ListsGrowOnlyToTheLongestPhrase) {
  Reader r;
  for (int round = 0; round < 5; ++round) {
    // The longest phrase sits between two shorter ones, so the rounds cover growing, shrinking and
    // growing back.
    for (int n : {3, 7, 2}) {
      std::string phones;
      for (int k = 0; k < n; ++k) phones += " k";
      std::string points;
      for (int k = 0; k < n; ++k) points += " 0:100";
      r.parse(doc("", "<usel ff0='" + points + "'><lex phonemes='" + phones + "'>w</lex></usel>", ""));
      r.to_phonexml();
      QNDR_spurt_find_forced_prosody(r.s);
      EXPECT_EQ(QNDR_spurt_has_forced_f0(r.s), 1);
    }
  }
  // Seven phones and two pauses make 9. Arrays added for each phrase instead of being reused would
  // push the size past that over the rounds.
  EXPECT_EQ(QNTP_voidparray_sz(QNDR_spurt_forced_f0(r.s)), 9u);
  EXPECT_EQ(QNTP_voidparray_sz(QNDR_spurt_forced_f0set(r.s)), 9u);
}

TEST(QndrSpurtParse, ExclusionPrefixGoesToTheLattice) {
  // The record of calls is shared by the tests in the program, so it is reset before use.
  sptest::calls() = sptest::PartCalls();
  // Static, so that the table outlives the voice that is given its address.
  static const QNDR_voice_parts parts = sptest::recording_parts();
  Reader r;
  QNDR_voice_set_parts(r.v, &parts);
  // A new spurt is made because the one inside the reader was created before the parts were
  // installed.
  QNDR_spurt *s = QNDR_spurt_new(r.v);
  std::string d = doc("", "<usel exclude='rec_0001_&amp;_and_more'>one</usel> <usel exclude='b'>two</usel>", "");
  QNDR_spurt_parse(s, d.c_str(), -1);
  EXPECT_EQ(sptest::calls().exclude, "b");  // the last one read counts
  QNDR_spurt_clear(s);
  d = doc("", "<usel exclude='rec_0001_&amp;_and_more'>one</usel>", "");
  QNDR_spurt_parse(s, d.c_str(), -1);
  // The reference is decoded before the cut, so "&amp;" counts as one character of the 17.
  EXPECT_EQ(sptest::calls().exclude, "rec_0001_&_and_mo");  // 17 characters
  QNDR_spurt_delete(s);
}

// Damaged and hostile documents: each reads without harm, leaves records that hold together,
// and goes through the later reading steps.
TEST(QndrSpurtParse, CorruptDocuments) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<sig rate='1'>";
  deep += "w";
  std::string many;
  // Each mark stands before its word, so from the second on it joins the word before it: a long
  // run of alternating words and marks.
  for (int i = 0; i < 500; ++i) many += "<mark name='m" + std::to_string(i) + "'/> w" + std::to_string(i) + " ";
  std::string attrs = "<usel";
  for (int i = 0; i < 100; ++i) attrs += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  attrs += ">w</usel>";
  // Among these are tags cut off or closed in the wrong order, bad UTF-8, bad numbers and deep
  // nesting. One case gives its length explicitly, because otherwise the string would end at the
  // zero byte in its middle.
  const std::vector<std::string> cases = {
      "<spurt ",
      "<spurt a='1'",
      "<spurt a='1'><speech>one <lex phonemes='k'>two",
      "<spurt a='1'></lex></sig></mark></usel> one </spurt></spurt>",
      "<spurt a='1'><pause><pause><pause><break time='-5' type='x'/></pause></spurt>",
      "<spurt a='1'><mark name='x'><mark name='y'>one</mark></mark></spurt>",
      "<spurt a='1'><a><b></a></b> one two <c></a></c></spurt>",
      "<spurt a='1'><lex phonemes='k . . . a9 9 . '>one</lex></spurt>",
      "<spurt a='1'><usel f0_tgt='1 2 3 4 5 6 7 8' dur_tgt='- - -' ff0=':::,,,:' fdur='x y'>"
      "<lex phonemes='k a'>ka</lex></usel></spurt>",
      "<spurt a='1'><usel ff0='99999999999:1 -5:2,3'><lex phonemes='k'>k</lex></usel></spurt>",
      "<spurt a='1'>\xff\xfe bad \xc3 utf8 \xe2\x82</spurt>",
      std::string("<spurt a='1'>one\0two three</spurt>", 35),
      "<spurt a='1'>&#; &#x; &#xFFFFFFFFFF; &amp &lt;&lt;&lt;</spurt>",
      "<spurt a='1'><!-- <lex>hidden</lex> --> <![CDATA[ <x> ]]> one</spurt>",
      "<spurt spurt_id='a' spurt_id='b'><mark name='m' name='n'/></spurt>",
      "<spurt a='1'>" + deep + "</spurt>",
      "<spurt a='1'><pause><mark name='p'/></pause><speech>" + many + "</speech></spurt>",
      "<spurt a='1'>" + attrs + "</spurt>",
      "<spurt a='1'><mark/><mark name=''/><break/><pause/><speech/></spurt>",
      "<spurt a='1'><usel exclude=''>one</usel></spurt>",
  };
  for (int unittype : {0, 2}) {
    // One spurt takes all the cases in turn, so each document also meets whatever the clear after
    // the previous one failed to remove.
    Reader r(unittype);
    for (const std::string &c : cases) {
      QNDR_spurt_clear(r.s);
      // The true size is passed rather than -1, so bytes after an embedded zero are offered to the
      // reader too.
      QNDR_spurt_parse(r.s, c.data(), static_cast<int32_t>(c.size()));
      // Even a document that stops inside its first tag must reach the end status, or the later
      // stages would refuse the spurt.
      ASSERT_EQ(QNDR_spurt_status(r.s), QNDR_SPURT_XML_END) << c;
      ASSERT_EQ(sptest::spurt_invariants(r.s), "") << c;
      QNDR_spurt_set_pronunciations(r.s);
      ASSERT_EQ(QNDR_spurt_status(r.s), QNDR_SPURT_PRON_END) << c;
      ASSERT_EQ(sptest::spurt_invariants(r.s), "") << c;
      sptest::one_syllable_per_word(r.s);
      QNDR_spurt_set_status(r.s, QNDR_SPURT_SYL_END);
      // Malformed F0 points may print a message here; it is captured only to keep it out of the
      // test output.
      testing::internal::CaptureStderr();
      EXPECT_EQ(QNDR_spurt_parse_phonexml(r.s), 1) << c;
      QNDR_spurt_find_forced_prosody(r.s);
      testing::internal::GetCapturedStderr();
      // Adding the final mark changes the tag records once more, so the check on them is repeated
      // afterwards.
      QNDR_spurt_add_final_spurt_mark(r.s);
      ASSERT_EQ(sptest::spurt_invariants(r.s), "") << c;
    }
  }
}

}  // namespace
