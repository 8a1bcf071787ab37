/*
 * Checks how the finished audio of a phrase is cut into callback deliveries: which phones may go,
 * when a piece waits and where the next one starts. Staged renders one phrase and rewinds its
 * marks; a test then sets the progress of each phone, calls deliver by hand and reads the pieces
 * from the Recorder. A progress of 4 means ready, 5 delivered, and lower values not ready. Each
 * delivery moves wav_mk, trans_mk and last_phone forward, and the next one continues from there.
 */
#include "engine/qndren_deliver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/qndren_internal.h"
#include "tests/engine/speak_fixture.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using speaktest::of_type;
using speaktest::Recorder;
using speaktest::SynthEngine;

// A phrase of five phones (k ae t | s ae) rendered and delivered, then taken back to the state
// of a phrase whose phones have the progress given, with nothing delivered yet.
struct Staged {
  SynthEngine s;
  Recorder got;
  QNDREN_channel *ch = nullptr;
  QNDR_spurt *sp = nullptr;
  QNDR_abuf *b = nullptr;
  Staged() {
    // The mark stands between the two words, so a delivery that ends inside "cat" must leave it
    // for the next one.
    const std::string xml =
        "<spurt spurt_id='t_001'>\n<pause>\n<break type='2' time='0.050'/>\n</pause>\n<speech>\n"
        "<lex phonemes='k ae1 t'>cat</lex> <mark name='m1'/> <lex phonemes='s ae1'>sa</lex>\n"
        "</speech>\n<pause>\n<break type='4' time='0.100'/>\n</pause>\n</spurt>\n";
    QNDREN_engine_channel_speak_spurt(s.engine(), s.id, xml.c_str(), -1);
    ch = s.channel();
    sp = ch->spurt;
    b = ch->abuf;
    EXPECT_EQ(QNDR_spurt_no_phones(sp), 5);
    // Installed only after the rendering, so the recorder starts empty.
    EXPECT_EQ(QNDREN_engine_set_callback(s.engine(), s.id, &got, speaktest::record), 1);
  }
  // Rewinds the marks and the transcription but keeps the samples; last_phone -1 means no phone
  // has been delivered. Phones beyond the end of the list keep their progress.
  void stage(const std::vector<int32_t> &progress) {
    QNDR_abuf_trans_clear(b);
    b->wav_mk = b->wav_done = 0;
    ch->last_phone = -1;
    for (size_t p = 0; p < progress.size(); ++p) QNDR_spurt_set_phone_progress(sp, static_cast<int32_t>(p), progress[p]);
  }
  void set(int32_t p, int32_t progress) { QNDR_spurt_set_phone_progress(sp, p, progress); }
  // Index of the last sample, itself included: a start of 100 and a length of 20 give 119.
  int32_t end_of(int32_t p) { return QNDR_spurt_phone_start_sample(sp, p) + QNDR_spurt_phone_len(sp, p) - 1; }
};

TEST(QndrenDeliver, TheNewestReadyPhoneWaitsUnlessItEndsThePhrase) {
  QN_REQUIRE_EN_TPDB();
  Staged t;
  t.stage({4, 4, 4, 3, 3});
  qn::eng::deliver(t.ch, 1);
  ASSERT_EQ(t.got.calls.size(), 1u);
  const speaktest::Delivery first = t.got.calls[0];
  EXPECT_EQ(first.wav_mk, 0);
  // Phones 0 to 2 are ready, but 2 is the newest and is held back, so the piece ends with the last
  // sample of phone 1. Here wav_done is inclusive, while the buffer's wav_mk afterwards stands one
  // past it.
  EXPECT_EQ(first.wav_done, t.end_of(1));
  EXPECT_EQ(of_type(first.items, "WORD"), (std::vector<std::string>{"cat"}));
  EXPECT_EQ(of_type(first.items, "PHONE").back(), "ae");
  EXPECT_EQ(t.ch->last_phone, 1);
  EXPECT_EQ(QNDR_spurt_phone_progress(t.sp, 1), 5);
  EXPECT_EQ(QNDR_spurt_phone_progress(t.sp, 2), 4);
  EXPECT_EQ(t.b->wav_mk, t.end_of(1) + 1);

  // Nothing new: no call.
  qn::eng::deliver(t.ch, 1);
  EXPECT_EQ(t.got.calls.size(), 1u);

  // The rest, up to the end of the buffer, starting where the first delivery ended.
  t.set(3, 4);
  t.set(4, 4);
  qn::eng::deliver(t.ch, 1);
  ASSERT_EQ(t.got.calls.size(), 2u);
  const speaktest::Delivery second = t.got.calls[1];
  EXPECT_EQ(second.wav_mk, first.wav_done + 1);
  EXPECT_EQ(second.wav_done, QNDR_abuf_wav_sz(t.b) - 1);
  EXPECT_EQ(second.trans_mk, first.trans_done + 1);
  EXPECT_EQ(of_type(second.items, "WORD"), (std::vector<std::string>{"sa"}));
  std::vector<std::string> marks = of_type(second.items, "MARK");
  EXPECT_NE(std::find(marks.begin(), marks.end(), "m1"), marks.end());
  EXPECT_EQ(marks.back(), "qndr_spurt_final");
  // The silences at both ends appear among the delivered items but are not counted in the five
  // phones.
  EXPECT_EQ(of_type(t.got.all_items(), "PHONE"),
            (std::vector<std::string>{"sil", "k", "ae", "t", "s", "ae", "sil"}));
  // No sample twice, none left out.
  EXPECT_EQ(t.got.all_samples(), std::vector<int16_t>(t.b->wav, t.b->wav + t.b->wav_sz));
}

TEST(QndrenDeliver, APieceShorterThanTheMinimumWaits) {
  QN_REQUIRE_EN_TPDB();
  Staged t;
  t.stage({4, 4, 4, 3, 3});
  // The samples that may go now, counted from 0, hence the one added to the last index. A minimum
  // one higher must wait, and a minimum of exactly this size is met.
  const int32_t ready = t.end_of(1) + 1;
  qn::eng::deliver(t.ch, ready + 1);
  EXPECT_TRUE(t.got.calls.empty());
  qn::eng::deliver(t.ch, 0);  // a minimum of 0 waits for the end
  EXPECT_TRUE(t.got.calls.empty());
  qn::eng::deliver(t.ch, ready);
  ASSERT_EQ(t.got.calls.size(), 1u);
  // The end of the phrase goes whatever the minimum.
  for (int32_t p = 2; p < 5; ++p) t.set(p, 4);
  qn::eng::deliver(t.ch, 1 << 30);
  ASSERT_EQ(t.got.calls.size(), 2u);
  EXPECT_EQ(t.got.calls[1].wav_done, QNDR_abuf_wav_sz(t.b) - 1);
}

TEST(QndrenDeliver, NoReadyPhoneNoCallButTheMarksMoveWithoutACallback) {
  QN_REQUIRE_EN_TPDB();
  Staged t;
  // A progress of 3 is not ready yet, so even the first phone cannot go.
  t.stage({3, 3, 1, 1, 1});
  qn::eng::deliver(t.ch, 1);
  EXPECT_TRUE(t.got.calls.empty());
  EXPECT_EQ(t.ch->last_phone, -1);
  // The newest ready phone alone is held back.
  t.set(0, 4);
  qn::eng::deliver(t.ch, 1);
  EXPECT_TRUE(t.got.calls.empty());
  ASSERT_EQ(QNDREN_engine_clear_callback(t.s.engine(), t.s.id), 1);
  for (int32_t p = 0; p < 5; ++p) t.set(p, 4);
  qn::eng::deliver(t.ch, 1);
  // One past the last sample: without a callback the phrase still counts as delivered to its end.
  EXPECT_EQ(t.b->wav_mk, t.b->wav_sz);
  EXPECT_EQ(t.b->trans_mk, QNDR_abuf_trans_sz(t.b));
  EXPECT_EQ(t.ch->last_phone, 4);
}

TEST(QndrenDeliver, EachDeliveryGivesValuesToItsOwnItemsOnly) {
  QN_REQUIRE_EN_TPDB();
  Staged t;
  t.stage({4, 4, 4, 3, 3});
  qn::eng::deliver(t.ch, 1);
  ASSERT_EQ(t.got.calls.size(), 1u);
  // A value the caller changed on an item it has already had stays as it is.
  const int32_t first_phone = QNDR_abuf_trans_pidx2idx(t.b, 0);
  ASSERT_GE(first_phone, 0);
  // The item has to lie before trans_mk, among those already delivered, or the check on the value
  // 99 would show nothing.
  ASSERT_LT(first_phone, t.b->trans_mk);
  // A second delivery that filled in all items from the start would overwrite this 99.
  QNDR_abuf_get_trans(t.b, first_phone)->sapi_viseme = 99;
  for (int32_t p = 2; p < 5; ++p) t.set(p, 4);
  qn::eng::deliver(t.ch, 1);
  EXPECT_EQ(QNDR_abuf_get_trans(t.b, first_phone)->sapi_viseme, 99);
  const speaktest::Delivery &second = t.got.calls[1];
  auto s_item = std::find(second.items.begin(), second.items.end(), "PHONE s");
  ASSERT_NE(s_item, second.items.end());
  EXPECT_NE(second.sapi_visemes[static_cast<size_t>(s_item - second.items.begin())], -1);
}

TEST(QndrenDeliver, ChannelInfoNamesTheChannel) {
  QN_REQUIRE_EN_TPDB();
  SynthEngine s;
  EXPECT_STREQ(QNDREN_engine_get_channel_info_xml(s.engine(), s.id), "<channel chan_id='1anna'/>\n");
  // An id that is not open and a null engine both give an empty string, not null.
  EXPECT_STREQ(QNDREN_engine_get_channel_info_xml(s.engine(), 9), "");
  EXPECT_STREQ(QNDREN_engine_get_channel_info_xml(nullptr, 1), "");
}

}  // namespace
