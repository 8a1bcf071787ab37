// Writing a spurt back as spurt XML: the phrase's markup together with what synthesis has added so
// far, in the vocabulary the reader (utterance/qndr_spurt_parse.h) takes, so that a written phrase
// can be read again into an equal spurt. The engine hands it to its callers as a channel's last
// phrase, and interruption edits it (utterance/qndr_spurtxml.h) and synthesises it again.
//
// What is written depends on the status:
//   - always: the "spurt" element with "audio" (when set), "spurt_id" (default "unknown"),
//     "speaker_id" (default the voice id) and "genre" (default "-") first, then its other
//     attributes; a pre-pause and a post-pause of breaks and marks; per word a "usel" (inside a
//     "vstyle" when the word has one) holding the word's "lex" and its marks, with the other
//     attributes of the word's usel, lex and vstyle elements copied;
//   - from status 4 (pronunciations): "phonemes" on the lex: syllables apart by " . " (from
//     status 6 on by the syllables, before that where the pronunciation marked them), and the
//     stress digit after each nucleus and after any other phone whose stress is not 0;
//   - from status 10 (prosody): the target group "dur_tgt", "f0_tgt", "nrg_tgt";
//   - from status 13 (lattice): "tkid", the token id of each of the word's units (see below);
//   - from status 14 (units chosen): "dur_usel", "f0_usel", "nrg_usel", the modification,
//     vocoder and signal-processing groups, "rev_dsp" and "dur_fin".
// TEMP_print_spurt writes everything whatever the status.
//
// A pause holds its marks in order, each after a break that brings the time to the mark's offset,
// then a break for what remains of the pause; no break is negative, and each pause has at least
// one break, which carries its break type. Marks right after a word (offset 0) go inside that
// word's "usel"; the post-pause holds the later ones (all the pending marks of a phrase without
// words, their offsets counted from the end of the pre-pause).
//
// Value lists hold one value per phone (two for F0: first half, second half), a value above 0.0
// with three decimals and any other as "-". "rev_dsp" is written in thousandths, as the reader
// takes it. The units of a word for "tkid": unit type 0 from its first phone to its last, unit
// type 2 the halves of its phones; the first word also takes unit 0 and the last word the final
// unit. A unit whose lattice slot does not exist is written "-", and a word none of whose units
// has a slot gets no "tkid".
//
// Generated names are never copied from the input, so a phrase read back and written again has
// every attribute once; however many attributes a word's elements carry, they are all written,
// the copied ones first and "tkid" last. Writing does not change the spurt's records or
// status; it replaces the spurt's XML document and text (QNDR_spurt_spurtxml) every time.
#ifndef QN_UTTERANCE_QNDR_SPURT_WRITE_H
#define QN_UTTERANCE_QNDR_SPURT_WRITE_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The "usel" attributes the writer makes from the phone records and the lattice, then NULL; the
// one "lex" attribute it makes ("phonemes"), then NULL.
extern const char *const QNDR_SPURT_GENERATED_ATTRIBS[];
extern const char *const QNDR_SPURT_GENERATED_LEX_ATTRIBS[];

// Writes the spurt as spurt XML for its status into the spurt's XML text, with a final newline.
// 1, 0 for a NULL spurt.
int QNDR_spurt_set_spurtxml(QNDR_spurt *spurt);
// Writes everything, whatever the status, and prints the text to the standard output (a
// debugging aid). 1, 0 for a NULL spurt.
int TEMP_print_spurt(QNDR_spurt *spurt);

// Appends the first length bytes of text (length < 0: up to the NUL) escaped for XML: "&", "<"
// and ">" always, and in an attribute value (attribute non-zero) also the double quote, the
// apostrophe, tab, line feed and carriage return, which the reader decodes. What XML cannot hold
// (other control characters, U+FFFE, U+FFFF) is left out.
void QNDR_xml_append_escaped(QNTP_dystr *out, const char *text, int32_t length, int attribute);
// Removes from the text what XML cannot hold (as above), in place.
void QNDR_xml_drop_unwritable(QNTP_dystr *text);
// A number with three decimals as spurt XML writes it, into buf (32 bytes) and returned; values
// beyond +-1e9 are written as +-1e9, and one that is no number as 0.000. The second form appends.
const char *QNDR_xml_decimal3(char *buf, float value);
void QNDR_xml_append_decimal3(QNTP_dystr *out, float value);

#ifdef __cplusplus
}
#endif

#endif
