// The unit-audio codec (codec 8 of the unit-audio store): a transform codec of 16-bit speech
// with fixed frame sizes, one or two channels, constant or variable bit rate. This is the whole
// interface the store and the voice tools use.
//
// Modes describe the band layout and the transform of one sample rate and frame size. They are
// made once per (rate, frame size) for the whole process and shared read-only by every encoder
// and decoder of any thread: quenlt_mode_create hands out that shared mode, and
// quenlt_mode_destroy leaves it in place (it outlives every state made on it).
//
// Encoders and decoders are single allocations, used by one thread at a time; frames are coded
// in order, each depending on the state the previous one left. Coding a frame allocates nothing.
//
// Results: 0 or a byte count on success, a negative QUENLT_ code otherwise. Every function
// tolerates a null state or mode (QUENLT_BAD_ARG, 0 or null).
//
// The decoder's spectral outputs: with a band output installed (QNDR_set_bands), each decoded
// frame leaves its band amplitudes (channel 0, bands 0 .. effEnd - 1) followed by the frame's
// short-block count (0 for one long block) in that buffer, and its unit-norm band shapes (the
// normalised MDCT coefficients of channel 0, short blocks interleaved) in the MDCT output
// (QNDR_set_mdcts), instead of audio. The caller owns both buffers and frees them with
// QNTP_free; the decoder never frees them, and a reset keeps them.
#ifndef QN_CODEC_QUENLT_H
#define QN_CODEC_QUENLT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QUENLTMode QUENLTMode;
typedef struct QUENLTEncoder QUENLTEncoder;
typedef struct QUENLTDecoder QUENLTDecoder;

// Result codes.
#define QUENLT_OK 0
#define QUENLT_BAD_ARG -1
#define QUENLT_INVALID_MODE -2
#define QUENLT_INTERNAL_ERROR -3
#define QUENLT_CORRUPTED_DATA -4
#define QUENLT_UNIMPLEMENTED -5
#define QUENLT_INVALID_STATE -6
#define QUENLT_ALLOC_FAIL -7

// Requests of quenlt_mode_info.
#define QUENLT_GET_LOOKAHEAD 1001
#define QUENLT_GET_SAMPLE_RATE 1003
#define QUENLT_GET_BITSTREAM_VERSION 2000
#define QUENLT_BITSTREAM_VERSION 0x80000010

// Requests of quenlt_encoder_ctl and quenlt_decoder_ctl (an int value unless said otherwise).
#define QUENLT_GET_MODE 1             // QUENLTMode ** (const) to write the mode through
#define QUENLT_SET_COMPLEXITY 2       // 0 .. 10 (encoder)
#define QUENLT_SET_PREDICTION 4       // 0 .. 2; 0 forces intra energy coding (encoder)
#define QUENLT_SET_BITRATE 6          // above 500; capped at 260000 per channel (encoder)
#define QUENLT_RESET_STATE 8          // no value
#define QUENLT_SET_VBR_CONSTRAINT 10  // encoder
#define QUENLT_SET_VBR 12             // encoder
#define QUENLT_SET_INPUT_CLIPPING 14  // encoder
#define QUENLT_SET_START_BAND 10000   // 0 <= value < nbEBands
#define QUENLT_SET_END_BAND 10001     // 1 <= value <= nbEBands
#define QUENLT_SET_CHANNELS 10002     // stream channels, 1 or 2

// Frames never exceed this many bytes.
#define QUENLT_MAX_FRAME_BYTES 1275

// The mode of Fs Hz (8000 .. 96000) and frame_size samples (40 .. 1024, even); null with
// *error (may be null) set to QUENLT_BAD_ARG for an unsupported rate or size, QUENLT_INVALID_MODE
// for frames under 1 ms, short blocks over 1/300 s, a transform size with a prime factor above
// 5, or lack of memory.
QUENLTMode *quenlt_mode_create(int32_t Fs, int frame_size, int *error);
// Modes are shared for the life of the process: nothing is freed.
void quenlt_mode_destroy(QUENLTMode *mode);
// QUENLT_GET_LOOKAHEAD (the overlap), QUENLT_GET_SAMPLE_RATE, QUENLT_GET_BITSTREAM_VERSION into
// *value; QUENLT_UNIMPLEMENTED for any other request.
int quenlt_mode_info(const QUENLTMode *mode, int request, int32_t *value);

// Bytes of a state for the mode (or the built-in 48 kHz mode) and channel count; 0 when either
// is invalid.
int quenlt_encoder_get_size_custom(const QUENLTMode *mode, int channels);
int quenlt_encoder_get_size(int channels);
// A new encoder; null with *error = QUENLT_BAD_ARG for channels other than 1 and 2 (or a rate
// other than 48000, 24000, 16000, 12000 and 8000 for the by-rate form, which codes on the
// built-in mode with input upsampling), QUENLT_ALLOC_FAIL for a null mode or no memory.
QUENLTEncoder *quenlt_encoder_create_custom(const QUENLTMode *mode, int channels, int *error);
QUENLTEncoder *quenlt_encoder_create(int32_t sampling_rate, int channels, int *error);
// The same in caller memory of the size above (returned; null on failure).
QUENLTEncoder *quenlt_encoder_init_custom(QUENLTEncoder *st, const QUENLTMode *mode, int channels,
                                          int *error);
QUENLTEncoder *quenlt_encoder_init(QUENLTEncoder *st, int32_t sampling_rate, int channels, int *error);
void quenlt_encoder_destroy(QUENLTEncoder *st);
// Encodes frame_size samples per channel (interleaved) into at most nbCompressedBytes bytes
// (2 .. 1275; more is treated as 1275); returns the frame's byte count or a negative code.
int quenlt_encode(QUENLTEncoder *st, const int16_t *pcm, int frame_size, unsigned char *compressed,
                  int nbCompressedBytes);
int quenlt_encode_with_ec(QUENLTEncoder *st, const int16_t *pcm, int frame_size, unsigned char *compressed,
                          int nbCompressedBytes);
// The same with float samples of nominal range +-1.
int quenlt_encode_float(QUENLTEncoder *st, const float *pcm, int frame_size, unsigned char *compressed,
                        int nbCompressedBytes);
int quenlt_encode_with_ec_float(QUENLTEncoder *st, const float *pcm, int frame_size,
                                unsigned char *compressed, int nbCompressedBytes);
int quenlt_encoder_ctl(QUENLTEncoder *st, int request, ...);

int quenlt_decoder_get_size_custom(const QUENLTMode *mode, int channels);
int quenlt_decoder_get_size(int channels);
QUENLTDecoder *quenlt_decoder_create_custom(const QUENLTMode *mode, int channels, int *error);
QUENLTDecoder *quenlt_decoder_create(int32_t sampling_rate, int channels, int *error);
QUENLTDecoder *quenlt_decoder_init_custom(QUENLTDecoder *st, const QUENLTMode *mode, int channels,
                                          int *error);
QUENLTDecoder *quenlt_decoder_init(QUENLTDecoder *st, int32_t sampling_rate, int channels, int *error);
void quenlt_decoder_destroy(QUENLTDecoder *st);
// Decodes one frame of len bytes (0 .. 1275) into frame_size samples per channel; null data or
// a length of 0 or 1 conceals a lost frame. 0 on success; QUENLT_BAD_ARG for a length outside
// 0 .. 1275, null output or an unfit frame size; QUENLT_CORRUPTED_DATA for more stream channels
// than decoder channels, a set post-filter flag, or a frame whose symbols run past its end
// (the output then holds the decoded audio nonetheless). The decoder reads only data[0 .. len-1].
int quenlt_decode(QUENLTDecoder *st, const unsigned char *data, int len, int16_t *pcm, int frame_size);
int quenlt_decode_with_ec(QUENLTDecoder *st, const unsigned char *data, int len, int16_t *pcm,
                          int frame_size);
int quenlt_decode_float(QUENLTDecoder *st, const unsigned char *data, int len, float *pcm, int frame_size);
int quenlt_decode_with_ec_float(QUENLTDecoder *st, const unsigned char *data, int len, float *pcm,
                                int frame_size);
int quenlt_decoder_ctl(QUENLTDecoder *st, int request, ...);

// The number of values the band output receives per frame: the mode's effEBands + 1.
int QNDR_celt_no_bands(const QUENLTDecoder *st);
// Installs a new zero-filled band output of effEBands + 1 floats and returns it (an earlier one
// is replaced, not freed); null when memory runs out.
float *QNDR_set_bands(QUENLTDecoder *st);
// Installs a new zero-filled MDCT output of size floats (the frame size decoded with) and
// returns it; a frame never writes more than size values into it.
float *QNDR_set_mdcts(QUENLTDecoder *st, int size);

// "success", "invalid argument", ... for the codes above, "unknown error" for any other.
const char *quenlt_strerror(int error);

#ifdef __cplusplus
}
#endif

#endif
