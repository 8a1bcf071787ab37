// libopus custom-mode calls for the codec's tests and benchmarks. Debian's libopus 1.3.1 writes
// past the end of a stack buffer in custom modes whose top bands lie above the transform (8, 16
// and 32 kHz of the store's rates): its band coder borrows the spectrum beyond the last coded
// bin as scratch (X + M eBands[nbEBands - 1] in a buffer of N values), up to about 2 KB past
// it, in the encoder and the decoder alike. Each call here runs below a guard region that takes
// those stray writes.
#ifndef QN_TESTS_COMMON_OPUS_CUSTOM_GUARD_H
#define QN_TESTS_COMMON_OPUS_CUSTOM_GUARD_H

#include <opus/opus_custom.h>

#include <cstdint>

namespace qn_test {

__attribute__((noinline)) inline int guarded_encode(OpusCustomEncoder *st, const int16_t *pcm, int n,
                                                    unsigned char *out, int max) {
  volatile unsigned char guard[16384];
  guard[0] = 0;
  const int r = opus_custom_encode(st, pcm, n, out, max);
  guard[sizeof guard - 1] = guard[0];
  return r;
}

__attribute__((noinline)) inline int guarded_decode(OpusCustomDecoder *st, const unsigned char *data, int len,
                                                    int16_t *pcm, int n) {
  volatile unsigned char guard[16384];
  guard[0] = 0;
  const int r = opus_custom_decode(st, data, len, pcm, n);
  guard[sizeof guard - 1] = guard[0];
  return r;
}

}  // namespace qn_test

#endif
