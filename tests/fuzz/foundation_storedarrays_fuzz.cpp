// Every stored-array reader over the same bytes, from the start of the input, in both byte
// orders; whatever a reader accepts is then walked completely, so that texts used in place are
// checked to end inside their buffers.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_strcarray.h"

namespace {

// Being volatile, the sink forces every addition to be carried out. With an ordinary variable the
// compiler could drop the unused lengths, and with them the reads that expose an unterminated
// text.
volatile size_t g_sink;

void walk_packed(const QNTP_dystrarray *a) {
  uint32_t n = QNTP_dystrarray_sz(a);
  for (uint32_t i = 0; i < n; ++i) g_sink += std::strlen(QNTP_dystrarray_idx(a, i));
  // Reaches the texts a second way, stepping from one to the next until null, since the indexed
  // loop above does not exercise the stepping function.
  for (const char *t = QNTP_dystrarray_idx(a, 0); t; t = QNTP_dystrarray_next(a, t)) g_sink += std::strlen(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (int swap = 0; swap < 2; ++swap) {
    for (int kind = 0; kind < 5; ++kind) {
      // Opened anew for each kind, so every reader starts at byte 0. The "rb" mode never writes,
      // which makes casting away const acceptable. An empty input gets an empty temporary file,
      // because fmemopen may refuse a size of zero.
      FILE *f = size ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : std::tmpfile();
      if (!f) continue;
      switch (kind) {
        case 0: {
          QNTP_intarray *a = nullptr;
          if (QNTP_intarray_read(f, &a, swap)) g_sink += static_cast<size_t>(QNTP_intarray_sum(a));
          // Runs whether or not the read succeeded, so after a refusal it receives whatever the
          // reader left in the pointer, which is null if untouched. The other kinds follow the
          // same pattern.
          QNTP_intarray_delete(a);
          break;
        }
        case 1: {
          QNTP_doublearray *a = nullptr;
          if (QNTP_doublearray_read(f, &a, swap)) g_sink += QNTP_doublearray_sz(a);
          QNTP_doublearray_delete(a);
          break;
        }
        case 2: {
          QNTP_strarray *a = nullptr;
          if (QNTP_strarray_read(f, &a, swap))
            for (uint32_t i = 0; i < QNTP_strarray_sz(a); ++i) g_sink += std::strlen(QNTP_strarray_idx(a, i));
          QNTP_strarray_delete(a);
          break;
        }
        case 3: {
          QNTP_strcarray *a = nullptr;
          if (QNTP_strcarray_read(f, &a, swap))
            for (uint32_t i = 0; i < QNTP_strcarray_sz(a); ++i) g_sink += std::strlen(QNTP_strcarray_idx(a, i));
          QNTP_strcarray_delete(a);
          break;
        }
        default: {
          QNTP_dystrarray *a = nullptr;
          if (QNTP_dystrarray_read(f, &a, swap)) walk_packed(a);
          QNTP_dystrarray_delete(a);
          break;
        }
      }
      std::fclose(f);
    }
  }
  return 0;
}
