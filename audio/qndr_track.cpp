// Signal tracks: making and clearing, labels, and the operations that cut, copy and pad values
// with their marks and frame data.
#include "audio/qndr_track.h"

#include <cstdlib>
#include <cstring>

namespace {

// The frame data of source mark j appended to dst: vpf values, 0.0 where the source has none.
void append_frame(QNTP_floatarray *dst, const QNTP_floatarray *src, int64_t j, int32_t vpf) {
  // Frame data lies flat, vpf values for each mark: with vpf = 3, mark 2 has values 6 to 8. A vpf
  // of 0 appends nothing.
  for (int32_t k = 0; k < vpf; ++k) QNTP_floatarray_add(dst, QNTP_floatarray_idx(src, j * vpf + k));
}

void append_values(QNTP_floatarray *dst, const QNTP_floatarray *src, int64_t from, int64_t to) {
  // The range is half open, and an empty or reversed one appends nothing.
  if (to > from) QNTP_array_append(dst, QNTP_floatarray_idxptr(src, from), to - from);
}

// Tests that the three arrays are present, not the owns flag. A track that borrows its arrays
// through QNDR_track_abuf can pass too, and the editing functions then change the borrowed arrays.
bool owns_arrays(const QNDR_track *t) { return t && t->values && t->marks && t->frames; }

// A label's id; a negative length means up to the NUL.
int32_t label_id(QNTP_dict *labels, const char *text, int32_t len) {
  // A null text adds nothing to the dictionary and uses id 0.
  if (!text) return 0;
  if (len < 0) len = static_cast<int32_t>(std::strlen(text));
  return QNTP_dict_add_entry(labels, text, len);
}

// The dictionary and the id list exist together or not at all, so the label functions test only
// labels. The null pointers let QNDR_track_label_add start afresh.
void drop_labels(QNDR_track *t) {
  QNTP_intarray_delete(t->label_ids);
  QNTP_dict_delete(t->labels);
  t->label_ids = nullptr;
  t->labels = nullptr;
}

}  // namespace

extern "C" {

QNDR_track *QNDR_track_new(uint32_t owns, uint32_t kind) {
  // Zeroed memory makes the pointers null, so QNDR_track_delete can take a track whose making
  // stopped halfway.
  QNDR_track *t = static_cast<QNDR_track *>(std::calloc(1, sizeof(QNDR_track)));
  if (!t) return nullptr;
  t->kind = kind;
  t->owns = owns;
  // A track that does not own its arrays has none until QNDR_track_abuf lends it some.
  if (owns) {
    t->values = QNTP_floatarray_new();
    t->marks = QNTP_intarray_new();
    t->frames = QNTP_floatarray_new();
  }
  t->wav = QNTP_floatarray_new();
  t->history = QNTP_floatarray_new();
  if ((owns && !owns_arrays(t)) || !t->wav || !t->history) {
    QNDR_track_delete(t);
    return nullptr;
  }
  return t;
}

void QNDR_track_delete(QNDR_track *track) {
  if (!track) return;
  // Borrowed arrays belong to the buffer they came from and are left alone.
  if (track->owns) {
    QNTP_floatarray_delete(track->values);
    QNTP_intarray_delete(track->marks);
    QNTP_floatarray_delete(track->frames);
  }
  drop_labels(track);
  QNTP_floatarray_delete(track->wav);
  QNTP_floatarray_delete(track->history);
  std::free(track);
}

void QNDR_track_clear(QNDR_track *track) {
  if (!track) return;
  // Borrowed arrays keep their contents. kind, vpf and srate survive a clear, while head and tail
  // go back to 0.
  if (track->owns) {
    QNTP_floatarray_clear(track->values);
    QNTP_intarray_clear(track->marks);
    QNTP_floatarray_clear(track->frames);
  }
  drop_labels(track);
  QNTP_floatarray_clear(track->wav);
  QNTP_floatarray_clear(track->history);
  track->head = 0;
  track->tail = 0;
}

void QNDR_track_set_wav(QNDR_track *track, uint32_t srate, const int16_t *samples, int32_t n) {
  if (!track) return;
  // Clearing also drops the labels, and it happens even when samples is null, which leaves an
  // empty track with the new rate.
  QNDR_track_clear(track);
  track->srate = srate;
  if (!samples) return;
  for (int32_t i = 0; i < n; ++i) QNTP_floatarray_add(track->wav, samples[i]);
}

void QNDR_track_label_add(QNDR_track *track, const char *text, int32_t len) {
  if (!track) return;
  if (!track->labels) {
    track->labels = QNTP_dict_new_empty(10);
    track->label_ids = QNTP_intarray_new();
    // If only one of the two could be made, both go, so that a later call tries again.
    if (!track->labels || !track->label_ids) {
      drop_labels(track);
      return;
    }
  }
  QNTP_intarray_add(track->label_ids, label_id(track->labels, text, len));
}

const char *QNDR_track_label_idx(const QNDR_track *track, int32_t i) {
  if (!track || !track->labels || i < 0 || i >= static_cast<int32_t>(QNTP_intarray_sz(track->label_ids)))
    return nullptr;
  return QNTP_dict_lookup_index(track->labels, QNTP_intarray_idx(track->label_ids, i));
}

int QNDR_track_label_replace(QNDR_track *track, int32_t i, const char *text, int32_t len) {
  if (!track || !track->labels || i < 0 || i >= static_cast<int32_t>(QNTP_intarray_sz(track->label_ids)))
    return 0;
  // Only the id at position i changes; the old text is not taken out of the dictionary here.
  return QNTP_intarray_replace(track->label_ids, i, label_id(track->labels, text, len));
}

int32_t QNDR_track_label_sz(const QNDR_track *track) {
  return track && track->labels ? static_cast<int32_t>(QNTP_intarray_sz(track->label_ids)) : 0;
}

int32_t QNDR_track_end_frame(const QNDR_track *track) {
  // A mark's index is its frame's index, so 5 marks give 4 and a track without marks gives -1.
  return track ? static_cast<int32_t>(QNTP_intarray_sz(track->marks)) - 1 : -1;
}

int QNDR_track_abuf(QNDR_abuf *buf, QNDR_track *track) {
  // Refused for an owning track, whose own arrays would be lost and which would later delete the
  // buffer's. The buffer has to outlive the track's use of these pointers.
  if (!buf || !track || track->owns) return 0;
  track->values = buf->coefs;
  track->marks = buf->frame_ends;
  track->frames = buf->bands;
  track->vpf = buf->nbands;
  track->srate = static_cast<uint32_t>(buf->srate);
  return 1;
}

void QNDR_track_subtrack(QNDR_track *track, const QNDR_track *source, int32_t start, int32_t length) {
  // The range is checked before the clear, so a bad one leaves track as it was. source must be
  // another track, since its data is read after that clear.
  if (!owns_arrays(track) || !source || start < 0 || length < 0 ||
      static_cast<int64_t>(start) + length > QNTP_floatarray_sz(source->values))
    return;
  QNDR_track_clear(track);
  int64_t end = static_cast<int64_t>(start) + length;
  append_values(track->values, source->values, start, end);
  int64_t nm = QNTP_intarray_sz(source->marks), closing = -1;
  for (int64_t j = 0; j < nm; ++j) {
    int32_t m = QNTP_intarray_idx(source->marks, j);
    // Marks exactly on the start or the end are not copied, because the start needs none and the
    // end gets its own mark below. With marks 100, 200, 300, 400, start 150 and length 200, 200
    // and 300 become 50 and 150, closing is the index of 400, and the last mark is 200.
    if (m > start && m < end) {
      QNTP_intarray_add(track->marks, m - start);
      append_frame(track->frames, source->frames, j, source->vpf);
    } else if (m >= end && closing < 0) {
      closing = j;
    }
  }
  QNTP_intarray_add(track->marks, length);
  // The closing mark carries the frame of the first source mark at or after the end.
  append_frame(track->frames, source->frames, closing < 0 ? nm : closing, source->vpf);
  track->vpf = source->vpf;
  track->kind = source->kind;
}

int32_t QNDR_track_subtrack_frames(QNDR_track *track, const QNDR_track *source, int32_t start,
                                   int32_t length) {
  if (!owns_arrays(track) || !source || start < 0 || length < 0 ||
      static_cast<int64_t>(start) + length > QNTP_floatarray_sz(source->values))
    return 0;
  int64_t end = static_cast<int64_t>(start) + length;
  int64_t nm = QNTP_intarray_sz(source->marks);
  // f becomes the first mark after the start and last the first at or after the end. For marks
  // 100, 200, 300, 400, start 150 and length 100, they are 1 and 2: values 100 to 299 are copied,
  // the marks become 100 and 200, head and tail are both 50, and 1 is returned.
  int64_t f = 0;
  while (f < nm && QNTP_intarray_idx(source->marks, f) <= start) ++f;
  int64_t last = f;
  while (last < nm && QNTP_intarray_idx(source->marks, last) < end) ++last;
  // Without a mark after the start, or one at or after the end, there are no whole frames.
  if (f >= nm || last >= nm) return 0;
  // Kind 2 takes one frame more in front. In the example above f drops to 0, the copy starts at
  // sample 0 and head becomes 150.
  if (source->kind == 2 && f > 0) --f;
  int32_t b = f > 0 ? QNTP_intarray_idx(source->marks, f - 1) : 0;
  int32_t l = QNTP_intarray_idx(source->marks, last);
  QNDR_track_clear(track);
  for (int64_t j = f; j <= last; ++j) {
    QNTP_intarray_add(track->marks, QNTP_intarray_idx(source->marks, j) - b);
    append_frame(track->frames, source->frames, j, source->vpf);
  }
  // The last mark may lie past the stored values, so the copy stops at whichever comes first.
  int64_t to = l < static_cast<int64_t>(QNTP_floatarray_sz(source->values)) ? l : QNTP_floatarray_sz(source->values);
  append_values(track->values, source->values, b, to);
  // Set after the clear, which zeroes both. They count the samples copied before the requested
  // start and the distance from its end to the last mark.
  track->head = start - b;
  track->tail = static_cast<int32_t>(l - end);
  track->vpf = source->vpf;
  track->kind = source->kind;
  track->srate = source->srate;
  return static_cast<int32_t>(f);
}

int32_t QNDR_track_truncate(QNDR_track *track, int32_t n) {
  if (!owns_arrays(track) || n < 0) return 0;
  int64_t v = static_cast<int64_t>(QNTP_floatarray_sz(track->values)) - n;
  if (v < 0) v = 0;
  int64_t keep = QNTP_intarray_sz(track->marks);
  while (keep > 0 && QNTP_intarray_idx(track->marks, keep - 1) >= v) --keep;
  // Counts the old marks dropped, not the new one. 400 values with marks 100, 200, 300, 400 cut by
  // 150 leave 100, 200 and a new 250, and give 2. Even n = 0 gives 1 when the last mark sits at
  // the end, as it is removed and put back.
  int32_t removed = static_cast<int32_t>(QNTP_intarray_sz(track->marks) - keep);
  QNTP_intarray_resize(track->marks, keep);
  QNTP_intarray_add(track->marks, static_cast<int32_t>(v));
  // The new end mark keeps the frame of the first mark removed: the frames of the kept marks
  // and one more stay.
  if (track->vpf > 0) {
    int64_t want = (keep + 1) * track->vpf, have = QNTP_floatarray_sz(track->frames);
    if (have > want)
      QNTP_floatarray_resize(track->frames, want);
    else
      for (; have < want; ++have) QNTP_floatarray_add(track->frames, 0.0f);
  }
  QNTP_floatarray_resize(track->values, v);
  return removed;
}

void QNDR_track_copy(QNDR_track *track, const QNDR_track *source) {
  // Copying a track onto itself is refused. Labels, wav, history and srate of the target stay as
  // they are.
  if (!owns_arrays(track) || !source || track == source) return;
  QNTP_floatarray_copy(source->values, track->values);
  QNTP_floatarray_copy(source->frames, track->frames);
  QNTP_intarray_copy(source->marks, track->marks);
  track->vpf = source->vpf;
  track->kind = source->kind;
  track->head = source->head;
  track->tail = source->tail;
}

void QNDR_track_pad(QNDR_track *track, int32_t n) {
  if (!owns_arrays(track) || n <= 0) return;
  for (int32_t i = 0; i < n; ++i) QNTP_floatarray_add(track->values, 0.0f);
  // The mark is the new number of values, so it closes the padding as one frame: 400 values padded
  // by 80 get a mark at 480. One frame of data follows, to keep marks and frames in step.
  QNTP_intarray_add(track->marks, static_cast<int32_t>(QNTP_floatarray_sz(track->values)));
  float pad = track->kind == 1 ? -1.0f : 0.0f;
  for (int32_t k = 0; k < track->vpf; ++k) QNTP_floatarray_add(track->frames, pad);
}

void QNDR_track_clear_history(QNDR_track *track) {
  if (!track) return;
  QNTP_floatarray_clear(track->history);
  // With vpf = 10 the history starts as 12 zeros; for other kinds it stays empty.
  if (track->kind == 1 && track->vpf >= -1)
    for (int32_t k = 0; k < track->vpf + 2; ++k) QNTP_floatarray_add(track->history, 0.0f);
}

int32_t QNDR_track_upto(const QNDR_track *track, int32_t n) {
  if (!track) return 0;
  int64_t nm = QNTP_intarray_sz(track->marks);
  if (nm == 0) return 0;
  // The limit lies n samples before the last mark, less the tail. With marks 100 to 800 in steps
  // of 100, n = 150 and no tail, it is 650; 600 at index 5 is the last mark below it, and stepping
  // back 3 gives 2. A tail of 50 makes it 600, which is not below itself, so the result is 1.
  int64_t limit = static_cast<int64_t>(QNTP_intarray_idx(track->marks, nm - 1)) - n - track->tail;
  for (int64_t j = nm - 1; j >= 0; --j)
    if (QNTP_intarray_idx(track->marks, j) < limit) return static_cast<int32_t>(j > 3 ? j - 3 : 0);
  return 0;
}

void QNDR_track_highpass(QNDR_track *) {}

}  // extern "C"
