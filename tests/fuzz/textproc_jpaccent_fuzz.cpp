// The accent stage under rule tables from outside bytes: the input holds the compound, accent and
// number tables in their text form ("pattern replacement" lines), separated by NUL bytes, and
// they run over a spurt of words with every kind of accent data (joined, after a strong break,
// without atype, with accent-connection alternatives).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_jpaccent.h"

namespace {

struct Word {
  const char *norm, *pos, *phonemes, *atype, *mora, *acon, *aconr;
  bool joined, strong;
};

// Several rows are odd by design: an accent position of 7 or -3, a mora count that is no number, a
// number too large for 32 bits, phonemes with repeated spaces and a tab, and alternatives made of
// separators alone.
const Word kWords[] = {
    {"neko", "meishi-futsuu-ippan", "n e1 k o0", "1", "2", "meishi%F2@1/C1", "F2", false, false},
    {"sama", "setsubi", "s a0 m a0", "0", "2", "meishi-sahen%F2@2/meishi%F2@0", "F2", true, false},
    {"no", "joshi", "n o0", "0", "1", nullptr, "*", false, true},
    {"ni", "suushi", "n i1", "", "1", "%@99999999999/x", "*", false, false},
    {"hon", "josuushi", "h o0 Q n n x", "7", "x", "@", "", true, false},
    {"aa", "kandoushi", "a1   a2\t", "-3", "2", "/", "*", true, false},
};

// The tables are only borrowed: the stage is deleted here, but the caller frees them afterwards.
void run(const QNTP_hashstrarray *compound, const QNTP_hashstrarray *accent,
         const QNTP_hashstrarray *numbers) {
  QNTP_tpenv channel;
  std::memset(&channel, 0, sizeof channel);
  char jobid[] = "fuzz";
  channel.jobid = jobid;
  channel.toxpool = QNTP_toxpool_new(2, 8, 8);
  QNTP_jpaccent *stage = QNTP_jpaccent_new(&channel);
  QNTP_jpaccent_set_tables(stage, compound, accent, numbers);
  QNTP_voidparray *spurts = QNTP_voidparray_new();
  QNTP_toxspurt *s = QNTP_toxpool_spurt(channel.toxpool);
  QNTP_toxspurt_clear(s);
  QNTP_toxspurt_setparent(s, spurts);
  // Attaches the tag before returning it, and the callers set the attributes afterwards. This
  // relies on the token holding the tag itself, not a copy of it.
  auto tag = [&](QNTP_toxtoken *t, const char *name) {
    QNTP_toxtag *g = QNTP_toxpool_tag(channel.toxpool);
    QNTP_toxtag_clear(g);
    QNTP_toxtag_init(g, t, name, -1, QNTP_TAGTYPE_STARTEND);
    QNTP_toxtoken_addtag(t, g);
    return g;
  };
  for (const Word &w : kWords) {
    QNTP_toxtoken *t = QNTP_toxpool_token(channel.toxpool);
    QNTP_toxtoken_clear(t);
    QNTP_toxtoken_setparent(t, spurts);
    QNTP_toxtoken_set(t, w.norm, -1);
    QNTP_toxtoken_set_norm(t, w.norm, -1);
    QNTP_toxtoken_setpos(t, w.pos, -1, "", 0);
    QNTP_toxtag_set_attrib(tag(t, "lex"), "phonemes", -1, w.phonemes, -1);
    QNTP_toxtag *j = tag(t, "jtag");
    // A null entry leaves the attribute out altogether, which is a different case from the empty
    // or bare-separator values in other rows.
    if (w.acon) QNTP_toxtag_set_attrib(j, "acon", -1, w.acon, -1);
    QNTP_toxtag_set_attrib(j, "aconr", -1, w.aconr, -1);
    // An empty atype in the table means no attribute at all, as for the word "ni", so the stage
    // has to cope with its absence.
    if (w.atype[0]) QNTP_toxtag_set_attrib(j, "atype", -1, w.atype, -1);
    QNTP_toxtag_set_attrib(j, "mora", -1, w.mora, -1);
    if (w.strong) QNTP_toxtag_set_attrib(tag(t, "break"), "type", -1, "4", -1);
    // The join with the word before is carried by the homograph feature of the token, not by a
    // tag.
    QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_HOMOGRAPH, w.joined ? 1 : 0);
    QNTP_toxspurt_add(s, t);
  }
  QNTP_voidparray_add(spurts, s);
  // Twice: the second pass starts from what the first left (atypes, joins, marks).
  QNTP_jpaccent_process(stage, spurts, 0);
  QNTP_jpaccent_process(stage, spurts, 1);
  // The stage goes first, then the list, and the pool last, because the list points at spurts that
  // belong to the pool.
  QNTP_jpaccent_delete(stage);
  QNTP_voidparray_delete(spurts);
  QNTP_toxpool_delete(channel.toxpool);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<QNTP_hashstrarray *> tables;
  size_t at = 0;
  // Always makes three tables, with empty text for parts that are missing. For "a 1", NUL, "b 2"
  // (7 bytes) the first part ends at 3 and the next starts at 4; no further NUL is found, so at
  // becomes 8, past the size, and the third part is empty.
  for (int k = 0; k < 3; ++k) {
    size_t end = text.find('\0', at);
    // The test on at is needed because substr throws for a start beyond the size. A start equal to
    // the size is allowed and gives an empty part, as when the input ends in a NUL.
    std::string part = at <= text.size() ? text.substr(at, end == std::string::npos ? std::string::npos : end - at) : "";
    tables.push_back(QNTP_deserialise_hashstrarray(part.c_str()));
    at = end == std::string::npos ? text.size() + 1 : end + 1;
  }
  run(tables[0], tables[1], tables[2]);
  for (QNTP_hashstrarray *t : tables) QNTP_hashstrarray_delete(t);
  return 0;
}
