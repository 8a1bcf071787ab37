#include "voice/qndr_ltsmgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/qntp_dump.h"
#include "tests/voice/voicelex_fixture.h"
#include "voice/qndr_buf.h"
#include "voice/qndr_lexmgr.h"

namespace {

using voicelex::Block;
using voicelex::Bytes;

using Fixture = voicelex::Search;

TEST(QndrLtsmgr, SearchCoversTheWordWithFragmentsAndBackoff) {
  Fixture f;
  struct Case {
    const char *word, *result, *trace;
  } cases[] = {
      // The whole word is never one fragment at the top level: "^_ab_?" cannot cover "ab", so
      // its letters back off, the syllabic "a" with "1" right after it, which re-stressing keeps
      // and the category "A" of "a1" then replaces.
      {"ab", "A b", "<a><b>"},
      {"abc", "a b k", "{a b}{k}"},
      {"c", "k", "<k>"},
      {"xa", "A", "<a>"},  // "x" has no backoff phone
      {"cab", "k A b", "{k}<a><b>"},
      // End-anchored fragments are appended after what lies before them.
      {"abcac", "a b k A k", "{a b}{k}<a>{k}"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(f.search(c.word), c.result) << c.word;
    EXPECT_EQ(f.trace(), c.trace) << c.word;
  }
}

TEST(QndrLtsmgr, LexiconFragmentsFromFiveCharacters) {
  Fixture f;
  QNDR_lexicon_add_entry(f.words, "abcab", -1, "default", -1, "Lfive", -1, 1, 1);
  QNDR_lexicon_add_entry(f.words, "abca", -1, "default", -1, "Lfour", -1, 1, 1);
  EXPECT_EQ(f.search("abcabc"), "Lfive k");
  EXPECT_EQ(f.trace(), "[Lfive]{k}");
  // Four characters are never asked of the lexicons, though "Lfour" would score 8.
  EXPECT_EQ(f.search("abcac"), "a b k A k");

  // An unweighted lexicon hit (2k) beats any fragment hit, however heavy.
  QNDR_ltsmgr_add_fragment(f.v, "main", -1, "?_abcab_?", -1, "Ffive", -1, 100);
  f.s->frag_weight = 1;
  EXPECT_EQ(f.search("abcabc"), "Lfive k");
  // Weighted by a second value of 0 the lexicon hit scores nothing and the fragment wins.
  QNDR_lexicon_add_entry(f.words, "abcab", -1, "default", -1, "Lfive", -1, 1, 0);
  f.s->lex_weight = 1;
  EXPECT_EQ(f.search("abcabc"), "Ffive k");
  EXPECT_EQ(f.trace(), "{Ffive}{k}");
  // A shorter minimum lets "Lfour" in.
  f.s->lex_weight = 0;
  f.s->frag_weight = 0;
  f.s->min_lex = 4;
  QNDR_lexicon_add_entry(f.words, "abcab", -1, "default", -1, "Lfive", -1, 0, 0);
  EXPECT_EQ(f.search("abcac"), "Lfour k");
}

TEST(QndrLtsmgr, ModelSelectionAndRefusals) {
  Fixture f;
  EXPECT_EQ(f.search("ab", "other"), "");   // no backoff at all
  EXPECT_EQ(f.search("ab", "nope"), "A b");  // an unknown name selects the first model
  EXPECT_EQ(QNDR_ltsmgr_search(f.v, "", 0, f.r, f.s, "ab", 2), 1);
  EXPECT_STREQ(QNDR_lts_search_result(f.s), "A b");
  EXPECT_EQ(QNDR_ltsmgr_search(f.v, "main", -1, nullptr, f.s, "ab", 2), 0);
  EXPECT_EQ(QNDR_ltsmgr_search(f.v, "main", -1, f.r, nullptr, "ab", 2), 0);
  EXPECT_EQ(QNDR_ltsmgr_search(nullptr, "main", -1, f.r, f.s, "ab", 2), 0);
  QNDR_voice *bare = voicelex::fixture_voice();
  voicelex::add_main_model(bare, "main");
  EXPECT_EQ(QNDR_ltsmgr_search(bare, "main", -1, f.r, f.s, "ab", 2), 0);  // no lexicon manager
  QNDR_lexmgr_add_lexmgr(bare);
  EXPECT_EQ(QNDR_ltsmgr_search(bare, "main", -1, f.r, f.s, "ab", 2), 1);
  QNDR_voice_delete(bare);
  QNDR_voice *none = voicelex::fixture_voice();
  QNDR_lexmgr_add_lexmgr(none);
  EXPECT_EQ(QNDR_ltsmgr_search(none, "", 0, f.r, f.s, "ab", 2), 0);  // no manager
  none->ltsmgr = QNDR_ltsmgr_new_empty();
  EXPECT_EQ(QNDR_ltsmgr_search(none, "", 0, f.r, f.s, "ab", 2), 0);  // a manager without models
  QNDR_voice_delete(none);
}

TEST(QndrLtsmgr, LongWordsNeedNoRecursion) {
  Fixture f;
  // Every "c" is solved as the end-anchored "?_c_?", one after the other.
  std::string word(20000, 'c');
  EXPECT_EQ(f.search(word.c_str()), "k");
  EXPECT_EQ(f.trace().size(), 3u * word.size());
}

TEST(QndrLtsmgr, SpellUsesLetterEntriesFirst) {
  Fixture f;
  QNDR_lexicon_add_entry(f.words, "x", -1, "letter", -1, "e k s", -1, 0, 0);
  QNDR_lexicon_add_entry(f.words, "x", -1, "default", -1, "wrong", -1, 1, 0);
  QNDR_lexicon_add_entry(f.words, "y", -1, "default", -1, "w ai", -1, 1, 0);
  QNDR_lexicon_add_entry(f.words, "\xc3\xa9", -1, "letter", -1, "e1", -1, 0, 0);
  QNDR_lexicon_add_entry(f.words, "w", -1, "default", -1, "never", -1, 0, 0);  // first value 0
  EXPECT_EQ(QNDR_ltsmgr_spell(f.v, "ignored", 3, f.r, f.s, "xzy\xc3\xa9w", -1), 1);
  EXPECT_STREQ(QNDR_lts_search_result(f.s), "e k s w ai e1");
  EXPECT_EQ(QNDR_ltsmgr_spell(f.v, nullptr, 0, nullptr, f.s, "x", 1), 0);
  EXPECT_EQ(QNDR_ltsmgr_spell(nullptr, nullptr, 0, f.r, f.s, "x", 1), 0);
}

TEST(QndrLtsmgr, BuildingMessages) {
  QNDR_voice *v = voicelex::fixture_voice();
  auto last = [&] {
    std::string t = QNDR_buf_get(v->errbuf);
    QNDR_buf_clear(v->errbuf);
    return t;
  };
  EXPECT_EQ(QNDR_ltsmgr_add_backoff(v, "m", -1, "a", -1, "a", -1), 0);
  EXPECT_EQ(last(), "Lts: lts not found: m\n");
  ASSERT_EQ(QNDR_ltsmgr_add_lts(v, "m", -1, 1, 1, 1, 7), 1);
  struct Case {
    std::function<int()> call;
    int result;
    const char *message;
  } cases[] = {
      {[&] { return QNDR_ltsmgr_add_backoff(v, "m", -1, "a", -1, "a", -1); }, 1, ""},
      {[&] { return QNDR_ltsmgr_add_backoff(v, "m", -1, "a", -1, "b", -1); }, 1, ""},  // again
      {[&] { return QNDR_ltsmgr_add_backoff(v, "m", -1, "bc", 1, "b", -1); }, 0,
       "Lts: letter backoff full, have not added: b\n"},
      {[&] { return QNDR_ltsmgr_add_fragment(v, "m", -1, "^_abcd_$", -1, "a", -1, 1); }, 0,
       "Lts: fragment too long: ^_abcd_$\n"},
      {[&] { return QNDR_ltsmgr_add_fragment(v, "m", -1, "^_ab_$", -1, "a b", -1, 1); }, 1, ""},
      {[&] { return QNDR_ltsmgr_add_stress_pat(v, "m", -1, "K", -1, "1020", 4, 0); }, 0,
       "Lts: stress pattern 1-3 only valid: K\n"},
      {[&] { return QNDR_ltsmgr_add_stress_pat(v, "m", -1, "K", -1, "", 0, 0); }, 0,
       "Lts: stress pattern 1-3 only valid: K\n"},
      {[&] { return QNDR_ltsmgr_add_stress_pat(v, "m", -1, "K", -1, "13", 2, 0); }, 0,
       "Lts: stress pattern '1'/'0' only valid: K\n"},
      {[&] { return QNDR_ltsmgr_add_stress_pat(v, "m", -1, "K", -1, "12", 2, 5); }, 1, ""},
      {[&] { return QNDR_ltsmgr_add_stress_pat(v, "m", -1, "L", -1, "1", 1, 5); }, 0,
       "Lts: stress patterns full, have not added: L\n"},
      {[&] { return QNDR_ltsmgr_add_sp(v, "m", -1, "a", -1, "_V", -1); }, 1, ""},
      {[&] { return QNDR_ltsmgr_add_sp(v, "m", -1, "e", -1, "_V", -1); }, 0,
       "Lts: phone/stress categories full, have not added: e\n"},
  };
  testing::internal::CaptureStdout();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].call(), cases[i].result) << i;
    EXPECT_EQ(last(), cases[i].message) << i;
  }
  QNTP_dump_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">> a _V 1 1\n");
  QNDR_lts *m = v->ltsmgr->models[0];
  EXPECT_EQ(QNDR_lexicon_u32(m->backoff_map, 0), 2u);  // "a" now gives the phone b
  EXPECT_EQ(QNDR_lexicon_u32(m->pats, 1), 1u);
  EXPECT_EQ(QNDR_lexicon_u32(m->pats, 2), 2u);
  EXPECT_EQ(QNDR_lexicon_u32(m->pats, 4), 5u);
  // The stored fragment: kind "default", first value 1, the weight as second value.
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  EXPECT_EQ(QNDR_lexicon_lookup(m->frag, r, "^_ab_$", -1, "default", -1), 1);
  EXPECT_EQ(r->first, 1u);
  EXPECT_EQ(r->second, 1u);
  QNDR_lexicon_search_delete(r);
  QNDR_voice_delete(v);
}

TEST(QndrLtsmgr, AtMostFiveModels) {
  QNDR_voice *v = voicelex::fixture_voice();
  const char *names[] = {"m1", "m2", "m3", "m4", "m5"};
  for (const char *n : names) ASSERT_EQ(QNDR_ltsmgr_add_lts(v, n, -1, 1, 0, 0, 5), 1) << n;
  // Before the fifth is full, a name already there gets a fresh model; from five on, nothing.
  EXPECT_EQ(QNDR_ltsmgr_add_lts(v, "m6", -1, 0, 0, 0, 5), 0);
  EXPECT_STREQ(QNDR_buf_get(v->errbuf), "Lts: Maximum lts systems added\n");
  QNDR_buf_clear(v->errbuf);
  EXPECT_EQ(QNDR_ltsmgr_add_lts(v, "m1", -1, 0, 0, 0, 5), 0);
  EXPECT_STREQ(QNDR_buf_get(v->errbuf), "Lts: Maximum lts systems added\n");
  QNDR_voice_delete(v);

  QNDR_voice *w = voicelex::fixture_voice();
  QNDR_ltsmgr_add_lts(w, "m1", -1, 1, 0, 0, 5);
  QNDR_ltsmgr_add_backoff(w, "m1", -1, "a", -1, "a", -1);
  QNDR_lts *old = w->ltsmgr->models[0];
  ASSERT_EQ(QNDR_ltsmgr_add_lts(w, "m1", -1, 2, 0, 0, 5), 1);
  EXPECT_NE(w->ltsmgr->models[0], old);
  EXPECT_EQ(w->ltsmgr->models[0]->no_backoff, 2u);
  EXPECT_EQ(QNTP_dict_size(w->ltsmgr->models[0]->backoff), 0u);
  EXPECT_EQ(QNTP_dict_size(w->ltsmgr->names), 1u);
  QNDR_voice_delete(w);
}

TEST(QndrLtsmgr, ImageIsTheReferenceImageAndSearchesTheSame) {
  Fixture f;
  Bytes want = voicelex::golden("ltsmgr_two.bin");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(voicelex::ltsmgr_image(f.v->ltsmgr), want);
  std::vector<uint32_t> p = voicelex::pairs(f.v->ltsmgr, QNDR_ltsmgr_desc_sz, QNDR_ltsmgr_fill_desc);
  EXPECT_EQ(p.size(), 2u * (2 + 13 + 13));
  EXPECT_EQ(voicelex::described_bytes(p), want.size());
  EXPECT_EQ(voicelex::ltsmgr_image(nullptr), Bytes(4, 0));
  std::vector<uint32_t> none = voicelex::pairs(static_cast<QNDR_ltsmgr *>(nullptr),
                                               QNDR_ltsmgr_desc_sz, QNDR_ltsmgr_fill_desc);
  EXPECT_EQ(none, (std::vector<uint32_t>{1, 1, 0, 0}));

  Block b(want);
  QNDR_voice *img = voicelex::fixture_voice();
  QNDR_lexmgr_add_lexmgr(img);
  img->ltsmgr = QNDR_ltsmgr_new_const(b.data(), b.size());
  ASSERT_NE(img->ltsmgr, nullptr);
  EXPECT_EQ(QNDR_ltsmgr_data_sz(img->ltsmgr), want.size());
  EXPECT_EQ(voicelex::ltsmgr_image(img->ltsmgr), want);
  for (const char *word : {"ab", "abc", "cab", "abcac", "cccab"}) {
    std::string built = f.search(word);
    ASSERT_EQ(QNDR_ltsmgr_search(img, "main", -1, f.r, f.s, word, -1), 1);
    EXPECT_EQ(QNDR_lts_search_result(f.s), built) << word;
  }
  EXPECT_EQ(QNDR_ltsmgr_search(img, "other", -1, f.r, f.s, "ab", -1), 1);
  EXPECT_STREQ(QNDR_lts_search_result(f.s), "");
  // Models read from an image are not built on.
  EXPECT_EQ(QNDR_ltsmgr_add_backoff(img, "main", -1, "d", -1, "b", -1), 0);
  EXPECT_EQ(QNDR_ltsmgr_add_lts(img, "third", -1, 0, 0, 0, 5), 0);
  QNDR_voice_delete(img);
}

TEST(QndrLtsmgr, DamagedImagesAreRefused) {
  Bytes img = voicelex::golden("ltsmgr_two.bin");
  voicelex::expect_truncations_refused(img, QNDR_ltsmgr_new_const, QNDR_ltsmgr_delete);
  // Six names are more than the slots.
  Bytes six = voicelex::with_u32(Bytes(4, 0), 0, 6);
  for (const char *n : {"a", "b", "c", "d", "e", "f"}) six.insert(six.end(), n, n + 2);
  six.insert(six.end(), {0, 0, 0, 0});
  Block b6(six);
  EXPECT_EQ(QNDR_ltsmgr_new_const(b6.data(), b6.size()), nullptr);
  // A damaged model refuses the manager: the first model's category count (after the names
  // dictionary of 16 bytes and the maximum length).
  Block bad(voicelex::with_u32(img, 16 + 4, 0xFFFFFFFFu));
  EXPECT_EQ(QNDR_ltsmgr_new_const(bad.data(), bad.size()), nullptr);
  // No names: an empty manager.
  Block empty(Bytes(4, 0));
  QNDR_ltsmgr *m = QNDR_ltsmgr_new_const(empty.data(), empty.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QNDR_ltsmgr_data_sz(m), 4u);
  QNDR_ltsmgr_delete(m);
}

}  // namespace
