// Wave and transcription files ("waveio"): audio buffers to and from RIFF WAVE files (16-bit
// PCM mono or stereo, 8-bit G.711 mu-law and A-law), AIFF files (16-bit big-endian mono), and the
// plain-text ".lab", ".wrd" and ".mrk" transcriptions kept beside a ".wav" file.
//
// The functions know only the fixed header layouts they write themselves (44-byte PCM, 58-byte
// G.711, 54-byte AIFF); they do not walk a file's chunk list. A file comes from outside, so the
// reader bounds every size it reads by the bytes the file holds: a data size larger than the
// file reads what is there, never more.
//
// Messages go to the standard output, one line each (two are printed without a line end, as the
// engine's tools have always shown them). Results are 1 for success and 0 for failure unless
// given otherwise; no partial buffer is ever returned.
#ifndef QN_AUDIO_QNDR_WAVEIO_H
#define QN_AUDIO_QNDR_WAVEIO_H

#include <stdint.h>

#include "audio/qndr_abuf.h"
#include "foundation/qntp_fixedbuf.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- RIFF WAVE -----------------------------------------------------------------------------------

// Reads a RIFF file into a new buffer per requested output (left, right or both; null outputs
// are not requested). A stereo file read for the left output only with mix set gives the mean of
// both channels, truncated toward zero; a mono file gives its samples to every requested output.
int QNDR_riff_load_stereo(const char *path, QNDR_abuf **left, QNDR_abuf **right, int mix);
QNDR_abuf *QNDR_riff_load(const char *path);        // stereo mixed down; null on failure
QNDR_abuf *QNDR_riff_load_left(const char *path);   // left channel (or the only one)
QNDR_abuf *QNDR_riff_load_right(const char *path);  // right channel (or the only one)

// A complete 16-bit PCM file image; right may be null (mono). The shorter channel is padded with
// zeros. Null without a left buffer, for different rates, or for more data than a RIFF holds.
// Free with QNTP_fixedbuf_delete.
QNTP_fixedbuf *QNDR_riff_buffer_stereo(const QNDR_abuf *left, const QNDR_abuf *right);
QNTP_fixedbuf *QNDR_riff_buffer(const QNDR_abuf *buf);
// Writes the image; 0 when the file cannot be opened or written (an empty file is left when no
// image could be made).
int QNDR_riff_save_stereo(const QNDR_abuf *left, const QNDR_abuf *right, const char *path);
int QNDR_riff_save(const QNDR_abuf *buf, const char *path);
// G.711 file at the buffer's rate: mu-law when ulaw is non-zero, else A-law; 0 when the file
// cannot be opened or written.
int QNDR_riff_law_save(const QNDR_abuf *buf, const char *path, int ulaw);
// Appends the samples to a mono 16-bit RIFF file of the same rate, or creates it. A refused or
// failed append leaves the file as it was.
int QNDR_riff_append(const QNDR_abuf *buf, const char *path);

// --- AIFF ----------------------------------------------------------------------------------------

// 0 when the file cannot be opened or written.
int QNDR_aiff_save(const QNDR_abuf *buf, const char *path);
// Appends to a mono 16-bit AIFF file of the same rate, or creates it; as QNDR_riff_append.
int QNDR_aiff_append(const QNDR_abuf *buf, const char *path);
// 80-bit IEEE 754 extended numbers, big-endian, as AIFF stores its sample rate. The encoder
// truncates; infinities, NaN and numbers too large give the largest exponent.
void ConvertToIeeeExtended(unsigned char *bytes, double num);
double ConvertFromIeeeExtended(const unsigned char *bytes);

// --- Transcription files -------------------------------------------------------------------------
// One item per line, "%.3f %.3f %s\n": start, end (seconds) and label.

// Appends the file's lines as PHONE items; 0 when the file cannot be read or a line's start or
// end holds no digit (the items read before it stay).
int QNDR_abuf_load_trans(QNDR_abuf *buf, const char *path);
// The wave (stereo mixed down) with the phones, words and marks merged into one transcription;
// the wave alone when phones are missing; null without the wave.
QNDR_abuf *QNDR_riff_load_trans(const char *wav_path, const char *phone_path,
                                const char *word_path, const char *mark_path);
// Writes the ".lab", ".wrd" and ".mrk" files beside path (which must end in ".wav") and the wave
// at path; 0 when any of them could not be written.
int QNDR_riff_save_trans(const QNDR_abuf *buf, const char *path);
// Appends the PHONE items to a transcription file, shifted to follow its last item.
int QNDR_append_phoneme_trans(const QNDR_abuf *buf, const char *path);

#ifdef __cplusplus
}
#endif

#endif
