// Error lines of the synthesis side: the names under which every stage writes to the error buffer
// of its voice or spurt (QNDR_buf). A line is "MODULE: message\n", often passed in three pieces.
#ifndef QN_VOICE_QNDR_ERROR_H
#define QN_VOICE_QNDR_ERROR_H

#include "voice/qndr_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

// QNDR_buf_add.
void QNDR_error_log(QNDR_buf *buf, const char *text);
// Adds a, b and c in this order; a NULL piece adds nothing.
void QNDR_error_log3(QNDR_buf *buf, const char *a, const char *b, const char *c);
// QNDR_buf_clear and QNDR_buf_get.
const char *QNDR_error_clear(QNDR_buf *buf);
const char *QNDR_error_get(const QNDR_buf *buf);

#ifdef __cplusplus
}
#endif

#endif
