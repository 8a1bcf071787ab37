// File layer under every stored-data reader and writer: runs of 32-bit integers and doubles with
// optional byte swapping, length-prefixed short texts, packed numbers, whole-file reads, paths and
// the time stamp.
//
// Stored numbers are in the platform's byte order (little-endian); a swap flag reverses the bytes
// of each value as it is read or written.
#ifndef QN_FOUNDATION_QNTP_FILE_H
#define QN_FOUNDATION_QNTP_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs of n values into dst (which holds n values); returns the number of whole values read.
int32_t QNTP_int_read(FILE *f, int32_t *dst, int32_t n, int swap);
int32_t QNTP_double_read(FILE *f, double *dst, int32_t n, int swap);
// Copy n values into buf; returns the address after the last byte written.
char *QNTP_int_write(const int32_t *values, char *buf, int32_t n, int swap);
char *QNTP_double_write(const double *values, char *buf, int32_t n, int swap);
// Reverses one value of width 1, 2, 4 or 8 in place; the address after it, NULL for other widths.
void *QNTP_swap_bytes(void *address, int width);
size_t QNTP_fread(void *buf, size_t size, size_t n, FILE *f);
int QNTP_littleendian(void);
// Bytes from the current position to the end of a seekable file (position unchanged), or -1 when
// the file cannot tell. Readers bound every stored count by it before they allocate.
int64_t QNTP_file_bytes_left(FILE *f);

// Short texts: a length byte L, then L bytes. buf holds at least 256 bytes; returns the number of
// items read (1 + L when complete) and NUL-terminates what was read.
int32_t QNTP_char255_read(FILE *f, char *buf, int32_t *len);
int32_t QNTP_char255_write_sz(const char *text, int32_t n);
// NULL (nothing written) for a text longer than 255 bytes. n < 0: to the NUL.
char *QNTP_char255_write(const char *text, int32_t n, char *buf);

// Packed unsigned numbers of 1, 2 or 4 little-endian bytes.
int QNTP_nobytes(int32_t v);
char *QNTP_write_bytes(char *buf, uint32_t v, int width);
uint32_t QNTP_read_bytes(const char *address, int width);

// Files and texts.
int64_t QNTP_filesize(FILE *f);  // leaves the position at the start
int QNTP_fileexists(const char *path);
char *QNTP_fgets(char *buf, int32_t size, FILE *f);
// The whole file in a new zero-filled buffer of size + 1 bytes (free with QNTP_free).
char *QNTP_read_file_to_str(const char *path);
// POSIX dirname/basename of a bounded copy of path in buf (n bytes); the result may be buf or
// static storage.
char *QNTP_dirname(const char *path, char *buf, int32_t n);
char *QNTP_basename(const char *path, char *buf, int32_t n);
char *QNTP_path_join(const char *first, const char *second);
// Local time as "%Y%m%d%H%M%S"; returns its length (14), 0 on failure.
int32_t QNTP_date(char *buf, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
