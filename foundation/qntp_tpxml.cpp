#include "foundation/qntp_tpxml.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_pcre_internal.h"
#include "foundation/qntp_tpxml_internal.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_voidparray.h"

// The two character classes of names: XML's NameStartChar, and the same with "-", "." and the
// digits (no U+00B7, U+0300-U+036F or U+203F-U+2040).
#define QN_XML_NAME_RANGES                                                                     \
  "\\x{C0}-\\x{D6}\\x{D8}-\\x{F6}\\x{F8}-\\x{2FF}\\x{370}-\\x{37D}\\x{37F}-\\x{1FFF}\\x{200C}-" \
  "\\x{200D}\\x{2070}-\\x{218F}\\x{2C00}-\\x{2FEF}\\x{3001}-\\x{D7FF}\\x{F900}-\\x{FDCF}"       \
  "\\x{FDF0}-\\x{FFFD}\\x{10000}-\\x{EFFFF}]"
#define QN_NS "[a-zA-Z_:" QN_XML_NAME_RANGES
#define QN_NC "[-a-zA-Z0-9._:" QN_XML_NAME_RANGES
#define QN_PI "<\\?([^?]*(\\?[^>])?)*\\?>"

namespace {

const char *const kPatterns[QNTP_TPXML_NO_REGEXES] = {
    "^(<!--)",
    "^(-->)",
    "^(<!\\[CDATA\\[)",
    "^(\\]\\]>)",
    "^(" QN_PI ")",
    "^(<!DOCTYPE[\\n\\r\\s]+(" QN_NS QN_NC "*)[\\s\\n\\r]+(SYSTEM[\\s\\n\\r]+(\"[^\"]*\"|'[^']*')"
    "|PUBLIC[\\s\\n\\r]+(\"[-\\s\\r\\na-zA-Z0-9'()+,./:=?;!*#@$_%]*\"|'[-\\s\\r\\na-zA-Z0-9()+,./:=?;!*#@$_%]*'|)"
    "[\\s\\n\\r]+(\"[^\"]*\"|'[^']*'))?[\\s\\n\\r]*(\\[[\\s\\n\\r]*(<![^>]*(\"[^\"]*\"|'[^']*')?"
    "[\\s\\n\\r]*>[\\s\\n\\r]*|" QN_PI "[\\s\\n\\r]*|%\\w+;[\\s\\n\\r]*)*\\])?[\\s\\n\\r]*>)",
    "(^<" QN_NS QN_NC "*(\\s+" QN_NS QN_NC "*[\\n\\r\\s]*=[\\n\\r\\s]*[\\\"][^\\\"]*[\\\"]|\\s+" QN_NS
    QN_NC "*[\\n\\r\\s]*=[\\n\\r\\s]*[\\'][^\\']*[\\'])*[\\n\\r\\s]*/\\s*>)",
    "(^</" QN_NS QN_NC "*[\\n\\r\\s]*>)",
    "(^<" QN_NS QN_NC "*([\\n\\r\\s]+" QN_NS QN_NC "*[\\n\\r\\s]*=[\\n\\r\\s]*[\\\"][^\\\"]*[\\\"]|"
    "[\\n\\r\\s]+" QN_NS QN_NC "*[\\n\\r\\s]*=[\\n\\r\\s]*[\\'][^\\']*[\\'])*[\\n\\r\\s]*>)",
    "(^<[a-zA-Z_][-a-zA-Z0-9_]*([\\n\\r\\s]+[a-zA-Z_][-a-zA-Z0-9_]*[\\n\\r\\s]*=[\\n\\r\\s]*[\\'\\\"]"
    "[^\\'\\\"]*[\\'\\\"]|[\\n\\r\\s]+[a-zA-Z_][-a-zA-Z0-9_]*[\\n\\r\\s]*=[^\\n\\r\\s\\'\\\">]*|"
    "[\\n\\r\\s]+[a-zA-Z_][-a-zA-Z0-9_]*[\\n\\r\\s]*)*[\\n\\r\\s]*>)",
    "^&(\\#?\\w+);",
    "(^[\\h\\v]+)",
    "(^[^\\h\\v<>&\\]-]+)",
    "^([<>&\\]-])",
    "^([\\v]+)",
    "^([\\h]+)",
    "^([-+=/@])",
};

// Every run is bounded: a legitimate start tag of 120 KB needs about 2 steps per byte, while the
// lenient tag pattern on "<a" and a few hundred " b  " would backtrack without end.
const unsigned long kMatchLimit = 500000;
// Only used when the library cannot compile to machine code: its interpreter recurses on the
// caller's stack (some 500 bytes a level), which must stay safe on small thread stacks.
const unsigned long kRecursionLimit = 150;
const int kJitStackStart = 32 * 1024;
const int kJitStackMax = 8 * 1024 * 1024;

// One pattern stack per thread, so that the shared table can be used by any number of threads.
const pcre_jit_callback jit_stack_for_thread = qn::tp::thread_jit_stack<kJitStackStart, kJitStackMax>;

struct Table {
  pcre *re[QNTP_TPXML_NO_REGEXES + 1] = {};
  pcre_extra *extra[QNTP_TPXML_NO_REGEXES + 1] = {};
  uint32_t sz[QNTP_TPXML_NO_REGEXES + 1] = {};

  void build() {
    for (int i = 0; i < QNTP_TPXML_NO_REGEXES; ++i) {
      const char *err = nullptr;
      int erroff = 0;
      int options = PCRE_UTF8 | (i == QNTP_TPXML_XMLDoctype ? PCRE_DOTALL : 0);
      pcre *re_i = pcre_compile(kPatterns[i], options, &err, &erroff, nullptr);
      if (!re_i) continue;  // a slot left empty never matches
      pcre_extra *ex = pcre_study(re_i, PCRE_STUDY_JIT_COMPILE, &err);
      if (!ex) ex = static_cast<pcre_extra *>(QNTP_calloc(1, sizeof(pcre_extra)));
      if (!ex) {
        pcre_free(re_i);
        continue;
      }
      int jit = 0;
      pcre_fullinfo(re_i, ex, PCRE_INFO_JIT, &jit);
      if (jit) pcre_assign_jit_stack(ex, jit_stack_for_thread, nullptr);
      ex->flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
      ex->match_limit = kMatchLimit;
      ex->match_limit_recursion = kRecursionLimit;
      size_t size = 0;
      pcre_fullinfo(re_i, nullptr, PCRE_INFO_SIZE, &size);
      re[i] = re_i;
      extra[i] = ex;
      sz[i] = static_cast<uint32_t>(size);
    }
  }
};

// Built on first use; the language makes the first call thread-safe. Never freed: tokenizers and
// the token stages read it until the process ends.
Table *make_table() {
  Table *table = new (std::nothrow) Table();
  if (table) table->build();
  return table;
}

const Table &shared_table() {
  static const Table *table = make_table();
  static const Table no_table;  // only when memory ran out: every slot empty, nothing matches
  return table ? *table : no_table;
}

int exec_pattern(const pcre *re, const pcre_extra *ex, const char *s, int n, int *ov, int ovn) {
  if (!re) return PCRE_ERROR_NOMATCH;
  int rc = pcre_exec(re, ex, s, n, 0, PCRE_NO_UTF8_CHECK, ov, ovn);
  // A limit reached (steps, stack, recursion) is no match, as is every other failure.
  return rc > 0 ? rc : (rc == 0 ? 1 : PCRE_ERROR_NOMATCH);
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Longest prefix of at most max bytes of s[0..n) that ends on a character boundary.
int64_t cut_utf8(const char *s, int64_t n, int64_t max) {
  if (n <= max) return n;
  int64_t k = max;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return k;
}

// Is s[0..n) the beginning of a sequence that more input could still complete?
bool incomplete_sequence(const char *s, int64_t n) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0xC2 || c > 0xF4) return false;
  int64_t need = trailingBytesForUTF8[c] + 1;
  if (n >= need) return false;
  for (int64_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
  return true;
}

}  // namespace

struct QNTP_tpxml {
  QNTP_dystr *tag_name;
  QNTP_voidparray *attributes;
  QNTP_dystrarray *keys;
  QNTP_dystrarray *values;
  uint32_t context_size;
  uint32_t owns_patterns;
  pcre *const *patterns;
  uint32_t in_comment;
  uint32_t in_cdata;
  QNTP_dystr *pending;
  void *user;
  QNTP_tpxml_chardata_handler on_chardata;
  QNTP_tpxml_entity_handler on_entity;
  QNTP_tpxml_start_handler on_start;
  QNTP_tpxml_end_handler on_end;
  QNTP_tpxml_cdata_handler on_cdata_start;
  QNTP_tpxml_cdata_handler on_cdata_end;
  // Beyond the record's documented fields: the run settings of the patterns, and the guard
  // against a handler feeding or resetting the tokenizer that is calling it.
  pcre_extra *const *extras;
  const uint32_t *sizes;
  uint8_t busy;
  uint8_t reset_requested;
  // Offsets of the attribute texts in the key and value stores, while a tag is read.
  QNTP_array *offsets;
  // Leading bytes of the pending input already known to be valid UTF-8, so that input left
  // for the next piece is not checked again.
  int64_t valid_prefix;
};

namespace {

void chardata(QNTP_tpxml *t, const char *s, int n) {
  if (t->on_chardata) t->on_chardata(t->user, s, n);
}

// Reads the name of a tag token; returns its full length (the attribute text starts after it).
int64_t read_tag_name(QNTP_tpxml *t, const char *tok, int64_t len) {
  int64_t i = 0;
  if (i < len && tok[i] == '<') ++i;
  if (i < len && tok[i] == '/') ++i;
  int64_t start = i;
  while (i < len && !is_ws(tok[i]) && tok[i] != 0) ++i;
  int64_t end = i;
  if (end > start && tok[end - 1] == '>') --end;
  if (end > start && tok[end - 1] == '/') --end;
  int64_t n = end - start;
  QNTP_dystr_replace(t->tag_name, tok + start, cut_utf8(tok + start, n, QNTP_TPXML_MAX_NAME));
  return n;
}

// Reads the attributes into the stores and builds the list. The list's pointers are taken only
// after every text is stored, so a store that grew in between leaves none of them dangling.
void read_attributes(QNTP_tpxml *t, const char *text, int64_t len) {
  QNTP_voidparray_clear(t->attributes);
  QNTP_dystrarray_clear(t->keys, 0);
  QNTP_dystrarray_clear(t->values, 0);
  QNTP_array_clear(t->offsets);
  const char *pos = text;
  const char *end = text + (len > 0 ? len : 0);
  while (pos < end) {
    const char *key, *value;
    int klen, vlen;
    const char *next = QNTP_get_keyval(pos, static_cast<int>(end - pos), &key, &klen, &value, &vlen);
    if (!next) break;
    uint32_t offs[2] = {t->keys->count + 1, t->values->count + 1};
    if (!QNTP_dystrarray_add(t->keys, key, cut_utf8(key, klen, QNTP_TPXML_MAX_NAME)) ||
        !QNTP_dystrarray_add(t->values, value, cut_utf8(value, vlen, QNTP_TPXML_MAX_VALUE)) ||
        !QNTP_array_append(t->offsets, offs, 2))
      break;
    pos = next;
  }
  uint32_t n = QNTP_array_sz(t->offsets) / 2;
  const uint32_t *offs = static_cast<const uint32_t *>(t->offsets->data);
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_voidparray_add(t->attributes, static_cast<char *>(t->keys->data) + offs[2 * i]);
    QNTP_voidparray_add(t->attributes, static_cast<char *>(t->values->data) + offs[2 * i + 1]);
  }
  QNTP_voidparray_add(t->attributes, nullptr);
}

const char *const kNoAttributes[1] = {nullptr};

const char **attribute_list(QNTP_tpxml *t) {
  const char **list = static_cast<const char **>(t->attributes->data);
  // The list ends with NULL unless memory ran out while it was built.
  uint32_t n = QNTP_voidparray_sz(t->attributes);
  if (!list || n == 0 || list[n - 1] != nullptr) return const_cast<const char **>(kNoAttributes);
  return list;
}

// The next occurrence of a marker at or after a position, remembered for the rest of the pass:
// the pass only moves forward over a buffer that does not change, so each byte is searched once.
struct NextMarker {
  const char *marker;
  size_t n;
  int64_t at;  // -2 not searched yet, -1 none left
  int64_t find(const char *buf, int64_t size, int64_t pos) {
    if (at == -1 || at >= pos) return at;
    const void *hit = memmem(buf + pos, static_cast<size_t>(size - pos), marker, n);
    at = hit ? static_cast<const char *>(hit) - buf : -1;
    return at;
  }
};

// The three catch-all patterns read on ASCII, as the library would: 1 with the match's length,
// 0 for no match, -1 when the run meets a byte past ASCII (which \\h and \\v may take) or grows
// long, for the library to decide. ASCII's horizontal spaces are tab and space, its vertical ones
// line feed to carriage return; a text run stops at them and at < > & ] -.
int ascii_tail(int slot, const unsigned char *s, int n, int64_t *len) {
  auto space = [](unsigned char c) { return c == '\t' || c == ' ' || (c >= 0x0A && c <= 0x0D); };
  auto mark = [](unsigned char c) { return c == '<' || c == '>' || c == '&' || c == ']' || c == '-'; };
  const int kLongest = 65536;
  if (n < 1 || s[0] >= 0x80) return -1;
  if (slot == QNTP_TPXML_XMLChar) {
    if (!mark(s[0])) return 0;
    *len = 1;
    return 1;
  }
  bool ws = slot == QNTP_TPXML_Whitespace;
  auto takes = [&](unsigned char c) { return ws ? space(c) : !space(c) && !mark(c); };
  if (!takes(s[0])) return 0;
  int i = 1;
  while (i < n && i < kLongest && s[i] < 0x80 && takes(s[i])) ++i;
  if (i < n && (i >= kLongest || s[i] >= 0x80)) return -1;
  *len = i;
  return 1;
}

// Classes of ASCII bytes as the tag patterns see them: a name's first byte, its other bytes, and
// the library's \\s (tab, line feed, vertical tab, form feed, carriage return and space).
enum : uint8_t { kTagNameStart = 1, kTagName = 2, kTagSpace = 4 };

struct TagClasses {
  uint8_t of[256] = {};
  constexpr TagClasses() {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = kTagNameStart | kTagName;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = kTagNameStart | kTagName;
    of['_'] = of[':'] = kTagNameStart | kTagName;
    for (int c = '0'; c <= '9'; ++c) of[c] = kTagName;
    of['-'] = of['.'] = kTagName;
    for (int c = '\t'; c <= '\r'; ++c) of[c] = kTagSpace;
    of[' '] = kTagSpace;
  }
};

constexpr TagClasses kTagClasses;

}  // namespace

namespace qn::tp {

// The empty, close and open tag patterns read on a tag whose names and white space are ASCII, as
// the library would read them: every part of those patterns is taken by the first way that fits
// (a name's class stops where its next byte cannot follow, a value at its first closing quote), so
// one pass forward finds the match the library finds. Anything else (a name byte past ASCII, a
// tag the three patterns refuse, a tag long enough to near the match limit) is left to the
// library, which then tries the patterns in their order as before.
int tpxml_ascii_tag(const char *text, int64_t n, int64_t *len) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  const uint8_t *cls = kTagClasses.of;
  const int64_t kLongest = 32768;
  if (n > kLongest) n = kLongest;
  if (n < 3 || s[0] != '<') return -1;
  int64_t i = 1;
  auto spaces = [&] {
    while (i < n && (cls[s[i]] & kTagSpace)) ++i;
  };
  auto name = [&] {
    if (i >= n || !(cls[s[i]] & kTagNameStart)) return false;
    ++i;
    while (i < n && (cls[s[i]] & kTagName)) ++i;
    return true;
  };
  if (s[1] == '/') {
    ++i;
    if (!name()) return -1;
    spaces();
    if (i >= n || s[i] != '>') return -1;
    *len = i + 1;
    return QNTP_TPXML_XMLClose;
  }
  if (!name()) return -1;
  for (;;) {
    int64_t gap = i;
    spaces();
    if (i >= n) return -1;
    if (s[i] == '>') {
      *len = i + 1;
      return QNTP_TPXML_XMLOpen;
    }
    if (s[i] == '/') {
      ++i;
      spaces();
      if (i >= n || s[i] != '>') return -1;
      *len = i + 1;
      return QNTP_TPXML_XMLEmpty;
    }
    if (i == gap || !name()) return -1;  // an attribute follows white space
    spaces();
    if (i >= n || s[i] != '=') return -1;
    ++i;
    spaces();
    if (i >= n || (s[i] != '"' && s[i] != '\'')) return -1;
    const void *quote = memchr(s + i + 1, s[i], static_cast<size_t>(n - i - 1));
    if (!quote) return -1;
    i = static_cast<const unsigned char *>(quote) - s + 1;
  }
}

}  // namespace qn::tp

namespace {

// Classifies the token at s (r valid bytes); returns its slot and length, or -1 when none
// matches. gt is the offset of the next ">" at or after s and pi that of the next "?>", or -1:
// every tag pattern needs a ">", a processing instruction its "?>".
int classify(const QNTP_tpxml *t, const char *s, int64_t r, int64_t gt, int64_t pi,
             int64_t *len) {
  int ov[30];
  int n = r > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(r);
  static const int kLt[] = {QNTP_TPXML_XMLCommentStart, QNTP_TPXML_XMLCDATAStart,
                            QNTP_TPXML_XMLHeader,       QNTP_TPXML_XMLDoctype,
                            QNTP_TPXML_XMLEmpty,        QNTP_TPXML_XMLClose,
                            QNTP_TPXML_XMLOpen,         QNTP_TPXML_HTMLOpen};
  static const int kTail[] = {QNTP_TPXML_Whitespace, QNTP_TPXML_Text, QNTP_TPXML_XMLChar};
  // Each pattern before the three catch-alls begins with a fixed byte: trying only those that
  // can match keeps the first-match order while sparing most runs.
  int first[8];
  int nfirst = 0;
  switch (s[0]) {
    case '<':
      // A tag that begins with a name or "</" can match none of the patterns before the three tag
      // patterns, which are read here at once when they can be.
      if (r > 1 && (s[1] == '/' || (kTagClasses.of[static_cast<unsigned char>(s[1])] & kTagNameStart))) {
        int slot = qn::tp::tpxml_ascii_tag(s, r, len);
        if (slot >= 0) return slot;
      }
      for (int slot : kLt) {
        if (slot >= QNTP_TPXML_XMLHeader && gt < 2) continue;
        if (slot == QNTP_TPXML_XMLHeader && pi < 2) continue;
        first[nfirst++] = slot;
      }
      break;
    case '-': first[nfirst++] = QNTP_TPXML_XMLCommentEnd; break;
    case ']': first[nfirst++] = QNTP_TPXML_XMLCDATAEnd; break;
    case '&': first[nfirst++] = QNTP_TPXML_XMLEntity; break;
    default: break;
  }
  for (int k = 0; k < nfirst + 3; ++k) {
    int slot = k < nfirst ? first[k] : kTail[k - nfirst];
    if (k >= nfirst && t->patterns[slot]) {
      int64_t l = 0;
      int got = ascii_tail(slot, reinterpret_cast<const unsigned char *>(s), n, &l);
      if (got == 0) continue;
      if (got == 1) {
        *len = l;
        return slot;
      }
    }
    if (exec_pattern(t->patterns[slot], t->extras[slot], s, n, ov, 30) < 0) continue;
    int64_t end = ov[1];
    if (end <= 0) continue;
    // Round up to whole sequences (the subject is valid, so this only guards the bound).
    int64_t l = 0;
    while (l < end && l < r) l += trailingBytesForUTF8[static_cast<unsigned char>(s[l])] + 1;
    *len = l < r ? l : r;
    return slot;
  }
  return -1;
}

// The tokenizing pass over buf[0..size). limit > 0: stop once that many bytes are consumed.
// final: bytes that more input could turn into a whole character count as invalid.
int64_t tokenize(QNTP_tpxml *t, const char *buf, int64_t size, int64_t limit, bool final,
                 int64_t *valid_run_end) {
  int64_t pos = 0;
  int64_t valid_end = -1;  // end of the valid run that starts at or before pos
  NextMarker gt = {">", 1, -2};
  NextMarker pi_end = {"?>", 2, -2};
  NextMarker cdata_end = {"]]>", 3, -2};
  NextMarker comment_end = {"-->", 3, -2};
  while (pos < size && !t->reset_requested) {
    if (limit > 0 && pos >= limit) break;
    if (valid_end < pos) {
      int64_t from = pos < t->valid_prefix && t->valid_prefix <= size ? t->valid_prefix : pos;
      int32_t code = 0;
      int64_t rest = size - from;
      int32_t n = rest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(rest);
      int32_t off = n > 0 ? QNTP_check_utf8(buf + from, n, &code) : -1;
      valid_end = off < 0 ? from + n : from + off;
    }
    if (valid_end == pos) {
      if (!final && incomplete_sequence(buf + pos, size - pos)) break;
      // Report the fault, then pass over the bad byte and the continuation bytes after it,
      // which cannot begin a character either; the next byte starts afresh.
      chardata(t, buf + pos, 0);
      int64_t skip = 1;
      while (pos + skip < size && (static_cast<unsigned char>(buf[pos + skip]) & 0xC0) == 0x80)
        ++skip;
      pos += skip;
      valid_end = -1;
      continue;
    }
    const char *s = buf + pos;
    int64_t r = valid_end - pos;
    // Offsets from pos of the next markers that lie wholly inside the valid run, or -1.
    auto within = [&](NextMarker &m, int64_t room) {
      int64_t at = m.find(buf, size, pos);
      return at < 0 || at + room > valid_end ? -1 : at - pos;
    };
    int64_t len = 0;
    int64_t gt_off = s[0] == '<' ? within(gt, 1) : -1;
    int64_t pi_off = s[0] == '<' && s[1 < r ? 1 : 0] == '?' ? within(pi_end, 2) : -1;
    int kind = classify(t, s, r, gt_off, pi_off, &len);
    if (kind == QNTP_TPXML_XMLCDATAEnd && !t->in_cdata) kind = QNTP_TPXML_Text;
    if (kind == QNTP_TPXML_XMLCommentEnd && !t->in_comment) kind = QNTP_TPXML_Text;
    if (kind < 0) {
      // Unreachable on valid text, since the last three patterns take any character; should a
      // run fail anyway, one character goes out as text rather than stalling here.
      kind = QNTP_TPXML_Text;
      len = trailingBytesForUTF8[static_cast<unsigned char>(s[0])] + 1;
      if (len > r) len = r;
    }
    // Inside a section, everything up to its end marker goes at once, when the marker lies in
    // the valid run and does not end it exactly (so a marker at the very end of the pending
    // input leaves the content token by token).
    if (t->in_cdata && kind != QNTP_TPXML_XMLCDATAEnd) {
      int64_t p = within(cdata_end, 4);
      if (p > 0) len = p;
      chardata(t, s, static_cast<int>(len));
    } else if (t->in_comment && kind != QNTP_TPXML_XMLCommentEnd) {
      int64_t p = within(comment_end, 4);
      if (p > 0) len = p;
    } else {
      switch (kind) {
        case QNTP_TPXML_XMLEntity:
          if (t->on_entity) t->on_entity(t->user, s, static_cast<int>(len));
          break;
        case QNTP_TPXML_Whitespace:
        case QNTP_TPXML_Text:
        case QNTP_TPXML_XMLChar: chardata(t, s, static_cast<int>(len)); break;
        case QNTP_TPXML_XMLCommentStart: t->in_comment = 1; break;
        case QNTP_TPXML_XMLCommentEnd: t->in_comment = 0; break;
        case QNTP_TPXML_XMLCDATAStart:
          t->in_cdata = 1;
          if (t->on_cdata_start) t->on_cdata_start(t->user);
          break;
        case QNTP_TPXML_XMLCDATAEnd:
          t->in_cdata = 0;
          if (t->on_cdata_end) t->on_cdata_end(t->user);
          break;
        case QNTP_TPXML_XMLOpen:
        case QNTP_TPXML_XMLEmpty: {
          int64_t n = read_tag_name(t, s, len);
          read_attributes(t, s + n + 1, len - n - 1);
          const char *name = QNTP_dystr_cstr(t->tag_name);
          if (t->on_start) t->on_start(t->user, name, attribute_list(t));
          if (kind == QNTP_TPXML_XMLEmpty && t->on_end) t->on_end(t->user, name);
          break;
        }
        case QNTP_TPXML_XMLClose:
          read_tag_name(t, s, len);
          if (t->on_end) t->on_end(t->user, QNTP_dystr_cstr(t->tag_name));
          break;
        default: break;  // declarations, instructions and lenient tags pass silently
      }
    }
    pos += len;
  }
  *valid_run_end = valid_end;
  return pos;
}

}  // namespace

extern "C" {

pcre *const *QNTP_tpxml_shared_regexes(void) { return shared_table().re; }

const uint32_t *QNTP_tpxml_shared_regexes_sz(void) { return shared_table().sz; }

int QNTP_tpxml_regex_exec(int slot, const char *subject, int length, int *ovector, int ovecsize) {
  if (slot < 0 || slot >= QNTP_TPXML_NO_REGEXES || !subject || length < 0) return PCRE_ERROR_NOMATCH;
  const Table &tb = shared_table();
  if (!tb.re[slot]) return PCRE_ERROR_NOMATCH;
  return pcre_exec(tb.re[slot], tb.extra[slot], subject, length, 0, PCRE_NO_UTF8_CHECK, ovector,
                   ovecsize);
}

QNTP_tpxml *QNTP_tpxml_new(void) {
  QNTP_tpxml *t = static_cast<QNTP_tpxml *>(QNTP_calloc(1, sizeof(QNTP_tpxml)));
  if (!t) return nullptr;
  t->tag_name = QNTP_dystr_newcustom(nullptr, 0, 32, 32);
  t->attributes = QNTP_voidparray_newcustom(20, 8, 20);
  t->keys = QNTP_dystrarray_newcustom(0, 640, 2, 32, 640);
  t->values = QNTP_dystrarray_newcustom(0, 327680, 2, 16384, 327680);
  t->pending = QNTP_dystr_newcustom(nullptr, 32768, 8, 32768);
  t->offsets = QNTP_array_new(8, 40, sizeof(uint32_t), 0);
  t->context_size = QNTP_TPXML_DEFAULT_CONTEXT;
  // Every tokenizer reads the one shared compiled table instead of compiling its own copy.
  const Table &tb = shared_table();
  t->owns_patterns = 0;
  t->patterns = tb.re;
  t->extras = tb.extra;
  t->sizes = tb.sz;
  if (!t->tag_name || !t->attributes || !t->keys || !t->values || !t->pending || !t->offsets) {
    QNTP_tpxml_delete(t);
    return nullptr;
  }
  return t;
}

void QNTP_tpxml_delete(QNTP_tpxml *t) {
  if (!t) return;
  QNTP_dystr_delete(t->tag_name);
  QNTP_voidparray_delete(t->attributes);
  QNTP_dystrarray_delete(t->keys);
  QNTP_dystrarray_delete(t->values);
  QNTP_dystr_delete(t->pending);
  QNTP_array_delete(t->offsets);
  QNTP_free(t);
}

void QNTP_tpxml_reset(QNTP_tpxml *t) {
  if (!t) return;
  t->in_comment = 0;
  t->in_cdata = 0;
  if (t->busy) {
    // Called from a handler: the pass still reads the pending input, so it stops first and the
    // parse empties the input on its way out.
    t->reset_requested = 1;
    return;
  }
  QNTP_dystr_clear(t->pending);
  t->valid_prefix = 0;
}

void QNTP_tpxml_set_userdata(QNTP_tpxml *t, void *user) {
  if (t) t->user = user;
}

void QNTP_tpxml_set_element_handler(QNTP_tpxml *t, QNTP_tpxml_start_handler start,
                                    QNTP_tpxml_end_handler end) {
  if (!t) return;
  t->on_start = start;
  t->on_end = end;
}

void QNTP_tpxml_set_character_data_handler(QNTP_tpxml *t, QNTP_tpxml_chardata_handler h) {
  if (t) t->on_chardata = h;
}

void QNTP_tpxml_set_entity_handler(QNTP_tpxml *t, QNTP_tpxml_entity_handler h) {
  if (t) t->on_entity = h;
}

void QNTP_tpxml_set_cdata_section_handler(QNTP_tpxml *t, QNTP_tpxml_cdata_handler start,
                                          QNTP_tpxml_cdata_handler end) {
  if (!t) return;
  t->on_cdata_start = start;
  t->on_cdata_end = end;
}

void QNTP_tpxml_set_context_size(QNTP_tpxml *t, uint32_t n) {
  if (t) t->context_size = n;
}

int QNTP_tpxml_parse(QNTP_tpxml *t, const char *text, int length, int final) {
  if (!t || !t->patterns || t->busy) return 0;
  int64_t n = length;
  if (n < 0) n = text ? static_cast<int64_t>(strlen(text)) : 0;
  if (!text) n = 0;
  if (n > 0 && !QNTP_dystr_append(t->pending, text, n)) return 0;
  t->busy = 1;
  const char *buf = QNTP_dystr_cstr(t->pending);
  int64_t size = QNTP_dystr_sz(t->pending);
  int64_t valid_end = 0;
  if (final) {
    tokenize(t, buf, size, 0, true, &valid_end);
    QNTP_dystr_clear(t->pending);
    t->valid_prefix = 0;
  } else {
    int64_t r = size - static_cast<int64_t>(t->context_size);
    if (r > 0) {
      int64_t used = tokenize(t, buf, size, r, false, &valid_end);
      QNTP_dystr_delete_upto(t->pending, used);
      t->valid_prefix = valid_end > used ? valid_end - used : 0;
    }
  }
  t->busy = 0;
  if (t->reset_requested) {
    t->reset_requested = 0;
    QNTP_dystr_clear(t->pending);
    t->valid_prefix = 0;
  }
  return 1;
}

pcre *const *QNTP_tpxml_get_regexs(const QNTP_tpxml *t) { return t ? t->patterns : nullptr; }

int QNTP_tpxml_get_no_compiled_regexs(const QNTP_tpxml *t) {
  if (!t || !t->patterns) return 0;
  int n = 0;
  while (t->patterns[n]) ++n;
  return n;
}

uint32_t QNTP_tpxml_get_compiled_regex_sz(const QNTP_tpxml *t, int i) {
  if (i < 0 || i >= QNTP_tpxml_get_no_compiled_regexs(t)) return 0;
  return t->sizes[i];
}

void QNTP_tpxml_get_compiled_regex(const QNTP_tpxml *t, int i, QNTP_fixedbuf *out) {
  uint32_t sz = QNTP_tpxml_get_compiled_regex_sz(t, i);
  if (sz == 0 || !out || !out->data) return;
  memcpy(out->data, t->patterns[i], sz);
}

const char *QNTP_get_keyval(const char *text, int length, const char **key, int *key_length,
                            const char **value, int *value_length) {
  if (!text) return nullptr;
  int64_t n = length < 0 ? static_cast<int64_t>(strlen(text)) : length;
  const char *p = text;
  const char *end = text + n;
  while (p < end && is_ws(*p)) ++p;
  const char *k = p;
  while (p < end && *p != '=' && *p != 0) ++p;
  if (p >= end || *p != '=') return nullptr;
  const char *kend = k;
  while (kend < p && !is_ws(*kend)) ++kend;
  ++p;
  while (p < end && is_ws(*p)) ++p;
  if (p >= end || (*p != '"' && *p != '\'')) return nullptr;
  char q = *p++;
  const char *v = p;
  while (p < end && *p != q && *p != 0) ++p;
  if (p >= end) return nullptr;  // no closing quote before the end of the text
  if (key) *key = k;
  if (key_length) *key_length = static_cast<int>(kend - k);
  if (value) *value = v;
  if (value_length) *value_length = static_cast<int>(p - v);
  return p + 1;
}

// Printing handlers of the test driver.
static int test_start(void *, const char *name, const char **atts) {
  QNTP_dump_printf("TAGOPEN:%s\n", name);
  for (int i = 0; atts && atts[i]; i += 2) {
    QNTP_dump_printf("KEY:%s\n", atts[i]);
    QNTP_dump_printf("VAL:'%s'\n", atts[i + 1]);
  }
  return 1;
}

static int test_end(void *, const char *name) {
  QNTP_dump_printf("TAGCLOSE:%s\n", name);
  return 1;
}

static int test_data(void *, const char *text, int n) {
  QNTP_dump_write("DATA[", -1);
  if (n > 0) QNTP_dump_write(text, static_cast<size_t>(n));
  QNTP_dump_write("]\n", -1);
  return 1;
}

void QNTP_tpxml_test(const char *path, uint32_t block) {
  QNTP_tpxml *t = QNTP_tpxml_new();
  if (!t) return;
  QNTP_tpxml_set_element_handler(t, test_start, test_end);
  QNTP_tpxml_set_character_data_handler(t, test_data);
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f) {
    QNTP_dump_printf("Can't find input file exiting : %s\n", path ? path : "(null)");
    QNTP_tpxml_delete(t);
    return;
  }
  if (block == 0 || block > 0x7FFFFFFF) block = 4096;
  char *buf = static_cast<char *>(QNTP_calloc(1, block));
  if (buf) {
    for (;;) {
      size_t got = fread(buf, 1, block, f);
      if (got < block) {
        QNTP_tpxml_parse(t, buf, static_cast<int>(got), 1);
        break;
      }
      QNTP_tpxml_parse(t, buf, static_cast<int>(got), 0);
    }
  }
  fclose(f);
  QNTP_dump_flush();
  QNTP_free(buf);
  QNTP_tpxml_delete(t);
}

}  // extern "C"
