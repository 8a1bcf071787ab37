/*
 * Runs the words of each spurt through the text channel's diacritics manager and writes the
 * predicted spellings back as norm texts. Creation, a data base reset and a channel change refresh
 * one cached flag, which the process call reads to choose between passing the list through and
 * rewriting. A spurt takes two walks, first feeding its words and then fetching the results in the
 * same order, so both walks must skip the same tokens. The lex tag of a word records whether it
 * was predicted or failed, and a word already marked keeps its text.
 */
#include "textproc/qntp_diacritics.h"

#include <cstring>
#include <exception>
#include <string>

#include "support/gen_asset.h"
#include "support/gen_unicode_string.h"
#include "textmodels/tp_channel.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "diacritics";
const char kAttribute[] = "diacritics";

}  // namespace

struct QNTP_diacritics : QNTP_tpstage {
  const char *language;  // the data base's header value, not owned
  const char *region;    // likewise
  // Cached answer of recompute; it has to be refreshed after a change of textchannel, or the stage
  // would go on with the old decision.
  int active;
  qn::tp::Channel *textchannel;  // borrowed
};

namespace {

QNTP_toxtoken *token_at(QNTP_toxspurt *spurt, int64_t i) {
  return QNTP_toxtoken_cast(QNTP_voidparray_idx(QNTP_toxspurt_tokens(spurt), i));
}

// Both walks of restore use this test, which keeps the n-th word fed to the manager matched with
// the n-th word fetched. A NULL and an empty norm text both count as no word.
bool has_norm(QNTP_toxtoken *t) {
  const char *n = QNTP_toxtoken_getnorm(t);
  return n && n[0];
}

void recompute(QNTP_diacritics *s) {
  s->active = s->textchannel && !s->textchannel->diacritics().empty() ? 1 : 0;
}

// Without a data base both pointers become NULL, and the process call then leaves the words alone.
void take_header(QNTP_diacritics *s) {
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  s->language = db ? QNTP_tpdb_header_val(db, "LANGUAGE", -1) : nullptr;
  s->region = db ? QNTP_tpdb_header_val(db, "REGION", -1) : nullptr;
}

// Returns the token's lex tag, making one from the pool if it has none yet; NULL, after a warning
// that carries the word, when the pool gives none.
QNTP_toxtag *lex_of(QNTP_diacritics *s, QNTP_toxtoken *t) {
  QNTP_toxtag *lex = QNTP_toxtoken_gettag(t, "lex");
  if (lex) return lex;
  lex = QNTP_toxpool_tag(s->env ? s->env->toxpool : nullptr);
  if (!lex) {
    QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                          "No tags available diacritics not set",
                          QNTP_toxtoken_getnorm(t));
    return nullptr;
  }
  QNTP_toxtag_init(lex, t, "lex", 3, QNTP_TAGTYPE_STARTEND);
  QNTP_toxtoken_addtag(t, lex);
  return lex;
}

// One phrase through the predictor. Anything the engine layer throws (a bad symbol table, memory)
// is reported and the phrase's words keep their norm texts: losing the marks of one phrase is
// better than losing the text.
void restore(QNTP_diacritics *s, QNTP_toxspurt *spurt, const qn::gen::Asset &asset) {
  qn::tp::Diacritics::Manager &manager = s->textchannel->diacritics();
  const int64_t n = QNTP_voidparray_sz(QNTP_toxspurt_tokens(spurt));
  try {
    manager.start_phrase(asset);
    for (int64_t i = 0; i < n; ++i) {
      QNTP_toxtoken *t = token_at(spurt, i);
      if (!has_norm(t)) continue;
      manager.add_word(asset, qn::gen::UnicodeString(QNTP_toxtoken_getnorm(t), qn::gen::unicode::NONE));
    }
    manager.finish_phrase(asset);
  } catch (const std::exception &e) {
    QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                          "Diacritics prediction failed, words kept", e.what());
    // No token has been touched up to here, so leaving now keeps the whole phrase as it came.
    return;
  }
  for (int64_t i = 0; i < n; ++i) {
    QNTP_toxtoken *t = token_at(spurt, i);
    if (!has_norm(t)) continue;
    qn::gen::UnicodeString word;
    bool got = false;
    try {
      // Fetched before the tag checks below, so that a word that ends up unchanged still uses up
      // its result and the words after it stay aligned.
      got = manager.next_word(asset, word);
    } catch (const std::exception &e) {
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                            "Diacritics prediction failed, word kept", e.what());
    }
    QNTP_toxtag *lex = lex_of(s, t);
    if (!lex) continue;
    if (got) {
      // A value that is already there wins: the fetched word is dropped and the norm text stays.
      const char *mark = QNTP_toxtag_val(lex, kAttribute);
      if (mark && mark[0]) continue;
      QNTP_toxtoken_set_norm(t, word.c_str(), static_cast<int>(std::strlen(word.c_str())));
      QNTP_toxtag_set_attrib(lex, kAttribute, -1, "predicted", -1);
    } else {
      QNTP_toxtag_set_attrib(lex, kAttribute, -1, "error", -1);
    }
  }
}

}  // namespace

extern "C" {

QNTP_diacritics *QNTP_diacritics_new(QNTP_tpenv *env) {
  QNTP_diacritics *s = static_cast<QNTP_diacritics *>(QNTP_malloc(sizeof(QNTP_diacritics)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  if (!QNTP_tpstage_init(s, env, kName, nullptr)) {
    QNTP_free(s);
    return nullptr;
  }
  take_header(s);
  s->textchannel = env ? static_cast<qn::tp::Channel *>(env->cpp_text_channel) : nullptr;
  recompute(s);
  return s;
}

void QNTP_diacritics_reset(QNTP_diacritics *stage) {
  QNTP_tpstage_reset(stage);
}

void QNTP_diacritics_reset_tpdb(QNTP_diacritics *stage, QNTP_tpenv *env) {
  if (!stage) return;
  // The rebind goes first because the header values and the text channel are then read from
  // stage->env.
  QNTP_tpstage_rebind(stage, env);
  take_header(stage);
  stage->textchannel =
      stage->env ? static_cast<qn::tp::Channel *>(stage->env->cpp_text_channel) : nullptr;
  recompute(stage);
}

void QNTP_diacritics_set_cpp_channel(QNTP_diacritics *stage, void *textchannel) {
  if (!stage) return;
  stage->textchannel = static_cast<qn::tp::Channel *>(textchannel);
  recompute(stage);
}

int QNTP_diacritics_active(const QNTP_diacritics *stage) { return stage ? stage->active : 0; }

void QNTP_diacritics_delete(QNTP_diacritics *stage) {
  if (!stage) return;
  QNTP_tpstage_free(stage);
  QNTP_free(stage);
}

QNTP_toxspstream *QNTP_diacritics_process(QNTP_diacritics *stage, QNTP_toxspstream *spurts,
                                          int flag) {
  if (!stage) return spurts;
  if (!stage->active || !stage->textchannel) return QNTP_tpstage_pass(stage, spurts, flag);
  QNTP_tpstage_begin(stage);
  // Both values are needed to name the asset; if one is missing or empty, no word is rewritten,
  // but the spurts still move to the output list.
  const bool have_asset = stage->language && stage->language[0] && stage->region && stage->region[0];
  const uint32_t nspurts = QNTP_voidparray_sz(spurts);
  try {
    qn::gen::Asset asset(have_asset ? stage->language : "", "", have_asset ? stage->region : "", "");
    for (uint32_t si = 0; si < nspurts; ++si) {
      QNTP_toxspurt *spurt = QNTP_toxspurt_cast(QNTP_voidparray_idx(spurts, si));
      if (!spurt) continue;
      if (have_asset) restore(stage, spurt, asset);
      QNTP_voidparray_add(stage->output, spurt);
    }
  } catch (const std::exception &e) {
    // Only the asset itself can throw here; the spurts go on as they came.
    QNTP_logger_set_error(QNTP_tpstage_logger(stage), QNTP_ERR_MSG_WARN,
                          "Diacritics prediction failed, words kept", e.what());
    // The list is emptied before the refill so that a spurt added ahead of the exception is not
    // handed on twice.
    QNTP_voidparray_clear(stage->output);
    for (uint32_t si = 0; si < nspurts; ++si) QNTP_voidparray_add(stage->output, QNTP_voidparray_idx(spurts, si));
  }
  return QNTP_tpstage_hand_over(stage, flag);
}

}  // extern "C"
