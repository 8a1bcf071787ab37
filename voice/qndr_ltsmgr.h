// Letter-to-sound manager of a unit-selection voice: up to five named fragment letter-to-sound
// models (qndr_lts.h), slot i for name id i + 1, and the search that spells a word with one of
// them. The models are part of the voice image; text processing pronounces words with letter-to-
// sound data of its own, so nothing in the text pipeline calls the search.
//
// A model name of length 0, or one the manager lacks, selects the first model; this holds for
// the building operations as for the search.
//
// Search (QNDR_ltsmgr_search): the word's bytes [0, n) are solved at the top level, then the
// result is regularised and re-stressed. Solving a range [s, e):
// 1. End-anchored candidates [p, e): p from the range's last character leftwards, not below s
//    (at the top level, not below the end of the first character); start-anchored candidates
//    [s, q): q from the end of the first character rightwards, not above e (at the top level,
//    not above the start of the last character). So at the top level no one fragment covers the
//    whole word. A candidate of k characters is scored when k is at most the maximum fragment
//    length, in that order; one replaces the best only with a strictly higher score.
// 2. Scoring, contexts L and R as in a fragment key: from QNDR_LTS_MIN_LEXICON characters, the
//    fragment is looked up in the voice's lexicons with no kind (score 2k, times the entry's
//    second value with lexicon weighting); the fragment lexicon is asked with no kind for
//    L_f_R (2k), L_f_? (k), ?_f_R (k), ?_f_? (k), the first hit counting (times the second value
//    with fragment weighting). With both hits the lexicon's wins when its score exceeds k.
// 3. The best start-anchored candidate is appended (logged "[" or "{", the pronunciation, "]" or
//    "}") and the rest [s + m, e) solved; the best end-anchored one is appended after [s, e - m)
//    is solved. Without a candidate every character of the range with a nonzero backoff phone
//    appends the phone's name (logged "<" name ">"), with "1" directly after a syllabic phone.
// Appending puts one blank before the new text, unless the result is empty or the text begins
// with "1". The search keeps no recursion: a word of any length is solved in the record's space.
//
// Image form (part 2 of the voice image): the names dictionary image, then one model image per
// name in id order. A voice without a manager (NULL) writes the image of an empty one (4 zero
// bytes).
//
// Building messages (to the voice's error buffer, each followed by the item and a newline):
// "Lts: Maximum lts systems added\n", "Lts: lts not found: ", "Lts: letter backoff full, have
// not added: ", "Lts: fragment too long: ", "Lts: stress patterns full, have not added: ",
// "Lts: stress pattern 1-3 only valid: ", "Lts: stress pattern '1'/'0' only valid: ",
// "Lts: phone/stress categories full, have not added: ". Lengths below 0 mean up to the NUL.
#ifndef QN_VOICE_QNDR_LTSMGR_H
#define QN_VOICE_QNDR_LTSMGR_H

#include <stdint.h>

#include "voice/qndr_lexicon.h"
#include "voice/qndr_lts.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_LTSMGR_MAX_MODELS 5

struct QNDR_ltsmgr {
  QNTP_dict *names;                         // model names
  QNDR_lts *models[QNDR_LTSMGR_MAX_MODELS];  // slot i for name id i + 1, owned
};

// An empty manager; NULL when memory runs out.
QNDR_ltsmgr *QNDR_ltsmgr_new_empty(void);
// The manager over the size bytes of an image, which must outlive it: the names dictionary (at
// most five names), then one model per name, each read with the bytes still left. NULL when the
// names or a model are damaged or run past the bytes, or when memory runs out.
QNDR_ltsmgr *QNDR_ltsmgr_new_const(const char *image, uint64_t size);
// Frees the manager with its models.
void QNDR_ltsmgr_delete(QNDR_ltsmgr *mgr);
// The manager image; a NULL manager is the empty one.
uint64_t QNDR_ltsmgr_data_sz(const QNDR_ltsmgr *mgr);
uint32_t QNDR_ltsmgr_desc_sz(const QNDR_ltsmgr *mgr);
uint32_t *QNDR_ltsmgr_fill_desc(const QNDR_ltsmgr *mgr, uint32_t *out);
char *QNDR_ltsmgr_fill_data(const QNDR_ltsmgr *mgr, char *out);

// Building (models made by QNDR_ltsmgr_add_lts; models read from an image refuse with 0).
// Creates the voice's manager when absent. Once five names are there every further call is
// refused with "Lts: Maximum lts systems added\n", for a name already there too; an existing
// name otherwise gets a new empty model in place of its old one. 1 or 0.
int QNDR_ltsmgr_add_lts(QNDR_voice *voice, const char *name, int32_t length, int32_t no_backoff,
                        int32_t no_pats, int32_t no_cats, int32_t max_frag);
// The next backoff entry: the letters get the id of the phone (0 when the voice lacks it).
int QNDR_ltsmgr_add_backoff(QNDR_voice *voice, const char *model, int32_t model_length,
                            const char *letters, int32_t letters_length, const char *phone,
                            int32_t phone_length);
// The key joins the fragment lexicon with kind "default", first value 1 and the weight as second
// value; a key longer (in bytes) than the maximum fragment length is refused.
int QNDR_ltsmgr_add_fragment(QNDR_voice *voice, const char *model, int32_t model_length,
                             const char *key, int32_t key_length, const char *pron,
                             int32_t pron_length, uint32_t weight);
// The next stress pattern: 1 to 3 digits, each "0", "1" or "2"; a key already there gets the new
// pattern.
int QNDR_ltsmgr_add_stress_pat(QNDR_voice *voice, const char *model, int32_t model_length,
                               const char *key, int32_t key_length, const char *digits,
                               int32_t digit_count, uint32_t value);
// Maps the phone's category id to the stress category's id; prints ">> %s %s %d %d\n" (phone,
// category, both ids) on the standard output.
int QNDR_ltsmgr_add_sp(QNDR_voice *voice, const char *model, int32_t model_length,
                       const char *phone, int32_t phone_length, const char *category,
                       int32_t category_length);

// The search (see the header comment) into search's result; 1, or 0 without a voice, manager,
// lexicon manager, search or result record, or model.
int QNDR_ltsmgr_search(const QNDR_voice *voice, const char *model, int32_t model_length,
                       QNDR_lexicon_search *result, QNDR_lts_search *search, const char *word,
                       int32_t length);
// Spells the word letter by letter into search's result: per character the pronunciation of the
// voice's lexicon entry for it, kind "letter" first, then with no kind; characters without an
// entry add nothing. The model name and its length are not used. 1, or 0 without a voice, result
// or search record.
int QNDR_ltsmgr_spell(const QNDR_voice *voice, const char *unused_model, int32_t unused_length,
                      QNDR_lexicon_search *result, QNDR_lts_search *search, const char *word,
                      int32_t length);
// The log text of the last search; QNTP_EMPTY_STRING without a log.
const char *QNDR_ltsmgr_trace(const QNDR_lts_search *search);

#ifdef __cplusplus
}
#endif

#endif
