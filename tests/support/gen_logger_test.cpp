/*
 * Checks the loggers that get_logger hands out: the level each takes from the environment, how
 * children follow their parent, and where written lines end up. The tests put the level variable
 * in place first, through ScopedLogLevel or capture_log, and only then ask for a logger, since the
 * level is settled when a top-level logger is made. Children take their level from the logger they
 * came from instead. The last two tests read the written lines back, once from standard error and
 * once from an installed sink.
 */
#include "support/gen_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/qntp_errout.h"
#include "tests/common/log_capture.h"

namespace {

using qn::gen::get_logger;
using qn::test::capture_log;
using qn::test::ScopedLogLevel;
namespace lv = spdlog::level;

struct EnvCase {
  const char *env;  // nullptr: unset
  const char *name;
  lv::level_enum level;
};

TEST(GenLogger, TopLevelLoggersTakeTheirLevelFromTheEnvironment) {
  // Names are matched as plain text prefixes, so CHAN.1 also covers CHAN.10, and the first
  // matching entry wins. With "ENG=trace,debug", ENGINE begins with ENG and gets trace, while UTF8
  // matches nothing and falls back to the bare debug. An empty name, as in "=info", is a prefix of
  // every logger. Level text that is not recognised, such as Debug or verbose, gives critical, the
  // same as an unset variable.
  const EnvCase cases[] = {
      {nullptr, "ENGINE", lv::critical},
      {"debug", "ENGINE", lv::debug},
      {"debug", "X", lv::debug},
      {"ENG=trace,debug", "ENG", lv::trace},
      {"ENG=trace,debug", "ENGINE", lv::trace},
      {"ENG=trace,debug", "UTF8", lv::debug},
      {"CHAN.1=info", "CHAN.1", lv::info},
      {"CHAN.1=info", "CHAN.10", lv::info},
      {"CHAN.1=info", "CHAN.1.TP", lv::info},
      {"CHAN.1=info", "CHAN.2", lv::critical},
      {"ENGINE=error,ENGINE=trace", "ENGINE", lv::err},
      {"ENGINE=off", "ENGINE", lv::off},
      {"ENGINE=OFF", "ENGINE", lv::off},
      {"ENGINE=Debug", "ENGINE", lv::critical},
      {"ENGINE=verbose", "ENGINE", lv::critical},
      {"ENGINE=", "ENGINE", lv::critical},
      {"ENGINE = debug", "ENGINE", lv::critical},
      {"=info,ENGINE=trace", "ENGINE", lv::info},
      {"warn,error", "ENGINE", lv::err},  // a later bare level replaces an earlier one
      {"ENGINE=warn", "ENGINE", lv::warn},
      {"ENGINE=warning=x", "ENGINE", lv::warn},  // the level stops at the next "="
      {",,ENGINE=err,", "ENGINE", lv::err},
      {"debug,ENGINE=info", "ENGINE", lv::info},  // a matching prefix beats the bare level
  };
  for (const EnvCase &c : cases) {
    ScopedLogLevel env(c.env);
    EXPECT_EQ(get_logger(c.name)->level(), c.level)
        << "QNDR_LOG_LEVEL=" << (c.env ? c.env : "(unset)") << " logger " << c.name;
  }
}

TEST(GenLogger, LevelTextForTheEmptyNameIsTheFirstBareLevel) {
  ScopedLogLevel env("ENG=trace,info,debug");
  // The empty name stops at the first bare level, info, whereas X runs on to the last one, debug.
  EXPECT_EQ(qn::gen::Logger::get_level_from_env_var(""), "info");
  EXPECT_EQ(qn::gen::Logger::get_level_from_env_var("ENGX"), "trace");
  EXPECT_EQ(qn::gen::Logger::get_level_from_env_var("X"), "debug");
  ScopedLogLevel unset(nullptr);
  EXPECT_EQ(qn::gen::Logger::get_level_from_env_var("X"), "");
}

TEST(GenLogger, ChildrenShareSinksFollowTheirParentAndIgnoreTheEnvironment) {
  ScopedLogLevel env("ENG.VoiceManager=trace");
  auto eng = get_logger("ENG");
  auto child = eng->get_child("VoiceManager");
  auto grandchild = child->get_child("x");
  EXPECT_EQ(child->name(), "ENG.VoiceManager");
  EXPECT_EQ(grandchild->name(), "ENG.VoiceManager.x");
  EXPECT_EQ(child->level(), lv::critical);  // the parent's, not the variable's
  EXPECT_EQ(child->sinks(), eng->sinks());
  // The first child is still held here, so this shows sharing among live children only.
  EXPECT_EQ(eng->get_child("VoiceManager"), child);
  // Both temporaries live until the end of the statement, so two equal pointers could not come
  // from a reused address.
  EXPECT_NE(get_logger("x"), get_logger("x"));
  eng->set_level(lv::debug);
  EXPECT_EQ(child->level(), lv::debug);
  EXPECT_EQ(grandchild->level(), lv::debug);
}

TEST(GenLogger, ParentIsANewTopLevelLogger) {
  ScopedLogLevel env("ENG=info");
  auto eng = get_logger("ENG");
  // Moves eng away from the variable's level, so that info on the parent below can only have been
  // read from the environment.
  eng->set_level(lv::trace);
  auto child = eng->get_child("VoiceManager");
  auto parent = child->parent();
  EXPECT_EQ(parent->name(), "ENG");
  EXPECT_NE(parent, eng);
  EXPECT_EQ(parent->level(), lv::info);
  EXPECT_EQ(get_logger("ENGINE")->parent()->name(), "ENGINE");
}

TEST(GenLogger, WritesLinesWithNameAndLevelToStandardError) {
  std::string out = capture_log("A=info", [] {
    auto a = get_logger("A");
    a->debug("hidden {}", 1);
    a->info("shown {}", 2);
    a->get_child("B")->warn("child {}", 3);
    // Other matches no entry and there is no bare level, so it stays at critical and drops this
    // error line.
    get_logger("Other")->error("below critical");
  });
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_NE(out.find(qn::test::line_of("A", "info", "shown 2")), std::string::npos) << out;
  EXPECT_NE(out.find(qn::test::line_of("A.B", "warning", "child 3")), std::string::npos) << out;
  EXPECT_EQ(out.find("below critical"), std::string::npos);
}

// A host's sink for the libraries' standard error receives each logger line as one message.
TEST(GenLogger, LinesGoToTheSinkAHostInstalled) {
  std::vector<std::string> got;
  QNTP_errout_set_sink([](void *u, const char *text, size_t n) { static_cast<std::vector<std::string> *>(u)->emplace_back(text, n); },
                       &got);
  std::string out = capture_log("Sunk=info", [] {
    get_logger("Sunk")->info("one {}", 1);
    get_logger("Sunk")->get_child("C")->error("two");
  });
  // The sink holds a pointer to got, so it is removed before got goes out of scope and before the
  // ASSERT below can return early.
  QNTP_errout_set_sink(nullptr, nullptr);
  EXPECT_EQ(out, "");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find(qn::test::line_of("Sunk", "info", "one 1")), std::string::npos) << got[0];
  EXPECT_NE(got[1].find(qn::test::line_of("Sunk.C", "error", "two")), std::string::npos) << got[1];
}

}  // namespace
