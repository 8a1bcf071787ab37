// The invariants of a spurt XML element tree that reading outside data and every edit must keep:
// parents and children agree, each kind record belongs to its element, the word and mark lists
// hold exactly the records of the tree's elements in document order with their indices and
// counts, and the tree's pauses and root are its own elements. Shared by the tree's tests and its
// fuzz target; returns the first broken invariant, or the empty text.
#ifndef QN_TESTS_UTTERANCE_SPURTXML_CHECK_H
#define QN_TESTS_UTTERANCE_SPURTXML_CHECK_H

#include <set>
#include <string>
#include <vector>

#include "utterance/qndr_spurtxml.h"

namespace sptest {

namespace detail {

struct Walk {
  const QNDR_spurtxml *t;
  std::set<const void *> elements;
  std::vector<const void *> words, marks;
  std::string broken;
  int32_t deepest = 0;

  void visit(const QNDR_spurtxml_element *e, const QNDR_spurtxml_element *parent, int32_t depth) {
    if (!broken.empty()) return;
    if (depth > deepest) deepest = depth;
    if (e->tree != t) broken = "element of another tree";
    if (e->parent != parent) broken = "parent and child disagree";
    if (!elements.insert(e).second) broken = "element twice in the tree";
    if (!e->name) broken = "element without a name";
    if (e->children && QNTP_voidparray_sz(e->children) == 0) broken = "empty child list kept";
    if (e->rec) {
      switch (e->kind) {
        case QNDR_SPURTXML_SPURT:
          if (static_cast<const QNDR_spurtxml_spurt_rec *>(e->rec)->element != e) broken = "spurt record";
          break;
        case QNDR_SPURTXML_BREAK:
          if (static_cast<const QNDR_spurtxml_break_rec *>(e->rec)->element != e) broken = "break record";
          break;
        case QNDR_SPURTXML_MARK:
          if (static_cast<const QNDR_spurtxml_mark_rec *>(e->rec)->element != e) broken = "mark record";
          marks.push_back(e->rec);
          break;
        case QNDR_SPURTXML_USEL:
          if (static_cast<const QNDR_spurtxml_word *>(e->rec)->usel != e) broken = "word record";
          words.push_back(e->rec);
          break;
        case QNDR_SPURTXML_LEX: {
          auto *r = static_cast<const QNDR_spurtxml_lex_rec *>(e->rec);
          if (r->element != e || !r->word || r->word->lex != e) broken = "lex record";
          break;
        }
        default:
          broken = "record on an element of another kind";
      }
    }
    uint32_t n = QNTP_voidparray_sz(e->children);
    for (uint32_t i = 0; i < n && broken.empty(); ++i) {
      auto *c = static_cast<const QNDR_spurtxml_element *>(QNTP_voidparray_idx(e->children, i));
      if (!c) {
        broken = "null child";
        return;
      }
      if (c->index != static_cast<int32_t>(i)) broken = "child index";
      visit(c, e, depth + 1);
    }
  }
};

}  // namespace detail

inline std::string spurtxml_invariants(const QNDR_spurtxml *t) {
  detail::Walk walk{t, {}, {}, {}, {}, 0};
  if (t->root) walk.visit(t->root, nullptr, 1);
  if (!walk.broken.empty()) return walk.broken;
  if (walk.deepest > 201) return "tree deeper than reading allows";
  for (const QNDR_spurtxml_element *e : {t->pre, t->pst, t->current})
    if (e && !walk.elements.count(e)) return "pause or current element outside the tree";
  if (QNTP_voidparray_sz(t->words) != walk.words.size()) return "word list against the tree";
  if (QNTP_voidparray_sz(t->marks) != walk.marks.size()) return "mark list against the tree";
  if (t->n_words != static_cast<int32_t>(walk.words.size())) return "word count";
  if (t->n_marks != static_cast<int32_t>(walk.marks.size())) return "mark count";
  for (uint32_t i = 0; i < walk.words.size(); ++i) {
    auto *w = static_cast<const QNDR_spurtxml_word *>(QNTP_voidparray_idx(t->words, i));
    if (w != walk.words[i]) return "words out of document order";
    if (w->index != static_cast<int32_t>(i)) return "word index";
    if (w->lex && !walk.elements.count(w->lex)) return "word's lex outside the tree";
  }
  // Marks keep document order except where an edit placed one by its word position.
  std::set<const void *> listed;
  for (uint32_t i = 0; i < walk.marks.size(); ++i) {
    auto *m = static_cast<const QNDR_spurtxml_mark_rec *>(QNTP_voidparray_idx(t->marks, i));
    if (m->index != static_cast<int32_t>(i)) return "mark index";
    listed.insert(m);
  }
  for (const void *m : walk.marks)
    if (!listed.count(m)) return "mark of the tree not in the list";
  return "";
}

}  // namespace sptest

#endif
