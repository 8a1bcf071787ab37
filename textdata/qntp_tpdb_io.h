// Operations on a data base container through its path, without a handle and without decoding:
// finding, extracting, listing and rewriting single objects.
#ifndef QN_TEXTDATA_QNTP_TPDB_IO_H
#define QN_TEXTDATA_QNTP_TPDB_IO_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_fixedbuf QNTP_fixedbuf;
typedef struct cJSON cJSON;

// Result codes of QNTP_tpdb_obj_extract.
enum QNTP_TPDB_EXTRACT_RESULT {
  QNTP_TPDB_EXTRACT_DONE = 0,
  QNTP_TPDB_EXTRACT_NO_SOURCE = 1,
  QNTP_TPDB_EXTRACT_ABSENT = 2,   // the name is not in the index; no output is left
  QNTP_TPDB_EXTRACT_NO_OUTPUT = 4,
  QNTP_TPDB_EXTRACT_NOT_TPDB = 5,
  QNTP_TPDB_EXTRACT_CORRUPT = 6,  // an offset or length lies outside the container
  QNTP_TPDB_EXTRACT_BOM = 7,
  QNTP_TPDB_EXTRACT_SHORT_READ = 8,
  QNTP_TPDB_EXTRACT_SHORT_WRITE = 9
};

// Result codes of QNTP_tpdb_obj_modify.
enum QNTP_TPDB_MODIFY_RESULT {
  QNTP_TPDB_MODIFY_DONE = 0,
  QNTP_TPDB_MODIFY_BAD_SOURCE = 1,  // name too long, or the source cannot be opened
  QNTP_TPDB_MODIFY_NO_OUTPUT = 2,
  QNTP_TPDB_MODIFY_NO_PAYLOAD = 3,
  QNTP_TPDB_MODIFY_NOT_TPDB = 5,
  QNTP_TPDB_MODIFY_EMPTY = 6,
  QNTP_TPDB_MODIFY_BOM = 7,
  QNTP_TPDB_MODIFY_VERSION = 8,
  QNTP_TPDB_MODIFY_CORRUPT = 9,     // sizes or offsets that do not fit the file
  QNTP_TPDB_MODIFY_IO = 10          // a short read or write; no output is left
};

// Result codes of QNTP_tpdb_obj_align.
enum QNTP_TPDB_ALIGN_RESULT {
  QNTP_TPDB_ALIGN_DONE = 0,
  QNTP_TPDB_ALIGN_BAD_ARGS = 2,
  QNTP_TPDB_ALIGN_NOT_TPDB = 5,  // not a container, or not of this machine's byte order
  QNTP_TPDB_ALIGN_CORRUPT = 9,   // an index or header line that is not a pair, a name twice
  QNTP_TPDB_ALIGN_IO = 10        // an object that cannot be read, or a failed write; no output
};

int QNTP_tpdb_has_obj(const char *path, const char *name);
FILE *QNTP_tpdb_io_fp(const char *path, const char *name);
FILE *QNTP_tpdb_io_fpseek(FILE *file, const char *name);
uint32_t QNTP_tpdb_io_offset(FILE *file, const char *name);
QNTP_fixedbuf *QNTP_tpdb_obj_extract_fixedbuf(const char *path, const char *name);
// The payload of the object name mapped from the file rather than read, so that the pages a
// caller never touches are never read: found and checked as QNTP_tpdb_obj_extract_fixedbuf
// checks it, and private (writing to it changes only this process's copy). NULL when the object
// is absent, fails a check or is empty, or the file cannot be mapped: reading it with
// QNTP_tpdb_obj_extract_fixedbuf then gives the same checks. The mapping follows the file: a
// file cut or written over while it is mapped faults or changes the bytes under the caller, so
// the data base's loaders read their objects instead.
typedef struct QNTP_tpdb_mapped {
  void *base;          // the mapping, from the page that holds the payload's first byte
  uint64_t base_size;
  char *data;          // the payload
  uint64_t size;
} QNTP_tpdb_mapped;
QNTP_tpdb_mapped *QNTP_tpdb_obj_map(const char *path, const char *name);
void QNTP_tpdb_mapped_delete(QNTP_tpdb_mapped *mapped);
cJSON *QNTP_tpdb_extract_json(const char *path, const char *name);
int QNTP_tpdb_obj_extract(const char *path, const char *name, const char *outpath);
QNTP_fixedbuf *QNTP_tpdb_io_get_header(const char *path);
QNTP_fixedbuf *QNTP_tpdb_io_get_index(const char *path);
QNTP_fixedbuf *QNTP_tpdb_io_search(const char *path, const char *type, const char *w1,
                                   const char *w2, const char *w3, const char *w4);
int QNTP_tpdb_obj_modify(const char *payloadpath, const char *name, const char *srcpath,
                         const char *outpath);
// Writes to outpath (which may be path) a container of the same header values and objects, in
// the order they lie in the file, each object whose name begins with one of the prefixes (a list
// ended by NULL) starting on a multiple of align bytes (QNTP_tpdb_write_serial_aligned).
int QNTP_tpdb_obj_align(const char *path, const char *outpath, const char *const *prefixes,
                        int align);

#ifdef __cplusplus
}
#endif

#endif
