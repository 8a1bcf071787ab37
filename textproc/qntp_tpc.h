// The text-processing channel: the one object through which text or markup becomes utterances.
// It owns one instance of each stage its type needs, runs them in a fixed order over chunks of
// at most 4096 bytes, and delivers either one spurt at a time through the phrase callback or a
// text per pass through the text callback (or, without one, as the result of the process call).
//
// Every stage follows one pattern, so that a stage can be replaced without the channel changing:
//   QNTP_xxx *QNTP_xxx_new(QNTP_tpenv *env);
//   void      QNTP_xxx_reset(QNTP_xxx *stage [, QNTP_tpenv *env]);
//   void      QNTP_xxx_reset_tpdb(QNTP_xxx *stage, QNTP_tpenv *env);
//   void      QNTP_xxx_delete(QNTP_xxx *stage);               // NULL is a no-op
//   stream   *QNTP_xxx_process(QNTP_xxx *stage, stream, int flag);
// A stage sees the channel only through the channel's environment (env below,
// textproc/qntp_tpenv.h), which it keeps a pointer to: the settings, logger, data base, job id,
// markup flag, object pool, spurt counter and the manager copies. Only the callback output is
// made with the channel itself, whose phrase callback it calls. The flag is the chunk flag
// below; a stage treats any non-zero value as the end of a stretch and passes on all it holds.
// A stage returns an array it owns and reuses on its next call.
#ifndef QN_TEXTPROC_QNTP_TPC_H
#define QN_TEXTPROC_QNTP_TPC_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_logger.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNTP_TPC_TYPE {
  QNTP_TPC_TYPE_FULL = 0,      // markup in, phrase callback per spurt
  QNTP_TPC_TYPE_SENTENCE = 1,  // plain text through the lite token parser, phrase callback
  QNTP_TPC_TYPE_SERVER = 2,    // as full, tokeniser in server mode
  QNTP_TPC_TYPE_TK = 3,        // text: the tokenised markup
  QNTP_TPC_TYPE_NORM = 4,      // text: the printed token stream after the normaliser
  QNTP_TPC_TYPE_SPURT = 5,     // text: spurt XML of every spurt
  QNTP_TPC_TYPE_ABOOK = 6,     // text: the printed spurt stream
  QNTP_TPC_TYPE_BUILD = 7      // text: spurt XML of every spurt, data-building subset of stages
} QNTP_TPC_TYPE;

#define QNTP_TPC_NTYPES 8

// The largest piece of input one pass of the stages sees.
#define QNTP_TPC_CHUNK_SIZE 4096

// Chunk flag values handed to every stage with every chunk.
#define QNTP_TPC_MORE 0   // more input follows
#define QNTP_TPC_FINAL 1  // the caller's final value: end of input
#define QNTP_TPC_FLUSH 2  // flush before an application tag; input goes on afterwards

typedef struct QNTP_tpc QNTP_tpc;

// Stages (each declared in its own header beside this one).
typedef struct QNTP_tokenise QNTP_tokenise;
typedef struct QNTP_toxparse QNTP_toxparse;
typedef struct QNTP_toxparselite QNTP_toxparselite;
typedef struct QNTP_normalise QNTP_normalise;
typedef struct QNTP_postagger QNTP_postagger;
typedef struct QNTP_homtagger QNTP_homtagger;
typedef struct QNTP_phrasing QNTP_phrasing;
typedef struct QNTP_reduction QNTP_reduction;
typedef struct QNTP_pronounce QNTP_pronounce;
typedef struct QNTP_jpaccent QNTP_jpaccent;
typedef struct QNTP_diacritics QNTP_diacritics;
typedef struct QNTP_archiphone QNTP_archiphone;
typedef struct QNTP_syllabify QNTP_syllabify;
typedef struct QNTP_cbout QNTP_cbout;

// Voice data the channel keeps copies of.
typedef struct QNTP_phonesetmap QNTP_phonesetmap;

// Called by the callback-output stage once per finished spurt; output is that stage, through
// whose readers the callback can look at the spurt's words.
typedef void (*QNTP_tpc_phrase_fn)(QNTP_cbout *output, void *userdata, QNTP_toxspurt *spurt,
                                   int *extra1, int *extra2);
// Called once per pass of a text-delivering type with the pass's result (possibly empty).
typedef int (*QNTP_tpc_text_fn)(void *userdata, const char *text, int length);
// Called once per application tag, after the text before it has gone through every stage.
typedef int (*QNTP_tpc_application_fn)(void *userdata, const char *tag, int length);

struct QNTP_tpc {
  uint32_t type;
  // What the stages see: the job id, settings, logger ("TPC") and the two manager copies are
  // owned; the data base, the object pool and the text-model channel are borrowed.
  QNTP_tpenv env;
  QNTP_dystr *work;               // per-pass result of the text-delivering types
  QNTP_dystr *text_out;           // what QNTP_tpc_process returns
  QNTP_tokenise *tokenise;
  QNTP_toxparse *toxparse;
  QNTP_toxparselite *toxparselite;
  QNTP_normalise *normalise;
  QNTP_postagger *postagger;          // the DEFAULT instance, after the normaliser
  QNTP_postagger *postagger_prenorm;  // the PRENORM instance, before it
  QNTP_homtagger *homtagger;
  QNTP_phrasing *phrasing;
  QNTP_reduction *reduction;
  QNTP_pronounce *pronounce;
  QNTP_jpaccent *jpaccent;
  QNTP_diacritics *diacritics;
  QNTP_archiphone *archiphone;
  QNTP_syllabify *syllabify;
  QNTP_cbout *cbout;
  void *userdata;         // shared by the three callbacks; each setter overwrites it
  QNTP_tpc_phrase_fn phrase_cb;
  QNTP_tpc_text_fn text_cb;
  QNTP_tpc_application_fn app_cb;
  int *phrase_extra1;
  int *phrase_extra2;
  QNTP_phonesetmap *sapi_visemes;
  QNTP_phonesetmap *disney_visemes;
  QNTP_phonesetmap *sapi_phoneids;
  QNTP_phonesetmap *mac_phoneids;
  // Counts resets. A callback may reset the channel (to interrupt a job); the process call that
  // ran it sees the count change and hands the rest of its text to no stage.
  uint32_t resets;
  QNTP_dystr *scratch;  // one spurt's XML while a pass's texts are put together
  // The lexicons, PLS lexicons and abbreviation lists added to this channel, in order, so that a
  // voice switch can add them again to the new voice's copies (qntp_tpc_lexicon.cpp).
  void *additions;
};

// Life cycle.
QNTP_tpc *QNTP_tpc_newtype(QNTP_tpdb *tpdb, const char *configpath, uint32_t markup,
                           const char *jobid, uint32_t type);
QNTP_tpc *QNTP_tpc_new(QNTP_tpdb *tpdb, const char *configpath, uint32_t markup,
                       const char *jobid);
void QNTP_tpc_reset(QNTP_tpc *channel, uint32_t markup, const char *jobid);
void QNTP_tpc_reset_tpdb(QNTP_tpc *channel, QNTP_tpdb *tpdb);
void QNTP_tpc_delete(QNTP_tpc *channel);
QNTP_configsettings *QNTP_tpc_config_settings(const char *configpath);
// The new copy, or NULL when the stored job id was equal already (or channel is NULL).
const char *QNTP_tpc_set_jobid(QNTP_tpc *channel, const char *jobid);

// Processing. length -1 with a non-NULL text: up to the NUL. final 0: more text follows.
const char *QNTP_tpc_process(QNTP_tpc *channel, const char *text, int length, int final);
const char *QNTP_tpc_norm_pos(QNTP_tpc *channel, const char *text, int pos);
const char *QNTP_tpc_norm(QNTP_tpc *channel, const char *text);

// Callbacks.
void QNTP_tpc_set_phrase_callback(QNTP_tpc *channel, QNTP_tpc_phrase_fn fn, void *userdata,
                                  int *extra1, int *extra2);
void QNTP_tpc_set_text_callback(QNTP_tpc *channel, QNTP_tpc_text_fn fn, void *userdata);
void QNTP_tpc_set_application_callback(QNTP_tpc *channel, QNTP_tpc_application_fn fn,
                                       void *userdata);

// Built-in application handling, used without an application callback.
const char *QNTP_tpc_builtin_cb_app_filter(QNTP_tpc *channel, int found, const char *tag,
                                           const char *text);
void QNTP_tpc_builtin_cb_app(QNTP_tpc *channel, int found, const char *tag, const char *text);

// Stage controls, each forwarded to the stage it names.
void QNTP_tpc_set_normaliser_tracing(QNTP_tpc *channel, int on);
int QNTP_tpc_override_normaliser(QNTP_tpc *channel, const char *rulespath,
                                 const char *abbrevpath);
int QNTP_tpc_reset_rules(QNTP_tpc *channel);
// Adds a user abbreviation file to the normaliser's lists under name at position (-1: last).
int QNTP_tpc_add_abbreviation(QNTP_tpc *channel, const char *path, const char *name,
                              int32_t position);
// Loads an abbreviation file as the dictionary the normaliser asks in place of its default one
// (a later call replaces an earlier override). 0 when the file is missing (error 12).
int QNTP_tpc_override_abbrev(QNTP_tpc *channel, const char *path);
int QNTP_tpc_add_pbreak(QNTP_tpc *channel, const char *path);
// Grouping of the phrasing stage's spurts by utterance: on, off, and whether it is on (0 for a
// channel without the stage).
void QNTP_phrasing_set_by_utt(QNTP_tpc *channel);
void QNTP_phrasing_unset_by_utt(QNTP_tpc *channel);
int QNTP_phrasing_get_by_utt(QNTP_tpc *channel);
const char *QNTP_tpc_posset(QNTP_tpc *channel, const char *tag);
void QNTP_tpc_set_cpp_text_channel(QNTP_tpc *channel, void *textchannel);
// Reads a pronunciation lexicon (PLS) file with the pronunciation stage's reader and puts it into
// the channel's lexicon manager under name at position (-1: last). 1 or 0.
int QNTP_tpc_add_pls(QNTP_tpc *channel, const char *path, const char *name, int32_t position);
// The phone set of the pronunciation stage; NULL when the channel or the stage has none.
typedef struct QNTP_phoneset QNTP_phoneset;
QNTP_phoneset *QNTP_tpc_get_ipa(QNTP_tpc *channel);
// Grows the stages' lexicon lookup contexts after lexicons were added to the channel's manager.
void QNTP_tpc_fit_lookups(QNTP_tpc *channel);

// Accessors; NULL for a NULL channel.
QNTP_logger *QNTP_tpc_get_logger(QNTP_tpc *channel);
QNTP_logger *QNTP_tokenise_logger(QNTP_tpc *channel);
QNTP_phonesetmap *QNTP_tpc_sapi_visemes(QNTP_tpc *channel);
QNTP_phonesetmap *QNTP_tpc_disney_visemes(QNTP_tpc *channel);
QNTP_phonesetmap *QNTP_tpc_sapi_phoneids(QNTP_tpc *channel);
QNTP_phonesetmap *QNTP_tpc_mac_phoneids(QNTP_tpc *channel);

// Per-type family: create, reset, re-bind and free the stages of one type, and run one chunk.
#define QNTP_TPC_DECLARE_TYPE(t)                                                     \
  void QNTP_tpc_init_type_##t(QNTP_tpc *channel);                                    \
  void QNTP_tpc_reset_type_##t(QNTP_tpc *channel);                                   \
  void QNTP_tpc_reset_tpdb_type_##t(QNTP_tpc *channel);                              \
  void QNTP_tpc_delete_type_##t(QNTP_tpc *channel);                                  \
  void QNTP_tpc_process_type_##t(QNTP_tpc *channel, const char *chunk, int length, \
                                 int flag);

QNTP_TPC_DECLARE_TYPE(full)
QNTP_TPC_DECLARE_TYPE(sentence)
QNTP_TPC_DECLARE_TYPE(server)
QNTP_TPC_DECLARE_TYPE(tk)
QNTP_TPC_DECLARE_TYPE(norm)
QNTP_TPC_DECLARE_TYPE(spurt)
QNTP_TPC_DECLARE_TYPE(abook)
QNTP_TPC_DECLARE_TYPE(build)

#ifdef __cplusplus
}
#endif

#endif
