// Prints the markup that the host's text encoding makes of its argument, closed with "</doc>" as
// generation closes it, for the check that text processing reads it (encoding_markup.cmake).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/qn6_text_encoding.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: encode_markup TEXT\n");
    return 2;
  }
  std::optional<qn::gen::platform::String> text = qn::gen::platform::String::from_utf8(std::string(argv[1]));
  if (!text) return 2;
  QN6SpeechSettings settings;
  QN6AppleTextQueue queue;
  QN6TextEncoder(settings, queue).encodeText(*text);
  while (char *piece = queue.pop()) {
    std::fputs(piece, stdout);
    std::free(piece);
  }
  std::fputs("</doc>", stdout);
  return 0;
}
