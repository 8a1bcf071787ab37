// UTF-8 stepping, checking and conversion over NUL-terminated byte strings.
#ifndef QN_FOUNDATION_QNTP_UTF8_H
#define QN_FOUNDATION_QNTP_UTF8_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Continuation bytes after each lead byte: 0 for 0x00-0xBF, 1 for 0xC0-0xDF, 2 for 0xE0-0xEF,
// 3 for 0xF0-0xF7, 4 for 0xF8-0xFB, 5 for 0xFC-0xFF.
extern const uint8_t trailingBytesForUTF8[256];

// trailingBytesForUTF8[first byte] + 1.
int32_t QNTP_u8_seqlen(const char *text);
// One byte forward, then over up to three continuation bytes.
void QNTP_u8_inc(const char *text, int32_t *index);
// One byte back and, when the old index lay in 1..len, onto the previous lead byte.
void QNTP_u8_dec(const char *text, int32_t *index, int32_t len);
int32_t QNTP_u8_strlen(const char *text);
// Address of character k (from 0), stopping at the NUL.
const char *QNTP_u8_at(const char *text, int32_t k);
// Byte length of the first k characters; 0 when k < 1 or there are fewer.
int32_t QNTP_u8_bytelen(const char *text, int32_t k);
// Validates the first n bytes: -1 (and *code -1) when all are valid, else the offset of the
// faulty character with *code the number of bytes to pass over there.
int32_t QNTP_check_utf8(const char *text, int32_t n, int32_t *code);
// Decodes one sequence (no overlong or surrogate check); 0 on a malformed lead or a missing
// continuation byte.
int QNTP_utf82unicode(uint32_t *code_point, const char *bytes);
// Zero-fills out[5] and writes the shortest form; 0 above U+10FFFF.
int QNTP_unicode2utf8(uint32_t code_point, char *out);
// Copies the character at the start of text into out (at most 7 bytes with the NUL) and returns
// its byte length.
int32_t QNTP_next_utf8_char(const char *text, char *out);
// Longest prefix of whole characters that fits in n bytes; NUL-terminates dst unless the prefix
// is exactly n bytes. Returns the number of bytes copied.
int32_t QNTP_utf8_strncpy(char *dst, const char *src, int32_t n);
// One ISO-8859-1 byte to UTF-8 in out[3]; returns the number of bytes after the first.
int QNTP_utf82ISO88591(uint8_t byte, char *out);

#ifdef __cplusplus
}
#endif

#endif
