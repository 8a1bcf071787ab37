#include "utterance/qndr_voice_tkn.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/utterance/spurt_fixture.h"

namespace {

// Feature width 2 through the parts table.
const QNDR_voice_parts &width_two() {
  static QNDR_voice_parts p = [] {
    QNDR_voice_parts t = {};
    t.featmgr_width = [](const QNDR_voice *) { return int32_t{2}; };
    return t;
  }();
  return p;
}

// A diphone voice of three real phones (C = 4, 16 types) ready to take tokens.
QNDR_voice *diphone_voice() {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
  for (const char *p : {"a", "b", "c"}) QNDR_voice_set_phone(v, p, "", "", "", 0, values);
  QNDR_voice_set_parts(v, &width_two());
  v->featmgr = sptest::handle<QNDR_featmgr>(30);
  QNDR_voice_finalise_model(v);
  QNDR_voice_finalise_features(v);
  return v;
}

void add(QNDR_voice *v, int32_t p1, int32_t p2, int32_t tag, int n) {
  for (int i = 0; i < n; ++i) {
    int32_t vec[2] = {tag, i};
    ASSERT_EQ(QNDR_voice_add_tkn(v, p1, p2, vec), i);
  }
}

TEST(QndrVoiceTkn, TokensArePackedInTypeOrder) {
  QNDR_voice *v = diphone_voice();
  ASSERT_EQ(v->no_types, 16u);
  add(v, 2, 3, 23, 2);  // type 11, added first
  add(v, 1, 2, 12, 3);  // type 6
  EXPECT_EQ(QNDR_voice_tk(v, 1, 2, 0), nullptr);  // nothing packed yet
  ASSERT_EQ(QNDR_voice_finalise_tdat(v), 1);
  EXPECT_EQ(v->tdat_done, 1);
  EXPECT_EQ(v->tk_total, 5u);
  EXPECT_EQ(v->tk_first[6], 0);
  EXPECT_EQ(v->tk_first[11], 3);
  EXPECT_EQ(QNDR_voice_no_tkns(v, 1, 2), 3u);
  EXPECT_EQ(QNDR_voice_no_tkns(v, 2, 3), 2u);
  EXPECT_EQ(QNDR_voice_tknsidx_nb(v, 2, 3, 1, nullptr), 8);  // (1 + 3) x W
  const int32_t *t = QNDR_voice_tk(v, 2, 3, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], 23);
  EXPECT_EQ(t[1], 1);
  EXPECT_EQ(QNDR_voice_tk(v, 1, 2, 2)[1], 2);
  EXPECT_EQ(v->first_p1, 1u);
  EXPECT_EQ(v->first_p2, 2u);
  EXPECT_EQ(v->tk_buf, nullptr);
  QNDR_voice_delete(v);
}

TEST(QndrVoiceTkn, RedirectsLendTheirTokens) {
  QNDR_voice *v = diphone_voice();
  add(v, 1, 2, 12, 3);
  QNDR_voice_finalise_tdat(v);
  ASSERT_EQ(QNDR_voice_set_nextbest(v, 0, 1, 1, 2), 1);
  EXPECT_EQ(v->tk_first[1], -6);
  EXPECT_EQ(QNDR_voice_no_tkns(v, 0, 1), 0u);
  EXPECT_EQ(QNDR_voice_no_tkns_nb(v, 0, 1), 3u);
  EXPECT_EQ(QNDR_voice_tk_isnb(v, 0, 1, 2), 1);
  EXPECT_EQ(QNDR_voice_tk_isnb(v, 1, 2, 2), 0);
  EXPECT_EQ(QNDR_voice_tk(v, 0, 1, 2), QNDR_voice_tk(v, 1, 2, 2));
  EXPECT_EQ(QNDR_voice_tk_nb(v, 0, 1, 1), QNDR_voice_tk(v, 1, 2, 1));
  EXPECT_EQ(QNDR_voice_tk_nb(v, 0, 1, 3), nullptr);
  EXPECT_EQ(QNDR_voice_tk_nb(v, 1, 2, 0), nullptr);  // a type with tokens borrows none
  // i equal to the count: past the end, and remaining untouched.
  int64_t remaining = 77;
  EXPECT_EQ(QNDR_voice_tknsidx_nb(v, 0, 1, 3, &remaining), -1);
  EXPECT_EQ(remaining, 77);
  EXPECT_EQ(QNDR_voice_tknsidx_nb(v, 0, 1, 1, &remaining), 2);
  EXPECT_EQ(remaining, 2);
  EXPECT_EQ(QNDR_voice_tk_isnb(v, 0, 1, 3), -1);
  // Refused redirects: onto type 0, from a type with tokens, onto one without, outside.
  const int32_t refused[][4] = {{0, 2, 0, 0}, {1, 2, 0, 1}, {0, 3, 3, 3}, {4, 0, 1, 2},
                                {0, 3, 1, 4}, {-1, 0, 1, 2}};
  for (const auto &r : refused)
    EXPECT_EQ(QNDR_voice_set_nextbest(v, r[0], r[1], r[2], r[3]), 0) << r[0] << r[1] << r[2] << r[3];
  QNDR_voice_delete(v);
}

TEST(QndrVoiceTkn, SoftListsWalkTheirTypes) {
  QNDR_voice *v = diphone_voice();
  add(v, 1, 1, 11, 2);  // type 5
  add(v, 2, 2, 22, 3);  // type 10
  add(v, 3, 3, 33, 1);  // type 15
  QNDR_voice_finalise_tdat(v);
  QNDR_voice_set_nextbest(v, 0, 1, 3, 3);  // ignored once soft lists exist
  ASSERT_EQ(QNDR_voice_softnb_setup_no_nb(v), 1);
  ASSERT_EQ(QNDR_voice_softnb_set_no_nb(v, 1, 1, 2), 1);
  EXPECT_EQ(QNDR_voice_softnb_get_no_nb(v, 1, 1), 2u);
  ASSERT_EQ(QNDR_voice_softnb_setup_nb(v), 1);
  EXPECT_EQ(v->nb_total, 2u);
  ASSERT_EQ(QNDR_voice_softnb_set(v, 1, 1, 2, 2, 0), 1);
  ASSERT_EQ(QNDR_voice_softnb_set(v, 1, 1, 3, 3, 1), 1);
  EXPECT_EQ(QNDR_voice_softnb_set(v, 1, 1, 3, 3, 2), 0);
  EXPECT_EQ(QNDR_voice_softnb_get(v, 1, 1, 1), 15);
  EXPECT_EQ(QNDR_voice_softnb_get(v, 1, 1, 2), -1);
  EXPECT_EQ(QNDR_voice_softnb_get(v, 1, 1, -1), -1);
  EXPECT_EQ(QNDR_voice_no_tkns_nb(v, 1, 1), 6u);
  struct Case {
    int64_t i;
    int32_t tag, nb;
  } cases[] = {{0, 11, 0}, {1, 11, 0}, {2, 22, 1}, {4, 22, 1}, {5, 33, 2}};
  for (const Case &c : cases) {
    const int32_t *t = QNDR_voice_tk(v, 1, 1, c.i);
    ASSERT_NE(t, nullptr) << c.i;
    EXPECT_EQ(t[0], c.tag) << c.i;
    EXPECT_EQ(QNDR_voice_tk_isnb(v, 1, 1, c.i), c.nb) << c.i;
  }
  EXPECT_EQ(QNDR_voice_tk(v, 1, 1, 6), nullptr);
  // A list of length 0 means no next-best types: the redirect set before does not count.
  EXPECT_EQ(QNDR_voice_no_tkns_nb(v, 0, 1), 0u);
  EXPECT_EQ(QNDR_voice_tk(v, 0, 1, 0), nullptr);
  QNDR_voice_delete(v);
}

// A voice without tokens names the pair past the last type as its first type with tokens; every
// lookup with that pair (or any other outside the types) is refused, nothing read past the arrays.
TEST(QndrVoiceTkn, PairsOutsideTheTypesAreRefused) {
  QNDR_voice *v = diphone_voice();
  ASSERT_EQ(QNDR_voice_finalise_tdat(v), 1);
  EXPECT_EQ(v->first_p1, 4u);
  EXPECT_EQ(v->first_p2, 0u);
  QNDR_voice_type_stats_set(v);
  const int32_t pairs[][2] = {{4, 0}, {0, 4}, {-1, 0}, {0, -1}, {100000, 3}};
  for (const auto &p : pairs) {
    EXPECT_EQ(QNDR_voice_no_tkns(v, p[0], p[1]), 0u);
    EXPECT_EQ(QNDR_voice_no_tkns_nb(v, p[0], p[1]), 0u);
    EXPECT_EQ(QNDR_voice_tknsidx_nb(v, p[0], p[1], 0, nullptr), -1);
    EXPECT_EQ(QNDR_voice_tk(v, p[0], p[1], 0), nullptr);
    EXPECT_EQ(QNDR_voice_tk_isnb(v, p[0], p[1], 0), -1);
    EXPECT_EQ(QNDR_voice_type_stats_f0p1(v, p[0], p[1]), nullptr);
    EXPECT_EQ(QNDR_voice_softnb_get_no_nb(v, p[0], p[1]), 0u);
  }
  EXPECT_EQ(QNDR_voice_no_tkns(nullptr, 0, 0), 0u);
  EXPECT_EQ(QNDR_voice_tk(nullptr, 0, 0, 0), nullptr);
  QNDR_voice_delete(v);
}

TEST(QndrVoiceTkn, StatisticsGroups) {
  QNDR_voice *v = diphone_voice();
  EXPECT_EQ(QNDR_voice_type_stats_durp1(v, 1, 1), nullptr);  // no statistics yet
  QNDR_voice_type_stats_set(v);
  float *base = v->stats + 5 * 66;
  EXPECT_EQ(QNDR_voice_type_stats_f0p1(v, 1, 1), base);
  EXPECT_EQ(QNDR_voice_type_stats_nrgp1(v, 1, 1), base + 11);
  EXPECT_EQ(QNDR_voice_type_stats_durp1(v, 1, 1), base + 22);
  EXPECT_EQ(QNDR_voice_type_stats_f0p2(v, 1, 1), base + 33);
  EXPECT_EQ(QNDR_voice_type_stats_nrgp2(v, 1, 1), base + 44);
  EXPECT_EQ(QNDR_voice_type_stats_durp2(v, 1, 1), base + 55);
  QNDR_voice_delete(v);
}

TEST(QndrVoiceTkn, HalfPhoneTypesAndRefusals) {
  QNDR_voice *v = QNDR_voice_new_empty(2);
  const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
  for (const char *p : {"a", "b"}) QNDR_voice_set_phone(v, p, "", "", "", 0, values);
  int32_t vec[2] = {1, 2};
  EXPECT_EQ(QNDR_voice_add_tkn(v, 1, 0, vec), -1);  // no model yet
  QNDR_voice_finalise_model(v);
  EXPECT_EQ(v->no_types, 6u);
  EXPECT_EQ(QNDR_voice_add_tkn(v, 1, 0, vec), -1);  // no feature width
  QNDR_voice_set_parts(v, &width_two());
  v->featmgr = sptest::handle<QNDR_featmgr>(31);
  EXPECT_EQ(QNDR_voice_add_tkn(v, 1, 1, vec), 0);
  EXPECT_EQ(QNDR_voice_add_tkn(v, 1, 2, vec), -1);  // no third half
  EXPECT_EQ(QNDR_voice_finalise_tdat(v), 0);          // features not finalised
  QNDR_voice_finalise_features(v);
  EXPECT_EQ(QNDR_voice_finalise_tdat(v), 1);
  EXPECT_EQ(v->first_p1, 1u);
  EXPECT_EQ(v->first_p2, 1u);
  EXPECT_EQ(QNDR_voice_tk(v, 1, 1, 0)[1], 2);
  QNDR_voice_delete(v);
  // A unit type other than 0 and 2 has no addressable types.
  QNDR_voice *odd = QNDR_voice_new_empty(5);
  QNDR_voice_finalise_model(odd);
  QNDR_voice_finalise_features(odd);
  EXPECT_EQ(QNDR_voice_finalise_tdat(odd), 1);
  EXPECT_EQ(odd->first_p1, 0u);
  EXPECT_EQ(QNDR_voice_no_tkns(odd, 0, 0), 0u);
  QNDR_voice_delete(odd);
}

}  // namespace
