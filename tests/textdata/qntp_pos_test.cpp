// Part-of-speech data: text form, escaping, single-word and context guesses, the window over a
// token list, stored form through the container, corrupt stored forms, and a table converted
// from a real word list with tag probabilities (Debian's festlex-poslex).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_hashstrarray.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_pos.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::TempFile;

std::string str(QNTP_dystr *d) { return std::string(QNTP_dystr_cstr(d), QNTP_dystr_sz(d)); }

// Works in two passes: a null buffer asks for the size, then the second call fills that many bytes
// and returns 1.
std::string stored(QNTP_pos *pos, int swap = 0) {
  int64_t n = QNTP_pos_write(pos, nullptr, swap);
  std::string b(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    EXPECT_EQ(QNTP_pos_write(pos, &b[0], swap), 1);
  }
  return b;
}

// The stream and the bytes are gone when the function returns, so the table must hold copies of
// what it read. Empty input is answered early, as fmemopen may refuse a size of zero.
QNTP_pos *from_bytes(std::string b, int swap) {
  if (b.empty()) return nullptr;
  FILE *f = fmemopen(&b[0], b.size(), "rb");
  QNTP_pos *pos = QNTP_pos_read(f, swap);
  std::fclose(f);
  return pos;
}

// Uses only the single-word guess, delivered through the last argument, and drops the returned tag
// for the word pair. A null guess becomes text, since a std::string cannot be built from null.
std::string single(QNTP_pos *pos, const char *word) {
  const char *one = nullptr;
  QNTP_pos_getpos(nullptr, pos, "", word, &one);
  return one ? one : "(null)";
}

// Lines starting with # separate numbered sections: x nn is section 0 and gives the default tag,
// the patterns are section 1, section 2 is empty, the dictionary is section 3, and skipme falls
// into section 4. S marks a suffix, P a prefix, W a whole word. In a dictionary entry X stands for
// the word, and the number before the colon equals the parts that _ divides the template into: 1
// for X, 2 for dt_X, 3 for the_X_[vbz].
const char *kTable =
    "x nn\n"
    "#patterns\n"
    "S ing vbg\n"
    "P un jj\n"
    "W the dt\n"
    "S ed vbd&#95;x\n"
    "#\n"
    "#words\n"
    "of 1:in|X 2:rb|X_course\n"
    "can 1:md|X 3:nn|the_X_[vbz] 2:nn|X_[vbz]\n"
    "run 1:vb|X 2:nn|dt_X 2:nn|(the)_X 2:vbz|X_(fast)\n"
    "a_b 1:sym|X\n"
    "end 1:nn|X\n"
    "#\n"
    "skipme 1:zz|X\n";

// The dictionary is asked first, then the patterns in table order, then the default tag nn.
TEST(QntpPos, SingleWordGuesses) {
  QNTP_pos *pos = QNTP_deserialise_pos(kTable);
  ASSERT_NE(pos, nullptr);
  struct Case {
    const char *word, *tag;
  } cases[] = {
      {"walking", "vbg"},   // suffix
      {"ing", "nn"},        // a suffix pattern needs a longer word
      {"unending", "vbg"},  // the suffix pattern comes first
      {"undo", "jj"},       // prefix
      {"un", "jj"},         // a prefix matches the word equal to it
      {"the", "dt"},        // whole word
      {"thee", "nn"},
      {"walked", "vbd_x"},  // pattern tags are unescaped
      {"of", "in"},         // dictionary over patterns and default
      {"a_b", "sym"},       // looked up unescaped
      {"a&#95;b", "sym"},   // an escaped word is unescaped first
      {"skipme", "nn"},     // sections after the dictionary are ignored
      {"zebra", "nn"},
  };
  for (const Case &c : cases) EXPECT_EQ(single(pos, c.word), c.tag) << c.word;
  const char *one = "x";
  EXPECT_STREQ(QNTP_pos_getpos(nullptr, pos, "of", "", &one), "");
  EXPECT_STREQ(one, "");
  // The two words join to the key of_course, which X_course in the line for "of" spells, and the
  // pair gets rb. The guess for course alone still falls to the default.
  EXPECT_STREQ(QNTP_pos_getpos(nullptr, pos, "of", "course", &one), "rb");
  EXPECT_STREQ(one, "nn");
  QNTP_pos_delete(pos);
}

TEST(QntpPos, SeparatorsNumberTheSections) {
  // Two separators in a row skip the pattern section: the patterns land in the ignored one.
  QNTP_pos *pos = QNTP_deserialise_pos("x nn\n#\n#\nS ing vbg\n#\nof 1:in|X\n");
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(single(pos, "walking"), "nn");
  EXPECT_EQ(single(pos, "of"), "in");
  QNTP_pos_delete(pos);
  // The last line of section 0 gives the default tag, unescaped.
  pos = QNTP_deserialise_pos("x nn\ny n&#58;n\n");
  EXPECT_EQ(single(pos, "word"), "n:n");
  QNTP_pos_delete(pos);
  EXPECT_EQ(QNTP_deserialise_pos(nullptr), nullptr);
}

TEST(QntpPos, MalformedEntriesAreReportedExactly) {
  struct Case {
    const char *line, *message;
  } cases[] = {
      {"of 1:in|Y 1:rb|X\n", "Invalid token encountered in POS: 1:in|Y\n"},
      {"of 3:in|X_y 1:rb|X\n", "Invalid token encountered in POS: 3:in|X_y\n"},
      {"of 1:in 1in|X 1:rb|X\n", ""},  // no "|" or no ":": skipped silently
      {"of 0:in|X 1:rb|X\n", ""},
  };
  for (const Case &c : cases) {
    std::string text = std::string("x nn\n#\n#\n#\n") + c.line;
    testing::internal::CaptureStderr();
    QNTP_pos *pos = QNTP_deserialise_pos(text.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.message) << c.line;
    // rb comes from the good entry that ends each line, so a bad entry is dropped alone and the
    // rest of its line still counts.
    EXPECT_EQ(single(pos, "of"), "rb") << c.line;  // reading went on
    QNTP_pos_delete(pos);
  }
}

// The & has to be escaped along with the separators. Otherwise a word that literally holds &#95;
// would come back with an underscore in its place.
TEST(QntpPos, EscapingBothWays) {
  struct Case {
    const char *in, *sanitized;
  } cases[] = {
      {"a#b&c:d_e|f", "a&#35;b&amp;c&#58;d&#95;e&#124;f"},
      {"caf\xc3\xa9_", "caf\xc3\xa9&#95;"},
      {"plain", "plain"},
  };
  for (const Case &c : cases) {
    QNTP_dystr *d = QNTP_dystr_new(nullptr, 0);
    QNTP_pos_sanitize_word(c.in, -1, d);
    EXPECT_EQ(str(d), c.sanitized);
    QNTP_dystr_clear(d);
    QNTP_pos_unsanitize_word(c.sanitized, -1, d);
    EXPECT_EQ(str(d), c.in);
    QNTP_dystr_delete(d);
  }
  // These cases are only decoded. &#233; and &#xE9; name the same character, the bytes c3 a9. A
  // closed reference that makes no sense disappears, while an & with no semicolon after it stays
  // as text.
  struct Un {
    const char *in, *out;
  } un[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#233;&#xE9;&#X20AC;", "\xc3\xa9\xc3\xa9\xe2\x82\xac"},
      {"a&bogus;b", "ab"},
      {"a&#12x;b", "ab"},
      {"a&b", "a&b"},
      {"x&#35", "x&#35"},
  };
  for (const Un &c : un) {
    QNTP_dystr *d = QNTP_dystr_new(nullptr, 0);
    QNTP_pos_unsanitize_word(c.in, -1, d);
    EXPECT_EQ(str(d), c.out) << c.in;
    QNTP_dystr_delete(d);
  }
  // The length bounds the scan: a ";" past it does not close the entity.
  QNTP_dystr *d = QNTP_dystr_new(nullptr, 0);
  // Five bytes end at the p; the semicolon would be the sixth.
  QNTP_pos_unsanitize_word("a&amp;", 5, d);
  EXPECT_EQ(str(d), "a&amp");
  QNTP_dystr_delete(d);
}

// A token list with a parallel list of tags, so t needs a tag for each word. The normalised text
// of a token is its plain text plus N, which shows which of the two a window picked. The list only
// points at the tokens; they are freed through own.
struct Tokens {
  QNTP_voidparray *list = QNTP_voidparray_new();
  QNTP_dystrarray *tags = QNTP_dystrarray_new(0);
  std::vector<QNTP_toxtoken *> own;
  Tokens(std::vector<const char *> words, std::vector<const char *> t) {
    for (size_t i = 0; i < words.size(); ++i) {
      QNTP_toxtoken *k = QNTP_toxtoken_new();
      QNTP_toxtoken_set(k, words[i], -1);
      std::string upper = std::string(words[i]) + "N";
      QNTP_toxtoken_set_norm(k, upper.c_str(), -1);
      own.push_back(k);
      QNTP_voidparray_add(list, k);
      QNTP_dystrarray_add(tags, t[i], -1);
    }
  }
  ~Tokens() {
    for (auto *k : own) QNTP_toxtoken_delete(k);
    QNTP_voidparray_delete(list);
    QNTP_dystrarray_delete(tags);
  }
};

// The fourth argument picks the text, 1 for plain and 0 for normalised, and the fifth is the
// token's position. Beyond the ends, ^ and $ stand in for both word and tag.
TEST(QntpPos, WindowSlidesAndFillsTheEnds) {
  Tokens one({"solo"}, {"t0"});
  QNTP_pos_ctxt w;
  QNTP_pos_init_ctxt(&w);
  EXPECT_EQ(QNTP_pos_load_ctxt(&w, one.list, one.tags, 1, 0), 0);
  EXPECT_STREQ(w.prev_word, "^");
  EXPECT_STREQ(w.prev_tag, "^");
  EXPECT_STREQ(w.word, "solo");
  EXPECT_STREQ(w.tag, "t0");
  EXPECT_STREQ(w.next_word, "$");
  EXPECT_STREQ(w.next_tag, "$");

  Tokens three({"a", "b", "c"}, {"t0", "t1", "t2"});
  // A window keeps slots it has read, so it is emptied before it turns to another list.
  QNTP_pos_init_ctxt(&w);
  QNTP_pos_load_ctxt(&w, three.list, three.tags, 0, 0);
  EXPECT_STREQ(w.word, "aN");  // normalised texts
  // Moving on by one keeps the slots already read (a tag changed in the list meanwhile is not
  // seen until the window is emptied).
  w.tag = "changed";
  // The step from 0 to 1 shifts the window from ^ a b to a b c. The changed tag moves along into
  // prev_tag, so a tag decided for one word is what the next word sees.
  QNTP_pos_load_ctxt(&w, three.list, three.tags, 0, 1);
  EXPECT_STREQ(w.prev_tag, "changed");
  EXPECT_STREQ(w.word, "bN");
  EXPECT_STREQ(w.next_word, "cN");
  QNTP_pos_load_ctxt(&w, three.list, three.tags, 0, 0);  // not a step: reloaded
  EXPECT_STREQ(w.prev_word, "^");
  EXPECT_STREQ(w.tag, "t0");
}

// The form number chooses the key: 0 is the word alone, 1 adds the previous tag, 2 the next tag in
// square brackets, 3 the previous word in round brackets, 4 the next word in round brackets, 5 the
// tags on both sides. For "the run x", form 1 builds dt_run, which gives nn. A composed key that
// is not in the dictionary leaves the current tag as it is.
TEST(QntpPos, ContextForms) {
  QNTP_pos *pos = QNTP_deserialise_pos(kTable);
  ASSERT_NE(pos, nullptr);
  struct Case {
    std::vector<const char *> words, tags;
    int i, form;
    const char *want;
  } cases[] = {
      {{"the", "run", "x"}, {"dt", "vb", "q"}, 1, 0, "vb"},
      {{"the", "run", "x"}, {"dt", "vb", "q"}, 1, 1, "nn"},   // dt_run
      {{"a", "run", "x"}, {"jj", "vb", "q"}, 1, 1, "vb"},     // no key: current tag
      {{"the", "run", "x"}, {"xx", "vb", "q"}, 1, 3, "nn"},   // (the)_run
      {{"a", "run", "fast"}, {"xx", "vb", "q"}, 1, 4, "vbz"}, // run_(fast)
      {{"a", "can", "b"}, {"xx", "md", "vbz"}, 1, 2, "nn"},   // can_[vbz]
      {{"a", "can", "b"}, {"the", "md", "vbz"}, 1, 5, "nn"},  // the_can_[vbz]
      {{"a", "can", "b"}, {"dt", "md", "vbz"}, 1, 5, "md"},
      {{"a", "can", "b"}, {"the", "md", "vbz"}, 1, 6, "md"},  // forms above 5 look nothing up
  };
  for (const Case &c : cases) {
    Tokens t(c.words, c.tags);
    QNTP_pos_ctxt w;
    QNTP_pos_init_ctxt(&w);
    QNTP_pos_load_ctxt(&w, t.list, t.tags, 1, c.i);
    const char *got = QNTP_pos_getpos_ctxt(nullptr, nullptr, pos, &w, c.form);
    EXPECT_STREQ(got, c.want) << c.words[c.i] << " form " << c.form;
    // The answer also goes into the window, so that a step to the next word carries it along as
    // the previous tag.
    EXPECT_STREQ(w.tag, c.want);
  }
  // A word with "_" is escaped inside composed keys, so "a_b" never meets the key "dt_a_b".
  QNTP_pos *k = QNTP_deserialise_pos("x nn\n#\n#\n#\nb 3:vb|dt_a_X 2:jj|dt_a&#95;b\n");
  Tokens t({"z", "a_b"}, {"dt", "nn"});
  QNTP_pos_ctxt w;
  QNTP_pos_init_ctxt(&w);
  QNTP_pos_load_ctxt(&w, t.list, t.tags, 1, 1);
  // The key is dt_a&#95;b, which gives jj. With a plain underscore it would read dt_a_b, just what
  // the template dt_a_X spells for b, and the answer would be vb.
  EXPECT_STREQ(QNTP_pos_getpos_ctxt(nullptr, nullptr, k, &w, 1), "jj");
  QNTP_pos_delete(k);
  QNTP_pos_delete(pos);
}

// A cleaner gets its own data pointer, the word, and a buffer to append the cleaned word to. This
// one drops full stops and has no use for the data pointer.
int strip_dots(void *, const char *word, QNTP_dystr *out) {
  for (const char *p = word; *p; ++p)
    if (*p != '.') QNTP_dystr_append(out, p, 1);
  return 1;
}

TEST(QntpPos, CleanerChangesTheWordLookedUp) {
  QNTP_pos *pos = QNTP_deserialise_pos(kTable);
  Tokens t({"of."}, {""});
  QNTP_pos_ctxt w;
  QNTP_pos_cleaner cleaner = {strip_dots, nullptr};
  QNTP_pos_init_ctxt(&w);
  QNTP_pos_load_ctxt(&w, t.list, t.tags, 1, 0);
  // With its full stop the word is not in the dictionary and fits no pattern, so it gets the
  // default. Cleaned to "of", it is found.
  EXPECT_STREQ(QNTP_pos_getpos_ctxt(nullptr, nullptr, pos, &w, 0), "nn");
  EXPECT_STREQ(QNTP_pos_getpos_ctxt(nullptr, &cleaner, pos, &w, 0), "in");
  QNTP_pos_delete(pos);
}

TEST(QntpPos, StoredFormThroughTheContainerInBothByteOrders) {
  QNTP_pos *pos = QNTP_deserialise_pos(kTable);
  QNTP_hashstrarray *sets = QNTP_deserialise_hashstrarray("nn 1\nvb 2_x\n");
  std::string sp(QNTP_hashstrarray_write_sz(sets), '\0');
  for (int swap = 0; swap <= 1; ++swap) {
    std::string payload = stored(pos, swap);
    ASSERT_FALSE(payload.empty());
    QNTP_hashstrarray_write(sets, &sp[0], swap);
    TempFile f;
    std::string b = tpdbtest::build(f.path, {{"TPOBJ_POSTAGS:DEFAULT", payload},
                                             {"TPOBJ_POSSETS:DEFAULT", sp}});
    // The payloads were written swapped already; here the container is turned too, and the load
    // has to cope with a file in the other byte order.
    if (swap) tpdbtest::write_file(f.path, tpdbtest::byte_swapped(b));
    QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
    ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1) << swap;
    auto *got = static_cast<QNTP_pos *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_POSTAGS:DEFAULT"));
    ASSERT_NE(got, nullptr) << swap;
    for (const char *word : {"walking", "undo", "the", "walked", "of", "a_b", "zebra"})
      EXPECT_EQ(single(got, word), single(pos, word)) << word << " " << swap;
    // The same pointer, not a copy: the dictionary stays part of the loaded table.
    EXPECT_EQ(TEMP_pos_dict(db), got->dict);
    auto *s = static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_POSSETS:DEFAULT"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(QNTP_hashstrarray_lookup(s, "vb", -1), "2_x");
    // The registry writer gives the same bytes back.
    std::string again(static_cast<size_t>(QNTP_tpobj_postags_write(got, nullptr, swap)), '\0');
    EXPECT_EQ(QNTP_tpobj_postags_write(got, &again[0], swap), 1);
    EXPECT_EQ(again, payload);
    // Frees got and s too, which is why neither is deleted here.
    QNTP_tpdb_delete(db);
  }
  QNTP_hashstrarray_delete(sets);
  // Offers 4 bytes, too few for the table, so the write returns 0. Null in place of a buffer asks
  // for the size.
  QNTP_fixedbuf small = {4, reinterpret_cast<uint8_t *>(&sp[0])};
  EXPECT_EQ(QNTPPy_postags_write(pos, &small), 0);
  EXPECT_EQ(QNTPPy_postags_write(pos, nullptr), static_cast<int64_t>(stored(pos).size()));
  QNTP_pos_delete(pos);
}

TEST(QntpPos, CorruptStoredFormsAreRefused) {
  QNTP_pos *pos = QNTP_deserialise_pos(kTable);
  std::string good = stored(pos);
  // The undamaged form has to load first; otherwise the refusals below would say nothing about the
  // damage.
  QNTP_pos *back = from_bytes(good, 0);
  ASSERT_NE(back, nullptr);
  QNTP_pos_delete(back);
  // Every cut of the form is refused.
  for (size_t n = 0; n < good.size(); ++n) {
    QNTP_pos *p = from_bytes(good.substr(0, n), 0);
    EXPECT_EQ(p, nullptr) << n;
    QNTP_pos_delete(p);
  }
  // Counts that claim more than the bytes hold, and key tags out of step with the dictionary.
  size_t patterns_at = 1 + std::strlen(pos->default_tag);
  struct Case {
    size_t at;
    uint32_t value;
  } cases[] = {{patterns_at, 0xFFFFFFF0u}, {patterns_at, 1}, {good.size() - 8 - 1, 0x7FFFFFFFu}};
  for (const Case &c : cases) {
    std::string b = good;
    tpdbtest::put_u32(b, c.at, c.value);
    QNTP_pos *p = from_bytes(b, 0);
    EXPECT_EQ(p, nullptr) << c.at;
    QNTP_pos_delete(p);
  }
  // A stored form of another byte order is not read as this one.
  QNTP_pos *p = from_bytes(good, 1);
  EXPECT_EQ(p, nullptr);
  QNTP_pos_delete(p);
  QNTP_pos_delete(pos);
  EXPECT_EQ(QNTP_pos_read(nullptr, 0), nullptr);
  EXPECT_EQ(QNTPPy_pos_load("/nonexistent/pos.bin"), nullptr);
}

TEST(QntpPos, ReadersOfPaths) {
  TempFile f("pos");
  tpdbtest::write_file(f.path, kTable);
  QNTP_pos *pos = QNTP_postags_readtxt(f.c_str());
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(single(pos, "walking"), "vbg");
  QNTP_pos_delete(pos);
  // This message goes to stdout, while bad entries in a table are reported on stderr.
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNTP_postags_readtxt("/nonexistent/pos.txt"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't open file: /nonexistent/pos.txt\n");
}

// The three arrays run side by side, and the first row that fits decides. Kind 1 is a suffix, 0 a
// prefix, 2 a whole word. undoing fits both ing and un and gets vbg because ing stands first. No
// match gives an empty string, as no default tag is passed in.
TEST(QntpPos, ParallelPatternArrays) {
  QNTP_strarray *pats = QNTP_strarray_new();
  QNTP_strarray *tags = QNTP_strarray_new();
  QNTP_intarray *kinds = QNTP_intarray_new();
  const char *p[] = {"ing", "un", "the"};
  const char *t[] = {"vbg", "jj", "dt"};
  for (int i = 0; i < 3; ++i) {
    QNTP_strarray_add(pats, p[i], -1);
    QNTP_strarray_add(tags, t[i], -1);
    QNTP_intarray_add(kinds, i == 0 ? 1 : i == 1 ? 0 : 2);
  }
  EXPECT_STREQ(QNTP_regexpostagger_match("undoing", pats, kinds, tags), "vbg");
  EXPECT_STREQ(QNTP_regexpostagger_match("ing", pats, kinds, tags), "");
  EXPECT_STREQ(QNTP_regexpostagger_match("un", pats, kinds, tags), "jj");
  EXPECT_STREQ(QNTP_regexpostagger_match("the", pats, kinds, tags), "dt");
  EXPECT_STREQ(QNTP_regexpostagger_match("then", pats, kinds, tags), "");
  QNTP_strarray_delete(pats);
  QNTP_strarray_delete(tags);
  QNTP_intarray_delete(kinds);
}

// The word list's own most likely tag of a line ("word" ((tag score) ...) () ), read here
// independently of the conversion script.
bool source_line(const std::string &line, std::string *word, std::string *tag) {
  if (line.size() < 4 || line[0] != '(' || line[1] != '"') return false;
  size_t q = line.find('"', 2);
  if (q == std::string::npos) return false;
  *word = line.substr(2, q - 2);
  double best = 0;
  bool have = false;
  size_t at = line.find("((", q);
  if (at == std::string::npos) return false;
  // Steps from the list's own parenthesis onto that of the first pair, where the loop starts
  // searching.
  at += 1;
  while ((at = line.find('(', at)) != std::string::npos) {
    size_t close = line.find(')', at);
    if (close == std::string::npos) break;
    std::istringstream pair(line.substr(at + 1, close - at - 1));
    std::string t;
    double s;
    // The empty () after the list holds no tag and score, so the read fails there and ends the
    // loop.
    if (!(pair >> t >> s)) break;
    // A numbered pseudo-class is no part of speech.
    const bool pseudo = t.find_first_not_of("0123456789") == std::string::npos;
    // best starts at 0, so have is needed to accept a first score below zero. On equal scores the
    // earlier tag stays.
    if (!pseudo && (!have || s > best)) {
      best = s;
      *tag = t;
      have = true;
    }
    at = close + 1;
  }
  return have;
}

TEST(QntpPosPoslex, ConvertedTableGivesTheMostLikelyTag) {
  const std::string source = "/usr/share/festival/dicts/wsj.wp39.poslexR";
  std::string root = QN_TEST_DATA_DIR;
  // The data directory must end in /tests/data: /src/tests/data gives /src.
  root = root.substr(0, root.size() - std::strlen("/tests/data"));
  const std::string table = "poslex_pos_table.txt";  // in the build tree (the test's directory)
  std::string cmd = std::string(QN_PYTHON3) + " " + root + "/data/en/poslex_to_pos.py " + source +
                    " " + table;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  QNTP_pos *text = QNTP_postags_readtxt(table.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_GT(QNTP_dict_size(text->dict), 30000u);
  // The same table through its stored form and the container.
  TempFile f("poslex");
  tpdbtest::build(f.path, {{"TPOBJ_POSTAGS:DEFAULT", stored(text)}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1);
  auto *loaded = static_cast<QNTP_pos *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_POSTAGS:DEFAULT"));
  ASSERT_NE(loaded, nullptr);

  std::ifstream in(source);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("(\"", 0) == 0) lines.push_back(line);
  ASSERT_GT(lines.size(), 30000u);
  // Spreads the sample over the whole list: 30150 lines give a step of 150. The check above also
  // keeps the step from being 0, with which the loop would not move on.
  size_t step = lines.size() / 200;
  std::set<std::string> seen;
  int checked = 0;
  for (size_t i = 0; i < lines.size() && checked < 200; i += step) {
    std::string word, tag;
    ASSERT_TRUE(source_line(lines[i], &word, &tag)) << lines[i];
    // A # at the start of a line and an & have a meaning of their own in the text form, so such
    // words are passed over and not counted.
    if (word[0] == '#' || word.find('&') != std::string::npos) continue;
    EXPECT_EQ(single(text, word.c_str()), tag) << word;
    EXPECT_EQ(single(loaded, word.c_str()), tag) << word;
    EXPECT_NE(tag.find_first_not_of("0123456789"), std::string::npos) << word;
    seen.insert(tag);
    ++checked;
  }
  // The division leaves room for at most two samples beyond 200, so more than two words passed
  // over would leave the count short.
  EXPECT_EQ(checked, 200);
  EXPECT_GE(seen.size(), 5u);  // the sample is not one tag throughout
  // loaded goes with the data base, while text was read by the test and is freed on its own.
  QNTP_tpdb_delete(db);
  QNTP_pos_delete(text);
}

}  // namespace
