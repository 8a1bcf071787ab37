// The text scanners and number readers on arbitrary bytes: UTF-8 checking and stepping, quoted
// literals, field walking and every number parser, each within the bound it is given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The limit keeps the narrowing to int32_t below lossless.
  if (size > 65536) return 0;
  const int32_t n = static_cast<int32_t>(size);
  // The raw bytes exactly (for bounded scans) and a NUL-terminated copy (for the rest).
  std::vector<char> raw(data, data + size);
  std::vector<char> z(raw);
  z.push_back('\0');
  const char *t = z.data();

  int32_t code = 0;
  int32_t off = QNTP_check_utf8(raw.data(), n, &code);
  // A reported offset comes with a length of at least 1 that must stay inside the input: with n =
  // 4 and off = 3, code 1 passes and code 2 aborts. A negative offset must come with code -1.
  if (off >= 0 && (code < 1 || off + code > n)) std::abort();
  if (off < 0 && code != -1) std::abort();

  int32_t chars = QNTP_u8_strlen(t);
  if (chars < 0 || chars > n) std::abort();
  // Compared with strlen rather than n, since the input may hold a NUL that ends t early.
  if (QNTP_u8_bytelen(t, chars) != static_cast<int32_t>(std::strlen(t))) std::abort();
  std::vector<char> dst(size + 1);
  if (QNTP_utf8_strncpy(dst.data(), t, n) > n) std::abort();
  char one[8];
  if (QNTP_next_utf8_char(t, one) > 6) std::abort();
  uint32_t cp;
  QNTP_utf82unicode(&cp, t);

  uint32_t lit = QNTP_strlen_strliteral(raw.data(), n);
  if (n > 0 && lit > static_cast<uint32_t>(n)) std::abort();

  int32_t flen = 0;
  int fields = 0;
  // The argument f + flen is computed before the call overwrites flen, so each search resumes just
  // past the previous field.
  for (const char *f = QNTP_strfield(raw.data(), n, 0, &flen); f; f = QNTP_strfield_next(raw.data(), n, f + flen, &flen)) {
    if (f < raw.data() || f + flen > raw.data() + n || flen < 1) std::abort();
    // Fields hold at least one byte each, so more than n of them means the walk is not advancing.
    if (++fields > n) std::abort();
  }
  if (fields != QNTP_no_strings(raw.data(), n)) std::abort();
  double vals[8];
  QNTP_strfield_doubles(raw.data(), n, 8, vals);

  QNTP_atoi(raw.data(), n);
  QNTP_atol(raw.data(), n);
  QNTP_atolsep(raw.data(), n, ',');
  for (int32_t d = 0; d < 4; ++d) QNTP_atoifp(raw.data(), n, d);
  int32_t value, nodigit;
  const char *next = QNTP_unpack_noseq(raw.data(), n, 3, &value, &nodigit);
  if (next < raw.data() || next > raw.data() + n) std::abort();
  QNTP_atod(raw.data(), n);
  QNGEN_numeric_input(raw.data(), n);
  QNTP_is_number(t);

  if (size >= 4) {
    float f;
    std::memcpy(&f, data, 4);
    char text[40];
    // Read as a signed byte, so precisions from -128 to 127 are tried; a four-byte input uses 3.
    int32_t p = static_cast<int8_t>(size > 4 ? data[4] : 3);
    // Only a return of 1 is held to the buffer limit: 39 characters plus the NUL fit in text, 40
    // do not.
    if (QNTP_ftoa(text, sizeof text, p, size > 5 ? static_cast<char>(data[5]) : 'f', f) == 1 &&
        std::strlen(text) >= sizeof text)
      std::abort();
  }
  return 0;
}
