// Voice header: the first part of every unit-selection voice image. Thirty-six text values in a
// fixed slot order (QNDR_VOICE_HEADER_SLOT_LBL) name the image ("ORVANELLE HEADER"), its format
// version (LOAD_VERSION), the engine version the voice was built for, the voice's names,
// language, sample rate and unit type, and the byte offsets that let a loader leave token data
// and audio in the file. The header can be read without the rest of the image.
//
// Header image (32-bit words in the byte order of the machine that wrote it):
//   u32 size S (the whole header, padding included), u32 value count N, u32 reserved (0),
//   N NUL-terminated values in slot order, 1022 reserved zero bytes, zero bytes up to S.
// S = 12 + (bytes of the values with their terminators + 1022) rounded up to 4; at most 12000.
// A size word that reads as negative or above 12000 marks an image of the other byte order.
//
// Two types: 1, a header being built (values owned one by one), and 0, a header read from an
// image (values point into the image). Lookups never fail: a missing header, slot or value gives
// the shared empty text or 0. Every function accepts a NULL header.
#ifndef QN_VOICE_QNDR_VOICE_HEADER_H
#define QN_VOICE_QNDR_VOICE_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_VOICE_HEADER_NO_SLOTS 36
#define QNDR_VOICE_HEADER_MAX_SZ 12000
#define QNDR_VOICE_HEADER_RESERVED 1022

typedef enum QNDR_VOICE_HEADER_SLOT {
  QNDR_VH_HEADER_ID = 0,
  QNDR_VH_LOAD_VERSION = 1,
  QNDR_VH_SYSTEM_NAME = 2,
  QNDR_VH_VOICE_NAME = 3,
  QNDR_VH_VOICE_TYPE = 4,
  QNDR_VH_VOICE_ID = 5,
  QNDR_VH_SEX = 6,
  QNDR_VH_LANGUAGE = 7,
  QNDR_VH_LANGUAGE_ID = 8,
  QNDR_VH_LANGUAGE_CODE = 9,
  QNDR_VH_COUNTRY = 10,
  QNDR_VH_COUNTRY_ID = 11,
  QNDR_VH_COUNTRY_CODE = 12,
  QNDR_VH_REGION = 13,
  QNDR_VH_ACCENT = 14,
  QNDR_VH_ACCENT_ID = 15,
  QNDR_VH_VOICE_UUID = 16,
  QNDR_VH_SYSTEM_UUID = 17,
  QNDR_VH_SAMPLE_RATE = 18,
  QNDR_VH_SAMPLE_BITS = 19,
  QNDR_VH_ENCODING = 20,
  QNDR_VH_VOICE_DATA_SZ = 21,
  QNDR_VH_VOICE_DESC_SZ = 22,
  QNDR_VH_VOICE_TDAT_START = 23,
  QNDR_VH_VOICE_TDAT_END = 24,
  QNDR_VH_VOICE_AUDIO_START = 25,
  QNDR_VH_VOICE_AUDIO_END = 26,
  QNDR_VH_LANGUAGE_CODE_ISO = 27,
  QNDR_VH_LANGUAGE_CODE_MICROSOFT = 28,
  QNDR_VH_COUNTRY_CODE_ISO = 29,
  QNDR_VH_BUILD_ID = 30,
  QNDR_VH_UNITTYPE = 31,
  QNDR_VH_VOICE_AGE = 32,
  QNDR_VH_MAJOR_VERSION = 33,
  QNDR_VH_MINOR_VERSION = 34,
  QNDR_VH_REVISION_NUMBER = 35,
} QNDR_VOICE_HEADER_SLOT;

// The slot names, "HEADER_ID" to "REVISION_NUMBER".
extern const char *const QNDR_VOICE_HEADER_SLOT_LBL[QNDR_VOICE_HEADER_NO_SLOTS];

typedef struct QNDR_voice_header {
  int32_t type;        // 1 being built, 0 read from an image
  int32_t size;        // S, the byte size of the header image
  int32_t no_values;   // N
  char **values;       // N texts in slot order; NULL for a value not set
  char *image;         // type 0: the header image the values point into
  int32_t owns_image;  // set: deleting the header frees the image
} QNDR_voice_header;

// Type 1 with 36 empty values, then HEADER_ID "ORVANELLE HEADER", LOAD_VERSION "2.3",
// MAJOR_VERSION "6", MINOR_VERSION "1", REVISION_NUMBER "0". NULL when memory runs out.
QNDR_voice_header *QNDR_voice_header_new_empty(void);
// Type 0 over the first size bytes of a header image, which stays the caller's (see
// QNDR_voice_header_delete_vdata). The size and count words are byte-reversed when the size word
// reads as negative or above 12000. NULL when the size word is not between 12 and 12000 in either
// order, S exceeds the bytes given, or a value's terminator does not lie within S.
QNDR_voice_header *QNDR_voice_header_new_const(const char *image, uint64_t size);
// Type 0: the header takes a copy of its image and its values point into the copy, which it
// owns from then on, so that it stays readable whatever becomes of the image it was read from (a
// mapped file changed under it). 1, 0 for NULL, type 1, or when memory runs out (nothing
// changes then).
int QNDR_voice_header_own_image(QNDR_voice_header *header);
// Hands the image to the header: deleting the header then frees it too. 1, 0 for NULL or a
// header without an image.
int QNDR_voice_header_delete_vdata(QNDR_voice_header *header);
void QNDR_voice_header_delete(QNDR_voice_header *header);

// Type 1 only: the first slot whose name agrees with the key in its first n bytes (n < 0: the
// key's length) gets a copy of the first value_len bytes of the value (value_len < 0: its
// length). 1, or 0 for type 0, no values, or no such slot.
int QNDR_voice_header_set_value(QNDR_voice_header *header, const char *key, int32_t n,
                                const char *value, int32_t value_len);
// The value of the first slot, in slot order, whose name agrees with the key in the first n bytes
// (a shorter slot name must match the key to its end; n < 0: the key's length).
const char *QNDR_voice_header_keyval(const QNDR_voice_header *header, const char *key, int32_t n);
// Value of slot i; the empty text when i is negative or not below the value count.
const char *QNDR_voice_header_index_value(const QNDR_voice_header *header, int32_t i);
// Name of slot i (0 to 35); the empty text otherwise.
const char *QNDR_voice_header_index_key(uint32_t i);

// Decimal values of MAJOR_VERSION, MINOR_VERSION and REVISION_NUMBER (0 when missing).
uint32_t QNDR_voice_header_major_version(const QNDR_voice_header *header);
uint32_t QNDR_voice_header_minor_version(const QNDR_voice_header *header);
uint32_t QNDR_voice_header_revision_number(const QNDR_voice_header *header);
// QNTP_vercmp of the header's numbers (all 0 for NULL) against the given ones: -3/3 by the
// majors, -2/2 by the minors, -1/1 by the revisions (negative when the header's is lower), 0.
int QNDR_voice_header_vercmp(const QNDR_voice_header *header, uint32_t major, uint32_t minor,
                             uint32_t revision);
// 1 when LOAD_VERSION is exactly "2.1", "2.2" or "2.3".
int QNDR_voice_check_load_version(const QNDR_voice_header *header);

int32_t QNDR_voice_header_header_sz(const QNDR_voice_header *header);
int32_t QNDR_voice_header_no_values(const QNDR_voice_header *header);
int32_t QNDR_voice_header_system_no_values(void);
const char *QNDR_voice_header_data(const QNDR_voice_header *header);
int QNDR_voice_header_isdynam(const QNDR_voice_header *header);

// "ORVANELLE HEADER", "2.3" and 12000.
const char *QNDR_voice_header_id(void);
const char *QNDR_voice_load_version(void);
int32_t QNDR_voice_header_max_sz(void);

// Image form: S bytes; two description pairs, (3, 32-bit integers) and (S - 12, bytes).
uint32_t QNDR_voice_header_desc_sz(const QNDR_voice_header *header);
uint64_t QNDR_voice_header_data_sz(const QNDR_voice_header *header);
// Both return the position after what they wrote (out for NULL).
uint32_t *QNDR_voice_header_fill_desc(const QNDR_voice_header *header, uint32_t *out);
char *QNDR_voice_header_fill_data(const QNDR_voice_header *header, char *out);

// Type 1 only: the values a saved image must carry about its own layout, VOICE_TDAT_START and
// VOICE_TDAT_END as 32-bit decimals, VOICE_AUDIO_START, VOICE_AUDIO_END and VOICE_DATA_SZ as
// 64-bit decimals and VOICE_DESC_SZ, then S from the values. The voice image writer computes
// the offsets. 1, or 0 for a header that cannot change.
int QNDR_voice_header_set_layout(QNDR_voice_header *header, int32_t tdat_start, int32_t tdat_end,
                                 int64_t audio_start, int64_t audio_end, int64_t data_sz,
                                 int64_t desc_sz);

#ifdef __cplusplus
}
#endif

#endif
