/*
 * Grows, counts and empties one zero-filled float array, and wraps it for C callers. A writer
 * calls extend first, stores through the pointer it returns, then raises the count with add,
 * because extend alone leaves the count as it was. Clearing relies on that count to know how much
 * to zero.
 */
#include "synth/qndsp_pmod_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/qndr_abuf.h"
#include "audio/qndr_waveio.h"
#include "synth/qndsp_effects.h"

namespace qn::dnn {

PmodBuffer::PmodBuffer() {
  data = static_cast<float *>(std::calloc(QNDSP_PMOD_BUFFER_STEP, sizeof(float)));
  if (!data) throw std::bad_alloc();
  mem_sz = QNDSP_PMOD_BUFFER_STEP;
}

PmodBuffer::~PmodBuffer() { std::free(data); }

float *PmodBuffer::extend(int32_t n) {
  if (n <= mem_sz) return data;
  // Rounds up to whole steps, so n = 16001 gives 32000 floats. The 64-bit sum is needed because
  // rounding a large n can pass INT32_MAX. Growth may move the samples, so pointers taken earlier
  // must be fetched again.
  const int64_t cap = (static_cast<int64_t>(n) + QNDSP_PMOD_BUFFER_STEP - 1) / QNDSP_PMOD_BUFFER_STEP *
                      QNDSP_PMOD_BUFFER_STEP;
  if (cap > INT32_MAX) return nullptr;
  float *grown = static_cast<float *>(std::realloc(data, static_cast<size_t>(cap) * sizeof(float)));
  if (!grown) return nullptr;
  // realloc leaves the added part undefined; zeroing it keeps storage past the count silent.
  std::memset(grown + mem_sz, 0, static_cast<size_t>(cap - mem_sz) * sizeof(float));
  data = grown;
  mem_sz = static_cast<int32_t>(cap);
  return data;
}

void PmodBuffer::clear() {
  if (wav_sz > 0) std::memset(data, 0, static_cast<size_t>(wav_sz) * sizeof(float));
  wav_sz = 0;
}

void PmodBuffer::add(int32_t n) {
  // Summed in 64 bits so that the clamps see the true value; a negative n lowers the count.
  int64_t c = static_cast<int64_t>(wav_sz) + n;
  if (c < 0) c = 0;
  if (c > mem_sz) c = mem_sz;
  wav_sz = static_cast<int32_t>(c);
}

bool PmodBuffer::save(const char *path, int32_t srate) const {
  QNDR_abuf *abuf = QNDR_abuf_new(srate);
  if (!abuf) return false;
  // An empty buffer needs no storage and goes straight to the file write.
  bool ok = wav_sz == 0 || QNDR_abuf_wav_extend(abuf, wav_sz) != nullptr;
  if (ok) {
    for (int32_t i = 0; i < wav_sz; ++i) abuf->wav[i] = saturate16(data[i]);
    abuf->wav_sz = wav_sz;
    ok = QNDR_riff_save(abuf, path) == 1;
  }
  QNDR_abuf_delete(abuf);
  return ok;
}

}  // namespace qn::dnn

using qn::dnn::PmodBuffer;

extern "C" {

QNDSP_pmod_buffer *QNDSP_pmod_buffer_new(void) {
  try {
    return new PmodBuffer();
  } catch (...) {
    return nullptr;
  }
}

void QNDSP_pmod_buffer_delete(QNDSP_pmod_buffer *b) { delete b; }

void QNDSP_pmod_buffer_clear(QNDSP_pmod_buffer *b) {
  if (b) b->clear();
}

float *QNDSP_pmod_buffer_extend(QNDSP_pmod_buffer *b, int32_t n) { return b ? b->extend(n) : nullptr; }

int32_t QNDSP_pmod_buffer_get_mem_sz(const QNDSP_pmod_buffer *b) { return b ? b->mem_sz : 0; }

int32_t QNDSP_pmod_buffer_get_wav_sz(const QNDSP_pmod_buffer *b) { return b ? b->wav_sz : 0; }

void QNDSP_pmod_buffer_add_wav_sz(QNDSP_pmod_buffer *b, int32_t n) {
  if (b) b->add(n);
}

int QNDSP_pmod_buffer_save(const QNDSP_pmod_buffer *b, const char *path, int32_t srate) {
  if (!b || !path) return 0;
  try {
    return b->save(path, srate) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
