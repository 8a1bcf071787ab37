/*
 * Exercises the DNN manager from its XML setup text through to the rows of network input it
 * produces. The reader turns the text into features with question sets, voice-level features and
 * maps. Binding to a voice gives each feature a status and the columns their places, and a fill
 * then writes a row per unit from the spurt's feature rows. The order matters: text is read first,
 * then bound, then used on a spurt that has reached QNDR_SPURT_FEAT_END. Once bound, the voice
 * owns the manager, so the tests take care that it is deleted once.
 */
#include "unitsel/qndr_dnnmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "tests/unitsel/dnn_fixture.h"
#include "textdata/qntp_tpdb.h"

namespace {

using dnntest::featured;
using dnntest::input_matrix;

// Owns a manager for the length of a scope, and the conversion lets it be passed straight to the C
// functions. A test that gives the manager to a voice must set m to nullptr, or both would delete
// it; deleting nullptr does nothing. It must not be copied, since a copy would hold the same
// pointer and delete it again.
struct Mgr {
  QNDR_dnnmgr *m = QNDR_dnnmgr_new();
  ~Mgr() { QNDR_dnnmgr_delete(m); }
  operator QNDR_dnnmgr *() const { return m; }
  QNDR_dnnmgr *operator->() const { return m; }
};

// What reading the text wrote on the standard error stream.
std::string read_errors(QNDR_dnnmgr *m, const std::string &text) {
  testing::internal::CaptureStderr();
  // The call answers 1 even for text that draws error messages, so a caller judges a bad setup by
  // the returned messages and not by the result.
  EXPECT_EQ(QNDR_dnnmgr_add_dnnmgr(m, text.c_str(), static_cast<int32_t>(text.size())), 1);
  return testing::internal::GetCapturedStderr();
}

// The index is the feature's place in the setup text. Callers check the array's size first where
// the count is in question, as the helper itself checks nothing.
QNDR_dnnfeat *feat(const QNDR_dnnmgr *m, uint32_t i) {
  return static_cast<QNDR_dnnfeat *>(QNTP_voidparray_idx(m->feats, i));
}

QNDR_dnnqs *qs(const QNDR_dnnfeat *f, uint32_t i) {
  return static_cast<QNDR_dnnqs *>(QNTP_voidparray_idx(f->qsets, i));
}

QNDR_dnnfx *fx(const QNDR_dnnmgr *m, uint32_t i) {
  return static_cast<QNDR_dnnfx *>(QNTP_voidparray_idx(m->dnnfx, i));
}

std::vector<std::string> values_of(const QNDR_dnnqs *q) {
  std::vector<std::string> out;
  // Dictionary ids start at 1, so the loop runs up to and including the size. Weights are stored
  // from 0: the value with id 2 has its weight at index 1.
  for (uint32_t id = 1; id <= QNTP_dict_size(q->values); ++id)
    out.push_back(QNTP_dict_lookup_index(q->values, static_cast<int32_t>(id)));
  return out;
}

// Keeps the array's order, so comparing the result also checks the order in which the names were
// recorded.
std::vector<std::string> names_of(const QNTP_strarray *a) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < QNTP_strarray_sz(a); ++i) out.push_back(QNTP_strarray_idx(a, i));
  return out;
}

// The tests address these features by position, 0 for p2 up to 8 for absent_feature, so adding or
// moving one shifts the indexes, column numbers and expected texts below. The mix is deliberate in
// effect: dictionary, integer, flag, continuous, and four that cannot be bound. FEAT and P2 are
// found as feat and p2, so neither element names nor this feature name depend on case.
const char *const kSetup = R"(<?xml version="1.0" ?>
<dnnsetup>
  <add_dnnfeat>
    <feat name="p2"/>
    <feat name="fin_brk" min="0" max="3"/>
    <feat name="acc_sp2"/>
    <FEAT name="genre_wp1"/>
    <feat name="nsyl_up2" min="0" max="10" continuous="true"/>
    <feat name="durp2" continuous="1"/>
    <feat name="p0full"/>
    <feat name="statenp1"/>
    <feat name="absent_feature"/>
  </add_dnnfeat>
  <qset>
    <feat name="P2">
      <qs name="p2_vowel">uw ih ax ae</qs>
      <qs>t a:0.5 k:0.25</qs>
    </feat>
    <feat name="genre_wp1"><qs name="news">news chat:2</qs></feat>
    <feat name="nothere"><qs>x</qs></feat>
    <dnnfx name="gender" value="female"/>
    <dnnfx name="age" size="2" offset="20 0" scaling="10 4" value="30"/>
  </qset>
  <dnnfxmap name="lang"><entry key="enus" val="1 0"/><entry key="frfr" val="0 1 5"/></dnnfxmap>
  <dnnfx name="lngacc" size="2" mapping="lang" default="frfr"/>
</dnnsetup>
)";

TEST(QndrDnnmgr, ReadsFeaturesQuestionsAndVoiceLevelFeatures) {
  Mgr m;
  const std::string errors = read_errors(m, kSetup);
  // "nothere" is unknown: the selection is cleared and its question set has no feature.
  EXPECT_EQ(errors, "ERROR: 'qs' must be a child of 'feat'\n");
  ASSERT_EQ(QNTP_voidparray_sz(m->feats), 9u);
  const QNDR_dnnfeat *p2 = feat(m, 0);
  EXPECT_STREQ(p2->name, "p2");
  ASSERT_EQ(QNTP_voidparray_sz(p2->qsets), 2u);
  EXPECT_STREQ(qs(p2, 0)->name, "p2_vowel");
  EXPECT_EQ(values_of(qs(p2, 0)), (std::vector<std::string>{"uw", "ih", "ax", "ae"}));
  // No value in this set carries a weight, so no weight array exists; a reader of weights has to
  // allow for nullptr. A single weighted value, as in the next set, is enough to create one for
  // the whole set.
  EXPECT_EQ(qs(p2, 0)->weights, nullptr);
  // The default name counts the sets the feature had; weights lie at their values' ids, and a
  // value without a weight answers 1.
  EXPECT_STREQ(qs(p2, 1)->name, "p2_1");
  EXPECT_EQ(values_of(qs(p2, 1)), (std::vector<std::string>{"t", "a", "k"}));
  ASSERT_NE(qs(p2, 1)->weights, nullptr);
  ASSERT_EQ(QNTP_floatarray_sz(qs(p2, 1)->weights), 3u);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(qs(p2, 1)->weights, 0), 1.0f);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(qs(p2, 1)->weights, 1), 0.5f);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(qs(p2, 1)->weights, 2), 0.25f);
  // Automatic questions: one per integer below max, and one for a flag.
  const QNDR_dnnfeat *brk = feat(m, 1);
  // The range 0 to 3 gives questions for 0, 1 and 2. The maximum has no question of its own: a
  // value of 3 is the one that answers no to all three.
  ASSERT_EQ(QNTP_voidparray_sz(brk->qsets), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    // The number in the name is padded to two digits, so this way of building the expected name
    // holds for single-digit k.
    EXPECT_EQ(qs(brk, k)->name, "fin_brk_0" + std::to_string(k));
    EXPECT_EQ(values_of(qs(brk, k)), std::vector<std::string>{std::to_string(k)});
  }
  ASSERT_EQ(QNTP_voidparray_sz(feat(m, 2)->qsets), 1u);
  // A flag gets one question, whose value is the text 1; a flag of 0 simply answers no.
  EXPECT_STREQ(qs(feat(m, 2), 0)->name, "acc_sp2_true");
  EXPECT_EQ(values_of(qs(feat(m, 2), 0)), std::vector<std::string>{"1"});
  EXPECT_EQ(feat(m, 4)->continuous, 1);
  EXPECT_FLOAT_EQ(feat(m, 4)->max, 10.0f);
  EXPECT_EQ(feat(m, 5)->continuous, 1);  // a number text: non-zero means continuous
  // Holds names that a question set asked for but no feature was added under. It differs from
  // no_input, whose names are features that were added but ended up without questions or a
  // continuous value.
  EXPECT_EQ(names_of(m->missing), std::vector<std::string>{"nothere"});
  // Features left without any input: a dictionary, a width-3 integer the registry types as an
  // integer still gets questions from its range (here none: min = max = 0).
  EXPECT_EQ(names_of(m->no_input), (std::vector<std::string>{"p0full", "statenp1", "absent_feature"}));

  ASSERT_EQ(QNTP_voidparray_sz(m->dnnfx), 3u);
  EXPECT_DOUBLE_EQ(fx(m, 0)->defaults[0], 0.0);  // female
  // Given values are normalised once; a column the text does not give is raw 0.
  EXPECT_DOUBLE_EQ(fx(m, 1)->defaults[0], (30.0 - 20.0) / 10.0);
  EXPECT_DOUBLE_EQ(fx(m, 1)->defaults[1], 0.0);
  // The feature points at the manager's own map and holds no copy, so the map has to live as long
  // as the feature does.
  EXPECT_EQ(fx(m, 2)->map, static_cast<const QNTP_str2doublearray *>(QNTP_voidparray_idx(m->maps, 0)));
  // The default names a map key here, not a number: frfr maps to 0 1 5, and a feature of size 2
  // takes the first two, 0 and 1.
  EXPECT_DOUBLE_EQ(fx(m, 2)->defaults[0], 0.0);
  EXPECT_DOUBLE_EQ(fx(m, 2)->defaults[1], 1.0);
  // Map entries are padded to the feature's size.
  EXPECT_EQ(QNTP_doublearray_sz(QNTP_str2doublearray_lookup(fx(m, 2)->map, "enus", -1)), 2u);
  // An entry longer than the feature keeps its extra number: frfr still holds three values
  // although the feature has two columns.
  EXPECT_EQ(QNTP_doublearray_sz(QNTP_str2doublearray_lookup(fx(m, 2)->map, "frfr", -1)), 3u);
}

TEST(QndrDnnmgr, ReaderMessagesAndSkippedElements) {
  // Messages are compared whole, so wording, order and number all count. A dnnfxmap without a name
  // gives two messages, because no map is opened and the entry inside it is then left without a
  // parent. The last rows expect silence: text cut off inside a tag, bytes that are not valid
  // UTF-8 and unknown elements are all passed over.
  struct Case {
    const char *text;
    const char *errors;
  } cases[] = {
      {"<dnnsetup><feat min='1'/></dnnsetup>", "ERROR: dnn feat has no name set\n"},
      {"<dnnsetup><qs name='a'>x</qs></dnnsetup>", "ERROR: 'qs' must be a child of 'feat'\n"},
      {"<dnnsetup><qsgen set='phoneset'/></dnnsetup>", "ERROR: 'qsgen' must be a child of 'feat'\n"},
      {"<dnnsetup><feat name='p2'/><qset><feat name='p2'><qsgen><qsgen/></qsgen></feat></qset></dnnsetup>",
       "ERROR: 'qsgen' cannot be a child of 'qsgen'\n"},
      {"<dnnsetup><feat name='p2'/><qset><feat name='p2'><qsgen type='long'/></feat></qset></dnnsetup>",
       "ERROR: unknown map type: long\n"},
      {"<dnnsetup><feat name='p2'/><qset><feat name='p2'><qsgen gentype='odd'/></feat></qset></dnnsetup>",
       "ERROR: unknown generator type: odd\n"},
      {"<dnnsetup><feat name='p2'/><qset><feat name='p2'><qsgen><required pos='nucleus'>vowel</required>"
       "</qsgen></feat></qset></dnnsetup>",
       "ERROR: qsgen requirement has unknown position\n"},
      {"<dnnsetup><dnnfxmap><entry key='a' val='1'/></dnnfxmap></dnnsetup>",
       "ERROR: 'dnnfxmap' missing required attribute 'name'\nERROR: 'entry' must be a child of 'dnnfxmap'\n"},
      {"<dnnsetup><dnnfxmap name='m'><dnnfxmap name='n'/></dnnfxmap></dnnsetup>",
       "ERROR: 'dnnfxmap' cannot be a child of 'dnnfxmap'\n"},
      {"<dnnsetup><entry key='a' val='1'/></dnnsetup>", "ERROR: 'entry' must be a child of 'dnnfxmap'\n"},
      {"<dnnsetup><dnnfxmap name='m'><entry key='a'/></dnnfxmap></dnnsetup>",
       "ERROR: 'entry' missing 'key' or 'val' attribute\n"},
      {"<dnnsetup><dnnfx size='2'/></dnnsetup>", "ERROR: dnnfx has no name set\n"},
      {"<dnnsetup><dnnfx name='age' size='0'/></dnnsetup>", "ERROR: dnnfx has size set to less than 1\n"},
      {"<dnnsetup><dnnfx name='age' size='100'/></dnnsetup>",
       "ERROR: dnnfx has size greater than 64, truncating\n"},
      {"<dnnsetup><dnnfx name='age' scaling='0'/></dnnsetup>", "ERROR: dnnfx has scaling set to 0\n"},
      {"<dnnsetup><dnnfx name='mood'/></dnnsetup>", "WARN: dnnfx feature 'mood' is unknown, using 'noop'\n"},
      {"<dnnsetup><dnnfx name='mood' mapping='m'/></dnnsetup>",
       "WARN: dnnfx feature 'mood' is unknown, using 'lookup'\n"},
      {"<dnnsetup><dnnfx name='age'/><dnnfx name='age'/></dnnsetup>",
       "ERROR: duplicate voice feature names: 'age'.\n"},
      {"<dnnsetup><feat name='fin_brk' min='-1e9' max='1e9'/></dnnsetup>",
       "ERROR: dnn feat fin_brk has more than 1000 integer values, questions stop there\n"},
      // Everything else is ignored, outside data that goes nowhere included.
      {"<dnnsetup><unknown a='b'>text</unknown><missing_features>a b</missing_features></dnnsetup>", ""},
      {"<dnnsetup><feat name='p2'", ""},
      {"\xff\xfe<dnnsetup>\x80<feat name='p2'/>&amp;</dnnsetup>", ""},
  };
  for (const Case &c : cases) {
    // A fresh manager for each text, so that names or selections left by one case cannot change
    // the messages of the next, such as the one for a duplicate name.
    Mgr m;
    EXPECT_EQ(read_errors(m, c.text), c.errors) << c.text;
  }
  // The range spans two billion integers. Without the limit the reader would try to make a
  // question for each of them; it stops at the limit and keeps the questions made so far.
  Mgr big;
  read_errors(big, "<dnnsetup><feat name='fin_brk' min='-1e9' max='1e9'/></dnnsetup>");
  EXPECT_EQ(QNTP_voidparray_sz(feat(big, 0)->qsets), static_cast<uint32_t>(QNDR_DNNMGR_MAX_INT_QUESTIONS));
  Mgr sized;
  read_errors(sized, "<dnnsetup><dnnfx name='age' size='100'/><dnnfx name='id' size='-3'/></dnnsetup>");
  // A size is brought into the range 1 to 64 and the feature is kept: 100 becomes 64 and -3
  // becomes 1.
  EXPECT_EQ(fx(sized, 0)->size, 64);
  EXPECT_EQ(fx(sized, 1)->size, 1);
}

// A question set listing a value without a weight and then one with a weight: each weight stays
// with its own value.
TEST(QndrDnnmgr, WeightsBelongToTheirValues) {
  Mgr m;
  read_errors(m, "<dnnsetup><feat name='p2'/><qset><feat name='p2'><qs>a b:0.5 c a:0.75</qs></feat></qset></dnnsetup>");
  const QNDR_dnnqs *q = qs(feat(m, 0), 0);
  EXPECT_EQ(values_of(q), (std::vector<std::string>{"a", "b", "c"}));
  // There are three weights for four entries in the text: the second a finds the existing id 1 and
  // replaces the weight at index 0, going from the implied 1 to 0.75. Appending weights in reading
  // order would put them beside the wrong values.
  ASSERT_EQ(QNTP_floatarray_sz(q->weights), 3u);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(q->weights, 0), 0.75f);  // a again: its new weight
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(q->weights, 1), 0.5f);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(q->weights, 2), 1.0f);
}

// Saves the setup, checks the text piece by piece, then reads it into a second manager and
// compares the two. Whatever the writer and the reader disagree on shows up in the second half.
TEST(QndrDnnmgr, WritesWhatItReadsBack) {
  Mgr m;
  read_errors(m, kSetup);
  qntest::TempFile file("dnnsetup");
  QNDR_dnnmgr_save_architecture(m, file.path.c_str());
  const std::string text = qntest::read_file(file.path);
  // The writer builds its text in m->out and the file holds the same bytes. That is why the end of
  // this test can save to a null path and still look at the result.
  EXPECT_EQ(text, QNTP_dystr_cstr(m->out));
  // Searching backwards from position 0 can match at the start of the text alone, so this is a
  // test for a prefix. The same form is used further down.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" ?>\n<dnnsetup>\n    <add_dnnfeat>\n", 0), 0u);
  EXPECT_NE(text.find("        <feat name=\"fin_brk\" min=\"0.000\" max=\"3.000\"/>\n"), std::string::npos);
  EXPECT_NE(text.find("        <feat name=\"nsyl_up2\" min=\"0.000\" max=\"10.000\" continuous=\"true\"/>\n"),
            std::string::npos);
  // Once a set has weights, each value is written with one: t had none in the setup and comes out
  // as t:1.00.
  EXPECT_NE(text.find("               <qs name=\"p2_1\">t:1.00 a:0.50 k:0.25</qs>\n"), std::string::npos);
  // The default is written as the text that was given, female, and not as the number 0 it was
  // turned into. Reading it back therefore goes through the same conversion again.
  EXPECT_NE(text.find("          <dnnfx name = \"gender\" size = \"1\" default = \"female\" />\n"),
            std::string::npos);
  EXPECT_NE(text.find("    <missing_features>nothere</missing_features>\n"), std::string::npos);
  EXPECT_NE(text.find("    <missing_questions>p0full statenp1 absent_feature</missing_questions>\n"),
            std::string::npos);
  // Numbers of voice-level features and maps in the exponent form of QNTP_dystr_appendfloat.
  EXPECT_NE(text.find("        <entry key=\"enus\" val=\"1.000000000000000000 0.000000000000000000\"/>\n"),
            std::string::npos);
  // The factor of ten appears when it is needed: 20 is written as 2 with E1, while 4 and 0 have no
  // exponent.
  EXPECT_NE(text.find("offset = \"2.000000000000000000E1 0.000000000000000000\" scaling = \"1.000000000000000000E1 "
                      "4.000000000000000000\" "),
            std::string::npos)
      << text;
  // The closing tag is 11 characters and the newline makes 12, the length cut from the end here.
  EXPECT_EQ(text.substr(text.size() - 12), "</dnnsetup>\n");
#ifdef QN_XMLLINT
  // Starts at -1 so that a run which never sets the code counts as a failure. Standard error is
  // merged into the output, so the reason is shown when the check fails.
  int rc = -1;
  const std::string why = qntest::run_output(std::string(QN_XMLLINT) + " --noout " + file.path + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << why;
#endif

  // Read back: the same definitions, the lists' names as values of the last selected set.
  Mgr back;
  read_errors(back, text);
  ASSERT_EQ(QNTP_voidparray_sz(back->feats), QNTP_voidparray_sz(m->feats));
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->feats); ++i) {
    const QNDR_dnnfeat *a = feat(m, i), *b = feat(back, i);
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->continuous, b->continuous);
    EXPECT_FLOAT_EQ(a->min, b->min);
    EXPECT_FLOAT_EQ(a->max, b->max);
    // Automatic questions must not double on the way through: fin_brk has three sets in the first
    // manager and has to have three in the second, whether they come from its range or from the
    // written text.
    ASSERT_EQ(QNTP_voidparray_sz(a->qsets), QNTP_voidparray_sz(b->qsets)) << a->name;
    for (uint32_t k = 0; k < QNTP_voidparray_sz(a->qsets); ++k) {
      EXPECT_STREQ(qs(a, k)->name, qs(b, k)->name);
      std::vector<std::string> want = values_of(qs(a, k));
      // The text's last selected feature is genre_wp1: the missing lists' names join it.
      if (i == 3 && k == 0)
        for (const char *extra : {"nothere", "p0full", "statenp1", "absent_feature"}) want.push_back(extra);
      EXPECT_EQ(values_of(qs(b, k)), want) << qs(a, k)->name;
    }
  }
  ASSERT_EQ(QNTP_voidparray_sz(back->dnnfx), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(fx(m, i)->name, fx(back, i)->name);
    EXPECT_EQ(fx(m, i)->size, fx(back, i)->size);
    for (int32_t j = 0; j < fx(m, i)->size; ++j) {
      // Offsets, scalings and defaults are compared one by one because a default is stored
      // normalised. An error in a written offset or scaling would change the default as well as
      // its own field.
      EXPECT_DOUBLE_EQ(fx(m, i)->offsets[j], fx(back, i)->offsets[j]);
      EXPECT_DOUBLE_EQ(fx(m, i)->scalings[j], fx(back, i)->scalings[j]);
      EXPECT_DOUBLE_EQ(fx(m, i)->defaults[j], fx(back, i)->defaults[j]);
    }
  }
  // The second text is compared with that of another manager that read the same input, not with
  // the input itself. The list names have joined a question set by now, so a further save differs
  // from the first one.
  Mgr again;
  read_errors(again, text);
  QNDR_dnnmgr_save_architecture(back, nullptr);
  QNDR_dnnmgr_save_architecture(again, nullptr);
  EXPECT_STREQ(QNTP_dystr_cstr(back->out), QNTP_dystr_cstr(again->out));
}

TEST(QndrDnnmgr, BindsToTheVoiceArchitecture) {
  QNDR_voice *v = dnntest::make_voice();
  Mgr loose;
  read_errors(loose, kSetup);
  QNDR_dnnmgr *m = loose.m;
  // Binding answers 1 although four of the nine features cannot be used. Each feature carries its
  // own status, and those that are not QNDR_DNNFEAT_OK take up no columns.
  ASSERT_EQ(QNDR_dnnmgr_acf_setvoice(v, m), 1);
  loose.m = nullptr;  // the voice owns it now
  // In the order of kSetup. Being marked continuous does not help durp2, whose stored values are
  // fixed point, and an automatic range does not make statenp1 usable.
  const int32_t want[] = {QNDR_DNNFEAT_OK,        QNDR_DNNFEAT_OK,           QNDR_DNNFEAT_OK,
                          QNDR_DNNFEAT_OK,        QNDR_DNNFEAT_OK,           QNDR_DNNFEAT_FLOAT_VALUE,
                          QNDR_DNNFEAT_HAS_WIDTH, QNDR_DNNFEAT_TYPE_MISMATCH, QNDR_DNNFEAT_MISSING};
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(feat(m, i)->status, want[i]) << feat(m, i)->name;
  EXPECT_EQ(feat(m, 0)->kind, QNDR_DNNFEAT_DICT);
  EXPECT_EQ(feat(m, 1)->kind, QNDR_DNNFEAT_INT);
  EXPECT_EQ(feat(m, 2)->kind, QNDR_DNNFEAT_BOOL);
  // 2 + 3 + 1 + 1 question columns, 1 continuous, then 1 + 2 + 2 voice-level columns.
  EXPECT_EQ(m->dim, 13);
  // The manager was bound to the acoustic place, so the voice has no main manager. A missing
  // manager answers the largest unsigned value, since 0 is a real dimension for a manager whose
  // features were all refused.
  EXPECT_EQ(QNDR_dnnmgr_acf_dim(v), 13u);
  EXPECT_EQ(QNDR_dnnmgr_dim(v), static_cast<uint32_t>(-1));
  // Columns count from 0. The seven questions and one continuous value take 0 to 7, so gender is
  // at 8, age at 9 and 10, and lngacc at 11 and 12.
  EXPECT_EQ(fx(m, 0)->column, 8);
  EXPECT_EQ(fx(m, 2)->column, 11);

  // A dictionary feature needs questions, a continuous one a range.
  struct Refused {
    // Each text has one feature that is known to the voice yet gives no column. A range is missing
    // when no limits are given, and also when they are equal, 4 to 4, or reversed, 5 to 2; scaling
    // a value into such a range would divide by zero or turn it round.
    const char *text;
    int32_t status;
  } refused[] = {
      {"<dnnsetup><feat name='p2'/></dnnsetup>", QNDR_DNNFEAT_TYPE_MISMATCH},
      {"<dnnsetup><feat name='p2' continuous='true'/><qset><feat name='p2'><qs>t</qs></feat></qset></dnnsetup>",
       QNDR_DNNFEAT_NO_RANGE},
      {"<dnnsetup><feat name='nsyl_up2' min='4' max='4' continuous='true'/></dnnsetup>", QNDR_DNNFEAT_NO_RANGE},
      {"<dnnsetup><feat name='nsyl_up2' min='5' max='2' continuous='true'/></dnnsetup>", QNDR_DNNFEAT_NO_RANGE},
  };
  for (const Refused &r : refused) {
    Mgr other;
    read_errors(other, r.text);
    QNDR_voice *w = dnntest::make_voice();
    ASSERT_EQ(QNDR_dnnmgr_setvoice(w, other), 1) << r.text;
    EXPECT_EQ(feat(other, 0)->status, r.status) << r.text;
    EXPECT_EQ(other->dim, 0);
    // Binding made the voice an owner, and the Mgr of this round still is one. Clearing the
    // voice's pointer first leaves the deletion to the Mgr.
    w->dnnmgr = nullptr;
    QNDR_voice_delete(w);
  }
  EXPECT_EQ(QNDR_dnnmgr_setvoice(nullptr, m), 0);
  EXPECT_EQ(QNDR_dnnmgr_setvoice(v, nullptr), 0);
  // Deletes the manager bound above along with the voice, so m must not be used after this.
  QNDR_voice_delete(v);
}

// Checks a filled matrix column by column against values worked out here from the spurt's phones
// and feature rows, then the log of the rows, then the cases the fill refuses or leaves alone.
TEST(QndrDnnmgr, FillsInputRowsFromUnitFeatures) {
  QNDR_voice *v = dnntest::make_voice();
  dnntest::set_header(v, "SEX", "male");
  ASSERT_EQ(QNDR_voice_set_dnnmgr(v, kSetup, -1), 1);
  QNDR_spurt *s = QNDR_spurt_new(v);
  featured(s, ustest::three_words());
  const int32_t units = QNDR_spurt_no_units(s);
  // There is one more unit than phones, because units are the joins between phones including the
  // one at each end. The matrix adds a row in front for unit -1, so it has units + 1 filled rows.
  ASSERT_EQ(units, QNDR_spurt_no_phones(s) + 1);
  QNTP_doublematrix *x = input_matrix(s, 13);
  QNDR_buf *info = QNDR_buf_new(512, -1);
  // The acoustic fill of a voice with only a main manager uses the main manager.
  ASSERT_EQ(QNDR_dnnmgr_acf_fx(s, x, info), 1) << QNDR_buf_get(QNDR_spurt_error(s));
  const std::vector<std::string> vowels = {"uw", "ih", "ax", "ae"};
  const QNDR_dnnmgr *m = v->dnnmgr;
  for (int32_t r = 0; r <= units; ++r) {
    const int32_t u = r - 1;
    // Row 0, for unit -1, and the last row have no phone in this place. They read as a dash, which
    // no question lists, so both p2 columns are 0 there.
    const std::string p2 = u >= 0 && u < QNDR_spurt_no_phones(s) ? QNDR_spurt_phone(s, u) : "-";
    bool vowel = false;
    for (const auto &w : vowels) vowel = vowel || w == p2;
    EXPECT_EQ(QNTP_doublematrix_get(x, r, 0), vowel ? 1.0 : 0.0) << "row " << r << " " << p2;
    // A weighted set writes the weight of the matching value in place of 1: t has the implied 1, k
    // has 0.25, and a value outside the set gives 0.
    EXPECT_EQ(QNTP_doublematrix_get(x, r, 1), p2 == "t" ? 1.0 : (p2 == "k" ? 0.25 : 0.0)) << r;
    // Unit rows read the spurt's feature rows; row 0 the row computed for unit -1.
    const int32_t *vec = r ? QNDR_spurt_tgt(s, u) : nullptr;
    if (vec) {
      const int32_t brk = vec[feat(m, 1)->column];
      // Integers are brought into the range before the questions are asked. A break of -1 counts
      // as 0 and sets the first of the three columns; a break of 3 or more counts as 3 and sets
      // none.
      const int32_t clamped = brk < 0 ? 0 : (brk > 3 ? 3 : brk);
      for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(QNTP_doublematrix_get(x, r, 2 + k), clamped == k ? 1.0 : 0.0) << r;
      EXPECT_EQ(QNTP_doublematrix_get(x, r, 5), vec[feat(m, 2)->column] == 1 ? 1.0 : 0.0);
      const int32_t syls = vec[feat(m, 4)->column];
      // A continuous value is scaled to its range, here 0 to 10, after being cut at the top: 4
      // syllables give 0.4, and 12 would give 1. The column is 7 because the one genre_wp1
      // question sits at 6.
      EXPECT_DOUBLE_EQ(QNTP_doublematrix_get(x, r, 7), std::min(syls, 10) / 10.0) << r;
    }
    EXPECT_EQ(QNTP_doublematrix_get(x, r, 8), 0.0);  // the default text "female" before the header
    // Columns 9 and 12 hold constants of the voice: the age (30 - 20) / 10 = 1, and the second
    // number of the frfr entry. They are the same on each row, the row for unit -1 included.
    EXPECT_DOUBLE_EQ(QNTP_doublematrix_get(x, r, 9), 1.0);
    EXPECT_DOUBLE_EQ(QNTP_doublematrix_get(x, r, 12), 1.0);
  }
  // The info buffer: one line per row, fields "name:text".
  QNTP_dystr *json = QNTP_dystr_new(nullptr, 0);
  QNDR_dnnmgr_fx_info_tolog(info, json);
  const std::string j = QNTP_dystr_cstr(json);
  // The first record belongs to unit -1, which is why its phone is a dash.
  EXPECT_EQ(j.rfind("[{\"p2\":\"-\",\"fin_brk\":", 0), 0u) << j;
  EXPECT_NE(j.find("\"gender\":\"0.000000\""), std::string::npos) << j;
  EXPECT_EQ(j.back(), ']');
  QNTP_dystr_clear(json);
  QNDR_buf *empty = QNDR_buf_new(64, -1);
  QNDR_dnnmgr_fx_info_tolog(empty, json);
  // An empty buffer still gives a complete JSON array, so whoever reads the log need not treat it
  // apart.
  EXPECT_STREQ(QNTP_dystr_cstr(json), "[]");
  QNDR_buf_delete(empty);
  QNTP_dystr_delete(json);

  // The status is checked, and the matrix must be wide enough.
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
  // The earlier messages are cleared because the next check compares the whole error text.
  QNDR_buf_clear(QNDR_spurt_error(s));
  EXPECT_EQ(QNDR_dnnmgr_fx(s, x, nullptr), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(s)),
               "DNNFX: spurt status error, expects QNDR_SPURT_FEAT_END, got: QNDR_SPURT_PROS_END\n");
  EXPECT_EQ(QNDR_spurt_error_type(s), 1);
  // The status is put back so that the next refusal comes from the width of the matrix and not
  // from the status check.
  QNDR_spurt_set_status(s, QNDR_SPURT_FEAT_END);
  // One column short of the 13 the manager fills. The fill refuses before writing past a row, and
  // this message goes to standard error, unlike the status error, which goes to the spurt.
  QNTP_doublematrix *narrow = input_matrix(s, 12);
  testing::internal::CaptureStderr();
  EXPECT_EQ(QNDR_dnnmgr_fx(s, narrow, nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*** The feature buffer size (13) and the input of the dnnmodel (12) are mismatching, something has "
            "gone horribly wrong in the voice build! ***\n");
  QNTP_doublematrix *none = QNTP_doublematrix_new(0, 13);
  // A matrix without rows is no error: there is nothing to fill and the call succeeds.
  EXPECT_EQ(QNDR_dnnmgr_fx(s, none, nullptr), 1);
  // A matrix of more rows than units: the rows past them are left alone.
  QNTP_doublematrix *tall = QNTP_doublematrix_new(units + 4, 13);
  QNTP_doublematrix_fill(tall, 7.0);
  EXPECT_EQ(QNDR_dnnmgr_fx(s, tall, nullptr), 1);
  // Filled rows are 0 to units. Row units + 2 lies past them and still holds the 7 put there
  // beforehand.
  EXPECT_EQ(QNTP_doublematrix_get(tall, units + 2, 0), 7.0);
  QNTP_doublematrix_delete(tall);
  QNTP_doublematrix_delete(none);
  QNTP_doublematrix_delete(narrow);
  QNTP_doublematrix_delete(x);
  QNDR_buf_delete(info);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

// A manager keeps each value's answers once a row has met it; with statistics on it looks every
// answer up (the counts need the ids). Both give the same rows, bit for bit, the first fill and
// the later ones, for values inside and outside what it keeps: every id of a dictionary (the
// weighted values among them) and one past it, a flag of another number, an integer far outside
// its range, and a range too wide to keep.
TEST(QndrDnnmgr, KeptAnswersGiveTheLookedUpRows) {
  // The first setup has a weighted dictionary set, the second has limits that are not whole
  // numbers, and the third has a range far too large for a table with an entry per value.
  const char *const setups[] = {
      kSetup,
      "<dnnsetup><feat name='fin_brk' min='-1.5' max='2.5'/><feat name='nsyl_up2' min='0.5' max='3.7' "
      "continuous='true'/><feat name='acc_sp2'/></dnnsetup>",
      "<dnnsetup><feat name='fin_brk' min='0' max='1e12' continuous='true'/><feat name='acc_sp2'/></dnnsetup>",
  };
  // Values written into the first unit rows, for every bound feature.
  const int32_t pokes[] = {1000000, -1000000, 7, -1, 2};
  // Has to equal the number of entries in pokes, because the unit number is used as the index into
  // that array.
  constexpr int32_t kPoked = 5;
  for (const char *setup : setups) {
    QNDR_voice *v = dnntest::make_voice();
    ASSERT_EQ(QNDR_voice_set_dnnmgr(v, setup, -1), 1) << setup;
    QNDR_dnnmgr *m = v->dnnmgr;
    QNDR_spurt *s = QNDR_spurt_new(v);
    featured(s, ustest::three_words());
    const int32_t units = QNDR_spurt_no_units(s);
    // The rows after the poked ones carry the dictionary ids. Without any left, span would be 0
    // and the loop over the rounds would never get further.
    ASSERT_GT(units, kPoked + 1);
    int32_t ids = 0;  // the largest dictionary's ids, and one past them
    for (uint32_t i = 0; i < QNTP_voidparray_sz(m->feats); ++i) {
      const QNDR_dnnfeat *f = feat(m, i);
      if (f->status == QNDR_DNNFEAT_OK && f->kind == QNDR_DNNFEAT_DICT)
        ids = std::max(ids, QNDR_feat_ext_dict_sz(f->feat) + 2);
    }
    // Each round gives the rows after the poked ones the next dictionary ids in turn.
    const int32_t span = units - kPoked;
    // With 50 ids and a span of 20, rounds 0, 1 and 2 write ids 0 to 19, 20 to 39 and 40 to 59.
    // The first round runs even when the setup has no dictionary feature and ids is 0.
    for (int32_t round = 0; round == 0 || round * span < ids; ++round) {
      for (uint32_t i = 0; i < QNTP_voidparray_sz(m->feats); ++i) {
        const QNDR_dnnfeat *f = feat(m, i);
        // A feature that did not bind may have no column; a missing one has -1, and writing there
        // would land in front of the row.
        if (f->status != QNDR_DNNFEAT_OK) continue;
        // Writes straight into the spurt's feature rows, which the fill reads for each unit. Row 0
        // of the matrix is not affected, as it is computed for unit -1.
        for (int32_t u = 0; u < kPoked; ++u) QNDR_spurt_tgt(s, u)[f->column] = pokes[u];
        if (f->kind == QNDR_DNNFEAT_DICT)
          for (int32_t u = kPoked; u < units; ++u) QNDR_spurt_tgt(s, u)[f->column] = round * span + u - kPoked;
      }
      std::vector<QNTP_doublematrix *> fills;
      for (int k = 0; k < 3; ++k) {
        // The first fill meets new values, the second can use the answers kept from it, and the
        // third has statistics on and looks everything up. The third is the reference for the
        // other two.
        m->stats = k == 2;
        fills.push_back(input_matrix(s, m->dim));
        ASSERT_EQ(QNDR_dnnmgr_fx(s, fills.back(), nullptr), 1) << setup;
      }
      const double *looked_up = QNTP_doublematrix_getptr(fills[2]);
      const size_t bytes = static_cast<size_t>(QNTP_doublematrix_numel(fills[2])) * sizeof(double);
      bool answered = false;
      // Matrices of nothing but zeros would also be equal, so at least one answer has to be
      // something else for the comparison to mean anything.
      for (int64_t i = 0; i < QNTP_doublematrix_numel(fills[2]); ++i) answered = answered || looked_up[i] != 0.0;
      EXPECT_TRUE(answered) << setup;
      // Compares the bytes, not the numbers, so even a zero of the other sign or a difference in
      // the last bit counts as a mismatch.
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(std::memcmp(QNTP_doublematrix_getptr(fills[k]), looked_up, bytes), 0)
            << setup << " round " << round << " fill " << k;
      for (QNTP_doublematrix *x : fills) QNTP_doublematrix_delete(x);
    }
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
}

TEST(QndrDnnmgr, StatisticsCountBoundedBins) {
  QNDR_voice *v = dnntest::make_voice();
  // A range wider than any table: its bins are bounded.
  ASSERT_EQ(QNDR_voice_set_dnnmgr(v, "<dnnsetup><feat name='fin_brk' min='0' max='1e12' continuous='true'/>"
                                     "<feat name='acc_sp2'/><feat name='nsyl_up2' min='0' max='2'/></dnnsetup>", -1), 1);
  QNDR_dnnmgr *m = v->dnnmgr;
  QNDR_spurt *s = QNDR_spurt_new(v);
  featured(s, ustest::three_words());
  QNTP_doublematrix *x = input_matrix(s, m->dim);
  testing::internal::CaptureStderr();
  // Saving before statistics are switched on gives a message and no report. Logging has to be on
  // before the fill, because the counts are made while the rows are filled.
  QNDR_dnnmgr_save_qsstats(m, "/dev/null");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: dnnmgr is not logging statistics\n");
  QNDR_dnnmgr_log_qsstats(m);
  ASSERT_EQ(QNDR_dnnmgr_fx(s, x, nullptr), 1);
  // One bin per integer of this range would mean a million million entries; the limit keeps the
  // array small whatever the setup text asks for.
  EXPECT_LE(QNTP_intarray_sz(feat(m, 0)->distribution), static_cast<uint32_t>(QNDR_DNNMGR_MAX_BINS));
  // The row for unit -1 is counted too, so each total is one more than the number of units.
  const int32_t rows = QNDR_spurt_no_units(s) + 1;
  // nsyl_up2 is 4 on every row: above max 2.
  EXPECT_EQ(feat(m, 2)->over_max, rows);
  qntest::TempFile file("qsstats");
  QNDR_dnnmgr_save_qsstats(m, file.path.c_str());
  const std::string text = qntest::read_file(file.path);
  // fin_brk is -1 (no break) on most rows: below min, counted in the under-min bin.
  char line[160];
  // The number is taken from the feature's own counter, so this checks that the report prints it.
  // The check that the counter is above 0 shows that something was counted.
  std::snprintf(line, sizeof line, "Feature: fin_brk\n    Value distribution\n        Undermin     : %7d\n",
                feat(m, 0)->under_min);
  EXPECT_EQ(text.rfind(line, 0), 0u) << text;
  EXPECT_GT(feat(m, 0)->under_min, 0);
  EXPECT_NE(text.find("Feature: acc_sp2\n    Value distribution\n        True  : "), std::string::npos);
  std::snprintf(line, sizeof line, "        Overmax      : %7d\n", rows);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The value 4 is brought down to the maximum 2, and the questions ask for 0 and 1. The first
  // question therefore answers no on each row: 0 times yes and rows times no.
  std::snprintf(line, sizeof line, "    Binary questions\n        qs name: %-23s    yes: %7d  no: %7d\n",
                "nsyl_up2_00", 0, rows);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  QNTP_doublematrix_delete(x);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

TEST(QndrDnnmgr, PrintsAndNames) {
  QNDR_voice *v = dnntest::make_voice();
  ASSERT_EQ(QNDR_voice_set_dnnmgr(v, kSetup, -1), 1);
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  QNDR_dnnfeat_print(feat(v->dnnmgr, 1), out);
  // The expected column is read from the feature, since it depends on the voice's architecture.
  // For a feature the voice lacks, the text shows -1 and the type none.
  EXPECT_STREQ(QNTP_dystr_cstr(out), ("context feat: fin_brk tkidx: " + std::to_string(feat(v->dnnmgr, 1)->column) +
                                      " type: int min: 0.000   max: 3.000 ").c_str());
  QNTP_dystr_clear(out);
  QNDR_dnnfeat_print(feat(v->dnnmgr, 8), out);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "context feat: absent_feature tkidx: -1 type: none error: missing ");
  QNTP_dystr_clear(out);
  QNDR_dnnmgr_print(v->dnnmgr, out);
  const std::string text = QNTP_dystr_cstr(out);
  EXPECT_EQ(text.rfind("features:\n    context feat: p2 ", 0), 0u);
  // The age default is printed as the given text 30, not as its normalised value 1, beside the
  // offset and scaling that lead from one to the other.
  EXPECT_NE(text.find("\n    dnn feat: age size: 2 default: 30 offset: [2.000000e+01, 0.000000e+00] "
                      "scaling: [1.000000e+01, 4.000000e+00] \n"),
            std::string::npos)
      << text;
  // The last line is 25 characters with its four leading spaces and the newline.
  EXPECT_EQ(text.substr(text.size() - 25), "    output dimension: 13\n");
  QNTP_dystr_clear(out);
  QNDR_dnnmgr_print(nullptr, out);
  EXPECT_STREQ(QNTP_dystr_cstr(out), "none");
  // The buffer still holds the none of the call before, yet the result starts with p2VAL: this
  // function replaces the contents of the buffer.
  QNDR_dnnmgr_fx_names(v->dnnmgr, out);
  // Each bound feature gives its name with VAL and then its question names, or Cont if it is
  // continuous. Features that did not bind and voice-level features are left out.
  EXPECT_STREQ(QNTP_dystr_cstr(out),
               "p2VAL p2_vowel p2_1 fin_brkVAL fin_brk_00 fin_brk_01 fin_brk_02 acc_sp2VAL acc_sp2_true "
               "genre_wp1VAL news nsyl_up2VAL Cont \n");
  QNTP_dystr_delete(out);
  QNDR_voice_delete(v);
}

// Each entry point accepts a missing handle: actions answer 0, the dimension answers the value for
// no manager, and saving or deleting does nothing harmful. Clean-up code can thus run without
// checks of its own.
TEST(QndrDnnmgr, NullHandles) {
  EXPECT_EQ(QNDR_dnnmgr_add_dnnmgr(nullptr, "<dnnsetup/>", -1), 0);
  EXPECT_EQ(QNDR_voice_set_dnnmgr(nullptr, "<dnnsetup/>", -1), 0);
  EXPECT_EQ(QNDR_dnnmgr_pros_dim(nullptr), static_cast<uint32_t>(-1));
  EXPECT_EQ(QNDR_dnnmgr_fx(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QNDR_dnnmgr_settraining(nullptr, 1), 0);
  QNDR_dnnmgr_save_architecture(nullptr, "/dev/null");
  QNDR_dnnmgr_delete(nullptr);
  QNDR_dnnfeat_delete(nullptr);
  QNDR_dnnqs_delete(nullptr);
}

#ifdef QN_EN_TPDB
// Question sets generated from the US English phone set.
TEST(QndrDnnmgr, GeneratesQuestionsFromThePhoneSet) {
  if (!qntest::file_exists(QN_EN_TPDB)) GTEST_SKIP() << "the US English data base is not built";
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_EQ(QNTP_tpdb_load(db, QN_EN_TPDB), 1);
  QNTP_phoneset *ipa = QNTP_tpdb_get_ipa(db);
  // The phone set outlives the data base it was taken from. The test holds it in its own right and
  // has to release it at the end.
  QNTP_tpdb_delete(db);
  ASSERT_NE(ipa, nullptr);
  // Two phone-set features to ask about: the first a vowel has and a second one.
  int32_t vowel = QNTP_phoneset_featurename_lookup(ipa, "vowel", -1);
  ASSERT_GT(vowel, 0);
  const std::string vowel_name = QNTP_phoneset_featurename(ipa, vowel);
  const int32_t phones = QNTP_phoneset_nr_qndrphone(ipa);
  std::vector<std::string> vowels, others, all;
  for (int32_t i = 0; i < phones; ++i) {
    const std::string sym = QNTP_phoneset_qndrphone_symbol(ipa, i);
    // The feature query takes the phone's id in the phone set, which is not the same thing as the
    // loop's index.
    const int32_t id = QNTP_phoneset_pid_from_qndrphone(ipa, i);
    all.push_back(sym);
    (QNTP_phoneset_phone_has_onset_feature(ipa, id, vowel) ? vowels : others).push_back(sym);
  }
  // Were either list empty, a selector that picks nothing or everything would pass unnoticed.
  ASSERT_FALSE(vowels.empty());
  ASSERT_FALSE(others.empty());
  const std::string head = "<dnnsetup><feat name='p2'/><qset><feat name='p2'>";
  const std::string tail = "</feat></qset></dnnsetup>";
  struct Case {
    std::string body;
    // The outer length is the number of sets expected, so {} means that no set is made and {{}}
    // means one set without values.
    std::vector<std::vector<std::string>> sets;  // values of each generated set
  };
  std::vector<std::string> extra = vowels;
  // The extra value goes last, because the values given in an extra element follow the selected
  // phones.
  extra.push_back("pau");
  std::vector<Case> cases = {
      {"<qsgen name='v' set='phoneset' gentype='selector'><required pos='onset'>" + vowel_name +
           "</required><extra>pau</extra></qsgen>",
       {extra}},
      {"<qsgen name='c' set='phoneset' gentype='selector'><exclude pos='onset'>" + vowel_name + "</exclude></qsgen>",
       {others}},
      // No set='phoneset': nothing is generated.
      {"<qsgen name='x' gentype='selector'/>", {}},
      // An empty requirement excludes every phone.
      {"<qsgen name='e' set='phoneset' gentype='selector'><required pos='onset'>no_such</required></qsgen>", {{}}},
  };
  for (const Case &c : cases) {
    Mgr m;
    // The data base has to be named before the text is read: the sets are generated during reading
    // and are complete when it returns.
    QNDR_dnnmgr_set_tpdbfn(m, QN_EN_TPDB);
    read_errors(m, head + c.body + tail);
    const QNDR_dnnfeat *f = feat(m, 0);
    ASSERT_EQ(QNTP_voidparray_sz(f->qsets), c.sets.size()) << c.body;
    for (size_t k = 0; k < c.sets.size(); ++k) EXPECT_EQ(values_of(qs(f, static_cast<uint32_t>(k))), c.sets[k]) << c.body;
  }
  // Identity: a set per phone, named after it; embedding: the phone's position + 1 as weight;
  // map: the first matching key's value.
  Mgr id;
  QNDR_dnnmgr_set_tpdbfn(id, QN_EN_TPDB);
  read_errors(id, head + "<qsgen name='p' set='phoneset' gentype='identity'/>" + tail);
  ASSERT_EQ(QNTP_voidparray_sz(feat(id, 0)->qsets), all.size());
  EXPECT_EQ(std::string(qs(feat(id, 0), 0)->name), "p-" + all[0]);
  EXPECT_EQ(values_of(qs(feat(id, 0), 0)), std::vector<std::string>{all[0]});
  Mgr emb;
  QNDR_dnnmgr_set_tpdbfn(emb, QN_EN_TPDB);
  read_errors(emb, head + "<qsgen name='e' set='phoneset' gentype='embedding'/>" + tail);
  const QNDR_dnnqs *e = qs(feat(emb, 0), 0);
  EXPECT_STREQ(e->embedding, "phoneset");
  EXPECT_EQ(values_of(e), all);
  // Weights start at 1, so the first phone gets 1 and the third gets 3. The 0 stays free for a
  // value that is not in the set.
  for (uint32_t i = 0; i < all.size(); ++i) EXPECT_FLOAT_EQ(QNTP_floatarray_idx(e->weights, i), i + 1.0f);
  Mgr map;
  QNDR_dnnmgr_set_tpdbfn(map, QN_EN_TPDB);
  // Phones that match no key are left out of the set altogether, so the values are the vowels
  // alone, each with the map's value 3 as its weight.
  read_errors(map, head + "<qsgen name='m' set='phoneset' gentype='map' type='int'><map pos='onset' value='3'>" +
                       vowel_name + "</map></qsgen>" + tail);
  const QNDR_dnnqs *mq = qs(feat(map, 0), 0);
  EXPECT_EQ(values_of(mq), vowels);
  for (uint32_t i = 0; i < vowels.size(); ++i) EXPECT_FLOAT_EQ(QNTP_floatarray_idx(mq->weights, i), 3.0f);
  QNTP_phoneset_delete(ipa);
}
#endif

}  // namespace
