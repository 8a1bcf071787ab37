/*
 * Rejects null pointers and a size below the struct's before touching the output; a larger size is
 * accepted, and length still reports the struct's own.
 */
#include "host/platform/platform_speech.h"

namespace qn::gen::platform {

int32_t GetVoiceDescription(const VoiceSpec *voice, VoiceDescription *description, int64_t size) {
  if (!voice || !description || size < static_cast<int64_t>(sizeof(VoiceDescription)))
    return kSpeechServiceParamError;
  *description = VoiceDescription{};
  description->length = static_cast<int32_t>(sizeof(VoiceDescription));
  description->voice = *voice;
  description->version = 1;
  return 0;
}

}  // namespace qn::gen::platform
