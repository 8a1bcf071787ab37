// Error codes of the text-processing side and the logger set-up from a configuration's "log"
// section.
#ifndef QN_TEXTDATA_QNTP_TPERROR_H
#define QN_TEXTDATA_QNTP_TPERROR_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_logger QNTP_logger;
typedef struct QNTP_configsettings QNTP_configsettings;

#define QNTP_ERROR_COUNT 20

extern const char *const QNTP_ERROR_INFO_NAME[QNTP_ERROR_COUNT];
extern const int QNTP_ERROR_INFO_LEVEL[QNTP_ERROR_COUNT];

// A code outside the table is logged as code 0.
int QNTP_logger_set_error(QNTP_logger *logger, int code, const char *text1, const char *text2);
const char *QNTP_logger_error_name(int code);
void QNTP_logger_set_config(QNTP_logger *logger, QNTP_configsettings *settings);

#ifdef __cplusplus
}
#endif

#endif
