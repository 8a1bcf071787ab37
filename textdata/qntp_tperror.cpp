/*
 * Turns error codes into logger lines and sets up a logger from the "log" section of a
 * configuration. Two tables indexed by the code give a line's title and level, and lookups here
 * first pass the code through one range check. The set-up reads its on/off switches through one
 * helper that can be limited to trusted settings, then applies them in a fixed order that an
 * invalid level name cuts short.
 */
#include "textdata/qntp_tperror.h"

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_logger.h"
#include "textdata/qntp_config.h"

extern "C" {

// The position is the code, so the order must follow QNTP_ERROR_CODE, and a new title needs its
// level at the same place in the table below. "Message" stands five times because those codes
// differ in level alone.
const char *const QNTP_ERROR_INFO_NAME[QNTP_ERROR_COUNT] = {
    "Attempted set of unknown error type",
    "Expat parse error",
    "Channel reset caused data loss",
    "XML/Text switch with no flush signal",
    "Failed to open text processing database for reading",
    "Failed to open text processing database for writing",
    "Warnings when opening text processing database for reading",
    "Endianess of database and system differ",
    "Database object is not valid",
    "Critical write error",
    "Configuration file error",
    "Message",
    "Missing file",
    "Corrupt or incorrently formatted input file",
    "File/dir already exists",
    "Message",
    "Log file missing",
    "Message",
    "Message",
    "Message",
};

const int QNTP_ERROR_INFO_LEVEL[QNTP_ERROR_COUNT] = {
    QNTP_LOGGER_WARN,     // QNTP_ERR_UNKNOWN
    QNTP_LOGGER_CRITICAL, // QNTP_ERR_EXPAT
    QNTP_LOGGER_WARN,     // QNTP_ERR_CONTEXT_LOST
    QNTP_LOGGER_ERROR,    // QNTP_ERR_XML_TEXT_SWITCH
    QNTP_LOGGER_CRITICAL, // QNTP_ERR_TPDB_OPEN_READ
    QNTP_LOGGER_CRITICAL, // QNTP_ERR_TPDB_OPEN_WRITE
    QNTP_LOGGER_WARN,     // QNTP_ERR_TPDB_READ_WARNINGS
    QNTP_LOGGER_WARN,     // QNTP_ERR_TPDB_BYTE_ORDER
    QNTP_LOGGER_WARN,     // QNTP_ERR_TPDB_OBJECT
    QNTP_LOGGER_CRITICAL, // QNTP_ERR_WRITE
    QNTP_LOGGER_WARN,     // QNTP_ERR_CONFIG
    QNTP_LOGGER_INFO,     // QNTP_ERR_MSG_INFO
    QNTP_LOGGER_WARN,     // QNTP_ERR_MISSING_FILE
    QNTP_LOGGER_ERROR,    // QNTP_ERR_CORRUPT_FILE
    QNTP_LOGGER_WARN,     // QNTP_ERR_FILE_EXISTS
    QNTP_LOGGER_WARN,     // QNTP_ERR_MSG_WARN
    QNTP_LOGGER_WARN,     // QNTP_ERR_LOG_FILE_MISSING
    QNTP_LOGGER_CRITICAL, // QNTP_ERR_MSG_CRITICAL
    QNTP_LOGGER_ERROR,    // QNTP_ERR_MSG_ERROR
    QNTP_LOGGER_DEBUG,    // QNTP_ERR_MSG_DEBUG
};

// Codes 0 to 19 come back unchanged; -1 and 20 both become 0, which is a valid index into both
// tables.
static int known_code(int code) {
  return code >= 0 && code < QNTP_ERROR_COUNT ? code : QNTP_ERR_UNKNOWN;
}

int QNTP_logger_set_error(QNTP_logger *logger, int code, const char *text1, const char *text2) {
  // An unknown code would index past both tables: it is reported as the "unknown error" code.
  code = known_code(code);
  const char *module = QNTP_logger_module_name(logger);
  if (!module) module = "PRE_DEF";
  return QNTP_logger_log(logger, QNTP_ERROR_INFO_LEVEL[code], module, QNTP_ERROR_INFO_NAME[code],
                         text1, text2);
}

const char *QNTP_logger_error_name(int code) { return QNTP_ERROR_INFO_NAME[known_code(code)]; }

// An absent key reads as 0, so a switch stays off unless the configuration names it. trusted_only
// picks the lookup, not the section or the key.
static int flag(QNTP_configsettings *settings, const char *key, int trusted_only) {
  const char *v = trusted_only ? QNTP_configsettings_lookup_trusted(settings, "log", -1, key, -1)
                               : QNTP_configsettings_lookup(settings, "log", -1, key, -1);
  return v && QNTP_strcmp_nocase(v, "True") ? 1 : 0;
}

void QNTP_logger_set_config(QNTP_logger *logger, QNTP_configsettings *settings) {
  if (!logger || !settings) return;
  if (flag(settings, "log", 0))
    QNTP_logger_set_on(logger);
  else
    QNTP_logger_set_off(logger);
  if (flag(settings, "logstore", 0))
    QNTP_logger_set_store(logger);
  else
    QNTP_logger_set_store_off(logger);
  const char *level = QNTP_configsettings_lookup(settings, "log", -1, "loglevel", -1);
  int lvl = QNTP_logger_level_enum(level);
  // A missing loglevel is no error: the level found for the null name is passed on below. A name
  // that maps to QNTP_LOGGER_NONE ends the set-up here, with the on and store switches already
  // applied but level, log file and outputs left as they were.
  if (level && lvl == QNTP_LOGGER_NONE) {
    QNTP_logger_log(logger, QNTP_LOGGER_ERROR, "LOGGER", "log initialisation error",
                    "Invalid log level", level);
    return;
  }
  QNTP_logger_set_level(logger, lvl);
  // Where log files go is the user's choice alone: a configuration that came with voice data
  // may not point the logger at a directory of its own.
  QNTP_logger_set_logfile(logger,
                          QNTP_configsettings_lookup_trusted(settings, "log", -1, "logdir", -1));
  // Writing to a file and per-module output are read from trusted settings, like the directory
  // above; the other switches accept any source.
  QNTP_logger_set_logtofile(logger, flag(settings, "logtofile", 1));
  QNTP_logger_set_stdout(logger, flag(settings, "logstdout", 0));
  QNTP_logger_set_stderr(logger, flag(settings, "logstderr", 0));
  QNTP_logger_set_logmoduleclear(logger, flag(settings, "logmoduleclear", 0));
  QNTP_logger_set_logmoduleoutput(logger, flag(settings, "logmoduleoutput", 1));
  // Logged last, so that this line already goes through the new level and outputs.
  QNTP_logger_log(logger, QNTP_LOGGER_INFO, "LOGGER", "log created",
                  "new log has been created successfully",
                  nullptr);
}

}  // extern "C"
