// What the stages share: the life cycle every stage repeats, one character's length, white
// space, line breaks and separators as the XML reader's patterns define them, the integer
// settings of a stage, the logger every stage reports through, and the module log of the stages
// that pass spurts on.
//
// The life cycle. A stage record derives from QNTP_tpstage, which holds what every stage keeps
// alike: its name, the environment it reads (textproc/qntp_tpenv.h), the chunk flag of its last
// call, the list it hands on and the text of its module log. The steps every stage takes:
//   make     QNTP_tpstage_init: last flag 1, an empty list to hand on;
//   reset    QNTP_tpstage_reset: a stage whose last call did not end a text says that the text
//            was cut short (its lost text, "Homtagger context lost", as QNTP_ERR_CONTEXT_LOST),
//            then starts afresh with last flag 1;
//   re-bind  QNTP_tpstage_rebind: another environment (a NULL one keeps the old);
//   a call   QNTP_tpstage_begin empties the list to hand on; QNTP_tpstage_hand_over writes it to
//            the module log under the stage's name with the previous call's flag, keeps this
//            call's flag and returns the list; QNTP_tpstage_pass hands the input on untouched
//            (a stage without its data) and keeps the flag all the same;
//   free     QNTP_tpstage_free.
#ifndef QN_TEXTPROC_QNTP_TPSTAGE_H
#define QN_TEXTPROC_QNTP_TPSTAGE_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_tpstage {
  const char *name;         // the stage's configuration section and log module
  const char *lost;         // what a reset says after a text cut short; NULL: nothing
  QNTP_tpenv *env;          // the channel's, borrowed; NULL for a stage made without one
  int last_flag;            // 1 after creation and reset, else the chunk flag of the last call
  QNTP_voidparray *output;  // what the stage hands on, emptied and reused by every call
  QNTP_dystr *log;          // the module log's text, made when the log is first written
} QNTP_tpstage;

// 1, or 0 when the list to hand on cannot be made (the maker then frees the stage).
int QNTP_tpstage_init(QNTP_tpstage *stage, QNTP_tpenv *env, const char *name, const char *lost);
void QNTP_tpstage_reset(QNTP_tpstage *stage);
void QNTP_tpstage_rebind(QNTP_tpstage *stage, QNTP_tpenv *env);
// Frees the list and the log text; the record itself is its maker's.
void QNTP_tpstage_free(QNTP_tpstage *stage);
QNTP_voidparray *QNTP_tpstage_begin(QNTP_tpstage *stage);
QNTP_voidparray *QNTP_tpstage_pass(QNTP_tpstage *stage, QNTP_voidparray *input, int flag);
// The list, logged as a spurt stream.
QNTP_toxspstream *QNTP_tpstage_hand_over(QNTP_tpstage *stage, int flag);
// The list, logged as a token stream.
QNTP_toxstream *QNTP_tpstage_hand_over_tokens(QNTP_tpstage *stage, int flag);
// The environment's job id; "" without one.
const char *QNTP_tpstage_jobid(const QNTP_tpstage *stage);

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
