/*
 * Keeps the text values at the head of a voice image in memory, and converts them from and to the
 * image's bytes. A header being built owns a separate copy of each value and is changed through
 * set_slot, which also brings the total size up to date. A header read from an image only points
 * into that image, so the bytes must outlive it unless it takes a copy. Lookups by key first find
 * a slot number, and missing values come back as empty text. When saving, the layout values have
 * to be set before the size is read and the data written, because their digits count towards the
 * size.
 */
#include "voice/qndr_voice_header.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_version.h"

// The position of a name is its slot number, so this order must agree with the QNDR_VH_ constants
// and with the value order in existing images. It also decides which name wins when a short key
// fits several.
extern "C" const char *const QNDR_VOICE_HEADER_SLOT_LBL[QNDR_VOICE_HEADER_NO_SLOTS] = {
    "HEADER_ID",         "LOAD_VERSION",      "SYSTEM_NAME",      "VOICE_NAME",
    "VOICE_TYPE",        "VOICE_ID",          "SEX",              "LANGUAGE",
    "LANGUAGE_ID",       "LANGUAGE_CODE",     "COUNTRY",          "COUNTRY_ID",
    "COUNTRY_CODE",      "REGION",            "ACCENT",           "ACCENT_ID",
    "VOICE_UUID",        "SYSTEM_UUID",       "SAMPLE_RATE",      "SAMPLE_BITS",
    "ENCODING",          "VOICE_DATA_SZ",     "VOICE_DESC_SZ",    "VOICE_TDAT_START",
    "VOICE_TDAT_END",    "VOICE_AUDIO_START", "VOICE_AUDIO_END",  "LANGUAGE_CODE_ISO",
    "LANGUAGE_CODE_MICROSOFT", "COUNTRY_CODE_ISO", "BUILD_ID",    "UNITTYPE",
    "VOICE_AGE",         "MAJOR_VERSION",     "MINOR_VERSION",    "REVISION_NUMBER",
};

namespace {

const char kHeaderId[] = "ORVANELLE HEADER";
const char kLoadVersion[] = "2.3";
// A count of bytes, not of words: three 32-bit words take 12.
const int32_t kWords = 12;  // size, count and reserved word

uint32_t reversed(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

const char *value_or_empty(const char *v) { return v ? v : QNTP_EMPTY_STRING; }

// S for the current values.
int32_t image_size(const QNDR_voice_header *h) {
  uint64_t bytes = 0;
  for (int32_t i = 0; i < h->no_values; ++i) bytes += strlen(value_or_empty(h->values[i])) + 1u;
  uint64_t s = kWords + QNTP_imagedesc_pad4(bytes + QNDR_VOICE_HEADER_RESERVED);
  return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

// Compares only the first n bytes, so a shortened key takes the first name that fits: "VOICE_T"
// gives VOICE_TYPE (4), not VOICE_TDAT_START (23). A length of 0 fits slot 0.
int32_t slot_of(const QNDR_voice_header *h, const char *key, int32_t n) {
  if (!h || !key || !h->values || h->no_values < 1) return -1;
  size_t len = n < 0 ? strlen(key) : static_cast<size_t>(n);
  // An image may hold fewer or more values than there are names; the smaller count keeps both
  // arrays in range.
  int32_t slots = h->no_values < QNDR_VOICE_HEADER_NO_SLOTS ? h->no_values : QNDR_VOICE_HEADER_NO_SLOTS;
  for (int32_t i = 0; i < slots; ++i)
    if (strncmp(QNDR_VOICE_HEADER_SLOT_LBL[i], key, len) == 0) return i;
  return -1;
}

bool set_slot(QNDR_voice_header *h, int32_t slot, const char *value, int32_t len) {
  if (len < 0) len = QNTP_strlen(value);
  // Copying before freeing leaves the old value in place when memory runs out, and lets the new
  // text come from the old one.
  char *copy = QNTP_strndup(value ? value : "", len);
  if (!copy) return false;
  QNTP_free(h->values[slot]);
  h->values[slot] = copy;
  h->size = image_size(h);
  return true;
}

uint32_t number_of(const QNDR_voice_header *h, int32_t slot) {
  if (!h) return 0;
  return static_cast<uint32_t>(QNTP_atoi(QNDR_voice_header_index_value(h, slot), -1));
}

}  // namespace

extern "C" {

QNDR_voice_header *QNDR_voice_header_new_empty(void) {
  QNDR_voice_header *h = static_cast<QNDR_voice_header *>(QNTP_malloc(sizeof(QNDR_voice_header)));
  if (!h) return nullptr;
  h->values = static_cast<char **>(QNTP_malloc(sizeof(char *) * QNDR_VOICE_HEADER_NO_SLOTS));
  if (!h->values) {
    QNTP_free(h);
    return nullptr;
  }
  h->type = 1;
  h->no_values = QNDR_VOICE_HEADER_NO_SLOTS;
  // Reads the value pointers before any is set, so this depends on QNTP_malloc returning zeroed
  // memory, as does the first free in set_slot.
  h->size = image_size(h);
  const struct {
    int32_t slot;
    const char *value;
  } initial[] = {{QNDR_VH_HEADER_ID, kHeaderId},   {QNDR_VH_LOAD_VERSION, kLoadVersion},
                 {QNDR_VH_MAJOR_VERSION, "6"},     {QNDR_VH_MINOR_VERSION, "1"},
                 {QNDR_VH_REVISION_NUMBER, "0"}};
  for (const auto &v : initial) {
    if (!set_slot(h, v.slot, v.value, -1)) {
      QNDR_voice_header_delete(h);
      return nullptr;
    }
  }
  return h;
}

// Checks the layout only; whether the version is accepted is answered by
// QNDR_voice_check_load_version.
QNDR_voice_header *QNDR_voice_header_new_const(const char *image, uint64_t size) {
  if (!image || size < static_cast<uint64_t>(kWords)) return nullptr;
  uint32_t s, n;
  memcpy(&s, image, 4);
  memcpy(&n, image + 4, 4);
  // A size of 1092 (0x00000444) written in the other byte order reads as 0x44040000, far above
  // 12000, and reversing restores it. Sizes from 1 to 12000 cannot be mistaken, since their
  // reversed form is negative or at least 65536. The values are single bytes and need no reversal.
  if (static_cast<int32_t>(s) < 0 || s > QNDR_VOICE_HEADER_MAX_SZ) {
    s = reversed(s);
    n = reversed(n);
  }
  if (s < static_cast<uint32_t>(kWords) || s > QNDR_VOICE_HEADER_MAX_SZ || s > size) return nullptr;
  // Each value takes at least its terminator, so the count cannot exceed the value bytes.
  uint32_t room = s - kWords;
  if (n > room) return nullptr;
  QNDR_voice_header *h = static_cast<QNDR_voice_header *>(QNTP_malloc(sizeof(QNDR_voice_header)));
  if (!h) return nullptr;
  // At least one entry is requested, so a count of 0 does not depend on what a zero-byte
  // allocation returns.
  h->values = static_cast<char **>(QNTP_malloc(sizeof(char *) * (n ? n : 1)));
  if (!h->values) {
    QNTP_free(h);
    return nullptr;
  }
  h->type = 0;
  h->size = static_cast<int32_t>(s);
  h->no_values = static_cast<int32_t>(n);
  h->image = const_cast<char *>(image);
  uint32_t at = kWords;
  for (uint32_t i = 0; i < n; ++i) {
    // The search stops at S. If the previous value ended exactly there, the length is 0 and
    // nothing is found, so the image is refused.
    const void *nul = memchr(image + at, '\0', s - at);
    if (!nul) {  // the value would run past the header
      h->image = nullptr;
      QNDR_voice_header_delete(h);
      return nullptr;
    }
    h->values[i] = const_cast<char *>(image + at);
    at = static_cast<uint32_t>(static_cast<const char *>(nul) - image) + 1u;
  }
  return h;
}

int QNDR_voice_header_own_image(QNDR_voice_header *header) {
  if (!header || header->type != 0 || !header->image || header->size < 0) return 0;
  // An image already handed over by QNDR_voice_header_delete_vdata counts as owned, and no copy is
  // made.
  if (header->owns_image) return 1;
  char *copy = static_cast<char *>(QNTP_malloc(static_cast<size_t>(header->size) + 1));
  if (!copy) return 0;
  memcpy(copy, header->image, static_cast<size_t>(header->size));
  // Each value keeps its offset within the image. This must run before header->image is replaced,
  // as the offsets are measured from the old address.
  for (int32_t i = 0; i < header->no_values; ++i)
    if (header->values[i]) header->values[i] = copy + (header->values[i] - header->image);
  header->image = copy;
  header->owns_image = 1;
  return 1;
}

// Nothing is freed here. The image must be memory that QNTP_free can release, and the caller must
// no longer free it.
int QNDR_voice_header_delete_vdata(QNDR_voice_header *header) {
  if (!header || !header->image) return 0;
  header->owns_image = 1;
  return 1;
}

void QNDR_voice_header_delete(QNDR_voice_header *header) {
  if (!header) return;
  // Type 0 values are addresses inside the image, not allocations, so only type 1 values are freed
  // singly.
  if (header->type == 1 && header->values)
    for (int32_t i = 0; i < header->no_values; ++i) QNTP_free(header->values[i]);
  if (header->owns_image) QNTP_free(header->image);
  QNTP_free(header->values);
  QNTP_free(header);
}

int QNDR_voice_header_set_value(QNDR_voice_header *header, const char *key, int32_t n,
                                const char *value, int32_t value_len) {
  // set_slot frees the old value, which would be wrong for a pointer into an image.
  if (!header || header->type != 1) return 0;
  int32_t slot = slot_of(header, key, n);
  if (slot < 0) return 0;
  return set_slot(header, slot, value, value_len) ? 1 : 0;
}

const char *QNDR_voice_header_keyval(const QNDR_voice_header *header, const char *key, int32_t n) {
  int32_t slot = slot_of(header, key, n);
  return slot < 0 ? QNTP_EMPTY_STRING : value_or_empty(header->values[slot]);
}

const char *QNDR_voice_header_index_value(const QNDR_voice_header *header, int32_t i) {
  // Bounded by the header's own count, so values beyond the 36 named slots can be read by number
  // though not by key.
  if (!header || !header->values || i < 0 || i >= header->no_values) return QNTP_EMPTY_STRING;
  return value_or_empty(header->values[i]);
}

const char *QNDR_voice_header_index_key(uint32_t i) {
  return i < QNDR_VOICE_HEADER_NO_SLOTS ? QNDR_VOICE_HEADER_SLOT_LBL[i] : QNTP_EMPTY_STRING;
}

uint32_t QNDR_voice_header_major_version(const QNDR_voice_header *header) {
  return number_of(header, QNDR_VH_MAJOR_VERSION);
}

uint32_t QNDR_voice_header_minor_version(const QNDR_voice_header *header) {
  return number_of(header, QNDR_VH_MINOR_VERSION);
}

uint32_t QNDR_voice_header_revision_number(const QNDR_voice_header *header) {
  return number_of(header, QNDR_VH_REVISION_NUMBER);
}

int QNDR_voice_header_vercmp(const QNDR_voice_header *header, uint32_t major, uint32_t minor,
                             uint32_t revision) {
  return QNTP_vercmp(QNDR_voice_header_major_version(header),
                     QNDR_voice_header_minor_version(header),
                     QNDR_voice_header_revision_number(header), major, minor, revision);
}

int QNDR_voice_check_load_version(const QNDR_voice_header *header) {
  const char *v = QNDR_voice_header_index_value(header, QNDR_VH_LOAD_VERSION);
  return strcmp(v, "2.1") == 0 || strcmp(v, "2.2") == 0 || strcmp(v, "2.3") == 0;
}

int32_t QNDR_voice_header_header_sz(const QNDR_voice_header *header) {
  return header ? header->size : 0;
}

int32_t QNDR_voice_header_no_values(const QNDR_voice_header *header) {
  return header ? header->no_values : 0;
}

int32_t QNDR_voice_header_system_no_values(void) { return QNDR_VOICE_HEADER_NO_SLOTS; }

const char *QNDR_voice_header_data(const QNDR_voice_header *header) {
  return header ? header->image : nullptr;
}

int QNDR_voice_header_isdynam(const QNDR_voice_header *header) {
  return header && header->type == 1;
}

const char *QNDR_voice_header_id(void) { return kHeaderId; }

const char *QNDR_voice_load_version(void) { return kLoadVersion; }

int32_t QNDR_voice_header_max_sz(void) { return QNDR_VOICE_HEADER_MAX_SZ; }

// Counts pairs, not words: QNDR_voice_header_fill_desc writes four 32-bit words.
uint32_t QNDR_voice_header_desc_sz(const QNDR_voice_header *) { return 2; }

uint64_t QNDR_voice_header_data_sz(const QNDR_voice_header *header) {
  return header ? static_cast<uint64_t>(header->size) : 0;
}

uint32_t *QNDR_voice_header_fill_desc(const QNDR_voice_header *header, uint32_t *out) {
  if (!header || !out) return out;
  out[0] = 3;
  out[1] = QNTP_IMAGEDESC_INT32;
  // For S = 1092 the pairs are 3 integers and 1080 bytes, and 12 + 1080 gives S again.
  out[2] = static_cast<uint32_t>(header->size - kWords);
  out[3] = QNTP_IMAGEDESC_BYTES;
  return out + 4;
}

// Needs room for header->size bytes. The words are written in this machine's byte order, even when
// the header came from an image of the other order.
char *QNDR_voice_header_fill_data(const QNDR_voice_header *header, char *out) {
  if (!header || !out) return out;
  uint32_t words[3] = {static_cast<uint32_t>(header->size),
                       static_cast<uint32_t>(header->no_values), 0};
  memcpy(out, words, sizeof words);
  char *p = out + kWords;
  for (int32_t i = 0; i < header->no_values; ++i) {
    const char *v = value_or_empty(header->values[i]);
    size_t len = strlen(v) + 1;
    memcpy(p, v, len);
    p += len;
  }
  // The reserved area and the padding are zero.
  char *end = out + header->size;
  // In a fresh header the values end at 12 + 58 = 70, leaving 1022 bytes to clear up to 1092.
  if (p < end) memset(p, 0, static_cast<size_t>(end - p));
  return end;
}

int QNDR_voice_header_set_layout(QNDR_voice_header *header, int32_t tdat_start, int32_t tdat_end,
                                 int64_t audio_start, int64_t audio_end, int64_t data_sz,
                                 int64_t desc_sz) {
  if (!header || header->type != 1) return 0;
  // Enough for any 64-bit decimal, which takes at most 20 characters and a terminator.
  char num[32];
  const struct {
    int32_t slot;
    int64_t value;
    bool wide;
  } values[] = {{QNDR_VH_VOICE_TDAT_END, tdat_end, false},
                {QNDR_VH_VOICE_TDAT_START, tdat_start, false},
                {QNDR_VH_VOICE_AUDIO_START, audio_start, true},
                {QNDR_VH_VOICE_AUDIO_END, audio_end, true},
                {QNDR_VH_VOICE_DATA_SZ, data_sz, true},
                {QNDR_VH_VOICE_DESC_SZ, desc_sz, true}};
  for (const auto &v : values) {
    if (v.wide)
      QNTP_ltoa(v.value, num, sizeof num);
    else
      QNTP_itoa(static_cast<int32_t>(v.value), num, sizeof num);
    // A failure part way leaves the earlier values changed, with the size matching them.
    if (!set_slot(header, v.slot, num, -1)) return 0;
  }
  return 1;
}

}  // extern "C"
