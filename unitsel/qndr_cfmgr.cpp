/*
 * Holds a voice's cost functions, which score candidate units against a target and against their
 * neighbours, and evaluates them. A manager is either built step by step (add_cfmgr, add_cf,
 * parameters and weights, then finalise) or laid over a voice image, where the large arrays stay
 * in the image and are not changed. Target functions come before join functions in one list, and
 * weights, metric functions and names share its index. The cost loops walk their half of that
 * list, multiply each metric by its weight and merge the terms according to the calc mode. The
 * same manager can be written out again in the image layout.
 */
#include "unitsel/qndr_cfmgr.h"

#include <math.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "textdata/qntp_paramdbset.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_fx.h"
#include "utterance/qndr_spurt_phone.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "voice/qndr_error.h"

namespace {

// Marks in an image that a list of metric names follows. It has no terminating NUL, so it is
// compared and copied as exactly 8 bytes.
const char kLookup[8] = {'D', 'M', 'L', 'O', 'O', 'K', 'U', 'P'};

QNDR_cfmgr *mgr_of(const QNDR_voice *v) { return v ? v->cfmgr : nullptr; }

// Takes a length because the names and words reported are often slices of a longer text.
void log_text(QNDR_voice *v, const char *a, const char *text, int32_t len, const char *c) {
  if (v) qn::us::log_named(v->errbuf, a, text, len, c);
}

// A negative length stands for a NUL-terminated text, and a null text counts as empty.
int32_t len_of(const char *t, int32_t len) { return !t ? 0 : (len < 0 ? QNTP_strlen(t) : len); }

// The white-space separated words of a text: their starts and lengths.
int32_t words_of(const char *t, int32_t len, const char **starts, int32_t *lens, int32_t max) {
  int32_t n = 0, i = 0;
  while (i < len) {
    while (i < len && QNTP_is_whitespace(t[i])) ++i;
    int32_t k = 0;
    while (i + k < len && t[i + k] && !QNTP_is_whitespace(t[i + k])) ++k;
    // An empty word means the end of the text or a NUL inside it.
    if (k == 0) break;
    // Words past max are counted but not stored, so a caller can tell from the result that there
    // were too many.
    if (n < max) starts[n] = t + i, lens[n] = k;
    ++n;
    i += k;
  }
  return n;
}

// Rests on the order that add_cf enforces: all target functions first, then the joins.
bool is_join(const QNDR_cfmgr *m, int32_t k) { return k >= m->ntgt; }

using qn::us::combine;

// Metrics whose values can never be negative; localp and tgtp only with non-negative gradients.
int32_t nonneg_kind(const QNDR_cf &cf) {
  // 1 means never negative, 0 means no promise, and 2 leaves the decision to safe_term, which sees
  // the parameters in use.
  switch (cf.metric) {
    case 8: case 12: return 2;
    case 10: return 0;
    case 13: case 17: return cf.matrix && cf.matrix->type == QNDR_CMTX_TYPE_BYTE ? 1 : 0;
    default: return cf.hybrid ? 0 : 1;
  }
}

bool safe_term(const QNDR_cf &cf, float w, const int32_t *params) {
  if (w == 0.0f) return true;
  // Written as a negation so that a NaN weight is refused along with the negative ones.
  if (!(w > 0.0f)) return false;
  if (cf.nonneg == 1) return true;
  if (cf.nonneg == 2) {
    const int32_t *p = params + cf.first_param;
    // These two parameters are the gradients; both must be non-negative for the metric to be so.
    return p[2] >= 0 && p[3] >= 0;
  }
  return false;
}

// Finds the index from which the remaining terms cannot lower the cost, so that a bounded loop may
// stop there. Mode 1 allows it from the start, mode 0 depends on the terms, and other modes do not
// allow it before the end.
int32_t safe_from(const QNDR_cfmgr *m, int32_t from, int32_t to, const float *w, const int32_t *p) {
  if (m->calc == 1) return from;
  if (m->calc != 0) return to;
  // Walks back from the end and stops at the first doubtful term. With non-negative metrics and
  // weights 1, -1 and 2, the last term passes and the middle one does not, so the result is 2.
  int32_t k = to;
  while (k > from && safe_term(m->cfs[k - 1], w[k - 1], p)) --k;
  return k;
}

// The hybrid value of a candidate token: log-likelihoods of its recorded parameter tracks under
// the unit's state models.
double hybrid_value(const QNDR_cf &cf, const QNDR_spurt *s, int32_t unit, const int32_t *token) {
  // The path is token to recording name and times, then to the matching row of the recording's
  // state table, then to that row's frames. A missing piece on the way gives 0.
  const QNDR_voice *v = cf.mgr ? cf.mgr->voice : nullptr;
  if (!s || !v || !v->paramdbmgr || !token) return 0.0;
  const QNDR_feat *fsptid = QNDR_feat_featstr(v, "sptid", -1);
  const QNDR_feat *fsrcs = QNDR_feat_featstr(v, "srcs", -1);
  const QNDR_feat *fsrce = QNDR_feat_featstr(v, "srce", -1);
  if (!fsptid || !fsrcs || !fsrce) return 0.0;
  const char *rec = QNDR_feat_int2ext_dict(fsptid, token[fsptid->offset]);
  double start = QNDR_feat_int2ext_float(fsrcs, token[fsrcs->offset]);
  double end = QNDR_feat_int2ext_float(fsrce, token[fsrce->offset]);
  const QNTP_paramdbset *states = QNTP_paramdbmgr_name(v->paramdbmgr, "STATES");
  const QNTP_doublematrix *st = QNTP_paramdbset_lookup_data(states, rec);
  int32_t rows = QNTP_doublematrix_m(st);
  // Columns 0 to 4 are read below, so fewer than five make the table unusable.
  if (!st || rows < 1 || QNTP_doublematrix_n(st) < 5) return 0.0;
  int32_t row = -1;
  double S = 0.0;
  // Looks for the first row whose last column reaches the unit's end while the row before it ends
  // no later than the unit's start.
  for (int32_t r = 0; r < rows && row < 0; ++r) {
    double prev = r > 0 ? QNTP_doublematrix_get(st, r - 1, 4) : 0.0;
    if (QNTP_doublematrix_get(st, r, 4) >= end && prev <= start) row = r, S = prev;
  }
  if (row < 0) row = rows - 1, S = QNTP_doublematrix_get(st, row, 4);
  // An even unit uses states 2 to 4 and starts at the time in column 1; an odd one uses states 0
  // to 2 and starts where the previous row ends. The middle state therefore serves both.
  const bool even = unit % 2 == 0;
  if (even) S = QNTP_doublematrix_get(st, row, 1);
  const int32_t k0 = even ? 2 : 0;
  int32_t p = QNDR_spurt_uidx_pidx(s, unit);
  if (p < 0) p = -1;
  if (p > s->n_phone) p = s->n_phone;
  void **refs = QNDR_spurt_phone_hycost(const_cast<QNDR_spurt *>(s), p);
  if (!refs) return 0.0;
  double value = 0.0;
  // The first hybrid metric works on the duration model alone and needs no recorded track.
  if (cf.metric == QNDR_DM_FIRST_HYBRID) {
    const QNDR_hycost_model *dur = static_cast<const QNDR_hycost_model *>(refs[0]);
    for (int32_t k = k0; k < k0 + 3; ++k) {
      if (!dur || !dur->mu || !dur->v || k >= dur->n) continue;
      double mu = dur->mu[k], var = dur->v[k];
      value += -0.9189385332046727 - 0.5 * log(var) - (mu - var) * (mu - var) * var * 0.5;
    }
    return value;
  }
  // After the duration model at 0, the references hold five state models per stream: g = 0 uses
  // entries 1 to 5 and g = 1 uses entries 6 to 10.
  const int32_t g = cf.metric - QNDR_DM_FIRST_HYBRID - 1;
  // The parameter set's name is the metric's label without its first 7 characters.
  const QNTP_paramdbset *set = QNTP_paramdbmgr_name(v->paramdbmgr, QNDR_DM_LBL[cf.metric] + 7);
  const QNTP_doublematrix *D = QNTP_paramdbset_lookup_data(set, rec);
  uint32_t srate = QNTP_paramdbset_srate(set);
  if (!D || srate == 0) return 0.0;
  // Seconds per frame: 80 samples at 16000 Hz give 0.005 s, so a start at 0.5 s falls on frame
  // 100.
  const double P = static_cast<double>(QNTP_paramdbset_framesz(set)) / srate;
  if (!(P > 0.0)) return 0.0;
  const int64_t F = static_cast<int64_t>(S / P);
  const int32_t frames = QNTP_doublematrix_m(D), dims = QNTP_doublematrix_n(D);
  for (int32_t k = k0; k < k0 + 3; ++k) {
    const QNDR_hycost_model *m = static_cast<const QNDR_hycost_model *>(refs[1 + 5 * g + k]);
    if (!m || !m->mu || !m->v) continue;
    double e = QNTP_doublematrix_get(st, row, k) / P;
    // Limited before the cast, because converting a double outside the integer's range is
    // undefined.
    int64_t E = e > 1e12 ? static_cast<int64_t>(1e12) : (e < -1e12 ? -static_cast<int64_t>(1e12) : static_cast<int64_t>(e));
    double N = static_cast<double>(E - F);
    for (int32_t j = 0; j < dims && j < m->n; ++j) {
      double Q = 0.0;
      // Frames outside the recorded track are left out of the sum, since reading them would leave
      // the matrix.
      for (int64_t f = F < 0 ? 0 : F; f < E && f < frames; ++f) {
        double d = QNTP_doublematrix_get(D, static_cast<int32_t>(f), j) - m->mu[j];
        Q += d * d;
      }
      value += -N / 2 * log(m->v[j]) - N / 2 * 1.8378770664093453 - 0.5 * m->v[j] * Q;
    }
  }
  return value;
}

template <class T>
bool grow_to(T **a, int32_t *cap, int64_t need) {
  // Capacity that suffices is left alone, so pointers into the array stay valid in that case only.
  if (need <= *cap) return true;
  if (need > INT32_MAX / 2) return false;
  void *b = QNGEN_realloc(*a, sizeof(T) * static_cast<size_t>(need));
  // The old array and its capacity are untouched on failure, and the manager remains usable.
  if (!b) return false;
  // The added tail is cleared, so entries not yet filled read as 0.
  memset(static_cast<T *>(b) + *cap, 0, sizeof(T) * static_cast<size_t>(need - *cap));
  *a = static_cast<T *>(b);
  *cap = static_cast<int32_t>(need);
  return true;
}

// Dictionary ids start at 1 and the array at 0. Null for an unknown name, without a message; the
// plain getters rely on that silence.
const QNDR_cf *named(const QNDR_cfmgr *m, const char *name, int32_t len) {
  if (!m || !name) return nullptr;
  int32_t id = QNTP_dict_lookup_word(m->names, name, len);
  return id >= 1 && id <= m->count ? &m->cfs[id - 1] : nullptr;
}

const QNDR_cf *named_or_report(QNDR_voice *v, const char *name, int32_t len) {
  const QNDR_cf *cf = named(mgr_of(v), name, len);
  if (!cf && v) log_text(v, "Cf: Unknown cost function: ", name, len_of(name, len), "\n");
  return cf;
}

// A model read from a voice image keeps its weights, parameters and tij costs in the image,
// which may be mapped read-only and serves every channel of the voice: building operations that
// would write there are refused, with a message, instead of writing into it.
bool writable_or_report(QNDR_voice *v, const char *name, int32_t len) {
  const QNDR_cfmgr *m = mgr_of(v);
  // A manager that owns its arrays passes; a missing one is refused without a message.
  if (!m || m->owns) return m != nullptr;
  log_text(v, "Cf: Cost model read from a voice image cannot be changed: ", name, len_of(name, len), "\n");
  return false;
}

// Counts the terminating NULs but no padding, which the callers add after including the tag.
uint64_t names_bytes(const QNTP_dict *d, int32_t n) {
  uint64_t b = 0;
  for (int32_t k = 0; k < n; ++k) b += strlen(QNTP_dict_lookup_index(d, k + 1)) + 1;
  return b;
}

uint64_t metric_names_bytes() {
  uint64_t b = 0;
  for (const char *name : QNDR_DM_LBL) b += strlen(name) + 1;
  return b;
}

// A cursor over an image whose failure sticks: after one piece does not fit, later takes return
// null, so a caller can read several pieces and test ok once.
struct Reader {
  const char *img;
  uint64_t size, at;
  bool ok = true;
  const char *take(uint64_t n) {
    // Compares by subtraction, because at + n could wrap round with a huge count from the image
    // and then appear to fit.
    if (!ok || n > size || at > size - n) {
      ok = false;
      return nullptr;
    }
    const char *p = img + at;
    at += n;
    return p;
  }
  // n NUL-terminated names.
  const char *names(uint64_t n) {
    const char *first = img + at;
    for (uint64_t k = 0; k < n && ok; ++k) {
      // The search is limited to the remaining bytes, so a name without its NUL fails instead of
      // running on.
      const void *end = at < size ? memchr(img + at, '\0', static_cast<size_t>(size - at)) : nullptr;
      if (!end) ok = false;
      else at = static_cast<uint64_t>(static_cast<const char *>(end) - img) + 1;
    }
    return first;
  }
  // May move past the end without clearing ok, so callers compare the position with the size
  // afterwards.
  void pad() { at = QNTP_imagedesc_pad4(at); }
};

int finalise(QNDR_cfmgr *m, const QNDR_featmgr *fm);

}  // namespace

extern "C" {

// The capacity is final for functions and weights, as add_cf refuses to go beyond it, while
// features and parameters can grow.
QNDR_cfmgr *QNDR_cfmgr_new(int32_t capacity, int32_t matrix_capacity, int32_t with_lookup) {
  if (capacity < 0 || capacity > INT32_MAX / 4) return nullptr;
  // Fields not set below, among them the counts, fpos and fns, are later read as 0 or null, so
  // this relies on QNTP_malloc returning cleared memory.
  QNDR_cfmgr *m = static_cast<QNDR_cfmgr *>(QNTP_malloc(sizeof(QNDR_cfmgr)));
  if (!m) return nullptr;
  m->owns = 1;
  m->capacity = capacity;
  m->dnnpros_widen = 1.0f;
  // At least one element is requested even for capacity 0, so that a null array can only mean a
  // failed allocation.
  size_t n = static_cast<size_t>(capacity ? capacity : 1);
  m->cfs = static_cast<QNDR_cf *>(QNTP_malloc(sizeof(QNDR_cf) * n));
  m->intw = static_cast<float *>(QNTP_malloc(sizeof(float) * n));
  m->extw = static_cast<float *>(QNTP_malloc(sizeof(float) * n));
  m->scales = static_cast<float *>(QNTP_malloc(sizeof(float) * n));
  m->feat_cap = m->param_cap = 3 * capacity;
  m->feats = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * 3 * n));
  m->params = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * 3 * n));
  m->names = QNTP_dict_new_empty(capacity);
  QNTP_dict_set_loc(m->names, 1);
  m->cmtx = QNDR_cmtxmgr_new(matrix_capacity);
  if (with_lookup) {
    m->dm_names = QNTP_dict_new_empty(QNDR_DM_NO_METRICS);
    QNTP_dict_set_loc(m->dm_names, 1);
    for (const char *name : QNDR_DM_LBL) QNTP_dict_add_entry(m->dm_names, name, QNTP_strlen(name));
  }
  // Checked together at the end, since the delete function copes with a partly built manager.
  if (!m->cfs || !m->intw || !m->extw || !m->scales || !m->feats || !m->params || !m->names ||
      !m->cmtx || (with_lookup && !m->dm_names)) {
    QNDR_cfmgr_delete(m);
    return nullptr;
  }
  return m;
}

// Lays a manager over an image without copying the large arrays, so the image must outlive it.
// Names, function records and metric pointers are built on the heap. The image is not trusted:
// counts, positions and indices are checked before use.
QNDR_cfmgr *QNDR_cfmgr_new_const(QNDR_voice *voice, const char *image, uint64_t size, uint64_t *used) {
  const QNDR_featmgr *fm = voice ? voice->featmgr : nullptr;
  // The arrays are read in place as 4-byte integers and floats, which needs this alignment.
  if (!image || !fm || reinterpret_cast<uintptr_t>(image) % 4) return nullptr;
  Reader r{image, size, 0};
  const char *head = r.take(24);
  if (!head) return nullptr;
  uint32_t h[6];
  memcpy(h, head, 24);
  // The header counts, in order: functions, targets, joins, parameters, feature entries and tij
  // costs. Held in 64 bits, they can be multiplied below without overflow.
  const uint64_t n = h[0], T = h[1], J = h[2], P = h[3], L = h[4], X = h[5];
  // Every array must lie inside the bytes before anything is made for it.
  if (T + J != n || n > INT32_MAX / 4 || P > INT32_MAX / 4 || L > INT32_MAX / 4 || X > INT32_MAX / 4)
    return nullptr;
  const int32_t *feats = reinterpret_cast<const int32_t *>(r.take(4 * L));
  const int32_t *fpos = reinterpret_cast<const int32_t *>(r.take(4 * L));
  const int32_t *params = reinterpret_cast<const int32_t *>(r.take(4 * P));
  const int32_t *recs = reinterpret_cast<const int32_t *>(r.take(32 * n));
  const float *w = reinterpret_cast<const float *>(r.take(12 * n));
  const float *tij = reinterpret_cast<const float *>(r.take(4 * X));
  const char *names = r.names(n);
  // A single test covers all the pieces taken above, because the reader's failure sticks.
  if (!r.ok) return nullptr;
  bool lookup = size - r.at >= 8 && memcmp(image + r.at, kLookup, 8) == 0;
  const char *dm_names = nullptr;
  uint32_t nm = 0;
  if (lookup) {
    // The tag directly follows the last name, so padding comes after it, to align the count that
    // is read next.
    r.take(8);
    r.pad();
    const char *c = r.take(4);
    if (!c) return nullptr;
    memcpy(&nm, c, 4);
    // A name takes at least its NUL, so a count above the image size cannot be genuine.
    if (nm > size) return nullptr;
    dm_names = r.names(nm);
  }
  r.pad();
  if (!r.ok || r.at > size) return nullptr;
  uint64_t store_used = 0;
  QNDR_cmtxmgr *store = QNDR_cmtxmgr_new_const(image + r.at, size - r.at, &store_used);
  // Until the manager exists, the matrix store has to be freed separately; afterwards it goes with
  // the manager.
  if (!store) return nullptr;
  QNDR_cfmgr *m = static_cast<QNDR_cfmgr *>(QNTP_malloc(sizeof(QNDR_cfmgr)));
  if (!m) {
    QNDR_cmtxmgr_delete(store);
    return nullptr;
  }
  m->voice = voice;
  m->cmtx = store;
  m->dnnpros_widen = 1.0f;
  m->capacity = m->count = static_cast<int32_t>(n);
  m->ntgt = static_cast<int32_t>(T), m->njoin = static_cast<int32_t>(J);
  m->nparams = m->param_cap = static_cast<int32_t>(P);
  m->nfeats = m->feat_cap = static_cast<int32_t>(L);
  m->ntij = static_cast<int32_t>(X);
  // The const is cast away only to share the struct with built managers. The owns flag stays 0,
  // which makes the setters refuse and the delete function leave these arrays alone.
  m->feats = const_cast<int32_t *>(feats);
  m->fpos = const_cast<int32_t *>(fpos);
  m->params = const_cast<int32_t *>(params);
  // Three runs of n floats lie back to back: internal weights, external weights, scales.
  m->intw = const_cast<float *>(w);
  m->extw = const_cast<float *>(w + n);
  m->scales = const_cast<float *>(w + 2 * n);
  m->tij = const_cast<float *>(tij);
  m->names = QNTP_dict_new_empty(static_cast<int32_t>(n));
  QNTP_dict_set_loc(m->names, 1);
  m->cfs = static_cast<QNDR_cf *>(QNTP_malloc(sizeof(QNDR_cf) * (n ? n : 1)));
  bool ok = m->names && m->cfs;
  if (ok && lookup) {
    m->dm_names = QNTP_dict_new_empty(static_cast<int32_t>(nm));
    QNTP_dict_set_loc(m->dm_names, 1);
    const char *at = dm_names;
    for (uint32_t k = 0; k < nm && ok; ++k) {
      size_t len = strlen(at);
      // Each name must receive id k + 1, because the records refer to a metric by its position in
      // this list.
      ok = m->dm_names && QNTP_dict_add_entry(m->dm_names, at, static_cast<int32_t>(len)) == static_cast<int32_t>(k) + 1;
      at += len + 1;
    }
  }
  const char *name = names;
  const int32_t nf = fm->count;
  for (uint64_t k = 0; k < n && ok; ++k) {
    const int32_t *rec = recs + 8 * k;
    QNDR_cf &cf = m->cfs[k];
    memset(&cf, 0, sizeof cf);
    cf.mgr = m;
    cf.index = rec[0];
    int32_t metric = rec[1];
    if (lookup) {
      // The list names the metric; the name must be one of ours.
      const char *mn = metric >= 0 && static_cast<uint32_t>(metric) < nm ? QNTP_dict_lookup_index(m->dm_names, metric + 1) : nullptr;
      // Translates the image's numbering to the one used here. If the list has at position 3 a
      // name that is metric 12 here, a record's 3 becomes 12. An unknown name gives -1 and the
      // image is refused.
      metric = mn && mn[0] ? QNDR_dm_lookup(mn, -1) : -1;
    }
    cf.metric = metric;
    cf.nparams = rec[2], cf.first_param = rec[3], cf.nfeats = rec[4], cf.first_feat = rec[5];
    cf.matrix_index = rec[6], cf.prune = rec[7];
    size_t len = strlen(name);
    // The stored index must equal the position, since weights and functions are reached through
    // it.
    ok = cf.index == static_cast<int32_t>(k) && metric >= 0 && metric < QNDR_DM_NO_METRICS &&
         len > 0 && QNTP_dict_add_entry(m->names, name, static_cast<int32_t>(len)) == cf.index + 1;
    name += len + 1;
    if (!ok) break;
    cf.hybrid = metric >= QNDR_DM_FIRST_HYBRID;
    const bool join = k >= T;
    // A join owns two runs of features, left side then right side: with nfeats 2, entries 0 and 1
    // are left, 2 and 3 right.
    const int64_t owned = (join ? 2 : 1) * static_cast<int64_t>(cf.nfeats);
    // The sums are formed in 64 bits, so large positions from the image cannot wrap past the
    // limits.
    ok = cf.nparams == QNDR_DM_NO_PARAMS[metric] && cf.first_param >= 0 &&
         static_cast<int64_t>(cf.first_param) + cf.nparams <= static_cast<int64_t>(P) &&
         cf.nfeats >= 0 && cf.first_feat >= 0 && cf.first_feat + owned <= static_cast<int64_t>(L) &&
         (cf.hybrid || cf.nfeats == QNDR_DM_NO_FEATS[metric]) &&
         cf.matrix_index >= -1 && cf.matrix_index < store->count;
    // Each feature must name one of the architecture, and every value the metric reads must lie
    // inside the vector it reads: the run part for a target's features, the whole vector else.
    for (int64_t e = 0; e < owned && ok; ++e) {
      int32_t fi = feats[cf.first_feat + e], pos = fpos[cf.first_feat + e];
      // The remainder gives a join's right-side entry the width of its left-side partner. With
      // nfeats 0 the loop does not run, so there is no division by 0.
      int64_t width = cf.hybrid ? 1 : QNDR_DM_FEAT_WIDTHS[QNDR_DM_FEAT_IDX[metric] + e % cf.nfeats];
      int64_t limit = join ? fm->width : fm->run_width;
      ok = fi >= 0 && fi < nf && pos >= 0 && pos + width <= limit;
    }
    if (ok && cf.matrix_index >= 0) cf.matrix = &store->mats[cf.matrix_index];
    // These two metrics work from a matrix, so a record without one is refused here.
    if (ok && (metric == 13 || metric == 17)) ok = cf.matrix != nullptr;
  }
  if (ok) {
    uint64_t total = r.at + store_used;
    // Set before finalise runs, so it may hold a value even when the result is null.
    if (used) *used = total;
    // finalise refuses an empty list, so an image without cost functions yields null.
    ok = finalise(m, fm) != 0;
  }
  if (!ok) {
    QNDR_cfmgr_delete(m);
    return nullptr;
  }
  return m;
}

void QNDR_cfmgr_delete(QNDR_cfmgr *mgr) {
  if (!mgr) return;
  QNTP_dict_delete(mgr->names);
  QNTP_dict_delete(mgr->dm_names);
  QNDR_cmtxmgr_delete(mgr->cmtx);
  QNTP_free(mgr->cfs);
  QNTP_free(mgr->fns);
  // Everything freed above is on the heap for both kinds of manager. These arrays belong to the
  // image unless the manager was built here.
  if (mgr->owns) {
    QNTP_free(mgr->intw);
    QNTP_free(mgr->extw);
    QNTP_free(mgr->scales);
    QNTP_free(mgr->feats);
    QNTP_free(mgr->params);
    QNTP_free(mgr->fpos);
    QNTP_free(mgr->tij);
  }
  QNTP_free(mgr);
}

// Counts pairs of size and type, not words: fill_desc writes 6 words for 3 pairs, or 10 for 5 with
// the metric list.
uint32_t QNDR_cfmgr_desc_sz(const QNDR_cfmgr *mgr) {
  return (mgr && mgr->dm_names ? 5 : 3) + QNDR_cmtxmgr_desc_sz(mgr ? mgr->cmtx : nullptr);
}

uint32_t *QNDR_cfmgr_fill_desc(const QNDR_cfmgr *mgr, uint32_t *out) {
  if (!mgr || !out) return out;
  const uint32_t n = static_cast<uint32_t>(mgr->count);
  // The header's 6 words, feature indices and positions (hence twice nfeats), parameters, and 8
  // words per function record. The descriptors must follow the order in which fill_data writes.
  out[0] = 6 + 2 * mgr->nfeats + mgr->nparams + 8 * n, out[1] = QNTP_IMAGEDESC_INT32;
  out[2] = 3 * n + mgr->ntij, out[3] = QNTP_IMAGEDESC_FLOAT;
  // The tag is counted with the names, because the two are padded as one block.
  out[4] = static_cast<uint32_t>(QNTP_imagedesc_pad4(names_bytes(mgr->names, mgr->count) + (mgr->dm_names ? 8 : 0)));
  out[5] = QNTP_IMAGEDESC_BYTES;
  out += 6;
  if (mgr->dm_names) {
    out[0] = 1, out[1] = QNTP_IMAGEDESC_INT32;
    out[2] = static_cast<uint32_t>(QNTP_imagedesc_pad4(metric_names_bytes()));
    out[3] = QNTP_IMAGEDESC_BYTES;
    out += 4;
  }
  return QNDR_cmtxmgr_fill_desc(mgr->cmtx, out);
}

uint64_t QNDR_cfmgr_data_sz(const QNDR_cfmgr *mgr) {
  if (!mgr) return 0;
  // The 11 words per function are its record of 8 and its three weights. Two functions with 4
  // feature entries, 3 parameters and 5 tij costs take 24 + 4 x 38 = 176 bytes before the names.
  uint64_t s = 24 + 4 * (2 * static_cast<uint64_t>(mgr->nfeats) + mgr->nparams + mgr->ntij + 11 * static_cast<uint64_t>(mgr->count));
  s += QNTP_imagedesc_pad4(names_bytes(mgr->names, mgr->count) + (mgr->dm_names ? 8 : 0));
  if (mgr->dm_names)
    s += 4 + QNTP_imagedesc_pad4(metric_names_bytes());
  return s + QNDR_cmtxmgr_data_sz(mgr->cmtx);
}

// The buffer must hold data_sz bytes, as nothing is checked here. A built manager with features
// must be finalised first, because its fpos does not exist before that.
char *QNDR_cfmgr_fill_data(const QNDR_cfmgr *mgr, char *out) {
  if (!mgr || !out) return out;
  char *at = out;
  auto put = [&at](const void *p, size_t n) {
    // memcpy may not be given a null pointer even for 0 bytes, and an empty array can be null.
    if (n) memcpy(at, p, n);
    at += n;
  };
  uint32_t h[6] = {static_cast<uint32_t>(mgr->count), static_cast<uint32_t>(mgr->ntgt),
                   static_cast<uint32_t>(mgr->njoin), static_cast<uint32_t>(mgr->nparams),
                   static_cast<uint32_t>(mgr->nfeats), static_cast<uint32_t>(mgr->ntij)};
  put(h, 24);
  put(mgr->feats, 4 * static_cast<size_t>(mgr->nfeats));
  put(mgr->fpos, 4 * static_cast<size_t>(mgr->nfeats));
  put(mgr->params, 4 * static_cast<size_t>(mgr->nparams));
  for (int32_t k = 0; k < mgr->count; ++k) {
    const QNDR_cf &cf = mgr->cfs[k];
    int32_t rec[8] = {cf.index, cf.metric, cf.nparams, cf.first_param, cf.nfeats, cf.first_feat,
                      cf.matrix_index, cf.prune};
    put(rec, 32);
  }
  put(mgr->intw, 4 * static_cast<size_t>(mgr->count));
  put(mgr->extw, 4 * static_cast<size_t>(mgr->count));
  put(mgr->scales, 4 * static_cast<size_t>(mgr->count));
  put(mgr->tij, 4 * static_cast<size_t>(mgr->ntij));
  for (int32_t k = 0; k < mgr->count; ++k) {
    const char *name = QNTP_dict_lookup_index(mgr->names, k + 1);
    put(name, strlen(name) + 1);
  }
  if (mgr->dm_names) {
    // Tag, padding, count: the same order in which new_const reads them.
    put(kLookup, 8);
    while ((at - out) % 4) *at++ = '\0';
    // The records hold metric indices of our table, so the list written is our table, whatever
    // list the image the manager was read from had.
    uint32_t nm = QNDR_DM_NO_METRICS;
    put(&nm, 4);
    for (const char *name : QNDR_DM_LBL) put(name, strlen(name) + 1);
  }
  while ((at - out) % 4) *at++ = '\0';
  return QNDR_cmtxmgr_fill_data(mgr->cmtx, at);
}

// Gives the voice a fresh, empty manager with one tij cost per phone. The result is the number of
// phones, so a voice without phones also answers 0.
int32_t QNDR_cfmgr_add_cfmgr(QNDR_voice *voice, int32_t capacity, int32_t matrix_capacity,
                             int32_t with_lookup) {
  if (!voice) return 0;
  QNDR_cfmgr *m = QNDR_cfmgr_new(capacity, matrix_capacity, with_lookup);
  if (!m) return 0;
  m->ntij = static_cast<int32_t>(voice->no_phones);
  m->tij = static_cast<float *>(QNTP_malloc(sizeof(float) * (voice->no_phones ? voice->no_phones : 1)));
  if (!m->tij) {
    QNDR_cfmgr_delete(m);
    return 0;
  }
  m->voice = voice;
  // The old manager goes only once its replacement is complete, so a failure above leaves the
  // voice as it was.
  QNDR_cfmgr_delete(voice->cfmgr);
  voice->cfmgr = m;
  return static_cast<int32_t>(voice->no_phones);
}

int QNDR_cfmgr_add_cf(QNDR_voice *voice, const char *name, int32_t name_length,
                      const char *metric, int32_t metric_length, const char *feats,
                      int32_t feats_length, const char *post, int32_t post_length,
                      const char *matrix, int32_t matrix_length) {
  QNDR_cfmgr *m = mgr_of(voice);
  // Feature indices, widths and build flags are read below, so the voice's features must be
  // settled first.
  if (!voice || !m || !voice->features_done || !voice->featmgr) {
    if (voice) QNDR_error_log(voice->errbuf, "Cf: Feature or voice not set up\n");
    return 0;
  }
  name_length = len_of(name, name_length);
  metric_length = len_of(metric, metric_length);
  feats_length = len_of(feats, feats_length);
  post_length = len_of(post, post_length);
  matrix_length = len_of(matrix, matrix_length);
  // The function and weight arrays have a fixed size; pointers such as those from cfstr stay valid
  // while functions are added.
  if (m->count >= m->capacity) {
    log_text(voice, "Cf: cf array is full: ", name, name_length, "\n");
    return 0;
  }
  const int32_t dm = QNDR_dm_lookup(metric, metric_length);
  if (dm < 0) {
    log_text(voice, "Cf: Distance metric not in architecture: ", name, name_length, "\n");
    return 0;
  }
  // Names are the only handle for the setters, so an empty or repeated one is refused.
  if (name_length == 0 || named(m, name, name_length)) {
    log_text(voice, "Cf: Cf already added: ", name, name_length, "\n");
    return 0;
  }
  enum { kMax = 16 };
  const char *ws[kMax], *ps[kMax];
  int32_t wl[kMax], pl[kMax];
  const int32_t nw = words_of(feats, feats_length, ws, wl, kMax);
  const int32_t np = words_of(post, post_length, ps, pl, kMax);
  // Words in post are what make a function a join: they name the right side's features, paired one
  // to one with the left side's.
  const bool join = np > 0;
  if (join && nw != np) {
    log_text(voice, "Cf: Cf join must have same number or pre/pst features: ", name, name_length, "\n");
    return 0;
  }
  // Accepting a target here would place it after the joins and break the split at ntgt.
  if (!join && m->njoin > 0) {
    log_text(voice, "Cf: Trying to add target cf after join cf: ", name, name_length, "\n");
    return 0;
  }
  const bool hybrid = dm >= QNDR_DM_FIRST_HYBRID;
  if (!hybrid && nw != QNDR_DM_NO_FEATS[dm]) {
    log_text(voice, "Cf: Wrong number of features for distance metric: ", metric, metric_length, nullptr);
    log_text(voice, " - ", feats, feats_length, "\n");
    return 0;
  }
  // The word lists hold kMax entries, so a larger count means that some words were not stored. A
  // join has equal counts on both sides, which covers ps as well.
  if (nw > kMax) return 0;
  int32_t mi = -1;
  if (matrix_length > 0) {
    int32_t id = QNTP_dict_lookup_word(m->cmtx->names, matrix, matrix_length);
    if (id < 1 || id > m->cmtx->count) {
      log_text(voice, "Cf: Matrix doesn't exist: must be added before cost function", matrix, matrix_length, "\n");
      return 0;
    }
    mi = id - 1;
  }
  // The features are resolved before anything is stored, so that a refusal leaves the manager
  // as it was.
  int32_t idx[2 * kMax] = {};
  if (!hybrid) {
    for (int32_t side = 0; side < (join ? 2 : 1); ++side) {
      const char *const *words = side ? ps : ws;
      const int32_t *lens = side ? pl : wl;
      const char *text = side ? post : feats;
      const int32_t tlen = side ? post_length : feats_length;
      for (int32_t k = 0; k < nw; ++k) {
        // Messages show the text from the offending word to the end, not the word alone.
        const int32_t rest = tlen - static_cast<int32_t>(words[k] - text);
        int32_t fi = QNDR_featmgr_fidx(voice, words[k], lens[k]);
        if (fi < 0) {
          log_text(voice, "Cf: feature not found: ", words[k], rest, "\n");
          return 0;
        }
        int32_t aidx = voice->featmgr->feats[fi].aidx;
        // The metric reads a fixed number of values from each feature, so the widths must agree
        // exactly.
        if (QNDR_FX_WIDTH[aidx] != QNDR_DM_FEAT_WIDTHS[QNDR_DM_FEAT_IDX[dm] + k]) {
          log_text(voice, "Cf: feature width mismatch with distance metric: ", words[k], rest, "\n");
          return 0;
        }
        // A target vector has only the run part of the features, so a build feature could not be
        // read from it. Joins compare recorded units and may use both.
        if (!join && QNDR_FX_BUILD[aidx]) {
          log_text(voice, "Cf: Adding build feature to target cost: ", words[k], rest, "\n");
          return 0;
        }
        idx[side * nw + k] = fi;
      }
    }
  }
  // A hybrid cost compares the candidate's recorded tracks with state models and reads no
  // feature: words given as its features own no entries of the list, so that its scale stays 1.
  const int32_t nf = hybrid ? 0 : nw;
  const int32_t owned = join ? 2 * nf : nf;
  const int32_t nparams = QNDR_DM_NO_PARAMS[dm];
  // Room is made before the name is entered, so running out of memory leaves no name without a
  // function.
  if (!grow_to(&m->feats, &m->feat_cap, static_cast<int64_t>(m->nfeats) + owned) ||
      !grow_to(&m->params, &m->param_cap, static_cast<int64_t>(m->nparams) + nparams))
    return 0;
  const int32_t id = QNTP_dict_add_entry(m->names, name, name_length);
  if (id != m->count + 1) return 0;
  QNDR_cf &cf = m->cfs[m->count];
  memset(&cf, 0, sizeof cf);
  cf.mgr = m;
  cf.index = id - 1;
  cf.metric = dm;
  cf.hybrid = hybrid;
  cf.nparams = nparams;
  cf.first_param = m->nparams;
  cf.nfeats = nf;
  cf.first_feat = m->nfeats;
  cf.matrix_index = mi;
  cf.matrix = mi >= 0 ? &m->cmtx->mats[mi] : nullptr;
  for (int32_t e = 0; e < owned; ++e) m->feats[cf.first_feat + e] = idx[e];
  m->nparams += nparams;
  m->nfeats += owned;
  // With weight 0 the cost loops skip the function until set_weights gives it one.
  m->intw[m->count] = m->extw[m->count] = m->scales[m->count] = 0.0f;
  if (join)
    ++m->njoin;
  else
    ++m->ntgt;
  ++m->count;
  m->finalised = 0;
  return 1;
}

// Takes words of the form label=value, in any order, one for each parameter of the metric.
int QNDR_cfmgr_set_params(QNDR_voice *voice, const char *name, int32_t name_length,
                          const char *text, int32_t text_length) {
  const QNDR_cf *c = named_or_report(voice, name, name_length);
  if (!c || !writable_or_report(voice, name, name_length)) return 0;
  QNDR_cfmgr *m = voice->cfmgr;
  QNDR_cf &cf = m->cfs[c->index];
  text_length = len_of(text, text_length);
  enum { kMax = 8 };
  const char *ws[kMax];
  int32_t wl[kMax];
  int32_t nw = words_of(text, text_length, ws, wl, kMax);
  if (nw != cf.nparams) {
    QNDR_error_log3(voice->errbuf, "Cf: Wrong number of parameters for distance metric: ",
                    QNDR_DM_LBL[cf.metric], nullptr);
    log_text(voice, " - ", text, text_length, "\n");
    return 0;
  }
  for (int32_t k = 0; k < nw; ++k) {
    const int32_t rest = text_length - static_cast<int32_t>(ws[k] - text);
    int32_t label = 0;
    while (label < wl[k] && ws[k][label] != '=') ++label;
    int32_t j = -1;
    // Compares only the characters given, so a shortened label matches the first parameter that
    // begins with it.
    for (int32_t i = 0; i < cf.nparams && j < 0; ++i)
      if (label > 0 && strncmp(QNDR_DM_PLBL[QNDR_DM_PARAM_IDX[cf.metric] + i], ws[k], static_cast<size_t>(label)) == 0) j = i;
    if (j < 0) {
      log_text(voice, "Cf: parameter not found in distance metric: ", ws[k], rest, "\n");
      // Values from the words before this one have already been stored.
      return 0;
    }
    // Without "=" the value starts at the word's end and is empty.
    const char *val = ws[k] + label + (label < wl[k] ? 1 : 0);
    const int32_t vlen = wl[k] - static_cast<int32_t>(val - ws[k]);
    // Names the feature whose encoding the parameter shares, so that it can be compared with the
    // integers in the vectors.
    const int32_t pf = QNDR_DM_PFEAT[QNDR_DM_PARAM_IDX[cf.metric] + j];
    const QNDR_feat *f = pf < cf.nfeats ? QNDR_feat_feat(voice, m->feats[cf.first_feat + pf]) : nullptr;
    int32_t value = 0;
    if (f && QNDR_feat_gettype(f) == QNDR_FX_TYPE_DICTIONARY) {
      // For a dictionary feature the parameter is the id of the word, not a number.
      value = f->dict ? QNTP_dict_lookup_word(f->dict, val, vlen) : 0;
    } else {
      int32_t nodigit = 0;
      int32_t e = f && QNDR_feat_gettype(f) == QNDR_FX_TYPE_FIXED_POINT ? f->exponent : 0;
      QNTP_unpack_noseq(val, vlen, e, &value, &nodigit);
    }
    m->params[cf.first_param + j] = value;
  }
  return 1;
}

// Keeps the weight as given for reading back, and derives from it the weight that goes with the
// features' integer form.
int QNDR_cfmgr_set_weights(QNDR_voice *voice, const char *name, int32_t name_length, float weight,
                           float scale) {
  const QNDR_cf *c = named_or_report(voice, name, name_length);
  if (!c || !writable_or_report(voice, name, name_length)) return 0;
  QNDR_cfmgr *m = voice->cfmgr;
  const int32_t k = c->index;
  m->extw[k] = weight;
  m->scales[k] = scale;
  double div = scale;
  const QNDR_feat *f = c->nfeats > 0 ? QNDR_feat_feat(voice, m->feats[c->first_feat]) : nullptr;
  // Fixed-point values carry a power of ten, which is divided out here. Weight 2, scale 0.5 and
  // exponent 2 give 2 / (100 x 0.5) = 0.04.
  if (f && QNDR_feat_gettype(f) == QNDR_FX_TYPE_FIXED_POINT) div = pow(10.0, f->exponent) * scale;
  // A scale of 0 switches the function off instead of dividing by it.
  m->intw[k] = div != 0.0 ? static_cast<float>(weight / div) : 0.0f;
  return 1;
}

float QNDR_cfmgr_get_weights(const QNDR_voice *voice, const char *name, int32_t name_length) {
  const QNDR_cf *c = named(mgr_of(voice), name, name_length);
  return c ? voice->cfmgr->extw[c->index] : 0.0f;
}

float QNDR_cfmgr_get_scaling(const QNDR_voice *voice, const char *name, int32_t name_length) {
  const QNDR_cf *c = named(mgr_of(voice), name, name_length);
  return c ? voice->cfmgr->scales[c->index] : 0.0f;
}

int QNDR_cfmgr_set_prn(QNDR_voice *voice, const char *name, int32_t name_length, int32_t flag) {
  const QNDR_cf *c = named_or_report(voice, name, name_length);
  if (!c) return 0;
  // The function records are on the heap even for a manager read from an image, so this setter
  // needs no writable check.
  voice->cfmgr->cfs[c->index].prune = flag;
  return 1;
}

int32_t QNDR_cfmgr_get_prn(QNDR_voice *voice, const char *name, int32_t name_length) {
  const QNDR_cf *c = named_or_report(voice, name, name_length);
  return c ? c->prune : 0;
}

}  // extern "C"

namespace {
// Resolves a phone name to its cost. Null when the manager has no tij array, or, after a message,
// when the name is no valid phone; ids start at 1.
float *tij_slot(QNDR_voice *voice, const char *phone, int32_t length) {
  QNDR_cfmgr *m = mgr_of(voice);
  if (!m || !m->tij) return nullptr;
  int32_t id = QNDR_voice_phone2pidx(voice, phone, length);
  if (id < 1 || id > m->ntij) {
    log_text(voice, "Cf: Invalid phone: ", phone, len_of(phone, length), "For tij cost\n");
    return nullptr;
  }
  return &m->tij[id - 1];
}
}  // namespace

extern "C" {

int QNDR_cfmgr_set_tij(QNDR_voice *voice, const char *phone, int32_t length, float cost) {
  QNDR_cfmgr *m = mgr_of(voice);
  // The writable check comes before the slot is sought, because the slot may lie in the image.
  if (!m || !m->tij || !writable_or_report(voice, phone, length)) return 0;
  float *t = tij_slot(voice, phone, length);
  if (!t) return 0;
  *t = cost;
  return 1;
}

float QNDR_cfmgr_get_tij(QNDR_voice *voice, const char *phone, int32_t length) {
  float *t = tij_slot(voice, phone, length);
  return t ? *t : 0.0f;
}

}  // extern "C"

namespace {
// Prepares what the cost loops read directly: feature positions, metric functions, scales and
// matrix pointers. Until it has run, QNDR_cfmgr_metric answers 0 for functions that are not
// hybrid, since fns is missing.
int finalise(QNDR_cfmgr *m, const QNDR_featmgr *fm) {
  if (m->count == 0) return 0;
  if (m->nparams == 0) {
    // Every per-unit copy of the parameters holds one value at least.
    if (m->owns) {
      if (!grow_to(&m->params, &m->param_cap, 1)) return 0;
    } else {
      // The image's array cannot be extended, so a value inside the manager stands in for it; the
      // delete function leaves it alone because owns is 0.
      m->zero_param = 0;
      m->params = &m->zero_param;
    }
    m->nparams = 1;
  }
  // An image brings its own positions; a built manager takes them from the feature manager's
  // offsets.
  if (!m->fpos) {
    if (!fm) return 0;
    m->fpos = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(m->nfeats ? m->nfeats : 1)));
    if (!m->fpos) return 0;
    for (int32_t e = 0; e < m->nfeats; ++e) {
      int32_t fi = m->feats[e];
      m->fpos[e] = fi >= 0 && fi < fm->count ? fm->feats[fi].offset : 0;
    }
  }
  QNTP_free(m->fns);
  m->fns = static_cast<QNDR_dm_fn *>(QNTP_malloc(sizeof(QNDR_dm_fn) * static_cast<size_t>(m->count)));
  if (!m->fns) return 0;
  for (int32_t k = 0; k < m->count; ++k) {
    QNDR_cf &cf = m->cfs[k];
    cf.scale = 1;
    cf.inv_scale = 1.0f;
    if (cf.nfeats > 0 && fm) {
      int32_t fi = m->feats[cf.first_feat];
      int32_t e = fi >= 0 && fi < fm->count ? fm->feats[fi].exponent : 0;
      double sc = pow(10.0, e);
      // Exponent 2 gives scale 100 and inverse 0.01. A power too large for 32 bits is capped,
      // since the cast would be undefined, and a negative exponent truncates to 0, for which the
      // inverse is set to 0.
      cf.scale = sc >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(sc);
      cf.inv_scale = cf.scale != 0 ? 1.0f / static_cast<float>(cf.scale) : 0.0f;
    }
    // Metrics without an entry in the function table get null; hybrid ones are dispatched before
    // this table is consulted.
    m->fns[k] = cf.metric >= 0 && cf.metric < QNDR_DM_NO_FUNCTIONS ? QNDR_DM_FUNCTIONS[cf.metric] : nullptr;
    cf.matrix = cf.matrix_index >= 0 && cf.matrix_index < m->cmtx->count ? &m->cmtx->mats[cf.matrix_index] : nullptr;
    // Has to follow the matrix pointer, because for some metrics the answer depends on the matrix
    // type.
    cf.nonneg = nonneg_kind(cf);
  }
  m->finalised = 1;
  return 1;
}
}  // namespace

extern "C" {

int QNDR_cfmgr_finalise(QNDR_voice *voice) {
  QNDR_cfmgr *m = mgr_of(voice);
  if (!m) return 0;
  if (m->count == 0) {
    QNDR_error_log(voice->errbuf, "Cf: Trying to finalise with no cost functions\n");
    return 0;
  }
  // hybrid_value reaches the voice's parameter data through this pointer.
  m->voice = voice;
  return finalise(m, voice->featmgr);
}

int32_t QNDR_cfmgr_no_tgts(const QNDR_voice *voice) { return mgr_of(voice) ? voice->cfmgr->ntgt : 0; }
int32_t QNDR_cfmgr_no_joins(const QNDR_voice *voice) { return mgr_of(voice) ? voice->cfmgr->njoin : 0; }
int32_t QNDR_cfmgr_get_calc(const QNDR_voice *voice) { return mgr_of(voice) ? voice->cfmgr->calc : 0; }

void QNDR_cfmgr_set_calc(QNDR_voice *voice, int32_t mode) {
  // The index from safe_from depends on this mode, so one worked out earlier must be computed
  // again after a change.
  if (mgr_of(voice)) voice->cfmgr->calc = mode;
}

const QNDR_cf *QNDR_cfmgr_cfstr(const QNDR_voice *voice, const char *name, int32_t length) {
  return named(mgr_of(voice), name, length);
}

const char *QNDR_cfmgr_cost_name(const QNDR_voice *voice, int32_t i) {
  const QNDR_cfmgr *m = mgr_of(voice);
  if (!m || i < 0 || i >= m->count) return nullptr;
  return QNTP_dict_lookup_index(m->names, i + 1);
}

const QNDR_cmtx *QNDR_cfmgr_cmtx(const QNDR_voice *voice, const char *name, int32_t length) {
  const QNDR_cfmgr *m = mgr_of(voice);
  return m ? QNDR_cmtx_get(m->cmtx, name, length) : nullptr;
}

void QNDR_cfmgr_set_dnnpros_widen(QNDR_voice *voice, float factor) {
  QNDR_cfmgr *m = mgr_of(voice);
  // Accepted only when the manager has a tij array; the getter applies the same condition and
  // answers 0 otherwise.
  if (m && m->tij) m->dnnpros_widen = factor;
}

float QNDR_cfmgr_get_dnnpros_widen(const QNDR_voice *voice) {
  const QNDR_cfmgr *m = mgr_of(voice);
  return m && m->tij ? m->dnnpros_widen : 0.0f;
}

// For callers that already hold a phone id. Unlike the lookup by name, it reports nothing for an
// invalid one.
float QNDR_cfmgr_tij_of(const QNDR_cfmgr *mgr, int32_t phone_id) {
  if (!mgr || !mgr->tij || phone_id < 1 || phone_id > mgr->ntij) return 0.0f;
  return mgr->tij[phone_id - 1];
}

// Evaluates one function without its weight. The parameters are the whole array, in which the
// function finds its own at first_param; callers may therefore pass a per-unit copy.
float QNDR_cfmgr_metric(const QNDR_cf *cf, const QNDR_spurt *spurt, int32_t unit,
                        const int32_t *left, const int32_t *right, const int32_t *params) {
  if (!cf || !cf->mgr || !left || !right || !params) return 0.0f;
  // A hybrid metric looks at the candidate alone, so left is unused apart from the null check
  // above.
  if (cf->hybrid) return static_cast<float>(hybrid_value(*cf, spurt, unit, right));
  const QNDR_cfmgr *m = cf->mgr;
  if (!m->fns || !m->fns[cf->index]) return 0.0f;
  const int32_t *pos = m->fpos + cf->first_feat;
  // A join has separate positions for its right side, stored after the left ones; a target reads
  // both vectors at the same positions.
  const int32_t *rpos = is_join(m, cf->index) ? pos + cf->nfeats : pos;
  return m->fns[cf->index](cf, pos, rpos, left, right, params + cf->first_param);
}

float QNDR_cfmgr_tgt_cost(const QNDR_cfmgr *mgr, const QNDR_spurt *spurt, int32_t unit,
                          const int32_t *target, const int32_t *token, const float *weights,
                          const int32_t *params) {
  if (!mgr || !weights) return 0.0f;
  float cost = 0.0f;
  for (int32_t k = 0; k < mgr->ntgt; ++k) {
    const float w = weights[k];
    // Besides saving the call, this keeps a switched-off function out of the merge in every mode.
    if (w == 0.0f) continue;
    cost = combine(mgr->calc, cost, w * QNDR_cfmgr_metric(&mgr->cfs[k], spurt, unit, target, token, params));
  }
  return cost;
}

int32_t QNDR_cfmgr_tgt_safe_from(const QNDR_cfmgr *mgr, const float *weights, const int32_t *params) {
  // Without weights or parameters nothing can be promised, so the end index is returned and the
  // loops run through.
  if (!mgr || !weights || !params) return mgr ? mgr->ntgt : 0;
  return safe_from(mgr, 0, mgr->ntgt, weights, params);
}

int32_t QNDR_cfmgr_join_safe_from(const QNDR_cfmgr *mgr, const float *weights, const int32_t *params) {
  if (!mgr || !weights || !params) return mgr ? mgr->count : 0;
  return safe_from(mgr, mgr->ntgt, mgr->count, weights, params);
}

// Like tgt_cost, but gives up once the cost exceeds the bound. A result above the bound may
// therefore be partial and serves only to reject the candidate.
float QNDR_cfmgr_tgt_cost_bounded(const QNDR_cfmgr *mgr, const QNDR_spurt *spurt, int32_t unit,
                                  const int32_t *target, const int32_t *token, const float *weights,
                                  const int32_t *params, float bound, int32_t safe) {
  // A negative bound answers 0 without evaluating anything, so callers cannot take that 0 for a
  // real cost.
  if (!mgr || !weights || bound < 0.0f || mgr->ntgt == 0) return 0.0f;
  float cost = 0.0f;
  for (int32_t k = 0; k < mgr->ntgt; ++k) {
    const float w = weights[k];
    if (w != 0.0f)
      cost = combine(mgr->calc, cost, w * QNDR_cfmgr_metric(&mgr->cfs[k], spurt, unit, target, token, params));
    // Stops only when the remaining terms cannot bring the cost down again. If terms 3, 4 and 1
    // are summed with bound 5 and safe 0, the loop ends at 7; with safe 3 it goes on to 8. The
    // negated test also stops on NaN.
    if (!(bound >= cost) && k + 1 >= safe) break;
  }
  return cost;
}

float QNDR_cfmgr_join_cf(const QNDR_cf *cf, const int32_t *left, const int32_t *right,
                         const int32_t *params) {
  // A hybrid metric needs a spurt and a unit, which a join does not have.
  if (!cf || cf->hybrid) return 0.0f;
  return QNDR_cfmgr_metric(cf, nullptr, 0, left, right, params);
}

// Weights are indexed by position in the full list, so the array must cover the targets too,
// although their entries are not read. Unlike the target version, a negative margin still
// evaluates at least one function.
float QNDR_cfmgr_join_cost(const QNDR_cfmgr *mgr, const int32_t *left, const int32_t *right,
                           const float *weights, const int32_t *params, float margin, int32_t safe) {
  if (!mgr || !weights) return 0.0f;
  float cost = 0.0f;
  for (int32_t k = mgr->ntgt; k < mgr->count; ++k) {
    const float w = weights[k];
    if (w != 0.0f) cost = combine(mgr->calc, cost, w * QNDR_cfmgr_join_cf(&mgr->cfs[k], left, right, params));
    // The index from join_safe_from also counts from the start of the full list, which is why it
    // can be compared with k directly.
    if (!(margin >= cost) && k + 1 >= safe) break;
  }
  return cost;
}

}  // extern "C"
