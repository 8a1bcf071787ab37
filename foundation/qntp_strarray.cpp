/*
 * Keeps C texts as pointers in a growable array and converts them to and from the stored block
 * form. Texts enter one by one as separate allocations, or all at once as a block that the
 * elements point into; arr.owns records which, and so decides whether elements are freed and new
 * texts accepted. The splitters build owning arrays and give NULL if a piece can't be added.
 * Reading runs read_block, then adopt_checked; writing needs a buffer of the size that texts_size
 * computes.
 */
#include "foundation/qntp_strarray.h"

#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"
#include "foundation/qntp_strarray_internal.h"

namespace qn::tp::strarray {

// The copy's terminator is never written here: it is the extra byte, which relies on QNTP_malloc
// giving zero-filled memory. A length past the end of the text does no harm, since strnlen stops
// at the NUL.
char *copy_text(const char *text, int64_t n) {
  if (!text) return nullptr;
  uint64_t len = n < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(n));
  if (len >= QNTP_ARRAY_MAX_BYTES) return nullptr;
  char *c = static_cast<char *>(QNTP_malloc(static_cast<size_t>(len + 1)));
  if (c) QNTP_memcpy(c, text, static_cast<size_t>(len));
  return c;
}

bool read_block(FILE *f, int swap, uint32_t *count, uint32_t *size, char **block,
                bool check_texts) {
  *block = nullptr;
  if (!qn::io::read_u32(f, count, swap) || !qn::io::read_u32(f, size, swap)) return false;
  // An empty array must have an empty block; its block pointer stays NULL, and that still counts
  // as success.
  if (*count == 0) return *size == 0;
  // Every text takes at least its NUL.
  if (*size < *count) return false;
  QNTP_array *bytes = QNTP_array_new(1, 0, 1, 0);
  if (!bytes) return false;
  if (!qn::io::read_elems(f, bytes, *size, swap)) {
    QNTP_array_delete(bytes);
    return false;
  }
  // The texts are walked in place later: all count of them must end inside the block.
  const char *p = static_cast<const char *>(bytes->data);
  const char *end = p + *size;
  for (uint32_t k = 0; check_texts && k < *count; ++k) {
    const char *nul = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!nul) {
      QNTP_array_delete(bytes);
      return false;
    }
    // When p reaches the end with texts still to come, the next memchr searches zero bytes and the
    // block is refused. Bytes left after the last counted text are accepted.
    p = nul + 1;
  }
  *block = static_cast<char *>(bytes->data);
  // Detach the data first, or deleting the temporary array would free the block just handed to the
  // caller.
  bytes->data = nullptr;
  QNTP_array_delete(bytes);
  return true;
}

char *write_texts(char *buffer, const char *const *texts, uint32_t count, int swap) {
  uint64_t size = 0;
  // The size goes in front of the texts, so it needs a pass of its own. The texts "ab" and NULL
  // give 3 + 1 = 4, and the whole form takes 8 + 4 = 12 bytes.
  for (uint32_t i = 0; i < count; ++i) size += (texts[i] ? std::strlen(texts[i]) : 0) + 1;
  int32_t head[2] = {static_cast<int32_t>(count), static_cast<int32_t>(size)};
  char *p = QNTP_int_write(head, buffer, 2, swap);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t len = texts[i] ? std::strlen(texts[i]) : 0;
    QNTP_memcpy(p, texts[i], static_cast<size_t>(len));
    p[len] = '\0';
    p += len + 1;
  }
  return p;
}

// Must add up to exactly the bytes write_texts produces: 8 for the two leading numbers, then each
// text with its NUL.
uint64_t texts_size(const char *const *texts, uint32_t count) {
  uint64_t size = 8;
  for (uint32_t i = 0; i < count; ++i) size += (texts[i] ? std::strlen(texts[i]) : 0) + 1;
  return size;
}

}  // namespace qn::tp::strarray

namespace {

namespace sa = qn::tp::strarray;

// Leaves the count, the data pointer and block unset, relying on zero-filled memory from
// QNTP_malloc for an empty array without a block.
QNTP_strarray *make(uint32_t grow_step, uint32_t init_capacity, bool owning) {
  QNTP_strarray *a = static_cast<QNTP_strarray *>(QNTP_malloc(sizeof(QNTP_strarray)));
  if (!a) return nullptr;
  a->arr.grow_step = grow_step;
  a->arr.init_capacity = init_capacity;
  a->arr.elem_size = sizeof(char *);
  a->arr.owns = owning ? 1 : 0;
  return a;
}

char **elems(const QNTP_strarray *a) { return static_cast<char **>(a->arr.data); }

bool in_range(const QNTP_strarray *a, int64_t i) { return a && i >= 0 && i < static_cast<int64_t>(a->arr.count); }

// The array of a stored block, its texts found by the walk that checks them: all count of
// them must end inside the block, or there is no array (the block stays the caller's). One
// walk does what the block's check and the array's own walk over the texts did apart.
QNTP_strarray *adopt_checked(char *block, uint32_t count, uint32_t size) {
  QNTP_strarray *a = make(1, 256, false);
  if (!a || !block || count < 1) return a;
  if (!QNTP_array_extend(&a->arr, count)) {
    QNTP_strarray_delete(a);
    return nullptr;
  }
  char **e = elems(a);
  char *p = block;
  const char *end = block + size;
  for (uint32_t k = 0; k < count; ++k) {
    char *nul = static_cast<char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!nul) {
      QNTP_strarray_delete(a);
      return nullptr;
    }
    e[k] = p;
    p = nul + 1;
  }
  a->arr.count = count;
  // Set only once every text is checked: until then a deletion on failure finds no block to free,
  // and the caller can free it.
  a->block = block;
  return a;
}

// A block array frees nothing of its elements, so it takes no new texts.
bool takes_texts(const QNTP_strarray *a) { return a && a->arr.owns; }

// A negative position appends, any other inserts there. The array stores the pointer to the copy,
// so the copy is freed here only when storing it failed.
int add_copy(QNTP_strarray *a, const char *text, int64_t n, int64_t position) {
  if (!takes_texts(a) || !text) return 0;
  char *c = sa::copy_text(text, n);
  if (!c) return 0;
  int ok = position < 0 ? QNTP_array_append(&a->arr, &c, 1) : QNTP_array_insert_range(&a->arr, &c, 1, position);
  if (!ok) QNTP_free(c);
  return ok;
}

}  // namespace

extern "C" {

QNTP_strarray *QNTP_strarray_new(void) { return make(1, 256, true); }

QNTP_strarray *QNTP_strarray_new_custom(uint32_t grow_step, uint32_t init_capacity) {
  return make(grow_step, init_capacity, true);
}

QNTP_strarray *QNTP_strarray_newcustom(int64_t reserve, uint32_t grow_step, uint32_t init_capacity) {
  QNTP_strarray *a = make(grow_step, init_capacity, true);
  if (a && !QNTP_array_extend(&a->arr, reserve)) {
    QNTP_strarray_delete(a);
    return nullptr;
  }
  return a;
}

// Trusts n: the walk uses strlen without an end, so the block must really hold n terminated texts.
// If NULL is returned, the block still belongs to the caller.
QNTP_strarray *QNTP_strarray_new_const(char *block, int64_t n) {
  QNTP_strarray *a = make(1, 256, false);
  if (!a || !block || n < 1) return a;
  if (!QNTP_array_extend(&a->arr, n)) {
    QNTP_strarray_delete(a);
    return nullptr;
  }
  char *p = block;
  for (int64_t k = 0; k < n; ++k) {
    elems(a)[k] = p;
    p += std::strlen(p) + 1;
  }
  a->arr.count = static_cast<uint32_t>(n);
  a->block = block;
  return a;
}

void QNTP_strarray_clear(QNTP_strarray *a) {
  if (!a) return;
  // Must run while arr.owns is still 0 for a block array; otherwise the pointers into the block
  // would be freed as if each were an allocation.
  QNTP_array_clear(&a->arr);
  // Nothing points into the block any more: free it, and from now on the array owns its texts.
  if (a->block) {
    QNTP_free(a->block);
    a->block = nullptr;
    a->arr.owns = 1;
  }
}

void QNTP_strarray_delete(QNTP_strarray *a) {
  if (!a) return;
  // NULL for an owning array. It has to be read before the next call, which frees the record
  // holding it.
  QNTP_free(a->block);
  QNTP_array_delete(&a->arr);  // the record itself starts with arr
}

uint32_t QNTP_strarray_sz(const QNTP_strarray *a) { return a ? a->arr.count : 0; }

char *QNTP_strarray_idx(const QNTP_strarray *a, int64_t i) { return in_range(a, i) ? elems(a)[i] : nullptr; }

int QNTP_strarray_add(QNTP_strarray *a, const char *text, int64_t n) { return add_copy(a, text, n, -1); }

// The text must come from QNTP_malloc, because replace releases elements with QNTP_free. When 0 is
// returned the caller still owns it. NULL is accepted as an element, which is why the functions
// that walk the elements test for it.
int QNTP_strarray_add_nocopy(QNTP_strarray *a, char *text) {
  if (!takes_texts(a)) return 0;
  return QNTP_array_append(&a->arr, &text, 1);
}

int QNTP_strarray_replace(QNTP_strarray *a, int64_t i, const char *text, int64_t n) {
  // In a block array the old text lies inside the block and must not be freed.
  if (!in_range(a, i) || !takes_texts(a) || !text) return 0;
  // Copy before freeing: the new text may be (part of) the old one.
  char *c = sa::copy_text(text, n);
  if (!c) return 0;
  QNTP_free(elems(a)[i]);
  elems(a)[i] = c;
  return 1;
}

int QNTP_strarray_insert_item(QNTP_strarray *a, const char *text, int64_t n, int64_t position) {
  if (position < 0) position = 0;
  return add_copy(a, text, n, position);
}

int QNTP_strarray_remove_item(QNTP_strarray *a, int64_t i) {
  if (!in_range(a, i)) return 0;
  return QNTP_array_delete_range(&a->arr, i, 1);
}

// With "ab" as text, an element "abc" counts as a match. A length of 0 matches the first element
// that isn't NULL.
int QNTP_strarray_has_str(const QNTP_strarray *a, const char *text, int64_t n) {
  if (!a || !text || a->arr.count == 0) return 0;
  size_t len = n < 0 ? std::strlen(text) : static_cast<size_t>(n);
  for (uint32_t i = 0; i < a->arr.count; ++i)
    if (elems(a)[i] && std::strncmp(elems(a)[i], text, len) == 0) return 1;
  return 0;
}

char *QNTP_strarray_join(const QNTP_strarray *a, const char *separator) {
  if (!a || !separator) return nullptr;
  // The total starts at 1 for the final NUL, so an empty array joins to an empty text. NULL
  // elements add nothing but keep their separators: "a", NULL, "b" joined with "," give "a,,b", a
  // total of 5.
  uint64_t sep = std::strlen(separator), total = 1;
  for (uint32_t i = 0; i < a->arr.count; ++i) {
    total += (elems(a)[i] ? std::strlen(elems(a)[i]) : 0) + (i ? sep : 0);
    if (total > QNTP_ARRAY_MAX_BYTES) return nullptr;
  }
  char *out = static_cast<char *>(QNTP_malloc(static_cast<size_t>(total)));
  if (!out) return nullptr;
  char *p = out;
  for (uint32_t i = 0; i < a->arr.count; ++i) {
    if (i) {
      QNTP_memcpy(p, separator, static_cast<size_t>(sep));
      p += sep;
    }
    if (elems(a)[i]) {
      size_t len = std::strlen(elems(a)[i]);
      QNTP_memcpy(p, elems(a)[i], len);
      p += len;
    }
  }
  *p = '\0';
  return out;
}

QNTP_strarray *QNTP_strarray_split(const char *text, int64_t n, const char *delimiter, int64_t dlen) {
  // A delimiter length of 0 would match everywhere without moving the scan forward.
  if (!text || !delimiter || dlen < 1) return nullptr;
  QNTP_strarray *a = make(512, 4096, true);
  if (!a) return nullptr;
  auto within = [n](int64_t i) { return n < 0 || i < n; };
  int64_t i = 0, start = 0;
  int ok = 1;
  while (within(i) && text[i] != '\0') {
    // Near the end of a bounded text, a delimiter that would reach past n is not compared.
    bool room = n < 0 || n - i >= dlen;
    if (room && std::strncmp(text + i, delimiter, static_cast<size_t>(dlen)) == 0) {
      // A delimiter at the very start gives an empty first element. With "," as delimiter, "a,,b"
      // gives "a" and ",b", because the second comma is stepped over.
      ok &= add_copy(a, text + start, i - start, -1);
      i += dlen;
      start = i;
      // The byte right after a delimiter never starts another one; the scan stops at the NUL.
      if (within(i) && text[i] != '\0') ++i;
    } else {
      ++i;
    }
  }
  // A text that ends in a delimiter leaves i equal to start, so "a," gives just "a" and no empty
  // last element.
  if (i > start) ok &= add_copy(a, text + start, i - start, -1);
  if (!ok) {
    QNTP_strarray_delete(a);
    return nullptr;
  }
  return a;
}

QNTP_strarray *QNTP_strarray_split_chars(const char *text, int64_t n, const char *set) {
  if (!text) return nullptr;
  QNTP_strarray *a = make(512, 4096, true);
  if (!a) return nullptr;
  auto within = [n](int64_t i) { return n < 0 || i < n; };
  // strchr also finds the set's own terminator, so without the NUL test the loop over separators
  // would run past the end of the text. With a NULL set nothing separates and the text stays
  // whole.
  auto in_set = [set](char c) { return set && c != '\0' && std::strchr(set, c) != nullptr; };
  int64_t i = 0, start = 0;
  int ok = 1;
  while (within(i) && text[i] != '\0') {
    if (in_set(text[i])) {
      // A run of separators ends one element: "a;;b" with the set ";" gives "a" and "b". A leading
      // run still gives an empty first element.
      ok &= add_copy(a, text + start, i - start, -1);
      while (within(i) && in_set(text[i])) ++i;
      start = i;
      if (within(i) && text[i] != '\0') ++i;
    } else {
      ++i;
    }
  }
  if (i > start) ok &= add_copy(a, text + start, i - start, -1);
  if (!ok) {
    QNTP_strarray_delete(a);
    return nullptr;
  }
  return a;
}

// Skips white space before each word, so no element is ever empty; a text of white space alone
// gives an empty array, not NULL.
QNTP_strarray *QNTP_strarray_split_ws(const char *text, int64_t n) {
  if (!text) return nullptr;
  QNTP_strarray *a = make(1, 256, true);
  if (!a) return nullptr;
  int ok = 1;
  int64_t i = 0;
  for (;;) {
    while ((n < 0 || i < n) && text[i] != '\0' && QNTP_is_whitespace(text[i])) ++i;
    if (!(n < 0 || i < n) || text[i] == '\0') break;
    int64_t start = i;
    while ((n < 0 || i < n) && text[i] != '\0' && !QNTP_is_whitespace(text[i])) ++i;
    ok &= add_copy(a, text + start, i - start, -1);
  }
  if (!ok) {
    QNTP_strarray_delete(a);
    return nullptr;
  }
  return a;
}

int64_t QNTP_strarray_read(FILE *f, QNTP_strarray **out, int swap) {
  if (!out) return 0;
  *out = nullptr;
  uint32_t count, size;
  char *block;
  // The check of the texts is left to adopt_checked, which walks them anyway to find their
  // addresses.
  if (!sa::read_block(f, swap, &count, &size, &block, false)) return 0;
  QNTP_strarray *a = adopt_checked(block, count, size);
  if (!a) {
    QNTP_free(block);
    return 0;
  }
  *out = a;
  // An empty array gives 2, so 0 can only mean failure.
  return 2 + static_cast<int64_t>(size);
}

uint64_t QNTP_strarray_write_sz(const QNTP_strarray *a) {
  // Matches what write produces for a NULL array: a count and a size, both 0.
  if (!a) return 8;
  return sa::texts_size(elems(a), a->arr.count);
}

char *QNTP_strarray_write(const QNTP_strarray *a, char *buffer, int swap) {
  if (!buffer) return nullptr;
  return sa::write_texts(buffer, a ? elems(a) : nullptr, a ? a->arr.count : 0, swap);
}

}  // extern "C"
