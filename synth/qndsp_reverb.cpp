/*
 * Adds reverberation to float audio by running the sum of both inputs through a bank of comb
 * filters and a chain of allpass filters per channel. The constructor points each filter at a
 * slice of the model's own storage, sets the starting controls and clears the delays. The setters
 * store scaled controls, and those that affect derived values go through update(), which pushes
 * feedback and damping into the combs and works out the wet gains. process() then reads only those
 * derived values, so a control changed between two calls takes effect from the next sample.
 */
#include "synth/qndsp_reverb.h"

#include <cstring>

namespace qn::dnn::reverb {

namespace {

constexpr float kMuted = 0.0f;
constexpr float kFixedGain = 0.015f;
constexpr float kScaleWet = 3.0f;
constexpr float kScaleDry = 2.0f;
constexpr float kScaleDamp = 0.4f;
constexpr float kScaleRoom = 0.28f;
constexpr float kOffsetRoom = 0.7f;
constexpr float kFreezeMode = 0.5f;
constexpr float kAllpassFeedback = 0.5f;

}  // namespace

void comb::setbuffer(float *buf, int size) {
  buffer = buf;
  bufsize = size;
}

// The size test keeps a filter that has not been given a buffer from passing a null pointer to
// memset.
void comb::mute() {
  if (bufsize > 0) std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(bufsize));
}

// The two weights sum to 1, so the low-pass in the feedback path has unity gain at zero frequency
// and damping takes away only the higher frequencies.
void comb::setdamp(float val) {
  damp1 = val;
  damp2 = 1.0f - val;
}

void allpass::setbuffer(float *buf, int size) {
  buffer = buf;
  bufsize = size;
}

void allpass::mute() {
  if (bufsize > 0) std::memset(buffer, 0, sizeof(float) * static_cast<size_t>(bufsize));
}

revmodel::revmodel(int32_t srate) {
  // Wide-band voices take the published lengths; 16 kHz voices a third of them, so that the
  // room sounds the same size at the lower rate.
  const int divisor = srate == 16000 ? 3 : 1;
  for (int c = 0; c < 2; ++c) {
    const int spread = c == 0 ? 0 : kStereoSpread;
    // The spread is added before the division, so it shrinks with the rate too: the first comb at
    // 16000 Hz gets 1116 / 3 = 372 samples on the left and 1139 / 3 = 379 on the right.
    for (int i = 0; i < kNumCombs; ++i) comb_len[c][i] = (kCombTuning[i] + spread) / divisor;
    for (int i = 0; i < kNumAllpasses; ++i) allpass_len[c][i] = (kAllpassTuning[i] + spread) / divisor;
  }
  // The filters keep raw pointers into this object's arrays, which is why the model must not be
  // copied.
  for (int i = 0; i < kNumCombs; ++i) {
    combL[i].setbuffer(bufcomb[0][i], comb_len[0][i]);
    combR[i].setbuffer(bufcomb[1][i], comb_len[1][i]);
  }
  for (int i = 0; i < kNumAllpasses; ++i) {
    allpassL[i].setbuffer(bufallpass[0][i], allpass_len[0][i]);
    allpassR[i].setbuffer(bufallpass[1][i], allpass_len[1][i]);
    allpassL[i].setfeedback(kAllpassFeedback);
    allpassR[i].setfeedback(kAllpassFeedback);
  }
  gain = kFixedGain;
  // These members have no initializers, and update() reads mode, wet, width, roomsize and damp, so
  // all must be set before its first call.
  roomsize = roomsize1 = damp = damp1 = wet = wet1 = wet2 = dry = width = 0.0f;
  mode = 0.0f;
  update();
  wet = 1.0f;
  update();
  roomsize = 0.84f;
  update();
  dry = 0.0f;
  damp = 0.2f;
  update();
  width = 1.0f;
  update();
  // The delay arrays start with indeterminate contents, so this clearing is required before any
  // processing. It takes effect because mode is 0 here.
  mute();
}

void revmodel::mute() {
  // In freeze mode the delay contents are the sound being held, so muting leaves them alone.
  if (getmode() >= kFreezeMode) return;
  for (int i = 0; i < kNumCombs; ++i) {
    combL[i].mute();
    combR[i].mute();
  }
  for (int i = 0; i < kNumAllpasses; ++i) {
    allpassL[i].mute();
    allpassR[i].mute();
  }
}

template <bool Mix>
void revmodel::process(float *inputL, float *inputR, float *outputL, float *outputR, int64_t count, int skip) {
  while (count-- > 0) {
    float outL = 0.0f, outR = 0.0f;
    const float input = (*inputL + *inputR) * gain;
    // The combs all get the same input and their outputs are summed, while the allpasses below
    // each take the previous one's output.
    for (int i = 0; i < kNumCombs; ++i) {
      outL += combL[i].process(input);
      outR += combR[i].process(input);
    }
    for (int i = 0; i < kNumAllpasses; ++i) {
      outL = allpassL[i].process(outL);
      outR = allpassR[i].process(outR);
    }
    // In place the right input is the left output just written: read it afterwards.
    if (Mix) {
      *outputL += outL * wet1 + outR * wet2 + *inputL * dry;
      *outputR += outR * wet1 + outL * wet2 + *inputR * dry;
    } else {
      *outputL = outL * wet1 + outR * wet2 + *inputL * dry;
      *outputR = outR * wet1 + outL * wet2 + *inputR * dry;
    }
    inputL += skip;
    inputR += skip;
    outputL += skip;
    outputR += skip;
  }
}

void revmodel::processreplace(float *inputL, float *inputR, float *outputL, float *outputR, int64_t count,
                              int skip) {
  process<false>(inputL, inputR, outputL, outputR, count, skip);
}

void revmodel::processmix(float *inputL, float *inputR, float *outputL, float *outputR, int64_t count, int skip) {
  process<true>(inputL, inputR, outputL, outputR, count, skip);
}

// Width splits the wet signal between a channel's own output and the opposite one. With wet 1,
// width 1 gives wet1 = 1 and wet2 = 0, and width 0 gives 0.5 each, which is mono.
void revmodel::update() {
  wet1 = wet * (width / 2.0f + 0.5f);
  wet2 = wet * ((1.0f - width) / 2.0f);
  if (mode >= kFreezeMode) {
    // Feedback of 1 with no damping loses nothing per pass, so the input must be silenced or the
    // level would keep growing.
    roomsize1 = 1.0f;
    damp1 = 0.0f;
    gain = kMuted;
  } else {
    roomsize1 = roomsize;
    damp1 = damp;
    gain = kFixedGain;
  }
  for (int i = 0; i < kNumCombs; ++i) {
    combL[i].setfeedback(roomsize1);
    combR[i].setfeedback(roomsize1);
    combL[i].setdamp(damp1);
    combR[i].setdamp(damp1);
  }
}

// A value of 0.5 is stored as 0.84 and 1.0 as 0.98, so values in 0 .. 1 keep the comb feedback
// below 1 and the tail decays.
void revmodel::setroomsize(float value) {
  roomsize = (value * kScaleRoom) + kOffsetRoom;
  update();
}

float revmodel::getroomsize() const { return (roomsize - kOffsetRoom) / kScaleRoom; }

void revmodel::setdamp(float value) {
  damp = value * kScaleDamp;
  update();
}

float revmodel::getdamp() const { return damp / kScaleDamp; }

void revmodel::setwet(float value) {
  wet = value * kScaleWet;
  update();
}

float revmodel::getwet() const { return wet / kScaleWet; }

// No update() is needed, since process() reads dry directly and nothing is derived from it.
void revmodel::setdry(float value) { dry = value * kScaleDry; }

float revmodel::getdry() const { return dry / kScaleDry; }

void revmodel::setwidth(float value) {
  width = value;
  update();
}

float revmodel::getwidth() const { return width; }

void revmodel::setmode(float value) {
  mode = value;
  update();
}

// Reports only whether freeze is on, as 1 or 0, and not the value that was set.
float revmodel::getmode() const { return mode >= kFreezeMode ? 1.0f : 0.0f; }

}  // namespace qn::dnn::reverb
