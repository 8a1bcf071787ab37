/*
 * Checks how attributes of the markup around words are looked up, set and added, and how an extra
 * mark is put in at the end of a phrase. A small document is parsed into a spurt, whose words
 * refer to runs of tags, whose tags refer to elements, and whose elements refer to runs of name
 * and value ids in one shared attribute array. Inserting into such a run moves what lies behind
 * it, so the tests also check that neighbouring entries are still found afterwards.
 */
#include "utterance/qndr_spurt_tags.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using sptest::make_voice;
using sptest::small_phones;

// Wraps a body in a complete spurt document and parses it, with or without a voice. The closing
// pause adds a break of 0.400 and a final mark, and that mark ends up as the last tag of the last
// word, so tests on that word have to allow for it.
struct Parsed {
  QNDR_voice *v;
  QNDR_spurt *s;
  explicit Parsed(const std::string &body, bool with_voice = true) {
    v = with_voice ? make_voice(0, small_phones()) : nullptr;
    s = QNDR_spurt_new(v);
    std::string doc = "<spurt spurt_id='t_001'>\n\t<pause>\n\t</pause>\n\t<speech>\n" + body +
                      "\n\t</speech>\n\t<pause>\n\t\t<break type='4' time='0.400'/>\n"
                      "\t\t<mark name='qndr_final'/>\n\t</pause>\n</spurt>\n";
    // Fatal assertions cannot be used in a constructor, so a failed parse is recorded and the test
    // goes on.
    EXPECT_NE(QNDR_spurt_parse(s, doc.c_str(), -1)[0], '\0');
  }
  ~Parsed() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  // Looks up the rate of the innermost sig element around word w. A length of -1 means that the
  // text runs to its terminator.
  std::string sig(int32_t w, int32_t *kind) {
    return QNDR_spurt_search_tag_attrib_type(s, w, "sig", -1, "rate", -1, kind);
  }
};

TEST(QndrSpurtTags, NestedElementsAnswerFromTheInnermost) {
  Parsed p("<sig rate='outer'> one <sig rate='inner'> two </sig> three </sig>");
  ASSERT_EQ(QNDR_spurt_no_words(p.s), 3);
  int32_t kind = -9;
  EXPECT_EQ(p.sig(0, &kind), "outer");
  // The kind tells where the word stands in the element found: OPEN for its first word, CLOSE for
  // its last, and OPENCLOSE when it is the only one.
  EXPECT_EQ(kind, QNDR_TAG_OPEN);
  EXPECT_EQ(p.sig(1, &kind), "inner");
  EXPECT_EQ(kind, QNDR_TAG_OPENCLOSE);
  EXPECT_EQ(p.sig(2, &kind), "outer");
  EXPECT_EQ(kind, QNDR_TAG_CLOSE);
  Parsed q("<sig rate='a'> one <sig rate='b'> two three </sig></sig>");
  EXPECT_EQ(q.sig(1, &kind), "b");
  EXPECT_EQ(kind, QNDR_TAG_OPEN);
  // Both elements end after this word, and the inner one still answers.
  EXPECT_EQ(q.sig(2, &kind), "b");
  EXPECT_EQ(kind, QNDR_TAG_CLOSE);
  // No such element, a missing attribute, indices outside.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(q.s, 0, "vstyle", -1, "rate", -1, &kind), "");
  // EMPTY is also the kind reported for the spurt element below, where the search succeeds, so the
  // kind alone does not tell whether something was found.
  EXPECT_EQ(kind, QNDR_TAG_EMPTY);
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(q.s, 0, "sig", -1, "pitch", -1, nullptr), "");
  // There are three words, so 4 is outside, and so is -2; -1 has a meaning of its own, shown next.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(q.s, 4, "sig", -1, "rate", -1, nullptr), "");
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(q.s, -2, "sig", -1, "rate", -1, nullptr), "");
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(nullptr, 0, "sig", -1, "rate", -1, nullptr), "");
  // Word -1 reads the element list in document order: the spurt element's attributes.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(q.s, -1, "spurt", -1, "spurt_id", -1, &kind), "t_001");
  EXPECT_EQ(kind, QNDR_TAG_EMPTY);  // the spurt element has no tag
  // In document order the outer element comes first, so the answer is "a", where a search from a
  // word inside both would give "b". The lengths 3 and 4 are those of the two names.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(q.s, -1, "sig", 3, "rate", 4, &kind), "a");
  EXPECT_EQ(kind, QNDR_TAG_OPEN);
}

TEST(QndrSpurtTags, LabelSearchesAndTheirEdges) {
  Parsed p("<usel dur_tgt='0.1 0.2' genre='news'><lex phonemes='k a'>cat</lex></usel>");
  int32_t kind;
  EXPECT_STREQ(QNDR_spurt_search_spt_tag_attrib(p.s, 0, QNDR_XML_TAG_USEL, QNDR_XML_ATT_DUR_TGT, &kind),
               "0.1 0.2");
  EXPECT_EQ(kind, QNDR_TAG_OPENCLOSE);
  EXPECT_STREQ(QNDR_spurt_search_spt_tag_attstr(p.s, 0, QNDR_XML_TAG_USEL, "genre", -1, nullptr), "news");
  // Label 10 has no name, as the id 0 below shows, so the search has nothing to look for.
  EXPECT_STREQ(QNDR_spurt_search_spt_tag_attrib(p.s, 0, 10, 0, nullptr), "");
  EXPECT_STREQ(QNDR_spurt_search_spt_tag_attrib(p.s, 0, QNDR_XML_TAG_USEL, 52, nullptr), "");
  EXPECT_EQ(QNDR_spurt_tag_name(p.s, 10), 0);
  EXPECT_EQ(QNDR_spurt_att_name(p.s, -1), 0);
  EXPECT_EQ(QNDR_spurt_tag_name(p.s, QNDR_XML_TAG_USEL), 2);
  // Starts at -1 so that the check shows the call wrote 0, meaning an element that encloses the
  // word; an empty element gives 1.
  int32_t empty = -1;
  QNDR_spurt_search_tag_attrib(p.s, 0, "lex", -1, "phonemes", -1, &empty);
  EXPECT_EQ(empty, 0);
  // The closing mark follows the word as an empty element.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib(p.s, 0, "mark", -1, "name", -1, &empty), "qndr_final");
  EXPECT_EQ(empty, 1);
  // The offset was not written in the document's mark; it equals the time of the break in the
  // closing pause.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_idx(p.s, 0, QNDR_spurt_tag_name(p.s, QNDR_XML_TAG_MARK),
                                                QNDR_spurt_att_name(p.s, QNDR_XML_ATT_OFFSET), nullptr),
               "0.400");
}

TEST(QndrSpurtTags, SettingAttributes) {
  Parsed p("<sig rate='1'> one </sig> <vstyle sing='no'> two </vstyle>");
  int32_t sig = p.s->words[0].tag_first;
  int32_t x_sig = p.s->tags[sig].xml;
  int32_t vs = -1;
  // The last word also carries the final mark, so its vstyle element is found by name and not by
  // position.
  for (int32_t t = p.s->words[1].tag_first; t < p.s->words[1].tag_first + p.s->words[1].tag_count; ++t)
    if (QNDR_spurt_xml_name(p.s, p.s->xml[p.s->tags[t].xml].name) == std::string("vstyle")) vs = p.s->tags[t].xml;
  ASSERT_GE(vs, 0);
  // Kept from before the insertion, to measure how far the second element's attributes move.
  int32_t second_first = p.s->xml[vs].att_first;
  // A new attribute on the first element moves the second element's attributes by two slots.
  int32_t pitch = QNDR_spurt_att_name(p.s, QNDR_XML_ATT_PITCH);
  int32_t slot = QNDR_spurt_insert_attrib(p.s, x_sig, pitch, "200", -1);
  // Attributes are stored as a name id followed by a value id. The element had one pair, rate, in
  // its first two slots, so the new pair starts at offset 2.
  EXPECT_EQ(slot, p.s->xml[x_sig].att_first + 2);
  EXPECT_EQ(p.s->xml[vs].att_first, second_first + 2);
  // The shifted attributes must still be reached through the updated start index.
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(p.s, 1, "vstyle", -1, "sing", -1, nullptr), "no");
  // Setting twice keeps one pair with the second value.
  int32_t count = p.s->xml[x_sig].att_count;
  // The slot is the same as before because the existing pair is reused; only its value changes.
  EXPECT_EQ(QNDR_spurt_insert_attrib(p.s, x_sig, pitch, "250", 3), slot);
  EXPECT_EQ(p.s->xml[x_sig].att_count, count);
  EXPECT_STREQ(QNDR_spurt_search_spt_tag_attrib(p.s, 0, QNDR_XML_TAG_SIG, QNDR_XML_ATT_PITCH, nullptr), "250");
  // An empty value has id 0 and reads back empty.
  QNDR_spurt_insert_attrib(p.s, x_sig, pitch, "", 0);
  // The slot holds the name id and the one after it the value id.
  EXPECT_EQ(p.s->att[slot + 1], 0);
  EXPECT_STREQ(QNDR_spurt_search_spt_tag_attrib(p.s, 0, QNDR_XML_TAG_SIG, QNDR_XML_ATT_PITCH, nullptr), "");
  // Word-level setters, by names and by labels.
  EXPECT_GE(QNDR_spurt_set_tag_attrib(p.s, 1, "vstyle", -1, "sing", -1, "yes", -1), 0);
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(p.s, 1, "vstyle", -1, "sing", -1, nullptr), "yes");
  EXPECT_GE(QNDR_spurt_set_spt_tag_attrib(p.s, 0, QNDR_XML_TAG_SIG, QNDR_XML_ATT_RATE, "2", -1), 0);
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(p.s, 0, "sig", -1, "rate", -1, nullptr), "2");
  // Word 0 is not inside a vstyle element, so there is nothing to set and the result is -1.
  EXPECT_EQ(QNDR_spurt_set_tag_attrib(p.s, 0, "vstyle", -1, "sing", -1, "x", -1), -1);
  // Refusals.
  EXPECT_EQ(QNDR_spurt_insert_attrib(p.s, -1, pitch, "1", -1), -1);
  // n_xml is one past the last element. Name id 0, tried next, stands for no name.
  EXPECT_EQ(QNDR_spurt_insert_attrib(p.s, p.s->n_xml, pitch, "1", -1), -1);
  EXPECT_EQ(QNDR_spurt_insert_attrib(p.s, x_sig, 0, "1", -1), -1);
  EXPECT_EQ(QNDR_spurt_insert_attrib(nullptr, 0, pitch, "1", -1), -1);
}

TEST(QndrSpurtTags, UnknownAttributeNames) {
  Parsed p("<sig rate='1'> one </sig>");
  // Emptied first, because the message is compared as a whole below and text left by the parse
  // would break the match.
  QNDR_buf_clear(QNDR_spurt_error(p.s));
  int32_t x = p.s->tags[p.s->words[0].tag_first].xml;
  EXPECT_GE(QNDR_spurt_insert_attribstr(p.s, x, "colour", -1, "red", -1), 0);
  EXPECT_GE(QNDR_spurt_insert_attribstr(p.s, x, "colour", 6, "blue", -1), 0);
  // Two insertions of the same unknown name leave one message, and the second value replaces the
  // first.
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(p.s)), "Unknown XML attribute: colour\n");
  // With a voice, an added unknown name gets a negative id. Without one, the id is 0 and the name
  // cannot be used.
  EXPECT_LT(QNDR_spurt_att_id(p.s, "colour", -1), 0);
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(p.s, 0, "sig", -1, "colour", -1, nullptr), "blue");
  // Without a voice an unknown name is neither added nor set.
  Parsed q("<sig rate='1'> one </sig>", false);
  x = q.s->tags[q.s->words[0].tag_first].xml;
  EXPECT_EQ(QNDR_spurt_insert_attribstr(q.s, x, "colour", -1, "red", -1), -1);
  EXPECT_EQ(QNDR_spurt_att_id(q.s, "colour", -1), 0);
  EXPECT_GE(QNDR_spurt_insert_attribstr(q.s, x, "pitch", -1, "1", -1), 0);  // a label: known
}

TEST(QndrSpurtTags, PhraseEndMarkGoesBeforeTheFinalMark) {
  Parsed p("<lex phonemes='k a'>one</lex> <lex phonemes='t'>two</lex>");
  // A copy, not a reference, since the call below changes this record and the old counts are
  // needed for comparison.
  const QNDR_spurt_word_rec before = p.s->words[1];
  int32_t final_tag = before.tag_first + before.tag_count - 1;
  // The rest relies on the final mark being the last tag of the last word, so the test stops here
  // if it is not.
  ASSERT_STREQ(QNDR_spurt_xml_attrib(p.s, p.s->tags[final_tag].xml, QNDR_spurt_att_name(p.s, QNDR_XML_ATT_NAME)),
               "qndr_final");
  ASSERT_EQ(QNDR_spurt_add_final_spurt_mark(p.s), 1);
  const QNDR_spurt_word_rec &after = p.s->words[1];
  EXPECT_EQ(after.tag_first, before.tag_first);
  EXPECT_EQ(after.tag_count, before.tag_count + 1);
  int32_t name = QNDR_spurt_att_name(p.s, QNDR_XML_ATT_NAME);
  // The new mark takes the index that the final mark had, and the final mark moves up by one.
  EXPECT_STREQ(QNDR_spurt_xml_attrib(p.s, p.s->tags[final_tag].xml, name), "qndr_spurt_final");
  EXPECT_STREQ(QNDR_spurt_xml_attrib(p.s, p.s->tags[final_tag + 1].xml, name), "qndr_final");
  EXPECT_EQ(p.s->tags[final_tag].kind, QNDR_TAG_OPENCLOSE);
  // The new mark carries the closing pause as its offset, like the final mark it precedes.
  EXPECT_STREQ(QNDR_spurt_xml_attrib(p.s, p.s->tags[final_tag].xml,
                                     QNDR_spurt_att_name(p.s, QNDR_XML_ATT_OFFSET)),
               "0.400");
  // The first word keeps its single lex tag; only the last word's run has grown.
  EXPECT_EQ(p.s->words[0].tag_count, 1);

  // Without words the mark joins the spurt-level run, with the pre-pause as offset.
  QNDR_voice *v = make_voice(0, small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  // There is no speech in this document, only a break of 0.25 in front, so no word can take the
  // mark.
  const char *doc =
      "<spurt spurt_id='e'>\n\t<pause>\n\t\t<break type='2' time='0.25'/>\n\t</pause>\n"
      "\t<speech>\n\t</speech>\n\t<pause>\n\t</pause>\n</spurt>\n";
  QNDR_spurt_parse(s, doc, -1);
  ASSERT_EQ(QNDR_spurt_add_final_spurt_mark(s), 1);
  EXPECT_EQ(s->spt_tag_count, 1);
  // Index -1 searches at spurt level. The pause is written with three decimals, 0.25 as "0.250".
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(s, -1, "mark", -1, "offset", -1, nullptr), "0.250");
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

}  // namespace
