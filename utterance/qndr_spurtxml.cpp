/*
 * Reads a spurt, an XML description of one utterance, into a tree of elements and writes it back
 * as XML, plain text or JSON. The parser's callbacks advance a state held in the tree and attach
 * elements; kinds with data of their own also get a record, and words and marks are listed on the
 * tree in order. Setters, getters and writers reach attributes by number through one common
 * layout. The tree and its words hold working buffers that calls share, so a text that comes from
 * one must be used before the next call overwrites it.
 */
#include "utterance/qndr_spurtxml.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_write.h"
#include "utterance/qndr_spurtxml_edit.h"
#include "utterance/qndr_spurtxml_internal.h"

// Indexed by the same list numbers as the lists array of a word: the setter finds a list by the
// position of its name here, and both dumps label the lists this way. A change of order must be
// made in the list numbers too.
extern "C" const char *const QNDR_SPURTXML_LIST_NAMES[QNDR_SPURTXML_NO_LISTS] = {
    "f0_tgt", "dur_tgt", "nrg_tgt", "f0_usel", "dur_usel",
    "nrg_usel", "rev_dsp", "f0_dsp", "dur_dsp", "nrg_dsp"};

namespace qn::sxml {

namespace {

// Spurt XML nests a handful of levels; deeper elements are dropped so that no walk of the tree
// goes deeper than this.
const int32_t kMaxDepth = 200;
const int32_t kOutSize = 256;
const int32_t kBufMargin = 64;  // what the output buffer wants beyond the text

// The order is a contract with spurt_fields and with the fields array in
// QNDR_spurtxml_element_set_attrib; all three are walked with one index, so a name moved here
// alone would store its value in another field.
const char *const kSpurtNames[] = {"audio", "spurt_id", "speaker_id", "paragraph_no", "sentence_no",
                                   "genre"};
const int32_t kSpurtKnown = 6;
// The phones' lengths as synthesis gave them, kept among a usel's other attributes.
const char kDurFin[] = "dur_fin";
// The usel positions as written, by list (the token ids between the dsp lists and "rev_dsp").
const int32_t kUselKnown = 11;
// The position of the token ids, which are strings and no value list. It must be the slot that
// holds -1 in kUselList and "tkid" in kUselNames.
const int32_t kUselTkid = 9;
// Maps a written position to a list number, since the two orders differ: "rev_dsp" is written last
// but stands before the dsp lists in QNDR_SPURTXML_LIST_NAMES. The entries must keep step with
// kUselNames in layout_of.
const int32_t kUselList[kUselKnown] = {QNDR_SPURTXML_F0_TGT,  QNDR_SPURTXML_DUR_TGT,
                                       QNDR_SPURTXML_NRG_TGT, QNDR_SPURTXML_F0_USEL,
                                       QNDR_SPURTXML_DUR_USEL, QNDR_SPURTXML_NRG_USEL,
                                       QNDR_SPURTXML_F0_DSP,  QNDR_SPURTXML_DUR_DSP,
                                       QNDR_SPURTXML_NRG_DSP, -1,
                                       QNDR_SPURTXML_REV_DSP};
const char *const kLexNames[] = {"phonemes", "pos", "entry"};
const int32_t kLexKnown = 3;

// Exact match, used for attribute names; a NULL on either side is no match.
bool same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }
// Used for element names, where case does not count. Note the sense of the test: a nonzero result
// is taken as equal, the reverse of strcmp.
bool same_nocase(const char *a, const char *b) { return QNTP_strcmp_nocase(a, b) != 0; }

int32_t kind_of(const char *name) {
  static const struct {
    const char *name;
    int32_t kind;
  } kKinds[] = {{"spurt", QNDR_SPURTXML_SPURT}, {"pause", QNDR_SPURTXML_PAUSE},
                {"break", QNDR_SPURTXML_BREAK}, {"speech", QNDR_SPURTXML_SPEECH},
                {"mark", QNDR_SPURTXML_MARK},   {"usel", QNDR_SPURTXML_USEL},
                {"lex", QNDR_SPURTXML_LEX}};
  for (const auto &k : kKinds)
    if (same_nocase(name, k.name)) return k.kind;
  return QNDR_SPURTXML_OTHER;
}

bool is_wrapper(const char *name) {
  return same_nocase(name, "spurts") || same_nocase(name, "xml") || same_nocase(name, "doc");
}

// An own copy of value in *field (NULL for NULL).
void set_text(char **field, const char *value) {
  // The old text goes first, so value must not point into the field itself. When the copy cannot
  // be made, the field is left NULL, the same as unset.
  QNTP_free(*field);
  *field = value ? QNTP_strdup(value) : nullptr;
}

// Sets key in a name/value list (made when missing): a repeated key replaces the value.
void set_pair(QNTP_str2str **list, const char *key, const char *value) {
  if (!*list) *list = QNTP_strarray_new();
  if (!*list) return;
  int64_t kn = static_cast<int64_t>(strlen(key)), vn = static_cast<int64_t>(strlen(value));
  // Replacing is tried first and adding is the fallback, so a key keeps its first position when
  // its value changes, and with it the attribute number that callers use.
  if (!QNTP_str2str_replace_val(*list, key, kn, value, vn)) QNTP_str2str_add(*list, key, kn, value, vn);
}

uint32_t pairs(const QNTP_str2str *list) { return list ? QNTP_str2str_nrkeys(list) : 0; }

QNTP_strarray *tokens_of(const char *text) {
  return QNTP_strarray_split_ws(text, static_cast<int64_t>(strlen(text)));
}

bool has_digit(const char *t, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (t[i] >= '0' && t[i] <= '9') return true;
  return false;
}

bool is_f0(int32_t list) {
  return list == QNDR_SPURTXML_F0_TGT || list == QNDR_SPURTXML_F0_USEL || list == QNDR_SPURTXML_F0_DSP;
}

// Non-finite numbers count as unknown as well, so that a computed NaN or infinity comes out as "-"
// in XML and null in JSON instead of as a word no reader takes for a number.
bool unknown(float v) { return v == QNDR_SPURTXML_UNKNOWN || !isfinite(v); }

// A value list as written: three decimals, "-" for the unknown stand-in; NULL when empty.
const char *list_text(QNTP_dystr *out, const QNTP_floatarray *list) {
  uint32_t n = QNTP_floatarray_sz(list);
  // The buffer is left untouched here, and NULL makes write_element leave the attribute out
  // altogether rather than write it empty.
  if (n == 0) return nullptr;
  QNTP_dystr_clear(out);
  for (uint32_t i = 0; i < n; ++i) {
    if (i) QNTP_dystr_append(out, " ", 1);
    float v = QNTP_floatarray_idx(list, i);
    if (unknown(v))
      QNTP_dystr_append(out, "-", 1);
    else
      QNDR_xml_append_decimal3(out, v);
  }
  // The text belongs to the buffer and lasts until its next use. Callers pass the scratch of a
  // word, so two lists of one word cannot be held as text at the same time.
  return QNTP_dystr_cstr(out);
}

const char *join_text(QNTP_dystr *out, const QNTP_strarray *list) {
  uint32_t n = QNTP_strarray_sz(list);
  if (n == 0) return nullptr;
  QNTP_dystr_clear(out);
  for (uint32_t i = 0; i < n; ++i) {
    if (i) QNTP_dystr_append(out, " ", 1);
    QNTP_dystr_append(out, QNTP_strarray_idx(list, i), -1);
  }
  return QNTP_dystr_cstr(out);
}

const char *nonempty(const char *v) { return v && v[0] ? v : nullptr; }

// The six named fields of a spurt record, in the order they are written.
void spurt_fields(const QNDR_spurtxml_spurt_rec *r, const char **out) {
  const char *f[kSpurtKnown] = {r->audio, r->spurt_id, r->speaker_id, r->paragraph_no, r->sentence_no,
                                r->genre};
  for (int32_t k = 0; k < kSpurtKnown; ++k) out[k] = f[k];
}

// How an element writes its values: the names of its kind's known positions, then the pairs of
// its other attributes.
struct Layout {
  int32_t known = 0;
  const char *const *names = nullptr;
  QNTP_str2str *others = nullptr;
};

// Gives one numbering for all attributes of an element: known positions first, then the pairs. A
// break with one further attribute "src" has 0 "type", 1 "time" and 2 "src". Known positions count
// even when they have no value. The names and pairs are borrowed, not copied.
Layout layout_of(const QNDR_spurtxml_element *e) {
  static const char *const kUselNames[kUselKnown] = {"f0_tgt", "dur_tgt", "nrg_tgt", "f0_usel",
                                                     "dur_usel", "nrg_usel", "f0_dsp", "dur_dsp",
                                                     "nrg_dsp", "tkid", "rev_dsp"};
  static const char *const kBreakNames[] = {"type", "time"};
  static const char *const kMarkNames[] = {"name"};
  Layout l;
  l.others = e->atts;
  // The kind alone is not enough: an element that was met in the wrong place keeps its kind but
  // has no record, and then its attributes are the plain pairs in atts.
  switch (e->rec ? e->kind : QNDR_SPURTXML_OTHER) {
    case QNDR_SPURTXML_SPURT:
      l = {kSpurtKnown, kSpurtNames, static_cast<const QNDR_spurtxml_spurt_rec *>(e->rec)->others};
      break;
    case QNDR_SPURTXML_BREAK:
      l = {2, kBreakNames, static_cast<const QNDR_spurtxml_break_rec *>(e->rec)->others};
      break;
    case QNDR_SPURTXML_MARK:
      l = {1, kMarkNames, static_cast<const QNDR_spurtxml_mark_rec *>(e->rec)->others};
      break;
    case QNDR_SPURTXML_USEL:
      l = {kUselKnown, kUselNames, static_cast<const QNDR_spurtxml_word *>(e->rec)->usel_others};
      break;
    case QNDR_SPURTXML_LEX:
      // The attributes of a lex live in the word, not in the lex record, so a lex with a record
      // depends on its word being there.
      l = {kLexKnown, kLexNames, static_cast<const QNDR_spurtxml_lex_rec *>(e->rec)->word->lex_others};
      break;
    default:
      break;
  }
  return l;
}

// ---- Records ----

void unlink_from(QNTP_voidparray *list, void *rec) {
  for (uint32_t i = 0; i < QNTP_voidparray_sz(list); ++i) {
    if (QNTP_voidparray_idx(list, i) != rec) continue;
    QNTP_voidparray_remove_item(list, i);
    return;
  }
}

// With unlink false the lists of the tree are left alone: either the whole tree is being cleared,
// or the word failed while being made and was not listed yet. A half-made word is fine here as
// long as its tree is set.
void free_word(QNDR_spurtxml_word *w, bool unlink) {
  QNDR_spurtxml *t = w->tree;
  if (unlink) {
    unlink_from(t->words, w);
    renumber_words(t);
  }
  // Its lex keeps standing, now as a plain element.
  if (w->lex && w->lex->rec) {
    // This is reached when the lex outlives its usel, for instance after its move to another
    // parent. Its record points to the word about to be freed, so it has to go now; the phonemes,
    // pos and entry go with the word, while the text stays with the element.
    QNTP_free(w->lex->rec);
    w->lex->rec = nullptr;
    QNDR_spurtxml_element_nr_attributes(w->lex);
  }
  for (QNTP_floatarray *&l : w->lists) QNTP_floatarray_delete(l);
  QNTP_floatarray_delete(w->dur_fin);
  QNTP_strarray_delete(w->tkids);
  QNTP_strarray_delete(w->phonemes);
  QNTP_free(w->pos);
  QNTP_free(w->entry);
  QNTP_strarray_delete(w->usel_others);
  QNTP_strarray_delete(w->lex_others);
  QNTP_dystr_delete(w->scratch);
  QNTP_free(w);
}

// Frees the data of the element but not the element, which is plain afterwards. A second call does
// nothing, since rec is cleared at the end.
void free_record(QNDR_spurtxml_element *e, bool unlink) {
  if (!e->rec) return;
  switch (e->kind) {
    case QNDR_SPURTXML_SPURT: {
      auto *r = static_cast<QNDR_spurtxml_spurt_rec *>(e->rec);
      for (char *f : {r->spurt_id, r->speaker_id, r->paragraph_no, r->sentence_no, r->genre, r->audio})
        QNTP_free(f);
      QNTP_strarray_delete(r->others);
      QNTP_free(r);
      break;
    }
    case QNDR_SPURTXML_BREAK: {
      auto *r = static_cast<QNDR_spurtxml_break_rec *>(e->rec);
      QNTP_strarray_delete(r->others);
      QNTP_free(r);
      break;
    }
    case QNDR_SPURTXML_MARK: {
      auto *r = static_cast<QNDR_spurtxml_mark_rec *>(e->rec);
      if (unlink) {
        // The mark leaves the list before its memory is freed, because renumber_marks writes to
        // each mark still listed.
        unlink_from(r->tree->marks, r);
        renumber_marks(r->tree);
      }
      QNTP_free(r->name);
      QNTP_strarray_delete(r->others);
      QNTP_free(r);
      break;
    }
    case QNDR_SPURTXML_USEL:
      free_word(static_cast<QNDR_spurtxml_word *>(e->rec), unlink);
      break;
    case QNDR_SPURTXML_LEX: {
      auto *r = static_cast<QNDR_spurtxml_lex_rec *>(e->rec);
      // Without this the word would keep a pointer to a freed element. Together with the lex step
      // in free_word it covers both orders in which a word and its lex can go.
      if (r->word && r->word->lex == e) r->word->lex = nullptr;
      QNTP_free(r);
      break;
    }
    default:
      break;
  }
  e->rec = nullptr;
}

// Frees the element and everything under it; the tree forgets what pointed into it.
void free_subtree(QNDR_spurtxml_element *e, bool unlink) {
  // Children go first, so a lex has let go of its word before the word itself is freed. They are
  // not detached one by one, which keeps the array stable during the loop; the array is dropped
  // afterwards.
  for (int32_t i = 0; i < child_count(e); ++i) free_subtree(child(e, i), unlink);
  QNTP_voidparray_delete(e->children);
  e->children = nullptr;
  free_record(e, unlink);
  QNDR_spurtxml *t = e->tree;
  if (t) {
    // The tree keeps these as plain pointers without ownership, and any of them may lie inside the
    // part being freed.
    if (t->root == e) t->root = nullptr;
    if (t->pre == e) t->pre = nullptr;
    if (t->pst == e) t->pst = nullptr;
    if (t->current == e) t->current = nullptr;
    if (t->text_element == e) t->text_element = nullptr;
  }
  QNTP_free(e->name);
  QNTP_dystr_delete(e->text);
  QNTP_strarray_delete(e->atts);
  QNTP_free(e);
}

// ---- Reading ----

QNDR_spurtxml *of(void *user) { return static_cast<QNDR_spurtxml *>(user); }

// The reading state runs 0 before the spurt, 1 inside it, 2 after the first pause began, 3 from
// the speech on, 4 after the closing pause began, 5 when the spurt ended from state 4. Marks and
// unnamed kinds are accepted from 1 to 4. A refused element is still stored when something is
// open, but without a record.
bool accepted_here(const QNDR_spurtxml *t, int32_t kind) {
  int32_t st = t->state;
  switch (kind) {
    case QNDR_SPURTXML_SPURT: return st == 0;
    case QNDR_SPURTXML_PAUSE: return st >= 1 && st <= 3;
    case QNDR_SPURTXML_BREAK: return st == 2 || st == 4;
    case QNDR_SPURTXML_SPEECH: return st == 2;
    case QNDR_SPURTXML_USEL: return st == 3 && !t->in_usel;
    case QNDR_SPURTXML_LEX: return st == 3 && t->in_usel && !t->in_lex;
    default: return st >= 1 && st <= 4;
  }
}

// The nearest usel ancestor's word.
QNDR_spurtxml_word *word_above(const QNDR_spurtxml_element *e) {
  for (const QNDR_spurtxml_element *a = e->parent; a; a = a->parent)
    if (a->kind == QNDR_SPURTXML_USEL && a->rec) return static_cast<QNDR_spurtxml_word *>(a->rec);
  return nullptr;
}

int on_start(void *user, const char *name, const char **atts) {
  QNDR_spurtxml *t = of(user);
  // A tag ends a word, so text on either side of it gets a blank between when both pieces reach
  // the same element.
  t->mid_word = 0;
  // Once one element is too deep, each start inside it is counted too, and on_end counts them down
  // again. Reading therefore resumes exactly at the end tag that matches the first one dropped.
  if (t->skipped > 0 || t->depth >= kMaxDepth) {
    ++t->skipped;
    return 1;
  }
  // A wrapper around the spurt leaves no trace in the tree. Inside the spurt the same names make
  // ordinary elements.
  if (t->state == 0 && is_wrapper(name)) return 1;
  int32_t kind = kind_of(name);
  bool accepted = accepted_here(t, kind);
  // A lex is the word's when it is the first in its usel.
  if (kind == QNDR_SPURTXML_LEX && accepted) {
    // The search starts at the open element itself, because the new one does not exist yet and
    // word_above needs an element with a parent.
    QNDR_spurtxml_word *w = nullptr;
    for (QNDR_spurtxml_element *a = t->current; a && !w; a = a->parent)
      if (a->kind == QNDR_SPURTXML_USEL && a->rec) w = static_cast<QNDR_spurtxml_word *>(a->rec);
    accepted = w && !w->lex;
  }
  // This also drops whatever follows a closed spurt: nothing is open by then and the state is no
  // longer 0, so the first spurt of a text is the one kept.
  if (!t->current && !(kind == QNDR_SPURTXML_SPURT && accepted)) return 1;  // outside the root
  // Refused elements are kept as well, so that their attributes survive a round trip. They do not
  // become the current element, though: a second lex in a usel is stored beside the first, and its
  // text goes to the usel.
  QNDR_spurtxml_element *e = make_element(t, name, t->current);
  if (!e) return 1;
  // The record must exist before the attributes are set, since the setter chooses their place by
  // it. Attributes set earlier would land in atts, which layout_of passes over once there is a
  // record. -1 appends a mark, and -2 is its word until the real one is worked out.
  if (accepted && !make_record(e, -1, -2)) {
    QNDR_spurtxml_element_delete(e);
    return 1;
  }
  if (e->kind == QNDR_SPURTXML_MARK && e->rec)
    static_cast<QNDR_spurtxml_mark_rec *>(e->rec)->word = mark_word_of(e);
  // The parser hands over names and values in turn, ended by NULL. Values arrive with their
  // references undecoded, so they pass through the buffer of the tree before they are stored.
  for (int k = 0; atts && atts[k] && atts[k + 1]; k += 2) {
    QNDR_xml_decode_refs(atts[k + 1], -1, t->text);
    QNDR_xml_drop_unwritable(t->text);  // the tree holds what it can write
    QNDR_spurtxml_element_set_attrib(e, atts[k], QNTP_dystr_cstr(t->text));
  }
  QNTP_dystr_clear(t->text);
  if (!accepted) return 1;
  // This comes after the attributes because a break adds its time to the totals here. The switch
  // moves the state and sets the landmarks by which later elements are judged.
  switch (kind) {
    case QNDR_SPURTXML_SPURT:
      t->root = e;
      t->state = 1;
      break;
    case QNDR_SPURTXML_PAUSE:
      // The first pause becomes pre and the next one pst, whether or not a speech stood between
      // them.
      if (t->state == 1) {
        t->pre = e;
        t->state = 2;
      } else {
        t->pst = e;
        t->state = 4;
      }
      break;
    case QNDR_SPURTXML_BREAK: {
      auto *b = static_cast<QNDR_spurtxml_break_rec *>(e->rec);
      // A break without a type counts as 0 in the totals, because -1 there means that no break has
      // been seen.
      int32_t type = b->type_given ? b->type : 0;
      if (t->state == 2) {
        // Times add up on both sides, but the types differ: the last break before the speech sets
        // pre_type, the first one after it sets pst_type. Breaks of 0.3 type 2 and 0.2 type 1 give
        // 0.5 with type 1 in front and 0.5 with type 2 behind.
        t->pre_pause += b->time;
        t->pre_type = type;
      } else if (t->pst_type == -1) {
        t->pst_pause += b->time;
        t->pst_type = type;
      } else {
        t->pst_pause += b->time;
      }
      break;
    }
    case QNDR_SPURTXML_SPEECH:
      t->state = 3;
      break;
    case QNDR_SPURTXML_USEL:
      t->in_usel = 1;
      break;
    case QNDR_SPURTXML_LEX:
      t->in_lex = 1;
      break;
    default:
      break;
  }
  // From here on, children and text go to this element, and its end tag brings the parent back.
  // Depth counts these entered elements, not all that were stored.
  t->current = e;
  ++t->depth;
  return 1;
}

int on_end(void *user, const char *name) {
  QNDR_spurtxml *t = of(user);
  t->mid_word = 0;
  if (t->skipped > 0) {
    --t->skipped;
    return 1;
  }
  QNDR_spurtxml_element *e = t->current;
  // The end tag must name the current element, in any case of letters. This passes over the end
  // tags of wrappers and of differently named elements that were stored without being entered.
  if (!e || !same_nocase(name, e->name)) return 1;
  switch (e->kind) {
    case QNDR_SPURTXML_SPURT:
      // The state moves on only when the closing pause was seen. For the root the parent is NULL,
      // so current becomes NULL below and nothing further is attached.
      if (t->state == 4) t->state = 5;
      break;
    case QNDR_SPURTXML_SPEECH:
      if (t->state != 3 || t->in_usel || t->in_lex) return 1;
      break;
    case QNDR_SPURTXML_USEL:
      t->in_usel = 0;
      break;
    case QNDR_SPURTXML_LEX:
      t->in_lex = 0;
      break;
    default:
      break;
  }
  t->current = e->parent;
  --t->depth;
  return 1;
}

// Words of character data go to the current element's text, one blank between words; a word
// split over several pieces (around an entity) stays one word.
void add_text(QNDR_spurtxml *t, const char *text, int32_t len) {
  QNDR_spurtxml_element *e = t->current;
  if (!e || t->skipped > 0) return;  // outside every element
  // A word can only continue within one element. The flag otherwise outlives the call, which is
  // how pieces from separate callbacks are joined.
  if (t->text_element != e) t->mid_word = 0;
  t->text_element = e;
  int32_t i = 0;
  while (i < len) {
    if (QNTP_is_whitespace(text[i])) {
      t->mid_word = 0;
      ++i;
      continue;
    }
    int32_t run = 0;
    while (i + run < len && !QNTP_is_whitespace(text[i + run])) ++run;
    if (!e->text) e->text = QNTP_dystr_new(nullptr, 32);
    if (!e->text) return;
    // The text "R&amp;D lab" arrives as "R", "&" and "D lab". The first two pieces leave mid_word
    // set, so no blank is put before "&" and "D", while the space clears it and "lab" gets one:
    // "R&D lab".
    if (!t->mid_word && QNTP_dystr_sz(e->text) > 0) QNTP_dystr_append(e->text, " ", 1);
    QNTP_dystr_append(e->text, text + i, run);
    t->mid_word = 1;
    i += run;
  }
}

int on_chardata(void *user, const char *text, int length) {
  QNDR_spurtxml *t = of(user);
  if (length < 1) return 1;
  // The piece is copied because characters that XML cannot carry are removed in place, and the
  // text of the parser is not ours to change.
  QNTP_dystr_replace(t->text, text, length);
  QNDR_xml_drop_unwritable(t->text);
  add_text(t, QNTP_dystr_cstr(t->text), static_cast<int32_t>(QNTP_dystr_sz(t->text)));
  QNTP_dystr_clear(t->text);
  return 1;
}

int on_entity(void *user, const char *text, int length) {
  QNDR_spurtxml *t = of(user);
  if (length < 1) return 1;
  // Entities come in separately from the text around them. Decoding first and then using add_text
  // lets the result join the word on either side.
  QNDR_xml_decode_refs(text, length, t->text);
  QNDR_xml_drop_unwritable(t->text);
  add_text(t, QNTP_dystr_cstr(t->text), static_cast<int32_t>(QNTP_dystr_sz(t->text)));
  QNTP_dystr_clear(t->text);
  return 1;
}

// ---- Writing ----

void indent(QNTP_dystr *out, int32_t depth) {
  for (int32_t i = 0; i < depth; ++i) QNTP_dystr_append(out, "    ", 4);
}

void write_element(QNDR_spurtxml_element *e, int32_t depth, QNTP_dystr *out) {
  indent(out, depth);
  QNTP_dystr_append2(out, "<", 1, e->name, -1);
  bool any = false;
  // This is the number of positions, not of attributes present: unset known positions give NULL
  // and are skipped below.
  int32_t n = QNDR_spurtxml_element_nr_attributes(e);
  for (int32_t i = 0; i < n; ++i) {
    const char *v = QNDR_spurtxml_element_get_val(e, i);
    const char *name = QNDR_spurtxml_element_get_name(e, i);
    if (!v || !name || !name[0]) continue;
    QNTP_dystr_append3(out, " ", 1, name, -1, "=\"", 2);
    // A value may lie in the scratch of the word, so it is written out before the next position is
    // asked for.
    QNDR_xml_append_escaped(out, v, -1, 1);
    QNTP_dystr_append(out, "\"", 1);
    any = true;
  }
  // The spurt XML reader begins at "<spurt ".
  if (!any && e->tree && e == e->tree->root) QNTP_dystr_append(out, " ", 1);
  bool text = e->text && QNTP_dystr_sz(e->text) > 0;
  if (child_count(e) == 0 && !text) {
    QNTP_dystr_append(out, "/>\n", 3);
    return;
  }
  QNTP_dystr_append(out, ">\n", 2);
  // Children come before text, as the tree holds one text per element and does not know where it
  // stood between them. The line breaks and indents added here do no harm on rereading, since
  // add_text reduces white space to single blanks.
  for (int32_t i = 0; i < child_count(e); ++i) write_element(child(e, i), depth + 1, out);
  if (text) {
    indent(out, depth + 1);
    QNDR_xml_append_escaped(out, QNTP_dystr_cstr(e->text), static_cast<int32_t>(QNTP_dystr_sz(e->text)), 0);
    QNTP_dystr_append(out, "\n", 1);
  }
  indent(out, depth);
  QNTP_dystr_append3(out, "</", 2, e->name, -1, ">\n", 2);
}

// ---- Dumps ----

void line(QNTP_dystr *out, int32_t depth, const char *a, const char *b = "") {
  indent(out, depth);
  QNTP_dystr_append2(out, a, -1, b ? b : "", -1);
  QNTP_dystr_append(out, "\n", 1);
}

// Whole numbers come in as double as well and print without decimals, which lets indexes and
// durations share one function.
void line_number(QNTP_dystr *out, int32_t depth, const char *label, double v, bool decimals) {
  char buf[64];
  snprintf(buf, sizeof buf, decimals ? "%s%.3f" : "%s%.0f", label, v);
  line(out, depth, buf);
}

void pair_block(QNTP_dystr *out, int32_t depth, const char *title, const QNTP_str2str *list) {
  if (pairs(list) == 0) return;
  line(out, depth, title);
  for (uint32_t i = 0; i < pairs(list); ++i) {
    indent(out, depth + 1);
    QNTP_dystr_append4(out, QNTP_str2str_key(list, i), -1, ": ", 2, QNTP_str2str_val(list, i), -1, "\n", 1);
  }
}

void print_element(const QNDR_spurtxml_element *e, int32_t depth, QNTP_dystr *out) {
  line(out, depth, e->name, ":");
  int32_t d = depth + 1;
  char buf[96];
  switch (e->rec ? e->kind : QNDR_SPURTXML_OTHER) {
    case QNDR_SPURTXML_SPURT: {
      auto *r = static_cast<const QNDR_spurtxml_spurt_rec *>(e->rec);
      const char *fields[kSpurtKnown];
      spurt_fields(r, fields);
      for (int32_t k = 0; k < kSpurtKnown; ++k) {
        indent(out, d);
        QNTP_dystr_append3(out, kSpurtNames[k], -1, ": ", 2, fields[k] ? fields[k] : "", -1);
        QNTP_dystr_append(out, "\n", 1);
      }
      pair_block(out, d, "other attributes:", r->others);
      break;
    }
    case QNDR_SPURTXML_BREAK: {
      auto *r = static_cast<const QNDR_spurtxml_break_rec *>(e->rec);
      snprintf(buf, sizeof buf, "time: %.3f    type: %d", static_cast<double>(r->time), r->type);
      line(out, d, buf);
      pair_block(out, d, "other attributes:", r->others);
      break;
    }
    case QNDR_SPURTXML_MARK: {
      auto *r = static_cast<const QNDR_spurtxml_mark_rec *>(e->rec);
      line_number(out, d, "index: ", r->index, false);
      line_number(out, d, "word index: ", r->word, false);
      line(out, d, "name: ", r->name ? r->name : "");
      pair_block(out, d, "other attributes:", r->others);
      break;
    }
    case QNDR_SPURTXML_USEL: {
      auto *w = static_cast<QNDR_spurtxml_word *>(e->rec);
      line_number(out, d, "index: ", w->index, false);
      line_number(out, d, "nr_phones: ", w->nr_phones, false);
      line_number(out, d, "duration: ", w->duration, true);
      line(out, d, "word: ", QNDR_spurtxml_word_text(w));
      for (int32_t k = 0; k < QNDR_SPURTXML_NO_LISTS; ++k) {
        // The scratch is reused for each list, so the text is appended before the next turn
        // overwrites it. Printing therefore changes the word's buffer even though the tree is
        // passed as const.
        const char *v = list_text(w->scratch, w->lists[k]);
        indent(out, d);
        QNTP_dystr_append3(out, QNDR_SPURTXML_LIST_NAMES[k], -1, ": ", 2, v ? v : "", -1);
        QNTP_dystr_append(out, "\n", 1);
      }
      const char *ids = join_text(w->scratch, w->tkids);
      line(out, d, "tkid: ", ids ? ids : "");
      pair_block(out, d, "other usel attributes:", w->usel_others);
      break;
    }
    case QNDR_SPURTXML_LEX: {
      auto *r = static_cast<const QNDR_spurtxml_lex_rec *>(e->rec);
      QNDR_spurtxml_word *w = r->word;
      const char *ph = join_text(w->scratch, w->phonemes);
      line(out, d, "phonemes: ", ph ? ph : "");
      line(out, d, "pos: ", w->pos ? w->pos : "");
      line(out, d, "lex_entry: ", w->entry ? w->entry : "");
      pair_block(out, d, "other lex attributes:", w->lex_others);
      break;
    }
    default:
      pair_block(out, d, "attributes:", e->atts);
      break;
  }
  if (e->text && QNTP_dystr_sz(e->text) > 0) line(out, d, "text: ", QNTP_dystr_cstr(e->text));
  if (child_count(e) > 0) {
    line(out, d, "children:");
    for (int32_t i = 0; i < child_count(e); ++i) print_element(child(e, i), d + 1, out);
  }
}

void json_string(QNTP_dystr *out, const char *text) {
  QNTP_dystr_append(out, "\"", 1);
  const char *run = text ? text : "";
  for (const char *p = run; *p; ++p) {
    // As a signed char, the bytes of non-ASCII characters could be negative and pass for control
    // characters below 0x20.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    QNTP_dystr_append(out, run, p - run);
    if (c == '"' || c == '\\') {
      char esc[2] = {'\\', static_cast<char>(c)};
      QNTP_dystr_append(out, esc, 2);
    } else {
      static const char kHex[] = "0123456789abcdef";
      char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      QNTP_dystr_append(out, esc, 6);
    }
    run = p + 1;
  }
  QNTP_dystr_append(out, run, -1);
  QNTP_dystr_append(out, "\"", 1);
}

// "key": with the comma before it when it is not the first of its object.
void json_key(QNTP_dystr *out, bool *first, const char *key) {
  if (!*first) QNTP_dystr_append(out, ",", 1);
  *first = false;
  json_string(out, key);
  QNTP_dystr_append(out, ":", 1);
}

void json_number(QNTP_dystr *out, float v) {
  if (unknown(v))
    QNTP_dystr_append(out, "null", 4);
  else
    QNDR_xml_append_decimal3(out, v);
}

void json_int(QNTP_dystr *out, int32_t v) {
  char buf[32];
  QNTP_itoa(v, buf, sizeof buf);
  QNTP_dystr_append(out, buf, -1);
}

void json_pairs(QNTP_dystr *out, bool *first, const QNTP_str2str *list) {
  for (uint32_t i = 0; i < pairs(list); ++i) {
    json_key(out, first, QNTP_str2str_key(list, i));
    json_string(out, QNTP_str2str_val(list, i));
  }
}

void json_strings(QNTP_dystr *out, const QNTP_strarray *list) {
  QNTP_dystr_append(out, "[", 1);
  for (uint32_t i = 0; i < QNTP_strarray_sz(list); ++i) {
    if (i) QNTP_dystr_append(out, ",", 1);
    json_string(out, QNTP_strarray_idx(list, i));
  }
  QNTP_dystr_append(out, "]", 1);
}

// Each element is an object with one key, its name. Inside it stand the attributes of its kind, if
// it has a record, then the extra attributes, the text and the children. The inner "first" flags
// belong to the nested objects, so that commas are counted for each object apart.
void json_element(const QNDR_spurtxml_element *e, QNTP_dystr *out) {
  QNTP_dystr_append(out, "{", 1);
  json_string(out, e->name);
  QNTP_dystr_append(out, ":{", 2);
  bool first = true;
  // Holds for elements without a record; a kind with a record replaces it with the pairs kept
  // there or, for usel and lex, in the word.
  const QNTP_str2str *extra = e->atts;
  switch (e->rec ? e->kind : QNDR_SPURTXML_OTHER) {
    case QNDR_SPURTXML_SPURT: {
      auto *r = static_cast<const QNDR_spurtxml_spurt_rec *>(e->rec);
      json_key(out, &first, "spurt attributes");
      QNTP_dystr_append(out, "{", 1);
      bool f = true;
      const char *fields[kSpurtKnown];
      spurt_fields(r, fields);
      for (int32_t k = 0; k < kSpurtKnown; ++k) {
        if (!nonempty(fields[k])) continue;  // as the XML: an empty value is none
        json_key(out, &f, kSpurtNames[k]);
        json_string(out, fields[k]);
      }
      QNTP_dystr_append(out, "}", 1);
      extra = r->others;
      break;
    }
    case QNDR_SPURTXML_BREAK: {
      auto *r = static_cast<const QNDR_spurtxml_break_rec *>(e->rec);
      json_key(out, &first, "break attributes");
      QNTP_dystr_append(out, "{", 1);
      bool f = true;
      json_key(out, &f, "time");
      json_number(out, r->time);
      json_key(out, &f, "type");
      json_int(out, r->type);
      QNTP_dystr_append(out, "}", 1);
      extra = r->others;
      break;
    }
    case QNDR_SPURTXML_MARK: {
      auto *r = static_cast<const QNDR_spurtxml_mark_rec *>(e->rec);
      json_key(out, &first, "mark attributes");
      QNTP_dystr_append(out, "{", 1);
      bool f = true;
      json_key(out, &f, "name");
      json_string(out, r->name);
      QNTP_dystr_append(out, "}", 1);
      extra = r->others;
      break;
    }
    case QNDR_SPURTXML_USEL: {
      auto *w = static_cast<const QNDR_spurtxml_word *>(e->rec);
      json_key(out, &first, "word attributes");
      QNTP_dystr_append(out, "{", 1);
      bool f = true;
      json_key(out, &f, "index");
      json_int(out, w->index);
      json_key(out, &f, "nr phones");
      json_int(out, w->nr_phones);
      json_key(out, &f, "duration");
      json_number(out, w->duration);
      json_key(out, &f, "word");
      json_string(out, QNDR_spurtxml_word_text(w));
      for (int32_t k = 0; k < QNDR_SPURTXML_NO_LISTS; ++k) {
        json_key(out, &f, QNDR_SPURTXML_LIST_NAMES[k]);
        QNTP_dystr_append(out, "[", 1);
        for (uint32_t i = 0; i < QNTP_floatarray_sz(w->lists[k]); ++i) {
          if (i) QNTP_dystr_append(out, ",", 1);
          json_number(out, QNTP_floatarray_idx(w->lists[k], i));
        }
        QNTP_dystr_append(out, "]", 1);
      }
      json_key(out, &f, "tkid");
      json_strings(out, w->tkids);
      QNTP_dystr_append(out, "}", 1);
      extra = w->usel_others;
      break;
    }
    case QNDR_SPURTXML_LEX: {
      auto *r = static_cast<const QNDR_spurtxml_lex_rec *>(e->rec);
      json_key(out, &first, "lex attributes");
      QNTP_dystr_append(out, "{", 1);
      bool f = true;
      json_key(out, &f, "phonemes");
      json_strings(out, r->word->phonemes);
      json_key(out, &f, "pos");
      json_string(out, r->word->pos);
      json_key(out, &f, "lex entry");
      json_string(out, r->word->entry);
      QNTP_dystr_append(out, "}", 1);
      extra = r->word->lex_others;
      break;
    }
    default:
      break;
  }
  json_key(out, &first, "extra attributes");
  QNTP_dystr_append(out, "{", 1);
  bool f = true;
  json_pairs(out, &f, extra);
  QNTP_dystr_append(out, "}", 1);
  json_key(out, &first, "text");
  json_string(out, e->text ? QNTP_dystr_cstr(e->text) : "");
  json_key(out, &first, "children");
  QNTP_dystr_append(out, "[", 1);
  for (int32_t i = 0; i < child_count(e); ++i) {
    if (i) QNTP_dystr_append(out, ",", 1);
    json_element(child(e, i), out);
  }
  // Closes the children array, the element's contents and the outer object.
  QNTP_dystr_append(out, "]}}", 3);
}

}  // namespace

// ---- Shared with the edits ----

QNDR_spurtxml_element *make_element(QNDR_spurtxml *tree, const char *name,
                                    QNDR_spurtxml_element *parent) {
  // Zeroed memory gives an element with no children, text, attributes or record. With a parent it
  // is attached last and owned by it; without one the caller has to keep it, as on_start does for
  // the root. After a failure nothing is left attached.
  auto *e = static_cast<QNDR_spurtxml_element *>(QNTP_calloc(1, sizeof(QNDR_spurtxml_element)));
  if (!e) return nullptr;
  e->name = QNTP_strdup(name ? name : "");
  e->kind = kind_of(name);
  e->tree = tree;
  if (!e->name || (parent && !attach(parent, e, -1))) {
    QNTP_free(e->name);
    QNTP_free(e);
    return nullptr;
  }
  return e;
}

// Call it once the element stands in its place, because a lex looks for its word among its
// ancestors. False means out of memory, and the element then stays plain. True does not promise a
// record: a lex without a free word gets none.
bool make_record(QNDR_spurtxml_element *e, int32_t mark_at, int32_t mark_word) {
  QNDR_spurtxml *t = e->tree;
  switch (e->kind) {
    case QNDR_SPURTXML_SPURT: {
      auto *r = static_cast<QNDR_spurtxml_spurt_rec *>(QNTP_calloc(1, sizeof(QNDR_spurtxml_spurt_rec)));
      if (!r) return false;
      r->element = e;
      r->tree = t;
      e->rec = r;
      break;
    }
    case QNDR_SPURTXML_BREAK: {
      auto *r = static_cast<QNDR_spurtxml_break_rec *>(QNTP_calloc(1, sizeof(QNDR_spurtxml_break_rec)));
      if (!r) return false;
      r->type = -1;
      r->element = e;
      r->tree = t;
      e->rec = r;
      break;
    }
    case QNDR_SPURTXML_MARK: {
      auto *r = static_cast<QNDR_spurtxml_mark_rec *>(QNTP_calloc(1, sizeof(QNDR_spurtxml_mark_rec)));
      if (!r) return false;
      r->element = e;
      r->tree = t;
      r->word = mark_word;
      uint32_t n = QNTP_voidparray_sz(t->marks);
      // A negative or too large position appends. With three marks, position 1 puts the new one
      // second, and renumbering then gives the four marks indexes 0 to 3.
      bool ok = mark_at < 0 || static_cast<uint32_t>(mark_at) >= n
                    ? QNTP_voidparray_add(t->marks, r)
                    : QNTP_voidparray_insert_item(t->marks, r, mark_at);
      if (!ok) {
        QNTP_free(r);
        return false;
      }
      r->index = t->mark_counter++;
      e->rec = r;
      renumber_marks(t);
      break;
    }
    case QNDR_SPURTXML_USEL: {
      auto *w = static_cast<QNDR_spurtxml_word *>(QNTP_calloc(1, sizeof(QNDR_spurtxml_word)));
      if (!w) return false;
      bool ok = true;
      // The reference makes the assignment fill the slot in the word. After a failure the
      // remaining slots stay NULL from the zeroed memory, so the word can still be freed as a
      // whole.
      for (QNTP_floatarray *&l : w->lists) ok = ok && (l = QNTP_floatarray_new()) != nullptr;
      w->dur_fin = QNTP_floatarray_new();
      w->phonemes = QNTP_strarray_new();
      w->scratch = QNTP_dystr_new(nullptr, 64);
      w->tree = t;
      w->usel = e;
      // Listing the word comes last in the chain, so a failure of any part leaves it unlisted and
      // free_word need not unlink it.
      ok = ok && w->dur_fin && w->phonemes && w->scratch && QNTP_voidparray_add(t->words, w);
      if (!ok) {
        free_word(w, false);
        return false;
      }
      w->index = t->word_counter++;
      e->rec = w;
      renumber_words(t);
      break;
    }
    case QNDR_SPURTXML_LEX: {
      QNDR_spurtxml_word *w = word_above(e);
      if (!w || w->lex) return true;  // not the word's: a plain element
      auto *r = static_cast<QNDR_spurtxml_lex_rec *>(QNTP_calloc(1, sizeof(QNDR_spurtxml_lex_rec)));
      if (!r) return false;
      r->tree = t;
      r->usel = w->usel;
      r->element = e;
      r->word = w;
      w->lex = e;
      e->rec = r;
      break;
    }
    default:
      break;
  }
  // Stores the attribute counts in the element, since the known positions of its kind have just
  // appeared.
  QNDR_spurtxml_element_nr_attributes(e);
  return true;
}

int32_t child_count(const QNDR_spurtxml_element *e) {
  return e ? static_cast<int32_t>(QNTP_voidparray_sz(e->children)) : 0;
}

QNDR_spurtxml_element *child(const QNDR_spurtxml_element *e, int32_t i) {
  return static_cast<QNDR_spurtxml_element *>(QNTP_voidparray_idx(e->children, i));
}

namespace {
void renumber_children(QNDR_spurtxml_element *parent) {
  for (int32_t i = 0; i < child_count(parent); ++i) child(parent, i)->index = i;
}
}  // namespace

// Adds c without taking it out of an earlier parent, so a moved element must be detached first. A
// negative or too large position appends. On failure c keeps its fields as they were.
bool attach(QNDR_spurtxml_element *parent, QNDR_spurtxml_element *c, int32_t at) {
  if (!parent->children) parent->children = QNTP_voidparray_new();
  if (!parent->children) return false;
  int32_t n = child_count(parent);
  bool ok = at < 0 || at >= n ? QNTP_voidparray_add(parent->children, c)
                              : QNTP_voidparray_insert_item(parent->children, c, at);
  if (!ok) return false;
  c->parent = parent;
  renumber_children(parent);
  return true;
}

void detach(QNDR_spurtxml_element *e) {
  QNDR_spurtxml_element *p = e->parent;
  if (!p) return;
  int32_t n = child_count(p);
  // The stored index is only a hint and is checked against the array; if it is stale, the loop
  // below looks for the element.
  int32_t at = e->index >= 0 && e->index < n && child(p, e->index) == e ? e->index : -1;
  for (int32_t i = 0; i < n && at < 0; ++i)
    if (child(p, i) == e) at = i;
  if (at >= 0) QNTP_voidparray_remove_item(p->children, at);
  // An element without children has no array, the same state as a new one; attach makes the array
  // again when needed.
  if (child_count(p) == 0) {
    QNTP_voidparray_delete(p->children);
    p->children = nullptr;
  }
  renumber_children(p);
  e->parent = nullptr;
  e->index = 0;
}

// Index and list position must agree, and n_marks is a copy of the list size, so this has to
// follow each change of the list. renumber_words does the same for words.
void renumber_marks(QNDR_spurtxml *tree) {
  uint32_t n = QNTP_voidparray_sz(tree->marks);
  for (uint32_t i = 0; i < n; ++i) mark_at(tree, static_cast<int32_t>(i))->index = static_cast<int32_t>(i);
  tree->n_marks = static_cast<int32_t>(n);
}

void renumber_words(QNDR_spurtxml *tree) {
  uint32_t n = QNTP_voidparray_sz(tree->words);
  for (uint32_t i = 0; i < n; ++i) word_at(tree, static_cast<int32_t>(i))->index = static_cast<int32_t>(i);
  tree->n_words = static_cast<int32_t>(n);
}

QNDR_spurtxml_word *word_at(const QNDR_spurtxml *tree, int32_t w) {
  return static_cast<QNDR_spurtxml_word *>(QNTP_voidparray_idx(tree->words, w));
}

QNDR_spurtxml_mark_rec *mark_at(const QNDR_spurtxml *tree, int32_t i) {
  return static_cast<QNDR_spurtxml_mark_rec *>(QNTP_voidparray_idx(tree->marks, i));
}

// Gives the word a mark belongs to: the index of the enclosing usel, -1 inside the first pause,
// the number of words inside the closing pause, and -2 anywhere else. With three words listed, a
// mark in the closing pause gets 3, one past the last word.
int32_t mark_word_of(const QNDR_spurtxml_element *e) {
  const QNDR_spurtxml *t = e->tree;
  for (const QNDR_spurtxml_element *a = e->parent; a; a = a->parent) {
    if (a->kind == QNDR_SPURTXML_USEL && a->rec) return static_cast<QNDR_spurtxml_word *>(a->rec)->index;
    if (a == t->pre) return -1;
    if (a == t->pst) return static_cast<int32_t>(QNTP_voidparray_sz(t->words));
  }
  return -2;
}

void read_list(QNTP_floatarray *list, const char *text) {
  QNTP_floatarray_clear(list);
  int32_t n = QNTP_strlen(text), i = 0;
  while (i < n) {
    while (i < n && QNTP_is_whitespace(text[i])) ++i;
    int32_t len = 0;
    while (i + len < n && !QNTP_is_whitespace(text[i + len])) ++len;
    if (len == 0) break;
    // A token without a digit, such as "-" or "nan", becomes the unknown value instead of being
    // dropped. "120 - 98" so gives three entries, and the positions still match the phones.
    float v = has_digit(text + i, len) ? QNTP_atof(text + i, len) : QNDR_SPURTXML_UNKNOWN;
    QNTP_floatarray_add(list, isfinite(v) ? v : QNDR_SPURTXML_UNKNOWN);
    i += len;
  }
}

int32_t word_nr_phones(QNDR_spurtxml_word *word) {
  // The first list in this order that holds values sets the phone count; the others must then
  // agree with it. The result is -1 when they contradict each other and 0 when there is nothing to
  // count.
  static const int32_t kOrder[QNDR_SPURTXML_NO_LISTS] = {
      QNDR_SPURTXML_F0_TGT,   QNDR_SPURTXML_DUR_TGT,  QNDR_SPURTXML_NRG_TGT, QNDR_SPURTXML_F0_USEL,
      QNDR_SPURTXML_DUR_USEL, QNDR_SPURTXML_NRG_USEL, QNDR_SPURTXML_REV_DSP, QNDR_SPURTXML_F0_DSP,
      QNDR_SPURTXML_DUR_DSP,  QNDR_SPURTXML_NRG_DSP};
  if (!word) return 0;
  // The last word's token ids also hold the final unit.
  int32_t extra = word->index == static_cast<int32_t>(QNTP_voidparray_sz(word->tree->words)) - 1 ? 1 : 0;
  int32_t count = -1;
  for (int32_t l : kOrder) {
    int32_t n = static_cast<int32_t>(QNTP_floatarray_sz(word->lists[l]));
    if (n > 0) {
      // F0 lists hold two values per phone. Six f0 values mean 3 phones; five give 2 here and fail
      // the check below, which expects 4.
      count = is_f0(l) ? n / 2 : n;
      break;
    }
  }
  int32_t ids = static_cast<int32_t>(QNTP_strarray_sz(word->tkids));
  // Without lists the token ids decide: five ids mean 5 phones, or 4 in the last word. As this
  // depends on being last, adding a word behind this one changes what its ids should count.
  if (count < 0) count = ids > 0 ? ids - extra : 0;
  for (int32_t l = 0; l < QNDR_SPURTXML_NO_LISTS; ++l) {
    int32_t n = static_cast<int32_t>(QNTP_floatarray_sz(word->lists[l]));
    if (n > 0 && n != (is_f0(l) ? 2 * count : count)) count = -1;
  }
  // A last word with 3 phones needs 4 ids and any other word 3. No ids at all is no contradiction.
  if (count >= 0 && ids > 0 && ids != count + extra) count = -1;
  word->nr_phones = count;
  return count;
}

void write_dur_fin(QNDR_spurtxml_word *word) {
  if (!word || !pairs(word->usel_others)) return;
  const char *text = list_text(word->scratch, word->dur_fin);
  // The attribute is rewritten only where it was given; values in dur_fin alone do not add it. The
  // pair is a second copy of the list as text, and this brings it in line after the list has
  // changed.
  if (!QNTP_str2str_lookup(word->usel_others, kDurFin, static_cast<int64_t>(sizeof kDurFin - 1))) return;
  set_pair(&word->usel_others, kDurFin, text ? text : "");
}

}  // namespace qn::sxml

using namespace qn::sxml;

extern "C" {

QNDR_spurtxml *QNDR_spurtxml_new(void) {
  auto *t = static_cast<QNDR_spurtxml *>(QNTP_calloc(1, sizeof(QNDR_spurtxml)));
  if (!t) return nullptr;
  t->marks = QNTP_voidparray_new();
  t->words = QNTP_voidparray_new();
  t->parser = QNTP_tpxml_new();
  t->text = QNTP_dystr_new(nullptr, 256);
  // The tree is zeroed, so QNDR_spurtxml_delete can take it apart at whatever point the making
  // stopped.
  if (!t->marks || !t->words || !t->parser || !t->text) {
    QNDR_spurtxml_delete(t);
    return nullptr;
  }
  // The parser keeps this pointer and gives it to the callbacks, so the tree must stay at its
  // address for as long as it lives.
  QNTP_tpxml_set_userdata(t->parser, t);
  QNTP_tpxml_set_element_handler(t->parser, on_start, on_end);
  QNTP_tpxml_set_character_data_handler(t->parser, on_chardata);
  QNTP_tpxml_set_entity_handler(t->parser, on_entity);
  // -1 stands for no break seen; on_start relies on it to recognise the first break of the closing
  // pause.
  t->pre_type = t->pst_type = -1;
  return t;
}

// Empties the tree for another text but keeps the lists, the parser and the output buffer.
// Pointers to elements, words and marks are invalid afterwards.
void QNDR_spurtxml_clear(QNDR_spurtxml *tree) {
  if (!tree) return;
  if (tree->root) {
    tree->clearing = 1;
    // Nothing is unlinked one by one, because the word and mark lists are emptied as a whole just
    // below. This spares a search and a renumbering for each word.
    free_subtree(tree->root, false);
    tree->clearing = 0;
  }
  tree->root = tree->pre = tree->pst = tree->current = tree->text_element = nullptr;
  QNTP_voidparray_clear(tree->marks);
  QNTP_voidparray_clear(tree->words);
  tree->n_words = tree->n_marks = 0;
  tree->pre_pause = tree->pst_pause = 0.0f;
  tree->pre_type = tree->pst_type = -1;
  tree->state = 0;
  tree->mark_counter = tree->word_counter = 0;
  tree->in_usel = tree->in_lex = 0;
  tree->mid_word = 0;
  tree->depth = tree->skipped = 0;
  QNTP_dystr_clear(tree->text);
  QNTP_tpxml_reset(tree->parser);
}

void QNDR_spurtxml_delete(QNDR_spurtxml *tree) {
  if (!tree) return;
  QNDR_spurtxml_clear(tree);
  QNTP_voidparray_delete(tree->marks);
  QNTP_voidparray_delete(tree->words);
  QNTP_tpxml_delete(tree->parser);
  QNTP_dystr_delete(tree->text);
  QNDR_buf_delete(tree->out);
  QNTP_free(tree);
}

// A negative length means that the text ends at its zero byte. The previous contents are dropped
// first. A result of 0 says that a tree and a text were given, not that a spurt was found; for
// that, look at root.
int QNDR_spurtxml_parse(QNDR_spurtxml *tree, const char *text, int32_t length) {
  if (!tree || !text) return -1;
  QNDR_spurtxml_clear(tree);
  if (length < 0) length = QNTP_strlen(text);
  QNTP_tpxml_parse(tree->parser, text, length, 1);
  // Text that breaks off leaves elements open, and these two would go on pointing at them after
  // reading is over.
  tree->current = nullptr;
  tree->text_element = nullptr;
  renumber_words(tree);
  renumber_marks(tree);
  for (int32_t w = 0; w < tree->n_words; ++w) QNDR_spurtxml_get_word_dur(tree, w);
  return 0;
}

// The buffer belongs to the tree and is reused, so its text lasts until the next call or the
// deletion of the tree. Without a root the buffer is empty rather than NULL.
QNDR_buf *QNDR_spurtxml_xml(QNDR_spurtxml *tree) {
  if (!tree) return nullptr;
  QNTP_dystr_clear(tree->text);
  if (tree->root) write_element(tree->root, 0, tree->text);
  int64_t need = static_cast<int64_t>(QNTP_dystr_sz(tree->text)) + kBufMargin;
  if (need > INT32_MAX) {  // no buffer holds it: the text is left empty rather than cut
    QNTP_dystr_clear(tree->text);
    need = kBufMargin;
  }
  // A buffer grows by one step per addition, so it is made large enough for the whole text.
  if (!tree->out || tree->out->size < need) {
    QNDR_buf_delete(tree->out);
    tree->out = QNDR_buf_new(need > kOutSize ? static_cast<int32_t>(need) : kOutSize, -1);
  }
  QNDR_buf_clear(tree->out);
  QNDR_buf_add(tree->out, QNTP_dystr_cstr(tree->text));
  QNTP_dystr_clear(tree->text);
  return tree->out;
}

void QNDR_spurtxml_xml_printf(QNDR_spurtxml *tree) {
  QNDR_buf *b = QNDR_spurtxml_xml(tree);
  if (b) QNTP_dump_write(QNDR_buf_get(b), QNDR_buf_strlen(b));
}

// Appends to text and does not clear it first, so several dumps can be collected; the JSON dump
// does the same.
void QNDR_spurtxml_print(const QNDR_spurtxml *tree, QNTP_dystr *text) {
  if (!tree || !text) return;
  if (!tree->root) {
    QNTP_dystr_append(text, "empty\n", 6);
    return;
  }
  print_element(tree->root, 0, text);
}

void QNDR_spurtxml_printf(const QNDR_spurtxml *tree) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 1024);
  if (!s) return;
  QNDR_spurtxml_print(tree, s);
  QNTP_dump_write(QNTP_dystr_cstr(s), static_cast<int64_t>(QNTP_dystr_sz(s)));
  QNTP_dystr_delete(s);
}

void QNDR_spurtxml_printl(const QNDR_spurtxml *tree, QNTP_dystr *text) {
  if (!tree || !text) return;
  QNTP_dystr_append(text, "{\"spurtxml\":[", -1);
  if (tree->root)
    json_element(tree->root, text);
  else
    QNTP_dystr_append(text, "{\"empty spurt\":{}}", -1);
  QNTP_dystr_append(text, "]}", 2);
}

// Returns 0 for a missing argument and 1 otherwise. Value lists and token ids also renew the phone
// count, as both take part in it.
int QNDR_spurtxml_word_set_usel_attrib(QNDR_spurtxml_word *word, const char *name, const char *value) {
  if (!word || !name || !value) return 0;
  for (int32_t l = 0; l < QNDR_SPURTXML_NO_LISTS; ++l) {
    if (!same(name, QNDR_SPURTXML_LIST_NAMES[l])) continue;
    read_list(word->lists[l], value);
    word_nr_phones(word);
    // The early return is enough here, because a value list has a fixed position and filling it
    // does not change the number of attributes.
    return 1;
  }
  if (same(name, "tkid")) {
    QNTP_strarray_delete(word->tkids);
    word->tkids = value[0] ? tokens_of(value) : nullptr;
    // A value of blanks alone gives an empty list, which is turned into NULL so that no ids has
    // one form.
    if (word->tkids && QNTP_strarray_sz(word->tkids) == 0) {
      QNTP_strarray_delete(word->tkids);
      word->tkids = nullptr;
    }
    word_nr_phones(word);
  } else {
    // Kept twice: as numbers to work with, and as a pair, which gives it a place among the written
    // attributes. write_dur_fin updates the pair from the numbers.
    if (same(name, kDurFin)) read_list(word->dur_fin, value);
    set_pair(&word->usel_others, name, value);
  }
  QNDR_spurtxml_element_nr_attributes(word->usel);
  return 1;
}

// Stores the value where the record of the kind keeps it, or as a pair when the name is not known
// there. Names must match in case. An empty value is accepted, but for the text fields of a record
// the getters then report it as unset.
int QNDR_spurtxml_element_set_attrib(QNDR_spurtxml_element *element, const char *name, const char *value) {
  if (!element || !name || !name[0] || !value) return 0;
  QNDR_spurtxml_element *e = element;
  switch (e->rec ? e->kind : QNDR_SPURTXML_OTHER) {
    case QNDR_SPURTXML_SPURT: {
      auto *r = static_cast<QNDR_spurtxml_spurt_rec *>(e->rec);
      // Same order as kSpurtNames, since a match at k stores into field k.
      char **fields[] = {&r->audio, &r->spurt_id, &r->speaker_id, &r->paragraph_no, &r->sentence_no, &r->genre};
      bool known = false;
      for (int32_t k = 0; k < kSpurtKnown && !known; ++k)
        if (same(name, kSpurtNames[k])) {
          set_text(fields[k], value);
          known = true;
        }
      if (!known) set_pair(&r->others, name, value);
      break;
    }
    case QNDR_SPURTXML_BREAK: {
      auto *r = static_cast<QNDR_spurtxml_break_rec *>(e->rec);
      if (same(name, "time")) {
        float v = QNTP_atof(value, QNTP_strlen(value));
        r->time = isfinite(v) ? v : 0.0f;
      } else if (same(name, "type")) {
        r->type = QNTP_atoi(value, -1);
        // The type starts at -1, which could also be given, so a flag records that it was set;
        // without it the attribute is left out on writing.
        r->type_given = 1;
      } else {
        set_pair(&r->others, name, value);
      }
      break;
    }
    case QNDR_SPURTXML_MARK: {
      auto *r = static_cast<QNDR_spurtxml_mark_rec *>(e->rec);
      if (same(name, "name"))
        set_text(&r->name, value);
      else
        set_pair(&r->others, name, value);
      break;
    }
    case QNDR_SPURTXML_USEL:
      // Returns directly because the word function refreshes the attribute count of its usel
      // itself.
      return QNDR_spurtxml_word_set_usel_attrib(static_cast<QNDR_spurtxml_word *>(e->rec), name, value);
    case QNDR_SPURTXML_LEX: {
      QNDR_spurtxml_word *w = static_cast<QNDR_spurtxml_lex_rec *>(e->rec)->word;
      if (same(name, "phonemes")) {
        QNTP_strarray_delete(w->phonemes);
        w->phonemes = tokens_of(value);
        // The phoneme list of a word is replaced by an empty one when splitting yields none, to
        // keep it present as make_record left it.
        if (!w->phonemes) w->phonemes = QNTP_strarray_new();
      } else if (same(name, "pos")) {
        set_text(&w->pos, value);
      } else if (same(name, "entry")) {
        set_text(&w->entry, value);
      } else {
        set_pair(&w->lex_others, name, value);
      }
      break;
    }
    default:
      set_pair(&e->atts, name, value);
      break;
  }
  QNDR_spurtxml_element_nr_attributes(e);
  return 1;
}

// Positions 0 to 10 are the known ones, and 11 is the first of the other pairs. Lists and token
// ids are built in the scratch of the word, so the result lasts until the next such call for the
// same word, also through the lex getter.
const char *QNDR_spurtxml_word_get_usel_val(QNDR_spurtxml_word *word, int32_t i) {
  if (!word || i < 0) return nullptr;
  if (i < kUselKnown) {
    // Must come before the list lookup: kUselList holds -1 at this position, which is no valid
    // index.
    if (i == kUselTkid) return join_text(word->scratch, word->tkids);
    return list_text(word->scratch, word->lists[kUselList[i]]);
  }
  uint32_t k = static_cast<uint32_t>(i - kUselKnown);
  return k < pairs(word->usel_others) ? QNTP_str2str_val(word->usel_others, k) : nullptr;
}

const char *QNDR_spurtxml_word_get_lex_val(QNDR_spurtxml_word *word, int32_t i) {
  if (!word || i < 0) return nullptr;
  switch (i) {
    case 0: return join_text(word->scratch, word->phonemes);
    case 1: return nonempty(word->pos);
    case 2: return nonempty(word->entry);
    default: break;
  }
  uint32_t k = static_cast<uint32_t>(i - kLexKnown);
  return k < pairs(word->lex_others) ? QNTP_str2str_val(word->lex_others, k) : nullptr;
}

const char *QNDR_spurtxml_element_get_val(QNDR_spurtxml_element *element, int32_t i) {
  if (!element || i < 0) return nullptr;
  QNDR_spurtxml_element *e = element;
  Layout l = layout_of(e);
  // An element without a record has no known positions, so whatever gets past the next test has a
  // record and the casts below hold.
  if (i >= l.known) {
    uint32_t k = static_cast<uint32_t>(i - l.known);
    return k < pairs(l.others) ? QNTP_str2str_val(l.others, k) : nullptr;
  }
  switch (e->kind) {
    case QNDR_SPURTXML_SPURT: {
      const char *fields[kSpurtKnown];
      spurt_fields(static_cast<const QNDR_spurtxml_spurt_rec *>(e->rec), fields);
      return nonempty(fields[i]);
    }
    case QNDR_SPURTXML_BREAK: {
      auto *r = static_cast<QNDR_spurtxml_break_rec *>(e->rec);
      // Both texts of a break are built in buffers of its record, one for each, so time and type
      // can be held side by side until asked for again. The time is given even when it was not
      // set, as 0.
      if (i == 1) return QNDR_xml_decimal3(r->time_text, r->time);
      if (!r->type_given) return nullptr;
      QNTP_itoa(r->type, r->type_text, sizeof r->type_text);
      return r->type_text;
    }
    case QNDR_SPURTXML_MARK:
      return nonempty(static_cast<QNDR_spurtxml_mark_rec *>(e->rec)->name);
    case QNDR_SPURTXML_USEL:
      return QNDR_spurtxml_word_get_usel_val(static_cast<QNDR_spurtxml_word *>(e->rec), i);
    case QNDR_SPURTXML_LEX:
      return QNDR_spurtxml_word_get_lex_val(static_cast<QNDR_spurtxml_lex_rec *>(e->rec)->word, i);
    default:
      return nullptr;
  }
}

const char *QNDR_spurtxml_element_get_name(const QNDR_spurtxml_element *element, int32_t i) {
  if (!element || i < 0) return nullptr;
  Layout l = layout_of(element);
  if (i < l.known) return l.names[i];
  uint32_t k = static_cast<uint32_t>(i - l.known);
  return k < pairs(l.others) ? QNTP_str2str_key(l.others, k) : nullptr;
}

// Counts anew and stores both numbers in the element. Whoever adds a pair or a record has to call
// it, or the stored counts fall behind.
int32_t QNDR_spurtxml_element_nr_attributes(QNDR_spurtxml_element *element) {
  if (!element) return 0;
  Layout l = layout_of(element);
  element->n_known = l.known;
  element->n_values = l.known + static_cast<int32_t>(pairs(l.others));
  return element->n_values;
}

// The text of a word is the character data of its lex. A word without a lex or without text gives
// an empty string, so the caller needs no test for NULL.
const char *QNDR_spurtxml_word_text(const QNDR_spurtxml_word *word) {
  if (!word || !word->lex || !word->lex->text) return QNTP_EMPTY_STRING;
  return QNTP_dystr_cstr(word->lex->text);
}

void QNDR_spurtxml_element_delete(QNDR_spurtxml_element *element) {
  if (!element) return;
  QNDR_spurtxml *t = element->tree;
  bool unlink = !(t && t->clearing);
  // Taken from its parent first, while the parent's array still holds a valid pointer; otherwise
  // the parent would keep a freed child.
  if (unlink) detach(element);
  free_subtree(element, unlink);
  if (t && unlink) {
    renumber_words(t);
    renumber_marks(t);
  }
}

// Takes away one element but keeps what is under it by moving the children to new_parent. With
// NULL the children are deleted too. Nothing happens when the new parent is the element itself or
// lies inside it.
void QNDR_spurtxml_element_remove(QNDR_spurtxml_element *element, QNDR_spurtxml_element *new_parent) {
  if (!element || new_parent == element) return;
  // A new parent inside the element would go with it.
  for (QNDR_spurtxml_element *a = new_parent; a; a = a->parent)
    if (a == element) return;
  if (new_parent) {
    QNDR_spurtxml_element *parent = element->parent;
    bool in_place = new_parent == parent;
    // If the new parent is the present one, the children take the element's place. From a, E, b
    // with x and y under E, at starts at 1: x goes in at 1 and y at 2, giving a, x, y, E, b, and
    // the final deletion removes E. Under another parent they go to the end.
    int32_t at = in_place ? element->index : -1;
    while (child_count(element) > 0) {
      QNDR_spurtxml_element *c = child(element, 0);
      detach(c);
      // A child that cannot be attached has no owner any more, so it is deleted; the loop still
      // ends, as detach has already shortened the list.
      if (!attach(new_parent, c, in_place ? at++ : -1)) {
        QNDR_spurtxml_element_delete(c);
        continue;
      }
      // The word of a mark follows from its ancestors, which have just changed: moved out of a
      // usel and straight into the speech, it gets -2.
      if (c->kind == QNDR_SPURTXML_MARK && c->rec)
        static_cast<QNDR_spurtxml_mark_rec *>(c->rec)->word = mark_word_of(c);
    }
  }
  QNDR_spurtxml_element_delete(element);
}

}  // extern "C"
