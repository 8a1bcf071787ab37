// What the spurt's own sources share: unit counts, id look-ups in the voice's and the spurt's
// dictionaries, record growth, and the reader's installation on a new spurt.
#ifndef QN_UTTERANCE_QNDR_SPURT_INTERNAL_H
#define QN_UTTERANCE_QNDR_SPURT_INTERNAL_H

#include <stdint.h>

#include "foundation/qntp_mem.h"
#include "utterance/qndr_spurt.h"

namespace qn::utt {

// Units of n phones (0 before the first phone) and units a phone capacity can hold.
int32_t units_for(int32_t unittype, int32_t phones);
int32_t unit_cap_for(int32_t unittype, int32_t phone_cap);
void update_units(QNDR_spurt *s);

// The id of a name: the voice dictionary's, else the spurt's own (added when new and add is
// set); 0 when absent. length < 0: up to the NUL.
int32_t name_id(QNTP_dict *voice_dict, QNTP_dict *own, const char *name, int32_t length, bool add);
// The text of an id: below 1 from the spurt's own dictionary, else from the voice's.
const char *name_text(const QNTP_dict *voice_dict, const QNTP_dict *own, int32_t id);

// A phone record in the state a clear leaves it: dsp status -1, times and samples -1.
void clear_phone(QNDR_spurt_phone_rec *r);
bool grow_phones(QNDR_spurt *s, int32_t need);
bool grow_words(QNDR_spurt *s, int32_t need);
bool grow_syls(QNDR_spurt *s, int32_t need);
// (Re)makes the feature buffer for the unit capacity and the width, and the diagnostics.
bool make_fx(QNDR_spurt *s, int32_t width);
// The width of a feature row for the spurt's voice mode.
int32_t row_width(const QNDR_spurt *s);

// Makes room for n elements at pos (0 to count) of an array that grows by step
// (QNGEN_insert_element_in_ptr); false when memory runs out.
template <class T>
bool insert_slot(T **a, int32_t *count, int32_t *cap, int32_t step, int32_t n, int32_t pos) {
  if (*count > INT32_MAX - n) return false;
  int32_t before = *count;
  void *b = QNGEN_insert_element_in_ptr(*a, count, cap, sizeof(T), step, n, pos);
  if (!b || *count != before + n) return false;  // a failed growth leaves the count
  *a = static_cast<T *>(b);
  return true;
}

// The tag run of a word index (-1 the spurt-level run, the word count the pending run).
void run_of(const QNDR_spurt *s, int32_t word, int32_t *first, int32_t *count);
// Inserts a tag at pos (< 0: appended) and makes it part of the run of word (as run_of); every
// other run that starts at or after it moves up with it. The tag's index, -1 when memory runs out.
int32_t insert_tag_in_run(QNDR_spurt *s, int32_t kind, int32_t xml, int32_t pos, int32_t word);

// The element of the name (an id) that applies to the word, as the searches by word find it;
// -1 when none does.
int32_t word_element(const QNDR_spurt *s, int32_t word, int32_t name);

// Installs the spurt XML reader's handlers on the spurt's parser (qndr_spurt_parse.cpp).
void install_reader(QNDR_spurt *s);

}  // namespace qn::utt

#endif
