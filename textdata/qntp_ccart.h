// Compact letter-to-sound model: the trees of a tree set packed into one byte blob, every
// question reduced to a relative letter position, every value and output to an index, each
// field in the fewest bytes (1, 2 or 4) that its largest value needs. Besides per-letter phones
// it places one primary stress per word: the tree of the letter "0" predicts the stress of each
// vowel, and per-letter scores kept after the trees decide between candidates. Letters without
// a tree are asked of the lexicon manager as one-character words.
//
// Blob: per tree, at its offset, its leaves (leaf width bytes: the output index) and then its
// inner nodes (question, value, yes child, no child). Node numbers are per tree: leaves first.
// Node L (the first inner node) is the root, unless the tree has exactly one leaf. When the blob
// is exactly 4 bytes per tree longer than all nodes, those bytes are one signed score per tree.
//
// Stored form (u32 in the writer's byte order): tree count, context width, question, value, yes
// and no widths, leaf width, blob size; tree count x (offset, leaves, inner); the letters and the
// values dictionaries (compact form); the outputs and the questions string arrays; the blob.
//
// Text form: "Number_Trees: n", then per tree "Letter: x <word> L <word> I", L lines "T output"
// and I lines "N question value yes no"; empty lines and lines from '#' are skipped.
//
// Readers distrust every byte: widths, offsets, indices and children are checked against the
// blob, lists and dictionaries when a model is read or built, a stored form that ends early is
// refused, and a walk stops after as many inner steps as the tree
// has inner nodes, so no model can make a search read outside it or loop.
#ifndef QN_TEXTDATA_QNTP_CCART_H
#define QN_TEXTDATA_QNTP_CCART_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_pyholder.h"
#include "foundation/qntp_strarray.h"
#include "textdata/qntp_complkp.h"
#include "textdata/qntp_lts.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_lexmgr QNTP_lexmgr;

#define QNTP_CCART_MAX_CONTEXT QNTP_LTS_MAX_CONTEXT
#define QNTP_CCART_NO_SCORE (-200000)

typedef struct QNTP_ccart_tree {
  uint32_t offset;  // blob offset of the tree's first leaf
  uint32_t leaves;
  uint32_t inner;
} QNTP_ccart_tree;

typedef struct QNTP_ccart {
  uint32_t ntrees;
  uint32_t context;
  uint32_t qwidth;
  uint32_t vwidth;
  uint32_t ywidth;
  uint32_t nwidth;
  uint32_t leafwidth;
  QNTP_ccart_tree *trees;     // [ntrees]
  QNTP_dict *letters;         // letter -> 1-based tree number
  QNTP_strarray *outputs;     // leaf outputs, 0-based
  QNTP_strarray *questions;   // empty: the question field is the relative position + context
  QNTP_dict *values;          // letter values; a node stores (1-based index - 1)
  uint32_t blobsz;
  uint8_t *blob;
  uint32_t innerwidth;        // qwidth + vwidth + ywidth + nwidth
  QNTP_dystr *padded;         // work buffers of the test calls
  QNTP_dystr *output;
  int32_t *scores;            // [ntrees] or NULL
  int32_t *qoffsets;          // per question: count of 'n' - count of 'p' (NULL when no list)
  uint32_t stresstree;        // tree number of the letter "0", 0 for none
  // Resolved when the model is read: the value index (-1 none) and the tree number (0 none) of
  // each ASCII character, so that a walk over plain letters asks no dictionary.
  int32_t asciivalue[128];
  int32_t asciitree[128];
} QNTP_ccart;

// What a node lookup yields: an inner node's question (NULL when the model keeps relative
// positions only; offset is then the position), value and children; a leaf's output.
typedef struct QNTP_ccart_record {
  const char *question;
  int32_t offset;
  const char *value;
  int32_t yes;
  int32_t no;
  const char *output;
} QNTP_ccart_record;

// Bytes read (and *out set) when the whole stored form is read and checked; 0 with *out NULL
// for a short file or anything that does not hold together.
int64_t QNTP_ccart_read(FILE *file, QNTP_ccart **out, int swap);
// The same, never reading more than available bytes (available < 0: up to the end of the file).
int64_t QNTP_ccart_read_check(FILE *file, QNTP_ccart **out, int swap, int64_t available);
QNTP_ccart *QNTPPy_ccart_load(const char *path);
QNTP_ccart *QNTP_ccart_readtxt(const char *path);
QNTP_ccart *QNTP_deserialise_ccart(const char *text);
// The sized form of the text reader; n < 0: up to the NUL.
QNTP_ccart *QNTP_deserialise_ccart_n(const char *text, int64_t n);
// The model of a tree set; it pronounces every word as QNTP_runlts does with the set. NULL for a
// set the model would read otherwise: one with a tree for the letter "0" (the model's stress
// tree), a leaf output beginning with '0' (silence to the model), or an output ending in 3 or 4
// beside another that differs from it only in its last character (to the model, one restressed
// vowel).
QNTP_ccart *QNTP_ccart_new(const QNTP_lts *set);
void QNTP_ccart_delete(QNTP_ccart *model);

// 0 when the model cannot be written (a dictionary word longer than 254 bytes).
int64_t QNTP_ccart_write_sz(const QNTP_ccart *model);
// Returns the address after the written form; the buffer itself when nothing was written.
char *QNTP_ccart_write(const QNTP_ccart *model, char *buffer, int swap);
// NULL holder: the stored size; else writes unswapped into holder->buffer and returns 0.
uint64_t QNTPPy_ccart_write(const QNTP_ccart *model, QNTPPy_holder *holder);
// Reverses every packed node field of the trees in blob (laid out as the model's) by its width.
void QNTP_ccart_byteswap_data(const QNTP_ccart *model, uint8_t *blob);

// tree: 0-based tree index. 0 for a tree or node outside the model.
int QNTP_ccart_get_record(const QNTP_ccart *model, uint32_t tree, int32_t node,
                          QNTP_ccart_record *record);

// The word's phones separated by blanks, with one primary stress when the model has a stress
// tree; in output, valid until its next use. lexmgr may be NULL; lang may be NULL or "".
const char *QNTP_runccart(QNTP_ccart *model, const char *word, QNTP_logger *logger, int trace,
                          QNTP_dystr *padded, QNTP_dystr *output, QNTP_lexmgr *lexmgr,
                          QNTP_complkp_lkp *context, const char *lang);
const char *QNTP_ccart_test(QNTP_tpdb *db, const char *word, int trace);
const char *QNTP_ccart_internal_test(QNTP_ccart *model, const char *word, int trace);

#ifdef __cplusplus
}
#endif

#endif
