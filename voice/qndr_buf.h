// Growable text buffer in which the synthesis side collects its error and information lines.
//
// Every spurt has an error and an info buffer, every voice being built or made modifiable an error
// buffer; stages append whole lines ("STAGE: message\n", often in two or three pieces) and the
// engine reads the text after a stage failed. Appending never fails visibly and never loses the
// newest message: a text too long for the buffer is replaced by "Buf string too big for buffer\n",
// and a buffer that is full and may not grow starts again with "Buffer Reset\n".
//
// A buffer smaller than 64 bytes ignores every addition. The text is always NUL-terminated.
// Every function accepts a NULL buffer.
#ifndef QN_VOICE_QNDR_BUF_H
#define QN_VOICE_QNDR_BUF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_buf {
  int32_t step;   // bytes added per growth: the initial size
  int32_t limit;  // largest size the buffer may grow to; -1 for no limit
  int32_t size;   // bytes allocated for the text, terminator included
  char *text;     // NUL-terminated, owned
} QNDR_buf;

// A buffer of size bytes (at least 1) holding the empty text; it grows by size bytes at a time up
// to limit (-1: no limit). NULL when memory runs out. The spurt uses (512, -1).
QNDR_buf *QNDR_buf_new(int32_t size, int32_t limit);
// Appends the NUL-terminated text (NULL text: nothing). See the header comment for the rules.
void QNDR_buf_add(QNDR_buf *buf, const char *text);
// Empties the text and returns it; the shared empty text for NULL.
const char *QNDR_buf_clear(QNDR_buf *buf);
// The text; the shared empty text for NULL.
const char *QNDR_buf_get(const QNDR_buf *buf);
// Length of the text; 0 for NULL.
int32_t QNDR_buf_strlen(const QNDR_buf *buf);
void QNDR_buf_delete(QNDR_buf *buf);

#ifdef __cplusplus
}
#endif

#endif
