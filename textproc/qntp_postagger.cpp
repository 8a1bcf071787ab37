#include "textproc/qntp_postagger.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_pos.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_normalise.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "postagger";
const char kNoSet[] = "3";

}  // namespace

struct QNTP_postagger : QNTP_tpstage {
  QNTP_dystr *scratch;
  QNTP_dystrarray *tags;
  QNTP_intarray *untagged;
  QNTP_voidparray *pending;
  QNTP_pos *pos_default;
  QNTP_hashstrarray *sets_default;
  QNTP_pos *pos_prenorm;
  QNTP_hashstrarray *sets_prenorm;
  int32_t iterations;
  void *guesses;  // Guesses below, made at the first pass that needs it
};

namespace {

// The most single-word guesses the stage remembers before it starts afresh.
constexpr size_t kGuesses = 16384;

// The first pass's guess of each word alone: it depends on the word and the tables only (the
// cleaning rules and the tag table), and a text repeats its words.
struct Guesses {
  const void *pos = nullptr, *rules = nullptr;
  std::unordered_map<std::string, const char *> by_word;
  std::string key;
};

// The first pass's tag of the window's word, remembered per word.
const char *single_guess(QNTP_postagger *s, const QNTP_pos_cleaner *cleaner, QNTP_pos *pos,
                         QNTP_pos_ctxt *window) {
  Guesses *g = static_cast<Guesses *>(s->guesses);
  const void *rules = cleaner ? cleaner->context : nullptr;
  try {
    if (!g) s->guesses = g = new Guesses;
    if (g->pos != pos || g->rules != rules || g->by_word.size() >= kGuesses) {
      g->by_word.clear();
      g->pos = pos;
      g->rules = rules;
    }
    g->key.assign(window->word ? window->word : "");
    auto known = g->by_word.find(g->key);
    if (known != g->by_word.end()) {
      window->tag = known->second;
      return known->second;
    }
    const char *got = QNTP_pos_getpos_ctxt(s->scratch, cleaner, pos, window, 0);
    g->by_word.emplace(g->key, got);
    return got;
  } catch (...) {
    return QNTP_pos_getpos_ctxt(s->scratch, cleaner, pos, window, 0);
  }
}

void forget_guesses(QNTP_postagger *s) {
  if (s->guesses) static_cast<Guesses *>(s->guesses)->by_word.clear();
}

void fetch_tables(QNTP_postagger *s) {
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  s->pos_default = static_cast<QNTP_pos *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_POSTAGS:DEFAULT"));
  s->sets_default = static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_POSSETS:DEFAULT"));
  s->pos_prenorm = static_cast<QNTP_pos *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_POSTAGS:PRENORM"));
  s->sets_prenorm = static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_POSSETS:PRENORM"));
  if (!s->pos_default) s->pos_default = s->pos_prenorm;
  if (!s->sets_default) s->sets_default = s->sets_prenorm;
}

const char *set_of(QNTP_hashstrarray *sets, const char *tag) {
  if (!sets || !tag) return nullptr;
  const char *v = QNTP_hashstrarray_lookup(sets, tag, -1);
  return v && v[0] ? v : nullptr;
}

// Bytes of the UTF-8 character that starts with c (1 for a byte that starts none).
int32_t char_len(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// Word cleaning before the single-word guess of the pass before normalisation: punctuation is
// mapped to ASCII by the rule set's "utfpunc2ascii" table, then stripped by its "punc_strip"
// regex (the word is its second group). 0 when the regex does not match: the word stays.
int clean_word(void *context, const char *word, QNTP_dystr *out) {
  const QNTP_nrules *rules = static_cast<const QNTP_nrules *>(context);
  if (!rules || !word || !word[0]) return 0;
  QNTP_dystr *mapped = QNTP_dystr_new(nullptr, 0);
  if (!mapped) return 0;
  int32_t n = static_cast<int32_t>(std::strlen(word));
  for (int32_t i = 0; i < n;) {
    int32_t len = char_len(static_cast<unsigned char>(word[i]));
    if (len > n - i) len = n - i;
    const char *v = QNTP_nrules_lkp(rules, "utfpunc2ascii", -1, word + i, len);
    if (v && v[0])
      QNTP_dystr_append(mapped, v, -1);
    else
      QNTP_dystr_append(mapped, word + i, len);
    i += len;
  }
  int ov[QNTP_NRULES_OVECTOR];
  int got = QNTP_nrules_rgx(rules, "punc_strip", -1, QNTP_dystr_cstr(mapped),
                            static_cast<int32_t>(QNTP_dystr_sz(mapped)), ov);
  int ok = 0;
  if (got > 0) {
    QNTP_dystr_clear(out);
    if (got > 2 && ov[4] >= 0 && ov[5] >= ov[4])
      QNTP_dystr_append(out, QNTP_dystr_cstr(mapped) + ov[4], ov[5] - ov[4]);
    ok = 1;
  }
  QNTP_dystr_delete(mapped);
  return ok;
}

QNTP_toxtoken *token_at(QNTP_voidparray *a, int64_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(a, i));
}

}  // namespace

extern "C" {

QNTP_postagger *QNTP_postagger_new(QNTP_tpenv *env) {
  QNTP_postagger *s = static_cast<QNTP_postagger *>(QNTP_malloc(sizeof(QNTP_postagger)));
  if (!s) return nullptr;
  int made = QNTP_tpstage_init(s, env, kName, "Postagger context lost");
  s->scratch = QNTP_dystr_newcustom(nullptr, 0, 64, 64);
  s->tags = QNTP_dystrarray_newprealloc(512 * 4);
  s->untagged = QNTP_intarray_newcustom(128, 32, 128);
  s->pending = QNTP_voidparray_newcustom(128, 32, 128);
  if (!made || !s->scratch || !s->tags || !s->untagged || !s->pending) {
    QNTP_postagger_delete(s);
    return nullptr;
  }
  s->iterations = 2;
  const char *v = env ? QNTP_configsettings_lookup(env->settings, kName, -1, "iterations", -1)
                          : nullptr;
  if (v) s->iterations = QNTP_atoi(v, -1);
  QNTP_postagger_reset(s);
  fetch_tables(s);
  return s;
}

void QNTP_postagger_reset(QNTP_postagger *stage) {
  if (!stage) return;
  QNTP_tpstage_reset(stage);
  QNTP_dystr_clear(stage->scratch);
  QNTP_dystrarray_clear(stage->tags, 0);
  QNTP_intarray_clear(stage->untagged);
  QNTP_voidparray_clear(stage->pending);
}

void QNTP_postagger_reset_tpdb(QNTP_postagger *stage, QNTP_tpenv *env) {
  if (!stage) return;
  QNTP_tpstage_rebind(stage, env);
  fetch_tables(stage);
  forget_guesses(stage);
}

void QNTP_postagger_delete(QNTP_postagger *stage) {
  if (!stage) return;
  QNTP_tpstage_free(stage);
  QNTP_dystr_delete(stage->scratch);
  QNTP_dystrarray_delete(stage->tags);
  QNTP_intarray_delete(stage->untagged);
  QNTP_voidparray_delete(stage->pending);
  delete static_cast<Guesses *>(stage->guesses);
  QNTP_free(stage);
}

QNTP_toxstream *QNTP_postagger_process_type(QNTP_postagger *stage, QNTP_normalise *normaliser,
                                            QNTP_toxstream *tokens, int type, int flag) {
  if (!stage) return nullptr;
  QNTP_pos_cleaner cleaning = {clean_word, normaliser ? normaliser->rules : nullptr};
  const QNTP_pos_cleaner *cleaner = cleaning.context ? &cleaning : nullptr;
  QNTP_tpstage_begin(stage);
  QNTP_dystrarray_clear(stage->tags, 0);
  QNTP_intarray_clear(stage->untagged);
  QNTP_pos *pos = type == 1 ? stage->pos_prenorm : stage->pos_default;
  QNTP_hashstrarray *sets = type == 1 ? stage->sets_prenorm : stage->sets_default;
  int use_text = type == 1 ? 1 : 0;

  uint32_t nin = QNTP_voidparray_sz(tokens);
  for (uint32_t i = 0; i < nin; ++i) QNTP_voidparray_add(stage->pending, QNTP_voidparray_idx(tokens, i));
  const int64_t n = QNTP_voidparray_sz(stage->pending);
  for (int64_t i = 0; i < n; ++i) {
    const char *v = QNTP_toxtoken_tagval(token_at(stage->pending, i), "lex", "pos");
    int untagged = !v || !v[0];
    QNTP_dystrarray_add(stage->tags, untagged ? "" : v, -1);
    QNTP_intarray_add(stage->untagged, untagged);
  }

  if (pos && stage->iterations >= 0) {
    for (int32_t form = 0; form <= stage->iterations; ++form) {
      QNTP_pos_ctxt window;
      QNTP_pos_init_ctxt(&window);
      for (int64_t i = 0; i < n; ++i) {
        if (!QNTP_intarray_idx(stage->untagged, i)) continue;
        QNTP_pos_load_ctxt(&window, stage->pending, stage->tags, use_text, static_cast<int32_t>(i));
        // Entry i of the list as the window read it, before the answer takes its place there.
        const char *was = window.tag;
        const char *got = form == 0 ? single_guess(stage, cleaner, pos, &window)
                                    : QNTP_pos_getpos_ctxt(stage->scratch, cleaner, pos, &window, form);
        if (got && (!was || std::strcmp(got, was) != 0)) {
          const char *now = QNTP_dystrarray_replace_text(stage->tags, was, got, -1);
          if (!now && QNTP_dystrarray_replace(stage->tags, i, got, -1))
            now = QNTP_dystrarray_idx(stage->tags, i);
          // The window's tags may point into the list just changed. They are read afresh from
          // the entry just written, so that the next token steps on as a reload of all three
          // slots would (the words do not change), without walking the list from its start.
          const char *after = now && i + 1 < n ? QNTP_dystrarray_next(stage->tags, now) : nullptr;
          if (after) {
            window.tag = now;
            window.next_tag = after;
          } else {
            QNTP_pos_init_ctxt(&window);
          }
        }
      }
    }
    // The passes read only the list, never the tokens' tags: each token is given the tag of the
    // last pass alone.
    const char *tag = QNTP_dystrarray_idx(stage->tags, 0);
    for (int64_t i = 0; i < n && tag; ++i) {
      const char *set = set_of(sets, tag);
      QNTP_toxtoken_setpos(token_at(stage->pending, i), tag, -1, set ? set : kNoSet, -1);
      tag = QNTP_dystrarray_next(stage->tags, tag);
    }
  }

  int64_t release = flag ? n : n - 1;
  if (release > 0) {
    for (int64_t i = 0; i < release; ++i) QNTP_voidparray_add(stage->output, QNTP_voidparray_idx(stage->pending, i));
    QNTP_voidparray_delete_range(stage->pending, 0, release);
  }
  return QNTP_tpstage_hand_over_tokens(stage, flag);
}

QNTP_toxstream *QNTP_postagger_process(QNTP_postagger *stage, QNTP_toxstream *tokens, int flag) {
  return QNTP_postagger_process_type(stage, nullptr, tokens, 0, flag);
}

QNTP_toxstream *QNTP_postagger_process_prenorm(QNTP_postagger *stage, QNTP_normalise *normaliser,
                                               QNTP_toxstream *tokens, int flag) {
  return QNTP_postagger_process_type(stage, normaliser, tokens, 1, flag);
}

const char *QNTP_postagger_posset(QNTP_postagger *stage, const char *tag) {
  if (!stage) return QNTP_EMPTY_STRING;
  const char *v = set_of(stage->sets_default, tag);
  return v ? v : QNTP_EMPTY_STRING;
}

}  // extern "C"
