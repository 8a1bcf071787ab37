// Built-in handlers of the normalisation rules: they turn digits, numerals and characters into
// words. A handler holds no word of any language; every word comes from the lookup tables of
// the rule set being applied, so one handler serves every language whose tables follow
// the conventions below, and a rule set picks tables and options through arguments.
//
// Number tables: keys are decimal numbers without separators ("0", "15", "300", "1000000"),
// plus "-" (minus), "tens_join", "parent" (name of the table to fall back on) and, for each
// power group G of hundred, thousand, million and billion, "G", "G_plural" and "G_join".
#ifndef QN_TEXTDATA_QNTP_HRULE_H
#define QN_TEXTDATA_QNTP_HRULE_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_str2str.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_nrules QNTP_nrules;
typedef struct QNTP_nrules_ctx QNTP_nrules_ctx;

// handler(ctx, text, out, com args, hrule args): ctx gives the rule set the words come from and
// the logger (QNTP_nrules_ctx, qntp_nrules.h); text is NUL-terminated; out receives one entry
// per word; com args are the com element's extra attributes as alternating keys and values
// (NULL for none); hrule args are the key/value list of the hrule element of the component's
// name, or NULL. 0 means the component failed.
typedef int (*QNTP_hrule_fn)(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                             QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);

// One built-in handler: the name a component H:name selects it by, and the handler.
typedef struct QNTP_hrule_entry {
  const char *name;
  QNTP_hrule_fn fn;
} QNTP_hrule_entry;

// The handler table: QNTP_HRULE_COUNT named handlers, then an empty name and a NULL handler.
// A component H:name selects the first entry whose name begins with name.
#define QNTP_HRULE_COUNT 20
extern const QNTP_hrule_entry QNTP_HRULE_TABLE[QNTP_HRULE_COUNT + 1];
// The index of the first entry whose name begins with the len bytes at name; -1 for none (and
// for a NULL name).
int QNTP_hrule_find(const char *name, size_t len);

// Options of the number handlers, from the hrule and com arguments.
typedef struct QNTP_hrule_numargs {
  uint8_t reverse_tens;   // units before tens ("one-and-twenty")
  char separator;         // digit-group separator skipped when reading ("1,234")
  uint8_t agree_all;      // every power group counted with the case table
  uint8_t leading_zero;   // each leading '0' is spoken
  uint8_t no_join_delim;  // tens, join and units fused into one word
  const char *digits;     // the digit table (case or gender)
  const char *variant;    // handler name to hand the call to, or NULL
  const char *parent;     // the table the digit table falls back on
  uint8_t join;           // a case-table group when the remainder is at least 100
  uint8_t ignore_minus;   // leading '-' skipped
  int32_t maxlen;         // longer numbers are read digit by digit
} QNTP_hrule_numargs;

// Expands text (a decimal number) into out with the given tables and options; used for the
// count of a power group, so that a language's expander counts with its own rules.
typedef int (*QNTP_hrule_expander)(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                                   const QNTP_hrule_numargs *args);

// Fills args from the hrule arguments (may be NULL) and com arguments (may be NULL).
void QNTP_hrule_parse_number_args(QNTP_nrules_ctx *ctx, QNTP_dystrarray *com_args,
                                  QNTP_str2str *hrule_args, QNTP_hrule_numargs *args);

int QNTP_hrule_numbers(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                       QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
// The generic cardinal expander. Numbers are read and split into groups in 64 bits.
int QNTP_hrule_numbers_recursive(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                                 const QNTP_hrule_numargs *args);
// One power group of n (n >= unit): writes the count and the group word into out and returns
// what remains of n below the unit. table1 is where the count and group words are looked up
// first, table2 the fallback. expander counts q = n / unit when no table entry does; NULL is
// the generic one.
int64_t QNTP_hrule_number_chunk(QNTP_nrules_ctx *ctx, QNTP_dystrarray *out, const char *table1,
                                const char *table2, QNTP_nrules *rules, int64_t n, int64_t unit,
                                const char *wordkey, const char *pluralkey, const char *joinkey,
                                const QNTP_hrule_numargs *args, QNTP_hrule_expander expander);

int QNTP_hrule_aschars(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                       QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_asdigits(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                        QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_none(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                    QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_roman(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                     QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_filter(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                      QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_word(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                    QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_extdchars_it(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                            QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);

// Number handlers of languages whose counts need more than the generic expander: other power
// groups (ten-thousands and hundred-millions), count-dependent plurals of the group words,
// gendered count words and joining words between parts. Each reads the number arguments and
// returns 1; the tables they read beyond the generic ones are named in the source.
int QNTP_hrule_numbers_pt(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_ru(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_pl(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_zh(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_gd(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_ga(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_lt(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
// As numbers_lt on the text up to its first '-'; the rest is appended to the last word.
int QNTP_hrule_numbers_lt_with_ending(QNTP_nrules_ctx *ctx, const char *text,
                                      QNTP_dystrarray *out, QNTP_dystrarray *com_args,
                                      QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_no(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_ro(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_da(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
int QNTP_hrule_numbers_ja(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);
// A variant argument hands the call to the handler it names, as the generic handler does.
int QNTP_hrule_numbers_ar(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);

// The language expanders that counts of their own power groups recurse into.
int QNTP_hrule_numbers_recursive_pt(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args);
int QNTP_hrule_numbers_recursive_zh(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args);
int QNTP_hrule_numbers_recursive_ja(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args);
int QNTP_hrule_numbers_recursive_lt(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args);
// Scottish Gaelic and Irish share one expander.
int QNTP_hrule_numbers_recursive_gd(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args);
int QNTP_hrule_numbers_recursive_ga(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args);

// Appends text (n < 0: up to the NUL) to out cut at blanks, one entry per non-empty piece.
void QNTP_hrule_output(QNTP_dystrarray *out, const char *text, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
