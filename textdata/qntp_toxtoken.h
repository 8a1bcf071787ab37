// A token of text processing: its texts, feature bytes, normalised text, markup tags and the
// chain of tokens a rule expanded it into.
#ifndef QN_TEXTDATA_QNTP_TOXTOKEN_H
#define QN_TEXTDATA_QNTP_TOXTOKEN_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "textdata/qntp_toxtag.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNTP_TOXTOKEN_NTEXTS 5
#define QNTP_TOXTOKEN_NFEATS 9

// Texts of a token.
enum {
  QNTP_TOXTOKEN_TEXT = 0,
  QNTP_TOXTOKEN_PREPUNC = 1,
  QNTP_TOXTOKEN_PSTPUNC = 2,
  QNTP_TOXTOKEN_DONE = 3,
  QNTP_TOXTOKEN_POS = 4
};

// Feature bytes of a token.
enum {
  QNTP_TOXFEAT_WSPACE = 0,
  QNTP_TOXFEAT_NEWLINE = 1,
  QNTP_TOXFEAT_LOWERED = 2,
  QNTP_TOXFEAT_ALPHA = 3,
  QNTP_TOXFEAT_UNKNOWN = 4,
  QNTP_TOXFEAT_CONVERTED = 5,
  QNTP_TOXFEAT_CAPITALISED = 6,
  QNTP_TOXFEAT_HOMOGRAPH = 7,
  QNTP_TOXFEAT_DISAMBIGUATED = 8
};

typedef struct QNTP_toxtoken {
  void *owner;                  // NULL when the token is free
  struct QNTP_toxtoken *origin; // the token this one was split from
  int32_t id;
  int32_t nleading;             // tags the token had when the normaliser took it; -1 unset
  QNTP_array *texts;            // QNTP_dystrarray of 5 entries
  QNTP_array *tags;             // QNTP_voidparray of QNTP_toxtag
  char feats[QNTP_TOXTOKEN_NFEATS];
  QNTP_dystr *norm;
  struct QNTP_toxtoken *continuation;  // owned chain of a rule expansion
} QNTP_toxtoken;

QNTP_toxtoken *QNTP_toxtoken_new(void);
void QNTP_toxtoken_delete(QNTP_toxtoken *token);
void QNTP_toxtoken_clear(QNTP_toxtoken *token);
int QNTP_toxtoken_set(QNTP_toxtoken *token, const char *text, int length);
int QNTP_toxtoken_setprepunc(QNTP_toxtoken *token, const char *text, int length);
int QNTP_toxtoken_setpstpunc(QNTP_toxtoken *token, const char *text, int length);
int QNTP_toxtoken_append(QNTP_toxtoken *token, const char *text, int length);
int QNTP_toxtoken_setpos(QNTP_toxtoken *token, const char *pos, int length, const char *second,
                         int secondlen);
// Sets text 3, the done mark.
int QNTP_toxtoken_setdone(QNTP_toxtoken *token, const char *text, int length);
const char *QNTP_toxtoken_get(QNTP_toxtoken *token);
const char *QNTP_toxtoken_getprepunc(QNTP_toxtoken *token);
const char *QNTP_toxtoken_getpstpunc(QNTP_toxtoken *token);
const char *QNTP_toxtoken_getdone(QNTP_toxtoken *token);
const char *QNTP_toxtoken_getpos(QNTP_toxtoken *token);
int QNTP_toxtoken_setfeat(QNTP_toxtoken *token, int index, int on);
int QNTP_toxtoken_getfeat(QNTP_toxtoken *token, int index);
int QNTP_toxtoken_set_norm(QNTP_toxtoken *token, const char *text, int length);
const char *QNTP_toxtoken_getnorm(QNTP_toxtoken *token);
int QNTP_toxtoken_norm_truncate(QNTP_toxtoken *token, int length);
int QNTP_toxtoken_setid(QNTP_toxtoken *token, int32_t id);
int QNTP_toxtoken_setparent(QNTP_toxtoken *token, void *owner);
int QNTP_toxtoken_notags(QNTP_toxtoken *token);
QNTP_toxtag *QNTP_toxtoken_tagidx(QNTP_toxtoken *token, int i);
int QNTP_toxtoken_addtag(QNTP_toxtoken *token, QNTP_toxtag *tag);
int QNTP_toxtoken_addtag_front(QNTP_toxtoken *token, QNTP_toxtag *tag);
int QNTP_toxtoken_removetag(QNTP_toxtoken *token, QNTP_toxtag *tag);
int QNTP_toxtoken_removetag_named(QNTP_toxtoken *token, const char *name);
int QNTP_toxtoken_replacetag(QNTP_toxtoken *token, QNTP_toxtag *tag);
int QNTP_toxtoken_move_tag(QNTP_toxtoken *token, QNTP_toxtag *tag, int position);
int QNTP_toxtoken_replace_tags(QNTP_toxtoken *token, QNTP_array *tags);
QNTP_toxtag *QNTP_toxtoken_gettag(QNTP_toxtoken *token, const char *name);
const char *QNTP_toxtoken_tagval(QNTP_toxtoken *token, const char *tagname, const char *attribute);
QNTP_toxtag *QNTP_toxtoken_gettag_attrib(QNTP_toxtoken *token, const char *tagname,
                                         const char *attribute, const char *value);
QNTP_toxtag *QNTP_toxtoken_gettag_match(QNTP_toxtoken *token, QNTP_toxtag *tag);
int QNTP_toxtoken_setdefault_tagval(QNTP_toxtoken *token, const char *tagname,
                                    const char *attribute, const char *value);
int QNTP_toxtoken_link(QNTP_toxtoken *token, QNTP_toxtoken *next);
QNTP_toxtoken *QNTP_toxtoken_split(QNTP_toxpool *pool, QNTP_toxtoken *token);
int QNTP_toxtoken_truncate(QNTP_toxtoken *token);
int QNTP_toxtoken_issilent(QNTP_toxtoken *token);
int QNTP_toxtoken_nsyl(QNTP_toxtoken *token);
int QNTP_toxtoken_getcharpos(QNTP_toxtoken *token, int *a, int *b, int *c, int *d);
int QNTP_toxtoken_print(QNTP_toxtoken *token, QNTP_dystr *out);
int QNTP_toxtoken_printf(QNTP_toxtoken *token);
QNTP_toxtoken *QNTP_toxtoken_cast(void *p);
// Rewrites the norm with the rule set's "convertillegal" and "downcase" tables, sets feature
// bytes 2 to 6 from what it holds, and records the tag count as the leading-tag count, which it
// returns (qntp_toxtoken_prenorm.cpp).
typedef struct QNTP_nrules QNTP_nrules;
int QNTP_toxtoken_prenorm(QNTP_nrules *rules, QNTP_dystr *scratch, QNTP_toxtoken *token);

// What preparing a token makes of each ASCII character under one rule set, found once by the
// same steps (QNTP_toxtoken_prenorm_table): the text it becomes (the rule set's own value, or
// the character) and whether it is a letter, recognised, lowered and converted. The table
// borrows the rule set's values and must not outlive it.
typedef struct QNTP_prenorm_char {
  const char *text;
  int32_t len;
  unsigned char alpha, recognised, lowered, converted;
} QNTP_prenorm_char;
typedef struct QNTP_prenorm_table {
  QNTP_prenorm_char chars[128];
  char self[128][2];  // each character as a text of its own
} QNTP_prenorm_table;
void QNTP_toxtoken_prenorm_table(QNTP_nrules *rules, QNTP_prenorm_table *table);
// QNTP_toxtoken_prenorm with the ASCII characters read from table (made for rules); the same
// norm and feature bytes. A NULL table reads every character from the rule set.
int QNTP_toxtoken_prenorm_with(QNTP_nrules *rules, const QNTP_prenorm_table *table,
                               QNTP_dystr *scratch, QNTP_toxtoken *token);

#ifdef __cplusplus
}
#endif

#endif
