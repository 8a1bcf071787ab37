// A real letter-to-sound model: the CMU pronouncing dictionary's letter trees (Debian's
// festlex-cmu), converted to the compact model's text by a reference script that also
// pronounces a thousand dictionary words by walking the original trees. The model, read from
// the text and from its stored form in both byte orders, must say every word as the script did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/qn_test_files.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_ccart.h"

namespace {

const char kRules[] = "/usr/share/festival/dicts/cmu/cmu_lts_rules.scm";
const char kDict[] = "/usr/share/festival/dicts/cmu/cmudict-0.4.out";

QNTP_ccart *reread(const QNTP_ccart *m, int swap) {
  std::string bytes(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
  QNTP_ccart_write(m, &bytes[0], swap);
  tpdbtest::TempFile tmp("ltscmu");
  tpdbtest::write_file(tmp.path, bytes);
  FILE *f = std::fopen(tmp.c_str(), "rb");
  QNTP_ccart *back = nullptr;
  if (f) {
    QNTP_ccart_read(f, &back, swap);
    std::fclose(f);
  }
  return back;
}

std::string stored(const QNTP_ccart *m, int swap) {
  std::string bytes(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
  QNTP_ccart_write(m, &bytes[0], swap);
  return bytes;
}

// The other byte order, worked out from the layout alone: every header and tree-table word and
// every packed node field reversed, nothing else moved.
void expect_swapped(const std::string &native, const std::string &swapped) {
  ASSERT_EQ(native.size(), swapped.size());
  auto word = [&](size_t at) { return tpdbtest::get_u32(native, at); };
  uint32_t ntrees = word(0);
  for (size_t at = 0; at < 32 + 12ull * ntrees; at += 4)
    ASSERT_EQ(tpdbtest::get_u32(swapped, at), tpdbtest::swap32(word(at))) << at;
  uint32_t widths[4] = {word(8), word(12), word(16), word(20)};
  uint32_t leafwidth = word(24);
  size_t blob = native.size() - word(28);
  size_t fields = 0;
  auto reversed = [&](size_t at, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i)
      if (swapped[at + i] != native[at + width - 1 - i]) return false;
    return true;
  };
  for (uint32_t t = 0; t < ntrees; ++t) {
    size_t at = blob + word(32 + 12 * t);
    for (uint32_t i = 0; i < word(36 + 12 * t); ++i, at += leafwidth, ++fields)
      ASSERT_TRUE(reversed(at, leafwidth)) << "tree " << t << " leaf " << i;
    for (uint32_t i = 0; i < word(40 + 12 * t); ++i)
      for (uint32_t w : widths) {
        ASSERT_TRUE(reversed(at, w)) << "tree " << t << " inner " << i;
        at += w;
        ++fields;
      }
  }
  EXPECT_GT(fields, 50000u);
}

TEST(CcartCmu, ConvertedTreesSayWhatTheTreesSay) {
  if (access(kRules, R_OK) != 0 || access(kDict, R_OK) != 0) GTEST_SKIP() << "festlex-cmu is not installed";
  qntest::TempDir dir("ltscmu");
  ASSERT_FALSE(dir.path.empty());
  std::string cmd = std::string(QN_PYTHON3) + " " + QN_TEST_REF_DIR + "/lts_cmu.py " + kRules + " " + kDict +
                    " " + dir.path;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  std::vector<std::pair<std::string, std::string>> words;
  std::ifstream in(dir.path + "/cmu_words.txt");
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) words.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  ASSERT_GT(words.size(), 1000u);

  QNTP_ccart *text = QNTP_ccart_readtxt((dir.path + "/cmu.ccart.txt").c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->ntrees, 26u);
  EXPECT_EQ(text->context, 3u);
  EXPECT_EQ(text->ywidth, 2u);  // thousands of nodes per tree
  expect_swapped(stored(text, 0), stored(text, 1));
  std::vector<QNTP_ccart *> models = {text, reread(text, 0), reread(text, 1)};
  for (QNTP_ccart *m : models) {
    ASSERT_NE(m, nullptr);
    size_t wrong = 0;
    for (const auto &w : words) {
      std::string said = QNTP_runccart(m, w.first.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, "");
      if (said != w.second && ++wrong <= 5) ADD_FAILURE() << w.first << ": " << said << " / " << w.second;
    }
    EXPECT_EQ(wrong, 0u);
  }
  for (QNTP_ccart *m : models) QNTP_ccart_delete(m);
}

}  // namespace
