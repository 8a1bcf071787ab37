// Normalisation of text that is already in normal form (the common case: copied through the
// quick check), of decomposed Latin text that must be recomposed, of Hangul, and a comparison
// with utf8proc on the same inputs.
#include <benchmark/benchmark.h>
#include <utf8proc.h>

#include <cstdlib>
#include <string>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_utf8_normalise.h"

namespace {

std::string repeat(const std::string &piece, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += piece;
  return s;
}

const std::string &input(int kind) {
  static const std::string texts[] = {
      repeat("The quick brown fox jumps over the lazy dog. ", 16384),
      repeat("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65, na\xC3\xAFve caf\xC3\xA9. ", 16384),
      repeat("Cre\xCC\x80me bru\xCC\x82le\xCC\x81\x65, nai\xCC\x88ve cafe\xCC\x81. ", 16384),
      repeat("\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\xAC\xB8\xEC\x9E\xA5 ", 16384),
  };
  return texts[kind];
}

void BM_Composed(benchmark::State &state) {
  const std::string &text = input((int)state.range(0));
  QNTP_dystr *out = QNTP_dystr_new(NULL, (int64_t)text.size());
  for (auto _ : state) {
    int32_t len = (int32_t)text.size();
    benchmark::DoNotOptimize(QNTP_utf8_normalise_composed(text.data(), out, &len, 0, 1));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  QNTP_dystr_delete(out);
}

void BM_Decomposed(benchmark::State &state) {
  const std::string &text = input((int)state.range(0));
  QNTP_dystr *out = QNTP_dystr_new(NULL, (int64_t)text.size() * 2);
  for (auto _ : state) {
    int32_t len = (int32_t)text.size();
    benchmark::DoNotOptimize(QNTP_utf8_normalise_decomposed(text.data(), out, &len, 0, 1));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  QNTP_dystr_delete(out);
}

void BM_Utf8procNfc(benchmark::State &state) {
  const std::string &text = input((int)state.range(0));
  for (auto _ : state) {
    utf8proc_uint8_t *r = utf8proc_NFC((const utf8proc_uint8_t *)text.c_str());
    benchmark::DoNotOptimize(r);
    std::free(r);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// 0 ASCII, 1 precomposed Latin, 2 decomposed Latin, 3 Hangul syllables.
BENCHMARK(BM_Composed)->DenseRange(0, 3);
BENCHMARK(BM_Decomposed)->DenseRange(0, 3);
BENCHMARK(BM_Utf8procNfc)->DenseRange(0, 3);

}  // namespace
