// Token parser of plain text without markup (the sentence channel): splits each chunk at white
// space and separators, marking every word with its position in the chunk.
#ifndef QN_TEXTPROC_QNTP_TOXPARSELITE_H
#define QN_TEXTPROC_QNTP_TOXPARSELITE_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_dystr.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_nrules QNTP_nrules;

typedef struct QNTP_toxparselite {
  const char *name;          // "toxparselite"
  QNTP_tpenv *env;         // borrowed
  int32_t max_token_length;  // bytes
  QNTP_nrules *seprules;     // borrowed; NULL for the default separators
  QNTP_dystr *word;
  QNTP_array *tokens;        // QNTP_voidparray; element 0 is the lead token
  QNTP_toxpool *pool;        // owned; also the channel's object pool
  int32_t token_counter;
  // Positions run on from chunk to chunk within a job, so that marks give places in the whole
  // text of the job even when the channel cuts it into chunks.
  int64_t charpos;
  int64_t bytepos;
  QNTP_dystr *logtext;       // only with module logging
} QNTP_toxparselite;

QNTP_toxparselite *QNTP_toxparselite_new(QNTP_tpenv *env);
void QNTP_toxparselite_reset(QNTP_toxparselite *tp, QNTP_tpenv *env);
void QNTP_toxparselite_reset_tpdb(QNTP_toxparselite *tp, QNTP_tpenv *env);
int QNTP_toxparselite_set_separators(QNTP_toxparselite *tp, QNTP_tpenv *env,
                                     QNTP_nrules *rules);
void QNTP_toxparselite_delete(QNTP_toxparselite *tp);
QNTP_toxstream *QNTP_toxparselite_process(QNTP_toxparselite *tp, const char *text,
                                          int32_t length, int flag);

#ifdef __cplusplus
}
#endif

#endif
