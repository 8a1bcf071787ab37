// What the rule set's reader, writer and queries share inside the family.
#ifndef QN_TEXTDATA_QNTP_NRULES_INTERNAL_H
#define QN_TEXTDATA_QNTP_NRULES_INTERNAL_H

#include "textdata/qntp_nrules.h"

#ifdef __cplusplus
extern "C" {
#endif

// A NUL-terminated copy (n < 0: up to the NUL), freed with QNTP_free.
char *QNTP_nrules_strdup(const char *text, int32_t n);
// Run settings for a pattern: study data (machine code where the library can, with a
// per-thread pattern stack) and match limits. Freed with pcre_free_study.
pcre_extra *QNTP_nrules_study(const pcre *re);
// Appends re (its run settings are made when it first runs); in build form also registers name
// and counts it. The rule set owns re only when this returns 1.
int QNTP_nrules_add_pattern(QNTP_nrules *rs, const char *name, int32_t nlen, pcre *re);

#ifdef __cplusplus
}
#endif

#endif
