// Voice-level DNN features: the values that end every input row of a DNN feature manager
// (qndr_dnnmgr.h) and describe the speaker or the speaking style rather than the phones: age,
// gender, language and accent, personality values, a style variant and the rest of the 15
// registry functions (QNDR_DNNFX_LBL of voice/qndr_xml_labels.h in registry order, the functions
// in QNDR_DNNFX_FUNCTIONS). A "dnnfx" element of the dnnsetup text defines one; its defaults,
// offsets and scalings come from the text, some defaults from the voice header, and per word the
// attributes of the utterance's "usel" elements ("dnnfx_" and the name; the agreeableness value
// also answers to its older spelling "dfx_agreeableness") change them.
//
// A raw value v of column j becomes (v - offset[j]) / scaling[j], once: defaults are kept
// normalised, and only the values a text or an attribute gives are normalised when they are
// read. A column no text gives is raw 0. Header values (VOICE_AGE, SEX, LANGUAGE_ID with
// ACCENT_ID) stand in for a missing default text without the feature being changed, so that the
// features of a voice stay read-only while its channels synthesise.
//
// Every function has the form (feature, utterance or NULL, unit t, output of size doubles): with
// NULL it computes the defaults, with an utterance the values of row t (the word of phone t). A
// NULL feature or output does nothing.
#ifndef QN_UNITSEL_QNDR_DNNFX_H
#define QN_UNITSEL_QNDR_DNNFX_H

#include <stdint.h>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_str2doublearray.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_xml_labels.h"

#ifdef __cplusplus
extern "C" {
#endif

// Columns of one voice-level feature.
#define QNDR_DNNFX_MAX_SIZE 64

typedef struct QNDR_dnnfx QNDR_dnnfx;
typedef void (*QNDR_dnnfx_function)(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out);

struct QNDR_dnnfx {
  char *name;          // owned
  char *default_text;  // owned, or NULL
  char *map_name;      // owned, or NULL
  int32_t size;        // 1 to 64
  int32_t column;      // first input column; -1 until bound
  double offsets[QNDR_DNNFX_MAX_SIZE];
  double scalings[QNDR_DNNFX_MAX_SIZE];  // never 0
  double defaults[QNDR_DNNFX_MAX_SIZE];  // normalised
  const QNTP_str2doublearray *map;       // the manager's value map, or NULL
  QNDR_dnnfx_function function;
  int16_t training;
};

extern const QNDR_dnnfx_function QNDR_DNNFX_FUNCTIONS[QNDR_NO_DNNFX];

// A feature of the name and size (held to 1 .. 64) with offsets 0, scalings 1 and the registry
// function of its name, or the generic one (a lookup with a map name, else a number); NULL when
// memory runs out. The defaults are not computed yet.
QNDR_dnnfx *QNDR_dnnfx_new(const char *name, int32_t size, const char *map_name);
void QNDR_dnnfx_delete(QNDR_dnnfx *fx);
// The registry index of a name (exact comparison), -1 when none.
int32_t QNDR_dnnfx_lookup(const char *name);
// Replaces the default text (NULL removes it; length < 0: the whole text).
int QNDR_dnnfx_set_default_text(QNDR_dnnfx *fx, const char *text, int32_t length);
// Recomputes the defaults (the function with a NULL utterance).
void QNDR_dnnfx_compute_defaults(QNDR_dnnfx *fx);
// The values of row t of the utterance into out (size doubles).
void QNDR_dnnfx_compute(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out);
// "dnn feat: NAME size: N default: TEXT offset: [...] scaling: [...] ".
void QNDR_dnnfx_print(const QNDR_dnnfx *fx, QNTP_dystr *out);

// The two computations the functions share: numbers from the "usel" attribute (NULL: none), and
// a look-up in the feature's map.
void QNDR_dfx_numeric(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out,
                      const char *attribute, int make_text);
void QNDR_dfx_lookup(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out,
                     const char *attribute);

#ifdef __cplusplus
}
#endif

#endif
