// A channel's own abbreviation dictionary in place of the voice's default one.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_pyholder.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_abbdict.h"
#include "textdata/qntp_nrules.h"
#include "textproc/qntp_tpc.h"

namespace {

// Collects the text between each "{[" and the next "]" in the printed tokens and joins the pieces
// with single spaces. Empty pieces are skipped, so "{[doctor]", "{[]" and "{[smith]" give "doctor
// smith".
std::string norms(const std::string &printed) {
  std::string s;
  static const std::regex kNorm("\\{\\[([^\\]]*)\\]");
  for (auto it = std::sregex_iterator(printed.begin(), printed.end(), kNorm);
       it != std::sregex_iterator(); ++it)
    if (!(*it)[1].str().empty()) s += (s.empty() ? "" : " ") + (*it)[1].str();
  return s;
}

// Returns the rules in their stored form, or an empty string when the XML gives no rules; the test
// asserts on that before building the data base.
std::string stored_rules() {
  std::string xml = tpdbtest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml");
  std::fflush(stdout);
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml.c_str());
  std::fflush(stdout);
  if (!rs) return "";
  // The first write has no holder and only gives the size; the second fills the string in place.
  // The holder points into the string, so it must not be resized in between.
  std::string rules(QNTPPy_nrules_write(rs, nullptr), '\0');
  QNTPPy_holder holder{rules.size(), &rules[0]};
  QNTPPy_nrules_write(rs, &holder);
  QNTP_nrules_delete(rs);
  return rules;
}

// Sizes the buffer with a write to null, then writes for real. The copy takes an explicit length,
// so zero bytes in the stored form are kept, and it is made before the buffer is deleted.
std::string stored_abbrev(const char *text) {
  QNTP_abbdict *ab = QNTP_deserialise_abbrev(text);
  QNTP_fixedbuf *buf = QNTP_fixedbuf_new(static_cast<uint32_t>(QNTPPy_abbrev_write(ab, nullptr)));
  QNTPPy_abbrev_write(ab, buf);
  std::string out(reinterpret_cast<const char *>(buf->data), buf->size);
  QNTP_fixedbuf_delete(buf);
  QNTP_abbdict_delete(ab);
  return out;
}

// "Dr" expands differently in each dictionary, so the first word of the output tells which one is
// in use: doctor for the voice's, drive and dear for the two overrides.
TEST(TpcOverrideAbbrev, ReplacesTheDefaultAndSurvivesAVoiceSwitch) {
  std::string rules = stored_rules();
  ASSERT_FALSE(rules.empty());
  tpdbtest::TempFile file("ovab"), first("ovab1"), second("ovab2");
  tpdbtest::build(file.path,
                  {{"TPOBJ_NRULES:DEFAULT", rules},
                   {"TPOBJ_ABBREV:DEFAULT", stored_abbrev("Dr 1 Doctor\nkm 0 kilometres\n")}},
                  {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"},
                   {"LANGUAGE", "en"}});
  tpdbtest::write_file(first.path, "Dr 1 Drive\n");
  tpdbtest::write_file(second.path, "Dr 1 Dear\n");
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_logger_set_off(db->logger);
  std::fflush(stdout);
  ASSERT_EQ(QNTP_tpdb_load(db, file.c_str()), 1);
  std::fflush(stdout);
  QNTP_tpc *c = QNTP_tpc_newtype(db, nullptr, 1, nullptr, QNTP_TPC_TYPE_NORM);
  ASSERT_NE(c, nullptr);
  QNTP_logger_set_store(c->env.logger);
  // Every call is a complete job with final set, so an override also has to outlast the end of a
  // job.
  auto say = [&]() { return norms(QNTP_tpc_process(c, "<speak>Dr. Smith</speak>", -1, 1)); };
  EXPECT_EQ(say(), "doctor smith");
  EXPECT_EQ(QNTP_tpc_override_abbrev(c, first.c_str()), 1);
  EXPECT_EQ(say(), "drive smith");
  EXPECT_EQ(QNTP_tpc_override_abbrev(c, second.c_str()), 1);
  EXPECT_EQ(say(), "dear smith");
  // A missing file changes nothing and says which file it was.
  EXPECT_EQ(QNTP_tpc_override_abbrev(c, "/nonexistent/abbrev.txt"), 0);
  bool logged = false;
  for (uint32_t i = 0; QNTP_logger_msg(c->env.logger, i); ++i)
    logged |= std::string(QNTP_logger_msg(c->env.logger, i)).find("/nonexistent/abbrev.txt") !=
              std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(say(), "dear smith");
  // The data base's own entry still says doctor, so dear here means that the latest override was
  // applied again after the re-binding.
  QNTP_tpc_reset_tpdb(c, db);
  EXPECT_EQ(say(), "dear smith");
  EXPECT_EQ(QNTP_tpc_override_abbrev(nullptr, first.c_str()), 0);
  QNTP_tpc_delete(c);
  QNTP_tpdb_delete(db);
}

}  // namespace
