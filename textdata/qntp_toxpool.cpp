#include "textdata/qntp_toxpool.h"

#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"

namespace {

bool in_use(QNTP_toxspurt *s) { return s->owner != nullptr; }
bool in_use(QNTP_toxtoken *t) { return t->owner != nullptr; }
bool in_use(QNTP_toxtag *t) { return t->owner != nullptr; }

QNTP_toxspurt *make(QNTP_toxspurt *) { return QNTP_toxspurt_new(); }
QNTP_toxtoken *make(QNTP_toxtoken *) { return QNTP_toxtoken_new(); }
QNTP_toxtag *make(QNTP_toxtag *) { return QNTP_toxtag_new(); }

void destroy(QNTP_toxspurt *s) { QNTP_toxspurt_delete(s); }
void destroy(QNTP_toxtoken *t) { QNTP_toxtoken_delete(t); }
void destroy(QNTP_toxtag *t) { QNTP_toxtag_delete(t); }

template <typename T>
T *at(QNTP_array *records, int32_t i) {
  return static_cast<T *>(QNTP_voidparray_idx(records, static_cast<uint32_t>(i)));
}

// Appends one new record; its index, or -1 when memory runs out.
template <typename T>
int32_t grow(QNTP_array *records) {
  T *r = make(static_cast<T *>(nullptr));
  if (!r) return -1;
  if (!QNTP_voidparray_add(records, r)) {
    destroy(r);
    return -1;
  }
  return static_cast<int32_t>(QNTP_voidparray_sz(records)) - 1;
}

// A full pool grows by a quarter of its size (at least one record) at once, and the first new
// record is the one taken. Growing by a single record would make every hand-out of a pass that
// needs more records than the pool holds search the whole pool in vain first, which is quadratic
// in the pass's length; while nothing is released meanwhile, the records handed out are the same.
template <typename T>
int32_t grow_full(QNTP_array *records) {
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(records));
  int32_t first = grow<T>(records);
  if (first < 0) return -1;
  for (int32_t k = 1; k < n / 4; ++k)
    if (grow<T>(records) < 0) break;
  return first;
}

// The first free record after c, cyclically and c excluded; -1 when every other one is in use.
template <typename T>
int32_t next_free(QNTP_array *records, int32_t c) {
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(records));
  for (int32_t step = 1; step < n; ++step) {
    int32_t i = (c + step) % n;
    if (!in_use(at<T>(records, i))) return i;
  }
  return -1;
}

template <typename T>
T *hand_out(QNTP_array *records, int32_t *cursor) {
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(records));
  int32_t c = *cursor;
  if (c < 0 || c >= n) return nullptr;
  if (in_use(at<T>(records, c))) {
    // A caller took a record without giving it an owner before taking the next: never hand
    // out a record twice, take another free one or a new one.
    int32_t i = next_free<T>(records, c);
    if (i < 0) i = grow_full<T>(records);
    if (i < 0) return nullptr;
    c = i;
  }
  T *result = at<T>(records, c);
  int32_t next = next_free<T>(records, c);
  if (next < 0) next = grow_full<T>(records);
  *cursor = next < 0 ? c : next;
  return result;
}

template <typename T>
QNTP_array *fill(int32_t count) {
  QNTP_array *records = QNTP_voidparray_new();
  if (!records) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (grow<T>(records) < 0) {
      for (int32_t j = 0; j < i; ++j) destroy(at<T>(records, j));
      QNTP_voidparray_delete(records);
      return nullptr;
    }
  }
  return records;
}

template <typename T>
void free_all(QNTP_array *records) {
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(records));
  for (int32_t i = 0; i < n; ++i) destroy(at<T>(records, i));
  QNTP_voidparray_delete(records);
}

}  // namespace

extern "C" {

QNTP_toxpool *QNTP_toxpool_new(int32_t spurts, int32_t tokens, int32_t tags) {
  QNTP_toxpool *pool = static_cast<QNTP_toxpool *>(QNTP_malloc(sizeof(QNTP_toxpool)));
  if (!pool) return nullptr;
  pool->spurts = fill<QNTP_toxspurt>(spurts);
  pool->tokens = fill<QNTP_toxtoken>(tokens);
  pool->tags = fill<QNTP_toxtag>(tags);
  if (!pool->spurts || !pool->tokens || !pool->tags) {
    QNTP_toxpool_delete(pool);
    return nullptr;
  }
  return pool;
}

void QNTP_toxpool_delete(QNTP_toxpool *pool) {
  if (!pool) return;
  // Tokens first: deleting a token clears its tags, which must still exist.
  free_all<QNTP_toxspurt>(pool->spurts);
  free_all<QNTP_toxtoken>(pool->tokens);
  free_all<QNTP_toxtag>(pool->tags);
  QNTP_free(pool);
}

QNTP_toxspurt *QNTP_toxpool_spurt(QNTP_toxpool *pool) {
  return pool ? hand_out<QNTP_toxspurt>(pool->spurts, &pool->spurt_cursor) : nullptr;
}

QNTP_toxtoken *QNTP_toxpool_token(QNTP_toxpool *pool) {
  return pool ? hand_out<QNTP_toxtoken>(pool->tokens, &pool->token_cursor) : nullptr;
}

QNTP_toxtag *QNTP_toxpool_tag(QNTP_toxpool *pool) {
  return pool ? hand_out<QNTP_toxtag>(pool->tags, &pool->tag_cursor) : nullptr;
}

void QNTP_toxpool_clear(QNTP_toxpool *pool) {
  if (!pool) return;
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(pool->spurts));
  for (int32_t i = 0; i < n; ++i) QNTP_toxspurt_clear(at<QNTP_toxspurt>(pool->spurts, i));
  n = static_cast<int32_t>(QNTP_voidparray_sz(pool->tokens));
  for (int32_t i = 0; i < n; ++i) QNTP_toxtoken_clear(at<QNTP_toxtoken>(pool->tokens, i));
  n = static_cast<int32_t>(QNTP_voidparray_sz(pool->tags));
  for (int32_t i = 0; i < n; ++i) QNTP_toxtag_clear(at<QNTP_toxtag>(pool->tags, i));
  pool->spurt_cursor = 0;
  pool->token_cursor = 0;
  pool->tag_cursor = 0;
}

}  // extern "C"
