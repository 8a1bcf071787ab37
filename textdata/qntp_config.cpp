/*
 * Turns XML settings text into a flat string dictionary and answers lookups by element, occurrence
 * and attribute. The loaders feed a parser whose start and end handlers keep a stack of open
 * elements and store the attributes of the root's direct children under keys such as
 * "log|loglevel". The lookups build the same key and search the dictionary, so both sides must
 * agree on its spelling. Handlers and lookups share one scratch key per config, so even a lookup
 * changes the config and needs exclusive access. A settings pair puts a user config in front of a
 * default one.
 */
#include "textdata/qntp_config.h"

#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_version.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_dystrarray.h"
#include "foundation/qntp_str2str.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_tpxml.h"

extern "C" {

// Pieces for QNTP_config_loads, which stops at the closing empty string. The literals of the
// tpdata value have no commas between them, so they join into one array element. The entries are
// stored only in a config created with the root name "dbconfig".
const char *const TPDB_DEFAULT_CONFIG[] = {
    "<dbconfig>\n",
    "    <log log='True' logdir='.' logname='tpdb' loglevel='info'\n",
    "        logmoduleoutput='False' logstore='False' logmoduleclear='True'\n",
    "        logtofile='False' logstderr='False' logstdout='False'/>\n",
    "    <general tpdata='TPOBJ_ABBREV: TPOBJ_NRULES: TPOBJ_POSTAGS: TPOBJ_POSSETS: "
    "TPOBJ_HOMTAGS: TPOBJ_ARCHIS: TPOBJ_PRULES: TPOBJ_PBREAK: TPOBJ_RRULES: TPOBJ_LEXMGR: "
    "TPOBJ_LEXHASH: TPOBJ_LEXCOMP: TPOBJ_LTSMGR: TPOBJ_CARTLTS: TPOBJ_CCART: TPOBJ_CONFIG: "
    "TPOBJ_SYLMAX: TPOBJ_KTPHONEMAP: TPOBJ_KTPOSMAP: TPOBJ_DISAMCTXT: TPOBJ_JPACCENT: "
    "TPOBJ_PHONESET: TPOBJ_PHONESETMAP: TPOBJ_PARAMDBMGR: '/>\n",
    "</dbconfig>\n",
    "",
};

// Needs a config created with the root name "tpconfig". Tags run across several array elements, so
// the pieces make sense only when parsed in order as one document. For example,
// "tokenise|context_size" then yields "16384".
const char *const TPC_DEFAULT_CONFIG[] = {
    "<tpconfig>\n",
    "    <log log='True' logdir='.' logname='tpc' loglevel='info'\n",
    "        logmoduleoutput='False' logstore='False' logmoduleclear='True'\n",
    "        logtofile='False' logstderr='False' logstdout='False'/>\n",
    "    <tokenise processing_mode='lax'\n",
    "        context_size='16384'/>\n",
    "    <toxparse hzone='True' context_size='16384' max_token_length='128'\n",
    "        hzone_start='45' hzone_end='100'/>\n",
    "    <toxparselite max_token_length='30'/>\n",
    "    <phrasing max_phrase_length='30' by_utterance='True'\n",
    "        max_utterance_length='10' phrase_length_window='10'/>\n",
    "    <normalise trace='0' active='True'/>\n",
    "    <postagger iterations='6'/>\n",
    "    <pronounce novowel_spell='True'/>\n",
    "    <syllabify slang=''/>\n",
    "    <archiphone match_all_phones='False'/>\n",
    "    <ktout max_phone_word='120' max_chars_word='30' max_pos_word='1'\n",
    "        max_phrase_sentence='50' max_word_sentence='50'\n",
    "        max_syllable_sentence='6000'/>\n",
    "</tpconfig>\n",
    "",
};

// Besides the attributes, each stored element has a counter under its name plus a bare "|",
// holding the index of its latest occurrence. Three "rule" elements leave "rule|" at "2", with
// their attributes under "rule|x", "rule1|x" and "rule2|x".
static int config_start(void *user, const char *name, const char **attributes) {
  QNTP_config *cfg = static_cast<QNTP_config *>(user);
  if (!cfg || !name) return 0;
  // Push before any early return, because config_end pops for ignored elements too. The root sits
  // at depth 1 and its children at depth 2; deeper elements are skipped unless their direct parent
  // also bears the root name.
  QNTP_dystrarray_add(cfg->stack, name, -1);
  int depth = QNTP_dystrarray_sz(cfg->stack);
  if (depth < 2) return 1;
  const char *parent = QNTP_dystrarray_idx(cfg->stack, depth - 2);
  if (!parent || std::strcmp(parent, cfg->root) != 0) return 1;

  QNTP_dystr *key = cfg->key;
  QNTP_dystr_replace(key, name, -1);
  QNTP_dystr_append(key, "|", 1);
  // The counter outlives a single parse. Loading a second text that repeats an element therefore
  // adds a numbered occurrence and leaves the first one's values in place.
  const char *count = QNTP_str2str_lookup(cfg->entries, QNTP_dystr_cstr(key), QNTP_dystr_sz(key));
  int k = 0;
  if (!count) {
    QNTP_str2str_add(cfg->entries, QNTP_dystr_cstr(key), QNTP_dystr_sz(key), "0", 1);
  } else {
    k = QNTP_atoi(count, -1) + 1;
    char digits[32] = {0};
    QNTP_itoa(k, digits, sizeof digits);
    QNTP_str2str_replace_val(cfg->entries, QNTP_dystr_cstr(key), QNTP_dystr_sz(key), digits,
                             static_cast<int>(std::strlen(digits)));
  }
  for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
    const char *value = attributes[i + 1];
    // Only these two spellings are unified, so readers can compare with "True" alone; other
    // values, "false" included, are stored as written.
    if (std::strcmp(value, "TRUE") == 0 || std::strcmp(value, "true") == 0) value = "True";
    QNTP_dystr_replace(key, name, -1);
    // The first occurrence has no number in its key, which lets a plain lookup find it without
    // knowing about repeats.
    if (k >= 1) QNTP_dystr_appendint(key, k);
    QNTP_dystr_append(key, "|", 1);
    QNTP_dystr_append(key, attributes[i], -1);
    QNTP_str2str_add(cfg->entries, QNTP_dystr_cstr(key), QNTP_dystr_sz(key), value, -1);
  }
  return 1;
}

static int config_end(void *user, const char *name) {
  QNTP_config *cfg = static_cast<QNTP_config *>(user);
  if (!cfg || !name) return 0;
  int depth = QNTP_dystrarray_sz(cfg->stack);
  if (depth < 1) return 1;
  const char *top = QNTP_dystrarray_idx(cfg->stack, depth - 1);
  // Pop only on a matching name, so a stray end tag cannot remove an element that is still open.
  if (top && std::strcmp(top, name) == 0) QNTP_dystrarray_remove(cfg->stack, depth - 1);
  return 1;
}

QNTP_config *QNTP_config_new(const char *root, int rootlen) {
  if (!root) return nullptr;
  QNTP_config *cfg = static_cast<QNTP_config *>(QNTP_malloc(sizeof(QNTP_config)));
  if (!cfg) return nullptr;
  cfg->key = QNTP_dystr_new(nullptr, 64);
  cfg->root = QNTP_strndup(root, rootlen);
  cfg->entries = QNTP_strarray_newcustom(128, 64, 128);
  cfg->stack = QNTP_dystrarray_newprealloc(128 * 8);
  cfg->xml = QNTP_tpxml_new();
  // The members are checked together after all were attempted, so one delete call releases
  // whatever was created.
  if (!cfg->key || !cfg->root || !cfg->entries || !cfg->stack || !cfg->xml) {
    QNTP_config_delete(cfg);
    return nullptr;
  }
  // The handlers get the config back through this pointer, so it must be set before the first
  // parse.
  QNTP_tpxml_set_userdata(cfg->xml, cfg);
  QNTP_tpxml_set_element_handler(cfg->xml, config_start, config_end);
  return cfg;
}

void QNTP_config_delete(QNTP_config *cfg) {
  if (!cfg) return;
  QNTP_dystr_delete(cfg->key);
  QNTP_free(cfg->root);
  QNTP_strarray_delete(cfg->entries);
  QNTP_dystrarray_delete(cfg->stack);
  QNTP_free(cfg->filetext);
  QNTP_tpxml_delete(cfg->xml);
  QNTP_free(cfg);
}

// A result of 1 means the text reached the parser, not that it was well formed. Entries from
// earlier loads stay.
int QNTP_config_load(QNTP_config *cfg, const char *text, int length) {
  if (!cfg || !text) return 0;
  QNTP_tpxml_parse(cfg->xml, text, length, 1);
  QNTP_tpxml_reset(cfg->xml);
  return 1;
}

// The list ends at a null pointer or at the first empty string, so a blank line inside it must at
// least hold a line feed.
int QNTP_config_loads(QNTP_config *cfg, const char *const *lines) {
  if (!cfg || !lines) return 0;
  int i = 0;
  for (; lines[i] && lines[i][0]; ++i) QNTP_tpxml_parse(cfg->xml, lines[i], -1, 0);
  // The lines were passed as unfinished input; this empty final piece closes the document.
  QNTP_tpxml_parse(cfg->xml, "", 0, 1);
  QNTP_tpxml_reset(cfg->xml);
  return 1;
}

int QNTP_config_loadf(QNTP_config *cfg, const char *path) {
  if (!cfg || !path) return 0;
  char *text = QNTP_read_file_to_str(path);
  if (!text) return 0;
  // The old text is released only after the new file was read, so a failed read leaves the config
  // unchanged.
  QNTP_free(cfg->filetext);
  cfg->filetext = text;
  QNTP_tpxml_parse(cfg->xml, text, -1, 1);
  QNTP_tpxml_reset(cfg->xml);
  return 1;
}

// The last argument is ignored, here and in the list variant below.
int QNTP_config_load_prealloc(QNTP_config *cfg, const char *text, int length, QNTP_nrules *) {
  return QNTP_config_load(cfg, text, length);
}

int QNTP_config_loads_prealloc(QNTP_config *cfg, const char *const *lines, QNTP_nrules *) {
  return QNTP_config_loads(cfg, lines);
}

QNTP_str2str *QNTP_config_dict(QNTP_config *cfg) { return cfg ? cfg->entries : nullptr; }

// Negative lengths mean NUL-terminated names. An index of 0 or less selects the first occurrence;
// index 2 of "rule" and "x" searches for "rule2|x".
static const char *lookup_key(QNTP_config *cfg, const char *element, int elemlen, int k,
                              const char *attribute, int attrlen) {
  if (!cfg || !element || !attribute) return nullptr;
  if (elemlen < 0) elemlen = static_cast<int>(std::strlen(element));
  if (attrlen < 0) attrlen = static_cast<int>(std::strlen(attribute));
  QNTP_dystr *key = cfg->key;
  QNTP_dystr_replace(key, element, elemlen);
  if (k >= 1) QNTP_dystr_appendint(key, k);
  QNTP_dystr_append(key, "|", 1);
  QNTP_dystr_append(key, attribute, attrlen);
  return QNTP_str2str_lookup(cfg->entries, QNTP_dystr_cstr(key), QNTP_dystr_sz(key));
}

const char *QNTP_config_lookup(QNTP_config *cfg, const char *element, int elemlen,
                               const char *attribute, int attrlen) {
  return lookup_key(cfg, element, elemlen, 0, attribute, attrlen);
}

const char *QNTP_config_lookup_idx(QNTP_config *cfg, const char *element, int elemlen,
                                   const char *attribute, int attrlen, int k) {
  return lookup_key(cfg, element, elemlen, k, attribute, attrlen);
}

// Returns the number of occurrences, so valid indexes run from 0 to the result minus 1. Unlike the
// attribute lookups, a negative length here means an empty name, so pass the real length.
int QNTP_config_lookup_n(QNTP_config *cfg, const char *element, int elemlen) {
  if (!cfg) return 0;
  if (!element || elemlen < 0) elemlen = 0;
  QNTP_dystr *key = cfg->key;
  QNTP_dystr_replace(key, element ? element : "", elemlen);
  QNTP_dystr_append(key, "|", 1);
  const char *v = QNTP_str2str_lookup(cfg->entries, QNTP_dystr_cstr(key), QNTP_dystr_sz(key));
  // The counter holds the last index: "0" means one occurrence, and no counter means none.
  return v ? QNTP_atoi(v, -1) + 1 : 0;
}

void QNTP_config_set_from_data(QNTP_config *cfg, int from_data) {
  if (cfg) cfg->from_data = from_data ? 1 : 0;
}

int QNTP_config_is_from_data(const QNTP_config *cfg) { return cfg ? cfg->from_data : 0; }

// On success the pair owns both configs and deletes them with itself, so they must be distinct
// objects. On failure they remain the caller's.
QNTP_configsettings *QNTP_configsettings_new(QNTP_config *defaults, QNTP_config *user) {
  QNTP_configsettings *s =
      static_cast<QNTP_configsettings *>(QNTP_malloc(sizeof(QNTP_configsettings)));
  if (!s) return nullptr;
  s->defaults = defaults;
  s->user = user;
  return s;
}

void QNTP_configsettings_delete(QNTP_configsettings *settings) {
  if (!settings) return;
  QNTP_config_delete(settings->defaults);
  QNTP_config_delete(settings->user);
  QNTP_free(settings);
}

const char *QNTP_configsettings_lookup(QNTP_configsettings *settings, const char *element,
                                       int elemlen, const char *attribute, int attrlen) {
  if (!settings) return nullptr;
  const char *v = nullptr;
  if (settings->user) v = QNTP_config_lookup(settings->user, element, elemlen, attribute, attrlen);
  // The fallback depends on a null pointer, not on content: an empty string returned by the user
  // config still wins.
  if (!v && settings->defaults)
    v = QNTP_config_lookup(settings->defaults, element, elemlen, attribute, attrlen);
  return v;
}

// Same order as the plain lookup, except that a user config marked by QNTP_config_set_from_data is
// passed over, leaving the defaults to answer alone.
const char *QNTP_configsettings_lookup_trusted(QNTP_configsettings *settings, const char *element,
                                               int elemlen, const char *attribute, int attrlen) {
  if (!settings) return nullptr;
  const char *v = nullptr;
  if (settings->user && !settings->user->from_data)
    v = QNTP_config_lookup(settings->user, element, elemlen, attribute, attrlen);
  if (!v && settings->defaults)
    v = QNTP_config_lookup(settings->defaults, element, elemlen, attribute, attrlen);
  return v;
}

}  // extern "C"
