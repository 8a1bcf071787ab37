// Plain byte-string layer under every text reader and writer: byte classes, NULL-safe and
// case-folding comparisons, bounded scans, copies, and white-space field splitting.
//
// Length bounds: a bound n limits a scan to the first n bytes; the scan also stops at a NUL, and
// n < 1 gives 0 unless a function says that a negative n means "up to the NUL".
#ifndef QN_FOUNDATION_QNTP_CHAR_H
#define QN_FOUNDATION_QNTP_CHAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Character-class texts; each class test looks its byte up in one of them.
extern const char QNTP_WSPACE[];        // " \n\t\r"
extern const char QNTP_NEWLINE[];       // "\n\r"
extern const char QNTP_EOL[];           // "\n"
extern const char QNTP_EMPTY_STRING[];  // "", the shared empty text
extern const char QNTP_HYPHEN[];        // "-"
extern const char QNTP_QUOTE[];         // "\"'"
extern const char QNTP_ESCAPE_CHAR[];   // "\\"

// Byte classes: 1 or 0.
int QNTP_is_whitespace(char c);
int QNTP_is_newline(char c);
int QNTP_is_eol(char c);
int QNTP_is_quote(char c);
int QNTP_is_escape(char c);
int QNTP_is_digit(char c);
// The byte itself (sign-extended) when it is a quote, else 0.
int QNTP_is_matching_quote(char c);
// 1 for a NULL or empty text.
int QNTP_is_empty_str(const char *text);

// Comparison and search.
int QNTP_strcmp(const char *a, const char *b);
int QNTP_strncmp(const char *a, const char *b, int32_t n);
char *QNTP_strstr(const char *text, const char *needle);
// NON-ZERO WHEN EQUAL under the folding rule (bytes equal, or one's signed value + 32 equals the
// other's); 0 when they differ or either is NULL. Use it only as a truth value.
int QNTP_strcmp_nocase(const char *a, const char *b);
// 1 when the first n bytes are equal under the folding rule; n = 0 gives 1; NULL or n < 0 gives 0.
int QNTP_strncmp_nocase(const char *a, const char *b, int32_t n);
int QNTP_str_starts_with(const char *text, const char *prefix);
int QNTP_str_ends_with(const char *text, const char *suffix);
// First occurrence of c among the first n bytes; NUL bytes do not stop this scan.
char *QNTP_strnchr(const char *text, int32_t n, char c);
// needle_len < 0: strlen of the needle. A NULL or empty needle gives the text itself.
char *QNTP_strnstr(const char *text, int32_t text_len, const char *needle, int32_t needle_len);

// Lengths and scans: counts of leading bytes.
int32_t QNTP_strlen(const char *text);
int32_t QNTP_strnlen(const char *text, int32_t n);        // n < 0: strlen
int32_t QNTP_strlen_ws(const char *text, int32_t n);      // white-space run
int32_t QNTP_strlen_nws(const char *text, int32_t n);     // first word
int32_t QNTP_strlen_newline(const char *text, int32_t n); // up to a newline byte
int32_t QNTP_strlen_eol(const char *text, int32_t n);     // up to "\n"; n = -1 unbounded
int32_t QNTP_strlen_quote(const char *text, int32_t n);   // up to a quote; n = -1 unbounded
int32_t QNTP_strlen_char(const char *text, int32_t n, char c);  // up to c; n = -1 unbounded
int32_t QNTP_strlen_equals(const char *text, int32_t n);
int32_t QNTP_strlen_colon(const char *text, int32_t n);
int32_t QNTP_strlen_comma(const char *text, int32_t n);
int32_t QNTP_strlen_digit(const char *text, int32_t n);     // offset of the first digit
int32_t QNTP_strlen_nondigit(const char *text, int32_t n);  // leading digit run
int32_t QNTP_charcount(const char *text, int32_t n, char c);  // n < 0: up to the NUL
// Length of a leading literal token: a quoted literal with both quotes, or the bytes before the
// first quote. 0xFFFFFFFF for a NULL text or n = 0; n < 0 means up to the NUL.
uint32_t QNTP_strlen_strliteral(const char *text, int32_t n);

// Copies, zero-filled by the foundation allocator: free with QNTP_free.
char *QNTP_strdup(const char *text);
char *QNTP_strndup(const char *text, int32_t n);  // n < 0: the whole text
// Copy up to white space / a newline byte, the NUL or n bytes; dst holds n + 1 bytes.
char *QNTP_strcpy_ws(char *dst, const char *src, int32_t n);
char *QNTP_strcpy_newline(char *dst, const char *src, int32_t n);
// Copy without leading and trailing white space; dst may be src. n < 0: to the NUL.
char *QNTP_str_strip(char *dst, const char *src, int32_t n);
char *QNTP_asciilower(char *text);
char *QNTP_asciiupper(char *text);
char *QNTP_asciireplace(char *text, char from, char to);

// White-space fields: maximal runs of bytes that are neither white space nor NUL.
int32_t QNTP_no_strings(const char *text, int32_t n);
int32_t QNTP_strfield_len(const char *text, int32_t n);
// Field k (from 0) within the first n bytes; NULL and *len = 0 when there is none.
char *QNTP_strfield(const char *text, int32_t n, int32_t k, int32_t *len);
// First field starting at or after pos and before offset n of text.
char *QNTP_strfield_next(const char *text, int32_t n, const char *pos, int32_t *len);
// Successive fields through QNTP_atod, at most max values; returns the number stored.
int32_t QNTP_strfield_floats(const char *text, int32_t n, int32_t max, float *out);
int32_t QNTP_strfield_doubles(const char *text, int32_t n, int32_t max, double *out);

#ifdef __cplusplus
}
#endif

#endif
