#include "unitsel/qndr_dnnfx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unitsel/dnn_fixture.h"
#include "unitsel/qndr_dnnmgr.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

// A voice with a manager of the text in the main role, and a spurt of the document after the
// feature stage.
struct Case {
  QNDR_voice *v = dnntest::make_voice();
  QNDR_spurt *s = nullptr;
  Case(const std::string &setup, const std::vector<std::pair<const char *, const char *>> &header = {}) {
    for (const auto &kv : header) dnntest::set_header(v, kv.first, kv.second);
    testing::internal::CaptureStderr();
    EXPECT_EQ(QNDR_voice_set_dnnmgr(v, setup.c_str(), -1), 1);
    messages = testing::internal::GetCapturedStderr();
    s = QNDR_spurt_new(v);
  }
  ~Case() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  QNDR_dnnfx *fx(uint32_t k) const { return static_cast<QNDR_dnnfx *>(QNTP_voidparray_idx(v->dnnmgr->dnnfx, k)); }
  void speak(const std::string &words) { dnntest::featured(s, ustest::doc(words)); }
  // The feature's values on row t.
  std::vector<double> at(uint32_t k, int32_t t) {
    std::vector<double> out(fx(k)->size, -99.0);
    QNDR_dnnfx_compute(fx(k), s, t, out.data());
    return out;
  }
  std::string messages;
};

const std::string kWords =
    "<usel dnnfx_gender='male' dfx_agreeableness='3' variant='47' dnnfx_id='9'><lex phonemes='t uw1'>to</lex></usel> "
    "<usel dnnfx_agreeableness='5' variant='-3' dnnfx_lngacc='frfr'><lex phonemes='n ih1 t ax0 n'>nitten</lex></usel> "
    "<usel dnnfx_lngacc='0.5 0.25' dnnfx_dummy_lookup='b'><lex phonemes='s ae1 t'>sat</lex></usel>";

std::string setup(const std::string &features) { return "<dnnsetup>" + features + "</dnnsetup>"; }

TEST(QndrDnnfx, GenderFromHeaderTextOrMarkup) {
  struct Row {
    const char *sex;
    double value;
  } rows[] = {{"Female", 0.0}, {"MALE", 1.0}, {"12", 1.0}, {"robot", 0.5}};
  for (const Row &r : rows) {
    Case c(setup("<dnnfx name='gender' offset='10' scaling='2'/>"), {{"SEX", r.sex}});
    c.speak(kWords);
    // Without a default text the header's value stands in; the defaults stay as read.
    EXPECT_DOUBLE_EQ(c.fx(0)->defaults[0], 0.5) << r.sex;
    EXPECT_DOUBLE_EQ(c.at(0, 5)[0], r.value) << r.sex;
    // The first word's "usel" says male: its phones' rows only.
    EXPECT_DOUBLE_EQ(c.at(0, 0)[0], 1.0);
    EXPECT_DOUBLE_EQ(c.at(0, 1)[0], 1.0);
  }
  Case text(setup("<dnnfx name='gender' default='female'/>"), {{"SEX", "male"}});
  text.speak(kWords);
  EXPECT_DOUBLE_EQ(text.at(0, 5)[0], 0.0);
}

TEST(QndrDnnfx, NumbersAreNormalisedOnce) {
  Case c(setup("<dnnfx name='id' size='2' offset='1 1' scaling='2 2' value='5 7'/>"
               "<dnnfx name='dummy' size='3' offset='1 2 3' scaling='2 2 2'/>"
               "<dnnfx name='age' offset='20' scaling='10'/>"),
         {{"VOICE_AGE", "40 years"}});
  EXPECT_DOUBLE_EQ(c.fx(0)->defaults[0], 2.0);
  EXPECT_DOUBLE_EQ(c.fx(0)->defaults[1], 3.0);
  // Without a default text the make-text functions write zeros, read back as raw 0.
  EXPECT_STREQ(c.fx(1)->default_text, "0.000000 0.000000 0.000000");
  EXPECT_DOUBLE_EQ(c.fx(1)->defaults[0], -0.5);
  EXPECT_DOUBLE_EQ(c.fx(1)->defaults[2], -1.5);
  // Age does not make a text: 0.5 until a voice says more.
  EXPECT_EQ(c.fx(2)->default_text, nullptr);
  EXPECT_DOUBLE_EQ(c.fx(2)->defaults[0], 0.5);
  // Recomputing changes nothing.
  QNDR_dnnfx_compute_defaults(c.fx(0));
  QNDR_dnnfx_compute_defaults(c.fx(1));
  EXPECT_DOUBLE_EQ(c.fx(0)->defaults[1], 3.0);
  EXPECT_DOUBLE_EQ(c.fx(1)->defaults[1], -1.0);
  c.speak(kWords);
  // One number from the attribute: value 0 is it normalised, value 1 the default as it was.
  EXPECT_EQ(c.at(0, 0), (std::vector<double>{4.0, 3.0}));
  EXPECT_EQ(c.at(0, 4), (std::vector<double>{2.0, 3.0}));
  EXPECT_DOUBLE_EQ(c.at(2, 4)[0], 2.0);  // the header's age 40
}

TEST(QndrDnnfx, AgreeablenessAnswersToBothSpellings) {
  Case c(setup("<dnnfx name='agreeableness' offset='1' scaling='2'/>"));
  c.speak(kWords);
  EXPECT_DOUBLE_EQ(c.at(0, 0)[0], 1.0);  // dfx_agreeableness 3
  EXPECT_DOUBLE_EQ(c.at(0, 3)[0], 2.0);  // dnnfx_agreeableness 5
  EXPECT_DOUBLE_EQ(c.at(0, 8)[0], -0.5);  // the default text of zeros
}

TEST(QndrDnnfx, VariantOfThePreviousPhonesWord) {
  Case c(setup("<dnnfx name='variant'/>"));
  c.speak(kWords);
  const int32_t n = QNDR_spurt_no_phones(c.s);
  ASSERT_EQ(n, 10);
  EXPECT_DOUBLE_EQ(c.at(0, 0)[0], 0.0);       // no previous phone
  EXPECT_DOUBLE_EQ(c.at(0, 1)[0], 0.35);      // phone 0 in "to": 47
  EXPECT_DOUBLE_EQ(c.at(0, 3)[0], -0.15);     // phone 2 in "nitten": -3
  EXPECT_DOUBLE_EQ(c.at(0, 8)[0], 0.0);       // "sat" has none, not training
  EXPECT_DOUBLE_EQ(c.at(0, n + 1)[0], 0.0);   // past the phones
  QNDR_dnnmgr_settraining(c.v->dnnmgr, 1);
  const double drawn = c.at(0, 8)[0];
  EXPECT_GE(drawn, 0.0);
  EXPECT_LT(drawn, 1.0);
  EXPECT_DOUBLE_EQ(c.at(0, 9)[0], drawn);  // kept on the word for its later rows
  EXPECT_STRNE(QNDR_spurt_search_tag_attrib(c.s, 2, "usel", -1, "variant", -1, nullptr), "");
}

TEST(QndrDnnfx, LanguageAndAccentFromAMap) {
  const std::string map = "<dnnfxmap name='la'><entry key='enus' val='1 0'/><entry key='frfr' val='0 1'/>"
                          "<entry key='eus' val='3 3'/></dnnfxmap>";
  Case c(setup(map + "<dnnfx name='lngacc' size='2' mapping='la' offset='0 0.5'/>"),
         {{"LANGUAGE_ID", "English"}, {"ACCENT_ID", "US"}});
  c.speak(kWords);
  EXPECT_EQ(c.at(0, 0), (std::vector<double>{1.0, -0.5}));  // the header's key "enus"
  EXPECT_EQ(c.at(0, 3), (std::vector<double>{0.0, 0.5}));   // "frfr"
  EXPECT_EQ(c.at(0, 8), (std::vector<double>{0.5, -0.25})); // two numbers for two values
  // A language of one character: its key has one character from it.
  Case short_id(setup(map + "<dnnfx name='lngacc' size='2' mapping='la'/>"), {{"LANGUAGE_ID", "e"}, {"ACCENT_ID", "us"}});
  short_id.speak("<lex phonemes='t uw1'>to</lex> <usel dnnfx_lngacc='xx 1'><lex phonemes='s ae1 t'>sat</lex></usel>");
  EXPECT_EQ(short_id.at(0, 0), (std::vector<double>{3.0, 3.0}));
  // Not a key, fewer numbers than values: the defaults stay.
  EXPECT_EQ(short_id.at(0, 3), (std::vector<double>{3.0, 3.0}));
  // Without a map nothing is written.
  Case none(setup("<dnnfx name='lngacc' size='2'/>"));
  none.speak(kWords);
  EXPECT_EQ(none.at(0, 0), (std::vector<double>{-99.0, -99.0}));
}

TEST(QndrDnnfx, LookupsAndUnknownNames) {
  Case c(setup("<dnnfxmap name='m'><entry key='a' val='1 2'/><entry key='b' val='4 8'/></dnnfxmap>"
               "<dnnfx name='dummylookup' size='2' mapping='m'/><dnnfx name='style' mapping='m' default='b'/>"
               "<dnnfx name='mood' value='0.25'/>"));
  EXPECT_EQ(c.messages,
            "WARN: dnnfx feature 'style' is unknown, using 'lookup'\nWARN: dnnfx feature 'mood' is unknown, using 'noop'\n");
  // The map's first key serves a lookup without a default text.
  EXPECT_EQ(std::vector<double>(c.fx(0)->defaults, c.fx(0)->defaults + 2), (std::vector<double>{1.0, 2.0}));
  EXPECT_DOUBLE_EQ(c.fx(1)->defaults[0], 4.0);
  EXPECT_DOUBLE_EQ(c.fx(2)->defaults[0], 0.25);
  c.speak(kWords);
  EXPECT_EQ(c.at(0, 0), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(c.at(0, 8), (std::vector<double>{4.0, 8.0}));  // dnnfx_dummy_lookup b
  EXPECT_DOUBLE_EQ(c.at(2, 8)[0], 0.25);
}

TEST(QndrDnnfx, AccessorsByRole) {
  Case c(setup("<feat name='p2'/><qset><feat name='p2'><qs>t</qs></feat></qset>"
               "<dnnfx name='age' offset='20' scaling='10' value='30'/><dnnfx name='id' size='2'/>"));
  QNDR_voice *v = c.v;
  EXPECT_EQ(QNDR_dnnmgr_no_dnnfx(v, 0), 2);
  EXPECT_EQ(QNDR_dnnmgr_no_dnnfx(v, 1), 2);  // falls back to the main manager
  EXPECT_STREQ(QNDR_dnnmgr_dnnfx_name(v, 2, 1), "id");
  EXPECT_EQ(QNDR_dnnmgr_dnnfx_name(v, 0, 2), nullptr);
  EXPECT_EQ(QNDR_dnnmgr_dnnfx_name(v, 0, -1), nullptr);
  EXPECT_EQ(QNDR_dnnmgr_dnnfx_sz(v, 0, 1), 2);
  EXPECT_EQ(QNDR_dnnmgr_dnnfx_sz(v, 0, 5), 0);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_default(v, 0, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_default(v, 0, 0, 1), -1.0);
  QNDR_dnnmgr_dnnfx_set_default_by_name(v, 0, "age", -1, "50", -1);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_default_by_name(v, 0, "age", -1, 0), 3.0);
  QNDR_dnnmgr_dnnfx_set_default(v, 0, 1, "1 2 3", 3);  // length 3: "1 2"
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_default(v, 0, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_default_by_name(v, 0, "nothing", -1, 0), -1.0);

  // The values of the last fill of a role, read with that role's own manager.
  c.speak(kWords);
  QNTP_doublematrix *x = dnntest::input_matrix(c.s, v->dnnmgr->dim);
  ASSERT_EQ(QNDR_dnnmgr_acf_fx(c.s, x, nullptr), 1);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_value(c.s, 2, 1, 0, 0), -1.0);  // no acoustic manager
  ASSERT_EQ(QNDR_voice_set_dnnmgr_acf(v, "<dnnsetup><dnnfx name='id' value='6'/></dnnsetup>", -1), 1);
  QNTP_doublematrix *y = dnntest::input_matrix(c.s, 1);
  ASSERT_EQ(QNDR_dnnmgr_acf_fx(c.s, y, nullptr), 1);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_value(c.s, 2, 1, 0, 0), 9.0);  // row 1: the first word's dnnfx_id
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_value(c.s, 2, 5, 0, 0), 6.0);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_value(c.s, 2, 1, 0, 1), -1.0);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_value(c.s, 2, 99, 0, 0), -1.0);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_value(c.s, 0, 1, 0, 0), -1.0);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_value(c.s, 1, 1, 0, 0), -1.0);
  QNTP_doublematrix_delete(x);
  QNTP_doublematrix_delete(y);

  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  QNDR_dnnfx_print(c.fx(0), out);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "dnn feat: age size: 1 default: 50 offset: [2.000000e+01] scaling: [1.000000e+01] ");
  QNTP_dystr_delete(out);
}

TEST(QndrDnnfx, NullArguments) {
  QNDR_dnnfx_compute(nullptr, nullptr, 0, nullptr);
  QNDR_dnnfx_compute_defaults(nullptr);
  QNDR_dnnfx_print(nullptr, nullptr);
  EXPECT_EQ(QNDR_dnnfx_new(nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(QNDR_dnnfx_lookup("gender"), 7);
  EXPECT_EQ(QNDR_dnnfx_lookup("Gender"), -1);
  EXPECT_EQ(QNDR_dnnmgr_no_dnnfx(nullptr, 0), 0);
  EXPECT_DOUBLE_EQ(QNDR_dnnmgr_dnnfx_value(nullptr, 2, 0, 0, 0), -1.0);
}

}  // namespace
