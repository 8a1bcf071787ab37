/*
 * Computes the input values of named features, each a short vector of doubles, for one position of
 * a spurt. A record is made with a function chosen by name, and QNDR_dnnfx_compute calls that
 * function. The same functions run in two modes: with a null spurt they produce the defaults,
 * which QNDR_dnnfx_compute_defaults stores in the record, and with a spurt most start from those
 * defaults and let the word's tag attributes override them. Offsets, scalings, map and default
 * text must therefore be in place before the defaults are computed, because these are stored
 * already normalised.
 */
#include "unitsel/qndr_dnnfx.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_mem.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"
#include "voice/qndr_voice_header.h"

namespace {

// A new record has offset 0 and scaling 1, which leaves values unchanged. With offset 2 and
// scaling 4, a raw 0 becomes -0.5.
double normalised(const QNDR_dnnfx *fx, int32_t j, double v) { return (v - fx->offsets[j]) / fx->scalings[j]; }

// Up to max numbers of the text, one per white-space-separated token, stopping at the first
// token that is not a number. Returns how many were read.
int32_t read_numbers(const char *text, double *out, int32_t max) {
  int32_t n = 0;
  const char *p = text;
  while (p && n < max) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    // A number must end at white space or the end of the text, so "1.5 2x 3" gives one number.
    if (end == p || (*end && !std::isspace(static_cast<unsigned char>(*end)))) break;
    out[n++] = v;
    p = end;
  }
  return n;
}

// Accepts a text holding exactly one number, with white space around it allowed. The second strtod
// finds where the number ends, which read_numbers does not report, so that "3 4" can be refused.
bool is_number(const char *text, double *value) {
  double v;
  if (read_numbers(text, &v, 1) != 1) return false;
  const char *p = text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  char *end = nullptr;
  std::strtod(p, &end);
  while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end) return false;
  *value = v;
  return true;
}

const char *header_value(const QNDR_spurt *spurt, const char *key) {
  const QNDR_voice *voice = spurt ? QNDR_spurt_voice(spurt) : nullptr;
  return voice ? QNDR_voice_header_keyval(QNDR_voice_get_header(voice), key, -1) : QNTP_EMPTY_STRING;
}

int32_t word_of(const QNDR_spurt *spurt, int32_t t) { return QNDR_spurt_pidx_to_widx(spurt, t); }

// The value of an attribute of the word's "usel" element; "" when it has none.
const char *usel_attribute(const QNDR_spurt *spurt, int32_t word, const char *attribute) {
  if (!attribute) return QNTP_EMPTY_STRING;
  return QNDR_spurt_search_spt_tag_attstr(spurt, word, QNDR_XML_TAG_USEL, attribute, -1, nullptr);
}

// The map's entry for a key, normalised into out; false when the map has no such key.
bool map_entry(const QNDR_dnnfx *fx, const char *key, int32_t key_length, double *out) {
  if (!fx->map || !key) return false;
  const QNTP_doublearray *entry = QNTP_str2doublearray_lookup(fx->map, key, key_length);
  if (!entry) return false;
  const int32_t n = static_cast<int32_t>(QNTP_doublearray_sz(entry));
  // A short entry is filled up with raw zeros, which are normalised too, and a long one is cut. On
  // failure out stays untouched, and callers rely on this to keep the defaults they put there.
  for (int32_t j = 0; j < fx->size; ++j) out[j] = normalised(fx, j, j < n ? QNTP_doublearray_idx(entry, j) : 0.0);
  return true;
}

// Numbers of a text normalised over the raw values they replace (raw 0 elsewhere).
void defaults_from_text(const QNDR_dnnfx *fx, const char *text, double *out) {
  double raw[QNDR_DNNFX_MAX_SIZE] = {};
  read_numbers(text, raw, fx->size);
  for (int32_t j = 0; j < fx->size; ++j) out[j] = normalised(fx, j, raw[j]);
}

void copy_defaults(const QNDR_dnnfx *fx, double *out) {
  for (int32_t j = 0; j < fx->size; ++j) out[j] = fx->defaults[j];
}

void fill(const QNDR_dnnfx *fx, double *out, double v) {
  for (int32_t j = 0; j < fx->size; ++j) out[j] = v;
}

// The numeric function of a registry name: its attribute and whether a missing default text is
// written out as zeros.
template <const char *Attribute, int MakeText>
void numeric_fx(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  QNDR_dfx_numeric(fx, spurt, t, out, Attribute, MakeText);
}

template <const char *Attribute>
void lookup_fx(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  QNDR_dfx_lookup(fx, spurt, t, out, Attribute);
}

// The two generic functions of names the registry lacks.
void dfx_noop(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  QNDR_dfx_numeric(fx, spurt, t, out, nullptr, 1);
}

void dfx_lookup_generic(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  QNDR_dfx_lookup(fx, spurt, t, out, nullptr);
}

void dfx_age(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  if (!spurt || fx->default_text) {
    // The 0 stops QNDR_dfx_numeric from storing a default text when the defaults are computed.
    // With such a text in the record, every later call would come this way and the header's age
    // would never be read.
    QNDR_dfx_numeric(fx, spurt, t, out, "dnnfx_age", 0);
    return;
  }
  // The header's age stands in for the missing default text.
  double first;
  copy_defaults(fx, out);
  if (read_numbers(header_value(spurt, "VOICE_AGE"), &first, 1) == 1) out[0] = normalised(fx, 0, first);
  double given[QNDR_DNNFX_MAX_SIZE];
  const int32_t n = read_numbers(usel_attribute(spurt, word_of(spurt, t), "dnnfx_age"), given, fx->size);
  for (int32_t j = 0; j < n; ++j) out[j] = normalised(fx, j, given[j]);
}

void dfx_agreeableness(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  // The one attribute spelled with "dfx_" answers to the "dnnfx_" spelling of the others too.
  const char *attribute = "dfx_agreeableness";
  // When the word has both spellings, a value under the "dnnfx_" one wins.
  if (spurt && *usel_attribute(spurt, word_of(spurt, t), "dnnfx_agreeableness"))
    attribute = "dnnfx_agreeableness";
  QNDR_dfx_numeric(fx, spurt, t, out, attribute, 1);
}

// The two words map to 1.0 and 0.0 directly, past the offset and scaling. Only a number is
// normalised, and any other text gives the middle value 0.5.
double gender_value(const QNDR_dnnfx *fx, const char *text) {
  if (QNTP_strcmp_nocase(text, "male")) return 1.0;
  if (QNTP_strcmp_nocase(text, "female")) return 0.0;
  double x;
  if (is_number(text, &x)) return normalised(fx, 0, x);
  return 0.5;
}

void dfx_gender(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  if (!spurt) {
    out[0] = fx->default_text ? gender_value(fx, fx->default_text) : 0.5;
    return;
  }
  // With a default text the stored default is used, so the defaults must have been computed after
  // the text was set. The word's own attribute, read next, overrides either source.
  out[0] = fx->default_text ? fx->defaults[0] : gender_value(fx, header_value(spurt, "SEX"));
  const char *given = usel_attribute(spurt, word_of(spurt, t), "dnnfx_gender");
  if (*given) out[0] = gender_value(fx, given);
}

// The first n characters of a text, or fewer when it is shorter, in lower case.
std::string prefix_lower(const char *text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && text[i]; ++i) out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  return out;
}

// Sources in rising priority are the defaults, the voice header (only without a default text) and
// the word's attribute. Without a map, out is left as the caller passed it.
void dfx_lngacc(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  if (!fx->map) return;
  if (!spurt) {
    fill(fx, out, 0.0);
    if (fx->default_text) map_entry(fx, fx->default_text, -1, out);
    return;
  }
  copy_defaults(fx, out);
  if (!fx->default_text) {
    const char *language = header_value(spurt, "LANGUAGE_ID");
    const char *accent = header_value(spurt, "ACCENT_ID");
    if (*language && *accent) {
      // Language "EN" and accent "Us" give the key "enus". If the map lacks it, the defaults
      // copied above remain.
      const std::string key = prefix_lower(language, 2) + prefix_lower(accent, 2);
      map_entry(fx, key.c_str(), static_cast<int32_t>(key.size()), out);
    } else {
      fill(fx, out, 0.0);
    }
  }
  const int32_t w = word_of(spurt, t);
  const char *given = QNDR_spurt_search_tag_attrib(spurt, w, "usel", -1, "dnnfx_lngacc", -1, nullptr);
  if (!*given) return;
  // A key is the first four characters, or all of a shorter value.
  double entry[QNDR_DNNFX_MAX_SIZE];
  if (map_entry(fx, given, static_cast<int32_t>(std::min<size_t>(4, std::strlen(given))), entry)) {
    for (int32_t j = 0; j < fx->size; ++j) out[j] = entry[j];
    return;
  }
  double numbers[10];
  const int32_t n = read_numbers(given, numbers, 10);
  // A value that is no map key may spell out the vector itself, but only with exactly as many
  // numbers as the feature's size. Otherwise out keeps what it had.
  if (n == fx->size)
    for (int32_t j = 0; j < n; ++j) out[j] = normalised(fx, j, numbers[j]);
}

// Accepts t from 1 to the phone count and finds the word at t - 1. Other positions, and a null
// spurt, give 0.
void dfx_variant(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  out[0] = 0.0;
  if (!spurt || t < 1 || t > QNDR_spurt_no_phones(spurt)) return;
  const int32_t w = QNDR_spurt_pidx_to_widx(spurt, t - 1);
  if (w < 0 || w >= QNDR_spurt_no_words(spurt)) return;
  const char *given = QNDR_spurt_search_tag_attrib(spurt, w, "usel", -1, "variant", -1, nullptr);
  if (*given) {
    const int32_t v = static_cast<int32_t>(std::strtol(given, nullptr, 10));
    // Variants repeat after 20: 27 gives 7 / 20 = 0.35.
    out[0] = (v % 20) / 20.0;
    return;
  }
  if (!fx->training) return;
  // Training data: a random variant per word, kept on the word so that its later rows agree.
  const int32_t r = std::rand() % 20;
  out[0] = r / 20.0;
  char text[16];
  std::snprintf(text, sizeof text, "%d", r);
  // The next row of this word finds the number through the attribute branch above and gets the
  // same value: 7 gives 0.35 both times.
  QNDR_spurt_set_tag_attrib(spurt, w, "usel", -1, "variant", -1, text, -1);
}

// Arrays with names of their own, because a string literal cannot be a template argument.
char kAvgF0[] = "dnnfx_avgF0";
char kConscientiousness[] = "dnnfx_conscientiousness";
char kDummy[] = "dnnfx_dummy";
char kDummyLookup[] = "dnnfx_dummy_lookup";
char kExtraversion[] = "dnnfx_extraversion";
char kId[] = "dnnfx_id";
char kNeuroticism[] = "dnnfx_neuroticism";
char kOpenness[] = "dnnfx_openness";
char kVspace[] = "dnnfx_vspace";
char kVtln[] = "dnnfx_vtln";

}  // namespace

extern "C" {

// Indexed by the result of QNDR_dnnfx_lookup, so the order must match the label table
// QNDR_DNNFX_LBL.
const QNDR_dnnfx_function QNDR_DNNFX_FUNCTIONS[QNDR_NO_DNNFX] = {
    dfx_age,
    dfx_agreeableness,
    numeric_fx<kAvgF0, 1>,
    numeric_fx<kConscientiousness, 1>,
    numeric_fx<kDummy, 1>,
    lookup_fx<kDummyLookup>,
    numeric_fx<kExtraversion, 1>,
    dfx_gender,
    numeric_fx<kId, 1>,
    dfx_lngacc,
    numeric_fx<kNeuroticism, 1>,
    numeric_fx<kOpenness, 1>,
    dfx_variant,
    numeric_fx<kVspace, 1>,
    numeric_fx<kVtln, 1>,
};

// With a spurt, the numbers in the word's attribute replace the defaults from the front: "3" on a
// feature of size 2 changes only the first value. A null attribute leaves the defaults standing.
// Without a spurt, the values come from the default text, or are 0.5 when there is none.
void QNDR_dfx_numeric(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out,
                      const char *attribute, int make_text) {
  if (!fx || !out) return;
  if (spurt) {
    copy_defaults(fx, out);
    double given[QNDR_DNNFX_MAX_SIZE];
    const int32_t n = read_numbers(usel_attribute(spurt, word_of(spurt, t), attribute), given, fx->size);
    for (int32_t j = 0; j < n; ++j) out[j] = normalised(fx, j, given[j]);
    return;
  }
  if (fx->default_text) {
    defaults_from_text(fx, fx->default_text, out);
    return;
  }
  // The text of zeros is stored for later use only. This call still yields 0.5, while a later
  // computation of defaults would read the zeros.
  if (make_text) {
    std::string text;
    for (int32_t j = 0; j < fx->size; ++j) text += j ? " 0.000000" : "0.000000";
    QNDR_dnnfx_set_default_text(fx, text.c_str(), static_cast<int32_t>(text.size()));
  }
  fill(fx, out, 0.5);
}

void QNDR_dfx_lookup(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out,
                     const char *attribute) {
  if (!fx || !out || !fx->map) return;
  if (spurt) {
    copy_defaults(fx, out);
    const char *given = usel_attribute(spurt, word_of(spurt, t), attribute);
    if (*given) map_entry(fx, given, -1, out);
    return;
  }
  // Without a default text, the map's key number 1 supplies the defaults.
  const char *key = fx->default_text ? fx->default_text : QNTP_str2doublearray_key(fx->map, 1);
  if (!key || !map_entry(fx, key, -1, out)) fill(fx, out, 0.5);
}

QNDR_dnnfx *QNDR_dnnfx_new(const char *name, int32_t size, const char *map_name) {
  if (!name) return nullptr;
  auto *fx = static_cast<QNDR_dnnfx *>(QNTP_calloc(1, sizeof(QNDR_dnnfx)));
  if (!fx) return nullptr;
  fx->name = QNTP_strdup(name);
  fx->map_name = map_name ? QNTP_strdup(map_name) : nullptr;
  if (!fx->name || (map_name && !fx->map_name)) {
    QNDR_dnnfx_delete(fx);
    return nullptr;
  }
  // The clamp is what lets the fixed buffers of QNDR_DNNFX_MAX_SIZE values hold a whole feature.
  fx->size = size < 1 ? 1 : (size > QNDR_DNNFX_MAX_SIZE ? QNDR_DNNFX_MAX_SIZE : size);
  fx->column = -1;
  for (int32_t j = 0; j < QNDR_DNNFX_MAX_SIZE; ++j) fx->scalings[j] = 1.0;
  const int32_t k = QNDR_dnnfx_lookup(name);
  // A registered name decides alone. For other names, a map name selects the lookup and its
  // absence the numeric function.
  fx->function = k >= 0 ? QNDR_DNNFX_FUNCTIONS[k] : (map_name ? dfx_lookup_generic : dfx_noop);
  return fx;
}

void QNDR_dnnfx_delete(QNDR_dnnfx *fx) {
  if (!fx) return;
  QNTP_free(fx->name);
  QNTP_free(fx->default_text);
  QNTP_free(fx->map_name);
  QNTP_free(fx);
}

int32_t QNDR_dnnfx_lookup(const char *name) {
  if (!name) return -1;
  for (int32_t k = 0; k < QNDR_NO_DNNFX; ++k)
    if (std::strcmp(QNDR_DNNFX_LBL[k], name) == 0) return k;
  return -1;
}

// The copy is made before the old text is freed, so a failed allocation keeps the old text, and
// the new text may be part of the old one. A null text removes the default.
int QNDR_dnnfx_set_default_text(QNDR_dnnfx *fx, const char *text, int32_t length) {
  if (!fx) return 0;
  char *copy = nullptr;
  if (text) {
    copy = QNTP_strndup(text, length);
    if (!copy) return 0;
  }
  QNTP_free(fx->default_text);
  fx->default_text = copy;
  return 1;
}

// The buffer starts as the current defaults because some functions write only the first value, or
// nothing when the map is absent. The null spurt selects the default mode.
void QNDR_dnnfx_compute_defaults(QNDR_dnnfx *fx) {
  if (!fx || !fx->function) return;
  double out[QNDR_DNNFX_MAX_SIZE];
  copy_defaults(fx, out);
  fx->function(fx, nullptr, -1, out);
  for (int32_t j = 0; j < fx->size; ++j) fx->defaults[j] = out[j];
}

// The buffer out needs room for fx->size values. Calls may change more than out: a random variant
// is written to the word, and a null spurt may set the default text.
void QNDR_dnnfx_compute(QNDR_dnnfx *fx, QNDR_spurt *spurt, int32_t t, double *out) {
  if (!fx || !out || !fx->function) return;
  fx->function(fx, spurt, t, out);
}

void QNDR_dnnfx_print(const QNDR_dnnfx *fx, QNTP_dystr *out) {
  if (!fx || !out) return;
  char number[40];
  QNTP_dystr_append3(out, "dnn feat: ", -1, fx->name, -1, " ", -1);
  std::snprintf(number, sizeof number, "size: %d ", fx->size);
  QNTP_dystr_append(out, number, -1);
  if (fx->default_text) QNTP_dystr_append3(out, "default: ", -1, fx->default_text, -1, " ", -1);
  const double *lists[2] = {fx->offsets, fx->scalings};
  const char *heads[2] = {"offset: [", "scaling: ["};
  for (int k = 0; k < 2; ++k) {
    QNTP_dystr_append(out, heads[k], -1);
    for (int32_t j = 0; j < fx->size; ++j) {
      std::snprintf(number, sizeof number, j ? ", %.6e" : "%.6e", lists[k][j]);
      QNTP_dystr_append(out, number, -1);
    }
    QNTP_dystr_append(out, "] ", -1);
  }
}

}  // extern "C"
