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
QNTP_fixedbuf *QNTP_fixedbuf_frombytes(const void *bytes, uint32_t size);
void *QNTP_fixedbuf_get(const QNTP_fixedbuf *buf);
void QNTP_fixedbuf_delete(QNTP_fixedbuf *buf);

#ifdef __cplusplus
}
#endif

#endif
