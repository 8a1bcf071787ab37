// Float tables carry a network's parameters inside data base objects, used in place once read:
// outside bytes read in both byte orders, copied and adopted, every array walked to its padding
// and the table written again, which must give back the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dnn/qndnn_f32table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (int swap = 0; swap < 2; ++swap) {
    QNDNN_f32table *t = QNDNN_f32table_read(data, size, swap);
    // Adopted, the bytes are the table's until it goes; a refused table leaves them alone.
    void *mine = std::aligned_alloc(64, size ? (size + 63) / 64 * 64 : 64);
    if (size) std::memcpy(mine, data, size);
    QNDNN_f32table *a = QNDNN_f32table_adopt(mine, size, swap, [](void *p) { std::free(p); }, mine);
    if (!a) std::free(mine);
    if ((t == nullptr) != (a == nullptr)) abort();
    if (!t) continue;
    uint32_t n = QNDNN_f32table_sz(t);
    if (n == 0 || n != QNDNN_f32table_sz(a)) abort();
    std::vector<const char *> names(n);
    std::vector<const float *> values(n);
    std::vector<uint64_t> counts(n);
    for (uint32_t i = 0; i < n; ++i) {
      names[i] = QNDNN_f32table_key(t, i);
      values[i] = QNDNN_f32table_values(t, i, &counts[i]);
      if (!names[i] || !values[i] || counts[i] == 0) abort();
      // The padding to a block of 16 floats is there and holds zeros.
      uint64_t padded = (counts[i] + 15) / 16 * 16;
      volatile float sum = 0;
      for (uint64_t k = 0; k < padded; ++k) sum = sum + values[i][k];
      for (uint64_t k = counts[i]; k < padded; ++k)
        if (values[i][k] != 0.0f) abort();
      uint64_t c = 0;
      if (QNDNN_f32table_lookup(t, names[i], &c) != values[i] || c != counts[i]) abort();
    }
    if (!swap) {
      std::vector<uint8_t> out(QNDNN_f32table_write(names.data(), values.data(), counts.data(), n, nullptr));
      QNDNN_f32table_write(names.data(), values.data(), counts.data(), n, out.data());
      if (out.size() != size || std::memcmp(out.data(), data, size) != 0) abort();
    }
    QNDNN_f32table_delete(t);
    QNDNN_f32table_delete(a);
  }
  return 0;
}
