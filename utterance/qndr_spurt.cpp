/*
 * Creates, empties, rebinds and frees the spurt that the synthesis stages share, and offers the
 * small edits and lookups those stages make on it. QNDR_spurt_new sets up dictionaries, record
 * arrays and the feature buffer, then the voice-specific objects made through the parts table.
 * QNDR_spurt_clear readies the same object for another phrase, and both finish their clearing
 * through reset(). Three sizes hang together: the phone capacity gives the unit capacity, and unit
 * capacity times row width gives the feature buffer, so code that changes one has to carry the
 * change through. Record edits likewise keep the index runs of words and the unit count in step
 * with the phones.
 */
#include "utterance/qndr_spurt.h"

#include <stdio.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_mem.h"
#include "utterance/qndr_spurt_internal.h"
#include "voice/qndr_error.h"

// The order has to follow the enum, because QNDR_spurt_status_name indexes by value. A status
// added to the enum without a name here would leave a null entry at the end of the table, inside
// the range that function accepts.
extern "C" const char *const QNDR_SPURT_STATUS_NAMES[QNDR_SPURT_NO_STATUS] = {
    "QNDR_SPURT_EMPTY",          "QNDR_SPURT_XML_START",    "QNDR_SPURT_XML_END",
    "QNDR_SPURT_PRON_START",     "QNDR_SPURT_PRON_END",     "QNDR_SPURT_SYL_START",
    "QNDR_SPURT_SYL_END",        "QNDR_SPURT_PHONEXML_START", "QNDR_SPURT_PHONEXML_END",
    "QNDR_SPURT_PROS_START",     "QNDR_SPURT_PROS_END",     "QNDR_SPURT_FEAT_START",
    "QNDR_SPURT_FEAT_END",       "QNDR_SPURT_LTC_START",    "QNDR_SPURT_LTC_END",
};

namespace qn::utt {

namespace {

// Initial capacities, growth steps, and the sizes from which a clear gives memory back (five
// times the initial capacity and more).
const int32_t kInitXml = 5, kInitAtt = 20, kInitWord = 10, kInitTag = 5, kInitSyl = 20,
              kInitPhone = 80;
// Phone capacity grows in steps of 80, so 400 is kept by a clear and 480 is the first size that
// goes back to 80.
const int32_t kShrinkXml = 26, kShrinkAtt = 101, kShrinkWord = 51, kShrinkTag = 26,
              kShrinkSyl = 101, kShrinkPhone = 401;
const int32_t kOwnDictSlots = 20;
const int32_t kBufSize = 512;
const uint32_t kXmlTextSize = 4000;
const uint32_t kWordTextSize = 64;

// Location -1 makes this dictionary hand out negative ids. name_text depends on that sign to tell
// own names from the voice's.
QNTP_dict *own_dict() {
  QNTP_dict *d = QNTP_dict_new_empty(kOwnDictSlots);
  QNTP_dict_set_loc(d, -1);
  return d;
}

// A dictionary with 200 entries stays, one with 201 is replaced. Ids taken from the old one mean
// nothing in the new one, so the caller has to look up stored ids again, as reset() does for the
// labels. If the new dictionary cannot be made, the full one stays in use.
void renew_own_dict(QNTP_dict **d) {
  if (QNTP_dict_size(*d) < QNDR_SPURT_OWN_DICT_LIMIT) return;
  QNTP_dict *fresh = own_dict();
  if (!fresh) return;
  QNTP_dict_delete(*d);
  *d = fresh;
}

// A count below 1 still asks for one element, so a null result means failed memory and not an
// empty request.
template <class T>
T *zeroed(int32_t n) {
  return static_cast<T *>(QNTP_malloc(sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

// Grows or shrinks an array to cap elements, zeroing what is new.
template <class T>
bool resize_array(T **a, int32_t *cap, int32_t want) {
  // The result goes into its own variable first: on failure the array pointer and the capacity are
  // left as they were and still agree. The bytes are moved as they are, so T must be a plain
  // record.
  T *grown = static_cast<T *>(QNGEN_realloc(*a, sizeof(T) * static_cast<size_t>(want)));
  if (!grown) return false;
  // Going from 5 to 10 elements zeroes elements 5 to 9. A shrink zeroes nothing, and the elements
  // that remain keep their old contents until the caller clears them.
  if (want > *cap) memset(grown + *cap, 0, sizeof(T) * static_cast<size_t>(want - *cap));
  *a = grown;
  *cap = want;
  return true;
}

// The inner arrays are freed before the outer ones, which hold the pointers to them.
void delete_f0_lists(QNDR_spurt *s) {
  for (uint32_t i = 0; i < QNTP_voidparray_sz(s->forced_f0); ++i)
    QNTP_floatarray_delete(static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(s->forced_f0, i)));
  for (uint32_t i = 0; i < QNTP_voidparray_sz(s->forced_f0set); ++i)
    QNTP_intarray_delete(static_cast<QNTP_intarray *>(QNTP_voidparray_idx(s->forced_f0set, i)));
  QNTP_voidparray_delete(s->forced_f0);
  QNTP_voidparray_delete(s->forced_f0set);
  s->forced_f0 = s->forced_f0set = nullptr;
}

const QNDR_voice_parts *parts_of(const QNDR_spurt *s) { return s->parts; }

// The record can only be freed through the table that made it, so this has to run before the parts
// pointer is changed.
void free_diag(QNDR_spurt *s) {
  const QNDR_voice_parts *p = parts_of(s);
  if (s->diag && p && p->diag_delete) p->diag_delete(s->diag);
  s->diag = nullptr;
}

// The diagnostics records for the current feature buffer, cleared; none when the voice keeps
// none.
void make_diag(QNDR_spurt *s) {
  const QNDR_voice_parts *p = parts_of(s);
  free_diag(s);
  if (!s->fx || !QNDR_voice_feature_keeps_diag(s->voice) || !p || !p->diag_new) return;
  // The product is taken in 64 bits because the table's functions accept a 32-bit count; a count
  // outside 1 to INT32_MAX leaves the spurt without diagnostics.
  int64_t n = static_cast<int64_t>(s->fx_units) * s->fx_width;
  if (n < 1 || n > INT32_MAX) return;
  s->diag = p->diag_new(static_cast<int32_t>(n));
  if (s->diag && p->diag_clear) p->diag_clear(s->diag, static_cast<int32_t>(n));
}

// Each spurt reads the voice's data through a file of its own (its own position), opened anew
// from the file the voice holds open, so that it is the file the voice was loaded from even
// when that path has since been removed or replaced.
FILE *open_voice_data(const QNDR_voice *v) {
  FILE *f = nullptr;
  if (v->data_file) {
    char own[64];
    // Opening the descriptor's entry under /proc/self/fd gives a new open file with its own
    // offset, whereas dup() would share the voice's offset. The path is the fallback when the
    // voice holds no open file or this open fails.
    snprintf(own, sizeof own, "/proc/self/fd/%d", fileno(v->data_file));
    f = fopen(own, "rbe");
  }
  if (!f) f = fopen(v->path, "rbe");
  if (!f) QNTP_errout_printf("ERROR: cannot read the voice data of %s\n", v->path);
  return f;
}

// Unit data and audio get separate handles, so reading one does not move the position of the
// other. A handle stays null when the voice does not keep that data in the file.
void open_files(QNDR_spurt *s) {
  if (!s->voice || !s->voice->path) return;
  if (s->voice->tdat_in_file) s->tdat_file = open_voice_data(s->voice);
  if (s->voice->audio_in_file) s->audio_file = open_voice_data(s->voice);
}

void close_files(QNDR_spurt *s) {
  if (s->tdat_file) fclose(s->tdat_file);
  if (s->audio_file) fclose(s->audio_file);
  s->tdat_file = s->audio_file = nullptr;
}

// The tone table is copied into the spurt, while the phone dictionary is borrowed from the voice,
// which is why QNDR_spurt_delete leaves it alone. Both must be taken again when the voice changes.
void take_voice_tables(QNDR_spurt *s) {
  s->ipa = QNDR_voice_ipa_phoneset(s->voice);
  if (s->voice)
    memcpy(s->tone, s->voice->stress_tone, sizeof s->tone);
  else
    memset(s->tone, 0, sizeof s->tone);
  s->srate = QNDR_voice_samplerate(s->voice);
  s->pdict = s->voice ? s->voice->pdict : nullptr;
}

// Every object the parts table made, freed with that table.
void free_parts(QNDR_spurt *s) {
  const QNDR_voice_parts *p = parts_of(s);
  free_diag(s);
  if (p) {
    if (s->ltc && p->ltcmgr_delete) p->ltcmgr_delete(s->ltc);
    if (s->prn && p->prnmgr_delete) p->prnmgr_delete(s->prn);
    if (s->pmd && p->pmdmgr_delete) p->pmdmgr_delete(s->pmd);
    if (s->celtdec && p->celtdec_delete) p->celtdec_delete(s->celtdec);
    if (s->opusdec && p->opusdec_delete) p->opusdec_delete(s->opusdec);
    if (s->scratch && p->abuf_delete) p->abuf_delete(s->scratch);
    for (QNDR_track *&t : s->tracks)
      if (t && p->track_delete) p->track_delete(t);
  }
  s->ltc = nullptr;
  s->prn = nullptr;
  s->pmd = nullptr;
  s->celtdec = nullptr;
  s->opusdec = nullptr;
  s->scratch = nullptr;
  for (QNDR_track *&t : s->tracks) t = nullptr;
}

// Makes the lattice, pruning and modification objects. These calls read the spurt's voice and
// parts, so both must already be set.
void make_parts(QNDR_spurt *s) {
  const QNDR_voice_parts *p = parts_of(s);
  if (!p) return;
  if (p->ltcmgr_new) s->ltc = p->ltcmgr_new(s);
  if (p->prnmgr_new) s->prn = p->prnmgr_new(s->voice);
  if (p->pmdmgr_new) s->pmd = p->pmdmgr_new();
}

// Default ids: the voice dictionary's id of each label, else the spurt's own.
void label_ids(QNTP_dict *voice_dict, QNTP_dict *own, const char *const *labels, int32_t n,
               int32_t *ids) {
  // Adding is switched on, so a label missing from both dictionaries gets an entry in the spurt's
  // own and with it a negative id.
  for (int32_t i = 0; i < n; ++i) ids[i] = name_id(voice_dict, own, labels[i], -1, true);
}

}  // namespace

// Three phones give 8 units for unit type 2 and 4 for the others. Without phones there are no
// units, not even the silence ones.
int32_t units_for(int32_t unittype, int32_t phones) {
  if (phones <= 0) return 0;
  return unittype == 2 ? 2 * phones + 2 : phones + 1;
}

// Unlike units_for this has no special case for zero, since it sizes the buffer: 80 phones need
// 162 rows for unit type 2 and 81 otherwise.
int32_t unit_cap_for(int32_t unittype, int32_t phone_cap) {
  return unittype == 2 ? 2 * phone_cap + 2 : phone_cap + 1;
}

// The voice's dictionary is asked first, so a name it knows gets the voice's id even if the spurt
// has its own entry for it. A negative length means a zero-terminated name. With add off, 0 means
// that neither dictionary has the name.
int32_t name_id(QNTP_dict *voice_dict, QNTP_dict *own, const char *name, int32_t length, bool add) {
  if (!name) return 0;
  if (length < 0) length = QNTP_strlen(name);
  int32_t id = QNTP_dict_lookup_word(voice_dict, name, length);
  if (id != 0) return id;
  id = QNTP_dict_lookup_word(own, name, length);
  if (id != 0 || !add) return id;
  return QNTP_dict_add_entry(own, name, length);
}

const char *name_text(const QNTP_dict *voice_dict, const QNTP_dict *own, int32_t id) {
  const char *t = id < 1 ? QNTP_dict_lookup_index(own, id) : QNTP_dict_lookup_index(voice_dict, id);
  return t ? t : QNTP_EMPTY_STRING;
}

// Times and sample positions get -1 because 0 is a valid position at the start of the audio.
// Zeroing the record alone is therefore not enough to clear a phone.
void clear_phone(QNDR_spurt_phone_rec *r) {
  memset(r, 0, sizeof *r);
  r->dsp_status = -1;
  r->start = r->end = -1.0f;
  r->start_sample = r->end_sample = -1;
}

// Has to follow each change of the phone count, because QNDR_spurt_tgt checks its unit against
// this number.
void update_units(QNDR_spurt *s) { s->n_units = units_for(s->unittype, s->n_phone); }

// Without a feature manager or with a width below 1, having no buffer is the correct outcome and
// counts as success. A size above INT32_MAX is refused before the old buffer is freed. Otherwise
// the old contents are lost, and pointers from QNDR_spurt_fx and QNDR_spurt_tgt go stale.
bool make_fx(QNDR_spurt *s, int32_t width) {
  const bool has_featmgr = s->voice && s->voice->featmgr;
  if (!has_featmgr || width < 1) {
    QNTP_free(s->fx);
    s->fx = nullptr;
    s->fx_width = s->fx_units = 0;
    free_diag(s);
    return true;
  }
  int64_t n = static_cast<int64_t>(s->unit_cap) * width;
  if (n > INT32_MAX) return false;
  QNTP_free(s->fx);
  s->fx = zeroed<int32_t>(static_cast<int32_t>(n));
  // Width and row count are recorded before make_diag, which sizes the diagnostics from them.
  s->fx_width = s->fx ? width : 0;
  s->fx_units = s->fx ? s->unit_cap : 0;
  make_diag(s);
  return s->fx != nullptr;
}

int32_t row_width(const QNDR_spurt *s) {
  return s->voice_mode == 1 ? QNDR_voice_feature_width(s->voice)
                            : QNDR_voice_feature_runwidth(s->voice);
}

// Capacity rises in steps of 80, so a need of 81 gives 160 phones. The array may move, so callers
// must fetch record pointers again afterwards.
bool grow_phones(QNDR_spurt *s, int32_t need) {
  if (need <= s->cap_phone) return true;
  int32_t old = s->cap_phone;
  int32_t want = s->cap_phone;
  while (want < need) want += kInitPhone;
  if (!resize_array(&s->phones, &s->cap_phone, want)) return false;
  // Records past the phones are kept in their cleared state, as a clear leaves them.
  for (int32_t i = old; i < want; ++i) clear_phone(&s->phones[i]);
  // The unit capacity must rise before the feature buffer is remade, because make_fx takes its row
  // count from it: 160 phones mean 322 rows for unit type 2 and 161 otherwise.
  s->unit_cap = unit_cap_for(s->unittype, s->cap_phone);
  // Growth only happens while phones are added, before features exist: the buffer is remade.
  if (s->fx) make_fx(s, s->fx_width);
  return true;
}

bool grow_words(QNDR_spurt *s, int32_t need) {
  if (need <= s->cap_word) return true;
  int32_t want = s->cap_word;
  while (want < need) want += kInitWord;
  return resize_array(&s->words, &s->cap_word, want);
}

bool grow_syls(QNDR_spurt *s, int32_t need) {
  if (need <= s->cap_syl) return true;
  int32_t want = s->cap_syl;
  while (want < need) want += kInitSyl;
  return resize_array(&s->syls, &s->cap_syl, want);
}

// Resets counts, texts and settings but leaves record contents and the feature buffer to
// QNDR_spurt_clear.
void reset(QNDR_spurt *s) {
  s->n_xml = s->n_att = s->n_word = s->n_tag = s->n_syl = s->n_phone = 0;
  s->n_units = 0;
  s->timed_end = 0;
  QNDR_buf_clear(s->errbuf);
  QNDR_buf_clear(s->infobuf);
  QNTP_dystr_clear(s->xmltext);
  s->voice_mode = s->voice ? s->voice->building : 0;
  s->error_type = 0;
  s->status = QNDR_SPURT_EMPTY;
  s->sup = nullptr;
  s->pre_pau = s->pst_pau = 0.0f;
  s->pre_break = 0;
  s->pst_break = -1;
  s->pauses = 0;
  s->spt_tag_first = s->spt_tag_count = 0;
  s->pend_tag_first = s->pend_tag_count = 0;
  QNTP_dict_delete(s->unknown_phones);
  s->unknown_phones = QNTP_dict_new_empty(kOwnDictSlots);
  QNDR_voice *v = s->voice;
  // Looked up again at each reset because the ids may be out of date: a clear can replace an own
  // dictionary, and a rebind can bring a voice with other ones.
  label_ids(v ? v->xdict : nullptr, s->xdict, QNDR_XML_TAGS_LBL, QNDR_XML_NO_TAGS, s->tag_ids);
  label_ids(v ? v->adict : nullptr, s->adict, QNDR_XML_ATTRIB_LBL, QNDR_XML_NO_ATTRIBS, s->att_ids);
  s->val_spurt_final = name_id(nullptr, s->vdict, QNDR_XML_VALUES_LBL[QNDR_XML_VALUE_SPURT_FINAL], -1, true);
  s->val_final = name_id(nullptr, s->vdict, QNDR_XML_VALUES_LBL[QNDR_XML_VALUE_FINAL], -1, true);
}

}  // namespace qn::utt

using namespace qn::utt;

extern "C" {

QNDR_spurt *QNDR_spurt_new(QNDR_voice *voice) {
  // The members not assigned below, such as the tracks and file handles, are read by the cleanup
  // code and by reset(), so this relies on the allocation being zeroed.
  QNDR_spurt *s = static_cast<QNDR_spurt *>(QNTP_malloc(sizeof(QNDR_spurt)));
  if (!s) return nullptr;
  s->voice = voice;
  s->parts = QNDR_voice_parts_of(voice);
  s->wdict = own_dict();
  s->sdict = own_dict();
  s->xdict = own_dict();
  s->adict = own_dict();
  s->vdict = own_dict();
  s->pdict = voice ? voice->pdict : nullptr;
  s->cap_xml = kInitXml;
  s->cap_att = kInitAtt;
  s->cap_word = kInitWord;
  s->cap_tag = kInitTag;
  s->cap_syl = kInitSyl;
  s->cap_phone = kInitPhone;
  s->xml = zeroed<QNDR_spurt_xml_rec>(kInitXml);
  s->att = zeroed<int32_t>(kInitAtt);
  s->words = zeroed<QNDR_spurt_word_rec>(kInitWord);
  s->tags = zeroed<QNDR_spurt_tag_rec>(kInitTag);
  s->syls = zeroed<QNDR_spurt_syl_rec>(kInitSyl);
  s->phones = zeroed<QNDR_spurt_phone_rec>(kInitPhone);
  s->forced_dur = QNTP_floatarray_new();
  s->forced_f0 = QNTP_voidparray_new();
  s->forced_f0set = QNTP_voidparray_new();
  s->errbuf = QNDR_buf_new(kBufSize, -1);
  s->infobuf = QNDR_buf_new(kBufSize, -1);
  s->xmldoc = QNGEN_xmldoc_new();
  s->xmltext = QNTP_dystr_new(nullptr, kXmlTextSize);
  s->word_text = QNTP_dystr_new(nullptr, kWordTextSize);
  s->scratch_text = QNTP_dystr_new(nullptr, kWordTextSize);
  s->parser = QNTP_tpxml_new();
  bool ok = s->wdict && s->sdict && s->xdict && s->adict && s->vdict && s->xml && s->att &&
            s->words && s->tags && s->syls && s->phones && s->forced_dur && s->forced_f0 &&
            s->forced_f0set && s->errbuf && s->infobuf && s->xmldoc && s->xmltext &&
            s->word_text && s->scratch_text && s->parser;
  if (!ok) {
    // Some members may still be null at this point, so QNDR_spurt_delete has to cope with a partly
    // built spurt.
    QNDR_spurt_delete(s);
    return nullptr;
  }
  for (int32_t i = 0; i < kInitPhone; ++i) clear_phone(&s->phones[i]);
  s->unittype = voice ? voice->unittype : 0;
  // Unit type, capacity and voice mode come before make_fx: the first two fix the number of rows,
  // and row_width picks the width by the mode.
  s->unit_cap = unit_cap_for(s->unittype, s->cap_phone);
  s->voice_mode = voice ? voice->building : 0;
  make_fx(s, row_width(s));
  make_parts(s);
  open_files(s);
  reset(s);
  if (voice) {
    const char *lang = QNDR_voice_header_keyval(voice->header, "LANGUAGE_ID", -1);
    // At most 3 characters go into the 4-byte field and at most 20 into the 21-byte voice id, so
    // the last byte of both stays the zero it was allocated with.
    if (lang[0]) strncpy(s->language, lang, 3);
    strncpy(s->voice_id, QNDR_voice_header_keyval(voice->header, "VOICE_ID", -1),
            QNDR_SPURT_VOICE_ID_MAX);
  }
  install_reader(s);
  take_voice_tables(s);
  return s;
}

QNDR_spurt *QNDR_spurt_clear(QNDR_spurt *spurt) {
  if (!spurt) return nullptr;
  QNDR_spurt *s = spurt;
  QNTP_dict **own[] = {&s->wdict, &s->sdict, &s->xdict, &s->adict, &s->vdict};
  for (QNTP_dict **d : own) renew_own_dict(d);
  // A shrink that fails can be ignored, since array and capacity then stay as they were and the
  // clearing below goes by the capacity actually held.
  if (s->cap_xml >= kShrinkXml) resize_array(&s->xml, &s->cap_xml, kInitXml);
  if (s->cap_word >= kShrinkWord) resize_array(&s->words, &s->cap_word, kInitWord);
  if (s->cap_tag >= kShrinkTag) resize_array(&s->tags, &s->cap_tag, kInitTag);
  if (s->cap_att >= kShrinkAtt) resize_array(&s->att, &s->cap_att, kInitAtt);
  if (s->cap_syl >= kShrinkSyl) resize_array(&s->syls, &s->cap_syl, kInitSyl);
  if (s->cap_phone >= kShrinkPhone && resize_array(&s->phones, &s->cap_phone, kInitPhone))
    s->unit_cap = unit_cap_for(s->unittype, s->cap_phone);
  memset(s->xml, 0, sizeof(QNDR_spurt_xml_rec) * static_cast<size_t>(s->cap_xml));
  memset(s->words, 0, sizeof(QNDR_spurt_word_rec) * static_cast<size_t>(s->cap_word));
  memset(s->tags, 0, sizeof(QNDR_spurt_tag_rec) * static_cast<size_t>(s->cap_tag));
  memset(s->att, 0, sizeof(int32_t) * static_cast<size_t>(s->cap_att));
  memset(s->syls, 0, sizeof(QNDR_spurt_syl_rec) * static_cast<size_t>(s->cap_syl));
  for (int32_t i = 0; i < s->cap_phone; ++i) clear_phone(&s->phones[i]);
  // The per-phone F0 arrays are emptied but stay allocated for the next phrase.
  QNTP_floatarray_clear(s->forced_dur);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(s->forced_f0); ++i)
    QNTP_floatarray_clear(static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(s->forced_f0, i)));
  for (uint32_t i = 0; i < QNTP_voidparray_sz(s->forced_f0set); ++i)
    QNTP_intarray_clear(static_cast<QNTP_intarray *>(QNTP_voidparray_idx(s->forced_f0set, i)));
  s->has_forced_dur = 0;
  // The feature buffer follows the voice's mode (its width) and the unit capacity; the
  // diagnostics follow whether the voice keeps them.
  int32_t mode = s->voice ? s->voice->building : 0;
  if (s->fx) {
    int32_t width = mode == 1 ? QNDR_voice_feature_width(s->voice) : QNDR_voice_feature_runwidth(s->voice);
    // The voice mode still holds the value of the last reset here, which is how a change of the
    // voice's building flag is noticed; reset() must therefore come later. A phone array shrunk
    // above shows up as a unit capacity that differs from the buffer's rows.
    if (mode != s->voice_mode || width != s->fx_width || s->unit_cap != s->fx_units) {
      make_fx(s, width);
    } else {
      if (QNDR_voice_feature_keeps_diag(s->voice)) {
        if (!s->diag) make_diag(s);
      } else {
        free_diag(s);
      }
      memset(s->fx, 0, sizeof(int32_t) * static_cast<size_t>(s->fx_units) * s->fx_width);
      const QNDR_voice_parts *p = s->parts;
      if (s->diag && p && p->diag_clear) p->diag_clear(s->diag, s->fx_units * s->fx_width);
    }
  }
  if (s->scratch && s->parts && s->parts->abuf_clear) s->parts->abuf_clear(s->scratch);
  QNTP_tpxml_reset(s->parser);
  // Runs last because it overwrites the voice mode compared above and needs the own dictionaries
  // already renewed for its label ids.
  reset(s);
  return s;
}

void QNDR_spurt_delete(QNDR_spurt *spurt) {
  if (!spurt) return;
  QNDR_spurt *s = spurt;
  QNTP_dict *own[] = {s->wdict, s->sdict, s->xdict, s->adict, s->vdict, s->unknown_phones};
  for (QNTP_dict *d : own) QNTP_dict_delete(d);
  QNTP_free(s->xml);
  QNTP_free(s->att);
  QNTP_free(s->words);
  QNTP_free(s->tags);
  QNTP_free(s->syls);
  QNTP_free(s->phones);
  QNDR_buf_delete(s->errbuf);
  QNDR_buf_delete(s->infobuf);
  QNTP_free(s->fx);
  // Also frees the diagnostics, through the parts table still held in the spurt.
  free_parts(s);
  close_files(s);
  QNTP_dystr_delete(s->word_text);
  QNTP_dystr_delete(s->scratch_text);
  QNTP_tpxml_delete(s->parser);
  QNTP_floatarray_delete(s->forced_dur);
  delete_f0_lists(s);
  QNGEN_xmldoc_delete(s->xmldoc);
  QNTP_dystr_delete(s->xmltext);
  QNTP_free(s);
}

int QNDR_spurt_reset_voice(QNDR_spurt *spurt, QNDR_voice *voice) {
  // A spurt created without a voice cannot be given one here.
  if (!spurt || !voice || !spurt->voice) return 0;
  QNDR_spurt *s = spurt;
  const QNDR_voice_parts *parts = QNDR_voice_parts_of(voice);
  s->unittype = voice->unittype;
  // Set before make_fx in either branch: going from unit type 0 to 2 with room for 80 phones
  // raises the rows from 81 to 162.
  s->unit_cap = unit_cap_for(s->unittype, s->cap_phone);
  if (parts != s->parts) {
    // Objects made through the old voice's table are freed by it and made again by the new one.
    free_parts(s);
    QNTP_free(s->fx);
    s->fx = nullptr;
    s->parts = parts;
    // The new voice and table are in place before make_fx and make_parts, which both read them
    // from the spurt.
    s->voice = voice;
    make_fx(s, QNDR_voice_feature_runwidth(voice));
    make_parts(s);
  } else {
    // With the same table the modification object, decoders, scratch audio and tracks are kept.
    // Pruning is made anew for the voice, and the lattice is told of it through its reset entry.
    s->voice = voice;
    QNTP_free(s->fx);
    s->fx = nullptr;
    free_diag(s);
    make_fx(s, QNDR_voice_feature_runwidth(voice));
    const QNDR_voice_parts *p = s->parts;
    if (p) {
      if (s->prn && p->prnmgr_delete) p->prnmgr_delete(s->prn);
      s->prn = p->prnmgr_new ? p->prnmgr_new(voice) : nullptr;
      if (s->ltc && p->ltcmgr_reset_voice) p->ltcmgr_reset_voice(s->ltc, voice);
    }
  }
  close_files(s);
  open_files(s);
  take_voice_tables(s);
  return 1;
}

void QNDR_spurt_set_logger(QNDR_spurt *spurt, QNTP_logger *logger) {
  if (spurt) spurt->logger = logger;
}

QNTP_logger *QNDR_spurt_logger(const QNDR_spurt *spurt) { return spurt ? spurt->logger : nullptr; }

void QNDR_spurt_set_dnnspurt(QNDR_spurt *spurt, QNDNN_dnnspurt *dnnspurt) {
  if (spurt) spurt->dnnspurt = dnnspurt;
}

QNDNN_dnnspurt *QNDR_spurt_get_dnnspurt(const QNDR_spurt *spurt) {
  return spurt ? spurt->dnnspurt : nullptr;
}

// Does nothing when the spurt has no modification object. A rebind to a voice with another parts
// table makes a new object, which has not been given the type passed here before.
void QNDR_spurt_set_pmdmgr_tgttype(QNDR_spurt *spurt, uint32_t type) {
  if (!spurt || !spurt->pmd || !spurt->parts || !spurt->parts->pmdmgr_set_target_type) return;
  spurt->parts->pmdmgr_set_target_type(spurt->pmd, type);
}

int32_t QNDR_spurt_status(const QNDR_spurt *spurt) { return spurt ? spurt->status : 0; }

// The value is stored unchecked, so keeping the stage order is up to the callers.
void QNDR_spurt_set_status(QNDR_spurt *spurt, int32_t status) {
  if (spurt) spurt->status = status;
}

void QNDR_spurt_overide_status(QNDR_spurt *spurt, int32_t status) {
  QNDR_spurt_set_status(spurt, status);
}

const char *QNDR_spurt_status_name(int32_t status) {
  if (status < 0 || status >= QNDR_SPURT_NO_STATUS) return QNTP_EMPTY_STRING;
  return QNDR_SPURT_STATUS_NAMES[status];
}

// The message is added to the error buffer, which is emptied at the next reset. The spurt's status
// itself is not changed.
int QNDR_spurt_status_error(QNDR_spurt *spurt, const char *stage, int32_t expected) {
  if (!spurt) return 0;
  QNDR_error_log3(spurt->errbuf, stage, ": spurt status error, expects ",
                  QNDR_spurt_status_name(expected));
  QNDR_error_log(spurt->errbuf, "\n");
  spurt->error_type = 1;
  return 0;
}

QNDR_buf *QNDR_spurt_error(const QNDR_spurt *spurt) { return spurt ? spurt->errbuf : nullptr; }

QNDR_buf *QNDR_spurt_info(const QNDR_spurt *spurt) { return spurt ? spurt->infobuf : nullptr; }

int32_t QNDR_spurt_error_type(const QNDR_spurt *spurt) { return spurt ? spurt->error_type : 0; }

QNDR_voice *QNDR_spurt_voice(const QNDR_spurt *spurt) { return spurt ? spurt->voice : nullptr; }

int32_t *QNDR_spurt_fx(const QNDR_spurt *spurt) { return spurt ? spurt->fx : nullptr; }

QNDR_diag *QNDR_spurt_diag(const QNDR_spurt *spurt) { return spurt ? spurt->diag : nullptr; }

QNTP_dystr *QNDR_spurt_spurtxml(const QNDR_spurt *spurt) { return spurt ? spurt->xmltext : nullptr; }

int32_t QNDR_spurt_unittype(const QNDR_spurt *spurt) { return spurt ? spurt->unittype : -1; }

int32_t *QNDR_spurt_tgt(const QNDR_spurt *spurt, int32_t unit) {
  // The unit is checked against the current phrase and also against the rows the buffer was really
  // made with. With a width of 10, unit 2 starts at value 20.
  if (!spurt || !spurt->fx || unit < 0 || unit >= spurt->n_units || unit >= spurt->fx_units)
    return nullptr;
  return spurt->fx + static_cast<int64_t>(unit) * spurt->fx_width;
}

int32_t QNDR_spurt_fx_width(const QNDR_spurt *spurt) { return spurt ? spurt->fx_width : 0; }

void QNDR_spurt_set_sup(QNDR_spurt *spurt, QNDR_farray *table) {
  if (spurt) spurt->sup = table;
}

QNDR_farray *QNDR_spurt_sup(const QNDR_spurt *spurt) { return spurt ? spurt->sup : nullptr; }

// The view shares the spurt's feature memory, so it must not be used after the buffer is remade by
// phone growth, a clear or a rebind.
QNDR_iarray *QNDR_iarray_from_spurt(const QNDR_spurt *spurt) {
  if (!spurt || !spurt->fx) return nullptr;
  int32_t rows = spurt->n_phone + 1;
  if (rows > spurt->fx_units) rows = spurt->fx_units;
  return QNDR_iarray_view(spurt->fx, rows, spurt->fx_width);
}

int QNDR_spurt_insert_phone(QNDR_spurt *spurt, int32_t pidx, int32_t phone_id, int32_t stress,
                            int32_t after) {
  // Syllable records hold phone indexes that this edit does not renumber, hence the refusal once
  // syllables exist.
  if (!spurt || pidx < 0 || pidx >= spurt->n_phone || spurt->n_syl > 0) return 0;
  QNDR_spurt *s = spurt;
  if (!grow_phones(s, s->n_phone + 1)) return 0;
  int32_t at = after ? pidx + 1 : pidx;
  // Fetched after the growth, which may have moved the array.
  QNDR_spurt_phone_rec *ph = s->phones;
  memmove(ph + at + 1, ph + at, sizeof(QNDR_spurt_phone_rec) * static_cast<size_t>(s->n_phone - at));
  // The shift has already happened: when inserting before phone pidx, that phone now sits at pidx
  // + 1, and its word is read from there.
  int32_t w = ph[after ? pidx : pidx + 1].word;
  // The new phone is in the state the reader gives a parsed phone, so that the later stages
  // (signal processing above all) treat it like its neighbours.
  clear_phone(&ph[at]);
  ph[at].pid = phone_id;
  ph[at].stress = stress;
  ph[at].word = w;
  if (after && ph[pidx].sylpos == -1) {
    ph[pidx].sylpos = 0;
    ph[at].sylpos = -1;
  }
  ++s->n_phone;
  s->timed_end = s->n_phone;  // lengths moved with the records: the next update walks them all
  // Say word 0 has phones 0 and 1 and word 1 has phones 2 and 3. Inserting after phone 1 gives
  // word 0 three phones and moves the start of word 1 to 3. Inserting before phone 2 instead
  // leaves that start at 2 and gives word 1 three phones.
  if (w >= 0 && w < s->n_word) {
    ++s->words[w].ph_count;
    for (int32_t k = w + 1; k < s->n_word; ++k) ++s->words[k].ph_first;
  }
  update_units(s);
  return 1;
}

int QNDR_spurt_delete_phone(QNDR_spurt *spurt, int32_t pidx) {
  if (!spurt || pidx < 0 || pidx >= spurt->n_phone || spurt->n_syl > 0) return 0;
  QNDR_spurt *s = spurt;
  QNDR_spurt_phone_rec *ph = s->phones;
  int32_t w = ph[pidx].word;
  memmove(ph + pidx, ph + pidx + 1,
          sizeof(QNDR_spurt_phone_rec) * static_cast<size_t>(s->n_phone - pidx - 1));
  --s->n_phone;
  // The slot freed at the end returns to the cleared state that records past the phones are kept
  // in.
  clear_phone(&ph[s->n_phone]);
  s->timed_end = s->n_phone;
  if (w >= 0 && w < s->n_word) {
    if (s->words[w].ph_count > 1) {
      --s->words[w].ph_count;
      for (int32_t k = w + 1; k < s->n_word; ++k) --s->words[k].ph_first;
    } else {
      // The word had no other phone: it goes, and the words and phones after it move down.
      memmove(s->words + w, s->words + w + 1,
              sizeof(QNDR_spurt_word_rec) * static_cast<size_t>(s->n_word - w - 1));
      // If word 0 has phone 0 and word 1 has phones 1 and 2, deleting phone 0 removes word 0. The
      // other word becomes word 0 with its run starting at 0, and its phones change their word
      // from 1 to 0. This relies on phones standing in word order.
      --s->n_word;
      memset(&s->words[s->n_word], 0, sizeof(QNDR_spurt_word_rec));
      for (int32_t k = w; k < s->n_word; ++k) --s->words[k].ph_first;
      for (int32_t p = pidx; p < s->n_phone; ++p) --ph[p].word;
    }
  }
  update_units(s);
  return 1;
}

int32_t QNDR_spurt_add_xml_rec(QNDR_spurt *spurt, int32_t name_id) {
  if (!spurt) return -1;
  QNDR_spurt *s = spurt;
  int32_t at = s->n_xml;
  if (!insert_slot(&s->xml, &s->n_xml, &s->cap_xml, kInitXml, 1, at)) return -1;
  s->xml[at].name = name_id;
  // Marks an element that has no attributes yet, since 0 would be a real slot.
  s->xml[at].att_first = -1;
  s->xml[at].att_count = 0;
  return at;
}

int32_t QNDR_spurt_add_word_rec(QNDR_spurt *spurt, int32_t word_id) {
  if (!spurt || !grow_words(spurt, spurt->n_word + 1)) return -1;
  int32_t w = spurt->n_word++;
  memset(&spurt->words[w], 0, sizeof(QNDR_spurt_word_rec));
  spurt->words[w].id = word_id;
  return w;
}

int32_t QNDR_spurt_add_tag(QNDR_spurt *spurt, int32_t kind, int32_t xml, int32_t pos) {
  if (!spurt) return -1;
  QNDR_spurt *s = spurt;
  // A position past the end appends as well: with 4 tags, positions -1, 4 and 9 all give index 4.
  int32_t at = pos < 0 || pos > s->n_tag ? s->n_tag : pos;
  if (!insert_slot(&s->tags, &s->n_tag, &s->cap_tag, kInitTag, 1, at)) return -1;
  s->tags[at].kind = kind;
  s->tags[at].xml = xml;
  return at;
}

int32_t QNDR_spurt_add_phone_rec(QNDR_spurt *spurt, int32_t w, int32_t phone_id, int32_t stress) {
  if (!spurt || w < 0 || w >= spurt->n_word || !grow_phones(spurt, spurt->n_phone + 1)) return -1;
  QNDR_spurt *s = spurt;
  int32_t p = s->n_phone++;
  clear_phone(&s->phones[p]);
  s->phones[p].word = w;
  s->phones[p].pid = phone_id;
  s->phones[p].stress = stress;
  // A word's phones are described by a start and a count, so they have to be appended together;
  // phones of another word in between would break the run. Besides failed memory, a word index out
  // of range also gives -1.
  if (s->words[w].ph_count == 0) s->words[w].ph_first = p;
  ++s->words[w].ph_count;
  update_units(s);
  return p;
}

int32_t QNDR_spurt_word_id(QNDR_spurt *spurt, const char *text, int32_t length) {
  if (!spurt || !text) return 0;
  if (length < 0) length = QNTP_strlen(text);
  QNDR_voice *v = spurt->voice;
  // During building, the text goes straight into the voice's dictionary and the spurt's own is not
  // consulted.
  if (v && v->building) return QNTP_dict_add_entry(v->wdict, text, length);
  return name_id(v ? v->wdict : nullptr, spurt->wdict, text, length, true);
}

int32_t QNDR_spurt_syl_id(QNDR_spurt *spurt, const char *text, int32_t length) {
  if (!spurt || !text) return 0;
  if (length < 0) length = QNTP_strlen(text);
  QNDR_voice *v = spurt->voice;
  if (v && v->building) return QNTP_dict_add_entry(v->sdict, text, length);
  return name_id(v ? v->sdict : nullptr, spurt->sdict, text, length, true);
}

const char *QNDR_spurt_word_text(const QNDR_spurt *spurt, int32_t id) {
  if (!spurt) return QNTP_EMPTY_STRING;
  // The id must come from this spurt and its present voice. Own ids lose their meaning when a
  // clear replaces the dictionary.
  return name_text(spurt->voice ? spurt->voice->wdict : nullptr, spurt->wdict, id);
}

const char *QNDR_spurt_syl_text(const QNDR_spurt *spurt, int32_t id) {
  if (!spurt) return QNTP_EMPTY_STRING;
  return name_text(spurt->voice ? spurt->voice->sdict : nullptr, spurt->sdict, id);
}

}  // extern "C"
