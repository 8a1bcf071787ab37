/*
 * Checks how the rules of archiphones are stored by class, written to an image and read back. The
 * tests give an archiphone room for a number of rules in each class, then add rules as text, and
 * each rule becomes a record of twelve integers. Room has to be made before a rule is added, and
 * that room, not the number of rules added, sets the size of the image. Reading an image gives a
 * table whose rules stay inside the image bytes, and a damaged image gives null.
 */
#include "voice/qndr_voice_aphone.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "voice/qndr_buf.h"

namespace {

const int32_t kValues[7] = {0, 0, 0, 0, 0, 0, 0};

// Real phones x, y, a, b and the archiphones R and N, rules made room for.
QNDR_voice *voice_with_archiphones() {
  // The numbers expected below depend on the order of these calls: x, y, a, b become phones 1 to 4
  // and R, N become 5 and 6, which leaves 0 for an unknown phone in a pattern.
  QNDR_voice *v = QNDR_voice_new_empty(0);
  for (const char *p : {"x", "y", "a", "b"}) QNDR_voice_set_phone(v, p, "", "", "", 0, kValues);
  for (const char *p : {"R", "N"}) QNDR_voice_set_phone(v, p, "", "", "", 1, kValues);
  QNDR_voice_finalise_model(v);
  return v;
}

TEST(QndrVoiceAphone, RulesFillTheirClasses) {
  QNDR_voice *v = voice_with_archiphones();
  const uint32_t caps[7] = {2, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(QNDR_voice_add_aphone(v, "R", -1, caps), 1);
  const QNDR_voice_aphone *e = QNDR_voice_aphone_of(v, 5);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pid, 5u);
  EXPECT_EQ(e->no_rules, 4u);
  // Starts are running sums of the room: 0, then 2, then 2 + 1 = 3. Classes without room share the
  // 3 with class 6, whose single rule is the last of the four.
  const uint32_t starts[7] = {0, 2, 3, 3, 3, 3, 3};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(e->start[c], starts[c]) << c;

  ASSERT_EQ(QNDR_voice_add_rule(v, "R", -1, 0, "x R | y", -1, "a1 b", -1), 1);
  // Four pattern slots come first, "x R | y" as 1 5 -1 2 with -1 for the bar, then four pairs of
  // phone and stress: "a1" is 3 1, "b" has no digit and gets stress 0, and unused pairs stay 0.
  const int32_t expect0[12] = {1, 5, -1, 2, 3, 1, 4, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(e->rules, expect0, sizeof expect0), 0);
  // Unknown phones in a pattern hold 0; at most four pattern slots and four results are kept.
  ASSERT_EQ(QNDR_voice_add_rule(v, "R", -1, 0, "zz R | y extra", -1, "a b a b a", -1), 1);
  const int32_t expect1[12] = {0, 5, -1, 2, 3, 0, 4, 0, 3, 0, 4, 0};
  EXPECT_EQ(std::memcmp(e->rules + 12, expect1, sizeof expect1), 0);
  EXPECT_EQ(e->count[0], 2u);

  struct Refusal {
    const char *name;
    int32_t cls;
    const char *message;
  } refusals[] = {
      {"R", 0, "Aphones add rule: rule type is full\n"},
      {"R", 2, "Aphones add rule: rule type is full\n"},  // a class without room
      {"R", 7, "Aphones add rule: rule id invalid\n"},
      {"R", -1, "Aphones add rule: rule id invalid\n"},
      {"a", 1, "Aphones add rule: not an archiphone: a\n"},
      {"N", 1, "Aphones add rule: not an archiphone: N\n"},  // no room made for N
  };
  for (const Refusal &r : refusals) {
    QNDR_buf_clear(v->errbuf);
    EXPECT_EQ(QNDR_voice_add_rule(v, r.name, -1, r.cls, "R", -1, "a", -1), 0) << r.name << r.cls;
    EXPECT_STREQ(QNDR_buf_get(v->errbuf), r.message) << r.name << r.cls;
  }
  QNDR_buf_clear(v->errbuf);
  EXPECT_EQ(QNDR_voice_add_aphone(v, "b", -1, caps), 0);
  EXPECT_STREQ(QNDR_buf_get(v->errbuf), "Aphones: not an archiphone: b\n");
  EXPECT_EQ(QNDR_voice_aphone_of(v, 4), nullptr);
  EXPECT_EQ(QNDR_voice_aphone_of(v, 7), nullptr);
  QNDR_voice_delete(v);
}

TEST(QndrVoiceAphone, ClassTexts) {
  EXPECT_EQ(QNDR_voice_aphone_no_rules(), 7);
  EXPECT_STREQ(QNDR_voice_aphone_regex(0), "\\S+ [A-Z]+ \\| \\S+");
  EXPECT_STREQ(QNDR_voice_aphone_regex(5), "\\| [A-Z]+ \\S+");
  EXPECT_STREQ(QNDR_voice_aphone_regex(6), "[A-Z]+");
  EXPECT_STREQ(QNDR_voice_aphone_regex(7), "");
}

TEST(QndrVoiceAphone, ImageRoundTripAndCorruptImages) {
  QNDR_voice *v = voice_with_archiphones();
  const uint32_t capsR[7] = {1, 0, 0, 0, 0, 0, 1};
  const uint32_t capsN[7] = {0, 0, 0, 0, 0, 0, 2};
  QNDR_voice_add_aphone(v, "R", -1, capsR);
  QNDR_voice_add_aphone(v, "N", -1, capsN);
  QNDR_voice_add_rule(v, "R", -1, 0, "x R | y", -1, "a1", -1);
  QNDR_voice_add_rule(v, "N", -1, 6, "N", -1, "b2 a", -1);
  EXPECT_EQ(QNDR_voice_aphone_desc_sz(v), 1u);
  uint64_t sz = QNDR_voice_aphone_data_sz(v);
  // An entry is a head of 16 words (phone, rule count, seven starts, seven counts) and 12 words
  // for each rule it has room for, used or not. R and N take 40 words each, 320 bytes together.
  EXPECT_EQ(sz, 4u * (16 + 12 * 2 + 16 + 12 * 2));
  uint32_t desc[2];
  QNDR_voice_aphone_fill_desc(v, desc);
  EXPECT_EQ(desc[0], sz / 4);
  EXPECT_EQ(desc[1], 1u);
  std::vector<char> img(sz);
  EXPECT_EQ(QNDR_voice_aphone_fill_data(v, img.data()), img.data() + sz);

  QNDR_voice_aphone *t = QNDR_voice_aphone_new_const(v, img.data(), img.size());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[1].pid, 6u);
  EXPECT_EQ(t[1].count[6], 1u);
  EXPECT_EQ(t[1].start[6], 0u);
  EXPECT_EQ(t[1].rules[QNDR_APHONE_PATTERN_SLOTS], 4);      // b
  EXPECT_EQ(t[1].rules[QNDR_APHONE_PATTERN_SLOTS + 1], 2);  // stress 2
  EXPECT_EQ(reinterpret_cast<char *>(t[0].rules), img.data() + 64);  // in place
  // The table is one block, while its rules belong to img, so nothing else is freed here.
  std::free(t);

  // Corrupt images: cut short, a rule count past the bytes, a class past its entry's rules.
  struct Case {
    const char *what;
    size_t keep;
    int word;  // index of a u32 to overwrite, -1 for none
    uint32_t value;
  } cases[] = {
      {"cut inside the first head", 40, -1, 0},
      {"cut inside the rules", 64 + 20, -1, 0},
      {"cut inside the second head", 64 + 96 + 8, -1, 0},
      {"rule count past the bytes", sz, 1, 0x40000000u},
      {"class start past the rules", sz, 2 + 6, 3},
      {"class count past the rules", sz, 2 + 7 + 6, 3},
  };
  for (const Case &c : cases) {
    std::vector<char> bad(img.begin(), img.begin() + static_cast<long>(c.keep));
    // Word 1 is R's rule count: 0x40000000 rules of 48 bytes come to 0 in 32 bits, so a wrapped
    // product would seem to fit. Word 8 is the start of R's class 6, and 3 lies past its 2 rules.
    // Word 15 is that class's count, and 1 + 3 runs past them too.
    if (c.word >= 0) std::memcpy(bad.data() + 4 * c.word, &c.value, 4);
    // The block ends exactly with the image, so a memory checker can report a read beyond it.
    std::unique_ptr<char[]> exact(new char[bad.size()]);
    std::memcpy(exact.get(), bad.data(), bad.size());
    EXPECT_EQ(QNDR_voice_aphone_new_const(v, exact.get(), bad.size()), nullptr) << c.what;
  }
  QNDR_voice_delete(v);
}

}  // namespace
