// Normalisation rule sets: the language data that turns raw tokens into speakable words. A rule
// set holds named regular expressions, named lookup tables, named argument lists for the
// built-in handlers, named orderings of rule groups, and the rules themselves, filed by group.
//
// It is written by voice builders as rule XML (a RULES root with regex, lookup, hrule, ordering
// and rule elements) and stored in the voice data base as object TPOBJ_NRULES:DEFAULT, a form that
// carries the compiled pattern blocks so that loading compiles nothing. Every loaded pattern is
// studied once (machine code where the library can, a per-thread pattern stack) and runs with
// match limits; a limit reached counts as no match.
//
// A rule's match and replace parts are component lists: each com element is stored as its
// attributes in document order, each as name, NUL, value, NUL, the com closed by one more NUL and
// the list by a further NUL. An empty attribute value is stored as " ".
//
// Components are texts "letter:name": H handler, L lookup table, R regex, S lexicon, X tag test or
// tag setting (the interpreter's own).
#ifndef QN_TEXTDATA_QNTP_NRULES_H
#define QN_TEXTDATA_QNTP_NRULES_H

#include <pcre.h>
#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_pyholder.h"
#include "foundation/qntp_str2str.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_voidparray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_nrules QNTP_nrules;
typedef struct QNTP_lexmgr QNTP_lexmgr;
typedef struct QNTP_complkp_lkp QNTP_complkp_lkp;

// The lexicon lookup of S components (QNTP_lexmgr_lookup's form).
typedef const char *(*QNTP_nrules_lexicon_fn)(QNTP_lexmgr *manager, const char *word,
                                              const char *name, const char *selector,
                                              QNTP_complkp_lkp *context, uint32_t *length);

// What evaluating a component needs beyond its text: the rule set whose tables the handlers
// read their words from, the logger they report to, and the lexicon lookup of S components
// (without all three lexicon fields S components fail). Nothing in it is owned. The rule
// interpreter of the text stages keeps one and hands it to every component it evaluates; a
// tool or test that runs handlers directly fills one itself. Handlers see nothing of the
// interpreter's window or tokens: turning digits into words is the rule set's own business.
typedef struct QNTP_nrules_ctx {
  QNTP_nrules *rules;
  QNTP_logger *logger;
  QNTP_lexmgr *lexmgr;
  QNTP_complkp_lkp *lookup;
  QNTP_nrules_lexicon_fn lexicon_lookup;
} QNTP_nrules_ctx;

// The value under a lookup table's own name: the table exists.
#define QNTP_NRULES_LKPTABLE "LKPTABLE"
// Table name plus key stay below this many bytes.
#define QNTP_NRULES_MAX_LKP_KEY 255
// Match vector of every regex query: at most 9 captured groups are reported.
#define QNTP_NRULES_OVECTOR 30

typedef struct QNTP_nrule {
  char *name;            // used in tracing
  char *type;            // the rule's group
  uint32_t match_len;    // bytes of match, last NUL included; 0 without a match part
  char *match;
  uint32_t replace_len;
  char *replace;
} QNTP_nrule;

typedef struct QNTP_nrules {
  QNTP_logger *logger;          // not owned; where XML reading reports
  pcre *entry_rgx;              // finds the entries of a lookup text
  QNTP_dict *rgx_names;         // index i (1-based) names rgxs item i - 1
  QNTP_voidparray *rgxs;        // pcre *, owned
  QNTP_hashstrarray *lkps;      // every table: "table" -> LKPTABLE, "table:key" -> value
  QNTP_tpxml *xml;
  QNTP_dystr *cdata;
  QNTP_dystr *msg;
  int32_t in_cdata;
  int32_t n_lkp;
  int32_t n_rgx;
  int32_t n_rules;              // rules read from XML; 0 for the stored form
  QNTP_dystr *cur_name;
  int32_t cur_is_lkp;
  int32_t max_coms;             // most com elements of one rule, match and replace together
  int32_t rule_coms;
  int32_t min_off;              // never above 0
  int32_t max_off;              // never below 0
  QNTP_nrule *cur_rule;
  int32_t in_match;
  QNTP_voidparray *orderings;   // QNTP_strarray of group names
  QNTP_dict *ordering_names;
  QNTP_voidparray *groups;      // QNTP_voidparray of QNTP_nrule, in order of first appearance
  QNTP_dict *group_names;
  QNTP_voidparray *hrules;      // QNTP_str2str of alternating keys and values
  QNTP_dict *hrule_names;
  // Run settings of rgxs, item for item (pcre_extra *, owned): study data, match limits and the
  // pattern stack. Made once, when a pattern first runs or its settings are first asked for; a
  // null item has not run yet.
  QNTP_voidparray *rgx_extras;
  pcre_extra *entry_extra;
} QNTP_nrules;

// Creation and release.
QNTP_nrules *QNTP_nrules_new(void);
// Sized for the given counts; build non-zero also makes the four name dictionaries and the lookup
// map (the stored-form reader reads them instead).
QNTP_nrules *QNTP_nrules_newcustom(int32_t n_rgx, int32_t n_lkp, int32_t n_orderings,
                                   int32_t n_groups, int32_t n_hrules, int32_t max_coms,
                                   int32_t min_off, int32_t max_off, int build);
void QNTP_nrules_delete(QNTP_nrules *rs);
QNTP_nrule *QNTP_nrule_new(void);
void QNTP_nrule_delete(QNTP_nrule *rule);

// Rule XML. The whole NUL-terminated text is read, then every component is checked (an invalid
// one is logged with code 15 and its rule kept). NULL only when memory runs out.
QNTP_nrules *QNTP_deserialise_nrules(QNTP_logger *logger, const char *text);
// A missing file logs code 12 and gives NULL.
QNTP_nrules *QNTP_nrules_readxml(const char *path);

// Stored form (u32 fields in the writer's byte order, swapped when swap is set): eight header
// words (n_rgx, n_lkp, n_orderings, n_groups, n_hrules, max_coms, min_off, max_off), the regex
// names, n_rgx compiled pattern blocks each after its u32 size, the lookup map, the ordering
// names and the orderings, the group names and per group its u32 rule count and rules, the hrule
// names and the hrule lists. A file that does not hold a whole, consistent rule set, or a pattern
// block this library cannot run, gives NULL.
QNTP_nrules *QNTP_nrules_read(FILE *file, int swap);
QNTP_nrules *QNTPPy_nrules_load(const char *path);
// NULL holder: the stored size; otherwise writes unswapped into holder->buffer and returns 0.
uint64_t QNTPPy_nrules_write(QNTP_nrules *rs, QNTPPy_holder *holder);
// One rule: name and type as length byte and bytes, u32 match_len and the match list, u32
// replace_len and the replace list. write returns the address after it (NULL when a name or
// type is longer than 255 bytes); read returns the bytes read, 0 with *out NULL on failure.
char *QNTP_nrule_write(const QNTP_nrule *rule, char *buf, int swap);
uint64_t QNTP_nrule_write_sz(const QNTP_nrule *rule);
int64_t QNTP_nrule_read(FILE *file, QNTP_nrule **out, int swap);

// Appends rules in the rule XML syntax.
void QNTP_nrule_print(const QNTP_nrule *rule, QNTP_dystr *out);
void QNTP_nrules_print(const QNTP_nrules *rs, QNTP_dystr *out);

// Queries. Lengths below 0: up to the NUL.
// The compiled regex under name, or NULL; its run settings, or NULL.
pcre *QNTP_nrules_getrgx(const QNTP_nrules *rs, const char *name, int32_t len);
pcre_extra *QNTP_nrules_getrgx_extra(const QNTP_nrules *rs, const char *name, int32_t len);
// Runs a pattern of a rule set (or any pattern with its run settings) from offset start with
// the match limits. The subject is checked to be valid UTF-8 first; invalid text does not match.
// pcre_exec's count (at least 1), or 0 for no match, a limit reached, a match that set more
// groups than the vector holds (beyond the ninth with QNTP_NRULES_OVECTOR ints) or any failure.
int QNTP_nrules_exec(const pcre *re, const pcre_extra *extra, const char *text, int32_t len,
                     int32_t start, int *ovector, int ovecsize);
// Runs the named regex on text from offset 0 into ovector (QNTP_NRULES_OVECTOR ints, or a
// local vector when NULL). The match count, or 0 for no match or an unknown name.
int QNTP_nrules_rgx(const QNTP_nrules *rs, const char *name, int32_t name_len, const char *text,
                    int32_t text_len, int *ovector);
// The pieces of a match of rc groups (rc from QNTP_nrules_exec, at least 1) added to out: the
// whole match when the pattern has no groups, else each group (an unset one empty). Returns rc.
int QNTP_nrules_add_pieces(const char *text, const int *ovector, int rc, QNTP_dystrarray *out);
// The value of key in table, else the table's default entry (key " "), else "". "" also when
// table and key together reach QNTP_NRULES_MAX_LKP_KEY bytes.
const char *QNTP_nrules_lkp(const QNTP_nrules *rs, const char *table, int32_t table_len,
                            const char *key, int32_t key_len);
// 1 when the lookup table exists.
int QNTP_nrules_has_lkp(const QNTP_nrules *rs, const char *table, int32_t table_len);
// The group names of an ordering, the rules of a group (QNTP_nrule *), the argument list of an
// hrule element; NULL when absent.
QNTP_strarray *QNTP_nrules_ordering(const QNTP_nrules *rs, const char *name, int32_t len);
QNTP_voidparray *QNTP_nrules_group(const QNTP_nrules *rs, const char *name, int32_t len);
QNTP_str2str *QNTP_nrules_hrule(const QNTP_nrules *rs, const char *name, int32_t len);
// Raises *slots to max_coms, lowers *min to min_off, raises *max to max_off.
void QNTP_nrules_update_buffersz(const QNTP_nrules *rs, int32_t *slots, int32_t *min,
                                 int32_t *max);
// Evaluates component on text, appending its pieces to out. With out NULL only checks that the
// component can be evaluated. 0 means the component failed. ovector holds
// QNTP_NRULES_OVECTOR ints (NULL: a local one). ctx (may be NULL) is handed to handlers and
// gives S components their lexicon; without it S components fail.
int QNTP_nrules_apply_component(QNTP_nrules *rs, QNTP_nrules_ctx *ctx, const char *component,
                                int *ovector, QNTP_dystrarray *out, QNTP_dystrarray *args,
                                const char *text);

// Walks a component list bounded by len bytes. A com is addressed by its first pair, a pair by
// its name, whose value follows the name's NUL. next_com gives the com after com (NULL: the
// first one), next_pair the pair after pair in the same com; both give NULL at the end.
const char *QNTP_nrule_next_com(const char *list, uint32_t len, const char *com);
const char *QNTP_nrule_next_pair(const char *list, uint32_t len, const char *pair);
const char *QNTP_nrule_pair_value(const char *pair);

#ifdef __cplusplus
}
#endif

#endif
