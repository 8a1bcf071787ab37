/*
 * Runs text through a chain of stages chosen by channel type and hands the result to callbacks or
 * to a text buffer. Two tables steer it: one tells how to handle a stage, the other which stages a
 * type creates and runs. Text is cut into chunks; a markup chunk goes through the tokeniser in
 * stretches up to application tags, a sentence chunk straight to its parser. Tokens then pass the
 * token stages, become spurts in the phrasing stage, pass the spurt stages and are delivered.
 * Callbacks may reset the channel in the middle of this, so the loops watch a reset counter and
 * stop when it moves.
 */
#include "textproc/qntp_tpc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_abbdict.h"
#include "textdata/qntp_abbmgr.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_ltsmgr.h"
#include "textdata/qntp_pls.h"
#include "textdata/qntp_phonesetmap.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_archiphone.h"
#include "textproc/qntp_cbout.h"
#include "textproc/qntp_diacritics.h"
#include "textproc/qntp_homtagger.h"
#include "textproc/qntp_jpaccent.h"
#include "textproc/qntp_normalise.h"
#include "textproc/qntp_phrasing.h"
#include "textproc/qntp_postagger.h"
#include "textproc/qntp_pronounce.h"
#include "textproc/qntp_reduction.h"
#include "textproc/qntp_syllabify.h"
#include "textproc/qntp_tokenise.h"
#include "textproc/qntp_toxparse.h"
#include "textproc/qntp_toxparselite.h"
#include "textproc/qntp_tpc_lexicon.h"

namespace {

// The stage table. Every stage is reached through one row: how to make, reset, re-bind and free
// it, where the channel keeps it, and (for stages inside a chain) how to run it on a stream. A
// stage that its own issue replaces keeps its row; only the functions behind it change.
enum Stage {
  // These values index STAGES, whose rows are written in the same order. A stage put in here needs
  // its row at the same place, or the stages after it would be run through the wrong functions.
  TOKENISE,
  TOXPARSE,
  TOXPARSELITE,
  NORMALISE,
  POSTAGGER,          // the DEFAULT instance, after the normaliser
  POSTAGGER_PRENORM,  // the PRENORM instance, before it
  HOMTAGGER,
  PHRASING,
  REDUCTION,
  PRONOUNCE,
  JPACCENT,
  ARCHIPHONE,
  SYLLABIFY,
  CBOUT,
  DIACRITICS,
  // Serves both as the number of rows and as the end mark of the stage lists.
  NSTAGES
};

// A stage has at most one of the two run functions. The tokeniser, the two token parsers, phrasing
// and the callback output have neither, because run_pass and process_markup call them by name. The
// chain runners call the pointer without testing it, so a chain may list just those stages whose
// row fills the matching field.
struct StageOps {
  void *(*make)(QNTP_tpc *);
  void (*reset)(QNTP_tpc *, void *);
  void (*rebind)(QNTP_tpc *, void *);
  void (*free)(void *);
  void *(*get)(QNTP_tpc *);
  void (*set)(QNTP_tpc *, void *);
  // A NULL result means that the stage made no new stream; the chain then goes on with the stream
  // it had.
  QNTP_toxstream *(*tokens)(QNTP_tpc *, void *, QNTP_toxstream *, int);
  QNTP_toxspstream *(*spurts)(QNTP_tpc *, void *, QNTP_toxspstream *, int);
};

// Gives two initialisers, get and set. After the four from QNTP_TPC_LIFE they fill the first six
// fields of StageOps, so the order of the fields and of the lambdas must stay the same. The setter
// overwrites the slot and frees nothing.
#define QNTP_TPC_SLOT(field, type)                                                 \
  [](QNTP_tpc *c) -> void * { return c->field; },                                  \
      [](QNTP_tpc *c, void *s) { c->field = static_cast<type *>(s); }
// A stage is made and re-bound with what it sees of the channel: the channel's environment, or
// the channel itself for the callback output, which calls the channel's phrase callback.
#define QNTP_TPC_LIFE(family, type, sees, reset_call)                              \
  [](QNTP_tpc *c) -> void * { return QNTP_##family##_new(sees); },                 \
      [](QNTP_tpc *c, void *s) {                                                   \
        (void)c;                                                                   \
        type *stage = static_cast<type *>(s);                                      \
        reset_call;                                                                \
      },                                                                           \
      [](QNTP_tpc *c, void *s) { QNTP_##family##_reset_tpdb(static_cast<type *>(s), sees); }, \
      [](void *s) { QNTP_##family##_delete(static_cast<type *>(s)); }
// The cast back from void pointer is right only if the family and type named here match those in
// the row's other macros.
#define QNTP_TPC_SPURTS(family, type)                                              \
  [](QNTP_tpc *, void *s, QNTP_toxspstream *in, int flag) {                        \
    return QNTP_##family##_process(static_cast<type *>(s), in, flag);             \
  }

const StageOps STAGES[NSTAGES] = {
    /* TOKENISE */
    {QNTP_TPC_LIFE(tokenise, QNTP_tokenise, &c->env, QNTP_tokenise_reset(stage, &c->env)),
     QNTP_TPC_SLOT(tokenise, QNTP_tokenise), nullptr, nullptr},
    /* TOXPARSE */
    {QNTP_TPC_LIFE(toxparse, QNTP_toxparse, &c->env, QNTP_toxparse_reset(stage)),
     QNTP_TPC_SLOT(toxparse, QNTP_toxparse), nullptr, nullptr},
    /* TOXPARSELITE */
    {QNTP_TPC_LIFE(toxparselite, QNTP_toxparselite, &c->env, QNTP_toxparselite_reset(stage, &c->env)),
     QNTP_TPC_SLOT(toxparselite, QNTP_toxparselite), nullptr, nullptr},
    /* NORMALISE */
    {QNTP_TPC_LIFE(normalise, QNTP_normalise, &c->env, QNTP_normalise_reset(stage, &c->env)),
     QNTP_TPC_SLOT(normalise, QNTP_normalise),
     [](QNTP_tpc *, void *s, QNTP_toxstream *in, int flag) {
       return QNTP_normalise_process(static_cast<QNTP_normalise *>(s), in, flag);
     },
     nullptr},
    /* POSTAGGER */
    {QNTP_TPC_LIFE(postagger, QNTP_postagger, &c->env, QNTP_postagger_reset(stage)),
     QNTP_TPC_SLOT(postagger, QNTP_postagger),
     [](QNTP_tpc *, void *s, QNTP_toxstream *in, int flag) {
       return QNTP_postagger_process(static_cast<QNTP_postagger *>(s), in, flag);
     },
     nullptr},
    /* POSTAGGER_PRENORM */
    {QNTP_TPC_LIFE(postagger, QNTP_postagger, &c->env, QNTP_postagger_reset(stage)),
     QNTP_TPC_SLOT(postagger_prenorm, QNTP_postagger),
     [](QNTP_tpc *c, void *s, QNTP_toxstream *in, int flag) {
       // The normaliser is read from the channel at each run, not when the tagger is made. The
       // norm type can therefore create this tagger before its normaliser.
       return QNTP_postagger_process_prenorm(static_cast<QNTP_postagger *>(s), c->normalise, in,
                                             flag);
     },
     nullptr},
    /* HOMTAGGER */
    {QNTP_TPC_LIFE(homtagger, QNTP_homtagger, &c->env, QNTP_homtagger_reset(stage)),
     QNTP_TPC_SLOT(homtagger, QNTP_homtagger), nullptr, QNTP_TPC_SPURTS(homtagger, QNTP_homtagger)},
    /* PHRASING */
    {QNTP_TPC_LIFE(phrasing, QNTP_phrasing, &c->env, QNTP_phrasing_reset(stage)),
     QNTP_TPC_SLOT(phrasing, QNTP_phrasing), nullptr, nullptr},
    /* REDUCTION */
    {QNTP_TPC_LIFE(reduction, QNTP_reduction, &c->env, QNTP_reduction_reset(stage)),
     QNTP_TPC_SLOT(reduction, QNTP_reduction), nullptr, QNTP_TPC_SPURTS(reduction, QNTP_reduction)},
    /* PRONOUNCE */
    {QNTP_TPC_LIFE(pronounce, QNTP_pronounce, &c->env, QNTP_pronounce_reset(stage, &c->env)),
     QNTP_TPC_SLOT(pronounce, QNTP_pronounce), nullptr, QNTP_TPC_SPURTS(pronounce, QNTP_pronounce)},
    /* JPACCENT */
    {QNTP_TPC_LIFE(jpaccent, QNTP_jpaccent, &c->env, QNTP_jpaccent_reset(stage, &c->env)),
     QNTP_TPC_SLOT(jpaccent, QNTP_jpaccent), nullptr, QNTP_TPC_SPURTS(jpaccent, QNTP_jpaccent)},
    /* ARCHIPHONE */
    {QNTP_TPC_LIFE(archiphone, QNTP_archiphone, &c->env, QNTP_archiphone_reset(stage)),
     QNTP_TPC_SLOT(archiphone, QNTP_archiphone), nullptr,
     QNTP_TPC_SPURTS(archiphone, QNTP_archiphone)},
    /* SYLLABIFY */
    {QNTP_TPC_LIFE(syllabify, QNTP_syllabify, &c->env, QNTP_syllabify_reset(stage)),
     QNTP_TPC_SLOT(syllabify, QNTP_syllabify), nullptr, QNTP_TPC_SPURTS(syllabify, QNTP_syllabify)},
    /* CBOUT */
    {QNTP_TPC_LIFE(cbout, QNTP_cbout, c, QNTP_cbout_reset(stage, c)), QNTP_TPC_SLOT(cbout, QNTP_cbout),
     nullptr, nullptr},
    /* DIACRITICS */
    {QNTP_TPC_LIFE(diacritics, QNTP_diacritics, &c->env, QNTP_diacritics_reset(stage)),
     QNTP_TPC_SLOT(diacritics, QNTP_diacritics), nullptr,
     QNTP_TPC_SPURTS(diacritics, QNTP_diacritics)},
};

#undef QNTP_TPC_SLOT
#undef QNTP_TPC_LIFE
#undef QNTP_TPC_SPURTS

// How a pass ends.
enum Delivery {
  DELIVER_PHRASES,   // callback output calls the phrase callback per spurt
  DELIVER_MARKUP,    // the tokenised markup as text
  DELIVER_TOKENS,    // the printed token stream
  DELIVER_XML,       // spurt XML of every spurt
  DELIVER_SPSTREAM,  // the printed spurt stream
};

// One channel type: the stages it creates (in this order), the stream stages of its chain (in
// the order they run), and how a pass is delivered. Lists end with NSTAGES.
struct TypeDesc {
  // Holds all the stages once plus the end mark.
  Stage create[NSTAGES + 1];
  // Room for three stages and the end mark; a longer chain needs a larger array.
  Stage tokens[4];
  bool phrasing;
  Stage spurts[NSTAGES + 1];
  Delivery delivery;
};

// Carries no end mark, so that a row can add further stages behind it. The two chain macros below
// bring their own NSTAGES and must come last in a list.
#define FULL_CREATE                                                                          \
  TOKENISE, TOXPARSE, NORMALISE, POSTAGGER, POSTAGGER_PRENORM, HOMTAGGER, PHRASING, REDUCTION, \
      PRONOUNCE, JPACCENT, ARCHIPHONE, SYLLABIFY
#define TOKEN_CHAIN POSTAGGER_PRENORM, NORMALISE, POSTAGGER, NSTAGES
// Diacritics come first, so the later spurt stages work on what that stage returns. A type that
// does not create the stage simply has it skipped.
#define FULL_SPURTS \
  DIACRITICS, HOMTAGGER, REDUCTION, PRONOUNCE, JPACCENT, ARCHIPHONE, SYLLABIFY, NSTAGES

// Indexed by the channel type, so the rows must follow the order of the type values. The sentence
// row is the one that creates the lite parser, and run_pass picks the parser by that slot, not by
// the type. A stage named in a chain but absent from the create list would be passed over without
// a message.
const TypeDesc TYPES[QNTP_TPC_NTYPES] = {
    /* full */ {{FULL_CREATE, CBOUT, DIACRITICS, NSTAGES}, {TOKEN_CHAIN}, true, {FULL_SPURTS},
                DELIVER_PHRASES},
    /* sentence */
    {{TOXPARSELITE, NORMALISE, POSTAGGER, POSTAGGER_PRENORM, HOMTAGGER, PHRASING, REDUCTION,
      PRONOUNCE, JPACCENT, ARCHIPHONE, SYLLABIFY, CBOUT, DIACRITICS, NSTAGES},
     {TOKEN_CHAIN},
     true,
     {FULL_SPURTS},
     DELIVER_PHRASES},
    /* server */ {{FULL_CREATE, CBOUT, DIACRITICS, NSTAGES}, {TOKEN_CHAIN}, true, {FULL_SPURTS},
                  DELIVER_PHRASES},
    /* tk */ {{TOKENISE, NSTAGES}, {NSTAGES}, false, {NSTAGES}, DELIVER_MARKUP},
    /* norm */
    {{TOKENISE, TOXPARSE, POSTAGGER_PRENORM, NORMALISE, NSTAGES},
     {POSTAGGER_PRENORM, NORMALISE, NSTAGES},
     false,
     {NSTAGES},
     DELIVER_TOKENS},
    /* spurt */ {{FULL_CREATE, DIACRITICS, NSTAGES}, {TOKEN_CHAIN}, true, {FULL_SPURTS},
                 DELIVER_XML},
    /* abook */
    {{FULL_CREATE, NSTAGES},
     {TOKEN_CHAIN},
     true,
     {HOMTAGGER, REDUCTION, PRONOUNCE, JPACCENT, ARCHIPHONE, SYLLABIFY, NSTAGES},
     DELIVER_SPSTREAM},
    /* build */
    {{TOKENISE, TOXPARSE, NORMALISE, POSTAGGER, POSTAGGER_PRENORM, HOMTAGGER, PHRASING, PRONOUNCE,
      SYLLABIFY, NSTAGES},
     {TOKEN_CHAIN},
     true,
     {HOMTAGGER, PRONOUNCE, SYLLABIFY, NSTAGES},
     DELIVER_XML},
};

#undef FULL_CREATE
#undef TOKEN_CHAIN
#undef FULL_SPURTS

// NULL stands for no channel or a type outside the table. dispatch_process tests for this, and
// run_pass relies on that test.
const TypeDesc *desc(const QNTP_tpc *c) {
  return c && c->type < QNTP_TPC_NTYPES ? &TYPES[c->type] : nullptr;
}

// Expects empty slots, because a stage already there would be overwritten and not freed. A stage
// that could not be made leaves NULL in its slot, and the other functions cope with that. Stages
// are made in list order, so one that looks at the channel while it is made finds the earlier ones
// in place.
void init_stages(QNTP_tpc *c, uint32_t type) {
  if (!c || type >= QNTP_TPC_NTYPES) return;
  for (const Stage *s = TYPES[type].create; *s != NSTAGES; ++s) {
    STAGES[*s].set(c, STAGES[*s].make(c));
    if (*s == TOKENISE && type == QNTP_TPC_TYPE_SERVER) QNTP_tokenise_set_server_mode(c->tokenise);
  }
}

// Stages that could not be made are passed over. The list of the given type is used, which may
// differ from the channel's own type when the call comes through one of the per-type functions.
void reset_stages(QNTP_tpc *c, uint32_t type) {
  if (!c || type >= QNTP_TPC_NTYPES) return;
  for (const Stage *s = TYPES[type].create; *s != NSTAGES; ++s)
    if (void *stage = STAGES[*s].get(c)) STAGES[*s].reset(c, stage);
}

// Works like reset_stages, but lets the stages fetch their data again from the environment or
// channel they see. The new voice data must be bound before this runs.
void rebind_stages(QNTP_tpc *c, uint32_t type) {
  if (!c || type >= QNTP_TPC_NTYPES) return;
  for (const Stage *s = TYPES[type].create; *s != NSTAGES; ++s)
    if (void *stage = STAGES[*s].get(c)) STAGES[*s].rebind(c, stage);
}

void delete_stages(QNTP_tpc *c, uint32_t type) {
  if (!c || type >= QNTP_TPC_NTYPES) return;
  for (const Stage *s = TYPES[type].create; *s != NSTAGES; ++s) {
    // The free function also gets NULL, for a stage that was never made, so the delete function of
    // each stage has to accept it. Clearing the slot afterwards keeps a second call from freeing
    // the stage again.
    STAGES[*s].free(STAGES[*s].get(c));
    STAGES[*s].set(c, nullptr);
  }
}

// A stage that could not be made (it may need a data base the channel lacks) hands its input on.
QNTP_toxstream *run_tokens(QNTP_tpc *c, const Stage *chain, QNTP_toxstream *tokens, int flag) {
  for (const Stage *s = chain; *s != NSTAGES; ++s) {
    void *stage = STAGES[*s].get(c);
    if (!stage) continue;
    // For example, if the normaliser returns NULL, the tagger after it still receives the stream
    // that went into the normaliser.
    if (QNTP_toxstream *out = STAGES[*s].tokens(c, stage, tokens, flag)) tokens = out;
  }
  return tokens;
}

// The same rules as in run_tokens, applied to spurts: a missing stage or a NULL result leaves the
// current stream in use.
QNTP_toxspstream *run_spurts(QNTP_tpc *c, const Stage *chain, QNTP_toxspstream *spurts,
                             int flag) {
  for (const Stage *s = chain; *s != NSTAGES; ++s) {
    void *stage = STAGES[*s].get(c);
    if (!stage) continue;
    if (QNTP_toxspstream *out = STAGES[*s].spurts(c, stage, spurts, flag)) spurts = out;
  }
  return spurts;
}

// A text callback takes the place of the built-in output, so text_out stays empty while one is
// set. The length reaches the callback alone; the built-in output appends up to the terminating
// zero.
void deliver(QNTP_tpc *c, const char *text, int length, int found, const char *tag) {
  if (c->text_cb)
    c->text_cb(c->userdata, text, length);
  else
    QNTP_tpc_builtin_cb_app(c, found, tag, text);
}

void write_spurts_xml(QNTP_tpc *c, QNTP_toxspstream *spurts, int flag) {
  QNTP_dystr_clear(c->work);
  QNTP_dystr *scratch = c->scratch;
  uint32_t n = QNTP_voidparray_sz(spurts);
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_toxspurt *spurt = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(spurts, i));
    // Any nonzero flag, a flush before an application tag included, marks the last spurt. With
    // three spurts this is the one at index 2. On a plain chunk nothing is marked, since more
    // spurts may follow.
    if (flag && i + 1 == n) spurt->final = 1;
    QNTP_toxspurt_xml(spurt, scratch);
    QNTP_dystr_append(c->work, QNTP_dystr_cstr(scratch), QNTP_dystr_sz(scratch));
  }
}

// The stages of one pass over text that a token parser reads (the tokeniser's output, or plain
// text for the sentence type), ending in the type's delivery.
void run_pass(QNTP_tpc *c, const char *text, int length, int flag, int found, const char *tag) {
  // Taken without a test for NULL, because dispatch_process has already turned away unknown types.
  const TypeDesc *d = desc(c);
  // Here the tokeniser's output is itself the result, so no parser is needed; the tk type creates
  // none.
  if (d->delivery == DELIVER_MARKUP) {
    deliver(c, text, length, found, tag);
    return;
  }
  // With no text and nothing to finish there are no tokens to print, and the callback is spared an
  // empty call.
  if (d->delivery == DELIVER_TOKENS && flag == 0 && length == 0) return;
  QNTP_toxstream *tokens = c->toxparselite
                               ? QNTP_toxparselite_process(c->toxparselite, text, length, flag)
                               : QNTP_toxparse_process(c->toxparse, text, length, flag);
  if (!tokens) return;
  tokens = run_tokens(c, d->tokens, tokens, flag);
  if (d->delivery == DELIVER_TOKENS) {
    QNTP_dystr_clear(c->work);
    QNTP_toxstream_print(tokens, c->work);
    // The text now stands in the work buffer, so the tokens can be released before the callback
    // runs. Afterwards would be too late if the callback resets the channel, which resets the
    // parser and its pool as well.
    QNTP_toxstream_release_tox(tokens);
    deliver(c, QNTP_dystr_cstr(c->work), static_cast<int>(QNTP_dystr_sz(c->work)), found, tag);
    return;
  }
  QNTP_toxspstream *spurts =
      c->phrasing ? QNTP_phrasing_process(c->phrasing, tokens, flag) : nullptr;
  // A channel without a phrasing stage ends here and delivers nothing.
  if (!spurts) return;
  spurts = run_spurts(c, d->spurts, spurts, flag);
  switch (d->delivery) {
    case DELIVER_PHRASES: {
      // Taken before the callbacks run, so that a reset made by one of them shows as a difference
      // below.
      uint32_t resets = c->resets;
      QNTP_cbout_process(c->cbout, spurts, flag);
      // A reset inside the phrase callback has released every spurt already.
      if (c->resets == resets) QNTP_toxspstream_release_tox(spurts);
      return;
    }
    case DELIVER_XML:
      write_spurts_xml(c, spurts, flag);
      break;
    case DELIVER_SPSTREAM:
      QNTP_dystr_clear(c->work);
      QNTP_toxspstream_print(spurts, c->work);
      break;
    // Markup and token deliveries have already returned above.
    default:
      break;
  }
  // Released before delivery for the same reason as the tokens: what is delivered is the printed
  // text, not the spurts.
  QNTP_toxspstream_release_tox(spurts);
  deliver(c, QNTP_dystr_cstr(c->work), static_cast<int>(QNTP_dystr_sz(c->work)), found, tag);
}

// One chunk of a markup type: the tokeniser's stretches, each up to an application tag, go
// through the stages before the tag goes to the application callback.
void process_markup(QNTP_tpc *c, const char *chunk, int length, int final) {
  if (!c->tokenise) return;
  // Compared after each pass and each tag callback. Once the counter has moved, the job this text
  // belonged to is over and the rest must not be processed.
  uint32_t resets = c->resets;
  int flag = final;
  // Each round consumes input up to and past one application tag, so the rounds are bounded by
  // the input held; the cap only guards against a tokeniser that stops making progress.
  for (int round = 0; round < (1 << 20); ++round) {
    QNTP_dystr *out = QNTP_tokenise_process(c->tokenise, chunk, length, flag);
    int32_t taglen = 0;
    int found = 0, content = 0;
    const char *tag = QNTP_tokenise_application_tag(c->tokenise, &taglen, &found, &content);
    if (!tag) tag = QNTP_EMPTY_STRING, taglen = 0;
    // Text in front of a tag is flushed through the stages, so that it is delivered before the tag
    // is reported. The same flag goes to the tokeniser in the next round; the caller's value
    // returns once no further tag is found.
    flag = found ? QNTP_TPC_FLUSH : final;
    const char *text = out ? QNTP_dystr_cstr(out) : QNTP_EMPTY_STRING;
    int textlen = out ? static_cast<int>(QNTP_dystr_sz(out)) : 0;
    // Without an application callback the filter may answer NULL, which drops the stretch but
    // still lets the loop go on past the tag.
    if (!c->app_cb) text = QNTP_tpc_builtin_cb_app_filter(c, found, tag, text);
    if (text) {
      // When a tag was found with no content before it, there is nothing to run. Without a tag the
      // pass runs even on empty text, because the final flag has to reach the stages.
      if (!found || content) run_pass(c, text, textlen, flag, found, tag);
      // No tag found means that the tokeniser has given what it can for this input.
      if (!found || c->resets != resets) return;
    } else if (!found) {
      return;
    }
    if (c->app_cb) c->app_cb(c->userdata, tag, taglen);
    // A call that is not final handles at most one application tag. What the tokeniser still holds
    // waits for the next call, and a final call goes round until no tag is left.
    if (final == 0 || c->resets != resets) return;
    // The chunk was handed over in the first round; later rounds draw on what the tokeniser holds,
    // and giving it again would double the text.
    chunk = QNTP_EMPTY_STRING;
    length = 0;
  }
  // Reached only after 1,048,576 rounds that each found a tag.
  QNTP_logger_set_error(c->env.logger, QNTP_ERR_MSG_CRITICAL, "Application tags without end", c->env.jobid);
}

// Plain text has no application tags, so found is 0 and the caller's flag goes to the stages
// unchanged.
void process_sentence(QNTP_tpc *c, const char *chunk, int length, int final) {
  if (c->toxparselite) run_pass(c, chunk, length, final, 0, QNTP_EMPTY_STRING);
}

void dispatch_process(QNTP_tpc *c, const char *chunk, int length, int flag) {
  if (!desc(c)) return;
  if (c->type == QNTP_TPC_TYPE_SENTENCE)
    process_sentence(c, chunk, length, flag);
  else
    process_markup(c, chunk, length, flag);
}

// Tests single bytes, so the two-byte no-break space is not a place to cut, although the lite
// parser does split there.
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// How much of the remaining text the next chunk takes. Markup chunks are cut at the byte count:
// the tokeniser holds back what is incomplete. The lite token parser splits each chunk on its
// own, so a sentence chunk ends after white space where there is some, else on a character
// boundary, and no character or word is cut in two.
int next_chunk(const QNTP_tpc *c, const char *text, int remaining) {
  if (remaining <= QNTP_TPC_CHUNK_SIZE) return remaining;
  int n = QNTP_TPC_CHUNK_SIZE;
  if (c->type != QNTP_TPC_TYPE_SENTENCE) return n;
  // The cut comes after the last white space, which thus stays with the word before it. The parser
  // notes it on that word, whereas white space at the start of the next chunk would be dropped.
  for (int i = n - 1; i > 0; --i)
    if (is_space(text[i])) return i + 1;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // Nothing but continuation bytes would bring the cut back to 0. The full size is then taken,
  // since a chunk of no bytes would keep the caller's loop from advancing.
  return n > 0 ? n : QNTP_TPC_CHUNK_SIZE;
}

QNTP_config *tpconfig() { return QNTP_config_new("tpconfig", -1); }

// NULL means that there is no user layer, be it for want of a path or because the file could not
// be loaded. settings_for may then turn to the voice's configuration.
QNTP_config *user_file_layer(const char *path) {
  if (!path) return nullptr;
  QNTP_config *cfg = tpconfig();
  if (cfg && !QNTP_config_loadf(cfg, path)) {
    QNTP_config_delete(cfg);
    cfg = nullptr;
  }
  return cfg;
}

// Builds two layers: the built-in defaults, and one user layer above them. The user layer is the
// file if it loads, otherwise the configuration stored in the voice; the two are never merged.
// With with_db 0 the data base is not touched and may be NULL.
QNTP_configsettings *settings_for(const char *path, QNTP_tpdb *db, bool with_db) {
  QNTP_config *defaults = tpconfig();
  if (!defaults) return nullptr;
  QNTP_config_loads(defaults, TPC_DEFAULT_CONFIG);
  QNTP_config *user = user_file_layer(path);
  if (!user && with_db) {
    const char *text = static_cast<const char *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_CONFIG:DEFAULT"));
    if (text) {
      user = tpconfig();
      if (user && QNTP_config_load(user, text, -1)) {
        // Marks the layer as coming from voice data rather than from a file.
        QNTP_config_set_from_data(user, 1);
      } else {
        QNTP_config_delete(user);
        user = nullptr;
      }
    }
  }
  QNTP_configsettings *s = QNTP_configsettings_new(defaults, user);
  // Only a failure frees the layers here; on success they are left to the settings object.
  if (!s) {
    QNTP_config_delete(defaults);
    QNTP_config_delete(user);
  }
  return s;
}

// The voice data the channel keeps copies of: the viseme and phone-id maps the engine reads,
// and the lexicon and letter-to-sound managers that channel-level lexicons are added to (so
// that the voice's own are never changed).
void bind_voice_data(QNTP_tpc *c) {
  // Without a data base the fields are left alone. After unbind_voice_data they are all NULL, so a
  // channel that loses its voice keeps nothing of it.
  if (!c->env.tpdb) return;
  c->env.lexmgr = QNTP_lexmgr_clone(
      static_cast<const QNTP_lexmgr *>(QNTP_tpdb_get_tpdata(c->env.tpdb, "TPOBJ_LEXMGR:DEFAULT")));
  c->env.ltsmgr = QNTP_ltsmgr_clone(
      static_cast<const QNTP_ltsmgr *>(QNTP_tpdb_get_tpdata(c->env.tpdb, "TPOBJ_LTSMGR:DEFAULT")));
  // The maps belong to the channel, and unbind_voice_data deletes them.
  c->sapi_visemes = QNTP_tpdb_get_phonesetmapping(c->env.tpdb, "SAPI_VISEMES");
  c->disney_visemes = QNTP_tpdb_get_phonesetmapping(c->env.tpdb, "DISNEY_VISEMES");
  c->sapi_phoneids = QNTP_tpdb_get_phonesetmapping(c->env.tpdb, "SAPI_PHONEIDS");
  c->mac_phoneids = QNTP_tpdb_get_phonesetmapping(c->env.tpdb, "MAC_PHONEIDS");
}

void unbind_voice_data(QNTP_tpc *c) {
  // Holds the addresses of the fields, so that the loop can clear the channel's own pointers as
  // well as delete the maps.
  QNTP_phonesetmap **maps[] = {&c->sapi_visemes, &c->disney_visemes, &c->sapi_phoneids,
                               &c->mac_phoneids};
  for (QNTP_phonesetmap **m : maps) {
    QNTP_phonesetmap_delete(*m);
    *m = nullptr;
  }
  QNTP_lexmgr_delete(c->env.lexmgr);
  c->env.lexmgr = nullptr;
  QNTP_ltsmgr_delete(c->env.ltsmgr);
  c->env.ltsmgr = nullptr;
}

// Ten characters are compared and the next one must end the name: "</metadata>" and "</metadata >"
// match, "</metadata2>" does not. A tag that breaks off right after the name does not match
// either.
bool closing_metadata(int found, const char *tag) {
  if (!found || !tag || std::strncmp(tag, "</metadata", 10) != 0) return false;
  char next = tag[10];
  return next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r';
}

// NULL is stored as an empty string, so a NULL result means that memory ran out. The caller owns
// the copy.
char *copy_text(const char *text) {
  char *copy = QNTP_strdup(text ? text : "");
  return copy;
}

}  // namespace

extern "C" {

QNTP_tpc *QNTP_tpc_newtype(QNTP_tpdb *tpdb, const char *configpath, uint32_t markup,
                           const char *jobid, uint32_t type) {
  QNTP_tpc *c = static_cast<QNTP_tpc *>(QNTP_malloc(sizeof(QNTP_tpc)));
  if (!c) return nullptr;
  // Set first, because QNTP_tpc_delete chooses the stages to free by it, even when creation fails
  // below.
  c->type = type;
  c->env.tpdb = tpdb;
  // An empty id for now; the reset at the end puts in the caller's.
  c->env.jobid = copy_text("");
  c->env.settings = settings_for(configpath, tpdb, true);
  c->env.logger = QNTP_logger_new("TPC", 3);
  c->work = QNTP_dystr_newcustom(nullptr, 0, 1024, 5120);
  c->text_out = QNTP_dystr_newcustom(nullptr, 0, 1024, 1024);
  c->scratch = QNTP_dystr_newcustom(nullptr, 0, 1024, 4096);
  if (!c->env.jobid || !c->env.settings || !c->env.logger || !c->work || !c->text_out || !c->scratch) {
    QNTP_tpc_delete(c);
    return nullptr;
  }
  QNTP_logger_set_config(c->env.logger, c->env.settings);
  // A missing file is reported but does not stop creation: the settings have already fallen back
  // to the voice's configuration or the defaults.
  if (configpath && !QNTP_fileexists(configpath))
    QNTP_logger_set_error(c->env.logger, QNTP_ERR_MISSING_FILE, "tpc config does not exist",
                          configpath);
  // Comes before the stages are made, because they are given the environment that holds these
  // copies.
  bind_voice_data(c);
  // The caller still gets a channel, one without stages, and can read the error from its logger.
  // Processing text with it does nothing.
  if (type >= QNTP_TPC_NTYPES)
    QNTP_logger_set_error(c->env.logger, QNTP_ERR_MSG_CRITICAL, "Invalid channel type", nullptr);
  else
    init_stages(c, type);
  QNTP_tpc_reset(c, markup, jobid);
  return c;
}

QNTP_tpc *QNTP_tpc_new(QNTP_tpdb *tpdb, const char *configpath, uint32_t markup,
                       const char *jobid) {
  return QNTP_tpc_newtype(tpdb, configpath, markup, jobid, QNTP_TPC_TYPE_FULL);
}

// Starts a new job: the stages drop what they hold, and spurts are counted from 0 again. Voice,
// callbacks and settings stay. Callbacks may call this during processing, which is why the counter
// at the end is raised; it is compared for change and is not set back here.
void QNTP_tpc_reset(QNTP_tpc *channel, uint32_t markup, const char *jobid) {
  if (!channel) return;
  channel->env.markup = markup ? 1 : 0;
  // The channel's own id may be passed in, as QNTP_tpc_process does: an equal text returns before
  // the old copy is freed.
  QNTP_tpc_set_jobid(channel, jobid);
  QNTP_logger_module_reset(channel->env.logger);
  reset_stages(channel, channel->type);
  channel->env.spurt_counter = 0;
  channel->resets += 1;
}

void QNTP_tpc_reset_tpdb(QNTP_tpc *channel, QNTP_tpdb *tpdb) {
  if (!channel) return;
  channel->env.tpdb = tpdb;
  // The old copies go and the new ones come before the stages are re-bound, so that these find the
  // new lexicon and letter-to-sound managers. Additions were made to the old copies and are lost
  // with them, hence the replay as the last step.
  unbind_voice_data(channel);
  bind_voice_data(channel);
  rebind_stages(channel, channel->type);
  // What the caller added to this channel belongs to the channel, not to the voice.
  QNTP_tpc_additions_replay(channel);
}

void QNTP_tpc_delete(QNTP_tpc *channel) {
  if (!channel) return;
  // Stages go first: they may still reach the channel's logger and settings while they close.
  delete_stages(channel, channel->type);
  QNTP_free(channel->env.jobid);
  QNTP_logger_delete(channel->env.logger);
  QNTP_dystr_delete(channel->work);
  QNTP_dystr_delete(channel->text_out);
  QNTP_dystr_delete(channel->scratch);
  // Goes after the logger, which was given these settings when the channel was made.
  QNTP_configsettings_delete(channel->env.settings);
  unbind_voice_data(channel);
  QNTP_tpc_additions_delete(channel);
  QNTP_free(channel);
}

// Uses the defaults and the file alone, with no channel and no voice. Nothing here keeps the
// result, so it is the caller's.
QNTP_configsettings *QNTP_tpc_config_settings(const char *configpath) {
  return settings_for(configpath, nullptr, false);
}

// Returns the new copy only when the id has changed. NULL can mean no channel, the same id or no
// memory, so it is not a sign of failure by itself.
const char *QNTP_tpc_set_jobid(QNTP_tpc *channel, const char *jobid) {
  if (!channel) return nullptr;
  const char *text = jobid ? jobid : "";
  if (channel->env.jobid && std::strcmp(channel->env.jobid, text) == 0) return nullptr;
  // Copied before the old id is freed, so that a failed copy leaves the old one in place.
  char *copy = copy_text(text);
  if (!copy) return nullptr;
  QNTP_free(channel->env.jobid);
  channel->env.jobid = copy;
  return copy;
}

// Zero for final means that more text of the job will follow; any other value ends the job and
// resets the channel. The result is the channel's own buffer and is emptied by the next call. It
// stays empty for types that deliver by phrase callback, and while a text callback is set.
const char *QNTP_tpc_process(QNTP_tpc *channel, const char *text, int length, int final) {
  if (!channel) return QNTP_EMPTY_STRING;
  QNTP_dystr_clear(channel->text_out);
  if (!text)
    length = 0;
  else if (length < 0)
    length = static_cast<int>(std::strlen(text));
  uint32_t resets = channel->resets;
  int done = 0;
  // Empty text does nothing here, as the loop body is not entered.
  if (final == 0) {
    while (done < length && channel->resets == resets) {
      int n = next_chunk(channel, text + done, length - done);
      dispatch_process(channel, text + done, n, 0);
      done += n;
    }
  } else {
    // The body runs once even for empty text, so that a call with no text and final set still
    // flushes what the stages hold from earlier calls.
    do {
      int n = next_chunk(channel, text + done, length - done);
      bool last = done + n >= length;
      // Only the last chunk carries the final flag; an earlier one would end the job in the middle
      // of the text.
      dispatch_process(channel, text ? text + done : QNTP_EMPTY_STRING, n, last ? final : 0);
      done += n;
    } while (done < length && channel->resets == resets);
    // Runs even if a callback has already reset the channel. Markup setting and job id are kept,
    // and text_out is not touched by a reset, so the result below survives.
    QNTP_tpc_reset(channel, channel->env.markup, channel->env.jobid);
  }
  const char *out = QNTP_dystr_cstr(channel->text_out);
  return out ? out : QNTP_EMPTY_STRING;
}

const char *QNTP_tpc_norm_pos(QNTP_tpc *channel, const char *text, int pos) {
  // Turns away the tk type, which has no parser or normaliser, and the sentence type, which has no
  // tokeniser.
  if (!channel || !channel->tokenise || !channel->toxparse || !channel->normalise)
    return QNTP_EMPTY_STRING;
  // One tokeniser round with the final flag, outside process_markup: the application tag is not
  // asked for and deliver is not called. The channel is not reset afterwards.
  QNTP_dystr *out = QNTP_tokenise_process(channel->tokenise, text ? text : "", -1, 1);
  QNTP_toxstream *tokens = QNTP_toxparse_process(
      channel->toxparse, out ? QNTP_dystr_cstr(out) : "", out ? QNTP_dystr_sz(out) : 0, 1);
  QNTP_dystr_clear(channel->work);
  if (tokens) {
    const Stage prenorm[] = {POSTAGGER_PRENORM, NORMALISE, NSTAGES};
    const Stage after[] = {POSTAGGER, NSTAGES};
    tokens = run_tokens(channel, prenorm, tokens, 1);
    // Adds the tagger that runs after the normaliser. The norm type does not create it, so there
    // pos makes no difference.
    if (pos) tokens = run_tokens(channel, after, tokens, 1);
    QNTP_toxstream_print(tokens, channel->work);
    QNTP_toxstream_release_tox(tokens);
  }
  // Points into the work buffer, which the next call of this kind or the next delivery may
  // overwrite.
  return QNTP_dystr_cstr(channel->work);
}

const char *QNTP_tpc_norm(QNTP_tpc *channel, const char *text) {
  return QNTP_tpc_norm_pos(channel, text, 0);
}

// The phrase, text and application callbacks share one userdata pointer, so the last of the three
// setters called decides what they all receive.
void QNTP_tpc_set_phrase_callback(QNTP_tpc *channel, QNTP_tpc_phrase_fn fn, void *userdata,
                                  int *extra1, int *extra2) {
  if (!channel) return;
  channel->phrase_cb = fn;
  channel->userdata = userdata;
  channel->phrase_extra1 = extra1;
  channel->phrase_extra2 = extra2;
}

void QNTP_tpc_set_text_callback(QNTP_tpc *channel, QNTP_tpc_text_fn fn, void *userdata) {
  if (!channel) return;
  channel->text_cb = fn;
  channel->userdata = userdata;
}

// Setting this callback also switches off the filter in process_markup, so text in front of a
// closing metadata tag then goes through the stages.
void QNTP_tpc_set_application_callback(QNTP_tpc *channel, QNTP_tpc_application_fn fn,
                                       void *userdata) {
  if (!channel) return;
  channel->app_cb = fn;
  channel->userdata = userdata;
}

// NULL tells process_markup to drop the text, which is what stood before a closing metadata tag.
// Other text is handed back as it came, not copied.
const char *QNTP_tpc_builtin_cb_app_filter(QNTP_tpc *channel, int found, const char *tag,
                                           const char *text) {
  (void)channel;
  return closing_metadata(found, tag) ? nullptr : text;
}

void QNTP_tpc_builtin_cb_app(QNTP_tpc *channel, int found, const char *tag, const char *text) {
  // Tests for the metadata tag again, because with an application callback set the filter has not
  // been run.
  if (!channel || !text || closing_metadata(found, tag)) return;
  QNTP_dystr_append(channel->text_out, text, -1);
}

void QNTP_tpc_set_normaliser_tracing(QNTP_tpc *channel, int on) {
  if (channel && channel->normalise) QNTP_normaliser_set_tracing(channel->normalise, on);
}

namespace {

// Reads in blocks of 4096 bytes and returns a copy that the caller frees with QNTP_free. The copy
// is made as a C string, so it ends at the first zero byte in the file.
char *read_whole(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  QNTP_dystr *text = QNTP_dystr_new(nullptr, 0);
  char buffer[4096];
  size_t n;
  while (text && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    QNTP_dystr_append(text, buffer, static_cast<int64_t>(n));
  std::fclose(f);
  if (!text) return nullptr;
  char *copy = QNTP_strdup(QNTP_dystr_cstr(text));
  QNTP_dystr_delete(text);
  return copy;
}

}  // namespace

// Both files are read before anything is changed, so if either is missing the rules in use remain.
int QNTP_tpc_override_normaliser(QNTP_tpc *channel, const char *rulespath,
                                 const char *abbrevpath) {
  if (!channel) return 0;
  char *rules = read_whole(rulespath);
  if (!rules) {
    QNTP_logger_set_error(channel->env.logger, QNTP_ERR_MISSING_FILE, "Rule file", rulespath);
    return 0;
  }
  char *abbrev = read_whole(abbrevpath);
  if (!abbrev) {
    QNTP_logger_set_error(channel->env.logger, QNTP_ERR_MISSING_FILE, "Abbreviation file", abbrevpath);
    QNTP_free(rules);
    return 0;
  }
  QNTP_nrules *installed = QNTP_normalise_override_rules(channel->normalise, rules, abbrev);
  QNTP_free(rules);
  QNTP_free(abbrev);
  // A normaliser that could not install the rules keeps its own, and so do the parsers.
  if (!installed) return 0;
  // The parsers must split at the separators of the same rules the normaliser applies. They only
  // borrow the rules, and fall back to the default separators if these define none.
  if (channel->toxparse) QNTP_toxparse_set_separators(channel->toxparse, &channel->env, installed);
  if (channel->toxparselite)
    QNTP_toxparselite_set_separators(channel->toxparselite, &channel->env, installed);
  return 1;
}

int QNTP_tpc_reset_rules(QNTP_tpc *channel) {
  return channel && channel->normalise ? QNTP_normalise_reset_rules(channel->normalise) : 0;
}

int QNTP_tpc_add_abbreviation(QNTP_tpc *channel, const char *path, const char *name,
                              int32_t position) {
  if (!channel || !channel->normalise) return 0;
  int ok = QNTP_abbmgr_add_channel_abbrev(channel->normalise->abbmgr, path, name, position);
  // Recorded only on success, so that a change of voice replays just what had taken effect.
  if (ok) QNTP_tpc_additions_record(channel, QNTP_TPC_ADD_ABBREV, path, name, position, 0);
  return ok;
}

int QNTP_tpc_add_pbreak(QNTP_tpc *channel, const char *path) {
  return channel && channel->phrasing ? QNTP_phrasing_add_pbreak(channel->phrasing, path) : 0;
}

// Despite the prefix, this function and the two after it take the channel and pass on its phrasing
// stage.
void QNTP_phrasing_set_by_utt(QNTP_tpc *channel) {
  if (channel) QNTP_phrasing_set_grouping(channel->phrasing, 1);
}

void QNTP_phrasing_unset_by_utt(QNTP_tpc *channel) {
  if (channel) QNTP_phrasing_set_grouping(channel->phrasing, 0);
}

int QNTP_phrasing_get_by_utt(QNTP_tpc *channel) {
  return channel ? QNTP_phrasing_grouping(channel->phrasing) : 0;
}

// Asks the tagger that runs after the normaliser, not the one before it. Types without that
// tagger, such as tk and norm, get NULL.
const char *QNTP_tpc_posset(QNTP_tpc *channel, const char *tag) {
  return channel && channel->postagger ? QNTP_postagger_posset(channel->postagger, tag) : nullptr;
}

// Kept in the environment and also given to the two stages directly. Either may be missing, as on
// a norm channel, so both setters are called with NULL at times.
void QNTP_tpc_set_cpp_text_channel(QNTP_tpc *channel, void *textchannel) {
  if (!channel) return;
  channel->env.cpp_text_channel = textchannel;
  QNTP_pronounce_set_cpp_channel(channel->pronounce, textchannel);
  QNTP_diacritics_set_cpp_channel(channel->diacritics, textchannel);
}

int QNTP_tpc_override_abbrev(QNTP_tpc *channel, const char *path) {
  if (!channel || !channel->normalise) return 0;
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    QNTP_logger_set_error(channel->env.logger, QNTP_ERR_MISSING_FILE, "Abbreviation file",
                          path ? path : "");
    return 0;
  }
  QNTP_abbdict *dict = QNTP_abbrev_loadcustom(f, -1);
  std::fclose(f);
  // A dictionary that was installed is left to the normaliser; one that was refused is still ours
  // to delete.
  if (QNTP_normalise_override_abbrev(channel->normalise, dict)) return 1;
  QNTP_abbdict_delete(dict);
  return 0;
}

// The entries go into the channel's copy of the lexicon manager, so the voice and other channels
// do not see them. A voice and a pronunciation stage are both needed; otherwise the result is 0.
int QNTP_tpc_add_pls(QNTP_tpc *channel, const char *path, const char *name, int32_t position) {
  if (!channel || !channel->env.lexmgr) return 0;
  QNTP_pls *pls = QNTP_pronounce_get_pls(channel->pronounce);
  if (!pls) return 0;
  int ok = QNTP_pls_add_to_lexmgr(pls, channel->env.lexmgr, path, name, position);
  if (ok) {
    // Done before the next lookup can meet the new lexicon with a context that is too small.
    QNTP_tpc_fit_lookups(channel);
    QNTP_tpc_additions_record(channel, QNTP_TPC_ADD_PLS, path, name, position, 0);
  }
  return ok;
}

QNTP_phoneset *QNTP_tpc_get_ipa(QNTP_tpc *channel) {
  return channel ? QNTP_pronounce_get_phoneset(channel->pronounce) : nullptr;
}

// A compressed lexicon added later may need larger records than the contexts were made for.
void QNTP_tpc_fit_lookups(QNTP_tpc *channel) {
  if (!channel || !channel->env.lexmgr) return;
  // Two lookup contexts read this manager, the pronunciation stage's and the normaliser's, and
  // both have to be fitted.
  QNTP_pronounce_fit_lookup(channel->pronounce);
  if (channel->normalise && channel->normalise->lookup)
    QNTP_lexmgr_fit_lkp(channel->env.lexmgr, channel->normalise->lookup);
}

QNTP_logger *QNTP_tpc_get_logger(QNTP_tpc *channel) { return channel ? channel->env.logger : nullptr; }
QNTP_logger *QNTP_tokenise_logger(QNTP_tpc *channel) { return QNTP_tpc_get_logger(channel); }
// The four map getters lend the channel's own maps. A change of voice deletes them, so a pointer
// must be fetched again after QNTP_tpc_reset_tpdb.
QNTP_phonesetmap *QNTP_tpc_sapi_visemes(QNTP_tpc *channel) {
  return channel ? channel->sapi_visemes : nullptr;
}
QNTP_phonesetmap *QNTP_tpc_disney_visemes(QNTP_tpc *channel) {
  return channel ? channel->disney_visemes : nullptr;
}
QNTP_phonesetmap *QNTP_tpc_sapi_phoneids(QNTP_tpc *channel) {
  return channel ? channel->sapi_phoneids : nullptr;
}
QNTP_phonesetmap *QNTP_tpc_mac_phoneids(QNTP_tpc *channel) {
  return channel ? channel->mac_phoneids : nullptr;
}

// Defines five functions for a type. The first four use the stage list of the named type whatever
// the channel's own type is, so the caller must pair them rightly; the process function compares
// the types and does nothing when they differ.
#define QNTP_TPC_DEFINE_TYPE(t, value)                                                   \
  void QNTP_tpc_init_type_##t(QNTP_tpc *channel) { init_stages(channel, value); }        \
  void QNTP_tpc_reset_type_##t(QNTP_tpc *channel) { reset_stages(channel, value); }      \
  void QNTP_tpc_reset_tpdb_type_##t(QNTP_tpc *channel) { rebind_stages(channel, value); } \
  void QNTP_tpc_delete_type_##t(QNTP_tpc *channel) { delete_stages(channel, value); }    \
  void QNTP_tpc_process_type_##t(QNTP_tpc *channel, const char *chunk, int length,       \
                                 int flag) {                                             \
    if (!channel || channel->type != value) return;                                      \
    dispatch_process(channel, chunk, length, flag);                                      \
  }

QNTP_TPC_DEFINE_TYPE(full, QNTP_TPC_TYPE_FULL)
QNTP_TPC_DEFINE_TYPE(sentence, QNTP_TPC_TYPE_SENTENCE)
QNTP_TPC_DEFINE_TYPE(server, QNTP_TPC_TYPE_SERVER)
QNTP_TPC_DEFINE_TYPE(tk, QNTP_TPC_TYPE_TK)
QNTP_TPC_DEFINE_TYPE(norm, QNTP_TPC_TYPE_NORM)
QNTP_TPC_DEFINE_TYPE(spurt, QNTP_TPC_TYPE_SPURT)
QNTP_TPC_DEFINE_TYPE(abook, QNTP_TPC_TYPE_ABOOK)
QNTP_TPC_DEFINE_TYPE(build, QNTP_TPC_TYPE_BUILD)

#undef QNTP_TPC_DEFINE_TYPE

}  // extern "C"
