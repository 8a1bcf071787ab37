// The cost-matrix store of a cost-function manager: named tables of pairwise costs that the
// metrics "xmatrix" and "matrix" and the half-phone join penalty ("tijhp_float") look up.
//
// A matrix has planes x (size x (size - 1) / 2) values, one per unordered pair of different indices
// 0 to size - 1 in each plane: pair (c1, c2) with hi the larger and lo the smaller index lies at
// element plane x triangle + hi x (hi - 1) / 2 + lo. A name ending in "float" (six characters or
// more) makes float values; any other name byte values holding hundredths (0 to 100). A square
// matrix of n x n ordered entries is a matrix of 2 planes and size n + 1: (a, b) with a < b in
// plane 0 at pair (a, b), with a > b in plane 1 at pair (a, b), (a, a) in plane 1 at pair (n, a).
//
// Image form (the last part of the cost-function manager's image): u32 N; N NUL-terminated
// names, zero bytes to a multiple of 4; N pairs of u32 (size, planes); every matrix's values, 1 or
// 4 bytes each, one matrix after another; zero bytes to a multiple of 4. Description (1, 32-bit
// integers), (padded names, bytes), (2N, 32-bit integers), then the values as runs of one type:
// byte matrices as bytes, float matrices as 32-bit floats (neighbours of one type make one run),
// the padding with a last run of bytes or as a run of its own; a store of byte matrices alone
// has the single run (padded values, bytes).
//
// The building operations report into the voice's error buffer ("Cf: ..."). Lookups take indices
// from feature values and phone ids, which come from outside: the checking forms answer -1.0
// for an index outside the matrix.
#ifndef QN_UNITSEL_QNDR_CMTXMGR_H
#define QN_UNITSEL_QNDR_CMTXMGR_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNDR_CMTX_TYPE_BYTE 1
#define QNDR_CMTX_TYPE_FLOAT 4
#define QNDR_CMTX_MAX_VALUES 5000000  // size x planes x size of one matrix

typedef struct QNDR_cmtx {
  uint32_t type;      // QNDR_CMTX_TYPE_BYTE or QNDR_CMTX_TYPE_FLOAT
  uint32_t planes;
  uint32_t size;      // indices 0 to size - 1
  uint32_t triangle;  // values per plane
  void *values;       // planes x triangle values (owned by a built store; in the image otherwise)
} QNDR_cmtx;

typedef struct QNDR_cmtxmgr {
  int32_t owns;       // 1 when the values are the store's own
  QNTP_dict *names;   // matrix k has id k + 1
  QNDR_cmtx *mats;
  int32_t count, capacity;
} QNDR_cmtxmgr;

QNDR_cmtxmgr *QNDR_cmtxmgr_new(int32_t capacity);
// The store over size image bytes (the values stay there and must outlive it); every name,
// count and size is checked against the bytes and the limit on one matrix. NULL for a damaged
// image. *used (when given) gets the bytes the part takes.
QNDR_cmtxmgr *QNDR_cmtxmgr_new_const(const char *image, uint64_t size, uint64_t *used);
void QNDR_cmtxmgr_delete(QNDR_cmtxmgr *store);
uint32_t QNDR_cmtxmgr_desc_sz(const QNDR_cmtxmgr *store);
uint32_t *QNDR_cmtxmgr_fill_desc(const QNDR_cmtxmgr *store, uint32_t *out);
uint64_t QNDR_cmtxmgr_data_sz(const QNDR_cmtxmgr *store);
char *QNDR_cmtxmgr_fill_data(const QNDR_cmtxmgr *store, char *out);

// Building, in the store of the voice's cost-function manager. 1, or 0 with a message.
int QNDR_cmtxmgr_add_cmtx(QNDR_voice *voice, const char *name, int32_t length, int32_t planes,
                          int32_t size);
int QNDR_cmtxmgr_add_cmtx_sq(QNDR_voice *voice, const char *name, int32_t length, int32_t n);
int QNDR_cmtxmgr_set_cost(QNDR_voice *voice, const char *name, int32_t length, int32_t x,
                          int32_t c1, int32_t c2, float value);
int QNDR_cmtxmgr_set_cost_sq(QNDR_voice *voice, const char *name, int32_t length, int32_t a,
                             int32_t b, float value);

const QNDR_cmtx *QNDR_cmtx_get(const QNDR_cmtxmgr *store, const char *name, int32_t length);
// The pair's cost: 0 for c1 = c2, a float value, or a byte value / 100. The plain forms need
// indices inside the matrix; the checking forms give -1.0 outside it.
float QNDR_cmtx_cost(const QNDR_cmtx *m, int32_t x, int32_t c1, int32_t c2);
float QNDR_cmtx_cost_check(const QNDR_cmtx *m, int32_t x, int32_t c1, int32_t c2);
float QNDR_cmtx_cost_sq(const QNDR_cmtx *m, int32_t a, int32_t b);
// -1.0 for a or b outside 0 to size - 2.
float QNDR_cmtx_cost_check_sq(const QNDR_cmtx *m, int32_t a, int32_t b);
// 1 when the indices lie inside the matrix (x below the planes, c1 and c2 below the size; for
// the square form a and b from 0 to size - 2 of a matrix of two planes), else 0.
int QNDR_cmtx_holds(const QNDR_cmtx *m, int32_t x, int32_t c1, int32_t c2);
int QNDR_cmtx_holds_sq(const QNDR_cmtx *m, int32_t a, int32_t b);

#ifdef __cplusplus
}
#endif

#endif
