// The text side writes each utterance as spurt XML; the synthesis side reads it. Our own
// text-processing channel runs over a paragraph with numbers, marks, breaks, sig markup, words
// with apostrophes and "<" and "&" in the text, and every utterance it writes is read into a
// spurt. Python's XML parser reads the same texts (tests/ref/spurt_xml_view.py), and the words,
// pronunciations, pauses, marks and sig rates our reader found must be the ones it finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "tests/utterance/seam/seam_support.h"

namespace {

using namespace seam;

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
