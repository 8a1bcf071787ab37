// Speaks a text through the engine as the speak tool does (a WAV file, the same pipelining, the
// rate option as a signal element) and prints, for every phrase, the spurt XML the engine
// regenerates from the utterance once the phrase's last audio was delivered: the word and pause
// times that the audio checks measure spans by.
//
//   engine_speak_spans VOICE OUT.wav [--rate R] [--pipe UNITS] [--dnn-pipe SAMPLES] [--lexicon FILE] TEXT
//
// Each phrase's XML is printed between the lines "<<<phrase" and ">>>phrase", after them the
// line "samples N" with the samples delivered. With --lexicon the file is loaded as the channel's
// lexicon first and the line "lexicon R REFUSED" gives the loader's result and its count of
// refused lines. --dnn-pipe sets a DNN voice's pipe length (0: each phrase in one piece).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/qndren.h"

namespace {

struct Spans {
  QNDREN_engine *engine = nullptr;
  int32_t id = 0;
  std::vector<std::string> phrases;
  long long samples = 0;
};

void on_audio(QNDR_abuf *b, void *user) {
  auto *s = static_cast<Spans *>(user);
  const int32_t from = QNDR_abuf_wav_mk(b), to = QNDR_abuf_wav_done(b);
  if (to >= from) s->samples += to - from + 1;
  // A delivery from the start of the buffer begins a phrase; the last one of the phrase leaves
  // the utterance as the phrase's audio was made.
  if (from == 0 || s->phrases.empty()) s->phrases.emplace_back();
  const char *xml = QNDREN_engine_chan_get_last_spurt(s->engine, s->id);
  s->phrases.back() = xml ? xml : "";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: engine_speak_spans VOICE OUT.wav [--rate R] [--pipe UNITS] "
                         "[--dnn-pipe SAMPLES] [--lexicon FILE] TEXT\n");
    return 2;
  }
  const char *voice = argv[1], *wav = argv[2];
  double rate = 1.0;
  int32_t pipe = 16, dnn_pipe = -1;
  const char *lexicon = nullptr;
  int a = 3;
  for (; a + 1 < argc; a += 2) {
    if (std::strcmp(argv[a], "--rate") == 0) rate = std::atof(argv[a + 1]);
    else if (std::strcmp(argv[a], "--pipe") == 0) pipe = std::atoi(argv[a + 1]);
    else if (std::strcmp(argv[a], "--dnn-pipe") == 0) dnn_pipe = std::atoi(argv[a + 1]);
    else if (std::strcmp(argv[a], "--lexicon") == 0) lexicon = argv[a + 1];
    else break;
  }
  if (a >= argc) return 2;
  std::string text = argv[a];
  if (rate != 1.0) {
    char sig[64];
    std::snprintf(sig, sizeof sig, "<sig rate='%.3f' f0='1.000'>", rate);
    text = sig + text + "</sig>";
  }
  if (text[0] != '<') text = "<doc>" + text + "</doc>";

  QNDREN_engine *engine = QNDREN_engine_new();
  int32_t index = engine ? QNDREN_engine_load_voice(engine, voice, nullptr, QNDR_VOICE_LOAD_MEMMAP) : 0;
  int32_t id = index ? QNDREN_engine_open_channel_with_voice(engine, index) : 0;
  if (!id) {
    std::fprintf(stderr, "engine_speak_spans: cannot open a channel on %s\n", voice);
    return 1;
  }
  Spans s;
  s.engine = engine;
  s.id = id;
  if (lexicon) {
    int32_t refused = -1;
    int ok = QNDREN_engine_load_channel_lexicon_counted(engine, id, lexicon, nullptr, &refused);
    std::printf("lexicon %d %d\n", ok, refused);
  }
  QNDREN_engine_set_callback(engine, id, &s, on_audio);
  std::remove(wav);
  if (!QNDREN_engine_channel_to_file(engine, id, wav, QNDREN_FILE_RIFF)) return 1;
  if (QNDREN_channel_synth_get_type(engine, id) != QNDREN_SYNTH_DNN)
    QNDREN_channel_set_phone_min_max(engine, id, pipe > 1 ? pipe / 2 : 1, pipe);
  else if (dnn_pipe >= 0)
    QNDREN_channel_set_pipe_length(engine, id, dnn_pipe);
  QNDREN_engine_channel_speak(engine, id, text.c_str(), static_cast<int32_t>(text.size()), 1);
  for (const std::string &p : s.phrases) std::printf("<<<phrase\n%s\n>>>phrase\n", p.c_str());
  std::printf("samples %lld\n", s.samples);
  QNDREN_engine_delete(engine);
  return 0;
}
