/*
 * Walks each spurt word by word, finds the table entry that best fits a homograph's neighbours,
 * and writes that entry's name into the word's "lex" tag. For a word whose plain key exists, the
 * process method tries longer keys through the lookup helper, has the entry text parsed into a
 * name, join flags and split positions, then applies the three in that order. The previous word
 * and tag live in the stage and are updated after each word's lookups, so words must be visited
 * left to right. The table belongs to the data base and has to be fetched again whenever that
 * changes.
 */
#include "textproc/qntp_homtagger.h"

#include <cstring>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "homtagger";
// Context words and tags are kept to this many bytes.
const int kContextMax = 31;

}  // namespace

// The split positions are per-word working data: parsing an entry fills them and the split that
// follows reads them. The table is not freed with the stage.
struct QNTP_homtagger : QNTP_tpstage {
  char prev_tag[kContextMax + 1];
  char prev_word[kContextMax + 1];
  int32_t nsplits;
  int32_t splits[QNTP_HOMTAGGER_MAX_SPLITS];
  QNTP_dystr *scratch;
  QNTP_hashstrarray *table;
  QNTP_dystr *word;  // the word being split, since its norm text is cut while the pieces are made
};

namespace {

void fetch_table(QNTP_homtagger *s) {
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  s->table = static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_HOMTAGS:DEFAULT"));
}

// The destination must hold kContextMax + 1 bytes. Longer text is cut, so a key built from a
// previous word uses at most its first 31 bytes.
void set_context(char *dst, const char *text, size_t len) {
  if (len > static_cast<size_t>(kContextMax)) len = kContextMax;
  std::memcpy(dst, text, len);
  dst[len] = 0;
}

// A tag without its part-of-speech-set suffix.
size_t tag_len(const char *tag) {
  // "NN_x" gives 2, "NN" also gives 2, and a missing tag gives 0, which adds nothing to a key.
  if (!tag) return 0;
  const char *u = std::strchr(tag, '_');
  return u ? static_cast<size_t>(u - tag) : std::strlen(tag);
}

int strong_break(QNTP_toxtoken *t) {
  int n = QNTP_toxtoken_notags(t);
  for (int i = 0; i < n; ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    const char *name = QNTP_toxtag_name(g);
    if (!name || std::strcmp(name, "break") != 0) continue;
    const char *type = QNTP_toxtag_val(g, "type");
    // Just the first character of the type is compared, so longer type names starting with 3 or 4
    // count too.
    if (type && (type[0] == '3' || type[0] == '4')) return 1;
  }
  return 0;
}

const char *norm_of(QNTP_toxtoken *t) {
  const char *n = QNTP_toxtoken_getnorm(t);
  return n ? n : "";
}

// Builds key = a "[" W b "]" c in the scratch text and looks it up.
const char *lookup(QNTP_homtagger *s, const char *before, size_t blen, const char *w,
                   const char *inside, size_t ilen, const char *after, size_t alen) {
  // For the word "lead" before "pipe" the key is "[lead]pipe". Each call overwrites the scratch
  // text, so a key lasts only until the next lookup.
  QNTP_dystr *k = s->scratch;
  QNTP_dystr_clear(k);
  QNTP_dystr_append(k, before, static_cast<int64_t>(blen));
  QNTP_dystr_append(k, "[", 1);
  QNTP_dystr_append(k, w, -1);
  QNTP_dystr_append(k, inside, static_cast<int64_t>(ilen));
  QNTP_dystr_append(k, "]", 1);
  QNTP_dystr_append(k, after, static_cast<int64_t>(alen));
  return QNTP_hashstrarray_lookup(s->table, QNTP_dystr_cstr(k),
                                  static_cast<int32_t>(QNTP_dystr_sz(k)));
}

QNTP_toxtag *lex_tag(QNTP_homtagger *s, QNTP_toxtoken *t) {
  QNTP_toxtag *lex = QNTP_toxtoken_gettag(t, "lex");
  if (lex) return lex;
  lex = QNTP_toxpool_tag(s->env ? s->env->toxpool : nullptr);
  if (!lex) return nullptr;
  QNTP_toxtag_init(lex, t, "lex", 3, QNTP_TAGTYPE_STARTEND);
  QNTP_toxtoken_addtag(t, lex);
  return lex;
}

// Cuts the token's word at the stage's split positions into pieces that follow it in the spurt;
// returns how many pieces were made.
int32_t split_word(QNTP_homtagger *s, QNTP_array *tokens, int64_t index, QNTP_toxtoken *token) {
  QNTP_dystr_replace(s->word, norm_of(token), -1);
  const char *w = QNTP_dystr_cstr(s->word);
  const int32_t nchars = QNTP_u8_strlen(w);
  // Positions from data: only those that leave every piece at least one character are used.
  int32_t cuts[QNTP_HOMTAGGER_MAX_SPLITS];
  int32_t ncuts = 0;
  for (int32_t k = 0; k < s->nsplits; ++k) {
    int32_t p = s->splits[k];
    // The kept positions must rise strictly. For "abcdef" with positions 3, 3, 6, 5 the repeated 3
    // and the 6 at the word's end are dropped, leaving cuts 3 and 5 and the pieces "abc", "de" and
    // "f".
    if (p <= 0 || p >= nchars || (ncuts && p <= cuts[ncuts - 1])) continue;
    cuts[ncuts++] = p;
  }
  if (!ncuts) return 0;
  QNTP_toxpool *pool = s->env ? s->env->toxpool : nullptr;
  QNTP_toxtoken *piece = token;
  int32_t made = 0;
  for (int32_t k = 0; k < ncuts; ++k) {
    QNTP_toxtoken *fresh = QNTP_toxtoken_split(pool, piece);
    if (!fresh) {
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                            "No tokens available homograph split failed on", w);
      break;
    }
    // Cuts count characters while the text is addressed in bytes, so both ends are converted; the
    // last piece runs to the end of the word.
    int32_t from = QNTP_u8_bytelen(w, cuts[k]);
    int32_t to = k + 1 < ncuts ? QNTP_u8_bytelen(w, cuts[k + 1]) : static_cast<int32_t>(std::strlen(w));
    QNTP_toxtoken_set_norm(fresh, w + from, to - from);
    // The offset by the pieces already made keeps them in reading order behind the original token.
    QNTP_voidparray_insert_item(tokens, fresh, index + 1 + made);
    piece = fresh;
    ++made;
  }
  if (!made) return 0;
  // The original is shortened only once a piece exists, so a split that makes none leaves the word
  // whole.
  QNTP_toxtoken_norm_truncate(token, QNTP_u8_bytelen(w, cuts[0]));
  // A join to the next word belongs to the piece that now comes before it.
  QNTP_toxtoken_setfeat(piece, QNTP_TOXFEAT_HOMOGRAPH, QNTP_toxtoken_getfeat(token, QNTP_TOXFEAT_HOMOGRAPH));
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_HOMOGRAPH, 0);
  return made;
}

}  // namespace

extern "C" {

const char *QNTP_homtagger_unpack_homtag(const char *entry, int32_t length, int32_t *namelen,
                                         int *join_prev, int *join_next, int32_t *nsplits,
                                         int32_t *splits) {
  // Results are cleared first, so a NULL entry still leaves defined values. As an example,
  // "+foo+,2,5" gives the name "foo" with length 3, both join flags set and the splits 2 and 5.
  if (namelen) *namelen = 0;
  if (join_prev) *join_prev = 0;
  if (join_next) *join_next = 0;
  if (nsplits) *nsplits = 0;
  if (!entry) return nullptr;
  const char *end = entry + (length < 0 ? std::strlen(entry) : static_cast<size_t>(length));
  const char *p = entry;
  if (p < end && *p == '+') {
    if (join_prev) *join_prev = 1;
    ++p;
  }
  const char *name = p;
  while (p < end && *p != '+' && *p != ',') ++p;
  if (namelen) *namelen = static_cast<int32_t>(p - name);
  if (p < end && *p == '+') {
    if (join_next) *join_next = 1;
    ++p;
  }
  int32_t n = 0;
  while (p < end && *p == ',' && n < QNTP_HOMTAGGER_MAX_SPLITS) {
    ++p;
    int64_t v = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      // Digits stop being added once the value reaches 100000000, so it never exceeds 999999999
      // and fits the 32-bit result; further digits are read but ignored.
      if (v < 100000000) v = v * 10 + (*p - '0');
      ++digits;
      ++p;
    }
    // A comma without a number after it ends the list, and the positions read before it stay
    // valid.
    if (!digits) break;
    if (splits) splits[n] = static_cast<int32_t>(v);
    ++n;
    while (p < end && *p != ',') ++p;
  }
  // Without an array to hold the positions the count is reported as 0.
  if (nsplits) *nsplits = splits ? n : 0;
  return name;
}

QNTP_homtagger *QNTP_homtagger_new(QNTP_tpenv *env) {
  QNTP_homtagger *s = static_cast<QNTP_homtagger *>(QNTP_malloc(sizeof(QNTP_homtagger)));
  if (!s) return nullptr;
  int made = QNTP_tpstage_init(s, env, kName, "Homtagger context lost");
  s->scratch = QNTP_dystr_newcustom(nullptr, 0, 64, 64);
  s->word = QNTP_dystr_newcustom(nullptr, 0, 64, 64);
  if (!made || !s->scratch || !s->word) {
    QNTP_homtagger_delete(s);
    return nullptr;
  }
  QNTP_homtagger_reset(s);
  fetch_table(s);
  return s;
}

void QNTP_homtagger_reset(QNTP_homtagger *stage) {
  if (!stage) return;
  QNTP_tpstage_reset(stage);
  QNTP_dystr_clear(stage->scratch);
  set_context(stage->prev_tag, "^", 1);
  set_context(stage->prev_word, "^", 1);
}

void QNTP_homtagger_reset_tpdb(QNTP_homtagger *stage, QNTP_tpenv *env) {
  if (!stage) return;
  QNTP_tpstage_rebind(stage, env);
  // Must follow the rebind, because the table is looked up through the stage's current
  // environment.
  fetch_table(stage);
}

void QNTP_homtagger_delete(QNTP_homtagger *stage) {
  if (!stage) return;
  QNTP_tpstage_free(stage);
  QNTP_dystr_delete(stage->scratch);
  QNTP_dystr_delete(stage->word);
  QNTP_free(stage);
}

QNTP_toxspstream *QNTP_homtagger_process(QNTP_homtagger *stage, QNTP_toxspstream *spurts,
                                         int flag) {
  if (!stage) return spurts;
  if (!stage->table) return QNTP_tpstage_pass(stage, spurts, flag);
  QNTP_tpstage_begin(stage);
  uint32_t nspurts = QNTP_voidparray_sz(spurts);
  for (uint32_t si = 0; si < nspurts; ++si) {
    QNTP_toxspurt *spurt = QNTP_toxspurt_cast(QNTP_voidparray_idx(spurts, si));
    if (!spurt) continue;
    set_context(stage->prev_tag, "^", 1);
    set_context(stage->prev_word, "^", 1);
    QNTP_array *tokens = QNTP_toxspurt_tokens(spurt);
    // The size is read again on every turn because splitting a word inserts tokens into this list.
    for (int64_t i = 0; i < static_cast<int64_t>(QNTP_voidparray_sz(tokens)); ++i) {
      QNTP_toxtoken *t = QNTP_toxtoken_cast(QNTP_voidparray_idx(tokens, i));
      const char *w = norm_of(t);
      // A token without text is passed over and leaves the context untouched, so the words around
      // it still see each other.
      if (!w[0]) continue;
      const int brk = strong_break(t);
      // A strong break on this word hides the following one, which makes the right context "$" as
      // at the end of the spurt.
      QNTP_toxtoken *next = brk ? nullptr : QNTP_toxstream_next_realtk(tokens, static_cast<int>(i + 1));
      const char *next_word = next ? norm_of(next) : "$";
      const char *next_tag = next ? QNTP_toxtoken_getpos(next) : "$";
      if (!next_tag) next_tag = "";
      const char *own_tag = QNTP_toxtoken_getpos(t);

      const char *entry = nullptr;
      // The plain key acts as a gate: ordinary words cost one lookup, and a contextual key has no
      // effect unless the plain one is present too.
      if (lookup(stage, "", 0, w, "", 0, "", 0)) {
        const char *p = stage->prev_word, *pt = stage->prev_tag;
        entry = lookup(stage, "", 0, w, "", 0, next_word, std::strlen(next_word));
        if (!entry) entry = lookup(stage, p, std::strlen(p), w, "", 0, "", 0);
        if (!entry) entry = lookup(stage, "", 0, w, "", 0, next_tag, tag_len(next_tag));
        if (!entry) entry = lookup(stage, pt, std::strlen(pt), w, "", 0, "", 0);
        if (!entry && own_tag) entry = lookup(stage, "", 0, w, own_tag, tag_len(own_tag), "", 0);
        if (!entry) entry = lookup(stage, "", 0, w, "", 0, "", 0);
      }
      int32_t namelen = 0;
      int join_prev = 0, join_next = 0;
      const char *name = entry ? QNTP_homtagger_unpack_homtag(entry, -1, &namelen, &join_prev, &join_next,
                                                             &stage->nsplits, stage->splits)
                               : nullptr;
      // The context moves on before any early exit below, so words that are not homographs still
      // serve as neighbours. It is stored before splitting, so the next word sees the whole word
      // and not its last piece.
      if (brk) {
        set_context(stage->prev_tag, "^", 1);
        set_context(stage->prev_word, "^", 1);
      } else {
        set_context(stage->prev_tag, own_tag ? own_tag : "", tag_len(own_tag));
        set_context(stage->prev_word, w, std::strlen(w));
      }
      if (!name) continue;

      QNTP_toxtag *lex = lex_tag(stage, t);
      if (!lex) {
        QNTP_logger_set_error(QNTP_tpstage_logger(stage), QNTP_ERR_MSG_WARN,
                              "No tags available homograph lexical entry not set",
                              entry);
        continue;
      }
      const char *had = QNTP_toxtag_val(lex, "entry");
      // An entry chosen earlier wins, and the joins and splits of the table entry are then skipped
      // as well.
      if (had) continue;
      QNTP_toxtag_set_attrib(lex, "entry", 5, name, namelen);
      if (join_prev) {
        // The join flag sits on the left word of a joined pair, so joining backwards marks the
        // previous real token and joining forwards marks this one.
        QNTP_toxtoken *prev = QNTP_toxstream_prev_realtk(tokens, static_cast<int>(i - 1));
        if (prev) QNTP_toxtoken_setfeat(prev, QNTP_TOXFEAT_HOMOGRAPH, 1);
      }
      if (join_next) QNTP_toxtoken_setfeat(t, QNTP_TOXFEAT_HOMOGRAPH, 1);
      // Runs after the join flag is set, since the split moves that flag to the last piece. Adding
      // the number of pieces steps over them: two pieces made from the word at 4 land at 5 and 6,
      // and the loop goes on at 7.
      if (stage->nsplits) i += split_word(stage, tokens, i, t);
    }
    QNTP_voidparray_add(stage->output, spurt);
  }
  return QNTP_tpstage_hand_over(stage, flag);
}

}  // extern "C"
