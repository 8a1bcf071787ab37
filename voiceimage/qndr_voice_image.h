// The voice image: a whole unit-selection voice as one contiguous byte image, the header image
// (voice/qndr_voice_header.h) followed by the voice data, a fixed sequence of parts that each
// have their own reader and writer in the layer that owns them:
//    1 lexicon manager                 10 feature dictionary block: "MVC001\0\0", u32 N, N dicts
//    2 letter-to-sound manager         11 phone block: u32 P, R, A; P records of 18 u32
//  3-9 dictionaries WDICT, SDICT,      12 archiphone rules
//      phones, XDICT, ADICT, MDICT,    13 raw prosody: 544 bytes (180 below LOAD_VERSION 2.25)
//      ODICT                           14 feature manager   15 cost-function manager
//   16 token block: u32 T, K, S; T i32 first indices; T u32 counts; K x W token values;
//      with S, 66T statistics floats
//   17 unit-audio store (one 0 word when the voice has none)
//   18 audio library (from LOAD_VERSION 2.2 on)
// Every part is a multiple of 4 bytes and is read in place; the objects built over an image point
// into it and never free it. Images are in the byte order of the machine that wrote them; the
// description pairs (u32 count, u32 type: 0 bytes, 1 32-bit integers, 2 floats, 3 16-bit
// integers) say how to reverse one element by element.
//
// Reading trusts nothing: every part reader gets only the bytes that are left, counts times
// sizes are formed in 64 bits before anything is read, and a part that does not fit, or does not
// read, sets the voice's error flag and stops the reading (the voice is still returned, and
// callers refuse it by QNDR_voice_error_type). A voice of a higher major version than the
// engine's is not made at all.
//
// A voice that leaves its token vectors (load type 1) or its unit audio (load types 1 and 2) in
// the voice file is read from up to three pieces: the image up to the token vectors (or up to
// the audio), the piece between the token vectors and the audio, and the piece after the audio.
//
// Every loaded or built voice gets the parts table of this layer (QNDR_voiceimage_parts), which
// reaches every manager a voice holds. Every function accepts NULL and answers with its failure
// value.
#ifndef QN_VOICEIMAGE_QNDR_VOICE_IMAGE_H
#define QN_VOICEIMAGE_QNDR_VOICE_IMAGE_H

#include <stdint.h>

#include "voice/qndr_voice.h"
#include "voice/qndr_voice_parts.h"

#ifdef __cplusplus
extern "C" {
#endif

// Engine version: a voice whose MAJOR_VERSION is above it is refused.
#define QNDR_ENGINE_MAJOR_VERSION 6
#define QNDR_ENGINE_MINOR_VERSION 1
#define QNDR_ENGINE_REVISION_NUMBER 0

// A type-0 voice over an image of size bytes, header included. tdat_start is the image offset of
// the first token feature byte. With tdat_in_file the image buffer holds only [0, tdat_start),
// the token vectors (tdat_len bytes) stay in the file and after_tdat holds the after_tdat_sz
// bytes from their end to the unit audio; with audio_in_file alone the image buffer holds
// [0, tdat_start + tdat_len + after_tdat_sz) (after_tdat is then NULL). With audio_in_file the
// audio_len audio bytes stay in the file and after_audio holds the after_audio_sz bytes after
// them. path (kept while anything stays in the file) and offset (of the image in the file) say
// where. On success the voice owns the image and the pieces; on NULL they stay the caller's.
// NULL without an image, for a header that does not read, or a higher major version (three lines
// on the standard error stream).
QNDR_voice *QNDR_voice_new_const_emb_offset(uint64_t size, char *image, uint64_t tdat_start,
                                            char *after_tdat, uint64_t after_tdat_sz,
                                            char *after_audio, uint64_t after_audio_sz,
                                            const char *path, int32_t tdat_in_file,
                                            uint64_t tdat_len, int32_t audio_in_file,
                                            uint64_t audio_len, int64_t offset);
// The same with the whole image in memory (no pieces, no path, offset 0).
QNDR_voice *QNDR_voice_new_const(char *image, uint64_t size);

// Bytes of the voice data (the image without its header), and through the optional outs the
// offsets within the voice data of the first and past-the-last byte of the token feature vectors
// and of the unit audio (the header's VOICE_TDAT_START, _END, VOICE_AUDIO_START, _END). A voice
// read from an image is measured in the layout of its LOAD_VERSION; 0 for NULL.
uint64_t QNDR_voice_data_sz(const QNDR_voice *voice);
uint64_t QNDR_voice_data_sz_offsets(const QNDR_voice *voice, uint32_t *tdat_start,
                                    uint32_t *tdat_end, int64_t *audio_start,
                                    int64_t *audio_end);
// The description pairs of the voice data, in image order.
uint32_t QNDR_voice_desc_sz(const QNDR_voice *voice);
uint32_t *QNDR_voice_fill_desc(const QNDR_voice *voice, uint32_t *out);
// n zeroed pairs of two u32 (NULL when memory runs out); freed with QNDR_voice_desc_delete.
uint32_t *QNDR_voice_desc_new(uint32_t n);
void QNDR_voice_desc_delete(uint32_t *desc);
// Writes the voice data (QNDR_voice_data_sz bytes; a zeroed buffer is expected, since padding is
// skipped); returns the position after it. A part the voice lacks is written as the empty one.
// Refused (out returned) for a voice whose token vectors stay in its file.
char *QNDR_voice_fill_data(const QNDR_voice *voice, char *out);

// Image buffers: size zeroed bytes (NULL when memory runs out), and their release.
char *QNDR_voice_data_new(uint64_t size);
void QNDR_voice_data_delete(char *data);
// The image; the mapped flag; the after-token and after-audio pieces.
char *QNDR_voice_data(const QNDR_voice *voice);
int QNDR_voice_data_set_memmap(QNDR_voice *voice, int32_t mapped);
int32_t QNDR_voice_data_memmap(const QNDR_voice *voice);
// A mapped image: the page-aligned start and length of its mapping, which the voice unmaps.
int QNDR_voice_data_set_mapping(QNDR_voice *voice, char *base, uint64_t length);
char *QNDR_voice_data_psttdat(const QNDR_voice *voice);
char *QNDR_voice_data_pstaudio(const QNDR_voice *voice);

// Before a voice being built is saved: the header's layout values from QNDR_voice_data_sz_offsets
// and QNDR_voice_desc_sz, and its size from its values. 1, 0 when the header cannot change or the
// token vectors end past 2^31 - 1 bytes (the header keeps their offsets as 32-bit decimals).
int QNDR_voice_header_finalise(QNDR_voice *voice);

// The parts table of every layer below this one: unit selection, unit audio, the audio buffer,
// library and tracks. QNDR_voiceimage_register_parts fills those entries of a table and leaves
// the others; QNDR_voiceimage_parts is a static table of them, which the readers install.
void QNDR_voiceimage_register_parts(QNDR_voice_parts *parts);
const QNDR_voice_parts *QNDR_voiceimage_parts(void);

#ifdef __cplusplus
}
#endif

#endif
