#include "utterance/qndr_spurtxml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "tests/utterance/spurt_check.h"
#include "tests/utterance/spurt_expat.h"
#include "tests/utterance/spurt_fixture.h"
#include "tests/utterance/spurtxml_check.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"
#include "utterance/qndr_spurt_write.h"
#include "utterance/qndr_spurtxml_edit.h"

namespace {

using sptest::expat;

// A phrase as the spurt XML writer leaves it after synthesis.
const char kPhrase[] =
    "<spurt spurt_id=\"t_001\" speaker_id=\"v1\" genre=\"-\" phrases=\"1\">\n"
    "  <pause>\n"
    "    <break type=\"2\" time=\"0.100\"/>\n"
    "    <mark name=\"a\"/>\n"
    "    <break type=\"3\" time=\"0.150\"/>\n"
    "  </pause>\n"
    "  <speech>\n"
    "    <usel genre=\"g\" dur_usel=\"0.080 0.120\" dur_dsp=\"0.500 -\" f0_usel=\"100 110 120 130\""
    " tkid=\"7 8\" dur_mod=\"0.5 0.5\">\n"
    "      <lex pos=\"nn_3\" entry=\"e\" phonemes=\" . k a1 . \">\n"
    "        ka\n"
    "      </lex>\n"
    "      <mark name=\"m\"/>\n"
    "    </usel>\n"
    "    <usel dur_usel=\"0.1 0.1 0.2\" tkid=\"9 10 11 12\">\n"
    "      <lex phonemes=\" . s i1 n . \">\n"
    "        sin\n"
    "      </lex>\n"
    "    </usel>\n"
    "  </speech>\n"
    "  <pause>\n"
    "    <break type=\"4\" time=\"0.200\"/>\n"
    "    <mark name=\"p\"/>\n"
    "  </pause>\n"
    "</spurt>\n";

struct Tree {
  QNDR_spurtxml *t = QNDR_spurtxml_new();
  ~Tree() { QNDR_spurtxml_delete(t); }
  void parse(const std::string &text) {
    ASSERT_EQ(QNDR_spurtxml_parse(t, text.c_str(), static_cast<int32_t>(text.size())), 0);
    ASSERT_EQ(sptest::spurtxml_invariants(t), "");
  }
  std::string xml() { return QNDR_buf_get(QNDR_spurtxml_xml(t)); }
  std::string json() {
    QNTP_dystr *s = QNTP_dystr_new(nullptr, 256);
    QNDR_spurtxml_printl(t, s);
    std::string out = QNTP_dystr_cstr(s);
    QNTP_dystr_delete(s);
    return out;
  }
  std::string dump() {
    QNTP_dystr *s = QNTP_dystr_new(nullptr, 256);
    QNDR_spurtxml_print(t, s);
    std::string out = QNTP_dystr_cstr(s);
    QNTP_dystr_delete(s);
    return out;
  }
  QNDR_spurtxml_word *word(int32_t w) {
    return static_cast<QNDR_spurtxml_word *>(QNTP_voidparray_idx(t->words, w));
  }
  QNDR_spurtxml_mark_rec *mark(int32_t i) {
    return static_cast<QNDR_spurtxml_mark_rec *>(QNTP_voidparray_idx(t->marks, i));
  }
  std::vector<float> list(int32_t w, int32_t l) {
    std::vector<float> v;
    for (uint32_t i = 0; i < QNTP_floatarray_sz(word(w)->lists[l]); ++i)
      v.push_back(QNTP_floatarray_idx(word(w)->lists[l], i));
    return v;
  }
};

// Python's expat and json judge the tree's XML and JSON and hold them to each other.
std::string python_judge(Tree &tree) {
  qntest::TempFile x("spurtxml_x"), j("spurtxml_j");
  EXPECT_TRUE(qntest::write_file(x.path, tree.xml()));
  EXPECT_TRUE(qntest::write_file(j.path, tree.json()));
  int status = 0;
  std::string out = qntest::run_output(std::string(QN_PYTHON3) + " " + QN_TEST_REF_DIR +
                                           "/spurtxml_tree_check.py " + x.path + " " + j.path,
                                       &status);
  return status == 0 ? "" : out + " (the check exited with " + std::to_string(status) + ")";
}

TEST(QndrSpurtxml, ReadsPausesWordsValuesAndMarks) {
  Tree tr;
  tr.parse(kPhrase);
  QNDR_spurtxml *t = tr.t;
  EXPECT_EQ(t->n_words, 2);
  EXPECT_EQ(t->n_marks, 3);
  EXPECT_FLOAT_EQ(t->pre_pause, 0.25f);
  EXPECT_EQ(t->pre_type, 3);  // the last break of the pre-pause
  EXPECT_FLOAT_EQ(t->pst_pause, 0.2f);
  EXPECT_EQ(t->pst_type, 4);
  EXPECT_STREQ(QNDR_spurtxml_word_text(tr.word(0)), "ka");
  EXPECT_STREQ(QNDR_spurtxml_word_text(tr.word(1)), "sin");
  EXPECT_EQ(tr.list(0, QNDR_SPURTXML_DUR_USEL), (std::vector<float>{0.08f, 0.12f}));
  EXPECT_EQ(tr.list(0, QNDR_SPURTXML_DUR_DSP), (std::vector<float>{0.5f, QNDR_SPURTXML_UNKNOWN}));
  EXPECT_EQ(tr.list(0, QNDR_SPURTXML_F0_USEL), (std::vector<float>{100, 110, 120, 130}));
  EXPECT_EQ(QNTP_strarray_sz(tr.word(0)->phonemes), 4u);  // . k a1 .
  EXPECT_STREQ(tr.word(0)->pos, "nn_3");
  EXPECT_STREQ(tr.word(0)->entry, "e");
  EXPECT_EQ(tr.word(0)->nr_phones, 2);
  EXPECT_EQ(tr.word(1)->nr_phones, 3);  // four token ids: the last word holds the final unit
  // Marks with the word that holds them: the pre-pause, word 0, the post-pause.
  EXPECT_STREQ(tr.mark(0)->name, "a");
  EXPECT_EQ(tr.mark(0)->word, -1);
  EXPECT_EQ(tr.mark(1)->word, 0);
  EXPECT_EQ(tr.mark(2)->word, 2);
  // Attributes the tree does not know stay with their element.
  EXPECT_STREQ(QNTP_str2str_lookup(tr.word(0)->usel_others, "dur_mod", -1), "0.5 0.5");
  EXPECT_STREQ(QNTP_str2str_lookup(tr.word(0)->usel_others, "genre", -1), "g");
}

TEST(QndrSpurtxml, WritesValuesByPositionAndReadsItsOwnOutput) {
  Tree tr;
  tr.parse(std::string("<doc>") + kPhrase + "</doc>");
  std::string xml = tr.xml();
  EXPECT_NE(xml.find("<usel f0_usel=\"100.000 110.000 120.000 130.000\" dur_usel=\"0.080 0.120\" "
                     "dur_dsp=\"0.500 -\" tkid=\"7 8\" genre=\"g\" dur_mod=\"0.5 0.5\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<lex phonemes=\". k a1 .\" pos=\"nn_3\" entry=\"e\">\n                ka\n"),
            std::string::npos);
  EXPECT_NE(xml.find("<break type=\"2\" time=\"0.100\"/>"), std::string::npos);
  EXPECT_EQ(xml.rfind("<spurt spurt_id=\"t_001\" speaker_id=\"v1\" genre=\"-\" phrases=\"1\">\n", 0), 0u);
  EXPECT_EQ(expat(xml), "");
  // Wrapped or bare, and read again from its own output, the tree is the same.
  Tree bare, again;
  bare.parse(kPhrase);
  EXPECT_EQ(bare.xml(), xml);
  again.parse(xml);
  EXPECT_EQ(again.xml(), xml);
  EXPECT_EQ(python_judge(again), "");
}

TEST(QndrSpurtxml, AudioIsWrittenFirst) {
  Tree tr;
  tr.parse("<spurt phrases='2' audio='x.wav' spurt_id='s'><pause/><speech/><pause/></spurt>");
  EXPECT_EQ(tr.xml().rfind("<spurt audio=\"x.wav\" spurt_id=\"s\" phrases=\"2\">", 0), 0u) << tr.xml();
  // A spurt element with nothing to write still starts "<spurt ", where the reader begins.
  tr.parse("<spurt><pause><break time='0.1'/></pause></spurt>");
  EXPECT_EQ(tr.xml().rfind("<spurt >\n", 0), 0u) << tr.xml();
}

TEST(QndrSpurtxml, BreakTypesOfThePauses) {
  Tree tr;
  tr.parse("<spurt a='1'><pause><break time='0.1' type='1'/><break time='0.1' type='2'/></pause>"
           "<speech/><pause><break time='0.2' type='3'/><break time='0.3' type='4'/></pause></spurt>");
  EXPECT_FLOAT_EQ(tr.t->pre_pause, 0.2f);
  EXPECT_EQ(tr.t->pre_type, 2);
  EXPECT_FLOAT_EQ(tr.t->pst_pause, 0.5f);
  EXPECT_EQ(tr.t->pst_type, 3);
  // A break without a type counts 0.
  tr.parse("<spurt a='1'><pause><break time='0.1'/></pause><speech/><pause><break time='0.2'/></pause></spurt>");
  EXPECT_EQ(tr.t->pre_type, 0);
  EXPECT_EQ(tr.t->pst_type, 0);
}

TEST(QndrSpurtxml, ElementsOutOfPlaceAreKeptWithoutEffect) {
  Tree tr;
  // A usel outside speech, a lex outside a usel, a second lex in a usel, a break in the speech:
  // none becomes the current element, so what they hold goes to the element around them.
  tr.parse("<spurt a='1'><pause><usel dur_usel='0.1'><lex phonemes='k'>x</lex></usel></pause>"
           "<speech><lex phonemes='a'>y</lex><break time='0.5'/>"
           "<usel><lex pos='p'>z</lex><lex pos='q'>w</lex></usel></speech><pause/></spurt>");
  EXPECT_EQ(tr.t->n_words, 1);
  EXPECT_STREQ(QNDR_spurtxml_word_text(tr.word(0)), "z");
  EXPECT_STREQ(tr.word(0)->pos, "p");
  EXPECT_FLOAT_EQ(tr.t->pre_pause, 0.0f);
  std::string xml = tr.xml();
  for (const char *kept : {"<usel dur_usel=\"0.1\"/>", "<lex phonemes=\"a\"/>", "<lex pos=\"q\"/>",
                           "<break time=\"0.5\"/>", "    </usel>\n        y\n    </speech>"})
    EXPECT_NE(xml.find(kept), std::string::npos) << kept << "\n" << xml;
  EXPECT_EQ(expat(xml), "");
  EXPECT_EQ(python_judge(tr), "");
}

TEST(QndrSpurtxml, ValueListsKeepTheirUnknowns) {
  Tree tr;
  tr.parse("<spurt a='1'><pause/><speech><usel dur_usel='0.1 - 0.2' f0_dsp='x 1'><lex>a</lex></usel>"
           "</speech><pause/></spurt>");
  EXPECT_EQ(tr.list(0, QNDR_SPURTXML_DUR_USEL), (std::vector<float>{0.1f, QNDR_SPURTXML_UNKNOWN, 0.2f}));
  // A token without a digit is no value either.
  EXPECT_EQ(tr.list(0, QNDR_SPURTXML_F0_DSP), (std::vector<float>{QNDR_SPURTXML_UNKNOWN, 1.0f}));
  EXPECT_NE(tr.xml().find("dur_usel=\"0.100 - 0.200\""), std::string::npos);
  EXPECT_NE(tr.xml().find("f0_dsp=\"- 1.000\""), std::string::npos);
}

// Parses the text into a spurt and brings it to phone XML.
struct Read {
  QNDR_voice *v = sptest::make_voice(0, sptest::small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  explicit Read(const std::string &text) {
    QNDR_spurt_parse(s, text.c_str(), static_cast<int32_t>(text.size()));
    QNDR_spurt_set_pronunciations(s);
    sptest::syllables_from_marks(s);
    QNDR_spurt_set_status(s, QNDR_SPURT_SYL_END);
    QNDR_spurt_parse_phonexml(s);
  }
  ~Read() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  // What synthesis reads: words, phones, the groups of each phone, pauses and marks.
  std::string view() {
    std::string out;
    char b[160];
    snprintf(b, sizeof b, "pauses %.3f %d %.3f %d\n", QNDR_spurt_pre_pau(s), s->pre_break,
             QNDR_spurt_pst_pau(s), s->pst_break);
    out += b;
    for (int32_t w = 0; w < QNDR_spurt_no_words(s); ++w) {
      out += std::string("word ") + QNDR_spurt_word(s, w) + " tkid " +
             QNDR_spurt_search_tag_attrib_type(s, w, "usel", -1, "tkid", -1, nullptr) + "\n";
    }
    for (int32_t p = 0; p < QNDR_spurt_no_phones(s); ++p) {
      const QNDR_spurt_phone_rec &ph = s->phones[p];
      snprintf(b, sizeof b, "%s%d %d | %.3f %.3f %.3f | %.3f %.3f %.3f %.3f | %.3f %.3f | %.3f\n",
               QNDR_spurt_phone(s, p), ph.stress, ph.sylpos, ph.tgt.dur, ph.tgt.f0h1, ph.tgt.lognrg,
               ph.dsp.dur, ph.dsp.f0h1, ph.dsp.f0h2, ph.dsp.lognrg, ph.mod.dur, ph.voc.f0h2, ph.reverb);
      out += b;
    }
    int32_t mark = QNDR_spurt_tag_name(s, QNDR_XML_TAG_MARK);
    for (int32_t t = 0; t < s->n_tag; ++t)
      if (s->xml[s->tags[t].xml].name == mark)
        out += std::string("mark ") + QNDR_spurt_xml_attrib(s, s->tags[t].xml, QNDR_spurt_att_name(s, QNDR_XML_ATT_NAME)) +
               " " + QNDR_spurt_xml_attrib(s, s->tags[t].xml, QNDR_spurt_att_name(s, QNDR_XML_ATT_OFFSET)) + "\n";
    return out;
  }
};

TEST(QndrSpurtxml, AnUnchangedTreeReadsAsItsDocument) {
  // A synthesised phrase from the spurt XML writer, with every group.
  Read first("<spurt spurt_id='q'><pause><break time='0.1' type='2'/><mark name='a'/></pause><speech>"
             "<lex phonemes='k a1 t .'>cat</lex><mark name='m'/><lex phonemes='s i1 . n o2 .'>sino</lex>"
             "</speech><pause><break time='0.2' type='4'/><mark name='z'/><break time='0.1' type='1'/></pause></spurt>");
  for (int32_t p = 0; p < QNDR_spurt_no_phones(first.s); ++p) {
    QNDR_spurt_phone_rec &ph = first.s->phones[p];
    float k = static_cast<float>(p + 1);
    ph.tgt = {0.05f * k, 100 + k, 101 + k, 0, 60 + k, 0, 0, 0};
    ph.dsp = {0.9f, 1.1f, 1.2f, 0, 2.0f, 0, 0, 0};
    ph.voc = {0.07f, 90, 91 + k, 0, 50, 0, 0, 0};
    ph.mod = {0.5f, 1.5f, 2.0f, 0, 1.5f, 0, 0, 0};
    ph.usel_dur = 0.06f * k;
    ph.reverb = 0.125f;
  }
  QNDR_spurt_set_status(first.s, QNDR_SPURT_LTC_END);
  QNDR_spurt_set_spurtxml(first.s);
  std::string written = QNTP_dystr_cstr(QNDR_spurt_spurtxml(first.s));
  Tree tr;
  tr.parse(written);
  EXPECT_EQ(tr.t->n_words, 2);
  EXPECT_EQ(tr.word(1)->nr_phones, 4);
  Read direct(written), through(tr.xml());
  EXPECT_EQ(through.view(), direct.view());
  EXPECT_NE(direct.view().find("mark z 0.200"), std::string::npos) << direct.view();
  EXPECT_EQ(python_judge(tr), "");
}

TEST(QndrSpurtxml, AnEmptyBreakHasItsRecord) {
  Tree tr;
  tr.parse("<spurt a='1'><pause><break/><break time='0.1' type='2'/><break/></pause><speech/>"
           "<pause><break/></pause></spurt>");
  EXPECT_FLOAT_EQ(tr.t->pre_pause, 0.1f);
  EXPECT_EQ(tr.t->pre_type, 0);  // the last break, without a type
  EXPECT_EQ(tr.t->pst_type, 0);
  EXPECT_NE(tr.xml().find("<break time=\"0.000\"/>"), std::string::npos) << tr.xml();
  EXPECT_EQ(python_judge(tr), "");
}

TEST(QndrSpurtxml, CharacterDataOutsideEveryElementIsDropped) {
  Tree tr;
  tr.parse("before <x>in x</x> <spurt a='1'>root <pause/><speech>s <usel><lex>a &amp; b&amp;c</lex></usel>"
           "</speech><pause/></spurt> after &amp; more");
  EXPECT_STREQ(QNDR_spurtxml_word_text(tr.word(0)), "a & b&c");
  std::string xml = tr.xml();
  EXPECT_EQ(xml.find("before"), std::string::npos);
  EXPECT_EQ(xml.find("after"), std::string::npos);
  EXPECT_EQ(xml.find("in x"), std::string::npos);
  EXPECT_NE(xml.find("    root\n</spurt>"), std::string::npos) << xml;
  EXPECT_EQ(python_judge(tr), "");
}

TEST(QndrSpurtxml, NumbersArePrintedWithinBounds) {
  Tree tr;
  tr.parse("<spurt a='1'><pause><break time='1e30' type='99999999999'/></pause><speech>"
           "<usel dur_usel='3e38 -3e38 1e99'><lex>a</lex></usel></speech><pause/></spurt>");
  std::string xml = tr.xml();
  EXPECT_NE(xml.find("time=\"1000000000.000\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("dur_usel=\"1000000000.000 -1000000000.000 -\""), std::string::npos) << xml;
  EXPECT_EQ(expat(xml), "");
  EXPECT_EQ(python_judge(tr), "");
}

TEST(QndrSpurtxml, TextsAndValuesAreEscaped) {
  Tree tr;
  tr.parse("<spurt spurt_id='a&quot;b&apos;c&lt;&amp;&gt;'><pause><mark name='m&#10;1'/></pause><speech>"
           "<usel note='&lt;x&gt;'><lex pos='&amp;'>x&lt;y&amp;z</lex></usel></speech><pause/></spurt>");
  std::string xml = tr.xml();
  std::string events = expat(xml, true);
  EXPECT_NE(events.find("S spurt spurt_id=a\"b'c<&>\n"), std::string::npos) << events;
  EXPECT_NE(events.find("S mark name=m\\n1\n"), std::string::npos) << events;
  EXPECT_NE(events.find("S usel note=<x>\n"), std::string::npos) << events;
  EXPECT_NE(events.find("T x<y&z\n"), std::string::npos) << events;
  // The spurt XML reader takes the same texts.
  QNDR_voice *v = sptest::make_voice(0, sptest::small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  ASSERT_NE(QNDR_spurt_parse(s, xml.c_str(), -1)[0], '\0');
  EXPECT_STREQ(QNDR_spurt_word(s, 0), "x<y&z");
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(s, 0, "usel", -1, "note", -1, nullptr), "<x>");
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(s, -1, "spurt", -1, "spurt_id", -1, nullptr), "a\"b'c<&>");
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
  EXPECT_EQ(python_judge(tr), "");
}

TEST(QndrSpurtxml, DumpsAndTheEmptyTree) {
  Tree tr;
  EXPECT_EQ(tr.dump(), "empty\n");
  EXPECT_EQ(tr.json(), "{\"spurtxml\":[{\"empty spurt\":{}}]}");
  EXPECT_EQ(tr.xml(), "");
  EXPECT_EQ(python_judge(tr), "");
  tr.parse(kPhrase);
  std::string dump = tr.dump();
  // Its lines without their indentation.
  std::string flat;
  for (size_t at = 0; at < dump.size();) {
    size_t nl = dump.find('\n', at);
    size_t b = dump.find_first_not_of(' ', at);
    flat += dump.substr(b, nl - b) + "|";
    at = nl + 1;
  }
  for (const char *lines : {"spurt:|audio: |spurt_id: t_001|speaker_id: v1|", "other attributes:|phrases: 1|",
                            "break:|time: 0.100    type: 2|", "mark:|index: 0|word index: -1|name: a|",
                            "usel:|index: 0|nr_phones: 2|duration: 0.280|word: ka|f0_tgt: |",
                            "dur_usel: 0.080 0.120|", "tkid: 7 8|other usel attributes:|genre: g|",
                            "lex:|phonemes: . k a1 .|pos: nn_3|lex_entry: e|text: ka|",
                            "mark:|index: 2|word index: 2|name: p|"})
    EXPECT_NE(flat.find(lines), std::string::npos) << lines << "\n" << dump;
  EXPECT_EQ(python_judge(tr), "");
  // A tree that read nothing again after a clear.
  QNDR_spurtxml_clear(tr.t);
  EXPECT_EQ(tr.dump(), "empty\n");
  EXPECT_EQ(QNDR_spurtxml_get_nr_words(tr.t), 0);
}

TEST(QndrSpurtxml, NullArguments) {
  EXPECT_EQ(QNDR_spurtxml_parse(nullptr, "x", -1), -1);
  Tree tr;
  EXPECT_EQ(QNDR_spurtxml_parse(tr.t, nullptr, -1), -1);
  EXPECT_EQ(QNDR_spurtxml_xml(nullptr), nullptr);
  QNDR_spurtxml_print(nullptr, nullptr);
  QNDR_spurtxml_printl(nullptr, nullptr);
  QNDR_spurtxml_clear(nullptr);
  QNDR_spurtxml_delete(nullptr);
  EXPECT_EQ(QNDR_spurtxml_element_set_attrib(nullptr, "a", "b"), 0);
  EXPECT_EQ(QNDR_spurtxml_element_get_val(nullptr, 0), nullptr);
  EXPECT_EQ(QNDR_spurtxml_word_get_usel_val(nullptr, 0), nullptr);
  EXPECT_EQ(QNDR_spurtxml_element_nr_attributes(nullptr), 0);
  QNDR_spurtxml_element_delete(nullptr);
  QNDR_spurtxml_element_remove(nullptr, nullptr);
}

TEST(QndrSpurtxml, CorruptDocuments) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<sig>";
  const std::vector<std::string> docs = {
      "",
      "<spurt",
      "<spurt a='1'><pause><break time='0.1'",
      "<spurt a='1'><pause><mark name='x'/></pause><speech><usel tkid='1 2'><lex>a</lex>",
      "</spurt></pause></usel><spurt a='1'></lex></spurt></spurt>",
      "<spurt a='1'><spurt b='2'><pause/></spurt><pause><pause><pause/></pause></pause></spurt>",
      "<spurt a='1'><pause/><speech><usel><usel><lex><lex>a</lex></lex></usel></usel></speech></spurt>",
      "<spurt a='1'><pause/><speech><usel dur_usel='1 2 3' f0_usel='1' tkid=''><lex phonemes=''>a"
      "</lex></usel></speech><speech><usel/></speech><pause/><pause/></spurt>",
      "<SPURT a='1'><PAUSE><BREAK time='x' type='y'/></PAUSE><Speech><USEL><LEX>a</lex></usel></speech></spurt>",
      "<spurt a='1' a='2' b=\"&#0;&#xD800;&#1114112;&bogus;\"><pause>&#1;</pause></spurt>",
      "<spurt a='1'><pause><mark/><mark name=''/></pause><speech>\xff\xfe<usel>\xc3<lex>\xe2\x82</lex></usel>"
      "</speech></spurt>",
      "<spurt a='1'><pause/><speech>" + deep + "<usel><lex>deep</lex></usel></speech><pause/></spurt>",
      "<doc><doc><spurts><xml><spurt a='1'><pause/></spurt></xml></spurts></doc></doc><spurt b='2'/>",
      "<spurt a='1'><!-- <usel> --><![CDATA[<lex>x</lex>]]><pause/><?pi x?><speech/></spurt>",
  };
  Tree tr;
  for (const std::string &d : docs) {
    SCOPED_TRACE(d.substr(0, 120));
    tr.parse(d);
    std::string xml = tr.xml();
    std::string json = tr.json();
    std::string dump = tr.dump();
    // What the tree writes is read back into a tree that holds together.
    Tree again;
    again.parse(xml);
    EXPECT_EQ(python_judge(tr), "");
  }
  // The deep document's word lies below the depth that reading allows: dropped with it.
  tr.parse(docs[11]);
  EXPECT_EQ(tr.t->n_words, 0);
  tr.parse(docs[12]);
  EXPECT_TRUE(tr.t->root != nullptr);
  EXPECT_EQ(tr.xml().rfind("<spurt a=\"1\">", 0), 0u);
}

}  // namespace
