// The plug-in's entry points: the twelve functions, with C linkage, that the speech services call
// and that the shared library libqn_plugin.so exports (nothing else of it is visible). A channel
// handle is a synthesizer (host/qn6_orvanelle_synthesizer.h); the host's callbacks receive it
// first. Strings, values, dictionaries and the bundle are the platform layer's
// (host/platform/platform_string.h, platform_value.h); a host loading the library builds them with
// its own copy of that layer. A value or string the plug-in hands out is a new object that the
// host deletes. Property keys and statuses: host/qn6_speech_properties.h.
//
// Every entry point answers kStatusParamError for a null channel (SEOpenSpeechChannel and
// SEWillUnloadBundle take none) and lets no exception out.
#ifndef QN_HOST_QN6_PLUGIN_H
#define QN_HOST_QN6_PLUGIN_H

#include <cstdint>

#include "host/platform/platform_speech.h"
#include "host/platform/platform_string.h"
#include "host/platform/platform_value.h"
#include "host/qn6_orvanelle_synthesizer.h"
#include "host/qn6_speech_properties.h"

extern "C" {

// A new synthesizer in *channel: 0, or kStatusSynthOpenFailed. With a null pointer the new
// synthesizer goes again at once (and the answer is 0).
int32_t SEOpenSpeechChannel(SpeechChannel *channel);
// Chooses the voice (from the bundle's Contents/Resources): 0 or a status of useVoice.
int32_t SEUseVoice(SpeechChannel channel, const qn::gen::platform::VoiceSpec *voice,
                   const qn::gen::platform::Bundle *bundle);
// Closes and frees the synthesizer: 0 (the handle is invalid afterwards).
int32_t SECloseSpeechChannel(SpeechChannel channel);
// Boundaries: QN6SpeechBoundary. 0.
int32_t SEStopSpeechAt(SpeechChannel channel, int32_t whereToStop);
int32_t SEPauseSpeechAt(SpeechChannel channel, int32_t whereToPause);
int32_t SEContinueSpeech(SpeechChannel channel);
int32_t SEWillUnloadBundle(void);
// Speaks the text; options (may be null) hold kSpeechNoEndingProsody, kSpeechNoSpeechInterrupt
// and kSpeechPreflightThenPause as booleans. 0, kStatusSynthBusy, or kStatusAudioOutputFailed
// when the audio output the request needs does not open.
int32_t SESpeakCFString(SpeechChannel channel, const qn::gen::platform::String *text,
                        const qn::gen::platform::Dictionary *options);
// Converts nothing: *phonemes becomes a new empty string. 0.
int32_t SECopyPhonemesFromText(SpeechChannel channel, const qn::gen::platform::String *text,
                               const qn::gen::platform::String **phonemes);
int32_t SEUseSpeechDictionary(SpeechChannel channel, const qn::gen::platform::Dictionary *dictionary);
// *object becomes a new value (deleted by the host), or stays untouched when the property has
// none to give: 0, kStatusUnknownProperty or kStatusParamError.
int32_t SECopySpeechProperty(SpeechChannel channel, const qn::gen::platform::String *property,
                             const qn::gen::platform::Value **object);
int32_t SESetSpeechProperty(SpeechChannel channel, const qn::gen::platform::String *property,
                            const qn::gen::platform::Value *object);

}  // extern "C"

// The entry points' types, for a host that looks them up in the loaded library.
using SEOpenSpeechChannelFn = decltype(&SEOpenSpeechChannel);
using SEUseVoiceFn = decltype(&SEUseVoice);
using SECloseSpeechChannelFn = decltype(&SECloseSpeechChannel);
using SEStopSpeechAtFn = decltype(&SEStopSpeechAt);
using SEPauseSpeechAtFn = decltype(&SEPauseSpeechAt);
using SEContinueSpeechFn = decltype(&SEContinueSpeech);
using SEWillUnloadBundleFn = decltype(&SEWillUnloadBundle);
using SESpeakCFStringFn = decltype(&SESpeakCFString);
using SECopyPhonemesFromTextFn = decltype(&SECopyPhonemesFromText);
using SEUseSpeechDictionaryFn = decltype(&SEUseSpeechDictionary);
using SECopySpeechPropertyFn = decltype(&SECopySpeechProperty);
using SESetSpeechPropertyFn = decltype(&SESetSpeechProperty);

#endif
