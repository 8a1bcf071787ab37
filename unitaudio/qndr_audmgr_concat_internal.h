// What the concatenation's sources share: the view of one call (spurt, lattice, store, buffer),
// the unit being rendered with its join record, and the steps each rendering mode is made of.
#ifndef QN_UNITAUDIO_QNDR_AUDMGR_CONCAT_INTERNAL_H
#define QN_UNITAUDIO_QNDR_AUDMGR_CONCAT_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

#include <cmath>

#include "unitaudio/qndr_audmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_ltcmgr.h"

namespace qn::ua {

// How one unit joins the audio before it; all zero for OFF. P and Q are the pitch-mark offsets
// on both sides of a voiced join, m their mean.
struct JoinRecord {
  int32_t type = QNDR_AUDMGR_SMOOTHING_OFF;
  int32_t n = 0;         // overlap N
  int32_t range = 0;     // correlation search range R
  float prev_len = 0;    // L
  float prev_warped = 0; // W1
  float r1 = 0;          // warp factor at the previous unit's end
  float a = 0;           // its slope over the previous unit
  int32_t prev_first_warped = 0;
  int32_t fade_out = 0;  // M
  float p_m = 0;         // P / m
  float k = 0;           // K: this unit's length from its pre mark
  float warped = 0;      // W2
  float r2 = 0;          // warp factor at this unit's pre mark
  float b = 0;           // its slope over K
  int32_t first_warped = 0;
  int32_t g = 0;         // warped pre offset (VOICED), fade-in length otherwise
  float q_m = 0;         // Q / m
  // Correlation joins: the winning lag and the scores at lag 0 and at the winner.
  int32_t lag = 0;
  float org_score = 0, new_score = 0;
};

// One call of QNDR_audmgr_fill_abuf.
struct Concat {
  QNDR_spurt *s = nullptr;
  QNDR_ltcmgr *m = nullptr;
  QNDR_audmgr *store = nullptr;
  QNDR_abuf *buf = nullptr;
  int32_t rate = 0;
  bool half = false;          // half-phone voice
  int32_t pre = 0, post = 0;  // the spurt's pauses in samples
  const QNDR_feat *sptid = nullptr;
  int32_t lsf_width = 0;      // values of each of "lsf12p1" and "lsf12p2" used
  FILE *dump = nullptr;       // the dump file while the dump mode writes
  bool have_stretch = false;  // the scratch buffer holds the previous unit's stretch
};

// The unit of slot k as this call renders it.
struct Unit {
  int32_t k = 0;
  QNDR_ltc_slot *slot = nullptr;
  QNDR_ltc_audio *a = nullptr;
  QNDR_ltc_audio *prev = nullptr;  // the previous slot's area; null for slot 0
  bool first = false, last = false;  // of the utterance
  bool continues = false;            // reuses the stretch in the scratch buffer
  int32_t pad_front = 0, pad_back = 0;
  int32_t u = 0;                     // where the unit's start lies in the scratch buffer
  JoinRecord j;
};

// The renderings of one unit whose stretch is in the scratch buffer: into the buffer (the
// earlier concatenation with legacy set), and on the spurt's float tracks.
void render_buffer(Concat &c, Unit &x, bool legacy);
void render_track(Concat &c, Unit &x);
// A unit whose audio cannot be had: its length (and pauses) as zeros; on the output track in the
// track mode (n zeros: the leading pause and the unit).
void render_silence(Concat &c, Unit &x);
void track_silence(Concat &c, Unit &x, int64_t n);
// The analysis output of the legacy and dump modes, and the debug log of a join.
void print_legacy(const Concat &c, const Unit &x);
void dump_unit(Concat &c, const Unit &x);
void log_join(const Concat &c, const Unit &x);

// A phone name that names something (the voice's dictionary answers "-" for none).
// Sample helpers: a read that gives 0 outside the n samples, and a stored value saturated to
// 16 bits (truncated toward zero; NaN gives 0).
inline bool named(const char *t) { return t && t[0] && !(t[0] == '-' && t[1] == 0); }
inline int32_t sample_at(const int16_t *w, int64_t n, int64_t i) { return i >= 0 && i < n ? w[i] : 0; }
inline int16_t sat16(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

// Raised-cosine weights over a window of m samples, in double precision: the fade-out falls from
// 1 at i = 0 to 0 at i = m - 1, the fade-in is its mirror image, so that at every sample of an
// overlap the two add up to 1. A window of one sample weighs 1 (its cosine would divide 0 by 0).
double fade_out(int64_t i, int64_t m);
double fade_in(int64_t i, int64_t m);

}  // namespace qn::ua

#endif
