#include "textproc/qntp_normalise.h"
#include "textproc/qntp_disambiguation.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_utf8_internal.h"
#include "textdata/qntp_abbdict.h"
#include "textdata/qntp_abbmgr.h"
#include "textdata/qntp_complkp.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_rinterp.h"
#include "textproc/qntp_tpstage.h"

namespace {

// The abbreviation span: the pieces of consecutive tokens looked up together.
constexpr int32_t kSpanMax = 78;
// Tokens a chunk keeps back at least for the right-hand context of rules and abbreviations; a
// rule set that looks further ahead holds back as many tokens as it looks ahead.
constexpr uint32_t kMinHoldBack = 3;
constexpr int32_t kTagNameMax = 32;
constexpr int32_t kTagValueMax = 2048;

const char kModule[] = "normalise";
const char kNoTokens[] = "No tokens available truncated item";

QNTP_toxtoken *tok_at(QNTP_voidparray *list, uint32_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(list, i));
}

const char *str(const char *s) { return s ? s : ""; }

int32_t len32(const char *s) { return s ? static_cast<int32_t>(std::strlen(s)) : 0; }

bool is_ready(QNTP_toxtoken *t) { return *str(QNTP_toxtoken_getdone(t)) != '\0'; }

// Until the rules run, the mark "m" is only on tokens kept from an earlier call: a rule of that
// call wrote them while they were held back, and its own token has left since. Their words are
// final, so the steps that prepare a token's text pass over them.
bool kept(QNTP_toxtoken *t) { return std::strcmp(str(QNTP_toxtoken_getdone(t)), "m") == 0; }

QNTP_toxpool *chan_pool(QNTP_normalise *n) { return n->env ? n->env->toxpool : nullptr; }

using qn::tp::utf8_char_len;

// Start of the character that ends at byte end of text (end > 0).
int32_t char_start_before(const char *text, int32_t end) {
  int32_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Length of group g of a match, or 0 when it is unset.
int32_t group_len(const int *ov, int count, int g) {
  if (g >= count || ov[2 * g] < 0) return 0;
  return ov[2 * g + 1] - ov[2 * g];
}

int32_t group_start(const int *ov, int count, int g) {
  if (g >= count || ov[2 * g] < 0) return -1;
  return ov[2 * g];
}

// A split that the caller files as the next token of from's continuation chain.
QNTP_toxtoken *split_after(QNTP_toxpool *pool, QNTP_toxtoken *from) {
  QNTP_toxtoken *fresh = QNTP_toxtoken_split(pool, from);
  if (!fresh) return nullptr;
  fresh->continuation = from->continuation;
  from->continuation = fresh;
  return fresh;
}

void free_rules_interp(QNTP_normalise *n) {
  QNTP_rinterp_delete(n->interp);
  n->interp = nullptr;
}

// The interpreter is sized for the rule set it runs; it borrows the pool, the lexicon and the
// token preparation from the normaliser.
void build_interp(QNTP_normalise *n, int trace) {
  free_rules_interp(n);
  int32_t slots = 0, min = 0, max = 0;
  QNTP_nrules_update_buffersz(n->rules, &slots, &min, &max);
  // A rule is tried at a token only once every token it may read after it has arrived: else the
  // words would depend on where the text was cut.
  n->hold_back = max > static_cast<int32_t>(kMinHoldBack) ? static_cast<uint32_t>(max)
                                                          : kMinHoldBack;
  n->interp = QNTP_rinterp_new(n, slots, min, max, trace, QNTP_tpstage_logger(n));
  if (!n->interp) return;
  QNTP_rinterp_set_pool(n->interp, chan_pool(n));
  QNTP_rinterp_set_lexicon(n->interp, n->lexmgr, n->lookup, QNTP_lexmgr_lookup);
  QNTP_rinterp_set_prenorm(n->interp, QNTP_toxtoken_prenorm);
}

// Rebuilds pending so that every continuation token follows its predecessor as a token of its
// own.
void flatten(QNTP_normalise *n) {
  QNTP_voidparray_clear(n->flat);
  QNTP_toxtoken *last = nullptr;
  uint32_t count = QNTP_voidparray_sz(n->pending);
  for (uint32_t i = 0; i < count; ++i) {
    QNTP_toxtoken *t = tok_at(n->pending, i);
    QNTP_toxtoken_link(last, t);
    QNTP_voidparray_add(n->flat, t);
    last = t;
    bool ready = is_ready(t);
    QNTP_toxtoken *c = t->continuation;
    t->continuation = nullptr;
    while (c) {
      QNTP_toxtoken *next = c->continuation;
      c->continuation = nullptr;
      if (ready) QNTP_toxtoken_setdone(c, "1", 1);
      QNTP_voidparray_add(n->flat, c);
      last = c;
      c = next;
    }
  }
  QNTP_voidparray *tmp = n->pending;
  n->pending = n->flat;
  n->flat = tmp;
}

// text with each character that the rule set maps to ASCII ("utfpunc2ascii") replaced, into
// out; false when no character was mapped.
bool map_text(QNTP_normalise *n, const char *text, QNTP_dystr *out) {
  QNTP_dystr_clear(out);
  bool changed = false;
  for (const char *p = text; *p;) {
    int32_t cl = utf8_char_len(p);
    const char *v = QNTP_nrules_lkp(n->rules, "utfpunc2ascii", -1, p, cl);
    if (v && *v) {
      QNTP_dystr_append(out, v, -1);
      changed = true;
    } else {
      QNTP_dystr_append(out, p, cl);
    }
    p += cl;
  }
  return changed;
}

void map_punctuation(QNTP_normalise *n) {
  uint32_t count = QNTP_voidparray_sz(n->pending);
  for (uint32_t i = 0; i < count; ++i) {
    QNTP_toxtoken *t = tok_at(n->pending, i);
    if (kept(t)) continue;
    if (map_text(n, str(QNTP_toxtoken_getnorm(t)), n->scratch))
      QNTP_toxtoken_set_norm(t, QNTP_dystr_cstr(n->scratch),
                             static_cast<int>(QNTP_dystr_sz(n->scratch)));
  }
}

bool ends_with_quote(const char *s) {
  size_t len = std::strlen(s);
  if (len >= 1 && s[len - 1] == '\'') return true;
  return len >= 2 && s[len - 2] == '\'' && (s[len - 1] == '.' || s[len - 1] == ',');
}

// Strips leading and trailing punctuation from every pending token. The quote state walks the
// tokens in order; the state before the first held-back token is what the next call starts
// from, because held-back tokens are seen again then.
bool strip_punctuation(QNTP_normalise *n, uint32_t ready_count, uint32_t *quote_at_hold) {
  QNTP_toxpool *pool = chan_pool(n);
  bool full = QNTP_nrules_getrgx(n->rules, "punc_strip_full", -1) != nullptr;
  bool split_any = false;
  int ov[QNTP_NRULES_OVECTOR];
  uint32_t count = QNTP_voidparray_sz(n->pending);
  *quote_at_hold = n->in_quote;
  for (uint32_t i = 0; i < count; ++i) {
    if (i == ready_count) *quote_at_hold = n->in_quote;
    QNTP_toxtoken *t = tok_at(n->pending, i);
    bool keep = kept(t);
    // A kept token keeps its punctuation, but its quotes still count, read from its text as
    // when it was first prepared: each call walks the quotes again from the first held token.
    if (!keep)
      QNTP_dystr_replace(n->scratch, str(QNTP_toxtoken_getnorm(t)), -1);
    else if (!map_text(n, str(QNTP_toxtoken_get(t)), n->scratch))
      QNTP_dystr_replace(n->scratch, str(QNTP_toxtoken_get(t)), -1);
    const char *norm = QNTP_dystr_cstr(n->scratch);
    int32_t nlen = static_cast<int32_t>(QNTP_dystr_sz(n->scratch));
    bool apostrophe_word = false;
    if (norm[0] == '\'') n->in_quote = 1;
    if (ends_with_quote(norm)) {
      if (n->in_quote)
        n->in_quote = 0;
      else
        apostrophe_word = true;
    }
    if (keep) continue;
    if (!full) {
      int m = QNTP_nrules_rgx(n->rules, "punc_strip", -1, norm, nlen, ov);
      if (m <= 0) continue;
      int32_t s1 = group_start(ov, m, 1), l1 = group_len(ov, m, 1);
      int32_t s2 = group_start(ov, m, 2), l2 = group_len(ov, m, 2);
      int32_t s3 = group_start(ov, m, 3), l3 = group_len(ov, m, 3);
      if (apostrophe_word && l3 > 0 && norm[s3] == '\'') {
        if (s2 < 0) s2 = s3;
        l2 += 1;
        s3 += 1;
        l3 -= 1;
      }
      QNTP_toxtoken_setprepunc(t, s1 >= 0 ? norm + s1 : "", l1);
      QNTP_toxtoken_setpstpunc(t, s3 >= 0 ? norm + s3 : "", l3);
      QNTP_toxtoken_set_norm(t, s2 >= 0 ? norm + s2 : "", l2);
      continue;
    }
    QNTP_toxtoken *cur = t;
    int32_t pos = 0;
    while (pos < nlen) {
      const char *rest = norm + pos;
      int32_t rlen = nlen - pos;
      int m = QNTP_nrules_rgx(n->rules, "punc_strip_full", -1, rest, rlen, ov);
      // An empty match would never move on through the text.
      if (m <= 0 || ov[1] <= 0) {
        QNTP_toxtoken_set_norm(cur, rest, rlen);
        break;
      }
      int32_t end = ov[1];
      QNTP_toxtoken *next = nullptr;
      if (end < rlen) {
        next = split_after(pool, cur);
        if (!next) {
          QNTP_logger_set_error(QNTP_tpstage_logger(n), QNTP_ERR_MSG_WARN, kNoTokens, rest + end);
          QNTP_toxtoken_set_norm(cur, rest + end, rlen - end);
          break;
        }
        split_any = true;
      }
      int32_t s1 = group_start(ov, m, 1), l1 = group_len(ov, m, 1);
      int32_t s2 = group_start(ov, m, 2), l2 = group_len(ov, m, 2);
      int32_t s3 = group_start(ov, m, 3), l3 = group_len(ov, m, 3);
      QNTP_toxtoken_setprepunc(cur, s1 >= 0 ? rest + s1 : "", l1);
      QNTP_toxtoken_setpstpunc(cur, s3 >= 0 ? rest + s3 : "", l3);
      QNTP_toxtoken_set_norm(cur, s2 >= 0 ? rest + s2 : "", l2);
      int32_t from = s1 >= 0 ? s1 : (s2 >= 0 ? s2 : 0);
      int32_t to = s3 >= 0 ? s3 + l3 : (s2 >= 0 ? s2 + l2 : from);
      if (to > from) QNTP_toxtoken_set(cur, rest + from, to - from);
      if (end > to) QNTP_toxtoken_setfeat(cur, QNTP_TOXFEAT_WSPACE, 1);
      if (!next) break;
      cur = next;
      pos += end;
    }
  }
  if (ready_count >= count) *quote_at_hold = n->in_quote;
  return split_any;
}

// --- Abbreviations ---------------------------------------------------------------------------

struct Span {
  char text[kSpanMax + 1];
  int32_t len;
  int32_t first;  // pending index of the first span token; -1 when empty
};

int32_t piece_len(QNTP_toxtoken *t) {
  return len32(QNTP_toxtoken_getprepunc(t)) + len32(QNTP_toxtoken_getnorm(t)) +
         len32(QNTP_toxtoken_getpstpunc(t));
}

void span_clear(Span *s) {
  s->len = 0;
  s->first = -1;
  s->text[0] = '\0';
}

const char *lookup_abbrev(QNTP_normalise *n, const char *key, int32_t len, int *flag) {
  int32_t lists = QNTP_abbmgr_sz(n->abbmgr);
  for (int32_t i = 0; i < lists; ++i) {
    const char *e = QNTP_abbdict_lookup(QNTP_abbmgr_item_abbrev(n->abbmgr, i), key, len, flag);
    if (e) return e;
  }
  const char *e = QNTP_abbdict_lookup(n->abbrev_custom, key, len, flag);
  if (e) return e;
  return QNTP_abbdict_lookup(n->abbrev_override ? n->abbrev_override : n->abbrev_default, key,
                             len, flag);
}

// Keeps bytes [a, b) of a span token's piece (leading punctuation, norm, trailing punctuation,
// laid at offset off of the span text).
void keep_piece_range(QNTP_toxtoken *t, const char *span, int32_t off, int32_t a, int32_t b) {
  int32_t lp = len32(QNTP_toxtoken_getprepunc(t));
  int32_t ln = len32(QNTP_toxtoken_getnorm(t));
  int32_t L = piece_len(t);
  if (a < 0) a = 0;
  if (b > L) b = L;
  auto part = [&](int32_t s, int32_t e, int which) {
    int32_t lo = a > s ? a : s;
    int32_t hi = b < e ? b : e;
    const char *p = span + off + lo;
    int32_t n = hi > lo ? hi - lo : 0;
    if (which == 0) QNTP_toxtoken_setprepunc(t, p, n);
    if (which == 1) QNTP_toxtoken_set_norm(t, p, n);
    if (which == 2) QNTP_toxtoken_setpstpunc(t, p, n);
  };
  part(0, lp, 0);
  part(lp, lp + ln, 1);
  part(lp + ln, L, 2);
}

// Makes (or reuses) the token's "lex" tag and sets its entry.
void set_norm_lex_entry(QNTP_normalise *n, QNTP_toxtoken *t, const char *word, int32_t len) {
  const char *colon = static_cast<const char *>(std::memchr(word, ':', static_cast<size_t>(len)));
  if (!colon) {
    QNTP_toxtoken_set_norm(t, word, len);
    return;
  }
  QNTP_toxtoken_set_norm(t, word, static_cast<int>(colon - word));
  QNTP_toxtag *lex = nullptr;
  for (int i = QNTP_toxtoken_notags(t) - 1; i >= 0 && !lex; --i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    if (g && std::strcmp(str(QNTP_toxtag_name(g)), "lex") == 0) lex = g;
  }
  if (!lex) {
    lex = QNTP_toxpool_tag(chan_pool(n));
    if (!lex) {
      QNTP_logger_set_error(QNTP_tpstage_logger(n), QNTP_ERR_MSG_WARN,
                            "No tags available lex entry tag not added", "");
      return;
    }
    QNTP_toxtag_init(lex, t, "lex", 3, QNTP_TAGTYPE_STARTEND);
    QNTP_toxtoken_addtag(t, lex);
  } else {
    QNTP_toxtag_settype(lex, QNTP_TAGTYPE_STARTEND);
  }
  QNTP_toxtoken_move_tag(t, lex, QNTP_toxtoken_notags(t) - 1);
  const char *entry = colon + 1;
  QNTP_toxtag_set_attrib(lex, "entry", 5, entry, static_cast<int>(word + len - entry));
}

// A tag written at the front of an expansion ("<say-as interpret-as='x'/>words"); returns where
// the words start, or expansion itself when it holds no tag.
const char *expansion_tag(QNTP_normalise *n, QNTP_toxtoken *target, const char *e,
                          const char **words_end) {
  *words_end = e + std::strlen(e);
  if (e[0] != '<') return e;
  const char *name = e + 1;
  const char *p = name;
  while (*p && *p != ' ' && *p != '/' && *p != '>') ++p;
  int32_t namelen = static_cast<int32_t>(p - name);
  const char *close = std::strchr(p, '>');
  if (!close || namelen == 0) return e;
  QNTP_toxtag *tag = QNTP_toxpool_tag(chan_pool(n));
  if (tag) {
    QNTP_toxtag_init(tag, target, name, namelen > kTagNameMax ? kTagNameMax : namelen,
                     QNTP_TAGTYPE_STARTEND);
    const char *a = p;
    while (a < close) {
      while (a < close && (*a == ' ' || *a == '/')) ++a;
      const char *an = a;
      while (a < close && *a != '=' && *a != ' ' && *a != '/') ++a;
      if (a >= close) break;
      if (*a != '=') continue;  // a name without a value
      int32_t anl = static_cast<int32_t>(a - an);
      ++a;
      if (a >= close || (*a != '"' && *a != '\'')) continue;
      char q = *a++;
      const char *av = a;
      while (a < close && *a != q) ++a;
      if (a >= close) break;
      int32_t avl = static_cast<int32_t>(a - av);
      ++a;
      if (anl > 0)
        QNTP_toxtag_add_attrib(tag, an, anl > kTagNameMax ? kTagNameMax : anl, av,
                               avl > kTagValueMax ? kTagValueMax : avl);
    }
    if (QNTP_toxtoken_gettag_match(target, tag))
      QNTP_toxtag_clear(tag);
    else
      QNTP_toxtoken_addtag(target, tag);
  }
  const char *words = close + 1;
  const char *end = std::strstr(words, "</");
  if (end) *words_end = end;
  return words;
}

// Writes the expansion's words into target and new continuation tokens after it.
void write_expansion(QNTP_normalise *n, QNTP_toxtoken *target, const char *words,
                     const char *end) {
  QNTP_toxtoken *cur = target;
  bool first = true;
  const char *p = words;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p >= end) break;
    const char *w = p;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    int32_t wl = static_cast<int32_t>(p - w);
    if (!first) {
      QNTP_toxtoken *next = split_after(chan_pool(n), cur);
      if (!next) {
        QNTP_logger_set_error(QNTP_tpstage_logger(n), QNTP_ERR_MSG_WARN, kNoTokens, w);
        return;
      }
      QNTP_toxtoken_setfeat(cur, QNTP_TOXFEAT_WSPACE, 1);
      const char *done = str(QNTP_toxtoken_getdone(cur));
      QNTP_toxtoken_setdone(next, done, -1);
      cur = next;
    }
    set_norm_lex_entry(n, cur, w, wl);
    first = false;
  }
  if (first) QNTP_toxtoken_set_norm(target, "", 0);
}

QNTP_toxtoken *chain_last(QNTP_toxtoken *t) {
  while (t->continuation) t = t->continuation;
  return t;
}

// A hit over span bytes [j, e): the stretch leaves the span's tokens and the expansion goes into
// the token that held the cut.
void apply_abbrev(QNTP_normalise *n, Span *s, int32_t cur_index, int32_t j, int32_t e,
                  const char *expansion, int flag) {
  int32_t first = s->first;
  int32_t count = cur_index - first + 1;
  // Offsets of each span token's piece.
  int32_t offs[kSpanMax + 1];
  int32_t lens[kSpanMax + 1];
  if (count > kSpanMax) count = kSpanMax;
  int32_t off = 0;
  for (int32_t k = 0; k < count; ++k) {
    offs[k] = off;
    lens[k] = piece_len(tok_at(n->pending, static_cast<uint32_t>(first + k)));
    off += lens[k];
  }
  auto tk = [&](int32_t k) { return tok_at(n->pending, static_cast<uint32_t>(first + k)); };
  int32_t h = 0;
  while (h < count - 1 && offs[h] + len32(QNTP_toxtoken_getprepunc(tk(h))) < j) ++h;
  int32_t tl = count - 1;
  while (tl > 0 && offs[tl] + lens[tl] - len32(QNTP_toxtoken_getpstpunc(tk(tl))) > e) --tl;
  if (tl < h) tl = h;
  QNTP_toxtoken *head = tk(h);
  QNTP_toxtoken *tail = tk(tl);
  int32_t pre_keep = j - offs[h];
  int32_t pre_h = len32(QNTP_toxtoken_getprepunc(head));
  if (pre_keep < 0) pre_keep = 0;
  if (pre_keep > pre_h) pre_keep = pre_h;
  int32_t pst_start = offs[tl] + lens[tl] - len32(QNTP_toxtoken_getpstpunc(tail));
  int32_t pst_from = e - pst_start;
  if (pst_from < 0) pst_from = 0;
  for (int32_t k = 0; k < h; ++k) keep_piece_range(tk(k), s->text, offs[k], 0, j - offs[k]);
  for (int32_t k = tl + 1; k < count; ++k)
    keep_piece_range(tk(k), s->text, offs[k], e - offs[k], lens[k]);
  for (int32_t k = h + 1; k < tl; ++k) keep_piece_range(tk(k), s->text, offs[k], 0, 0);
  const char *lead = s->text + offs[h];
  const char *trail = s->text + pst_start + pst_from;
  int32_t trail_len = offs[tl] + lens[tl] - (pst_start + pst_from);
  if (trail_len < 0) trail_len = 0;
  if (h != tl) {
    QNTP_toxtoken_setprepunc(head, "", 0);
    QNTP_toxtoken_set_norm(head, "", 0);
    QNTP_toxtoken_setpstpunc(head, "", 0);
  }
  QNTP_toxtoken_setprepunc(tail, lead, pre_keep);
  QNTP_toxtoken_setpstpunc(tail, trail, trail_len);
  QNTP_toxtoken_set_norm(tail, "", 0);
  const char *words_end = nullptr;
  const char *words = expansion_tag(n, tail, expansion, &words_end);
  write_expansion(n, tail, words, words_end);
  if (flag) {
    // The full stop belonged to the abbreviation; after a split it sits on the chain's last token.
    QNTP_toxtoken *cur = tk(count - 1);
    QNTP_toxtoken *holder = cur == tail ? chain_last(tail) : cur;
    const char *pst = str(QNTP_toxtoken_getpstpunc(holder));
    if (pst[0] == '.') QNTP_toxtoken_setpstpunc(holder, pst + 1, -1);
  }
  span_clear(s);
}

struct Hit {
  const char *expansion = nullptr;
  int flag = 0;
  int32_t head = 0;  // first byte of the match in the span text
  int32_t end = 0;   // byte after it
};

bool language_is(const char *lang, const char *code) {
  return lang && QNTP_strcmp_nocase(lang, code);
}

// Looks up the span text from each head in [from, to] (one character at a time) with each tail
// cut from none to tail_bound bytes (one character at a time), tail cuts outermost.
void search_span(QNTP_normalise *n, const Span &span, int32_t from, int32_t to,
                 int32_t tail_bound, Hit *hit) {
  for (int32_t k = 0; k <= tail_bound && k < span.len;) {
    int32_t e = span.len - k;
    for (int32_t j = from; j <= to && j < e;) {
      int f = 0;
      const char *x = lookup_abbrev(n, span.text + j, e - j, &f);
      if (x) {
        hit->expansion = x;
        hit->flag = f;
        hit->head = j;
        hit->end = e;
        return;
      }
      int32_t cl = utf8_char_len(span.text + j);
      j += cl > 0 ? cl : 1;
    }
    k = span.len - char_start_before(span.text, e);
  }
}

bool expand_abbreviations(QNTP_normalise *n, int flag) {
  Span span;
  span_clear(&span);
  bool split_any = false;
  int ov[QNTP_NRULES_OVECTOR];
  uint32_t count = QNTP_voidparray_sz(n->pending);
  for (uint32_t i = 0; i < count; ++i) {
    QNTP_toxtoken *t = tok_at(n->pending, i);
    // A held-back token is expanded when it is released, with its right-hand context; expanded
    // now, its new tokens would stay in the list and the same expansion be made again then.
    if (!is_ready(t)) break;
    // A kept token's text was already replaced by a rule: it takes no part in a span.
    if (kept(t)) {
      span_clear(&span);
      continue;
    }
    int32_t L = piece_len(t);
    // The span is bounded in bytes and, for tokens without any text, in tokens.
    while (span.first >= 0 &&
           (span.len + L > kSpanMax || static_cast<int32_t>(i) - span.first >= kSpanMax)) {
      int32_t drop = piece_len(tok_at(n->pending, static_cast<uint32_t>(span.first)));
      if (drop > span.len) drop = span.len;
      std::memmove(span.text, span.text + drop, static_cast<size_t>(span.len - drop));
      span.len -= drop;
      span.text[span.len] = '\0';
      if (++span.first >= static_cast<int32_t>(i)) span_clear(&span);
    }
    if (L > kSpanMax) {
      QNTP_errout_printf("WARNING: token '%s' too long for abbreviations reduction.\n",
                         str(QNTP_toxtoken_get(t)));
      span_clear(&span);
      continue;
    }
    if (span.first < 0) span.first = static_cast<int32_t>(i);
    const char *parts[3] = {str(QNTP_toxtoken_getprepunc(t)), str(QNTP_toxtoken_getnorm(t)),
                            str(QNTP_toxtoken_getpstpunc(t))};
    for (const char *part : parts) {
      int32_t pl = len32(part);
      std::memcpy(span.text + span.len, part, static_cast<size_t>(pl));
      span.len += pl;
    }
    span.text[span.len] = '\0';
    bool boundary = QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_WSPACE) ||
                    QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_NEWLINE) || (i + 1 == count && flag);
    bool candidate = boundary;
    if (!candidate && i + 1 < count) {
      const char *next = str(QNTP_toxtoken_getnorm(tok_at(n->pending, i + 1)));
      candidate = QNTP_nrules_rgx(n->rules, "alpha", -1, next, -1, ov) > 0;
    }
    if (!candidate) continue;
    int32_t head_bound, tail_bound;
    int m = QNTP_nrules_rgx(n->rules, "punc_strip", -1, span.text, span.len, ov);
    if (m > 0) {
      head_bound = group_len(ov, m, 1);
      tail_bound = group_len(ov, m, 3);
    } else {
      head_bound = len32(QNTP_toxtoken_getprepunc(tok_at(n->pending, static_cast<uint32_t>(span.first))));
      tail_bound = len32(QNTP_toxtoken_getpstpunc(t));
    }
    Hit hit;
    search_span(n, span, 0, head_bound, tail_bound, &hit);
    // Text of these languages runs on without blanks: an abbreviation may start at the
    // punctuation between two tokens of the span.
    if (!hit.expansion && span.first < static_cast<int32_t>(i) &&
        (language_is(n->language, "zh") || language_is(n->language, "ja"))) {
      int32_t off = 0;
      for (int32_t a = span.first; a < static_cast<int32_t>(i) && !hit.expansion; ++a) {
        QNTP_toxtoken *ta = tok_at(n->pending, static_cast<uint32_t>(a));
        QNTP_toxtoken *ub = tok_at(n->pending, static_cast<uint32_t>(a + 1));
        int32_t u_off = off + piece_len(ta);
        int32_t pst = len32(QNTP_toxtoken_getpstpunc(ta));
        int32_t u_pre_end = u_off + len32(QNTP_toxtoken_getprepunc(ub));
        if (pst > 0) search_span(n, span, u_off - pst, u_pre_end, tail_bound, &hit);
        if (!hit.expansion) search_span(n, span, u_off, u_pre_end, tail_bound, &hit);
        off = u_off;
      }
    }
    if (hit.expansion) {
      apply_abbrev(n, &span, static_cast<int32_t>(i), hit.head, hit.end, hit.expansion, hit.flag);
      if (t->continuation) split_any = true;
      continue;
    }
    if (boundary) span_clear(&span);
  }
  return split_any;
}

// --- Rules -----------------------------------------------------------------------------------

bool rule_applies(QNTP_toxtoken *t, bool ssml) {
  if (ssml && QNTP_toxtoken_notags(t) > 0) return true;
  if (!*str(QNTP_toxtoken_get(t))) return false;
  bool f2 = QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_LOWERED);
  bool f3 = QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_ALPHA);
  bool f4 = QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_UNKNOWN);
  bool f5 = QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_CONVERTED);
  bool f6 = QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_CAPITALISED);
  return f4 || f5 || !f3 || (f2 && !f6);
}

// The tags that every rule of a group tests first on the current token, when each rule begins
// so (as the markup groups do: say-as, sub, prosody), into names; their number, or 0 when some
// rule begins otherwise or there are more than kMaxFirstTags. A token with none of them takes no
// rule of the group, every one failing at its first test, and is not offered to the group.
constexpr int kMaxFirstTags = 8;

int first_tags(QNTP_nrules *rules, const char *group, const char *names[kMaxFirstTags]) {
  QNTP_voidparray *list = QNTP_nrules_group(rules, group, -1);
  const uint32_t count = list ? QNTP_voidparray_sz(list) : 0;
  int found = 0;
  for (uint32_t r = 0; r < count; ++r) {
    const QNTP_nrule *rule = static_cast<const QNTP_nrule *>(QNTP_voidparray_idx(list, r));
    const char *com = rule ? QNTP_nrule_next_com(rule->match, rule->match_len, nullptr) : nullptr;
    if (!com) return 0;  // a rule without a match part always matches
    const char *name = nullptr;
    bool current = true;  // the test reads the current token
    for (const char *pair = com; pair;
         pair = QNTP_nrule_next_pair(rule->match, rule->match_len, pair)) {
      const char *v = QNTP_nrule_pair_value(pair);
      if (std::strcmp(pair, "name") == 0) name = v;
      else if (std::strcmp(pair, "in") == 0) current = QNTP_atoi(v + 1, 3) == 0;
    }
    if (!name || name[0] != 'X' || name[1] != ':' || !current) return 0;
    bool known = false;
    for (int k = 0; k < found && !known; ++k) known = std::strcmp(names[k], name + 2) == 0;
    if (known) continue;
    if (found == kMaxFirstTags) return 0;
    names[found++] = name + 2;
  }
  return found;
}

void run_rules(QNTP_normalise *n) {
  QNTP_strarray *order = QNTP_nrules_ordering(n->rules, "default", -1);
  if (!order) {
    QNTP_logger_set_error(QNTP_tpstage_logger(n), QNTP_ERR_MSG_WARN, "Invalid rule ordering",
                          "default");
    return;
  }
  if (!n->interp) return;
  uint32_t groups = QNTP_strarray_sz(order);
  for (uint32_t g = 0; g < groups; ++g) {
    const char *group = QNTP_strarray_idx(order, g);
    if (!QNTP_nrules_group(n->rules, group, -1)) {
      QNTP_logger_set_error(QNTP_tpstage_logger(n), QNTP_ERR_MSG_WARN, "Invalid rule group", group);
      continue;
    }
    bool ssml = std::strncmp(group, "ssml", 4) == 0;
    const char *tags[kMaxFirstTags];
    // Traced, every rule tried is traced: then every token is offered.
    const int ntags = n->interp->trace ? 0 : first_tags(n->rules, group, tags);
    uint32_t count = QNTP_voidparray_sz(n->pending);
    for (uint32_t p = 0; p < count; ++p) {
      QNTP_toxtoken *t = tok_at(n->pending, p);
      if (!is_ready(t)) break;
      if (!rule_applies(t, ssml)) continue;
      if (ntags > 0) {
        bool tested = false;
        for (int k = 0; k < ntags && !tested; ++k)
          tested = QNTP_toxtoken_gettag(t, tags[k]) != nullptr;
        if (!tested) continue;
      }
      int32_t size = n->interp->window_size;
      int32_t zero = n->interp->zero_slot;
      int64_t held = static_cast<int64_t>(n->context_len);
      for (int32_t s = 0; s < size; ++s) {
        int64_t at = static_cast<int64_t>(p) + s - zero;
        if (at < 0 && at >= -held) {
          // Before the first pending token: the copy of a token released earlier.
          QNTP_rinterp_set_context(n->interp, s - zero,
                                   tok_at(n->context, static_cast<uint32_t>(held + at)));
          continue;
        }
        QNTP_toxtoken *w = at >= 0 && at < count ? tok_at(n->pending, static_cast<uint32_t>(at))
                                                 : nullptr;
        QNTP_rinterp_set_window(n->interp, s - zero, w);
      }
      QNTP_rinterp_apply_rules(n->interp, n->rules, group);
    }
    if (ssml) flatten(n);
  }
}

// --- Context ---------------------------------------------------------------------------------

// Copies src into dst, a record of the normaliser's own, with its tags as spare tags.
void copy_token(QNTP_normalise *n, QNTP_toxtoken *dst, QNTP_toxtoken *src) {
  int ntags = QNTP_toxtoken_notags(dst);
  for (int i = 0; i < ntags; ++i)
    QNTP_voidparray_add(n->context_tags, QNTP_toxtoken_tagidx(dst, i));
  QNTP_toxtoken_clear(dst);
  QNTP_dystrarray_copy(src->texts, dst->texts);
  QNTP_toxtoken_set_norm(dst, str(QNTP_toxtoken_getnorm(src)), -1);
  std::memcpy(dst->feats, src->feats, sizeof dst->feats);
  dst->id = src->id;
  dst->nleading = src->nleading;
  ntags = QNTP_toxtoken_notags(src);
  for (int i = 0; i < ntags; ++i) {
    QNTP_toxtag *tag = nullptr;
    uint32_t spare = QNTP_voidparray_sz(n->context_tags);
    if (spare > 0) {
      tag = static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(n->context_tags, spare - 1));
      QNTP_voidparray_delete_range(n->context_tags, spare - 1, 1);
    } else {
      tag = QNTP_toxtag_new();
    }
    if (!tag) break;
    QNTP_toxtag_copy(QNTP_toxtoken_tagidx(src, i), tag);
    QNTP_toxtoken_addtag(dst, tag);
  }
}

// Moves the oldest copy to the end of the records, where it is free for reuse.
void drop_oldest_context(QNTP_normalise *n) {
  void *oldest = QNTP_voidparray_idx(n->context, 0);
  QNTP_voidparray_delete_range(n->context, 0, 1);
  QNTP_voidparray_add(n->context, oldest);
  --n->context_len;
}

// Keeps copies of the last of the released tokens, as many as the rules look back.
void keep_context(QNTP_normalise *n) {
  uint32_t want = n->interp ? static_cast<uint32_t>(n->interp->zero_slot) : 0;
  while (n->context_len > want) drop_oldest_context(n);
  uint32_t released = QNTP_voidparray_sz(n->output);
  uint32_t from = released > want ? released - want : 0;
  for (uint32_t i = from; i < released; ++i) {
    if (n->context_len == want) drop_oldest_context(n);
    QNTP_toxtoken *dst = n->context_len < QNTP_voidparray_sz(n->context)
                             ? tok_at(n->context, n->context_len)
                             : nullptr;
    if (!dst) {
      dst = QNTP_toxtoken_new();
      if (!dst || !QNTP_voidparray_add(n->context, dst)) {
        QNTP_toxtoken_delete(dst);
        return;
      }
    }
    copy_token(n, dst, tok_at(n->output, i));
    ++n->context_len;
  }
}

void free_context(QNTP_normalise *n) {
  uint32_t count = QNTP_voidparray_sz(n->context);
  for (uint32_t i = 0; i < count; ++i) {
    QNTP_toxtoken *t = tok_at(n->context, i);
    int ntags = QNTP_toxtoken_notags(t);
    for (int k = 0; k < ntags; ++k)
      QNTP_voidparray_add(n->context_tags, QNTP_toxtoken_tagidx(t, k));
    // The token clears its tags while it is deleted: they are freed after it.
    QNTP_toxtoken_delete(t);
  }
  count = QNTP_voidparray_sz(n->context_tags);
  for (uint32_t i = 0; i < count; ++i)
    QNTP_toxtag_delete(static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(n->context_tags, i)));
  QNTP_voidparray_delete(n->context);
  QNTP_voidparray_delete(n->context_tags);
}

void release(QNTP_normalise *n) {
  uint32_t count = QNTP_voidparray_sz(n->pending);
  uint32_t r = 0;
  QNTP_toxtoken *prev = nullptr;
  for (; r < count; ++r) {
    QNTP_toxtoken *t = tok_at(n->pending, r);
    if (!is_ready(t)) break;
    for (QNTP_toxtoken *c = t; c;) {
      QNTP_toxtoken *next = c->continuation;
      c->continuation = nullptr;
      if (prev) QNTP_toxtoken_link(prev, c);
      QNTP_voidparray_add(n->output, c);
      prev = c;
      c = next;
    }
  }
  if (r < count) QNTP_toxtoken_link(nullptr, tok_at(n->pending, r));
  if (r > 0) QNTP_voidparray_delete_range(n->pending, 0, r);
}

void bind_tpdb(QNTP_normalise *n) {
  QNTP_tpdb *db = n->env ? n->env->tpdb : nullptr;
  const char *lang = QNTP_tpdb_header_val(db, "LANGUAGE", -1);
  const char *region = QNTP_tpdb_header_val(db, "REGION", -1);
  n->language = lang ? lang : "";
  n->region = region ? region : "";
  QNTP_nrules *rules =
      static_cast<QNTP_nrules *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_NRULES:DEFAULT"));
  QNTP_abbdict *abbrev =
      static_cast<QNTP_abbdict *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_ABBREV:DEFAULT"));
  // An installed override keeps its place; only the objects set aside for it are rebound.
  if (n->overridden) {
    n->saved_rules = rules;
    n->saved_abbrev = abbrev;
  } else {
    n->rules = rules;
    n->abbrev_default = abbrev;
  }
  n->abbrev_custom = static_cast<QNTP_abbdict *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_ABBREV:CUSTOM"));
  QNTP_abbmgr_delete(n->abbmgr);
  n->abbmgr = QNTP_abbmgr_new();
  n->lexmgr = n->env ? n->env->lexmgr : nullptr;
  QNTP_complkp_lkp_delete(n->lookup);
  n->lookup = QNTP_complkp_lkp_new(n->lexmgr ? n->lexmgr->lkpsz : 0);
  if (n->disambiguation)
    QNTP_disambiguation_reset_tpdb(n->disambiguation, n->env);
  else
    n->disambiguation = QNTP_disambiguation_new(n->env);
  if (n->overridden) QNTP_disambiguation_override_rules(n->disambiguation, n->rules);
  build_interp(n, n->trace ? 1 : 0);
}

}  // namespace

extern "C" {

// Without a data base the normaliser still runs, with no rules until an override installs some,
// so that a channel without voice data delivers its tokens (and can be given rules).
QNTP_normalise *QNTP_normalise_new(QNTP_tpenv *env) {
  if (!env) return nullptr;
  QNTP_normalise *n = static_cast<QNTP_normalise *>(QNTP_malloc(sizeof(QNTP_normalise)));
  if (!n) return nullptr;
  QNTP_tpstage_init(n, env, kModule, "Normalise context lost");
  const char *active = QNTP_configsettings_lookup(env->settings, kModule, -1, "active", -1);
  n->active = active && std::strncmp(active, "False", 5) == 0 ? 0 : 1;
  const char *trace = QNTP_configsettings_lookup(env->settings, kModule, -1, "trace", -1);
  n->trace = trace && QNTP_atoi(trace, -1) != 0 ? 1 : 0;
  n->language = "";
  n->region = "";
  n->scratch = QNTP_dystr_new("", 0);
  n->pending = QNTP_voidparray_new();
  n->flat = QNTP_voidparray_new();
  n->context = QNTP_voidparray_new();
  n->context_len = 0;
  n->context_tags = QNTP_voidparray_new();
  n->hold_back = kMinHoldBack;
  n->disambiguation = nullptr;
  QNTP_normalise_reset(n, env);
  QNTP_normalise_reset_tpdb(n, env);
  return n;
}

void QNTP_normalise_reset(QNTP_normalise *normaliser, QNTP_tpenv *env) {
  if (!normaliser) return;
  QNTP_tpstage_rebind(normaliser, env);
  QNTP_tpstage_reset(normaliser);
  QNTP_voidparray_clear(normaliser->pending);
  normaliser->context_len = 0;
  normaliser->in_quote = 0;
  QNTP_disambiguation_reset(normaliser->disambiguation, normaliser->env);
}

void QNTP_normalise_reset_tpdb(QNTP_normalise *normaliser, QNTP_tpenv *env) {
  if (!normaliser) return;
  QNTP_tpstage_rebind(normaliser, env);
  bind_tpdb(normaliser);
}

void QNTP_normalise_delete(QNTP_normalise *normaliser) {
  if (!normaliser) return;
  free_rules_interp(normaliser);
  if (normaliser->overridden) {
    QNTP_nrules_delete(normaliser->rules);
    QNTP_abbdict_delete(normaliser->abbrev_default);
  }
  QNTP_abbmgr_delete(normaliser->abbmgr);
  QNTP_disambiguation_delete(normaliser->disambiguation);
  QNTP_abbdict_delete(normaliser->abbrev_override);
  QNTP_complkp_lkp_delete(normaliser->lookup);
  QNTP_tpstage_free(normaliser);
  QNTP_dystr_delete(normaliser->scratch);
  QNTP_voidparray_delete(normaliser->pending);
  QNTP_voidparray_delete(normaliser->flat);
  free_context(normaliser);
  QNTP_free(normaliser);
}

QNTP_toxstream *QNTP_normalise_process(QNTP_normalise *n, QNTP_toxstream *tokens, int flag) {
  if (!n) return tokens;
  QNTP_tpstage_begin(n);
  if (n->interp) {
    if (n->interp->trace) QNTP_dystr_clear(n->interp->trace);
    // The token parser makes the pool after the stages are built.
    QNTP_rinterp_set_pool(n->interp, chan_pool(n));
  }
  uint32_t incoming = QNTP_voidparray_sz(tokens);
  uint32_t held = QNTP_voidparray_sz(n->pending);
  if (incoming > 0) {
    QNTP_toxtoken *last = static_cast<QNTP_toxtoken *>(QNTP_voidparray_end(n->pending));
    QNTP_toxtoken_link(last, tok_at(tokens, 0));
    for (uint32_t i = 0; i < incoming; ++i) QNTP_voidparray_add(n->pending, tok_at(tokens, i));
  }
  uint32_t count = QNTP_voidparray_sz(n->pending);
  uint32_t hold = n->hold_back;
  uint32_t ready = flag ? count : (count > hold ? count - hold : 0);
  for (uint32_t i = 0; i < count; ++i) {
    QNTP_toxtoken *t = tok_at(n->pending, i);
    // A held-back token with a mark was written by a rule at a token that has left since (or
    // lies in the chain of one that was): read afresh it would lose the edit, which no rule
    // would make again. It keeps its words and counts as done.
    if (i < held && is_ready(t)) {
      QNTP_toxtoken_setdone(t, "m", 1);
      continue;
    }
    if (t->continuation) QNTP_toxtoken_truncate(t);
    QNTP_toxtoken_set_norm(t, str(QNTP_toxtoken_get(t)), -1);
    QNTP_toxtoken_setdone(t, i < ready ? "1" : "", i < ready ? 1 : 0);
  }
  if (n->active && n->rules) {
    map_punctuation(n);
    uint32_t quote_at_hold = 0;
    if (strip_punctuation(n, ready, &quote_at_hold)) flatten(n);
    if (expand_abbreviations(n, flag)) flatten(n);
    count = QNTP_voidparray_sz(n->pending);
    for (uint32_t i = 0; i < count; ++i)
      if (!kept(tok_at(n->pending, i)))
        QNTP_toxtoken_prenorm(n->rules, n->scratch, tok_at(n->pending, i));
    run_rules(n);
    if (language_is(n->language, "zh") || language_is(n->language, "ja") ||
        language_is(n->language, "sv") || language_is(n->language, "no")) {
      QNTP_disambiguation_process(n->disambiguation, n->pending, flag);
      flatten(n);
    }
    n->in_quote = quote_at_hold;
  }
  release(n);
  // The end of a stretch is a boundary no rule looks across.
  if (flag)
    n->context_len = 0;
  else
    keep_context(n);
  return QNTP_tpstage_hand_over_tokens(n, flag);
}

QNTP_nrules *QNTP_normalise_override_rules(QNTP_normalise *n, const char *rules,
                                           const char *abbreviations) {
  if (!n || !rules) return nullptr;
  QNTP_nrules *fresh = QNTP_deserialise_nrules(QNTP_tpstage_logger(n), rules);
  if (!fresh) return nullptr;
  QNTP_abbdict *abbrev = QNTP_deserialise_abbrev(abbreviations ? abbreviations : "");
  QNTP_normalise_reset_rules(n);
  n->saved_rules = n->rules;
  n->saved_abbrev = n->abbrev_default;
  n->rules = fresh;
  n->abbrev_default = abbrev;
  n->overridden = 1;
  build_interp(n, 1);
  QNTP_disambiguation_override_rules(n->disambiguation, fresh);
  return fresh;
}

int QNTP_normalise_override_abbrev(QNTP_normalise *n, QNTP_abbdict *dict) {
  if (!n || !dict) return 0;
  QNTP_abbdict_delete(n->abbrev_override);
  n->abbrev_override = dict;
  return 1;
}

int QNTP_normalise_reset_rules(QNTP_normalise *n) {
  if (!n || !n->overridden) return 0;
  QNTP_nrules_delete(n->rules);
  QNTP_abbdict_delete(n->abbrev_default);
  n->rules = n->saved_rules;
  n->abbrev_default = n->saved_abbrev;
  n->saved_rules = nullptr;
  n->saved_abbrev = nullptr;
  n->overridden = 0;
  build_interp(n, n->trace ? 1 : 0);
  QNTP_disambiguation_override_rules(n->disambiguation, n->rules);
  return 1;
}

void QNTP_normaliser_set_tracing(QNTP_normalise *n, int on) {
  if (!n) return;
  n->trace = on ? 1 : 0;
  QNTP_rinterp_set_tracing(n->interp, on);
}

QNTP_toxpool *QNTP_normalise_get_toxpool(QNTP_normalise *n) {
  return n ? chan_pool(n) : nullptr;
}

}  // extern "C"
