// Archiphone rules of a voice: for each archiphone (a placeholder phone whose id lies above the
// real phone count) a list of rules in seven classes that say what it becomes from the phones
// around it. This header holds the table and its building and image; applying the rules to a
// spurt is in utterance/qndr_voice_aphone_apply.h.
//
// A rule is 12 32-bit slots: the pattern in slots 0 to 3 (phone ids in the order of the rule's
// text, -1 for a word boundary "|", 0 where not given) and up to four results as (phone id,
// stress digit) pairs in slots 4 to 11, ending at the first phone id 0. Classes (A the archiphone,
// p the phone before, n the phone after, B the word boundary):
//   0 "p A B n", 1 "p A B", 2 "A B n" for an archiphone that ends its word;
//   3 "p B A n", 4 "p B A", 5 "B A n" for one that begins its word; 6 "A" anywhere.
//
// Image form: per archiphone in table order its phone id, rule count, 7 class starts and 7 class
// counts (16 u32), then rule count x 12 u32. One description pair (the u32 count, integers).
#ifndef QN_VOICE_QNDR_VOICE_APHONE_H
#define QN_VOICE_QNDR_VOICE_APHONE_H

#include <stdint.h>

#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_APHONE_NO_CLASSES 7
#define QNDR_APHONE_RULE_SLOTS 12
#define QNDR_APHONE_PATTERN_SLOTS 4
#define QNDR_APHONE_MAX_RESULTS 4
#define QNDR_APHONE_BOUNDARY (-1)

struct QNDR_voice_aphone {
  uint32_t pid;                             // the archiphone's phone id
  uint32_t no_rules;                        // room for rules of all classes
  uint32_t start[QNDR_APHONE_NO_CLASSES];   // first rule of each class (cumulative capacities)
  uint32_t count[QNDR_APHONE_NO_CLASSES];   // rules present in each class
  uint32_t cap[QNDR_APHONE_NO_CLASSES];     // a voice being built only
  int32_t *rules;                           // no_rules x 12 slots; in the image for type 0
};

// The shapes of each class's rule text, in class order.
extern const char *const QNDR_APHONE_REGX[QNDR_APHONE_NO_CLASSES];

// A zeroed table of count entries (at least one is allocated); NULL when memory runs out.
QNDR_voice_aphone *QNDR_voice_aphone_new(uint32_t count);
// A table of the voice's archiphone count whose rule arrays point into the size bytes of the
// image. NULL when an entry or its rules run past the bytes, or a class's rules lie outside its
// entry's rule count.
QNDR_voice_aphone *QNDR_voice_aphone_new_const(const QNDR_voice *voice, const char *image,
                                               uint64_t size);
// Frees the voice's table (and, for a voice being built, its rule arrays); the voice holds none
// afterwards.
void QNDR_voice_aphone_delete(QNDR_voice *voice);
uint32_t QNDR_voice_aphone_desc_sz(const QNDR_voice *voice);
uint64_t QNDR_voice_aphone_data_sz(const QNDR_voice *voice);
uint32_t *QNDR_voice_aphone_fill_desc(const QNDR_voice *voice, uint32_t *out);
char *QNDR_voice_aphone_fill_data(const QNDR_voice *voice, char *out);

// A voice being built, after QNDR_voice_finalise_model: room for rules of each class of the named
// archiphone. Logs "Aphones: not an archiphone: " and the name for any other phone. 1 or 0.
int QNDR_voice_add_aphone(QNDR_voice *voice, const char *name, int32_t length,
                          const uint32_t capacities[QNDR_APHONE_NO_CLASSES]);
// Adds one rule at the end of its class: the pattern and result texts are white-space separated
// phone names ("|" a boundary in the pattern; a final digit of a result is its stress). 1 or 0,
// with "Aphones add rule: rule id invalid", "Aphones add rule: not an archiphone: " and the name,
// or "Aphones add rule: rule type is full".
int QNDR_voice_add_rule(QNDR_voice *voice, const char *name, int32_t length, int32_t rule_class,
                        const char *pattern, int32_t pattern_length, const char *result,
                        int32_t result_length);
int32_t QNDR_voice_aphone_no_rules(void);  // 7
// The class's regular expression; the empty text outside 0 to 6.
const char *QNDR_voice_aphone_regex(int32_t rule_class);
// The entry of an archiphone id; NULL for a real phone or an id past the archiphones.
const QNDR_voice_aphone *QNDR_voice_aphone_of(const QNDR_voice *voice, int32_t id);

// Lists every archiphone's rules on the standard output.
void TEMP_aphone_print(const QNDR_voice *voice);

#ifdef __cplusplus
}
#endif

#endif
