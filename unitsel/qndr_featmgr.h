// The feature manager of a unit-selection voice: its feature architecture, a selection in fixed
// order of the registry's feature functions (qndr_fx.h), and the computation of a spurt's feature
// buffer, one vector per unit slot.
//
// A unit's vector is the run part (the run features, computed at synthesis) followed by the build
// part (values measured while a voice is built, found only in the stored token vectors); every
// run feature of an architecture precedes every build feature. Each value is one signed 32-bit
// integer: fixed_point features store trunc(value x 10^e) (e the feature's exponent), integers
// and flags themselves, dictionary features the 1-based id of a text in the feature's bound
// dictionary (0 for none; words and syllables only the spurt's own dictionaries hold keep their
// negative ids).
//
// Image form (inside the voice image, in the writer's byte order): u32 N; N pairs of u32
// (exponent, kind) in architecture order; N NUL-terminated registry names; zero bytes up to a
// multiple of 4. Description: (2N + 1, 32-bit integers), (padded name bytes, bytes).
//
// Dictionary kinds: 1 phones, 2 words (WDICT), 3 syllables (SDICT), 4 phone classes (MDICT), 5 the
// IPA stress-tone names, k >= 6 the voice's feature dictionary k - 5. A voice being built keeps
// its feature dictionary 0 unused, so that the kind j + 5 a new dictionary j gets never names the
// stress-tone names.
//
// Messages of the building operations go to the voice's error buffer (a voice read from an image
// has none and drops them); those of QNDR_featmgr_fx to the spurt's. Every function accepts NULL
// handles and answers with its failure value.
#ifndef QN_UNITSEL_QNDR_FEATMGR_H
#define QN_UNITSEL_QNDR_FEATMGR_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "unitsel/qndr_diag.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNDR_FX_TYPE {
  QNDR_FX_TYPE_NULL = 0,
  QNDR_FX_TYPE_FIXED_POINT = 1,
  QNDR_FX_TYPE_INTEGER = 2,
  QNDR_FX_TYPE_INDEX = 3,
  QNDR_FX_TYPE_DICTIONARY = 4,
  QNDR_FX_TYPE_BOOLEAN = 5,
} QNDR_FX_TYPE;

// One feature of an architecture.
typedef struct QNDR_feat {
  int32_t index;     // position in the architecture
  int32_t aidx;      // registry index
  int32_t bidx;      // build features: first column within the build part; -1 for run features
  int32_t offset;    // first column in the unit's vector
  int32_t exponent;  // decimal exponent of a fixed_point feature (stored for every feature)
  QNTP_dict *dict;   // bound dictionary of a dictionary feature (not owned)
  int32_t kind;      // dictionary kind; 0 for other types
} QNDR_feat;

struct QNDR_featmgr {
  QNTP_dict *names;  // feature name -> 1-based architecture id, owned
  QNDR_feat *feats;  // capacity entries, owned
  int32_t capacity, count, run_count, build_count;
  int32_t run_width, width;
  int32_t diag_level;  // non-zero: spurts of the voice keep diagnostic records
};

// Construction and image.
QNDR_featmgr *QNDR_featmgr_new(int32_t capacity);
// Replaces the voice's manager by a new empty one; 1, 0 when refused.
int QNDR_featmgr_add_featmgr(QNDR_voice *voice, int32_t capacity);
// The manager of the size image bytes (the manager keeps no pointer into them): every count,
// name and architecture step checked against the bytes and the registry; NULL for a damaged
// image or an architecture the registry refuses. *used (when given) gets the bytes the part
// takes, padding included.
QNDR_featmgr *QNDR_featmgr_new_const(QNDR_voice *voice, const char *image, uint64_t size,
                                     uint64_t *used);
uint64_t QNDR_featmgr_data_sz(const QNDR_featmgr *mgr);
uint32_t QNDR_featmgr_desc_sz(const QNDR_featmgr *mgr);
uint32_t *QNDR_featmgr_fill_desc(const QNDR_featmgr *mgr, uint32_t *out);
char *QNDR_featmgr_fill_data(const QNDR_featmgr *mgr, char *out);
void QNDR_featmgr_delete(QNDR_featmgr *mgr);

// Building an architecture (voice type 1). Kind texts "phone", "word", "syllable", "ipatone"
// (compared over the kind length) bind those dictionaries; any other text appends a new feature
// dictionary to the voice. 1, or 0 with a message.
int QNDR_featmgr_set_feat(QNDR_voice *voice, const char *name, int32_t name_length,
                          const char *kind, int32_t kind_length, int32_t exponent);

// Computing features. QNDR_featmgr_fx fills the spurt's feature buffer for every unit slot
// (status 8 or 10 -> 11 -> 12); while the voice is built the rows also become its tokens.
void QNDR_featmgr_fx(QNDR_spurt *spurt);
// A new zeroed array of the total width (the caller frees it with QNTP_free) holding the run
// features of the unit (-1 allowed: the silence before slot 0) and, while the voice is built and
// the unit is not negative, its build features. NULL without a voice, manager or width.
int32_t *QNDR_featmgr_fx_lidx(QNDR_spurt *spurt, int32_t unit);

// Queries.
int32_t QNDR_featmgr_width(const QNDR_voice *voice);
int32_t QNDR_featmgr_runwidth(const QNDR_voice *voice);
int32_t QNDR_featmgr_spurt_width(const QNDR_spurt *spurt);
int32_t QNDR_featmgr_no_feats(const QNDR_voice *voice);
int32_t QNDR_featmgr_no_run_feats(const QNDR_voice *voice);
const char *QNDR_featmgr_featname(const QNDR_voice *voice, int32_t i);
int32_t QNDR_featmgr_fidx(const QNDR_voice *voice, const char *name, int32_t length);
int32_t QNDR_featmgr_feat_width(const QNDR_voice *voice, int32_t i);
int32_t QNDR_featmgr_supidx(const QNDR_voice *voice, int32_t i);
int QNDR_featmgr_keeps_diag(const QNDR_voice *voice);
const QNDR_feat *QNDR_feat_feat(const QNDR_voice *voice, int32_t i);
const QNDR_feat *QNDR_feat_featstr(const QNDR_voice *voice, const char *name, int32_t length);
int32_t QNDR_feat_gettype(const QNDR_feat *feat);
// Type of the first registry name matching the text over its length (< 0: the whole text).
int32_t QNDR_featstr_gettype(const char *name, int32_t length);
// trunc(value x 10^e) in double precision, saturated to 32 bits; and back to a float.
int32_t QNDR_feat_ext2int_float(const QNDR_feat *feat, float value);
float QNDR_feat_int2ext_float(const QNDR_feat *feat, int32_t stored);
int32_t QNDR_feat_ext2int_dict(const QNDR_feat *feat, const char *text);
const char *QNDR_feat_int2ext_dict(const QNDR_feat *feat, int32_t id);
int32_t QNDR_feat_ext_dict_sz(const QNDR_feat *feat);
// 0 when n x f is below 20 Hz, else 12 x log2(n x f / 6.875) - 3.
float QNDR_hz2midi(float n, float f);

// Diagnostics.
void QNDR_featmgr_set_diag_lvl(QNDR_voice *voice, int32_t level);
void QNDR_featmgr_set_diag(const QNDR_feat *feat, QNDR_diag *record, int32_t stored);
// Decoders for inspection tools, one record per column into consecutive records.
void QNDR_featmgr_tdat_ext(const QNDR_voice *voice, int32_t p1, int32_t p2, int32_t token,
                           QNDR_diag *records);
void QNDR_featmgr_tk_ext(const QNDR_voice *voice, const int32_t *vector, QNDR_diag *records);
void QNDR_featmgr_spurt_ext(const QNDR_spurt *spurt, int32_t unit, QNDR_diag *records);
void QNDR_featmgr_spurt_tk_ext(const QNDR_spurt *spurt, int32_t unit, QNDR_diag *records);
// One line per feature on the standard output.
void TEMP_print_feature_architecture(const QNDR_voice *voice);

#ifdef __cplusplus
}
#endif

#endif
