// Letter-to-sound models arrive inside voice images. Whatever the bytes, a model or a manager
// read over them reads nothing past them, says it is no larger than they are, writes an image
// that reads back to the same size, and spells words (well formed or not) without reading
// outside the model or the word.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "voice/qndr_lexmgr.h"
#include "voice/qndr_ltsmgr.h"

namespace {

const int32_t kSyllabic[7] = {1, 0, 0, 0, 0, 0, 0};

template <class T, class Size, class Fill, class Read, class Free>
void round_trip(const T *obj, size_t size, Size sz_of, Fill fill, Read read, Free release) {
  uint64_t sz = sz_of(obj);
  if (sz > size) abort();
  std::unique_ptr<uint32_t[]> out(new uint32_t[sz / 4 + 1]);
  char *o = reinterpret_cast<char *>(out.get());
  if (fill(obj, o) != o + sz) abort();
  T *again = read(o, sz);
  if (!again || sz_of(again) != sz) abort();
  release(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint32_t[]> block(new uint32_t[size / 4 + 1]);
  char *img = reinterpret_cast<char *>(block.get());
  if (size) std::memcpy(img, data, size);

  if (QNDR_lts *m = QNDR_lts_new_const(img, size)) {
    round_trip(m, size, QNDR_lts_data_sz, QNDR_lts_fill_data, QNDR_lts_new_const,
               QNDR_lts_delete);
    QNDR_lts_delete(m);
  }
  QNDR_ltsmgr *mgr = QNDR_ltsmgr_new_const(img, size);
  if (!mgr) return 0;
  round_trip(mgr, size, QNDR_ltsmgr_data_sz, QNDR_ltsmgr_fill_data, QNDR_ltsmgr_new_const,
             QNDR_ltsmgr_delete);
  QNDR_voice *v = QNDR_voice_new_empty(0);
  for (const char *p : {"a", "b", "k", "e"}) QNDR_voice_set_phone(v, p, "", "", "", 0, kSyllabic);
  QNDR_lexmgr_add_lexmgr(v);
  QNDR_lexicon *l = QNDR_lexmgr_add_lexicon_back(v, "words", -1);
  QNDR_lexicon_add_entry(l, "abcab", -1, "default", -1, "x y", -1, 1, 3);
  v->ltsmgr = mgr;
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  QNDR_lts_search *s = QNDR_lts_search_new(1);
  s->lex_weight = s->frag_weight = 1;
  std::string raw(reinterpret_cast<const char *>(data), size < 24 ? size : 24);
  for (const std::string &w : {std::string("abc"), std::string("cab"), std::string("abcabc"), raw}) {
    for (int model = 0; model < 2; ++model) {
      // A manager without models answers 0; one with a model always spells.
      int ok = QNDR_ltsmgr_search(v, model ? "" : "main", -1, r, s, w.data(),
                                  static_cast<int32_t>(w.size()));
      if (ok != (mgr->models[0] != nullptr)) abort();
      const char *res = QNDR_lts_search_result(s);
      if (std::strlen(res) != static_cast<size_t>(s->len)) abort();
    }
  }
  QNDR_lts_search_delete(s);
  QNDR_lexicon_search_delete(r);
  QNDR_voice_delete(v);
  return 0;
}
