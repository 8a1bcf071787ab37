// Dense row-major matrix of doubles, the record every numeric stage of the engine works on.
//
// Every computing operation comes twice with the same arguments: the safe form tests its
// arguments first and, on the first failed test, returns 0 (status operations), -1e9 (number
// results; +1e9 for a minimum) and changes nothing; the form ending in _unsafe tests nothing.
// Results go into matrices the caller made with the right shape; no computing operation
// allocates, resizes or frees a result. Inputs come first, then the output, then scalars.
// Sums run from 0.0 in index order, one term at a time, so results are fixed to the last bit.
#ifndef QN_FOUNDATION_QNTP_DOUBLEMATRIX_H
#define QN_FOUNDATION_QNTP_DOUBLEMATRIX_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_doublematrix {
  int32_t rows;
  int32_t cols;
  QNTP_doublearray *elements;  // rows x cols items, row by row
} QNTP_doublematrix;

// A vector is a matrix with one row or one column.
typedef QNTP_doublematrix QNTP_doublevector;

typedef enum QNTP_DOUBLEMATRIX_SHAPE {
  QNTP_DOUBLEMATRIX_SHAPE_EMPTY = 0,
  QNTP_DOUBLEMATRIX_SHAPE_SCALAR = 1,
  QNTP_DOUBLEMATRIX_SHAPE_SQUARE = 2,
  QNTP_DOUBLEMATRIX_SHAPE_ROW = 3,
  QNTP_DOUBLEMATRIX_SHAPE_COLUMN = 4,
  QNTP_DOUBLEMATRIX_SHAPE_GENERAL = 5
} QNTP_DOUBLEMATRIX_SHAPE;

// Argument tests of the safe forms; 1 when the test passes.
int _QNTP_doublematrix_checkmem(const QNTP_doublematrix *m);
int _QNTP_doublematrix_checkisvec(const QNTP_doublematrix *m);
int _QNTP_doublematrix_checksamedim(const QNTP_doublematrix *a, const QNTP_doublematrix *b);
int _QNTP_doublematrix_checkinmat(const QNTP_doublematrix *m, int32_t r, int32_t c);
int _QNTP_doublematrix_checkinvec(const QNTP_doublematrix *v, int64_t i);
int _QNTP_doublematrix_checkissymmetric(const QNTP_doublematrix *m);

// Construction; every new matrix is zero-filled.
QNTP_doublematrix *QNTP_doublematrix_new(int32_t rows, int32_t cols);
QNTP_doublematrix *QNTP_doublematrix_new_identity(int32_t n);
void QNTP_doublematrix_delete(QNTP_doublematrix *m);

// Shape and storage.
int QNTP_doublematrix_resize(QNTP_doublematrix *m, int32_t rows, int32_t cols);
void QNTP_doublematrix_clear(QNTP_doublematrix *m);
void QNTP_doublematrix_fill(QNTP_doublematrix *m, double x);
int QNTP_doublematrix_get_shape_type(const QNTP_doublematrix *m);
int QNTP_doublematrix_is_square(const QNTP_doublematrix *m);
int32_t QNTP_doublematrix_m(const QNTP_doublematrix *m);
int32_t QNTP_doublematrix_n(const QNTP_doublematrix *m);
int32_t QNTP_doublematrix_numel(const QNTP_doublematrix *m);
QNTP_doublearray *QNTP_doublematrix_getarray(const QNTP_doublematrix *m);
double *QNTP_doublematrix_getptr(const QNTP_doublematrix *m);
double *QNTP_doublematrix_get_row_ptr(const QNTP_doublematrix *m, int32_t r);

// Element access; out-of-range positions read 0.0 and are not written.
double QNTP_doublematrix_get(const QNTP_doublematrix *m, int32_t r, int32_t c);
int QNTP_doublematrix_set(QNTP_doublematrix *m, int32_t r, int32_t c, double x);

// Rows, columns and blocks.
void QNTP_doublematrix_get_row(const QNTP_doublematrix *m, int32_t r, QNTP_doublematrix *dst);
void QNTP_doublematrix_get_column(const QNTP_doublematrix *m, int32_t c, QNTP_doublematrix *dst);
int QNTP_doublematrix_sub_doublematrix(const QNTP_doublematrix *src, int32_t r0, int32_t nr,
                                       int32_t c0, int32_t nc, QNTP_doublematrix *dst);
int QNTP_doublematrix_copy_content(const QNTP_doublematrix *src, QNTP_doublematrix *dst);
int QNTP_doublematrix_copy_content_unsafe(const QNTP_doublematrix *src, QNTP_doublematrix *dst);
int QNTP_doublematrix_copy_row(const QNTP_doublematrix *src, int32_t r, QNTP_doublematrix *dst,
                               int32_t r2);
int QNTP_doublematrix_get_column_byidxs(const QNTP_doublematrix *src, const QNTP_intarray *idx,
                                        QNTP_doublematrix *dst);

// Transposition; src and dst may be the same matrix when it is square or a vector.
int QNTP_doublematrix_transpose(QNTP_doublematrix *src, QNTP_doublematrix *dst);
int QNTP_doublematrix_transpose_unsafe(QNTP_doublematrix *src, QNTP_doublematrix *dst);

// Element-wise arithmetic, out = a OP b; out may be a or b.
int QNTP_doublematrix_elementwise_multiply(const QNTP_doublematrix *a, const QNTP_doublematrix *b,
                                           QNTP_doublematrix *out);
int QNTP_doublematrix_elementwise_multiply_unsafe(const QNTP_doublematrix *a,
                                                  const QNTP_doublematrix *b,
                                                  QNTP_doublematrix *out);
int QNTP_doublematrix_elementwise_divide(const QNTP_doublematrix *a, const QNTP_doublematrix *b,
                                         QNTP_doublematrix *out);
int QNTP_doublematrix_elementwise_divide_unsafe(const QNTP_doublematrix *a,
                                                const QNTP_doublematrix *b,
                                                QNTP_doublematrix *out);
int QNTP_doublematrix_elementwise_add(const QNTP_doublematrix *a, const QNTP_doublematrix *b,
                                      QNTP_doublematrix *out);
int QNTP_doublematrix_elementwise_add_unsafe(const QNTP_doublematrix *a,
                                             const QNTP_doublematrix *b, QNTP_doublematrix *out);
int QNTP_doublematrix_elementwise_subtract(const QNTP_doublematrix *a, const QNTP_doublematrix *b,
                                           QNTP_doublematrix *out);
int QNTP_doublematrix_elementwise_subtract_unsafe(const QNTP_doublematrix *a,
                                                  const QNTP_doublematrix *b,
                                                  QNTP_doublematrix *out);

// A vector repeated along the rows (row vector) or columns (column vector) of a.
int QNTP_doublematrix_repeated_vector_multiply(const QNTP_doublematrix *a,
                                               const QNTP_doublematrix *v, QNTP_doublematrix *out);
int QNTP_doublematrix_repeated_vector_multiply_unsafe(const QNTP_doublematrix *a,
                                                      const QNTP_doublematrix *v,
                                                      QNTP_doublematrix *out);
int QNTP_doublematrix_repeated_vector_add(const QNTP_doublematrix *a, const QNTP_doublematrix *v,
                                          QNTP_doublematrix *out);
int QNTP_doublematrix_repeated_vector_add_unsafe(const QNTP_doublematrix *a,
                                                 const QNTP_doublematrix *v,
                                                 QNTP_doublematrix *out);
int QNTP_doublematrix_repeated_vector_subtract(const QNTP_doublematrix *a,
                                               const QNTP_doublematrix *v, QNTP_doublematrix *out);
int QNTP_doublematrix_repeated_vector_subtract_unsafe(const QNTP_doublematrix *a,
                                                      const QNTP_doublematrix *v,
                                                      QNTP_doublematrix *out);
int QNTP_doublematrix_repeated_vector_divide(const QNTP_doublematrix *a,
                                             const QNTP_doublematrix *v, QNTP_doublematrix *out);
int QNTP_doublematrix_repeated_vector_divide_unsafe(const QNTP_doublematrix *a,
                                                    const QNTP_doublematrix *v,
                                                    QNTP_doublematrix *out);

// One number combined with every element, out = a OP s.
int QNTP_doublematrix_scalar_multiply(const QNTP_doublematrix *a, QNTP_doublematrix *out, double s);
int QNTP_doublematrix_scalar_multiply_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out,
                                             double s);
int QNTP_doublematrix_scalar_divide(const QNTP_doublematrix *a, QNTP_doublematrix *out, double s);
int QNTP_doublematrix_scalar_divide_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out,
                                           double s);
int QNTP_doublematrix_scalar_add(const QNTP_doublematrix *a, QNTP_doublematrix *out, double s);
int QNTP_doublematrix_scalar_add_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out,
                                        double s);
int QNTP_doublematrix_scalar_subtract(const QNTP_doublematrix *a, QNTP_doublematrix *out, double s);
int QNTP_doublematrix_scalar_subtract_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out,
                                             double s);

// Functions of every element. sqrt marks negative inputs with -1e9, log and log10 with +1e9.
int QNTP_doublematrix_abs(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_abs_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_sqrt(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_sqrt_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_log(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_log_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_log10(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_log10_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_exp(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_exp_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_pow(const QNTP_doublematrix *a, QNTP_doublematrix *out, double p);
int QNTP_doublematrix_pow_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out, double p);

// dst = src with element (r, c) replaced by dst(r, c) OP x (src copied first when it differs).
int QNTP_doublematrix_element_multiply(const QNTP_doublematrix *src, int32_t r, int32_t c,
                                       QNTP_doublematrix *dst, double x);
int QNTP_doublematrix_element_multiply_unsafe(const QNTP_doublematrix *src, int32_t r, int32_t c,
                                              QNTP_doublematrix *dst, double x);
int QNTP_doublematrix_element_divide(const QNTP_doublematrix *src, int32_t r, int32_t c,
                                     QNTP_doublematrix *dst, double x);
int QNTP_doublematrix_element_divide_unsafe(const QNTP_doublematrix *src, int32_t r, int32_t c,
                                            QNTP_doublematrix *dst, double x);
int QNTP_doublematrix_element_add(const QNTP_doublematrix *src, int32_t r, int32_t c,
                                  QNTP_doublematrix *dst, double x);
int QNTP_doublematrix_element_add_unsafe(const QNTP_doublematrix *src, int32_t r, int32_t c,
                                         QNTP_doublematrix *dst, double x);
int QNTP_doublematrix_element_subtract(const QNTP_doublematrix *src, int32_t r, int32_t c,
                                       QNTP_doublematrix *dst, double x);
int QNTP_doublematrix_element_subtract_unsafe(const QNTP_doublematrix *src, int32_t r, int32_t c,
                                              QNTP_doublematrix *dst, double x);

// Reductions. Means and variances use only items strictly between -1e9 and 1e9 and give 1e9
// when there is nothing to average.
double QNTP_doublematrix_max_value(const QNTP_doublematrix *m);
double QNTP_doublematrix_max_value_unsafe(const QNTP_doublematrix *m);
double QNTP_doublematrix_min_value(const QNTP_doublematrix *m);
double QNTP_doublematrix_min_value_unsafe(const QNTP_doublematrix *m);
double QNTP_doublematrix_max_absvalue(const QNTP_doublematrix *m);
double QNTP_doublematrix_max_absvalue_unsafe(const QNTP_doublematrix *m);
double QNTP_doublematrix_sum_elements(const QNTP_doublematrix *m);
double QNTP_doublematrix_sum_elements_unsafe(const QNTP_doublematrix *m);
double QNTP_doublematrix_mean(const QNTP_doublematrix *m);
double QNTP_doublematrix_mean_unsafe(const QNTP_doublematrix *m);
double QNTP_doublematrix_var(const QNTP_doublematrix *m, double mean);
double QNTP_doublematrix_var_unsafe(const QNTP_doublematrix *m, double mean);
double QNTP_doublematrix_partial_mean(const QNTP_doublematrix *m, int32_t r0, int32_t r1,
                                      int32_t c0, int32_t c1);
double QNTP_doublematrix_partial_mean_unsafe(const QNTP_doublematrix *m, int32_t r0, int32_t r1,
                                             int32_t c0, int32_t c1);
double QNTP_doublematrix_partial_var(const QNTP_doublematrix *m, int32_t r0, int32_t r1,
                                     int32_t c0, int32_t c1, double mean);
double QNTP_doublematrix_partial_var_unsafe(const QNTP_doublematrix *m, int32_t r0, int32_t r1,
                                            int32_t c0, int32_t c1, double mean);
double QNTP_doublematrix_trace(const QNTP_doublematrix *m);
double QNTP_doublematrix_trace_unsafe(const QNTP_doublematrix *m);

// Row and column statistics into a caller-made vector.
int QNTP_doublematrix_column_mean(const QNTP_doublematrix *m, QNTP_doublematrix *out);
int QNTP_doublematrix_column_mean_unsafe(const QNTP_doublematrix *m, QNTP_doublematrix *out);
int QNTP_doublematrix_row_mean(const QNTP_doublematrix *m, QNTP_doublematrix *out);
int QNTP_doublematrix_row_mean_unsafe(const QNTP_doublematrix *m, QNTP_doublematrix *out);
int QNTP_doublematrix_column_var(const QNTP_doublematrix *m, const QNTP_doublematrix *means,
                                 QNTP_doublematrix *out);
int QNTP_doublematrix_column_var_unsafe(const QNTP_doublematrix *m, const QNTP_doublematrix *means,
                                        QNTP_doublematrix *out);
int QNTP_doublematrix_row_var(const QNTP_doublematrix *m, const QNTP_doublematrix *means,
                              QNTP_doublematrix *out);
int QNTP_doublematrix_row_var_unsafe(const QNTP_doublematrix *m, const QNTP_doublematrix *means,
                                     QNTP_doublematrix *out);

// Generators. A seed >= 0 reseeds the C library's generator first; a negative one continues.
int QNTP_doublematrix_fill_urand(QNTP_doublematrix *m, int seed, double lo, double hi);
int QNTP_doublematrix_fill_urand_unsafe(QNTP_doublematrix *m, int seed, double lo, double hi);
int QNTP_doublematrix_fill_nrand(QNTP_doublematrix *m, int seed, double mean, double dev);
int QNTP_doublematrix_fill_nrand_unsafe(QNTP_doublematrix *m, int seed, double mean, double dev);
int QNTP_doublematrix_tile_rowvector(const QNTP_doublematrix *v, QNTP_doublematrix *out);
int QNTP_doublematrix_tile_rowvector_unsafe(const QNTP_doublematrix *v, QNTP_doublematrix *out);
int QNTP_doublematrix_roundf(const QNTP_doublematrix *a, QNTP_doublematrix *out);
int QNTP_doublematrix_roundf_unsafe(const QNTP_doublematrix *a, QNTP_doublematrix *out);

// Products. The output of a matrix product must not share storage with a factor.
int QNTP_doublematrix_multiply(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                               QNTP_doublematrix *C);
int QNTP_doublematrix_multiply_unsafe(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                      QNTP_doublematrix *C);
int QNTP_doublematrix_multiply_naive(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                     QNTP_doublematrix *C);
int QNTP_doublematrix_multiply_naive_unsafe(const QNTP_doublematrix *A,
                                            const QNTP_doublematrix *B, QNTP_doublematrix *C);
int QNTP_doublematrix_multiply_2x2(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                   QNTP_doublematrix *C);
int QNTP_doublematrix_multiply_2x2_unsafe(const QNTP_doublematrix *A, const QNTP_doublematrix *B,
                                          QNTP_doublematrix *C);
double QNTP_doublematrix_frobenius_product(const QNTP_doublematrix *A, const QNTP_doublematrix *B);
double QNTP_doublematrix_frobenius_product_unsafe(const QNTP_doublematrix *A,
                                                  const QNTP_doublematrix *B);

// Readers of outside files; the caller frees the result with QNTP_doublematrix_delete.
QNTP_doublematrix *QNTP_doublematrix_new_fromfile(const char *path);
QNTP_doublematrix *QNTP_doublematrix_new_fromfile_skipheader(const char *path, int skip);
QNTP_doublematrix *QNTP_doublematrix_new_fromnpy(const char *path);
// Packed record: rows, cols, count (32-bit each), then count doubles. Returns what the field
// readers report (3 + 8 x count after a complete read); *out receives the matrix, or NULL.
int64_t QNTP_doublematrix_read(FILE *file, QNTP_doublematrix **out, int swap);
QNTP_doublematrix *QNTPPy_doublematrix_load(const char *path, int swap);

// Writers and printers; they leave the matrix unchanged.
void QNTP_doublematrix_print(const QNTP_doublematrix *m, QNTP_dystr *s);
void QNTP_doublematrix_printl(const QNTP_doublematrix *m, QNTP_dystr *s);
void QNTP_doublematrix_printf(const QNTP_doublematrix *m);
void QNTP_doublematrix_tofile(const QNTP_doublematrix *m, const char *path, const char *fmt);
void QNTP_doublematrix_tobinfile(const QNTP_doublematrix *m, const char *path);
void QNTP_doublematrix_tonpyfile(const QNTP_doublematrix *m, const char *path);
uint32_t QNTP_doublematrix_write_sz(const QNTP_doublematrix *m);
char *QNTP_doublematrix_write(const QNTP_doublematrix *m, char *buf, int swap);

#ifdef __cplusplus
}
#endif

#endif
