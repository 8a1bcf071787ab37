// One phone within a pass of prosody modification: where it lies in the audio buffer and in each
// work buffer, its duration, pitch and volume factors as the utterance asks for them, and the
// per-phone arithmetic of the pass: the pitch change by linear resampling and the volume change
// with its ramps and level-dependent gain (QNDSP_level_gain_float).
//
// Fields are filled in this order in a pass: init (or init_ablib), init_pitchchange, the tempo
// length (by the manager's tempo step), set_tempoi, reset_pitchparams, pitchmod, volume and
// volumemodnew.
//
// Factors read from the utterance: the duration factor divides the phone's length (0, and
// values that are not positive finite numbers, read as 1.0); the pitch factor is 1 / F0
// multiplier (a multiplier of 0 or one that is not finite reads as 1.0), snapped to exactly 1.0
// strictly between 0.99 and 1.01 and floored at 0.001, so that a pitch factor of 0.5 doubles the
// F0; the gain is the energy factor (0 and non-finite values read as 1.0).
//
// The flat functions tolerate NULL (integers 0, floats 0.0) and let no exception out.
#ifndef QN_SYNTH_QNDSP_PMOD_PHONE_H
#define QN_SYNTH_QNDSP_PMOD_PHONE_H

#include <stdint.h>

#include "synth/qndsp_pmod_buffer.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
namespace qn::dnn {
struct PmodPhone;
class PmodManager;
}  // namespace qn::dnn
typedef qn::dnn::PmodPhone QNDSP_pmod_phone;
typedef qn::dnn::PmodManager QNDSP_pmod_mgr;
extern "C" {
#else
typedef struct QNDSP_pmod_phone QNDSP_pmod_phone;
typedef struct QNDSP_pmod_mgr QNDSP_pmod_mgr;
#endif

// A default record: no manager, starts 0, lengths 1, factors and gain 1.0, the rest 0.
QNDSP_pmod_phone *QNDSP_pmod_phone_new(void);
void QNDSP_pmod_phone_delete(QNDSP_pmod_phone *p);
void QNDSP_pmod_phone_init(QNDSP_pmod_phone *p, QNDSP_pmod_mgr *mgr, QNDR_spurt *spurt, int32_t index);
// Returns the initial length.
int32_t QNDSP_pmod_phone_init_ablib(QNDSP_pmod_phone *p, QNDSP_pmod_mgr *mgr, QNDR_spurt *spurt,
                                    int32_t index, float duration, float f0mult, float energy);
void QNDSP_pmod_phone_init_pitchchange(QNDSP_pmod_phone *p);
// Tempo start = previous end + 1, tempo length = length; returns previous end + length.
int32_t QNDSP_pmod_phone_set_tempoi(QNDSP_pmod_phone *p, int32_t prev_end, int32_t length);
void QNDSP_pmod_phone_set_tempolen(QNDSP_pmod_phone *p, int32_t length);
void QNDSP_pmod_phone_reset_pitchparams(QNDSP_pmod_phone *p);
// Appends the pitch-changed samples of the phone to pitch; returns its last position there.
int32_t QNDSP_pmod_phone_pitchmod(QNDSP_pmod_phone *p, int32_t prev_end, const QNDSP_pmod_buffer *tempo,
                                  QNDSP_pmod_buffer *pitch);
// Re-reads the phone's energy factor into its gain and returns it.
double QNDSP_pmod_phone_volume(QNDSP_pmod_phone *p);
double QNDSP_pmod_phone_reverb(QNDSP_pmod_phone *p);
// The volume change of the phone's pitch samples into out at the same position; peak and mid
// are the envelopes of the whole pitch buffer.
void QNDSP_pmod_phone_volumemodnew(QNDSP_pmod_phone *p, QNDSP_pmod_buffer *out, const QNDSP_pmod_buffer *pitch,
                                   const double *peak, const double *mid, double prev_volume,
                                   double next_volume);
int32_t QNDSP_pmod_phone_initstart(const QNDSP_pmod_phone *p);
int32_t QNDSP_pmod_phone_initlen(const QNDSP_pmod_phone *p);
int32_t QNDSP_pmod_phone_tempostart(const QNDSP_pmod_phone *p);
int32_t QNDSP_pmod_phone_tempolen(const QNDSP_pmod_phone *p);
int32_t QNDSP_pmod_phone_pitchstart(const QNDSP_pmod_phone *p);
int32_t QNDSP_pmod_phone_pitchlen(const QNDSP_pmod_phone *p);
int32_t QNDSP_pmod_phone_pidx(const QNDSP_pmod_phone *p);
float QNDSP_pmod_phone_get_last_pitchchange(const QNDSP_pmod_phone *p);
float QNDSP_pmod_phone_get_tempopitchchange(const QNDSP_pmod_phone *p);

#ifdef __cplusplus
}

namespace qn::dnn {

// The pitch factor of an F0 multiplier (see the contract above).
float pitch_factor(float f0mult);

struct PmodPhone {
  PmodManager *mgr = nullptr;
  QNDR_spurt *spurt = nullptr;
  int32_t initstart = 0;
  int32_t initlen = 1;
  int32_t tempostart = 0;
  int32_t tempolen = 1;
  int32_t pitchstart = 0;
  int32_t pitchlen = 1;
  float dur = 1.0f;
  float tempopitchchange = 1.0f;
  float volume_ = 1.0f;
  float tempolen_f = 0.0f;
  float last_pitchchange = 0.0f;
  float pitch_target = 0.0f;
  int32_t pidx = 0;

  // A record as the manager makes it: zero-filled (the default one has lengths and factors 1).
  static PmodPhone zeroed();

  void init(PmodManager *m, QNDR_spurt *s, int32_t index);
  int32_t init_ablib(PmodManager *m, QNDR_spurt *s, int32_t index, float duration, float f0mult, float energy);
  void init_pitchchange();
  int32_t set_tempoi(int32_t prev_end, int32_t length);
  void reset_pitchparams();
  int32_t pitchmod(int32_t prev_end, const PmodBuffer &tempo, PmodBuffer &pitch);
  float volume();
  float reverb() const;
  void volumemodnew(float prev, float next, PmodBuffer &out, const PmodBuffer &pitch, const double *peak,
                    const double *mid);
};

}  // namespace qn::dnn

#endif

#endif
