/*
 * Turns C calls on a channel handle into method calls on the synthesizer behind it. A null handle
 * is turned down before it is dereferenced, and work on a channel runs inside a guard that turns
 * an exception into a status. Nothing is kept here between calls: the handle is the only state,
 * made by SEOpenSpeechChannel and valid until SECloseSpeechChannel succeeds.
 */
#include "host/qn6_plugin.h"

#include <syslog.h>

#include <new>

#include "host/platform/platform_log.h"

namespace plat = qn::gen::platform;

namespace {

// The entry points' one guard: no exception leaves the library.
template <typename F>
int32_t guarded(F &&f, int32_t failure = kStatusParamError) {
  try {
    // Narrows the 64-bit statuses of copyProperty and setProperty to the 32-bit result of the C
    // interface; the QN6SpeechStatus values all fit.
    return static_cast<int32_t>(f());
  } catch (...) {
    return failure;
  }
}

// A missing dictionary, a missing key and a value that is not true all read as false.
bool option(const plat::Dictionary *options, const char *key) {
  const plat::Value *v = options ? options->get(key) : nullptr;
  return v && v->truth();
}

}  // namespace

extern "C" {

int32_t SEOpenSpeechChannel(SpeechChannel *channel) {
  return guarded(
      [&] {
        // If the constructor throws, *channel has not been written yet and the guard answers
        // kStatusSynthOpenFailed (-241).
        auto *synth = new QN6OrvanelleSynthesizer();
        if (channel)
          *channel = synth;
        else
          delete synth;
        return 0;
      },
      kStatusSynthOpenFailed);
}

int32_t SEUseVoice(SpeechChannel channel, const plat::VoiceSpec *voice, const plat::Bundle *bundle) {
  if (!channel) return kStatusParamError;
  return guarded([&] { return channel->useVoice(voice, bundle); });
}

int32_t SECloseSpeechChannel(SpeechChannel channel) {
  if (!channel) return kStatusParamError;
  return guarded([&] {
    // The object is deleted only after close() agrees; on false it stays allocated and the caller
    // still holds the handle.
    if (!channel->close()) return kStatusParamError;
    delete channel;
    return kStatusOK;
  });
}

int32_t SEStopSpeechAt(SpeechChannel channel, int32_t whereToStop) {
  if (!channel) return kStatusParamError;
  return guarded([&] { return channel->stopSpeakingAt(whereToStop); });
}

int32_t SEPauseSpeechAt(SpeechChannel channel, int32_t whereToPause) {
  if (!channel) return kStatusParamError;
  return guarded([&] { return channel->pauseSpeakingAt(whereToPause); });
}

int32_t SEContinueSpeech(SpeechChannel channel) {
  if (!channel) return kStatusParamError;
  return guarded([&] { return channel->continueSpeaking(); });
}

int32_t SEWillUnloadBundle(void) { return static_cast<int32_t>(QN6OrvanelleSynthesizer::willUnloadBundle()); }

int32_t SESpeakCFString(SpeechChannel channel, const plat::String *text, const plat::Dictionary *options) {
  if (!channel) return kStatusParamError;
  return guarded([&] {
    return channel->startSpeaking(text, option(options, kSpeechNoEndingProsody), option(options, kSpeechNoSpeechInterrupt),
                                  option(options, kSpeechPreflightThenPause));
  });
}

int32_t SECopyPhonemesFromText(SpeechChannel channel, const plat::String *text, const plat::String **phonemes) {
  (void)text;
  // Whatever happens, the caller's out value holds something it may delete.
  if (phonemes) *phonemes = nullptr;
  // Tested after the out value is cleared, so a null channel also leaves a null pointer there.
  if (!channel) return kStatusParamError;
  return guarded([&] {
    if (phonemes) *phonemes = new plat::String();
    return kStatusOK;
  });
}

int32_t SEUseSpeechDictionary(SpeechChannel channel, const plat::Dictionary *dictionary) {
  (void)dictionary;
  return channel ? kStatusOK : kStatusParamError;
}

int32_t SECopySpeechProperty(SpeechChannel channel, const plat::String *property, const plat::Value **object) {
  if (!channel || !property) return kStatusParamError;
  return guarded([&] {
    plat::system_log(LOG_DEBUG, "%ld SECopySpeechProperty property '%s'", reinterpret_cast<long>(channel),
                     property->utf8().c_str());
    // Stays null when a property succeeds without a value, for example a mode other than 0 or 1;
    // *object is then not written.
    plat::Value *out = nullptr;
    int64_t status = channel->copyProperty(*property, &out);
    // copyProperty hands over ownership, so a value the caller gave no place for must be deleted
    // here or it would leak.
    if (out) {
      if (object)
        *object = out;
      else
        delete out;
    }
    return status;
  });
}

int32_t SESetSpeechProperty(SpeechChannel channel, const plat::String *property, const plat::Value *object) {
  if (!channel || !property) return kStatusParamError;
  return guarded([&] { return channel->setProperty(*property, object); });
}

}  // extern "C"
