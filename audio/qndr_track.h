// Signal track: a stretch of signal with pitch-synchronous marks. It holds per-sample values
// (samples or other values the marks index into), mark positions in samples with a label each,
// a block of per-frame values per mark (spectral or line-spectral values), a wave of audio
// samples as floats with head and tail context around the part proper, and a history that a
// caller keeps from one frame to the next.
//
// The unit-audio store joins units with tracks: the audio joined so far and the new unit, each
// with context on both sides, are measured next to the join (QNDR_track_overlap_nrg), time-warped
// towards each other (QNDR_track_warp_wav) and cross-faded with a Hann window
// (QNDR_track_append_hanning). The other operations (pitch-mark files, sub-tracks, the family of
// files a track saves to, overlap-add variants) are a tool interface.
//
// The wave reads: head context, part proper, tail context. Kind 1 pads frames with -1.0 and
// keeps a cleared history of values-per-frame + 2 zeros; kind 2 holds its wave at full scale 1.0
// and starts QNDR_track_subtrack_frames one mark earlier. A track made with owns set makes and
// frees its values, marks and frame data; one made without borrows them (QNDR_track_abuf).
//
// The warps and appends expect the regions and overlaps they are given to lie inside the waves;
// calls outside them change nothing. Every function accepts a null track. A track belongs to one
// spurt and one thread.
#ifndef QN_AUDIO_QNDR_TRACK_H
#define QN_AUDIO_QNDR_TRACK_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "foundation/qntp_dict.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_track {
  QNTP_floatarray *values;     // what the marks index into; owned when owns is set
  uint32_t srate;
  QNTP_intarray *marks;        // positions in samples, ascending; owned when owns is set
  QNTP_intarray *label_ids;    // one label id per mark; made with the first label
  QNTP_dict *labels;           // label texts; made with the first label
  QNTP_floatarray *frames;     // vpf values per mark, mark after mark; owned when owns is set
  int32_t vpf;                 // values per frame
  uint32_t kind;               // 1 or 2
  uint32_t owns;
  QNTP_floatarray *wav;        // audio samples as floats
  int32_t head;                // wave samples before the part proper
  int32_t tail;                // wave samples after the part proper
  QNTP_floatarray *history;    // saved as ".mem"
} QNDR_track;

QNDR_track *QNDR_track_new(uint32_t owns, uint32_t kind);
void QNDR_track_delete(QNDR_track *track);
// Empties the owned arrays, wave and history, drops the labels, zeroes both contexts.
void QNDR_track_clear(QNDR_track *track);
// Clears the track, sets the rate and fills the wave with the samples as floats.
void QNDR_track_set_wav(QNDR_track *track, uint32_t srate, const int16_t *samples, int32_t n);

// Mean absolute wave value of the n samples just before the tail context (at_end) or just
// before the part proper (at start); only indices above 0 count. 0 when none counts.
float QNDR_track_overlap_nrg(const QNDR_track *track, int32_t n, int at_end);
// Time-warps the n samples before the tail context (at_end; stretch moving from 1.0 to rate) or
// the overlap + n samples from head - overlap (at start; from rate to 1.0), resampling the
// context beside them by rate. The scratch track receives the output first. Returns the length
// of the warped part proper; 0 when the region lies outside the wave or rate is not positive.
int32_t QNDR_track_warp_wav(QNDR_track *track, QNDR_track *scratch, int32_t n, int32_t overlap,
                            int at_end, float rate);
// Mixes the last m = min(overlap, next's head, track's part proper end) samples of the track's
// part proper with the last m samples of next's head context under a Hann cross-fade, drops the
// track's tail context and appends next's wave from its part proper on. Returns the first sample
// taken from next (valid until the wave grows); null when the contexts lie outside the waves.
float *QNDR_track_append_hanning(QNDR_track *track, const QNDR_track *next, int32_t overlap);
// A plain cross-fade inside both parts proper (Hann weights), or a plain sum.
void QNDR_track_append_wav(QNDR_track *track, const QNDR_track *next, int32_t overlap);
void QNDR_track_append_nohanning(QNDR_track *track, const QNDR_track *next, int32_t overlap);
// Fades out the last overlap samples of the track and adds next's first samples unweighted.
void QNDR_track_append_hanningpreonly(QNDR_track *track, const QNDR_track *next, int32_t overlap);

// Labels: one per mark, in mark order; a negative length means up to the NUL.
void QNDR_track_label_add(QNDR_track *track, const char *text, int32_t len);
const char *QNDR_track_label_idx(const QNDR_track *track, int32_t i);  // null out of range
int QNDR_track_label_replace(QNDR_track *track, int32_t i, const char *text, int32_t len);
int32_t QNDR_track_label_sz(const QNDR_track *track);
int32_t QNDR_track_end_frame(const QNDR_track *track);  // mark count - 1

// Points a track that owns no arrays at the buffer's spectral frame data; 0 for a track that
// owns its arrays.
int QNDR_track_abuf(QNDR_abuf *buf, QNDR_track *track);

// Reads a pitch-mark file (the second field of each line a time in seconds): "pm" marks, with
// "uv" marks every period where marks lie more than the maximum gap apart, and up to the end of
// a wave of nsamples samples. Marks stay ascending inside the wave: a mark that does not pass the
// previous one is skipped, one past the wave's end ends the reading. 0 when the file cannot be
// read, the period is under half a sample, or the track has no marks array.
int QNDR_track_load_pm(QNDR_track *track, const char *path, uint32_t srate, int32_t nsamples,
                       float max_gap, float period);
// Reads the wave (stereo mixed down) into the wave array, then its pitch marks.
int QNDR_track_load_wavpm(QNDR_track *track, const char *pm_path, const char *wav_path,
                          float max_gap, float period);
// Writes base + ".exc", ".raw", ".wav", ".dat", ".lsp", ".lsp_fix" and ".mem" (see the source);
// ".lsp_fix" needs a frame shift of at least one sample.
void QNDR_track_save_frame_shift(const QNDR_track *track, const char *base, float frame_shift);
void QNDR_track_save(const QNDR_track *track, const char *base);  // frame shift 0.01 s

// Copies source values start..start+length with the marks inside and a closing mark at length.
void QNDR_track_subtrack(QNDR_track *track, const QNDR_track *source, int32_t start, int32_t length);
// Copies the whole frames around the stretch, the stretch's context as head and tail; returns
// the first source mark copied (0 when refused).
int32_t QNDR_track_subtrack_frames(QNDR_track *track, const QNDR_track *source, int32_t start,
                                   int32_t length);
// Removes the last n values and the marks at or beyond the new end, which gets a mark; returns
// the number of marks removed.
int32_t QNDR_track_truncate(QNDR_track *track, int32_t n);
// Values, frame data, marks, values per frame, kind and both contexts.
void QNDR_track_copy(QNDR_track *track, const QNDR_track *source);
// n zero values, a mark at the new end and one padding frame.
void QNDR_track_pad(QNDR_track *track, int32_t n);
void QNDR_track_clear_history(QNDR_track *track);
// max(0, j - 3) for the last mark j before (last mark - n - tail context); 0 when none.
int32_t QNDR_track_upto(const QNDR_track *track, int32_t n);
// Time-warps the source values from start on into the track, with their marks.
void QNDR_track_warp(QNDR_track *track, const QNDR_track *source, int32_t start, int at_end, float rate);
// Kept for callers that ask for it; it does nothing.
void QNDR_track_highpass(QNDR_track *track);

#ifdef __cplusplus
}
#endif

#endif
