/*
 * Builds, reads and writes letter-to-sound models, and holds the growable search record with two
 * passes over its result text. Built and image models share one struct, and mode decides whether
 * the three maps are freed, since those of an image model point into the caller's bytes. Text
 * enters the record through lts_append. QNDR_lts_regularise then drops repeated phones in place,
 * while QNDR_lts_restress splits the text into bounds, lists the stressed phones in marks,
 * rewrites their digits group by group and rebuilds the text through scratch. The sections that
 * QNDR_lts_fill_data writes must keep the order in which QNDR_lts_new_const reads them.
 */
#include "voice/qndr_lts.h"

#include <string.h>

#include <array>

#include "foundation/qntp_char.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"
#include "voice/qndr_image_internal.h"
#include "voice/qndr_lts_internal.h"

namespace {

const char kFragName[] = "frag";
const uint32_t kHeadWords = 4;  // maximum fragment length, C, B, S
const uint32_t kPatternBytes = 4 * QNDR_LTS_PATTERN_FIELDS;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

QNTP_dict *model_dict(int32_t hint) {
  QNTP_dict *d = QNTP_dict_new_empty(hint > 0 ? hint : 1);
  QNTP_dict_set_loc(d, 1);
  return d;
}

// Asks for at least one byte, so that a null map means failure even for a count of 0. The zeroing
// is left to QNTP_malloc.
char *zeroed_map(uint64_t bytes) {
  return static_cast<char *>(QNTP_malloc(static_cast<size_t>(bytes ? bytes : 1)));
}

// The four dictionaries in image order.
std::array<QNTP_dict *, 4> dicts_of(const QNDR_lts *m) {
  return {m->backoff, m->stress_pats, m->phone_cats, m->stress_cats};
}

// The words of the three arrays without their counts, summed in 64 bits as each count may use all
// 32. C = 3, B = 2 and S = 1 give 3 + 2 + 5 = 10.
uint64_t map_words(const QNDR_lts *m) {
  return static_cast<uint64_t>(m->no_cats) + m->no_backoff +
         static_cast<uint64_t>(QNDR_LTS_PATTERN_FIELDS) * m->no_pats;
}

// The stress category name of phone category id c, or NULL when c has none.
const char *stress_name(const QNDR_lts *m, int32_t c) {
  // Ids start at 1, so id c is at entry c - 1 and a stored 0 means no category. Ids out of range
  // are refused here, which lets callers pass on a dictionary lookup's result untested.
  if (c < 1 || static_cast<uint32_t>(c) > m->no_cats) return nullptr;
  uint32_t s = QNDR_lexicon_u32(m->cat_map, static_cast<uint32_t>(c) - 1);
  if (s < 1 || s > 0x7FFFFFFFu) return nullptr;
  const char *name = QNTP_dict_lookup_index(m->stress_cats, static_cast<int32_t>(s));
  return name && *name ? name : nullptr;
}

// The phones of the result as (start, length) pairs in the search's bounds space; the count, or
// -1 when memory runs out.
int32_t tokenise(QNDR_lts_search *s) {
  // For "h e0 l" the pairs are (0, 1), (2, 2) and (5, 1). They are offsets into the result, so
  // they hold only until its phones move.
  int32_t n = 0;
  int32_t i = 0;
  while (i < s->len) {
    while (i < s->len && QNTP_is_whitespace(s->result[i])) ++i;
    if (i >= s->len) break;
    int32_t start = i;
    while (i < s->len && !QNTP_is_whitespace(s->result[i])) ++i;
    if (!qn::voice::lts_grow(&s->bounds, &s->bounds_cap, 2 * (static_cast<int64_t>(n) + 1),
                             QNDR_LTS_RESULT_STEP))
      return -1;
    s->bounds[2 * n] = start;
    s->bounds[2 * n + 1] = i - start;
    ++n;
  }
  return n;
}

// The stress digit of phone k (its last byte).
char *digit_of(QNDR_lts_search *s, int32_t k) {
  // A phone has at least one byte, so the last one exists, but it need not be a digit:
  // QNDR_lts_restress tests it before putting the phone in marks.
  return s->result + s->bounds[2 * k] + s->bounds[2 * k + 1] - 1;
}

// Two phones are equal when they agree over the length of the longer one; a position at which
// both hold a digit ends the comparison as equal, so a stress digit alone never keeps a repeat.
bool same_phone(const char *a, int32_t alen, const char *b, int32_t blen) {
  int32_t n = alen > blen ? alen : blen;
  for (int32_t i = 0; i < n; ++i) {
    // The shorter phone reads as NUL past its end, so "e" and "e1" differ at the second position,
    // while "e0" and "e1" meet digit against digit there and are equal.
    char ca = i < alen ? a[i] : '\0';
    char cb = i < blen ? b[i] : '\0';
    if (is_digit(ca) && is_digit(cb)) return true;
    if (ca != cb) return false;
  }
  return true;
}

// The group sizes of m stressed phones: 1 alone; pairs; pairs and a last three for an odd count.
int32_t group_size(int32_t m, int32_t first) {
  // Five stressed phones give 2 at first = 0 and, with three left at first = 2, a group of 3. The
  // sizes therefore add up to exactly m.
  if (m == 1) return 1;
  if (m % 2 == 1 && m - first == 3) return 3;
  return 2;
}

// Step 2 of re-stressing for the stressed phones [g, g + size) of the marks.
void stress_group(const QNDR_lts *m, QNDR_lts_search *s, int32_t g, int32_t size) {
  char key[QNDR_LTS_RESTRESS_KEY + 1];
  int32_t klen = 0;
  bool fits = true;
  for (int32_t j = 0; j < size; ++j) {
    int32_t k = s->marks[g + j];
    const char *phone = s->result + s->bounds[2 * k];
    // The length leaves out the stress digit, so the category is that of the bare phone.
    int32_t c = QNTP_dict_lookup_word(m->phone_cats, phone, s->bounds[2 * k + 1] - 1);
    const char *name = stress_name(m, c);
    // A phone without a category adds nothing to the key but still gets a digit below.
    if (!name) continue;
    int32_t nlen = QNTP_strlen(name);
    // The key holds six characters: a longer one can name no pattern.
    if (klen + nlen > QNDR_LTS_RESTRESS_KEY) {
      fits = false;
      break;
    }
    memcpy(key + klen, name, static_cast<size_t>(nlen));
    klen += nlen;
  }
  key[klen] = '\0';
  // A key cut short by the limit is not looked up, as its beginning alone could match a pattern
  // meant for other phones. An empty key is not looked up either.
  int32_t p = fits && klen > 0 ? QNTP_dict_lookup_word(m->stress_pats, key, klen) : 0;
  bool pattern = p >= 1 && static_cast<uint32_t>(p) <= m->no_pats;
  for (int32_t j = 0; j < size; ++j) {
    char digit = j == 0 ? '1' : '2';
    if (pattern) {
      // Pattern p starts at word (p - 1) * 5 and its first word is skipped: p = 2 and j = 1 give 5
      // + 1 + 1 = 7. A group has at most three phones, so j stays within the three stress words.
      uint32_t at = static_cast<uint32_t>(p - 1) * QNDR_LTS_PATTERN_FIELDS + 1 + static_cast<uint32_t>(j);
      uint32_t v = QNDR_lexicon_u32(m->pats, at);
      // Any stored value other than 1 or 2 is written as "0", so the phone keeps a digit in any
      // case.
      digit = v == 1 ? '1' : v == 2 ? '2' : '0';
    }
    *digit_of(s, s->marks[g + j]) = digit;
  }
}

}  // namespace

namespace qn::voice {

bool lts_append(QNDR_lts_search *s, const char *text, int32_t len) {
  if (len <= 0) return true;
  // Text that starts with "1" is joined without a blank, so the digit lands on the phone before
  // it: "e" and then "1" give "e1", while "e" and then "t" give "e t".
  bool blank = s->len > 0 && text[0] != '1';
  // Room for the old text, the new text, the blank if there is one, and the NUL, added in 64 bits
  // so that the sum cannot overflow.
  int64_t need = static_cast<int64_t>(s->len) + len + (blank ? 1 : 0) + 1;
  if (!lts_grow(&s->result, &s->cap, need, QNDR_LTS_RESULT_STEP)) return false;
  if (blank) s->result[s->len++] = ' ';
  memcpy(s->result + s->len, text, static_cast<size_t>(len));
  s->len += len;
  s->result[s->len] = '\0';
  return true;
}

}  // namespace qn::voice

extern "C" {

QNDR_lts *QNDR_lts_new_empty(int32_t no_backoff, int32_t no_pats, int32_t no_cats,
                             int32_t max_frag) {
  if (no_backoff < 0 || no_pats < 0 || no_cats < 0) return nullptr;
  QNDR_lts *m = static_cast<QNDR_lts *>(QNTP_malloc(sizeof(QNDR_lts)));
  if (!m) return nullptr;
  // Set before the maps are allocated, because QNDR_lts_delete reads it to decide whether to free
  // them.
  m->mode = QNDR_LTS_BUILT;
  m->max_frag = max_frag > QNDR_LTS_MAX_FRAGMENT ? QNDR_LTS_MAX_FRAGMENT : max_frag;
  m->no_backoff = static_cast<uint32_t>(no_backoff);
  m->no_pats = static_cast<uint32_t>(no_pats);
  m->no_cats = static_cast<uint32_t>(no_cats);
  m->backoff = model_dict(no_backoff);
  m->stress_pats = model_dict(no_pats);
  m->phone_cats = model_dict(no_cats);
  m->stress_cats = model_dict(no_cats);
  m->frag = QNDR_lexicon_new_system(kFragName, -1);
  m->cat_map = zeroed_map(4u * static_cast<uint64_t>(m->no_cats));
  m->backoff_map = zeroed_map(4u * static_cast<uint64_t>(m->no_backoff));
  m->pats = zeroed_map(static_cast<uint64_t>(kPatternBytes) * m->no_pats);
  // One test covers all the allocations, so QNDR_lts_delete may receive a model with some members
  // still null.
  if (!m->backoff || !m->stress_pats || !m->phone_cats || !m->stress_cats || !m->frag ||
      !m->cat_map || !m->backoff_map || !m->pats) {
    QNDR_lts_delete(m);
    return nullptr;
  }
  return m;
}

QNDR_lts *QNDR_lts_new_const(const char *image, uint64_t size) {
  if (!image) return nullptr;
  QNDR_lts *m = static_cast<QNDR_lts *>(QNTP_malloc(sizeof(QNDR_lts)));
  if (!m) return nullptr;
  // With this mode a failure further down does not free map pointers that lie inside the image.
  m->mode = QNDR_LTS_IMAGE;
  qn::voice::ImageCursor c(image, size);
  uint32_t max_frag;
  const char *p;
  // Each step runs only if the ones before it succeeded, so the cursor moves through the sections
  // in image order and p is used only after a successful read.
  bool ok = c.u32(&max_frag) && c.u32(&m->no_cats) && c.take_array(m->no_cats, 4, &p);
  if (ok) m->cat_map = const_cast<char *>(p);
  ok = ok && c.u32(&m->no_backoff) && c.take_array(m->no_backoff, 4, &p);
  if (ok) m->backoff_map = const_cast<char *>(p);
  ok = ok && c.u32(&m->no_pats) && c.take_array(m->no_pats, kPatternBytes, &p);
  if (ok) m->pats = const_cast<char *>(p);
  ok = ok && (m->backoff = c.dict()) && (m->stress_pats = c.dict()) &&
       (m->phone_cats = c.dict()) && (m->stress_cats = c.dict());
  // The lexicon comes last and is given all the bytes that remain.
  ok = ok && (m->frag = QNDR_lexicon_new_const(c.here(), c.left()));
  if (!ok) {
    QNDR_lts_delete(m);
    return nullptr;
  }
  int32_t stored = static_cast<int32_t>(max_frag);
  m->max_frag = stored > QNDR_LTS_MAX_FRAGMENT ? QNDR_LTS_MAX_FRAGMENT : stored;
  return m;
}

void QNDR_lts_delete(QNDR_lts *model) {
  if (!model) return;
  for (QNTP_dict *d : dicts_of(model)) QNTP_dict_delete(d);
  QNDR_lexicon_delete(model->frag);
  if (model->mode == QNDR_LTS_BUILT) {
    QNTP_free(model->cat_map);
    QNTP_free(model->backoff_map);
    QNTP_free(model->pats);
  }
  QNTP_free(model);
}

uint64_t QNDR_lts_data_sz(const QNDR_lts *model) {
  if (!model) return 0;
  // Four head words and the maps at 4 bytes each: with C = 3, B = 2 and S = 1 that is 4 * (4 + 10)
  // = 56 bytes before the dictionaries.
  uint64_t sz = 4u * (kHeadWords + map_words(model));
  for (QNTP_dict *x : dicts_of(model)) sz += QNTP_dict_data_sz(x);
  return sz + QNDR_lexicon_data_sz(model->frag);
}

uint32_t QNDR_lts_desc_sz(const QNDR_lts *model) {
  if (!model) return 0;
  // A single pair covers the head words and the maps, as they are one unbroken run of 32-bit
  // integers.
  uint32_t n = 1;
  for (QNTP_dict *x : dicts_of(model)) n += QNTP_dict_desc_sz(x);
  return n + QNDR_lexicon_desc_sz(model->frag);
}

uint32_t *QNDR_lts_fill_desc(const QNDR_lts *model, uint32_t *out) {
  if (!model || !out) return out;
  *out++ = static_cast<uint32_t>(kHeadWords + map_words(model));
  *out++ = QNTP_IMAGEDESC_INT32;
  for (QNTP_dict *x : dicts_of(model)) out = QNTP_dict_fill_desc(x, out);
  return QNDR_lexicon_fill_desc(model->frag, out);
}

char *QNDR_lts_fill_data(const QNDR_lts *model, char *out) {
  if (!model || !out) return out;
  out = qn::io::put_u32(out, static_cast<uint32_t>(model->max_frag), 0);
  out = qn::io::put_u32(out, model->no_cats, 0);
  // The maps are held in image form in both modes, so they are copied as bytes without converting
  // the entries.
  memcpy(out, model->cat_map, 4u * static_cast<size_t>(model->no_cats));
  out += 4u * static_cast<size_t>(model->no_cats);
  out = qn::io::put_u32(out, model->no_backoff, 0);
  memcpy(out, model->backoff_map, 4u * static_cast<size_t>(model->no_backoff));
  out += 4u * static_cast<size_t>(model->no_backoff);
  out = qn::io::put_u32(out, model->no_pats, 0);
  memcpy(out, model->pats, static_cast<size_t>(kPatternBytes) * model->no_pats);
  out += static_cast<size_t>(kPatternBytes) * model->no_pats;
  for (QNTP_dict *x : dicts_of(model)) out = QNTP_dict_fill_data(x, out);
  return QNDR_lexicon_fill_data(model->frag, out);
}

QNDR_lts_search *QNDR_lts_search_new(int32_t log) {
  QNDR_lts_search *s = static_cast<QNDR_lts_search *>(QNTP_malloc(sizeof(QNDR_lts_search)));
  if (!s) return nullptr;
  s->min_lex = QNDR_LTS_MIN_LEXICON;
  bool ok = qn::voice::lts_grow(&s->result, &s->cap, 1, QNDR_LTS_RESULT_STEP);
  if (ok && log) ok = (s->log = QNDR_buf_new(QNDR_LTS_LOG_SIZE, -1)) != nullptr;
  if (!ok) {
    QNDR_lts_search_delete(s);
    return nullptr;
  }
  return s;
}

// The buffers keep their capacity, so the next word can reuse them.
void QNDR_lts_search_reset(QNDR_lts_search *search) {
  if (!search) return;
  search->len = 0;
  if (search->result) search->result[0] = '\0';
  QNDR_buf_clear(search->log);
}

void QNDR_lts_search_delete(QNDR_lts_search *search) {
  if (!search) return;
  QNDR_buf_delete(search->log);
  QNTP_free(search->result);
  QNTP_free(search->bounds);
  QNTP_free(search->marks);
  QNTP_free(search->pending);
  QNTP_free(search->scratch);
  QNTP_free(search);
}

const char *QNDR_lts_search_result(const QNDR_lts_search *search) {
  return search && search->result ? search->result : QNTP_EMPTY_STRING;
}

const char *QNDR_lts_regularise(const QNDR_voice *voice, const char *name, int32_t length,
                                QNDR_lts_search *search) {
  // The model only has to exist: nothing in it is read by this pass.
  if (!search || !search->result || !qn::voice::lts_select(voice, name, length)) return nullptr;
  char *r = search->result;
  // kept is the offset of the last kept phone in the rewritten text, with -1 meaning none yet.
  int32_t out = 0, kept = -1, kept_len = 0;
  int32_t i = 0;
  // Phones move left only, so the result is rewritten in place.
  while (i < search->len) {
    while (i < search->len && QNTP_is_whitespace(r[i])) ++i;
    if (i >= search->len) break;
    int32_t start = i;
    while (i < search->len && !QNTP_is_whitespace(r[i])) ++i;
    int32_t len = i - start;
    // The comparison is with the last phone kept, not the last one read, so a run shrinks to its
    // first member: "e0 e1 t" becomes "e0 t".
    if (kept >= 0 && same_phone(r + kept, kept_len, r + start, len)) continue;
    if (out > 0) r[out++] = ' ';
    // The two ranges overlap when a phone moves left by less than its length, hence memmove.
    memmove(r + out, r + start, static_cast<size_t>(len));
    kept = out;
    kept_len = len;
    out += len;
  }
  r[out] = '\0';
  search->len = out;
  return r;
}

const char *QNDR_lts_restress(const QNDR_voice *voice, const char *name, int32_t length,
                              QNDR_lts_search *search) {
  const QNDR_lts *m = qn::voice::lts_select(voice, name, length);
  if (!search || !search->result || !m) return nullptr;
  int32_t n = tokenise(search);
  // One entry more than there are phones, so an empty result still asks for a nonzero size.
  if (n < 0 || !qn::voice::lts_grow(&search->marks, &search->marks_cap,
                                    static_cast<int64_t>(n) + 1, QNDR_LTS_RESULT_STEP))
    return nullptr;
  int32_t stressed = 0;
  // marks holds phone numbers, not byte offsets; digit_of turns them into positions through
  // bounds.
  for (int32_t k = 0; k < n; ++k)
    if (is_digit(*digit_of(search, k))) search->marks[stressed++] = k;

  for (int32_t g = 0; g < stressed;) {
    int32_t size = group_size(stressed, g);
    stress_group(m, search, g, size);
    g += size;
  }
  // A "1" right after a "1" that kept its value is weakened, so that no two primaries meet.
  char prev = '\0';
  bool prev_changed = false;
  // Working from the left, digits 1 1 1 1 become 1 2 1 2: the second is weakened, the third then
  // follows a "2" and stays, and the fourth follows an unchanged "1".
  for (int32_t j = 0; j < stressed; ++j) {
    char *d = digit_of(search, search->marks[j]);
    bool changed = *d == '1' && prev == '1' && !prev_changed;
    if (changed) *d = '2';
    prev = *d;
    prev_changed = changed;
  }
  // Phones whose stress category names a replacement become that name.
  int32_t out = 0;
  for (int32_t k = 0; k < n; ++k) {
    const char *text = search->result + search->bounds[2 * k];
    int32_t len = search->bounds[2 * k + 1];
    // This lookup includes the digit just assigned, unlike the one in stress_group, so it must
    // come after all digits are final.
    const char *cat = stress_name(m, QNTP_dict_lookup_word(m->phone_cats, text, len));
    if (cat && cat[0] != '_') {
      text = cat;
      len = QNTP_strlen(cat);
    }
    // The new text is built apart from the result because a replacement may be longer than its
    // phone and would overwrite phones not read yet. text points into the result or a dictionary,
    // so growing scratch does not disturb it.
    if (!qn::voice::lts_grow(&search->scratch, &search->scratch_cap,
                             static_cast<int64_t>(out) + len + 2, QNDR_LTS_RESULT_STEP))
      return nullptr;
    if (out > 0) search->scratch[out++] = ' ';
    memcpy(search->scratch + out, text, static_cast<size_t>(len));
    out += len;
  }
  // The result may grow only now, when no phone is read through bounds any more.
  if (!qn::voice::lts_grow(&search->result, &search->cap, static_cast<int64_t>(out) + 1,
                           QNDR_LTS_RESULT_STEP))
    return nullptr;
  // Without phones the loop never asked for scratch, which may still be null, so the copy is
  // skipped.
  if (out > 0) memcpy(search->result, search->scratch, static_cast<size_t>(out));
  search->result[out] = '\0';
  search->len = out;
  return search->result;
}

}  // extern "C"
