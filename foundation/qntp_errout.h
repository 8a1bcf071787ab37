// The standard error of library code: the one way the libraries write the diagnostics that no
// logger carries (a reader's complaint about a damaged file, a network description it refuses,
// a codec or an audio device that failed, the loggers' own copies of their error lines).
//
// By default each message goes to the standard error unchanged. A host that wants the messages
// elsewhere (its own log, a window, a test that checks them) installs a sink, which then
// receives every message whole, one call per message, on the thread that wrote it; the texts
// are the same either way. The layout check of the tests refuses any other use of the standard
// error in the library folders, as it does for the standard output (foundation/qntp_dump.h).
#ifndef QN_FOUNDATION_QNTP_ERROUT_H
#define QN_FOUNDATION_QNTP_ERROUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives one message of length bytes (not NUL-terminated in general) and the userdata it was
// installed with.
typedef void (*QNTP_errout_sink)(void *userdata, const char *text, size_t length);

// Installs sink for every later message of every thread (NULL: the standard error again).
// Install it before the engine runs, or while nothing writes: a message already on its way may
// still reach the sink it found.
void QNTP_errout_set_sink(QNTP_errout_sink sink, void *userdata);
// printf to the sink; the number of bytes of the message, or a negative value when it could not
// be formatted.
int QNTP_errout_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Writes n bytes of text (n < 0: up to the NUL) as one message; nothing for a NULL or empty text.
void QNTP_errout_write(const char *text, int64_t n);

#ifdef __cplusplus
}
#endif

#endif
