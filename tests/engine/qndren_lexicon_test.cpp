/*
 * Checks how pronunciations, abbreviations and phrase breaks loaded from files change the text
 * processing that follows. The tests load one voice, open channels on it, write small temporary
 * files and load them either into an open channel or into the voice. They then look at the
 * channel's ordered list of lexicon names or at the phonemes and words in the processed text. A
 * channel load takes effect on a channel that is already open, while a voice load is checked on
 * channels opened after it, so the order of opening and loading matters here.
 */
#include "engine/qndren_lexicon.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/qndren_internal.h"
#include "engine/qndren_speak.h"
#include "textdata/qntp_lexmgr.h"
#include "tests/common/log_capture.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::TP_ONLY;

// The constructor expects the load to answer voice id 1, and open() relies on that by passing 1
// for the voice.
struct LexEngine {
  enginetest::Engine engine;
  LexEngine() { EXPECT_EQ(QNDREN_engine_load_voice(engine, enginetest::en_tpdb().c_str(), nullptr, TP_ONLY), 1); }
  int32_t open(int32_t type) { return QNDREN_engine_open_channel_with_type_voice(engine, type, 1); }
  // Follows the channel's pointers without a check, so the id must be that of an open channel. The
  // tests ask again after each load instead of holding the pointer.
  QNTP_lexmgr *lexmgr(int32_t id) { return QNDREN_channel_get(engine, id)->tpc->env.lexmgr; }
  // Length -1 stands for a text that ends at its NUL. A null answer becomes an empty string, since
  // a std::string must not be built from null.
  std::string say(int32_t id, const char *text) {
    const char *out = QNDREN_engine_chan_text_process(engine, id, text, -1, 1);
    return out ? out : "";
  }
};

// c_str() points into the member, so the object has to outlive each use of the path.
struct File {
  qntest::TempFile file;
  File(const char *tag, const std::string &bytes) : file(tag) { EXPECT_TRUE(qntest::write_file(file.path, bytes)); }
  const char *c_str() const { return file.c_str(); }
};

// Returns a copy as std::string, so names compare by content. The index must lie within the list.
std::string name_at(QNTP_lexmgr *m, int32_t i) { return QNTP_strarray_idx(m->names, i); }

TEST(QndrenLexicon, UnnamedChannelLexiconsComeFirstAndReplaceEachOther) {
  QN_REQUIRE_EN_TPDB();
  LexEngine t;
  int32_t id = t.open(QNDREN_CHANNEL_SPURT);
  // The size before any load. Later checks are relative to it, so they do not depend on how many
  // lexicons the voice brings along.
  uint32_t base = QNTP_lexmgr_sz(t.lexmgr(id));
  EXPECT_EQ(t.say(id, "zorblax").find("phonemes='k ae1 t . '"), std::string::npos);
  // An entry is the word, a blank and its phones joined by underscores: k_ae1_t comes out as 'k
  // ae1 t . ', with a dot closing the syllable.
  File first("lexa", "zorblax k_ae1_t\n"), second("lexb", "zorblax d_ao1_g\n");
  ASSERT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id, first.c_str(), nullptr), 1);
  EXPECT_EQ(QNTP_lexmgr_sz(t.lexmgr(id)), base + 1);
  EXPECT_EQ(name_at(t.lexmgr(id), 0), "chan_custom");
  EXPECT_NE(t.say(id, "zorblax").find("phonemes='k ae1 t . '"), std::string::npos) << t.say(id, "zorblax");
  // An empty name counts as no name, like the null above: both loads use "chan_custom", so the
  // second replaces the first and the size stays at base + 1.
  ASSERT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id, second.c_str(), ""), 1);
  EXPECT_EQ(QNTP_lexmgr_sz(t.lexmgr(id)), base + 1);
  EXPECT_EQ(name_at(t.lexmgr(id), 0), "chan_custom");
  EXPECT_NE(t.say(id, "zorblax").find("phonemes='d ao1 g . '"), std::string::npos) << t.say(id, "zorblax");
  // Another channel of the voice does not see them.
  int32_t other = t.open(QNDREN_CHANNEL_SPURT);
  EXPECT_EQ(QNTP_lexmgr_sz(t.lexmgr(other)), base);
}

TEST(QndrenLexicon, NamedChannelLexiconsGoToTheEndInOrder) {
  QN_REQUIRE_EN_TPDB();
  LexEngine t;
  int32_t id = t.open(QNDREN_CHANNEL_SPURT);
  uint32_t base = QNTP_lexmgr_sz(t.lexmgr(id));
  File a("lexa", "zorblax z_iy1\n"), b("lexb", "zorblax k_ae1_t\n");
  ASSERT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id, a.c_str(), "a"), 1);
  ASSERT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id, b.c_str(), "b"), 1);
  // Stops the test on a wrong size, because the next lines index up to base + 1.
  ASSERT_EQ(QNTP_lexmgr_sz(t.lexmgr(id)), base + 2);
  EXPECT_EQ(name_at(t.lexmgr(id), base), "a");
  EXPECT_EQ(name_at(t.lexmgr(id), base + 1), "b");
  // Loading "a" again replaces it, at the end.
  ASSERT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id, b.c_str(), "a"), 1);
  // The name decides what is replaced, not the path: this load read b's file under the name "a".
  // The tail goes from a, b to b, a, and the size does not grow.
  ASSERT_EQ(QNTP_lexmgr_sz(t.lexmgr(id)), base + 2);
  EXPECT_EQ(name_at(t.lexmgr(id), base), "b");
  EXPECT_EQ(name_at(t.lexmgr(id), base + 1), "a");
}

TEST(QndrenLexicon, FilesThatDoNotReadChangeNothing) {
  QN_REQUIRE_EN_TPDB();
  LexEngine t;
  int32_t id = t.open(QNDREN_CHANNEL_SPURT);
  uint32_t base = QNTP_lexmgr_sz(t.lexmgr(id));
  const char *missing = "/nonexistent/qn_user_file.txt";
  // A path that cannot be opened and a null path are refused alike, with 0.
  EXPECT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id, missing, nullptr), 0);
  EXPECT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id, nullptr, nullptr), 0);
  EXPECT_EQ(QNDREN_engine_load_channel_pls(t.engine, id, missing, "p"), 0);
  EXPECT_EQ(QNDREN_engine_load_channel_abbreviation(t.engine, id, missing, nullptr), 0);
  EXPECT_EQ(QNDREN_engine_load_channel_pbreak(t.engine, id, missing), 0);
  EXPECT_EQ(QNDREN_engine_load_user_lexicon(t.engine, 1, missing), 0);
  EXPECT_EQ(QNDREN_engine_load_user_abbreviations(t.engine, 1, missing), 0);
  // One check after all the refused loads: none of them may leave an empty lexicon in the list.
  EXPECT_EQ(QNTP_lexmgr_sz(t.lexmgr(id)), base);
  // No such voice or channel.
  File lex("lex", "zorblax z_iy1\n");
  // The file is readable here, so the refusal comes from the id. Voice 1 is the one loaded, which
  // leaves 2 and 0 without a voice.
  EXPECT_EQ(QNDREN_engine_load_user_lexicon(t.engine, 2, lex.c_str()), 0);
  EXPECT_EQ(QNDREN_engine_load_user_lexicon(t.engine, 0, lex.c_str()), 0);
  EXPECT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id + 1, lex.c_str(), nullptr), 0);
  // The id and the file stay the same across this step, so the refusal after it is due to the
  // voice being gone.
  ASSERT_EQ(QNDREN_engine_unload_voice(t.engine, 1), 0);
  EXPECT_EQ(QNDREN_engine_load_user_lexicon(t.engine, 1, lex.c_str()), 0);
}

// A user lexicon with lines the voice cannot speak: each refused line is a warning of the
// channel's (or the voice's) logger with the file, the line and the reason, the good lines are
// taken, the refused words keep the pronunciation they had, and the counted entry points say how
// many lines were refused while the plain ones still answer 1.
TEST(QndrenLexicon, RefusedLinesAreReportedCountedAndLeftOut) {
  QN_REQUIRE_EN_TPDB();
  File lex("lexbad", "hello h@llo\nzorblax k_ae1_t\nqux\tk_w_uh1_ks_zz9\nlonely\n");
  const std::string path = lex.c_str();
  auto warning = [&](const std::string &logger, int line, const std::string &reason) {
    return qn::test::line_of(logger, "warning",
                             "user lexicon " + path + ", line " + std::to_string(line) + ": " + reason);
  };
  // The loggers take their level from QNDR_LOG_LEVEL when they are made, as at a program's start.
  const std::string log = qn::test::capture_log("warn", [&] {
    LexEngine t;
    int32_t id = t.open(QNDREN_CHANNEL_SPURT);
    // The logger name "CHAN.1" looked for at the end depends on this id.
    EXPECT_EQ(id, 1);
    // No count can be -1, so the 3 below shows that the call stored its result.
    int32_t refused = -1;
    EXPECT_EQ(QNDREN_engine_load_channel_lexicon_counted(t.engine, id, lex.c_str(), nullptr, &refused), 1);
    EXPECT_EQ(refused, 3);
    EXPECT_NE(t.say(id, "zorblax").find("phonemes='k ae1 t . '"), std::string::npos) << t.say(id, "zorblax");
    // The refused words keep what they had: no pauses for "h@llo", no "k w uh1" for qux.
    EXPECT_NE(t.say(id, "hello").find("phonemes='hh ax0 . l ow1 . '"), std::string::npos);
    // One unknown phone refuses the whole line: the known start k w uh1 is not kept as a shortened
    // pronunciation.
    EXPECT_EQ(t.say(id, "qux").find("phonemes='k w uh1"), std::string::npos) << t.say(id, "qux");
    // The plain entry point reads the same file and still answers 1.
    EXPECT_EQ(QNDREN_engine_load_channel_lexicon(t.engine, id, lex.c_str(), "again"), 1);
    // The voice's custom lexicon the same way.
    EXPECT_EQ(QNDREN_engine_load_user_lexicon_counted(t.engine, 1, lex.c_str(), &refused), 1);
    EXPECT_EQ(refused, 3);
    // The voice's lexicon is checked on a fresh channel, as the first one also carries lexicons of
    // its own.
    int32_t after = t.open(QNDREN_CHANNEL_SPURT);
    EXPECT_NE(t.say(after, "zorblax").find("phonemes='k ae1 t . '"), std::string::npos);
    EXPECT_EQ(t.say(after, "qux").find("phonemes='k w uh1"), std::string::npos);
    // A file of good lines refuses none; a missing file or channel gives 0 and counts none.
    File good("lexgood", "zorblax z_iy1\n");
    EXPECT_EQ(QNDREN_engine_load_channel_lexicon_counted(t.engine, id, good.c_str(), nullptr, &refused), 1);
    EXPECT_EQ(refused, 0);
    // Set back to -1 so that the 0 below proves a failed load stores a count too.
    refused = -1;
    EXPECT_EQ(QNDREN_engine_load_channel_lexicon_counted(t.engine, id, "/nonexistent/x.txt", nullptr, &refused), 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(QNDREN_engine_load_channel_lexicon_counted(t.engine, id + 9, good.c_str(), nullptr, &refused), 0);
    EXPECT_EQ(QNDREN_engine_load_user_lexicon_counted(nullptr, 1, good.c_str(), &refused), 0);
    // The counter is optional: with null the load still answers 1.
    EXPECT_EQ(QNDREN_engine_load_user_lexicon_counted(t.engine, 1, good.c_str(), nullptr), 1);
  });
  // The channel load and the voice load read the same file, so both loggers must hold the same
  // three warnings.
  for (const char *logger : {"CHAN.1", "VOICE"}) {
    EXPECT_NE(log.find(warning(logger, 1, "unknown phone 'h@llo'")), std::string::npos) << log;
    // All unknown phones of a line share one warning, and zz9 is named without its digit.
    EXPECT_NE(log.find(warning(logger, 3, "unknown phones 'ks', 'zz'")), std::string::npos) << log;
    EXPECT_NE(log.find(warning(logger, 4, "no pronunciation after the word")), std::string::npos) << log;
    EXPECT_EQ(log.find(warning(logger, 2, "")), std::string::npos) << log;
  }
}

TEST(QndrenLexicon, AChannelOpenedAfterAUserLexiconPronouncesWithIt) {
  QN_REQUIRE_EN_TPDB();
  LexEngine t;
  File first("user", "zorblax z_iy1\n"), second("user2", "zorblax d_ao1_g\n");
  // Loaded before the channel is opened, since the text processor made for the channel is what
  // picks the lexicon up.
  ASSERT_EQ(QNDREN_engine_load_user_lexicon(t.engine, 1, first.c_str()), 1);
  int32_t a = t.open(QNDREN_CHANNEL_SPURT);
  EXPECT_NE(t.say(a, "zorblax").find("phonemes='z iy1 . '"), std::string::npos) << t.say(a, "zorblax");
  // A second user lexicon replaces the first for text processors made afterwards.
  ASSERT_EQ(QNDREN_engine_load_user_lexicon(t.engine, 1, second.c_str()), 1);
  int32_t b = t.open(QNDREN_CHANNEL_SPURT);
  EXPECT_NE(t.say(b, "zorblax").find("phonemes='d ao1 g . '"), std::string::npos) << t.say(b, "zorblax");
}

TEST(QndrenLexicon, AbbreviationsOfTheVoiceAndOfAChannel) {
  QN_REQUIRE_EN_TPDB();
  LexEngine t;
  // The fields are separated by tabs, and the abbreviation stands without the full stop it has in
  // the spoken text.
  File voice_abbrev("abbv", "Blvd\t1\tboulevard\n"), chan_abbrev("abbc", "Qnx\t1\tquinix\n");
  // Opened ahead of the voice's load and used for the channel's own load, while the channel opened
  // later takes the voice's abbreviations.
  int32_t before = t.open(QNDREN_CHANNEL_NORM);
  ASSERT_EQ(QNDREN_engine_load_user_abbreviations(t.engine, 1, voice_abbrev.c_str()), 1);
  int32_t after = t.open(QNDREN_CHANNEL_NORM);
  EXPECT_NE(t.say(after, "Sunset Blvd. is long.").find("boulevard"), std::string::npos)
      << t.say(after, "Sunset Blvd. is long.");
  EXPECT_EQ(t.say(before, "Qnx. ok.").find("quinix"), std::string::npos);
  ASSERT_EQ(QNDREN_engine_load_channel_abbreviation(t.engine, before, chan_abbrev.c_str(), nullptr), 1);
  EXPECT_NE(t.say(before, "Qnx. ok.").find("quinix"), std::string::npos) << t.say(before, "Qnx. ok.");
  // The channel's abbreviations stay with that channel, though both channels belong to one voice.
  EXPECT_EQ(t.say(after, "Qnx. ok.").find("quinix"), std::string::npos);
}

TEST(QndrenLexicon, PronunciationLexiconsAndPhraseBreaksLoadIntoAChannel) {
  QN_REQUIRE_EN_TPDB();
  LexEngine t;
  int32_t id = t.open(QNDREN_CHANNEL_SPURT);
  uint32_t base = QNTP_lexmgr_sz(t.lexmgr(id));
  // Phones in this format are separated by spaces, not by the underscores of the plain lexicon
  // files.
  File pls("pls",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<lexicon version=\"1.0\" xmlns=\"http://www.w3.org/2005/01/pronunciation-lexicon\" "
           "alphabet=\"qndr\" xml:lang=\"en-US\">\n"
           "  <lexeme><grapheme>zorblax</grapheme><phoneme>k ae1 t</phoneme></lexeme>\n"
           "</lexicon>\n");
  ASSERT_EQ(QNDREN_engine_load_channel_pls(t.engine, id, pls.c_str(), nullptr), 1);
  EXPECT_EQ(name_at(t.lexmgr(id), 0), "chan_custom");
  ASSERT_EQ(QNDREN_engine_load_channel_pls(t.engine, id, pls.c_str(), "mine"), 1);
  EXPECT_EQ(QNTP_lexmgr_sz(t.lexmgr(id)), base + 2);
  // The unnamed lexicon at index 0 moves the voice's own to 1 through base, so the named one lands
  // at base + 1.
  EXPECT_EQ(name_at(t.lexmgr(id), base + 1), "mine");
  EXPECT_NE(t.say(id, "zorblax").find("phonemes='k ae1 t . '"), std::string::npos) << t.say(id, "zorblax");
  // A break file of the channel's own makes the semicolon end the utterance.
  EXPECT_EQ(t.say(id, "one; two").find("type='4'"), std::string::npos);
  File pbreak("pbreak", "; 4 0.9 0 0\n");
  EXPECT_EQ(QNDREN_engine_load_channel_pbreak(t.engine, id, pbreak.c_str()), 1);
  std::string out = t.say(id, "one; two");
  EXPECT_NE(out.find("type='4'"), std::string::npos) << out;
  // A new channel of the same voice does not get the break file.
  EXPECT_EQ(t.say(t.open(QNDREN_CHANNEL_SPURT), "one; two").find("type='4'"), std::string::npos);
}

}  // namespace
