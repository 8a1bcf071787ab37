/*
 * Turns XML text into a stream of tokens that carry the open elements as tags. The XML parser
 * calls back into on_start, on_end, on_chardata and on_entity, which share the unfinished word in
 * pending, the finished tokens in tokens, and the element stack in open. The array latest runs
 * parallel to open: index i in it holds the newest tag copy of element i, or null.
 * QNTP_toxparse_process drives the parser and hands tokens over in output, which its next call
 * empties; QNTP_toxparse_reset drops all this state for a new job.
 */
#include "textproc/qntp_toxparse.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char *const kName = "toxparse";
const int32_t kMaxContext = 8192;

QNTP_toxtoken *token_at(QNTP_array *a, int64_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(a, i));
}

QNTP_toxtag *tag_at(QNTP_array *a, int64_t i) {
  return static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(a, i));
}

int32_t ntokens(QNTP_toxparse *tp) { return static_cast<int32_t>(QNTP_voidparray_sz(tp->tokens)); }
int32_t nopen(QNTP_toxparse *tp) { return static_cast<int32_t>(QNTP_voidparray_sz(tp->open)); }

QNTP_toxtoken *last_token(QNTP_toxparse *tp) {
  int32_t n = ntokens(tp);
  return n > 0 ? token_at(tp->tokens, n - 1) : nullptr;
}

// The hyphen-zone join takes tokens back; their tags wait here for the joined word.
struct Carry {
  QNTP_array *tags = nullptr;  // QNTP_voidparray
  bool joined = false;         // the pending word is the front half of a joined word
};

// The public struct must stay the first member: carry_of casts a QNTP_toxparse pointer back to its
// Record, which also means that the pointer must come from QNTP_toxparse_new.
struct Record {
  QNTP_toxparse pub;
  Carry carry;
};

Carry &carry_of(QNTP_toxparse *tp) { return reinterpret_cast<Record *>(tp)->carry; }

// Tells whether a tag's token was taken back by a hyphen join; push_back_token then moves the tag
// on to the joined word instead of making a new copy.
bool carried(QNTP_toxparse *tp, QNTP_toxtag *t) {
  QNTP_array *c = carry_of(tp).tags;
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(c));
  for (int32_t i = 0; i < n; ++i)
    if (tag_at(c, i) == t) return true;
  return false;
}

void uncarry(QNTP_toxparse *tp, QNTP_toxtag *t) {
  QNTP_array *c = carry_of(tp).tags;
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(c));
  for (int32_t i = 0; i < n; ++i)
    if (tag_at(c, i) == t) {
      QNTP_voidparray_remove_item(c, i);
      return;
    }
}

// Returns null when the pool has run out, and callers go on without the token. The id comes from
// token_counter, which take_back_last winds back, so a joined word reuses the id of its front
// half.
QNTP_toxtoken *new_token(QNTP_toxparse *tp, const char *text, int64_t n, int f0, int f1) {
  QNTP_toxtoken *tk = QNTP_toxpool_token(tp->pool);
  if (!tk) {
    QNTP_logger_set_error(QNTP_tpstage_logger(tp), QNTP_ERR_MSG_WARN,
                          "No tokens available for tokenising", "");
    return nullptr;
  }
  QNTP_toxtoken_setparent(tk, tp->tokens);
  QNTP_toxtoken_set(tk, text, static_cast<int>(n));
  QNTP_toxtoken_setfeat(tk, QNTP_TOXFEAT_WSPACE, f0);
  QNTP_toxtoken_setfeat(tk, QNTP_TOXFEAT_NEWLINE, f1);
  QNTP_toxtoken_setid(tk, tp->token_counter++);
  return tk;
}

// One token with a tag copy of every open element, innermost last.
void push_back_token(QNTP_toxparse *tp, const char *text, int64_t n, int f0, int f1) {
  QNTP_toxtoken *tk = new_token(tp, text, n, f0, f1);
  if (!tk) return;
  // An element's first copy has type START and later ones MID, because el->type changes once a
  // copy is made. For "<b>one two</b>", "one" gets START and "two" gets MID, which on_end turns
  // into END.
  int32_t no = nopen(tp);
  for (int32_t i = 0; i < no; ++i) {
    QNTP_toxtag *el = tag_at(tp->open, i);
    QNTP_toxtag *latest = tag_at(tp->latest, i);
    // Example: "foo-" inside <b> was pushed as "foo" with the START copy and "-" with a MID copy.
    // Both wait in the carry list; the walk along fellow drops the MID copy and keeps START, so
    // the joined word still begins the element.
    if (latest && carried(tp, latest)) {
      // The element's copies lay on tokens the join took back: the earliest of them goes on
      // the joined word, the later ones are dropped, so the chain stays one copy per token.
      QNTP_toxtag *earliest = latest;
      while (earliest->fellow && carried(tp, earliest->fellow)) {
        QNTP_toxtag *drop = earliest;
        earliest = earliest->fellow;
        uncarry(tp, drop);
        QNTP_toxtag_clear(drop);
      }
      uncarry(tp, earliest);
      QNTP_toxtoken_addtag(tk, earliest);
      // The kept copy becomes the newest again, since later copies must link to it and on_end must
      // change its type, not that of a cleared one.
      QNTP_voidparray_replace(tp->latest, i, earliest);
      continue;
    }
    QNTP_toxtag *copy = QNTP_toxpool_tag(tp->pool);
    // With no tag left in the pool the token goes without this element, and el->type stays as it
    // was, so a START not yet handed out passes to the next copy.
    if (!copy) continue;
    QNTP_toxtag_copy(el, copy);
    // Links the copy to the element's previous one, so fellow leads backwards from the newest copy
    // to the earliest within the stream.
    copy->fellow = latest;
    QNTP_toxtoken_addtag(tk, copy);
    QNTP_voidparray_replace(tp->latest, i, copy);
    el->type = QNTP_TAGTYPE_MID;
  }
  // Whatever else the taken-back tokens carried (closed tags, ended elements) follows the word.
  QNTP_array *c = carry_of(tp).tags;
  int32_t nc = static_cast<int32_t>(QNTP_voidparray_sz(c));
  for (int32_t i = 0; i < nc; ++i) QNTP_toxtoken_addtag(tk, tag_at(c, i));
  QNTP_voidparray_clear(c);
  carry_of(tp).joined = false;
  QNTP_voidparray_add(tp->tokens, tk);
}

// Ends the held word where a tag or the end of a stretch cuts it. It is pushed without the white
// space feature; if a space follows the tag, chardata_chars sets the feature on the token
// afterwards.
void flush_pending(QNTP_toxparse *tp) {
  if (QNTP_dystr_sz(tp->pending) == 0) return;
  push_back_token(tp, QNTP_dystr_cstr(tp->pending), QNTP_dystr_sz(tp->pending), 0, 0);
  QNTP_dystr_clear(tp->pending);
}

// Adds an empty token at the head of a fresh job, so that an empty element closed before the first
// word has a token to sit on.
void make_lead(QNTP_toxparse *tp) {
  QNTP_toxtoken *tk = new_token(tp, "", 0, 0, 0);
  if (tk) QNTP_voidparray_add(tp->tokens, tk);
}

// Takes the last token back for a hyphen join; its tags wait for the joined word.
void take_back_last(QNTP_toxparse *tp) {
  int32_t n = ntokens(tp);
  QNTP_toxtoken *tk = token_at(tp->tokens, n - 1);
  int32_t nt = QNTP_toxtoken_notags(tk);
  for (int32_t i = 0; i < nt; ++i) {
    QNTP_toxtag *t = QNTP_toxtoken_tagidx(tk, i);
    if (t) QNTP_voidparray_add(carry_of(tp).tags, t);
  }
  // The tag list is emptied before the token is cleared, so that clearing finds no tags on it;
  // they now belong to the carry list.
  QNTP_voidparray_clear(tk->tags);
  QNTP_voidparray_remove_item(tp->tokens, n - 1);
  QNTP_toxtoken_clear(tk);
  --tp->token_counter;
  // Tags now wait without a token; they must not be handed out again meanwhile.
  int32_t nc = static_cast<int32_t>(QNTP_voidparray_sz(carry_of(tp).tags));
  for (int32_t i = 0; i < nc; ++i) tag_at(carry_of(tp).tags, i)->owner = tp;
}

const char *token_text(QNTP_toxtoken *tk) { return tk ? QNTP_toxtoken_get(tk) : ""; }

// Joins the word broken by a hyphen at a line break; 1 when it did.
bool hyphen_join(QNTP_toxparse *tp) {
  int64_t wl = QNTP_dystr_sz(tp->work);
  const char *w = QNTP_dystr_cstr(tp->work);
  // Applies where the hyphen is no separator and so is still part of the word: "exam-" becomes
  // "exam" in work, and the characters of the next line are appended to it.
  if (wl >= 2 && w[wl - 1] == '-') {
    QNTP_dystr_truncate(tp->work, wl - 1);
    return true;
  }
  if (wl != 0) return false;
  int32_t n = ntokens(tp);
  // Keeps at least one token in the list after a join, so that on_end still finds a place for a
  // closed tag. A join reaches back only to tokens not yet moved to output.
  if (n < 2) return false;
  const char *lt = token_text(token_at(tp->tokens, n - 1));
  size_t ll = strlen(lt);
  if (ll >= 2 && lt[ll - 1] == '-') {
    // The text is copied first, because take_back_last clears the token that holds it.
    std::string front(lt, ll - 1);
    take_back_last(tp);
    QNTP_dystr_replace(tp->work, front.data(), static_cast<int64_t>(front.size()));
    carry_of(tp).joined = true;
    return true;
  }
  // The hyphen is a separator of its own: the word before it, with no white space between,
  // is the front half.
  if (ll == 1 && lt[0] == '-' && n >= 3) {
    QNTP_toxtoken *prev = token_at(tp->tokens, n - 2);
    const char *pt = token_text(prev);
    if (pt[0] && !QNTP_toxtoken_getfeat(prev, QNTP_TOXFEAT_WSPACE) &&
        !QNTP_toxtoken_getfeat(token_at(tp->tokens, n - 1), QNTP_TOXFEAT_WSPACE)) {
      std::string front(pt);
      take_back_last(tp);
      take_back_last(tp);
      QNTP_dystr_replace(tp->work, front.data(), static_cast<int64_t>(front.size()));
      carry_of(tp).joined = true;
      return true;
    }
  }
  return false;
}

// With rules loaded their pattern alone decides. Otherwise the listed ASCII characters and the
// multi-byte characters of the parser's separator class count; a separator ends a word and becomes
// a token of its own.
bool is_sep(QNTP_toxparse *tp, const char *c, int len) {
  if (tp->seprules) return QNTP_nrules_rgx(tp->seprules, "separators", -1, c, len, nullptr) > 0;
  if (len == 1) return c[0] == '-' || c[0] == '+' || c[0] == '=' || c[0] == '/' || c[0] == '@';
  return QNTP_tpstage_match(QNTP_TPXML_Separator, c, len);
}

// Splits text into words and separators. The word left over from the previous callback is put in
// front first, so "AT", "&amp;" and "T", which arrive in three callbacks, still form the one token
// "AT&T" under the built-in separators.
void chardata_chars(QNTP_toxparse *tp, const char *text, int64_t length) {
  int linebreak = 0;
  QNTP_dystr_replace(tp->work, QNTP_dystr_cstr(tp->pending), QNTP_dystr_sz(tp->pending));
  QNTP_dystr_clear(tp->pending);
  int64_t i = 0;
  while (i < length) {
    int len = QNTP_tpstage_charlen(text + i, length - i);
    if (len <= 0) break;
    const char *c = text + i;
    i += len;
    bool sep = is_sep(tp, c, len);
    bool ws = QNTP_tpstage_is_space(c, len);
    if (!sep && !ws) {
      QNTP_dystr_append(tp->work, c, len);
      ++tp->line_position;
      continue;
    }
    if (QNTP_tpstage_is_linebreak(c, len)) {
      // The position counts characters, not bytes, since the last line break. With the default
      // limits of 45 and 100, a break after 46 to 100 characters may join a hyphenated word; in
      // that range a break that joins nothing acts as a space and does not set linebreak.
      bool in_zone = tp->hzone && tp->line_position > tp->hzone_start &&
                     tp->line_position <= tp->hzone_end;
      if (in_zone) {
        if (hyphen_join(tp)) {
          // Skipping the rest of the loop leaves the front half in work, where the next line's
          // first word continues it.
          tp->line_position = 0;
          continue;
        }
      } else {
        linebreak = 1;
      }
      // The increment at the end of the loop turns this into 0, so the break itself is not counted
      // in the new line.
      tp->line_position = -1;
    }
    if (QNTP_dystr_sz(tp->work) > 0) {
      // White space that ends a word is recorded on that word; a separator leaves the feature at
      // 0, which hyphen_join later reads as "nothing between word and hyphen".
      push_back_token(tp, QNTP_dystr_cstr(tp->work), QNTP_dystr_sz(tp->work), sep ? 0 : 1,
                      linebreak);
      QNTP_dystr_clear(tp->work);
    } else if (!sep) {
      QNTP_toxtoken *lt = last_token(tp);
      if (lt) {
        QNTP_toxtoken_setfeat(lt, QNTP_TOXFEAT_WSPACE, 1);
        QNTP_toxtoken_setfeat(lt, QNTP_TOXFEAT_NEWLINE, linebreak);
      }
    }
    if (sep) push_back_token(tp, c, len, 0, 0);
    ++tp->line_position;
  }
  int64_t wl = QNTP_dystr_sz(tp->work);
  if (wl > 0) {
    // The rest waits for the next callback, as the word may go on there. The limit is in bytes and
    // is tested only here; a longer rest is pushed at once, unless it is a joined word, which must
    // wait for its second half.
    if (wl <= tp->max_token_length || carry_of(tp).joined)
      QNTP_dystr_replace(tp->pending, QNTP_dystr_cstr(tp->work), wl);
    else
      push_back_token(tp, QNTP_dystr_cstr(tp->work), wl, 0, 0);
    QNTP_dystr_clear(tp->work);
  }
}

// Replacement text of a reference ("&name;" or "&name"), or NULL when it cannot be resolved.
bool resolve_entity(QNTP_toxparse *tp, const char *ref, int64_t n, std::string *out) {
  // The leading "&" and the closing ";" are both optional. For "&#x41;" the name is "#x41" with nl
  // 4; base 16 starts at index 2 and gives v = 4 * 16 + 1 = 65, the letter "A".
  const char *name = ref + (n > 0 && ref[0] == '&' ? 1 : 0);
  int64_t nl = ref + n - name;
  if (nl > 0 && name[nl - 1] == ';') --nl;
  static const struct {
    const char *name;
    const char *text;
  } named[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
  for (const auto &e : named)
    if (static_cast<int64_t>(strlen(e.name)) == nl && memcmp(e.name, name, nl) == 0) {
      *out = e.text;
      return true;
    }
  if (nl >= 2 && name[0] == '#') {
    int64_t i = 1;
    int base = 10;
    if (name[1] == 'x' || name[1] == 'X') {
      base = 16;
      i = 2;
    }
    if (i >= nl) return false;
    uint64_t v = 0;
    for (; i < nl; ++i) {
      char c = name[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * base + d;
      if (v > 0x10FFFF) return false;  // also ends overlong digit strings
    }
    // NUL and surrogates name no character that text may hold.
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return false;
    char buf[8] = {0};
    if (!QNTP_unicode2utf8(static_cast<uint32_t>(v), buf)) return false;
    *out = buf;
    return true;
  }
  // Names beyond the predefined ones come from the same rules as the separators, so without a
  // usable separator pattern this table is not consulted either.
  if (tp->seprules && nl > 0) {
    const char *v = QNTP_nrules_lkp(tp->seprules, "xml_entities", -1, name, static_cast<int32_t>(nl));
    if (v && v[0]) {
      *out = v;
      return true;
    }
  }
  return false;
}

// An unknown reference becomes a space, so in running text it ends the word before it instead of
// gluing two words together.
void resolve_or_blank(QNTP_toxparse *tp, const char *ref, int64_t n, std::string *out) {
  if (!resolve_entity(tp, ref, n, out)) {
    QNTP_logger_set_error(QNTP_tpstage_logger(tp), QNTP_ERR_MSG_WARN,
                          "Replaced unknown entity with whitespace", "");
    *out = " ";
  }
}

int on_chardata(void *user, const char *text, int length) {
  QNTP_toxparse *tp = static_cast<QNTP_toxparse *>(user);
  if (length > 0) chardata_chars(tp, text, length);
  return 1;
}

int on_entity(void *user, const char *text, int length) {
  QNTP_toxparse *tp = static_cast<QNTP_toxparse *>(user);
  std::string r;
  resolve_or_blank(tp, text, length, &r);
  // The replacement is treated as text and not parsed again: "&lt;" yields a literal "<", while
  // "&#32;" ends a word like a typed space.
  chardata_chars(tp, r.data(), static_cast<int64_t>(r.size()));
  return 1;
}

// Puts the element on the stack without touching a token; the next push_back_token makes its first
// copy. The held word is flushed beforehand, so it does not get the new tag.
int on_start(void *user, const char *name, const char **attributes) {
  QNTP_toxparse *tp = static_cast<QNTP_toxparse *>(user);
  if (strncmp(name, "ssml:", 5) == 0) name += 5;
  // A token mark in the middle of a hyphen-joined word must not cut it again.
  if (!(carry_of(tp).joined && strcmp(name, "mark") == 0)) flush_pending(tp);
  QNTP_toxtag *tag = QNTP_toxpool_tag(tp->pool);
  if (!tag) return 1;
  QNTP_toxtag_init(tag, tp, name, -1, QNTP_TAGTYPE_START);
  for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
    const char *v = attributes[i + 1];
    std::string value;
    for (const char *p = v; *p;) {
      if (*p == '&') {
        const char *semi = strchr(p, ';');
        if (!semi) {
          value += p;
          break;
        }
        std::string r;
        resolve_or_blank(tp, p, semi - p + 1, &r);
        value += r;
        p = semi + 1;
      } else {
        value += *p++;
      }
    }
    QNTP_toxtag_add_attrib(tag, attributes[i], -1, value.data(), static_cast<int>(value.size()));
  }
  QNTP_voidparray_add(tp->open, tag);
  // Keeps latest as long as open; null means that no token carries the element yet.
  QNTP_voidparray_add(tp->latest, nullptr);
  return 1;
}

// Flushes the last word while the element is still on the stack, so that the word gets its copy,
// then pops both arrays together.
int on_end(void *user, const char *name) {
  QNTP_toxparse *tp = static_cast<QNTP_toxparse *>(user);
  const char *bare = strncmp(name, "ssml:", 5) == 0 ? name + 5 : name;
  if (!(carry_of(tp).joined && strcmp(bare, "mark") == 0)) flush_pending(tp);
  int32_t n = nopen(tp);
  if (n == 0) {
    QNTP_errout_printf("ERROR toxparse: critical parser error, close tag '%s', no open tag left\n",
                       name);
    return 1;
  }
  QNTP_toxtag *el = tag_at(tp->open, n - 1);
  QNTP_toxtag *latest = tag_at(tp->latest, n - 1);
  QNTP_voidparray_remove_item(tp->open, n - 1);
  QNTP_voidparray_remove_item(tp->latest, n - 1);
  // No token was pushed inside the element, as with "<break/>", so the element's own tag, not a
  // copy, goes on the token before it as CLOSED.
  if (el->type == QNTP_TAGTYPE_START || !latest) {
    el->type = QNTP_TAGTYPE_CLOSED;
    el->fellow = nullptr;
    QNTP_toxtoken *lt = last_token(tp);
    if (lt) QNTP_toxtoken_addtag(lt, el);
    else QNTP_toxtag_clear(el);
    return 1;
  }
  if (strcmp(QNTP_toxtag_name(latest), bare) != 0) {
    QNTP_logger_set_error(QNTP_tpstage_logger(tp), QNTP_ERR_MSG_CRITICAL,
                          "closing tag not matching opening tag, something is seriously wrong.",
                          "");
  } else {
    // MID means that earlier tokens carry the element too, so this copy ends it; a copy still at
    // START is the first and last at once and becomes STARTEND.
    latest->type = latest->type == QNTP_TAGTYPE_MID ? QNTP_TAGTYPE_END : QNTP_TAGTYPE_STARTEND;
  }
  QNTP_toxtag_clear(el);
  return 1;
}

QNTP_toxtag *first_tag_named(QNTP_toxtoken *tk, const char *name) {
  int32_t n = QNTP_toxtoken_notags(tk);
  for (int32_t i = 0; i < n; ++i) {
    QNTP_toxtag *t = QNTP_toxtoken_tagidx(tk, i);
    if (t && strcmp(QNTP_toxtag_name(t), name) == 0) return t;
  }
  return nullptr;
}

// Takes "qndr_final" marks off all output tokens but the last, where such a mark may stay. Tags
// are visited from the back, because a removal shifts those behind it.
void remove_final_marks(QNTP_toxparse *tp) {
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(tp->output));
  for (int32_t i = 0; i + 1 < n; ++i) {
    QNTP_toxtoken *tk = token_at(tp->output, i);
    for (int32_t k = QNTP_toxtoken_notags(tk) - 1; k >= 0; --k) {
      QNTP_toxtag *t = QNTP_toxtoken_tagidx(tk, k);
      if (!t || strcmp(QNTP_toxtag_name(t), "mark") != 0) continue;
      const char *v = QNTP_toxtag_val(t, "name");
      if (v && strcmp(v, "qndr_final") == 0) {
        QNTP_toxtoken_removetag(tk, t);
        QNTP_toxtag_clear(t);
      }
    }
  }
}

// A timed "sig" element must lie within one stream, else its tags go from the whole stream.
void check_sig(QNTP_toxparse *tp) {
  int32_t n = static_cast<int32_t>(QNTP_voidparray_sz(tp->output));
  if (n == 0) return;
  bool strip = false;
  QNTP_toxtag *s = first_tag_named(token_at(tp->output, 0), "sig");
  if (s && QNTP_toxtag_val(s, "duration") &&
      (s->type == QNTP_TAGTYPE_END || s->type == QNTP_TAGTYPE_MID ||
       s->type == QNTP_TAGTYPE_CLOSED))
    strip = true;
  s = first_tag_named(token_at(tp->output, n - 1), "sig");
  if (!strip && s && QNTP_toxtag_val(s, "duration") &&
      (s->type == QNTP_TAGTYPE_START || s->type == QNTP_TAGTYPE_MID ||
       s->type == QNTP_TAGTYPE_CLOSED))
    strip = true;
  if (!strip) return;
  for (int32_t i = 0; i < n; ++i) {
    QNTP_toxtoken *tk = token_at(tp->output, i);
    QNTP_toxtag *t = first_tag_named(tk, "sig");
    if (!t) continue;
    // A copy that an open element still points at stays in the chain; only its token lets go.
    bool in_use = false;
    // After a call with flag 0, latest may still point into output; the next copy will link to
    // that tag and on_end may change its type, so it must not be cleared.
    for (int32_t k = 0; k < nopen(tp); ++k)
      if (tag_at(tp->latest, k) == t) in_use = true;
    QNTP_toxtoken_removetag(tk, t);
    if (in_use) t->owner = tp;
    else QNTP_toxtag_clear(t);
  }
}

int32_t read_int(QNTP_toxparse *tp, const char *key, int32_t def) {
  const char *v = tp->env ? QNTP_configsettings_lookup(tp->env->settings, kName, -1, key, -1)
                              : nullptr;
  return QNTP_tpstage_parse_int(v, def);
}

void set_handlers(QNTP_toxparse *tp) {
  QNTP_tpxml_set_userdata(tp->xml, tp);
  QNTP_tpxml_set_element_handler(tp->xml, on_start, on_end);
  QNTP_tpxml_set_character_data_handler(tp->xml, on_chardata);
  QNTP_tpxml_set_entity_handler(tp->xml, on_entity);
}

}  // namespace

extern "C" {

QNTP_toxparse *QNTP_toxparse_new(QNTP_tpenv *env) {
  // Zeroed memory stands in for the initialisers of Carry, which do not run here, and lets
  // QNTP_toxparse_delete see null for whatever was not made when construction fails half-way.
  Record *r = static_cast<Record *>(QNTP_calloc(1, sizeof(Record)));
  if (!r) return nullptr;
  QNTP_toxparse *tp = &r->pub;
  tp->name = kName;
  tp->env = env;
  // Set before the reset, which would otherwise take the zeroed flag for an unfinished job and log
  // lost context.
  tp->last_flag = 1;
  const char *hz = env ? QNTP_configsettings_lookup(env->settings, kName, -1, "hzone", -1)
                           : nullptr;
  // The zone is on when the key is absent or exactly "True"; any other spelling, such as "true",
  // turns it off.
  tp->hzone = !hz || strcmp(hz, "True") == 0 ? 1 : 0;
  tp->hzone_start = read_int(tp, "hzone_start", 45);
  tp->hzone_end = read_int(tp, "hzone_end", 100);
  tp->max_token_length = read_int(tp, "max_token_length", 128);
  int32_t cs = read_int(tp, "context_size", 16384);
  // Zero and negative sizes mean the default; the XML tokenizer never holds more than 8192.
  tp->context_size = cs <= 0 || cs > kMaxContext ? kMaxContext : cs;
  tp->pending = QNTP_dystr_new("", 0);
  tp->work = QNTP_dystr_new("", 0);
  tp->tokens = QNTP_voidparray_new();
  tp->output = QNTP_voidparray_new();
  tp->open = QNTP_voidparray_new();
  tp->latest = QNTP_voidparray_new();
  r->carry.tags = QNTP_voidparray_new();
  tp->pool = QNTP_toxpool_new(20, 100, 400);
  QNTP_logger *lg = QNTP_tpstage_logger(tp);
  if (lg && QNTP_logger_modulelogging(lg)) tp->logtext = QNTP_dystr_newcustom("", 0, 1024, 65536);
  if (!tp->pending || !tp->work || !tp->tokens || !tp->output || !tp->open || !tp->latest ||
      !r->carry.tags || !tp->pool) {
    QNTP_toxparse_delete(tp);
    return nullptr;
  }
  // Published for the other stages, but still owned here; QNTP_toxparse_delete withdraws the
  // pointer before it frees the pool.
  if (env) env->toxpool = tp->pool;
  QNTP_toxparse_reset(tp);
  tp->last_flag = 1;
  QNTP_toxparse_reset_tpdb(tp, env);
  return tp;
}

void QNTP_toxparse_reset(QNTP_toxparse *tp) {
  if (!tp) return;
  // A last flag of 0 promised more input, so a reset now throws away an unfinished stretch.
  if (tp->last_flag == 0) QNTP_logger_set_error(QNTP_tpstage_logger(tp), QNTP_ERR_CONTEXT_LOST,
                                                "Toxparse context lost", "");
  tp->last_flag = 1;
  tp->line_position = 0;
  tp->token_counter = 0;
  QNTP_dystr_clear(tp->pending);
  QNTP_dystr_clear(tp->work);
  if (tp->logtext) QNTP_dystr_clear(tp->logtext);
  QNTP_voidparray_clear(tp->tokens);
  QNTP_voidparray_clear(tp->output);
  QNTP_voidparray_clear(tp->open);
  QNTP_voidparray_clear(tp->latest);
  QNTP_voidparray_clear(carry_of(tp).tags);
  carry_of(tp).joined = false;
  QNTP_toxpool_clear(tp->pool);
  // Comes after the pool is cleared, because the lead token is drawn from that pool.
  make_lead(tp);
  if (!tp->xml) {
    tp->xml = QNTP_tpxml_new();
    QNTP_tpxml_set_context_size(tp->xml, static_cast<uint32_t>(tp->context_size));
  } else {
    QNTP_tpxml_reset(tp->xml);
  }
  set_handlers(tp);
}

void QNTP_toxparse_reset_tpdb(QNTP_toxparse *tp, QNTP_tpenv *env) {
  if (!tp) return;
  QNTP_toxparse_set_separators(tp, env, nullptr);
}

// Uses the given rules or else the default ones of the database, as a borrowed pointer that must
// outlive its use here. Having no rules at all is fine and returns 1; rules without a "separators"
// pattern return 0, and the built-in separators apply.
int QNTP_toxparse_set_separators(QNTP_toxparse *tp, QNTP_tpenv *env, QNTP_nrules *rules) {
  if (!tp) return 0;
  if (env) tp->env = env;
  if (!rules && tp->env && tp->env->tpdb)
    rules = static_cast<QNTP_nrules *>(
        QNTP_tpdb_get_tpdata(tp->env->tpdb, "TPOBJ_NRULES:DEFAULT"));
  if (!rules) {
    tp->seprules = nullptr;
    return 1;
  }
  tp->seprules = QNTP_nrules_getrgx(rules, "separators", -1) ? rules : nullptr;
  return tp->seprules ? 1 : 0;
}

void QNTP_toxparse_delete(QNTP_toxparse *tp) {
  if (!tp) return;
  if (tp->env && tp->env->toxpool == tp->pool) tp->env->toxpool = nullptr;
  QNTP_tpxml_delete(tp->xml);
  QNTP_toxpool_delete(tp->pool);
  QNTP_dystr_delete(tp->pending);
  QNTP_dystr_delete(tp->work);
  QNTP_dystr_delete(tp->logtext);
  QNTP_voidparray_delete(tp->tokens);
  QNTP_voidparray_delete(tp->output);
  QNTP_voidparray_delete(tp->open);
  QNTP_voidparray_delete(tp->latest);
  QNTP_voidparray_delete(carry_of(tp).tags);
  QNTP_free(reinterpret_cast<Record *>(tp));
}

QNTP_toxstream *QNTP_toxparse_process(QNTP_toxparse *tp, const char *text, int32_t length,
                                      int flag) {
  if (!tp) return nullptr;
  QNTP_tpxml_parse(tp->xml, text ? text : "", text ? length : 0, flag);
  if (flag != 0) flush_pending(tp);
  QNTP_voidparray_clear(tp->output);
  int32_t n = ntokens(tp);
  // Without a flush the last token stays behind, since coming input may still give it white space,
  // a closed tag or a hyphen join. An empty list gives -1, and nothing moves.
  int32_t move = flag != 0 ? n : n - 1;
  for (int32_t i = 0; i < move; ++i) QNTP_voidparray_add(tp->output, token_at(tp->tokens, i));
  if (move > 0) QNTP_voidparray_delete_range(tp->tokens, 0, move);
  QNTP_logger *lg = QNTP_tpstage_logger(tp);
  if (tp->logtext && lg && QNTP_logger_modulelogging(lg)) {
    QNTP_dystr_clear(tp->logtext);
    QNTP_toxstream_print(tp->output, tp->logtext);
    QNTP_logger_logmodule(lg, tp->env->jobid ? tp->env->jobid : "", kName,
                          tp->last_flag, QNTP_dystr_cstr(tp->logtext));
  }
  tp->last_flag = flag;
  if (flag != 0) {
    // Elements still open go on in the next stream: its lead token gets their copies, linked to
    // nothing, since the copies of this stream now belong to the stages downstream.
    for (int32_t i = 0; i < nopen(tp); ++i) QNTP_voidparray_replace(tp->latest, i, nullptr);
    push_back_token(tp, "", 0, 0, 0);
  }
  // Both clean-ups work on the finished output, after logging, so the log shows the stream with
  // these tags still in place.
  remove_final_marks(tp);
  check_sig(tp);
  return tp->output;
}

}  // extern "C"
