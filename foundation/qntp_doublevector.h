// Vectors: QNTP_doublematrix records with one row or one column, read as the flat list of their
// items in storage order. The two-form convention of qntp_doublematrix.h holds here too.
#ifndef QN_FOUNDATION_QNTP_DOUBLEVECTOR_H
#define QN_FOUNDATION_QNTP_DOUBLEVECTOR_H

#include "foundation/qntp_doublematrix.h"

#ifdef __cplusplus
extern "C" {
#endif

QNTP_doublevector *QNTP_doublevector_new_row(int32_t n);
QNTP_doublevector *QNTP_doublevector_new_column(int32_t n);
void QNTP_doublevector_delete(QNTP_doublevector *v);

// A column-vector header over an existing array, which it does not own and does not follow
// when the array later grows.
QNTP_doublevector *QNTP_doublevector_arraywrapper_new(QNTP_doublearray *array);
void QNTP_doublevector_arraywrapper_delete(QNTP_doublevector *v);

int QNTP_doublevector_resize(QNTP_doublevector *v, int32_t n);
void QNTP_doublevector_clear(QNTP_doublevector *v);
double QNTP_doublevector_get(const QNTP_doublevector *v, int64_t i);
int QNTP_doublevector_set(QNTP_doublevector *v, int64_t i, double x);

// Generators; items outside from .. to - 1 of a partial fill are set to 0.0.
int QNTP_doublevector_partialfill_urand(QNTP_doublevector *v, int seed, int32_t from, int32_t to,
                                        double lo, double hi);
int QNTP_doublevector_partialfill_urand_unsafe(QNTP_doublevector *v, int seed, int32_t from,
                                               int32_t to, double lo, double hi);
int QNTP_doublevector_partialfill_nrand(QNTP_doublevector *v, int seed, int32_t from, int32_t to,
                                        double mean, double dev);
int QNTP_doublevector_partialfill_nrand_unsafe(QNTP_doublevector *v, int seed, int32_t from,
                                               int32_t to, double mean, double dev);
int QNTP_doublevector_linspace(QNTP_doublevector *v, double a, double b);
int QNTP_doublevector_linspace_unsafe(QNTP_doublevector *v, double a, double b);
int QNTP_doublevector_cumsum(const QNTP_doublevector *v, QNTP_doublevector *out);
int QNTP_doublevector_cumsum_unsafe(const QNTP_doublevector *v, QNTP_doublevector *out);
int QNTP_doublevector_to_diagonal(const QNTP_doublevector *v, QNTP_doublematrix *out);
int QNTP_doublevector_to_diagonal_unsafe(const QNTP_doublevector *v, QNTP_doublematrix *out);

// Products; the dot product gives -1e9 on a failed test.
double QNTP_doublevector_dot(const QNTP_doublevector *u, const QNTP_doublevector *v);
double QNTP_doublevector_dot_unsafe(const QNTP_doublevector *u, const QNTP_doublevector *v);
int QNTP_doublevector_outer(const QNTP_doublevector *u, const QNTP_doublevector *v,
                            QNTP_doublematrix *out);
int QNTP_doublevector_outer_unsafe(const QNTP_doublevector *u, const QNTP_doublevector *v,
                                   QNTP_doublematrix *out);
int QNTP_doublevector_cross(const QNTP_doublevector *u, const QNTP_doublevector *v,
                            QNTP_doublevector *out);
int QNTP_doublevector_cross_unsafe(const QNTP_doublevector *u, const QNTP_doublevector *v,
                                   QNTP_doublevector *out);

#ifdef __cplusplus
}
#endif

#endif
