// Interruption: a phrase that a channel was speaking is synthesised again so that it stops at a
// given time from its start. The caller passes the phrase's spurt XML (as
// QNDREN_engine_chan_get_last_spurt gives it) and the time in seconds; the phrase is read into an
// element tree (utterance/qndr_spurtxml.h), cut or reshaped there (utterance/qndr_spurtxml_edit.h)
// and synthesised through the phrase step for spurt XML (engine/qndren_speak.h), so its audio
// reaches the audio callback, the accumulated buffer and the output file as any phrase does. The
// cutting itself is the tree's (utterance/qndr_spurtxml_interrupt.h), which numbers its types as
// the two enums below.
//
// Where the phrase is cut (the boundary type) and what happens from there on (the interrupt
// type) are the two enums below. Two marks tell the caller where the interruption fell: one
// named "qndr_interrupt_" and the number of the cut phone within its word, placed before the
// word of the cut ("qndr_interrupt_0" in a pause when the time falls in one, or beyond the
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

#ifdef __cplusplus
extern "C" {
#endif

// Where the phrase is cut.
typedef enum QNDREN_INTERRUPT_BOUNDARY_TYPE {
  QNDREN_INTERRUPT_AT_PHONE = 0,   // the phone during which the time falls
  QNDREN_INTERRUPT_AT_WORD = 1,    // the last phone of the word during which the time falls
  QNDREN_INTERRUPT_AT_BREAK = 2,   // the next stressed phone after that phone, else the word's last
  QNDREN_INTERRUPT_AT_NONE = 3,    // nowhere: the phrase is only marked
} QNDREN_INTERRUPT_BOUNDARY_TYPE;
#define QNDREN_INTERRUPT_NBOUNDARY_TYPES 4

// What happens at and after the cut phone. The factors act on the phones' signal-processing
// values (F0, duration and energy factors); each is the float nearest the decimal given.
typedef enum QNDREN_INTERRUPT_INTERRUPT_TYPE {
  // The words after the cut word and the phones after the cut phone go.
  QNDREN_INTERRUPT_CUT = 0,
  // Everything stays; from the cut phone on F0 x 1.02, duration x 0.89, energy x 2.0, token ids
  // dropped, and the trailing pause x 0.89.
  QNDREN_INTERRUPT_HURRY = 1,
  // From the cut phone up to the next stressed phone after it duration x 0.8, token ids dropped;
  // everything after that stressed phone goes.
  QNDREN_INTERRUPT_CLIP = 2,
  // The rest of the cut word and at most the two words after it F0 x 1.02, duration x 0.89,
  // energy x 2.2, token ids dropped; the phrase ends after the first stressed phone of the last
  // of those words.
  QNDREN_INTERRUPT_FINISH = 3,
} QNDREN_INTERRUPT_INTERRUPT_TYPE;
#define QNDREN_INTERRUPT_NINTERRUPT_TYPES 4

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
