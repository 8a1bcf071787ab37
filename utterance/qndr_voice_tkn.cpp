/*
 * Turns a pair (p1, p2) into a type index and a token number into a stored vector. Each lookup by
 * pair goes through type_of first; locate then finds the type that holds the token, by soft list
 * or redirect, and that type's tk_first, plus the index within it, times the width gives the
 * vector's place. tk_first has two meanings: from 0 up it is the type's first token in the packed
 * block, below 0 a redirect. While building, tokens gather in per-type buffers until
 * QNDR_voice_finalise_tdat packs them, and soft lists need lengths, then places, then entries.
 */
#include "utterance/qndr_voice_tkn.h"

#include <string.h>

#include "foundation/qntp_mem.h"

namespace {

const uint32_t kStatsGroup = 11;
const uint32_t kFirstCapacity = 8;

// The type index of a pair, or -1 when the pair names no type.
int64_t type_of(const QNDR_voice *v, int64_t p1, int64_t p2) {
  if (!v || !v->tk_count || !v->tk_first || v->no_p2s == 0) return -1;
  // Without the test on p2 a pair could land on another pair's type: with no_p2s 2, (3, 2) would
  // give 8, which belongs to (4, 0).
  if (p1 < 0 || p2 < 0 || p2 >= v->no_p2s) return -1;
  int64_t t = p1 * v->no_p2s + p2;
  return t < v->no_types ? t : -1;
}

// A type index stored in the data (a redirect or a list entry), checked like a pair.
bool valid_type(const QNDR_voice *v, int64_t t) { return t >= 0 && t < v->no_types; }

// Undoes the sign that marks a redirect: a tk_first of -7 gives type 7, while 0 or more is a token
// place and gives -1.
int64_t redirect_of(const QNDR_voice *v, int64_t t) {
  int64_t u = -static_cast<int64_t>(v->tk_first[t]);
  return v->tk_first[t] < 0 && valid_type(v, u) ? u : -1;
}

// All three arrays are needed; after a setup in which every length was 0 there are no entries, so
// lookups fall back on redirects.
bool has_lists(const QNDR_voice *v) { return v->nb_entries && v->nb_start && v->nb_len; }

// List entry k of type t as a type index, or -1.
int64_t list_entry(const QNDR_voice *v, int64_t t, uint32_t k) {
  uint64_t at = static_cast<uint64_t>(v->nb_start[t]) + k;
  if (k >= v->nb_len[t] || at >= v->nb_total) return -1;
  int64_t u = v->nb_entries[at];
  return valid_type(v, u) ? u : -1;
}

int32_t width(const QNDR_voice *v) { return QNDR_voice_feature_width(v); }

// Walks from type t through its next-best types to the one holding token i: its type, the steps
// taken and the index within it; false past the end.
bool locate(const QNDR_voice *v, int64_t t, int64_t i, int64_t *holder, int32_t *steps,
            int64_t *within) {
  if (i < 0) return false;
  if (has_lists(v)) {
    // Example: t has 2 tokens and its list names A with none and B with 5. Token 4 becomes 2 after
    // t, stays 2 after A and is found in B, so steps is 2 and within is 2.
    int64_t h = t;
    int32_t k_steps = 0;
    uint32_t k = 0;
    for (;;) {
      int64_t c = v->tk_count[h];
      if (i < c) {
        *holder = h;
        *steps = k_steps;
        *within = i;
        return true;
      }
      i -= c;
      // The next entry of the list that names a type (one that names none is passed over).
      h = -1;
      while (k < v->nb_len[t] && h < 0) h = list_entry(v, t, k++);
      if (h < 0) return false;
      k_steps = static_cast<int32_t>(k);
    }
  }
  int64_t u = redirect_of(v, t);
  // The redirect counts only for a type without tokens, and it is followed once: the target's own
  // redirect is not looked at.
  int64_t h = u >= 0 && v->tk_count[t] == 0 ? u : t;
  if (i >= v->tk_count[h]) return false;
  *holder = h;
  *steps = h == t ? 0 : 1;
  *within = i;
  return true;
}

int32_t *vector_at(const QNDR_voice *v, int64_t offset) {
  if (offset < 0 || !v->tk_vectors) return nullptr;
  return v->tk_vectors + offset;
}

// Each type owns 66 consecutive floats; group 3 of type 2 starts at 2 x 66 + 3 x 11 = 165.
float *stats_group(const QNDR_voice *v, int32_t p1, int32_t p2, uint32_t group) {
  int64_t t = type_of(v, p1, p2);
  if (t < 0 || !v->stats_present || !v->stats) return nullptr;
  return v->stats + t * QNDR_VOICE_TYPE_STATS + group * kStatsGroup;
}

// Old contents are dropped, not carried over. A count of 0 still asks for one element, so NULL
// means that the allocation failed, and *a is then NULL rather than a freed pointer.
template <class T>
bool realloc_zeroed(T **a, uint64_t n) {
  QNTP_free(*a);
  *a = static_cast<T *>(QNTP_malloc(sizeof(T) * static_cast<size_t>(n ? n : 1)));
  return *a != nullptr;
}

}  // namespace

extern "C" {

uint32_t QNDR_voice_no_tkns(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  int64_t t = type_of(voice, p1, p2);
  return t < 0 ? 0 : voice->tk_count[t];
}

// Counts what locate can walk through: entries that name no type add nothing, and a type listed
// twice counts twice.
uint32_t QNDR_voice_no_tkns_nb(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  int64_t t = type_of(voice, p1, p2);
  if (t < 0) return 0;
  uint64_t n = voice->tk_count[t];
  if (has_lists(voice)) {
    for (uint32_t k = 0; k < voice->nb_len[t]; ++k) {
      int64_t u = list_entry(voice, t, k);
      if (u >= 0) n += voice->tk_count[u];
    }
  } else if (n == 0) {
    int64_t u = redirect_of(voice, t);
    if (u >= 0) n = voice->tk_count[u];
  }
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

int64_t QNDR_voice_tknsidx_nb(const QNDR_voice *voice, int32_t p1, int32_t p2, int64_t i,
                              int64_t *remaining) {
  int64_t t = type_of(voice, p1, p2);
  int64_t h, within;
  int32_t steps;
  if (t < 0 || !locate(voice, t, i, &h, &steps, &within)) return -1;
  int64_t first = voice->tk_first[h];
  if (first < 0) return -1;  // a holding type with tokens and no place: damaged data
  // Tokens of a type lie next to each other, so this many vectors can be read in a row from the
  // returned offset: with 5 tokens and within 2, it is 3.
  if (remaining) *remaining = static_cast<int64_t>(voice->tk_count[h]) - within;
  // tk_first counts tokens, the result counts stored values: first 10, within 3 and width 20 give
  // 260.
  return (within + first) * width(voice);
}

int32_t *QNDR_voice_tk(const QNDR_voice *voice, int32_t p1, int32_t p2, int64_t i) {
  int64_t offset = QNDR_voice_tknsidx_nb(voice, p1, p2, i, nullptr);
  return offset < 0 ? nullptr : vector_at(voice, offset);
}

int32_t QNDR_voice_tk_isnb(const QNDR_voice *voice, int32_t p1, int32_t p2, int64_t i) {
  int64_t t = type_of(voice, p1, p2);
  int64_t h, within;
  int32_t steps;
  if (t < 0 || !locate(voice, t, i, &h, &steps, &within)) return -1;
  return steps;
}

int32_t *QNDR_voice_tk_nb(const QNDR_voice *voice, int32_t p1, int32_t p2, int64_t i) {
  int64_t t = type_of(voice, p1, p2);
  if (t < 0 || voice->tk_count[t] != 0 || i < 0) return nullptr;
  int64_t u = redirect_of(voice, t);
  if (u < 0 || i >= voice->tk_count[u] || voice->tk_first[u] < 0) return nullptr;
  return vector_at(voice, (i + voice->tk_first[u]) * width(voice));
}

float *QNDR_voice_type_stats_f0p1(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  return stats_group(voice, p1, p2, 0);
}
float *QNDR_voice_type_stats_nrgp1(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  return stats_group(voice, p1, p2, 1);
}
float *QNDR_voice_type_stats_durp1(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  return stats_group(voice, p1, p2, 2);
}
float *QNDR_voice_type_stats_f0p2(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  return stats_group(voice, p1, p2, 3);
}
float *QNDR_voice_type_stats_nrgp2(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  return stats_group(voice, p1, p2, 4);
}
float *QNDR_voice_type_stats_durp2(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  return stats_group(voice, p1, p2, 5);
}

int QNDR_voice_type_stats_set(QNDR_voice *voice) {
  if (!voice) return 0;
  voice->stats_present = 1;
  return 1;
}

// The target must already have its tokens when this is called, so a new redirect leads straight to
// a type with tokens.
int QNDR_voice_set_nextbest(QNDR_voice *voice, int32_t p1, int32_t p2, int32_t q1, int32_t q2) {
  int64_t t = type_of(voice, p1, p2);
  int64_t u = type_of(voice, q1, q2);
  // A redirect is stored as a negative index, so type 0 can be none.
  if (t < 0 || u < 1 || voice->tk_count[t] != 0 || voice->tk_count[u] == 0) return 0;
  voice->tk_first[t] = static_cast<int32_t>(-u);
  return 1;
}

// Starts the lists afresh: with the entries gone, lookups ignore the lists until
// QNDR_voice_softnb_setup_nb has made new ones.
int QNDR_voice_softnb_setup_no_nb(QNDR_voice *voice) {
  if (!voice || voice->no_types == 0) return 0;
  QNTP_free(voice->nb_entries);
  voice->nb_entries = nullptr;
  voice->nb_total = 0;
  return realloc_zeroed(&voice->nb_start, voice->no_types) &&
         realloc_zeroed(&voice->nb_len, voice->no_types);
}

int QNDR_voice_softnb_set_no_nb(QNDR_voice *voice, int32_t p1, int32_t p2, uint32_t n) {
  int64_t t = type_of(voice, p1, p2);
  if (t < 0 || !voice->nb_len) return 0;
  voice->nb_len[t] = n;
  return 1;
}

uint32_t QNDR_voice_softnb_get_no_nb(const QNDR_voice *voice, int32_t p1, int32_t p2) {
  int64_t t = type_of(voice, p1, p2);
  return t < 0 || !voice->nb_len ? 0 : voice->nb_len[t];
}

// Places are running sums of the lengths: 2, 0 and 3 give starts 0, 2 and 2 and a total of 5.
// Lengths must be final by now, since changing one later moves no place.
int QNDR_voice_softnb_setup_nb(QNDR_voice *voice) {
  if (!voice || !voice->nb_start || !voice->nb_len) return 0;
  uint64_t total = 0;
  for (uint32_t t = 0; t < voice->no_types; ++t) {
    if (total > UINT32_MAX) return 0;
    voice->nb_start[t] = static_cast<uint32_t>(total);
    total += voice->nb_len[t];
  }
  if (total > UINT32_MAX) return 0;
  QNTP_free(voice->nb_entries);
  voice->nb_entries = nullptr;
  voice->nb_total = static_cast<uint32_t>(total);
  if (total == 0) return 1;
  // New entries are 0, and 0 is a valid type, so an entry left unset names type 0.
  return realloc_zeroed(&voice->nb_entries, total);
}

int QNDR_voice_softnb_set(QNDR_voice *voice, int32_t p1, int32_t p2, int32_t q1, int32_t q2,
                          int32_t k) {
  int64_t t = type_of(voice, p1, p2);
  int64_t u = type_of(voice, q1, q2);
  if (t < 0 || u < 0 || !voice->nb_entries || !voice->nb_start || k < 0 ||
      static_cast<uint32_t>(k) >= voice->nb_len[t])
    return 0;
  uint64_t at = static_cast<uint64_t>(voice->nb_start[t]) + static_cast<uint32_t>(k);
  if (at >= voice->nb_total) return 0;
  voice->nb_entries[at] = static_cast<uint32_t>(u);
  return 1;
}

int64_t QNDR_voice_softnb_get(const QNDR_voice *voice, int32_t p1, int32_t p2, int32_t k) {
  int64_t t = type_of(voice, p1, p2);
  if (t < 0 || !voice->nb_entries || !voice->nb_start || !voice->nb_len || k < 0 ||
      static_cast<uint32_t>(k) >= voice->nb_len[t])
    return -1;
  uint64_t at = static_cast<uint64_t>(voice->nb_start[t]) + static_cast<uint32_t>(k);
  return at < voice->nb_total ? static_cast<int64_t>(voice->nb_entries[at]) : -1;
}

int64_t QNDR_voice_add_tkn(QNDR_voice *voice, int32_t p1, int32_t p2, const int32_t *vector) {
  int64_t t = type_of(voice, p1, p2);
  int32_t w = width(voice);
  if (t < 0 || !vector || w < 1 || voice->type != QNDR_VOICE_TYPE_BUILD || !voice->tk_buf ||
      !voice->tk_cap)
    return -1;
  uint32_t n = voice->tk_count[t];
  if (n == UINT32_MAX) return -1;
  if (n >= voice->tk_cap[t]) {
    uint64_t cap = voice->tk_cap[t] ? static_cast<uint64_t>(voice->tk_cap[t]) * 2 : kFirstCapacity;
    if (cap > UINT32_MAX) cap = UINT32_MAX;
    uint64_t bytes = cap * static_cast<uint64_t>(w) * sizeof(int32_t);
    // The old pointer stays in tk_buf until growth has succeeded, so a failure leaves the type's
    // count and capacity unchanged.
    void *grown = QNGEN_realloc(voice->tk_buf[t], static_cast<size_t>(bytes));
    if (!grown) return -1;
    voice->tk_buf[t] = static_cast<int32_t *>(grown);
    voice->tk_cap[t] = static_cast<uint32_t>(cap);
  }
  memcpy(voice->tk_buf[t] + static_cast<uint64_t>(n) * w, vector, sizeof(int32_t) * static_cast<size_t>(w));
  voice->tk_count[t] = n + 1;
  return n;
}

int QNDR_voice_finalise_tdat(QNDR_voice *voice) {
  if (!voice || !voice->model_done || !voice->features_done) return 0;
  voice->tdat_done = 1;
  if (voice->type == QNDR_VOICE_TYPE_BUILD && voice->tk_count) {
    uint64_t total = 0;
    for (uint32_t t = 0; t < voice->no_types; ++t) total += voice->tk_count[t];
    int32_t w = width(voice);
    // tk_first is a signed 32-bit index with negatives taken by redirects, so a place above
    // INT32_MAX could not be stored.
    if (total >= 1 && total <= INT32_MAX) {
      QNTP_free(voice->tk_vectors);
      voice->tk_vectors = nullptr;
      uint64_t values = total * static_cast<uint64_t>(w > 0 ? w : 0);
      if (values > 0) {
        voice->tk_vectors = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * static_cast<size_t>(values)));
        if (!voice->tk_vectors) return 0;
      }
      voice->tk_total = static_cast<uint32_t>(total);
      uint64_t next = 0;
      for (uint32_t t = 0; t < voice->no_types; ++t) {
        // A type without a buffer keeps its tk_first, so a redirect set earlier survives the
        // packing.
        if (!voice->tk_buf || !voice->tk_buf[t]) continue;
        if (voice->tk_vectors)
          memcpy(voice->tk_vectors + next * w, voice->tk_buf[t],
                 sizeof(int32_t) * static_cast<size_t>(voice->tk_count[t]) * w);
        voice->tk_first[t] = static_cast<int32_t>(next);
        next += voice->tk_count[t];
        QNTP_free(voice->tk_buf[t]);
        voice->tk_buf[t] = nullptr;
      }
      QNTP_free(voice->tk_buf);
      QNTP_free(voice->tk_cap);
      // With both arrays gone QNDR_voice_add_tkn refuses further tokens, which would have no place
      // in the packed block.
      voice->tk_buf = nullptr;
      voice->tk_cap = nullptr;
    }
  }
  uint32_t t = 0;
  while (voice->tk_count && t < voice->no_types && voice->tk_count[t] == 0) ++t;
  if (voice->no_p2s == 0) {
    voice->first_p1 = voice->first_p2 = 0;
  } else {
    // Reverses p1 x no_p2s + p2: with no_p2s 2, type 7 is (3, 1).
    voice->first_p1 = t / voice->no_p2s;
    voice->first_p2 = t % voice->no_p2s;
  }
  return 1;
}

}  // extern "C"
