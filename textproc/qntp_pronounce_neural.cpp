// The one call from the pronunciation stage up into the engine: the neural letter-to-sound of the
// voice's text channel.
#include <string>

#include "engine/gen_unicode_string.h"
#include "engine/tp_channel.h"
#include "textproc/qntp_pronounce.h"

extern "C" {

// Exceptions from the runners pass through here on purpose: the stage catches them, so that it
// can log the word and take its next source.
int QNTP_pronounce_neural_engine(void *textchannel, const char *language, const char *accent,
                                 const char *word, QNTP_dystr *out) {
  if (!textchannel || !word) return -1;
  auto *channel = static_cast<qn::tp::Channel *>(textchannel);
  if (channel->lts().empty()) return -1;
  qn::gen::UnicodeString text(word, qn::gen::unicode::NONE);
  std::string r = channel->lts().pronounce(language ? language : "", accent ? accent : "", text);
  if (!r.empty()) QNTP_dystr_append(out, r.data(), static_cast<int64_t>(r.size()));
  return 1;
}

}  // extern "C"
