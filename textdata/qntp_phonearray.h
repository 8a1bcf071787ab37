// Working form of one spurt's pronunciations while it is syllabified: every phone of every word
// in order, one fixed record per phone, with the syllable, pronunciation and word ends marked on
// the phone they follow.
#ifndef QN_TEXTDATA_QNTP_PHONEARRAY_H
#define QN_TEXTDATA_QNTP_PHONEARRAY_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_dystr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Syllable part of a phone.
enum QNTP_PHONE_PART {
  QNTP_PHONE_PART_CODA = 0,  // or not yet assigned
  QNTP_PHONE_PART_NUCLEUS = 1,
  QNTP_PHONE_PART_ONSET = 2
};

// One phone, 12 bytes. name holds up to three characters, the rest 0; a record whose first name
// byte is 0 has no name. stress is the digit character '0' to '6', or 0.
typedef struct QNTP_phone {
  char name[3];
  char stress;
  uint8_t syl_end;      // a syllable ends after this phone
  uint8_t pron_end;     // last phone of one added pronunciation
  uint8_t word_end;     // a word boundary follows this phone
  uint8_t part_change;  // the next phone belongs to another syllable part
  uint32_t part;        // QNTP_PHONE_PART
} QNTP_phone;

// A QNTP_array of QNTP_phone records (grow step 8, room for 1024 at first).
typedef QNTP_array QNTP_phonearray;

QNTP_phonearray *QNTP_phonearray_new(void);
void QNTP_phonearray_clear(QNTP_phonearray *a);
void QNTP_phonearray_delete(QNTP_phonearray *a);
uint32_t QNTP_phonearray_sz(const QNTP_phonearray *a);
// Appends a copy of the record; 1, or 0 for NULL arguments or when memory runs out.
int QNTP_phonearray_add(QNTP_phonearray *a, const QNTP_phone *phone);
// The i-th record, writable; NULL out of range.
QNTP_phone *QNTP_phonearray_idx(const QNTP_phonearray *a, int64_t i);

// Appends the phones of one pronunciation written as phones separated by blanks, '.' (which also
// ends a syllable) and '+' (which joins the phone before it to what follows, across words), with
// stress digits 0 to 6 attached to the phones. 1, or 0 for NULL arguments or lack of memory.
int QNTP_phone_add_pron(QNTP_phonearray *a, const char *pron);
// Renders the word that starts at record start into out (emptied first): each phone's name and
// stress, then '|' after a syllable end, else '+' at a part change, else '_' between phones.
// Returns the index after the word's last phone, or -1 when that is the end of the array (also
// for a start out of range or NULL arguments).
int64_t QNTP_phone_get_pron(const QNTP_phonearray *a, int64_t start, QNTP_dystr *out);

#ifdef __cplusplus
}
#endif

#endif
