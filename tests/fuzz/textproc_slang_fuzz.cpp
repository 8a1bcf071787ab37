// Play-language transforms and homograph entry texts on arbitrary bytes: the first byte picks
// the accent and the transform, the rest is the word's syllabified pronunciation and, read again,
// an entry text of the homograph table. Every parse must stay within its tables and every
// rewriting within its limit.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_homtagger.h"
#include "textproc/qntp_slang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const char *const kAccents[] = {"ga", "rp", "sc", "ie", "ca", "hd", "fr", "it", "zz"};
  static const char *const kSlangs[] = {"piglatin", "ubbidubbi", "gibberish", "other"};
  const char *accent = kAccents[data[0] % 9];
  const char *slang = kSlangs[(data[0] / 9) % 4];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text = text.c_str();  // up to the first NUL, as an attribute value would be

  QNTP_spron sp;
  if (QNTP_spron_fill(&sp, text.c_str())) {
    if (sp.nsyls > QNTP_SPRON_MAX_SYLS || sp.nphones > QNTP_SPRON_MAX_PHONES) abort();
    for (int32_t i = 0; i < sp.nphones; ++i)
      if (sp.phone_start[i] < 0 || sp.phone_len[i] < 1 ||
          static_cast<size_t>(sp.phone_start[i] + sp.phone_len[i]) > text.size())
        abort();
  }

  QNTP_toxpool *pool = QNTP_toxpool_new(1, 1, 2);
  QNTP_toxtoken *token = QNTP_toxpool_token(pool);
  QNTP_toxtoken_setparent(token, pool);
  QNTP_toxtag *lex = QNTP_toxpool_tag(pool);
  QNTP_toxtag_init(lex, token, "lex", 3, QNTP_TAGTYPE_STARTEND);
  QNTP_toxtag_set_attrib(lex, "spron", 5, text.c_str(), static_cast<int>(text.size()));
  QNTP_toxtoken_addtag(token, lex);
  if (QNTP_slang(accent, slang, token)) {
    const char *out = QNTP_toxtag_val(lex, "spron");
    const char *phonemes = QNTP_toxtag_val(lex, "phonemes");
    if (!out || !phonemes || std::strlen(out) > 255 || std::strlen(phonemes) > 3 * 255) abort();
  }
  QNTP_toxpool_delete(pool);

  int32_t namelen = -1, nsplits = -1, splits[QNTP_HOMTAGGER_MAX_SPLITS];
  int jp = 0, jn = 0;
  const char *name = QNTP_homtagger_unpack_homtag(text.data(), static_cast<int32_t>(text.size()), &namelen,
                                                  &jp, &jn, &nsplits, splits);
  if (!name || name < text.data() || namelen < 0 ||
      name + namelen > text.data() + text.size() || nsplits < 0 || nsplits > QNTP_HOMTAGGER_MAX_SPLITS)
    abort();
  return 0;
}
