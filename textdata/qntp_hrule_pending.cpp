// The handler table's names until the handlers themselves are built: every entry is there, none
// has a function yet, so an H component is reported invalid and fails rather than doing nothing.
// The handler family replaces this file with its own table.
#include <cstddef>

#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_str2str.h"

extern "C" {

typedef struct QNTP_rinterp QNTP_rinterp;
typedef int (*QNTP_hrule_fn)(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                             QNTP_dystrarray *com_args, QNTP_str2str *hrule_args);

extern const char *const QNTP_HRULE_NAMES[21];
extern const QNTP_hrule_fn QNTP_HRULES[21];

const char *const QNTP_HRULE_NAMES[21] = {
    "number",     "aschars",    "asdigits",   "none",       "number_pt",
    "roman",      "filter",     "numbers_ru", "numbers_pl", "numbers_zh",
    "numbers_gd", "numbers_ga", "numbers_lt", "numbers_lt_with_ending",
    "numbers_no", "numbers_ro", "numbers_da", "numbers_ja", "numbers_ar",
    "extdchars_it", ""};
const QNTP_hrule_fn QNTP_HRULES[21] = {};

}  // extern "C"
