// Unit-audio codec coding of unit audio (codec 8 of the store): the encoder a store being built
// codes its stretches with, and the decoder a spurt keeps to turn a coded stretch, or the part of
// it that covers a range of samples, back into samples in an audio buffer, or, in the spectral
// mode, into the band amplitudes and normalised transform coefficients of each frame.
//
// Frame sizes and bit rates by sample rate (frame samples, kbit/s): 8000 Hz 160/24, 16000 Hz
// 320/30, 22050 Hz 480/36, 32000 Hz 640/48, 44100 Hz 864/58, 48000 Hz 960/64, any other 512/48.
// Bytes per frame is the nominal frame size at the bit rate ((kbit/s x 1000 x frame / rate + 4)
// / 8, or 255 when that is 2044 or more before the division). The decoder delay is the mode's
// overlap: (frame >> LM) rounded down to a multiple of 4, LM being 3, 2, 1 or 0 as the frame
// covers at least 1/75, 1/150, 1/300 s or less.
//
// The stream format is Opus's (qndr_opus.h): length byte and payload per frame, floor(S / frame)
// + 1 frames for S samples. Modes are the codec's own, shared process-wide.
//
// Messages go to the standard error stream as lines beginning "ERROR: ". Every function accepts
// a null object.
#ifndef QN_UNITAUDIO_QNDR_CELT_H
#define QN_UNITAUDIO_QNDR_CELT_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "codec/quenlt.h"
#include "unitaudio/qndr_unitdec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_celtenc {
  QUENLTEncoder *state;     // null when creation failed or the codec is not 8
  int32_t frame_size;
  int16_t *frame;           // one frame of samples
  unsigned char *out;       // the output stream
  int64_t out_cap;          // its capacity in bytes (2 x rate after each reset)
  int64_t out_used;         // bytes used
  int32_t complexity;
  int32_t codec;
  int32_t srate;
  QUENLTMode *mode;         // shared mode
  int32_t bytes_per_frame;
} QNDR_celtenc;

typedef struct QNDR_celtdec {
  QUENLTDecoder *state;
  int32_t frame_size;
  unsigned char *payload;   // 2 x frame size bytes
  int32_t codec;
  int32_t srate;
  int32_t delay;            // samples
  QUENLTMode *mode;         // shared mode
  // The spectral mode: band values per frame and the band and transform outputs installed on
  // the codec (owned); null otherwise.
  int32_t nbands;
  float *bands;
  float *mdcts;
  int16_t *scratch;         // one frame of discarded samples in the spectral mode
  int32_t failed;           // 1 when the last decode met a frame the codec refused or a stream
                            // cut short (what was decoded before it is in the buffer)
} QNDR_celtdec;

// The encoder of the rate at the table's bit rate.
QNDR_celtenc *QNDR_celtenc_new(int32_t complexity, int32_t codec, int32_t rate);
// An encoder at kbps kbit/s with the complexity. Null only when memory runs out; with a codec
// other than 8 or a failed creation or request (reported), an object without codec state that
// encodes nothing.
QNDR_celtenc *QNDR_celtenc_new_bitrate(int32_t complexity, int32_t codec, int32_t rate,
                                       int32_t kbps);
void QNDR_celtenc_delete(QNDR_celtenc *encoder);

// A decoder of the rate, or null when the codec cannot make it (reported); with a codec other
// than 8 an object without codec state.
QNDR_celtdec *QNDR_celtdec_new(int32_t codec, int32_t rate);
void QNDR_celtdec_delete(QNDR_celtdec *decoder);
// Returns the decoder to the state of a new one; installed outputs stay. 1, 0 without state.
int QNDR_celtdec_reset(QNDR_celtdec *decoder);
// Installs the band output and a transform output of one frame (the spectral mode) unless they
// are installed. 1, 0 without codec state or memory.
int QNDR_celtdec_set_spectral(QNDR_celtdec *decoder);

// As QNDR_audmgr_opus_encode (qndr_opus.h), with "ERROR: Celt failed with message '%s' while
// encoding. Aborting.\n".
int QNDR_audmgr_celt_encode(QNDR_celtenc *encoder, const int16_t *samples, int64_t byte_count);
const unsigned char *QNDR_audmgr_celt_encode_compressed(const QNDR_celtenc *encoder);
int64_t QNDR_audmgr_celt_encode_compressed_filled(const QNDR_celtenc *encoder);

// As QNDR_audmgr_opus_decode (qndr_opus.h); a frame the codec refuses, or a length byte past the
// stream, ends the decoding with "ERROR: Celt decode error, corrupted stream?\n" and sets the
// decoder's failed flag. In the spectral
// mode each frame's samples are discarded: when the buffer has its band array, the frame's
// transform coefficients go to its coefficient array, its band values to the band array and the
// running coefficient total to the frame-end array, and the limit counts coefficients.
int32_t QNDR_audmgr_celt_decode(QNDR_celtdec *decoder, const unsigned char *stream,
                                int32_t length, int32_t start, int32_t extent, QNDR_abuf *buffer);
int32_t TEMP_celt_decode_test(QNDR_celtdec *decoder, const QNDR_celtenc *encoder,
                              QNDR_abuf *buffer);

// The unit-audio decoder's operations for codec 8 (qndr_unitdec.h), over the functions above.
extern const QNDR_unitdec_codec QNDR_celtdec_codec;
// The codec's own decoder behind a unit-audio decoder of codec 8, for the spectral mode
// (QNDR_celtdec_set_spectral) and its band count; null for another codec or a null decoder.
QNDR_celtdec *QNDR_unitdec_celtdec(QNDR_unitdec *decoder);

#ifdef __cplusplus
}
#endif

#endif
