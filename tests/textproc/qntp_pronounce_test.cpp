// The pronunciation stage over a small voice: a phone set, a few dozen words of lexicon, a CART
// of one tree per letter, and hand-made spurts whose tokens carry the markup under test.
#include "textproc/qntp_pronounce.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "textmodels/tp_channel.h"
#include "foundation/qntp_logger.h"
#include "tests/textdata/tpdb_fixture.h"
#include "tests/textproc/token_fixture.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxspurt.h"
#include "textproc/qntp_tpc.h"
#include "textproc/qntp_tpc_lexicon.h"

namespace {

using Attribs = std::vector<std::pair<std::string, std::string>>;

std::string data_path(const char *name) { return std::string(QN_TEST_DATA_DIR) + "/" + name; }

// A second model that the manager names: every letter it knows becomes "sh".
const char kOtherCart[] = "Number_Trees: 2\nLetter: t x 1 x 0\nT sh\nLetter: a x 1 x 0\nT ey1\n";

// The voice's lexicon (a few dozen words) and a CART of one leaf per letter: tests/data/pron/.
std::string lexicon_text() { return tpdbtest::read_file(data_path("pron/lexicon.txt")); }
std::string cart_text() { return tpdbtest::read_file(data_path("pron/letters_cart.txt")); }

// Parses the text model, asks the writer for its size, and writes the binary form into a string of
// exactly that size. The string must be sized first, because the writer gets a bare pointer. The
// model is freed here, and the caller keeps the bytes alone.
std::string stored_cart(const std::string &text) {
  QNTP_ccart *m = QNTP_deserialise_ccart(text.c_str());
  std::string out(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
  QNTP_ccart_write(m, &out[0], 0);
  QNTP_ccart_delete(m);
  return out;
}

struct Voice {
  // When false, the phone set object is left out of the data base altogether, which is how the
  // tests get a stage whose phoneset and pls are null.
  bool phoneset = true;
  bool ltsmgr = false;  // a manager naming the second model "other", else the bare CART
  std::string language = "en";
  std::string accent = "us";
};

// Turns the switches of a Voice into the named objects of a data base. The lexicon, its manager
// entry and the default CART go in whatever the switches say; the phone set and the
// letter-to-sound manager with its second model are added on demand.
tpdbtest::Objects objects(const Voice &v) {
  tpdbtest::Objects o = {{"TPOBJ_LEXHASH:MAIN", lexicon_text()},
                         {"TPOBJ_LEXMGR:DEFAULT", "main:0"},
                         {"TPOBJ_CCART:DEFAULT", stored_cart(cart_text())}};
  if (v.phoneset)
    o.push_back({"TPOBJ_PHONESET:DEFAULT", tpdbtest::read_file(data_path("phoneset/ipa_small.txt"))});
  if (v.ltsmgr) {
    // The added '\0' makes the terminator part of the stored bytes, since the size of a
    // std::string doesn't count its own.
    o.push_back({"TPOBJ_LTSMGR:DEFAULT", std::string("default:1 other:1") + '\0'});
    o.push_back({"TPOBJ_CCART:OTHER", stored_cart(kOtherCart)});
  }
  return o;
}

// Language and accent written here are what the stage later reports as its own, and what the
// neural letter-to-sound is asked with when a token names no other.
tpdbtest::Header header(const Voice &v) {
  return {{"MAJOR_VERSION", "6"}, {"MINOR_VERSION", "1"}, {"REVISION_NUMBER", "0"},
          {"LANGUAGE", v.language}, {"ACCENT", v.accent}};
}

// A build channel over the voice (it has the stage and a pool), logging into its store.
struct Fixture {
  tpdbtest::TempFile dbfile{"pron"}, config{"pronconf"};
  QNTP_tpdb *db = nullptr;
  QNTP_tpc *c = nullptr;
  QNTP_nrules *rules = nullptr;
  // As a member, the pool is destroyed after the destructor's body has run, so the tokens still
  // exist while that body clears them.
  toktest::Pool pool;
  QNTP_toxspurt *spurt = QNTP_toxspurt_new();
  QNTP_voidparray *stream = QNTP_voidparray_new();

  // The data base file has to be built before the load, and the configuration written before the
  // channel is made from it. Checks here are EXPECT and not ASSERT, because ASSERT returns from
  // the function and can't be used in a constructor; a failed load therefore doesn't stop the
  // set-up.
  explicit Fixture(const Voice &v = Voice(), const std::string &settings = "") {
    tpdbtest::build(dbfile.path, objects(v), header(v));
    db = QNTP_tpdb_new(nullptr);
    QNTP_logger_set_off(db->logger);
    EXPECT_EQ(QNTP_tpdb_load(db, dbfile.c_str()), 1);
    // The caller's settings land inside tpconfig as siblings of the log element, so a case passes
    // just its own element, such as <syllabify slang='pig'/>. With logstore on, log() can read the
    // messages back.
    tpdbtest::write_file(config.path,
                         "<tpconfig><log log='True' logstore='True' loglevel='debug' "
                         "logmoduleclear='False' logstderr='False'/>" + settings + "</tpconfig>");
    c = QNTP_tpc_newtype(db, config.c_str(), 1, nullptr, QNTP_TPC_TYPE_BUILD);
    // The voice's rule set is not part of this fixture: the stage gets the one pattern it reads.
    rules = QNTP_deserialise_nrules(nullptr,
                                    "<RULES><regex name='novowel'><![CDATA[^[^aeiouy]+$]]>"
                                    "</regex></RULES>");
    // The stage borrows this rule set and the fixture stays its owner. The pattern matches a word
    // made up entirely of characters other than a, e, i, o, u and y: "tsk" matches, "ten" doesn't.
    if (stage()) stage()->rules = rules;
    // The spurt goes into the stream while still empty; word() fills it later through the same
    // pointer.
    QNTP_voidparray_add(stream, spurt);
  }
  ~Fixture() {
    // Tokens may hold tags of the channel's pool: they let go before that pool goes.
    QNTP_array *tokens = QNTP_toxspurt_tokens(spurt);
    for (uint32_t i = 0; i < QNTP_voidparray_sz(tokens); ++i)
      QNTP_toxtoken_clear(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(tokens, i)));
    // The channel goes first because it was made over the data base and its stage points at the
    // rule set; both are released after it.
    QNTP_tpc_delete(c);
    QNTP_tpdb_delete(db);
    QNTP_nrules_delete(rules);
    QNTP_toxspurt_delete(spurt);
    QNTP_voidparray_delete(stream);
  }
  QNTP_pronounce *stage() { return c ? c->pronounce : nullptr; }
  // Tokens join the spurt in the order of the calls, so a test lays out its sentence by calling
  // this word by word. Tags may still be added to the returned token until run() is called.
  QNTP_toxtoken *word(const std::string &text) {
    QNTP_toxtoken *t = pool.token(text);
    QNTP_toxspurt_add(spurt, t);
    return t;
  }
  // Passes the one-spurt stream through the stage and checks that the stage hands back its own
  // output array. The count must be 1 after a repeated run on the same fixture too, so spurts of
  // an earlier pass may not pile up there. A failed ASSERT leaves this method, not the calling
  // test.
  void run() {
    ASSERT_NE(stage(), nullptr);
    ASSERT_EQ(QNTP_pronounce_process(stage(), stream, 1), stage()->output);
    ASSERT_EQ(QNTP_voidparray_sz(stage()->output), 1u);
  }
  std::string log() const {
    std::string all;
    for (uint32_t i = 0; QNTP_logger_msg(c->env.logger, i); ++i)
      all += std::string(QNTP_logger_msg(c->env.logger, i)) + "\n";
    return all;
  }
};

std::string attr(QNTP_toxtoken *t, const char *tag, const char *name) {
  const char *v = QNTP_toxtag_val(QNTP_toxtoken_gettag(t, tag), name);
  return v ? v : "<none>";
}

std::string phonemes(QNTP_toxtoken *t) { return attr(t, "lex", "phonemes"); }

TEST(Pronounce, StageFollowsTheVoice) {
  Fixture f;
  ASSERT_NE(f.stage(), nullptr);
  EXPECT_NE(f.stage()->phoneset, nullptr);
  EXPECT_NE(f.stage()->pls, nullptr);
  EXPECT_EQ(QNTP_tpc_get_ipa(f.c), f.stage()->phoneset);
  EXPECT_STREQ(f.stage()->language, "en");
  EXPECT_STREQ(f.stage()->accent, "us");
  // Without a manager object the stage works from the bare CART; after the switch below it is the
  // other way round, with the manager set and ccart null.
  EXPECT_EQ(f.stage()->ltsmgr, nullptr);
  EXPECT_NE(f.stage()->ccart, nullptr);
  EXPECT_EQ(f.stage()->novowel_spell, 1u);

  // A voice switch takes the new voice's phone set, language and accent, and its manager copy.
  Voice other;
  other.phoneset = false;
  other.ltsmgr = true;
  other.language = "fr";
  other.accent = "ca";
  tpdbtest::TempFile file("pron2");
  tpdbtest::build(file.path, objects(other), header(other));
  QNTP_tpdb *db2 = QNTP_tpdb_new(nullptr);
  QNTP_logger_set_off(db2->logger);
  ASSERT_EQ(QNTP_tpdb_load(db2, file.c_str()), 1);
  // The new voice differs from the first in phone set, manager, language and accent, so a value
  // left over from the old voice shows up in one of the checks that follow.
  QNTP_tpc_reset_tpdb(f.c, db2);
  EXPECT_EQ(f.stage()->phoneset, nullptr);
  EXPECT_EQ(f.stage()->pls, nullptr);
  EXPECT_EQ(QNTP_tpc_get_ipa(f.c), nullptr);
  EXPECT_STREQ(f.stage()->language, "fr");
  EXPECT_STREQ(f.stage()->accent, "ca");
  // The stage and the channel's environment hold the same manager pointer, not two managers.
  EXPECT_EQ(f.stage()->ltsmgr, f.c->env.ltsmgr);
  EXPECT_NE(f.c->env.ltsmgr, nullptr);
  EXPECT_EQ(f.stage()->ccart, nullptr);
  // The voice now in use has no phone set and the stage no PLS reader, so adding the file is
  // refused with 0. The same file is accepted in ChannelLexiconsAreLookedUp, where the voice has a
  // phone set.
  EXPECT_EQ(QNTP_tpc_add_pls(f.c, data_path("pls/basic.pls").c_str(), "pls", -1), 0);
  // The channel must be switched back before db2 is deleted, or it would go on using a data base
  // that no longer exists. The phone set comes back with the first voice.
  QNTP_tpc_reset_tpdb(f.c, f.db);
  QNTP_tpdb_delete(db2);
  EXPECT_NE(QNTP_tpc_get_ipa(f.c), nullptr);

  // A null stage hands the input stream back as it came, so a caller can go on with the result.
  EXPECT_EQ(QNTP_pronounce_process(nullptr, f.stream, 1), f.stream);
  EXPECT_EQ(QNTP_tpc_get_ipa(nullptr), nullptr);
  EXPECT_EQ(QNTP_pronounce_new(nullptr), nullptr);
}

struct MarkupCase {
  const char *name;
  uint32_t type;
  Attribs attribs;
  const char *phonemes;  // expected
  const char *orgipa;    // expected, "<none>" when not written
  const char *logged;    // a text the log must hold
};

// The word is "ten" in each row and the lexicon has "t eh1 n" for it, so the result tells which
// source won: "t aa1 n" is the markup, "t eh1 n" the lexicon after rejected markup, and "t eh1 n
// s" the lexicon with the closed tag's phones behind it.
TEST(Pronounce, MarkupPhonemes) {
  const MarkupCase cases[] = {
      {"own alphabet wins over the lexicon", QNTP_TAGTYPE_STARTEND,
       {{"phonemes", "t_aa1 n"}}, "t_aa1 n", "<none>", "Overiding pronunciation"},
      {"voice's alphabet named", QNTP_TAGTYPE_STARTEND,
       {{"phonemes", "t aa1 n"}, {"phoneset", "qndr"}}, "t aa1 n", "<none>", "Overiding"},
      {"capitals pass the check", QNTP_TAGTYPE_STARTEND,
       {{"phonemes", "T AA1 n"}}, "T AA1 n", "<none>", "Overiding"},
      {"unknown phone: the lexicon", QNTP_TAGTYPE_STARTEND,
       {{"phonemes", "t zz1 n"}}, "t eh1 n", "<none>", "Invalid pronunciation in lex"},
      {"stress digits alone: the lexicon", QNTP_TAGTYPE_STARTEND,
       {{"phonemes", "t 1 n"}}, "t eh1 n", "<none>", "Invalid pronunciation in lex"},
      {"unknown alphabet used as it is", QNTP_TAGTYPE_STARTEND,
       {{"phonemes", "t aa1 n"}, {"phoneset", "x-nonesuch"}}, "t aa1 n", "<none>",
       "unknown alphabet"},
      {"closed tag appended to the lexicon", QNTP_TAGTYPE_CLOSED,
       {{"phonemes", "s"}}, "t eh1 n s", "<none>", ""},
  };
  // A new fixture per row keeps the log to the messages of that row; a shared one would let an
  // earlier row satisfy a later search.
  for (const MarkupCase &mc : cases) {
    Fixture f;
    QNTP_toxtoken *t = f.word("ten");
    f.pool.tag(t, "lex", mc.type, mc.attribs);
    f.run();
    EXPECT_EQ(phonemes(t), mc.phonemes) << mc.name;
    EXPECT_EQ(attr(t, "lex", "orgipa"), mc.orgipa) << mc.name;
    // The closed tag of the last row must also come out as STARTEND: once pronounced, the token's
    // lex tag spans the token.
    EXPECT_EQ(QNTP_toxtag_type(QNTP_toxtoken_gettag(t, "lex")), uint32_t(QNTP_TAGTYPE_STARTEND))
        << mc.name;
    EXPECT_NE(f.log().find(mc.logged), std::string::npos) << mc.name << "\n" << f.log();
  }
}

TEST(Pronounce, IpaMarkupIsConverted) {
  Fixture f;
  QNTP_toxtoken *t = f.word("chat");
  f.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, {{"phonemes", "tʃat"}, {"phoneset", "IPA"}});
  f.run();
  // The phone set's own conversion is the judge of what the phones become.
  QNTP_dystr *want = QNTP_dystr_new("tʃat", -1);
  // The parse rewrites the string in place, from IPA to the voice's own phones.
  QNTP_phoneset_parse(f.stage()->phoneset, want, 0, -1);
  EXPECT_EQ(phonemes(t), QNTP_dystr_cstr(want));
  // Expected and actual text come from the same conversion, so a conversion that changed nothing
  // would still compare equal. Looking for "ch" proves that something was converted.
  EXPECT_NE(phonemes(t).find("ch"), std::string::npos) << phonemes(t);
  QNTP_dystr_delete(want);
  // The IPA as given survives in orgipa, and the phoneset attribute is renamed so that the
  // converted phones aren't taken for IPA again.
  EXPECT_EQ(attr(t, "lex", "orgipa"), "tʃat");
  EXPECT_EQ(attr(t, "lex", "phoneset"), "qndr_converted");
}

TEST(Pronounce, WithoutPhoneSetMarkupIsNeitherCheckedNorKeptNonAscii) {
  Voice v;
  v.phoneset = false;
  Fixture f(v);
  QNTP_toxtoken *t = f.word("ten");
  f.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, {{"phonemes", "t zz1 é n"}});
  f.run();
  // The unknown phone zz1 stays, where a voice with a phone set would have turned to the lexicon.
  // The é is dropped but the blanks on both sides of it remain, hence the two spaces before n.
  EXPECT_EQ(phonemes(t), "t zz1  n");
  EXPECT_NE(f.log().find("Overiding pronunciation"), std::string::npos);
}

TEST(Pronounce, MarkupAcrossTokensGoesToTheFirst) {
  Fixture f;
  QNTP_toxtoken *a = f.word("ten"), *b = f.word("tan"), *c = f.word("kit");
  // The three tags form one chain: the MID and END tags are each made with the tag before them as
  // last argument. All carry the same phonemes, yet these must be spoken once.
  QNTP_toxtag *g1 = f.pool.tag(a, "lex", QNTP_TAGTYPE_START, {{"phonemes", "s aa1 n"}});
  QNTP_toxtag *g2 = f.pool.tag(b, "lex", QNTP_TAGTYPE_MID, {{"phonemes", "s aa1 n"}}, g1);
  f.pool.tag(c, "lex", QNTP_TAGTYPE_END, {{"phonemes", "s aa1 n"}}, g2);
  f.run();
  EXPECT_EQ(phonemes(a), "s aa1 n");
  // The later tokens are left without phones; falling back to their lexicon entries would speak
  // "tan" and "kit" after the markup that already covers them.
  EXPECT_EQ(phonemes(b), "");
  EXPECT_EQ(phonemes(c), "");
}

struct LexCase {
  const char *name;
  const char *word;
  Attribs attribs;
  const char *settings;
  const char *phonemes;
  const char *compound;
  const char *ltsused;
};

// Spelling joins the readings of the letters: "ten" gives "t iy1" for t, "eh0" for e and "eh1 n"
// for n. A word spelled this way has no ltsused, while "tsn" with spelling switched off goes to
// the CART as a whole and gets it. For "zzz", ltsused is set even though the model has no phones
// to offer.
TEST(Pronounce, SourcesInOrder) {
  const LexCase cases[] = {
      {"lexicon", "ten", {}, "", "t eh1 n", "<none>", "<none>"},
      {"compound digit", "kit", {}, "", "k iy1 t", "1", "<none>"},
      {"reduced form", "an", {{"entry", "reduced"}}, "", "aa0 n", "<none>", "<none>"},
      {"reduced taken in full in a play language", "an", {{"entry", "reduced"}},
       "<syllabify slang='pig'/>", "an1 n", "<none>", "<none>"},
      {"selector without entry retried without", "tan", {{"entry", "reduced"}}, "", "t an1",
       "<none>", "<none>"},
      {"spell a lexicon word", "ten", {{"lts", "spell"}}, "", "t iy1 eh0 eh1 n", "<none>", "<none>"},
      {"no vowel: letters' entries, else letter-to-sound", "tsk", {}, "",
       "t iy1 eh1 s k ey1", "<none>", "<none>"},
      {"no vowel and spelling off", "tsn", {}, "<pronounce novowel_spell='False'/>", "t s n",
       "<none>", "true"},
      {"letter-to-sound", "kasten", {}, "", "k aa1 s t eh0 n", "<none>", "true"},
      {"lts other than spell", "ten", {{"lts", "cart"}, {"lexname", "nosuch"}}, "", "t eh1 n",
       "<none>", "<none>"},
      {"no source at all", "zzz", {{"lts", "cart"}}, "", "", "<none>", "true"},
  };
  for (const LexCase &lc : cases) {
    Fixture f(Voice(), lc.settings);
    QNTP_toxtoken *t = f.word(lc.word);
    // Rows without attributes get no tag here, so they also show that the stage creates the lex
    // tag itself in order to store its result.
    if (!lc.attribs.empty()) f.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, lc.attribs);
    f.run();
    EXPECT_EQ(phonemes(t), lc.phonemes) << lc.name;
    EXPECT_EQ(attr(t, "lex", "compound"), lc.compound) << lc.name;
    EXPECT_EQ(attr(t, "lex", "ltsused"), lc.ltsused) << lc.name;
  }
}

TEST(Pronounce, VoiceTagSlangTakesTheFullForm) {
  Fixture f;
  QNTP_toxtoken *t = f.word("an");
  f.pool.tag(t, "voice", QNTP_TAGTYPE_STARTEND, {{"slang", "pig"}});
  f.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, {{"entry", "reduced"}});
  f.run();
  // The slang on the voice tag overrides entry='reduced', as the syllabify setting does in the
  // table above; without it this token would read "aa0 n".
  EXPECT_EQ(phonemes(t), "an1 n");
}

TEST(Pronounce, ManagerModelsByName) {
  Voice v;
  v.ltsmgr = true;
  Fixture f(v);
  // The same word appears twice in one spurt, so an answer of one model must not be reused for the
  // other. The second model maps t to "sh" and a to "ey1", which makes "tat" into "sh ey1 sh".
  QNTP_toxtoken *a = f.word("tat"), *b = f.word("tat");
  f.pool.tag(b, "lex", QNTP_TAGTYPE_STARTEND, {{"ltsname", "other"}});
  f.run();
  EXPECT_EQ(phonemes(a), "t aa1 t");
  EXPECT_EQ(phonemes(b), "sh ey1 sh");
  EXPECT_EQ(attr(b, "lex", "ltsused"), "true");
}

TEST(Pronounce, MorphemesJoinIntoTheFirstToken) {
  Fixture f;
  QNTP_toxtoken *a = f.word("tan"), *gap = f.word(""), *b = f.word("ten"), *c = f.word("kit");
  // The feature set to 1 marks a morpheme boundary after this token, so the stage looks ahead for
  // the rest of the word and passes over the token without text.
  QNTP_toxtoken_setfeat(a, QNTP_TOXFEAT_HOMOGRAPH, 1);
  QNTP_toxtag *bt = f.pool.tag(b, "lex", QNTP_TAGTYPE_STARTEND, {{"phonemes", "t aa1"}});
  f.pool.tag(b, "break", QNTP_TAGTYPE_CLOSED);
  f.run();
  // This is what the CART makes of the letters of "tan" and "ten" run together. Joining the two
  // lexicon entries would give "t an1 t eh1 n", and the markup on the second token isn't used
  // either.
  EXPECT_EQ(phonemes(a), "t aa1 n t eh0 n");
  EXPECT_EQ(phonemes(b), "");
  // The lex tag was added before the break tag but is found last now, so code that keeps tag
  // indexes across this stage would pick the wrong tag.
  EXPECT_EQ(QNTP_toxtoken_tagidx(b, QNTP_toxtoken_notags(b) - 1), bt);
  EXPECT_EQ(QNTP_toxtoken_gettag(gap, "lex"), nullptr);
  // Joining stops at the second part; the next word is looked up by itself.
  EXPECT_EQ(phonemes(c), "k iy1 t");

  // A boundary on the spurt's last word: the word ends there, the error is logged.
  Fixture g;
  QNTP_toxtoken *last = g.word("ten");
  QNTP_toxtoken_setfeat(last, QNTP_TOXFEAT_HOMOGRAPH, 1);
  g.run();
  EXPECT_EQ(phonemes(last), "t eh1 n");
  EXPECT_NE(g.log().find("No token found after morpheme boundary, something is seriously wrong"),
            std::string::npos);
}

struct AccentCase {
  const char *phonemes;
  const char *atype;
  const char *mora;
};

// In "k aa0 t aa2 n aa0" there are three vowels, so mora is 3, and the stressed aa2 is the second
// of them, so atype is 2. Without a stressed vowel atype is 0, and it is also 0 in the last row,
// where no unstressed vowel follows the stressed ones.
TEST(Pronounce, AccentAttributesOfJtag) {
  const AccentCase cases[] = {
      {"k aa1 t aa0", "1", "2"},
      {"k aa0 t aa2 n aa0", "2", "3"},
      {"k t aa0", "0", "2"},   // a consonant after a consonant is a mora, the first is not
      {"aa0 n n", "0", "2"},
      {"aa2 aa2", "0", "2"},   // ran to the end
  };
  for (const AccentCase &ac : cases) {
    Fixture f;
    QNTP_toxtoken *t = f.word("ten");
    f.pool.tag(t, "jtag", QNTP_TAGTYPE_STARTEND);
    // The phones are supplied as markup, so the lexicon's "ten" plays no part; the results are
    // then written to the jtag tag, not to this one.
    f.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, {{"phonemes", ac.phonemes}});
    f.run();
    EXPECT_EQ(attr(t, "jtag", "atype"), ac.atype) << ac.phonemes;
    EXPECT_EQ(attr(t, "jtag", "mora"), ac.mora) << ac.phonemes;
  }
}

// A stand-in for the engine's neural letter-to-sound that records what it was asked.
struct Neural {
  // One "language:accent:word" entry per call, in order, which lets a test check both the codes
  // tried and their sequence.
  std::vector<std::string> asked;
  std::string answer_for;  // language whose answer is non-empty
  int fail = 0;  // 1: throws, 2: reports a failure
  bool runners = true;
};

// Follows the result codes the stage expects: -1 when there are no runners, -2 for a failure whose
// message is left in out, and 1 when a runner was asked, even if it had nothing to say. The
// textchannel pointer is the Neural object given to the channel.
int fake_neural(void *textchannel, const char *language, const char *accent, const char *word,
                QNTP_dystr *out) {
  Neural *n = static_cast<Neural *>(textchannel);
  // This test comes before the recording, so a call without runners leaves asked empty.
  if (!n->runners) return -1;
  n->asked.push_back(std::string(language) + ":" + accent + ":" + word);
  if (n->fail == 1) throw std::runtime_error("runner fell over");
  if (n->fail == 2) {
    QNTP_dystr_replace(out, "runner fell over", -1);
    return -2;
  }
  // The phones are joined by underscores here, and the stage must store them with blanks:
  // "n_eh1_t" becomes "n eh1 t".
  if (n->answer_for == language) QNTP_dystr_append(out, "n_eh1_t", -1);
  return 1;
}

struct NeuralCase {
  const char *name;
  const char *ltsname;  // "" for none
  Neural neural;
  std::vector<std::string> asked;
  const char *phonemes;
};

// A name of five characters is split into language and accent, "fr-ca" into fr and ca, while "fr"
// alone keeps the voice's accent us. An answer without phones leads to a second question with the
// voice's codes, but a throwing runner ends the asking at once, although "en" would have answered.
TEST(Pronounce, NeuralLetterToSoundFirst) {
  const NeuralCase cases[] = {
      {"voice's codes", "", {{}, "en", 0, true}, {"en:us:tat"}, "n eh1 t"},
      {"five-character name, then the voice's codes", "fr-ca", {{}, "en", 0, true},
       {"fr:ca:tat", "en:us:tat"}, "n eh1 t"},
      {"two-character name", "fr", {{}, "fr", 0, true}, {"fr:us:tat"}, "n eh1 t"},
      {"nothing from either: the CART", "fr-ca", {{}, "de", 0, true},
       {"fr:ca:tat", "en:us:tat"}, "t aa1 t"},
      {"no runner: not asked again, the CART", "fr-ca", {{}, "en", 0, false}, {},
       "t aa1 t"},
      {"a failing runner is caught, the CART", "fr-ca", {{}, "en", 1, true}, {"fr:ca:tat"},
       "t aa1 t"},
      {"a reported failure is logged, the CART", "", {{}, "en", 2, true}, {"en:us:tat"},
       "t aa1 t"},
  };
  for (const NeuralCase &nc : cases) {
    Fixture f;
    // Works on a copy, because the fake writes to asked and the table is const.
    Neural n = nc.neural;
    QNTP_tpc_set_cpp_text_channel(f.c, &n);
    // The pointer and the function belong together: fake_neural casts the channel pointer to
    // Neural, so it must be installed along with an object of that type.
    QNTP_pronounce_set_neural_fn(f.stage(), fake_neural);
    QNTP_toxtoken *t = f.word("tat");
    if (*nc.ltsname) f.pool.tag(t, "lex", QNTP_TAGTYPE_STARTEND, {{"ltsname", nc.ltsname}});
    f.run();
    EXPECT_EQ(n.asked, nc.asked) << nc.name;
    EXPECT_EQ(phonemes(t), nc.phonemes) << nc.name;
    EXPECT_EQ(attr(t, "lex", "ltsused"), "true") << nc.name;
    // Compares two truth values, so the message must be in the log when the runner fails and must
    // be absent when it doesn't, for a thrown error as well as a reported one.
    EXPECT_EQ(f.log().find("runner fell over") != std::string::npos, nc.neural.fail != 0)
        << nc.name;
  }
}

TEST(Pronounce, EngineTextChannelIsAskedOnlyWithRunners) {
  QNTP_dystr *out = QNTP_dystr_new("", 0);
  // Having no channel and having a channel without runners give the same -1, so the stage can
  // treat both as no neural model.
  EXPECT_EQ(QNTP_pronounce_neural_engine(nullptr, "en", "us", "tat", out), -1);
  qn::tp::Channel channel;
  EXPECT_EQ(QNTP_pronounce_neural_engine(&channel, "en", "us", "tat", out), -1);
  // A runner without a model answers, with nothing.
  auto model = std::make_shared<qn::tp::LTS::Parameters>("en:us", channel.logger());
  channel.lts().add_runners({model});
  ASSERT_FALSE(channel.lts().empty());
  EXPECT_EQ(QNTP_pronounce_neural_engine(&channel, "en", "us", "tat", out), 1);
  EXPECT_EQ(QNTP_pronounce_neural_engine(&channel, "fr", "", "tat", out), 1);
  EXPECT_EQ(QNTP_dystr_sz(out), 0u);
  QNTP_dystr_delete(out);

  // Through the stage: nothing from the runner, so the word goes on to the CART.
  Fixture f;
  // The channel is declared before the fixture and so outlives it; the stage keeps this raw
  // pointer until the fixture's destructor deletes it.
  QNTP_tpc_set_cpp_text_channel(f.c, &channel);
  EXPECT_EQ(f.stage()->textchannel, &channel);
  QNTP_toxtoken *t = f.word("tat");
  f.run();
  EXPECT_EQ(phonemes(t), "t aa1 t");
}

TEST(Pronounce, ChannelLexiconsAreLookedUp) {
  Fixture f;
  tpdbtest::TempFile user("pronuser");
  tpdbtest::write_file(user.path, "kasten k_aa1_s_t_n\n");
  ASSERT_EQ(QNTP_tpc_add_lexicon(f.c, user.c_str(), "chan_custom", 0), 1);
  ASSERT_EQ(QNTP_tpc_add_pls(f.c, data_path("pls/basic.pls").c_str(), "user_pls", 0), 1);
  EXPECT_EQ(QNTP_tpc_add_pls(f.c, "/nonexistent.pls", "x", 0), 0);
  EXPECT_EQ(QNTP_tpc_add_pls(nullptr, data_path("pls/basic.pls").c_str(), "x", 0), 0);
  QNTP_toxtoken *a = f.word("kasten"), *b = f.word("chats");
  f.run();
  // The user lexicon's reading has no eh0 before the n, unlike the CART's "k aa1 s t eh0 n", so
  // this shows that the added lexicon answered.
  EXPECT_EQ(phonemes(a), "k aa1 s t n");
  // The PLS reader converted the IPA with the voice's phone set.
  QNTP_dystr *want = QNTP_dystr_new("tʃat", -1);
  QNTP_phoneset_parse(f.stage()->phoneset, want, 0, -1);
  std::string expect = QNTP_dystr_cstr(want);
  QNTP_dystr_delete(want);
  EXPECT_EQ(phonemes(b), expect);
  EXPECT_EQ(attr(b, "lex", "ltsused"), "<none>");
}

// The stage remembers the lexicons' answers word by word: a lexicon the channel inserts ahead of
// the voice's, or one it removes again, changes the next answers at once, and a remembered word
// reads as it read the first time.
TEST(Pronounce, RememberedLexiconAnswersFollowTheLexicons) {
  // One fixture serves all steps on purpose: what the stage remembers must survive from step to
  // step for a stale answer to show.
  Fixture f;
  tpdbtest::TempFile user("pronmemo");
  tpdbtest::write_file(user.path, "ten t_ey1_n\nkasten k_aa1_s_t_n\n");
  enum Change { NONE, ADD, REMOVE };
  struct Step {
    const char *what;
    Change change;
    const char *word;
    const char *want;  // nullptr: the letter-to-sound answer of the first step
  } steps[] = {
      {"letters, before any user lexicon", NONE, "kasten", nullptr},
      {"the voice's lexicon", NONE, "ten", "t eh1 n"},
      {"the same word again", NONE, "ten", "t eh1 n"},
      {"a user lexicon searched first", ADD, "ten", "t ey1 n"},
      {"a word the user lexicon adds", NONE, "kasten", "k aa1 s t n"},
      {"the user lexicon removed", REMOVE, "ten", "t eh1 n"},
      {"its word back to letters", NONE, "kasten", nullptr},
  };
  std::string letters;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change == ADD) {
      ASSERT_EQ(QNTP_tpc_add_lexicon(f.c, user.c_str(), "memo_user", 0), 1);
    } else if (step.change == REMOVE) {
      ASSERT_EQ(QNTP_lexmgr_remove_lexicon(f.c->env.lexmgr, "memo_user"), 1);
    }
    // A fresh token is needed for each step, since the previous one already carries a lex tag with
    // its result. Clearing the spurt leaves the new word alone in it.
    QNTP_toxspurt_clear(f.spurt);
    QNTP_toxtoken *t = f.word(step.word);
    f.run();
    // Taken on the first step alone, which records the letter-to-sound reading; the last step also
    // has no want, but by then letters is filled and serves as the expected value.
    if (letters.empty() && !step.want) {
      letters = phonemes(t);
      // If the CART and the user lexicon read the word alike, the later steps couldn't show that
      // adding or removing the lexicon changed anything.
      EXPECT_NE(letters, "k aa1 s t n");
      EXPECT_EQ(attr(t, "lex", "ltsused"), "true");
    } else {
      EXPECT_EQ(phonemes(t), step.want ? step.want : letters);
    }
  }
}

}  // namespace

namespace {

// Gathers the output piece by piece. The length is given with each piece, so the code doesn't
// depend on a terminator.
int collect(void *user, const char *text, int length) {
  static_cast<std::string *>(user)->append(text, static_cast<size_t>(length));
  return 0;
}

// The English test rules with the stage's "novowel" pattern, stored as a voice carries them.
std::string stored_rules() {
  std::string xml = tpdbtest::read_file(data_path("nrules/english.xml"));
  size_t end = xml.rfind("</RULES>");
  if (end == std::string::npos) return "";
  // The pattern goes in before the last closing tag, so it becomes one more rule inside the root
  // element.
  xml.insert(end, "<regex name=\"novowel\"><![CDATA[^[^aeiouy]+$]]></regex>\n");
  QNTP_nrules *rs = QNTP_deserialise_nrules(nullptr, xml.c_str());
  if (!rs) return "";
  // The first call, without a holder, gives the size; the second writes through the holder, which
  // points into this same string. The string must therefore not be resized in between.
  std::string rules(QNTPPy_nrules_write(rs, nullptr), '\0');
  QNTPPy_holder holder{rules.size(), &rules[0]};
  QNTPPy_nrules_write(rs, &holder);
  QNTP_nrules_delete(rs);
  return rules;
}

TEST(Pronounce, ParagraphGetsPronunciationsInSpurtXml) {
  Voice v;
  tpdbtest::TempFile file("pronpara");
  tpdbtest::Objects o = objects(v);
  std::string rules = stored_rules();
  ASSERT_FALSE(rules.empty());
  // Here the channel takes its rules from the data base; unlike in Fixture, nobody sets them on
  // the stage by hand.
  o.push_back({"TPOBJ_NRULES:DEFAULT", rules});
  tpdbtest::build(file.path, o, header(v));
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  QNTP_logger_set_off(db->logger);
  ASSERT_EQ(QNTP_tpdb_load(db, file.c_str()), 1);
  QNTP_tpc *c = QNTP_tpc_newtype(db, nullptr, 1, nullptr, QNTP_TPC_TYPE_SPURT);
  ASSERT_NE(c, nullptr);
  std::string xml;
  QNTP_tpc_set_text_callback(c, collect, &xml);
  const char text[] =
      "<speak>Ten kit tan. An tsk kasten <lex phonemes='s aa1 n'>ten</lex> tat!</speak>";
  QNTP_tpc_process(c, text, -1, 1);
  QNTP_tpc_delete(c);
  QNTP_tpdb_delete(db);
  // Every word is inside a lex element with non-empty phonemes.
  std::vector<std::string> got;
  size_t at = 0;
  // "<lex" finds opening tags and passes over "</lex>", so each element counts once. The 10 below
  // is the length of "phonemes='", and the value runs to the next quote.
  while ((at = xml.find("<lex", at)) != std::string::npos) {
    size_t end = xml.find('>', at);
    ASSERT_NE(end, std::string::npos);
    std::string element = xml.substr(at, end - at);
    size_t p = element.find("phonemes='");
    ASSERT_NE(p, std::string::npos) << element;
    got.push_back(element.substr(p + 10, element.find('\'', p + 10) - p - 10));
    at = end;
  }
  // The readings stand in the order of the text. "An" comes out in its reduced form although the
  // text has no entry attribute, "tsk" is spelled, "kasten" and "tat" come from the CART, and the
  // marked-up "ten" keeps its own phones.
  const std::vector<std::string> want = {"t eh1 n", "k iy1 t", "t an1",           "aa0 n",
                                         "t iy1 eh1 s k ey1", "k aa1 s t eh0 n", "s aa1 n",
                                         "t aa1 t"};
  EXPECT_EQ(got, want) << xml;
}

}  // namespace
