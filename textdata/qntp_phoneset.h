// Phone sets: a voice's phone inventory described by phonetic features. Every phone, modifier
// (diacritic or suprasegmental mark), stress pattern and decision-tree question carries a 12-byte
// field of feature bits, one bit per named feature, most significant bit first. The set answers
// feature queries, lists the voice's base phones with their ids, and converts phone strings
// written in another alphabet (IPA) into the voice's own phone names.
#ifndef QN_TEXTDATA_QNTP_PHONESET_H
#define QN_TEXTDATA_QNTP_PHONESET_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_tpdb QNTP_tpdb;

#define QNTP_PHONESET_FEATURE_BYTES 12
// One bit per feature in the 12-byte fields: a set with more features cannot be represented.
#define QNTP_PHONESET_MAX_FEATURES 96
#define QNTP_PHONESET_STRESS_SZ 10
#define QNTP_PHONESET_NR_TONES 11

// Stress and tone codes: 0 "(none)", then the eleven stress and tone feature names.
extern const char *const QNTP_IPA_TONES_NAMES[QNTP_PHONESET_NR_TONES + 1];

typedef struct QNTP_phoneset_phone {
  uint32_t id;         // 1-based
  uint32_t basephone;  // the basephone bit is set in the onset features
  uint32_t vowel;      // the vowel bit is set in the onset or the offset features
  uint32_t loaded;
  char *qndr;          // base phone symbol, or NULL
  char *symbol;
  uint8_t onset[QNTP_PHONESET_FEATURE_BYTES];
  uint8_t offset[QNTP_PHONESET_FEATURE_BYTES];
  int32_t onset_ipa;
  int32_t offset_ipa;
} QNTP_phoneset_phone;

typedef struct QNTP_phoneset_modifier {
  uint32_t id;
  uint32_t breaking;
  uint32_t sylbreak;
  uint32_t stressmarker;
  uint32_t loaded;
  char *symbol;  // without the leading 'e' of the text form
  uint8_t features[QNTP_PHONESET_FEATURE_BYTES];  // features to change
  int32_t value;  // non-zero sets the features, 0 clears them
} QNTP_phoneset_modifier;

// A node of the decision tree over feature fields.
typedef struct QNTP_phoneset_question {
  uint32_t id;
  uint8_t query[QNTP_PHONESET_FEATURE_BYTES];
  int32_t yes;     // id of the next question, 0 at a leaf
  int32_t no;
  char *yes_text;  // base phone symbol of a leaf, or NULL
  char *no_text;
} QNTP_phoneset_question;

typedef struct QNTP_phoneset_stress {
  uint32_t id;
  uint8_t *features[4];  // positions 0 to 3; NULL where the field has no bit set
  char *symbol;
  uint32_t codes[4];     // stress/tone code per position
} QNTP_phoneset_stress;

typedef struct QNTP_phoneset {
  int32_t nr_phones;
  int32_t nr_modifiers;
  int32_t nr_questions;
  int32_t nr_names;
  int32_t nr_features;
  int32_t nr_stresses;
  char *version;
  QNTP_strarray *names;        // alphabet names the set answers to
  QNTP_voidparray *phones;     // record of id i at index i - 1
  QNTP_voidparray *modifiers;
  QNTP_voidparray *questions;
  QNTP_voidparray *stresses;
  QNTP_strarray *featurenames;
  QNTP_dict *featuredict;          // name to feature number
  QNTP_dict *phonedict;            // phone symbol to phone id
  QNTP_hashstrarray *qndrphones;   // base phone symbol to the decimal id of its first phone
  QNTP_dict *stressdict;           // stress symbol to stress id
  QNTP_dystr *out;                 // conversion output
  QNTP_dystr *in;                  // normalised conversion input
  uint8_t work[QNTP_PHONESET_FEATURE_BYTES];
  char stress[QNTP_PHONESET_STRESS_SZ];  // "0" when no stress is pending
  QNTP_dict *tonenames;            // the eleven stress and tone names, fixed
  int32_t tone_features[QNTP_PHONESET_NR_TONES];  // feature number per code 1 to 11, 0 absent
  int32_t vowel_bit;               // bit numbers (from 0) of the five required features, -1 unseen
  int32_t basephone_bit;
  int32_t breaking_bit;
  int32_t sylbreak_bit;
  int32_t stressmarker_bit;
  QNTP_logger *logger;             // borrowed
  // A repeated phone symbol or feature name is not entered again, so dictionary positions and
  // ids part ways: these give the id (number) of each dictionary position.
  QNTP_intarray *phone_ids;        // phone dictionary position i at i - 1
  QNTP_intarray *feature_numbers;  // feature dictionary position i at i - 1
} QNTP_phoneset;

// Building.
QNTP_phoneset *QNTP_phoneset_new(void);
void QNTP_phoneset_clear(QNTP_phoneset *set);
void QNTP_phoneset_delete(QNTP_phoneset *set);
// Parses the phone-set text in memory (despite the name). 1, or 0 when the text is NULL or does
// not load; a set that did not load is to be deleted.
int QNTP_phoneset_load_file(QNTP_phoneset *set, const char *text);
void QNTP_phoneset_set_logger(QNTP_phoneset *set, QNTP_logger *logger);

QNTP_phoneset_phone *QNTP_phoneset_phone_new(void);
void QNTP_phoneset_phone_clear(QNTP_phoneset_phone *p);
void QNTP_phoneset_phone_delete(QNTP_phoneset_phone *p);
int QNTP_phoneset_phone_set_from_str(QNTP_phoneset_phone *p, const char *line);
int QNTP_phoneset_phone_set_id(QNTP_phoneset_phone *p, int32_t id);
const char *QNTP_phoneset_phone_symbol(const QNTP_phoneset_phone *p);

QNTP_phoneset_modifier *QNTP_phoneset_modifier_new(void);
void QNTP_phoneset_modifier_clear(QNTP_phoneset_modifier *m);
void QNTP_phoneset_modifier_delete(QNTP_phoneset_modifier *m);
int QNTP_phoneset_modifier_set_from_str(QNTP_phoneset_modifier *m, const char *line);
int QNTP_phoneset_modifier_set_id(QNTP_phoneset_modifier *m, int32_t id);
const char *QNTP_phoneset_modifier_symbol(const QNTP_phoneset_modifier *m);

QNTP_phoneset_question *QNTP_phoneset_question_new(void);
void QNTP_phoneset_question_clear(QNTP_phoneset_question *q);
void QNTP_phoneset_question_delete(QNTP_phoneset_question *q);
int QNTP_phoneset_question_set_from_str(QNTP_phoneset_question *q, const char *line);
int QNTP_phoneset_question_set_id(QNTP_phoneset_question *q, int32_t id);

QNTP_phoneset_stress *QNTP_phoneset_stress_new(void);
void QNTP_phoneset_stress_clear(QNTP_phoneset_stress *s);
void QNTP_phoneset_stress_delete(QNTP_phoneset_stress *s);
int QNTP_phoneset_stress_set_from_str(QNTP_phoneset_stress *s, const char *line);
int QNTP_phoneset_stress_set_id(QNTP_phoneset_stress *s, int32_t id);

// Queries: 0 or NULL for a NULL set and out-of-range numbers; ids and feature numbers are 1-based.
int32_t QNTP_phoneset_nr_phones(const QNTP_phoneset *set);
int32_t QNTP_phoneset_nr_modifiers(const QNTP_phoneset *set);
int32_t QNTP_phoneset_nr_questions(const QNTP_phoneset *set);
int32_t QNTP_phoneset_nr_stresses(const QNTP_phoneset *set);
int32_t QNTP_phoneset_nr_features(const QNTP_phoneset *set);
const char *QNTP_phoneset_featurename(const QNTP_phoneset *set, int32_t k);
int32_t QNTP_phoneset_featurename_lookup(const QNTP_phoneset *set, const char *name, int32_t length);
int QNTP_phoneset_phone_has_onset_feature(const QNTP_phoneset *set, int32_t id, int32_t k);
int QNTP_phoneset_phone_has_offset_feature(const QNTP_phoneset *set, int32_t id, int32_t k);
// The phone whose symbol is the first n UTF-8 characters of text (n < 0: the whole text).
int32_t QNTP_phoneset_find_phone(const QNTP_phoneset *set, const char *text, int32_t n);
QNTP_phoneset_phone *QNTP_phoneset_get_phone_id(const QNTP_phoneset *set, int32_t id);
QNTP_phoneset_phone *QNTP_phoneset_qndrphone_by_id(const QNTP_phoneset *set, int32_t id);
QNTP_phoneset_phone *QNTP_phoneset_find_qndrphone(const QNTP_phoneset *set, const char *base,
                                                  int32_t length);
int32_t QNTP_phoneset_find_qndrphone_id(const QNTP_phoneset *set, const char *base, int32_t length);
int32_t QNTP_phoneset_nr_qndrphone(const QNTP_phoneset *set);
// i from 0, in order of first appearance.
const char *QNTP_phoneset_qndrphone_symbol(const QNTP_phoneset *set, int32_t i);
int32_t QNTP_phoneset_pid_from_qndrphone(const QNTP_phoneset *set, int32_t i);
QNTP_phoneset_stress *QNTP_phoneset_stress_get_id(const QNTP_phoneset *set, int32_t id);
QNTP_phoneset_stress *QNTP_phoneset_stress_lookup_qndr_stress(const QNTP_phoneset *set,
                                                              const char *symbol, int32_t length);
uint32_t QNTP_phoneset_stress_tone_at_pos(const QNTP_phoneset_stress *stress, int32_t pos);
const char *QNTP_ipa_stress_tone_name(int32_t code);
int QNTP_phoneset_chk_name(const QNTP_phoneset *set, const char *name);
// 1 for the names under which a pronunciation is already in the voice's own phones.
int QNTP_phoneset_chk_quenname(const char *name);

// Conversion of a phone string in the set's alphabet into base phone symbols separated by blanks,
// the pending stress symbol after each vowel and "." at syllable breaks. Replaces the range
// [start, start + length) of text (length < 0: to the end). 1, or 0 for NULL arguments.
int QNTP_phoneset_parse(QNTP_phoneset *set, QNTP_dystr *text, int64_t start, int64_t length);
int32_t QNTP_phoneset_find_phone_nondecomposed(const QNTP_phoneset *set, const char *phone);
int32_t QNTP_phoneset_find_one_modifier(const QNTP_phoneset *set, const char *text, int32_t n);
int QNTP_phoneset_modifier_is_match(const QNTP_phoneset_modifier *m, const char *text, int32_t n);
int QNTP_phoneset_phone_is_match(const QNTP_phoneset_phone *p, const char *text, int32_t n);
void QNTP_phoneset_modifier_apply(const QNTP_phoneset_modifier *m, uint8_t *features);

// A new set parsed from the data base's TPOBJ_PHONESET:DEFAULT text, owned by the caller; NULL
// when there is none or it does not load.
QNTP_phoneset *QNTP_tpdb_get_ipa(QNTP_tpdb *db);

// Printing to the standard output, for tools.
void QNTP_phoneset_printf(const QNTP_phoneset *set);
void QNTP_phoneset_phone_printf(const QNTP_phoneset_phone *p);
void QNTP_phoneset_modifier_printf(const QNTP_phoneset_modifier *m);
void QNTP_phoneset_question_printf(const QNTP_phoneset_question *q);
void QNTP_phoneset_stress_printf(const QNTP_phoneset_stress *s);

#ifdef __cplusplus
}
#endif

#endif
