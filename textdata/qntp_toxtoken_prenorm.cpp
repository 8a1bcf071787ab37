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
  int32_t n = 1;
  while (n < want && s[n] && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

extern "C" {

int QNTP_toxtoken_prenorm(QNTP_nrules *rules, QNTP_dystr *scratch, QNTP_toxtoken *token) {
  if (!token || !scratch) return 0;
  QNTP_dystr_clear(scratch);
  const char *norm = QNTP_toxtoken_getnorm(token);
  if (!norm) norm = "";
  bool lowered = false, any_alpha = false, unknown = false, converted = false;
  bool capitalised = true;
  bool first = true;
  int ovector[QNTP_NRULES_OVECTOR];
  for (const char *p = norm; *p;) {
    int32_t cl = char_len(p);
    const char *c = p;
    int32_t clen = cl;
    bool alpha = QNTP_nrules_rgx(rules, "alpha", -1, c, clen, ovector) > 0;
    bool recognised = alpha;
    bool was_lowered = false;
    const char *s = QNTP_nrules_lkp(rules, "convertillegal", -1, c, clen);
    if (s && *s) {
      c = s;
      clen = static_cast<int32_t>(std::strlen(s));
      converted = true;
      recognised = true;
    }
    const char *t = QNTP_nrules_lkp(rules, "downcase", -1, c, clen);
    if (t && *t) {
      c = t;
      clen = static_cast<int32_t>(std::strlen(t));
      lowered = was_lowered = true;
      recognised = true;
    }
    QNTP_dystr_append(scratch, c, clen);
    if (alpha) any_alpha = true;
    if (!recognised) unknown = true;
    if (first ? !was_lowered : (!recognised || was_lowered)) capitalised = false;
    first = false;
    p += cl;
  }
  QNTP_toxtoken_set_norm(token, QNTP_dystr_cstr(scratch), static_cast<int>(QNTP_dystr_sz(scratch)));
  bool empty = QNTP_dystr_sz(scratch) == 0;
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_LOWERED, !empty && lowered);
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_ALPHA, !empty && any_alpha);
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_UNKNOWN, !empty && unknown);
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_CONVERTED, !empty && converted);
  QNTP_toxtoken_setfeat(token, QNTP_TOXFEAT_CAPITALISED, empty || capitalised);
  int ntags = QNTP_toxtoken_notags(token);
  token->nleading = ntags;
  return ntags;
}

}  // extern "C"
