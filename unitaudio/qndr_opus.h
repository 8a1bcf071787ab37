// Opus coding of unit audio: the encoder a store being built codes its stretches with, and the
// decoder a spurt keeps to turn a coded stretch, or the part of it that covers a range of
// samples, back into samples in an audio buffer.
//
// Frame sizes and bit rates by sample rate (frame samples, kbit/s): 8000 Hz 160/16, 16000 Hz
// 320/24, 22050 Hz 480/30, 32000 Hz 640/36, 44100 Hz 864/42, 48000 Hz 960/48, any other 512/48.
// Bytes per frame, the most one frame may take, is twice the nominal frame size at the bit rate
// ((kbit/s x frame x 2000 / rate + 4) / 8, or 255 when that is 2044 or more before the division).
// libopus's standard interface serves rates below 50000 Hz other than 32000 and 44100 Hz, its
// custom-mode interface those two and every higher rate. Rates neither can serve are refused
// when an encoder or decoder is made: every standard-interface rate but 8000, 16000 and 48000 Hz
// (22050 Hz is no Opus rate, the 512-sample frames of 12000 and 24000 Hz no Opus frame), 32000
// Hz (libopus's custom decoder misreads its own frames there and speech comes out saturated) and
// every rate of 50000 Hz or more (libopus's custom decoder aborts there). What is left: 8000,
// 16000, 44100 and 48000 Hz.
//
// Stream (one per coded stretch, no header): frames one after the other, each a length byte n
// and n bytes of payload. A stretch of S samples gives floor(S / frame) + 1 frames, the last one
// holding the S mod frame remaining samples followed by zeros.
//
// Custom modes are made once per rate for the whole process and shared; the decoder delay is
// asked once per rate and remembered (both under a lock). An encoder belongs to the thread that
// builds a voice, a decoder to the thread that drives its spurt.
//
// Messages go to the standard error stream as lines beginning "ERROR: ". Every function accepts
// a null object.
#ifndef QN_UNITAUDIO_QNDR_OPUS_H
#define QN_UNITAUDIO_QNDR_OPUS_H

#include <opus/opus_custom.h>
#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "unitaudio/qndr_unitdec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_opusenc {
  void *state;              // OpusEncoder, or OpusCustomEncoder when mode is set; null when
                            // creation failed, the rate is refused or the codec is not 8 or 16
  int32_t frame_size;
  int16_t *frame;           // one frame of samples
  unsigned char *out;       // the output stream
  int64_t out_cap;          // its capacity in bytes (2 x rate after each reset)
  int64_t out_used;         // bytes used
  int32_t complexity;
  int32_t codec;
  int32_t srate;
  OpusCustomMode *mode;     // shared custom mode; null for the standard interface
  int32_t bytes_per_frame;
} QNDR_opusenc;

typedef struct QNDR_opusdec {
  void *state;              // OpusDecoder, or OpusCustomDecoder when mode is set
  int32_t frame_size;
  unsigned char *payload;   // 2 x frame size bytes
  int32_t codec;
  int32_t srate;
  int32_t delay;            // samples
  OpusCustomMode *mode;     // shared custom mode; null for the standard interface
  int32_t failed;           // 1 when the last decode met a frame the codec refused or a stream
                            // cut short (what was decoded before it is in the buffer)
} QNDR_opusdec;

// The encoder of the rate at the table's Opus bit rate.
QNDR_opusenc *QNDR_opusenc_new(int32_t complexity, int32_t codec, int32_t rate);
// An encoder at kbps kbit/s: constant bit rate, voice signal, the complexity. Null only when
// memory runs out; with a codec other than 8 or 16, a refused rate or a failed creation or
// request (reported), an object without codec state that encodes nothing.
QNDR_opusenc *QNDR_opusenc_new_bitrate(int32_t complexity, int32_t codec, int32_t rate,
                                       int32_t kbps);
void QNDR_opusenc_delete(QNDR_opusenc *encoder);

// A decoder of the rate, or null when the rate is refused or libopus cannot make it (reported);
// with a codec other than 8 or 16 an object without codec state.
QNDR_opusdec *QNDR_opusdec_new(int32_t codec, int32_t rate);
void QNDR_opusdec_delete(QNDR_opusdec *decoder);
// Returns the decoder to the state of a new one (libopus's reset). 1, 0 without codec state or
// when libopus refuses.
int QNDR_opusdec_reset(QNDR_opusdec *decoder);

// Codes byte_count / 2 samples into the encoder's output stream, replacing what it held. 1 when
// every frame was coded; 0 (the stream then empty) without codec state, for a negative count, or
// when a frame fails ("ERROR: Opus failed with message '%s' while encoding. Aborting.\n").
int QNDR_audmgr_opus_encode(QNDR_opusenc *encoder, const int16_t *samples, int64_t byte_count);
const unsigned char *QNDR_audmgr_opus_encode_compressed(const QNDR_opusenc *encoder);
int64_t QNDR_audmgr_opus_encode_compressed_filled(const QNDR_opusenc *encoder);

// Decodes the frames of a stream of `length` bytes that cover `extent` samples from sample start
// of the stretch (extent 0: to the end of the stream) into the buffer, from 20 frames before
// start on (decoding stops after the frame that takes the buffer beyond extent + 21 frames), and
// returns the position in the stretch of the first sample it wrote (negative while the decoder
// delay is not covered; -delay for a stream of length 0 or less). A buffer of another rate takes
// the decoder's ("ERROR: ab->rate %d != %d\n") and is cleared. A frame libopus cannot decode, or
// a length byte that runs past the stream, ends the decoding ("ERROR: Opus decode error '%s',
// corrupted stream?\n") with the samples decoded so far kept, and sets the decoder's failed flag
// (which every decode clears first). 0 for a null decoder or buffer or a decoder without codec
// state.
int32_t QNDR_audmgr_opus_decode(QNDR_opusdec *decoder, const unsigned char *stream,
                                int32_t length, int32_t start, int32_t extent, QNDR_abuf *buffer);
// The encoder's whole output stream decoded into the buffer (start 0, end 0).
int32_t TEMP_opus_decode_test(QNDR_opusdec *decoder, const QNDR_opusenc *encoder,
                              QNDR_abuf *buffer);

// The unit-audio decoder's operations for codec 16 (qndr_unitdec.h), over the functions above.
extern const QNDR_unitdec_codec QNDR_opusdec_codec;

#ifdef __cplusplus
}
#endif

#endif
