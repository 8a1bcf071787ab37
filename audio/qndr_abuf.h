// Audio buffer: the one container through which every synthesis path delivers speech. It holds
// 16-bit signed mono samples at one sample rate, a transcription of timed items (phones, words,
// marks, errors) and five marks: four that say which samples and items the latest delivery
// handed to the caller, and the reverb mark that says how far reverb has been applied.
//
// Delivery: producers append samples and items; before the audio callback the engine sets
// wav_done (last sample ready) and trans_done (last item ready); the callback consumes samples
// wav_mk..wav_done and items trans_mk..trans_done, both inclusive; afterwards the engine sets
// wav_mk = wav_done + 1 and trans_mk = trans_done + 1. A new buffer has all four at 0, a cleared
// one has trans_done at -1.
//
// Ownership: a writable buffer owns its samples, name text, items, the shortened name copies of
// its PHONE items and its three frame arrays. A read-only buffer made over an image
// (QNDR_abuf_new_const) owns only its items and the shortened copies; samples and names stay in
// the image. Writing to a read-only buffer first copies what it would change, so the image is
// never written or freed.
//
// Capacities: the visible capacities (wav_cap, text_cap, trans_cap) follow the buffer's own
// rules (samples in steps of 10, items in steps of 300, names in steps of at least 2000 bytes);
// the storage under them grows geometrically (wav_alloc, text_alloc, trans_alloc), so that
// appending frame by frame is linear. A store is the buffer's own exactly when its alloc field
// is above 0: code that points the samples elsewhere (a store's PCM area) sets wav_cap and
// wav_alloc to 0, and code that hands the buffer a store of its own sets both to its size.
// Pointers into samples, items and names are not stable across appends.
//
// Every function accepts a null buffer or item and then does nothing or returns the null result
// given with it. Nothing here takes a lock: a buffer belongs to the thread that drives its channel.
#ifndef QN_AUDIO_QNDR_ABUF_H
#define QN_AUDIO_QNDR_ABUF_H

#include <stdint.h>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_ABUF_TRANS_TYPE {
  QNDR_ABUF_TRANS_TYPE_PHONE = 0,
  QNDR_ABUF_TRANS_TYPE_WORD = 1,
  QNDR_ABUF_TRANS_TYPE_MARK = 2,
  QNDR_ABUF_TRANS_TYPE_ERROR = 3,
  QNDR_ABUF_TRANS_TYPE_NO_TYPES = 4,
} QNDR_ABUF_TRANS_TYPE;

// "PHONE", "WORD", "MARK", "ERROR", "NO_TYPES" and a null end.
extern const char *const QNDR_ABUF_TRANS_TYPE_NAMES[6];
// The same names padded to five characters, for the debug print.
extern const char *const QNDR_ABUF_TRANS_TYPE_NAMES_PADDED[4];

// One transcription item.
typedef struct QNDR_abuf_trans {
  char *name;            // shown name
  uint32_t type;         // QNDR_ABUF_TRANS_TYPE
  float start;           // seconds, -1.0 when none
  int32_t start_sample;  // -1 when none
  float end;             // seconds, -1.0 when none
  int32_t end_sample;    // -1 when none
  char *full_name;       // a shortened PHONE item's whole name (in the name text), else null
  char stress;           // '0' to '9', or 0 when none
  int32_t sapi_viseme;   // -1 when not set
  int32_t disney_viseme;
  int32_t sapi_phoneid;
  int32_t mac_phoneid;   // phone id in the host speech interface's numbering
  uint32_t sylval;       // syllable value, 0 when not set
  int32_t pidx;          // utterance phone index, -1 when none
  int32_t text_offset;   // where the whole name starts in the buffer's name text
} QNDR_abuf_trans;

typedef struct QNDR_abuf {
  int32_t wav_sz;    // samples held
  int32_t wav_done;  // last sample of the latest delivery
  int32_t wav_cap;   // visible sample capacity; 0: store not owned or not allocated
  int32_t wav_mk;    // first sample not delivered before the latest delivery
  int32_t srate;
  int16_t *wav;
  int32_t text_sz;   // bytes used in the name text, terminators included
  int32_t text_cap;  // visible name capacity; 0: not owned
  char *text;
  int32_t trans_sz;
  int32_t type_sz[QNDR_ABUF_TRANS_TYPE_NO_TYPES];
  int32_t trans_cap;
  QNDR_abuf_trans *trans;
  QNTP_floatarray *bands;       // band values of every decoded frame, frame after frame
  int32_t nbands;               // values per frame in bands
  QNTP_intarray *frame_ends;    // running total of coefficients after each frame
  QNTP_floatarray *coefs;       // normalised transform coefficients of every frame
  int32_t trans_mk;             // first item of the latest delivery
  int32_t trans_done;           // last item of the latest delivery, -1 when none
  int32_t reverb_mk;            // samples up to which reverb has been applied
  // Storage under the visible capacities; 0 when the store is not owned.
  int32_t wav_alloc;
  // Samples at and past it (up to wav_cap) are zero: at least every need handed out since the
  // last clear, so that clearing zeroes only what may have been written.
  int32_t wav_dirty;
  int32_t text_alloc;
  int32_t trans_alloc;
} QNDR_abuf;

// --- Making and freeing ---------------------------------------------------------------------

// An empty writable buffer; all marks 0; the three frame arrays made empty.
QNDR_abuf *QNDR_abuf_new(int32_t srate);
// A read-only buffer over an audio-buffer image of size bytes (4-aligned). Null when the image
// is misaligned, or its counts, names or item types do not fit in size bytes.
QNDR_abuf *QNDR_abuf_new_const(const void *image, uint64_t size);
// Writable buffer of nbytes / 2 native 16-bit samples copied from bytes (an odd byte ignored).
QNDR_abuf *QNDR_abuf_new_pythonstr(const char *bytes, int64_t nbytes, int32_t srate);
// New writable buffer with the source's samples, items and marks.
QNDR_abuf *QNDR_abuf_copy(const QNDR_abuf *buf);
// New writable buffer with at most length samples from start on, no items; null when start or
// length is negative or start is past the sample count.
QNDR_abuf *QNDR_abuf_extract(const QNDR_abuf *buf, int32_t start, int32_t length);
void QNDR_abuf_delete(QNDR_abuf *buf);

// --- Samples -----------------------------------------------------------------------------------

// Room for wav_sz + k samples (capacity the need rounded up to 10, new room zero); the sample
// count is unchanged. Returns the sample array; null when the room cannot be made.
int16_t *QNDR_abuf_wav_extend(QNDR_abuf *buf, int32_t k);
// Copies min(n, wav_sz) samples over the first ones; count and capacity are unchanged.
void QNDR_abuf_set_wav(QNDR_abuf *buf, const int16_t *samples, int32_t n);
void QNDR_abuf_append_abuf_wav(QNDR_abuf *dst, const QNDR_abuf *src);
// Appends the values (from first on; nothing for a negative or past-the-end first), each
// truncated toward zero and saturated to -32768..32767 (NaN gives 0).
void QNDR_abuf_append_wav(QNDR_abuf *buf, const QNTP_doublearray *values);
void QNDR_abuf_append_wav_offset(QNDR_abuf *buf, const QNTP_doublearray *values, int32_t first);
// The n values from first on (fewer where values end), as the offset form converts them.
void QNDR_abuf_append_wav_span(QNDR_abuf *buf, const QNTP_doublearray *values, int32_t first, int64_t n);
// Count and the sample marks to 0 and the store zero up to its capacity (only what was written
// since the last clear is zeroed again); a store above 60 s is freed.
void QNDR_abuf_wav_clear(QNDR_abuf *buf);
// QNDR_abuf_wav_clear, QNDR_abuf_trans_clear, and the frame arrays emptied.
void QNDR_abuf_clear(QNDR_abuf *buf);

int32_t QNDR_abuf_wav_sz(const QNDR_abuf *buf);     // 0 for null
int32_t QNDR_abuf_wav_srate(const QNDR_abuf *buf);  // 0 for null
int16_t *QNDR_abuf_wav_data(const QNDR_abuf *buf);  // null for null
int16_t QNDR_abuf_wav(const QNDR_abuf *buf, int32_t i);  // 0 out of range
int32_t QNDR_abuf_wav_mk(const QNDR_abuf *buf);     // 0 for null
int32_t QNDR_abuf_wav_done(const QNDR_abuf *buf);   // 0 for null
int32_t QNDR_abuf_added_wav_sz(const QNDR_abuf *buf);  // wav_done - wav_mk + 1; 0 for null
// The sample at wav_mk (at most the end of the samples), or the start when wav_mk <= 0.
int16_t *QNDR_abuf_wav_mk_data(const QNDR_abuf *buf);
int32_t QNDR_abuf_reverb_mk(const QNDR_abuf *buf);  // 0 for null
void QNDR_abuf_set_reverb_mk(QNDR_abuf *buf, int32_t n);

// --- Transcription -----------------------------------------------------------------------------

// Index of the new item, -1 when refused (null buffer, a type outside 0..3, no room). len < 0:
// the name's string length. A negative sample gives -1 and -1.0; otherwise the time is the
// sample / rate. A PHONE name of at least 3 characters whose next-to-last is a blank or a digit
// is shown without its last two characters.
int32_t QNDR_abuf_trans_append_sample_startend(QNDR_abuf *buf, const char *name, int32_t len,
                                               int32_t start_sample, int32_t end_sample,
                                               uint32_t type);
// As above from times: exactly -1.0 is none; other negatives count as 0; otherwise the sample
// is time x rate truncated. The item keeps the times it was given.
int32_t QNDR_abuf_trans_append(QNDR_abuf *buf, const char *name, int32_t len, uint32_t type,
                               float start, float end);
// Items, names and type counts emptied; trans_mk 0, trans_done -1; an item capacity above
// 1200 returns to 300, a name capacity above 8000 to 2000.
void QNDR_abuf_trans_clear(QNDR_abuf *buf);
// Keeps the items whose start is at most t (the caller keeps items in start order).
void QNDR_abuf_limit_trans(QNDR_abuf *buf, float t);
QNDR_abuf_trans *QNDR_abuf_get_trans(const QNDR_abuf *buf, int32_t i);  // null out of range
int32_t QNDR_abuf_trans_sz(const QNDR_abuf *buf);    // 0 for null
int32_t QNDR_abuf_trans_mk(const QNDR_abuf *buf);    // 0 for null
int32_t QNDR_abuf_trans_done(const QNDR_abuf *buf);  // -1 for null
// First PHONE item with that phone index, -1 when none.
int32_t QNDR_abuf_trans_pidx2idx(const QNDR_abuf *buf, int32_t pidx);

const char *QNDR_abuf_trans_name(const QNDR_abuf_trans *item);   // "" for null
uint32_t QNDR_abuf_trans_type(const QNDR_abuf_trans *item);      // 3 for null
float QNDR_abuf_trans_start(const QNDR_abuf_trans *item);        // -1.0 for null
float QNDR_abuf_trans_end(const QNDR_abuf_trans *item);          // -1.0 for null
int32_t QNDR_abuf_trans_start_sample(const QNDR_abuf_trans *item);  // -1 for null
int32_t QNDR_abuf_trans_end_sample(const QNDR_abuf_trans *item);    // -1 for null
// Stress digit value, 0 without stress; -1 for null.
int32_t QNDR_abuf_trans_phone_stress(const QNDR_abuf_trans *item);
uint32_t QNDR_abuf_trans_phone_sylval(const QNDR_abuf_trans *item);  // 0 for null
int32_t QNDR_abuf_trans_sapi_viseme(const QNDR_abuf_trans *item);    // -1 for null
int32_t QNDR_abuf_trans_disney_viseme(const QNDR_abuf_trans *item);  // -1 for null
int32_t QNDR_abuf_trans_sapi_phoneid(const QNDR_abuf_trans *item);   // -1 for null
int32_t QNDR_abuf_trans_mac_phoneid(const QNDR_abuf_trans *item);    // -1 for null

// End time in seconds (not the end sample) of the latest WORD item; nothing when none.
void QNDR_add_word_end(QNDR_abuf *buf, float t);

// --- Joining -----------------------------------------------------------------------------------

// Appends the source's samples and items, times and samples shifted by the destination's length;
// every item keeps its phone index, stress, visemes and phone ids. Nothing when either is null
// or both are the same buffer. Returns the destination.
QNDR_abuf *QNDR_abuf_append(QNDR_abuf *dst, const QNDR_abuf *src);

// --- Image form ----------------------------------------------------------------------------------
// N samples, T items, L name bytes: u32 N, L, T, PHONE count, rate; T u32 types; N 16-bit
// samples padded to 4; T (start, end) float pairs; the names, NUL-terminated, padded to 4.

uint32_t QNDR_abuf_desc_sz(const QNDR_abuf *buf);  // 4 pairs; 0 for null
uint64_t QNDR_abuf_data_sz(const QNDR_abuf *buf);  // bytes of the image; 0 for null
// Writes the 4 (count, type) pairs; returns the position after them.
uint32_t *QNDR_abuf_fill_desc(const QNDR_abuf *buf, uint32_t *out);
// Writes the image; returns the position after it.
char *QNDR_abuf_fill_data(const QNDR_abuf *buf, char *out);

// --- Dumps ---------------------------------------------------------------------------------------

// A head line, then one QNDR_abuf_trans_print line per item.
void QNDR_abuf_print(const QNDR_abuf *buf, QNTP_dystr *out);
void QNDR_abuf_printf(const QNDR_abuf *buf);  // the same and a newline on the standard output
void QNDR_abuf_printl(const QNDR_abuf *buf, QNTP_dystr *out);  // does nothing
// Padded type name, two blanks, "%.3f %.3f" start and end, a blank, the name.
void QNDR_abuf_trans_print(const QNDR_abuf_trans *item, QNTP_dystr *out);
void QNDR_abuf_trans_printf(const QNDR_abuf_trans *item);
// {"type":"phoneme","name":"...","start":0.000,"end":0.100} with the name escaped as JSON;
// {"error":"unknown QNDR_abuf_trans type"} for a type outside 0..3.
void QNDR_abuf_trans_printl(const QNDR_abuf_trans *item, QNTP_dystr *out);

#ifdef __cplusplus
}
#endif

#endif
