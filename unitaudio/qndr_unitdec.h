// The unit-audio decoder: the one decoder a spurt keeps for the coded store of its voice,
// whichever codec the store uses. Each coded codec implements the same operations (make,
// reset, decode, delay, frame size, whether the last decode failed, delete) in its own family, qndr_celt.h for the unit-audio
// codec (codec 8) and qndr_opus.h for Opus (codec 16), and publishes them as a
// QNDR_unitdec_codec; the store and the concatenation call only the QNDR_unitdec_ functions, so
// neither branches on the codec.
//
//     QNDR_unitdec *d = QNDR_unitdec_new(store->codec, store->srate);
//     int32_t at = QNDR_unitdec_decode(d, stream, length, start, extent, buffer);
//     ...
//     QNDR_unitdec_reset(d);    // before the next stretch: the state of a new decoder
//     QNDR_unitdec_delete(d);
//
// The stream format, the warm-up before start and the result of a decode are the codec
// families' (qndr_opus.h): the position in the stretch of the buffer's first new sample,
// negative while the decoder delay is not covered. Every function accepts a null decoder and
// answers 0 (null for new).
#ifndef QN_UNITAUDIO_QNDR_UNITDEC_H
#define QN_UNITAUDIO_QNDR_UNITDEC_H

#include <stdint.h>

#include "audio/qndr_abuf.h"

#ifdef __cplusplus
extern "C" {
#endif

// One codec's implementation. `make` gets the store's codec id and rate and returns the codec's
// own decoder object, or null when it cannot be made; the other operations take that object.
typedef struct QNDR_unitdec_codec {
  int32_t codec;  // the store's codec id this implementation decodes
  void *(*make)(int32_t codec, int32_t rate);
  int (*reset)(void *decoder);
  int32_t (*decode)(void *decoder, const unsigned char *stream, int32_t length, int32_t start,
                    int32_t extent, QNDR_abuf *buffer);
  int32_t (*delay)(const void *decoder);
  int32_t (*frame_size)(const void *decoder);
  int32_t (*failed)(const void *decoder);
  void (*destroy)(void *decoder);
} QNDR_unitdec_codec;

typedef struct QNDR_unitdec {
  const QNDR_unitdec_codec *impl;  // the codec's operations
  void *decoder;                   // its decoder object (QNDR_celtdec or QNDR_opusdec), owned
  int32_t codec;                   // 8 or 16
  int32_t srate;                   // the rate it was made for
} QNDR_unitdec;

// A decoder for a coded store's codec (8 or 16) and rate; null for any other codec, or when the
// codec cannot make one at the rate (the codec family reports why).
QNDR_unitdec *QNDR_unitdec_new(int32_t codec, int32_t rate);
// Frees the decoder with its codec's object; null is a no-op.
void QNDR_unitdec_delete(QNDR_unitdec *decoder);
// Returns the decoder to the state of a new one; 1, 0 when the codec refuses.
int QNDR_unitdec_reset(QNDR_unitdec *decoder);
// Decodes the frames of a stream of `length` bytes that cover `extent` samples from sample
// `start` of the stretch (extent 0: to the end of the stream) into the buffer, as the codec's
// own decode does; the position in the stretch of the first sample written.
int32_t QNDR_unitdec_decode(QNDR_unitdec *decoder, const unsigned char *stream, int32_t length,
                            int32_t start, int32_t extent, QNDR_abuf *buffer);
// Samples of the codec's delay, and of one frame, at the decoder's rate.
int32_t QNDR_unitdec_delay(const QNDR_unitdec *decoder);
int32_t QNDR_unitdec_frame_size(const QNDR_unitdec *decoder);
// 1 when the last decode met a frame the codec refused or a stream cut short (the codec family
// reported it), else 0.
int32_t QNDR_unitdec_failed(const QNDR_unitdec *decoder);

#ifdef __cplusplus
}
#endif

#endif
