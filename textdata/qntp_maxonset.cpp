// Maximum-onset syllabification data: text and stored forms, the registry entry of TPOBJ_SYLMAX,
// and the syllabifier over a phone array.
#include "textdata/qntp_maxonset.h"

#include <cstdio>
#include <cstring>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"

namespace {

int is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

uint32_t entry_length(const char *text, int64_t n) {
  uint32_t len = 1;
  for (int64_t i = 0; i < n; ++i)
    if (text[i] == '_') ++len;
  return len;
}

// The key of phones [from, to): names joined by '_', stress digits when asked, and the boundary
// ending of the phones checked for boundaries ([from, check_to)).
// The dictionary key of phones [from, to): their names (with the stress digit where asked)
// joined by "_", then "_SB" when a syllable ends, else "_WB" when a word ends, before check_to.
template <typename Put>
void write_key(Put put, const QNTP_phonearray *a, int64_t from, int64_t to, int64_t check_to,
               int stress) {
  int sb = 0, wb = 0;
  for (int64_t i = from; i < to; ++i) {
    const QNTP_phone *ph = QNTP_phonearray_idx(a, i);
    if (i > from) put("_", 1);
    put(ph->name, strnlen(ph->name, 3));
    if (stress && ph->stress) put(&ph->stress, 1);
    if (i < check_to) {
      if (ph->syl_end) sb = 1;
      if (ph->word_end) wb = 1;
    }
  }
  if (sb)
    put("_SB", 3);
  else if (wb)
    put("_WB", 3);
}

// Whether the dictionary holds the key of phones [from, to). A key that fits is built on the
// stack and looked up there; a longer one (the data names how many phones a part may have)
// goes through the scratch string.
int has_key(const QNTP_dict *dict, QNTP_dystr *key, const QNTP_phonearray *a, int64_t from,
            int64_t to, int64_t check_to, int stress) {
  char buf[256];
  // At most five bytes a phone (a separator, three of name, a stress digit) and the ending.
  if ((to - from) * 5 + 3 <= static_cast<int64_t>(sizeof buf)) {
    size_t n = 0;
    write_key([&](const char *t, size_t len) {
      std::memcpy(buf + n, t, len);
      n += len;
    }, a, from, to, check_to, stress);
    buf[n] = '\0';
    return QNTP_dict_lookup_word(dict, buf, static_cast<int32_t>(n)) != 0;
  }
  QNTP_dystr_clear(key);
  write_key([&](const char *t, size_t len) { QNTP_dystr_append(key, t, static_cast<int64_t>(len)); },
            a, from, to, check_to, stress);
  return QNTP_dict_lookup_word(dict, QNTP_dystr_cstr(key), static_cast<int32_t>(QNTP_dystr_sz(key))) != 0;
}

}  // namespace

extern "C" {

QNTP_maxonset *QNTP_maxonset_new(void) {
  QNTP_maxonset *m = static_cast<QNTP_maxonset *>(QNTP_malloc(sizeof(QNTP_maxonset)));
  if (!m) return nullptr;
  m->onsets = QNTP_dict_new_empty(0);
  m->nuclei = QNTP_dict_new_empty(0);
  if (!m->onsets || !m->nuclei) {
    QNTP_maxonset_delete(m);
    return nullptr;
  }
  return m;
}

void QNTP_maxonset_delete(QNTP_maxonset *m) {
  if (!m) return;
  QNTP_dict_delete(m->onsets);
  QNTP_dict_delete(m->nuclei);
  QNTP_free(m);
}

QNTP_maxonset *QNTP_deserialise_maxonset(const char *text) {
  if (!text) return nullptr;
  QNTP_maxonset *m = QNTP_maxonset_new();
  if (!m) return nullptr;
  int have_nucleus = 0;
  const char *p = text;
  while (*p) {
    const char *end = std::strchr(p, '\n');
    if (!end) end = p + std::strlen(p);
    const char *s = p, *e = end;
    while (s < e && is_space(*s)) ++s;
    while (e > s && is_space(e[-1])) --e;
    p = *end ? end + 1 : end;
    if (s == e || *s == '#') continue;
    if (e - s >= 2 && s[0] == 'N' && s[1] == '_') {
      s += 2;
      if (s == e) continue;
      uint32_t marked = (e[-1] >= '0' && e[-1] <= '9') ? 1u : 0u;
      if (!have_nucleus) {
        m->stress_marked = marked;
        have_nucleus = 1;
      } else if (marked != m->stress_marked) {
        QNTP_dump_printf("ERROR: Variation in nuclei stress marking\n");
      }
      QNTP_dict_add_entry(m->nuclei, s, static_cast<int32_t>(e - s));
      uint32_t len = entry_length(s, e - s);
      if (len > m->max_nucleus) m->max_nucleus = len;
    } else {
      QNTP_dict_add_entry(m->onsets, s, static_cast<int32_t>(e - s));
      uint32_t len = entry_length(s, e - s);
      if (len > m->max_onset) m->max_onset = len;
    }
  }
  return m;
}

QNTP_maxonset *QNTP_maxonset_readtxt(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    QNTP_dump_printf("Can't open file: %s\n", path ? path : "(null)");
    return nullptr;
  }
  QNTP_dystr *text = QNTP_dystr_new(nullptr, 0);
  char buf[4096];
  size_t got;
  while (text && (got = std::fread(buf, 1, sizeof buf, f)) > 0)
    if (!QNTP_dystr_append(text, buf, static_cast<int64_t>(got))) break;
  std::fclose(f);
  QNTP_maxonset *m = text ? QNTP_deserialise_maxonset(QNTP_dystr_cstr(text)) : nullptr;
  QNTP_dystr_delete(text);
  return m;
}

QNTP_maxonset *QNTP_maxonset_load(FILE *stream, int swap) {
  if (!stream) return nullptr;
  uint32_t marked, max_onset, max_nucleus;
  if (!qn::io::read_u32(stream, &marked, swap) || !qn::io::read_u32(stream, &max_onset, swap) ||
      !qn::io::read_u32(stream, &max_nucleus, swap))
    return nullptr;
  QNTP_dict *onsets = nullptr, *nuclei = nullptr;
  if (!QNTP_dict_read(stream, &onsets, swap) || !QNTP_dict_read(stream, &nuclei, swap)) {
    QNTP_dict_delete(onsets);
    QNTP_dict_delete(nuclei);
    return nullptr;
  }
  QNTP_maxonset *m = static_cast<QNTP_maxonset *>(QNTP_malloc(sizeof(QNTP_maxonset)));
  if (!m) {
    QNTP_dict_delete(onsets);
    QNTP_dict_delete(nuclei);
    return nullptr;
  }
  m->stress_marked = marked ? 1u : 0u;
  m->max_onset = max_onset;
  m->max_nucleus = max_nucleus;
  m->onsets = onsets;
  m->nuclei = nuclei;
  return m;
}

QNTP_maxonset *QNTPPy_maxonset_load(const char *path) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  QNTP_maxonset *m = QNTP_maxonset_load(f, 0);
  std::fclose(f);
  return m;
}

static int64_t maxonset_write(const QNTP_maxonset *m, char *buffer, int swap) {
  if (!m) return 0;
  uint64_t a = QNTP_dict_write_sz(m->onsets), b = QNTP_dict_write_sz(m->nuclei);
  if (!a || !b) return 0;
  if (!buffer) return static_cast<int64_t>(12 + a + b);
  char *p = buffer;
  p = qn::io::put_u32(p, m->stress_marked, swap);
  p = qn::io::put_u32(p, m->max_onset, swap);
  p = qn::io::put_u32(p, m->max_nucleus, swap);
  char *q = QNTP_dict_write(m->onsets, p, swap);
  if (q == p) return 0;
  char *r = QNTP_dict_write(m->nuclei, q, swap);
  return r == q ? 0 : 1;
}

int64_t QNTPPy_maxonset_write(const QNTP_maxonset *m, QNTP_fixedbuf *buffer) {
  if (!buffer) return maxonset_write(m, nullptr, 0);
  if (!buffer->data) return 0;
  int64_t need = maxonset_write(m, nullptr, 0);
  if (need <= 0 || static_cast<uint64_t>(need) > buffer->size) return 0;
  return maxonset_write(m, reinterpret_cast<char *>(buffer->data), 0);
}

int QNTP_maxonset_syllabify(const QNTP_maxonset *m, QNTP_dystr *scratch, QNTP_phonearray *phones) {
  if (!m || !phones) return 0;
  const int64_t n = QNTP_phonearray_sz(phones);
  if (n == 0) return 1;
  QNTP_dystr *key = scratch ? scratch : QNTP_dystr_new(nullptr, 0);
  if (!key) return 0;
  auto at = [&](int64_t i) { return QNTP_phonearray_idx(phones, i); };

  int64_t p = 0;
  while (p < n) {
    // Longest nucleus first. Lengths past the array's end give the same key as the phones that
    // exist, so they are not tried again; this also bounds the search by the array, whatever
    // length the data claims.
    int64_t len = 0;
    int64_t most = static_cast<int64_t>(m->max_nucleus);
    if (most > n - p) most = n - p;
    for (int64_t l = most; l >= 1 && !len; --l) {
      if (has_key(m->nuclei, key, phones, p, p + l, p + l - 1, static_cast<int>(m->stress_marked)))
        len = l;
    }
    if (!len) {
      ++p;
      continue;
    }
    for (int64_t i = p; i < p + len; ++i) at(i)->part = QNTP_PHONE_PART_NUCLEUS;
    int64_t onset = 0;
    int64_t most_onset = static_cast<int64_t>(m->max_onset);
    if (most_onset > p) most_onset = p;
    for (int64_t o = most_onset; o >= 1 && !onset; --o) {
      if (has_key(m->onsets, key, phones, p - o, p, p, 0)) onset = o;
    }
    if (onset) {
      for (int64_t i = p - onset; i < p; ++i)
        if (at(i)->part == QNTP_PHONE_PART_CODA) at(i)->part = QNTP_PHONE_PART_ONSET;
      if (p - onset - 1 >= 0) at(p - onset - 1)->syl_end = 1;
    } else if (p >= 1) {
      at(p - 1)->syl_end = 1;
    }
    p += len;
  }
  at(n - 1)->syl_end = 1;

  // Consonants at the start of a word that no legal onset took still begin its first syllable,
  // rather than closing the last syllable of the word before.
  int word_start = 1;
  for (int64_t i = 0; i < n; ++i) {
    QNTP_phone *ph = at(i);
    if (i == 0) {
      if (ph->part == QNTP_PHONE_PART_CODA && !ph->word_end) {
        ph->part = QNTP_PHONE_PART_ONSET;
        if (n >= 2) ph->syl_end = 0;
      }
    } else if (word_start && ph->part != QNTP_PHONE_PART_NUCLEUS && ph->part != QNTP_PHONE_PART_ONSET) {
      ph->part = QNTP_PHONE_PART_ONSET;
      if (at(i - 1)->word_end) at(i - 1)->syl_end = 1;
      if (i != n - 1 && !ph->word_end) ph->syl_end = 0;
    }
    if (ph->part == QNTP_PHONE_PART_NUCLEUS) word_start = 0;
    if (ph->word_end) word_start = 1;
  }

  for (int64_t i = 1; i < n; ++i)
    if (at(i)->part != at(i - 1)->part) at(i - 1)->part_change = 1;
  if (key != scratch) QNTP_dystr_delete(key);
  return 1;
}

// The registry entry: a u32 length, then the stored form. The payload is read whole and the
// stored form parsed from memory, so no part of it can reach past the object.
void *QNTP_tpobj_sylmax_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  char *payload = QNTP_tpdb_read_payload(db, length);
  QNTP_maxonset *m = nullptr;
  if (payload && length > 0) {
    FILE *f = fmemopen(payload, length, "rb");
    if (f) {
      m = QNTP_maxonset_load(f, db->swap);
      std::fclose(f);
    }
  }
  QNTP_free(payload);
  if (!m) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                "TPOBJ_SYLMAX");
  return m;
}

void QNTP_tpobj_sylmax_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_sylmax_delete(void *object) { QNTP_maxonset_delete(static_cast<QNTP_maxonset *>(object)); }

int64_t QNTP_tpobj_sylmax_write(void *object, void *buffer, int swap) {
  return maxonset_write(static_cast<const QNTP_maxonset *>(object), static_cast<char *>(buffer), swap);
}

}  // extern "C"
