/*
 * Holds one token of text processing: its texts, its flags, its normalised form and an ordered
 * list of markup tags. The tag list holds pointers to tag records which this code clears but does
 * not free, and a tag's owner points back to its token. Lookups by name run from the end of the
 * list, so the last matching tag wins. Splitting a token spreads its tags over two tokens with
 * fellow links between them, and truncating follows those links back to fold a chain of
 * continuations into its first token. The number of leading tags has to follow each insertion and
 * removal in front of it; -1 means it has not been set.
 */
#include "textdata/qntp_toxtoken.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"

namespace {

int text_len(const char *text, int length) {
  if (!text) return 0;
  return length < 0 ? static_cast<int>(std::strlen(text))
                    : static_cast<int>(strnlen(text, static_cast<size_t>(length)));
}

QNTP_toxtag *tag_at(QNTP_toxtoken *t, int i) {
  return static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(t->tags, i));
}

int ntags(QNTP_toxtoken *t) { return static_cast<int>(QNTP_voidparray_sz(t->tags)); }

bool named(QNTP_toxtag *tag, const char *name) {
  const char *n = QNTP_toxtag_name(tag);
  return n && name && std::strcmp(n, name) == 0;
}

// Compares pointers, not contents: two tags with the same name and attributes are still different
// tags.
int index_of(QNTP_toxtoken *t, QNTP_toxtag *tag) {
  int n = ntags(t);
  for (int i = 0; i < n; ++i)
    if (tag_at(t, i) == tag) return i;
  return -1;
}

// Removes tag i from the list, keeping the leading-tag count on the same tags.
void remove_at(QNTP_toxtoken *t, int i) {
  QNTP_voidparray_delete_range(t->tags, i, 1);
  // With 2 leading tags, removing tag 1 leaves 1, while removing tag 2 changes nothing. An unset
  // count of -1 is below each index and so stays -1.
  if (i < t->nleading) --t->nleading;
}

// NULL is stored as empty text, so a setter called with NULL wipes the entry. Only a NULL token
// fails outright.
int set_text(QNTP_toxtoken *t, int i, const char *text, int length) {
  if (!t) return 0;
  if (!text) text = "", length = 0;
  return QNTP_dystrarray_replace(t->texts, i, text, text_len(text, length));
}

const char *get_text(QNTP_toxtoken *t, int i) {
  if (!t) return nullptr;
  return QNTP_dystrarray_idx(t->texts, i);
}

// Calls itself for the continuation, two columns deeper each time, so a split token prints as an
// indented chain under its first part.
void print_at(QNTP_toxtoken *t, QNTP_dystr *out, int depth) {
  QNTP_dystr_append(out, get_text(t, QNTP_TOXTOKEN_TEXT), -1);
  QNTP_dystr_append(out, " ", 1);
  QNTP_dystr_appendint(out, t->id);
  QNTP_dystr_append(out, " {[", 3);
  QNTP_dystr_append(out, QNTP_toxtoken_getnorm(t), -1);
  QNTP_dystr_append(out, "] -1 ", 5);
  QNTP_dystr_append(out, get_text(t, QNTP_TOXTOKEN_DONE), -1);
  QNTP_dystr_append(out, " [", 2);
  QNTP_dystr_append(out, get_text(t, QNTP_TOXTOKEN_PREPUNC), -1);
  QNTP_dystr_append(out, "][", 2);
  QNTP_dystr_append(out, get_text(t, QNTP_TOXTOKEN_PSTPUNC), -1);
  QNTP_dystr_append(out, "][", 2);
  for (int f = QNTP_TOXFEAT_LOWERED; f <= QNTP_TOXFEAT_CAPITALISED; ++f)
    QNTP_dystr_append(out, t->feats[f] == 't' ? "T" : "F", 1);
  QNTP_dystr_append(out, "]} p", 4);
  QNTP_dystr_append(out, get_text(t, QNTP_TOXTOKEN_POS), -1);
  QNTP_dystr_append(out, " ", 1);
  int n = ntags(t);
  for (int i = 0; i < n; ++i) {
    if (i > 0) QNTP_dystr_append(out, ",", 1);
    QNTP_toxtag_print(tag_at(t, i), out);
  }
  QNTP_dystr_append(out, "\n", 1);
  if (t->continuation) {
    for (int i = 0; i < depth; ++i) QNTP_dystr_append(out, " ", 1);
    QNTP_dystr_append(out, " |-> ", 5);
    print_at(t->continuation, out, depth + 2);
  }
}

}  // namespace

extern "C" {

QNTP_toxtoken *QNTP_toxtoken_new(void) {
  QNTP_toxtoken *t = static_cast<QNTP_toxtoken *>(QNTP_malloc(sizeof(QNTP_toxtoken)));
  if (!t) return nullptr;
  t->id = -1;
  t->nleading = -1;
  t->texts = QNTP_dystrarray_new(QNTP_TOXTOKEN_NTEXTS);
  t->tags = QNTP_voidparray_new();
  t->norm = QNTP_dystr_new(nullptr, 0);
  // One failure path serves all three allocations: QNTP_toxtoken_delete checks for a missing tag
  // list before counting it, so a half-built token can be passed to it.
  if (!t->texts || !t->tags || !t->norm) {
    QNTP_toxtoken_delete(t);
    return nullptr;
  }
  return t;
}

// The tags on the token are cleared, which marks them free for reuse, but their memory is not
// released here.
void QNTP_toxtoken_delete(QNTP_toxtoken *token) {
  if (!token) return;
  int n = token->tags ? ntags(token) : 0;
  for (int i = 0; i < n; ++i) QNTP_toxtag_clear(tag_at(token, i));
  // The continuation chain belongs to the pool, which may already have freed it: not touched.
  QNTP_dystrarray_delete(token->texts);
  QNTP_voidparray_delete(token->tags);
  QNTP_dystr_delete(token->norm);
  QNTP_free(token);
}

// Returns the token and its whole continuation chain to the free state. Anyone still pointing at a
// later token of the chain, or at a tag on one, is left with an emptied record.
void QNTP_toxtoken_clear(QNTP_toxtoken *token) {
  while (token) {
    QNTP_dystrarray_clear(token->texts, QNTP_TOXTOKEN_NTEXTS);
    int n = ntags(token);
    // The tags must be cleared while the list still names them; once the list is emptied, they
    // could no longer be reached from here and would keep their owner.
    for (int i = 0; i < n; ++i) QNTP_toxtag_clear(tag_at(token, i));
    QNTP_voidparray_clear(token->tags);
    token->owner = nullptr;
    token->origin = nullptr;
    std::memset(token->feats, 0, sizeof token->feats);
    QNTP_dystr_clear(token->norm);
    token->id = -1;
    token->nleading = -1;
    QNTP_toxtoken *next = token->continuation;
    token->continuation = nullptr;
    token = next;  // the chain is cleared link by link, without recursion
  }
}

int QNTP_toxtoken_set(QNTP_toxtoken *token, const char *text, int length) {
  return set_text(token, QNTP_TOXTOKEN_TEXT, text, length);
}
int QNTP_toxtoken_setprepunc(QNTP_toxtoken *token, const char *text, int length) {
  return set_text(token, QNTP_TOXTOKEN_PREPUNC, text, length);
}
int QNTP_toxtoken_setpstpunc(QNTP_toxtoken *token, const char *text, int length) {
  return set_text(token, QNTP_TOXTOKEN_PSTPUNC, text, length);
}
int QNTP_toxtoken_setdone(QNTP_toxtoken *token, const char *text, int length) {
  return set_text(token, QNTP_TOXTOKEN_DONE, text, length);
}

// Unlike the setters, this refuses NULL, so a failed lookup passed in here leaves the text as it
// was.
int QNTP_toxtoken_append(QNTP_toxtoken *token, const char *text, int length) {
  if (!token || !text) return 0;
  return QNTP_dystrarray_append(token->texts, QNTP_TOXTOKEN_TEXT, text, text_len(text, length));
}

// Joins pos and second with an underscore: "nn" and "x" are stored as "nn_x". If pos already
// contains an underscore it is taken as complete, and second is ignored.
int QNTP_toxtoken_setpos(QNTP_toxtoken *token, const char *pos, int length, const char *second,
                         int secondlen) {
  if (!token || !pos) return 0;
  int n = text_len(pos, length);
  if (second && !std::memchr(pos, '_', static_cast<size_t>(n))) {
    // The tag and its set written in one piece: appending them one after the other grew the
    // entry twice.
    int m = text_len(second, secondlen);
    char joined[128];
    // The joined text has no NUL at its end, so all 128 bytes may be used and the exact length has
    // to be passed on. Longer results take the slower route of one replace and two appends.
    if (n + 1 + m <= static_cast<int>(sizeof joined)) {
      std::memcpy(joined, pos, static_cast<size_t>(n));
      joined[n] = '_';
      std::memcpy(joined + n + 1, second, static_cast<size_t>(m));
      return set_text(token, QNTP_TOXTOKEN_POS, joined, n + 1 + m);
    }
    return set_text(token, QNTP_TOXTOKEN_POS, pos, n) &&
           QNTP_dystrarray_append(token->texts, QNTP_TOXTOKEN_POS, "_", 1) &&
           QNTP_dystrarray_append(token->texts, QNTP_TOXTOKEN_POS, second, m);
  }
  return set_text(token, QNTP_TOXTOKEN_POS, pos, n);
}

const char *QNTP_toxtoken_get(QNTP_toxtoken *token) { return get_text(token, QNTP_TOXTOKEN_TEXT); }
const char *QNTP_toxtoken_getprepunc(QNTP_toxtoken *token) {
  return get_text(token, QNTP_TOXTOKEN_PREPUNC);
}
const char *QNTP_toxtoken_getpstpunc(QNTP_toxtoken *token) {
  return get_text(token, QNTP_TOXTOKEN_PSTPUNC);
}
const char *QNTP_toxtoken_getdone(QNTP_toxtoken *token) { return get_text(token, QNTP_TOXTOKEN_DONE); }
const char *QNTP_toxtoken_getpos(QNTP_toxtoken *token) { return get_text(token, QNTP_TOXTOKEN_POS); }

// A flag is stored as 't' or 0, and readers test for 't', so code that writes feats directly must
// use the same values.
int QNTP_toxtoken_setfeat(QNTP_toxtoken *token, int index, int on) {
  if (!token || index < 0 || index >= QNTP_TOXTOKEN_NFEATS) return 0;
  token->feats[index] = on ? 't' : 0;
  return 1;
}

// A result of 0 means off, but also a NULL token or an index out of range.
int QNTP_toxtoken_getfeat(QNTP_toxtoken *token, int index) {
  if (!token || index < 0 || index >= QNTP_TOXTOKEN_NFEATS) return 0;
  return token->feats[index] == 't' ? 1 : 0;
}

int QNTP_toxtoken_set_norm(QNTP_toxtoken *token, const char *text, int length) {
  if (!token) return 0;
  if (!text) text = "", length = 0;
  return QNTP_dystr_replace(token->norm, text, text_len(text, length));
}

// For a token that exists the result is never NULL, so callers can test its first character for
// emptiness. Only a NULL token returns NULL.
const char *QNTP_toxtoken_getnorm(QNTP_toxtoken *token) {
  if (!token) return nullptr;
  const char *n = QNTP_dystr_cstr(token->norm);
  return n ? n : "";
}

int QNTP_toxtoken_norm_truncate(QNTP_toxtoken *token, int length) {
  if (!token || length < 0) return 0;
  QNTP_dystr_truncate(token->norm, length);
  return 1;
}

int QNTP_toxtoken_setid(QNTP_toxtoken *token, int32_t id) {
  if (!token) return 0;
  token->id = id;
  return 1;
}

int QNTP_toxtoken_setparent(QNTP_toxtoken *token, void *owner) {
  if (!token) return 0;
  token->owner = owner;
  return 1;
}

// A NULL token has no tags, which lets a caller's loop over them run zero times without a check of
// its own.
int QNTP_toxtoken_notags(QNTP_toxtoken *token) { return token ? ntags(token) : 0; }

QNTP_toxtag *QNTP_toxtoken_tagidx(QNTP_toxtoken *token, int i) {
  if (!token || i < 0) return nullptr;
  return tag_at(token, i);
}

// A tag added at the end lies behind the leading ones, so their count does not change. The owner
// is set only once the list has accepted the tag.
int QNTP_toxtoken_addtag(QNTP_toxtoken *token, QNTP_toxtag *tag) {
  if (!token || !tag) return 0;
  if (!QNTP_voidparray_add(token->tags, tag)) return 0;
  tag->owner = token;
  return 1;
}

int QNTP_toxtoken_addtag_front(QNTP_toxtoken *token, QNTP_toxtag *tag) {
  if (!token || !tag) return 0;
  if (!QNTP_voidparray_insert_item(token->tags, tag, 0)) return 0;
  // The new tag is itself a leading one. An unset count stays at -1, because counting from there
  // would give a false 0.
  if (token->nleading >= 0) ++token->nleading;
  tag->owner = token;
  return 1;
}

// Takes the tag off without wiping it, so its name and attributes can still be used. The owner is
// cleared even when the token is NULL or does not hold the tag; the return value tells whether the
// list changed.
int QNTP_toxtoken_removetag(QNTP_toxtoken *token, QNTP_toxtag *tag) {
  if (!tag) return 0;
  tag->owner = nullptr;
  if (!token) return 0;
  int i = index_of(token, tag);
  if (i < 0) return 0;
  remove_at(token, i);
  return 1;
}

// Unlike QNTP_toxtoken_removetag, this also wipes each tag it takes off, so pointers to those tags
// must not be used afterwards. Walking from the end keeps the indices still to be visited valid.
int QNTP_toxtoken_removetag_named(QNTP_toxtoken *token, const char *name) {
  if (!token || !name) return 0;
  int removed = 0;
  for (int i = ntags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = tag_at(token, i);
    if (!named(tag, name)) continue;
    remove_at(token, i);
    QNTP_toxtag_clear(tag);
    ++removed;
  }
  return removed;
}

// Leaves exactly one tag of that name, at the end of the list, whatever position the old ones had.
// A tag without a name matches nothing and is simply added.
int QNTP_toxtoken_replacetag(QNTP_toxtoken *token, QNTP_toxtag *tag) {
  if (!token || !tag) return 0;
  const char *name = QNTP_toxtag_name(tag);
  for (int i = ntags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *old = tag_at(token, i);
    if (!named(old, name)) continue;
    remove_at(token, i);
    // The new tag may already sit on the token: it is taken off, not wiped.
    if (old != tag) QNTP_toxtag_clear(old);
  }
  return QNTP_toxtoken_addtag(token, tag);
}

// The position counts in the list after the tag has been taken out: moving A in A, B, C to 1 gives
// B, A, C. A negative or too large position means the end.
int QNTP_toxtoken_move_tag(QNTP_toxtoken *token, QNTP_toxtag *tag, int position) {
  if (!token || !tag) return 0;
  int i = index_of(token, tag);
  if (i >= 0) remove_at(token, i);
  int n = ntags(token);
  if (position < 0 || position > n) position = n;
  if (!QNTP_voidparray_insert_item(token->tags, tag, position)) return 0;
  // The removal above may already have lowered the count, and this raises it again if the tag
  // lands among the remaining leading tags. At a position equal to the count it is no longer a
  // leading tag.
  if (position < token->nleading) ++token->nleading;
  return 1;
}

// The token's list is emptied before tags is read, so tags must be a different array. Tags that
// drop out are not wiped. The result is the length of the given array, NULL entries included.
int QNTP_toxtoken_replace_tags(QNTP_toxtoken *token, QNTP_array *tags) {
  if (!token) return 0;
  int n = static_cast<int>(QNTP_voidparray_sz(tags));
  QNTP_voidparray_clear(token->tags);
  for (int i = 0; i < n; ++i) {
    QNTP_toxtag *tag = static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(tags, i));
    if (tag) QNTP_toxtoken_addtag(token, tag);
  }
  return n;
}

// Without a name, this returns the last tag of the token.
QNTP_toxtag *QNTP_toxtoken_gettag(QNTP_toxtoken *token, const char *name) {
  if (!token) return nullptr;
  for (int i = ntags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = tag_at(token, i);
    if (!name || named(tag, name)) return tag;
  }
  return nullptr;
}

// Skips empty values and goes on to earlier tags, so an empty attribute on the last tag does not
// hide a filled one before it. Without a tag name, any tag may supply the value.
const char *QNTP_toxtoken_tagval(QNTP_toxtoken *token, const char *tagname, const char *attribute) {
  if (!token) return nullptr;
  for (int i = ntags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = tag_at(token, i);
    if (tagname) {
      if (!named(tag, tagname)) continue;
      // With no attribute asked for, the caller's own name comes back as a plain yes, not as text
      // from the tag.
      if (!attribute) return tagname;
      const char *v = QNTP_toxtag_val(tag, attribute);
      if (v && v[0]) return v;
    } else {
      if (!attribute) return nullptr;
      const char *v = QNTP_toxtag_val(tag, attribute);
      if (v && v[0]) return v;
    }
  }
  return nullptr;
}

// Each argument left NULL widens the search. With an attribute but no value, any non-empty value
// of that attribute will do; with a value but no attribute, it may belong to any attribute of the
// tag.
QNTP_toxtag *QNTP_toxtoken_gettag_attrib(QNTP_toxtoken *token, const char *tagname,
                                         const char *attribute, const char *value) {
  if (!token) return nullptr;
  for (int i = ntags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = tag_at(token, i);
    if (tagname && !named(tag, tagname)) continue;
    if (attribute) {
      const char *v = QNTP_toxtag_val(tag, attribute);
      if (!v || !v[0]) continue;
      if (value && std::strcmp(v, value) != 0) continue;
      return tag;
    }
    if (!value) return tag;
    int n = QNTP_toxtag_no_attribs(tag) / 2;
    for (int a = 0; a < n; ++a)
      if (std::strcmp(QNTP_toxtag_attrib_val(tag, a), value) == 0) return tag;
  }
  return nullptr;
}

// Each attribute of the given tag must be present with the same value, but the tag found may have
// more. A given tag without attributes therefore matches by name alone.
QNTP_toxtag *QNTP_toxtoken_gettag_match(QNTP_toxtoken *token, QNTP_toxtag *tag) {
  if (!token || !tag) return nullptr;
  const char *name = QNTP_toxtag_name(tag);
  int nattr = QNTP_toxtag_no_attribs(tag) / 2;
  for (int i = ntags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *t = tag_at(token, i);
    if (!named(t, name)) continue;
    bool all = true;
    for (int a = 0; a < nattr && all; ++a) {
      const char *v = QNTP_toxtag_val(t, QNTP_toxtag_attrib_name(tag, a));
      all = v && std::strcmp(v, QNTP_toxtag_attrib_val(tag, a)) == 0;
    }
    if (all) return t;
  }
  return nullptr;
}

// Fills in the value on each tag of that name where the attribute is missing or empty, and returns
// how many tags that was. An attribute that already has text keeps it.
int QNTP_toxtoken_setdefault_tagval(QNTP_toxtoken *token, const char *tagname,
                                    const char *attribute, const char *value) {
  if (!token || !tagname || !attribute || !value) return 0;
  int changed = 0;
  int n = ntags(token);
  for (int i = 0; i < n; ++i) {
    QNTP_toxtag *tag = tag_at(token, i);
    if (!named(tag, tagname)) continue;
    // Exact attribute names only: a default for "t" must not overwrite "type".
    int count = QNTP_dystrarray_sz(tag->names);
    int at = -1;
    for (int a = 1; a + 1 < count; a += 2)
      if (std::strcmp(QNTP_dystrarray_idx(tag->names, a), attribute) == 0) {
        at = a;
        break;
      }
    if (at < 0) {
      QNTP_dystrarray_add(tag->names, attribute, -1);
      QNTP_dystrarray_add(tag->names, value, -1);
      ++changed;
    } else if (!QNTP_dystrarray_idx(tag->names, at + 1)[0]) {
      QNTP_dystrarray_replace(tag->names, at + 1, value, text_len(value, -1));
      ++changed;
    }
  }
  return changed;
}

// Pairs tags purely by index, so the element at place i on next must also stand at place i on
// token. If token has fewer tags, the surplus ones get no fellow; with a NULL token all links are
// cut.
int QNTP_toxtoken_link(QNTP_toxtoken *token, QNTP_toxtoken *next) {
  if (!next) return 0;
  int n = ntags(next);
  for (int i = 0; i < n; ++i) {
    QNTP_toxtag *tag = tag_at(next, i);
    if (token && (tag->type == QNTP_TAGTYPE_END || tag->type == QNTP_TAGTYPE_MID))
      tag->fellow = i < ntags(token) ? tag_at(token, i) : nullptr;
    else
      tag->fellow = nullptr;
  }
  return 1;
}

// Takes a second token from the pool for the later part and divides tags, punctuation and flags
// between the two. The caller still has to fill in the new token's text and hook it up as the
// continuation, since neither is done here.
QNTP_toxtoken *QNTP_toxtoken_split(QNTP_toxpool *pool, QNTP_toxtoken *token) {
  if (!token) return nullptr;
  QNTP_toxtoken *fresh = QNTP_toxpool_token(pool);
  if (!fresh) return nullptr;
  fresh->owner = token->owner;
  fresh->origin = token;
  fresh->continuation = nullptr;
  // Closing punctuation belongs after the last part, so it moves to the new token. Opening
  // punctuation stays where it is.
  set_text(fresh, QNTP_TOXTOKEN_PSTPUNC, get_text(token, QNTP_TOXTOKEN_PSTPUNC), -1);
  set_text(token, QNTP_TOXTOKEN_PSTPUNC, "", 0);
  // The whitespace and newline flags move to the new token for the same reason, while the alpha
  // flag further down is copied and holds for both.
  fresh->feats[QNTP_TOXFEAT_WSPACE] = token->feats[QNTP_TOXFEAT_WSPACE];
  fresh->feats[QNTP_TOXFEAT_NEWLINE] = token->feats[QNTP_TOXFEAT_NEWLINE];
  token->feats[QNTP_TOXFEAT_WSPACE] = 0;
  token->feats[QNTP_TOXFEAT_NEWLINE] = 0;
  fresh->feats[QNTP_TOXFEAT_ALPHA] = token->feats[QNTP_TOXFEAT_ALPHA];
  // The count is fixed before any tag moves: if it was never set, all tags present now count as
  // leading. The new token takes the same number, as it gets one entry for each tag.
  if (token->nleading == -1) token->nleading = ntags(token);
  fresh->nleading = token->nleading;
  int n = ntags(token);
  for (int i = 0; i < n; ++i) {
    QNTP_toxtag *tag = tag_at(token, i);
    // A closed tag has no span to divide, so the record itself goes to the later token. It stays
    // in the old list until the loop ends, or the indices would shift under it.
    if (tag->type == QNTP_TAGTYPE_CLOSED) {
      QNTP_voidparray_add(fresh->tags, tag);
      tag->owner = fresh;
      continue;
    }
    QNTP_toxtag *copy = QNTP_toxpool_tag(pool);
    if (!copy) break;
    QNTP_toxtag_copy(tag, copy);
    // Must come after the copy, which does not set this link. QNTP_toxtoken_truncate later follows
    // it to tell which tags belong to the same element.
    copy->fellow = tag;
    // The original keeps the start of the span and the copy its end: a startend tag turns into
    // start here and end there, and an end tag turns into mid and end. For start and mid the
    // element runs on past both tokens, so the copy is mid.
    switch (tag->type) {
      case QNTP_TAGTYPE_START: copy->type = QNTP_TAGTYPE_MID; break;
      case QNTP_TAGTYPE_END:
        copy->type = QNTP_TAGTYPE_END;
        tag->type = QNTP_TAGTYPE_MID;
        break;
      case QNTP_TAGTYPE_MID: copy->type = QNTP_TAGTYPE_MID; break;
      case QNTP_TAGTYPE_STARTEND:
        tag->type = QNTP_TAGTYPE_START;
        copy->type = QNTP_TAGTYPE_END;
        break;
      default: break;
    }
    QNTP_toxtoken_addtag(fresh, copy);
  }
  // Closed tags that moved are recognised by their new owner. Going through remove_at lowers the
  // leading count of the first token for each of them.
  for (int i = ntags(token) - 1; i >= 0; --i)
    if (tag_at(token, i)->owner == fresh) remove_at(token, i);
  return fresh;
}

// Undoes splitting: closes elements that ended inside the chain, brings back closed tags and
// punctuation from the last part, and clears the rest. The text is left for the caller. Returns 0
// when there is no continuation.
int QNTP_toxtoken_truncate(QNTP_toxtoken *token) {
  if (!token || !token->continuation) return 0;
  QNTP_toxtoken *last = token->continuation;
  int depth = 1;
  while (last->continuation) {
    last = last->continuation;
    ++depth;
  }
  int n = ntags(token);
  int nlast = ntags(last);
  // Only a mid tag on the last token shows that an element runs on beyond the chain. With one
  // continuation, start followed by end becomes startend again, mid followed by end becomes end,
  // and start followed by mid stays start.
  for (int i = 0; i < n; ++i) {
    QNTP_toxtag *t = tag_at(token, i);
    if (t->type != QNTP_TAGTYPE_START && t->type != QNTP_TAGTYPE_MID) continue;
    bool goes_on = false;
    for (int j = 0; j < nlast && !goes_on; ++j) {
      QNTP_toxtag *m = tag_at(last, j);
      if (m->type != QNTP_TAGTYPE_MID) continue;
      QNTP_toxtag *f = m;
      // One step back per token of the chain: with two continuations, depth is 2, and two fellow
      // links lead from the last token to the first.
      for (int k = 0; k < depth && f; ++k) f = f->fellow;
      goes_on = f == t;
    }
    if (goes_on) continue;
    if (t->type == QNTP_TAGTYPE_START) {
      t->type = QNTP_TAGTYPE_STARTEND;
      t->fellow = nullptr;
    } else {
      t->type = QNTP_TAGTYPE_END;
    }
  }
  // These tags must leave the last token before the chain is cleared, or they would be wiped with
  // it. j stays put after a removal because the next tag has moved into its place.
  for (int j = 0; j < ntags(last);) {
    QNTP_toxtag *m = tag_at(last, j);
    if (m->type == QNTP_TAGTYPE_CLOSED) {
      QNTP_voidparray_delete_range(last->tags, j, 1);
      QNTP_toxtoken_addtag(token, m);
    } else {
      ++j;
    }
  }
  // Has to be read before the chain is cleared, since clearing empties the last token's texts.
  set_text(token, QNTP_TOXTOKEN_PSTPUNC, get_text(last, QNTP_TOXTOKEN_PSTPUNC), -1);
  QNTP_toxtoken *chain = token->continuation;
  // Unhooked first, so the token does not keep pointing at records that are free once cleared.
  token->continuation = nullptr;
  QNTP_toxtoken_clear(chain);
  return 1;
}

// Only the last "lex" tag is looked at. A missing tag, a missing or empty "spron" value and a NULL
// token all count as silent.
int QNTP_toxtoken_issilent(QNTP_toxtoken *token) {
  QNTP_toxtag *lex = QNTP_toxtoken_gettag(token, "lex");
  if (!lex) return 1;
  const char *spron = QNTP_toxtag_val(lex, "spron");
  return !spron || !spron[0] ? 1 : 0;
}

// Counts the bars in the last "lex" tag that has a "spron" value, but never returns less than 1:
// no bar and one bar both give 1, two give 2.
int QNTP_toxtoken_nsyl(QNTP_toxtoken *token) {
  if (!token) return 1;
  for (int i = ntags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = tag_at(token, i);
    if (!named(tag, "lex")) continue;
    const char *spron = QNTP_toxtag_val(tag, "spron");
    if (!spron) continue;
    int bars = 0;
    for (const char *p = spron; *p; ++p)
      if (*p == '|') ++bars;
    return bars > 1 ? bars : 1;
  }
  return 1;
}

// Reads up to four numbers, separated by underscores, from the name of the last "mark" tag whose
// name is not empty. Any of the pointers may be NULL. Without such a tag all outputs are -1 and
// the result is 0.
int QNTP_toxtoken_getcharpos(QNTP_toxtoken *token, int *a, int *b, int *c, int *d) {
  int *out[4] = {a, b, c, d};
  for (int *p : out)
    if (p) *p = -1;
  if (!token) return 0;
  const char *name = nullptr;
  for (int i = ntags(token) - 1; i >= 0 && !name; --i) {
    QNTP_toxtag *tag = tag_at(token, i);
    if (!named(tag, "mark")) continue;
    const char *v = QNTP_toxtag_val(tag, "name");
    if (v && v[0]) name = v;
  }
  if (!name) return 0;
  const char *p = name;
  for (int k = 0; k < 4; ++k) {
    const char *end = std::strchr(p, '_');
    int len = end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
    if (out[k]) *out[k] = QNTP_atoi(p, len);
    // Fields the name does not have become 0, unlike the -1 for no mark at all: "3_7" gives 3, 7,
    // 0, 0. A fifth field would be ignored.
    if (!end) {
      for (int r = k + 1; r < 4; ++r)
        if (out[r]) *out[r] = 0;
      break;
    }
    p = end + 1;
  }
  return 1;
}

int QNTP_toxtoken_print(QNTP_toxtoken *token, QNTP_dystr *out) {
  if (!token || !out) return 0;
  print_at(token, out, 0);
  return 1;
}

int QNTP_toxtoken_printf(QNTP_toxtoken *token) {
  if (!token) return 0;
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 256);
  if (!s) return 0;
  print_at(token, s, 0);
  QNTP_dump_write(QNTP_dystr_cstr(s), -1);
  QNTP_dystr_delete(s);
  return 1;
}

QNTP_toxtoken *QNTP_toxtoken_cast(void *p) { return static_cast<QNTP_toxtoken *>(p); }

}  // extern "C"
