#include "foundation/qngen_floatarrayqueue.h"

#include "foundation/qntp_mem.h"

namespace {

QNTP_floatarray **slots(const QNGEN_floatarrayqueue *q) { return static_cast<QNTP_floatarray **>(q->store->data); }

// Copy with a status: the destination takes the source's count and values.
bool copy_into(const QNTP_floatarray *src, QNTP_floatarray *dst) {
  if (!QNTP_floatarray_resize(dst, QNTP_floatarray_sz(src))) return false;
  QNTP_floatarray_copy(src, dst);
  return true;
}

}  // namespace

extern "C" {

QNGEN_floatarrayqueue *QNGEN_floatarrayqueue_new(void) {
  QNGEN_floatarrayqueue *q = static_cast<QNGEN_floatarrayqueue *>(QNTP_malloc(sizeof(QNGEN_floatarrayqueue)));
  if (!q) return nullptr;
  q->store = QNTP_voidparray_new();
  if (!q->store) {
    QNTP_free(q);
    return nullptr;
  }
  return q;
}

void QNGEN_floatarrayqueue_delete(QNGEN_floatarrayqueue *q) {
  if (!q) return;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(q->store); ++i)
    QNTP_floatarray_delete(static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(q->store, i)));
  QNTP_voidparray_delete(q->store);
  QNTP_free(q);
}

uint64_t QNGEN_floatarrayqueue_sz(const QNGEN_floatarrayqueue *q) { return q ? q->count : 0; }

int QNGEN_floatarrayqueue_push(QNGEN_floatarrayqueue *q, const QNTP_floatarray *a) {
  if (!q || !q->store || !a) return 0;
  if (q->count < q->size) {
    if (!copy_into(a, slots(q)[q->count])) return 0;
  } else {
    QNTP_floatarray *slot = QNTP_floatarray_new();
    if (!slot || !copy_into(a, slot) || !QNTP_voidparray_add(q->store, slot)) {
      QNTP_floatarray_delete(slot);
      return 0;
    }
    q->size = QNTP_voidparray_sz(q->store);
  }
  q->count += 1;
  return 1;
}

int QNGEN_floatarrayqueue_pop(QNGEN_floatarrayqueue *q, QNTP_floatarray *out) {
  if (!q || !out || q->count == 0) return 0;
  QNTP_floatarray **s = slots(q);
  QNTP_floatarray *first = s[0];
  if (!copy_into(first, out)) return 0;
  q->count -= 1;
  if (q->count > 0) {
    // The popped slot goes behind the queued ones, to be reused by a later push.
    QNTP_memmove(s, s + 1, static_cast<size_t>(q->count) * sizeof(*s));
    s[q->count] = first;
  }
  return 1;
}

}  // extern "C"
