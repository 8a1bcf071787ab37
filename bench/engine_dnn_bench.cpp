// A long paragraph spoken through the engine on the DNN test voices of tests/ref/dnn_voice.py:
// text processing, the prosody network, the acoustic network and the vocoder, with the audio
// reaching the channel's callback as it is made. How soon the first audio reaches the callback
// against the whole speak call. The LPC voice vocodes in rounds behind the variance scaler's
// window and delivers every 3200 samples (0.2 s); the MLSA test voice normalises its energy,
// which takes a phrase whole, so its vocoder synthesises each phrase at its flush and its first
// audio comes at the end of the first phrase. The built DNN voice's MLSA vocoder hands samples
// over as their frames come. Counters: first_audio_ms,
// whole_ms, their ratio, and the seconds of speech made.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/qndren.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kParagraph[] =
    "The director of the school was a dignified white haired gentleman who walked slowly through "
    "the long corridors every morning and greeted the children by their names. He had taught "
    "there for almost forty years, first as a young teacher of history and then as the head of "
    "the whole house, and he knew every family in the town. On rainy days he would stand at the "
    "gate with a large black umbrella and send the smallest pupils home two by two. Nobody could "
    "remember a winter without him, and when he finally retired the whole town came to the hall "
    "to thank him.";

struct Timing {
  Clock::time_point first;
  bool seen = false;
  int64_t samples = 0;
};

void on_audio(QNDR_abuf *b, void *user) {
  auto *t = static_cast<Timing *>(user);
  if (b->wav_done < b->wav_mk) return;
  if (!t->seen) {
    t->first = Clock::now();
    t->seen = true;
  }
  t->samples += b->wav_done - b->wav_mk + 1;
}

void paragraph_of(benchmark::State &state, const std::string &path) {
  QNDREN_engine *engine = QNDREN_engine_new();
  const int32_t voice = path.empty() ? 0 : QNDREN_engine_load_voice(engine, path.c_str(), nullptr, 2);
  const int32_t id = voice ? QNDREN_engine_open_channel_with_voice(engine, voice) : 0;
  if (!id || QNDREN_channel_synth_get_type(engine, id) != QNDREN_SYNTH_DNN) {
    state.SkipWithError("the DNN test voices are not made");
    return;
  }
  Timing t;
  QNDREN_engine_set_callback(engine, id, &t, on_audio);
  QNDREN_channel_set_pipe_length(engine, id, 3200);
  double first = 0.0, whole = 0.0, seconds = 0.0;
  for (auto _ : state) {
    t = Timing();
    const Clock::time_point start = Clock::now();
    QNDREN_engine_channel_speak(engine, id, kParagraph, -1, 1);
    const Clock::time_point end = Clock::now();
    if (!t.seen) {
      state.SkipWithError("no audio");
      break;
    }
    first += std::chrono::duration<double, std::milli>(t.first - start).count();
    whole += std::chrono::duration<double, std::milli>(end - start).count();
    seconds += static_cast<double>(t.samples) / 16000.0;
  }
  const double runs = static_cast<double>(state.iterations());
  if (runs > 0) {
    state.counters["first_audio_ms"] = first / runs;
    state.counters["whole_ms"] = whole / runs;
    state.counters["first_over_whole"] = whole > 0.0 ? first / whole : 0.0;
    state.counters["speech_s"] = seconds / runs;
  }
  // The engine lives to the end of the process, as it does in any program that speaks.
  QNDREN_engine_channel_close(engine, id);
}

void paragraph(benchmark::State &state, const char *name) {
#ifdef QN_DNN_TEST_VOICES
  paragraph_of(state, std::string(QN_DNN_TEST_VOICES) + "/" + name);
#else
  paragraph_of(state, std::string());
#endif
}

void BM_EngineDnnParagraphLpc(benchmark::State &state) { paragraph(state, "lpc.tpdb"); }
void BM_EngineDnnParagraphMlsa(benchmark::State &state) { paragraph(state, "mlsa_plain.tpdb"); }
// The built DNN voice (MLSA, no energy normalisation): its vocoder hands samples over as their
// frames come.
void BM_EngineDnnParagraphBuiltVoice(benchmark::State &state) {
#ifdef QN_DNN_VOICE_FILE_PATH
  paragraph_of(state, QN_DNN_VOICE_FILE_PATH);
#else
  paragraph_of(state, std::string());
#endif
}

BENCHMARK(BM_EngineDnnParagraphLpc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDnnParagraphMlsa)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDnnParagraphBuiltVoice)->Unit(benchmark::kMillisecond);

}  // namespace
