// The unit-audio store of a unit-selection voice: the recorded speech of the voice data base, one
// stretch per recorded utterance named by its recording id, kept as 16-bit PCM (codec 0), coded
// with the unit-audio codec (codec 8) or with Opus (codec 16). Codecs 1, 2 and 3 are accepted but
// keep no audio: a stretch added to them stores only its name and two values.
//
// A store is built (QNDR_audmgr_new_empty or QNDR_audmgr_add_audmgr, then stretches added until
// the count reaches the capacity, then written with the voice image) or read from its image with
// the voice, and is then read-only and shared by every spurt of every channel: each spurt
// retrieves with its own decoder, scratch buffer and voice-file handle. A PCM store of more than
// 2^29 samples keeps its audio in a temporary file "/tmp/orvanelle_audio_XXXXXX" mapped shared;
// the voice releases it (QNDR_audmgr_release_file: unmap, close, remove).
//
// Retrieval puts a stretch, or for a coded store the frames of it that cover a requested range
// (from 20 frames before the start, for the codec's warm-up), into a scratch buffer, and tells
// through the spurt's decode offset where in the stretch the buffer's first sample lies. A PCM
// stretch is handed over without a copy (the buffer points into the store, not owning it) unless
// it has to be read from the voice file; nothing ever writes into the store's audio.
//
// Image (32-bit words in the writer's byte order, from a 4-aligned start; U stretches, D the
// audio size in samples for PCM and in bytes otherwise): U, D, rate, codec; U offsets; U
// lengths; U values A; U values B (floats); the audio (2D or D bytes); zero padding to 4; the
// name dictionary's image. An absent store is one 32-bit 0. Every count, offset and length is
// checked against the image's bytes before use.
//
// The store's messages go to the voice's error buffer; the codecs' to the standard error stream.
// Every function accepts null arguments and answers with its failure value.
#ifndef QN_UNITAUDIO_QNDR_AUDMGR_H
#define QN_UNITAUDIO_QNDR_AUDMGR_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "foundation/qntp_dict.h"
#include "unitaudio/qndr_celt.h"
#include "unitaudio/qndr_opus.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_AUDMGR_CODEC {
  QNDR_AUDMGR_CODEC_PCM = 0,
  QNDR_AUDMGR_CODEC_CELT = 8,
  QNDR_AUDMGR_CODEC_OPUS = 16,
} QNDR_AUDMGR_CODEC;

// PCM stores above this many samples live in a mapped temporary file.
#define QNDR_AUDMGR_MAP_THRESHOLD 536870912LL
#define QNDR_AUDMGR_TMP_TEMPLATE "/tmp/orvanelle_audio_XXXXXX"

// The control block: how the concatenation joins units (all zero but the warp limits, 1.1 and
// 0.9, when a store is made or read).
typedef struct QNDR_audmgr_ctrl {
  int32_t smoothing;   // 0 smoothed, voiced where possible; 2 smoothed, never voiced; else off
  int32_t reserved[2];
  float max_warp;      // limits of the time-warp factors of a voiced join
  float min_warp;
  int32_t legacy;      // non-zero: the earlier concatenation
  int32_t dump;        // non-zero: concatenation data to a dump file
  float cc_window;     // seconds; non-zero: cross-correlation joins with this overlap
  float cc_range;      // seconds searched on both sides of such a join
  int32_t track_mode;  // non-zero: joins on float tracks; 3 also decodes codec 8 spectrally
} QNDR_audmgr_ctrl;

#define QNDR_AUDMGR_MAPPED_BLOCKS 8

typedef struct QNDR_audmgr {
  int32_t built;         // 1: made empty and filled here (owns arrays and audio); 0: over an image
  int32_t codec;
  int32_t capacity;      // stretches the store can hold
  int32_t count;         // stretches held
  int64_t audio_cap;     // samples (PCM) or bytes (coded) the audio area holds
  int64_t audio_sz;      // used
  QNTP_dict *names;      // stretch i has id i + 1
  uint32_t *offsets;     // per stretch: first sample or byte in the audio area
  uint32_t *lengths;     // per stretch: samples or bytes
  float *val_a;          // per stretch: kept in the image, not used by synthesis
  float *val_b;
  int32_t srate;
  int16_t *pcm;          // codec 0
  unsigned char *coded;  // codecs 8 and 16: the streams one after the other
  QNDR_audmgr_ctrl ctrl;
  QNDR_celtenc *celtenc;  // codec 8, owned
  QNDR_opusenc *opusenc;  // codec 16, owned
  int64_t file_offset;    // first audio byte in the voice file when the audio stays there
  int32_t tmp_fd;         // descriptor of the file behind a large PCM area; -1 when none
  int64_t mapped_sz;      // bytes of that mapping
  char tmp_path[32];
  int32_t audio_in_file;  // the audio stays in the voice file (read per retrieval)
  // Audio read in place from a mapped voice file: the blocks of it (2 MiB each) mapped since the
  // store last let go of its pages (qndr_audmgr.cpp).
  uintptr_t mapped_blocks[QNDR_AUDMGR_MAPPED_BLOCKS];
  int32_t n_mapped_blocks;
} QNDR_audmgr;

// --- Building ----------------------------------------------------------------------------------

// An empty store being built with room for `capacity` stretches and `audio_capacity` samples
// (PCM) or bytes (coded); coded stores get their encoder (complexity 10 at the rate). Null for a
// codec outside 0, 1, 2, 3, 8, 16, a negative capacity, or when memory or the temporary file
// cannot be had.
QNDR_audmgr *QNDR_audmgr_new_empty(int32_t codec, int32_t capacity, int64_t audio_capacity,
                                   int32_t rate);
// Replaces the voice's store (released and freed) by a new empty one; returns it, or null (the
// voice then has none).
QNDR_audmgr *QNDR_audmgr_add_audmgr(QNDR_voice *voice, int32_t codec, int32_t capacity,
                                    int64_t audio_capacity, int32_t rate);
// Adds a stretch of byte_count / 2 samples under the name (length < 0: up to the NUL), coded for
// a coded store. 1, or 0 when refused: no store, a store read from an image, a full store, a name
// that is empty or already present, audio that does not fit ("Audmgr: ran out of Celt
// compression buffer: ", "Audmgr: ran out of Opus compression buffer: " or "Audmgr: ran out of
// PCM buffer: ", the name and " not added\n"), or a failed encoding ("Audmgr: could not encode: "
// name " not added\n"). A refused stretch leaves nothing behind.
int QNDR_audmgr_addspt(QNDR_voice *voice, const char *name, int32_t name_length,
                       const int16_t *samples, int64_t byte_count, float value_a, float value_b);
// Adds an already coded stream of byte_count bytes: a codec other than the store's is refused with
// "Audmgr: codec mismatch\n", a stream that does not fit with "Audmgr: ran out of compression
// buffer: " name " not added\n". For a PCM store the bytes are samples, as QNDR_audmgr_addspt.
int QNDR_audmgr_addspt_enc(QNDR_voice *voice, int32_t codec, const char *name,
                           int32_t name_length, const unsigned char *stream, int64_t byte_count,
                           float value_a, float value_b);

// --- Reading and writing the image ------------------------------------------------------------

// The store over its image. size is the bytes the image has from `image` on; when the voice
// leaves its audio in the voice file, the image holds the words and arrays only, the audio is at
// the voice's audio offset in the file, and the dictionary is the start of the after-audio piece
// of post_size bytes. Null when the image holds no stretch, is not 4-aligned, has a codec outside
// the accepted ones, a count, offset or length that does not fit, or a dictionary that cannot be
// read whole or does not name every stretch.
QNDR_audmgr *QNDR_audmgr_new_const_sz(QNDR_voice *voice, const char *image, uint64_t size,
                                      const char *post, uint64_t post_size);
// The same for a store inside the voice's image, the bytes up to the image's end available;
// null when the image does not lie in the voice's image or the voice leaves its audio in the file
// (whose piece sizes only the voice-image reader knows: it calls the sized form).
QNDR_audmgr *QNDR_audmgr_new_const(QNDR_voice *voice, const char *image);
// Frees the dictionary, for a built store the arrays and the audio area, the encoders and the
// store; a temporary file still held is released first.
void QNDR_audmgr_delete(QNDR_audmgr *store);
// Unmaps the temporary file of the voice's store, closes it and removes it (the voice calls it
// before deleting the store).
void QNDR_audmgr_release_file(QNDR_voice *voice);

// Description pairs: the dictionary's + 4 (1 for an absent store).
uint32_t QNDR_audmgr_desc_sz(const QNDR_audmgr *store);
// Bytes of the image (4 for an absent store); the offsets of the audio and of the dictionary
// when asked (either may be null).
uint64_t QNDR_audmgr_data_sz(const QNDR_audmgr *store, uint64_t *audio_offset,
                             uint64_t *dict_offset);
// The size of the dictionary image: what follows the audio.
uint64_t QNDR_audmgr_sz_postaudio(const QNDR_audmgr *store);
uint32_t *QNDR_audmgr_fill_desc(const QNDR_audmgr *store, uint32_t *out);
// Writes the image; returns the position after it (out for a null out).
char *QNDR_audmgr_fill_data(const QNDR_audmgr *store, char *out);

// --- Retrieval -----------------------------------------------------------------------------------

// Puts the stretch into the buffer: for a coded store the frames covering samples start to
// start + extent (extent 0: to the end) with their warm-up, decoded by the spurt's decoder of the
// store's codec (reset, or made when it has none of the codec and rate), and in the spectral mode
// (track mode 3, codec 8) as band values and coefficients; for PCM the whole stretch. The spurt's
// decode offset becomes the position in the stretch of the buffer's first sample. 1, or 0 for a
// stretch not in the store, a decoder that cannot be made, or audio that cannot be read from the
// voice file.
int QNDR_audmgr_get_spt_part(QNDR_spurt *spurt, QNDR_audmgr *store, QNDR_abuf *buffer,
                             const char *name, int32_t name_length, int32_t start, int32_t extent);
// Appends the whole stretch, without the codec delay, to the buffer. 1, 0 without a store or for
// a stretch not in it.
int QNDR_audmgr_get_spt(QNDR_spurt *spurt, QNDR_voice *voice, QNDR_abuf *buffer,
                        const char *name, int32_t name_length);

// --- Utterances without units, pauses and marks -------------------------------------------------

// Renders an utterance without units: the pre- and post-pause as silence with its pause and mark
// items, and the delivery marks over all of it. 1, 0 without spurt, voice, store or buffer.
int QNDR_audmgr_silent_spurt(QNDR_spurt *spurt, QNDR_abuf *buffer);
// Appends the silence and mark items of one place of the spurt at `time` seconds: place 0 before
// the first word (the spurt-level tags, up to the pre-pause), 1 after the last word (the pending
// tags, up to the buffer's end), 2 after word `word` (its tags; up to the buffer's end when it is
// the last word). "mark" elements become MARK items at their "offset" (honoured except after a
// word that is not the last), "nzaudio" elements a MARK "nzaudio_" + "name:value_" per attribute;
// the stretches between become "sil" items.
void QNDR_add_trans_mark_sil(QNDR_spurt *spurt, QNDR_abuf *buffer, int32_t place, int32_t word,
                             float time);
// Writes into text (size bytes) the names of the marks of one place, each after a blank and, where
// offsets count, followed by "_" and its offset, as long as they fit.
void QNDR_dump_trans_mark(const QNDR_spurt *spurt, int32_t place, int32_t word, char *text,
                          int32_t size);

// --- Concatenation -------------------------------------------------------------------------------
//
// QNDR_audmgr_fill_abuf turns the units the lattice has decided (slot status 5) into audio in the
// phrase buffer: per unit the stretch its token comes from is cut at the token's "srcs" and
// "srce", the utterance's first and last units are trimmed or padded to the spurt's pauses, and
// the unit is joined to the audio before it by one of the smoothing types below (none for a unit
// that continues the previous one in its recording). Its slot becomes rendered (6), its audio
// area holds what was rendered (lengths, durations, F0, energy, line spectra) and the phone it
// ends gets the unit's values. A unit is rendered as soon as the run of contiguous recorded
// speech it belongs to is decided, the whole run from one retrieval, so that audio leaves before
// the utterance is searched to its end when the lattice decides early.
//
// The control block (QNDR_audmgr_dspctrl) chooses the smoothing and the analysis modes: the
// earlier concatenation (legacy: two lines per unit on the standard output), joins on the
// spurt's float tracks (track mode: the buffer gets the audio at the last unit), and a line per
// unit appended to a dump file (the path in the spurt's info buffer, else "dump/data.dat").
// With the spurt's logger at DEBUG every join is logged ("AUDIO", "Join stats", "see data") with
// a JSON object of the phones on both sides, the join type (for CC also the lag and both scores)
// and the two warp factors.

typedef enum QNDR_AUDMGR_SMOOTHING {
  QNDR_AUDMGR_SMOOTHING_OFF = 0,
  QNDR_AUDMGR_SMOOTHING_VOICED = 1,     // pitch-synchronous, both sides time-warped
  QNDR_AUDMGR_SMOOTHING_UNDEFINED = 2,  // never chosen
  QNDR_AUDMGR_SMOOTHING_UNVOICED = 3,   // a short raised-cosine cross-fade
  QNDR_AUDMGR_SMOOTHING_CC = 4,         // a cross-fade at the best cross-correlation lag
} QNDR_AUDMGR_SMOOTHING;

// "OFF", "VOICED", "UNDEFINED", "UNVOICED", "CC", by join type.
extern const char *const QNDR_AUDMGR_SMOOTHING_NAMES[5];

// Renders what can be rendered after lattice step `step`. 1 when audio was rendered (also for an
// utterance without units, parsed only (status 2), or named from the audio library), 0 when no
// run is complete yet or on error: no spurt, lattice, voice, store or buffer; a spurt in another
// status than 13 or 14 ("AUDIO: spurt status error, expects QNDR_SPURT_LTC_START or
// QNDR_SPURT_LTC_END\n") or a step outside the slots ("AUDIO: lattice error, invalid
// timestep\n"), both with the spurt's error type set. A unit whose stretch the store lacks is
// rendered as silence with "AUDIO: cannot find stretch '" name "', unit rendered as silence\n";
// pitch marks after a unit's start or end are reported ("Bad pre pitchmark value in: ", "Bad
// pst pitchmark value in: ", the stretch, ", set to unvoiced\n") and not used.
int QNDR_audmgr_fill_abuf(QNDR_spurt *spurt, int32_t step, QNDR_abuf *buffer);

// --- Voice-level access ------------------------------------------------------------------------

QNDR_audmgr_ctrl *QNDR_audmgr_dspctrl(QNDR_voice *voice);  // null without a store
int32_t QNDR_audmgr_samplerate(const QNDR_voice *voice);   // 0 without a store

#ifdef __cplusplus
}
#endif

#endif
