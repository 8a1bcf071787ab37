// Growable array of fixed-size elements, the container the engine is built on, and the compact
// read-only array that keeps its element size and count in the fewest bytes that fit.
#ifndef QN_FOUNDATION_QNTP_ARRAY_H
#define QN_FOUNDATION_QNTP_ARRAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An array never holds more than this many bytes; a growth beyond it fails like lack of memory.
#define QNTP_ARRAY_MAX_BYTES 2147483647u

typedef struct QNTP_array {
  uint32_t grow_step;
  uint32_t init_capacity;
  uint32_t capacity;
  uint32_t count;
  uint64_t elem_size;
  uint8_t owns;  // elements are pointers freed on clear, delete and range deletion
  void *data;
} QNTP_array;

QNTP_array *QNTP_array_new(uint32_t grow_step, uint32_t init_capacity, uint64_t elem_size, int owns);
void QNTP_array_clear(QNTP_array *a);
void QNTP_array_delete(QNTP_array *a);
uint32_t QNTP_array_sz(const QNTP_array *a);
int QNTP_array_extend(QNTP_array *a, int64_t n);
int QNTP_array_extendsz(QNTP_array *a, int64_t n);
int QNTP_array_append(QNTP_array *a, const void *src, int64_t n);
int QNTP_array_fill(QNTP_array *a, const void *elem, int64_t n);
int QNTP_array_append_null(QNTP_array *a, const void *src, int64_t n);
void *QNTP_array_idx(const QNTP_array *a, uint32_t index);
int QNTP_array_insert_range(QNTP_array *a, const void *src, int64_t n, int64_t position);
int QNTP_array_replace(QNTP_array *a, const void *src, int64_t n);
int QNTP_array_resize(QNTP_array *a, int64_t n);
int QNTP_array_delete_range(QNTP_array *a, int64_t start, int64_t n);
int QNTP_array_delete_upto(QNTP_array *a, int64_t n);

typedef struct QNTP_carray {
  uint8_t flags;  // bit 0 owns, bits 4-5 count width code, bits 6-7 element-size width code
  uint8_t *block;
} QNTP_carray;

QNTP_carray *QNTP_carray_new(uint32_t elem_size, int owns, const void *elems, int64_t count);
uint32_t QNTP_carray_sz(const QNTP_carray *c);
uint32_t QNTP_carray_szof(const QNTP_carray *c);
uint32_t QNTP_carray_info(const QNTP_carray *c, uint32_t *elem_size, uint32_t *count,
                          uint32_t *header_len);
void *QNTP_carray_idx(const QNTP_carray *c, uint32_t index);
void QNTP_carray_delete(QNTP_carray *c);

#ifdef __cplusplus
}
#endif

#endif
