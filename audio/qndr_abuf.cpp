// Audio buffer: making and freeing, the sample store and its accessors.
//
// The sample store's visible capacity keeps the rule its callers see (the need rounded up to 10
// samples, the new room zero), while the storage underneath doubles, so that a vocoder appending
// one frame at a time copies each sample a bounded number of times.
#include "audio/qndr_abuf.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/qndr_abuf_internal.h"

namespace qn::abuf {

namespace {

int64_t round_up(int64_t v, int64_t step) { return (v + step - 1) / step * step; }

}  // namespace

namespace {

// The caller may write the first n samples: clearing must zero them again.
void mark_dirty(QNDR_abuf *buf, int64_t n) {
  if (n > buf->wav_dirty) buf->wav_dirty = static_cast<int32_t>(n < buf->wav_cap ? n : buf->wav_cap);
}

}  // namespace

bool reserve_wav(QNDR_abuf *buf, int64_t need) {
  if (need <= 0) return true;
  bool owned = buf->wav_alloc > 0;
  // A count set by a writer of its own covers what it wrote.
  if (owned) mark_dirty(buf, buf->wav_sz);
  if (owned && buf->wav_cap > need) {
    mark_dirty(buf, need);
    return true;
  }
  int64_t cap = round_up(need, kWavStep);
  if (cap > INT32_MAX) return false;
  if (!owned) {
    // Not owned (an image's samples, or none yet): a store of our own holding what is there.
    int64_t alloc = cap;
    int16_t *store = static_cast<int16_t *>(std::calloc(static_cast<size_t>(alloc), sizeof(int16_t)));
    if (!store) return false;
    int64_t keep = buf->wav ? buf->wav_sz : 0;
    if (keep > alloc) keep = alloc;
    if (keep > 0) std::memcpy(store, buf->wav, static_cast<size_t>(keep) * sizeof(int16_t));
    buf->wav = store;
    buf->wav_alloc = static_cast<int32_t>(alloc);
    buf->wav_cap = static_cast<int32_t>(cap);
    buf->wav_dirty = 0;
    mark_dirty(buf, keep > need ? keep : need);
    return true;
  }
  if (cap > buf->wav_alloc) {
    int64_t alloc = 2 * static_cast<int64_t>(buf->wav_alloc);
    if (alloc < cap) alloc = cap;
    if (alloc > INT32_MAX) alloc = INT32_MAX;
    void *grown = std::realloc(buf->wav, static_cast<size_t>(alloc) * sizeof(int16_t));
    if (!grown) return false;
    buf->wav = static_cast<int16_t *>(grown);
    buf->wav_alloc = static_cast<int32_t>(alloc);
  }
  // The room between the old and the new visible capacity is new to the caller: zero it.
  std::memset(buf->wav + buf->wav_cap, 0,
              static_cast<size_t>(cap - buf->wav_cap) * sizeof(int16_t));
  buf->wav_cap = static_cast<int32_t>(cap);
  mark_dirty(buf, need);
  return true;
}

}  // namespace qn::abuf

using namespace qn::abuf;

namespace {

// Appends n samples; src may lie in the buffer's own store.
void append_samples(QNDR_abuf *buf, const int16_t *src, int32_t n) {
  if (n <= 0 || !src) return;
  int64_t offset = -1;
  if (buf->wav && src >= buf->wav && src < buf->wav + buf->wav_sz) offset = src - buf->wav;
  if (!reserve_wav(buf, static_cast<int64_t>(buf->wav_sz) + n)) return;
  if (offset >= 0) src = buf->wav + offset;
  std::memmove(buf->wav + buf->wav_sz, src, static_cast<size_t>(n) * sizeof(int16_t));
  buf->wav_sz += n;
}

int16_t saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

extern "C" {

QNDR_abuf *QNDR_abuf_new(int32_t srate) {
  QNDR_abuf *buf = static_cast<QNDR_abuf *>(std::calloc(1, sizeof(QNDR_abuf)));
  if (!buf) return nullptr;
  buf->srate = srate;
  buf->bands = QNTP_floatarray_new();
  buf->frame_ends = QNTP_intarray_new();
  buf->coefs = QNTP_floatarray_new();
  if (!buf->bands || !buf->frame_ends || !buf->coefs) {
    QNDR_abuf_delete(buf);
    return nullptr;
  }
  return buf;
}

QNDR_abuf *QNDR_abuf_new_pythonstr(const char *bytes, int64_t nbytes, int32_t srate) {
  if (nbytes < 0 || (!bytes && nbytes > 1) || nbytes / 2 > INT32_MAX) return nullptr;
  QNDR_abuf *buf = QNDR_abuf_new(srate);
  if (!buf) return nullptr;
  int32_t n = static_cast<int32_t>(nbytes / 2);
  if (n > 0) {
    if (!reserve_wav(buf, n)) {
      QNDR_abuf_delete(buf);
      return nullptr;
    }
    std::memcpy(buf->wav, bytes, static_cast<size_t>(n) * sizeof(int16_t));
    buf->wav_sz = n;
  }
  return buf;
}

QNDR_abuf *QNDR_abuf_copy(const QNDR_abuf *buf) {
  if (!buf) return nullptr;
  QNDR_abuf *out = QNDR_abuf_new(buf->srate);
  if (!out) return nullptr;
  QNDR_abuf_append(out, buf);
  out->wav_done = buf->wav_done;
  out->wav_mk = buf->wav_mk;
  out->trans_mk = buf->trans_mk;
  out->trans_done = buf->trans_done;
  // The copied samples carry the reverb already applied to them.
  out->reverb_mk = buf->reverb_mk;
  return out;
}

QNDR_abuf *QNDR_abuf_extract(const QNDR_abuf *buf, int32_t start, int32_t length) {
  if (!buf || start < 0 || length < 0 || start > buf->wav_sz) return nullptr;
  QNDR_abuf *out = QNDR_abuf_new(buf->srate);
  if (!out) return nullptr;
  int32_t n = buf->wav_sz - start;
  if (length < n) n = length;
  if (n > 0) append_samples(out, buf->wav + start, n);
  return out;
}

void QNDR_abuf_delete(QNDR_abuf *buf) {
  if (!buf) return;
  drop_items(buf, 0);
  std::free(buf->trans);
  if (buf->wav_alloc > 0) std::free(buf->wav);
  if (buf->text_alloc > 0) std::free(buf->text);
  QNTP_floatarray_delete(buf->bands);
  QNTP_intarray_delete(buf->frame_ends);
  QNTP_floatarray_delete(buf->coefs);
  std::free(buf);
}

int16_t *QNDR_abuf_wav_extend(QNDR_abuf *buf, int32_t k) {
  if (!buf) return nullptr;
  if (k < 0) return buf->wav;
  if (!reserve_wav(buf, static_cast<int64_t>(buf->wav_sz) + k)) return nullptr;
  return buf->wav;
}

void QNDR_abuf_set_wav(QNDR_abuf *buf, const int16_t *samples, int32_t n) {
  if (!buf || !samples || n <= 0) return;
  // The store holds wav_sz samples that are the caller's to overwrite; never more.
  if (n > buf->wav_sz) n = buf->wav_sz;
  if (n <= 0) return;
  if (buf->wav_alloc == 0 && !reserve_wav(buf, buf->wav_sz)) return;
  std::memmove(buf->wav, samples, static_cast<size_t>(n) * sizeof(int16_t));
}

void QNDR_abuf_append_abuf_wav(QNDR_abuf *dst, const QNDR_abuf *src) {
  if (!dst || !src) return;
  append_samples(dst, src->wav, src->wav_sz);
}

void QNDR_abuf_append_wav(QNDR_abuf *buf, const QNTP_doublearray *values) {
  QNDR_abuf_append_wav_offset(buf, values, 0);
}

void QNDR_abuf_append_wav_offset(QNDR_abuf *buf, const QNTP_doublearray *values, int32_t first) {
  if (!buf || !values || first < 0) return;
  const int64_t count = QNTP_doublearray_sz(values);
  if (first >= count) return;
  QNDR_abuf_append_wav_span(buf, values, first, count - first);
}

void QNDR_abuf_append_wav_span(QNDR_abuf *buf, const QNTP_doublearray *values, int32_t first, int64_t n) {
  if (!buf || !values || first < 0 || n <= 0) return;
  const int64_t count = QNTP_doublearray_sz(values);
  if (first >= count) return;
  if (n > count - first) n = count - first;
  if (static_cast<int64_t>(buf->wav_sz) + n > INT32_MAX) return;
  if (!reserve_wav(buf, buf->wav_sz + n)) return;
  const double *v = QNTP_doublearray_idxptr(values, first);
  int16_t *out = buf->wav + buf->wav_sz;
  for (int64_t i = 0; i < n; ++i) out[i] = saturate(v[i]);
  buf->wav_sz += static_cast<int32_t>(n);
}

void QNDR_abuf_wav_clear(QNDR_abuf *buf) {
  if (!buf) return;
  const int32_t sz = buf->wav_sz;
  buf->wav_sz = 0;
  buf->wav_done = 0;
  buf->wav_mk = 0;
  buf->reverb_mk = 0;
  const int32_t written = buf->wav_dirty;
  buf->wav_dirty = 0;
  if (buf->wav_alloc == 0) {
    // Samples that lie in an image are not ours to zero; the buffer lets go of them.
    buf->wav = nullptr;
    buf->wav_cap = 0;
    return;
  }
  if (static_cast<int64_t>(buf->wav_cap) > kWavKeepSeconds * buf->srate) {
    std::free(buf->wav);
    buf->wav = nullptr;
    buf->wav_cap = 0;
    buf->wav_alloc = 0;
    return;
  }
  // Past every need handed out since the last clear the store is still zero: a long phrase's
  // room is not zeroed again after each short one.
  int64_t n = written > sz ? written : sz;
  if (n > buf->wav_cap) n = buf->wav_cap;
  if (n > 0) std::memset(buf->wav, 0, static_cast<size_t>(n) * sizeof(int16_t));
}

void QNDR_abuf_clear(QNDR_abuf *buf) {
  if (!buf) return;
  QNDR_abuf_wav_clear(buf);
  QNDR_abuf_trans_clear(buf);
  QNTP_floatarray_clear(buf->bands);
  QNTP_intarray_clear(buf->frame_ends);
  QNTP_floatarray_clear(buf->coefs);
}

int32_t QNDR_abuf_wav_sz(const QNDR_abuf *buf) { return buf ? buf->wav_sz : 0; }
int32_t QNDR_abuf_wav_srate(const QNDR_abuf *buf) { return buf ? buf->srate : 0; }
int16_t *QNDR_abuf_wav_data(const QNDR_abuf *buf) { return buf ? buf->wav : nullptr; }

int16_t QNDR_abuf_wav(const QNDR_abuf *buf, int32_t i) {
  if (!buf || !buf->wav || i < 0 || i >= buf->wav_sz) return 0;
  return buf->wav[i];
}

int32_t QNDR_abuf_wav_mk(const QNDR_abuf *buf) { return buf ? buf->wav_mk : 0; }
int32_t QNDR_abuf_wav_done(const QNDR_abuf *buf) { return buf ? buf->wav_done : 0; }

int32_t QNDR_abuf_added_wav_sz(const QNDR_abuf *buf) {
  if (!buf) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(buf->wav_done) - buf->wav_mk + 1);
}

int16_t *QNDR_abuf_wav_mk_data(const QNDR_abuf *buf) {
  if (!buf || !buf->wav) return nullptr;
  if (buf->wav_mk <= 0) return buf->wav;
  return buf->wav + (buf->wav_mk < buf->wav_sz ? buf->wav_mk : buf->wav_sz);
}

int32_t QNDR_abuf_reverb_mk(const QNDR_abuf *buf) { return buf ? buf->reverb_mk : 0; }

void QNDR_abuf_set_reverb_mk(QNDR_abuf *buf, int32_t n) {
  if (buf) buf->reverb_mk = n;
}

}  // extern "C"
