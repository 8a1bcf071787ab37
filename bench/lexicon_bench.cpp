// Word lookups in a compressed and in a text lexicon of the same entries: a pronouncing dictionary
// when one is installed (festlex-cmu), else made-up words of the same shape.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "textdata/qntp_complkp.h"
#include "textdata/qntp_lexhash.h"
#include "textdata/qntp_lexmgr.h"

namespace {

// Gathers the entries as text, then builds both lexicon forms from that same text, so the two
// lookups compete on equal contents. words keeps the keys to ask for.
struct Lexicon {
  std::string text;  // word TAB entry lines
  std::vector<std::string> words;
  QNTP_complkp *comp = nullptr;
  QNTP_lexhash *hash = nullptr;
  Lexicon() {
    FILE *f = std::fopen("/usr/share/festival/dicts/cmu/cmudict-0.4.out", "r");
    char line[512];
    while (f && std::fgets(line, sizeof line, f) && words.size() < 100000) {
      // ("word" pos (((phones) stress) ...)): the word and the rest of the line as its entry.
      if (line[0] != '(' || line[1] != '"') continue;
      // Skips the opening bracket and quote, then splits at the closing quote, dropping it and the
      // blank after it. The line ("cat" n (((k ae t) 1))) gives the word cat and the entry
      // n_(((k_ae_t)_1))).
      std::string s(line + 2);
      size_t q = s.find('"');
      if (q == std::string::npos || q == 0) continue;
      std::string w = s.substr(0, q), e = s.substr(q + 2);
      while (!e.empty() && (e.back() == '\n' || e.back() == '\r')) e.pop_back();
      for (char &c : e)
        if (c == ' ') c = '_';
      text += w + "\t" + e + "\n";
      words.push_back(w);
    }
    if (f) std::fclose(f);
    // This loop runs only while words is empty, so it must not add to words itself or it would
    // stop after one entry. The loop below fills words by the same formula: i = 127 gives w5710.
    // The modulus is prime, so the 50000 words are distinct.
    for (int i = 0; words.empty() && i < 50000; ++i) {
      std::string w = "w" + std::to_string(i * 7919u % 1000003u);
      text += w + "\tp_" + std::to_string(i) + "_ax0_n\n";
    }
    if (words.empty())
      for (int i = 0; i < 50000; ++i) words.push_back("w" + std::to_string(i * 7919u % 1000003u));
    comp = QNTP_complkp_build(text.data(), static_cast<int64_t>(text.size()), 0, nullptr);
    hash = QNTP_lexhash_new(static_cast<uint32_t>(words.size()));
    size_t pos = 0;
    // Passes each line without its newline. Every line was written with one, so find succeeds and
    // the loop ends exactly at the end of the text.
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      QNTP_lexhash_loadline(hash, text.data() + pos, static_cast<int32_t>(nl - pos));
      pos = nl + 1;
    }
  }
  ~Lexicon() {
    QNTP_complkp_delete(comp);
    QNTP_lexhash_delete(hash);
  }
};

// Built at first use and shared, so its cost falls outside the timed loops.
Lexicon &lexicon() {
  static Lexicon lex;
  return lex;
}

void BM_CompressedLookup(benchmark::State &state) {
  Lexicon &lex = lexicon();
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(lex.comp));
  size_t i = 0;
  for (auto _ : state) {
    const char *e = QNTP_lexcomp_lookup(lex.comp, c, lex.words[i].c_str(), nullptr);
    benchmark::DoNotOptimize(e);
    // Jumps through the words instead of walking them in file order, so neighbouring entries do
    // not follow each other. With 50000 words the index goes from 47514 to 5433. As 7919 is prime,
    // every word is reached unless the count is a multiple of it.
    i = (i + 7919) % lex.words.size();
  }
  QNTP_complkp_lkp_delete(c);
}
BENCHMARK(BM_CompressedLookup);

void BM_TextLookup(benchmark::State &state) {
  Lexicon &lex = lexicon();
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(8);
  size_t i = 0;
  for (auto _ : state) {
    const char *e = QNTP_lexhashlkp_lookup(lex.hash, c, lex.words[i].c_str(), nullptr);
    benchmark::DoNotOptimize(e);
    i = (i + 7919) % lex.words.size();
  }
  QNTP_complkp_lkp_delete(c);
}
BENCHMARK(BM_TextLookup);

void BM_CompressedBuild(benchmark::State &state) {
  Lexicon &lex = lexicon();
  // Takes about the first twentieth of the text, extended to the next newline so that the last
  // entry is whole.
  std::string part = lex.text.substr(0, lex.text.find('\n', lex.text.size() / 20) + 1);
  for (auto _ : state) {
    QNTP_complkp *t = QNTP_complkp_build(part.data(), static_cast<int64_t>(part.size()), 0, nullptr);
    benchmark::DoNotOptimize(t);
    QNTP_complkp_delete(t);
  }
}
BENCHMARK(BM_CompressedBuild)->Unit(benchmark::kMillisecond);

}  // namespace
