// Interruption: a phrase that a channel was speaking is synthesised again so that it stops at a
// given time from its start. The caller passes the phrase's spurt XML (as
// QNDREN_engine_chan_get_last_spurt gives it) and the time in seconds; the phrase is read into an
// element tree (utterance/qndr_spurtxml.h), cut or reshaped there (utterance/qndr_spurtxml_edit.h)
// and synthesised through the phrase step for spurt XML (engine/qndren_speak.h), so its audio
// reaches the audio callback, the accumulated buffer and the output file as any phrase does. The
// cutting itself is the tree's (utterance/qndr_spurtxml_interrupt.h), whose types the two enums
// below name for the engine's callers: where the phrase is cut (the boundary type) and what
// happens from there on (the interrupt type). Two marks tell the caller where the interruption
// fell: one named "qndr_interrupt_" and the number of the cut phone within its word, placed
// before the word of the cut ("qndr_interrupt_0" in a pause when the time falls in one, or beyond the
// phrase), and "qndr_interrupt_end" at the very end of the phrase.
//
// The older form runs a whole text twice: once unheard, to find the phrase during which the time
// falls, and once more with the phrases up to that one, the last of them interrupted.
//
// Nothing is synthesised for a boundary or interrupt type outside its enum, a null or empty XML,
// or XML that holds no spurt. The abort flag of a reset is left as it is: after a reset nothing
// is synthesised until the next speak call.
#ifndef QN_ENGINE_QNDREN_INTERRUPT_H
#define QN_ENGINE_QNDREN_INTERRUPT_H

#include <stdint.h>

#include "engine/qndren_channel.h"
#include "engine/qndren_engine.h"
#include "utterance/qndr_spurtxml_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where the phrase is cut, and what happens at and after the cut phone: the tree's own types,
// whose values and factors utterance/qndr_spurtxml_interrupt.h gives.
typedef enum QNDREN_INTERRUPT_BOUNDARY_TYPE {
  QNDREN_INTERRUPT_AT_PHONE = QNDR_SPURTXML_INTERRUPT_AT_PHONE,
  QNDREN_INTERRUPT_AT_WORD = QNDR_SPURTXML_INTERRUPT_AT_WORD,
  QNDREN_INTERRUPT_AT_BREAK = QNDR_SPURTXML_INTERRUPT_AT_BREAK,
  QNDREN_INTERRUPT_AT_NONE = QNDR_SPURTXML_INTERRUPT_AT_NONE,
} QNDREN_INTERRUPT_BOUNDARY_TYPE;
#define QNDREN_INTERRUPT_NBOUNDARY_TYPES QNDR_SPURTXML_INTERRUPT_NBOUNDARIES

typedef enum QNDREN_INTERRUPT_INTERRUPT_TYPE {
  QNDREN_INTERRUPT_CUT = QNDR_SPURTXML_INTERRUPT_CUT,
  QNDREN_INTERRUPT_HURRY = QNDR_SPURTXML_INTERRUPT_HURRY,
  QNDREN_INTERRUPT_CLIP = QNDR_SPURTXML_INTERRUPT_CLIP,
  QNDREN_INTERRUPT_FINISH = QNDR_SPURTXML_INTERRUPT_FINISH,
} QNDREN_INTERRUPT_INTERRUPT_TYPE;
#define QNDREN_INTERRUPT_NINTERRUPT_TYPES QNDR_SPURTXML_INTERRUPT_NTYPES

// Interrupts the phrase given as spurt XML (length bytes; -1: up to the NUL) at time seconds
// from its start, with both marks, and returns the channel's phrase buffer while an audio
// callback is installed, else its accumulated buffer. Null for a null engine, no such channel, or
// when nothing is synthesised (see above).
QNDR_abuf *QNDREN_engine_channel_interrupt(QNDREN_engine *engine, int32_t id, const char *xml,
                                           int32_t length, int32_t boundary_type,
                                           int32_t interrupt_type, float time);
// The older form: speaks text (length bytes; -1: up to the NUL) once without delivering it, to
// find the phrase during which time (seconds from the start of the text's speech) falls, then
// synthesises the phrases up to that one again, that one interrupted; an interruption with
// interrupt type 1 keeps the phrases after it. Their audio reaches the caller's callback, the
// accumulated buffer and the output file; the first pass reaches none of them. Returns the
// accumulated buffer, which takes the second pass's phrases even while an audio callback is
// installed. The final flag is kept as the channel's flushed flag. Null for a null engine, no such
// channel, a channel of type 1, a type outside its enum, or a channel closed during the call.
QNDR_abuf *QNDREN_engine_channel_interrupt_legacy(QNDREN_engine *engine, int32_t id,
                                                  const char *text, int32_t length,
                                                  int32_t boundary_type, int32_t interrupt_type,
                                                  int32_t final, float time);

#ifdef __cplusplus
}
#endif

#endif
