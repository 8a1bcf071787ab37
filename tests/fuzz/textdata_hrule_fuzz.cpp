// Every handler of the table on arbitrary token text, with the English tables of the test rule
// set: whatever the text, a handler returns and its words are whole texts of bounded length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_dystrarray.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_hrule.h"
#include "textdata/qntp_nrules.h"

namespace {

QNTP_nrules *rules() {
  static QNTP_nrules *rs = [] {
    std::string xml = qntest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml");
    // The reader reports what it reads on the standard output; not wanted here.
    FILE *saved = stdout;
    FILE *null = std::fopen("/dev/null", "w");
    if (null) stdout = null;
    QNTP_nrules *r = QNTP_deserialise_nrules(nullptr, xml.c_str());
    if (null) {
      stdout = saved;
      std::fclose(null);
    }
    return r;
  }();
  return rs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // a token text ends at its first NUL
  QNTP_nrules_ctx interp{};
  interp.rules = rules();
  QNTP_dystrarray *out = QNTP_dystrarray_new(0);
  for (int i = 0; i < QNTP_HRULE_COUNT; ++i) {
    QNTP_dystrarray_clear(out, 0);
    QNTP_HRULE_TABLE[i].fn(&interp, text.c_str(), out, nullptr, nullptr);
    uint32_t n = QNTP_dystrarray_sz(out);
    for (uint32_t k = 0; k < n; ++k) {
      const char *w = QNTP_dystrarray_idx(out, k);
      if (!w || std::strlen(w) > size + 256) std::abort();
    }
  }
  QNTP_dystrarray_delete(out);
  return 0;
}
