// PLS documents from outside, read with a small IPA phone set as the converting alphabet.
#include <cstdint>
#include <string>

#include "textdata/qntp_pls.h"

namespace {

const char kSet[] =
    "VERSION 1\nNR_NAMES 1\nipa\nNR_FEATURES 8\nvowel\nbasephone\nbreaking symbol\nsyllable break\n"
    "stress marker\nprimary stress\nsecondary stress\nnasal\n"
    "NR_PHONES 3\na p c00000000000000000000000 aa 0 0\nt p 400000000000000000000000 t 0 0\n"
    "t\xca\x83 p 400000000000000000000000 ch 0 0\n"
    "NR_MODIFIERS 2\ne\xcb\x88 m 2C0000000000000000000000 1\ne. m 300000000000000000000000 1\n"
    "NR_QUESTIONS 1\n800000000000000000000000 aa t\nNR_STRESSES 1\n04 00 00 00 1\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The reader and its phone set are built once and serve every later run, so only the lexicon
  // made from each document is freed below. Anything a document leaves behind in the reader is
  // still there for the next one.
  static QNTP_pls *pls = [] {
    QNTP_pls *p = QNTP_pls_new();
    QNTP_phoneset *set = QNTP_phoneset_new();
    QNTP_phoneset_load_file(set, kSet);
    QNTP_pls_addphoneset(p, set, 1);
    return p;
  }();
  // The loader gets a C string, so the document ends at the first NUL of the input.
  std::string text(reinterpret_cast<const char *>(data), size);
  QNTP_lexhash *lex = QNTP_pls_load_pls(pls, text.c_str());
  if (lex) QNTP_lexhash_lookup(lex, "chat", "noun");
  QNTP_lexhash_delete(lex);
  return 0;
}
