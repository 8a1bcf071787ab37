#include "foundation/qntp_number.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"

namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_dig(char c) { return c >= '0' && c <= '9'; }

// A scan over text bounded by lim bytes and by the NUL.
struct Range {
  const char *t;
  int64_t lim;
  bool at_end(int64_t i) const { return i >= lim || t[i] == '\0'; }
};

int64_t skip_ws(const Range &r, int64_t i) {
  while (!r.at_end(i) && is_ws(r.t[i])) ++i;
  return i;
}

// Shared by the integer readers: sign ("-" then an optional "+") and digits, wrapping in 64 bits.
// Separator bytes, when sep is not NUL, are passed over among the digits.
uint64_t read_int(const Range &r, int64_t i, char sep, bool *neg) {
  *neg = false;
  if (!r.at_end(i) && r.t[i] == '-') {
    *neg = true;
    ++i;
  }
  if (!r.at_end(i) && r.t[i] == '+') ++i;
  uint64_t v = 0;
  for (; !r.at_end(i); ++i) {
    char c = r.t[i];
    if (is_dig(c)) {
      v = v * 10u + static_cast<uint64_t>(c - '0');
    } else if (sep != '\0' && c == sep) {
      continue;
    } else {
      break;
    }
  }
  return v;
}

int64_t read_long(const char *text, int32_t n, char sep) {
  if (!text || n == 0) return 0;
  Range r{text, n < 0 ? INT64_MAX : n};
  int64_t i = n < 0 ? 0 : skip_ws(r, 0);
  bool neg;
  uint64_t v = read_int(r, i, sep, &neg);
  if (neg) v = 0u - v;
  return static_cast<int64_t>(v);
}

// Writes as much of the refusal text as the destination really holds.
void write_too_short(char *dst, int32_t size) {
  if (!dst || size < 1) return;
  static const char kText[] = "TO_SHORT";
  size_t n = std::strlen(kText);
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  std::memcpy(dst, kText, n);
  dst[n] = '\0';
}

int put_text(char *dst, int32_t size, const char *text, size_t len) {
  if (len + 1 > static_cast<size_t>(size)) {
    write_too_short(dst, size);
    return 0;
  }
  std::memcpy(dst, text, len + 1);
  return 1;
}

// The formatters promise their callers room for any number at this size.
constexpr int32_t kMinSize = 30;

int write_decimal(uint64_t mag, bool neg, char *dst, int32_t size) {
  if (!dst) return 0;
  if (size < kMinSize) {
    write_too_short(dst, size);
    return 0;
  }
  char tmp[24];
  int k = 0;
  do {
    tmp[k++] = static_cast<char>('0' + mag % 10u);
    mag /= 10u;
  } while (mag != 0);
  char out[32];
  size_t len = 0;
  if (neg) out[len++] = '-';
  while (k > 0) out[len++] = tmp[--k];
  out[len] = '\0';
  return put_text(dst, size, out, len);
}

}  // namespace

extern "C" {

int32_t QNTP_atoi(const char *text, int32_t n) {
  if (!text || n == 0) return 0;
  Range r{text, n < 0 ? INT64_MAX : n};
  bool neg;
  uint32_t v = static_cast<uint32_t>(read_int(r, skip_ws(r, 0), '\0', &neg));
  if (neg) v = 0u - v;
  return static_cast<int32_t>(v);
}

int64_t QNTP_atol(const char *text, int32_t n) { return read_long(text, n, '\0'); }

int32_t QNTP_atoisep(const char *text, int32_t n, char sep) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(read_long(text, n, sep))));
}

int64_t QNTP_atolsep(const char *text, int32_t n, char sep) { return read_long(text, n, sep); }

int32_t QNTP_atoifp(const char *text, int32_t n, int32_t d) {
  if (!text) return 0;
  Range r{text, n <= 0 ? INT64_MAX : n};
  int64_t i = n <= 0 ? 0 : skip_ws(r, 0);
  if (r.at_end(i)) return 0;
  bool neg = false;
  if (text[i] == '-') {
    neg = true;
    ++i;
  }
  if (!r.at_end(i) && text[i] == '+') ++i;
  // Accumulated in 64 bits; once the digit count alone exceeds the 9 significant places the
  // result is the overflow marker, so the value need not be kept past that.
  int64_t value = 0;
  int64_t k = 0;
  int64_t decimals = 0;
  bool in_decimals = false;
  for (; !r.at_end(i); ++i) {
    char c = text[i];
    if (c == '.') {
      if (in_decimals) continue;
      if (r.at_end(i + 1)) break;
      in_decimals = true;
      continue;
    }
    if (!is_dig(c)) break;
    int digit = c - '0';
    if (!in_decimals) {
      if (value != 0) ++k;
      if (k + d <= 9) value = value * 10 + digit;
    } else {
      if (decimals + 1 > d) break;
      ++decimals;
      if (k + d <= 9) value = value * 10 + digit;
    }
  }
  if (k + d > 9) return neg ? -999999999 : 999999999;
  for (int64_t m = decimals; m < d; ++m) value *= 10;
  // With nine decimals a leading digit still overflows 32 bits; give the marker, not a wrap.
  if (value > INT32_MAX) value = 999999999;
  return static_cast<int32_t>(neg ? -value : value);
}

const char *QNTP_unpack_noseq(const char *text, int32_t n, int32_t d, int32_t *value,
                              int32_t *nodigit) {
  int32_t v_dummy, nd_dummy;
  if (!value) value = &v_dummy;
  if (!nodigit) nodigit = &nd_dummy;
  *value = 0;
  *nodigit = 1;
  if (!text) return nullptr;
  Range r{text, n < 0 ? INT64_MAX : n};
  int64_t i = skip_ws(r, 0);
  uint32_t v = 0;
  bool neg = false, point = false;
  int32_t decimals = 0;
  for (; !r.at_end(i) && !is_ws(text[i]); ++i) {
    char c = text[i];
    if (c == '.') {
      point = true;
    } else if (c == '-') {
      neg = true;
    } else if (is_dig(c)) {
      if (!point) {
        v = v * 10u + static_cast<uint32_t>(c - '0');
        *nodigit = 0;
      } else if (decimals < d) {
        v = v * 10u + static_cast<uint32_t>(c - '0');
        ++decimals;
        *nodigit = 0;
      }
    }
  }
  if (neg) v = 0u - v;
  for (int32_t m = decimals; m < d; ++m) v *= 10u;
  *value = static_cast<int32_t>(v);
  i = skip_ws(r, i);
  return text + i;
}

double QNTP_atod(const char *text, int32_t n) {
  if (!text || n < 1) return 0.0;
  Range r{text, n};
  int64_t b = skip_ws(r, 0);
  if (r.at_end(b)) return 0.0;
  int64_t e = b;
  while (!r.at_end(e) && !is_ws(text[e])) ++e;
  // Read from the last byte back, so that the exponent is complete before the mantissa that it
  // scales is met.
  // The exponent wraps like the mantissa rather than overflowing on absurd digit runs.
  uint64_t m = 0, p = 1, x = 0;
  int64_t c = 0, s = 1;
  for (int64_t i = e - 1; i >= b; --i) {
    char ch = text[i];
    if (is_dig(ch)) {
      m += static_cast<uint64_t>(ch - '0') * p;
      p *= 10u;
      ++c;
    } else if (ch == '-') {
      s = -1;
    } else if (ch == '.') {
      x -= static_cast<uint64_t>(c);
    } else if (ch == 'e' || ch == 'E') {
      x = s < 0 ? 0u - m : m;
      m = 0;
      p = 1;
      c = 0;
      s = 1;
    }
  }
  // A zero mantissa is zero whatever the exponent (10^x alone may be infinite).
  if (m == 0) return 0.0 * static_cast<double>(s);
  return std::pow(10.0, static_cast<double>(static_cast<int64_t>(x))) * static_cast<double>(m) * static_cast<double>(s);
}

float QNTP_atof(const char *text, int32_t n) { return static_cast<float>(QNTP_atod(text, n)); }

float QNGEN_numeric_input(const char *text, int32_t n) {
  if (!text || n == 0) return 0.0f;
  Range r{text, n < 0 ? INT64_MAX : n};
  int64_t b = skip_ws(r, 0);
  int64_t e = b;
  while (!r.at_end(e) && !is_ws(text[e])) ++e;
  const char *tok = text + b;
  int64_t len = e - b;
  if (len == 0) return 0.0f;
  if (len == 1) {
    char c = tok[0];
    if (c == 't' || c == 'T' || c == 'y' || c == 'Y') return 1.0f;
    if (c == 'f' || c == 'F' || c == 'n' || c == 'N') return 0.0f;
  } else if (len == 2 && QNTP_strncmp_nocase(tok, "no", 2)) {
    return 0.0f;
  } else if (len == 3 && QNTP_strncmp_nocase(tok, "yes", 3)) {
    return 1.0f;
  } else if (len == 5 && QNTP_strncmp_nocase(tok, "false", 5)) {
    return 0.0f;
  } else if (len == 4) {
    static const char kTrue[] = "true";
    bool same = true;
    for (int k = 0; k < 4; ++k) {
      char c = tok[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      if (c != kTrue[k]) same = false;
    }
    if (same) return 1.0f;
  }
  return static_cast<float>(QNTP_atod(tok, static_cast<int32_t>(len)));
}

int QNTP_is_number(const char *text) {
  if (!text) return 0;
  float f = 0.0f;
  int used = -1;
  if (std::sscanf(text, "%f %n", &f, &used) != 1 || used < 0) return 0;
  return static_cast<size_t>(used) == std::strlen(text) ? 1 : 0;
}

int QNTP_itoa(int32_t value, char *dst, int32_t size) {
  bool neg = value < 0;
  uint64_t mag = neg ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  return write_decimal(mag, neg, dst, size);
}

int QNTP_ltoa(int64_t value, char *dst, int32_t size) {
  bool neg = value < 0;
  uint64_t mag = neg ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return write_decimal(mag, neg, dst, size);
}

int QNTP_ftoa(char *dst, int32_t size, int32_t p, char conversion, float value) {
  if (!dst) return 0;
  if (size < kMinSize) {
    write_too_short(dst, size);
    return 0;
  }
  // The longest text: sign, "0." and 44 zeros below the smallest float, or 61 digits and a point
  // for the largest float at full precision, plus an exponent.
  char out[128];
  size_t len = 0;
  int32_t digits = (p >= 1 && p <= 21) ? p + 1 : (p >= 22 ? 23 : 7);
  bool fixed = conversion == 'f' || conversion == 'F';
  if (std::isnan(value)) return put_text(dst, size, "nan", 3);
  float m = value;
  if (m < 0.0f) {
    out[len++] = '-';
    m = -m;
  }
  if (std::isinf(m)) {
    std::memcpy(out + len, "inf", 3);
    len += 3;
    out[len] = '\0';
    return put_text(dst, size, out, len);
  }
  int32_t e = 0;
  while (m > 0.0f && m < 1.0f) {
    m = m * 10.0f;
    --e;
  }
  while (m >= 10.0f) {
    m = m / 10.0f;
    ++e;
  }
  int32_t count = fixed ? digits + e : digits;
  // The digit count is fixed before rounding: a carry into a new place moves the point instead.
  double half = count < 2 ? 0.5 : 0.5 * std::pow(10.0, -static_cast<double>(count - 1));
  m = static_cast<float>(static_cast<double>(m) + half);
  if (m >= 10.0f) {
    ++e;
    m = 1.0f;
  }
  if (fixed && e < 0) {
    out[len++] = '0';
    out[len++] = '.';
    int32_t zeros = (count < 0 ? count : 0) - e - 1;
    for (int32_t z = 0; z < zeros; ++z) out[len++] = '0';
  }
  int32_t point_after = fixed ? (e >= 0 ? e : -1) : 0;
  for (int32_t k = 0; k < count; ++k) {
    int digit = static_cast<int>(m);
    if (digit > 9) digit = 9;  // float rounding of (m - digit) * 10 may touch 10
    out[len++] = static_cast<char>('0' + digit);
    m = (m - static_cast<float>(digit)) * 10.0f;
    if (k == point_after) out[len++] = '.';
  }
  if (!fixed && e != 0) {
    out[len++] = 'E';
    if (e < 0) out[len++] = '-';
    char tmp[12];
    int t = 0;
    uint32_t ae = static_cast<uint32_t>(e < 0 ? -e : e);
    do {
      tmp[t++] = static_cast<char>('0' + ae % 10u);
      ae /= 10u;
    } while (ae != 0);
    while (t > 0) out[len++] = tmp[--t];
  }
  out[len] = '\0';
  return put_text(dst, size, out, len);
}

}  // extern "C"
