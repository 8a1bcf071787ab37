// Lexicon texts from outside: a user lexicon file (as it is and checked against a small phone
// set, its refusals reported), a text lexicon object and a manager object from the same bytes,
// each looked up afterwards.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/common/qn_test_files.h"
#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_lexhash.h"
#include "textdata/qntp_lexmgr.h"

namespace {

// Tries at most the first seven words of the lexicon, counting from index 1, then asks for the
// longest word at the start of the input text.
void probe(const QNTP_lexhash *lex, const std::string &text) {
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(16);
  for (uint32_t i = 1; i <= QNTP_lexhash_sz(lex) && i < 8; ++i) {
    const char *w = QNTP_dict_lookup_index(lex->words, static_cast<int32_t>(i));
    QNTP_lexhash_lookup(lex, w, "letter");
    // Only the first call names the word; the later ones pass null and carry on from the state
    // held in c, so c must be the same object throughout. The cap of 300 ends the loop even when a
    // lookup goes on giving results.
    for (int k = 0; k < 300 && QNTP_lexhashlkp_lookup(lex, c, k ? nullptr : w, nullptr); ++k) {
    }
  }
  // The length is handed over by address, so it needs a variable of its own; it starts at the text
  // size or 40, whichever is smaller.
  int32_t len = static_cast<int32_t>(text.size() < 40 ? text.size() : 40);
  QNTP_lexhash_longestword_lookup(lex, text.c_str(), &len);
  QNTP_complkp_lkp_delete(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  QNTP_lexhash *lex = nullptr;
  if (fuzzsupport::with_stream(bytes.data(), bytes.size(), [&](FILE *f) {
        // The size of the input also picks the limit argument: 9 bytes give -1, 10 bytes give 5.
        lex = QNTP_lexhash_loadcustom(f, size % 3 == 0 ? -1 : static_cast<int32_t>(size / 2));
      })) {
    probe(lex, bytes);
    QNTP_lexhash_delete(lex);
  }
  // The checked reader, with every refusal's message looked at.
  static QNTP_phoneset *phones = [] {
    // Loaded once and kept for the whole process, since each run's check structure points at it.
    QNTP_phoneset *set = QNTP_phoneset_new();
    std::string t = qntest::read_file(std::string(QN_TEST_DATA_DIR) + "/phoneset/ipa_small.txt");
    QNTP_phoneset_load_file(set, t.c_str());
    return set;
  }();
  QNTP_lexhash_check check{};
  check.phoneset = phones;
  check.path = "fuzz";
  size_t reported = 0;
  check.user = &reported;
  // Building a string from the message reads it up to its NUL, so a message that is not properly
  // ended shows up here. The user pointer carries the running total.
  check.report = [](void *user, const char *message) { *static_cast<size_t *>(user) += std::string(message).size(); };
  if (fuzzsupport::with_stream(bytes.data(), bytes.size(), [&](FILE *f) {
        lex = QNTP_lexhash_loaduser(f, size % 5 == 0 ? static_cast<int32_t>(size / 3) : -1, &check);
      })) {
    probe(lex, bytes);
    QNTP_lexhash_delete(lex);
  }
  std::string text(bytes.c_str());
  QNTP_lexhash *obj = QNTP_deserialise_lexhash(text.c_str());
  probe(obj, text);
  // The same text is read a second time because the manager may take this object over, while obj
  // stays separate for probing and for supplying the word looked up.
  QNTP_lexhash *own = QNTP_deserialise_lexhash(text.c_str());
  QNTP_lexmgr *m = QNTP_deserialise_lexmgr(text.c_str());
  if (m && QNTP_lexmgr_sz(m) > 0) {
    QNTP_voidparray_replace(m->lexicons, 0, own);
    // The slot is marked as owned to match the lexicon just put in it. Clearing own afterwards
    // hands the object over, so that the delete at the end does not free it a second time.
    QNTP_intarray_replace(m->kinds, 0, QNTP_LEXMGR_OWNED_TEXT);
    own = nullptr;
    QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(8);
    uint32_t n = 0;
    // The word points into the dictionary of obj, so obj has to outlive the manager lookups; it is
    // deleted last.
    const char *w = obj && QNTP_lexhash_sz(obj) ? QNTP_dict_lookup_index(obj->words, 1) : "a";
    for (int k = 0; k < 300 && QNTP_lexmgr_lookup(m, k ? nullptr : w, nullptr, nullptr, c, &n); ++k) {
    }
    QNTP_lexmgr_lookup(m, w, QNTP_strarray_idx(m->names, 0), "full", c, &n);
    int32_t len = -1;
    QNTP_lexmgr_longestword_lookup(m, text.c_str(), c, &len);
    QNTPPy_lexmgr_write(m, nullptr);
    QNTP_complkp_lkp_delete(c);
  }
  QNTP_lexhash_delete(own);
  QNTP_lexmgr_delete(m);
  QNTP_lexhash_delete(obj);
  return 0;
}
