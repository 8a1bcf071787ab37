// Concatenation: rendering one unit whose stretch is in the scratch buffer. Into the phrase
// buffer: the leading pause, the cross-correlation lag, the re-sampling of a voiced join, the
// fades and the copy of the unit with its fade-in, the edge fades; the same on float tracks; and
// the analysis output (legacy lines, dump lines, the debug log of each join).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "audio/qndr_track.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_logger.h"
#include "unitaudio/qndr_audmgr_concat_internal.h"
#include "utterance/qndr_spurt_phone.h"

using namespace qn::ua;

namespace {

int64_t max0(int64_t v) { return v > 0 ? v : 0; }

// Room for k more samples after the buffer's count; false when it cannot be had.
bool reserve(QNDR_abuf *b, int64_t k) {
  if (k <= 0) return true;
  if (k > INT32_MAX - static_cast<int64_t>(b->wav_sz)) return false;
  return QNDR_abuf_wav_extend(b, static_cast<int32_t>(k)) != nullptr;
}

// The correlation window over Nw samples ending at the join: a Hann window, 0 at both ends.
float cc_window(int64_t j, int64_t nw) {
  if (nw <= 1) return 1.0f;
  return 1.0f - (0.5f + 0.5f * std::cos(static_cast<float>(2.0 * M_PI) * static_cast<float>(j) /
                                        static_cast<float>(nw - 1)));
}

// The lag in -R/2..R/2 at which the samples just before the unit's start best match the end of
// the buffer (the lowest lag of equal scores). buffer samples from n on are zero.
void correlate(const int16_t *src, int64_t src_n, int64_t u, const int16_t *w, int64_t w_n, int64_t n,
               JoinRecord &j) {
  const int64_t half = j.range / 2;
  const int64_t nw = j.n + half <= n ? j.n : n - half;
  float best = 0.0f;
  j.lag = static_cast<int32_t>(-half);
  for (int64_t k = -half; k <= half; ++k) {
    float score = 0.0f;
    for (int64_t i = 1 - nw; i <= 0 && nw > 0; ++i) {
      const int32_t prod = sample_at(src, src_n, u + i) * sample_at(w, w_n, n + k + i);
      score += cc_window(i, nw) * static_cast<float>(prod) / static_cast<float>(nw);
    }
    if (k == 0) j.org_score = score;
    if (k == -half || score > best) {
      best = score;
      j.lag = static_cast<int32_t>(k);
    }
  }
  j.new_score = best;
}

// Writes v at index i of the buffer when it lies within 0..end.
void put(int16_t *w, int64_t end, int64_t i, double v) {
  if (i >= 0 && i < end) w[i] = sat16(v);
}

}  // namespace

namespace qn::ua {

void render_buffer(Concat &c, Unit &x, bool legacy) {
  QNDR_abuf *b = c.buf;
  const QNDR_abuf *scratch = c.s->scratch;
  QNDR_ltc_audio *a = x.a, *pv = x.prev;
  JoinRecord &j = x.j;
  const float r = static_cast<float>(c.rate);
  const bool voiced = j.type == QNDR_AUDMGR_SMOOTHING_VOICED;
  const bool cc = j.type == QNDR_AUDMGR_SMOOTHING_CC && !legacy;
  const int64_t half = j.range / 2;
  int64_t room = (x.first ? x.pad_front : 0) + (x.last ? x.pad_back : 0) + max0(j.n) + max0(a->len) + half + 8;
  if (voiced) room += max0(static_cast<int64_t>(j.prev_warped - j.prev_len + j.warped)) + 5;
  if (!reserve(b, room)) return;
  int16_t *w = b->wav;
  const int64_t end = static_cast<int64_t>(b->wav_sz) + room;  // nothing is written past it
  const int16_t *src = scratch->wav;
  const int64_t src_n = scratch->wav_sz;
  int64_t n = b->wav_sz;
  const int64_t prev_first = n - (pv ? pv->len : 0);
  if (x.first) {
    std::memset(w + n, 0, static_cast<size_t>(x.pad_front) * sizeof(int16_t));
    n += x.pad_front;
  }
  const int64_t first_out = n;

  if (cc) {
    // What lies past the count is not audio: the lags beyond the end see zeros.
    std::memset(w + n, 0, static_cast<size_t>(half + 1) * sizeof(int16_t));
    correlate(src, src_n, x.u, w, end, n, j);
    a->len -= j.lag;
    a->mid -= j.lag;
    a->dur1 = static_cast<float>(a->mid) / r;
    n += j.lag;
    // The join moves by the lag: the previous unit ends there, so that the lengths of all units
    // still add up to the buffer's (and the phones' timing to its audio).
    if (pv) {
      pv->len += j.lag;
      if (c.half) {
        pv->mid = pv->len;
        pv->dur1 = static_cast<float>(pv->len) / r;
      } else {
        pv->dur2 = static_cast<float>(pv->len - pv->mid) / r;
      }
    }
  }

  int64_t n4 = n;
  if (voiced) {
    // The previous unit is re-sampled in place so that its last pitch period takes the join's
    // period: output sample i comes from x with i = x + a x^2 / 2. Shrinking runs upwards and
    // stretching downwards, so that no sample is overwritten before it is read.
    const int64_t l = static_cast<int64_t>(j.prev_len);
    int16_t *p = w + max0(n - l);
    const int64_t p_end = end - max0(n - l);
    auto one = [&](int64_t i) {
      double xi = j.a == 0.0f ? static_cast<double>(i)
                              : (std::sqrt(1.0 + 2.0 * j.a * static_cast<double>(i)) - 1.0) / j.a;
      if (!(xi >= 0.0)) xi = 0.0;
      int64_t k = static_cast<int64_t>(xi);
      if (k > l - 1) k = l - 1;
      int32_t v = p[k];
      if (!legacy && k < l - 1) v = p[k] + static_cast<int32_t>((xi - static_cast<double>(k)) * (p[k + 1] - p[k]) + 0.5);
      if (i < p_end) p[i] = sat16(v);
    };
    if (j.p_m >= 1.0f) {
      for (int64_t i = 0; static_cast<double>(i) < j.prev_warped; ++i) one(i);
    } else {
      for (int64_t i = static_cast<int64_t>(j.prev_warped - 1.0f); i >= 0; --i) one(i);
    }
    n = static_cast<int64_t>(static_cast<double>(n) + j.prev_warped - j.prev_len);
    n4 = n;
  }

  for (int64_t i = 0; i < j.fade_out; ++i) {
    const int64_t at = n - j.fade_out + i;
    if (at >= 0) put(w, end, at, std::trunc(w[at] * fade_out(i, j.fade_out)));
  }

  // The unit, from the samples of its stretch before its start that the overlap takes.
  const int64_t out = n - j.n;
  int64_t written = 0;
  auto mixed = [&](int64_t i) { return out + i >= 0 && out + i < end ? w[out + i] : 0; };
  if (voiced && j.k - 1.0f > 0.0f) {
    const int64_t from = static_cast<int64_t>(x.u) - a->pre_off;
    const int64_t avail = src_n - from;
    const int64_t kk = static_cast<int64_t>(j.k);
    const double r2 = j.r2, bb = j.b;
    for (int64_t i = 0; avail >= 1 && out + i < end; ++i) {
      double xi = static_cast<double>(i);
      if (bb != 0.0) {
        const double arg = 2.0 * bb * static_cast<double>(i) + r2 * r2;
        if (arg < 0.0) break;
        xi = (std::sqrt(arg) - r2) / bb;
      }
      if (!(xi >= 0.0)) xi = 0.0;
      const int64_t kx = static_cast<int64_t>(xi);
      const int64_t k = kx < avail - 1 ? kx : avail - 1;
      const int32_t s0 = sample_at(src, src_n, from + k);
      double v = s0;
      if (!legacy && k < kk - 1) {
        const int64_t k2 = k + 1 < avail - 1 ? k + 1 : avail - 1;
        v = s0 + static_cast<int32_t>((xi - static_cast<double>(k)) * (sample_at(src, src_n, from + k2) - s0) + 0.5);
      }
      if (i < j.n) v = std::nearbyint(fade_in(i, j.n) * v + mixed(i));
      put(w, end, out + i, v);
      written = i + 1;
      if (static_cast<double>(kx) >= static_cast<double>(j.k) - 1.0) break;
    }
  } else {
    const int64_t from = static_cast<int64_t>(x.u) - j.g;
    const int64_t total = max0(static_cast<int64_t>(a->len) + j.n);
    const int64_t count = std::min(total, end - out);  // the samples written, when positive
    auto one = [&](int64_t i) {
      int64_t at = from + i;
      if (at > src_n - 1) at = src_n - 1;  // the stretch's last sample repeats
      double v = sample_at(src, src_n, at);
      if (i < j.g) v = std::trunc(fade_in(i, j.g) * v + mixed(i));
      put(w, end, out + i, v);
    };
    // Past the fade-in, inside the stretch and inside the buffer the unit's samples are copied
    // as they are: that is what the sample by sample path gives there.
    const int64_t copy_from = std::max<int64_t>({j.g, -from, -out, 0});
    const int64_t copy_to = std::min(count, src_n - from);
    int64_t i = 0;
    for (; i < count && i < copy_from; ++i) one(i);
    if (i == copy_from && copy_to > copy_from) {
      std::memcpy(w + out + copy_from, src + from + copy_from, static_cast<size_t>(copy_to - copy_from) * sizeof(int16_t));
      i = copy_to;
    }
    for (; i < count; ++i) one(i);
    written = max0(count);
  }
  n = n - j.n + written;

  if (voiced) {
    if (pv) {
      pv->len = static_cast<int32_t>(n4 - prev_first);
      if (!c.half) {
        pv->mid = j.prev_first_warped;
        pv->dur1 = static_cast<float>(pv->mid) / r;
        pv->dur2 = static_cast<float>(pv->len - pv->mid) / r;
      } else {
        pv->mid = pv->len;
        pv->dur1 = static_cast<float>(pv->len) / r;
      }
    }
    a->len = static_cast<int32_t>(n - n4);
    a->mid = j.first_warped - j.n + j.g;
    a->dur1 = static_cast<float>(j.first_warped) / r;
    if (!c.half) a->dur2 = static_cast<float>(a->len - j.first_warped) / r;
  }

  if (x.first && a->mid >= 1) {
    // The leading pause fades in.
    for (int64_t i = 0; i < a->mid; ++i)
      if (first_out + i < end) w[first_out + i] = sat16(std::trunc(w[first_out + i] * (static_cast<double>(i) / a->mid)));
  }
  if (x.last) {
    // The trailing pause fades out, and the post-pause is padded.
    const int64_t f = static_cast<int64_t>(a->len) - a->mid;
    for (int64_t i = 0; i < f; ++i) {
      const int64_t at = n - f + i;
      if (at >= 0 && at < end) w[at] = sat16(std::trunc(w[at] * (static_cast<double>(f - 1 - i) / f)));
    }
    const int64_t pad = n + x.pad_back <= end ? x.pad_back : max0(end - n);
    std::memset(w + n, 0, static_cast<size_t>(pad) * sizeof(int16_t));
    n += pad;
  }
  b->wav_sz = static_cast<int32_t>(n < end ? n : end);
}

}  // namespace qn::ua

// --- Tracks ------------------------------------------------------------------------------------

namespace {

QNDR_track *track(QNDR_spurt *s, int i) {
  if (!s->tracks[i]) s->tracks[i] = QNDR_track_new(1, 1);
  return s->tracks[i];
}

int64_t wave_len(const QNDR_track *t) { return QNTP_floatarray_sz(t->wav); }

void append_zeros(QNDR_track *t, int64_t n) {
  for (int64_t i = 0; i < n; ++i) QNTP_floatarray_add(t->wav, 0.0f);
}

// The output track's samples without its tail context, then the trailing padding, become the
// buffer's samples from its start.
void finish_track(Concat &c, QNDR_track *out, int32_t pad_back) {
  QNTP_floatarray_resize(out->wav, wave_len(out) - out->tail);
  out->tail = 0;
  append_zeros(out, pad_back);
  QNDR_abuf *b = c.buf;
  const int64_t n = wave_len(out);
  if (n > INT32_MAX || (n > b->wav_sz && !reserve(b, n - b->wav_sz))) {
    QNDR_track_clear(out);
    return;
  }
  const float *v = QNTP_floatarray_idxptr(out->wav, 0);
  for (int64_t i = 0; i < n; ++i) {
    const float s = v[i];
    // Rounded to the nearest sample (half up) on both sides of zero.
    b->wav[i] = s > 32767.0f ? 32767 : s < -32768.0f ? -32768 : static_cast<int16_t>(std::floor(s + 0.5f));
  }
  b->wav_sz = static_cast<int32_t>(n);
  QNDR_track_clear(out);
}

// The first unit empties the output track and starts it with the leading padding.
void start_track(const Concat &c, const Unit &x, QNDR_track *out) {
  if (!x.first) return;
  QNDR_track_clear(out);
  out->srate = static_cast<uint32_t>(c.rate);
  append_zeros(out, x.pad_front);
}

}  // namespace

namespace qn::ua {

void track_silence(Concat &c, Unit &x, int64_t n) {
  QNDR_track *out = track(c.s, 0);
  if (!out) return;
  if (x.first) {
    QNDR_track_clear(out);
    out->srate = static_cast<uint32_t>(c.rate);
  }
  QNTP_floatarray_resize(out->wav, wave_len(out) - out->tail);
  out->tail = 0;
  append_zeros(out, n);
  if (x.last) finish_track(c, out, x.pad_back);
}

void render_track(Concat &c, Unit &x) {
  QNDR_spurt *s = c.s;
  QNDR_track *out = track(s, 0), *ut = track(s, 1), *scr = track(s, 2);
  if (!out || !ut || !scr) return;
  QNDR_ltc_audio *a = x.a, *pv = x.prev;
  JoinRecord &j = x.j;
  const float r = static_cast<float>(c.rate);
  start_track(c, x, out);
  // The unit with 5 N samples of its stretch before it and 0.1 s after it (none after the last
  // unit), as far as the stretch has them.
  const QNDR_abuf *scratch = s->scratch;
  const int64_t len = max0(a->len);
  int64_t head = 5 * static_cast<int64_t>(j.n), tail = x.last ? 0 : static_cast<int64_t>(0.1 * c.rate);
  if (head > x.u) head = max0(x.u);
  if (x.u + len + tail > scratch->wav_sz) tail = max0(scratch->wav_sz - (x.u + len));
  const int64_t from = x.u - head;
  const int64_t count = head + len + tail;
  if (from >= 0 && from + count <= scratch->wav_sz)
    QNDR_track_set_wav(ut, static_cast<uint32_t>(c.rate), scratch->wav + from, static_cast<int32_t>(count));
  else
    QNDR_track_set_wav(ut, static_cast<uint32_t>(c.rate), nullptr, 0);
  ut->head = static_cast<int32_t>(QNTP_floatarray_sz(ut->wav) == count ? head : 0);
  ut->tail = static_cast<int32_t>(QNTP_floatarray_sz(ut->wav) == count ? tail : 0);

  int64_t e = wave_len(out) - out->tail;  // where the unit's own samples will start
  if (j.type == QNDR_AUDMGR_SMOOTHING_VOICED && pv) {
    const float before = QNDR_track_overlap_nrg(out, pv->post_off, 1);
    const float after = QNDR_track_overlap_nrg(ut, a->pre_off, 0);
    QNTP_dump_printf("%.3f\n", after != 0.0f ? static_cast<double>(before / after) : 0.0);
    const int64_t prev_first = e - pv->len;
    QNDR_track_warp_wav(out, scr, pv->len, 0, 1, j.r1);
    e = wave_len(out) - out->tail;
    pv->len = static_cast<int32_t>(e - prev_first);
    pv->mid = c.half ? pv->len : j.prev_first_warped;
    pv->dur1 = static_cast<float>(pv->mid) / r;
    if (!c.half) pv->dur2 = static_cast<float>(pv->len - pv->mid) / r;
    const int32_t ov = a->pre_off < ut->head ? a->pre_off : ut->head;
    a->len = QNDR_track_warp_wav(ut, scr, a->len, ov, 0, j.r2);
    a->mid = j.first_warped;
    a->dur1 = static_cast<float>(j.first_warped) / r;
    if (!c.half) a->dur2 = static_cast<float>(a->len - j.first_warped) / r;
  }
  QNDR_track_append_hanning(out, ut, j.n);
  float *v = QNTP_floatarray_idxptr(out->wav, 0);
  const int64_t proper = wave_len(out) - out->tail;
  if (x.first && a->mid >= 1)
    for (int64_t i = 0; i < a->mid && e + i < proper; ++i) v[e + i] *= static_cast<float>(i) / static_cast<float>(a->mid);
  if (x.last) {
    const int64_t f = static_cast<int64_t>(a->len) - a->mid;
    for (int64_t i = 0; i < f; ++i)
      if (proper - f + i >= 0) v[proper - f + i] *= static_cast<float>(f - 1 - i) / static_cast<float>(f);
    finish_track(c, out, x.pad_back);
  }
}

// --- Analysis output -------------------------------------------------------------------------

void print_legacy(const Concat &c, const Unit &x) {
  const QNDR_ltc_audio *a = x.a;
  const double r = c.rate;
  const int32_t prev_post = x.prev && !x.first ? x.prev->post_off : 0;
  const char *name = a->sptid ? a->sptid : "";
  QNTP_dump_printf("%s %.3f %.3f %.3f %.6f %.6f %d %d %d\n", name, a->start / r, a->middle / r, a->end / r,
                   prev_post / r, a->pre_off / r, x.continues ? 1 : 0, a->padding, x.j.type);
  QNTP_dump_printf("\tINTS %s %d %d %d %d %d %d %d %d \n", name, a->start, a->middle, a->end, prev_post, a->pre_off,
                   x.continues ? 1 : 0, x.slot->run_end, a->padding);
}

namespace {

// The phones of an area for the join log: "first_second", the one there is, or "-".
std::string sides(const QNDR_ltc_audio *a) {
  if (!a) return "-";
  const bool one = named(a->name1), two = named(a->name2);
  if (one && two) return std::string(a->name1) + "_" + a->name2;
  if (one) return a->name1;
  if (two) return a->name2;
  return "-";
}

}  // namespace

void log_join(const Concat &c, const Unit &x) {
  QNTP_logger *log = c.s->logger;
  if (!log || QNTP_logger_loglevel(log) != QNTP_LOGGER_DEBUG) return;
  const JoinRecord &j = x.j;
  QNTP_dystr *d = QNTP_dystr_new("{\"pre\":", -1);
  if (!d) return;
  QNTP_dystr_append_json(d, sides(x.prev).c_str());
  QNTP_dystr_append(d, ",\"pst\":", -1);
  QNTP_dystr_append_json(d, sides(x.a).c_str());
  QNTP_dystr_append3(d, ",\"smoothing\":{\"type\":\"", -1, QNDR_AUDMGR_SMOOTHING_NAMES[j.type], -1, "\"", 1);
  if (j.type == QNDR_AUDMGR_SMOOTHING_CC) {
    QNTP_dystr_append(d, ",\"ccpoint\":", -1);
    QNTP_dystr_appendint(d, j.lag);
    QNTP_dystr_append(d, ",\"org_score\":", -1);
    QNTP_dystr_appendfloat(d, 3, 'e', j.org_score);
    QNTP_dystr_append(d, ",\"new_score\":", -1);
    QNTP_dystr_appendfloat(d, 3, 'e', j.new_score);
  }
  QNTP_dystr_append(d, "},\"prewarp\":", -1);
  QNTP_dystr_appendfloat(d, 4, 'f', j.r1);
  QNTP_dystr_append(d, ",\"pstwarp\":", -1);
  QNTP_dystr_appendfloat(d, 4, 'f', j.r2);
  QNTP_dystr_append(d, "}", 1);
  QNTP_logger_log(log, QNTP_LOGGER_DEBUG, "AUDIO", "Join stats", "see data", QNTP_dystr_cstr(d));
  QNTP_dystr_delete(d);
}

void dump_unit(Concat &c, const Unit &x) {
  if (!c.dump) return;
  QNDR_spurt *s = c.s;
  const QNDR_ltc_audio *a = x.a;
  char marks[256];
  if (x.first) {
    QNDR_dump_trans_mark(s, 0, -1, marks, sizeof marks);
    fprintf(c.dump, "START srate %d Padding %d %s\n", c.rate, a->padding, marks);
  }
  const char *one = named(a->name1) ? a->name1 : "-";
  const char *two = named(a->name2) ? a->name2 : "-";
  if (c.half) two = a->name2 && std::strcmp(a->name2, "1") == 0 ? "h2" : "h1";
  // The word whose first phone starts in this unit, with the marks after it.
  int32_t p = -1;
  if (!c.half)
    p = x.k < s->n_phone ? x.k : -1;
  else if (x.k >= 1 && QNDR_spurt_hpuidx_ish2(s, x.k) == 0)
    p = (x.k - 1) / 2;
  const int32_t w = p >= 0 ? QNDR_spurt_phone_word_initial(s, p) : -1;
  char word_marks[256] = "";
  if (w >= 0) QNDR_dump_trans_mark(s, 2, w, word_marks, sizeof word_marks);
  fprintf(c.dump, "%d %s %d %d %d %d %d %d %s_%s %s %s\n", x.j.type, a->sptid ? a->sptid : "", a->padding, a->start,
          a->middle, a->end, a->pre_mark, a->post_mark, one, two, w >= 0 ? QNDR_spurt_word(s, w) : "", word_marks);
  if (x.last) {
    QNDR_dump_trans_mark(s, 1, -1, marks, sizeof marks);
    fprintf(c.dump, "END Padding %d %s\n", a->padding, marks);
  }
}

}  // namespace qn::ua
