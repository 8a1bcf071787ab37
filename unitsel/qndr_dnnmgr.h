// The DNN feature manager: how a unit-selection voice's unit features become the input rows of
// a neural network. Which features of the voice's architecture (qndr_featmgr.h) are inputs, how
// each is encoded (its normalised value, answers to questions about its value, or both), and
// which voice-level features (qndr_dnnfx.h) end each row.
//
// A voice holds up to three managers, each read from a dnnsetup XML text of its data base: the
// main one, the prosody model's and the acoustic model's (QNDR_voice_set_dnnmgr, _pros, _acf).
// The prosody and acoustic fills fall back to the main manager when the voice lacks theirs.
// Row r of an input matrix describes unit r - 1: row 0 is computed for unit -1, the silence
// before the first unit; columns run in binding order.
//
// The dnnsetup text is outside data. Problems in it are reported on the standard error stream
// ("ERROR: ...", "WARN: ...") and the offending element is skipped; the text is still taken.
// Counts and ranges are held to what the manager can store: generated integer questions cover at
// most QNDR_DNNMGR_MAX_INT_QUESTIONS values, statistics bins at most QNDR_DNNMGR_MAX_BINS, a
// question set's weights lie at its values' ids, and a continuous feature needs max > min.
//
// Managers are made and bound once per voice at load and then read only (statistics aside,
// which the voice-building tools switch on). Every function tolerates NULL handles.
#ifndef QN_UNITSEL_QNDR_DNNMGR_H
#define QN_UNITSEL_QNDR_DNNMGR_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_str2doublearray.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_phoneset.h"
#include "unitsel/qndr_dnnfx.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_buf.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_DNNMGR_MAX_INT_QUESTIONS 1000
#define QNDR_DNNMGR_MAX_BINS 65536

typedef enum QNDR_DNNFEAT_KIND {
  QNDR_DNNFEAT_NONE = 0,
  QNDR_DNNFEAT_INT = 2,
  QNDR_DNNFEAT_FLOAT = 3,
  QNDR_DNNFEAT_DICT = 4,
  QNDR_DNNFEAT_BOOL = 5,
} QNDR_DNNFEAT_KIND;

typedef enum QNDR_DNNFEAT_STATUS {
  QNDR_DNNFEAT_OK = 0,
  QNDR_DNNFEAT_HAS_WIDTH = 1,
  QNDR_DNNFEAT_TYPE_MISMATCH = 2,
  QNDR_DNNFEAT_FLOAT_VALUE = 3,
  QNDR_DNNFEAT_MISSING = 4,
  QNDR_DNNFEAT_NO_RANGE = 5,
} QNDR_DNNFEAT_STATUS;

// One question set: one input column, answering whether the feature's value is one of its
// values (1.0, or the value's weight).
typedef struct QNDR_dnnqs {
  char *name;               // owned
  QNTP_dict *values;        // the values answering yes, ids from 1
  QNTP_floatarray *weights; // or NULL: position k is the weight of value id k + 1
  int32_t yes, no;          // statistics
  QNTP_intarray *value_counts;  // statistics per value (weighted sets)
  char *embedding;          // owned, or NULL
} QNDR_dnnqs;

// One input feature.
typedef struct QNDR_dnnfeat {
  int32_t kind;               // QNDR_DNNFEAT_KIND, set by binding
  int32_t status;             // QNDR_DNNFEAT_STATUS; only 0 gives input
  const QNDR_feat *feat;      // the voice's feature, once bound
  int32_t column;             // its offset in a unit's feature row
  char *name;                 // owned
  int32_t continuous;
  float min, max;
  QNTP_intarray *distribution;  // statistics, one counter per value bin
  int32_t over_max, under_min;
  QNTP_voidparray *qsets;     // QNDR_dnnqs, owned
  // The questions' answers per value of the bound feature, each value's made when a row first
  // meets it (owned; NULL before binding or where the values are too many to keep).
  struct QNDR_dnnfeat_answers *answers;
} QNDR_dnnfeat;

typedef struct QNDR_dnnmgr_reader QNDR_dnnmgr_reader;

typedef struct QNDR_dnnmgr {
  QNTP_voidparray *feats;     // QNDR_dnnfeat in text order, owned
  int32_t dim;                // input dimension after binding
  QNTP_voidparray *dnnfx;     // QNDR_dnnfx, owned
  QNTP_dict *dnnfx_names;     // their names, ids in list order
  QNTP_strarray *map_names;   // value maps (dnnfxmap), parallel to maps
  QNTP_voidparray *maps;      // QNTP_str2doublearray, owned
  int32_t stats;              // fills update the statistics
  QNDR_dnnmgr_reader *reader; // state of the dnnsetup reader while it reads
  QNTP_dystr *out;            // the last written dnnsetup text
  char *tpdb_path;            // a data base whose IPA phone set question generation reads
  QNTP_phoneset *ipa;         // that set, while a text is read
  QNTP_strarray *missing;     // names selected in a "qset" that no "feat" defines
  QNTP_strarray *no_input;    // features with neither a continuous column nor a question set
} QNDR_dnnmgr;

// ---- the manager ----
QNDR_dnnmgr *QNDR_dnnmgr_new(void);
void QNDR_dnnmgr_delete(QNDR_dnnmgr *mgr);
void QNDR_dnnfeat_delete(QNDR_dnnfeat *feat);
void QNDR_dnnqs_delete(QNDR_dnnqs *qs);
// Reads a dnnsetup text and completes the manager (automatic questions, value maps, defaults);
// problems are reported on the standard error stream. 1 (0 only for NULL arguments).
int QNDR_dnnmgr_add_dnnmgr(QNDR_dnnmgr *mgr, const char *text, int32_t length);
// A data base whose IPA phone set the next read uses for "qsgen" question generation.
void QNDR_dnnmgr_set_tpdbfn(QNDR_dnnmgr *mgr, const char *path);
// Sets the training flag of every voice-level feature; returns their number.
int32_t QNDR_dnnmgr_settraining(QNDR_dnnmgr *mgr, int flag);
// Writes the manager as dnnsetup text (kept in mgr->out) to the file, when it opens.
void QNDR_dnnmgr_save_architecture(QNDR_dnnmgr *mgr, const char *path);
void QNDR_dnnmgr_log_qsstats(QNDR_dnnmgr *mgr);
void QNDR_dnnmgr_save_qsstats(const QNDR_dnnmgr *mgr, const char *path);

// ---- a voice's managers (role 0 main, 1 prosody model, 2 acoustic model) ----
// Make a manager of the text and bind it; 0 (and no manager in the role) when binding fails.
int QNDR_voice_set_dnnmgr(QNDR_voice *voice, const char *text, int32_t length);
int QNDR_voice_set_dnnmgr_pros(QNDR_voice *voice, const char *text, int32_t length);
int QNDR_voice_set_dnnmgr_acf(QNDR_voice *voice, const char *text, int32_t length);
// Binds a manager the caller made to the voice's architecture; the voice owns it on success and
// the caller keeps it on failure (the role is then empty).
int QNDR_dnnmgr_setvoice(QNDR_voice *voice, QNDR_dnnmgr *mgr);
int QNDR_dnnmgr_pros_setvoice(QNDR_voice *voice, QNDR_dnnmgr *mgr);
int QNDR_dnnmgr_acf_setvoice(QNDR_voice *voice, QNDR_dnnmgr *mgr);
// Input dimensions; -1 (as unsigned) without voice or manager.
uint32_t QNDR_dnnmgr_dim(const QNDR_voice *voice);
uint32_t QNDR_dnnmgr_pros_dim(const QNDR_voice *voice);
uint32_t QNDR_dnnmgr_acf_dim(const QNDR_voice *voice);
// The manager of a role, with the fallback of the fills; NULL when none.
QNDR_dnnmgr *QNDR_dnnmgr_of_role(const QNDR_voice *voice, int32_t role);

// ---- input matrices ----
// Fill (unit count + 1) rows of the matrix (at least as many columns as the dimension) for the
// spurt in status QNDR_SPURT_FEAT_END or later; the info buffer (or NULL) gets one line per row
// of "name:text" fields. 1, or 0 with a message.
int QNDR_dnnmgr_fx(QNDR_spurt *spurt, QNTP_doublematrix *matrix, QNDR_buf *info);
int QNDR_dnnmgr_pros_fx(QNDR_spurt *spurt, QNTP_doublematrix *matrix, QNDR_buf *info);
int QNDR_dnnmgr_acf_fx(QNDR_spurt *spurt, QNTP_doublematrix *matrix, QNDR_buf *info);
// The info buffer's lines as a JSON array of objects of string members.
void QNDR_dnnmgr_fx_info_tolog(const QNDR_buf *info, QNTP_dystr *out);
// The usable features' names ("VAL ", "Cont ", question-set names), then "\n".
void QNDR_dnnmgr_fx_names(const QNDR_dnnmgr *mgr, QNTP_dystr *out);

// ---- voice-level features of a role (role 2 acoustic, 1 prosody, else main; the first two
// fall back to the main manager) ----
int32_t QNDR_dnnmgr_no_dnnfx(const QNDR_voice *voice, int32_t role);
const char *QNDR_dnnmgr_dnnfx_name(const QNDR_voice *voice, int32_t role, int32_t k);
int32_t QNDR_dnnmgr_dnnfx_sz(const QNDR_voice *voice, int32_t role, int32_t k);
void QNDR_dnnmgr_dnnfx_set_default(QNDR_voice *voice, int32_t role, int32_t k, const char *text,
                                   int32_t length);
void QNDR_dnnmgr_dnnfx_set_default_by_name(QNDR_voice *voice, int32_t role, const char *name,
                                           int32_t name_length, const char *text, int32_t length);
double QNDR_dnnmgr_dnnfx_default(const QNDR_voice *voice, int32_t role, int32_t k, int32_t j);
double QNDR_dnnmgr_dnnfx_default_by_name(const QNDR_voice *voice, int32_t role, const char *name,
                                         int32_t name_length, int32_t j);
// The value the last fill of role 1 or 2 wrote at (row, first column of feature k + j), with the
// role's own manager; -1.0 otherwise.
double QNDR_dnnmgr_dnnfx_value(const QNDR_spurt *spurt, int32_t role, int32_t row, int32_t k,
                               int32_t j);

// ---- printing ----
void QNDR_dnnfeat_print(const QNDR_dnnfeat *feat, QNTP_dystr *out);
void QNDR_dnnmgr_print(const QNDR_dnnmgr *mgr, QNTP_dystr *out);
void QNDR_dnnfeat_printf(const QNDR_dnnfeat *feat);
void QNDR_dnnmgr_printf(const QNDR_dnnmgr *mgr);
void QNDR_dnnfeat_printl(const QNDR_dnnfeat *feat);
void QNDR_dnnmgr_printl(const QNDR_dnnmgr *mgr);
void TEMP_print_dnn_architecture(const QNDR_dnnmgr *mgr);

#ifdef __cplusplus
}
#endif

#endif
