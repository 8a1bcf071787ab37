// The values of a spurt's words, syllables and phones as the stages read and write them: counts
// and texts, the mapping between unit and phone indices, the four prosody groups and the
// chosen-unit values of each phone, phone timing in seconds and samples (following every change
// of a phone's length), and the per-phone progress and signal-processing status from which the
// engine decides what can be processed and delivered.
//
// Phone timing: with r the sample rate, the first phone with a length starts at
// truncate(r x pre-pause) and each later one where the one before it ends (end samples are
// inclusive); a phone of length 0 has -1 for both samples and -1.0 for both times and takes no
// room. Times are samples / r.
//
// Arrays handed to the array setters are indexed from 1: entry p + 1 belongs to phone p, entry 0
// to the pre-pause; entries past an array's end leave their phones alone.
//
// Out-of-range indices give the "outside" value each getter names; setters return 0 for them.
// No function here writes a message.
#ifndef QN_UTTERANCE_QNDR_SPURT_PHONE_H
#define QN_UTTERANCE_QNDR_SPURT_PHONE_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "foundation/qntp_floatarray.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Counts. No_units: the unit count, and when it is 0, 2 for half-phone units and 1 otherwise.
int32_t QNDR_spurt_no_words(const QNDR_spurt *spurt);
int32_t QNDR_spurt_no_phones(const QNDR_spurt *spurt);
int32_t QNDR_spurt_no_syls(const QNDR_spurt *spurt);
int32_t QNDR_spurt_no_units(const QNDR_spurt *spurt);

// Texts; the empty text outside (QNDR_spurt_pidx_word: "-").
const char *QNDR_spurt_word(const QNDR_spurt *spurt, int32_t w);
const char *QNDR_spurt_phone(const QNDR_spurt *spurt, int32_t p);
int32_t QNDR_spurt_pidx(const QNDR_spurt *spurt, int32_t p);  // the phone id; 0 outside
const char *QNDR_spurt_pidx_word(const QNDR_spurt *spurt, int32_t p);
// Word index of phone min(p, last); 0 for a negative p or no phones.
int32_t QNDR_spurt_pidx_to_widx(const QNDR_spurt *spurt, int32_t p);
// The phone's word index when it is its word's first phone, else -1.
int32_t QNDR_spurt_phone_word_initial(const QNDR_spurt *spurt, int32_t p);
// 1 when the phone is a nucleus; always 0 for the first and the last phone.
int32_t QNDR_spurt_phone_nucleus(const QNDR_spurt *spurt, int32_t p);
// The first nucleus phone of syllable s; -1 when there is none.
int32_t QNDR_spurt_syl_nuc(const QNDR_spurt *spurt, int32_t s);
int32_t QNDR_spurt_words_no_syl(const QNDR_spurt *spurt, int32_t w);
int32_t QNDR_spurt_words_syl_stress(const QNDR_spurt *spurt, int32_t w, int32_t s);
int32_t QNDR_spurt_words_syl_no_phones(const QNDR_spurt *spurt, int32_t w, int32_t s);
const char *QNDR_spurt_words_syl_phone(const QNDR_spurt *spurt, int32_t w, int32_t s, int32_t k);
float QNDR_spurt_pre_pau(const QNDR_spurt *spurt);
float QNDR_spurt_pst_pau(const QNDR_spurt *spurt);
int32_t QNDR_spurt_pst_break(const QNDR_spurt *spurt);  // -1 when none was read

// Unit and phone indices (unit type 0: unit u joins phones u - 1 and u; unit type 2: units 2p + 1
// and 2p + 2 are the halves of phone p). Unit 0 has no phone.
int32_t QNDR_spurt_uidx_pidx(const QNDR_spurt *spurt, int32_t u);
int32_t QNDR_spurt_pidx_uidx(const QNDR_spurt *spurt, int32_t p);
int32_t QNDR_spurt_uidx_p1(const QNDR_spurt *spurt, int32_t u);
int32_t QNDR_spurt_uidx_p2(const QNDR_spurt *spurt, int32_t u);
int32_t QNDR_spurt_sunit_idx(const QNDR_spurt *spurt, int32_t u);
int32_t QNDR_spurt_hpuidx_ish2(const QNDR_spurt *spurt, int32_t u);

// Phone values (outside: target group -1.0; signal-processing, vocoder, reverb, chosen-unit and
// duration values 0.0; factors 1.0).
float QNDR_spurt_phone_tgtdur(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_f0h1(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_f0h2(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_lognrg(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dsp_dur(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dsp_f0h1(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dsp_f0h2(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dsp_f0mult(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dsp_nrg(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dsp_reverb(const QNDR_spurt *spurt, int32_t p);
// Signal-processing values read as factors: 1.0 where the field is 0.0.
float QNDR_spurt_phone_dsp_mf0h1(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dsp_mf0h2(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dsp_mlognrg(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_voc_dur(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_voc_f0h1(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_voc_f0h2(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_voc_lognrg(const QNDR_spurt *spurt, int32_t p);
// 1 / the modification duration; 1.0 where it is 0.0.
float QNDR_spurt_phone_mod_dur(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_mod_f0h1(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_mod_f0h2(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_mod_lognrg(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_usel_dur(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_usel_h1dur(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_dur(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_h1dur(const QNDR_spurt *spurt, int32_t p);
int32_t QNDR_spurt_phone_len(const QNDR_spurt *spurt, int32_t p);
float QNDR_spurt_phone_start(const QNDR_spurt *spurt, int32_t p);      // -1.0 outside
float QNDR_spurt_phone_get_start(const QNDR_spurt *spurt, int32_t p);  // 0.0 outside
// Length / sample rate + start; -1.0 outside.
float QNDR_spurt_phone_end(const QNDR_spurt *spurt, int32_t p);
// The same; 0.0 at or beyond the phone count and -1.0 below 0.
float QNDR_spurt_phone_get_end(const QNDR_spurt *spurt, int32_t p);
int32_t QNDR_spurt_phone_start_sample(const QNDR_spurt *spurt, int32_t p);  // 0 outside
int32_t QNDR_spurt_phone_end_sample(const QNDR_spurt *spurt, int32_t p);
int32_t QNDR_spurt_phone_dsp_status(const QNDR_spurt *spurt, int32_t p);  // -1 outside
// How far synthesis has taken a phone: its progress, which only grows while a phrase is made.
typedef enum QNDR_PHONE_PROGRESS {
  QNDR_PHONE_PROSODY_SET = 1,  // target duration, F0 and energy set
  QNDR_PHONE_VOCODER_SET = 2,  // vocoder parameters (or the chosen unit's length) set
  QNDR_PHONE_AUDIO = 3,        // its samples are in the phrase buffer
  QNDR_PHONE_MODIFIED = 4,     // prosody modification done
  QNDR_PHONE_DELIVERED = 5,    // handed to the caller
} QNDR_PHONE_PROGRESS;

// QNDR_PHONE_DELIVERED for a NULL spurt, a spurt without phones, or an index outside.
int32_t QNDR_spurt_phone_progress(const QNDR_spurt *spurt, int32_t p);
// The context block (21 values) and hybrid-model block (21 references) of phone p; p = -1 gives
// the pre-pause block and p = the phone count the post-pause block; NULL otherwise.
int32_t *QNDR_spurt_phone_htsc(QNDR_spurt *spurt, int32_t p);
void **QNDR_spurt_phone_hycost(QNDR_spurt *spurt, int32_t p);

// Setters of phone p: 1, or 0 outside. The plain setters round to three decimals and leave a value
// the input gave (its flag set) alone, still returning 1; the forcing setters always write.
int QNDR_spurt_phone_set_dur(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_f0h1(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_f0h2(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_lognrg(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_forceset_dur(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_forceset_f0h1(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_forceset_f0h2(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_forceset_lognrg(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_usel_f0h1(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_usel_f0h2(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_usel_lognrg(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_mod_f0h1(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_mod_f0h2(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_mod_lognrg(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_voc_f0h1(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_voc_f0h2(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_dsp_f0h1(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_dsp_f0h2(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_dsp_f0mult(QNDR_spurt *spurt, int32_t p, float value);
int QNDR_spurt_phone_set_dsp_lognrg(QNDR_spurt *spurt, int32_t p, float value);
void QNDR_spurt_phone_set_dsp_done(QNDR_spurt *spurt, int32_t p);
void QNDR_spurt_set_phone_pmod_status(QNDR_spurt *spurt, int32_t p, int32_t value);
void QNDR_spurt_set_phone_progress(QNDR_spurt *spurt, int32_t p, int32_t value);

// Array setters over all phones (a NULL array skips its part).
void QNDR_spurt_set_spurtusel(QNDR_spurt *spurt, const QNTP_floatarray *dur,
                              const QNTP_floatarray *f0h1, const QNTP_floatarray *f0h2);
void QNDR_spurt_set_durusel(QNDR_spurt *spurt, const QNTP_floatarray *dur);
void QNDR_spurt_set_f0usel(QNDR_spurt *spurt, const QNTP_floatarray *f0h1,
                           const QNTP_floatarray *f0h2);
void QNDR_spurt_set_nrgusel(QNDR_spurt *spurt, const QNTP_floatarray *nrg);
void QNDR_spurt_forceset_spurttgt(QNDR_spurt *spurt, const QNTP_floatarray *dur,
                                  const QNTP_floatarray *f0h1, const QNTP_floatarray *f0h2);
// Durations unless the input gave the phone's duration, F0 unless it gave its F0.
void QNDR_spurt_set_spurttgt(QNDR_spurt *spurt, const QNTP_floatarray *dur,
                             const QNTP_floatarray *f0h1, const QNTP_floatarray *f0h2);

// Timing. update_phone_timing recomputes every phone's start and end from the lengths.
void QNDR_spurt_update_phone_timing(QNDR_spurt *spurt);
// Sets phone p's first-half length and length in samples when they differ from the stored ones,
// with their durations in seconds, and the timing from p on. 1, 0 outside.
int QNDR_spurt_update_phone_len(QNDR_spurt *spurt, int32_t p, int32_t h1len, int32_t len);
// The same; when they differ also recorded as the chosen unit's durations.
int QNDR_spurt_set_phone_usel_len(QNDR_spurt *spurt, int32_t p, int32_t h1len, int32_t len);
// The same two with durations in seconds (samples = truncate(duration x rate)).
int QNDR_spurt_set_phone_usel_dur(QNDR_spurt *spurt, int32_t p, float h1dur, float dur);
int QNDR_spurt_update_phone_dur(QNDR_spurt *spurt, int32_t p, float h1dur, float dur);
// Changes one phone's length to len samples, keeping its first-half share, and moves every later
// phone that has a start (neither 0 nor -1) by the difference; a phone without a start gets one
// where the phones before it end. Nothing for len equal to the length, a negative len, or p
// outside.
void QNDR_spurt_update_phone_samples(QNDR_spurt *spurt, int32_t p, int32_t len);
// For each phone whose audio is rendered (progress 3): signal processing done (status 2) moves it
// to progress 4; an unsettled status (-1) becomes pending (1) when the phone has any
// signal-processing value or reverb. Returns the phone count.
int32_t QNDR_spurt_update_dsp_status(QNDR_spurt *spurt);
// The transcription of delivered phones (progress 5) appended to the buffer, from where the last
// call stopped: the leading marks and pause (before any item), then per phone in order, up to the
// first one not delivered, the previous word's marks and a WORD item at the first phone of each
// word and a PHONE item (the phone's name, "sil" for phone id 0, "_" for an empty name, its
// samples, phone index, syllable position and, on a nucleus, the stress digit), and once every
// phone is in, the last word's marks and the trailing pause at the end of the last phone. A phrase
// without phones gets its leading marks (into an empty buffer) and its final marks. The marks come
// from the unit-audio store through the spurt's parts table; without that entry only words and
// phones are written. The set form empties the buffer's transcription first. NULL arguments are
// ignored.
void QNDR_spurt_update_abuf_trans(QNDR_spurt *spurt, QNDR_abuf *buffer);
void QNDR_spurt_set_abuf_trans(QNDR_spurt *spurt, QNDR_abuf *buffer);
// 1 when the group's duration, either F0 half or log energy is not 0.0 (a NaN counts as not 0.0);
// the multiplier is not looked at. 0 for NULL.
int QNDR_pros_has_instructions(const QNDR_pros_group *group);

#ifdef __cplusplus
}
#endif

#endif
