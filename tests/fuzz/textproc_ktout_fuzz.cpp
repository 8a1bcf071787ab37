// The fixed-record output over arbitrary words: the first byte picks small limits, the rest is
// lines of "norm TAB spron TAB part of speech TAB break type", a blank line closing a phrase and
// a line "=" closing a call. Every sentence written must hold as many WORD records as it says.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_ktout.h"
#include "textproc/qntp_tpc.h"

namespace {

// Keeps empty pieces and always returns at least one, so "a", two tabs and "b" give three pieces
// and an empty string gives one. The main loop relies on this when it reads f[0] unchecked.
std::vector<std::string> split(const std::string &s, char c) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t e = s.find(c, at);
    out.push_back(s.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) return out;
    at = e + 1;
  }
}

// Gives the number after the first occurrence of key from at onwards, or -1 when the key is
// missing. Text after the key that is no number gives 0.
long value(const std::string &text, size_t at, const char *key) {
  size_t k = text.find(key, at);
  return k == std::string::npos ? -1 : std::strtol(text.c_str() + k + std::strlen(key), nullptr, 10);
}

// Cuts the output into sentences, each running up to the newline before the next SENTENCE line,
// and compares the announced word count with the WORD lines inside. A sentence without a count
// gives -1, which no number of records can equal, so it aborts as well. Output with no sentence
// passes.
void check(const std::string &out) {
  size_t at = out.find("SENTENCE ");
  while (at != std::string::npos) {
    size_t next = out.find("\nSENTENCE ", at + 1);
    std::string one = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    long words = value(one, 0, "nNumberOfWords ");
    long records = 0;
    // The newline in the pattern makes sure that only WORD at the start of a line is counted, not
    // the same letters within a line.
    for (size_t w = one.find("\nWORD "); w != std::string::npos; w = one.find("\nWORD ", w + 1)) ++records;
    if (words != records) abort();
    at = next == std::string::npos ? next : next + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // The channel, both maps and the pool are built once and shared by all runs; only the stage and
  // the two lists are new each time.
  static QNTP_tpc *c = [] {
    QNTP_tpc *ch = QNTP_tpc_newtype(nullptr, nullptr, 1, nullptr, QNTP_TPC_TYPE_BUILD);
    QNTP_logger_set_off(ch->env.logger);
    return ch;
  }();
  static QNTP_hashstrarray *phones = QNTP_deserialise_hashstrarray("a 1\nb 2\nax 3\nh 4\n");
  static QNTP_hashstrarray *pos = QNTP_deserialise_hashstrarray("nn 1\nvb 2\n");
  static QNTP_toxpool *pool = QNTP_toxpool_new(4, 16, 16);
  QNTP_ktout *stage = QNTP_ktout_new(&c->env);
  if (!stage) abort();
  // The maps are used again by the next run's stage, so they have to survive the deletion of this
  // one.
  stage->phonemap = phones;
  stage->posmap = pos;
  const uint8_t mode = data[0];
  // The low four bits choose which limits are changed, and the higher bits give the values, always
  // at least 1. Mode 0x35 sets bits 1 and 4: 1 + 3 = 4 words a sentence and 1 + 1 = 2 phones a
  // word, while syllables and characters keep their defaults. The shifts overlap, so the limits
  // are not independent.
  if (mode & 1) stage->max_word_sentence = 1 + (mode >> 4);
  if (mode & 2) stage->max_syllable_sentence = 1 + (mode >> 3);
  if (mode & 4) stage->max_phone_word = 1 + (mode >> 5);
  if (mode & 8) stage->max_chars_word = 1 + (mode >> 6);
  // Set in every run, whatever the low bits say, to between 1 and 8.
  stage->max_phrase_sentence = 1 + (mode >> 5);

  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  // Serves only as the parent given to the tokens; nothing is added to it. The spurts have the
  // stream as their parent.
  QNTP_voidparray *owner = QNTP_voidparray_new();
  QNTP_voidparray *stream = QNTP_voidparray_new();
  QNTP_toxspurt *spurt = nullptr;
  for (const std::string &line : split(text, '\n')) {
    if (line == "=") {
      check(QNTP_ktout_process(stage, stream, 0));
      // The stream is emptied before the pool takes its objects back, and spurt is dropped too,
      // since it would otherwise point at an object the pool may hand out again.
      QNTP_voidparray_clear(stream);
      QNTP_toxpool_clear(pool);
      spurt = nullptr;
      continue;
    }
    if (line.empty()) {
      spurt = nullptr;
      continue;
    }
    // A spurt is made only when a word needs one, so several blank lines in a row do not produce
    // empty phrases.
    if (!spurt) {
      spurt = QNTP_toxpool_spurt(pool);
      QNTP_toxspurt_clear(spurt);
      QNTP_toxspurt_setparent(spurt, stream);
      QNTP_voidparray_add(stream, spurt);
    }
    std::vector<std::string> f = split(line, '\t');
    QNTP_toxtoken *t = QNTP_toxpool_token(pool);
    QNTP_toxtoken_clear(t);
    QNTP_toxtoken_setparent(t, owner);
    QNTP_toxtoken_set_norm(t, f[0].c_str(), static_cast<int>(f[0].size()));
    // A missing column leaves its tag out, while a column that is present but empty gives a tag
    // with an empty value; the stage meets both cases.
    if (f.size() > 1) {
      QNTP_toxtag *g = QNTP_toxpool_tag(pool);
      QNTP_toxtag_clear(g);
      QNTP_toxtag_init(g, t, "lex", 3, QNTP_TAGTYPE_STARTEND);
      QNTP_toxtag_set_attrib(g, "spron", -1, f[1].c_str(), static_cast<int>(f[1].size()));
      QNTP_toxtoken_addtag(t, g);
    }
    if (f.size() > 2) QNTP_toxtoken_setpos(t, f[2].c_str(), static_cast<int>(f[2].size()), nullptr, 0);
    if (f.size() > 3) {
      QNTP_toxtag *g = QNTP_toxpool_tag(pool);
      QNTP_toxtag_clear(g);
      QNTP_toxtag_init(g, t, "break", 5, QNTP_TAGTYPE_CLOSED);
      QNTP_toxtag_set_attrib(g, "type", -1, f[3].c_str(), static_cast<int>(f[3].size()));
      QNTP_toxtoken_addtag(t, g);
    }
    // An optional fifth column adds a mark with the given name.
    if (f.size() > 4) {
      QNTP_toxtag *g = QNTP_toxpool_tag(pool);
      QNTP_toxtag_clear(g);
      QNTP_toxtag_init(g, t, "mark", 4, QNTP_TAGTYPE_CLOSED);
      QNTP_toxtag_set_attrib(g, "name", -1, f[4].c_str(), static_cast<int>(f[4].size()));
      QNTP_toxtoken_addtag(t, g);
    }
    QNTP_toxspurt_add(spurt, t);
  }
  // The last call is made even when the stream is empty, as after a closing "=" line, so the stage
  // is also asked to finish with no new words.
  check(QNTP_ktout_process(stage, stream, 1));
  QNTP_voidparray_clear(stream);
  QNTP_toxpool_clear(pool);
  // Reset is called on a stage that has already finished its last call, just before it is deleted.
  QNTP_ktout_reset(stage);
  QNTP_ktout_delete(stage);
  QNTP_voidparray_delete(stream);
  QNTP_voidparray_delete(owner);
  return 0;
}
