// Plain logger of the plain-function side: formatted lines with time stamp, logger name, module,
// level, title, message and detail, to the standard error stream (always for levels above WARN),
// optionally the standard output, one log file and per-module log files, with an optional
// in-memory store of messages and counters of errors, warnings and messages.
#ifndef QN_FOUNDATION_QNTP_LOGGER_H
#define QN_FOUNDATION_QNTP_LOGGER_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_strarray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNTP_LOGGER_LEVEL {
  QNTP_LOGGER_DEBUG = 0,
  QNTP_LOGGER_INFO = 1,
  QNTP_LOGGER_WARN = 2,
  QNTP_LOGGER_ERROR = 3,
  QNTP_LOGGER_CRITICAL = 4,
  QNTP_LOGGER_NONE = 5,
} QNTP_LOGGER_LEVEL;

extern const char *const QNTP_LOGGER_LEVEL_NAMES[6];

typedef struct QNTP_logger {
  char *name;
  const char *module_name;  // borrowed, never freed here
  uint32_t errors;
  uint32_t warnings;
  uint32_t messages;
  QNTP_intarray *stored_levels;
  QNTP_strarray *stored_messages;
  uint32_t level;
  uint32_t on;
  uint32_t store;
  uint32_t logtofile;
  uint32_t to_stdout;
  uint32_t to_stderr;
  uint32_t module_output;
  uint32_t module_clear;
  char *logdir;
  char *logfile;
  QNTP_dystr *line;
} QNTP_logger;

QNTP_logger *QNTP_logger_new(const char *name, int32_t len);
void QNTP_logger_delete(QNTP_logger *logger);
// Levels outside 0 to 5 count as the nearest valid level. 1, or 0 for a NULL logger or when the
// log file cannot be opened.
int QNTP_logger_log(QNTP_logger *logger, int32_t level, const char *module, const char *title,
                    const char *message, const char *detail);
void QNTP_logger_reset(QNTP_logger *logger);
void QNTP_logger_module_reset(QNTP_logger *logger);
uint32_t QNTP_logger_no_errors(const QNTP_logger *logger);
uint32_t QNTP_logger_no_warnings(const QNTP_logger *logger);
uint32_t QNTP_logger_no_messages(const QNTP_logger *logger);
void QNTP_logger_set_level(QNTP_logger *logger, int32_t level);
uint32_t QNTP_logger_loglevel(const QNTP_logger *logger);
const char *QNTP_logger_level_name(int32_t level);
uint32_t QNTP_logger_level_enum(const char *name);
void QNTP_logger_set_on(QNTP_logger *logger);
void QNTP_logger_set_off(QNTP_logger *logger);
void QNTP_logger_set_store(QNTP_logger *logger);
void QNTP_logger_set_store_off(QNTP_logger *logger);
void QNTP_logger_set_stdout(QNTP_logger *logger, int value);
void QNTP_logger_set_stderr(QNTP_logger *logger, int value);
void QNTP_logger_set_logtofile(QNTP_logger *logger, int value);
void QNTP_logger_set_logmoduleoutput(QNTP_logger *logger, int value);
void QNTP_logger_set_logmoduleclear(QNTP_logger *logger, int value);
void QNTP_logger_set_logfile(QNTP_logger *logger, const char *directory);
const char *QNTP_logger_module_name(const QNTP_logger *logger);
void QNTP_logger_set_module_name(QNTP_logger *logger, const char *module);
uint32_t QNTP_logger_modulelogging(const QNTP_logger *logger);
int32_t QNTP_logger_lvl(const QNTP_logger *logger, int64_t i);
const char *QNTP_logger_msg(const QNTP_logger *logger, int64_t i);
// Writes text unchanged to <log directory>/<module>_<suffix>.log: truncating for mode 1 or a
// negative mode, appending otherwise.
int QNTP_logger_logmodule(QNTP_logger *logger, const char *suffix, const char *module, int mode,
                          const char *text);
void QNTP_logger_print(const QNTP_logger *logger, QNTP_dystr *out);
void QNTP_logger_printf(const QNTP_logger *logger);

#ifdef __cplusplus
}
#endif

#endif
