// The reverb model: a Schroeder-Moorer reverberator of eight parallel comb filters with a
// low-pass in their feedback, then four allpass filters in series, per channel (the published
// "Freeverb" layout). The delay lengths depend on the sample rate only in one way: exactly
// 16000 Hz takes the usual lengths divided by three (truncated); every other rate takes the
// usual lengths, which are those of 44100 Hz.
//
// All delay storage lives inside the revmodel object (about 100 KB, no allocation), so callers
// build one on the stack (or the heap) for one buffer and run it over that buffer; every
// buffer thus starts from silence and its tail is cut at its end.
//
// Controls are stored scaled: room size as v x 0.28 + 0.7, damping as v x 0.4, wet as v x 3,
// dry as v x 2; the getters undo the scaling. Freeze mode (mode >= 0.5) mutes the input and lets
// the combs recirculate without loss or damping.
//
// In-place mono use (one array as all four pointers, skip 1): the input is 2x x gain and the
// value left in the array is outR wet_same + outL wet_cross + dry (outL wet_same + outR wet_cross
// + x dry), because the right input is read after the left output was written.
//
// Plain classes without virtual operations; no flat functions of their own (the effects and the
// prosody-modification manager use them).
#ifndef QN_SYNTH_QNDSP_REVERB_H
#define QN_SYNTH_QNDSP_REVERB_H

#include <stdint.h>

#ifdef __cplusplus

namespace qn::dnn::reverb {

// One comb filter over a buffer it does not own.
class comb {
 public:
  comb() = default;
  void setbuffer(float *buf, int size);
  void mute();
  void setdamp(float val);
  float getdamp() const { return damp1; }
  void setfeedback(float val) { feedback = val; }
  float getfeedback() const { return feedback; }

  // y = buffer[index]; low-pass = y undamp + low-pass damp; buffer[index] = x + low-pass
  // feedback; the index advances with wrap-around. Returns y.
  inline float process(float input) {
    const float output = buffer[bufidx];
    filterstore = (output * damp2) + (filterstore * damp1);
    buffer[bufidx] = input + (filterstore * feedback);
    if (++bufidx >= bufsize) bufidx = 0;
    return output;
  }

 private:
  float feedback = 0.0f;
  float filterstore = 0.0f;  // the low-pass state
  float damp1 = 0.0f;        // damp
  float damp2 = 0.0f;        // undamp = 1 - damp
  float *buffer = nullptr;
  int bufsize = 0;
  int bufidx = 0;
};

// One allpass filter over a buffer it does not own.
class allpass {
 public:
  allpass() = default;
  void setbuffer(float *buf, int size);
  void mute();
  void setfeedback(float val) { feedback = val; }
  float getfeedback() const { return feedback; }

  // b = buffer[index]; output = b - x; buffer[index] = x + b feedback; the index advances.
  inline float process(float input) {
    const float bufout = buffer[bufidx];
    const float output = -input + bufout;
    buffer[bufidx] = input + (bufout * feedback);
    if (++bufidx >= bufsize) bufidx = 0;
    return output;
  }

 private:
  float feedback = 0.0f;
  float *buffer = nullptr;
  int bufsize = 0;
  int bufidx = 0;
};

constexpr int kNumCombs = 8;
constexpr int kNumAllpasses = 4;
// The usual (44100 Hz) delay lengths; the right channel's are these plus the stereo spread.
constexpr int kStereoSpread = 23;
constexpr int kCombTuning[kNumCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[kNumAllpasses] = {556, 441, 341, 225};

class revmodel {
 public:
  // Filters with the delay lengths of srate, allpass feedback 0.5, mode 0, wet 1/3 (stored 1),
  // room size 0.5 (stored 0.84), dry 0, damping 0.5 (stored 0.2), width 1; all buffers muted.
  explicit revmodel(int32_t srate);
  revmodel(const revmodel &) = delete;
  revmodel &operator=(const revmodel &) = delete;

  void mute();
  // count samples, every pointer stepping by skip; processreplace writes the outputs,
  // processmix adds to them.
  void processreplace(float *inputL, float *inputR, float *outputL, float *outputR, int64_t count,
                      int skip);
  void processmix(float *inputL, float *inputR, float *outputL, float *outputR, int64_t count,
                  int skip);

  void setroomsize(float value);
  float getroomsize() const;
  void setdamp(float value);
  float getdamp() const;
  void setwet(float value);
  float getwet() const;
  void setdry(float value);
  float getdry() const;
  void setwidth(float value);
  float getwidth() const;
  void setmode(float value);
  float getmode() const;

  // The delay length of comb i (0 .. 7) or allpass i (0 .. 3) of a channel (0 left, 1 right).
  int comblength(int channel, int i) const { return comb_len[channel][i]; }
  int allpasslength(int channel, int i) const { return allpass_len[channel][i]; }
  float wetsame() const { return wet1; }
  float wetcross() const { return wet2; }
  float inputgain() const { return gain; }

 private:
  void update();
  template <bool Mix>
  void process(float *inputL, float *inputR, float *outputL, float *outputR, int64_t count, int skip);

  float gain;
  float roomsize, roomsize1;
  float damp, damp1;
  float wet, wet1, wet2;
  float dry;
  float width;
  float mode;

  comb combL[kNumCombs], combR[kNumCombs];
  allpass allpassL[kNumAllpasses], allpassR[kNumAllpasses];
  int comb_len[2][kNumCombs];
  int allpass_len[2][kNumAllpasses];

  // Delay storage, each sized for the usual length of its filter.
  float bufcomb[2][kNumCombs][kCombTuning[kNumCombs - 1] + kStereoSpread];
  float bufallpass[2][kNumAllpasses][kAllpassTuning[0] + kStereoSpread];
};

}  // namespace qn::dnn::reverb

#endif

#endif
