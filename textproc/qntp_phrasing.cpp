#include "textproc/qntp_phrasing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_pbreak.h"
#include "textdata/qntp_prules.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_prosody.h"
#include "textproc/qntp_rinterp.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "phrasing";
const int32_t kMaxBreakMs = 3600000;   // an hour: no markup pause is read as longer
const int32_t kMaxSpurtPauseMs = 300000;

}  // namespace

// The list handed on (output) holds the spurts made; with grouping by utterance they stay there
// until their utterance closes.
struct QNTP_phrasing : QNTP_tpstage {
  QNTP_voidparray *pending;
  QNTP_voidparray *utterances;  // made when by_utterance is first on
  QNTP_dystr *scratch;
  QNTP_pbreak *pbreak;  // the voice's, borrowed
  QNTP_prules *prules;  // borrowed
  QNTP_intarray *positions;
  QNTP_voidparray *moved;
  int32_t max_phrase_length;
  int32_t max_utterance_length;
  int32_t window;
  int ignore_newline;
  QNTP_intarray *scores;
  int by_utterance;
  // The channel's own phrase-break entries, looked up before the voice's table: a user file
  // must not reach the other channels that share the voice.
  QNTP_pbreak *own_pbreak;
};

namespace {


QNTP_toxtoken *tok(QNTP_voidparray *a, int64_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(a, i));
}

bool named(QNTP_toxtag *t, const char *name) {
  const char *n = QNTP_toxtag_name(t);
  return n && std::strcmp(n, name) == 0;
}

bool empty(const char *s) { return !s || !s[0]; }

bool is_word(QNTP_toxtoken *t) { return !empty(QNTP_toxtoken_getnorm(t)); }

int ntags(QNTP_toxtoken *t) { return QNTP_toxtoken_notags(t); }

bool has_named(QNTP_toxtoken *t, const char *name) {
  for (int i = 0; i < ntags(t); ++i)
    if (named(QNTP_toxtoken_tagidx(t, i), name)) return true;
  return false;
}

// A tag of the name whose type is one of the mask's bits (1 << type).
bool has_typed(QNTP_toxtoken *t, const char *name, unsigned mask) {
  for (int i = 0; i < ntags(t); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    if (named(g, name) && (mask & (1u << QNTP_toxtag_type(g)))) return true;
  }
  return false;
}

const unsigned kStart = 1u << QNTP_TAGTYPE_START, kEnd = 1u << QNTP_TAGTYPE_END,
               kStartEnd = 1u << QNTP_TAGTYPE_STARTEND, kClosed = 1u << QNTP_TAGTYPE_CLOSED;

// Seconds with three decimals, or milliseconds with "ms"; never negative, at most an hour.
int32_t read_time_ms(const char *text) {
  if (!text) return 0;
  int32_t n = static_cast<int32_t>(std::strlen(text));
  while (n > 0 && QNTP_is_whitespace(text[n - 1])) --n;
  int32_t v = (n >= 2 && text[n - 2] == 'm' && text[n - 1] == 's') ? QNTP_atoifp(text, n - 2, 0)
                                                                    : QNTP_atoifp(text, n, 3);
  if (v < 0) v = 0;
  if (v > kMaxBreakMs) v = kMaxBreakMs;
  return v;
}

void set_time(QNTP_toxtag *g, int32_t ms) {
  if (ms < 0) ms = 0;
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, "%d.%03d", ms / 1000, ms % 1000);
  QNTP_toxtag_set_attrib(g, "time", 4, buf, len);
}

void set_int(QNTP_toxtag *g, const char *name, int32_t v) {
  char buf[16];
  int len = std::snprintf(buf, sizeof buf, "%d", v);
  QNTP_toxtag_set_attrib(g, name, -1, buf, len);
}

}  // namespace

// Everything of the stage that needs its fields, kept in one place.
namespace phr {

void raise(QNTP_phrasing *s, const char *key, int before, int32_t *S, int32_t *T) {
  QNTP_prules_get_break2(s->own_pbreak, s->pbreak, key, -1, before, *S, *T, S, T);
}

// The after-word values of a key taken outright (0 and 0 when absent).
void take(QNTP_phrasing *s, const char *key, int32_t *S, int32_t *T) {
  QNTP_prules_get_break2(s->own_pbreak, s->pbreak, key, -1, 0, 0, 0, S, T);
}

QNTP_toxtag *new_break(QNTP_phrasing *s, QNTP_toxtoken *owner, int32_t strength, int32_t ms) {
  QNTP_toxtag *g = QNTP_toxpool_tag(s->env ? s->env->toxpool : nullptr);
  if (!g) return nullptr;
  QNTP_toxtag_clear(g);
  if (!QNTP_toxtag_newbreak(g, owner, strength, ms)) return nullptr;
  set_time(g, ms);
  return g;
}

void remove_named(QNTP_toxtoken *t, const char *name) {
  for (int i = ntags(t) - 1; i >= 0; --i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    if (named(g, name)) QNTP_toxtoken_removetag(t, g);
  }
}

// Strength of a break element that names none, where neither the text nor the table's DEFAULT
// entry gives the token a boundary: the "medium" entry's, or this when the table has none.
const int32_t kMediumStrength = 3;

// Explicit markup on a token (step 2.2). S and T come in as the break that the token's own
// punctuation and surroundings give it, and each break element adds to that break rather than
// undo it, so that a full stop followed by a break element still ends the sentence. A named
// strength raises it, except one of strength 0 ("none", or a name the table lacks), which asks
// for no boundary at all; an element without a strength raises it by the DEFAULT entry's
// before-word values and always makes a boundary (of the "medium" entry's strength where nothing
// else gives one), so that its pause is heard; a time is the pause, whatever else gave one.
void explicit_break(QNTP_phrasing *s, QNTP_toxtoken *t, QNTP_toxtoken *next, int32_t *S,
                    int32_t *T) {
  const int32_t text_s = *S, text_t = *T;
  QNTP_voidparray_clear(s->moved);
  for (int i = 0; i < ntags(t); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    if (named(g, "break")) QNTP_voidparray_add(s->moved, g);
  }
  for (uint32_t k = 0; k < QNTP_voidparray_sz(s->moved); ++k) {
    QNTP_toxtag *g = static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(s->moved, k));
    const char *strength = QNTP_toxtag_val(g, "strength");
    const char *time = QNTP_toxtag_val(g, "time");
    bool named_strength = !empty(strength);
    *S = text_s;
    *T = text_t;
    if (named_strength) {
      int32_t ns = 0, nt = 0;
      take(s, strength, &ns, &nt);
      if (ns == 0) {
        *S = 0;
        *T = nt;
      } else {
        if (ns > *S) *S = ns;
        if (nt > *T) *T = nt;
      }
    } else {
      raise(s, "DEFAULT", 1, S, T);
      if (*S == 0) {
        int32_t ms = 0, mt = 0;
        take(s, "medium", &ms, &mt);
        *S = ms > 0 ? ms : kMediumStrength;
        if (mt > *T) *T = mt;
      }
    }
    if (time) *T = read_time_ms(time);
    // Written whatever the markup gave, so that a bare break carries the time it was given.
    set_time(g, *T);
    if (!QNTP_toxtag_val(g, "type")) set_int(g, "type", *S);
    QNTP_toxtag_settype(g, QNTP_TAGTYPE_CLOSED);
    const char *type = QNTP_toxtag_val(g, "type");
    if (type && std::strcmp(type, "0") == 0) {
      remove_named(t, "break");
      if (named_strength && next && !is_word(next)) {
        remove_named(next, "break");
        QNTP_toxtoken_setprepunc(next, "", 0);
        QNTP_toxtoken_setpstpunc(next, "", 0);
      }
      break;
    }
  }
}

// Markup boundaries of p, s and spurt elements (this token's ends, the next token's starts).
void common_ssml(QNTP_phrasing *s, QNTP_toxtoken *t, QNTP_toxtoken *next, int32_t *S, int32_t *T) {
  static const char *const names[3] = {"p", "s", "spurt"};
  static const char *const keys[3] = {"strong", "medium", "weak"};
  for (int k = 0; k < 3; ++k) {
    if (has_typed(t, names[k], kEnd | kStartEnd)) raise(s, keys[k], 0, S, T);
    if (next && has_typed(next, names[k], kStart | kStartEnd)) raise(s, keys[k], 0, S, T);
  }
}

void audio_spurts(QNTP_toxtoken *t, QNTP_toxtoken *next, int32_t *S, int32_t *T) {
  for (int i = 0; i < ntags(t); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    if (!named(g, "spurt") || !QNTP_toxtag_val(g, "audio")) continue;
    uint32_t type = QNTP_toxtag_type(g);
    if (type == QNTP_TAGTYPE_STARTEND || type == QNTP_TAGTYPE_END) {
      *S = 3;
      *T = 10;
    } else if (type == QNTP_TAGTYPE_START || type == QNTP_TAGTYPE_MID) {
      *S = 0;
      *T = 0;
    }
  }
  if (!next) return;
  for (int i = 0; i < ntags(next); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(next, i);
    uint32_t type = QNTP_toxtag_type(g);
    if (named(g, "spurt") && QNTP_toxtag_val(g, "audio") &&
        (type == QNTP_TAGTYPE_STARTEND || type == QNTP_TAGTYPE_START)) {
      *S = 3;
      *T = 10;
    }
  }
}

bool has_spurt_id(QNTP_toxtoken *t) {
  for (int i = 0; i < ntags(t); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    if (named(g, "spurt") && QNTP_toxtag_val(g, "spurt_id")) return true;
  }
  return false;
}

// Step 2 and 3: the break of every worked token.
void token_breaks(QNTP_phrasing *s, int64_t work, int final) {
  const int64_t npending = QNTP_voidparray_sz(s->pending);
  int32_t S = 0, T = 0;
  for (int64_t i = 0; i < work; ++i) {
    S = 0;
    T = 0;
    QNTP_toxtoken *t = tok(s->pending, i);
    QNTP_toxtoken *next = i < work - 1 ? tok(s->pending, i + 1) : nullptr;
    for (int k = 0; k < ntags(t); ++k) {
      QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, k);
      if (named(g, "fbreak")) {
        QNTP_toxtag_set_name(g, "break", 5);
        QNTP_toxtag_settype(g, QNTP_TAGTYPE_STARTEND);
      }
    }
    bool spurt_id = has_spurt_id(t);
    if (!spurt_id) {
      for (int k = ntags(t) - 1; k >= 0; --k) {
        QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, k);
        uint32_t type = QNTP_toxtag_type(g);
        if (named(g, "break") && (type == QNTP_TAGTYPE_START || type == QNTP_TAGTYPE_MID))
          QNTP_toxtoken_removetag(t, g);
      }
    }
    bool markup = spurt_id || has_typed(t, "break", kEnd | kStartEnd | kClosed);
    const char *trailing = QNTP_toxtoken_getpstpunc(t);
    // The pause before a text's first phrase; a text of nothing but its lead token stays silent.
    if (i == 0 && s->last_flag != 0 && npending > 1) {
      raise(s, "DEFAULT", 1, &S, &T);
    } else if (empty(trailing) && QNTP_toxtoken_getfeat(t, QNTP_TOXFEAT_NEWLINE) && i < work - 1) {
      const char *ign = QNTP_toxtoken_tagval(t, "phrasing", "ignore_newline");
      if (ign) {
        if (std::strcmp(ign, "False") == 0) raise(s, "newline", 0, &S, &T);
      } else if (!s->ignore_newline) {
        raise(s, "newline", 0, &S, &T);
      }
    }
    const char *leading = QNTP_EMPTY_STRING;
    if (i == npending - 1) {
      if (empty(trailing) && final) raise(s, "DEFAULT", 0, &S, &T);
    } else {
      leading = QNTP_toxtoken_getprepunc(tok(s->pending, i + 1));
    }
    QNTP_prules_punc_break2(s->own_pbreak, s->pbreak, trailing ? trailing : "",
                            leading ? leading : "", &S, &T);
    common_ssml(s, t, next, &S, &T);
    audio_spurts(t, next, &S, &T);
    if (markup) {
      // The markup's own tags carry the break; no new one is added.
      explicit_break(s, t, next, &S, &T);
      continue;
    }
    if (S != 0) {
      QNTP_toxtag *g = new_break(s, t, S, T);
      if (g) QNTP_toxtoken_addtag_front(t, g);
    }
  }
  if (final && work > 0) {
    QNTP_toxtoken *last = tok(s->pending, work - 1);
    if (!has_named(last, "break")) {
      if (!(s->last_flag != 0 && npending == 1)) raise(s, "DEFAULT", 1, &S, &T);
      QNTP_toxtag *g = new_break(s, last, S, T);
      if (g) QNTP_toxtoken_addtag(last, g);
    }
  }
}

// Step 4: pairs of start and end (exclusive) in the pending tokens; -1 for an open end.
void phrase_positions(QNTP_phrasing *s, int64_t n, int final) {
  const int64_t npending = QNTP_voidparray_sz(s->pending);
  QNTP_intarray_clear(s->positions);
  QNTP_intarray_add(s->positions, 1);
  for (int64_t t = 1; t < n; ++t) {
    QNTP_toxtoken *k = tok(s->pending, t);
    bool ends = has_named(k, "break");
    if (!ends) {
      bool inside = false;
      for (int i = 0; i < ntags(k) && !inside; ++i) {
        uint32_t type = QNTP_toxtag_type(QNTP_toxtoken_tagidx(k, i));
        inside = type == QNTP_TAGTYPE_START || type == QNTP_TAGTYPE_MID;
      }
      if (inside || t >= n - 1) continue;
      QNTP_toxtag *g = new_break(s, k, 4, 200);
      if (g) QNTP_toxtoken_addtag(k, g);
      ends = true;
    }
    QNTP_intarray_add(s->positions, static_cast<int32_t>(t + 1));
    if (t < npending - 1) QNTP_intarray_add(s->positions, static_cast<int32_t>(t + 1));
  }
  QNTP_intarray_add(s->positions, final ? static_cast<int32_t>(n) : -1);
}

// The tag of a token: its part of speech up to the first "_".
void pos_tag(QNTP_toxtoken *t, char *out, size_t size) {
  const char *p = QNTP_toxtoken_getpos(t);
  size_t n = 0;
  if (p)
    while (p[n] && p[n] != '_' && n + 1 < size) ++n;
  if (n) std::memcpy(out, p, n);
  out[n] = 0;
}

int32_t gap_score(QNTP_phrasing *s, QNTP_toxtoken *a, QNTP_toxtoken *b) {
  if (empty(QNTP_toxtoken_get(b))) return 0;
  char ta[128], tb[128];
  pos_tag(a, ta, sizeof ta);
  pos_tag(b, tb, sizeof tb);
  const char *xs[3] = {"", ta, QNTP_toxtoken_getnorm(a)};
  const char *ys[3] = {"", tb, QNTP_toxtoken_getnorm(b)};
  int32_t best = 0;
  for (const char *x : xs)
    for (const char *y : ys) {
      QNTP_dystr_replace(s->scratch, x ? x : "", -1);
      QNTP_dystr_append(s->scratch, "_", 1);
      QNTP_dystr_append(s->scratch, y ? y : "", -1);
      int32_t v = QNTP_prules_get_prule(s->prules, QNTP_dystr_cstr(s->scratch));
      if (v > best) best = v;
    }
  return best;
}

// Step 5: cuts in phrases longer than the limit. Each round adds a break inside every long
// phrase, so the rounds are bounded by the number of tokens.
void force_breaks(QNTP_phrasing *s, int64_t n, int final) {
  const int32_t L = s->max_phrase_length, W = s->window;
  if (L == 0) return;
  const int64_t npending = QNTP_voidparray_sz(s->pending);
  for (int64_t round = 0; round <= npending; ++round) {
    bool any = false;
    uint32_t np = QNTP_intarray_sz(s->positions);
    for (uint32_t j = 0; j + 1 < np; j += 2) {
      int64_t start = QNTP_intarray_idx(s->positions, j);
      int64_t end = QNTP_intarray_idx(s->positions, j + 1);
      if (end < 0) end = npending;
      int32_t words = 0;
      for (int64_t k = start; k < end; ++k)
        if (is_word(tok(s->pending, k))) ++words;
      if (words <= L) continue;
      any = true;
      int64_t a = start, b = start;
      int32_t count = 0;
      for (int64_t k = start; k < end && count <= L; ++k) {
        if (is_word(tok(s->pending, k))) ++count;
        if (count == L - W) a = k;
        if (count == L) b = k;
      }
      QNTP_intarray_clear(s->scores);
      int64_t chosen = -1;
      int32_t best = 0;
      for (int64_t k = a; k <= b - 2; ++k)
        QNTP_intarray_add(s->scores, gap_score(s, tok(s->pending, k), tok(s->pending, k + 1)));
      for (int64_t k = b - 2; k >= a; --k) {
        int32_t v = QNTP_intarray_idx(s->scores, k - a);
        if (v > best) {
          best = v;
          chosen = k;
        }
      }
      bool rule = chosen >= 0;
      if (!rule) chosen = b - 1;
      if (chosen < start) chosen = start;
      while (chosen > start && QNTP_toxtoken_getfeat(tok(s->pending, chosen), 8)) --chosen;
      QNTP_toxtoken *k = tok(s->pending, chosen);
      QNTP_toxtag *info = QNTP_toxpool_tag(s->env ? s->env->toxpool : nullptr);
      if (info) {
        QNTP_toxtag_clear(info);
        QNTP_toxtag_init(info, k, "tpinfo", 6, QNTP_TAGTYPE_CLOSED);
        QNTP_toxtag_set_attrib(info, "phrasing", 8, rule ? "rule" : "forced", -1);
        QNTP_toxtoken_addtag(k, info);
      }
      int32_t S = 0, T = 0;
      take(s, "FORCED", &S, &T);
      QNTP_toxtag *g = new_break(s, k, S, T);
      if (!g) return;
      QNTP_toxtoken_addtag(k, g);
    }
    if (!any) return;
    phrase_positions(s, n, final);
  }
}

// Step 6.5: the pause at a phrase end is shared with the lead token of the next spurt.
void move_pause(QNTP_phrasing *s, QNTP_toxtoken *last, QNTP_toxtoken *lead) {
  int n = ntags(last);
  int bi = -1;
  for (int i = n - 1; i >= 0 && bi < 0; --i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(last, i);
    if (named(g, "break") && QNTP_toxtag_type(g) == QNTP_TAGTYPE_CLOSED) bi = i;
  }
  if (bi < 0) return;
  QNTP_toxtag *brk = QNTP_toxtoken_tagidx(last, bi);
  int32_t ms = read_time_ms(QNTP_toxtag_val(brk, "time"));
  const char *type = QNTP_toxtag_val(brk, "type");
  QNTP_toxtag *half = QNTP_toxpool_tag(s->env ? s->env->toxpool : nullptr);
  if (!half) return;
  QNTP_toxtag_clear(half);
  QNTP_toxtag_copy(brk, half);
  half->fellow = nullptr;
  set_time(brk, ms / 2);
  set_time(half, ms / 2);
  if (type) QNTP_toxtag_set_attrib(half, "type", 4, type, -1);
  QNTP_voidparray_clear(s->moved);
  QNTP_voidparray_add(s->moved, half);
  for (int i = bi + 1; i < ntags(last);) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(last, i);
    if (QNTP_toxtag_type(g) == QNTP_TAGTYPE_CLOSED) {
      QNTP_voidparray_add(s->moved, g);
      QNTP_voidparray_remove_item(last->tags, i);
    } else {
      ++i;
    }
  }
  for (int i = static_cast<int>(QNTP_voidparray_sz(s->moved)) - 1; i >= 0; --i)
    QNTP_toxtoken_addtag_front(lead, static_cast<QNTP_toxtag *>(QNTP_voidparray_idx(s->moved, i)));
}

void cut_elements(QNTP_toxtoken *last, QNTP_toxtoken *after) {
  for (int i = 0; i < ntags(last); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(last, i);
    if (QNTP_toxtag_type(g) == QNTP_TAGTYPE_START) QNTP_toxtag_settype(g, QNTP_TAGTYPE_STARTEND);
    else if (QNTP_toxtag_type(g) == QNTP_TAGTYPE_MID) QNTP_toxtag_settype(g, QNTP_TAGTYPE_END);
  }
  if (!after) return;
  for (int i = 0; i < ntags(after); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(after, i);
    if (QNTP_toxtag_type(g) == QNTP_TAGTYPE_MID) QNTP_toxtag_settype(g, QNTP_TAGTYPE_START);
    else if (QNTP_toxtag_type(g) == QNTP_TAGTYPE_END) QNTP_toxtag_settype(g, QNTP_TAGTYPE_STARTEND);
  }
}

// Holds the pauses of pending tokens [from, to) to the longest a spurt takes. Each token is held
// once: the spurts a call makes cover their own tokens, and the tokens after the last of them
// once more at the end (holding is the same after one pass as after many).
void spurt_times(QNTP_phrasing *s, int64_t from, int64_t to) {
  int64_t n = QNTP_voidparray_sz(s->pending);
  if (to > n) to = n;
  for (int64_t i = from; i < to; ++i) {
    QNTP_toxtoken *t = tok(s->pending, i);
    for (int k = 0; k < ntags(t); ++k) {
      QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, k);
      const char *time = named(g, "break") ? QNTP_toxtag_val(g, "time") : nullptr;
      if (!time) continue;
      int32_t ms = read_time_ms(time);
      set_time(g, ms > kMaxSpurtPauseMs ? kMaxSpurtPauseMs : ms);
    }
  }
}

int relative_value(const char *value, int32_t, char *out, int32_t size) {
  char buf[64];
  int w = QNTP_rinterp_convert_relative(value, nullptr, buf);
  if (w < 0 || w >= size) w = 0;
  std::memcpy(out, buf, static_cast<size_t>(w));
  out[w] = 0;
  return w;
}

// Step 6 and 8. Returns nothing; the spurts go to the spurt list.
void make_spurts(QNTP_phrasing *s, int final) {
  QNTP_tpenv *c = s->env;
  QNTP_toxpool *pool = c ? c->toxpool : nullptr;
  QNTP_toxtoken *lead = tok(s->pending, 0);
  int64_t made_end = -1;
  QNTP_toxtoken *next_lead = nullptr;
  uint32_t np = QNTP_intarray_sz(s->positions);
  for (uint32_t j = 0; j + 1 < np; j += 2) {
    int64_t start = QNTP_intarray_idx(s->positions, j);
    int64_t end = QNTP_intarray_idx(s->positions, j + 1);
    if (end < 0) break;
    bool last_of_final = final && j + 3 >= np;
    QNTP_toxspurt *sp = QNTP_toxpool_spurt(pool);
    QNTP_toxtoken *new_lead = nullptr;
    if (sp) {
      // Held so that the pool does not hand the spurt out again while a lead is asked for.
      QNTP_toxspurt_clear(sp);
      QNTP_toxspurt_setparent(sp, s->output);
    }
    if (sp && !last_of_final) {
      new_lead = QNTP_toxpool_token(pool);
      if (new_lead) {
        QNTP_toxtoken_clear(new_lead);
        QNTP_toxtoken_setparent(new_lead, s->pending);
      }
    }
    if (!sp || (!last_of_final && !new_lead)) {
      // The phrases left stay pending, led by the lead token they have, for a later call.
      if (sp) QNTP_toxspurt_setparent(sp, nullptr);
      QNTP_logger_set_error(QNTP_tpenv_logger(c), QNTP_ERR_MSG_WARN,
                            "No tokens/spurts available for phrasing", "");
      break;
    }
    c->spurt_counter += 1;
    QNTP_toxspurt_setid(sp, c->spurt_counter);
    QNTP_toxspurt_set_jobid(sp, c->jobid);
    QNTP_toxtoken_setparent(lead, sp);
    QNTP_toxspurt_add(sp, lead);
    for (int64_t k = start; k < end; ++k) {
      QNTP_toxtoken *t = tok(s->pending, k);
      QNTP_toxtoken_setparent(t, sp);
      QNTP_toxspurt_add(sp, t);
    }
    QNTP_prosody_split(s->pending, static_cast<int32_t>(end - 1));
    // The first spurt's lead token is a pending token like the rest, and a break at the very
    // start of a text sits on it: it is held to the limit as well. Later leads carry half of a
    // phrase end's pause, held already.
    spurt_times(s, j == 0 ? 0 : start, end);
    QNTP_toxtoken *last = tok(s->pending, end - 1);
    if (new_lead) move_pause(s, last, new_lead);
    cut_elements(last, end < static_cast<int64_t>(QNTP_voidparray_sz(s->pending)) ? tok(s->pending, end)
                                                                                  : nullptr);
    QNTP_voidparray_add(s->output, sp);
    made_end = end;
    lead = new_lead;
    next_lead = new_lead;
  }
  if (made_end >= 0) spurt_times(s, made_end, QNTP_voidparray_sz(s->pending));
  // Only the tokens that leave in this call's spurts: the rest are converted when their spurt is
  // made, after the splits still to come have changed them.
  if (made_end > 1) QNTP_prosody_convert(pool, s->pending, 1, static_cast<int32_t>(made_end), relative_value);
  int64_t n = QNTP_voidparray_sz(s->pending);
  if (made_end >= n) {
    QNTP_voidparray_clear(s->pending);
  } else if (made_end > 0) {
    QNTP_voidparray_delete_range(s->pending, 0, made_end);
    if (next_lead) QNTP_voidparray_insert_item(s->pending, next_lead, 0);
  }
}

// Step 9: spurts grouped into utterances.
void group(QNTP_phrasing *s, int final) {
  QNTP_voidparray_clear(s->utterances);
  auto close = [&](uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      QNTP_toxspurt *sp = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(s->output, k));
      sp->phrases = static_cast<int32_t>(count);
      sp->phrase = static_cast<int32_t>(k + 1);
      QNTP_voidparray_add(s->utterances, sp);
    }
    QNTP_voidparray_delete_range(s->output, 0, count);
  };
  uint32_t j = 0;
  while (j < QNTP_voidparray_sz(s->output)) {
    QNTP_toxspurt *sp = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(s->output, j));
    QNTP_array *tokens = QNTP_toxspurt_tokens(sp);
    uint32_t nt = QNTP_voidparray_sz(tokens);
    QNTP_toxtoken *last = nt ? tok(tokens, nt - 1) : nullptr;
    const char *type = nullptr;
    for (int i = ntags(last) - 1; i >= 0 && !type; --i) {
      QNTP_toxtag *g = QNTP_toxtoken_tagidx(last, i);
      if (named(g, "break")) type = QNTP_toxtag_val(g, "type");
    }
    bool ends = (type && std::strcmp(type, "4") == 0) ||
                (s->max_utterance_length > 0 && static_cast<int32_t>(j + 1) >= s->max_utterance_length);
    if (ends) {
      close(j + 1);
      j = 0;
    } else {
      ++j;
    }
  }
  if (final && QNTP_voidparray_sz(s->output)) close(QNTP_voidparray_sz(s->output));
}


void fetch_tables(QNTP_phrasing *s) {
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  s->pbreak = static_cast<QNTP_pbreak *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_PBREAK:DEFAULT"));
  s->prules = static_cast<QNTP_prules *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_PRULES:DEFAULT"));
}

int32_t config_int(QNTP_tpenv *c, const char *key, int32_t fallback) {
  const char *v = c ? QNTP_configsettings_lookup(c->settings, kName, -1, key, -1) : nullptr;
  if (!v) return fallback;
  int32_t n = QNTP_atoi(v, -1);
  return n < 0 ? -n : n;
}

int config_true(QNTP_tpenv *c, const char *key) {
  const char *v = c ? QNTP_configsettings_lookup(c->settings, kName, -1, key, -1) : nullptr;
  return v && std::strcmp(v, "True") == 0;
}

}  // namespace phr

extern "C" {

QNTP_phrasing *QNTP_phrasing_new(QNTP_tpenv *env) {
  QNTP_phrasing *s = static_cast<QNTP_phrasing *>(QNTP_malloc(sizeof(QNTP_phrasing)));
  if (!s) return nullptr;
  int made = QNTP_tpstage_init(s, env, kName, "Phrasing context lost");
  s->max_phrase_length = phr::config_int(env, "max_phrase_length", 0);
  s->by_utterance = phr::config_true(env, "by_utterance");
  s->max_utterance_length = phr::config_int(env, "max_utterance_length", 0);
  s->window = phr::config_int(env, "phrase_length_window", 0);
  s->ignore_newline = phr::config_true(env, "ignore_newline");
  s->pending = QNTP_voidparray_newcustom(128, 32, 128);
  if (s->by_utterance) s->utterances = QNTP_voidparray_newcustom(128, 32, 128);
  s->scratch = QNTP_dystr_newcustom(nullptr, 0, 64, 64);
  s->positions = QNTP_intarray_newcustom(64, 16, 64);
  s->moved = QNTP_voidparray_newcustom(16, 16, 16);
  uint32_t w = s->window > 0 ? static_cast<uint32_t>(s->window) : 1;
  s->scores = QNTP_intarray_newcustom(w, w, w);
  if (!made || !s->pending || (s->by_utterance && !s->utterances) || !s->scratch ||
      !s->positions || !s->moved || !s->scores) {
    QNTP_phrasing_delete(s);
    return nullptr;
  }
  QNTP_phrasing_reset(s);
  phr::fetch_tables(s);
  return s;
}

void QNTP_phrasing_reset(QNTP_phrasing *stage) {
  if (!stage) return;
  // Tokens still pending are an unfinished text too, even when the call that brought them had
  // too few to work on and so left the flag set.
  if (QNTP_voidparray_sz(stage->pending) > 0) stage->last_flag = 0;
  QNTP_tpstage_reset(stage);
  QNTP_dystr_clear(stage->scratch);
  QNTP_voidparray_clear(stage->pending);
  QNTP_intarray_clear(stage->positions);
  QNTP_voidparray_clear(stage->output);
  if (stage->utterances) QNTP_voidparray_clear(stage->utterances);
}

void QNTP_phrasing_reset_tpdb(QNTP_phrasing *stage, QNTP_tpenv *env) {
  if (!stage) return;
  QNTP_tpstage_rebind(stage, env);
  phr::fetch_tables(stage);
}

void QNTP_phrasing_delete(QNTP_phrasing *stage) {
  if (!stage) return;
  QNTP_tpstage_free(stage);
  QNTP_voidparray_delete(stage->pending);
  QNTP_voidparray_delete(stage->utterances);
  QNTP_dystr_delete(stage->scratch);
  QNTP_intarray_delete(stage->positions);
  QNTP_voidparray_delete(stage->moved);
  QNTP_intarray_delete(stage->scores);
  QNTP_pbreak_delete(stage->own_pbreak);
  QNTP_free(stage);
}

QNTP_toxspstream *QNTP_phrasing_process_tokens(QNTP_phrasing *stage, QNTP_toxstream *tokens,
                                               int flag) {
  if (!stage) return nullptr;
  if (!stage->by_utterance) QNTP_tpstage_begin(stage);
  uint32_t nin = QNTP_voidparray_sz(tokens);
  for (uint32_t i = 0; i < nin; ++i) QNTP_voidparray_add(stage->pending, QNTP_voidparray_idx(tokens, i));
  int64_t n = QNTP_voidparray_sz(stage->pending);
  int64_t work = flag ? n : n - 1;
  if (work < 1 || !stage->env) {
    // Nothing to work on yet (an empty call, or one token held back): the call leaves no trace,
    // so the flag still tells whether the previous work ended a text. Clearing it here would
    // take the before-word pause from the first word of a text that arrives in pieces.
    return stage->output;
  }
  phr::token_breaks(stage, work, flag);
  phr::phrase_positions(stage, work, flag);
  phr::force_breaks(stage, work, flag);
  phr::make_spurts(stage, flag);
  return QNTP_tpstage_hand_over(stage, flag);
}

QNTP_toxspstream *QNTP_phrasing_process(QNTP_phrasing *stage, QNTP_toxstream *tokens, int flag) {
  if (!stage) return nullptr;
  QNTP_toxspstream *spurts = QNTP_phrasing_process_tokens(stage, tokens, flag);
  if (!stage->by_utterance) return spurts;
  if (!stage->utterances) stage->utterances = QNTP_voidparray_newcustom(128, 32, 128);
  if (!stage->utterances) return spurts;
  phr::group(stage, flag);
  return stage->utterances;
}

int QNTP_phrasing_add_pbreak(QNTP_phrasing *stage, const char *path) {
  if (!stage || !path) return 0;
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fclose(f);
  stage->own_pbreak = QNTP_pbreak_add_rules(stage->own_pbreak, path);
  return stage->own_pbreak ? 1 : 0;
}

void QNTP_phrasing_set_grouping(QNTP_phrasing *stage, int on) {
  if (!stage) return;
  if (!on) {
    stage->by_utterance = 0;
    return;
  }
  // A stage made with grouping off has no utterance list yet.
  if (!stage->utterances) stage->utterances = QNTP_voidparray_newcustom(128, 32, 128);
  if (stage->utterances) stage->by_utterance = 1;
}

int QNTP_phrasing_grouping(const QNTP_phrasing *stage) { return stage ? stage->by_utterance : 0; }

}  // extern "C"
