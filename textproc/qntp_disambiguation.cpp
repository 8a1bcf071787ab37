/*
 * Finds word boundaries by searching for the best-scoring chain of words through a stretch of
 * text, then joins or splits tokens to fit. The process call gathers tokens into a run, the search
 * tries the prefixes at each character position it reaches, and the chosen chain lands in the
 * stage's path. For Swedish and Norwegian a token is split into compound parts; otherwise only the
 * chain's first word is used, following tokens are merged into it, and the walk goes on behind it.
 * Context class and previous part of speech carry over between words and calls until a reset.
 */
#include "textproc/qntp_disambiguation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_jpaccent.h"

namespace {

constexpr const char *kName = "disambiguation";
// Score of a position where no word can start. It is low but finite, so a chain leading there can
// still be chosen when nothing better exists, and then covers just part of the run.
constexpr int32_t kNoNodeScore = -25000;
// Marks an entry without a context class in the unsigned 16-bit node field; it is turned into -1
// before a table lookup or a return to the caller.
constexpr uint16_t kUnknownClass = 65535;
constexpr uint32_t kMaxRunTokens = 120;

// Unknown-character words of Japanese text: per script class, the context class for a large
// table (1000 classes or more) and for a small one, the weight and the part of speech.
struct DefaultRow {
  int8_t cls;
  uint16_t large;
  uint16_t small;
  int32_t weight;
  const char *pos;
};

const DefaultRow kDefaultRows[] = {
    {-1, 5, 5, 4190, "sg"},       {2, 1345, 11, 10654, "ng"},   {2, 1343, 12, 15603, "nw"},
    {2, 1353, 26, 16821, "nk"},   {2, 1352, 39, 12412, "nk"},   {2, 1349, 127, 16639, "nk"},
    {2, 1348, 68, 14827, "nk"},   {3, 1343, 12, 15331, "nw"},   {4, 1355, 13, 25847, "nf"},
    {1, 1345, 11, 11820, "ng"},   {1, 1353, 26, 16647, "nk"},   {1, 1352, 39, 12213, "nk"},
    {1, 1349, 127, 16137, "nk"},  {1, 1348, 68, 13239, "nk"},   {1, 3, 3, 14043, "oh"},
    {5, 1345, 11, 12341, "ng"},   {5, 1343, 12, 18559, "nw"},   {5, 1353, 26, 16369, "nk"},
    {5, 1352, 39, 13427, "nk"},   {5, 1349, 127, 16248, "nk"},  {5, 1348, 68, 13480, "nk"},
    {5, 3, 3, 15229, "oh"},       {6, 1345, 11, 8360, "ng"},    {6, 1353, 26, 12609, "nk"},
    {6, 1352, 39, 10280, "nk"},   {6, 1349, 127, 12691, "nk"},  {6, 1348, 68, 9877, "nk"},
    {6, 3, 3, 13115, "oh"},       {7, 1355, 13, 26419, "nf"},   {8, 1345, 11, 7019, "ng"},
    {8, 1353, 26, 11718, "nk"},   {8, 1352, 39, 8031, "nk"},    {8, 1349, 127, 11709, "nk"},
    {8, 1348, 68, 9144, "nk"},    {9, 1345, 11, 6975, "ng"},    {9, 1353, 26, 11651, "nk"},
    {9, 1352, 39, 7965, "nk"},    {9, 1349, 127, 11643, "nk"},  {9, 1348, 68, 9056, "nk"},
};

// The index in this list is the class number used in kDefaultRows, and the first full match wins,
// so neither the order nor the positions may change on their own. Class 0 has no row there and so
// yields no nodes.
const char *const kScriptRegex[] = {
    "qntp_disambiguation_space",    "qntp_disambiguation_alpha",
    "qntp_disambiguation_kanji",    "qntp_disambiguation_symbol",
    "qntp_disambiguation_numeric",  "qntp_disambiguation_hiragana",
    "qntp_disambiguation_katakana", "qntp_disambiguation_kanjinumeric",
    "qntp_disambiguation_cyrillic", "qntp_disambiguation_greek",
};

const char *str(const char *s) { return s ? s : ""; }

// Bytes of the UTF-8 character that starts with byte c (1 for stray bytes, so that every walk
// moves on).
int char_len(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// Length of the character at s, never past the terminator.
int char_at(const char *s) {
  int n = char_len(static_cast<unsigned char>(*s));
  for (int i = 1; i < n; ++i)
    if (!s[i]) return i;
  return n;
}

// Counts by the same steps as the search, so the result can be compared with the character counts
// of its nodes.
uint32_t count_chars(const char *s) {
  uint32_t n = 0;
  while (*s) {
    s += char_at(s);
    ++n;
  }
  return n;
}

// The text after "name" in an entry's fields, up to white space; NULL without the field.
const char *field_value(const char *entry, const char *name, size_t *len) {
  // A hit inside another field is passed over: in "xfreq_7 freq_12" the name "freq_" gives "12"
  // with length 2. The value is not terminated at its end, so callers must use the length or a
  // parser that stops at white space.
  size_t nlen = std::strlen(name);
  for (const char *p = entry; (p = std::strstr(p, name)) != nullptr; p += nlen) {
    if (p != entry && p[-1] != ' ' && p[-1] != '\t') continue;
    const char *v = p + nlen;
    size_t n = 0;
    while (v[n] && v[n] != ' ' && v[n] != '\t' && v[n] != '\n') ++n;
    if (len) *len = n;
    return v;
  }
  return nullptr;
}

// Three Newton steps from a fixed start, with the last halving and a division by 3 merged into the
// final / 6, so large inputs give about a third of the square root. For 9000000 the steps are
// 4213, 3174, 3004 and the result is 1000. Small inputs stay far above that, with 2 giving 26. The
// divisors cannot reach zero, as x0 is at least 627, x1 at least 313 and x2 at least 156.
uint32_t isqrt_newton(uint32_t f) {
  uint32_t x0 = (f / 1255 + 1255) / 2;
  uint32_t x1 = (f / x0 + x0) / 2;
  uint32_t x2 = (f / x1 + x1) / 2;
  return (f / x2 + x2) / 6;
}

// Context class that punctuation before a word sets for it. Just the last character counts, and no
// punctuation gives 0.
int32_t leading_class(const char *punc) {
  size_t n = std::strlen(str(punc));
  if (n == 0) return 0;
  switch (punc[n - 1]) {
    case '"': case '\'': case '(': case '<': case '[': case '{': return 6;
    case ')': case '>': case ']': case '}': return 5;
    case ',': return 10;
    case '.': return 8;
    default: return 5;
  }
}

// Counterpart for punctuation after a word: closing marks give 7 here and opening ones 5. Only the
// last character decides, so ")," gives 10.
int32_t trailing_class(const char *punc) {
  size_t n = std::strlen(str(punc));
  if (n == 0) return 0;
  switch (punc[n - 1]) {
    case '"': case '\'': case ')': case '>': case ']': case '}': return 7;
    case '(': case '<': case '[': case '{': return 5;
    case ',': return 10;
    case '.': return 8;
    default: return 5;
  }
}

bool strong_break(QNTP_toxtoken *t) {
  const char *type = QNTP_toxtoken_tagval(t, "break", "type");
  return type && (type[0] == '3' || type[0] == '4');
}

QNTP_toxtoken *tok_at(QNTP_voidparray *list, uint32_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(list, i));
}

bool language_is(const char *lang, const char *two) { return std::strncmp(str(lang), two, 2) == 0; }

// One search over the run held in the stage. Nodes and positions live in the stage's fixed tables,
// which the caller must have cleared before run is called.
struct Search {
  QNTP_disambiguation *s;
  int32_t final_class;
  bool japanese;

  // In compound languages an entry with an lts_ field counts only if the value starts with the
  // stage's language or with "exclude"; entries without the field count too.
  bool usable(const char *entry) const {
    if (!s->compound) return true;
    const char *lts = field_value(entry, "lts_", nullptr);
    if (!lts) return true;
    return std::strncmp(lts, s->language, 2) == 0 || std::strncmp(lts, "exclude", 7) == 0;
  }

  // Without a context table every pair costs 0, and the word scores and lengths decide alone.
  int32_t cost(int32_t before, int32_t cls) const {
    if (!s->ctxt) return 0;
    return QNTP_disamctxt_lookup(s->ctxt, before, cls);
  }

  int32_t end_score(int32_t before, int32_t fin) const { return -cost(before, fin); }

  // Takes the next slot of the fixed pool, or returns NULL when it is full. The next index of -1
  // makes the node the end of a chain until run links it.
  QNTP_disam_node *add_node(uint32_t chars, uint32_t bytes) {
    if (s->node_count >= QNTP_DISAM_MAX_NODES) {
      QNTP_errout_printf("Critical error: the disambiguation features pool is full!\n");
      return nullptr;
    }
    QNTP_disam_node *n = &s->nodes[s->node_count++];
    n->characters = static_cast<uint16_t>(chars);
    n->bytes = static_cast<uint16_t>(bytes);
    n->word_score = 0;
    n->ctxt_class = 0;
    n->ctxt_score = 0;
    n->rest = QNTP_DISAM_UNSCORED;
    n->total = QNTP_DISAM_UNSCORED;
    n->next = -1;
    n->reading = 0;
    n->pos = nullptr;
    return n;
  }

  // Japanese weights are costs, hence the sign change. In compound languages an entry without an
  // entry_ field, or with one starting with "pm", gets a small penalty, while others gain with
  // their frequency; a frequency below 2 or beyond 32 bits leaves 0.
  void score_entry(QNTP_disam_node *n, const char *entry) const {
    if (japanese) {
      const char *w = field_value(entry, "weight_", nullptr);
      n->word_score = w ? -std::atoi(w) : 0;
      const char *c = field_value(entry, "ctxt_", nullptr);
      n->ctxt_class = c ? static_cast<uint16_t>(std::atoi(c)) : kUnknownClass;
      return;
    }
    n->ctxt_class = 0;
    n->word_score = 0;
    if (!s->compound) return;
    const char *e = field_value(entry, "entry_", nullptr);
    if (!e || std::strncmp(e, "pm", 2) == 0) {
      n->word_score = -20;
      return;
    }
    const char *f = field_value(entry, "freq_", nullptr);
    if (!f) return;
    unsigned long freq = std::strtoul(f, nullptr, 10);
    if (freq >= 2 && freq <= 0xFFFFFFFFul) n->word_score = static_cast<int32_t>(isqrt_newton(static_cast<uint32_t>(freq)));
  }

  // The pattern has to cover the whole prefix, not just part of it. If none does, a single
  // character returns -1, which has a default row of its own, and a longer prefix returns -2,
  // which makes no node.
  int script_class(const char *prefix, uint32_t bytes, uint32_t chars) const {
    int ovector[QNTP_NRULES_OVECTOR];
    for (int c = 0; c < 10; ++c) {
      pcre *re = QNTP_nrules_getrgx(s->rules, kScriptRegex[c], -1);
      if (!re) continue;
      pcre_extra *extra = QNTP_nrules_getrgx_extra(s->rules, kScriptRegex[c], -1);
      if (QNTP_nrules_exec(re, extra, prefix, static_cast<int32_t>(bytes), 0, ovector,
                           QNTP_NRULES_OVECTOR) > 0 &&
          ovector[0] == 0 && ovector[1] == static_cast<int>(bytes))
        return c;
    }
    return chars == 1 ? -1 : -2;
  }

  // Builds the nodes of the word starting at character position p (byte offset off).
  void expand(uint32_t p, uint32_t off) {
    QNTP_disam_position &slot = s->positions[p];
    // The nodes of one position must lie side by side, since run walks them as first plus count.
    // This holds because expand finishes before run goes on to later positions. Setting first also
    // marks the position as done, even if no node follows.
    slot.first = static_cast<int32_t>(s->node_count);
    slot.count = 0;
    const char *t = s->run + off;
    // One space ahead of the word is added to the node's bytes but not to its characters: for "
    // ab" a node has 2 characters and 3 bytes.
    uint32_t skip = (*t == ' ') ? 1 : 0;
    const char *word = t + skip;
    const char *prev_entry = nullptr;
    std::string prev_copy;
    char prefix[QNTP_DISAM_MAX_PREFIX * 4 + 1];
    uint32_t bytes = 0;
    for (uint32_t k = 1; k <= QNTP_DISAM_MAX_PREFIX; ++k) {
      if (!word[bytes] || word[bytes] == ' ') break;
      uint32_t last_len = static_cast<uint32_t>(char_at(word + bytes));
      bytes += last_len;
      if (s->node_count >= QNTP_DISAM_MAX_NODES) {
        QNTP_errout_printf("Critical error: the disambiguation features pool is full!\n");
        break;
      }
      // Remembers whether the prefix one character shorter was a known word, which the linking
      // letter test below depends on.
      bool had_entry = prev_entry != nullptr;
      prev_entry = nullptr;
      // Compound parts have at least three characters.
      if (s->compound && k <= 2) continue;
      std::memcpy(prefix, word, bytes);
      prefix[bytes] = 0;
      uint32_t elen = 0;
      int made = 0;
      int32_t reading = 0;
      // The first call starts the lookup and calls with a NULL word go on to further entries for
      // the same prefix. The reading number counts these steps, so that japanese_tags can find the
      // same entry again.
      for (const char *e = QNTP_lexmgr_lookup(s->lexmgr, prefix, nullptr, nullptr, s->lookup, &elen);
           e; e = QNTP_lexmgr_lookup(s->lexmgr, nullptr, nullptr, nullptr, s->lookup, &elen), ++reading) {
        if (!usable(e)) continue;
        QNTP_disam_node *n = add_node(k, bytes + skip);
        if (!n) break;
        score_entry(n, e);
        n->reading = japanese ? reading : 0;
        ++made;
        if (!prev_entry) {
          prev_copy = e;
          prev_entry = prev_copy.c_str();
        }
        // Outside Japanese the reading is not kept, so one usable entry per prefix is enough.
        if (!japanese) break;
      }
      if (made) {
        slot.count += made;
        continue;
      }
      if (s->compound) {
        char last = prefix[bytes - 1];
        char before = bytes >= 2 ? prefix[bytes - 2] : 0;
        // A known part plus one linking letter costs 50 instead of the 300 of an unknown part. In
        // Swedish, if "skog" has an entry and "skogs" has none, "skogs" gets -50; after c, s or x
        // the s does not count as linking.
        bool linking = had_entry && last_len == 1 &&
                       ((language_is(s->language, "sv") && last == 's' && before != 'c' &&
                         before != 's' && before != 'x') ||
                        (language_is(s->language, "no") && (last == 's' || last == 'e')));
        QNTP_disam_node *n = add_node(k, bytes + skip);
        if (!n) break;
        n->word_score = linking ? -50 : -300;
        ++slot.count;
        // The linked word still stands on its first part's entry for the next letter.
        if (linking) prev_entry = prev_copy.c_str();
        continue;
      }
      if (japanese) {
        int cls = script_class(prefix, bytes, k);
        if (cls == -2) continue;
        bool large = s->ctxt && s->ctxt->size >= 1000;
        for (const DefaultRow &row : kDefaultRows) {
          if (row.cls != cls) continue;
          QNTP_disam_node *n = add_node(k, bytes + skip);
          if (!n) break;
          // The cost grows by a fifth of the row's weight for each character after the first. A
          // weight of 10654 gives -10654 for one character and, with the division cutting off the
          // fraction, -12784 for two.
          n->word_score = row.weight * -static_cast<int32_t>(k + 4) / 5;
          n->ctxt_class = large ? row.large : row.small;
          // No lexicon entry stands behind this node, so -1 tells japanese_tags to use the row's
          // part of speech.
          n->reading = -1;
          n->pos = row.pos;
          ++slot.count;
        }
      }
    }
  }

  // Follows the next links to the end of the chain; the bound on n keeps the walk finite whatever
  // the links hold.
  uint32_t words_on_path(int32_t node) const {
    uint32_t n = 0;
    for (; node >= 0 && n <= QNTP_DISAM_MAX_NODES; node = s->nodes[node].next) ++n;
    return n;
  }

  // Best score of the run from character position p (byte offset off); *best: its first word.
  int32_t run(uint32_t p, uint32_t off, uint32_t depth, int32_t before, int32_t *best) {
    *best = -1;
    const char *t = s->run + off;
    // Nothing but at most one space is left, so the chain is closed against the class that follows
    // the run.
    if (!*t || (t[0] == ' ' && !t[1])) return end_score(before, final_class);
    // The position table is as long as the longest run of single-byte characters allows.
    if (p >= QNTP_DISAM_MAX_POSITIONS) return end_score(before, -1);
    if (depth >= QNTP_DISAM_MAX_PATH) {
      if (s->positions[p].first < 0) return end_score(before, -1);
    } else if (s->positions[p].first < 0) {
      expand(p, off);
      QNTP_disam_position slot = s->positions[p];
      for (int32_t i = 0; i < slot.count; ++i) {
        QNTP_disam_node *n = &s->nodes[slot.first + i];
        int32_t cls = n->ctxt_class == kUnknownClass ? -1 : n->ctxt_class;
        // The leading space is missing from the node's characters but takes up a position, so it
        // is added here to keep p in step with the byte offset.
        uint32_t chars_after = p + n->characters + ((s->run[off] == ' ') ? 1 : 0);
        int32_t next = -1;
        int32_t rest = run(chars_after, off + n->bytes, depth + 1, cls, &next);
        n = &s->nodes[slot.first + i];
        n->rest = rest;
        n->next = next;
      }
    }
    QNTP_disam_position slot = s->positions[p];
    int32_t best_total = 0;
    for (int32_t i = 0; i < slot.count; ++i) {
      int32_t idx = slot.first + i;
      QNTP_disam_node *n = &s->nodes[idx];
      int32_t cls = n->ctxt_class == kUnknownClass ? -1 : n->ctxt_class;
      n->ctxt_score = -cost(before, cls);
      int64_t total;
      // In compounds a part of n characters earns (100 - n) * n - 100 before word and context
      // scores. Ten characters give 800 as one part and 750 as two fives, but twenty give 1500
      // whole and 1600 as two tens, so very long parts lose to a split. Elsewhere each character
      // earns 100, so chains over the same characters differ just in word and context scores.
      if (s->compound)
        total = static_cast<int64_t>(n->rest) - 100 +
                static_cast<int64_t>(100 - n->characters) * n->characters + n->word_score +
                n->ctxt_score;
      else
        total = static_cast<int64_t>(n->ctxt_score) + n->word_score + n->rest +
                100 * static_cast<int64_t>(n->characters);
      // The sum is formed in 64 bits and clamped, so that adding up along a chain cannot overflow.
      if (total < INT32_MIN) total = INT32_MIN;
      if (total > INT32_MAX) total = INT32_MAX;
      n->total = static_cast<int32_t>(total);
      if (*best < 0) {
        *best = idx;
        best_total = n->total;
        continue;
      }
      const QNTP_disam_node &b = s->nodes[*best];
      bool better = n->total > best_total;
      if (n->total == best_total) {
        // On equal totals the chain with fewer words wins, then the one with the longer first
        // word; if that is equal too, the node made earlier stays.
        uint32_t wn = words_on_path(idx), wb = words_on_path(*best);
        better = wn < wb || (wn == wb && n->characters > b.characters);
      }
      if (better) {
        *best = idx;
        best_total = n->total;
      }
    }
    return *best < 0 ? kNoNodeScore : best_total;
  }
};

// Returns the named tag, adding it from the pool if needed. NULL from an empty pool is fine for
// set_attr, which then does nothing.
QNTP_toxtag *ensure_tag(QNTP_disambiguation *s, QNTP_toxtoken *t, const char *name) {
  QNTP_toxtag *tag = QNTP_toxtoken_gettag(t, name);
  if (tag) return tag;
  QNTP_toxpool *pool = s->env ? s->env->toxpool : nullptr;
  tag = QNTP_toxpool_tag(pool);
  if (!tag) return nullptr;
  QNTP_toxtag_init(tag, t, name, -1, QNTP_TAGTYPE_STARTEND);
  QNTP_toxtoken_addtag(t, tag);
  return tag;
}

void set_attr(QNTP_toxtag *tag, const char *name, const char *value, int len = -1) {
  if (tag) QNTP_toxtag_set_attrib(tag, name, -1, value, len);
}

// Tags a token with the accent data and part of speech of the chain's first word. The token must
// already hold the joined text, since its byte length is compared with the node's.
void japanese_tags(QNTP_disambiguation *s, QNTP_toxtoken *t) {
  if (s->path_length == 0) return;
  QNTP_toxtag *jtag = ensure_tag(s, t, "jtag");
  QNTP_toxtag *lex = ensure_tag(s, t, "lex");
  const QNTP_disam_node &p = s->path[0];
  const char *norm = QNTP_toxtoken_getnorm(t);
  if (p.reading < 0) {
    if (p.pos) {
      set_attr(lex, "pos", p.pos);
      QNTP_toxtoken_setpos(t, p.pos, -1, nullptr, 0);
      set_attr(jtag, "acon", "*");
      set_attr(jtag, "aconr", "*");
    }
  } else if (std::strlen(norm) == p.bytes) {
    uint32_t elen = 0;
    const char *e = QNTP_lexmgr_lookup(s->lexmgr, norm, nullptr, nullptr, s->lookup, &elen);
    // Steps through the entries as often as expand did to reach the chosen reading.
    for (int32_t r = 0; e && r < p.reading; ++r)
      e = QNTP_lexmgr_lookup(s->lexmgr, nullptr, nullptr, nullptr, s->lookup, &elen);
    if (!e) {
      set_attr(jtag, "acon", "*");
      set_attr(jtag, "aconr", "*");
    } else {
      std::string entry(e);
      size_t alen = 0;
      const char *acon = field_value(entry.c_str(), "acon_", &alen);
      if (acon) {
        set_attr(jtag, "acon", acon, static_cast<int>(alen));
        std::string aconv(acon, alen);
        // The rule depends on the part of speech of the word before, so prev_pos may be replaced
        // only at the end of this function.
        QNTP_accentjp_get_aconrule(aconv.c_str(), QNTP_dystr_cstr(s->prev_pos), s->work, nullptr);
        set_attr(jtag, "aconr", QNTP_dystr_cstr(s->work));
        size_t plen = 0;
        const char *pos = field_value(entry.c_str(), "pos_", &plen);
        if (pos) {
          std::string posv(pos, plen);
          set_attr(lex, "pos", posv.c_str());
          QNTP_toxtoken_setpos(t, posv.c_str(), -1, nullptr, 0);
          // The phonemes are the entry's text up to the first blank, with underscores turned into
          // spaces: "a_b pos_x" gives "a b".
          std::string ph(entry.c_str(), std::strcspn(entry.c_str(), " \t"));
          for (char &c : ph)
            if (c == '_') c = ' ';
          set_attr(lex, "phonemes", ph.c_str());
        }
      }
    }
  } else {
    set_attr(jtag, "acon", "*");
    set_attr(jtag, "aconr", "*");
  }
  QNTP_dystr_replace(s->prev_pos, QNTP_toxtoken_getpos(t), -1);
}

bool is_blank_text(const char *text) {
  return std::strcmp(text, " ") == 0 || std::strcmp(text, "\xE3\x80\x80") == 0;
}

// Splits a compound token at the path's word boundaries.
void split_compound(QNTP_disambiguation *s, QNTP_toxtoken *t) {
  // A copy is needed because the token's norm text is cut down to the first piece while the later
  // pieces are still to be taken.
  std::string whole(QNTP_toxtoken_getnorm(t));
  size_t at = 0;
  QNTP_toxtoken *prev = t;
  QNTP_toxpool *pool = s->env ? s->env->toxpool : nullptr;
  for (uint32_t i = 0; i < s->path_length || at < whole.size(); ++i) {
    // Text behind the chain's end becomes one last piece: parts of 5 and 4 bytes in an 11-byte
    // word leave a piece of 2. This happens when one or two characters remain, too few for a part.
    size_t len = i < s->path_length ? s->path[i].bytes : whole.size() - at;
    if (at + len > whole.size()) len = whole.size() - at;
    if (len == 0) break;
    std::string piece = whole.substr(at, len);
    if (i == 0) {
      QNTP_toxtoken_set_norm(t, piece.c_str(), -1);
    } else {
      QNTP_toxtoken *fresh = QNTP_toxtoken_split(pool, prev);
      if (!fresh) {
        // Without a token the rest stays with the last piece made.
        std::string tail = std::string(QNTP_toxtoken_getnorm(prev)) + whole.substr(at);
        QNTP_toxtoken_set_norm(prev, tail.c_str(), -1);
        break;
      }
      // The new token is linked in directly after the previous piece, and whatever followed that
      // piece now follows the new one.
      fresh->continuation = prev->continuation;
      prev->continuation = fresh;
      QNTP_toxtoken_setdone(fresh, "1", 1);
      QNTP_toxtoken_set(fresh, piece.c_str(), -1);
      QNTP_toxtoken_set_norm(fresh, piece.c_str(), -1);
      QNTP_toxtoken_setfeat(prev, QNTP_TOXFEAT_DISAMBIGUATED, 1);
      prev = fresh;
    }
    at += len;
    if (i + 1 >= s->path_length && at >= whole.size()) break;
  }
  // Pieces with a successor carry 1 in this feature and the last one 0, also when the split
  // stopped early.
  QNTP_toxtoken_setfeat(prev, QNTP_TOXFEAT_DISAMBIGUATED, 0);
}

}  // namespace

extern "C" {

QNTP_disambiguation *QNTP_disambiguation_new(QNTP_tpenv *env) {
  if (!env || !env->tpdb) return nullptr;
  QNTP_disambiguation *s =
      static_cast<QNTP_disambiguation *>(QNTP_malloc(sizeof(QNTP_disambiguation)));
  if (!s) return nullptr;
  // The zeroed struct lets the delete below meet NULL, not stray pointers, after a failed
  // allocation, and lets the first data base reset drop a lookup that does not exist yet.
  std::memset(s, 0, sizeof *s);
  s->name = kName;
  s->env = env;
  s->language = "";
  s->region = "";
  s->work = QNTP_dystr_new("", 0);
  s->prev_pos = QNTP_dystr_new("", 0);
  s->nodes = static_cast<QNTP_disam_node *>(
      QNTP_malloc(sizeof(QNTP_disam_node) * QNTP_DISAM_MAX_NODES));
  if (!s->work || !s->prev_pos || !s->nodes) {
    QNTP_disambiguation_delete(s);
    return nullptr;
  }
  QNTP_disambiguation_reset_tpdb(s, env);
  QNTP_disambiguation_reset(s, env);
  return s;
}

// Takes all that depends on the data base again; a NULL env keeps the current one. The rules are
// fetched too, so an override has to be repeated afterwards.
void QNTP_disambiguation_reset_tpdb(QNTP_disambiguation *s, QNTP_tpenv *env) {
  if (!s) return;
  if (env) s->env = env;
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  const char *lang = QNTP_tpdb_header_val(db, "LANGUAGE", -1);
  const char *region = QNTP_tpdb_header_val(db, "REGION", -1);
  s->language = lang ? lang : "";
  s->region = region ? region : "";
  s->compound = language_is(s->language, "sv") || language_is(s->language, "no");
  s->lexmgr = s->env ? s->env->lexmgr : nullptr;
  // The lookup state is sized by the lexicon manager, so it must be rebuilt whenever that manager
  // may have changed.
  QNTP_complkp_lkp_delete(s->lookup);
  // The channel's copy may hold compressed lexicons the data base's does not.
  s->lookup = QNTP_complkp_lkp_new(s->lexmgr ? s->lexmgr->lkpsz : 0);
  s->ctxt = static_cast<const QNTP_disamctxt *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_DISAMCTXT:DEFAULT"));
  s->rules = static_cast<QNTP_nrules *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_NRULES:DEFAULT"));
}

// Drops the context carried from earlier tokens, so that the next word is scored as the first of a
// new text.
void QNTP_disambiguation_reset(QNTP_disambiguation *s, QNTP_tpenv *env) {
  if (!s) return;
  if (env) s->env = env;
  s->ctxt_class = 0;
  QNTP_dystr_clear(s->prev_pos);
}

void QNTP_disambiguation_override_rules(QNTP_disambiguation *s, QNTP_nrules *rules) {
  if (s) s->rules = rules;
}

// Frees only what the stage allocated; lexicon manager, context table and rules belong to others.
void QNTP_disambiguation_delete(QNTP_disambiguation *s) {
  if (!s) return;
  QNTP_complkp_lkp_delete(s->lookup);
  QNTP_dystr_delete(s->work);
  QNTP_dystr_delete(s->prev_pos);
  QNTP_free(s->nodes);
  QNTP_free(s);
}

// Searches the text, cut to the longest allowed run, and returns the characters of the first word,
// not counting a leading space, or 0 if no word was found. On input *cls is the class before the
// text, with the stage's own used for NULL; on success both receive the first word's class.
int32_t QNTP_disambiguation_word_disam_n(QNTP_disambiguation *s, const char *text, int32_t *cls,
                                         int32_t final_class, int japanese) {
  if (!s || !text) return 0;
  size_t n = std::strlen(text);
  if (n > QNTP_DISAM_MAX_RUN) n = QNTP_DISAM_MAX_RUN;
  // The caller may pass the stage's own buffer, which must not be copied onto itself.
  if (text != s->run) {
    std::memcpy(s->run, text, n);
    s->run[n] = 0;
  }
  s->node_count = 0;
  s->path_length = 0;
  for (QNTP_disam_position &p : s->positions) {
    // -1 means not yet expanded; a value left from an earlier text would point at nodes that are
    // being reused.
    p.first = -1;
    p.count = 0;
  }
  Search search{s, final_class, japanese != 0};
  int32_t before = cls ? *cls : s->ctxt_class;
  int32_t best = -1;
  search.run(0, 0, 0, before, &best);
  if (best < 0) return 0;
  for (int32_t i = best; i >= 0 && s->path_length < QNTP_DISAM_MAX_PATH; i = s->nodes[i].next)
    s->path[s->path_length++] = s->nodes[i];
  uint16_t first = s->path[0].ctxt_class;
  int32_t c = first == kUnknownClass ? -1 : first;
  s->ctxt_class = c;
  if (cls) *cls = c;
  return s->path[0].characters;
}

QNTP_voidparray *QNTP_disambiguation_process(QNTP_disambiguation *s, QNTP_voidparray *tokens,
                                             int flag) {
  if (!s || !tokens) return tokens;
  try {
    bool zh = language_is(s->language, "zh");
    bool ja = language_is(s->language, "ja");
    uint32_t count = QNTP_voidparray_sz(tokens);
    uint32_t i = 0;
    while (i < count) {
      QNTP_toxtoken *start = tok_at(tokens, i);
      // A token that is not done ends the pass here and inside a run.
      if (!*str(QNTP_toxtoken_getdone(start))) break;
      const char *norm = str(QNTP_toxtoken_getnorm(start));
      if (!*norm) {
        ++i;
        continue;
      }
      // A word that already has phonemes, or that the lexicon knows as a whole, is not split.
      if (s->compound) {
        const char *ph = QNTP_toxtoken_tagval(start, "lex", "phonemes");
        uint32_t elen = 0;
        if ((ph && *ph) ||
            QNTP_lexmgr_lookup(s->lexmgr, norm, nullptr, nullptr, s->lookup, &elen)) {
          ++i;
          continue;
        }
      }
      if (zh && count_chars(norm) > 1) {
        ++i;
        continue;
      }
      if (*str(QNTP_toxtoken_getprepunc(start)))
        s->ctxt_class = leading_class(QNTP_toxtoken_getprepunc(start));
      if (is_blank_text(norm)) {
        QNTP_toxtoken_set_norm(start, "", 0);
        ++i;
        continue;
      }
      // Collect the run.
      std::string run;
      // -1 stands for an unknown following class and stays if the run ends for lack of tokens or
      // room.
      int32_t fin = -1;
      uint32_t ntok = 0;
      bool stopped_first = false;  // punctuation or a strong break ended it at the start token
      for (uint32_t j = i; j < count && ntok < kMaxRunTokens; ++j) {
        QNTP_toxtoken *u = tok_at(tokens, j);
        const char *done = str(QNTP_toxtoken_getdone(u));
        if (!*done) break;
        const char *text = str(QNTP_toxtoken_getnorm(u));
        size_t len = std::strlen(text);
        // Two parts of three characters take at least six bytes, so shorter words cannot be split.
        if (s->compound && len < 6) break;
        if (zh && (len == 0 || count_chars(text) > 1)) break;
        if (!ja && done[0] == 'm') break;
        // The search knows only the plain space as a blank, so the wide one is replaced in the
        // token as well.
        if (j > i && std::strcmp(text, "\xE3\x80\x80") == 0) {
          QNTP_toxtoken_set_norm(u, " ", 1);
          text = " ";
          len = 1;
        }
        if (ja && s->rules) {
          int ov[QNTP_NRULES_OVECTOR];
          if (QNTP_nrules_rgx(s->rules, "alphaonly", -1, text, static_cast<int32_t>(len), ov) > 0 &&
              ov[0] == 0 && ov[1] == static_cast<int>(len)) {
            fin = trailing_class(QNTP_toxtoken_getpstpunc(u));
            break;
          }
        }
        // A token goes into the run whole or not at all, since the search would cut off text
        // beyond the limit.
        if (run.size() + len > QNTP_DISAM_MAX_RUN) break;
        run += text;
        ++ntok;
        if (QNTP_toxtoken_getfeat(u, QNTP_TOXFEAT_WSPACE) ||
            QNTP_toxtoken_getfeat(u, QNTP_TOXFEAT_NEWLINE)) {
          fin = 5;
          break;
        }
        if (*str(QNTP_toxtoken_getpstpunc(u))) {
          fin = trailing_class(QNTP_toxtoken_getpstpunc(u));
          stopped_first = j == i;
          break;
        }
        if (strong_break(u)) {
          fin = 0;
          stopped_first = j == i;
          break;
        }
        if (s->compound) break;
      }
      if (ntok == 0 || (zh && ntok == 1)) {
        ++i;
        continue;
      }
      int32_t cls = s->ctxt_class;
      int32_t w = QNTP_disambiguation_word_disam_n(s, run.c_str(), &cls, fin, ja ? 1 : 0);
      uint32_t next = i + 1;
      if (!s->compound) {
        QNTP_dystr_replace(s->work, norm, -1);
        uint32_t k = i + 1;
        // Pulls in following tokens until the text has as many characters as the word found. With
        // one-character tokens and w = 3, two neighbours are taken in, their norm texts are
        // emptied and the walk resumes at i + 3.
        while (w > 0 && count_chars(QNTP_dystr_cstr(s->work)) < static_cast<uint32_t>(w) &&
               k < i + ntok) {
          QNTP_toxtoken *u = tok_at(tokens, k);
          QNTP_dystr_append(s->work, str(QNTP_toxtoken_getnorm(u)), -1);
          QNTP_toxtoken_set_norm(u, "", 0);
          // This replaces the class set by the search, because punctuation or a break inside the
          // merged tokens is what the next word really follows.
          if (*str(QNTP_toxtoken_getpstpunc(u)) || strong_break(u))
            s->ctxt_class = trailing_class(QNTP_toxtoken_getpstpunc(u));
          ++k;
        }
        // Must happen before japanese_tags, which reads the norm text from the token and uses
        // s->work as scratch space.
        QNTP_toxtoken_set_norm(start, QNTP_dystr_cstr(s->work), -1);
        if (w > 0 && ja && !(flag & 16)) japanese_tags(s, start);
        next = k;
      } else if (w > 0 && count_chars(str(QNTP_toxtoken_getnorm(start))) > static_cast<uint32_t>(w)) {
        split_compound(s, start);
      }
      // Read again because the joining or splitting above has changed the token's text.
      norm = str(QNTP_toxtoken_getnorm(start));
      // If the token is longer than the word found, or punctuation or a break ended the run at its
      // first token, the next word starts with a fresh context and no previous part of speech.
      if ((w > 0 && count_chars(norm) > static_cast<uint32_t>(w)) || stopped_first) {
        bool marked = *str(QNTP_toxtoken_getpstpunc(start)) || strong_break(start);
        s->ctxt_class = (w == 1 && marked) ? trailing_class(QNTP_toxtoken_getpstpunc(start)) : 0;
        QNTP_dystr_clear(s->prev_pos);
      }
      i = next;
    }
  } catch (...) {
    // A failed allocation leaves the tokens as far as they were changed.
  }
  return tokens;
}

int QNTP_disam_test(void) { return -1; }

}  // extern "C"
