// What the element tree's sources share: making and linking elements and their kind records,
// the word and mark lists, and the value lists of a word.
#ifndef QN_UTTERANCE_QNDR_SPURTXML_INTERNAL_H
#define QN_UTTERANCE_QNDR_SPURTXML_INTERNAL_H

#include <stdint.h>

#include "utterance/qndr_spurtxml.h"

namespace qn::sxml {

// A new element of the name under parent (appended to its children; NULL parent: none). NULL
// when memory runs out.
QNDR_spurtxml_element *make_element(QNDR_spurtxml *tree, const char *name,
                                    QNDR_spurtxml_element *parent);
// Gives an element of kind spurt, break, mark, usel or lex its kind record; a mark record goes
// into the mark list at position at (< 0: the end) with the word position, a word record to the
// end of the word list. False when memory runs out.
bool make_record(QNDR_spurtxml_element *e, int32_t mark_at, int32_t mark_word);
// Puts child into parent's children at position at (< 0 or past the end: appended) and
// renumbers them. False when memory runs out.
bool attach(QNDR_spurtxml_element *parent, QNDR_spurtxml_element *child, int32_t at);
// Takes the element out of its parent's children (the list is dropped when it empties).
void detach(QNDR_spurtxml_element *e);
// The element's children (0 without any).
int32_t child_count(const QNDR_spurtxml_element *e);
QNDR_spurtxml_element *child(const QNDR_spurtxml_element *e, int32_t i);

// Index fields of the lists made right again, and the counts taken from them.
void renumber_marks(QNDR_spurtxml *tree);
void renumber_words(QNDR_spurtxml *tree);
QNDR_spurtxml_word *word_at(const QNDR_spurtxml *tree, int32_t w);
QNDR_spurtxml_mark_rec *mark_at(const QNDR_spurtxml *tree, int32_t i);

// The word position of a mark element: its enclosing word, -1 in the pre-pause, the word count
// in the post-pause, -2 elsewhere.
int32_t mark_word_of(const QNDR_spurtxml_element *e);

// A value list from the white-space separated tokens of text ("-" and tokens without a digit:
// the unknown stand-in).
void read_list(QNTP_floatarray *list, const char *text);
// The phone count of the word as the edits see it (-1 when its lists disagree).
int32_t word_nr_phones(QNDR_spurtxml_word *word);
// The word's "dur_fin" attribute written again from its list, after an edit changed the list.
void write_dur_fin(QNDR_spurtxml_word *word);

}  // namespace qn::sxml

#endif
