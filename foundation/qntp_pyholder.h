// The destination record that the offline-tool writers (QNTPPy_*_write) fill: a size and, in the
// second field, the buffer they write into. The caller sizes the buffer by first calling the same
// writer with a NULL holder, which returns the stored size.
#ifndef QN_FOUNDATION_QNTP_PYHOLDER_H
#define QN_FOUNDATION_QNTP_PYHOLDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTPPy_holder {
  uint64_t size;
  char *buffer;
} QNTPPy_holder;

#ifdef __cplusplus
}
#endif

#endif
