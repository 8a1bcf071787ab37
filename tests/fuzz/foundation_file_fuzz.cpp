// The stored-value readers on arbitrary bytes: short texts one after another, integer and double
// runs whose count comes from the file itself (bounded by the bytes left, as container readers do),
// in both byte orders, and line reading. None may read or write outside what it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::string &scratch() {
  static const qntest::TempFile file("fuzz_file");
  return file.path;
}

template <typename T>
void read_counted_run(FILE *f, int swap, int32_t (*reader)(FILE *, T *, int32_t, int)) {
  int32_t count = 0;
  if (QNTP_int_read(f, &count, 1, swap) != 1) return;
  int64_t left = QNTP_file_bytes_left(f);
  if (count < 0 || left < 0 || static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T)) > left) return;
  std::vector<T> dst(static_cast<size_t>(count) + 1);
  int32_t got = reader(f, dst.data(), count, swap);
  if (got < 0 || got > count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = scratch();
  if (!fuzzsupport::write_bytes(path, data, size)) return 0;

  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  char text[256];
  int32_t len = 0;
  for (int k = 0; k < 64; ++k) {
    int32_t items = QNTP_char255_read(f, text, &len);
    if (items == 0) break;
    if (len < 0 || len > 255 || items > 1 + len || std::strlen(text) > static_cast<size_t>(len)) std::abort();
    if (items < 1 + len) break;
  }
  for (int swap = 0; swap < 2; ++swap) {
    std::rewind(f);
    read_counted_run<int32_t>(f, swap, QNTP_int_read);
    std::rewind(f);
    read_counted_run<double>(f, swap, QNTP_double_read);
  }
  std::rewind(f);
  char line[17];
  size_t total = 0;
  for (int k = 0; k < 4096; ++k) {
    QNTP_fgets(line, sizeof line, f);
    size_t l = std::strlen(line);
    if (l >= sizeof line) std::abort();
    if (l == 0 && std::feof(f)) break;
    total += l;
    if (total > size + 16 * 4096) std::abort();
  }
  std::fclose(f);

  char *whole = QNTP_read_file_to_str(path.c_str());
  if (whole) {
    if (size > 0 && std::memcmp(whole, data, size) != 0) std::abort();
    if (whole[size] != '\0') std::abort();
    QNTP_free(whole);
  }
  std::remove(path.c_str());
  return 0;
}
