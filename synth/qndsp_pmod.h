// Prosody modification of synthesised audio: the per-phone requests that an utterance carries (a
// duration factor, an F0 multiplier, an energy factor and a reverb amount, read through the
// spurt's signal-processing accessors) applied to the audio of the channel's phrase buffer,
// after every synthesis step and before delivery.
//
// QNDSP_pmod_mgr is the per-channel object: made with the channel's sample rate, reset before
// every utterance, kept for the channel's life; one thread at a time. It works on runs of
// consecutive phones whose audio is in the buffer (progress 3) and whose signal processing is
// pending (status 1), possibly several times per utterance as audio arrives in pieces. A pass
// over a run is a fixed chain over four float work buffers: a float copy of the buffer, the
// tempo change (SoundTouch, only when some tempo factor differs from 1), the pitch change by
// resampling, the peak and mid envelopes of the result (QNDSP_peak_track_float), the volume
// change with 100-sample ramps and the level-dependent gain, and the write-back that replaces
// the phones' samples in the buffer and moves the samples after them by the change of length.
// The new phone lengths go back into the utterance (QNDR_spurt_update_phone_samples), and the
// phones done are marked (status 2, progress 4).
//
// Net effect per phone: SoundTouch changes the phone's length by 1 / (pitch factor x duration
// factor) and resampling by the pitch factor, so the phone ends about its length / duration
// factor long with its F0 times the F0 multiplier. A run of phones sharing a tempo factor above
// 1.25 (fast speech) is stretched with SoundTouch's sequence, seek window and overlap shortened
// in proportion, so that none of its phones is dropped whole; other phones keep 32, 15 and 10 ms.
// A phone's volume ramps over its first 100 samples from the phone before it (not at the
// utterance's first phone, which has none), and the samples after the utterance's last phone
// take its gain when it is below 1, so that a phrase at volume 0 is silent throughout.
//
// An utterance with reverb (phone 0's reverb amount) is modified by its final call only, in one
// go: reverb over the samples not yet delivered (peak-normalised to -3 dB), then the passes.
// Library items (QNDR_spurt_is_library) take one common duration, F0 and energy for all their
// phones and get a single pass.
//
// Samples written back are saturated to 16 bits. Nothing is reported; a call that finds nothing
// to do returns. The flat functions tolerate NULL (integers 0, floats 0.0) and let no exception
// out.
#ifndef QN_SYNTH_QNDSP_PMOD_H
#define QN_SYNTH_QNDSP_PMOD_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "synth/qndsp_pmod_buffer.h"
#include "synth/qndsp_pmod_phone.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// After a synthesis step: zeroes the buffer's reverb mark, runs the library pass or the passes of
// synthesised audio (final: the audio may be treated as complete), and settles the utterance's
// signal-processing status. 1, or 0 for a NULL argument or when the work failed.
int QNDSP_pmod(QNDR_spurt *spurt, QNDR_abuf *abuf, QNDSP_pmod_mgr *mgr, int final);

// A manager for srate; NULL when memory runs out.
QNDSP_pmod_mgr *QNDSP_pmod_mgr_new(int32_t srate);
void QNDSP_pmod_mgr_delete(QNDSP_pmod_mgr *m);
// Before each utterance: the work buffers, records, run, remembered reverb, end flag, lookahead
// (1), last fed and last received phones (-1) and SoundTouch's buffers; the carried volume stays.
void QNDSP_pmod_mgr_reset(QNDSP_pmod_mgr *m);
// The buffers, records, run and remembered reverb only.
void QNDSP_pmod_mgr_clear(QNDSP_pmod_mgr *m);
void QNDSP_pmod_mgr_reset_phones(QNDSP_pmod_mgr *m);
int32_t QNDSP_pmod_mgr_get_srate(const QNDSP_pmod_mgr *m);
// Makes SoundTouch (mono floats at srate, no anti-alias filter, no quick seek, sequences of
// 32 ms, seek windows of 15 ms, overlaps of 10 ms).
void QNDSP_pmod_mgr_QNDSP_pmod_mgr_soundtouch_init(QNDSP_pmod_mgr *m);
void QNDSP_pmod_mgr_process_abuf(QNDSP_pmod_mgr *m, QNDR_spurt *spurt, QNDR_abuf *abuf, int final);
void QNDSP_pmod_mgr_process_abuf_ablib(QNDSP_pmod_mgr *m, QNDR_spurt *spurt, QNDR_abuf *abuf);
// Reverb of amount (clamped to 1; nothing when not above 0) from the wav mark to the end.
void QNDSP_pmod_mgr_process_reverb(QNDSP_pmod_mgr *m, QNDR_abuf *abuf, double amount);
double QNDSP_pmod_mgr_reverb_to_apply(QNDSP_pmod_mgr *m, QNDR_spurt *spurt, QNDR_abuf *abuf, int final);
int QNDSP_pmod_mgr_process_phones_tempo(QNDSP_pmod_mgr *m, QNDR_abuf *abuf, QNDR_spurt *spurt);
int32_t QNDSP_pmod_mgr_append_st_output_phones(QNDSP_pmod_mgr *m, int32_t available, int32_t from, int32_t to);
void QNDSP_pmod_mgr_set_tempo_indices(QNDSP_pmod_mgr *m, int32_t n);
void QNDSP_pmod_mgr_set_pitchchange(QNDSP_pmod_mgr *m);
void QNDSP_pmod_mgr_process_phones_pitch(QNDSP_pmod_mgr *m);
void QNDSP_pmod_mgr_update_spurt_phone_timings(QNDSP_pmod_mgr *m, QNDR_spurt *spurt);
void QNDSP_pmod_mgr_process_phones_peaks(QNDSP_pmod_mgr *m);
void QNDSP_pmod_mgr_process_phones_volume(QNDSP_pmod_mgr *m);
void QNDSP_pmod_mgr_abuf_insertaudio(QNDSP_pmod_mgr *m, QNDR_abuf *abuf);
void QNDSP_pmod_mgr_process_phones_set_spurt_dsp_done(QNDSP_pmod_mgr *m, QNDR_spurt *spurt);
void QNDSP_pmod_mgr_set_ablib_spurt_dsp_done(QNDSP_pmod_mgr *m, QNDR_spurt *spurt);
void QNDSP_pmod_mgr_set_phones_alib(QNDSP_pmod_mgr *m, QNDR_spurt *spurt);
// Inspection: the records of the current pass, the run and the progress marks.
int32_t QNDSP_pmod_mgr_no_phones(const QNDSP_pmod_mgr *m);
QNDSP_pmod_phone *QNDSP_pmod_mgr_get_phone(QNDSP_pmod_mgr *m, int32_t i);
int32_t QNDSP_pmod_mgr_dspfrom(const QNDSP_pmod_mgr *m);
int32_t QNDSP_pmod_mgr_dspto(const QNDSP_pmod_mgr *m);
int32_t QNDSP_pmod_mgr_lookahead(const QNDSP_pmod_mgr *m);
int32_t QNDSP_pmod_mgr_last_fed(const QNDSP_pmod_mgr *m);
int32_t QNDSP_pmod_mgr_last_received(const QNDSP_pmod_mgr *m);
int QNDSP_pmod_mgr_has_soundtouch(const QNDSP_pmod_mgr *m);
QNDSP_pmod_buffer *QNDSP_pmod_mgr_buffer(QNDSP_pmod_mgr *m, int32_t which);  // 0 in, 1 tempo, 2 pitch, 3 out

#ifdef __cplusplus
}

#include <memory>
#include <vector>

namespace soundtouch {
class SoundTouch;
}  // namespace soundtouch

namespace qn::dnn {

class PmodManager {
 public:
  explicit PmodManager(int32_t srate);
  PmodManager(const PmodManager &) = delete;
  PmodManager &operator=(const PmodManager &) = delete;
  ~PmodManager();

  void reset();
  void clear();
  void reset_phones() { phones.clear(); }
  PmodPhone &get_phone(int32_t i);
  void soundtouch_init();

  void process_abuf(QNDR_spurt *spurt, QNDR_abuf *abuf, bool final);
  void process_abuf_ablib(QNDR_spurt *spurt, QNDR_abuf *abuf);
  void process_reverb(QNDR_abuf *abuf, double amount);
  float reverb_to_apply(QNDR_spurt *spurt, QNDR_abuf *abuf, bool final);
  bool init_dsp_phones(QNDR_spurt *spurt);
  bool init_dsp_phones_ablib(QNDR_spurt *spurt);
  void set_dspfrom(QNDR_spurt *spurt);
  void set_dspto(QNDR_spurt *spurt);
  void set_pitchchange();
  bool process_phones_tempo(QNDR_abuf *abuf, QNDR_spurt *spurt);
  int32_t append_st_output_phones(int32_t available, int32_t from, int32_t to);
  void set_tempo_indices(int32_t n);
  void process_phones_pitch();
  void update_spurt_phone_timings(QNDR_spurt *spurt);
  void process_phones_peaks();
  void process_phones_volume();
  void abuf_insertaudio(QNDR_abuf *abuf);
  // Marks the records' phones done up to the last received one; the count marked.
  int32_t process_phones_set_spurt_dsp_done(QNDR_spurt *spurt);
  void set_ablib_spurt_dsp_done(QNDR_spurt *spurt);
  void set_phones_alib(QNDR_spurt *spurt);
  // The samples after the utterance's last phone, once it is done, up to the buffer's end: what
  // its sound leaves in the pause after it belongs to no phone, and takes the phone's gain when
  // that lowers the level, so that a phrase at volume 0 ends in silence too; likewise the pause
  // before the first phone, with the first phone's gain, once that phone is done. Each sample once.
  void quiet_tail(QNDR_spurt *spurt, QNDR_abuf *abuf);

  PmodBuffer in, tempo, pitch, out;
  std::vector<double> peak_env, mid_env;
  std::vector<PmodPhone> phones;
  int32_t lookahead = 1;
  int32_t last_fed = -1;
  int32_t last_received = -1;
  std::unique_ptr<soundtouch::SoundTouch> st;
  int32_t srate;
  int32_t dspfrom = -1;
  int32_t dspto = -1;
  float reverb = 0.0f;
  float last_volume = 1.0f;
  bool at_end = false;
  bool ablib = false;  // the records come from init_ablib
  // SoundTouch's sequence, seek window and overlap (ms) as last set.
  int st_sequence = 32, st_seek = 15, st_overlap = 10;
  int64_t tail_done = 0;  // the samples before this one have had their tail gain
  bool head_done = false;  // the pause before the first phone has had its gain

 private:
  // Phone 0's reverb value, remembered; the remembered value when there are no phones.
  float reverb_value(QNDR_spurt *spurt);
  int32_t no_phones() const { return static_cast<int32_t>(phones.size()); }
  // The pitch, timing, envelope, volume and write-back steps and the marking of one pass; the
  // number of phones marked done.
  int32_t finish_pass(QNDR_spurt *spurt, QNDR_abuf *abuf);
};

}  // namespace qn::dnn

#endif

#endif
