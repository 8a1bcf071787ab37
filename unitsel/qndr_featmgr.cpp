/*
 * Keeps a voice's ordered list of features and uses it to turn the units of a spurt into rows of
 * 32-bit integers. Features enter through add_feature, either one by one or from a stored image,
 * and receive fixed column offsets. Run features come before build features, so the run part is a
 * prefix of every row. Extraction then calls one function per feature, and build mode also hands
 * rows to the voice as tokens. The decoding functions go the other way, turning stored integers
 * into readable records by feature type.
 */
#include "unitsel/qndr_featmgr.h"

#include <math.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "unitsel/qndr_fx.h"
#include "unitsel/qndr_ltcmgr.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_tkn.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "voice/qndr_error.h"

namespace {

const int32_t kLogError = 3;

double ten_to(int32_t e) {
  static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  // Exponents 0 to 9 come from the table; others, negative ones included, go through pow, so -2
  // gives 0.01.
  if (e >= 0 && e <= 9) return kPowers[e];
  return pow(10.0, e);
}

const QNDR_featmgr *mgr_of(const QNDR_voice *v) { return v ? v->featmgr : nullptr; }

// The dictionary a kind binds; none for a kind that names nothing the voice has.
QNTP_dict *bind(const QNDR_voice *v, int32_t kind) {
  if (!v) return nullptr;
  switch (kind) {
    case 1: return v->pdict;
    case 2: return v->wdict;
    case 3: return v->sdict;
    case 4: return v->mdict;
    case 5: return v->stdict;
    default: break;
  }
  // Kind 6 maps to fdicts[1], kind 7 to fdicts[2]. The 64-bit subtraction cannot overflow, even
  // for a very negative kind read from an image.
  int64_t j = static_cast<int64_t>(kind) - 5;
  return kind >= 6 && j < v->no_fdicts && v->fdicts ? v->fdicts[j] : nullptr;
}

void report(QNDR_voice *v, const char *text, const char *name, int32_t len) {
  if (v) qn::us::log_named(v->errbuf, text, name, len, nullptr);
}

// The add step: a feature enters the architecture, or an existing one is rebound.
int add_feature(QNDR_voice *v, QNDR_featmgr *m, const char *name, int32_t len, int32_t kind,
                int32_t exponent) {
  if (!m || !name || len < 0) return 0;
  int32_t aidx = QNDR_fx_lookup(name, len);
  if (aidx < 0) {
    report(v, "Feat: Feature not in architecture: ", name, len);
    return 0;
  }
  // Dictionary ids start at 1 and match positions in feats. A known name keeps its columns, and
  // just its exponent, kind and dictionary are set again below.
  int32_t id = QNTP_dict_lookup_word(m->names, name, len);
  QNDR_feat *f;
  if (id >= 1 && id <= m->count) {
    f = &m->feats[id - 1];
  } else {
    // Another name that binds a feature of the architecture would hold it twice: its columns
    // twice in every vector, and an image that does not read back as it was written.
    for (int32_t k = 0; k < m->count; ++k)
      if (m->feats[k].aidx == aidx) {
        report(v, "Feat: Feature already in architecture: ", name, len);
        return 0;
      }
    // The checks of a new feature come before its name is entered, so that the name dictionary
    // and the entries never disagree after a refusal.
    if (m->count >= m->capacity) {
      report(v, "Feat: Features array is full: ", name, len);
      return 0;
    }
    const int32_t width = QNDR_FX_WIDTH[aidx];
    // Run features must fill the first run_width columns without a gap, because run-time rows are
    // cut off there.
    if (!QNDR_FX_BUILD[aidx] && m->build_count > 0) {
      report(v, "Feat: Adding a run feature after a build feature: ", name, len);
      return 0;
    }
    // The limit keeps the byte size of a row of 32-bit columns within INT32_MAX.
    if (static_cast<int64_t>(m->width) + width > INT32_MAX / 4) return 0;
    id = QNTP_dict_add_entry(m->names, name, len);
    // The new id must be count + 1, or feats[id - 1] would no longer be the entry for that name.
    if (id != m->count + 1) return 0;
    f = &m->feats[m->count++];
    if (QNDR_FX_BUILD[aidx]) {
      // bidx counts columns from the start of the build part, offset from the start of the row.
      // With a run width of 10, build features of widths 2 and 3 get bidx 0 and 2, and offsets 10
      // and 12.
      f->bidx = m->width - m->run_width;
      f->offset = m->width;
      m->width += width;
      ++m->build_count;
    } else {
      f->bidx = -1;
      f->offset = m->width;
      m->run_width += width;
      m->width += width;
      ++m->run_count;
    }
  }
  f->index = id - 1;
  f->aidx = aidx;
  f->exponent = exponent;
  // The kind is kept for dictionary features and is 0 for the rest. The dictionary is borrowed
  // from the voice, and may be null when the kind names none.
  f->kind = QNDR_FX_TYPES[aidx] == QNDR_FX_TYPE_DICTIONARY ? kind : 0;
  f->dict = f->kind ? bind(v, f->kind) : nullptr;
  return 1;
}

// Counts the label of each feature plus its zero byte, the same strings that
// QNDR_featmgr_fill_data writes, so the computed and written sizes agree.
uint64_t name_bytes(const QNDR_featmgr *m) {
  uint64_t n = 0;
  for (int32_t k = 0; k < m->count; ++k) n += strlen(QNDR_FX_LBL[m->feats[k].aidx]) + 1;
  return n;
}

void write_u32(char **at, uint32_t v) {
  // Copied bytewise so that the target needs no alignment; the value is stored in the machine's
  // own byte order.
  memcpy(*at, &v, 4);
  *at += 4;
}

// The features from..to - 1 of the architecture for slot u into a row (and its records).
void compute(QNDR_spurt *s, const QNDR_featmgr *m, int32_t from, int32_t to, int32_t u, int32_t *row,
             QNDR_diag *records) {
  for (int32_t k = from; k < to; ++k) {
    const QNDR_feat *f = &m->feats[k];
    QNDR_FX_FUNCTIONS[f->aidx](s, row + f->offset, u, f, records ? records + f->offset : nullptr,
                               f->aidx);
  }
}

// A feature may span several columns, and each column gets its own record at the same index.
void decode(const QNDR_featmgr *m, int32_t count, const int32_t *vector, QNDR_diag *records) {
  for (int32_t k = 0; k < count; ++k) {
    const QNDR_feat *f = &m->feats[k];
    for (int32_t j = 0; j < QNDR_FX_WIDTH[f->aidx]; ++j)
      QNDR_featmgr_set_diag(f, &records[f->offset + j], vector[f->offset + j]);
  }
}

bool building(const QNDR_spurt *s) { return s->voice_mode == 1; }

}  // namespace

extern "C" {

// Creates an empty manager whose capacity is fixed, so pointers to its entries stay valid as
// features are added. Counts and widths are not assigned here, so QNTP_malloc has to supply zeroed
// memory.
QNDR_featmgr *QNDR_featmgr_new(int32_t capacity) {
  if (capacity < 0) return nullptr;
  QNDR_featmgr *m = static_cast<QNDR_featmgr *>(QNTP_malloc(sizeof(QNDR_featmgr)));
  if (!m) return nullptr;
  m->capacity = capacity;
  m->names = QNTP_dict_new_empty(capacity);
  QNTP_dict_set_loc(m->names, 1);
  // A capacity of 0 still asks for one entry, so a null result can be read as failure.
  m->feats = static_cast<QNDR_feat *>(
      QNTP_malloc(sizeof(QNDR_feat) * static_cast<size_t>(capacity > 0 ? capacity : 1)));
  if (!m->names || !m->feats) {
    QNDR_featmgr_delete(m);
    return nullptr;
  }
  return m;
}

int QNDR_featmgr_add_featmgr(QNDR_voice *voice, int32_t capacity) {
  if (!voice) return 0;
  QNDR_featmgr *m = QNDR_featmgr_new(capacity);
  if (!m) return 0;
  // The old manager goes after the new one exists, so a failed allocation leaves the voice as it
  // was. Feature pointers taken from the old one become invalid.
  QNDR_featmgr_delete(voice->featmgr);
  voice->featmgr = m;
  return 1;
}

// Rebuilds a manager from an image: a count, then an exponent and kind per feature, then
// zero-ended names, padded to 4 bytes. The result is returned to the caller and not attached to
// the voice, which supplies the dictionaries.
QNDR_featmgr *QNDR_featmgr_new_const(QNDR_voice *voice, const char *image, uint64_t size,
                                     uint64_t *used) {
  if (!image || size < 4) return nullptr;
  uint32_t n;
  memcpy(&n, image, 4);
  // Computed in 64 bits so that a huge count cannot wrap around and pass the size test. For two
  // features the names start at 4 + 16 = 20.
  const uint64_t names_at = 4 + 8 * static_cast<uint64_t>(n);
  if (names_at > size || n > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  // Every name must end inside the image before anything is built.
  uint64_t at = names_at;
  for (uint32_t k = 0; k < n; ++k) {
    // The search is bounded by the bytes left, which makes the strlen in the second pass stay
    // inside the image.
    const void *end = memchr(image + at, '\0', static_cast<size_t>(size - at));
    if (!end) return nullptr;
    at = static_cast<uint64_t>(static_cast<const char *>(end) - image) + 1;
  }
  // With names "ab" and "c" starting at 20, the end is 25 and the padded total 28.
  const uint64_t total = QNTP_imagedesc_pad4(at);
  if (total > size) return nullptr;
  QNDR_featmgr *m = QNDR_featmgr_new(static_cast<int32_t>(n));
  if (!m) return nullptr;
  at = names_at;
  for (uint32_t k = 0; k < n; ++k) {
    int32_t pair[2];
    // memcpy because the image may start at any address. The order is exponent, then kind, the
    // reverse of add_feature's parameters.
    memcpy(pair, image + 4 + 8 * static_cast<uint64_t>(k), 8);
    const char *name = image + at;
    size_t len = strlen(name);
    at += len + 1;
    // One refused feature rejects the whole image, since the later columns would otherwise shift.
    if (len > static_cast<size_t>(INT32_MAX) ||
        !add_feature(voice, m, name, static_cast<int32_t>(len), pair[1], pair[0])) {
      QNDR_featmgr_delete(m);
      return nullptr;
    }
  }
  if (used) *used = total;
  return m;
}

// Must agree with what QNDR_featmgr_fill_data writes, since that function does not check the space
// it is given.
uint64_t QNDR_featmgr_data_sz(const QNDR_featmgr *mgr) {
  if (!mgr) return 0;
  return QNTP_imagedesc_pad4(4 + 8 * static_cast<uint64_t>(mgr->count) + name_bytes(mgr));
}

// Two entries, each a pair of words, so QNDR_featmgr_fill_desc needs room for four.
uint32_t QNDR_featmgr_desc_sz(const QNDR_featmgr *) { return 2; }

uint32_t *QNDR_featmgr_fill_desc(const QNDR_featmgr *mgr, uint32_t *out) {
  if (!mgr || !out) return out;
  // One word for the count and two per feature, followed by a byte entry for the padded names.
  out[0] = static_cast<uint32_t>(2 * mgr->count + 1);
  out[1] = QNTP_IMAGEDESC_INT32;
  out[2] = static_cast<uint32_t>(QNTP_imagedesc_pad4(name_bytes(mgr)));
  out[3] = QNTP_IMAGEDESC_BYTES;
  return out + 4;
}

char *QNDR_featmgr_fill_data(const QNDR_featmgr *mgr, char *out) {
  if (!mgr || !out) return out;
  char *at = out;
  write_u32(&at, static_cast<uint32_t>(mgr->count));
  for (int32_t k = 0; k < mgr->count; ++k) {
    write_u32(&at, static_cast<uint32_t>(mgr->feats[k].exponent));
    write_u32(&at, static_cast<uint32_t>(mgr->feats[k].kind));
  }
  for (int32_t k = 0; k < mgr->count; ++k) {
    // The name comes from the architecture's label table, so nothing beyond the index has to be
    // kept in the entry.
    const char *name = QNDR_FX_LBL[mgr->feats[k].aidx];
    size_t len = strlen(name) + 1;
    memcpy(at, name, len);
    at += len;
  }
  while ((at - out) % 4) *at++ = '\0';
  return at;
}

// Also takes a half-built manager from QNDR_featmgr_new. The dictionaries bound to features belong
// to the voice and are left alone.
void QNDR_featmgr_delete(QNDR_featmgr *mgr) {
  if (!mgr) return;
  QNTP_dict_delete(mgr->names);
  QNTP_free(mgr->feats);
  QNTP_free(mgr);
}

// Adds or rebinds one feature of a voice being built. A kind that matches no fixed name gives the
// feature a new dictionary of its own; a negative length means a zero-ended string.
int QNDR_featmgr_set_feat(QNDR_voice *voice, const char *name, int32_t name_length,
                          const char *kind, int32_t kind_length, int32_t exponent) {
  if (!voice || voice->type != QNDR_VOICE_TYPE_BUILD || !voice->featmgr || !name) return 0;
  if (name_length < 0) name_length = QNTP_strlen(name);
  if (kind_length < 0) kind_length = QNTP_strlen(kind);
  int32_t k = 0;
  // The position plus 1 is the kind. The null entry holds the place of kind 4, which cannot be
  // asked for by name here.
  const char *const kNamed[] = {"phone", "word", "syllable", nullptr, "ipatone"};
  // The comparison covers kind_length characters, so a prefix is enough: "syl" gives kind 3. The
  // first match wins.
  if (kind && kind_length > 0)
    for (int32_t i = 0; i < 5 && !k; ++i)
      if (kNamed[i] && strncmp(kNamed[i], kind, static_cast<size_t>(kind_length)) == 0) k = i + 1;
  if (!k) {
    // Feature dictionary 0 stays unused: kind 5 names the stress-tone dictionary, so the first
    // dictionary a feature owns is dictionary 1, kind 6.
    int32_t need = voice->no_fdicts == 0 ? 2 : 1;
    void *grown = QNGEN_realloc(voice->fdicts,
                                sizeof(QNTP_dict *) * static_cast<size_t>(voice->no_fdicts + need));
    if (!grown) return 0;
    // Stored at once, because the old block is gone after a successful realloc.
    voice->fdicts = static_cast<QNTP_dict **>(grown);
    for (int32_t i = 0; i < need; ++i) {
      QNTP_dict *d = QNTP_dict_new_empty(0);
      QNTP_dict_set_loc(d, 1);
      voice->fdicts[voice->no_fdicts++] = d;
    }
    // The first call adds two dictionaries and gives 2 - 1 + 5 = 6; the next adds one and gives 3
    // - 1 + 5 = 7.
    k = voice->no_fdicts - 1 + 5;
  }
  return add_feature(voice, voice->featmgr, name, name_length, k, exponent);
}

// Fills the spurt's rows, one per unit. The conditions are checked before the status moves to
// FEAT_START, so a refused spurt gets no columns written.
void QNDR_featmgr_fx(QNDR_spurt *spurt) {
  if (!spurt) return;
  QNDR_spurt *s = spurt;
  QNDR_voice *v = s->voice;
  auto refuse = [s](const char *line) { qn::us::refuse(s, line); };
  if (!v) return refuse("Fx: Cannot extract features without valid voice\n");
  const QNDR_featmgr *m = v->featmgr;
  if (!v->features_done || !m) return refuse("Fx: Cannot extract features without complete feature model\n");
  if (!s->fx) return refuse("Fx: No feature system finalised\n");
  if (s->status != QNDR_SPURT_PHONEXML_END && s->status != QNDR_SPURT_PROS_END) {
    QNDR_error_log3(s->errbuf,
                    "Features: spurt status error, expects QNDR_SPURT_PHONEXML_END or "
                    "QNDR_SPURT_PROS_END, got: ",
                    QNDR_spurt_status_name(s->status), "\n");
    s->error_type = 1;
    return;
  }
  const bool build = building(s);
  // Outside build mode just the run prefix is computed. fx_width is the distance between rows and
  // may be larger than this.
  const int32_t width = build ? m->width : m->run_width;
  if (s->fx_width < width || s->n_units > s->fx_units) return refuse("Fx: No feature system finalised\n");
  s->status = QNDR_SPURT_FEAT_START;
  const QNDR_feat *kij1 = build ? QNDR_feat_featstr(v, "kijp1", -1) : nullptr;
  const QNDR_feat *kij2 = build ? QNDR_feat_featstr(v, "kijp2", -1) : nullptr;
  for (int32_t u = 0; u < s->n_units; ++u) {
    // The 64-bit product keeps the row offset from overflowing for long spurts.
    int32_t *row = s->fx + static_cast<int64_t>(u) * s->fx_width;
    QNDR_diag *records = s->diag ? s->diag + static_cast<int64_t>(u) * s->fx_width : nullptr;
    compute(s, m, 0, m->run_count, u, row, records);
    if (!build) continue;
    compute(s, m, m->run_count, m->count, u, row, records);
    // When the voice has both features, a negative value in either keeps the unit from becoming a
    // token; its row is still filled.
    if (kij1 && kij2 && (row[kij1->offset] < 0 || row[kij2->offset] < 0)) continue;
    int32_t p1 = QNDR_spurt_uidx_p1(s, u), p2 = QNDR_spurt_uidx_p2(s, u);
    // The signs are tested first, since a negative index cast to unsigned would be a huge number.
    if (p1 >= 0 && p2 >= 0 && static_cast<uint32_t>(p1) <= v->no_rphones &&
        static_cast<uint32_t>(p2) <= v->no_rphones) {
      if (m->width > 0) QNDR_voice_add_tkn(v, p1, p2, row);
    } else {
      QNDR_error_log3(v->errbuf, "Feat: bad phone name: ", QNDR_voice_pidx2phone(v, p1), "-");
      QNDR_error_log3(v->errbuf, QNDR_voice_pidx2phone(v, p2), "\n", nullptr);
    }
  }
  s->status = QNDR_SPURT_FEAT_END;
}

// Computes a single unit into a new row that the caller must free. The row has the full width even
// when just the run part is computed, and the spurt's own rows are not touched.
int32_t *QNDR_featmgr_fx_lidx(QNDR_spurt *spurt, int32_t unit) {
  const QNDR_featmgr *m = spurt ? mgr_of(spurt->voice) : nullptr;
  if (!m || m->width < 1) return nullptr;
  int32_t *row = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(m->width)));
  if (!row) return nullptr;
  compute(spurt, m, 0, m->run_count, unit, row, nullptr);
  // A negative unit gets the run features alone.
  if (building(spurt) && unit >= 0) compute(spurt, m, m->run_count, m->count, unit, row, nullptr);
  return row;
}

int32_t QNDR_featmgr_width(const QNDR_voice *voice) {
  return mgr_of(voice) ? voice->featmgr->width : 0;
}

int32_t QNDR_featmgr_runwidth(const QNDR_voice *voice) {
  return mgr_of(voice) ? voice->featmgr->run_width : 0;
}

int32_t QNDR_featmgr_spurt_width(const QNDR_spurt *spurt) {
  if (!spurt || !mgr_of(spurt->voice)) return 0;
  return spurt->voice->building ? QNDR_featmgr_width(spurt->voice) : QNDR_featmgr_runwidth(spurt->voice);
}

int32_t QNDR_featmgr_no_feats(const QNDR_voice *voice) {
  return mgr_of(voice) ? voice->featmgr->count : 0;
}

int32_t QNDR_featmgr_no_run_feats(const QNDR_voice *voice) {
  return mgr_of(voice) ? voice->featmgr->run_count : 0;
}

const char *QNDR_featmgr_featname(const QNDR_voice *voice, int32_t i) {
  const QNDR_feat *f = QNDR_feat_feat(voice, i);
  return f ? QNDR_FX_LBL[f->aidx] : QNTP_EMPTY_STRING;
}

// Turns the dictionary's ids, which start at 1, into positions from 0; -1 means not found.
int32_t QNDR_featmgr_fidx(const QNDR_voice *voice, const char *name, int32_t length) {
  const QNDR_featmgr *m = mgr_of(voice);
  if (!m || !name) return -1;
  int32_t id = QNTP_dict_lookup_word(m->names, name, length);
  return id >= 1 && id <= m->count ? id - 1 : -1;
}

int32_t QNDR_featmgr_feat_width(const QNDR_voice *voice, int32_t i) {
  const QNDR_feat *f = QNDR_feat_feat(voice, i);
  return f ? QNDR_FX_WIDTH[f->aidx] : 0;
}

// The column within the build part, or -1 for a run feature or a bad index.
int32_t QNDR_featmgr_supidx(const QNDR_voice *voice, int32_t i) {
  const QNDR_feat *f = QNDR_feat_feat(voice, i);
  return f && QNDR_FX_BUILD[f->aidx] ? f->bidx : -1;
}

int QNDR_featmgr_keeps_diag(const QNDR_voice *voice) {
  return mgr_of(voice) && voice->featmgr->diag_level != 0;
}

// The pointer leads into the manager's own array and must not be used after that manager is
// deleted or replaced.
const QNDR_feat *QNDR_feat_feat(const QNDR_voice *voice, int32_t i) {
  const QNDR_featmgr *m = mgr_of(voice);
  return m && i >= 0 && i < m->count ? &m->feats[i] : nullptr;
}

// An unknown name gives -1, which the range test in QNDR_feat_feat turns into null.
const QNDR_feat *QNDR_feat_featstr(const QNDR_voice *voice, const char *name, int32_t length) {
  return QNDR_feat_feat(voice, QNDR_featmgr_fidx(voice, name, length));
}

int32_t QNDR_feat_gettype(const QNDR_feat *feat) { return feat ? QNDR_FX_TYPES[feat->aidx] : 0; }

int32_t QNDR_featstr_gettype(const char *name, int32_t length) {
  int32_t aidx = QNDR_fx_lookup(name, length);
  return aidx < 0 ? 0 : QNDR_FX_TYPES[aidx];
}

// Fixed point: 1.25 with exponent 2 becomes 125, and QNDR_feat_int2ext_float divides by the same
// power to get 1.25 back.
int32_t QNDR_feat_ext2int_float(const QNDR_feat *feat, float value) {
  if (!feat) return 0;
  return qn::us::sat32(static_cast<double>(value) * ten_to(feat->exponent));
}

float QNDR_feat_int2ext_float(const QNDR_feat *feat, int32_t stored) {
  if (!feat) return 0.0f;
  return static_cast<float>(stored / ten_to(feat->exponent));
}

int32_t QNDR_feat_ext2int_dict(const QNDR_feat *feat, const char *text) {
  if (!feat || !feat->dict || !text) return 0;
  return QNTP_dict_lookup_word(feat->dict, text, -1);
}

const char *QNDR_feat_int2ext_dict(const QNDR_feat *feat, int32_t id) {
  const char *t = feat && feat->dict ? QNTP_dict_lookup_index(feat->dict, id) : nullptr;
  // A missing or empty entry is shown as the hyphen constant, so callers get a printable string
  // and never null.
  return t && t[0] ? t : QNTP_HYPHEN;
}

int32_t QNDR_feat_ext_dict_sz(const QNDR_feat *feat) {
  return feat && feat->dict ? static_cast<int32_t>(QNTP_dict_size(feat->dict)) : 0;
}

float QNDR_hz2midi(float n, float f) {
  double x = static_cast<double>(n) * f;
  // Written as a negation so that NaN also returns 0, along with everything below 20.
  if (!(x >= 20.0)) return 0.0f;
  // Gives a MIDI note number: for 440, 440 / 6.875 = 64, log2 is 6, and 72 - 3 = 69.
  return static_cast<float>(12.0 * log2(x / 6.875) - 3.0);
}

void QNDR_featmgr_set_diag_lvl(QNDR_voice *voice, int32_t level) {
  if (voice && voice->featmgr) voice->featmgr->diag_level = level;
}

void QNDR_featmgr_set_diag(const QNDR_feat *feat, QNDR_diag *record, int32_t stored) {
  if (!record || !feat) return;
  record->type = static_cast<uint32_t>(QNDR_FX_TYPES[feat->aidx]);
  // The type decides which value field is filled, so a reader of the record must check it first.
  // The text is a pointer and is not copied here.
  switch (record->type) {
    case QNDR_FX_TYPE_FIXED_POINT:
      record->fval = static_cast<float>(stored / ten_to(feat->exponent));
      break;
    case QNDR_FX_TYPE_DICTIONARY:
      record->text = QNDR_feat_int2ext_dict(feat, stored);
      break;
    default:
      record->ival = stored;
  }
  record->name = QNDR_FX_LBL[feat->aidx];
}

// Decodes a full vector, run and build columns alike, so records must have room for the manager's
// whole width.
void QNDR_featmgr_tk_ext(const QNDR_voice *voice, const int32_t *vector, QNDR_diag *records) {
  const QNDR_featmgr *m = mgr_of(voice);
  if (!m || !records) return;
  if (!vector) {
    QNTP_logger_log(voice->logger, kLogError, "VOICE", "QNDR_featmgr_tk_ext", "input error",
                    "tk is NULL");
    return;
  }
  if (!voice->tdat_done) return;
  decode(m, m->count, vector, records);
}

void QNDR_featmgr_tdat_ext(const QNDR_voice *voice, int32_t p1, int32_t p2, int32_t token,
                           QNDR_diag *records) {
  if (!voice || !voice->tdat_done) return;
  const int32_t *tk = QNDR_voice_tk(voice, p1, p2, token);
  if (tk) QNDR_featmgr_tk_ext(voice, tk, records);
}

void QNDR_featmgr_spurt_ext(const QNDR_spurt *spurt, int32_t unit, QNDR_diag *records) {
  if (!spurt || !records || !spurt->fx || !spurt->voice || !spurt->voice->features_done) return;
  const QNDR_featmgr *m = mgr_of(spurt->voice);
  // Both limits are needed: the unit must exist in the spurt and also have a row allocated for it.
  if (!m || unit < 0 || unit >= spurt->n_units || unit >= spurt->fx_units) return;
  const bool build = building(spurt);
  // Rows narrower than the current mode needs would make decode read into the next row.
  if (spurt->fx_width < (build ? m->width : m->run_width)) return;
  decode(m, build ? m->count : m->run_count, spurt->fx + static_cast<int64_t>(unit) * spurt->fx_width,
         records);
}

void QNDR_featmgr_spurt_tk_ext(const QNDR_spurt *spurt, int32_t unit, QNDR_diag *records) {
  if (!spurt || !records || !spurt->voice || !spurt->voice->tdat_done) return;
  // The chosen token's vector first; the unit's own row then replaces the columns they share.
  QNDR_ltc_slot *slot = QNDR_ltcmgr_get_ltc(spurt, unit);
  // A unit may have no slot or no chosen token yet; then its own row is decoded alone. Outside
  // build mode that row covers the run columns, so the build columns keep the token's values.
  if (slot && slot->nominee.tk) QNDR_featmgr_tk_ext(spurt->voice, slot->nominee.tk, records);
  QNDR_featmgr_spurt_ext(spurt, unit, records);
}

void TEMP_print_feature_architecture(const QNDR_voice *voice) {
  const QNDR_featmgr *m = mgr_of(voice);
  if (!m) return;
  for (int32_t k = 0; k < m->count; ++k) {
    const QNDR_feat *f = &m->feats[k];
    QNTP_dump_printf("%s aidx:%d fidx:%d width:%d bidx:%d %s %d %d\n", QNDR_FX_LBL[f->aidx], f->aidx,
                     f->index, QNDR_FX_WIDTH[f->aidx], f->bidx,
                     QNDR_FX_TYPE_NAMES[QNDR_FX_TYPES[f->aidx]], f->exponent, f->kind);
  }
}

}  // extern "C"
