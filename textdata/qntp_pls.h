// Reader of pronunciation lexicons in the W3C PLS format: each lexeme's pronunciations are
// converted from the alphabet they are written in into the voice's phone names and become entries
// of a text lexicon, one per grapheme and pronunciation. Problems in the document are collected as
// message lines; the document is read as far as it goes.
#ifndef QN_TEXTDATA_QNTP_PLS_H
#define QN_TEXTDATA_QNTP_PLS_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_lexhash.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_phoneset.h"

#ifdef __cplusplus
extern "C" {
#endif

// Alphabet levels of QNTP_pls_setalphabet.
enum QNTP_PLS_LEVEL { QNTP_PLS_LEVEL_LEXICON = 0, QNTP_PLS_LEVEL_PHONEME = 1 };

typedef struct QNTP_pls {
  uint32_t nr_phonesets;
  char *language;              // the lexicon's xml:lang
  QNTP_logger *logger;         // borrowed
  QNTP_dystr *messages;        // errors and warnings of the last document, one per line
  QNTP_tpxml *parser;
  QNTP_voidparray *phonesets;  // QNTP_phoneset alphabets the reader converts from
  QNTP_intarray *owned;        // per phone set: non-zero = freed by the reader
  QNTP_phoneset *lexicon_alphabet;  // NULL: the voice's own phone names
  QNTP_phoneset *phoneme_alphabet;
  QNTP_strarray *role_items;
  QNTP_dystr *roles;
  QNTP_strarray *graphemes;
  QNTP_strarray *phonemes;
  QNTP_dystr *line;
  QNTP_dystr *phoneme_text;
  QNTP_dystr *grapheme_text;
  uint32_t in_metadata;
  uint32_t in_lexicon;
  uint32_t in_lexeme;
  uint32_t in_grapheme;
  uint32_t in_phoneme;
  uint32_t preferred;
  QNTP_lexhash *result;  // the lexicon of the last load, handed to the caller
  uint32_t phoneme_preferred;  // the current phoneme has prefer="true"
  // Elements refused where they stand (misplaced or nested), so that their end tags close
  // nothing, and the depth of elements inside metadata.
  uint32_t refused_lexemes;
  uint32_t refused_graphemes;
  uint32_t refused_phonemes;
  uint32_t metadata_depth;
} QNTP_pls;

QNTP_pls *QNTP_pls_new(void);
int QNTP_pls_addphoneset(QNTP_pls *pls, QNTP_phoneset *set, int owned);
int QNTP_pls_setalphabet(QNTP_pls *pls, int level, const char *name);
void QNTP_pls_clear(QNTP_pls *pls);
// A new text lexicon, or NULL when the XML tokenizer fails.
QNTP_lexhash *QNTP_pls_load_pls(QNTP_pls *pls, const char *text);
QNTP_lexhash *QNTP_pls_load_pls_file(QNTP_pls *pls, FILE *file);
QNTP_lexhash *QNTP_pls_load_pls_filename(QNTP_pls *pls, const char *path);
// The messages of the last document ("" when none).
const char *QNTP_pls_messages(const QNTP_pls *pls);
// Loads the PLS file at path and puts its lexicon into the manager under name at position (-1: at
// the end), replacing a lexicon of that name, owned by the manager. 0, changing nothing, when the
// file does not open or does not read as XML.
int QNTP_pls_add_to_lexmgr(QNTP_pls *pls, QNTP_lexmgr *manager, const char *path, const char *name,
                           int32_t position);
void QNTP_pls_convert_and_display(const char *phonesetpath, const char *plspath);
void QNTP_pls_setlogger(QNTP_pls *pls, QNTP_logger *logger);
void QNTP_pls_delete(QNTP_pls *pls);

#ifdef __cplusplus
}
#endif

#endif
