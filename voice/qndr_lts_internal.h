// What the letter-to-sound model, its manager and the search share: model selection, the growth
// of the search record's buffers and appending to the result.
#ifndef QN_VOICE_QNDR_LTS_INTERNAL_H
#define QN_VOICE_QNDR_LTS_INTERNAL_H

#include <stdint.h>

#include "foundation/qntp_mem.h"
#include "voice/qndr_lts.h"

namespace qn::voice {

// The voice's model of that name; the first model for a name of length 0 or one the manager
// lacks; NULL without a manager or a first model.
QNDR_lts *lts_select(const QNDR_voice *voice, const char *name, int32_t length);

// Room for need elements in *buffer of *cap elements, growing to a multiple of step; false when
// memory runs out or need passes the 32-bit counts (the buffer is then as it was).
template <class T>
bool lts_grow(T **buffer, int32_t *cap, int64_t need, int32_t step) {
  if (need <= *cap && *buffer) return true;
  int64_t want = (need + step - 1) / step * step;
  if (want < step) want = step;
  if (want > INT32_MAX) return false;
  void *grown = QNGEN_realloc(*buffer, sizeof(T) * static_cast<size_t>(want));
  if (!grown) return false;
  *buffer = static_cast<T *>(grown);
  *cap = static_cast<int32_t>(want);
  return true;
}

// Appends len bytes of text to the result: one blank first unless the result is empty or the
// text begins with "1". Nothing for an empty text. False when memory runs out.
bool lts_append(QNDR_lts_search *search, const char *text, int32_t len);

}  // namespace qn::voice

#endif
