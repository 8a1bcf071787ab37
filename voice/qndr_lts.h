// Fragment letter-to-sound model of a unit-selection voice, and the search record that spells a
// word with it. A voice carries up to five named models (qndr_ltsmgr.h). A word is spelt as
// phones by covering its letters with the best-scoring known fragments, falling back to one phone
// per letter, and the result is then regularised and re-stressed (QNDR_ltsmgr_search).
//
// A model holds:
// - the fragment lexicon (qndr_lexicon.h, named "frag"), whose words are fragment keys: left
//   context, "_", the fragment's letters, "_", right context; a context is the neighbouring
//   character (its whole UTF-8 sequence), "^" before the word start, "$" after its end, or the
//   wildcard "?". A key is at most the maximum fragment length (at most 30) bytes long;
// - the letter backoff dictionary and map: letter sequence id i -> phone id of the voice;
// - the phone category dictionary (phone names, possibly with a stress digit) and the category
//   map: phone category id i -> stress category id; the stress category dictionary;
// - the stress pattern dictionary (keys of stress category names) and the patterns: pattern id
//   i -> 5 u32 (0, the stress values 0, 1 or 2 of up to three syllables, a value).
// In a built model the three counts C, B and S are the capacities given at creation and the
// arrays always have that many entries (zeroed until filled).
//
// Image form (u32 in the machine's byte order): u32 maximum fragment length; u32 C and C x u32;
// u32 B and B x u32; u32 S and S x 5 u32; the dictionary images (foundation/qntp_dict.h) of the
// letter backoff, stress pattern, phone category and stress category dictionaries; the fragment
// lexicon image. Size 16 + 4 x (C + B + 5S) + the four dictionaries + the lexicon. Description
// pairs: (C + B + 5S + 4, 32-bit integers), the four dictionaries' pairs, the lexicon's pairs.
//
// Every function accepts NULL handles and answers with its failure value.
#ifndef QN_VOICE_QNDR_LTS_H
#define QN_VOICE_QNDR_LTS_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "voice/qndr_buf.h"
#include "voice/qndr_lexicon.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_LTS_MODE {
  QNDR_LTS_IMAGE = 0,
  QNDR_LTS_BUILT = 1,
} QNDR_LTS_MODE;

#define QNDR_LTS_MAX_FRAGMENT 30   // bytes of a fragment key; larger lengths become 30
#define QNDR_LTS_PATTERN_FIELDS 5  // u32 of one stress pattern
#define QNDR_LTS_PATTERN_DIGITS 3  // syllables a pattern gives stress to
#define QNDR_LTS_RESTRESS_KEY 6    // bytes of a re-stress key
#define QNDR_LTS_MIN_LEXICON 5     // characters from which fragments are asked of the lexicons
#define QNDR_LTS_RESULT_STEP 128   // bytes the result text grows by
#define QNDR_LTS_LOG_SIZE 256

struct QNDR_lts {
  int32_t mode;              // QNDR_LTS_MODE
  QNTP_dict *backoff;        // letter sequences
  QNTP_dict *stress_pats;    // stress-category keys
  QNTP_dict *phone_cats;     // phone names, possibly with a stress digit
  QNTP_dict *stress_cats;    // stress category names
  QNDR_lexicon *frag;        // the fragment lexicon
  int32_t max_frag;          // bytes of a fragment key, at most 30
  // The maps: owned in a built model, in the image otherwise (any alignment: read them with
  // QNDR_lexicon_u32).
  uint32_t no_cats;          // C
  char *cat_map;             // C x u32: stress category id of phone category id i + 1
  uint32_t no_backoff;       // B
  char *backoff_map;         // B x u32: phone id of letter sequence id i + 1
  uint32_t no_pats;          // S
  char *pats;                // S x 5 u32
};
typedef struct QNDR_lts QNDR_lts;

// An end-anchored fragment waiting to be appended after the letters before it.
typedef struct QNDR_lts_pending {
  const char *pron;
  char source;  // '[' a voice lexicon, '{' the fragment lexicon
} QNDR_lts_pending;

// The search record of a channel: the result text (phones separated by one blank), the log of
// the last search when asked for, and the search settings. The rest is working space that grows
// with the longest word seen and is kept for the next search.
typedef struct QNDR_lts_search {
  QNDR_buf *log;             // present when asked for at creation
  int32_t cap;               // bytes of the result buffer; starts at 128, grows by 128
  char *result;              // NUL-terminated
  int32_t len;
  int32_t min_lex;           // fragments of at least this many characters ask the lexicons (5)
  int32_t lex_weight;        // 1: lexicon scores times the entry's second value (0)
  int32_t frag_weight;       // 1: fragment scores times the entry's second value (0)
  int32_t *bounds;           // character starts of the word; (start, length) of each phone
  int32_t bounds_cap;
  int32_t *marks;            // the phones with a stress digit
  int32_t marks_cap;
  QNDR_lts_pending *pending;
  int32_t pending_cap;
  char *scratch;
  int32_t scratch_cap;
} QNDR_lts_search;

// A built model with capacities B, S and C (none negative) and zeroed arrays, an empty fragment
// lexicon; maximum fragment lengths above 30 become 30. NULL for a negative capacity or when
// memory runs out.
QNDR_lts *QNDR_lts_new_empty(int32_t no_backoff, int32_t no_pats, int32_t no_cats,
                             int32_t max_frag);
// The model over the size bytes of an image, which must outlive it. Every count times its size
// is checked against the bytes left before anything is read; NULL when a count, a dictionary or
// the fragment lexicon runs past the bytes or is damaged, or when memory runs out. A maximum
// fragment length above 30 reads as 30.
QNDR_lts *QNDR_lts_new_const(const char *image, uint64_t size);
void QNDR_lts_delete(QNDR_lts *model);
// The image (see the header comment); 0 and nothing written for NULL.
uint64_t QNDR_lts_data_sz(const QNDR_lts *model);
uint32_t QNDR_lts_desc_sz(const QNDR_lts *model);
uint32_t *QNDR_lts_fill_desc(const QNDR_lts *model, uint32_t *out);
char *QNDR_lts_fill_data(const QNDR_lts *model, char *out);

// A search record, with a log when log is nonzero; NULL when memory runs out.
QNDR_lts_search *QNDR_lts_search_new(int32_t log);
// Empties the result and the log.
void QNDR_lts_search_reset(QNDR_lts_search *search);
void QNDR_lts_search_delete(QNDR_lts_search *search);
// The result text; QNTP_EMPTY_STRING for NULL.
const char *QNDR_lts_search_result(const QNDR_lts_search *search);

// One step of the search on the present result, with the named model (a name of length 0, or one
// the voice's manager lacks, selects the first model); the result text, or NULL without a voice,
// manager, model or search.
//
// Regularising removes each phone equal to the phone kept before it. Two phones are equal when
// they agree over the length of the longer one, a position at which both hold a digit ending the
// comparison as equal (so "e1" right after "e0" goes, while "e1" after "e" stays).
const char *QNDR_lts_regularise(const QNDR_voice *voice, const char *name, int32_t length,
                                QNDR_lts_search *search);
// Re-stressing: the phones with a stress digit are grouped from the left (one: a group of 1; an
// even count: groups of 2; an odd count of 3 or more: groups of 2 and a last group of 3). Each
// group's key joins the stress category names of its phones (a phone name without its digit,
// through the phone category dictionary and the category map); a key found among the stress
// patterns gives the group's digits, any other key (one longer than QNDR_LTS_RESTRESS_KEY bytes
// included) gives "1" to the first and "2" to the others. Then a "1" whose previous stress digit
// is a "1" left unchanged by this step becomes "2", and every phone (with its digit) of the
// phone category dictionary whose stress category name does not begin with "_" is replaced by
// that name.
const char *QNDR_lts_restress(const QNDR_voice *voice, const char *name, int32_t length,
                              QNDR_lts_search *search);

#ifdef __cplusplus
}
#endif

#endif
