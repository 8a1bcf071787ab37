// The text lexicon: reading it from object texts and user files, and its lookups.
#include "textdata/qntp_lexhash.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// Dictionary indexes start at 1 and array positions at 0, so index 1 reads position 0. An index
// outside the array gives NULL, which lets callers pass a lookup result straight in without
// testing it first.
QNTP_dystrarray *entries_of(const QNTP_lexhash *lex, int32_t index) {
  if (!lex || index < 1 || static_cast<uint32_t>(index) > QNTP_voidparray_sz(lex->entries))
    return nullptr;
  return static_cast<QNTP_dystrarray *>(QNTP_voidparray_idx(lex->entries, index - 1));
}

const char *first_entry(const QNTP_dystrarray *list) { return QNTP_dystrarray_idx(list, 0); }

// Files an entry under its word. If the word's index already has a list, the entry goes to the end
// of it, so lookups meet the entries of one word in reading order. Returns 0 when any step fails.
int add_entry(QNTP_lexhash *lex, const char *word, int32_t wlen, const char *entry, int32_t elen) {
  int32_t index = QNTP_dict_add_entry(lex->words, word, wlen);
  if (index < 1) return 0;
  QNTP_dystrarray *list = entries_of(lex, index);
  if (!list) {
    // A new list can only be appended, so the word's index must be exactly one past the lists
    // present: with 5 lists only index 6 will do. Otherwise the list would land under another
    // word.
    if (static_cast<uint32_t>(index) != QNTP_voidparray_sz(lex->entries) + 1) return 0;
    list = QNTP_dystrarray_newprealloc(64);
    if (!list) return 0;
    // Until the array has taken the list nothing else points to it, so it is freed here on
    // failure.
    if (!QNTP_voidparray_add(lex->entries, list)) {
      QNTP_dystrarray_delete(list);
      return 0;
    }
  }
  return QNTP_dystrarray_add(list, entry, elen);
}

bool blank(const char *text, int32_t len) {
  for (int32_t i = 0; i < len; ++i)
    if (!is_ws(text[i])) return false;
  return true;
}

// A part of a pronunciation as the messages show it: at most 32 bytes, control bytes as '?'.
void shown(const char *part, size_t n, std::string *out) {
  *out += '\'';
  for (size_t i = 0; i < n && i < 32; ++i) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    *out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  if (n > 32) *out += "...";
  *out += '\'';
}

bool part_separator(char c) { return c == '_' || c == '.' || c == '+'; }

// Why a piece of a user lexicon is refused (into why), or false when it is taken: a word without
// a pronunciation, or a pronunciation with phones the set lacks, each named once.
bool refusal(const char *line, int32_t len, const QNTP_phoneset *set, std::string *why) {
  int32_t wlen = 0, plen = 0;
  const char *word = QNTP_strfield(line, len, 0, &wlen);
  const char *pron = word ? QNTP_strfield(line, len, 1, &plen) : nullptr;
  if (!word || wlen < 1 || !pron || plen < 1) {
    *why = "no pronunciation after the word";
    return true;
  }
  // Without a phone set only the presence of both fields is judged.
  if (!set) return false;
  why->clear();
  // The pairs point into the line itself, so they hold only while the caller's piece does; the
  // message is built from them before returning.
  std::vector<std::pair<const char *, size_t>> unknown;
  for (int32_t i = 0; i < plen;) {
    while (i < plen && part_separator(pron[i])) ++i;
    if (i >= plen) break;
    int32_t b = i;
    while (i < plen && !part_separator(pron[i])) ++i;
    // Trailing digits are cut off before the phone is looked up: "t_e1_s" is tested as "t", "e"
    // and "s". Digits elsewhere in a part stay.
    int32_t e = i;
    while (e > b && pron[e - 1] >= '0' && pron[e - 1] <= '9') --e;
    // Starts false for a part of digits alone, so such a part cannot pass as capitals and is
    // listed as unknown.
    bool capitals = e > b;
    for (int32_t k = b; k < e && capitals; ++k) capitals = pron[k] >= 'A' && pron[k] <= 'Z';
    if (capitals) continue;
    if (e > b && QNTP_phoneset_find_qndrphone_id(set, pron + b, e - b) != 0) continue;
    // A part of stress digits alone names no phone either; it is shown whole.
    const size_t n = static_cast<size_t>(e > b ? e - b : i - b);
    bool seen = false;
    // Length and bytes must both agree, so "x" and "xy" are two unknown phones while a second "x"
    // is dropped.
    for (const auto &u : unknown) seen = seen || (u.second == n && std::memcmp(u.first, pron + b, n) == 0);
    if (!seen) unknown.emplace_back(pron + b, n);
  }
  if (unknown.empty()) return false;
  *why = unknown.size() == 1 ? "unknown phone " : "unknown phones ";
  for (size_t k = 0; k < unknown.size(); ++k) {
    if (k) *why += ", ";
    shown(unknown[k].first, unknown[k].second, why);
  }
  return true;
}

// Searches from the first entry, or from the one following after. That pointer serves as the
// position in the list, so it must be one this same list handed out earlier.
const char *match_in(const QNTP_dystrarray *list, const char *after, const char *selector) {
  const char *e = after ? QNTP_dystrarray_next(list, after) : first_entry(list);
  for (; e; e = QNTP_dystrarray_next(list, e))
    if (QNTP_lexentry_matches(e, selector)) return e;
  return nullptr;
}

}  // namespace

extern "C" {

// Scans the entry field by field until one begins with "entry_". An empty or NULL selector is
// tested first and so matches even a NULL entry.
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
    // The first such field decides and later ones are not read. For "h_e entry_noun" the selector
    // part is 4 bytes long and matches "noun" but not "nou", because the lengths are compared too.
    if (p - field >= 6 && std::strncmp(field, "entry_", 6) == 0) {
      size_t n = static_cast<size_t>(p - field - 6);
      return n == std::strlen(selector) && std::strncmp(field + 6, selector, n) == 0;
    }
  }
}

QNTP_lexhash *QNTP_lexhash_new(uint32_t size) {
  QNTP_lexhash *lex = static_cast<QNTP_lexhash *>(QNTP_malloc(sizeof(QNTP_lexhash)));
  if (!lex) return nullptr;
  // A size of 0, or one too large for a signed 32-bit hint, becomes 0; the array then starts with
  // room for 16 lists.
  int32_t hint = size > 0 && size < 0x7fffffffu ? static_cast<int32_t>(size) : 0;
  lex->words = QNTP_dict_new_empty(hint);
  lex->entries = QNTP_voidparray_newcustom(0, 64, hint > 0 ? static_cast<uint32_t>(hint) : 16);
  // Both fields have been assigned by now, so the delete call sees either a real pointer or NULL
  // in each, never an unset value.
  if (!lex->words || !lex->entries) {
    QNTP_lexhash_delete(lex);
    return nullptr;
  }
  return lex;
}

void QNTP_lexhash_delete(QNTP_lexhash *lexicon) {
  if (!lexicon) return;
  uint32_t n = QNTP_voidparray_sz(lexicon->entries);
  // The array holds plain pointers, so each list is deleted while the array can still be read, and
  // the array goes afterwards.
  for (uint32_t i = 0; i < n; ++i)
    QNTP_dystrarray_delete(static_cast<QNTP_dystrarray *>(QNTP_voidparray_idx(lexicon->entries, i)));
  QNTP_voidparray_delete(lexicon->entries);
  QNTP_dict_delete(lexicon->words);
  QNTP_free(lexicon);
}

uint32_t QNTP_lexhash_sz(const QNTP_lexhash *lexicon) {
  return lexicon ? QNTP_dict_size(lexicon->words) : 0;
}

// Splits a line into the word and the rest, which is stored as one entry string. A negative len
// means the text runs up to its NUL.
int QNTP_lexhash_loadline(QNTP_lexhash *lexicon, const char *line, int32_t len) {
  if (!lexicon || !line) return 0;
  if (len < 0) len = static_cast<int32_t>(std::strlen(line));
  // The length is cut at an embedded NUL, so the field search below stays within the text before
  // it.
  len = static_cast<int32_t>(strnlen(line, static_cast<size_t>(len)));
  // A '#' marks a comment only as the very first byte; after a blank it is read as the start of a
  // word.
  if (len == 0 || line[0] == '#') return 1;
  int32_t wlen = 0, elen = 0;
  const char *word = QNTP_strfield(line, len, 0, &wlen);
  if (!word || wlen < 1 || word + wlen >= line + len) return 0;
  const char *second = QNTP_strfield(line, len, 1, &elen);
  if (!second || elen < 1) return 0;
  // The entry runs from the second field to the end of the line, not just to the end of that
  // field, so later fields such as "entry_noun" are kept for the selector test.
  int32_t n = without_line_end(second, static_cast<int32_t>(line + len - second));
  return add_entry(lexicon, word, wlen, second, n);
}

QNTP_lexhash *QNTP_lexhash_loadcustom(FILE *file, int32_t limit) {
  return QNTP_lexhash_loaduser(file, limit, nullptr);
}

QNTP_lexhash *QNTP_lexhash_loaduser(FILE *file, int32_t limit, QNTP_lexhash_check *check) {
  if (check) check->lines = check->refused = 0;
  QNTP_lexhash *lex = QNTP_lexhash_new(512);
  // A NULL file gives an empty lexicon; NULL comes back only when the lexicon itself could not be
  // created.
  if (!lex || !file) return lex;
  if (!check) {
    qn::tp::for_each_user_line<QNTP_LEXHASH_LINE_SZ>(
        file, limit, [lex](const char *piece, int32_t len) { QNTP_lexhash_loadline(lex, piece, len); });
    return lex;
  }
  // Line numbers start at 1, so a last_refused of 0 means that no line has been refused yet.
  int32_t line = 1, last_refused = 0;
  bool line_open = false;  // a piece of the current line was read
  std::string why, message;
  auto piece_read = [&](const char *piece, int32_t len) {
    len = static_cast<int32_t>(strnlen(piece, static_cast<size_t>(len)));
    line_open = true;
    if (!blank(piece, len) && piece[0] != '#') {
      // The check comes before storing, so a refused piece leaves nothing in the lexicon.
      bool refused = refusal(piece, len, check->phoneset, &why);
      if (!refused && !QNTP_lexhash_loadline(lex, piece, len)) {
        why = "not stored";
        refused = true;
      }
      // The pieces of one long line are one line, refused at most once.
      if (refused && last_refused != line) {
        last_refused = line;
        ++check->refused;
        message = "user lexicon ";
        message += check->path ? check->path : "";
        message += ", line " + std::to_string(line) + ": " + why;
        QNTP_logger_log(check->logger, QNTP_LOGGER_WARN, "LEXICON", "user lexicon line refused",
                        message.c_str(), "");
        // The string is reused for the next refusal, so a callback that wants to keep the text
        // must copy it.
        if (check->report) check->report(check->user, message.c_str());
      }
    }
    // Only a piece that ends in a line feed closes the line. A line of 300 bytes arrives as pieces
    // of 254 and 46 bytes and advances the counts once.
    if (len > 0 && piece[len - 1] == '\n') {
      ++check->lines;
      ++line;
      line_open = false;
    }
  };
  // The strings and the vector used by the check can throw, and an exception must not leave a
  // function with C linkage.
  try {
    qn::tp::for_each_user_line<QNTP_LEXHASH_LINE_SZ>(file, limit, piece_read);
  } catch (...) {
    // Out of memory for a message: the lines read so far stay.
  }
  if (line_open) ++check->lines;  // a last line without a line feed
  return lex;
}

// Builds the lexicon in one pass over the text. Lines without a usable entry are skipped and do
// not fail the load.
QNTP_lexhash *QNTP_deserialise_lexhash(const char *text) {
  if (!text) return nullptr;
  size_t total = std::strlen(text);
  // One more than the number of line feeds, which is at least the number of lines; it serves only
  // as the size hint.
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
    // Exactly one separator byte is passed over and the rest of the line up to the line feed
    // becomes the entry, without the search for a second field that loadline makes.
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
    // An unknown word returns before the context is touched, so the context still stands at its
    // earlier word.
    if (!entries_of(lexicon, index)) return nullptr;
    // For a text lexicon the cursor holds the word's index and value the entry given last;
    // clearing value makes the search below start at the first entry.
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
  // The NULL at the end is stored as well, so one more continuation would begin again at the first
  // entry. Callers must stop at the first NULL.
  context->value = e;
  return e;
}

const char *QNTP_lexhash_longestword_lookup(const QNTP_lexhash *lexicon, const char *text,
                                            int32_t *length) {
  if (!lexicon || !text || !length) return nullptr;
  int32_t len = *length < 0 ? static_cast<int32_t>(std::strlen(text)) : *length;
  // Tries every length from the longest down, one dictionary lookup each. For "cats" with only
  // "cat" stored, 4 misses and 3 hits, so *length becomes 3. Without a hit *length is left as it
  // was. Lengths count bytes, not characters.
  for (int32_t l = len; l >= 1; --l) {
    const QNTP_dystrarray *list = entries_of(lexicon, QNTP_dict_lookup_word(lexicon->words, text, l));
    if (!list) continue;
    *length = l;
    return first_entry(list);
  }
  return nullptr;
}

}  // extern "C"
