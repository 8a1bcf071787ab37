// The cost-function manager's part of a voice image, read against a small feature architecture:
// whatever the bytes, the reader reads nothing past them, and a manager it accepts can compute
// its target and join costs on vectors of the architecture's widths, writes an image of the size
// it reports and reads that image back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_unitsel_parts.h"

namespace {

QNDR_voice *make_voice() {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  QNDR_voice_set_parts(v, QNDR_unitsel_parts());
  const int32_t values[7] = {0, 0, 0, 0, 0, 0, 0};
  for (const char *p : {"pau", "t", "uw", "k", "ih", "ax", "n", "s", "ae"})
    QNDR_voice_set_phone(v, p, "", "", "", 0, values);
  QNDR_voice_finalise_model(v);
  QNDR_featmgr_add_featmgr(v, 8);
  const char *kinds[] = {"phone", "phone", "", "", "", "", "", ""};
  const char *names[] = {"p1", "p2", "durp2", "f0dh2", "nrgp2", "lsfp1", "lsfp2", "srcs"};
  for (int i = 0; i < 8; ++i) QNDR_featmgr_set_feat(v, names[i], -1, kinds[i], -1, 2);
  QNDR_voice_finalise_features(v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static QNDR_voice *voice = make_voice();
  std::vector<uint32_t> words(size / 4 + 1);
  if (size) std::memcpy(words.data(), data, size);
  const char *img = reinterpret_cast<const char *>(words.data());
  uint64_t used = 0;
  QNDR_cfmgr *m = QNDR_cfmgr_new_const(voice, img, size, &used);
  if (!m) return 0;
  if (used > size) abort();
  std::vector<int32_t> target(static_cast<size_t>(QNDR_featmgr_runwidth(voice)), 7);
  std::vector<int32_t> token(static_cast<size_t>(QNDR_featmgr_width(voice)), -3);
  std::vector<float> w(m->intw, m->intw + m->count);
  std::vector<int32_t> p(m->params, m->params + m->nparams);
  QNDR_cfmgr_tgt_cost(m, nullptr, 1, target.data(), token.data(), w.data(), p.data());
  QNDR_cfmgr_join_cost(m, token.data(), token.data(), w.data(), p.data(), 1e9f, 0);
  std::vector<uint32_t> out(QNDR_cfmgr_data_sz(m) / 4 + 1);
  char *at = reinterpret_cast<char *>(out.data());
  if (QNDR_cfmgr_fill_data(m, at) != at + QNDR_cfmgr_data_sz(m)) abort();
  QNDR_cfmgr *again = QNDR_cfmgr_new_const(voice, at, QNDR_cfmgr_data_sz(m), nullptr);
  if (!again || again->count != m->count) abort();
  QNDR_cfmgr_delete(again);
  QNDR_cfmgr_delete(m);
  return 0;
}
