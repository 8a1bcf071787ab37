/*
 * Queues float arrays by value through the same queue body as the double arrays, with Ops
 * supplying the float family's calls. The queue owns its slots and deletes them, spare ones
 * included, when it is destroyed.
 */
#include "foundation/qngen_floatarrayqueue.h"

#include "foundation/qngen_arrayqueue_internal.h"

namespace {

struct Ops {
  using Array = QNTP_floatarray;
  static Array *new_array() { return QNTP_floatarray_new(); }
  static void delete_array(Array *a) { QNTP_floatarray_delete(a); }
  static uint32_t size(const Array *a) { return QNTP_floatarray_sz(a); }
  static int resize(Array *a, int64_t n) { return QNTP_floatarray_resize(a, n); }
  static void copy(const Array *src, Array *dst) { QNTP_floatarray_copy(src, dst); }
};

using Queue = qn::gen::arrayqueue::Body<QNGEN_floatarrayqueue, Ops>;

}  // namespace

extern "C" {

QNGEN_floatarrayqueue *QNGEN_floatarrayqueue_new(void) { return Queue::make(); }

void QNGEN_floatarrayqueue_delete(QNGEN_floatarrayqueue *q) { Queue::destroy(q); }

uint64_t QNGEN_floatarrayqueue_sz(const QNGEN_floatarrayqueue *q) { return Queue::sz(q); }

// A push allocates a new slot only when no spare is left. If the copy or that allocation fails it
// returns 0 and the count stays as it was.
int QNGEN_floatarrayqueue_push(QNGEN_floatarrayqueue *q, const QNTP_floatarray *a) { return Queue::push(q, a); }

int QNGEN_floatarrayqueue_pop(QNGEN_floatarrayqueue *q, QNTP_floatarray *out) { return Queue::pop(q, out); }

}  // extern "C"
