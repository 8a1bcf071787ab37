/*
 * Rewrites the pronunciation of a single word into a play language. QNTP_slang settles the
 * transform and the accent's table index, QNTP_spron_fill splits the text into phones and
 * syllables kept as offsets, and piglatin or infix assembles the new text in a local buffer
 * through put. The offsets point into the text of the lex tag itself, so the tag must stay
 * untouched until the new text is complete. It is written only at the very end, and a refusal on
 * the way leaves the word as it was.
 */
#include "textproc/qntp_slang.h"

#include <cstring>

#include "foundation/qntp_mem.h"
#include "textdata/qntp_toxtag.h"

namespace {

// The longest pronunciation a word may have to be rewritten, and the longest rewriting.
const size_t kMaxSpron = 127;
// One less than the size of the output buffer in QNTP_slang, which leaves room for the terminating
// zero that put writes.
const size_t kMaxOut = 255;

bool is_sep(char c) { return c == '+' || c == '_' || c == '|'; }

// Only the first two characters are compared, and case counts. The result indexes the phone
// tables, so callers must refuse -1 first.
int accent_index(const char *accent) {
  if (!accent || !accent[0] || !accent[1]) return -1;
  for (int i = 0; i < QNDR_SLANG_NACCENTS; ++i)
    if (accent[0] == QNDR_SLANG_VOWEL_ACCENTS[i][0] && accent[1] == QNDR_SLANG_VOWEL_ACCENTS[i][1])
      return i;
  return -1;
}

// Appends n bytes when the result stays within the limit; false (nothing appended) otherwise.
bool put(char *out, size_t *len, const char *text, size_t n) {
  if (*len + n > kMaxOut) return false;
  std::memcpy(out + *len, text, n);
  *len += n;
  out[*len] = 0;
  return true;
}

// Moves the consonants before the first vowel to the end and adds the accent's ending. With accent
// "ga", "h+ax0|l+ow1|" has its first vowel at offset 2 and becomes "ax0|l+ow1|" then "h+" then
// "ey1|". The moved part keeps its own separator, which joins it to the ending. On false, out may
// hold a partial text that the caller must discard.
bool piglatin(const QNTP_spron *sp, int acc, char *out, size_t *len) {
  const char *text = sp->text;
  size_t n = std::strlen(text);
  int32_t first = -1;
  for (int32_t i = 0; i < sp->nphones && first < 0; ++i)
    if (QNTP_slang_is_vowel(text + sp->phone_start[i], sp->phone_len[i])) first = i;
  if (sp->nphones == 0 || first == 0) {
    const char *way = QNDR_SLANG_WAY[acc];
    return put(out, len, text, n) && put(out, len, way, std::strlen(way));
  }
  // Consonants alone: there is no syllable to move them behind.
  if (first < 0) return false;
  size_t at = static_cast<size_t>(sp->phone_start[first]);
  const char *ay = QNDR_SLANG_AY[acc];
  return put(out, len, text + at, n - at) && put(out, len, text, at) && put(out, len, ay, std::strlen(ay));
}

// Puts insert in front of each vowel phone. With "ah1|b+", "h+ax0|l+ow1|" becomes
// "h+ah1|b+ax0|l+ah1|b+ow1|". A piece runs up to the start of the next phone, so the original
// separators are carried along.
void infix(const QNTP_spron *sp, const char *insert, char *out, size_t *len) {
  const char *text = sp->text;
  size_t n = std::strlen(text);
  size_t lead = sp->nphones ? static_cast<size_t>(sp->phone_start[0]) : n;
  if (!put(out, len, text, lead)) return;
  size_t ilen = std::strlen(insert);
  for (int32_t i = 0; i < sp->nphones; ++i) {
    size_t from = static_cast<size_t>(sp->phone_start[i]);
    size_t to = i + 1 < sp->nphones ? static_cast<size_t>(sp->phone_start[i + 1]) : n;
    bool vowel = QNTP_slang_is_vowel(text + from, sp->phone_len[i]);
    size_t need = (vowel ? ilen : 0) + (to - from);
    // The insert and its vowel are measured together, so the text can end before a pair but not
    // between the two.
    if (*len + need > kMaxOut) return;
    if (vowel) put(out, len, insert, ilen);
    put(out, len, text + from, to - from);
  }
}

}  // namespace

extern "C" {

// The order here is the key to the four phone tables below: a new accent needs an entry at the
// same index in each, since a missing one would be a null pointer.
const char *const QNDR_SLANG_VOWEL_ACCENTS[QNDR_SLANG_NACCENTS] = {"ga", "rp", "sc", "ie",
                                                                  "ca", "hd", "fr", "it"};
const char QNDR_SLANG_VOWEL_PHONE1[] = "@aeiouy";

const char *const QNDR_SLANG_AY[QNDR_SLANG_NACCENTS] = {"ey1|", "ei1|", "ei1|", "ei1|",
                                                       "e1_i0|", "ei1|", "ei1|", "e1_i0|"};
const char *const QNDR_SLANG_WAY[QNDR_SLANG_NACCENTS] = {"w+ey1|", "w+ei1|", "w+ei1|", "w+ei1|",
                                                        "w+e1_i0|", "w+ei1|", "w+ei1|", "w+e1_i0|"};
// The trailing '+' makes the inserted consonant the start of the syllable that holds the original
// vowel.
const char *const QNDR_SLANG_UB[QNDR_SLANG_NACCENTS] = {"ah1|b+", "uh1|b+", "uh1|b+", "uh1|b+",
                                                       "u1|b+", "uh1|b+", "uh1|b+", "u1|b+"};
const char *const QNDR_SLANG_UVERG[QNDR_SLANG_NACCENTS] = {
    "ah1+v+ax0|g+", "uh1+v+@|g+",   "uh1+v+@|g+",   "uh1+v+@|g+",
    "u1+v+a0|g+",   "uh1+v+@0|g+", "uh1+v+@0|g+", "u1+v+a0|g+"};

QNTP_spron *QNTP_spron_new(void) {
  return static_cast<QNTP_spron *>(QNTP_malloc(sizeof(QNTP_spron)));
}

void QNTP_spron_delete(QNTP_spron *s) { QNTP_free(s); }

int QNTP_spron_fill(QNTP_spron *s, const char *spron) {
  if (!s) return 0;
  s->text = spron;
  s->nsyls = 0;
  s->nphones = 0;
  if (!spron) return 0;
  int32_t syl = 0, phone = -1;
  int32_t i = 0;
  // The terminating zero goes through the body as well, so a phone or syllable that ends with the
  // text is still recorded.
  for (;; ++i) {
    char c = spron[i];
    if (c && !is_sep(c)) {
      if (phone < 0) phone = i;
      continue;
    }
    if (phone >= 0) {
      // Counted past the table only to tell an over-long text; never stored there.
      if (s->nphones >= QNTP_SPRON_MAX_PHONES) {
        s->nphones = s->nsyls = 0;
        return 0;
      }
      s->phone_start[s->nphones] = phone;
      s->phone_len[s->nphones] = i - phone;
      ++s->nphones;
      phone = -1;
    }
    // A '|' records a syllable even when it is empty, but the end of the text does so only if
    // something follows the last '|'. "h+ax0|l+ow1|" thus gives starts 0 and 6, both of length 5,
    // and no third syllable.
    if (c == '|' || (!c && i > syl)) {
      if (s->nsyls >= QNTP_SPRON_MAX_SYLS) {
        s->nphones = s->nsyls = 0;
        return 0;
      }
      s->syl_start[s->nsyls] = syl;
      s->syl_len[s->nsyls] = i - syl;
      ++s->nsyls;
      syl = i + 1;
    }
    if (!c) break;
  }
  return 1;
}

int QNTP_slang_is_vowel(const char *phone, int32_t len) {
  if (!phone || len < 1) return 0;
  char c = phone[0];
  if (c == 'y') return len > 1;
  return c == '@' || c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
}

int QNTP_slang(const char *accent, const char *slang, QNTP_toxtoken *token) {
  if (!token) return 0;
  const char *name = slang && slang[0] ? slang : QNTP_toxtoken_tagval(token, "voice", "slang");
  if (!name || !name[0]) return 0;
  QNTP_toxtag *lex = QNTP_toxtoken_gettag(token, "lex");
  const char *spron = QNTP_toxtag_val(lex, "spron");
  if (!spron || std::strlen(spron) > kMaxSpron) return 0;
  int acc = accent_index(accent);
  if (acc < 0) return 0;
  QNTP_spron sp;
  char out[kMaxOut + 1];
  size_t len = 0;
  out[0] = 0;
  if (std::strcmp(name, "piglatin") == 0) {
    if (!QNTP_spron_fill(&sp, spron) || !piglatin(&sp, acc, out, &len)) return 0;
  } else if (std::strcmp(name, "ubbidubbi") == 0 || std::strcmp(name, "gibberish") == 0) {
    if (!QNTP_spron_fill(&sp, spron)) return 0;
    // Only two names reach this branch, so the first letter is enough to tell them apart.
    infix(&sp, name[0] == 'u' ? QNDR_SLANG_UB[acc] : QNDR_SLANG_UVERG[acc], out, &len);
  } else {
    return 0;
  }
  // Every '|' of the new text becomes " . ", so the phonemes need at most three bytes per byte.
  char phonemes[3 * kMaxOut + 1];
  // Derives the phonemes from the new text so that both attributes describe the same word:
  // "h+ax0|" becomes "h ax0 . ", with the last syllable's mark kept too.
  size_t k = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = out[i];
    if (c == '+' || c == '_') {
      phonemes[k++] = ' ';
    } else if (c == '|') {
      phonemes[k++] = ' ';
      phonemes[k++] = '.';
      phonemes[k++] = ' ';
    } else {
      phonemes[k++] = c;
    }
  }
  phonemes[k] = 0;
  // spron points into the tag's own storage, which the first update may move: written last.
  QNTP_toxtag_set_attrib(lex, "phonemes", 8, phonemes, static_cast<int>(k));
  QNTP_toxtag_set_attrib(lex, "spron", 5, out, static_cast<int>(len));
  return 1;
}

}  // extern "C"
