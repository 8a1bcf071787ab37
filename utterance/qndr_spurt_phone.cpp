/*
 * Holds the per-phone state of a spurt: queries on words, syllables and units, getters and setters
 * for the prosody groups, and the sample positions of the phones. A changed length goes through
 * set_len and retime_from, which lay the phones end to end after the pre-pause, while the prosody
 * setters store values and leave lengths and positions alone. Progress and dsp_status carry a
 * phone from audio to modified, and delivered phones are written to an audio buffer's
 * transcription. The edits of single phones rely on the positions before them being right, so
 * after lengths are written by other means QNDR_spurt_update_phone_timing has to run first.
 */
#include "utterance/qndr_spurt_phone.h"

#include <math.h>

#include "foundation/qngen_math.h"
#include "foundation/qntp_char.h"
#include "utterance/qndr_spurt_internal.h"

using namespace qn::utt;

namespace {

// Range check behind the phone accessors: a null spurt or an index outside 0 to n_phone - 1 gives
// null, which each caller turns into its own fallback value.
const QNDR_spurt_phone_rec *at(const QNDR_spurt *s, int32_t p) {
  return s && p >= 0 && p < s->n_phone ? &s->phones[p] : nullptr;
}

QNDR_spurt_phone_rec *at(QNDR_spurt *s, int32_t p) {
  return s && p >= 0 && p < s->n_phone ? &s->phones[p] : nullptr;
}

// Phones can carry a word index that names no word, so callers pass r->word through here instead
// of indexing words directly.
const QNDR_spurt_word_rec *word_at(const QNDR_spurt *s, int32_t w) {
  return s && w >= 0 && w < s->n_word ? &s->words[w] : nullptr;
}

// The s-th syllable of word w.
const QNDR_spurt_syl_rec *word_syl(const QNDR_spurt *sp, int32_t w, int32_t s) {
  const QNDR_spurt_word_rec *wr = word_at(sp, w);
  if (!wr || s < 0 || s >= wr->syl_count) return nullptr;
  // The sum is taken in 64 bits so that it cannot overflow, and is checked against n_syl because a
  // word's own count says nothing about how many syllable records exist.
  int64_t i = static_cast<int64_t>(wr->syl_first) + s;
  return i >= 0 && i < sp->n_syl ? &sp->syls[i] : nullptr;
}

// A value read as a factor: 1.0 where nothing was asked.
float factor(float v) { return v == 0.0f ? 1.0f : v; }

bool nonzero(float v) { return !(v == 0.0f); }  // a NaN counts as a value

double rate(const QNDR_spurt *s) { return static_cast<double>(s->srate); }

// The division runs in double and is narrowed only at the end. A spurt without a sample rate gives
// 0 instead of dividing by zero.
float seconds(const QNDR_spurt *s, int64_t samples) {
  return s->srate > 0 ? static_cast<float>(samples / rate(s)) : 0.0f;
}

// The product is taken in single precision, as durations are stored: 0.03 s at 16000 Hz is 480
// samples, not the 479.99998 of the widened float.
int32_t samples_of(const QNDR_spurt *s, float duration) {
  float n = duration * static_cast<float>(s->srate);
  // Written as a negation so that a NaN falls in here along with zero and negative durations.
  if (!(n > 0.0f)) return 0;
  // 2147483520 is the largest float below 2^31, so whatever gets past this test fits the cast. The
  // cast drops the fraction: 481.6 becomes 481.
  return n >= 2147483520.0f ? INT32_MAX : static_cast<int32_t>(n);
}

// Needs r->len to be set already. The end is the last sample inside the phone, so a start of 800
// and a length of 480 give 1279, and the next phone starts at 1280.
void set_span(QNDR_spurt *s, QNDR_spurt_phone_rec *r, int64_t start) {
  r->start_sample = static_cast<int32_t>(start);
  r->end_sample = static_cast<int32_t>(start + r->len - 1);
  r->start = seconds(s, r->start_sample);
  r->end = seconds(s, r->end_sample);
}

// The mark of a phone without a length: -1 in all four fields, which
// QNDR_spurt_update_phone_samples later tests to see whether the phone has a place.
void no_span(QNDR_spurt_phone_rec *r) {
  r->start_sample = r->end_sample = -1;
  r->start = r->end = -1.0f;
}

// Where phone p starts: after the last phone before it that has a length, or at the pre-pause.
int64_t start_of(const QNDR_spurt *s, int32_t p) {
  // Trusts the start_sample of the earlier phone it finds, so positions before p must be current.
  // With none found, a pre-pause of 0.25 s at 16000 Hz gives sample 4000.
  for (int32_t q = p - 1; q >= 0; --q) {
    const QNDR_spurt_phone_rec *r = &s->phones[q];
    if (r->len != 0) return static_cast<int64_t>(r->start_sample) + r->len;
  }
  return static_cast<int64_t>(static_cast<double>(s->pre_pau) * s->srate);
}

// Timing from phone p on. A running position carries past phones without a length, so that the
// phone after one starts where the last phone with a length ended. The walk stops at the last
// phone with a length, or earlier where a phone already starts where it should (everything after
// it is then unchanged as well).
void retime_from(QNDR_spurt *s, int32_t p) {
  if (p < 0 || p >= s->n_phone) return;
  int64_t pos = start_of(s, p);
  // Phones from timed_end on have no length and need no visit, which keeps an edit near the front
  // of a partly timed spurt short.
  int32_t end = s->timed_end < s->n_phone ? s->timed_end : s->n_phone;
  // Phone p itself is always visited, even past timed_end, so that a phone set to length 0 there
  // still gets its -1 marks.
  if (p + 1 > end) end = p + 1;
  int32_t last = -1;
  for (int32_t q = p; q < end; ++q) {
    QNDR_spurt_phone_rec *r = &s->phones[q];
    if (r->len == 0) {
      no_span(r);
      continue;
    }
    last = q;
    // Phone p is exempt from the stop because its length may have changed while its start did not,
    // and its end must be rewritten. When only h1len changed, the next phone with a length already
    // matches and the walk ends there.
    if (q > p && r->start_sample == pos) {
      // The phones not visited still count as timed, so timed_end must not shrink to the point
      // where the walk stopped.
      last = end - 1;
      break;
    }
    set_span(s, r, pos);
    pos += r->len;
  }
  if (last + 1 > s->timed_end) s->timed_end = last + 1;
  // Phones with a length no longer reach as far: find the new last one.
  while (s->timed_end > 0 && s->phones[s->timed_end - 1].len == 0) --s->timed_end;
}

// Common path of the four length setters. An equal pair of lengths returns 1 before anything is
// written, the usel durations included; 0 means there is no such phone.
int set_len(QNDR_spurt *s, int32_t p, int32_t h1len, int32_t len, bool usel) {
  QNDR_spurt_phone_rec *r = at(s, p);
  if (!r) return 0;
  if (r->h1len == h1len && r->len == len) return 1;
  // The usel fields keep the durations as selected, so later updates that pass usel as false
  // change h1dur and dur but leave this record intact.
  if (usel) {
    r->usel_h1dur = seconds(s, h1len);
    r->usel_dur = seconds(s, len);
  }
  r->h1len = h1len;
  r->len = len;
  r->h1dur = seconds(s, h1len);
  r->dur = seconds(s, len);
  // timed_end is one past the last phone with a length and bounds the walk in retime_from, which
  // also lowers it again when the last lengths go away.
  if (len != 0 && p + 1 > s->timed_end) s->timed_end = p + 1;
  retime_from(s, p);
  return 1;
}

// The arrays hold the pre-pause in slot 0, so phone p is read from slot p + 1: five entries serve
// phones 0 to 3. The flag separates a missing entry from a stored 0.0.
float entry(const QNTP_floatarray *a, int32_t p, bool *has) {
  *has = a && static_cast<uint32_t>(p) + 1u < QNTP_floatarray_sz(a);
  return *has ? QNTP_floatarray_idx(a, p + 1) : 0.0f;
}

// Applies f(record, value) for every phone whose entry the array has.
template <class F>
void each_entry(QNDR_spurt *s, const QNTP_floatarray *a, F f) {
  // A null array changes nothing, and one that is too short leaves the phones beyond its end with
  // their old values.
  if (!s || !a) return;
  for (int32_t p = 0; p < s->n_phone; ++p) {
    bool has;
    float v = entry(a, p, &has);
    if (has) f(&s->phones[p], v);
  }
}

}  // namespace

extern "C" {

int32_t QNDR_spurt_no_words(const QNDR_spurt *spurt) { return spurt ? spurt->n_word : 0; }
int32_t QNDR_spurt_no_phones(const QNDR_spurt *spurt) { return spurt ? spurt->n_phone : 0; }
int32_t QNDR_spurt_no_syls(const QNDR_spurt *spurt) { return spurt ? spurt->n_syl : 0; }

// A unit count that has been set wins. Without one the answer is 2 for unittype 2 and 1 for the
// others, so only a null spurt gives 0.
int32_t QNDR_spurt_no_units(const QNDR_spurt *spurt) {
  if (!spurt) return 0;
  if (spurt->n_units > 0) return spurt->n_units;
  return spurt->unittype == 2 ? 2 : 1;
}

const char *QNDR_spurt_word(const QNDR_spurt *spurt, int32_t w) {
  const QNDR_spurt_word_rec *r = word_at(spurt, w);
  return r ? QNDR_spurt_word_text(spurt, r->id) : QNTP_EMPTY_STRING;
}

const char *QNDR_spurt_phone(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  if (!r) return QNTP_EMPTY_STRING;
  // The phone record holds only the dictionary index. An index the dictionary does not know gives
  // the empty text, so callers never get null.
  const char *name = QNTP_dict_lookup_index(spurt->pdict, r->pid);
  return name ? name : QNTP_EMPTY_STRING;
}

int32_t QNDR_spurt_pidx(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? r->pid : 0;
}

// A phone that belongs to no word gives a hyphen here, where QNDR_spurt_word gives the empty text
// for a bad index.
const char *QNDR_spurt_pidx_word(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  const QNDR_spurt_word_rec *w = r ? word_at(spurt, r->word) : nullptr;
  return w ? QNDR_spurt_word_text(spurt, w->id) : QNTP_HYPHEN;
}

int32_t QNDR_spurt_pidx_to_widx(const QNDR_spurt *spurt, int32_t p) {
  if (!spurt || p < 0 || spurt->n_phone == 0) return 0;
  // An index past the end is read as the last phone: with 5 phones, p = 9 gives the word of phone
  // 4. A negative index or an empty spurt gives 0, which is also a real word index.
  if (p >= spurt->n_phone) p = spurt->n_phone - 1;
  return spurt->phones[p].word;
}

// Returns the word's index, not a flag. Word 0 is a valid answer, so callers must compare with -1
// and not test for truth.
int32_t QNDR_spurt_phone_word_initial(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  const QNDR_spurt_word_rec *w = r ? word_at(spurt, r->word) : nullptr;
  return w && w->ph_first == p ? r->word : -1;
}

int32_t QNDR_spurt_phone_nucleus(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  // The first and last phones of the spurt are never reported as a nucleus, whatever their sylpos.
  // QNDR_spurt_syl_nuc makes no such exception.
  if (!r || p == 0 || p == spurt->n_phone - 1) return 0;
  return r->sylpos == 1;
}

// Gives the spurt-wide index of the first phone in the syllable whose sylpos is 1, or -1 when it
// has none.
int32_t QNDR_spurt_syl_nuc(const QNDR_spurt *spurt, int32_t s) {
  if (!spurt || s < 0 || s >= spurt->n_syl) return -1;
  const QNDR_spurt_syl_rec *sy = &spurt->syls[s];
  for (int32_t k = 0; k < sy->ph_count; ++k) {
    const QNDR_spurt_phone_rec *r = at(spurt, sy->ph_first + k);
    if (r && r->sylpos == 1) return sy->ph_first + k;
  }
  return -1;
}

int32_t QNDR_spurt_words_no_syl(const QNDR_spurt *spurt, int32_t w) {
  const QNDR_spurt_word_rec *r = word_at(spurt, w);
  return r ? r->syl_count : 0;
}

// 0 stands both for a stored stress of 0 and for a syllable that does not exist; check the index
// against QNDR_spurt_words_no_syl to tell them apart.
int32_t QNDR_spurt_words_syl_stress(const QNDR_spurt *spurt, int32_t w, int32_t s) {
  const QNDR_spurt_syl_rec *sy = word_syl(spurt, w, s);
  return sy ? sy->stress : 0;
}

int32_t QNDR_spurt_words_syl_no_phones(const QNDR_spurt *spurt, int32_t w, int32_t s) {
  const QNDR_spurt_syl_rec *sy = word_syl(spurt, w, s);
  return sy ? sy->ph_count : 0;
}

const char *QNDR_spurt_words_syl_phone(const QNDR_spurt *spurt, int32_t w, int32_t s, int32_t k) {
  const QNDR_spurt_syl_rec *sy = word_syl(spurt, w, s);
  if (!sy || k < 0 || k >= sy->ph_count) return QNTP_EMPTY_STRING;
  return QNDR_spurt_phone(spurt, sy->ph_first + k);
}

float QNDR_spurt_pre_pau(const QNDR_spurt *spurt) { return spurt ? spurt->pre_pau : 0.0f; }
float QNDR_spurt_pst_pau(const QNDR_spurt *spurt) { return spurt ? spurt->pst_pau : 0.0f; }
int32_t QNDR_spurt_pst_break(const QNDR_spurt *spurt) { return spurt ? spurt->pst_break : -1; }

// Units count from 1 here. In unittype 0 unit u begins in phone u - 1; in unittype 2 each phone
// has two units, so units 1 and 2 give phone 0, and 3 and 4 give phone 1. The result is not
// checked against n_phone.
int32_t QNDR_spurt_uidx_pidx(const QNDR_spurt *spurt, int32_t u) {
  if (!spurt || u < 1) return -1;
  if (spurt->unittype == 0) return u - 1;
  if (spurt->unittype == 2) return (u - 1) / 2;
  return -1;
}

// In unittype 0 this is the unit whose second phone is p, so it is not the inverse of
// QNDR_spurt_uidx_pidx, which gives the first phone. In unittype 2 it is the first unit of the
// phone: phone 3 gives 7, and (7 - 1) / 2 is 3 again.
int32_t QNDR_spurt_pidx_uidx(const QNDR_spurt *spurt, int32_t p) {
  if (!spurt) return -1;
  if (spurt->unittype == 0) return p;
  if (spurt->unittype == 2) return 2 * p + 1;
  return -1;
}

int32_t QNDR_spurt_uidx_p1(const QNDR_spurt *spurt, int32_t u) {
  if (!spurt || u < 1 || (spurt->unittype != 0 && spurt->unittype != 2)) return 0;
  return QNDR_spurt_pidx(spurt, QNDR_spurt_uidx_pidx(spurt, u));
}

// The meaning depends on unittype: for 0 it is the dictionary index of phone u, the second phone
// of the unit; for 2 it is which half of its phone the unit is, so unit 1 gives 0 and unit 2 gives
// 1. Unit 0 counts as a second half.
int32_t QNDR_spurt_uidx_p2(const QNDR_spurt *spurt, int32_t u) {
  if (!spurt) return 0;
  if (spurt->unittype == 0) return u >= 0 && u < spurt->n_phone ? spurt->phones[u].pid : 0;
  if (spurt->unittype == 2) {
    if (u == 0) return 1;
    if (u < 0 || (u - 1) / 2 >= spurt->n_phone) return 0;
    return (u - 1) % 2;
  }
  return 0;
}

// The same half number as QNDR_spurt_uidx_p2 for unittype 2, but without an upper limit on u, and
// a negative u gives 1 instead of 0.
int32_t QNDR_spurt_sunit_idx(const QNDR_spurt *spurt, int32_t u) {
  if (!spurt) return 0;
  if (spurt->unittype == 0) return 1;
  if (spurt->unittype == 2) return u <= 0 ? 1 : (u - 1) % 2;
  return 0;
}

// Three answers: -1 where units are not halves of phones, otherwise 1 for a second half and 0 for
// the rest. Unit 4 gives 1 as long as phone 1 exists.
int32_t QNDR_spurt_hpuidx_ish2(const QNDR_spurt *spurt, int32_t u) {
  if (!spurt || spurt->unittype != 2) return -1;
  if (u == 0) return 1;
  if (u < 0) return 0;
  return (u - 1) % 2 == 1 && (u - 1) / 2 < spurt->n_phone;
}

// The expression may use r and spurt freely, since it is evaluated only for a phone that exists;
// the third argument is the answer for the others.
#define QN_PHONE_GET(name, expr, outside) \
  float name(const QNDR_spurt *spurt, int32_t p) { \
    const QNDR_spurt_phone_rec *r = at(spurt, p); \
    return r ? (expr) : (outside); \
  }

// The last argument matters to callers: targets give -1 outside the spurt, most stored values 0,
// and factors 1, which is neutral in a product. The mod duration is handed out inverted, so a
// stored 2.0 reads as 0.5. The phone end is start plus length, one sample later than the stored
// end: start 800 and length 480 at 16000 Hz give 0.08 s, while the stored end is that of sample
// 1279.
QN_PHONE_GET(QNDR_spurt_phone_tgtdur, r->tgt.dur, -1.0f)
QN_PHONE_GET(QNDR_spurt_phone_f0h1, r->tgt.f0h1, -1.0f)
QN_PHONE_GET(QNDR_spurt_phone_f0h2, r->tgt.f0h2, -1.0f)
QN_PHONE_GET(QNDR_spurt_phone_lognrg, r->tgt.lognrg, -1.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_dur, r->dsp.dur, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_f0h1, r->dsp.f0h1, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_f0h2, r->dsp.f0h2, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_f0mult, r->dsp.f0mult, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_nrg, r->dsp.lognrg, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_reverb, r->reverb, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_mf0h1, factor(r->dsp.f0h1), 1.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_mf0h2, factor(r->dsp.f0h2), 1.0f)
QN_PHONE_GET(QNDR_spurt_phone_dsp_mlognrg, factor(r->dsp.lognrg), 1.0f)
QN_PHONE_GET(QNDR_spurt_phone_voc_dur, r->voc.dur, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_voc_f0h1, r->voc.f0h1, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_voc_f0h2, r->voc.f0h2, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_voc_lognrg, r->voc.lognrg, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_mod_dur, r->mod.dur == 0.0f ? 1.0f : 1.0f / r->mod.dur, 1.0f)
QN_PHONE_GET(QNDR_spurt_phone_mod_f0h1, factor(r->mod.f0h1), 1.0f)
QN_PHONE_GET(QNDR_spurt_phone_mod_f0h2, factor(r->mod.f0h2), 1.0f)
QN_PHONE_GET(QNDR_spurt_phone_mod_lognrg, factor(r->mod.lognrg), 1.0f)
QN_PHONE_GET(QNDR_spurt_phone_usel_dur, r->usel_dur, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_usel_h1dur, r->usel_h1dur, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_dur, r->dur, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_h1dur, r->h1dur, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_start, r->start, -1.0f)
QN_PHONE_GET(QNDR_spurt_phone_get_start, r->start, 0.0f)
QN_PHONE_GET(QNDR_spurt_phone_end, seconds(spurt, r->len) + r->start, -1.0f)

#undef QN_PHONE_GET

float QNDR_spurt_phone_get_end(const QNDR_spurt *spurt, int32_t p) {
  // Differs from QNDR_spurt_phone_end only past the last phone, where this gives 0 and the other
  // -1.
  if (p < 0) return -1.0f;
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? seconds(spurt, r->len) + r->start : 0.0f;
}

int32_t QNDR_spurt_phone_len(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? r->len : 0;
}

// -1 is a phone without a length and 0 an index outside the spurt, though 0 is also the true start
// of a first phone when there is no pre-pause.
int32_t QNDR_spurt_phone_start_sample(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? r->start_sample : 0;
}

int32_t QNDR_spurt_phone_end_sample(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? r->end_sample : 0;
}

int32_t QNDR_spurt_phone_dsp_status(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? r->dsp_status : -1;
}

// An index outside the spurt counts as delivered, so code that waits on a neighbouring phone is
// not held up at the ends.
int32_t QNDR_spurt_phone_progress(const QNDR_spurt *spurt, int32_t p) {
  const QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? r->progress : QNDR_PHONE_DELIVERED;
}

int32_t *QNDR_spurt_phone_htsc(QNDR_spurt *spurt, int32_t p) {
  if (!spurt) return nullptr;
  // The two pauses are addressed as the phones just outside the spurt, so these tests must come
  // before the range check in at. The pointer leads into the spurt's own storage, and writes
  // through it change the spurt.
  if (p == -1) return spurt->pre_htsc;
  if (p == spurt->n_phone) return spurt->pst_htsc;
  QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? r->htsc : nullptr;
}

void **QNDR_spurt_phone_hycost(QNDR_spurt *spurt, int32_t p) {
  if (!spurt) return nullptr;
  if (p == -1) return spurt->pre_hycost;
  if (p == spurt->n_phone) return spurt->pst_hycost;
  QNDR_spurt_phone_rec *r = at(spurt, p);
  return r ? r->hycost : nullptr;
}

// The result says whether the phone exists, not whether the value was stored: a setter whose body
// declines still returns 1.
#define QN_PHONE_SET(name, body) \
  int name(QNDR_spurt *spurt, int32_t p, float value) { \
    QNDR_spurt_phone_rec *r = at(spurt, p); \
    if (!r) return 0; \
    body; \
    return 1; \
  }

// The plain target setters round the value and leave a target marked as given untouched; one
// f0_given flag guards both F0 halves. The forceset variants ignore the flags and store the value
// as passed, and so do the usel, mod, voc and dsp setters below them.
QN_PHONE_SET(QNDR_spurt_phone_set_dur, if (!r->tgt.dur_given) r->tgt.dur = QNGEN_roundf(3, value))
QN_PHONE_SET(QNDR_spurt_phone_set_f0h1, if (!r->tgt.f0_given) r->tgt.f0h1 = QNGEN_roundf(3, value))
QN_PHONE_SET(QNDR_spurt_phone_set_f0h2, if (!r->tgt.f0_given) r->tgt.f0h2 = QNGEN_roundf(3, value))
QN_PHONE_SET(QNDR_spurt_phone_set_lognrg,
             if (!r->tgt.nrg_given) r->tgt.lognrg = QNGEN_roundf(3, value))
QN_PHONE_SET(QNDR_spurt_phone_forceset_dur, r->tgt.dur = value)
QN_PHONE_SET(QNDR_spurt_phone_forceset_f0h1, r->tgt.f0h1 = value)
QN_PHONE_SET(QNDR_spurt_phone_forceset_f0h2, r->tgt.f0h2 = value)
QN_PHONE_SET(QNDR_spurt_phone_forceset_lognrg, r->tgt.lognrg = value)
QN_PHONE_SET(QNDR_spurt_phone_set_usel_f0h1, r->usel_f0h1 = value)
QN_PHONE_SET(QNDR_spurt_phone_set_usel_f0h2, r->usel_f0h2 = value)
QN_PHONE_SET(QNDR_spurt_phone_set_usel_lognrg, r->usel_lognrg = value)
QN_PHONE_SET(QNDR_spurt_phone_set_mod_f0h1, r->mod.f0h1 = value)
QN_PHONE_SET(QNDR_spurt_phone_set_mod_f0h2, r->mod.f0h2 = value)
QN_PHONE_SET(QNDR_spurt_phone_set_mod_lognrg, r->mod.lognrg = value)
QN_PHONE_SET(QNDR_spurt_phone_set_voc_f0h1, r->voc.f0h1 = value)
QN_PHONE_SET(QNDR_spurt_phone_set_voc_f0h2, r->voc.f0h2 = value)
QN_PHONE_SET(QNDR_spurt_phone_set_dsp_f0h1, r->dsp.f0h1 = value)
QN_PHONE_SET(QNDR_spurt_phone_set_dsp_f0h2, r->dsp.f0h2 = value)
QN_PHONE_SET(QNDR_spurt_phone_set_dsp_f0mult, r->dsp.f0mult = value)
QN_PHONE_SET(QNDR_spurt_phone_set_dsp_lognrg, r->dsp.lognrg = value)

#undef QN_PHONE_SET

void QNDR_spurt_phone_set_dsp_done(QNDR_spurt *spurt, int32_t p) {
  // Only records that the work is done. The phone's progress moves on at the next
  // QNDR_spurt_update_dsp_status.
  if (QNDR_spurt_phone_rec *r = at(spurt, p)) r->dsp_status = 2;
}

void QNDR_spurt_set_phone_pmod_status(QNDR_spurt *spurt, int32_t p, int32_t value) {
  if (QNDR_spurt_phone_rec *r = at(spurt, p)) r->dsp_status = value;
}

void QNDR_spurt_set_phone_progress(QNDR_spurt *spurt, int32_t p, int32_t value) {
  if (QNDR_spurt_phone_rec *r = at(spurt, p)) r->progress = value;
}

void QNDR_spurt_set_spurtusel(QNDR_spurt *spurt, const QNTP_floatarray *dur,
                              const QNTP_floatarray *f0h1, const QNTP_floatarray *f0h2) {
  // Durations are stored on their own, but F0 is taken only when both halves are supplied, so one
  // half is never replaced without the other.
  QNDR_spurt_set_durusel(spurt, dur);
  if (f0h1 && f0h2) QNDR_spurt_set_f0usel(spurt, f0h1, f0h2);
}

// Changes the recorded duration only; the phone's length and position stay as they are, unlike
// with QNDR_spurt_set_phone_usel_dur.
void QNDR_spurt_set_durusel(QNDR_spurt *spurt, const QNTP_floatarray *dur) {
  each_entry(spurt, dur, [](QNDR_spurt_phone_rec *r, float v) { r->usel_dur = v; });
}

void QNDR_spurt_set_f0usel(QNDR_spurt *spurt, const QNTP_floatarray *f0h1,
                           const QNTP_floatarray *f0h2) {
  each_entry(spurt, f0h1, [](QNDR_spurt_phone_rec *r, float v) { r->usel_f0h1 = v; });
  each_entry(spurt, f0h2, [](QNDR_spurt_phone_rec *r, float v) { r->usel_f0h2 = v; });
}

void QNDR_spurt_set_nrgusel(QNDR_spurt *spurt, const QNTP_floatarray *nrg) {
  each_entry(spurt, nrg, [](QNDR_spurt_phone_rec *r, float v) { r->usel_lognrg = v; });
}

// Overwrites targets marked as given as well. Each array is optional, since a null one is skipped.
void QNDR_spurt_forceset_spurttgt(QNDR_spurt *spurt, const QNTP_floatarray *dur,
                                  const QNTP_floatarray *f0h1, const QNTP_floatarray *f0h2) {
  each_entry(spurt, dur, [](QNDR_spurt_phone_rec *r, float v) { r->tgt.dur = v; });
  each_entry(spurt, f0h1, [](QNDR_spurt_phone_rec *r, float v) { r->tgt.f0h1 = v; });
  each_entry(spurt, f0h2, [](QNDR_spurt_phone_rec *r, float v) { r->tgt.f0h2 = v; });
}

// Respects the given flags phone by phone, so an array can fill the gaps between targets that were
// set beforehand. Values are not rounded here, unlike in the setters for a single phone.
void QNDR_spurt_set_spurttgt(QNDR_spurt *spurt, const QNTP_floatarray *dur,
                             const QNTP_floatarray *f0h1, const QNTP_floatarray *f0h2) {
  each_entry(spurt, dur, [](QNDR_spurt_phone_rec *r, float v) {
    if (!r->tgt.dur_given) r->tgt.dur = v;
  });
  each_entry(spurt, f0h1, [](QNDR_spurt_phone_rec *r, float v) {
    if (!r->tgt.f0_given) r->tgt.f0h1 = v;
  });
  each_entry(spurt, f0h2, [](QNDR_spurt_phone_rec *r, float v) {
    if (!r->tgt.f0_given) r->tgt.f0h2 = v;
  });
}

void QNDR_spurt_update_phone_timing(QNDR_spurt *spurt) {
  if (!spurt) return;
  // Starts from the largest possible reach because the old value may be out of date; the last loop
  // lowers it to the last phone with a length.
  spurt->timed_end = spurt->n_phone;
  // Without an early stop: every phone is written from its length.
  int64_t pos = static_cast<int64_t>(static_cast<double>(spurt->pre_pau) * spurt->srate);
  for (int32_t q = 0; q < spurt->n_phone; ++q) {
    QNDR_spurt_phone_rec *r = &spurt->phones[q];
    if (r->len == 0) {
      no_span(r);
      continue;
    }
    set_span(spurt, r, pos);
    pos += r->len;
  }
  while (spurt->timed_end > 0 && spurt->phones[spurt->timed_end - 1].len == 0) --spurt->timed_end;
}

int QNDR_spurt_update_phone_len(QNDR_spurt *spurt, int32_t p, int32_t h1len, int32_t len) {
  return set_len(spurt, p, h1len, len, false);
}

int QNDR_spurt_set_phone_usel_len(QNDR_spurt *spurt, int32_t p, int32_t h1len, int32_t len) {
  return set_len(spurt, p, h1len, len, true);
}

int QNDR_spurt_set_phone_usel_dur(QNDR_spurt *spurt, int32_t p, float h1dur, float dur) {
  // The rate is read by samples_of before set_len makes its own null check, so the spurt has to be
  // tested here.
  if (!spurt) return 0;
  return set_len(spurt, p, samples_of(spurt, h1dur), samples_of(spurt, dur), true);
}

int QNDR_spurt_update_phone_dur(QNDR_spurt *spurt, int32_t p, float h1dur, float dur) {
  if (!spurt) return 0;
  return set_len(spurt, p, samples_of(spurt, h1dur), samples_of(spurt, dur), false);
}

// Unlike set_len, this keeps the phone's start, scales the first half in proportion and shifts the
// later phones by the difference instead of laying them out again.
void QNDR_spurt_update_phone_samples(QNDR_spurt *spurt, int32_t p, int32_t len) {
  QNDR_spurt_phone_rec *r = at(spurt, p);
  // An equal length must return here, or the first half would be recomputed and could lose a
  // sample to truncation.
  if (!r || len < 0 || len == r->len) return;
  int64_t d = static_cast<int64_t>(len) - r->len;
  // Uses the old durations, so it must run before they are overwritten below. A phone of 0.5 s
  // with a first half of 0.125 s that gets 4000 samples has 0.125 * 4000 / 0.5 = 1000 in its first
  // half. Without an old duration the split is even.
  int32_t h1 = r->dur != 0.0f ? static_cast<int32_t>(r->h1dur * static_cast<float>(len) / r->dur)
                              : len / 2;
  r->h1len = h1;
  r->len = len;
  r->dur = seconds(spurt, len);
  r->h1dur = seconds(spurt, h1);
  if (r->start_sample < 0) {
    // A phone without a place yet (it had no length) starts where the phones before it end; an
    // end counted from the -1 of "no start" would be no position at all.
    set_span(spurt, r, start_of(spurt, p));
  } else {
    r->end_sample = static_cast<int32_t>(static_cast<int64_t>(r->start_sample) + len - 1);
    r->end = seconds(spurt, r->end_sample);
  }
  if (len != 0 && p + 1 > spurt->timed_end) spurt->timed_end = p + 1;
  for (int32_t q = p + 1; q < spurt->n_phone; ++q) {
    QNDR_spurt_phone_rec *n = &spurt->phones[q];
    // -1 marks a phone without a place; adding the difference would turn that mark into a false
    // position.
    if (n->start_sample == 0 || n->start_sample == -1) continue;
    n->start_sample = static_cast<int32_t>(n->start_sample + d);
    n->end_sample = static_cast<int32_t>(n->end_sample + d);
    n->start = seconds(spurt, n->start_sample);
    n->end = seconds(spurt, n->end_sample);
  }
}

// Handles only phones that have their audio. One whose processing is done (2) becomes modified;
// one still undecided (-1) is set to 1 if its dsp values or reverb ask for something, and
// otherwise stays as it is. The return value is the number of phones, not of changes.
int32_t QNDR_spurt_update_dsp_status(QNDR_spurt *spurt) {
  if (!spurt) return 0;
  for (int32_t p = 0; p < spurt->n_phone; ++p) {
    QNDR_spurt_phone_rec *r = &spurt->phones[p];
    if (r->progress != QNDR_PHONE_AUDIO) continue;
    if (r->dsp_status == 2) {
      r->progress = QNDR_PHONE_MODIFIED;
    } else if (r->dsp_status == -1) {
      if (nonzero(r->dsp.dur) || nonzero(r->dsp.f0h1) || nonzero(r->dsp.f0h2) ||
          nonzero(r->dsp.lognrg) || nonzero(r->reverb))
        r->dsp_status = 1;
    }
  }
  return spurt->n_phone;
}

// Can be called again as more phones are delivered: it finds where the last call stopped and
// appends from there, so items stay in phone order.
void QNDR_spurt_update_abuf_trans(QNDR_spurt *spurt, QNDR_abuf *buffer) {
  if (!spurt || !buffer) return;
  // The marks come from an optional hook, and without it only word and phone items are written.
  // The calls below pass place 0 with word -1 for the opening and place 2 for the end of a word.
  auto marks = [&](int32_t place, int32_t word, float time) {
    if (spurt->parts && spurt->parts->add_trans_mark_sil)
      spurt->parts->add_trans_mark_sil(spurt, buffer, place, word, time);
  };
  const int32_t n = spurt->n_phone;
  const int32_t last_word = spurt->n_word > 0 ? spurt->n_word - 1 : 0;
  if (n == 0) {
    if (QNDR_abuf_trans_sz(buffer) == 0) marks(0, -1, 0.0f);
    marks(2, last_word, 0.0f);
    return;
  }
  // Until phone 0 is delivered nothing is written, not even the opening mark.
  if (spurt->phones[0].progress != QNDR_PHONE_DELIVERED) return;
  int32_t start = 0;
  if (QNDR_abuf_trans_sz(buffer) == 0) {
    marks(0, -1, 0.0f);
  } else {
    // The first phone without its item; the walk that finds every phone written goes straight
    // to the final marks, one that meets a phone not yet delivered adds nothing.
    while (start < n && QNDR_abuf_trans_pidx2idx(buffer, start) >= 0) {
      // With items for phones 0 to 2 and phone 3 not delivered, the walk returns at start = 2.
      // Once phone 3 is delivered, it ends at start = 3, where appending resumes.
      if (start + 1 < n && spurt->phones[start + 1].progress != QNDR_PHONE_DELIVERED) return;
      ++start;
    }
  }
  int32_t p = start;
  // Stops at the first phone not yet delivered, even if later ones are ready, so that no gap
  // arises for a later call to miss.
  for (; p < n && spurt->phones[p].progress == QNDR_PHONE_DELIVERED; ++p) {
    const QNDR_spurt_phone_rec *r = &spurt->phones[p];
    const int32_t w = r->word;
    const QNDR_spurt_word_rec *wr = word_at(spurt, w);
    // A word is written just before its first phone, as an item that starts and ends on the same
    // sample. The mark that closes the previous word takes the same start time; word 0 has none
    // before it.
    if (wr && wr->ph_first == p) {
      if (w > 0) marks(2, w - 1, r->start);
      const char *word = QNDR_spurt_word(spurt, w);
      QNDR_abuf_trans_append_sample_startend(buffer, word, -1, r->start_sample, r->start_sample,
                                             QNDR_ABUF_TRANS_TYPE_WORD);
    }
    if (QNDR_abuf_trans_pidx2idx(buffer, p) >= 0) continue;
    // Dictionary index 0 is written as "sil" without a lookup, and a phone without a name as "_",
    // so an item's name is never empty.
    const char *name = r->pid == 0 ? "sil" : QNDR_spurt_phone(spurt, p);
    if (!*name) name = "_";
    const int32_t i = QNDR_abuf_trans_append_sample_startend(buffer, name, -1, r->start_sample,
                                                             r->end_sample, QNDR_ABUF_TRANS_TYPE_PHONE);
    QNDR_abuf_trans *item = QNDR_abuf_get_trans(buffer, i);
    if (!item) continue;
    item->pidx = p;
    item->sylval = static_cast<uint32_t>(r->sylpos);
    // Only the low byte of the stress counts, and only a nucleus with a value from 0 to 9 gets a
    // digit: 1 becomes the character '1'. Other items keep the stress they were created with.
    const int32_t digit = r->stress & 0xff;
    if (r->sylpos == 1 && digit >= 0 && digit <= 9) item->stress = static_cast<char>('0' + digit);
  }
  // Reached with p == n only when every phone is delivered, so the last word is not closed early.
  // The time is start plus length, not the stored end of the last sample.
  if (p == n) marks(2, last_word, QNDR_spurt_phone_end(spurt, n - 1));
}

void QNDR_spurt_set_abuf_trans(QNDR_spurt *spurt, QNDR_abuf *buffer) {
  if (!spurt || !buffer) return;
  // Emptying the buffer first makes the update take its opening branch and write all delivered
  // phones again from phone 0.
  QNDR_abuf_trans_clear(buffer);
  QNDR_spurt_update_abuf_trans(spurt, buffer);
}

// Zero means nothing was asked, so a group counts as soon as one of the four values differs from
// zero; a null group has no instructions.
int QNDR_pros_has_instructions(const QNDR_pros_group *group) {
  if (!group) return 0;
  return nonzero(group->dur) || nonzero(group->f0h1) || nonzero(group->f0h2) ||
         nonzero(group->lognrg);
}

}  // extern "C"
