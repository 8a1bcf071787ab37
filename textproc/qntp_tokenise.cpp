#include "textproc/qntp_tokenise.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_utf8_normalise.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char *const kName = "tokenise";
const char *const kDefaultAppTags[] = {"voice", "metadata", "audio", ""};
const char *const kServerAppTags[] = {"lexicon", "audio", ""};
const char *const kSlotNames[] = {"XMLCommentStart", "XMLCommentEnd", "XMLCDATAStart",
                                  "XMLCDATAEnd",     "XMLHeader",     "XMLDoctype",
                                  "XMLEmpty",        "XMLClose",      "XMLOpen",
                                  "HTMLOpen",        "XMLEntity",     "Whitespace",
                                  "Text",            "XMLChar"};
const char kFinalMark[] = "<mark name=\"qndr_final\"/>";

// Bytes of new input the encoding guess wants before it trusts its counts.
const int64_t kGuessBytes = 256;

// Elements open at once, at most. Every application tag closes and reopens what is open, and
// every word of a phrase is written inside it, so the depth multiplies the cost of the whole
// text; as XML readers do, deeper start tags are dropped (with their end tags), once warned.
const size_t kMaxDepth = 64;

// Per-tokeniser bookkeeping that callers never need: the start of input bytes that have not yet
// been through the encoding repair (everything before it is valid UTF-8), the open start tags as
// written, innermost last, and the start tags dropped past the depth limit whose end tags are
// still to come.
struct Private {
  int64_t raw_start = 0;
  // Leading input bytes already found valid UTF-8: the check of what the patterns may read
  // resumes there instead of reading the whole held input again at every pass (an application
  // tag ends a pass, and the input held may be most of a long text).
  int64_t checked = 0;
  std::vector<std::string> open;
  int64_t dropped = 0;
  bool depth_warned = false;
};

// The private part lives right behind the public record, in the same allocation.
struct Record {
  QNTP_tokenise pub;
  Private priv;
};

Private &priv(QNTP_tokenise *tk) { return reinterpret_cast<Record *>(tk)->priv; }

int64_t size_of(const QNTP_dystr *s) { return static_cast<int64_t>(QNTP_dystr_sz(s)); }

int64_t count_chars(const char *s, int64_t n) {
  int64_t c = 0;
  for (int64_t i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++c;
  return c;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// XML 1.0 forbids these characters anywhere in a document.
bool is_bad_char(uint32_t cp) {
  if (cp <= 0x08 || cp == 0x0B || cp == 0x0C || (cp >= 0x0E && cp <= 0x1F)) return true;
  if (cp >= 0xD800 && cp <= 0xDFFF) return true;
  return cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
}

// Length of the valid UTF-8 character at s (n bytes available) and its code point; 0 when the
// bytes there are not one.
int utf8_char(const char *s, int64_t n, uint32_t *cp) {
  int32_t code = 0;
  int32_t len = QNTP_u8_seqlen(s);
  if (len < 1 || len > 4 || len > n) return 0;
  if (QNTP_check_utf8(s, len, &code) != -1) return 0;
  if (!QNTP_utf82unicode(cp, s)) return 0;
  return len;
}

// First invalid byte of s[from, n), or n.
int64_t first_invalid(const char *s, int64_t from, int64_t n) {
  if (from >= n) return n;
  int64_t span = n - from;
  int32_t piece = span > 0x7FFFFFF0 ? 0x7FFFFFF0 : static_cast<int32_t>(span);
  int32_t code = 0;
  int32_t at = QNTP_check_utf8(s + from, piece, &code);
  return at >= 0 ? from + at : from + piece;
}

// Bytes to replace at an invalid position: the lead byte and the continuation bytes that follow
// it, so that a valid character after a broken sequence is never swallowed.
int64_t invalid_span(const char *s, int64_t n) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  int64_t t = trailingBytesForUTF8[c];
  if (c < 0xC0) return 1;
  int64_t k = 1;
  while (k <= t && k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
  return k;
}

// A numeric character reference that names a character XML allows; overlong digit strings and
// references to NUL, surrogates or control characters do not.
bool numeric_ref_ok(const char *name, int64_t n, bool *numeric) {
  *numeric = n > 0 && name[0] == '#';
  if (!*numeric) return true;
  int64_t i = 1;
  int base = 10;
  if (i < n && (name[i] == 'x' || name[i] == 'X')) {
    base = 16;
    ++i;
  }
  if (i >= n) return false;
  uint64_t v = 0;
  for (; i < n; ++i) {
    int d;
    char c = name[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
    if (v > 0x10FFFF) return false;
  }
  return !is_bad_char(static_cast<uint32_t>(v));
}

// Length of the entity reference at s when one starts there ("&name;"), else 0.
int64_t entity_at(const char *s, int64_t n) {
  if (n < 3 || s[0] != '&') return 0;
  int ov[30];
  int rc = QNTP_tpxml_regex_exec(QNTP_TPXML_XMLEntity, s, n > 512 ? 512 : static_cast<int>(n), ov,
                                 30);
  return rc > 0 ? ov[1] : 0;
}

enum RefKind { kNoRef, kGoodRef, kBadNumericRef };

RefKind classify_ref(const char *s, int64_t n, int64_t *len) {
  *len = entity_at(s, n);
  if (*len == 0) return kNoRef;
  const char *name = s + 1;
  int64_t nl = *len - 2;
  bool numeric = false;
  if (!numeric_ref_ok(name, nl, &numeric)) {
    // "&#" followed by something that is no number is ordinary text, not a reference.
    bool digits = nl > 1;
    for (int64_t i = (nl > 1 && (name[1] == 'x' || name[1] == 'X')) ? 2 : 1; i < nl; ++i)
      if (!((name[i] >= '0' && name[i] <= '9') || ((name[1] == 'x' || name[1] == 'X') &&
                                                   ((name[i] >= 'a' && name[i] <= 'f') ||
                                                    (name[i] >= 'A' && name[i] <= 'F')))))
        digits = false;
    if ((name[1] == 'x' || name[1] == 'X') && nl == 2) digits = false;
    return digits ? kBadNumericRef : kNoRef;
  }
  // A name cannot start with a digit: "&1a;" is text.
  if (!numeric && name[0] >= '0' && name[0] <= '9') return kNoRef;
  return kGoodRef;
}

// Escapes text for character data or an attribute value.
void escape_into(QNTP_dystr *out, const char *s, int64_t n) {
  int64_t i = 0;
  while (i < n) {
    char c = s[i];
    if (c == '<') {
      QNTP_dystr_append(out, "&lt;", 4);
      ++i;
    } else if (c == '>') {
      QNTP_dystr_append(out, "&gt;", 4);
      ++i;
    } else if (c == '&') {
      int64_t len = 0;
      RefKind k = classify_ref(s + i, n - i, &len);
      if (k == kGoodRef) {
        QNTP_dystr_append(out, s + i, len);
        i += len;
      } else if (k == kBadNumericRef) {
        QNTP_dystr_append(out, "_", 1);
        i += len;
      } else {
        QNTP_dystr_append(out, "&amp;", 5);
        ++i;
      }
    } else {
      uint32_t cp = 0;
      int len = utf8_char(s + i, n - i, &cp);
      if (len == 0) {
        QNTP_dystr_append(out, "_", 1);
        i += invalid_span(s + i, n - i);
      } else {
        if (is_bad_char(cp)) QNTP_dystr_append(out, "_", 1);
        else QNTP_dystr_append(out, s + i, len);
        i += len;
      }
    }
  }
}

// Copies text, replacing the characters XML forbids by repl; used where markup passes unchanged
// (white space, CDATA) so that the output stays a well-formed stretch.
void clean_into(QNTP_dystr *out, const char *s, int64_t n, const char *repl) {
  int64_t i = 0;
  while (i < n) {
    uint32_t cp = 0;
    int len = utf8_char(s + i, n - i, &cp);
    if (len == 0) {
      QNTP_dystr_append(out, repl, 1);
      i += invalid_span(s + i, n - i);
    } else {
      if (is_bad_char(cp)) QNTP_dystr_append(out, repl, 1);
      else QNTP_dystr_append(out, s + i, len);
      i += len;
    }
  }
}

bool tag_space(char c) { return is_space(c) || c == '\x0b' || c == '\x0c'; }

// Writes a start or empty tag with its attribute values escaped and repeated attributes left
// out (XML allows each name once; the first one counts). The tokenizer of the next stage
// resolves the references again, so the values it sees are unchanged. The tag matched one of
// the tag patterns, so its shape is name, then key = quoted value pairs.
void write_tag(QNTP_dystr *out, const char *s, int64_t n) {
  int64_t i = 1;
  while (i < n && !tag_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  QNTP_dystr_append(out, s, i);
  std::vector<std::string> seen;
  while (i < n) {
    int64_t ws = i;
    while (i < n && tag_space(s[i])) ++i;
    if (i >= n || s[i] == '/' || s[i] == '>' || s[i] == '"' || s[i] == '\'') {
      for (int64_t k = ws; k < n; ++k) QNTP_dystr_append(out, tag_space(s[k]) ? " " : s + k, 1);
      return;
    }
    int64_t key = i;
    while (i < n && !tag_space(s[i]) && s[i] != '=') ++i;
    std::string name(s + key, static_cast<size_t>(i - key));
    while (i < n && (tag_space(s[i]) || s[i] == '=')) ++i;
    if (i >= n) return;
    char q = s[i];
    int64_t v = ++i;
    while (i < n && s[i] != q) ++i;
    int64_t vend = i;
    if (i < n) ++i;
    bool repeated = false;
    for (const std::string &x : seen) repeated = repeated || x == name;
    if (repeated) continue;
    seen.push_back(name);
    QNTP_dystr_append(out, " ", 1);
    QNTP_dystr_append(out, name.data(), static_cast<int64_t>(name.size()));
    QNTP_dystr_append2(out, "=", 1, &q, 1);
    escape_into(out, s + v, vend - v);
    QNTP_dystr_append(out, &q, 1);
  }
}

// Name of a start, empty or close tag text: from after "<" (or "</") to the first white space,
// else to the tag's end less its last character.
void tag_name(const char *tag, int64_t len, int64_t skip, const char **name, int64_t *nlen) {
  int64_t i = skip;
  while (i < len && !is_space(tag[i]) && tag[i] != '\x0b' && tag[i] != '\x0c') ++i;
  if (i >= len) i = len > skip ? len - 1 : skip;
  *name = tag + skip;
  *nlen = i - skip;
}

void close_name(const char *tag, int64_t len, const char **name, int64_t *nlen) {
  int64_t i = 2;
  while (i < len && !is_space(tag[i]) && tag[i] != '>') ++i;
  *name = tag + 2;
  *nlen = i - 2 > 0 ? i - 2 : 0;
}

bool in_list(const char *const *list, const char *name, int64_t n) {
  if (!list) return false;
  for (int i = 0; list[i][0]; ++i)
    if (static_cast<int64_t>(strlen(list[i])) == n && memcmp(list[i], name, n) == 0) return true;
  return false;
}

int32_t open_count(QNTP_tokenise *tk) { return static_cast<int32_t>(priv(tk).open.size()); }

void open_name(QNTP_tokenise *tk, int32_t i, const char **name, int64_t *nlen) {
  const std::string &t = priv(tk).open[static_cast<size_t>(i)];
  tag_name(t.data(), static_cast<int64_t>(t.size()), 1, name, nlen);
}

void push_open(QNTP_tokenise *tk, const char *tag, int64_t len) {
  priv(tk).open.emplace_back(tag, static_cast<size_t>(len));
}

void clear_open(QNTP_tokenise *tk) { priv(tk).open.clear(); }

// A start tag that would open an element past the depth limit: dropped, once warned.
bool too_deep(QNTP_tokenise *tk) {
  Private &p = priv(tk);
  if (p.open.size() < kMaxDepth) return false;
  ++p.dropped;
  if (!p.depth_warned) {
    p.depth_warned = true;
    QNTP_logger_set_error(QNTP_tpstage_logger(tk), QNTP_ERR_MSG_WARN, "Markup nested too deeply",
                          "start tags deeper than 64 elements and their end tags are dropped");
  }
  return true;
}

void write_end_tag(QNTP_dystr *out, const char *name, int64_t n) {
  QNTP_dystr_append3(out, "</", 2, name, n, ">", 1);
}

void pop_open(QNTP_tokenise *tk) {
  if (!priv(tk).open.empty()) priv(tk).open.pop_back();
}

// End tags for the open elements from the innermost down to index `down_to`.
void close_open_from_top(QNTP_tokenise *tk, QNTP_dystr *out, int32_t down_to) {
  for (int32_t i = open_count(tk) - 1; i >= down_to; --i) {
    const char *name;
    int64_t nlen;
    open_name(tk, i, &name, &nlen);
    write_end_tag(out, name, nlen);
  }
}

// Puts the open elements [0, upto) back into the input at pos, outermost first, so that the next
// stretch opens with the same elements. Returns the inserted byte count.
int64_t put_back(QNTP_tokenise *tk, int32_t upto, int64_t pos) {
  QNTP_dystr_clear(tk->scratch_conv);
  for (int32_t i = 0; i < upto; ++i) {
    const std::string &t = priv(tk).open[static_cast<size_t>(i)];
    QNTP_dystr_append(tk->scratch_conv, t.data(), static_cast<int64_t>(t.size()));
    const char *name;
    int64_t nlen;
    open_name(tk, i, &name, &nlen);
    // These come back through the tokeniser and must not be reported a second time.
    if (in_list(tk->apptag_list, name, nlen)) ++tk->reopened_apptags;
  }
  int64_t n = size_of(tk->scratch_conv);
  if (n > 0) {
    QNTP_dystr_insert_range(tk->input, QNTP_dystr_cstr(tk->scratch_conv), n, pos);
    // The tags put back were read as valid UTF-8.
    if (pos <= priv(tk).checked) priv(tk).checked += n;
    tk->inserted_bytes += n;
    tk->inserted_chars += count_chars(QNTP_dystr_cstr(tk->scratch_conv), n);
    priv(tk).raw_start += n;
  }
  return n;
}

// The first `used` bytes of the input have been consumed.
void forget_consumed(QNTP_tokenise *tk, int64_t used) {
  Private &p = priv(tk);
  p.checked = p.checked > used ? p.checked - used : 0;
}

void clear_state(QNTP_tokenise *tk) {
  tk->context_closed = 1;
  QNTP_dystr_clear(tk->input);
  clear_open(tk);
  priv(tk).dropped = 0;
  priv(tk).depth_warned = false;
  priv(tk).checked = 0;
  tk->charpos = 0;
  tk->bytepos = 0;
  tk->in_comment = 0;
  tk->in_cdata = 0;
  tk->content_seen = 0;
  tk->encoding = QNTP_TOKENISE_UTF8;
  tk->reopened_apptags = 0;
  tk->inserted_chars = 0;
  tk->inserted_bytes = 0;
  // A tag reported in the previous job says nothing about this one.
  tk->tag_reported = 0;
  QNTP_dystr_clear(tk->apptag);
  priv(tk).raw_start = 0;
  tk->markup = tk->env ? (tk->env->markup ? 1 : 0) : 1;
}

int32_t read_mode(QNTP_tokenise *tk) {
  const char *v = tk->env ? QNTP_configsettings_lookup(tk->env->settings, kName, -1,
                                                           "processing_mode", -1)
                              : nullptr;
  if (!v) return QNTP_TOKENISE_LAX;
  static const char *const names[] = {"strict_utf8_xml", "strict_xml", "lax", "lax_iso"};
  for (int32_t i = 0; i < 4; ++i)
    if (strcmp(v, names[i]) == 0) return i;
  if (v[0] >= '0' && v[0] <= '3' && v[1] == 0) return v[0] - '0';
  return QNTP_TOKENISE_STRICT_XML;
}

int32_t read_context(QNTP_tokenise *tk) {
  const char *v = tk->env ? QNTP_configsettings_lookup(tk->env->settings, kName, -1,
                                                           "context_size", -1)
                              : nullptr;
  if (!v) return QNTP_TOKENISE_CONTEXT_SIZE;
  long long n = 0;
  bool neg = false;
  const char *p = v;
  while (*p == ' ') ++p;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return QNTP_TOKENISE_CONTEXT_SIZE;
  while (*p >= '0' && *p <= '9' && n <= QNTP_TOKENISE_CONTEXT_SIZE) n = n * 10 + (*p++ - '0');
  // Zero, negative and oversized values all mean the default look-ahead.
  if (neg || n <= 0 || n > QNTP_TOKENISE_CONTEXT_SIZE) return QNTP_TOKENISE_CONTEXT_SIZE;
  return static_cast<int32_t>(n);
}

void set_mode(QNTP_tokenise *tk, int32_t mode) {
  tk->mode = mode;
  tk->encoding_repair = mode >= 1 ? 1 : 0;
  tk->xml_repair = mode >= 2 ? 1 : 0;
  tk->iso_fallback = mode == 3 ? 1 : 0;
}

// ---- encoding ----------------------------------------------------------------------------

void guess_encoding(QNTP_tokenise *tk) {
  const char *in = QNTP_dystr_cstr(tk->input);
  int64_t size = size_of(tk->input);
  // Only bytes that have not been repaired yet say anything about the caller's encoding: text
  // already converted to UTF-8 would dilute the counts.
  int64_t from = priv(tk).raw_start;
  if (size - from < kGuessBytes) return;
  int64_t n = size - from;
  int64_t zeros_even = 0, zeros_odd = 0;
  int64_t align = priv(tk).raw_start;
  for (int64_t i = from; i < size; ++i) {
    if (in[i] != 0) continue;
    if (((i - align) & 1) == 0) ++zeros_even;
    else ++zeros_odd;
  }
  if (zeros_even + zeros_odd > n / 20) {
    // ASCII in UTF-16 puts its zero bytes first in big-endian order, second in little-endian.
    tk->encoding = zeros_odd > zeros_even ? QNTP_TOKENISE_UTF16LE : QNTP_TOKENISE_UTF16BE;
    return;
  }
  int64_t invalid = 0;
  int64_t i = from;
  while (i < size) {
    int64_t at = first_invalid(in, i, size);
    if (at >= size) break;
    ++invalid;
    i = at + invalid_span(in + at, size - at);
  }
  if (invalid > n / 8) tk->encoding = QNTP_TOKENISE_UTF16BE;
  else if (invalid > n / 20) return;
  else if (invalid == 0) tk->encoding = QNTP_TOKENISE_UTF8;
  else tk->encoding = QNTP_TOKENISE_ISO88591;
}

void append_cp(QNTP_dystr *out, uint32_t cp) {
  char buf[8] = {0};
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
      !QNTP_unicode2utf8(cp, buf)) {
    QNTP_dystr_append(out, "_", 1);
    return;
  }
  QNTP_dystr_append(out, buf, static_cast<int64_t>(strlen(buf)));
}

// Whether input position j is the first byte of the text: nothing of it consumed yet, nothing
// put back in front of it. Only there do the bytes FE FF or FF FE say which byte order follows;
// anywhere else they are two bytes of the text.
bool at_text_start(const QNTP_tokenise *tk, int64_t j) {
  return j == 0 && tk->bytepos == 0 && tk->inserted_bytes == 0;
}

// Decodes in[j, size) as UTF-16 into out; returns the position of bytes left for the next call
// (an odd byte or half a surrogate pair at the end of a non-final chunk), or size.
int64_t decode_utf16(QNTP_tokenise *tk, const unsigned char *in, int64_t j, int64_t size,
                     bool final, QNTP_dystr *out) {
  while (size - j >= 2) {
    uint32_t u = tk->encoding == QNTP_TOKENISE_UTF16LE ? (in[j + 1] << 8 | in[j])
                                                       : (in[j] << 8 | in[j + 1]);
    if (u == 0xFEFF) {  // a byte-order mark in the order already assumed, or a no-break space
      j += 2;
      continue;
    }
    if (u == 0xFFFE && at_text_start(tk, j)) {  // a byte-order mark in the other order
      tk->encoding = tk->encoding == QNTP_TOKENISE_UTF16LE ? QNTP_TOKENISE_UTF16BE
                                                           : QNTP_TOKENISE_UTF16LE;
      j += 2;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (size - j < 4) {
        if (!final) return j;
        QNTP_dystr_append(out, "_", 1);
        j += 2;
        continue;
      }
      uint32_t v = tk->encoding == QNTP_TOKENISE_UTF16LE ? (in[j + 3] << 8 | in[j + 2])
                                                         : (in[j + 2] << 8 | in[j + 3]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        append_cp(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        j += 4;
      } else {
        QNTP_dystr_append(out, "_", 1);
        j += 2;
      }
      continue;
    }
    append_cp(out, u);  // lone low surrogates and NUL become "_"
    j += 2;
  }
  if (j < size) {
    if (!final) return j;
    if (in[j] != 0 && in[j] < 0x80) QNTP_dystr_append(out, reinterpret_cast<const char *>(in + j), 1);
    else QNTP_dystr_append(out, "_", 1);
    j = size;
  }
  return size;
}

void repair_encoding(QNTP_tokenise *tk, int flag) {
  Private &p = priv(tk);
  guess_encoding(tk);
  const unsigned char *in = reinterpret_cast<const unsigned char *>(QNTP_dystr_cstr(tk->input));
  const char *cin = reinterpret_cast<const char *>(in);
  int64_t size = size_of(tk->input);
  if (p.raw_start > size) p.raw_start = size;
  bool final = flag != 0;
  bool utf16 = (tk->encoding == QNTP_TOKENISE_UTF16BE || tk->encoding == QNTP_TOKENISE_UTF16LE) &&
               !tk->iso_fallback;
  int64_t first = first_invalid(cin, p.raw_start, size);
  if (!utf16) {
    if (first >= size) {
      p.raw_start = size;
      return;
    }
    if (!final && size - first <= kGuessBytes) {
      // The sequence may complete with the next chunk. The unrepaired bytes keep their start, so
      // that a later guess of UTF-16 reads them in aligned pairs.
      return;
    }
  } else if (p.raw_start >= size) {
    return;
  }
  QNTP_dystr *out = tk->scratch_conv;
  QNTP_dystr_clear(out);
  QNTP_dystr_append(out, cin, p.raw_start);
  int64_t j = p.raw_start;
  int64_t keep_from = -1;  // output offset where unrepaired bytes start
  if (utf16) {
    int64_t left = decode_utf16(tk, in, j, size, final, out);
    if (left < size) {
      keep_from = size_of(out);
      QNTP_dystr_append(out, cin + left, size - left);
    }
  } else {
    while (j < size) {
      int64_t at = first_invalid(cin, j, size);
      QNTP_dystr_append(out, cin + j, at - j);
      j = at;
      if (j >= size) break;
      if (!final && size - j < 4) {
        keep_from = size_of(out);
        QNTP_dystr_append(out, cin + j, size - j);
        break;
      }
      if (size - j >= 2 && at_text_start(tk, j) &&
          ((in[j] == 0xFE && in[j + 1] == 0xFF) || (in[j] == 0xFF && in[j + 1] == 0xFE))) {
        tk->encoding = in[j] == 0xFE ? QNTP_TOKENISE_UTF16BE : QNTP_TOKENISE_UTF16LE;
        j += 2;
        if (!tk->iso_fallback) {
          int64_t left = decode_utf16(tk, in, j, size, final, out);
          if (left < size) {
            keep_from = size_of(out);
            QNTP_dystr_append(out, cin + left, size - left);
          }
          break;
        }
        continue;
      }
      if (tk->iso_fallback || tk->encoding == QNTP_TOKENISE_ISO88591) {
        char buf[4] = {0};
        if (in[j] == 0) {
          QNTP_dystr_append(out, "_", 1);
        } else {
          int extra = QNTP_utf82ISO88591(in[j], buf);
          QNTP_dystr_append(out, buf, 1 + extra);
        }
        j += 1;
      } else {
        QNTP_dystr_append(out, "_", 1);
        j += invalid_span(cin + j, size - j);
      }
    }
  }
  int64_t rebuilt = size_of(out);
  QNTP_dystr_replace(tk->input, QNTP_dystr_cstr(out), rebuilt);
  p.checked = 0;
  p.raw_start = keep_from >= 0 ? keep_from : rebuilt;
}

// ---- lexemes -------------------------------------------------------------------------------

struct Word {
  bool open = false;
  int64_t out_offset = 0;
  int64_t charpos = 0, bytepos = 0;
  int64_t chars = 0, bytes = 0;
  int64_t start_pos = 0;  // input position and tokeniser positions where the word began
  int64_t start_charpos = 0, start_bytepos = 0;
};

// Longest lexeme whose end a non-final pass waits for; beyond it a lexeme is passed on as read,
// so that the input held between calls stays bounded.
const int64_t kSettleBytes = QNTP_TOKENISE_CONTEXT_SIZE;

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '#';
}

// A lexeme that more input could still change: it runs to the end of what may be read, or it is
// a single markup character whose markup could still complete.
bool unsettled(int kind, const char *lx, int64_t len, int64_t rest) {
  if (len >= rest && len < kSettleBytes) return true;
  if (kind != QNTP_TPXML_XMLChar || rest >= kSettleBytes) return false;
  switch (lx[0]) {
    case '<': return memchr(lx, '>', static_cast<size_t>(rest)) == nullptr;
    case ']':
    case '-': return rest < 3;
    case '&': {
      int64_t k = 1;
      while (k < rest && is_name_byte(lx[k])) ++k;
      return k >= rest;
    }
    default: return false;
  }
}

void close_word(QNTP_tokenise *tk, Word &w) {
  if (!w.open) return;
  w.open = false;
  if (!tk->marks_on) return;
  // Written by hand, as "%lld" would write each number: the formatted print cost more than the
  // rest of the word's tokenising.
  char mark[160];
  char *p = mark;
  auto put = [&p](const char *text, size_t n) {
    memcpy(p, text, n);
    p += n;
  };
  auto put_number = [&p](long long v) {
    char digits[24];
    int k = 0;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) *p++ = '-';
    while (k) *p++ = digits[--k];
  };
  static const char kOpen[] = "<mark name=\"qntk_", kClose[] = "\"/>";
  put(kOpen, sizeof kOpen - 1);
  put_number(static_cast<long long>(w.charpos));
  *p++ = '_';
  put_number(static_cast<long long>(w.bytepos));
  *p++ = '_';
  put_number(static_cast<long long>(w.chars));
  *p++ = '_';
  put_number(static_cast<long long>(w.bytes));
  put(kClose, sizeof kClose - 1);
  QNTP_dystr_insert_range(tk->output, mark, p - mark, w.out_offset);
}

int match_slot(int slot, const char *s, int64_t n) {
  int ov[30];
  int len = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
  int rc = QNTP_tpxml_regex_exec(slot, s, len, ov, 30);
  if (rc > 0 && ov[0] == 0 && ov[1] > 0) return ov[1];
  return 0;
}

// Finds the lexeme at s; returns its kind (or -1 with length 0 when none matches).
int find_lexeme(QNTP_tokenise *tk, const char *s, int64_t n, int64_t *len) {
  static const int in_comment[] = {QNTP_TPXML_Whitespace, QNTP_TPXML_Text,
                                   QNTP_TPXML_XMLCommentEnd, QNTP_TPXML_XMLChar};
  static const int in_cdata[] = {QNTP_TPXML_Whitespace, QNTP_TPXML_Text, QNTP_TPXML_XMLCDATAEnd,
                                 QNTP_TPXML_XMLChar};
  *len = 0;
  if (n <= 0) return -1;
  if (tk->in_comment || tk->in_cdata) {
    const int *order = tk->in_comment ? in_comment : in_cdata;
    for (int k = 0; k < 4; ++k) {
      int m = match_slot(order[k], s, n);
      if (m > 0) {
        *len = m;
        return order[k];
      }
    }
    return -1;
  }
  for (int slot = 0; slot <= QNTP_TPXML_XMLChar; ++slot) {
    // Cheap first-byte tests keep most positions down to one or two pattern runs.
    if (slot <= QNTP_TPXML_HTMLOpen && slot != QNTP_TPXML_XMLCommentEnd &&
        slot != QNTP_TPXML_XMLCDATAEnd && s[0] != '<')
      continue;
    if (slot == QNTP_TPXML_XMLCommentEnd && s[0] != '-') continue;
    if (slot == QNTP_TPXML_XMLCDATAEnd && s[0] != ']') continue;
    if (slot == QNTP_TPXML_XMLEntity && s[0] != '&') continue;
    int m = match_slot(slot, s, n);
    if (m > 0) {
      *len = m;
      return slot;
    }
  }
  return -1;
}

bool is_word_content(int kind) {
  return kind == QNTP_TPXML_XMLEntity || kind == QNTP_TPXML_Text || kind == QNTP_TPXML_XMLChar;
}

void write_escaped_nfc(QNTP_tokenise *tk, const char *s, int64_t n) {
  QNTP_dystr_clear(tk->scratch_esc);
  escape_into(tk->scratch_esc, s, n);
  int32_t len = static_cast<int32_t>(size_of(tk->scratch_esc));
  int32_t w = QNTP_utf8_normalise_composed(QNTP_dystr_cstr(tk->scratch_esc), tk->scratch_norm,
                                           &len, 0, 1);
  if (w > 0 || size_of(tk->scratch_esc) == 0)
    QNTP_dystr_append(tk->output, QNTP_dystr_cstr(tk->scratch_norm), size_of(tk->scratch_norm));
  else
    QNTP_dystr_append(tk->output, QNTP_dystr_cstr(tk->scratch_esc), size_of(tk->scratch_esc));
}

// Reports the application start (or empty) tag at pos: closes what is open, puts the open
// elements back in front of it and stops the pass there.
void report_open_apptag(QNTP_tokenise *tk, int64_t pos, const char *tag, int64_t len) {
  QNTP_dystr_replace(tk->apptag, tag, len);
  close_open_from_top(tk, tk->output, 0);
  put_back(tk, open_count(tk), pos);
  clear_open(tk);
  tk->tag_reported = 1;
}

// Reports the application close tag ending at pos_after that closes open element k.
void report_close_apptag(QNTP_tokenise *tk, int32_t k, int64_t pos_after, const char *name,
                         int64_t nlen) {
  if (tk->xml_repair && k < open_count(tk) - 1)
    QNTP_dystr_append(tk->output, "<xmlfixforgotclose/>", -1);
  close_open_from_top(tk, tk->output, 0);
  // Elements inside the application element end with it; those around it go on.
  put_back(tk, k, pos_after);
  clear_open(tk);
  QNTP_dystr_clear(tk->apptag);
  QNTP_dystr_append3(tk->apptag, "</", 2, name, nlen, ">", 1);
  tk->tag_reported = 1;
}

// End of the input that the patterns may see: only valid UTF-8 reaches them.
int64_t valid_input_end(QNTP_tokenise *tk) {
  Private &p = priv(tk);
  int64_t limit = tk->encoding_repair ? p.raw_start : size_of(tk->input);
  if (p.checked > limit) p.checked = limit;
  p.checked = first_invalid(QNTP_dystr_cstr(tk->input), p.checked, limit);
  return p.checked;
}

// Consumes the input from its start up to limit bytes (a lexeme may run past it), never past
// valid_end; the input changes only when a report ends the pass.
int64_t tokenise_chunk(QNTP_tokenise *tk, int64_t limit, int64_t valid_end, bool final) {
  Word w;
  int64_t pos = 0;
  bool markup = tk->markup != 0;
  for (;;) {
    const char *in = QNTP_dystr_cstr(tk->input);
    if (pos >= valid_end) break;
    QNTP_dystr_clear(tk->repair);
    int64_t len = 0;
    int kind = find_lexeme(tk, in + pos, valid_end - pos, &len);
    if (kind < 0 || len <= 0) break;
    if (kind == QNTP_TPXML_XMLCommentEnd && !tk->in_comment) kind = QNTP_TPXML_Text;
    if (kind == QNTP_TPXML_XMLCDATAEnd && !tk->in_cdata) kind = QNTP_TPXML_Text;
    const char *lx = in + pos;
    if (!final && unsettled(kind, lx, len, valid_end - pos)) {
      // The rest waits for more input; an open word is taken back whole, so that no word is
      // cut in two at a chunk border.
      if (w.open) {
        QNTP_dystr_truncate(tk->output, w.out_offset);
        pos = w.start_pos;
        tk->charpos = w.start_charpos;
        tk->bytepos = w.start_bytepos;
        w.open = false;
      }
      break;
    }
    if (limit > 0 && pos >= limit) {
      // Past the limit only the rest of an open word is taken, so that no word is cut in two.
      bool inside = !tk->in_comment && !tk->in_cdata;
      if (!(w.open && inside && is_word_content(kind))) break;
    }
    bool inside = markup ? (!tk->in_comment && !tk->in_cdata) : true;
    // Plain text holds no markup: everything but white space is part of a word.
    if (!markup && kind != QNTP_TPXML_Whitespace) kind = QNTP_TPXML_Text;
    bool stop_after = false;
    bool drop = false;

    if (inside && is_word_content(kind)) {
      if (!w.open) {
        w.open = true;
        w.start_pos = pos;
        w.start_charpos = tk->charpos;
        w.start_bytepos = tk->bytepos;
        w.charpos = tk->charpos - tk->inserted_chars;
        w.bytepos = tk->bytepos - tk->inserted_bytes;
        w.chars = 0;
        w.bytes = 0;
        w.out_offset = -1;
      }
      tk->content_seen = 1;
      if (markup && !tk->xml_repair) {
        if (w.out_offset < 0) w.out_offset = size_of(tk->output);
        QNTP_dystr_append(tk->output, lx, len);
      } else {
        if (markup && open_count(tk) == 0) {
          QNTP_dystr_append(tk->output, "<parent><xmlfixopen/>", -1);
          push_open(tk, "<parent>", 8);
        }
        if (w.out_offset < 0) w.out_offset = size_of(tk->output);
        write_escaped_nfc(tk, lx, len);
      }
      w.chars += count_chars(lx, len);
      w.bytes += len;
    } else {
      close_word(tk, w);
      if (!markup) {
        // Plain text is escaped whole: nothing in it is markup.
        write_escaped_nfc(tk, lx, len);
      } else if (tk->in_comment) {
        if (kind == QNTP_TPXML_XMLCommentEnd) tk->in_comment = 0;
        drop = true;
      } else if (tk->in_cdata) {
        if (kind == QNTP_TPXML_XMLCDATAEnd) tk->in_cdata = 0;
        if (tk->xml_repair) clean_into(tk->output, lx, len, "_");
        else QNTP_dystr_append(tk->output, lx, len);
      } else {
        switch (kind) {
          case QNTP_TPXML_XMLCommentStart:
            tk->in_comment = 1;
            drop = true;
            break;
          case QNTP_TPXML_XMLCDATAStart:
            tk->content_seen = 1;
            tk->in_cdata = 1;
            QNTP_dystr_append(tk->output, lx, len);
            break;
          case QNTP_TPXML_XMLHeader:
          case QNTP_TPXML_XMLDoctype:
          case QNTP_TPXML_HTMLOpen:
            drop = true;
            break;
          case QNTP_TPXML_XMLEmpty:
          case QNTP_TPXML_XMLOpen: {
            if (kind == QNTP_TPXML_XMLOpen && too_deep(tk)) break;
            const char *name;
            int64_t nlen;
            tag_name(lx, len, 1, &name, &nlen);
            if (in_list(tk->apptag_list, name, nlen)) {
              if (tk->reopened_apptags > 0) {
                --tk->reopened_apptags;
              } else if (size_of(tk->apptag) == len &&
                         memcmp(QNTP_dystr_cstr(tk->apptag), lx, len) == 0) {
                QNTP_dystr_clear(tk->apptag);
              } else {
                report_open_apptag(tk, pos, lx, len);
                return pos;
              }
            } else {
              tk->tag_reported = 0;
            }
            if (kind == QNTP_TPXML_XMLEmpty) tk->content_seen = 1;
            else push_open(tk, lx, len);
            if (tk->xml_repair) write_tag(tk->output, lx, len);
            else QNTP_dystr_append(tk->output, lx, len);
            break;
          }
          case QNTP_TPXML_XMLClose: {
            // Inside elements dropped for their depth every end tag ends one of them.
            if (priv(tk).dropped > 0) {
              --priv(tk).dropped;
              break;
            }
            int write = 1;
            bool closed = QNTP_tokenise_check_closetags(tk, pos, static_cast<int32_t>(len), &write);
            // The check may put elements back into the input after the tag, and the input's
            // buffer may move as it grows: the tag is found again at its place.
            lx = QNTP_dystr_cstr(tk->input) + pos;
            if (closed) {
              stop_after = true;
            } else {
              QNTP_dystr_append(tk->output, QNTP_dystr_cstr(tk->repair), size_of(tk->repair));
              if (write) QNTP_dystr_append(tk->output, lx, len);
            }
            break;
          }
          default:
            if (kind == QNTP_TPXML_Whitespace && tk->xml_repair)
              clean_into(tk->output, lx, len, " ");
            else
              QNTP_dystr_append(tk->output, lx, len);
            break;
        }
      }
    }
    (void)drop;
    tk->charpos += count_chars(lx, len);
    tk->bytepos += len;
    pos += len;
    if (stop_after) break;
  }
  close_word(tk, w);
  return pos;
}

}  // namespace

extern "C" {

QNTP_tokenise *QNTP_tokenise_new(QNTP_tpenv *env) {
  Record *r = new (std::nothrow) Record();
  if (!r) return nullptr;
  QNTP_tokenise *tk = &r->pub;
  memset(tk, 0, sizeof *tk);
  tk->name = kName;
  tk->env = env;
  set_mode(tk, read_mode(tk));
  tk->context_size = read_context(tk);
  int64_t cs = tk->context_size;
  tk->input = QNTP_dystr_newcustom("", 0, 1024, static_cast<uint32_t>(4 * cs));
  tk->output = QNTP_dystr_newcustom("", 0, 1024, static_cast<uint32_t>(8 * cs));
  tk->repair = QNTP_dystr_new("", 0);
  tk->scratch_conv = QNTP_dystr_newcustom("", 0, 1024, static_cast<uint32_t>(4 * cs));
  tk->scratch_esc = QNTP_dystr_newcustom("", 0, 1024, static_cast<uint32_t>(4 * cs));
  tk->scratch_norm = QNTP_dystr_newcustom("", 0, 1024, static_cast<uint32_t>(4 * cs));
  tk->apptag = QNTP_dystr_new("", 0);
  tk->marks_on = 1;
  tk->apptag_list = kDefaultAppTags;
  if (!tk->input || !tk->output || !tk->repair || !tk->scratch_conv ||
      !tk->scratch_esc || !tk->scratch_norm || !tk->apptag) {
    QNTP_tokenise_delete(tk);
    return nullptr;
  }
  clear_state(tk);
  QNTP_tokenise_setup_regex_fromnrules(tk, 0);
  return tk;
}

void QNTP_tokenise_reset(QNTP_tokenise *tk, QNTP_tpenv *env) {
  if (!tk) return;
  if (env) tk->env = env;
  if (!tk->context_closed) QNTP_logger_set_error(QNTP_tpstage_logger(tk), QNTP_ERR_CONTEXT_LOST,
                                                 "Tokenise context lost", "");
  clear_state(tk);
}

void QNTP_tokenise_reset_tpdb(QNTP_tokenise *tk, QNTP_tpenv *env) {
  (void)env;
  if (!tk) return;
  QNTP_tokenise_setup_regex_fromnrules(tk, 0);
}

void QNTP_tokenise_set_server_mode(QNTP_tokenise *tk) {
  if (!tk) return;
  tk->xml_repair = 0;
  tk->marks_on = 0;
  tk->apptag_list = kServerAppTags;
}

int QNTP_tokenise_setup_regex_fromnrules(QNTP_tokenise *tk, uint32_t channel_type) {
  (void)channel_type;
  if (!tk) return 0;
  // The patterns are the shared compiled table of the XML reader, built once per process.
  pcre *const *re = QNTP_TPXML_REGEXES;
  int ok = 1;
  for (int i = 0; i <= QNTP_TPXML_XMLChar; ++i) {
    if (!re || !re[i]) {
      QNTP_logger_set_error(QNTP_tpstage_logger(tk), QNTP_ERR_MSG_CRITICAL, "Missing XML regex",
                            kSlotNames[i]);
      ok = 0;
    }
  }
  if (!re || !re[QNTP_TPXML_XMLEntity]) {
    QNTP_logger_set_error(QNTP_tpstage_logger(tk), QNTP_ERR_MSG_CRITICAL, "Missing XML regex",
                          "Entity");
    ok = 0;
  }
  tk->regex_ready = static_cast<uint32_t>(ok);
  return ok;
}

void QNTP_tokenise_delete_regex(QNTP_tokenise *tk) {
  // The shared table outlives every tokeniser.
  if (tk) tk->regex_ready = 0;
}

void QNTP_tokenise_delete(QNTP_tokenise *tk) {
  if (!tk) return;
  QNTP_tokenise_delete_regex(tk);
  QNTP_dystr_delete(tk->input);
  QNTP_dystr_delete(tk->output);
  QNTP_dystr_delete(tk->repair);
  QNTP_dystr_delete(tk->scratch_conv);
  QNTP_dystr_delete(tk->scratch_esc);
  QNTP_dystr_delete(tk->scratch_norm);
  QNTP_dystr_delete(tk->apptag);
  delete reinterpret_cast<Record *>(tk);
}

QNTP_dystr *QNTP_tokenise_process(QNTP_tokenise *tk, const char *text, int32_t length, int flag) {
  if (!tk) return nullptr;
  QNTP_dystr_clear(tk->output);
  if (tk->tag_reported) {
    tk->content_seen = 0;
    tk->tag_reported = 0;
  }
  if (!tk->markup && tk->context_closed) QNTP_dystr_append(tk->output, "<parent>", 8);
  int64_t newlen = 0;
  if (text) {
    newlen = length < 0 ? static_cast<int64_t>(strlen(text)) : length;
    if (newlen > 0) QNTP_dystr_append(tk->input, text, newlen);
  }
  int prev_closed = static_cast<int>(tk->context_closed);
  if (tk->encoding_repair) repair_encoding(tk, flag);
  else priv(tk).raw_start = size_of(tk->input);
  if (flag != 0) {
    int64_t size = size_of(tk->input);
    int64_t used = tokenise_chunk(tk, size, valid_input_end(tk), true);
    QNTP_dystr_delete_upto(tk->input, used);
    forget_consumed(tk, used);
    priv(tk).raw_start -= used;
    if (priv(tk).raw_start < 0) priv(tk).raw_start = 0;
    if (size_of(tk->input) == 0 && !tk->tag_reported) {
      if (tk->markup && tk->xml_repair && tk->in_cdata) {
        // The end mark must not disappear into an unclosed CDATA section.
        QNTP_dystr_append(tk->output, "]]><xmlfixclosecdata/>", -1);
        tk->in_cdata = 0;
      }
      if (tk->marks_on) QNTP_dystr_append(tk->output, kFinalMark, -1);
      if (!tk->markup) QNTP_dystr_append(tk->output, "</parent>", 9);
      else if (tk->xml_repair) QNTP_tokenise_close_off_tags(tk);
    } else {
      flag = 0;
    }
  } else {
    // The look-ahead counts from the end of what may be read: bytes still waiting for their
    // encoding repair are not there yet.
    int64_t avail = valid_input_end(tk);
    if (avail > tk->context_size) {
      int64_t used = tokenise_chunk(tk, avail - tk->context_size, avail, false);
      QNTP_dystr_delete_upto(tk->input, used);
      forget_consumed(tk, used);
      priv(tk).raw_start -= used;
      if (priv(tk).raw_start < 0) priv(tk).raw_start = 0;
    }
  }
  QNTP_logger *lg = QNTP_tpstage_logger(tk);
  if (lg && QNTP_logger_modulelogging(lg))
    QNTP_logger_logmodule(lg, tk->env && tk->env->jobid ? tk->env->jobid : "", kName,
                          prev_closed, QNTP_dystr_cstr(tk->output));
  QNTP_logger_log(lg, QNTP_LOGGER_INFO, "TOKENISE", "tokeniser process finished", "", "");
  tk->context_closed = flag != 0 ? static_cast<uint32_t>(flag) : 0;
  return tk->output;
}

const char *QNTP_tokenise_application_tag(QNTP_tokenise *tk, int32_t *length, int *found,
                                          int *content) {
  if (!tk) {
    if (length) *length = 0;
    if (found) *found = 0;
    if (content) *content = 0;
    return QNTP_EMPTY_STRING;
  }
  if (length) *length = static_cast<int32_t>(size_of(tk->apptag));
  if (found) *found = tk->tag_reported ? 1 : 0;
  if (content) *content = tk->content_seen ? 1 : 0;
  return QNTP_dystr_cstr(tk->apptag);
}

void QNTP_tokenise_close_off_tags(QNTP_tokenise *tk) {
  if (!tk) return;
  if (tk->in_cdata) {
    QNTP_dystr_append(tk->output, "]]><xmlfixclosecdata/>", -1);
    tk->in_cdata = 0;
  }
  if (tk->in_comment) {
    // The comment's start was never written, so only the repair mark is.
    QNTP_dystr_append(tk->output, "<xmlfixclosecomment/>", -1);
    tk->in_comment = 0;
  }
  if (open_count(tk) > 0) {
    QNTP_dystr_append(tk->output, "<xmlfixcloseoffopen/>", -1);
    close_open_from_top(tk, tk->output, 0);
  }
  clear_open(tk);
  priv(tk).dropped = 0;
}

const char *QNTP_tokenise_escaped_xml(QNTP_tokenise *tk, const char *text, int32_t length,
                                      int32_t *outlen) {
  if (!tk || !text) {
    if (outlen) *outlen = 0;
    return QNTP_EMPTY_STRING;
  }
  int64_t n = length < 0 ? static_cast<int64_t>(strlen(text)) : length;
  QNTP_dystr_clear(tk->scratch_esc);
  escape_into(tk->scratch_esc, text, n);
  if (outlen) *outlen = static_cast<int32_t>(size_of(tk->scratch_esc));
  return QNTP_dystr_cstr(tk->scratch_esc);
}

int QNTP_tokenise_check_closetags(QNTP_tokenise *tk, int64_t pos, int32_t length, int *write) {
  int dummy;
  if (!write) write = &dummy;
  *write = 1;
  if (!tk || pos < 0 || length < 3 || pos + length > size_of(tk->input)) return 0;
  const char *tag = QNTP_dystr_cstr(tk->input) + pos;
  const char *name;
  int64_t nlen;
  close_name(tag, length, &name, &nlen);
  int32_t n = open_count(tk);
  // A close tag of any open application element ends it, whatever is still open inside it.
  if (in_list(tk->apptag_list, name, nlen)) {
    for (int32_t k = n - 1; k >= 0; --k) {
      const char *on;
      int64_t onl;
      open_name(tk, k, &on, &onl);
      if (onl == nlen && memcmp(on, name, nlen) == 0) {
        std::string keep(name, static_cast<size_t>(nlen));
        report_close_apptag(tk, k, pos + length, keep.data(), nlen);
        *write = 0;
        return 1;
      }
    }
  }
  tk->tag_reported = 0;
  QNTP_dystr_clear(tk->apptag);
  if (n > 0) {
    const char *top;
    int64_t topl;
    open_name(tk, n - 1, &top, &topl);
    if (topl == nlen && memcmp(top, name, nlen) == 0) {
      pop_open(tk);
      return 0;
    }
  }
  if (!tk->xml_repair) return 0;
  if (n > 0) {
    const char *top;
    int64_t topl;
    open_name(tk, n - 1, &top, &topl);
    std::string topname(top, static_cast<size_t>(topl));
    if (n >= 2) {
      const char *second;
      int64_t secl;
      open_name(tk, n - 2, &second, &secl);
      if (secl == nlen && memcmp(second, name, nlen) == 0) {
        QNTP_dystr_append(tk->repair, "<xmlfixforgotclose/>", -1);
        write_end_tag(tk->repair, topname.data(), topl);
        pop_open(tk);
        pop_open(tk);
        return 0;
      }
      QNTP_dystr_append(tk->repair, "<xmlfixcloselastopen/>", -1);
      write_end_tag(tk->repair, topname.data(), topl);
      pop_open(tk);
      *write = 0;
      return 0;
    }
    QNTP_dystr_append(tk->repair, "<xmlfixbadclose/>", -1);
    *write = 0;
    return 0;
  }
  QNTP_dystr_append(tk->repair, "<xmlfixnoopen/>", -1);
  *write = 0;
  return 0;
}

const char *QNTP_tokenise_opentagname(const char *tag, int32_t length, int32_t *namelen) {
  if (!tag) {
    if (namelen) *namelen = 0;
    return QNTP_EMPTY_STRING;
  }
  int64_t n = length < 0 ? static_cast<int64_t>(strlen(tag)) : length;
  const char *name;
  int64_t nl;
  tag_name(tag, n, tag[0] == '<' ? 1 : 0, &name, &nl);
  if (namelen) *namelen = static_cast<int32_t>(nl);
  return name;
}

const char *QNTP_tokenise_opentagattr(const char *tag, int32_t length, int32_t *attrlen) {
  if (attrlen) *attrlen = 0;
  if (!tag) return QNTP_EMPTY_STRING;
  int64_t n = length < 0 ? static_cast<int64_t>(strlen(tag)) : length;
  int64_t i = 0;
  while (i < n && !is_space(tag[i])) ++i;
  while (i < n && is_space(tag[i])) ++i;
  int64_t end = n;
  if (end > i && tag[end - 1] == '>') --end;
  if (i >= end) return QNTP_EMPTY_STRING;
  if (attrlen) *attrlen = static_cast<int32_t>(end - i);
  return tag + i;
}

}  // extern "C"
