/*
 * Gives a spurt's phones their missing duration, F0 and log-energy targets by rule, and lets
 * outside values replace durations and F0. QNDR_pros_raw lays the phones on a time axis first,
 * because the F0 points are placed by phone start and duration. A Contour then fixes the phrase's
 * start, end and slope, and is asked for two points per phone in time order, since its accent and
 * curve segment carry over from call to call. Energies come last and use phone ids alone.
 */
#include "unitsel/qndr_pros.h"

#include <math.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_error.h"

namespace {

enum {
  kStartLong = 25, kStartShort = 26, kEndFinal = 27, kEndOther = 28, kRise = 30, kFall = 31,
  kDefaultDur = 32, kLastSylFactor = 33, kOtherFactor = 34, kCurvePoints = 45, kCurves = 46,
};
const int32_t kLongPhrase = 12;
const int32_t kFinalBreak = 4;
const int32_t kEnergyStat = 6;

// Rounds to three decimals: 0.12345 becomes 0.123.
float round3(float v) { return roundf(v * 1000.0f) / 1000.0f; }

// The points per curve. The count comes from the voice image: anything above the room the block
// has for a curve is cut to it, anything below 1 means no curves.
int32_t curve_points(const float *b) {
  // The slot holds the bits of an integer inside a float array, so they are copied; converting the
  // float's value would give another number.
  int32_t n;
  memcpy(&n, &b[kCurvePoints], sizeof n);
  if (n < 1) return 0;
  return n > QNDR_PROS_CURVE_POINTS ? QNDR_PROS_CURVE_POINTS : n;
}

// A curve takes 22 floats, 11 pairs of x and y, even when fewer points are in use: curve 3 starts
// at 46 + 66 = 112.
float curve_x(const float *b, int32_t c, int32_t k) { return b[kCurves + 22 * c + 2 * k]; }
float curve_y(const float *b, int32_t c, int32_t k) { return b[kCurves + 22 * c + 2 * k + 1]; }

// A phone starting at 0.20 and lasting 0.08 has its points at 0.22 and 0.26.
float point_time(const QNDR_spurt_phone_rec &r, int32_t half) {
  return r.start + (half == 0 ? 0.25f : 0.75f) * r.tgt.dur;
}

struct Contour {
  const QNDR_spurt *s;
  const float *b;
  int32_t curves;  // points per curve, 0 for none
  int32_t c;       // the curve in use
  float t0, T, S, E0, D;
  // Accent state.
  bool accent_on = false, peak_set = false, falling = false;
  float L = 0, k = 0, a = 0, P = 0;
  // The current line segment of a curve.
  float ta = 0, va = 0, tb = 0, vb = 0, slope = 0;
  int32_t anchor_first = 0;

  // The last syllable of a phrase with break 4 gets no accent even when stressed. The range test
  // comes first because the index is used to read the syllable record.
  bool accented(int32_t syl) const {
    if (syl < 0 || syl >= s->n_syl || s->syls[syl].stress == 0) return false;
    return !(syl == s->n_syl - 1 && s->pst_break == kFinalBreak);
  }

  // Finds T, the time where the phrase's F0 movement ends: the end of the last nucleus that is not
  // "@" (nor "ax" when curves are used). If none qualifies, the first syllable's nucleus serves
  // whatever its name, then the last phone, so at least one phone is required.
  void reference_end() {
    const char *skip2 = curves > 0 ? "ax" : nullptr;
    for (int32_t syl = s->n_syl - 1; syl >= 0; --syl) {
      int32_t nuc = QNDR_spurt_syl_nuc(s, syl);
      if (nuc < 0) continue;
      const char *name = QNDR_spurt_phone(s, nuc);
      if (strcmp(name, "@") == 0 || (skip2 && strcmp(name, skip2) == 0)) continue;
      T = s->phones[nuc].end;
      return;
    }
    int32_t nuc = s->n_syl > 0 ? QNDR_spurt_syl_nuc(s, 0) : -1;
    T = nuc >= 0 ? s->phones[nuc].end : s->phones[s->n_phone - 1].end;
  }

  void ends() {
    const bool final = s->pst_break == kFinalBreak;
    const bool longer = s->n_phone >= kLongPhrase;
    if (curves == 0) {
      S = longer ? b[kStartLong] : b[kStartShort];
      E0 = final ? b[kEndFinal] : b[kEndOther];
    } else {
      // Curves 0 and 1 are for other breaks, 2 and 3 for break 4, the odd one for long phrases:
      // break 4 with 12 phones gives 3.
      c = 2 * final + longer;
      S = curve_x(b, c, 0) <= 0.0f ? curve_y(b, c, 0) : (c % 2 ? b[kStartLong] : b[kStartShort]);
      E0 = curve_x(b, c, curves - 1) >= 1.0f ? curve_y(b, c, curves - 1)
                                              : (c >= 2 ? b[kEndFinal] : b[kEndOther]);
      // A first point at or before x = 0 has already supplied S, so the search for segment ends
      // skips it.
      anchor_first = curve_x(b, c, 0) <= 0.0f ? 1 : 0;
    }
    // Written as negations so that a NaN fails too; one bad value replaces both.
    if (!(S > 0.0f) || !(E0 > 0.0f)) {
      S = 150.0f;
      E0 = 100.0f;
    }
    // A phrase whose reference end falls on its start has no slope to spread.
    D = T != t0 ? (S - E0) / (T - t0) : 0.0f;
    // A segment of no length at t0 makes the first later point open a real one.
    ta = tb = t0;
    va = vb = S;
    slope = 0.0f;
  }

  // The accent term at time t of a point of phone i; clears the state after the second half of
  // the syllable's last phone.
  float accent(int32_t i, int32_t half, float t) {
    // The accent climbs from the syllable's start to its nucleus, then falls until its last phone
    // ends. With rise 20, fall 30, start 0, nucleus at 0.1 and end at 0.3, it reaches 20 at 0.1
    // and -10 at 0.3.
    const QNDR_spurt_phone_rec &ph = s->phones[i];
    int32_t syl = ph.syl;
    if (!accented(syl)) return 0.0f;
    const QNDR_spurt_syl_rec &sy = s->syls[syl];
    int32_t last = sy.ph_first + sy.ph_count - 1;
    if (last >= s->n_phone) last = s->n_phone - 1;
    if (!peak_set) {
      int32_t nuc = QNDR_spurt_syl_nuc(s, syl);
      P = nuc >= 0 ? s->phones[nuc].start : (ph.start + s->phones[last].end) / 2.0f;
      a = ph.start;
      L = 0.0f;
      k = P > a ? b[kRise] / (P - a) : 0.0f;
      peak_set = true;
      falling = false;
    }
    if (!falling && t > P) {
      // With no time to climb (k is 0), the whole rise is added at once.
      L = k != 0.0f ? L + k * (P - a) : L + b[kRise];
      float E = s->phones[last].end;
      // A peak at the syllable's end leaves nothing to fall over.
      k = E != P ? -b[kFall] / (E - P) : 0.0f;
      a = P;
      falling = true;
    }
    float A = L + k * (t - a);
    if (half == 1 && i == last) {
      peak_set = falling = false;
      L = k = a = P = 0.0f;
    }
    return A;
  }

  // Points beyond T would overshoot the end value, so a falling line is held at or above E0 and a
  // rising one at or below it, accent included.
  float line(float t, float A) const {
    float v = S - D * (t - t0) + A;
    if (D > 0.0f && v < E0) v = E0;
    if (D < 0.0f && v > E0) v = E0;
    return round3(v);
  }

  // Starts where the previous segment ended and runs to the next curve point at or after t, or to
  // (T, E0) when none is left.
  void new_segment(int32_t i, int32_t half, float t) {
    ta = tb;
    va = vb;
    bool found = false;
    for (int32_t k2 = anchor_first; k2 < curves; ++k2) {
      float at = curve_x(b, c, k2) * (T - t0) + t0;
      if (at >= t) {
        tb = at;
        vb = curve_y(b, c, k2);
        found = true;
        break;
      }
    }
    if (!found) {
      tb = T;
      vb = E0;
    }
    // A target the input set already bends the segment towards it.
    for (int32_t q = i; q < s->n_phone; ++q) {
      const QNDR_spurt_phone_rec &r = s->phones[q];
      if (q == i && half == 1 && r.tgt.f0h1 > 0.0f) continue;
      float ct, cv;
      if (r.tgt.f0h1 > 0.0f) {
        ct = point_time(r, 0);
        cv = r.tgt.f0h1;
      } else if (r.tgt.f0h2 > 0.0f) {
        ct = point_time(r, 1);
        cv = r.tgt.f0h2;
      } else {
        continue;
      }
      // The nearest input target counts only if it comes no later than the chosen end; the search
      // stops there either way.
      if (!(ct > tb)) {
        tb = ct;
        vb = cv;
      }
      break;
    }
    slope = tb != ta ? (vb - va) / (tb - ta) : 0.0f;
  }

  // Past T the value stays at E0 and the accent is dropped.
  float curve(int32_t i, int32_t half, float t, float A) {
    if (t > tb) new_segment(i, half, t);
    if (t > T) return E0;
    return va + slope * (t - ta) + A;
  }
};

void durations(QNDR_spurt *s, const float *b) {
  float t = s->pre_pau;
  for (int32_t i = 0; i < s->n_phone; ++i) {
    QNDR_spurt_phone_rec &r = s->phones[i];
    r.start = t;
    // A duration already set is kept but still moves the clock for the phones after it.
    if (r.tgt.dur == 0.0f) {
      float d;
      const QNDR_voice_phone_rec *ph = QNDR_voice_phoneidx(s->voice, r.pid);
      if (r.pid == 0 || !ph)
        d = b[kDefaultDur];
      else
        d = static_cast<float>(ph->avg_dur) / 10000.0f;
      // Without the count test, a phone with syllable index -1 would pass for the last syllable of
      // a spurt that has none.
      bool last_syl = s->n_syl > 0 && r.syl == s->n_syl - 1;
      d *= last_syl ? b[kLastSylFactor] : b[kOtherFactor];
      r.tgt.dur = round3(d);
    }
    t += r.tgt.dur;
    r.end = t;
  }
}

void energies(QNDR_spurt *s) {
  for (int32_t i = 0; i < s->n_phone; ++i) {
    QNDR_spurt_phone_rec &r = s->phones[i];
    if (r.tgt.lognrg != 0.0f) continue;
    // Id 0 stands in for the neighbour missing at either edge of the phrase.
    int32_t prev = i > 0 ? s->phones[i - 1].pid : 0;
    int32_t next = i + 1 < s->n_phone ? s->phones[i + 1].pid : 0;
    const float *second = QNDR_voice_type_stats_nrgp2(s->voice, prev, r.pid);
    const float *first = QNDR_voice_type_stats_nrgp1(s->voice, r.pid, next);
    // A voice without statistics (or a pair outside its types) leaves the target unset.
    if (!second || !first) continue;
    r.tgt.lognrg = round3((second[kEnergyStat] + first[kEnergyStat]) / 2.0f);
  }
}

}  // namespace

extern "C" {

void QNDR_pros_raw(QNDR_spurt *spurt) {
  if (!spurt) return;
  QNDR_spurt *s = spurt;
  const float *b = QNDR_get_raw_pros(s->voice);
  if (!s->voice || !b) {
    QNDR_error_log(s->errbuf, "PROS: Cannot add prosody model without valid voice\n");
    s->error_type = 1;
    return;
  }
  if (s->status != QNDR_SPURT_PHONEXML_END) {
    QNDR_error_log3(s->errbuf, "PROS: spurt status error, expects QNDR_SPURT_PHONEXML_END, got: ",
                    QNDR_spurt_status_name(s->status), "\n");
    s->error_type = 1;
    return;
  }
  s->status = QNDR_SPURT_PROS_START;
  // A spurt without phones skips the work, which reads the last phone, yet still reaches the end
  // status.
  if (s->n_phone > 0) {
    durations(s, b);
    Contour ct;
    ct.s = s;
    ct.b = b;
    ct.curves = curve_points(b);
    ct.c = 0;
    ct.t0 = s->pre_pau;
    ct.reference_end();
    ct.ends();
    for (int32_t i = 0; i < s->n_phone; ++i) {
      for (int32_t half = 0; half < 2; ++half) {
        QNDR_spurt_phone_rec &r = s->phones[i];
        float t = point_time(r, half);
        // Evaluated even when the target is already set, because the call also advances the accent
        // and segment state.
        float A = ct.accent(i, half, t);
        float v = ct.curves == 0 ? ct.line(t, A) : ct.curve(i, half, t, A);
        float &target = half == 0 ? r.tgt.f0h1 : r.tgt.f0h2;
        if (target == 0.0f) target = v;
      }
    }
    energies(s);
  }
  s->status = QNDR_SPURT_PROS_END;
}

// Replaces targets already set; an entry of 0 leaves its target open for QNDR_pros_raw to fill.
int QNDR_merge_prosody_f0(QNDR_spurt *spurt, const float *first_half, const float *second_half,
                          int32_t n) {
  if (!spurt || !first_half || !second_half || n != spurt->n_phone + 2) return 0;
  for (int32_t i = 0; i < spurt->n_phone; ++i) {
    spurt->phones[i].tgt.f0h1 = first_half[i + 1];
    spurt->phones[i].tgt.f0h2 = second_half[i + 1];
  }
  return 1;
}

// Start and end times are left alone here; durations() derives them.
int QNDR_merge_prosody_dur(QNDR_spurt *spurt, const float *durations, int32_t n) {
  if (!spurt || !durations || n != spurt->n_phone + 2) return 0;
  for (int32_t i = 0; i < spurt->n_phone; ++i) spurt->phones[i].tgt.dur = durations[i + 1];
  return 1;
}

void QNDR_modify_prosody_f0curve(float *block, int32_t curve, float x, float y) {
  if (!block || curve < 0 || curve > 3) return;
  int32_t n = curve_points(block);
  if (n <= 0) return;
  float cx = x > 0.0f ? (x > 1.0f ? 1.0f : x) : 0.0f;  // a NaN counts as 0
  // The 0.1 keeps a product just below a whole number from truncating to the point before: 11
  // points and x = 0.5 give 5.1, so point 5.
  int32_t k = static_cast<int32_t>(static_cast<float>(n - 1) * cx + 0.1f);
  block[kCurves + 22 * curve + 2 * k] = x;
  block[kCurves + 22 * curve + 2 * k + 1] = y;
}

}  // extern "C"
