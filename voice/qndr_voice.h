// Unit-selection voice: everything synthesis needs from a recorded-speech data base apart from the
// text-processing data. It holds the voice header, the word, syllable, phone, element-name,
// attribute-name, phone-class and onset dictionaries, the phone table, the archiphone rules, the
// rule-based prosody block, the token data of its unit types, its own lexicons and letter-to-sound
// models (qndr_lexmgr.h, qndr_ltsmgr.h), and the managers that the layers above read from its
// image (reached through its parts table, qndr_voice_parts.h).
//
// Three types: 0, read from an image (every part built in place over one byte image the voice
// owns; nothing can be added); 1, being built (QNDR_voice_new_empty, filled by the voice-building
// operations below, then written out as an image); 2, a type-0 voice made modifiable, which gains
// an error buffer and lets the phones it has be changed. A type-0 voice has no error buffer: its
// messages are dropped and its error flag is what callers test.
//
// Phone ids are 1-based indices in the phone dictionary; archiphones come after every real phone.
// Record k - 1 of the phone table belongs to phone id k, except that the four phone parameters of
// id k lie in record k, the record after the phone's own (images store them there); the last phone
// of an exactly sized table has no parameter slot, and its parameters read as -1 and cannot be set.
//
// A voice is shared read-only by all spurts of all channels once built or loaded. Every function
// accepts a NULL voice and answers with its failure value.
#ifndef QN_VOICE_QNDR_VOICE_H
#define QN_VOICE_QNDR_VOICE_H

#include <stdio.h>
#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_logger.h"
#include "textdata/qntp_paramdbmgr.h"
#include "textdata/qntp_phoneset.h"
#include "voice/qndr_buf.h"
#include "voice/qndr_voice_header.h"
#include "voice/qndr_voice_load.h"
#include "voice/qndr_voice_parts.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_VOICE_TYPE {
  QNDR_VOICE_TYPE_IMAGE = 0,
  QNDR_VOICE_TYPE_BUILD = 1,
  QNDR_VOICE_TYPE_MODIFIABLE = 2,
} QNDR_VOICE_TYPE;

#define QNDR_VOICE_PHONE_TABLE_ROOM 300  // records of a voice being built until its 300th phone
#define QNDR_VOICE_RAW_PROS_VALUES 136   // 544 bytes
#define QNDR_VOICE_NO_STRESS_DIGITS 10
#define QNDR_VOICE_NO_PHONE_VALUES 7     // fields 4 to 10 of a phone record
#define QNDR_VOICE_NO_PHONE_PARAMS 4

// One record of the phone table: eighteen 32-bit fields, 72 bytes in an image.
typedef struct QNDR_voice_phone_rec {
  int32_t cls[3];       // 0-2: class ids in MDICT
  int32_t archiphone;   // 3: nonzero for an archiphone
  int32_t syllabic;     // 4: read by syllabification, features and letter-to-sound
  int32_t props[6];     // 5-10: further properties of the voice builder (5 and 7 are flags)
  int32_t avg_dur;      // 11: average duration, seconds x 10000 truncated
  int32_t sapi_phone;   // 12
  int32_t sapi_viseme;  // 13
  int32_t params[4];    // 14-17: the four parameters of the PREVIOUS phone id (see above)
} QNDR_voice_phone_rec;

// Archiphone rules of one archiphone (the rules and their use: qndr_voice_aphone.h).
typedef struct QNDR_voice_aphone QNDR_voice_aphone;

typedef struct QNDR_voice {
  int32_t type;                   // QNDR_VOICE_TYPE
  QNDR_voice_header *header;      // owned
  QNDNN_dnnvoice *dnnvoice;       // ref, set by the engine
  QNTP_paramdbmgr *paramdbmgr;    // ref
  int32_t building;               // 1 while being built; the full feature width is in use
  int32_t model_done, features_done, cfs_done, tdat_done;
  int64_t bytes_read;             // image bytes consumed while reading
  int32_t error;                  // 1 after any failure while reading or building
  int32_t tdat_in_file;           // load type 1: token vectors stay in the voice file
  int32_t audio_in_file;          // load types 1 and 2: unit audio stays in the voice file
  char *image;                    // the image, header included; owned
  uint64_t image_sz;
  char *after_tdat;               // image bytes between the token vectors and the audio (type 1)
  char *after_audio;              // image bytes after the unit audio (types 1 and 2)
  int32_t mapped;                 // 1: image is a read-only mapping of the file (load type 3)
  char *map_base;                 // the mapping's page-aligned start (the image lies inside it)
  uint64_t map_len;               // and its length
  int64_t audio_offset;           // file position of the first unit-audio byte
  int64_t tdat_offset;            // file position of the first token feature byte
  char *path;                     // owned copy while data stays in the file
  FILE *data_file;                // that file, held open from loading on: a file removed or
                                  // replaced under a loaded voice still gives its own data;
                                  // also the mapped file of load type 3
  int64_t data_file_size;         // the size and modification time (ns) of data_file when the
  int64_t data_file_mtime;        // voice took it: QNDR_voice_data_intact compares them
  QNDR_buf *errbuf;               // types 1 and 2 only (512 bytes, no limit)
  QNTP_dict *wdict;               // words
  QNTP_dict *sdict;               // syllables
  QNTP_dict *pdict;               // phones
  QNTP_dict *xdict;               // XML element names
  QNTP_dict *adict;               // XML attribute names
  QNTP_dict *mdict;               // phone class names
  QNTP_dict *stdict;              // names of stress/tone codes 1 to 11
  uint32_t stress_tone[QNDR_VOICE_NO_STRESS_DIGITS][4];
  QNTP_dict **fdicts;             // feature dictionaries, indexed by feature kind
  int32_t no_fdicts;
  QNTP_dict *odict;               // syllable onsets for maximal-onset syllabification
  QNDR_voice_phone_rec *phones;   // the phone table; in the image for type 0
  int32_t phones_room;            // records the table holds
  QNDR_voice_aphone *aphones;     // one entry per archiphone
  int32_t unittype;               // header UNITTYPE: 0 diphone units, 2 half-phone units
  uint32_t no_phones, no_rphones, no_p2s, no_aphones, no_types;
  // Token data of the unit types (qndr_voice_tkn.h).
  int32_t *tk_first;              // per type: first token, or -u redirecting to type u
  uint32_t *tk_count;             // per type
  uint32_t tk_total;
  int32_t *tk_vectors;            // tk_total x W stored feature values
  int32_t **tk_buf;               // building: per type, the vectors collected so far
  uint32_t *tk_cap;               // building: per type, tokens each buffer holds
  uint32_t stats_present;
  float *stats;                   // 66 per type
  uint32_t *nb_start, *nb_len;    // soft next-best lists per type (building only)
  uint32_t nb_total;
  uint32_t *nb_entries;
  uint32_t first_p1, first_p2;    // the first unit type with tokens
  float *raw_pros;                // QNDR_VOICE_RAW_PROS_VALUES values
  int32_t raw_pros_owned;         // a copied older block, or a voice being built
  QNDR_lexmgr *lexmgr;            // owned; freed by the voice
  QNDR_ltsmgr *ltsmgr;            // owned; freed by the voice
  QNDR_featmgr *featmgr;
  QNDR_cfmgr *cfmgr;
  QNDR_audmgr *audmgr;
  QNDR_dnnmgr *dnnmgr, *dnnmgr_pros, *dnnmgr_acf;
  QNDR_abuf_library *abuf_library;
  QNTP_phoneset *ipa;             // ref
  QNTP_logger *logger;            // ref
  const QNDR_voice_parts *parts;  // ref: how the managers above are reached
} QNDR_voice;

// Construction and lifetime.
// A voice being built for unit type 0 or 2 (another type leaves the second-index count 0, so
// none of its unit types can be addressed). NULL when memory runs out.
QNDR_voice *QNDR_voice_new_empty(int32_t unittype);
// A type-0 voice becomes type 2 with an error buffer; other types are left alone. 1, 0 for NULL.
int QNDR_voice_make_modifiable(QNDR_voice *voice);
void QNDR_voice_delete(QNDR_voice *voice);
// The parts table (see qndr_voice_parts.h); NULL for none.
void QNDR_voice_set_parts(QNDR_voice *voice, const QNDR_voice_parts *parts);
const QNDR_voice_parts *QNDR_voice_parts_of(const QNDR_voice *voice);

// Queries.
int32_t QNDR_voice_type(const QNDR_voice *voice);  // -1 for NULL
int32_t QNDR_voice_error_type(const QNDR_voice *voice);
QNDR_buf *QNDR_voice_error_log(const QNDR_voice *voice);
QNDR_buf *QNDR_voice_error(const QNDR_voice *voice);
QNDR_voice_header *QNDR_voice_get_header(const QNDR_voice *voice);
int32_t QNDR_voice_unittype(const QNDR_voice *voice);  // -1 for NULL
uint32_t QNDR_voice_no_phones(const QNDR_voice *voice);
uint32_t QNDR_voice_no_rphones(const QNDR_voice *voice);
uint32_t QNDR_voice_no_p2s(const QNDR_voice *voice);
float *QNDR_get_raw_pros(const QNDR_voice *voice);
float QNDR_get_avg_f0(const QNDR_voice *voice);  // raw prosody float 11; 0.0 without
float QNDR_get_sd_f0(const QNDR_voice *voice);   // raw prosody float 17; 0.0 without
QNTP_phoneset *QNDR_voice_ipa_phoneset(const QNDR_voice *voice);
QNTP_logger *QNDR_voice_logger(const QNDR_voice *voice);
// The header comparison of qndr_voice_header.h; -3 for NULL.
int QNDR_voice_vercmp(const QNDR_voice *voice, uint32_t major, uint32_t minor, uint32_t revision);
// Phone id of a name (length < 0: up to the NUL); 0 when absent.
int32_t QNDR_voice_phone2pidx(const QNDR_voice *voice, const char *name, int32_t length);
// Name of a phone id; "-" when the id is not in the phone dictionary.
const char *QNDR_voice_pidx2phone(const QNDR_voice *voice, int32_t id);
// The record of phone id 1 to the phone count; NULL otherwise.
QNDR_voice_phone_rec *QNDR_voice_phoneidx(const QNDR_voice *voice, int32_t id);
// Field 4 of the named phone; 0 for a phone the voice lacks.
int32_t QNDR_voice_phone_syllabic(const QNDR_voice *voice, const char *name, int32_t length);
// Fields 12 and 13; -1 for an absent phone.
int32_t QNDR_voice_get_sapi_phone(const QNDR_voice *voice, const char *name, int32_t length);
int32_t QNDR_voice_get_sapi_viseme(const QNDR_voice *voice, const char *name, int32_t length);
// Parameter i (0 to 3) of the named phone; -1 for an absent phone, another i, or a phone without
// a parameter slot.
int32_t QNDR_voice_get_phone_param(const QNDR_voice *voice, const char *name, int32_t length,
                                   int32_t i);

// References the voice keeps, and the IPA phone set with the stress/tone table: row d holds the
// four stress/tone codes of the phone set's entry for the stress digit d, or zeros without one.
void QNDR_voice_set_logger(QNDR_voice *voice, QNTP_logger *logger);
// The voice reads the file from now on (its token data or audio on demand, or in place through a
// mapping) and owns it: its size and modification time are kept. A file changed in place under
// a loaded voice (truncated, or written over as "cp new old" does) gives another file's bytes
// or none at all, and a mapping read past the file's new end faults. 1, 0 for a null voice or
// file (a voice keeps at most one; a second one is refused and left to the caller).
int QNDR_voice_keep_data_file(QNDR_voice *voice, FILE *file);
// 1 when the voice can read its data: it keeps no file, or the file it keeps still has the size
// and modification time it had when the voice took it. 0 otherwise (or when the file cannot be
// asked), and for a null voice. A file replaced by renaming another into its place leaves the
// voice's own file untouched and intact.
int QNDR_voice_data_intact(const QNDR_voice *voice);
void QNDR_voice_set_paramdbmgr(QNDR_voice *voice, QNTP_paramdbmgr *mgr);
void QNDR_voice_set_ipa(QNDR_voice *voice, QNTP_phoneset *ipa);
void QNDR_voice_set_dnnvoice(QNDR_voice *voice, QNDNN_dnnvoice *dnnvoice);
QNDNN_dnnvoice *QNDR_voice_get_dnnvoice(const QNDR_voice *voice);

// Widths of the feature manager and the unit audio's sample rate, through the parts table; 0
// without a manager or an entry. W is the width of a token vector.
int32_t QNDR_voice_feature_width(const QNDR_voice *voice);
int32_t QNDR_voice_feature_runwidth(const QNDR_voice *voice);
int QNDR_voice_feature_keeps_diag(const QNDR_voice *voice);
int32_t QNDR_voice_samplerate(const QNDR_voice *voice);

// Voice building (types 1 and 2 where stated; refused with 0 for type 0 and NULL).
// Adds or rewrites a phone: its three class names (added to MDICT when new), the archiphone flag
// and the seven values of fields 4 to 10. A phone new to the voice is added to the phone
// dictionary (type 1 only; type 2 refuses a phone it lacks) and counted as real or archiphone;
// a new real phone after any archiphone is refused with "Adding a real phone after an archi
// phone." and the error flag. Rewriting a phone the voice has changes no count.
int QNDR_voice_set_phone(QNDR_voice *voice, const char *name, const char *class1,
                         const char *class2, const char *class3, int32_t archiphone,
                         const int32_t values[QNDR_VOICE_NO_PHONE_VALUES]);
// Field 11 = seconds x 10000 truncated; 0 for a negative duration or an absent phone.
int QNDR_voice_set_phone_avg_dur(QNDR_voice *voice, const char *name, float seconds);
int QNDR_voice_set_phone_sapi(QNDR_voice *voice, const char *name, int32_t phone, int32_t viseme);
// Parameter i (0 to 3); 0 for another i, an absent phone or one without a parameter slot.
int QNDR_voice_set_phone_param(QNDR_voice *voice, const char *name, int32_t i, int32_t value);
// Adds a syllable onset (type 1 only); returns its id, 0 when refused.
int32_t QNDR_voice_set_onset(QNDR_voice *voice, const char *phones);
// Add an element or attribute name; return the id, 0 when refused.
int32_t QNDR_voice_add_xml(QNDR_voice *voice, const char *name);
int32_t QNDR_voice_add_xmlatt(QNDR_voice *voice, const char *name);
// Appends every entry of src's dictionaries (words, syllables, phones, element and attribute
// names, classes, onsets, and each feature dictionary into dst's of the same index) in id order.
int QNDR_voice_copy_lookups(QNDR_voice *dst, const QNDR_voice *src);
// Model flag and unit type count; for type 1 also the archiphone table and the zeroed per-type
// token arrays.
int QNDR_voice_finalise_model(QNDR_voice *voice);
int QNDR_voice_finalise_features(QNDR_voice *voice);
// Cost-function flag, when the voice has a cost-function manager, its features are finalised and
// the manager finalises.
int QNDR_voice_finalise_cfs(QNDR_voice *voice);
int QNDR_voice_buildfinished(QNDR_voice *voice);

// Lists the dictionaries and the phone table on the standard output.
void TEMP_print_voice(const QNDR_voice *voice);

#ifdef __cplusplus
}
#endif

#endif
