/*
 * Computes the columns of a unit's feature vector, one function per registry entry, and holds the
 * tables that describe those entries. DEF pairs a body with a wrapper of the registry's signature:
 * the wrapper builds an X around the spurt, slot, output and diagnostic pointers, and the body
 * picks phones, syllables or words through X and writes through X::put. Slots are counted either
 * between phones, slot u joining phone u - 1 to phone u, or in half phones for the hp_ names. The
 * label, function, build, type and width tables share one index. endtone_fp2 may replace the
 * spurt's final break, which features computed later then see.
 */
#include "unitsel/qndr_fx.h"

#include <string.h>

#include <initializer_list>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "voice/qndr_farray.h"

namespace {

const int32_t kAuxWord = 3;    // frequency value of function words
// Break that endtone_fp2 stores in the spurt when the final break is still negative.
const int32_t kFinalBreak = 4;

// One slot of one feature: where its values go and what they describe.
struct X {
  QNDR_spurt *s;
  // First column of this feature, not of the whole vector; room for the feature's registry width
  // is needed.
  int32_t *out;
  // Diphone bodies take -1 (silence before slot 0) to n; half-phone bodies take 0 (leading
  // silence) to 2n + 1 (trailing silence), with -1 handled as well.
  int32_t u;
  const QNDR_feat *f;
  // Null when no diagnostics are kept, else the first of consecutive records, one per column.
  QNDR_diag *d;
  // Counts of phones, syllables and words, copied once; the record accessors below check their
  // indices against them.
  int32_t n, S, W;

  X(QNDR_spurt *sp, int32_t *o, int32_t unit, const QNDR_feat *feat, QNDR_diag *diag)
      : s(sp), out(o), u(unit), f(feat), d(diag), n(sp->n_phone), S(sp->n_syl), W(sp->n_word) {}

  // Single exit for values: the helpers and bodies all write through here, so column and
  // diagnostic record cannot drift apart. The record gets the stored integer, after any scaling.
  void put(int k, int32_t v) {
    out[k] = v;
    QNDR_featmgr_set_diag(f, d ? d + k : nullptr, v);
  }
  // Scales by the feature's exponent before storing: with exponent 2, 1.5 becomes 150.
  void fp(int k, float v) { put(k, QNDR_feat_ext2int_float(f, v)); }
  // The id of a text in the bound dictionary: added while the voice is built, looked up otherwise.
  void text(int k, const char *t, int32_t len) {
    int32_t id = 0;
    if (f && f->dict && t && len > 0) {
      // Both the voice and the dictionary must be in building state before an entry is added;
      // otherwise the text is only looked up, so synthesis cannot grow a dictionary. Without a
      // dictionary or with an empty text the id stays 0.
      if (s->voice_mode == 1 && f->dict->mode == QNTP_DICT_MODE_BUILD)
        id = QNTP_dict_add_entry(f->dict, t, len);
      else
        id = QNTP_dict_lookup_word(f->dict, t, len);
    }
    put(k, id);
  }
  void text(int k, const char *t) { text(k, t, QNTP_strlen(t)); }

  // Records.
  const QNDR_spurt_phone_rec *ph(int64_t i) const { return i >= 0 && i < n ? &s->phones[i] : nullptr; }
  // An index outside the spurt gives null, and the readers below turn that into 0, or -1 for an
  // index. Bodies can therefore ask for neighbours past either end without testing first; the
  // 64-bit parameter leaves room for the added offset.
  const QNDR_spurt_syl_rec *sy(int64_t k) const { return k >= 0 && k < S ? &s->syls[k] : nullptr; }
  const QNDR_spurt_word_rec *wd(int64_t w) const { return w >= 0 && w < W ? &s->words[w] : nullptr; }
  int32_t pid(int64_t i) const { return ph(i) ? ph(i)->pid : 0; }
  // Checks the phone's syllable index as well as the phone, so any result other than -1 can be
  // used to index the syllables.
  int32_t sylof(int64_t i) const { return ph(i) && sy(ph(i)->syl) ? ph(i)->syl : -1; }
  int32_t wordof(int64_t i) const { return ph(i) && wd(ph(i)->word) ? ph(i)->word : -1; }
  int32_t pos(int64_t i) const { return ph(i) ? ph(i)->sylpos : 0; }
  int32_t stress(int64_t k) const { return sy(k) ? sy(k)->stress : 0; }
  int32_t sylid(int64_t k) const { return sy(k) ? sy(k)->id : 0; }
  int32_t sylcount(int64_t k) const { return sy(k) ? sy(k)->ph_count : 0; }
  int32_t wordid(int64_t w) const { return wd(w) ? wd(w)->id : 0; }
  int32_t wordsyls(int64_t w) const { return wd(w) ? wd(w)->syl_count : 0; }
  // Asks the voice's phone table, not the phone's position in its syllable: a phone the table does
  // not hold counts as not syllabic.
  bool syllabic(int64_t i) const {
    const QNDR_voice_phone_rec *r = ph(i) ? QNDR_voice_phoneidx(s->voice, ph(i)->pid) : nullptr;
    return r && r->syllabic != 0;
  }
  // Accented means stress exactly 1 in a word that is not a function word; stress 2 does not
  // count. A syllable whose word index names no word is judged by its stress alone.
  bool accented(int64_t k) const {
    if (!sy(k) || sy(k)->stress != 1) return false;
    const QNDR_spurt_word_rec *w = wd(sy(k)->word);
    return !w || w->freq != kAuxWord;
  }
  // Excludes a missing word and the one frequency value kAuxWord; every other value counts as
  // content.
  bool content(int64_t w) const { return wd(w) && wd(w)->freq != kAuxWord; }

  // Diphone sides: p1 is phone u - 1, p2 phone u.
  bool has1() const { return u >= 1 && u <= n; }
  // With n = 5, slot 0 has p2 but no p1, slot 5 has p1 but no p2, and slots 1 to 4 have both.
  bool has2() const { return u >= 0 && u < n; }
  // The syllable and word of p2 as positions: before everything at slot -1, after everything at
  // slot n, so that counts before and after come out of one rule.
  int32_t sy2() const { return has2() ? sylof(u) : (u >= n ? S : -1); }
  // With 3 words, slot -1 gives -1 and slot n gives 3, so "the word before" is word 2 at the end
  // and "the word after" is word 0 at the start.
  int32_t wd2() const { return has2() ? wordof(u) : (u >= n ? W : -1); }
  // Unlike sy2, this has no "after everything" value: a missing p1 gives -1 at whichever end, so
  // sylid and stress answer 0 for it.
  int32_t sy1() const { return has1() ? sylof(u - 1) : -1; }
  int32_t wd1() const { return has1() ? wordof(u - 1) : -1; }

  // Half-phone slots.
  int32_t hp() const { return u == 0 ? -1 : (u - 1) / 2; }
  // Slots 1 and 2 are the first and second half of phone 0, slots 3 and 4 those of phone 1. Slot
  // 2n + 1 is odd, so the trailing silence counts as a first half.
  int32_t half() const { return u % 2 != 0 ? 0 : 1; }  // slot 0 counts as a second half
  bool inside(int64_t p) const { return p >= 0 && p < n; }
  // Lends the silences the first or last phone. An empty spurt has no phone to lend, so callers
  // test n > 0 beforehand.
  int32_t clamp(int32_t p) const { return p < 0 ? 0 : (p >= n ? n - 1 : p); }

  // The attribute text of an element that applies to word w; length out.
  const char *usel(int32_t w, const char *att) const {
    // The search is tied to word w, while spurt_att passes -1 in the same place; put_genre
    // therefore checks the word before it calls this.
    return QNDR_spurt_search_spt_tag_attstr(s, w, QNDR_XML_TAG_USEL, att, -1, nullptr);
  }
  const char *spurt_att(const char *att) const {
    return QNDR_spurt_search_spt_tag_attstr(s, -1, QNDR_XML_TAG_SPURT, att, -1, nullptr);
  }
  // A spurt attribute as a decimal integer; def when empty or absent.
  int32_t spurt_int(const char *att, int32_t def) const {
    // The first character is read without a null test, which relies on the search answering an
    // absent attribute with an empty text.
    const char *v = spurt_att(att);
    return v[0] ? QNTP_atoi(v, -1) : def;
  }
  // Column c of the context block with index idx, where -1 is the pre-pause and n the post-pause;
  // 0 when there is no block. The callers in this code use columns 0 to 15, and c itself is not
  // checked.
  int32_t context(int32_t idx, int c) const {
    const int32_t *h = QNDR_spurt_phone_htsc(s, idx);
    return h ? h[c] : 0;
  }
  // Context of p1 (the pre-pause block before the first phone) and of p2 (the post-pause block
  // after the last phone, and at slot -1).
  int32_t ctx1(int c) const { return context(u - 1 < -1 ? -1 : u - 1, c); }
  int32_t ctx2(int c) const { return context(u < 0 ? n : u, c); }

  // Writes three columns, the phone id and the phone parameters 0 and 1, for the features of
  // registry width 3.
  void put_pid3(int64_t i) {
    int32_t id = pid(i);
    if (id == 0) {
      // Zeros are put rather than skipped so that the diagnostic records are filled too; the name
      // lookup is left out because id 0 names no phone.
      put(0, 0), put(1, 0), put(2, 0);
      return;
    }
    const char *name = QNDR_voice_pidx2phone(s->voice, id);
    put(0, id);
    put(1, QNDR_voice_get_phone_param(s->voice, name, -1, 0));
    put(2, QNDR_voice_get_phone_param(s->voice, name, -1, 1));
  }
  void put_tone(int64_t i) {
    // A missing phone gives -1 and so four zeros. A phone that exists but has no syllable has
    // stress 0 and therefore reads row 0 of the tone table.
    int32_t digit = ph(i) ? stress(sylof(i)) : -1;
    // The digit comes from the pronunciation: only 0 to 9 name a row of the table.
    for (int k = 0; k < 4; ++k)
      put(k, digit >= 0 && digit < QNDR_VOICE_NO_STRESS_DIGITS ? static_cast<int32_t>(s->tone[digit][k]) : 0);
  }
  // Codes phone i by what follows it: 1 for a syllabic phone before n, m or ng, 2 before r or rr,
  // 3 before l, and 4 for a non-syllabic phone followed by itself. A syllabic phone is never coded
  // 4, even when doubled.
  int32_t xphon(int64_t i) const {
    // The last phone is refused too, because the tests below read phone i + 1.
    if (i < 0 || i >= n - 1) return 0;
    if (syllabic(i)) {
      const char *next = QNDR_voice_pidx2phone(s->voice, pid(i + 1));
      if (!strcmp(next, "n") || !strcmp(next, "m") || !strcmp(next, "ng")) return 1;
      if (!strcmp(next, "r") || !strcmp(next, "rr")) return 2;
      if (!strcmp(next, "l")) return 3;
      return 0;
    }
    return pid(i + 1) == pid(i) ? 4 : 0;
  }
  // Splits by range: -1 to 2 is CONTENT, 3 and above AUX, below -1 no class. content() instead
  // leaves out the value 3 alone, so a word of frequency 4 is AUX here and still counted as
  // content there.
  const char *wclass(int64_t w) const {
    if (!wd(w) || wd(w)->freq < -1) return "-";
    return wd(w)->freq <= 2 ? "CONTENT" : "AUX";
  }
  // A missing word stores id 0 directly, with no tag search.
  void put_postag(int k, int64_t w) {
    if (!wd(w)) {
      put(k, 0);
      return;
    }
    const char *v = QNDR_spurt_search_spt_tag_attrib(s, static_cast<int32_t>(w), QNDR_XML_TAG_LEX,
                                                     QNDR_XML_ATT_POS, nullptr);
    // The underscore is tested for but not located. The cut is two characters whatever its place,
    // which fits suffixes of a single character: "NN_1" has length 4 and keeps 2.
    int32_t len = QNTP_strlen(v);
    // A tag with a frequency suffix ("NN_1") loses its last two characters; one too short for
    // that gives no tag.
    if (strchr(v, '_')) len = len >= 2 ? len - 2 : 0;
    text(k, v, len);
  }
  // A missing word becomes an empty text, for which text() stores 0.
  void put_genre(int k, int64_t w) { text(k, wd(w) ? usel(static_cast<int32_t>(w), "genre") : ""); }
  // Name of place i among k. Mono is tested before Init because the single element is both first
  // and last. With k = 3, places 0, 1 and 2 give Init, Mid and Final.
  static const char *position(int64_t i, int64_t k) {
    if (i < 0 || i >= k) return "None";
    if (k == 1) return "Mono";
    if (i == 0) return "Init";
    return i == k - 1 ? "Final" : "Mid";
  }
  // This fixes the meaning of the position numbers used in the tests below: 1 is N, the nucleus, 2
  // is O and 3 is C.
  static char pos_letter(int32_t p) { return p == 1 ? 'N' : p == 2 ? 'O' : p == 3 ? 'C' : '-'; }
  // Two-character code of phone i: its position letter, then "2" when a neighbour holds the same
  // position (in the same syllable when same_syl), else "1"; "-1" for no phone.
  void put_strc(int64_t i, bool same_syl) {
    // A syllable with positions O O N gives "O2", "O2", "N1". When one syllable ends in a nucleus
    // and the next begins with one, both phones are "N1" with same_syl and "N2" without it.
    char code[3] = {'-', '1', '\0'};
    if (ph(i)) {
      code[0] = pos_letter(pos(i));
      for (int64_t j : {i - 1, i + 1}) {
        if (ph(j) && pos(j) == pos(i) && (!same_syl || sylof(j) == sylof(i))) code[1] = '2';
      }
    }
    text(0, code, 2);
  }
  // Tells whether the syllable of phone i ends in a phone of the wanted position; i itself may be
  // any phone of that syllable. False for a phone without a syllable and for an empty syllable.
  bool last_phone_of_syl(int64_t i, int32_t want_pos) const {
    const QNDR_spurt_syl_rec *r = sy(sylof(i));
    return r && r->ph_count > 0 && pos(r->ph_first + r->ph_count - 1) == want_pos;
  }
  // Nucleus of its syllable and the syllable second to last of its word.
  bool penult(int64_t i) const {
    if (pos(i) != 1) return false;
    int32_t k = sylof(i);
    const QNDR_spurt_word_rec *w = sy(k) ? wd(sy(k)->word) : nullptr;
    // For a word with first syllable 4 and 3 syllables the wanted index is 4 + 3 - 2 = 5. In a
    // one-syllable word it falls before the word, so nothing matches.
    return w && k == w->syl_first + w->syl_count - 2;
  }
  // True on the nucleus of the last stressed syllable of the spurt, not of the word. Any non-zero
  // stress qualifies, and any later syllable with stress 1 or more rules it out.
  bool finstr(int64_t i) const {
    int32_t k = sylof(i);
    // A non-zero stress also proves that k names a syllable, so the loop starts from a valid
    // index.
    if (pos(i) != 1 || stress(k) == 0) return false;
    for (int32_t j = k + 1; j < S; ++j)
      if (s->syls[j].stress >= 1) return false;
    return true;
  }
  // Counting syllables or words before and after an index.
  template <class P>
  int32_t count_after(int32_t from, int32_t end, P pred) const {
    // Both ends are exclusive: the element at from is not counted, and from = -1 starts at element
    // 0.
    int32_t c = 0;
    for (int32_t k = from + 1; k < end; ++k) c += pred(k);
    return c;
  }
  // Counts elements 0 to to - 1. With the positions of sy2 and wd2, slot -1 counts none and slot n
  // counts all.
  template <class P>
  int32_t count_before(int32_t to, P pred) const {
    int32_t c = 0;
    for (int32_t k = 0; k < to; ++k) c += pred(k);
    return c;
  }
  // Distance to the next match. A hit is at least 1 away, so 0 is free to mean "none". From
  // position -1 a match at element 0 has distance 1.
  template <class P>
  int32_t nearest_after(int32_t from, int32_t end, P pred) const {
    for (int32_t k = from + 1 < 0 ? 0 : from + 1; k < end; ++k)
      if (pred(k)) return k - from;
    return 0;
  }
  // Mirror of nearest_after: from position S = 3, a match at syllable 2 has distance 1, and 0
  // again means none.
  template <class P>
  int32_t nearest_before(int32_t from, P pred) const {
    for (int32_t k = from - 1; k >= 0; --k)
      if (pred(k)) return from - k;
    return 0;
  }
  // Build values: row u of the builder's table at the feature's columns.
  float build(int k) const {
    // Without the builder's table the value is 0, so a build feature called at that point stores
    // zeros instead of failing.
    if (!s->sup || !f) return 0.0f;
    // bidx counts columns within the build part, not within the vector; it is -1 for run features,
    // so only build features may come here.
    return QNDR_farray_val(s->sup, u, f->bidx + k);
  }
};

// Makes the function the registry table points to. It adapts the common signature to an X and
// ignores the last integer argument.
#define FX(name)                                                                          \
  void fx_##name(QNDR_spurt *sp, int32_t *o, int32_t unit, const QNDR_feat *feat,         \
                 QNDR_diag *diag, int32_t) {                                              \
    X x(sp, o, unit, feat, diag);                                                         \
    const int32_t u = unit;                                                               \
    (void)u;                                                                              \
    body_##name(x, u);                                                                    \
  }
// Declares the body, defines the wrapper that calls it, then opens the body's definition, so the
// braces after DEF(name) become the body. The forward declaration is needed because the wrapper
// comes first.
#define DEF(name)                                                    \
  void body_##name(X &x, [[maybe_unused]] const int32_t u);          \
  FX(name) void body_##name(X &x, [[maybe_unused]] const int32_t u)

// Phone identity and classes.
DEF(p0) { x.put(0, x.pid(u - 2)); }
DEF(p0full) { x.put_pid3(u - 2); }
// p0 to p4 are phones u - 2 to u + 2: at slot 2 they are phones 0 to 4. Places outside the spurt
// store 0.
DEF(p1) { x.put(0, x.has1() ? x.pid(u - 1) : 0); }
DEF(p2) { x.put(0, x.has2() ? x.pid(u) : 0); }
DEF(p3) { x.put(0, x.pid(u + 1)); }
DEF(p3full) { x.put_pid3(u + 1); }
DEF(p4) { x.put(0, x.pid(u + 2)); }
DEF(xphon) { x.put(0, x.has2() ? x.xphon(u) : 0); }
// Stores the same value as xphon under a second registry name.
DEF(yphon) { x.put(0, x.has2() ? x.xphon(u) : 0); }

// Syllable identity, size and position.
DEF(nuc_sp2) {
  // If a syllable holds several phones of position 1, the last one wins; 0 when it holds none or
  // p2 is missing.
  int32_t id = 0;
  if (const QNDR_spurt_syl_rec *r = x.has2() ? x.sy(x.sy2()) : nullptr)
    for (int32_t i = r->ph_first; i < r->ph_first + r->ph_count; ++i)
      if (x.pos(i) == 1) id = x.pid(i);
  x.put(0, id);
}
// The test for a syllable above 0 keeps the first syllable, which has no predecessor, at 0.
DEF(s0p1) { x.put(0, x.has1() && x.sy1() > 0 ? x.sylid(x.sy1() - 1) : 0); }
// At slot n, sy2 is S, so this is the size of the last syllable; at slot -1 and in the first
// syllable it is 0.
DEF(s0p2n) { x.put(0, x.sylcount(x.sy2() - 1)); }
DEF(s3p2) { x.put(0, x.has2() ? x.sylid(x.sy2() + 1) : 0); }
// Guarded by u < n rather than has2, so slot -1 gives the size of syllable 0, whereas s3p2 stores
// 0 there.
DEF(s3p2n) { x.put(0, u < x.n ? x.sylcount(x.sy2() + 1) : 0); }
DEF(sp1) { x.put(0, x.sylid(x.sy1())); }
// Set only when p1 is itself the nucleus and its syllable ends in a C phone; other phones of a
// closed syllable give 0.
DEF(sp1closed) { x.put(0, x.has1() && x.pos(u - 1) == 1 && x.last_phone_of_syl(u - 1, 3)); }
DEF(sp1pen) { x.put(0, x.has1() && x.penult(u - 1)); }
DEF(sp2) { x.put(0, x.has2() ? x.sylid(x.sy2()) : 0); }
DEF(sp2closed) { x.put(0, x.has2() && x.pos(u) == 1 && x.last_phone_of_syl(u, 3)); }
// Counts p2's own syllable: with 4 syllables, syllable 1 gives 3. Slot -1 gives 5 and slot n gives
// 0.
DEF(sp2fnb) { x.put(0, u < x.n ? x.S - x.sy2() : 0); }
// One-based from the start: with 4 syllables, slot -1 gives 0, syllable 1 gives 2 and slot n gives
// 5.
DEF(sp2fnf) { x.put(0, u >= x.n ? x.S + 1 : x.sy2() + 1); }
DEF(sp2n) { x.put(0, x.has2() ? x.sylcount(x.sy2()) : 0); }
// Phones from p2 to the end of its syllable, p2 included. For a syllable of 4 phones starting at
// phone 3, slot 4 gives 3 + 4 - 4 = 3, and sp2nf gives 4 - 3 + 1 = 2.
DEF(sp2nb) {
  const QNDR_spurt_syl_rec *r = x.has2() ? x.sy(x.sy2()) : nullptr;
  x.put(0, r ? r->ph_first + r->ph_count - u : 0);
}
DEF(sp2nf) {
  const QNDR_spurt_syl_rec *r = x.has2() ? x.sy(x.sy2()) : nullptr;
  x.put(0, r ? u - r->ph_first + 1 : 0);
}
DEF(sp2pen) { x.put(0, x.has2() && x.penult(u)); }
DEF(sp2wn) { x.put(0, x.has2() ? x.wordsyls(x.wd2()) : 0); }
// The word is reached through the syllable record, not the phone's own word index. For a word of 3
// syllables starting at syllable 2, syllable 3 gives 2 + 3 - 3 = 2 here and 3 - 2 + 1 = 2 in
// sp2wnf.
DEF(sp2wnb) {
  const QNDR_spurt_syl_rec *r = x.has2() ? x.sy(x.sy2()) : nullptr;
  const QNDR_spurt_word_rec *w = r ? x.wd(r->word) : nullptr;
  x.put(0, w ? w->syl_first + w->syl_count - x.sy2() : 0);
}
DEF(sp2wnf) {
  const QNDR_spurt_syl_rec *r = x.has2() ? x.sy(x.sy2()) : nullptr;
  const QNDR_spurt_word_rec *w = r ? x.wd(r->word) : nullptr;
  x.put(0, w ? x.sy2() - w->syl_first + 1 : 0);
}
DEF(strc_sp1) { x.put_strc(x.has1() ? u - 1 : -1, true); }
DEF(strc_sp2) { x.put_strc(x.has2() ? u : -1, true); }

// Stress, accent and tone.
DEF(acc_s0p2) { x.put(0, x.accented(x.sy2() - 1)); }
// Slot -1 passes the guard and looks at syllable 0, the one that follows the leading silence.
DEF(acc_s3p2) { x.put(0, u < x.n && x.accented(x.sy2() + 1)); }
DEF(acc_sp2) { x.put(0, x.has2() && x.accented(x.sy2())); }
// Counts strictly after p2's syllable, so an accent on that syllable itself is not included;
// naccf_sp2 leaves it out in the same way.
DEF(naccb_sp2) {
  x.put(0, u < x.n ? x.count_after(x.sy2(), x.S, [&](int32_t k) { return x.accented(k); }) : 0);
}
DEF(naccf_sp2) { x.put(0, x.count_before(x.sy2(), [&](int32_t k) { return x.accented(k); })); }
// Measures a distance in syllables where naccb_sp2 counts them; 0 stands for no accented syllable
// ahead.
DEF(nnaccb_sp2) {
  x.put(0, u < x.n ? x.nearest_after(x.sy2(), x.S, [&](int32_t k) { return x.accented(k); }) : 0);
}
DEF(nnaccf_sp2) { x.put(0, x.nearest_before(x.sy2(), [&](int32_t k) { return x.accented(k); })); }
// The stress variants ask for stress exactly 1 and ignore the word's frequency, so stressed
// function words count here but not in the accent variants.
DEF(nnstrb_sp2) {
  x.put(0, u < x.n ? x.nearest_after(x.sy2(), x.S, [&](int32_t k) { return x.stress(k) == 1; }) : 0);
}
DEF(nnstrf_sp2) {
  if (u < 0) return x.put(0, 0);
  int32_t d = x.nearest_before(x.sy2(), [&](int32_t k) { return x.stress(k) == 1; });
  // With no earlier stress the result is the syllable's own index, as if syllable 0 were stressed:
  // syllable 2 gives 2. nnaccf_sp2 stores 0 in that case. The inner test covers a phone without a
  // syllable.
  x.put(0, d != 0 ? d : (x.sy2() < 0 ? 0 : x.sy2()));
}
DEF(nstrb_sp2) {
  x.put(0, u < x.n ? x.count_after(x.sy2(), x.S, [&](int32_t k) { return x.stress(k) == 1; }) : 0);
}
DEF(nstrf_sp2) { x.put(0, x.count_before(x.sy2(), [&](int32_t k) { return x.stress(k) == 1; })); }
DEF(sp1finstr) { x.put(0, x.has1() && x.finstr(u - 1)); }
DEF(sp2finstr) { x.put(0, x.has2() && x.finstr(u)); }
// Stores the stress number itself, not a flag, so secondary values stay distinct from 1.
DEF(str_s0p2) { x.put(0, x.stress(x.sy2() - 1)); }
DEF(str_s3p2) { x.put(0, u < x.n ? x.stress(x.sy2() + 1) : 0); }
DEF(str_sp1) { x.put(0, x.stress(x.sy1())); }
DEF(str_sp2) { x.put(0, x.has2() ? x.stress(x.sy2()) : 0); }
// The tone features fill four columns from the stress of one phone's syllable, sp0 to sp4 being
// phones u - 2 to u + 2.
DEF(tone_sp0) { x.put_tone(u >= 2 ? u - 2 : -1); }
DEF(tone_sp1) { x.put_tone(x.has1() ? u - 1 : -1); }
DEF(tone_sp2) { x.put_tone(x.has2() ? u : -1); }
DEF(tone_sp3) { x.put_tone(u + 1); }
DEF(tone_sp4) { x.put_tone(u + 2); }

// Word identity, class and position.
DEF(bnd_w) {
  // The edges of the spurt count as word boundaries.
  if (u <= 0 || u >= x.n) return x.put(0, 1);
  // Word and syllable must both change. Where two words share a syllable, the join between them is
  // not a boundary.
  x.put(0, x.wordof(u - 1) != x.wordof(u) && x.sylof(u - 1) != x.sylof(u));
}
DEF(freq_wp2) { x.put(0, x.has2() && x.wd(x.wd2()) ? x.wd(x.wd2())->freq : 0); }
// The leading silence borrows the genre of the first word, and at slot n p1 is still the last
// phone, so the edges get a genre too.
DEF(genre_wp1) { x.put_genre(0, u <= 0 ? x.wordof(0) : x.wd1()); }
DEF(genre_wp2) { x.put_genre(0, u < 0 ? x.wordof(0) : (u >= x.n ? x.wordof(x.n - 1) : x.wd2())); }
// Counts content words with the same rules as the syllable counters: p2's own word is left out,
// and slot n gives 0.
DEF(nconb_wp2) {
  x.put(0, u < x.n ? x.count_after(x.wd2(), x.W, [&](int32_t w) { return x.content(w); }) : 0);
}
DEF(nconf_wp2) { x.put(0, x.count_before(x.wd2(), [&](int32_t w) { return x.content(w); })); }
DEF(nnconb_wp2) {
  x.put(0, u < x.n ? x.nearest_after(x.wd2(), x.W, [&](int32_t w) { return x.content(w); }) : 0);
}
DEF(nnconf_wp2) { x.put(0, x.nearest_before(x.wd2(), [&](int32_t w) { return x.content(w); })); }
// A missing word goes through the dictionary as "-", unlike the postag features, which store 0 for
// it.
DEF(pos_w0p2) { x.text(0, x.wclass(x.wd2() - 1)); }
DEF(pos_w3p2) { x.text(0, u < x.n ? x.wclass(x.wd2() + 1) : "-"); }
DEF(pos_wp2) { x.text(0, x.wclass(x.wd2())); }
DEF(postag_w0p2) { x.put_postag(0, x.wd2() - 1); }
DEF(postag_w3p2) { x.put_postag(0, u < x.n ? x.wd2() + 1 : -1); }
DEF(postag_wp2) { x.put_postag(0, x.has2() ? x.wd2() : -1); }
// Position of p2's word in percent of the word count, truncated. With 3 words, word 2 gives 200 /
// 3 = 66 and slot n gives 100. The multiplication is done in 64 bits so that it cannot overflow.
int32_t relpos(const X &x, int32_t u) {
  if (u < 0 || x.W < 1) return 0;
  return static_cast<int32_t>(100LL * x.wd2() / x.W);
}
DEF(relpos_wfp2_01) { x.put(0, relpos(x, u)); }
// The integer division rounds down to a multiple of 5: 66 becomes 65, and 60 in the variant with
// steps of 10.
DEF(relpos_wfp2_05) { x.put(0, relpos(x, u) / 5 * 5); }
DEF(relpos_wfp2_10) { x.put(0, relpos(x, u) / 10 * 10); }
DEF(w0p2n) { x.put(0, x.wordsyls(x.wd2() - 1)); }
DEF(w3p2n) { x.put(0, u < x.n ? x.wordsyls(x.wd2() + 1) : 0); }
DEF(wp1) { x.put(0, x.wordid(x.wd1())); }
DEF(wp2) { x.put(0, x.has2() ? x.wordid(x.wd2()) : 0); }
// Word counterpart of sp2fnb: p2's word is included, so the last word gives 1, slot n gives 0 and
// slot -1 gives W + 1.
DEF(wp2fnb) { x.put(0, u < x.n ? x.W - x.wd2() : 0); }
DEF(wp2fnf) { x.put(0, u >= x.n ? x.W + 1 : x.wd2() + 1); }
DEF(wp2n) { x.put(0, x.has2() ? x.wordsyls(x.wd2()) : 0); }

// Phrase and utterance.
DEF(endtone_fp2) {
  if (u < 0 || u >= x.n) return x.text(0, "-");
  // This writes to the spurt. Once an inner slot has been computed, fin_brk, fin_fsp2, hp_ftype
  // and hp_fin_fsp1 read 4 instead of the negative value, so results depend on whether this
  // feature ran before them.
  if (x.s->pst_break < 0) x.s->pst_break = kFinalBreak;
  int32_t b = x.s->pst_break;
  if (b == 0) return x.text(0, "-");
  if (b >= 1 && b <= 3) return x.text(0, "L-H");
  if (b == 4) return x.text(0, "L-L");
  // Breaks above 4 have no tone name and store 0 without touching the dictionary.
  x.put(0, 0);
}
DEF(fin_brk) { x.put(0, x.s->pst_break); }
DEF(fin_fsp2) {
  // The final break applies in the last syllable, except at the join where that syllable follows
  // directly on a nucleus: there p1 still belongs to an open syllable, so the slot gives 0 and the
  // next one gives the break.
  bool in_last = u < 0 || u >= x.n ||
                 (x.sylof(u) == x.S - 1 &&
                  (u == 0 || x.sylof(u - 1) == x.sylof(u) || x.pos(u - 1) != 1));
  x.put(0, in_last ? x.s->pst_break : 0);
}
DEF(ini_brk) { x.put(0, x.s->pre_break); }
DEF(ini_fsp1) {
  // Mirror of fin_fsp2 for p1 in syllable 0: the join from that syllable into a following nucleus
  // is left out, while a join into another position still gets the initial break.
  bool in_first = u <= 0 ||
                  (x.has1() && x.sylof(u - 1) == 0 &&
                   (u >= x.n || x.sylof(u) == 0 || x.pos(u) != 1));
  x.put(0, in_first ? x.s->pre_break : 0);
}
DEF(nphr_up2) { x.put(0, x.spurt_int("phrases", 1)); }
// Phrases left, this one included: phrase 2 of 3 gives 3 - 2 + 1 = 2. Without the attribute the
// spurt is taken as the only phrase.
DEF(nphr_up2nb) {
  if (!x.spurt_att("phrases")[0]) return x.put(0, 1);
  x.put(0, x.spurt_int("phrases", 0) - x.spurt_int("phrase", 0) + 1);
}
DEF(nphr_up2nf) { x.put(0, x.spurt_int("phrase", 1)); }
// Seen from the trailing silence, the preceding phrase is this spurt, hence S at slot n; before
// the leading silence there is none to count, marked -1. nsyl_f2p2 mirrors this for the following
// phrase.
DEF(nsyl_f0p2) { x.put(0, u < 0 ? -1 : (u >= x.n ? x.S : x.spurt_int("pre_syls", 0))); }
DEF(nsyl_f2p2) { x.put(0, u < 0 ? x.S : (u >= x.n ? -1 : x.spurt_int("pst_syls", 0))); }
DEF(nsyl_fp2) { x.put(0, x.has2() ? x.S : 0); }
// Falls back to the spurt's own syllable count, as for an utterance of a single phrase.
DEF(nsyl_up2) { x.put(0, x.spurt_int("utt_syls", x.S)); }
DEF(nwrd_f0p2) { x.put(0, u < 0 ? -1 : (u >= x.n ? x.W : x.spurt_int("pre_words", 0))); }
DEF(nwrd_f2p2) { x.put(0, u < 0 ? x.W : (u >= x.n ? -1 : x.spurt_int("pst_words", 0))); }
// Stored at the silence slots as well, whereas nsyl_fp2 stores 0 there.
DEF(nwrd_fp2) { x.put(0, x.W); }
DEF(nwrd_up2) { x.put(0, x.spurt_int("utt_words", x.W)); }

// Prosody targets.
DEF(durp1) { x.fp(0, x.has1() ? x.ph(u - 1)->tgt.dur : 0.0f); }
DEF(durp2) { x.fp(0, x.has2() ? x.ph(u)->tgt.dur : 0.0f); }
// The two f0dh features take the halves that meet at the join: the second-half target of p1 and
// the first-half target of p2.
DEF(f0dh1) { x.fp(0, x.has1() ? x.ph(u - 1)->tgt.f0h2 : 0.0f); }
DEF(f0dh2) { x.fp(0, x.has2() ? x.ph(u)->tgt.f0h1 : 0.0f); }
DEF(nrgp1) { x.fp(0, x.has1() ? x.ph(u - 1)->tgt.lognrg : 0.0f); }
DEF(nrgp2) { x.fp(0, x.has2() ? x.ph(u)->tgt.lognrg : 0.0f); }

// Context values of p1 and p2.
#define CTX1(name, c) DEF(name) { x.put(0, x.ctx1(c)); }
// The number is a column of the phone's context block. htscf0dh12 at slot 3, for example, stores
// column 5 of phone 2, and htscf0dh21 at the same slot stores column 1 of phone 3.
#define CTX2(name, c) DEF(name) { x.put(0, x.ctx2(c)); }
CTX1(htscapdh11, 14)
CTX1(htscapdh12, 15)
CTX2(htscapdh21, 11)
CTX2(htscapdh22, 12)
CTX1(htscapp1, 13)
CTX2(htscapp2, 13)
CTX1(htscdurp1, 0)
CTX2(htscdurp2, 0)
CTX1(htscf0dh11, 4)
CTX1(htscf0dh12, 5)
CTX2(htscf0dh21, 1)
CTX2(htscf0dh22, 2)
CTX1(htscf0p1, 3)
CTX2(htscf0p2, 3)
CTX1(htscmcepdh11, 9)
CTX1(htscmcepdh12, 10)
CTX2(htscmcepdh21, 6)
CTX2(htscmcepdh22, 7)
CTX1(htscmcepp1, 8)
CTX2(htscmcepp2, 8)

// Half-phone features. Slot -1 reads the contexts as slot 0 does (a second half of the
// pre-pause).
int32_t hp_ctx(const X &x, int first, int second) {
  // Needs its own case because -1 % 2 is -1 in C++, so half() would report a first half.
  if (x.u < 0) return x.context(-1, second);
  return x.context(x.hp(), x.half() == 0 ? first : second);
}
// a is the context column for a first half, b the one for a second half.
#define HPCTX(name, a, b) DEF(name) { x.put(0, hp_ctx(x, a, b)); }
HPCTX(hp_htscap1, 11, 13)
HPCTX(hp_htscap2, 12, 14)
HPCTX(hp_htscap3, 13, 15)
HPCTX(hp_htscdur, 15, 15)
HPCTX(hp_htscf01, 3, 1)
HPCTX(hp_htscf02, 2, 4)
HPCTX(hp_htscf03, 3, 5)
HPCTX(hp_htscmcep1, 6, 8)
HPCTX(hp_htscmcep2, 7, 9)
HPCTX(hp_htscmcep3, 8, 10)
DEF(hp_htscpstmcep) { x.put(0, u < 0 ? x.context(-1, 7) : hp_ctx(x, 7, 9)); }
// Value of the half phone just before this one. Slot 3, the first half of phone 1, reads column 9
// of phone 0; slot 4 reads column 7 of phone 1 itself. Slot 1 reaches back to the pre-pause block,
// and slots up to 0 store 0.
DEF(hp_htscprvmcep) {
  if (u <= 0) return x.put(0, 0);
  int32_t p = x.hp();
  x.put(0, x.half() == 0 ? x.context(p - 1 < -1 ? -1 : p - 1, 9) : x.context(p, 7));
}
// The phone on the outer side of this half: the previous one for a first half, the next one for a
// second. The silences thus name the phone they touch, slot 0 the first and slot 2n + 1 the last.
DEF(hp_d) {
  if (u < 0) return x.put(0, 0);
  int32_t p = x.hp();
  x.put(0, x.half() == 0 ? x.pid(p - 1) : x.pid(p + 1));
}
// Both halves store the target of the whole phone; it is not divided.
DEF(hp_dur) { x.fp(0, x.inside(x.hp()) ? x.ph(x.hp())->tgt.dur : 0.0f); }
DEF(hp_f0) {
  const QNDR_spurt_phone_rec *r = x.ph(x.hp());
  x.fp(0, r ? (x.half() == 0 ? r->tgt.f0h1 : r->tgt.f0h2) : 0.0f);
}
DEF(hp_fin_fsp1) {
  // clamp lets the trailing silence share the break of the last phone; the test of n comes first
  // because an empty spurt has no phone to clamp to.
  x.put(0, x.n > 0 && x.sylof(x.clamp(x.hp())) == x.S - 1 ? x.s->pst_break : 0);
}
DEF(hp_fin_w) {
  if (u == 0 || u == 2 * x.n + 1) return x.put(0, 1);
  int32_t p = x.hp();
  // The last phone is taken on its own so that phone p + 1 is not compared past the end. Elsewhere
  // word and syllable must both change, as in bnd_w.
  bool final = x.inside(p) && (p == x.n - 1 || (x.wordof(p + 1) != x.wordof(p) &&
                                                 x.sylof(p + 1) != x.sylof(p)));
  // The end of a word lies in the second half of its last phone, so the first half stores 0.
  x.put(0, x.half() == 1 && final);
}
DEF(hp_ftype) { x.put(0, x.s->pst_break); }
DEF(hp_genre_wp1) { x.put_genre(0, x.n > 0 ? x.wordof(x.clamp(x.hp())) : -1); }
DEF(hp_h) { x.put(0, x.half()); }
DEF(hp_ini_fsp1) { x.put(0, x.n > 0 && x.sylof(x.clamp(x.hp())) == 0 ? x.s->pre_break : 0); }
DEF(hp_ini_w) {
  int32_t p = x.hp();
  // Both silences count as word-initial, as they count as word-final in hp_fin_w.
  if (!x.inside(p)) return x.put(0, 1);
  bool initial = p == 0 || (x.wordof(p - 1) != x.wordof(p) && x.sylof(p - 1) != x.sylof(p));
  x.put(0, x.half() == 0 && initial);
}
DEF(hp_nrg) { x.fp(0, x.inside(x.hp()) ? x.ph(x.hp())->tgt.lognrg : 0.0f); }
DEF(hp_nsyl) { x.put(0, x.S); }
DEF(hp_p0) { x.put(0, x.pid(x.hp() - 1)); }
DEF(hp_p1) { x.put(0, x.pid(x.hp())); }
DEF(hp_p2) { x.put(0, x.pid(x.hp() + 1)); }
DEF(hp_p3) { x.put(0, x.pid(x.hp() + 2)); }
// Number of phones in the syllable that share this phone's position, itself included: in a
// syllable O O N, either onset phone gives 2 and the nucleus 1.
DEF(hp_pgrp) {
  int32_t p = x.hp();
  const QNDR_spurt_syl_rec *r = x.inside(p) ? x.sy(x.sylof(p)) : nullptr;
  int32_t c = 0;
  if (r)
    for (int32_t i = r->ph_first; i < r->ph_first + r->ph_count; ++i) c += x.pos(i) == x.pos(p);
  x.put(0, c);
}
DEF(hp_pp1) { x.put(0, x.pid(x.hp() - 2)); }
DEF(hp_ppos) {
  int32_t p = x.hp();
  if (!x.inside(p)) return x.text(0, "-");
  // A position other than 2 or 3 reads as "N", where pos_letter would give '-'.
  x.text(0, x.pos(p) == 2 ? "O" : x.pos(p) == 3 ? "C" : "N");
}
DEF(hp_s0) {
  int32_t p = x.hp();
  if (p < 0) return x.put(0, 0);
  // Past the last phone the syllable is that of the phone indexed by the syllable count minus
  // one; a spurt without syllables has none.
  if (p >= x.n) return x.put(0, x.S > 0 ? x.sylid(x.sylof(x.S - 1)) : 0);
  int32_t k = x.sylof(p);
  x.put(0, k > 0 ? x.sylid(k - 1) : 0);
}
DEF(hp_s1) { x.put(0, x.inside(x.hp()) ? x.sylid(x.sylof(x.hp())) : 0); }
DEF(hp_s2) {
  int32_t p = x.hp();
  // After the leading silence the next syllable is that of the first phone.
  if (p < 0) return x.put(0, x.sylid(x.sylof(0)));
  if (p >= x.n) return x.put(0, 0);
  int32_t k = x.sylof(p);
  // The test of k matters: a phone without a syllable has k = -1, and k + 1 would wrongly name
  // syllable 0.
  x.put(0, k >= 0 ? x.sylid(k + 1) : 0);
}
// Holds for every phone of a syllable that ends in a C phone, while sp1closed and sp2closed are
// limited to the nucleus.
DEF(hp_scoda) { x.put(0, x.inside(x.hp()) && x.last_phone_of_syl(x.hp(), 3)); }
DEF(hp_sonset) {
  int32_t p = x.hp();
  const QNDR_spurt_syl_rec *r = x.inside(p) ? x.sy(x.sylof(p)) : nullptr;
  x.put(0, r && r->ph_count > 0 && x.pos(r->ph_first) == 2);
}
DEF(hp_spos) {
  int32_t p = x.hp();
  // Silence gives "-", while a phone without a syllable gives "None" from position().
  x.text(0, x.inside(p) ? X::position(x.sylof(p), x.S) : "-");
}
DEF(hp_str) { x.put(0, x.inside(x.hp()) ? x.stress(x.sylof(x.hp())) : 0); }
DEF(hp_strc_sp1) { x.put_strc(x.inside(x.hp()) ? x.hp() : -1, false); }
// Word of the previous phone, not the previous word: inside a word it equals hp_w1 and differs
// only at the word's first phone. hp_w2 looks at the next phone in the same way.
DEF(hp_w0) {
  int32_t p = x.hp();
  x.put(0, p >= 1 && p < x.n ? x.wordid(x.wordof(p - 1)) : 0);
}
DEF(hp_w1) { x.put(0, x.inside(x.hp()) ? x.wordid(x.wordof(x.hp())) : 0); }
DEF(hp_w1freq) {
  const QNDR_spurt_word_rec *w = x.inside(x.hp()) ? x.wd(x.wordof(x.hp())) : nullptr;
  x.put(0, w ? w->freq : 0);
}
DEF(hp_w2) {
  int32_t p = x.hp();
  x.put(0, p >= 0 && p + 1 < x.n ? x.wordid(x.wordof(p + 1)) : 0);
}
DEF(hp_wpos) {
  int32_t p = x.hp();
  x.text(0, x.inside(p) ? X::position(x.wordof(p), x.W) : "-");
}
// No range test is needed here, since xphon gives 0 for the silences and for the last phone.
DEF(hp_xphon) { x.put(0, x.xphon(x.hp())); }

// Build features: the builder's values of the slot.
void build_fixed(X &x) {
  // The column count comes from the registry, so lsf12p1 reads bidx to bidx + 11. The feature
  // record is dereferenced and must be given, although the X helpers accept a null one.
  for (int k = 0; k < QNDR_FX_WIDTH[x.f->aidx]; ++k) x.fp(k, x.build(k));
}
#define BUILD(name) DEF(name) { build_fixed(x); }
BUILD(f0p1)
BUILD(f0p2)
BUILD(flsfp1)
BUILD(flsfp2)
BUILD(kijp1)
BUILD(kijp2)
BUILD(lsf12p1)
BUILD(lsf12p2)
BUILD(lsfp1)
BUILD(lsfp2)
BUILD(srce)
BUILD(srcm)
BUILD(srcs)
BUILD(vce_p1)
BUILD(vce_p2)
DEF(statenp1) { x.put(0, qn::us::sat32(x.build(0))); }
// Stored as a plain integer, without the exponent that the fixed_point build features apply.
DEF(statenp2) { x.put(0, qn::us::sat32(x.build(0))); }
// Adds the spurt's id to the bound dictionary without the mode test that text() makes; a missing
// dictionary or an empty id stores 0.
DEF(sptid) {
  const char *id = x.spurt_att("spurt_id");
  int32_t len = QNTP_strlen(id);
  x.put(0, x.f && x.f->dict && len > 0 ? QNTP_dict_add_entry(x.f->dict, id, len) : 0);
}

}  // namespace

extern "C" {

// The position of a name is the registry index used by the function, build, type and width tables
// below. A new feature needs an entry at the same place in all of them, and the names must stay
// sorted for QNDR_fx_lookup. Too few initialisers would compile and leave zeros at the end.
const char *const QNDR_FX_LBL[QNDR_FX_NO_FEATS + 1] = {
    "acc_s0p2",
    "acc_s3p2",
    "acc_sp2",
    "bnd_w",
    "durp1",
    "durp2",
    "endtone_fp2",
    "f0dh1",
    "f0dh2",
    "f0p1",
    "f0p2",
    "fin_brk",
    "fin_fsp2",
    "flsfp1",
    "flsfp2",
    "freq_wp2",
    "genre_wp1",
    "genre_wp2",
    "hp_d",
    "hp_dur",
    "hp_f0",
    "hp_fin_fsp1",
    "hp_fin_w",
    "hp_ftype",
    "hp_genre_wp1",
    "hp_h",
    "hp_htscap1",
    "hp_htscap2",
    "hp_htscap3",
    "hp_htscdur",
    "hp_htscf01",
    "hp_htscf02",
    "hp_htscf03",
    "hp_htscmcep1",
    "hp_htscmcep2",
    "hp_htscmcep3",
    "hp_htscprvmcep",
    "hp_htscpstmcep",
    "hp_ini_fsp1",
    "hp_ini_w",
    "hp_nrg",
    "hp_nsyl",
    "hp_p0",
    "hp_p1",
    "hp_p2",
    "hp_p3",
    "hp_pgrp",
    "hp_pp1",
    "hp_ppos",
    "hp_s0",
    "hp_s1",
    "hp_s2",
    "hp_scoda",
    "hp_sonset",
    "hp_spos",
    "hp_str",
    "hp_strc_sp1",
    "hp_w0",
    "hp_w1",
    "hp_w1freq",
    "hp_w2",
    "hp_wpos",
    "hp_xphon",
    "htscapdh11",
    "htscapdh12",
    "htscapdh21",
    "htscapdh22",
    "htscapp1",
    "htscapp2",
    "htscdurp1",
    "htscdurp2",
    "htscf0dh11",
    "htscf0dh12",
    "htscf0dh21",
    "htscf0dh22",
    "htscf0p1",
    "htscf0p2",
    "htscmcepdh11",
    "htscmcepdh12",
    "htscmcepdh21",
    "htscmcepdh22",
    "htscmcepp1",
    "htscmcepp2",
    "ini_brk",
    "ini_fsp1",
    "kijp1",
    "kijp2",
    "lsf12p1",
    "lsf12p2",
    "lsfp1",
    "lsfp2",
    "naccb_sp2",
    "naccf_sp2",
    "nconb_wp2",
    "nconf_wp2",
    "nnaccb_sp2",
    "nnaccf_sp2",
    "nnconb_wp2",
    "nnconf_wp2",
    "nnstrb_sp2",
    "nnstrf_sp2",
    "nphr_up2",
    "nphr_up2nb",
    "nphr_up2nf",
    "nrgp1",
    "nrgp2",
    "nstrb_sp2",
    "nstrf_sp2",
    "nsyl_f0p2",
    "nsyl_f2p2",
    "nsyl_fp2",
    "nsyl_up2",
    "nuc_sp2",
    "nwrd_f0p2",
    "nwrd_f2p2",
    "nwrd_fp2",
    "nwrd_up2",
    "p0",
    "p0full",
    "p1",
    "p2",
    "p3",
    "p3full",
    "p4",
    "pos_w0p2",
    "pos_w3p2",
    "pos_wp2",
    "postag_w0p2",
    "postag_w3p2",
    "postag_wp2",
    "relpos_wfp2_01",
    "relpos_wfp2_05",
    "relpos_wfp2_10",
    "s0p1",
    "s0p2n",
    "s3p2",
    "s3p2n",
    "sp1",
    "sp1closed",
    "sp1finstr",
    "sp1pen",
    "sp2",
    "sp2closed",
    "sp2finstr",
    "sp2fnb",
    "sp2fnf",
    "sp2n",
    "sp2nb",
    "sp2nf",
    "sp2pen",
    "sp2wn",
    "sp2wnb",
    "sp2wnf",
    "sptid",
    "srce",
    "srcm",
    "srcs",
    "statenp1",
    "statenp2",
    "str_s0p2",
    "str_s3p2",
    "str_sp1",
    "str_sp2",
    "strc_sp1",
    "strc_sp2",
    "tone_sp0",
    "tone_sp1",
    "tone_sp2",
    "tone_sp3",
    "tone_sp4",
    "vce_p1",
    "vce_p2",
    "w0p2n",
    "w3p2n",
    "wp1",
    "wp2",
    "wp2fnb",
    "wp2fnf",
    "wp2n",
    "xphon",
    "yphon",
    nullptr,
};

// Same order as the labels; a swapped pair would still compile and would store one feature's
// values under the other's name.
const QNDR_fx_fn QNDR_FX_FUNCTIONS[QNDR_FX_NO_FEATS] = {
    fx_acc_s0p2,
    fx_acc_s3p2,
    fx_acc_sp2,
    fx_bnd_w,
    fx_durp1,
    fx_durp2,
    fx_endtone_fp2,
    fx_f0dh1,
    fx_f0dh2,
    fx_f0p1,
    fx_f0p2,
    fx_fin_brk,
    fx_fin_fsp2,
    fx_flsfp1,
    fx_flsfp2,
    fx_freq_wp2,
    fx_genre_wp1,
    fx_genre_wp2,
    fx_hp_d,
    fx_hp_dur,
    fx_hp_f0,
    fx_hp_fin_fsp1,
    fx_hp_fin_w,
    fx_hp_ftype,
    fx_hp_genre_wp1,
    fx_hp_h,
    fx_hp_htscap1,
    fx_hp_htscap2,
    fx_hp_htscap3,
    fx_hp_htscdur,
    fx_hp_htscf01,
    fx_hp_htscf02,
    fx_hp_htscf03,
    fx_hp_htscmcep1,
    fx_hp_htscmcep2,
    fx_hp_htscmcep3,
    fx_hp_htscprvmcep,
    fx_hp_htscpstmcep,
    fx_hp_ini_fsp1,
    fx_hp_ini_w,
    fx_hp_nrg,
    fx_hp_nsyl,
    fx_hp_p0,
    fx_hp_p1,
    fx_hp_p2,
    fx_hp_p3,
    fx_hp_pgrp,
    fx_hp_pp1,
    fx_hp_ppos,
    fx_hp_s0,
    fx_hp_s1,
    fx_hp_s2,
    fx_hp_scoda,
    fx_hp_sonset,
    fx_hp_spos,
    fx_hp_str,
    fx_hp_strc_sp1,
    fx_hp_w0,
    fx_hp_w1,
    fx_hp_w1freq,
    fx_hp_w2,
    fx_hp_wpos,
    fx_hp_xphon,
    fx_htscapdh11,
    fx_htscapdh12,
    fx_htscapdh21,
    fx_htscapdh22,
    fx_htscapp1,
    fx_htscapp2,
    fx_htscdurp1,
    fx_htscdurp2,
    fx_htscf0dh11,
    fx_htscf0dh12,
    fx_htscf0dh21,
    fx_htscf0dh22,
    fx_htscf0p1,
    fx_htscf0p2,
    fx_htscmcepdh11,
    fx_htscmcepdh12,
    fx_htscmcepdh21,
    fx_htscmcepdh22,
    fx_htscmcepp1,
    fx_htscmcepp2,
    fx_ini_brk,
    fx_ini_fsp1,
    fx_kijp1,
    fx_kijp2,
    fx_lsf12p1,
    fx_lsf12p2,
    fx_lsfp1,
    fx_lsfp2,
    fx_naccb_sp2,
    fx_naccf_sp2,
    fx_nconb_wp2,
    fx_nconf_wp2,
    fx_nnaccb_sp2,
    fx_nnaccf_sp2,
    fx_nnconb_wp2,
    fx_nnconf_wp2,
    fx_nnstrb_sp2,
    fx_nnstrf_sp2,
    fx_nphr_up2,
    fx_nphr_up2nb,
    fx_nphr_up2nf,
    fx_nrgp1,
    fx_nrgp2,
    fx_nstrb_sp2,
    fx_nstrf_sp2,
    fx_nsyl_f0p2,
    fx_nsyl_f2p2,
    fx_nsyl_fp2,
    fx_nsyl_up2,
    fx_nuc_sp2,
    fx_nwrd_f0p2,
    fx_nwrd_f2p2,
    fx_nwrd_fp2,
    fx_nwrd_up2,
    fx_p0,
    fx_p0full,
    fx_p1,
    fx_p2,
    fx_p3,
    fx_p3full,
    fx_p4,
    fx_pos_w0p2,
    fx_pos_w3p2,
    fx_pos_wp2,
    fx_postag_w0p2,
    fx_postag_w3p2,
    fx_postag_wp2,
    fx_relpos_wfp2_01,
    fx_relpos_wfp2_05,
    fx_relpos_wfp2_10,
    fx_s0p1,
    fx_s0p2n,
    fx_s3p2,
    fx_s3p2n,
    fx_sp1,
    fx_sp1closed,
    fx_sp1finstr,
    fx_sp1pen,
    fx_sp2,
    fx_sp2closed,
    fx_sp2finstr,
    fx_sp2fnb,
    fx_sp2fnf,
    fx_sp2n,
    fx_sp2nb,
    fx_sp2nf,
    fx_sp2pen,
    fx_sp2wn,
    fx_sp2wnb,
    fx_sp2wnf,
    fx_sptid,
    fx_srce,
    fx_srcm,
    fx_srcs,
    fx_statenp1,
    fx_statenp2,
    fx_str_s0p2,
    fx_str_s3p2,
    fx_str_sp1,
    fx_str_sp2,
    fx_strc_sp1,
    fx_strc_sp2,
    fx_tone_sp0,
    fx_tone_sp1,
    fx_tone_sp2,
    fx_tone_sp3,
    fx_tone_sp4,
    fx_vce_p1,
    fx_vce_p2,
    fx_w0p2n,
    fx_w3p2n,
    fx_wp1,
    fx_wp2,
    fx_wp2fnb,
    fx_wp2fnf,
    fx_wp2n,
    fx_xphon,
    fx_yphon,
};

// 1 marks a build feature, 0 a run feature. Twenty entries stand in a row, so the index is 20 x
// row + column: row 7, column 13, both from 0, is 153, sptid. Functions that read X::build must be
// marked 1, since only build features have a usable bidx.
const int32_t QNDR_FX_BUILD[QNDR_FX_NO_FEATS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    0,
};

// Says how a stored integer is to be read, so it must match the body: fp() for fixed_point, ids
// for dictionary. Some flags, such as sp1closed, are typed integer, and p0full is integer although
// its first column is a phone id.
const int32_t QNDR_FX_TYPES[QNDR_FX_NO_FEATS] = {
    QNDR_FX_TYPE_BOOLEAN,  // acc_s0p2
    QNDR_FX_TYPE_BOOLEAN,  // acc_s3p2
    QNDR_FX_TYPE_BOOLEAN,  // acc_sp2
    QNDR_FX_TYPE_BOOLEAN,  // bnd_w
    QNDR_FX_TYPE_FIXED_POINT,  // durp1
    QNDR_FX_TYPE_FIXED_POINT,  // durp2
    QNDR_FX_TYPE_DICTIONARY,  // endtone_fp2
    QNDR_FX_TYPE_FIXED_POINT,  // f0dh1
    QNDR_FX_TYPE_FIXED_POINT,  // f0dh2
    QNDR_FX_TYPE_FIXED_POINT,  // f0p1
    QNDR_FX_TYPE_FIXED_POINT,  // f0p2
    QNDR_FX_TYPE_INTEGER,  // fin_brk
    QNDR_FX_TYPE_INTEGER,  // fin_fsp2
    QNDR_FX_TYPE_FIXED_POINT,  // flsfp1
    QNDR_FX_TYPE_FIXED_POINT,  // flsfp2
    QNDR_FX_TYPE_INTEGER,  // freq_wp2
    QNDR_FX_TYPE_DICTIONARY,  // genre_wp1
    QNDR_FX_TYPE_DICTIONARY,  // genre_wp2
    QNDR_FX_TYPE_DICTIONARY,  // hp_d
    QNDR_FX_TYPE_FIXED_POINT,  // hp_dur
    QNDR_FX_TYPE_FIXED_POINT,  // hp_f0
    QNDR_FX_TYPE_INTEGER,  // hp_fin_fsp1
    QNDR_FX_TYPE_BOOLEAN,  // hp_fin_w
    QNDR_FX_TYPE_INTEGER,  // hp_ftype
    QNDR_FX_TYPE_DICTIONARY,  // hp_genre_wp1
    QNDR_FX_TYPE_INTEGER,  // hp_h
    QNDR_FX_TYPE_INTEGER,  // hp_htscap1
    QNDR_FX_TYPE_INTEGER,  // hp_htscap2
    QNDR_FX_TYPE_INTEGER,  // hp_htscap3
    QNDR_FX_TYPE_INTEGER,  // hp_htscdur
    QNDR_FX_TYPE_INTEGER,  // hp_htscf01
    QNDR_FX_TYPE_INTEGER,  // hp_htscf02
    QNDR_FX_TYPE_INTEGER,  // hp_htscf03
    QNDR_FX_TYPE_INTEGER,  // hp_htscmcep1
    QNDR_FX_TYPE_INTEGER,  // hp_htscmcep2
    QNDR_FX_TYPE_INTEGER,  // hp_htscmcep3
    QNDR_FX_TYPE_INTEGER,  // hp_htscprvmcep
    QNDR_FX_TYPE_INTEGER,  // hp_htscpstmcep
    QNDR_FX_TYPE_INTEGER,  // hp_ini_fsp1
    QNDR_FX_TYPE_BOOLEAN,  // hp_ini_w
    QNDR_FX_TYPE_FIXED_POINT,  // hp_nrg
    QNDR_FX_TYPE_INTEGER,  // hp_nsyl
    QNDR_FX_TYPE_DICTIONARY,  // hp_p0
    QNDR_FX_TYPE_DICTIONARY,  // hp_p1
    QNDR_FX_TYPE_DICTIONARY,  // hp_p2
    QNDR_FX_TYPE_DICTIONARY,  // hp_p3
    QNDR_FX_TYPE_INTEGER,  // hp_pgrp
    QNDR_FX_TYPE_DICTIONARY,  // hp_pp1
    QNDR_FX_TYPE_DICTIONARY,  // hp_ppos
    QNDR_FX_TYPE_DICTIONARY,  // hp_s0
    QNDR_FX_TYPE_DICTIONARY,  // hp_s1
    QNDR_FX_TYPE_DICTIONARY,  // hp_s2
    QNDR_FX_TYPE_INTEGER,  // hp_scoda
    QNDR_FX_TYPE_INTEGER,  // hp_sonset
    QNDR_FX_TYPE_DICTIONARY,  // hp_spos
    QNDR_FX_TYPE_INTEGER,  // hp_str
    QNDR_FX_TYPE_DICTIONARY,  // hp_strc_sp1
    QNDR_FX_TYPE_DICTIONARY,  // hp_w0
    QNDR_FX_TYPE_DICTIONARY,  // hp_w1
    QNDR_FX_TYPE_INTEGER,  // hp_w1freq
    QNDR_FX_TYPE_DICTIONARY,  // hp_w2
    QNDR_FX_TYPE_DICTIONARY,  // hp_wpos
    QNDR_FX_TYPE_INTEGER,  // hp_xphon
    QNDR_FX_TYPE_INTEGER,  // htscapdh11
    QNDR_FX_TYPE_INTEGER,  // htscapdh12
    QNDR_FX_TYPE_INTEGER,  // htscapdh21
    QNDR_FX_TYPE_INTEGER,  // htscapdh22
    QNDR_FX_TYPE_INTEGER,  // htscapp1
    QNDR_FX_TYPE_INTEGER,  // htscapp2
    QNDR_FX_TYPE_INTEGER,  // htscdurp1
    QNDR_FX_TYPE_INTEGER,  // htscdurp2
    QNDR_FX_TYPE_INTEGER,  // htscf0dh11
    QNDR_FX_TYPE_INTEGER,  // htscf0dh12
    QNDR_FX_TYPE_INTEGER,  // htscf0dh21
    QNDR_FX_TYPE_INTEGER,  // htscf0dh22
    QNDR_FX_TYPE_INTEGER,  // htscf0p1
    QNDR_FX_TYPE_INTEGER,  // htscf0p2
    QNDR_FX_TYPE_INTEGER,  // htscmcepdh11
    QNDR_FX_TYPE_INTEGER,  // htscmcepdh12
    QNDR_FX_TYPE_INTEGER,  // htscmcepdh21
    QNDR_FX_TYPE_INTEGER,  // htscmcepdh22
    QNDR_FX_TYPE_INTEGER,  // htscmcepp1
    QNDR_FX_TYPE_INTEGER,  // htscmcepp2
    QNDR_FX_TYPE_INTEGER,  // ini_brk
    QNDR_FX_TYPE_INTEGER,  // ini_fsp1
    QNDR_FX_TYPE_FIXED_POINT,  // kijp1
    QNDR_FX_TYPE_FIXED_POINT,  // kijp2
    QNDR_FX_TYPE_FIXED_POINT,  // lsf12p1
    QNDR_FX_TYPE_FIXED_POINT,  // lsf12p2
    QNDR_FX_TYPE_FIXED_POINT,  // lsfp1
    QNDR_FX_TYPE_FIXED_POINT,  // lsfp2
    QNDR_FX_TYPE_INTEGER,  // naccb_sp2
    QNDR_FX_TYPE_INTEGER,  // naccf_sp2
    QNDR_FX_TYPE_INTEGER,  // nconb_wp2
    QNDR_FX_TYPE_INTEGER,  // nconf_wp2
    QNDR_FX_TYPE_INTEGER,  // nnaccb_sp2
    QNDR_FX_TYPE_INTEGER,  // nnaccf_sp2
    QNDR_FX_TYPE_INTEGER,  // nnconb_wp2
    QNDR_FX_TYPE_INTEGER,  // nnconf_wp2
    QNDR_FX_TYPE_INTEGER,  // nnstrb_sp2
    QNDR_FX_TYPE_INTEGER,  // nnstrf_sp2
    QNDR_FX_TYPE_INTEGER,  // nphr_up2
    QNDR_FX_TYPE_INTEGER,  // nphr_up2nb
    QNDR_FX_TYPE_INTEGER,  // nphr_up2nf
    QNDR_FX_TYPE_FIXED_POINT,  // nrgp1
    QNDR_FX_TYPE_FIXED_POINT,  // nrgp2
    QNDR_FX_TYPE_INTEGER,  // nstrb_sp2
    QNDR_FX_TYPE_INTEGER,  // nstrf_sp2
    QNDR_FX_TYPE_INTEGER,  // nsyl_f0p2
    QNDR_FX_TYPE_INTEGER,  // nsyl_f2p2
    QNDR_FX_TYPE_INTEGER,  // nsyl_fp2
    QNDR_FX_TYPE_INTEGER,  // nsyl_up2
    QNDR_FX_TYPE_DICTIONARY,  // nuc_sp2
    QNDR_FX_TYPE_INTEGER,  // nwrd_f0p2
    QNDR_FX_TYPE_INTEGER,  // nwrd_f2p2
    QNDR_FX_TYPE_INTEGER,  // nwrd_fp2
    QNDR_FX_TYPE_INTEGER,  // nwrd_up2
    QNDR_FX_TYPE_DICTIONARY,  // p0
    QNDR_FX_TYPE_INTEGER,  // p0full
    QNDR_FX_TYPE_DICTIONARY,  // p1
    QNDR_FX_TYPE_DICTIONARY,  // p2
    QNDR_FX_TYPE_DICTIONARY,  // p3
    QNDR_FX_TYPE_INTEGER,  // p3full
    QNDR_FX_TYPE_DICTIONARY,  // p4
    QNDR_FX_TYPE_DICTIONARY,  // pos_w0p2
    QNDR_FX_TYPE_DICTIONARY,  // pos_w3p2
    QNDR_FX_TYPE_DICTIONARY,  // pos_wp2
    QNDR_FX_TYPE_DICTIONARY,  // postag_w0p2
    QNDR_FX_TYPE_DICTIONARY,  // postag_w3p2
    QNDR_FX_TYPE_DICTIONARY,  // postag_wp2
    QNDR_FX_TYPE_INTEGER,  // relpos_wfp2_01
    QNDR_FX_TYPE_INTEGER,  // relpos_wfp2_05
    QNDR_FX_TYPE_INTEGER,  // relpos_wfp2_10
    QNDR_FX_TYPE_DICTIONARY,  // s0p1
    QNDR_FX_TYPE_INTEGER,  // s0p2n
    QNDR_FX_TYPE_DICTIONARY,  // s3p2
    QNDR_FX_TYPE_INTEGER,  // s3p2n
    QNDR_FX_TYPE_DICTIONARY,  // sp1
    QNDR_FX_TYPE_INTEGER,  // sp1closed
    QNDR_FX_TYPE_INTEGER,  // sp1finstr
    QNDR_FX_TYPE_INTEGER,  // sp1pen
    QNDR_FX_TYPE_DICTIONARY,  // sp2
    QNDR_FX_TYPE_INTEGER,  // sp2closed
    QNDR_FX_TYPE_INTEGER,  // sp2finstr
    QNDR_FX_TYPE_INTEGER,  // sp2fnb
    QNDR_FX_TYPE_INTEGER,  // sp2fnf
    QNDR_FX_TYPE_INTEGER,  // sp2n
    QNDR_FX_TYPE_INTEGER,  // sp2nb
    QNDR_FX_TYPE_INTEGER,  // sp2nf
    QNDR_FX_TYPE_INTEGER,  // sp2pen
    QNDR_FX_TYPE_INTEGER,  // sp2wn
    QNDR_FX_TYPE_INTEGER,  // sp2wnb
    QNDR_FX_TYPE_INTEGER,  // sp2wnf
    QNDR_FX_TYPE_DICTIONARY,  // sptid
    QNDR_FX_TYPE_FIXED_POINT,  // srce
    QNDR_FX_TYPE_FIXED_POINT,  // srcm
    QNDR_FX_TYPE_FIXED_POINT,  // srcs
    QNDR_FX_TYPE_INTEGER,  // statenp1
    QNDR_FX_TYPE_INTEGER,  // statenp2
    QNDR_FX_TYPE_INTEGER,  // str_s0p2
    QNDR_FX_TYPE_INTEGER,  // str_s3p2
    QNDR_FX_TYPE_INTEGER,  // str_sp1
    QNDR_FX_TYPE_INTEGER,  // str_sp2
    QNDR_FX_TYPE_DICTIONARY,  // strc_sp1
    QNDR_FX_TYPE_DICTIONARY,  // strc_sp2
    QNDR_FX_TYPE_DICTIONARY,  // tone_sp0
    QNDR_FX_TYPE_DICTIONARY,  // tone_sp1
    QNDR_FX_TYPE_DICTIONARY,  // tone_sp2
    QNDR_FX_TYPE_DICTIONARY,  // tone_sp3
    QNDR_FX_TYPE_DICTIONARY,  // tone_sp4
    QNDR_FX_TYPE_FIXED_POINT,  // vce_p1
    QNDR_FX_TYPE_FIXED_POINT,  // vce_p2
    QNDR_FX_TYPE_INTEGER,  // w0p2n
    QNDR_FX_TYPE_INTEGER,  // w3p2n
    QNDR_FX_TYPE_DICTIONARY,  // wp1
    QNDR_FX_TYPE_DICTIONARY,  // wp2
    QNDR_FX_TYPE_INTEGER,  // wp2fnb
    QNDR_FX_TYPE_INTEGER,  // wp2fnf
    QNDR_FX_TYPE_INTEGER,  // wp2n
    QNDR_FX_TYPE_INTEGER,  // xphon
    QNDR_FX_TYPE_INTEGER,  // yphon
};

// Columns per feature, laid out as the build table. put_pid3 and put_tone write 3 and 4 columns
// whatever stands here, so those entries must not be smaller; build_fixed takes its count from
// here.
const int32_t QNDR_FX_WIDTH[QNDR_FX_NO_FEATS] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 7, 7, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 12, 12, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1,
    1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 4, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1,
};

// Indexed by the QNDR_FX_TYPE value, so the order follows that enumeration.
const char *const QNDR_FX_TYPE_NAMES[QNDR_FX_NO_TYPES] = {"(null)", "fixed_point", "integer",
                                                         "index", "dictionary", "boolean"};

// Gives the first registry index whose name begins with the text, -1 for none. "p0" finds p0
// because a name sorts before its extensions such as p0full; the incomplete "f0" finds f0dh1.
int32_t QNDR_fx_lookup(const char *name, int32_t length) {
  if (!name) return -1;
  if (length < 0) length = QNTP_strlen(name);
  // An empty text would match the first entry, since comparing zero characters always succeeds.
  if (length == 0) return -1;
  // A plain prefix comparison: the registry is sorted, so an exact name finds its own entry.
  for (int32_t i = 0; i < QNDR_FX_NO_FEATS; ++i)
    if (strncmp(QNDR_FX_LBL[i], name, static_cast<size_t>(length)) == 0) return i;
  return -1;
}

}  // extern "C"
