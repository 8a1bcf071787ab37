// The channel's pool of spurts, tokens and tags: records are made once and recycled by clearing.
#ifndef QN_TEXTDATA_QNTP_TOXPOOL_H
#define QN_TEXTDATA_QNTP_TOXPOOL_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "textdata/qntp_toxspurt.h"

#ifdef __cplusplus
extern "C" {
#endif

struct QNTP_toxpool {
  QNTP_array *spurts;  // QNTP_voidparray, owned records
  int32_t spurt_cursor;
  QNTP_array *tokens;
  int32_t token_cursor;
  QNTP_array *tags;
  int32_t tag_cursor;
};

QNTP_toxpool *QNTP_toxpool_new(int32_t spurts, int32_t tokens, int32_t tags);
void QNTP_toxpool_delete(QNTP_toxpool *pool);
QNTP_toxspurt *QNTP_toxpool_spurt(QNTP_toxpool *pool);
QNTP_toxtoken *QNTP_toxpool_token(QNTP_toxpool *pool);
QNTP_toxtag *QNTP_toxpool_tag(QNTP_toxpool *pool);
void QNTP_toxpool_clear(QNTP_toxpool *pool);

#ifdef __cplusplus
}
#endif

#endif
