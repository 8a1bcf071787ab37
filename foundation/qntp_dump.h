// Printed dumps: the one way library code writes to the standard output.
//
// The engine's own work prints nothing there, since the standard output belongs to the program
// that uses the engine (the speak tool writes its spurt XML there). What does appear there is
// asked for by name: the printf forms of the dump functions (QNTP_dystr_printf,
// QNTP_toxstream_printf, QNTP_phoneset_printf, ...), the echo of rule XML being read, the
// messages of the text-file readers that offline tools call, the letter-to-sound traces and the
// logger's optional standard-output copy. All of it goes through these functions, so that a
// search for them finds every place, and the layout check of the tests refuses any other use of
// the standard output in the library folders.
#ifndef QN_FOUNDATION_QNTP_DUMP_H
#define QN_FOUNDATION_QNTP_DUMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// printf to the standard output; the number of bytes written, or a negative value on failure.
int QNTP_dump_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes n bytes of text (n < 0: up to the NUL) unchanged; nothing for a NULL text.
void QNTP_dump_write(const char *text, int64_t n);
// Hands what was written so far to the output.
void QNTP_dump_flush(void);

#ifdef __cplusplus
}
#endif

#endif
