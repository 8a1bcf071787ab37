// Allocation and copy wrappers through which every container allocates. All memory handed out
// here is zero-filled when first allocated, but for QNTP_malloc_unfilled's.
#ifndef QN_FOUNDATION_QNTP_MEM_H
#define QN_FOUNDATION_QNTP_MEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void *QNTP_malloc(size_t size);
void *QNTP_calloc(int32_t count, size_t size);
// A block whose bytes are left as the allocator gives them, for a caller that writes every one
// before reading any (a read that fills it, a copy over it) and would only pay for clearing it.
// Released with QNTP_free.
void *QNTP_malloc_unfilled(size_t size);
void *QNGEN_realloc(void *block, size_t size);
void QNTP_free(void *block);
// For blocks that lie inside a mapped or fixed image and are released with it.
void QNTP_free_fixed(void *block);
void *QNTP_memcpy(void *dst, const void *src, size_t n);
void *QNTP_memmove(void *dst, const void *src, size_t n);
void *QNTP_memset(void *dst, int c, size_t n);

void *QNGEN_aligned_malloc(size_t alignment, size_t size);
void QNGEN_aligned_free(void *block);

// Block-wise growth of a raw buffer; capacities are whole multiples of block.
void *QNGEN_ensure_memsz(void *buffer, unsigned int *capacity, size_t size, unsigned int block,
                         unsigned int needed);
void *QNGEN_ensure_memsz_int(void *buffer, int32_t *capacity, size_t size, int32_t block,
                             int32_t needed);
void *QNGEN_insert_element_in_ptr(void *buffer, int32_t *count, int32_t *capacity, size_t size,
                                  int32_t block, int32_t n, int32_t position);

#ifdef __cplusplus
}
#endif

#endif
