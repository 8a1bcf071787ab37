// Letter-to-sound speed: pronouncing words with a compact model of the size of a real English
// one (26 letter trees of a few thousand questions, a stress tree), reading its stored form, and
// building it from its text form.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "textdata/qntp_ccart.h"

namespace {

// Generates a random letter-to-sound model as text, parses it into the compact form, and times
// lookup, reading the stored form and parsing. The text is built on the first call of model() and
// kept, while the parsed model is new on every call and belongs to the caller. Fixed random seeds
// keep the workload the same from run to run, so timings can be compared.
const char *const kQuestions[] = {"p.p.p.name", "p.p.name", "p.name", "name",
                                  "n.name",     "n.n.name", "n.n.n.name"};
const char *const kPhones[] = {"aa1", "ae0", "ah0", "ao1", "b", "ch", "d", "eh1", "er0", "ey1",
                               "f",   "g",   "hh",  "ih0", "iy1", "jh", "k", "l", "m", "n",
                               "ng",  "ow1", "p",   "r",   "s",  "sh", "t", "th", "uw1", "v",
                               "w",   "y",   "z",   "#",   "k_s"};

// A full binary tree of the given depth per letter, questions and answers drawn at random.
std::string model_text(int depth) {
  std::mt19937 rng(7);
  std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::string text = "Number_Trees: 27\n";
  auto tree = [&](const std::string &letter, bool stress) {
    // Depth 11 gives 2047 questions and 2048 leaves per tree.
    int inner = (1 << depth) - 1, leaves = 1 << depth;
    text += "Letter: " + letter + " leaves " + std::to_string(leaves) + " nodes " + std::to_string(inner) + "\n";
    for (int i = 0; i < leaves; ++i)
      text += std::string("T ") + (stress ? (rng() % 3 ? "0" : "1") : kPhones[rng() % 35]) + "\n";
    for (int i = 0; i < inner; ++i) {
      int yes = 2 * i + 1, no = 2 * i + 2;
      // Children are numbered as in a heap, but the text lists leaves before questions, so a
      // question's index is shifted by the leaf count. With depth 2 (3 questions, 4 leaves), the
      // root names 5 and 6, and question 1 has heap children 3 and 4, which become leaves 0 and 1.
      auto node = [&](int k) { return k < inner ? leaves + k : k - inner; };
      text += std::string("N ") + kQuestions[rng() % 7] + " " + letters[rng() % 26] + " " +
              std::to_string(node(yes)) + " " + std::to_string(node(no)) + "\n";
    }
  };
  for (char c : letters) tree(std::string(1, c), false);
  tree("0", true);
  return text;
}

std::vector<std::string> words(size_t n) {
  std::mt19937 rng(11);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string w;
    // Lengths run from 3 to 11 letters.
    size_t len = 3 + rng() % 9;
    for (size_t k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
    out.push_back(w);
  }
  return out;
}

QNTP_ccart *model() {
  static std::string text = model_text(11);
  // The text reader prints every letter's stress score; those lines are not the benchmark's.
  std::fflush(stderr);
  // The descriptor itself is redirected, with a flush on both sides: the first sends earlier
  // output to the real stderr, the second drains the reader's lines before stderr is restored. If
  // /dev/null can't be opened, the lines simply appear.
  int saved = dup(2), null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  QNTP_ccart *m = QNTP_deserialise_ccart(text.c_str());
  std::fflush(stderr);
  if (saved >= 0) dup2(saved, 2);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  return m;
}

void BM_runccart(benchmark::State &state) {
  QNTP_ccart *m = model();
  std::vector<std::string> list = words(1000);
  // Both buffers are reused for all words, so creating them is not timed.
  QNTP_dystr *padded = QNTP_dystr_new(nullptr, 0), *out = QNTP_dystr_new(nullptr, 0);
  size_t i = 0;
  for (auto _ : state) {
    const char *said = QNTP_runccart(m, list[i++ % list.size()].c_str(), nullptr, 0, padded, out,
                                     nullptr, nullptr, "");
    benchmark::DoNotOptimize(said);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  QNTP_dystr_delete(padded);
  QNTP_dystr_delete(out);
  QNTP_ccart_delete(m);
}
BENCHMARK(BM_runccart);

void BM_ccart_read(benchmark::State &state) {
  QNTP_ccart *m = model();
  std::string bytes(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
  QNTP_ccart_write(m, &bytes[0], 0);
  QNTP_ccart_delete(m);
  std::FILE *f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  for (auto _ : state) {
    // Rewinding also makes the switch from writing to reading valid on this stream.
    std::rewind(f);
    QNTP_ccart *back = nullptr;
    QNTP_ccart_read(f, &back, 0);
    QNTP_ccart_delete(back);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  std::fclose(f);
}
BENCHMARK(BM_ccart_read);

void BM_ccart_text(benchmark::State &state) {
  // The time covers parsing, the stderr redirection and freeing the model.
  for (auto _ : state) QNTP_ccart_delete(model());
}
BENCHMARK(BM_ccart_text)->Unit(benchmark::kMillisecond);

}  // namespace
