/*
 * Loads phone set texts, checks the records and look-ups they produce, and converts IPA strings to
 * base phones. Most tests start from one small fixture text, either as it stands or with single
 * spots changed by replace, and load it into a set that SetHolder frees at the end of the scope. A
 * set has to be loaded before convert can use it, since parsing draws on its phones, modifiers,
 * questions and stresses together. Numbering needs care throughout: phones, features, questions
 * and stresses count from 1, with 0 meaning not found, while bits and array positions count from
 * 0.
 */
#include "textdata/qntp_phoneset.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj.h"

namespace {

using tpdbtest::TempFile;

// Reads the fixture again on each call. The counts and ids expected below, such as 15 phones and
// 12 features, are tied to this file, so an edit there means changing them too.
std::string fixture_text() {
  return tpdbtest::read_file(std::string(QN_TEST_DATA_DIR) + "/phoneset/ipa_small.txt");
}

// Frees the set even when an ASSERT leaves the test early. It must not be copied, because both
// copies would delete the same set.
struct SetHolder {
  QNTP_phoneset *set = QNTP_phoneset_new();
  ~SetHolder() { QNTP_phoneset_delete(set); }
};

// Changes only the first match, so replacing "\n" by "\r" alters a single line end. A missing
// match fails the test, which keeps a variant from silently being the unchanged text after the
// fixture is edited.
std::string replace(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Parsing rewrites the string in place; start 0 and length -1 cover all of it. The result is
// copied out before the string is deleted, as the pointer from QNTP_dystr_cstr belongs to it.
std::string convert(QNTP_phoneset *set, const std::string &ipa) {
  QNTP_dystr *s = QNTP_dystr_new(ipa.data(), static_cast<int64_t>(ipa.size()));
  EXPECT_EQ(QNTP_phoneset_parse(set, s, 0, -1), 1);
  std::string out = QNTP_dystr_cstr(s);
  QNTP_dystr_delete(s);
  return out;
}

TEST(QntpPhoneset, LoadsEverySectionOfTheTextForm) {
  SetHolder h;
  std::string text = fixture_text();
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(QNTP_phoneset_load_file(h.set, text.c_str()), 1);
  QNTP_phoneset *set = h.set;
  EXPECT_STREQ(set->version, "1.2");
  EXPECT_EQ(QNTP_phoneset_nr_phones(set), 15);
  EXPECT_EQ(QNTP_phoneset_nr_modifiers(set), 6);
  EXPECT_EQ(QNTP_phoneset_nr_questions(set), 4);
  EXPECT_EQ(QNTP_phoneset_nr_stresses(set), 3);
  EXPECT_EQ(QNTP_phoneset_nr_features(set), 12);
  EXPECT_EQ(set->nr_names, 2);

  // Features and their bits.
  EXPECT_STREQ(QNTP_phoneset_featurename(set, 1), "vowel");
  EXPECT_STREQ(QNTP_phoneset_featurename(set, 12), "long");
  EXPECT_EQ(QNTP_phoneset_featurename(set, 13), nullptr);
  EXPECT_EQ(QNTP_phoneset_featurename(set, 0), nullptr);
  EXPECT_EQ(QNTP_phoneset_featurename_lookup(set, "nasal", -1), 8);
  EXPECT_EQ(QNTP_phoneset_featurename_lookup(set, "Breaking Symbol", -1), 3);
  EXPECT_EQ(QNTP_phoneset_featurename_lookup(set, "nasalised", 5), 8);
  EXPECT_EQ(QNTP_phoneset_featurename_lookup(set, "labial", -1), 0);
  // This is a bit position counted from 0, so feature number 3 gives 2.
  EXPECT_EQ(set->breaking_bit, 2);  // matched in any letter case

  // Phones.
  EXPECT_EQ(QNTP_phoneset_find_phone(set, "t", -1), 5);
  // The length counts characters, not bytes: 2 takes "t" and the two-byte letter after it and
  // leaves out the "a", while 1 in the next check stops at plain "t".
  EXPECT_EQ(QNTP_phoneset_find_phone(set, "t\xca\x83" "a", 2), 7);  // the affricate
  EXPECT_EQ(QNTP_phoneset_find_phone(set, "t\xca\x83", 1), 5);
  EXPECT_EQ(QNTP_phoneset_find_phone(set, "t", 2), 0);  // fewer characters than asked
  EXPECT_EQ(QNTP_phoneset_find_phone(set, "zz", -1), 0);
  const QNTP_phoneset_phone *a = QNTP_phoneset_get_phone_id(set, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(QNTP_phoneset_phone_symbol(a), "a");
  EXPECT_STREQ(a->qndr, "aa");
  EXPECT_EQ(std::memcmp(a->onset, a->offset, 12), 0);  // six fields: one field for both
  EXPECT_EQ(a->onset_ipa, 100);
  EXPECT_EQ(a->offset_ipa, 200);
  EXPECT_EQ(a->vowel, 1u);
  EXPECT_EQ(a->basephone, 1u);
  EXPECT_EQ(a->loaded, 1u);
  const QNTP_phoneset_phone *rhotic = QNTP_phoneset_get_phone_id(set, 13);
  EXPECT_EQ(rhotic->vowel, 1u);  // the vowel bit only in its offset features
  EXPECT_EQ(QNTP_phoneset_phone_has_onset_feature(set, 13, 1), 0);
  EXPECT_EQ(QNTP_phoneset_phone_has_offset_feature(set, 13, 1), 1);
  EXPECT_EQ(QNTP_phoneset_phone_has_onset_feature(set, 8, 11), 1);  // n is voiced
  // Numbers past the end are answered with 0: feature 13 where 12 are named, and phone 16 where 15
  // are loaded.
  EXPECT_EQ(QNTP_phoneset_phone_has_onset_feature(set, 8, 13), 0);
  EXPECT_EQ(QNTP_phoneset_phone_has_onset_feature(set, 16, 1), 0);
  EXPECT_EQ(QNTP_phoneset_get_phone_id(set, 3)->basephone, 0u);
  EXPECT_EQ(QNTP_phoneset_get_phone_id(set, 15)->qndr, nullptr);  // "0": no base phone
  EXPECT_EQ(QNTP_phoneset_get_phone_id(set, 16), nullptr);
  EXPECT_EQ(QNTP_phoneset_qndrphone_by_id(set, 0), nullptr);

  // Base phones: first appearance wins, symbols holding '_' are not entered.
  EXPECT_EQ(QNTP_phoneset_nr_qndrphone(set), 12);
  // Base phones are read here by position from 0, while QNTP_phoneset_find_qndrphone_id counts
  // from 1, so "aa" is position 0 and id 1. Positions also drift from phone ids, because repeats,
  // symbols with '_' and phones without a base phone take no entry: position 11 belongs to phone
  // 13.
  EXPECT_STREQ(QNTP_phoneset_qndrphone_symbol(set, 0), "aa");
  EXPECT_EQ(QNTP_phoneset_pid_from_qndrphone(set, 0), 1);
  EXPECT_STREQ(QNTP_phoneset_qndrphone_symbol(set, 11), "er");
  EXPECT_EQ(QNTP_phoneset_pid_from_qndrphone(set, 11), 13);
  EXPECT_EQ(QNTP_phoneset_qndrphone_symbol(set, 12), nullptr);
  EXPECT_EQ(QNTP_phoneset_find_qndrphone_id(set, "aa", -1), 1);
  EXPECT_EQ(QNTP_phoneset_find_qndrphone_id(set, "k_s", -1), 0);
  EXPECT_EQ(QNTP_phoneset_find_qndrphone(set, "shx", 2)->id, 6u);

  // Modifiers and questions.
  const auto *stress_mark = static_cast<const QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, 0));
  EXPECT_STREQ(QNTP_phoneset_modifier_symbol(stress_mark), "\xcb\x88");  // the leading 'e' dropped
  // Feature fields are read from the highest bit down. This mark's first byte is 2C, which sets
  // bits 2, 4 and 5; the dot's is 30, which sets bits 2 and 3. Bit 2 is the breaking symbol, so
  // both break, but only the dot counts as a syllable break.
  EXPECT_EQ(stress_mark->breaking, 1u);
  EXPECT_EQ(stress_mark->stressmarker, 1u);
  EXPECT_EQ(stress_mark->sylbreak, 0u);
  const auto *dot = static_cast<const QNTP_phoneset_modifier *>(QNTP_voidparray_idx(set->modifiers, 2));
  EXPECT_EQ(dot->sylbreak, 1u);
  EXPECT_EQ(QNTP_phoneset_find_one_modifier(set, ".", 1), 3);
  EXPECT_EQ(QNTP_phoneset_find_one_modifier(set, "\xcb\x90x", 1), 5);
  EXPECT_EQ(QNTP_phoneset_find_one_modifier(set, "\xcb\x90x", -1), 0);
  const auto *q1 = static_cast<const QNTP_phoneset_question *>(QNTP_voidparray_idx(set->questions, 0));
  // An answer is either the number of the next question or a text that ends the walk. Question 1
  // leads on to 2 or 3, while question 2 ends in "an" or "n".
  EXPECT_EQ(q1->yes, 2);
  EXPECT_EQ(q1->no, 3);
  const auto *q2 = static_cast<const QNTP_phoneset_question *>(QNTP_voidparray_idx(set->questions, 1));
  EXPECT_STREQ(q2->yes_text, "an");
  EXPECT_STREQ(q2->no_text, "n");

  // Stress patterns and their codes: primary stress wins over high tone in one field.
  const QNTP_phoneset_stress *s3 = QNTP_phoneset_stress_get_id(set, 3);
  ASSERT_NE(s3, nullptr);
  EXPECT_EQ(QNTP_phoneset_stress_tone_at_pos(s3, 0), 1u);
  EXPECT_EQ(QNTP_phoneset_stress_tone_at_pos(s3, 1), 4u);
  // An empty field at position 2 and a position past the four fields both read as 0, the code for
  // no tone.
  EXPECT_EQ(QNTP_phoneset_stress_tone_at_pos(s3, 2), 0u);
  EXPECT_EQ(QNTP_phoneset_stress_tone_at_pos(s3, 4), 0u);
  EXPECT_EQ(s3->features[2], nullptr);
  EXPECT_EQ(QNTP_phoneset_stress_tone_at_pos(QNTP_phoneset_stress_get_id(set, 2), 0), 2u);
  EXPECT_EQ(QNTP_phoneset_stress_lookup_qndr_stress(set, "2", -1)->id, 2u);
  EXPECT_EQ(QNTP_phoneset_stress_lookup_qndr_stress(set, "9", -1), nullptr);
  EXPECT_STREQ(QNTP_ipa_stress_tone_name(0), "(none)");
  EXPECT_STREQ(QNTP_ipa_stress_tone_name(4), "high tone");
  EXPECT_STREQ(QNTP_ipa_stress_tone_name(11), "downstep");
  EXPECT_EQ(QNTP_ipa_stress_tone_name(12), nullptr);

  // Alphabet names.
  EXPECT_EQ(QNTP_phoneset_chk_name(set, "IPA"), 1);
  EXPECT_EQ(QNTP_phoneset_chk_name(set, "ipa SMALL"), 1);
  EXPECT_EQ(QNTP_phoneset_chk_name(set, "x-sampa"), 0);
  for (const char *own : {"quendari", "QNDR", "Default", "vendor", ""}) EXPECT_EQ(QNTP_phoneset_chk_quenname(own), 1) << own;
  EXPECT_EQ(QNTP_phoneset_chk_quenname("ipa"), 0);
  EXPECT_EQ(QNTP_phoneset_chk_quenname(nullptr), 0);

  // A loaded set can be loaded again, replacing everything.
  ASSERT_EQ(QNTP_phoneset_load_file(set, text.c_str()), 1);
  EXPECT_EQ(QNTP_phoneset_nr_phones(set), 15);
  EXPECT_EQ(QNTP_phoneset_nr_qndrphone(set), 12);
}

TEST(QntpPhoneset, TextsThatDoNotLoad) {
  const std::string good = fixture_text();
  // A failed load keeps what was read before the bad line, and phones_after shows how far it got:
  // a bad fifth phone leaves 4, a fault in the later modifier, question or stress lines leaves all
  // 15, and a fault ahead of the phones leaves 0.
  struct Case {
    const char *what;
    std::string text;
    int loads;
    int32_t phones_after;  // records left in the set
  };
  // Twelve feature bytes hold 96 bits, so 97 names are one too many. Splitting them into 90 and 7
  // shows that the limit applies to the sum and not to one section.
  std::string many_features = "NR_FEATURES 97\n";
  for (int i = 0; i < 97; ++i) many_features += "f" + std::to_string(i) + "\n";
  std::string split_features = "NR_FEATURES 90\n";
  for (int i = 0; i < 90; ++i) split_features += "g" + std::to_string(i) + "\n";
  split_features += "NR_FEATURES 7\n";
  // In the case without a syllable break the count is lowered to 11 along with the removed name,
  // so that the missing name causes the failure and not a wrong count.
  const std::vector<Case> cases = {
      {"as it is", good, 1, 15},
      {"CR line ends", replace(good, "\n", "\r"), 1, 15},
      {"no syllable break", replace(replace(good, "syllable break\n", ""), "NR_FEATURES 12", "NR_FEATURES 11"), 0, 0},
      {"sixteen feature bytes", replace(good, "NR_FEATURE_BYTES 12", "NR_FEATURE_BYTES 16"), 0, 0},
      {"bytes as a later pair", replace(good, "NR_FEATURE_BYTES 12", "any words NR_FEATURE_BYTES 12"), 1, 15},
      {"97 features", replace(good, "NR_FEATURES 12\n", many_features), 0, 0},
      {"97 features in two sections", replace(good, "NR_FEATURES 12\n", split_features), 0, 0},
      {"short phone line", replace(good, "t p4 404000000000000000000000 t 104 204", "t p4 40 t 104"), 0, 4},
      {"long modifier line", replace(good, "e. m2 300000000000000000000000 1", "e. m2 30 1 1"), 0, 15},
      {"short question", replace(good, "010000000000000000000000 2 3", "010000000000000000000000 2"), 0, 15},
      {"repeated stress symbol", replace(good, "000000000000000000000000 2\n", "000000000000000000000000 1\n"), 0, 15},
      {"empty", "", 0, 0},
  };
  for (const Case &c : cases) {
    SetHolder h;
    EXPECT_EQ(QNTP_phoneset_load_file(h.set, c.text.c_str()), c.loads) << c.what;
    EXPECT_EQ(QNTP_phoneset_nr_phones(h.set), c.phones_after) << c.what;
    // Whatever was left answers queries safely.
    QNTP_phoneset_find_phone(h.set, "a", -1);
    // Feature 96 is the last bit of the last of the 12 bytes, and phone 1 may not exist after a
    // failed load. The result is ignored; the call only has to return.
    QNTP_phoneset_phone_has_onset_feature(h.set, 1, 96);
  }
  SetHolder h;
  EXPECT_EQ(QNTP_phoneset_load_file(h.set, nullptr), 0);
  EXPECT_EQ(QNTP_phoneset_load_file(nullptr, good.c_str()), 0);
  EXPECT_EQ(QNTP_phoneset_nr_phones(nullptr), 0);
}

TEST(QntpPhoneset, RepeatedFeatureWarnsAndKeepsNumbers) {
  std::string text = replace(fixture_text(), "NR_FEATURES 12\nvowel\n", "NR_FEATURES 13\nvowel\nnasal\n");
  SetHolder h;
  testing::internal::CaptureStderr();
  ASSERT_EQ(QNTP_phoneset_load_file(h.set, text.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARN: Duplicate feature in phoneset: 'nasal', This voice will not load in future versions.\n");
  EXPECT_EQ(QNTP_phoneset_nr_features(h.set), 13);
  EXPECT_EQ(QNTP_phoneset_featurename_lookup(h.set, "nasal", -1), 2);
  // Names after the repeated one keep their line numbers.
  EXPECT_EQ(QNTP_phoneset_featurename_lookup(h.set, "long", -1), 13);
  EXPECT_STREQ(QNTP_phoneset_featurename(h.set, 9), "nasal");
}

TEST(QntpPhoneset, Records) {
  QNTP_phoneset_phone *p = QNTP_phoneset_phone_new();
  // Seven fields give separate onset and offset features. With six, as in the next call, one field
  // serves for both; five are refused, and the record's earlier contents are cleared as well.
  EXPECT_EQ(QNTP_phoneset_phone_set_from_str(p, "b x zz0000000000000000000001 800000000000000000000000 b 1 2"), 1);
  EXPECT_EQ(p->onset[0], 0);   // a pair that is not hexadecimal is 0
  EXPECT_EQ(p->onset[11], 1);
  EXPECT_EQ(p->offset[0], 0x80);
  EXPECT_EQ(QNTP_phoneset_phone_set_from_str(p, "b x ab b 1 2"), 1);
  EXPECT_EQ(p->onset[0], 0xab);  // missing bytes are 0
  EXPECT_EQ(p->onset[1], 0);
  EXPECT_EQ(QNTP_phoneset_phone_set_from_str(p, "b x ab b 1"), 0);
  EXPECT_EQ(QNTP_phoneset_phone_symbol(p), nullptr);  // cleared
  // Id 0 is refused because the look-ups return 0 for a phone that is not found.
  EXPECT_EQ(QNTP_phoneset_phone_set_id(p, 0), 0);
  EXPECT_EQ(QNTP_phoneset_phone_set_id(p, 4), 1);
  EXPECT_EQ(p->id, 4u);
  QNTP_phoneset_phone_delete(p);

  QNTP_phoneset_modifier *m = QNTP_phoneset_modifier_new();
  EXPECT_EQ(QNTP_phoneset_modifier_set_from_str(m, "x y 0F 0"), 1);
  EXPECT_STREQ(QNTP_phoneset_modifier_symbol(m), "x");  // no leading 'e' to drop
  uint8_t field[12] = {0xff, 0x01};
  // The mask 0F touches only the low half of the first byte. Value 0 clears those bits, FF to F0,
  // and value 1 sets them again, F0 to FF. Mask bytes missing from the text are 0, so field[1]
  // keeps its 01.
  QNTP_phoneset_modifier_apply(m, field);
  EXPECT_EQ(field[0], 0xf0);  // value 0 clears
  m->value = 1;
  QNTP_phoneset_modifier_apply(m, field);
  EXPECT_EQ(field[0], 0xff);
  EXPECT_EQ(field[1], 0x01);
  EXPECT_EQ(QNTP_phoneset_modifier_is_match(m, "xy", 1), 1);
  EXPECT_EQ(QNTP_phoneset_modifier_is_match(m, "xy", -1), 0);
  EXPECT_EQ(QNTP_phoneset_modifier_set_from_str(m, "x y 0F"), 0);
  QNTP_phoneset_modifier_delete(m);

  QNTP_phoneset_question *q = QNTP_phoneset_question_new();
  EXPECT_EQ(QNTP_phoneset_question_set_from_str(q, "80 0 7"), 1);
  EXPECT_STREQ(q->yes_text, "0");  // zero is no question id: a leaf
  EXPECT_EQ(q->no, 7);
  QNTP_phoneset_question_delete(q);

  QNTP_phoneset_stress *s = QNTP_phoneset_stress_new();
  // Four feature fields come before the symbol. A field of zeros is stored as a null pointer, so
  // code reading features has to test for null.
  EXPECT_EQ(QNTP_phoneset_stress_set_from_str(s, "04 00 00 08 x"), 1);
  EXPECT_NE(s->features[0], nullptr);
  EXPECT_EQ(s->features[1], nullptr);
  EXPECT_NE(s->features[3], nullptr);
  EXPECT_EQ(QNTP_phoneset_stress_set_from_str(s, "04 00 00 08"), 0);
  QNTP_phoneset_stress_delete(s);
  EXPECT_EQ(QNTP_phoneset_phone_set_from_str(nullptr, "x"), 0);
  EXPECT_EQ(QNTP_phoneset_phone_symbol(nullptr), nullptr);
}

TEST(QntpPhoneset, ConvertsIpaToBasePhones) {
  SetHolder h;
  ASSERT_EQ(QNTP_phoneset_load_file(h.set, fixture_text().c_str()), 1);
  struct Case {
    const char *ipa;
    const char *phones;
  };
  // Vowels get a stress digit, 0 when no mark applies, and consonants get none. A phone changed by
  // a modifier is settled by the questions. For a with a tilde, question 1 tests 01, the nasal
  // bit, and goes on to question 2 on yes; that one tests 80, the vowel bit, and its yes answer
  // "an" comes out as "an0".
  const std::vector<Case> cases = {
      {"ta", "t aa0"},
      {"t\xca\x83" "a", "ch aa0"},               // the affricate is one phone
      {"\xca\x83" "a", "sh aa0"},
      {"\xcb\x88ta", "t aa1"},                  // a stress mark waits for the next vowel
      {"\xcb\x8c" "a\xcb\x88i", "aa2 iy1"},
      {"a\xcb\xa5i", "eh3 iy0"},                // a stress-marking tone after the vowel, then none
      {"\xc3\xa3", "an0"},                      // precomposed: the tilde is a modifier, the tree decides
      {"a\xcc\x83", "an0"},
      {"\xc3\xa9", "ey0"},                      // decomposed, it is a phone of the set
      {"i\xcb\x90", "aa0"},                     // long vowel through the tree
      {"a.i", "aa0 .iy0"},                      // the syllable mark goes right before the next phone
      {"?a", "aa0"},                            // neither phone nor modifier: dropped
      {"a i", "eh0 iy0"},                    // the blank joins the segment of a, so the tree decides
      {"x", "k s"},                             // a base symbol of two phones
      {"\xca\x94", "t"},                        // a phone without base symbol goes through the tree
      {"\xc9\x9a", "er0"},                      // a vowel by its offset features
      {"\xc9\x91", "aa0"},
      {"\xcb\x88", ""},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(convert(h.set, c.ipa), c.phones) << c.ipa;

  // Canonically equivalent input, decomposed by utf8proc, converts the same.
  for (const char *ipa : {"\xc3\xa3t\xca\x83", "\xc3\xa9\xcb\x88i"}) {
    // utf8proc_NFD returns a newly allocated string, or null on failure, and the caller has to
    // release it with free.
    utf8proc_uint8_t *nfd = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t *>(ipa));
    ASSERT_NE(nfd, nullptr);
    EXPECT_EQ(convert(h.set, reinterpret_cast<char *>(nfd)), convert(h.set, ipa)) << ipa;
    std::free(nfd);
  }

  // Only the range is replaced.
  QNTP_dystr *s = QNTP_dystr_new("[ta] ", -1);
  // Start 1 and length 2 cover just "ta". The result is longer than the range, so the closing
  // bracket and blank move along behind it. A start past the end, as in the next call, is refused.
  EXPECT_EQ(QNTP_phoneset_parse(h.set, s, 1, 2), 1);
  EXPECT_STREQ(QNTP_dystr_cstr(s), "[t aa0] ");
  EXPECT_EQ(QNTP_phoneset_parse(h.set, s, 100, 2), 0);
  EXPECT_EQ(QNTP_phoneset_parse(nullptr, s, 0, -1), 0);
  QNTP_dystr_delete(s);

  EXPECT_EQ(QNTP_phoneset_find_phone_nondecomposed(h.set, "\xc3\xa9"), 3);
  EXPECT_EQ(QNTP_phoneset_find_phone_nondecomposed(h.set, "a"), 1);
  EXPECT_EQ(QNTP_phoneset_find_phone_nondecomposed(h.set, "q"), 0);
  EXPECT_EQ(QNTP_phoneset_find_phone_nondecomposed(nullptr, "a"), 0);
}

// Both answers of question 1 now lead to question 2 and both of question 2 back to 1, so no answer
// is ever reached. Conversion must still end: the nasalised vowel yields nothing, and "t", which
// has its own base phone, is still written.
TEST(QntpPhoneset, CyclicTreeEnds) {
  std::string text = replace(replace(fixture_text(), "010000000000000000000000 2 3", "010000000000000000000000 2 2"),
                             "800000000000000000000000 an n", "800000000000000000000000 1 1");
  SetHolder h;
  ASSERT_EQ(QNTP_phoneset_load_file(h.set, text.c_str()), 1);
  EXPECT_EQ(convert(h.set, "a\xcc\x83t"), "t");
}

TEST(QntpPhoneset, ConversionTraceAtDebugLevel) {
  SetHolder h;
  ASSERT_EQ(QNTP_phoneset_load_file(h.set, fixture_text().c_str()), 1);
  QNTP_logger *lg = QNTP_logger_new("TEST", -1);
  QNTP_logger_set_store(lg);
  QNTP_logger_set_level(lg, QNTP_LOGGER_DEBUG);
  QNTP_phoneset_set_logger(h.set, lg);
  EXPECT_EQ(convert(h.set, "ta"), "t aa0");
  EXPECT_EQ(QNTP_phoneset_find_phone_nondecomposed(h.set, "a"), 1);
  // Collects the stored messages from the first up to the null that ends them, keeping those that
  // start with "PHONESET". Calling it again returns the old messages too, as the logger is not
  // emptied.
  auto messages = [&]() {
    std::vector<std::string> out;
    for (int i = 0; QNTP_logger_msg(lg, i); ++i)
      if (std::string(QNTP_logger_msg(lg, i)).rfind("PHONESET", 0) == 0) out.push_back(QNTP_logger_msg(lg, i));
    return out;
  };
  const std::vector<std::string> expect = {
      "PHONESET [DEBUG] phoneset conversion : converted  \"ta\" from \"ipa\" : "
      "{\"phoneset lookups\":[{\"t\":\"t\"},{\"a\":\"aa0\"}]}",
      "PHONESET [DEBUG] pid lookup : see data : {\"original phone\":\"a\",\"decomposed\":\"a\",\"pid\":1}"};
  EXPECT_EQ(messages(), expect);
  // Above DEBUG nothing is traced.
  QNTP_logger_set_level(lg, QNTP_LOGGER_INFO);
  // The earlier messages are still stored, so an unchanged list proves that this conversion added
  // none.
  convert(h.set, "ta");
  EXPECT_EQ(messages(), expect);
  // The message is cut to 127 characters.
  QNTP_logger_set_level(lg, QNTP_LOGGER_DEBUG);
  convert(h.set, std::string(200, 't'));
  std::string last = messages().back();
  size_t from = last.find("converted");
  size_t to = last.find(" : {");
  EXPECT_EQ(to - from, 127u) << last;
  QNTP_logger_delete(lg);
}

TEST(QntpPhoneset, Printing) {
  SetHolder h;
  ASSERT_EQ(QNTP_phoneset_load_file(h.set, fixture_text().c_str()), 1);
  testing::internal::CaptureStdout();
  QNTP_phoneset_phone_printf(QNTP_phoneset_get_phone_id(h.set, 1));
  QNTP_phoneset_phone_printf(QNTP_phoneset_get_phone_id(h.set, 15));
  QNTP_phoneset_phone_printf(nullptr);
  // Printing shows the symbol as stored, with its leading 'e', which QNTP_phoneset_modifier_symbol
  // leaves out.
  QNTP_phoneset_modifier_printf(static_cast<QNTP_phoneset_modifier *>(QNTP_voidparray_idx(h.set->modifiers, 0)));
  QNTP_phoneset_question_printf(static_cast<QNTP_phoneset_question *>(QNTP_voidparray_idx(h.set->questions, 1)));
  // Only the first of the four fields is set; an absent one prints as 24 dashes, the width of 12
  // bytes in hexadecimal.
  QNTP_phoneset_stress_printf(QNTP_phoneset_stress_get_id(h.set, 1));
  QNTP_phoneset_stress_printf(nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "id: 1 symbol: a onset features: C00000000000000000000000 offset features: "
            "C00000000000000000000000 onset ipa: 100 offset ipa: 200 qndr: aa\n"
            "id: 15 symbol: \xca\x94 onset features: 000000000000000000000000 offset features: "
            "000000000000000000000000 onset ipa: 114 offset ipa: 214 qndr: -\n"
            "phone not found\n"
            "symbol: e\xcb\x88 features to change: 2C0000000000000000000000 value:TRUE breaking:TRUE \n"
            "query: 800000000000000000000000 yes:an no:n\n"
            "stress: 1  feature sequence: 040000000000000000000000 ------------------------ "
            "------------------------ ------------------------\n"
            "stress not found\n");
  testing::internal::CaptureStdout();
  QNTP_phoneset_printf(h.set);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Phone set version: 1.2\nNumber of names: 2\n    \"ipa\"\n    \"IPA small\"\n"
                      "Number of phone symbols: 15\nid: 1 ",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("Number of stress lookups: 3\n"), std::string::npos);
  SetHolder empty;
  testing::internal::CaptureStdout();
  QNTP_phoneset_printf(empty.set);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("No phoneset names found"), std::string::npos);
  EXPECT_NE(out.find("No stress lookups found"), std::string::npos);
}

TEST(QntpPhoneset, DataBasePhoneSet) {
  const std::string text = fixture_text();
  struct Case {
    const char *what;
    tpdbtest::Objects objects;
    bool has_set;
  };
  // The text is stored with a closing NUL, since it is later read as a C string. A set under
  // another name does not stand in for DEFAULT. The text that does not load still leaves the
  // container loadable, so its failure shows only when the set is asked for.
  const std::vector<Case> cases = {
      {"present", {{"TPOBJ_PHONESET:DEFAULT", text + std::string(1, '\0')}}, true},
      {"absent", {{"TPOBJ_PHONESET:OTHER", text + std::string(1, '\0')}}, false},
      {"not loading", {{"TPOBJ_PHONESET:DEFAULT", std::string("VERSION 1\n") + '\0'}}, false},
  };
  for (const Case &c : cases) {
    TempFile f;
    tpdbtest::build(f.path, c.objects);
    QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
    ASSERT_EQ(QNTP_tpdb_load(db, f.c_str()), 1) << c.what;
    QNTP_phoneset *set = QNTP_tpdb_get_ipa(db);
    EXPECT_EQ(set != nullptr, c.has_set) << c.what;
    if (set) {
      EXPECT_EQ(QNTP_phoneset_nr_phones(set), 15);
    }
    // The set belongs to the caller and is deleted apart from the database; in two of the cases
    // this gets null.
    QNTP_phoneset_delete(set);
    QNTP_tpdb_delete(db);
  }
  EXPECT_EQ(QNTP_tpdb_get_ipa(nullptr), nullptr);
  char object[] = "abc";
  EXPECT_EQ(QNTP_tpobj_phoneset_write(object, nullptr, 0), 4);
  // Filling the buffer with 'x' shows that the closing NUL is really written: "abc" needs 4 bytes,
  // and the comparison below covers all of them.
  char copy[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(QNTP_tpobj_phoneset_write(object, copy, 0), 1);
  EXPECT_EQ(std::string(copy, 4), std::string("abc\0", 4));
}

}  // namespace
