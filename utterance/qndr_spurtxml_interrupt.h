// Interrupting a synthesised phrase held as a spurt XML element tree (utterance/qndr_spurtxml.h):
// the phrase is cut or reshaped so that, synthesised again, it stops at a given time from its
// start. The engine's interruption (engine/qndren_interrupt.h) reads the phrase a channel spoke
// into a tree, edits it here and synthesises what the tree writes back.
//
// The time is measured on the phrase's own durations (utterance/qndr_spurtxml_edit.h): the
// leading pause, then word by word and phone by phone. Where the phrase is cut (the boundary
// type) and what happens from the cut on (the interrupt type) are the two enums below, numbered
// as the engine's. Two marks tell the caller where the interruption fell: one named
// "qndr_interrupt_" and the number of the cut phone within its word, placed before the word of
// the cut ("qndr_interrupt_0" in a pause when the time falls in one, or beyond the phrase), and
// "qndr_interrupt_end" at the very end of the phrase.
//
// Every function accepts NULL arguments and answers with its failure value.
#ifndef QN_UTTERANCE_QNDR_SPURTXML_INTERRUPT_H
#define QN_UTTERANCE_QNDR_SPURTXML_INTERRUPT_H

#include <stdint.h>

#include "utterance/qndr_spurtxml.h"

#ifdef __cplusplus
extern "C" {
#endif

// The marks an interruption adds; the cut mark is "qndr_interrupt_%d" of the cut phone.
#define QNDR_SPURTXML_INTERRUPT_MARK_ZERO "qndr_interrupt_0"
#define QNDR_SPURTXML_INTERRUPT_MARK_END "qndr_interrupt_end"

// Where the phrase is cut.
typedef enum QNDR_SPURTXML_INTERRUPT_BOUNDARY {
  QNDR_SPURTXML_INTERRUPT_AT_PHONE = 0,  // the phone during which the time falls
  QNDR_SPURTXML_INTERRUPT_AT_WORD = 1,   // the last phone of the word during which it falls
  QNDR_SPURTXML_INTERRUPT_AT_BREAK = 2,  // the next stressed phone after that phone, else the word's last
  QNDR_SPURTXML_INTERRUPT_AT_NONE = 3,   // nowhere: the phrase is only marked
} QNDR_SPURTXML_INTERRUPT_BOUNDARY;
#define QNDR_SPURTXML_INTERRUPT_NBOUNDARIES 4

// What happens at and after the cut phone. The factors act on the phones' signal-processing
// values (F0, duration and energy factors); each is the float nearest the decimal given.
typedef enum QNDR_SPURTXML_INTERRUPT_TYPE {
  // The words after the cut word and the phones after the cut phone go.
  QNDR_SPURTXML_INTERRUPT_CUT = 0,
  // Everything stays; from the cut phone on F0 x 1.02, duration x 0.89, energy x 2.0, token ids
  // dropped, and the trailing pause x 0.89.
  QNDR_SPURTXML_INTERRUPT_HURRY = 1,
  // From the cut phone up to the next stressed phone after it duration x 0.8, token ids dropped;
  // everything after that stressed phone goes.
  QNDR_SPURTXML_INTERRUPT_CLIP = 2,
  // The rest of the cut word and at most the two words after it F0 x 1.02, duration x 0.89,
  // energy x 2.2, token ids dropped; the phrase ends after the first stressed phone of the last
  // of those words.
  QNDR_SPURTXML_INTERRUPT_FINISH = 3,
} QNDR_SPURTXML_INTERRUPT_TYPE;
#define QNDR_SPURTXML_INTERRUPT_NTYPES 4

// 1 when both types lie in their enums.
int QNDR_spurtxml_interrupt_valid_types(int32_t boundary, int32_t type);
// Reads a phrase to be synthesised again (length bytes; -1: up to the NUL) into the tree. A phrase
// written back after synthesis holds the phrase-end mark of its delivery ("qndr_spurt_final");
// synthesising it again adds a new one, so the old one goes and the caller hears the phrase end
// once. 0 for an empty text or one that holds no spurt.
int QNDR_spurtxml_interrupt_read(QNDR_spurtxml *tree, const char *xml, int32_t length);
// Edits the phrase read so that it stops at time seconds from its start, at the boundary and in
// the manner of the types, with the cut mark and the end mark where their flags are set. 0 (and
// nothing changed) for types outside their enums.
int QNDR_spurtxml_interrupt(QNDR_spurtxml *tree, float time, int32_t boundary, int32_t type,
                            int add_cut_mark, int add_end_mark);
// Removes every mark of that name; the number removed.
int32_t QNDR_spurtxml_remove_marks(QNDR_spurtxml *tree, const char *name);

#ifdef __cplusplus
}
#endif

#endif
