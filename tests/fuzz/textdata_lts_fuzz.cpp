// Letter-to-sound tree sets from outside bytes: the stored form in both byte orders, one tree
// from memory, and the words pronounced with whatever loads.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_lts.h"

namespace {

// Plain, doubled, multi-byte and broken letters (a lead byte cut short, stray continuations).
const char *const kWords[] = {"a", "bba", "chax", "\xc3\xa9\xc3\xa9z", "\xc3z\xc3", "\x80\xff", ""};

void pronounce(QNTP_lts *set, const std::string &own) {
  // The compact model built from the set, when it builds, must pronounce every word the same way.
  QNTP_ccart *m = QNTP_ccart_new(set);
  auto check = [&](const char *w) {
    std::string a = QNTP_runlts(set, w, nullptr, 0, nullptr, nullptr);
    if (!m) return;
    std::string b = QNTP_runccart(m, w, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "");
    if (a != b) __builtin_trap();
  };
  for (const char *w : kWords) check(w);
  check(own.c_str());
  QNTP_ccart_delete(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static qntest::TempFile path("fuzz_lts");
  const char *text = reinterpret_cast<const char *>(data);
  std::string own(text, size < 12 ? size : 12);
  own = own.c_str();
  if (!fuzzsupport::write_bytes(path.path, data, size)) return 0;
  for (int swap = 0; swap < 2; ++swap) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    QNTP_lts *set = QNTP_lts_load(f, swap);
    std::fclose(f);
    if (set) pronounce(set, own);
    QNTP_lts_delete(set);
  }
  QNTP_ltstree *tree = QNTP_deserialise_ltstree_sz(text, static_cast<int64_t>(size));
  QNTP_lts *set = QNTP_lts_new();
  if (tree && !QNTP_lts_addtree(set, tree)) QNTP_ltstree_delete(tree);
  pronounce(set, own);
  QNTP_lts_delete(set);
  return 0;
}
