// What the spurt XML writer writes, the reader reads back into an equal spurt. Every utterance our
// text-processing channel makes of a paragraph is read and brought to each status the stages
// built so far can give it, written, read back and brought to the same status again: the two
// spurts must agree in everything the written form carries, writing the second must give the
// same text, and Python's XML parser must read the written text as our reader does.
//
// Stages that are not built yet are stood in for as the engine would run an outside source:
// prosody targets from a formula ("external prosody", status 10), chosen units, their values and
// a lattice of token ids from another ("external audio", status 14). A stand-in fills only values that are not set, as the stages do, so what
// the written text carries back is what the second spurt keeps. A status the later stages bring
// is one more row of kStages.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "tests/utterance/seam/seam_support.h"
#include "tests/utterance/spurt_check.h"
#include "unitsel/qndr_syl.h"
#include "utterance/qndr_spurt_write.h"
#include "utterance/qndr_spurtxml_edit.h"

namespace {

using namespace seam;

// A lattice whose every unit holds the token id 1000 + unit.
QNDR_voice_parts lattice_parts() {
  QNDR_voice_parts p = {};
  static char handle;
  p.ltcmgr_new = [](QNDR_spurt *) { return reinterpret_cast<QNDR_ltcmgr *>(&handle); };
  p.ltcmgr_unit_tkid = [](const QNDR_ltcmgr *, int32_t unit, int32_t *tkid) {
    *tkid = 1000 + unit;
    return 1;
  };
  return p;
}
const QNDR_voice_parts kParts = lattice_parts();

void pronounce(QNDR_spurt *s) { QNDR_spurt_set_pronunciations(s); }

void syllabify(QNDR_spurt *s) { ASSERT_EQ(QNDR_syl_max_onset(s), 1) << QNDR_buf_get(QNDR_spurt_error(s)); }

void phone_xml(QNDR_spurt *s) {
  ASSERT_EQ(QNDR_spurt_parse_phonexml(s), 1);
  QNDR_spurt_find_forced_prosody(s);
}

float thousandths(int32_t n) { return static_cast<float>(n) / 1000.0f; }

// Targets that do not hold a value yet (the setters keep given ones).
void external_prosody(QNDR_spurt *s) {
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_START);
  for (int32_t p = 0; p < QNDR_spurt_no_phones(s); ++p) {
    int32_t id = QNDR_spurt_pidx(s, p);
    QNDR_spurt_phone_set_dur(s, p, thousandths(40 + 7 * (id % 9)));
    QNDR_spurt_phone_set_f0h1(s, p, thousandths(100000 + 250 * p));
    QNDR_spurt_phone_set_f0h2(s, p, thousandths(101000 + 250 * p));
    QNDR_spurt_phone_set_lognrg(s, p, thousandths(60000 + 125 * id));
  }
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
}

void fill(float *field, float value) {
  if (*field == 0.0f) *field = value;
}

void fill_group(QNDR_pros_group *g, int32_t p, int32_t base) {
  fill(&g->dur, thousandths(base + 3 * p));
  fill(&g->f0h1, thousandths(base * 10 + 500 + p));
  fill(&g->f0h2, thousandths(base * 10 + 700 + p));
  fill(&g->lognrg, thousandths(base * 5 + 11 * p));
}

// Chosen units with their values and the values signal processing, the vocoder and prosody
// modification are to use, where none is set; the lattice gives the token ids.
void external_audio(QNDR_spurt *s) {
  QNDR_spurt_set_status(s, QNDR_SPURT_LTC_START);
  for (int32_t p = 0; p < QNDR_spurt_no_phones(s); ++p) {
    QNDR_spurt_phone_rec &ph = s->phones[p];
    ph.usel_dur = thousandths(50 + p);
    ph.usel_f0h1 = thousandths(110000 + p);
    ph.usel_f0h2 = thousandths(111000 + p);
    ph.usel_lognrg = thousandths(70000 + p);
    ph.dur = thousandths(55 + p);
    fill_group(&ph.dsp, p, 900);
    fill_group(&ph.voc, p, 80);
    fill_group(&ph.mod, p, 500);
    fill(&ph.reverb, thousandths(125 + p) / 1000.0f);
  }
  QNDR_spurt_set_status(s, QNDR_SPURT_LTC_END);
}

struct Stage {
  int32_t status;
  void (*step)(QNDR_spurt *);  // from the row before; NULL for the parse itself
};

// Each row's step runs after those of the rows before it.
const Stage kStages[] = {
    {QNDR_SPURT_XML_END, nullptr},
    {QNDR_SPURT_PRON_END, pronounce},
    {QNDR_SPURT_SYL_END, syllabify},
    {QNDR_SPURT_PHONEXML_END, phone_xml},
    {QNDR_SPURT_PROS_END, external_prosody},
    {QNDR_SPURT_LTC_END, external_audio},
};

void bring_to(QNDR_spurt *s, const std::string &xml, size_t row) {
  QNDR_spurt_clear(s);
  ASSERT_NE(QNDR_spurt_parse(s, xml.c_str(), static_cast<int32_t>(xml.size()))[0], '\0') << xml;
  for (size_t r = 1; r <= row; ++r) {
    kStages[r].step(s);
    ASSERT_EQ(QNDR_spurt_status(s), kStages[r].status) << QNDR_buf_get(QNDR_spurt_error(s));
  }
  ASSERT_EQ(sptest::spurt_invariants(s), "");
}

std::string f3(float v) {
  char b[48];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

std::string group(const QNDR_pros_group &g) {
  return f3(g.dur) + "," + f3(g.f0h1) + "," + f3(g.f0h2) + "," + f3(g.lognrg);
}

// The attributes of the run's elements of a name, in order, without the names given.
std::string attributes(const QNDR_spurt *s, int32_t w, int32_t label, const char *const *skip) {
  std::string out;
  const QNDR_spurt_word_rec &wr = s->words[w];
  for (int32_t t = wr.tag_first; t < wr.tag_first + wr.tag_count; ++t) {
    const QNDR_spurt_xml_rec &x = s->xml[s->tags[t].xml];
    if (x.name != QNDR_spurt_tag_name(s, label)) continue;
    for (int32_t k = 0; k < x.att_count; ++k) {
      const char *name = qn::utt::name_text(s->voice->adict, s->adict, s->att[x.att_first + 2 * k]);
      bool skipped = false;
      for (int i = 0; skip && skip[i]; ++i) skipped |= std::string(skip[i]) == name;
      if (!skipped) out += std::string(" ") + name + "=" + qn::utt::name_text(nullptr, s->vdict, s->att[x.att_first + 2 * k + 1]);
    }
  }
  return out;
}

// The marks of a run: name and offset.
std::string marks_of(const QNDR_spurt *s, int32_t first, int32_t count) {
  std::string out;
  int32_t mark = QNDR_spurt_tag_name(s, QNDR_XML_TAG_MARK);
  for (int32_t t = first; t < first + count; ++t) {
    int32_t x = s->tags[t].xml;
    if (s->xml[x].name != mark) continue;
    out += std::string(" ") + QNDR_spurt_xml_attrib(s, x, QNDR_spurt_att_name(s, QNDR_XML_ATT_NAME)) + "@" +
           QNDR_spurt_xml_attrib(s, x, QNDR_spurt_att_name(s, QNDR_XML_ATT_OFFSET));
  }
  return out;
}

// Everything the written form carries, as a text: the spurt element as the writer fills it in,
// pauses and break types, words with the other attributes of their usel, lex and vstyle
// elements, marks by run, syllables, and per phone its name, stress, syllable place and the
// values of each group. The flags telling that a value came from the input are left out: what
// was predicted is input once written.
std::string carried(const QNDR_spurt *s) {
  std::string out;
  auto spurt_att = [&](const char *name, const char *fallback) {
    const char *v = QNDR_spurt_search_tag_attrib_type(s, -1, "spurt", -1, name, -1, nullptr);
    out += std::string(" ") + name + "=" + (v[0] ? v : fallback);
  };
  out += "spurt";
  spurt_att("spurt_id", "unknown");
  spurt_att("speaker_id", s->voice_id);
  spurt_att("genre", "-");
  for (const char *n : {"phrases", "phrase", "utt_words", "utt_syls", "pre_words", "pst_words"})
    spurt_att(n, "");
  out += "\npauses " + f3(s->pre_pau) + "/" + std::to_string(s->pre_break) + " " + f3(s->pst_pau) + "/" +
         std::to_string(s->pst_break) + "\nmarks before" + marks_of(s, s->spt_tag_first, s->spt_tag_count) +
         "\nmarks pending" + marks_of(s, s->pend_tag_first, s->pend_tag_count) + "\n";
  for (int32_t w = 0; w < s->n_word; ++w) {
    const QNDR_spurt_word_rec &wr = s->words[w];
    out += std::string("word ") + QNDR_spurt_word(s, w) + " |" +
           attributes(s, w, QNDR_XML_TAG_USEL, QNDR_SPURT_GENERATED_ATTRIBS) + " |" +
           attributes(s, w, QNDR_XML_TAG_LEX, QNDR_SPURT_GENERATED_LEX_ATTRIBS) + " |" +
           attributes(s, w, QNDR_XML_TAG_VSTYLE, nullptr) + " | marks" + marks_of(s, wr.tag_first, wr.tag_count) +
           " | syllables " + std::to_string(wr.syl_count) + "\n";
    for (int32_t k = 0; k < wr.ph_count; ++k) {
      int32_t p = wr.ph_first + k;
      const QNDR_spurt_phone_rec &ph = s->phones[p];
      out += std::string("  ") + QNDR_spurt_phone(s, p) + " " + std::to_string(ph.stress) + " " +
             std::to_string(ph.sylpos) + " syl " + std::to_string(ph.syl) + " | " + group(ph.tgt) + " | " +
             group(ph.dsp) + " | " + group(ph.voc) + " | " + group(ph.mod) + " | " + f3(ph.reverb * 1000.0f) +
             " | " + f3(ph.usel_dur) + "," + f3(ph.usel_f0h1) + "," + f3(ph.usel_f0h2) + "," +
             f3(ph.usel_lognrg) + "," + f3(ph.dur) + "\n";
    }
  }
  for (int32_t y = 0; y < s->n_syl; ++y)
    out += "syllable " + std::to_string(s->syls[y].word) + " " + std::to_string(s->syls[y].ph_first) + "+" +
           std::to_string(s->syls[y].ph_count) + " " + std::to_string(s->syls[y].stress) + "\n";
  return out;
}

std::string written(QNDR_spurt *s) {
  EXPECT_EQ(QNDR_spurt_set_spurtxml(s), 1);
  return QNTP_dystr_cstr(QNDR_spurt_spurtxml(s));
}

TEST(SpurtRoundTrip, WhatIsWrittenReadsBackIntoAnEqualSpurtAtEveryStatus) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_EQ(QNTP_tpdb_load(db, QN_EN_TPDB), 1) << QN_EN_TPDB;
  std::vector<std::string> spurts = channel_spurts(db, kParagraph);
  ASSERT_GE(spurts.size(), 2u);
  qntest::TempDir dir("roundtrip");
  for (int32_t unittype : {0, 2}) {
    QNDR_voice *v = voice_of(db, unittype, &kParts, true);
    QNDR_spurt *a = QNDR_spurt_new(v), *b = QNDR_spurt_new(v);
    std::string files, ours;
    for (size_t row = 0; row < sizeof kStages / sizeof kStages[0]; ++row) {
      for (size_t i = 0; i < spurts.size(); ++i) {
        SCOPED_TRACE("unit type " + std::to_string(unittype) + ", status " +
                     std::to_string(kStages[row].status) + ", utterance " + std::to_string(i));
        bring_to(a, spurts[i], row);
        std::string first = written(a);
        bring_to(b, first, row);
        EXPECT_EQ(carried(b), carried(a)) << first;
        EXPECT_EQ(written(b), first);
        // The lattice's token ids, one per unit of each word, came back on the usel elements.
        if (kStages[row].status >= QNDR_SPURT_LTC_START) {
          int32_t ids = 0;
          for (int32_t w = 0; w < QNDR_spurt_no_words(b); ++w) {
            std::string t = QNDR_spurt_search_tag_attrib_type(b, w, "usel", -1, "tkid", -1, nullptr);
            for (size_t at = 0; (at = t.find_first_not_of(' ', at)) != std::string::npos; at = t.find(' ', at))
              ++ids;
          }
          EXPECT_EQ(ids, QNDR_spurt_no_units(a));
        }
        std::string path = dir.file("u" + std::to_string(unittype) + "s" + std::to_string(row) + "_" +
                                    std::to_string(i) + ".xml");
        ASSERT_TRUE(qntest::write_file(path, first));
        files += " " + path;
        ours += view_of(b);
      }
    }
    // Python's parser reads every written text as ours does.
    int status = 0;
    std::string python = qntest::run_output(std::string(QN_PYTHON3) + " " + QN_TEST_REF_DIR +
                                                "/spurt_xml_view.py" + files,
                                            &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ours, python);
    EXPECT_NE(ours.find("|"), std::string::npos);  // syllables came back
    QNDR_spurt_delete(a);
    QNDR_spurt_delete(b);
    QNDR_voice_delete(v);
  }
  QNTP_tpdb_delete(db);
}

// The element tree reads what the writer wrote after synthesis and writes it back unchanged in
// what synthesis reads: the same carried spurt.
TEST(SpurtRoundTrip, TheElementTreeKeepsASynthesisedPhrase) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  ASSERT_EQ(QNTP_tpdb_load(db, QN_EN_TPDB), 1) << QN_EN_TPDB;
  std::vector<std::string> spurts = channel_spurts(db, kParagraph);
  QNDR_voice *v = voice_of(db, 0, &kParts, true);
  QNDR_spurt *a = QNDR_spurt_new(v), *b = QNDR_spurt_new(v);
  QNDR_spurtxml *tree = QNDR_spurtxml_new();
  const size_t last = sizeof kStages / sizeof kStages[0] - 1;
  for (size_t i = 0; i < spurts.size(); ++i) {
    SCOPED_TRACE("utterance " + std::to_string(i));
    bring_to(a, spurts[i], last);
    std::string first = written(a);
    ASSERT_EQ(QNDR_spurtxml_parse(tree, first.c_str(), -1), 0);
    EXPECT_EQ(QNDR_spurtxml_get_nr_words(tree), QNDR_spurt_no_words(a));
    for (int32_t w = 0; w < QNDR_spurt_no_words(a); ++w)
      EXPECT_EQ(QNDR_spurtxml_get_nr_phones(tree, w), a->words[w].ph_count) << w;
    std::string again = QNDR_buf_get(QNDR_spurtxml_xml(tree));
    bring_to(b, again, last);
    EXPECT_EQ(carried(b), carried(a)) << again;
  }
  QNDR_spurtxml_delete(tree);
  QNDR_spurt_delete(a);
  QNDR_spurt_delete(b);
  QNDR_voice_delete(v);
  QNTP_tpdb_delete(db);
}

}  // namespace
