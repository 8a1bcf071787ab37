// Part-of-speech data: the tag set's text and stored forms, its guesses over a context window,
// and the registry entries of TPOBJ_POSTAGS and TPOBJ_POSSETS.
#include "textdata/qntp_pos.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"

namespace {

// Word and tag reported for positions outside the token list, "^" before the first token and "$"
// after the last. Escaping leaves both unchanged, so dictionary keys can name them: form 1 looks
// up "run" at the start of the list as "^_run".
const char kBefore[] = "^";
const char kAfter[] = "$";

// A null string counts as length 0, so callers can measure optional strings without a test of
// their own.
int32_t len32(const char *s) { return s ? static_cast<int32_t>(std::strlen(s)) : 0; }

// Writes one code point as one to four bytes, the high bits going into the lead byte and six bits
// into each byte after it: U+20AC becomes E2 82 AC. The range is not checked here; numeric_entity
// has already refused surrogates and values above 0x10FFFF.
void append_utf8(QNTP_dystr *out, uint32_t cp) {
  char b[4];
  int n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  QNTP_dystr_append(out, b, n);
}

// A numeric entity body after "#": decimal, or x/X and hexadecimal. False when it is not one or
// names no character that UTF-8 can carry.
bool numeric_entity(const char *s, int32_t n, uint32_t *cp) {
  if (n < 1) return false;
  int base = 10;
  if (s[0] == 'x' || s[0] == 'X') {
    base = 16;
    ++s;
    --n;
    if (n < 1) return false;
  }
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return false;
    v = v * static_cast<uint32_t>(base) + d;
    // Testing inside the loop also keeps the arithmetic in range: v is at most 0x10FFFF before
    // each step, so multiplying by 16 and adding a digit cannot overflow 32 bits, however many
    // digits follow.
    if (v > 0x10FFFF) return false;
  }
  // NUL would end the C strings these words are held in, and surrogates have no UTF-8 form. *cp is
  // written only on success.
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *cp = v;
  return true;
}

// Compares bytes by kind: P is a prefix, S a suffix, W the whole word. A prefix may equal the
// word, but a suffix needs at least one byte before it, so S with "ing" matches "running" and not
// "ing" itself. An unknown kind matches nothing.
bool pattern_matches(char kind, const char *pat, int32_t plen, const char *word, int32_t wlen) {
  switch (kind) {
    case 'P':
      return wlen >= plen && std::memcmp(word, pat, static_cast<size_t>(plen)) == 0;
    case 'S':
      return wlen > plen && std::memcmp(word + wlen - plen, pat, static_cast<size_t>(plen)) == 0;
    case 'W':
      return wlen == plen && std::memcmp(word, pat, static_cast<size_t>(plen)) == 0;
    default:
      return false;
  }
}

// Single-word guess: default tag, first matching pattern, then the dictionary entry of the
// unescaped word.
const char *single_tag(QNTP_pos *pos, const char *word) {
  const char *tag = pos->default_tag ? pos->default_tag : QNTP_EMPTY_STRING;
  int32_t wlen = len32(word);
  const char *p = QNTP_dystrarray_idx(pos->patterns, 0);
  const char *t = QNTP_dystrarray_idx(pos->pattern_tags, 0);
  // Patterns and tags are parallel packed lists, so both pointers must advance together. The first
  // byte of a pattern is its kind and the rest is the text to compare. The first match ends the
  // search, which makes the order of the patterns significant.
  for (uint32_t i = 0; i < pos->npatterns && p && t; ++i) {
    if (p[0] && pattern_matches(p[0], p + 1, len32(p + 1), word, wlen)) {
      tag = t;
      break;
    }
    p = QNTP_dystrarray_next(pos->patterns, p);
    t = QNTP_dystrarray_next(pos->pattern_tags, t);
  }
  // The dictionary is consulted last, so an entry for the word overrides both the default and a
  // pattern. If the buffer cannot be allocated, the tag found so far stands.
  QNTP_dystr *plain = QNTP_dystr_new(nullptr, 0);
  if (plain) {
    QNTP_pos_unsanitize_word(word, wlen, plain);
    int32_t idx = QNTP_dict_lookup_word(pos->dict, QNTP_dystr_cstr(plain),
                                        static_cast<int32_t>(QNTP_dystr_sz(plain)));
    if (idx > 0 && static_cast<uint32_t>(idx) <= QNTP_strarray_sz(pos->key_tags))
      tag = QNTP_strarray_idx(pos->key_tags, idx - 1);
    // The tag points into the tag set and not into this buffer, so it stays valid after the
    // delete.
    QNTP_dystr_delete(plain);
  }
  return tag;
}

// Returns null when the key has no entry, which lets each caller choose its own fallback:
// QNTP_pos_getpos takes the single-word tag, while QNTP_pos_getpos_ctxt keeps the current one.
const char *key_tag(QNTP_pos *pos, QNTP_dystr *key) {
  int32_t idx = QNTP_dict_lookup_word(pos->dict, QNTP_dystr_cstr(key),
                                      static_cast<int32_t>(QNTP_dystr_sz(key)));
  if (idx > 0 && static_cast<uint32_t>(idx) <= QNTP_strarray_sz(pos->key_tags))
    return QNTP_strarray_idx(pos->key_tags, idx - 1);
  return nullptr;
}

// Keeps the rule all lookups rely on: dictionary index i, counted from 1, has its tag at key_tags
// index i - 1. Growth of the dictionary tells a new key, whose tag is appended, from a repeated
// one, whose tag is replaced in place.
void add_key(QNTP_pos *pos, const std::string &key, const std::string &tag) {
  if (key.empty()) return;
  uint32_t before = QNTP_dict_size(pos->dict);
  int32_t idx = QNTP_dict_add_entry(pos->dict, key.data(), static_cast<int32_t>(key.size()));
  if (idx <= 0) return;
  if (QNTP_dict_size(pos->dict) > before)
    QNTP_strarray_add(pos->key_tags, tag.data(), static_cast<int64_t>(tag.size()));
  else  // a key defined again takes its latest tag, as later lines of a table override earlier
    QNTP_strarray_replace(pos->key_tags, idx - 1, tag.data(), static_cast<int64_t>(tag.size()));
}

// The entry is a slice of the text with no terminator of its own, so its length must go along as
// the precision.
void invalid_entry(const char *entry, int32_t len) {
  QNTP_errout_printf("Invalid token encountered in POS: %.*s\n", static_cast<int>(len), entry);
}

// One N:TAG|KEY entry of a dictionary line.
void read_entry(QNTP_pos *pos, const char *head, int32_t headlen, const char *entry, int32_t len,
                QNTP_dystr *work) {
  // N is the number of key parts, and a part that is exactly X stands for the headword. With
  // headword "run", "2:NN|DT_X" stores tag NN under "DT_run", and "1:VB|X" stores VB under "run".
  // An entry lacking its colon or bar, or with N below 1, is dropped without a message.
  const char *colon = static_cast<const char *>(std::memchr(entry, ':', static_cast<size_t>(len)));
  if (!colon) return;
  const char *bar = static_cast<const char *>(
      std::memchr(colon + 1, '|', static_cast<size_t>(entry + len - colon - 1)));
  if (!bar) return;
  int32_t n = QNTP_atoi(entry, static_cast<int32_t>(colon - entry));
  QNTP_dystr_clear(work);
  // The tag is unescaped before it is stored, but the key parts keep their escapes.
  // QNTP_pos_getpos and QNTP_pos_getpos_ctxt build their context keys from escaped pieces, so the
  // two spellings agree.
  QNTP_pos_unsanitize_word(colon + 1, static_cast<int32_t>(bar - colon - 1), work);
  std::string tag(QNTP_dystr_cstr(work), QNTP_dystr_sz(work));
  const char *k = bar + 1;
  int32_t klen = static_cast<int32_t>(entry + len - k);
  std::string headword(head, static_cast<size_t>(headlen));
  if (n < 1) return;
  if (n == 1) {
    if (klen != 1 || k[0] != 'X') {
      invalid_entry(entry, len);
      return;
    }
    add_key(pos, headword, tag);
    return;
  }
  std::string key;
  const char *part = k;
  const char *end = k + klen;
  for (int32_t i = 0; i < n; ++i) {
    const char *sep = static_cast<const char *>(std::memchr(part, '_', static_cast<size_t>(end - part)));
    const char *stop = sep ? sep : end;
    // Only the last of the N parts may lack a following underscore. "3:NN|DT_X" therefore fails at
    // its second part and is reported, and nothing is stored.
    if (!sep && i < n - 1) {
      invalid_entry(entry, len);
      return;
    }
    if (i) key += '_';
    if (stop - part == 1 && part[0] == 'X')
      key += headword;
    else
      key.append(part, static_cast<size_t>(stop - part));
    part = sep ? sep + 1 : end;
  }
  add_key(pos, key, tag);
}

}  // namespace

extern "C" {

QNTP_pos *QNTP_pos_new(int32_t strings, int32_t entries) {
  QNTP_pos *pos = static_cast<QNTP_pos *>(QNTP_malloc(sizeof(QNTP_pos)));
  if (!pos) return nullptr;
  if (strings < 0) strings = 0;
  if (entries < 0) entries = 0;
  // The counts are hints: keep what a corrupt or huge text claims from reserving memory.
  if (strings > 65536) strings = 65536;
  if (entries > 1 << 20) entries = 1 << 20;
  // The default tag is a heap copy even when empty, because QNTP_deserialise_pos and
  // QNTP_pos_delete free it without asking where it came from.
  pos->default_tag = QNTP_strdup("");
  pos->patterns = QNTP_dystrarray_newprealloc(static_cast<int64_t>(strings) * 8);
  pos->pattern_tags = QNTP_dystrarray_newprealloc(static_cast<int64_t>(strings) * 4);
  pos->dict = QNTP_dict_new_empty(entries);
  pos->key_tags = QNTP_strarray_newcustom(entries, 256, entries > 0 ? static_cast<uint32_t>(entries) : 16);
  pos->scratch = QNTP_dystr_new(nullptr, 0);
  if (!pos->default_tag || !pos->patterns || !pos->pattern_tags || !pos->dict || !pos->key_tags ||
      !pos->scratch) {
    QNTP_pos_delete(pos);
    return nullptr;
  }
  return pos;
}

void QNTP_pos_delete(QNTP_pos *pos) {
  if (!pos) return;
  QNTP_free(pos->default_tag);
  QNTP_dystrarray_delete(pos->patterns);
  QNTP_dystrarray_delete(pos->pattern_tags);
  QNTP_dict_delete(pos->dict);
  QNTP_strarray_delete(pos->key_tags);
  QNTP_dystr_delete(pos->scratch);
  QNTP_free(pos);
}

// Escapes the characters that have a meaning in the text form or in keys, so "a:b_c" becomes
// "a&#58;b&#95;c". A word beginning with "#" then no longer looks like a section line, and an
// underscore inside a word cannot pass for the separator between key parts. Output is appended, so
// callers clear the buffer first when they want only this word.
void QNTP_pos_sanitize_word(const char *word, int32_t length, QNTP_dystr *out) {
  if (!word || !out) return;
  if (length < 0) length = len32(word);
  int32_t run = 0;
  for (int32_t i = 0; i < length; ++i) {
    const char *rep = nullptr;
    switch (word[i]) {
      case '#': rep = "&#35;"; break;
      case '&': rep = "&amp;"; break;
      case ':': rep = "&#58;"; break;
      case '_': rep = "&#95;"; break;
      case '|': rep = "&#124;"; break;
      default: break;
    }
    if (!rep) {
      ++run;
      continue;
    }
    // Plain bytes are only counted as they pass and are copied in one piece when an escape or the
    // end of the word is reached.
    if (run) QNTP_dystr_append(out, word + i - run, run);
    run = 0;
    QNTP_dystr_append(out, rep, -1);
  }
  if (run) QNTP_dystr_append(out, word + length - run, run);
}

// Reverses QNTP_pos_sanitize_word and also reads lt, gt, quot, apos and other numeric entities.
// Output is appended. Each entity is decoded once and scanning resumes after its semicolon, so
// "&amp;lt;" gives "&lt;" and not "<".
void QNTP_pos_unsanitize_word(const char *word, int32_t length, QNTP_dystr *out) {
  if (!word || !out) return;
  if (length < 0) length = len32(word);
  int32_t i = 0;
  while (i < length) {
    const char *amp = static_cast<const char *>(std::memchr(word + i, '&', static_cast<size_t>(length - i)));
    if (!amp) {
      QNTP_dystr_append(out, word + i, length - i);
      return;
    }
    int32_t a = static_cast<int32_t>(amp - word);
    const char *semi = static_cast<const char *>(std::memchr(amp, ';', static_cast<size_t>(length - a)));
    // An ampersand with no semicolon after it is ordinary text, and the rest of the word is copied
    // unchanged.
    if (!semi) {
      QNTP_dystr_append(out, word + i, length - i);
      return;
    }
    if (a > i) QNTP_dystr_append(out, word + i, a - i);
    const char *body = amp + 1;
    int32_t blen = static_cast<int32_t>(semi - body);
    uint32_t cp = 0;
    if (blen == 2 && std::memcmp(body, "lt", 2) == 0)
      QNTP_dystr_append(out, "<", 1);
    else if (blen == 2 && std::memcmp(body, "gt", 2) == 0)
      QNTP_dystr_append(out, ">", 1);
    else if (blen == 3 && std::memcmp(body, "amp", 3) == 0)
      QNTP_dystr_append(out, "&", 1);
    else if (blen == 4 && std::memcmp(body, "quot", 4) == 0)
      QNTP_dystr_append(out, "\"", 1);
    else if (blen == 4 && std::memcmp(body, "apos", 4) == 0)
      QNTP_dystr_append(out, "'", 1);
    else if (blen >= 2 && body[0] == '#' && numeric_entity(body + 1, blen - 1, &cp))
      append_utf8(out, cp);
    // Moves past the semicolon whether or not the body was recognised, so an unknown entity leaves
    // no output: "a&foo;b" gives "ab".
    i = static_cast<int32_t>(semi - word) + 1;
  }
}

QNTP_pos *QNTP_deserialise_pos(const char *text) {
  if (!text) return nullptr;
  // First pass: capacity hints only.
  int64_t npat = 0, nent = 0;
  {
    // The section count must follow the same rule as in the second pass, or the hints would be
    // taken from the wrong lines. Fields are counted with the headword included, so the number of
    // entries is a slight overestimate.
    int section = 0;
    const char *p = text;
    while (*p) {
      const char *e = std::strchr(p, '\n');
      if (!e) e = p + std::strlen(p);
      if (e == p || *p == '#')
        ++section;
      else if (section == 1)
        ++npat;
      else if (section == 3)
        nent += QNTP_no_strings(p, static_cast<int32_t>(e - p > INT32_MAX ? INT32_MAX : e - p));
      p = *e ? e + 1 : e;
    }
  }
  QNTP_pos *pos = QNTP_pos_new(static_cast<int32_t>(npat > INT32_MAX ? INT32_MAX : npat),
                               static_cast<int32_t>(nent > INT32_MAX ? INT32_MAX : nent));
  QNTP_dystr *work = QNTP_dystr_new(nullptr, 0);
  if (!pos || !work) {
    QNTP_pos_delete(pos);
    QNTP_dystr_delete(work);
    return nullptr;
  }
  int section = 0;
  const char *p = text;
  while (*p) {
    const char *e = std::strchr(p, '\n');
    if (!e) e = p + std::strlen(p);
    int64_t span = e - p;
    const char *line = p;
    p = *e ? e + 1 : e;
    // Each empty line or line starting with "#" moves on one section, so two in a row skip a
    // section. Section 0 holds the default tag, 1 the patterns and 3 the dictionary; lines of
    // section 2 and of those after 3 are ignored.
    if (span == 0 || *line == '#') {
      ++section;
      continue;
    }
    // The field functions take 32-bit lengths, so a longer line is passed over.
    if (span > INT32_MAX) continue;
    int32_t n = static_cast<int32_t>(span);
    int32_t l0 = 0, l1 = 0, l2 = 0;
    if (section == 0) {
      const char *f1 = QNTP_strfield(line, n, 1, &l1);
      if (!f1) continue;
      QNTP_dystr_clear(work);
      QNTP_pos_unsanitize_word(f1, l1, work);
      char *tag = QNTP_strndup(QNTP_dystr_cstr(work), static_cast<int32_t>(QNTP_dystr_sz(work)));
      // The old default is freed only once the new copy exists, so a failed allocation leaves a
      // usable tag. With several lines in this section the last one wins.
      if (tag) {
        QNTP_free(pos->default_tag);
        pos->default_tag = tag;
      }
    } else if (section == 1) {
      const char *f0 = QNTP_strfield(line, n, 0, &l0);
      const char *f1 = QNTP_strfield(line, n, 1, &l1);
      const char *f2 = QNTP_strfield(line, n, 2, &l2);
      if (!f0 || !f1 || !f2) continue;
      // The kind letter and the text are stored as one string, the form single_tag expects: the
      // fields S, ing and VBG become the pattern "Sing" with tag VBG.
      std::string pat(1, f0[0]);
      pat.append(f1, static_cast<size_t>(l1));
      QNTP_dystr_clear(work);
      QNTP_pos_unsanitize_word(f2, l2, work);
      if (!QNTP_dystrarray_add(pos->patterns, pat.data(), static_cast<int64_t>(pat.size()))) continue;
      if (!QNTP_dystrarray_add(pos->pattern_tags, QNTP_dystr_cstr(work), QNTP_dystr_sz(work))) {
        // npatterns has not been raised yet, so it is the index of the pattern just added.
        // Removing it keeps the two lists paired when the tag could not be stored.
        QNTP_dystrarray_remove(pos->patterns, pos->npatterns);
        continue;
      }
      ++pos->npatterns;
    } else if (section == 3) {
      const char *head = QNTP_strfield(line, n, 0, &l0);
      if (!head) continue;
      const char *cur = head + l0;
      int32_t len = 0;
      const char *f;
      // Each search starts at the end of the field before it, so a line is walked once however
      // many entries follow the headword.
      while ((f = QNTP_strfield_next(line, n, cur, &len)) != nullptr && len > 0) {
        read_entry(pos, head, l0, f, len, work);
        cur = f + len;
      }
    }
  }
  QNTP_dystr_delete(work);
  return pos;
}

QNTP_pos *QNTP_postags_readtxt(const char *path) {
  char *text = path ? QNTP_read_file_to_str(path) : nullptr;
  if (!text) {
    QNTP_dump_printf("Can't open file: %s\n", path ? path : "(null)");
    return nullptr;
  }
  QNTP_pos *pos = QNTP_deserialise_pos(text);
  QNTP_free(text);
  return pos;
}

QNTP_pos *QNTP_pos_read(FILE *stream, int swap) {
  if (!stream) return nullptr;
  char tag[260] = {0};
  int32_t taglen = 0;
  int32_t got = QNTP_char255_read(stream, tag, &taglen);
  // The tag is stored as one length byte and that many bytes, so a complete read returns 1 +
  // taglen. Any other count means that the stream ended early.
  if (got != 1 + taglen || taglen < 0 || taglen > 255) return nullptr;
  // Everything used after the jumps is declared up here, since C++ does not allow a goto to pass
  // an initialisation. The null values let the failure path hand over whatever has been read so
  // far.
  QNTP_dystrarray *patterns = nullptr, *ptags = nullptr;
  QNTP_dict *dict = nullptr;
  QNTP_strarray *ktags = nullptr;
  QNTP_pos *pos = nullptr;
  uint32_t npat = 0;
  // The order is fixed by QNTP_pos_write: patterns, their tags, the dictionary, then the key tags.
  // A part carries no name, so a change here needs the same change there.
  if (!QNTP_dystrarray_read(stream, &patterns, swap) || !QNTP_dystrarray_read(stream, &ptags, swap) ||
      !QNTP_dict_read(stream, &dict, swap) || !QNTP_strarray_read(stream, &ktags, swap))
    goto fail;
  npat = QNTP_dystrarray_sz(patterns);
  // Lookups pair these lists by index, so lists of different lengths are refused as a whole.
  if (npat != QNTP_dystrarray_sz(ptags) || QNTP_dict_size(dict) != QNTP_strarray_sz(ktags)) goto fail;
  pos = static_cast<QNTP_pos *>(QNTP_malloc(sizeof(QNTP_pos)));
  if (!pos) goto fail;
  pos->default_tag = QNTP_strndup(tag, taglen);
  pos->scratch = QNTP_dystr_new(nullptr, 0);
  // The four lists still belong to the local variables at this point, so only the new object's own
  // parts are freed here and the failure path frees the lists once.
  if (!pos->default_tag || !pos->scratch) {
    QNTP_free(pos->default_tag);
    QNTP_dystr_delete(pos->scratch);
    QNTP_free(pos);
    goto fail;
  }
  pos->patterns = patterns;
  pos->pattern_tags = ptags;
  pos->dict = dict;
  pos->key_tags = ktags;
  pos->npatterns = npat;
  return pos;
fail:
  QNTP_dystrarray_delete(patterns);
  QNTP_dystrarray_delete(ptags);
  QNTP_dict_delete(dict);
  QNTP_strarray_delete(ktags);
  return nullptr;
}

QNTP_pos *QNTPPy_pos_load(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  QNTP_pos *pos = QNTP_pos_read(f, 0);
  std::fclose(f);
  return pos;
}

// Returns 0 when the set cannot be stored: no object, a default tag too long for its one length
// byte, or a dictionary that reports no size.
int64_t QNTP_pos_write_sz(QNTP_pos *pos) {
  if (!pos) return 0;
  int32_t taglen = len32(pos->default_tag);
  if (taglen > 255) return 0;
  uint64_t d = QNTP_dict_write_sz(pos->dict);
  if (!d) return 0;
  return static_cast<int64_t>(1 + taglen + QNTP_dystrarray_write_sz(pos->patterns) +
                              QNTP_dystrarray_write_sz(pos->pattern_tags) + d +
                              QNTP_strarray_write_sz(pos->key_tags));
}

// Without a buffer it returns the size needed; with one it returns 1 for success and 0 for
// failure. The buffer's size is not passed in, so the caller must have allocated at least the size
// reported.
int64_t QNTP_pos_write(QNTP_pos *pos, char *buffer, int swap) {
  int64_t need = QNTP_pos_write_sz(pos);
  if (need <= 0) return 0;
  if (!buffer) return need;
  char *p = QNTP_char255_write(pos->default_tag, -1, buffer);
  if (!p) return 0;
  p = QNTP_dystrarray_write(pos->patterns, p, swap);
  p = QNTP_dystrarray_write(pos->pattern_tags, p, swap);
  char *q = QNTP_dict_write(pos->dict, p, swap);
  // An unmoved write position is how the dictionary reports failure, and the key tags must not be
  // written after it.
  if (q == p) return 0;
  QNTP_strarray_write(pos->key_tags, q, swap);
  return 1;
}

int64_t QNTPPy_postags_write(QNTP_pos *pos, QNTP_fixedbuf *buffer) {
  int64_t need = QNTP_pos_write_sz(pos);
  if (!buffer || !buffer->data) return need;
  // The size is compared before writing because QNTP_pos_write has no knowledge of the buffer's
  // limit.
  if (need <= 0 || static_cast<uint64_t>(need) > buffer->size) return 0;
  return QNTP_pos_write(pos, reinterpret_cast<char *>(buffer->data), 0);
}

const char *QNTP_pos_getpos(QNTP_dystr *scratch, QNTP_pos *pos, const char *previous,
                            const char *word, const char **single) {
  if (!word || !word[0] || !pos) {
    if (single) *single = QNTP_EMPTY_STRING;
    return QNTP_EMPTY_STRING;
  }
  const char *one = single_tag(pos, word);
  if (single) *single = one;
  // Without a scratch buffer the key is built in the one inside pos, so threads sharing a tag set
  // must each pass their own. The returned tag never points into the key, and reusing the buffer
  // does not disturb it.
  QNTP_dystr *key = scratch ? scratch : pos->scratch;
  QNTP_dystr_clear(key);
  QNTP_pos_sanitize_word(previous ? previous : "", -1, key);
  QNTP_dystr_append(key, "_", 1);
  QNTP_pos_sanitize_word(word, -1, key);
  // A key for previous "DT" and word "run" is "DT_run". When the dictionary lacks it, the
  // single-word tag is the answer.
  const char *t = key_tag(pos, key);
  return t ? t : one;
}

const char *QNTP_regexpostagger_match(const char *word, QNTP_strarray *patterns,
                                      QNTP_intarray *kinds, QNTP_strarray *tags) {
  if (!word || !patterns || !kinds || !tags) return QNTP_EMPTY_STRING;
  // The three lists are parallel, so only indexes present in all of them are used.
  uint32_t n = QNTP_strarray_sz(patterns);
  if (QNTP_intarray_sz(kinds) < n) n = QNTP_intarray_sz(kinds);
  if (QNTP_strarray_sz(tags) < n) n = QNTP_strarray_sz(tags);
  int32_t wlen = len32(word);
  static const char letters[3] = {'P', 'S', 'W'};
  for (uint32_t i = 0; i < n; ++i) {
    int32_t k = QNTP_intarray_idx(kinds, i);
    // Kinds 0, 1 and 2 select prefix, suffix and whole word through the letters table. Other
    // values are skipped, and the first match decides.
    if (k < 0 || k > 2) continue;
    const char *p = QNTP_strarray_idx(patterns, i);
    if (p && pattern_matches(letters[k], p, len32(p), word, wlen)) return QNTP_strarray_idx(tags, i);
  }
  return QNTP_EMPTY_STRING;
}

QNTP_dict *TEMP_pos_dict(QNTP_tpdb *tpdb) {
  QNTP_pos *pos = static_cast<QNTP_pos *>(QNTP_tpdb_get_tpdata(tpdb, "TPOBJ_POSTAGS:DEFAULT"));
  return pos ? pos->dict : nullptr;
}

void QNTP_pos_init_ctxt(QNTP_pos_ctxt *window) {
  // Position -1 rules out a step, so the next load fills the whole window from the lists.
  if (window) window->position = -1;
}

int32_t QNTP_pos_load_ctxt(QNTP_pos_ctxt *window, QNTP_voidparray *tokens, QNTP_dystrarray *tags,
                           int use_text, int32_t i) {
  if (!window) return i;
  int64_t n = QNTP_voidparray_sz(tokens);
  auto word_at = [&](int64_t k) -> const char * {
    if (k < 0) return kBefore;
    if (k >= n) return kAfter;
    QNTP_toxtoken *t = static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(tokens, k));
    const char *w = use_text ? QNTP_toxtoken_get(t) : QNTP_toxtoken_getnorm(t);
    return w ? w : QNTP_EMPTY_STRING;
  };
  auto tag_at = [&](int64_t k) -> const char * {
    if (k < 0) return kBefore;
    if (k >= n) return kAfter;
    const char *t = QNTP_dystrarray_idx(tags, k);
    return t ? t : QNTP_EMPTY_STRING;
  };
  // When i directly follows the loaded position, the window shifts by one. The tag moved into
  // prev_tag is then the one QNTP_pos_getpos_ctxt last decided, even if the list still holds the
  // old one. Loading any other position, including the same one again, takes the tags from the
  // list.
  bool step = window->position >= 0 && window->position == i - 1;
  if (step) {
    // The left side must be saved before the middle is overwritten. The window holds pointers and
    // not copies, so the tokens and tags must outlive its use.
    window->prev_word = window->word;
    window->prev_tag = window->tag;
    window->word = window->next_word;
    window->tag = window->next_tag;
  } else {
    window->prev_word = word_at(static_cast<int64_t>(i) - 1);
    window->prev_tag = tag_at(static_cast<int64_t>(i) - 1);
    window->word = word_at(i);
    window->tag = tag_at(i);
  }
  window->next_word = word_at(static_cast<int64_t>(i) + 1);
  // The middle tag was read from the list (a step keeps the list unchanged), so the next one is
  // the entry after it: walking the packed list from its start for every token would make a
  // chunk's tagging quadratic in its length.
  const char *next = nullptr;
  if (static_cast<int64_t>(i) + 1 < n) next = QNTP_dystrarray_next(tags, window->tag);
  window->next_tag = next ? next : tag_at(static_cast<int64_t>(i) + 1);
  window->position = i;
  return i;
}

const char *QNTP_pos_getpos_ctxt(QNTP_dystr *scratch, const QNTP_pos_cleaner *cleaner,
                                 QNTP_pos *pos, QNTP_pos_ctxt *window, int form) {
  if (!window) return QNTP_EMPTY_STRING;
  const char *current = window->tag ? window->tag : QNTP_EMPTY_STRING;
  if (!pos) return current;
  const char *word = window->word ? window->word : QNTP_EMPTY_STRING;
  QNTP_dystr *cleaned = nullptr;
  if (cleaner && cleaner->clean && word[0]) {
    cleaned = QNTP_dystr_new(nullptr, 0);
    // Only the middle word is cleaned; the neighbours enter the key as they stand. A zero return
    // leaves the word as it was.
    if (cleaned && cleaner->clean(cleaner->context, word, cleaned)) word = QNTP_dystr_cstr(cleaned);
  }
  const char *result = current;
  QNTP_dystr *key = scratch ? scratch : pos->scratch;
  const char *prev_tag = window->prev_tag ? window->prev_tag : QNTP_EMPTY_STRING;
  const char *next_tag = window->next_tag ? window->next_tag : QNTP_EMPTY_STRING;
  const char *prev_word = window->prev_word ? window->prev_word : QNTP_EMPTY_STRING;
  const char *next_word = window->next_word ? window->next_word : QNTP_EMPTY_STRING;
  // Form 0 replaces the tag with the single-word guess. Forms 1 to 5 replace it only when their
  // key is in the dictionary, and any other form returns it unchanged.
  if (form == 0) {
    result = single_tag(pos, word);
  } else if (form >= 1 && form <= 5) {
    QNTP_dystr_clear(key);
    // For "the" DT, "run", "fast" RB the keys are "DT_run", "run_[RB]", "(the)_run", "run_(fast)"
    // and "DT_run_[RB]" for forms 1 to 5. Parentheses mark words and square brackets the following
    // tag. Only the pieces are escaped, so the separators stay distinct.
    switch (form) {
      case 1:
        QNTP_pos_sanitize_word(prev_tag, -1, key);
        QNTP_dystr_append(key, "_", 1);
        QNTP_pos_sanitize_word(word, -1, key);
        break;
      case 2:
        QNTP_pos_sanitize_word(word, -1, key);
        QNTP_dystr_append(key, "_[", 2);
        QNTP_pos_sanitize_word(next_tag, -1, key);
        QNTP_dystr_append(key, "]", 1);
        break;
      case 3:
        QNTP_dystr_append(key, "(", 1);
        QNTP_pos_sanitize_word(prev_word, -1, key);
        QNTP_dystr_append(key, ")_", 2);
        QNTP_pos_sanitize_word(word, -1, key);
        break;
      case 4:
        QNTP_pos_sanitize_word(word, -1, key);
        QNTP_dystr_append(key, "_(", 2);
        QNTP_pos_sanitize_word(next_word, -1, key);
        QNTP_dystr_append(key, ")", 1);
        break;
      default:
        QNTP_pos_sanitize_word(prev_tag, -1, key);
        QNTP_dystr_append(key, "_", 1);
        QNTP_pos_sanitize_word(word, -1, key);
        QNTP_dystr_append(key, "_[", 2);
        QNTP_pos_sanitize_word(next_tag, -1, key);
        QNTP_dystr_append(key, "]", 1);
        break;
    }
    const char *t = key_tag(pos, key);
    if (t) result = t;
  }
  QNTP_dystr_delete(cleaned);
  // The decision is stored in the window, so a further form starts from it and the next step
  // passes it on as the previous tag. It may point into pos, which must therefore outlive the
  // window.
  window->tag = result;
  return result;
}

// Registry entries. The payload is read whole and parsed from memory, so that no part of it can
// reach past the object.
static void *load_payload(QNTP_tpdb *db, int64_t offset, const char *type,
                          void *(*parse)(FILE *, int)) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *payload = QNTP_tpdb_read_payload(db, length);
  void *obj = nullptr;
  if (payload && length > 0) {
    // The stream reads directly from the payload and ends at its length, so it has to be closed
    // before the payload is freed.
    FILE *f = fmemopen(payload, length, "rb");
    if (f) {
      obj = parse(f, db->swap);
      std::fclose(f);
    }
  }
  QNTP_free(payload);
  // An empty payload, a failed allocation and a parse error all end here and are reported alike as
  // a corrupt file.
  if (!obj) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file", type);
  return obj;
}

void *QNTP_tpobj_postags_load(QNTP_tpdb *db, int64_t offset) {
  return load_payload(db, offset, "TPOBJ_POSTAGS",
                      [](FILE *f, int swap) -> void * { return QNTP_pos_read(f, swap); });
}

void QNTP_tpobj_postags_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_postags_delete(void *object) { QNTP_pos_delete(static_cast<QNTP_pos *>(object)); }

int64_t QNTP_tpobj_postags_write(void *object, void *buffer, int swap) {
  return QNTP_pos_write(static_cast<QNTP_pos *>(object), static_cast<char *>(buffer), swap);
}

void *QNTP_tpobj_possets_load(QNTP_tpdb *db, int64_t offset) {
  return load_payload(db, offset, "TPOBJ_POSSETS", [](FILE *f, int swap) -> void * {
    QNTP_hashstrarray *map = nullptr;
    if (!QNTP_hashstrarray_read(f, &map, swap)) return nullptr;
    return map;
  });
}

void QNTP_tpobj_possets_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_possets_delete(void *object) {
  QNTP_hashstrarray_delete(static_cast<QNTP_hashstrarray *>(object));
}

int64_t QNTP_tpobj_possets_write(void *object, void *buffer, int swap) {
  QNTP_hashstrarray *map = static_cast<QNTP_hashstrarray *>(object);
  if (!map) return 0;
  uint64_t need = QNTP_hashstrarray_write_sz(map);
  if (!need) return 0;
  // Follows the same convention as QNTP_pos_write: the size without a buffer, otherwise 1 for
  // success and 0 for failure, where a write position that has not moved means failure.
  if (!buffer) return static_cast<int64_t>(need);
  char *p = static_cast<char *>(buffer);
  return QNTP_hashstrarray_write(map, p, swap) == p ? 0 : 1;
}

}  // extern "C"
