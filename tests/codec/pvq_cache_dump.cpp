// Writes, for the mode of every rate the store uses, each pulse-cache entry: the band size N,
// the largest pseudo-pulse count K and the cost bytes, and the V(N, k) counts the codec computes
// for those k, for tests/ref/codec_pvq_count.py to check against exact big-integer counts.
#include <cstdio>
#include <set>
#include <vector>

#include "codec/quenlt_cwrs.h"
#include "codec/quenlt_mode.h"
#include "codec/quenlt_rate.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *out = std::fopen(argv[1], "w");
  if (!out) return 1;
  const int rates[][2] = {{8000, 160}, {16000, 320}, {22050, 480}, {32000, 640}, {44100, 864}, {48000, 960}};
  for (const auto &rf : rates) {
    int err = 0;
    QUENLTMode *m = quenlt_mode_compute(rf[0], rf[1], &err);
    if (!m) return 1;
    std::set<int> seen;
    for (int r = 0; r <= m->maxLM + 1; ++r) {
      for (int j = 0; j < m->nbEBands; ++j) {
        const int idx = m->cache.index[r * m->nbEBands + j];
        const int N = (m->eBands[j + 1] - m->eBands[j]) << r >> 1;
        if (idx < 0 || !seen.insert(idx).second) continue;
        const unsigned char *row = m->cache.bits + idx;
        std::fprintf(out, "%d %d %d", rf[0], N, row[0]);
        for (int k = 1; k <= row[0]; ++k) {
          const int pulses = quenlt_get_pulses(k);
          std::vector<uint32_t> u(pulses + 2);
          const uint32_t v =
              N == 1 ? 2u : ncwrs_urow(static_cast<unsigned>(N), static_cast<unsigned>(pulses), u.data());
          std::fprintf(out, " %d:%d:%u", pulses, row[k], v);
        }
        std::fprintf(out, "\n");
      }
    }
    quenlt_mode_free(m);
  }
  std::fclose(out);
  return 0;
}
