// Key/value text pairs kept in an owning QNTP_strarray (key at 2i, value at 2i + 1). Keys may
// repeat; lookups search from the newest pair, so the last one added wins.
#ifndef QN_FOUNDATION_QNTP_STR2STR_H
#define QN_FOUNDATION_QNTP_STR2STR_H

#include <stdint.h>

#include "foundation/qntp_strarray.h"

#ifdef __cplusplus
extern "C" {
#endif

// Made with QNTP_strarray_new and freed with QNTP_strarray_delete.
typedef QNTP_strarray QNTP_str2str;

int QNTP_str2str_add(QNTP_str2str *a, const char *key, int64_t klen, const char *value, int64_t vlen);
char *QNTP_str2str_key(const QNTP_str2str *a, int64_t i);
char *QNTP_str2str_val(const QNTP_str2str *a, int64_t i);
uint32_t QNTP_str2str_nrkeys(const QNTP_str2str *a);
char *QNTP_str2str_lookup(const QNTP_str2str *a, const char *key, int64_t klen);
int QNTP_str2str_replace_val(QNTP_str2str *a, const char *key, int64_t klen, const char *value, int64_t vlen);

#ifdef __cplusplus
}
#endif

#endif
