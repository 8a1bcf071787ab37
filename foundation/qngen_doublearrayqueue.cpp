#include "foundation/qngen_doublearrayqueue.h"

#include "foundation/qntp_mem.h"

namespace {

QNTP_doublearray **slots(const QNGEN_doublearrayqueue *q) { return static_cast<QNTP_doublearray **>(q->store->data); }

// Copy with a status: the destination takes the source's count and values.
bool copy_into(const QNTP_doublearray *src, QNTP_doublearray *dst) {
  if (!QNTP_doublearray_resize(dst, QNTP_doublearray_sz(src))) return false;
  QNTP_doublearray_copy(src, dst);
  return true;
}

}  // namespace

extern "C" {

QNGEN_doublearrayqueue *QNGEN_doublearrayqueue_new(void) {
  QNGEN_doublearrayqueue *q = static_cast<QNGEN_doublearrayqueue *>(QNTP_malloc(sizeof(QNGEN_doublearrayqueue)));
  if (!q) return nullptr;
  q->store = QNTP_voidparray_new();
  if (!q->store) {
    QNTP_free(q);
    return nullptr;
  }
  return q;
}

void QNGEN_doublearrayqueue_delete(QNGEN_doublearrayqueue *q) {
  if (!q) return;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(q->store); ++i)
    QNTP_doublearray_delete(static_cast<QNTP_doublearray *>(QNTP_voidparray_idx(q->store, i)));
  QNTP_voidparray_delete(q->store);
  QNTP_free(q);
}

uint64_t QNGEN_doublearrayqueue_sz(const QNGEN_doublearrayqueue *q) { return q ? q->count : 0; }

int QNGEN_doublearrayqueue_push(QNGEN_doublearrayqueue *q, const QNTP_doublearray *a) {
  if (!q || !q->store || !a) return 0;
  if (q->count < q->size) {
    if (!copy_into(a, slots(q)[q->count])) return 0;
  } else {
    QNTP_doublearray *slot = QNTP_doublearray_new();
    if (!slot || !copy_into(a, slot) || !QNTP_voidparray_add(q->store, slot)) {
      QNTP_doublearray_delete(slot);
      return 0;
    }
    q->size = QNTP_voidparray_sz(q->store);
  }
  q->count += 1;
  return 1;
}

int QNGEN_doublearrayqueue_pop(QNGEN_doublearrayqueue *q, QNTP_doublearray *out) {
  if (!q || !out || q->count == 0) return 0;
  QNTP_doublearray **s = slots(q);
  QNTP_doublearray *first = s[0];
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
