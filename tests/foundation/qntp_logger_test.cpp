/*
 * Checks the logger by its observable effects: lines on stderr, stdout and in files, messages kept
 * in its store, and its counters. The fixture gives each test a fresh logger and a scratch
 * directory, and err_of captures what a group of calls writes to stderr. Tests usually choose the
 * outputs first, then log, then look up stored messages by index. Order matters, because calls
 * such as QNTP_logger_set_level and QNTP_logger_reset log a message of their own and so shift the
 * counters and, when it is stored, the later indices.
 */
#include "foundation/qntp_logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "tests/foundation/dict_test_util.h"
#include "tests/common/qn_test_files.h"

namespace {

// A final newline adds no empty entry, so the size of the result is the number of lines written.
// Empty text gives an empty vector.
std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

using qntest::read_file;

// The stamp as the C library's own broken-down time prints it, spaces made underscores.
std::string stamp_of(time_t t) {
  char buf[64];
  struct tm tm;
  localtime_r(&t, &tm);
  // %e pads a one-digit day with a space, which then becomes a second underscore: time 0 in UTC
  // gives "Thu_Jan__1_00:00:00_1970", 24 characters long.
  strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
  std::string s(buf);
  for (char &c : s)
    if (c == ' ') c = '_';
  return s;
}

// Owns the logger and the directory for one test. Both are made anew in SetUp, so counters, flags
// and files do not carry over between tests.
class QntpLogger : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // localtime_r is not required to reread TZ, so the new zone is applied explicitly before a
    // stamp is made.
    tzset();
    dir_ = dicttest::temp_path("logs");
    mkdir(dir_.c_str(), 0755);
    // The length cuts the name to its first 6 characters, "ENGINE". That shortened name is what
    // the log lines and the log file name carry.
    lg_ = QNTP_logger_new("ENGINE_and_more", 6);
  }
  void TearDown() override {
    // The logger is deleted before the directory that may hold its log files is removed.
    QNTP_logger_delete(lg_);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Runs f with standard error captured and returns what was written.
  template <class F> std::string err_of(F f) {
    // GoogleTest allows one stderr capture at a time, so calls to err_of must not be nested.
    // Stdout is captured separately and may overlap, as OutputFlags does. Some tests ignore the
    // result and use this only to keep expected lines out of the test output.
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }
  std::string dir_;
  QNTP_logger *lg_ = nullptr;
};

TEST_F(QntpLogger, LineCarriesStampNameAndMessage) {
  // The clock may tick during the call, so the times before and after bracket it, and the stamp
  // may match any second in between.
  time_t before = time(nullptr);
  std::string err = err_of([&] { QNTP_logger_reset(lg_); });
  time_t after = time(nullptr);
  auto lines = split_lines(err);
  ASSERT_EQ(lines.size(), 1u);
  // The day may begin with an underscore because of its padding, and the seconds pattern leaves
  // room for a leap second.
  std::regex shape(
      "^[A-Z][a-z]{2}_[A-Z][a-z]{2}_[_1-3][0-9]_[0-2][0-9]:[0-5][0-9]:[0-6][0-9]_[0-9]{4} "
      "ENGINE : LOGGER \\[DEBUG\\] logger function call : reset$");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
  std::string stamp = lines[0].substr(0, lines[0].find(' '));
  bool matched = false;
  for (time_t t = before; t <= after; ++t) matched = matched || stamp == stamp_of(t);
  EXPECT_TRUE(matched) << stamp << " is not the current time";
  EXPECT_EQ(QNTP_logger_no_messages(lg_), 1u) << "reset counts its own message";
}

TEST_F(QntpLogger, MessageLineParts) {
  struct Case { int level; const char *module, *title, *message, *detail, *line; };
  // A null part is left out along with its separator, while an empty module, title or message
  // still leaves its spaces and colon, as the last row shows. An empty detail is dropped like a
  // null one. A title brings its own " :", even when nothing follows it.
  const Case cases[] = {
      {1, "TPC", "start", nullptr, nullptr, "TPC [INFO] start :"},
      {2, nullptr, nullptr, nullptr, nullptr, "[WARN]"},
      {0, "M", "t", "m", "d", "M [DEBUG] t : m : d"},
      {3, nullptr, nullptr, "only", "", "[ERROR] only"},
      {4, "TOK", nullptr, nullptr, "x", "TOK [CRITICAL] : x"},
      {5, "", "", "", nullptr, " [NONE]  : "},
  };
  // Storing has to be on before the calls, and the level is still DEBUG, so all six lines are kept
  // and the store index equals the row index.
  QNTP_logger_set_store(lg_);
  QNTP_logger_set_stderr(lg_, 0);
  std::string err = err_of([&] {
    for (const Case &c : cases)
      EXPECT_EQ(QNTP_logger_log(lg_, c.level, c.module, c.title, c.message, c.detail), 1);
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_STREQ(QNTP_logger_msg(lg_, static_cast<int64_t>(i)), cases[i].line);
    EXPECT_EQ(QNTP_logger_lvl(lg_, static_cast<int64_t>(i)), cases[i].level);
  }
  EXPECT_EQ(QNTP_logger_msg(lg_, 6), nullptr);
  // Level 0 is also DEBUG, so this result alone does not mark the end of the store; the null
  // message does.
  EXPECT_EQ(QNTP_logger_lvl(lg_, 6), 0);
  EXPECT_EQ(QNTP_logger_msg(lg_, -1), nullptr);
  // stderr is off, yet everything above WARN still reached it.
  auto lines = split_lines(err);
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_NE(lines[0].find("ENGINE : [ERROR] only"), std::string::npos);
  EXPECT_NE(lines[1].find("ENGINE : TOK [CRITICAL] : x"), std::string::npos);
  EXPECT_NE(lines[2].find("ENGINE :  [NONE]  : "), std::string::npos);
  // ERROR and CRITICAL count as errors, but the NONE row does not, although it reached stderr as
  // well.
  EXPECT_EQ(QNTP_logger_no_errors(lg_), 2u);
  EXPECT_EQ(QNTP_logger_no_warnings(lg_), 1u);
  EXPECT_EQ(QNTP_logger_no_messages(lg_), 6u);
}

TEST_F(QntpLogger, LevelsFilterButStillCount) {
  QNTP_logger_set_level(lg_, QNTP_LOGGER_WARN);
  // Clears the count left by the level change, then counts its own message, so the totals below
  // start from 1.
  QNTP_logger_reset(lg_);
  std::string err = err_of([&] {
    // A message below the level is still reported as handled: the result is 1 although nothing is
    // written.
    EXPECT_EQ(QNTP_logger_log(lg_, QNTP_LOGGER_INFO, "M", "below", nullptr, nullptr), 1);
    EXPECT_EQ(QNTP_logger_log(lg_, QNTP_LOGGER_WARN, "M", "at", nullptr, nullptr), 1);
  });
  auto lines = split_lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_NE(lines[0].find("M [WARN] at :"), std::string::npos);
  // One from the reset, plus the filtered INFO and the written WARN.
  EXPECT_EQ(QNTP_logger_no_messages(lg_), 3u);
  EXPECT_EQ(QNTP_logger_no_warnings(lg_), 1u);
  // Switched off: counted, nothing written.
  QNTP_logger_set_off(lg_);
  // Switching the logger off also silences the levels that otherwise reach stderr regardless of
  // its flag.
  err = err_of([&] { EXPECT_EQ(QNTP_logger_log(lg_, QNTP_LOGGER_CRITICAL, "M", "t", "m", nullptr), 1); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(QNTP_logger_no_errors(lg_), 1u);
  QNTP_logger_set_store(lg_);
  EXPECT_EQ(lg_->on, 1u) << "turning the store on turns logging on";
  QNTP_logger_set_on(lg_);
  QNTP_logger_set_store_off(lg_);
  EXPECT_EQ(lg_->store, 0u);
}

TEST_F(QntpLogger, OutOfRangeLevelsCountAsTheNearest) {
  EXPECT_STREQ(QNTP_logger_level_name(-4), "DEBUG");
  EXPECT_STREQ(QNTP_logger_level_name(2), "WARN");
  EXPECT_STREQ(QNTP_logger_level_name(9), "NONE");
  QNTP_logger_set_store(lg_);
  QNTP_logger_set_stderr(lg_, 0);
  std::string err = err_of([&] {
    // Levels are clamped to 0 through 5: 99 is logged as NONE, -99 as DEBUG, and a threshold of 17
    // is kept as 5.
    QNTP_logger_log(lg_, 99, nullptr, "high", nullptr, nullptr);
    QNTP_logger_log(lg_, -99, nullptr, "low", nullptr, nullptr);
    QNTP_logger_set_level(lg_, 17);
  });
  EXPECT_STREQ(QNTP_logger_msg(lg_, 0), "[NONE] high :");
  EXPECT_STREQ(QNTP_logger_msg(lg_, 1), "[DEBUG] low :");
  EXPECT_EQ(QNTP_logger_loglevel(lg_), 5u);
  EXPECT_EQ(split_lines(err).size(), 1u) << "only the level above WARN reached stderr";
  EXPECT_EQ(QNTP_logger_loglevel(nullptr), 5u);
}

TEST_F(QntpLogger, SetLevelLogsTheNewLevel) {
  QNTP_logger_set_store(lg_);
  err_of([&] { QNTP_logger_set_level(lg_, QNTP_LOGGER_INFO); });
  EXPECT_EQ(QNTP_logger_loglevel(lg_), 1u);
  // Set at INFO, the DEBUG report of the change is below the level: counted, not stored.
  EXPECT_EQ(QNTP_logger_msg(lg_, 0), nullptr);
  // This report is at the new threshold, so it is stored, and it takes index 0 because the earlier
  // one was only counted.
  err_of([&] { QNTP_logger_set_level(lg_, QNTP_LOGGER_DEBUG); });
  EXPECT_STREQ(QNTP_logger_msg(lg_, 0), "LOGGER [DEBUG] logger function call : Set logging level : DEBUG");
  EXPECT_EQ(QNTP_logger_no_messages(lg_), 2u);
}

TEST_F(QntpLogger, LevelNamesFromText) {
  struct Case { const char *name; uint32_t level; };
  // Matching ignores case. Unknown, empty and null names all give 5, the level of NONE.
  const Case cases[] = {{"DEBUG", 0}, {"info", 1}, {"warn", 2}, {"Error", 3}, {"CRITICAL", 4},
                        {"NONE", 5}, {"VERBOSE", 5}, {"", 5}, {nullptr, 5}};
  for (const Case &c : cases) EXPECT_EQ(QNTP_logger_level_enum(c.name), c.level) << (c.name ? c.name : "NULL");
}

TEST_F(QntpLogger, OutputFlags) {
  // Any non-zero value switches the flag on and is kept as 1, as checked at the end.
  QNTP_logger_set_stdout(lg_, 7);
  QNTP_logger_set_stderr(lg_, 0);
  testing::internal::CaptureStdout();
  std::string err = err_of([&] { QNTP_logger_log(lg_, QNTP_LOGGER_INFO, "M", "t", nullptr, nullptr); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find(" ENGINE : M [INFO] t :\n"), std::string::npos) << out;
  EXPECT_EQ(lg_->to_stdout, 1u);
}

TEST_F(QntpLogger, LogFileGetsEveryLine) {
  // Takes a directory, not a file: the path is built from it and the logger name, and logging to
  // file is switched on at the same time.
  QNTP_logger_set_logfile(lg_, dir_.c_str());
  EXPECT_EQ(lg_->logtofile, 1u);
  EXPECT_EQ(std::string(lg_->logfile), dir_ + "/ENGINE.log");
  QNTP_logger_set_stderr(lg_, 0);
  std::string err = err_of([&] {
    EXPECT_EQ(QNTP_logger_log(lg_, QNTP_LOGGER_INFO, "A", "one", nullptr, nullptr), 1);
    EXPECT_EQ(QNTP_logger_log(lg_, QNTP_LOGGER_WARN, "B", "two", "m", "d"), 1);
  });
  EXPECT_EQ(err, "");
  // Read while the logger is still alive, so each call must have left its complete line in the
  // file by the time it returned.
  auto lines = split_lines(read_file(dir_ + "/ENGINE.log"));
  ASSERT_EQ(lines.size(), 2u);
  std::regex one("^[A-Za-z0-9_:]{24} ENGINE : A \\[INFO\\] one :$");
  std::regex two("^[A-Za-z0-9_:]{24} ENGINE : B \\[WARN\\] two : m : d$");
  EXPECT_TRUE(std::regex_match(lines[0], one)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], two)) << lines[1];
  // An empty directory forgets directory and path.
  QNTP_logger_set_logfile(lg_, "");
  EXPECT_EQ(lg_->logdir, nullptr);
  EXPECT_EQ(lg_->logfile, nullptr);
  EXPECT_EQ(lg_->logtofile, 0u);
  QNTP_logger_set_logfile(lg_, dir_.c_str());
  QNTP_logger_set_logfile(lg_, nullptr);
  EXPECT_EQ(lg_->logtofile, 0u);
}

TEST_F(QntpLogger, UnwritableLogFileWarnsOnceAndKeepsTheMessage) {
  // Neither of these subdirectories exists, and opening a file does not create its parent
  // directories.
  QNTP_logger_set_logfile(lg_, (dir_ + "/missing/sub").c_str());
  QNTP_logger_set_store(lg_);
  QNTP_logger_set_stderr(lg_, 0);
  std::string err = err_of([&] {
    EXPECT_EQ(QNTP_logger_log(lg_, QNTP_LOGGER_INFO, "TPC", "first", nullptr, nullptr), 0);
  });
  EXPECT_EQ(lg_->logtofile, 0u);
  // The warning is stored ahead of the message that caused it, so "first" is at index 1 and "next"
  // below is at index 2. It carries PRE_DEF because no module name has been set; the "TPC" given
  // to the call is not used for it.
  EXPECT_EQ(QNTP_logger_msg(lg_, 0),
            "PRE_DEF [WARN] Log file missing : Logger cannot print to file : " + dir_ +
                "/missing/sub/ENGINE.log");
  // The message itself is not lost: it went to stderr although stderr is off.
  auto lines = split_lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_NE(lines[0].find("ENGINE : TPC [INFO] first :"), std::string::npos);
  EXPECT_EQ(QNTP_logger_no_warnings(lg_), 1u);
  // The failure switched file logging off, so the next message succeeds without a second warning.
  err = err_of([&] { EXPECT_EQ(QNTP_logger_log(lg_, QNTP_LOGGER_INFO, "TPC", "next", nullptr, nullptr), 1); });
  EXPECT_EQ(err, "");
  EXPECT_STREQ(QNTP_logger_msg(lg_, 2), "TPC [INFO] next :");
  // Log to file switched on without a directory is the same failure, not a crash.
  QNTP_logger_set_logfile(lg_, nullptr);
  QNTP_logger_set_module_name(lg_, "MOD");
  QNTP_logger_set_logtofile(lg_, 1);
  err_of([&] { EXPECT_EQ(QNTP_logger_log(lg_, QNTP_LOGGER_INFO, nullptr, "x", nullptr, nullptr), 0); });
  // With no directory there is no path to append, and the warning now carries the module name set
  // just before.
  EXPECT_STREQ(QNTP_logger_msg(lg_, 3), "MOD [WARN] Log file missing : Logger cannot print to file");
}

TEST_F(QntpLogger, ModuleLogFiles) {
  QNTP_logger_set_logfile(lg_, dir_.c_str());
  QNTP_logger_set_store(lg_);
  QNTP_logger_set_stderr(lg_, 0);
  const std::string path = dir_ + "/TOK_dump.log";
  struct Step { int mode; const char *text; const char *want; };
  // The steps run in order on the same file. Modes 0 and 2 append, while 1 and -1 replace what is
  // there: "fresh" drops the earlier text and "again" drops "fresh".
  const Step steps[] = {{1, "first\n", "first\n"}, {0, "more", "first\nmore"},
                        {2, "!", "first\nmore!"}, {-1, "fresh", "fresh"}, {1, "again", "again"}};
  for (const Step &s : steps) {
    EXPECT_EQ(QNTP_logger_logmodule(lg_, "dump", "TOK", s.mode, s.text), 1);
    EXPECT_EQ(read_file(path), s.want) << s.mode;
  }
  EXPECT_STREQ(QNTP_logger_module_name(lg_), "TOK");
  EXPECT_STREQ(QNTP_logger_msg(lg_, 0),
               "LOGGER [DEBUG] Module logging started : module logging has commenced : "
               "{\"module\":\"TOK\",\"level\":\"DEBUG\"}");
  // Above DEBUG there is no start message; without log to file nothing is written but it is fine.
  QNTP_logger_set_level(lg_, QNTP_LOGGER_INFO);
  // Read after the level change, which counts a message of its own.
  uint32_t before = QNTP_logger_no_messages(lg_);
  EXPECT_EQ(QNTP_logger_logmodule(lg_, "dump", "TOK", 0, "x"), 1);
  EXPECT_EQ(QNTP_logger_no_messages(lg_), before);
  QNTP_logger_set_logtofile(lg_, 0);
  EXPECT_EQ(QNTP_logger_logmodule(lg_, "other", "TOK", 1, "x"), 1);
  // The call succeeded, yet no file may exist, since logging to file was off.
  EXPECT_NE(access((dir_ + "/TOK_other.log").c_str(), F_OK), 0);
  QNTP_logger_set_logmoduleoutput(lg_, 0);
  EXPECT_EQ(QNTP_logger_modulelogging(lg_), 0u);
  // Switching module output off makes the call return 0, unlike switching off logging to file,
  // which still gives 1.
  EXPECT_EQ(QNTP_logger_logmodule(lg_, "dump", "NEW", 1, "x"), 0);
  EXPECT_STREQ(QNTP_logger_module_name(lg_), "NEW") << "the module is kept even when output is off";
}

TEST_F(QntpLogger, UnopenableModuleLogWarnsEachTime) {
  QNTP_logger_set_logfile(lg_, (dir_ + "/nothere").c_str());
  QNTP_logger_set_store(lg_);
  QNTP_logger_set_level(lg_, QNTP_LOGGER_INFO);
  QNTP_logger_set_stderr(lg_, 0);
  err_of([&] {
    EXPECT_EQ(QNTP_logger_logmodule(lg_, "s", "MOD", 1, "x"), 0);
  });
  // The warning itself could not reach the log file either, and switched it off.
  bool found = false;
  // The first null message ends the store. The text is searched for rather than expected at a
  // fixed index, because the failing log file adds a warning of its own.
  for (int64_t i = 0; QNTP_logger_msg(lg_, i); ++i)
    found = found || std::string(QNTP_logger_msg(lg_, i)) ==
                         "MOD [WARN] Missing file : Cannot open module log file : " + dir_ +
                             "/nothere/MOD_s.log";
  EXPECT_TRUE(found);
}

TEST_F(QntpLogger, ModuleResetClearsOnlyWhenAsked) {
  QNTP_logger_set_store(lg_);
  QNTP_logger_set_stderr(lg_, 0);
  QNTP_logger_log(lg_, QNTP_LOGGER_ERROR, "M", "t", nullptr, nullptr);
  err_of([&] {
    // With the flag at 0 a module reset only logs that it ran and leaves the store and counters
    // alone. With 1 it empties both and, unlike QNTP_logger_reset, leaves no message of its own
    // behind.
    QNTP_logger_set_logmoduleclear(lg_, 0);
    QNTP_logger_module_reset(lg_);
  });
  EXPECT_STREQ(QNTP_logger_msg(lg_, 1), "LOGGER [DEBUG] logger function call : module reset : False");
  EXPECT_EQ(QNTP_logger_no_messages(lg_), 2u);
  EXPECT_EQ(QNTP_logger_no_errors(lg_), 1u);
  QNTP_logger_set_logmoduleclear(lg_, 1);
  QNTP_logger_module_reset(lg_);
  EXPECT_EQ(QNTP_logger_msg(lg_, 0), nullptr);
  EXPECT_EQ(QNTP_logger_no_messages(lg_), 0u);
  EXPECT_EQ(QNTP_logger_no_errors(lg_), 0u);
}

TEST_F(QntpLogger, PrintForms) {
  QNTP_logger_set_store(lg_);
  QNTP_logger_set_stderr(lg_, 0);
  QNTP_logger_log(lg_, QNTP_LOGGER_INFO, "A", "one", nullptr, nullptr);
  QNTP_logger_log(lg_, QNTP_LOGGER_WARN, "B", "two", nullptr, nullptr);
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_logger_print(lg_, s);
  // Stored lines are printed without the time stamp and logger name that the live outputs put in
  // front.
  EXPECT_STREQ(QNTP_dystr_cstr(s), "A [INFO] one :\nB [WARN] two :\n");
  QNTP_dystr_delete(s);
  testing::internal::CaptureStdout();
  QNTP_logger_printf(lg_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Logger (ENGINE), level: DEBUG\nA [INFO] one :\nB [WARN] two :\n");
}

TEST(QntpLoggerNull, NullLoggerIsTolerated) {
  EXPECT_EQ(QNTP_logger_log(nullptr, 3, "a", "b", "c", "d"), 0);
  EXPECT_EQ(QNTP_logger_no_errors(nullptr), 0u);
  EXPECT_EQ(QNTP_logger_no_warnings(nullptr), 0u);
  EXPECT_EQ(QNTP_logger_no_messages(nullptr), 0u);
  EXPECT_EQ(QNTP_logger_module_name(nullptr), nullptr);
  EXPECT_EQ(QNTP_logger_logmodule(nullptr, "s", "m", 1, "t"), 0);
  EXPECT_EQ(QNTP_logger_msg(nullptr, 0), nullptr);
  // These calls return nothing to compare; the test is that they come back from a null logger.
  QNTP_logger_reset(nullptr);
  QNTP_logger_module_reset(nullptr);
  QNTP_logger_set_level(nullptr, 1);
  QNTP_logger_set_logfile(nullptr, "/tmp");
  QNTP_logger_set_stdout(nullptr, 1);
  QNTP_logger_set_store(nullptr);
  QNTP_logger_print(nullptr, nullptr);
  QNTP_logger_printf(nullptr);
  QNTP_logger_delete(nullptr);
  QNTP_logger *lg = QNTP_logger_new(nullptr, 0);
  ASSERT_NE(lg, nullptr);
  // A null name is stored as an empty string, so code that reads the name need not check for null.
  EXPECT_STREQ(lg->name, "");
  QNTP_logger_delete(lg);
}

}  // namespace
