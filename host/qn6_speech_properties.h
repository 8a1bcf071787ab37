// The keys and values through which the speech services read and change a synthesizer's settings
// (SECopySpeechProperty, SESetSpeechProperty), the options of a speak request and the statuses
// the plug-in answers. Keys are matched by exact comparison of their text; these texts are the
// ones the plug-in and its hosts agree on.
//
// Values travel as platform values: numbers of a stated type, strings, URLs and dictionaries.
// Callbacks and the reference constant arrive as pointer-sized numbers. A value the plug-in hands
// out (a copied property) is a new object that the caller deletes.
//
// The output file the synthesizer makes itself (sDefaultAudioFormat): AIFF, linear PCM at 48000
// Hz, one channel, 16-bit signed big-endian samples.
#ifndef QN_HOST_QN6_SPEECH_PROPERTIES_H
#define QN_HOST_QN6_SPEECH_PROPERTIES_H

#include <cstdint>

#include "host/platform/platform_audio.h"

// Properties.
inline constexpr char kSpeechInputModeProperty[] = "kSpeechInputModeProperty";
inline constexpr char kSpeechCharacterModeProperty[] = "kSpeechCharacterModeProperty";
inline constexpr char kSpeechNumberModeProperty[] = "kSpeechNumberModeProperty";
inline constexpr char kSpeechRateProperty[] = "kSpeechRateProperty";
inline constexpr char kSpeechPitchBaseProperty[] = "kSpeechPitchBaseProperty";
inline constexpr char kSpeechPitchModProperty[] = "kSpeechPitchModProperty";
inline constexpr char kSpeechVolumeProperty[] = "kSpeechVolumeProperty";
inline constexpr char kSpeechStatusProperty[] = "kSpeechStatusProperty";
inline constexpr char kSpeechCommandDelimiterProperty[] = "kSpeechCommandDelimiterProperty";
inline constexpr char kSpeechRefConProperty[] = "kSpeechRefConProperty";
inline constexpr char kSpeechOutputToFileURLProperty[] = "kSpeechOutputToFileURLProperty";
inline constexpr char kSpeechOutputToExtAudioFileProperty[] = "kSpeechOutputToExtAudioFileProperty";
inline constexpr char kSpeechOutputToAudioDeviceProperty[] = "kSpeechOutputToAudioDeviceProperty";
inline constexpr char kSpeechSpeechDoneCallBack[] = "kSpeechSpeechDoneCallBack";
inline constexpr char kSpeechSyncCallBack[] = "kSpeechSyncCallBack";
inline constexpr char kSpeechWordCFCallBack[] = "kSpeechWordCFCallBack";
inline constexpr char kSpeechTextDoneCallBack[] = "kSpeechTextDoneCallBack";
inline constexpr char kSpeechPhonemeCallBack[] = "kSpeechPhonemeCallBack";
inline constexpr char kSpeechErrorCFCallBack[] = "kSpeechErrorCFCallBack";
inline constexpr char kSpeechResetProperty[] = "kSpeechResetProperty";
// The live output's audio unit and audio graph (pointer-sized numbers) and its offline-rendering
// switch (8-bit number in, 32-bit number out).
inline constexpr char kSpeechAudioUnitProperty[] = "aunt";
inline constexpr char kSpeechAudioGraphProperty[] = "augr";
inline constexpr char kSpeechOfflineModeProperty[] = "offl";

// Mode values.
inline constexpr char kSpeechModeText[] = "kSpeechModeText";
inline constexpr char kSpeechModeNormal[] = "kSpeechModeNormal";
inline constexpr char kSpeechModeLiteral[] = "kSpeechModeLiteral";

// Keys of the status dictionary (32-bit numbers) and of the delimiter dictionary (strings).
inline constexpr char kSpeechStatusOutputBusy[] = "kSpeechStatusOutputBusy";
inline constexpr char kSpeechStatusOutputPaused[] = "kSpeechStatusOutputPaused";
inline constexpr char kSpeechStatusNumberOfCharactersLeft[] = "kSpeechStatusNumberOfCharactersLeft";
inline constexpr char kSpeechStatusPhonemeCode[] = "kSpeechStatusPhonemeCode";
inline constexpr char kSpeechCommandPrefix[] = "kSpeechCommandPrefix";
inline constexpr char kSpeechCommandSuffix[] = "kSpeechCommandSuffix";

// Options of a speak request (booleans; an absent key is false).
inline constexpr char kSpeechNoEndingProsody[] = "kSpeechNoEndingProsody";
inline constexpr char kSpeechNoSpeechInterrupt[] = "kSpeechNoSpeechInterrupt";
inline constexpr char kSpeechPreflightThenPause[] = "kSpeechPreflightThenPause";

// Where a stop or a pause takes effect.
enum QN6SpeechBoundary : int32_t {
  kSpeechBoundaryImmediate = 0,
  kSpeechBoundaryEndOfWord = 1,
  kSpeechBoundaryEndOfSentence = 2,
};

// Statuses of the entry points.
enum QN6SpeechStatus : int32_t {
  kStatusOK = 0,
  kStatusParamError = -50,        // no synthesizer, or an argument the call cannot use
  kStatusAudioOutputFailed = -200,  // the request's audio output could not be opened
  kStatusUnknownProperty = -231,  // a property key the synthesizer does not handle
  kStatusNoSynthFound = -240,     // no engine
  kStatusSynthOpenFailed = -241,  // the synthesizer could not be made
  kStatusSynthBusy = -242,        // speaking, and the request may not interrupt
  kStatusVoiceNotFound = -244,    // the voice did not load, or no channel opened on it
};

extern const qn::gen::platform::AudioFormat sDefaultAudioFormat;

#endif
