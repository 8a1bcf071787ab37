// The one call from the pronunciation stage up into the engine: the neural letter-to-sound of the
// voice's text channel. Built only when the engine's class layer is part of the tree.
#include <string>

#include "textproc/qntp_pronounce.h"

#if __has_include("engine/tp_channel.h")
#include "engine/gen_unicode_string.h"
#include "engine/tp_channel.h"
#define QNTP_PRONOUNCE_HAVE_ENGINE 1
#endif

extern "C" {

// Exceptions from the runners pass through here on purpose: the stage catches them, so that it
// can log the word and take its next source.
int QNTP_pronounce_neural_engine(void *textchannel, const char *language, const char *accent,
                                 const char *word, QNTP_dystr *out) {
#ifdef QNTP_PRONOUNCE_HAVE_ENGINE
  if (!textchannel || !word) return -1;
  auto *channel = static_cast<qn::tp::Channel *>(textchannel);
  if (channel->lts().empty()) return -1;
  qn::gen::UnicodeString text(word, qn::gen::unicode::NONE);
  std::string r = channel->lts().pronounce(language ? language : "", accent ? accent : "", text);
  if (!r.empty()) QNTP_dystr_append(out, r.data(), static_cast<int64_t>(r.size()));
  return 1;
#else
  (void)textchannel;
  (void)language;
  (void)accent;
  (void)word;
  (void)out;
  return -1;
#endif
}

}  // extern "C"
