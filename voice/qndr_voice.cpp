/*
 * Creates, fills, queries and frees a voice: its dictionaries, phone table, per-type arrays and
 * the managers hung on it. Phone names get ids from pdict, and id k owns row k - 1 of the table,
 * so dictionary and table must grow together. Writing calls first test the voice's type, which
 * separates voices being built, modifiable ones and plain images. Phones have to be complete
 * before finalise_model derives the type count and allocates arrays by it, and finalise_features
 * must precede finalise_cfs. Several managers are reached through a table of function pointers
 * that must be set before they can be used or freed.
 */
#include "voice/qndr_voice.h"

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"
#include "voice/qndr_error.h"
#include "voice/qndr_lexmgr.h"
#include "voice/qndr_ltsmgr.h"
#include "voice/qndr_voice_aphone.h"
#include "voice/qndr_xml_labels.h"

static_assert(sizeof(QNDR_voice_phone_rec) == 72, "a phone record is eighteen 32-bit fields");

namespace {

const int32_t kDictHint = 100;
const int32_t kErrbufSize = 512;
const int32_t kStressToneHint = 12;
// This and the next constant are positions in raw_pros, which therefore needs at least 18 values.
const int32_t kAvgF0 = 11;
const int32_t kSdF0 = 17;
const char kRealAfterArchi[] = "Adding a real phone after an archi phone.\n";

// Stricter than changes() below: a modifiable voice does not pass.
bool builds(const QNDR_voice *v) { return v && v->type == QNDR_VOICE_TYPE_BUILD; }
// The size and modification time of an open file; false when they cannot be had.
bool file_state(FILE *f, int64_t *size, int64_t *mtime) {
  // The time is packed into one count of nanoseconds, so 2 s and 5 ns give 2000000005. On failure
  // both outputs become -1.
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    *size = *mtime = -1;
    return false;
  }
  *size = static_cast<int64_t>(st.st_size);
  *mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// Types 1 and 2; a mapped image is read-only whatever its type.
bool changes(const QNDR_voice *v) { return v && v->type != QNDR_VOICE_TYPE_IMAGE && !v->mapped; }

QNTP_dict *voice_dict() {
  QNTP_dict *d = QNTP_dict_new_empty(kDictHint);
  // Ids step by this value; 1 makes them consecutive, which the phone table needs to turn an id
  // into a row.
  QNTP_dict_set_loc(d, 1);
  return d;
}

int32_t add_word(QNTP_dict *d, const char *word) {
  return QNTP_dict_add_entry(d, word, QNTP_strlen(word));
}

// The record of phone id k, or NULL outside the table.
QNDR_voice_phone_rec *record_of(const QNDR_voice *v, int64_t id) {
  // Tests both the phone count and the allocated room. The 64-bit id takes signed ids and unsigned
  // counts alike, so a negative id is seen as negative.
  if (!v || !v->phones || id < 1 || id > v->no_phones || id > v->phones_room) return nullptr;
  return &v->phones[id - 1];
}

// Where the parameters of phone id k lie: record k, when the table has it.
QNDR_voice_phone_rec *param_record_of(const QNDR_voice *v, int64_t id) {
  // Lies one row further than record_of for the same id: phone 3 has its parameters in phones[3],
  // the row that holds the other fields of phone 4. With room for 300 rows, phone 300 has no such
  // row and gets NULL.
  if (!v || !v->phones || id < 1 || id > v->no_phones || id >= v->phones_room) return nullptr;
  return &v->phones[id];
}

// An unknown name has id 0, which record_of turns into NULL, so callers need one check for both
// cases.
QNDR_voice_phone_rec *named(const QNDR_voice *v, const char *name, int32_t length) {
  return record_of(v, QNDR_voice_phone2pidx(v, name, length));
}

// The table holds 300 records while it can; from the 300th phone on exactly the phone count.
bool ensure_phone_room(QNDR_voice *v, uint32_t id) {
  // With room for 300, ids up to 300 need no change; id 301 grows the table to 301 rows, and each
  // later phone adds one more.
  int64_t room = v->phones_room;
  if (id < QNDR_VOICE_PHONE_TABLE_ROOM && id <= room) return true;
  int64_t want = id < QNDR_VOICE_PHONE_TABLE_ROOM ? QNDR_VOICE_PHONE_TABLE_ROOM : id;
  if (want == room) return true;
  // The table may move, so record pointers fetched before this call must not be used after it.
  void *grown = QNGEN_realloc(v->phones, sizeof(QNDR_voice_phone_rec) * static_cast<size_t>(want));
  if (!grown) return false;
  v->phones = static_cast<QNDR_voice_phone_rec *>(grown);
  // The added rows are cleared because realloc leaves them undefined, and set_phone does not write
  // every field.
  if (want > room)
    memset(v->phones + room, 0, sizeof(QNDR_voice_phone_rec) * static_cast<size_t>(want - room));
  v->phones_room = static_cast<int32_t>(want);
  return true;
}

// Marks the voice as failed besides logging; nothing in these functions sets the mark back.
void fail(QNDR_voice *v, const char *line) {
  v->error = 1;
  QNDR_error_log(v->errbuf, line);
}

// Depends on no_rphones for unit type 0, so it has to run again whenever that count changes. With
// 40 real phones type 0 gives 41, type 2 gives 2, and other types give 0 and hence no unit types.
void set_second_index(QNDR_voice *v) {
  if (v->unittype == 2)
    v->no_p2s = 2;
  else if (v->unittype == 0)
    v->no_p2s = v->no_rphones + 1;
  else
    v->no_p2s = 0;
}

void copy_dict(QNTP_dict *dst, const QNTP_dict *src) {
  if (!dst || !src) return;
  uint32_t n = QNTP_dict_size(src);
  // Ids are multiples of loc: with a loc of 4 the third word is found at 12. A loc of 0 counts as
  // 1.
  int32_t stride = src->loc == 0 ? 1 : src->loc;
  // Words go over in id order. A target that already holds words may number them differently from
  // the source.
  for (uint32_t i = 1; i <= n; ++i) {
    const char *w = QNTP_dict_lookup_index(src, static_cast<int32_t>(i) * stride);
    QNTP_dict_add_entry(dst, w, QNTP_strlen(w));
  }
}

// Walks the hash buckets, so lines come out in bucket order and not by id; a dictionary without a
// hash prints nothing.
void print_entries(const QNTP_dict *d) {
  if (!d || !d->hash) return;
  for (uint32_t b = 0; b < d->hash->nbuckets; ++b)
    for (const QNTP_hash_node *n = d->hash->buckets[b]; n; n = n->next)
      QNTP_dump_printf("%s %d\n", n->key, QNTP_dict_lookup_word(d, n->key, static_cast<int32_t>(n->keylen)));
}

void print_dict(const char *title, const QNTP_dict *d) {
  QNTP_dump_printf("%s\n", title);
  print_entries(d);
}

void free_token_build_arrays(QNDR_voice *v) {
  if (v->tk_buf)
    for (uint32_t t = 0; t < v->no_types; ++t) QNTP_free(v->tk_buf[t]);
  QNTP_free(v->tk_buf);
  QNTP_free(v->tk_cap);
  // Cleared so that a later call, such as the one from delete, does not free them twice.
  v->tk_buf = nullptr;
  v->tk_cap = nullptr;
}

}  // namespace

extern "C" {

QNDR_voice *QNDR_voice_new_empty(int32_t unittype) {
  // Many fields are left unassigned below, so this relies on QNTP_malloc returning zeroed memory;
  // delete reads them even when creation fails halfway.
  QNDR_voice *v = static_cast<QNDR_voice *>(QNTP_malloc(sizeof(QNDR_voice)));
  if (!v) return nullptr;
  v->type = QNDR_VOICE_TYPE_BUILD;
  v->building = 1;
  v->unittype = unittype;
  v->header = QNDR_voice_header_new_empty();
  QNTP_dict **dicts[] = {&v->wdict, &v->sdict, &v->pdict, &v->xdict, &v->adict, &v->mdict, &v->odict};
  bool ok = v->header != nullptr;
  // The assignment stands before "&& ok" so that the remaining dictionaries are still created
  // after one has failed.
  for (QNTP_dict **d : dicts) ok = (*d = voice_dict()) && ok;
  v->phones = static_cast<QNDR_voice_phone_rec *>(
      QNTP_malloc(sizeof(QNDR_voice_phone_rec) * QNDR_VOICE_PHONE_TABLE_ROOM));
  v->phones_room = v->phones ? QNDR_VOICE_PHONE_TABLE_ROOM : 0;
  v->raw_pros = static_cast<float *>(QNTP_malloc(sizeof(float) * QNDR_VOICE_RAW_PROS_VALUES));
  // Tells delete that raw_pros is an allocation of its own to free.
  v->raw_pros_owned = 1;
  v->errbuf = QNDR_buf_new(kErrbufSize, -1);
  v->stdict = QNTP_dict_new_empty(kStressToneHint);
  QNTP_dict_set_loc(v->stdict, 1);
  ok = ok && v->phones && v->raw_pros && v->errbuf && v->stdict;
  // Any missing piece gives up the whole voice; delete copes with the partly filled one.
  if (!ok) {
    QNDR_voice_delete(v);
    return nullptr;
  }
  // The audio library of a voice being built starts empty: it is made by the audio layer when
  // the first recording is added.
  set_second_index(v);
  // Added in array order to a fresh dictionary, so with distinct labels tag i has id i + 1.
  // Reordering the labels would change the ids.
  for (int i = 0; i < QNDR_XML_NO_TAGS; ++i) add_word(v->xdict, QNDR_XML_TAGS_LBL[i]);
  for (int i = 0; i < QNDR_XML_NO_ATTRIBS; ++i) add_word(v->adict, QNDR_XML_ATTRIB_LBL[i]);
  // These names follow the attributes in the same dictionary, so their ids begin after those of
  // the attributes.
  for (int i = 0; i < QNDR_NO_DNNFX; ++i) {
    char name[64];
    snprintf(name, sizeof name, "dnnfx_%s", QNDR_DNNFX_LBL[i]);
    add_word(v->adict, name);
  }
  // Starts at code 1 so that, with distinct names, the id in stdict equals the code.
  for (int32_t code = 1; code <= QNTP_PHONESET_NR_TONES; ++code)
    add_word(v->stdict, QNTP_ipa_stress_tone_name(code));
  return v;
}

int QNDR_voice_make_modifiable(QNDR_voice *voice) {
  if (!voice) return 0;
  // A voice being built or already modifiable needs no change and reports success.
  if (voice->type != QNDR_VOICE_TYPE_IMAGE) return 1;
  if (!voice->errbuf) voice->errbuf = QNDR_buf_new(kErrbufSize, -1);
  // A mapped voice gets the new type too, but changes() goes on refusing to edit it.
  voice->type = QNDR_VOICE_TYPE_MODIFIABLE;
  return 1;
}

void QNDR_voice_delete(QNDR_voice *voice) {
  if (!voice) return;
  const QNDR_voice_parts *p = voice->parts;
  QNTP_dict *dicts[] = {voice->wdict, voice->sdict, voice->pdict, voice->xdict,
                        voice->adict, voice->mdict, voice->odict, voice->stdict};
  for (QNTP_dict *d : dicts) QNTP_dict_delete(d);
  for (int32_t i = 0; i < voice->no_fdicts; ++i) QNTP_dict_delete(voice->fdicts[i]);
  QNTP_free(voice->fdicts);
  QNDR_buf_delete(voice->errbuf);
  // Only a voice being built has these as allocations of its own; for the other types they are
  // left alone.
  if (voice->type == QNDR_VOICE_TYPE_BUILD) {
    QNTP_free(voice->phones);
    QNTP_free(voice->tk_first);
    QNTP_free(voice->tk_count);
    QNTP_free(voice->tk_vectors);
    QNTP_free(voice->stats);
    free_token_build_arrays(voice);
  }
  if (voice->raw_pros_owned) QNTP_free(voice->raw_pros);
  QNTP_free(voice->nb_start);
  QNTP_free(voice->nb_len);
  QNTP_free(voice->nb_entries);
  QNDR_voice_header_delete(voice->header);
  QNDR_voice_aphone_delete(voice);
  QNDR_lexmgr_delete(voice->lexmgr);
  QNDR_ltsmgr_delete(voice->ltsmgr);
  // Without the table these managers cannot be freed, so it must be set by now and still be valid.
  if (p) {
    if (voice->featmgr && p->featmgr_delete) p->featmgr_delete(voice->featmgr);
    if (voice->cfmgr && p->cfmgr_delete) p->cfmgr_delete(voice->cfmgr);
    // The store leaves a temporary audio file to the voice: unmap, close and remove it first.
    if (voice->audmgr && p->audmgr_release_file) p->audmgr_release_file(voice);
    if (voice->audmgr && p->audmgr_delete) p->audmgr_delete(voice->audmgr);
    // The three network managers share one delete function.
    QNDR_dnnmgr *dnn[] = {voice->dnnmgr, voice->dnnmgr_pros, voice->dnnmgr_acf};
    for (QNDR_dnnmgr *m : dnn)
      if (m && p->dnnmgr_delete) p->dnnmgr_delete(m);
    if (voice->abuf_library && p->abuf_library_delete) p->abuf_library_delete(voice->abuf_library);
  }
  QNTP_free(voice->path);
  // Closing the file does not end its mapping, which is undone separately below.
  if (voice->data_file) fclose(voice->data_file);
  // The image goes after the dictionaries and managers, because those read from an image keep
  // using its bytes.
  if (voice->mapped) {
    // The image starts inside its mapping when its file offset is not on a page boundary.
    if (voice->map_base)
      munmap(voice->map_base, static_cast<size_t>(voice->map_len));
    else if (voice->image)
      munmap(voice->image, static_cast<size_t>(voice->image_sz));
  } else {
    QNTP_free(voice->image);
  }
  QNTP_free(voice->after_tdat);
  QNTP_free(voice->after_audio);
  QNTP_free(voice);
}

// Keeps the pointer and not a copy, so the table must outlive the voice; delete still calls
// through it.
void QNDR_voice_set_parts(QNDR_voice *voice, const QNDR_voice_parts *parts) {
  if (voice) voice->parts = parts;
}

const QNDR_voice_parts *QNDR_voice_parts_of(const QNDR_voice *voice) {
  return voice ? voice->parts : nullptr;
}

int32_t QNDR_voice_type(const QNDR_voice *voice) { return voice ? voice->type : -1; }

int32_t QNDR_voice_error_type(const QNDR_voice *voice) { return voice ? voice->error : 0; }

QNDR_buf *QNDR_voice_error_log(const QNDR_voice *voice) { return voice ? voice->errbuf : nullptr; }

// Gives the same buffer as QNDR_voice_error_log.
QNDR_buf *QNDR_voice_error(const QNDR_voice *voice) { return voice ? voice->errbuf : nullptr; }

QNDR_voice_header *QNDR_voice_get_header(const QNDR_voice *voice) {
  return voice ? voice->header : nullptr;
}

int32_t QNDR_voice_unittype(const QNDR_voice *voice) { return voice ? voice->unittype : -1; }

uint32_t QNDR_voice_no_phones(const QNDR_voice *voice) { return voice ? voice->no_phones : 0; }

uint32_t QNDR_voice_no_rphones(const QNDR_voice *voice) { return voice ? voice->no_rphones : 0; }

uint32_t QNDR_voice_no_p2s(const QNDR_voice *voice) { return voice ? voice->no_p2s : 0; }

float *QNDR_get_raw_pros(const QNDR_voice *voice) { return voice ? voice->raw_pros : nullptr; }

float QNDR_get_avg_f0(const QNDR_voice *voice) {
  return voice && voice->raw_pros ? voice->raw_pros[kAvgF0] : 0.0f;
}

float QNDR_get_sd_f0(const QNDR_voice *voice) {
  return voice && voice->raw_pros ? voice->raw_pros[kSdF0] : 0.0f;
}

QNTP_phoneset *QNDR_voice_ipa_phoneset(const QNDR_voice *voice) {
  return voice ? voice->ipa : nullptr;
}

QNTP_logger *QNDR_voice_logger(const QNDR_voice *voice) { return voice ? voice->logger : nullptr; }

int QNDR_voice_vercmp(const QNDR_voice *voice, uint32_t major, uint32_t minor, uint32_t revision) {
  if (!voice) return -3;
  return QNDR_voice_header_vercmp(voice->header, major, minor, revision);
}

int32_t QNDR_voice_phone2pidx(const QNDR_voice *voice, const char *name, int32_t length) {
  if (!voice || !name) return 0;
  return QNTP_dict_lookup_word(voice->pdict, name, length);
}

// A missing voice, an unknown id and an empty name all give a hyphen, so the result can be printed
// unchecked but does not show whether the id exists.
const char *QNDR_voice_pidx2phone(const QNDR_voice *voice, int32_t id) {
  const char *name = voice ? QNTP_dict_lookup_index(voice->pdict, id) : nullptr;
  return name && name[0] ? name : QNTP_HYPHEN;
}

// The pointer leads into the phone table and is good until set_phone adds a phone, which may move
// the table.
QNDR_voice_phone_rec *QNDR_voice_phoneidx(const QNDR_voice *voice, int32_t id) {
  return record_of(voice, id);
}

// An unknown name gives 0, the same as a phone that is not syllabic; the SAPI getters below answer
// -1 instead.
int32_t QNDR_voice_phone_syllabic(const QNDR_voice *voice, const char *name, int32_t length) {
  const QNDR_voice_phone_rec *r = named(voice, name, length);
  return r ? r->syllabic : 0;
}

int32_t QNDR_voice_get_sapi_phone(const QNDR_voice *voice, const char *name, int32_t length) {
  const QNDR_voice_phone_rec *r = named(voice, name, length);
  return r ? r->sapi_phone : -1;
}

int32_t QNDR_voice_get_sapi_viseme(const QNDR_voice *voice, const char *name, int32_t length) {
  const QNDR_voice_phone_rec *r = named(voice, name, length);
  return r ? r->sapi_viseme : -1;
}

int32_t QNDR_voice_get_phone_param(const QNDR_voice *voice, const char *name, int32_t length,
                                   int32_t i) {
  // A bad index and an unknown phone both give -1, which a stored parameter may equal as well.
  if (i < 0 || i >= QNDR_VOICE_NO_PHONE_PARAMS) return -1;
  const QNDR_voice_phone_rec *r = param_record_of(voice, QNDR_voice_phone2pidx(voice, name, length));
  return r ? r->params[i] : -1;
}

void QNDR_voice_set_logger(QNDR_voice *voice, QNTP_logger *logger) {
  if (voice) voice->logger = logger;
}

int QNDR_voice_keep_data_file(QNDR_voice *voice, FILE *file) {
  // One file per voice. A result of 1 hands the file over, to be closed by delete; after 0 it is
  // still the caller's.
  if (!voice || !file || voice->data_file) return 0;
  voice->data_file = file;
  // If the state cannot be read, both values are kept as -1 and no later check will find the file
  // intact.
  file_state(file, &voice->data_file_size, &voice->data_file_mtime);
  return 1;
}

int QNDR_voice_data_intact(const QNDR_voice *voice) {
  if (!voice) return 0;
  // A voice that keeps no file has nothing that could have changed, so it counts as intact.
  if (!voice->data_file) return 1;
  int64_t size = -1, mtime = -1;
  // Asks the open file and not its path: writing into the file or cutting it short shows, while
  // another file renamed over the path does not.
  if (!file_state(voice->data_file, &size, &mtime)) return 0;
  return size == voice->data_file_size && mtime == voice->data_file_mtime;
}

void QNDR_voice_set_paramdbmgr(QNDR_voice *voice, QNTP_paramdbmgr *mgr) {
  if (voice) voice->paramdbmgr = mgr;
}

void QNDR_voice_set_ipa(QNDR_voice *voice, QNTP_phoneset *ipa) {
  if (!voice) return;
  voice->ipa = ipa;
  // The tones are worked out here once per digit and position, so call this again after changing
  // the phoneset's stress data. A digit the phoneset lacks gets 0 in each position.
  for (int d = 0; d < QNDR_VOICE_NO_STRESS_DIGITS; ++d) {
    char digit = static_cast<char>('0' + d);
    const QNTP_phoneset_stress *s = QNTP_phoneset_stress_lookup_qndr_stress(ipa, &digit, 1);
    for (int pos = 0; pos < 4; ++pos)
      voice->stress_tone[d][pos] = s ? QNTP_phoneset_stress_tone_at_pos(s, pos) : 0;
  }
}

void QNDR_voice_set_dnnvoice(QNDR_voice *voice, QNDNN_dnnvoice *dnnvoice) {
  if (voice) voice->dnnvoice = dnnvoice;
}

QNDNN_dnnvoice *QNDR_voice_get_dnnvoice(const QNDR_voice *voice) {
  return voice ? voice->dnnvoice : nullptr;
}

// Needs both the manager and the function table with this entry; lacking any of them reads as 0.
// The next three functions follow the same pattern.
int32_t QNDR_voice_feature_width(const QNDR_voice *voice) {
  if (!voice || !voice->featmgr || !voice->parts || !voice->parts->featmgr_width) return 0;
  return voice->parts->featmgr_width(voice);
}

int32_t QNDR_voice_feature_runwidth(const QNDR_voice *voice) {
  if (!voice || !voice->featmgr || !voice->parts || !voice->parts->featmgr_runwidth) return 0;
  return voice->parts->featmgr_runwidth(voice);
}

int QNDR_voice_feature_keeps_diag(const QNDR_voice *voice) {
  if (!voice || !voice->featmgr || !voice->parts || !voice->parts->featmgr_keeps_diag) return 0;
  return voice->parts->featmgr_keeps_diag(voice);
}

int32_t QNDR_voice_samplerate(const QNDR_voice *voice) {
  if (!voice || !voice->audmgr || !voice->parts || !voice->parts->audmgr_samplerate) return 0;
  return voice->parts->audmgr_samplerate(voice);
}

int QNDR_voice_set_phone(QNDR_voice *voice, const char *name, const char *class1,
                         const char *class2, const char *class3, int32_t archiphone,
                         const int32_t values[QNDR_VOICE_NO_PHONE_VALUES]) {
  if (!changes(voice) || QNTP_is_empty_str(name)) return 0;
  int32_t id = QNDR_voice_phone2pidx(voice, name, -1);
  bool added = id == 0;
  if (added) {
    // Other voices can have their phones rewritten but not extended, because growing the table
    // reallocates memory that only a built voice owns.
    if (voice->type != QNDR_VOICE_TYPE_BUILD) return 0;
    // Real phones must all come first so that their ids run from 1 to no_rphones, the range the
    // unit types are counted over. A late one is refused and marks the voice as failed.
    if (!archiphone && voice->no_aphones > 0) {
      fail(voice, kRealAfterArchi);
      return 0;
    }
    // Room is made before the name gets its id, so running out of memory leaves no name without a
    // record.
    if (!ensure_phone_room(voice, voice->no_phones + 1)) return 0;
    id = add_word(voice->pdict, name);
    if (id < 1) return 0;
    voice->no_phones = QNTP_dict_size(voice->pdict);
    // Counted once, when the phone is new: rewriting a phone must not shift the unit types.
    if (archiphone) {
      ++voice->no_aphones;
    } else {
      ++voice->no_rphones;
      // With unit type 0 the second-index count follows the number of real phones.
      set_second_index(voice);
    }
  }
  // Fetched after any growth, since the table may have moved.
  QNDR_voice_phone_rec *r = record_of(voice, id);
  if (!r) return 0;
  const char *classes[3] = {class1, class2, class3};
  // An empty or missing class name is stored as 0; other names are held as mdict ids.
  for (int c = 0; c < 3; ++c)
    r->cls[c] = QNTP_is_empty_str(classes[c]) ? 0 : add_word(voice->mdict, classes[c]);
  r->archiphone = archiphone;
  // values must hold at least seven numbers, the first for syllabic and six for props; without it
  // all seven fields become 0.
  r->syllabic = values ? values[0] : 0;
  for (int k = 0; k < 6; ++k) r->props[k] = values ? values[k + 1] : 0;
  return 1;
}

int QNDR_voice_set_phone_avg_dur(QNDR_voice *voice, const char *name, float seconds) {
  // Written as a negation so that NaN is refused along with negative durations.
  if (!changes(voice) || !(seconds >= 0.0f)) return 0;
  QNDR_voice_phone_rec *r = named(voice, name, -1);
  if (!r) return 0;
  // Stored in tenths of a millisecond with the rest cut off: 0.125 s becomes 1250.
  r->avg_dur = static_cast<int32_t>(seconds * 10000.0f);
  return 1;
}

int QNDR_voice_set_phone_sapi(QNDR_voice *voice, const char *name, int32_t phone, int32_t viseme) {
  if (!changes(voice)) return 0;
  QNDR_voice_phone_rec *r = named(voice, name, -1);
  if (!r) return 0;
  r->sapi_phone = phone;
  r->sapi_viseme = viseme;
  return 1;
}

int QNDR_voice_set_phone_param(QNDR_voice *voice, const char *name, int32_t i, int32_t value) {
  if (!changes(voice) || i < 0 || i >= QNDR_VOICE_NO_PHONE_PARAMS) return 0;
  // Goes through the same shifted row as get_phone_param; the two must keep using the same lookup.
  QNDR_voice_phone_rec *r = param_record_of(voice, QNDR_voice_phone2pidx(voice, name, -1));
  if (!r) return 0;
  r->params[i] = value;
  return 1;
}

// Limited to voices being built, unlike the two functions below, which also accept modifiable
// ones.
int32_t QNDR_voice_set_onset(QNDR_voice *voice, const char *phones) {
  if (!builds(voice)) return 0;
  return add_word(voice->odict, phones);
}

int32_t QNDR_voice_add_xml(QNDR_voice *voice, const char *name) {
  return changes(voice) ? add_word(voice->xdict, name) : 0;
}

int32_t QNDR_voice_add_xmlatt(QNDR_voice *voice, const char *name) {
  return changes(voice) ? add_word(voice->adict, name) : 0;
}

// Copies names only: the phone records and phone counts of dst stay as they were.
int QNDR_voice_copy_lookups(QNDR_voice *dst, const QNDR_voice *src) {
  if (!changes(dst) || !src) return 0;
  copy_dict(dst->wdict, src->wdict);
  copy_dict(dst->sdict, src->sdict);
  copy_dict(dst->pdict, src->pdict);
  copy_dict(dst->xdict, src->xdict);
  copy_dict(dst->adict, src->adict);
  copy_dict(dst->mdict, src->mdict);
  copy_dict(dst->odict, src->odict);
  // Feature dictionaries are paired by position, and those that only one of the voices has are
  // left out.
  for (int32_t i = 0; i < src->no_fdicts && i < dst->no_fdicts; ++i)
    copy_dict(dst->fdicts[i], src->fdicts[i]);
  return 1;
}

int QNDR_voice_finalise_model(QNDR_voice *voice) {
  if (!voice) return 0;
  voice->model_done = 1;
  // The second-index count follows from the unit type and the real phones, however the phones
  // came (built one by one or read from an image).
  set_second_index(voice);
  // With 40 real phones, unit type 0 gives 41 * 41 = 1681 types and unit type 2 gives 82; the
  // added 1 leaves a place for index 0.
  voice->no_types = (voice->no_rphones + 1) * voice->no_p2s;
  // Voices from an image need just the counts; the arrays below are for building.
  if (voice->type != QNDR_VOICE_TYPE_BUILD) return 1;
  QNDR_voice_aphone_delete(voice);
  voice->aphones = QNDR_voice_aphone_new(voice->no_aphones);
  QNTP_free(voice->tk_first);
  QNTP_free(voice->tk_count);
  QNTP_free(voice->stats);
  free_token_build_arrays(voice);
  // At least one element, so that a null pointer below means memory ran out and not a request for
  // zero bytes.
  size_t n = voice->no_types ? voice->no_types : 1;
  voice->tk_first = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * n));
  voice->tk_count = static_cast<uint32_t *>(QNTP_malloc(sizeof(uint32_t) * n));
  voice->stats = static_cast<float *>(QNTP_malloc(sizeof(float) * 66 * n));
  voice->tk_buf = static_cast<int32_t **>(QNTP_malloc(sizeof(int32_t *) * n));
  voice->tk_cap = static_cast<uint32_t *>(QNTP_malloc(sizeof(uint32_t) * n));
  // Missing archi phone data is an error only if the voice has archi phones. Arrays that were
  // obtained stay with the voice and are freed by delete.
  if ((voice->no_aphones && !voice->aphones) || !voice->tk_first || !voice->tk_count ||
      !voice->stats || !voice->tk_buf || !voice->tk_cap) {
    voice->error = 1;
    return 0;
  }
  return 1;
}

int QNDR_voice_finalise_features(QNDR_voice *voice) {
  if (!voice) return 0;
  // This flag is what finalise_cfs waits for; no other check is made here.
  voice->features_done = 1;
  return 1;
}

int QNDR_voice_finalise_cfs(QNDR_voice *voice) {
  if (!voice || !voice->cfmgr || !voice->features_done || !voice->parts ||
      !voice->parts->cfmgr_finalise)
    return 0;
  // The done flag is set only after the manager reports success, so a failed call can be tried
  // again.
  if (!voice->parts->cfmgr_finalise(voice)) return 0;
  voice->cfs_done = 1;
  return 1;
}

int QNDR_voice_buildfinished(QNDR_voice *voice) {
  if (!voice) return 0;
  // The type stays as it was, so the setters, which test the type, go on accepting changes.
  voice->building = 0;
  return 1;
}

void TEMP_print_voice(const QNDR_voice *voice) {
  if (!voice) return;
  print_dict("WDICT", voice->wdict);
  print_dict("SDICT", voice->sdict);
  print_dict("XDICT", voice->xdict);
  print_dict("ADICT", voice->adict);
  print_dict("MDICT", voice->mdict);
  print_dict("ODICT", voice->odict);
  for (int32_t i = 0; i < voice->no_fdicts; ++i) {
    QNTP_dump_printf("FEATUREDICT %d:\n", i);
    print_entries(voice->fdicts[i]);
  }
  for (uint32_t id = 1; id <= voice->no_phones; ++id) {
    const QNDR_voice_phone_rec *r = record_of(voice, id);
    // Stops at the first id without a row, in case the count exceeds the table.
    if (!r) break;
    // Dividing by 10000 undoes the scaling of set_phone_avg_dur, so 1250 prints as 0.125.
    QNTP_dump_printf("/%s/ %s %s %s %d %d %d %d %d %d %d %d %.3f\n", QNDR_voice_pidx2phone(voice, id),
           QNTP_dict_lookup_index(voice->mdict, r->cls[0]),
           QNTP_dict_lookup_index(voice->mdict, r->cls[1]),
           QNTP_dict_lookup_index(voice->mdict, r->cls[2]), r->archiphone, r->syllabic,
           r->props[0], r->props[1], r->props[2], r->props[3], r->props[4], r->props[5],
           r->avg_dur / 10000.0);
  }
}

}  // extern "C"
