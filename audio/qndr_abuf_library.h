// Audio library of a voice: named, described audio buffers (recordings with their transcriptions)
// stored in the voice image and played instead of synthesis when the input names one.
//
// Item i (0-based) has the name dictionary's index i + 1. The voice owns its library; the library
// owns its audio buffers. A library built by adding owns writable copies of the buffers and of
// the descriptions; a library read over an image keeps its names and descriptions in the image
// and makes every item a read-only buffer over its own image.
//
// Image: u32 count C; the C descriptions, NUL-terminated, in item order; zero padding to a
// multiple of 4; the name dictionary's image; the C audio-buffer images in item order.
// Description pairs: (1, 32-bit integers), (description bytes rounded up to 4, bytes), the
// dictionary's pairs, then the four pairs of each buffer.
//
// The operations that take a voice use the voice's library; all accept null and then give the
// empty result.
#ifndef QN_AUDIO_QNDR_ABUF_LIBRARY_H
#define QN_AUDIO_QNDR_ABUF_LIBRARY_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "foundation/qntp_dict.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_voice QNDR_voice;

typedef struct QNDR_abuf_library {
  QNTP_dict *names;        // names to 1-based indices
  QNDR_abuf **items;
  char **descriptions;
  int32_t count;
  int32_t capacity;
  int32_t owns_descriptions;  // built by adding; 0 when the descriptions lie in an image
} QNDR_abuf_library;

// An empty library with room for 100 entries.
QNDR_abuf_library *QNDR_abuf_library_new(void);
void QNDR_abuf_library_delete(QNDR_abuf_library *library);

#ifdef __cplusplus
}
#endif

#endif
