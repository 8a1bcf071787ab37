// Context-cost table of word segmentation: the cost of a word of context class j following a
// word of class i. Classes run from 0 to N - 1; the last column holds each row's average and
// stands for a neighbour whose class is not known.
//
// Stored form (TPOBJ_DISAMCTXT payload): u32 N, u32 bits (both in the data base's byte order),
// then N x N entries of bits / 8 bytes, row-major; 16-bit entries are in the writer's byte order
// and are never swapped.
//
// Text form: lines separated by line feeds. The first line's first field is the class count C
// (N = C + 1, bits 16); every further line gives one cost in its third blank-separated field,
// filling C costs per row, after which the row's truncated average goes into its last column.
#ifndef QN_TEXTDATA_QNTP_DISAMCTXT_H
#define QN_TEXTDATA_QNTP_DISAMCTXT_H

#include <stdint.h>

#include "foundation/qntp_pyholder.h"

#ifdef __cplusplus
extern "C" {
#endif

// The cost of a pair the table cannot answer.
#define QNTP_DISAMCTXT_INVALID 100000

typedef struct QNTP_disamctxt {
  uint32_t size;     // N
  uint32_t bits;     // 16 (signed entries) or 8 (unsigned bytes); anything else: no lookup works
  uint8_t *entries;  // N x N x bits / 8 bytes
} QNTP_disamctxt;

// An N x N table of the given entry width, all entries 0; NULL when the size does not fit
// memory or bits is not 8 or 16.
QNTP_disamctxt *QNTP_disamctxt_new(uint32_t size, uint32_t bits);
void QNTP_disamctxt_delete(QNTP_disamctxt *table);
// Sets entry (i, j); 0 when outside the table.
int QNTP_disamctxt_set(QNTP_disamctxt *table, uint32_t i, uint32_t j, int32_t cost);
// No table: 0. j = -1: the average column. i < 0, i or j outside the table, or an entry width
// neither 8 nor 16: QNTP_DISAMCTXT_INVALID.
int32_t QNTP_disamctxt_lookup(const QNTP_disamctxt *table, int32_t i, int32_t j);

// Text form; NULL for a text without a class count, or with more costs than the table holds
// ("Critical error: disamctxt table too long!" on stderr).
QNTP_disamctxt *QNTP_deserialise_disamctxt(const char *text);
// Reads a whole file in text form; "Can't open file: %s" on stdout when it does not open.
QNTP_disamctxt *QNTP_disamctxt_readtxt(const char *path);

// Parses a payload of length bytes (swap: the data base's swap flag). NULL for an entry width
// other than 8 or 16 bits, and when the payload is shorter than N x N entries; a length that
// differs from the expected one is reported on stderr.
QNTP_disamctxt *QNTP_disamctxt_frombytes(const uint8_t *payload, uint64_t length, int swap);
// NULL holder: the stored size; else writes unswapped into holder->buffer and returns 0.
uint64_t QNTPPy_disamctxt_write(const QNTP_disamctxt *table, QNTPPy_holder *holder);

#ifdef __cplusplus
}
#endif

#endif
