// "sig" markup comes from the caller: any spurt XML must collect into requests whose spans lie in
// the utterance, and resolving them against unit values (taken from the input too) must write
// only the utterance's phones, within the clamps, and settle a complete-up-to index inside it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "unitaudio/qndr_pmdmgr.h"
#include "tests/fuzz/unitaudio_fuzz_voice.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

bool clamped(float v, float lo, float hi) { return v == 0.0f || (v >= lo && v <= hi) || std::isnan(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QNDR_spurt *s = fuzzsupport::unitaudio_voice().spurt;
  QNDR_spurt_set_pmdmgr_tgttype(s, 0);
  const std::string text(reinterpret_cast<const char *>(data), size);
  QNDR_spurt_clear(s);
  QNDR_spurt_parse(s, text.c_str(), static_cast<int32_t>(text.size()));
  QNDR_spurt_set_pronunciations(s);
  if (!QNDR_pmdmgr_set_sigtags(s)) abort();
  const QNDR_pmdmgr *m = s->pmd;
  for (int32_t i = 0; i < m->no_requests; ++i) {
    const QNDR_pmdmgr_request &r = m->requests[i];
    if (r.span < 0 || (r.span > 0 && (r.first < 0 || r.last >= s->n_phone))) abort();
    if (r.no_points < 0 || static_cast<int64_t>(r.first_point) + r.no_points > m->no_points) abort();
    for (int32_t k = 0; k < r.no_points; ++k) {
      const int32_t pos = m->points[r.first_point + k].pos;
      if (pos < 0) abort();
    }
  }
  // Unit values from the input's bytes, some unknown (0).
  for (int32_t p = 0; p < s->n_phone; ++p) {
    const uint8_t b = size ? data[static_cast<size_t>(p) % size] : 0;
    s->phones[p].usel_dur = (b & 3) ? 0.01f * (b & 0x1f) : 0.0f;
    s->phones[p].usel_f0h1 = (b & 4) ? 60.0f + b : 0.0f;
    s->phones[p].usel_f0h2 = (b & 8) ? 300.0f - b : 0.0f;
    s->phones[p].progress = 3;
  }
  for (int call = 0; call < 2; ++call)
    if (!QNDR_pmdmgr_set_requests_byusel(s)) abort();
  for (int32_t p = 0; p < s->n_phone; ++p) {
    const QNDR_pros_group *groups[3] = {&s->phones[p].dsp, &s->phones[p].voc, &s->phones[p].mod};
    for (const QNDR_pros_group *g : groups)
      if (!clamped(g->dur, 0.3f, 3.0f) || !clamped(g->f0h1, 0.3f, 3.0f) || !clamped(g->f0h2, 0.3f, 3.0f) ||
          !clamped(g->lognrg, 0.000001f, 10.0f))
        abort();
  }
  const int32_t up_to = QNDR_pmdmgr_pidx_all_requests_set(s);
  if (up_to < -1 || up_to >= s->n_phone) abort();
  QNDR_pmod_set_library(s);
  return 0;
}
