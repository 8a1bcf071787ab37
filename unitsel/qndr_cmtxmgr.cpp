/*
 * Keeps named matrices of costs for unordered pairs of indexes, storing for each plane only the
 * triangle below the diagonal, and converts the whole set to and from one flat image. A name's
 * dictionary id less one is its place in the matrix array, so names and matrices must be added in
 * the same order. A store is either filled one matrix at a time and owns its values, or laid over
 * an image and points into it, so that image must outlive it. Costs are written by voice and name
 * with checks and log messages, but read through a matrix pointer, where only the check variants
 * test the indexes.
 */
#include "unitsel/qndr_cmtxmgr.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "voice/qndr_error.h"

namespace {

// The name alone decides the element type: "xfloat" holds floats, while plain "float", with
// nothing before the ending, holds bytes. The image does not record the type, so renaming a matrix
// changes how its values are read.
uint32_t type_of_name(const char *name, size_t len) {
  return len >= 6 && memcmp(name + len - 5, "float", 5) == 0 ? QNDR_CMTX_TYPE_FLOAT : QNDR_CMTX_TYPE_BYTE;
}

// The number of pairs of different indexes: size 4 gives 4 * 3 / 2 = 6, and size 1 gives 0, a
// matrix without values.
uint64_t triangle_of(uint64_t size) { return size * (size - 1) / 2; }

// The type constant doubles as the width of one element in bytes.
uint64_t value_bytes(const QNDR_cmtx &m) {
  return static_cast<uint64_t>(m.planes) * m.triangle * m.type;
}

// Matrices are packed without gaps, so a float may start at any byte, for instance at offset 3
// after three byte values; memcpy reads it without needing alignment. Bytes hold hundredths: 37
// reads as 0.37.
float value_at(const QNDR_cmtx *m, uint64_t element) {
  if (m->type == QNDR_CMTX_TYPE_FLOAT) {
    float f;
    memcpy(&f, static_cast<const char *>(m->values) + 4 * element, 4);
    return f;
  }
  return static_cast<float>(static_cast<const uint8_t *>(m->values)[element]) / 100.0f;
}

// The larger index picks the row and the smaller the column, so both orders of a pair share a
// cell. With size 4 (triangle 6), plane 1 and the pair 1, 3 the element is 6 + 3 + 1 = 10. The
// indexes must differ: 3, 3 would give 3 + 3 = 6, which is already in the next plane.
uint64_t element_of(const QNDR_cmtx *m, int64_t x, int64_t c1, int64_t c2) {
  int64_t hi = c1 > c2 ? c1 : c2, lo = c1 > c2 ? c2 : c1;
  return static_cast<uint64_t>(x) * m->triangle + static_cast<uint64_t>(hi * (hi - 1) / 2 + lo);
}

QNDR_cmtxmgr *store_of(const QNDR_voice *v) {
  return v && v->cfmgr ? v->cfmgr->cmtx : nullptr;
}

void report(QNDR_voice *v, const char *a, const char *name, int32_t len, const char *c) {
  if (v) qn::us::log_named(v->errbuf, a, name, len, c);
}

// The 64-bit arguments let negative indexes be compared with the unsigned dimensions without
// wrapping round.
bool in_range(const QNDR_cmtx *m, int64_t x, int64_t c1, int64_t c2) {
  return x >= 0 && x < m->planes && c1 >= 0 && c1 < m->size && c2 >= 0 && c2 < m->size;
}

}  // namespace

extern "C" {

QNDR_cmtxmgr *QNDR_cmtxmgr_new(int32_t capacity) {
  if (capacity < 0) return nullptr;
  QNDR_cmtxmgr *s = static_cast<QNDR_cmtxmgr *>(QNTP_malloc(sizeof(QNDR_cmtxmgr)));
  if (!s) return nullptr;
  s->owns = 1;
  s->capacity = capacity;
  s->names = QNTP_dict_new_empty(capacity);
  QNTP_dict_set_loc(s->names, 1);
  // A capacity of 0 still asks for one element, so that a null result can only mean failure.
  s->mats = static_cast<QNDR_cmtx *>(QNTP_malloc(sizeof(QNDR_cmtx) * static_cast<size_t>(capacity ? capacity : 1)));
  if (!s->names || !s->mats) {
    QNDR_cmtxmgr_delete(s);
    return nullptr;
  }
  return s;
}

// The image holds a count, the terminated names padded to four bytes, a size and plane count for
// each matrix, then the packed values, padded again. The first pass over the names only proves
// that each ends inside the image, which lets the second use strlen.
QNDR_cmtxmgr *QNDR_cmtxmgr_new_const(const char *image, uint64_t size, uint64_t *used) {
  if (!image || size < 4) return nullptr;
  uint32_t n;
  memcpy(&n, image, 4);
  if (static_cast<uint64_t>(n) > size) return nullptr;  // every name takes a byte at least
  uint64_t at = 4;
  for (uint32_t k = 0; k < n; ++k) {
    if (at >= size) return nullptr;
    const void *end = memchr(image + at, '\0', static_cast<size_t>(size - at));
    if (!end) return nullptr;
    at = static_cast<uint64_t>(static_cast<const char *>(end) - image) + 1;
  }
  at = QNTP_imagedesc_pad4(at);
  const uint64_t pairs = at;
  if (pairs + 8 * static_cast<uint64_t>(n) > size) return nullptr;
  uint64_t values = pairs + 8 * static_cast<uint64_t>(n), total = 0;
  QNDR_cmtxmgr *s = QNDR_cmtxmgr_new(static_cast<int32_t>(n));
  if (!s) return nullptr;
  // Set before any matrix is filled in, so that the deletes on the failure paths below leave the
  // image's memory alone.
  s->owns = 0;
  const char *name = image + 4;
  for (uint32_t k = 0; k < n; ++k) {
    size_t len = strlen(name);
    uint32_t dims[2];
    memcpy(dims, image + pairs + 8 * static_cast<uint64_t>(k), 8);
    QNDR_cmtx &m = s->mats[k];
    m.type = type_of_name(name, len);
    m.size = dims[0];
    m.planes = dims[1];
    // A matrix the builder could not have made is damaged data.
    bool ok = len > 0 && m.size > 0 && m.planes > 0 &&
              static_cast<uint64_t>(m.size) * m.planes * m.size <= QNDR_CMTX_MAX_VALUES;
    if (ok) {
      m.triangle = static_cast<uint32_t>(triangle_of(m.size));
      m.values = const_cast<char *>(image) + values + total;
      total += value_bytes(m);
      // The id must be the matrix's position plus one; any other answer would break the link
      // between names and matrices, so the image is refused.
      ok = values + total <= size &&
           QNTP_dict_add_entry(s->names, name, static_cast<int32_t>(len)) == static_cast<int32_t>(k) + 1;
    }
    if (!ok) {
      QNDR_cmtxmgr_delete(s);
      return nullptr;
    }
    s->count = static_cast<int32_t>(k) + 1;
    name += len + 1;
  }
  // The values start at a multiple of four, so rounding the end up covers just the padding after
  // them. The caller receives this end as the number of bytes used.
  uint64_t end = QNTP_imagedesc_pad4(values + total);
  if (end > size) {
    QNDR_cmtxmgr_delete(s);
    return nullptr;
  }
  if (used) *used = end;
  return s;
}

void QNDR_cmtxmgr_delete(QNDR_cmtxmgr *store) {
  if (!store) return;
  if (store->owns && store->mats)
    for (int32_t k = 0; k < store->count; ++k) QNTP_free(store->mats[k].values);
  QNTP_dict_delete(store->names);
  QNTP_free(store->mats);
  QNTP_free(store);
}

namespace {
// Counts the terminators but not the padding; dictionary ids start at 1, hence k + 1.
uint64_t names_bytes(const QNDR_cmtxmgr *s) {
  uint64_t n = 0;
  for (int32_t k = 0; k < s->count; ++k) n += strlen(QNTP_dict_lookup_index(s->names, k + 1)) + 1;
  return n;
}
uint64_t all_values(const QNDR_cmtxmgr *s) {
  uint64_t n = 0;
  for (int32_t k = 0; k < s->count; ++k) n += value_bytes(s->mats[k]);
  return n;
}
}  // namespace

namespace {

// The value area as runs of one element type: byte matrices as bytes, float matrices as floats
// (a byte-reversed image must turn their four bytes round), neighbours of one type merged, the
// padding added to a last run of bytes or given a run of its own; at least one run. Writes the
// pairs when out is given and returns how many there are.
uint32_t value_runs(const QNDR_cmtxmgr *s, uint32_t *out) {
  uint32_t runs = 0;
  uint32_t type = QNTP_IMAGEDESC_BYTES;
  uint64_t count = 0;
  // Closes the current run. An empty one writes nothing, so a change of type before any value
  // leaves no stray pair.
  auto flush = [&]() {
    if (count == 0) return;
    if (out) out[2 * runs] = static_cast<uint32_t>(count), out[2 * runs + 1] = type;
    ++runs;
    count = 0;
  };
  for (int32_t k = 0; k < s->count; ++k) {
    const QNDR_cmtx &m = s->mats[k];
    uint32_t t = m.type == QNDR_CMTX_TYPE_FLOAT ? QNTP_IMAGEDESC_FLOAT : QNTP_IMAGEDESC_BYTES;
    if (t != type) flush();
    type = t;
    count += static_cast<uint64_t>(m.planes) * m.triangle;
  }
  // A matrix of 3 bytes followed by one of 3 floats takes 15 bytes and needs 1 of padding, giving
  // the runs 3 bytes, 3 floats, 1 byte. Were the last matrix of bytes, the padding would simply
  // lengthen its run.
  uint64_t pad = QNTP_imagedesc_pad4(all_values(s)) - all_values(s);
  if (pad && type != QNTP_IMAGEDESC_BYTES) {
    flush();
    type = QNTP_IMAGEDESC_BYTES;
  }
  count += pad;
  if (count || runs == 0) {
    if (out) out[2 * runs] = static_cast<uint32_t>(count), out[2 * runs + 1] = type;
    ++runs;
  }
  return runs;
}

}  // namespace

// Counted in pairs of a count and a type: three fixed ones for the matrix count, names and
// dimensions, then the value runs. A null store gives 4, the same as an empty one.
uint32_t QNDR_cmtxmgr_desc_sz(const QNDR_cmtxmgr *store) {
  return store ? 3 + value_runs(store, nullptr) : 4;
}

// The pairs must follow the order and padding in which QNDR_cmtxmgr_fill_data lays out the data.
// Returns the position after the last pair.
uint32_t *QNDR_cmtxmgr_fill_desc(const QNDR_cmtxmgr *store, uint32_t *out) {
  if (!store || !out) return out;
  out[0] = 1, out[1] = QNTP_IMAGEDESC_INT32;
  out[2] = static_cast<uint32_t>(QNTP_imagedesc_pad4(names_bytes(store))), out[3] = QNTP_IMAGEDESC_BYTES;
  out[4] = static_cast<uint32_t>(2 * store->count), out[5] = QNTP_IMAGEDESC_INT32;
  return out + 6 + 2 * value_runs(store, out + 6);
}

// Must equal what QNDR_cmtxmgr_fill_data writes, both paddings included.
uint64_t QNDR_cmtxmgr_data_sz(const QNDR_cmtxmgr *store) {
  if (!store) return 0;
  return 4 + QNTP_imagedesc_pad4(names_bytes(store)) + 8 * static_cast<uint64_t>(store->count) +
         QNTP_imagedesc_pad4(all_values(store));
}

char *QNDR_cmtxmgr_fill_data(const QNDR_cmtxmgr *store, char *out) {
  if (!store || !out) return out;
  char *at = out;
  uint32_t n = static_cast<uint32_t>(store->count);
  memcpy(at, &n, 4);
  at += 4;
  for (int32_t k = 0; k < store->count; ++k) {
    const char *name = QNTP_dict_lookup_index(store->names, k + 1);
    size_t len = strlen(name) + 1;
    memcpy(at, name, len);
    at += len;
  }
  while ((at - out) % 4) *at++ = '\0';
  for (int32_t k = 0; k < store->count; ++k) {
    uint32_t dims[2] = {store->mats[k].size, store->mats[k].planes};
    memcpy(at, dims, 8);
    at += 8;
  }
  // Padding is measured from here, which gives the same result as from the start because
  // everything before is a multiple of four.
  char *values = at;
  for (int32_t k = 0; k < store->count; ++k) {
    uint64_t b = value_bytes(store->mats[k]);
    memcpy(at, store->mats[k].values, static_cast<size_t>(b));
    at += b;
  }
  while ((at - values) % 4) *at++ = '\0';
  return at;
}

int QNDR_cmtxmgr_add_cmtx(QNDR_voice *voice, const char *name, int32_t length, int32_t planes,
                          int32_t size) {
  QNDR_cmtxmgr *s = store_of(voice);
  if (!s || !name) {
    if (voice) QNDR_error_log(voice->errbuf, "Cf: Matrixs not set up\n");
    return 0;
  }
  if (length < 0) length = QNTP_strlen(name);
  if (planes <= 0 || size <= 0) {
    QNDR_error_log(voice->errbuf, "Cf: Matrix can't have negative dimensions\n");
    return 0;
  }
  if (static_cast<uint64_t>(size) * static_cast<uint64_t>(planes) * static_cast<uint64_t>(size) >
      QNDR_CMTX_MAX_VALUES) {
    report(voice, "Cf: Matrix: ", name, length, " is too large\n");
    return 0;
  }
  if (length == 0 || QNTP_dict_lookup_word(s->names, name, length) != 0) {
    report(voice, "Cf: Matrix: ", name, length, " already added\n");
    return 0;
  }
  // This also keeps a store laid over an image from growing: its capacity is its matrix count, so
  // owned values never mix with borrowed ones.
  if (s->count >= s->capacity) {
    report(voice, "Cf: Matrix: can't add ", name, length, " matrix manager is full\n");
    return 0;
  }
  QNDR_cmtx m;
  m.type = type_of_name(name, static_cast<size_t>(length));
  m.planes = static_cast<uint32_t>(planes);
  m.size = static_cast<uint32_t>(size);
  m.triangle = static_cast<uint32_t>(triangle_of(m.size));
  uint64_t bytes = value_bytes(m);
  m.values = QNTP_malloc(static_cast<size_t>(bytes ? bytes : 1));
  if (!m.values) return 0;
  // The matrix joins the array only once its name has the expected id; otherwise its values are
  // released here, as the store does not yet know them.
  if (QNTP_dict_add_entry(s->names, name, length) != s->count + 1) {
    QNTP_free(m.values);
    return 0;
  }
  s->mats[s->count++] = m;
  return 1;
}

// An n by n table in which order matters takes two planes of size n + 1, the extra index making
// room for the diagonal. An n that is negative or would overflow is passed on as size 0, which is
// refused there with the usual message.
int QNDR_cmtxmgr_add_cmtx_sq(QNDR_voice *voice, const char *name, int32_t length, int32_t n) {
  if (n < 0 || n == INT32_MAX) return QNDR_cmtxmgr_add_cmtx(voice, name, length, 2, 0);
  return QNDR_cmtxmgr_add_cmtx(voice, name, length, 2, n + 1);
}

int QNDR_cmtxmgr_set_cost(QNDR_voice *voice, const char *name, int32_t length, int32_t x,
                          int32_t c1, int32_t c2, float value) {
  QNDR_cmtxmgr *s = store_of(voice);
  if (!s || !name) {
    if (voice) QNDR_error_log(voice->errbuf, "Cf: Matrixs not set up\n");
    return 0;
  }
  if (length < 0) length = QNTP_strlen(name);
  int32_t id = QNTP_dict_lookup_word(s->names, name, length);
  if (id < 1 || id > s->count) {
    report(voice, "Cf: Matrix: ", name, length, " doesn't exist\n");
    return 0;
  }
  QNDR_cmtx *m = &s->mats[id - 1];
  if (x < 0 || static_cast<uint32_t>(x) >= m->planes) {
    QNDR_error_log(voice->errbuf, "Cf: Matrix too small for x value\n");
    return 0;
  }
  if (c1 < 0 || c2 < 0 || static_cast<uint32_t>(c1) >= m->size || static_cast<uint32_t>(c2) >= m->size) {
    QNDR_error_log(voice->errbuf, "Cf: Matrix too small for c1/c2 value\n");
    return 0;
  }
  // Written as a negation so that a value that is not a number fails too. Float matrices skip this
  // test and take any value.
  if (m->type == QNDR_CMTX_TYPE_BYTE && !(value >= 0.0f && value <= 1.0f)) {
    QNDR_error_log(voice->errbuf, "Cf: Matrix cost value must be between 0-1\n");
    return 0;
  }
  // Equal indexes have no cell, and element_of would name another pair's, so nothing is stored and
  // no message is logged.
  if (c1 == c2) return 0;
  uint64_t e = element_of(m, x, c1, c2);
  if (m->type == QNDR_CMTX_TYPE_FLOAT) {
    memcpy(static_cast<char *>(m->values) + 4 * e, &value, 4);
  } else {
    // The fraction is cut off, not rounded: 0.375 becomes 37 and reads back as 0.37.
    int32_t b = static_cast<int32_t>(value * 100.0f);
    static_cast<uint8_t *>(m->values)[e] = static_cast<uint8_t>(b > 100 ? 100 : b);
  }
  return 1;
}

int QNDR_cmtxmgr_set_cost_sq(QNDR_voice *voice, const char *name, int32_t length, int32_t a,
                             int32_t b, float value) {
  QNDR_cmtxmgr *s = store_of(voice);
  if (!s || !name) {
    if (voice) QNDR_error_log(voice->errbuf, "Cf: Matrixs not set up\n");
    return 0;
  }
  if (length < 0) length = QNTP_strlen(name);
  const QNDR_cmtx *m = QNDR_cmtx_get(s, name, length);
  if (!m) {
    report(voice, "Cf: Matrix: ", name, length, " doesn't exist\n");
    return 0;
  }
  if (m->planes != 2) {
    QNDR_error_log(voice->errbuf, "Cf: Matrix not setup as a square \n");
    return 0;
  }
  // The last index is reserved for the diagonal, so the highest allowed is size - 2. In 64 bits a
  // size of 1 gives -1 and refuses everything instead of wrapping.
  if (a < 0 || b < 0 || static_cast<int64_t>(a) > static_cast<int64_t>(m->size) - 2 ||
      static_cast<int64_t>(b) > static_cast<int64_t>(m->size) - 2) {
    QNDR_error_log(voice->errbuf, "Cf: Matrix too small for c1/c2 value\n");
    return 0;
  }
  // Pairs with a below b go to plane 0, the others to plane 1, with the reserved index standing in
  // for a on the diagonal. For size 4, (1, 2) lands on element 2, (2, 1) on 6 + 2 = 8 and (2, 2),
  // stored as 3, 2, on 6 + 3 + 2 = 11.
  int32_t c1 = a == b ? static_cast<int32_t>(m->size) - 1 : a;
  return QNDR_cmtxmgr_set_cost(voice, name, length, a >= b ? 1 : 0, c1, b, value);
}

const QNDR_cmtx *QNDR_cmtx_get(const QNDR_cmtxmgr *store, const char *name, int32_t length) {
  if (!store || !name) return nullptr;
  int32_t id = QNTP_dict_lookup_word(store->names, name, length);
  return id >= 1 && id <= store->count ? &store->mats[id - 1] : nullptr;
}

// Does not test the range, so the indexes must already be known to fit. Equal indexes cost 0
// without touching the values.
float QNDR_cmtx_cost(const QNDR_cmtx *m, int32_t x, int32_t c1, int32_t c2) {
  if (!m || c1 == c2) return 0.0f;
  return value_at(m, element_of(m, x, c1, c2));
}

int QNDR_cmtx_holds(const QNDR_cmtx *m, int32_t x, int32_t c1, int32_t c2) {
  return m && in_range(m, x, c1, c2) ? 1 : 0;
}

int QNDR_cmtx_holds_sq(const QNDR_cmtx *m, int32_t a, int32_t b) {
  return m && m->planes >= 2 && a >= 0 && b >= 0 && static_cast<int64_t>(a) <= static_cast<int64_t>(m->size) - 2 &&
                 static_cast<int64_t>(b) <= static_cast<int64_t>(m->size) - 2
             ? 1
             : 0;
}

// Answers -1 for a null matrix or an index outside it, where the unchecked form would give 0 or
// read out of place.
float QNDR_cmtx_cost_check(const QNDR_cmtx *m, int32_t x, int32_t c1, int32_t c2) {
  if (!QNDR_cmtx_holds(m, x, c1, c2)) return -1.0f;
  return QNDR_cmtx_cost(m, x, c1, c2);
}

// Must choose plane and index exactly as QNDR_cmtxmgr_set_cost_sq does. The diagonal is read from
// its own cell, so unlike in QNDR_cmtx_cost equal indexes can have a cost.
float QNDR_cmtx_cost_sq(const QNDR_cmtx *m, int32_t a, int32_t b) {
  if (!m) return 0.0f;
  int32_t a2 = a == b ? static_cast<int32_t>(m->size) - 1 : a;
  return QNDR_cmtx_cost(m, a >= b ? 1 : 0, a2, b);
}

float QNDR_cmtx_cost_check_sq(const QNDR_cmtx *m, int32_t a, int32_t b) {
  if (!QNDR_cmtx_holds_sq(m, a, b)) return -1.0f;
  return QNDR_cmtx_cost_sq(m, a, b);
}

}  // extern "C"
