// Word segmentation for languages whose words are not reliably set apart by blanks. The
// normaliser calls it after its rules for Chinese, Japanese, Swedish and Norwegian voices:
//
// - zh: runs of single-character tokens are merged into dictionary words (into the first token
//   of each word);
// - ja: runs of tokens are cut into dictionary words and runs of unknown characters (scored by
//   their script), and the chosen reading's accent data goes into the "jtag" and "lex" tags;
// - sv, no: a long word the lexicons do not know is split into known parts (with a linking s,
//   or e for no), each part a token of its own.
//
// The cut is the best path through a lattice of lexicon matches: every prefix of 1 to 20
// characters that the lexicon manager knows is a candidate word, scored from its entry, its
// length and the context-cost table between neighbouring words' classes.
#ifndef QN_TEXTPROC_QNTP_DISAMBIGUATION_H
#define QN_TEXTPROC_QNTP_DISAMBIGUATION_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_complkp.h"
#include "textdata/qntp_disamctxt.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_nrules QNTP_nrules;

#define QNTP_DISAM_MAX_NODES 14400
#define QNTP_DISAM_MAX_POSITIONS 120
#define QNTP_DISAM_MAX_RUN 480
#define QNTP_DISAM_MAX_PATH 6
#define QNTP_DISAM_MAX_PREFIX 20
#define QNTP_DISAM_UNSCORED (-1000000000)

typedef struct QNTP_disam_node {
  uint16_t characters;  // UTF-8 characters of the word
  uint16_t bytes;
  int32_t word_score;
  uint16_t ctxt_class;  // 65535: unknown (the table's average column)
  int32_t ctxt_score;
  int32_t rest;         // best score of the text after the word
  int32_t total;        // best score of a path starting with the word
  int32_t next;         // node of the next word on that path; -1 at the end
  int32_t reading;      // entry index among the word's entries; -1 for unknown-character words
  const char *pos;      // part of speech of an unknown-character word, or NULL
} QNTP_disam_node;

typedef struct QNTP_disam_position {
  int32_t first;  // -1: not expanded yet
  int32_t count;
} QNTP_disam_position;

typedef struct QNTP_disambiguation {
  const char *name;  // "disambiguation"
  QNTP_tpenv *env;  // borrowed
  const char *language;  // data-base header values, borrowed ("" when none)
  const char *region;
  uint32_t compound;  // the language splits compounds (sv, no)
  QNTP_lexmgr *lexmgr;  // the channel's copy, borrowed
  QNTP_complkp_lkp *lookup;  // owned
  QNTP_dystr *work;
  char run[QNTP_DISAM_MAX_RUN + 1];
  QNTP_disam_node *nodes;     // QNTP_DISAM_MAX_NODES
  uint32_t node_count;
  QNTP_disam_position positions[QNTP_DISAM_MAX_POSITIONS];
  const QNTP_disamctxt *ctxt;  // borrowed, NULL when the data base has none
  QNTP_disam_node path[QNTP_DISAM_MAX_PATH];
  uint32_t path_length;
  int32_t ctxt_class;  // carried from word to word
  QNTP_nrules *rules;  // borrowed
  QNTP_dystr *prev_pos;  // part of speech of the last Japanese word
} QNTP_disambiguation;

// NULL when the channel has no data base.
QNTP_disambiguation *QNTP_disambiguation_new(QNTP_tpenv *env);
void QNTP_disambiguation_reset_tpdb(QNTP_disambiguation *stage, QNTP_tpenv *env);
void QNTP_disambiguation_reset(QNTP_disambiguation *stage, QNTP_tpenv *env);
void QNTP_disambiguation_override_rules(QNTP_disambiguation *stage, QNTP_nrules *rules);
void QNTP_disambiguation_delete(QNTP_disambiguation *stage);
// Changes the tokens in place and returns them. Flag bit 16 leaves the Japanese tags unset.
QNTP_voidparray *QNTP_disambiguation_process(QNTP_disambiguation *stage, QNTP_voidparray *tokens,
                                             int flag);
// Characters of the first word of the best path of text (0 when there is none); *cls becomes
// that word's class. The path stays in the stage.
int32_t QNTP_disambiguation_word_disam_n(QNTP_disambiguation *stage, const char *text,
                                         int32_t *cls, int32_t final_class, int japanese);
int QNTP_disam_test(void);

#ifdef __cplusplus
}
#endif

#endif
