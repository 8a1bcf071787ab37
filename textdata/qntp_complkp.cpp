// The compressed lookup table: reading and checking its stored form, decoding records, lookups,
// the walk that prints it, its writers and the setters that builders fill it through.
#include "textdata/qntp_complkp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"

namespace {

bool read_words(FILE *f, uint32_t *dst, size_t n, uint32_t swap) {
  if (n == 0) return true;
  if (std::fread(dst, sizeof(uint32_t), n, f) != n) return false;
  if (swap)
    for (size_t i = 0; i < n; ++i) dst[i] = qn::io::swap_u32(dst[i]);
  return true;
}

char *put_words(char *p, const uint32_t *src, size_t n, int swap) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = swap ? qn::io::swap_u32(src[i]) : src[i];
    std::memcpy(p, &v, 4);
    p += 4;
  }
  return p;
}

// A pair symbol expands through at most one level per symbol of the acyclic pair graph, and the
// stack holds the pending right halves of that path plus the symbol in hand.
const int kStackDepth = 260;

// Every pair symbol must expand to characters in finitely many steps: a symbol that reaches
// itself through its halves would expand forever.
bool pairs_acyclic(uint32_t threshold, const uint8_t *first, const uint8_t *second) {
  // 0 unvisited, 1 on the current path, 2 known to end.
  uint8_t state[256] = {0};
  for (uint32_t root = threshold; root < 256; ++root) {
    if (state[root]) continue;
    // Explicit depth-first walk: (symbol, next half to visit).
    uint16_t sym[257];
    uint8_t half[257];
    int sp = 0;
    sym[0] = static_cast<uint16_t>(root);
    half[0] = 0;
    state[root] = 1;
    while (sp >= 0) {
      uint32_t s = sym[sp];
      if (half[sp] == 2) {
        state[s] = 2;
        --sp;
        continue;
      }
      uint32_t child = half[sp] == 0 ? first[s] : second[s];
      ++half[sp];
      if (child < threshold || state[child] == 2) continue;
      if (state[child] == 1) return false;
      state[child] = 1;
      ++sp;
      sym[sp] = static_cast<uint16_t>(child);
      half[sp] = 0;
    }
  }
  return true;
}

bool decoder_sound(const QNTP_complkp_node *dec, uint32_t size) {
  if (size == 0) return true;
  // The walk starts at the root and always takes a child: a leaf root can emit nothing.
  if (dec[0].child1 == 0) return false;
  for (uint32_t i = 0; i < size; ++i)
    if (dec[i].child1 != 0 && (dec[i].child0 >= size || dec[i].child1 >= size)) return false;
  return true;
}

// Records must chain exactly from the start of the blob to its end, and every block must begin
// on a record: then no record reaches past its block or the blob.
bool records_sound(const QNTP_complkp *t) {
  // The block offsets may not decrease, so one walk of the records meets them in order: each
  // must be the start of the record reached, or the blob's end. The next offset to meet is held
  // beside the walk (past every position once the offsets are used up), so that a record that
  // starts no block costs one comparison.
  const uint8_t *const blob = t->blob;
  const uint32_t *const offsets = t->offsets;
  const uint64_t blobsz = t->blobsz;
  const uint32_t count = t->idxcount;
  const uint64_t kPastAll = UINT64_MAX;
  uint32_t i = 0;
  uint64_t next = count > 0 ? offsets[0] : kPastAll;
  uint64_t p = 0;
  while (p < blobsz) {
    while (next <= p) {
      if (next != p) return false;
      ++i;
      next = i < count ? offsets[i] : kPastAll;
    }
    uint32_t n = blob[p];
    if (n < 1) return false;  // a record holds at least its key length
    p += static_cast<uint64_t>(n) + 1;
  }
  if (p != blobsz) return false;
  for (; i < count; ++i)
    if (offsets[i] != p) return false;
  return true;
}

// Bytes a symbol expands to (saturating far above any value a table may declare) and the last
// of them, for every symbol of one side; the pair graph has been found acyclic.
struct Expansions {
  uint64_t length[256] = {};
  uint8_t last[256] = {};
  Expansions(uint32_t threshold, const uint8_t *first, const uint8_t *second) {
    const uint64_t kCap = uint64_t{1} << 40;
    bool done[256] = {false};
    for (uint32_t root = 0; root < 256; ++root) {
      // Explicit depth-first walk: a pair is finished once both of its halves are.
      uint16_t stack[257];
      int sp = 0;
      stack[sp++] = static_cast<uint16_t>(root);
      while (sp > 0) {
        uint32_t s = stack[sp - 1];
        if (done[s]) {
          --sp;
          continue;
        }
        if (s < threshold) {
          length[s] = 1;
          last[s] = first[s];
          done[s] = true;
          --sp;
          continue;
        }
        uint32_t a = first[s], b = second[s];
        if (!done[a] && sp < 257) {
          stack[sp++] = static_cast<uint16_t>(a);
          continue;
        }
        if (!done[b] && sp < 257) {
          stack[sp++] = static_cast<uint16_t>(b);
          continue;
        }
        if (!done[a] || !done[b]) return;  // deeper than the acyclic graph allows: not reached
        uint64_t n = length[a] + length[b];
        length[s] = n < kCap ? n : kCap;
        last[s] = last[b];
        done[s] = true;
        --sp;
      }
    }
  }
};

// The longest value any record decodes to, found by following the code bits and adding the
// lengths of the symbols' expansions without writing them; records that do not decode count 0.
uint64_t longest_value(const QNTP_complkp *t) {
  Expansions key(t->kthresh, t->kfirst, t->ksecond);
  Expansions val(t->vthresh, t->vfirst, t->vsecond);
  uint64_t longest = 0;
  for (uint64_t p = 0; p + 1 < t->blobsz; p += static_cast<uint64_t>(t->blob[p]) + 1) {
    const uint8_t *record = t->blob + p;
    uint64_t nbits = static_cast<uint64_t>(record[0] - 1) * 8;
    uint64_t keylen = record[1];
    uint64_t produced = 0;
    bool in_key = keylen > 0;
    const QNTP_complkp_node *dec = in_key ? t->kdec : t->vdec;
    uint32_t decsz = in_key ? t->kdecsz : t->vdecsz;
    uint32_t node = 0;
    for (uint64_t bit = 0; bit < nbits && decsz > 0; ++bit) {
      uint32_t b = (record[2 + (bit >> 3)] >> (7 - (bit & 7))) & 1u;
      uint32_t child = b ? dec[node].child1 : dec[node].child0;
      if (dec[node].child1 == 0 || child >= decsz) break;
      if (dec[child].child1 != 0) {
        node = child;
        continue;
      }
      node = 0;
      uint32_t sym = dec[child].symbol & 0xffu;
      if (in_key) {
        produced += key.length[sym];
        if (produced > keylen) break;
        if (produced == keylen) {
          in_key = false;
          produced = 0;
          dec = t->vdec;
          decsz = t->vdecsz;
        }
        continue;
      }
      produced += val.length[sym];
      if (val.last[sym] == 0) {
        // The value's own zero byte ends it and is not counted.
        if (produced - 1 > longest) longest = produced - 1;
        break;
      }
    }
  }
  return longest;
}

struct Tables {
  uint32_t threshold;
  const uint8_t *first;
  const uint8_t *second;
  const QNTP_complkp_node *dec;
  uint32_t decsz;
};

// Writes the expansion of sym at out[*pos...], bounded by cap. Returns the last byte written, or
// -1 when the expansion does not fit.
int expand(const Tables &tb, uint32_t sym, char *out, uint32_t cap, uint32_t *pos,
           uint32_t *produced) {
  uint8_t stack[kStackDepth];
  int sp = 0;
  stack[sp++] = static_cast<uint8_t>(sym);
  int last = -1;
  while (sp > 0) {
    uint32_t s = stack[--sp];
    if (s < tb.threshold) {
      if (*pos >= cap) return -1;
      out[(*pos)++] = static_cast<char>(tb.first[s]);
      ++*produced;
      last = tb.first[s];
      continue;
    }
    if (sp + 2 > kStackDepth) return -1;
    stack[sp++] = tb.second[s];
    stack[sp++] = tb.first[s];
  }
  return last;
}

// key_only: stop with 1 once the key is decoded (out holds the key and its NUL).
int decode_impl(const QNTP_complkp *t, const uint8_t *record, const char *word, int32_t len,
                char *out, uint32_t cap, const char **value, bool key_only = false) {
  if (!t || !record || !out || cap == 0) return -1;
  out[0] = 0;
  if (value) *value = out;
  uint32_t limit = QNTP_complkp_bufsz(t);
  if (cap > limit) cap = limit;
  uint32_t n = record[0];
  if (n < 1) return -1;
  uint32_t keylen = record[1];
  if (word && len < 0) len = static_cast<int32_t>(std::strlen(word));
  bool with_word = word && len > 0;
  if (with_word && static_cast<uint32_t>(len) != keylen) return 0;
  if (keylen + 1 > cap) return -1;

  const uint8_t *bits = record + 2;
  uint64_t nbits = static_cast<uint64_t>(n - 1) * 8;
  uint64_t bit = 0;
  Tables key = {t->kthresh, t->kfirst, t->ksecond, t->kdec, t->kdecsz};
  Tables val = {t->vthresh, t->vfirst, t->vsecond, t->vdec, t->vdecsz};
  const Tables *tb = &key;
  bool in_key = true;
  uint32_t pos = 0, produced = 0;

  auto finish_key = [&]() -> int {
    if (with_word) {
      int c = std::memcmp(word, out, keylen);
      if (c != 0) {
        out[0] = 0;
        return c < 0 ? -2 : 0;
      }
    }
    out[keylen] = 0;
    pos = keylen + 1;
    if (value) *value = out + pos;
    if (pos >= cap) return -1;
    out[pos] = 0;
    in_key = false;
    tb = &val;
    return 1;
  };
  if (keylen == 0) {
    int r = finish_key();
    if (r != 1 || key_only) return r;
  }
  uint32_t node = 0;
  for (;;) {
    if (tb->decsz == 0 || bit >= nbits) return -1;
    uint32_t b = (bits[bit >> 3] >> (7 - (bit & 7))) & 1u;
    ++bit;
    const QNTP_complkp_node &cur = tb->dec[node];
    uint32_t child = b ? cur.child1 : cur.child0;
    if (cur.child1 == 0 || child >= tb->decsz) return -1;
    if (tb->dec[child].child1 != 0) {
      node = child;
      continue;
    }
    node = 0;
    int last = expand(*tb, tb->dec[child].symbol & 0xffu, out, cap, &pos, &produced);
    if (last < 0) return -1;
    if (in_key) {
      if (produced > keylen) return -1;
      if (produced == keylen) {
        int r = finish_key();
        if (r != 1 || key_only) return r;
      } else {
        if (pos >= cap) return -1;
        out[pos] = 0;
      }
      continue;
    }
    // The value's own zero byte ends it and is its terminator.
    if (last == 0) return 1;
    if (pos >= cap) return -1;
    out[pos] = 0;
  }
}

// The record at offset p lies wholly inside the blob.
bool record_at(const QNTP_complkp *t, int64_t p) {
  return p >= 0 && p + 1 < static_cast<int64_t>(t->blobsz) &&
         p + 1 + static_cast<int64_t>(t->blob[p]) <= static_cast<int64_t>(t->blobsz);
}

// Byte order of a word against a key: shorter first when one begins the other.
int compare_keys(const char *word, int32_t len, const char *key, uint32_t keylen) {
  uint32_t n = static_cast<uint32_t>(len) < keylen ? static_cast<uint32_t>(len) : keylen;
  int c = std::memcmp(word, key, n);
  if (c != 0) return c;
  if (static_cast<uint32_t>(len) == keylen) return 0;
  return static_cast<uint32_t>(len) < keylen ? -1 : 1;
}

// A fresh lookup in a table whose index holds bit prefixes. Records are sorted by key, so the
// block that holds the word's first entry is the last one whose first key sorts before the word
// (found by halving over the blocks), and a scan from it ends at the first key after the word.
// A record that does not decode counts as sorting after every word.
int lookup_by_first_keys(const QNTP_complkp *t, const char *word, int32_t len,
                         QNTP_complkp_lkp *c) {
  const char *value = nullptr;
  auto key_order = [&](int64_t p) -> int {
    if (!record_at(t, p)) return 1;
    if (decode_impl(t, t->blob + p, nullptr, 0, c->buffer, c->size, &value, true) != 1) return 1;
    return -compare_keys(word, len, c->buffer, t->blob[p + 1]);
  };
  uint32_t lo = 0, hi = t->idxcount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (key_order(t->offsets[mid]) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  int64_t p = lo > 0 ? t->offsets[lo - 1] : 0;
  while (record_at(t, p)) {
    int64_t next = p + 1 + t->blob[p];
    int order = key_order(p);
    if (order > 0) break;
    // A record of the word whose value does not fit the context is passed over, as in a block.
    if (order == 0 &&
        decode_impl(t, t->blob + p, word, len, c->buffer, c->size, &value) == 1) {
      c->cursor = static_cast<int32_t>(next);
      c->value = value;
      return 1;
    }
    p = next;
  }
  c->buffer[0] = 0;
  c->value = c->buffer;
  return 0;
}

void clear(QNTP_complkp *t) {
  QNTP_free(t->blob);
  QNTP_dict_delete(t->index);
  QNTP_free(t->offsets);
  QNTP_free(t->kdec);
  QNTP_free(t->vdec);
  std::memset(t, 0, sizeof *t);
}

}  // namespace

extern "C" {

QNTP_complkp *QNTP_complkp_new(void) {
  return static_cast<QNTP_complkp *>(QNTP_malloc(sizeof(QNTP_complkp)));
}

void QNTP_complkp_delete(QNTP_complkp *table) {
  if (!table) return;
  clear(table);
  QNTP_free(table);
}

QNTP_complkp *QNTP_complkp_read_check(FILE *file, uint32_t swap, int64_t available) {
  if (!file) return nullptr;
  if (available >= 0 && available < QNTP_COMPLKP_HEADER_BYTES) return nullptr;
  int64_t left = QNTP_file_bytes_left(file);
  if (available < 0 || (left >= 0 && left < available)) available = left;
  if (available < QNTP_COMPLKP_HEADER_BYTES) return nullptr;
  int64_t start = ftello(file);
  if (start < 0) return nullptr;

  uint32_t h[9];
  if (!read_words(file, h, 9, swap)) return nullptr;
  uint32_t blobsz = h[0], kthresh = h[1], vthresh = h[2], kdecsz = h[3], vdecsz = h[4];
  uint32_t maxkey = h[5], maxvalue = h[6], idxlen = h[7], idxcount = h[8];
  if (static_cast<int32_t>(blobsz) < 0 || blobsz > available) return nullptr;
  if (kthresh >= 256 || vthresh >= 256) return nullptr;
  if (kdecsz > QNTP_COMPLKP_MAX_DECODER || vdecsz > QNTP_COMPLKP_MAX_DECODER) return nullptr;
  if (static_cast<int32_t>(maxkey) < 0 || static_cast<int32_t>(maxvalue) < 0 ||
      static_cast<int32_t>(idxlen) < 0 || static_cast<int32_t>(idxcount) < 0)
    return nullptr;
  // Keys carry a one-byte length; a value's bound is checked against the records below.
  if (maxkey > 255 || maxvalue > QNTP_COMPLKP_MAX_VALUE) return nullptr;
  // A width of leading key bytes, or a bit prefix of 1 to 32 bits.
  if (idxlen > 255 && (idxlen <= QNTP_COMPLKP_BITPREFIX || idxlen > QNTP_COMPLKP_MAX_BITPREFIX))
    return nullptr;
  int64_t rest = 4 * static_cast<int64_t>(idxcount) + 1024 +
                 12 * (static_cast<int64_t>(kdecsz) + vdecsz) + blobsz;
  if (QNTP_COMPLKP_HEADER_BYTES + rest > available) return nullptr;

  QNTP_complkp *t = QNTP_complkp_new();
  if (!t) return nullptr;
  auto fail = [&]() -> QNTP_complkp * {
    QNTP_complkp_delete(t);
    return nullptr;
  };
  t->blobsz = blobsz;
  t->kthresh = kthresh;
  t->vthresh = vthresh;
  t->kdecsz = kdecsz;
  t->vdecsz = vdecsz;
  t->maxkey = maxkey;
  t->maxvalue = maxvalue;
  t->idxlen = idxlen;
  t->idxcount = idxcount;
  if (QNTP_dict_read(file, &t->index, static_cast<int>(swap)) <= 0 || !t->index) return fail();
  int64_t here = ftello(file);
  if (here < 0 || here - start + rest > available) return fail();
  if (QNTP_dict_size(t->index) > idxcount) return fail();

  t->offsets = static_cast<uint32_t *>(QNTP_malloc(4 * static_cast<size_t>(idxcount) + 4));
  t->kdec = static_cast<QNTP_complkp_node *>(
      QNTP_malloc(sizeof(QNTP_complkp_node) * (static_cast<size_t>(kdecsz) + 1)));
  t->vdec = static_cast<QNTP_complkp_node *>(
      QNTP_malloc(sizeof(QNTP_complkp_node) * (static_cast<size_t>(vdecsz) + 1)));
  // The read below fills the blob but for the byte after it: it is not cleared first.
  t->blob = static_cast<uint8_t *>(QNTP_malloc_unfilled(static_cast<size_t>(blobsz) + 1));
  if (t->blob) t->blob[blobsz] = 0;
  if (!t->offsets || !t->kdec || !t->vdec || !t->blob) return fail();
  if (!read_words(file, t->offsets, idxcount, swap)) return fail();
  if (std::fread(t->kfirst, 1, 256, file) != 256 || std::fread(t->ksecond, 1, 256, file) != 256 ||
      std::fread(t->vfirst, 1, 256, file) != 256 || std::fread(t->vsecond, 1, 256, file) != 256)
    return fail();
  if (!read_words(file, reinterpret_cast<uint32_t *>(t->kdec), 3 * static_cast<size_t>(kdecsz),
                  swap) ||
      !read_words(file, reinterpret_cast<uint32_t *>(t->vdec), 3 * static_cast<size_t>(vdecsz),
                  swap))
    return fail();
  if (blobsz && std::fread(t->blob, 1, blobsz, file) != blobsz) return fail();

  if (!decoder_sound(t->kdec, kdecsz) || !decoder_sound(t->vdec, vdecsz)) return fail();
  if (!pairs_acyclic(kthresh, t->kfirst, t->ksecond) ||
      !pairs_acyclic(vthresh, t->vfirst, t->vsecond))
    return fail();
  if (!records_sound(t)) return fail();
  if (maxvalue > QNTP_COMPLKP_SHORT_VALUE && longest_value(t) < maxvalue) return fail();
  return t;
}

QNTP_complkp *QNTP_complkp_read(FILE *file, uint32_t swap) {
  return QNTP_complkp_read_check(file, swap, -1);
}

QNTP_complkp *QNTPPy_complkp_load(const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  int64_t size = QNTP_filesize(f);
  QNTP_complkp *t = size >= 0 ? QNTP_complkp_read_check(f, 0, size) : nullptr;
  std::fclose(f);
  return t;
}

uint32_t QNTP_complkp_bufsz(const QNTP_complkp *table) {
  if (!table) return 0;
  return table->maxkey + table->maxvalue + 2;
}

int QNTP_complkp_decode(const QNTP_complkp *table, const uint8_t *record, const char *word,
                        int32_t len, char *out, const char **value) {
  return decode_impl(table, record, word, len, out, QNTP_complkp_bufsz(table), value);
}

int QNTP_complkp_decode_sz(const QNTP_complkp *table, const uint8_t *record, const char *word,
                           int32_t len, char *out, uint32_t outsz, const char **value) {
  return decode_impl(table, record, word, len, out, outsz, value);
}

int QNTP_complkp_lookup(const QNTP_complkp *table, const char *word, int32_t len,
                        QNTP_complkp_lkp *context) {
  if (!table || !context || !context->buffer || context->size == 0) return 0;
  if (word && len < 0) len = static_cast<int32_t>(std::strlen(word));
  bool with_word = word && len > 0;
  const char *value = nullptr;
  if (with_word && context->cursor < 0 && (table->idxlen & QNTP_COMPLKP_BITPREFIX))
    return lookup_by_first_keys(table, word, len, context);
  if (with_word && context->cursor < 0) {
    int32_t width = static_cast<int32_t>(table->idxlen & 0xffu);
    int32_t keylen = len < width ? len : width;
    int32_t block = QNTP_dict_lookup_word(table->index, word, keylen);
    if (block < 1 || static_cast<uint32_t>(block) > table->idxcount) return 0;
    int64_t p = table->offsets[block - 1];
    int64_t end = static_cast<uint32_t>(block) < table->idxcount ? table->offsets[block]
                                                                  : table->blobsz;
    if (end > table->blobsz) end = table->blobsz;
    while (p < end && record_at(table, p)) {
      int64_t next = p + 1 + table->blob[p];
      int r = decode_impl(table, table->blob + p, word, len, context->buffer, context->size,
                          &value);
      if (r == -2) return 0;
      if (r == 1) {
        context->cursor = static_cast<int32_t>(next);
        context->value = value;
        return 1;
      }
      p = next;
    }
    return 0;
  }
  if (with_word) {
    // A cursor at or past the end, or one that does not hold a record, ends the word's entries.
    if (!record_at(table, context->cursor)) return 0;
    int64_t p = context->cursor;
    context->cursor = static_cast<int32_t>(p + 1 + table->blob[p]);
    int r = decode_impl(table, table->blob + p, word, len, context->buffer, context->size, &value);
    context->value = value;
    return r == 1;
  }
  if (context->cursor < 0) context->cursor = 0;
  if (!record_at(table, context->cursor)) {
    context->cursor = -1;
    return 0;
  }
  int64_t p = context->cursor;
  context->cursor = static_cast<int32_t>(p + 1 + table->blob[p]);
  int r = decode_impl(table, table->blob + p, nullptr, 0, context->buffer, context->size, &value);
  context->value = value;
  return r == 1;
}

int QNTP_complkp_writetxt(const QNTP_complkp *table, const char *path) {
  if (!path) return 0;
  FILE *f = std::fopen(path, "w");
  if (!f) return 0;
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(table) + 1);
  if (c && table) {
    c->cursor = 0;
    while (c->cursor >= 0) {
      if (!QNTP_complkp_lookup(table, nullptr, 0, c)) continue;
      std::fputs(c->buffer, f);
      std::fputc('\t', f);
      std::fputs(c->value, f);
      std::fputc('\n', f);
    }
  }
  QNTP_complkp_lkp_delete(c);
  std::fclose(f);
  return 1;
}

int64_t QNTP_complkp_nrecords(const QNTP_complkp *table) {
  if (!table) return 0;
  QNTP_complkp_lkp *c = QNTP_complkp_lkp_new(QNTP_complkp_bufsz(table) + 1);
  if (!c) return -1;
  int64_t n = 0;
  c->cursor = 0;
  while (c->cursor >= 0) {
    if (QNTP_complkp_lookup(table, nullptr, 0, c)) {
      ++n;
    } else if (c->cursor >= 0) {  // a record that does not decode
      n = -1;
      break;
    }
  }
  QNTP_complkp_lkp_delete(c);
  return n;
}

QNTP_complkp_lkp *QNTP_complkp_lkp_new(uint32_t size) {
  QNTP_complkp_lkp *c = static_cast<QNTP_complkp_lkp *>(QNTP_malloc(sizeof(QNTP_complkp_lkp)));
  if (!c) return nullptr;
  c->buffer = static_cast<char *>(QNTP_malloc(static_cast<size_t>(size) + 1));
  if (!c->buffer) {
    QNTP_free(c);
    return nullptr;
  }
  c->size = size;
  c->word = c->buffer;
  c->value = c->buffer;
  c->cursor = -1;
  return c;
}

void QNTP_complkp_lkp_delete(QNTP_complkp_lkp *context) {
  if (!context) return;
  QNTP_free(context->buffer);
  QNTP_free(context);
}

int QNTP_complkp_lkp_reserve(QNTP_complkp_lkp *context, uint32_t size) {
  if (!context) return 0;
  if (context->buffer && context->size >= size) return 1;
  char *grown = static_cast<char *>(QNTP_malloc(static_cast<size_t>(size) + 1));
  if (!grown) return 0;
  // The word may point into the old buffer (a walk); a restarted context points at the new one.
  const char *old = context->buffer;
  bool word_inside = context->word >= old && context->word < old + context->size + 1;
  QNTP_free(context->buffer);
  context->buffer = grown;
  context->size = size;
  if (word_inside || !context->word) context->word = grown;
  context->value = grown;
  context->cursor = -1;
  return 1;
}

int64_t QNTP_tpobj_complkp_write(const QNTP_complkp *table, void *buffer, int swap) {
  if (!table) return 0;
  uint64_t dictsz = QNTP_dict_write_sz(table->index);
  if (dictsz == 0) return 0;
  if (!buffer)
    return static_cast<int64_t>(dictsz + 4ull * table->idxcount + table->blobsz +
                                12ull * (static_cast<uint64_t>(table->kdecsz) + table->vdecsz) +
                                1068);
  char *p = static_cast<char *>(buffer);
  uint32_t h[9] = {table->blobsz, table->kthresh, table->vthresh, table->kdecsz, table->vdecsz,
                   table->maxkey, table->maxvalue, table->idxlen,  table->idxcount};
  p = put_words(p, h, 9, swap);
  char *after = QNTP_dict_write(table->index, p, swap);
  if (after == p) return 0;
  p = put_words(after, table->offsets, table->idxcount, swap);
  std::memcpy(p, table->kfirst, 256);
  std::memcpy(p + 256, table->ksecond, 256);
  std::memcpy(p + 512, table->vfirst, 256);
  std::memcpy(p + 768, table->vsecond, 256);
  p += 1024;
  p = put_words(p, reinterpret_cast<const uint32_t *>(table->kdec), 3 * static_cast<size_t>(table->kdecsz), swap);
  p = put_words(p, reinterpret_cast<const uint32_t *>(table->vdec), 3 * static_cast<size_t>(table->vdecsz), swap);
  if (table->blobsz) std::memcpy(p, table->blob, table->blobsz);
  return 1;
}

uint64_t QNTPPy_complkp_write(const QNTP_complkp *table, QNTPPy_holder *holder) {
  if (!holder) {
    int64_t n = QNTP_tpobj_complkp_write(table, nullptr, 0);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  if (holder->buffer) QNTP_tpobj_complkp_write(table, holder->buffer, 0);
  return 0;
}

int QNTP_complkp_init(QNTP_complkp *table, uint8_t *blob, uint32_t blobsz, uint32_t kthresh,
                      uint32_t vthresh, uint32_t kdecsz, uint32_t vdecsz, uint32_t maxkey,
                      uint32_t maxvalue, uint32_t idxcount, int copy) {
  if (!table || (blobsz && !blob)) return 0;
  if (kthresh >= 256 || vthresh >= 256 || kdecsz > QNTP_COMPLKP_MAX_DECODER ||
      vdecsz > QNTP_COMPLKP_MAX_DECODER || static_cast<int32_t>(blobsz) < 0 ||
      static_cast<int32_t>(idxcount) < 0)
    return 0;
  clear(table);
  uint8_t *own = blob;
  if (copy || !blob) {
    own = static_cast<uint8_t *>(QNTP_malloc(static_cast<size_t>(blobsz) + 1));
    if (!own) return 0;
    if (blobsz) std::memcpy(own, blob, blobsz);
  }
  table->blob = own;
  table->blobsz = blobsz;
  table->kthresh = kthresh;
  table->vthresh = vthresh;
  table->kdecsz = kdecsz;
  table->vdecsz = vdecsz;
  table->maxkey = maxkey;
  table->maxvalue = maxvalue;
  table->idxcount = idxcount;
  table->kdec = static_cast<QNTP_complkp_node *>(
      QNTP_malloc(sizeof(QNTP_complkp_node) * (static_cast<size_t>(kdecsz) + 1)));
  table->vdec = static_cast<QNTP_complkp_node *>(
      QNTP_malloc(sizeof(QNTP_complkp_node) * (static_cast<size_t>(vdecsz) + 1)));
  table->index = QNTP_dict_new_empty(static_cast<int32_t>(idxcount));
  table->offsets = static_cast<uint32_t *>(QNTP_malloc(4 * static_cast<size_t>(idxcount) + 4));
  if (!table->kdec || !table->vdec || !table->index || !table->offsets) {
    clear(table);
    return 0;
  }
  return 1;
}

int QNTP_complkp_setbpdeck(QNTP_complkp *table, uint32_t symbol, uint8_t first, uint8_t second) {
  if (!table || symbol > 255) return 0;
  table->kfirst[symbol] = first;
  table->ksecond[symbol] = second;
  return 1;
}

int QNTP_complkp_setbpdecv(QNTP_complkp *table, uint32_t symbol, uint8_t first, uint8_t second) {
  if (!table || symbol > 255) return 0;
  table->vfirst[symbol] = first;
  table->vsecond[symbol] = second;
  return 1;
}

int QNTP_complkp_sethdeck(QNTP_complkp *table, uint32_t entry, uint32_t child0, uint32_t child1,
                          uint32_t symbol) {
  if (!table || !table->kdec || entry >= table->kdecsz) return 0;
  table->kdec[entry] = {child0, child1, symbol & 0xffu};
  return 1;
}

int QNTP_complkp_sethdecv(QNTP_complkp *table, uint32_t entry, uint32_t child0, uint32_t child1,
                          uint32_t symbol) {
  if (!table || !table->vdec || entry >= table->vdecsz) return 0;
  table->vdec[entry] = {child0, child1, symbol & 0xffu};
  return 1;
}

int QNTP_complkp_setidx(QNTP_complkp *table, const char *key, uint32_t length, uint32_t offset) {
  if (!table || !table->index || !table->offsets || !key || length == 0) return 0;
  uint32_t pos = QNTP_dict_size(table->index);
  if (pos >= table->idxcount) return 0;
  uint32_t bytes = length;
  if (length >= 257) {
    bytes = (length - 256 + 7) / 8;
    if (bytes > 4) return 0;
  } else if (length > 255) {
    return 0;
  }
  // A key that names a block already would leave this block unreachable.
  if (QNTP_dict_lookup_word(table->index, key, static_cast<int32_t>(bytes)) != 0) return 0;
  if (QNTP_dict_add_entry(table->index, key, static_cast<int32_t>(bytes)) !=
      static_cast<int32_t>(pos + 1))
    return 0;
  table->offsets[pos] = offset;
  if (length > table->idxlen) table->idxlen = length;
  return 1;
}

}  // extern "C"
