// Character stepping for the scanners that walk NUL-terminated UTF-8 a character at a time.
#ifndef QN_FOUNDATION_QNTP_UTF8_INTERNAL_H
#define QN_FOUNDATION_QNTP_UTF8_INTERNAL_H

#include <cstdint>

#include "foundation/qntp_utf8.h"

namespace qn::tp {

// Bytes of the UTF-8 character at s, never past its NUL; 0 at the NUL. A lead byte whose
// continuation bytes are missing counts only the bytes that are there.
inline int32_t utf8_char_len(const char *s) {
  if (!*s) return 0;
  int32_t want = QNTP_u8_seqlen(s);
  int32_t n = 1;
  while (n < want && s[n] && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace qn::tp

#endif
