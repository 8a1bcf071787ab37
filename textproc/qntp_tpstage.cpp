#include "textproc/qntp_tpstage.h"

#include <stdlib.h>

#include "foundation/qntp_utf8.h"
#include "textdata/qntp_toxstream.h"

extern "C" {

int QNTP_tpstage_charlen(const char *text, int64_t n) {
  if (!text || n < 1) return 0;
  int32_t len = QNTP_u8_seqlen(text);
  if (len < 1 || len > 4 || len > n) return 1;
  int32_t code = 0;
  return QNTP_check_utf8(text, len, &code) == -1 ? len : 1;
}

int QNTP_tpstage_match(int slot, const char *c, int len) {
  if (!c || len < 1) return 0;
  int32_t code = 0;
  if (QNTP_check_utf8(c, len, &code) != -1) return 0;
  int ov[30];
  int rc = QNTP_tpxml_regex_exec(slot, c, len, ov, 30);
  return rc > 0 && ov[0] == 0 && ov[1] == len;
}

int QNTP_tpstage_is_space(const char *c, int len) {
  if (!c || len < 1) return 0;
  // The ASCII members of \h and \v, without a pattern run.
  if (len == 1)
    return c[0] == ' ' || c[0] == '\t' || c[0] == '\n' || c[0] == '\r' || c[0] == '\x0b' ||
           c[0] == '\x0c';
  return QNTP_tpstage_match(QNTP_TPXML_Whitespace, c, len);
}

int QNTP_tpstage_is_linebreak(const char *c, int len) {
  if (!c || len < 1) return 0;
  if (len == 1) return c[0] == '\n' || c[0] == '\r' || c[0] == '\x0b' || c[0] == '\x0c';
  return QNTP_tpstage_match(QNTP_TPXML_VerticalSpace, c, len);
}

QNTP_logger *QNTP_tpenv_logger(const QNTP_tpenv *env) { return env ? env->logger : nullptr; }

int32_t QNTP_tpstage_parse_int(const char *text, int32_t def) {
  if (!text) return def;
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text) return def;
  if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  if (v < -0x7FFFFFFF) v = -0x7FFFFFFF;
  return static_cast<int32_t>(v);
}

void QNTP_tpstage_log_spurts(QNTP_logger *logger, QNTP_dystr **scratch, QNTP_voidparray *spurts,
                             const char *jobid, const char *module, int last_flag) {
  if (!logger || !scratch || !QNTP_logger_modulelogging(logger)) return;
  if (!*scratch) *scratch = QNTP_dystr_newcustom(nullptr, 0, 65536, 65536);
  if (!*scratch) return;
  QNTP_dystr_clear(*scratch);
  QNTP_toxspstream_print(spurts, *scratch);
  QNTP_logger_logmodule(logger, jobid ? jobid : "", module, last_flag, QNTP_dystr_cstr(*scratch));
}

}  // extern "C"
