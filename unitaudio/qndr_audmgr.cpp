// The unit-audio store: making and freeing, the temporary file behind a large PCM area, adding
// stretches, and retrieving them.
#include "unitaudio/qndr_audmgr.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_mem.h"
#include "unitaudio/qndr_audmgr_internal.h"
#include "unitaudio/qndr_unitdec.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_error.h"

namespace qn::ua {

// Codecs 1 to 3 are accepted and keep no audio.
bool codec_accepted(int32_t codec) {
  return codec == QNDR_AUDMGR_CODEC_PCM || codec == 1 || codec == 2 || codec == 3 ||
         codec == QNDR_AUDMGR_CODEC_CELT || codec == QNDR_AUDMGR_CODEC_OPUS;
}

bool codec_coded(int32_t codec) {
  return codec == QNDR_AUDMGR_CODEC_CELT || codec == QNDR_AUDMGR_CODEC_OPUS;
}

void control_defaults(QNDR_audmgr_ctrl *c) {
  std::memset(c, 0, sizeof *c);
  c->max_warp = 1.1f;
  c->min_warp = 0.9f;
}

int32_t stretch_id(const QNDR_audmgr *store, const char *name, int32_t length) {
  if (!store || !name) return 0;
  if (length < 0) length = static_cast<int32_t>(std::strlen(name));
  if (length < 1) return 0;
  const int32_t id = QNTP_dict_lookup_word(store->names, name, length);
  return id >= 1 && id <= store->count ? id : 0;
}

void release_temp(QNDR_audmgr *store) {
  if (!store || store->tmp_fd < 0) return;
  if (store->pcm) munmap(store->pcm, static_cast<size_t>(store->mapped_sz));
  close(store->tmp_fd);
  unlink(store->tmp_path);
  store->pcm = nullptr;
  store->tmp_fd = -1;
  store->mapped_sz = 0;
}

}  // namespace qn::ua

using namespace qn::ua;

namespace {

template <class T>
T *zeroed(int64_t n) {
  if (n < 1) n = 1;
  return static_cast<T *>(QNTP_malloc(sizeof(T) * static_cast<size_t>(n)));
}

// 2 x samples bytes of a new temporary file, mapped shared so that the area and the file are one
// and the same storage.
bool map_temp(QNDR_audmgr *m, int64_t samples) {
  const int64_t bytes = 2 * samples;
  std::snprintf(m->tmp_path, sizeof m->tmp_path, "%s", QNDR_AUDMGR_TMP_TEMPLATE);
  const int fd = mkstemp(m->tmp_path);
  if (fd < 0) return false;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  const char zero = 0;
  void *p = MAP_FAILED;
  if (pwrite(fd, &zero, 1, static_cast<off_t>(bytes - 1)) == 1)
    p = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    unlink(m->tmp_path);
    return false;
  }
  m->pcm = static_cast<int16_t *>(p);
  m->tmp_fd = fd;
  m->mapped_sz = bytes;
  return true;
}

void voice_message(QNDR_voice *voice, const char *head, const char *name, int32_t length,
                   const char *tail) {
  std::string line(head);
  if (name && length > 0) line.append(name, static_cast<size_t>(length));
  line += tail;
  QNDR_buf_add(QNDR_voice_error(voice), line.c_str());
}

// Stores one stretch of n units (samples or bytes) of audio, already checked to fit.
int commit(QNDR_audmgr *m, const char *name, int32_t length, const void *audio, int64_t n,
           float a, float b) {
  const int32_t id = QNTP_dict_add_entry(m->names, name, length);
  if (id != m->count + 1) return 0;
  const int32_t i = id - 1;
  m->val_a[i] = a;
  m->val_b[i] = b;
  m->offsets[i] = static_cast<uint32_t>(m->audio_sz);
  m->lengths[i] = static_cast<uint32_t>(n);
  if (n > 0) {
    if (m->codec == QNDR_AUDMGR_CODEC_PCM)
      std::memcpy(m->pcm + m->audio_sz, audio, static_cast<size_t>(n) * sizeof(int16_t));
    else
      std::memcpy(m->coded + m->audio_sz, audio, static_cast<size_t>(n));
  }
  m->audio_sz += n;
  m->count = id;
  return 1;
}

// What every addition is refused for before its audio is looked at.
QNDR_audmgr *open_for_adding(QNDR_voice *voice, const char *name, int32_t *length) {
  if (!voice || !voice->audmgr || !name) return nullptr;
  QNDR_audmgr *m = voice->audmgr;
  if (!m->built || m->count >= m->capacity) return nullptr;
  if (*length < 0) *length = static_cast<int32_t>(std::strlen(name));
  if (*length < 1 || QNTP_dict_lookup_word(m->names, name, *length) != 0) return nullptr;
  return m;
}

// The addition of n units of audio at the end of the area fits the area and the 32-bit offsets
// and lengths of the image.
bool fits(const QNDR_audmgr *m, int64_t n) {
  return n >= 0 && m->audio_sz + n <= m->audio_cap && m->audio_sz + n <= UINT32_MAX;
}

int add_pcm(QNDR_voice *voice, QNDR_audmgr *m, const char *name, int32_t length,
            const int16_t *samples, int64_t byte_count, float a, float b) {
  const int64_t n = byte_count / 2;
  if (n > 0 && !samples) return 0;
  if (!fits(m, n)) {
    voice_message(voice, "Audmgr: ran out of PCM buffer: ", name, length, " not added\n");
    return 0;
  }
  return commit(m, name, length, samples, n, a, b);
}

// The spurt's decoder of the store's codec, ready for a fresh decode: one it already has of the
// codec and rate is reset, any other (another codec's, another rate's) made anew. In the
// spectral mode the decoder gets its outputs and the buffer its three frame arrays, emptied.
bool prepare_decoder(QNDR_spurt *s, const QNDR_audmgr *m, QNDR_abuf *buffer) {
  const bool spectral = m->codec == QNDR_AUDMGR_CODEC_CELT && m->ctrl.track_mode == 3;
  QNDR_unitdec *d = s->unitdec;
  // Installed outputs cannot be taken off a decoder: a normal decode needs one without them.
  const QNDR_celtdec *celt = QNDR_unitdec_celtdec(d);
  if (d && (d->codec != m->codec || d->srate != m->srate || (celt && celt->bands && !spectral) ||
            !QNDR_unitdec_reset(d))) {
    QNDR_unitdec_delete(d);
    d = s->unitdec = nullptr;
  }
  if (!d) d = s->unitdec = QNDR_unitdec_new(m->codec, m->srate);
  if (!d) return false;
  if (spectral) {
    QNDR_celtdec *c = QNDR_unitdec_celtdec(d);
    if (!QNDR_celtdec_set_spectral(c)) return false;
    if (!buffer->bands) buffer->bands = QNTP_floatarray_new();
    if (!buffer->frame_ends) buffer->frame_ends = QNTP_intarray_new();
    if (!buffer->coefs) buffer->coefs = QNTP_floatarray_new();
    if (!buffer->bands || !buffer->frame_ends || !buffer->coefs) return false;
    QNTP_floatarray_clear(buffer->bands);
    QNTP_intarray_clear(buffer->frame_ends);
    QNTP_floatarray_clear(buffer->coefs);
    buffer->nbands = c->nbands;
  }
  return true;
}

// n bytes of the voice file from the store's audio offset + at, into dst; the file position is
// rewound afterwards.
bool read_file(FILE *f, const QNDR_audmgr *m, int64_t at, void *dst, size_t n) {
  const int64_t pos = m->file_offset + at;
  bool ok = pos >= 0 && fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 &&
            std::fread(dst, 1, n, f) == n;
  std::rewind(f);
  return ok;
}

// The phrase's error: its unit audio could not be read or decoded; the line names the stretch.
void unit_audio_failed(QNDR_spurt *spurt, const char *what, const char *name, int32_t name_length) {
  std::string line = what;
  if (name) line.append(name, name_length < 0 ? std::strlen(name) : static_cast<size_t>(name_length));
  line += "\n";
  QNDR_error_log(QNDR_spurt_error(spurt), line.c_str());
  spurt->error_type = 1;
}

// Unit audio read in place from a mapped voice file: the system maps the file's pages as the
// stretches are read, often a large block of them at a time, and they stay in the process's
// resident set however seldom they are read again. So that a large voice does not fill it, the
// store keeps the pages of at most kMappedBlocks blocks of kMappedBlock bytes mapped: a stretch
// that reaches a further block first lets go of all of them (the pages stay in the system's
// cache, and a later read maps them again at once; the bytes are the file's either way). The
// same holds for PCM samples and for coded stretches, which are decoded as they are read.
constexpr uintptr_t kMappedBlock = uintptr_t{1} << 21;
constexpr int kMappedBlocks = QNDR_AUDMGR_MAPPED_BLOCKS;

// The channels that share a voice share its store: its list of blocks is kept under one lock.
std::mutex &mapped_blocks_lock() {
  static std::mutex *m = new std::mutex();  // never freed: stores may outlive static destruction
  return *m;
}

// The store's audio area (PCM samples or coded bytes) as it lies in memory, with its size in
// bytes; null when it has none.
const unsigned char *audio_area(const QNDR_audmgr *store, uintptr_t *bytes) {
  if (codec_coded(store->codec)) {
    *bytes = static_cast<uintptr_t>(store->audio_sz);
    return store->coded;
  }
  *bytes = sizeof(int16_t) * static_cast<uintptr_t>(store->audio_sz);
  return reinterpret_cast<const unsigned char *>(store->pcm);
}

// Bytes [off, off + len) of the store's audio area are about to be read.
void keep_mapped_audio_bounded(const QNDR_voice *voice, QNDR_audmgr *store, uintptr_t off, uintptr_t len) {
  if (!voice || !voice->mapped || !voice->map_base) return;
  uintptr_t bytes = 0;
  const unsigned char *start = audio_area(store, &bytes);
  if (!start) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(voice->map_base);
  const uintptr_t area = reinterpret_cast<uintptr_t>(start);
  const uintptr_t area_end = area + bytes;
  if (area < base || area_end > base + voice->map_len) return;  // not the voice's own mapping
  const uintptr_t from = (area + off) / kMappedBlock;
  const uintptr_t to = (area + off + len) / kMappedBlock;
  std::lock_guard<std::mutex> hold(mapped_blocks_lock());
  for (uintptr_t b = from; b <= to; ++b) {
    bool known = false;
    for (int i = 0; i < store->n_mapped_blocks && !known; ++i) known = store->mapped_blocks[i] == b;
    if (known) continue;
    if (store->n_mapped_blocks >= kMappedBlocks) {
      const long page = sysconf(_SC_PAGESIZE);
      const uintptr_t p = page > 0 ? static_cast<uintptr_t>(page) : 4096;
      const uintptr_t lo = (area + p - 1) / p * p, hi = area_end / p * p;
      if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
      store->n_mapped_blocks = 0;
    }
    store->mapped_blocks[store->n_mapped_blocks++] = b;
  }
}

void let_go_of_samples(QNDR_abuf *buffer) {
  if (buffer->wav_alloc > 0) QNTP_free(buffer->wav);
  buffer->wav = nullptr;
  buffer->wav_cap = 0;
  buffer->wav_alloc = 0;
  buffer->wav_dirty = 0;
  buffer->wav_sz = 0;
}

}  // namespace

extern "C" {

QNDR_audmgr *QNDR_audmgr_new_empty(int32_t codec, int32_t capacity, int64_t audio_capacity,
                                   int32_t rate) {
  if (!codec_accepted(codec) || capacity < 0 || audio_capacity < 0 || rate <= 0) return nullptr;
  QNDR_audmgr *m = static_cast<QNDR_audmgr *>(QNTP_malloc(sizeof(QNDR_audmgr)));
  if (!m) return nullptr;
  m->built = 1;
  m->codec = codec;
  m->capacity = capacity;
  m->tmp_fd = -1;
  std::snprintf(m->tmp_path, sizeof m->tmp_path, "%s", QNDR_AUDMGR_TMP_TEMPLATE);
  control_defaults(&m->ctrl);
  m->names = QNTP_dict_new_empty(capacity);
  m->offsets = zeroed<uint32_t>(capacity);
  m->lengths = zeroed<uint32_t>(capacity);
  m->val_a = zeroed<float>(capacity);
  m->val_b = zeroed<float>(capacity);
  m->srate = rate;
  m->audio_cap = audio_capacity;
  bool ok = m->names && m->offsets && m->lengths && m->val_a && m->val_b;
  if (ok && codec == QNDR_AUDMGR_CODEC_PCM) {
    if (audio_capacity > QNDR_AUDMGR_MAP_THRESHOLD)
      ok = map_temp(m, audio_capacity);
    else
      ok = (m->pcm = zeroed<int16_t>(audio_capacity)) != nullptr;
  } else if (ok) {
    ok = (m->coded = zeroed<unsigned char>(audio_capacity)) != nullptr;
    if (ok && codec == QNDR_AUDMGR_CODEC_CELT)
      ok = (m->celtenc = QNDR_celtenc_new(10, QNDR_AUDMGR_CODEC_CELT, rate)) != nullptr;
    if (ok && codec == QNDR_AUDMGR_CODEC_OPUS)
      ok = (m->opusenc = QNDR_opusenc_new(10, QNDR_AUDMGR_CODEC_OPUS, rate)) != nullptr;
  }
  if (!ok) {
    QNDR_audmgr_delete(m);
    return nullptr;
  }
  return m;
}

QNDR_audmgr *QNDR_audmgr_add_audmgr(QNDR_voice *voice, int32_t codec, int32_t capacity,
                                    int64_t audio_capacity, int32_t rate) {
  if (!voice) return nullptr;
  QNDR_audmgr_delete(voice->audmgr);
  voice->audmgr = QNDR_audmgr_new_empty(codec, capacity, audio_capacity, rate);
  return voice->audmgr;
}

void QNDR_audmgr_delete(QNDR_audmgr *store) {
  if (!store) return;
  release_temp(store);
  QNTP_dict_delete(store->names);
  if (store->built) {
    QNTP_free(store->offsets);
    QNTP_free(store->lengths);
    QNTP_free(store->val_a);
    QNTP_free(store->val_b);
    QNTP_free(store->pcm);
    QNTP_free(store->coded);
  }
  QNDR_celtenc_delete(store->celtenc);
  QNDR_opusenc_delete(store->opusenc);
  QNTP_free(store);
}

void QNDR_audmgr_release_file(QNDR_voice *voice) {
  if (voice) release_temp(voice->audmgr);
}

int QNDR_audmgr_addspt(QNDR_voice *voice, const char *name, int32_t name_length,
                       const int16_t *samples, int64_t byte_count, float value_a, float value_b) {
  QNDR_audmgr *m = open_for_adding(voice, name, &name_length);
  if (!m || byte_count < 0) return 0;
  if (m->codec == QNDR_AUDMGR_CODEC_PCM)
    return add_pcm(voice, m, name, name_length, samples, byte_count, value_a, value_b);
  if (!codec_coded(m->codec)) return commit(m, name, name_length, nullptr, 0, value_a, value_b);
  // The stretch is coded before anything of it is stored, so that a refusal leaves no trace.
  const bool celt = m->codec == QNDR_AUDMGR_CODEC_CELT;
  const int ok = celt ? QNDR_audmgr_celt_encode(m->celtenc, samples, byte_count)
                      : QNDR_audmgr_opus_encode(m->opusenc, samples, byte_count);
  if (!ok) {
    voice_message(voice, "Audmgr: could not encode: ", name, name_length, " not added\n");
    return 0;
  }
  const unsigned char *stream = celt ? QNDR_audmgr_celt_encode_compressed(m->celtenc)
                                     : QNDR_audmgr_opus_encode_compressed(m->opusenc);
  const int64_t n = celt ? QNDR_audmgr_celt_encode_compressed_filled(m->celtenc)
                         : QNDR_audmgr_opus_encode_compressed_filled(m->opusenc);
  if (!fits(m, n)) {
    voice_message(voice,
                  celt ? "Audmgr: ran out of Celt compression buffer: "
                       : "Audmgr: ran out of Opus compression buffer: ",
                  name, name_length, " not added\n");
    return 0;
  }
  return commit(m, name, name_length, stream, n, value_a, value_b);
}

int QNDR_audmgr_addspt_enc(QNDR_voice *voice, int32_t codec, const char *name,
                           int32_t name_length, const unsigned char *stream, int64_t byte_count,
                           float value_a, float value_b) {
  if (!voice || !voice->audmgr) return 0;
  if (codec != voice->audmgr->codec) {
    QNDR_buf_add(QNDR_voice_error(voice), "Audmgr: codec mismatch\n");
    return 0;
  }
  if (!codec_coded(codec))
    return QNDR_audmgr_addspt(voice, name, name_length, reinterpret_cast<const int16_t *>(stream),
                              byte_count, value_a, value_b);
  QNDR_audmgr *m = open_for_adding(voice, name, &name_length);
  if (!m || byte_count < 0 || (byte_count > 0 && !stream)) return 0;
  if (!fits(m, byte_count)) {
    voice_message(voice, "Audmgr: ran out of compression buffer: ", name, name_length,
                  " not added\n");
    return 0;
  }
  return commit(m, name, name_length, stream, byte_count, value_a, value_b);
}

int QNDR_audmgr_get_spt_part(QNDR_spurt *spurt, QNDR_audmgr *store, QNDR_abuf *buffer,
                             const char *name, int32_t name_length, int32_t start, int32_t extent) {
  if (!spurt || !store || !buffer) return 0;
  // A buffer that points into the store lets go of it first: the clear must not zero shared
  // audio.
  if (buffer->wav_alloc == 0) let_go_of_samples(buffer);
  QNDR_abuf_clear(buffer);
  if (codec_coded(store->codec)) {
    if (!prepare_decoder(spurt, store, buffer)) return 0;
    const int32_t id = stretch_id(store, name, name_length);
    if (!id) return 0;
    const uint32_t off = store->offsets[id - 1];
    const uint32_t len = store->lengths[id - 1];
    if (len > INT32_MAX) return 0;
    const unsigned char *stream = nullptr;
    unsigned char *copy = nullptr;
    if (store->audio_in_file) {
      if (!spurt->audio_file) return 0;
      copy = static_cast<unsigned char *>(QNTP_malloc(len ? len : 1));
      if (!copy || !read_file(spurt->audio_file, store, off, copy, len)) {
        QNTP_free(copy);
        if (copy) unit_audio_failed(spurt, "Audmgr: cannot read the unit audio of ", name, name_length);
        return 0;
      }
      stream = copy;
    } else {
      if (!store->coded) return 0;
      keep_mapped_audio_bounded(spurt->voice, store, off, len);
      stream = store->coded + off;
    }
    const int32_t n = static_cast<int32_t>(len);
    spurt->decode_offset = QNDR_unitdec_decode(spurt->unitdec, stream, n, start, extent, buffer);
    QNTP_free(copy);
    // Damage the codec notices makes the phrase fail rather than go out changed without a word.
    if (QNDR_unitdec_failed(spurt->unitdec))
      unit_audio_failed(spurt, "Audmgr: cannot decode the unit audio of ", name, name_length);
    return 1;
  }
  let_go_of_samples(buffer);
  const int32_t id = stretch_id(store, name, name_length);
  if (!id) return 0;
  buffer->srate = store->srate;
  spurt->decode_offset = 0;
  if (store->codec != QNDR_AUDMGR_CODEC_PCM) return 1;  // codecs 1 to 3 keep no audio
  const uint32_t off = store->offsets[id - 1];
  const uint32_t len = store->lengths[id - 1];
  if (len > INT32_MAX) return 0;
  if (len == 0) return 1;
  if (store->audio_in_file) {
    if (!spurt->audio_file) return 0;
    int16_t *samples = zeroed<int16_t>(len);
    if (!samples || !read_file(spurt->audio_file, store, 2 * static_cast<int64_t>(off), samples,
                               sizeof(int16_t) * len)) {
      if (samples) unit_audio_failed(spurt, "Audmgr: cannot read the unit audio of ", name, name_length);
      QNTP_free(samples);
      return 0;
    }
    buffer->wav = samples;
    buffer->wav_cap = buffer->wav_alloc = buffer->wav_dirty = static_cast<int32_t>(len);
  } else {
    if (!store->pcm) return 0;
    keep_mapped_audio_bounded(spurt->voice, store, sizeof(int16_t) * static_cast<uintptr_t>(off),
                              sizeof(int16_t) * static_cast<uintptr_t>(len));
    // Not owned: the buffer only looks at the store's samples.
    buffer->wav = store->pcm + off;
    buffer->wav_cap = buffer->wav_alloc = 0;
  }
  buffer->wav_sz = static_cast<int32_t>(len);
  return 1;
}

int QNDR_audmgr_get_spt(QNDR_spurt *spurt, QNDR_voice *voice, QNDR_abuf *buffer,
                        const char *name, int32_t name_length) {
  if (!spurt || !voice || !voice->audmgr || !buffer) return 0;
  QNDR_abuf *tmp = QNDR_abuf_new(buffer->srate);
  if (!tmp) return 0;
  int ok = QNDR_audmgr_get_spt_part(spurt, voice->audmgr, tmp, name, name_length, 0, 0);
  if (ok) {
    const int64_t from = spurt->decode_offset < 0 ? -static_cast<int64_t>(spurt->decode_offset) : 0;
    const int64_t n = tmp->wav_sz - from;
    if (n > 0) {
      if (QNDR_abuf_wav_extend(buffer, static_cast<int32_t>(n))) {
        std::memcpy(buffer->wav + buffer->wav_sz, tmp->wav + from, static_cast<size_t>(n) * sizeof(int16_t));
        buffer->wav_sz += static_cast<int32_t>(n);
      } else {
        ok = 0;
      }
    }
  }
  QNDR_abuf_delete(tmp);
  return ok;
}

QNDR_audmgr_ctrl *QNDR_audmgr_dspctrl(QNDR_voice *voice) {
  return voice && voice->audmgr ? &voice->audmgr->ctrl : nullptr;
}

int32_t QNDR_audmgr_samplerate(const QNDR_voice *voice) {
  return voice && voice->audmgr ? voice->audmgr->srate : 0;
}

}  // extern "C"
