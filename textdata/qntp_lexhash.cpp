// The text lexicon: reading it from object texts and user files, and its lookups.
#include "textdata/qntp_lexhash.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_userfile_internal.h"

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Drops the line end a reader leaves on a piece, so that no entry ends in it.
int32_t without_line_end(const char *text, int32_t len) {
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) --len;
  return len;
}

QNTP_dystrarray *entries_of(const QNTP_lexhash *lex, int32_t index) {
  if (!lex || index < 1 || static_cast<uint32_t>(index) > QNTP_voidparray_sz(lex->entries))
    return nullptr;
  return static_cast<QNTP_dystrarray *>(QNTP_voidparray_idx(lex->entries, index - 1));
}

const char *first_entry(const QNTP_dystrarray *list) { return QNTP_dystrarray_idx(list, 0); }

int add_entry(QNTP_lexhash *lex, const char *word, int32_t wlen, const char *entry, int32_t elen) {
  int32_t index = QNTP_dict_add_entry(lex->words, word, wlen);
  if (index < 1) return 0;
  QNTP_dystrarray *list = entries_of(lex, index);
  if (!list) {
    if (static_cast<uint32_t>(index) != QNTP_voidparray_sz(lex->entries) + 1) return 0;
    list = QNTP_dystrarray_newprealloc(64);
    if (!list) return 0;
    if (!QNTP_voidparray_add(lex->entries, list)) {
      QNTP_dystrarray_delete(list);
      return 0;
    }
  }
  return QNTP_dystrarray_add(list, entry, elen);
}

const char *match_in(const QNTP_dystrarray *list, const char *after, const char *selector) {
  const char *e = after ? QNTP_dystrarray_next(list, after) : first_entry(list);
  for (; e; e = QNTP_dystrarray_next(list, e))
    if (QNTP_lexentry_matches(e, selector)) return e;
  return nullptr;
}

}  // namespace

extern "C" {

int QNTP_lexentry_matches(const char *entry, const char *selector) {
  if (!selector || !*selector) return 1;
  if (!entry) return 0;
  // Only a field that begins with "entry_" names a selector.
  const char *p = entry;
  for (;;) {
    while (*p && is_ws(*p)) ++p;
    if (!*p) return 1;
    const char *field = p;
    while (*p && !is_ws(*p)) ++p;
    if (p - field >= 6 && std::strncmp(field, "entry_", 6) == 0) {
      size_t n = static_cast<size_t>(p - field - 6);
      return n == std::strlen(selector) && std::strncmp(field + 6, selector, n) == 0;
    }
  }
}

QNTP_lexhash *QNTP_lexhash_new(uint32_t size) {
  QNTP_lexhash *lex = static_cast<QNTP_lexhash *>(QNTP_malloc(sizeof(QNTP_lexhash)));
  if (!lex) return nullptr;
  int32_t hint = size > 0 && size < 0x7fffffffu ? static_cast<int32_t>(size) : 0;
  lex->words = QNTP_dict_new_empty(hint);
  lex->entries = QNTP_voidparray_newcustom(0, 64, hint > 0 ? static_cast<uint32_t>(hint) : 16);
  if (!lex->words || !lex->entries) {
    QNTP_lexhash_delete(lex);
    return nullptr;
  }
  return lex;
}

void QNTP_lexhash_delete(QNTP_lexhash *lexicon) {
  if (!lexicon) return;
  uint32_t n = QNTP_voidparray_sz(lexicon->entries);
  for (uint32_t i = 0; i < n; ++i)
    QNTP_dystrarray_delete(static_cast<QNTP_dystrarray *>(QNTP_voidparray_idx(lexicon->entries, i)));
  QNTP_voidparray_delete(lexicon->entries);
  QNTP_dict_delete(lexicon->words);
  QNTP_free(lexicon);
}

uint32_t QNTP_lexhash_sz(const QNTP_lexhash *lexicon) {
  return lexicon ? QNTP_dict_size(lexicon->words) : 0;
}

int QNTP_lexhash_loadline(QNTP_lexhash *lexicon, const char *line, int32_t len) {
  if (!lexicon || !line) return 0;
  if (len < 0) len = static_cast<int32_t>(std::strlen(line));
  len = static_cast<int32_t>(strnlen(line, static_cast<size_t>(len)));
  if (len == 0 || line[0] == '#') return 1;
  int32_t wlen = 0, elen = 0;
  const char *word = QNTP_strfield(line, len, 0, &wlen);
  if (!word || wlen < 1 || word + wlen >= line + len) return 0;
  const char *second = QNTP_strfield(line, len, 1, &elen);
  if (!second || elen < 1) return 0;
  int32_t n = without_line_end(second, static_cast<int32_t>(line + len - second));
  return add_entry(lexicon, word, wlen, second, n);
}

QNTP_lexhash *QNTP_lexhash_loadcustom(FILE *file, int32_t limit) {
  QNTP_lexhash *lex = QNTP_lexhash_new(512);
  if (!lex || !file) return lex;
  qn::tp::for_each_user_line<QNTP_LEXHASH_LINE_SZ>(
      file, limit, [lex](const char *piece, int32_t len) { QNTP_lexhash_loadline(lex, piece, len); });
  return lex;
}

QNTP_lexhash *QNTP_deserialise_lexhash(const char *text) {
  if (!text) return nullptr;
  size_t total = std::strlen(text);
  uint32_t lines = 1;
  for (size_t i = 0; i < total; ++i) lines += text[i] == '\n';
  QNTP_lexhash *lex = QNTP_lexhash_new(lines);
  if (!lex) return nullptr;
  const char *p = text;
  const char *end = text + total;
  bool header = true;
  while (p < end) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *stop = nl ? nl : end;
    const char *line = p;
    p = nl ? nl + 1 : end;
    if (header) {
      header = false;
      continue;
    }
    if (stop == line || line[0] == '#') continue;
    int32_t len = static_cast<int32_t>(stop - line);
    int32_t wlen = 0;
    const char *word = QNTP_strfield(line, len, 0, &wlen);
    if (!word) continue;
    const char *entry = word + wlen + 1;
    if (entry >= stop) continue;
    add_entry(lex, word, wlen, entry, static_cast<int32_t>(stop - entry));
  }
  return lex;
}

const char *QNTP_lexhash_lookup(const QNTP_lexhash *lexicon, const char *word,
                                const char *selector) {
  if (!lexicon || !word) return nullptr;
  const QNTP_dystrarray *list = entries_of(lexicon, QNTP_dict_lookup_word(lexicon->words, word, -1));
  if (!list) return nullptr;
  return match_in(list, nullptr, selector);
}

const char *QNTP_lexhashlkp_lookup(const QNTP_lexhash *lexicon, QNTP_complkp_lkp *context,
                                   const char *word, const char *selector) {
  if (!lexicon || !context) return nullptr;
  if (word && *word) {
    int32_t index = QNTP_dict_lookup_word(lexicon->words, word, -1);
    if (!entries_of(lexicon, index)) return nullptr;
    context->cursor = index;
    context->value = nullptr;
  } else if (context->cursor < 0) {
    return nullptr;
  }
  const QNTP_dystrarray *list = entries_of(lexicon, context->cursor);
  if (!list) return nullptr;
  // A continuation goes on after the entry it gave last, with or without a selector, so that
  // reading every entry of a word always ends.
  const char *e = match_in(list, context->value, selector);
  context->value = e;
  return e;
}

const char *QNTP_lexhash_longestword_lookup(const QNTP_lexhash *lexicon, const char *text,
                                            int32_t *length) {
  if (!lexicon || !text || !length) return nullptr;
  int32_t len = *length < 0 ? static_cast<int32_t>(std::strlen(text)) : *length;
  for (int32_t l = len; l >= 1; --l) {
    const QNTP_dystrarray *list = entries_of(lexicon, QNTP_dict_lookup_word(lexicon->words, text, l));
    if (!list) continue;
    *length = l;
    return first_entry(list);
  }
  return nullptr;
}

}  // extern "C"
