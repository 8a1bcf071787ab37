// The lattice of one spurt: the unit-selection search. Every unit of the spurt gets a slot, every
// slot collects candidate tokens of the voice (its nominees), and a Viterbi search over the slots
// finds for each unit the token that minimises the sum of target and join costs along the path.
//
// The engine runs, after the features (status 12): QNDR_ltcmgr_reset (-> 13) and
// QNDR_ltcmgr_set_tkid, then for each unit t the stages rules (qndr_ltcmgr_rules.h), pruning
// (qndr_prnmgr.h), target costs, join costs and nominee decisions, each checking the spurt status
// and the slot status (empty 0 -> rules 1 -> pruned 2 -> target costs 3 -> join costs 4; 5 once
// the slot's token is decided, 6 when its audio is placed). The decision at the last unit chooses
// the cheapest complete path (status 14); earlier decisions at convergence points and pipe breaks
// are described in qndr_ltcmgr_pipe.h.
//
// All slots take their nominees from one store, in slot order; a slot names its run of the store
// by position (or, once saved, its own copies), never by a pointer into the store, so that growing
// the store invalidates nothing. Nothing is allocated per unit once the stores are large enough:
// the store grows by 1000 records at least and is cut back to 4000 after a large phrase, the slot
// store grows by 81 slots at least and is cut back to 81 when more than 401 slots are held and at
// most 400 are needed.
//
// A unit type without tokens borrows the tokens of the nearest type that has some (the unit's
// first phone before silence, then silence before its second phone, then the voice's first type
// with tokens), with an error line; a phrase whose path cannot be decided ends with an error line
// and without status 14.
#ifndef QN_UNITSEL_QNDR_LTCMGR_H
#define QN_UNITSEL_QNDR_LTCMGR_H

#include <stdint.h>

#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_cfmgr_plan.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_LTC_STATUS {
  QNDR_LTC_STATUS_EMPTY = 0,
  QNDR_LTC_STATUS_RULES = 1,
  QNDR_LTC_STATUS_PRN = 2,
  QNDR_LTC_STATUS_TGT = 3,
  QNDR_LTC_STATUS_JOIN = 4,
  QNDR_LTC_STATUS_DECIDED = 5,
  QNDR_LTC_STATUS_RENDERED = 6,
  QNDR_LTC_STATUS_FORCED = 7,
} QNDR_LTC_STATUS;

#define QNDR_LTC_NO_COST 1e10f
#define QNDR_LTC_EXCLUDE_MAX 20
#define QNDR_LTC_VARIANT_ROUNDS_MAX 10  // rounds of the variant re-search a word may ask for

typedef struct QNDR_ltc_nominee {
  const int32_t *tk;  // the token's stored vector
  int32_t back;       // best predecessor among the previous slot's nominees
  int32_t pruned;
  int32_t cidx;       // candidate index: the token id of "tkid" and of the lattice result
  int32_t tkn;        // the token's global number
  float tgt, cum;
  int32_t score;      // the pruning score, truncated
  int32_t *own;       // the vector read from the voice file, when token data stay there
} QNDR_ltc_nominee;

// What the concatenation writes and reads for a slot (qndr_audmgr.h); the lattice only clears it
// and reads the unit's length and middle offset when it times the phones. Positions are samples
// of the unit's stretch; lengths are samples of the output, as rendered.
#define QNDR_LTC_AUDIO_LSF 24
typedef struct QNDR_ltc_audio {
  const char *sptid;   // the stretch ("sptid" text of the token)
  const char *name1;   // the first phone's name
  const char *name2;   // the second phone's name; half-phones: "1" a second half, "0" a first
  int32_t start, middle, end;
  int32_t pre_mark, post_mark;  // pitch mark at or before the start, last one before the end
  int32_t pre_off, post_off;    // start - pre mark, end - post mark; 0 without a mark
  int32_t len;         // samples of the unit in the output
  int32_t mid;         // samples of its first part (half-phones: the whole unit)
  int32_t extent;      // samples to retrieve from the start on
  float dur1, dur2;    // seconds of the first and the second part
  float f0_1, f0_2;    // F0 of the first and the second part
  float nrg;           // log energy
  float lsf[QNDR_LTC_AUDIO_LSF];  // line spectra at both ends, radians per sample
  int32_t contiguous;  // the previous slot's unit ends in the same stretch where this one starts
  int32_t padding;     // zero samples added before the first or after the last unit
} QNDR_ltc_audio;

typedef enum QNDR_LTC_WHERE {
  QNDR_LTC_IN_STORE = 0,  // nominees from position first of the shared store
  QNDR_LTC_IN_SAVED = 1,  // in the saved buffer (a saved convergence slot)
  QNDR_LTC_IN_CHOSEN = 2, // the chosen copy alone (a saved pipe slot)
  QNDR_LTC_NONE = 3,      // cleared by a save
} QNDR_LTC_WHERE;

typedef struct QNDR_ltc_slot {
  int32_t index;
  int32_t phone;   // the unit's phone in the spurt, -1 for unit 0
  int32_t p1, p2;  // first phone id; second phone id (diphones) or half (half-phones)
  int32_t type;
  float *weights;  // the slot's row of the weight buffer
  int32_t *params; // the slot's row of the parameter buffer
  int32_t n_nom, n_pruned;
  int32_t where, first;  // QNDR_LTC_WHERE and the store position
  int32_t forced;        // -1 for none
  int32_t chosen;
  QNDR_ltc_nominee nominee;  // the chosen copy; no token while undecided
  int32_t status;
  int32_t cnvg;      // written by the join search of the next slot: 1 one predecessor, -1 several
  int32_t pipe;      // 1 a pipe break, -1 cleared, 0 never marked
  int32_t position;  // 0 first slot, 2 last, 1 the others
  int32_t run_end;
  int32_t vrounds, variant, nobreak, saved;
  int32_t q1, q2;          // the type whose tokens serve the slot
  int32_t safe_tgt, safe_join;  // early stops of its costs (qndr_cfmgr.h)
  QNDR_ltc_audio audio;
  QNDR_ltc_audio *prev_audio;
  struct QNDR_ltc_slot *self;
  QNDR_ltcmgr *mgr;
} QNDR_ltc_slot;

// What a join search reads of one side of a join, gathered once per search for each nominee.
typedef struct QNDR_ltc_side {
  int32_t keyed;        // 1: the voice has the source features and the nominee a vector
  int32_t sptid, edge;  // its recording, and its end (left side) or start (right side) in it
  float pen;            // left side: the double-join penalty of joining after it
  float cum;            // its path cost so far
  int32_t index;        // its place among its slot's nominees
  int32_t rowed;        // 1: its row of the join plan is filled
  const int32_t *row;   // that row
} QNDR_ltc_side;

typedef struct QNDR_ltc_vtbctrl {
  int32_t save, pipe, min, max;
} QNDR_ltc_vtbctrl;

struct QNDR_ltcmgr {
  QNDR_spurt *spurt;  // the owner
  QNDR_voice *voice;
  QNDR_ltc_slot *slots;
  int32_t n_slots, cap_slots;
  QNDR_ltc_nominee *store;
  int32_t used, cap;
  int32_t dirty;      // records from 0 that may be non-zero: the most used since the last reset
  QNDR_ltc_vtbctrl vtb;
  int32_t natural;    // natural-join rule
  char exclude[QNDR_LTC_EXCLUDE_MAX];
  int32_t joinpos;    // join-position preference (half-phones)
  int32_t dblpen;     // double-join penalty
  QNDR_ltc_nominee *saved;
  int32_t n_saved, cap_saved;
  float *wbuf;
  int32_t *pbuf;
  int32_t nw, np;     // weights and parameters per slot
  int32_t pos_sptid, pos_srcs, pos_srcm, pos_srce, pos_vce1, pos_vce2;
  int32_t pos_f0dh1, pos_f0dh2, pos_nrgp1, pos_hpf0, pos_hpnrg, pos_hpdur;
  float inv_lsf12;
  int32_t pos_lsf12p1, pos_lsf12p2, pos_genre1, pos_genre2;
  int32_t cf_tgtf0, cf_tgtf0p1, cf_tgtf0p2, cf_joinlsf, cf_joinf0, cf_joinstate, cf_joingenre,
      cf_genre, cf_tgtf0p1x, cf_tgtdurp1x, cf_tgtnrgp1x, cf_tgtf0p2x, cf_tgtdurp2x, cf_tgtnrgp2x;
  int32_t srcs_exp;
  float srcs_inv;
  int32_t srcs_scale;
  float inv_f0, inv_nrg, inv_dur;
  int32_t tkbuf;      // token vectors stay in the voice file
  const QNDR_cmtx *tijhp;
  int32_t width;      // the voice's full feature width
  // With token vectors in the file, a save empties the store whose records own the vectors read:
  // the decided slots' copies keep theirs here (a row of width values per slot), and the nominees
  // of a saved convergence slot theirs in saved_tk (a row per saved record).
  int32_t *kept;
  int32_t *saved_tk;
  QNDR_cfmgr_plan tplan, jplan;  // the slot's target costs and the join's costs, made ready
  QNDR_ltc_side *sides;          // the nominees of both sides of the join being searched
  int32_t cap_sides;
  int32_t *rows;                 // their rows of the join plan, left nominees first
  int64_t cap_rows;
  int32_t *firsts;               // the left nominees' values of the join's first term, by column
  int64_t cap_firsts;
  void *sort_keys;               // the sort of the left nominees: a key per nominee
  QNDR_ltc_nominee *sorted;      // and the nominees in their new order
  int32_t cap_sort;
};

// Lifetime (through the voice's parts table).
QNDR_ltcmgr *QNDR_ltcmgr_new(QNDR_spurt *spurt);
void QNDR_ltcmgr_reset_voice(QNDR_ltcmgr *lattice, QNDR_voice *voice);
// Stores at most 17 bytes of a "usel" element's "exclude" attribute.
void QNDR_ltcmgr_set_exclude(QNDR_ltcmgr *lattice, const char *prefix, int32_t length);
void QNDR_ltcmgr_delete(QNDR_ltcmgr *lattice);
// Join rules that nothing in the system changes: the natural-join rule (0: a token that follows
// its left neighbour in its recording joins it for free), the join-position preference of
// half-phone voices and the double-join penalty.
void QNDR_ltcmgr_set_join_rules(QNDR_ltcmgr *lattice, int32_t natural, int32_t joinpos, int32_t dblpen);

// Stages.
void QNDR_ltcmgr_reset(QNDR_spurt *spurt);
void QNDR_ltcmgr_set_tkid(QNDR_spurt *spurt);
void QNDR_ltcmgr_calc_tgt(QNDR_spurt *spurt, int32_t t);
void QNDR_ltcmgr_calc_join(QNDR_spurt *spurt, int32_t t);
// 1 when it decided the path up to the previous slot because the search converged, else 0.
int QNDR_ltcmgr_set_nominees(QNDR_spurt *spurt, int32_t t);
// Times the phones whose units are rendered (slot status 6) and final: the unit after them is
// rendered as well, or they end the phrase. Phones at progress 3 or more are left alone.
void QNDR_spurt_update_phones_from_lattice(QNDR_spurt *spurt);
// Runs every stage over every unit (the engine's driver without pipelining); 1 when the path is
// decided.
int QNDR_ltcmgr_search(QNDR_spurt *spurt);

// Nominee store.
int QNDR_ltcmgr_allocate_slots(QNDR_ltcmgr *lattice, int32_t t, int32_t n);
void QNDR_ltcmgr_loadltc_alltkns(QNDR_spurt *spurt, int32_t t);
void QNDR_ltcmgr_reset_slots(QNDR_ltcmgr *lattice);
int QNDR_ltcmgr_prune_out(QNDR_spurt *spurt, int32_t t, int32_t i);
// The nominees of a slot (NULL for none) and the type whose tokens serve it.
QNDR_ltc_nominee *QNDR_ltcmgr_noms(QNDR_ltc_slot *slot);
// Candidate j of slot t's type: its vector (read into buf when the token data stay in the voice
// file), its token number; NULL past the candidates.
const int32_t *QNDR_ltcmgr_candidate(QNDR_spurt *spurt, const QNDR_ltc_slot *slot, int64_t j,
                                     int32_t *buf, int32_t *tkn);
// Candidates of the slot's type (through its next-best types).
int32_t QNDR_ltcmgr_no_candidates(const QNDR_ltcmgr *lattice, const QNDR_ltc_slot *slot);

// The join search of slot t, each side held to its chosen nominee when asked (and decided).
void QNDR_ltcmgr_join_search(QNDR_ltcmgr *lattice, int32_t t, int hold_left, int hold_right);
// The parts of a join that no cost function measures, as the join search of slot t reckons them
// (the cost diagnostics explain a join with the same functions):
// - the join penalty of slot t (1 to the slot count - 1; 0 outside): the tij cost of its first
//   phone, or for the first half of a half-phone voice the "tijhp_float" square cost of slot
//   t - 1's and slot t's first phones (a missing matrix is logged and costs 0);
float QNDR_ltcmgr_tij(const QNDR_ltcmgr *lattice, int32_t t);
// - what the join-position preference h of a half-phone voice adds to it for a right unit of
//   phones (p1, p2): -h for a second half when h < 0, h for a first half of a phone other than 0
//   when h > 0, else 0 (always 0 for diphone voices);
float QNDR_ltcmgr_joinpos(const QNDR_ltcmgr *lattice, int32_t p1, int32_t p2);
// - whether the right token follows the left one in their recording (equal "sptid", the left
//   "srce" equal to the right "srcs"); 0 when the voice lacks one of those features;
int QNDR_ltcmgr_consecutive(const QNDR_ltcmgr *lattice, const int32_t *left, const int32_t *right);
// - whether such a natural join into a right unit of second phone p2 is free (1) or barred (0,
//   the join costs QNDR_LTC_NO_COST): free under the natural-join rule 0, and otherwise only for a
//   half-phone voice whose preference h asks for a join there (a second half when h < 0, a first
//   half when h > 0).
int QNDR_ltcmgr_natural_free(const QNDR_ltcmgr *lattice, int32_t p2);

// Decides the path backwards from slot s with nominee i; the earliest slot decided, -1 for none.
int32_t QNDR_ltcmgr_decide_back(QNDR_ltcmgr *lattice, int32_t s, int32_t i);

// Queries.
QNDR_ltc_slot *QNDR_ltcmgr_get_ltc(const QNDR_spurt *spurt, int32_t t);
QNDR_ltc_nominee *QNDR_ltcmgr_slot(QNDR_ltc_slot *slot, int32_t i);
QNDR_ltc_nominee *QNDR_ltcmgr_nominee(QNDR_ltc_slot *slot);
int32_t QNDR_ltcmgr_no_slots(const QNDR_ltc_slot *slot);
int32_t QNDR_ltcmgr_slot_tkid(QNDR_ltc_slot *slot, int32_t i);
int32_t QNDR_ltcmgr_nominee_tkid(QNDR_ltc_slot *slot, int32_t i);
float *QNDR_ltcmgr_int_weights(QNDR_ltc_slot *slot);
int32_t *QNDR_ltcmgr_cf_param(QNDR_ltc_slot *slot);
int32_t QNDR_ltcmgr_no_break(const QNDR_ltc_slot *slot);
int32_t QNDR_ltcmgr_variant(const QNDR_ltc_slot *slot);
int32_t QNDR_ltcmgr_pipe(const QNDR_ltc_slot *slot);
int32_t QNDR_ltcmgr_nb(const QNDR_voice *voice, const QNDR_ltc_slot *slot);
QNDR_ltc_vtbctrl *QNDR_ltcmgr_vtbctrl(const QNDR_spurt *spurt);
const char *QNDR_ltcmgr_p1(const QNDR_spurt *spurt, const QNDR_ltc_slot *slot);
const char *QNDR_ltcmgr_p2(const QNDR_spurt *spurt, const QNDR_ltc_slot *slot);
const char *QNDR_ltcmgr_slot_sptid(const QNDR_spurt *spurt, const QNDR_ltc_nominee *nominee);
float QNDR_ltcmgr_slot_srcs(const QNDR_spurt *spurt, const QNDR_ltc_nominee *nominee);
float QNDR_ltcmgr_slot_srce(const QNDR_spurt *spurt, const QNDR_ltc_nominee *nominee);
const char *QNDR_spurt_slot_sptid(const QNDR_spurt *spurt, const QNDR_ltc_nominee *nominee);

#ifdef __cplusplus
}
#endif

#endif
