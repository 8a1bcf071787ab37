#include "utterance/qndr_spurt_write.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/utterance/spurt_check.h"
#include "tests/utterance/spurt_expat.h"
#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

using sptest::expat;
using sptest::make_voice;
using sptest::small_phones;

std::string doc(const std::string &pre, const std::string &speech, const std::string &post,
                const std::string &spurt_atts = "spurt_id='t_001' phrases='1'") {
  return "<spurt " + spurt_atts + ">\n<pause>\n" + pre + "\n</pause>\n<speech>\n" + speech +
         "\n</speech>\n<pause>\n" + post + "\n</pause>\n</spurt>\n";
}

// A lattice whose slots 0 to slots - 1 hold the token ids 100 + unit.
int32_t g_slots = 0;
QNDR_voice_parts lattice_parts() {
  QNDR_voice_parts p = sptest::recording_parts();
  p.ltcmgr_unit_tkid = [](const QNDR_ltcmgr *, int32_t unit, int32_t *tkid) {
    if (unit < 0 || unit >= g_slots) return 0;
    *tkid = 100 + unit;
    return 1;
  };
  return p;
}
const QNDR_voice_parts kLatticeParts = lattice_parts();

struct Writer {
  QNDR_voice *v;
  QNDR_spurt *s;
  explicit Writer(int unittype = 0) {
    v = make_voice(unittype, small_phones());
    QNDR_voice_set_parts(v, &kLatticeParts);
    s = QNDR_spurt_new(v);
  }
  ~Writer() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  void parse(const std::string &text) {
    QNDR_spurt_clear(s);
    ASSERT_NE(QNDR_spurt_parse(s, text.c_str(), static_cast<int32_t>(text.size()))[0], '\0');
  }
  // Pronunciations, then syllables from their marks (status 6).
  void syllabify() {
    QNDR_spurt_set_pronunciations(s);
    ASSERT_TRUE(sptest::syllables_from_marks(s));
    QNDR_spurt_set_status(s, QNDR_SPURT_SYL_END);
  }
  std::string write() {
    EXPECT_EQ(QNDR_spurt_set_spurtxml(s), 1);
    return QNTP_dystr_cstr(QNDR_spurt_spurtxml(s));
  }
  // The expat events of the written text.
  std::vector<std::string> events() {
    std::string dump = expat(write(), true);
    std::vector<std::string> out;
    size_t at = 0;
    while (at < dump.size()) {
      size_t nl = dump.find('\n', at);
      if (nl == std::string::npos) nl = dump.size();
      out.push_back(dump.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
};

// The attributes of the first start event of an element name, from expat's view.
std::string start_of(const std::vector<std::string> &ev, const std::string &name, int nth = 0) {
  for (const std::string &e : ev)
    if (e.rfind("S " + name + " ", 0) == 0 || e == "S " + name)
      if (nth-- == 0) return e;
  return "";
}

std::vector<std::string> only(const std::vector<std::string> &ev, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &e : ev)
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

const char kWord[] =
    "<usel genre='g' exclude='x' dur_usel='0.1' tkid='3 4' f0_mod='2 2'>"
    "<lex pos='nn_3' phonemes='k a1 . t i2 .' entry='e'>kati</lex></usel>";

TEST(QndrSpurtWrite, AFreshlyParsedSpurtKeepsItsMarkupButNoPhoneValues) {
  Writer w;
  g_slots = 50;
  w.parse(doc("<break time='0.1' type='3'/>", kWord, "<break time='0.2' type='4'/>",
              "spurt_id='t_001' audio='a.wav' phrases='1' genre='news'"));
  std::vector<std::string> ev = w.events();
  ASSERT_FALSE(ev.empty());
  // The spurt element: audio, spurt_id, speaker_id and genre first, the others after.
  EXPECT_EQ(start_of(ev, "spurt"), "S spurt audio=a.wav genre=news phrases=1 speaker_id= spurt_id=t_001");
  std::string written = w.write();
  EXPECT_LT(written.find("audio="), written.find("phrases="));
  EXPECT_EQ(start_of(ev, "usel"), "S usel exclude=x genre=g");
  EXPECT_EQ(start_of(ev, "lex"), "S lex entry=e pos=nn_3");
  EXPECT_EQ(only(ev, "T "), std::vector<std::string>{"T kati"});
  EXPECT_EQ(only(ev, "S break"),
            (std::vector<std::string>{"S break time=0.100 type=3", "S break time=0.200 type=4"}));
  // A spurt without a spurt_id or genre gets the defaults.
  w.parse(doc("", "<lex>x</lex>", "", "phrases='2'"));
  EXPECT_EQ(start_of(w.events(), "spurt"), "S spurt genre=- phrases=2 speaker_id= spurt_id=unknown");
}

TEST(QndrSpurtWrite, PhonemesFollowTheSyllables) {
  Writer w;
  w.parse(doc("", std::string(kWord) + "<lex phonemes='s i1 n'>sin</lex>", ""));
  QNDR_spurt_set_pronunciations(w.s);
  // Before syllabification: the marks and stress digits of the pronunciation as given.
  std::vector<std::string> ev = w.events();
  EXPECT_EQ(start_of(ev, "lex", 0), "S lex entry=e phonemes= k a1 . t i2 pos=nn_3");
  EXPECT_EQ(start_of(ev, "lex", 1), "S lex phonemes= . s i1 n");
  // After it: " . " before every syllable, the stress digit after each nucleus, and the last word
  // closed by " . ".
  ASSERT_TRUE(sptest::syllables_from_marks(w.s));
  QNDR_spurt_set_status(w.s, QNDR_SPURT_SYL_END);
  ev = w.events();
  EXPECT_EQ(start_of(ev, "lex", 0), "S lex entry=e phonemes= . k a1 . t i2 pos=nn_3");
  EXPECT_EQ(start_of(ev, "lex", 1), "S lex phonemes= . s i1 n . ");
  // Read back, the pronunciations give the same phones, stresses and syllable ends.
  std::string first = w.write();
  Writer r;
  r.parse(first);
  QNDR_spurt_set_pronunciations(r.s);
  ASSERT_EQ(QNDR_spurt_no_phones(r.s), 7);
  for (int32_t p = 0; p < 7; ++p) {
    EXPECT_EQ(r.s->phones[p].pid, w.s->phones[p].pid) << p;
    EXPECT_EQ(r.s->phones[p].stress, w.s->phones[p].stress) << p;
  }
  EXPECT_EQ(r.s->phones[1].sylpos, -1);  // a1 ends "ka"
  EXPECT_EQ(r.s->phones[3].sylpos, -1);  // i2 ends "ti", marked by the next word's " . "
  EXPECT_EQ(r.s->phones[6].sylpos, -1);
}

// A stress digit on a consonant stays as given until the syllables are made; from then on only a
// syllable's nucleus carries one, the syllable's stress.
TEST(QndrSpurtWrite, StressDigitsAfterSyllablesOnlyOnNuclei) {
  Writer w;
  w.parse(doc("", "<lex phonemes='k1 a2 t1 . s i1 n1'>katsin</lex>", ""));
  QNDR_spurt_set_pronunciations(w.s);
  EXPECT_EQ(start_of(w.events(), "lex", 0), "S lex phonemes= k1 a2 t1 . s i1 n1");
  ASSERT_TRUE(sptest::syllables_from_marks(w.s));
  ASSERT_EQ(w.s->phones[1].sylpos, 1);
  ASSERT_EQ(w.s->phones[4].sylpos, 1);
  QNDR_spurt_set_status(w.s, QNDR_SPURT_SYL_END);
  EXPECT_EQ(start_of(w.events(), "lex", 0), "S lex phonemes= . k a2 t . s i1 n . ");
}

TEST(QndrSpurtWrite, MarksInThePrePauseKeepTheirTimes) {
  Writer w;
  w.parse(doc("<break time='0.1' type='2'/><mark name='a'/><break time='0.2' type='2'/>"
              "<mark name='b'/><break time='0.2' type='2'/>",
              "<lex>cat</lex>", "<break time='0.3'/>"));
  std::vector<std::string> ev = w.events();
  std::vector<std::string> pre(ev.begin(), ev.begin() + 13);
  EXPECT_EQ(pre, (std::vector<std::string>{"S spurt genre=- phrases=1 speaker_id= spurt_id=t_001",
                                           "S pause", "S break time=0.100 type=2", "E break",
                                           "S mark name=a", "E mark", "S break time=0.200 type=2",
                                           "E break", "S mark name=b", "E mark",
                                           "S break time=0.200 type=2", "E break", "E pause"}))
      << w.write();
}

TEST(QndrSpurtWrite, MarksAfterWordsAndInThePostPause) {
  Writer w;
  w.parse(doc("", "<lex>cat</lex><mark name='m0'/><lex>sit</lex>",
              "<mark name='p0'/><break time='0.2' type='3'/><mark name='p1'/><break time='0.3' type='4'/>"));
  std::vector<std::string> ev = w.events();
  // m0 follows cat inside cat's usel; p0 (offset 0) inside the last usel; p1 after 0.2 s.
  std::vector<std::string> marks = only(ev, "S mark");
  EXPECT_EQ(marks, (std::vector<std::string>{"S mark name=m0", "S mark name=p0", "S mark name=p1"}));
  std::string xml = w.write();
  EXPECT_LT(xml.find("cat"), xml.find("m0"));
  EXPECT_LT(xml.find("m0"), xml.find("</usel>"));
  EXPECT_LT(xml.find("sit"), xml.find("p0"));
  EXPECT_LT(xml.find("p0"), xml.find("</speech>"));
  EXPECT_EQ(only(ev, "S break"),
            (std::vector<std::string>{"S break time=0.000 type=0", "S break time=0.200 type=3",
                                      "S break time=0.300 type=3"}));
  // Read back: the same marks on the same words with the same offsets, the same pauses.
  Writer r;
  r.parse(xml);
  EXPECT_FLOAT_EQ(QNDR_spurt_pst_pau(r.s), 0.5f);
  EXPECT_EQ(QNDR_spurt_pst_break(r.s), 3);
  EXPECT_EQ(r.s->words[0].tag_count, 3);  // usel, lex, m0
  EXPECT_EQ(r.write(), xml);
}

TEST(QndrSpurtWrite, AnInWordMarkOffsetIsANumber) {
  Writer w;
  w.parse(doc("", "<lex>cat</lex><mark name='m'/><mark name='n'/>", "<break time='0.2'/>"));
  // Offsets written as "0" and "0.0" (not the reader's "0.000") still mean right after the word.
  int32_t mark = QNDR_spurt_tag_name(w.s, QNDR_XML_TAG_MARK);
  int32_t offset = QNDR_spurt_att_name(w.s, QNDR_XML_ATT_OFFSET);
  const char *values[] = {"0", "0.0"};
  int k = 0;
  for (int32_t x = 0; x < w.s->n_xml; ++x)
    if (w.s->xml[x].name == mark) QNDR_spurt_insert_attrib(w.s, x, offset, values[k++], -1);
  ASSERT_EQ(k, 2);
  std::string xml = w.write();
  EXPECT_LT(xml.find("name=\"n\""), xml.find("</usel>")) << xml;
}

TEST(QndrSpurtWrite, ASpurtWithoutWordsWritesItsPendingMarksInThePostPause) {
  Writer w;
  w.parse(doc("<break time='0.25' type='1'/>", "<sig rate='2'> ", "<break time='0.1' type='4'/>"));
  ASSERT_EQ(QNDR_spurt_no_words(w.s), 0);
  ASSERT_EQ(QNDR_spurt_add_final_spurt_mark(w.s), 1);
  std::vector<std::string> ev = w.events();
  // Its offset is the end of the pre-pause, that is the start of the post-pause.
  std::vector<std::string> tail(ev.end() - 7, ev.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"S pause", "S mark name=qndr_spurt_final", "E mark",
                                            "S break time=0.100 type=4", "E break", "E pause",
                                            "E spurt"}))
      << w.write();
}

// Prosody targets, chosen units and the values of signal processing, vocoder and modification,
// as a synthesis would leave them.
void fill_values(QNDR_spurt *s) {
  for (int32_t p = 0; p < s->n_phone; ++p) {
    QNDR_spurt_phone_rec &ph = s->phones[p];
    float k = static_cast<float>(p + 1);
    ph.tgt = {0.05f * k, 100.0f + k, 101.0f + k, 0.0f, 60.0f + k, 0, 0, 0};
    ph.dsp = {0.9f, 1.1f, 1.2f, 0.0f, 0.0f, 0, 0, 0};
    ph.voc = {0.07f * k, 90.0f, 91.0f, 0.0f, 50.0f, 0, 0, 0};
    ph.mod = {0.5f, 0.0f, 2.0f, 0.0f, 1.5f, 0, 0, 0};
    ph.usel_dur = 0.06f * k;
    ph.usel_f0h1 = 110.0f;
    ph.usel_f0h2 = 111.0f;
    ph.usel_lognrg = 70.0f;
    ph.reverb = 0.25f;
    ph.dur = 0.065f * k;
  }
  s->phones[1].tgt.dur = 0.0f;  // not set: written "-"
}

TEST(QndrSpurtWrite, ValueListsByStatus) {
  Writer w;
  g_slots = 3;  // units 0 to 2 only
  w.parse(doc("", "<lex phonemes='k a1 t .'>cat</lex><lex phonemes='s i1 n .'>sin</lex>", ""));
  w.syllabify();
  fill_values(w.s);
  QNDR_spurt_set_status(w.s, QNDR_SPURT_PROS_END);
  std::vector<std::string> ev = w.events();
  EXPECT_EQ(start_of(ev, "usel"), "S usel dur_tgt=0.050 - 0.150 f0_tgt=101.000 102.000 102.000 103.000 "
                                  "103.000 104.000 nrg_tgt=61.000 62.000 63.000");
  QNDR_spurt_set_status(w.s, QNDR_SPURT_LTC_END);
  ev = w.events();
  std::string usel = start_of(ev, "usel", 0);
  for (const char *name : {"dur_usel=0.060 0.120 0.180", "f0_usel=110.000 111.000", "nrg_usel=70.000",
                           "dur_mod=0.500", "f0_mod=- 2.000", "dur_voc=0.070 0.140", "f0_dsp=1.100 1.200",
                           "nrg_dsp=- - -", "rev_dsp=250.000 250.000 250.000", "dur_fin=0.065 0.130"})
    EXPECT_NE(usel.find(name), std::string::npos) << name << " in " << usel;
  // Token ids: cat holds units 0 to 2, sin units 3 to 6 (the last takes the final unit), and
  // the lattice has slots 0 to 2 only.
  EXPECT_NE(usel.find("tkid=100 101 102"), std::string::npos) << usel;
  EXPECT_EQ(start_of(ev, "usel", 1).find("tkid"), std::string::npos) << start_of(ev, "usel", 1);
  g_slots = 5;
  EXPECT_NE(start_of(w.events(), "usel", 1).find("tkid=103 104 - -"), std::string::npos);
  // Read back, the groups that synthesis reads come back as they were.
  std::string xml = w.write();
  Writer r;
  r.parse(xml);
  r.syllabify();
  ASSERT_EQ(QNDR_spurt_parse_phonexml(r.s), 1);
  for (int32_t p = 0; p < 6; ++p) {
    const QNDR_spurt_phone_rec &a = w.s->phones[p], &b = r.s->phones[p];
    EXPECT_FLOAT_EQ(b.tgt.dur, a.tgt.dur) << p;
    EXPECT_FLOAT_EQ(b.tgt.f0h2, a.tgt.f0h2) << p;
    EXPECT_FLOAT_EQ(b.dsp.f0h1, a.dsp.f0h1) << p;
    EXPECT_FLOAT_EQ(b.voc.dur, a.voc.dur) << p;
    EXPECT_FLOAT_EQ(b.mod.f0h2, a.mod.f0h2) << p;
    EXPECT_FLOAT_EQ(b.reverb, a.reverb) << p;
  }
  // The output values of the earlier synthesis are emptied on reading, and writing again makes
  // each attribute once: no copy of a generated name beside the generated one.
  fill_values(r.s);
  QNDR_spurt_set_status(r.s, QNDR_SPURT_LTC_END);
  std::string again = r.write();
  EXPECT_EQ(expat(again), "");
  EXPECT_EQ(again, xml);
}

// A word whose usel carries many attributes of its own still gets every value list and its token
// ids once the units are chosen: none is dropped for want of room.
TEST(QndrSpurtWrite, ManyCopiedAttributesKeepTheTokenIds) {
  Writer w;
  g_slots = 100;
  std::string atts;
  for (int i = 0; i < 30; ++i) atts += " extra" + std::to_string(i) + "='" + std::to_string(i) + "'";
  w.parse(doc("", "<usel" + atts + "><lex phonemes='k a1 t .'>cat</lex></usel>", ""));
  w.syllabify();
  fill_values(w.s);
  QNDR_spurt_set_status(w.s, QNDR_SPURT_LTC_END);
  std::vector<std::string> ev = w.events();
  const std::string usel = start_of(ev, "usel", 0);
  for (int i = 0; i < 30; ++i) {
    const std::string a = " extra" + std::to_string(i) + "=" + std::to_string(i) + " ";
    EXPECT_NE(usel.find(a), std::string::npos) << a << " in " << usel;
  }
  EXPECT_NE(usel.find(" dur_fin="), std::string::npos) << usel;
  EXPECT_NE(usel.find(" tkid=100 101 102 103"), std::string::npos) << usel;
  EXPECT_EQ(expat(w.write()), "");
}

TEST(QndrSpurtWrite, TokenIdUnitsOfHalfPhoneVoices) {
  Writer w(2);
  g_slots = 100;
  w.parse(doc("", "<lex phonemes='k a1 .'>ka</lex><lex phonemes='t .'>t</lex><lex phonemes='s i1 .'>si</lex>",
              ""));
  w.syllabify();
  QNDR_spurt_set_status(w.s, QNDR_SPURT_LTC_START);
  std::vector<std::string> ev = w.events();
  // Units 0 (leading silence), 1-4; 5-6; 7-10 and 11 (trailing silence).
  EXPECT_NE(start_of(ev, "usel", 0).find(" tkid=100 101 102 103 104"), std::string::npos);
  EXPECT_NE(start_of(ev, "usel", 1).find(" tkid=105 106"), std::string::npos);
  EXPECT_NE(start_of(ev, "usel", 2).find(" tkid=107 108 109 110 111"), std::string::npos);
}

TEST(QndrSpurtWrite, ANegativePostPauseRemainderIsNotWritten) {
  Writer w;
  w.parse(doc("", "<lex>cat</lex>", "<break time='0.2' type='3'/><mark name='m'/>"));
  // A stage shortened the post-pause below the mark's offset.
  w.s->pst_pau = 0.1f;
  std::vector<std::string> breaks = only(w.events(), "S break");
  EXPECT_EQ(breaks, (std::vector<std::string>{"S break time=0.000 type=0", "S break time=0.200 type=3"}));
  // A pause with nothing in it still gets a break for its type.
  w.parse(doc("", "<lex>cat</lex>", "<mark name='m'/>"));
  breaks = only(w.events(), "S break");
  EXPECT_EQ(breaks, (std::vector<std::string>{"S break time=0.000 type=0", "S break time=0.000 type=-1"}));
}

TEST(QndrSpurtWrite, TextsAndValuesAreEscaped) {
  Writer w;
  w.parse(doc("<mark name='a&amp;b&lt;c&quot;d&apos;e'/>",
              "<usel genre='x&quot;y&apos;z&amp;' note='line&#10;two&#9;t'><lex>x&lt;y&amp;z&gt;</lex></usel>",
              ""));
  std::string xml = w.write();
  std::vector<std::string> ev = w.events();
  EXPECT_EQ(start_of(ev, "mark"), "S mark name=a&b<c\"d'e") << xml;
  EXPECT_EQ(start_of(ev, "usel"), "S usel genre=x\"y'z& note=line\\ntwo\\tt");
  EXPECT_EQ(only(ev, "T "), std::vector<std::string>{"T x<y&z>"});
  // Our reader takes the same texts back.
  Writer r;
  r.parse(xml);
  EXPECT_STREQ(QNDR_spurt_word(r.s, 0), "x<y&z>");
  EXPECT_STREQ(QNDR_spurt_search_tag_attrib_type(r.s, 0, "usel", -1, "note", -1, nullptr), "line\ntwo\tt");
  EXPECT_EQ(r.write(), xml);
}

TEST(QndrSpurtWrite, NullAndFullForms) {
  EXPECT_EQ(QNDR_spurt_set_spurtxml(nullptr), 0);
  EXPECT_EQ(TEMP_print_spurt(nullptr), 0);
  Writer w;
  w.parse(doc("", "<lex phonemes='k a1 t .'>cat</lex>", ""));
  QNDR_spurt_set_pronunciations(w.s);
  fill_values(w.s);
  // Everything whatever the status, printed to the standard output.
  testing::internal::CaptureStdout();
  ASSERT_EQ(TEMP_print_spurt(w.s), 1);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, QNTP_dystr_cstr(QNDR_spurt_spurtxml(w.s)));
  for (const char *name : {"dur_tgt=", "dur_usel=", "rev_dsp=", "dur_fin=", "phonemes="})
    EXPECT_NE(printed.find(name), std::string::npos) << name;
  EXPECT_EQ(QNDR_spurt_status(w.s), QNDR_SPURT_PRON_END);  // writing changes nothing
}

}  // namespace
