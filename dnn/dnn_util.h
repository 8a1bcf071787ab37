// Small helpers shared by the runtime's sources: float bit patterns, the truncation of a float
// to an index, JSON text bounded by a length, and the text of the listings.
#ifndef QN_DNN_DNN_UTIL_H
#define QN_DNN_DNN_UTIL_H

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_dystr.h"

namespace qn::dnn::util {

inline uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

inline float float_of(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Truncation toward zero, as the processor's conversion does it: NaN and values past the
// 32-bit range give the most negative integer.
inline int32_t trunc_i32(float v) {
  if (!(v > -2147483904.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Parses exactly length bytes (the text need not end in a NUL) and hands the tree to load; false
// for no text or text that is not JSON. The tree is freed afterwards.
template <class Load>
bool with_json(const char *text, size_t length, Load &&load) {
  if (!text || length == 0) return false;
  cJSON *root = cJSON_ParseWithLength(text, length);
  if (!root) return false;
  bool ok = load(static_cast<const cJSON *>(root));
  cJSON_Delete(root);
  return ok;
}

inline void append(QNTP_dystr *out, const std::string &s) {
  QNTP_dystr_append(out, s.c_str(), static_cast<int64_t>(s.size()));
}

// The JSON text of one string: quotes, backslashes and control characters escaped.
inline std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A listing written into a new dynamic string by print (out), then as a printed dump.
template <class Print>
void print_dump(Print &&print) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  if (!s) return;
  print(s);
  QNTP_dump_write(QNTP_dystr_cstr(s), QNTP_dystr_sz(s));
  QNTP_dystr_delete(s);
}

}  // namespace qn::dnn::util

#endif
