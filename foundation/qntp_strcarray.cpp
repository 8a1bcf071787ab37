/*
 * Builds and stores a read-only list of texts whose pointers all lead into one block. Creation
 * walks the block once to find the texts, and a compact array keeps the resulting pointers.
 * Reading checks the block before that walk, and deletion recovers the block from the first
 * pointer, so element 0 must keep pointing at its start.
 */
#include "foundation/qntp_strcarray.h"

#include <cstring>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_strarray_internal.h"

namespace sa = qn::tp::strarray;

namespace {

const char *text_at(const QNTP_strcarray *c, uint32_t i) {
  const char *p;
  // Copied as bytes, so the element's address need not be aligned for a pointer.
  QNTP_memcpy(&p, QNTP_carray_idx(c, i), sizeof p);
  return p;
}

// The pointer table of a compact array of n texts laid out one after another in block.
QNTP_strcarray *build(char *block, uint32_t n) {
  char **ptrs = static_cast<char **>(QNTP_malloc(sizeof(char *) * n));
  if (!ptrs) return nullptr;
  char *p = block;
  for (uint32_t k = 0; k < n; ++k) {
    ptrs[k] = p;
    p += std::strlen(p) + 1;
  }
  QNTP_strcarray *c = QNTP_carray_new(sizeof(char *), 0, ptrs, n);
  // The compact array holds its own copy of the pointers, so this table can go whether or not
  // creation succeeded.
  QNTP_free(ptrs);
  return c;
}

}  // namespace

extern "C" {

QNTP_strcarray *QNTP_strcarray_new_const(char *block, int64_t n) {
  // The upper bound keeps the pointer table within QNTP_ARRAY_MAX_BYTES.
  if (!block || n < 1 || n > static_cast<int64_t>(QNTP_ARRAY_MAX_BYTES / sizeof(char *))) return nullptr;
  return build(block, static_cast<uint32_t>(n));
}

const char *QNTP_strcarray_idx(const QNTP_strcarray *c, int64_t i) {
  if (!c || i < 0 || i >= static_cast<int64_t>(QNTP_carray_sz(c))) return nullptr;
  return text_at(c, static_cast<uint32_t>(i));
}

uint32_t QNTP_strcarray_sz(const QNTP_strcarray *c) { return c ? QNTP_carray_sz(c) : 0; }

void QNTP_strcarray_delete(QNTP_strcarray *c) {
  if (!c) return;
  // Element 0 of a compact string array always starts its block.
  if (QNTP_carray_sz(c) > 0) QNTP_free(const_cast<char *>(text_at(c, 0)));
  QNTP_carray_delete(c);
}

int64_t QNTP_strcarray_read(FILE *f, QNTP_strcarray **out, int swap) {
  if (!out) return 0;
  *out = nullptr;
  uint32_t count, size;
  char *block;
  // The check of the texts stays on here, because build follows them with strlen and knows no end.
  if (!sa::read_block(f, swap, &count, &size, &block)) return 0;
  if (count > 0) {
    *out = QNTP_strcarray_new_const(block, count);
    if (!*out) {
      QNTP_free(block);
      return 0;
    }
  }
  // A count of 0 also succeeds, returning 2 with no array; failure returns 0.
  return 2 + static_cast<int64_t>(size);
}

uint64_t QNTP_strcarray_write_sz(const QNTP_strcarray *c) {
  uint32_t n = QNTP_strcarray_sz(c);
  uint64_t size = 8;
  for (uint32_t i = 0; i < n; ++i) size += std::strlen(text_at(c, i)) + 1;
  return size;
}

char *QNTP_strcarray_write(const QNTP_strcarray *c, char *buffer, int swap) {
  if (!buffer) return nullptr;
  uint32_t n = QNTP_strcarray_sz(c);
  // write_texts needs a plain pointer table, so the elements are unpacked into a temporary one. A
  // NULL or empty array needs none and is written as two zero numbers.
  const char **texts = n ? static_cast<const char **>(QNTP_malloc(sizeof(char *) * n)) : nullptr;
  if (n && !texts) return nullptr;
  for (uint32_t i = 0; i < n; ++i) texts[i] = text_at(c, i);
  char *p = sa::write_texts(buffer, texts, n, swap);
  QNTP_free(texts);
  return p;
}

}  // extern "C"
