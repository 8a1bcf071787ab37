// Voice lexicons arrive inside voice images. Whatever the bytes, a lexicon or a manager read over
// them reads nothing past them, says it is no larger than they are, writes back exactly the bytes
// it was read from, and answers lookups of its own words with texts that lie in the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/qntp_char.h"
#include "voice/qndr_lexicon.h"
#include "voice/qndr_lexmgr.h"

namespace {

bool inside(const char *p, const char *img, size_t size) {
  return p == QNTP_EMPTY_STRING || (p >= img && p < img + size);
}

void check_lexicon(const QNDR_lexicon *l, const char *img, size_t size) {
  uint64_t sz = QNDR_lexicon_data_sz(l);
  if (sz > size || sz % 4) abort();
  std::vector<char> out(sz + 1);
  if (QNDR_lexicon_fill_data(l, out.data()) != out.data() + sz) abort();
  if (memcmp(out.data(), l->image, sz) != 0) abort();
  QNDR_lexicon_search *r = QNDR_lexicon_search_new();
  for (int32_t i = 0; i < QNDR_lexicon_sz(l) && i < 64; ++i) {
    const char *kind = QNTP_dict_lookup_index(l->kinds, static_cast<int32_t>(
                                                          QNDR_lexicon_u32(l->kind_ids, i)));
    int hit = QNDR_lexicon_lookup(l, r, l->words[i], -1, kind, -1);
    if (hit && (!inside(r->word, img, size) || !inside(r->pron, img, size))) abort();
    QNDR_lexicon_lookup(l, r, l->words[i], -1, nullptr, 0);
  }
  QNDR_lexicon_search_delete(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exactly sized, aligned copy, so that an overread meets the end of the block.
  std::unique_ptr<uint32_t[]> block(new uint32_t[size / 4 + 1]);
  char *img = reinterpret_cast<char *>(block.get());
  if (size) std::memcpy(img, data, size);

  if (QNDR_lexicon *l = QNDR_lexicon_new_const(img, size)) {
    check_lexicon(l, img, size);
    QNDR_lexicon_delete(l);
  }
  if (QNDR_lexmgr *m = QNDR_lexmgr_new_const(img, size)) {
    uint64_t sz = QNDR_lexmgr_data_sz(m);
    if (sz > size) abort();
    std::vector<char> out(sz);
    if (QNDR_lexmgr_fill_data(m, out.data()) != out.data() + sz) abort();
    if (memcmp(out.data(), img, sz) != 0) abort();
    for (const QNDR_lexicon *l = m->first; l; l = l->next) check_lexicon(l, img, size);
    QNDR_lexmgr_delete(m);
  }
  return 0;
}
