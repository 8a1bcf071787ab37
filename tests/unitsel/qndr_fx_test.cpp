/*
 * Checks the values that the text features take on one fixed ten-phone phrase, for diphone voices
 * (unit type 0) and half-phone voices (unit type 2). A fixture builds a voice and a spurt and
 * gives the phones targets and contexts whose numbers reveal where they came from; it then turns a
 * feature's columns at a slot into text, which the tests compare with literal tables. Further
 * tests cover the static feature registry, odd input, and features read from a table the caller
 * attaches to the spurt. Reading a feature computes a whole row and can change the spurt's final
 * break, so the order of reads within a test matters.
 */
#include "unitsel/qndr_fx.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/qntp_mem.h"
#include "tests/unitsel/unitsel_fixture.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

// The fixture phrase "to nitten sat" (t uw1 | n ih1 t ax0 n | s ae1 t; syllables t_uw, n_ih,
// t_ax_n, s_ae_t; "to" a function word) on a voice being built, so that every text feature finds
// its text. Phone i has the duration 0.125 + i/16 s, F0 100 + i and 200 + i Hz, log energy
// 1.5 + i, context values 1000 + 100 i + c; the pre-pause context is -100 - c, the post-pause
// -200 - c. Breaks: 2 before, 4 after. Tone rows: digit 0 (1,0,0,0), digit 1 (5,6,0,0).
struct Phrase {
  QNDR_voice *v;
  QNDR_spurt *s;
  // The steps depend on one another: the voice has its features finalised before the spurt is made
  // from it, and the text is read and split into syllables before the targets are filled in,
  // because the loop below runs over the phones that the reading produced. Unit type 0 gives
  // diphone slots, 2 half-phone slots.
  explicit Phrase(int32_t unittype) {
    v = ustest::make_voice(unittype, ustest::fixture_phones(), {"t", "k", "s", "n"});
    // The parameters show up in the three-column features: p3full for "t" is 2,3,4, the phone's
    // number followed by parameters 0 and 1. Phones given no parameters, such as "s", read 0 in
    // the last two columns (8,0,0).
    QNDR_voice_set_phone_param(v, "t", 0, 3);
    QNDR_voice_set_phone_param(v, "t", 1, 4);
    QNDR_voice_set_phone_param(v, "n", 0, 7);
    QNDR_voice_set_phone_param(v, "n", 1, 8);
    ustest::add_all_features(v);
    QNDR_voice_finalise_features(v);
    s = QNDR_spurt_new(v);
    ustest::read_spurt(s, ustest::three_words());
    // This is an EXPECT because gtest's fatal ASSERT macros return from the enclosing function,
    // which a constructor does not allow.
    EXPECT_EQ(QNDR_syl_max_onset(s), 1);
    for (int32_t i = 0; i < s->n_phone; ++i) {
      QNDR_spurt_phone_rec &r = s->phones[i];
      // Steps of 1/16 s are exact in binary floating point, so the truncated milliseconds in the
      // tables are stable: phone 1 lasts 0.1875 s and reads 187, phone 9 lasts 0.6875 s and reads
      // 687.
      r.tgt.dur = 0.125f + 0.0625f * static_cast<float>(i);
      // The two F0 values lie 100 Hz apart, so a result tells which one was read. The features
      // hold tenths of a hertz: f0dh1 at slot 1 is 2000, from f0h2 of phone 0, and f0dh2 at slot 0
      // is 1000, from its f0h1.
      r.tgt.f0h1 = 100.0f + static_cast<float>(i);
      r.tgt.f0h2 = 200.0f + static_cast<float>(i);
      r.tgt.lognrg = 1.5f + static_cast<float>(i);
      // The number names its source: 1914 is phone 9, column 14. Negative numbers come from the
      // pause blocks, -1xx before the phrase and -2xx after it.
      for (int c = 0; c < QNDR_SPURT_CONTEXT_VALUES; ++c) r.htsc[c] = 1000 + 100 * i + c;
    }
    for (int c = 0; c < QNDR_SPURT_CONTEXT_VALUES; ++c) {
      s->pre_htsc[c] = -100 - c;
      s->pst_htsc[c] = -200 - c;
    }
    s->pre_break = 2;
    s->pst_break = 4;
    // A syllable's stress digit picks the row. Row 0 starts with 1, which keeps an unstressed
    // syllable distinct from the 0,0,0,0 that a position without a syllable gives.
    const uint32_t tone0[4] = {1, 0, 0, 0}, tone1[4] = {5, 6, 0, 0};
    memcpy(s->tone[0], tone0, sizeof tone0);
    memcpy(s->tone[1], tone1, sizeof tone1);
    QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
  }
  // The fixture owns both objects. The spurt was created from the voice, so it is deleted first.
  ~Phrase() {
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  // A feature's value at a slot as text: phone, syllable and word ids as their names, other
  // dictionary features as their texts, numbers as they are (columns joined by ",").
  std::string value(const std::string &name, int32_t u) {
    const QNDR_feat *f = QNDR_feat_featstr(v, name.c_str(), -1);
    // No table expects this text, so a feature missing from the voice appears as a failed
    // comparison instead of a null dereference.
    if (!f) return "absent";
    // This computes the complete row for slot u, not just the named feature, so side effects of
    // other features happen too. The row belongs to the caller and is freed below.
    int32_t *row = QNDR_featmgr_fx_lidx(s, u);
    std::string out;
    std::string kind = ustest::kind_of(name);
    for (int32_t k = 0; k < QNDR_FX_WIDTH[f->aidx]; ++k) {
      int32_t x = row[f->offset + k];
      if (k) out += ",";
      // Tone features have the dictionary type but are printed as plain numbers.
      bool dict = QNDR_FX_TYPES[f->aidx] == QNDR_FX_TYPE_DICTIONARY && kind != "ipatone";
      // Only 0 counts as "no entry" and prints as "0"; a "-" in the tables is therefore a real
      // dictionary entry with a nonzero id. Negative ids still go to the text lookups, since words
      // from a spurt's own dictionary have them.
      if (!dict || x == 0)
        out += std::to_string(x);
      else if (kind == "syllable")
        out += QNDR_spurt_syl_text(s, x);
      else if (kind == "word")
        out += QNDR_spurt_word_text(s, x);
      else
        out += QNDR_feat_int2ext_dict(f, x);
    }
    QNTP_free(row);
    return out;
  }
};

using Table = std::vector<std::pair<std::string, std::vector<std::string>>>;

void check(Phrase &p, const Table &table, const std::vector<int32_t> &slots) {
  for (const auto &row : table)
    for (size_t k = 0; k < slots.size(); ++k)
      EXPECT_EQ(p.value(row.first, slots[k]), row.second[k]) << row.first << " at slot " << slots[k];
}

// Slots -1, 0, 1, n - 1 = 9 and n = 10 of the ten phones.
TEST(QndrFx, DiphoneSlotsTable) {
  Phrase p(0);
  // Ten phones give eleven diphones, since slot u joins phone u - 1 to phone u and both ends
  // border on a pause.
  ASSERT_EQ(p.s->n_units, 11);
  // In the names, pK stands for phone u - 2 + K: at slot 9, p0 is phone 7 ("s") and p2 is phone 9
  // ("t"). The tone_spK rows use the syllable holding that phone, so tone_sp0 at slot 9 is the row
  // of s_ae_t, not of the syllable before it. The relpos rows cut a percentage down to a multiple
  // of 1, 5 or 10: two of three words precede "sat", giving 66, 65 and 60.
  const Table table = {
      {"p0", {"0", "0", "0", "s", "ae"}},
      {"p0full", {"0,0,0", "0,0,0", "0,0,0", "8,0,0", "9,0,0"}},
      {"p1", {"0", "0", "t", "ae", "t"}},
      {"p2", {"0", "t", "uw", "t", "0"}},
      {"p3", {"t", "uw", "n", "0", "0"}},
      {"p3full", {"2,3,4", "3,0,0", "7,7,8", "0,0,0", "0,0,0"}},
      {"p4", {"uw", "n", "ih", "0", "0"}},
      {"xphon", {"0", "0", "1", "0", "0"}},
      {"yphon", {"0", "0", "1", "0", "0"}},
      {"nuc_sp2", {"0", "uw", "uw", "ae", "0"}},
      {"s0p1", {"0", "0", "0", "t_ax_n", "t_ax_n"}},
      {"s0p2n", {"0", "0", "0", "3", "3"}},
      {"s3p2", {"0", "n_ih", "n_ih", "0", "0"}},
      {"s3p2n", {"2", "2", "2", "0", "0"}},
      {"sp1", {"0", "0", "t_uw", "s_ae_t", "s_ae_t"}},
      {"sp1closed", {"0", "0", "0", "1", "0"}},
      {"sp1pen", {"0", "0", "0", "0", "0"}},
      {"sp2", {"0", "t_uw", "t_uw", "s_ae_t", "0"}},
      {"sp2closed", {"0", "0", "0", "0", "0"}},
      {"sp2fnb", {"5", "4", "4", "1", "0"}},
      {"sp2fnf", {"0", "1", "1", "4", "5"}},
      {"sp2n", {"0", "2", "2", "3", "0"}},
      {"sp2nb", {"0", "2", "1", "1", "0"}},
      {"sp2nf", {"0", "1", "2", "3", "0"}},
      {"sp2pen", {"0", "0", "0", "0", "0"}},
      {"sp2wn", {"0", "1", "1", "1", "0"}},
      {"sp2wnb", {"0", "1", "1", "1", "0"}},
      {"sp2wnf", {"0", "1", "1", "1", "0"}},
      {"strc_sp1", {"-1", "-1", "O1", "N1", "C1"}},
      {"strc_sp2", {"-1", "O1", "N1", "C1", "-1"}},
      {"acc_s0p2", {"0", "0", "0", "0", "1"}},
      {"acc_s3p2", {"0", "1", "1", "0", "0"}},
      {"acc_sp2", {"0", "0", "0", "1", "0"}},
      {"naccb_sp2", {"2", "2", "2", "0", "0"}},
      {"naccf_sp2", {"0", "0", "0", "1", "2"}},
      {"nnaccb_sp2", {"2", "1", "1", "0", "0"}},
      {"nnaccf_sp2", {"0", "0", "0", "2", "1"}},
      {"nnstrb_sp2", {"1", "1", "1", "0", "0"}},
      {"nnstrf_sp2", {"0", "0", "0", "2", "1"}},
      {"nstrb_sp2", {"3", "2", "2", "0", "0"}},
      {"nstrf_sp2", {"0", "0", "0", "2", "3"}},
      {"sp1finstr", {"0", "0", "0", "1", "0"}},
      {"sp2finstr", {"0", "0", "0", "0", "0"}},
      {"str_s0p2", {"0", "0", "0", "0", "1"}},
      {"str_s3p2", {"1", "1", "1", "0", "0"}},
      {"str_sp1", {"0", "0", "1", "1", "1"}},
      {"str_sp2", {"0", "1", "1", "1", "0"}},
      {"tone_sp0", {"0,0,0,0", "0,0,0,0", "0,0,0,0", "5,6,0,0", "5,6,0,0"}},
      {"tone_sp1", {"0,0,0,0", "0,0,0,0", "5,6,0,0", "5,6,0,0", "5,6,0,0"}},
      {"tone_sp2", {"0,0,0,0", "5,6,0,0", "5,6,0,0", "5,6,0,0", "0,0,0,0"}},
      {"tone_sp3", {"5,6,0,0", "5,6,0,0", "5,6,0,0", "0,0,0,0", "0,0,0,0"}},
      {"tone_sp4", {"5,6,0,0", "5,6,0,0", "5,6,0,0", "0,0,0,0", "0,0,0,0"}},
      {"bnd_w", {"1", "1", "0", "0", "1"}},
      {"freq_wp2", {"0", "3", "3", "2", "0"}},
      {"genre_wp1", {"news", "news", "news", "chat", "chat"}},
      {"genre_wp2", {"news", "news", "news", "chat", "chat"}},
      {"nconb_wp2", {"2", "2", "2", "0", "0"}},
      {"nconf_wp2", {"0", "0", "0", "1", "2"}},
      {"nnconb_wp2", {"2", "1", "1", "0", "0"}},
      {"nnconf_wp2", {"0", "0", "0", "1", "1"}},
      {"pos_w0p2", {"-", "-", "-", "CONTENT", "CONTENT"}},
      {"pos_w3p2", {"AUX", "CONTENT", "CONTENT", "-", "-"}},
      {"pos_wp2", {"-", "AUX", "AUX", "CONTENT", "-"}},
      {"postag_w0p2", {"0", "0", "0", "NN", "VBD"}},
      {"postag_w3p2", {"TO", "NN", "NN", "0", "0"}},
      {"postag_wp2", {"0", "TO", "TO", "VBD", "0"}},
      {"relpos_wfp2_01", {"0", "0", "0", "66", "100"}},
      {"relpos_wfp2_05", {"0", "0", "0", "65", "100"}},
      {"relpos_wfp2_10", {"0", "0", "0", "60", "100"}},
      {"w0p2n", {"0", "0", "0", "2", "1"}},
      {"w3p2n", {"1", "2", "2", "0", "0"}},
      {"wp1", {"0", "0", "to", "sat", "sat"}},
      {"wp2", {"0", "to", "to", "sat", "0"}},
      {"wp2fnb", {"4", "3", "3", "1", "0"}},
      {"wp2fnf", {"0", "1", "1", "3", "4"}},
      {"wp2n", {"0", "1", "1", "1", "0"}},
      {"endtone_fp2", {"-", "L-L", "L-L", "L-L", "-"}},
      {"fin_brk", {"4", "4", "4", "4", "4"}},
      {"fin_fsp2", {"4", "0", "0", "4", "4"}},
      {"ini_brk", {"2", "2", "2", "2", "2"}},
      {"ini_fsp1", {"2", "2", "2", "0", "0"}},
      {"nphr_up2", {"2", "2", "2", "2", "2"}},
      {"nphr_up2nb", {"2", "2", "2", "2", "2"}},
      {"nphr_up2nf", {"1", "1", "1", "1", "1"}},
      {"nsyl_f0p2", {"-1", "3", "3", "3", "4"}},
      {"nsyl_f2p2", {"4", "5", "5", "5", "-1"}},
      {"nsyl_fp2", {"0", "4", "4", "4", "0"}},
      {"nsyl_up2", {"4", "4", "4", "4", "4"}},
      {"nwrd_f0p2", {"-1", "0", "0", "0", "3"}},
      {"nwrd_f2p2", {"3", "0", "0", "0", "-1"}},
      {"nwrd_fp2", {"3", "3", "3", "3", "3"}},
      {"nwrd_up2", {"7", "7", "7", "7", "7"}},
      {"durp1", {"0", "0", "125", "625", "687"}},
      {"durp2", {"0", "125", "187", "687", "0"}},
      {"f0dh1", {"0", "0", "2000", "2080", "2090"}},
      {"f0dh2", {"0", "1000", "1010", "1090", "0"}},
      {"nrgp1", {"0", "0", "150", "950", "1050"}},
      {"nrgp2", {"0", "150", "250", "1050", "0"}},
  };
  const std::vector<int32_t> slots = {-1, 0, 1, 9, 10};
  check(p, table, slots);
  // Context values: p1 reads the pre-pause block before phone 0, p2 the post-pause block after
  // phone 9 and at slot -1.
  const std::map<std::string, std::pair<int, int>> contexts = {
      {"htscapdh11", {1, 14}},   {"htscapdh12", {1, 15}},  {"htscapdh21", {2, 11}},
      {"htscapdh22", {2, 12}},   {"htscapp1", {1, 13}},    {"htscapp2", {2, 13}},
      {"htscdurp1", {1, 0}},     {"htscdurp2", {2, 0}},    {"htscf0dh11", {1, 4}},
      {"htscf0dh12", {1, 5}},    {"htscf0dh21", {2, 1}},   {"htscf0dh22", {2, 2}},
      {"htscf0p1", {1, 3}},      {"htscf0p2", {2, 3}},     {"htscmcepdh11", {1, 9}},
      {"htscmcepdh12", {1, 10}}, {"htscmcepdh21", {2, 6}}, {"htscmcepdh22", {2, 7}},
      {"htscmcepp1", {1, 8}},    {"htscmcepp2", {2, 8}},
  };
  // The pair holds the side (1 for p1, 2 for p2) and the context column.
  for (const auto &c : contexts) {
    int k = c.second.second;
    // The entries follow the order of slots. For htscapp1, column 13, they are -113, -113, 1013,
    // 1813 and 1913: the pre-pause block twice, then phones 0, 8 and 9.
    std::vector<int> want = c.second.first == 1
                                ? std::vector<int>{-100 - k, -100 - k, 1000 + k, 1800 + k, 1900 + k}
                                : std::vector<int>{-200 - k, 1000 + k, 1100 + k, 1900 + k, -200 - k};
    for (size_t j = 0; j < slots.size(); ++j)
      EXPECT_EQ(p.value(c.first, slots[j]), std::to_string(want[j])) << c.first << " " << slots[j];
  }
}

// Slots -1, 0, 1 and the last two, 2n = 20 and 2n + 1 = 21, of the half-phone twin.
TEST(QndrFx, HalfPhoneSlotsTable) {
  Phrase p(2);
  // Two halves for each of ten phones plus one pause slot at either end make 22. Phone i fills
  // slots 2i + 1 and 2i + 2, so slot 20 is the second half of phone 9.
  ASSERT_EQ(p.s->n_units, 22);
  // Several features depend on which half the slot is: hp_f0 takes f0h1 for a first half (1000 at
  // slot 1) and f0h2 for a second half (2090 at slot 20), and hp_htscf01 reads column 3 or column
  // 1.
  const Table table = {
      {"hp_d", {"0", "t", "0", "0", "t"}},
      {"hp_dur", {"0", "0", "125", "687", "0"}},
      {"hp_f0", {"0", "0", "1000", "2090", "0"}},
      {"hp_fin_fsp1", {"0", "0", "0", "4", "4"}},
      {"hp_fin_w", {"0", "1", "0", "1", "1"}},
      {"hp_ftype", {"4", "4", "4", "4", "4"}},
      {"hp_genre_wp1", {"news", "news", "news", "chat", "chat"}},
      {"hp_h", {"0", "1", "0", "1", "0"}},
      {"hp_htscap1", {"-113", "-113", "1011", "1913", "-211"}},
      {"hp_htscap2", {"-114", "-114", "1012", "1914", "-212"}},
      {"hp_htscap3", {"-115", "-115", "1013", "1915", "-213"}},
      {"hp_htscdur", {"-115", "-115", "1015", "1915", "-215"}},
      {"hp_htscf01", {"-101", "-101", "1003", "1901", "-203"}},
      {"hp_htscf02", {"-104", "-104", "1002", "1904", "-202"}},
      {"hp_htscf03", {"-105", "-105", "1003", "1905", "-203"}},
      {"hp_htscmcep1", {"-108", "-108", "1006", "1908", "-206"}},
      {"hp_htscmcep2", {"-109", "-109", "1007", "1909", "-207"}},
      {"hp_htscmcep3", {"-110", "-110", "1008", "1910", "-208"}},
      {"hp_htscprvmcep", {"0", "0", "-109", "1907", "1909"}},
      {"hp_htscpstmcep", {"-107", "-109", "1007", "1909", "-207"}},
      {"hp_ini_fsp1", {"2", "2", "2", "0", "0"}},
      {"hp_ini_w", {"1", "1", "1", "0", "1"}},
      {"hp_nrg", {"0", "0", "150", "1050", "0"}},
      {"hp_nsyl", {"4", "4", "4", "4", "4"}},
      {"hp_p0", {"0", "0", "0", "ae", "t"}},
      {"hp_p1", {"0", "0", "t", "t", "0"}},
      {"hp_p2", {"t", "t", "uw", "0", "0"}},
      {"hp_p3", {"uw", "uw", "n", "0", "0"}},
      {"hp_pgrp", {"0", "0", "1", "1", "0"}},
      {"hp_pp1", {"0", "0", "0", "s", "ae"}},
      {"hp_ppos", {"-", "-", "O", "C", "-"}},
      {"hp_s0", {"0", "0", "0", "t_ax_n", "n_ih"}},
      {"hp_s1", {"0", "0", "t_uw", "s_ae_t", "0"}},
      {"hp_s2", {"t_uw", "t_uw", "n_ih", "0", "0"}},
      {"hp_scoda", {"0", "0", "0", "1", "0"}},
      {"hp_sonset", {"0", "0", "1", "1", "0"}},
      {"hp_spos", {"-", "-", "Init", "Final", "-"}},
      {"hp_str", {"0", "0", "1", "1", "0"}},
      {"hp_strc_sp1", {"-1", "-1", "O1", "C1", "-1"}},
      {"hp_w0", {"0", "0", "0", "sat", "0"}},
      {"hp_w1", {"0", "0", "to", "sat", "0"}},
      {"hp_w1freq", {"0", "0", "3", "2", "0"}},
      {"hp_w2", {"0", "0", "to", "0", "0"}},
      {"hp_wpos", {"-", "-", "Init", "Final", "-"}},
      {"hp_xphon", {"0", "0", "0", "0", "0"}},
  };
  check(p, table, {-1, 0, 1, 20, 21});
  // The phone after a syllabic one: uw followed by n at phone 1 (slots 3 and 4).
  EXPECT_EQ(p.value("hp_xphon", 3), "1");
  // hp_d names the neighbour on the half's outer side. Slot 4 is the second half of phone 1, so it
  // gives phone 2; a first half gives the phone before.
  EXPECT_EQ(p.value("hp_d", 4), "n");
}

TEST(QndrFx, RegistryOrderKindsAndWidths) {
  int32_t types[QNDR_FX_NO_TYPES] = {}, builds = 0;
  for (int32_t i = 0; i < QNDR_FX_NO_FEATS; ++i) {
    if (i > 0) {
      // The strict comparison rules out duplicate names as well as wrong order.
      EXPECT_LT(strcmp(QNDR_FX_LBL[i - 1], QNDR_FX_LBL[i]), 0) << QNDR_FX_LBL[i];
    }
    ++types[QNDR_FX_TYPES[i]];
    builds += QNDR_FX_BUILD[i];
    int32_t w = QNDR_FX_WIDTH[i];
    EXPECT_TRUE(w == 1 || w == 3 || w == 4 || w == 6 || w == 7 || w == 12) << QNDR_FX_LBL[i];
    // Looking up a full name must lead back to its own index, even where the name is also the
    // start of a longer one, as with p0 and p0full.
    EXPECT_EQ(QNDR_fx_lookup(QNDR_FX_LBL[i], -1), i);
  }
  // The label array has one entry more than the feature count, a null that ends it.
  EXPECT_EQ(QNDR_FX_LBL[QNDR_FX_NO_FEATS], nullptr);
  EXPECT_STREQ(QNDR_FX_LBL[0], "acc_s0p2");
  EXPECT_STREQ(QNDR_FX_LBL[180], "yphon");
  EXPECT_EQ(builds, 18);
  // The four type counts add up to 181, which agrees with "yphon" at index 180. Adding or removing
  // a feature means updating these totals.
  EXPECT_EQ(types[QNDR_FX_TYPE_DICTIONARY], 46);
  EXPECT_EQ(types[QNDR_FX_TYPE_INTEGER], 105);
  EXPECT_EQ(types[QNDR_FX_TYPE_FIXED_POINT], 24);
  EXPECT_EQ(types[QNDR_FX_TYPE_BOOLEAN], 6);
  EXPECT_EQ(QNDR_FX_WIDTH[QNDR_fx_lookup("lsf12p1", -1)], 12);
  EXPECT_EQ(QNDR_FX_WIDTH[QNDR_fx_lookup("flsfp2", -1)], 7);
  EXPECT_EQ(QNDR_FX_WIDTH[QNDR_fx_lookup("tone_sp3", -1)], 4);
  // A prefix binds the first registry name that begins with it.
  EXPECT_STREQ(QNDR_FX_LBL[QNDR_fx_lookup("hp_p", 4)], "hp_p0");
  EXPECT_EQ(QNDR_fx_lookup("zz", -1), -1);
}

TEST(QndrFx, EndToneSetsANegativeBreakAndCornerCases) {
  Phrase p(0);
  // One call computes every run feature in order: fin_brk comes after endtone_fp2 and sees the
  // break it set; alone, before it, it sees the negative value.
  p.s->pst_break = -1;
  const QNDR_feat *fin = QNDR_feat_featstr(p.v, "fin_brk", -1);
  int32_t out = 0;
  // Calling the feature's function directly computes this one feature, so endtone_fp2 does not run
  // first and change the break.
  QNDR_FX_FUNCTIONS[fin->aidx](p.s, &out, 1, fin, nullptr, fin->aidx);
  EXPECT_EQ(out, -1);
  EXPECT_EQ(p.value("endtone_fp2", -1), "-");
  EXPECT_EQ(p.s->pst_break, -1);  // slot -1 leaves it
  EXPECT_EQ(p.value("fin_brk", 1), "4");
  EXPECT_EQ(p.s->pst_break, 4);
  EXPECT_EQ(p.value("endtone_fp2", 1), "L-L");
  // A break that is not negative is used as it stands: 4 gave L-L, 2 gives L-H, and 7 has no end
  // tone, which leaves id 0 and prints "0".
  p.s->pst_break = 2;
  EXPECT_EQ(p.value("endtone_fp2", 1), "L-H");
  p.s->pst_break = 7;
  EXPECT_EQ(p.value("endtone_fp2", 1), "0");
  // A stress digit outside 0 to 9 names no tone row (nor memory before the table).
  p.s->syls[0].stress = -3;
  EXPECT_EQ(p.value("tone_sp2", 0), "0,0,0,0");
  p.s->syls[0].stress = 12;
  EXPECT_EQ(p.value("tone_sp2", 0), "0,0,0,0");
  // A part-of-speech value of one underscore gives no tag.
  ustest::read_spurt(p.s, ustest::doc("<lex phonemes='t uw1' pos='_'>to</lex>"));
  // The spurt now holds new text, so its syllables are built again before a feature is read.
  QNDR_syl_max_onset(p.s);
  EXPECT_EQ(p.value("postag_wp2", 0), "0");
  // Half-phone syllables past the last phone on a spurt without syllables.
  Phrase h(2);
  // The phones stay while the syllable count drops to zero. With syllables present, hp_s0 at slot
  // 21 is n_ih.
  h.s->n_syl = 0;
  EXPECT_EQ(h.value("hp_s0", 21), "0");
  EXPECT_EQ(h.value("hp_spos", 1), "None");  // a phone, but no syllable among none
}

TEST(QndrFx, BuildFeaturesReadTheBuildersTable) {
  Phrase p(0);
  const QNDR_feat *srcs = QNDR_feat_featstr(p.v, "srcs", -1);
  const QNDR_feat *lsf = QNDR_feat_featstr(p.v, "lsfp1", -1);
  const QNDR_feat *st = QNDR_feat_featstr(p.v, "statenp2", -1);
  // The pointers are dereferenced below for their table columns, so a missing feature has to stop
  // the test here.
  ASSERT_TRUE(srcs && lsf && st);
  EXPECT_EQ(p.value("srcs", 1), "0");  // no table: every value 0
  // The table has one row per diphone slot, 11 in all, and columns just for the build features:
  // the full row width less the run features' width. A feature's bidx is its first column here.
  QNDR_farray *sup = QNDR_farray_new(11, QNDR_featmgr_width(p.v) - QNDR_featmgr_runwidth(p.v));
  // Fixed-point features store thousandths and drop the rest: 1.2345 becomes 1234. The integer
  // feature statenp2 is cut in the same way, from 3.9 to 3.
  QNDR_farray_set(sup, 1, srcs->bidx, 1.2345f);
  for (int k = 0; k < 6; ++k) QNDR_farray_set(sup, 1, lsf->bidx + k, 0.5f * static_cast<float>(k));
  QNDR_farray_set(sup, 1, st->bidx, 3.9f);
  QNDR_spurt_set_sup(p.s, sup);
  EXPECT_EQ(p.value("srcs", 1), "1234");
  EXPECT_EQ(p.value("lsfp1", 1), "0,500,1000,1500,2000,2500");
  EXPECT_EQ(p.value("statenp2", 1), "3");
  EXPECT_EQ(p.value("srcs", 40), "999999");  // a row outside the table reads 999.999
  EXPECT_EQ(p.value("sptid", 1), "t_001");
  // The spurt merely refers to the table, which the test still owns. Detaching it before the
  // delete keeps the spurt, which lives until the end of the test, from holding a dangling
  // pointer.
  QNDR_spurt_set_sup(p.s, nullptr);
  QNDR_farray_delete(sup);
}

}  // namespace
