#include "textdata/qntp_paramdbset.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"

namespace {

// Bytes consumed from a file between two positions; when the file cannot tell its position the
// size of what was read stands in, which is the same for every form that writes back as read.
int64_t consumed(FILE *f, long start, uint64_t fallback) {
  long end = start >= 0 ? std::ftell(f) : -1;
  if (start >= 0 && end >= start) return static_cast<int64_t>(end - start);
  return static_cast<int64_t>(fallback);
}

}  // namespace

extern "C" {

QNTP_paramdbset *QNTP_paramdbset_new(uint32_t srate, uint32_t framesz) {
  QNTP_paramdbset *set = static_cast<QNTP_paramdbset *>(QNTP_malloc(sizeof(QNTP_paramdbset)));
  if (!set) return nullptr;
  set->keys = QNTP_dict_new_empty(0);
  set->matrices = QNTP_voidparray_new();
  if (!set->keys || !set->matrices) {
    QNTP_dict_delete(set->keys);
    QNTP_voidparray_delete(set->matrices);
    QNTP_free(set);
    return nullptr;
  }
  set->srate = srate;
  set->framesz = framesz;
  return set;
}

void QNTP_paramdbset_delete(QNTP_paramdbset *set) {
  if (!set) return;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(set->matrices); ++i)
    QNTP_doublematrix_delete(static_cast<QNTP_doublematrix *>(QNTP_voidparray_idx(set->matrices, i)));
  QNTP_voidparray_delete(set->matrices);
  QNTP_dict_delete(set->keys);
  QNTP_free(set);
}

int QNTP_paramdbset_add(QNTP_paramdbset *set, const char *key, QNTP_doublematrix *matrix) {
  if (!set || !key || !matrix) return 0;
  const int32_t len = static_cast<int32_t>(std::strlen(key));
  if (len < 1 || QNTP_dict_lookup_word(set->keys, key, len) != 0) return 0;
  const uint32_t n = QNTP_voidparray_sz(set->matrices);
  if (n > 0) {
    const QNTP_doublematrix *last =
        static_cast<const QNTP_doublematrix *>(QNTP_voidparray_idx(set->matrices, n - 1));
    if (!last || last->cols != matrix->cols) return 0;
  }
  // The matrix goes in first, so that a key is never left without its matrix.
  if (!QNTP_voidparray_add(set->matrices, matrix)) return 0;
  if (QNTP_dict_add_entry(set->keys, key, len) != static_cast<int32_t>(n + 1)) {
    QNTP_voidparray_remove_item(set->matrices, n);
    return 0;
  }
  return 1;
}

QNTP_doublematrix *QNTP_paramdbset_idx_data(const QNTP_paramdbset *set, int64_t i) {
  if (!set || i < 1 || i > QNTP_paramdbset_sz(set)) return nullptr;
  return static_cast<QNTP_doublematrix *>(QNTP_voidparray_idx(set->matrices, i - 1));
}

QNTP_doublematrix *QNTP_paramdbset_lookup_data(const QNTP_paramdbset *set, const char *key) {
  if (!set || !key) return nullptr;
  return QNTP_paramdbset_idx_data(set, QNTP_dict_lookup_word(set->keys, key, -1));
}

const char *QNTP_paramdbset_lookup_idx(const QNTP_paramdbset *set, int64_t i) {
  if (!set || i < 1 || i > QNTP_paramdbset_sz(set)) return nullptr;
  return QNTP_dict_lookup_index(set->keys, static_cast<int32_t>(i));
}

// The keys and the matrices are kept in step; the smaller count is the one every index is
// safe for.
uint32_t QNTP_paramdbset_sz(const QNTP_paramdbset *set) {
  if (!set) return 0;
  uint32_t keys = QNTP_dict_size(set->keys);
  uint32_t matrices = QNTP_voidparray_sz(set->matrices);
  return keys < matrices ? keys : matrices;
}

uint32_t QNTP_paramdbset_srate(const QNTP_paramdbset *set) { return set ? set->srate : 0; }

uint32_t QNTP_paramdbset_framesz(const QNTP_paramdbset *set) { return set ? set->framesz : 0; }

int64_t QNTP_paramdbset_read(FILE *file, QNTP_paramdbset **out, int swap) {
  if (out) *out = nullptr;
  if (!file || !out) return 0;
  const long start = std::ftell(file);
  int32_t head[2];
  if (QNTP_int_read(file, head, 2, swap) != 2) return 0;
  QNTP_dict *keys = nullptr;
  if (!QNTP_dict_read(file, &keys, swap) || !keys) return 0;
  QNTP_paramdbset *set = static_cast<QNTP_paramdbset *>(QNTP_malloc(sizeof(QNTP_paramdbset)));
  if (!set) {
    QNTP_dict_delete(keys);
    return 0;
  }
  set->keys = keys;
  set->framesz = static_cast<uint32_t>(head[0]);
  set->srate = static_cast<uint32_t>(head[1]);
  // Every matrix is read before it is kept: a stored count can promise no more matrices than
  // the file has bytes for, since each one is read (and its size checked) in turn.
  set->matrices = QNTP_voidparray_new();
  bool ok = set->matrices != nullptr;
  const uint32_t n = QNTP_dict_size(keys);
  for (uint32_t i = 0; ok && i < n; ++i) {
    QNTP_doublematrix *m = nullptr;
    if (!QNTP_doublematrix_read(file, &m, swap) || !m) {
      ok = false;
      break;
    }
    if (i > 0) {
      const QNTP_doublematrix *last =
          static_cast<const QNTP_doublematrix *>(QNTP_voidparray_idx(set->matrices, i - 1));
      if (last->cols != m->cols) ok = false;
    }
    if (!ok || !QNTP_voidparray_add(set->matrices, m)) {
      QNTP_doublematrix_delete(m);
      ok = false;
    }
  }
  if (!ok) {
    QNTP_paramdbset_delete(set);
    return 0;
  }
  *out = set;
  return consumed(file, start, QNTP_paramdbset_write_sz(set));
}

uint64_t QNTP_paramdbset_write_sz(const QNTP_paramdbset *set) {
  if (!set) return 0;
  uint64_t keys = QNTP_dict_write_sz(set->keys);
  if (!keys) return 0;
  uint64_t total = 8 + keys;
  const uint32_t n = QNTP_paramdbset_sz(set);
  for (uint32_t i = 1; i <= n; ++i) total += QNTP_doublematrix_write_sz(QNTP_paramdbset_idx_data(set, i));
  return total;
}

char *QNTP_paramdbset_write(const QNTP_paramdbset *set, char *buffer, int swap) {
  if (!set || !buffer || !QNTP_dict_write_sz(set->keys)) return buffer;
  const int32_t head[2] = {static_cast<int32_t>(set->framesz), static_cast<int32_t>(set->srate)};
  char *p = QNTP_int_write(head, buffer, 2, swap);
  p = QNTP_dict_write(set->keys, p, swap);
  const uint32_t n = QNTP_paramdbset_sz(set);
  for (uint32_t i = 1; i <= n; ++i) p = QNTP_doublematrix_write(QNTP_paramdbset_idx_data(set, i), p, swap);
  return p;
}

}  // extern "C"
