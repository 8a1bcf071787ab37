// The channel's stages after phrasing over a small data base: homograph entries, reduced forms
// and syllabified pronunciations reach the spurt XML.
#include <gtest/gtest.h>

#include <string>

#include "tests/textproc/spurt_fixture.h"
#include "textdata/qntp_maxonset.h"
#include "textproc/qntp_tpc.h"

namespace {

// The bytes are copied into the string before the object they were written from is deleted.
std::string sylmax() {
  QNTP_maxonset *m = QNTP_deserialise_maxonset("N_ax0\nN_ow1\nN_ae1\nN_iy1\nh\nl\nt\nr\nd\n");
  std::string b = spurttest::stored(QNTP_tpobj_sylmax_write, m);
  QNTP_maxonset_delete(m);
  return b;
}

// The context picks each entry. "read" is followed by "it", so the key "[read]it" gives past
// instead of the plain present. "at" has one rule but stands twice: inside the phrase it comes out
// reduced, at the end full, as the FIELDS names reduce_mid and full_end suggest.
TEST(QntpTpcSyllables, SpurtXmlCarriesEntriesAndSyllables) {
  stagetest::TempFile file;
  tpdbtest::build(file.path,
                  {{"TPOBJ_SYLMAX:DEFAULT", sylmax()},
                   {"TPOBJ_HOMTAGS:DEFAULT", spurttest::word_map({{"[read]", "present"}, {"[read]it", "past"}})},
                   {"TPOBJ_RRULES:DEFAULT", spurttest::word_map({{"FIELDS", "reduce_mid,full_end"}, {"at", "tt"}})}},
                  {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"}, {"ACCENT", "ga"}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_EQ(QNTP_tpdb_load(db, file.path.c_str()), 1);
  QNTP_tpc *c = QNTP_tpc_newtype(db, nullptr, 1, "job", QNTP_TPC_TYPE_SPURT);
  ASSERT_NE(c, nullptr);
  // The pronunciations come with the text in lex tags, as the data base holds no lexicon. "it" has
  // none and is not checked.
  const char *out = QNTP_tpc_process(
      c,
      "<speak><lex phonemes='h ax0 . l ow1'>hello</lex> <lex phonemes='ae1 t'>at</lex> "
      "<lex phonemes='r iy1 d'>read</lex> it <lex phonemes='ae1 t'>at</lex></speak>",
      -1, 1);
  std::string xml = out ? out : "";
  // The writer gives the syllabified pronunciation in the phonemes attribute, a syllable end
  // as " . ".
  const char *want[] = {
      "<lex phonemes='h ax0 . l ow1 . '>\n\t\t\t\thello",
      "<lex phonemes='ae1 t . ' entry='reduced'>\n\t\t\t\tat",
      "<lex phonemes='r iy1 d . ' entry='past'>\n\t\t\t\tread",
      "<lex phonemes='ae1 t . ' entry='full'>\n\t\t\t\tat",
  };
  // Each search starts at the previous match, so the entries must appear in this order and the two
  // "at" results can't be swapped. After a miss the position stays, and the remaining entries are
  // still checked.
  size_t at = 0;
  for (const char *w : want) {
    size_t found = xml.find(w, at);
    EXPECT_NE(found, std::string::npos) << w << "\n" << xml;
    if (found != std::string::npos) at = found;
  }
  QNTP_tpc_delete(c);
  QNTP_tpdb_delete(db);
}

}  // namespace
