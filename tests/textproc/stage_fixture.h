// A channel record built by hand for driving one stage on its own: settings from the built-in
// default layered under a user text, a logger that stores what it is told, no data base.
#ifndef QN_TESTS_TEXTPROC_STAGE_FIXTURE_H
#define QN_TESTS_TEXTPROC_STAGE_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/qntp_logger.h"
#include "textdata/qntp_config.h"
#include "tests/common/qn_test_files.h"
#include "textproc/qntp_tpc.h"

namespace stagetest {

struct Channel {
  QNTP_tpc rec;
  explicit Channel(const std::string &user_config = "", uint32_t markup = 1,
                   uint32_t type = QNTP_TPC_TYPE_FULL) {
    std::memset(&rec, 0, sizeof rec);
    rec.type = type;
    rec.env.markup = markup;
    rec.env.jobid = const_cast<char *>("job");
    QNTP_config *defaults = QNTP_config_new("tpconfig", -1);
    QNTP_config_loads(defaults, TPC_DEFAULT_CONFIG);
    QNTP_config *user = nullptr;
    if (!user_config.empty()) {
      user = QNTP_config_new("tpconfig", -1);
      QNTP_config_load(user, user_config.c_str(), static_cast<int>(user_config.size()));
    }
    rec.env.settings = QNTP_configsettings_new(defaults, user);
    rec.env.logger = QNTP_logger_new("TPC", -1);
    QNTP_logger_set_on(rec.env.logger);
    QNTP_logger_set_level(rec.env.logger, QNTP_LOGGER_WARN);
    QNTP_logger_set_store(rec.env.logger);
    QNTP_logger_set_stderr(rec.env.logger, 0);
  }
  ~Channel() {
    QNTP_logger_delete(rec.env.logger);
    QNTP_configsettings_delete(rec.env.settings);
  }
  // The record as the stages see it (its environment), or as the channel they belong to: a
  // stage is made with the one, the channel's own functions take the other.
  struct View {
    QNTP_tpc *channel;
    operator QNTP_tpc *() const { return channel; }
    operator QNTP_tpenv *() const { return &channel->env; }
    QNTP_tpenv *operator->() const { return &channel->env; }
  };
  View get() { return View{&rec}; }
  // Every stored message joined by newlines.
  std::string messages() const {
    std::string all;
    for (uint32_t i = 0; i < QNTP_logger_no_messages(rec.env.logger); ++i) {
      const char *m = QNTP_logger_msg(rec.env.logger, i);
      if (m) all += std::string(m) + "\n";
    }
    return all;
  }
};

using qntest::read_file;
using qntest::run;
using qntest::TempFile;
using qntest::write_file;

}  // namespace stagetest

#endif
