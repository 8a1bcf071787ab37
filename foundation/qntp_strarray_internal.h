// Pieces shared by the string array and the compact string array: text copies, the stored block
// and its validation.
#ifndef QN_FOUNDATION_QNTP_STRARRAY_INTERNAL_H
#define QN_FOUNDATION_QNTP_STRARRAY_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

namespace qn::tp::strarray {

// A new zero-filled copy of the first n bytes of text, stopping early at a NUL (n < 0: to the NUL).
char *copy_text(const char *text, int64_t n);

// Reads count, size and the block of the stored form. The block (NULL for a count of 0) holds
// count NUL-terminated texts, all inside it; false for a truncated or malformed array. A reader
// that walks the texts itself, refusing the block as this would, may leave that check to its
// own walk (check_texts false).
bool read_block(FILE *f, int swap, uint32_t *count, uint32_t *size, char **block,
                bool check_texts = true);

// Stored form of count texts (NULL texts are written as empty ones).
char *write_texts(char *buffer, const char *const *texts, uint32_t count, int swap);
uint64_t texts_size(const char *const *texts, uint32_t count);

}  // namespace qn::tp::strarray

#endif
