// Preparing a token for the rules: letters the rule set converts or lowers are replaced, and the
// feature bytes record what the norm holds, so that the normaliser can leave plain words alone.
#include <cstring>

#include "foundation/qntp_utf8.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_toxtoken.h"

namespace {

// Bytes of the UTF-8 character at s, never past its NUL.
int32_t char_len(const char *s) {
  int32_t want = QNTP_u8_seqlen(s);
  // Counting from 1 means the walk over the norm moves on even at a malformed lead byte. The loop
  // stops at the first byte that is not a continuation byte, so a sequence cut short is taken as
  // the bytes it has.
  int32_t n = 1;
  while (n < want && s[n] && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// One character of clen bytes at c through the rule set's tables.
QNTP_prenorm_char prepare_char(QNTP_nrules *rules, const char *c, int32_t clen) {
  QNTP_prenorm_char r;
  int ovector[QNTP_NRULES_OVECTOR];
  r.alpha = QNTP_nrules_rgx(rules, "alpha", -1, c, clen, ovector) > 0;
  r.recognised = r.alpha;
  r.lowered = r.converted = 0;
  // The two lookups run in this order because the second sees the output of the first: a character
  // converted to a capital can still be lowered. The letter test above saw the original character,
  // so conversion does not change alpha.
  const char *s = QNTP_nrules_lkp(rules, "convertillegal", -1, c, clen);
  if (s && *s) {
    c = s;
    clen = static_cast<int32_t>(std::strlen(s));
    r.converted = 1;
    r.recognised = 1;
  }
  const char *t = QNTP_nrules_lkp(rules, "downcase", -1, c, clen);
  if (t && *t) {
    c = t;
    clen = static_cast<int32_t>(std::strlen(t));
    r.lowered = 1;
    r.recognised = 1;
  }
  // The text points into the rule set's values or at the caller's own bytes, where no NUL need
  // follow, so it must be read with len.
  r.text = c;
  r.len = clen;
  return r;
}

}  // namespace

extern "C" {

void QNTP_toxtoken_prenorm_table(QNTP_nrules *rules, QNTP_prenorm_table *table) {
  if (!table) return;
  for (int ch = 0; ch < 128; ++ch) {
    // The one-character text is filled in first because the entry may keep a pointer to it.
    table->self[ch][0] = static_cast<char>(ch);
    table->self[ch][1] = '\0';
    table->chars[ch] = prepare_char(rules, table->self[ch], 1);
  }
}

int QNTP_toxtoken_prenorm(QNTP_nrules *rules, QNTP_dystr *scratch, QNTP_toxtoken *token) {
  return QNTP_toxtoken_prenorm_with(rules, nullptr, scratch, token);
}

int QNTP_toxtoken_prenorm_with(QNTP_nrules *rules, const QNTP_prenorm_table *table,
                               QNTP_dystr *scratch, QNTP_toxtoken *token) {
  if (!token || !scratch) return 0;
  QNTP_dystr_clear(scratch);
  const char *norm = QNTP_toxtoken_getnorm(token);
  if (!norm) norm = "";
  bool lowered = false, any_alpha = false, unknown = false, converted = false;
  bool capitalised = true;
  bool first = true;
  for (const char *p = norm; *p;) {
    int32_t cl = char_len(p);
    const unsigned char b = static_cast<unsigned char>(*p);
    const QNTP_prenorm_char one = table && b < 128 ? table->chars[b] : prepare_char(rules, p, cl);
    const bool alpha = one.alpha, recognised = one.recognised, was_lowered = one.lowered;
    if (one.converted) converted = true;
    if (was_lowered) lowered = true;
    QNTP_dystr_append(scratch, one.text, one.len);
    if (alpha) any_alpha = true;
    if (!recognised) unknown = true;
    // Capitalised needs a lowered first character and, after it, only recognised characters that
    // were not lowered. Where downcase maps just the capitals, "Paris" passes, while "PARIS" fails
    // at its second letter.
    if (first ? !was_lowered : (!recognised || was_lowered)) capitalised = false;
    first = false;
    p += cl;
  }
  // The norm is replaced only after the loop, as p walks the old text until then.
  QNTP_toxtoken_set_norm(token, QNTP_dystr_cstr(scratch), static_cast<int>(QNTP_dystr_sz(scratch)));
  bool empty = QNTP_dystr_sz(scratch) == 0;
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_LOWERED, !empty && lowered);
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_ALPHA, !empty && any_alpha);
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_UNKNOWN, !empty && unknown);
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_CONVERTED, !empty && converted);
  // An empty norm counts as capitalised, while the other four bytes are cleared.
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_CAPITALISED, empty || capitalised);
  int ntags = QNTP_toxtoken_notags(token);
  token->nleading = ntags;
  return ntags;
}

}  // extern "C"
