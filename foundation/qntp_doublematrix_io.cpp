// Matrix files: text tables, NPY array files and the packed record that data files embed. Every reader measures what the file holds
// before it trusts a size taken from it, so a damaged file gives NULL, never a huge allocation
// or a read past the end.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "foundation/qntp_char.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublematrix_internal.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"

namespace {

const int64_t kMaxItems = static_cast<int64_t>(QNTP_ARRAY_MAX_BYTES / sizeof(double));
const int kLineBuffer = 30000;
const char kNpyMagic[6] = {'\x93', 'N', 'U', 'M', 'P', 'Y'};

// A matrix header over a finished storage array.
QNTP_doublematrix *wrap(QNTP_doublearray *a, int64_t rows, int64_t cols) {
  QNTP_doublematrix *m = static_cast<QNTP_doublematrix *>(QNTP_malloc(sizeof(QNTP_doublematrix)));
  if (!m) {
    QNTP_array_delete(a);
    return nullptr;
  }
  m->rows = static_cast<int32_t>(rows);
  m->cols = static_cast<int32_t>(cols);
  m->elements = a;
  return m;
}

// Reads n doubles from f into a new array. A seekable file must hold them all before anything
// is allocated; an unseekable one is read in bounded pieces, so a false count costs at most one
// piece beyond what the stream really holds.
QNTP_doublearray *read_doubles(FILE *f, int64_t n, int swap) {
  if (n < 0 || n > kMaxItems) return nullptr;
  const int64_t left = QNTP_file_bytes_left(f);
  if (left >= 0 && n * 8 > left) return nullptr;
  QNTP_doublearray *a = QNTP_array_new(8, 64, sizeof(double), 0);
  if (!a) return nullptr;
  const int64_t piece = left >= 0 ? n : (1 << 16);
  int64_t done = 0;
  while (done < n) {
    const int64_t k = n - done < piece ? n - done : piece;
    if (!QNTP_array_resize(a, done + k)) break;
    double *d = static_cast<double *>(a->data) + done;
    if (QNTP_double_read(f, d, static_cast<int32_t>(k), swap) != k) break;
    done += k;
  }
  if (done != n) {
    QNTP_array_delete(a);
    return nullptr;
  }
  return a;
}

// ---- NPY header text ----

bool is_quote(char c) { return c == '\'' || c == '"'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The quoted text starting at s[i] (a quote character); its end (after the closing quote) in
// *end. False when the text is not closed.
bool quoted(const char *s, size_t n, size_t i, size_t *from, size_t *to, size_t *end) {
  const char q = s[i];
  size_t j = i + 1;
  while (j < n && s[j] != q) j += (s[j] == '\\' && j + 1 < n) ? 2 : 1;
  if (j >= n) return false;
  *from = i + 1;
  *to = j;
  *end = j + 1;
  return true;
}

size_t next_quote(const char *s, size_t n, size_t i) {
  while (i < n && !is_quote(s[i])) ++i;
  return i;
}

size_t skip_colon(const char *s, size_t n, size_t i) {
  while (i < n && is_space(s[i])) ++i;
  if (i < n && s[i] == ':') ++i;
  while (i < n && is_space(s[i])) ++i;
  return i;
}

struct NpyHeader {
  bool has_descr = false, has_order = false, has_shape = false;
  std::string_view descr, order, shape;
};

// Scans from quoted key to quoted key; an unknown key ends the scan.
void scan_header(const char *s, size_t n, NpyHeader *h) {
  size_t i = next_quote(s, n, 0);
  while (i < n) {
    size_t kf, kt, end;
    if (!quoted(s, n, i, &kf, &kt, &end)) return;
    const std::string_view key(s + kf, kt - kf);
    i = end;
    if (key == "descr") {
      i = next_quote(s, n, i);
      size_t vf, vt;
      if (i >= n || !quoted(s, n, i, &vf, &vt, &end)) return;
      h->descr = std::string_view(s + vf, vt - vf);
      h->has_descr = true;
      i = end;
    } else if (key == "fortran_order") {
      i = skip_colon(s, n, i);
      const size_t vf = i;
      while (i < n && !is_space(s[i])) ++i;
      size_t vt = i;
      if (vt > vf && s[vt - 1] == ',') --vt;
      h->order = std::string_view(s + vf, vt - vf);
      h->has_order = true;
    } else if (key == "shape") {
      i = skip_colon(s, n, i);
      if (i >= n || s[i] != '(') return;
      const size_t vf = i + 1;
      size_t vt = vf;
      while (vt < n && s[vt] != ')') ++vt;
      if (vt >= n) return;
      h->shape = std::string_view(s + vf, vt - vf);
      h->has_shape = true;
      i = vt + 1;
    } else {
      return;
    }
    i = next_quote(s, n, i);
  }
}

// Decimal numbers separated by white space and single commas; an empty text is the one number
// 0. Returns the count of numbers (at most 3 are kept), or -1 for a malformed text or a number
// beyond the 32-bit range.
int shape_numbers(std::string_view t, int64_t out[3]) {
  if (t.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    out[0] = 0;
    return 1;
  }
  size_t i = 0;
  int count = 0;
  for (;;) {
    while (i < t.size() && is_space(t[i])) ++i;
    if (i >= t.size()) break;
    if (t[i] < '0' || t[i] > '9') return -1;
    int64_t v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      v = v * 10 + (t[i] - '0');
      if (v > INT32_MAX) return -1;
      ++i;
    }
    if (count < 3) out[count] = v;
    ++count;
    while (i < t.size() && is_space(t[i])) ++i;
    if (i < t.size() && t[i] == ',') ++i;
  }
  return count;
}

QNTP_doublematrix *read_npy(FILE *f) {
  unsigned char pre[10];
  if (std::fread(pre, 1, 10, f) != 10) return nullptr;
  if (std::memcmp(pre, kNpyMagic, 6) != 0 || pre[6] != 1) return nullptr;  // pre[7]: minor, ignored
  const size_t H = static_cast<size_t>(pre[8]) | (static_cast<size_t>(pre[9]) << 8);
  if (H == 0) return nullptr;
  char header[65536];
  if (std::fread(header, 1, H, f) != H) return nullptr;
  NpyHeader h;
  scan_header(header, H, &h);
  if (!h.has_descr || !h.has_order || !h.has_shape || h.descr != "<f8") return nullptr;
  char order[8] = {0};
  if (h.order.size() < sizeof order) std::memcpy(order, h.order.data(), h.order.size());
  const bool row_major = h.order.size() < sizeof order && QNTP_strcmp_nocase(order, "False") != 0;
  int64_t dims[3];
  if (shape_numbers(h.shape, dims) != 2) return nullptr;
  const int64_t R = dims[0], C = dims[1];
  if (R * C > kMaxItems) return nullptr;
  QNTP_doublearray *a = read_doubles(f, R * C, 0);
  if (!a) return nullptr;
  if (row_major) return wrap(a, R, C);
  // Column-major values are the C x R matrix in reading order; its transpose is the result.
  QNTP_doublematrix *t = wrap(a, C, R);
  if (!t) return nullptr;
  if (R * C == 0) {
    t->rows = static_cast<int32_t>(R);
    t->cols = static_cast<int32_t>(C);
    return t;
  }
  QNTP_doublematrix *m = QNTP_doublematrix_new(static_cast<int32_t>(R), static_cast<int32_t>(C));
  if (m && !QNTP_doublematrix_transpose(t, m)) {
    QNTP_doublematrix_delete(m);
    m = nullptr;
  }
  QNTP_doublematrix_delete(t);
  return m;
}

// ---- text tables ----

QNTP_doublematrix *read_table(FILE *f, int skip) {
  char *line = static_cast<char *>(QNTP_malloc(kLineBuffer));
  double *values = static_cast<double *>(QNTP_malloc(kLineBuffer / 2 * sizeof(double)));
  QNTP_doublearray *a = QNTP_array_new(8, 64, sizeof(double), 0);
  bool ok = line && values && a;
  for (int i = 0; ok && i < skip; ++i)
    if (!std::fgets(line, kLineBuffer, f)) break;
  int64_t rows = 0, cols = 0;
  while (ok && std::fgets(line, kLineBuffer, f)) {
    QNTP_asciireplace(line, ',', ' ');
    const int32_t len = static_cast<int32_t>(std::strlen(line));
    const int32_t fields = QNTP_strfield_len(line, len);
    if (fields <= 0) continue;
    if (fields > kLineBuffer / 2) {
      ok = false;  // more fields than a line of this buffer can hold separated
      break;
    }
    if (rows == 0) {
      cols = fields;
    } else if (fields != cols) {
      ok = false;  // a ragged table is refused whole
      break;
    }
    // Fields are separated by white space, so a line of 29999 bytes holds at most 15000.
    const int32_t got = QNTP_strfield_doubles(line, len, fields, values);
    if (got != fields || !QNTP_array_append(a, values, got)) {
      ok = false;
      break;
    }
    ++rows;
    if (rows > INT32_MAX) ok = false;
  }
  QNTP_free(line);
  QNTP_free(values);
  if (!ok || rows == 0 || cols == 0) {
    QNTP_array_delete(a);
    return nullptr;
  }
  return wrap(a, rows, cols);
}

}  // namespace

extern "C" {

QNTP_doublematrix *QNTP_doublematrix_new_fromfile_skipheader(const char *path, int skip) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "r");
  if (!f) return nullptr;
  QNTP_doublematrix *m = read_table(f, skip);
  std::fclose(f);
  return m;
}

QNTP_doublematrix *QNTP_doublematrix_new_fromfile(const char *path) {
  return QNTP_doublematrix_new_fromfile_skipheader(path, 0);
}

QNTP_doublematrix *QNTP_doublematrix_new_fromnpy(const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_doublematrix *m = read_npy(f);
  std::fclose(f);
  return m;
}

int64_t QNTP_doublematrix_read(FILE *file, QNTP_doublematrix **out, int swap) {
  if (out) *out = nullptr;
  if (!file || !out) return 0;
  int32_t head[3];
  int64_t got = QNTP_int_read(file, head, 3, swap);
  if (got != 3) return 0;
  const int64_t rows = head[0], cols = head[1], count = head[2];
  // The count must be what the shape says, and the file must hold that many values.
  if (rows < 0 || cols < 0 || count < 0 || rows * cols != count) return 0;
  QNTP_doublearray *a = read_doubles(file, count, swap);
  if (!a) return 0;
  *out = wrap(a, rows, cols);
  if (!*out) return 0;
  return got + 8 * count;
}

QNTP_doublematrix *QNTPPy_doublematrix_load(const char *path, int swap) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_doublematrix *m = nullptr;
  QNTP_doublematrix_read(f, &m, swap);
  std::fclose(f);
  return m;
}

void QNTP_doublematrix_tofile(const QNTP_doublematrix *m, const char *path, const char *fmt) {
  if (!m || !path || !qn_mat_storage_ok(m)) return;
  FILE *f = std::fopen(path, "w");
  if (!f) return;
  if (!fmt) fmt = "%.15f";
  const int64_t rows = m->rows, cols = m->cols;
  const double *d = qn_mat_data(m);
  if (rows == 0) std::fputc('\n', f);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) {
      if (c) std::fputc(' ', f);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      const int n = std::fprintf(f, fmt, d[r * cols + c]);
#pragma GCC diagnostic pop
      if (n <= 0) {
        std::fclose(f);
        return;
      }
    }
    std::fputc('\n', f);
  }
  std::fclose(f);
}

void QNTP_doublematrix_tonpyfile(const QNTP_doublematrix *m, const char *path) {
  if (!m || !path) return;
  FILE *f = std::fopen(path, "wb");
  if (!f) return;
  char header[128];
  int n = std::snprintf(header, sizeof header,
                        "{'descr': '<f8', 'fortran_order': False, 'shape': (%d, %d), }",
                        static_cast<int>(m->rows), static_cast<int>(m->cols));
  // Blanks, then the newline, until the values start on a multiple of 16 bytes.
  while ((10 + n + 1) % 16 != 0) header[n++] = ' ';
  header[n++] = '\n';
  unsigned char pre[10];
  std::memcpy(pre, kNpyMagic, 6);
  pre[6] = 1;
  pre[7] = 0;
  pre[8] = static_cast<unsigned char>(n & 0xFF);
  pre[9] = static_cast<unsigned char>((n >> 8) & 0xFF);
  std::fwrite(pre, 1, 10, f);
  std::fwrite(header, 1, static_cast<size_t>(n), f);
  const int64_t count = qn_mat_count(m);
  if (count > 0 && qn_mat_data(m))
    std::fwrite(qn_mat_data(m), sizeof(double), static_cast<size_t>(count), f);
  std::fclose(f);
}

uint32_t QNTP_doublematrix_write_sz(const QNTP_doublematrix *m) {
  return static_cast<uint32_t>(12 + 8 * qn_mat_count(m));
}

char *QNTP_doublematrix_write(const QNTP_doublematrix *m, char *buf, int swap) {
  if (!buf) return nullptr;
  const int32_t head[3] = {m ? m->rows : 0, m ? m->cols : 0,
                           static_cast<int32_t>(qn_mat_count(m))};
  buf = QNTP_int_write(head, buf, 3, swap);
  if (head[2] > 0) buf = QNTP_double_write(qn_mat_data(m), buf, head[2], swap);
  return buf;
}

}  // extern "C"
