// Resolving the requests against the prosody synthesis produced, and writing their changes into
// the phones: measuring each request's span, turning requested values into factors once the
// measurements are known, and writing each kind of change from where its progress stopped.
#include <cstdint>

#include "foundation/qntp_dump.h"
#include "unitaudio/qndr_pmdmgr.h"
#include "unitaudio/qndr_pmdmgr_internal.h"
#include "utterance/qndr_spurt_phone.h"

using namespace qn::ua::pmod;

namespace {

// Guards the phone indices formed from a request's first and last, so the part of a span that lies
// outside the utterance is passed over instead of being read from the phone array.
bool in_utterance(const QNDR_spurt *s, int32_t p) { return p >= 0 && p < s->n_phone; }

// Measured duration (0 while any unit duration is unknown) and, until known, the mean, maximum
// and minimum of the unit F0 of every half of the span (0 while any half is unknown).
void measure(const QNDR_spurt *s, QNDR_pmdmgr_request *r) {
  // An empty span has no halves to average, and the mean below would divide by 0.
  if (r->span < 1) return;
  double dur = 0.0;
  bool known = true;
  for (int32_t p = r->first; p <= r->last; ++p) {
    // A unit duration of 0 means not known yet. One such phone makes the whole measurement 0,
    // because a partial sum would give resolve too small a duration factor.
    if (!in_utterance(s, p) || s->phones[p].usel_dur == 0.0f) {
      known = false;
      break;
    }
    dur += s->phones[p].usel_dur;
  }
  r->measured_dur = known ? static_cast<float>(dur) : 0.0f;
  // Unlike the duration, the mean is kept once found, so phones written in different calls are
  // shifted against the same reference.
  if (r->mean_f0 != 0.0f) return;
  double sum = 0.0;
  float hi = 0.0f, lo = 0.0f;
  for (int32_t p = r->first; p <= r->last; ++p) {
    if (!in_utterance(s, p)) return;
    const float halves[2] = {s->phones[p].usel_f0h1, s->phones[p].usel_f0h2};
    for (float u : halves) {
      // Leaving here sets none of the three F0 values, so resolve sees either all of them or none.
      if (u == 0.0f) return;
      // A sum of 0 marks the first half read, which seeds both extremes.
      if (sum == 0.0 || u > hi) hi = u;
      if (sum == 0.0 || u < lo) lo = u;
      sum += u;
    }
  }
  r->max_f0 = hi;
  r->min_f0 = lo;
  // Two halves per phone: 100, 120, 110 and 130 Hz over two phones give 460 / 4 = 115, with
  // maximum 130 and minimum 100.
  r->mean_f0 = static_cast<float>(sum / (2.0 * r->span));
}

// A value of the type against a reference (the mean, or the range); false while it must wait
// for the reference.
bool factor_of(int32_t type, float value, float ref, float *out) {
  // Against a reference of 100, a Relative 20 gives (20 + 100) / 100 = 1.2 and an Absolute 150
  // gives 1.5. A Multiplier needs no reference and so never waits. On false, *out is left
  // untouched.
  switch (type) {
    case QNDR_PMOD_VALUE_RELATIVE:
      if (ref == 0.0f) return false;
      *out = (value + ref) / ref;
      return true;
    case QNDR_PMOD_VALUE_ABSOLUTE:
      if (ref == 0.0f) return false;
      *out = value / ref;
      return true;
    default:
      *out = value;
      return true;
  }
}

// Leaves each kind of F0 change in one of three states: a factor is set and write_request can go
// on, progress is moved to n because there is nothing to write, or both stay as they are and the
// next call tries again.
void resolve(QNDR_pmdmgr *m, QNDR_pmdmgr_request *r) {
  const int32_t n = r->span;
  const float mean = r->mean_f0;
  // The factor is a speed, like rate: 0.6 s measured against 0.4 s requested gives 1.5.
  if (r->prog_dur < n && r->measured_dur != 0.0f && r->duration != 0.0f)
    r->dur_factor = r->measured_dur / r->duration;
  if (r->prog_f0 < n && r->f0_factor == 0.0f) {
    float f = 0.0f;
    if (r->f0_type == QNDR_PMOD_VALUE_NONE) {
      r->prog_f0 = n;
    } else if (factor_of(r->f0_type, r->f0, mean, &f)) {
      // A drop larger than the mean would go negative: -150 against 100 gives -0.5, which becomes
      // 0.001. Since 0 stands for no factor, the floor also keeps such a request alive.
      if (r->f0_type != QNDR_PMOD_VALUE_MULTIPLIER && f <= 0.001f) f = 0.001f;
      // A change within one percent is not worth writing, so the kind is closed as complete.
      if (f == 0.0f || !outside_unity(f)) {
        r->f0_factor = 0.0f;
        r->prog_f0 = n;
      } else {
        r->f0_factor = f;
      }
    }
  }
  if (r->prog_range < n && r->range_factor == 0.0f && r->max_f0 != 0.0f && r->min_f0 != 0.0f) {
    const float range = r->max_f0 - r->min_f0;
    float f = 0.0f;
    // A flat span has no range to scale, and its 0 could not serve as a reference either.
    if (range == 0.0f || r->range_type == QNDR_PMOD_VALUE_NONE) {
      r->prog_range = n;
    } else {
      // The result needs no check: the range is not 0 here, so no type has to wait.
      factor_of(r->range_type, r->f0range, range, &f);
      if (f == 0.0f || !outside_unity(f))
        r->prog_range = n;
      else
        r->range_factor = f;
    }
  }
  if (r->prog_contour < n && r->no_points > 0) {
    bool left = false;
    for (int32_t i = 0; i < r->no_points; ++i) {
      QNDR_pmdmgr_contour_point *pt = &m->points[r->first_point + i];
      if (pt->type == QNDR_PMOD_VALUE_NONE) continue;
      if (pt->factor == 0.0f) {
        float f = 0.0f;
        if (!factor_of(pt->type, pt->raw, mean, &f)) {
          left = true;  // waits for the mean
          continue;
        }
        // A dropped point also leaves the interpolation: write_contour passes over it and joins
        // its neighbours.
        if (f == 0.0f || !outside_unity(f)) {
          pt->type = QNDR_PMOD_VALUE_NONE;
          pt->raw = 0.0f;
          pt->factor = 0.0f;
          continue;
        }
        pt->factor = f;
      }
      left = true;
    }
    // When no usable point remains, the contour counts as written, so it cannot hold back
    // complete_up_to.
    if (!left) r->prog_contour = n;
  }
}

// The contour of one pass, written half-phone after half-phone in ascending order. A phone is
// written only when both its halves are known in this pass, so that a pass that stops at a point
// whose factor is not yet known, and the pass that later starts again from the span's start,
// never write a half twice.
struct ContourWriter {
  QNDR_spurt *s;
  QNDR_pmdmgr_request *r;
  // The even half waiting for its odd partner; -1 when none waits.
  int32_t pending_h = -1;
  float pending_x = 0.0f;

  void write(int32_t h, float x) {
    if (h < 0 || h >= 2 * r->span) return;
    // Halves 2k and 2k + 1 belong to phone k. The even one is only held here; the odd one writes
    // both.
    if (h % 2 == 0) {
      pending_h = h;
      pending_x = x;
      return;
    }
    if (pending_h != h - 1) return;
    pending_h = -1;
    const int32_t k = h / 2;
    // A pass restarts at half 0, so phones written by an earlier pass come round again; combine
    // would multiply their factors a second time.
    if (k < r->prog_contour) return;
    const int32_t p = r->first + k;
    if (in_utterance(s, p)) {
      QNDR_pros_group *g = group_of(&s->phones[p], r->group);
      if (!g->f0_given) {
        combine(&g->f0h1, pending_x);
        combine(&g->f0h2, x);
      }
    }
    // Progress moves on even for a phone outside the utterance or with its F0 given, as neither
    // will be written later.
    r->prog_contour = k + 1;
  }
};

// Draws straight segments from 1.0 at the span's start through the points in order, then back
// towards 1.0 at its end. The points must ascend in position, since the writer pairs adjacent
// halves.
void write_contour(QNDR_spurt *s, QNDR_pmdmgr *m, QNDR_pmdmgr_request *r) {
  const int32_t last = 2 * r->span - 1;
  ContourWriter w{s, r};
  int32_t anchor = 0;
  float value = 1.0f;
  bool written = false;  // the anchor is a point already written, not the start
  for (int32_t i = 0; i < r->no_points; ++i) {
    const QNDR_pmdmgr_contour_point *pt = &m->points[r->first_point + i];
    if (pt->type == QNDR_PMOD_VALUE_NONE) continue;
    // Phones completed before this point keep their progress; a lone even half held by the writer
    // is discarded with it.
    if (pt->factor == 0.0f) return;  // the next call starts again
    // With the first point at half 3 and factor 1.4, d is 3: halves 0 to 2 get 1.0, 1.1 and 1.2,
    // then the point itself writes 1.4.
    const int32_t d = pt->pos - anchor;
    // Each segment starts after its anchor: the anchor's own half-phone holds its factor.
    for (int32_t j = written ? 1 : 0; j < d; ++j)
      w.write(anchor + j, value + static_cast<float>(j) * (pt->factor - value) / static_cast<float>(d + 1));
    w.write(pt->pos, pt->factor);
    anchor = pt->pos;
    value = pt->factor;
    written = true;
  }
  if (anchor != last || !written) {
    // The tail aims at 1.0 one half beyond the span. For three phones and a last point of 1.4 at
    // half 3, steps is 3, so halves 4 and 5 get about 1.27 and 1.13.
    const int32_t steps = 2 * r->span - anchor;
    for (int32_t j = written ? 1 : 0; j <= last - anchor; ++j)
      w.write(anchor + j, value + static_cast<float>(j) * (1.0f - value) / static_cast<float>(steps));
  }
  r->prog_contour = r->span;
}

// The order of the F0 steps matters: the level is written first, the range step reads it back from
// the field and replaces it, and the contour then multiplies the result.
void write_request(QNDR_spurt *s, QNDR_pmdmgr *m, QNDR_pmdmgr_request *r) {
  const int32_t n = r->span;
  const uint32_t g = r->group;
  const float mean = r->mean_f0;
  r->range_start = r->first;
  r->range_end = r->last;
  // Null for a phone outside the utterance. The loops still advance past it, so such a request can
  // complete.
  auto phone = [s, r](int32_t k) -> QNDR_spurt_phone_rec * {
    const int32_t p = r->first + k;
    return in_utterance(s, p) ? &s->phones[p] : nullptr;
  };
  // A requested duration overwrites what an earlier request left in the field, while a rate
  // multiplies into it.
  if (r->dur_factor != 0.0f) {
    for (; r->prog_dur < n; ++r->prog_dur)
      if (QNDR_spurt_phone_rec *ph = phone(r->prog_dur)) {
        QNDR_pros_group *grp = group_of(ph, g);
        if (!grp->dur_given) grp->dur = r->dur_factor;
      }
  } else if (r->rate != 0.0f) {
    for (; r->prog_rate < n; ++r->prog_rate)
      if (QNDR_spurt_phone_rec *ph = phone(r->prog_rate)) {
        QNDR_pros_group *grp = group_of(ph, g);
        if (!grp->dur_given) combine(&grp->dur, r->rate);
      }
  }
  if (mean != 0.0f && r->f0_factor != 0.0f) {
    // The level is a shift in Hz shared by the span, so movement around the mean survives. With
    // mean 100 and factor 1.2, a half at 80 Hz gets (120 + 80 - 100) / 80 = 1.25 and lands on 100
    // Hz.
    const float level = r->f0_factor * mean;
    for (; r->prog_f0 < n; ++r->prog_f0)
      if (QNDR_spurt_phone_rec *ph = phone(r->prog_f0)) {
        QNDR_pros_group *grp = group_of(ph, g);
        if (grp->f0_given) continue;
        if (ph->usel_f0h1 != 0.0f) combine(&grp->f0h1, (level + ph->usel_f0h1 - mean) / ph->usel_f0h1);
        if (ph->usel_f0h2 != 0.0f) combine(&grp->f0h2, (level + ph->usel_f0h2 - mean) / ph->usel_f0h2);
      }
  }
  if (mean != 0.0f && r->range_factor != 0.0f) {
    for (; r->prog_range < n; ++r->prog_range)
      if (QNDR_spurt_phone_rec *ph = phone(r->prog_range)) {
        QNDR_pros_group *grp = group_of(ph, g);
        if (grp->f0_given) continue;
        float *half[2] = {&grp->f0h1, &grp->f0h2};
        const float unit[2] = {ph->usel_f0h1, ph->usel_f0h2};
        for (int i = 0; i < 2; ++i) {
          if (unit[i] == 0.0f) continue;
          // x is the whole factor of the half: the level already in the field is inside it, so
          // it takes the field's place.
          const float a = *half[i] != 0.0f ? *half[i] : 1.0f;
          // Scales the distance from the mean: a half at 120 Hz with an empty field, mean 100 and
          // range factor 1.5 becomes 130 Hz, a factor of about 1.083.
          float x = ((a * unit[i] - mean) * r->range_factor + mean) / unit[i];
          if (x <= 0.001f) x = 0.001f;
          *half[i] = x;
        }
      }
  }
  if (r->prog_contour < n) {
    if (r->no_points > 0)
      write_contour(s, m, r);
    else
      r->prog_contour = n;
  }
  // Recomputed over the whole span from the halves in each call, not accumulated, so repeating it
  // does no harm. An unset half counts as 1: 1.2 and unset give 1.1.
  for (int32_t k = 0; k < n; ++k)
    if (QNDR_spurt_phone_rec *ph = phone(k)) {
      QNDR_pros_group *grp = group_of(ph, g);
      const float a = grp->f0h1 != 0.0f ? grp->f0h1 : 1.0f;
      const float b = grp->f0h2 != 0.0f ? grp->f0h2 : 1.0f;
      if (a != 1.0f || b != 1.0f) grp->f0mult = (a + b) / 2.0f;
    }
  if (r->amplitude != 0.0f) {
    // Always the signal-processing group's energy, whatever the request's target.
    for (; r->prog_amp < n; ++r->prog_amp)
      if (QNDR_spurt_phone_rec *ph = phone(r->prog_amp))
        if (!ph->dsp.nrg_given) combine(&ph->dsp.lognrg, r->amplitude);
  }
  // The value comes from the manager's utterance-wide reverb, not from the request's own field.
  for (; r->prog_reverb < n; ++r->prog_reverb)
    if (QNDR_spurt_phone_rec *ph = phone(r->prog_reverb)) ph->reverb = m->reverb;
}

float clamp_factor(float v, float lo, float hi) {
  // 0 means the field was never set and must stay so; raising it to the lower bound would invent
  // an instruction.
  if (v == 0.0f) return v;
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Runs after all requests, so it is the combined product that is limited: two rates of 2.0 make
// 4.0, which becomes 3.0.
void clamp_groups(QNDR_spurt *s) {
  for (int32_t p = 0; p < s->n_phone; ++p) {
    QNDR_pros_group *groups[3] = {&s->phones[p].dsp, &s->phones[p].voc, &s->phones[p].mod};
    for (QNDR_pros_group *g : groups) {
      g->dur = clamp_factor(g->dur, 0.3f, 3.0f);
      g->f0h1 = clamp_factor(g->f0h1, 0.3f, 3.0f);
      g->f0h2 = clamp_factor(g->f0h2, 0.3f, 3.0f);
      g->f0mult = clamp_factor(g->f0mult, 0.3f, 3.0f);
      g->lognrg = clamp_factor(g->lognrg, kSilentGain, 10.0f);
    }
  }
}

// A phone is complete when no request can still change it, so the slowest kind of the slowest
// request decides. Without requests the whole utterance is complete.
int32_t complete_up_to(const QNDR_spurt *s, const QNDR_pmdmgr *m) {
  int32_t best = s->n_phone - 1;
  for (int32_t i = 0; i < m->no_requests; ++i) {
    const QNDR_pmdmgr_request *r = &m->requests[i];
    const int32_t progs[7] = {r->prog_dur,     r->prog_rate, r->prog_f0,    r->prog_range,
                              r->prog_contour, r->prog_amp,  r->prog_reverb};
    int32_t least = progs[0];
    for (int32_t v : progs) least = v < least ? v : least;
    // A request from phone 4 with span 3 and least progress 2 is complete up to phone 5; with
    // progress 0 the answer is phone 3, just before it. A finished request sets no limit.
    const int32_t up_to = least >= r->span ? s->n_phone - 1 : r->first + least - 1;
    if (up_to < best) best = up_to;
  }
  return best;
}

const char *type_name(int32_t type) {
  return type >= 0 && type <= 2 ? QNDR_PMOD_VALUE_TYPE_NAMES[type] : "(null)";
}

}  // namespace

extern "C" {

// Meant to be called repeatedly while synthesis fills in the unit values. Requests are handled in
// list order, each building on the fields its predecessors wrote.
int QNDR_pmdmgr_set_requests_byusel(QNDR_spurt *spurt) {
  if (!spurt || !spurt->voice || !spurt->pmd) return 0;
  QNDR_pmdmgr *m = spurt->pmd;
  QNDR_spurt_update_dsp_status(spurt);
  for (int32_t i = 0; i < m->no_requests; ++i) {
    QNDR_pmdmgr_request *r = &m->requests[i];
    measure(spurt, r);
    resolve(m, r);
    write_request(spurt, m, r);
  }
  clamp_groups(spurt);
  const int32_t up_to = complete_up_to(spurt, m);
  for (int32_t p = 0; p <= up_to && p < spurt->n_phone; ++p) {
    QNDR_spurt_phone_rec *ph = &spurt->phones[p];
    // Only an undecided status (-1) is settled, and only up to the completed phone, because a
    // later call could still give an instruction to the phones beyond it.
    if (ph->dsp_status == -1) ph->dsp_status = QNDR_pros_has_instructions(&ph->dsp) ? 1 : 0;
  }
  QNDR_spurt_update_dsp_status(spurt);
  return 1;
}

int32_t QNDR_pmdmgr_pidx_all_requests_set(const QNDR_spurt *spurt) {
  if (!spurt || !spurt->pmd) return -1;
  return complete_up_to(spurt, spurt->pmd);
}

void TEMP_print_pmod(const QNDR_spurt *spurt) {
  if (!spurt) return;
  QNTP_dump_printf("phone, start-end, targets, search, dsp\n");
  for (int32_t p = 0; p < spurt->n_phone; ++p) {
    const QNDR_spurt_phone_rec *r = &spurt->phones[p];
    // The pair before the reverb is unit F0 times its factor, so it prints 0 where no factor was
    // set.
    QNTP_dump_printf(
        "%s %.3f %.3f | %.3f %.3f %.3f %.3f | %.3f %.3f %.3f %.3f | %.3f %.3f %.3f %.3f | %.3f %.3f | "
        "%.3f\n",
        QNDR_spurt_phone(spurt, p), r->start, r->end, r->tgt.dur, r->tgt.f0h1, r->tgt.f0h2,
        r->tgt.lognrg, r->usel_dur, r->usel_f0h1, r->usel_f0h2, r->usel_lognrg, r->dsp.dur,
        r->dsp.f0h1, r->dsp.f0h2, r->dsp.lognrg, r->usel_f0h1 * r->dsp.f0h1,
        r->usel_f0h2 * r->dsp.f0h2, r->reverb);
  }
}

void TEMP_print_pmdmgr(const QNDR_spurt *spurt) {
  if (!spurt || !spurt->pmd) return;
  const QNDR_pmdmgr *m = spurt->pmd;
  for (int32_t i = 0; i < m->no_requests; ++i) {
    const QNDR_pmdmgr_request *r = &m->requests[i];
    QNTP_dump_printf("S:%d E:%d Amp:%.3f F0:%.3f F0Rng:%.3f Dur:%.3f Rate:%.3f Reverb: %.3f\n",
                     r->first, r->last, r->amplitude, r->f0, r->f0range, r->duration, r->rate,
                     r->reverb);
    QNTP_dump_printf("FO_type: %s F0_range_type: %s\n\tContour:\n", type_name(r->f0_type),
                     type_name(r->range_type));
    for (int32_t k = 0; k < r->no_points; ++k) {
      const QNDR_pmdmgr_contour_point *pt = &m->points[r->first_point + k];
      // Prints the number as written, not the resolved factor.
      QNTP_dump_printf("\t\t%d %.3f %s\n", pt->pos, pt->raw, type_name(pt->type));
    }
    QNTP_dump_printf("\n");
    QNTP_dump_printf("avf0:%.3f maxf0:%.3f minf0:%.3f duration:%.3f\n", r->mean_f0, r->max_f0,
                     r->min_f0, r->measured_dur);
  }
}

}  // extern "C"
