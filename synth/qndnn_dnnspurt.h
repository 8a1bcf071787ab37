// The DNN synthesis driver: parametric synthesis of one utterance at a time for one channel,
// made once per channel for the channel's DNN voice and reset for every utterance.
//
// The engine fills it phone by phone from the utterance (QNDR_spurt) in this order:
// set_no_phones, set_features_in, set_prosody per phone, set_pau_dur, features_to_acfin,
// update_phone_dur, the overrides (durations, forced F0), gen_audio. Each step checks the
// progress the one before it left and warns (module "DNNSPT") when it differs, then runs anyway.
// Rows: row 0 is the leading pause, row p + 1 phone p, row n + 1 the trailing pause.
//
// gen_audio expands the rows into frames (position-in-phone inputs quantised to the header's
// resolution), runs the acoustic network frame by frame through an executor and, in the
// executor's step callback, collects the new frame's parameters (resampled when durations were
// overridden), variance-scales as frames arrive (qndnn_varscale.h), derives the vocoder F0 and
// the per-row F0 and energy summaries, calls the engine's acoustic-frame callback and vocodes
// as far as the hold index the engine sets and the scaled index allow. Vocoded samples are
// assembled into the output (requested pause lengths, fades, zero padding to the expected
// length) and the engine's vocoder callback takes them with fill_abuf_wav. Audio so leaves the
// driver in pieces while the network still predicts; the pipe length sets the lag.
//
// A voice whose header marks a feature for smoothing (parameter generation) is vocoded once the
// whole utterance is predicted: the trajectory is solved over all frames first.
//
// Outside data reaches the driver through the utterance (durations, contours, the spurt id of
// dump files): indices are held to the arrays they read, prosody of a phone outside the
// utterance is ignored, durations are held to 60 s a phone, and dump files go only into a
// directory the caller names, under a plain file name.
//
// One thread at a time; the voice is shared read-only. Every function tolerates a NULL driver.
#ifndef QN_SYNTH_QNDNN_DNNSPURT_H
#define QN_SYNTH_QNDNN_DNNSPURT_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "dnn/qndnn_types.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_voidparray.h"
#include "synth/qndnn_dnnvoice.h"
#include "synth/qndsp_effects.h"
#include "synth/qndsp_lpcvoc.h"
#include "synth/qndsp_mlpg.h"
#include "synth/qndsp_mlsa.h"
#include "synth/qndsp_srlpcvoc.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
namespace qn::dnn {
class VarianceScaler;
}  // namespace qn::dnn
typedef qn::dnn::VarianceScaler QNDREN_VarianceScaler;
extern "C" {
#else
typedef struct QNDREN_VarianceScaler QNDREN_VarianceScaler;
#endif

typedef enum QNDNN_DNNSPURT_PROGRESS {
  QNDNN_DNNSPURT_START = 0,
  QNDNN_DNNSPURT_NO_PHONES = 1,
  QNDNN_DNNSPURT_FEATURES_SET = 2,
  QNDNN_DNNSPURT_PROSODY_SET = 3,
  QNDNN_DNNSPURT_PAUSE_SET = 4,
  QNDNN_DNNSPURT_ACF_INPUT_SET = 5,
  QNDNN_DNNSPURT_PREDICTING = 6,
  QNDNN_DNNSPURT_VOCODED = 7
} QNDNN_DNNSPURT_PROGRESS;

// The engine's callbacks; their results are not used.
typedef void (*QNDNN_dnnspurt_callback)(QNDNN_dnnspurt *driver, void *user);

// Frames of one phone are held to this many seconds.
#define QNDNN_DNNSPURT_MAX_ROW_SECONDS 60.0

struct QNDNN_dnnspurt {
  int32_t progress;
  double pause_start, pause_end;  // requested pauses, seconds
  int32_t pipe_length;            // samples; 0 turns pipelining off
  int32_t no_speech_features;
  // Network.
  QNDNN_NetExecutor *executor;  // owned
  int32_t input_size, output_size;
  int32_t f0_col1, f0_col2, dur_col, nrg_col;  // -1 when the voice lacks them
  const QNDNN_dnnftidx *pos_start, *pos_end;
  int32_t pos_start_col, pos_end_col;
  // Voice settings.
  const QNTP_strarray *speech_features;
  int32_t srate;
  double fshift, frame_rate;
  int32_t frame_samples;
  int32_t fftlen;
  double energywinlength, pos_resolution;
  int16_t energynorm, frameenergytgt;
  double energytgtbias, sptvolume;
  int32_t vocoder_type;
  // Vocoder.
  QNDSP_mlsa_state *mlsa;  // owned, or NULL
  QNDSP_lpcvoc_state *lpc;      // owned, or NULL: LPC and the second stage's first
  QNDSP_srlpcvoc_state *srlpc;  // owned, or NULL
  QNTP_doublearray *mcep_row, *bndap_row, *cep_row;
  QNTP_doublearray *energy_coefs;  // MLSA filter coefficients of one frame, for its energy
  QNTP_dystr *dump_dir;  // or NULL
  // Matrices.
  QNTP_doublematrix *phone_input;    // (n + 2) x input size
  QNTP_doublematrix *frame_input;    // network frames x input size
  QNTP_doublematrix *network_output; // network frames x output size
  QNDSP_mlpg_mem *mlpg_mem;
  QNTP_doublematrix *mlpg[6];        // static, delta, delta-delta means and variances
  QNDREN_VarianceScaler *scaler;     // owned
  QNTP_voidparray *parameters;       // slot k (7 to 16): output frames x count, owned
  QNTP_doublematrix *vocoder_f0;     // output frames x 1
  QNTP_floatarray *f0_factors, *nrg_factors;  // per output frame; empty when unset
  QNTP_doublematrix *forced_f0;      // per output frame; NaN where no contour applies
  // Audio.
  QNTP_doublearray *stage1_samples, *vocoder_samples, *output_samples;
  // Rows and frames.
  QNTP_intarray *net_start, *start, *counts, *resampling;
  QNTP_floatarray *syndur, *durations, *p1f0, *p2f0, *lognrg;
  int32_t n, network_frames, output_frames, expected_samples;
  QNDSP_effects *effects;  // owned: compression and normalisation of energynorm voices
  int16_t fade_in_done;
  int16_t effects_logged;
  // Links.
  const QNDNN_dnnvoice *voice;
  QNDR_spurt *spurt;
  QNTP_logger *logger;
  // Flags.
  int16_t resampling_active, forced_f0_active, singing, first_round;
  int16_t smoothing;       // the voice smooths some feature: vocode after the whole prediction
  int16_t dumped;          // the utterance's parameters were dumped
  // Frame indices (-1 after reset).
  int32_t net_fidx, written_fidx, scaled_fidx, vocoded_fidx, ready_fidx, hold_fidx;
  // Offsets.
  int32_t read_offset, write_offset, effects_offset, delivered;
  // Callbacks.
  QNDNN_dnnspurt_callback acf_callback, vocoder_callback;
  void *acf_user, *vocoder_user;
  int16_t priming;
  int16_t pause_alignment_pending;
};

// ---- construction ----
// A driver of the voice; NULL for a voice not loaded or when its parts cannot be made.
QNDNN_dnnspurt *QNDNN_dnnspurt_new(const QNDNN_dnnvoice *voice);
void QNDNN_dnnspurt_delete(QNDNN_dnnspurt *driver);
void QNDNN_dnnspurt_set_logger(QNDNN_dnnspurt *driver, QNTP_logger *logger);
void QNDNN_dnnspurt_set_spurt(QNDNN_dnnspurt *driver, QNDR_spurt *spurt);
void QNDNN_dnnspurt_set_acf_callback(QNDNN_dnnspurt *driver, QNDNN_dnnspurt_callback callback,
                                     void *user);
void QNDNN_dnnspurt_set_vocoder_callback(QNDNN_dnnspurt *driver,
                                         QNDNN_dnnspurt_callback callback, void *user);
void QNDNN_dnnspurt_override_vocoder_type(QNDNN_dnnspurt *driver, int32_t type);
// Below 1: 0, and the scaler waits for the whole utterance.
void QNDNN_dnnspurt_set_pipe_length(QNDNN_dnnspurt *driver, int32_t samples);
void QNDNN_dnnspurt_set_singing(QNDNN_dnnspurt *driver, int singing);
// A directory for the parameter dumps (a copy is kept); NULL removes it. 1, 0 for NULL.
int QNDNN_dnnspurt_set_dump_dir(QNDNN_dnnspurt *driver, const char *path);
void QNDNN_dnnspurt_reset(QNDNN_dnnspurt *driver);

// ---- the utterance steps ----
void QNDNN_dnnspurt_set_no_phones(QNDNN_dnnspurt *driver, int32_t n);
// The phone input from the utterance's acoustic-model DNN features (one row per unit + 1).
void QNDNN_dnnspurt_set_features_in(QNDNN_dnnspurt *driver, QNDR_spurt *spurt);
// Phone p (0 to n - 1; others are ignored).
void QNDNN_dnnspurt_set_prosody(QNDNN_dnnspurt *driver, int32_t p, float f0_first, float f0_second,
                                float duration, float energy);
void QNDNN_dnnspurt_set_pau_dur(QNDNN_dnnspurt *driver, double start, double end);
void QNDNN_dnnspurt_features_to_acfin(QNDNN_dnnspurt *driver);
void QNDNN_dnnspurt_update_phone_dur(QNDNN_dnnspurt *driver);
// Predicts and vocodes the utterance; 1 (0 for NULL).
int QNDNN_dnnspurt_gen_audio(QNDNN_dnnspurt *driver);
// Smooths every feature marked for it over the whole utterance (parameter generation); 1.
int QNDNN_dnnspurt_apply_smoothing(QNDNN_dnnspurt *driver);

// ---- reading ----
int32_t QNDNN_dnnspurt_srate(const QNDNN_dnnspurt *driver);
float QNDNN_dnnspurt_fshift(const QNDNN_dnnspurt *driver);
int32_t QNDNN_dnnspurt_no_frames(const QNDNN_dnnspurt *driver);
int32_t QNDNN_dnnspurt_predicted_fidx(const QNDNN_dnnspurt *driver);
int32_t QNDNN_dnnspurt_vocoder_type(const QNDNN_dnnspurt *driver);  // -1 for NULL
int32_t QNDNN_dnnspurt_progress(const QNDNN_dnnspurt *driver);     // -1 for NULL
int32_t QNDNN_dnnspurt_no_phones(const QNDNN_dnnspurt *driver);
int32_t QNDNN_dnnspurt_expected_samples(const QNDNN_dnnspurt *driver);
QNTP_floatarray *QNDNN_dnnspurt_phone_dur(const QNDNN_dnnspurt *driver);
QNTP_floatarray *QNDNN_dnnspurt_phone_syndur(const QNDNN_dnnspurt *driver);
QNTP_floatarray *QNDNN_dnnspurt_p1f0(const QNDNN_dnnspurt *driver);
QNTP_floatarray *QNDNN_dnnspurt_p2f0(const QNDNN_dnnspurt *driver);
QNTP_floatarray *QNDNN_dnnspurt_lognrg(const QNDNN_dnnspurt *driver);
// The parameters of speech feature code (7 to 16); NULL when the voice lacks it.
QNTP_doublematrix *QNDNN_dnnspurt_generated_parameters(const QNDNN_dnnspurt *driver, int32_t code);
// The utterance's audio as far as it is assembled.
const QNTP_doublearray *QNDNN_dnnspurt_output_samples(const QNDNN_dnnspurt *driver);
// First output frame of phone p: -1 before the frame input is built; 0 for p < 0; the trailing
// pause's first frame for p = n; the frame count for p > n.
int32_t QNDNN_dnnspurt_first_fidx(const QNDNN_dnnspurt *driver, int32_t p);
// Network frames of phone p (-1 the leading pause, n the trailing one); 0 outside.
int32_t QNDNN_dnnspurt_pred_no_frames(const QNDNN_dnnspurt *driver, int32_t p);
// The phone of an output frame: -1 the leading pause, n at or past the end; -2 for a negative
// frame or before the frame input is built.
int32_t QNDNN_dnnspurt_fidx_to_pidx(const QNDNN_dnnspurt *driver, int32_t frame);

// ---- vocoding and audio ----
// Vocoding never passes this frame (held to -1 .. frames - 1).
void QNDNN_dnnspurt_set_hold_fidx(QNDNN_dnnspurt *driver, int32_t frame);
// 1 while frames remain to be vocoded.
int QNDNN_dnnspurt_continue(const QNDNN_dnnspurt *driver);
// Appends the samples not yet delivered to the buffer; 1, 0 when either is NULL.
int QNDNN_dnnspurt_fill_abuf_wav(QNDNN_dnnspurt *driver, QNDR_abuf *buffer);
// The last phone all of whose frames are vocoded (-1: only the leading pause; n once all is
// out); -2 before any audio.
int32_t QNDNN_dnnspurt_ready_pidx(const QNDNN_dnnspurt *driver);
// First output sample of phone p: 0 for p < 0, expected samples for p > n, -1 before the frame
// input is built.
int32_t QNDNN_dnnspurt_first_sample(const QNDNN_dnnspurt *driver, int32_t p);
// Phone lengths in samples into the utterance, and progress 3 for phones whose audio is out.
void QNDNN_dnnspurt_update_spurt(QNDNN_dnnspurt *driver, QNDR_spurt *spurt);
// Writes parameters slot code as text, "%.15f" per value, one line per frame; path NULL: the
// dump directory (nothing without one) + "/" + the spurt id reduced to a plain name + "." + the
// feature name.
void QNDNN_dnnspurt_param_tofile(QNDNN_dnnspurt *driver, int32_t code, const char *path);

// ---- overrides ----
// Phone p's duration times 1 / factor (ignored for 0.9999 < factor < 1.0001 and 0).
void QNDNN_dnnspurt_set_phone_dur_voc(QNDNN_dnnspurt *driver, int32_t p, float factor);
// Row-indexed durations in seconds (rows past the list are unset); a value above 0 forces the
// phone's duration.
void QNDNN_dnnspurt_set_forced_phone_durations(QNDNN_dnnspurt *driver,
                                               const QNTP_floatarray *durations);
// Row-indexed contours (QNTP_floatarray, empty or missing rows have none), each spread over its
// row's frames; a value of 0 (or not a positive number) is unvoiced.
void QNDNN_dnnspurt_set_forced_phone_f0s(QNDNN_dnnspurt *driver, const QNTP_voidparray *contours);
void QNDNN_dnnspurt_set_phone_f0_voc(QNDNN_dnnspurt *driver, int32_t p, float first, float second);
void QNDNN_dnnspurt_set_phone_nrg_voc(QNDNN_dnnspurt *driver, int32_t p, float factor);
// Phone durations into the utterance: the output frames, or the network's own (usel).
void QNDNN_dnnspurt_set_spurt_durations(QNDNN_dnnspurt *driver, QNDR_spurt *spurt);
void QNDNN_dnnspurt_set_spurt_dur_usel(QNDNN_dnnspurt *driver, QNDR_spurt *spurt);

#ifdef __cplusplus
}
#endif

#endif
