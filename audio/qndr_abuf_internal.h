// What the audio buffer's sources share: growth of the three stores under their visible
// capacities, and the conversions between item times and samples.
#ifndef QN_AUDIO_QNDR_ABUF_INTERNAL_H
#define QN_AUDIO_QNDR_ABUF_INTERNAL_H

#include <stdint.h>

#include "audio/qndr_abuf.h"

namespace qn::abuf {

// Visible steps of the stores.
constexpr int32_t kWavStep = 10;
constexpr int32_t kTransStep = 300;
constexpr int32_t kTextStep = 2000;
// Clearing returns stores above these to the steps above.
constexpr int32_t kTransKeep = 1200;
constexpr int32_t kTextKeep = 8000;
constexpr int64_t kWavKeepSeconds = 60;

// Makes room for `need` samples (visible capacity need rounded up to 10). A store that is not
// owned is first copied into one that is. False when the room cannot be made.
bool reserve_wav(QNDR_abuf *buf, int64_t need);

// Appends one item (no times yet: -1 everywhere); the index, or -1 when refused.
int32_t append_item(QNDR_abuf *buf, const char *name, int32_t len, uint32_t type);

// The item's whole name: the full name of a shortened PHONE item, else the shown name.
inline const char *whole_name(const QNDR_abuf_trans *t) {
  return t->full_name ? t->full_name : t->name;
}

// A time in seconds as a sample at rate: exactly -1.0 gives -1, NaN gives -1, other negatives 0,
// otherwise time x rate truncated toward zero (at most INT32_MAX).
int32_t time_to_sample(float t, int32_t rate);
// The time an item keeps: -1.0 for none (exactly -1.0 or NaN), 0.0 for other negatives.
float kept_time(float t);
// A sample as seconds: -1.0 for a negative sample or a rate of 0 or less.
float sample_to_time(int32_t s, int32_t rate);

// For a PHONE name of at least 3 characters whose next-to-last is a blank or a digit, *shown gets
// a new copy without the last two characters; otherwise null. False when memory runs out.
bool make_shown(uint32_t type, const char *name, int32_t len, char **shown);

// Frees the shortened copies of items from, from on, and zeroes those items.
void drop_items(QNDR_abuf *buf, int32_t from);

}  // namespace qn::abuf

#endif
