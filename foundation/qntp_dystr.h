// Dynamic string: a byte array that always ends in a NUL, so that its data is a valid C text at
// every moment. Every subsystem builds its texts (log lines, markup, file names) in one.
#ifndef QN_FOUNDATION_QNTP_DYSTR_H
#define QN_FOUNDATION_QNTP_DYSTR_H

#include <stdint.h>

#include "foundation/qntp_array.h"

#ifdef __cplusplus
extern "C" {
#endif

// arr is a byte array whose count is the text length plus one (the NUL).
typedef struct QNTP_dystr {
  QNTP_array *arr;
} QNTP_dystr;

// Lengths below 0 mean "up to the text's NUL"; a non-negative length takes exactly that many
// bytes, NULs included. Status results are 1 on success, 0 on failure.
QNTP_dystr *QNTP_dystr_new(const char *text, int64_t n);
QNTP_dystr *QNTP_dystr_newcustom(const char *text, int64_t n, uint32_t grow_step, uint32_t init_capacity);
void QNTP_dystr_delete(QNTP_dystr *s);
void QNTP_dystr_clear(QNTP_dystr *s);
int QNTP_dystr_replace(QNTP_dystr *s, const char *text, int64_t n);
int QNTP_dystr_truncate(QNTP_dystr *s, int64_t n);
uint32_t QNTP_dystr_sz(const QNTP_dystr *s);
char *QNTP_dystr_cstr(const QNTP_dystr *s);
int QNTP_dystr_extend(QNTP_dystr *s, int64_t n);
int QNTP_dystr_append(QNTP_dystr *s, const char *text, int64_t n);
int QNTP_dystr_append2(QNTP_dystr *s, const char *t1, int64_t n1, const char *t2, int64_t n2);
int QNTP_dystr_append3(QNTP_dystr *s, const char *t1, int64_t n1, const char *t2, int64_t n2,
                       const char *t3, int64_t n3);
int QNTP_dystr_append4(QNTP_dystr *s, const char *t1, int64_t n1, const char *t2, int64_t n2,
                       const char *t3, int64_t n3, const char *t4, int64_t n4);
int QNTP_dystr_appendint(QNTP_dystr *s, int32_t value);
int QNTP_dystr_appendfloat(QNTP_dystr *s, int precision, char conversion, float value);
int QNTP_dystr_append2intCR(QNTP_dystr *s, const char *text, int64_t n, int32_t value);
// Appends the text as a JSON string: in double quotes, with quotes, backslashes and control bytes
// escaped (a NULL text as ""), so that names from markup keep a listing valid JSON.
int QNTP_dystr_append_json(QNTP_dystr *s, const char *text);
int QNTP_dystr_delete_upto(QNTP_dystr *s, int64_t n);
int QNTP_dystr_delete_range(QNTP_dystr *s, int64_t start, int64_t n);
int QNTP_dystr_insert_range(QNTP_dystr *s, const char *text, int64_t n, int64_t position);
// Copies the first line of text (with its "\n") and returns where the next line starts.
const char *QNTP_dystr_readline(QNTP_dystr *s, const char *text);
void QNTP_dystr_asciilower(QNTP_dystr *s);
void QNTP_dystr_asciiupper(QNTP_dystr *s);
void QNTP_dystr_asciireplace(QNTP_dystr *s, char from, char to);
void QNTP_dystr_asciistrip(QNTP_dystr *s, char c);
void QNTP_dystr_remove_non_ascii(QNTP_dystr *s);
void QNTP_dystr_printf(const QNTP_dystr *s);

#ifdef __cplusplus
}
#endif

#endif
