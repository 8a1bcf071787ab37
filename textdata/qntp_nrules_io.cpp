// The stored form of a rule set (object type NRULES of the data base), its writer and its
// checked reader, and the registry's four operations for the type.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_storedio.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_nrules_internal.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

const uint32_t kPcreMagic = 0x50435245u;  // "PCRE", the first word of every compiled block
const uint32_t kPcreMagicSwapped = 0x45524350u;
// The largest window offset a com value can write ("+99"/"-99" and three-digit forms).
const int32_t kMaxOffset = 999;
// The smallest stored rule: two empty length-prefixed texts and two u32 lengths.
const int64_t kMinRuleBytes = 10;

// Where the stream ends, measured once for the whole rule set (-1 when the stream cannot tell),
// and what is left of it from the position: the counts of every list and rule are held to it.
// Measuring the end again for each of them seeks the stream to its end and back, which drops
// its read buffer each time: most of the reading time of a rule set of many rules.
int64_t stream_end(FILE *f) {
  int64_t left = QNTP_file_bytes_left(f);
  if (left < 0) return -1;
  off_t here = ftello(f);
  return here < 0 ? -1 : static_cast<int64_t>(here) + left;
}

int64_t left_before(FILE *f, int64_t end) {
  if (end < 0) return -1;
  off_t here = ftello(f);
  if (here < 0) return -1;
  return end > here ? end - static_cast<int64_t>(here) : 0;
}

int64_t read_rule(FILE *file, QNTP_nrule **out, int swap, int64_t end);

uint32_t pattern_size(const pcre *re) {
  size_t size = 0;
  if (!re || pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size) != 0) return 0;
  return static_cast<uint32_t>(size);
}

// Where a compiled block keeps its character-table pointer: found once by compiling a probe
// with tables of our own and looking for their address among the block's header words. A
// stored block must hold a null pointer there (the built-in tables): any other value is an
// address of the process that wrote it. -1 when the probe finds nothing.
int64_t tables_slot() {
  static int64_t slot = -2;
  static std::once_flag once;
  std::call_once(once, [] {
    slot = -1;
    const unsigned char *tables = pcre_maketables();
    if (!tables) return;
    const char *err = nullptr;
    int erroff = 0;
    pcre *re = pcre_compile("a", PCRE_UTF8, &err, &erroff, tables);
    if (re) {
      unsigned char *nametable = nullptr;
      pcre_fullinfo(re, nullptr, PCRE_INFO_NAMETABLE, &nametable);
      int64_t header = nametable ? nametable - reinterpret_cast<unsigned char *>(re) : 0;
      for (int64_t at = 0; at + static_cast<int64_t>(sizeof(void *)) <= header;
           at += static_cast<int64_t>(sizeof(void *))) {
        const void *p = nullptr;
        std::memcpy(&p, reinterpret_cast<const char *>(re) + at, sizeof(p));
        if (p == tables) {
          slot = at;
          break;
        }
      }
      pcre_free(re);
    }
    pcre_free(const_cast<unsigned char *>(tables));
  });
  return slot;
}

// Checks a stored compiled block and brings it to this machine's byte order. The block must
// begin with the library's magic word (in either order), and the library must report the size
// that was stored; its name table must lie inside it and its table pointer must be null.
bool check_pattern(char *block, uint32_t size) {
  if (size < 8) return false;
  uint32_t magic = 0;
  std::memcpy(&magic, block, 4);
  pcre *re = reinterpret_cast<pcre *>(block);
  if (magic == kPcreMagicSwapped) {
    if (pcre_pattern_to_host_byte_order(re, nullptr, nullptr) != 0) return false;
  } else if (magic != kPcreMagic) {
    return false;
  }
  size_t reported = 0;
  if (pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &reported) != 0 || reported != size)
    return false;
  int captures = 0, names = 0, entry = 0;
  unsigned char *nametable = nullptr;
  if (pcre_fullinfo(re, nullptr, PCRE_INFO_CAPTURECOUNT, &captures) != 0 ||
      pcre_fullinfo(re, nullptr, PCRE_INFO_NAMECOUNT, &names) != 0 ||
      pcre_fullinfo(re, nullptr, PCRE_INFO_NAMEENTRYSIZE, &entry) != 0 ||
      pcre_fullinfo(re, nullptr, PCRE_INFO_NAMETABLE, &nametable) != 0)
    return false;
  if (captures < 0 || names < 0 || entry < 0 || !nametable) return false;
  int64_t start = nametable - reinterpret_cast<unsigned char *>(block);
  // The code follows the header and the name table and needs at least a few bytes.
  if (start < 8 || start + static_cast<int64_t>(names) * entry + 3 > size) return false;
  int64_t slot = tables_slot();
  if (slot >= 0) {
    if (slot + static_cast<int64_t>(sizeof(void *)) > start) return false;
    const void *p = nullptr;
    std::memcpy(&p, block + slot, sizeof(p));
    if (p) return false;
  }
  return true;
}

// Counts the coms of a list and checks that walking it stays inside its bytes: every com is
// pairs of NUL-terminated texts closed by a NUL, and one more NUL closes the list at its end.
// An empty com (a <com/> of the rule XML, which writes no pairs) is its closing NUL alone: the
// list is walked to its last byte, so such a com counts like any other, as the XML reader
// counted it, and the coms after it are checked too. Applying a rule still stops at it.
bool check_list(const char *list, uint32_t len, int32_t *coms, int32_t *min_off,
                int32_t *max_off) {
  *coms = 0;
  if (len == 0) return true;
  const uint32_t end = len - 1;  // the list's closing NUL
  if (list[end] != '\0') return false;
  uint32_t p = 0;
  while (p < end) {
    while (p < end && list[p] != '\0') {
      const char *key = list + p;
      const void *nul = std::memchr(list + p, '\0', end - p);
      if (!nul) return false;
      p = static_cast<uint32_t>(static_cast<const char *>(nul) - list) + 1;
      if (p >= end) return false;
      const char *value = list + p;
      nul = std::memchr(list + p, '\0', end - p);
      if (!nul) return false;
      uint32_t vlen = static_cast<uint32_t>(static_cast<const char *>(nul) - value);
      p += vlen + 1;
      bool widens = (std::strcmp(key, "out") == 0 && vlen >= 4) ||
                    (std::strcmp(key, "in") == 0 && vlen == 4 &&
                     (value[0] == 'P' || value[0] == 'T' || value[0] == 't'));
      if (widens) {
        int32_t off = QNTP_atoi(value + 1, 3);
        if (off < *min_off) *min_off = off;
        if (off > *max_off) *max_off = off;
      }
    }
    if (p >= end) return false;  // the com's own NUL must come before the list's
    ++p;
    ++*coms;
  }
  return true;
}

uint64_t dict_sz(const QNTP_dict *d) { return QNTP_dict_write_sz(d); }

int64_t stored_size(const QNTP_nrules *rs) {
  uint64_t total = 32;
  uint64_t part = dict_sz(rs->rgx_names);
  if (!part) return 0;
  total += part;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->rgxs); ++i) {
    uint32_t size = pattern_size(static_cast<pcre *>(QNTP_voidparray_idx(rs->rgxs, i)));
    if (!size) return 0;
    total += 4 + static_cast<uint64_t>(size);
  }
  part = QNTP_hashstrarray_write_sz(rs->lkps);
  if (!part) return 0;
  total += part;
  part = dict_sz(rs->ordering_names);
  if (!part) return 0;
  total += part;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->orderings); ++i)
    total += QNTP_strarray_write_sz(
        static_cast<QNTP_strarray *>(QNTP_voidparray_idx(rs->orderings, i)));
  part = dict_sz(rs->group_names);
  if (!part) return 0;
  total += part;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->groups); ++i) {
    QNTP_voidparray *group = static_cast<QNTP_voidparray *>(QNTP_voidparray_idx(rs->groups, i));
    total += 4;
    for (uint32_t j = 0; j < QNTP_voidparray_sz(group); ++j) {
      const QNTP_nrule *rule = static_cast<QNTP_nrule *>(QNTP_voidparray_idx(group, j));
      if (!rule || !rule->name || !rule->type || std::strlen(rule->name) > 255 ||
          std::strlen(rule->type) > 255)
        return 0;
      total += QNTP_nrule_write_sz(rule);
    }
  }
  part = dict_sz(rs->hrule_names);
  if (!part) return 0;
  total += part;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->hrules); ++i)
    total += QNTP_strarray_write_sz(
        static_cast<QNTP_strarray *>(QNTP_voidparray_idx(rs->hrules, i)));
  // A data-base object is sized by a u32.
  if (total > UINT32_MAX) return 0;
  return static_cast<int64_t>(total);
}

char *write_all(const QNTP_nrules *rs, char *buf, int swap) {
  uint32_t n_rgx = QNTP_voidparray_sz(rs->rgxs);
  uint32_t header[8] = {n_rgx,
                        static_cast<uint32_t>(rs->n_lkp),
                        QNTP_voidparray_sz(rs->orderings),
                        QNTP_voidparray_sz(rs->groups),
                        QNTP_voidparray_sz(rs->hrules),
                        static_cast<uint32_t>(rs->max_coms),
                        static_cast<uint32_t>(rs->min_off),
                        static_cast<uint32_t>(rs->max_off)};
  for (uint32_t v : header) buf = qn::io::put_u32(buf, v, swap);
  buf = QNTP_dict_write(rs->rgx_names, buf, swap);
  for (uint32_t i = 0; i < n_rgx; ++i) {
    const pcre *re = static_cast<pcre *>(QNTP_voidparray_idx(rs->rgxs, i));
    uint32_t size = pattern_size(re);
    buf = qn::io::put_u32(buf, size, swap);
    std::memcpy(buf, re, size);
    buf += size;
  }
  buf = QNTP_hashstrarray_write(rs->lkps, buf, swap);
  buf = QNTP_dict_write(rs->ordering_names, buf, swap);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->orderings); ++i)
    buf = QNTP_strarray_write(static_cast<QNTP_strarray *>(QNTP_voidparray_idx(rs->orderings, i)),
                              buf, swap);
  buf = QNTP_dict_write(rs->group_names, buf, swap);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->groups); ++i) {
    QNTP_voidparray *group = static_cast<QNTP_voidparray *>(QNTP_voidparray_idx(rs->groups, i));
    buf = qn::io::put_u32(buf, QNTP_voidparray_sz(group), swap);
    for (uint32_t j = 0; j < QNTP_voidparray_sz(group); ++j)
      buf = QNTP_nrule_write(static_cast<QNTP_nrule *>(QNTP_voidparray_idx(group, j)), buf, swap);
  }
  buf = QNTP_dict_write(rs->hrule_names, buf, swap);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->hrules); ++i)
    buf = QNTP_strarray_write(static_cast<QNTP_strarray *>(QNTP_voidparray_idx(rs->hrules, i)),
                              buf, swap);
  return buf;
}

bool read_dict(FILE *f, QNTP_dict **out, uint32_t expected, int swap) {
  if (QNTP_dict_read(f, out, swap) <= 0 || !*out) return false;
  return QNTP_dict_size(*out) == expected;
}

bool read_body(FILE *f, QNTP_nrules *rs, const uint32_t *h, int swap, int64_t end) {
  uint32_t n_rgx = h[0], n_orderings = h[2], n_groups = h[3], n_hrules = h[4];
  if (!read_dict(f, &rs->rgx_names, n_rgx, swap)) return false;
  for (uint32_t i = 0; i < n_rgx; ++i) {
    uint32_t size = 0;
    if (!qn::io::read_u32(f, &size, swap)) return false;
    int64_t left = left_before(f, end);
    if (left >= 0 && size > left) return false;
    if (size < 8 || size > (1u << 30)) return false;
    char *block = static_cast<char *>(pcre_malloc(size));
    if (!block) return false;
    if (std::fread(block, 1, size, f) != size || !check_pattern(block, size) ||
        !QNTP_nrules_add_pattern(rs, nullptr, 0, reinterpret_cast<pcre *>(block))) {
      pcre_free(block);
      return false;
    }
  }
  if (QNTP_hashstrarray_read(f, &rs->lkps, swap) <= 0 || !rs->lkps) return false;
  if (static_cast<uint32_t>(rs->n_lkp) > QNTP_hashstrarray_sz(rs->lkps)) return false;
  if (!read_dict(f, &rs->ordering_names, n_orderings, swap)) return false;
  for (uint32_t i = 0; i < n_orderings; ++i) {
    QNTP_strarray *seq = nullptr;
    if (QNTP_strarray_read(f, &seq, swap) <= 0 || !seq) return false;
    if (!QNTP_voidparray_add(rs->orderings, seq)) {
      QNTP_strarray_delete(seq);
      return false;
    }
  }
  if (!read_dict(f, &rs->group_names, n_groups, swap)) return false;
  int32_t max_coms = 0, min_off = 0, max_off = 0;
  for (uint32_t i = 0; i < n_groups; ++i) {
    uint32_t count = 0;
    if (!qn::io::read_u32(f, &count, swap)) return false;
    int64_t left = left_before(f, end);
    if (left >= 0 && count > left / kMinRuleBytes) return false;
    QNTP_voidparray *group = QNTP_voidparray_newcustom(0, 16, count > 0 ? count : 1);
    if (!group) return false;
    if (!QNTP_voidparray_add(rs->groups, group)) {
      QNTP_voidparray_delete(group);
      return false;
    }
    for (uint32_t j = 0; j < count; ++j) {
      QNTP_nrule *rule = nullptr;
      if (read_rule(f, &rule, swap, end) <= 0 || !rule) return false;
      if (!QNTP_voidparray_add(group, rule)) {
        QNTP_nrule_delete(rule);
        return false;
      }
      int32_t a = 0, b = 0;
      check_list(rule->match, rule->match_len, &a, &min_off, &max_off);
      check_list(rule->replace, rule->replace_len, &b, &min_off, &max_off);
      if (a + b > max_coms) max_coms = a + b;
    }
  }
  if (!read_dict(f, &rs->hrule_names, n_hrules, swap)) return false;
  for (uint32_t i = 0; i < n_hrules; ++i) {
    QNTP_strarray *args = nullptr;
    if (QNTP_strarray_read(f, &args, swap) <= 0 || !args) return false;
    // Keys and values alternate: a key without its value is a damaged list.
    if (QNTP_strarray_sz(args) % 2 != 0 || !QNTP_voidparray_add(rs->hrules, args)) {
      QNTP_strarray_delete(args);
      return false;
    }
  }
  // The window and slot sizes that the interpreter is made with: they must cover what the
  // rules use, and a stored value beyond that is damage, not a reason to allocate.
  if (rs->max_coms > max_coms || rs->min_off < -kMaxOffset || rs->max_off > kMaxOffset)
    return false;
  if (max_coms > rs->max_coms) rs->max_coms = max_coms;
  if (min_off < rs->min_off) rs->min_off = min_off;
  if (max_off > rs->max_off) rs->max_off = max_off;
  return true;
}

}  // namespace

extern "C" {

uint64_t QNTP_nrule_write_sz(const QNTP_nrule *rule) {
  if (!rule) return 0;
  return std::strlen(rule->name ? rule->name : "") + 1 + std::strlen(rule->type ? rule->type : "") +
         1 + 8 + rule->match_len + rule->replace_len;
}

char *QNTP_nrule_write(const QNTP_nrule *rule, char *buf, int swap) {
  if (!rule || !buf) return nullptr;
  buf = QNTP_char255_write(rule->name ? rule->name : "", -1, buf);
  if (!buf) return nullptr;
  buf = QNTP_char255_write(rule->type ? rule->type : "", -1, buf);
  if (!buf) return nullptr;
  buf = qn::io::put_u32(buf, rule->match_len, swap);
  if (rule->match_len) std::memcpy(buf, rule->match, rule->match_len);
  buf += rule->match_len;
  buf = qn::io::put_u32(buf, rule->replace_len, swap);
  if (rule->replace_len) std::memcpy(buf, rule->replace, rule->replace_len);
  return buf + rule->replace_len;
}

int64_t QNTP_nrule_read(FILE *file, QNTP_nrule **out, int swap) {
  if (!out) return 0;
  *out = nullptr;
  if (!file) return 0;
  return read_rule(file, out, swap, stream_end(file));
}

}  // extern "C"

namespace {

int64_t read_rule(FILE *file, QNTP_nrule **out, int swap, int64_t end) {
  *out = nullptr;
  char text[256];
  int32_t len = 0;
  QNTP_nrule *rule = QNTP_nrule_new();
  if (!rule) return 0;
  int64_t used = 0;
  bool ok = true;
  for (int part = 0; ok && part < 2; ++part) {
    int32_t got = QNTP_char255_read(file, text, &len);
    if (got != 1 + len) {
      ok = false;
      break;
    }
    used += got;
    char *copy = QNTP_nrules_strdup(text, len);
    if (!copy) ok = false;
    (part == 0 ? rule->name : rule->type) = copy;
  }
  for (int part = 0; ok && part < 2; ++part) {
    uint32_t n = 0;
    if (!qn::io::read_u32(file, &n, swap)) {
      ok = false;
      break;
    }
    used += 4;
    int64_t left = left_before(file, end);
    if (left >= 0 && n > left) {
      ok = false;
      break;
    }
    char *list = nullptr;
    if (n > 0) {
      list = static_cast<char *>(QNTP_malloc(n));
      if (!list || std::fread(list, 1, n, file) != n) {
        QNTP_free(list);
        ok = false;
        break;
      }
    }
    int32_t coms = 0, lo = 0, hi = 0;
    if (!check_list(list, n, &coms, &lo, &hi)) {
      QNTP_free(list);
      ok = false;
      break;
    }
    used += n;
    if (part == 0) {
      rule->match = list;
      rule->match_len = n;
    } else {
      rule->replace = list;
      rule->replace_len = n;
    }
  }
  if (!ok) {
    QNTP_nrule_delete(rule);
    return 0;
  }
  *out = rule;
  return used;
}

}  // namespace

extern "C" {

QNTP_nrules *QNTP_nrules_read(FILE *file, int swap) {
  if (!file) return nullptr;
  uint32_t h[8];
  for (uint32_t &v : h)
    if (!qn::io::read_u32(file, &v, swap)) return nullptr;
  const int64_t end = stream_end(file);
  int64_t left = left_before(file, end);
  if (left < 0) left = INT64_MAX;
  // Each regex, ordering, group and hrule takes stored bytes of its own: counts beyond what is
  // left cannot be true, and must not size anything.
  for (int i = 0; i < 6; ++i)
    if (h[i] > INT32_MAX) return nullptr;
  if (h[0] > left / 4 || h[1] > left || h[2] > left / 8 || h[3] > left / 4 || h[4] > left / 8)
    return nullptr;
  int32_t min_off = static_cast<int32_t>(h[6]);
  int32_t max_off = static_cast<int32_t>(h[7]);
  if (min_off > 0 || max_off < 0) return nullptr;
  QNTP_nrules *rs = QNTP_nrules_newcustom(
      static_cast<int32_t>(h[0]), static_cast<int32_t>(h[1]), static_cast<int32_t>(h[2]),
      static_cast<int32_t>(h[3]), static_cast<int32_t>(h[4]), static_cast<int32_t>(h[5]),
      min_off, max_off, 0);
  if (!rs) return nullptr;
  if (!read_body(file, rs, h, swap, end)) {
    QNTP_nrules_delete(rs);
    return nullptr;
  }
  return rs;
}

QNTP_nrules *QNTPPy_nrules_load(const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_nrules *rs = QNTP_nrules_read(f, 0);
  std::fclose(f);
  return rs;
}

uint64_t QNTPPy_nrules_write(QNTP_nrules *rs, QNTPPy_holder *holder) {
  if (!rs) return 0;
  int64_t size = stored_size(rs);
  if (!holder) return static_cast<uint64_t>(size);
  if (size == 0 || !holder->buffer || holder->size < static_cast<uint64_t>(size)) return 0;
  write_all(rs, holder->buffer, 0);
  return 0;
}

// --- registry ---------------------------------------------------------------------------

void *QNTP_tpobj_nrules_load(QNTP_tpdb *db, int64_t offset) {
  if (!db) return nullptr;
  uint32_t length = QNTP_read_int(db, offset);
  // The payload is read whole and decoded from memory, so that no part of the reader can pass
  // the object's end.
  char *payload = QNTP_tpdb_read_payload(db, length);
  QNTP_nrules *rs = nullptr;
  if (payload && length > 0) {
    FILE *mem = fmemopen(payload, length, "rb");
    if (mem) {
      rs = QNTP_nrules_read(mem, db->swap);
      std::fclose(mem);
    }
  }
  QNTP_free(payload);
  if (!rs) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                 "TPOBJ_NRULES");
  return rs;
}

void QNTP_tpobj_nrules_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_nrules_delete(void *object) {
  QNTP_nrules_delete(static_cast<QNTP_nrules *>(object));
}

int64_t QNTP_tpobj_nrules_write(void *object, void *buffer, int swap) {
  QNTP_nrules *rs = static_cast<QNTP_nrules *>(object);
  if (!rs) return 0;
  int64_t size = stored_size(rs);
  if (!buffer || size == 0) return size;
  write_all(rs, static_cast<char *>(buffer), swap);
  return 1;
}

}  // extern "C"
