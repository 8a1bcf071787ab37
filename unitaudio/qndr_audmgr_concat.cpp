// Concatenation: which decided units can be rendered, their audio areas with the pauses at the
// utterance's edges, the join type of each, the retrieval of their stretches, the phone values
// they leave, and the rendering of an utterance named from the audio library.
#include <cmath>
#include <cstring>
#include <string>

#include "audio/qndr_abuf_library.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_logger.h"
#include "unitaudio/qndr_audmgr_concat_internal.h"
#include "unitaudio/qndr_pmdmgr.h"
#include "unitsel/qndr_fx.h"
#include "utterance/qndr_spurt_library.h"
#include "utterance/qndr_spurt_phone.h"
#include "voice/qndr_error.h"

extern "C" {

const char *const QNDR_AUDMGR_SMOOTHING_NAMES[5] = {"OFF", "VOICED", "UNDEFINED", "UNVOICED", "CC"};

}  // extern "C"

namespace qn::ua {

double fade_out(int64_t i, int64_t m) {
  if (m <= 1) return 1.0;
  return 0.5 + 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(2 * m - 2));
}

double fade_in(int64_t i, int64_t m) {
  if (m <= 1) return 1.0;
  return 0.5 + 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i - (m - 1)) / static_cast<double>(2 * m - 2));
}

}  // namespace qn::ua

using namespace qn::ua;

namespace {

// Positions beyond this are no positions of any recording; they keep the arithmetic in 32 bits.
constexpr int64_t kMaxPosition = int64_t{1} << 30;
// A unit rendered as silence (its stretch missing) is at most this long: no unit of a voice is.
constexpr int32_t kMaxSilenceSeconds = 60;

void fail(QNDR_spurt *s, const char *line) {
  QNDR_error_log(s->errbuf, line);
  s->error_type = 1;
}

// A stored time of the source features (seconds x 10^e of "srcs") as a sample of the store.
int32_t to_sample(const Concat &c, int32_t stored) {
  const int32_t scale = c.m->srcs_scale > 0 ? c.m->srcs_scale : 1;
  double v = static_cast<double>(stored) / scale * c.rate;
  if (!(v > 0.0)) return 0;
  if (v > static_cast<double>(kMaxPosition)) return static_cast<int32_t>(kMaxPosition);
  return static_cast<int32_t>(v);
}

int32_t feature(const int32_t *tk, int32_t pos) { return tk && pos >= 0 ? tk[pos] : 0; }

bool decided(const QNDR_ltc_slot *sl) { return sl->status == QNDR_LTC_STATUS_DECIDED && sl->nominee.tk; }

// Slot j + 1's token continues slot j's in its recording.
bool continues(const QNDR_ltcmgr *m, const QNDR_ltc_slot *l, const QNDR_ltc_slot *r) {
  const int32_t *a = l->nominee.tk, *b = r->nominee.tk;
  if (!a || !b || m->pos_sptid < 0 || m->pos_srcs < 0 || m->pos_srce < 0) return false;
  return a[m->pos_sptid] == b[m->pos_sptid] && a[m->pos_srce] == b[m->pos_srcs];
}

// The first unit to render: the walk back from the step over the decided slots, which carries
// the end of every run of contiguous recorded speech down to the run's first slot. -1 for none.
int32_t first_unit(Concat &c, int32_t step) {
  QNDR_ltcmgr *m = c.m;
  int32_t first = -1;
  for (int32_t i = step; i >= 0; --i) {
    QNDR_ltc_slot *sl = &m->slots[i];
    if (sl->status > QNDR_LTC_STATUS_DECIDED) break;
    if (!decided(sl)) continue;
    if (sl->run_end == 0) sl->run_end = to_sample(c, feature(sl->nominee.tk, m->pos_srce));
    if (i > 0) {
      QNDR_ltc_slot *pv = &m->slots[i - 1];
      if (pv->nominee.tk)
        pv->run_end = continues(m, pv, sl) ? sl->run_end : to_sample(c, feature(pv->nominee.tk, m->pos_srce));
    }
    first = i;
  }
  return first;
}

// The last unit to render: the step at the last slot; otherwise the last decided slot whose next
// slot is decided and starts another run, so that a run is rendered once it is complete. -1 for
// none.
int32_t last_unit(const Concat &c, int32_t step, int32_t first) {
  const QNDR_ltcmgr *m = c.m;
  if (step == m->n_slots - 1) return step;
  for (int32_t j = step; j >= first; --j) {
    if (j + 1 >= m->n_slots) continue;
    const QNDR_ltc_slot *a = &m->slots[j], *b = &m->slots[j + 1];
    if (decided(a) && decided(b) && !continues(m, a, b)) return j;
  }
  return -1;
}

// The audio area of the unit from its token: positions, lengths, durations and the values the
// phones take.
void fill_area(const Concat &c, Unit &x) {
  const QNDR_ltcmgr *m = c.m;
  QNDR_ltc_audio *a = x.a;
  const int32_t *tk = x.slot->nominee.tk;
  const float r = static_cast<float>(c.rate);
  a->sptid = c.sptid && m->pos_sptid >= 0 ? QNDR_feat_int2ext_dict(c.sptid, tk[m->pos_sptid]) : nullptr;
  a->name1 = QNDR_ltcmgr_p1(c.s, x.slot);
  a->name2 = QNDR_ltcmgr_p2(c.s, x.slot);
  a->start = to_sample(c, feature(tk, m->pos_srcs));
  a->end = to_sample(c, feature(tk, m->pos_srce));
  a->middle = to_sample(c, feature(tk, m->pos_srcm));
  // A token's positions come from the voice: they are taken in order, whatever they say.
  if (a->end < a->start) a->end = a->start;
  if (a->middle < a->start) a->middle = a->start;
  if (a->middle > a->end) a->middle = a->end;
  a->pre_mark = to_sample(c, feature(tk, m->pos_vce1));
  a->post_mark = to_sample(c, feature(tk, m->pos_vce2));
  a->len = a->end - a->start;
  a->mid = c.half ? a->end - a->start : a->middle - a->start;
  // Half-phone units have one part: its duration is the whole unit's, as after the trimming.
  a->dur1 = static_cast<float>(c.half ? a->mid : a->middle - a->start) / r;
  a->dur2 = c.half ? 0.0f : static_cast<float>(a->end - a->middle) / r;
  a->extent = x.slot->run_end - a->start;
  a->contiguous = x.prev && x.prev->sptid && a->sptid && std::strcmp(x.prev->sptid, a->sptid) == 0 &&
                  x.prev->end == a->start;
  const int32_t f0a = c.half ? m->pos_hpf0 : m->pos_f0dh1;
  const int32_t nrg = c.half ? m->pos_hpnrg : m->pos_nrgp1;
  if (f0a >= 0) a->f0_1 = static_cast<float>(tk[f0a]) * m->inv_f0;
  if (!c.half && m->pos_f0dh2 >= 0) a->f0_2 = static_cast<float>(tk[m->pos_f0dh2]) * m->inv_f0;
  if (c.half) a->f0_2 = 0.0f;
  if (nrg >= 0) a->nrg = static_cast<float>(tk[nrg]) * m->inv_nrg;
  if (m->pos_lsf12p1 >= 0) {
    const int32_t *ends[2] = {tk + m->pos_lsf12p1, m->pos_lsf12p2 >= 0 ? tk + m->pos_lsf12p2 : nullptr};
    for (int e = 0; e < 2; ++e)
      for (int32_t i = 0; i < c.lsf_width && ends[e]; ++i)
        a->lsf[e * 12 + i] = static_cast<float>(2.0 * M_PI * ends[e][i] * m->inv_lsf12 / c.rate);
  }
}

// Pauses at the utterance's edges: the first unit's part before its middle and the last unit's
// part after it become the spurt's pauses, trimmed when the recording holds more, padded with
// zeros when it holds less.
void trim_pauses(const Concat &c, Unit &x) {
  QNDR_ltc_audio *a = x.a;
  const float r = static_cast<float>(c.rate);
  // A half-phone unit trimmed by d samples (its start or end already moved) is split in two.
  const auto half_trimmed = [&](int32_t d) {
    a->middle = (a->start + a->end) / 2;
    a->len += d;
    a->mid = a->end - a->middle;
    a->dur1 = static_cast<float>(a->mid) / r;
  };
  if (x.first) {
    const int32_t d = c.half ? a->start - a->end + c.pre : a->start - a->middle + c.pre;
    if (d < 0) {
      if (c.half) {
        a->start = a->end - c.pre;
        half_trimmed(d);
      } else {
        a->start = a->middle - c.pre;
        a->len += d;
        a->mid += d;
        a->dur1 += static_cast<float>(d) / r;
      }
      x.pad_front = 0;
    } else {
      x.pad_front = d;
    }
    a->padding = x.pad_front;
  }
  if (x.last) {
    const int32_t d = c.half ? a->start - a->end + c.post : a->middle - a->end + c.post;
    if (d < 0) {
      if (c.half) {
        a->end = a->start + c.post;
        half_trimmed(d);
      } else {
        a->end = a->middle + c.post;
        a->len += d;
        a->dur2 += static_cast<float>(d) / r;
      }
      x.pad_back = 0;
    } else {
      x.pad_back = d;
    }
    a->padding = x.pad_back;
  }
  if (!x.first && !x.last) a->padding = 0;
}

// The offsets of the unit's ends from their pitch marks; a mark on the wrong side is reported
// and the offset taken as 0 (no voiced join on that side).
void pitch_offsets(const Concat &c, Unit &x) {
  QNDR_ltc_audio *a = x.a;
  const int32_t *tk = x.slot->nominee.tk;
  const bool has_post = feature(tk, c.m->pos_vce2) != 0;
  const bool has_pre = feature(tk, c.m->pos_vce1) != 0;
  a->post_off = has_post ? a->end - a->post_mark : 0;
  a->pre_off = has_pre ? a->start - a->pre_mark : 0;
  const char *name = a->sptid ? a->sptid : "";
  if (a->pre_off < 0) {
    QNDR_error_log3(c.s->errbuf, "Bad pre pitchmark value in: ", name, ", set to unvoiced\n");
    a->pre_off = 0;
  }
  if (a->post_off < 0) {
    QNDR_error_log3(c.s->errbuf, "Bad pst pitchmark value in: ", name, ", set to unvoiced\n");
    a->post_off = 0;
  }
}

float clamp_warp(float r, const QNDR_audmgr_ctrl &ctl) {
  if (r > ctl.max_warp) return ctl.max_warp;
  if (r < ctl.min_warp) return ctl.min_warp;
  return r;
}

// The join type and its overlap; for a voiced join the warps come later (voiced_record), once
// the unit's length is known to lie in its stretch.
void join_type(const Concat &c, Unit &x) {
  const QNDR_audmgr_ctrl &ctl = c.store->ctrl;
  JoinRecord &j = x.j;
  j = JoinRecord();
  const QNDR_ltc_audio *a = x.a, *pv = x.prev;
  if ((ctl.smoothing != 0 && ctl.smoothing != 2) || a->contiguous || !pv || x.first) return;
  const int32_t p = pv->post_off, q = a->pre_off, lim = c.rate / 50;
  // The voiced join re-samples the previous unit's last pitch period: the unit must hold it.
  if (ctl.smoothing == 0 && p != 0 && q != 0 && p < lim && q < lim && pv->len >= 1 && p <= pv->len) {
    j.type = QNDR_AUDMGR_SMOOTHING_VOICED;
    return;
  }
  j.type = ctl.cc_window != 0.0f ? QNDR_AUDMGR_SMOOTHING_CC : QNDR_AUDMGR_SMOOTHING_UNVOICED;
  int32_t n0, r0;
  if (ctl.cc_window != 0.0f) {
    n0 = static_cast<int32_t>(ctl.cc_window * static_cast<float>(c.rate));
    r0 = static_cast<int32_t>(ctl.cc_range * static_cast<float>(c.rate));
  } else {
    n0 = c.rate / 2000;
    r0 = 0;
  }
  if (n0 < 0) n0 = 0;
  if (r0 < 0) r0 = 0;
  int32_t n = n0, r = r0;
  // The overlap takes samples of the stretch before the unit's start: at most what is there.
  if (a->start < n0 + r0) {
    if (a->start < n0) {
      n = a->start;
      r = 0;
    } else {
      r = a->start - n0;
    }
  }
  if (pv->len < n + r) {
    r = pv->len < n ? 0 : pv->len - n;
    n = pv->len < n ? pv->len : n;
  }
  j.n = j.fade_out = j.g = n;
  j.range = r;
  if (j.type == QNDR_AUDMGR_SMOOTHING_CC) x.a->extent += r;
}

// The warps of a voiced join: the previous unit ends and this one starts with the mean of the
// two pitch periods at the join, each side's warp moving linearly back to 1 over its unit.
void voiced_record(const Concat &c, Unit &x) {
  const QNDR_audmgr_ctrl &ctl = c.store->ctrl;
  JoinRecord &j = x.j;
  const QNDR_ltc_audio *a = x.a, *pv = x.prev;
  const float p = static_cast<float>(pv->post_off), q = static_cast<float>(a->pre_off);
  const double l = pv->len, bb = pv->mid, cc = a->mid;
  const float m = (p + q) / 2.0f;
  j.n = static_cast<int32_t>(m);
  j.p_m = p / m;
  j.q_m = q / m;
  j.prev_len = static_cast<float>(l);
  j.r1 = clamp_warp(m / p, ctl);
  j.a = (j.r1 - 1.0f) / static_cast<float>(l);
  const double a1 = j.a;
  j.prev_warped = static_cast<float>(l + a1 * l * l / 2.0);
  j.prev_first_warped = static_cast<int32_t>(bb + a1 * bb * bb / 2.0);
  const double tail = l - p;
  j.fade_out = static_cast<int32_t>(j.prev_warped - (tail + a1 * tail * tail / 2.0));
  j.k = static_cast<float>(a->len) + q;
  j.r2 = clamp_warp(m / q, ctl);
  j.b = (1.0f - j.r2) / j.k;
  const double k = j.k, b = j.b, r2 = j.r2, qq = q;
  j.warped = static_cast<float>(r2 * k + b * k * k / 2.0);
  j.g = static_cast<int32_t>(r2 * qq + b * qq * qq / 2.0);
  j.first_warped = static_cast<int32_t>(r2 * (qq + cc) + b * (qq + cc) * (qq + cc) / 2.0) - j.g;
}

// The stretch is retrieved into the scratch buffer (unless the unit continues the one there);
// then the unit is held to the samples the stretch has. False when the store lacks the stretch.
bool fetch(Concat &c, Unit &x) {
  QNDR_spurt *s = c.s;
  QNDR_ltc_audio *a = x.a;
  if (!x.continues) {
    c.have_stretch = a->sptid &&
                     QNDR_audmgr_get_spt_part(s, c.store, s->scratch, a->sptid, -1, a->start, a->extent) == 1;
    if (!c.have_stretch) return false;
  }
  // A coded stretch gives back all but its last samples (the decoder's delay, up to a frame):
  // a unit reaching into them repeats the last one decoded. A token that reaches further lies
  // past its recording: the unit ends where the recording does.
  int64_t slack = 0;
  if (c.store->codec == QNDR_AUDMGR_CODEC_CELT && s->celtdec) slack = s->celtdec->delay + s->celtdec->frame_size;
  if (c.store->codec == QNDR_AUDMGR_CODEC_OPUS && s->opusdec) slack = s->opusdec->delay + s->opusdec->frame_size;
  const int64_t have_end = static_cast<int64_t>(s->decode_offset) + s->scratch->wav_sz + slack;
  if (a->end > have_end) {
    const float r = static_cast<float>(c.rate);
    a->end = static_cast<int32_t>(have_end > a->start ? have_end : a->start);
    if (a->middle > a->end) a->middle = a->end;
    a->len = a->end - a->start;
    a->mid = c.half ? a->len : a->middle - a->start;
    a->dur1 = static_cast<float>(a->mid) / r;
    a->dur2 = c.half ? 0.0f : static_cast<float>(a->end - a->middle) / r;
    if (a->post_off > 0) a->post_off = a->post_mark <= a->end ? a->end - a->post_mark : 0;
  }
  x.u = a->start - s->decode_offset;
  return true;
}

// The unit's values for the phone it ends (unit u ends phone u - 1 of a diphone voice, the half
// of phone (u - 1) / 2 of a half-phone voice).
void phone_values(const Concat &c, const Unit &x) {
  QNDR_spurt *s = c.s;
  const int32_t p = QNDR_spurt_uidx_pidx(s, x.k);
  if (p < 0 || p >= s->n_phone) return;
  QNDR_spurt_phone_rec *r = &s->phones[p];
  const QNDR_ltc_audio *a = x.a, *pv = x.prev;
  if (!c.half) {
    r->usel_dur = (pv ? pv->dur2 : 0.0f) + a->dur1;
    r->usel_f0h1 = pv ? pv->f0_2 : 0.0f;
    r->usel_f0h2 = a->f0_1;
    r->usel_lognrg = a->nrg;
  } else if (QNDR_spurt_hpuidx_ish2(s, x.k) == 1) {
    r->usel_dur = (pv ? pv->dur1 : 0.0f) + a->dur1;
    r->usel_f0h1 = pv ? pv->f0_1 : 0.0f;
    r->usel_f0h2 = a->f0_1;
    r->usel_lognrg = a->nrg;
  } else {
    r->usel_dur = a->dur1;
    r->usel_f0h1 = a->f0_1;
    r->usel_f0h2 = 0.0f;
    r->usel_lognrg = a->nrg;
  }
}

void render_unit(Concat &c, int32_t k, bool call_first) {
  QNDR_ltcmgr *m = c.m;
  const QNDR_audmgr_ctrl &ctl = c.store->ctrl;
  Unit x;
  x.k = k;
  x.slot = &m->slots[k];
  x.a = &x.slot->audio;
  x.prev = x.slot->prev_audio;
  x.first = k == 0;
  x.last = k == m->n_slots - 1;
  // A unit rendered again starts from a clear area (the line spectra stay when absent).
  const QNDR_ltc_audio kept = *x.a;
  *x.a = QNDR_ltc_audio();
  std::memcpy(x.a->lsf, kept.lsf, sizeof kept.lsf);
  fill_area(c, x);
  trim_pauses(c, x);
  pitch_offsets(c, x);
  join_type(c, x);
  x.continues = x.a->contiguous && !call_first && k > 0 && m->slots[k - 1].pipe != 1 && c.have_stretch;
  const bool ok = fetch(c, x);
  if (x.slot->status <= QNDR_LTC_STATUS_DECIDED) x.slot->status = QNDR_LTC_STATUS_RENDERED;
  if (!ok) {
    QNDR_error_log3(c.s->errbuf, "AUDIO: cannot find stretch '", x.a->sptid ? x.a->sptid : "",
                    "', unit rendered as silence\n");
    x.j = JoinRecord();
    render_silence(c, x);
  } else {
    if (x.j.type == QNDR_AUDMGR_SMOOTHING_VOICED) voiced_record(c, x);
    if (ctl.legacy) {
      print_legacy(c, x);
      render_buffer(c, x, true);
    } else if (ctl.track_mode) {
      render_track(c, x);
    } else {
      render_buffer(c, x, false);
      log_join(c, x);
      if (ctl.dump) dump_unit(c, x);
    }
  }
  phone_values(c, x);
}

// The utterance replaced by an audio-library item: before the last slot only its modification
// requests; at the last slot the item between the pauses, its items and the marks around.
int render_library(Concat &c, const QNDR_abuf *item, bool at_last) {
  QNDR_spurt *s = c.s;
  QNDR_abuf *b = c.buf;
  if (!at_last) {
    QNDR_pmod_set_library(s);
    return 1;
  }
  const float r = static_cast<float>(c.rate);
  const int64_t total = static_cast<int64_t>(c.pre) + item->wav_sz + c.post;
  if (total > INT32_MAX - static_cast<int64_t>(b->wav_sz) || !QNDR_abuf_wav_extend(b, static_cast<int32_t>(total)))
    return 0;
  // The item follows whatever the buffer holds already.
  const int32_t base = b->wav_sz;
  std::memset(b->wav + base, 0, static_cast<size_t>(total) * sizeof(int16_t));
  const float t0 = static_cast<float>(base) / r;
  b->wav_sz += c.pre;
  QNDR_add_trans_mark_sil(s, b, 0, -1, t0);
  const float t1 = static_cast<float>(b->wav_sz) / r;
  if (item->wav_sz > 0) std::memcpy(b->wav + b->wav_sz, item->wav, static_cast<size_t>(item->wav_sz) * sizeof(int16_t));
  b->wav_sz += item->wav_sz;
  for (int32_t i = 0; i < item->trans_sz; ++i) {
    const QNDR_abuf_trans *t = &item->trans[i];
    // Times of none stay none.
    const float st = t->start == -1.0f ? -1.0f : t->start + t1;
    const float en = t->end == -1.0f ? -1.0f : t->end + t1;
    QNDR_abuf_trans_append(b, t->full_name ? t->full_name : t->name, -1, t->type, st, en);
  }
  const float t2 = static_cast<float>(b->wav_sz) / r;
  b->wav_sz = base + static_cast<int32_t>(total);
  for (int32_t w = 0; w < s->n_word; ++w) QNDR_add_trans_mark_sil(s, b, 2, w, t2);
  b->wav_done = b->wav_sz - 1;
  b->trans_done = b->trans_sz - 1;
  QNDR_pmod_set_library(s);
  return 1;
}

}  // namespace

namespace qn::ua {

void render_silence(Concat &c, Unit &x) {
  QNDR_ltc_audio *a = x.a;
  const int64_t limit = static_cast<int64_t>(kMaxSilenceSeconds) * c.rate;
  if (a->len > limit) {
    a->len = static_cast<int32_t>(limit);
    if (a->mid > a->len) a->mid = a->len;
  }
  const int64_t n = static_cast<int64_t>(x.first ? x.pad_front : 0) + a->len;
  if (c.store->ctrl.track_mode && !c.store->ctrl.legacy) {
    track_silence(c, x, n);
    return;
  }
  const int64_t all = n + (x.last ? x.pad_back : 0);
  QNDR_abuf *b = c.buf;
  if (all <= 0 || all > INT32_MAX - static_cast<int64_t>(b->wav_sz) || !QNDR_abuf_wav_extend(b, static_cast<int32_t>(all)))
    return;
  std::memset(b->wav + b->wav_sz, 0, static_cast<size_t>(all) * sizeof(int16_t));
  b->wav_sz += static_cast<int32_t>(all);
}

}  // namespace qn::ua

extern "C" {

int QNDR_audmgr_fill_abuf(QNDR_spurt *spurt, int32_t step, QNDR_abuf *buffer) {
  if (!spurt || !spurt->ltc || !spurt->voice || !spurt->voice->audmgr || !buffer) return 0;
  QNDR_spurt *s = spurt;
  if (s->status == QNDR_SPURT_XML_END) return QNDR_audmgr_silent_spurt(s, buffer) ? 1 : 0;
  if (s->status != QNDR_SPURT_LTC_START && s->status != QNDR_SPURT_LTC_END) {
    fail(s, "AUDIO: spurt status error, expects QNDR_SPURT_LTC_START or QNDR_SPURT_LTC_END\n");
    return 0;
  }
  QNDR_ltcmgr *m = s->ltc;
  if (step == 0 && m->n_slots == 0) return QNDR_audmgr_silent_spurt(s, buffer) ? 1 : 0;
  if (step < 0 || step >= m->n_slots) {
    fail(s, "AUDIO: lattice error, invalid timestep\n");
    return 0;
  }
  Concat c;
  c.s = s;
  c.m = m;
  c.store = s->voice->audmgr;
  c.buf = buffer;
  c.rate = c.store->srate;
  c.half = s->unittype == 2;
  c.pre = static_cast<int32_t>(static_cast<float>(c.rate) * s->pre_pau);
  c.post = static_cast<int32_t>(static_cast<float>(c.rate) * s->pst_pau);
  if (c.rate <= 0) return 0;
  const bool at_last = step == m->n_slots - 1;
  if (const QNDR_abuf *item = QNDR_spurt_get_library_abuf(s)) return render_library(c, item, at_last);
  if (c.store->codec == QNDR_AUDMGR_CODEC_CELT && !s->celtdec) s->celtdec = QNDR_celtdec_new(8, c.rate);
  if (c.store->codec == QNDR_AUDMGR_CODEC_OPUS && !s->opusdec) s->opusdec = QNDR_opusdec_new(16, c.rate);
  if (!s->scratch) s->scratch = QNDR_abuf_new(c.rate);
  if (!s->scratch) return 0;
  if (QNDR_ltcmgr_no_break(&m->slots[step]) && !at_last) return 0;

  c.sptid = QNDR_feat_featstr(s->voice, "sptid", -1);
  if (const QNDR_feat *lsf = QNDR_feat_featstr(s->voice, "lsf12p1", -1))
    c.lsf_width = lsf->aidx >= 0 && lsf->aidx < QNDR_FX_NO_FEATS && QNDR_FX_WIDTH[lsf->aidx] < 12
                      ? QNDR_FX_WIDTH[lsf->aidx]
                      : 12;
  const int32_t first = first_unit(c, step);
  if (first < 0) return 0;
  int32_t last = last_unit(c, step, first);
  if (last < 0) return 0;
  // Only decided slots have a token to render: a path that could not be decided ends the run.
  for (int32_t k = first; k <= last; ++k)
    if (!decided(&m->slots[k])) {
      last = k - 1;
      break;
    }
  if (last < first) return 0;
  if (c.store->ctrl.dump && !c.store->ctrl.legacy && !c.store->ctrl.track_mode) {
    const char *info = QNDR_buf_get(s->infobuf);
    const char *path = info && info[0] ? info : "dump/data.dat";
    c.dump = fopen(path, "a");
    if (!c.dump) QNTP_dump_printf("Error: no dumpfile '%s' to dump concatenation info\n", path);
  }
  for (int32_t k = first; k <= last; ++k) render_unit(c, k, k == first);
  if (c.dump) fclose(c.dump);
  return 1;
}

}  // extern "C"
