/*
 * Forwards every error call straight to the QNDR_buf functions, which alone decide about NULL
 * arguments, growth and text that does not fit.
 */
#include "voice/qndr_error.h"

extern "C" {

void QNDR_error_log(QNDR_buf *buf, const char *text) { QNDR_buf_add(buf, text); }

void QNDR_error_log3(QNDR_buf *buf, const char *a, const char *b, const char *c) {
  QNDR_buf_add(buf, a);
  QNDR_buf_add(buf, b);
  QNDR_buf_add(buf, c);
}

const char *QNDR_error_clear(QNDR_buf *buf) { return QNDR_buf_clear(buf); }

const char *QNDR_error_get(const QNDR_buf *buf) { return QNDR_buf_get(buf); }

}  // extern "C"
