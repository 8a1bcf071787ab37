#include "utterance/qndr_spurt.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/qntp_char.h"
#include "tests/common/qn_test_files.h"
#include "tests/utterance/spurt_fixture.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using sptest::calls;
using sptest::make_voice;
using sptest::small_phones;

// A spurt holding words of the given phone counts (phone ids cycling over the voice's phones).
void fill(QNDR_spurt *s, const std::vector<int> &phones_per_word) {
  int id = 1;
  for (size_t w = 0; w < phones_per_word.size(); ++w) {
    std::string text = "w" + std::to_string(w);
    int32_t wi = QNDR_spurt_add_word_rec(s, QNDR_spurt_word_id(s, text.c_str(), -1));
    for (int k = 0; k < phones_per_word[w]; ++k) QNDR_spurt_add_phone_rec(s, wi, id++ % 8 + 1, 0);
  }
}

TEST(QndrSpurt, NewTakesTheVoicesIdsAndHeader) {
  QNDR_voice *v = make_voice(0, small_phones());
  QNDR_voice_header_set_value(v->header, "VOICE_ID", -1, "abcdefghijklmnopqrstuvwxyz", -1);
  QNDR_voice_header_set_value(v->header, "LANGUAGE_ID", -1, "enus", -1);
  QNDR_spurt *s = QNDR_spurt_new(v);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(QNDR_spurt_status(s), QNDR_SPURT_EMPTY);
  EXPECT_EQ(QNDR_spurt_voice(s), v);
  EXPECT_EQ(s->cap_phone, 80);
  EXPECT_EQ(s->cap_word, 10);
  EXPECT_EQ(s->cap_xml, 5);
  EXPECT_EQ(s->cap_att, 20);
  EXPECT_EQ(s->cap_tag, 5);
  EXPECT_EQ(s->cap_syl, 20);
  EXPECT_EQ(s->unit_cap, 81);
  EXPECT_EQ(s->n_units, 0);
  EXPECT_EQ(QNDR_spurt_no_units(s), 1);
  EXPECT_STREQ(s->voice_id, "abcdefghijklmnopqrst");
  EXPECT_STREQ(s->language, "enu");
  EXPECT_EQ(s->pre_break, 0);
  EXPECT_EQ(s->pst_break, -1);
  // Labels the voice has get its ids; values always come from the spurt's own dictionary.
  EXPECT_EQ(s->tag_ids[QNDR_XML_TAG_LEX], 1);
  EXPECT_EQ(s->tag_ids[QNDR_XML_TAG_MARK], 10);
  EXPECT_EQ(s->att_ids[QNDR_XML_ATT_DIACRITICS], 52);
  EXPECT_EQ(s->val_spurt_final, -1);
  EXPECT_EQ(s->val_final, -2);
  EXPECT_EQ(s->phones[79].dsp_status, -1);
  EXPECT_EQ(s->phones[0].start_sample, -1);
  EXPECT_EQ(QNDR_spurt_fx(s), nullptr);  // the voice has no feature manager
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);

  // Half-phone units; and a spurt without a voice keeps every label in its own dictionaries.
  v = make_voice(2, small_phones());
  s = QNDR_spurt_new(v);
  EXPECT_EQ(s->unit_cap, 162);
  EXPECT_EQ(QNDR_spurt_no_units(s), 2);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
  s = QNDR_spurt_new(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->tag_ids[QNDR_XML_TAG_LEX], -1);
  EXPECT_EQ(s->att_ids[QNDR_XML_ATT_PHONEMES], -1);
  EXPECT_EQ(s->att_ids[QNDR_XML_ATT_DIACRITICS], -52);
  QNDR_spurt_delete(s);
}

TEST(QndrSpurt, WordIdsOfTheVoiceAndOfTheSpurt) {
  QNDR_voice *v = make_voice(0, small_phones());
  for (const char *w : {"one", "two", "three"}) QNTP_dict_add_entry(v->wdict, w, QNTP_strlen(w));
  QNDR_spurt *s = QNDR_spurt_new(v);
  EXPECT_EQ(QNDR_spurt_word_id(s, "three", -1), 3);
  EXPECT_EQ(QNDR_spurt_word_id(s, "alpha", -1), -1);
  EXPECT_EQ(QNDR_spurt_word_id(s, "beta", -1), -2);
  EXPECT_EQ(QNDR_spurt_word_id(s, "gamma", -1), -3);
  EXPECT_EQ(QNDR_spurt_word_id(s, "alpha", 5), -1);
  EXPECT_STREQ(QNDR_spurt_word_text(s, -3), "gamma");
  EXPECT_STREQ(QNDR_spurt_word_text(s, 3), "three");
  EXPECT_STREQ(QNDR_spurt_word_text(s, 4), "");
  int32_t w = QNDR_spurt_add_word_rec(s, -3);
  EXPECT_STREQ(QNDR_spurt_word(s, w), "gamma");
  // The own dictionary keeps its words over a clear.
  QNDR_spurt_clear(s);
  EXPECT_EQ(QNDR_spurt_word_id(s, "beta", -1), -2);
  // A voice being built takes the new words itself.
  v->building = 1;
  EXPECT_EQ(QNDR_spurt_word_id(s, "delta", -1), 4);
  EXPECT_EQ(QNDR_spurt_syl_id(s, "del", -1), 1);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

TEST(QndrSpurt, ClearShrinksOnlyArraysThatGrewFiveFold) {
  struct Case {
    int unittype;
    int phones;
    int32_t cap_after, unit_cap_after;
  } cases[] = {
      {0, 480, 80, 81}, {2, 480, 80, 162}, {0, 400, 400, 401}, {2, 400, 400, 802}, {0, 81, 160, 161}};
  for (const Case &c : cases) {
    QNDR_voice *v = make_voice(c.unittype, small_phones());
    QNDR_spurt *s = QNDR_spurt_new(v);
    fill(s, {c.phones});
    EXPECT_EQ(s->n_units, c.unittype == 2 ? 2 * c.phones + 2 : c.phones + 1);
    QNDR_spurt_clear(s);
    EXPECT_EQ(s->cap_phone, c.cap_after) << c.phones;
    EXPECT_EQ(s->unit_cap, c.unit_cap_after) << c.phones;
    EXPECT_EQ(s->n_phone, 0);
    EXPECT_EQ(s->n_units, 0);
    for (int32_t i = 0; i < s->cap_phone; ++i) {
      ASSERT_EQ(s->phones[i].pid, 0);
      ASSERT_EQ(s->phones[i].dsp_status, -1);
      ASSERT_EQ(s->phones[i].end, -1.0f);
    }
    QNDR_spurt_delete(s);
    QNDR_voice_delete(v);
  }
  // Words at 51 shrink to 10, at 50 they stay; tags, elements and attributes by their own steps.
  QNDR_voice *v = make_voice(0, small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  fill(s, std::vector<int>(50, 0));
  for (int i = 0; i < 26; ++i) QNDR_spurt_add_tag(s, 0, 0, -1);
  for (int i = 0; i < 25; ++i) QNDR_spurt_add_xml_rec(s, 1);
  QNDR_spurt_clear(s);
  EXPECT_EQ(s->cap_word, 50);
  EXPECT_EQ(s->cap_tag, 5);
  EXPECT_EQ(s->cap_xml, 25);
  fill(s, std::vector<int>(51, 0));
  QNDR_spurt_clear(s);
  EXPECT_EQ(s->cap_word, 10);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

TEST(QndrSpurt, OwnDictionaryIsReplacedFrom201Entries) {
  QNDR_voice *v = make_voice(0, small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  for (int i = 0; i < 200; ++i) QNDR_spurt_word_id(s, ("x" + std::to_string(i)).c_str(), -1);
  QNDR_spurt_clear(s);
  EXPECT_EQ(QNDR_spurt_word_id(s, "x0", -1), -1);  // 200: kept
  QNDR_spurt_word_id(s, "x200", -1);
  QNDR_spurt_clear(s);
  EXPECT_EQ(QNTP_dict_size(s->wdict), 0u);
  EXPECT_EQ(QNDR_spurt_word_id(s, "x5", -1), -1);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

TEST(QndrSpurt, InsertAndDeletePhones) {
  QNDR_voice *v = make_voice(0, small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  fill(s, {2, 1, 3});
  // Inserting after a phone that ends a syllable moves the mark to the new phone.
  s->phones[1].sylpos = -1;
  ASSERT_EQ(QNDR_spurt_insert_phone(s, 1, 7, 2, 1), 1);
  EXPECT_EQ(s->n_phone, 7);
  EXPECT_EQ(s->n_units, 8);
  EXPECT_EQ(s->phones[2].pid, 7);
  EXPECT_EQ(s->phones[2].stress, 2);
  EXPECT_EQ(s->phones[2].word, 0);
  EXPECT_EQ(s->phones[2].sylpos, -1);
  EXPECT_EQ(s->phones[1].sylpos, 0);
  EXPECT_EQ(s->phones[2].dsp_status, -1);
  EXPECT_EQ(s->words[0].ph_count, 3);
  EXPECT_EQ(s->words[1].ph_first, 3);
  EXPECT_EQ(s->words[2].ph_first, 4);
  // Inserting before: the new phone takes the place and the word of the phone there.
  ASSERT_EQ(QNDR_spurt_insert_phone(s, 3, 5, 0, 0), 1);
  EXPECT_EQ(s->phones[3].pid, 5);
  EXPECT_EQ(s->phones[3].word, 1);
  EXPECT_EQ(s->words[1].ph_first, 3);
  EXPECT_EQ(s->words[1].ph_count, 2);
  EXPECT_EQ(s->words[2].ph_first, 5);
  // Deleting a phone of a word with others keeps the word.
  ASSERT_EQ(QNDR_spurt_delete_phone(s, 3), 1);
  EXPECT_EQ(s->words[1].ph_count, 1);
  EXPECT_EQ(s->words[2].ph_first, 4);
  // Deleting the only phone of the middle word removes it; the third word moves down.
  int32_t third_id = s->words[2].id;
  ASSERT_EQ(QNDR_spurt_delete_phone(s, 3), 1);
  EXPECT_EQ(s->n_word, 2);
  EXPECT_EQ(s->words[1].id, third_id);
  EXPECT_EQ(s->words[1].ph_first, 3);
  EXPECT_EQ(s->words[1].ph_count, 3);
  for (int p = 3; p < 6; ++p) EXPECT_EQ(s->phones[p].word, 1) << p;
  EXPECT_EQ(s->n_phone, 6);
  EXPECT_EQ(s->n_units, 7);
  EXPECT_EQ(s->words[2].id, 0);  // the freed record is zeroed
  // Refusals: out of range, and once syllables exist.
  EXPECT_EQ(QNDR_spurt_insert_phone(s, 6, 1, 0, 1), 0);
  EXPECT_EQ(QNDR_spurt_insert_phone(s, -1, 1, 0, 0), 0);
  EXPECT_EQ(QNDR_spurt_delete_phone(s, 6), 0);
  s->n_syl = 1;
  EXPECT_EQ(QNDR_spurt_insert_phone(s, 0, 1, 0, 1), 0);
  EXPECT_EQ(QNDR_spurt_delete_phone(s, 0), 0);
  EXPECT_EQ(QNDR_spurt_insert_phone(nullptr, 0, 1, 0, 1), 0);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

TEST(QndrSpurt, InsertGrowsThePhoneArray) {
  QNDR_voice *v = make_voice(2, small_phones());
  QNDR_spurt *s = QNDR_spurt_new(v);
  fill(s, {80});
  ASSERT_EQ(QNDR_spurt_insert_phone(s, 79, 3, 1, 1), 1);
  EXPECT_EQ(s->cap_phone, 160);
  EXPECT_EQ(s->unit_cap, 322);
  EXPECT_EQ(s->n_units, 2 * 81 + 2);
  EXPECT_EQ(s->phones[80].pid, 3);
  EXPECT_EQ(s->phones[81].dsp_status, -1);  // new records in their cleared state
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

TEST(QndrSpurt, StatusNamesAndErrors) {
  QNDR_spurt *s = QNDR_spurt_new(nullptr);
  EXPECT_STREQ(QNDR_spurt_status_name(0), "QNDR_SPURT_EMPTY");
  EXPECT_STREQ(QNDR_spurt_status_name(13), "QNDR_SPURT_LTC_START");
  EXPECT_STREQ(QNDR_spurt_status_name(14), "QNDR_SPURT_LTC_END");
  EXPECT_STREQ(QNDR_spurt_status_name(15), "");
  EXPECT_EQ(QNDR_spurt_status_error(s, "TGT", QNDR_SPURT_LTC_START), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(s)), "TGT: spurt status error, expects QNDR_SPURT_LTC_START\n");
  EXPECT_EQ(QNDR_spurt_error_type(s), 1);
  QNDR_spurt_set_status(s, 9);
  EXPECT_EQ(QNDR_spurt_status(s), 9);
  QNDR_spurt_overide_status(s, 14);
  EXPECT_EQ(QNDR_spurt_status(s), 14);
  QNDR_spurt_clear(s);
  EXPECT_EQ(QNDR_spurt_status(s), 0);
  EXPECT_EQ(QNDR_spurt_error_type(s), 0);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(s)), "");
  QNDR_spurt_delete(s);
  EXPECT_EQ(QNDR_spurt_status(nullptr), 0);
  EXPECT_EQ(QNDR_spurt_clear(nullptr), nullptr);
  EXPECT_EQ(QNDR_spurt_reset_voice(nullptr, nullptr), 0);
  QNDR_spurt_set_status(nullptr, 3);
  QNDR_spurt_delete(nullptr);
}

// The objects of the layers above: made through the voice's parts table, asked for what they do,
// and freed by the same table.
TEST(QndrSpurt, PartsTableObjectsAndTheFeatureBuffer) {
  calls() = sptest::PartCalls();
  static const QNDR_voice_parts parts = sptest::recording_parts();
  QNDR_voice *v = make_voice(0, small_phones());
  QNDR_voice_set_parts(v, &parts);
  v->featmgr = sptest::handle<QNDR_featmgr>(9);
  QNDR_spurt *s = QNDR_spurt_new(v);
  EXPECT_EQ(calls().ltc_new, 1);
  EXPECT_EQ(calls().ltc_spurt, s);
  EXPECT_EQ(calls().prn_new, 1);
  EXPECT_EQ(calls().prn_voice, v);
  EXPECT_EQ(calls().pmd_new, 1);
  // A finished voice gives rows of the run width; the diagnostics cover the whole buffer.
  ASSERT_NE(QNDR_spurt_fx(s), nullptr);
  EXPECT_EQ(QNDR_spurt_fx_width(s), 4);
  EXPECT_EQ(calls().last_diag_n, 81 * 4);
  EXPECT_NE(QNDR_spurt_diag(s), nullptr);
  QNDR_spurt_set_pmdmgr_tgttype(s, 2);
  EXPECT_EQ(calls().target_type, 2u);

  fill(s, {3});
  EXPECT_EQ(QNDR_spurt_tgt(s, 0), QNDR_spurt_fx(s));
  EXPECT_EQ(QNDR_spurt_tgt(s, 3), QNDR_spurt_fx(s) + 12);
  EXPECT_EQ(QNDR_spurt_tgt(s, 4), nullptr);
  EXPECT_EQ(QNDR_spurt_tgt(s, -1), nullptr);
  QNDR_iarray *view = QNDR_iarray_from_spurt(s);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(QNDR_iarray_rows(view), 4);
  EXPECT_EQ(QNDR_iarray_cols(view), 4);
  QNDR_iarray_set(view, 3, 1, 77);
  EXPECT_EQ(QNDR_spurt_tgt(s, 3)[1], 77);
  QNDR_iarray_delete_ptr(view);

  // Growing the phones remakes the buffer for the new unit capacity.
  fill(s, {80});
  EXPECT_EQ(s->unit_cap, 161);
  EXPECT_EQ(calls().last_diag_n, 161 * 4);
  EXPECT_EQ(QNDR_spurt_tgt(s, 83)[0], 0);

  // A scratch buffer and tracks made by the unit-audio store are emptied by a clear and freed.
  s->scratch = sptest::handle<QNDR_abuf>(10);
  s->tracks[2] = sptest::handle<QNDR_track>(11);
  QNDR_spurt_clear(s);
  EXPECT_EQ(calls().abuf_clear, 1);
  EXPECT_EQ(s->unit_cap, 161);  // 160 phones is below the shrink threshold

  // The voice's mode changes the width at the next clear.
  v->building = 1;
  QNDR_spurt_clear(s);
  EXPECT_EQ(QNDR_spurt_fx_width(s), 6);
  EXPECT_EQ(calls().last_diag_n, 161 * 6);
  v->building = 0;
  // Diagnostics go when the voice stops keeping them.
  calls().keeps_diag = 0;
  int deleted = calls().diag_delete;
  QNDR_spurt_clear(s);
  EXPECT_EQ(QNDR_spurt_diag(s), nullptr);
  EXPECT_GT(calls().diag_delete, deleted);
  calls().keeps_diag = 1;

  // Rebinding to a half-phone voice with the same table: pruning remade, lattice rebound.
  QNDR_voice *w = make_voice(2, small_phones());
  QNDR_voice_set_parts(w, &parts);
  w->featmgr = sptest::handle<QNDR_featmgr>(12);
  ASSERT_EQ(QNDR_spurt_reset_voice(s, w), 1);
  EXPECT_EQ(QNDR_spurt_unittype(s), 2);
  EXPECT_EQ(s->unit_cap, 2 * 160 + 2);
  EXPECT_EQ(calls().prn_delete, 1);
  EXPECT_EQ(calls().prn_new, 2);
  EXPECT_EQ(calls().prn_voice, w);
  EXPECT_EQ(calls().ltc_reset, 1);
  EXPECT_EQ(calls().ltc_new, 1);
  EXPECT_EQ(calls().last_diag_n, 322 * 4);
  EXPECT_EQ(QNDR_spurt_voice(s), w);

  // Rebinding to a voice without a table frees everything the table made.
  QNDR_voice *bare = make_voice(0, small_phones());
  ASSERT_EQ(QNDR_spurt_reset_voice(s, bare), 1);
  EXPECT_EQ(calls().ltc_delete, 1);
  EXPECT_EQ(calls().pmd_delete, 1);
  EXPECT_EQ(calls().prn_delete, 2);
  EXPECT_EQ(calls().abuf_delete, 1);
  EXPECT_EQ(calls().track_delete, 1);
  EXPECT_EQ(QNDR_spurt_fx(s), nullptr);
  EXPECT_EQ(s->unit_cap, 161);
  QNDR_spurt_delete(s);
  EXPECT_EQ(calls().ltc_delete, 1);  // nothing left to free twice
  QNDR_voice_delete(bare);
  QNDR_voice_delete(w);
  QNDR_voice_delete(v);
}

TEST(QndrSpurt, DeleteFreesWhatTheTableMade) {
  calls() = sptest::PartCalls();
  static const QNDR_voice_parts parts = sptest::recording_parts();
  QNDR_voice *v = make_voice(0, small_phones());
  QNDR_voice_set_parts(v, &parts);
  QNDR_spurt *s = QNDR_spurt_new(v);
  s->celtdec = sptest::handle<QNDR_celtdec>(20);
  s->opusdec = sptest::handle<QNDR_opusdec>(21);
  for (int t = 0; t < QNDR_SPURT_NO_TRACKS; ++t) s->tracks[t] = sptest::handle<QNDR_track>(22 + t);
  QNDR_spurt_delete(s);
  EXPECT_EQ(calls().ltc_delete, 1);
  EXPECT_EQ(calls().prn_delete, 1);
  EXPECT_EQ(calls().pmd_delete, 1);
  EXPECT_EQ(calls().celt_delete, 1);
  EXPECT_EQ(calls().opus_delete, 1);
  EXPECT_EQ(calls().track_delete, 5);
  EXPECT_EQ(calls().diag_delete, 0);  // no feature manager, so no diagnostics were made
  QNDR_voice_delete(v);
}

TEST(QndrSpurt, FilesOfAVoiceThatLeavesDataInItsFile) {
  const qntest::TempFile file("spurt_voice_file");
  const std::string &path = file.path;
  FILE *f = fopen(path.c_str(), "wb");
  fputs("voice", f);
  fclose(f);
  QNDR_voice *v = make_voice(0, small_phones());
  v->path = QNTP_strdup(path.c_str());
  v->tdat_in_file = 1;
  v->audio_in_file = 1;
  QNDR_spurt *s = QNDR_spurt_new(v);
  ASSERT_NE(s->tdat_file, nullptr);
  ASSERT_NE(s->audio_file, nullptr);
  EXPECT_NE(s->tdat_file, s->audio_file);
  EXPECT_EQ(fgetc(s->audio_file), 'v');
  v->tdat_in_file = 0;
  QNDR_spurt_reset_voice(s, v);
  EXPECT_EQ(s->tdat_file, nullptr);
  EXPECT_NE(s->audio_file, nullptr);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
  remove(path.c_str());
}

}  // namespace
