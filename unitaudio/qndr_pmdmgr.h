// Prosody-modification requests: the "sig" elements of an utterance's markup become per-phone
// changes of duration (or speaking rate), mean F0, F0 range, an F0 contour, amplitude and reverb,
// written into the phones' signal-processing, vocoder or modification prosody group as factors.
//
// Every spurt owns one manager (made and freed through the voice's parts table). Once per
// utterance QNDR_pmdmgr_set_sigtags collects the requests (a stack of at most 10 open elements;
// deeper ones are ignored with their closings); then, as the pipeline renders audio,
// QNDR_pmdmgr_set_requests_byusel measures what synthesis produced over each request's phones
// (unit durations, unit F0 of both halves), turns the requested values into factors once the
// measurements are known, and writes each kind of change from where its progress stopped, so
// that repeated calls stay linear and never write a phone twice.
//
// Values of "sig" attributes read with QNTP_atof; a value's type comes from its first character:
// "+" or "-" Relative (Hz added), "a" Absolute (Hz), anything else Multiplier; an F0 value that
// ends in "st" is a change in semitones, the Multiplier 2^(st / 12). "amplitude" is a gain; with
// a sign it is a change of the gain 1 by that much (+0.1 is 1.1), and a gain of 0 or below
// (written with a figure) is silence. "f0contour" is a white-space separated list alternating
// positions (percent of the span, in half-phones) and values. A value whose given flag is set in
// the input is never written. Every group value written is clamped (durations and F0 factors to
// [0.3, 3.0], energies to [1e-6, 10]).
//
// Nothing here prints except the two debug listings, through the printed-dump functions. Every
// function accepts null arguments.
#ifndef QN_UNITAUDIO_QNDR_PMDMGR_H
#define QN_UNITAUDIO_QNDR_PMDMGR_H

#include <stdint.h>

#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_PMOD_VALUE_TYPE {
  QNDR_PMOD_VALUE_NONE = -1,
  QNDR_PMOD_VALUE_MULTIPLIER = 0,
  QNDR_PMOD_VALUE_RELATIVE = 1,
  QNDR_PMOD_VALUE_ABSOLUTE = 2,
} QNDR_PMOD_VALUE_TYPE;

// "Multiplier", "Relative", "Absolute", then a null entry.
extern const char *const QNDR_PMOD_VALUE_TYPE_NAMES[4];

typedef enum QNDR_PMOD_TARGET {
  QNDR_PMOD_TARGET_NONE = -1,
  QNDR_PMOD_TARGET_DSP = 0,
  QNDR_PMOD_TARGET_VOC = 1,
  QNDR_PMOD_TARGET_MOD = 2,
} QNDR_PMOD_TARGET;

// One request: 32 four-byte fields.
typedef struct QNDR_pmdmgr_request {
  int32_t span;          // n = last - first + 1
  int32_t first;         // S
  int32_t last;          // E
  int32_t f0_type;       // QNDR_PMOD_VALUE_TYPE; -1 without "f0"
  int32_t range_type;    // -1 without "f0range"
  int32_t no_points;     // contour points
  int32_t first_point;   // index in the manager's point array
  float amplitude;       // linear gain
  float f0;              // as written
  float f0range;         // as written
  float dur_factor;      // measured / requested duration
  float f0_factor;
  float range_factor;
  float duration;        // requested span duration, seconds
  float rate;            // above 1 faster
  float mean_f0;         // measured, Hz; 0 = not yet known
  float max_f0;
  float min_f0;
  float measured_dur;    // seconds
  int32_t no_f0;
  int32_t range_start;   // phones last worked on
  int32_t range_end;
  float reverb;
  int32_t prog_dur;      // progress of each kind: phones of the span written
  int32_t prog_rate;
  int32_t prog_f0;
  int32_t prog_range;
  int32_t prog_contour;
  int32_t prog_amp;
  int32_t prog_reverb;
  int32_t target;        // QNDR_PMOD_TARGET
  uint32_t group;        // 1 signal processing, 2 vocoder, 3 modification (0 only before a type)
} QNDR_pmdmgr_request;

typedef struct QNDR_pmdmgr_contour_point {
  float raw;        // the number as written
  int32_t pos;      // half-phone 0 to 2n - 1 of the span
  int32_t type;     // QNDR_PMOD_VALUE_TYPE; -1 dropped
  float factor;     // computed; 0 = not yet known
} QNDR_pmdmgr_contour_point;

#define QNDR_PMDMGR_MAX_OPEN 10
#define QNDR_PMDMGR_NO_IDS 12

typedef struct QNDR_pmdmgr {
  int32_t no_requests;
  int32_t cap_requests;
  QNDR_pmdmgr_request *requests;
  uint32_t target_type;     // 0 dsp, 1 voc, 2 mod
  uint32_t default_group;   // target type + 1 (1 for other types); 0 until a type is set
  QNDR_pmdmgr_contour_point *points;
  int32_t no_points;
  int32_t cap_points;
  float reverb;             // of the whole utterance
  uint32_t ids_cached;
  // Ids of "sig", "usel", "target", "amplitude", "f0", "f0range", "f0contour", "duration",
  // "rate", "reverb", "f0_force", "dur_force" in the cached spurt.
  uint32_t ids[QNDR_PMDMGR_NO_IDS];
  const QNDR_spurt *cached;  // not owned
} QNDR_pmdmgr;

QNDR_pmdmgr *QNDR_pmdmgr_new(void);
void QNDR_pmdmgr_delete(QNDR_pmdmgr *mgr);
// Target type and default group; every request's group follows (its own choice, else the
// default).
void QNDR_pmdmgr_set_target_type(QNDR_pmdmgr *mgr, uint32_t type);

// Collects the requests of the spurt's "sig" elements. 1; 0 without spurt or manager, or without
// a voice ("PMOD: Cannot extract sig tags without valid voice\n" and the failure flag).
int QNDR_pmdmgr_set_sigtags(QNDR_spurt *spurt);
// Every request to signal processing.
void QNDR_pmdmgr_set_all_tags_to_use_dsp(QNDR_spurt *spurt);
// Measures, resolves and writes what can be written so far; clamps every phone's groups and
// settles the signal-processing status of the phones up to the complete-up-to index. 1; 0
// without spurt, voice or manager.
int QNDR_pmdmgr_set_requests_byusel(QNDR_spurt *spurt);
// The last phone up to which every request is complete; -1 without spurt or manager.
int32_t QNDR_pmdmgr_pidx_all_requests_set(const QNDR_spurt *spurt);
// Rate and amplitude of each request, and the utterance reverb, applied to a pre-recorded
// library utterance (F0, range, contour and durations are not).
void QNDR_pmod_set_library(QNDR_spurt *spurt);

// Debug listings on the printed-dump output: the phones' prosody, and the requests.
void TEMP_print_pmod(const QNDR_spurt *spurt);
void TEMP_print_pmdmgr(const QNDR_spurt *spurt);

#ifdef __cplusplus
}
#endif

#endif
