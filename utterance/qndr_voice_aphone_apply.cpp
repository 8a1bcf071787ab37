/*
 * Rewrites a spurt's phones in place, replacing those whose id lies above the voice's no_rphones
 * by the results of a rule picked from their neighbours and place in the word. One left-to-right
 * pass does it, so a rule sees what earlier rules left on its left but the still unreplaced phone
 * on its right. The spurt must have reached QNDR_SPURT_PRON_END and hold no syllables yet;
 * otherwise the error is logged and nothing is rewritten.
 */
#include "utterance/qndr_voice_aphone_apply.h"

#include "voice/qndr_error.h"

namespace {

enum Place { kInside, kWordEnd, kWordStart };

bool matches(int c, const int32_t *rule, int32_t p, int32_t n) {
  switch (c) {
    case 0:
    case 3: return rule[0] == p && rule[3] == n;
    case 1:
    case 4: return rule[0] == p;
    case 2:
    case 5: return rule[2] == n;
    default: return true;
  }
}

// The first match wins, so the order of the classes is their priority; class 6 matches any
// neighbours and therefore comes last, as the fallback.
const int32_t *find_rule(const QNDR_voice_aphone *e, Place place, int32_t p, int32_t n) {
  static const int kInsideClasses[] = {6, -1};
  static const int kEndClasses[] = {0, 1, 2, 6, -1};
  static const int kStartClasses[] = {3, 4, 5, 6, -1};
  const int *classes = place == kWordEnd ? kEndClasses : place == kWordStart ? kStartClasses : kInsideClasses;
  if (!e || !e->rules) return nullptr;
  for (const int *c = classes; *c >= 0; ++c) {
    for (uint32_t r = 0; r < e->count[*c]; ++r) {
      uint64_t at = static_cast<uint64_t>(e->start[*c]) + r;
      if (at >= e->no_rules) break;
      const int32_t *rule = e->rules + at * QNDR_APHONE_RULE_SLOTS;
      if (matches(*c, rule, p, n)) return rule;
    }
  }
  return nullptr;
}

int refuse(QNDR_spurt *s, const char *line) {
  s->error_type = 1;
  QNDR_error_log(s->errbuf, line);
  return 0;
}

}  // namespace

extern "C" {

int QNDR_voice_aphone_apply_all(QNDR_spurt *spurt) {
  if (!spurt) return 0;
  QNDR_spurt *s = spurt;
  const QNDR_voice *v = s->voice;
  if (!v) return refuse(s, "Syl: Cannot syllabify without valid voice\n");
  if (s->status != QNDR_SPURT_PRON_END)
    return refuse(s, "SYL: spurt status error, expects QNDR_SPURT_PRON_END\n");
  if (s->n_syl > 0) return refuse(s, "SYL: Syllables already present in spurt\n");
  const int64_t real = v->no_rphones;
  for (int32_t i = 0; i < s->n_phone;) {
    const QNDR_spurt_phone_rec *ph = &s->phones[i];
    if (ph->pid <= real) {
      ++i;
      continue;
    }
    // An id of 0 stands for the missing neighbour at either end of the spurt.
    int32_t p = i > 0 ? s->phones[i - 1].pid : 0;
    int32_t n = i + 1 < s->n_phone ? s->phones[i + 1].pid : 0;
    Place place = kInside;
    if (ph->word >= 0 && ph->word < s->n_word) {
      const QNDR_spurt_word_rec *w = &s->words[ph->word];
      if (i == w->ph_first + w->ph_count - 1)
        place = kWordEnd;  // a word of one phone ends there too
      else if (i == w->ph_first)
        place = kWordStart;
    }
    const int32_t *rule = find_rule(QNDR_voice_aphone_of(v, ph->pid), place, p, n);
    const int32_t *results = rule ? rule + QNDR_APHONE_PATTERN_SLOTS : nullptr;
    if (!results || results[0] == 0) {
      QNDR_spurt_delete_phone(s, i);
      // The index stays, since the following phone now sits at i.
      continue;
    }
    s->phones[i].pid = results[0];
    s->phones[i].stress = results[1];
    int32_t at = i;
    // Results are pairs of id and stress ended by id 0: 12 1 15 0 0 turns phone i into 12, adds 15
    // after it and resumes at i + 2, so results are not themselves rewritten.
    for (int k = 1; k < QNDR_APHONE_MAX_RESULTS && results[2 * k] != 0; ++k) {
      if (!QNDR_spurt_insert_phone(s, at, results[2 * k], results[2 * k + 1], 1)) break;
      ++at;
    }
    i = at + 1;
  }
  return 1;
}

}  // extern "C"
