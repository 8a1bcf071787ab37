/*
 * Keeps a payload as two allocations, a header with the size and a separate data block, which the
 * delete function frees together. Each constructor goes through one helper, which frees the header
 * again when the data block cannot be had, so callers get a complete buffer or NULL.
 */
#include "foundation/qntp_fixedbuf.h"

#include <cstring>

#include "foundation/qntp_mem.h"

namespace {

QNTP_fixedbuf *make(uint32_t size, bool zeroed) {
  QNTP_fixedbuf *b = static_cast<QNTP_fixedbuf *>(QNTP_malloc(sizeof(QNTP_fixedbuf)));
  if (!b) return nullptr;
  // One byte at least, so that an empty payload still has an address distinct from NULL.
  const size_t bytes = size == 0 ? 1 : size;
  b->data = static_cast<uint8_t *>(zeroed ? QNTP_malloc(bytes) : QNTP_malloc_unfilled(bytes));
  if (!b->data) {
    QNTP_free(b);
    return nullptr;
  }
  b->size = size;
  return b;
}

}  // namespace

extern "C" {

QNTP_fixedbuf *QNTP_fixedbuf_new(uint32_t size) { return make(size, true); }

QNTP_fixedbuf *QNTP_fixedbuf_new_unfilled(uint32_t size) { return make(size, false); }

QNTP_fixedbuf *QNTP_fixedbuf_frombytes(const void *bytes, uint32_t size) {
  if (!bytes && size > 0) return nullptr;
  // With size 0 nothing is copied, so the single spare byte is zeroed instead.
  QNTP_fixedbuf *b = make(size, size == 0);
  if (b && size > 0) std::memcpy(b->data, bytes, size);
  return b;
}

void *QNTP_fixedbuf_get(const QNTP_fixedbuf *buf) { return buf ? buf->data : nullptr; }

void QNTP_fixedbuf_delete(QNTP_fixedbuf *buf) {
  if (!buf) return;
  QNTP_free(buf->data);
  QNTP_free(buf);
}

}  // extern "C"
