// First-in first-out queue of doubles whose slots are kept for reuse: after warm-up, push and
// pop allocate nothing.
#ifndef QN_FOUNDATION_QNGEN_DOUBLEQUEUE_H
#define QN_FOUNDATION_QNGEN_DOUBLEQUEUE_H

#include <stdint.h>

#include "foundation/qntp_doublearray.h"

#ifdef __cplusplus
extern "C" {
#endif

// count <= size; the first queued value is always slot 0.
typedef struct QNGEN_doublequeue {
  uint64_t count;
  uint64_t size;
  QNTP_doublearray *store;
} QNGEN_doublequeue;

QNGEN_doublequeue *QNGEN_doublequeue_new(void);
void QNGEN_doublequeue_delete(QNGEN_doublequeue *q);
uint64_t QNGEN_doublequeue_sz(const QNGEN_doublequeue *q);
int QNGEN_doublequeue_push(QNGEN_doublequeue *q, double value);
// 0 (out untouched) when the queue is empty.
int QNGEN_doublequeue_pop(QNGEN_doublequeue *q, double *out);

#ifdef __cplusplus
}
#endif

#endif
