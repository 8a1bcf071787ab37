// The channel drives the real tokeniser and token parsers; the stages that come later stand in
// as pass-through stages (a token's norm is its text, each pass makes one spurt).
#include "textproc/qntp_tpc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textmodels/tp_channel.h"
#include "foundation/qntp_voidparray.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textproc/qntp_cbout.h"

namespace {

// What the callbacks saw, in order.
struct Events {
  std::vector<std::string> log;  // "text:<text>", "app:<tag>", "spurt:<number>/<final>"
  std::vector<std::string> texts;
  std::vector<std::string> tags;
  std::vector<uint32_t> numbers, finals;
  std::vector<std::string> words;  // words of every spurt, lead tokens left out
  std::vector<std::pair<int, int>> places;  // the words' positions from their marks
  QNTP_tpc *reset_channel = nullptr;   // reset from inside the phrase callback once
  QNTP_tpc *rebind_channel = nullptr;  // re-bound from inside the application callback
};

int on_text(void *u, const char *text, int length) {
  Events *e = static_cast<Events *>(u);
  e->texts.emplace_back(text, static_cast<size_t>(length));
  e->log.push_back("text:" + e->texts.back());
  return 0;
}

int on_app(void *u, const char *tag, int length) {
  Events *e = static_cast<Events *>(u);
  e->tags.emplace_back(tag, static_cast<size_t>(length));
  e->log.push_back("app:" + e->tags.back());
  // The engine moves the channel to another voice on a voice tag, and processing goes on.
  if (e->rebind_channel) QNTP_tpc_reset_tpdb(e->rebind_channel, nullptr);
  return 0;
}

void on_phrase(QNTP_cbout *, void *u, QNTP_toxspurt *spurt, int *, int *) {
  Events *e = static_cast<Events *>(u);
  e->numbers.push_back(QNTP_cbout_sptid(spurt));
  e->finals.push_back(spurt->final);
  e->log.push_back("spurt:" + std::to_string(QNTP_cbout_sptid(spurt)) + "/" +
                   std::to_string(spurt->final));
  QNTP_array *tokens = QNTP_cbout_tokens(spurt);
  for (uint32_t i = 1; i < QNTP_voidparray_sz(tokens); ++i) {
    QNTP_toxtoken *t = QNTP_toxtoken_cast(QNTP_voidparray_idx(tokens, i));
    const char *norm = QNTP_toxtoken_getnorm(t);
    if (!norm || !norm[0]) continue;
    e->words.push_back(norm);
    int16_t first = -1, second = -1;
    QNTP_cbout_wordpos(t, &first, &second);
    e->places.emplace_back(first, second);
  }
  if (e->reset_channel) {
    QNTP_tpc *c = e->reset_channel;
    e->reset_channel = nullptr;
    QNTP_tpc_reset(c, 1, nullptr);
  }
}

struct Channel {
  QNTP_tpc *c;
  Events events;
  explicit Channel(uint32_t type, const char *config = nullptr, QNTP_tpdb *db = nullptr)
      : c(QNTP_tpc_newtype(db, config, 1, nullptr, type)) {}
  ~Channel() { QNTP_tpc_delete(c); }
  Channel &text() {
    QNTP_tpc_set_text_callback(c, on_text, &events);
    return *this;
  }
  Channel &app() {
    QNTP_tpc_set_application_callback(c, on_app, &events);
    return *this;
  }
  Channel &phrase() {
    QNTP_tpc_set_phrase_callback(c, on_phrase, &events, nullptr, nullptr);
    return *this;
  }
  std::string run(const std::string &s, int final = 1) {
    return QNTP_tpc_process(c, s.data(), static_cast<int>(s.size()), final);
  }
};

// A configuration file that stores log lines, so that tests can read them.
struct StoringConfig {
  tpdbtest::TempFile file{"tpc"};
  explicit StoringConfig(const std::string &extra = "") {
    tpdbtest::write_file(file.path,
                         "<tpconfig><log log='True' logstore='True' loglevel='debug' "
                         "logmoduleclear='False' logstderr='False'/>" +
                             extra + "</tpconfig>");
  }
};

std::vector<std::string> stored(QNTP_logger *logger) {
  std::vector<std::string> out;
  for (int i = 0; QNTP_logger_msg(logger, i); ++i) {
    std::string line = QNTP_logger_msg(logger, i);
    if (line.find("[DEBUG]") == std::string::npos && line.find("[INFO]") == std::string::npos)
      out.push_back(line);
  }
  return out;
}

TEST(QntpTpc, EachTypeMakesTheStagesItRuns) {
  // Stages in record order: tokenise toxparse toxparselite normalise postagger prenorm homtagger
  // phrasing reduction pronounce jpaccent diacritics archiphone syllabify cbout.
  const char *want[QNTP_TPC_NTYPES + 1] = {
      "110111111111111", "001111111111111", "110111111111111", "100000000000000",
      "110101000000000", "110111111111110", "110111111110110", "110111110100010",
      "000000000000000"};
  for (uint32_t type = 0; type <= QNTP_TPC_NTYPES; ++type) {
    Channel ch(type);
    ASSERT_NE(ch.c, nullptr);
    QNTP_tpc *c = ch.c;
    const void *stages[] = {c->tokenise,  c->toxparse,  c->toxparselite,      c->normalise,
                            c->postagger, c->postagger_prenorm, c->homtagger, c->phrasing,
                            c->reduction, c->pronounce, c->jpaccent,          c->diacritics,
                            c->archiphone, c->syllabify, c->cbout};
    std::string have;
    for (const void *s : stages) have += s ? '1' : '0';
    EXPECT_EQ(have, want[type]) << "type " << type;
    // The token parser, whichever the type has, made the object pool.
    EXPECT_EQ(c->env.toxpool != nullptr, want[type][1] == '1' || want[type][2] == '1');
    EXPECT_STREQ(c->env.jobid, "");
    EXPECT_EQ(c->env.markup, 1u);
    // Every type processes, is re-bound, and processes again; the text types deliver text.
    bool text_type = type >= QNTP_TPC_TYPE_TK && type < QNTP_TPC_NTYPES;
    for (int round = 0; round < 2; ++round) {
      std::string out = ch.run("<speak>Hi there</speak>");
      EXPECT_EQ(out.find("Hi") != std::string::npos, text_type) << type << ": " << out;
      QNTP_tpc_reset_tpdb(c, nullptr);
    }
  }
}

TEST(QntpTpc, UnknownTypeLogsAndProcessesNothing) {
  StoringConfig cfg;
  Channel ch(8, cfg.file.c_str());
  ch.text().app();
  EXPECT_EQ(ch.run("<speak>Hello</speak>"), "");
  EXPECT_EQ(ch.run("more", 0), "");
  EXPECT_TRUE(ch.events.log.empty());
  EXPECT_EQ(stored(QNTP_tpc_get_logger(ch.c)),
            (std::vector<std::string>{"PRE_DEF [CRITICAL] Message : Invalid channel type"}));
}

TEST(QntpTpc, TokenisedMarkupComesBackWithoutCallbacks) {
  Channel ch(QNTP_TPC_TYPE_TK);
  EXPECT_EQ(ch.run("<speak>Hello</speak>"),
            "<speak><mark name=\"qntk_7_7_5_5\"/>Hello</speak><mark name=\"qndr_final\"/>");
  // The final call reset the channel: the next job counts positions from 0 again.
  EXPECT_EQ(ch.run("<speak>Hi</speak>"),
            "<speak><mark name=\"qntk_7_7_2_2\"/>Hi</speak><mark name=\"qndr_final\"/>");
}

TEST(QntpTpc, InputIsCutIntoChunksOfAtMost4096Bytes) {
  struct Case {
    size_t bytes;
    int final;
    size_t passes;
  } cases[] = {
      {0, 1, 1},     // an empty final call still flushes once
      {0, 0, 0},     // an empty call with more to come runs no stage
      {4096, 1, 1}, {4097, 1, 2}, {8192, 1, 2}, {8193, 0, 3}, {100, 0, 1},
  };
  for (const Case &c : cases) {
    std::string words;
    while (words.size() < c.bytes) words += "ab ";
    words.resize(c.bytes);
    Channel ch(QNTP_TPC_TYPE_TK);
    ch.text();
    EXPECT_EQ(ch.run(words, c.final), "");
    EXPECT_EQ(ch.events.texts.size(), c.passes) << c.bytes;
    if (c.final && c.bytes) {
      // Whatever the chunks, the whole text is passed on by the end of the final call.
      std::string all;
      for (const std::string &t : ch.events.texts) all += t;
      Channel once(QNTP_TPC_TYPE_TK);
      EXPECT_EQ(all, once.run(words)) << c.bytes;
    }
  }
}

TEST(QntpTpc, ApplicationTagsGoToTheCallbackAfterTheTextBeforeThem) {
  Channel ch(QNTP_TPC_TYPE_TK);
  ch.text().app();
  ch.run("<speak>one<voice name=\"b\"><audio src=\"x.wav\">two</audio></voice>three</speak>");
  std::vector<std::string> kinds;
  for (const std::string &e : ch.events.log) kinds.push_back(e.substr(0, e.find(':')));
  // No text lies between the voice and the audio tag, nor between the two end tags, so no
  // pass runs there.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"text", "app", "app", "text", "app", "app", "text"}));
  EXPECT_EQ(ch.events.tags, (std::vector<std::string>{"<voice name=\"b\">", "<audio src=\"x.wav\">",
                                                      "</audio>", "</voice>"}));
  ASSERT_EQ(ch.events.texts.size(), 3u);
  EXPECT_NE(ch.events.texts[0].find("one"), std::string::npos);
  EXPECT_NE(ch.events.texts[1].find("two"), std::string::npos);
  EXPECT_NE(ch.events.texts[2].find("three"), std::string::npos);
  EXPECT_NE(ch.events.texts[2].find("qndr_final"), std::string::npos);
}

TEST(QntpTpc, MetadataIsDroppedOnlyWithoutAnApplicationCallback) {
  const std::string text = "<speak>before<metadata>hidden</metadata>after</speak>";
  Channel plain(QNTP_TPC_TYPE_TK);
  std::string out = plain.run(text);
  EXPECT_NE(out.find("before"), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find("after"), std::string::npos);

  Channel with(QNTP_TPC_TYPE_TK);
  with.text().app();
  with.run(text);
  std::string all;
  for (const std::string &t : with.events.texts) all += t;
  EXPECT_NE(all.find("hidden"), std::string::npos);
  EXPECT_EQ(with.events.tags, (std::vector<std::string>{"<metadata>", "</metadata>"}));
}

TEST(QntpTpc, SpurtsAreNumberedPerJobAndTheLastOfAFlushIsFinal) {
  Channel ch(QNTP_TPC_TYPE_FULL);
  ch.phrase().app();
  EXPECT_EQ(ch.run("<speak>one two<voice name=\"b\">three</voice></speak>"), "");
  EXPECT_EQ(ch.events.numbers, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(ch.events.finals, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(ch.events.words, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(ch.events.log.front(), "spurt:1/1");
  EXPECT_EQ(ch.c->env.spurt_counter, 0u);  // reset by the final call
  ch.events = Events();
  ch.run("<speak>again</speak>");
  EXPECT_EQ(ch.events.numbers, (std::vector<uint32_t>{1}));
}

TEST(QntpTpc, AResetInsideThePhraseCallbackEndsTheCall) {
  Channel ch(QNTP_TPC_TYPE_FULL);
  ch.phrase().app();
  ch.events.reset_channel = ch.c;
  ch.run("<speak>one<voice name=\"b\">two</voice>three</speak>");
  EXPECT_EQ(ch.events.log, (std::vector<std::string>{"spurt:1/1"}));
  ch.events = Events();
  ch.run("<speak>four</speak>");
  EXPECT_EQ(ch.events.words, (std::vector<std::string>{"four"}));
  EXPECT_EQ(ch.events.numbers, (std::vector<uint32_t>{1}));
}

TEST(QntpTpc, ReBindingInsideTheApplicationCallbackGoesOn) {
  Channel ch(QNTP_TPC_TYPE_FULL);
  ch.phrase().app();
  ch.events.rebind_channel = ch.c;
  ch.run("<speak>one<voice name=\"b\">two</voice>three</speak>");
  EXPECT_EQ(ch.events.words, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(ch.events.tags.size(), 2u);
}

TEST(QntpTpc, CallbackSettersShareOneUserData) {
  Channel ch(QNTP_TPC_TYPE_FULL);
  Events other;
  QNTP_tpc_set_phrase_callback(ch.c, on_phrase, &ch.events, nullptr, nullptr);
  QNTP_tpc_set_text_callback(ch.c, on_text, &other);
  ch.run("<speak>word</speak>");
  EXPECT_TRUE(ch.events.numbers.empty());
  EXPECT_EQ(other.numbers, (std::vector<uint32_t>{1}));
}

TEST(QntpTpc, SpurtTypeDeliversSpurtXml) {
  Channel ch(QNTP_TPC_TYPE_SPURT);
  EXPECT_EQ(ch.run("<speak>Hello world</speak>"),
            "<spurt spurt_id='_001' phrases='1' phrase='1' utt_words='0' utt_syls='0' "
            "pre_words='0' pre_syls='0' pst_words='0' pst_syls='0'>\n"
            "\t<pause>\n\t\t\n\t\t<mark name='qntk_7_7_5_5'/>\n\t</pause>\n"
            "\t<speech>\n"
            "\t\t<speak>\n"
            "\t\t\tHello\n"
            "\t\t\t<mark name='qntk_13_13_5_5'/>\n"
            "\t\t\tworld\n"
            "\t\t</speak>\n"
            "\t\t<mark name='qndr_final'/>\n"
            "\t</speech>\n"
            // Without a data base the end of the text has a break of strength 0.
            "\t<pause>\n\t\t<break type='0' time='0.000'/>\n\t</pause>\n"
            "\n</spurt>\n");
}

TEST(QntpTpc, NormTypeAndOneShotNormalisationAgree) {
  Channel ch(QNTP_TPC_TYPE_NORM);
  std::string streamed = ch.run("<speak>Hello world</speak>");
  EXPECT_NE(streamed.find("Hello"), std::string::npos);
  EXPECT_NE(streamed.find("world"), std::string::npos);
  EXPECT_EQ(std::string(QNTP_tpc_norm(ch.c, "<speak>Hello world</speak>")), streamed);
  Channel tk(QNTP_TPC_TYPE_TK);
  EXPECT_STREQ(QNTP_tpc_norm(tk.c, "Hello"), "");
}

TEST(QntpTpc, AbookAndBuildTypesDeliverTheirTexts) {
  Channel abook(QNTP_TPC_TYPE_ABOOK);
  EXPECT_NE(abook.run("<speak>Hello</speak>").find("Hello"), std::string::npos);
  Channel build(QNTP_TPC_TYPE_BUILD);
  Channel spurt(QNTP_TPC_TYPE_SPURT);
  EXPECT_EQ(build.run("<speak>Hello</speak>"), spurt.run("<speak>Hello</speak>"));
}

TEST(QntpTpc, SentenceChunksEndBetweenWords) {
  // Words of varied length with a two-byte character after a first word of 8 or 2 bytes: a cut
  // at 4096 bytes would then fall inside the character, or inside a word.
  for (size_t first : {8, 2}) {
    std::vector<std::string> words{std::string(first, 'p')};
    std::string text = words[0] + " ";
    for (int i = 0; text.size() < 9000; ++i) {
      words.push_back(std::string(1 + i % 7, static_cast<char>('a' + i % 26)) + "\xc3\xa9");
      text += words.back() + " ";
    }
    Channel ch(QNTP_TPC_TYPE_SENTENCE);
    ch.phrase();
    ch.run(text);
    EXPECT_EQ(ch.events.words, words) << first;
    EXPECT_GE(ch.events.numbers.size(), 3u);
    // Each word's mark gives its bytes in the whole text, in every chunk.
    ASSERT_EQ(ch.events.places.size(), words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      auto [start, end] = ch.events.places[i];
      ASSERT_LE(start, end);
      EXPECT_EQ(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)),
                words[i]);
    }
  }
}

TEST(QntpTpc, JobIdIsCopiedOnlyWhenItChanges) {
  Channel ch(QNTP_TPC_TYPE_TK);
  const char *first = QNTP_tpc_set_jobid(ch.c, "job");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(QNTP_tpc_set_jobid(ch.c, "job"), nullptr);
  QNTP_tpc_reset(ch.c, 1, "job");
  EXPECT_EQ(ch.c->env.jobid, first);
  QNTP_tpc_reset(ch.c, 0, nullptr);
  EXPECT_STREQ(ch.c->env.jobid, "");
  EXPECT_EQ(ch.c->env.markup, 0u);
  QNTP_tpc_reset(ch.c, 7, "x");
  EXPECT_EQ(ch.c->env.markup, 1u);
  EXPECT_STREQ(ch.c->env.jobid, "x");
}

TEST(QntpTpc, SettingsLayerUserFileOverDataBaseOverDefault) {
  tpdbtest::TempFile dbfile("tpcdb");
  tpdbtest::build(dbfile.path,
                  {{"TPOBJ_CONFIG:DEFAULT",
                    std::string("<tpconfig><toxparselite max_token_length='7'/>"
                                "<postagger iterations='2'/><log log='True' logstore='True' "
                                "logmoduleclear='False' logstderr='False'/></tpconfig>") +
                        '\0'},
                   {"TPOBJ_LEXMGR:DEFAULT", std::string("") + '\0'}});
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_EQ(QNTP_tpdb_load(db, dbfile.c_str()), 1);
  StoringConfig cfg("<postagger iterations='3'/>");
  struct Case {
    const char *config;
    QNTP_tpdb *db;
    const char *length, *iterations;
  } cases[] = {
      {nullptr, nullptr, "30", "6"},
      {nullptr, db, "7", "2"},
      {cfg.file.c_str(), db, "30", "3"},
      {"/nonexistent/tpc.xml", db, "7", "2"},
  };
  for (const Case &c : cases) {
    Channel ch(QNTP_TPC_TYPE_TK, c.config, c.db);
    QNTP_configsettings *s = ch.c->env.settings;
    EXPECT_STREQ(QNTP_configsettings_lookup(s, "toxparselite", -1, "max_token_length", -1),
                 c.length);
    EXPECT_STREQ(QNTP_configsettings_lookup(s, "postagger", -1, "iterations", -1), c.iterations);
    // A user file that cannot be read is reported, through the data base's log settings here.
    if (c.config && c.config[0] == '/' && c.config[1] == 'n') {
      EXPECT_EQ(stored(ch.c->env.logger),
                (std::vector<std::string>{"PRE_DEF [WARN] Missing file : tpc config does not exist "
                                          ": /nonexistent/tpc.xml"}));
    }
  }
  QNTP_configsettings *own = QNTP_tpc_config_settings(cfg.file.c_str());
  EXPECT_STREQ(QNTP_configsettings_lookup(own, "postagger", -1, "iterations", -1), "3");
  QNTP_configsettings_delete(own);
  // Re-binding changes the data base, not the settings.
  Channel ch(QNTP_TPC_TYPE_FULL);
  ch.phrase();
  QNTP_tpc_reset_tpdb(ch.c, db);
  EXPECT_EQ(ch.c->env.tpdb, db);
  // The viseme and phone-id maps come with a data base (built in when the voice has none).
  QNTP_phonesetmap *maps[] = {QNTP_tpc_sapi_visemes(ch.c), QNTP_tpc_disney_visemes(ch.c),
                              QNTP_tpc_sapi_phoneids(ch.c), QNTP_tpc_mac_phoneids(ch.c)};
  for (QNTP_phonesetmap *m : maps) EXPECT_NE(m, nullptr);
  // Channel lexicons go into a copy of the voice's lexicon manager, never into the voice's own.
  const void *voice_lexmgr = QNTP_tpdb_get_tpdata(db, "TPOBJ_LEXMGR:DEFAULT");
  ASSERT_NE(voice_lexmgr, nullptr);
  EXPECT_NE(ch.c->env.lexmgr, nullptr);
  EXPECT_NE(static_cast<const void *>(ch.c->env.lexmgr), voice_lexmgr);
  EXPECT_STREQ(QNTP_configsettings_lookup(ch.c->env.settings, "postagger", -1, "iterations", -1), "6");
  ch.run("<speak>still speaks</speak>");
  EXPECT_EQ(ch.events.words, (std::vector<std::string>{"still", "speaks"}));
  QNTP_tpc_delete(ch.c);
  ch.c = nullptr;
  QNTP_tpdb_delete(db);
}

TEST(QntpTpc, NoDataBaseNoMaps) {
  Channel ch(QNTP_TPC_TYPE_FULL);
  EXPECT_EQ(QNTP_tpc_sapi_visemes(ch.c), nullptr);
  EXPECT_EQ(QNTP_tpc_mac_phoneids(ch.c), nullptr);
  EXPECT_EQ(ch.c->env.lexmgr, nullptr);
  QNTP_tpc_reset_tpdb(ch.c, nullptr);
  EXPECT_EQ(QNTP_tpc_disney_visemes(ch.c), nullptr);
}

TEST(QntpTpc, StageControlsReportMissingFilesAndChangeNothing) {
  StoringConfig cfg;
  tpdbtest::TempFile rules("rules");
  tpdbtest::write_file(rules.path, "<rules/>");
  struct Case {
    const char *rules, *abbrev;
    const char *line;
  } cases[] = {
      {"/nonexistent/r.xml", rules.c_str(),
       "PRE_DEF [WARN] Missing file : Rule file : /nonexistent/r.xml"},
      {rules.c_str(), "/nonexistent/a.txt",
       "PRE_DEF [WARN] Missing file : Abbreviation file : /nonexistent/a.txt"},
  };
  for (const Case &c : cases) {
    Channel ch(QNTP_TPC_TYPE_FULL, cfg.file.c_str());
    EXPECT_EQ(QNTP_tpc_override_normaliser(ch.c, c.rules, c.abbrev), 0);
    EXPECT_EQ(stored(ch.c->env.logger), (std::vector<std::string>{c.line}));
  }
  Channel full(QNTP_TPC_TYPE_FULL);
  EXPECT_EQ(QNTP_tpc_add_abbreviation(full.c, "/nonexistent/a.txt", "mine", -1), 0);
  Channel tk(QNTP_TPC_TYPE_TK);
  EXPECT_EQ(QNTP_tpc_add_abbreviation(tk.c, rules.c_str(), "mine", -1), 0);
  EXPECT_EQ(QNTP_tpc_reset_rules(tk.c), 0);
  EXPECT_EQ(QNTP_tpc_add_pbreak(tk.c, rules.c_str()), 0);
  EXPECT_EQ(QNTP_tpc_posset(tk.c, "NN"), nullptr);
  QNTP_tpc_set_normaliser_tracing(tk.c, 1);
  // The stages look into the engine channel they are handed, so it must be a real one.
  qn::tp::Channel neural;
  QNTP_tpc_set_cpp_text_channel(full.c, &neural);
  EXPECT_EQ(full.c->env.cpp_text_channel, &neural);
}

TEST(QntpTpc, NullChannelIsTolerated) {
  EXPECT_STREQ(QNTP_tpc_process(nullptr, "x", -1, 1), "");
  QNTP_tpc_reset(nullptr, 1, nullptr);
  QNTP_tpc_reset_tpdb(nullptr, nullptr);
  QNTP_tpc_delete(nullptr);
  EXPECT_EQ(QNTP_tpc_get_logger(nullptr), nullptr);
  EXPECT_EQ(QNTP_tpc_posset(nullptr, "NN"), nullptr);
  EXPECT_EQ(QNTP_tpc_set_jobid(nullptr, "x"), nullptr);
  EXPECT_STREQ(QNTP_tpc_norm(nullptr, "x"), "");
}

}  // namespace
