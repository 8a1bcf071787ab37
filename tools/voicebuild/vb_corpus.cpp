/*
 * Loads recorded sentences and measures them acoustically. The index yields manifest names; each
 * manifest is checked against itself and its audio while a Recording is filled, and Analysis then
 * turns that Recording into figures per phone and per point. Analysis relies on those checks,
 * indexing samples by phone ends and dividing by the frame shift without testing them again. Its
 * constructor bridges the gaps in F0 first, because the later measurements read the bridged track.
 */
#include "tools/voicebuild/vb_corpus.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "audio/qndr_abuf.h"
#include "audio/qndr_sigutil.h"
#include "audio/qndr_waveio.h"
#include "codec/quenlt_lpc.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_floatarray.h"

namespace voicebuild {

namespace {

// An empty file counts as read: only the string stream fails on it, not f, and the callers then
// refuse the empty text.
bool read_file(const std::string &path, std::string &out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return static_cast<bool>(f) || f.eof();
}

// Lets the smart pointer free the parsed tree on every early return of read_recording.
struct JsonDeleter {
  void operator()(cJSON *j) const { cJSON_Delete(j); }
};

// Null for an absent member; the cJSON type tests answer false for null, so callers need no
// separate check.
const cJSON *member(const cJSON *o, const char *name) { return cJSON_GetObjectItemCaseSensitive(o, name); }

bool get_string(const cJSON *o, const char *name, std::string &out) {
  const cJSON *m = member(o, name);
  if (!cJSON_IsString(m) || !m->valuestring) return false;
  out = m->valuestring;
  return true;
}

// An integer member that fits 32 bits.
bool get_int(const cJSON *o, const char *name, int32_t &out) {
  const cJSON *m = member(o, name);
  if (!cJSON_IsNumber(m)) return false;
  const double v = m->valuedouble;
  // The negated range test also refuses NaN. 16000.0 passes, 16000.5 does not, and out stays
  // untouched on refusal.
  if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Analysis frames: 25 ms windows, LSFs compared 10 ms on either side of a point.
constexpr double kWindowSeconds = 0.025;
constexpr double kFluxSeconds = 0.010;
// Consecutive pitch marks further apart than this many samples do not belong to one voiced
// stretch: the manifests place marks at most 1.3 periods apart, 260 samples at 80 Hz, and the
// concatenation joins pitch-synchronously only within 20 ms.
constexpr int32_t kMarkGap = 300;

}  // namespace

// Appends to both lists in step, so equal positions belong to one sentence. Rows ahead of a bad
// line remain in them when it returns false.
bool read_index(const std::string &dir, std::vector<std::string> &ids,
                std::vector<std::string> &manifests, std::string &error) {
  std::string text;
  if (!read_file(dir + "/index.tsv", text)) {
    error = "cannot read " + dir + "/index.tsv";
    return false;
  }
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream fl(line);
    std::string cell;
    while (std::getline(fl, cell, '\t')) f.push_back(cell);
    // Only the first and fourth cells are used and must be filled; the two between them may be
    // empty.
    if (f.size() != 4 || f[0].empty() || f[3].empty()) {
      error = dir + "/index.tsv: bad line \"" + line + "\"";
      return false;
    }
    ids.push_back(f[0]);
    manifests.push_back(f[3]);
  }
  if (ids.empty()) {
    error = dir + "/index.tsv lists no sentence";
    return false;
  }
  return true;
}

// Fills r by appending and checks words and marks against the last entry, so r has to arrive
// empty. A failure leaves it partly filled.
bool read_recording(const std::string &dir, const std::string &manifest, Recording &r,
                    std::string &error) {
  const std::string path = dir + "/" + manifest;
  std::string text;
  if (!read_file(path, text)) {
    error = "cannot read " + path;
    return false;
  }
  std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(text.data(), text.size()));
  const cJSON *j = root.get();
  std::string wav;
  int32_t samples = 0;
  if (!cJSON_IsObject(j) || !get_string(j, "id", r.id) || !get_string(j, "text", r.text) ||
      !get_string(j, "markup", r.markup) || !get_string(j, "wav", wav) ||
      !get_int(j, "sample_rate", r.rate) || !get_int(j, "samples", samples) || r.rate <= 0 ||
      samples < 0) {
    error = path + ": not a manifest";
    return false;
  }
  const cJSON *phones = member(j, "phones"), *words = member(j, "words"), *f0 = member(j, "f0"),
              *marks = member(j, "pitch_marks");
  if (!cJSON_IsArray(phones) || !cJSON_IsArray(words) || !cJSON_IsObject(f0) ||
      !cJSON_IsArray(marks)) {
    error = path + ": phones, words, f0 or pitch_marks missing";
    return false;
  }
  int32_t at = 0;
  // The phones must tile the audio, with at carrying the end of the last one. For 2000 samples,
  // 0-800 and 800-2000 pass, while a second phone starting at 810 is refused.
  for (const cJSON *p = phones->child; p; p = p->next) {
    Phone ph;
    if (!get_string(p, "phone", ph.name) || !get_int(p, "start_sample", ph.start) ||
        !get_int(p, "end_sample", ph.end) || ph.start != at || ph.end <= ph.start) {
      error = path + ": phone " + std::to_string(r.phones.size()) + " does not follow the one before";
      return false;
    }
    at = ph.end;
    r.phones.push_back(ph);
  }
  if (r.phones.empty() || at != samples) {
    error = path + ": the phones do not cover the samples";
    return false;
  }
  for (const cJSON *w = words->child; w; w = w->next) {
    Word wd;
    // Phone indices are inclusive and ascend without overlap, though phones between words may
    // belong to none: after 1-2, a word 4-5 is accepted and 2-3 is not.
    if (!get_string(w, "text", wd.text) || !get_int(w, "first_phone", wd.first) ||
        !get_int(w, "last_phone", wd.last) || wd.first < 0 || wd.last < wd.first ||
        wd.last >= static_cast<int32_t>(r.phones.size()) ||
        (!r.words.empty() && wd.first <= r.words.back().last)) {
      error = path + ": word " + std::to_string(r.words.size()) + " does not index the phones";
      return false;
    }
    r.words.push_back(wd);
  }
  const cJSON *values = member(f0, "values");
  if (!get_int(f0, "frame_shift", r.f0_shift) || r.f0_shift <= 0 || !cJSON_IsArray(values)) {
    error = path + ": no F0 track";
    return false;
  }
  for (const cJSON *v = values->child; v; v = v->next) {
    // Zero is a legal value: Analysis takes it as an unvoiced frame.
    if (!cJSON_IsNumber(v) || !(v->valuedouble >= 0.0 && v->valuedouble < 10000.0)) {
      error = path + ": bad F0 value";
      return false;
    }
    r.f0.push_back(static_cast<float>(v->valuedouble));
  }
  for (const cJSON *m = marks->child; m; m = m->next) {
    // A member that is not a number becomes -1 and so falls to the range test below.
    const double v = cJSON_IsNumber(m) ? m->valuedouble : -1.0;
    if (!(v >= 0.0 && v < samples) || (!r.marks.empty() && v <= r.marks.back())) {
      error = path + ": bad pitch mark";
      return false;
    }
    r.marks.push_back(static_cast<int32_t>(v));
  }

  QNDR_abuf *buf = QNDR_riff_load((dir + "/" + wav).c_str());
  // The length has to match because phone ends, already checked against samples, later index this
  // audio directly.
  if (!buf || buf->srate != r.rate || buf->wav_sz != samples) {
    error = dir + "/" + wav + ": not the manifest's audio";
    QNDR_abuf_delete(buf);
    return false;
  }
  r.samples.assign(buf->wav, buf->wav + buf->wav_sz);
  QNDR_abuf_delete(buf);
  return true;
}

Analysis::Analysis(const Recording &r) : r_(r) {
  // F0 with the unvoiced frames bridged.
  const size_t n = r.f0.size();
  f0i_.assign(n, 0.0f);
  // The latest voiced frame, -1 until one turns up. Frames before the first voiced one copy its
  // value, those after the final one copy that, and a track with no voiced frame stays at zero.
  int64_t last = -1;
  for (size_t i = 0; i < n; ++i) {
    if (r.f0[i] <= 0.0f) continue;
    f0i_[i] = r.f0[i];
    if (last < 0) {
      for (size_t k = 0; k < i; ++k) f0i_[k] = r.f0[i];
    } else {
      // Linear between voiced neighbours: 100, 0, 0, 130 becomes 100, 110, 120, 130.
      const double a = r.f0[static_cast<size_t>(last)], b = r.f0[i];
      const double span = static_cast<double>(i) - static_cast<double>(last);
      for (size_t k = static_cast<size_t>(last) + 1; k < i; ++k)
        f0i_[k] = static_cast<float>(a + (b - a) * (static_cast<double>(k) - static_cast<double>(last)) / span);
    }
    last = static_cast<int64_t>(i);
  }
  if (last >= 0)
    for (size_t k = static_cast<size_t>(last) + 1; k < n; ++k) f0i_[k] = r.f0[static_cast<size_t>(last)];

  const int32_t shift = r.f0_shift;
  // Averages the bridged frames whose centres lie in [a, b). With a shift of 80 the centres are
  // 40, 120, 200 and so on, so [100, 200) uses only 120. A span that holds no centre, such as
  // [130, 190), takes the frame at its middle instead.
  auto mean_f0 = [&](int32_t a, int32_t b) {
    double sum = 0.0;
    int32_t count = 0;
    for (int64_t i = a / shift; i < static_cast<int64_t>(n); ++i) {
      const int64_t centre = i * shift + shift / 2;
      if (centre >= b) break;
      if (centre < a) continue;
      sum += f0i_[static_cast<size_t>(i)];
      ++count;
    }
    return count ? static_cast<float>(sum / count) : f0_at((static_cast<int64_t>(a) + b) / 2);
  };
  for (const Phone &p : r.phones) {
    PhoneMeasure m;
    m.dur = static_cast<float>(static_cast<double>(p.end - p.start) / r.rate);
    const int32_t mid = p.start + (p.end - p.start) / 2;
    // A phone of one sample has mid equal to its start; the first half would be empty, so the
    // whole phone is used.
    m.f0h1 = mean_f0(p.start, mid > p.start ? mid : p.end);
    m.f0h2 = mean_f0(mid, p.end);
    double energy = 0.0;
    for (int32_t i = p.start; i < p.end; ++i) energy += static_cast<double>(r.samples[static_cast<size_t>(i)]) * r.samples[static_cast<size_t>(i)];
    // Mean energy per sample, so duration does not count; log1p maps pure silence to 0, where a
    // plain logarithm would diverge.
    m.lognrg = static_cast<float>(std::log1p(energy / (p.end - p.start)));
    phones_.push_back(m);
  }
  // The points units begin and end at: the middle of every phone, and both ends of pauses.
  for (const Phone &p : r.phones) {
    const int32_t mid = p.start + (p.end - p.start) / 2;
    // Keys are exact sample positions, so at() finds a middle only when it is rounded the same
    // way, down from half the phone's length.
    points_.emplace(mid, measure(mid));
    if (p.name == "pau") {
      points_.emplace(p.start, measure(p.start));
      points_.emplace(p.end, measure(p.end));
    }
  }
}

float Analysis::f0_at(int64_t sample) const {
  if (f0i_.empty()) return 0.0f;
  // Clamped to the track, as a final pause is measured at its end, one past the last sample: with
  // 10 frames of 80, sample 800 gives frame 10 and is read as 9.
  int64_t i = sample < 0 ? 0 : sample / r_.f0_shift;
  if (i >= static_cast<int64_t>(f0i_.size())) i = static_cast<int64_t>(f0i_.size()) - 1;
  return f0i_[static_cast<size_t>(i)];
}

void Analysis::lpc_at(int64_t centre, float lpc[kLsfOrder]) const {
  int32_t len = static_cast<int32_t>(kWindowSeconds * r_.rate);
  if (len > QUENLT_MAX_AUTOCORR) len = QUENLT_MAX_AUTOCORR;
  std::vector<float> frame(static_cast<size_t>(len), 0.0f);
  const int64_t first = centre - len / 2;
  const int64_t n = static_cast<int64_t>(r_.samples.size());
  // Zero outside the recording, since windows around its first and last points reach past the
  // ends.
  auto sample = [&](int64_t i) { return i >= 0 && i < n ? static_cast<float>(r_.samples[static_cast<size_t>(i)]) : 0.0f; };
  for (int32_t j = 0; j < len; ++j) {
    // Pre-emphasis flattens the spectral tilt, so that the prediction follows the formants.
    const float x = sample(first + j) - 0.97f * sample(first + j - 1);
    frame[static_cast<size_t>(j)] = static_cast<float>(x * QNDR_hanning(len, j));
  }
  float ac[kLsfOrder + 1];
  _quenlt_autocorr(frame.data(), ac, nullptr, 0, kLsfOrder, len);
  // A lag window widens the formant bandwidths a little, which keeps the roots apart on nearly
  // periodic frames.
  for (int k = 1; k <= kLsfOrder; ++k) {
    // The damping grows with the lag and leaves ac[0] alone: at 16000 Hz the factor is about
    // 0.9998 for k = 1 and 0.981 for k = 10.
    const double g = 2.0 * M_PI * 50.0 * k / r_.rate;
    ac[k] = static_cast<float>(ac[k] * std::exp(-0.5 * g * g));
  }
  _quenlt_lpc(lpc, ac, kLsfOrder);
}

void Analysis::lsf_at(int64_t centre, float out[kLsfOrder]) const {
  float lpc[kLsfOrder];
  lpc_at(centre, lpc);
  QNTP_floatarray *a = QNTP_floatarray_from_float(lpc, kLsfOrder);
  QNTP_floatarray *w = QNTP_floatarray_new();
  QNDR_lpc_to_lsp(a, kLsfOrder, w);
  // A conversion that does not deliver the full order gives zeros throughout. Otherwise radians
  // become hertz: at 16000 Hz, pi maps to 8000.
  const float *lsp = w && QNTP_floatarray_sz(w) == kLsfOrder ? static_cast<const float *>(w->data) : nullptr;
  for (int k = 0; k < kLsfOrder; ++k)
    out[k] = lsp ? static_cast<float>(lsp[k] * r_.rate / (2.0 * M_PI)) : 0.0f;
  QNTP_floatarray_delete(a);
  QNTP_floatarray_delete(w);
}

void Analysis::cepstrum_at(int64_t centre, double out[kLsfOrder + 1]) const {
  float lpc[kLsfOrder];
  lpc_at(centre, lpc);
  // A fixed gain of 1 goes in front of the coefficients, so the frame's own loudness is not
  // carried into the cepstrum.
  double gain_and_lpc[kLsfOrder + 1] = {1.0};
  for (int k = 0; k < kLsfOrder; ++k) gain_and_lpc[k + 1] = lpc[k];
  QNTP_doublearray *a = QNTP_doublearray_from_double(gain_and_lpc, kLsfOrder + 1);
  QNTP_doublearray *c = QNTP_doublearray_new();
  const bool ok = QNDR_lpc_to_mcep(a, c, 0.0) && QNTP_doublearray_sz(c) == kLsfOrder + 1;
  for (int k = 0; k <= kLsfOrder; ++k) out[k] = ok ? static_cast<const double *>(c->data)[k] : 0.0;
  QNTP_doublearray_delete(a);
  QNTP_doublearray_delete(c);
}

PointMeasure Analysis::measure(int32_t sample) const {
  PointMeasure m;
  m.f0 = f0_at(sample);
  lsf_at(sample, m.lsf);
  // The spectral change around the point: the cepstral distance of the all-pole spectra 10 ms
  // before and 10 ms after it (the gain term left out).
  const int32_t d = static_cast<int32_t>(kFluxSeconds * r_.rate);
  // At 16000 Hz the two centres lie 160 samples either side of the point, so their 400-sample
  // windows still share 80 samples.
  double before[kLsfOrder + 1], after[kLsfOrder + 1];
  cepstrum_at(static_cast<int64_t>(sample) - d, before);
  cepstrum_at(static_cast<int64_t>(sample) + d, after);
  double flux = 0.0;
  for (int k = 1; k <= kLsfOrder; ++k) flux += (before[k] - after[k]) * (before[k] - after[k]);
  m.flux = static_cast<float>(std::sqrt(flux));
  // The marks around the point: k is the first mark after it.
  const std::vector<int32_t> &mk = r_.marks;
  size_t k = 0;
  while (k < mk.size() && mk[k] <= sample) ++k;
  // A mark is reported only when the next one exists and is close enough, so the point sits inside
  // a voiced stretch; otherwise the field keeps its default. For marks 1000, 1160, 1320 and a
  // point at 1160, k is 2 and the mark is 1160.
  if (k >= 1 && k < mk.size() && mk[k] - mk[k - 1] <= kMarkGap) m.mark_at_or_before = mk[k - 1];
  // Steps back over a mark lying exactly on the point, the one case where the two results differ:
  // in the same example b becomes 1 and mark_before is 1000.
  size_t b = k;  // first mark at or after the point
  while (b > 0 && mk[b - 1] >= sample) --b;
  if (b >= 1 && b < mk.size() && mk[b] - mk[b - 1] <= kMarkGap) m.mark_before = mk[b - 1];
  return m;
}

// Points outside the prepared set are measured afresh on each call and not stored, which costs
// three spectral analyses every time.
PointMeasure Analysis::at(int32_t sample) const {
  auto it = points_.find(sample);
  return it != points_.end() ? it->second : measure(sample);
}

}  // namespace voicebuild
