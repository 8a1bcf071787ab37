// The syllabification stage judged by a pronouncing dictionary: Debian's festlex-cmu gives its
// words syllabified. Maximum-onset data is taken from that dictionary (every vowel with its
// stress a nucleus, every consonant run that begins at least three of its syllables an onset),
// the words' phones go through the stage unsyllabified, and the syllables that come back must
// be the dictionary's, word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/textproc/spurt_fixture.h"
#include "textdata/qntp_maxonset.h"
#include "textdata/qntp_toxpool.h"
#include "textproc/qntp_syllabify.h"

namespace {

using spurttest::Env;

const char kDict[] = "/usr/share/festival/dicts/cmu/cmudict-0.4.out";

using Syllables = std::vector<std::vector<std::string>>;

struct Entry {
  std::string word;
  Syllables syllables;  // vowels carry their syllable's stress digit
};

// Only the first letter counts, so the test holds for a bare phone as well as for one that already
// carries its stress digit.
bool is_vowel(const std::string &p) { return !p.empty() && std::string("aeiou").find(p[0]) != std::string::npos; }

// ("word" pos (((p p) 1) ((p) 0))) -> syllables; false for lines of another shape.
bool parse(const std::string &line, Entry *e) {
  if (line.size() < 4 || line[0] != '(' || line[1] != '"') return false;
  size_t q = line.find('"', 2);
  if (q == std::string::npos) return false;
  e->word = line.substr(2, q - 2);
  e->syllables.clear();
  size_t at = line.find("(((", q);
  if (at == std::string::npos) return false;
  // Stepping past the outermost parenthesis lets the first "((" found be a syllable's own. Without
  // the step, the first phone name would be read with a parenthesis in front.
  at += 1;
  while ((at = line.find("((", at)) != std::string::npos) {
    size_t close = line.find(')', at);
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    std::istringstream names(line.substr(at + 2, close - at - 2));
    // The stress digit stands one space after the phone list. (((hh ax) 0) ((l ow) 1)) thus gives
    // {hh, ax0} and {l, ow1}.
    char stress = line[close + 2];
    std::vector<std::string> syl;
    for (std::string p; names >> p;) syl.push_back(is_vowel(p) ? p + stress : p);
    e->syllables.push_back(syl);
    // The search goes on from the end of this phone list, so the next "((" opens the following
    // syllable.
    at = close;
  }
  return !e->syllables.empty();
}

// A syllabified pronunciation as its syllables' phones.
Syllables split(const std::string &spron) {
  // There is always one open syllable to append to. The mark that ends "h+ax0|l+ow1|" opens a
  // third, empty one, which is dropped at the end; an empty text gives no syllables at all.
  Syllables out(1);
  std::string phone;
  for (char c : spron) {
    if (c == '+' || c == '_' || c == '|') {
      if (!phone.empty()) out.back().push_back(phone);
      phone.clear();
      if (c == '|') out.emplace_back();
    } else {
      phone += c;
    }
  }
  if (!phone.empty()) out.back().push_back(phone);
  if (out.back().empty()) out.pop_back();
  return out;
}

TEST(QntpSyllabifyCmu, SyllablesAgreeWithThePronouncingDictionary) {
  std::ifstream in(kDict);
  if (!in) GTEST_SKIP() << kDict << " is not installed";
  std::vector<Entry> entries;
  std::set<std::string> nuclei;
  std::map<std::string, int> onsets;
  for (std::string line; std::getline(in, line);) {
    Entry e;
    if (!parse(line, &e)) continue;
    // A syllable without a vowel keeps the word out of the comparison, but the word's other
    // syllables still add to the nuclei and onsets.
    bool ok = true;
    for (const auto &syl : e.syllables) {
      size_t v = 0;
      while (v < syl.size() && !is_vowel(syl[v])) ++v;
      if (v == syl.size()) {
        ok = false;
        continue;
      }
      nuclei.insert(syl[v]);
      if (v) {
        std::string onset;
        // The phones before the first vowel, joined the way the onset data spells them: s, t, aa1
        // gives "s_t".
        for (size_t k = 0; k < v; ++k) onset += (k ? "_" : "") + syl[k];
        onsets[onset] += 1;
      }
    }
    if (ok) entries.push_back(e);
  }
  // A dictionary whose lines no longer parse must fail here, not pass with nothing compared.
  ASSERT_GT(entries.size(), 100000u);
  std::string text;
  for (const std::string &n : nuclei) text += "N_" + n + "\n";
  for (const auto &o : onsets)
    if (o.second >= 3) text += o.first + "\n";
  QNTP_maxonset *m = QNTP_deserialise_maxonset(text.c_str());
  ASSERT_NE(m, nullptr);
  Env env({{"TPOBJ_SYLMAX:DEFAULT", spurttest::stored(QNTP_tpobj_sylmax_write, m)}});
  QNTP_maxonset_delete(m);
  ASSERT_NE(env.db, nullptr);
  QNTP_syllabify *y = QNTP_syllabify_new(env.get());

  // Every 25th word, in spurts of 200.
  size_t words = 0, agree = 0, count_agree = 0;
  std::vector<const Entry *> batch;
  std::string first_mismatch;
  // Puts one batch through the stage as a single spurt. A word's index in the batch is also its
  // token's index in the spurt.
  auto run = [&]() {
    std::vector<std::string> norms;
    for (const Entry *e : batch) norms.push_back(e->word);
    QNTP_toxspurt *s = env.spurt(norms);
    for (size_t i = 0; i < batch.size(); ++i) {
      // The phones are joined by spaces alone, with no "." between syllables, so the stage gets no
      // hint of the dictionary's boundaries.
      std::string phonemes;
      for (const auto &syl : batch[i]->syllables)
        for (const std::string &p : syl) phonemes += (phonemes.empty() ? "" : " ") + p;
      env.pool.tag(spurttest::token_of(s, static_cast<int64_t>(i)), "lex", QNTP_TAGTYPE_STARTEND,
                   {{"phonemes", phonemes}});
    }
    QNTP_syllabify_process(y, env.spurts, 1);
    int32_t syls = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      Syllables got = split(spurttest::lex_val(spurttest::token_of(s, static_cast<int64_t>(i)), "spron"));
      ++words;
      syls += static_cast<int32_t>(batch[i]->syllables.size());
      if (got.size() == batch[i]->syllables.size()) ++count_agree;
      if (got == batch[i]->syllables) {
        ++agree;
      } else if (first_mismatch.empty()) {
        first_mismatch = batch[i]->word + ": " +
                         spurttest::lex_val(spurttest::token_of(s, static_cast<int64_t>(i)), "spron");
      }
    }
    EXPECT_EQ(s->words, static_cast<int32_t>(batch.size()));
    EXPECT_EQ(s->syllables, syls);
    // The counts are read from the spurt before this point. The list is emptied so that the next
    // call does not process this batch's spurt again.
    QNTP_voidparray_clear(env.spurts);
    QNTP_toxpool_clear(env.pool.pool);
    batch.clear();
  };
  // More than 100000 entries give at least 4001 samples, which the check on the word total relies
  // on. The batch may point into the entries because the vector no longer grows.
  for (size_t i = 0; i < entries.size(); i += 25) {
    batch.push_back(&entries[i]);
    if (batch.size() == 200) run();
  }
  // The last batch is usually shorter than 200 words and still has to be run.
  if (!batch.empty()) run();
  ASSERT_GT(words, 4000u);
  // Equal syllable counts are checked apart from equal syllables, which tells a misplaced boundary
  // from a missing or extra syllable.
  EXPECT_EQ(count_agree, words);
  EXPECT_EQ(agree, words) << "first differing " << first_mismatch;
  QNTP_syllabify_delete(y);
}

}  // namespace
