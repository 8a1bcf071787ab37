// The first stage of every markup channel: repairs the caller's text into well-formed, UTF-8,
// NFC-normalised markup, drops what later stages must not see (comments, declarations, lenient
// HTML tags), writes a token mark in front of every word so that positions in the caller's text
// survive every later stage, stops in front of application tags so that the channel can report
// them, and holds a look-ahead of unread input between calls so that no markup is cut at a chunk
// border.
#ifndef QN_TEXTPROC_QNTP_TOKENISE_H
#define QN_TEXTPROC_QNTP_TOKENISE_H

#include <stdint.h>

#include "foundation/qntp_array.h"
#include "foundation/qntp_dystr.h"
#include "textproc/qntp_tpenv.h"

#ifdef __cplusplus
extern "C" {
#endif


#define QNTP_TOKENISE_CONTEXT_SIZE 16384

// Processing modes, configuration key "processing_mode" of section "tokenise".
enum QNTP_TOKENISE_MODE {
  QNTP_TOKENISE_STRICT_UTF8_XML = 0,
  QNTP_TOKENISE_STRICT_XML = 1,
  QNTP_TOKENISE_LAX = 2,
  QNTP_TOKENISE_LAX_ISO = 3
};

// Encoding guesses.
enum QNTP_TOKENISE_ENCODING {
  QNTP_TOKENISE_UTF8 = 0,
  QNTP_TOKENISE_UTF16BE = 1,
  QNTP_TOKENISE_ISO88591 = 2,
  QNTP_TOKENISE_UTF16LE = 3
};

typedef struct QNTP_tokenise {
  const char *name;          // "tokenise": configuration section and log module
  uint32_t markup;           // 1: markup; 0: plain text, escaped and wrapped in <parent>
  uint32_t context_closed;   // 1 between jobs
  uint32_t encoding_repair;
  uint32_t xml_repair;
  uint32_t iso_fallback;
  int32_t context_size;      // bytes of look-ahead kept unread between non-final calls
  int32_t mode;
  QNTP_tpenv *env;         // borrowed
  int64_t charpos;           // characters and bytes consumed since the last reset
  int64_t bytepos;
  QNTP_array *open_tags;     // QNTP_dystrarray of the open start tags as written, innermost last
  QNTP_dystr *input;         // text not yet consumed
  QNTP_dystr *output;        // result of the last call
  QNTP_dystr *repair;        // repair markup of the lexeme being handled
  QNTP_dystr *scratch_conv;  // encoding conversion
  QNTP_dystr *scratch_esc;   // escaping
  QNTP_dystr *scratch_norm;  // normalisation
  uint32_t in_comment;
  uint32_t in_cdata;
  uint32_t marks_on;
  uint32_t content_seen;     // text, CDATA or an empty element since the last application tag
  int32_t encoding;          // QNTP_TOKENISE_ENCODING
  uint32_t tag_reported;     // the last call stopped at an application tag
  int32_t reopened_apptags;  // application start tags put back into the input
  int64_t inserted_chars;    // text put back into the input, subtracted from mark positions
  int64_t inserted_bytes;
  QNTP_dystr *apptag;        // text of the last reported application tag
  const char *const *apptag_list;  // names, ended by ""
  uint32_t regex_ready;
} QNTP_tokenise;

QNTP_tokenise *QNTP_tokenise_new(QNTP_tpenv *env);
void QNTP_tokenise_reset(QNTP_tokenise *tk, QNTP_tpenv *env);
void QNTP_tokenise_reset_tpdb(QNTP_tokenise *tk, QNTP_tpenv *env);
void QNTP_tokenise_set_server_mode(QNTP_tokenise *tk);
// Logs error 17 "Missing XML regex" for each pattern that is not available; 1 when all are.
int QNTP_tokenise_setup_regex_fromnrules(QNTP_tokenise *tk, uint32_t channel_type);
void QNTP_tokenise_delete_regex(QNTP_tokenise *tk);
void QNTP_tokenise_delete(QNTP_tokenise *tk);
// flag: 0 more input follows, non-zero end of a stretch (the caller's final value, or 2 to
// flush before an application tag). The result belongs to the tokeniser until its next call.
QNTP_dystr *QNTP_tokenise_process(QNTP_tokenise *tk, const char *text, int32_t length, int flag);
// The text of the last reported application tag; found: the last call stopped at one; content:
// text, CDATA or an empty element was seen since the previous application tag.
const char *QNTP_tokenise_application_tag(QNTP_tokenise *tk, int32_t *length, int *found,
                                          int *content);
void QNTP_tokenise_close_off_tags(QNTP_tokenise *tk);
const char *QNTP_tokenise_escaped_xml(QNTP_tokenise *tk, const char *text, int32_t length,
                                      int32_t *outlen);
// Handles the close tag at byte position pos of the input; 1 when it is an application tag.
int QNTP_tokenise_check_closetags(QNTP_tokenise *tk, int64_t pos, int32_t length, int *write);
const char *QNTP_tokenise_opentagname(const char *tag, int32_t length, int32_t *namelen);
const char *QNTP_tokenise_opentagattr(const char *tag, int32_t length, int32_t *attrlen);

#ifdef __cplusplus
}
#endif

#endif
