// The one XML reader of the engine: a streaming, non-validating tokenizer over 17 anchored
// regular expressions. It reports start tags with their attributes, end tags, character data,
// entity references and the bounds of CDATA sections through callbacks; comments, processing
// instructions, document type declarations and tags that only the lenient pattern accepts are
// consumed silently. Nothing is checked for well-formedness and no reference is replaced.
//
// Limits shared by every XML text of the engine: tag names and attribute keys are delivered cut
// to 32 bytes, attribute values to 16384 bytes (always on a character boundary); attribute values
// must be quoted and are delivered as written.
//
// Input may hold any bytes. Only valid UTF-8 reaches the patterns: each invalid byte (and the
// stray continuation bytes after it) is reported as a character-data call of length 0 and passed
// over. Pattern runs are bounded by match limits and a heap-allocated stack, so pathological
// input degrades to character data instead of exhausting the caller's stack or time.
#ifndef QN_FOUNDATION_QNTP_TPXML_H
#define QN_FOUNDATION_QNTP_TPXML_H

#include <pcre.h>
#include <stdint.h>

#include "foundation/qntp_fixedbuf.h"

#ifdef __cplusplus
extern "C" {
#endif


// Pattern slots, in the order in which the tokenizing pass tries slots 0 to 13.
enum QNTP_TPXML_SLOT {
  QNTP_TPXML_XMLCommentStart = 0,
  QNTP_TPXML_XMLCommentEnd = 1,
  QNTP_TPXML_XMLCDATAStart = 2,
  QNTP_TPXML_XMLCDATAEnd = 3,
  QNTP_TPXML_XMLHeader = 4,
  QNTP_TPXML_XMLDoctype = 5,
  QNTP_TPXML_XMLEmpty = 6,
  QNTP_TPXML_XMLClose = 7,
  QNTP_TPXML_XMLOpen = 8,
  QNTP_TPXML_HTMLOpen = 9,
  QNTP_TPXML_XMLEntity = 10,
  QNTP_TPXML_Whitespace = 11,
  QNTP_TPXML_Text = 12,
  QNTP_TPXML_XMLChar = 13,
  QNTP_TPXML_VerticalSpace = 14,
  QNTP_TPXML_HorizontalSpace = 15,
  QNTP_TPXML_Separator = 16,
  QNTP_TPXML_NO_REGEXES = 17
};

#define QNTP_TPXML_MAX_NAME 32
#define QNTP_TPXML_MAX_VALUE 16384
#define QNTP_TPXML_DEFAULT_CONTEXT 8192

typedef struct QNTP_tpxml QNTP_tpxml;

// Handlers get the user data first; their result is ignored. What they receive points into the
// tokenizer's buffers and is valid only during the call. Character data and entity texts are not
// NUL-terminated; names, keys and values are. The attribute list is key, value, ..., NULL.
typedef int (*QNTP_tpxml_chardata_handler)(void *user, const char *text, int length);
typedef int (*QNTP_tpxml_entity_handler)(void *user, const char *text, int length);
typedef int (*QNTP_tpxml_start_handler)(void *user, const char *name, const char **attributes);
typedef int (*QNTP_tpxml_end_handler)(void *user, const char *name);
typedef int (*QNTP_tpxml_cdata_handler)(void *user);

QNTP_tpxml *QNTP_tpxml_new(void);
void QNTP_tpxml_delete(QNTP_tpxml *t);
// Empties the pending input and leaves any open comment or CDATA section, so that the next
// document starts afresh; handlers and user data stay.
void QNTP_tpxml_reset(QNTP_tpxml *t);
void QNTP_tpxml_set_userdata(QNTP_tpxml *t, void *user);
void QNTP_tpxml_set_element_handler(QNTP_tpxml *t, QNTP_tpxml_start_handler start,
                                    QNTP_tpxml_end_handler end);
void QNTP_tpxml_set_character_data_handler(QNTP_tpxml *t, QNTP_tpxml_chardata_handler h);
void QNTP_tpxml_set_entity_handler(QNTP_tpxml *t, QNTP_tpxml_entity_handler h);
void QNTP_tpxml_set_cdata_section_handler(QNTP_tpxml *t, QNTP_tpxml_cdata_handler start,
                                          QNTP_tpxml_cdata_handler end);
// Bytes of pending input a non-final piece leaves unread (default 8192).
void QNTP_tpxml_set_context_size(QNTP_tpxml *t, uint32_t n);
// Feeds a piece (length < 0: up to the NUL). A non-final piece reads only what lies before the
// last context-size bytes (a token that begins there is read whole); a final piece reads
// everything and empties the pending input. 1, or 0 without a pattern table, when memory runs
// out, or when called from inside one of this tokenizer's own handlers.
int QNTP_tpxml_parse(QNTP_tpxml *t, const char *text, int length, int final);

// The pattern table (17 compiled patterns, then NULL), and the sizes of their compiled images.
pcre *const *QNTP_tpxml_get_regexs(const QNTP_tpxml *t);
int QNTP_tpxml_get_no_compiled_regexs(const QNTP_tpxml *t);
uint32_t QNTP_tpxml_get_compiled_regex_sz(const QNTP_tpxml *t, int i);
// Copies the image of slot i into out's data, which the caller made large enough.
void QNTP_tpxml_get_compiled_regex(const QNTP_tpxml *t, int i, QNTP_fixedbuf *out);

// Reads the file in blocks of the given size and prints what the tokenizer reports.
void QNTP_tpxml_test(const char *path, uint32_t block);

// Reads one key="value" (or key='value') setting from the first length bytes of text (length < 0:
// up to the NUL). Returns the position after the closing quote, or NULL when no further setting
// is found; the key and value are not cut.
const char *QNTP_get_keyval(const char *text, int length, const char **key, int *key_length,
                            const char **value, int *value_length);

// The shared compiled table: built once, on first use, by whichever thread asks first; read-only
// and never freed. Entry 17 is NULL, and the sizes table ends with 0.
pcre *const *QNTP_tpxml_shared_regexes(void);
const uint32_t *QNTP_tpxml_shared_regexes_sz(void);
#define QNTP_TPXML_REGEXES (QNTP_tpxml_shared_regexes())
#define QNTP_TPXML_REGEXES_SZ (QNTP_tpxml_shared_regexes_sz())

// Runs a slot of the shared table, anchored at the start of the subject, with the match limits
// and the per-thread pattern stack that every run on outside text needs. The subject must be
// valid UTF-8 (QNTP_check_utf8). The result is pcre_exec's: > 0 on a match (offsets in ovector,
// which holds at least 30 ints), otherwise a negative value, a limit reached included.
int QNTP_tpxml_regex_exec(int slot, const char *subject, int length, int *ovector, int ovecsize);

#ifdef __cplusplus
}
#endif

#endif
