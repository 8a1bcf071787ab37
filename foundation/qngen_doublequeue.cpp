/*
 * Keeps queued doubles at the front of one growing array. A push fills a spare slot if there is
 * one and otherwise appends; a pop takes slot 0 and shifts the rest down, so its cost grows with
 * the queue's length.
 */
#include "foundation/qngen_doublequeue.h"

#include "foundation/qntp_mem.h"

extern "C" {

QNGEN_doublequeue *QNGEN_doublequeue_new(void) {
  QNGEN_doublequeue *q = static_cast<QNGEN_doublequeue *>(QNTP_malloc(sizeof(QNGEN_doublequeue)));
  if (!q) return nullptr;
  q->store = QNTP_doublearray_new();
  if (!q->store) {
    QNTP_free(q);
    return nullptr;
  }
  return q;
}

void QNGEN_doublequeue_delete(QNGEN_doublequeue *q) {
  if (!q) return;
  QNTP_doublearray_delete(q->store);
  QNTP_free(q);
}

uint64_t QNGEN_doublequeue_sz(const QNGEN_doublequeue *q) { return q ? q->count : 0; }

int QNGEN_doublequeue_push(QNGEN_doublequeue *q, double value) {
  if (!q || !q->store) return 0;
  // Spare slots lie from count up to size, left behind by earlier pops.
  if (q->count < q->size) {
    QNTP_doublearray_replace(q->store, static_cast<int64_t>(q->count), value);
  } else {
    if (!QNTP_doublearray_add(q->store, value)) return 0;
    q->size = QNTP_doublearray_sz(q->store);
  }
  q->count += 1;
  return 1;
}

int QNGEN_doublequeue_pop(QNGEN_doublequeue *q, double *out) {
  if (!q || !out || q->count == 0) return 0;
  double *d = static_cast<double *>(q->store->data);
  *out = d[0];
  q->count -= 1;
  // With 5, 6, 7 queued, a pop returns 5 and leaves 6, 7, 7 with a count of 2; the next push
  // replaces the last 7.
  if (q->count > 0) QNTP_memmove(d, d + 1, static_cast<size_t>(q->count) * sizeof(double));
  return 1;
}

}  // extern "C"
