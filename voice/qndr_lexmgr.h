// Lexicon manager: the voice's own pronunciation lexicons (qndr_lexicon.h) in search order. A
// lookup asks each lexicon in list order and the first hit answers; the strict lookup asks only
// the named one. In this system the manager is asked by the fragment letter-to-sound search
// (qndr_ltsmgr.h); text processing has lexicons of its own.
//
// System lexicons come from the voice image and are written back to it; user lexicons are added
// at run time, can be deleted and never appear in an image. A user lexicon can be made a system
// lexicon (QNDR_lexmgr_set_system).
//
// Image form (part 1 of the voice image): u32 system lexicon count, then the images of the
// system lexicons in list order. Size 4 + their sizes; description pairs (1, 32-bit integers)
// then each system lexicon's pairs. A voice without a manager (NULL) writes the image of an
// empty one: the 4 bytes 0 0 0 0.
//
// The operations that take a voice work on its manager (voice->lexmgr) and answer with their
// failure value for a NULL voice or a voice without a manager. Names are compared byte for byte
// over the given length (below 0: up to the NUL).
#ifndef QN_VOICE_QNDR_LEXMGR_H
#define QN_VOICE_QNDR_LEXMGR_H

#include <stdint.h>

#include "voice/qndr_lexicon.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QNDR_lexmgr {
  QNDR_lexicon *first;  // the list, owned
  int32_t count;        // lexicons
  int32_t system_count; // system lexicons among them
};

// An empty manager; NULL when memory runs out.
QNDR_lexmgr *QNDR_lexmgr_new_empty(void);
// The manager over the size bytes of an image (which must outlive it): the count, then that many
// lexicon images one after the other, each read with the bytes still left; all are system
// lexicons. NULL when a lexicon image is damaged or runs past the bytes (see
// QNDR_lexicon_new_const), or when memory runs out.
QNDR_lexmgr *QNDR_lexmgr_new_const(const char *image, uint64_t size);
// Frees the manager with its lexicons.
void QNDR_lexmgr_delete(QNDR_lexmgr *mgr);

// Replaces the voice's manager (deleting the old one) by an empty one; 1, 0 for NULL or when
// memory runs out (the old manager then stays).
int QNDR_lexmgr_add_lexmgr(QNDR_voice *voice);
// A new built user lexicon at the head / the tail of the list; NULL when the name exists.
QNDR_lexicon *QNDR_lexmgr_add_lexicon_front(QNDR_voice *voice, const char *name, int32_t length);
QNDR_lexicon *QNDR_lexmgr_add_lexicon_back(QNDR_voice *voice, const char *name, int32_t length);
// The lexicon of that name, or NULL.
QNDR_lexicon *QNDR_lexmgr_find(const QNDR_voice *voice, const char *name, int32_t length);
// Deletes a user lexicon; 0 for a system lexicon or an absent one.
int QNDR_lexmgr_delete_lexicon(QNDR_voice *voice, const char *name, int32_t length);
// Lexicons in the list; name of the i-th (from 0), QNTP_EMPTY_STRING outside the list.
int32_t QNDR_lexmgr_no_lex(const QNDR_voice *voice);
const char *QNDR_lexmgr_lexname(const QNDR_voice *voice, int32_t i);
// The lexicon's user flag; 0 when absent.
int QNDR_lexmgr_user_lexicon(const QNDR_voice *voice, const char *name, int32_t length);
// Turns a user lexicon into a system lexicon and counts it; 1, or 0 when absent or already one.
int QNDR_lexmgr_set_system(QNDR_voice *voice, const char *name, int32_t length);
// Moves the lexicon to the head (1, also when already there; 0 when absent) or to the tail (0
// when absent, already last, or alone).
int QNDR_lexmgr_move_front(QNDR_voice *voice, const char *name, int32_t length);
int QNDR_lexmgr_move_back(QNDR_voice *voice, const char *name, int32_t length);
// Asks each lexicon in list order (QNDR_lexicon_lookup); the first hit fills the result with its
// lexicon's name. 1 on a hit; 0 on a miss, with the result holding the miss values.
int QNDR_lexmgr_lookup(const QNDR_voice *voice, QNDR_lexicon_search *result, const char *word,
                       int32_t length, const char *kind, int32_t kind_length);
// Asks only the named lexicon.
int QNDR_lexmgr_lookup_strict(const QNDR_voice *voice, QNDR_lexicon_search *result,
                              const char *word, int32_t length, const char *kind,
                              int32_t kind_length, const char *lexname, int32_t name_length);

// The manager image (see the header comment); a NULL manager is the empty one.
uint64_t QNDR_lexmgr_data_sz(const QNDR_lexmgr *mgr);
uint32_t QNDR_lexmgr_desc_sz(const QNDR_lexmgr *mgr);
// Write the pairs / the image; return the position after them (out unchanged for a NULL out).
uint32_t *QNDR_lexmgr_fill_desc(const QNDR_lexmgr *mgr, uint32_t *out);
char *QNDR_lexmgr_fill_data(const QNDR_lexmgr *mgr, char *out);

#ifdef __cplusplus
}
#endif

#endif
