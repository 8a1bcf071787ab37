// Description pairs of the parts of a voice image. Every part that is stored in an image says how
// its bytes are laid out as a list of (u32 count, u32 type) pairs, so that an image written on a
// machine of the other byte order can be reversed element by element. Parts are multiples of four
// bytes.
#ifndef QN_FOUNDATION_QNTP_IMAGEDESC_H
#define QN_FOUNDATION_QNTP_IMAGEDESC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNTP_IMAGEDESC_TYPE {
  QNTP_IMAGEDESC_BYTES = 0,  // count bytes, never reversed
  QNTP_IMAGEDESC_INT32 = 1,  // count 32-bit integers
  QNTP_IMAGEDESC_FLOAT = 2,  // count 32-bit floats
  QNTP_IMAGEDESC_INT16 = 3,  // count 16-bit integers
} QNTP_IMAGEDESC_TYPE;

// Rounds a byte count up to the next multiple of four.
static inline uint64_t QNTP_imagedesc_pad4(uint64_t n) { return (n + 3u) & ~(uint64_t)3u; }

#ifdef __cplusplus
}
#endif

#endif
