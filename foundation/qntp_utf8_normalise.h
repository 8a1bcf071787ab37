// UTF-8 text into a Unicode normal form: composed (NFC, NFKC) for incoming text, decomposed (NFD,
// NFKD) where diacritics must become separate characters. The character tables are those of
// Unicode 7.0; a character assigned later is unassigned here and passes unchanged.
#ifndef QN_FOUNDATION_QNTP_UTF8_NORMALISE_H
#define QN_FOUNDATION_QNTP_UTF8_NORMALISE_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"

#ifdef __cplusplus
extern "C" {
#endif

// out is cleared first. *length is the number of input bytes to read (below 0: up to the text's
// NUL) and receives the number of input bytes consumed. compat non-zero selects NFKC / NFKD.
// complete non-zero normalises the whole input; 0 only checks: it stops before the first place
// that would change, and out then holds the unchanged prefix that *length reports.
// Returns the number of bytes written to out. Malformed UTF-8 is never copied: each maximal
// malformed sequence becomes U+FFFD. When out cannot grow, the result stops short and *length
// tells how far the input was read.
int32_t QNTP_utf8_normalise_composed(const char *text, QNTP_dystr *out, int32_t *length, int compat,
                                     int complete);
int32_t QNTP_utf8_normalise_decomposed(const char *text, QNTP_dystr *out, int32_t *length,
                                       int compat, int complete);

#ifdef __cplusplus
}
#endif

#endif
