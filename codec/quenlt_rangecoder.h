// The range coder of the unit-audio codec: the entropy encoder and decoder of RFC 6716 (its
// sections 4.1 and 5.1), written for this codec. A 32-bit range is renormalised one 8-bit symbol
// at a time; the encoder propagates carries through a buffered byte and a count of pending 0xFF
// bytes; raw bits are packed from the end of the frame backwards, so that the arithmetic-coded
// part and the raw part grow towards each other inside one buffer of fixed size.
//
// Contract:
// - An encoder writes at most `storage` bytes into its buffer; when the two parts would meet it
//   sets its error flag and drops the bytes that do not fit (the frame is then invalid).
// - A decoder reads only buf[0 .. storage-1]; past either end it reads zeros, which keeps every
//   symbol well defined on truncated or corrupt frames. `quenlt_ec_dec_uint` sets the error flag
//   on an out-of-range value and returns ft - 1.
// - tell is the number of whole bits used so far, rounded up; tell_frac the same in 1/8 bit.
//   Encoder and decoder agree on both after every symbol.
// - Symbol totals: ft in 2..2^16 for ec_encode/ec_decode (the codec never codes more), logp in
//   1..15, ftb in 1..15, raw bits 1..25 per call.
#ifndef QN_CODEC_QUENLT_RANGECODER_H
#define QN_CODEC_QUENLT_RANGECODER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Eighth-bit resolution of tell_frac and of every fractional bit count in the codec.
#define QUENLT_BITRES 3

typedef struct quenlt_ec_ctx {
  unsigned char *buf;   // the frame; the decoder never writes through it
  uint32_t storage;     // bytes of the frame
  uint32_t end_offs;    // raw-bit bytes at the end, counted from the end
  uint32_t end_window;  // raw bits not yet written (encoder) or not yet used (decoder)
  int nend_bits;        // number of valid bits in end_window
  int nbits_total;      // bits used, plus the bits the range still stands for
  uint32_t offs;        // range-coded bytes written or read
  uint32_t rng;         // the range
  uint32_t val;         // encoder: low end of the interval; decoder: the difference to its top
  uint32_t ext;         // encoder: pending 0xFF bytes; decoder: the last division's quotient
  int rem;              // encoder: the buffered byte (-1 for none); decoder: the last byte read
  int error;            // non-zero once a byte did not fit or a value was out of range
} quenlt_ec_ctx;

typedef quenlt_ec_ctx quenlt_ec_enc;
typedef quenlt_ec_ctx quenlt_ec_dec;

// Number of significant bits of v (0 for 0).
int quenlt_ec_ilog(uint32_t v);

// Whole bits used so far, rounded up.
int quenlt_ec_tell(const quenlt_ec_ctx *ctx);
// Bits used so far in 1/8 bit, rounded up.
uint32_t quenlt_ec_tell_frac(const quenlt_ec_ctx *ctx);
// Non-zero after an overflow (encoder) or an impossible value (decoder).
int quenlt_ec_get_error(const quenlt_ec_ctx *ctx);

// Encoder over size bytes at buf.
void quenlt_ec_enc_init(quenlt_ec_enc *enc, unsigned char *buf, uint32_t size);
// The symbol [fl, fh) of a total ft (0 <= fl < fh <= ft <= 2^16).
void quenlt_ec_encode(quenlt_ec_enc *enc, unsigned fl, unsigned fh, unsigned ft);
// The same with a total of 2^bits.
void quenlt_ec_encode_bin(quenlt_ec_enc *enc, unsigned fl, unsigned fh, unsigned bits);
// One binary symbol whose probability of a one is 1 / 2^logp.
void quenlt_ec_enc_bit_logp(quenlt_ec_enc *enc, int val, unsigned logp);
// Symbol s of an inverse cumulative table with ftb bits of precision (icdf falls to 0).
void quenlt_ec_enc_icdf(quenlt_ec_enc *enc, int s, const unsigned char *icdf, unsigned ftb);
// fl uniformly over ft values (2 <= ft); values beyond 8 bits go partly as raw bits.
void quenlt_ec_enc_uint(quenlt_ec_enc *enc, uint32_t fl, uint32_t ft);
// bits raw bits of fl (1..25), packed from the end of the frame.
void quenlt_ec_enc_bits(quenlt_ec_enc *enc, uint32_t fl, unsigned bits);
// Reduces the frame to size bytes, moving the raw bits to the new end; sets the error flag when
// what is written already does not fit.
void quenlt_ec_enc_shrink(quenlt_ec_enc *enc, uint32_t size);
// Flushes: writes the fewest bits that make every coded symbol decodable and clears the gap.
void quenlt_ec_enc_done(quenlt_ec_enc *enc);

// Decoder over size bytes at buf (read only).
void quenlt_ec_dec_init(quenlt_ec_dec *dec, const unsigned char *buf, uint32_t size);
// The cumulative value of the next symbol of a total ft; quenlt_ec_dec_update must follow.
unsigned quenlt_ec_decode(quenlt_ec_dec *dec, unsigned ft);
unsigned quenlt_ec_decode_bin(quenlt_ec_dec *dec, unsigned bits);
// Consumes the symbol [fl, fh) of total ft found by quenlt_ec_decode / quenlt_ec_decode_bin.
void quenlt_ec_dec_update(quenlt_ec_dec *dec, unsigned fl, unsigned fh, unsigned ft);
int quenlt_ec_dec_bit_logp(quenlt_ec_dec *dec, unsigned logp);
int quenlt_ec_dec_icdf(quenlt_ec_dec *dec, const unsigned char *icdf, unsigned ftb);
uint32_t quenlt_ec_dec_uint(quenlt_ec_dec *dec, uint32_t ft);
uint32_t quenlt_ec_dec_bits(quenlt_ec_dec *dec, unsigned bits);

#ifdef __cplusplus
}
#endif

#endif
