// One utterance of text processing: the tokens of a phrase with its counts.
#ifndef QN_TEXTDATA_QNTP_TOXSPURT_H
#define QN_TEXTDATA_QNTP_TOXSPURT_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "textdata/qntp_toxtoken.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_toxspurt {
  void *owner;          // NULL when the spurt is free
  uint32_t number;
  const char *jobid;    // not owned
  int32_t words;
  int32_t syllables;
  int32_t phrases;
  int32_t phrase;
  int32_t utt_words;
  int32_t utt_syllables;
  int32_t prev_syllables;
  int32_t prev_words;
  int32_t next_syllables;
  int32_t next_words;
  uint32_t final;
  QNTP_array *tokens;   // QNTP_voidparray of QNTP_toxtoken, not owned
} QNTP_toxspurt;

QNTP_toxspurt *QNTP_toxspurt_new(void);
void QNTP_toxspurt_delete(QNTP_toxspurt *spurt);
void QNTP_toxspurt_clear(QNTP_toxspurt *spurt);
int QNTP_toxspurt_setparent(QNTP_toxspurt *spurt, void *owner);
int QNTP_toxspurt_setid(QNTP_toxspurt *spurt, uint32_t number);
int QNTP_toxspurt_set_jobid(QNTP_toxspurt *spurt, const char *jobid);
uint32_t QNTP_toxspurt_getid(QNTP_toxspurt *spurt);
const char *QNTP_toxspurt_get_jobid(QNTP_toxspurt *spurt);
int QNTP_toxspurt_add(QNTP_toxspurt *spurt, QNTP_toxtoken *token);
QNTP_array *QNTP_toxspurt_tokens(QNTP_toxspurt *spurt);
QNTP_toxspurt *QNTP_toxspurt_cast(void *p);

#ifdef __cplusplus
}
#endif

#endif
