// Token parser of the markup channels: reads the tokeniser's output with the XML tokenizer and
// makes one token per word or separator, each carrying a tag for every element that encloses it
// and the empty elements (breaks, marks, audio ...) that follow it.
#ifndef QN_TEXTPROC_QNTP_TOXPARSE_H
#define QN_TEXTPROC_QNTP_TOXPARSE_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_tpxml.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_nrules QNTP_nrules;

typedef struct QNTP_toxparse {
  const char *name;         // "toxparse"
  QNTP_tpenv *env;        // borrowed
  int last_flag;            // chunk flag of the previous call; 1 between jobs
  uint32_t hzone;           // joining of words hyphenated across a line break
  int32_t hzone_start;
  int32_t hzone_end;
  int32_t max_token_length; // bytes
  int32_t context_size;     // given to the XML tokenizer
  int32_t line_position;    // characters since the last line break
  QNTP_nrules *seprules;    // borrowed; NULL for the default separators
  QNTP_dystr *pending;      // end of a word that may continue in the next character data
  QNTP_dystr *work;
  QNTP_array *tokens;       // QNTP_voidparray; element 0 is the lead token
  QNTP_array *output;       // QNTP_voidparray returned by the last call
  QNTP_tpxml *xml;
  QNTP_array *open;         // QNTP_voidparray of element tags, innermost last
  QNTP_array *latest;       // QNTP_voidparray: latest token copy of each open element
  QNTP_toxpool *pool;       // owned; also the channel's object pool
  int32_t token_counter;
  QNTP_dystr *logtext;      // only with module logging
} QNTP_toxparse;

QNTP_toxparse *QNTP_toxparse_new(QNTP_tpenv *env);
void QNTP_toxparse_reset(QNTP_toxparse *tp);
void QNTP_toxparse_reset_tpdb(QNTP_toxparse *tp, QNTP_tpenv *env);
int QNTP_toxparse_set_separators(QNTP_toxparse *tp, QNTP_tpenv *env, QNTP_nrules *rules);
void QNTP_toxparse_delete(QNTP_toxparse *tp);
// The stream belongs to the parser until its next call.
QNTP_toxstream *QNTP_toxparse_process(QNTP_toxparse *tp, const char *text, int32_t length,
                                      int flag);

#ifdef __cplusplus
}
#endif

#endif
