// What a text stage sees of the channel that runs it: the data base, the object pool and the
// spurt counter, the settings, the logger, the job id and the markup flag, and the voice data
// the channel keeps copies of. The channel holds one such record and lends every stage a
// pointer to it, so that a stage made for one channel reads that channel's current values (a
// new job id after a reset, a new data base after a voice switch, the pool once the token
// parser has made it) and nothing else of it; a stage run on its own needs only a record
// filled by hand.
#ifndef QN_TEXTPROC_QNTP_TPENV_H
#define QN_TEXTPROC_QNTP_TPENV_H

#include <stdint.h>

#include "foundation/qntp_logger.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_tpdb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_lexmgr QNTP_lexmgr;
typedef struct QNTP_ltsmgr QNTP_ltsmgr;

typedef struct QNTP_tpenv {
  char *jobid;                    // the channel's, "" for none; stages write it into log lines
  uint32_t markup;                // 1: markup whose tags are parsed; 0: plain text
  QNTP_configsettings *settings;  // a stage's section is its name
  QNTP_logger *logger;            // the channel's logger, through which every stage reports
  QNTP_tpdb *tpdb;                // borrowed, may be NULL
  QNTP_toxpool *toxpool;          // made by the token parser (or the lite one), stored here
  uint32_t spurt_counter;         // number of the last spurt phrasing made; 0 after a reset
  QNTP_lexmgr *lexmgr;            // the channel's copy of the voice's; channel lexicons go here
  QNTP_ltsmgr *ltsmgr;            // the channel's copy of the voice's
  void *cpp_text_channel;         // the engine's neural text channel (qn::tp::Channel), borrowed
} QNTP_tpenv;

#ifdef __cplusplus
}
#endif

#endif
