#include "foundation/qntp_utf8_normalise.h"

#include <stddef.h>
#include <stdint.h>

namespace {

struct QNTP_unorm_record {
  uint8_t category;
  uint8_t combining;
  uint8_t bidirectional;
  uint8_t mirrored;
  uint8_t east_asian_width;
  uint8_t quick_check;
};

struct QNTP_unorm_range {
  uint32_t first;
  uint16_t count;
  uint16_t index;
};

#include "foundation/qntp_utf8_normalise_tables.inc"

// Quick-check answers, two bits per form in the record's last byte.
enum { QC_YES = 0, QC_MAYBE = 1, QC_NO = 2 };
enum { QC_SHIFT_NFD = 0, QC_SHIFT_NFKD = 2, QC_SHIFT_NFC = 4, QC_SHIFT_NFKC = 6 };

const uint32_t S_BASE = 0xAC00, L_BASE = 0x1100, V_BASE = 0x1161, T_BASE = 0x11A7;
const uint32_t L_COUNT = 19, V_COUNT = 21, T_COUNT = 28;
const uint32_t N_COUNT = V_COUNT * T_COUNT;
const uint32_t S_COUNT = L_COUNT * N_COUNT;

const uint32_t REPLACEMENT = 0xFFFD;

// A run of characters that may interact is normalised as one segment of at most this many
// characters after its starter; a longer run (never seen in real text) is cut into pieces, which
// keeps the work per character and the stack buffer bounded on hostile input.
const int MAX_RUN = 32;
const int SEGMENT_CAP = (MAX_RUN + 1) * QNTP_UNORM_MAX_DECOMP;

const QNTP_unorm_record &record_of(uint32_t cp) {
  if (cp > 0x10FFFF) return qntp_unorm_records[0];
  uint32_t block = qntp_unorm_record_index1[cp >> QNTP_UNORM_SHIFT];
  return qntp_unorm_records[qntp_unorm_record_index2[(block << QNTP_UNORM_SHIFT) +
                                                     (cp & ((1u << QNTP_UNORM_SHIFT) - 1))]];
}

uint32_t decomposition_of(uint32_t cp) {
  if (cp > 0x10FFFF) return 0;
  uint32_t block = qntp_unorm_decomp_index1[cp >> QNTP_UNORM_SHIFT];
  return qntp_unorm_decomp_index2[(block << QNTP_UNORM_SHIFT) +
                                  (cp & ((1u << QNTP_UNORM_SHIFT) - 1))];
}

// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF. A malformed
// sequence is reported with the length of its maximal ill-formed prefix, so that each one is
// replaced once and the byte after it is looked at afresh.
int decode_utf8(const uint8_t *s, int64_t n, uint32_t *cp, bool *valid) {
  uint8_t b0 = s[0];
  *valid = false;
  *cp = REPLACEMENT;
  if (b0 < 0x80) {
    *cp = b0;
    *valid = true;
    return 1;
  }
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  uint32_t value;
  if (b0 < 0xC2) {
    return 1;
  } else if (b0 < 0xE0) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  for (int i = 1; i <= need; ++i) {
    if (i >= n) return i;
    uint8_t b = s[i];
    if (b < lo || b > hi) return i;
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  *cp = value;
  *valid = true;
  return need + 1;
}

int encode_utf8(uint32_t cp, char *out) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (cp >> 18));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
}

struct Form {
  int qc_shift;
  bool compat;
  bool compose;
};

struct Segment {
  uint32_t cp[SEGMENT_CAP];
  uint8_t ccc[SEGMENT_CAP];
  int n;
};

void push(Segment *seg, uint32_t cp) {
  if (seg->n < SEGMENT_CAP) {
    seg->cp[seg->n] = cp;
    seg->ccc[seg->n] = record_of(cp).combining;
    seg->n++;
  }
}

// Mappings are applied to their own code points until none applies; the depth is that of the
// tables (a handful of levels), and the buffer bound keeps a faulty table from overrunning.
void decompose_into(Segment *seg, uint32_t cp, bool compat, int depth) {
  if (cp - S_BASE < S_COUNT) {
    uint32_t s = cp - S_BASE;
    push(seg, L_BASE + s / N_COUNT);
    push(seg, V_BASE + (s % N_COUNT) / T_COUNT);
    if (s % T_COUNT != 0) push(seg, T_BASE + s % T_COUNT);
    return;
  }
  uint32_t pos = decomposition_of(cp);
  if (pos != 0 && pos < QNTP_UNORM_DECOMP_WORDS && depth < 8) {
    uint32_t header = qntp_unorm_decomp_data[pos];
    uint32_t count = header >> 8;
    bool canonical = (header & 0xFF) == 0;
    if ((canonical || compat) && pos + count < QNTP_UNORM_DECOMP_WORDS) {
      for (uint32_t i = 1; i <= count; ++i)
        decompose_into(seg, qntp_unorm_decomp_data[pos + i], compat, depth + 1);
      return;
    }
  }
  push(seg, cp);
}

// Canonical order: a stable sort of each run of marks by combining class; a mark never moves
// across a character of class 0.
void canonical_order(Segment *seg) {
  for (int i = 1; i < seg->n; ++i) {
    uint8_t cc = seg->ccc[i];
    if (cc == 0) continue;
    uint32_t cp = seg->cp[i];
    int j = i;
    while (j > 0 && seg->ccc[j - 1] > cc) {
      seg->cp[j] = seg->cp[j - 1];
      seg->ccc[j] = seg->ccc[j - 1];
      --j;
    }
    seg->cp[j] = cp;
    seg->ccc[j] = cc;
  }
}

int find_range(const QNTP_unorm_range *ranges, int count, uint32_t cp) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (cp < ranges[mid].first) {
      hi = mid - 1;
    } else if (cp >= ranges[mid].first + ranges[mid].count) {
      lo = mid + 1;
    } else {
      return ranges[mid].index + (int)(cp - ranges[mid].first);
    }
  }
  return -1;
}

// The primary composite of a starter and a following character, or 0.
uint32_t compose_pair(uint32_t a, uint32_t b) {
  if (a - L_BASE < L_COUNT && b - V_BASE < V_COUNT)
    return S_BASE + ((a - L_BASE) * V_COUNT + (b - V_BASE)) * T_COUNT;
  if (a - S_BASE < S_COUNT && (a - S_BASE) % T_COUNT == 0 && b - (T_BASE + 1) < T_COUNT - 1)
    return a + (b - T_BASE);
  int first = find_range(qntp_unorm_first_ranges, QNTP_UNORM_FIRST_RANGES, a);
  if (first < 0) return 0;
  int last = find_range(qntp_unorm_last_ranges, QNTP_UNORM_LAST_RANGES, b);
  if (last < 0) return 0;
  uint32_t index = (uint32_t)first * QNTP_UNORM_LAST_COUNT + (uint32_t)last;
  uint32_t block = qntp_unorm_pair_index1[index >> 2];
  return qntp_unorm_pair_index2[block * 4 + (index & 3)];
}

// Canonical composition: each character that is not blocked from the last starter (nothing
// between them of class 0 or of a class at or above its own) joins it when the pair composes.
void compose(Segment *seg) {
  if (seg->n == 0) return;
  int starter = seg->ccc[0] == 0 ? 0 : -1;
  int last_class = seg->ccc[0] == 0 ? 0 : 256;
  int out = 1;
  for (int i = 1; i < seg->n; ++i) {
    uint32_t cp = seg->cp[i];
    int cc = seg->ccc[i];
    if (starter >= 0 && (last_class < cc || last_class == 0)) {
      uint32_t composite = compose_pair(seg->cp[starter], cp);
      if (composite != 0) {
        seg->cp[starter] = composite;
        seg->ccc[starter] = record_of(composite).combining;
        continue;
      }
    }
    if (cc == 0) starter = out;
    last_class = cc;
    seg->cp[out] = cp;
    seg->ccc[out] = (uint8_t)cc;
    ++out;
  }
  seg->n = out;
}

struct Writer {
  QNTP_dystr *out;
  int64_t written;
  bool failed;

  bool append(const char *bytes, int64_t n) {
    if (failed) return false;
    if (n <= 0) return true;
    if (written + n > INT32_MAX || !QNTP_dystr_append(out, bytes, n)) {
      failed = true;
      return false;
    }
    written += n;
    return true;
  }
};

// A boundary character starts a fresh segment: nothing before it reorders past it or composes
// with it, so the text before it is settled.
inline bool is_boundary(const QNTP_unorm_record &r, int qc_shift) {
  return r.combining == 0 && ((r.quick_check >> qc_shift) & 3) == QC_YES;
}

int32_t normalise(const char *text, QNTP_dystr *out, int32_t *length, const Form &form,
                  int complete) {
  if (out == NULL) {
    if (length != NULL) *length = 0;
    return 0;
  }
  QNTP_dystr_clear(out);
  if (length == NULL) return 0;
  if (text == NULL || *length == 0) {
    *length = 0;
    return 0;
  }
  int64_t n = *length;
  if (n < 0) {
    n = 0;
    while (text[n] != '\0' && n < INT32_MAX) ++n;
  }
  const uint8_t *in = (const uint8_t *)text;
  Writer w = {out, 0, false};

  int64_t pos = 0;
  int64_t copied = 0;    // input before this is already in out
  int64_t held = 0;      // start of the last boundary character (the held-back starter)
  int prev_class = 0;
  while (pos < n) {
    if (in[pos] < 0x80) {  // every ASCII character is a boundary in every form
      held = pos++;
      prev_class = 0;
      continue;
    }
    uint32_t cp;
    bool valid;
    int len = decode_utf8(in + pos, n - pos, &cp, &valid);
    if (!valid) {
      if (!complete) {
        w.append(text + copied, pos - copied);
        *length = (int32_t)(w.failed ? copied : pos);
        return (int32_t)w.written;
      }
      char rep[4];
      int rn = encode_utf8(REPLACEMENT, rep);
      if (!w.append(text + copied, pos - copied) || !w.append(rep, rn)) {
        *length = (int32_t)copied;
        return (int32_t)w.written;
      }
      pos += len;
      copied = held = pos;
      prev_class = 0;
      continue;
    }
    const QNTP_unorm_record &r = record_of(cp);
    if (is_boundary(r, form.qc_shift)) {
      held = pos;
      prev_class = 0;
      pos += len;
      continue;
    }
    if (((r.quick_check >> form.qc_shift) & 3) == QC_YES && r.combining >= prev_class) {
      prev_class = r.combining;
      pos += len;
      continue;
    }

    // Unstable: everything before the held-back starter is final.
    if (!w.append(text + copied, held - copied)) {
      *length = (int32_t)copied;
      return (int32_t)w.written;
    }
    copied = held;
    if (!complete) {
      *length = (int32_t)held;
      return (int32_t)w.written;
    }

    Segment seg;
    seg.n = 0;
    int64_t end = held;
    int taken = 0;
    while (end < n && taken <= MAX_RUN) {
      uint32_t c;
      bool ok;
      int l = decode_utf8(in + end, n - end, &c, &ok);
      if (!ok) break;
      if (taken > 0 && is_boundary(record_of(c), form.qc_shift)) break;
      decompose_into(&seg, c, form.compat, 0);
      end += l;
      ++taken;
    }
    if (end == held) {  // cannot happen: the character at held was decoded as valid above
      *length = (int32_t)copied;
      return (int32_t)w.written;
    }
    canonical_order(&seg);
    if (form.compose) compose(&seg);

    char bytes[SEGMENT_CAP * 4];
    int64_t nb = 0;
    for (int i = 0; i < seg.n; ++i) nb += encode_utf8(seg.cp[i], bytes + nb);
    if (!w.append(bytes, nb)) {
      *length = (int32_t)copied;
      return (int32_t)w.written;
    }
    pos = copied = held = end;
    prev_class = 0;
  }
  if (!w.append(text + copied, n - copied)) {
    *length = (int32_t)copied;
    return (int32_t)w.written;
  }
  *length = (int32_t)n;
  return (int32_t)w.written;
}

}  // namespace

extern "C" int32_t QNTP_utf8_normalise_composed(const char *text, QNTP_dystr *out,
                                                int32_t *length, int compat, int complete) {
  Form form = {compat ? QC_SHIFT_NFKC : QC_SHIFT_NFC, compat != 0, true};
  return normalise(text, out, length, form, complete);
}

extern "C" int32_t QNTP_utf8_normalise_decomposed(const char *text, QNTP_dystr *out,
                                                  int32_t *length, int compat, int complete) {
  Form form = {compat ? QC_SHIFT_NFKD : QC_SHIFT_NFD, compat != 0, false};
  return normalise(text, out, length, form, complete);
}
