/*
 * Turns plain text into a stream of tokens, one per word piece or separator, behind an empty lead
 * token. Characters gather in a word buffer until white space, a separator or the end of the
 * chunk; the word is then cut to the token limit, marked with its place and added to the stream.
 * The stream is rebuilt by each process call and stays the parser's own, while character and byte
 * positions run on until a reset. A new parser also offers its pool to the environment, and
 * deleting it withdraws the pool.
 */
#include "textproc/qntp_toxparselite.h"

#include <stdio.h>
#include <string.h>

#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char *const kName = "toxparselite";
// A word buffer that reaches this many bytes is passed on and a new word started.
const int64_t kWordBuffer = 255;

int32_t ntokens(QNTP_toxparselite *tp) {
  return static_cast<int32_t>(QNTP_voidparray_sz(tp->tokens));
}

QNTP_toxtoken *token_at(QNTP_toxparselite *tp, int32_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(tp->tokens, i));
}

// With rules set, their "separators" pattern decides; set_separators has checked that there is
// one. Otherwise five ASCII characters count, so "and/or" gives three tokens.
bool is_sep(QNTP_toxparselite *tp, const char *c, int len) {
  if (tp->seprules) return QNTP_nrules_rgx(tp->seprules, "separators", -1, c, len, nullptr) > 0;
  return len == 1 && (c[0] == '-' || c[0] == '+' || c[0] == '=' || c[0] == '/' || c[0] == '@');
}

// The two-byte case is the no-break space, U+00A0, which UTF-8 writes as C2 A0.
bool is_ws(const char *c, int len) {
  if (len == 1) return c[0] == ' ' || c[0] == '\n' || c[0] == '\r' || c[0] == '\t';
  return len == 2 && static_cast<unsigned char>(c[0]) == 0xC2 &&
         static_cast<unsigned char>(c[1]) == 0xA0;
}

// Adds a token; a word token (mark non-NULL) gets its closed position mark.
QNTP_toxtoken *emit_token(QNTP_toxparselite *tp, const char *text, int64_t n, int f0,
                          const char *mark) {
  QNTP_toxtoken *tk = QNTP_toxpool_token(tp->pool);
  // An exhausted pool costs this token but not the call: the callers ignore the result and carry
  // on.
  if (!tk) {
    QNTP_logger_set_error(QNTP_tpstage_logger(tp), QNTP_ERR_MSG_WARN,
                          "No tokens available for tokenising", "");
    return nullptr;
  }
  QNTP_toxtoken_setparent(tk, tp->tokens);
  QNTP_toxtoken_set(tk, text, static_cast<int>(n));
  QNTP_toxtoken_setfeat(tk, QNTP_TOXFEAT_WSPACE, f0);
  QNTP_toxtoken_setfeat(tk, QNTP_TOXFEAT_NEWLINE, 0);
  QNTP_toxtoken_setid(tk, tp->token_counter++);
  bool lead = ntokens(tp) == 0;
  QNTP_voidparray_add(tp->tokens, tk);
  // The lead token gets neither mark nor parent tag; process relies on this when it closes the
  // parent.
  if (lead) return tk;
  if (mark) {
    QNTP_toxtag *m = QNTP_toxpool_tag(tp->pool);
    if (m) {
      QNTP_toxtag_init(m, tk, "mark", 4, QNTP_TAGTYPE_CLOSED);
      QNTP_toxtag_add_attrib(m, "name", 4, mark, -1);
      QNTP_toxtoken_addtag(tk, m);
    }
  }
  QNTP_toxtag *p = QNTP_toxpool_tag(tp->pool);
  if (p) {
    // A count of 2 means the lead and this token, so this one opens the parent. Later ones are
    // typed as middle, and process retypes the last when the chunk is done.
    QNTP_toxtag_init(p, tk, "parent", 6,
                     ntokens(tp) == 2 ? QNTP_TAGTYPE_START : QNTP_TAGTYPE_MID);
    QNTP_toxtoken_addtag(tk, p);
  }
  return tk;
}

int64_t count_chars(const char *s, int64_t n) {
  int64_t c = 0;
  for (int64_t i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++c;
  return c;
}

// Emits a word that ends before the character at (charpos, bytepos), cut into pieces of at most
// max token length bytes on character boundaries.
void emit_word(QNTP_toxparselite *tp, int64_t end_char, int64_t end_byte, int f0) {
  const char *w = QNTP_dystr_cstr(tp->word);
  int64_t n = QNTP_dystr_sz(tp->word);
  if (n == 0) return;
  int64_t max = tp->max_token_length > 0 ? tp->max_token_length : n;
  int64_t total_chars = count_chars(w, n);
  // The start is worked back from the end. This holds because the word has the lengths of its
  // source: an unreadable byte went in as "_", again one character and one byte.
  int64_t start_char = end_char - total_chars;
  int64_t start_byte = end_byte - n;
  int64_t at = 0;
  int64_t chars_done = 0;
  while (at < n) {
    int64_t len = n - at;
    // At a limit of 30, a word of 70 ASCII bytes gives pieces of 30, 30 and 10. The cut moves back
    // while it would fall on a UTF-8 continuation byte.
    if (len > max) {
      len = max;
      while (len > 0 && (static_cast<unsigned char>(w[at + len]) & 0xC0) == 0x80) --len;
      // A character longer than the limit moves the cut back to 0, and a piece of no bytes would
      // keep this loop from ending.
      if (len == 0) len = QNTP_tpstage_charlen(w + at, n - at);
    }
    int64_t pc = count_chars(w + at, len);
    char mark[96];
    // The mark reads end character, end byte, characters, bytes. In "é ab" the first word gets
    // 1_2_1_2 and the second 4_5_2_2.
    snprintf(mark, sizeof mark, "%lld_%lld_%lld_%lld",
             static_cast<long long>(start_char + chars_done + pc),
             static_cast<long long>(start_byte + at + len), static_cast<long long>(pc),
             static_cast<long long>(len));
    // White space follows the whole word, so no piece but the last may carry the flag.
    bool last = at + len >= n;
    emit_token(tp, w + at, len, last ? f0 : 0, mark);
    at += len;
    chars_done += pc;
  }
  QNTP_dystr_clear(tp->word);
}

}  // namespace

extern "C" {

QNTP_toxparselite *QNTP_toxparselite_new(QNTP_tpenv *env) {
  QNTP_toxparselite *tp =
      static_cast<QNTP_toxparselite *>(QNTP_calloc(1, sizeof(QNTP_toxparselite)));
  if (!tp) return nullptr;
  tp->name = kName;
  tp->env = env;
  const char *v = env ? QNTP_configsettings_lookup(env->settings, kName, -1,
                                                       "max_token_length", -1)
                          : nullptr;
  tp->max_token_length = QNTP_tpstage_parse_int(v, 30);
  // emit_word takes a limit of zero or less as no limit at all, so such a setting is replaced
  // here.
  if (tp->max_token_length <= 0) tp->max_token_length = 30;
  tp->word = QNTP_dystr_new("", 0);
  tp->tokens = QNTP_voidparray_new();
  tp->pool = QNTP_toxpool_new(50, 100, 256);
  QNTP_logger *lg = QNTP_tpstage_logger(tp);
  if (lg && QNTP_logger_modulelogging(lg)) tp->logtext = QNTP_dystr_newcustom("", 0, 1024, 65536);
  // A missing log text is no failure, since its users test for it first.
  if (!tp->word || !tp->tokens || !tp->pool) {
    QNTP_toxparselite_delete(tp);
    return nullptr;
  }
  if (env) env->toxpool = tp->pool;
  QNTP_toxparselite_reset(tp, env);
  QNTP_toxparselite_reset_tpdb(tp, env);
  return tp;
}

void QNTP_toxparselite_reset(QNTP_toxparselite *tp, QNTP_tpenv *env) {
  if (!tp) return;
  if (env) tp->env = env;
  if (tp->logtext) QNTP_dystr_clear(tp->logtext);
  // The stream is emptied before the pool is cleared, as it points to tokens from that pool.
  QNTP_voidparray_clear(tp->tokens);
  QNTP_toxpool_clear(tp->pool);
  QNTP_dystr_clear(tp->word);
  tp->token_counter = 0;
  tp->charpos = 0;
  tp->bytepos = 0;
  emit_token(tp, "", 0, 0, nullptr);
}

void QNTP_toxparselite_reset_tpdb(QNTP_toxparselite *tp, QNTP_tpenv *env) {
  if (!tp) return;
  QNTP_toxparselite_set_separators(tp, env, nullptr);
}

int QNTP_toxparselite_set_separators(QNTP_toxparselite *tp, QNTP_tpenv *env,
                                     QNTP_nrules *rules) {
  if (!tp) return 0;
  if (env) tp->env = env;
  // NULL asks for the voice's default rules, which is how reset_tpdb drops rules set by a caller.
  // Rules without a "separators" pattern count as none, and the result is then 0.
  if (!rules && tp->env && tp->env->tpdb)
    rules = static_cast<QNTP_nrules *>(
        QNTP_tpdb_get_tpdata(tp->env->tpdb, "TPOBJ_NRULES:DEFAULT"));
  tp->seprules = rules && QNTP_nrules_getrgx(rules, "separators", -1) ? rules : nullptr;
  return tp->seprules ? 1 : 0;
}

void QNTP_toxparselite_delete(QNTP_toxparselite *tp) {
  if (!tp) return;
  // The environment may hold another pool by now, which must stay.
  if (tp->env && tp->env->toxpool == tp->pool) tp->env->toxpool = nullptr;
  QNTP_toxpool_delete(tp->pool);
  QNTP_dystr_delete(tp->word);
  QNTP_dystr_delete(tp->logtext);
  QNTP_voidparray_delete(tp->tokens);
  QNTP_free(tp);
}

QNTP_toxstream *QNTP_toxparselite_process(QNTP_toxparselite *tp, const char *text,
                                          int32_t length, int flag) {
  (void)flag;
  if (!tp) return nullptr;
  if (tp->logtext) QNTP_dystr_clear(tp->logtext);
  QNTP_voidparray_clear(tp->tokens);
  // The pool is not cleared here: the channel frees each pass's records after its last stage,
  // and the normaliser keeps the last tokens of a chunk for the next one.
  QNTP_dystr_clear(tp->word);
  tp->token_counter = 0;
  emit_token(tp, "", 0, 0, nullptr);
  int64_t n = !text ? 0 : (length < 0 ? static_cast<int64_t>(strlen(text)) : length);
  // Positions run on through the chunks of one job, so that marks give places in its whole text.
  int64_t cpos = tp->charpos;
  int64_t bpos = tp->bytepos;
  int64_t i = 0;
  while (i < n) {
    int32_t len = QNTP_u8_seqlen(text + i);
    if (len < 1 || i + len > n) break;
    int32_t code = 0;
    const char *c = text + i;
    bool valid = len <= 4 && QNTP_check_utf8(c, len, &code) == -1;
    if (!valid) len = 1;
    bool sep = valid && is_sep(tp, c, len);
    bool ws = valid && is_ws(c, len);
    if (!sep && !ws) {
      // The word goes on, so no white space is flagged. A word of 300 ASCII bytes is passed on as
      // 255 and then 45.
      if (QNTP_dystr_sz(tp->word) >= kWordBuffer) emit_word(tp, cpos, bpos, 0);
      // A byte that starts no character stands for one, as "_".
      QNTP_dystr_append(tp->word, valid ? c : "_", valid ? len : 1);
    } else if (QNTP_dystr_sz(tp->word) > 0) {
      emit_word(tp, cpos, bpos, sep ? 0 : 1);
      if (sep) emit_token(tp, c, len, 0, nullptr);
    } else {
      // In "a- b" the space comes when no word is pending, so it is noted on the "-" token. White
      // space that opens a chunk finds just the lead token and is dropped.
      if (ws && ntokens(tp) > 1) QNTP_toxtoken_setfeat(token_at(tp, ntokens(tp) - 1), 0, 1);
      if (sep) emit_token(tp, c, len, 0, nullptr);
    }
    i += len;
    cpos += 1;
    bpos += len;
  }
  // The end of the chunk ends the word too; nothing is carried into the next call.
  emit_word(tp, cpos, bpos, 0);
  tp->charpos = cpos;
  tp->bytepos = bpos;
  int32_t nt = ntokens(tp);
  if (nt > 1) {
    QNTP_toxtoken *last = token_at(tp, nt - 1);
    QNTP_toxtag *p = QNTP_toxtoken_gettag(last, "parent");
    if (p)
      QNTP_toxtag_settype(p, nt == 2 ? QNTP_TAGTYPE_STARTEND : QNTP_TAGTYPE_END);
    else
      QNTP_logger_set_error(QNTP_tpstage_logger(tp), QNTP_ERR_MSG_WARN,
                            "No more tags available, increase pool size", "");
  }
  QNTP_logger *lg = QNTP_tpstage_logger(tp);
  if (tp->logtext && lg && QNTP_logger_modulelogging(lg)) {
    QNTP_toxstream_print(tp->tokens, tp->logtext);
    QNTP_logger_logmodule(lg, tp->env->jobid ? tp->env->jobid : "", kName, 1,
                          QNTP_dystr_cstr(tp->logtext));
  }
  return tp->tokens;
}

}  // extern "C"
