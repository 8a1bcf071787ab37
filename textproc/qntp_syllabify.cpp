/*
 * Turns the phonemes of a spurt's words into syllabified pronunciations and counts.
 * QNTP_syllabify_process goes over the tokens of a spurt twice: the first pass gathers phones into
 * one shared array and notes each token's place there, and the second, after the array has been
 * syllabified, reads each word back from its place. The array and the two place lists are cleared
 * for every spurt. Once all spurts have their own counts, utterance_figures combines them across
 * each utterance. The syllable data and accent are fetched on creation and again whenever the data
 * base changes.
 */
#include "textproc/qntp_syllabify.h"

#include <cstring>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_maxonset.h"
#include "textdata/qntp_phonearray.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textproc/qntp_slang.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "syllabify";

}  // namespace

struct QNTP_syllabify : QNTP_tpstage {
  QNTP_dystr *scratch;
  QNTP_dystr *pron;
  QNTP_dystr *accent;  // a copy: the data base it came from may be replaced
  // Borrowed, so the settings must outlive the stage. It is read once on creation; a change of
  // data base does not read it again.
  const char *slang;   // from the channel's settings
  // Borrowed from the data base, so it is fetched again when that changes and is not deleted with
  // the stage.
  QNTP_maxonset *sylmax;
  QNTP_phonearray *phones;
  // Per token of the spurt being worked on: its first phone in the array and its phone count.
  QNTP_intarray *first;
  // Both lists get an entry for every token, even one without a lex tag, so token i is always
  // entry i.
  QNTP_intarray *count;
};

namespace {

// Reads the data base through the stage's env, and writes into accent, which must already exist. A
// data base without the header empties the accent rather than leaving the previous one in force.
void fetch(QNTP_syllabify *s) {
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  s->sylmax = static_cast<QNTP_maxonset *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_SYLMAX:DEFAULT"));
  const char *accent = db ? QNTP_tpdb_header_val(db, "ACCENT", -1) : nullptr;
  QNTP_dystr_replace(s->accent, accent ? accent : "", -1);
}

const char *norm_of(QNTP_toxtoken *t) {
  const char *n = QNTP_toxtoken_getnorm(t);
  return n ? n : "";
}

// Pronunciations made only of separators and silence marks give the word nothing to say.
bool has_phones(const char *phonemes) {
  if (!phonemes) return false;
  for (const char *p = phonemes; *p; ++p)
    if (*p != '_' && *p != ' ') return true;
  return false;
}

// Spreads counts over the spurts of each utterance, whose first spurt gives their number in
// phrases. If that is 2 and the spurts have 3 and 4 words, both get utt_words 7, the first gets
// next_words 4 and the second prev_words 3. Neighbours outside the utterance are not used, so the
// outer fields keep the values they had.
void utterance_figures(QNTP_toxspstream *spurts) {
  const int64_t n = QNTP_voidparray_sz(spurts);
  auto at = [&](int64_t i) { return QNTP_toxspurt_cast(QNTP_voidparray_idx(spurts, i)); };
  int64_t i = 0;
  while (i < n) {
    QNTP_toxspurt *head = at(i);
    int32_t count = head ? head->phrases : 0;
    // Without a count the start of the next utterance is unknown, and a step of zero would repeat
    // this loop forever.
    if (count <= 0) break;
    // A count that reaches past the list is cut to the spurts present.
    int64_t end = i + count < n ? i + count : n;
    int32_t words = 0, syls = 0;
    for (int64_t k = i; k < end; ++k) {
      QNTP_toxspurt *s = at(k);
      if (!s) continue;
      words += s->words;
      syls += s->syllables;
    }
    // A second pass, because the totals are complete only after the first.
    for (int64_t k = i; k < end; ++k) {
      QNTP_toxspurt *s = at(k);
      if (!s) continue;
      QNTP_toxspurt *before = k > i ? at(k - 1) : nullptr;
      QNTP_toxspurt *after = k + 1 < end ? at(k + 1) : nullptr;
      if (before) {
        s->prev_words = before->words;
        s->prev_syllables = before->syllables;
      }
      if (after) {
        s->next_words = after->words;
        s->next_syllables = after->syllables;
      }
      s->utt_words = words;
      s->utt_syllables = syls;
    }
    i = end;
  }
}

}  // namespace

extern "C" {

QNTP_syllabify *QNTP_syllabify_new(QNTP_tpenv *env) {
  QNTP_syllabify *s = static_cast<QNTP_syllabify *>(QNTP_malloc(sizeof(QNTP_syllabify)));
  if (!s) return nullptr;
  int made = QNTP_tpstage_init(s, env, kName, nullptr);
  s->scratch = QNTP_dystr_newcustom(nullptr, 0, 128, 128);
  s->pron = QNTP_dystr_newcustom(nullptr, 0, 128, 128);
  s->accent = QNTP_dystr_newcustom(nullptr, 0, 16, 16);
  s->phones = QNTP_phonearray_new();
  s->first = QNTP_intarray_newcustom(128, 32, 128);
  s->count = QNTP_intarray_newcustom(128, 32, 128);
  // One check after all the allocations, so that QNTP_syllabify_delete finds every pointer it
  // reads already assigned, whichever of them failed.
  if (!made || !s->scratch || !s->pron || !s->accent || !s->phones || !s->first || !s->count) {
    QNTP_syllabify_delete(s);
    return nullptr;
  }
  const char *slang = env ? QNTP_configsettings_lookup(env->settings, kName, -1, "slang", -1)
                              : nullptr;
  s->slang = slang ? slang : "";
  fetch(s);
  return s;
}

void QNTP_syllabify_reset(QNTP_syllabify *stage) {
  QNTP_tpstage_reset(stage);
}

void QNTP_syllabify_reset_tpdb(QNTP_syllabify *stage, QNTP_tpenv *env) {
  if (!stage) return;
  // Must come before fetch, which looks up the data base through the stage's env.
  QNTP_tpstage_rebind(stage, env);
  fetch(stage);
}

void QNTP_syllabify_delete(QNTP_syllabify *stage) {
  if (!stage) return;
  QNTP_tpstage_free(stage);
  QNTP_dystr_delete(stage->scratch);
  QNTP_dystr_delete(stage->pron);
  QNTP_dystr_delete(stage->accent);
  QNTP_phonearray_delete(stage->phones);
  QNTP_intarray_delete(stage->first);
  QNTP_intarray_delete(stage->count);
  QNTP_free(stage);
}

QNTP_toxspstream *QNTP_syllabify_process(QNTP_syllabify *stage, QNTP_toxspstream *spurts,
                                         int flag) {
  if (!stage) return spurts;
  QNTP_tpstage_begin(stage);
  const char *accent = QNTP_dystr_cstr(stage->accent);
  uint32_t nspurts = QNTP_voidparray_sz(spurts);
  for (uint32_t si = 0; si < nspurts; ++si) {
    QNTP_toxspurt *spurt = QNTP_toxspurt_cast(QNTP_voidparray_idx(spurts, si));
    if (!spurt) continue;
    QNTP_array *tokens = QNTP_toxspurt_tokens(spurt);
    const int64_t n = QNTP_voidparray_sz(tokens);
    QNTP_phonearray_clear(stage->phones);
    QNTP_intarray_clear(stage->first);
    QNTP_intarray_clear(stage->count);
    for (int64_t i = 0; i < n; ++i) {
      QNTP_toxtoken *t = QNTP_toxtoken_cast(QNTP_voidparray_idx(tokens, i));
      QNTP_toxtag *lex = QNTP_toxtoken_gettag(t, "lex");
      int32_t before = static_cast<int32_t>(QNTP_phonearray_sz(stage->phones));
      if (lex && norm_of(t)[0]) {
        const char *phonemes = QNTP_toxtag_val(lex, "phonemes");
        if (phonemes) QNTP_phone_add_pron(stage->phones, phonemes);
      }
      // Each word keeps its own place in the array, so one that adds no phone cannot shift the
      // words after it.
      QNTP_intarray_add(stage->first, before);
      QNTP_intarray_add(stage->count,
                        static_cast<int32_t>(QNTP_phonearray_sz(stage->phones)) - before);
    }
    // The places noted above are used again below, which relies on this step keeping the number
    // and order of the phones.
    QNTP_maxonset_syllabify(stage->sylmax, stage->scratch, stage->phones);

    // Reset because the loop below adds to them.
    spurt->words = 0;
    spurt->syllables = 0;
    for (int64_t i = 0; i < n; ++i) {
      QNTP_toxtoken *t = QNTP_toxtoken_cast(QNTP_voidparray_idx(tokens, i));
      QNTP_toxtag *lex = QNTP_toxtoken_gettag(t, "lex");
      if (!lex) continue;
      // The count matters because a word without phones shares its place with the next word. Words
      // of 3, 0 and 4 phones start at 0, 3 and 3, so the second would otherwise be given the
      // third's pronunciation.
      if (norm_of(t)[0] && has_phones(QNTP_toxtag_val(lex, "phonemes")) &&
          QNTP_intarray_idx(stage->count, i) > 0) {
        QNTP_phone_get_pron(stage->phones, QNTP_intarray_idx(stage->first, i), stage->pron);
        QNTP_toxtag_set_attrib(lex, "spron", 5, QNTP_dystr_cstr(stage->pron),
                               static_cast<int>(QNTP_dystr_sz(stage->pron)));
        // Needs the spron just written, which it reads and replaces. The phone array is not
        // touched, so the neighbouring words keep their syllables. A transform set for the channel
        // takes precedence over the token's voice tag.
        QNTP_slang(accent, stage->slang, t);
      }
      // Counted after the last change to the tag. A token that is not silent counts as a word even
      // if it got no pronunciation here.
      if (!QNTP_toxtoken_issilent(t)) {
        spurt->syllables += QNTP_toxtoken_nsyl(t);
        spurt->words += 1;
      }
    }
    QNTP_voidparray_add(stage->output, spurt);
  }
  // Has to wait until the loop is done, since a spurt also receives the counts of the one after
  // it.
  utterance_figures(spurts);
  return QNTP_tpstage_hand_over(stage, flag);
}

}  // extern "C"
