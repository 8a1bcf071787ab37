// Element access shared by the typed arrays: each typed family is a QNTP_array of one element
// type, and these templates keep the range rules identical across the families.
#ifndef QN_FOUNDATION_QNTP_TYPEDARRAY_INTERNAL_H
#define QN_FOUNDATION_QNTP_TYPEDARRAY_INTERNAL_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_mem.h"

namespace qn::tp::typed {

inline bool in_range(const QNTP_array *a, int64_t i) { return a && i >= 0 && i < static_cast<int64_t>(a->count); }

template <typename T>
T *data(const QNTP_array *a) {
  return static_cast<T *>(a->data);
}

template <typename T>
T idx(const QNTP_array *a, int64_t i) {
  return in_range(a, i) ? data<T>(a)[i] : T{};
}

// Element i's address; the count itself gives the end address, i = 0 the buffer (maybe NULL).
template <typename T>
T *idxptr(const QNTP_array *a, int64_t i) {
  if (!a || i < 0 || i > static_cast<int64_t>(a->count)) return nullptr;
  if (!a->data) return nullptr;
  return data<T>(a) + i;
}

template <typename T>
int replace(QNTP_array *a, int64_t i, T v) {
  if (!in_range(a, i)) return 0;
  data<T>(a)[i] = v;
  return 1;
}

template <typename T>
int add(QNTP_array *a, T v) {
  return QNTP_array_append(a, &v, 1);
}

template <typename T>
int insert_item(QNTP_array *a, T v, int64_t position) {
  return QNTP_array_insert_range(a, &v, 1, position);
}

// The destination takes the source's count and elements.
template <typename T>
bool copy(const QNTP_array *src, QNTP_array *dst) {
  if (!src || !dst) return false;
  if (src == dst) return true;
  if (!QNTP_array_resize(dst, src->count)) return false;
  QNTP_memcpy(dst->data, src->data, sizeof(T) * src->count);
  return true;
}

template <typename T>
QNTP_array *from(const T *values, int64_t n) {
  QNTP_array *a = QNTP_array_new(8, 64, sizeof(T), 0);
  if (!a) return nullptr;
  if (n > 0 && (!values || !QNTP_array_append(a, values, n))) {
    QNTP_array_delete(a);
    return nullptr;
  }
  return a;
}

template <typename T>
void fill_existing(QNTP_array *a, T v) {
  if (!a) return;
  T *d = data<T>(a);
  for (uint32_t i = 0; i < a->count; ++i) d[i] = v;
}

}  // namespace qn::tp::typed

#endif
