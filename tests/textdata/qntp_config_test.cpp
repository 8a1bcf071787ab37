/*
 * Small XML texts are loaded into a config object and read back as a flat dictionary whose keys
 * join an element name and an attribute name with a bar. The later tests stack two such configs in
 * a settings object, then hold the built-in default texts against what xmllint answers for the
 * same XML. Most lookups here pass -1 as a length, which means the name ends at its NUL.
 */
#include "textdata/qntp_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_str2str.h"
#include "tests/common/qn_test_files.h"
#include "tests/textdata/tpdb_fixture.h"

namespace {

// The caller owns the returned config and has to hand it to QNTP_config_delete.
QNTP_config *parsed(const char *root, const std::string &text) {
  QNTP_config *cfg = QNTP_config_new(root, -1);
  QNTP_config_load(cfg, text.c_str(), static_cast<int>(text.size()));
  return cfg;
}

// A missing key becomes the text "(null)", because a std::string must not be built from a null
// pointer. An attribute that is present but empty still gives "", so the two cases stay apart.
std::string value(QNTP_config *cfg, const char *e, const char *a) {
  const char *v = QNTP_config_lookup(cfg, e, -1, a, -1);
  return v ? v : "(null)";
}

TEST(QntpConfig, RepeatedElementsAreNumbered) {
  QNTP_config *cfg = parsed("tpconfig", "<tpconfig><x a='1'/><x a='2'/><x a='TRUE' b='FALSE'/></tpconfig>");
  struct Case { const char *key; const char *value; };
  // The first x keeps its bare name and later ones get 1, 2 and so on. The key "x|" holds the
  // highest suffix so far, 2 for three elements. TRUE is stored as "True", while FALSE keeps its
  // spelling.
  const Case cases[] = {{"x|a", "1"}, {"x1|a", "2"}, {"x2|a", "True"}, {"x2|b", "FALSE"}, {"x|", "2"}};
  for (const Case &c : cases)
    EXPECT_STREQ(QNTP_str2str_lookup(QNTP_config_dict(cfg), c.key, static_cast<int64_t>(std::strlen(c.key))), c.value) << c.key;
  // The count is the highest suffix plus one, here 2 + 1; an element that never occurred counts 0.
  EXPECT_EQ(QNTP_config_lookup_n(cfg, "x", 1), 3);
  EXPECT_EQ(QNTP_config_lookup_n(cfg, "y", 1), 0);
  EXPECT_EQ(QNTP_config_lookup_n(cfg, "x", -1), 0);  // a negative length counts as an empty name
  EXPECT_STREQ(QNTP_config_lookup_idx(cfg, "x", -1, "a", -1, 0), "1");
  EXPECT_STREQ(QNTP_config_lookup_idx(cfg, "x", -1, "a", -1, 2), "True");
  // Index 0 stands for the bare name and index 2 for x2, so 3 is one past the last element.
  EXPECT_EQ(QNTP_config_lookup_idx(cfg, "x", -1, "a", -1, 3), nullptr);
  // The lengths cut the names to "x" and "a", so this reads the key "x|a".
  EXPECT_STREQ(QNTP_config_lookup(cfg, "xyz", 1, "abc", 1), "1");
  EXPECT_EQ(QNTP_config_lookup(cfg, "x", -1, nullptr, -1), nullptr);
  QNTP_config_delete(cfg);
}

TEST(QntpConfig, OnlyChildrenOfTheRootNameAreRecorded) {
  QNTP_config *cfg = parsed("tpconfig",
                            "<?xml version='1.0'?><!-- <tpconfig><c d='no'/></tpconfig> -->"
                            "<tpconfig r='root'><a v='1'><g v='grand'/></a>"
                            "<outer><tpconfig><b v='deep'/></tpconfig></outer>"
                            "<t v='true'/></tpconfig><tpconfig><a v='again'/></tpconfig>");
  struct Case { const char *e, *a, *v; };
  // What counts is the direct parent, not the depth: b is found inside a nested tpconfig, while g,
  // a child of a, is not. The root's own attribute r is left out too. A second root element
  // carries the numbering on, which makes its a element a1.
  const Case cases[] = {{"a", "v", "1"}, {"g", "v", "(null)"}, {"b", "v", "deep"}, {"t", "v", "True"},
                        {"tpconfig", "r", "(null)"}, {"c", "d", "(null)"}, {"outer", "v", "(null)"},
                        {"a1", "v", "again"}};
  for (const Case &c : cases) EXPECT_EQ(value(cfg, c.e, c.a), c.v) << c.e << "|" << c.a;
  QNTP_config_delete(cfg);
}

TEST(QntpConfig, SecondTextAppendsAndTheLaterValueWins) {
  QNTP_config *cfg = parsed("dbconfig", "<dbconfig><k v='old'/></dbconfig>");
  const std::string more = "<dbconfig><k v='new'/></dbconfig>";
  // The element counters survive from one load to the next on the same config, so nothing recorded
  // earlier is replaced.
  QNTP_config_load(cfg, more.c_str(), -1);
  EXPECT_EQ(value(cfg, "k", "v"), "old");  // the second k is element k1
  EXPECT_EQ(value(cfg, "k1", "v"), "new");
  // The cuts fall inside a tag, so the pieces only make sense when read as one continuous text.
  // The empty string ends the list.
  const char *pieces[] = {"<dbconfig><k", " v='x'", "/></dbconfig>", ""};
  QNTP_config *p = QNTP_config_new("dbconfig", 8);
  QNTP_config_loads(p, pieces);
  EXPECT_EQ(value(p, "k", "v"), "x");
  QNTP_config_delete(p);
  QNTP_config_delete(cfg);
}

TEST(QntpConfig, FilesAndLayers) {
  tpdbtest::TempFile f("cfg");
  tpdbtest::write_file(f.path, "<tpconfig><syllabify slang=''/><log loglevel='debug'/></tpconfig>");
  QNTP_config *user = QNTP_config_new("tpconfig", -1);
  ASSERT_EQ(QNTP_config_loadf(user, f.c_str()), 1);
  QNTP_config *missing = QNTP_config_new("tpconfig", -1);
  // A file that cannot be opened gives 0 and leaves the dictionary empty but usable.
  EXPECT_EQ(QNTP_config_loadf(missing, "/nonexistent/cfg.xml"), 0);
  EXPECT_EQ(QNTP_str2str_nrkeys(QNTP_config_dict(missing)), 0u);
  QNTP_config_delete(missing);
  QNTP_config *defaults = QNTP_config_new("tpconfig", -1);
  QNTP_config_loads(defaults, TPC_DEFAULT_CONFIG);
  // The second layer is asked before the first: loglevel is "debug" from the user file although
  // the defaults say "info".
  QNTP_configsettings *s = QNTP_configsettings_new(defaults, user);
  struct Case { const char *e, *a, *v; };
  // Layers merge by attribute, not by element. The user file has a log element without a log
  // attribute, so "True" comes from the defaults. An empty value is an answer of its own, unlike
  // the null for an unknown element.
  const Case cases[] = {{"log", "loglevel", "debug"}, {"log", "log", "True"}, {"syllabify", "slang", ""},
                        {"tokenise", "context_size", "16384"}, {"nothere", "x", nullptr}};
  for (const Case &c : cases) {
    const char *v = QNTP_configsettings_lookup(s, c.e, -1, c.a, -1);
    if (c.v) EXPECT_STREQ(v, c.v) << c.e;
    else EXPECT_EQ(v, nullptr);
  }
  // A layer from voice data is asked for everything but the trusted settings.
  QNTP_config_set_from_data(user, 1);
  // The flag was set after the settings were built and still takes effect on the next lookup
  // below.
  EXPECT_STREQ(QNTP_configsettings_lookup(s, "log", -1, "loglevel", -1), "debug");
  EXPECT_STREQ(QNTP_configsettings_lookup_trusted(s, "log", -1, "loglevel", -1), "info");
  QNTP_configsettings_delete(s);
  QNTP_configsettings_delete(nullptr);
}

// xmllint reads the built-in texts as XML of its own and answers every recorded key.
std::string xpath(const std::string &file, const std::string &expr) {
  // The expression sits inside double quotes for the shell, so it must not contain double quotes
  // itself. With error output dropped, a failed query shows up as an empty string.
  std::string cmd = "xmllint --xpath \"" + expr + "\" " + file + " 2>/dev/null";
  std::string out = qntest::run_output(cmd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QntpConfig, BuiltInTextsAgreeWithXmllint) {
  struct Text { const char *const *pieces; const char *root; size_t keys; };
  const Text texts[] = {{TPC_DEFAULT_CONFIG, "tpconfig", 0}, {TPDB_DEFAULT_CONFIG, "dbconfig", 0}};
  for (const Text &t : texts) {
    std::string joined;
    for (int i = 0; t.pieces[i][0]; ++i) joined += t.pieces[i];
    tpdbtest::TempFile f("defaults");
    tpdbtest::write_file(f.path, joined);
    ASSERT_EQ(std::system(("xmllint --noout " + f.path).c_str()), 0) << t.root;
    QNTP_config *cfg = QNTP_config_new(t.root, -1);
    QNTP_config_loads(cfg, t.pieces);
    QNTP_str2str *d = QNTP_config_dict(cfg);
    int attributes = 0;
    for (uint32_t i = 0; i < QNTP_str2str_nrkeys(d); ++i) {
      std::string key = QNTP_str2str_key(d, i);
      size_t bar = key.find('|');
      if (bar + 1 == key.size()) continue;  // element counts
      ++attributes;
      // The key "log|logname" becomes string(/dbconfig/log/@logname). A numbered key such as k1
      // would ask for an element of that name, so this works only while the built-in texts repeat
      // no element.
      std::string expr = "string(/" + std::string(t.root) + "/" + key.substr(0, bar) + "/@" +
                         key.substr(bar + 1) + ")";
      EXPECT_EQ(xpath(f.path, expr), QNTP_str2str_val(d, i)) << key;
    }
    // The loop proves that the recorded values are right; this count proves that no attribute of
    // the root's children was dropped.
    std::string count = xpath(f.path, "count(/" + std::string(t.root) + "/*/@*)");
    EXPECT_EQ(count, std::to_string(attributes)) << t.root;
    QNTP_config_delete(cfg);
  }
}

TEST(QntpConfig, DefaultLoadPrefixes) {
  QNTP_config *cfg = QNTP_config_new("dbconfig", -1);
  QNTP_config_loads(cfg, TPDB_DEFAULT_CONFIG);
  // The adjacent literals form one value, and the space after the last colon belongs to it.
  EXPECT_EQ(value(cfg, "general", "tpdata"),
            "TPOBJ_ABBREV: TPOBJ_NRULES: TPOBJ_POSTAGS: TPOBJ_POSSETS: TPOBJ_HOMTAGS: TPOBJ_ARCHIS: "
            "TPOBJ_PRULES: TPOBJ_PBREAK: TPOBJ_RRULES: TPOBJ_LEXMGR: TPOBJ_LEXHASH: TPOBJ_LEXCOMP: "
            "TPOBJ_LTSMGR: TPOBJ_CARTLTS: TPOBJ_CCART: TPOBJ_CONFIG: TPOBJ_SYLMAX: TPOBJ_KTPHONEMAP: "
            "TPOBJ_KTPOSMAP: TPOBJ_DISAMCTXT: TPOBJ_JPACCENT: TPOBJ_PHONESET: TPOBJ_PHONESETMAP: "
            "TPOBJ_PARAMDBMGR: ");
  EXPECT_EQ(value(cfg, "log", "logname"), "tpdb");
  QNTP_config_delete(cfg);
}

}  // namespace
