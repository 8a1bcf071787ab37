/*
 * Stores raw pointers in a QNTP_array whose element size is that of a pointer. Untyped work such
 * as growing and deleting goes straight to the QNTP_array functions, while reads and writes of
 * elements go through the typed templates.
 */
#include "foundation/qntp_voidparray.h"

#include "foundation/qntp_typedarray_internal.h"

namespace t = qn::tp::typed;

extern "C" {

QNTP_voidparray *QNTP_voidparray_new(void) { return QNTP_array_new(8, 64, sizeof(void *), 0); }

// If the reservation fails, the new array is deleted again, so the caller gets either a usable
// array or nullptr and has nothing to clean up.
QNTP_voidparray *QNTP_voidparray_newcustom(int64_t reserve, uint32_t grow_step, uint32_t init_capacity) {
  QNTP_array *a = QNTP_array_new(grow_step, init_capacity, sizeof(void *), 0);
  if (a && !QNTP_array_extend(a, reserve)) {
    QNTP_array_delete(a);
    return nullptr;
  }
  return a;
}

void QNTP_voidparray_clear(QNTP_voidparray *a) { QNTP_array_clear(a); }
void QNTP_voidparray_delete(QNTP_voidparray *a) { QNTP_array_delete(a); }
uint32_t QNTP_voidparray_sz(const QNTP_voidparray *a) { return QNTP_array_sz(a); }
int QNTP_voidparray_extend(QNTP_voidparray *a, int64_t n) { return QNTP_array_extend(a, n); }
int QNTP_voidparray_delete_range(QNTP_voidparray *a, int64_t start, int64_t n) {
  return QNTP_array_delete_range(a, start, n);
}
int QNTP_voidparray_add(QNTP_voidparray *a, void *p) { return t::add(a, p); }
int QNTP_voidparray_insert_item(QNTP_voidparray *a, void *p, int64_t position) {
  return t::insert_item(a, p, position);
}
void *QNTP_voidparray_idx(const QNTP_voidparray *a, int64_t i) { return t::idx<void *>(a, i); }
void **QNTP_voidparray_idxptr(const QNTP_voidparray *a, int64_t i) { return t::idxptr<void *>(a, i); }
int QNTP_voidparray_replace(QNTP_voidparray *a, int64_t i, void *p) { return t::replace(a, i, p); }

void *QNTP_voidparray_remove_item(QNTP_voidparray *a, int64_t i) {
  // The pointer has to be read before the deletion, after which slot i no longer holds it.
  void *p = t::idx<void *>(a, i);
  if (p) QNTP_array_delete_range(a, i, 1);
  return p;
}

void *QNTP_voidparray_end(const QNTP_voidparray *a) {
  // An empty array has no index count - 1, hence the test first. A nullptr result can also be a
  // stored NULL.
  if (!a || a->count == 0) return nullptr;
  return t::data<void *>(a)[a->count - 1];
}

}  // extern "C"
