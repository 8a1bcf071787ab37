// Pronunciation stage: fills the "phonemes" attribute of every word's "lex" tag with a phone
// string (phones separated by single blanks, stress digits on the vowels as the data has them).
//
// Sources, first one that applies:
//   1. markup: a "lex" tag that already carries "phonemes" (converted from another alphabet the
//      voice's phone set knows, then checked phone by phone);
//   2. the channel's lexicon manager, asked with the tag's "lexname" and "entry" selector;
//   3. spelling, letter by letter ("lts" = "spell", or a word without vowels);
//   4. letter-to-sound: the engine's neural models when the channel has any, else the channel's
//      letter-to-sound manager, else the voice's compact CART.
// Tokens split at morpheme boundaries are joined into one word pronounced on the first token.
// A "jtag" tag receives the accent type and mora count of the pronunciation.
#ifndef QN_TEXTPROC_QNTP_PRONOUNCE_H
#define QN_TEXTPROC_QNTP_PRONOUNCE_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_ccart.h"
#include "textdata/qntp_complkp.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_pls.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tpstage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_pronounce QNTP_pronounce;

// The neural letter-to-sound of the engine, reached through the channel's borrowed text channel.
// Returns -1 when the text channel holds no runner (the stage then skips it), -2 when the runner
// failed (out then holds the reason), else appends the pronunciation (phones joined by "_" or
// blanks, possibly nothing) to out and returns 1. A failure, or anything a replacement throws, is
// logged by the stage, which goes on with its next source.
typedef int (*QNTP_pronounce_neural_fn)(void *textchannel, const char *language,
                                        const char *accent, const char *word, QNTP_dystr *out);

// The stage's name, "pronounce", is its configuration section and its log module.
struct QNTP_pronounce : QNTP_tpstage {
  QNTP_logger *logger;        // the environment's
  QNTP_phoneset *phoneset;    // owned; the data base's TPOBJ_PHONESET:DEFAULT, or NULL
  QNTP_pls *pls;              // owned; made with the phone set (which it does not own)
  QNTP_dystr *pron;           // the phone string being built
  QNTP_dystr *word;           // the word, joined across morpheme boundaries
  QNTP_dystr *letter;         // one spelled letter
  QNTP_dystr *scratch;        // markup phonemes being converted or checked
  QNTP_dystr *lts_padded;     // work buffers of the letter-to-sound models
  QNTP_dystr *lts_output;
  QNTP_lexmgr *lexmgr;        // the channel's copy, borrowed
  QNTP_ltsmgr *ltsmgr;        // the channel's copy, borrowed, or NULL
  QNTP_ccart *ccart;          // TPOBJ_CCART:DEFAULT when the channel has no LTS manager
  QNTP_complkp_lkp *lookup;   // owned, sized for the lexicon manager
  QNTP_nrules *rules;         // TPOBJ_NRULES:DEFAULT, borrowed: holds the "novowel" pattern
  uint32_t novowel_spell;     // "pronounce" / "novowel_spell" is "True"
  char *slang;                // "syllabify" / "slang", owned copy ("" by default)
  char *language;             // data-base header LANGUAGE, owned copy
  char *accent;               // data-base header ACCENT, owned copy
  void *textchannel;          // qn::tp::Channel, borrowed, or NULL
  QNTP_pronounce_neural_fn neural;
  void *work;                 // owned: the texts of one token, kept so that tokens reuse them
};

// NULL for a NULL channel. Without a data base the stage hands its spurts on untouched.
QNTP_pronounce *QNTP_pronounce_new(QNTP_tpenv *env);
void QNTP_pronounce_reset(QNTP_pronounce *stage, QNTP_tpenv *env);
// Takes the channel's new manager copies and the data base's objects, phone set, language and
// accent included, so that a voice switch never leaves the old voice's phones behind.
void QNTP_pronounce_reset_tpdb(QNTP_pronounce *stage, QNTP_tpenv *env);
void QNTP_pronounce_delete(QNTP_pronounce *stage);
// The spurts to hand on: the same spurts in the same order, their tokens changed in place.
QNTP_toxspstream *QNTP_pronounce_process(QNTP_pronounce *stage, QNTP_toxspstream *spurts,
                                         int flag);
void QNTP_pronounce_set_cpp_channel(QNTP_pronounce *stage, void *textchannel);
// Replaces the call into the neural letter-to-sound (NULL: never call it).
void QNTP_pronounce_set_neural_fn(QNTP_pronounce *stage, QNTP_pronounce_neural_fn fn);
// The engine's own neural letter-to-sound call, the stage's default.
int QNTP_pronounce_neural_engine(void *textchannel, const char *language, const char *accent,
                                 const char *word, QNTP_dystr *out);
// Warms the engine's neural letter-to-sound with the words the stage will ask it for (count
// words, each NUL-ended): it answers them side by side ahead of time and remembers the answers.
// What it answers later is unchanged. 1, or 0 when it has nothing to warm or failed (silently:
// the words are then asked one by one).
int QNTP_pronounce_neural_engine_prefetch(void *textchannel, const char *language,
                                          const char *accent, const char *const *words,
                                          uint32_t count);
// Grows the lookup context after lexicons were added to the channel's manager. 1 or 0.
int QNTP_pronounce_fit_lookup(QNTP_pronounce *stage);
QNTP_phoneset *QNTP_pronounce_get_phoneset(QNTP_pronounce *stage);
QNTP_pls *QNTP_pronounce_get_pls(QNTP_pronounce *stage);

#ifdef __cplusplus
}
#endif

#endif
