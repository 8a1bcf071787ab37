#include "textproc/qntp_ktout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/textproc/spurt_fixture.h"
#include "textproc/qntp_cbout.h"

namespace {

using spurttest::Env;

const tpdbtest::Objects kTables = {
    {"TPOBJ_KTPHONEMAP:DEFAULT",
     spurttest::word_map({{"h", "21"}, {"ax", "5"}, {"l", "30"}, {"ow", "17"}, {"a", "1"}, {"k", "40"}, {"b", "2"}, {"c", "3"}})},
    {"TPOBJ_KTPOSMAP:DEFAULT", spurttest::word_map({{"nn", "3"}, {"vb", "8"}})},
};

std::string config(const std::string &ktout_attributes) {
  return "<tpconfig><ktout " + ktout_attributes + "/></tpconfig>";
}

struct Ktout {
  Env env;
  QNTP_ktout *stage;
  explicit Ktout(const std::string &user_config = "", const tpdbtest::Objects &objects = kTables)
      : env(objects, user_config) {
    stage = QNTP_ktout_new(env.get());
  }
  ~Ktout() { QNTP_ktout_delete(stage); }

  // A word token: norm text, syllabified pronunciation, part of speech and its token mark.
  QNTP_toxtoken *word(const std::string &norm, const std::string &spron, const std::string &pos = "",
                      const std::string &mark = "") {
    QNTP_toxtoken *t = env.pool.token(norm);
    env.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, {{"spron", spron}});
    if (!pos.empty()) QNTP_toxtoken_setpos(t, pos.c_str(), -1, nullptr, 0);
    if (!mark.empty()) env.pool.tag(t, "mark", QNTP_TAGTYPE_CLOSED, {{"name", mark}});
    return t;
  }
  // A phrase: the lead token, the words, the break type on the last token ("" for none).
  QNTP_toxspurt *phrase(const std::vector<QNTP_toxtoken *> &words, const std::string &type) {
    QNTP_toxspurt *s = env.spurt({""});
    for (QNTP_toxtoken *w : words) QNTP_toxspurt_add(s, w);
    if (!type.empty() && !words.empty())
      env.pool.tag(words.back(), "break", QNTP_TAGTYPE_CLOSED, {{"type", type}, {"time", "0.200"}});
    return s;
  }
  QNTP_toxspurt *phrase_of(int nwords, const std::string &type, const std::string &spron = "a|") {
    std::vector<QNTP_toxtoken *> words;
    for (int i = 0; i < nwords; ++i) words.push_back(word("w" + std::to_string(i), spron, "nn"));
    return phrase(words, type);
  }
  // Runs the stage over the phrases made so far and empties the stream.
  std::string run(int flag = 0) {
    const char *out = QNTP_ktout_process(stage, env.spurts, flag);
    QNTP_voidparray_clear(env.spurts);
    return out ? out : "(null)";
  }
  std::string messages() { return env.channel.messages(); }
};

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The value of the n-th line (from 0) with the key.
std::string value_of(const std::string &text, const std::string &key, int n = 0) {
  size_t at = 0;
  for (;;) {
    at = text.find(key + " ", at);
    if (at == std::string::npos) return "<none>";
    if (at == 0 || text[at - 1] == '\n') {
      if (n-- == 0) break;
    }
    ++at;
  }
  size_t start = at + key.size() + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(QntpKtout, OneSentenceRecordInFull) {
  Ktout k;
  QNTP_toxtoken *hello = k.word("hello", "h+ax0|l+ow1|", "nn vb", "qntk_4_4_5_5");
  QNTP_toxtoken *ok = k.word("ok", "ow1|k+a0|", "vb", "qntk_10_10_2_2");
  k.phrase({hello, ok}, "4");
  EXPECT_EQ(k.run(),
            "SENTENCE 0\nnNumberOfWords 2\nnNumberOfSyllables 4\nnNumberOfIps 1\n"
            "nSentenceStartPos 4\nnSentenceEndPos 12\n"
            "PHRASE 0\nnum_words 2\nnum_syllables 4\n"
            "WORD 0\npcText hello\nnNumberOfPhones 4\npcPhonemeCode 21 5 30 17\ncBoundary 0\n"
            "nSegment 1\npos 3\nph_type ONON\npcAccent 0001\nnNumberOfSyllable 2\n"
            "SYL 0\nphidx 0\nnNumberOfPhones 2\nSYL 1\nphidx 2\nnNumberOfPhones 2\n"
            "WORD 1\npcText ok\nnNumberOfPhones 3\npcPhonemeCode 17 40 1\ncBoundary 4\n"
            "nSegment 1\npos 8\nph_type NON\npcAccent 100\nnNumberOfSyllable 2\n"
            "SYL 0\nphidx 0\nnNumberOfPhones 1\nSYL 1\nphidx 1\nnNumberOfPhones 2\n");
  // Only the first of the two tags of "hello" fits one segment.
  EXPECT_EQ(count_of(k.messages(), "Word part of speech truncated in ktout - pos items lost : nn vb"), 1);
  // The next sentence takes the next number.
  k.phrase({k.word("a", "a1|")}, "4");
  EXPECT_EQ(value_of(k.run(), "SENTENCE"), "1");
}

TEST(QntpKtout, WordLimitsCutWhatIsListed) {
  std::string long_spron;
  for (int i = 0; i < 130; ++i) long_spron += "a|";
  Ktout k(config("max_chars_word='5'"));
  // Two-byte letters: five bytes end inside the third, so the text keeps two.
  k.phrase({k.word("\xc3\xa9\xc3\xa9\xc3\xa9", long_spron, "nn"), k.word("hello", "x|", "zz")}, "4");
  std::string out = k.run();
  EXPECT_EQ(value_of(out, "pcText"), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(value_of(out, "pcText", 1), "hello");
  EXPECT_EQ(value_of(out, "nNumberOfPhones"), "120");
  std::string codes = value_of(out, "pcPhonemeCode");
  EXPECT_EQ(count_of(codes, "1"), 120);
  EXPECT_EQ(value_of(out, "ph_type").size(), 120u);
  EXPECT_EQ(value_of(out, "pcAccent").size(), 120u);
  // Syllables are counted until the phones pass the limit.
  EXPECT_EQ(value_of(out, "nNumberOfSyllable"), "120");
  EXPECT_EQ(value_of(out, "num_syllables"), "121");
  EXPECT_EQ(value_of(out, "phidx", 119), "119");
  // The unmapped phone and tag of the second word are left out of its code lines.
  EXPECT_EQ(value_of(out, "pcPhonemeCode", 1), "");
  EXPECT_EQ(value_of(out, "nNumberOfPhones", 121), "1");
  EXPECT_EQ(value_of(out, "nSegment", 1), "1");
  EXPECT_EQ(value_of(out, "pos", 1), "");
  std::string m = k.messages();
  EXPECT_EQ(count_of(m, "Word characters truncated in ktout"), 1) << m;
  EXPECT_EQ(count_of(m, "Word phones truncated in ktout - phones lost"), 1) << m;
  EXPECT_EQ(count_of(m, "Word not mapped to KT set - phone lost : x"), 1) << m;
  EXPECT_EQ(count_of(m, "POS tag not mapped to KT set - tag lost : zz"), 1) << m;
}

TEST(QntpKtout, SentencesCloseAtFinalBreaksAndLimits) {
  struct Case {
    const char *what;
    std::string config;
    std::vector<std::pair<int, std::string>> phrases;  // words and break type, one call each
    std::vector<std::string> outputs;                  // the sentence headers each call wrote
    int truncated;                                     // "Sentence truncated" reports
    int words_lost;                                    // "Phrase truncated" reports
  } cases[] = {
      {"ten words and a final break", "", {{10, "4"}}, {"0:10:1"}, 0, 0},
      {"phrases wait across calls for the final break", "",
       {{3, "2"}, {2, "3"}, {4, "4"}}, {"", "", "0:9:3"}, 0, 0},
      {"sixty words are cut to fifty", "", {{2, "2"}, {60, "4"}}, {"", "0:2:1 1:50:1"}, 1, 1},
      {"two phrases at most", config("max_phrase_sentence='2'"),
       {{1, "2"}, {1, "2"}, {1, "2"}, {1, "4"}}, {"", "", "0:2:2", "1:2:2"}, 1, 0},
      {"fewer than five words", config("max_word_sentence='5'"),
       {{2, "2"}, {2, "2"}, {1, "4"}}, {"", "", "0:4:2 1:1:1"}, 1, 0},
      {"syllables below seven", config("max_syllable_sentence='7'"),
       {{3, "2"}, {3, "2"}, {3, "4"}}, {"", "0:3:1", "1:3:1 2:3:1"}, 2, 0},
  };
  for (const Case &c : cases) {
    Ktout k(c.config);
    for (size_t i = 0; i < c.phrases.size(); ++i) {
      k.phrase_of(c.phrases[i].first, c.phrases[i].second, "a|b_c|");
      std::string out = k.run();
      std::string got;
      int words = 0;
      for (int n = 0; value_of(out, "SENTENCE", n) != "<none>"; ++n) {
        if (n) got += " ";
        got += value_of(out, "SENTENCE", n) + ":" + value_of(out, "nNumberOfWords", n) + ":" +
               value_of(out, "nNumberOfIps", n);
        // Each sentence's counts are those of the records it holds.
        int w = std::stoi(value_of(out, "nNumberOfWords", n));
        words += w;
        EXPECT_EQ(value_of(out, "nNumberOfSyllables", n), std::to_string(2 * w)) << c.what;
      }
      EXPECT_EQ(got, c.outputs[i]) << c.what << " call " << i;
      EXPECT_EQ(count_of(out, "\nWORD "), words) << c.what << " call " << i;
    }
    std::string m = k.messages();
    EXPECT_EQ(count_of(m, "Sentence truncated in ktout"), c.truncated) << c.what << "\n" << m;
    EXPECT_EQ(count_of(m, "Phrase truncated in ktout - words lost"), c.words_lost) << c.what;
  }
}

TEST(QntpKtout, ResetDropsThePendingSentence) {
  struct Case {
    const char *what;
    int flag;        // of the call that leaves a phrase pending
    bool lost;       // "KTout context lost" on reset
  } cases[] = {{"more input to come", 0, true}, {"final call", 1, false}, {"flush", 2, false}};
  for (const Case &c : cases) {
    Ktout k;
    k.phrase_of(3, "2");
    EXPECT_EQ(k.run(c.flag), "") << c.what;  // the final flag does not flush
    QNTP_ktout_reset(k.stage);
    EXPECT_EQ(count_of(k.messages(), "KTout context lost"), c.lost ? 1 : 0) << c.what;
    k.phrase_of(2, "4");
    std::string out = k.run();
    // Only the phrase after the reset is written, and the numbering goes on from where it was.
    EXPECT_EQ(value_of(out, "nNumberOfWords"), "2") << c.what;
    EXPECT_EQ(value_of(out, "nNumberOfIps"), "1") << c.what;
    EXPECT_EQ(value_of(out, "SENTENCE"), "0") << c.what;
    k.phrase_of(1, "4");
    EXPECT_EQ(value_of(k.run(), "SENTENCE"), "1") << c.what;
  }
  // Nothing pending: no warning.
  Ktout k;
  QNTP_ktout_reset(k.stage);
  EXPECT_EQ(count_of(k.messages(), "KTout context lost"), 0);
  QNTP_ktout_reset(nullptr);
  QNTP_ktout_delete(nullptr);
  EXPECT_EQ(QNTP_ktout_process(nullptr, nullptr, 0), nullptr);
}

TEST(QntpKtout, WithoutTablesEveryCodeIsReported) {
  Ktout k("", {});
  EXPECT_EQ(k.stage->phonemap, nullptr);
  k.phrase({k.word("hello", "h+ax0|l+ow1|", "nn")}, "4");
  std::string out = k.run();
  EXPECT_EQ(value_of(out, "nNumberOfPhones"), "4");
  EXPECT_EQ(value_of(out, "pcPhonemeCode"), "");
  EXPECT_EQ(value_of(out, "pos"), "");
  EXPECT_EQ(value_of(out, "ph_type"), "ONON");
  EXPECT_EQ(value_of(out, "nSentenceStartPos"), "-1");
  std::string m = k.messages();
  EXPECT_EQ(count_of(m, "Word not mapped to KT set - phone lost"), 4) << m;
  EXPECT_EQ(count_of(m, "POS tag not mapped to KT set - tag lost : nn"), 1) << m;
}

// The two tables are stored word maps in the container, in either byte order, and reach both
// output stages that read them.
TEST(QntpKtout, TablesLoadFromTheDataBaseForBothOutputStages) {
  for (int swap = 0; swap <= 1; ++swap) {
    Env env({});
    stagetest::TempFile f;
    // A container written on a machine of the other byte order holds its payloads that way too.
    tpdbtest::Objects objects;
    for (const auto &o : kTables) {
      QNTP_hashstrarray *m = nullptr;
      FILE *in = fmemopen(const_cast<char *>(o.second.data()), o.second.size(), "rb");
      QNTP_hashstrarray_read(in, &m, 0);
      std::fclose(in);
      std::string payload(QNTP_hashstrarray_write_sz(m), '\0');
      QNTP_hashstrarray_write(m, &payload[0], swap);
      QNTP_hashstrarray_delete(m);
      objects.push_back({o.first, payload});
    }
    std::string b = tpdbtest::build(f.path, objects);
    if (swap) tpdbtest::write_file(f.path, tpdbtest::byte_swapped(b));
    QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
    ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1) << swap;
    env.channel.rec.env.tpdb = db;

    QNTP_ktout *kt = QNTP_ktout_new(env.get());
    ASSERT_NE(kt->phonemap, nullptr) << swap;
    ASSERT_NE(kt->posmap, nullptr) << swap;
    EXPECT_STREQ(QNTP_hashstrarray_lookup(kt->phonemap, "ow", -1), "17");
    EXPECT_STREQ(QNTP_hashstrarray_lookup(kt->posmap, "vb", -1), "8");

    QNTP_cbout *cb = QNTP_cbout_new(env.get());
    QNTP_toxtoken *t = env.pool.token("hello");
    env.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, {{"spron", "h+ax0|l+ow1|"}});
    QNTP_toxtoken_setpos(t, "vb nn", -1, nullptr, 0);
    unsigned char codes[8] = {0};
    ASSERT_EQ(QNTP_cbout_phones(cb, t, codes, 8), 4);
    EXPECT_EQ(std::vector<int>(codes, codes + 4), (std::vector<int>{21, 5, 30, 17}));
    ASSERT_EQ(QNTP_cbout_pos(cb, t, codes, 8), 2);
    EXPECT_EQ(codes[0], 8);
    EXPECT_EQ(codes[1], 3);

    // A voice without the tables: both stages let go of them on a data base change.
    QNTP_tpdb *other = QNTP_tpdb_new(nullptr);
    env.channel.rec.env.tpdb = other;
    QNTP_ktout_reset_tpdb(kt, env.get());
    QNTP_cbout_reset_tpdb(cb, env.get());
    EXPECT_EQ(kt->phonemap, nullptr);
    EXPECT_EQ(cb->posmap, nullptr);
    QNTP_cbout_delete(cb);
    QNTP_ktout_delete(kt);
    env.channel.rec.env.tpdb = nullptr;
    QNTP_tpdb_delete(other);
    QNTP_tpdb_delete(db);
  }
  // The registry writes a table back to the same payload it read.
  QNTP_hashstrarray *m = QNTP_deserialise_hashstrarray("a 1\nb 2\n");
  std::string phones = spurttest::stored(QNTP_tpobj_ktphonemap_write, m);
  EXPECT_EQ(phones, spurttest::stored(QNTP_tpobj_ktposmap_write, m));
  EXPECT_EQ(phones.size(), QNTP_hashstrarray_write_sz(m));
  EXPECT_EQ(QNTP_tpobj_ktposmap_write(nullptr, nullptr, 0), 0);
  QNTP_tpobj_ktphonemap_delete(m);
  QNTP_tpobj_ktposmap_delete(nullptr);
}

TEST(QntpKtout, CorruptTablesFailTheLoad) {
  const std::string good = kTables[1].second;
  std::string huge = good;
  tpdbtest::put_u32(huge, 0, 0x7fffffff);  // the dictionary's word count
  struct Case {
    const char *what;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 24)},
      {"cut inside the values", good.substr(0, good.size() - 3)},
      {"word count beyond the block", huge},
      {"text", "nn 3\nvb 8\n"},
  };
  for (const Case &c : cases) {
    stagetest::TempFile f;
    tpdbtest::build(f.path, {{"TPOBJ_KTPOSMAP:DEFAULT", c.payload}});
    QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
    QNTP_logger_set_store(db->logger);
    QNTP_logger_set_stderr(db->logger, 0);
    EXPECT_EQ(QNTP_tpdb_load(db, f.c_str()), 0) << c.what;
    EXPECT_EQ(QNTP_tpdb_get_tpdata(db, "TPOBJ_KTPOSMAP:DEFAULT"), nullptr) << c.what;
    bool reported = false;
    for (int i = 0; QNTP_logger_msg(db->logger, i); ++i)
      if (std::string(QNTP_logger_msg(db->logger, i)).find("Corrupted tpdb file : TPOBJ_KTPOSMAP") !=
          std::string::npos)
        reported = true;
    EXPECT_TRUE(reported) << c.what;
    QNTP_tpdb_delete(db);
  }
}

}  // namespace
