// The engine's own number parsers and formatters. They fix the exact text of every number that is
// written into utterance XML and data files, so their output must not change to the byte.
// None reports errors: a text without a number gives 0.
#ifndef QN_FOUNDATION_QNTP_NUMBER_H
#define QN_FOUNDATION_QNTP_NUMBER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Optional leading white space (within n), "-", then "+", then decimal digits; wraps at 32 bits.
// n < 0: up to the NUL.
int32_t QNTP_atoi(const char *text, int32_t n);
// 64-bit; n = 0 gives 0; n < 0 reads without bound and without skipping white space.
int64_t QNTP_atol(const char *text, int32_t n);
// As QNTP_atol, skipping separator bytes among the digits ("1,234,567").
int32_t QNTP_atoisep(const char *text, int32_t n, char sep);
int64_t QNTP_atolsep(const char *text, int32_t n, char sep);
// Fixed-point value times 10^d; decimals beyond d are cut off; 999999999 when too many digits.
int32_t QNTP_atoifp(const char *text, int32_t n, int32_t d);
// Reads one white-space-delimited number as a fixed-point integer times 10^d into *value; *nodigit
// is 1 when the token held no digit. Returns the address of the next token.
const char *QNTP_unpack_noseq(const char *text, int32_t n, int32_t d, int32_t *value,
                              int32_t *nodigit);
// Right-to-left decimal reader of one token: "12.5e-3" 0.0125, "1-2" -12, "0x10" 10.
double QNTP_atod(const char *text, int32_t n);
float QNTP_atof(const char *text, int32_t n);
// Boolean words (t/y/yes/true, f/n/no/false) or QNTP_atod of the first token. n < 0: to the NUL.
float QNGEN_numeric_input(const char *text, int32_t n);
// 1 when the whole text is one number with optional trailing white space.
int QNTP_is_number(const char *text);

// Formatters. The destination must be declared at least 30 bytes; a smaller size writes as much
// of "TO_SHORT" as fits (always NUL-terminated when size >= 1) and returns 0. Nothing is ever
// written past size bytes.
int QNTP_itoa(int32_t value, char *dst, int32_t size);
int QNTP_ltoa(int64_t value, char *dst, int32_t size);
// precision p, conversion 'f'/'F' for fixed notation, any other byte for scientific notation.
int QNTP_ftoa(char *dst, int32_t size, int32_t p, char conversion, float value);

#ifdef __cplusplus
}
#endif

#endif
