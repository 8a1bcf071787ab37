// Accent and play-language transforms: a voice can speak pig latin ("piglatin"), ubbi dubbi
// ("ubbidubbi") or "gibberish". QNTP_slang rewrites one word's syllabified pronunciation with
// phone strings chosen by the voice's accent, and stores the new "spron" and the matching
// "phonemes" on the word's "lex" tag.
//
// Syllabified pronunciations join the phones of a syllable with '+' (between syllable parts) or
// '_' and end each syllable with '|': "h+ax0|l+ow1|".
#ifndef QN_TEXTPROC_QNTP_SLANG_H
#define QN_TEXTPROC_QNTP_SLANG_H

#include <stdint.h>

#include "textdata/qntp_toxtoken.h"

#ifdef __cplusplus
extern "C" {
#endif

// Accents by the first two characters of the accent text, in table order.
#define QNDR_SLANG_NACCENTS 8
extern const char *const QNDR_SLANG_VOWEL_ACCENTS[QNDR_SLANG_NACCENTS];
// First characters of a vowel phone ('y' only for names longer than one character).
extern const char QNDR_SLANG_VOWEL_PHONE1[];

// Phone strings per accent, in the order of QNDR_SLANG_VOWEL_ACCENTS.
extern const char *const QNDR_SLANG_AY[QNDR_SLANG_NACCENTS];
extern const char *const QNDR_SLANG_WAY[QNDR_SLANG_NACCENTS];
extern const char *const QNDR_SLANG_UB[QNDR_SLANG_NACCENTS];
extern const char *const QNDR_SLANG_UVERG[QNDR_SLANG_NACCENTS];

#define QNTP_SPRON_MAX_SYLS 16
#define QNTP_SPRON_MAX_PHONES 64

// A parsed syllabified pronunciation. text is borrowed from the caller of QNTP_spron_fill.
// Syllables end at '|' (a last one without its '|' counts too); a phone's text runs to the next
// '+', '_', '|' or the end, and empty ones are not phones.
typedef struct QNTP_spron {
  const char *text;
  int32_t nsyls;
  int32_t syl_start[QNTP_SPRON_MAX_SYLS];
  int32_t syl_len[QNTP_SPRON_MAX_SYLS];
  int32_t nphones;
  int32_t phone_start[QNTP_SPRON_MAX_PHONES];
  int32_t phone_len[QNTP_SPRON_MAX_PHONES];
} QNTP_spron;

QNTP_spron *QNTP_spron_new(void);
void QNTP_spron_delete(QNTP_spron *s);
// Parses spron into s. 0 (s then holds no syllable and no phone) for NULL arguments or a text
// of more than QNTP_SPRON_MAX_SYLS syllables or QNTP_SPRON_MAX_PHONES phones; else 1. Never
// writes past the record's tables, whatever the text.
int QNTP_spron_fill(QNTP_spron *s, const char *spron);

// 1 when the phone text (len bytes) is a vowel phone.
int QNTP_slang_is_vowel(const char *phone, int32_t len);

// Applies the transform named by slang, or, when slang is NULL or empty, by the "slang"
// attribute of the token's "voice" tag, with the phone strings of accent. 1 when the word was
// rewritten; 0 (nothing changed) without a transform, for an unknown transform or accent, a
// "spron" that is missing or longer than 127 bytes, or a word the transform cannot rewrite.
int QNTP_slang(const char *accent, const char *slang, QNTP_toxtoken *token);

#ifdef __cplusplus
}
#endif

#endif
