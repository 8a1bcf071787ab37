/*
 * Runs the lexicon manager against small compressed and text lexicons, both inside a voice
 * container and added to a clone at run time. Test data is first turned into stored bytes, written
 * to a temporary container and loaded; the manager is then taken from the loaded data base and
 * belongs to it. Clones, managers made by hand and lookup contexts belong to the test and are
 * deleted by it. A lookup context carries the search position from one call to the next, so a
 * search and its continuations must share one context.
 */
#include "textdata/qntp_lexmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_logger.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_tpdb_objects.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::TempFile;

// Builds a compressed table from lexicon text and returns its stored bytes, less the last 8 that
// the object writer puts out. The same bytes serve as a container object and as the content of a
// lexicon file on its own.
std::string stored_table(const std::string &text, uint32_t width = 0) {
  QNTP_complkp *t = QNTP_complkp_build(text.data(), static_cast<int64_t>(text.size()), width, nullptr);
  EXPECT_NE(t, nullptr);
  // With a null buffer the writer only returns the byte count, so the string can be sized before
  // the second call fills it.
  int64_t n = QNTP_tpobj_complkp_write(t, nullptr, 0);
  std::string b(static_cast<size_t>(n), '\0');
  QNTP_tpobj_complkp_write(t, &b[0], 0);
  QNTP_complkp_delete(t);
  b.resize(b.size() - 8);
  return b;
}

// Gives one "name:kind" string for each slot in search order, so a single comparison checks names,
// kinds and order together.
std::vector<std::string> names(const QNTP_lexmgr *m) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < QNTP_lexmgr_sz(m); ++i)
    out.push_back(std::string(QNTP_strarray_idx(m->names, i)) + ":" +
                  std::to_string(QNTP_intarray_idx(m->kinds, i)));
  return out;
}

// Every entry of word through the manager: a fresh lookup and its continuations, each tagged
// with the lexicon that gave it.
std::vector<std::string> readings(QNTP_lexmgr *m, QNTP_complkp_lkp *c, const char *word,
                                  const char *name = nullptr, const char *selector = nullptr) {
  std::vector<std::string> out;
  uint32_t len = 0;
  // Only the first call passes the word; a null word asks the context for the next entry. The
  // limit of 20 ends the loop should a continuation keep returning entries.
  for (const char *e = QNTP_lexmgr_lookup(m, word, name, selector, c, &len); e && out.size() < 20;
       e = QNTP_lexmgr_lookup(m, nullptr, name, selector, c, &len)) {
    // The context's lexicon index is read before the next lookup, which may move it on to another
    // lexicon.
    out.push_back(std::string(QNTP_strarray_idx(m->names, c->lexidx)) + "=" + e);
    // The reported length covers the phones alone, up to the first blank or tab: "r_iy1_d
    // entry_present" gives 7, though the entry pointer still shows the whole text.
    EXPECT_EQ(len, std::string(e).find_first_of(" \t") == std::string::npos
                       ? std::string(e).size()
                       : std::string(e).find_first_of(" \t"));
  }
  return out;
}

// Repeated words give several readings inside one lexicon, told apart by their entry_ tags. The
// word newyork begins with the "new" of the text lexicon, which the longest match test relies on.
const char kMain[] =
    "read\tr_iy1_d entry_present\nread\tr_eh1_d entry_past\ncat\tk_ae1_t\nnewyork\tn_uw1_y_ao1_r_k\n"
    "a\tax0 entry_reduced\na\tey1 entry_letter\n";
// Shares "read" with the main lexicon, so one search must cross from one lexicon to the other.
const char kExtra[] = "header\nread r_ey1_d entry_name\ndog d_ao1_g\nnew n_uw1\n";
// Gives "cat" a different pronunciation from the main lexicon's, which shows which of the two was
// searched first.
const char kCustom[] = "header\ncat k_ae1_t_s_z\n";

// A voice data base with a manager over a compressed and a text lexicon.
struct Voice {
  TempFile file{"lexdb"}, config{"lexcfg"};
  QNTP_tpdb *db = nullptr;
  // With custom set, the container also gets a custom lexicon that the manager's own text need not
  // mention.
  Voice(const std::string &mgr, bool custom) {
    tpdbtest::write_file(config.path, "<dbconfig><general tpdata='TPOBJ_LEX'/></dbconfig>");
    // The object type must suit the kind in the manager text: "main:1" binds to the compressed
    // TPOBJ_LEXCOMP:MAIN and "extra:0" to the text TPOBJ_LEXHASH:EXTRA. Object names are in
    // capitals while the manager's names keep their own case.
    tpdbtest::Objects objs = {{"TPOBJ_LEXCOMP:MAIN", stored_table(kMain, 2)},
                              {"TPOBJ_LEXHASH:EXTRA", kExtra},
                              {"TPOBJ_LEXMGR:DEFAULT", mgr}};
    if (custom) objs.push_back({"TPOBJ_LEXHASH:CUSTOM", kCustom});
    tpdbtest::build(file.path, objs);
    db = QNTP_tpdb_new(config.c_str());
    QNTP_logger_set_off(db->logger);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed load
    // is recorded and the test goes on.
    EXPECT_EQ(QNTP_tpdb_load(db, file.c_str()), 1);
  }
  // The handle is deleted before the members are destroyed, so the temporary files outlast the
  // data base that was loaded from them.
  ~Voice() { QNTP_tpdb_delete(db); }
};

// The container's text view of its system lexicon: the table's records as lexicon text.
TEST(QntpLexmgr, SystemLexiconWrittenAsText) {
  TempFile file("lexsys"), config("lexcfg"), out("lexsystxt");
  tpdbtest::write_file(config.path, "<dbconfig><general tpdata='TPOBJ_LEX'/></dbconfig>");
  tpdbtest::build(file.path, {{"TPOBJ_LEXCOMP:SYSTEM", stored_table(kMain, 2)}});
  QNTP_tpdb *db = QNTP_tpdb_new(config.c_str());
  QNTP_logger_set_off(db->logger);
  ASSERT_EQ(QNTP_tpdb_load(db, file.c_str()), 1);
  ASSERT_EQ(QNTP_tpdb_write_system_lexicon(db, out.c_str()), 1);
  const std::string text = tpdbtest::read_file(out.path);
  // The table belongs to the data base, so it is read before the handle is deleted and is not
  // freed here.
  const auto *table = static_cast<const QNTP_complkp *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_LEXCOMP:SYSTEM"));
  ASSERT_NE(table, nullptr);
  TempFile direct("lexsysdirect");
  ASSERT_EQ(QNTP_complkp_writetxt(table, direct.c_str()), 1);
  EXPECT_EQ(text, tpdbtest::read_file(direct.path));
  // Two files that were both blank would also compare equal, so known entries are looked for as
  // well.
  EXPECT_NE(text.find("r_eh1_d entry_past"), std::string::npos);
  EXPECT_NE(text.find("cat"), std::string::npos);
  QNTP_tpdb_delete(db);
}

TEST(QntpLexmgr, StoredTextNamesAndKinds) {
  // Blanks, tabs and newlines separate the items. A missing or blank kind reads as 0, "x" reads as
  // 1, and in "two:0:1" the field after the first colon decides, giving 0.
  QNTP_lexmgr *m = QNTP_deserialise_lexmgr(" main:1\tcustom:0 odd:x bare two:0:1 empty:\n");
  EXPECT_EQ(names(m), (std::vector<std::string>{"main:1", "custom:0", "odd:1", "bare:0", "two:0", "empty:0"}));
  QNTPPy_holder h = {0, nullptr};
  // A null holder asks for the size alone; with a buffer the writer fills it and returns 0. The
  // text comes back in a regular form, with single blanks and a kind on each name.
  uint64_t n = QNTPPy_lexmgr_write(m, nullptr);
  std::string text(n, '\0');
  h.buffer = &text[0];
  EXPECT_EQ(QNTPPy_lexmgr_write(m, &h), 0u);
  EXPECT_EQ(text, "main:1 custom:0 odd:1 bare:0 two:0 empty:0");
  EXPECT_EQ(QNTP_tpobj_lexmgr_write(m, nullptr, 0), static_cast<int64_t>(text.size()));
  QNTP_lexmgr_delete(m);
}

TEST(QntpLexmgr, LoadBindsLexiconsDropsMissingAndPutsCustomFirst) {
  // Two of the four listed names, one of each kind, have no object in the container. The custom
  // lexicon is there but not listed.
  Voice v("main:1 missing:1 extra:0 gone:0", true);
  QNTP_lexmgr *m = QNTP_lexmgr_getlmgr(v.db);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(names(m), (std::vector<std::string>{"custom:0", "main:1", "extra:0"}));
  // Slot 1 holds the main lexicon because custom took slot 0. The cast to a compressed table is
  // right only for a slot of kind 1.
  const QNTP_complkp *main = static_cast<const QNTP_complkp *>(QNTP_voidparray_idx(m->lexicons, 1));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(m->lkpsz, QNTP_complkp_bufsz(main) + 1);
  EXPECT_EQ(QNTP_lexmgr_get_idxlen(v.db), 0u);  // the first lexicon is text
  QNTP_complkp_lkp *c = QNTP_lexmgr_getlkp(v.db);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->size, m->lkpsz);

  // A selector keeps entries by their tag: "past" picks entry_past from the three readings of
  // "read", and "noun" matches none. A name confines the search to one lexicon, so "dog" is not
  // found in main although extra has it.
  struct Case {
    const char *word, *name, *selector;
    std::vector<std::string> expect;
  } cases[] = {
      {"cat", nullptr, nullptr, {"custom=k_ae1_t_s_z", "main=k_ae1_t"}},
      {"read", nullptr, nullptr, {"main=r_iy1_d entry_present", "main=r_eh1_d entry_past", "extra=r_ey1_d entry_name"}},
      {"read", nullptr, "past", {"main=r_eh1_d entry_past"}},
      {"read", nullptr, "name", {"extra=r_ey1_d entry_name"}},
      {"read", nullptr, "noun", {}},
      {"dog", nullptr, nullptr, {"extra=d_ao1_g"}},
      {"cat", "MAIN", nullptr, {"main=k_ae1_t"}},  // names in any letter case
      {"dog", "main", nullptr, {}},
      {"cat", "nosuch", nullptr, {"custom=k_ae1_t_s_z"}},  // an unknown name searches the first
      {"a", nullptr, "letter", {"main=ey1 entry_letter"}},
      {"zebra", nullptr, nullptr, {}},
  };
  for (const Case &k : cases)
    EXPECT_EQ(readings(m, c, k.word, k.name, k.selector), k.expect)
        << k.word << " " << (k.name ? k.name : "-") << " " << (k.selector ? k.selector : "-");
  EXPECT_EQ(QNTP_lexmgr_test(v.db, "dog", "", "", c), std::string("d_ao1_g"));
  QNTP_complkp_lkp_delete(c);
}

TEST(QntpLexmgr, LongestMatchAcrossLexicons) {
  Voice v("extra:0 main:1", false);
  QNTP_lexmgr *m = QNTP_lexmgr_getlmgr(v.db);
  QNTP_complkp_lkp *c = QNTP_lexmgr_getlkp(v.db);
  // The length is read and written: on entry it bounds the text, with -1 standing for the whole
  // string, and on return it is the number of bytes matched. Without a match it is 1, or 0 when no
  // text was given, so a caller stepping by it still moves over unknown text.
  struct Case {
    const char *text;
    int32_t length, expect_len;
    const char *expect;
  } cases[] = {
      {"newyorker", -1, 7, "n_uw1_y_ao1_r_k"},  // 7 bytes in main beat 3 in extra
      {"newcastle", -1, 3, "n_uw1"},
      {"readers", -1, 4, "r_ey1_d entry_name"},  // a tie: the earlier lexicon wins
      {"xyz", 3, 1, nullptr},
      {"xyz", 0, 0, nullptr},
  };
  for (const Case &k : cases) {
    int32_t len = k.length;
    const char *e = QNTP_lexmgr_longestword_lookup(m, k.text, c, &len);
    if (k.expect) {
      EXPECT_STREQ(e, k.expect) << k.text;
    } else {
      EXPECT_EQ(e, nullptr) << k.text;
    }
    EXPECT_EQ(len, k.expect_len) << k.text;
  }
  // A manager with no lexicons acts like a failed match: the length goes from 4 to 1.
  QNTP_lexmgr *empty = QNTP_lexmgr_new();
  int32_t len = 4;
  EXPECT_EQ(QNTP_lexmgr_longestword_lookup(empty, "word", c, &len), nullptr);
  EXPECT_EQ(len, 1);
  QNTP_lexmgr_delete(empty);
  QNTP_complkp_lkp_delete(c);
}

TEST(QntpLexmgr, ChannelLexiconsOnAClone) {
  Voice v("main:1 extra:0", false);
  QNTP_lexmgr *clone = QNTP_lexmgr_clone(QNTP_lexmgr_getlmgr(v.db));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->text, nullptr);
  // A context made for the voice's lexicons alone.
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(clone->lkpsz);
  // Kept to show later that adding the compressed lexicon raised the buffer size the clone asks
  // for.
  uint32_t before = c->size;

  TempFile text("lextxt"), comp("lexcmp"), bad("lexbad");
  // The file opens with a comment line and its last line has no newline; the later lookup of
  // "zebra" shows that this last entry is still read.
  tpdbtest::write_file(text.path, "# mine\ncat k_ae1_t_ih1 entry_pet\nzebra z_iy1_b_r_ax0");
  // A value of 180 bytes is far longer than those in the voice's table, so the context made above
  // is too small for it.
  std::string longvalue(180, 'v');
  tpdbtest::write_file(comp.path, stored_table("cat\t" + longvalue + "\nowl\taw1_l\n"));
  // The explicit length of 16 keeps the zero bytes inside the literal and its closing zero, where
  // a plain C string would end after the first byte.
  tpdbtest::write_file(bad.path, std::string("\x01\0\0\0\0\0\0\0garbage", 16));
  // Kind 3 lets the file's content decide between text and compressed. Position 0 inserts at the
  // front and -1 at the end. The cases run in order on the same clone, and the failing ones must
  // leave its list as it was.
  struct Case {
    const char *what, *path, *name;
    int32_t position, kind, expect;
  } cases[] = {
      {"text at the front", text.c_str(), "Chan_Custom", 0, 3, 1},
      {"compressed at the end", comp.c_str(), "chan_comp", -1, 3, 1},
      {"no such file", "/nonexistent/lexicon", "x", -1, 0, 0},
      {"not a valid table", bad.c_str(), "x", -1, 3, 0},
      {"unknown kind", text.c_str(), "x", -1, 2, 0},
  };
  for (const Case &k : cases)
    EXPECT_EQ(QNTP_lexmgr_add_user_lexicon(clone, 0, k.path, k.name, k.position, k.kind), k.expect) << k.what;
  // Lexicons added to the clone carry kinds 4 (text) and 5 (compressed) in place of the voice's 0
  // and 1, which marks them as the clone's own to free.
  EXPECT_EQ(names(clone), (std::vector<std::string>{"Chan_Custom:4", "main:1", "extra:0", "chan_comp:5"}));
  EXPECT_GT(clone->lkpsz, before);
  EXPECT_EQ(readings(clone, c, "cat"),
            (std::vector<std::string>{"Chan_Custom=k_ae1_t_ih1 entry_pet", "main=k_ae1_t", "chan_comp=" + longvalue}));
  EXPECT_GE(c->size, clone->lkpsz);  // the context grew for the new table
  EXPECT_EQ(readings(clone, c, "owl"), std::vector<std::string>{"chan_comp=aw1_l"});
  // The same name in another letter case replaces (and frees) the channel's own lexicon.
  EXPECT_EQ(QNTP_lexmgr_add_user_lexicon(clone, 0, text.c_str(), "CHAN_CUSTOM", -1, 0), 1);
  // The replacement goes where the new call asks, here the end, and not into the old slot. The
  // list also takes the new spelling of the name.
  EXPECT_EQ(names(clone), (std::vector<std::string>{"main:1", "extra:0", "chan_comp:5", "CHAN_CUSTOM:4"}));
  EXPECT_EQ(QNTP_lexmgr_remove_lexicon(clone, "Chan_Comp"), 1);
  EXPECT_EQ(QNTP_lexmgr_remove_lexicon(clone, "chan_comp"), 0);
  // A clone of a clone borrows the channel's lexicon: both can be freed.
  QNTP_lexmgr *second = QNTP_lexmgr_clone(clone);
  // The kind falls from 4 to 0 in the second clone, so deleting that clone leaves the lexicon
  // alive for the first, as the lookup after the delete shows.
  EXPECT_EQ(names(second).back(), "CHAN_CUSTOM:0");
  QNTP_lexmgr_delete(second);
  EXPECT_EQ(readings(clone, c, "zebra"), std::vector<std::string>{"CHAN_CUSTOM=z_iy1_b_r_ax0"});
  // The voice's manager is untouched.
  EXPECT_EQ(names(QNTP_lexmgr_getlmgr(v.db)), (std::vector<std::string>{"main:1", "extra:0"}));
  QNTP_complkp_lkp_delete(c);
  QNTP_lexmgr_delete(clone);
}

TEST(QntpLexmgr, KindDetection) {
  TempFile f("lexkind");
  // Expected results are 0 for text and 1 for compressed. Zero bytes inside the file are not
  // enough: "a\0b\0c" is text, and adding a closing zero makes it compressed. Nor is a zero at the
  // end enough, as 64 letters followed by 8 zeros are text.
  struct Case {
    std::string bytes;
    int expect;
  } cases[] = {{"", 0}, {"cat k_ae1_t\n", 0}, {std::string("a\0b\0c", 5), 0},
               {std::string("a\0b\0c\0", 6), 1}, {std::string(64, 'x') + std::string(8, '\0'), 0}};
  for (const Case &k : cases) {
    tpdbtest::write_file(f.path, k.bytes);
    // The byte count names the failing case, since the contents may hold zero bytes that would not
    // print.
    EXPECT_EQ(QNTP_lexicon_detect_kind(f.c_str()), k.expect) << k.bytes.size();
  }
  EXPECT_EQ(QNTP_lexicon_detect_kind("/nonexistent/file"), -1);
}

TEST(QntpLexmgr, DataBaseCustomLexiconReplacedTwice) {
  Voice v("main:1 extra:0", true);
  TempFile a("lexa"), b("lexb");
  tpdbtest::write_file(a.path, "cat k_ae1_t_ax0\n");
  tpdbtest::write_file(b.path, "cat k_ae1_t_b\n");
  // A channel's clone made before the replacement keeps working on the old objects.
  QNTP_lexmgr *early = QNTP_lexmgr_clone(QNTP_lexmgr_getlmgr(v.db));
  // Each replacement retires the custom object then in use: first the one from the container, then
  // the one read from the first file.
  ASSERT_EQ(QNTP_tpdb_replace_custom_lexicon(v.db, a.c_str()), 1);
  ASSERT_EQ(QNTP_tpdb_replace_custom_lexicon(v.db, b.c_str()), 1);
  QNTP_lexmgr *m = QNTP_lexmgr_getlmgr(v.db);
  EXPECT_EQ(names(m), (std::vector<std::string>{"custom:0", "main:1", "extra:0"}));
  // The replacements must not pile up in the data base under the same name.
  EXPECT_EQ(QNTP_tpdb_count_objects(v.db, "TPOBJ_LEXHASH:CUSTOM"), 1);
  QNTP_complkp_lkp *c = QNTP_lexmgr_getlkp(v.db);
  EXPECT_EQ(readings(m, c, "cat").front(), "custom=k_ae1_t_b");
  EXPECT_EQ(readings(early, c, "cat").front(), "custom=k_ae1_t_s_z");
  // A compressed lexicon added to the data base under a new name, at the end.
  TempFile comp("lexc");
  tpdbtest::write_file(comp.path, stored_table("emu\tiy1_m_y_uw0\n"));
  EXPECT_EQ(QNTP_tpdb_add_lexicon(v.db, comp.c_str(), "Birds", -1), 1);
  EXPECT_NE(QNTP_tpdb_get_tpdata(v.db, "TPOBJ_LEXCOMP:BIRDS"), nullptr);
  // The manager pointer fetched before the addition already shows the new lexicon, so the list is
  // changed in place. The kind is 1, not 5, because this table belongs to the data base.
  EXPECT_EQ(names(m).back(), "Birds:1");
  EXPECT_EQ(readings(m, c, "emu"), std::vector<std::string>{"Birds=iy1_m_y_uw0"});
  EXPECT_EQ(QNTP_tpdb_add_lexicon_type(v.db, comp.c_str(), "x", 0, 7), 0);
  QNTP_complkp_lkp_delete(c);
  // The early clone still points at a retired lexicon, so it has to go before the retired objects
  // are freed.
  QNTP_lexmgr_delete(early);
  // Retired objects go with the handle, or earlier when asked.
  EXPECT_EQ(QNTP_tpdb_free_retired(v.db), 2);
  EXPECT_EQ(QNTP_tpdb_free_retired(v.db), 0);
}

TEST(QntpLexmgr, NoManagerNoLexicon) {
  EXPECT_EQ(QNTP_tpdb_add_lexicon(nullptr, "x", "y", 0), 0);
  EXPECT_EQ(QNTP_lexmgr_getlmgr(nullptr), nullptr);
  EXPECT_EQ(QNTP_lexmgr_add_user_lexicon(nullptr, 0, "x", "y", 0, 0), 0);
  // Set to a value other than 0, so that the check below proves the lookup wrote the length.
  uint32_t len = 9;
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(4);
  QNTP_lexmgr *m = QNTP_lexmgr_new();
  EXPECT_EQ(QNTP_lexmgr_lookup(m, "a", nullptr, nullptr, c, &len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(QNTP_lexmgr_lookup(nullptr, "a", nullptr, nullptr, c, &len), nullptr);
  EXPECT_EQ(QNTP_lexmgr_remove_lexicon(m, "a"), 0);
  EXPECT_EQ(QNTP_lexmgr_clone(nullptr), nullptr);
  QNTP_lexmgr_delete(m);
  QNTP_lexmgr_delete(nullptr);
  QNTP_complkp_lkp_delete(c);
}

}  // namespace
