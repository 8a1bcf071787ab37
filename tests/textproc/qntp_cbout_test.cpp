/*
 * Exercises the stage that hands finished spurts to the channel's phrase callback, and the reader
 * functions that turn a word into phone, stress, type, part-of-speech and break codes. A fixture
 * builds a bare channel with a message-storing logger, two small code maps, and pooled spurts,
 * words and tags. Delivery tests register a recording callback, run the stage over the spurt list
 * and compare what arrived. Reader tests call the functions directly on hand-made words and check
 * the bytes written, the returned counts and the logged warnings.
 */
#include "textproc/qntp_cbout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"

namespace {

struct Fixture {
  QNTP_tpc channel{};
  QNTP_toxpool *pool = QNTP_toxpool_new(4, 8, 8);
  QNTP_voidparray *spurts = QNTP_voidparray_new();
  QNTP_cbout *stage;
  QNTP_hashstrarray *phones = QNTP_hashstrarray_new(8);
  QNTP_hashstrarray *pos = QNTP_hashstrarray_new(8);
  // The channel keeps a raw pointer to this array, so a Fixture must stay where it was built and
  // not be copied.
  char jobid[3] = "J";

  Fixture() {
    // The logger and job id are put in the channel before the stage is created from it. Storing
    // the messages is what lets errors() read them back.
    channel.env.logger = QNTP_logger_new("TPC", -1);
    QNTP_logger_set_store(channel.env.logger);
    channel.env.jobid = jobid;
    stage = QNTP_cbout_new(&channel);
    channel.cbout = stage;
    // Only these four phones have codes. The tests use "x" as a phone that is missing from the
    // map.
    const char *ph[][2] = {{"h", "11"}, {"e", "12"}, {"l", "13"}, {"o", "14"}};
    for (auto &p : ph) QNTP_hashstrarray_add(phones, p[0], -1, p[1], -1);
    QNTP_hashstrarray_add(pos, "NN", -1, "7", -1);
    QNTP_hashstrarray_add(pos, "VB", -1, "9", -1);
    stage->phonemap = phones;
    stage->posmap = pos;
  }
  ~Fixture() {
    // The stage goes first because it still points at both maps, which the fixture owns and
    // deletes itself. The logger goes last, after everything that might report through it.
    QNTP_cbout_delete(stage);
    QNTP_hashstrarray_delete(phones);
    QNTP_hashstrarray_delete(pos);
    QNTP_voidparray_delete(spurts);
    QNTP_toxpool_delete(pool);
    QNTP_logger_delete(channel.env.logger);
  }
  QNTP_toxspurt *spurt(uint32_t number) {
    QNTP_toxspurt *s = QNTP_toxpool_spurt(pool);
    QNTP_toxspurt_setparent(s, spurts);
    // The number set here is what record() reads back through QNTP_cbout_sptid, so it shows the
    // order of delivery.
    QNTP_toxspurt_setid(s, number);
    QNTP_voidparray_add(spurts, s);
    return s;
  }
  // A null spron leaves the word without a "lex" tag, which is how the tests make a word with no
  // pronunciation.
  QNTP_toxtoken *word(const char *spron, const char *postext = nullptr) {
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    QNTP_toxtoken_setparent(t, this);
    QNTP_toxtoken_set(t, "w", -1);
    if (postext) QNTP_toxtoken_setpos(t, postext, -1, nullptr, 0);
    if (spron) tag(t, "lex", QNTP_TAGTYPE_STARTEND, "spron", spron);
    return t;
  }
  // With a null key the tag is added without any attribute, as the break index test needs for a
  // break that has no type.
  QNTP_toxtag *tag(QNTP_toxtoken *t, const char *name, uint32_t type, const char *key,
                   const char *value) {
    QNTP_toxtag *g = QNTP_toxpool_tag(pool);
    QNTP_toxtag_init(g, t, name, -1, type);
    if (key) QNTP_toxtag_set_attrib(g, key, -1, value, -1);
    QNTP_toxtoken_addtag(t, g);
    return g;
  }
  // The log is not cleared on reading, so within one Fixture each result also includes the
  // messages of earlier calls.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < QNTP_logger_no_messages(channel.env.logger); ++i)
      out.push_back(QNTP_logger_msg(channel.env.logger, i));
    return out;
  }
};

struct Seen {
  std::vector<uint32_t> numbers;
  std::vector<uint32_t> finals;
  QNTP_cbout *output = nullptr;
  int *extra1 = nullptr;
  bool reset_on_first = false;
};

// Copies the number and final mark during the call, since the final mark belongs to the spurt and
// is only of interest as it stood at delivery.
void record(QNTP_cbout *output, void *userdata, QNTP_toxspurt *spurt, int *extra1, int *) {
  Seen *seen = static_cast<Seen *>(userdata);
  seen->output = output;
  seen->extra1 = extra1;
  seen->numbers.push_back(QNTP_cbout_sptid(spurt));
  seen->finals.push_back(spurt->final);
  // The engine resets its channel from inside the callback to interrupt speech.
  if (seen->reset_on_first) QNTP_cbout_reset(output, output->channel);
}

TEST(QntpCbout, DeliversEachSpurtInOrderAndMarksTheLastOfAFlushedPass) {
  struct Case {
    int flag;
    bool reset_on_first;
    std::vector<uint32_t> numbers, finals;
    // The expected done value equals the flag passed in, even when the callback resets the stage.
    // That reset stops delivery after spurt 1, whose final mark is 0 because spurts 2 and 3 were
    // still to come.
    uint32_t done;
  } cases[] = {
      {0, false, {1, 2, 3}, {0, 0, 0}, 0},
      {2, false, {1, 2, 3}, {0, 0, 1}, 2},
      {1, false, {1, 2, 3}, {0, 0, 1}, 1},
      {2, true, {1}, {0}, 2},
  };
  for (const Case &c : cases) {
    // A new fixture for each case, so no final mark or done value carries over from the case
    // before.
    Fixture f;
    Seen seen;
    seen.reset_on_first = c.reset_on_first;
    int extra = 5;
    f.channel.phrase_cb = record;
    f.channel.userdata = &seen;
    f.channel.phrase_extra1 = &extra;
    for (uint32_t n = 1; n <= 3; ++n) f.spurt(n);
    EXPECT_EQ(QNTP_cbout_process(f.stage, f.spurts, c.flag), 0);
    EXPECT_EQ(seen.numbers, c.numbers) << c.flag;
    EXPECT_EQ(seen.finals, c.finals) << c.flag;
    EXPECT_EQ(seen.output, f.stage);
    EXPECT_EQ(seen.extra1, &extra);
    EXPECT_EQ(f.stage->done, c.done);
  }
}

TEST(QntpCbout, WithoutCallbackTheSpurtsPassUnseen) {
  Fixture f;
  f.spurt(1);
  f.spurt(2);
  EXPECT_EQ(QNTP_cbout_process(f.stage, f.spurts, 1), 0);
  // The final mark is written on the spurt itself, so the last one (index 1) gets it even though
  // nobody is called.
  EXPECT_EQ(QNTP_toxspurt_cast(QNTP_voidparray_idx(f.spurts, 1))->final, 1u);
  EXPECT_EQ(QNTP_cbout_process(nullptr, f.spurts, 1), 0);
  EXPECT_STREQ(QNTP_cbout_tpc_jobid(f.stage), "J");
}

std::vector<int> bytes(const unsigned char *b, int n) { return std::vector<int>(b, b + n); }

TEST(QntpCbout, PhonesStressAndTypesOfASyllabifiedPronunciation) {
  struct Case {
    const char *spron;
    std::vector<int> phones, stress, types;
    // Phones in each syllable. A syllable may end at "|" or at the end of the string, so "h+e1|l"
    // gives 2 and 1, and an empty pronunciation still yields one syllable of 0 phones.
    std::vector<int> syllables;
  } cases[] = {
      {"h+e1|l+o0|", {11, 12, 13, 14}, {'0', '1', '0', '0'}, {1, 2, 1, 2}, {2, 2}},
      {"h+e1|l+o0", {11, 12, 13, 14}, {'0', '1', '0', '0'}, {1, 2, 1, 2}, {2, 2}},
      {"h+e1|l", {11, 12, 13}, {'0', '1', '0'}, {1, 2, 1}, {2, 1}},
      // "_" carries the type of the phone before it; "+" starts a new part of the syllable.
      {"h_l+e|", {11, 13, 12}, {'0', '0', '0'}, {1, 1, 3}, {3}},
      {"", {}, {}, {}, {0}},
  };
  for (const Case &c : cases) {
    Fixture f;
    QNTP_toxtoken *t = f.word(c.spron);
    unsigned char out[16];
    // The reader runs as an argument, so it has filled the buffer before bytes() copies from it.
    // Each reader returns how many bytes to take.
    EXPECT_EQ(bytes(out, QNTP_cbout_phones(f.stage, t, out, 16)), c.phones) << c.spron;
    EXPECT_EQ(bytes(out, QNTP_cbout_stress(f.stage, t, out, 16)), c.stress) << c.spron;
    EXPECT_EQ(bytes(out, QNTP_cbout_phtype(f.stage, t, out, 16)), c.types) << c.spron;
    std::vector<int> syllables;
    // A null cursor starts at the first syllable, and each call returns where the next one begins.
    // The walk ends on the terminating zero, and the limit of 8 stops the loop if the cursor ever
    // fails to advance.
    const char *p = nullptr;
    const char *spron = QNTP_toxtag_val(QNTP_toxtoken_gettag(t, "lex"), "spron");
    do {
      int count = -1;
      p = QNTP_cbout_syl(t, &count, p);
      syllables.push_back(count);
      ASSERT_NE(p, nullptr);
    } while (*p && syllables.size() < 8);
    EXPECT_EQ(syllables, c.syllables) << c.spron;
    EXPECT_EQ(p, spron + std::string(spron).size());
    EXPECT_TRUE(f.errors().empty());
  }
}

TEST(QntpCbout, ReadersReportUnmappedPhonesAndOverruns) {
  Fixture f;
  QNTP_toxtoken *t = f.word("h+x1|l+o0|");
  unsigned char out[8] = {};
  // An unmapped phone keeps its place as 0, so the codes after it stay aligned with the stress and
  // type bytes. The warning quotes the pronunciation from the lost phone onwards.
  EXPECT_EQ(bytes(out, QNTP_cbout_phones(f.stage, t, out, 8)), (std::vector<int>{11, 0, 13, 14}));
  EXPECT_EQ(f.errors(), (std::vector<std::string>{"cbout [WARN] Message : Word not mapped to KT set - phone lost : x1|l+o0|"}));
  EXPECT_EQ(QNTP_cbout_phones(f.stage, t, out, 2), 2);
  EXPECT_EQ(QNTP_cbout_stress(f.stage, t, out, 3), 3);
  EXPECT_EQ(QNTP_cbout_phtype(f.stage, t, out, 2), 2);
  std::vector<std::string> errors = f.errors();
  // One message is left from the first call and the three short-buffer calls bring the total to 4.
  // The overrun text quotes the whole pronunciation, unlike the lost-phone one.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[2], "cbout [WARN] Message : CBOUT - phone overun : h+x1|l+o0|");
  EXPECT_EQ(errors[3], errors[2]);
  // Without a pronunciation nothing is written.
  QNTP_toxtoken *silent = f.word(nullptr);
  EXPECT_EQ(QNTP_cbout_phones(f.stage, silent, out, 8), 0);
  EXPECT_EQ(QNTP_cbout_stress(f.stage, silent, out, 8), 0);
  EXPECT_EQ(QNTP_cbout_isempty(silent), 1);
  EXPECT_EQ(QNTP_cbout_isempty(t), 0);
  // Starts at 7 to show that the count is set to 0 even when there is no syllable to return.
  int count = 7;
  EXPECT_EQ(QNTP_cbout_syl(silent, &count, nullptr), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(QntpCbout, PartOfSpeechCodesAndBreakIndex) {
  Fixture f;
  unsigned char out[4] = {99, 99, 99, 99};
  // "NN_S" is found under "NN", so the part from the underscore on plays no role in the lookup.
  QNTP_toxtoken *t = f.word(nullptr, "NN_S VB XX");
  EXPECT_EQ(QNTP_cbout_pos(f.stage, t, out, 4), 3);
  // The unmapped third tag counts in the returned 3 but its byte is not written, so out[2] still
  // holds the 99 it started with.
  EXPECT_EQ(bytes(out, 4), (std::vector<int>{7, 9, 99, 99}));
  EXPECT_EQ(f.errors(), (std::vector<std::string>{"cbout [WARN] Message : POS tag not mapped to KT set - tag lost : XX"}));
  EXPECT_EQ(QNTP_cbout_pos(f.stage, t, out, 1), 1);

  struct Case {
    std::vector<const char *> types;  // break tags in order; NULL: one without a type
    // Type "2" gives 1, the same as no break at all. With "4" then "3" the result is 3, while an
    // untyped break after "4" changes nothing.
    int bidx;
  } cases[] = {{{}, 1}, {{"4"}, 4}, {{"3"}, 3}, {{"2"}, 1}, {{"4", "3"}, 3}, {{"4", nullptr}, 4}};
  for (const Case &c : cases) {
    QNTP_toxtoken *w = f.word(nullptr);
    for (const char *type : c.types)
      f.tag(w, "break", QNTP_TAGTYPE_CLOSED, type ? "type" : nullptr, type);
    EXPECT_EQ(QNTP_cbout_bidx(w), c.bidx);
  }
}

TEST(QntpCbout, WordPositionFromTheTokenMark) {
  Fixture f;
  QNTP_toxtoken *t = f.word(nullptr);
  int16_t first = -1, second = -1;
  EXPECT_EQ(QNTP_cbout_wordpos(t, &first, &second), 0);
  // The first result is not a plain copy of a field: 12, 15, 3 and 5 give 10 and 15. Without a
  // mark the call returns 0.
  f.tag(t, "mark", QNTP_TAGTYPE_CLOSED, "name", "12_15_3_5");
  EXPECT_EQ(QNTP_cbout_wordpos(t, &first, &second), 1);
  EXPECT_EQ(first, 10);
  EXPECT_EQ(second, 15);
}

}  // namespace
