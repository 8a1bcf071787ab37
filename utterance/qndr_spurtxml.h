// An editable element tree of one spurt XML document, independent of the spurt: interruption
// reads the spurt XML of a phrase already synthesised (with its per-phone values, token ids and
// pauses), cuts and reshapes it (utterance/qndr_spurtxml_edit.h) and writes it back as spurt XML
// for synthesis to read again. The tree also prints as a readable dump and as JSON.
//
// Reading. The document comes from outside and nothing in it is trusted: any bytes give a tree
// whose records hold together. "spurts", "xml" and "doc" around the "spurt" element are passed
// over. Inside the root, the first "pause" is the pre-pause, the next one (after the pre-pause,
// or inside "speech") the post-pause; the breaks of a pause add their "time" to its duration, the
// pre-pause taking the type of its last break and the post-pause that of its first (a break
// without "type" counts 0). "speech" follows the pre-pause; each "usel" in it is a word, whose
// "lex" holds the word's text and pronunciation; marks count anywhere inside the root. An element
// out of its place (a "usel" outside "speech", a "lex" outside a "usel", a second "spurt", ...)
// is kept as it stands, with its attributes as written, and means nothing; one outside the root
// and character data outside every element are dropped. Element names are compared without
// regard to case, attribute names exactly. The five predefined entities and numeric character
// references are decoded in texts and values (what XML cannot hold, such as control characters,
// is left out); a text keeps its words joined by one blank. Elements nested more than 200 levels
// deep are dropped with all they hold, so that no walk of the tree goes deeper.
//
// Values. The per-phone lists of a word ("f0_tgt", "dur_tgt", "nrg_tgt", "f0_usel", "dur_usel",
// "nrg_usel", "rev_dsp", "f0_dsp", "dur_dsp", "nrg_dsp"; the F0 lists two values per phone) are
// floats with QNDR_SPURTXML_UNKNOWN for "-" (and for any token without a digit); "tkid" and the
// lex "phonemes" are lists of tokens. "dur_fin", the length synthesis gave each phone, is also
// read into a list of its own, which the measures of the edits read; it stays among the other
// attributes where it was written, its text following the list's edits. A repeated attribute
// name replaces the earlier value, so nothing is ever written twice.
//
// Writing (QNDR_spurtxml_xml): four blanks of indentation per level, name="value" pairs, "/>"
// for an element with neither children nor text, else its children, then its text on a line of
// its own; texts and values escaped so that the spurt XML reader (utterance/qndr_spurt_parse.h)
// and any XML parser read them back. The root's start tag always holds a blank after "<spurt",
// where the spurt XML reader begins. Value lists are written with three decimals and "-".
//
// Every function accepts NULL arguments and answers with its failure value.
#ifndef QN_UTTERANCE_QNDR_SPURTXML_H
#define QN_UTTERANCE_QNDR_SPURTXML_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_str2str.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_voidparray.h"
#include "voice/qndr_buf.h"

#ifdef __cplusplus
extern "C" {
#endif

// The stand-in for a value written "-".
#define QNDR_SPURTXML_UNKNOWN (-1.0e9f)

typedef enum QNDR_SPURTXML_KIND {
  QNDR_SPURTXML_OTHER = 0,
  QNDR_SPURTXML_SPURT = 1,
  QNDR_SPURTXML_PAUSE = 2,
  QNDR_SPURTXML_BREAK = 3,
  QNDR_SPURTXML_SPEECH = 4,
  QNDR_SPURTXML_MARK = 5,
  QNDR_SPURTXML_USEL = 6,
  QNDR_SPURTXML_LEX = 7,
} QNDR_SPURTXML_KIND;

// A word's value lists, in record order.
typedef enum QNDR_SPURTXML_LIST {
  QNDR_SPURTXML_F0_TGT = 0,
  QNDR_SPURTXML_DUR_TGT = 1,
  QNDR_SPURTXML_NRG_TGT = 2,
  QNDR_SPURTXML_F0_USEL = 3,
  QNDR_SPURTXML_DUR_USEL = 4,
  QNDR_SPURTXML_NRG_USEL = 5,
  QNDR_SPURTXML_REV_DSP = 6,
  QNDR_SPURTXML_F0_DSP = 7,
  QNDR_SPURTXML_DUR_DSP = 8,
  QNDR_SPURTXML_NRG_DSP = 9,
  QNDR_SPURTXML_NO_LISTS = 10,
} QNDR_SPURTXML_LIST;

// The list names, indexed by QNDR_SPURTXML_LIST.
extern const char *const QNDR_SPURTXML_LIST_NAMES[QNDR_SPURTXML_NO_LISTS];

typedef struct QNDR_spurtxml QNDR_spurtxml;
typedef struct QNDR_spurtxml_element QNDR_spurtxml_element;

struct QNDR_spurtxml_element {
  int32_t n_values;   // the values it writes: the known positions of its kind, then the others
  int32_t n_known;
  int32_t index;      // among its parent's children
  char *name;         // as written
  QNTP_dystr *text;   // NULL until its first text
  int32_t kind;       // QNDR_SPURTXML_KIND, from the name
  void *rec;          // the kind record; NULL for other kinds and for elements out of place
  QNDR_spurtxml_element *parent;
  QNTP_str2str *atts;            // attributes of an element without a kind record
  QNTP_voidparray *children;     // NULL when it has none
  QNDR_spurtxml *tree;
};

typedef struct QNDR_spurtxml_spurt_rec {
  char *spurt_id, *speaker_id, *paragraph_no, *sentence_no, *genre, *audio;  // NULL when unset
  QNTP_str2str *others;
  QNDR_spurtxml_element *element;
  QNDR_spurtxml *tree;
} QNDR_spurtxml_spurt_rec;

typedef struct QNDR_spurtxml_break_rec {
  float time;    // seconds
  int32_t type;  // -1 until given
  int32_t type_given;
  QNTP_str2str *others;
  QNDR_spurtxml *tree;
  QNDR_spurtxml_element *element;
  char time_text[32], type_text[32];  // what the writer prints
} QNDR_spurtxml_break_rec;

typedef struct QNDR_spurtxml_mark_rec {
  int32_t index;  // in the mark list
  char *name;     // NULL when unset
  QNTP_str2str *others;
  QNDR_spurtxml *tree;
  QNDR_spurtxml_element *element;
  // The word whose "usel" holds the mark; -1 in the pre-pause, the word count in the post-pause,
  // -2 elsewhere.
  int32_t word;
} QNDR_spurtxml_mark_rec;

// A word: its "usel" and the lex inside it.
typedef struct QNDR_spurtxml_word {
  int32_t index;                                   // in the word list
  QNTP_floatarray *lists[QNDR_SPURTXML_NO_LISTS];  // empty when not given
  QNTP_floatarray *dur_fin;                        // "dur_fin"; empty when not given
  QNTP_strarray *tkids;                            // NULL when none
  QNTP_strarray *phonemes;                         // the lex "phonemes", "." included
  char *pos, *entry;                               // of the lex; NULL when unset
  int32_t nr_phones;                               // -1 when the lists disagree
  float duration;                                  // the last one computed
  QNTP_str2str *usel_others, *lex_others;
  QNDR_spurtxml *tree;
  QNDR_spurtxml_element *usel, *lex;               // lex NULL until the word has one
  QNTP_dystr *scratch;                             // a value as written
} QNDR_spurtxml_word;

typedef struct QNDR_spurtxml_lex_rec {
  QNDR_spurtxml *tree;
  QNDR_spurtxml_element *usel;
  QNDR_spurtxml_element *element;
  QNDR_spurtxml_word *word;  // NULL once the word is gone
} QNDR_spurtxml_lex_rec;

struct QNDR_spurtxml {
  int32_t n_words, n_marks;
  float pre_pause, pst_pause;  // seconds
  int32_t pre_type, pst_type;  // break types; -1 until set
  QNDR_spurtxml_element *root, *pre, *pst;
  QNTP_voidparray *marks;      // QNDR_spurtxml_mark_rec, in document order
  QNTP_voidparray *words;      // QNDR_spurtxml_word, in document order
  // 0 before the spurt, 1 inside it, 2 in the pre-pause, 3 in "speech", 4 in the post-pause, 5
  // after the spurt.
  int32_t state;
  QNTP_tpxml *parser;
  int32_t mark_counter, word_counter;
  int32_t in_usel, in_lex;
  QNDR_spurtxml_element *current;
  QNDR_buf *out;               // what QNDR_spurtxml_xml wrote; made on first use
  QNTP_dystr *text;            // the text being written or decoded
  QNDR_spurtxml_element *text_element;  // where the last character data went
  int32_t mid_word;            // that character data ended inside a word
  int32_t clearing;            // elements go without unlinking their records one by one
  int32_t depth;               // of the current element (the root 1); deeper elements are dropped
  int32_t skipped;             // dropped elements still open
};

QNDR_spurtxml *QNDR_spurtxml_new(void);
// Reads one document (length < 0: up to the NUL), replacing what the tree held. 0 when it ran,
// -1 for a NULL tree or text.
int QNDR_spurtxml_parse(QNDR_spurtxml *tree, const char *text, int32_t length);
// Empties the tree: records, lists, root, pauses and break types, reading state.
void QNDR_spurtxml_clear(QNDR_spurtxml *tree);
void QNDR_spurtxml_delete(QNDR_spurtxml *tree);

// Writes the tree as spurt XML into the tree's output buffer and returns it (NULL for a NULL
// tree); an empty tree writes the empty text. The buffer stays the tree's.
QNDR_buf *QNDR_spurtxml_xml(QNDR_spurtxml *tree);
void QNDR_spurtxml_xml_printf(QNDR_spurtxml *tree);
// Appends a readable dump ("empty" for a tree that read nothing).
void QNDR_spurtxml_print(const QNDR_spurtxml *tree, QNTP_dystr *text);
void QNDR_spurtxml_printf(const QNDR_spurtxml *tree);
// Appends the tree as JSON: {"spurtxml":[root]}, the root {"empty spurt":{}} for an empty tree.
// Every element is an object {name: {...}} holding its attributes by kind ("spurt attributes",
// "break attributes", "mark attributes", "word attributes", "lex attributes"), "extra
// attributes", "text" and "children".
void QNDR_spurtxml_printl(const QNDR_spurtxml *tree, QNTP_dystr *text);

// Stores one attribute by the element's kind (see the header comment). 1, 0 when refused.
int QNDR_spurtxml_element_set_attrib(QNDR_spurtxml_element *element, const char *name,
                                     const char *value);
int QNDR_spurtxml_word_set_usel_attrib(QNDR_spurtxml_word *word, const char *name,
                                       const char *value);
// The i-th value the element writes, as text (valid until the next call for the same record),
// or NULL; the name it is written under.
const char *QNDR_spurtxml_element_get_val(QNDR_spurtxml_element *element, int32_t i);
const char *QNDR_spurtxml_element_get_name(const QNDR_spurtxml_element *element, int32_t i);
// The values of a word's usel and lex by position: usel "f0_tgt", "dur_tgt", "nrg_tgt",
// "f0_usel", "dur_usel", "nrg_usel", "f0_dsp", "dur_dsp", "nrg_dsp", "tkid", "rev_dsp", then the
// other usel attributes; lex 0 "phonemes", 1 "pos", 2 "entry", then the other lex attributes.
const char *QNDR_spurtxml_word_get_usel_val(QNDR_spurtxml_word *word, int32_t i);
const char *QNDR_spurtxml_word_get_lex_val(QNDR_spurtxml_word *word, int32_t i);
// Recounts the element's values and returns the count.
int32_t QNDR_spurtxml_element_nr_attributes(QNDR_spurtxml_element *element);
// The word's text (its lex element's text); the empty text when it has none.
const char *QNDR_spurtxml_word_text(const QNDR_spurtxml_word *word);

// Frees an element with its kind record, attributes and descendants; it leaves its parent, and
// its words and marks leave the tree's lists.
void QNDR_spurtxml_element_delete(QNDR_spurtxml_element *element);
// Removes an element from the tree: its children move to new_parent (into the element's place
// when new_parent is its parent, else to new_parent's end) or, without one, go with it.
void QNDR_spurtxml_element_remove(QNDR_spurtxml_element *element, QNDR_spurtxml_element *new_parent);

#ifdef __cplusplus
}
#endif

#endif
