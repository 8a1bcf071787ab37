// The audio library's operations on the library itself; the voice-level functions of
// qndr_abuf_library.h reach the voice's library and call these.
#ifndef QN_AUDIO_QNDR_ABUF_LIBRARY_INTERNAL_H
#define QN_AUDIO_QNDR_ABUF_LIBRARY_INTERNAL_H

#include <stdint.h>

#include "audio/qndr_abuf_library.h"

namespace qn::alib {

// A name new to the library gets a writable copy of the buffer and a copy of at most dlen bytes
// of the description (dlen < 0: up to the NUL); a name already present, an empty name, a null
// buffer or a library read from an image leave it unchanged. Returns the item count.
int32_t add(QNDR_abuf_library *library, const QNDR_abuf *buf, const char *name, int32_t nlen,
            const char *desc, int32_t dlen);
// The buffer stored under the name (nlen < 0: up to the NUL); null when absent.
QNDR_abuf *get(const QNDR_abuf_library *library, const char *name, int32_t nlen);
int32_t size(const QNDR_abuf_library *library);
// Name and description of item i; the empty text out of range.
const char *name(const QNDR_abuf_library *library, int32_t i);
const char *description(const QNDR_abuf_library *library, int32_t i);

}  // namespace qn::alib

#endif
