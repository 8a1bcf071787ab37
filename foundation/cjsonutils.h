// Typed member getters over parsed cJSON objects (configuration texts of neural voices).
#ifndef QN_FOUNDATION_CJSONUTILS_H
#define QN_FOUNDATION_CJSONUTILS_H

#include <cjson/cJSON.h>

#ifdef __cplusplus
extern "C" {
#endif

// A number member, or 1.0/0.0 for a boolean; def when missing or of another type.
double cJSONUtils_get_double(const cJSON *object, const char *key, double def);
// A number member truncated to int, or 1/0 for a boolean; def otherwise.
int cJSONUtils_get_int(const cJSON *object, const char *key, int def);
// A string member's text (owned by the object); def otherwise.
const char *cJSONUtils_get_string(const cJSON *object, const char *key, const char *def);
// 1 when text is non-empty and parses as JSON.
int cJSONUtils_IsJson(const char *text);
// A new text for the member (a string copied, anything else printed unformatted); NULL when the
// text does not parse or the member is missing. Free with the system free.
char *cJSONUtils_GetValueFromJson(const char *text, const char *key);

#ifdef __cplusplus
}
#endif

#endif
