// Phrasing stage: breaks from the break table, punctuation and markup, hold-back, forced breaks
// by the phrasing rules, spurts with their lead tokens and shared pauses, utterances, the
// channel's own phrase-break table, and the spurt channel type end to end (xmllint judges its
// XML).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "tests/textproc/stage_fixture.h"
#include "tests/textproc/token_fixture.h"
#include "textdata/qntp_pbreak.h"
#include "textdata/qntp_prules.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textproc/qntp_phrasing.h"

namespace {

std::string stored_breaks(const char *text) {
  QNTP_pbreak *t = QNTP_deserialise_pbreak(text);
  std::string b(static_cast<size_t>(QNTP_pbreak_write(t, nullptr, 0)), '\0');
  QNTP_pbreak_write(t, &b[0], 0);
  QNTP_pbreak_delete(t);
  return b;
}

std::string stored_rules(const char *text) {
  QNTP_prules *r = QNTP_deserialise_prules(text);
  std::string b(static_cast<size_t>(QNTP_prules_write(r, nullptr, 0)), '\0');
  QNTP_prules_write(r, &b[0], 0);
  QNTP_prules_delete(r);
  return b;
}

const char *kBreaks =
    "DEFAULT 4 0.4 2 0.1\n"
    "newline 2 0.2 0 0\n"
    ", 1 0.1 0 0\n"
    ". 4 0.5 0 0\n"
    "( 0 0 2 0.06\n"
    "strong 4 0.8 0 0\n"
    "medium 3 0.3 0 0\n"
    "weak 2 0.05 0 0\n"
    "FORCED 2 0.02 0 0\n";

struct Word {
  std::string text, pre, post;
};

struct Phraser {
  tpdbtest::TempFile file{"phrasing"};
  QNTP_tpdb *db = nullptr;
  stagetest::Channel channel;
  toktest::Pool pool;
  QNTP_phrasing *stage = nullptr;
  explicit Phraser(const std::string &config = "", const tpdbtest::Objects &objects =
                                                         {{"TPOBJ_PBREAK:DEFAULT", stored_breaks(kBreaks)}})
      : channel(config) {
    db = toktest::database(file.path, objects);
    channel.rec.env.tpdb = db;
    channel.rec.env.toxpool = pool.pool;
    stage = QNTP_phrasing_new(channel.get());
  }
  ~Phraser() {
    QNTP_phrasing_delete(stage);
    QNTP_tpdb_delete(db);
  }
  QNTP_toxtoken *lead() { return pool.token("", ""); }
  // Words inside one element (start, mid..., end), so that only breaks end phrases.
  std::vector<QNTP_toxtoken *> words(const std::vector<Word> &ws, bool with_lead = true) {
    std::vector<QNTP_toxtoken *> out;
    if (with_lead) out.push_back(lead());
    QNTP_toxtag *prev = nullptr;
    for (size_t i = 0; i < ws.size(); ++i) {
      QNTP_toxtoken *t = pool.token(ws[i].text, ws[i].text, ws[i].pre, ws[i].post);
      uint32_t type = ws.size() == 1 ? QNTP_TAGTYPE_STARTEND
                      : i == 0       ? QNTP_TAGTYPE_START
                      : i + 1 == ws.size() ? QNTP_TAGTYPE_END
                                           : QNTP_TAGTYPE_MID;
      prev = pool.tag(t, "speak", type, {}, prev);
      out.push_back(t);
    }
    return out;
  }
  QNTP_toxspstream *run(const std::vector<QNTP_toxtoken *> &tokens, int flag) {
    QNTP_voidparray *in = QNTP_voidparray_new();
    for (auto *t : tokens) QNTP_voidparray_add(in, t);
    QNTP_toxspstream *out = QNTP_phrasing_process(stage, in, flag);
    QNTP_voidparray_delete(in);
    return out;
  }
};

std::vector<Word> plain(int n) {
  std::vector<Word> w;
  for (int i = 0; i < n; ++i) w.push_back({"w" + std::to_string(i + 1), "", ""});
  return w;
}

QNTP_toxspurt *spurt_at(QNTP_toxspstream *s, uint32_t i) {
  return static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(s, i));
}

std::vector<QNTP_toxtoken *> tokens_of(QNTP_toxspurt *s) {
  std::vector<QNTP_toxtoken *> out;
  QNTP_array *a = QNTP_toxspurt_tokens(s);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(a); ++i)
    out.push_back(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(a, i)));
  return out;
}

// "type/time" of every break tag of the token, in order.
std::string breaks(QNTP_toxtoken *t) {
  std::string out;
  for (int i = 0; i < QNTP_toxtoken_notags(t); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    if (std::string(QNTP_toxtag_name(g)) != "break") continue;
    if (!out.empty()) out += " ";
    const char *ty = QNTP_toxtag_val(g, "type");
    const char *tm = QNTP_toxtag_val(g, "time");
    out += std::string(ty ? ty : "-") + "/" + (tm ? tm : "-");
  }
  return out;
}

std::string words_of(QNTP_toxspurt *s) {
  std::string out;
  for (QNTP_toxtoken *t : tokens_of(s)) {
    const char *n = QNTP_toxtoken_getnorm(t);
    if (!n || !n[0]) continue;
    if (!out.empty()) out += " ";
    out += n;
  }
  return out;
}

TEST(QntpPhrasing, HoldsBackAndBreaksAtPunctuation) {
  Phraser p("<tpconfig><phrasing by_utterance='False' max_phrase_length='0'/></tpconfig>");
  // One token with more to come: nothing yet.
  auto first = p.words({{"a", "", ","}, {"b", "", ""}, {"c", "", "."}});
  EXPECT_EQ(QNTP_voidparray_sz(p.run({first[0]}, 0)), 0u);
  QNTP_toxspstream *out = p.run({first[1], first[2], first[3]}, 0);
  // "a," ends a phrase (strength 1, 100 ms) with its pause shared with the next lead token;
  // "b" is pending, as "c" is held back.
  ASSERT_EQ(QNTP_voidparray_sz(out), 1u);
  auto t = tokens_of(spurt_at(out, 0));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], first[0]);
  // The first token of a text takes the DEFAULT before-word pause; its lead shares it.
  EXPECT_EQ(breaks(t[1]), "1/0.050");
  EXPECT_EQ(words_of(spurt_at(out, 0)), "a");
  QNTP_toxspurt *s1 = spurt_at(out, 0);
  uint32_t id1 = QNTP_toxspurt_getid(s1);
  out = p.run(p.words({{"d", "(", ""}}, false), 1);
  // End of text: "c." (strength 4); "d" is the last token of the text (DEFAULT after-word).
  ASSERT_EQ(QNTP_voidparray_sz(out), 2u);
  EXPECT_EQ(words_of(spurt_at(out, 0)), "b c");
  EXPECT_EQ(words_of(spurt_at(out, 1)), "d");
  auto t2 = tokens_of(spurt_at(out, 0));
  EXPECT_EQ(breaks(t2[0]), "1/0.050");  // the half the lead token carries from "a,"
  EXPECT_EQ(breaks(t2[2]), "4/0.250");  // "c." with the before-word pause of "(d": 500/2
  auto t3 = tokens_of(spurt_at(out, 1));
  EXPECT_EQ(breaks(t3[0]), "4/0.250");
  EXPECT_EQ(breaks(t3[1]), "4/0.400");
  EXPECT_EQ(QNTP_toxspurt_getid(spurt_at(out, 0)), id1 + 1);
  EXPECT_EQ(QNTP_toxspurt_getid(spurt_at(out, 1)), id1 + 2);
  EXPECT_EQ(p.channel.rec.env.spurt_counter, id1 + 2);
}

using Attribs = std::vector<std::pair<std::string, std::string>>;

// The breaks of the middle one of three words after a break element on it, with the trailing
// punctuation post; spurts gets the number of spurts made.
std::string break_on_middle(Phraser &p, const std::string &post, const Attribs &attribs,
                            uint32_t *spurts) {
  auto w = p.words({{"a", "", ""}, {"b", "", post}, {"c", "", ""}});
  p.pool.tag(w[2], "break", QNTP_TAGTYPE_CLOSED, attribs);
  QNTP_toxspstream *out = p.run(w, 1);
  *spurts = QNTP_voidparray_sz(out);
  std::string got;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(out); ++i)
    for (QNTP_toxtoken *t : tokens_of(spurt_at(out, i)))
      if (t == w[2]) got = breaks(t);
  return got;
}

// Where a break stays, the word ends a phrase and shares its pause with the next lead: "type/
// time" of the half the word keeps.
std::string kept_half(const std::string &brk) {
  if (brk.empty()) return brk;
  int ms = static_cast<int>(std::stod(brk.substr(brk.find('/') + 1)) * 1000 + 0.5);
  char half[32];
  std::snprintf(half, sizeof half, "%s/%d.%03d", brk.substr(0, brk.find('/')).c_str(),
                ms / 2000, (ms / 2) % 1000);
  return half;
}

TEST(QntpPhrasing, ExplicitBreakElements) {
  struct Case {
    Attribs attribs;
    std::string want;  // breaks of the word's token, "" when removed
  } cases[] = {
      {{}, "2/0.100"},                                  // bare: DEFAULT before-word
      {{{"strength", "medium"}}, "3/0.300"},
      {{{"strength", "absent"}}, ""},                   // strength 0: removed
      {{{"time", "500ms"}}, "2/0.500"},
      {{{"time", "0.5"}}, "2/0.500"},
      {{{"time", "5ms"}}, "2/0.005"},
      {{{"time", "7200"}}, "2/300.000"},                // an hour at most, then 300 s a spurt
      {{{"type", "3"}, {"time", "1"}}, "3/1.000"},
  };
  for (const Case &c : cases) {
    Phraser p("<tpconfig><phrasing by_utterance='False'/></tpconfig>");
    uint32_t spurts = 0;
    EXPECT_EQ(break_on_middle(p, "", c.attribs, &spurts), kept_half(c.want)) << c.want;
    EXPECT_EQ(spurts, c.want.empty() ? 1u : 2u) << c.want;
  }
}

// A break element adds to what the word's punctuation gives: a full stop before it still ends
// the sentence, a time is the pause, a strength raises the break unless it is "none" (or a name
// the table lacks), which takes every break of the word away; and an element that names no
// strength always ends a phrase, with the "medium" entry's strength, even where the table's
// DEFAULT entry gives none before a word.
TEST(QntpPhrasing, ExplicitBreaksAddToThePunctuationBeforeThem) {
  const char *table =
      "DEFAULT 0 0 0 0\n. 4 0.5 0 0\n, 1 0.1 0 0\nmedium 3 0.3 0 0\nweak 2 0.05 0 0\n"
      "x-strong 4 1.0 0 0\nnone 0 0 0 0\n";
  struct Case {
    std::string post;
    Attribs attribs;
    std::string want;
  } cases[] = {
      {".", {{"time", "1s"}}, "4/1.000"},
      {".", {{"time", "100ms"}}, "4/0.100"},
      {".", {}, "4/0.500"},
      {",", {{"time", "1s"}}, "1/1.000"},
      {"", {{"time", "1s"}}, "3/1.000"},
      {"", {{"time", "0ms"}}, "3/0.000"},
      {"", {}, "3/0.300"},
      {".", {{"strength", "weak"}}, "4/0.500"},
      {"", {{"strength", "weak"}}, "2/0.050"},
      {".", {{"strength", "x-strong"}}, "4/1.000"},
      {".", {{"strength", "weak"}, {"time", "2s"}}, "4/2.000"},
      {".", {{"strength", "none"}}, ""},
      {",", {{"strength", "absent"}}, ""},
      {".", {{"type", "0"}}, ""},  // how a rule says that a full stop ends no sentence
  };
  for (const Case &c : cases) {
    Phraser p("<tpconfig><phrasing by_utterance='False'/></tpconfig>",
              {{"TPOBJ_PBREAK:DEFAULT", stored_breaks(table)}});
    uint32_t spurts = 0;
    std::string got = break_on_middle(p, c.post, c.attribs, &spurts);
    std::string what = "'" + c.post + "' with " + std::to_string(c.attribs.size()) + " attributes";
    EXPECT_EQ(got, kept_half(c.want)) << what;
    EXPECT_EQ(spurts, c.want.empty() ? 1u : 2u) << what;
  }
  // Without a break table the markup's own time still makes a break.
  Phraser bare("<tpconfig><phrasing by_utterance='False'/></tpconfig>", {});
  uint32_t spurts = 0;
  EXPECT_EQ(break_on_middle(bare, "", {{"time", "1s"}}, &spurts), kept_half("3/1.000"));
  EXPECT_EQ(spurts, 2u);
}

TEST(QntpPhrasing, ForcedBreaksInLongPhrases) {
  // 45 words, no rule: the cut goes after the 29th word.
  {
    Phraser p("<tpconfig><phrasing by_utterance='False'/></tpconfig>");
    QNTP_toxspstream *out = p.run(p.words(plain(45)), 1);
    ASSERT_EQ(QNTP_voidparray_sz(out), 2u);
    auto t = tokens_of(spurt_at(out, 0));
    EXPECT_EQ(t.size(), 30u);  // lead and 29 words
    EXPECT_EQ(QNTP_toxtoken_tagval(t.back(), "tpinfo", "phrasing"), std::string("forced"));
    EXPECT_EQ(breaks(t.back()), "2/0.010");  // FORCED, shared with the next lead
    EXPECT_EQ(tokens_of(spurt_at(out, 1)).size(), 17u);
  }
  // Two gaps with the same best score: the later one wins; words are tagged by their pos.
  {
    Phraser p("<tpconfig><phrasing by_utterance='False' max_phrase_length='10' "
              "phrase_length_window='5'/></tpconfig>",
              {{"TPOBJ_PBREAK:DEFAULT", stored_breaks(kBreaks)},
               {"TPOBJ_PRULES:DEFAULT", stored_rules("nn_in 0.5\nw7_ 0.5\n")}});
    auto w = p.words(plain(14));
    QNTP_toxtoken_setpos(w[6], "nn_2", -1, nullptr, 0);
    QNTP_toxtoken_setpos(w[7], "in", -1, nullptr, 0);
    QNTP_toxspstream *out = p.run(w, 1);
    ASSERT_EQ(QNTP_voidparray_sz(out), 2u);
    auto t = tokens_of(spurt_at(out, 0));
    EXPECT_EQ(t.back(), w[7]);  // after w7 (gap w6|w7 and gap w7|w8 score the same)
    EXPECT_EQ(QNTP_toxtoken_tagval(t.back(), "tpinfo", "phrasing"), std::string("rule"));
  }
  // Pieces of a split word stay together.
  {
    Phraser p("<tpconfig><phrasing by_utterance='False' max_phrase_length='10' "
              "phrase_length_window='5'/></tpconfig>");
    auto w = p.words(plain(14));
    QNTP_toxtoken_setfeat(w[9], 8, 1);
    QNTP_toxtoken_setfeat(w[8], 8, 1);
    QNTP_toxspstream *out = p.run(w, 1);
    ASSERT_GE(QNTP_voidparray_sz(out), 2u);
    EXPECT_EQ(tokens_of(spurt_at(out, 0)).back(), w[7]);
  }
}

TEST(QntpPhrasing, UtterancesGroupSpurts) {
  Phraser p("<tpconfig><phrasing max_phrase_length='0'/></tpconfig>");
  std::vector<Word> ws;
  for (int i = 0; i < 12; ++i) ws.push_back({"w" + std::to_string(i), "", ","});
  auto w = p.words(ws);
  // Eleven spurts end in commas; the twelfth word is held back.
  QNTP_toxspstream *out = p.run(w, 0);
  ASSERT_EQ(QNTP_voidparray_sz(out), 10u);
  for (uint32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(spurt_at(out, i)->phrases, 10);
    EXPECT_EQ(spurt_at(out, i)->phrase, static_cast<int32_t>(i + 1));
  }
  out = p.run(p.words({{"end", "", "."}}, false), 1);
  // The eleventh spurt, "w11," and "end." make the last utterance.
  ASSERT_EQ(QNTP_voidparray_sz(out), 3u);
  EXPECT_EQ(words_of(spurt_at(out, 0)), "w10");
  EXPECT_EQ(spurt_at(out, 2)->phrases, 3);
  EXPECT_EQ(spurt_at(out, 2)->phrase, 3);
  // A strength-4 break closes an utterance early.
  auto v = p.words({{"a", "", "."}, {"b", "", ","}, {"c", "", ""}});
  out = p.run(v, 0);
  ASSERT_EQ(QNTP_voidparray_sz(out), 1u);
  EXPECT_EQ(spurt_at(out, 0)->phrases, 1);
}

TEST(QntpPhrasing, GroupingSwitchedOnLater) {
  Phraser p("<tpconfig><phrasing by_utterance='False' max_phrase_length='0'/></tpconfig>");
  EXPECT_EQ(QNTP_phrasing_get_by_utt(p.channel.get()), 0);
  p.channel.rec.phrasing = p.stage;
  QNTP_phrasing_set_by_utt(p.channel.get());
  EXPECT_EQ(QNTP_phrasing_get_by_utt(p.channel.get()), 1);
  QNTP_toxspstream *out = p.run(p.words({{"a", "", ","}, {"b", "", ""}}), 1);
  ASSERT_EQ(QNTP_voidparray_sz(out), 2u);
  EXPECT_EQ(spurt_at(out, 1)->phrases, 2);
  QNTP_phrasing_unset_by_utt(p.channel.get());
  EXPECT_EQ(QNTP_phrasing_get_by_utt(p.channel.get()), 0);
  p.channel.rec.phrasing = nullptr;
}

TEST(QntpPhrasing, ChannelsOwnBreakFileReachesNoOtherChannel) {
  tpdbtest::TempFile f{"voice"};
  QNTP_tpdb *db = toktest::database(f.path, {{"TPOBJ_PBREAK:DEFAULT", stored_breaks(kBreaks)}});
  const char *config = "<tpconfig><phrasing by_utterance='False'/></tpconfig>";
  stagetest::Channel c1(config), c2(config);
  toktest::Pool pool;
  c1.rec.env.tpdb = c2.rec.env.tpdb = db;
  c1.rec.env.toxpool = c2.rec.env.toxpool = pool.pool;
  QNTP_phrasing *s1 = QNTP_phrasing_new(c1.get());
  QNTP_phrasing *s2 = QNTP_phrasing_new(c2.get());
  tpdbtest::TempFile user{"user_pbreak"};
  tpdbtest::write_file(user.path, ", 3 0.6 0 0\n");
  EXPECT_EQ(QNTP_phrasing_add_pbreak(s1, "/nonexistent/user_pbreak.txt"), 0);
  EXPECT_EQ(QNTP_phrasing_add_pbreak(s1, user.c_str()), 1);
  auto run = [&](QNTP_phrasing *s) {
    std::vector<QNTP_toxtoken *> w;
    w.push_back(pool.token("", ""));
    QNTP_toxtoken *a = pool.token("a", "a", "", ",");
    QNTP_toxtag *g = pool.tag(a, "speak", QNTP_TAGTYPE_START);
    QNTP_toxtoken *b = pool.token("b", "b");
    pool.tag(b, "speak", QNTP_TAGTYPE_END, {}, g);
    w.push_back(a);
    w.push_back(b);
    QNTP_voidparray *in = QNTP_voidparray_new();
    for (auto *t : w) QNTP_voidparray_add(in, t);
    QNTP_toxspstream *out = QNTP_phrasing_process(s, in, 1);
    QNTP_voidparray_delete(in);
    std::string r = breaks(a);
    QNTP_toxspstream_release_tox(out);
    return r;
  };
  EXPECT_EQ(run(s1), "3/0.300");
  EXPECT_EQ(run(s2), "1/0.050");
  // The voice's table itself is unchanged.
  int32_t as = 0;
  QNTP_pbreak_lookup(static_cast<QNTP_pbreak *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_PBREAK:DEFAULT")), ",",
                     -1, &as, nullptr, nullptr, nullptr);
  EXPECT_EQ(as, 1);
  QNTP_phrasing_delete(s1);
  QNTP_phrasing_delete(s2);
  QNTP_tpdb_delete(db);
}

TEST(QntpPhrasing, ResetAfterAnUnfinishedCallLosesContext) {
  Phraser p;
  p.run(p.words({{"a", "", ""}}), 1);
  QNTP_phrasing_reset(p.stage);
  EXPECT_EQ(p.channel.messages().find("Phrasing context lost"), std::string::npos);
  p.run(p.words({{"a", "", ""}, {"b", "", ""}}), 0);
  QNTP_phrasing_reset(p.stage);
  EXPECT_NE(p.channel.messages().find("Phrasing context lost"), std::string::npos);
  QNTP_phrasing_delete(nullptr);
  EXPECT_EQ(QNTP_phrasing_process(nullptr, nullptr, 1), nullptr);
}

// A call with one token only holds it back and leaves the flag of the finished text before it;
// a reset then still reports the token it drops.
TEST(QntpPhrasing, ResetDroppingAHeldBackTokenLosesContext) {
  Phraser p;
  p.run(p.words({{"a", "", ""}}), 1);
  EXPECT_EQ(QNTP_voidparray_sz(p.run({p.lead()}, 0)), 0u);
  QNTP_phrasing_reset(p.stage);
  EXPECT_NE(p.channel.messages().find("Phrasing context lost"), std::string::npos);
}

// The spurt channel type end to end: its XML is well-formed (xmllint) and carries the breaks.
TEST(QntpPhrasing, SpurtChannelDeliversSpurtsWithTheirBreaks) {
  tpdbtest::TempFile f{"voice"};
  QNTP_tpdb *db = toktest::database(f.path, {{"TPOBJ_PBREAK:DEFAULT", stored_breaks(kBreaks)}});
  ASSERT_NE(db, nullptr);
  QNTP_tpc *c = QNTP_tpc_newtype(db, nullptr, 1, "job", QNTP_TPC_TYPE_SPURT);
  ASSERT_NE(c, nullptr);
  const char *xml = QNTP_tpc_process(c, "<speak>Hello <break strength='weak'/> big world<break time='300ms'/> "
                                "Again <s>once</s></speak>", -1, 1);
  ASSERT_NE(xml, nullptr);
  std::string out = xml;
  // Each pause is shared between the end of one spurt and the start of the next; the first
  // comes from the table's DEFAULT entry, the last ends the utterance.
  for (const char *b : {"<break type='2' time='0.100'/>", "<break strength='weak' time='0.025' type='2'/>",
                        "<break time='0.150' type='2'/>", "<break type='3' time='0.150'/>",
                        "<break type='4' time='0.400'/>", "phrases='4' phrase='4'"})
    EXPECT_NE(out.find(b), std::string::npos) << b << "\n" << out;
  size_t n = 0;
  for (size_t at = out.find("<spurt "); at != std::string::npos; at = out.find("<spurt ", at + 1)) ++n;
  EXPECT_EQ(n, 4u) << out;
  stagetest::TempFile doc;
  stagetest::write_file(doc.path, "<all>" + out + "</all>");
  EXPECT_EQ(stagetest::run("xmllint --noout " + doc.path), 0) << out;
  QNTP_tpc_delete(c);
  QNTP_tpdb_delete(db);
}


// Text that arrives in pieces is phrased as the whole text is: a call with too few tokens to
// work on leaves the stage's record of the previous call alone, so the pause that the table
// gives before the first word (DEFAULT's before-word columns) is not lost when the opening
// markup comes in a call of its own.
TEST(QntpPhrasing, TextInPiecesGivesTheSpurtsOfTheWholeText) {
  tpdbtest::TempFile f{"voice"};
  QNTP_tpdb *db = toktest::database(
      f.path, {{"TPOBJ_PBREAK:DEFAULT", stored_breaks("DEFAULT 0 0 3 0.3\n. 4 0.4 0 0\n, 2 0.1 0 0\n")}});
  ASSERT_NE(db, nullptr);
  auto spurts = [&](const std::vector<std::string> &pieces) {
    QNTP_tpc *c = QNTP_tpc_newtype(db, nullptr, 1, "job", QNTP_TPC_TYPE_SPURT);
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const char *xml = QNTP_tpc_process(c, pieces[i].data(), static_cast<int>(pieces[i].size()),
                                         i + 1 == pieces.size() ? 1 : 0);
      if (xml) out += xml;
    }
    QNTP_tpc_delete(c);
    return out;
  };
  const std::string texts[] = {
      "<doc>Hello there.</doc>",
      "<doc>Hello, big world. <break time='2s'/>How are you today?</doc>",
      "<doc><s>One two</s> three, four.</doc>"};
  for (const std::string &text : texts) {
    std::string whole = spurts({text});
    EXPECT_NE(whole.find("<break type='3' time='0.300'/>"), std::string::npos) << whole;
    EXPECT_EQ(spurts({"<doc>", text.substr(5, text.size() - 11), "</doc>"}), whole) << text;
    for (size_t n = 1; n <= 13; ++n) {
      std::vector<std::string> pieces;
      for (size_t at = 0; at < text.size(); at += n) pieces.push_back(text.substr(at, n));
      EXPECT_EQ(spurts(pieces), whole) << text << " in pieces of " << n;
    }
  }
  QNTP_tpdb_delete(db);
}


// Pauses are held to 300 s when the spurts are made, the one on the lead token of a text's
// first spurt too: a long break at the start of a text pauses as long in all as one between
// two phrases, whose time the phrase end and the next lead token share.
TEST(QntpPhrasing, LongBreaksAreCappedAtTheStartAsInTheMiddle) {
  tpdbtest::TempFile f{"voice"};
  QNTP_tpdb *db = toktest::database(f.path, {{"TPOBJ_PBREAK:DEFAULT", stored_breaks(kBreaks)}});
  ASSERT_NE(db, nullptr);
  auto xml = [&](const char *text) {
    QNTP_tpc *c = QNTP_tpc_newtype(db, nullptr, 1, "job", QNTP_TPC_TYPE_SPURT);
    const char *out = QNTP_tpc_process(c, text, -1, 1);
    std::string r = out ? out : "";
    QNTP_tpc_delete(c);
    return r;
  };
  // Times of the breaks of a second or more, in order (the table's own pauses are shorter).
  auto times = [](const std::string &out) {
    std::vector<std::string> t;
    for (size_t at = out.find("<break "); at != std::string::npos; at = out.find("<break ", at + 1)) {
      std::string tag = out.substr(at, out.find("/>", at) - at);
      size_t tm = tag.find("time='");
      if (tm == std::string::npos) continue;
      std::string v = tag.substr(tm + 6, tag.find('\'', tm + 6) - tm - 6);
      if (std::stod(v) >= 1.0) t.push_back(v);
    }
    return t;
  };
  std::string middle = xml("<speak>Hello <break time='400s'/> there</speak>");
  EXPECT_EQ(times(middle), (std::vector<std::string>{"150.000", "150.000"})) << middle;
  std::string start = xml("<speak><break time='400s'/>Hello there</speak>");
  EXPECT_EQ(times(start), (std::vector<std::string>{"300.000"})) << start;
  std::string shorter = xml("<speak><break time='250s'/>Hello there</speak>");
  EXPECT_EQ(times(shorter), (std::vector<std::string>{"250.000"})) << shorter;
  QNTP_tpdb_delete(db);
}

}  // namespace
