// What the stages share: one character's length, white space, line breaks and separators as
// the XML reader's patterns define them, the integer settings of a stage, the logger every
// stage reports through, and the module log of the stages that pass spurts on.
#ifndef QN_TEXTPROC_QNTP_TPSTAGE_H
#define QN_TEXTPROC_QNTP_TPSTAGE_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_voidparray.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

// Byte length of the UTF-8 character at text (n bytes available); 1 for a byte that starts no
// valid character, so that a reader always moves on; 0 when n < 1.
int QNTP_tpstage_charlen(const char *text, int64_t n);
// 1 when the whole character (len bytes) matches the pattern of the XML reader's table slot.
int QNTP_tpstage_match(int slot, const char *c, int len);
// White space of the "Whitespace" pattern, and line breaks of the "VerticalSpace" pattern.
int QNTP_tpstage_is_space(const char *c, int len);
int QNTP_tpstage_is_linebreak(const char *c, int len);
// The environment's logger; NULL for a NULL environment.
QNTP_logger *QNTP_tpenv_logger(const QNTP_tpenv *env);
// A decimal setting; def when the text is missing or holds no number.
int32_t QNTP_tpstage_parse_int(const char *text, int32_t def);

// The module log of a stage that passes spurts on: when the logger keeps module logs, the spurt
// stream is printed into *scratch (made on first use, kept by the stage for the next pass) and
// logged under the module name with the previous pass's chunk flag.
void QNTP_tpstage_log_spurts(QNTP_logger *logger, QNTP_dystr **scratch, QNTP_voidparray *spurts,
                             const char *jobid, const char *module, int last_flag);

#ifdef __cplusplus
}

// The logger of a stage's environment, through which the stage reports; NULL for a NULL stage
// or a stage without an environment. Every stage record keeps its environment in a field named
// env.
template <typename Stage>
inline QNTP_logger *QNTP_tpstage_logger(const Stage *stage) {
  return stage ? QNTP_tpenv_logger(stage->env) : nullptr;
}
#endif

#endif
