// G.711 conversions of the audio buffer family: 16-bit linear samples to and from 8-bit mu-law
// and A-law codes, as the wave-file writer and reader use them. The encoders follow ITU-T G.711's
// segment rule with truncation of the dropped bits; the decoders are the standard's tables.
#ifndef QN_AUDIO_QNDR_ABUF_G711_H
#define QN_AUDIO_QNDR_ABUF_G711_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 -> 0xFF, 32767 -> 0x80, -32767 and -32768 -> 0x00.
uint8_t QNDR_abuf_ulaw_sample(int16_t sample);
// 0 -> 0xD5, 32767 -> 0xAA, -32767 and -32768 -> 0x2A.
uint8_t QNDR_abuf_alaw_sample(int16_t sample);
// 0x00 -> -32124, 0x80 -> 32124, 0xFF -> 0.
int16_t QNDR_abuf_ulaw_to_short(uint8_t code);
// 0x00 -> -5504, 0x80 -> 5504, 0xD5 -> 8.
int16_t QNDR_abuf_alaw_to_short(uint8_t code);

#ifdef __cplusplus
}
#endif

#endif
