// Counting the C library's allocations, for the checks that a pass allocates nothing (and that
// what was made is freed). Include it in exactly one source of a test program: it replaces
// malloc, calloc, realloc, posix_memalign and free for the whole program and counts every call
// while g_counting is set. The sanitizers bring
// their own allocator; there QN_ALLOC_COUNTING is 0, nothing is replaced and the checks skip.
#ifndef QN_TESTS_SUPPORT_QN_ALLOC_COUNT_H
#define QN_TESTS_SUPPORT_QN_ALLOC_COUNT_H

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QN_ALLOC_COUNTING 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QN_ALLOC_COUNTING 0
#endif
#endif
#ifndef QN_ALLOC_COUNTING
#define QN_ALLOC_COUNTING 1
#endif

namespace {
bool g_counting = false;
long g_allocations = 0;
// Blocks given back while counting (free, and the old block of a realloc), so that
// g_allocations - g_frees is the blocks made and not yet freed.
long g_frees = 0;
}  // namespace

#if QN_ALLOC_COUNTING
// The C library's own entry points, under the names it exports for programs that wrap them.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

void *malloc(size_t size) {
  if (g_counting) ++g_allocations;
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
  if (g_counting) ++g_allocations;
  return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
  if (g_counting) {
    ++g_allocations;
    if (block) ++g_frees;
  }
  return __libc_realloc(block, size);
}
void free(void *block) {
  if (g_counting && block) ++g_frees;
  __libc_free(block);
}
int posix_memalign(void **out, size_t alignment, size_t size) {
  if (g_counting) ++g_allocations;
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : 12;
}
}  // extern "C"
#endif

#endif
