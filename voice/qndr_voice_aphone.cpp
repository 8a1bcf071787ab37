/*
 * Keeps the rewrite rules of a voice's archiphones: a table with one entry per archiphone, each
 * entry holding fixed-size rule records grouped by rule class. For a voice being built, an entry
 * first gets its room per class, then rules are added one by one, and the sizing and filling
 * functions write the table out as image words. For a voice read from an image, the same layout is
 * checked and the entries point at their rules in place. Both routes share the entry lookup, which
 * depends on archiphone ids following all real phone ids.
 */
#include "voice/qndr_voice_aphone.h"

#include <stdio.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "voice/qndr_error.h"

// Indexed by rule class: "a N | b" has the shape of class 0, and "N" alone that of class 6.
// QNDR_voice_add_rule does not test a pattern against its class, so the caller has to pick the
// matching one.
extern "C" const char *const QNDR_APHONE_REGX[QNDR_APHONE_NO_CLASSES] = {
    "\\S+ [A-Z]+ \\| \\S+", "\\S+ [A-Z]+ \\|", "[A-Z]+ \\| \\S+", "\\S+ \\| [A-Z]+ \\S+",
    "\\S+ \\| [A-Z]+",       "\\| [A-Z]+ \\S+", "[A-Z]+",
};

namespace {

// With seven classes this is 16 words, or 64 bytes. The reader, the size computation and the
// writer all use it, so a change here changes the image format.
const uint32_t kHeadWords = 2 + 2 * QNDR_APHONE_NO_CLASSES;  // id, count, starts, counts

// With 40 real phones, id 41 gives entry 0. Id 0, the answer for an unknown name, falls under the
// first test like any real phone. The 64-bit casts keep a negative id from turning into a large
// unsigned number.
QNDR_voice_aphone *entry_of(const QNDR_voice *v, int32_t id) {
  if (!v || !v->aphones || id <= static_cast<int64_t>(v->no_rphones)) return nullptr;
  int64_t j = static_cast<int64_t>(id) - v->no_rphones - 1;
  if (j >= v->no_aphones) return nullptr;
  return &v->aphones[j];
}

// Calls f(token, length) for each white-space separated token of the first n bytes.
template <class F>
void each_token(const char *text, int32_t n, F f) {
  if (!text) return;
  if (n < 0) n = QNTP_strlen(text);
  int32_t i = 0;
  while (i < n) {
    i += QNTP_strlen_ws(text + i, n - i);
    int32_t len = QNTP_strlen_nws(text + i, n - i);
    // Only white space was left, so there is no last token; callbacks can therefore rely on a
    // length of at least 1.
    if (len <= 0) break;
    f(text + i, len);
    i += len;
  }
}

const char *name_of(const QNDR_voice *v, int32_t id) {
  // The boundary mark is a reserved slot value rather than a phone id, so it must be caught before
  // the dictionary lookup.
  if (id == QNDR_APHONE_BOUNDARY) return "|";
  return QNDR_voice_pidx2phone(v, id);
}

}  // namespace

extern "C" {

// A count of 0 still allocates one zeroed entry, so NULL means only that memory ran out.
QNDR_voice_aphone *QNDR_voice_aphone_new(uint32_t count) {
  return static_cast<QNDR_voice_aphone *>(
      QNTP_calloc(static_cast<int32_t>(count ? count : 1), sizeof(QNDR_voice_aphone)));
}

// Needs the voice's archiphone count to be set already. The rules stay in the image, so the table
// must not be used after the image is freed. Bytes left over after the last entry are accepted.
QNDR_voice_aphone *QNDR_voice_aphone_new_const(const QNDR_voice *voice, const char *image,
                                               uint64_t size) {
  if (!voice || !image) return nullptr;
  uint32_t n = voice->no_aphones;
  // Each entry takes at least its 16 words: a count the bytes cannot hold is refused first.
  if (static_cast<uint64_t>(n) * kHeadWords * 4u > size) return nullptr;
  QNDR_voice_aphone *table = QNDR_voice_aphone_new(n);
  if (!table) return nullptr;
  uint64_t at = 0;
  for (uint32_t j = 0; j < n; ++j) {
    QNDR_voice_aphone *e = &table[j];
    // The checks keep the read position at or below size, so this unsigned subtraction cannot
    // wrap.
    if (size - at < kHeadWords * 4u) {
      QNTP_free(table);
      return nullptr;
    }
    uint32_t head[kHeadWords];
    memcpy(head, image + at, sizeof head);
    at += sizeof head;
    e->pid = head[0];
    e->no_rules = head[1];
    uint64_t bytes = static_cast<uint64_t>(e->no_rules) * QNDR_APHONE_RULE_SLOTS * 4u;
    bool ok = bytes <= size - at;
    for (int c = 0; c < QNDR_APHONE_NO_CLASSES && ok; ++c) {
      e->start[c] = head[2 + c];
      e->count[c] = head[2 + QNDR_APHONE_NO_CLASSES + c];
      // Added in 64 bits so that a huge start and count cannot wrap past the test. With 3 rules,
      // start 2 and count 1 pass, while start 2 and count 2 fail.
      ok = static_cast<uint64_t>(e->start[c]) + e->count[c] <= e->no_rules;
    }
    if (!ok) {
      QNTP_free(table);
      return nullptr;
    }
    // Rules are read in place; the image is 4-byte aligned like every part of a voice image.
    e->rules = reinterpret_cast<int32_t *>(const_cast<char *>(image + at));
    at += bytes;
  }
  return table;
}

void QNDR_voice_aphone_delete(QNDR_voice *voice) {
  if (!voice || !voice->aphones) return;
  // Only a voice being built owns its rule arrays; in the other types they point into the image
  // and must not be freed one by one.
  if (voice->type == QNDR_VOICE_TYPE_BUILD)
    for (uint32_t j = 0; j < voice->no_aphones; ++j) QNTP_free(voice->aphones[j].rules);
  QNTP_free(voice->aphones);
  voice->aphones = nullptr;
}

uint32_t QNDR_voice_aphone_desc_sz(const QNDR_voice *) { return 1; }

uint64_t QNDR_voice_aphone_data_sz(const QNDR_voice *voice) {
  if (!voice || !voice->aphones) return 0;
  uint64_t words = 0;
  // Counts the whole room of an entry, not just the rules added so far, because the class starts
  // refer to positions in the full array.
  for (uint32_t j = 0; j < voice->no_aphones; ++j)
    words += kHeadWords + static_cast<uint64_t>(QNDR_APHONE_RULE_SLOTS) * voice->aphones[j].no_rules;
  return 4 * words;
}

uint32_t *QNDR_voice_aphone_fill_desc(const QNDR_voice *voice, uint32_t *out) {
  if (!voice || !out) return out;
  // The length is given in 32-bit words, not bytes.
  out[0] = static_cast<uint32_t>(QNDR_voice_aphone_data_sz(voice) / 4);
  out[1] = QNTP_IMAGEDESC_INT32;
  return out + 2;
}

// The caller provides QNDR_voice_aphone_data_sz bytes; the result points just past the last one
// written. Both functions must count words alike.
char *QNDR_voice_aphone_fill_data(const QNDR_voice *voice, char *out) {
  if (!voice || !out || !voice->aphones) return out;
  char *p = out;
  for (uint32_t j = 0; j < voice->no_aphones; ++j) {
    const QNDR_voice_aphone *e = &voice->aphones[j];
    uint32_t head[kHeadWords];
    head[0] = e->pid;
    head[1] = e->no_rules;
    for (int c = 0; c < QNDR_APHONE_NO_CLASSES; ++c) {
      head[2 + c] = e->start[c];
      head[2 + QNDR_APHONE_NO_CLASSES + c] = e->count[c];
    }
    memcpy(p, head, sizeof head);
    p += sizeof head;
    size_t bytes = sizeof(int32_t) * QNDR_APHONE_RULE_SLOTS * e->no_rules;
    if (bytes) {
      if (e->rules)
        memcpy(p, e->rules, bytes);
      else
        memset(p, 0, bytes);
    }
    p += bytes;
  }
  return p;
}

// Sets the room for each class of one archiphone, which must already have an entry in the table.
// Calling it again for the same archiphone drops the rules added before.
int QNDR_voice_add_aphone(QNDR_voice *voice, const char *name, int32_t length,
                          const uint32_t capacities[QNDR_APHONE_NO_CLASSES]) {
  if (!voice || voice->type != QNDR_VOICE_TYPE_BUILD || !capacities) return 0;
  int32_t id = QNDR_voice_phone2pidx(voice, name, length);
  QNDR_voice_aphone *e = entry_of(voice, id);
  if (!e) {
    QNDR_error_log3(voice->errbuf, "Aphones: not an archiphone: ", name ? name : "", "\n");
    return 0;
  }
  uint64_t total = 0;
  uint32_t start[QNDR_APHONE_NO_CLASSES];
  for (int c = 0; c < QNDR_APHONE_NO_CLASSES; ++c) {
    // Each class starts where the previous one's room ends: capacities 2, 0, 3 give starts 0, 2,
    // 2.
    start[c] = static_cast<uint32_t>(total);
    total += capacities[c];
  }
  // Keeps the array below 2 GB, which also makes the narrowed starts and total exact.
  if (total > 0x7FFFFFFFu / (QNDR_APHONE_RULE_SLOTS * sizeof(int32_t))) return 0;
  // Allocated before the old array is freed, so a failure leaves the entry as it was. A total of 0
  // still gets an array, since QNDR_voice_add_rule takes a NULL one to mean the entry was not set
  // up.
  int32_t *rules = static_cast<int32_t *>(
      QNTP_malloc(sizeof(int32_t) * QNDR_APHONE_RULE_SLOTS * (total ? total : 1)));
  if (!rules) return 0;
  QNTP_free(e->rules);
  e->rules = rules;
  e->pid = static_cast<uint32_t>(id);
  e->no_rules = static_cast<uint32_t>(total);
  for (int c = 0; c < QNDR_APHONE_NO_CLASSES; ++c) {
    e->start[c] = start[c];
    e->count[c] = 0;
    e->cap[c] = capacities[c];
  }
  return 1;
}

// Appends one rule to its class, so rules keep the order in which they were added.
// QNDR_voice_add_aphone must have made room first. Tokens beyond the pattern or result slots are
// dropped without an error.
int QNDR_voice_add_rule(QNDR_voice *voice, const char *name, int32_t length, int32_t rule_class,
                        const char *pattern, int32_t pattern_length, const char *result,
                        int32_t result_length) {
  if (!voice || voice->type != QNDR_VOICE_TYPE_BUILD) return 0;
  if (rule_class < 0 || rule_class >= QNDR_APHONE_NO_CLASSES) {
    QNDR_error_log(voice->errbuf, "Aphones add rule: rule id invalid\n");
    return 0;
  }
  QNDR_voice_aphone *e = entry_of(voice, QNDR_voice_phone2pidx(voice, name, length));
  if (!e || !e->rules) {
    QNDR_error_log3(voice->errbuf, "Aphones add rule: not an archiphone: ", name ? name : "", "\n");
    return 0;
  }
  if (e->count[rule_class] >= e->cap[rule_class]) {
    QNDR_error_log(voice->errbuf, "Aphones add rule: rule type is full\n");
    return 0;
  }
  int32_t *rule = e->rules + static_cast<size_t>(e->start[rule_class] + e->count[rule_class]) *
                                 QNDR_APHONE_RULE_SLOTS;
  // A 0 marks the end of a pattern or result shorter than its slots; the array comes from malloc,
  // so it has to be written here.
  memset(rule, 0, sizeof(int32_t) * QNDR_APHONE_RULE_SLOTS);
  int slot = 0;
  each_token(pattern, pattern_length, [&](const char *t, int32_t len) {
    if (slot >= QNDR_APHONE_PATTERN_SLOTS) return;
    rule[slot++] = len == 1 && t[0] == '|' ? QNDR_APHONE_BOUNDARY : QNDR_voice_phone2pidx(voice, t, len);
  });
  int pair = 0;
  each_token(result, result_length, [&](const char *t, int32_t len) {
    if (pair >= QNDR_APHONE_MAX_RESULTS) return;
    int32_t stress = 0;
    // A trailing digit is the stress: "a1" stores phone "a" with stress 1, and "a" stores stress
    // 0. Pattern tokens are not split this way, so "a1" there is looked up whole.
    if (QNTP_is_digit(t[len - 1])) {
      stress = t[len - 1] - '0';
      --len;
    }
    rule[QNDR_APHONE_PATTERN_SLOTS + 2 * pair] = len > 0 ? QNDR_voice_phone2pidx(voice, t, len) : 0;
    rule[QNDR_APHONE_PATTERN_SLOTS + 2 * pair + 1] = stress;
    ++pair;
  });
  // Counted last, once the record is complete.
  ++e->count[rule_class];
  return 1;
}

int32_t QNDR_voice_aphone_no_rules(void) { return QNDR_APHONE_NO_CLASSES; }

const char *QNDR_voice_aphone_regex(int32_t rule_class) {
  if (rule_class < 0 || rule_class >= QNDR_APHONE_NO_CLASSES) return QNTP_EMPTY_STRING;
  return QNDR_APHONE_REGX[rule_class];
}

const QNDR_voice_aphone *QNDR_voice_aphone_of(const QNDR_voice *voice, int32_t id) {
  return entry_of(voice, id);
}

void TEMP_aphone_print(const QNDR_voice *voice) {
  if (!voice || !voice->aphones) return;
  for (uint32_t j = 0; j < voice->no_aphones; ++j) {
    const QNDR_voice_aphone *e = &voice->aphones[j];
    QNTP_dump_printf("Rules for: %s\n", QNDR_voice_pidx2phone(voice, static_cast<int32_t>(e->pid)));
    for (int c = 0; c < QNDR_APHONE_NO_CLASSES; ++c) {
      QNTP_dump_printf("Rule: %s\n", QNDR_APHONE_REGX[c]);
      for (uint32_t r = 0; r < e->count[c] && e->rules; ++r) {
        const int32_t *rule = e->rules + static_cast<size_t>(e->start[c] + r) * QNDR_APHONE_RULE_SLOTS;
        // The slot limit is tested before the slot is read, because a full pattern has no 0 after
        // it.
        for (int s = 0; s < QNDR_APHONE_PATTERN_SLOTS && rule[s] != 0; ++s)
          QNTP_dump_printf("%s ", name_of(voice, rule[s]));
        QNTP_dump_printf("-> ");
        for (int k = 0; k < QNDR_APHONE_MAX_RESULTS && rule[QNDR_APHONE_PATTERN_SLOTS + 2 * k]; ++k)
          QNTP_dump_printf("%s%d ", name_of(voice, rule[QNDR_APHONE_PATTERN_SLOTS + 2 * k]),
                 rule[QNDR_APHONE_PATTERN_SLOTS + 2 * k + 1]);
        QNTP_dump_printf("\n");
      }
    }
  }
}

}  // extern "C"
