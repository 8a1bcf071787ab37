// The text-processing data base: one container file of named objects (a header text, the
// objects back to back, an index text of names and offsets), its handle, its writer and the
// loading of its registered objects.
#ifndef QN_TEXTDATA_QNTP_TPDB_H
#define QN_TEXTDATA_QNTP_TPDB_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qntp_array.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_logger QNTP_logger;
typedef struct QNTP_fixedbuf QNTP_fixedbuf;
typedef struct QNTP_configsettings QNTP_configsettings;
typedef struct QNTP_tpdb QNTP_tpdb;
typedef struct QNTP_strarray QNTP_strarray;
typedef QNTP_strarray QNTP_str2str;

#define QNTP_TPDB_MAGIC "QUENDARI TPDATABASE v 1.0"
#define QNTP_TPDB_MAGIC_SZ 25
#define QNTP_TPDB_START_SIZE 29
// Header and index lines are read as fields of at most this many bytes, newline included.
#define QNTP_TPDB_LINE_SZ 256

typedef struct QNTP_header {
  char *name;          // "TPOBJ_HEADER"
  QNTP_tpdb *owner;
  QNTP_str2str *entries;  // file order
  uint32_t size;       // H, bytes of header text
} QNTP_header;

struct QNTP_tpdb {
  QNTP_header *header;
  QNTP_str2str *index;        // name to offset text, file order
  QNTP_strarray *prefixes;    // name prefixes to load
  QNTP_strarray *names;       // loaded names, load order
  QNTP_array *objects;        // QNTP_voidparray, parallel to names
  QNTP_array *queue_buffers;  // QNTP_voidparray of owned QNTP_fixedbuf
  QNTP_strarray *queue_names; // parallel
  QNTP_configsettings *settings;
  QNTP_logger *logger;
  FILE *file;
  int64_t filesize;
  int opened;
  uint32_t bom;
  int swap;
  const char *custom_abbrev_path;
  const char *custom_lexicon_path;
  char *path;
  // Bounds of the object being decoded: readers check every count against these.
  int64_t area_start;  // first byte of the objects (33 + H)
  int64_t area_end;    // first byte after the objects (the index size word)
  int64_t obj_end;     // first byte after the payload being read
};

// Opening and reading.
int QNTP_tpdb_opendb(QNTP_tpdb *db, const char *path);
QNTP_header *QNTP_header_new(QNTP_tpdb *owner);
void QNTP_header_delete(QNTP_header *header);
uint32_t QNTP_read_int(QNTP_tpdb *db, int64_t offset);
char *QNTP_read_chars(QNTP_tpdb *db, int64_t n, int64_t offset);
// Reads a count line and that many "key = value" lines into a new QNTP_str2str; never reads
// more than limit bytes (limit < 0: no bound). Returns the bytes read, or -1 when a line is
// longer than the line buffer or the text ends inside a line.
int64_t QNTP_strarraydict_read(FILE *file, QNTP_str2str **entries, int64_t limit, char *line);
int32_t QNTP_record_start(void);
int64_t QNTP_header_index_offset(QNTP_header *header);
const char *QNTP_tpdb_header_val(QNTP_tpdb *db, const char *key, int keylen);
QNTP_str2str *QNTP_deserialise_dictionary(const char *text);
// Bytes of the current object's payload still unread at the file position; 0 when none.
int64_t QNTP_tpdb_bytes_left(QNTP_tpdb *db);
// Reads the current object's payload of n bytes at the file position; NULL when it would pass
// the object's end. The caller frees it.
char *QNTP_tpdb_read_payload(QNTP_tpdb *db, int64_t n);

// Writing.
int QNTP_tpdb_header_setval(QNTP_tpdb *db, const char *key, int keylen, const char *value,
                            int valuelen);
int QNTP_tpobj_serialisequeue(QNTP_tpdb *db, QNTP_fixedbuf *buffer, const char *name);
int QNTP_tpobj_serialisedequeue(QNTP_tpdb *db, const char *name);
void QNTP_tpdb_serial_clear(QNTP_tpdb *db);
int QNTP_tpdb_write_serial(QNTP_tpdb *db, const char *path);
// The same container, but each object whose name begins with one of the prefixes (a list ended
// by NULL) has its payload start on a file offset that is a multiple of align (1 to 4096), zeros
// before it: such a payload mapped from the file is aligned as its readers want it in memory.
// 0 when it cannot be written.
int QNTP_tpdb_write_serial_aligned(QNTP_tpdb *db, const char *path, const char *const *prefixes,
                                   int align);

// The handle and its objects.
QNTP_tpdb *QNTP_tpdb_new(const char *configpath);
QNTP_configsettings *QNTP_tpdb_config_settings(const char *configpath);
int QNTP_tpdb_load(QNTP_tpdb *db, const char *path);
int QNTP_tpdb_load_tomodify(QNTP_tpdb *db, const char *path, int modify);
void *QNTP_tpdb_deserialise_object(QNTP_tpdb *db, const char *name);
int QNTP_tpdb_deserialise_object_fixedbuf(QNTP_tpdb *db, const char *name);
void *QNTP_tpdb_get_tpdata(QNTP_tpdb *db, const char *name);
const char *QNTP_tpdb_filename(QNTP_tpdb *db);
void QNTP_tpdb_delete(QNTP_tpdb *db);
void *QNTP_tpdb_load_custom_abbrev(QNTP_logger *logger, const char *path);
void *QNTP_tpdb_load_custom_lexicon(QNTP_logger *logger, const char *path);
void QNTP_tpdb_log_index(QNTP_tpdb *db);
// The expansion of a word in TPOBJ_ABBREV:DEFAULT (its flag in *flag), NULL when there is no such
// object or word.
const char *QNTP_tpdb_lookup_abbrev(QNTP_tpdb *db, const char *word, int32_t length, int *flag);
// TPOBJ_ABBREV:DEFAULT as abbreviation text (an empty file when the object is missing).
int QNTP_tpdb_write_abbrev(QNTP_tpdb *db, const char *path);
// TPOBJ_LEXCOMP:SYSTEM as lexicon text; 1 without writing when there is no such object.
int QNTP_tpdb_write_system_lexicon(QNTP_tpdb *db, const char *path);

#ifdef __cplusplus
}
#endif

#endif
