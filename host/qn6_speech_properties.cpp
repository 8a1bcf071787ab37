/*
 * Reads and changes a synthesizer's settings, callbacks and audio output by text key. Both methods
 * compare the key with one constant after another and answer kStatusUnknownProperty when none
 * matches. Speech settings are read and written under settingsLock, while the audio output and its
 * target are handled on queue, through sync() calls that finish before the method returns. A
 * change of target first disposes of the current sound channel, then stores the new target.
 */
#include "host/qn6_speech_properties.h"

#include "host/platform/platform_audio_file.h"
#include "host/qn6_orvanelle_synthesizer.h"

namespace plat = qn::gen::platform;
using plat::String;
using plat::Value;

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be local to this file. AIFF keeps linear PCM big-endian, hence the byte order.
// One second takes 48000 * 2 = 96000 bytes.
const plat::AudioFormat sDefaultAudioFormat = [] {
  plat::AudioFormat f;
  f.sample_rate = 48000;
  f.channels = 1;
  f.bits_per_channel = 16;
  f.big_endian = true;
  return f;
}();

namespace {

// The caller owns the result. A mode other than 0 or 1 gives null, which copyProperty reports as
// success without a value.
Value *modeValue(int32_t mode) {
  if (mode == 0) return new Value(Value::string(String::literal(kSpeechModeNormal)));
  if (mode == 1) return new Value(Value::string(String::literal(kSpeechModeLiteral)));
  return nullptr;
}

// kSpeechModeLiteral 1, kSpeechModeNormal 0, anything else no change.
void setMode(const Value *value, int32_t *mode) {
  const String *s = value ? value->as_string() : nullptr;
  if (!s) return;
  if (s->equals_ascii(kSpeechModeLiteral)) *mode = 1;
  if (s->equals_ascii(kSpeechModeNormal)) *mode = 0;
}

Value delimiterValue(const std::optional<String> &delim) {
  // An absent delimiter (after "dlim" without one) reads as the empty string.
  return Value::string(delim ? *delim : String());
}

// A key that is missing or holds no string gives nullopt, while an empty string is kept as a
// present delimiter; both read back as empty through delimiterValue.
std::optional<String> delimiterOf(const plat::Dictionary &d, const char *key) {
  const Value *v = d.get(key);
  const String *s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

}  // namespace

// *result is written only when there is a value to give, and the caller then owns it. Otherwise it
// keeps its old content, even with kStatusOK, so the caller must set it to null beforehand.
int64_t QN6OrvanelleSynthesizer::copyProperty(const String &key, Value **result) {
  if (!result) return kStatusParamError;
  auto is = [&](const char *k) { return key.equals_ascii(k); };
  Value *out = nullptr;
  if (is(kSpeechInputModeProperty)) {
    out = new Value(Value::string(String::literal(kSpeechModeText)));
  } else if (is(kSpeechCharacterModeProperty) || is(kSpeechNumberModeProperty)) {
    std::lock_guard<std::mutex> lk(settingsLock);
    out = modeValue(is(kSpeechCharacterModeProperty) ? settings.speakMode.charMode : settings.speakMode.nmbrMode);
  } else if (is(kSpeechRateProperty) || is(kSpeechPitchBaseProperty) || is(kSpeechVolumeProperty)) {
    std::lock_guard<std::mutex> lk(settingsLock);
    float v = is(kSpeechRateProperty) ? settings.speechRate : is(kSpeechPitchBaseProperty) ? settings.pitchBase : settings.volume;
    out = new Value(Value::number_float(v));
  } else if (is(kSpeechPitchModProperty)) {
    // Reads as 0 whatever was set, because setProperty accepts this key without storing anything.
    out = new Value(Value::number_float(0.0f));
  } else if (is(kSpeechStatusProperty)) {
    // Loaded once so that both flags describe the same moment; with two loads a pause in between
    // could show busy and paused together. A requested pause still counts as busy (1, 0) until the
    // state is kSynthPaused (0, 1).
    int32_t s = synthState.load();
    plat::Dictionary d;
    d.set(kSpeechStatusOutputBusy, Value::number_int32(s == kSynthSpeaking || s == kSynthStopRequested || s == kSynthPauseRequested ? 1 : 0));
    d.set(kSpeechStatusOutputPaused, Value::number_int32(s == kSynthPaused ? 1 : 0));
    d.set(kSpeechStatusNumberOfCharactersLeft, Value::number_int32(0));
    d.set(kSpeechStatusPhonemeCode, Value::number_int32(0));
    out = new Value(Value::dictionary(std::move(d)));
  } else if (is(kSpeechAudioUnitProperty) || is(kSpeechAudioGraphProperty) || is(kSpeechOfflineModeProperty)) {
    // Comes first because the answers below are read from audioOutput. That may still be null
    // afterwards: the unit and graph then read as null pointers and the offline switch as 0.
    createSoundChannel(true);
    queue->sync([&] {
      if (is(kSpeechAudioUnitProperty))
        out = new Value(Value::number_pointer(reinterpret_cast<intptr_t>(audioOutput ? audioOutput->getSourceUnit() : nullptr)));
      else if (is(kSpeechAudioGraphProperty))
        out = new Value(Value::number_pointer(reinterpret_cast<intptr_t>(audioOutput ? audioOutput->getSourceGraph() : nullptr)));
      else
        out = new Value(Value::number_int32(audioOutput && audioOutput->offlineProcessing() ? 1 : 0));
    });
  } else if (is(kSpeechCommandDelimiterProperty)) {
    std::lock_guard<std::mutex> lk(settingsLock);
    plat::Dictionary d;
    d.set(kSpeechCommandPrefix, delimiterValue(settings.openDelim));
    d.set(kSpeechCommandSuffix, delimiterValue(settings.closeDelim));
    out = new Value(Value::dictionary(std::move(d)));
  } else {
    return kStatusUnknownProperty;
  }
  if (out) *result = out;
  return kStatusOK;
}

// What a null value means depends on the key: it clears a callback or the external audio file,
// leaves a mode as it was, and is kStatusParamError where a number is required, as for the rate,
// the device or the reference constant.
int64_t QN6OrvanelleSynthesizer::setProperty(const String &key, const Value *value) {
  auto is = [&](const char *k) { return key.equals_ascii(k); };
  auto readFloat = [&](float *target) -> int64_t {
    float v;
    // Converted before the lock is taken, so a value that is no number leaves the setting
    // unchanged.
    if (!value || !value->get_float(&v)) return kStatusParamError;
    std::lock_guard<std::mutex> lk(settingsLock);
    *target = v;
    return kStatusOK;
  };
  auto readPointer = [&](intptr_t *v) { return value && value->get_pointer(v); };

  if (is(kSpeechRateProperty)) return readFloat(&settings.speechRate);
  if (is(kSpeechPitchBaseProperty)) return readFloat(&settings.pitchBase);
  if (is(kSpeechVolumeProperty)) return readFloat(&settings.volume);
  if (is(kSpeechInputModeProperty) || is(kSpeechErrorCFCallBack) || is(kSpeechPitchModProperty)) return kStatusOK;
  if (is(kSpeechCharacterModeProperty) || is(kSpeechNumberModeProperty)) {
    std::lock_guard<std::mutex> lk(settingsLock);
    setMode(value, is(kSpeechCharacterModeProperty) ? &settings.speakMode.charMode : &settings.speakMode.nmbrMode);
    return kStatusOK;
  }
  if (is(kSpeechRefConProperty)) {
    intptr_t v;
    if (!readPointer(&v)) return kStatusParamError;
    clientRefCon = v;
    return kStatusOK;
  }
  if (is(kSpeechOutputToFileURLProperty)) {
    // Happens before the value is looked at, so a null value also ends the current sound channel.
    disposeSoundChannel();
    if (!value || value->is_null()) return kStatusOK;
    const plat::URL *url = value->as_url();
    plat::ConvertingAudioFile *file = nullptr;
    // A value that is no URL ends up like a file that cannot be created: file stays null,
    // audioFileRef becomes -1 and the answer is still kStatusOK.
    int status = url ? plat::ConvertingAudioFile::create(*url, plat::AudioFileType::AIFF, sDefaultAudioFormat, true, &file)
                     : plat::kAudioParamError;
    queue->sync([&] {
      if (status == 0 && file) {
        // The pointer is kept as a number, next to the special values 0 for no file and -1 for
        // discarded audio. audioFileOwned marks the file as created here, not handed in by the
        // host.
        audioFileRef = reinterpret_cast<intptr_t>(file);
        audioFileOwned = true;
      } else {
        // Not reported: the next request's audio is discarded.
        audioFileRef = -1;
      }
    });
    return kStatusOK;
  }
  if (is(kSpeechOutputToExtAudioFileProperty)) {
    intptr_t v = 0;
    // Checked before the sound channel is disposed of, so an unusable value leaves the current
    // output alone. A null value passes with v at 0, meaning no file.
    if (value && !value->is_null() && !readPointer(&v)) return kStatusParamError;
    disposeSoundChannel();
    queue->sync([&] { audioFileRef = v; });
    return kStatusOK;
  }
  if (is(kSpeechOutputToAudioDeviceProperty)) {
    int32_t device;
    if (!value || !value->get_int32(&device)) return kStatusParamError;
    bool same = false;
    // The device counts as unchanged only while no file is the target: with device 5 stored and a
    // file selected, asking for 5 again still goes on to dispose of the channel. The signed number
    // is compared as unsigned, so -1 stands for 4294967295.
    queue->sync([&] { same = audioFileRef == 0 && static_cast<uint32_t>(device) == audioDevice; });
    if (same) return kStatusOK;
    disposeSoundChannel();
    queue->sync([&] { audioDevice = static_cast<uint32_t>(device); });
    return kStatusOK;
  }
  if (is(kSpeechOfflineModeProperty)) {
    int8_t flag;
    if (!value || !value->get_int8(&flag)) return kStatusParamError;
    // The switch is held by audioOutput, so the output has to be created before the flag can be
    // applied; any non-zero flag turns it on.
    createSoundChannel(true);
    queue->sync([&] {
      if (audioOutput) audioOutput->setOfflineProcessing(flag != 0);
    });
    return kStatusOK;
  }
  if (is(kSpeechSpeechDoneCallBack) || is(kSpeechSyncCallBack) || is(kSpeechWordCFCallBack) ||
      is(kSpeechTextDoneCallBack) || is(kSpeechPhonemeCallBack)) {
    // Stays 0 for a null value, which clears the callback; a value that holds no pointer is
    // refused before any callback changes.
    intptr_t v = 0;
    if (value && !value->is_null() && !readPointer(&v)) return kStatusParamError;
    if (is(kSpeechSpeechDoneCallBack)) speechDoneCallback = reinterpret_cast<SpeechDoneProcPtr>(v);
    if (is(kSpeechSyncCallBack)) syncCallback = reinterpret_cast<SpeechSyncProcPtr>(v);
    if (is(kSpeechWordCFCallBack)) wordCallback = reinterpret_cast<SpeechWordCFProcPtr>(v);
    if (is(kSpeechTextDoneCallBack)) textDoneCallback = reinterpret_cast<SpeechTextDoneProcPtr>(v);
    if (is(kSpeechPhonemeCallBack)) phonemeCallback = reinterpret_cast<SpeechPhonemeProcPtr>(v);
    return kStatusOK;
  }
  if (is(kSpeechResetProperty)) {
    reset();
    return kStatusOK;
  }
  if (is(kSpeechCommandDelimiterProperty)) {
    const plat::Dictionary *d = value ? value->as_dictionary() : nullptr;
    if (!d) return kStatusParamError;
    std::lock_guard<std::mutex> lk(settingsLock);
    // Both delimiters change under one lock, so copyProperty cannot pair a new prefix with an old
    // suffix. A key absent from the dictionary removes its delimiter instead of keeping the
    // previous one.
    settings.openDelim = delimiterOf(*d, kSpeechCommandPrefix);
    settings.closeDelim = delimiterOf(*d, kSpeechCommandSuffix);
    return kStatusOK;
  }
  return kStatusUnknownProperty;
}
