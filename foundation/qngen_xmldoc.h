// XML document builder: elements opened and closed in document order, each with its attributes,
// its text (after the start tag) and its tail (after the end tag), printed with controlled line
// breaks and indentation. Elements are numbered 0, 1, 2 ... as they are opened; tag and attribute
// names are interned as 1-based ids. Texts, tails and values are written exactly as given: the
// builder escapes nothing.
//
// An element argument is an index; all ones (-1) means the element opened last. Index results
// are all ones on failure, status results 1 or 0, and every function accepts a NULL document.
//
// Limits: tag and attribute names of 1 to 32 bytes, values of at most 16384 bytes (also after
// appending). An element built here holds as many attributes as it is given; one read from text
// holds at most QNGEN_XMLDOC_MAX_ATTRIBUTES, so that a document from outside costs no more than
// that many name comparisons per attribute.
#ifndef QN_FOUNDATION_QNGEN_XMLDOC_H
#define QN_FOUNDATION_QNGEN_XMLDOC_H

#include <stdbool.h>
#include <stdint.h>

#include "foundation/qntp_dystr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNGEN_XMLDOC_MAX_NAME 32
#define QNGEN_XMLDOC_MAX_VALUE 16384
#define QNGEN_XMLDOC_MAX_ATTRIBUTES 256
#define QNGEN_XMLDOC_NONE 0xFFFFFFFFu

// Four spaces per level, and the 38-byte declaration printed first when asked for.
extern const char QNGEN_XML_INDENTSTR[];
extern const char QNGEN_XML_DECLARATION[];

typedef struct QNGEN_xmldoc QNGEN_xmldoc;
typedef struct QNGEN_xmlelem QNGEN_xmlelem;
typedef struct QNGEN_xmldocparser QNGEN_xmldocparser;

QNGEN_xmldoc *QNGEN_xmldoc_new(void);
// Back to empty; element objects, their strings and the interned names are kept for reuse.
void QNGEN_xmldoc_clear(QNGEN_xmldoc *doc);
// The same, with both name dictionaries replaced by empty ones.
void QNGEN_xmldoc_clear_dicts(QNGEN_xmldoc *doc);
void QNGEN_xmldoc_delete(QNGEN_xmldoc *doc);
int QNGEN_xmldoc_add_declaration(QNGEN_xmldoc *doc, int flag);
// Opens an element under the innermost open one; its index.
uint32_t QNGEN_xmldoc_add_element(QNGEN_xmldoc *doc, const char *tag, bool indent,
                                  bool forced_not_self_closing);
// Closes the innermost open element (the tag is not compared); its index.
uint32_t QNGEN_xmldoc_close_element(QNGEN_xmldoc *doc, bool indent_close);
QNGEN_xmlelem *QNGEN_xmldoc_element_idx(const QNGEN_xmldoc *doc, int i);
// Lengths below 0 mean up to the NUL. append adds separator (none before an empty value).
int QNGEN_xmldoc_add_attribute(QNGEN_xmldoc *doc, uint32_t element, const char *name,
                               int name_length, const char *value, int value_length, bool append,
                               const char *separator);
int QNGEN_xmldoc_add_attribute_int(QNGEN_xmldoc *doc, uint32_t element, const char *name,
                                   int name_length, int value, bool append, const char *separator);
int QNGEN_xmldoc_add_attribute_float(QNGEN_xmldoc *doc, uint32_t element, const char *name,
                                     int name_length, int precision, char format, bool append,
                                     const char *separator, float value);
int QNGEN_xmldoc_add_text(QNGEN_xmldoc *doc, uint32_t element, const char *text, int length,
                          bool indent_text, bool append);
int QNGEN_xmldoc_add_tail(QNGEN_xmldoc *doc, uint32_t element, const char *text, int length,
                          bool indent_tail, bool append);
uint32_t QNGEN_xmldoc_no_elements(const QNGEN_xmldoc *doc);
const char *QNGEN_xmldoc_tag_name(const QNGEN_xmldoc *doc, uint32_t id);
const char *QNGEN_xmldoc_att_name(const QNGEN_xmldoc *doc, uint32_t id);
uint32_t QNGEN_xmldoc_tag(const QNGEN_xmldoc *doc, uint32_t element);
uint32_t QNGEN_xmldoc_no_attributes(const QNGEN_xmldoc *doc, uint32_t element);
uint32_t QNGEN_xmldoc_attribute(const QNGEN_xmldoc *doc, uint32_t element, int i);
const char *QNGEN_xmldoc_attribute_value(const QNGEN_xmldoc *doc, uint32_t element, int i);
uint32_t QNGEN_xmldoc_parent(const QNGEN_xmldoc *doc, uint32_t element);
const char *QNGEN_xmldoc_text(const QNGEN_xmldoc *doc, uint32_t element);
const char *QNGEN_xmldoc_tail(const QNGEN_xmldoc *doc, uint32_t element);
// Exact length in bytes of what printing appends.
uint32_t QNGEN_xmldoc_printed_length(const QNGEN_xmldoc *doc);
// Appends the printed document to out.
void QNGEN_xmldoc_print(const QNGEN_xmldoc *doc, QNTP_dystr *out);
void QNGEN_xmldoc_printf(const QNGEN_xmldoc *doc);
// Reads XML text into the document, after the elements it already has. 1 on success; 0 for an
// empty text or a parse error (an end tag without or against its open element, character data
// outside every element, an element with more than QNGEN_XMLDOC_MAX_ATTRIBUTES attributes, of
// which the first that many stay); what was read stays. The five
// predefined entities and numeric character references in text are decoded.
int QNGEN_xmldoc_parsestr(QNGEN_xmldoc *doc, const char *text, uint32_t length);

// Element operations.
QNGEN_xmlelem *QNGEN_xmlelem_new(QNGEN_xmldoc *doc);
void QNGEN_xmlelem_clear(QNGEN_xmlelem *e);
void QNGEN_xmlelem_delete(QNGEN_xmlelem *e);
int QNGEN_xmlelem_init(QNGEN_xmlelem *e, uint32_t tag_id, uint32_t index);
int QNGEN_xmlelem_set_parent(QNGEN_xmlelem *e, int32_t parent);
int QNGEN_xmlelem_set_indent_tag(QNGEN_xmlelem *e, int flag);
int QNGEN_xmlelem_set_indent_text(QNGEN_xmlelem *e, int flag);
int QNGEN_xmlelem_set_indent_close(QNGEN_xmlelem *e, int flag);
int QNGEN_xmlelem_set_indent_tail(QNGEN_xmlelem *e, int flag);
int QNGEN_xmlelem_set_forced_not_self_closing(QNGEN_xmlelem *e, int flag);
int QNGEN_xmlelem_add_attribute(QNGEN_xmlelem *e, uint32_t name_id, const char *value,
                                int value_length, bool append, const char *separator);
int QNGEN_xmlelem_add_text(QNGEN_xmlelem *e, const char *text, int length, bool append);
int QNGEN_xmlelem_add_tail(QNGEN_xmlelem *e, const char *text, int length, bool append);
uint32_t QNGEN_xmlelem_indent(const QNGEN_xmlelem *e);
int QNGEN_xmlelem_indent_tag(const QNGEN_xmlelem *e);
int QNGEN_xmlelem_indent_text(const QNGEN_xmlelem *e);
int QNGEN_xmlelem_indent_close(const QNGEN_xmlelem *e);
int QNGEN_xmlelem_indent_tail(const QNGEN_xmlelem *e);
uint32_t QNGEN_xmlelem_tag(const QNGEN_xmlelem *e);
uint32_t QNGEN_xmlelem_no_attributes(const QNGEN_xmlelem *e);
uint32_t QNGEN_xmlelem_attribute(const QNGEN_xmlelem *e, int i);
const char *QNGEN_xmlelem_attribute_value(const QNGEN_xmlelem *e, int i);
uint32_t QNGEN_xmlelem_parent(const QNGEN_xmlelem *e);
const char *QNGEN_xmlelem_text(const QNGEN_xmlelem *e);
const char *QNGEN_xmlelem_tail(const QNGEN_xmlelem *e);
void QNGEN_xmlelem_print(const QNGEN_xmlelem *e, QNTP_dystr *out);

// The document's parser over its own tokenizer.
QNGEN_xmldocparser *QNGEN_xmldocparser_new(QNGEN_xmldoc *doc);
void QNGEN_xmldocparser_clear(QNGEN_xmldocparser *p);
void QNGEN_xmldocparser_delete(QNGEN_xmldocparser *p);
int QNGEN_xmldocparser_parse(QNGEN_xmldocparser *p, const char *text, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
