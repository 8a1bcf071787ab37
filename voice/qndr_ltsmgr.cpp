/*
 * Keeps a voice's named letter-to-sound models, fills them entry by entry, reads and writes them
 * as one image, and turns words into phones. The building calls find their model through
 * building_model and store each value in the row given by a dictionary id, so ids and rows must
 * stay in step. A search resets its record, lets Solver strip fragments from both ends of the word
 * until it is used up or backoff takes the remainder, then regularises and restresses the text.
 * Solver works in buffers held by the search record, so one record can serve one search at a time.
 */
#include "voice/qndr_ltsmgr.h"

#include <string.h>

#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"
#include "foundation/qntp_utf8.h"
#include "voice/qndr_error.h"
#include "voice/qndr_image_internal.h"
#include "voice/qndr_lexmgr.h"
#include "voice/qndr_lts_internal.h"

namespace {

// This message is logged alone and carries its own newline; the ones ending in a colon go through
// log_item, which adds the item and the newline.
const char kMaxModels[] = "Lts: Maximum lts systems added\n";
const char kNotFound[] = "Lts: lts not found: ";
const char kBackoffFull[] = "Lts: letter backoff full, have not added: ";
const char kFragTooLong[] = "Lts: fragment too long: ";
const char kPatsFull[] = "Lts: stress patterns full, have not added: ";
const char kPatCount[] = "Lts: stress pattern 1-3 only valid: ";
const char kPatDigit[] = "Lts: stress pattern '1'/'0' only valid: ";
const char kCatsFull[] = "Lts: phone/stress categories full, have not added: ";
const char kFragKind[] = "default";
const char kLetterKind[] = "letter";
// Room for a fragment key: the longest fragment scored (30 characters of up to six bytes), two
// contexts and two separators. Longer keys cannot be stored (keys are at most 30 bytes).
const int32_t kKeyRoom = 256;

// A null text counts as length 0 whatever length says, so the result can be used with the pointer
// without a further check.
int32_t len_of(const char *text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? QNTP_strlen(text) : length;
}

// The item may come with a length and no NUL, so it is copied into a string before it goes to the
// log as C text.
void log_item(QNDR_voice *voice, const char *message, const char *item, int32_t length) {
  std::string text(item ? item : "", static_cast<size_t>(len_of(item, length)));
  QNDR_error_log3(voice->errbuf, message, text.c_str(), "\n");
}

// The built model a building operation works on, or NULL (with "lts not found" when the voice
// has none to select).
QNDR_lts *building_model(QNDR_voice *voice, const char *name, int32_t length) {
  if (!voice) return nullptr;
  // Because lts_select falls back to the first model, an unknown name is logged as not found just
  // when there is no first model to fall back on.
  QNDR_lts *m = qn::voice::lts_select(voice, name, length);
  if (!m) {
    log_item(voice, kNotFound, name, length);
    return nullptr;
  }
  // A model read from an image is turned away without a log line; the caller then returns 0.
  return m->mode == QNDR_LTS_BUILT ? m : nullptr;
}

// The entry of a dictionary of capacity cap for the text: its id, a new id while there is room,
// or 0 when the dictionary is full.
int32_t entry_with_room(QNTP_dict *d, uint32_t cap, const char *text, int32_t len) {
  // Looking up before checking the size lets a known text keep its id in a full dictionary. With
  // cap 2 and "a" and "b" stored, "a" still gives its id while "c" gives 0.
  int32_t id = QNTP_dict_lookup_word(d, text, len);
  if (id > 0) return id;
  if (QNTP_dict_size(d) >= cap) return 0;
  return QNTP_dict_add_entry(d, text, len);
}

// Bytes of the character at i of a word of n bytes: its lead byte and the continuation bytes its
// lead announces, as far as they are there; a stray byte counts alone.
int32_t char_bytes(const char *w, int32_t i, int32_t n) {
  // The result is at least 1, so loops that step by it move forward on damaged text too. The bytes
  // C3 A9 give 2; a C3 at the very end of the word gives 1.
  int32_t want = 1 + trailingBytesForUTF8[static_cast<uint8_t>(w[i])];
  int32_t k = 1;
  while (k < want && i + k < n && (static_cast<uint8_t>(w[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

// A null pron means no hit. The pointer is kept across later lookups, and for end-anchored pieces
// until the pending list is emitted, so it must refer to text that further lookups leave alone.
struct Candidate {
  // Held in 64 bits because a doubled length times a 32-bit weight can pass the 32-bit range.
  int64_t score = 0;
  const char *pron = nullptr;
  char source = 0;  // '[' a voice lexicon, '{' the fragment lexicon
  int32_t chars = 0;
  bool start_anchored = false;
};

// Solves one word for one search. It borrows everything it points to and frees nothing; the
// buffers it grows stay with the search record for the next word.
class Solver {
 public:
  Solver(const QNDR_voice *voice, const QNDR_lts *model, QNDR_lexicon_search *result,
         QNDR_lts_search *search, const char *word, int32_t n)
      : voice_(voice), m_(model), r_(result), s_(search), w_(word), n_(n) {}

  // Narrows the open range [cs, ce) from either side. For four characters the first round tries p
  // = 3, 2, 1, then q = 1, 2, 3; if the last two characters win, they go on the pending list and
  // [0, 2) is solved next. A one-character word has no candidates at the top level and goes
  // straight to backoff.
  bool run() {
    if (!split()) return false;
    int32_t cs = 0, ce = chars_, pending = 0;
    bool top = true;
    // An empty word has no characters, so the loop is skipped and the search succeeds with an
    // empty result.
    while (cs < ce) {
      Candidate best;
      // End-anchored: [p, ce) for p from the last character leftwards. At the top level the
      // first character is never taken, nor below in the start-anchored loop the last, so that
      // no one fragment covers the whole word.
      int32_t lower = top ? cs + 1 : cs;
      for (int32_t p = ce - 1; p >= lower && ce - p <= m_->max_frag; --p)
        consider(p, ce, false, &best);
      int32_t upper = top ? ce - 1 : ce;
      for (int32_t q = cs + 1; q <= upper && q - cs <= m_->max_frag; ++q)
        consider(cs, q, true, &best);
      // From the second round on, one fragment may cover all that is left of the range.
      top = false;
      // Backoff handles the whole remaining range at once. The break still leads to the pending
      // loop below, so pieces already taken from the right end are kept.
      if (!best.pron) {
        if (!backoff(cs, ce)) return false;
        break;
      }
      if (best.start_anchored) {
        // Everything left of cs is already in the result, so this piece can be appended at once.
        if (!emit(best.pron, best.source)) return false;
        cs += best.chars;
      } else {
        // Appended once the characters before it are solved.
        if (!qn::voice::lts_grow(&s_->pending, &s_->pending_cap,
                                 static_cast<int64_t>(pending) + 1, QNDR_LTS_RESULT_STEP))
          return false;
        s_->pending[pending++] = {best.pron, best.source};
        ce -= best.chars;
      }
    }
    // Pieces were pushed from the end of the word inwards, so popping restores text order: [4, 6)
    // pushed before [3, 4) comes out after it.
    while (pending > 0) {
      --pending;
      if (!emit(s_->pending[pending].pron, s_->pending[pending].source)) return false;
    }
    return true;
  }

 private:
  // Character starts of the word: bounds[i] for character i, bounds[chars] = n.
  bool split() {
    // Each byte may turn out to be a character of its own, and one more slot holds the closing
    // bound.
    if (!qn::voice::lts_grow(&s_->bounds, &s_->bounds_cap, static_cast<int64_t>(n_) + 1,
                             QNDR_LTS_RESULT_STEP))
      return false;
    chars_ = 0;
    // For "aéb", four bytes in UTF-8, the bounds become 0, 1, 3 and then the closing 4, with
    // chars_ at 3.
    for (int32_t i = 0; i < n_; i += char_bytes(w_, i, n_)) s_->bounds[chars_++] = i;
    s_->bounds[chars_] = n_;
    return true;
  }

  // Valid for c from 0 to chars_; the closing bound makes at(c + 1) - at(c) work for the last
  // character too.
  int32_t at(int32_t c) const { return s_->bounds[c]; }

  // Appends the context of character c (its bytes, or edge outside the word) to the key.
  void context(int32_t c, char edge, char *key, int32_t *len) const {
    if (c < 0 || c >= chars_) {
      key[(*len)++] = edge;
      return;
    }
    int32_t b = at(c + 1) - at(c);
    memcpy(key + *len, w_ + at(c), static_cast<size_t>(b));
    *len += b;
  }

  // The first hit of the fragment keys L_f_R, L_f_?, ?_f_R, ?_f_? and its score.
  Candidate fragment(int32_t p, int32_t q) {
    // For the "a" of "cat" the keys are tried as c_a_t, c_a_?, ?_a_t and ?_a_?. At the start or
    // end of the word the context becomes ^ or $.
    Candidate hit;
    int32_t k = q - p;
    int32_t flen = at(q) - at(p);
    int32_t lb = p > 0 ? at(p) - at(p - 1) : 1;
    int32_t rb = q < chars_ ? at(q + 1) - at(q) : 1;
    // Checked once for the longest form, since a "?" is no longer than the context it replaces. A
    // fragment that would overflow the key counts as not found.
    if (static_cast<int64_t>(lb) + rb + flen + 2 > kKeyRoom) return hit;
    for (int form = 0; form < 4; ++form) {
      char key[kKeyRoom];
      int32_t len = 0;
      if (form < 2)
        context(p - 1, '^', key, &len);
      else
        key[len++] = '?';
      key[len++] = '_';
      memcpy(key + len, w_ + at(p), static_cast<size_t>(flen));
      len += flen;
      key[len++] = '_';
      if (form % 2 == 0)
        context(q, '$', key, &len);
      else
        key[len++] = '?';
      if (QNDR_lexicon_lookup(m_->frag, r_, key, len, nullptr, 0)) {
        // The doubled score goes to the form in which both contexts matched.
        hit.score = form == 0 ? 2 * k : k;
        if (s_->frag_weight) hit.score *= r_->second;
        hit.pron = r_->pron;
        hit.source = '{';
        return hit;
      }
    }
    return hit;
  }

  void consider(int32_t p, int32_t q, bool start_anchored, Candidate *best) {
    int32_t k = q - p;
    Candidate lex;
    // The length test comes first and saves the lexicon lookup for short pieces. The hit is copied
    // out of r_ at once because fragment() looks up into the same record.
    if (k >= s_->min_lex &&
        QNDR_lexmgr_lookup(voice_, r_, w_ + at(p), at(q) - at(p), nullptr, 0)) {
      lex.score = 2 * static_cast<int64_t>(k);
      if (s_->lex_weight) lex.score *= r_->second;
      lex.pron = r_->pron;
      lex.source = '[';
    }
    Candidate frag = fragment(p, q);
    // Without lexicon weighting the score is 2k, which exceeds k, so the lexicon beats any
    // fragment hit. With weighting and k = 3, a second value of 0 scores 0 and yields to the
    // fragment, while 1 scores 6 and wins.
    Candidate c = lex.pron && (!frag.pron || lex.score > k) ? lex : frag;
    // The best score starts at 0, so a candidate weighted to 0 cannot win. On a tie the earlier
    // one stays: the shorter piece on the same side, or the end-anchored one.
    if (!c.pron || c.score <= best->score) return;
    c.chars = k;
    c.start_anchored = start_anchored;
    *best = c;
  }

  bool emit(const char *pron, char source) {
    if (s_->log) {
      char open[2] = {source, '\0'};
      char close[2] = {source == '[' ? ']' : '}', '\0'};
      QNDR_error_log3(s_->log, open, pron, close);
    }
    return qn::voice::lts_append(s_, pron, QNTP_strlen(pron));
  }

  // One phone per character that the letter backoff knows; "1" right after a syllabic one.
  bool backoff(int32_t cs, int32_t ce) {
    for (int32_t c = cs; c < ce; ++c) {
      int32_t id = QNTP_dict_lookup_word(m_->backoff, w_ + at(c), at(c + 1) - at(c));
      // Letters without an entry are passed over, as are ids beyond the rows of the map.
      if (id < 1 || static_cast<uint32_t>(id) > m_->no_backoff) continue;
      uint32_t pid = QNDR_lexicon_u32(m_->backoff_map, static_cast<uint32_t>(id) - 1);
      // The range test keeps the cast to a signed id from overflowing. A stored 0, meaning the
      // phone was unknown when the entry was added, finds no record and is skipped.
      const QNDR_voice_phone_rec *rec =
          pid <= 0x7FFFFFFFu ? QNDR_voice_phoneidx(voice_, static_cast<int32_t>(pid)) : nullptr;
      if (!rec) continue;
      const char *name = QNDR_voice_pidx2phone(voice_, static_cast<int32_t>(pid));
      if (!qn::voice::lts_append(s_, name, QNTP_strlen(name))) return false;
      QNDR_error_log3(s_->log, "<", name, ">");
      // The "1" joins without a blank, so phones "k" and syllabic "ae" give "k ae1".
      if (rec->syllabic && !qn::voice::lts_append(s_, "1", 1)) return false;
    }
    return true;
  }

  const QNDR_voice *voice_;
  const QNDR_lts *m_;
  QNDR_lexicon_search *r_;
  QNDR_lts_search *s_;
  const char *w_;
  int32_t n_;
  // Number of characters, set by split(); until then there are no bounds to read.
  int32_t chars_ = 0;
};

}  // namespace

namespace qn::voice {

QNDR_lts *lts_select(const QNDR_voice *voice, const char *name, int32_t length) {
  const QNDR_ltsmgr *mgr = voice ? voice->ltsmgr : nullptr;
  if (!mgr) return nullptr;
  int32_t id = name && length != 0 ? QNTP_dict_lookup_word(mgr->names, name, length) : 0;
  // An absent name, an unknown one and an empty slot all end at the first model, which may itself
  // be NULL.
  if (id < 1 || id > QNDR_LTSMGR_MAX_MODELS || !mgr->models[id - 1]) id = 1;
  return mgr->models[id - 1];
}

}  // namespace qn::voice

extern "C" {

QNDR_ltsmgr *QNDR_ltsmgr_new_empty(void) {
  // The model slots are not cleared here although deletion walks all of them, so this counts on
  // QNTP_malloc returning zeroed memory.
  QNDR_ltsmgr *mgr = static_cast<QNDR_ltsmgr *>(QNTP_malloc(sizeof(QNDR_ltsmgr)));
  if (!mgr) return nullptr;
  mgr->names = QNTP_dict_new_empty(QNDR_LTSMGR_MAX_MODELS);
  if (!mgr->names) {
    QNTP_free(mgr);
    return nullptr;
  }
  // Ids step by this value, so 1 keeps them consecutive, as the slot rule id - 1 needs.
  QNTP_dict_set_loc(mgr->names, 1);
  return mgr;
}

QNDR_ltsmgr *QNDR_ltsmgr_new_const(const char *image, uint64_t size) {
  if (!image) return nullptr;
  QNDR_ltsmgr *mgr = static_cast<QNDR_ltsmgr *>(QNTP_malloc(sizeof(QNDR_ltsmgr)));
  if (!mgr) return nullptr;
  qn::voice::ImageCursor c(image, size);
  mgr->names = c.dict();
  // A larger count would run past the fixed array of slots in the loop below.
  bool ok = mgr->names && QNTP_dict_size(mgr->names) <= QNDR_LTSMGR_MAX_MODELS;
  for (uint32_t i = 0; ok && i < QNTP_dict_size(mgr->names); ++i) {
    mgr->models[i] = QNDR_lts_new_const(c.here(), c.left());
    ok = mgr->models[i] != nullptr;
    // The image holds no offsets: where the next model begins is known only from the size of the
    // one just read.
    if (ok) c.at += QNDR_lts_data_sz(mgr->models[i]);
  }
  // The ordinary delete also clears up a half-read manager, with the models read so far.
  if (!ok) {
    QNDR_ltsmgr_delete(mgr);
    return nullptr;
  }
  return mgr;
}

void QNDR_ltsmgr_delete(QNDR_ltsmgr *mgr) {
  if (!mgr) return;
  QNTP_dict_delete(mgr->names);
  for (QNDR_lts *m : mgr->models) QNDR_lts_delete(m);
  QNTP_free(mgr);
}

// Has to agree with what fill_data writes; the 4 is the single zero count written for a missing
// manager.
uint64_t QNDR_ltsmgr_data_sz(const QNDR_ltsmgr *mgr) {
  if (!mgr) return 4;
  uint64_t sz = QNTP_dict_data_sz(mgr->names);
  for (const QNDR_lts *m : mgr->models) sz += QNDR_lts_data_sz(m);
  return sz;
}

uint32_t QNDR_ltsmgr_desc_sz(const QNDR_ltsmgr *mgr) {
  // Counts pairs of count and type: fill_desc writes two pairs, four values, in this case.
  if (!mgr) return 2;
  uint32_t n = QNTP_dict_desc_sz(mgr->names);
  for (const QNDR_lts *m : mgr->models) n += QNDR_lts_desc_sz(m);
  return n;
}

// Returns the position after the last value written, so that the parts of a voice can be chained;
// a null out is passed back untouched.
uint32_t *QNDR_ltsmgr_fill_desc(const QNDR_ltsmgr *mgr, uint32_t *out) {
  if (!out) return out;
  if (!mgr) {
    // The empty names dictionary: its count, and no word bytes.
    *out++ = 1;
    *out++ = QNTP_IMAGEDESC_INT32;
    *out++ = 0;
    *out++ = QNTP_IMAGEDESC_BYTES;
    return out;
  }
  out = QNTP_dict_fill_desc(mgr->names, out);
  for (const QNDR_lts *m : mgr->models) out = QNDR_lts_fill_desc(m, out);
  return out;
}

char *QNDR_ltsmgr_fill_data(const QNDR_ltsmgr *mgr, char *out) {
  if (!out) return out;
  if (!mgr) return qn::io::put_u32(out, 0, 0);
  out = QNTP_dict_fill_data(mgr->names, out);
  for (const QNDR_lts *m : mgr->models) out = QNDR_lts_fill_data(m, out);
  return out;
}

int QNDR_ltsmgr_add_lts(QNDR_voice *voice, const char *name, int32_t length, int32_t no_backoff,
                        int32_t no_pats, int32_t no_cats, int32_t max_frag) {
  if (!voice || !name) return 0;
  // A manager created here stays with the voice even if a later step fails.
  if (!voice->ltsmgr && !(voice->ltsmgr = QNDR_ltsmgr_new_empty())) return 0;
  QNDR_ltsmgr *mgr = voice->ltsmgr;
  if (QNTP_dict_size(mgr->names) >= QNDR_LTSMGR_MAX_MODELS) {
    QNDR_error_log(voice->errbuf, kMaxModels);
    return 0;
  }
  // Made before the name is added, so running out of memory here leaves no name without a model.
  QNDR_lts *model = QNDR_lts_new_empty(no_backoff, no_pats, no_cats, max_frag);
  if (!model) return 0;
  int32_t id = QNTP_dict_add_entry(mgr->names, name, len_of(name, length));
  if (id < 1 || id > QNDR_LTSMGR_MAX_MODELS) {
    QNDR_lts_delete(model);
    return 0;
  }
  // Frees the old model when the name was already there; pointers obtained to it earlier are dead
  // from here on.
  QNDR_lts_delete(mgr->models[id - 1]);
  mgr->models[id - 1] = model;
  return 1;
}

int QNDR_ltsmgr_add_backoff(QNDR_voice *voice, const char *model, int32_t model_length,
                            const char *letters, int32_t letters_length, const char *phone,
                            int32_t phone_length) {
  QNDR_lts *m = building_model(voice, model, model_length);
  if (!m || !letters || !phone) return 0;
  int32_t llen = len_of(letters, letters_length);
  // Letters already present keep their row, and the new phone replaces the old one.
  int32_t id = entry_with_room(m->backoff, m->no_backoff, letters, llen);
  if (id < 1) {
    log_item(voice, kBackoffFull, letters, llen);
    return 0;
  }
  int32_t pid = QNDR_voice_phone2pidx(voice, phone, len_of(phone, phone_length));
  // The map is raw bytes with four per entry, so id 3 is written at byte 8.
  qn::io::put_u32(m->backoff_map + 4u * static_cast<uint32_t>(id - 1), static_cast<uint32_t>(pid), 0);
  return 1;
}

int QNDR_ltsmgr_add_fragment(QNDR_voice *voice, const char *model, int32_t model_length,
                             const char *key, int32_t key_length, const char *pron,
                             int32_t pron_length, uint32_t weight) {
  QNDR_lts *m = building_model(voice, model, model_length);
  if (!m || !key || !pron) return 0;
  int32_t klen = len_of(key, key_length);
  // Every byte of the key as passed counts, so a key written c_a_t needs a max_frag of at least 5.
  if (klen > m->max_frag) {
    log_item(voice, kFragTooLong, key, klen);
    return 0;
  }
  return QNDR_lexicon_add_entry(m->frag, key, klen, kFragKind, -1, pron, pron_length, 1, weight);
}

int QNDR_ltsmgr_add_stress_pat(QNDR_voice *voice, const char *model, int32_t model_length,
                               const char *key, int32_t key_length, const char *digits,
                               int32_t digit_count, uint32_t value) {
  QNDR_lts *m = building_model(voice, model, model_length);
  if (!m || !key) return 0;
  int32_t klen = len_of(key, key_length);
  if (!digits || digit_count < 1 || digit_count > QNDR_LTS_PATTERN_DIGITS) {
    log_item(voice, kPatCount, key, klen);
    return 0;
  }
  // Digits fill the fields from index 1 and those not given stay 0: digits "10" with value 7 give
  // 0, 1, 0, 0, 7.
  uint32_t fields[QNDR_LTS_PATTERN_FIELDS] = {0, 0, 0, 0, value};
  // All digits are checked before the dictionary is touched, so a refused pattern leaves no entry
  // behind.
  for (int32_t j = 0; j < digit_count; ++j) {
    if (digits[j] != '0' && digits[j] != '1' && digits[j] != '2') {
      log_item(voice, kPatDigit, key, klen);
      return 0;
    }
    fields[1 + j] = static_cast<uint32_t>(digits[j] - '0');
  }
  int32_t id = entry_with_room(m->stress_pats, m->no_pats, key, klen);
  if (id < 1) {
    log_item(voice, kPatsFull, key, klen);
    return 0;
  }
  char *at = m->pats + static_cast<size_t>(id - 1) * 4u * QNDR_LTS_PATTERN_FIELDS;
  for (uint32_t f : fields) at = qn::io::put_u32(at, f, 0);
  return 1;
}

int QNDR_ltsmgr_add_sp(QNDR_voice *voice, const char *model, int32_t model_length,
                       const char *phone, int32_t phone_length, const char *category,
                       int32_t category_length) {
  QNDR_lts *m = building_model(voice, model, model_length);
  if (!m || !phone || !category) return 0;
  int32_t plen = len_of(phone, phone_length);
  int32_t clen = len_of(category, category_length);
  int32_t c = entry_with_room(m->phone_cats, m->no_cats, phone, plen);
  if (c < 1) {
    log_item(voice, kCatsFull, phone, plen);
    return 0;
  }
  int32_t s = QNTP_dict_add_entry(m->stress_cats, category, clen);
  if (s < 1) return 0;
  qn::io::put_u32(m->cat_map + 4u * static_cast<uint32_t>(c - 1), static_cast<uint32_t>(s), 0);
  // Copied because the texts may lack a NUL, which the %s format needs.
  std::string p(phone, static_cast<size_t>(plen)), k(category, static_cast<size_t>(clen));
  QNTP_dump_printf(">> %s %s %d %d\n", p.c_str(), k.c_str(), c, s);
  return 1;
}

int QNDR_ltsmgr_search(const QNDR_voice *voice, const char *model, int32_t model_length,
                       QNDR_lexicon_search *result, QNDR_lts_search *search, const char *word,
                       int32_t length) {
  if (!voice || !voice->ltsmgr || !voice->lexmgr || !search || !result || !word) return 0;
  const QNDR_lts *m = qn::voice::lts_select(voice, model, model_length);
  if (!m) return 0;
  // Must come before solving, since appending adds to whatever the record already holds.
  QNDR_lts_search_reset(search);
  Solver solver(voice, m, result, search, word, len_of(word, length));
  // On failure the record may hold the part of the word solved so far, neither regularised nor
  // restressed.
  if (!solver.run()) return 0;
  QNDR_lts_regularise(voice, model, model_length, search);
  QNDR_lts_restress(voice, model, model_length, search);
  return 1;
}

int QNDR_ltsmgr_spell(const QNDR_voice *voice, const char *, int32_t, QNDR_lexicon_search *result,
                      QNDR_lts_search *search, const char *word, int32_t length) {
  if (!voice || !result || !search || !word) return 0;
  QNDR_lts_search_reset(search);
  int32_t n = len_of(word, length);
  for (int32_t i = 0; i < n;) {
    // Steps by whole characters, so a multi-byte letter is looked up in one piece.
    int32_t b = char_bytes(word, i, n);
    if (QNDR_lexmgr_lookup(voice, result, word + i, b, kLetterKind, -1) ||
        QNDR_lexmgr_lookup(voice, result, word + i, b, nullptr, 0))
      qn::voice::lts_append(search, result->pron, QNTP_strlen(result->pron));
    i += b;
  }
  return 1;
}

// The text belongs to the search record; copy it if it must outlast the next search.
const char *QNDR_ltsmgr_trace(const QNDR_lts_search *search) {
  return search ? QNDR_buf_get(search->log) : QNTP_EMPTY_STRING;
}

}  // extern "C"
