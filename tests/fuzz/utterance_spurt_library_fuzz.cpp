// Audio-library recordings lie in voice files, their transcriptions with them. Any items must
// rebuild a spurt whose phone lengths are never negative and add up to the recording, and whose
// runs lie in its arrays.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/qndr_abuf_library.h"
#include "utterance/qndr_spurt_library.h"
#include "utterance/qndr_spurt_parse.h"

namespace {

struct Voice {
  QNDR_voice_parts parts = {};
  QNDR_voice *voice;
  Voice() {
    parts.abuf_library_delete = QNDR_abuf_library_delete;
    voice = QNDR_voice_new_empty(0);
    const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
    for (const char *p : {"pau", "k", "a", "t"}) QNDR_voice_set_phone(voice, p, "", "", "", 0, values);
    QNDR_voice_finalise_model(voice);
    QNDR_voice_buildfinished(voice);
    QNDR_voice_set_parts(voice, &parts);
  }
};

float f32(const uint8_t *p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Bytes 0-1: the recording's sample count / 4; then records of a type byte, two floats (start,
// end), a name length byte and the name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Voice *v = new Voice;
  if (size < 2) return 0;
  QNDR_abuf *rec = QNDR_abuf_new(16000);
  const int32_t samples = 4 * (data[0] | (data[1] << 8));
  QNDR_abuf_wav_extend(rec, samples);
  rec->wav_sz = samples;
  size_t p = 2;
  while (p + 10 <= size) {
    const uint32_t type = data[p] % 5;
    const float start = f32(data + p + 1), end = f32(data + p + 5);
    const size_t n = data[p + 9];
    p += 10;
    if (p + n > size) break;
    const std::string name(reinterpret_cast<const char *>(data + p), n);
    p += n;
    QNDR_abuf_trans_append(rec, name.c_str(), static_cast<int32_t>(name.size()), type, start, end);
  }
  static int serial = 0;
  const std::string item = "rec" + std::to_string(serial++);
  QNDR_abuf_library_add(v->voice, rec, item.c_str(), -1, "", 0);
  QNDR_abuf_delete(rec);
  QNDR_spurt *s = QNDR_spurt_new(v->voice);
  s->srate = 16000;
  const std::string doc = "<spurt spurt_id='t' audio='" + item +
                          "'><pause><break time='0.1'/><mark name='x'/></pause><speech><sig rate='2'>"
                          "<lex phonemes='k a'>cat</lex> <lex phonemes='t a'>tat</lex></sig></speech><pause/></spurt>";
  QNDR_spurt_parse(s, doc.c_str(), -1);
  QNDR_spurt_set_pronunciations(s);
  if (QNDR_spurt_replace_content_with_library(s) != 1) abort();
  int64_t total = 0;
  for (int32_t i = 0; i < s->n_phone; ++i) {
    if (s->phones[i].len < 0 || s->phones[i].h1len < 0 || s->phones[i].h1len > s->phones[i].len) abort();
    if (s->phones[i].word < 0 || s->phones[i].word >= s->n_word) abort();
    total += s->phones[i].len;
  }
  if (s->n_phone > 0 && total != samples) abort();
  for (int32_t w = 0; w < s->n_word; ++w)
    if (s->words[w].tag_first < 0 || s->words[w].tag_first + s->words[w].tag_count > s->n_tag) abort();
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  if (QNDR_spurt_fill_abuf_with_library(s, buf) != 1) abort();
  QNDR_abuf_delete(buf);
  QNDR_spurt_delete(s);
  // The library keeps its items: a long run starts a fresh voice now and then.
  if (serial % 200 == 0) {
    QNDR_voice_delete(v->voice);
    delete v;
    v = new Voice;
  }
  return 0;
}
