/*
 * Exercises the feature manager, which holds a voice's list of features and computes them for each
 * unit of a spurt. Features are added by name, each taking its columns after those already there,
 * with run features in front of build features. The finished list can be written as a compact
 * image and read back. For extraction the features must first be finalised and the spurt must have
 * reached a suitable status; on a voice being built, the rows are then also collected as tokens.
 */
#include "unitsel/qndr_featmgr.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "tests/common/qn_alloc_count.h"
#include "tests/unitsel/unitsel_fixture.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_tkn.h"

namespace {

using ustest::fixture_phones;
using ustest::make_voice;

// Messages add up in the voice's buffer, so a test that compares the whole text clears the buffer
// first.
std::string voice_errors(const QNDR_voice *v) { return QNDR_buf_get(QNDR_voice_error(v)); }

std::vector<char> image_of(const QNDR_featmgr *m) {
  // The bytes start as 0x55 and not 0, so the writer gets no help from zeroed memory. The returned
  // end pointer must agree with the size announced beforehand, or the buffer was the wrong length.
  std::vector<char> out(QNDR_featmgr_data_sz(m), '\x55');
  char *end = QNDR_featmgr_fill_data(m, out.data());
  EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size());
  return out;
}

TEST(QndrFeatmgr, BuildingAnArchitecture) {
  QNDR_voice *v = make_voice(0, fixture_phones(), {});
  ASSERT_EQ(QNDR_featmgr_set_feat(v, "p2", -1, "phone", -1, 0), 0);  // no manager yet
  // The capacity is fixed here. Five features fit, and the refusals below depend on the manager
  // being full after exactly that many.
  QNDR_featmgr_add_featmgr(v, 5);
  EXPECT_EQ(QNDR_featmgr_set_feat(v, "p2", -1, "phone", -1, 0), 1);
  // Takes four columns, one for each part of its width, which is why the next feature starts at
  // offset 5 and not 2.
  EXPECT_EQ(QNDR_featmgr_set_feat(v, "tone_sp1", -1, "ipatone", -1, 0), 1);
  EXPECT_EQ(QNDR_featmgr_set_feat(v, "durp2", -1, "", 0, 3), 1);
  // A prefix binds the first registry name that starts with it.
  EXPECT_EQ(QNDR_featmgr_set_feat(v, "hp_p", -1, "ph", 2, 0), 1);
  EXPECT_STREQ(QNDR_featmgr_featname(v, 3), "hp_p0");
  EXPECT_EQ(QNDR_featmgr_fidx(v, "hp_p", -1), 3);
  EXPECT_EQ(QNDR_featmgr_set_feat(v, "srcs", -1, "", 0, 3), 1);
  EXPECT_EQ(QNDR_featmgr_no_feats(v), 5);
  EXPECT_EQ(QNDR_featmgr_no_run_feats(v), 4);
  // Run features make up the first 7 columns and the build feature srcs adds the eighth. Keeping
  // build features last lets a voice in use drop them without moving any other column.
  EXPECT_EQ(QNDR_featmgr_runwidth(v), 7);  // 1 + 4 + 1 + 1
  EXPECT_EQ(QNDR_featmgr_width(v), 8);
  // Build features are numbered among themselves, so the first one, feature 4 of the list, is 0. A
  // run feature has no such number and answers -1.
  EXPECT_EQ(QNDR_featmgr_supidx(v, 4), 0);
  EXPECT_EQ(QNDR_featmgr_supidx(v, 0), -1);
  EXPECT_EQ(QNDR_feat_feat(v, 1)->offset, 1);
  EXPECT_EQ(QNDR_feat_feat(v, 2)->offset, 5);
  EXPECT_EQ(QNDR_feat_feat(v, 1)->dict, v->stdict);
  // Kinds: a dictionary feature keeps its kind, others get 0; the first own dictionary is 1.
  EXPECT_EQ(QNDR_feat_feat(v, 0)->kind, 1);
  EXPECT_EQ(QNDR_feat_feat(v, 2)->kind, 0);
  EXPECT_EQ(QNDR_feat_feat(v, 0)->dict, v->pdict);
  // Adding an existing name rebinds it in place.
  EXPECT_EQ(QNDR_featmgr_set_feat(v, "p2", -1, "word", -1, 4), 1);
  EXPECT_EQ(QNDR_feat_feat(v, 0)->dict, v->wdict);
  EXPECT_EQ(QNDR_feat_feat(v, 0)->exponent, 4);
  EXPECT_EQ(QNDR_feat_feat(v, 0)->offset, 0);
  EXPECT_EQ(QNDR_featmgr_no_feats(v), 5);

  struct Refusal {
    const char *name;
    std::string message;
  } refusals[] = {
      {"nope", "Feat: Feature not in architecture: nope"},
      {"p1", "Feat: Adding a run feature after a build feature: p1"},
      {"srce", "Feat: Features array is full: srce"},
  };
  // One more build feature fills the manager first.
  EXPECT_EQ(QNDR_featmgr_set_feat(v, "vce_p1", -1, "", 0, 3), 0);  // capacity 5: full
  for (const Refusal &r : refusals) {
    QNDR_buf_clear(QNDR_voice_error(v));
    EXPECT_EQ(QNDR_featmgr_set_feat(v, r.name, -1, "", 0, 0), 0) << r.name;
    // The manager is full at this point, and fullness is checked before the order of run and build
    // features. An unknown name is checked earlier still, so nope gets its own message.
    if (std::string(r.name) == "p1")
      EXPECT_EQ(voice_errors(v), "Feat: Features array is full: p1");
    else
      EXPECT_EQ(voice_errors(v), r.message);
  }
  QNDR_voice_delete(v);

  QNDR_voice *w = make_voice(0, fixture_phones(), {});
  // Room for four with one feature added, so the refusal can now come from the order alone: srcs
  // is a build feature and p1 a run feature.
  QNDR_featmgr_add_featmgr(w, 4);
  QNDR_featmgr_set_feat(w, "srcs", -1, "", 0, 3);
  QNDR_buf_clear(QNDR_voice_error(w));
  EXPECT_EQ(QNDR_featmgr_set_feat(w, "p1", -1, "phone", -1, 0), 0);
  EXPECT_EQ(voice_errors(w), "Feat: Adding a run feature after a build feature: p1");
  // A voice that is not being built takes no features.
  w->type = QNDR_VOICE_TYPE_IMAGE;
  EXPECT_EQ(QNDR_featmgr_set_feat(w, "p2", -1, "phone", -1, 0), 0);
  w->type = QNDR_VOICE_TYPE_BUILD;
  QNDR_voice_delete(w);
}

TEST(QndrFeatmgr, ConversionsAndQueries) {
  QNDR_feat f = {};
  f.exponent = 3;
  // Three decimals are kept: 0.0456 times 1000 is 45.6, cut towards zero to 45, and likewise to
  // -45 for the negative value. Converting back gives 0.045, so the rest is lost.
  EXPECT_EQ(QNDR_feat_ext2int_float(&f, 0.0456f), 45);
  EXPECT_EQ(QNDR_feat_ext2int_float(&f, -0.0456f), -45);
  EXPECT_FLOAT_EQ(QNDR_feat_int2ext_float(&f, 45), 0.045f);
  f.exponent = 12;  // saturates instead of wrapping
  EXPECT_EQ(QNDR_feat_ext2int_float(&f, 5.0f), INT32_MAX);
  EXPECT_EQ(QNDR_feat_ext2int_float(&f, -5.0f), INT32_MIN);
  // Frequencies under the lower limit give 0 and not a negative or endless note number. The first
  // argument multiplies the frequency: 2 times 220 is 440 Hz, note 69.
  EXPECT_EQ(QNDR_hz2midi(1.0f, 19.9f), 0.0f);
  EXPECT_NEAR(QNDR_hz2midi(1.0f, 440.0f), 69.0f, 1e-4);
  EXPECT_NEAR(QNDR_hz2midi(2.0f, 220.0f), 69.0f, 1e-4);
  EXPECT_EQ(QNDR_featstr_gettype("durp2", -1), QNDR_FX_TYPE_FIXED_POINT);
  EXPECT_EQ(QNDR_featstr_gettype("bnd", 3), QNDR_FX_TYPE_BOOLEAN);
  EXPECT_EQ(QNDR_featstr_gettype("zzz", -1), 0);
  // A feature without a dictionary answers a dash, so callers can print the result without
  // checking for null.
  EXPECT_STREQ(QNDR_feat_int2ext_dict(&f, 3), "-");
  EXPECT_EQ(QNDR_featmgr_width(nullptr), 0);
  EXPECT_STREQ(QNDR_featmgr_featname(nullptr, 0), "");
  EXPECT_EQ(QNDR_featmgr_fidx(nullptr, "p1", -1), -1);
}

TEST(QndrFeatmgr, DiagnosticRecords) {
  QNDR_diag *d = QNDR_diag_new(6);
  ASSERT_NE(d, nullptr);
  // Each record knows its own place and the size of the array. A pointer into the middle can thus
  // be checked: from record 4 of 6, two records remain.
  EXPECT_EQ(d[5].index, 5u);
  EXPECT_EQ(d[5].count, 6u);
  EXPECT_EQ(QNDR_diag_val(d, 5), &d[5]);
  EXPECT_EQ(QNDR_diag_val(d, 6), nullptr);
  // A sub-array from record 4 holds two records: reading its third would pass the array's end.
  EXPECT_EQ(QNDR_diag_val(d + 4, 1), &d[5]);
  EXPECT_EQ(QNDR_diag_val(d + 4, 2), nullptr);
  d[4].ival = 9;
  d[5].ival = 9;
  // Clearing empties the values but keeps index and count, without which later checks on these
  // records would fail.
  QNDR_diag_clear(d + 4, 10);  // cut to the two records it holds
  EXPECT_EQ(d[4].ival, 0);
  EXPECT_EQ(d[5].ival, 0);
  EXPECT_EQ(d[5].index, 5u);
  EXPECT_EQ(d[5].count, 6u);
  QNDR_feat f = {};
  f.aidx = QNDR_fx_lookup("durp2", -1);
  f.exponent = 2;
  // The stored integer is turned back by the exponent: 125 with two decimals is 1.25.
  QNDR_featmgr_set_diag(&f, &d[0], 125);
  EXPECT_FLOAT_EQ(d[0].fval, 1.25f);
  EXPECT_STREQ(d[0].name, "durp2");
  EXPECT_EQ(d[0].type, static_cast<uint32_t>(QNDR_FX_TYPE_FIXED_POINT));
  f.aidx = QNDR_fx_lookup("pos_wp2", -1);
  QNDR_featmgr_set_diag(&f, &d[1], 7);
  EXPECT_STREQ(d[1].text, "-");
  QNDR_featmgr_set_diag(&f, nullptr, 7);
  QNDR_diag_delete(d);
  EXPECT_EQ(QNDR_diag_new(0), nullptr);
  EXPECT_EQ(QNDR_diag_val(nullptr, 0), nullptr);
}

// A voice whose architecture holds every feature, written and read back.
TEST(QndrFeatmgr, ImageRoundTripsByteForByte) {
  QNDR_voice *v = make_voice(0, fixture_phones(), {});
  ustest::add_all_features(v);
  const QNDR_featmgr *m = v->featmgr;
  std::vector<char> img = image_of(m);
  EXPECT_EQ(img.size() % 4, 0u);
  EXPECT_EQ(QNDR_featmgr_desc_sz(m), 2u);
  // Two blocks are described by two words each. The first holds a count and then an exponent and a
  // kind per feature, hence twice the number of features plus one; the second holds the padded
  // names, with its bytes in desc[2].
  uint32_t desc[4];
  EXPECT_EQ(QNDR_featmgr_fill_desc(m, desc), desc + 4);
  EXPECT_EQ(desc[0], 2u * QNDR_FX_NO_FEATS + 1);
  EXPECT_EQ(desc[1], 1u);
  EXPECT_EQ(4 * desc[0] + desc[2], img.size());
  uint64_t used = 0;
  QNDR_featmgr *back = QNDR_featmgr_new_const(v, img.data(), img.size(), &used);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(used, img.size());
  EXPECT_EQ(back->width, m->width);
  EXPECT_EQ(back->run_width, m->run_width);
  // The image stores a dictionary as a kind number. Reading it with the same voice has to lead
  // back to the very same dictionary pointer.
  EXPECT_EQ(back->feats[7].dict, m->feats[7].dict);
  EXPECT_EQ(image_of(back), img);
  QNDR_featmgr_delete(back);
  QNDR_voice_delete(v);
}

TEST(QndrFeatmgr, CorruptImagesTable) {
  auto u32 = [](uint32_t x) { return std::string(reinterpret_cast<const char *>(&x), 4); };
  auto pair = [&](int32_t e, int32_t k) { return u32(static_cast<uint32_t>(e)) + u32(static_cast<uint32_t>(k)); };
  // The layout is a count, an exponent and kind for each feature, then the names, each ended by a
  // zero byte, and padding to a multiple of four. Here that is 4 + 16 + 9 + 3 = 32 bytes.
  const std::string good = u32(2) + pair(3, 0) + pair(0, 1) + std::string("durp2\0p2\0", 9) + std::string(3, '\0');
  struct Case {
    const char *what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"good", good, true},
      {"empty", "", false},
      {"three bytes", u32(0).substr(0, 3), false},
      {"no features", u32(0), true},
      {"count past the bytes", u32(1000000) + pair(0, 0), false},
      {"huge count", u32(0xffffffffu) + pair(0, 0), false},
      {"name without end", u32(1) + pair(0, 0) + "durp2", false},
      {"padding missing", good.substr(0, good.size() - 3), false},
      {"unknown name", u32(1) + pair(0, 0) + std::string("nope\0\0\0\0", 8), false},
      {"empty name", u32(1) + pair(0, 0) + std::string("\0\0\0\0", 4), false},
      {"run after build", u32(2) + pair(3, 0) + pair(0, 1) + std::string("srcs\0p2\0", 8), false},
      {"kind naming no dictionary", u32(1) + pair(0, 99) + std::string("p2\0\0", 4), true},
      {"negative kind", u32(1) + pair(0, -5) + std::string("p2\0\0", 4), true},
      // Two prefixes of one registry name would hold the feature twice (found by fuzzing).
      {"one feature under two names", u32(2) + pair(3, 36) + pair(0, 1) + std::string("dur\0durp\0\0\0", 12), false},
  };
  QNDR_voice *v = make_voice(0, fixture_phones(), {});
  for (const Case &c : cases) {
    uint64_t used = 0;
    QNDR_featmgr *m = QNDR_featmgr_new_const(v, c.bytes.data(), c.bytes.size(), &used);
    EXPECT_EQ(m != nullptr, c.ok) << c.what;
    // Even a good image may be followed by other data, so the reader reports how much it used, and
    // that can never exceed what it was given.
    if (m) {
      EXPECT_LE(used, c.bytes.size()) << c.what;
    }
    QNDR_featmgr_delete(m);
  }
  EXPECT_EQ(QNDR_featmgr_new_const(v, nullptr, 8, nullptr), nullptr);
  QNDR_voice_delete(v);
}

// The whole stage on a voice being built: rows become tokens of their unit types.
TEST(QndrFeatmgr, FxFillsTheBufferAndCollectsTokens) {
  QNDR_voice *v = make_voice(0, fixture_phones(), {"t", "k", "s", "n"});
  ustest::add_features(v, {"p1", "p2", "durp2", "kijp1", "kijp2"});
  // Extraction needs a finalised list; the voice at the end of this test leaves this call out and
  // is refused.
  QNDR_voice_finalise_features(v);
  QNDR_spurt *s = QNDR_spurt_new(v);
  ustest::read_spurt(s, ustest::three_words());
  QNDR_syl_max_onset(s);
  // Refused before prosody.
  QNDR_buf_clear(QNDR_spurt_error(s));
  QNDR_featmgr_fx(s);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(s)),
               "Features: spurt status error, expects QNDR_SPURT_PHONEXML_END or "
               "QNDR_SPURT_PROS_END, got: QNDR_SPURT_SYL_END\n");
  EXPECT_EQ(QNDR_spurt_status(s), QNDR_SPURT_SYL_END);
  QNDR_spurt_set_status(s, QNDR_SPURT_PHONEXML_END);
  // A negative kij value keeps the row out of the tokens: slot 2 here.
  QNDR_farray *sup = QNDR_farray_new(11, 2);
  QNDR_farray_set(sup, 2, 0, -1.0f);
  QNDR_spurt_set_sup(s, sup);
  QNDR_featmgr_fx(s);
  EXPECT_EQ(QNDR_spurt_status(s), QNDR_SPURT_FEAT_END);
  EXPECT_EQ(QNDR_spurt_fx_width(s), 5);
  const int32_t t = QNDR_voice_phone2pidx(v, "t", -1), uw = QNDR_voice_phone2pidx(v, "uw", -1);
  // Each feature is one column wide, so p1 is column 0 and p2 column 1. Slot 1 joins the first
  // phone t to the second, uw.
  EXPECT_EQ(QNDR_spurt_tgt(s, 1)[0], t);
  EXPECT_EQ(QNDR_spurt_tgt(s, 1)[1], uw);
  EXPECT_EQ(QNDR_voice_no_tkns(v, 0, t), 1u);   // slot 0: silence to t
  EXPECT_EQ(QNDR_voice_no_tkns(v, t, uw), 1u);  // slot 1
  EXPECT_EQ(QNDR_voice_no_tkns(v, uw, QNDR_voice_phone2pidx(v, "n", -1)), 0u);  // slot 2 dropped
  EXPECT_EQ(QNDR_voice_no_tkns(v, t, 0), 1u);   // slot 10
  // The spurt is made to let go of the array before the array is deleted, so it is not left with a
  // dangling pointer.
  QNDR_spurt_set_sup(s, nullptr);
  QNDR_farray_delete(sup);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);

  QNDR_spurt *none = QNDR_spurt_new(nullptr);
  QNDR_featmgr_fx(none);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(none)), "Fx: Cannot extract features without valid voice\n");
  QNDR_spurt_delete(none);
  QNDR_voice *unfinished = make_voice(0, fixture_phones(), {});
  ustest::add_features(unfinished, {"p1"});
  QNDR_spurt *s2 = QNDR_spurt_new(unfinished);
  QNDR_featmgr_fx(s2);
  EXPECT_STREQ(QNDR_buf_get(QNDR_spurt_error(s2)),
               "Fx: Cannot extract features without complete feature model\n");
  QNDR_spurt_delete(s2);
  QNDR_voice_delete(unfinished);
}

// At synthesis the features are written into the spurt's buffer with no allocation at all, the
// diagnostic records included.
TEST(QndrFeatmgr, FxAllocatesNothingAtSynthesis) {
  if (!QN_ALLOC_COUNTING) GTEST_SKIP() << "the sanitizers' allocator is not counted";
  QNDR_voice *v = make_voice(0, fixture_phones(), {"t", "k", "s", "n"});
  std::vector<std::string> run;
  // Takes the run features alone, since features marked as build ones belong to a voice that is
  // still being made.
  for (int32_t i = 0; i < QNDR_FX_NO_FEATS; ++i)
    if (!QNDR_FX_BUILD[i]) run.push_back(QNDR_FX_LBL[i]);
  ustest::add_features(v, run);
  // The level is set before the spurt is created, and the later check that its records exist fails
  // if they were not made.
  QNDR_featmgr_set_diag_lvl(v, 1);
  QNDR_voice_finalise_features(v);
  QNDR_voice_buildfinished(v);
  QNDR_spurt *s = QNDR_spurt_new(v);
  ustest::read_spurt(s, ustest::three_words());
  QNDR_syl_max_onset(s);
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);
  ASSERT_NE(QNDR_spurt_diag(s), nullptr);
  // The counter is on for this one call. Strings and test macros allocate too, so anything else
  // inside the window would spoil the count.
  g_allocations = 0;
  g_counting = true;
  QNDR_featmgr_fx(s);
  g_counting = false;
  EXPECT_EQ(g_allocations, 0);
  EXPECT_EQ(QNDR_spurt_status(s), QNDR_SPURT_FEAT_END);
  // The records follow the buffer column for column.
  const QNDR_feat *p2 = QNDR_feat_featstr(v, "p2", -1);
  // Records lie row by row like the features: slot 1 starts after one full width, and the offset
  // then leads to the column of p2.
  QNDR_diag *rec = QNDR_spurt_diag(s) + 1 * QNDR_spurt_fx_width(s) + p2->offset;
  EXPECT_STREQ(rec->name, "p2");
  EXPECT_STREQ(rec->text, "uw");
  QNDR_diag out[200] = {};
  QNDR_featmgr_spurt_ext(s, 1, out);
  EXPECT_STREQ(out[p2->offset].text, "uw");
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

}  // namespace
