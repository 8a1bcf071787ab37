// What the plug-in asks of the speech services that load it: the record that names a voice (a
// creator and an id, two 32-bit codes) and the description of a voice. Where no speech service
// keeps a table of installed voices, a voice's description is made from that naming record alone:
// its voice id is the record's id, so the id the caller chose is the voice code the
// plug-in compares with its voices.
#ifndef QN_HOST_PLATFORM_PLATFORM_SPEECH_H
#define QN_HOST_PLATFORM_PLATFORM_SPEECH_H

#include <cstdint>

namespace qn::gen::platform {

struct VoiceSpec {
  uint32_t creator = 0;
  uint32_t id = 0;
};

struct VoiceDescription {
  int32_t length = 0;  // bytes of the record
  VoiceSpec voice;
  int32_t version = 0;
};

enum SpeechServiceStatus : int32_t {
  kSpeechServiceParamError = -50,  // no voice record, or too small a description
};

// Fills *description (of size bytes) for the voice; 0, or kSpeechServiceParamError.
int32_t GetVoiceDescription(const VoiceSpec *voice, VoiceDescription *description, int64_t size);

}  // namespace qn::gen::platform

#endif
