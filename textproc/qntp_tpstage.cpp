/*
 * Measures and classifies single UTF-8 characters for the text stages, and keeps the state around
 * each stage call. That state is one reused output list, a log text made on demand and the flag of
 * the previous call. A call empties the list, the stage fills it, and the hand-over logs it before
 * the new flag replaces the old one. The returned list stays the stage's own, so a receiver has to
 * finish with it before the next begin or free.
 */
#include "textproc/qntp_tpstage.h"

#include <stdlib.h>

#include "foundation/qntp_utf8.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_tperror.h"

extern "C" {

int QNTP_tpstage_charlen(const char *text, int64_t n) {
  if (!text || n < 1) return 0;
  int32_t len = QNTP_u8_seqlen(text);
  // A sequence cut short by the end of the buffer counts as one byte: a three-byte lead with n = 2
  // gives 1, so the validity check is never asked to look past n.
  if (len < 1 || len > 4 || len > n) return 1;
  int32_t code = 0;
  // QNTP_check_utf8 answers -1 for a valid character, here and in QNTP_tpstage_match, so a test
  // against zero would misread it.
  return QNTP_check_utf8(text, len, &code) == -1 ? len : 1;
}

int QNTP_tpstage_match(int slot, const char *c, int len) {
  if (!c || len < 1) return 0;
  int32_t code = 0;
  if (QNTP_check_utf8(c, len, &code) != -1) return 0;
  int ov[30];
  int rc = QNTP_tpxml_regex_exec(slot, c, len, ov, 30);
  // The match must run from offset 0 to len; a pattern that fits just part of the bytes counts as
  // no match.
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
  // Digits followed by other text still count: "12ms" gives 12. The default is used just where
  // strtol consumed nothing.
  if (end == text) return def;
  // long may be wider than 32 bits, so the value is held in range before the cast: 3000000000
  // becomes 2147483647. The lower limit is -2147483647, one above the smallest int32_t.
  if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  if (v < -0x7FFFFFFF) v = -0x7FFFFFFF;
  return static_cast<int32_t>(v);
}

int QNTP_tpstage_init(QNTP_tpstage *stage, QNTP_tpenv *env, const char *name, const char *lost) {
  if (!stage) return 0;
  stage->name = name;
  stage->lost = lost;
  stage->env = env;
  stage->last_flag = 1;
  stage->log = nullptr;
  stage->output = QNTP_voidparray_newcustom(128, 32, 128);
  return stage->output ? 1 : 0;
}

void QNTP_tpstage_reset(QNTP_tpstage *stage) {
  if (!stage) return;
  // Has to run before the flag is set back to 1, which wipes out the sign that a text was still
  // open.
  if (stage->last_flag == 0 && stage->lost)
    QNTP_logger_set_error(QNTP_tpenv_logger(stage->env), QNTP_ERR_CONTEXT_LOST, stage->lost, "");
  stage->last_flag = 1;
  if (stage->log) QNTP_dystr_clear(stage->log);
}

void QNTP_tpstage_rebind(QNTP_tpstage *stage, QNTP_tpenv *env) {
  if (stage && env) stage->env = env;
}

void QNTP_tpstage_free(QNTP_tpstage *stage) {
  if (!stage) return;
  QNTP_voidparray_delete(stage->output);
  QNTP_dystr_delete(stage->log);
  stage->output = nullptr;
  stage->log = nullptr;
}

QNTP_voidparray *QNTP_tpstage_begin(QNTP_tpstage *stage) {
  if (!stage) return nullptr;
  QNTP_voidparray_clear(stage->output);
  return stage->output;
}

QNTP_voidparray *QNTP_tpstage_pass(QNTP_tpstage *stage, QNTP_voidparray *input, int flag) {
  // The caller's own list is returned; stage->output is neither emptied nor logged.
  if (stage) stage->last_flag = flag;
  return input;
}

QNTP_toxspstream *QNTP_tpstage_hand_over(QNTP_tpstage *stage, int flag) {
  if (!stage) return nullptr;
  QNTP_tpstage_log_spurts(QNTP_tpenv_logger(stage->env), &stage->log, stage->output,
                          QNTP_tpstage_jobid(stage), stage->name, stage->last_flag);
  stage->last_flag = flag;
  return stage->output;
}

QNTP_toxstream *QNTP_tpstage_hand_over_tokens(QNTP_tpstage *stage, int flag) {
  if (!stage) return nullptr;
  QNTP_logger *logger = QNTP_tpenv_logger(stage->env);
  if (logger && QNTP_logger_modulelogging(logger)) {
    if (!stage->log) stage->log = QNTP_dystr_newcustom(nullptr, 0, 65536, 65536);
    // Without memory for the log text the log line is dropped, but the flag is still kept and the
    // list still returned.
    if (stage->log) {
      QNTP_dystr_clear(stage->log);
      QNTP_toxstream_print(stage->output, stage->log);
      QNTP_logger_logmodule(logger, QNTP_tpstage_jobid(stage), stage->name, stage->last_flag,
                            QNTP_dystr_cstr(stage->log));
    }
  }
  stage->last_flag = flag;
  return stage->output;
}

const char *QNTP_tpstage_jobid(const QNTP_tpstage *stage) {
  return stage && stage->env && stage->env->jobid ? stage->env->jobid : "";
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
