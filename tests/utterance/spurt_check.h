// The record invariants of a spurt that every reader of outside data must keep, whatever the
// document: runs inside their arrays and contiguous, indices that name records, counts within
// capacities. Shared by the reader's corrupt-input table and its fuzz target; returns the first
// broken invariant, or the empty text. Also the stand-ins for the syllabification stage that the
// reader's and writer's suites need before that stage exists.
#ifndef QN_TESTS_UTTERANCE_SPURT_CHECK_H
#define QN_TESTS_UTTERANCE_SPURT_CHECK_H

#include <string>

#include "utterance/qndr_spurt.h"
#include "utterance/qndr_spurt_internal.h"

namespace sptest {

inline std::string spurt_invariants(const QNDR_spurt *s) {
  if (s->n_xml > s->cap_xml || s->n_att > s->cap_att || s->n_word > s->cap_word ||
      s->n_tag > s->cap_tag || s->n_syl > s->cap_syl || s->n_phone > s->cap_phone)
    return "count above capacity";
  if (s->n_att % 2) return "odd attribute slots";
  for (int32_t x = 0; x < s->n_xml; ++x) {
    const QNDR_spurt_xml_rec &e = s->xml[x];
    if (e.att_count < 0) return "negative attribute count";
    if (e.att_count > 0 && (e.att_first < 0 || e.att_first + 2 * e.att_count > s->n_att))
      return "attributes outside the slots";
  }
  for (int32_t t = 0; t < s->n_tag; ++t) {
    if (s->tags[t].xml < 0 || s->tags[t].xml >= s->n_xml) return "tag names no element";
    if (s->tags[t].kind < 0 || s->tags[t].kind > 4) return "tag kind";
  }
  auto run_ok = [&](int32_t first, int32_t count) {
    return count == 0 || (first >= 0 && count > 0 && first + count <= s->n_tag);
  };
  if (!run_ok(s->spt_tag_first, s->spt_tag_count)) return "spurt-level run";
  if (!run_ok(s->pend_tag_first, s->pend_tag_count)) return "pending run";
  int32_t ph = 0;
  for (int32_t w = 0; w < s->n_word; ++w) {
    const QNDR_spurt_word_rec &r = s->words[w];
    if (!run_ok(r.tag_first, r.tag_count)) return "word tag run " + std::to_string(w);
    if (r.ph_count < 0) return "negative phone count";
    if (r.ph_count > 0) {
      if (r.ph_first != ph) return "phone runs not in order";
      ph += r.ph_count;
    }
  }
  if (ph != s->n_phone) return "phones outside the words";
  for (int32_t p = 0; p < s->n_phone; ++p)
    if (s->phones[p].word < 0 || s->phones[p].word >= s->n_word) return "phone names no word";
  // Runs never overlap: each tag belongs to at most one run.
  std::string owner(static_cast<size_t>(s->n_tag), '\0');
  auto claim = [&](int32_t first, int32_t count) {
    for (int32_t t = first; t < first + count; ++t) {
      if (owner[static_cast<size_t>(t)]) return false;
      owner[static_cast<size_t>(t)] = 1;
    }
    return true;
  };
  if (!claim(s->spt_tag_first, s->spt_tag_count) || !claim(s->pend_tag_first, s->pend_tag_count))
    return "overlapping runs";
  for (int32_t w = 0; w < s->n_word; ++w)
    if (!claim(s->words[w].tag_first, s->words[w].tag_count)) return "overlapping word runs";
  if (s->n_units != (s->n_phone == 0 ? 0 : (s->unittype == 2 ? 2 * s->n_phone + 2 : s->n_phone + 1)))
    return "unit count";
  return "";
}

// One syllable per word over all its phones, stress 0: what the later stages need of a
// syllabification that is not built here.
inline void one_syllable_per_word(QNDR_spurt *s) {
  for (int32_t w = 0; w < s->n_word && w < s->cap_syl; ++w) {
    s->syls[w] = {w, 0, s->words[w].ph_first, s->words[w].ph_count, 0};
    s->words[w].syl_first = w;
    s->words[w].syl_count = 1;
    s->n_syl = w + 1;
  }
}

// Syllables from the pronunciation's own marks, as far as the later stages need them before the
// syllabification stage exists: each word's phones are cut after every phone marked as ending a
// syllable (-1) and at the word's end; the most stressed phone of a syllable is its nucleus (none
// when no phone is stressed), those before it onset and those after it coda. False when memory
// runs out.
inline bool syllables_from_marks(QNDR_spurt *s) {
  if (!qn::utt::grow_syls(s, s->n_phone)) return false;
  s->n_syl = 0;
  for (int32_t w = 0; w < s->n_word; ++w) {
    QNDR_spurt_word_rec &wr = s->words[w];
    wr.syl_first = s->n_syl;
    wr.syl_count = 0;
    int32_t start = wr.ph_first;
    for (int32_t p = wr.ph_first; p < wr.ph_first + wr.ph_count; ++p) {
      if (s->phones[p].sylpos != -1 && p != wr.ph_first + wr.ph_count - 1) continue;
      if (s->n_syl >= s->cap_syl) return false;
      int32_t nucleus = -1, best = 0;
      for (int32_t q = start; q <= p; ++q)
        if ((s->phones[q].stress & 0xFF) > best) best = s->phones[q].stress & 0xFF, nucleus = q;
      for (int32_t q = start; q <= p; ++q) {
        s->phones[q].syl = s->n_syl;
        s->phones[q].sylpos = q == nucleus ? 1 : (nucleus < 0 || q < nucleus ? 2 : 3);
      }
      s->syls[s->n_syl] = {w, 0, start, p - start + 1, best};
      ++s->n_syl;
      ++wr.syl_count;
      start = p + 1;
    }
  }
  return true;
}

}  // namespace sptest

#endif
