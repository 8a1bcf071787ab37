// A growable array of float samples, the work buffer of prosody modification (the manager owns
// four: input, tempo, pitch and output).
//
// Invariant: every float at or beyond the count (wav_sz) is 0.0: new storage is zero-filled and a
// clear zeroes what was in use, so extending the count over storage nothing wrote yields silence.
// Capacity grows in steps of 16,000 floats (one second at 16 kHz) and is kept across clears.
//
// The flat functions tolerate NULL and let no exception out.
#ifndef QN_SYNTH_QNDSP_PMOD_BUFFER_H
#define QN_SYNTH_QNDSP_PMOD_BUFFER_H

#include <stdint.h>

#ifdef __cplusplus
namespace qn::dnn {
class PmodBuffer;
}  // namespace qn::dnn
typedef qn::dnn::PmodBuffer QNDSP_pmod_buffer;
extern "C" {
#else
typedef struct QNDSP_pmod_buffer QNDSP_pmod_buffer;
#endif

#define QNDSP_PMOD_BUFFER_STEP 16000

// An empty buffer with 16,000 zeroed floats of capacity; NULL when memory runs out.
QNDSP_pmod_buffer *QNDSP_pmod_buffer_new(void);
// Frees the samples and the buffer.
void QNDSP_pmod_buffer_delete(QNDSP_pmod_buffer *b);
// Zeroes the samples in use and sets the count to 0; the capacity stays.
void QNDSP_pmod_buffer_clear(QNDSP_pmod_buffer *b);
// Makes the capacity at least n (rounded up to a multiple of 16,000, old contents kept, the new
// part zeroed); the count is unchanged. Returns the samples, NULL for NULL or when memory runs
// out (the buffer is then unchanged).
float *QNDSP_pmod_buffer_extend(QNDSP_pmod_buffer *b, int32_t n);
int32_t QNDSP_pmod_buffer_get_mem_sz(const QNDSP_pmod_buffer *b);  // capacity; 0 for NULL
int32_t QNDSP_pmod_buffer_get_wav_sz(const QNDSP_pmod_buffer *b);  // count; 0 for NULL
// count += n, kept within 0 .. capacity.
void QNDSP_pmod_buffer_add_wav_sz(QNDSP_pmod_buffer *b, int32_t n);
// The samples as a mono 16-bit RIFF wave file at srate, each truncated toward zero and
// saturated. 1, or 0 when the file cannot be written.
int QNDSP_pmod_buffer_save(const QNDSP_pmod_buffer *b, const char *path, int32_t srate);

#ifdef __cplusplus
}

namespace qn::dnn {

class PmodBuffer {
 public:
  PmodBuffer();
  PmodBuffer(const PmodBuffer &) = delete;
  PmodBuffer &operator=(const PmodBuffer &) = delete;
  ~PmodBuffer();

  float *extend(int32_t n);
  void clear();
  bool save(const char *path, int32_t srate) const;
  // count += n, within 0 .. capacity.
  void add(int32_t n);

  float *data = nullptr;
  int32_t mem_sz = 0;
  int32_t wav_sz = 0;
};

}  // namespace qn::dnn

#endif

#endif
