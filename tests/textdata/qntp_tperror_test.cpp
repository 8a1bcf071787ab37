/*
 * Checks the fixed table of error codes, the text the logger makes from a code, and the way a
 * logger takes its settings from configuration texts. One list of expected rows drives the first
 * two tests: the first compares it with the library's arrays, the second sends each row through a
 * storing logger and reads the message back. The remaining tests build a default layer with an
 * optional user layer on top, hand the merged settings to a new logger and read its fields. A
 * logger is configured first and inspected afterwards, since the fields show only what the last
 * call left behind.
 */
#include "textdata/qntp_tperror.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/qntp_logger.h"
#include "tests/common/qn_test_files.h"
#include "textdata/qntp_config.h"

namespace {

// Every code by name, with the number, level and message the tables fix: the names stand for
// numbers that every log reader knows, so a renumbering would change what is logged.
struct Code { int code; int number; int level; const char *name; };
// Rows 0 to 19 must stay in ascending order without gaps, because the first test counts along with
// them. The level is also an index into the level names of the second test, from 0 for DEBUG to 4
// for CRITICAL. The last three rows repeat their out-of-range code as the number, so the code and
// number comparison holds for them too.
const Code kCodes[] = {
    {QNTP_ERR_UNKNOWN, 0, 2, "Attempted set of unknown error type"},
    {QNTP_ERR_EXPAT, 1, 4, "Expat parse error"},
    {QNTP_ERR_CONTEXT_LOST, 2, 2, "Channel reset caused data loss"},
    {QNTP_ERR_XML_TEXT_SWITCH, 3, 3, "XML/Text switch with no flush signal"},
    {QNTP_ERR_TPDB_OPEN_READ, 4, 4, "Failed to open text processing database for reading"},
    {QNTP_ERR_TPDB_OPEN_WRITE, 5, 4, "Failed to open text processing database for writing"},
    {QNTP_ERR_TPDB_READ_WARNINGS, 6, 2,
     "Warnings when opening text processing database for reading"},
    {QNTP_ERR_TPDB_BYTE_ORDER, 7, 2, "Endianess of database and system differ"},
    {QNTP_ERR_TPDB_OBJECT, 8, 2, "Database object is not valid"},
    {QNTP_ERR_WRITE, 9, 4, "Critical write error"},
    {QNTP_ERR_CONFIG, 10, 2, "Configuration file error"},
    {QNTP_ERR_MSG_INFO, 11, 1, "Message"},
    {QNTP_ERR_MISSING_FILE, 12, 2, "Missing file"},
    {QNTP_ERR_CORRUPT_FILE, 13, 3, "Corrupt or incorrently formatted input file"},
    {QNTP_ERR_FILE_EXISTS, 14, 2, "File/dir already exists"},
    {QNTP_ERR_MSG_WARN, 15, 2, "Message"},
    {QNTP_ERR_LOG_FILE_MISSING, 16, 2, "Log file missing"},
    {QNTP_ERR_MSG_CRITICAL, 17, 4, "Message"},
    {QNTP_ERR_MSG_ERROR, 18, 3, "Message"},
    {QNTP_ERR_MSG_DEBUG, 19, 0, "Message"},
    // Codes outside the table are logged as the unknown-error code.
    {-1, -1, 2, "Attempted set of unknown error type"},
    {20, 20, 2, "Attempted set of unknown error type"},
    {1000000, 1000000, 2, "Attempted set of unknown error type"}};

TEST(QntpTperror, NamedCodesKeepTheTableNumbers) {
  int named = 0;
  for (const Code &c : kCodes) {
    EXPECT_EQ(c.code, c.number) << c.name;
    // Rows outside the table have to be skipped before the arrays are indexed: -1 would read in
    // front of them and 20 behind them.
    if (c.number < 0 || c.number >= QNTP_ERROR_COUNT) continue;
    // The counter moves only for rows inside the table, so code 7 must turn up when exactly seven
    // codes have passed. A row left out, doubled or moved fails here.
    EXPECT_EQ(c.number, named++) << "every code once, in order";
    EXPECT_EQ(QNTP_ERROR_INFO_LEVEL[c.code], c.level) << c.number;
    EXPECT_STREQ(QNTP_ERROR_INFO_NAME[c.code], c.name) << c.number;
  }
  // Catches a table that has grown by more codes than the rows above cover.
  EXPECT_EQ(named, QNTP_ERROR_COUNT);
}

TEST(QntpTperror, CodesGiveTheirLevelAndMessage) {
  QNTP_logger *lg = QNTP_logger_new("T", 1);
  QNTP_logger_set_stderr(lg, 0);
  QNTP_logger_set_store(lg);
  // The threshold goes down to DEBUG because QNTP_ERR_MSG_DEBUG has level 0 and its message must
  // be stored like the others.
  QNTP_logger_set_level(lg, 0);
  for (const Code &c : kCodes) {
    EXPECT_STREQ(QNTP_logger_error_name(c.code), c.name) << c.code;
    // Messages and levels are stored side by side in two arrays. Both are emptied so that index 0
    // belongs to the code of this round.
    QNTP_strarray_clear(lg->stored_messages);
    QNTP_intarray_clear(lg->stored_levels);
    EXPECT_EQ(QNTP_logger_set_error(lg, c.code, "one", "two"), 1);
    // A fatal check, since building a std::string from a null pointer below would be undefined.
    ASSERT_NE(QNTP_logger_msg(lg, 0), nullptr) << c.code;
    EXPECT_EQ(QNTP_logger_lvl(lg, 0), c.level) << c.code;
    static const char *levels[] = {"DEBUG", "INFO", "WARN", "ERROR", "CRITICAL"};
    // PRE_DEF stands where the module name goes until one is set. Code 2, for example, gives
    // "PRE_DEF [WARN] Channel reset caused data loss : one : two".
    EXPECT_EQ(std::string(QNTP_logger_msg(lg, 0)),
              std::string("PRE_DEF [") + levels[c.level] + "] " + c.name + " : one : two");
  }
  QNTP_logger_set_module_name(lg, "TOKENISE");
  QNTP_strarray_clear(lg->stored_messages);
  // With a null second detail the separator in front of it goes as well, so the text ends after
  // the first detail.
  QNTP_logger_set_error(lg, QNTP_ERR_CONTEXT_LOST, "Tokenise context lost", nullptr);
  EXPECT_STREQ(QNTP_logger_msg(lg, 0), "TOKENISE [WARN] Channel reset caused data loss : Tokenise context lost");
  QNTP_logger_delete(lg);
  EXPECT_EQ(QNTP_logger_set_error(nullptr, QNTP_ERR_TPDB_OPEN_READ, "x", "y"), 0);
}

// Merges a default text and an optional user text into one settings object for the length of a
// scope. An empty user string means no user layer at all, passed on as null, which differs from a
// layer that is present but sets nothing. Both layers go into the settings, and the settings are
// the one thing deleted here.
struct Layers {
  QNTP_configsettings *settings;
  Layers(const char *const *defaults, const char *root, const std::string &user, int from_data = 0) {
    QNTP_config *d = QNTP_config_new(root, -1);
    QNTP_config_loads(d, defaults);
    QNTP_config *u = nullptr;
    if (!user.empty()) {
      u = QNTP_config_new(root, -1);
      QNTP_config_load(u, user.c_str(), -1);
      // Marks the user layer as coming from data rather than from a user's own configuration; the
      // log file test depends on this mark.
      QNTP_config_set_from_data(u, from_data);
    }
    settings = QNTP_configsettings_new(d, u);
  }
  ~Layers() { QNTP_configsettings_delete(settings); }
};

TEST(QntpTperror, BuiltInConfigurationsGiveAQuietInfoLogger) {
  const char *const *texts[] = {TPC_DEFAULT_CONFIG, TPDB_DEFAULT_CONFIG};
  const char *roots[] = {"tpconfig", "dbconfig"};
  for (int i = 0; i < 2; ++i) {
    Layers l(texts[i], roots[i], "");
    QNTP_logger *lg = QNTP_logger_new("TPC", 3);
    // Switched off first, so that finding it on afterwards proves the configuration did it.
    QNTP_logger_set_off(lg);
    QNTP_logger_set_config(lg, l.settings);
    EXPECT_EQ(lg->on, 1u);
    EXPECT_EQ(lg->level, 1u);
    EXPECT_EQ(lg->logtofile, 0u);
    EXPECT_EQ(lg->to_stdout, 0u);
    EXPECT_EQ(lg->to_stderr, 0u);
    EXPECT_EQ(lg->module_clear, 1u);
    EXPECT_EQ(lg->module_output, 0u);
    EXPECT_EQ(lg->store, 0u);
    QNTP_logger_delete(lg);
  }
}

// Level names and truth values are read without regard to case, but "yes" does not count as true
// and leaves the logger off. An unknown level name is an error and leaves the level alone.
TEST(QntpTperror, UserLogSettings) {
  struct Case { const char *user; uint32_t on; uint32_t level; bool invalid; };
  const Case cases[] = {
      {"<tpconfig><log loglevel='debug'/></tpconfig>", 1, 0, false},
      {"<tpconfig><log loglevel='DEBUG'/></tpconfig>", 1, 0, false},
      {"<tpconfig><log loglevel='Warn' log='TRUE'/></tpconfig>", 1, 2, false},
      {"<tpconfig><log log='yes'/></tpconfig>", 0, 1, false},
      {"<tpconfig><log loglevel='none'/></tpconfig>", 1, 4, true},
      {"<tpconfig><log loglevel='verbose' logstore='true'/></tpconfig>", 1, 4, true},
  };
  for (const Case &c : cases) {
    Layers l(TPC_DEFAULT_CONFIG, "tpconfig", c.user);
    QNTP_logger *lg = QNTP_logger_new("TPC", 3);
    QNTP_logger_set_stderr(lg, 0);
    // Starting from 4 tells the outcomes apart: a rejected name leaves 4, while a text without
    // loglevel gives 1 from the defaults.
    QNTP_logger_set_level(lg, 4);
    QNTP_logger_set_config(lg, l.settings);
    EXPECT_EQ(lg->on, c.on) << c.user;
    EXPECT_EQ(lg->level, c.level) << c.user;
    if (c.invalid) {
      // Reported, and the set-up stopped before the flags: stderr keeps the value set above.
      EXPECT_GE(QNTP_logger_no_errors(lg), 1u) << c.user;
      EXPECT_EQ(lg->module_clear, 1u);
    }
    QNTP_logger_delete(lg);
  }
  // Storing is not switched on by hand here, so the message can be read back only if logstore
  // takes effect before the bad level is reported, although loglevel is the later attribute.
  Layers stored(TPC_DEFAULT_CONFIG, "tpconfig", "<tpconfig><log logstore='True' loglevel='none'/></tpconfig>");
  QNTP_logger *lg = QNTP_logger_new("TPC", 3);
  QNTP_logger_set_config(lg, stored.settings);
  ASSERT_NE(QNTP_logger_msg(lg, 0), nullptr);
  EXPECT_STREQ(QNTP_logger_msg(lg, 0), "LOGGER [ERROR] log initialisation error : Invalid log level : none");
  QNTP_logger_delete(lg);
  // Passes if it returns: a null logger must be tolerated.
  QNTP_logger_set_config(nullptr, stored.settings);
}

TEST(QntpTperror, LogFilesAreNotChosenByVoiceData) {
  qntest::TempDir tmp("logdir");
  ASSERT_FALSE(tmp.path.empty());
  const char *dir = tmp.c_str();
  // The file is named after the module given to the logger, here TPC.
  const std::string logfile = std::string(dir) + "/TPC.log";
  const std::string user = std::string("<tpconfig><log logdir='") + dir +
                           "' logtofile='True' loglevel='debug'/></tpconfig>";
  struct Case { int from_data; const char *dir; uint32_t tofile; bool written; };
  const Case cases[] = {{0, dir, 1, true}, {1, ".", 0, false}};
  for (const Case &c : cases) {
    // The first case leaves its file behind, which would spoil the check that the second case
    // writes none.
    std::remove(logfile.c_str());
    Layers l(TPC_DEFAULT_CONFIG, "tpconfig", user, c.from_data);
    QNTP_logger *lg = QNTP_logger_new("TPC", 3);
    QNTP_logger_set_config(lg, l.settings);
    EXPECT_EQ(lg->logtofile, c.tofile) << c.from_data;
    EXPECT_STREQ(lg->logdir, c.dir);  // data falls back to the built-in directory
    EXPECT_EQ(lg->level, 0u);         // other settings of the data still count
    // The test logs nothing itself, so the file has to come from the configuration call.
    EXPECT_EQ(access(logfile.c_str(), F_OK) == 0, c.written) << c.from_data;
    QNTP_logger_delete(lg);
  }
}

}  // namespace
