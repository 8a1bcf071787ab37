/*
 * Lays key/value pairs over a flat text array, whose functions do the storing, copying and
 * freeing. An addition appends two elements or none, and lookup and replacement share one backward
 * search that yields a pair number k, turned into element 2k + 1 for the value. An array of odd
 * length has no valid pairing, so searches and indexed reads refuse it.
 */
#include "foundation/qntp_str2str.h"

#include <cstring>

namespace {

bool even(const QNTP_str2str *a) { return a && (QNTP_strarray_sz(a) % 2) == 0; }

// Index of the newest pair whose key is exactly the klen bytes of key, or -1.
int64_t find(const QNTP_str2str *a, const char *key, int64_t klen) {
  if (!even(a) || !key) return -1;
  size_t len = klen < 0 ? std::strlen(key) : static_cast<size_t>(klen);
  for (int64_t k = static_cast<int64_t>(QNTP_strarray_sz(a) / 2) - 1; k >= 0; --k) {
    const char *kk = QNTP_strarray_idx(a, 2 * k);
    // The length test rejects longer keys that strncmp alone would accept: a search for "ab" must
    // not find "abc".
    if (kk && strnlen(kk, len + 1) == len && std::strncmp(kk, key, len) == 0) return k;
  }
  return -1;
}

}  // namespace

extern "C" {

int QNTP_str2str_add(QNTP_str2str *a, const char *key, int64_t klen, const char *value, int64_t vlen) {
  if (!a || !key || !value) return 0;
  if (!QNTP_strarray_add(a, key, klen)) return 0;
  if (!QNTP_strarray_add(a, value, vlen)) {
    // Keep keys and values paired.
    QNTP_strarray_remove_item(a, QNTP_strarray_sz(a) - 1);
    return 0;
  }
  return 1;
}

char *QNTP_str2str_key(const QNTP_str2str *a, int64_t i) {
  if (!even(a) || i < 0 || i >= static_cast<int64_t>(QNTP_strarray_sz(a) / 2)) return nullptr;
  return QNTP_strarray_idx(a, 2 * i);
}

char *QNTP_str2str_val(const QNTP_str2str *a, int64_t i) {
  if (!even(a) || i < 0 || i >= static_cast<int64_t>(QNTP_strarray_sz(a) / 2)) return nullptr;
  return QNTP_strarray_idx(a, 2 * i + 1);
}

uint32_t QNTP_str2str_nrkeys(const QNTP_str2str *a) { return QNTP_strarray_sz(a) / 2; }

char *QNTP_str2str_lookup(const QNTP_str2str *a, const char *key, int64_t klen) {
  int64_t k = find(a, key, klen);
  return k < 0 ? nullptr : QNTP_strarray_idx(a, 2 * k + 1);
}

int QNTP_str2str_replace_val(QNTP_str2str *a, const char *key, int64_t klen, const char *value, int64_t vlen) {
  int64_t k = find(a, key, klen);
  if (k < 0 || !value) return 0;
  // Changes the newest pair with this key; older duplicates keep their values. A block array
  // refuses the change and gives 0.
  return QNTP_strarray_replace(a, 2 * k + 1, value, vlen);
}

}  // extern "C"
