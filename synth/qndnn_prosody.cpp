/*
 * Sets and adjusts the duration, F0 and energy of a spurt's phones. Network predictions are
 * written first and forced values after them, since both store into the same phone fields and the
 * later call wins. The final step multiplies these values by the phone's modification factors and,
 * on request, keeps F0 inside a range, moving the excess to the vocoder's factor. In the network
 * output and the forced arrays, entry p + 1 belongs to phone p.
 */
#include "synth/qndnn_prosody.h"

#include <algorithm>
#include <cmath>

#include "foundation/qntp_char.h"
#include "foundation/qntp_doublematrix_smooth.h"
#include "foundation/qntp_number.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

// A "sing" value that is set: any text but a number (or flag word) of value 0.
bool sings(const char *value) {
  if (!value || !*value) return false;
  // A non-zero reading settles it. A zero reading does not, because the checks below still have to
  // tell a number of value 0 from other text.
  if (QNGEN_numeric_input(value, -1) != 0.0f) return true;
  static const char *const kFalse[] = {"f", "n", "no", "false"};
  for (const char *w : kFalse)
    if (QNTP_strcmp_nocase(value, w)) return false;
  return !QNTP_is_number(value);
}

// The mean of the given points of a 100-point contour between from and to; false without any.
bool flagged_mean(const QNTP_floatarray *points, const QNTP_intarray *flags, int32_t from, int32_t to, float *mean) {
  double sum = 0.0;
  int32_t n = 0;
  // The range is half-open and also ends with a short contour. With points 10 and 20 flagged at
  // 100 and 120, the range 0 to 50 gives 110.
  for (int32_t i = from; i < to && i < static_cast<int32_t>(QNTP_floatarray_sz(points)); ++i)
    if (QNTP_intarray_idx(flags, i)) {
      sum += QNTP_floatarray_idx(points, i);
      ++n;
    }
  // Leaves mean unwritten, so the caller must not read it after false.
  if (!n) return false;
  *mean = static_cast<float>(sum / n);
  return true;
}

}  // namespace

extern "C" {

void QNDNN_prosody_from_network(QNDR_spurt *s, const QNDNN_dnnprosody *model,
                                const QNTP_doublematrix *output, double mean, double widen) {
  if (!s || !model || !output) return;
  const int32_t rows = output->rows;
  const int32_t n = QNDR_spurt_no_phones(s);
  // Row 0 is never used. If the output has too few rows, the remaining phones keep the values they
  // had.
  for (int32_t p = 0; p < n && p + 1 < rows; ++p) {
    const double f1 = QNTP_doublematrix_get(output, p + 1, model->f0_col1);
    const double f2 = QNTP_doublematrix_get(output, p + 1, model->f0_col2);
    const double dur = QNTP_doublematrix_get(output, p + 1, model->dur_col);
    // Stretches the distance from the mean: with mean 100 and widen 1.5, a prediction of 120
    // becomes 130, while widen 1 changes nothing.
    QNDR_spurt_phone_set_f0h1(s, p, static_cast<float>((f1 - mean) * widen + mean));
    QNDR_spurt_phone_set_f0h2(s, p, static_cast<float>((f2 - mean) * widen + mean));
    // Keeps a very small or negative prediction from becoming the phone's duration.
    QNDR_spurt_phone_set_dur(s, p, static_cast<float>(std::max(dur, QNDNN_PROSODY_MIN_DUR)));
    QNDR_spurt_phone_set_lognrg(s, p, static_cast<float>(QNTP_doublematrix_get(output, p + 1, model->nrg_col)));
  }
}

void QNDNN_prosody_forced(QNDR_spurt *s, float longest, float low, float high) {
  if (!s || (!QNDR_spurt_has_forced_dur(s) && !QNDR_spurt_has_forced_f0(s))) return;
  const int32_t n = QNDR_spurt_no_phones(s);
  const QNTP_floatarray *durations = QNDR_spurt_forced_dur(s);
  for (int32_t p = 0; p < n; ++p) {
    const float v = p + 1 < static_cast<int32_t>(QNTP_floatarray_sz(durations)) ? QNTP_floatarray_idx(durations, p + 1) : 0.0f;
    // Zero, a negative value or a missing entry means "not forced" and keeps the present duration.
    // Forced values are capped at longest but get no lower limit here.
    if (v > 0.0f) QNDR_spurt_phone_set_dur(s, p, std::min(v, longest));
  }
  const QNTP_voidparray *contours = QNDR_spurt_forced_f0(s), *flags = QNDR_spurt_forced_f0set(s);
  for (int32_t p = 0; p < n; ++p) {
    auto *points = static_cast<QNTP_floatarray *>(
        p + 1 < static_cast<int32_t>(QNTP_voidparray_sz(contours)) ? QNTP_voidparray_idx(contours, p + 1) : nullptr);
    auto *given = static_cast<const QNTP_intarray *>(
        p + 1 < static_cast<int32_t>(QNTP_voidparray_sz(flags)) ? QNTP_voidparray_idx(flags, p + 1) : nullptr);
    if (!points || !given || QNTP_floatarray_sz(points) == 0) continue;
    // Writes the interpolated contour back into the spurt's own array. The means below still count
    // only the flagged points.
    QNTP_floatarray_interpolate(points, given, points);
    float f0;
    // Each half of the contour sets its own F0 value, clamped to low and high; a half without a
    // flagged point keeps the present one.
    if (flagged_mean(points, given, 0, 50, &f0)) QNDR_spurt_phone_set_f0h1(s, p, std::min(std::max(f0, low), high));
    if (flagged_mean(points, given, 50, 100, &f0)) QNDR_spurt_phone_set_f0h2(s, p, std::min(std::max(f0, low), high));
  }
}

int QNDNN_prosody_singing(const QNDR_spurt *s) {
  for (int32_t w = 0; w < QNDR_spurt_no_words(s); ++w)
    if (sings(QNDR_spurt_search_tag_attrib(s, w, "vstyle", -1, "sing", -1, nullptr))) return 1;
  return 0;
}

int QNDNN_prosody_f0_range(float mean, float sd, double *low, double *high) {
  if (!(mean > 0.0f) || !low || !high) return 0;
  // The range is symmetric as a ratio around the mean. For mean 100 and sd 10, k is 1.1 to the
  // fifth, about 1.61, giving about 62 to 161.
  const double k = std::pow(1.0 + sd / mean, 5.0);
  if (!(k > 0.0)) return 0;
  *low = mean / k;
  *high = mean * k;
  return 1;
}

// Fills values with the two F0 values, the duration and the log energy, in that order. The spurt
// itself is changed only when limit is set and an F0 value falls outside the range.
void QNDNN_prosody_modified(QNDR_spurt *s, int32_t p, int limit, double low, double high, float values[4]) {
  if (!s || !values) return;
  const float given[2] = {QNDR_spurt_phone_f0h1(s, p), QNDR_spurt_phone_f0h2(s, p)};
  const float factor[2] = {QNDR_spurt_phone_mod_f0h1(s, p), QNDR_spurt_phone_mod_f0h2(s, p)};
  float f[2] = {given[0] * factor[0], given[1] * factor[1]};
  values[2] = QNDR_spurt_phone_tgtdur(s, p) * QNDR_spurt_phone_mod_dur(s, p);
  values[3] = QNDR_spurt_phone_lognrg(s, p) * QNDR_spurt_phone_mod_lognrg(s, p);
  if (limit) {
    auto limited = [low, high](float v) { return static_cast<float>(v < low ? low : (v > high ? high : v)); };
    for (int h = 0; h < 2; ++h) {
      const float bound = limited(f[h]);
      if (bound == f[h]) continue;
      // For F0 200, factor 1.5 and high 250, the product 300 is cut to 250 and the ratio is 1.2.
      // The stored factor becomes 1.25, so a repeated call lands on the limit, up to rounding,
      // instead of exceeding it again.
      const float ratio = f[h] / bound;
      f[h] = bound;
      // A product of 0 is raised to the bound, but its factor stays, as dividing by this ratio is
      // impossible.
      if (ratio == 0.0f) continue;
      if (h == 0)
        QNDR_spurt_phone_set_mod_f0h1(s, p, factor[0] / ratio);
      else
        QNDR_spurt_phone_set_mod_f0h2(s, p, factor[1] / ratio);
      // The F0 the factor asks for (of the unmodified F0 as the range leaves it) over what the
      // network is given.
      const float rest = limited(given[h]) * factor[h] / bound;
      // In the example above rest is 200 x 1.5 / 250 = 1.2, which goes to the vocoder. An
      // unmodified F0 of 300 with factor 1 gives 250 / 250 = 1, so nothing is passed on.
      if (rest == 1.0f || !(rest > 0.0f)) continue;
      const float voc = h == 0 ? QNDR_spurt_phone_voc_f0h1(s, p) : QNDR_spurt_phone_voc_f0h2(s, p);
      // A stored vocoder factor of 0 counts as unset and is taken as 1; otherwise the new share
      // multiplies the existing one.
      const float total = (voc == 0.0f ? 1.0f : voc) * rest;
      if (h == 0)
        QNDR_spurt_phone_set_voc_f0h1(s, p, total);
      else
        QNDR_spurt_phone_set_voc_f0h2(s, p, total);
    }
  }
  values[0] = f[0];
  values[1] = f[1];
}

}  // extern "C"
