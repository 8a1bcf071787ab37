// The normaliser on arbitrary abbreviations and tokens: the bytes before the first NUL are an
// abbreviation file, the rest are token texts separated by blanks, handed over in chunks of
// varying size and flag. Whatever they hold, every pass returns and every released token is one
// the pool handed out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_logger.h"
#include "foundation/qntp_voidparray.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_normalise.h"
#include "textproc/qntp_tpc.h"

namespace {

// Rules that reach across tokens, ahead of the test rule set's own: a look back (also at tokens
// released by an earlier call), one that would write into the token before, one that empties the
// next token and one that writes two tokens ahead past one it leaves alone.
const char kReaching[] = R"(
<regex name="fz_room"><![CDATA[^[Rr]oom$]]></regex>
<regex name="fz_slash"><![CDATA[^/$]]></regex>
<rule name="fz_back" type="numbers">
  <match><com name="R:fz_room" in="T-01"/><com name="R:digits" in="N+00"/></match>
  <replace><com name="H:asdigits" in="C01" out="O+00:00X"/></replace>
</rule>
<rule name="fz_into_back" type="numbers">
  <match><com name="R:fz_slash" in="T-01"/><com name="R:digits" in="N+00"/></match>
  <replace><com val="over" out="O-01:00X"/><com name="H:number" in="C01" out="O+00:00X"/></replace>
</rule>
<rule name="fz_empty_next" type="numbers">
  <match><com name="R:digits" in="N+00"/><com name="R:fz_room" in="T+01"/></match>
  <replace><com name="H:number" in="C00" out="O+00:00X"/><com val="rooms"/><com val="" out="O+01:00X"/></replace>
</rule>
<rule name="fz_gap" type="numbers">
  <match><com name="R:digits" in="N+00"/><com name="R:fz_slash" in="T+01"/><com name="R:digits" in="N+02"/></match>
  <replace><com name="H:number" in="C00" out="O+00:00X"/><com name="H:asdigits" in="C02" out="O+02:00X"/></replace>
</rule>
)";

const std::string &rules_text() {
  static const std::string text = [] {
    std::string t = qntest::read_file(std::string(QN_TEST_DATA_DIR) + "/nrules/english.xml");
    size_t at = t.find("<rule ");
    if (at != std::string::npos) t.insert(at, kReaching);
    return t;
  }();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t nul = in.find('\0');
  std::string abbrev = nul == std::string::npos ? std::string() : in.substr(0, nul);
  std::string text = nul == std::string::npos ? in : in.substr(nul + 1);
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of(" \n\0", at, 3);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, std::min<size_t>(end - at, 128)));
    at = end + 1;
  }

  QNTP_tpenv channel;
  std::memset(&channel, 0, sizeof channel);
  channel.jobid = const_cast<char *>("fuzz");
  QNTP_config *defaults = QNTP_config_new("tpconfig", -1);
  QNTP_config_loads(defaults, TPC_DEFAULT_CONFIG);
  channel.settings = QNTP_configsettings_new(defaults, nullptr);
  channel.logger = QNTP_logger_new("TPC", -1);
  QNTP_logger_set_off(channel.logger);
  channel.toxpool = QNTP_toxpool_new(2, 16, 16);
  QNTP_normalise *n = QNTP_normalise_new(&channel);
  // The rule reader reports what it reads on the standard output; not wanted here.
  FILE *saved = stdout;
  FILE *null = std::fopen("/dev/null", "w");
  if (null) stdout = null;
  QNTP_normalise_override_rules(n, rules_text().c_str(), abbrev.c_str());
  if (null) {
    stdout = saved;
    std::fclose(null);
  }
  QNTP_voidparray *owner = QNTP_voidparray_new();
  QNTP_voidparray *chunk = QNTP_voidparray_new();
  size_t w = 0;
  for (int step = 0; w < words.size() || step == 0; ++step) {
    size_t take = 1 + (words.size() + step) % 5;
    QNTP_voidparray_clear(chunk);
    for (size_t k = 0; k < take && w < words.size(); ++k, ++w) {
      QNTP_toxtoken *t = QNTP_toxpool_token(channel.toxpool);
      if (!t) break;
      QNTP_toxtoken_setparent(t, owner);
      QNTP_toxtoken_set(t, words[w].c_str(), -1);
      QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_WSPACE, (w + step) % 3 != 0);
      QNTP_voidparray_add(chunk, t);
    }
    int flag = w >= words.size() ? 1 : (step % 4 == 3 ? 2 : 0);
    QNTP_toxstream *out = QNTP_normalise_process(n, chunk, flag);
    for (uint32_t i = 0; i < QNTP_voidparray_sz(out); ++i) {
      QNTP_toxtoken *t = static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(out, i));
      if (!t || !t->owner || t->continuation || !QNTP_toxtoken_getnorm(t)) std::abort();
    }
    QNTP_toxstream_release_tox(out);
    if (flag == 1) break;
  }
  QNTP_normalise_delete(n);
  QNTP_voidparray_delete(chunk);
  QNTP_voidparray_delete(owner);
  QNTP_toxpool_delete(channel.toxpool);
  QNTP_logger_delete(channel.logger);
  QNTP_configsettings_delete(channel.settings);
  return 0;
}
