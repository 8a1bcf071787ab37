// Helpers shared by the tree sets and the compact model: packed values, question paths and the
// padded word that every search walks over.
#ifndef QN_TEXTDATA_QNTP_LTS_INTERNAL_H
#define QN_TEXTDATA_QNTP_LTS_INTERNAL_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"

namespace qn::lts {

// The bytes a field of the given width takes: 1, 2, and 4 for every other width.
uint32_t field_width(uint32_t width);
// A packed value of 1, 2 or 4 bytes (any other width reads 4), reversed when swap is set.
uint32_t read_value(const uint8_t *p, uint32_t width, int swap);
// Counts of 'p' and 'n' in all but the last four characters of a question.
void count_path(const char *question, uint32_t *p, uint32_t *n);
// Bytes of the character at text: its lead byte and the continuation bytes after it; 0 at the
// NUL. Invalid sequences step one byte at a time, and the NUL is never passed.
int32_t char_len(const char *text);
// k characters forward, stopping at the NUL.
const char *step_chars(const char *text, int64_t k);
// context '#' characters, the word, context '#' characters.
bool pad_word(QNTP_dystr *padded, const char *word, uint32_t context);
void underscores_to_blanks(QNTP_dystr *output);

}  // namespace qn::lts

#endif
