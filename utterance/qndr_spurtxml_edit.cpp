/*
 * Measures and edits the element tree of a spurt: durations, break phones and marks are looked up,
 * words and phones removed, signal-processing factors scaled, marks and pause breaks set. Word
 * indices mostly go through word_of and phone indices through clamp_phone, which pull them into
 * range instead of failing. The edits keep several views of one phrase in step: the elements, the
 * word and mark lists with their numbering, the per-phone lists, the token ids and the phonemes.
 * Lengths come from phone_dur, which prefers dur_fin, so edits that shorten or drop a phone also
 * update that list and its written text.
 */
#include "utterance/qndr_spurtxml_edit.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "foundation/qntp_char.h"
#include "utterance/qndr_spurtxml_internal.h"

using namespace qn::sxml;

namespace {

// Upper bound of a word's summed length, which keeps an infinite or NaN sum from reaching the
// callers.
const float kDurMax = 1.0e9f;
const float kUnknown = QNDR_SPURTXML_UNKNOWN;

// The exact comparison works because -1.0e9 is representable as a float. Infinities and NaN count
// as unknown too, so they never enter a product or a sum as if they were measured.
bool unknown(float v) { return v == kUnknown || !isfinite(v); }

// F0 lists hold two values per phone, so phone p sits at 2p and 2p + 1; in the other lists it sits
// at p.
bool is_f0(int32_t list) {
  return list == QNDR_SPURTXML_F0_TGT || list == QNDR_SPURTXML_F0_USEL || list == QNDR_SPURTXML_F0_DSP;
}

// The word at the clamped index; NULL without words.
QNDR_spurtxml_word *word_of(const QNDR_spurtxml *tree, int32_t w) {
  // With 3 words, index -5 gives word 0 and index 99 gives word 2. A caller that needs the real
  // position afterwards must read word->index, not the index it was given.
  if (!tree) return nullptr;
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(tree->words));
  if (n == 0) return nullptr;
  if (w < 0) w = 0;
  if (w >= n) w = n - 1;
  return word_at(tree, w);
}

// The lower bound is applied last, so a count of 0 gives 0 rather than -1.
int32_t clamp_phone(int32_t p, int32_t count) {
  if (p >= count) p = count - 1;
  return p < 0 ? 0 : p;
}

// The value at i of a list, or the unknown stand-in.
float value_at(const QNTP_floatarray *list, int32_t i) {
  if (i < 0 || static_cast<uint32_t>(i) >= QNTP_floatarray_sz(list)) return kUnknown;
  return QNTP_floatarray_idx(list, i);
}

// The length synthesis gave the phone when the word has it: whatever changed the length on the
// way (signal processing, the DNN road's prosody or its vocoder, forced durations), that is what
// the caller heard. Otherwise the unit's length over the signal-processing factor.
float phone_dur(const QNDR_spurtxml_word *word, int32_t p) {
  // Example without dur_fin: a unit length of 0.12 with a factor of 1.5 gives 0.08. A missing
  // factor leaves the unit length as it is, a factor of 0 gives 0 instead of a division by zero,
  // and a missing unit length counts as 0.
  const float fin = value_at(word->dur_fin, p);
  if (!unknown(fin)) return fin;
  float d = value_at(word->lists[QNDR_SPURTXML_DUR_USEL], p);
  if (unknown(d)) return 0.0f;
  float f = value_at(word->lists[QNDR_SPURTXML_DUR_DSP], p);
  if (unknown(f)) return d;
  return f == 0.0f ? 0.0f : d / f;
}

// Sums phone_dur over the word and stores the result in word->duration, which is why the tree
// cannot be const for its callers.
float word_dur(QNDR_spurtxml_word *word) {
  int32_t count = word_nr_phones(word);
  // Either list may be empty or shorter than the other, so the longer one sets the range; value_at
  // answers unknown past the end of the shorter.
  int32_t n = static_cast<int32_t>(std::max(QNTP_floatarray_sz(word->lists[QNDR_SPURTXML_DUR_USEL]),
                                             QNTP_floatarray_sz(word->dur_fin)));
  float sum = 0.0f;
  for (int32_t p = 0; p < n; ++p) sum += phone_dur(word, p);
  // A NaN fails the comparison with 0 and so becomes kDurMax; only a negative infinity becomes
  // unknown.
  if (!isfinite(sum) || sum > kDurMax) sum = sum < 0.0f ? kUnknown : kDurMax;
  float floor = kUnknown + 0.1f * static_cast<float>(count > 0 ? count : 0);
  if (sum <= floor) sum = kUnknown;
  word->duration = sum;
  return sum;
}

// Token k of the phonemes that is not a syllable mark: its index in the list, or -1.
int32_t phone_token(const QNDR_spurtxml_word *word, int32_t k) {
  // Phone indices do not count the "." tokens, list indices do. In the tokens "h", ".", "a", "l",
  // phone 1 is "a" at list index 2.
  for (uint32_t i = 0; i < QNTP_strarray_sz(word->phonemes); ++i) {
    if (strcmp(QNTP_strarray_idx(word->phonemes, i), ".") == 0) continue;
    if (k-- == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t phone_tokens(const QNDR_spurtxml_word *word) {
  int32_t n = 0;
  for (uint32_t i = 0; i < QNTP_strarray_sz(word->phonemes); ++i)
    if (strcmp(QNTP_strarray_idx(word->phonemes, i), ".") != 0) ++n;
  return n;
}

// A missing list or an index past its end is passed over silently, so callers need not check
// whether the word carries token ids.
void set_tkid(QNTP_strarray *ids, int32_t i, const char *text) {
  if (ids && i >= 0 && static_cast<uint32_t>(i) < QNTP_strarray_sz(ids)) QNTP_strarray_replace(ids, i, text, -1);
}

// The mark elements under e, in document order.
void collect_marks(QNDR_spurtxml_element *e, QNTP_voidparray *out) {
  // A mark is added before the marks nested in it, which gives document order. Marks without a
  // record are out of place and are left out, though their children are still searched.
  for (int32_t i = 0; i < child_count(e); ++i) {
    QNDR_spurtxml_element *c = child(e, i);
    if (c->kind == QNDR_SPURTXML_MARK && c->rec) QNTP_voidparray_add(out, c);
    collect_marks(c, out);
  }
}

// Looks at direct children only.
bool holds_mark(const QNDR_spurtxml_element *e) {
  for (int32_t i = 0; i < child_count(e); ++i)
    if (child(e, i)->kind == QNDR_SPURTXML_MARK) return true;
  return false;
}

// Multiplies one phone's value in a dsp list by factor and returns 1, or 0 when there is no word
// or no usable phone count.
int adjust(QNDR_spurtxml *tree, int32_t w, int32_t p, float factor, int32_t list) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  if (!word) return 0;
  int32_t count = word_nr_phones(word);
  if (count <= 0) return 0;
  p = clamp_phone(p, count);
  QNTP_floatarray *l = word->lists[list];
  int32_t per = is_f0(list) ? 2 : 1;
  // A word without this list gets one of full length, unknown for each phone, so that the other
  // phones are still written as "-" and positions keep matching the phones.
  if (QNTP_floatarray_sz(l) == 0) {
    for (int32_t i = 0; i < per * count; ++i) QNTP_floatarray_add(l, kUnknown);
  }
  for (int32_t k = 0; k < per; ++k) {
    int32_t i = per * p + k;
    float v = value_at(l, i);
    // An unknown value acts as a factor of 1: "-" adjusted by 1.25 becomes 1.25, and a second
    // adjustment by 2 gives 2.5.
    QNTP_floatarray_replace(l, i, unknown(v) ? factor : v * factor);
  }
  // Synthesised again, the phone lasts its length over the factor.
  const float fin = value_at(word->dur_fin, p);
  // phone_dur reads dur_fin before the unit length and factor, so without this step the measured
  // length would ignore the edit. A phone of 0.12 adjusted by 2 becomes 0.06.
  if (list == QNDR_SPURTXML_DUR_DSP && !unknown(fin)) {
    QNTP_floatarray_replace(word->dur_fin, p, factor == 0.0f ? 0.0f : fin / factor);
    write_dur_fin(word);
  }
  word_nr_phones(word);
  word_dur(word);
  return 1;
}

// Keeps one break of a pause with the new values and removes the others: the last break met
// walking from the last child when from_last is set, else the first.
void rewrite_breaks(QNDR_spurtxml_element *pause, int32_t type, float time, bool from_last) {
  char time_text[64], type_text[32];
  snprintf(time_text, sizeof time_text, "%0.3f", static_cast<double>(time));
  snprintf(type_text, sizeof type_text, "%d", type);
  QNDR_spurtxml_element *kept = nullptr;
  int32_t n = child_count(pause);
  // The search direction mirrors the reader: the pre-pause takes its type from its last break, the
  // post-pause from its first. The surviving break is thus the one whose type counted.
  for (int32_t k = 0; k < n && !kept; ++k) {
    QNDR_spurtxml_element *c = child(pause, from_last ? n - 1 - k : k);
    if (c->kind == QNDR_SPURTXML_BREAK) kept = c;
  }
  // A pause without breaks stays as it is; no break is created for it.
  if (!kept) return;
  QNDR_spurtxml_element_set_attrib(kept, "time", time_text);
  QNDR_spurtxml_element_set_attrib(kept, "type", type_text);
  // The times of a pause's breaks add up on reading, so any other break left here would lengthen
  // the new pause. Going backwards keeps the indices still to be visited valid while children are
  // deleted.
  for (int32_t i = child_count(pause) - 1; i >= 0; --i) {
    QNDR_spurtxml_element *c = child(pause, i);
    if (c != kept && c->kind == QNDR_SPURTXML_BREAK) QNDR_spurtxml_element_delete(c);
  }
}

}  // namespace

extern "C" {

// A NULL tree gives -1, an empty one 0; the callers here test for a positive count or compare
// against an index.
int32_t QNDR_spurtxml_get_nr_words(const QNDR_spurtxml *tree) {
  return tree ? static_cast<int32_t>(QNTP_voidparray_sz(tree->words)) : -1;
}

int32_t QNDR_spurtxml_get_nr_marks(const QNDR_spurtxml *tree) {
  return tree ? static_cast<int32_t>(QNTP_voidparray_sz(tree->marks)) : -1;
}

int32_t QNDR_spurtxml_get_nr_phones(const QNDR_spurtxml *tree, int32_t w) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  return word ? word_nr_phones(word) : 0;
}

float QNDR_spurtxml_get_pre_pause_dur(const QNDR_spurtxml *tree) { return tree ? tree->pre_pause : 0.0f; }

float QNDR_spurtxml_get_pst_pause_dur(const QNDR_spurtxml *tree) { return tree ? tree->pst_pause : 0.0f; }

// Without a usable phone count the index is only bounded below; past the end of the lists
// phone_dur then answers 0.
float QNDR_spurtxml_get_phone_dur(const QNDR_spurtxml *tree, int32_t w, int32_t p) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  if (!word) return 0.0f;
  int32_t count = word_nr_phones(word);
  return phone_dur(word, count > 0 ? clamp_phone(p, count) : (p < 0 ? 0 : p));
}

float QNDR_spurtxml_get_word_dur(QNDR_spurtxml *tree, int32_t w) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  return word ? word_dur(word) : 0.0f;
}

float QNDR_spurtxml_get_total_dur(QNDR_spurtxml *tree) {
  if (!tree) return 0.0f;
  float total = tree->pre_pause + tree->pst_pause;
  for (uint32_t w = 0; w < QNTP_voidparray_sz(tree->words); ++w) {
    // A word of unknown length is left out, since adding -1.0e9 would swamp the rest of the total.
    float d = word_dur(word_at(tree, static_cast<int32_t>(w)));
    if (d != kUnknown) total += d;
  }
  return total;
}

// Finds the first phone at or after p whose token contains a digit, and settles for the word's
// last phone when there is none. Gives -1 without words and 0 for a word without phones.
int32_t QNDR_spurtxml_get_next_break_phone(const QNDR_spurtxml *tree, int32_t w, int32_t p) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  if (!word) return -1;
  int32_t count = word_nr_phones(word);
  // When the value lists give no count, the phonemes are counted instead, again without the "."
  // tokens.
  int32_t last = (count > 0 ? count : phone_tokens(word)) - 1;
  if (last < 0) return 0;
  for (int32_t k = clamp_phone(p, last + 1); k <= last; ++k) {
    int32_t t = phone_token(word, k);
    if (t < 0) break;
    for (const char *c = QNTP_strarray_idx(word->phonemes, t); *c; ++c)
      if (*c >= '0' && *c <= '9') return k;
  }
  return last;
}

// True when the root carries a non-empty "audio" attribute.
int QNDR_spurtxml_is_audio_gesture(const QNDR_spurtxml *tree) {
  if (!tree || !tree->root || !tree->root->rec) return 0;
  const char *audio = static_cast<const QNDR_spurtxml_spurt_rec *>(tree->root->rec)->audio;
  return audio && audio[0] ? 1 : 0;
}

const char *QNDR_spurtxml_get_mark_name(const QNDR_spurtxml *tree, int32_t i) {
  if (!tree || i < 0 || static_cast<uint32_t>(i) >= QNTP_voidparray_sz(tree->marks)) return nullptr;
  const char *name = mark_at(tree, i)->name;
  // An empty name is reported like an unset one. The string belongs to the mark record, so the
  // caller must not free it or keep it past the mark's removal.
  return name && name[0] ? name : nullptr;
}

// Several marks may share a name; passing the previous result plus 1 as start finds the next of
// them.
int32_t QNDR_spurtxml_find_marker(const QNDR_spurtxml *tree, const char *name, int32_t start) {
  if (!tree || !name || !name[0]) return -1;
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(tree->marks));
  for (int32_t i = start < 0 ? 0 : start; i < n; ++i) {
    const char *m = mark_at(tree, i)->name;
    if (m && strcmp(m, name) == 0) return i;
  }
  return -1;
}

int QNDR_spurtxml_remove_word(QNDR_spurtxml *tree, int32_t w, int keep_marks) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  if (!word) return 0;
  // The index may have been clamped, and everything below, from the choice of neighbour to the
  // renumbering, needs the word's true position.
  w = word->index;
  bool last = w == QNDR_spurtxml_get_nr_words(tree) - 1;
  QNDR_spurtxml_element *usel = word->usel;
  if (keep_marks) {
    // To the previous word, or to the pre-pause; with neither they go with the word.
    QNDR_spurtxml_element *to = w > 0 ? word_at(tree, w - 1)->usel : tree->pre;
    QNTP_voidparray *marks = QNTP_voidparray_new();
    if (to && marks) {
      // The marks are gathered before any is moved, because moving them changes the child lists
      // that the walk goes through.
      collect_marks(usel, marks);
      for (uint32_t i = 0; i < QNTP_voidparray_sz(marks); ++i) {
        auto *m = static_cast<QNDR_spurtxml_element *>(QNTP_voidparray_idx(marks, i));
        detach(m);
        if (!attach(to, m, -1)) {
          QNDR_spurtxml_element_delete(m);
          continue;
        }
        static_cast<QNDR_spurtxml_mark_rec *>(m->rec)->word = w > 0 ? w - 1 : -1;
      }
    }
    QNTP_voidparray_delete(marks);
  }
  // Fetched now because usel is freed two lines further down, while the search for an emptied
  // "speech" still has to climb from here.
  QNDR_spurtxml_element *parent = usel->parent;
  QNDR_spurtxml_element_remove(word->lex, nullptr);
  QNDR_spurtxml_element_remove(usel, nullptr);  // the word record goes with it
  // Marks of the words after it, and of the post-pause, follow the renumbering.
  for (uint32_t i = 0; i < QNTP_voidparray_sz(tree->marks); ++i) {
    QNDR_spurtxml_mark_rec *m = mark_at(tree, static_cast<int32_t>(i));
    // With three words and word 1 removed, a mark of word 2 becomes 1 and a post-pause mark goes
    // from 3 to 2, again the word count. Marks just moved hold w - 1 or -1 and are not touched.
    if (m->word > w) --m->word;
  }
  int32_t n = QNDR_spurtxml_get_nr_words(tree);
  if (last && n > 0) {
    // The new last word also carries the final unit.
    QNDR_spurtxml_word *now_last = word_at(tree, n - 1);
    // The last word's token list is one longer than its phones. A word that becomes last gets "-"
    // in that extra place, as the id of its real final unit is not known.
    if (QNTP_strarray_sz(now_last->tkids) > 0) QNTP_strarray_add(now_last->tkids, "-", 1);
  }
  if (!keep_marks) {
    // The word may have been the only content of "speech"; an emptied one is taken out as well.
    // With keep_marks it stays.
    for (QNDR_spurtxml_element *a = parent; a; a = a->parent) {
      if (a->kind != QNDR_SPURTXML_SPEECH) continue;
      if (child_count(a) == 0) QNDR_spurtxml_element_remove(a, nullptr);
      break;
    }
  }
  renumber_marks(tree);
  return 1;
}

int QNDR_spurtxml_remove_last_word(QNDR_spurtxml *tree, int keep_marks) {
  int32_t n = QNDR_spurtxml_get_nr_words(tree);
  return n > 0 ? QNDR_spurtxml_remove_word(tree, n - 1, keep_marks) : 0;
}

// Takes phone p out of the lists, the token ids and the phonemes. The order matters: count and p
// are fixed first, since the later steps shorten the very lists they are derived from.
int QNDR_spurtxml_remove_phone(QNDR_spurtxml *tree, int32_t w, int32_t p, int keep_word) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  if (!word) return 0;
  int32_t count = word_nr_phones(word);
  if (count <= 0) return 0;
  p = clamp_phone(p, count);
  w = word->index;
  // Targets are predicted again on resynthesis.
  for (int32_t l : {QNDR_SPURTXML_F0_TGT, QNDR_SPURTXML_DUR_TGT, QNDR_SPURTXML_NRG_TGT})
    QNTP_floatarray_clear(word->lists[l]);
  for (int32_t l : {QNDR_SPURTXML_F0_USEL, QNDR_SPURTXML_DUR_USEL, QNDR_SPURTXML_NRG_USEL,
                    QNDR_SPURTXML_REV_DSP, QNDR_SPURTXML_F0_DSP, QNDR_SPURTXML_DUR_DSP,
                    QNDR_SPURTXML_NRG_DSP}) {
    int32_t per = is_f0(l) ? 2 : 1;
    // For phone 2 an F0 list needs at least 6 values and loses those at 4 and 5; any other list
    // needs 3 and loses the one at 2.
    if (QNTP_floatarray_sz(word->lists[l]) >= static_cast<uint32_t>(per * (p + 1)))
      QNTP_floatarray_delete_range(word->lists[l], per * p, per);
  }
  if (QNTP_floatarray_sz(word->dur_fin) > static_cast<uint32_t>(p)) {
    QNTP_floatarray_delete_range(word->dur_fin, p, 1);
    write_dur_fin(word);
  }
  // The unit that followed the removed one now joins other phones: its token id no longer holds.
  // Lists too short for the phone (dropped by an earlier edit) are left alone.
  if (QNTP_strarray_sz(word->tkids) > static_cast<uint32_t>(p)) {
    QNTP_strarray_remove_item(word->tkids, p);
    QNDR_spurtxml_word *next = w + 1 < QNDR_spurtxml_get_nr_words(tree) ? word_at(tree, w + 1) : nullptr;
    // After the removal the following unit sits at position p of this word, unless p was its last
    // phone and another word follows, whose first unit is then the neighbour. In the last word of
    // the tree, position p holds the final unit.
    if (p == count - 1 && next)
      set_tkid(next->tkids, 0, "-");
    else
      set_tkid(word->tkids, p, "-");
  }
  int32_t token = phone_token(word, p);
  if (token < 0) {
    word_dur(word);
    return 0;
  }
  QNTP_strarray_remove_item(word->phonemes, token);
  word_dur(word);
  // The removal frees the word record and the marks inside it, so word must not be used after this
  // line.
  if (word_nr_phones(word) == 0 && !keep_word) QNDR_spurtxml_remove_word(tree, w, 0);
  return 1;
}

int QNDR_spurtxml_remove_last_phone(QNDR_spurtxml *tree, int32_t w, int keep_word) {
  int32_t count = QNDR_spurtxml_get_nr_phones(tree, w);
  if (count <= 0) return 0;
  return QNDR_spurtxml_remove_phone(tree, w, count - 1, keep_word);
}

int QNDR_spurtxml_remove_word_tkids(QNDR_spurtxml *tree, int32_t w) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  if (!word) return 0;
  QNTP_strarray_delete(word->tkids);
  // NULL is how the record says that it has no token ids; keeping the old pointer would leave
  // later edits reading freed memory.
  word->tkids = nullptr;
  word_nr_phones(word);
  return 1;
}

int QNDR_spurtxml_remove_phone_tkid(QNDR_spurtxml *tree, int32_t w, int32_t p) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  if (!word) return 0;
  int32_t count = word_nr_phones(word);
  if (count <= 0) return 0;
  // The id is overwritten, not removed, so that the ids of the other phones keep their positions.
  set_tkid(word->tkids, clamp_phone(p, count), "-");
  return 1;
}

int QNDR_spurtxml_set_word_genre(QNDR_spurtxml *tree, int32_t w, const char *text) {
  QNDR_spurtxml_word *word = word_of(tree, w);
  if (!word || !text) return 0;
  return QNDR_spurtxml_word_set_usel_attrib(word, "genre", text);
}

// Both F0 values of the phone are scaled by the same factor.
int QNDR_spurtxml_adjust_phone_f0(QNDR_spurtxml *tree, int32_t w, int32_t p, float factor) {
  return adjust(tree, w, p, factor, QNDR_SPURTXML_F0_DSP);
}

// The factor divides the length: 2 halves the phone, 0.5 doubles it.
int QNDR_spurtxml_adjust_phone_dur(QNDR_spurtxml *tree, int32_t w, int32_t p, float factor) {
  return adjust(tree, w, p, factor, QNDR_SPURTXML_DUR_DSP);
}

int QNDR_spurtxml_adjust_phone_energy(QNDR_spurtxml *tree, int32_t w, int32_t p, float factor) {
  return adjust(tree, w, p, factor, QNDR_SPURTXML_NRG_DSP);
}

// Adds a named mark: w >= word count puts it in the post-pause, w from 0 inside that word, -1 at
// the end of the pre-pause, anything lower at its start. The index is not clamped here, since
// values outside the words choose a pause.
int QNDR_spurtxml_add_mark(QNDR_spurtxml *tree, int32_t w, const char *name) {
  if (!tree || !name || !name[0]) return 0;
  int32_t n = QNDR_spurtxml_get_nr_words(tree);
  int32_t marks = QNDR_spurtxml_get_nr_marks(tree);
  QNDR_spurtxml_element *container;
  int32_t word, list_at = -1, child_at = -1;
  if (w >= n) {
    container = tree->pst;
    word = n;
    // The first mark of the post-pause goes ahead of its breaks; later ones follow at the end, so
    // they keep the order in which they were added.
    if (container && !holds_mark(container)) child_at = 0;
  } else if (w < -1) {
    container = tree->pre;
    word = -1;
    list_at = 0;
    child_at = 0;
  } else {
    container = w == -1 ? tree->pre : word_at(tree, w)->usel;
    word = w;
    list_at = 0;
    for (int32_t i = 0; i < marks; ++i)
      if (mark_at(tree, i)->word <= w) list_at = i + 1;
  }
  if (!container) return 0;  // no such pause
  QNDR_spurtxml_element *e = make_element(tree, "mark", nullptr);
  if (!e) return 0;
  if (!attach(container, e, child_at)) {
    QNDR_spurtxml_element_delete(e);
    return 0;
  }
  if (!make_record(e, list_at, word) || !QNDR_spurtxml_element_set_attrib(e, "name", name)) {
    // The element is already attached at this point; deleting it also takes it out of its parent
    // and drops any record it was given.
    QNDR_spurtxml_element_delete(e);
    return 0;
  }
  renumber_marks(tree);
  return 1;
}

int QNDR_spurtxml_remove_marker(QNDR_spurtxml *tree, int32_t i) {
  if (!tree || i < 0 || i >= QNDR_spurtxml_get_nr_marks(tree)) return 0;
  // Deleting the element also takes its record out of the tree's mark list.
  QNDR_spurtxml_element_delete(mark_at(tree, i)->element);
  return 1;
}

int QNDR_spurtxml_set_pre_break(QNDR_spurtxml *tree, int32_t type, float time) {
  if (!tree || !tree->root) return 0;
  // The tree's own fields are set even when the root has no pause element, so the duration getters
  // follow the call either way.
  tree->pre_pause = time;
  tree->pre_type = type;
  for (int32_t i = 0; i < child_count(tree->root); ++i) {
    QNDR_spurtxml_element *c = child(tree->root, i);
    if (c->kind != QNDR_SPURTXML_PAUSE) continue;
    rewrite_breaks(c, type, time, true);
    break;
  }
  return 1;
}

int QNDR_spurtxml_set_pst_break(QNDR_spurtxml *tree, int32_t type, float time) {
  if (!tree || !tree->root) return 0;
  tree->pst_pause = time;
  tree->pst_type = type;
  bool first = true;
  for (int32_t i = 0; i < child_count(tree->root); ++i) {
    QNDR_spurtxml_element *c = child(tree->root, i);
    if (c->kind != QNDR_SPURTXML_PAUSE) continue;
    // The first pause directly under the root counts as the pre-pause and is passed over; those
    // after it get the new break.
    if (!first) rewrite_breaks(c, type, time, false);
    first = false;
  }
  return 1;
}

}  // extern "C"
