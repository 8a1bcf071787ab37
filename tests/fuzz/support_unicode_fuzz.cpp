// Words and model names come from outside text and voice data: every normal form, the walks and
// asset-name parsing must take any bytes without crashing, and must agree with themselves.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/gen_asset.h"
#include "support/gen_unicode_string.h"

namespace u = qn::gen::unicode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] { return unsetenv("QNDR_LOG_LEVEL") == 0; }();
  (void)quiet;
  const char *text = reinterpret_cast<const char *>(data);
  for (u::Form form : {u::NONE, u::NFC, u::NFD, u::NFKC, u::NFKD}) {
    qn::gen::UnicodeString s(text, size, form);
    if (s.c_str()[s.num_bytes() - 1] != '\0') std::abort();
    std::uint64_t graphemes = 0;
    for (auto it = s.grapheme_begin(); it != s.grapheme_end(); ++it) {
      if (++graphemes > s.num_bytes()) std::abort();
    }
    std::uint64_t codepoints = 0;
    for (auto it = s.codepoint_begin(); it != s.codepoint_end(); ++it) {
      if (++codepoints > s.num_bytes()) std::abort();
    }
    // Normalising again changes nothing.
    qn::gen::UnicodeString again(s, form);
    if (!(again == s)) std::abort();
  }
  std::string name(text, size);
  qn::gen::Asset a;
  // A zero result leaves the asset empty.
  if (!a.parse_name_to_accent(name, qn::gen::asset_id::Voice) && !a.empty()) std::abort();
  a.parse_name_to_region(name, qn::gen::asset_id::Voice);
  return 0;
}
