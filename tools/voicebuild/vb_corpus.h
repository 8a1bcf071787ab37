// The recordings a voice is built from, as the voice builder reads them: a set's index, each
// sentence's manifest (Festival's phones with their sample times, its words, the markup that
// makes our pipeline say exactly those phones, the F0 track and the pitch marks) with its audio,
// and the measurements the voice takes from them.
//
// Measurements, all on the recording's own samples:
// - per phone: duration (seconds), the F0 of each half (the mean of the interpolated F0 track
//   over the frames centred in the half, Hz) and the log energy ln(1 + mean square of the
//   16-bit samples);
// - at a sample position (a unit's edge): the interpolated F0, twelve line spectral frequencies
//   (Hz) of a 25 ms Hann-windowed, pre-emphasised frame centred there, the spectral change
//   around it (the distance of the all-pole cepstra 10 ms before and 10 ms after it), and the
//   pitch marks a voiced join may use.
// The interpolated F0 track is the manifest's track with its unvoiced frames filled by straight
// lines between the voiced frames around them (the first and last voiced values carried to the
// ends), so that every phone has an intonation value, as the prosody targets of synthesis do.
//
// Manifests and audio are our own build's files, but they are read with every count and index
// checked: a bad sentence is refused with a message and never read past its data.
#ifndef QN_TOOLS_VOICEBUILD_VB_CORPUS_H
#define QN_TOOLS_VOICEBUILD_VB_CORPUS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace voicebuild {

// Line spectral frequencies per analysis point, and how many of them the join costs compare.
constexpr int kLsfOrder = 12;
constexpr int kLsfCompared = 6;

struct Phone {
  std::string name;
  int32_t start = 0, end = 0;  // samples [start, end)
};

struct Word {
  std::string text;
  int32_t first = 0, last = 0;  // phone indices, inclusive
};

struct Recording {
  std::string id, text, markup;
  int32_t rate = 0;
  std::vector<int16_t> samples;
  std::vector<Phone> phones;
  std::vector<Word> words;
  int32_t f0_shift = 0;        // samples per F0 frame
  std::vector<float> f0;       // Hz per frame, 0 where unvoiced
  std::vector<int32_t> marks;  // pitch marks, rising
};

// The sentences of a set in index order: ids and manifest paths relative to the set's folder.
bool read_index(const std::string &dir, std::vector<std::string> &ids,
                std::vector<std::string> &manifests, std::string &error);

// One sentence: its manifest and the WAV file it names. The phones must cover the samples
// without gaps, the words index phones, the marks lie inside the samples.
bool read_recording(const std::string &dir, const std::string &manifest, Recording &r,
                    std::string &error);

struct PhoneMeasure {
  float dur = 0.0f;
  float f0h1 = 0.0f, f0h2 = 0.0f;
  float lognrg = 0.0f;
};

struct PointMeasure {
  float f0 = 0.0f;
  float lsf[kLsfOrder] = {};
  float flux = 0.0f;
  // The pitch mark at or before the point and the last one before it, each 0 (none) unless the
  // point lies inside a voiced stretch: a mark on either side, no further apart than a voiced
  // join can bridge.
  int32_t mark_at_or_before = 0, mark_before = 0;
};

class Analysis {
 public:
  explicit Analysis(const Recording &r);
  const std::vector<PhoneMeasure> &phones() const { return phones_; }
  const std::vector<float> &f0() const { return f0i_; }  // interpolated, per frame
  // The interpolated F0 at a sample.
  float f0_at(int64_t sample) const;
  // The measurements at a sample: those of the unit edges (phone middles, pause ends) are made
  // once, when the analysis is made, others when asked.
  PointMeasure at(int32_t sample) const;

 private:
  PointMeasure measure(int32_t sample) const;
  void lpc_at(int64_t centre, float lpc[kLsfOrder]) const;
  void lsf_at(int64_t centre, float out[kLsfOrder]) const;
  void cepstrum_at(int64_t centre, double out[kLsfOrder + 1]) const;
  const Recording &r_;
  std::vector<float> f0i_;
  std::vector<PhoneMeasure> phones_;
  std::map<int32_t, PointMeasure> points_;
};

}  // namespace voicebuild

#endif
