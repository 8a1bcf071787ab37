// The engine's callback: made-up deliveries (phones, words, marks) into a synthesizer whose
// request the probe has started, checked against the host callbacks they cause, the samples they
// queue and the stops and pauses they honour at each boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/platform/platform_audio_file.h"
#include "host/qn6_speech_properties.h"
#include "tests/common/qn_test_files.h"
#include "tests/host/host_fixture.h"

using namespace hosttest;
using Strings = std::vector<std::string>;

namespace {

struct Speaking : ::testing::Test {
  Events ev;
  QN6OrvanelleSynthesizer s;
  std::shared_ptr<RecordingOutput> out = std::make_shared<RecordingOutput>();
  void SetUp() override {
    events() = &ev;
    installCallbacks(s);
  }
  void TearDown() override {
    ev.hooks.clear();
    s.continueSpeaking();
    QN6SynthesizerProbe::endRequest(s);
    s.close();
    events() = nullptr;
  }
  void begin(const std::u16string &text = u"one two three. four five") {
    QN6SynthesizerProbe::beginRequest(s, text, out);
  }
  std::vector<int16_t> run(int32_t from, int32_t to) {
    std::vector<int16_t> v;
    for (int32_t i = from; i <= to; ++i) v.push_back(static_cast<int16_t>(i + 1));
    return v;
  }
};

TEST_F(Speaking, EveryPhoneIsAnnouncedAndAllItsSamplesQueuedOnce) {
  begin();
  Buffer b;
  b.phone("h", 0, 99, 5);
  b.phone("e", 100, 100, 7);
  b.phone("l", 101, 2200, -1);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"phoneme 5", "phoneme 7", "phoneme -1"}));
  // Both ends belong to the phone: a phone of one sample is one sample, and the long one goes in
  // blocks of at most 1024.
  EXPECT_EQ(out->blocks, (std::vector<uint64_t>{100, 1, 1024, 1024, 52}));
  EXPECT_EQ(out->samples, run(0, 2200));
  EXPECT_EQ(s.state(), 1);
}

TEST_F(Speaking, PhonesOutsideTheSamplesQueueOnlyWhatThereIs) {
  begin();
  Buffer b(50);
  b.phone("a", -1, -1, 1);   // no samples
  b.phone("b", 30, 20, 2);   // ends before it starts
  b.phone("c", 40, 500, 3);  // runs past the buffer
  b.phone("d", 60, 70, 4);   // after the buffer
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"phoneme 1", "phoneme 2", "phoneme 3", "phoneme 4"}));
  EXPECT_EQ(out->samples, run(40, 49));
}

TEST_F(Speaking, MarksGiveSyncCodesAndWordsAtTheirPlaceInTheCallersString) {
  // The caller's "ab [[sync 9]]cd ef": ab at 0, cd at 13, ef at 16; the engine received markup in
  // which ab stands at 52 and cd at 100, the offset marks balancing what came between.
  begin(u"ab [[sync 9]]cd ef");
  Buffer b;
  b.mark("qndr_emb_-0000052", 0);
  b.token(52, 2, 0);
  b.phone("a", 0, 9, 1);
  b.mark("qndr_sync_000000009", 10);
  b.mark("qndr_emb_-0000035", 10);
  b.token(100, 2, 10);
  b.token(103, 2, 20);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"word ab", "phoneme 1", "sync 9", "word cd", "word ef"}));
  EXPECT_EQ(s.textOffset(), -87);
}

TEST_F(Speaking, WordRangesCountTheCallersUnitsBeyondTheBasicPlane) {
  // The engine counts characters; the caller's string counts a character beyond the Basic
  // Multilingual Plane as two units.
  begin(u"\U0001F600 ab \U0001F600\U0001F600 cd");
  Buffer b;
  b.token(2, 2, 0);
  b.token(8, 2, 0);
  b.token(2, 2, 0);  // a word before the previous one is found all the same
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"word ab", "word cd", "word ab"}));
}

TEST_F(Speaking, TokenMarksOfTheWrongShapeOrPlaceGiveNoWord) {
  begin(u"ab cd");
  Buffer b;
  const char *bad[] = {"qntk_0_0_2", "qntk_0_0_2_2_9", "qntk_a_0_2_2", "qntk__0_2_2", "qntk_0_0_2_"};
  for (const char *name : bad) b.mark(name, 0);
  b.mark("qndr_emb_-0000010", 0);
  b.token(5, 2, 0);  // 5 - 10: before the caller's string
  b.mark("qndr_emb_00000010", 0);
  b.token(3, 2, 0);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"word cd"}));
}

TEST_F(Speaking, ErrorItemsAreLoggedAndTheRestGoesOn) {
  LogLines log;
  begin();
  Buffer b;
  b.phone("a", 0, 9, 1);
  b.item(QNDR_ABUF_TRANS_TYPE_ERROR, "broken", 10);
  b.item(QNDR_ABUF_TRANS_TYPE_WORD, "one", 10);
  b.phone("b", 10, 19, 2);
  b.deliver(0, 5);  // one item past the end: it cannot be read either
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"phoneme 1", "phoneme 2"}));
  EXPECT_TRUE(log.has("Orvanelle: could not retrieve transcription at '1'"));
  EXPECT_TRUE(log.has("Orvanelle: could not retrieve transcription at '4'"));
  EXPECT_EQ(out->samples, run(0, 19));
}

// An output that refuses samples (a full disk, a file at its 32-bit sizes) ends the request at
// once: the rest of the speech would have nowhere to go. The host hears of it once, through its
// error callback, and then that the text and the speech are done.
struct RefusingOutput : RecordingOutput {
  int32_t error = 0;
  uint64_t room = 150;  // samples it takes before it refuses
  void queueSamples(const int16_t *s, uint64_t n) override {
    if (error) return;
    if (count() + n > room) {
      error = -42;
      return;
    }
    RecordingOutput::queueSamples(s, n);
  }
  int32_t writeError() override { return error; }
};

std::vector<int32_t> &errors_heard() {
  static std::vector<int32_t> e;
  return e;
}
void onError(SpeechChannel, intptr_t, int32_t status) { errors_heard().push_back(status); }

TEST_F(Speaking, AnOutputThatRefusesSamplesEndsTheRequestWithOneError) {
  auto refusing = std::make_shared<RefusingOutput>();
  out = refusing;
  errors_heard().clear();
  const plat::Value cb = fnValue(&onError);
  ASSERT_EQ(s.setProperty(plat::String::literal(kSpeechErrorCFCallBack), &cb), 0);
  begin();
  Buffer b;
  b.phone("a", 0, 99, 1);
  b.phone("b", 100, 199, 2);
  b.phone("c", 200, 299, 3);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(errors_heard(), (std::vector<int32_t>{-42}));
  EXPECT_EQ(refusing->samples, run(0, 99));
  // The phone after the refused one is never announced, and the request is over.
  EXPECT_EQ(ev.take(), (Strings{"phoneme 1", "phoneme 2", "textdone", "speechdone"}));
  EXPECT_EQ(s.state(), 0);
}

TEST_F(Speaking, NothingNewOrNoRequestMeansNothingHappens) {
  begin();
  Buffer b;
  b.phone("a", 0, 9, 1);
  b.deliver(1, 0);
  feed(s, b);
  EXPECT_TRUE(ev.take().empty());
  s.stopSpeakingAt(kSpeechBoundaryImmediate);
  b.deliver(0, 0);
  feed(s, b);  // ends the request
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone"}));
  b.deliver(0, 0);
  feed(s, b);  // state 0: the buffer is ignored
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone"}));
  EXPECT_TRUE(out->samples.empty());
}

TEST_F(Speaking, TheFinalMarkEndsTheRequestBeforeTheHostHearsOfIt) {
  begin();
  Buffer b;
  b.phone("a", 0, 9, 1);
  b.mark("qndr_spurt_final", 10);
  b.mark("qndr_final", 10);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"phoneme 1", "textdone", "speechdone"}));
  EXPECT_EQ(ev.states, (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(out->stops, 1);
  EXPECT_GE(out->dones, 1);
  EXPECT_FALSE(QN6SynthesizerProbe::hasText(s));
  EXPECT_FALSE(QN6SynthesizerProbe::generating(s));
  EXPECT_EQ(s.textOffset(), 0);
}

TEST_F(Speaking, AnImmediateStopTakesEffectBeforeTheNextItem) {
  begin();
  ev.hooks["phoneme"] = [](QN6OrvanelleSynthesizer *c) {
    if (events()->countOf("phoneme") == 2) c->stopSpeakingAt(kSpeechBoundaryImmediate);
  };
  Buffer b;
  b.phone("a", 0, 9, 1);
  b.phone("b", 10, 19, 2);
  b.phone("c", 20, 29, 3);
  b.mark("qndr_final", 30);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"phoneme 1", "phoneme 2", "textdone", "speechdone"}));
  EXPECT_EQ(out->samples, run(0, 19));
}

TEST_F(Speaking, AStopAtTheEndOfAWordComesAtTheNextTokenBeforeItsWord) {
  begin();
  ev.hooks["word"] = [](QN6OrvanelleSynthesizer *c) { c->stopSpeakingAt(kSpeechBoundaryEndOfWord); };
  Buffer b;
  b.token(0, 3, 0);
  b.phone("w", 0, 9, 1);
  b.phone("n", 10, 19, 2);
  b.token(4, 3, 20);
  b.phone("t", 20, 29, 3);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"word one", "phoneme 1", "phoneme 2", "textdone", "speechdone"}));
  EXPECT_EQ(out->samples, run(0, 19));
}

// The engine hands a sentence's end over with the next phrase, just before its first word: that
// word is where the sentence's boundary lies. A sentence end with no word after it in its
// delivery is honoured once the delivery's items are handled.
TEST(SpeakingAtSentenceEnds, AStopComesBeforeTheNextWordOrAfterTheDelivery) {
  const struct Case {
    const char *what;
    bool wordAfter;  // the second delivery has a word after the sentence end
    Strings heard;
  } cases[] = {
      {"a word after the sentence end", true, {"word one", "phoneme 1", "phoneme 0", "textdone", "speechdone"}},
      {"no word after it", false, {"word one", "phoneme 1", "phoneme 0", "phoneme 2", "textdone", "speechdone"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Events ev;
    events() = &ev;
    auto out = std::make_shared<RecordingOutput>();
    {
      QN6OrvanelleSynthesizer s;
      installCallbacks(s);
      QN6SynthesizerProbe::beginRequest(s, u"one two", out);
      ev.hooks["word"] = [](QN6OrvanelleSynthesizer *c) {
        if (events()->countOf("word") == 1) c->stopSpeakingAt(kSpeechBoundaryEndOfSentence);
      };
      Buffer b;
      b.token(0, 3, 0);
      b.phone("a", 0, 9, 1);
      b.phone("sil", 10, 19, 0);
      b.deliver();
      feed(s, b);
      EXPECT_EQ(ev.take(), (Strings{"word one", "phoneme 1", "phoneme 0"}));
      b.mark("qndr_sent_end", 20);
      if (k.wordAfter) b.token(4, 3, 20);
      b.phone("b", 20, 29, 2);
      b.deliver();
      feed(s, b);
      EXPECT_EQ(ev.take(), k.heard);
      EXPECT_EQ(out->samples.size(), k.wordAfter ? 20u : 30u);
      EXPECT_EQ(s.state(), 0);
      ev.hooks.clear();
      s.close();
    }
    events() = nullptr;
  }
}

TEST_F(Speaking, APauseAtTheEndOfASentenceHoldsTheNextWordUntilSpeechContinues) {
  begin();
  ev.hooks["word"] = [](QN6OrvanelleSynthesizer *c) {
    if (events()->countOf("word") == 1) c->pauseSpeakingAt(kSpeechBoundaryEndOfSentence);
  };
  Buffer b;
  b.token(0, 3, 0);
  b.phone("a", 0, 9, 1);
  b.token(4, 3, 10);
  b.phone("b", 10, 19, 2);
  b.mark("qndr_sent_end", 20);
  b.token(8, 5, 20);
  b.phone("c", 20, 29, 3);
  b.deliver();
  feed(s, b, false);
  ASSERT_TRUE(waitState(s, 2));
  EXPECT_EQ(ev.take(), (Strings{"word one", "phoneme 1", "word two", "phoneme 2"}));
  s.continueSpeaking();
  s.serialQueue().sync([] {});
  EXPECT_EQ(ev.take(), (Strings{"word one", "phoneme 1", "word two", "phoneme 2", "word three", "phoneme 3"}));
  EXPECT_EQ(out->samples, run(0, 29));
}

// Phones that share their meeting sample (a silence's last is the next phone's first) give it to
// the output once; a new phrase's buffer starts again at sample 0.
TEST_F(Speaking, ASampleTwoPhonesShareIsQueuedOnce) {
  begin();
  Buffer b;
  b.phone("sil", 0, 10, 0);
  b.phone("a", 10, 19, 1);
  b.phone("b", 15, 17, 2);  // wholly inside what is queued already
  b.phone("c", 20, 29, 3);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(out->samples, run(0, 29));
  EXPECT_EQ(ev.take(), (Strings{"phoneme 0", "phoneme 1", "phoneme 2", "phoneme 3"}));
  Buffer next;
  next.phone("d", 0, 4, 4);
  next.deliver();
  feed(s, next);
  std::vector<int16_t> all = run(0, 29), again = run(0, 4);
  all.insert(all.end(), again.begin(), again.end());
  EXPECT_EQ(out->samples, all);
}

TEST_F(Speaking, AFinalMarkWithAPendingSentenceStopEndsTheRequestOnce) {
  begin();
  s.stopSpeakingAt(kSpeechBoundaryEndOfSentence);
  Buffer b;
  b.token(0, 3, 0);
  b.phone("a", 0, 9, 1);
  b.mark("qndr_sent_end", 10);
  b.mark("qndr_final", 10);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"word one", "phoneme 1", "textdone", "speechdone"}));
}

TEST_F(Speaking, APauseAtTheEndOfAWordHoldsThatWordUntilSpeechContinues) {
  begin();
  ev.hooks["word"] = [](QN6OrvanelleSynthesizer *c) {
    if (events()->countOf("word") == 1) c->pauseSpeakingAt(kSpeechBoundaryEndOfWord);
  };
  Buffer b;
  b.token(0, 3, 0);
  b.phone("a", 0, 9, 1);
  b.token(4, 3, 10);
  b.phone("b", 10, 19, 2);
  b.deliver();
  feed(s, b, false);
  ASSERT_TRUE(waitState(s, 2));
  EXPECT_FALSE(s.isActive());
  EXPECT_EQ(ev.take(), (Strings{"word one", "phoneme 1"}));
  s.pauseSpeakingAt(kSpeechBoundaryImmediate);  // already paused: nothing changes
  EXPECT_EQ(s.state(), 2);
  s.continueSpeaking();
  s.serialQueue().sync([] {});
  EXPECT_EQ(ev.take(), (Strings{"word one", "phoneme 1", "word two", "phoneme 2"}));
  EXPECT_EQ(s.state(), 1);
  EXPECT_EQ(out->samples, run(0, 19));
}

TEST_F(Speaking, AStopWhilePausedEndsTheRequestAtOnce) {
  begin();
  s.pauseSpeakingAt(kSpeechBoundaryImmediate);
  Buffer b;
  b.phone("a", 0, 9, 1);
  b.phone("b", 10, 19, 2);
  b.deliver();
  feed(s, b, false);
  ASSERT_TRUE(waitState(s, 2));
  s.stopSpeakingAt(kSpeechBoundaryEndOfSentence);
  EXPECT_EQ(s.state(), 0);
  EXPECT_EQ(s.textQueue().count(), 0u);
  ASSERT_TRUE(ev.waitFor("speechdone"));
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone"}));
  EXPECT_TRUE(out->samples.empty());
}

TEST_F(Speaking, ASentenceStopAfterAWordPauseRequestGoesOnToTheSentenceEnd) {
  begin();
  ev.hooks["word"] = [](QN6OrvanelleSynthesizer *c) {
    if (events()->countOf("word") == 1) {
      c->pauseSpeakingAt(kSpeechBoundaryEndOfWord);
      c->stopSpeakingAt(kSpeechBoundaryEndOfSentence);
    }
  };
  Buffer b;
  b.token(0, 3, 0);
  b.phone("a", 0, 9, 1);
  b.token(4, 3, 10);
  b.phone("b", 10, 19, 2);
  b.phone("c", 20, 29, 3);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"word one", "phoneme 1", "word two", "phoneme 2", "phoneme 3"}));
  EXPECT_EQ(s.state(), 3);
  // The sentence ends before the next word, which is not heard.
  b.mark("qndr_sent_end", 30);
  b.token(8, 5, 30);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(),
            (Strings{"word one", "phoneme 1", "word two", "phoneme 2", "phoneme 3", "textdone", "speechdone"}));
  EXPECT_EQ(s.state(), 0);
}

TEST_F(Speaking, AnImmediatePauseKeepsTheQueuedSpeech) {
  // A live output whose queued samples hold silent ones: dropping from the first of them on
  // would lose speech that a continue then skips.
  auto live = std::make_shared<QN6AudioOutputLive>(true, 0, 16000);
  live->setOfflineProcessing(false);
  QN6SynthesizerProbe::beginRequest(s, u"one two", live);
  ev.hooks["phoneme"] = [](QN6OrvanelleSynthesizer *c) {
    if (events()->countOf("phoneme") == 1) c->pauseSpeakingAt(kSpeechBoundaryImmediate);
  };
  Buffer b(400);
  for (int32_t i = 0; i < 400; i += 50) b.b->wav[i] = 0;
  b.phone("a", 0, 199, 1);
  b.phone("b", 200, 399, 2);
  b.deliver();
  feed(s, b, false);
  ASSERT_TRUE(waitState(s, 2));
  EXPECT_EQ(live->sampleCapacity(), kSampleBufferSize - 200);
  s.continueSpeaking();
  s.serialQueue().sync([] {});
  EXPECT_EQ(live->sampleCapacity(), kSampleBufferSize - 400);
  std::vector<int16_t> got(400);
  plat::AudioBuffer ab;
  ab.bytes = 800;
  ab.data = got.data();
  plat::AudioBufferList list{1, &ab};
  live->render(400, list);
  EXPECT_EQ(got, std::vector<int16_t>(b.b->wav, b.b->wav + 400));
}

TEST_F(Speaking, TheSpeechDoneCallbackMayStartTheNextRequest) {
  begin();
  // A channel the engine does not know: the next request's ticks feed it, nothing answers, and
  // the request ends once its text has been fed.
  QN6SynthesizerProbe::setChannel(s, 999);
  plat::String next = plat::String::literal("again.");
  ev.hooks["speechdone"] = [&](QN6OrvanelleSynthesizer *c) {
    if (events()->countOf("speechdone") == 1) {
      EXPECT_EQ(c->startSpeaking(&next, false, false, false), 0);
    }
  };
  Buffer b;
  b.mark("qndr_final", 0);
  b.deliver();
  feed(s, b);
  ASSERT_TRUE(ev.waitFor("speechdone", 2));
  EXPECT_TRUE(waitState(s, 0));
  EXPECT_EQ(ev.take(), (Strings{"textdone", "speechdone", "textdone", "speechdone"}));
}

TEST_F(Speaking, ASpeakRequestFromAWordCallbackEndsTheCurrentOneWhereItIs) {
  begin();
  QN6SynthesizerProbe::setChannel(s, 999);
  plat::String next = plat::String::literal("next.");
  ev.hooks["word"] = [&](QN6OrvanelleSynthesizer *c) { EXPECT_EQ(c->startSpeaking(&next, false, false, false), 0); };
  Buffer b;
  b.token(0, 3, 0);
  b.phone("a", 0, 9, 1);
  b.deliver();
  feed(s, b);
  ASSERT_TRUE(ev.waitFor("speechdone", 2));
  EXPECT_EQ(ev.take(), (Strings{"word one", "textdone", "speechdone", "textdone", "speechdone"}));
  EXPECT_TRUE(out->samples.empty());
}

TEST_F(Speaking, ACallbackMayReadAndChangeOutputPropertiesWithoutWaitingForItself) {
  begin();
  ev.hooks["word"] = [](QN6OrvanelleSynthesizer *c) {
    plat::Value *v = nullptr;
    EXPECT_EQ(c->copyProperty(plat::String::literal(kSpeechAudioUnitProperty), &v), 0);
    delete v;
    plat::Value device = plat::Value::number_int32(0);
    EXPECT_EQ(c->setProperty(plat::String::literal(kSpeechOutputToAudioDeviceProperty), &device), 0);
  };
  Buffer b;
  b.token(0, 3, 0);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(ev.take(), (Strings{"word one"}));
}

TEST_F(Speaking, AudioAtAnotherRateReachesAFileAtThatRate) {
  qntest::TempDir dir("host_rate");
  plat::ConvertingAudioFile *file = nullptr;
  ASSERT_EQ(plat::ConvertingAudioFile::create(plat::URL::file_path(dir.file("rate.aiff"), false),
                                              plat::AudioFileType::AIFF, sDefaultAudioFormat, true, &file),
            0);
  QN6SynthesizerProbe::setSampleRate(s, 16000);
  std::shared_ptr<QN6AudioOutput> fileOut = QN6AudioOutput::newFileAudio(file, 16000);
  QN6SynthesizerProbe::beginRequest(s, u"one", fileOut);
  Buffer b(2400, 24000);
  b.phone("a", 0, 2399, 1);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(s.sampleRate(), 24000);
  s.serialQueue().sync([&] { fileOut->close(); });
  EXPECT_EQ(qntest::run_output("soxi -s " + dir.file("rate.aiff")), "4800\n");
}

TEST_F(Speaking, AnOfflineOutputHandsOutAudioAtTheBuffersRate) {
  auto live = std::make_shared<QN6AudioOutputLive>(true, 0, 16000);
  QN6SynthesizerProbe::setSampleRate(s, 16000);
  QN6SynthesizerProbe::beginRequest(s, u"one", live);
  Buffer b(100, 22050);
  b.phone("a", 0, 99, 1);
  b.deliver();
  feed(s, b);
  EXPECT_EQ(live->getSourceUnit()->stream_format(plat::AudioScope::Input, 0)->sample_rate, 22050);
  EXPECT_EQ(live->getSourceUnit()->stream_format(plat::AudioScope::Output, 0)->sample_rate, 22050);
  EXPECT_EQ(live->streamFormat().sample_rate, 22050);
  std::vector<int16_t> got = pull(*live, 100);  // the host takes what was queued
  EXPECT_EQ(got[198], 100);
}

}  // namespace
