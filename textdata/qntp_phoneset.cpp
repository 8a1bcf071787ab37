// Phone sets: records, the text form, queries, printing, the registry entry of TPOBJ_PHONESET and
// the data base's phone set.
#include "textdata/qntp_phoneset.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_utf8.h"
#include "textdata/qntp_phonetext_internal.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj_text_internal.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

extern "C" {
// Reads a phone set from text into records and answers queries on it by 1-based id, symbol or
// feature. QNTP_phoneset_load_file empties the set and runs load_text, which works through the
// sections, fills the dictionaries beside the record arrays and, once the feature names are known,
// derives flags and tone codes from the feature bits. The queries go from a dictionary index to an
// id and from there to a record owned by the set. The registry functions handle the text alone;
// QNTP_tpdb_get_ipa turns that text into a set.
const char *const QNTP_IPA_TONES_NAMES[QNTP_PHONESET_NR_TONES + 1] = {
    "(none)",        "primary stress", "secondary stress", "extra high tone",
    "high tone",     "mid tone",       "low tone",         "extra low tone",
    "global rise",   "global fall",    "upstep",           "downstep"};
}

namespace {

using qn::tp::text_fields;

// In the same order as the bits array in load_text, which pairs them by index. A text lacking one
// of these features is refused.
const char *const kRequired[5] = {"vowel", "basephone", "breaking symbol", "syllable break",
                                  "stress marker"};

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 24 hexadecimal digits to 12 bytes; a pair that is not two digits, or is missing, gives 0.
void parse_features(const std::string &field, uint8_t *out) {
  for (size_t i = 0; i < QNTP_PHONESET_FEATURE_BYTES; ++i) {
    // The first digit of a pair is the high one: "A0" gives 10 x 16 + 0 = 160. In a field of odd
    // length the last digit has no partner, so its byte becomes 0.
    int hi = 2 * i < field.size() ? hexval(field[2 * i]) : -1;
    int lo = 2 * i + 1 < field.size() ? hexval(field[2 * i + 1]) : -1;
    out[i] = (hi < 0 || lo < 0) ? 0 : static_cast<uint8_t>(hi * 16 + lo);
  }
}

// Bit 0 is the top bit of byte 0; bit 10 lies in byte 10 / 8 = 1 under the mask 0x80 >> 2 = 0x20.
// Callers that hold a feature number k, counted from 1, must pass k - 1. A missing field or a bit
// out of range reads as not set.
bool has_bit(const uint8_t *field, int32_t bit) {
  if (!field || bit < 0 || bit >= QNTP_PHONESET_MAX_FEATURES) return false;
  return (field[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

bool all_zero(const uint8_t *field) {
  for (int i = 0; i < QNTP_PHONESET_FEATURE_BYTES; ++i)
    if (field[i]) return false;
  return true;
}

// Leading decimal number of a field, as the unread IPA numbers are given; 0 when none.
int32_t lenient_int(const std::string &field) {
  // Text after the digits is ignored, so "12x" gives 12 and "x" gives 0. Values beyond 32 bits are
  // clamped to the nearest limit instead of being cut by the cast.
  long long v = std::strtoll(field.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

char *dup(const std::string &s) { return QNTP_strndup(s.data(), static_cast<int32_t>(s.size())); }

// A missing field prints as 24 dashes, the width of 12 bytes in hexadecimal, so that the columns
// keep their places.
void print_features(const uint8_t *field) {
  if (!field) {
    QNTP_dump_write("------------------------", -1);
    return;
  }
  for (int i = 0; i < QNTP_PHONESET_FEATURE_BYTES; ++i) QNTP_dump_printf("%02X", field[i]);
}

// Turns a 1-based id into the record at id - 1. Id 0, which the lookups return for "not found",
// gives NULL, so their results can be passed on without a test.
template <typename T>
T *record_at(const QNTP_voidparray *a, int32_t id) {
  if (!a || id < 1 || id > static_cast<int32_t>(QNTP_voidparray_sz(a))) return nullptr;
  return static_cast<T *>(QNTP_voidparray_idx(a, id - 1));
}

// The arrays hold bare pointers, so each record is deleted here before the arrays are emptied. The
// tests for a missing array serve QNTP_phoneset_delete, which QNTP_phoneset_new also calls on a
// set that is only partly built.
void free_records(QNTP_phoneset *set) {
  for (uint32_t i = 0; set->phones && i < QNTP_voidparray_sz(set->phones); ++i)
    QNTP_phoneset_phone_delete(static_cast<QNTP_phoneset_phone *>(QNTP_voidparray_idx(set->phones, i)));
  for (uint32_t i = 0; set->modifiers && i < QNTP_voidparray_sz(set->modifiers); ++i)
    QNTP_phoneset_modifier_delete(
        static_cast<QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, i)));
  for (uint32_t i = 0; set->questions && i < QNTP_voidparray_sz(set->questions); ++i)
    QNTP_phoneset_question_delete(
        static_cast<QNTP_phoneset_question *>(QNTP_voidparray_idx(set->questions, i)));
  for (uint32_t i = 0; set->stresses && i < QNTP_voidparray_sz(set->stresses); ++i)
    QNTP_phoneset_stress_delete(static_cast<QNTP_phoneset_stress *>(QNTP_voidparray_idx(set->stresses, i)));
  QNTP_voidparray_clear(set->phones);
  QNTP_voidparray_clear(set->modifiers);
  QNTP_voidparray_clear(set->questions);
  QNTP_voidparray_clear(set->stresses);
}

// Dictionaries cannot forget words: clearing makes new ones.
void renew(QNTP_dict **d) {
  // The new dictionary can be missing when memory runs out; QNTP_phoneset_load_file tests for that
  // before filling the set.
  QNTP_dict_delete(*d);
  *d = QNTP_dict_new_empty(0);
}

// The nr_ fields are copies of the array sizes. Range checks and printing use the copies, so this
// has to run after the arrays change.
void sync_counts(QNTP_phoneset *set) {
  set->nr_phones = static_cast<int32_t>(QNTP_voidparray_sz(set->phones));
  set->nr_modifiers = static_cast<int32_t>(QNTP_voidparray_sz(set->modifiers));
  set->nr_questions = static_cast<int32_t>(QNTP_voidparray_sz(set->questions));
  set->nr_stresses = static_cast<int32_t>(QNTP_voidparray_sz(set->stresses));
  set->nr_names = static_cast<int32_t>(QNTP_strarray_sz(set->names));
  set->nr_features = static_cast<int32_t>(QNTP_strarray_sz(set->featurenames));
}

// Changes A to Z only; bytes of longer UTF-8 characters pass through unaltered.
std::string lower(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// kFail leaves in the set what was read so far; kClearFail tells the caller to empty it.
enum class Load { kOk, kFail, kClearFail };

// Each counter holds the lines still due in its section, and the first open one in the chain below
// takes the line. With all sections announced at the top, the order is names, phones, modifiers,
// questions, features, stresses. When no counter is open, a line is read as a setting, which may
// open sections.
Load load_text(QNTP_phoneset *set, const char *text) {
  int64_t names = 0, phones = 0, modifiers = 0, questions = 0, stresses = 0, features = 0;
  size_t n = std::strlen(text), pos = 0;
  std::string line;
  // A malformed, zero or negative count becomes 0, which means that the section has no lines.
  auto count_of = [](const std::string &v) -> int64_t {
    int32_t c = 0;
    return qn::tp::text_int(v, &c) && c > 0 ? c : 0;
  };
  while (qn::tp::next_text_line(text, n, &pos, &line)) {
    // Blank and comment lines are passed over before any counter is touched, so they do not use up
    // a section's lines. The '#' must be the first byte: an indented one is data.
    if (line.empty() || line[0] == '#') continue;
    std::string trimmed = qn::tp::text_trim(line);
    if (trimmed.empty()) continue;
    if (names > 0) {
      --names;
      QNTP_strarray_add(set->names, trimmed.data(), static_cast<int64_t>(trimmed.size()));
    } else if (phones > 0) {
      --phones;
      QNTP_phoneset_phone *p = QNTP_phoneset_phone_new();
      if (!p) return Load::kFail;
      // Taken before the record is added, so that the id equals its position plus 1, as record_at
      // expects.
      int32_t id = static_cast<int32_t>(QNTP_voidparray_sz(set->phones)) + 1;
      if (!QNTP_phoneset_phone_set_from_str(p, line.c_str())) {
        QNTP_phoneset_phone_delete(p);
        return Load::kFail;
      }
      QNTP_phoneset_phone_set_id(p, id);
      QNTP_voidparray_add(set->phones, p);
      int32_t before = static_cast<int32_t>(QNTP_dict_size(set->phonedict));
      int32_t at = QNTP_dict_add_entry(set->phonedict, p->symbol, QNTP_strlen(p->symbol));
      // A repeated symbol returns its old index, which is not above the former size. phone_ids
      // therefore gets one id per distinct symbol, in step with the dictionary, and a lookup finds
      // the first phone with that symbol.
      if (at > before) QNTP_intarray_add(set->phone_ids, id);
      // Names containing '_' are left out, and the first phone with a given name keeps it. The
      // table maps strings to strings, so the id is stored as decimal digits and read back with
      // QNTP_atoi.
      if (p->qndr && !std::strchr(p->qndr, '_') && !QNTP_hashstrarray_lookup(set->qndrphones, p->qndr, -1)) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", id);
        QNTP_hashstrarray_add(set->qndrphones, p->qndr, -1, digits, -1);
      }
    } else if (modifiers > 0) {
      --modifiers;
      QNTP_phoneset_modifier *m = QNTP_phoneset_modifier_new();
      if (!m) return Load::kFail;
      if (!QNTP_phoneset_modifier_set_from_str(m, line.c_str())) {
        QNTP_phoneset_modifier_delete(m);
        return Load::kFail;
      }
      QNTP_phoneset_modifier_set_id(m, static_cast<int32_t>(QNTP_voidparray_sz(set->modifiers)) + 1);
      QNTP_voidparray_add(set->modifiers, m);
    } else if (questions > 0) {
      --questions;
      QNTP_phoneset_question *q = QNTP_phoneset_question_new();
      if (!q) return Load::kFail;
      if (!QNTP_phoneset_question_set_from_str(q, line.c_str())) {
        QNTP_phoneset_question_delete(q);
        return Load::kFail;
      }
      QNTP_phoneset_question_set_id(q, static_cast<int32_t>(QNTP_voidparray_sz(set->questions)) + 1);
      QNTP_voidparray_add(set->questions, q);
    } else if (features == 0 && stresses > 0) {
      --stresses;
      QNTP_phoneset_stress *s = QNTP_phoneset_stress_new();
      if (!s) return Load::kFail;
      int32_t id = static_cast<int32_t>(QNTP_voidparray_sz(set->stresses)) + 1;
      // The dictionary index has to equal the record's id, because
      // QNTP_phoneset_stress_lookup_qndr_stress uses one as the other. A repeated symbol returns
      // an earlier index and so fails the load.
      if (!QNTP_phoneset_stress_set_from_str(s, line.c_str()) ||
          QNTP_dict_add_entry(set->stressdict, s->symbol, QNTP_strlen(s->symbol)) != id) {
        QNTP_phoneset_stress_delete(s);
        return Load::kFail;
      }
      QNTP_phoneset_stress_set_id(s, id);
      QNTP_voidparray_add(set->stresses, s);
    } else if (features == 0) {
      std::vector<std::string> f = text_fields(line);
      // Tries each neighbouring pair of fields as key and value and stops at the first known key.
      // In "X VERSION 2" the pair X, VERSION is passed over and VERSION, 2 is used. A line thus
      // gives at most one setting, and a line with no known key has no effect.
      for (size_t k = 0; k + 1 < f.size(); ++k) {
        const std::string &key = f[k], &value = f[k + 1];
        using qn::tp::text_nocase_eq;
        bool known = true;
        if (text_nocase_eq(key, "VERSION")) {
          QNTP_free(set->version);
          set->version = dup(value);
        } else if (text_nocase_eq(key, "NR_NAMES")) {
          names = count_of(value);
        } else if (text_nocase_eq(key, "NR_PHONES")) {
          phones = count_of(value);
        } else if (text_nocase_eq(key, "NR_MODIFIERS")) {
          modifiers = count_of(value);
        } else if (text_nocase_eq(key, "NR_QUESTIONS")) {
          questions = count_of(value);
        } else if (text_nocase_eq(key, "NR_STRESSES")) {
          stresses = count_of(value);
        } else if (text_nocase_eq(key, "NR_FEATURES")) {
          features = count_of(value);
          // One bit per feature in 12 bytes: more would be written past the fields.
          if (features + QNTP_strarray_sz(set->featurenames) > QNTP_PHONESET_MAX_FEATURES)
            return Load::kClearFail;
        } else if (text_nocase_eq(key, "NR_FEATURE_BYTES")) {
          int32_t bytes = 0;
          // The width of the bit fields is fixed, so a text that declares another one is refused.
          if (!qn::tp::text_int(value, &bytes) || bytes != QNTP_PHONESET_FEATURE_BYTES) return Load::kClearFail;
        } else {
          known = false;
        }
        if (known) break;
      }
    } else {
      --features;
      // A feature's number is its place in the list, repeats included, because the bit fields
      // count places and not distinct names.
      int32_t number = static_cast<int32_t>(QNTP_strarray_sz(set->featurenames)) + 1;
      if (number > QNTP_PHONESET_MAX_FEATURES) return Load::kClearFail;
      QNTP_strarray_add(set->featurenames, trimmed.data(), static_cast<int64_t>(trimmed.size()));
      int32_t before = static_cast<int32_t>(QNTP_dict_size(set->featuredict));
      int32_t at = QNTP_dict_add_entry(set->featuredict, trimmed.data(), static_cast<int32_t>(trimmed.size()));
      // Keeps feature_numbers in step with the dictionary. For the names a, b, a, c the words are
      // a, b, c and the numbers 1, 2, 4: c is word 3 but feature 4.
      if (at > before) {
        QNTP_intarray_add(set->feature_numbers, number);
      } else {
        QNTP_errout_printf("WARN: Duplicate feature in phoneset: '%s', This voice will not load in future versions.\n",
                           trimmed.c_str());
      }
      std::string low = lower(trimmed);
      // Pointers to the set's fields in the order of kRequired. They hold 0-based bits, with -1
      // for not found; the first feature of a name is kept when it is repeated.
      int32_t *bits[5] = {&set->vowel_bit, &set->basephone_bit, &set->breaking_bit, &set->sylbreak_bit,
                          &set->stressmarker_bit};
      for (int r = 0; r < 5; ++r)
        if (low == kRequired[r] && *bits[r] < 0) *bits[r] = number - 1;
      // The tone dictionary was filled in code order, so the index found is the tone code itself.
      // The feature number is stored from 1, leaving 0 for a tone without a feature.
      int32_t code = QNTP_dict_lookup_word(set->tonenames, low.c_str(), static_cast<int32_t>(low.size()));
      if (code > 0 && code <= QNTP_PHONESET_NR_TONES && !set->tone_features[code - 1])
        set->tone_features[code - 1] = number;
    }
  }
  // Can be tested only after the last line, since the features may come late in the text.
  if (set->vowel_bit < 0 || set->basephone_bit < 0 || set->breaking_bit < 0 || set->sylbreak_bit < 0 ||
      set->stressmarker_bit < 0)
    return Load::kClearFail;
  // Phones and modifiers can be read before the feature list, when the meaning of their bits is
  // not yet known; their flags are therefore set here, in a second pass.
  for (uint32_t i = 0; i < QNTP_voidparray_sz(set->phones); ++i) {
    auto *p = static_cast<QNTP_phoneset_phone *>(QNTP_voidparray_idx(set->phones, i));
    // A phone is a vowel when either end has the feature, while basephone looks at the onset
    // alone.
    p->vowel = has_bit(p->onset, set->vowel_bit) || has_bit(p->offset, set->vowel_bit);
    p->basephone = has_bit(p->onset, set->basephone_bit);
    p->loaded = 1;
  }
  for (uint32_t i = 0; i < QNTP_voidparray_sz(set->modifiers); ++i) {
    auto *m = static_cast<QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, i));
    m->breaking = has_bit(m->features, set->breaking_bit);
    m->sylbreak = has_bit(m->features, set->sylbreak_bit);
    m->stressmarker = has_bit(m->features, set->stressmarker_bit);
    m->loaded = 1;
  }
  for (uint32_t i = 0; i < QNTP_voidparray_sz(set->stresses); ++i) {
    auto *s = static_cast<QNTP_phoneset_stress *>(QNTP_voidparray_idx(set->stresses, i));
    for (int pos = 0; pos < 4; ++pos) {
      s->codes[pos] = 0;
      // Takes the lowest tone code whose feature is set at this position and stops. A position
      // without a field, or without a tone feature, keeps code 0.
      for (int code = 1; s->features[pos] && code <= QNTP_PHONESET_NR_TONES; ++code) {
        int32_t k = set->tone_features[code - 1];
        if (k > 0 && has_bit(s->features[pos], k - 1)) {
          s->codes[pos] = static_cast<uint32_t>(code);
          break;
        }
      }
    }
  }
  return Load::kOk;
}

}  // namespace

extern "C" {

// Records.

QNTP_phoneset_phone *QNTP_phoneset_phone_new(void) {
  // The memory has to come zeroed: the set_from_str functions first clear the record, which frees
  // its pointers.
  return static_cast<QNTP_phoneset_phone *>(QNTP_malloc(sizeof(QNTP_phoneset_phone)));
}

void QNTP_phoneset_phone_clear(QNTP_phoneset_phone *p) {
  if (!p) return;
  QNTP_free(p->qndr);
  QNTP_free(p->symbol);
  // Zeroing after the frees lets a record be cleared again or refilled without freeing a pointer
  // twice.
  std::memset(p, 0, sizeof *p);
}

void QNTP_phoneset_phone_delete(QNTP_phoneset_phone *p) {
  QNTP_phoneset_phone_clear(p);
  QNTP_free(p);
}

// Expects symbol, a field that is not read, onset features, optional offset features, the qndr
// name and two IPA numbers. Any other field count gives 0 and leaves the record cleared.
int QNTP_phoneset_phone_set_from_str(QNTP_phoneset_phone *p, const char *line) {
  if (!p) return 0;
  QNTP_phoneset_phone_clear(p);
  if (!line) return 0;
  try {
    std::vector<std::string> f = text_fields(line);
    if (f.size() != 6 && f.size() != 7) return 0;
    // Walks past the optional column: with 6 fields the qndr name is f[3], with 7 it is f[4], and
    // the two numbers follow it.
    size_t next = 2;
    parse_features(f[next++], p->onset);
    if (f.size() == 7)
      parse_features(f[next++], p->offset);
    else
      std::memcpy(p->offset, p->onset, QNTP_PHONESET_FEATURE_BYTES);
    p->symbol = dup(f[0]);
    // A lone "0" stands for no name; qndr then stays NULL and the phone is not entered in
    // qndrphones.
    if (f[next] != "0") p->qndr = dup(f[next]);
    p->onset_ipa = lenient_int(f[next + 1]);
    p->offset_ipa = lenient_int(f[next + 2]);
    return p->symbol ? 1 : 0;
  } catch (...) {
    // The strings and vectors above can throw, and an exception must not reach callers in C; the
    // half-filled record is emptied and reported as 0.
    QNTP_phoneset_phone_clear(p);
    return 0;
  }
}

int QNTP_phoneset_phone_set_id(QNTP_phoneset_phone *p, int32_t id) {
  // Ids start at 1, since 0 serves as "not found" in the lookups.
  if (!p || id < 1) return 0;
  p->id = static_cast<uint32_t>(id);
  return 1;
}

const char *QNTP_phoneset_phone_symbol(const QNTP_phoneset_phone *p) { return p ? p->symbol : nullptr; }

QNTP_phoneset_modifier *QNTP_phoneset_modifier_new(void) {
  return static_cast<QNTP_phoneset_modifier *>(QNTP_malloc(sizeof(QNTP_phoneset_modifier)));
}

void QNTP_phoneset_modifier_clear(QNTP_phoneset_modifier *m) {
  if (!m) return;
  QNTP_free(m->symbol);
  std::memset(m, 0, sizeof *m);
}

void QNTP_phoneset_modifier_delete(QNTP_phoneset_modifier *m) {
  QNTP_phoneset_modifier_clear(m);
  QNTP_free(m);
}

int QNTP_phoneset_modifier_set_from_str(QNTP_phoneset_modifier *m, const char *line) {
  if (!m) return 0;
  QNTP_phoneset_modifier_clear(m);
  if (!line) return 0;
  try {
    std::vector<std::string> f = text_fields(line);
    if (f.size() != 4) return 0;
    std::string symbol = f[0];
    // One leading 'e' is taken off the symbol, so "e:" is kept as ":";
    // QNTP_phoneset_modifier_printf puts it back. f[1] is not read.
    if (!symbol.empty() && symbol[0] == 'e') symbol.erase(0, 1);
    m->symbol = dup(symbol);
    parse_features(f[2], m->features);
    m->value = lenient_int(f[3]);
    return m->symbol ? 1 : 0;
  } catch (...) {
    QNTP_phoneset_modifier_clear(m);
    return 0;
  }
}

int QNTP_phoneset_modifier_set_id(QNTP_phoneset_modifier *m, int32_t id) {
  if (!m || id < 1) return 0;
  m->id = static_cast<uint32_t>(id);
  return 1;
}

const char *QNTP_phoneset_modifier_symbol(const QNTP_phoneset_modifier *m) { return m ? m->symbol : nullptr; }

QNTP_phoneset_question *QNTP_phoneset_question_new(void) {
  return static_cast<QNTP_phoneset_question *>(QNTP_malloc(sizeof(QNTP_phoneset_question)));
}

void QNTP_phoneset_question_clear(QNTP_phoneset_question *q) {
  if (!q) return;
  QNTP_free(q->yes_text);
  QNTP_free(q->no_text);
  std::memset(q, 0, sizeof *q);
}

void QNTP_phoneset_question_delete(QNTP_phoneset_question *q) {
  QNTP_phoneset_question_clear(q);
  QNTP_free(q);
}

// Expects the query bits and the two answers. An answer is kept either as a number or as text, and
// a text pointer that is set tells which.
int QNTP_phoneset_question_set_from_str(QNTP_phoneset_question *q, const char *line) {
  if (!q) return 0;
  QNTP_phoneset_question_clear(q);
  if (!line) return 0;
  try {
    std::vector<std::string> f = text_fields(line);
    if (f.size() != 3) return 0;
    parse_features(f[0], q->query);
    int32_t *num[2] = {&q->yes, &q->no};
    char **txt[2] = {&q->yes_text, &q->no_text};
    for (int b = 0; b < 2; ++b) {
      int32_t v = 0;
      // Numeric 0 takes the text branch: "0" is stored as the string "0", while "5" is stored as
      // the number 5.
      if (qn::tp::text_int(f[1 + b], &v) && v != 0)
        *num[b] = v;
      else if (!(*txt[b] = dup(f[1 + b])))
        return 0;
    }
    return 1;
  } catch (...) {
    QNTP_phoneset_question_clear(q);
    return 0;
  }
}

int QNTP_phoneset_question_set_id(QNTP_phoneset_question *q, int32_t id) {
  if (!q || id < 1) return 0;
  q->id = static_cast<uint32_t>(id);
  return 1;
}

QNTP_phoneset_stress *QNTP_phoneset_stress_new(void) {
  return static_cast<QNTP_phoneset_stress *>(QNTP_malloc(sizeof(QNTP_phoneset_stress)));
}

void QNTP_phoneset_stress_clear(QNTP_phoneset_stress *s) {
  if (!s) return;
  for (int i = 0; i < 4; ++i) QNTP_free(s->features[i]);
  QNTP_free(s->symbol);
  std::memset(s, 0, sizeof *s);
}

void QNTP_phoneset_stress_delete(QNTP_phoneset_stress *s) {
  QNTP_phoneset_stress_clear(s);
  QNTP_free(s);
}

// Expects four feature fields and then the symbol. Features that are not all zero get their own
// allocation, which QNTP_phoneset_stress_clear frees.
int QNTP_phoneset_stress_set_from_str(QNTP_phoneset_stress *s, const char *line) {
  if (!s) return 0;
  QNTP_phoneset_stress_clear(s);
  if (!line) return 0;
  try {
    std::vector<std::string> f = text_fields(line);
    if (f.size() != 5) return 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t bytes[QNTP_PHONESET_FEATURE_BYTES];
      parse_features(f[static_cast<size_t>(i)], bytes);
      // A position without any feature can match nothing: it has no field.
      if (all_zero(bytes)) continue;
      // A failure in a later position clears the whole record, so the fields allocated for earlier
      // positions are freed with it.
      s->features[i] = static_cast<uint8_t *>(QNTP_malloc(QNTP_PHONESET_FEATURE_BYTES));
      if (!s->features[i]) {
        QNTP_phoneset_stress_clear(s);
        return 0;
      }
      std::memcpy(s->features[i], bytes, QNTP_PHONESET_FEATURE_BYTES);
    }
    s->symbol = dup(f[4]);
    return s->symbol ? 1 : 0;
  } catch (...) {
    QNTP_phoneset_stress_clear(s);
    return 0;
  }
}

int QNTP_phoneset_stress_set_id(QNTP_phoneset_stress *s, int32_t id) {
  if (!s || id < 1) return 0;
  s->id = static_cast<uint32_t>(id);
  return 1;
}

// The set.

QNTP_phoneset *QNTP_phoneset_new(void) {
  // Creates the parts first and tests them together afterwards; when one is missing,
  // QNTP_phoneset_delete takes the partly built set apart.
  QNTP_phoneset *set = static_cast<QNTP_phoneset *>(QNTP_malloc(sizeof(QNTP_phoneset)));
  if (!set) return nullptr;
  set->version = QNTP_strdup("");
  set->names = QNTP_strarray_new();
  set->phones = QNTP_voidparray_new();
  set->modifiers = QNTP_voidparray_new();
  set->questions = QNTP_voidparray_new();
  set->stresses = QNTP_voidparray_new();
  set->featurenames = QNTP_strarray_new();
  set->featuredict = QNTP_dict_new_empty(0);
  set->phonedict = QNTP_dict_new_empty(0);
  set->qndrphones = QNTP_hashstrarray_new(0);
  set->stressdict = QNTP_dict_new_empty(0);
  set->out = QNTP_dystr_new(nullptr, 0);
  set->in = QNTP_dystr_new(nullptr, 0);
  set->tonenames = QNTP_dict_new_empty(16);
  set->phone_ids = QNTP_intarray_new();
  set->feature_numbers = QNTP_intarray_new();
  std::strcpy(set->stress, "0");
  bool ok = set->version && set->names && set->phones && set->modifiers && set->questions &&
            set->stresses && set->featurenames && set->featuredict && set->phonedict &&
            set->qndrphones && set->stressdict && set->out && set->in && set->tonenames &&
            set->phone_ids && set->feature_numbers;
  // Entry 0 of the names means no tone and is left out, so that "primary stress" becomes word 1
  // and a dictionary index can be used as a tone code. The comparison holds the table to this.
  for (int code = 1; ok && code <= QNTP_PHONESET_NR_TONES; ++code)
    ok = QNTP_dict_add_entry(set->tonenames, QNTP_IPA_TONES_NAMES[code],
                             QNTP_strlen(QNTP_IPA_TONES_NAMES[code])) == code;
  // 0 is a valid bit, so -1 marks a required feature that has not been seen.
  set->vowel_bit = set->basephone_bit = set->breaking_bit = set->sylbreak_bit = set->stressmarker_bit = -1;
  if (!ok) {
    QNTP_phoneset_delete(set);
    return nullptr;
  }
  return set;
}

// Returns the set to its state after QNTP_phoneset_new, except that the logger stays. The tone
// dictionary is also kept, as it does not depend on the text loaded.
void QNTP_phoneset_clear(QNTP_phoneset *set) {
  if (!set) return;
  free_records(set);
  QNTP_strarray_clear(set->names);
  QNTP_strarray_clear(set->featurenames);
  renew(&set->featuredict);
  renew(&set->phonedict);
  renew(&set->stressdict);
  QNTP_hashstrarray_delete(set->qndrphones);
  set->qndrphones = QNTP_hashstrarray_new(0);
  QNTP_intarray_clear(set->phone_ids);
  QNTP_intarray_clear(set->feature_numbers);
  QNTP_dystr_clear(set->out);
  QNTP_dystr_clear(set->in);
  std::memset(set->work, 0, sizeof set->work);
  std::strcpy(set->stress, "0");
  std::memset(set->tone_features, 0, sizeof set->tone_features);
  set->vowel_bit = set->basephone_bit = set->breaking_bit = set->sylbreak_bit = set->stressmarker_bit = -1;
  QNTP_free(set->version);
  set->version = QNTP_strdup("");
  // Comes last, when the arrays are empty, so that the counts fall to 0 with them.
  sync_counts(set);
}

void QNTP_phoneset_delete(QNTP_phoneset *set) {
  if (!set) return;
  free_records(set);
  QNTP_free(set->version);
  QNTP_strarray_delete(set->names);
  QNTP_voidparray_delete(set->phones);
  QNTP_voidparray_delete(set->modifiers);
  QNTP_voidparray_delete(set->questions);
  QNTP_voidparray_delete(set->stresses);
  QNTP_strarray_delete(set->featurenames);
  QNTP_dict_delete(set->featuredict);
  QNTP_dict_delete(set->phonedict);
  QNTP_hashstrarray_delete(set->qndrphones);
  QNTP_dict_delete(set->stressdict);
  QNTP_dystr_delete(set->out);
  QNTP_dystr_delete(set->in);
  QNTP_dict_delete(set->tonenames);
  QNTP_intarray_delete(set->phone_ids);
  QNTP_intarray_delete(set->feature_numbers);
  QNTP_free(set);
}

// Replaces the whole content of the set and gives 1 only when the text was accepted. Record
// pointers obtained from the set before this call are no longer valid, since clearing frees the
// records.
int QNTP_phoneset_load_file(QNTP_phoneset *set, const char *text) {
  if (!set || !text) return 0;
  QNTP_phoneset_clear(set);
  // Clearing makes these parts anew, and each can be missing when memory is short.
  if (!set->featuredict || !set->phonedict || !set->stressdict || !set->qndrphones || !set->version)
    return 0;
  Load result;
  try {
    result = load_text(set, text);
  } catch (...) {
    // An exception can leave the load at any point, so the set is emptied and not left half built.
    result = Load::kClearFail;
  }
  if (result == Load::kClearFail) QNTP_phoneset_clear(set);
  // Needed after kFail too: the records read before the bad line stay in the set and the counts
  // must agree with them.
  sync_counts(set);
  return result == Load::kOk ? 1 : 0;
}

void QNTP_phoneset_set_logger(QNTP_phoneset *set, QNTP_logger *logger) {
  // The pointer is borrowed: QNTP_phoneset_delete does not free it.
  if (set) set->logger = logger;
}

// Queries.

int32_t QNTP_phoneset_nr_phones(const QNTP_phoneset *set) { return set ? set->nr_phones : 0; }
int32_t QNTP_phoneset_nr_modifiers(const QNTP_phoneset *set) { return set ? set->nr_modifiers : 0; }
int32_t QNTP_phoneset_nr_questions(const QNTP_phoneset *set) { return set ? set->nr_questions : 0; }
int32_t QNTP_phoneset_nr_stresses(const QNTP_phoneset *set) { return set ? set->nr_stresses : 0; }
int32_t QNTP_phoneset_nr_features(const QNTP_phoneset *set) { return set ? set->nr_features : 0; }

const char *QNTP_phoneset_featurename(const QNTP_phoneset *set, int32_t k) {
  if (!set || k < 1 || k > static_cast<int32_t>(QNTP_strarray_sz(set->featurenames))) return nullptr;
  return QNTP_strarray_idx(set->featurenames, k - 1);
}

int32_t QNTP_phoneset_featurename_lookup(const QNTP_phoneset *set, const char *name, int32_t length) {
  if (!set || !name) return 0;
  // The index counts distinct names, so it is translated through feature_numbers into the place in
  // the feature list; 0 means not found.
  int32_t at = QNTP_dict_lookup_word(set->featuredict, name, length);
  return at > 0 ? QNTP_intarray_idx(set->feature_numbers, at - 1) : 0;
}

// Shared by the two public tests. k counts from 1 up to the number of named features, so bits
// beyond the list read as 0 even if they are set in the record.
static int feature_of(const QNTP_phoneset *set, int32_t id, int32_t k, bool onset) {
  const QNTP_phoneset_phone *p = set ? record_at<QNTP_phoneset_phone>(set->phones, id) : nullptr;
  if (!p || k < 1 || k > set->nr_features) return 0;
  return has_bit(onset ? p->onset : p->offset, k - 1) ? 1 : 0;
}

int QNTP_phoneset_phone_has_onset_feature(const QNTP_phoneset *set, int32_t id, int32_t k) {
  return feature_of(set, id, k, true);
}

int QNTP_phoneset_phone_has_offset_feature(const QNTP_phoneset *set, int32_t id, int32_t k) {
  return feature_of(set, id, k, false);
}

int32_t QNTP_phoneset_find_phone(const QNTP_phoneset *set, const char *text, int32_t n) {
  if (!set || !text) return 0;
  // The dictionary works in bytes, so n goes through QNTP_u8_bytelen first; a negative n takes the
  // whole string.
  int32_t bytes = n < 0 ? QNTP_strlen(text) : QNTP_u8_bytelen(text, n);
  if (bytes <= 0) return 0;
  int32_t at = QNTP_dict_lookup_word(set->phonedict, text, bytes);
  return at > 0 ? QNTP_intarray_idx(set->phone_ids, at - 1) : 0;
}

QNTP_phoneset_phone *QNTP_phoneset_get_phone_id(const QNTP_phoneset *set, int32_t id) {
  return set ? record_at<QNTP_phoneset_phone>(set->phones, id) : nullptr;
}

// Takes a phone id, not a position in the qndrphones table. QNTP_phoneset_pid_from_qndrphone turns
// such a position into an id.
QNTP_phoneset_phone *QNTP_phoneset_qndrphone_by_id(const QNTP_phoneset *set, int32_t id) {
  return QNTP_phoneset_get_phone_id(set, id);
}

int32_t QNTP_phoneset_find_qndrphone_id(const QNTP_phoneset *set, const char *base, int32_t length) {
  if (!set || !base) return 0;
  const char *digits = QNTP_hashstrarray_lookup(set->qndrphones, base, length);
  // The table holds the id as digits: "17" comes back as 17. A name that is not there gives 0.
  return digits ? QNTP_atoi(digits, -1) : 0;
}

QNTP_phoneset_phone *QNTP_phoneset_find_qndrphone(const QNTP_phoneset *set, const char *base, int32_t length) {
  // No test is needed between the two calls, because id 0 already leads to NULL.
  return QNTP_phoneset_get_phone_id(set, QNTP_phoneset_find_qndrphone_id(set, base, length));
}

int32_t QNTP_phoneset_nr_qndrphone(const QNTP_phoneset *set) {
  return set ? static_cast<int32_t>(QNTP_hashstrarray_sz(set->qndrphones)) : 0;
}

const char *QNTP_phoneset_qndrphone_symbol(const QNTP_phoneset *set, int32_t i) {
  return set && i >= 0 ? QNTP_hashstrarray_key(set->qndrphones, i) : nullptr;
}

// Here i is a 0-based position in the qndrphones table, the same that
// QNTP_phoneset_qndrphone_symbol takes; the result is a 1-based phone id.
int32_t QNTP_phoneset_pid_from_qndrphone(const QNTP_phoneset *set, int32_t i) {
  const char *digits = set && i >= 0 ? QNTP_hashstrarray_entry(set->qndrphones, i) : nullptr;
  return digits ? QNTP_atoi(digits, -1) : 0;
}

QNTP_phoneset_stress *QNTP_phoneset_stress_get_id(const QNTP_phoneset *set, int32_t id) {
  return set ? record_at<QNTP_phoneset_stress>(set->stresses, id) : nullptr;
}

QNTP_phoneset_stress *QNTP_phoneset_stress_lookup_qndr_stress(const QNTP_phoneset *set, const char *symbol,
                                                              int32_t length) {
  if (!set || !symbol) return nullptr;
  // The dictionary index serves directly as the id, which holds because load_text refuses a
  // repeated stress symbol.
  return QNTP_phoneset_stress_get_id(set, QNTP_dict_lookup_word(set->stressdict, symbol, length));
}

uint32_t QNTP_phoneset_stress_tone_at_pos(const QNTP_phoneset_stress *stress, int32_t pos) {
  if (!stress || pos < 0 || pos > 3) return 0;
  // The codes are filled in at the end of load_text; a record parsed on its own has 0 at each
  // position.
  return stress->codes[pos];
}

const char *QNTP_ipa_stress_tone_name(int32_t code) {
  return code >= 0 && code <= QNTP_PHONESET_NR_TONES ? QNTP_IPA_TONES_NAMES[code] : nullptr;
}

int QNTP_phoneset_chk_name(const QNTP_phoneset *set, const char *name) {
  if (!set || !name) return 0;
  for (uint32_t i = 0; i < QNTP_strarray_sz(set->names); ++i)
    if (QNTP_strcmp_nocase(QNTP_strarray_idx(set->names, i), name)) return 1;
  return 0;
}

int QNTP_phoneset_chk_quenname(const char *name) {
  if (!name) return 0;
  static const char *const own[] = {"quendari", "qndr", "default", "vendor", ""};
  for (const char *o : own)
    if (QNTP_strcmp_nocase(name, o)) return 1;
  return 0;
}

// Parses the stored text on each call and returns a new set, which the caller has to delete. NULL
// means that there is no such entry or that its text was refused.
QNTP_phoneset *QNTP_tpdb_get_ipa(QNTP_tpdb *db) {
  if (!db) return nullptr;
  const char *text = static_cast<const char *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_PHONESET:DEFAULT"));
  if (!text) return nullptr;
  QNTP_phoneset *set = QNTP_phoneset_new();
  // Also covers a set that could not be created: the load returns 0 for NULL and the delete
  // accepts it.
  if (!QNTP_phoneset_load_file(set, text)) {
    QNTP_phoneset_delete(set);
    return nullptr;
  }
  return set;
}

// Printing.

void QNTP_phoneset_phone_printf(const QNTP_phoneset_phone *p) {
  if (!p) {
    QNTP_dump_printf("phone not found\n");
    return;
  }
  QNTP_dump_printf("id: %d ", static_cast<int>(p->id));
  if (p->symbol)
    QNTP_dump_printf("symbol: %s ", p->symbol);
  else
    QNTP_dump_printf("symbol: - ");
  QNTP_dump_printf("onset features: ");
  print_features(p->onset);
  QNTP_dump_printf(" offset features: ");
  print_features(p->offset);
  QNTP_dump_printf(" onset ipa: %d ", p->onset_ipa);
  QNTP_dump_printf("offset ipa: %d ", p->offset_ipa);
  // An absent name prints as a dash, which keeps the fields of the line in place.
  QNTP_dump_printf("qndr: %s\n", p->qndr ? p->qndr : "-");
}

void QNTP_phoneset_modifier_printf(const QNTP_phoneset_modifier *m) {
  if (!m) {
    QNTP_dump_printf("modifier not found\n");
    return;
  }
  // The 'e' cut off while parsing is printed again, so the symbol appears as in the text form.
  QNTP_dump_printf("symbol: e%s ", m->symbol ? m->symbol : "");
  QNTP_dump_printf("features to change: ");
  print_features(m->features);
  QNTP_dump_printf(" value:%s", m->value ? "TRUE " : "FALSE ");
  QNTP_dump_printf("breaking:%s\n", m->breaking ? "TRUE " : "FALSE ");
}

void QNTP_phoneset_question_printf(const QNTP_phoneset_question *q) {
  if (!q) {
    QNTP_dump_printf("modifier not found\n");
    return;
  }
  QNTP_dump_printf("query: ");
  print_features(q->query);
  // yes_text is set when the answer was not a nonzero number, so it decides which of the two forms
  // is printed.
  if (q->yes_text)
    QNTP_dump_printf(" yes:%s", q->yes_text);
  else
    QNTP_dump_printf(" yes:%d", q->yes);
  if (q->no_text)
    QNTP_dump_printf(" no:%s\n", q->no_text);
  else
    QNTP_dump_printf(" no:%d\n", q->no);
}

void QNTP_phoneset_stress_printf(const QNTP_phoneset_stress *s) {
  if (!s) {
    QNTP_dump_printf("stress not found\n");
    return;
  }
  QNTP_dump_printf("stress: %s  ", s->symbol ? s->symbol : "");
  QNTP_dump_printf("feature sequence: ");
  for (int i = 0; i < 4; ++i) {
    if (i) QNTP_dump_printf(" ");
    print_features(s->features[i]);
  }
  QNTP_dump_printf("\n");
}

// Prints each section as a count, a notice when it is empty, and then its records. The loops rely
// on the nr_ counts being in step with the arrays.
void QNTP_phoneset_printf(const QNTP_phoneset *set) {
  if (!set) return;
  QNTP_dump_printf("Phone set version: %s\n", set->version ? set->version : "");
  QNTP_dump_printf("Number of names: %d\n", set->nr_names);
  if (!set->nr_names) QNTP_dump_printf("No phoneset names found\n");
  for (int32_t i = 0; i < set->nr_names; ++i)
    QNTP_dump_printf("    \"%s\"\n", QNTP_strarray_idx(set->names, i));
  QNTP_dump_printf("Number of phone symbols: %d\n", set->nr_phones);
  if (!set->nr_phones) QNTP_dump_printf("No phones found\n");
  // Phones are addressed by id, so this loop starts at 1, while the names above are read by
  // 0-based position.
  for (int32_t i = 1; i <= set->nr_phones; ++i) QNTP_phoneset_phone_printf(QNTP_phoneset_get_phone_id(set, i));
  QNTP_dump_printf("Number of modifier symbols: %d\n", set->nr_modifiers);
  if (!set->nr_modifiers) QNTP_dump_printf("No modifiers found\n");
  for (int32_t i = 1; i <= set->nr_modifiers; ++i)
    QNTP_phoneset_modifier_printf(record_at<QNTP_phoneset_modifier>(set->modifiers, i));
  QNTP_dump_printf("Number of feature names: %d\n", set->nr_features);
  if (!set->nr_features) QNTP_dump_printf("No feature names found\n");
  for (int32_t i = 1; i <= set->nr_features; ++i)
    QNTP_dump_printf("    \"%s\"\n", QNTP_phoneset_featurename(set, i));
  QNTP_dump_printf("Number of questions: %d\n", set->nr_questions);
  if (!set->nr_questions) QNTP_dump_printf("No questions found\n");
  for (int32_t i = 1; i <= set->nr_questions; ++i)
    QNTP_phoneset_question_printf(record_at<QNTP_phoneset_question>(set->questions, i));
  QNTP_dump_printf("Number of stress lookups: %d\n", set->nr_stresses);
  if (!set->nr_stresses) QNTP_dump_printf("No stress lookups found\n");
  for (int32_t i = 1; i <= set->nr_stresses; ++i) QNTP_phoneset_stress_printf(QNTP_phoneset_stress_get_id(set, i));
}

// The registry entry: the payload is the set's text, handed out NUL-terminated; the users parse it.
void *QNTP_tpobj_phoneset_load(QNTP_tpdb *db, int64_t offset) {
  return qn::tp::tpobj_text_load(db, offset, "TPOBJ_PHONESET");
}

void QNTP_tpobj_phoneset_pstload(QNTP_tpdb *, void *) {}

// The object is the plain text from QNTP_tpobj_phoneset_load, not a QNTP_phoneset, so one free is
// enough.
void QNTP_tpobj_phoneset_delete(void *object) { QNTP_free(object); }

// The swap argument is left unnamed and unused; the object is passed on as text.
int64_t QNTP_tpobj_phoneset_write(void *object, void *buffer, int) {
  return qn::tp::tpobj_text_write(object, buffer);
}

}  // extern "C"
