// The one call from the pronunciation stage up into the engine: the neural letter-to-sound of the
// voice's text channel.
#include <exception>
#include <string>
#include <vector>

#include "support/gen_unicode_string.h"
#include "textmodels/tp_channel.h"
#include "textproc/qntp_pronounce.h"

extern "C" {

// What the runners throw stops here, as at every plain function: the reason goes back in out
// with -2, and the stage logs it with the word and goes on with its next source.
int QNTP_pronounce_neural_engine(void *textchannel, const char *language, const char *accent,
                                 const char *word, QNTP_dystr *out) {
  if (!textchannel || !word) return -1;
  try {
    auto *channel = static_cast<qn::tp::Channel *>(textchannel);
    if (channel->lts().empty()) return -1;
    qn::gen::UnicodeString text(word, qn::gen::unicode::NONE);
    std::string r =
        channel->lts().pronounce(language ? language : "", accent ? accent : "", text);
    if (!r.empty()) QNTP_dystr_append(out, r.data(), static_cast<int64_t>(r.size()));
    return 1;
  } catch (const std::exception &e) {
    QNTP_dystr_replace(out, e.what(), -1);
  } catch (...) {
    QNTP_dystr_replace(out, "unknown exception", -1);
  }
  return -2;
}

int QNTP_pronounce_neural_engine_prefetch(void *textchannel, const char *language,
                                          const char *accent, const char *const *words,
                                          uint32_t count) {
  if (!textchannel || !words || count == 0) return 0;
  try {
    auto *channel = static_cast<qn::tp::Channel *>(textchannel);
    if (channel->lts().empty()) return 0;
    std::vector<qn::gen::UnicodeString> texts;
    texts.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
      if (words[i]) texts.emplace_back(words[i], qn::gen::unicode::NONE);
    channel->lts().prefetch(language ? language : "", accent ? accent : "", texts);
    return 1;
  } catch (...) {
    // The words are asked again one by one, where a failure is reported with its word.
  }
  return 0;
}

}  // extern "C"
