// Phone-set maps: the text form, the four built-in maps, lookups, printing and the registry
// entry of TPOBJ_PHONESETMAP.
#include "textdata/qntp_phonesetmap.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_phonetext_internal.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpobj_text_internal.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

// The built-in maps, in their own text form.
// SAPI_VISEMES: 80 phones.
const char kMapSapiVisemes[] =
    "MAPPING_NAME SAPI_VISEMES\nVERSION 5.0.0\nVAL_TYPES int\nNR_PHONES 80\n"
    "sil - 0\na - 1\nuh - 1\n@ - 1\naa - 2\no - 3\noo - 3\ne - 4\nu - 4\nei - 4\n@@ - 5\n"
    "ii - 6\ny - 6\ni - 6\nuu - 7\nw - 7\nou - 8\nau - 9\noi - 10\nai - 11\nh - 12\nr - 13\n"
    "l - 14\ns - 15\nz - 15\nsh - 16\nch - 16\njh - 16\nzh - 16\nth - 17\ndh - 17\nf - 18\n"
    "v - 18\nd - 19\nt - 19\nn - 19\nx - 20\nk - 20\nng - 20\ng - 20\np - 21\nb - 21\nm - 21\n"
    "e@ - 4\ni@ - 6\nu@ - 7\nae - 1\nah - 1\nax - 1\nao - 3\neh - 4\ney - 4\ner - 5\nih - 6\n"
    "iy - 6\nuw - 7\now - 8\naw - 9\noy - 10\nay - 11\nhh - 12\ndx - 19\naeh - 1\noh - 3\n"
    "oe - 5\noeh - 5\nue - 7\nueh - 7\ndzh - 16\ntsh - 16\nj - 6\nrv - 13\nrl - 13\nen - 4\n"
    "an - 1\non - 3\noen - 1\nts - 15\npf - 18\nq - 0\n";

// DISNEY_VISEMES: 61 phones.
const char kMapDisneyVisemes[] =
    "MAPPING_NAME DISNEY_VISEMES\nVERSION 5.0.0\nVAL_TYPES int\nNR_PHONES 61\n"
    "sil - 0\na - 13\nuh - 11\n@ - 9\naa - 13\no - 13\noo - 11\ne - 11\nu - 11\nei - 13\n"
    "@@ - 10\nii - 9\ny - 10\ni - 3\nuu - 2\nw - 12\nou - 13\nau - 12\noi - 9\nai - 9\nh - 3\n"
    "r - 6\nl - 7\ns - 7\nz - 8\nsh - 8\nch - 8\njh - 8\nzh - 5\nth - 5\ndh - 4\nf - 4\nv - 7\n"
    "d - 7\nt - 7\nn - 9\nk - 9\nng - 9\ng - 1\np - 1\nb - 1\nm - 11\ne@ - 11\ni@ - 11\n"
    "u@ - 13\nae - 11\nah - 11\nax - 13\nao - 11\neh - 11\ney - 7\ner - 10\nih - 10\niy - 3\n"
    "uw - 12\now - 9\naw - 12\noy - 9\nay - 9\nhh - 7\ndx - 7\n";

// SAPI_PHONEIDS: 80 phones.
const char kMapSapiPhoneids[] =
    "MAPPING_NAME SAPI_PHONEIDS\nVERSION 5.0.0\nVAL_TYPES int\nNR_PHONES 80\n"
    "sil - 7\naa - 10\no - 13\noo - 13\na - 11\ne - 21\nu - 43\nei - 23\nuh - 43\n@ - 15\n"
    "@@ - 22\nii - 28\ny - 47\ni - 27\nuu - 44\nw - 46\nou - 35\nau - 14\noi - 36\nai - 16\n"
    "h - 26\nr - 38\nl - 31\ns - 39\nz - 48\nsh - 40\nch - 18\njh - 29\nzh - 49\nth - 42\n"
    "dh - 20\nf - 24\nv - 45\nd - 19\nt - 41\nn - 33\nx - 30\nk - 30\nng - 34\ng - 25\np - 37\n"
    "b - 17\nm - 32\ne@ - 21\ni@ - 27\nu@ - 44\nae - 11\nah - 12\nao - 13\naw - 14\nax - 15\n"
    "ay - 16\ndx - 19\neh - 21\ner - 22\ney - 23\nhh - 26\nih - 27\niy - 28\now - 35\noy - 36\n"
    "uw - 44\naeh - 11\noh - 13\noe - 22\noeh - 22\nue - 44\nueh - 44\ndzh - 49\ntsh - 40\n"
    "j - 47\nrv - 38\nrl - 38\nen - 21\nan - 11\non - 13\noen - 13\nts - 39\npf - 24\nq - 7\n";

// MAC_PHONEIDS: 150 phones.
const char kMapMacPhoneids[] =
    "MAPPING_NAME MAC_PHONEIDS\nVERSION 5.0.0\nVAL_TYPES int\nNR_PHONES 150\n"
    "sil - 0\n@ - 5\n@@ - 5\n@@r - 5\n@l - 5\n@m - 5\n@n - 5\n@r - 5\na - 2\na@ - 11\naa - 11\n"
    "ae - 2\naeh - 2\naer - 2\nah - 13\nai - 9\nan - 2\nao - 4\nar - 11\nau - 16\naw - 16\n"
    "ax - 5\nay - 9\nb - 18\nba - 18\nbb - 18\nbd - 18\nch - 19\nchd - 19\nd - 20\ndd - 20\n"
    "df - 20\ndg - 20\ndgd - 20\ndh - 21\ndx - 20\ndz - 20\ndzd - 20\ndzh - 41\ne - 7\ne@ - 7\n"
    "ee - 3\neh - 7\nei - 3\neir - 3\nen - 7\ner - 5\neu - 7\nex - 13\ney - 3\nf - 22\nfd - 22\n"
    "g - 23\ngd - 23\ngf - 23\ngg - 23\ngh - 23\ngl - 23\ngld - 23\ngn - 23\ngnd - 23\nh - 24\n"
    "hh - 24\nhw - 24\ni - 8\ni@ - 6\nih - 8\nii - 6\nin - 7\nir - 6\niy - 6\nj - 39\njh - 25\n"
    "jj - 25\nk - 26\nkd - 26\nl - 27\nld - 27\nll - 27\nlw - 27\nm - 28\nmd - 28\nn - 29\n"
    "nd - 29\nnf - 29\nng - 30\nny - 29\no - 4\noa - 4\noe - 5\noeh - 5\noen - 4\noh - 4\n"
    "oi - 17\non - 4\noo - 4\nor - 4\nou - 15\now - 15\nowr - 15\noy - 17\np - 31\npd - 31\n"
    "pf - 22\nq - 1\nr - 32\nrl - 32\nrr - 32\nrv - 32\ns - 33\nsd - 33\nsh - 34\nshd - 34\n"
    "t - 35\ntd - 35\nth - 36\nts - 33\ntsd - 33\ntsh - 34\nu - 13\nu@ - 12\nue - 12\nueh - 12\n"
    "uh - 14\nui - 13\nun - 7\nur - 13\nuu - 13\nuw - 12\nuy - 12\nv - 37\nvd - 37\nvi - 37\n"
    "vu - 37\nw - 38\nwa - 16\nwi - 8\nww - 38\nx - 26\ny - 39\nya - 16\nye - 7\nyn - 4\n"
    "yo - 7\nyu - 39\nyy - 12\nyz - 3\nz - 40\nzh - 41\nzz - 40\n";

// A row pairs the name QNTP_phonesetmap_new_default searches for with the text it parses. The map
// takes its own name from the MAPPING_NAME line in that text, so the two must be kept equal by
// hand.
struct Builtin {
  const char *name;
  const char *text;
};
// Nothing is kept parsed: each request parses the text again, and the caller gets a map of its own
// to delete. The NR_PHONES line must match the entries. With 80 announced and 79 entries the map
// is refused. With 81 entries the last one is read as a header line with an unknown key and
// dropped without a word.
const Builtin kBuiltins[] = {{"SAPI_VISEMES", kMapSapiVisemes},
                             {"DISNEY_VISEMES", kMapDisneyVisemes},
                             {"SAPI_PHONEIDS", kMapSapiPhoneids},
                             {"MAC_PHONEIDS", kMapMacPhoneids}};

// Copies with the library's own allocator because QNTP_phonesetmap_delete releases these fields
// with QNTP_free. The size fits 32 bits, since a field comes from a line of at most 255 bytes.
char *dup_text(const std::string &s) { return QNTP_strndup(s.data(), static_cast<int32_t>(s.size())); }

// Reads in two modes: header lines until NR_PHONES gives a count, then exactly that many entry
// lines, then header lines again. Any failure clears ok, and the half-built map is released at one
// place near the end.
QNTP_phonesetmap *parse(const char *text, size_t n) {
  QNTP_phonesetmap *map = static_cast<QNTP_phonesetmap *>(QNTP_malloc(sizeof(QNTP_phonesetmap)));
  if (!map) return nullptr;
  map->phones = QNTP_dict_new_empty(0);
  map->values = QNTP_intarray_new();
  // Element 0 is filled first so that a phone's 1-based dictionary index is also the position of
  // its value. Without it every value would be off by one.
  bool ok = map->phones && map->values && QNTP_intarray_add(map->values, -1);
  int64_t expected = -1;  // NR_PHONES, once seen
  int64_t pending = 0;    // entry lines still to come
  size_t pos = 0;
  std::string line;
  while (ok && qn::tp::next_text_line(text, n, &pos, &line)) {
    // Empty lines also come from CR LF line ends, where the LF yields a line of its own, so they
    // must be skipped among the entries too. A '#' counts only in the first column, which means no
    // phone name at the start of a line can begin with it.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = qn::tp::text_fields(line);
    if (f.empty()) continue;
    // While entries are due, every line is taken as one, even if its first field is a header word.
    // Only the first and third fields are used: "p - 21" gives phone p the value 21, and the
    // middle field is not checked.
    if (pending > 0) {
      int32_t value = 0;
      // An entry needs its name and a decimal value in the third field.
      if (f.size() < 3 || !qn::tp::text_int(f[2], &value)) {
        ok = false;
        break;
      }
      int32_t index = QNTP_dict_add_entry(map->phones, f[0].c_str(), static_cast<int32_t>(f[0].size()));
      // Before the value is added, the size of values is the index the new name must get: 1 for
      // the first entry, 2 for the second. Any other index would pair names with the wrong values.
      if (index != static_cast<int32_t>(QNTP_intarray_sz(map->values)) ||
          !QNTP_intarray_add(map->values, value)) {
        ok = false;  // a repeated name, or no memory
        break;
      }
      --pending;
      continue;
    }
    // Walks the line as key and value pairs, skipping unknown keys together with their values. The
    // first known key ends the line, so in "VERSION 5 NR_PHONES 3" the count is never seen.
    for (size_t k = 0; k + 1 < f.size(); k += 2) {
      const std::string &key = f[k], &value = f[k + 1];
      char **slot = nullptr;
      if (qn::tp::text_nocase_eq(key, "MAPPING_NAME"))
        slot = &map->name;
      else if (qn::tp::text_nocase_eq(key, "VERSION"))
        slot = &map->version;
      else if (qn::tp::text_nocase_eq(key, "VAL_TYPES"))
        slot = &map->val_types;
      if (slot) {
        // A header key may come twice: the later value replaces the earlier one, which has to be
        // released first.
        QNTP_free(*slot);
        *slot = dup_text(value);
        break;
      }
      if (qn::tp::text_nocase_eq(key, "NR_PHONES")) {
        int32_t count = 0;
        // A second NR_PHONES line, a count that is no 32-bit decimal number, and a count below 1
        // each make the whole text invalid.
        if (expected >= 0 || !qn::tp::text_int(value, &count) || count < 1) ok = false;
        expected = pending = count;
        break;
      }
    }
  }
  // Catches a text without NR_PHONES and one that ends before all announced entries have come. The
  // 1 taken off stands for element 0: 80 phones leave 81 elements.
  if (ok && (expected < 1 || static_cast<int64_t>(QNTP_intarray_sz(map->values)) - 1 != expected)) ok = false;
  if (!ok) {
    QNTP_phonesetmap_delete(map);
    return nullptr;
  }
  map->nr_phones = static_cast<int32_t>(expected);
  return map;
}

}  // namespace

extern "C" {

// The text is only read and stays the caller's; the map returned must go to
// QNTP_phonesetmap_delete.
QNTP_phonesetmap *QNTP_phonesetmap_new(const char *text, int64_t length) {
  if (!text) return nullptr;
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  if (n == 0) return nullptr;
  // The string and vector code in the parser may throw when memory runs out, and an exception must
  // not pass through the C interface.
  try {
    return parse(text, n);
  } catch (...) {
    return nullptr;
  }
}

QNTP_phonesetmap *QNTP_phonesetmap_new_default(const char *name) {
  if (!name) return nullptr;
  // QNTP_strcmp_nocase is used here as an equality test: a result other than zero means that the
  // names match, the reverse of strcmp.
  for (const Builtin &b : kBuiltins)
    if (QNTP_strcmp_nocase(name, b.name)) return QNTP_phonesetmap_new(b.text, -1);
  return nullptr;
}

QNTP_phonesetmap *QNTP_tpdb_get_phonesetmapping(QNTP_tpdb *db, const char *name) {
  if (!db || !name) return nullptr;
  char objname[QNTP_PHONESETMAP_OBJNAME_SZ];
  int n = std::snprintf(objname, sizeof objname, "TPOBJ_PHONESETMAP:%s", name);
  // snprintf returns the length it needed, so a name that does not fit is never looked up in its
  // cut form. The prefix takes 18 bytes: a name of 109 bytes gives 127 and passes, one of 110
  // gives 128 and goes straight to the built-in maps.
  if (n > 0 && static_cast<size_t>(n) < sizeof objname) {
    // The text stays with the database and is not freed here. It is parsed with length -1, so it
    // must end in NUL.
    const char *text = static_cast<const char *>(QNTP_tpdb_get_tpdata(db, objname));
    QNTP_phonesetmap *own = text ? QNTP_phonesetmap_new(text, -1) : nullptr;
    if (own) return own;
  }
  return QNTP_phonesetmap_new_default(name);
}

// Also takes the half-built map of a failed parse, in which phones or values may still be null.
void QNTP_phonesetmap_delete(QNTP_phonesetmap *map) {
  if (!map) return;
  QNTP_free(map->name);
  QNTP_free(map->version);
  QNTP_free(map->val_types);
  QNTP_dict_delete(map->phones);
  QNTP_intarray_delete(map->values);
  QNTP_free(map);
}

int32_t QNTP_phonesetmap_lookup(const QNTP_phonesetmap *map, const char *phone, int32_t length) {
  if (!map || !phone) return -1;
  int32_t i = QNTP_dict_lookup_word(map->phones, phone, length);
  // Index 0 or less means that the name is not in the dictionary. The parser accepts negative
  // values, so a phone mapped to -1 cannot be told from an unknown one.
  return i > 0 ? QNTP_intarray_idx(map->values, i) : -1;
}

// Indexes run from 1 to nr_phones, as in the dictionary. The name returned belongs to the map and
// must not be freed.
const char *QNTP_phonesetmap_phone_idx(const QNTP_phonesetmap *map, int32_t i) {
  if (!map || i < 1 || i > map->nr_phones) return nullptr;
  return QNTP_dict_lookup_index(map->phones, i);
}

int32_t QNTP_phonesetmap_val_idx(const QNTP_phonesetmap *map, int32_t i) {
  // Index 0 is let through, unlike in QNTP_phonesetmap_phone_idx; it yields the -1 kept in element
  // 0, the same answer as for an index out of range.
  if (!map || i < 0 || i > map->nr_phones) return -1;
  return QNTP_intarray_idx(map->values, i);
}

int32_t QNTP_phonesetmap_sz(const QNTP_phonesetmap *map) { return map ? map->nr_phones : -1; }

void QNTP_phonesetmap_print(const QNTP_phonesetmap *map, QNTP_dystr *out) {
  if (!map || !out) return;
  if (map->name) QNTP_dystr_append3(out, "NAME: ", -1, map->name, -1, "\n", 1);
  if (map->version) QNTP_dystr_append3(out, "VERSION: ", -1, map->version, -1, "\n", 1);
  if (map->val_types) QNTP_dystr_append3(out, "VAL_TYPE: ", -1, map->val_types, -1, "\n", 1);
  QNTP_dystr_append(out, "Mapping:\n", -1);
  // Starts at 1 to leave out element 0, and so keeps the order of the text form. Names are
  // right-aligned to four places: p with value 21 prints as "       p : 21".
  for (int32_t i = 1; i <= map->nr_phones; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "    %4s : %d\n", QNTP_phonesetmap_phone_idx(map, i),
                  QNTP_phonesetmap_val_idx(map, i));
    QNTP_dystr_append(out, line, -1);
  }
}

// Writes the map as JSON without line breaks. Each phone becomes an object of its own inside an
// array, as in "MAPPING":[{"sil":0},{"a":1}], which keeps the entries in map order. Header fields
// the map lacks are left out.
void QNTP_phonesetmap_printl(const QNTP_phonesetmap *map, QNTP_dystr *out) {
  if (!map || !out) return;
  cJSON *root = cJSON_CreateObject();
  if (!root) return;
  if (map->name) cJSON_AddStringToObject(root, "NAME", map->name);
  if (map->version) cJSON_AddStringToObject(root, "VERSION", map->version);
  if (map->val_types) cJSON_AddStringToObject(root, "VAL_TYPE", map->val_types);
  cJSON *mapping = cJSON_AddArrayToObject(root, "MAPPING");
  for (int32_t i = 1; mapping && i <= map->nr_phones; ++i) {
    cJSON *item = cJSON_CreateObject();
    if (!item) break;
    cJSON_AddNumberToObject(item, QNTP_phonesetmap_phone_idx(map, i), QNTP_phonesetmap_val_idx(map, i));
    // The array takes over the item, so deleting root at the end releases all entries.
    cJSON_AddItemToArray(mapping, item);
  }
  char *text = cJSON_PrintUnformatted(root);
  if (text) QNTP_dystr_append(out, text, -1);
  // The printed text is a block apart from the tree and comes from cJSON's allocator, so it is
  // given back to cJSON and not to QNTP_free.
  cJSON_free(text);
  cJSON_Delete(root);
}

void QNTP_phonesetmap_printf(const QNTP_phonesetmap *map) {
  if (!map) return;
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_phonesetmap_print(map, s);
  QNTP_dump_write(QNTP_dystr_cstr(s), -1);
  QNTP_dystr_delete(s);
}

// The registry entry: the payload is the map's text, handed out NUL-terminated.
void *QNTP_tpobj_phonesetmap_load(QNTP_tpdb *db, int64_t offset) {
  return qn::tp::tpobj_text_load(db, offset, "TPOBJ_PHONESETMAP");
}

// Nothing is left to do after loading, since the object is plain text; it becomes a map only when
// QNTP_tpdb_get_phonesetmapping parses it.
void QNTP_tpobj_phonesetmap_pstload(QNTP_tpdb *, void *) {}

// The object is the loaded text and not a QNTP_phonesetmap, so a plain free is right and
// QNTP_phonesetmap_delete would be wrong.
void QNTP_tpobj_phonesetmap_delete(void *object) { QNTP_free(object); }

int64_t QNTP_tpobj_phonesetmap_write(void *object, void *buffer, int) {
  return qn::tp::tpobj_text_write(object, buffer);
}

}  // extern "C"
