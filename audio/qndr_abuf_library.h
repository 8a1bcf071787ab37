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
// A library over its image of size bytes (4-aligned, which must outlive it): descriptions and
// names stay in the image, every item is a read-only buffer over its own image. Null when a
// count, a description, the name dictionary or a buffer image does not fit in size bytes, or the
// dictionary does not name every item.
QNDR_abuf_library *QNDR_abuf_library_new_const(const void *image, uint64_t size);
// Frees every buffer, the descriptions the library owns, the arrays and the name dictionary.
void QNDR_abuf_library_delete(QNDR_abuf_library *library);

// A name new to the voice's library gets a writable copy of the buffer (rate, samples, items and
// delivery marks) and a copy of at most dlen bytes of the description (dlen < 0: up to the NUL);
// a name already present is left as it is. The voice gets a library with its first item. Returns
// the item count after the call; 0 for a null voice.
int32_t QNDR_abuf_library_add(QNDR_voice *voice, const QNDR_abuf *buf, const char *name,
                              int32_t nlen, const char *desc, int32_t dlen);
// The buffer stored under the name (nlen < 0: up to the NUL); null when absent.
QNDR_abuf *QNDR_abuf_library_get(const QNDR_voice *voice, const char *name, int32_t nlen);
int32_t QNDR_abuf_library_size(const QNDR_voice *voice);
// Name and description of item i (0-based); the empty text when i is outside the items.
const char *QNDR_abuf_library_get_name(const QNDR_voice *voice, int32_t i);
const char *QNDR_abuf_library_get_description(const QNDR_voice *voice, int32_t i);

// The image form: the dictionary's pair count + 4 per item + 2 pairs; the bytes; the pairs; the
// image (each returns the position after what it wrote).
uint32_t QNDR_abuf_library_desc_sz(const QNDR_abuf_library *library);
uint64_t QNDR_abuf_library_data_sz(const QNDR_abuf_library *library);
uint32_t *QNDR_abuf_library_fill_desc(const QNDR_abuf_library *library, uint32_t *out);
char *QNDR_abuf_library_fill_data(const QNDR_abuf_library *library, char *out);

#ifdef __cplusplus
}
#endif

#endif
