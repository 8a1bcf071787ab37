// The text side writes each utterance as spurt XML; the synthesis side reads it. Our own
// text-processing channel runs over a paragraph with numbers, marks, breaks, sig markup, words
// with apostrophes and "<" and "&" in the text, and every utterance it writes is read into a
// spurt. Python's XML parser reads the same texts (tests/ref/spurt_xml_view.py), and the words,
// pronunciations, pauses, marks and sig rates our reader found must be the ones it finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_tpc.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

const char kParagraph[] =
    "<doc>Dr. Smith paid $25 for 3 books on May 4, 2021. <sig rate='1.2'>AT&amp;T's R&amp;D "
    "<mark name='m&amp;1&lt;2'/>won't</sig> cost x&lt;y, O'Brien said.<break time='300ms'/> "
    "<sig rate='0.8'>Rock'n'roll <sig rate='1.5'>at 7:30</sig> tonight!</sig></doc>";

void on_phrase(QNTP_cbout *, void *userdata, QNTP_toxspurt *spurt, int *, int *) {
  auto *out = static_cast<std::vector<std::string> *>(userdata);
  QNTP_dystr *xml = QNTP_dystr_new(nullptr, 0);
  QNTP_toxspurt_xml(spurt, xml);
  out->push_back(QNTP_dystr_cstr(xml));
  QNTP_dystr_delete(xml);
}

std::vector<std::string> channel_spurts(QNTP_tpdb *db, const char *text) {
  std::vector<std::string> spurts;
  QNTP_tpc *tpc = QNTP_tpc_newtype(db, nullptr, 1, "seam", QNTP_TPC_TYPE_FULL);
  EXPECT_NE(tpc, nullptr);
  QNTP_tpc_set_phrase_callback(tpc, on_phrase, &spurts, nullptr, nullptr);
  QNTP_tpc_process(tpc, text, static_cast<int>(std::string(text).size()), 1);
  QNTP_tpc_delete(tpc);
  return spurts;
}

// A voice whose phones are the data base's base phones.
QNDR_voice *voice_of(QNTP_tpdb *db) {
  QNTP_phoneset *set = QNTP_tpdb_get_ipa(db);
  EXPECT_NE(set, nullptr);
  QNDR_voice *v = QNDR_voice_new_empty(2);
  const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < QNTP_phoneset_nr_qndrphone(set); ++i)
    QNDR_voice_set_phone(v, QNTP_phoneset_qndrphone_symbol(set, i), "", "", "", 0, values);
  QNTP_phoneset_delete(set);
  QNDR_voice_finalise_model(v);
  QNDR_voice_buildfinished(v);
  return v;
}

std::string view_of(QNDR_spurt *s) {
  std::string out;
  char line[64];
  std::snprintf(line, sizeof line, "PRE %.3f\nPST %.3f\n", QNDR_spurt_pre_pau(s), QNDR_spurt_pst_pau(s));
  out += line;
  for (int32_t w = 0; w < QNDR_spurt_no_words(s); ++w) {
    out += "W " + std::to_string(w) + " " + QNDR_spurt_word(s, w) + " | ";
    const QNDR_spurt_word_rec &wr = s->words[w];
    for (int32_t k = 0; k < wr.ph_count; ++k) {
      const QNDR_spurt_phone_rec &ph = s->phones[wr.ph_first + k];
      if (k) out += " ";
      out += std::string(QNDR_spurt_phone(s, wr.ph_first + k)) + "/" + std::to_string(ph.stress);
      if (ph.sylpos == -1) out += "|";
    }
    out += std::string(" | ") + QNDR_spurt_search_tag_attrib_type(s, w, "sig", -1, "rate", -1, nullptr) + "\n";
  }
  int32_t mark = QNDR_spurt_tag_name(s, QNDR_XML_TAG_MARK);
  int32_t name = QNDR_spurt_att_name(s, QNDR_XML_ATT_NAME);
  for (int32_t w = -1; w < QNDR_spurt_no_words(s); ++w) {
    int32_t first = w < 0 ? s->spt_tag_first : s->words[w].tag_first;
    int32_t count = w < 0 ? s->spt_tag_count : s->words[w].tag_count;
    for (int32_t t = first; t < first + count; ++t) {
      const QNDR_spurt_tag_rec &tag = s->tags[t];
      if (tag.kind != QNDR_TAG_EMPTY || s->xml[tag.xml].name != mark) continue;
      out += "M " + std::to_string(w) + " " + QNDR_spurt_xml_attrib(s, tag.xml, name) + "\n";
    }
  }
  return out + "--\n";
}

TEST(SpurtSeam, OurChannelsSpurtXmlReadsAsPythonReadsIt) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_EQ(QNTP_tpdb_load(db, QN_EN_TPDB), 1) << QN_EN_TPDB;
  std::vector<std::string> spurts = channel_spurts(db, kParagraph);
  ASSERT_GE(spurts.size(), 2u);
  QNDR_voice *v = voice_of(db);
  QNDR_spurt *s = QNDR_spurt_new(v);
  qntest::TempDir dir("seam");
  std::string files, ours;
  bool apostrophe = false, ampersand = false, angle = false, mark_decoded = false;
  for (size_t i = 0; i < spurts.size(); ++i) {
    std::string path = dir.file("spurt" + std::to_string(i) + ".xml");
    ASSERT_TRUE(qntest::write_file(path, spurts[i]));
    files += " " + path;
    QNDR_spurt_clear(s);
    const char *start = QNDR_spurt_parse(s, spurts[i].c_str(), static_cast<int32_t>(spurts[i].size()));
    ASSERT_NE(start[0], '\0') << spurts[i];
    ASSERT_EQ(QNDR_spurt_status(s), QNDR_SPURT_XML_END);
    QNDR_spurt_set_pronunciations(s);
    ASSERT_EQ(QNDR_spurt_status(s), QNDR_SPURT_PRON_END) << QNDR_buf_get(QNDR_spurt_error(s));
    // Every phone the text side wrote is one of the voice's: none fell back to id 1 unknown.
    EXPECT_EQ(std::string(QNDR_buf_get(QNDR_spurt_error(s))).find("Unknown Phone:"), std::string::npos)
        << QNDR_buf_get(QNDR_spurt_error(s));
    ours += view_of(s);
    for (int32_t w = 0; w < QNDR_spurt_no_words(s); ++w) {
      std::string word = QNDR_spurt_word(s, w);
      apostrophe |= word.find('\'') != std::string::npos;
      ampersand |= word.find('&') != std::string::npos;
      angle |= word.find('<') != std::string::npos;
    }
    mark_decoded |= ours.find("M ") != std::string::npos && ours.find(" m&1<2\n") != std::string::npos;
  }
  int status = 0;
  std::string python = qntest::run_output(std::string(QN_PYTHON3) + " " + QN_TEST_REF_DIR +
                                              "/spurt_xml_view.py" + files, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ours, python);
  // The paragraph exercised what it was written for.
  EXPECT_TRUE(apostrophe);
  EXPECT_TRUE(ampersand);
  EXPECT_TRUE(angle);
  EXPECT_TRUE(mark_decoded);
  EXPECT_NE(ours.find("| 1.5\n"), std::string::npos);  // a nested sig answers from the inner one
  EXPECT_NE(ours.find("PRE 0.200"), std::string::npos);  // the breaks of a pre-pause add up
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
  QNTP_tpdb_delete(db);
}

}  // namespace
