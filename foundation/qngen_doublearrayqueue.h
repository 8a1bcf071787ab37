// First-in first-out queue of double arrays. Each slot owns an array that is kept for reuse, so
// after warm-up push and pop copy values but allocate nothing.
#ifndef QN_FOUNDATION_QNGEN_DOUBLEARRAYQUEUE_H
#define QN_FOUNDATION_QNGEN_DOUBLEARRAYQUEUE_H

#include <stdint.h>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_voidparray.h"

#ifdef __cplusplus
extern "C" {
#endif

// store holds size owned QNTP_doublearray slots; the first count are queued, slot 0 first.
typedef struct QNGEN_doublearrayqueue {
  uint64_t count;
  uint64_t size;
  QNTP_voidparray *store;
} QNGEN_doublearrayqueue;

QNGEN_doublearrayqueue *QNGEN_doublearrayqueue_new(void);
void QNGEN_doublearrayqueue_delete(QNGEN_doublearrayqueue *q);
uint64_t QNGEN_doublearrayqueue_sz(const QNGEN_doublearrayqueue *q);
// Queues a copy; the caller keeps its array.
int QNGEN_doublearrayqueue_push(QNGEN_doublearrayqueue *q, const QNTP_doublearray *a);
// Copies the first queued array into out; 0 (out untouched) when the queue is empty.
int QNGEN_doublearrayqueue_pop(QNGEN_doublearrayqueue *q, QNTP_doublearray *out);

#ifdef __cplusplus
}
#endif

#endif
