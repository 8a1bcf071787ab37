// The system log: lines reach the installed hook whole, with their priority; without a hook they
// go to syslog.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/platform/platform_log.h"

namespace plat = qn::gen::platform;

namespace {

TEST(SystemLog, LinesReachTheHookWhole) {
  std::vector<std::pair<int, std::string>> lines;
  plat::SystemLogHook old = plat::set_system_log_hook([&](int p, const std::string &l) { lines.emplace_back(p, l); });
  plat::system_log(LOG_ERR, "Orvanelle: could not retrieve transcription at '%d'", 7);
  std::string big(2000, 'x');
  plat::system_log(LOG_DEBUG, "%ld SECopySpeechProperty property '%s'", 12L, big.c_str());
  plat::set_system_log_hook(old);
  plat::system_log(LOG_DEBUG, "to syslog, not to the hook");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, LOG_ERR);
  EXPECT_EQ(lines[0].second, "Orvanelle: could not retrieve transcription at '7'");
  EXPECT_EQ(lines[1].first, LOG_DEBUG);
  EXPECT_EQ(lines[1].second, "12 SECopySpeechProperty property '" + big + "'");
}

}  // namespace
