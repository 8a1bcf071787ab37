#include "foundation/qntp_cdict.h"

#include <string.h>
#include <sys/types.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dict.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"

namespace {

uint32_t width_for(uint64_t v) { return v < 256u ? 1u : (v < 65536u ? 2u : 4u); }

uint32_t get(const uint8_t *p, uint32_t w) {
  switch (w) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    default:
      return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
}

void put(uint8_t *p, uint32_t v, uint32_t w) {
  for (uint32_t i = 0; i < w; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void swap_run(uint8_t *p, uint64_t n, uint32_t w) {
  if (w < 2) return;
  for (uint64_t i = 0; i < n; ++i, p += w)
    for (uint32_t a = 0, b = w - 1; a < b; ++a, --b) {
      uint8_t t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
}

void place(QNTP_cdict *cd) {
  cd->lkp = cd->block;
  cd->bct = cd->lkp + static_cast<uint64_t>(cd->size) * cd->bszlkp;
  cd->dat = cd->bct + static_cast<uint64_t>(cd->bctsz) * cd->bszbct;
}

uint64_t data_bytes(const QNTP_cdict *cd) {
  return static_cast<uint64_t>(cd->datasz) - static_cast<uint64_t>(cd->size) * cd->bszlkp -
         static_cast<uint64_t>(cd->bctsz) * cd->bszbct;
}

// Swaps the index of every entry of a block laid out as the builder lays it out; the walk steps
// over the entries with their length bytes, which are never swapped.
void swap_entries(QNTP_cdict *cd, uint8_t *dat) {
  uint64_t pos = 0;
  for (uint32_t b = 0; b < cd->bctsz; ++b) {
    while (dat[pos] != 0) {
      uint32_t len = dat[pos];
      swap_run(dat + pos + 2 + len, 1, cd->bszdat);
      pos += len + 2u + cd->bszdat;
    }
    ++pos;
  }
}

// Bytes left between the file position and its end, or -1 when the stream cannot tell.
int64_t bytes_left(FILE *file) {
  off_t pos = ftello(file);
  if (pos < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(file);
  if (fseeko(file, pos, SEEK_SET) != 0) return -1;
  return end < pos ? 0 : static_cast<int64_t>(end - pos);
}

// Reads exactly n bytes into a new block. A seekable file is measured first; a stream that cannot
// be measured is read in steps, so a lying size never allocates more than arrived. The block is
// written whole by the read before anything looks at it: it is not cleared first.
uint8_t *read_exact(FILE *file, uint64_t n) {
  int64_t left = bytes_left(file);
  if (left >= 0) {
    if (n > static_cast<uint64_t>(left)) return nullptr;
    uint8_t *block = static_cast<uint8_t *>(QNTP_malloc_unfilled(n ? n : 1));
    if (!block) return nullptr;
    if (n && fread(block, 1, n, file) != n) {
      QNTP_free(block);
      return nullptr;
    }
    return block;
  }
  const uint64_t step = 1u << 20;
  uint8_t *block = nullptr;
  uint64_t have = 0;
  while (have < n) {
    uint64_t want = n - have < step ? n - have : step;
    uint8_t *grown = static_cast<uint8_t *>(QNGEN_realloc(block, have + want));
    if (!grown) {
      QNTP_free(block);
      return nullptr;
    }
    block = grown;
    if (fread(block + have, 1, want, file) != want) {
      QNTP_free(block);
      return nullptr;
    }
    have += want;
  }
  if (!block) block = static_cast<uint8_t *>(QNTP_malloc(1));
  return block;
}

bool valid_width(uint32_t w) { return w == 1 || w == 2 || w == 4; }

// Checks a block laid out as the builder lays it out: every bucket starts where the previous one
// ended, every entry fits its bucket and the data, its length is 1 to 254 and its word is followed
// by a NUL, every index is 1 to size, the word-offset table points at the entry's word, and there
// are size entries. Two entries of one index cannot both be pointed at, so the indices are then
// each used once and the whole word-offset table is checked. Swaps the indices as it goes when
// asked. This is what makes every later in-place read of the block safe.
// The walk visits every bucket and entry of a large lexicon at load: the widths of an index
// (Dat), a word offset (Lkp) and a bucket offset (Bct) are constants of each copy of it, so that
// reading them is a plain load, and the block's tables are held in locals, which the swaps'
// byte stores could otherwise be taken to change. Most buckets are empty, and for them the walk
// is the offset's comparison and the terminator's test: that the terminators of the buckets
// still to come fit the data is checked where a bucket with entries ends rather than at every
// bucket (each bucket takes a byte at least, so a block refused by it would run out of data
// before its last bucket all the same).
template <uint32_t Dat, uint32_t Lkp, uint32_t Bct>
bool walk_block(QNTP_cdict *cd, int swap, uint64_t dsz) {
  uint8_t *const dat = cd->dat;
  const uint8_t *const bct = cd->bct;
  const uint8_t *const lkp = cd->lkp;
  const uint32_t size = cd->size;
  const uint32_t nbuckets = cd->bctsz;
  uint64_t pos = 0;
  uint64_t words = 0;
  if (nbuckets > dsz) return false;
  const uint8_t *const last = bct + static_cast<uint64_t>(nbuckets) * Bct;
  for (const uint8_t *bp = bct; bp != last; bp += Bct) {
    // Here pos plus the buckets from this one on is at most dsz, so the bucket's first byte
    // lies in the data.
    if (get(bp, Bct) != pos) return false;
    uint32_t len = dat[pos];
    if (len != 0) {
      do {
        if (len > QNTP_CDICT_MAX_WORD) return false;
        uint64_t end = pos + len + 2u + Dat;
        if (end > dsz || dat[pos + 1 + len] != 0) return false;
        uint8_t *ip = dat + pos + 2 + len;
        if (swap) swap_run(ip, 1, Dat);
        uint32_t idx = get(ip, Dat);
        if (idx < 1 || idx > size) return false;
        if (get(lkp + static_cast<uint64_t>(idx - 1) * Lkp, Lkp) != pos + 1) return false;
        ++words;
        pos = end;
        if (pos >= dsz) return false;
        len = dat[pos];
      } while (len != 0);
      if (pos + static_cast<uint64_t>(last - bp) / Bct > dsz) return false;
    }
    ++pos;
  }
  return words == size;
}

template <uint32_t Dat, uint32_t Lkp>
bool walk_with_widths(QNTP_cdict *cd, int swap, uint64_t dsz) {
  switch (cd->bszbct) {
    case 1: return walk_block<Dat, Lkp, 1>(cd, swap, dsz);
    case 2: return walk_block<Dat, Lkp, 2>(cd, swap, dsz);
    default: return walk_block<Dat, Lkp, 4>(cd, swap, dsz);
  }
}

template <uint32_t Dat>
bool walk_with_index_width(QNTP_cdict *cd, int swap, uint64_t dsz) {
  switch (cd->bszlkp) {
    case 1: return walk_with_widths<Dat, 1>(cd, swap, dsz);
    case 2: return walk_with_widths<Dat, 2>(cd, swap, dsz);
    default: return walk_with_widths<Dat, 4>(cd, swap, dsz);
  }
}

// The widths are 1, 2 or 4, checked before the block was read.
bool check_block(QNTP_cdict *cd, int swap) {
  const uint64_t dsz = data_bytes(cd);
  if (swap) {
    swap_run(cd->lkp, cd->size, cd->bszlkp);
    swap_run(cd->bct, cd->bctsz, cd->bszbct);
  }
  switch (cd->bszdat) {
    case 1: return walk_with_index_width<1>(cd, swap, dsz);
    case 2: return walk_with_index_width<2>(cd, swap, dsz);
    default: return walk_with_index_width<4>(cd, swap, dsz);
  }
}

}  // namespace

extern "C" {

QNTP_cdict *QNTP_cdict_new(const QNTP_dict *dict) {
  if (!dict || !dict->hash || !dict->hash->buckets) return nullptr;
  const QNTP_hash *hash = dict->hash;
  uint64_t nwords = hash->entries;
  uint32_t bszdat = width_for(dict->count > nwords ? dict->count : nwords);
  uint64_t dsz = 0;
  uint64_t seen_words = 0;
  for (uint32_t b = 0; b < hash->nbuckets; ++b) {
    dsz += 1;
    for (const QNTP_hash_node *n = hash->buckets[b]; n; n = n->next) {
      if (n->keylen < 1 || n->keylen > QNTP_CDICT_MAX_WORD) return nullptr;
      if (n->value < 1 || n->value > nwords) return nullptr;
      dsz += n->keylen + 2u + bszdat;
      ++seen_words;
    }
  }
  if (seen_words != nwords) return nullptr;
  uint32_t bsz = width_for(dsz);
  uint64_t datasz = nwords * bsz + static_cast<uint64_t>(hash->nbuckets) * bsz + dsz;
  if (datasz > 0xFFFFFFFFull - QNTP_CDICT_HEADER_BYTES) return nullptr;

  QNTP_cdict *cd = static_cast<QNTP_cdict *>(QNTP_malloc(sizeof(QNTP_cdict)));
  if (!cd) return nullptr;
  cd->block = static_cast<uint8_t *>(QNTP_malloc(datasz ? datasz : 1));
  if (!cd->block) {
    QNTP_free(cd);
    return nullptr;
  }
  cd->size = static_cast<uint32_t>(nwords);
  cd->bszdat = bszdat;
  cd->bszbct = bsz;
  cd->bszlkp = bsz;
  cd->bctsz = hash->nbuckets;
  cd->datasz = static_cast<uint32_t>(datasz);
  place(cd);
  // Two nodes claiming one index would leave a word unreachable by index.
  uint8_t *used = static_cast<uint8_t *>(QNTP_malloc(nwords + 1));
  if (!used) {
    QNTP_cdict_delete(cd);
    return nullptr;
  }
  uint64_t pos = 0;
  for (uint32_t b = 0; b < hash->nbuckets; ++b) {
    put(cd->bct + static_cast<uint64_t>(b) * bsz, static_cast<uint32_t>(pos), bsz);
    for (const QNTP_hash_node *n = hash->buckets[b]; n; n = n->next) {
      if (used[n->value - 1]) {
        QNTP_free(used);
        QNTP_cdict_delete(cd);
        return nullptr;
      }
      used[n->value - 1] = 1;
      cd->dat[pos] = static_cast<uint8_t>(n->keylen);
      memcpy(cd->dat + pos + 1, n->key, n->keylen);
      cd->dat[pos + 1 + n->keylen] = 0;
      put(cd->dat + pos + 2 + n->keylen, n->value, bszdat);
      put(cd->lkp + static_cast<uint64_t>(n->value - 1) * bsz, static_cast<uint32_t>(pos + 1), bsz);
      pos += n->keylen + 2u + bszdat;
    }
    cd->dat[pos++] = 0;
  }
  QNTP_free(used);
  return cd;
}

uint32_t QNTP_cdict_word(const QNTP_cdict *cd, const char *word, int32_t len) {
  if (!cd || !cd->block || !word || len < 1 || len > static_cast<int32_t>(QNTP_CDICT_MAX_WORD))
    return 0;
  uint32_t b = QNTP_hash_code(word, static_cast<uint32_t>(len)) & (cd->bctsz - 1);
  const uint8_t *p = cd->dat + get(cd->bct + static_cast<uint64_t>(b) * cd->bszbct, cd->bszbct);
  while (*p != 0) {
    uint32_t l = *p;
    if (l == static_cast<uint32_t>(len) && memcmp(p + 1, word, l) == 0)
      return get(p + 2 + l, cd->bszdat);
    p += l + 2u + cd->bszdat;
  }
  return 0;
}

const char *QNTP_cdict_idx(const QNTP_cdict *cd, int64_t index) {
  if (!cd || !cd->block || index < 1 || index > cd->size) return QNTP_EMPTY_STRING;
  uint32_t off = get(cd->lkp + static_cast<uint64_t>(index - 1) * cd->bszlkp, cd->bszlkp);
  return reinterpret_cast<const char *>(cd->dat + off);
}

uint32_t QNTP_cdict_sz(const QNTP_cdict *cd) { return cd ? cd->size : 0; }

void QNTP_cdict_delete(QNTP_cdict *cd) {
  if (!cd) return;
  QNTP_free(cd->block);
  QNTP_free(cd);
}

int64_t QNTP_cdict_read(FILE *file, QNTP_cdict **out, int swap) {
  if (out) *out = nullptr;
  if (!file || !out) return 0;
  uint32_t h[6];
  if (fread(h, sizeof(uint32_t), 6, file) != 6) return 0;
  if (swap)
    for (uint32_t &v : h) v = qn::io::swap_u32(v);
  QNTP_cdict head = {};
  head.size = h[0];
  head.bszdat = h[1];
  head.bszbct = h[2];
  head.bszlkp = h[3];
  head.bctsz = h[4];
  head.datasz = h[5];
  if (!valid_width(head.bszdat) || !valid_width(head.bszbct) || !valid_width(head.bszlkp))
    return 0;
  if (head.bctsz == 0 || (head.bctsz & (head.bctsz - 1)) != 0) return 0;
  // Every bucket holds at least its terminator and every word at least four bytes of entry.
  uint64_t tables = static_cast<uint64_t>(head.size) * head.bszlkp +
                    static_cast<uint64_t>(head.bctsz) * head.bszbct;
  uint64_t least = static_cast<uint64_t>(head.bctsz) +
                   static_cast<uint64_t>(head.size) * (3u + head.bszdat);
  if (tables + least > head.datasz) return 0;

  uint8_t *block = read_exact(file, head.datasz);
  if (!block) return 0;
  QNTP_cdict *cd = static_cast<QNTP_cdict *>(QNTP_malloc(sizeof(QNTP_cdict)));
  if (!cd) {
    QNTP_free(block);
    return 0;
  }
  *cd = head;
  cd->block = block;
  place(cd);
  if (!check_block(cd, swap)) {
    QNTP_cdict_delete(cd);
    return 0;
  }
  *out = cd;
  return 6 + static_cast<int64_t>(head.datasz);
}

uint64_t QNTP_cdict_write_sz(const QNTP_cdict *cd) {
  return cd ? static_cast<uint64_t>(cd->datasz) + QNTP_CDICT_HEADER_BYTES : 0;
}

char *QNTP_cdict_write(const QNTP_cdict *cd, char *buffer, int swap) {
  if (!cd || !buffer) return buffer;
  uint32_t h[6] = {cd->size, cd->bszdat, cd->bszbct, cd->bszlkp, cd->bctsz, cd->datasz};
  if (swap)
    for (uint32_t &v : h) v = qn::io::swap_u32(v);
  memcpy(buffer, h, sizeof h);
  uint8_t *copy = reinterpret_cast<uint8_t *>(buffer) + sizeof h;
  memcpy(copy, cd->block, cd->datasz);
  if (swap) {
    swap_run(copy, cd->size, cd->bszlkp);
    swap_run(copy + static_cast<uint64_t>(cd->size) * cd->bszlkp, cd->bctsz, cd->bszbct);
    swap_entries(const_cast<QNTP_cdict *>(cd), copy + (cd->dat - cd->block));
  }
  return buffer + QNTP_cdict_write_sz(cd);
}

QNTP_cdict *QNTPPy_cdict_load(const char *path) {
  if (!path) return nullptr;
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_cdict *cd = nullptr;
  QNTP_cdict_read(f, &cd, 0);
  fclose(f);
  return cd;
}

uint64_t QNTPPy_cdict_write(const QNTP_cdict *cd, QNTPPy_holder *holder) {
  if (!holder) return QNTP_cdict_write_sz(cd);
  QNTP_cdict_write(cd, holder->buffer, 0);
  return 0;
}

void TEMP_cdict_print(const QNTP_cdict *cd) {
  if (!cd) return;
  QNTP_dump_printf("size: %d bctsz: %d datasz: %d\n", cd->size, cd->bctsz, cd->datasz);
  QNTP_dump_printf("bszlkp: %d bszbct: %d bszdat: %d\n", cd->bszlkp, cd->bszbct, cd->bszdat);
  QNTP_dump_printf("LOOKUP\n");
  for (uint32_t i = 1; i <= cd->size; ++i) QNTP_dump_printf("%s %d\n", QNTP_cdict_idx(cd, i), i);
  QNTP_dump_printf("BUCKET OFFSETS\n");
  for (uint32_t b = 0; b < cd->bctsz; ++b)
    QNTP_dump_printf("%d %d\n", b + 1,
                     get(cd->bct + static_cast<uint64_t>(b) * cd->bszbct, cd->bszbct));
  QNTP_dump_printf("BUCKET CONTENTS\n");
  for (uint32_t b = 0; b < cd->bctsz; ++b) {
    QNTP_dump_printf("BUCKET %d", b + 1);
    const uint8_t *p = cd->dat + get(cd->bct + static_cast<uint64_t>(b) * cd->bszbct, cd->bszbct);
    while (*p != 0) {
      uint32_t l = *p;
      QNTP_dump_printf(" %s:%d", reinterpret_cast<const char *>(p + 1), get(p + 2 + l, cd->bszdat));
      p += l + 2u + cd->bszdat;
    }
    QNTP_dump_printf("\n");
  }
}

}  // extern "C"
