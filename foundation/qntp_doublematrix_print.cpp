// Text renderings of a matrix into a dynamic string, and the bare dump of its values as
// 32-bit floats.
#include <cstdio>

#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublematrix_internal.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_floatarray.h"

namespace {

const int64_t kMaxItems = static_cast<int64_t>(QNTP_ARRAY_MAX_BYTES / sizeof(double));

// "%.15f" of any double, however long its text (a magnitude of 1e308 prints 309 digits).
int format_value(char *buf, size_t size, double x) { return std::snprintf(buf, size, "%.15f", x); }

void append_value(QNTP_dystr *s, double x) {
  // The longest finite text is a sign, 309 digits, the point and 15 decimals, 326 characters, so
  // it fits with its terminator.
  char buf[400];
  const int n = format_value(buf, sizeof buf, x);
  if (n > 0) QNTP_dystr_append(s, buf, n < static_cast<int>(sizeof buf) ? n : sizeof buf - 1);
}

}  // namespace

extern "C" {

// Appends one line per row, values parted by single blanks, after whatever s already holds. Zero
// rows add nothing; rows without columns add bare newlines.
void QNTP_doublematrix_print(const QNTP_doublematrix *m, QNTP_dystr *s) {
  if (!m || !s || !qn_mat_storage_ok(m)) return;
  const int64_t rows = m->rows, cols = m->cols;
  // Ten characters a value plus separators, with one spare row: 2 x 3 gives 32 * 3 = 96. Zero
  // columns make it negative, which skips the reservation.
  const int64_t reserve = (11 * cols - 1) * (rows + 1);
  if (reserve > 0 && reserve < kMaxItems) QNTP_dystr_extend(s, reserve);
  const double *d = qn_mat_data(m);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < cols; ++c) {
      if (c) QNTP_dystr_append(s, " ", 1);
      append_value(s, d[r * cols + c]);
    }
    QNTP_dystr_append(s, "\n", 1);
  }
}

// Nested bracketed lists, one per row: 2 x 2 gives [[a,b],[c,d]], no rows give [] and 2 x 0 gives
// [[],[]].
void QNTP_doublematrix_printl(const QNTP_doublematrix *m, QNTP_dystr *s) {
  if (!m || !s || !qn_mat_storage_ok(m)) return;
  const int64_t rows = m->rows, cols = m->cols;
  const double *d = qn_mat_data(m);
  QNTP_dystr_append(s, "[", 1);
  for (int64_t r = 0; r < rows; ++r) {
    QNTP_dystr_append(s, r ? ",[" : "[", r ? 2 : 1);
    for (int64_t c = 0; c < cols; ++c) {
      if (c) QNTP_dystr_append(s, ",", 1);
      append_value(s, d[r * cols + c]);
    }
    QNTP_dystr_append(s, "]", 1);
  }
  QNTP_dystr_append(s, "]", 1);
}

void QNTP_doublematrix_printf(const QNTP_doublematrix *m) {
  if (!m) return;
  QNTP_dystr *s = QNTP_dystr_new("", 0);
  if (!s) return;
  QNTP_doublematrix_print(m, s);
  // The text goes in as an argument, never as the format itself.
  QNTP_dump_printf("%s", QNTP_dystr_cstr(s));
  QNTP_dystr_delete(s);
}

// Writes the values in storage order with no shape, so a reader must know rows and cols. The file
// is created before the count is looked at, so an empty matrix leaves an empty file.
void QNTP_doublematrix_tobinfile(const QNTP_doublematrix *m, const char *path) {
  if (!m || !path) return;
  FILE *f = std::fopen(path, "wb");
  if (!f) return;
  const int64_t n = qn_mat_count(m);
  QNTP_floatarray *fl = QNTP_floatarray_new();
  if (fl && n > 0 && QNTP_floatarray_resize(fl, n) &&
      QNTP_floatarray_from_doublearray(fl, m->elements, n))
    std::fwrite(fl->data, sizeof(float), static_cast<size_t>(n), f);
  QNTP_floatarray_delete(fl);
  std::fclose(f);
}

}  // extern "C"
