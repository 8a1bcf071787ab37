// Phone records of one spurt: filling from pronunciation strings and rendering words back.
#include "textdata/qntp_phonearray.h"

#include <cstring>

extern "C" {

// Builds and reads back a flat list of phone records, in which ends of syllables, pronunciations
// and words are flags on the phone before them. QNTP_phone_add_pron parses a string character by
// character and appends records; QNTP_phone_get_pron walks from a start index to the next
// pron_end, and its result is the start for the next call.
QNTP_phonearray *QNTP_phonearray_new(void) {
  return QNTP_array_new(8, 1024, sizeof(QNTP_phone), 0);
}

void QNTP_phonearray_clear(QNTP_phonearray *a) { QNTP_array_clear(a); }

void QNTP_phonearray_delete(QNTP_phonearray *a) { QNTP_array_delete(a); }

uint32_t QNTP_phonearray_sz(const QNTP_phonearray *a) { return a ? QNTP_array_sz(a) : 0; }

int QNTP_phonearray_add(QNTP_phonearray *a, const QNTP_phone *phone) {
  // The type is a plain QNTP_array, so the record size is checked before a phone is copied in.
  if (!a || !phone || a->elem_size != sizeof(QNTP_phone)) return 0;
  return QNTP_array_append(a, phone, 1);
}

QNTP_phone *QNTP_phonearray_idx(const QNTP_phonearray *a, int64_t i) {
  if (!a || i < 0 || i >= static_cast<int64_t>(a->count)) return nullptr;
  return static_cast<QNTP_phone *>(QNTP_array_idx(a, static_cast<uint32_t>(i)));
}

static QNTP_phone *last_phone(QNTP_phonearray *a) {
  return a->count ? QNTP_phonearray_idx(a, a->count - 1) : nullptr;
}

int QNTP_phone_add_pron(QNTP_phonearray *a, const char *pron) {
  if (!a || !pron) return 0;
  uint32_t before = a->count;
  QNTP_phone cur;
  std::memset(&cur, 0, sizeof cur);
  int named = 0;   // name characters seen for the current phone
  int filled = 0;  // the current phone received a name character or a stress digit
  // Stores the current phone and starts an empty one. Without the filled test, two separators in a
  // row would add an empty record.
  auto flush = [&]() -> int {
    if (filled && !QNTP_array_append(a, &cur, 1)) return 0;
    std::memset(&cur, 0, sizeof cur);
    named = 0;
    filled = 0;
    return 1;
  };
  char lastc = 0;
  for (const char *p = pron; *p; ++p) {
    char c = *p;
    lastc = c;
    if (c == ' ' || c == '+' || c == '.') {
      // The phone has to be stored first, so that last_phone finds the one this separator follows.
      if (!flush()) return 0;
      QNTP_phone *last = last_phone(a);
      if (last && c == '.') last->syl_end = 1;
      // A '+' also reaches a phone of an earlier word: a leading one joins this word to it.
      if (last && c == '+') last->word_end = 0;
    } else if (c >= '0' && c <= '6') {
      cur.stress = c;
      filled = 1;
    } else {
      // Characters after the third are dropped; the phone still counts as filled.
      if (named < 3) cur.name[named++] = c;
      filled = 1;
    }
  }
  if (!flush()) return 0;
  // Without a new phone the last record belongs to an earlier word, whose marks must stay.
  if (a->count > before) {
    QNTP_phone *last = last_phone(a);
    last->pron_end = 1;
    last->word_end = lastc == '+' ? 0 : 1;
  }
  return 1;
}

int64_t QNTP_phone_get_pron(const QNTP_phonearray *a, int64_t start, QNTP_dystr *out) {
  if (out) QNTP_dystr_clear(out);
  if (!a || !out || start < 0) return -1;
  int64_t n = a->count;
  int64_t i = start;
  for (; i < n; ++i) {
    const QNTP_phone *ph = QNTP_phonearray_idx(a, i);
    // A name of three characters has no terminator, hence strnlen.
    QNTP_dystr_append(out, ph->name, static_cast<int64_t>(strnlen(ph->name, 3)));
    if (ph->stress) QNTP_dystr_append(out, &ph->stress, 1);
    if (ph->syl_end)
      QNTP_dystr_append(out, "|", 1);
    else if (ph->part_change)
      QNTP_dystr_append(out, "+", 1);
    else if (!ph->pron_end)
      QNTP_dystr_append(out, "_", 1);
    if (ph->pron_end) break;
  }
  // With five records and pron_end on index 2 this gives 3. For the final word it gives -1, though
  // out still holds that word.
  return i + 1 >= n ? -1 : i + 1;
}

}  // extern "C"
