// The pronunciation stage on arbitrary markup: the first byte picks the "lex" tag's type, its
// alphabet, a "jtag", a morpheme boundary and spelling; the rest is the markup phonemes, a NUL,
// then up to three words. Every word must come out with a "phonemes" attribute on a startend tag.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_logger.h"
#include "foundation/qntp_voidparray.h"
#include "tests/textdata/tpdb_fixture.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_pronounce.h"
#include "textproc/qntp_tpc.h"

namespace {

// Makes the letter trees in their stored form: the text form is parsed, then written into a string
// sized beforehand by QNTP_ccart_write_sz. Each tree is a lone leaf, so t, a and n give t, aa1 and
// n whatever letters surround them.
std::string stored_cart() {
  QNTP_ccart *m = QNTP_deserialise_ccart(
      "Number_Trees: 3\nLetter: t x 1 x 0\nT t\nLetter: a x 1 x 0\nT aa1\nLetter: n x 1 x 0\nT n\n");
  std::string out(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
  QNTP_ccart_write(m, &out[0], 0);
  QNTP_ccart_delete(m);
  return out;
}

// The constructor writes the file before loading it. Its lexicon lists just "ten" and "t", so
// other words must get their phonemes some other way.
struct Voice {
  tpdbtest::TempFile file{"pronfuzz"};
  QNTP_tpdb *db = nullptr;
  QNTP_tpc *c = nullptr;
  Voice() {
    tpdbtest::build(file.path,
                    {{"TPOBJ_LEXHASH:MAIN", "header\nten t_eh1_n compound_\nt t_iy1 entry_letter\n"},
                     {"TPOBJ_LEXMGR:DEFAULT", "main:0"},
                     {"TPOBJ_CCART:DEFAULT", stored_cart()},
                     {"TPOBJ_PHONESET:DEFAULT",
                      tpdbtest::read_file(std::string(QN_TEST_DATA_DIR) + "/phoneset/ipa_small.txt")}});
    db = QNTP_tpdb_new(nullptr);
    QNTP_logger_set_off(db->logger);
    QNTP_tpdb_load(db, file.c_str());
    c = QNTP_tpc_newtype(db, nullptr, 1, nullptr, QNTP_TPC_TYPE_BUILD);
    QNTP_logger_set_off(c->env.logger);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // Built on the first call and kept for later ones, which is why each input ends by clearing the
  // pool.
  static Voice voice;
  QNTP_tpc *c = voice.c;
  if (!c || !c->pronounce || !c->env.toxpool) abort();
  static const char *const kAlphabets[] = {nullptr, "ipa", "qndr", "x-other"};
  // Bits 0 to 2 give the tag type, folded into 0 to 4, bits 3 and 4 the alphabet, bit 5 the jtag
  // and bit 7 the spelling. So 0x2b means type 3, alphabet "ipa" and a jtag, without spelling.
  uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t nul = rest.find('\0');
  std::string phonemes = rest.substr(0, nul);
  // Without a NUL the whole rest is phonemes, and "ta" stands in so that there is still a word to
  // pronounce.
  std::string words = nul == std::string::npos ? "ta" : rest.substr(nul + 1);
  words = words.c_str();

  std::vector<std::string> parts;
  size_t at = 0;
  // An empty text still passes this test once, so there is at least one part to carry the lex tag.
  // A trailing blank also yields an empty part.
  while (parts.size() < 3 && at <= words.size()) {
    size_t blank = words.find(' ', at);
    parts.push_back(words.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
    if (blank == std::string::npos) break;
    at = blank + 1;
  }

  QNTP_toxspurt *spurt = QNTP_toxpool_spurt(c->env.toxpool);
  QNTP_voidparray *stream = QNTP_voidparray_new();
  QNTP_voidparray_add(stream, spurt);
  std::vector<QNTP_toxtoken *> tokens;
  for (size_t i = 0; i < parts.size(); ++i) {
    QNTP_toxtoken *t = QNTP_toxpool_token(c->env.toxpool);
    QNTP_toxtoken_setparent(t, spurt);
    QNTP_toxtoken_set(t, parts[i].c_str(), static_cast<int>(parts[i].size()));
    QNTP_toxtoken_set_norm(t, parts[i].c_str(), static_cast<int>(parts[i].size()));
    if (i == 0) {
      QNTP_toxtag *lex = QNTP_toxpool_tag(c->env.toxpool);
      QNTP_toxtag_init(lex, t, "lex", 3, (mode & 7u) % 5u);
      QNTP_toxtag_set_attrib(lex, "phonemes", -1, phonemes.c_str(), static_cast<int>(phonemes.size()));
      if (kAlphabets[(mode >> 3) & 3u]) QNTP_toxtag_set_attrib(lex, "phoneset", -1, kAlphabets[(mode >> 3) & 3u], -1);
      if (mode & 0x80u) QNTP_toxtag_set_attrib(lex, "lts", -1, "spell", -1);
      QNTP_toxtoken_addtag(t, lex);
      if (mode & 0x20u) {
        QNTP_toxtag *j = QNTP_toxpool_tag(c->env.toxpool);
        QNTP_toxtag_init(j, t, "jtag", 4, QNTP_TAGTYPE_STARTEND);
        QNTP_toxtoken_addtag(t, j);
      }
      if (mode & 0x40u) QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_HOMOGRAPH, 1);
    }
    QNTP_toxspurt_add(spurt, t);
    tokens.push_back(t);
  }
  if (QNTP_pronounce_process(c->pronounce, stream, 1) != c->pronounce->output) abort();
  for (QNTP_toxtoken *t : tokens) {
    const char *norm = QNTP_toxtoken_getnorm(t);
    // Empty parts have nothing to pronounce and are exempt from the check.
    if (!norm || !*norm) continue;
    // Just the first token was given a lex tag, so on the others the stage must have added it. The
    // first one's must end as startend even if it went in with another type.
    QNTP_toxtag *lex = QNTP_toxtoken_gettag(t, "lex");
    if (!lex || !QNTP_toxtag_val(lex, "phonemes") || QNTP_toxtag_type(lex) != QNTP_TAGTYPE_STARTEND)
      abort();
  }
  QNTP_voidparray_delete(stream);
  QNTP_toxpool_clear(c->env.toxpool);
  return 0;
}
