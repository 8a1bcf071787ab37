// The spurt XML reader: one phrase's spurt XML becomes the words, elements, attributes, word tags
// and pauses of a cleared spurt; then the pronunciations of the words become phones, the per-phone
// prosody values the document carries are read (phone XML), and forced prosody (durations and F0
// contours imposed by markup) is collected.
//
// The engine's synthesis driver runs, for each phrase: QNDR_spurt_clear, QNDR_spurt_parse, the
// pronunciation of every word in order (QNDR_set_pronunciation), the archiphone rules,
// syllabification, QNDR_spurt_parse_phonexml and QNDR_spurt_find_forced_prosody. The status moves
// 0 -> 1 -> 2 in the parse, 2 -> 3 -> 4 over the pronunciations and 6 -> 7 -> 8 in phone XML.
//
// The document comes from outside (the text side's writer, or a caller's markup), so nothing in it
// is trusted: the five predefined entities and numeric character references are decoded in
// character data and attribute values, malformed markup is read as far as it goes, and every
// message is a line in the spurt's error buffer.
#ifndef QN_UTTERANCE_QNDR_SPURT_PARSE_H
#define QN_UTTERANCE_QNDR_SPURT_PARSE_H

#include <stdint.h>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_voidparray.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Parses the first length bytes of text (length < 0: up to the NUL) into a spurt whose status is
// 0, from the first "<spurt " on. Returns where reading began, or the shared empty text when
// nothing was read (NULL spurt or text, a spurt not empty, no "<spurt " within the length).
const char *QNDR_spurt_parse(QNDR_spurt *spurt, const char *text, int32_t length);
// Adds the phones of word w from its pronunciation (white-space separated phones, "." ending a
// syllable, a final digit the stress; length < 0: up to the NUL) and stores its frequency value.
// 1, or 0 on refusal and for an empty pronunciation (which adds the voice's default phone).
int QNDR_set_pronunciation(QNDR_spurt *spurt, int32_t w, const char *text, int32_t length,
                           int32_t freq);
// Sets a word's frequency value while the status is 2 or 3. 1, or 0 with a message.
int QNDR_spurt_words_set_freq(QNDR_spurt *spurt, int32_t w, int32_t value);
// Reads the four prosody groups and the reverb values of every word's "usel" element. 1, or 0 when
// the status is not 6.
int QNDR_spurt_parse_phonexml(QNDR_spurt *spurt);
// Reads the forced durations ("fdur", else "htsdur") and F0 contours ("ff0", else "htsf0").
void QNDR_spurt_find_forced_prosody(QNDR_spurt *spurt);
// The stores: durations indexed pre-pause, phones 1 to n, post-pause; contours and their flags as
// lists of 100-point arrays indexed like the durations (empty arrays for a phone without one).
QNTP_floatarray *QNDR_spurt_forced_dur(const QNDR_spurt *spurt);
QNTP_voidparray *QNDR_spurt_forced_f0(const QNDR_spurt *spurt);
QNTP_voidparray *QNDR_spurt_forced_f0set(const QNDR_spurt *spurt);
int32_t QNDR_spurt_has_forced_dur(const QNDR_spurt *spurt);
int32_t QNDR_spurt_has_forced_f0(const QNDR_spurt *spurt);

// The engine driver's pronunciation step over a parsed spurt (step 3 of the order above): each
// word's "lex" "phonemes" and the frequency after the first "_" of its "pos", an empty
// pronunciation and the info line "pron '<word>' without pronunication" for a word without one.
// 1, or 0 when a word was refused.
int QNDR_spurt_set_pronunciations(QNDR_spurt *spurt);

// Decodes the five predefined entities and numeric character references of the first length bytes
// of text into out (emptied first); anything else is copied as written.
void QNDR_xml_decode_refs(const char *text, int32_t length, QNTP_dystr *out);

#ifdef __cplusplus
}
#endif

#endif
