/*
 * Holds a list of tokens together with an owner, a number and a job id. Tokens and the job id are
 * kept as plain pointers, so the spurt owns only the list itself. Clearing resets the record for
 * reuse by the pool, which takes a null owner to mean free. Given a null spurt, setters return 0
 * and getters return 0 or null.
 */
#include "textdata/qntp_toxspurt.h"

#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"

extern "C" {

QNTP_toxspurt *QNTP_toxspurt_new(void) {
  QNTP_toxspurt *s = static_cast<QNTP_toxspurt *>(QNTP_malloc(sizeof(QNTP_toxspurt)));
  if (!s) return nullptr;
  s->tokens = QNTP_voidparray_new();
  if (!s->tokens) {
    QNTP_free(s);
    return nullptr;
  }
  return s;
}

void QNTP_toxspurt_delete(QNTP_toxspurt *spurt) {
  if (!spurt) return;
  // Frees the list but not the tokens in it, which the pool deletes itself.
  QNTP_voidparray_delete(spurt->tokens);
  QNTP_free(spurt);
}

void QNTP_toxspurt_clear(QNTP_toxspurt *spurt) {
  if (!spurt) return;
  int n = static_cast<int>(QNTP_voidparray_sz(spurt->tokens));
  // Tokens are cleared while the list can still reach them; emptying it first would leave them in
  // use.
  for (int i = 0; i < n; ++i)
    QNTP_toxtoken_clear(static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(spurt->tokens, i)));
  QNTP_voidparray_clear(spurt->tokens);
  // The job id and the list survive the reset, so a recycled spurt needs no new allocation.
  const char *jobid = spurt->jobid;
  QNTP_array *tokens = spurt->tokens;
  *spurt = QNTP_toxspurt{};
  spurt->jobid = jobid;
  spurt->tokens = tokens;
}

int QNTP_toxspurt_setparent(QNTP_toxspurt *spurt, void *owner) {
  if (!spurt) return 0;
  spurt->owner = owner;
  return 1;
}

int QNTP_toxspurt_setid(QNTP_toxspurt *spurt, uint32_t number) {
  if (!spurt) return 0;
  spurt->number = number;
  return 1;
}

int QNTP_toxspurt_set_jobid(QNTP_toxspurt *spurt, const char *jobid) {
  if (!spurt) return 0;
  spurt->jobid = jobid;
  return 1;
}

uint32_t QNTP_toxspurt_getid(QNTP_toxspurt *spurt) { return spurt ? spurt->number : 0; }

const char *QNTP_toxspurt_get_jobid(QNTP_toxspurt *spurt) { return spurt ? spurt->jobid : nullptr; }

int QNTP_toxspurt_add(QNTP_toxspurt *spurt, QNTP_toxtoken *token) {
  if (!spurt || !token) return 0;
  return QNTP_voidparray_add(spurt->tokens, token);
}

QNTP_array *QNTP_toxspurt_tokens(QNTP_toxspurt *spurt) { return spurt ? spurt->tokens : nullptr; }

QNTP_toxspurt *QNTP_toxspurt_cast(void *p) { return static_cast<QNTP_toxspurt *>(p); }

}  // extern "C"
