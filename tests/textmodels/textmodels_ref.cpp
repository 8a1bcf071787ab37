// The runtime's side of the text-model checks: loads the models of a data base as a voice's
// channel does (archive, model data, text-model channel) and runs the lines of the standard
// input through them.
//
//   textmodels_ref lts DB LANGUAGE ACCENT < words         prints "word TAB phones"
//   textmodels_ref lts-model DB LANGUAGE ACCENT < words   the same from the network itself,
//                                                          never from the model's memo
//   textmodels_ref lts-side DB LANGUAGE ACCENT < words    the same from the network, the words
//                                                          run side by side, 32 at a time
//   textmodels_ref lts-ahead DB LANGUAGE ACCENT < words   the channel, told every word ahead
//   textmodels_ref diacritics DB LANGUAGE REGION < phrases  prints the restored words of each
//                                                          phrase, blank-separated ("-" for a
//                                                          word the model gave back nothing for)
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "textmodels/io_archive.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"
#include "textmodels/tp_dnnlts.h"

int main(int argc, char **argv) {
  const std::string mode = argc == 5 ? argv[1] : "";
  if (mode != "lts" && mode != "lts-model" && mode != "lts-side" && mode != "lts-ahead" && mode != "diacritics") {
    std::fprintf(stderr,
                 "usage: textmodels_ref lts|lts-model|lts-side|lts-ahead|diacritics DB LANGUAGE ACCENT-OR-REGION"
                 " < lines\n");
    return 2;
  }
  qn::io::Archive archive{std::string(argv[2])};
  if (mode == "lts-model" || mode == "lts-side") {
    std::unique_ptr<qn::tp::DNNLTS_Parameters> model;
    try {
      model = std::make_unique<qn::tp::DNNLTS_Parameters>(archive, std::string(argv[3]) + ":" + argv[4], nullptr);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "textmodels_ref: no lts model in %s: %s\n", argv[2], e.what());
      return 1;
    }
    qn::tp::DNNLTS_Runner runner(*model);
    std::string line;
    if (mode == "lts-model") {
      while (std::getline(std::cin, line))
        std::cout << line << '\t' << runner.pronounce(qn::gen::UnicodeString(line)) << '\n';
      return std::cout.good() ? 0 : 1;
    }
    std::vector<std::string> lines;
    while (std::getline(std::cin, line)) lines.push_back(line);
    for (size_t q0 = 0; q0 < lines.size(); q0 += 32) {
      std::vector<qn::gen::UnicodeString> words;
      for (size_t q = q0; q < lines.size() && q < q0 + 32; ++q) words.emplace_back(lines[q]);
      std::vector<std::string> prons = runner.pronounce_all(words);
      for (size_t q = 0; q < words.size(); ++q) std::cout << lines[q0 + q] << '\t' << prons[q] << '\n';
    }
    return std::cout.good() ? 0 : 1;
  }
  qn::tp::TPData data;
  data.load_all(archive);
  qn::tp::Channel channel;
  channel.set_data(data);
  if (mode != "diacritics" ? channel.lts().empty() : channel.diacritics().empty()) {
    std::fprintf(stderr, "textmodels_ref: no %s model in %s\n", mode == "diacritics" ? "diacritics" : "lts",
                 argv[2]);
    return 1;
  }
  qn::gen::Asset asset(argv[3], "", argv[4], "");
  std::string line;
  if (mode == "lts-ahead") {
    std::vector<std::string> lines;
    std::vector<qn::gen::UnicodeString> words;
    while (std::getline(std::cin, line)) {
      lines.push_back(line);
      words.emplace_back(line);
    }
    channel.lts().prefetch(argv[3], argv[4], words);
    for (const std::string &l : lines)
      std::cout << l << '\t' << channel.lts().pronounce(argv[3], argv[4], qn::gen::UnicodeString(l)) << '\n';
    return std::cout.good() ? 0 : 1;
  }
  while (std::getline(std::cin, line)) {
    if (mode == "lts") {
      std::cout << line << '\t' << channel.lts().pronounce(argv[3], argv[4], qn::gen::UnicodeString(line)) << '\n';
      continue;
    }
    auto &d = channel.diacritics();
    std::istringstream words(line);
    std::string w;
    size_t n = 0;
    d.start_phrase(asset);
    while (words >> w) {
      d.add_word(asset, qn::gen::UnicodeString(w));
      ++n;
    }
    d.finish_phrase(asset);
    for (size_t i = 0; i < n; ++i) {
      qn::gen::UnicodeString out(qn::gen::unicode::NFC);
      qn::gen::UnicodeString got;
      bool ok = d.next_word(asset, got);
      if (ok) out = qn::gen::UnicodeString(got, qn::gen::unicode::NFC);
      std::cout << (i ? " " : "") << (ok ? out.c_str() : "-");
    }
    std::cout << '\n';
  }
  return std::cout.good() ? 0 : 1;
}
