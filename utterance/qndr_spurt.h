// The spurt: one phrase of speech on the synthesis side, from the moment its spurt XML is parsed
// until its audio has been delivered. Every synthesis stage reads it and writes its results into
// it; a channel keeps one spurt per voice and reuses it phrase after phrase (QNDR_spurt_clear).
//
// All records live in flat arrays owned by the spurt and refer to each other by 0-based index,
// never by pointer; first-index and count pairs describe contiguous runs. Ids of words,
// syllables, element names and attribute names are positive when they come from the voice's
// dictionaries and negative when they come from the spurt's own, which keep their entries from
// phrase to phrase (a clear replaces one only once it holds 201 entries or more).
//
// Units: for unit type 0 unit u (0 to n for n phones) joins phones u - 1 and u; for unit type 2
// units 2p + 1 and 2p + 2 are the halves of phone p, unit 0 the leading and unit 2n + 1 the
// trailing silence.
//
// The stages run in status order (QNDR_SPURT_STATUS); a stage called in the wrong status writes
// its stage name, ": spurt status error, expects " and the expected status name to the error
// buffer, sets the error type to 1 and returns 0.
//
// The lattice, pruning, modification requests, diagnostics, decoders, scratch audio and tracks
// are made and freed through the voice's parts table (voice/qndr_voice_parts.h); without an entry
// the spurt holds none. A spurt is used by one thread at a time and takes no locks. Every function
// accepts a NULL spurt and answers with its failure value.
#ifndef QN_UTTERANCE_QNDR_SPURT_H
#define QN_UTTERANCE_QNDR_SPURT_H

#include <stdint.h>
#include <stdio.h>

#include "foundation/qngen_xmldoc.h"
#include "foundation/qntp_dict.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_voidparray.h"
#include "voice/qndr_buf.h"
#include "voice/qndr_farray.h"
#include "voice/qndr_iarray.h"
#include "voice/qndr_voice.h"
#include "voice/qndr_xml_labels.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_SPURT_STATUS {
  QNDR_SPURT_EMPTY = 0,
  QNDR_SPURT_XML_START = 1,
  QNDR_SPURT_XML_END = 2,
  QNDR_SPURT_PRON_START = 3,
  QNDR_SPURT_PRON_END = 4,
  QNDR_SPURT_SYL_START = 5,
  QNDR_SPURT_SYL_END = 6,
  QNDR_SPURT_PHONEXML_START = 7,
  QNDR_SPURT_PHONEXML_END = 8,
  QNDR_SPURT_PROS_START = 9,
  QNDR_SPURT_PROS_END = 10,
  QNDR_SPURT_FEAT_START = 11,
  QNDR_SPURT_FEAT_END = 12,
  QNDR_SPURT_LTC_START = 13,
  QNDR_SPURT_LTC_END = 14,
  QNDR_SPURT_NO_STATUS = 15,
} QNDR_SPURT_STATUS;

// "QNDR_SPURT_EMPTY" to "QNDR_SPURT_LTC_END", indexed by status.
extern const char *const QNDR_SPURT_STATUS_NAMES[QNDR_SPURT_NO_STATUS];

// Kinds of a word's tag: where the element stands relative to the word.
typedef enum QNDR_SPURT_TAG_KIND {
  QNDR_TAG_OPEN = 0,       // opens at this word
  QNDR_TAG_CLOSE = 1,      // closes at this word (opened at an earlier one)
  QNDR_TAG_CONTINUE = 2,   // continues over this word
  QNDR_TAG_OPENCLOSE = 3,  // opens and closes at this word
  QNDR_TAG_EMPTY = 4,      // an empty element placed after this word
} QNDR_SPURT_TAG_KIND;

#define QNDR_SPURT_CONTEXT_VALUES 21  // context block c0 to c20
#define QNDR_SPURT_HYBRID_MODELS 21   // duration model, then 4 streams x 5 states
#define QNDR_SPURT_NO_TRACKS 5
#define QNDR_SPURT_VOICE_ID_MAX 20
#define QNDR_SPURT_OWN_DICT_LIMIT 201  // an own dictionary this large is replaced at a clear

typedef struct QNDR_spurt_xml_rec {
  int32_t name;        // element-name id
  int32_t att_first;   // first attribute slot
  int32_t att_count;
} QNDR_spurt_xml_rec;

// An attribute is two consecutive slots of the attribute array.
typedef struct QNDR_spurt_attrib_rec {
  int32_t name;   // attribute-name id
  int32_t value;  // id in the value dictionary; 0 for the empty value
} QNDR_spurt_attrib_rec;

typedef struct QNDR_spurt_word_rec {
  int32_t id;
  int32_t tag_first, tag_count;
  int32_t syl_first, syl_count;
  int32_t ph_first, ph_count;
  int32_t freq;  // the number after the first "_" of the lex element's "pos"
} QNDR_spurt_word_rec;

typedef struct QNDR_spurt_tag_rec {
  int32_t kind;  // QNDR_SPURT_TAG_KIND
  int32_t xml;   // element index
} QNDR_spurt_tag_rec;

typedef struct QNDR_spurt_syl_rec {
  int32_t word;
  int32_t id;
  int32_t ph_first, ph_count;
  int32_t stress;
} QNDR_spurt_syl_rec;

// One prosody group: what prediction or the input asks for (target), what signal processing is
// to impose, the values handed to a vocoder, or the factors prosody modification applies.
typedef struct QNDR_pros_group {
  float dur;       // seconds
  float f0h1;      // F0 of the first half
  float f0h2;      // F0 of the second half
  float f0mult;    // signal-processing group only
  float lognrg;
  int32_t dur_given, f0_given, nrg_given;  // set from the input
} QNDR_pros_group;

// 116 32-bit fields (464 bytes); the comments give the field numbers.
typedef struct QNDR_spurt_phone_rec {
  int32_t word;        // 0
  int32_t syl;         // 1
  int32_t pid;         // 2: id in the voice's phone dictionary
  int32_t stress;      // 3: stress digit in the low 8 bits
  int32_t sylpos;      // 4: 0 unsyllabified, -1 ends a syllable before syllabification,
                       //    1 nucleus, 2 onset, 3 coda
  int32_t progress;    // 5: 0 parsed ... 5 delivered
  int32_t dsp_status;  // 6: -1 unsettled, 0 nothing to do, 1 pending, 2 done
  QNDR_pros_group tgt;  // 7-14
  QNDR_pros_group dsp;  // 15-22
  QNDR_pros_group voc;  // 23-30
  QNDR_pros_group mod;  // 31-38
  float start, end;                  // 39, 40: seconds
  int32_t start_sample, end_sample;  // 41, 42: end inclusive
  float usel_dur, usel_h1dur;        // 43, 44: the chosen unit's durations
  float usel_f0h1, usel_f0h2;        // 45, 46
  float usel_lognrg;                 // 47
  float reverb;                      // 48
  float h1dur, dur;                  // 49, 50: seconds
  int32_t h1len, len;                // 51, 52: samples
  int32_t htsc[QNDR_SPURT_CONTEXT_VALUES];    // 53-73
  void *hycost[QNDR_SPURT_HYBRID_MODELS];     // 74-115
} QNDR_spurt_phone_rec;

typedef struct QNDR_spurt {
  QNTP_tpxml *parser;            // the reader's tokenizer
  QNTP_dystr *word_text;         // characters of the word being read
  QNDR_voice *voice;             // not owned
  QNDNN_dnnspurt *dnnspurt;      // the channel's DNN driver; not owned
  QNDR_buf *errbuf, *infobuf;
  QNGEN_xmldoc *xmldoc;          // writing the spurt back as XML
  QNTP_dystr *xmltext;           // the last written XML
  int32_t error_type;
  int32_t voice_mode;            // the voice's building flag at the last reset
  QNTP_dict *wdict, *sdict;      // own words and syllables
  QNTP_dict *pdict;              // the voice's phone dictionary; never owned
  QNTP_dict *xdict, *adict;      // own element and attribute names
  QNTP_dict *vdict;              // every attribute value
  int32_t tag_ids[QNDR_XML_NO_TAGS];
  int32_t att_ids[QNDR_XML_NO_ATTRIBS];
  int32_t val_spurt_final, val_final;
  int32_t pauses;                // pause elements opened in the current parse
  int32_t cap_xml, cap_att, cap_word, cap_tag, cap_syl, cap_phone;
  int32_t n_xml, n_att, n_word, n_tag, n_syl, n_phone;
  QNDR_spurt_xml_rec *xml;
  int32_t *att;                  // (name, value) slot pairs
  QNDR_spurt_word_rec *words;
  QNDR_spurt_tag_rec *tags;
  QNDR_spurt_syl_rec *syls;
  QNDR_spurt_phone_rec *phones;
  QNTP_floatarray *forced_dur;   // pre-pause, phones 1 to n, post-pause
  QNTP_voidparray *forced_f0;    // QNTP_floatarray of 100 points per phone
  QNTP_voidparray *forced_f0set; // QNTP_intarray of 100 flags per phone
  int32_t has_forced_dur, has_forced_f0;
  int32_t unittype;
  int32_t unit_cap;              // units the feature buffer can hold
  int32_t n_units;               // units of the current phones; 0 before the first phone
  int32_t *fx;                   // unit_cap x width stored feature values
  QNDR_diag *diag;               // unit_cap x width records
  QNDR_farray *sup;              // caller's per-unit values; not owned
  QNDR_ltcmgr *ltc;
  QNDR_prnmgr *prn;
  QNDR_pmdmgr *pmd;
  int32_t spt_tag_first, spt_tag_count;    // tags of elements closed before the first word
  int32_t pend_tag_first, pend_tag_count;  // tags opened since the last word
  float pre_pau, pst_pau;        // seconds of silence before and after the speech
  int32_t pre_break, pst_break;  // break types; 0 and -1 after a reset
  int32_t pre_htsc[QNDR_SPURT_CONTEXT_VALUES], pst_htsc[QNDR_SPURT_CONTEXT_VALUES];
  void *pre_hycost[QNDR_SPURT_HYBRID_MODELS], *pst_hycost[QNDR_SPURT_HYBRID_MODELS];
  int32_t status;                // QNDR_SPURT_STATUS
  char voice_id[QNDR_SPURT_VOICE_ID_MAX + 1];
  char language[4];
  QNDR_unitdec *unitdec;         // the decoder of the store's codec, made by the store on first use
  QNDR_abuf *scratch;
  QNDR_track *tracks[QNDR_SPURT_NO_TRACKS];
  int32_t decode_offset;
  FILE *tdat_file, *audio_file;  // the voice file, when data stays there
  int32_t srate;
  QNTP_phoneset *ipa;
  uint32_t tone[QNDR_VOICE_NO_STRESS_DIGITS][4];
  QNTP_doublematrix *last_pros_input, *last_acf_input;  // not owned
  QNTP_logger *logger;           // not owned
  // How the objects of the layers above were made: the voice's table at creation or rebinding.
  const QNDR_voice_parts *parts;
  int32_t fx_width;              // width the feature buffer was made for
  int32_t fx_units;              // unit capacity the feature buffer was made for
  QNTP_dict *unknown_phones;     // names reported as unknown in the current phrase
  QNTP_dystr *scratch_text;      // decoding of attribute values
  int32_t timed_end;             // one past the last phone with a non-zero length
} QNDR_spurt;

// A new spurt for the voice (which must outlive it; NULL makes a spurt that can read markup but
// adds no phones). NULL when memory runs out.
QNDR_spurt *QNDR_spurt_new(QNDR_voice *voice);
// Empties the spurt for the next phrase (see the source for the shrink thresholds) and returns it.
QNDR_spurt *QNDR_spurt_clear(QNDR_spurt *spurt);
void QNDR_spurt_delete(QNDR_spurt *spurt);
// Rebinds the spurt to another voice: unit type and capacity, feature buffer, pruning, lattice,
// file handles, phone set and tone table. 1, or 0 when the spurt, the voice or the spurt's
// current voice is NULL.
int QNDR_spurt_reset_voice(QNDR_spurt *spurt, QNDR_voice *voice);

void QNDR_spurt_set_logger(QNDR_spurt *spurt, QNTP_logger *logger);
QNTP_logger *QNDR_spurt_logger(const QNDR_spurt *spurt);
void QNDR_spurt_set_dnnspurt(QNDR_spurt *spurt, QNDNN_dnnspurt *dnnspurt);
QNDNN_dnnspurt *QNDR_spurt_get_dnnspurt(const QNDR_spurt *spurt);
// Passes the target type to the modification requests (0 for unit selection, 2 for DNN voices).
void QNDR_spurt_set_pmdmgr_tgttype(QNDR_spurt *spurt, uint32_t type);

int32_t QNDR_spurt_status(const QNDR_spurt *spurt);
void QNDR_spurt_set_status(QNDR_spurt *spurt, int32_t status);
// As QNDR_spurt_set_status; kept for the engine's synthesis driver.
void QNDR_spurt_overide_status(QNDR_spurt *spurt, int32_t status);
// The status's name; the empty text outside 0 to 14.
const char *QNDR_spurt_status_name(int32_t status);
// Writes "STAGE: spurt status error, expects NAME\n" and sets the error type; returns 0. For the
// stages that refuse a spurt in the wrong status.
int QNDR_spurt_status_error(QNDR_spurt *spurt, const char *stage, int32_t expected);

QNDR_buf *QNDR_spurt_error(const QNDR_spurt *spurt);
QNDR_buf *QNDR_spurt_info(const QNDR_spurt *spurt);
int32_t QNDR_spurt_error_type(const QNDR_spurt *spurt);
QNDR_voice *QNDR_spurt_voice(const QNDR_spurt *spurt);
int32_t *QNDR_spurt_fx(const QNDR_spurt *spurt);
QNDR_diag *QNDR_spurt_diag(const QNDR_spurt *spurt);
QNTP_dystr *QNDR_spurt_spurtxml(const QNDR_spurt *spurt);
int32_t QNDR_spurt_unittype(const QNDR_spurt *spurt);  // -1 for NULL
// The feature row of a unit (width: the full feature width while the voice is being built, the
// run width otherwise); NULL for a unit outside 0 to the unit count - 1 or no feature buffer.
int32_t *QNDR_spurt_tgt(const QNDR_spurt *spurt, int32_t unit);
// The width of a feature row of this spurt (0 without a feature buffer).
int32_t QNDR_spurt_fx_width(const QNDR_spurt *spurt);
// A caller's table of per-unit values for the current phrase (not owned; a clear forgets it).
void QNDR_spurt_set_sup(QNDR_spurt *spurt, QNDR_farray *table);
QNDR_farray *QNDR_spurt_sup(const QNDR_spurt *spurt);
// A table that views the feature buffer (rows = phones + 1, columns = the row width); free it
// with QNDR_iarray_delete_ptr. NULL without a feature buffer.
QNDR_iarray *QNDR_iarray_from_spurt(const QNDR_spurt *spurt);

// Record edits for the archiphone rules, allowed only while 0 <= pidx < phone count and no
// syllable exists. Insert puts a phone with the word of phone pidx at pidx + 1 ("after") or at
// pidx; a syllable end on phone pidx moves to the inserted phone. Delete removes the phone, and
// its word when it was the word's only phone. 1, or 0 when refused.
int QNDR_spurt_insert_phone(QNDR_spurt *spurt, int32_t pidx, int32_t phone_id, int32_t stress,
                            int32_t after);
int QNDR_spurt_delete_phone(QNDR_spurt *spurt, int32_t pidx);

// Record appends used by the reader and by stages that build a spurt (all grow their arrays):
// the new record's index, -1 when memory runs out.
int32_t QNDR_spurt_add_xml_rec(QNDR_spurt *spurt, int32_t name_id);
int32_t QNDR_spurt_add_word_rec(QNDR_spurt *spurt, int32_t word_id);
// A tag of the kind for the element at position pos of the tag array (pos < 0: appended); word
// runs are not renumbered.
int32_t QNDR_spurt_add_tag(QNDR_spurt *spurt, int32_t kind, int32_t xml, int32_t pos);
// Appends a phone of word w (cleared values, dsp status -1) and extends the word's phone run.
int32_t QNDR_spurt_add_phone_rec(QNDR_spurt *spurt, int32_t w, int32_t phone_id, int32_t stress);
// Ids of a word or syllable text: the voice's when it knows it, else the spurt's own (added when
// new); while the voice is being built the voice's dictionary takes new words.
int32_t QNDR_spurt_word_id(QNDR_spurt *spurt, const char *text, int32_t length);
int32_t QNDR_spurt_syl_id(QNDR_spurt *spurt, const char *text, int32_t length);
// Text of a word or syllable id (below 1: the spurt's own dictionary); the empty text for none.
const char *QNDR_spurt_word_text(const QNDR_spurt *spurt, int32_t id);
const char *QNDR_spurt_syl_text(const QNDR_spurt *spurt, int32_t id);

#ifdef __cplusplus
}
#endif

#endif
