// Audio-library substitution: a phrase whose "spurt" element names a recording of the voice's
// audio library in its "audio" attribute is not synthesised. Its words, phones, syllables and
// word tags are rebuilt from the recording's transcription, and the recording is copied into the
// phrase buffer between the phrase's pauses.
//
// The engine's synthesis driver, right after parsing: QNDR_spurt_is_library, then (after
// clearing the phrase buffer) QNDR_spurt_replace_content_with_library and
// QNDR_spurt_fill_abuf_with_library, then the status QNDR_SPURT_LTC_END, prosody modification of
// the result and delivery.
//
// The recording belongs to the voice, which all channels share: nothing here writes into it.
// Every function accepts a NULL spurt and answers with its failure value.
#ifndef QN_UTTERANCE_QNDR_SPURT_LIBRARY_H
#define QN_UTTERANCE_QNDR_SPURT_LIBRARY_H

#include "audio/qndr_abuf.h"
#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The recording the first "spurt" element's first "audio" attribute names; NULL without one (no
// message) or when the library lacks it ("ALIB: cannot find audio library item: '" name "'\n" in
// the error buffer).
QNDR_abuf *QNDR_spurt_get_library_abuf(QNDR_spurt *spurt);
// 1 when QNDR_spurt_get_library_abuf finds a recording.
int QNDR_spurt_is_library(QNDR_spurt *spurt);
// Rebuilds the words (from the WORD items, or one named after the recording for PHONE items
// before any word), phones (from the PHONE items: trailing digits the stress, the rest looked up
// in the voice's phone dictionary, "Unknown Phone: '" name "'\n" for a name it lacks but "sil",
// both keeping phone id 0; durations from the item times, F0 100 Hz and energy 1 given), marks
// (from the MARK items) and tags of the spurt, with the spurt-level tags first and the elements
// that were open over the old words open over the new ones, fits the phone lengths to the
// recording's sample count, and times the phones. 1, or 0 without a recording.
int QNDR_spurt_replace_content_with_library(QNDR_spurt *spurt);
// Appends the pre-pause as silence, the recording, and the post-pause as silence to the buffer
// (at the buffer's rate); every phone becomes rendered (progress 3). 1, or 0 without buffer or
// recording.
int QNDR_spurt_fill_abuf_with_library(QNDR_spurt *spurt, QNDR_abuf *buffer);

#ifdef __cplusplus
}
#endif

#endif
