// Signal tracks: the join-smoothing operations. Energy next to a join, time-warps of the end of
// the audio joined so far and of the start of the next unit, and the cross-fades that join them.
//
// Ramp resampling. A region of N samples is resampled so that its local stretch (output samples
// per input sample) moves linearly from r0 at its start to r1 at its end. With a = (r1 - r0) / N
// the output position k maps to the input position t solving k = r0 t + a t^2 / 2, that is
// t = (sqrt(2 a k + r0^2) - r0) / a (t = k / r0 when a is 0), and the region's output length is
// r0 N + a N^2 / 2 = N (r0 + r1) / 2. Samples between input positions are interpolated linearly.
#include <cmath>
#include <vector>

#include "audio/qndr_track.h"

namespace {

struct Ramp {
  float r0 = 1.0f;
  float a = 0.0f;
  double length = 0.0;  // real output length
};

// 0.5 a q q, the stretch's growth over q samples, in single precision as the lengths are kept.
float ramp_offset(float a, int64_t q) {
  float fq = static_cast<float>(q);
  return 0.5f * a * fq * fq;
}

Ramp ramp_of(int64_t n, float r0, float r1) {
  Ramp r;
  r.r0 = r0;
  if (n <= 0) return r;
  r.a = (r1 - r0) / static_cast<float>(n);
  r.length = static_cast<double>(r0 * static_cast<float>(n)) + static_cast<double>(ramp_offset(r.a, n));
  return r;
}

// x[i] + (t - i)(x[i + 1] - x[i]) while i is below the interpolation limit (and x[i + 1] exists),
// else x[i]; i is held inside the n samples.
float interpolate(const float *x, int64_t n, float t, int64_t limit) {
  int64_t i = std::isnan(t) || t < 0.0f ? 0 : static_cast<int64_t>(t);
  if (i > n - 1) i = n - 1;
  if (i < limit && i + 1 < n) return x[i] + (t - static_cast<float>(i)) * (x[i + 1] - x[i]);
  return x[i];
}

// Output position k of the ramp as an input position, in single precision.
float ramp_position(const Ramp &r, int64_t k) {
  if (r.a == 0.0f) return static_cast<float>(static_cast<double>(k) / r.r0);
  return static_cast<float>(
      (std::sqrt(2.0 * r.a * static_cast<double>(k) + static_cast<double>(r.r0) * r.r0) - r.r0) / r.a);
}

// Resamples n samples of x by the ramp, for output positions k below limit; src_below counts
// the outputs whose source index lies below that many samples.
void ramp_resample(const float *x, int64_t n, const Ramp &r, double limit, std::vector<float> *out,
                   int64_t below = 0, int64_t *src_below = nullptr) {
  if (n <= 0) return;
  for (int64_t k = 0; k < limit; ++k) {
    float t = ramp_position(r, k);
    out->push_back(interpolate(x, n, t, n - 1));
    if (src_below && static_cast<int64_t>(t) < below) ++*src_below;
  }
}

// trunc(m x r) samples of a uniform resampling by r; x holds available samples from the start.
void uniform_resample(const float *x, int64_t m, int64_t available, int64_t limit, float r,
                      std::vector<float> *out) {
  int64_t count = static_cast<int64_t>(static_cast<double>(m) * r);
  for (int64_t k = 0; k < count && available > 0; ++k)
    out->push_back(interpolate(x, available, static_cast<float>(static_cast<double>(k) / r), limit));
}

// Hann cross-fade weights for position i of an overlap of m samples: the falling and the rising
// half of a Hann window of 2m - 1 points, so that the two add up to 1 at every sample (the
// rising half is the falling half read backwards). A window of one sample would divide 0 by 0;
// its length is taken as 1, so that both weights are 1 there.
double fade_out(int64_t i, int64_t m) {
  double d = m > 1 ? 2.0 * m - 2.0 : 1.0;
  return 0.5 + 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / d);
}
double fade_in(int64_t i, int64_t m) {
  double d = m > 1 ? 2.0 * m - 2.0 : 1.0;
  return 0.5 + 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i - (m - 1)) / d);
}

float *wave(const QNDR_track *t) { return QNTP_floatarray_idxptr(t->wav, 0); }
int64_t wave_len(const QNDR_track *t) { return QNTP_floatarray_sz(t->wav); }

void set_wave(QNDR_track *t, const std::vector<float> &v) {
  QNTP_floatarray_clear(t->wav);
  if (!v.empty()) QNTP_array_append(t->wav, v.data(), static_cast<int64_t>(v.size()));
}

// Appends src.wav[from..end) to dst's wave.
void append_wave_from(QNDR_track *dst, const QNDR_track *src, int64_t from) {
  int64_t n = wave_len(src) - from;
  if (n > 0) QNTP_array_append(dst->wav, QNTP_floatarray_idxptr(src->wav, from), n);
}

}  // namespace

extern "C" {

float QNDR_track_overlap_nrg(const QNDR_track *track, int32_t n, int at_end) {
  if (!track || n <= 0) return 0.0f;
  int64_t len = wave_len(track);
  int64_t to = at_end ? len - track->tail : track->head;
  int64_t from = to - n;
  const float *x = wave(track);
  double sum = 0.0;
  int64_t counted = 0;
  // Index 0 never counts; neither does anything outside the wave.
  for (int64_t i = from > 1 ? from : 1; i < to && i < len; ++i) {
    sum += std::fabs(x[i]);
    ++counted;
  }
  return counted ? static_cast<float>(sum / static_cast<double>(counted)) : 0.0f;
}

int32_t QNDR_track_warp_wav(QNDR_track *track, QNDR_track *scratch, int32_t n, int32_t overlap,
                            int at_end, float rate) {
  if (!track || !scratch || n < 0 || !(rate > 0.0f)) return 0;
  int64_t len = wave_len(track), head = track->head, tail = track->tail;
  QNTP_floatarray_clear(scratch->wav);
  std::vector<float> out;
  const float *x = wave(track);
  if (at_end) {
    int64_t rs = len - tail - n;
    if (tail < 0 || rs < 0) return 0;
    Ramp r = ramp_of(n, 1.0f, rate);
    ramp_resample(x + rs, n, r, r.length, &out);
    int64_t region = static_cast<int64_t>(out.size());
    uniform_resample(x + len - tail, tail, tail, tail - 1, rate, &out);
    int64_t new_tail = static_cast<int64_t>(out.size()) - region;
    set_wave(scratch, out);
    QNTP_floatarray_resize(track->wav, rs);
    append_wave_from(track, scratch, 0);
    track->tail = static_cast<int32_t>(new_tail);
    return static_cast<int32_t>(r.length - static_cast<double>(new_tail));
  }
  int64_t rs = head - overlap, count = static_cast<int64_t>(overlap) + n;
  if (overlap < 0 || rs < 0 || tail < 0 || head + n + tail > len) return 0;
  // The context before the region, resampled by rate, starts the new head context.
  uniform_resample(x, rs, len, head - 1, rate, &out);
  int64_t new_head = static_cast<int64_t>(out.size());
  Ramp r = ramp_of(count, rate, 1.0f);
  int64_t from_overlap = 0;
  ramp_resample(x + rs, count, r, std::trunc(r.length), &out, overlap, &from_overlap);
  new_head += from_overlap;
  for (int64_t i = head + n; i < head + n + tail; ++i) out.push_back(x[i]);
  set_wave(scratch, out);
  set_wave(track, out);
  track->head = static_cast<int32_t>(new_head);
  return static_cast<int32_t>(static_cast<int64_t>(out.size()) - tail - new_head);
}

float *QNDR_track_append_hanning(QNDR_track *track, const QNDR_track *next, int32_t overlap) {
  if (!track || !next || track == next) return nullptr;
  int64_t end = wave_len(track) - track->tail;
  if (track->tail < 0 || end < 0 || next->head < 0 || next->head > wave_len(next)) return nullptr;
  track->srate = next->srate;
  int64_t m = overlap;
  if (next->head < m) m = next->head;
  if (end < m) m = end;
  float *a = wave(track);
  const float *b = wave(next);
  for (int64_t i = 0; i < m; ++i) {
    double x = a[end - m + i], y = b[next->head - m + i];
    a[end - m + i] = static_cast<float>(fade_in(i, m) * y + fade_out(i, m) * x);
  }
  QNTP_floatarray_resize(track->wav, end);
  append_wave_from(track, next, next->head);
  track->tail = next->tail;
  return QNTP_floatarray_idxptr(track->wav, end);
}

namespace {

bool append_inside(QNDR_track *track, const QNDR_track *next, int32_t overlap, bool hann) {
  if (!track || !next || track == next || overlap < 0) return false;
  int64_t s = wave_len(track) - track->tail - overlap;
  if (track->tail < 0 || s < 0 || next->head < 0 || static_cast<int64_t>(next->head) + overlap > wave_len(next))
    return false;
  track->srate = next->srate;
  float *a = wave(track);
  const float *b = wave(next) + next->head;
  for (int64_t k = 0; k < overlap; ++k) {
    double x = a[s + k], y = b[k];
    a[s + k] = static_cast<float>(hann ? fade_out(k, overlap) * x + fade_in(k, overlap) * y : x + y);
  }
  QNTP_floatarray_resize(track->wav, s + overlap);
  append_wave_from(track, next, static_cast<int64_t>(next->head) + overlap);
  track->tail = next->tail;
  return true;
}

}  // namespace

void QNDR_track_append_wav(QNDR_track *track, const QNDR_track *next, int32_t overlap) {
  if (!append_inside(track, next, overlap, true)) return;
  if (track->values && next->values) QNTP_floatarray_copy(next->values, track->values);
  if (track->frames && next->frames) QNTP_floatarray_copy(next->frames, track->frames);
  if (track->marks && next->marks) QNTP_intarray_copy(next->marks, track->marks);
  QNTP_floatarray_copy(next->history, track->history);
}

void QNDR_track_append_nohanning(QNDR_track *track, const QNDR_track *next, int32_t overlap) {
  append_inside(track, next, overlap, false);
}

void QNDR_track_append_hanningpreonly(QNDR_track *track, const QNDR_track *next, int32_t overlap) {
  if (!track || !next || track == next || overlap < 0) return;
  int64_t len = wave_len(track);
  if (overlap > len || overlap > wave_len(next)) return;
  track->srate = next->srate;
  float *a = wave(track);
  const float *b = wave(next);
  for (int64_t k = 0; k < overlap; ++k)
    a[len - overlap + k] = static_cast<float>(fade_out(k, overlap) * a[len - overlap + k] + b[k]);
  append_wave_from(track, next, overlap);
}

void QNDR_track_warp(QNDR_track *track, const QNDR_track *source, int32_t start, int at_end, float rate) {
  if (!track || !track->values || !track->marks || !track->frames || !source || track == source ||
      start < 0 || start > static_cast<int64_t>(QNTP_floatarray_sz(source->values)) || !(rate > 0.0f))
    return;
  QNDR_track_clear(track);
  int64_t n = static_cast<int64_t>(QNTP_floatarray_sz(source->values)) - start;
  Ramp r = ramp_of(n, at_end ? 1.0f : rate, at_end ? rate : 1.0f);
  std::vector<float> out;
  ramp_resample(QNTP_floatarray_idxptr(source->values, start), n, r, r.length, &out);
  if (!out.empty()) QNTP_array_append(track->values, out.data(), static_cast<int64_t>(out.size()));
  int64_t nm = QNTP_intarray_sz(source->marks), first = -1;
  for (int64_t j = 0; j < nm; ++j) {
    int64_t q = static_cast<int64_t>(QNTP_intarray_idx(source->marks, j)) - start;
    if (q <= 0) continue;
    if (first < 0) first = j;
    double moved = static_cast<double>(static_cast<float>(q) * r.r0) + static_cast<double>(ramp_offset(r.a, q)) + 0.5;
    QNTP_intarray_add(track->marks, static_cast<int32_t>(moved));
  }
  int64_t moved_marks = QNTP_intarray_sz(track->marks);
  if (moved_marks > 0)
    QNTP_intarray_replace(track->marks, moved_marks - 1, static_cast<int32_t>(QNTP_floatarray_sz(track->values)));
  if (first >= 0 && source->vpf > 0) {
    int64_t from = first * source->vpf, to = QNTP_floatarray_sz(source->frames);
    if (to > from) QNTP_array_append(track->frames, QNTP_floatarray_idxptr(source->frames, from), to - from);
  }
  track->vpf = source->vpf;
  track->kind = source->kind;
}

}  // extern "C"
