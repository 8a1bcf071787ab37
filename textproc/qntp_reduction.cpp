/*
 * Chooses between the full and the reduced form of words listed in a table, by running the rules
 * that the table switches on for each word. Binding a data base fetches the table and turns its
 * field names into a list of rule indexes. Processing then looks up each word's flags, calls the
 * matching rules in column order and stops at the first that applies. The rules share one path
 * that writes the form to the word's lex tag, and the spurts themselves move on to the output
 * list.
 */
#include "textproc/qntp_reduction.h"

#include <cstring>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "reduction";
const char kFull[] = "full";
const char kReduced[] = "reduced";

}  // namespace

// The memory comes from QNTP_malloc and no constructor runs, so members must stay plain data. The
// stage owns columns and held; the table, rules and patterns are borrowed from the data base and
// are not freed with it.
struct QNTP_reduction : QNTP_tpstage {
  QNTP_intarray *columns;
  QNTP_voidparray *held;
  QNTP_hashstrarray *table;
  QNTP_nrules *rules;
  // The rule set's "reduction_vowels" pattern, resolved once per data base.
  const pcre *vowels;
  const pcre_extra *vowels_extra;
};

namespace {

QNTP_toxtoken *token_at(QNTP_toxspurt *spurt, int64_t i) {
  return QNTP_toxtoken_cast(QNTP_voidparray_idx(QNTP_toxspurt_tokens(spurt), i));
}

const char *norm_of(QNTP_toxtoken *t) {
  const char *n = QNTP_toxtoken_getnorm(t);
  return n ? n : "";
}

int64_t ntokens(QNTP_toxspurt *spurt) { return QNTP_voidparray_sz(QNTP_toxspurt_tokens(spurt)); }

// First and last token of the spurt with a norm text; -1 when there is none.
int64_t first_word(QNTP_toxspurt *spurt) {
  int64_t n = ntokens(spurt);
  for (int64_t i = 0; i < n; ++i)
    if (norm_of(token_at(spurt, i))[0]) return i;
  return -1;
}

int64_t last_word(QNTP_toxspurt *spurt) {
  for (int64_t i = ntokens(spurt) - 1; i >= 0; --i)
    if (norm_of(token_at(spurt, i))[0]) return i;
  return -1;
}

// Tokens without norm text are passed over, so the next word need not be the next token.
QNTP_toxtoken *next_word(QNTP_toxspurt *spurt, int64_t index) {
  int64_t n = ntokens(spurt);
  for (int64_t i = index + 1; i < n; ++i) {
    QNTP_toxtoken *t = token_at(spurt, i);
    if (norm_of(t)[0]) return t;
  }
  return nullptr;
}

// Records the form unless the word's entry is decided already; the rule counts as applied
// either way.
int sethom(QNTP_reduction *s, QNTP_toxtoken *t, const char *form) {
  QNTP_toxtag *lex = QNTP_toxtoken_gettag(t, "lex");
  if (lex && QNTP_toxtag_val(lex, "entry")) return 1;
  if (!lex) {
    lex = QNTP_toxpool_tag(s->env ? s->env->toxpool : nullptr);
    if (!lex) {
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                            "No tags available homograph lexical entry not set", form);
      return 1;
    }
    QNTP_toxtag_init(lex, t, "lex", 3, QNTP_TAGTYPE_STARTEND);
    QNTP_toxtoken_addtag(t, lex);
  }
  QNTP_toxtag_set_attrib(lex, "entry", 5, form, -1);
  return 1;
}

// The last step of the rules: each works out its condition and passes it as when. The result is 1
// even if sethom kept an older entry, which ends the search for that word.
int applies(QNTP_reduction *s, QNTP_toxspurt *spurt, int32_t index, bool when, const char *form) {
  if (!s || !spurt || !when) return 0;
  QNTP_toxtoken *t = token_at(spurt, index);
  if (!t) return 0;
  return sethom(s, t, form);
}

// These pointers are looked up again at each binding, as those from an earlier data base may no
// longer hold.
void fetch(QNTP_reduction *s) {
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  s->table = static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_RRULES:DEFAULT"));
  s->rules = static_cast<QNTP_nrules *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_NRULES:DEFAULT"));
  s->vowels = s->rules ? QNTP_nrules_getrgx(s->rules, "reduction_vowels", -1) : nullptr;
  s->vowels_extra = s->rules ? QNTP_nrules_getrgx_extra(s->rules, "reduction_vowels", -1) : nullptr;
}

void build_columns(QNTP_reduction *s) {
  QNTP_intarray_clear(s->columns);
  if (!s->table) return;
  const char *fields = QNTP_hashstrarray_lookup(s->table, "FIELDS", -1);
  if (!fields) {
    QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_ERROR,
                          "No field names set - reduction module will not run", "");
    // Without a table QNTP_reduction_process hands its input through, so this switches the stage
    // off until the next binding.
    s->table = nullptr;
    return;
  }
  QNTP_dystr *name = QNTP_dystr_new(nullptr, 0);
  const char *p = fields;
  for (;;) {
    const char *comma = std::strchr(p, ',');
    size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
    // A name that begins a rule's name selects that rule, so an empty one selects the first.
    int32_t rule = -1;
    // The first rule whose name starts with the field wins: full selects full_start, not full_end.
    // Blanks are not trimmed, so a space after a comma prevents a match.
    for (int32_t r = 0; r < QNTP_RRULE_COUNT && rule < 0; ++r)
      if (std::strlen(QNTP_RRULE_NAMES[r]) >= len && std::strncmp(QNTP_RRULE_NAMES[r], p, len) == 0)
        rule = r;
    if (rule < 0) {
      QNTP_dystr_replace(name, p, static_cast<int64_t>(len));
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                            "reduction rule not implemented",
                            name ? QNTP_dystr_cstr(name) : "");
    }
    // An unknown name still takes a column, as -1, so that later flags keep their place:
    // mono_full,foo,full_end gives 0, -1, 6.
    QNTP_intarray_add(s->columns, rule);
    if (!comma) break;
    p = comma + 1;
  }
  QNTP_dystr_delete(name);
}

}  // namespace

extern "C" {

// The position in this list is the rule's index in QNTP_RRULES too, so both must keep the same
// order and length.
const char *const QNTP_RRULE_NAMES[QNTP_RRULE_COUNT] = {
    "mono_full", "pre_red_full", "reduce_start",      "reduce_mid",        "full_start",
    "reduce_end", "full_end",    "full_before_vowel", "it_reduce_numbers",
};

const QNTP_rrule_fn QNTP_RRULES[QNTP_RRULE_COUNT] = {
    QNTP_rrule_mono_full,  QNTP_rrule_pre_red_full, QNTP_rrule_reduce_start,
    QNTP_rrule_reduce_mid, QNTP_rrule_full_start,   QNTP_rrule_reduce_end,
    QNTP_rrule_full_end,   QNTP_rrule_full_before_vowel, QNTP_rrule_it_reduce_numbers,
};

// First and last word coincide only when the spurt has a single word; tokens without norm text do
// not count.
int QNTP_rrule_mono_full(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  return applies(stage, spurt, index, index == first_word(spurt) && index == last_word(spurt), kFull);
}

int QNTP_rrule_pre_red_full(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  QNTP_toxtoken *next = next_word(spurt, index);
  // The next word counts when it is itself a key of the table, whatever its flags say.
  bool when = next && stage && stage->table && QNTP_hashstrarray_lookup(stage->table, norm_of(next), -1);
  return applies(stage, spurt, index, when, kFull);
}

int QNTP_rrule_reduce_start(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  return applies(stage, spurt, index, index == first_word(spurt), kReduced);
}

int QNTP_rrule_reduce_mid(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  return applies(stage, spurt, index, index != first_word(spurt) && index != last_word(spurt), kReduced);
}

int QNTP_rrule_full_start(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  return applies(stage, spurt, index, index == first_word(spurt), kFull);
}

int QNTP_rrule_reduce_end(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  return applies(stage, spurt, index, index == last_word(spurt), kReduced);
}

int QNTP_rrule_full_end(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  return applies(stage, spurt, index, index == last_word(spurt), kFull);
}

int QNTP_rrule_full_before_vowel(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  QNTP_toxtoken *next = next_word(spurt, index);
  int ov[QNTP_NRULES_OVECTOR];
  // Without a next word or a vowel pattern the rule does not apply, and later columns get their
  // turn.
  bool when = next && stage && stage->vowels &&
              QNTP_nrules_exec(stage->vowels, stage->vowels_extra, norm_of(next),
                               static_cast<int32_t>(std::strlen(norm_of(next))), 0, ov,
                               QNTP_NRULES_OVECTOR) > 0;
  return applies(stage, spurt, index, when, kFull);
}

int QNTP_rrule_it_reduce_numbers(QNTP_reduction *stage, QNTP_toxspurt *spurt, int32_t index) {
  QNTP_toxtoken *t = token_at(spurt, index);
  bool when = false;
  int n = QNTP_toxtoken_notags(t);
  for (int i = 0; i < n && !when; ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    const char *name = QNTP_toxtag_name(g);
    const char *internal = QNTP_toxtag_val(g, "internal");
    uint32_t type = QNTP_toxtag_type(g);
    // A start or middle tag means that the number goes on after this token. Of three tokens tagged
    // start, middle and end, the first two are reduced and the last is not.
    when = name && std::strcmp(name, "say-as") == 0 && internal && std::strcmp(internal, "number") == 0 &&
           (type == QNTP_TAGTYPE_START || type == QNTP_TAGTYPE_MID);
  }
  return applies(stage, spurt, index, when, kReduced);
}

QNTP_reduction *QNTP_reduction_new(QNTP_tpenv *env) {
  QNTP_reduction *s = static_cast<QNTP_reduction *>(QNTP_malloc(sizeof(QNTP_reduction)));
  if (!s) return nullptr;
  int made = QNTP_tpstage_init(s, env, kName, "Reduction context lost");
  s->columns = QNTP_intarray_new();
  s->held = QNTP_voidparray_newcustom(128, 32, 128);
  // Both lists are assigned before this test, because QNTP_reduction_delete reads them even when
  // only part of the stage was made.
  if (!made || !s->columns || !s->held) {
    QNTP_reduction_delete(s);
    return nullptr;
  }
  QNTP_reduction_reset_tpdb(s, env);
  return s;
}

void QNTP_reduction_reset(QNTP_reduction *stage) {
  if (!stage) return;
  QNTP_tpstage_reset(stage);
  QNTP_voidparray_clear(stage->held);
}

// The order matters: fetch reads the environment bound just before, and build_columns reads the
// table that fetch found.
void QNTP_reduction_reset_tpdb(QNTP_reduction *stage, QNTP_tpenv *env) {
  if (!stage) return;
  QNTP_tpstage_rebind(stage, env);
  fetch(stage);
  build_columns(stage);
}

void QNTP_reduction_delete(QNTP_reduction *stage) {
  if (!stage) return;
  QNTP_tpstage_free(stage);
  QNTP_intarray_delete(stage->columns);
  QNTP_voidparray_delete(stage->held);
  QNTP_free(stage);
}

// The list still belongs to the stage, and its contents change at the next binding.
const QNTP_array *QNTP_reduction_columns(const QNTP_reduction *stage) {
  return stage ? stage->columns : nullptr;
}

QNTP_toxspstream *QNTP_reduction_process(QNTP_reduction *stage, QNTP_toxspstream *spurts,
                                         int flag) {
  if (!stage) return spurts;
  if (!stage->table) return QNTP_tpstage_pass(stage, spurts, flag);
  QNTP_tpstage_begin(stage);
  const int64_t ncolumns = QNTP_intarray_sz(stage->columns);
  uint32_t nspurts = QNTP_voidparray_sz(spurts);
  for (uint32_t si = 0; si < nspurts; ++si) {
    QNTP_toxspurt *spurt = QNTP_toxspurt_cast(QNTP_voidparray_idx(spurts, si));
    if (!spurt) continue;
    int64_t n = ntokens(spurt);
    for (int64_t i = 0; i < n; ++i) {
      const char *w = norm_of(token_at(spurt, i));
      if (!w[0]) continue;
      const char *flags = QNTP_hashstrarray_lookup(stage->table, w, -1);
      if (!flags) continue;
      // A value longer than the column list has no rules for its extra characters.
      for (int64_t c = 0; c < ncolumns && flags[c]; ++c) {
        int32_t rule = QNTP_intarray_idx(stage->columns, c);
        if (flags[c] != 't' || rule < 0 || rule >= QNTP_RRULE_COUNT) continue;
        if (QNTP_RRULES[rule](stage, spurt, static_cast<int32_t>(i))) break;
      }
    }
    // The spurt itself is added, not a copy, even if no word in it was changed; null entries were
    // skipped above.
    QNTP_voidparray_add(stage->output, spurt);
  }
  return QNTP_tpstage_hand_over(stage, flag);
}

QNTP_lts *TEMP_get_lts(QNTP_tpdb *tpdb) {
  return static_cast<QNTP_lts *>(QNTP_tpdb_get_tpdata(tpdb, "TPOBJ_CARTLTS:DEFAULT"));
}

QNTP_ccart *TEMP_get_ccart(QNTP_tpdb *tpdb) {
  return static_cast<QNTP_ccart *>(QNTP_tpdb_get_tpdata(tpdb, "TPOBJ_CCART:DEFAULT"));
}

}  // extern "C"
