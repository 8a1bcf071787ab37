// The text report of the units the lattice chose for the last phrase, as the engine hands it to
// its caller (QNDREN_engine_chan_get_last_units) and tools print it.
//
// The report is the header line
//   "diphone next_best tkidx sptid srcs srcm srce vce_p1 vce_p2 tgt_cost cum_cost no_slots pipebreak p1_word"
// and one line per slot, in slot order up to the first slot whose token is not decided yet:
// "p1_p2" (a half-phone voice gives the half as "0" or "1" for p2), the chosen candidate's
// next-best level and index, its recording id, its source start, middle and end and its two
// voicing values, its target and cumulative costs, the slot's nominee count, 1 at a pipe break
// (else 0) and the word of the unit's phone ("-" for the leading silence and where there is
// none). A text the token lacks ("sptid" of a voice without it) is "-" too, so that every line
// keeps its fourteen fields; a line is as long as its fields make it.
#ifndef QN_UNITSEL_QNDR_LTCMGR_REPORT_H
#define QN_UNITSEL_QNDR_LTCMGR_REPORT_H

#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the report into the spurt's info buffer (cleared first) and returns that buffer's text;
// NULL without a spurt or lattice, or for unit types other than 0 and 2 (the buffer untouched).
const char *TEMP_lattice_result(QNDR_spurt *spurt);

#ifdef __cplusplus
}
#endif

#endif
