// A byte buffer with its size, in which data-base object payloads are handed out.
#ifndef QN_FOUNDATION_QNTP_FIXEDBUF_H
#define QN_FOUNDATION_QNTP_FIXEDBUF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_fixedbuf {
  uint32_t size;
  uint8_t *data;
} QNTP_fixedbuf;

QNTP_fixedbuf *QNTP_fixedbuf_new(uint32_t size);
// The same, its bytes left as the allocator gives them: for a caller that fills every one (a read
// of a payload) and would only pay for clearing them first.
QNTP_fixedbuf *QNTP_fixedbuf_new_unfilled(uint32_t size);
QNTP_fixedbuf *QNTP_fixedbuf_frombytes(const void *bytes, uint32_t size);
void *QNTP_fixedbuf_get(const QNTP_fixedbuf *buf);
void QNTP_fixedbuf_delete(QNTP_fixedbuf *buf);

#ifdef __cplusplus
}
#endif

#endif
