// The runtime's side of the neural letter-to-sound checks (tests/ref/lts_numpy.py): loads the
// models of a data base as a voice's channel does (archive, model data, text-model channel) and
// pronounces the words of the standard input, one per line, printing "word TAB phones".
//
//   lts_ref DB LANGUAGE ACCENT
#include <cstdio>
#include <iostream>
#include <string>

#include "textmodels/io_archive.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lts_ref DB LANGUAGE ACCENT < words\n");
    return 2;
  }
  qn::io::Archive archive{std::string(argv[1])};
  qn::tp::TPData data;
  data.load_all(archive);
  qn::tp::Channel channel;
  channel.set_data(data);
  if (channel.lts().empty()) {
    std::fprintf(stderr, "lts_ref: no letter-to-sound model in %s\n", argv[1]);
    return 1;
  }
  std::string word;
  while (std::getline(std::cin, word)) {
    std::string pron = channel.lts().pronounce(argv[2], argv[3], qn::gen::UnicodeString(word));
    std::cout << word << '\t' << pron << '\n';
  }
  return std::cout.good() ? 0 : 1;
}
