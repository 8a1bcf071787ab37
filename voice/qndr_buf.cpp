#include "voice/qndr_buf.h"

#include <stdint.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_mem.h"

namespace {

const int32_t kSmallest = 64;     // below this a buffer takes nothing
const int64_t kTooBigMargin = 21;  // room a message must leave in the buffer to be kept
const char kTooBig[] = "Buf string too big for buffer\n";
const char kReset[] = "Buffer Reset\n";

bool grow(QNDR_buf *buf) {
  int64_t size = static_cast<int64_t>(buf->size) + buf->step;
  if (buf->step < 1 || size > INT32_MAX) return false;
  if (buf->limit >= 0 && size > buf->limit) return false;
  char *text = static_cast<char *>(QNGEN_realloc(buf->text, static_cast<size_t>(size)));
  if (!text) return false;
  memset(text + buf->size, 0, static_cast<size_t>(size - buf->size));
  buf->text = text;
  buf->size = static_cast<int32_t>(size);
  return true;
}

}  // namespace

extern "C" {

QNDR_buf *QNDR_buf_new(int32_t size, int32_t limit) {
  if (size < 1) size = 1;
  QNDR_buf *buf = static_cast<QNDR_buf *>(QNTP_malloc(sizeof(QNDR_buf)));
  if (!buf) return nullptr;
  buf->text = static_cast<char *>(QNTP_malloc(static_cast<size_t>(size)));
  if (!buf->text) {
    QNTP_free(buf);
    return nullptr;
  }
  buf->step = size;
  buf->limit = limit < 0 ? -1 : limit;
  buf->size = size;
  return buf;
}

void QNDR_buf_add(QNDR_buf *buf, const char *text) {
  if (!buf || !buf->text || !text || buf->size < kSmallest) return;
  int64_t used = static_cast<int64_t>(strlen(buf->text));
  int64_t len = static_cast<int64_t>(strlen(text));
  // One growth per addition at most, so that a single huge message cannot take the memory.
  if (used + len + 1 > buf->size) grow(buf);
  if (len + kTooBigMargin > buf->size) {
    text = kTooBig;
    len = static_cast<int64_t>(sizeof kTooBig - 1);
  }
  if (used + len + 1 > buf->size) {
    // The newest message matters most: start again rather than drop it.
    memcpy(buf->text, kReset, sizeof kReset);
    used = static_cast<int64_t>(sizeof kReset - 1);
  }
  memcpy(buf->text + used, text, static_cast<size_t>(len));
  buf->text[used + len] = '\0';
}

const char *QNDR_buf_clear(QNDR_buf *buf) {
  if (!buf || !buf->text) return QNTP_EMPTY_STRING;
  buf->text[0] = '\0';
  return buf->text;
}

const char *QNDR_buf_get(const QNDR_buf *buf) {
  if (!buf || !buf->text) return QNTP_EMPTY_STRING;
  return buf->text;
}

int32_t QNDR_buf_strlen(const QNDR_buf *buf) {
  if (!buf || !buf->text) return 0;
  return static_cast<int32_t>(strnlen(buf->text, static_cast<size_t>(buf->size)));
}

void QNDR_buf_delete(QNDR_buf *buf) {
  if (!buf) return;
  QNTP_free(buf->text);
  QNTP_free(buf);
}

}  // extern "C"
