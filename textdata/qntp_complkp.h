// Compressed lookup table: a read-only word -> entry table packed for size, the stored form of
// large pronunciation lexicons.
//
// Keys and values are shortened by byte-pair substitution (a symbol at or above its table's pair
// threshold stands for two symbols) and then written with a prefix code, one code tree for keys
// and one for values. Records are sorted by key in byte order and grouped into blocks; a small
// dictionary maps the first bytes of a key (the index key) to the block that holds every record
// whose key starts with them. A lookup decodes the records of one block into a caller-owned
// context until the key matches; further entries of the same word are the records that follow.
//
// Record: u8 n (bytes that follow), u8 key length after expansion, then n - 1 bytes of code bits
// read most significant bit first: the key symbols, then the value symbols, the value's expansion
// ending with a zero byte.
//
// Stored form (every u32 in the data base's byte order): blob size, key pair threshold, value
// pair threshold, key decoder size, value decoder size, maximum key length, maximum value length,
// index key width, index count; the index in its compact stored form; index count u32 block
// offsets; four 256-byte tables (key symbols, key pair seconds, value symbols, value pair
// seconds); both decoders as three u32 per entry; the blob.
//
// The reader distrusts every byte: block offsets, decoder children, record lengths and the pair
// tables are checked when the table is read, so that lookups on a table that was read never walk
// outside it nor expand a symbol forever.
#ifndef QN_TEXTDATA_QNTP_COMPLKP_H
#define QN_TEXTDATA_QNTP_COMPLKP_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_pyholder.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNTP_COMPLKP_MAX_DECODER 65536u
// Bit 0x100 of the index key width: index keys are bit prefixes (the width is then 256 plus a
// bit count of 1 to 32). A word gives no such key to look up by, so a lookup in such a table
// finds its block by the first keys of the blocks, which are sorted like every key.
#define QNTP_COMPLKP_BITPREFIX 0x100u
#define QNTP_COMPLKP_MAX_BITPREFIX (QNTP_COMPLKP_BITPREFIX + 32u)
// Longest value a table may declare. Above 65535 bytes the declared length must also be one that
// a record of the table really decodes to, so that a few stored bytes cannot make every lookup
// context of a channel large.
#define QNTP_COMPLKP_MAX_VALUE 0xffffffu
#define QNTP_COMPLKP_SHORT_VALUE 0xffffu
// Bytes of a stored form before its index dictionary.
#define QNTP_COMPLKP_HEADER_BYTES 36u

// One code-tree entry. child1 == 0 marks a leaf, whose symbol is the low 8 bits of symbol.
typedef struct QNTP_complkp_node {
  uint32_t child0;
  uint32_t child1;
  uint32_t symbol;
} QNTP_complkp_node;

typedef struct QNTP_complkp {
  uint8_t *blob;
  uint32_t blobsz;
  uint32_t idxlen;  // leading key bytes of the index key, or QNTP_COMPLKP_BITPREFIX + bits
  uint32_t idxcount;
  QNTP_dict *index;   // index key -> 1-based block number, in block order
  uint32_t *offsets;  // [idxcount] blob offset of each block's first record
  uint32_t kthresh;
  uint8_t kfirst[256];
  uint8_t ksecond[256];
  uint32_t vthresh;
  uint8_t vfirst[256];
  uint8_t vsecond[256];
  uint32_t kdecsz;
  QNTP_complkp_node *kdec;
  uint32_t vdecsz;
  QNTP_complkp_node *vdec;
  uint32_t maxkey;
  uint32_t maxvalue;
} QNTP_complkp;

// Lookup context: the decode target and the position of a lookup and its continuations.
typedef struct QNTP_complkp_lkp {
  uint32_t size;
  char *buffer;       // key, NUL, value, NUL
  const char *word;   // the current word; the lexicon layer sets it
  const char *value;  // the current value (in buffer)
  int32_t cursor;     // blob offset of the next record; -1 none
  int32_t lexidx;     // used by the lexicon manager
} QNTP_complkp_lkp;

QNTP_complkp *QNTP_complkp_new(void);
void QNTP_complkp_delete(QNTP_complkp *table);

// available: bytes of the stored form at the file position, or -1 for "up to the end of the
// file". NULL for anything that does not hold together.
QNTP_complkp *QNTP_complkp_read_check(FILE *file, uint32_t swap, int64_t available);
QNTP_complkp *QNTP_complkp_read(FILE *file, uint32_t swap);
QNTP_complkp *QNTPPy_complkp_load(const char *path);

// 1 found (key at the start of the buffer, value at context->value), 0 not found. A NULL or empty
// word walks the table record by record from the context's cursor.
int QNTP_complkp_lookup(const QNTP_complkp *table, const char *word, int32_t len,
                        QNTP_complkp_lkp *context);
// Decodes the record at record into out, which holds QNTP_complkp_bufsz bytes: 1 decoded and
// matching, 0 different key or length, -2 the word sorts before the record's key, -1 the record
// does not decode within the buffer.
int QNTP_complkp_decode(const QNTP_complkp *table, const uint8_t *record, const char *word,
                        int32_t len, char *out, const char **value);
// The same into a buffer of the given size.
int QNTP_complkp_decode_sz(const QNTP_complkp *table, const uint8_t *record, const char *word,
                           int32_t len, char *out, uint32_t outsz, const char **value);
// Every record as key, TAB, value, line feed. 0 only when the file cannot be opened.
int QNTP_complkp_writetxt(const QNTP_complkp *table, const char *path);
// Records as writetxt prints them; -1 when a record does not decode.
int64_t QNTP_complkp_nrecords(const QNTP_complkp *table);

QNTP_complkp_lkp *QNTP_complkp_lkp_new(uint32_t size);
void QNTP_complkp_lkp_delete(QNTP_complkp_lkp *context);
// Grows the buffer to at least size bytes (never shrinks) and restarts the context: cursor -1,
// word and value at the empty buffer. 0 when memory runs out (the context is left as it was).
int QNTP_complkp_lkp_reserve(QNTP_complkp_lkp *context, uint32_t size);
// Maximum key length + maximum value length + 2; 0 for NULL.
uint32_t QNTP_complkp_bufsz(const QNTP_complkp *table);

// Stored form: the size for a NULL buffer (8 bytes more than written, see below), else writes it
// and returns 1. The 8 spare bytes are left zero when a caller reserves them.
int64_t QNTP_tpobj_complkp_write(const QNTP_complkp *table, void *buffer, int swap);
// NULL holder: the size; else writes unswapped into holder->buffer and returns 0.
uint64_t QNTPPy_complkp_write(const QNTP_complkp *table, QNTPPy_holder *holder);

// Building, for offline tools. init takes the blob (or copies it when copy is set) and makes
// zeroed decoders, an empty index and zeroed offsets; 0 when memory runs out or a size is out of
// range.
int QNTP_complkp_init(QNTP_complkp *table, uint8_t *blob, uint32_t blobsz, uint32_t kthresh,
                      uint32_t vthresh, uint32_t kdecsz, uint32_t vdecsz, uint32_t maxkey,
                      uint32_t maxvalue, uint32_t idxcount, int copy);
int QNTP_complkp_setbpdeck(QNTP_complkp *table, uint32_t symbol, uint8_t first, uint8_t second);
int QNTP_complkp_setbpdecv(QNTP_complkp *table, uint32_t symbol, uint8_t first, uint8_t second);
int QNTP_complkp_sethdeck(QNTP_complkp *table, uint32_t entry, uint32_t child0, uint32_t child1,
                          uint32_t symbol);
int QNTP_complkp_sethdecv(QNTP_complkp *table, uint32_t entry, uint32_t child0, uint32_t child1,
                          uint32_t symbol);
// Records the next block: its offset and index key. A length of 257 or more is a bit count plus
// 256 (the key then has ceil((length - 256) / 8) bytes, at most 4).
int QNTP_complkp_setidx(QNTP_complkp *table, const char *key, uint32_t length, uint32_t offset);

// The encoder: a table of the lines of a lexicon text. Each line is a key, one separator (TAB or
// blank) and the value up to the line feed; empty lines and lines beginning with '#' are skipped.
// Records keep the input order among equal keys. idxlen 0 chooses the index key width. NULL,
// with a reason in *error when error is given, when a key is longer than 255 bytes, a record
// does not fit its 256 bytes, or a line holds a NUL.
QNTP_complkp *QNTP_complkp_build(const char *text, int64_t n, uint32_t idxlen,
                                 const char **error);
QNTP_complkp *QNTP_complkp_build_file(const char *path, uint32_t idxlen, const char **error);

#ifdef __cplusplus
}
#endif

#endif
