// The slot-reusing queue behind the double- and float-array queues: both keep owned arrays in a
// pointer store and move values in and out by copy, so one body serves both element types.
#ifndef QN_FOUNDATION_QNGEN_ARRAYQUEUE_INTERNAL_H
#define QN_FOUNDATION_QNGEN_ARRAYQUEUE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"

namespace qn::gen::arrayqueue {

// Ops names the array family: typedef Array, and static new_array, delete_array, size, resize
// and copy with the family's own signatures. Queue has count, size and store.
template <typename Queue, typename Ops>
struct Body {
  using Array = typename Ops::Array;

  static Array **slots(const Queue *q) { return static_cast<Array **>(q->store->data); }

  // Copy with a status: the destination takes the source's count and values.
  static bool copy_into(const Array *src, Array *dst) {
    if (!Ops::resize(dst, Ops::size(src))) return false;
    Ops::copy(src, dst);
    return true;
  }

  static Queue *make() {
    Queue *q = static_cast<Queue *>(QNTP_malloc(sizeof(Queue)));
    if (!q) return nullptr;
    q->store = QNTP_voidparray_new();
    if (!q->store) {
      QNTP_free(q);
      return nullptr;
    }
    return q;
  }

  static void destroy(Queue *q) {
    if (!q) return;
    for (uint32_t i = 0; i < QNTP_voidparray_sz(q->store); ++i)
      Ops::delete_array(static_cast<Array *>(QNTP_voidparray_idx(q->store, i)));
    QNTP_voidparray_delete(q->store);
    QNTP_free(q);
  }

  static uint64_t sz(const Queue *q) { return q ? q->count : 0; }

  static int push(Queue *q, const Array *a) {
    if (!q || !q->store || !a) return 0;
    if (q->count < q->size) {
      if (!copy_into(a, slots(q)[q->count])) return 0;
    } else {
      Array *slot = Ops::new_array();
      if (!slot || !copy_into(a, slot) || !QNTP_voidparray_add(q->store, slot)) {
        Ops::delete_array(slot);
        return 0;
      }
      q->size = QNTP_voidparray_sz(q->store);
    }
    q->count += 1;
    return 1;
  }

  static int pop(Queue *q, Array *out) {
    if (!q || !out || q->count == 0) return 0;
    Array **s = slots(q);
    Array *first = s[0];
    if (!copy_into(first, out)) return 0;
    q->count -= 1;
    if (q->count > 0) {
      // The popped slot goes behind the queued ones, to be reused by a later push.
      QNTP_memmove(s, s + 1, static_cast<size_t>(q->count) * sizeof(*s));
      s[q->count] = first;
    }
    return 1;
  }
};

}  // namespace qn::gen::arrayqueue

#endif
