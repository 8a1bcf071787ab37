/*
 * Keeps a markup tag's element name and attributes in one string list: the name is entry 0, and
 * each attribute takes the next two entries, name then value. Setters, lookups and dumps rely on
 * that layout, so attribute names sit at odd indices and values at even ones. A tag also records
 * its type, the token that owns it and a fellow link to the preceding tag of the same element.
 * Splitting a tag makes a second one linked back to the first and shares the type out between
 * them.
 */
#include "textdata/qntp_toxtag.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtoken.h"

namespace {

// Folds ASCII letters only. The lengths are compared first, so a need not end in a NUL as long as
// alen is right.
bool same_nocase(const char *a, int alen, const char *b) {
  int blen = static_cast<int>(std::strlen(b));
  if (alen != blen) return false;
  for (int i = 0; i < alen; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A negative length means the text ends at its NUL. Otherwise length is an upper limit, and an
// earlier NUL still ends the text; NULL counts as 0.
int text_len(const char *text, int length) {
  if (!text) return 0;
  return length < 0 ? static_cast<int>(std::strlen(text))
                    : static_cast<int>(strnlen(text, static_cast<size_t>(length)));
}

}  // namespace

extern "C" {

const char *const QNTP_TAGTYPE_NAME[6] = {"start", "end", "mid", "startend", "closed", ""};

QNTP_toxtag *QNTP_toxtag_new(void) {
  QNTP_toxtag *tag = static_cast<QNTP_toxtag *>(QNTP_malloc(sizeof(QNTP_toxtag)));
  if (!tag) return nullptr;
  tag->names = QNTP_dystrarray_new(1);
  if (!tag->names) {
    QNTP_free(tag);
    return nullptr;
  }
  return tag;
}

void QNTP_toxtag_delete(QNTP_toxtag *tag) {
  if (!tag) return;
  QNTP_dystrarray_delete(tag->names);
  QNTP_free(tag);
}

// Setting owner to NULL is what marks the tag as free, so whoever still holds a pointer to it must
// drop that pointer. Type 0 is the same value as a start tag, so only the owner tells a free tag
// from one in use.
void QNTP_toxtag_clear(QNTP_toxtag *tag) {
  if (!tag) return;
  QNTP_dystrarray_clear(tag->names, 1);
  tag->owner = nullptr;
  tag->fellow = nullptr;
  tag->type = 0;
  tag->copy = 0;
}

// Entry 0, the element name, stays, as do type, owner and fellow.
void QNTP_toxtag_clear_attribs(QNTP_toxtag *tag) {
  if (!tag) return;
  // Removing from the end moves no bytes.
  for (int i = static_cast<int>(QNTP_dystrarray_sz(tag->names)) - 1; i >= 1; --i) QNTP_dystrarray_remove(tag->names, i);
}

// Renaming leaves the attributes alone but works out the copy flag afresh, ignoring case: "SIG"
// gives 1 and "lex" gives 0. Code that changes entry 0 directly would leave the flag stale.
int QNTP_toxtag_set_name(QNTP_toxtag *tag, const char *name, int length) {
  if (!tag || !name) return 0;
  int n = text_len(name, length);
  if (QNTP_dystrarray_sz(tag->names) < 1 && !QNTP_dystrarray_add(tag->names, "", 0)) return 0;
  if (!QNTP_dystrarray_replace(tag->names, 0, name, n)) return 0;
  tag->copy = same_nocase(name, n, "sig") || same_nocase(name, n, "prosody") ||
                      same_nocase(name, n, "usel")
                  ? 1
                  : 0;
  return 1;
}

// Attributes and the fellow link of an earlier use are not touched here; a caller that reuses a
// tag has to clear them first, as QNTP_toxtag_newbreak does. A NULL name is stored as an empty
// one.
int QNTP_toxtag_init(QNTP_toxtag *tag, void *owner, const char *name, int length, uint32_t type) {
  if (!tag) return 0;
  tag->type = type;
  tag->owner = owner;
  return QNTP_toxtag_set_name(tag, name ? name : "", name ? length : 0);
}

// An existing attribute keeps its place in the list and gets a new value; otherwise a name and
// value pair is added at the end. A NULL value is stored as empty text, so the pairs stay
// complete.
int QNTP_toxtag_set_attrib(QNTP_toxtag *tag, const char *name, int namelen, const char *value,
                           int valuelen) {
  if (!tag || !name) return 0;
  if (!value) value = "", valuelen = 0;
  int n = text_len(name, namelen);
  int count = static_cast<int>(QNTP_dystrarray_sz(tag->names));
  for (int i = 1; i + 1 < count; i += 2) {
    if (std::strncmp(QNTP_dystrarray_idx(tag->names, i), name, static_cast<size_t>(n)) == 0)
      return QNTP_dystrarray_replace(tag->names, i + 1, value, text_len(value, valuelen));
  }
  return QNTP_dystrarray_add(tag->names, name, n) &&
         QNTP_dystrarray_add(tag->names, value, text_len(value, valuelen));
}

int QNTP_toxtag_add_attrib(QNTP_toxtag *tag, const char *name, int namelen, const char *value,
                           int valuelen) {
  return QNTP_toxtag_set_attrib(tag, name, namelen, value, valuelen);
}

int QNTP_toxtag_set_attrib_int(QNTP_toxtag *tag, const char *name, int namelen, uint32_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u", value);
  return QNTP_toxtag_set_attrib(tag, name, namelen, buf, -1);
}

int QNTP_toxtag_set_attrib_float(QNTP_toxtag *tag, const char *name, int namelen, float value) {
  char buf[32] = {0};
  QNTP_ftoa(buf, sizeof buf, 3, 'f', value);
  return QNTP_toxtag_set_attrib(tag, name, namelen, buf, -1);
}

// Writes value divided by ten to the power of decimals, with no fraction when it divides evenly.
// With 3 decimals, 2000 gives "2", 1250 gives "1.250" and 1005 gives "1.005".
int QNTP_toxtag_set_attrib_fixedpoint(QNTP_toxtag *tag, const char *name, int namelen,
                                      int32_t value, int32_t decimals) {
  int64_t divisor = 1;
  for (int32_t i = 0; i < decimals && i < 9; ++i) divisor *= 10;
  int64_t whole = value / divisor;
  int64_t rest = value % divisor;
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(whole));
  if (rest != 0) {
    if (rest < 0) rest = -rest;
    buf[len++] = '.';
    // Restores the zeros that printing rest as a plain number would lose. For rest 5 and divisor
    // 1000, p = 10 and p = 100 each add a zero, since 50 and 500 are below 1000, and the text
    // becomes ".005".
    for (int64_t p = 10; p < divisor && p * rest < divisor; p *= 10) buf[len++] = '0';
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "%lld",
                         static_cast<long long>(rest));
  }
  return QNTP_toxtag_set_attrib(tag, name, namelen, buf, len);
}

// Counts texts, not pairs: a tag with one attribute returns 2. Callers that want the number of
// attributes halve the result.
int QNTP_toxtag_no_attribs(QNTP_toxtag *tag) {
  if (!tag) return 0;
  int n = static_cast<int>(QNTP_dystrarray_sz(tag->names));
  return n > 0 ? n - 1 : 0;
}

// Only end and mid tags continue an element from the token before, so the other types drop their
// fellow link.
int QNTP_toxtag_settype(QNTP_toxtag *tag, uint32_t type) {
  if (!tag) return 0;
  tag->type = type;
  if (type == QNTP_TAGTYPE_START || type == QNTP_TAGTYPE_STARTEND || type == QNTP_TAGTYPE_CLOSED)
    tag->fellow = nullptr;
  return 1;
}

uint32_t QNTP_toxtag_type(QNTP_toxtag *tag) { return tag ? tag->type : 0; }

// The name is the list's first entry, whose text starts after its length byte: read there
// without the list's walk, asked as it is for every tag of a token at every lookup by name.
const char *QNTP_toxtag_name(QNTP_toxtag *tag) {
  if (!tag || !tag->names || !tag->names->data || tag->names->count == 0) return nullptr;
  return static_cast<const char *>(tag->names->data) + 1;
}

QNTP_toxtag *QNTP_toxtag_get_fellow(QNTP_toxtag *tag) { return tag ? tag->fellow : nullptr; }

void *QNTP_toxtag_get_parent(QNTP_toxtag *tag) { return tag ? tag->owner : nullptr; }

int QNTP_toxtag_setparent(QNTP_toxtag *tag, void *owner) {
  if (!tag) return 0;
  tag->owner = owner;
  return 1;
}

// The attribute name must match exactly, including case. An attribute with an empty value returns
// "", which differs from the NULL for a missing one.
const char *QNTP_toxtag_val(QNTP_toxtag *tag, const char *attribute) {
  if (!tag || !attribute) return nullptr;
  // The pairs are walked in order, each text reached from the one before it: reaching the n-th
  // text by its index walks all before it.
  const char *key = QNTP_dystrarray_idx(tag->names, 1);
  while (key) {
    const char *value = QNTP_dystrarray_next(tag->names, key);
    if (!value) return nullptr;
    if (std::strcmp(key, attribute) == 0) return value;
    key = QNTP_dystrarray_next(tag->names, value);
  }
  return nullptr;
}

// Pair i occupies entries 2i+1 and 2i+2. For i = 1 these are 3 and 4, so the list must hold at
// least 5 texts.
const char *QNTP_toxtag_attrib_name(QNTP_toxtag *tag, int i) {
  if (!tag || i < 0 || 2 * i + 2 >= static_cast<int>(QNTP_dystrarray_sz(tag->names))) return nullptr;
  return QNTP_dystrarray_idx(tag->names, 2 * i + 1);
}

const char *QNTP_toxtag_attrib_val(QNTP_toxtag *tag, int i) {
  if (!tag || i < 0 || 2 * i + 2 >= static_cast<int>(QNTP_dystrarray_sz(tag->names))) return nullptr;
  return QNTP_dystrarray_idx(tag->names, 2 * i + 2);
}

// The target gets no owner, because it is not yet on a token. Its fellow link is not changed
// either, so callers that need one set it after the copy.
int QNTP_toxtag_copy(QNTP_toxtag *source, QNTP_toxtag *target) {
  if (!source || !target) return 0;
  target->type = source->type;
  target->copy = source->copy;
  QNTP_dystrarray_copy(source->names, target->names);
  target->owner = nullptr;
  return 1;
}

// The old attributes and fellow link go first because QNTP_toxtag_init keeps them. The strength is
// stored under "type", and the time is written in seconds, so 250 ms becomes "0.250".
int QNTP_toxtag_newbreak(QNTP_toxtag *tag, void *owner, int32_t strength, int32_t time_ms) {
  if (!tag) return 0;
  QNTP_toxtag_clear_attribs(tag);
  tag->fellow = nullptr;
  if (!QNTP_toxtag_init(tag, owner, "break", 5, QNTP_TAGTYPE_CLOSED)) return 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d", strength);
  return QNTP_toxtag_set_attrib(tag, "type", 4, buf, -1) &&
         QNTP_toxtag_set_attrib_fixedpoint(tag, "time", 4, time_ms, 3);
}

// The tag stays as the earlier part and the copy becomes the later one, linked back to it. The
// copy has no owner, so the caller must put it on a token. NULL means no tag was given or the pool
// had none to give.
QNTP_toxtag *QNTP_toxtag_split(QNTP_toxpool *pool, QNTP_toxtag *tag) {
  if (!tag) return nullptr;
  QNTP_toxtag *copy = QNTP_toxpool_tag(pool);
  if (!copy) return nullptr;
  QNTP_toxtag_copy(tag, copy);
  copy->owner = nullptr;
  copy->fellow = tag;
  // The copy starts with the tag's own type, so each case changes only the side that differs:
  // start becomes start and mid, end becomes mid and end, and startend becomes start and end.
  switch (tag->type) {
    case QNTP_TAGTYPE_START: copy->type = QNTP_TAGTYPE_MID; break;
    case QNTP_TAGTYPE_END: tag->type = QNTP_TAGTYPE_MID; break;
    case QNTP_TAGTYPE_MID: break;
    case QNTP_TAGTYPE_STARTEND:
      tag->type = QNTP_TAGTYPE_START;
      copy->type = QNTP_TAGTYPE_END;
      break;
    // A closed tag covers no span that could be divided, so it is moved instead: the original
    // leaves its token, and the copy takes over without a fellow.
    case QNTP_TAGTYPE_CLOSED:
      copy->fellow = nullptr;
      if (tag->owner) QNTP_toxtoken_removetag(static_cast<QNTP_toxtoken *>(tag->owner), tag);
      break;
    default: break;
  }
  return copy;
}

// Types above the last known one get the empty name in entry 5, which keeps the lookup inside the
// table.
const char *QNTP_toxtag_typename(uint32_t type) {
  return type <= QNTP_TAGTYPE_CLOSED ? QNTP_TAGTYPE_NAME[type] : QNTP_TAGTYPE_NAME[5];
}

// Writes the name, the type and the pairs in list order, for example: break closed {'type': '1',
// 'time': '0.250'}.
int QNTP_toxtag_print(QNTP_toxtag *tag, QNTP_dystr *out) {
  if (!tag || !out) return 0;
  QNTP_dystr_append(out, QNTP_toxtag_name(tag), -1);
  QNTP_dystr_append(out, " ", 1);
  QNTP_dystr_append(out, QNTP_toxtag_typename(tag->type), -1);
  QNTP_dystr_append(out, " {", 2);
  int count = static_cast<int>(QNTP_dystrarray_sz(tag->names));
  for (int i = 1; i + 1 < count; i += 2) {
    if (i > 1) QNTP_dystr_append(out, ", ", 2);
    QNTP_dystr_append(out, "'", 1);
    QNTP_dystr_append(out, QNTP_dystrarray_idx(tag->names, i), -1);
    QNTP_dystr_append(out, "': '", 4);
    QNTP_dystr_append(out, QNTP_dystrarray_idx(tag->names, i + 1), -1);
    QNTP_dystr_append(out, "'", 1);
  }
  QNTP_dystr_append(out, "}", 1);
  return 1;
}

int QNTP_toxtag_printf(QNTP_toxtag *tag) {
  if (!tag) return 0;
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 64);
  if (!s) return 0;
  QNTP_toxtag_print(tag, s);
  QNTP_dump_printf("%s\n", QNTP_dystr_cstr(s));
  QNTP_dystr_delete(s);
  return 1;
}

QNTP_toxtag *QNTP_toxtag_cast(void *p) { return static_cast<QNTP_toxtag *>(p); }

}  // extern "C"
