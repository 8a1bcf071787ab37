/*
 * Exercises the voice object through its C interface: label dictionaries, phone table, setters,
 * prosody values and the hand-over to the managers above it. Tests make a voice with
 * QNDR_voice_new_empty, fill it through setters that answer 1 or 0, read it back by name or by
 * 1-based id, and delete it. What a setter may do depends on the voice's type field, which one
 * test changes by hand. The manager test replaces the upper layers with a table of counting
 * functions that share one global, so that global must be cleared before the voice is used.
 */
#include "voice/qndr_voice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"
#include "tests/common/qn_test_files.h"
#include "voice/qndr_voice_aphone.h"
#include "voice/qndr_xml_labels.h"

namespace {

// The first value becomes the phone's syllabic flag and the other six its props, so props[0] reads
// 2 and props[5] reads 7. The values all differ, so a shifted copy shows up.
const int32_t kValues[7] = {1, 2, 3, 4, 5, 6, 7};

// Passes on the setter's result: 1 when the phone was stored, 0 when it was refused. With archi
// left at 0 the phone is a real one, and the empty third class is stored as id 0.
int add_phone(QNDR_voice *v, const std::string &name, int archi = 0) {
  return QNDR_voice_set_phone(v, name.c_str(), "vowel", "front", "", archi, kValues);
}

// Ids in these dictionaries start at 1 and follow the order of insertion, so the checks pin both
// the label order and the table sizes. A label inserted in the middle would shift every id after
// it.
TEST(QndrVoice, NewEmptyFillsTheLabelDictionaries) {
  QNDR_voice *v = QNDR_voice_new_empty(2);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(QNDR_voice_type(v), QNDR_VOICE_TYPE_BUILD);
  EXPECT_EQ(v->building, 1);
  EXPECT_EQ(QNDR_voice_unittype(v), 2);
  EXPECT_EQ(QNDR_voice_no_p2s(v), 2u);
  EXPECT_EQ(v->phones_room, 300);
  ASSERT_NE(QNDR_voice_error(v), nullptr);
  EXPECT_STREQ(QNDR_voice_header_keyval(QNDR_voice_get_header(v), "HEADER_ID", -1),
               "ORVANELLE HEADER");
  // Tag i of the label table has id i + 1, because a lookup keeps 0 for a word that is absent.
  for (int i = 0; i < QNDR_XML_NO_TAGS; ++i)
    EXPECT_EQ(QNTP_dict_lookup_word(v->xdict, QNDR_XML_TAGS_LBL[i], -1), i + 1);
  EXPECT_EQ(QNTP_dict_lookup_word(v->xdict, "mark", -1), 10);
  EXPECT_EQ(QNTP_dict_lookup_word(v->adict, "phonemes", -1), 1);
  EXPECT_EQ(QNTP_dict_lookup_word(v->adict, "diacritics", -1), 52);
  // The dnnfx labels follow the 52 before them without a gap: ids 53 to 67 are 15 entries, which
  // gives the size of 67 checked below.
  EXPECT_EQ(QNTP_dict_lookup_word(v->adict, "dnnfx_age", -1), 53);
  EXPECT_EQ(QNTP_dict_lookup_word(v->adict, "dnnfx_vtln", -1), 67);
  EXPECT_EQ(QNTP_dict_size(v->adict), 67u);
  EXPECT_EQ(QNTP_dict_size(v->stdict), 11u);
  EXPECT_STREQ(QNTP_dict_lookup_index(v->stdict, 1), QNTP_ipa_stress_tone_name(1));
  EXPECT_STREQ(QNTP_dict_lookup_index(v->stdict, 11), QNTP_ipa_stress_tone_name(11));
  QNDR_voice_delete(v);

  // The number of second indices before any phone exists, by unit type: 1 for type 0, a fixed 2
  // for type 2, and 0 for types 1 and 5.
  struct Case {
    int32_t unittype;
    uint32_t p2s;
  } cases[] = {{0, 1}, {2, 2}, {1, 0}, {5, 0}};
  for (const Case &c : cases) {
    v = QNDR_voice_new_empty(c.unittype);
    EXPECT_EQ(QNDR_voice_no_p2s(v), c.p2s) << c.unittype;
    // Two real phones move only type 0, from 1 to 2 + 1 = 3. The other types keep the number they
    // started with.
    add_phone(v, "a");
    add_phone(v, "b");
    // The second index of diphone units follows the real phones.
    EXPECT_EQ(QNDR_voice_no_p2s(v), c.unittype == 0 ? 3u : c.p2s) << c.unittype;
    QNDR_voice_delete(v);
  }
}

// Ids are given in order of adding, here pau 1, aa 2, AX 3. Real phones must all come before
// archiphones, so the real ones fill ids 1 to QNDR_voice_no_rphones without a gap.
TEST(QndrVoice, PhonesCountClassesAndLookups) {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  ASSERT_EQ(add_phone(v, "pau"), 1);
  ASSERT_EQ(QNDR_voice_set_phone(v, "aa", "vowel", "back", "low", 0, kValues), 1);
  ASSERT_EQ(add_phone(v, "AX", 1), 1);
  EXPECT_EQ(QNDR_voice_no_phones(v), 3u);
  EXPECT_EQ(QNDR_voice_no_rphones(v), 2u);
  EXPECT_EQ(v->no_aphones, 1u);
  // The archiphone does not count here: two real phones plus one make 3, although the voice has
  // three phones.
  EXPECT_EQ(QNDR_voice_no_p2s(v), 3u);
  EXPECT_EQ(QNDR_voice_phone2pidx(v, "aa", -1), 2);
  // An explicit length of 2 cuts "aaX" to "aa"; a length of -1 takes the whole string.
  EXPECT_EQ(QNDR_voice_phone2pidx(v, "aaX", 2), 2);
  EXPECT_EQ(QNDR_voice_phone2pidx(v, "zz", -1), 0);
  EXPECT_STREQ(QNDR_voice_pidx2phone(v, 3), "AX");
  // Ids outside 1 to 3 give the text "-" and not a null pointer, so the result can be printed as
  // it is. QNDR_voice_phoneidx answers the same ids with null.
  EXPECT_STREQ(QNDR_voice_pidx2phone(v, 0), "-");
  EXPECT_STREQ(QNDR_voice_pidx2phone(v, 4), "-");
  const QNDR_voice_phone_rec *r = QNDR_voice_phoneidx(v, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(QNTP_dict_lookup_index(v->mdict, r->cls[0]), "vowel");
  EXPECT_STREQ(QNTP_dict_lookup_index(v->mdict, r->cls[2]), "low");
  EXPECT_EQ(r->syllabic, 1);
  EXPECT_EQ(r->props[5], 7);
  EXPECT_EQ(QNDR_voice_phoneidx(v, 3)->archiphone, 1);
  // Phone id k is described by record k - 1, so id 3 is phones[2].
  EXPECT_EQ(QNDR_voice_phoneidx(v, 3), &v->phones[2]);  // the last record
  EXPECT_EQ(QNDR_voice_phoneidx(v, 0), nullptr);
  EXPECT_EQ(QNDR_voice_phoneidx(v, 4), nullptr);
  EXPECT_EQ(QNDR_voice_phone_syllabic(v, "aa", -1), 1);
  EXPECT_EQ(QNDR_voice_phone_syllabic(v, "zz", -1), 0);

  // Rewriting a phone changes its record, never the counts.
  int32_t other[7] = {0, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(QNDR_voice_set_phone(v, "aa", "glide", "", "", 0, other), 1);
  EXPECT_EQ(QNDR_voice_no_rphones(v), 2u);
  EXPECT_EQ(QNDR_voice_no_phones(v), 3u);
  // The first of the new values is 0, so the rewritten phone is no longer syllabic, and its empty
  // second class has gone back to id 0.
  EXPECT_EQ(QNDR_voice_phone_syllabic(v, "aa", -1), 0);
  EXPECT_EQ(QNDR_voice_phoneidx(v, 2)->cls[1], 0);

  // A real phone after an archiphone is refused.
  EXPECT_EQ(add_phone(v, "b"), 0);
  EXPECT_EQ(QNDR_voice_error_type(v), 1);
  EXPECT_STREQ(QNDR_buf_get(QNDR_voice_error(v)), "Adding a real phone after an archi phone.\n");
  // The refused name must not stay behind in the phone dictionary, or it would have an id with no
  // record to match.
  EXPECT_EQ(QNDR_voice_phone2pidx(v, "b", -1), 0);
  EXPECT_EQ(QNDR_voice_no_phones(v), 3u);
  QNDR_voice_delete(v);
}

TEST(QndrVoice, PhoneTableHolds300RecordsThenExactlyThePhones) {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  for (int i = 1; i <= 305; ++i) {
    ASSERT_EQ(add_phone(v, "p" + std::to_string(i)), 1) << i;
    // Up to 300 phones the table keeps its first size. From phone 301 on it has one record for
    // each phone: 301 phones, 301 records.
    int32_t expect = i < 300 ? 300 : i;
    ASSERT_EQ(v->phones_room, expect) << i;
  }
  EXPECT_EQ(QNDR_voice_phoneidx(v, 305), &v->phones[304]);
  EXPECT_EQ(QNDR_voice_phoneidx(v, 306), nullptr);
  // Earlier records survived the reallocations.
  EXPECT_EQ(QNDR_voice_phoneidx(v, 1)->props[0], 2);
  QNDR_voice_delete(v);
}

// The parameters of phone id k live in record k. In an exactly sized table the last phone has no
// such record: its parameters read as -1 and cannot be set, and nothing past the table is touched
// (the sanitizer build checks the last point).
TEST(QndrVoice, PhoneParametersOfTheLastPhoneHaveNoSlot) {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  for (int i = 1; i <= 300; ++i) add_phone(v, "p" + std::to_string(i));
  ASSERT_EQ(v->phones_room, 300);
  EXPECT_EQ(QNDR_voice_set_phone_param(v, "p299", 2, 42), 1);
  // This is one record further on than the phone's own description, which is phones[298] for id
  // 299.
  EXPECT_EQ(v->phones[299].params[2], 42);  // record k, not k - 1
  EXPECT_EQ(QNDR_voice_get_phone_param(v, "p299", -1, 2), 42);
  EXPECT_EQ(QNDR_voice_set_phone_param(v, "p300", 0, 5), 0);
  EXPECT_EQ(QNDR_voice_get_phone_param(v, "p300", -1, 0), -1);
  // Parameter indices and absent phones.
  const struct {
    const char *name;
    int32_t i;
  } refused[] = {{"p1", -1}, {"p1", 4}, {"nope", 0}};
  // Parameter indices run from 0 to 3, so -1 and 4 fall just outside on either side; the last case
  // has a good index but an unknown phone.
  for (const auto &c : refused) {
    EXPECT_EQ(QNDR_voice_set_phone_param(v, c.name, c.i, 1), 0) << c.name << c.i;
    EXPECT_EQ(QNDR_voice_get_phone_param(v, c.name, -1, c.i), -1) << c.name << c.i;
  }
  // With room to spare (fewer than 300 phones) the last phone's slot exists.
  QNDR_voice *w = QNDR_voice_new_empty(0);
  add_phone(w, "a");
  // One phone in a table of 300 leaves record 1 free, so the slot for id 1 exists.
  EXPECT_EQ(QNDR_voice_set_phone_param(w, "a", 3, 8), 1);
  EXPECT_EQ(QNDR_voice_get_phone_param(w, "a", -1, 3), 8);
  // ... and becomes the next phone's own record, whose fields 0 to 13 it does not share.
  add_phone(w, "b");
  // Adding "b" writes its description into the record that already holds the parameters of "a",
  // and must leave those as they were.
  EXPECT_EQ(QNDR_voice_get_phone_param(w, "a", -1, 3), 8);
  EXPECT_EQ(QNDR_voice_phoneidx(w, 2)->syllabic, 1);
  QNDR_voice_delete(w);
  QNDR_voice_delete(v);
}

TEST(QndrVoice, PhoneSettersAndTheirRefusals) {
  QNDR_voice *v = QNDR_voice_new_empty(2);
  add_phone(v, "s");
  EXPECT_EQ(QNDR_voice_set_phone_avg_dur(v, "s", 0.0857f), 1);
  // Durations are kept as integers in units of 1/10000: 0.0857 becomes 857.
  EXPECT_EQ(QNDR_voice_phoneidx(v, 1)->avg_dur, 857);
  EXPECT_EQ(QNDR_voice_set_phone_avg_dur(v, "s", -0.1f), 0);
  EXPECT_EQ(QNDR_voice_set_phone_avg_dur(v, "x", 0.1f), 0);
  EXPECT_EQ(QNDR_voice_set_phone_sapi(v, "s", 51, 15), 1);
  EXPECT_EQ(QNDR_voice_get_sapi_phone(v, "s", -1), 51);
  EXPECT_EQ(QNDR_voice_get_sapi_viseme(v, "s", 1), 15);
  EXPECT_EQ(QNDR_voice_get_sapi_phone(v, "x", -1), -1);
  EXPECT_EQ(QNDR_voice_get_sapi_viseme(nullptr, "s", -1), -1);
  EXPECT_EQ(QNDR_voice_set_onset(v, "s_t"), 1);
  // Giving the same onset twice is not an error.
  EXPECT_EQ(QNDR_voice_set_onset(v, "s_t"), 1);
  // New labels go on from the built-in ones: 10 tags make this one 11, and 67 attributes make the
  // next one 68.
  EXPECT_EQ(QNDR_voice_add_xml(v, "doc"), 11);
  EXPECT_EQ(QNDR_voice_add_xmlatt(v, "spurt_id"), 68);

  // A voice read from an image refuses every building setter (type 0 made by hand here).
  v->type = QNDR_VOICE_TYPE_IMAGE;
  // The phone "s" exists, so it is the voice's type alone that causes this refusal.
  EXPECT_EQ(add_phone(v, "s"), 0);
  EXPECT_EQ(QNDR_voice_set_phone_avg_dur(v, "s", 0.1f), 0);
  EXPECT_EQ(QNDR_voice_set_phone_sapi(v, "s", 1, 1), 0);
  EXPECT_EQ(QNDR_voice_set_phone_param(v, "s", 0, 1), 0);
  EXPECT_EQ(QNDR_voice_set_onset(v, "s"), 0);
  EXPECT_EQ(QNDR_voice_add_xml(v, "x"), 0);
  // Made modifiable it may change the phones it has, but add none.
  EXPECT_EQ(QNDR_voice_make_modifiable(v), 1);
  EXPECT_EQ(QNDR_voice_type(v), QNDR_VOICE_TYPE_MODIFIABLE);
  EXPECT_EQ(add_phone(v, "s"), 1);
  EXPECT_EQ(add_phone(v, "new"), 0);
  EXPECT_EQ(QNDR_voice_no_phones(v), 1u);
  EXPECT_EQ(QNDR_voice_set_onset(v, "s"), 0);  // building only
  // The type was changed by hand on a voice that was built, so it is put back for the voice to be
  // deleted as what it is.
  v->type = QNDR_VOICE_TYPE_BUILD;
  QNDR_voice_delete(v);
}

// Each call has its own answer for a null voice: 0 for counts and setters, -1 for the type and
// parameters, null for pointers and "-" for a phone name.
TEST(QndrVoice, NullVoiceIsRefused) {
  EXPECT_EQ(QNDR_voice_set_phone(nullptr, "a", "", "", "", 0, kValues), 0);
  EXPECT_EQ(QNDR_voice_type(nullptr), -1);
  EXPECT_EQ(QNDR_voice_no_phones(nullptr), 0u);
  EXPECT_EQ(QNDR_voice_get_header(nullptr), nullptr);
  EXPECT_EQ(QNDR_voice_ipa_phoneset(nullptr), nullptr);
  EXPECT_EQ(QNDR_voice_logger(nullptr), nullptr);
  // Minus three is the answer a null voice gets; a real voice whose first number is above the one
  // asked for gives plus three.
  EXPECT_EQ(QNDR_voice_vercmp(nullptr, 6, 1, 0), -3);
  EXPECT_EQ(QNDR_voice_phone2pidx(nullptr, "a", -1), 0);
  EXPECT_STREQ(QNDR_voice_pidx2phone(nullptr, 1), "-");
  EXPECT_EQ(QNDR_voice_phoneidx(nullptr, 1), nullptr);
  EXPECT_EQ(QNDR_voice_get_phone_param(nullptr, "a", -1, 0), -1);
  EXPECT_EQ(QNDR_get_raw_pros(nullptr), nullptr);
  EXPECT_EQ(QNDR_get_avg_f0(nullptr), 0.0f);
  EXPECT_EQ(QNDR_voice_feature_width(nullptr), 0);
  EXPECT_EQ(QNDR_voice_samplerate(nullptr), 0);
  EXPECT_EQ(QNDR_voice_finalise_model(nullptr), 0);
  EXPECT_EQ(QNDR_voice_make_modifiable(nullptr), 0);
  EXPECT_EQ(QNDR_voice_copy_lookups(nullptr, nullptr), 0);
  // These three return nothing, so the check is only that they come back.
  QNDR_voice_set_ipa(nullptr, nullptr);
  QNDR_voice_delete(nullptr);
  TEMP_print_voice(nullptr);
}

TEST(QndrVoice, RawProsodyAndVersions) {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  float *rp = QNDR_get_raw_pros(v);
  ASSERT_NE(rp, nullptr);
  for (int i = 0; i < QNDR_VOICE_RAW_PROS_VALUES; ++i) ASSERT_EQ(rp[i], 0.0f) << i;
  // The pointer leads into the voice's own values, so what is written here is what the two getters
  // read: index 11 is the average f0 and 17 its deviation.
  rp[11] = 118.5f;
  rp[17] = 21.25f;
  EXPECT_EQ(QNDR_get_avg_f0(v), 118.5f);
  EXPECT_EQ(QNDR_get_sd_f0(v), 21.25f);
  EXPECT_EQ(QNDR_voice_vercmp(v, 6, 1, 0), 0);
  EXPECT_EQ(QNDR_voice_vercmp(v, 5, 1, 0), 3);
  QNDR_voice_delete(v);
}

TEST(QndrVoice, IpaStressToneTable) {
  QNTP_phoneset *set = QNTP_phoneset_new();
  std::string text = qntest::read_file(std::string(QN_TEST_DATA_DIR) + "/phoneset/ipa_small.txt");
  ASSERT_EQ(QNTP_phoneset_load_file(set, text.c_str()), 1);
  QNDR_voice *v = QNDR_voice_new_empty(2);
  // Filled with ones first, so that a cell QNDR_voice_set_ipa leaves unwritten cannot pass for a
  // zero.
  std::memset(v->stress_tone, 0xFF, sizeof v->stress_tone);
  QNDR_voice_set_ipa(v, set);
  EXPECT_EQ(QNDR_voice_ipa_phoneset(v), set);
  for (int d = 0; d < 10; ++d) {
    char digit = static_cast<char>('0' + d);
    // The digit is a single character with no terminator, so its length of 1 has to be given.
    const QNTP_phoneset_stress *s = QNTP_phoneset_stress_lookup_qndr_stress(set, &digit, 1);
    EXPECT_EQ(s != nullptr, d >= 1 && d <= 3) << d;
    for (int pos = 0; pos < 4; ++pos)
      EXPECT_EQ(v->stress_tone[d][pos], s ? QNTP_phoneset_stress_tone_at_pos(s, pos) : 0u)
          << d << "," << pos;
  }
  // The set's primary stress carries a code; digits without an entry are rows of zeros.
  EXPECT_NE(v->stress_tone[1][0], 0u);
  EXPECT_EQ(v->stress_tone[0][0], 0u);
  // The voice only borrows the phone set: the test deletes the set itself, after the voice that
  // points to it.
  QNDR_voice_delete(v);
  QNTP_phoneset_delete(set);
}

TEST(QndrVoice, CopyLookupsAppendsInIdOrder) {
  QNDR_voice *src = QNDR_voice_new_empty(0);
  QNDR_voice *dst = QNDR_voice_new_empty(0);
  // "world" has id 2 in the source and 1 in the target. The copy keeps the target's id and appends
  // "hello" as 2, so ids from the source do not hold in the target.
  QNTP_dict_add_entry(src->wdict, "hello", 5);
  QNTP_dict_add_entry(src->wdict, "world", 5);
  QNTP_dict_add_entry(dst->wdict, "world", 5);
  add_phone(src, "k");
  QNDR_voice_set_onset(src, "k_r");
  ASSERT_EQ(QNDR_voice_copy_lookups(dst, src), 1);
  EXPECT_EQ(QNTP_dict_lookup_word(dst->wdict, "world", -1), 1);
  EXPECT_EQ(QNTP_dict_lookup_word(dst->wdict, "hello", -1), 2);
  EXPECT_EQ(QNTP_dict_lookup_word(dst->pdict, "k", -1), 1);
  EXPECT_EQ(QNTP_dict_lookup_word(dst->odict, "k_r", -1), 1);
  EXPECT_EQ(QNTP_dict_lookup_word(dst->mdict, "vowel", -1), 1);
  EXPECT_EQ(QNTP_dict_size(dst->xdict), 10u);  // the same labels, nothing doubled
  QNDR_voice_delete(src);
  QNDR_voice_delete(dst);
}

// A parts table whose entries count their calls: what the voice hands to the layers above.
struct Calls {
  int featmgr_delete = 0, cfmgr_delete = 0, cfmgr_finalise = 0, release = 0, audmgr_delete = 0;
  int dnn_delete = 0, library_delete = 0;
  // What the cost function entry returns, so that a test can make finalising fail.
  int finalise_result = 1;
};
// Global because the functions in the table capture nothing and have no other way to reach the
// counts.
Calls g_calls;

// Entries not set here stay null. The numbers returned all differ, so a getter that goes to the
// wrong entry is noticed.
QNDR_voice_parts counting_parts() {
  QNDR_voice_parts p = {};
  p.featmgr_delete = [](QNDR_featmgr *) { ++g_calls.featmgr_delete; };
  p.featmgr_width = [](const QNDR_voice *) { return int32_t{12}; };
  p.featmgr_runwidth = [](const QNDR_voice *) { return int32_t{5}; };
  p.featmgr_keeps_diag = [](const QNDR_voice *) { return 1; };
  p.cfmgr_delete = [](QNDR_cfmgr *) { ++g_calls.cfmgr_delete; };
  p.cfmgr_finalise = [](QNDR_voice *) {
    ++g_calls.cfmgr_finalise;
    return g_calls.finalise_result;
  };
  p.audmgr_release_file = [](QNDR_voice *) {
    // The store's temporary file goes before the store itself.
    EXPECT_EQ(g_calls.audmgr_delete, 0);
    ++g_calls.release;
  };
  p.audmgr_delete = [](QNDR_audmgr *) { ++g_calls.audmgr_delete; };
  p.audmgr_samplerate = [](const QNDR_voice *) { return int32_t{22050}; };
  p.dnnmgr_delete = [](QNDR_dnnmgr *) { ++g_calls.dnn_delete; };
  p.abuf_library_delete = [](QNDR_abuf_library *) { ++g_calls.library_delete; };
  return p;
}

template <class T>
T *fake() {
  // One buffer for each type T, good only as an address that is not null: the entries above ignore
  // the pointers they are given. Two calls for the same T return the same address.
  static char dummy[8];
  return reinterpret_cast<T *>(dummy);
}

TEST(QndrVoice, ManagersAreReachedThroughThePartsTable) {
  g_calls = Calls();
  // The voice keeps the address of the table and not a copy, so the table must outlive
  // QNDR_voice_delete, which still calls its entries.
  static const QNDR_voice_parts parts = counting_parts();
  QNDR_voice *v = QNDR_voice_new_empty(2);
  // Without a table, or without managers, nothing is asked of the layers above.
  EXPECT_EQ(QNDR_voice_feature_width(v), 0);
  v->featmgr = fake<QNDR_featmgr>();
  EXPECT_EQ(QNDR_voice_feature_width(v), 0);
  QNDR_voice_set_parts(v, &parts);
  EXPECT_EQ(QNDR_voice_parts_of(v), &parts);
  EXPECT_EQ(QNDR_voice_feature_width(v), 12);
  EXPECT_EQ(QNDR_voice_feature_runwidth(v), 5);
  EXPECT_EQ(QNDR_voice_feature_keeps_diag(v), 1);
  EXPECT_EQ(QNDR_voice_samplerate(v), 0);  // no store yet
  v->audmgr = fake<QNDR_audmgr>();
  EXPECT_EQ(QNDR_voice_samplerate(v), 22050);

  // Cost functions finalise only with a manager and finalised features.
  EXPECT_EQ(QNDR_voice_finalise_cfs(v), 0);
  v->cfmgr = fake<QNDR_cfmgr>();
  // The manager is there now but the features are not finalised, so the entry must not even be
  // called.
  EXPECT_EQ(QNDR_voice_finalise_cfs(v), 0);
  EXPECT_EQ(g_calls.cfmgr_finalise, 0);
  QNDR_voice_finalise_features(v);
  // A failure from the entry is passed on and leaves cfs_done at 0, so the same call can be made
  // again and succeed.
  g_calls.finalise_result = 0;
  EXPECT_EQ(QNDR_voice_finalise_cfs(v), 0);
  EXPECT_EQ(v->cfs_done, 0);
  g_calls.finalise_result = 1;
  EXPECT_EQ(QNDR_voice_finalise_cfs(v), 1);
  EXPECT_EQ(v->cfs_done, 1);

  v->dnnmgr = fake<QNDR_dnnmgr>();
  v->dnnmgr_acf = fake<QNDR_dnnmgr>();
  v->abuf_library = fake<QNDR_abuf_library>();
  QNDR_voice_delete(v);
  EXPECT_EQ(g_calls.featmgr_delete, 1);
  EXPECT_EQ(g_calls.cfmgr_delete, 1);
  EXPECT_EQ(g_calls.release, 1);
  EXPECT_EQ(g_calls.audmgr_delete, 1);
  // Two, because dnnmgr and dnnmgr_acf are each deleted, even though both hold the same fake
  // address here.
  EXPECT_EQ(g_calls.dnn_delete, 2);
  EXPECT_EQ(g_calls.library_delete, 1);
}

// The expected numbers of types fit (real phones + 1) times the number of second indices: 4 * 4 =
// 16 for type 0 and 4 * 2 = 8 for type 2. The archiphone of the first case adds nothing.
TEST(QndrVoice, FinaliseModelMakesTheUnitTypeArrays) {
  struct Case {
    int32_t unittype;
    int real, archi;
    uint32_t types;
  } cases[] = {{0, 3, 1, 16}, {2, 3, 0, 8}, {7, 2, 0, 0}};
  for (const Case &c : cases) {
    QNDR_voice *v = QNDR_voice_new_empty(c.unittype);
    for (int i = 0; i < c.real; ++i) add_phone(v, "r" + std::to_string(i));
    for (int i = 0; i < c.archi; ++i) add_phone(v, "A" + std::to_string(i), 1);
    ASSERT_EQ(QNDR_voice_finalise_model(v), 1);
    EXPECT_EQ(v->model_done, 1);
    EXPECT_EQ(v->no_types, c.types) << c.unittype;
    // Must exist even when there are no types, as in the last case, where the loop below does not
    // run.
    ASSERT_NE(v->tk_first, nullptr);
    for (uint32_t t = 0; t < c.types; ++t) {
      EXPECT_EQ(v->tk_first[t], 0);
      EXPECT_EQ(v->tk_count[t], 0u);
      EXPECT_EQ(v->tk_buf[t], nullptr);
    }
    // The archiphone array is required only when there are archiphones; without them either state
    // is accepted.
    EXPECT_EQ(c.archi == 0 || v->aphones != nullptr, true);
    QNDR_voice_delete(v);
  }
}

TEST(QndrVoice, PrintListsDictionariesAndPhones) {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  QNDR_voice_set_phone(v, "aa", "vowel", "back", "low", 0, kValues);
  QNDR_voice_set_phone_avg_dur(v, "aa", 0.125f);
  QNTP_dict_add_entry(v->wdict, "hello", 5);
  testing::internal::CaptureStdout();
  TEMP_print_voice(v);
  std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // SDICT is empty, which is why XDICT follows it at once.
  EXPECT_EQ(out.rfind("WDICT\nhello 1\nSDICT\nXDICT\n", 0), 0u) << out.substr(0, 80);
  EXPECT_NE(out.find("\nmark 10\n"), std::string::npos);
  EXPECT_NE(out.find("\nMDICT\n"), std::string::npos);
  // After the name and the three classes come the archiphone flag 0, the seven values 1 to 7, and
  // the duration turned back from its stored integer into 0.125.
  EXPECT_NE(out.find("\n/aa/ vowel back low 0 1 2 3 4 5 6 7 0.125\n"), std::string::npos) << out;
  QNDR_voice_delete(v);
}

}  // namespace
