// The markup of a phrase as the spurt keeps it after parsing: element records in document order
// with their (name, value) attribute pairs, and per word a run of tags saying which elements open,
// close, continue over or follow the word. Stages ask for the value of an attribute on the element
// of a given name that applies to a word, and set such values.
//
// A run is addressed by a word index: -1 for the spurt-level run (elements closed before the first
// word; for the readers, the whole element list in document order), the word count for the pending
// run (tags opened since the last word), any other index for that word. For a word, the element
// found is the one of the LAST tag of the run with the wanted name, so nested elements of one name
// answer from the innermost.
//
// Readers return the value, or the shared empty text when the spurt is NULL, the word index is
// below -1 or above the word count, a name or label has no id, or no element or attribute
// matches; their optional kind out-parameter gets the kind of the tag through which the element
// was found, 4 when none. Writers return the index of the attribute's first slot, or -1.
#ifndef QN_UTTERANCE_QNDR_SPURT_TAGS_H
#define QN_UTTERANCE_QNDR_SPURT_TAGS_H

#include <stdint.h>

#include "utterance/qndr_spurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Names with lengths (length < 0: up to the NUL).
const char *QNDR_spurt_search_tag_attrib_type(const QNDR_spurt *spurt, int32_t word,
                                              const char *tag, int32_t tag_length,
                                              const char *att, int32_t att_length, int32_t *kind);
// As above; *empty is 1 when the element was found through a tag of kind 4 (or not at all).
const char *QNDR_spurt_search_tag_attrib(const QNDR_spurt *spurt, int32_t word, const char *tag,
                                         int32_t tag_length, const char *att, int32_t att_length,
                                         int32_t *empty);
// By label indices (QNDR_XML_TAG 0 to 9, QNDR_XML_ATT 0 to 51).
const char *QNDR_spurt_search_spt_tag_attrib(const QNDR_spurt *spurt, int32_t word,
                                             int32_t tag_label, int32_t att_label, int32_t *kind);
const char *QNDR_spurt_search_spt_tag_attstr(const QNDR_spurt *spurt, int32_t word,
                                             int32_t tag_label, const char *att,
                                             int32_t att_length, int32_t *kind);
// By element-name and attribute-name ids.
const char *QNDR_spurt_search_tag_attrib_idx(const QNDR_spurt *spurt, int32_t word, int32_t tag_id,
                                             int32_t att_id, int32_t *kind);

// Sets an attribute of element xml (value_length < 0: up to the NUL); a second setting of one
// name replaces the value.
int32_t QNDR_spurt_insert_attrib(QNDR_spurt *spurt, int32_t xml, int32_t att_id, const char *value,
                                 int32_t value_length);
// The same with the name as text: a name new to the spurt is added to its own dictionary and
// reported with "Unknown XML attribute: " (with a voice; without one it is refused).
int32_t QNDR_spurt_insert_attribstr(QNDR_spurt *spurt, int32_t xml, const char *att,
                                    int32_t att_length, const char *value, int32_t value_length);
// Sets the attribute on the element of the name that applies to the word.
int32_t QNDR_spurt_set_tag_attrib(QNDR_spurt *spurt, int32_t word, const char *tag,
                                  int32_t tag_length, const char *att, int32_t att_length,
                                  const char *value, int32_t value_length);
int32_t QNDR_spurt_set_spt_tag_attrib(QNDR_spurt *spurt, int32_t word, int32_t tag_label,
                                      int32_t att_label, const char *value, int32_t value_length);

// The stored ids of a tag label and of an attribute label; 0 outside the tables.
int32_t QNDR_spurt_tag_name(const QNDR_spurt *spurt, int32_t label);
int32_t QNDR_spurt_att_name(const QNDR_spurt *spurt, int32_t label);
// Element-name and attribute-name ids of a text (voice's, else the spurt's own); 0 when absent.
int32_t QNDR_spurt_xml_id(const QNDR_spurt *spurt, const char *name, int32_t length);
int32_t QNDR_spurt_att_id(const QNDR_spurt *spurt, const char *name, int32_t length);
// The text of an element-name id.
const char *QNDR_spurt_xml_name(const QNDR_spurt *spurt, int32_t id);
// The value of attribute att_id on element xml; the empty text when absent.
const char *QNDR_spurt_xml_attrib(const QNDR_spurt *spurt, int32_t xml, int32_t att_id);

// The phrase-end mark: an element "mark" with "name" = "qndr_spurt_final" and "offset" = the
// post-pause (the pre-pause without words) with three decimals, placed just before the
// "qndr_final" mark when the phrase has one, in the last word's run (the spurt-level or pending
// run without words). 1, 0 when refused.
int QNDR_spurt_add_final_spurt_mark(QNDR_spurt *spurt);

#ifdef __cplusplus
}
#endif

#endif
