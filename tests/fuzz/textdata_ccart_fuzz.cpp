// Compact letter-to-sound models and manager texts from outside bytes: the stored form in both
// byte orders, the text form, and the words pronounced with whatever loads; a stored model that
// loads must write a stored form that loads again.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_ltsmgr.h"

namespace {

struct Path {
  qntest::TempFile name{"fuzz_ccart"}, again{"fuzz_ccart"};
};

const char *const kWords[] = {"bao", "okstmpba", "boa", "a0b", "\xc3\xa9\x80", ""};

void pronounce(QNTP_ccart *m, const std::string &own) {
  for (const char *w : kWords) {
    QNTP_runccart(m, w, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "");
    QNTP_runccart(m, w, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "sv");
  }
  QNTP_runccart(m, own.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, "");
  QNTP_ccart_record r;
  for (uint32_t t = 0; t < m->ntrees && t < 4; ++t)
    for (int32_t n = 0; n < 8; ++n) QNTP_ccart_get_record(m, t, n, &r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Path path;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  std::string own = std::string(bytes, 0, size < 12 ? size : 12).c_str();
  if (!fuzzsupport::write_bytes(path.name.path, data, size)) return 0;
  FILE *f = nullptr;
  for (int swap = 0; swap < 2; ++swap) {
    f = std::fopen(path.name.c_str(), "rb");
    if (!f) return 0;
    QNTP_ccart *m = nullptr;
    int64_t got = QNTP_ccart_read(f, &m, swap);
    std::fclose(f);
    // A model comes with the count of bytes it took, never more than there were.
    if ((got != 0) != (m != nullptr) || got > static_cast<int64_t>(size)) __builtin_trap();
    if (!m) continue;
    pronounce(m, own);
    // What loads writes a stored form that loads again and writes itself unchanged.
    std::string back(static_cast<size_t>(QNTP_ccart_write_sz(m)), '\0');
    if (back.empty() || QNTP_ccart_write(m, &back[0], swap) != &back[0] + back.size()) __builtin_trap();
    f = std::fopen(path.again.c_str(), "wb");
    if (f) {
      std::fwrite(back.data(), 1, back.size(), f);
      std::fclose(f);
    }
    f = std::fopen(path.again.c_str(), "rb");
    QNTP_ccart *m2 = nullptr;
    if (f) {
      QNTP_ccart_read(f, &m2, swap);
      std::fclose(f);
    }
    if (!m2) __builtin_trap();
    std::string twice(back.size(), '\0');
    QNTP_ccart_write(m2, &twice[0], swap);
    if (twice != back) __builtin_trap();
    QNTP_ccart_delete(m2);
    QNTP_ccart_delete(m);
  }
  QNTP_ccart *t = QNTP_deserialise_ccart_n(bytes.data(), static_cast<int64_t>(bytes.size()));
  if (t) pronounce(t, own);
  QNTP_ltsmgr *mgr = QNTP_deserialise_ltsmgr(bytes.c_str());
  if (mgr && QNTP_ltsmgr_sz(mgr) > 0) QNTP_ltsmgr_entry_at(mgr, 0)->model = t;
  QNTP_ltsmgr *clone = QNTP_ltsmgr_clone(mgr);
  QNTP_ltsmgr_lookup(clone, "bao", own.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, "");
  QNTP_ltsmgr_remove_ltsentry(mgr, own.c_str());
  QNTP_ltsmgr_delete(mgr);
  QNTP_ltsmgr_delete(clone);
  QNTP_ccart_delete(t);
  return 0;
}
