// Audio buffer: the image form inside voice images (the audio library), read in place and written.
//
// An image comes from a voice file, so the reader checks every count against the bytes it was
// given, in 64-bit arithmetic, before it points into the image or allocates anything.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_internal.h"
#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_storedio.h"

using namespace qn::abuf;

namespace {

// Turns an audio buffer into one contiguous image and wraps such an image as a buffer without
// copying its samples or names. Reading validates the whole image in a first pass and builds the
// items in a second. Writing takes three calls that must agree on one layout: QNDR_abuf_data_sz
// gives the bytes to provide, QNDR_abuf_fill_desc describes the sections and QNDR_abuf_fill_data
// lays them out. The buffer must not change between them.
constexpr int64_t kHeadBytes = 20;

// Images are in the machine's byte order; a byte-reversed one is turned before it is read.
uint32_t get_u32(const uint8_t *p) { return qn::io::get_u32(p, 0); }
char *put_u32(char *p, uint32_t v) { return qn::io::put_u32(p, v, 0); }

// Only the padding, not the padded length: 5 gives 3, 8 gives 0.
int64_t pad4(int64_t n) { return (4 - (n & 3)) & 3; }

// Bytes of the names of all items, terminators included.
int64_t name_bytes(const QNDR_abuf *buf) {
  int64_t n = 0;
  for (int32_t i = 0; i < buf->trans_sz; ++i) n += static_cast<int64_t>(std::strlen(whole_name(&buf->trans[i]))) + 1;
  return n;
}

// Each item costs 12 bytes, 4 for its type and 8 for its two times. 3 samples, 2 items and 7 name
// bytes make 20 + 24 + 6 + 2 + 7 + 1 = 60.
int64_t image_size(int64_t samples, int64_t items, int64_t names) {
  return kHeadBytes + 12 * items + 2 * samples + ((samples & 1) ? 2 : 0) + names + pad4(names);
}

}  // namespace

extern "C" {

QNDR_abuf *QNDR_abuf_new_const(const void *image, uint64_t size) {
  if (!image || size < static_cast<uint64_t>(kHeadBytes) || (reinterpret_cast<uintptr_t>(image) & 3) != 0) return nullptr;
  const uint8_t *p = static_cast<const uint8_t *>(image);
  // Widened from unsigned 32 bits, so no count can turn negative. The word at p + 12, the PHONE
  // count, is not read: type_sz is counted afresh from the types.
  int64_t n = get_u32(p), names = get_u32(p + 4), items = get_u32(p + 8);
  int32_t rate = static_cast<int32_t>(get_u32(p + 16));
  if (n > INT32_MAX || names > INT32_MAX || items > INT32_MAX) return nullptr;
  // Bytes beyond the computed size are tolerated and ignored.
  if (static_cast<uint64_t>(image_size(n, items, names)) > size) return nullptr;
  const uint8_t *types = p + kHeadBytes;
  const uint8_t *samples = types + 4 * items;
  const uint8_t *times = samples + 2 * n + ((n & 1) ? 2 : 0);
  const char *text = reinterpret_cast<const char *>(times + 8 * items);
  for (int64_t i = 0; i < items; ++i)
    if (get_u32(types + 4 * i) >= QNDR_ABUF_TRANS_TYPE_NO_TYPES) return nullptr;
  // Every name must end inside the name text.
  int64_t pos = 0;
  for (int64_t i = 0; i < items; ++i) {
    // pos never exceeds names. Once the text is used up the search covers zero bytes and finds
    // nothing, so an item without a name refuses the image.
    const void *nul = std::memchr(text + pos, '\0', static_cast<size_t>(names - pos));
    if (!nul) return nullptr;
    pos = static_cast<const char *>(nul) - text + 1;
  }
  // The zeroed wav_alloc and text_alloc mark samples and names as not owned, which keeps
  // QNDR_abuf_delete from freeing the image. The image must therefore outlive the buffer.
  QNDR_abuf *buf = static_cast<QNDR_abuf *>(std::calloc(1, sizeof(QNDR_abuf)));
  if (!buf) return nullptr;
  buf->srate = rate;
  buf->wav = const_cast<int16_t *>(reinterpret_cast<const int16_t *>(samples));
  buf->wav_sz = static_cast<int32_t>(n);
  buf->text = const_cast<char *>(text);
  buf->text_sz = static_cast<int32_t>(names);
  // With no items trans stays null, as calloc of zero elements may itself return null and would
  // look like a failure.
  if (items > 0) {
    buf->trans = static_cast<QNDR_abuf_trans *>(std::calloc(static_cast<size_t>(items), sizeof(QNDR_abuf_trans)));
    if (!buf->trans) {
      std::free(buf);
      return nullptr;
    }
    buf->trans_cap = buf->trans_alloc = static_cast<int32_t>(items);
  }
  // Each item as the append would make it, but with its name left in the image.
  pos = 0;
  for (int64_t i = 0; i < items; ++i) {
    QNDR_abuf_trans *t = &buf->trans[i];
    const char *name = text + pos;
    int32_t len = static_cast<int32_t>(std::strlen(name));
    uint32_t type = get_u32(types + 4 * i);
    t->text_offset = static_cast<int32_t>(pos);
    char *shown;
    if (!make_shown(type, name, len, &shown)) {
      QNDR_abuf_delete(buf);
      return nullptr;
    }
    // When a shortened copy exists, full_name keeps the whole name, which is what gets written
    // back.
    t->name = shown ? shown : const_cast<char *>(name);
    t->full_name = shown ? const_cast<char *>(name) : nullptr;
    t->type = type;
    float start, end;
    std::memcpy(&start, times + 8 * i, 4);
    std::memcpy(&end, times + 8 * i + 4, 4);
    t->start = kept_time(start);
    t->end = kept_time(end);
    // Sample positions are not stored in the image, so they are derived from the stored times and
    // the rate.
    t->start_sample = time_to_sample(start, rate);
    t->end_sample = time_to_sample(end, rate);
    t->sapi_viseme = t->disney_viseme = t->sapi_phoneid = t->mac_phoneid = -1;
    // The zero left by calloc would pass for phone index 0.
    t->pidx = -1;
    buf->type_sz[type]++;
    // Counted only once the item is complete, so a failed make_shown deletes a buffer holding
    // finished items only.
    buf->trans_sz++;
    pos += len + 1;
  }
  return buf;
}

uint32_t QNDR_abuf_desc_sz(const QNDR_abuf *buf) { return buf ? 4 : 0; }

uint64_t QNDR_abuf_data_sz(const QNDR_abuf *buf) {
  if (!buf) return 0;
  return static_cast<uint64_t>(image_size(buf->wav_sz, buf->trans_sz, name_bytes(buf)));
}

uint32_t *QNDR_abuf_fill_desc(const QNDR_abuf *buf, uint32_t *out) {
  if (!buf || !out) return out;
  int64_t n = buf->wav_sz, names = name_bytes(buf);
  // Five head words and one type per item share the first section; 2 items give 7. The pairs
  // follow the order in which QNDR_abuf_fill_data writes.
  out[0] = static_cast<uint32_t>(buf->trans_sz + 5);
  out[1] = QNTP_IMAGEDESC_INT32;
  out[2] = static_cast<uint32_t>(QNTP_imagedesc_pad4(2 * n) / 2);
  out[3] = QNTP_IMAGEDESC_INT16;
  out[4] = static_cast<uint32_t>(2 * buf->trans_sz);
  out[5] = QNTP_IMAGEDESC_FLOAT;
  out[6] = static_cast<uint32_t>(QNTP_imagedesc_pad4(names));
  out[7] = QNTP_IMAGEDESC_BYTES;
  return out + 8;
}

char *QNDR_abuf_fill_data(const QNDR_abuf *buf, char *out) {
  if (!buf || !out) return out;
  int64_t n = buf->wav_sz, names = name_bytes(buf);
  char *p = out;
  p = put_u32(p, static_cast<uint32_t>(n));
  p = put_u32(p, static_cast<uint32_t>(names));
  p = put_u32(p, static_cast<uint32_t>(buf->trans_sz));
  p = put_u32(p, static_cast<uint32_t>(buf->type_sz[QNDR_ABUF_TRANS_TYPE_PHONE]));
  p = put_u32(p, static_cast<uint32_t>(buf->srate));
  for (int32_t i = 0; i < buf->trans_sz; ++i) p = put_u32(p, buf->trans[i].type);
  // An empty buffer may have a null wav, which memcpy must not be given.
  if (n > 0) std::memcpy(p, buf->wav, static_cast<size_t>(n) * 2);
  p += 2 * n;
  if (n & 1) {
    std::memset(p, 0, 2);
    p += 2;
  }
  for (int32_t i = 0; i < buf->trans_sz; ++i) {
    std::memcpy(p, &buf->trans[i].start, 4);
    std::memcpy(p + 4, &buf->trans[i].end, 4);
    p += 8;
  }
  for (int32_t i = 0; i < buf->trans_sz; ++i) {
    // The whole name is written, matching name_bytes; writing the shown one would lose the ending
    // and break the size.
    const char *w = whole_name(&buf->trans[i]);
    size_t len = std::strlen(w) + 1;
    std::memcpy(p, w, len);
    p += len;
  }
  int64_t pad = pad4(names);
  std::memset(p, 0, static_cast<size_t>(pad));
  return p + pad;
}

}  // extern "C"
