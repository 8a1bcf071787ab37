// Text-processing configuration: one XML text flattened to "element|attribute" keys, and the pair
// of a user configuration layered over a default one.
#ifndef QN_TEXTDATA_QNTP_CONFIG_H
#define QN_TEXTDATA_QNTP_CONFIG_H

#include <stdint.h>

#include "foundation/qntp_array.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNTP_dystr QNTP_dystr;
typedef struct QNTP_strarray QNTP_strarray;
typedef QNTP_strarray QNTP_str2str;
typedef struct QNTP_tpxml QNTP_tpxml;
typedef struct QNTP_nrules QNTP_nrules;

typedef struct QNTP_config {
  QNTP_dystr *key;       // reused to build look-up keys
  char *root;            // only children of elements with this name are recorded
  QNTP_str2str *entries; // key/value pairs in recording order; the last one wins
  QNTP_array *stack;     // QNTP_dystrarray of the open element names
  char *filetext;        // text read by QNTP_config_loadf
  QNTP_tpxml *xml;
  // Set when the text came out of a data file (a voice's configuration object) rather than
  // from the user: such a layer may not choose where log files are written.
  int from_data;
} QNTP_config;

typedef struct QNTP_configsettings {
  QNTP_config *defaults;
  QNTP_config *user;  // may be NULL
} QNTP_configsettings;

// Built-in texts, pieces ended by an empty piece.
extern const char *const TPDB_DEFAULT_CONFIG[];
extern const char *const TPC_DEFAULT_CONFIG[];

QNTP_config *QNTP_config_new(const char *root, int rootlen);
void QNTP_config_delete(QNTP_config *cfg);
int QNTP_config_load(QNTP_config *cfg, const char *text, int length);
int QNTP_config_loads(QNTP_config *cfg, const char *const *lines);
int QNTP_config_loadf(QNTP_config *cfg, const char *path);
int QNTP_config_load_prealloc(QNTP_config *cfg, const char *text, int length, QNTP_nrules *rules);
int QNTP_config_loads_prealloc(QNTP_config *cfg, const char *const *lines, QNTP_nrules *rules);
QNTP_str2str *QNTP_config_dict(QNTP_config *cfg);
const char *QNTP_config_lookup(QNTP_config *cfg, const char *element, int elemlen,
                               const char *attribute, int attrlen);
const char *QNTP_config_lookup_idx(QNTP_config *cfg, const char *element, int elemlen,
                                   const char *attribute, int attrlen, int k);
int QNTP_config_lookup_n(QNTP_config *cfg, const char *element, int elemlen);
void QNTP_config_set_from_data(QNTP_config *cfg, int from_data);
int QNTP_config_is_from_data(const QNTP_config *cfg);

QNTP_configsettings *QNTP_configsettings_new(QNTP_config *defaults, QNTP_config *user);
void QNTP_configsettings_delete(QNTP_configsettings *settings);
const char *QNTP_configsettings_lookup(QNTP_configsettings *settings, const char *element,
                                       int elemlen, const char *attribute, int attrlen);
// The same look-up that skips a user layer taken from data; for settings such as log paths.
const char *QNTP_configsettings_lookup_trusted(QNTP_configsettings *settings, const char *element,
                                               int elemlen, const char *attribute, int attrlen);

#ifdef __cplusplus
}
#endif

#endif
