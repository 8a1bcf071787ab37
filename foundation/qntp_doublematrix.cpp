// The matrix record: construction, shape, element access, blocks, transposition and the
// argument tests that every safe form of the library runs.
#include "foundation/qntp_doublematrix.h"

#include <cstring>

#include "foundation/qntp_doublevector.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_doublematrix_internal.h"

namespace {

// The limit is found by dividing the byte maximum, so a huge count is refused before it is ever
// multiplied by the element size. A count of 0 still gives an array record, which lets empty
// matrices have storage.
QNTP_doublearray *new_storage(int64_t count) {
  if (count < 0 || count > static_cast<int64_t>(QNTP_ARRAY_MAX_BYTES / sizeof(double))) return nullptr;
  QNTP_doublearray *a = QNTP_array_new(8, 64, sizeof(double), 0);
  if (!a) return nullptr;
  if (count > 0 && !QNTP_array_resize(a, count)) {
    QNTP_array_delete(a);
    return nullptr;
  }
  return a;
}

// Brings the storage to count items, all 0.0. A cleared array may keep its old buffer (and the
// values in it), so the zeroing is explicit.
int zero_storage(QNTP_doublearray *a, int64_t count) {
  if (!a || count < 0 || count > static_cast<int64_t>(QNTP_ARRAY_MAX_BYTES / sizeof(double))) return 0;
  // When the count already fits, the buffer is kept and only zeroed, so going from 2 x 6 to 3 x 4
  // needs no new memory.
  if (static_cast<int64_t>(a->count) != count) {
    QNTP_array_clear(a);
    if (count > 0 && !QNTP_array_resize(a, count)) return 0;
  }
  if (a->count > 0 && a->data) std::memset(a->data, 0, static_cast<size_t>(a->count) * sizeof(double));
  return 1;
}

}  // namespace

extern "C" {

// Passes only a matrix that has elements and whose storage count matches its shape. A 0 x 5 matrix
// fails, although QNTP_doublematrix_new can make one.
int _QNTP_doublematrix_checkmem(const QNTP_doublematrix *m) {
  if (!m || !m->elements || m->rows < 0 || m->cols < 0) return 0;
  int64_t n = static_cast<int64_t>(m->rows) * m->cols;
  return n != 0 && static_cast<int64_t>(m->elements->count) == n && m->elements->data != nullptr;
}

int _QNTP_doublematrix_checkisvec(const QNTP_doublematrix *m) {
  return m && QNTP_doublematrix_get_shape_type(m) != QNTP_DOUBLEMATRIX_SHAPE_GENERAL;
}

int _QNTP_doublematrix_checksamedim(const QNTP_doublematrix *a, const QNTP_doublematrix *b) {
  return a && b && a->rows == b->rows && a->cols == b->cols;
}

// Tests the position against the recorded shape only. The element accessors pair it with
// qn_mat_storage_ok before they touch the data.
int _QNTP_doublematrix_checkinmat(const QNTP_doublematrix *m, int32_t r, int32_t c) {
  return m && r >= 0 && r < m->rows && c >= 0 && c < m->cols;
}

// Tests the index against the storage count and not the shape, so the vector accessors check for a
// single row or column first.
int _QNTP_doublematrix_checkinvec(const QNTP_doublematrix *v, int64_t i) {
  return v && v->elements && i >= 0 && i < static_cast<int64_t>(v->elements->count);
}

// Compares each item above the diagonal with its mirror below, exactly and without tolerance. The
// diagonal is not looked at, so a NaN there does not matter. A 0 x 0 matrix is symmetric whatever
// its storage.
int _QNTP_doublematrix_checkissymmetric(const QNTP_doublematrix *m) {
  if (!m || m->rows != m->cols) return 0;
  if (m->rows == 0) return 1;
  if (!qn_mat_storage_ok(m)) return 0;
  const double *d = qn_mat_data(m);
  const int64_t n = m->cols;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i + 1; j < n; ++j)
      if (!(d[i * n + j] == d[j * n + i])) return 0;  // a NaN never equals
  return 1;
}

QNTP_doublematrix *QNTP_doublematrix_new(int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0) return nullptr;
  QNTP_doublematrix *m = static_cast<QNTP_doublematrix *>(QNTP_malloc(sizeof(QNTP_doublematrix)));
  if (!m) return nullptr;
  // The product is taken in 64 bits: 50000 x 50000 is 2500000000, more than an int32_t holds.
  m->elements = new_storage(static_cast<int64_t>(rows) * cols);
  if (!m->elements) {
    QNTP_free(m);
    return nullptr;
  }
  m->rows = rows;
  m->cols = cols;
  return m;
}

// Only the diagonal is written, so this relies on a new matrix starting out as zeros.
QNTP_doublematrix *QNTP_doublematrix_new_identity(int32_t n) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(n, n);
  if (!m) return nullptr;
  double *d = qn_mat_data(m);
  for (int64_t i = 0; i < n; ++i) d[i * n + i] = 1.0;
  return m;
}

QNTP_doublevector *QNTP_doublevector_new_row(int32_t n) { return QNTP_doublematrix_new(1, n); }

QNTP_doublevector *QNTP_doublevector_new_column(int32_t n) { return QNTP_doublematrix_new(n, 1); }

void QNTP_doublematrix_delete(QNTP_doublematrix *m) {
  if (!m) return;
  QNTP_array_delete(m->elements);
  QNTP_free(m);
}

void QNTP_doublevector_delete(QNTP_doublevector *v) { QNTP_doublematrix_delete(v); }

// The wrapper borrows the array as a column and does not own it. Release it with
// QNTP_doublevector_arraywrapper_delete; QNTP_doublevector_delete would delete the caller's array
// as well. The row count is taken once, so items added to the array later do not change the
// vector's shape.
QNTP_doublevector *QNTP_doublevector_arraywrapper_new(QNTP_doublearray *array) {
  if (!array || array->count > INT32_MAX) return nullptr;
  QNTP_doublevector *v = static_cast<QNTP_doublevector *>(QNTP_malloc(sizeof(QNTP_doublevector)));
  if (!v) return nullptr;
  v->rows = static_cast<int32_t>(array->count);
  v->cols = 1;
  v->elements = array;
  return v;
}

void QNTP_doublevector_arraywrapper_delete(QNTP_doublevector *v) { QNTP_free(v); }

// Old values are not carried over: each element is 0.0 afterwards, even when the matrix grows. The
// new shape is recorded only once the storage has succeeded.
int QNTP_doublematrix_resize(QNTP_doublematrix *m, int32_t rows, int32_t cols) {
  if (!m || rows < 0 || cols < 0) return 0;
  if (!m->elements) {
    m->elements = new_storage(0);
    if (!m->elements) return 0;
  }
  if (!zero_storage(m->elements, static_cast<int64_t>(rows) * cols)) return 0;
  m->rows = rows;
  m->cols = cols;
  return 1;
}

// Keeps the orientation, but a scalar is taken as a row: a 5 x 1 column resized to 1 and then to 4
// ends up 1 x 4. A vector resized to 0 becomes empty, and this function then refuses to resize it
// again.
int QNTP_doublevector_resize(QNTP_doublevector *v, int32_t n) {
  switch (QNTP_doublematrix_get_shape_type(v)) {
    case QNTP_DOUBLEMATRIX_SHAPE_SCALAR:
    case QNTP_DOUBLEMATRIX_SHAPE_ROW:
      return QNTP_doublematrix_resize(v, 1, n);
    case QNTP_DOUBLEMATRIX_SHAPE_COLUMN:
      return QNTP_doublematrix_resize(v, n, 1);
    default:
      return 0;
  }
}

void QNTP_doublematrix_clear(QNTP_doublematrix *m) {
  if (!m) return;
  // Resizing to the present shape is what zeroes the elements; the shape itself stays.
  QNTP_doublematrix_resize(m, m->rows, m->cols);
}

void QNTP_doublevector_clear(QNTP_doublevector *v) { QNTP_doublematrix_clear(v); }

void QNTP_doublematrix_fill(QNTP_doublematrix *m, double x) {
  if (!m || !m->elements || !m->elements->data) return;
  double *d = static_cast<double *>(m->elements->data);
  const int64_t n = m->elements->count;
  for (int64_t i = 0; i < n; ++i) d[i] = x;
}

// The order of the tests decides the overlapping cases: 0 x 0 is empty rather than square, and 1 x
// 1 is scalar rather than square, row or column.
int QNTP_doublematrix_get_shape_type(const QNTP_doublematrix *m) {
  if (!m || m->cols == 0 || m->rows == 0) return QNTP_DOUBLEMATRIX_SHAPE_EMPTY;
  if (m->rows == 1 && m->cols == 1) return QNTP_DOUBLEMATRIX_SHAPE_SCALAR;
  if (m->rows == m->cols) return QNTP_DOUBLEMATRIX_SHAPE_SQUARE;
  if (m->rows == 1) return QNTP_DOUBLEMATRIX_SHAPE_ROW;
  if (m->cols == 1) return QNTP_DOUBLEMATRIX_SHAPE_COLUMN;
  return QNTP_DOUBLEMATRIX_SHAPE_GENERAL;
}

int QNTP_doublematrix_is_square(const QNTP_doublematrix *m) { return !m || m->rows == m->cols; }

int32_t QNTP_doublematrix_m(const QNTP_doublematrix *m) { return m ? m->rows : 0; }

int32_t QNTP_doublematrix_n(const QNTP_doublematrix *m) { return m ? m->cols : 0; }

// Counts the stored items rather than multiplying the shape.
int32_t QNTP_doublematrix_numel(const QNTP_doublematrix *m) {
  return m && m->elements ? static_cast<int32_t>(m->elements->count) : 0;
}

QNTP_doublearray *QNTP_doublematrix_getarray(const QNTP_doublematrix *m) {
  return m ? m->elements : nullptr;
}

double *QNTP_doublematrix_getptr(const QNTP_doublematrix *m) {
  return m && m->elements ? static_cast<double *>(m->elements->data) : nullptr;
}

// Rows lie one after another, so row 2 of a 3 x 4 matrix starts at item 8. The row number is not
// checked; the caller must keep it in range.
double *QNTP_doublematrix_get_row_ptr(const QNTP_doublematrix *m, int32_t r) {
  double *d = QNTP_doublematrix_getptr(m);
  return d ? d + static_cast<int64_t>(r) * m->cols : nullptr;
}

// A 0.0 may be a stored value or mean that the position or storage was refused; callers who need
// to tell them apart must test first.
double QNTP_doublematrix_get(const QNTP_doublematrix *m, int32_t r, int32_t c) {
  if (!_QNTP_doublematrix_checkinmat(m, r, c) || !qn_mat_storage_ok(m)) return 0.0;
  return qn_mat_data(m)[static_cast<int64_t>(r) * m->cols + c];
}

int QNTP_doublematrix_set(QNTP_doublematrix *m, int32_t r, int32_t c, double x) {
  if (!_QNTP_doublematrix_checkinmat(m, r, c) || !qn_mat_storage_ok(m)) return 0;
  qn_mat_data(m)[static_cast<int64_t>(r) * m->cols + c] = x;
  return 1;
}

// One index serves rows and columns alike, because either kind of vector is stored as one unbroken
// run.
double QNTP_doublevector_get(const QNTP_doublevector *v, int64_t i) {
  if (!v || (v->rows != 1 && v->cols != 1) || !_QNTP_doublematrix_checkinvec(v, i)) return 0.0;
  return qn_mat_data(v)[i];
}

int QNTP_doublevector_set(QNTP_doublevector *v, int64_t i, double x) {
  if (!v || (v->rows != 1 && v->cols != 1) || !_QNTP_doublematrix_checkinvec(v, i)) return 0;
  qn_mat_data(v)[i] = x;
  return 1;
}

// Fills the first row of dst, up to the narrower of the two widths, and leaves its other items
// alone. A row number outside m writes zeros instead of failing.
void QNTP_doublematrix_get_row(const QNTP_doublematrix *m, int32_t r, QNTP_doublematrix *dst) {
  if (!m || m->cols < 1 || !dst || dst->rows < 1 || !qn_mat_storage_ok(dst)) return;
  const bool in = r >= 0 && r < m->rows && qn_mat_storage_ok(m);
  const int64_t n = m->cols < dst->cols ? m->cols : dst->cols;
  const double *s = in ? qn_mat_data(m) + static_cast<int64_t>(r) * m->cols : nullptr;
  double *d = qn_mat_data(dst);
  // Equal pointers mean row 0 is being copied onto itself, so there is nothing to do.
  if (s == d) return;
  for (int64_t c = 0; c < n; ++c) d[c] = in ? s[c] : 0.0;
}

// Writes down the first column of dst, each side stepping by its own width: column 1 of a 3 x 4
// matrix is read from items 1, 5 and 9. A column outside m gives zeros.
void QNTP_doublematrix_get_column(const QNTP_doublematrix *m, int32_t c, QNTP_doublematrix *dst) {
  if (!m || m->rows < 1 || !dst || dst->cols < 1 || !qn_mat_storage_ok(dst)) return;
  const bool in = c >= 0 && c < m->cols && qn_mat_storage_ok(m);
  const int64_t n = m->rows < dst->rows ? m->rows : dst->rows;
  const double *s = in ? qn_mat_data(m) : nullptr;
  double *d = qn_mat_data(dst);
  for (int64_t r = 0; r < n; ++r) d[r * dst->cols] = in ? s[r * m->cols + c] : 0.0;
}

int QNTP_doublematrix_sub_doublematrix(const QNTP_doublematrix *src, int32_t r0, int32_t nr,
                                       int32_t c0, int32_t nc, QNTP_doublematrix *dst) {
  if (!src || !dst) return 0;
  // The sums are taken in 64 bits so that a large start plus a large count cannot wrap round and
  // pass the test.
  if (static_cast<int64_t>(r0) + nr > src->rows || static_cast<int64_t>(c0) + nc > src->cols ||
      dst->rows < nr || dst->cols < nc)
    return 0;
  if (nr < 0 || nc < 1) return 1;
  if (!qn_mat_storage_ok(src) || !qn_mat_storage_ok(dst)) return 0;
  const double *s = qn_mat_data(src);
  double *d = qn_mat_data(dst);
  if (s == d && r0 == 0 && c0 == 0 && src->cols == dst->cols) return 1;
  // A negative start is allowed and pads with zeros: with r0 = -1 and nr = 2, the first row
  // written is zeros and the second is source row 0. Items of dst outside the block keep their
  // values.
  for (int64_t i = 0; i < nr; ++i) {
    const int64_t sr = r0 + i;
    for (int64_t j = 0; j < nc; ++j) {
      const int64_t sc = c0 + j;
      // Only the left and upper edges can be crossed here; the others were tested above.
      d[i * dst->cols + j] = (sr < 0 || sc < 0) ? 0.0 : s[sr * src->cols + sc];
    }
  }
  return 1;
}

// dst may be larger than src, since the block copy steps by each matrix's own width; a smaller dst
// is refused.
int QNTP_doublematrix_copy_content(const QNTP_doublematrix *src, QNTP_doublematrix *dst) {
  if (!src) return 0;
  return QNTP_doublematrix_sub_doublematrix(src, 0, src->rows, 0, src->cols, dst);
}

// Copies the items as one flat run with no tests. Both matrices must have valid storage, dst must
// have room for it all, and the widths must match for items to keep their positions.
int QNTP_doublematrix_copy_content_unsafe(const QNTP_doublematrix *src, QNTP_doublematrix *dst) {
  const double *s = qn_mat_data(src);
  double *d = qn_mat_data(dst);
  if (s != d) std::memmove(d, s, static_cast<size_t>(QNTP_doublematrix_numel(src)) * sizeof(double));
  return 1;
}

int QNTP_doublematrix_copy_row(const QNTP_doublematrix *src, int32_t r, QNTP_doublematrix *dst,
                               int32_t r2) {
  if (!src || !dst || r < 0 || r >= src->rows || r2 < 0 || r2 >= dst->rows || src->cols > dst->cols)
    return 0;
  if (!qn_mat_storage_ok(src) || !qn_mat_storage_ok(dst)) return 0;
  // memmove allows the two rows to overlap, as when a row is copied onto itself. Columns of dst
  // beyond the source width are untouched.
  std::memmove(qn_mat_data(dst) + static_cast<int64_t>(r2) * dst->cols,
               qn_mat_data(src) + static_cast<int64_t>(r) * src->cols,
               static_cast<size_t>(src->cols) * sizeof(double));
  return 1;
}

int QNTP_doublematrix_get_column_byidxs(const QNTP_doublematrix *src, const QNTP_intarray *idx,
                                        QNTP_doublematrix *dst) {
  if (!src || !idx || !dst) return 0;
  const int64_t k = idx->count;
  const int32_t *ix = static_cast<const int32_t *>(idx->data);
  if (k > 0 && !ix) return 0;
  if (dst->cols < k || dst->rows < src->rows) return 0;
  // All indices are tested before anything is written, so a refusal leaves dst as it was. With 3
  // source columns, the indices 2, -1, 3 give column 2 and two columns of zeros, while a 4 refuses
  // the call.
  for (int64_t j = 0; j < k; ++j)
    if (ix[j] > src->cols) return 0;
  if (k == 0) return 1;
  if (!qn_mat_storage_ok(src) || !qn_mat_storage_ok(dst)) return 0;
  const double *s = qn_mat_data(src);
  double *d = qn_mat_data(dst);
  for (int64_t j = 0; j < k; ++j) {
    const int64_t c = ix[j];
    const bool in = c >= 0 && c < src->cols;  // cols(src) itself names a column of zeros
    for (int64_t r = 0; r < src->rows; ++r) d[r * dst->cols + j] = in ? s[r * src->cols + c] : 0.0;
  }
  return 1;
}

int QNTP_doublematrix_transpose(QNTP_doublematrix *src, QNTP_doublematrix *dst) {
  if (!_QNTP_doublematrix_checkmem(src) || !_QNTP_doublematrix_checkmem(dst)) return 0;
  const bool same = src == dst;
  // In place, a vector or square matrix skips the shape test, which a 1 x 5 row would fail against
  // itself. A general matrix in place always fails it, so only the unsafe form transposes one.
  if (!same || QNTP_doublematrix_get_shape_type(src) == QNTP_DOUBLEMATRIX_SHAPE_GENERAL) {
    if (src->rows != dst->cols || src->cols != dst->rows) return 0;
  }
  // Two records over one storage cannot be transposed into each other element by element.
  if (!same && qn_mat_overlap(src, dst)) return 0;
  return QNTP_doublematrix_transpose_unsafe(src, dst);
}

// Trusts the caller for shape and storage. In place it also updates the recorded shape; with a
// separate dst it writes only the items, so dst must already be n x m and must not share storage
// with src.
int QNTP_doublematrix_transpose_unsafe(QNTP_doublematrix *src, QNTP_doublematrix *dst) {
  const int64_t m = src->rows, n = src->cols;
  double *s = qn_mat_data(src);
  if (src == dst) {
    if (m == 1 || n == 1) {
      // A vector's items are already in the order of its transpose.
      dst->rows = static_cast<int32_t>(n);
      dst->cols = static_cast<int32_t>(m);
      return 1;
    }
    if (m == n) {
      // Starting j at i + 1 swaps each pair once; covering the whole square would swap every pair
      // back again.
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j) {
          const double a = s[i * n + j], b = s[j * n + i];
          s[i * n + j] = b;
          s[j * n + i] = a;
        }
      return 1;
    }
    // A general matrix in place: go through a copy rather than scramble it.
    double *tmp = static_cast<double *>(QNTP_malloc(static_cast<size_t>(m * n) * sizeof(double)));
    if (!tmp) return 0;
    std::memcpy(tmp, s, static_cast<size_t>(m * n) * sizeof(double));
    // Item (r, c) moves from r * n + c to c * m + r: in a 2 x 3 matrix, item (1, 0) goes from 3 to
    // 1.
    for (int64_t r = 0; r < m; ++r)
      for (int64_t c = 0; c < n; ++c) s[c * m + r] = tmp[r * n + c];
    QNTP_free(tmp);
    dst->rows = static_cast<int32_t>(n);
    dst->cols = static_cast<int32_t>(m);
    return 1;
  }
  double *d = qn_mat_data(dst);
  // Tiles keep both the reads and the writes within a few cache lines.
  const int64_t T = 32;
  for (int64_t r0 = 0; r0 < m; r0 += T) {
    // The last tile is cut short at the edge, so 70 rows are done as 0 to 31, 32 to 63 and 64 to
    // 69.
    const int64_t r1 = r0 + T < m ? r0 + T : m;
    for (int64_t c0 = 0; c0 < n; c0 += T) {
      const int64_t c1 = c0 + T < n ? c0 + T : n;
      for (int64_t r = r0; r < r1; ++r)
        for (int64_t c = c0; c < c1; ++c) d[c * m + r] = s[r * n + c];
    }
  }
  return 1;
}

}  // extern "C"
