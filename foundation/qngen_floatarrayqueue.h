// First-in first-out queue of float arrays. Each slot owns an array that is kept for reuse, so
// after warm-up push and pop copy values but allocate nothing.
#ifndef QN_FOUNDATION_QNGEN_FLOATARRAYQUEUE_H
#define QN_FOUNDATION_QNGEN_FLOATARRAYQUEUE_H

#include <stdint.h>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_voidparray.h"

#ifdef __cplusplus
extern "C" {
#endif

// store holds size owned QNTP_floatarray slots; the first count are queued, slot 0 first.
typedef struct QNGEN_floatarrayqueue {
  uint64_t count;
  uint64_t size;
  QNTP_voidparray *store;
} QNGEN_floatarrayqueue;

QNGEN_floatarrayqueue *QNGEN_floatarrayqueue_new(void);
void QNGEN_floatarrayqueue_delete(QNGEN_floatarrayqueue *q);
uint64_t QNGEN_floatarrayqueue_sz(const QNGEN_floatarrayqueue *q);
// Queues a copy; the caller keeps its array.
int QNGEN_floatarrayqueue_push(QNGEN_floatarrayqueue *q, const QNTP_floatarray *a);
// Copies the first queued array into out; 0 (out untouched) when the queue is empty.
int QNGEN_floatarrayqueue_pop(QNGEN_floatarrayqueue *q, QNTP_floatarray *out);

#ifdef __cplusplus
}
#endif

#endif
