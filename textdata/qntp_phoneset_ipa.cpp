// Conversion of phone strings written in a phone set's alphabet (IPA) into the voice's base phone
// symbols, driven by the set: its phone symbols, its modifiers (diacritics), its decision tree over
// feature bits and its stress patterns.
#include <cjson/cJSON.h>

#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_utf8_normalise.h"
#include "textdata/qntp_phoneset.h"

namespace {

// Byte length of the character at p, never reaching past end.
int64_t char_len(const char *text, int64_t p, int64_t end) {
  // Byte count comes from the lead byte: one plus its trailing bytes, so a lead byte with two
  // trailing bytes gives 3. A sequence cut off by end is shortened to what is left. For p < end
  // the result is at least 1, which is what makes the scanning loops advance.
  int64_t len = 1 + trailingBytesForUTF8[static_cast<uint8_t>(text[p])];
  return p + len > end ? end - p : len;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One shared bit is enough for a match; the fields need not be equal. A null field matches
// nothing, which score_stress relies on for stress positions that have no features.
bool fields_match(const uint8_t *a, const uint8_t *b) {
  if (!a || !b) return false;
  for (int i = 0; i < QNTP_PHONESET_FEATURE_BYTES; ++i)
    if (a[i] & b[i]) return true;
  return false;
}

// The phone whose symbol is exactly the bytes [s, s + n).
const QNTP_phoneset_phone *phone_exact(const QNTP_phoneset *set, const char *s, int64_t n) {
  // The dictionary takes a 32-bit length, so longer spans are refused before the cast.
  if (n <= 0 || n > INT32_MAX) return nullptr;
  int32_t at = QNTP_dict_lookup_word(set->phonedict, s, static_cast<int32_t>(n));
  if (at <= 0) return nullptr;
  // The dictionary yields a 1-based position, not a phone id. Repeated symbols make the two
  // diverge, so phone_ids must translate it.
  return QNTP_phoneset_get_phone_id(set, QNTP_intarray_idx(set->phone_ids, at - 1));
}

bool is_symbol(const char *symbol, const char *s, int64_t n) {
  return symbol && static_cast<int64_t>(std::strlen(symbol)) == n && std::memcmp(symbol, s, static_cast<size_t>(n)) == 0;
}

// A segment ends before the next base phone or breaking mark.
int64_t next_stop(const QNTP_phoneset *set, const char *text, int64_t p, int64_t n) {
  // The character at p is stepped over without being tested, even if it is itself a base phone or
  // breaking mark. For p < n the result is therefore greater than p, and parse_range cannot stall
  // on a segment.
  if (p >= n) return n;
  int64_t c = p + char_len(text, p, n);
  while (c < n) {
    int64_t len = char_len(text, c, n);
    const QNTP_phoneset_phone *ph = phone_exact(set, text + c, len);
    // A character that is a phone without the basephone bit does not end the segment; it stays
    // attached to what precedes it.
    if (ph && ph->basephone) break;
    bool breaking = false;
    for (uint32_t i = 0; i < QNTP_voidparray_sz(set->modifiers) && !breaking; ++i) {
      auto *m = static_cast<const QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, i));
      breaking = m->breaking && is_symbol(m->symbol, text + c, len);
    }
    if (breaking) break;
    c += len;
  }
  return c;
}

// Walks the question tree from question 1 over the work field; the leaf's text, or NULL. A tree
// that names a missing question, or goes round in a circle, ends without a leaf.
const char *walk_tree(const QNTP_phoneset *set, const uint8_t *work) {
  int32_t count = static_cast<int32_t>(QNTP_voidparray_sz(set->questions));
  int32_t id = 1;
  // A walk that visits no question twice needs at most count steps, so this bound ends a circular
  // tree. With no questions the loop is skipped and the result is NULL.
  for (int32_t steps = 0; steps < count; ++steps) {
    if (id < 1 || id > count) return nullptr;
    auto *q = static_cast<const QNTP_phoneset_question *>(QNTP_voidparray_idx(set->questions, id - 1));
    bool yes = fields_match(q->query, work);
    const char *leaf = yes ? q->yes_text : q->no_text;
    if (leaf) return leaf;
    id = yes ? q->yes : q->no;
  }
  return nullptr;
}

// Turns the tree's leaf text into the qndr string of the first phone that matches without regard
// to case. The result is the inventory's own spelling, owned by the phone record, or NULL when no
// phone carries it.
const char *phone_for_leaf(const QNTP_phoneset *set, const char *leaf) {
  for (uint32_t i = 0; i < QNTP_voidparray_sz(set->phones); ++i) {
    auto *ph = static_cast<const QNTP_phoneset_phone *>(QNTP_voidparray_idx(set->phones, i));
    if (ph->qndr && QNTP_strcmp_nocase(ph->qndr, leaf)) return ph->qndr;
  }
  return nullptr;
}

// Picks the stress pattern that agrees with the most stress marks in [from, to) and makes its
// symbol the pending stress. The marks are compared in text order with the pattern's positions.
void score_stress(QNTP_phoneset *set, const char *text, int64_t from, int64_t to) {
  int32_t best = 0;
  const QNTP_phoneset_stress *winner = nullptr;
  for (uint32_t s = 0; s < QNTP_voidparray_sz(set->stresses); ++s) {
    auto *pattern = static_cast<const QNTP_phoneset_stress *>(QNTP_voidparray_idx(set->stresses, s));
    int32_t score = 0, pos = 0;
    for (int64_t c = from; c < to; c += char_len(text, c, to)) {
      int64_t len = char_len(text, c, to);
      const QNTP_phoneset_modifier *mark = nullptr;
      for (uint32_t i = 0; i < QNTP_voidparray_sz(set->modifiers) && !mark; ++i) {
        auto *m = static_cast<const QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, i));
        if (m->stressmarker && is_symbol(m->symbol, text + c, len)) mark = m;
      }
      if (!mark) continue;
      // A position is used up only by a matching mark; other marks are passed over. A NULL
      // position matches nothing, so a pattern cannot score beyond its first gap.
      if (pos < 4 && fields_match(pattern->features[pos], mark->features)) {
        ++score;
        ++pos;
      }
    }
    // The comparison is strict, so on a tie the earlier pattern wins: scores 1, 2, 2 select the
    // second.
    if (score > best) {
      best = score;
      winner = pattern;
    }
  }
  // Without a winner the pending stress is left alone, so a mark read earlier survives the
  // consonants between it and its vowel.
  if (!winner || !winner->symbol) return;
  // At most 9 bytes are copied, leaving room for the terminator in the 10-byte buffer; the copy
  // also stops at white space.
  size_t len = 0;
  while (winner->symbol[len] && len < QNTP_PHONESET_STRESS_SZ - 1 && !is_white(winner->symbol[len])) ++len;
  std::memcpy(set->stress, winner->symbol, len);
  set->stress[len] = 0;
}

}  // namespace

extern "C" {

int QNTP_phoneset_modifier_is_match(const QNTP_phoneset_modifier *m, const char *text, int32_t n) {
  if (!m || !m->symbol || !text) return 0;
  int32_t bytes = n < 0 ? QNTP_strlen(text) : QNTP_u8_bytelen(text, n);
  // A positive n that maps to no bytes is rejected here, since zero bytes would otherwise equal an
  // empty symbol.
  if (n >= 0 && bytes == 0 && n != 0) return 0;
  return is_symbol(m->symbol, text, bytes) ? 1 : 0;
}

int QNTP_phoneset_phone_is_match(const QNTP_phoneset_phone *p, const char *text, int32_t n) {
  if (!p || !p->symbol || !text) return 0;
  int32_t bytes = n < 0 ? QNTP_strlen(text) : QNTP_u8_bytelen(text, n);
  if (n >= 0 && bytes == 0 && n != 0) return 0;
  return is_symbol(p->symbol, text, bytes) ? 1 : 0;
}

// Modifiers are tried in stored order and the first match wins; 0 means none. As in the match
// functions, n counts UTF-8 characters and a negative n takes the whole text.
int32_t QNTP_phoneset_find_one_modifier(const QNTP_phoneset *set, const char *text, int32_t n) {
  if (!set || !text) return 0;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(set->modifiers); ++i) {
    auto *m = static_cast<const QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, i));
    if (QNTP_phoneset_modifier_is_match(m, text, n)) return static_cast<int32_t>(m->id);
  }
  return 0;
}

// Changes only the bits named by the modifier. With features 1100 and modifier bits 0110, a
// non-zero value gives 1110 and a zero value gives 1000.
void QNTP_phoneset_modifier_apply(const QNTP_phoneset_modifier *m, uint8_t *features) {
  if (!m || !features) return;
  for (int i = 0; i < QNTP_PHONESET_FEATURE_BYTES; ++i)
    features[i] = m->value ? static_cast<uint8_t>(features[i] | m->features[i])
                           : static_cast<uint8_t>(features[i] & ~m->features[i]);
}

// Looks up the whole string as one phone symbol after canonical decomposition, the same form
// parse_range works on. No segmenting or question tree is involved, so an unlisted combination
// gives 0.
int32_t QNTP_phoneset_find_phone_nondecomposed(const QNTP_phoneset *set, const char *phone) {
  if (!set || !phone) return 0;
  QNTP_dystr *decomposed = QNTP_dystr_new(nullptr, 0);
  if (!decomposed) return 0;
  int32_t length = -1;
  QNTP_utf8_normalise_decomposed(phone, decomposed, &length, 0, 1);
  const QNTP_phoneset_phone *ph =
      phone_exact(set, QNTP_dystr_cstr(decomposed), static_cast<int64_t>(QNTP_dystr_sz(decomposed)));
  int32_t id = ph ? static_cast<int32_t>(ph->id) : 0;
  if (set->logger && QNTP_logger_loglevel(set->logger) == QNTP_LOGGER_DEBUG) {
    cJSON *detail = cJSON_CreateObject();
    if (detail) {
      cJSON_AddStringToObject(detail, "original phone", phone);
      cJSON_AddStringToObject(detail, "decomposed", QNTP_dystr_cstr(decomposed));
      cJSON_AddNumberToObject(detail, "pid", id);
      char *line = cJSON_PrintUnformatted(detail);
      QNTP_logger_log(set->logger, QNTP_LOGGER_DEBUG, "PHONESET", "pid lookup", "see data", line ? line : "");
      // The printed text is a separate allocation from the object, so both have to be released.
      cJSON_free(line);
      cJSON_Delete(detail);
    }
  }
  QNTP_dystr_delete(decomposed);
  return id;
}

}  // extern "C"

namespace {

// Works through the decomposed input segment by segment, using the set's in, out, work and stress
// fields as scratch. One set can therefore serve only one conversion at a time. A start equal to
// the size is valid and denotes an empty range.
int parse_range(QNTP_phoneset *set, QNTP_dystr *text, int64_t start, int64_t length) {
  int64_t size = QNTP_dystr_sz(text);
  if (start < 0 || start > size) return 0;
  if (length < 0 || length > size - start) length = size - start;
  const std::string source(QNTP_dystr_cstr(text) + start, static_cast<size_t>(length));
  QNTP_dystr_clear(set->out);
  QNTP_dystr_clear(set->in);
  // Clears any stress still pending from an earlier call, so that it cannot land on this text's
  // first vowel.
  std::strcpy(set->stress, "0");

  cJSON *trace = nullptr, *lookups = nullptr;
  if (set->logger && QNTP_logger_loglevel(set->logger) == QNTP_LOGGER_DEBUG) {
    trace = cJSON_CreateObject();
    if (trace) lookups = cJSON_AddArrayToObject(trace, "phoneset lookups");
  }

  // Canonical decomposition, so that a precomposed letter becomes its base and its diacritics.
  int32_t consumed = static_cast<int32_t>(source.size());
  if (source.size() > static_cast<size_t>(INT32_MAX) / 4) consumed = INT32_MAX / 4;
  QNTP_utf8_normalise_decomposed(source.c_str(), set->in, &consumed, 0, 1);
  const char *in = QNTP_dystr_cstr(set->in);
  const int64_t n = QNTP_dystr_sz(set->in);

  int64_t p = 0;
  while (p < n) {
    // Two segments are measured so that a phone spelled with two base characters is tried before
    // its first half. If t and ʃ are both base phones, "tʃ" at p = 0 gives e1 = 1 and e2 = 3.
    int64_t e1 = next_stop(set, in, p, n);
    int64_t e2 = next_stop(set, in, e1, n);
    if (e2 <= p) {
      ++p;
      continue;
    }
    const char *result = nullptr;
    int64_t next = e1, cand_end = e1;
    const QNTP_phoneset_phone *whole = phone_exact(set, in + p, e2 - p);
    // A two-segment match without a base phone symbol does not count, and the single segment is
    // tried instead.
    const QNTP_phoneset_phone *single = whole && whole->qndr ? nullptr : phone_exact(set, in + p, e1 - p);
    if (whole && whole->qndr) {
      result = whole->qndr;
      // next is where scanning resumes and cand_end bounds the stress search and the traced text;
      // both must cover the second segment when it is consumed.
      next = cand_end = e2;
    } else if (single && single->qndr) {
      result = single->qndr;
    } else {
      const QNTP_phoneset_modifier *mod = nullptr;
      // A segment that is nothing but a modifier yields no phone, at most a syllable mark. Its
      // stress is still scored below and waits for a later vowel.
      for (uint32_t i = 0; i < QNTP_voidparray_sz(set->modifiers) && !mod; ++i) {
        auto *m = static_cast<const QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, i));
        if (is_symbol(m->symbol, in + p, e1 - p)) mod = m;
      }
      const QNTP_phoneset_phone *first = phone_exact(set, in + p, char_len(in, p, n));
      if (mod) {
        if (mod->sylbreak) QNTP_dystr_append(set->out, ".", 1);
      } else if (first) {
        // Unknown combination of a phone and its diacritics: start from the phone's features,
        // let every diacritic change them, and ask the tree which base phone that is.
        std::memcpy(set->work, first->onset, QNTP_PHONESET_FEATURE_BYTES);
        // Marks apply in text order, so a later one overrides an earlier one on the same bit.
        // Every modifier sharing the symbol is applied, which lets one mark set some features and
        // clear others.
        for (int64_t c = p; c < e1; c += char_len(in, c, e1)) {
          int64_t len = char_len(in, c, e1);
          for (uint32_t i = 0; i < QNTP_voidparray_sz(set->modifiers); ++i) {
            auto *m = static_cast<const QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, i));
            if (is_symbol(m->symbol, in + c, len)) QNTP_phoneset_modifier_apply(m, set->work);
          }
        }
        const char *leaf = walk_tree(set, set->work);
        // If the tree has no leaf or no phone carries the leaf's name, result stays NULL and the
        // segment adds nothing to the output.
        if (leaf) result = phone_for_leaf(set, leaf);
      } else {
        // Neither a phone nor a modifier is recognised here, so the segment is skipped without
        // stress scoring.
        p = e1;
        continue;
      }
    }
    // This must run before the output step, so that a stress mark inside a vowel's own segment
    // reaches that vowel.
    if (QNTP_voidparray_sz(set->stresses) && cand_end > p) score_stress(set, in, p, cand_end);
    if (result) {
      const std::string candidate(in + p, static_cast<size_t>(cand_end - p));
      const char *part = result;
      // An underscore joins several base phones in one result: "x_y" is looked up as "x" and then
      // "y". Empty parts and parts that are not base phones are dropped.
      while (*part) {
        const char *stop = std::strchr(part, '_');
        size_t plen = stop ? static_cast<size_t>(stop - part) : std::strlen(part);
        const QNTP_phoneset_phone *ph =
            plen ? QNTP_phoneset_find_qndrphone(set, part, static_cast<int32_t>(plen)) : nullptr;
        if (ph) {
          std::string piece(part, plen);
          // The first vowel takes the pending stress and resets it to "0". With "1" pending, a
          // consonant passes it on, the next vowel gets the suffix 1 and the one after it 0.
          if (ph->vowel) {
            piece += set->stress;
            std::strcpy(set->stress, "0");
          }
          QNTP_dystr_append(set->out, piece.data(), static_cast<int64_t>(piece.size()));
          QNTP_dystr_append(set->out, " ", 1);
          if (lookups) {
            cJSON *item = cJSON_CreateObject();
            if (item) {
              cJSON_AddStringToObject(item, candidate.c_str(), piece.c_str());
              cJSON_AddItemToArray(lookups, item);
            }
          }
        }
        if (!stop) break;
        part = stop + 1;
      }
    }
    p = next;
  }

  if (trace) {
    char *detail = cJSON_PrintUnformatted(trace);
    std::string message = "converted  \"" + source + "\" from \"";
    const char *name = QNTP_strarray_sz(set->names) ? QNTP_strarray_idx(set->names, 0) : "";
    message += name;
    message += "\"";
    if (message.size() > 127) message.resize(127);
    QNTP_logger_log(set->logger, QNTP_LOGGER_DEBUG, "PHONESET", "phoneset conversion", message.c_str(),
                    detail ? detail : "");
    cJSON_free(detail);
    // Deleting trace also frees the lookups array and its items, which it owns.
    cJSON_Delete(trace);
  }

  // Phone parts were already split at underscores, so any left here can only come from a stress
  // symbol.
  QNTP_dystr_asciireplace(set->out, '_', ' ');
  int64_t outn = QNTP_dystr_sz(set->out);
  // The blank after the last part goes; a closing syllable mark stays.
  if (outn > 0 && QNTP_dystr_cstr(set->out)[outn - 1] == ' ') QNTP_dystr_truncate(set->out, outn - 1);
  // The caller's text is first changed here, after the conversion is complete. Deleting and then
  // inserting at the same start leaves everything outside the range intact.
  QNTP_dystr_delete_range(text, start, length);
  QNTP_dystr_insert_range(text, QNTP_dystr_cstr(set->out), QNTP_dystr_sz(set->out), start);
  return 1;
}

}  // namespace

extern "C" {

// The string work in parse_range can throw, and the catch keeps exceptions from crossing this C
// interface.
int QNTP_phoneset_parse(QNTP_phoneset *set, QNTP_dystr *text, int64_t start, int64_t length) {
  if (!set || !text || !set->in || !set->out) return 0;
  try {
    return parse_range(set, text, start, length);
  } catch (...) {
    // Out of memory part way: the text is left as it was.
    return 0;
  }
}

}  // extern "C"
