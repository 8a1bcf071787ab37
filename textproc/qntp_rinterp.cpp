// Rule interpreter: matching rule components on the window, and writing replacements (pieces,
// literal values, tag attributes) back into the tokens.
#include "textproc/qntp_rinterp.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_tpxml.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_toxtag.h"
#include "textproc/qntp_normalise.h"

namespace {

const char *const kTagTypes[] = {"start", "end", "mid", "startend", "closed"};
const int kMaxTagName = 32;
const int kMaxTagValue = 2048;
const int kMaxAttrValue = 255;

QNTP_dystrarray *output(QNTP_rinterp *in, int32_t c) {
  if (c < 0 || c >= in->n_slots) return nullptr;
  return static_cast<QNTP_dystrarray *>(QNTP_voidparray_idx(in->outputs, c));
}

// The output list that component c is about to write, counted for the next clear.
QNTP_dystrarray *output_to_write(QNTP_rinterp *in, int32_t c) {
  QNTP_dystrarray *out = output(in, c);
  if (out && c + 1 > in->outputs_used) in->outputs_used = c + 1;
  return out;
}

QNTP_toxtoken *slot_token(QNTP_rinterp *in, int32_t slot) {
  if (slot < 0 || slot >= in->window_size) return nullptr;
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(in->window, slot));
}

// A slot holding context: a token that has left the normaliser, read but never written.
bool is_context(QNTP_rinterp *in, int32_t slot) {
  return slot >= 0 && slot < in->window_size && QNTP_intarray_idx(in->readonly, slot) != 0 &&
         slot_token(in, slot) != nullptr;
}

const char *nz(const char *s) { return s ? s : ""; }

// A stored com value of one blank stands for an empty value.
bool empty_value(const char *v) { return !v || !*v || (v[0] == ' ' && v[1] == '\0'); }

QNTP_toxtoken *chain_last(QNTP_toxtoken *t) {
  while (t && t->continuation) t = t->continuation;
  return t;
}

// --- tags ---------------------------------------------------------------------------------

QNTP_toxtag *new_tag(QNTP_rinterp *in, const char *name, int len, uint32_t type) {
  QNTP_toxtag *tag = QNTP_toxpool_tag(in->pool);
  if (!tag) return nullptr;
  QNTP_toxtag_clear(tag);
  QNTP_toxtag_init(tag, nullptr, name, len, type);
  return tag;
}

// "@name key=value ...": a tag over the words written; anything else gives none.
QNTP_toxtag *interpret_tag(QNTP_rinterp *in, const char *attribute) {
  if (!attribute || attribute[0] != '@') return nullptr;
  const char *p = attribute + 1;
  const char *e = p;
  while (*e && *e != ' ') ++e;
  if (e == p) return nullptr;
  QNTP_toxtag *tag = new_tag(in, p, static_cast<int>(e - p), QNTP_TAGTYPE_STARTEND);
  if (!tag) return nullptr;
  p = e;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    e = p;
    while (*e && *e != ' ') ++e;
    const char *eq = static_cast<const char *>(std::memchr(p, '=', static_cast<size_t>(e - p)));
    if (!eq) break;
    QNTP_toxtag_add_attrib(tag, p, static_cast<int>(eq - p), eq + 1,
                           static_cast<int>(e - eq - 1));
    p = e;
  }
  return tag;
}

// Places tag over n tokens from start along its continuation chain; prev is the token before
// start (NULL when none). For "break" and "lex" the same tag on prev is closed off.
void apply_tag(QNTP_rinterp *in, QNTP_toxtag *tag, QNTP_toxtoken *start, QNTP_toxtoken *prev,
               int n) {
  if (!tag) return;
  if (n <= 0 || !start) {
    QNTP_toxtag_clear(tag);
    return;
  }
  const char *name = QNTP_toxtag_name(tag);
  bool replaces = std::strcmp(name, "break") == 0 || std::strcmp(name, "lex") == 0;
  QNTP_toxtoken *tok = start;
  for (int i = 0; i < n && tok; ++i) {
    if (i > 0) {
      QNTP_toxtag *next = QNTP_toxtag_split(in->pool, tag);
      if (!next) break;
      tag = next;
    }
    if (replaces) {
      if (i == 0 && prev) {
        QNTP_toxtag *old = QNTP_toxtoken_gettag(prev, name);
        if (old) {
          switch (old->type) {
            case QNTP_TAGTYPE_START: old->type = QNTP_TAGTYPE_STARTEND; break;
            case QNTP_TAGTYPE_CLOSED: QNTP_toxtoken_removetag(prev, old); break;
            case QNTP_TAGTYPE_END:
            case QNTP_TAGTYPE_MID: old->type = QNTP_TAGTYPE_END; break;
            default: break;
          }
        }
      }
      QNTP_toxtoken_replacetag(tok, tag);
    } else {
      QNTP_toxtoken_addtag(tok, tag);
    }
    tok = tok->continuation;
  }
}

// --- writing words ---------------------------------------------------------------------------

// Where the words of a replacement go: next receives the next word (NULL: split a new token
// from last), last is the token written most recently.
struct Cursor {
  QNTP_toxtoken *next;
  QNTP_toxtoken *last;
  QNTP_toxtoken *before;  // the token before the first one written to
  int written;
};

bool is_stop(char c) { return c == '\0' || c == '/' || c == '<' || c == '>'; }

// Writes one word; 0 when no token could be had.
QNTP_toxtoken *write_word(QNTP_rinterp *in, Cursor *cur, const char *word, int len,
                          const char *rest) {
  QNTP_toxtoken *tok = cur->next;
  if (!tok) {
    tok = cur->last ? QNTP_toxtoken_split(in->pool, cur->last) : nullptr;
    if (!tok) {
      QNTP_logger_set_error(in->ctx.logger, QNTP_ERR_MSG_WARN, "No tokens available truncated item",
                            rest);
      return nullptr;
    }
    cur->last->continuation = tok;
  }
  QNTP_toxtoken_set_norm(tok, word, len);
  QNTP_toxtoken_setdone(tok, "m", 1);
  cur->last = tok;
  cur->next = tok->continuation;
  cur->written++;
  return tok;
}

// Interprets one piece of replacement text: blank-separated words and inline tags. Returns the
// number of words written, -1 when the tokens ran out.
int interpret_and_set_norm(QNTP_rinterp *in, Cursor *cur, const char *text) {
  int words = 0;
  QNTP_toxtag *open = nullptr;
  QNTP_toxtoken *open_first = nullptr;
  QNTP_toxtoken *open_prev = nullptr;
  int open_words = 0;
  const char *p = text;
  bool out_of_tokens = false;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    if (p[0] == '<' && p[1] == '/') break;
    if (p[0] == '<') {
      const char *n = p + 1;
      const char *ne = n;
      while (*ne != ' ' && !is_stop(*ne)) ++ne;
      const char *gt = std::strchr(ne, '>');
      if (ne > n && gt) {
        bool empty = gt > ne && gt[-1] == '/';
        const char *attrs_end = empty ? gt - 1 : gt;
        if (open) QNTP_toxtag_clear(open);
        int nl = static_cast<int>(ne - n);
        open = new_tag(in, n, nl < kMaxTagName ? nl : kMaxTagName, QNTP_TAGTYPE_STARTEND);
        open_first = nullptr;
        open_prev = nullptr;
        open_words = 0;
        const char *a = ne;
        int left = static_cast<int>(attrs_end - a);
        const char *key = nullptr, *value = nullptr;
        int klen = 0, vlen = 0;
        while (open && left > 0) {
          const char *after = QNTP_get_keyval(a, left, &key, &klen, &value, &vlen);
          if (!after) break;
          QNTP_toxtag_add_attrib(open, key, klen < kMaxTagName ? klen : kMaxTagName, value,
                                 vlen < kMaxTagValue ? vlen : kMaxTagValue);
          left -= static_cast<int>(after - a);
          a = after;
        }
        p = gt + 1;
        continue;
      }
      // No closing '>': the text up to the next blank is a word.
    }
    const char *e = p;
    if (is_stop(*p)) {
      while (*e && *e != ' ') ++e;
    } else {
      while (*e && *e != ' ' && !is_stop(*e)) ++e;
    }
    QNTP_toxtoken *before = cur->last;
    QNTP_toxtoken *tok = write_word(in, cur, p, static_cast<int>(e - p), p);
    if (!tok) {
      out_of_tokens = true;
      break;
    }
    if (open && !open_first) {
      open_first = tok;
      open_prev = before ? before : cur->before;
    }
    if (open) open_words++;
    ++words;
    p = e;
  }
  if (open) apply_tag(in, open, open_first, open_prev, open_words);
  return out_of_tokens ? -1 : words;
}

// The token before target in the text: the last token of the chain in the window slot before.
// Context is not changed, so its tags are not closed off either: it has left already.
QNTP_toxtoken *stream_before(QNTP_rinterp *in, int32_t slot) {
  if (is_context(in, slot - 1)) return nullptr;
  return chain_last(slot_token(in, slot - 1));
}

void write_pieces(QNTP_rinterp *in, QNTP_toxtoken *target, int32_t slot, QNTP_dystrarray *pieces,
                  int32_t piece, bool all, bool append, QNTP_toxtag *tag) {
  Cursor cur = {};
  QNTP_toxtoken *prev = nullptr;
  QNTP_toxtoken *anchor = nullptr;  // the chain is truncated after it when nothing is written
  if (append) {
    anchor = chain_last(target);
    QNTP_toxtoken *fresh = QNTP_toxtoken_split(in->pool, anchor);
    if (!fresh) {
      QNTP_logger_set_error(in->ctx.logger, QNTP_ERR_MSG_WARN, "No tokens available truncated item",
                            "");
      if (tag) QNTP_toxtag_clear(tag);
      return;
    }
    anchor->continuation = fresh;
    cur.next = fresh;
    cur.last = anchor;
    prev = anchor;
    cur.before = anchor;
  } else {
    anchor = target;
    cur.next = target;
    cur.last = nullptr;
    prev = stream_before(in, slot);
    cur.before = prev;
  }
  uint32_t n = QNTP_dystrarray_sz(pieces);
  for (uint32_t i = 0; i < n; ++i) {
    if (!all && static_cast<int32_t>(i) != piece) continue;
    if (interpret_and_set_norm(in, &cur, nz(QNTP_dystrarray_idx(pieces, i))) < 0) break;
  }
  QNTP_toxtoken *first = append ? anchor->continuation : target;
  if (tag) apply_tag(in, tag, first, prev, cur.written);
  if (cur.written == 0) {
    if (!append) {
      // Emptied is written: the mark lets a token that the normaliser still holds back leave
      // with the rule's edit (or keep it until it leaves) instead of being read afresh.
      QNTP_toxtoken_set_norm(target, "", 0);
      QNTP_toxtoken_setdone(target, "m", 1);
    }
    QNTP_toxtoken_truncate(anchor);
  } else {
    QNTP_toxtoken_truncate(cur.last);
  }
}

// --- relative values ---------------------------------------------------------------------------

int print_number(char *out, const char *prefix, double v, const char *suffix) {
  if (std::trunc(v) == v && std::fabs(v) < 2e9)
    return std::snprintf(out, 64, "%s%d%s", prefix, static_cast<int>(v), suffix);
  return std::snprintf(out, 64, "%s%.3f%s", prefix, v, suffix);
}

bool ends_with(const char *s, size_t n, const char *suffix) {
  size_t k = std::strlen(suffix);
  return n >= k && std::memcmp(s + n - k, suffix, k) == 0;
}

void parse_range(const char *text, float *range) {
  range[0] = 0, range[1] = 1, range[2] = 0, range[3] = 1;
  if (empty_value(text)) return;
  float v[4];
  int n = 0;
  const char *p = text;
  while (n < 4) {
    const char *c = std::strchr(p, ':');
    int len = c ? static_cast<int>(c - p) : static_cast<int>(std::strlen(p));
    v[n++] = QNTP_atof(p, len);
    if (!c) break;
    p = c + 1;
  }
  if (n == 2) {
    range[0] = v[0], range[1] = v[1];
  } else if (n == 4) {
    for (int i = 0; i < 4; ++i) range[i] = v[i];
  }
}

// --- component pairs -------------------------------------------------------------------------

struct ComPairs {
  const char *name = nullptr;
  const char *in = nullptr;
  const char *out = nullptr;
  const char *val = nullptr;
  const char *attribute = nullptr;
  const char *xtype = nullptr;
  const char *range = nullptr;
};

void read_pairs(QNTP_rinterp *in, const char *list, uint32_t len, const char *com,
                ComPairs *pairs, bool replace) {
  for (const char *pair = com; pair; pair = QNTP_nrule_next_pair(list, len, pair)) {
    const char *v = QNTP_nrule_pair_value(pair);
    if (std::strcmp(pair, "name") == 0) pairs->name = v;
    else if (std::strcmp(pair, "in") == 0) pairs->in = v;
    else if (replace && std::strcmp(pair, "out") == 0) pairs->out = v;
    else if (std::strcmp(pair, "val") == 0) pairs->val = v;
    else if (std::strcmp(pair, "attribute") == 0) pairs->attribute = v;
    else if (std::strcmp(pair, "xtype") == 0) pairs->xtype = v;
    else if (replace && std::strcmp(pair, "range") == 0) pairs->range = v;
    else {
      QNTP_dystrarray_add(in->args, pair, -1);
      QNTP_dystrarray_add(in->args, v, -1);
    }
  }
}

void clear_args(QNTP_rinterp *in) {
  if (QNTP_dystrarray_sz(in->args)) QNTP_dystrarray_clear(in->args, 0);
}

// --- match parts read once ------------------------------------------------------------------
//
// A group is tried at nearly every token of a text, and most of its rules fail on their first
// component; reading each com's attribute pairs, and finding each regular expression by its name,
// again at every try cost more than the tests themselves. The match part of a rule is read once,
// the first time the rule is tried, into the form below; the stored lists are only read again
// for the coms that carry attributes of their own (handed to their component as arguments).
// The rule set is read-only while a channel runs, so what is read stays true for the
// interpreter's life (a new rule set gets a new interpreter, and a change of ctx.rules clears
// what was read).

struct MatchCom {
  const char *comp = "";        // the component, e.g. "R:digits"
  const char *pairs = nullptr;  // the com's pairs when it has arguments, else null
  int32_t slot = 0;             // window slot of the token it reads
  char which = 'N';             // 'T' text, 'P' part of speech, anything else the norm
  bool tagtest = false;
  const char *attribute = nullptr, *val = nullptr;
  int32_t xtype = -1;
  // R components without arguments, their expression resolved (null when the set lacks it).
  bool regex = false;
  const pcre *re = nullptr;
  const pcre_extra *extra = nullptr;
};

struct MatchPart {
  std::vector<MatchCom> coms;
};

// The tags the rules of one group asked a token of the window for, while the window stays as
// it is: the markup rules all ask the current token first for the same one or two tags.
struct TagAsked {
  int32_t slot;
  const char *name;
  QNTP_toxtag *tag;
};

struct Matches {
  const QNTP_nrules *rules = nullptr;
  std::unordered_map<const QNTP_nrule *, MatchPart> parts;
  std::unordered_map<std::string, QNTP_voidparray *> groups;
  TagAsked asked[8];
  int n_asked = 0;
};

void forget_tags(QNTP_rinterp *in) {
  if (auto *m = static_cast<Matches *>(in->matches)) m->n_asked = 0;
}

QNTP_toxtag *tag_of(QNTP_rinterp *in, QNTP_toxtoken *tok, int32_t slot, const char *name) {
  auto *m = static_cast<Matches *>(in->matches);
  if (!m) return QNTP_toxtoken_gettag(tok, name);
  for (int i = 0; i < m->n_asked; ++i)
    if (m->asked[i].slot == slot && std::strcmp(m->asked[i].name, name) == 0)
      return m->asked[i].tag;
  QNTP_toxtag *tag = QNTP_toxtoken_gettag(tok, name);
  if (m->n_asked < 8) m->asked[m->n_asked++] = {slot, name, tag};
  return tag;
}

Matches *matches_of(QNTP_rinterp *in) {
  auto *m = static_cast<Matches *>(in->matches);
  if (m && m->rules != in->ctx.rules) {
    m->parts.clear();
    m->groups.clear();
    m->rules = in->ctx.rules;
  }
  return m;
}

// The match part of rule as MatchCom records, or null when it cannot be read into them (the
// stored list is then read as it stands).
const MatchPart *match_part(QNTP_rinterp *in, QNTP_nrule *rule) {
  Matches *m = matches_of(in);
  if (!m) return nullptr;
  try {
    auto found = m->parts.find(rule);
    if (found != m->parts.end()) return &found->second;
    MatchPart part;
    const char *list = rule->match;
    uint32_t len = rule->match_len;
    for (const char *com = QNTP_nrule_next_com(list, len, nullptr); com;
         com = QNTP_nrule_next_com(list, len, com)) {
      MatchCom c;
      const char *in_pair = nullptr, *name = nullptr, *xtype = nullptr;
      for (const char *pair = com; pair; pair = QNTP_nrule_next_pair(list, len, pair)) {
        const char *v = QNTP_nrule_pair_value(pair);
        if (std::strcmp(pair, "name") == 0) name = v;
        else if (std::strcmp(pair, "in") == 0) in_pair = v;
        else if (std::strcmp(pair, "val") == 0) c.val = v;
        else if (std::strcmp(pair, "attribute") == 0) c.attribute = v;
        else if (std::strcmp(pair, "xtype") == 0) xtype = v;
        else c.pairs = com;  // an argument of its component ("out" and "range" among them here)
      }
      c.comp = nz(name);
      c.slot = in->zero_slot;
      if (in_pair) {
        c.which = in_pair[0];
        c.slot = QNTP_atoi(in_pair + 1, 3) + in->zero_slot;
      }
      if (xtype)
        for (int t = 0; t < 5; ++t)
          if (std::strcmp(xtype, kTagTypes[t]) == 0) c.xtype = t;
      c.tagtest = c.comp[0] == 'X' && c.comp[1] == ':';
      if (!c.tagtest && !c.pairs && c.comp[0] == 'R' && c.comp[1] == ':' && c.comp[2]) {
        c.regex = true;
        c.re = QNTP_nrules_getrgx(in->ctx.rules, c.comp + 2, -1);
        c.extra = QNTP_nrules_getrgx_extra(in->ctx.rules, c.comp + 2, -1);
      }
      part.coms.push_back(c);
    }
    return &m->parts.emplace(rule, std::move(part)).first->second;
  } catch (...) {
    return nullptr;
  }
}

// The rules of a group, found by name once.
QNTP_voidparray *group_rules(QNTP_rinterp *in, QNTP_nrules *rules, const char *group) {
  Matches *m = matches_of(in);
  if (!m) return QNTP_nrules_group(rules, group, -1);
  try {
    std::string key(group);
    auto found = m->groups.find(key);
    if (found != m->groups.end()) return found->second;
    QNTP_voidparray *list = QNTP_nrules_group(rules, group, -1);
    m->groups.emplace(std::move(key), list);
    return list;
  } catch (...) {
    return QNTP_nrules_group(rules, group, -1);
  }
}

// An R component on text, as QNTP_nrules_apply_component reads it: no match fails; without
// groups the whole match is the one piece; otherwise each group is a piece (an unset one
// empty) and the result is the match count.
int apply_regex(const MatchCom &c, QNTP_rinterp *in, const char *text, QNTP_dystrarray *out) {
  if (!c.re) return 0;
  int *ov = in->ovector;
  int rc = QNTP_nrules_exec(c.re, c.extra, text, -1, 0, ov, QNTP_NRULES_OVECTOR);
  return rc <= 0 ? 0 : QNTP_nrules_add_pieces(text, ov, rc, out);
}

// The match part of a rule read once, without tracing: the same tests in the same order as the
// stored list gives them, stopping at the first that fails.
int apply_match_read(QNTP_rinterp *in, QNTP_nrule *rule, const MatchPart &part) {
  for (const MatchCom &c : part.coms) {
    in->com_index++;
    clear_args(in);
    if (c.pairs) {
      ComPairs ignored;
      read_pairs(in, rule->match, rule->match_len, c.pairs, &ignored, false);
    }
    QNTP_toxtoken *tok = slot_token(in, c.slot);
    if (!tok) {
      in->failed = 1;
      break;
    }
    if (c.tagtest) {
      QNTP_toxtag *tag = tag_of(in, tok, c.slot, c.comp + 2);
      bool ok = tag != nullptr;
      if (ok && c.attribute) {
        const char *v = QNTP_toxtag_val(tag, c.attribute);
        ok = v != nullptr && (!c.val || std::strcmp(v, c.val) == 0);
      }
      if (ok && c.xtype >= 0) ok = static_cast<int32_t>(QNTP_toxtag_type(tag)) == c.xtype;
      if (!ok) {
        in->failed = 1;
        break;
      }
      continue;
    }
    const char *text = c.which == 'T'   ? QNTP_toxtoken_get(tok)
                       : c.which == 'P' ? QNTP_toxtoken_getpos(tok)
                                        : QNTP_toxtoken_getnorm(tok);
    text = nz(text);
    QNTP_dystrarray *out = output_to_write(in, in->com_index);
    if (!out) {
      in->failed = 1;
      break;
    }
    QNTP_dystrarray_clear(out, 0);
    int r = c.regex ? apply_regex(c, in, text, out)
                    : QNTP_nrules_apply_component(in->ctx.rules, &in->ctx, c.comp, in->ovector,
                                                  out, in->args, text);
    if (!r) {
      in->failed = 1;
      break;
    }
  }
  return in->failed ? 0 : 1;
}

// The match part of rule on the window (QNTP_nrule_apply_match without forgetting the tags asked
// for since the window was filled).
int apply_match(QNTP_rinterp *in, QNTP_nrule *rule);

// Whether a com of the rule's replace part targets a context slot. "out" carries over from com
// to com as in QNTP_nrule_apply_replace, starting at the current token.
bool replace_writes_context(QNTP_rinterp *in, QNTP_nrule *rule) {
  const char *list = rule->replace;
  uint32_t len = rule->replace_len;
  int32_t slot = in->zero_slot;
  for (const char *com = QNTP_nrule_next_com(list, len, nullptr); com;
       com = QNTP_nrule_next_com(list, len, com)) {
    for (const char *pair = com; pair; pair = QNTP_nrule_next_pair(list, len, pair)) {
      const char *v = QNTP_nrule_pair_value(pair);
      if (std::strcmp(pair, "out") == 0 && *v) slot = QNTP_atoi(v + 1, 3) + in->zero_slot;
    }
    if (is_context(in, slot)) return true;
  }
  return false;
}

}  // namespace

extern "C" {

QNTP_rinterp *QNTP_rinterp_new(QNTP_normalise *normaliser, int32_t n_slots, int32_t min_off,
                               int32_t max_off, int trace, QNTP_logger *logger) {
  if (min_off > 0) min_off = 0;
  if (max_off < 0) max_off = 0;
  if (n_slots < 0) n_slots = 0;
  QNTP_rinterp *in = static_cast<QNTP_rinterp *>(QNTP_calloc(1, sizeof(QNTP_rinterp)));
  if (!in) return nullptr;
  in->normaliser = normaliser;
  in->n_slots = n_slots;
  in->window_size = max_off - min_off + 1;
  in->zero_slot = -min_off;
  in->ctx.logger = logger;
  in->com_index = -1;
  in->outputs = QNTP_voidparray_newcustom(0, 16, static_cast<uint32_t>(n_slots > 0 ? n_slots : 1));
  in->window = QNTP_voidparray_newcustom(0, 16, static_cast<uint32_t>(in->window_size));
  in->replaced_by = QNTP_intarray_new_sz(static_cast<uint32_t>(in->window_size));
  in->args = QNTP_dystrarray_new(0);
  in->scratch = QNTP_dystr_new("", 0);
  in->value = QNTP_dystr_new("", 0);
  in->readonly = QNTP_intarray_new_sz(static_cast<uint32_t>(in->window_size));
  bool ok = in->outputs && in->window && in->replaced_by && in->args && in->scratch && in->value &&
            in->readonly;
  for (int32_t i = 0; ok && i < n_slots; ++i) {
    QNTP_dystrarray *o = QNTP_dystrarray_new(0);
    ok = o && QNTP_voidparray_add(in->outputs, o);
    if (!ok) QNTP_dystrarray_delete(o);
  }
  for (int32_t i = 0; ok && i < in->window_size; ++i) ok = QNTP_voidparray_add(in->window, nullptr);
  ok = ok && QNTP_intarray_fill(in->replaced_by, -1, in->window_size) &&
       QNTP_intarray_fill(in->readonly, 0, in->window_size);
  if (ok && trace) ok = (in->trace = QNTP_dystr_new("", 0)) != nullptr;
  if (!ok) {
    QNTP_rinterp_delete(in);
    return nullptr;
  }
  if (normaliser) in->pool = QNTP_normalise_get_toxpool(normaliser);
  in->prenorm = QNTP_toxtoken_prenorm;
  in->matches = new (std::nothrow) Matches();
  return in;
}

void QNTP_rinterp_delete(QNTP_rinterp *in) {
  if (!in) return;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(in->outputs); ++i)
    QNTP_dystrarray_delete(static_cast<QNTP_dystrarray *>(QNTP_voidparray_idx(in->outputs, i)));
  QNTP_voidparray_delete(in->outputs);
  QNTP_voidparray_delete(in->window);
  QNTP_intarray_delete(in->replaced_by);
  QNTP_intarray_delete(in->readonly);
  QNTP_dystrarray_delete(in->args);
  QNTP_dystr_delete(in->trace);
  QNTP_dystr_delete(in->scratch);
  QNTP_dystr_delete(in->value);
  delete static_cast<Matches *>(in->matches);
  QNTP_free(in);
}

void QNTP_rinterp_set_pool(QNTP_rinterp *in, QNTP_toxpool *pool) {
  if (in) in->pool = pool;
}

void QNTP_rinterp_set_lexicon(QNTP_rinterp *in, QNTP_lexmgr *lexmgr, QNTP_complkp_lkp *lookup,
                              QNTP_rinterp_lexicon_fn lookup_fn) {
  if (!in) return;
  in->ctx.lexmgr = lexmgr;
  in->ctx.lookup = lookup;
  in->ctx.lexicon_lookup = lookup_fn;
}

void QNTP_rinterp_set_prenorm(QNTP_rinterp *in, QNTP_rinterp_prenorm_fn prenorm) {
  if (in) in->prenorm = prenorm;
}

int QNTP_rinterp_set_window(QNTP_rinterp *in, int32_t offset, QNTP_toxtoken *token) {
  if (!in) return 0;
  int32_t slot = offset + in->zero_slot;
  if (slot < 0 || slot >= in->window_size) return 0;
  QNTP_intarray_replace(in->readonly, slot, 0);
  return QNTP_voidparray_replace(in->window, slot, token);
}

int QNTP_rinterp_set_context(QNTP_rinterp *in, int32_t offset, QNTP_toxtoken *token) {
  if (!QNTP_rinterp_set_window(in, offset, token)) return 0;
  QNTP_intarray_replace(in->readonly, offset + in->zero_slot, token ? 1 : 0);
  return 1;
}

void QNTP_rinterp_clear(QNTP_rinterp *in) {
  if (!in) return;
  clear_args(in);
  // Only the lists written since the last clear hold anything: most rules fail on their first
  // component, and a group is tried at every token.
  int32_t used = in->outputs_used < in->n_slots ? in->outputs_used : in->n_slots;
  for (int32_t i = 0; i < used; ++i) QNTP_dystrarray_clear(output(in, i), 0);
  in->outputs_used = 0;
  if (in->replaced_any)
    for (int32_t i = 0; i < in->window_size; ++i) QNTP_intarray_replace(in->replaced_by, i, -1);
  in->replaced_any = 0;
  in->failed = 0;
  in->com_index = -1;
}

int QNTP_rinterp_apply_rules(QNTP_rinterp *in, QNTP_nrules *rules, const char *group) {
  if (!in || !rules || !group) return 0;
  in->ctx.rules = rules;
  QNTP_voidparray *list = group_rules(in, rules, group);
  forget_tags(in);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(list); ++i) {
    QNTP_nrule *rule = static_cast<QNTP_nrule *>(QNTP_voidparray_idx(list, i));
    QNTP_rinterp_clear(in);
    if (apply_match(in, rule)) {
      // A rule that would change a token already gone is passed over rather than carried out
      // by halves; the next rule is tried.
      if (replace_writes_context(in, rule)) continue;
      QNTP_nrule_apply_replace(in, rule);
      return 1;
    }
  }
  return 0;
}

int QNTP_nrule_apply_match(QNTP_rinterp *in, QNTP_nrule *rule) {
  if (!in || !rule) return 0;
  // Called on its own, the window may have changed since the last call.
  forget_tags(in);
  return apply_match(in, rule);
}

}  // extern "C"

namespace {

int apply_match(QNTP_rinterp *in, QNTP_nrule *rule) {
  if (!in->trace && in->ctx.rules)
    if (const MatchPart *part = match_part(in, rule)) return apply_match_read(in, rule, *part);
  const char *list = rule->match;
  uint32_t len = rule->match_len;
  for (const char *com = QNTP_nrule_next_com(list, len, nullptr); com;
       com = QNTP_nrule_next_com(list, len, com)) {
    // After a failure the remaining components are only read for the trace.
    if (in->failed && !in->trace) break;
    in->com_index++;
    clear_args(in);
    ComPairs c;
    read_pairs(in, list, len, com, &c, false);
    // A com without "in" reads the current token, at zero_slot, not the window's first slot:
    // the window is sized for the whole rule set, so its first slot holds the token as many
    // places back as the farthest-reaching rule of the set looks. Read from there, a rule
    // written for the current token would test another token (or none, at a text's start) as
    // soon as some other rule of its set looks back; the current token gives it one meaning.
    int32_t slot = in->zero_slot;
    char which = 'N';
    if (c.in) {
      which = c.in[0];
      slot = QNTP_atoi(c.in + 1, 3) + in->zero_slot;
    }
    int32_t xtype = -1;
    if (c.xtype)
      for (int t = 0; t < 5; ++t)
        if (std::strcmp(c.xtype, kTagTypes[t]) == 0) xtype = t;
    const char *comp = nz(c.name);
    bool tagtest = comp[0] == 'X' && comp[1] == ':';
    if (in->failed) {
      if (!tagtest) QNTP_rinterp_trace_com_match(in, "", comp, nullptr, 0);
      continue;
    }
    // The offset may lie outside the window the rule set was measured for (only some forms of
    // "in" widen it): such a token is not there, and the rule fails.
    QNTP_toxtoken *tok = slot_token(in, slot);
    if (!tok) {
      in->failed = 1;
      continue;
    }
    if (tagtest) {
      QNTP_toxtag *tag = QNTP_toxtoken_gettag(tok, comp + 2);
      bool ok = tag != nullptr;
      if (ok && c.attribute) {
        const char *v = QNTP_toxtag_val(tag, c.attribute);
        ok = v != nullptr && (!c.val || std::strcmp(v, c.val) == 0);
      }
      if (ok && xtype >= 0) ok = static_cast<int32_t>(QNTP_toxtag_type(tag)) == xtype;
      if (!ok) in->failed = 1;
      continue;
    }
    const char *text = which == 'T'   ? QNTP_toxtoken_get(tok)
                       : which == 'P' ? QNTP_toxtoken_getpos(tok)
                                      : QNTP_toxtoken_getnorm(tok);
    text = nz(text);
    QNTP_dystrarray *out = output_to_write(in, in->com_index);
    if (!out) {
      in->failed = 1;
      continue;
    }
    QNTP_dystrarray_clear(out, 0);
    int r = QNTP_nrules_apply_component(in->ctx.rules, &in->ctx, comp, in->ovector, out,
                                        in->args, text);
    QNTP_rinterp_trace_com_match(in, text, comp, out, r != 0);
    if (!r) {
      in->failed = 1;
      continue;
    }
    QNTP_rinterp_trace_rule(in, rule);
  }
  return in->failed ? 0 : 1;
}

}  // namespace

extern "C" {

int QNTP_nrule_apply_replace(QNTP_rinterp *in, QNTP_nrule *rule) {
  if (!in || !rule) return 0;
  const char *list = rule->replace;
  uint32_t len = rule->replace_len;
  int32_t src_comp = 0, src_piece = 0;
  // Until a com gives "out", replacements go to the current token, for the same reason as a
  // match com without "in" reads it (QNTP_nrule_apply_match).
  int32_t slot = in->zero_slot, out_piece = 0;
  bool all = false;
  float range[4];
  char converted[64];
  for (const char *com = QNTP_nrule_next_com(list, len, nullptr); com;
       com = QNTP_nrule_next_com(list, len, com)) {
    in->com_index++;
    clear_args(in);
    ComPairs c;
    read_pairs(in, list, len, com, &c, true);
    const char *comp = c.name ? c.name : "VAL";
    if (c.in) {
      src_comp = QNTP_atoi(c.in + 1, 2);
      src_piece = std::strlen(c.in) == 7 ? QNTP_atoi(c.in + 5, 2) : 0;
    }
    if (c.out) {
      size_t n = std::strlen(c.out);
      slot = QNTP_atoi(c.out + 1, 3) + in->zero_slot;
      all = n == 8 && c.out[7] == 'X';
      out_piece = n >= 8 && !all ? QNTP_atoi(c.out + 6, 2) : 0;
    }
    QNTP_toxtoken *target = is_context(in, slot) ? nullptr : slot_token(in, slot);
    QNTP_dystrarray *mine = output_to_write(in, in->com_index);
    if (!target || !mine) continue;
    bool append = QNTP_intarray_idx(in->replaced_by, slot) >= 0;
    if (!c.val) {
      QNTP_dystrarray *src = output(in, src_comp);
      const char *piece =
          src && src_comp < in->com_index ? QNTP_dystrarray_idx(src, src_piece) : nullptr;
      if (!piece) {
        QNTP_logger_set_error(in->ctx.logger, QNTP_ERR_MSG_WARN,
                              "Rules - Invalid match result replace failed",
                              comp);
        continue;
      }
      // The source may be this com's own list only in name; copy it before evaluating.
      QNTP_dystr_replace(in->scratch, piece, -1);
      QNTP_dystrarray_clear(mine, 0);
      QNTP_nrules_apply_component(in->ctx.rules, &in->ctx, comp, in->ovector, mine, in->args,
                                  QNTP_dystr_cstr(in->scratch));
      if (!all && !QNTP_dystrarray_idx(mine, out_piece)) {
        QNTP_logger_set_error(in->ctx.logger, QNTP_ERR_MSG_WARN, "Rules - replace failed", comp);
        continue;
      }
      QNTP_intarray_replace(in->replaced_by, slot, in->com_index);
      in->replaced_any = 1;
      write_pieces(in, target, slot, mine, out_piece, all, append, interpret_tag(in, c.attribute));
      QNTP_rinterp_trace_com_replace(in, QNTP_dystr_cstr(in->scratch), comp, mine, target);
      continue;
    }
    // A literal value, or a tag attribute referred to by it.
    QNTP_toxtag *sub = QNTP_toxtoken_gettag(target, "sub");
    parse_range(c.range, range);
    const char *value = empty_value(c.val) ? "" : c.val;
    QNTP_dystr_replace(in->value, value, -1);
    if (value[0] == '@' || value[0] == '$') {
      const char *colon = std::strchr(value + 1, ':');
      if (colon) {
        QNTP_dystr_replace(in->scratch, value + 1, colon - value - 1);
        QNTP_toxtag *tag = QNTP_toxtoken_gettag(target, QNTP_dystr_cstr(in->scratch));
        const char *v = tag ? QNTP_toxtag_val(tag, colon + 1) : nullptr;
        if (v) {
          if (value[0] == '@') {
            size_t n = std::strlen(v);
            QNTP_dystr_replace(in->value, v, n > kMaxAttrValue ? kMaxAttrValue : n);
          } else {
            int n = QNTP_rinterp_convert_relative(v, range, converted);
            QNTP_dystr_replace(in->value, converted, n);
          }
        }
      }
    }
    if (comp[0] == 'X' && comp[1] == ':' && c.attribute) {
      const char *tname = comp + 2;
      QNTP_toxtag *tag = QNTP_toxtoken_gettag(target, tname);
      if (!tag) {
        bool closed = std::strcmp(tname, "break") == 0;
        tag = new_tag(in, tname, -1, closed ? QNTP_TAGTYPE_CLOSED : QNTP_TAGTYPE_STARTEND);
        if (!tag) continue;
        if (closed)
          QNTP_toxtoken_addtag_front(target, tag);
        else
          QNTP_toxtoken_addtag(target, tag);
      }
      QNTP_toxtag_set_attrib(tag, c.attribute, -1, QNTP_dystr_cstr(in->value), -1);
      continue;
    }
    QNTP_dystrarray_clear(mine, 0);
    const char *v = QNTP_dystr_cstr(in->value);
    while (*v) {
      while (*v == ' ') ++v;
      if (!*v) break;
      const char *e = v;
      while (*e && *e != ' ') ++e;
      QNTP_dystrarray_add(mine, v, e - v);
      v = e;
    }
    write_pieces(in, target, slot, mine, 0, true, append, interpret_tag(in, c.attribute));
    if (sub) {
      for (QNTP_toxtoken *t = target; t; t = t->continuation) {
        QNTP_dystr_replace(in->scratch, nz(QNTP_toxtoken_getnorm(t)), -1);
        QNTP_toxtoken_set(t, QNTP_dystr_cstr(in->scratch), -1);
        if (in->prenorm) in->prenorm(in->ctx.rules, in->scratch, t);
        QNTP_toxtoken_setprepunc(t, "", 0);
        QNTP_toxtoken_setpstpunc(t, "", 0);
        QNTP_toxtoken_removetag_named(t, "break");
      }
    }
    QNTP_intarray_replace(in->replaced_by, slot, in->com_index);
    in->replaced_any = 1;
    QNTP_rinterp_trace_com_replace(in, "", comp, mine, target);
  }
  return 1;
}

void QNTP_rinterp_set_tracing(QNTP_rinterp *in, int on) {
  if (!in) return;
  if (on && !in->trace) {
    in->trace = QNTP_dystr_new("", 0);
    QNTP_logger_log(in->ctx.logger, QNTP_LOGGER_DEBUG, "NORMALISE", "setting tracing",
                    "tracing has been enabled", "");
  } else if (!on && in->trace) {
    QNTP_dystr_delete(in->trace);
    in->trace = nullptr;
    QNTP_logger_log(in->ctx.logger, QNTP_LOGGER_DEBUG, "NORMALISE", "setting tracing",
                    "tracing has been disabled", "");
  }
}

int QNTP_rinterp_convert_relative(const char *text, const float *range, char *out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!text) return 0;
  static const float identity[4] = {0, 1, 0, 1};
  if (!range) range = identity;
  size_t n = std::strlen(text);
  bool plus = text[0] == '+';
  int w = 0;
  if (std::strcmp(text, "+0") == 0 || std::strcmp(text, "-0") == 0) {
    w = std::snprintf(out, 64, "1.0");
  } else if (ends_with(text, n, "Hz")) {
    char sign = text[0] == '+' || text[0] == '-' ? text[0] : 'a';
    const char *digits = sign == 'a' ? text : text + 1;
    w = std::snprintf(out, 64, "%c%d", sign, QNTP_atoi(digits, static_cast<int32_t>(n - 2 - (digits - text))));
  } else if (ends_with(text, n, "dB")) {
    double v = QNTP_atof(text, static_cast<int32_t>(n - 2));
    w = std::snprintf(out, 64, "%.3f", std::pow(10.0, v / 20.0));
  } else if (ends_with(text, n, "%")) {
    double v = QNTP_atof(text, static_cast<int32_t>(n - 1));
    bool sign = text[0] == '+' || text[0] == '-';
    w = print_number(out, "", sign ? 1.0 + v / 100.0 : v / 100.0, "");
  } else if (ends_with(text, n, "st")) {
    double v = QNTP_atof(text, static_cast<int32_t>(n - 2));
    w = print_number(out, plus ? "+" : "", v, "st");
  } else {
    double v = QNTP_atof(text, static_cast<int32_t>(n));
    double r0 = range[0], r1 = range[1], r2 = range[2], r3 = range[3];
    // An empty source range maps nothing: the value stays as it is.
    double mapped = r1 != r0 ? (v - r0) / (r1 - r0) * (r3 - r2) + r2 : v;
    w = print_number(out, plus ? "+" : "", mapped, "");
  }
  if (w < 0) w = 0;
  if (w > 63) w = 63;
  return w;
}

void QNTP_rinterp_trace_rule(QNTP_rinterp *in, QNTP_nrule *rule) {
  if (!in || !in->trace || !rule) return;
  QNTP_dystr *t = in->trace;
  QNTP_dystr_replace(t, "Applying: [", -1);
  QNTP_dystr_append3(t, nz(rule->name), -1, "]", 1, nz(rule->type), -1);
  char num[16];
  for (int32_t s = 0; s < in->window_size; ++s) {
    QNTP_toxtoken *tok = slot_token(in, s);
    if (!tok) continue;
    std::snprintf(num, sizeof num, " %d[", s - in->zero_slot);
    QNTP_dystr_append3(t, num, -1, nz(QNTP_toxtoken_get(tok)), -1, "]", 1);
  }
  QNTP_logger_set_error(in->ctx.logger, QNTP_ERR_MSG_INFO, "", QNTP_dystr_cstr(t));
}

void QNTP_rinterp_trace_com_match(QNTP_rinterp *in, const char *text, const char *component,
                                  QNTP_dystrarray *pieces, int ok) {
  if (!in || !in->trace || !in->ctx.logger) return;
  uint32_t level = QNTP_logger_loglevel(in->ctx.logger);
  QNTP_dystr *t = in->trace;
  if (ok) {
    if (level > QNTP_LOGGER_INFO) return;
    QNTP_dystr_replace(t, nz(text), -1);
    QNTP_dystr_append2(t, " MATCHED ", -1, nz(component), -1);
    uint32_t n = QNTP_dystrarray_sz(pieces);
    for (uint32_t i = 0; i < n; ++i)
      QNTP_dystr_append3(t, "(", 1, nz(QNTP_dystrarray_idx(pieces, i)), -1, ")", 1);
    QNTP_logger_set_error(in->ctx.logger, QNTP_ERR_MSG_INFO, "", QNTP_dystr_cstr(t));
  } else {
    if (level != QNTP_LOGGER_DEBUG) return;
    QNTP_dystr_replace(t, nz(text), -1);
    QNTP_dystr_append2(t, " FAILED ", -1, nz(component), -1);
    QNTP_logger_set_error(in->ctx.logger, QNTP_ERR_MSG_DEBUG, "", QNTP_dystr_cstr(t));
  }
}

void QNTP_rinterp_trace_com_replace(QNTP_rinterp *in, const char *source, const char *component,
                                    QNTP_dystrarray *pieces, QNTP_toxtoken *target) {
  if (!in || !in->trace) return;
  QNTP_dystr *t = in->trace;
  QNTP_dystr_replace(t, nz(source), -1);
  QNTP_dystr_append2(t, " REPLACED ", -1, nz(component), -1);
  uint32_t n = QNTP_dystrarray_sz(pieces);
  for (uint32_t i = 0; i < n; ++i)
    QNTP_dystr_append3(t, "(", 1, nz(QNTP_dystrarray_idx(pieces, i)), -1, ")", 1);
  QNTP_dystr_append(t, "RESULT=\"", -1);
  for (QNTP_toxtoken *tok = target; tok; tok = tok->continuation)
    QNTP_dystr_append2(t, " ", 1, nz(QNTP_toxtoken_getnorm(tok)), -1);
  QNTP_dystr_append(t, "\"", 1);
  QNTP_logger_set_error(in->ctx.logger, QNTP_ERR_MSG_INFO, "", QNTP_dystr_cstr(t));
}

}  // extern "C"
