/*
 * Queues double arrays by value: the functions hand their calls to the shared queue body, and Ops
 * tells that body how to create, measure, resize, copy and delete this array family.
 */
#include "foundation/qngen_doublearrayqueue.h"

#include "foundation/qngen_arrayqueue_internal.h"

namespace {

struct Ops {
  using Array = QNTP_doublearray;
  static Array *new_array() { return QNTP_doublearray_new(); }
  static void delete_array(Array *a) { QNTP_doublearray_delete(a); }
  static uint32_t size(const Array *a) { return QNTP_doublearray_sz(a); }
  static int resize(Array *a, int64_t n) { return QNTP_doublearray_resize(a, n); }
  static void copy(const Array *src, Array *dst) { QNTP_doublearray_copy(src, dst); }
};

using Queue = qn::gen::arrayqueue::Body<QNGEN_doublearrayqueue, Ops>;

}  // namespace

extern "C" {

QNGEN_doublearrayqueue *QNGEN_doublearrayqueue_new(void) { return Queue::make(); }

void QNGEN_doublearrayqueue_delete(QNGEN_doublearrayqueue *q) { Queue::destroy(q); }

uint64_t QNGEN_doublearrayqueue_sz(const QNGEN_doublearrayqueue *q) { return Queue::sz(q); }

int QNGEN_doublearrayqueue_push(QNGEN_doublearrayqueue *q, const QNTP_doublearray *a) { return Queue::push(q, a); }

// With slots A, B, C queued, a pop copies A out and leaves the order B, C, A with a count of 2, so
// the next push overwrites A.
int QNGEN_doublearrayqueue_pop(QNGEN_doublearrayqueue *q, QNTP_doublearray *out) { return Queue::pop(q, out); }

}  // extern "C"
