/*
 * Reads typed members out of cJSON objects, and single values straight out of JSON text. The
 * getters return the caller's default for a null object or key, a missing member or another type.
 * The text functions parse a tree of their own and delete it before they return.
 */
#include "foundation/cjsonutils.h"

#include <cstdlib>
#include <cstring>

extern "C" {

double cJSONUtils_get_double(const cJSON *object, const char *key, double def) {
  if (!object || !key) return def;
  // cJSON ignores case when it matches the key and gives null for a missing member, which the type
  // tests below answer with false.
  const cJSON *item = cJSON_GetObjectItem(object, key);
  if (cJSON_IsNumber(item)) return item->valuedouble;
  if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? 1.0 : 0.0;
  return def;
}

int cJSONUtils_get_int(const cJSON *object, const char *key, int def) {
  if (!object || !key) return def;
  const cJSON *item = cJSON_GetObjectItem(object, key);
  // valueint is the number truncated toward zero and held inside the int range.
  if (cJSON_IsNumber(item)) return item->valueint;
  if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? 1 : 0;
  return def;
}

const char *cJSONUtils_get_string(const cJSON *object, const char *key, const char *def) {
  if (!object || !key) return def;
  const cJSON *item = cJSON_GetObjectItem(object, key);
  if (cJSON_IsString(item) && item->valuestring) return item->valuestring;
  return def;
}

int cJSONUtils_IsJson(const char *text) {
  if (!text || text[0] == '\0') return 0;
  cJSON *root = cJSON_Parse(text);
  if (!root) return 0;
  cJSON_Delete(root);
  return 1;
}

char *cJSONUtils_GetValueFromJson(const char *text, const char *key) {
  if (!text || text[0] == '\0' || !key) return nullptr;
  cJSON *root = cJSON_Parse(text);
  if (!root) return nullptr;
  char *out = nullptr;
  const cJSON *item = cJSON_GetObjectItem(root, key);
  if (cJSON_IsString(item) && item->valuestring) {
    // The string is copied because deleting the root frees the member's own text; it comes out
    // without JSON quotes.
    size_t len = std::strlen(item->valuestring);
    out = static_cast<char *>(std::malloc(len + 1));
    if (out) std::memcpy(out, item->valuestring, len + 1);
  } else if (item) {
    out = cJSON_PrintUnformatted(item);
  }
  cJSON_Delete(root);
  return out;
}

}  // extern "C"
