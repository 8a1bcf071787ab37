// Token streams and spurt streams: arrays of pool records handed from stage to stage, and their
// text dumps.
#ifndef QN_TEXTDATA_QNTP_TOXSTREAM_H
#define QN_TEXTDATA_QNTP_TOXSTREAM_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "textdata/qntp_toxspurt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef QNTP_array QNTP_toxstream;    // QNTP_voidparray of QNTP_toxtoken, not owned
typedef QNTP_array QNTP_toxspstream;  // QNTP_voidparray of QNTP_toxspurt, not owned

int QNTP_toxstream_release_tox(QNTP_toxstream *stream);
int QNTP_toxspstream_release_tox(QNTP_toxspstream *stream);
int QNTP_toxstream_last_realtk(QNTP_toxstream *stream);
QNTP_toxtoken *QNTP_toxstream_next_realtk(QNTP_toxstream *stream, int i);
int QNTP_toxstream_next_realtkidx(QNTP_toxstream *stream, int i);
QNTP_toxtoken *QNTP_toxstream_prev_realtk(QNTP_toxstream *stream, int i);
int QNTP_toxstream_print(QNTP_toxstream *stream, QNTP_dystr *out);
int QNTP_toxstream_printf(QNTP_toxstream *stream);
int QNTP_toxspstream_print(QNTP_toxspstream *stream, QNTP_dystr *out);
int QNTP_toxspstream_printf(QNTP_toxspstream *stream);

#ifdef __cplusplus
}
#endif

#endif
