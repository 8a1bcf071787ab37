/*
 * Keeps a voice's lexicons in one singly linked list whose order is the search order, and converts
 * that list to and from an image. Operations by name go through link_of, which yields the link
 * pointing at the match, so unlinking the head needs no special case. Lexicons read from an image
 * are appended in stored order and counted as system ones, and the image writers skip those with
 * the user flag set. The fill functions check no bounds, so the caller sizes the buffers with the
 * matching size functions first, with no change to the list in between.
 */
#include "voice/qndr_lexmgr.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"

namespace {

QNDR_lexmgr *mgr_of(const QNDR_voice *voice) { return voice ? voice->lexmgr : nullptr; }

// The lengths are compared before the bytes, so memcmp stays inside lex->name and a prefix is no
// match: "ma" with length 2 misses a lexicon named "main". With a length of 0 or more, name needs
// no NUL.
bool named(const QNDR_lexicon *lex, const char *name, int32_t length) {
  if (!name) return false;
  size_t n = length < 0 ? strlen(name) : static_cast<size_t>(length);
  return strlen(lex->name) == n && memcmp(lex->name, name, n) == 0;
}

// The lexicon of that name and the link that points at it.
QNDR_lexicon **link_of(QNDR_lexmgr *mgr, const char *name, int32_t length) {
  if (!mgr) return nullptr;
  for (QNDR_lexicon **l = &mgr->first; *l; l = &(*l)->next)
    if (named(*l, name, length)) return l;
  return nullptr;
}

// Gives the address of the null link that ends the list, which is &mgr->first for an empty one, so
// storing a lexicon there appends it.
QNDR_lexicon **tail_link(QNDR_lexmgr *mgr) {
  QNDR_lexicon **l = &mgr->first;
  while (*l) l = &(*l)->next;
  return l;
}

QNDR_lexicon *add_user(QNDR_voice *voice, const char *name, int32_t length, bool front) {
  QNDR_lexmgr *mgr = mgr_of(voice);
  // A name already in the list is refused here, since lookups by name stop at the first match and
  // would never reach a second one further back.
  if (!mgr || !name || link_of(mgr, name, length)) return nullptr;
  QNDR_lexicon *lex = QNDR_lexicon_new_empty(name, length);
  if (!lex) return nullptr;
  QNDR_lexicon **at = front ? &mgr->first : tail_link(mgr);
  // At the tail *at is null, so the same two assignments serve both ends of the list.
  lex->next = *at;
  *at = lex;
  mgr->count++;
  return lex;
}

}  // namespace

extern "C" {

// No field is set here: the empty list and the zero counts rest on QNTP_malloc handing out zeroed
// memory.
QNDR_lexmgr *QNDR_lexmgr_new_empty(void) {
  return static_cast<QNDR_lexmgr *>(QNTP_malloc(sizeof(QNDR_lexmgr)));
}

QNDR_lexmgr *QNDR_lexmgr_new_const(const char *image, uint64_t size) {
  if (!image || size < 4) return nullptr;
  uint32_t n = qn::io::get_u32(image, 0);
  // The count must fit the signed 32-bit counters of the manager.
  if (n > 0x7FFFFFFFu) return nullptr;
  QNDR_lexmgr *mgr = QNDR_lexmgr_new_empty();
  if (!mgr) return nullptr;
  QNDR_lexicon **tail = &mgr->first;
  uint64_t at = 4;
  // Each lexicon image takes at least 20 bytes, so the loop ends with the bytes however large
  // the count.
  for (uint32_t i = 0; i < n; ++i) {
    QNDR_lexicon *lex = QNDR_lexicon_new_const(image + at, size - at);
    if (!lex) {
      // The lexicons read so far are already linked, so deleting the manager frees them too.
      QNDR_lexmgr_delete(mgr);
      return nullptr;
    }
    *tail = lex;
    tail = &lex->next;
    mgr->count++;
    mgr->system_count++;
    // The lexicon's own size leads to the next image: after a first one of 20 bytes, at goes from
    // 4 to 24.
    at += QNDR_lexicon_data_sz(lex);
  }
  return mgr;
}

void QNDR_lexmgr_delete(QNDR_lexmgr *mgr) {
  if (!mgr) return;
  QNDR_lexicon *l = mgr->first;
  while (l) {
    // The next link is read before the lexicon that holds it is freed.
    QNDR_lexicon *next = l->next;
    QNDR_lexicon_delete(l);
    l = next;
  }
  QNTP_free(mgr);
}

int QNDR_lexmgr_add_lexmgr(QNDR_voice *voice) {
  if (!voice) return 0;
  QNDR_lexmgr *mgr = QNDR_lexmgr_new_empty();
  if (!mgr) return 0;
  // The old manager goes only once the new one exists, so a failed allocation leaves the voice as
  // it was. Lexicon pointers obtained from the old manager are invalid from here on.
  QNDR_lexmgr_delete(voice->lexmgr);
  voice->lexmgr = mgr;
  return 1;
}

QNDR_lexicon *QNDR_lexmgr_add_lexicon_front(QNDR_voice *voice, const char *name, int32_t length) {
  return add_user(voice, name, length, true);
}

QNDR_lexicon *QNDR_lexmgr_add_lexicon_back(QNDR_voice *voice, const char *name, int32_t length) {
  return add_user(voice, name, length, false);
}

QNDR_lexicon *QNDR_lexmgr_find(const QNDR_voice *voice, const char *name, int32_t length) {
  QNDR_lexicon **l = link_of(mgr_of(voice), name, length);
  return l ? *l : nullptr;
}

int QNDR_lexmgr_delete_lexicon(QNDR_voice *voice, const char *name, int32_t length) {
  QNDR_lexmgr *mgr = mgr_of(voice);
  QNDR_lexicon **l = link_of(mgr, name, length);
  // Only user lexicons pass, which is why system_count needs no change below.
  if (!l || !(*l)->user) return 0;
  QNDR_lexicon *lex = *l;
  *l = lex->next;
  mgr->count--;
  QNDR_lexicon_delete(lex);
  return 1;
}

int32_t QNDR_lexmgr_no_lex(const QNDR_voice *voice) {
  QNDR_lexmgr *mgr = mgr_of(voice);
  return mgr ? mgr->count : 0;
}

const char *QNDR_lexmgr_lexname(const QNDR_voice *voice, int32_t i) {
  QNDR_lexmgr *mgr = mgr_of(voice);
  if (!mgr || i < 0) return QNTP_EMPTY_STRING;
  QNDR_lexicon *l = mgr->first;
  // The walk also stops at the end of the list, so an i that is too large ends with a null l.
  for (int32_t k = 0; l && k < i; ++k) l = l->next;
  return l ? QNDR_lexicon_lexname(l) : QNTP_EMPTY_STRING;
}

int QNDR_lexmgr_user_lexicon(const QNDR_voice *voice, const char *name, int32_t length) {
  const QNDR_lexicon *l = QNDR_lexmgr_find(voice, name, length);
  return l ? l->user : 0;
}

int QNDR_lexmgr_set_system(QNDR_voice *voice, const char *name, int32_t length) {
  QNDR_lexicon *l = QNDR_lexmgr_find(voice, name, length);
  if (!l || !l->user) return 0;
  // From now on the lexicon is written to images and can no longer be deleted by name.
  l->user = 0;
  voice->lexmgr->system_count++;
  return 1;
}

int QNDR_lexmgr_move_front(QNDR_voice *voice, const char *name, int32_t length) {
  QNDR_lexmgr *mgr = mgr_of(voice);
  QNDR_lexicon **l = link_of(mgr, name, length);
  if (!l) return 0;
  QNDR_lexicon *lex = *l;
  *l = lex->next;
  // With A, B, C and B moved, A is linked to C, B to A, and first becomes B. For a lexicon already
  // at the head, these steps restore the same list.
  lex->next = mgr->first;
  mgr->first = lex;
  return 1;
}

int QNDR_lexmgr_move_back(QNDR_voice *voice, const char *name, int32_t length) {
  QNDR_lexmgr *mgr = mgr_of(voice);
  QNDR_lexicon **l = link_of(mgr, name, length);
  if (!l || mgr->count < 2 || !(*l)->next) return 0;
  QNDR_lexicon *lex = *l;
  *l = lex->next;
  // The link must be cleared: lex still points at its old successor, and appending it like that
  // would close the list into a ring.
  lex->next = nullptr;
  *tail_link(mgr) = lex;
  return 1;
}

int QNDR_lexmgr_lookup(const QNDR_voice *voice, QNDR_lexicon_search *result, const char *word,
                       int32_t length, const char *kind, int32_t kind_length) {
  if (!result) return 0;
  // Cleared before the manager is checked, so a voice without one also leaves the miss values in
  // the result.
  QNDR_lexicon_search_clear(result);
  QNDR_lexmgr *mgr = mgr_of(voice);
  if (!mgr) return 0;
  for (const QNDR_lexicon *l = mgr->first; l; l = l->next)
    if (QNDR_lexicon_lookup(l, result, word, length, kind, kind_length)) return 1;
  return 0;
}

int QNDR_lexmgr_lookup_strict(const QNDR_voice *voice, QNDR_lexicon_search *result,
                              const char *word, int32_t length, const char *kind,
                              int32_t kind_length, const char *lexname, int32_t name_length) {
  if (!result) return 0;
  QNDR_lexicon_search_clear(result);
  const QNDR_lexicon *l = QNDR_lexmgr_find(voice, lexname, name_length);
  return l ? QNDR_lexicon_lookup(l, result, word, length, kind, kind_length) : 0;
}

uint64_t QNDR_lexmgr_data_sz(const QNDR_lexmgr *mgr) {
  uint64_t sz = 4;
  if (mgr)
    for (const QNDR_lexicon *l = mgr->first; l; l = l->next)
      if (!l->user) sz += QNDR_lexicon_data_sz(l);
  return sz;
}

uint32_t QNDR_lexmgr_desc_sz(const QNDR_lexmgr *mgr) {
  // Counts pairs, not words: this 1 stands for the two words that QNDR_lexmgr_fill_desc writes
  // first.
  uint32_t n = 1;
  if (mgr)
    for (const QNDR_lexicon *l = mgr->first; l; l = l->next)
      if (!l->user) n += QNDR_lexicon_desc_sz(l);
  return n;
}

uint32_t *QNDR_lexmgr_fill_desc(const QNDR_lexmgr *mgr, uint32_t *out) {
  if (!out) return out;
  *out++ = 1;
  *out++ = QNTP_IMAGEDESC_INT32;
  if (mgr)
    for (const QNDR_lexicon *l = mgr->first; l; l = l->next)
      if (!l->user) out = QNDR_lexicon_fill_desc(l, out);
  return out;
}

char *QNDR_lexmgr_fill_data(const QNDR_lexmgr *mgr, char *out) {
  if (!out) return out;
  // The count written is the number of lexicons that follow, whatever the counters say.
  uint32_t n = 0;
  if (mgr)
    for (const QNDR_lexicon *l = mgr->first; l; l = l->next) n += l->user ? 0 : 1;
  out = qn::io::put_u32(out, n, 0);
  // The filter must be the same as in the counting loop above, or the stored count would not fit
  // the images after it.
  if (mgr)
    for (const QNDR_lexicon *l = mgr->first; l; l = l->next)
      if (!l->user) out = QNDR_lexicon_fill_data(l, out);
  return out;
}

}  // extern "C"
