// The lexicon manager: its list of lexicons, lookups across them with continuation and longest
// match, compressed-lexicon lookups, user lexicons, and the registry entries of the three lexicon
// object types.
#include "textdata/qntp_lexmgr.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_tpdb_objects.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Changes A to Z only; bytes of multi-byte characters pass through, so names that differ in the
// case of an accented letter stay different.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Lexicon names are told apart without regard to ASCII case, the same way on every path.
bool same_name(const char *a, const char *b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // The loop stops at the end of the shorter name, so both must end here: "main" and "main2"
  // differ. A NULL name equals nothing, not even another NULL.
  return *a == *b;
}

bool is_text(int32_t kind) { return kind == QNTP_LEXMGR_TEXT || kind == QNTP_LEXMGR_OWNED_TEXT; }
bool is_comp(int32_t kind) { return kind == QNTP_LEXMGR_COMP || kind == QNTP_LEXMGR_OWNED_COMP; }

// Frees a lexicon only when its kind says the manager owns it; for the borrowed kinds this does
// nothing. Callers can therefore pass any list position without testing the kind first.
void free_owned(void *lexicon, int32_t kind) {
  if (kind == QNTP_LEXMGR_OWNED_TEXT) QNTP_lexhash_delete(static_cast<QNTP_lexhash *>(lexicon));
  if (kind == QNTP_LEXMGR_OWNED_COMP) QNTP_complkp_delete(static_cast<QNTP_complkp *>(lexicon));
}

// The context size this lexicon asks for, one more than its reported buffer size. NULL gives 0,
// which never raises a manager's maximum.
uint32_t needed(const QNTP_complkp *t) { return t ? QNTP_complkp_bufsz(t) + 1 : 0; }

// Passes the lookup to the function for the lexicon's kind. Both kinds keep their place in the
// same context but give its cursor different meanings, so a cursor left by one lexicon must be
// reset before another is asked.
const char *lookup_one(const QNTP_lexmgr *m, uint32_t i, const char *word, const char *selector,
                       QNTP_complkp_lkp *c) {
  int32_t kind = QNTP_intarray_idx(m->kinds, i);
  void *lex = QNTP_voidparray_idx(m->lexicons, i);
  // A manager just read from text has NULL here until the post-load step fills in the objects.
  if (!lex) return nullptr;
  if (is_text(kind))
    return QNTP_lexhashlkp_lookup(static_cast<QNTP_lexhash *>(lex), c, word, selector);
  if (is_comp(kind))
    return QNTP_lexcomp_lookup(static_cast<QNTP_complkp *>(lex), c, word, selector);
  return nullptr;
}

// Counts the bytes up to the first white space, which is the pronunciation: 3 for "h_e
// entry_noun".
uint32_t first_field(const char *entry) {
  uint32_t n = 0;
  while (entry[n] && !is_ws(entry[n])) ++n;
  return n;
}

void remove_at(QNTP_lexmgr *m, uint32_t i) {
  // The lexicon is freed first, while its pointer and kind still stand at i; the three deletions
  // then shift the later items down together.
  free_owned(QNTP_voidparray_idx(m->lexicons, i), QNTP_intarray_idx(m->kinds, i));
  QNTP_strarray_remove_item(m->names, i);
  QNTP_voidparray_delete_range(m->lexicons, i, 1);
  QNTP_intarray_delete_range(m->kinds, i, 1);
  ++m->changes;
}

void warn_kind(int32_t kind) {
  QNTP_errout_printf("Warning: unknown lexicon type %d, ignored.\n", kind);
}

// Reads a lexicon file of kind 0 or 1 (3 resolved first), a text one under the check (may be
// NULL). NULL when it cannot be had.
void *read_lexicon(const char *path, int swap, int32_t *kind, QNTP_lexhash_check *check) {
  if (!path) return nullptr;
  // The detected kind is written back through the pointer, because callers go on to use it for the
  // object name or the owned kind.
  if (*kind == QNTP_LEXMGR_DETECT) {
    int k = QNTP_lexicon_detect_kind(path);
    if (k < 0) return nullptr;
    *kind = k;
  }
  if (*kind != QNTP_LEXMGR_TEXT && *kind != QNTP_LEXMGR_COMP) {
    warn_kind(*kind);
    return nullptr;
  }
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  void *lex = nullptr;
  if (*kind == QNTP_LEXMGR_TEXT) {
    lex = QNTP_lexhash_loaduser(f, -1, check);
  } else {
    // The size of the whole file is handed to the reader as its limit; a negative size means it
    // could not be determined, and the result stays NULL.
    int64_t size = QNTP_filesize(f);
    if (size >= 0) lex = QNTP_complkp_read_check(f, static_cast<uint32_t>(swap), size);
  }
  std::fclose(f);
  return lex;
}

}  // namespace

extern "C" {

// Compressed lexicons through a context.

const char *QNTP_lexcomp_lookup(const QNTP_complkp *lexicon, QNTP_complkp_lkp *context,
                                const char *word, const char *selector) {
  if (!lexicon || !context) return nullptr;
  const char *w = word;
  // A new word sets the cursor to -1 to start at its first entry. Only the pointer is remembered,
  // so the caller's word must stay alive and unchanged for as long as continuations are asked for.
  if (w && *w) {
    context->cursor = -1;
    context->word = w;
  } else {
    w = context->word;
    if (!w || !*w) return nullptr;
  }
  if (!QNTP_complkp_lookup(lexicon, w, -1, context)) return nullptr;
  if (!selector || !*selector) return context->value;
  // Each further call with the same context moves on to the word's next entry, so the loop passes
  // over entries whose selector differs and leaves the context at the one returned.
  do {
    if (QNTP_lexentry_matches(context->value, selector)) return context->value;
  } while (QNTP_complkp_lookup(lexicon, w, -1, context));
  return nullptr;
}

const char *QNTP_lexcomp_longestword_lookup(const QNTP_complkp *lexicon,
                                            QNTP_complkp_lkp *context, const char *text,
                                            int32_t *length) {
  if (!lexicon || !context || !text || !length) return nullptr;
  int32_t len = *length < 0 ? static_cast<int32_t>(std::strlen(text)) : *length;
  for (int32_t l = len; l >= 1; --l) {
    // Without the reset, a lookup for this length could be taken as the continuation of an earlier
    // one.
    context->cursor = -1;
    if (QNTP_complkp_lookup(lexicon, text, l, context)) {
      *length = l;
      return context->value;
    }
  }
  return nullptr;
}

// The manager.

QNTP_lexmgr *QNTP_lexmgr_new(void) {
  // The text, size and change count are not set below, although delete frees the text. This relies
  // on QNTP_malloc handing out zeroed memory.
  QNTP_lexmgr *m = static_cast<QNTP_lexmgr *>(QNTP_malloc(sizeof(QNTP_lexmgr)));
  if (!m) return nullptr;
  m->names = QNTP_strarray_new_custom(16, 16);
  m->lexicons = QNTP_voidparray_newcustom(0, 16, 16);
  m->kinds = QNTP_intarray_new_sz(16);
  if (!m->names || !m->lexicons || !m->kinds) {
    QNTP_lexmgr_delete(m);
    return nullptr;
  }
  return m;
}

// Reads fields such as "main:1 custom:0" into names and kinds. The lexicon pointers stay NULL
// here, since the objects are looked up later by the post-load step. NULL text gives an empty
// manager.
QNTP_lexmgr *QNTP_deserialise_lexmgr(const char *text) {
  QNTP_lexmgr *m = QNTP_lexmgr_new();
  if (!m || !text) return m;
  const char *p = text;
  while (*p) {
    while (*p && is_ws(*p)) ++p;
    if (!*p) break;
    const char *field = p;
    while (*p && !is_ws(*p)) ++p;
    const char *colon = static_cast<const char *>(std::memchr(field, ':', static_cast<size_t>(p - field)));
    size_t namelen = colon ? static_cast<size_t>(colon - field) : static_cast<size_t>(p - field);
    // No colon, or nothing after it, names no kind: such a lexicon is taken as text.
    int32_t kind = colon && colon + 1 < p && colon[1] != '0' ? QNTP_LEXMGR_COMP : QNTP_LEXMGR_TEXT;
    // The three lists are parallel, so each field adds one item to every list. If one addition
    // fails, the whole manager is discarded, because the lists could no longer be matched by
    // position.
    if (!QNTP_strarray_add(m->names, field, static_cast<int64_t>(namelen)) ||
        !QNTP_voidparray_add(m->lexicons, nullptr) || !QNTP_intarray_add(m->kinds, kind)) {
      QNTP_lexmgr_delete(m);
      return nullptr;
    }
  }
  return m;
}

QNTP_lexmgr *QNTP_lexmgr_clone(const QNTP_lexmgr *manager) {
  if (!manager) return nullptr;
  QNTP_lexmgr *m = QNTP_lexmgr_new();
  if (!m) return nullptr;
  // The clone keeps the original's context size, since it will look up the same compressed
  // lexicons. The change count and the source text are not carried over.
  m->lkpsz = manager->lkpsz;
  for (uint32_t i = 0; i < QNTP_lexmgr_sz(manager); ++i) {
    // A clone borrows every lexicon: what the original owns is freed by the original alone.
    int32_t kind = QNTP_intarray_idx(manager->kinds, i);
    // Owned kinds become borrowed ones. The original must therefore outlive the clone, or at least
    // the lexicons it owns must.
    if (kind == QNTP_LEXMGR_OWNED_TEXT) kind = QNTP_LEXMGR_TEXT;
    if (kind == QNTP_LEXMGR_OWNED_COMP) kind = QNTP_LEXMGR_COMP;
    if (!QNTP_strarray_add(m->names, QNTP_strarray_idx(manager->names, i), -1) ||
        !QNTP_voidparray_add(m->lexicons, QNTP_voidparray_idx(manager->lexicons, i)) ||
        !QNTP_intarray_add(m->kinds, kind)) {
      QNTP_lexmgr_delete(m);
      return nullptr;
    }
  }
  return m;
}

void QNTP_lexmgr_delete(QNTP_lexmgr *manager) {
  if (!manager) return;
  uint32_t n = QNTP_voidparray_sz(manager->lexicons);
  // The kinds are checked as well because a manager whose construction failed midway can hold a
  // lexicon without a kind.
  for (uint32_t i = 0; i < n && i < QNTP_intarray_sz(manager->kinds); ++i)
    free_owned(QNTP_voidparray_idx(manager->lexicons, i), QNTP_intarray_idx(manager->kinds, i));
  QNTP_strarray_delete(manager->names);
  QNTP_voidparray_delete(manager->lexicons);
  QNTP_intarray_delete(manager->kinds);
  QNTP_free(manager->text);
  QNTP_free(manager);
}

uint32_t QNTP_lexmgr_sz(const QNTP_lexmgr *manager) {
  return manager ? QNTP_strarray_sz(manager->names) : 0;
}

// Returns the position of the first name that matches without regard to case, or -1. A NULL
// manager also gives -1, so remove can call this without a test of its own.
int32_t QNTP_lexmgr_find(const QNTP_lexmgr *manager, const char *name) {
  if (!manager || !name) return -1;
  for (uint32_t i = 0; i < QNTP_lexmgr_sz(manager); ++i)
    if (same_name(QNTP_strarray_idx(manager->names, i), name)) return static_cast<int32_t>(i);
  return -1;
}

int QNTP_lexmgr_fit_lkp(const QNTP_lexmgr *manager, QNTP_complkp_lkp *context) {
  if (!manager || !context) return 0;
  return QNTP_complkp_lkp_reserve(context, manager->lkpsz);
}

const char *QNTP_lexmgr_lookup(QNTP_lexmgr *manager, const char *word, const char *name,
                               const char *selector, QNTP_complkp_lkp *context,
                               uint32_t *length) {
  // Cleared before anything can fail, so a caller that passes length reads 0 with every NULL
  // result.
  if (length) *length = 0;
  if (!manager || !context) return nullptr;
  uint32_t n = QNTP_lexmgr_sz(manager);
  if (n == 0) return nullptr;
  // A context made before a larger compressed lexicon came is grown once, before it is used;
  // decoding is bounded by the context's size in any case.
  if (context->size < manager->lkpsz && !QNTP_complkp_lkp_reserve(context, manager->lkpsz))
    return nullptr;
  // A word starts a fresh lookup; NULL or "" continues the previous one from what the context
  // holds.
  bool fresh = word && *word;
  const char *result = nullptr;
  int32_t found = -1;
  if (name && *name) {
    int32_t i = QNTP_lexmgr_find(manager, name);
    // An unknown name falls back on the first lexicon. With a name, only that one lexicon is
    // asked.
    if (i < 0) i = 0;
    result = lookup_one(manager, static_cast<uint32_t>(i), word, selector, context);
    if (result) found = i;
  } else {
    // A continuation resumes in the lexicon that gave the last hit. If lexicon 0 holds two entries
    // of a word and lexicon 2 holds one, successive calls give both from 0, then pass over 1 and
    // give the one from 2.
    int32_t start = fresh ? 0 : context->lexidx;
    if (start < 0) return nullptr;
    const char *w = word;
    for (uint32_t i = static_cast<uint32_t>(start); i < n; ++i) {
      result = lookup_one(manager, i, w, selector, context);
      if (result) {
        found = static_cast<int32_t>(i);
        break;
      }
      // The following lexicons get a fresh lookup of the remembered word.
      context->cursor = -1;
      // A leftover value would be taken as a position in the next lexicon's entry list, to which
      // it does not belong.
      context->value = nullptr;
      if (!w || !*w) w = context->word;
    }
  }
  if (!result) return nullptr;
  context->lexidx = found;
  // Text lookups do not store the word themselves, so it is recorded here; a continuation needs it
  // when it moves on to a later lexicon. It is the caller's pointer and must stay valid until
  // then.
  if (fresh) context->word = word;
  // The length covers only the pronunciation, while the returned string also carries the fields
  // after it.
  if (length) *length = first_field(result);
  return result;
}

const char *QNTP_lexmgr_longestword_lookup(QNTP_lexmgr *manager, const char *text,
                                           QNTP_complkp_lkp *context, int32_t *length) {
  if (!length) return nullptr;
  // A positive length becomes 1 until a match is found, so a caller stepping through text by
  // *length still moves forward after a miss. A negative or zero one becomes 0.
  int32_t given = *length;
  *length = given > 0 ? 1 : 0;
  if (!manager || !text || !context) return nullptr;
  if (context->size < manager->lkpsz && !QNTP_complkp_lkp_reserve(context, manager->lkpsz))
    return nullptr;
  int32_t len = given < 0 ? static_cast<int32_t>(std::strlen(text)) : given;
  if (len < 1) return nullptr;
  const char *best = nullptr;
  int32_t bestlen = 0;
  uint32_t n = QNTP_lexmgr_sz(manager);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t kind = QNTP_intarray_idx(manager->kinds, i);
    void *lex = QNTP_voidparray_idx(manager->lexicons, i);
    // Each lexicon starts from the full length again, because a search that hits overwrites l with
    // the length of its prefix.
    int32_t l = len;
    const char *e = nullptr;
    if (!lex) continue;
    if (is_text(kind))
      e = QNTP_lexhash_longestword_lookup(static_cast<QNTP_lexhash *>(lex), text, &l);
    // A compressed entry lives in the context's buffer, which the next lexicon overwrites: only
    // a compressed lexicon that beats every earlier one is looked up last, again, below.
    else if (is_comp(kind))
      e = QNTP_lexcomp_longestword_lookup(static_cast<QNTP_complkp *>(lex), context, text, &l);
    // Only a strictly longer match replaces the best one, so on equal length the earlier lexicon
    // wins. With "cat" in lexicon 0 and "cats" in both 1 and 2, the text "cats" gives the entry
    // from 1.
    if (e && l > bestlen) {
      best = e;
      bestlen = l;
      context->lexidx = static_cast<int32_t>(i);
    }
  }
  if (!best) return nullptr;
  // Redo the winner when a later compressed lexicon has reused the buffer since.
  int32_t w = context->lexidx;
  if (is_comp(QNTP_intarray_idx(manager->kinds, w))) {
    int32_t l = bestlen;
    context->cursor = -1;
    QNTP_complkp *t = static_cast<QNTP_complkp *>(QNTP_voidparray_idx(manager->lexicons, w));
    // The winning length is already known, so one lookup of exactly that prefix is enough.
    best = QNTP_complkp_lookup(t, text, l, context) ? context->value : nullptr;
    if (!best) return nullptr;
  }
  *length = bestlen;
  return best;
}

int QNTP_lexmgr_remove_lexicon(QNTP_lexmgr *manager, const char *name) {
  int32_t i = QNTP_lexmgr_find(manager, name);
  if (i < 0) return 0;
  remove_at(manager, static_cast<uint32_t>(i));
  return 1;
}

// Puts a lexicon at a position in the search order. On 0 the caller still has to deal with the
// lexicon; on 1 an owned kind means that the manager will free it.
int QNTP_lexmgr_insert(QNTP_lexmgr *manager, const char *name, void *lexicon, int32_t kind,
                       int32_t position) {
  if (!manager || !name || !lexicon) return 0;
  // Keeps names unique. An owned lexicon of the same name is freed here, so the one being inserted
  // must not be that object. The removal stands even if the insertion then fails.
  QNTP_lexmgr_remove_lexicon(manager, name);
  int64_t n = QNTP_lexmgr_sz(manager);
  // The position counts after the removal. A negative or too large one appends: with 3 lexicons
  // left, 7 and -1 both become 3, while 0 puts the lexicon in front.
  int64_t at = position < 0 || position > n ? n : position;
  if (!QNTP_strarray_insert_item(manager->names, name, -1, at)) return 0;
  if (!QNTP_voidparray_insert_item(manager->lexicons, lexicon, at)) {
    QNTP_strarray_remove_item(manager->names, at);
    return 0;
  }
  // A failure takes back the insertions already made, which keeps the three lists the same length.
  if (!QNTP_intarray_insert_item(manager->kinds, kind, at)) {
    QNTP_strarray_remove_item(manager->names, at);
    QNTP_voidparray_delete_range(manager->lexicons, at, 1);
    return 0;
  }
  if (is_comp(kind)) {
    uint32_t need = needed(static_cast<QNTP_complkp *>(lexicon));
    // The maximum only grows; removing a large lexicon later does not lower it.
    if (need > manager->lkpsz) manager->lkpsz = need;
  }
  ++manager->changes;
  return 1;
}

int QNTP_lexicon_detect_kind(const char *path) {
  if (!path) return -1;
  FILE *f = std::fopen(path, "rb");
  if (!f) return -1;
  unsigned char head[64];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // Judges by the first 64 bytes: three or more zero bytes mean a compressed lexicon, two or fewer
  // a text one. An empty file therefore counts as text, and one that cannot be opened gives -1.
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) zeros += head[i] == 0;
  return zeros > 2 ? QNTP_LEXMGR_COMP : QNTP_LEXMGR_TEXT;
}

int QNTP_lexmgr_add_user_lexicon(QNTP_lexmgr *manager, int swap, const char *path,
                                 const char *name, int32_t position, int32_t kind) {
  return QNTP_lexmgr_add_user_lexicon_checked(manager, swap, path, name, position, kind, nullptr);
}

int QNTP_lexmgr_add_user_lexicon_checked(QNTP_lexmgr *manager, int swap, const char *path,
                                         const char *name, int32_t position, int32_t kind,
                                         QNTP_lexhash_check *check) {
  if (check) check->lines = check->refused = 0;
  if (!manager || !name) return 0;
  // The file is read before the manager is touched, so a failed read leaves a lexicon of the same
  // name in place.
  void *lex = read_lexicon(path, swap, &kind, check);
  if (!lex) return 0;
  // Adding 4 turns the plain kind into the owned one, so the manager frees this lexicon when it is
  // removed or the manager is deleted.
  if (!QNTP_lexmgr_insert(manager, name, lex, kind + 4, position)) {
    free_owned(lex, kind + 4);
    return 0;
  }
  return 1;
}

// The data base's manager.

int QNTP_lexmgr_add_lexicon(QNTP_tpdb *db, QNTP_lexmgr *manager, const char *path,
                            const char *name, uint32_t position, int32_t kind) {
  return QNTP_lexmgr_add_lexicon_checked(db, manager, path, name, position, kind, nullptr);
}

// Unlike a user lexicon, this one becomes an object of the data base, and the manager only borrows
// it. Clones made earlier keep pointing at the retired object and do not see the new one.
int QNTP_lexmgr_add_lexicon_checked(QNTP_tpdb *db, QNTP_lexmgr *manager, const char *path,
                                    const char *name, uint32_t position, int32_t kind,
                                    QNTP_lexhash_check *check) {
  if (check) check->lines = check->refused = 0;
  if (!db || !manager || !name) return 0;
  void *lex = read_lexicon(path, db->swap, &kind, check);
  if (!lex) return 0;
  char hashname[128], compname[128];
  // Both names are built because the new lexicon may differ in kind from the one it replaces: a
  // text "main" must also push out a compressed "main".
  QNTP_tpdb_object_name("TPOBJ_LEXHASH", name, hashname);
  QNTP_tpdb_object_name("TPOBJ_LEXCOMP", name, compname);
  const char *own = kind == QNTP_LEXMGR_TEXT ? hashname : compname;
  // The replaced object leaves the lookups but stays with the handle (retired): channel managers
  // cloned before this call may still point at it.
  while (QNTP_tpdb_retire_object(db, hashname)) {
  }
  while (QNTP_tpdb_retire_object(db, compname)) {
  }
  // The old entry goes before the new object is added, so a failure below leaves the manager
  // without this name instead of with a retired lexicon.
  QNTP_lexmgr_remove_lexicon(manager, name);
  // Once this succeeds the data base holds the lexicon; before that it belongs to this function,
  // which is why it is freed on failure here but not when the insertion below fails.
  if (!QNTP_tpdb_append_object(db, own, lex)) {
    free_owned(lex, kind + 4);
    return 0;
  }
  // A position of -1 passed through the unsigned parameter comes back as -1 and appends.
  int32_t at = static_cast<int32_t>(position);
  if (!QNTP_lexmgr_insert(manager, name, lex, kind, at)) return 0;
  return 1;
}

int QNTP_tpdb_add_lexicon_type(QNTP_tpdb *db, const char *path, const char *name,
                               int32_t position, int32_t kind) {
  return QNTP_tpdb_add_lexicon_checked(db, path, name, position, kind, nullptr);
}

int QNTP_tpdb_add_lexicon_checked(QNTP_tpdb *db, const char *path, const char *name,
                                  int32_t position, int32_t kind, QNTP_lexhash_check *check) {
  if (check) check->lines = check->refused = 0;
  QNTP_lexmgr *m = QNTP_lexmgr_getlmgr(db);
  if (!m) return 0;
  // The data base's own phones judge the pronunciations; its logger hears of what is refused
  // unless the caller names another.
  QNTP_lexhash_check mine{};
  // Works on a copy, so the defaults filled in below do not show up in the caller's structure.
  // Without a caller's check the copy is still passed on, so the lines are judged and logged all
  // the same.
  if (check) mine = *check;
  // The set is loaded only when the caller gave none, and only such a set is deleted below; a
  // caller's own stays untouched.
  QNTP_phoneset *phones = mine.phoneset ? nullptr : QNTP_tpdb_get_ipa(db);
  if (phones) mine.phoneset = phones;
  if (!mine.logger) mine.logger = db->logger;
  if (!mine.path) mine.path = path;
  int ok = QNTP_lexmgr_add_lexicon_checked(db, m, path, name, static_cast<uint32_t>(position), kind,
                                           &mine);
  // The copy's check uses this set while the file is being read, so it can be deleted only after
  // the call above.
  QNTP_phoneset_delete(phones);
  if (check) {
    // Only the two counts are handed back to the caller.
    check->lines = mine.lines;
    check->refused = mine.refused;
  }
  return ok;
}

int QNTP_tpdb_add_lexicon(QNTP_tpdb *db, const char *path, const char *name, int32_t position) {
  return QNTP_tpdb_add_lexicon_type(db, path, name, position, QNTP_LEXMGR_DETECT);
}

int QNTP_tpdb_replace_custom_lexicon(QNTP_tpdb *db, const char *path) {
  // Position 0 places it ahead of the other lexicons, so lookups without a name ask it first. An
  // earlier "custom" lexicon is replaced.
  return QNTP_tpdb_add_lexicon_type(db, path, "custom", 0, QNTP_LEXMGR_DETECT);
}

QNTP_lexmgr *QNTP_lexmgr_getlmgr(QNTP_tpdb *db) {
  return static_cast<QNTP_lexmgr *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_LEXMGR:DEFAULT"));
}

QNTP_complkp_lkp *QNTP_lexmgr_getlkp(QNTP_tpdb *db) {
  QNTP_lexmgr *m = QNTP_lexmgr_getlmgr(db);
  // The context fits the compressed lexicons known now. If a larger one is added later, the
  // manager's lookups enlarge the context before using it.
  return QNTP_complkp_lkp_new(m ? m->lkpsz : 0);
}

// Looks at the first lexicon only and gives 0 when that one is text, not yet resolved or absent.
uint32_t QNTP_lexmgr_get_idxlen(QNTP_tpdb *db) {
  QNTP_lexmgr *m = QNTP_lexmgr_getlmgr(db);
  if (!m || QNTP_lexmgr_sz(m) == 0 || !is_comp(QNTP_intarray_idx(m->kinds, 0))) return 0;
  const QNTP_complkp *t = static_cast<const QNTP_complkp *>(QNTP_voidparray_idx(m->lexicons, 0));
  return t ? t->idxlen : 0;
}

const char *QNTP_lexmgr_test(QNTP_tpdb *db, const char *word, const char *name,
                             const char *selector, QNTP_complkp_lkp *context) {
  uint32_t length = 0;
  return QNTP_lexmgr_lookup(QNTP_lexmgr_getlmgr(db), word, name && *name ? name : nullptr,
                            selector && *selector ? selector : nullptr, context, &length);
}

// Works in two calls: without a holder it returns the number of bytes needed, and with one it
// copies the text into the buffer and returns 0. "main:1 custom:0" needs 15 bytes; no NUL is
// added, so the caller must not count on one.
uint64_t QNTPPy_lexmgr_write(const QNTP_lexmgr *manager, QNTPPy_holder *holder) {
  if (!manager) return 0;
  uint32_t n = QNTP_lexmgr_sz(manager);
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    if (i) text += ' ';
    text += QNTP_strarray_idx(manager->names, i);
    text += QNTP_intarray_idx(manager->kinds, i) ? ":1" : ":0";
  }
  if (!holder) return text.size();
  if (holder->buffer) std::memcpy(holder->buffer, text.data(), text.size());
  return 0;
}

// Registry entries.

void *QNTP_tpobj_lexmgr_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  // The length stands at offset and the payload is read directly after it, so these two calls must
  // stay in this order.
  uint32_t length = QNTP_read_int(db, offset);
  char *text = QNTP_tpdb_read_payload(db, length);
  QNTP_lexmgr *m = text ? QNTP_deserialise_lexmgr(text) : nullptr;
  if (!m) {
    QNTP_free(text);
    QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file", "TPOBJ_LEXMGR");
    return nullptr;
  }
  // The manager takes over the text and frees it when it is deleted; on the failure path above it
  // was freed at once.
  m->text = text;
  return m;
}

// Replaces the NULL pointers left by loading with the data base's lexicon objects. The kinds
// remain borrowed ones, so deleting the manager leaves those objects alone.
void QNTP_tpobj_lexmgr_pstload(QNTP_tpdb *db, void *object) {
  QNTP_lexmgr *m = static_cast<QNTP_lexmgr *>(object);
  if (!db || !m) return;
  // The loop head does not advance i: after a removal the next item has moved to i, and stepping
  // on would pass over it.
  for (uint32_t i = 0; i < QNTP_lexmgr_sz(m);) {
    int32_t kind = QNTP_intarray_idx(m->kinds, i);
    char objname[128];
    QNTP_tpdb_object_name(is_comp(kind) ? "TPOBJ_LEXCOMP" : "TPOBJ_LEXHASH",
                          QNTP_strarray_idx(m->names, i), objname);
    void *lex = QNTP_tpdb_get_tpdata(db, objname);
    if (!lex) {
      // Dropped from all three lists, so that they stay parallel.
      QNTP_strarray_remove_item(m->names, i);
      QNTP_voidparray_delete_range(m->lexicons, i, 1);
      QNTP_intarray_delete_range(m->kinds, i, 1);
      continue;
    }
    QNTP_voidparray_replace(m->lexicons, i, lex);
    if (is_comp(kind)) {
      // Records the largest size needed, since one context serves all the compressed lexicons of
      // the manager.
      uint32_t need = needed(static_cast<QNTP_complkp *>(lex));
      if (need > m->lkpsz) m->lkpsz = need;
    }
    ++i;
  }
  // A custom lexicon stored in the data base goes to the front even if the manager's text does not
  // list it. If listed, the insertion removes that entry first, so "main custom" becomes "custom
  // main" without a duplicate.
  void *custom = QNTP_tpdb_get_tpdata(db, "TPOBJ_LEXHASH:CUSTOM");
  if (custom) QNTP_lexmgr_insert(m, "custom", custom, QNTP_LEXMGR_TEXT, 0);
}

void QNTP_tpobj_lexmgr_delete(void *object) { QNTP_lexmgr_delete(static_cast<QNTP_lexmgr *>(object)); }

int64_t QNTP_tpobj_lexmgr_write(void *object, void *buffer, int) {
  const QNTP_lexmgr *m = static_cast<const QNTP_lexmgr *>(object);
  // Follows the same two steps as the writer it calls: a NULL buffer asks for the size, a real one
  // is filled and 0 is returned.
  if (!buffer) return static_cast<int64_t>(QNTPPy_lexmgr_write(m, nullptr));
  QNTPPy_holder holder = {0, static_cast<char *>(buffer)};
  return static_cast<int64_t>(QNTPPy_lexmgr_write(m, &holder));
}

void *QNTP_tpobj_lexhash_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *text = QNTP_tpdb_read_payload(db, length);
  QNTP_lexhash *lex = text ? QNTP_deserialise_lexhash(text) : nullptr;
  // The text is released as soon as it has been parsed, whether that succeeded or not, so nothing
  // in the lexicon may point into it.
  QNTP_free(text);
  if (!lex) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                  "TPOBJ_LEXHASH");
  return lex;
}

void QNTP_tpobj_lexhash_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_lexhash_delete(void *object) { QNTP_lexhash_delete(static_cast<QNTP_lexhash *>(object)); }

int64_t QNTP_tpobj_lexhash_write(void *, void *, int) { return 0; }

void *QNTP_tpobj_lexcomp_load(QNTP_tpdb *db, int64_t offset) {
  if (!db || !db->file) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  QNTP_complkp *t = nullptr;
  // The stored length is compared with what is left of the file before reading, so a damaged
  // length is reported as a corrupted file and not followed past the end.
  if (static_cast<int64_t>(length) <= QNTP_tpdb_bytes_left(db))
    t = QNTP_complkp_read_check(db->file, static_cast<uint32_t>(db->swap), length);
  if (!t) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                "TPOBJ_LEXCOMP");
  return t;
}

void QNTP_tpobj_lexcomp_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_lexcomp_delete(void *object) { QNTP_complkp_delete(static_cast<QNTP_complkp *>(object)); }

int64_t QNTP_tpobj_lexcomp_write(void *, void *, int) { return 0; }

}  // extern "C"
