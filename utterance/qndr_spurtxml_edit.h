// Queries and edits of a spurt XML element tree (utterance/qndr_spurtxml.h), as interruption uses
// them: it measures a synthesised phrase, finds the word and phone at which to stop, removes what
// follows, reshapes the last phones through the signal-processing lists, sets the pauses, places
// marks ("qndr_interrupt_" and the phone number, "qndr_interrupt_end") and writes the tree back.
//
// Word and phone arguments are clamped: a word index below 0 counts as 0 and one past the last
// word as the last word, a phone index likewise within its word. A tree without words makes every
// word operation fail (0, or -1 where stated).
//
// A word's phone count comes from the first non-empty list of "f0_tgt" (half its length),
// "dur_tgt", "nrg_tgt", "f0_usel" (half), "dur_usel", "nrg_usel", "rev_dsp", "f0_dsp" (half),
// "dur_dsp", "nrg_dsp"; else from its token ids (one less for the last word, whose ids also hold
// the final unit); else it is 0. Every other non-empty list must have the matching length (twice
// the count for F0, the count plus one for the last word's token ids), or the count is -1 and the
// word cannot be edited by phone.
//
// A phone lasts the length its synthesis gave it, its "dur_fin" value, when the word has one for
// it: the signal processing, the DNN road's prosody and vocoder factors and forced durations all
// end there. Without one (a list that lacks it or holds "-") it lasts its "dur_usel" value (0.0
// when that is missing too) divided by its "dur_dsp" factor when that is set and neither "-" nor
// 0.0; a factor of 0.0 gives 0.0. Unknown durations count as 0 in every total.
//
// Edits return 1 on success and 0 when refused; a refused edit changes nothing, except that a phone
// removal whose phonemes token cannot be found has already taken the phone out of the value lists.
#ifndef QN_UTTERANCE_QNDR_SPURTXML_EDIT_H
#define QN_UTTERANCE_QNDR_SPURTXML_EDIT_H

#include <stdint.h>

#include "utterance/qndr_spurtxml.h"

#ifdef __cplusplus
extern "C" {
#endif

// Counts; -1 for a NULL tree.
int32_t QNDR_spurtxml_get_nr_words(const QNDR_spurtxml *tree);
int32_t QNDR_spurtxml_get_nr_marks(const QNDR_spurtxml *tree);
// The word's phone count (-1 when its lists disagree); 0 without words.
int32_t QNDR_spurtxml_get_nr_phones(const QNDR_spurtxml *tree, int32_t w);
// Pause durations in seconds; 0.0 for a NULL tree.
float QNDR_spurtxml_get_pre_pause_dur(const QNDR_spurtxml *tree);
float QNDR_spurtxml_get_pst_pause_dur(const QNDR_spurtxml *tree);
// The phone's duration (see above); 0.0 without words.
float QNDR_spurtxml_get_phone_dur(const QNDR_spurtxml *tree, int32_t w, int32_t p);
// The sum of the word's phone durations, at most 1e9; -1e9 when the sum is at or below -1e9 +
// 0.1 x its phone count. Also kept as the word record's duration. 0.0 without words.
float QNDR_spurtxml_get_word_dur(QNDR_spurtxml *tree, int32_t w);
// Pre-pause + post-pause + every word's duration (a word of -1e9 counting 0).
float QNDR_spurtxml_get_total_dur(QNDR_spurtxml *tree);
// From phone p on, the first phone whose phonemes token carries a digit (a stressed nucleus); the
// word's last phone when none does; -1 for a NULL tree or no words.
int32_t QNDR_spurtxml_get_next_break_phone(const QNDR_spurtxml *tree, int32_t w, int32_t p);
// 1 when the root "spurt" has a non-empty "audio".
int QNDR_spurtxml_is_audio_gesture(const QNDR_spurtxml *tree);
// The name of mark i; NULL when it is empty or i lies outside 0 to the mark count - 1.
const char *QNDR_spurtxml_get_mark_name(const QNDR_spurtxml *tree, int32_t i);
// The first mark from position start on (a negative start counts as 0) whose name equals name
// (case-sensitive); -1 when none, for an empty name or when start is not below the mark count.
int32_t QNDR_spurtxml_find_marker(const QNDR_spurtxml *tree, const char *name, int32_t start);

// Removes the word: its "lex" and "usel" go; with keep_marks its marks move to the previous
// word's "usel" (the pre-pause for the first word), else they go with it (and a "speech" left
// empty goes too). The marks and words after it are renumbered; when it was the last word, the
// new last word's token ids (when it has any) get an entry "-" for the final unit.
int QNDR_spurtxml_remove_word(QNDR_spurtxml *tree, int32_t w, int keep_marks);
int QNDR_spurtxml_remove_last_word(QNDR_spurtxml *tree, int keep_marks);
// Removes phone p of word w: the target lists are emptied, the phone's entries leave the other
// lists and "dur_fin", its token id goes and the token id that now follows the removed unit becomes "-", its
// phonemes token goes (refused when it cannot be found), the word's duration is recomputed, and
// a word left without phones goes too unless keep_word is set.
int QNDR_spurtxml_remove_phone(QNDR_spurtxml *tree, int32_t w, int32_t p, int keep_word);
int QNDR_spurtxml_remove_last_phone(QNDR_spurtxml *tree, int32_t w, int keep_word);
// Drops the word's token ids; replaces the token id of phone p by "-" (needs a consistent phone
// count; a phone without a token id is left as it is).
int QNDR_spurtxml_remove_word_tkids(QNDR_spurtxml *tree, int32_t w);
int QNDR_spurtxml_remove_phone_tkid(QNDR_spurtxml *tree, int32_t w, int32_t p);
// Sets "genre" on the word's "usel".
int QNDR_spurtxml_set_word_genre(QNDR_spurtxml *tree, int32_t w, const char *text);
// Multiplies the phone's "f0_dsp" pair, "dur_dsp" or "nrg_dsp" value by the factor (an unknown
// value becomes the factor); a word without the list gets one with the factor at the phone and
// "-" elsewhere. A duration factor also divides the phone's "dur_fin" value, which a new
// synthesis would shorten or lengthen so. Refused when the word's phone count is 0 or -1.
int QNDR_spurtxml_adjust_phone_f0(QNDR_spurtxml *tree, int32_t w, int32_t p, float factor);
int QNDR_spurtxml_adjust_phone_dur(QNDR_spurtxml *tree, int32_t w, int32_t p, float factor);
int QNDR_spurtxml_adjust_phone_energy(QNDR_spurtxml *tree, int32_t w, int32_t p, float factor);
// Adds a mark named name: w at or past the word count in the post-pause (its first child while it
// holds no mark, else at its end; last in the mark list), w below -1 at the very start of the
// pre-pause (first in the mark list), w = -1 at the end of the pre-pause, otherwise at the end of
// word w's "usel"; in the mark list after the last mark whose word position is at or below w.
// Refused for an empty name and when the pause it goes to is missing.
int QNDR_spurtxml_add_mark(QNDR_spurtxml *tree, int32_t w, const char *name);
// Removes mark i and its element.
int QNDR_spurtxml_remove_marker(QNDR_spurtxml *tree, int32_t i);
// Set the pause's duration and break type; in that pause (the root's first "pause" for the
// pre-pause, the later ones for the post-pause) one break is kept, the last one of the pre-pause
// and the first one of each later pause, with the new time and type, and the others go. A pause
// without a break keeps none. Refused without a root.
int QNDR_spurtxml_set_pre_break(QNDR_spurtxml *tree, int32_t type, float time);
int QNDR_spurtxml_set_pst_break(QNDR_spurtxml *tree, int32_t type, float time);

#ifdef __cplusplus
}
#endif

#endif
