/*
 * Steps through, validates and converts UTF-8 in plain byte strings, sharing no state but one
 * constant table. QNTP_u8_inc, and the counting and indexing built on it, follow the continuation
 * bytes actually present, while the copying functions take the length from the lead byte and then
 * watch for an early NUL. The two agree on valid text but can differ on malformed text, which
 * QNTP_check_utf8 detects.
 */
#include "foundation/qntp_utf8.h"

#include <cstring>

extern "C" {

const uint8_t trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

}  // extern "C"

namespace {

// The cast matters where char is signed: 0xC3 would otherwise turn negative and index before the
// start of the table.
inline uint8_t byte_at(const char *t, int64_t i) { return static_cast<uint8_t>(t[i]); }
inline bool is_cont(uint8_t b) { return (b & 0xC0u) == 0x80u; }

}  // namespace

extern "C" {

int32_t QNTP_u8_seqlen(const char *text) {
  if (!text) return 0;
  return trailingBytesForUTF8[byte_at(text, 0)] + 1;
}

// *index must not be on the NUL, because the first byte is passed without a look at it. The loop
// stops at a NUL by itself, as 0 is no continuation byte.
void QNTP_u8_inc(const char *text, int32_t *index) {
  if (!text || !index || *index < 0) return;
  int32_t i = *index + 1;
  for (int k = 0; k < 3 && is_cont(byte_at(text, i)); ++k) ++i;
  *index = i;
}

// In the bytes 61 C3 A9, index 3 steps to 2, finds a continuation byte and settles on 1. Index 0
// becomes -1.
void QNTP_u8_dec(const char *text, int32_t *index, int32_t len) {
  if (!text || !index) return;
  int32_t old = *index;
  int32_t i = old - 1;
  if (old >= 1 && old <= len) {
    for (int k = 0; k < 3 && i > 0 && is_cont(byte_at(text, i)); ++k) --i;
  }
  *index = i;
}

int32_t QNTP_u8_strlen(const char *text) {
  if (!text) return 0;
  int32_t count = 0;
  int32_t i = 0;
  while (text[i] != '\0') {
    QNTP_u8_inc(text, &i);
    ++count;
  }
  return count;
}

const char *QNTP_u8_at(const char *text, int32_t k) {
  if (!text || k < 1) return text;
  int32_t i = 0;
  for (int32_t c = 0; c < k && text[i] != '\0'; ++c) QNTP_u8_inc(text, &i);
  return text + i;
}

int32_t QNTP_u8_bytelen(const char *text, int32_t k) {
  if (!text || k < 1) return 0;
  int32_t i = 0;
  for (int32_t c = 0; c < k; ++c) {
    if (text[i] == '\0') return 0;
    QNTP_u8_inc(text, &i);
  }
  return i;
}

int32_t QNTP_check_utf8(const char *text, int32_t n, int32_t *code) {
  int32_t dummy;
  if (!code) code = &dummy;
  *code = -1;
  if (!text || n < 1) return -1;
  int64_t off = 0;
  int64_t r = n;
  while (r > 0) {
    // Runs of ASCII without a NUL, the most of any text, pass eight bytes at a time.
    while (r >= 8) {
      uint64_t v;
      std::memcpy(&v, text + off, 8);
      // Subtracting 1 from a zero byte sets its high bit, and ~v drops bytes that had it already;
      // so a NUL or a non-ASCII byte sends the block to the byte-wise path below.
      const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
      if ((v & highs) != 0 || ((v - ones) & ~v & highs) != 0) break;
      off += 8;
      r -= 8;
    }
    if (r == 0) break;
    uint8_t c = byte_at(text, off);
    if (c != 0 && c < 0x80) {
      ++off;
      --r;
      continue;
    }
    int32_t t = trailingBytesForUTF8[c];
    int32_t fault = 0;
    if (c == 0 || (c >= 0x80 && c <= 0xC1)) {
      fault = 1;
    } else if (c == 0xFF) {
      // Callers pass over `code` bytes; at the last byte there is only one to pass.
      fault = r < 2 ? 1 : 2;
    } else if ((c >= 0xF5 && c <= 0xFE) || t + 1 > r) {
      // For a truncated character, E2 82 at the very end has t = 2 and r = 2 and gives 2, while E2
      // alone gives 1. The smaller value keeps the skip inside the n bytes.
      fault = static_cast<int32_t>(t < r ? t : r);
    } else {
      for (int32_t i = 1; i <= t; ++i) {
        if (!is_cont(byte_at(text, off + i))) {
          // The code shrinks as the bad byte comes later: after a three-byte lead, a bad second
          // byte gives 2 and a bad third gives 1.
          fault = t + 1 - i;
          break;
        }
      }
      if (fault == 0 && t >= 1) {
        // The second byte alone reveals overlong forms (after E0 or F0), surrogates (ED A0 80
        // would be U+D800) and values above U+10FFFF (after F4).
        uint8_t c1 = byte_at(text, off + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) fault = 2;
        else if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) fault = 3;
      }
    }
    if (fault != 0) {
      *code = fault;
      return static_cast<int32_t>(off);
    }
    off += t + 1;
    r -= t + 1;
  }
  return -1;
}

int QNTP_utf82unicode(uint32_t *code_point, const char *bytes) {
  if (!code_point || !bytes) return 0;
  uint8_t c = byte_at(bytes, 0);
  int t;
  uint32_t v;
  if (c < 0x80) {
    *code_point = c;
    return 1;
  } else if (c < 0xC0) {
    return 0;
  } else if (c < 0xE0) {
    t = 1;
    v = c & 0x1Fu;
  } else if (c < 0xF0) {
    t = 2;
    v = c & 0x0Fu;
  } else if (c < 0xF8) {
    t = 3;
    v = c & 0x07u;
  } else {
    return 0;
  }
  // E2 82 AC builds up as 0x2, 0x82, 0x20AC. A NUL fails the continuation test, so a cut sequence
  // ends the reading there and leaves *code_point untouched.
  for (int i = 1; i <= t; ++i) {
    uint8_t b = byte_at(bytes, i);
    if (!is_cont(b)) return 0;
    v = (v << 6) | (b & 0x3Fu);
  }
  *code_point = v;
  return 1;
}

int QNTP_unicode2utf8(uint32_t cp, char *out) {
  if (!out) return 0;
  std::memset(out, 0, 5);
  uint8_t *o = reinterpret_cast<uint8_t *>(out);
  if (cp < 0x80) {
    o[0] = static_cast<uint8_t>(cp);
  } else if (cp < 0x800) {
    o[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    o[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    o[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    o[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    o[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    o[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  } else {
    return 0;
  }
  return 1;
}

// On an empty text the NUL itself is copied and 1 returned, so a loop that advances by the result
// has to test for the end itself.
int32_t QNTP_next_utf8_char(const char *text, char *out) {
  if (!text || !out) return 0;
  uint8_t c = byte_at(text, 0);
  // A text that starts inside a character gives that one byte, so callers still move on.
  int32_t len = (c < 0x80 || is_cont(c)) ? 1 : trailingBytesForUTF8[c] + 1;
  int32_t i = 0;
  // A character cut short by the NUL is copied only up to it.
  while (i < len && (i == 0 || text[i] != '\0')) {
    out[i] = text[i];
    ++i;
  }
  out[i] = '\0';
  return i;
}

// With 61 C3 A9 as source, n = 2 copies only 61 and adds a NUL; n = 3 copies all three bytes and
// leaves no room for one, so the caller needs the returned length.
int32_t QNTP_utf8_strncpy(char *dst, const char *src, int32_t n) {
  if (!dst || !src || n < 1) return 0;
  int32_t used = 0;
  while (src[used] != '\0') {
    int32_t len = trailingBytesForUTF8[byte_at(src, used)] + 1;
    if (len > n - used) break;
    bool whole = true;
    for (int32_t k = 1; k < len; ++k) {
      if (src[used + k] == '\0') {
        whole = false;
        break;
      }
    }
    if (!whole) break;
    used += len;
  }
  std::memcpy(dst, src, static_cast<size_t>(used));
  if (used < n) dst[used] = '\0';
  return used;
}

// The conversion runs from ISO-8859-1 to UTF-8: 0xE9 becomes C3 A9, as 0xE9 - 0x40 is 0xA9. ASCII
// and a NULL out both return 0.
int QNTP_utf82ISO88591(uint8_t byte, char *out) {
  if (!out) return 0;
  std::memset(out, 0, 3);
  if (byte < 0x80) {
    out[0] = static_cast<char>(byte);
    return 0;
  }
  if (byte < 0xC0) {
    out[0] = static_cast<char>(0xC2);
    out[1] = static_cast<char>(byte);
  } else {
    out[0] = static_cast<char>(0xC3);
    out[1] = static_cast<char>(byte - 0x40);
  }
  return 1;
}

}  // extern "C"
