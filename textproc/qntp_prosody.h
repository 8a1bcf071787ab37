// Prosody markup across phrases: when a phrase ends inside a "sig" or "prosody" element, the
// element's duration and pitch contours are divided between the finished phrase and the part
// that goes on, in proportion to the text (and, for durations, the pauses) on each side; a sig's
// rate stretches the pauses inside it. After a call's spurts are made, every prosody element
// with a duration or contour gets a sig companion tag with the converted values, and so does
// one whose tags the normalisation rules gave the signal values of its rate, pitch and volume
// (attributes sig_rate, sig_f0, sig_amplitude: the companion's rate, f0 and amplitude).
#ifndef QN_TEXTPROC_QNTP_PROSODY_H
#define QN_TEXTPROC_QNTP_PROSODY_H

#include <stdint.h>

#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"

#ifdef __cplusplus
extern "C" {
#endif

// Converts a contour value to its relative form into out (size bytes); returns the bytes written.
typedef int (*QNTP_prosody_relative_fn)(const char *value, int32_t range, char *out, int32_t size);

// Divides the prosody elements on token last of tokens between the phrase that ends there and
// the tokens after it. 1 when anything was divided.
int QNTP_prosody_split(QNTP_voidparray *tokens, int32_t last);
// Gives every prosody tag with a duration, a contour or signal values on tokens [from, to) its
// sig companion, made from the pool; relative may be NULL (values are then copied as they are).
// Returns the number made.
int32_t QNTP_prosody_convert(QNTP_toxpool *pool, QNTP_voidparray *tokens, int32_t from, int32_t to,
                             QNTP_prosody_relative_fn relative);

#ifdef __cplusplus
}
#endif

#endif
