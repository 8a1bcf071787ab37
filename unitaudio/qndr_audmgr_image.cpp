// The unit-audio store's image: its size and description pairs, the writer, and the reader, which
// builds a read-only store over the image after checking every count, offset and length against
// the bytes there are.
#include <cstdint>
#include <cstring>

#include "foundation/qntp_imagedesc.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_storedio.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitaudio/qndr_audmgr_internal.h"

using namespace qn::ua;

namespace {

// Lays a store out as four 32-bit head words, the one-word-per-stretch arrays offsets, lengths,
// val_a and val_b, the audio zero-padded to 4 bytes, and last the name dictionary. The fill
// functions take no buffer size, so a caller sizes its buffers with the size functions first, and
// the two sides must change together. The reader walks the same layout but keeps pointers into the
// image, which must therefore outlive the store. When a voice's audio stays in its file, the
// dictionary comes from a separate buffer.
constexpr uint64_t kHead = 16;  // U, D, rate, codec

// Bytes of the audio of D units (samples for PCM, bytes otherwise).
uint64_t audio_bytes(int32_t codec, uint64_t d) { return codec == 0 ? 2 * d : d; }

char *put_words(char *out, const void *src, uint64_t n) {
  if (n == 0) return out;
  if (src)
    std::memcpy(out, src, 4 * n);
  else
    std::memset(out, 0, 4 * n);
  return out + 4 * n;
}

}  // namespace

extern "C" {

// Counts pairs, not words: four for the store itself and the rest for the dictionary, matching
// what QNDR_audmgr_fill_desc writes.
uint32_t QNDR_audmgr_desc_sz(const QNDR_audmgr *store) {
  if (!store) return 1;
  return QNTP_dict_desc_sz(store->names) + 4;
}

uint64_t QNDR_audmgr_sz_postaudio(const QNDR_audmgr *store) {
  return store ? QNTP_dict_data_sz(store->names) : 0;
}

// With 3 stretches and 5 PCM samples the audio starts at 16 + 48 = 64, and its 10 bytes pad to 12,
// so the dictionary starts at 76.
uint64_t QNDR_audmgr_data_sz(const QNDR_audmgr *store, uint64_t *audio_offset,
                             uint64_t *dict_offset) {
  if (!store) {
    if (audio_offset) *audio_offset = 4;
    if (dict_offset) *dict_offset = 4;
    return 4;
  }
  const uint64_t u = static_cast<uint64_t>(store->count);
  const uint64_t audio = kHead + 16 * u;
  const uint64_t dict =
      audio + QNTP_imagedesc_pad4(audio_bytes(store->codec, static_cast<uint64_t>(store->audio_sz)));
  if (audio_offset) *audio_offset = audio;
  if (dict_offset) *dict_offset = dict;
  return dict + QNTP_dict_data_sz(store->names);
}

uint32_t *QNDR_audmgr_fill_desc(const QNDR_audmgr *store, uint32_t *out) {
  if (!out) return out;
  if (!store) {
    *out++ = 1;
    *out++ = QNTP_IMAGEDESC_INT32;
    return out;
  }
  const uint32_t u = static_cast<uint32_t>(store->count);
  // At most one of the two audio pairs has a non-zero count, but both are written to keep the
  // number of pairs fixed. The counts include the padding: 5 PCM samples are described as 6, the
  // same 12 bytes the data holds.
  const uint64_t d = static_cast<uint64_t>(store->audio_sz);
  *out++ = 2 * u + 4;
  *out++ = QNTP_IMAGEDESC_INT32;
  *out++ = 2 * u;
  *out++ = QNTP_IMAGEDESC_FLOAT;
  *out++ = store->codec == 0 ? static_cast<uint32_t>((d + 1) / 2 * 2) : 0;
  *out++ = QNTP_IMAGEDESC_INT16;
  *out++ = store->codec == 0 ? 0 : static_cast<uint32_t>(QNTP_imagedesc_pad4(d));
  *out++ = QNTP_IMAGEDESC_BYTES;
  return QNTP_dict_fill_desc(store->names, out);
}

char *QNDR_audmgr_fill_data(const QNDR_audmgr *store, char *out) {
  if (!out) return out;
  if (!store) return qn::io::put_u32(out, 0, 0);
  const uint64_t u = static_cast<uint64_t>(store->count);
  out = qn::io::put_u32(out, static_cast<uint32_t>(u), 0);
  out = qn::io::put_u32(out, static_cast<uint32_t>(store->audio_sz), 0);
  out = qn::io::put_u32(out, static_cast<uint32_t>(store->srate), 0);
  out = qn::io::put_u32(out, static_cast<uint32_t>(store->codec), 0);
  out = put_words(out, store->offsets, u);
  out = put_words(out, store->lengths, u);
  out = put_words(out, store->val_a, u);
  out = put_words(out, store->val_b, u);
  const uint64_t n = audio_bytes(store->codec, static_cast<uint64_t>(store->audio_sz));
  const void *audio = store->codec == 0 ? static_cast<const void *>(store->pcm)
                                        : static_cast<const void *>(store->coded);
  // A store whose audio stayed in the voice file has none here to write: its place is zeroed.
  if (n > 0) {
    if (audio)
      std::memcpy(out, audio, static_cast<size_t>(n));
    else
      std::memset(out, 0, static_cast<size_t>(n));
  }
  const uint64_t padded = QNTP_imagedesc_pad4(n);
  if (padded > n) std::memset(out + n, 0, static_cast<size_t>(padded - n));
  out += padded;
  return QNTP_dict_fill_data(store->names, out);
}

// Checks run from the head outwards, so that no field is read before the size is known to cover
// it. On success the store takes over the dictionary object, while the arrays and audio stay in
// the image.
QNDR_audmgr *QNDR_audmgr_new_const_sz(QNDR_voice *voice, const char *image, uint64_t size,
                                      const char *post, uint64_t post_size) {
  if (!image || size < 4 || reinterpret_cast<uintptr_t>(image) % 4 != 0) return nullptr;
  const uint64_t u = qn::io::get_u32(image, 0);
  // A size of kHead covers the three words read next, and the INT32_MAX limit keeps u within the
  // store's signed count.
  if (u == 0 || size < kHead || u > INT32_MAX) return nullptr;
  const uint64_t d = qn::io::get_u32(image + 4, 0);
  const int32_t rate = static_cast<int32_t>(qn::io::get_u32(image + 8, 0));
  const int32_t codec = static_cast<int32_t>(qn::io::get_u32(image + 12, 0));
  if (!codec_accepted(codec) || rate <= 0) return nullptr;
  const uint64_t arrays_end = kHead + 16 * u;
  if (arrays_end > size) return nullptr;
  const bool in_file = voice && voice->audio_in_file;
  const uint64_t audio_end = arrays_end + QNTP_imagedesc_pad4(audio_bytes(codec, d));
  const char *dict_image;
  uint64_t dict_size;
  if (in_file) {
    if (!post) return nullptr;
    dict_image = post;
    dict_size = post_size;
  } else {
    // Without this test the subtraction below would wrap to a huge dictionary size.
    if (audio_end > size) return nullptr;
    dict_image = image + audio_end;
    dict_size = size - audio_end;
  }
  const uint32_t *offsets = reinterpret_cast<const uint32_t *>(image + kHead);
  const uint32_t *lengths = offsets + u;
  // The sum is taken in 64 bits: an offset of 4294967295 with a length of 2 would wrap to 1 in 32
  // bits and pass.
  for (uint64_t i = 0; i < u; ++i)
    if (static_cast<uint64_t>(offsets[i]) + lengths[i] > d) return nullptr;
  QNTP_dict *names = QNTP_dict_new_const(dict_image, dict_size);
  // Stretch i is named by id i + 1: the dictionary must be whole and name every stretch ...
  // ... and lie whole, padding included, in the bytes there are.
  if (!names || names->mode == QNTP_DICT_MODE_FAILED || QNTP_dict_size(names) != u ||
      QNTP_dict_data_sz(names) > dict_size) {
    QNTP_dict_delete(names);
    return nullptr;
  }
  QNDR_audmgr *m = static_cast<QNDR_audmgr *>(QNTP_malloc(sizeof(QNDR_audmgr)));
  if (!m) {
    QNTP_dict_delete(names);
    return nullptr;
  }
  m->codec = codec;
  m->capacity = m->count = static_cast<int32_t>(u);
  m->audio_cap = m->audio_sz = static_cast<int64_t>(d);
  m->names = names;
  // The arrays are read in place: the image is 4-aligned and so is every array in it.
  m->offsets = const_cast<uint32_t *>(offsets);
  m->lengths = const_cast<uint32_t *>(lengths);
  // val_a follows two arrays of 4 * u bytes and val_b a third, so 3 stretches put them at bytes 40
  // and 52. The casts drop const, yet a write through these pointers would change the caller's
  // image.
  m->val_a = reinterpret_cast<float *>(const_cast<char *>(image + kHead + 8 * u));
  m->val_b = reinterpret_cast<float *>(const_cast<char *>(image + kHead + 12 * u));
  m->srate = rate;
  control_defaults(&m->ctrl);
  // Descriptor 0 is a valid one, so a store without a temporary file needs -1 here.
  m->tmp_fd = -1;
  std::strcpy(m->tmp_path, QNDR_AUDMGR_TMP_TEMPLATE);
  if (in_file) {
    m->audio_in_file = 1;
    m->file_offset = voice->audio_offset;
  } else {
    char *audio = const_cast<char *>(image + arrays_end);
    if (codec == 0)
      m->pcm = reinterpret_cast<int16_t *>(audio);
    else
      m->coded = reinterpret_cast<unsigned char *>(audio);
    if (codec == 8) m->celtenc = QNDR_celtenc_new(10, 8, rate);
    if (codec == 16) m->opusenc = QNDR_opusenc_new(10, 16, rate);
  }
  return m;
}

// The size passed on runs to the end of the voice's image: a store at byte 200 of 1000 gets 800,
// which may include bytes of whatever follows it. A voice with its audio in the file is refused
// because this call has no dictionary buffer to give.
QNDR_audmgr *QNDR_audmgr_new_const(QNDR_voice *voice, const char *image) {
  if (!voice || !voice->image || !image || voice->audio_in_file) return nullptr;
  if (image < voice->image || static_cast<uint64_t>(image - voice->image) >= voice->image_sz)
    return nullptr;
  return QNDR_audmgr_new_const_sz(voice, image, voice->image_sz - (image - voice->image), nullptr, 0);
}

}  // extern "C"
