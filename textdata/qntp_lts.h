// Letter-to-sound tree sets: one binary decision tree per letter, kept with every question,
// value and output as text. Inner nodes ask whether the letter some steps before or after the
// current one equals a value; leaves give the phone (or phones joined by '_') that the current
// letter produces, or "#" for silence. This is the source form from which the compact model
// (qntp_ccart.h) is built.
//
// Stored form (object TPOBJ_CARTLTS and tree-set files): u32 tree count in the writer's byte
// order, then per tree a u32 that is not interpreted and three text sections: leaves, inner
// nodes, the letter. A node section is a line with the node count N, a line with the node width
// W and a line with the field count F, then N x W raw bytes and F field descriptions (a line
// beginning with 'S' for a string list, else a number field; a line with the width; one line
// with the strings or the offset). An inner section with N = 0 has no further lines.
//
// An inner node's question holds when the letter it points at is exactly the node's value.
//
// Readers distrust the bytes: every count is held to the bytes left, every node value is checked
// against its string list or node range when the tree is read, and a walk gives up after as many
// inner steps as the tree has inner nodes, so a cyclic tree cannot make a search loop.
#ifndef QN_TEXTDATA_QNTP_LTS_H
#define QN_TEXTDATA_QNTP_LTS_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_logger QNTP_logger;
typedef struct QNTP_tpdb QNTP_tpdb;

// Lines of the stored form hold at most this many bytes, the line feed included.
#define QNTP_LTS_LINE_MAX 255
// Largest context width a tree may need: a question path of more steps than this is no
// letter-to-sound question, and every word is padded with twice this many characters.
#define QNTP_LTS_MAX_CONTEXT 1024u

// One field of a node layout.
typedef struct QNTP_ltsfield {
  uint32_t kind;            // 1 = the value indexes the string list, 0 = number
  uint32_t width;           // bytes of the value in a node: 1, 2, else 4
  QNTP_strarray *strings;   // kind 1 only
  uint32_t offset;          // subtracted from a number value (kind 0 only)
} QNTP_ltsfield;

// One letter's tree: leaves are nodes 0 .. leaves-1, inner nodes leaves .. leaves+inner-1.
typedef struct QNTP_ltstree {
  uint32_t leafwidth;
  uint32_t innerwidth;
  uint32_t leaves;
  uint32_t inner;
  QNTP_voidparray *leaffields;   // of QNTP_ltsfield; field 0 is the output
  QNTP_voidparray *innerfields;  // question, value, yes child, no child
  uint8_t *leafnodes;            // leaves x leafwidth bytes
  uint8_t *innernodes;           // inner x innerwidth bytes
  char *letter;
  uint32_t swap;                 // non-zero: 2- and 4-byte values are in the other byte order
} QNTP_ltstree;

typedef struct QNTP_lts {
  QNTP_dict *letters;        // letter -> 1-based tree number
  QNTP_voidparray *trees;    // of QNTP_ltstree, tree i-1 for letter number i
  uint32_t context;          // '#' pads before and after a word: the largest p + n of a question
  QNTP_dystr *padded;        // work buffers of QNTP_lts_test
  QNTP_dystr *output;
} QNTP_lts;

// What a node lookup yields. Strings the node does not have are "#"; children of a leaf are -1.
typedef struct QNTP_ltsrecord {
  const char *question;
  const char *value;
  int32_t yes;
  int32_t no;
  const char *output;
} QNTP_ltsrecord;

QNTP_lts *QNTP_lts_new(void);
void QNTP_lts_delete(QNTP_lts *set);
// The stored form from the file position; NULL for anything that does not hold together.
QNTP_lts *QNTP_lts_load(FILE *file, int swap);
QNTP_lts *QNTPPy_lts_load(const char *path);
// Adds the tree under its letter and widens the context to its questions. 0, the tree left to
// the caller, when the letter is empty or already has a tree.
int QNTP_lts_addtree(QNTP_lts *set, QNTP_ltstree *tree);

QNTP_ltstree *QNTP_ltstree_new(void);
void QNTP_ltstree_delete(QNTP_ltstree *tree);
// Copy count x width node bytes; the address after them (NULL when memory runs out).
const char *QNTP_ltstree_addterminalnodes(QNTP_ltstree *tree, uint32_t count, uint32_t width,
                                          const char *bytes);
const char *QNTP_ltstree_addnonterminalnodes(QNTP_ltstree *tree, uint32_t count, uint32_t width,
                                             const char *bytes);
int QNTP_ltstree_addterminalfield(QNTP_ltstree *tree, QNTP_ltsfield *field);
int QNTP_ltstree_addnonterminalfield(QNTP_ltstree *tree, QNTP_ltsfield *field);
// The letter is the line without its final line feed.
int QNTP_ltstree_addltr(QNTP_ltstree *tree, const char *line);
// 1 when every node value lies inside its string list or node range and the layouts fit the
// node widths; trees that fail are never searched.
int QNTP_ltstree_check(const QNTP_ltstree *tree);

QNTP_ltsfield *QNTP_ltsfield_new(uint32_t kind, uint32_t width);
// len < 0: up to the NUL.
int QNTP_ltsfield_addlookup(QNTP_ltsfield *field, const char *text, int32_t len);
int QNTP_ltsfield_setoffset(QNTP_ltsfield *field, uint32_t offset);
void QNTP_ltsfield_delete(QNTP_ltsfield *field);

// One tree in the stored layout from memory (leaf section, inner section, letter line; lines of
// any length, node bytes right after the field-count line). The sized form never reads past
// size bytes; the other trusts the text to hold a whole tree.
QNTP_ltstree *QNTP_deserialise_ltstree_sz(const char *text, int64_t size);
QNTP_ltstree *QNTP_deserialise_ltstree(const char *text);

// 0 for a node outside the tree (record left as "#", -1).
int QNTP_ltstree_get_record(const QNTP_ltstree *tree, int32_t node, QNTP_ltsrecord *record);

// The word's phones separated by blanks, in output (valid until its next use).
const char *QNTP_runlts(QNTP_lts *set, const char *word, QNTP_logger *logger, int trace,
                        QNTP_dystr *padded, QNTP_dystr *output);
const char *QNTP_lts_test(QNTP_tpdb *db, const char *word, int trace);

#ifdef __cplusplus
}
#endif

#endif
