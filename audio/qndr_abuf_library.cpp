// Audio library: building by adding, look-up by name and by index, and freeing.
#include "audio/qndr_abuf_library.h"

#include <cstdlib>
#include <cstring>

#include "audio/qndr_abuf_library_internal.h"
#include "foundation/qntp_char.h"
#include "voice/qndr_voice.h"

namespace {

// Item and description arrays grow by this many entries.
constexpr int32_t kStep = 100;

// Makes room for one more entry in both arrays. The capacity is raised last, after both
// reallocations succeed: when the second one fails, the items array is already longer, but the old
// capacity makes the next call resize both again. New slots are not zeroed, so nothing may read at
// or past count.
bool grow(QNDR_abuf_library *lib) {
  if (lib->count < lib->capacity) return true;
  int64_t cap = static_cast<int64_t>(lib->capacity) + kStep;
  // Keeps the byte size of either array within INT32_MAX; with 8-byte pointers that allows
  // 268435455 entries.
  if (cap > INT32_MAX / static_cast<int64_t>(sizeof(void *))) return false;
  void *items = std::realloc(lib->items, static_cast<size_t>(cap) * sizeof(QNDR_abuf *));
  if (!items) return false;
  lib->items = static_cast<QNDR_abuf **>(items);
  void *descs = std::realloc(lib->descriptions, static_cast<size_t>(cap) * sizeof(char *));
  if (!descs) return false;
  lib->descriptions = static_cast<char **>(descs);
  lib->capacity = static_cast<int32_t>(cap);
  return true;
}

}  // namespace

namespace qn::alib {

int32_t add(QNDR_abuf_library *lib, const QNDR_abuf *buf, const char *name, int32_t nlen,
            const char *desc, int32_t dlen) {
  if (!lib) return 0;
  // A library read over an image is refused: its descriptions point into the image, so delete
  // would not free an allocated one placed among them.
  if (!buf || !name || !lib->owns_descriptions) return lib->count;
  if (nlen < 0) nlen = static_cast<int32_t>(std::strlen(name));
  // Indices in the dictionary start at 1, so a look-up result of 0 means the name is new.
  if (nlen < 1 || QNTP_dict_lookup_word(lib->names, name, nlen) != 0) return lib->count;
  if (!grow(lib)) return lib->count;
  if (!desc) desc = "";
  // dlen is an upper bound, not an exact length: "hello" with dlen 3 keeps "hel", with dlen 10 it
  // keeps the 5 characters.
  size_t dn = dlen < 0 ? std::strlen(desc) : strnlen(desc, static_cast<size_t>(dlen));
  char *d = static_cast<char *>(std::malloc(dn + 1));
  QNDR_abuf *copy = QNDR_abuf_copy(buf);
  if (!d || !copy) {
    std::free(d);
    QNDR_abuf_delete(copy);
    return lib->count;
  }
  std::memcpy(d, desc, dn);
  d[dn] = '\0';
  // The name is entered after both copies exist, so running out of memory for them leaves no name
  // without an item. The new index has to be count + 1 because get reads items[id - 1]: with 2
  // items present, the third name must get index 3 and its buffer goes to items[2].
  if (QNTP_dict_add_entry(lib->names, name, nlen) != lib->count + 1) {
    std::free(d);
    QNDR_abuf_delete(copy);
    return lib->count;
  }
  lib->items[lib->count] = copy;
  lib->descriptions[lib->count] = d;
  return ++lib->count;
}

QNDR_abuf *get(const QNDR_abuf_library *lib, const char *name, int32_t nlen) {
  if (!lib || !name) return nullptr;
  int32_t id = QNTP_dict_lookup_word(lib->names, name, nlen);
  return id >= 1 && id <= lib->count ? lib->items[id - 1] : nullptr;
}

int32_t size(const QNDR_abuf_library *lib) { return lib ? lib->count : 0; }

const char *name(const QNDR_abuf_library *lib, int32_t i) {
  if (!lib || i < 0 || i >= lib->count) return QNTP_EMPTY_STRING;
  const char *n = QNTP_dict_lookup_index(lib->names, i + 1);
  return n ? n : QNTP_EMPTY_STRING;
}

const char *description(const QNDR_abuf_library *lib, int32_t i) {
  if (!lib || i < 0 || i >= lib->count || !lib->descriptions[i]) return QNTP_EMPTY_STRING;
  return lib->descriptions[i];
}

}  // namespace qn::alib

extern "C" {

QNDR_abuf_library *QNDR_abuf_library_new(void) {
  QNDR_abuf_library *lib = static_cast<QNDR_abuf_library *>(std::calloc(1, sizeof(QNDR_abuf_library)));
  if (!lib) return nullptr;
  lib->names = QNTP_dict_new_empty(kStep);
  lib->owns_descriptions = 1;
  // The zeroed array pointers make the first realloc calls in grow act as malloc, and the capacity
  // goes from 0 to 100.
  if (!lib->names || !grow(lib)) {
    QNDR_abuf_library_delete(lib);
    return nullptr;
  }
  return lib;
}

int32_t QNDR_abuf_library_add(QNDR_voice *voice, const QNDR_abuf *buf, const char *name,
                              int32_t nlen, const char *desc, int32_t dlen) {
  if (!voice) return 0;
  // A voice is made without a library (the voice layer cannot make one); the first item brings it.
  if (!voice->abuf_library && buf) voice->abuf_library = QNDR_abuf_library_new();
  // If the library could not be made, the pointer is still null here and add returns 0.
  return qn::alib::add(voice->abuf_library, buf, name, nlen, desc, dlen);
}

QNDR_abuf *QNDR_abuf_library_get(const QNDR_voice *voice, const char *name, int32_t nlen) {
  return voice ? qn::alib::get(voice->abuf_library, name, nlen) : nullptr;
}

int32_t QNDR_abuf_library_size(const QNDR_voice *voice) {
  return voice ? qn::alib::size(voice->abuf_library) : 0;
}

const char *QNDR_abuf_library_get_name(const QNDR_voice *voice, int32_t i) {
  return qn::alib::name(voice ? voice->abuf_library : nullptr, i);
}

const char *QNDR_abuf_library_get_description(const QNDR_voice *voice, int32_t i) {
  return qn::alib::description(voice ? voice->abuf_library : nullptr, i);
}

void QNDR_abuf_library_delete(QNDR_abuf_library *lib) {
  if (!lib) return;
  for (int32_t i = 0; i < lib->count; ++i) {
    // Descriptions in an image are not separate allocations and must not be freed; the array of
    // pointers to them is allocated for both kinds of library.
    if (lib->owns_descriptions) std::free(lib->descriptions[i]);
    QNDR_abuf_delete(lib->items[i]);
  }
  std::free(lib->items);
  std::free(lib->descriptions);
  QNTP_dict_delete(lib->names);
  std::free(lib);
}

}  // extern "C"
