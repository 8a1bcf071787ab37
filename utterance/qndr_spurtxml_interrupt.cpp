#include "utterance/qndr_spurtxml_interrupt.h"

#include <stdio.h>

#include "utterance/qndr_spurtxml_edit.h"

namespace {

// The interruption prosody: the floats nearest these decimals.
const float kHurryF0 = 1.02f;
const float kHurryDur = 0.89f;
const float kHurryEnergy = 2.0f;
const float kFinishEnergy = 2.2f;
const float kClipDur = 0.8f;
// The pauses an interruption leaves: after the last phone kept, and before the time when the
// time falls in the leading pause.
const float kEndPause = 0.001f;
// Break type of the pauses an interruption sets.
const int32_t kBreakType = 3;

const char kCutMarkZero[] = QNDR_SPURTXML_INTERRUPT_MARK_ZERO;
const char kEndMark[] = QNDR_SPURTXML_INTERRUPT_MARK_END;
// The mark delivery puts at the end of every phrase it synthesises.
const char kPhraseEndMark[] = "qndr_spurt_final";

int32_t words(const QNDR_spurtxml *t) { return QNDR_spurtxml_get_nr_words(t); }

// A word's duration, an unknown one counting 0.
float word_dur(QNDR_spurtxml *t, int32_t w) {
  const float d = QNDR_spurtxml_get_word_dur(t, w);
  return d <= QNDR_SPURTXML_UNKNOWN ? 0.0f : d;
}

// A phone count usable as a loop bound: a word whose lists disagree counts no phone.
int32_t phones(const QNDR_spurtxml *t, int32_t w) {
  const int32_t n = QNDR_spurtxml_get_nr_phones(t, w);
  return n > 0 ? n : 0;
}

void scale_phone(QNDR_spurtxml *t, int32_t w, int32_t p, float f0, float dur, float energy) {
  QNDR_spurtxml_adjust_phone_f0(t, w, p, f0);
  QNDR_spurtxml_adjust_phone_dur(t, w, p, dur);
  QNDR_spurtxml_adjust_phone_energy(t, w, p, energy);
}

// Removes the words after word w, their marks moving to the words before them. The loop ends as
// soon as a removal is refused.
void drop_words_after(QNDR_spurtxml *t, int32_t w) {
  while (words(t) - 1 > w)
    if (!QNDR_spurtxml_remove_last_word(t, 1)) break;
}

// Removes the phones of word w after phone p, the word kept.
void drop_phones_after(QNDR_spurtxml *t, int32_t w, int32_t p) {
  while (phones(t, w) - 1 > p)
    if (!QNDR_spurtxml_remove_last_phone(t, w, 1)) break;
}

// The next stressed phone of word w strictly after phone p; -1 when p is the word's last phone.
int32_t next_break_after(const QNDR_spurtxml *t, int32_t w, int32_t p) {
  if (p + 1 >= phones(t, w)) return -1;
  return QNDR_spurtxml_get_next_break_phone(t, w, p + 1);
}

// The trailing pause scaled, its break type kept.
void scale_trailing_pause(QNDR_spurtxml *t, float factor) {
  QNDR_spurtxml_set_pst_break(t, t->pst_type, QNDR_spurtxml_get_pst_pause_dur(t) * factor);
}

// How an edit ends the phrase: with the short closing pause and then the end mark, or with the
// end mark alone.
enum class After { EndPause, EndMark };

// Finds the word and phone during which time t falls, applies the boundary and interrupt types
// and tells where the edit goes on.
After cut_phrase(QNDR_spurtxml *t, float time, int32_t boundary, int32_t interrupt, bool cut_mark) {
  const int32_t n = words(t);
  float sum = QNDR_spurtxml_get_pre_pause_dur(t);
  int32_t w = 0;
  while (w < n) {
    const float d = word_dur(t, w);
    if (sum + d > time) break;
    sum += d;
    ++w;
  }
  // A time at the very end of the speech falls in the last word, at its last phone: no word
  // index past the words is ever cut at.
  if (w >= n) {
    w = n - 1;
    sum -= word_dur(t, w);
  }
  const int32_t np = phones(t, w);
  int32_t c = 0;
  while (c < np) {
    const float d = QNDR_spurtxml_get_phone_dur(t, w, c);
    if (sum + d > time) break;
    sum += d;
    ++c;
  }
  if (c >= np) c = np > 0 ? np - 1 : 0;

  if (boundary == QNDR_SPURTXML_INTERRUPT_AT_WORD) {
    c = np > 0 ? np - 1 : 0;
  } else if (boundary == QNDR_SPURTXML_INTERRUPT_AT_BREAK) {
    const int32_t b = next_break_after(t, w, c);
    if (b >= 0) c = b;
  }

  if (cut_mark) {
    char name[48];
    snprintf(name, sizeof name, "qndr_interrupt_%d", static_cast<int>(c));
    QNDR_spurtxml_add_mark(t, w - 1, name);
  }

  switch (interrupt) {
    case QNDR_SPURTXML_INTERRUPT_CUT:
      drop_words_after(t, w);
      drop_phones_after(t, w, c);
      return After::EndPause;
    case QNDR_SPURTXML_INTERRUPT_HURRY:
      for (int32_t p = c; p < phones(t, w); ++p) {
        QNDR_spurtxml_remove_phone_tkid(t, w, p);
        scale_phone(t, w, p, kHurryF0, kHurryDur, kHurryEnergy);
      }
      for (int32_t v = w + 1; v < words(t); ++v) {
        QNDR_spurtxml_remove_word_tkids(t, v);
        for (int32_t p = 0; p < phones(t, v); ++p) scale_phone(t, v, p, kHurryF0, kHurryDur, kHurryEnergy);
      }
      scale_trailing_pause(t, kHurryDur);
      return After::EndMark;
    case QNDR_SPURTXML_INTERRUPT_CLIP: {
      // The phones being spoken up to the next stressed one are hurried; that one ends the phrase.
      int32_t b = next_break_after(t, w, c);
      if (b < 0) b = phones(t, w);
      for (int32_t p = c; p < b; ++p) {
        QNDR_spurtxml_remove_phone_tkid(t, w, p);
        QNDR_spurtxml_adjust_phone_dur(t, w, p, kClipDur);
      }
      drop_words_after(t, w);
      drop_phones_after(t, w, b);
      return After::EndPause;
    }
    default: {  // QNDR_SPURTXML_INTERRUPT_FINISH
      int32_t v = w;
      for (; v < words(t) && v <= w + 2; ++v) {
        if (v == w) {
          for (int32_t p = c; p < phones(t, w); ++p) QNDR_spurtxml_remove_phone_tkid(t, w, p);
        } else {
          QNDR_spurtxml_remove_word_tkids(t, v);
        }
        for (int32_t p = v == w ? c : 0; p < phones(t, v); ++p)
          scale_phone(t, v, p, kHurryF0, kHurryDur, kFinishEnergy);
      }
      --v;  // the last word treated
      if (v == w) return After::EndPause;
      int32_t b = QNDR_spurtxml_get_next_break_phone(t, v, 0);
      if (b == 0) b = QNDR_spurtxml_get_next_break_phone(t, v, 1);
      drop_words_after(t, v);
      drop_phones_after(t, v, b);
      return After::EndPause;
    }
  }
}

// Edits the parsed phrase as the interruption at time t asks; the types are valid.
void edit_phrase(QNDR_spurtxml *t, float time, int32_t boundary, int32_t interrupt, bool cut_mark,
                 bool end_mark) {
  const float pre = QNDR_spurtxml_get_pre_pause_dur(t);
  const float total = QNDR_spurtxml_get_total_dur(t);
  const float pst = QNDR_spurtxml_get_pst_pause_dur(t);
  After after;
  if (boundary == QNDR_SPURTXML_INTERRUPT_AT_NONE || time > total) {
    if (cut_mark) QNDR_spurtxml_add_mark(t, words(t), kCutMarkZero);
    after = After::EndMark;
  } else if (time < pre && interrupt != QNDR_SPURTXML_INTERRUPT_HURRY) {
    // Stopped before the first word: the leading pause ends at the time, and no word is spoken.
    if (cut_mark) QNDR_spurtxml_add_mark(t, -2, kCutMarkZero);
    const float lead = time - kEndPause;
    QNDR_spurtxml_set_pre_break(t, kBreakType, lead > 0.0f ? lead : 0.0f);
    while (words(t) > 0)
      if (!QNDR_spurtxml_remove_last_word(t, 1)) break;
    after = After::EndPause;
  } else if (time > total - pst) {
    QNDR_spurtxml_set_pst_break(t, kBreakType, time - (total - pst));
    if (cut_mark) QNDR_spurtxml_add_mark(t, words(t) - 1, kCutMarkZero);
    after = After::EndMark;
  } else if (QNDR_spurtxml_is_audio_gesture(t)) {
    if (cut_mark) QNDR_spurtxml_add_mark(t, 0, kCutMarkZero);
    if (interrupt == QNDR_SPURTXML_INTERRUPT_HURRY) {
      scale_trailing_pause(t, kHurryDur);
      after = After::EndMark;
    } else {
      after = After::EndPause;
    }
  } else if (words(t) == 0) {
    if (cut_mark) QNDR_spurtxml_add_mark(t, -1, kCutMarkZero);
    after = After::EndPause;
  } else {
    after = cut_phrase(t, time, boundary, interrupt, cut_mark);
  }
  if (after == After::EndPause) QNDR_spurtxml_set_pst_break(t, kBreakType, kEndPause);
  if (end_mark) QNDR_spurtxml_add_mark(t, words(t) + 1, kEndMark);
}

}  // namespace

extern "C" {

int QNDR_spurtxml_interrupt_valid_types(int32_t boundary, int32_t type) {
  return boundary >= 0 && boundary < QNDR_SPURTXML_INTERRUPT_NBOUNDARIES && type >= 0 &&
                 type < QNDR_SPURTXML_INTERRUPT_NTYPES
             ? 1
             : 0;
}

int QNDR_spurtxml_interrupt_read(QNDR_spurtxml *tree, const char *xml, int32_t length) {
  if (!tree || !xml || length == 0 || (length < 0 && !*xml)) return 0;
  if (QNDR_spurtxml_parse(tree, xml, length) != 0) return 0;
  if (!tree->root || tree->root->kind != QNDR_SPURTXML_SPURT) return 0;
  QNDR_spurtxml_remove_marks(tree, kPhraseEndMark);
  return 1;
}

int QNDR_spurtxml_interrupt(QNDR_spurtxml *tree, float time, int32_t boundary, int32_t type,
                            int add_cut_mark, int add_end_mark) {
  if (!tree || !QNDR_spurtxml_interrupt_valid_types(boundary, type)) return 0;
  edit_phrase(tree, time, boundary, type, add_cut_mark != 0, add_end_mark != 0);
  return 1;
}

int32_t QNDR_spurtxml_remove_marks(QNDR_spurtxml *tree, const char *name) {
  int32_t removed = 0;
  for (int32_t i; (i = QNDR_spurtxml_find_marker(tree, name, 0)) >= 0;) {
    if (!QNDR_spurtxml_remove_marker(tree, i)) break;
    ++removed;
  }
  return removed;
}

}  // extern "C"
