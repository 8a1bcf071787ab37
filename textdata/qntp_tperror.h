// Error codes of the text-processing side and the logger set-up from a configuration's "log"
// section.
#ifndef QN_TEXTDATA_QNTP_TPERROR_H
#define QN_TEXTDATA_QNTP_TPERROR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_logger QNTP_logger;
typedef struct QNTP_configsettings QNTP_configsettings;

// The error codes of the text-processing side and of the data base, named after their
// messages. A code indexes both tables: QNTP_ERROR_INFO_NAME gives the message that becomes the
// line's title, QNTP_ERROR_INFO_LEVEL the logger level; the numbers are fixed, since log lines
// and callers outside the engine read them. The plain message codes MSG_INFO, MSG_WARN,
// MSG_CRITICAL, MSG_ERROR and MSG_DEBUG carry a free text at their level: the stages use
// MSG_WARN for most warnings (truncations, missing tags, rules not implemented), MSG_ERROR for
// malformed rules, MSG_CRITICAL for what cannot be passed on, MSG_INFO for progress and
// MSG_DEBUG for traces.
typedef enum QNTP_ERROR_CODE {
  QNTP_ERR_UNKNOWN = 0,             // WARN "Attempted set of unknown error type"
  QNTP_ERR_EXPAT = 1,               // CRITICAL "Expat parse error"
  QNTP_ERR_CONTEXT_LOST = 2,        // WARN "Channel reset caused data loss"
  QNTP_ERR_XML_TEXT_SWITCH = 3,     // ERROR "XML/Text switch with no flush signal"
  QNTP_ERR_TPDB_OPEN_READ = 4,      // CRITICAL: a data base cannot be opened for reading
  QNTP_ERR_TPDB_OPEN_WRITE = 5,     // CRITICAL: a data base cannot be opened for writing
  QNTP_ERR_TPDB_READ_WARNINGS = 6,  // WARN: a data base opened with warnings
  QNTP_ERR_TPDB_BYTE_ORDER = 7,     // WARN: data base and system differ in byte order
  QNTP_ERR_TPDB_OBJECT = 8,         // WARN "Database object is not valid"
  QNTP_ERR_WRITE = 9,               // CRITICAL "Critical write error"
  QNTP_ERR_CONFIG = 10,             // WARN "Configuration file error"
  QNTP_ERR_MSG_INFO = 11,           // INFO "Message"
  QNTP_ERR_MISSING_FILE = 12,       // WARN "Missing file"
  QNTP_ERR_CORRUPT_FILE = 13,       // ERROR: a malformed or truncated file
  QNTP_ERR_FILE_EXISTS = 14,        // WARN "File/dir already exists"
  QNTP_ERR_MSG_WARN = 15,           // WARN "Message"
  QNTP_ERR_LOG_FILE_MISSING = 16,   // WARN "Log file missing"
  QNTP_ERR_MSG_CRITICAL = 17,       // CRITICAL "Message"
  QNTP_ERR_MSG_ERROR = 18,          // ERROR "Message"
  QNTP_ERR_MSG_DEBUG = 19,          // DEBUG "Message"
} QNTP_ERROR_CODE;

#define QNTP_ERROR_COUNT 20

extern const char *const QNTP_ERROR_INFO_NAME[QNTP_ERROR_COUNT];
extern const int QNTP_ERROR_INFO_LEVEL[QNTP_ERROR_COUNT];

// Logs at the code's level with the logger's module name ("PRE_DEF" without one), the code's
// message as title, text1 as message and text2 as detail; the result of QNTP_logger_log. A code
// outside the table is logged as QNTP_ERR_UNKNOWN.
int QNTP_logger_set_error(QNTP_logger *logger, int code, const char *text1, const char *text2);
const char *QNTP_logger_error_name(int code);
void QNTP_logger_set_config(QNTP_logger *logger, QNTP_configsettings *settings);

#ifdef __cplusplus
}
#endif

#endif
