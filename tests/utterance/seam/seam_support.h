// What the seam suites share: the paragraph our text-processing channel speaks, its spurt XML
// utterance by utterance, a voice of the data base's phones, and the view of a spurt that
// tests/ref/spurt_xml_view.py prints from the same XML with Python's parser.
#ifndef QN_TESTS_UTTERANCE_SEAM_SEAM_SUPPORT_H
#define QN_TESTS_UTTERANCE_SEAM_SEAM_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_tpc.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace seam {


inline constexpr char kParagraph[] =
    "<doc>Dr. Smith paid $25 for 3 books on May 4, 2021. <sig rate='1.2'>AT&amp;T's R&amp;D "
    "<mark name='m&amp;1&lt;2'/>won't</sig> cost x&lt;y, O'Brien said.<break time='300ms'/> "
    "<sig rate='0.8'>Rock'n'roll <sig rate='1.5'>at 7:30</sig> tonight!</sig></doc>";

inline void on_phrase(QNTP_cbout *, void *userdata, QNTP_toxspurt *spurt, int *, int *) {
  auto *out = static_cast<std::vector<std::string> *>(userdata);
  QNTP_dystr *xml = QNTP_dystr_new(nullptr, 0);
  QNTP_toxspurt_xml(spurt, xml);
  out->push_back(QNTP_dystr_cstr(xml));
  QNTP_dystr_delete(xml);
}

inline std::vector<std::string> channel_spurts(QNTP_tpdb *db, const char *text) {
  std::vector<std::string> spurts;
  QNTP_tpc *tpc = QNTP_tpc_newtype(db, nullptr, 1, "seam", QNTP_TPC_TYPE_FULL);
  EXPECT_NE(tpc, nullptr);
  QNTP_tpc_set_phrase_callback(tpc, on_phrase, &spurts, nullptr, nullptr);
  QNTP_tpc_process(tpc, text, static_cast<int>(std::string(text).size()), 1);
  QNTP_tpc_delete(tpc);
  return spurts;
}

// A voice of the unit type whose phones are the data base's base phones (its vowels syllabic
// when asked), reaching the layers above through parts (none when NULL).
inline QNDR_voice *voice_of(QNTP_tpdb *db, int32_t unittype = 2,
                            const QNDR_voice_parts *parts = nullptr, bool vowels = false) {
  QNTP_phoneset *set = QNTP_tpdb_get_ipa(db);
  EXPECT_NE(set, nullptr);
  QNDR_voice *v = QNDR_voice_new_empty(unittype);
  if (parts) QNDR_voice_set_parts(v, parts);
  for (int32_t i = 0; i < QNTP_phoneset_nr_qndrphone(set); ++i) {
    const char *symbol = QNTP_phoneset_qndrphone_symbol(set, i);
    const QNTP_phoneset_phone *ph = QNTP_phoneset_find_qndrphone(set, symbol, -1);
    const int32_t values[7] = {vowels && ph && ph->vowel ? 1 : 0, 0, 0, 0, 0, 0, 0};
    QNDR_voice_set_phone(v, symbol, "", "", "", 0, values);
  }
  QNTP_phoneset_delete(set);
  QNDR_voice_finalise_model(v);
  QNDR_voice_buildfinished(v);
  return v;
}

// Whether phone p ends a syllable: marked so by its pronunciation, or the last of its syllable.
inline bool ends_syllable(const QNDR_spurt *s, int32_t p) {
  const QNDR_spurt_phone_rec &ph = s->phones[p];
  if (ph.sylpos == -1) return true;
  if (ph.syl < 0 || ph.syl >= s->n_syl || s->n_syl == 0) return false;
  const QNDR_spurt_syl_rec &syl = s->syls[ph.syl];
  return p == syl.ph_first + syl.ph_count - 1;
}

// What synthesis found in a spurt, in the form of tests/ref/spurt_xml_view.py.
inline std::string view_of(QNDR_spurt *s) {
  std::string out;
  char line[64];
  std::snprintf(line, sizeof line, "PRE %.3f\nPST %.3f\n", QNDR_spurt_pre_pau(s), QNDR_spurt_pst_pau(s));
  out += line;
  for (int32_t w = 0; w < QNDR_spurt_no_words(s); ++w) {
    out += "W " + std::to_string(w) + " " + QNDR_spurt_word(s, w) + " | ";
    const QNDR_spurt_word_rec &wr = s->words[w];
    for (int32_t k = 0; k < wr.ph_count; ++k) {
      const QNDR_spurt_phone_rec &ph = s->phones[wr.ph_first + k];
      if (k) out += " ";
      out += std::string(QNDR_spurt_phone(s, wr.ph_first + k)) + "/" + std::to_string(ph.stress);
      if (ends_syllable(s, wr.ph_first + k)) out += "|";
    }
    out += std::string(" | ") + QNDR_spurt_search_tag_attrib_type(s, w, "sig", -1, "rate", -1, nullptr) + "\n";
  }
  int32_t mark = QNDR_spurt_tag_name(s, QNDR_XML_TAG_MARK);
  int32_t name = QNDR_spurt_att_name(s, QNDR_XML_ATT_NAME);
  for (int32_t w = -1; w < QNDR_spurt_no_words(s); ++w) {
    int32_t first = w < 0 ? s->spt_tag_first : s->words[w].tag_first;
    int32_t count = w < 0 ? s->spt_tag_count : s->words[w].tag_count;
    for (int32_t t = first; t < first + count; ++t) {
      const QNDR_spurt_tag_rec &tag = s->tags[t];
      if (tag.kind != QNDR_TAG_EMPTY || s->xml[tag.xml].name != mark) continue;
      out += "M " + std::to_string(w) + " " + QNDR_spurt_xml_attrib(s, tag.xml, name) + "\n";
    }
  }
  return out + "--\n";
}

}  // namespace seam

#endif
