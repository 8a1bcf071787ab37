// Reader of W3C pronunciation lexicons (PLS). The document goes through the system's XML
// tokenizer; each lexeme's pronunciations are converted from their alphabet into the voice's
// phone names and become text-lexicon lines, one per grapheme and pronunciation.
#include "textdata/qntp_pls.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_utf8.h"

namespace {

// Decides both where joined_phones separates phones and what grapheme_end trims or refuses. It
// looks at single bytes, so a wider Unicode space such as the no-break space counts as ordinary
// text.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Appends the text as it stands, so the caller supplies the line end; message2 adds one itself.
void message(QNTP_pls *pls, const char *text) { QNTP_dystr_append(pls->messages, text, -1); }

void message2(QNTP_pls *pls, const char *text, const char *detail) {
  QNTP_dystr_append3(pls->messages, text, -1, detail, -1, "\n", 1);
}

// The list alternates names and values and ends with a null name. A missing attribute gives null
// and one without a value gives "", so callers can tell the two apart.
const char *attribute(const char **attributes, const char *key) {
  for (int i = 0; attributes && attributes[i]; i += 2)
    if (std::strcmp(attributes[i], key) == 0) return attributes[i + 1] ? attributes[i + 1] : "";
  return nullptr;
}

// Chooses the buffer for character data and entities. Null means that the text lies outside both
// elements and is dropped, which is how the white space between tags disappears. The phoneme is
// asked first, so it wins if both are open.
QNTP_dystr *collecting(QNTP_pls *pls) {
  if (pls->in_phoneme) return pls->phoneme_text;
  if (pls->in_grapheme) return pls->grapheme_text;
  return nullptr;
}

// The text of a character reference, "&#...;", or of one of the five predefined entities; empty
// when the reference is none of these or names no character that may stand in a text.
std::string entity_text(const std::string &name) {
  static const char *const named[][2] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}};
  for (const auto &n : named)
    if (name == n[0]) return n[1];
  if (name.size() < 2 || name[0] != '#') return std::string();
  // For "#x41" the digits start at position 2 and the code grows from 4 to 65, giving "A"; "#65"
  // starts at position 1 and gives the same.
  bool hex = name[1] == 'x' || name[1] == 'X';
  size_t i = hex ? 2 : 1;
  if (i >= name.size()) return std::string();
  uint64_t code = 0;
  for (; i < name.size(); ++i) {
    char c = name[i];
    int d = (c >= '0' && c <= '9') ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return std::string();
    code = code * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checked after every digit, so code stays small and a reference with any number of digits
    // cannot overflow it.
    if (code > 0x10FFFF) return std::string();
  }
  // No NUL (it would end the text) and no surrogate (it has no UTF-8 form).
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return std::string();
  // Zero-filled, so the few bytes written for one character are already NUL-terminated when the
  // array becomes a string.
  char out[8] = {0};
  if (!QNTP_unicode2utf8(static_cast<uint32_t>(code), out)) return std::string();
  return out;
}

int on_entity_body(void *user, const char *text, int length) {
  QNTP_pls *pls = static_cast<QNTP_pls *>(user);
  QNTP_dystr *to = collecting(pls);
  if (!to || length < 0) return 0;
  std::string ref(text, static_cast<size_t>(length));
  std::string name = ref;
  // The name is looked up without '&' and ';', whether or not the tokenizer passes them, while ref
  // keeps the original spelling for the message.
  if (!name.empty() && name.front() == '&') name.erase(0, 1);
  if (!name.empty() && name.back() == ';') name.pop_back();
  std::string value = entity_text(name);
  if (value.empty()) {
    message2(pls, "Unknown entity: ", ref.c_str());
    // The blank keeps the text on both sides apart. In a phoneme it therefore separates two
    // phones, and in the middle of a grapheme it makes grapheme_end report and skip that grapheme.
    QNTP_dystr_append(to, " ", 1);
  } else {
    QNTP_dystr_append(to, value.data(), static_cast<int64_t>(value.size()));
  }
  return 0;
}

int on_chardata_body(void *user, const char *text, int length) {
  QNTP_pls *pls = static_cast<QNTP_pls *>(user);
  QNTP_dystr *to = collecting(pls);
  if (to && length > 0) QNTP_dystr_append(to, text, length);
  return 0;
}

void lexicon_start(QNTP_pls *pls, const char **attributes) {
  // A second lexicon element must not keep the language of the first.
  QNTP_free(pls->language);
  pls->language = nullptr;
  const char *alphabet = attribute(attributes, "alphabet");
  const char *lang = attribute(attributes, "xml:lang");
  const char *version = attribute(attributes, "version");
  // A name no set answers to leaves lexicon_alphabet null, and phoneme_end then takes the phones
  // as they are written.
  if (alphabet && !QNTP_pls_setalphabet(pls, QNTP_PLS_LEVEL_LEXICON, alphabet))
    message(pls, "ERROR: unknown lexicon alphabet, using Quendari phoneset\n");
  if (lang) pls->language = QNTP_strdup(lang);
  if (!version) message(pls, "WARNING: no version found\n");
  if (!lang) message(pls, "WARNING: no language found\n");
  if (alphabet) {
    pls->in_lexicon = 1;
  } else {
    pls->lexicon_alphabet = nullptr;
    message(pls, "ERROR: lexicon alphabet must be defined, using Quendari phoneset\n");
  }
}

void lexeme_start(QNTP_pls *pls, const char **attributes) {
  // A refused lexeme is counted so that on_end_body can match its end tag and does not close a
  // lexeme that is really open.
  if (!pls->in_lexicon || pls->in_lexeme) {
    message(pls, pls->in_lexeme ? "ERROR: lexemes cannot be nested\n" : "ERROR: lexeme not in lexicon tag\n");
    ++pls->refused_lexemes;
    return;
  }
  // Roles are cleared at the start of a lexeme because lexeme_end leaves them in place; otherwise
  // they would pass to the next one.
  QNTP_dystr_clear(pls->roles);
  QNTP_strarray_clear(pls->role_items);
  const char *role = attribute(attributes, "role");
  if (role) {
    QNTP_strarray *items = QNTP_strarray_split_ws(role, -1);
    for (uint32_t i = 0; items && i < QNTP_strarray_sz(items); ++i) {
      const char *item = QNTP_strarray_idx(items, i);
      QNTP_strarray_add(pls->role_items, item, -1);
      const char *colon = std::strchr(item, ':');
      // Only roles that begin with "qndr" and hold a colon reach the lexicon line, and only with
      // what follows the first colon: "qndr:verb noun:x qndr:past" gives "verb past".
      if (std::strncmp(item, "qndr", 4) != 0 || !colon) continue;
      if (!colon[1]) {
        message(pls, "WARN: role is empty\n");
        continue;
      }
      if (QNTP_dystr_sz(pls->roles)) QNTP_dystr_append(pls->roles, " ", 1);
      QNTP_dystr_append(pls->roles, colon + 1, -1);
    }
    QNTP_strarray_delete(items);
  }
  // Set last, once the state of the previous lexeme has been cleared; from here on graphemes and
  // phonemes are accepted.
  pls->in_lexeme = 1;
  pls->preferred = 0;
  QNTP_strarray_clear(pls->graphemes);
  QNTP_strarray_clear(pls->phonemes);
}

int on_start_body(void *user, const char *name, const char **attributes) {
  QNTP_pls *pls = static_cast<QNTP_pls *>(user);
  // Comes before any name is compared, so elements inside metadata are never taken for lexicon
  // content. Each one only raises the depth that on_end_body counts down again.
  if (pls->in_metadata) {
    ++pls->metadata_depth;
    return 0;
  }
  if (std::strcmp(name, "lexicon") == 0) {
    lexicon_start(pls, attributes);
  } else if (std::strcmp(name, "lexeme") == 0) {
    lexeme_start(pls, attributes);
  } else if (std::strcmp(name, "grapheme") == 0) {
    if (!pls->in_lexeme || pls->in_grapheme) {
      message(pls, pls->in_grapheme ? "ERROR: graphemes cannot be nested\n" : "ERROR: grapheme not in lexeme tag\n");
      ++pls->refused_graphemes;
      return 0;
    }
    // The buffer is emptied here because the text may arrive in several pieces, each of which is
    // appended to it.
    pls->in_grapheme = 1;
    QNTP_dystr_clear(pls->grapheme_text);
  } else if (std::strcmp(name, "phoneme") == 0) {
    if (!pls->in_lexeme || pls->in_phoneme) {
      message(pls, pls->in_phoneme ? "ERROR: phonemes cannot be nested\n" : "ERROR: phoneme not in lexeme tag\n");
      ++pls->refused_phonemes;
      return 0;
    }
    pls->in_phoneme = 1;
    const char *alphabet = attribute(attributes, "alphabet");
    const char *prefer = attribute(attributes, "prefer");
    // An unknown alphabet is reported and leaves phoneme_alphabet null. The phoneme then does not
    // fall back to the alphabet of the lexicon; its phones are taken as written.
    if (alphabet) QNTP_pls_setalphabet(pls, QNTP_PLS_LEVEL_PHONEME, alphabet);
    pls->phoneme_preferred = prefer && QNTP_strcmp_nocase(prefer, "true") ? 1u : 0u;
    // Counts the preferred phonemes of the lexeme, so that phoneme_end can recognise the first.
    if (pls->phoneme_preferred) ++pls->preferred;
    // Needed for every phoneme without an alphabet of its own, since the field still holds the
    // choice made for the previous one.
    if (!alphabet) pls->phoneme_alphabet = pls->lexicon_alphabet;
    QNTP_dystr_clear(pls->phoneme_text);
  } else if (std::strcmp(name, "metadata") == 0) {
    pls->in_metadata = 1;
    pls->metadata_depth = 0;
  } else if (std::strcmp(name, "meta") != 0 && std::strcmp(name, "alias") != 0 &&
             std::strcmp(name, "example") != 0) {
    message2(pls, "WARNING: unknown tag ", name);
  }
  return 0;
}

// Blanks of any kind become one '_' between phones; syllable marks go.
std::string joined_phones(const char *text) {
  std::string out;
  bool gap = false;
  for (const char *p = text; *p; ++p) {
    if (*p == '.') continue;
    if (is_blank(*p)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '_';
    gap = false;
    out += *p;
  }
  return out;
}

void phoneme_end(QNTP_pls *pls) {
  pls->in_phoneme = 0;
  // Rewrites phoneme_text in place, before the blanks are joined. A null alphabet means that the
  // text already holds the voice's own phone names.
  if (pls->phoneme_alphabet) QNTP_phoneset_parse(pls->phoneme_alphabet, pls->phoneme_text, 0, -1);
  std::string phones = joined_phones(QNTP_dystr_cstr(pls->phoneme_text));
  // A pronunciation without any phone would make a line without an entry.
  if (phones.empty()) return;
  // The first preferred pronunciation goes to the front, because lexeme_end marks position 0 as
  // the default. The extra increment closes that place: the count goes from 1 to 2 here, the next
  // preferred phoneme makes it 3, and that one is appended in document order.
  if (pls->phoneme_preferred && pls->preferred == 1) {
    QNTP_strarray_insert_item(pls->phonemes, phones.data(), static_cast<int64_t>(phones.size()), 0);
    ++pls->preferred;
  } else {
    QNTP_strarray_add(pls->phonemes, phones.data(), static_cast<int64_t>(phones.size()));
  }
}

void grapheme_end(QNTP_pls *pls) {
  pls->in_grapheme = 0;
  // Lowered before it is stored, so spellings that differ only in ASCII case give the same key in
  // the lexicon.
  QNTP_dystr_asciilower(pls->grapheme_text);
  std::string g = QNTP_dystr_cstr(pls->grapheme_text);
  size_t s = 0, e = g.size();
  while (s < e && is_blank(g[s])) ++s;
  while (e > s && is_blank(g[e - 1])) --e;
  g = g.substr(s, e - s);
  if (g.empty()) return;
  // Lexicon lines key on their first word: the grapheme's other words would become the
  // pronunciation. Such an entry cannot be written down, so it is reported and left out.
  for (char c : g)
    if (is_blank(c)) {
      message2(pls, "ERROR: grapheme holding a blank skipped: ", g.c_str());
      return;
    }
  QNTP_strarray_add(pls->graphemes, g.data(), static_cast<int64_t>(g.size()));
}

// The text, then blanks up to width bytes ("%-*s").
void append_padded(QNTP_dystr *out, const char *text, size_t width) {
  size_t n = std::strlen(text);
  QNTP_dystr_append(out, text, static_cast<int64_t>(n));
  // Pads only. A text of width bytes or more is written whole, which is why lexeme_end puts
  // separate blanks between the columns.
  for (; n < width; ++n) QNTP_dystr_append(out, " ", 1);
}

// Writes the lines when the lexeme closes, since graphemes and phonemes may come in any order
// within it. Two graphemes and three pronunciations give six lines; if either list is empty, none
// is written.
void lexeme_end(QNTP_pls *pls) {
  pls->in_lexeme = 0;
  uint32_t np = QNTP_strarray_sz(pls->phonemes);
  for (uint32_t gi = 0; pls->result && gi < QNTP_strarray_sz(pls->graphemes); ++gi) {
    const char *g = QNTP_strarray_idx(pls->graphemes, gi);
    for (uint32_t pi = 0; pi < np; ++pi) {
      const char *p = QNTP_strarray_idx(pls->phonemes, pi);
      QNTP_dystr_clear(pls->line);
      append_padded(pls->line, g, 15);
      // These four blanks always stand between the columns, so a grapheme of 15 bytes or more does
      // not run into its pronunciation.
      QNTP_dystr_append(pls->line, "    ", 4);
      append_padded(pls->line, p, 20);
      // The mark is needed only when there is a choice: with two pronunciations the first line
      // gets default_1 and the second default_0, while a single one gets no mark.
      if (np >= 2) QNTP_dystr_append(pls->line, pi == 0 ? "  default_1" : "  default_0", -1);
      if (QNTP_dystr_sz(pls->roles)) QNTP_dystr_append2(pls->line, "  ", 2, QNTP_dystr_cstr(pls->roles), -1);
      QNTP_lexhash_loadline(pls->result, QNTP_dystr_cstr(pls->line), static_cast<int32_t>(QNTP_dystr_sz(pls->line)));
    }
  }
  QNTP_strarray_clear(pls->graphemes);
  QNTP_strarray_clear(pls->phonemes);
}

int on_end_body(void *user, const char *name) {
  QNTP_pls *pls = static_cast<QNTP_pls *>(user);
  // Mirrors the test at the start tag. The end of an inner element lowers the depth, and only a
  // metadata end at depth 0 leaves the block, so a metadata element nested in another does not end
  // it early.
  if (pls->in_metadata) {
    if (pls->metadata_depth > 0)
      --pls->metadata_depth;
    else if (std::strcmp(name, "metadata") == 0)
      pls->in_metadata = 0;
    return 0;
  }
  if (std::strcmp(name, "phoneme") == 0) {
    // Elements close in reverse order, so the end of a refused inner element comes before that of
    // the accepted outer one. Using up the refused count first keeps the outer element open until
    // its own end tag.
    if (pls->refused_phonemes)
      --pls->refused_phonemes;
    else if (pls->in_phoneme)
      phoneme_end(pls);
  } else if (std::strcmp(name, "grapheme") == 0) {
    if (pls->refused_graphemes)
      --pls->refused_graphemes;
    else if (pls->in_grapheme)
      grapheme_end(pls);
  } else if (std::strcmp(name, "lexeme") == 0) {
    if (pls->refused_lexemes)
      --pls->refused_lexemes;
    else if (pls->in_lexeme)
      lexeme_end(pls);
  } else if (std::strcmp(name, "lexicon") == 0) {
    pls->in_lexicon = 0;
  }
  return 0;
}

// The tokenizer's handlers: nothing may be thrown back through the tokenizer. A handler that
// runs out of memory loses its piece of the document, and says so.
template <typename F>
int guarded(void *user, F &&body) {
  try {
    return body();
  } catch (...) {
    QNTP_dystr_append(static_cast<QNTP_pls *>(user)->messages, "ERROR: out of memory\n", -1);
    return 0;
  }
}

int on_entity(void *user, const char *text, int length) {
  return guarded(user, [&] { return on_entity_body(user, text, length); });
}
int on_chardata(void *user, const char *text, int length) {
  return guarded(user, [&] { return on_chardata_body(user, text, length); });
}
int on_start(void *user, const char *name, const char **attributes) {
  return guarded(user, [&] { return on_start_body(user, name, attributes); });
}
int on_end(void *user, const char *name) {
  return guarded(user, [&] { return on_end_body(user, name); });
}

// Deletes the sets marked as owned and empties both lists together, since they are matched by
// position. The alphabet pointers refer to sets in the list and must be cleared along with them.
void forget_phonesets(QNTP_pls *pls) {
  for (uint32_t i = 0; i < QNTP_voidparray_sz(pls->phonesets); ++i)
    if (QNTP_intarray_idx(pls->owned, i))
      QNTP_phoneset_delete(static_cast<QNTP_phoneset *>(QNTP_voidparray_idx(pls->phonesets, i)));
  QNTP_voidparray_clear(pls->phonesets);
  QNTP_intarray_clear(pls->owned);
  pls->nr_phonesets = 0;
  pls->lexicon_alphabet = pls->phoneme_alphabet = nullptr;
}

// Gives each document a fresh start but keeps the registered phone sets, so one reader can load
// several lexicons. The messages of the previous load are lost here.
void reset_state(QNTP_pls *pls) {
  pls->lexicon_alphabet = pls->phoneme_alphabet = nullptr;
  pls->in_metadata = pls->in_lexicon = pls->in_lexeme = pls->in_grapheme = pls->in_phoneme = 0;
  pls->preferred = pls->phoneme_preferred = 0;
  pls->refused_lexemes = pls->refused_graphemes = pls->refused_phonemes = pls->metadata_depth = 0;
  QNTP_dystr_clear(pls->messages);
  QNTP_dystr_clear(pls->roles);
  QNTP_dystr_clear(pls->line);
  QNTP_dystr_clear(pls->phoneme_text);
  QNTP_dystr_clear(pls->grapheme_text);
  QNTP_strarray_clear(pls->role_items);
  QNTP_strarray_clear(pls->graphemes);
  QNTP_strarray_clear(pls->phonemes);
}

QNTP_lexhash *load(QNTP_pls *pls, const char *text, int64_t length) {
  // The tokenizer takes the length as an int, so a longer text is refused before the cast could
  // cut it.
  if (!pls || !text || length < 0 || length > INT32_MAX) return nullptr;
  QNTP_lexhash *lex = QNTP_lexhash_new(512);
  if (!lex) return nullptr;
  reset_state(pls);
  // Must be set before parsing, because lexeme_end adds its lines to result while the tokenizer
  // runs.
  pls->result = lex;
  QNTP_tpxml_reset(pls->parser);
  int ok = QNTP_tpxml_parse(pls->parser, text, static_cast<int>(length), 1);
  // A document that fails part way gives no lexicon at all, and the entries read so far are
  // dropped. The messages stay, so the caller can still ask for them.
  if (!ok) {
    QNTP_lexhash_delete(lex);
    pls->result = nullptr;
    return nullptr;
  }
  // The lexicon now belongs to the caller; QNTP_pls_delete does not release it.
  return lex;
}

}  // namespace

extern "C" {

QNTP_pls *QNTP_pls_new(void) {
  QNTP_pls *pls = static_cast<QNTP_pls *>(QNTP_malloc(sizeof(QNTP_pls)));
  if (!pls) return nullptr;
  pls->messages = QNTP_dystr_new(nullptr, 0);
  pls->parser = QNTP_tpxml_new();
  pls->phonesets = QNTP_voidparray_new();
  pls->owned = QNTP_intarray_new();
  pls->role_items = QNTP_strarray_new();
  pls->roles = QNTP_dystr_new(nullptr, 0);
  pls->graphemes = QNTP_strarray_new();
  pls->phonemes = QNTP_strarray_new();
  pls->line = QNTP_dystr_new(nullptr, 0);
  pls->phoneme_text = QNTP_dystr_new(nullptr, 0);
  pls->grapheme_text = QNTP_dystr_new(nullptr, 0);
  // Checked once for all members: QNTP_pls_delete releases whatever was made, so its calls must
  // accept null.
  if (!pls->messages || !pls->parser || !pls->phonesets || !pls->owned || !pls->role_items || !pls->roles ||
      !pls->graphemes || !pls->phonemes || !pls->line || !pls->phoneme_text || !pls->grapheme_text) {
    QNTP_pls_delete(pls);
    return nullptr;
  }
  // The handlers cast this pointer back to the reader. Pointer and handlers are set only here, so
  // the QNTP_tpxml_reset before each load has to keep them.
  QNTP_tpxml_set_userdata(pls->parser, pls);
  QNTP_tpxml_set_element_handler(pls->parser, on_start, on_end);
  QNTP_tpxml_set_character_data_handler(pls->parser, on_chardata);
  QNTP_tpxml_set_entity_handler(pls->parser, on_entity);
  return pls;
}

// With owned set, a successful call hands the set to the reader; after a failed one it is still
// the caller's. An owned set must be added only once, since it is deleted once per list entry.
int QNTP_pls_addphoneset(QNTP_pls *pls, QNTP_phoneset *set, int owned) {
  if (!pls || !set) return 0;
  if (!QNTP_voidparray_add(pls->phonesets, set)) return 0;
  if (!QNTP_intarray_add(pls->owned, owned ? 1 : 0)) {
    // Takes the set out again so that both lists keep the same length; otherwise later flags would
    // belong to the wrong sets.
    QNTP_voidparray_remove_item(pls->phonesets, QNTP_voidparray_sz(pls->phonesets) - 1);
    return 0;
  }
  pls->nr_phonesets = QNTP_voidparray_sz(pls->phonesets);
  return 1;
}

int QNTP_pls_setalphabet(QNTP_pls *pls, int level, const char *name) {
  if (!pls) return 0;
  if (level != QNTP_PLS_LEVEL_LEXICON && level != QNTP_PLS_LEVEL_PHONEME) {
    message(pls, "ERROR: bad alphabet level enumeration\n");
    return 0;
  }
  // The slot is cleared before the search, so whenever 0 is returned for a valid level, that level
  // has no alphabet left over from an earlier call.
  QNTP_phoneset **slot = level == QNTP_PLS_LEVEL_LEXICON ? &pls->lexicon_alphabet : &pls->phoneme_alphabet;
  *slot = nullptr;
  if (!name) return 0;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(pls->phonesets); ++i) {
    QNTP_phoneset *set = static_cast<QNTP_phoneset *>(QNTP_voidparray_idx(pls->phonesets, i));
    // The set added first wins if several answer to the name, and registered sets come before the
    // built-in name check below.
    if (QNTP_phoneset_chk_name(set, name)) {
      *slot = set;
      return 1;
    }
  }
  // Success with the slot left null: the phones are already the voice's own and need no
  // conversion.
  if (QNTP_phoneset_chk_quenname(name)) return 1;
  message2(pls, "WARN: unknown alphabet ", name);
  return 0;
}

void QNTP_pls_clear(QNTP_pls *pls) {
  if (!pls) return;
  // A set the reader was given to own has no other owner: it goes with the list.
  forget_phonesets(pls);
  reset_state(pls);
  QNTP_free(pls->language);
  pls->language = nullptr;
}

// Null means that loading failed. Problems within single elements do not lead to it, so a lexicon
// may come back with entries left out; QNTP_pls_messages tells which.
QNTP_lexhash *QNTP_pls_load_pls(QNTP_pls *pls, const char *text) {
  if (!pls || !text) return nullptr;
  return load(pls, text, static_cast<int64_t>(std::strlen(text)));
}

// Reads from the current position to the end and leaves closing the file to the caller. The whole
// text is gathered first because the tokenizer gets the document in one call.
QNTP_lexhash *QNTP_pls_load_pls_file(QNTP_pls *pls, FILE *file) {
  if (!pls || !file) return nullptr;
  QNTP_dystr *text = QNTP_dystr_new(nullptr, 0);
  if (!text) return nullptr;
  char piece[254];
  size_t got;
  bool ok = true;
  while (ok && (got = std::fread(piece, 1, sizeof piece, file)) > 0)
    ok = QNTP_dystr_append(text, piece, static_cast<int64_t>(got)) != 0;
  QNTP_lexhash *lex = ok ? load(pls, QNTP_dystr_cstr(text), QNTP_dystr_sz(text)) : nullptr;
  QNTP_dystr_delete(text);
  return lex;
}

QNTP_lexhash *QNTP_pls_load_pls_filename(QNTP_pls *pls, const char *path) {
  if (!pls || !path) return nullptr;
  FILE *f = std::fopen(path, "r");
  if (!f) return nullptr;
  QNTP_lexhash *lex = QNTP_pls_load_pls_file(pls, f);
  std::fclose(f);
  return lex;
}

// The text belongs to the reader and changes with the next load or clear, so it must be copied to
// be kept.
const char *QNTP_pls_messages(const QNTP_pls *pls) { return pls ? QNTP_dystr_cstr(pls->messages) : ""; }

int QNTP_pls_add_to_lexmgr(QNTP_pls *pls, QNTP_lexmgr *manager, const char *path, const char *name,
                           int32_t position) {
  if (!pls || !manager || !path || !name) return 0;
  // Loaded before the manager is touched, so a missing or malformed file leaves an existing
  // lexicon of that name in place.
  QNTP_lexhash *lex = QNTP_pls_load_pls_filename(pls, path);
  if (!lex) return 0;
  QNTP_lexmgr_remove_lexicon(manager, name);
  // Deleted here only when the insertion fails; after success the manager holds the lexicon.
  if (!QNTP_lexmgr_insert(manager, name, lex, QNTP_LEXMGR_OWNED_TEXT, position)) {
    QNTP_lexhash_delete(lex);
    return 0;
  }
  return 1;
}

// Prints the messages gathered while reading one lexicon with one phone set. The lexicon itself is
// only built and deleted again.
void QNTP_pls_convert_and_display(const char *phonesetpath, const char *plspath) {
  FILE *f = phonesetpath ? std::fopen(phonesetpath, "r") : nullptr;
  if (!f) {
    QNTP_dump_printf("could not open phone set file\n");
    return;
  }
  QNTP_dystr *text = QNTP_dystr_new(nullptr, 0);
  char piece[4096];
  size_t got;
  while (text && (got = std::fread(piece, 1, sizeof piece, f)) > 0) QNTP_dystr_append(text, piece, static_cast<int64_t>(got));
  std::fclose(f);
  QNTP_phoneset *set = QNTP_phoneset_new();
  // QNTP_phoneset_load_file is given the content read above and not a path.
  if (!text || !set || !QNTP_phoneset_load_file(set, QNTP_dystr_cstr(text))) {
    QNTP_dump_printf("failed to parse phoneset file\n");
    QNTP_phoneset_delete(set);
    QNTP_dystr_delete(text);
    return;
  }
  QNTP_dystr_delete(text);
  FILE *pf = plspath ? std::fopen(plspath, "r") : nullptr;
  if (!pf) {
    QNTP_dump_printf("could not open pls file\n");
    QNTP_phoneset_delete(set);
    return;
  }
  QNTP_pls *pls = QNTP_pls_new();
  // Once added as owned, the set goes with QNTP_pls_delete; in the other cases it must be deleted
  // here. If there is no reader, the calls below still work: loading gives null and the messages
  // are "".
  if (!pls || !QNTP_pls_addphoneset(pls, set, 1)) QNTP_phoneset_delete(set);
  QNTP_lexhash *lex = QNTP_pls_load_pls_file(pls, pf);
  std::fclose(pf);
  // Has to come before QNTP_pls_delete, which releases the message text.
  QNTP_dump_printf("errors:\n%s\n", QNTP_pls_messages(pls));
  QNTP_lexhash_delete(lex);
  QNTP_pls_delete(pls);
}

void QNTP_pls_setlogger(QNTP_pls *pls, QNTP_logger *logger) {
  if (pls) pls->logger = logger;
}

void QNTP_pls_delete(QNTP_pls *pls) {
  if (!pls) return;
  // Comes first because it reads both lists, which are deleted below. Either may be missing when
  // QNTP_pls_new failed half way, and no set can have been added then.
  if (pls->phonesets && pls->owned) forget_phonesets(pls);
  QNTP_tpxml_delete(pls->parser);
  QNTP_dystr_delete(pls->messages);
  QNTP_voidparray_delete(pls->phonesets);
  QNTP_intarray_delete(pls->owned);
  QNTP_strarray_delete(pls->role_items);
  QNTP_dystr_delete(pls->roles);
  QNTP_strarray_delete(pls->graphemes);
  QNTP_strarray_delete(pls->phonemes);
  QNTP_dystr_delete(pls->line);
  QNTP_dystr_delete(pls->phoneme_text);
  QNTP_dystr_delete(pls->grapheme_text);
  QNTP_free(pls->language);
  QNTP_free(pls);
}

}  // extern "C"
