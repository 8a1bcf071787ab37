// Range encoder and decoder. The arithmetic follows RFC 6716 exactly: the frames must decode
// bit for bit in any conforming decoder, and the final range must agree on both sides.
#include "codec/quenlt_rangecoder.h"

#include <string.h>

namespace {

constexpr int kSymBits = 8;
constexpr unsigned kSymMax = (1u << kSymBits) - 1;
constexpr int kCodeBits = 32;
constexpr uint32_t kCodeTop = 1u << (kCodeBits - 1);
constexpr uint32_t kCodeBot = kCodeTop >> kSymBits;
constexpr int kCodeShift = kCodeBits - kSymBits - 1;
// Bits of the first byte that do not fit into the decoder's initial range.
constexpr int kCodeExtra = (kCodeBits - 2) % kSymBits + 1;
constexpr int kWindowSize = 32;
constexpr int kUintBits = 8;

inline unsigned min_u(unsigned a, unsigned b) { return a < b ? a : b; }

int read_byte(quenlt_ec_dec *d) { return d->offs < d->storage ? d->buf[d->offs++] : 0; }

int read_byte_from_end(quenlt_ec_dec *d) {
  return d->end_offs < d->storage ? d->buf[d->storage - ++(d->end_offs)] : 0;
}

int write_byte(quenlt_ec_enc *e, unsigned value) {
  if (static_cast<uint64_t>(e->offs) + e->end_offs >= e->storage) return -1;
  e->buf[e->offs++] = static_cast<unsigned char>(value);
  return 0;
}

int write_byte_at_end(quenlt_ec_enc *e, unsigned value) {
  if (static_cast<uint64_t>(e->offs) + e->end_offs >= e->storage) return -1;
  e->buf[e->storage - ++(e->end_offs)] = static_cast<unsigned char>(value);
  return 0;
}

// A byte leaves the encoder only once no later carry can change it: 0xFF bytes wait in ext until
// a byte that is not 0xFF settles whether the carry reached them.
void carry_out(quenlt_ec_enc *e, int c) {
  if (c != static_cast<int>(kSymMax)) {
    const int carry = c >> kSymBits;
    if (e->rem >= 0) e->error |= write_byte(e, static_cast<unsigned>(e->rem + carry));
    if (e->ext > 0) {
      const unsigned sym = (kSymMax + static_cast<unsigned>(carry)) & kSymMax;
      do e->error |= write_byte(e, sym);
      while (--(e->ext) > 0);
    }
    e->rem = c & static_cast<int>(kSymMax);
  } else {
    e->ext++;
  }
}

void enc_normalize(quenlt_ec_enc *e) {
  while (e->rng <= kCodeBot) {
    carry_out(e, static_cast<int>(e->val >> kCodeShift));
    e->val = (e->val << kSymBits) & (kCodeTop - 1);
    e->rng <<= kSymBits;
    e->nbits_total += kSymBits;
  }
}

void dec_normalize(quenlt_ec_dec *d) {
  while (d->rng <= kCodeBot) {
    d->nbits_total += kSymBits;
    d->rng <<= kSymBits;
    int sym = d->rem;
    d->rem = read_byte(d);
    sym = (sym << kSymBits | d->rem) >> (kSymBits - kCodeExtra);
    d->val = ((d->val << kSymBits) + (kSymMax & ~static_cast<unsigned>(sym))) & (kCodeTop - 1);
  }
}

}  // namespace

extern "C" {

int quenlt_ec_ilog(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

int quenlt_ec_tell(const quenlt_ec_ctx *ctx) {
  if (!ctx) return 0;
  return ctx->nbits_total - quenlt_ec_ilog(ctx->rng);
}

uint32_t quenlt_ec_tell_frac(const quenlt_ec_ctx *ctx) {
  if (!ctx) return 0;
  // The fractional part of log2(rng) to three bits, by squaring the leading 16 bits three times:
  // each squaring doubles the logarithm, and the bit that overflows is the next binary digit.
  const uint32_t nbits = static_cast<uint32_t>(ctx->nbits_total) << QUENLT_BITRES;
  int l = quenlt_ec_ilog(ctx->rng);
  uint32_t r = ctx->rng >> (l - 16);
  for (int i = QUENLT_BITRES; i-- > 0;) {
    r = r * r >> 15;
    const int b = static_cast<int>(r >> 16);
    l = l << 1 | b;
    r >>= b;
  }
  return nbits - static_cast<uint32_t>(l);
}

int quenlt_ec_get_error(const quenlt_ec_ctx *ctx) { return ctx ? ctx->error : 1; }

void quenlt_ec_enc_init(quenlt_ec_enc *enc, unsigned char *buf, uint32_t size) {
  enc->buf = buf;
  enc->storage = buf ? size : 0;
  enc->end_offs = 0;
  enc->end_window = 0;
  enc->nend_bits = 0;
  enc->nbits_total = kCodeBits + 1;
  enc->offs = 0;
  enc->rng = kCodeTop;
  enc->val = 0;
  enc->ext = 0;
  enc->rem = -1;
  enc->error = 0;
}

void quenlt_ec_encode(quenlt_ec_enc *enc, unsigned fl, unsigned fh, unsigned ft) {
  const uint32_t r = enc->rng / ft;
  if (fl > 0) {
    enc->val += enc->rng - r * (ft - fl);
    enc->rng = r * (fh - fl);
  } else {
    enc->rng -= r * (ft - fh);
  }
  enc_normalize(enc);
}

void quenlt_ec_encode_bin(quenlt_ec_enc *enc, unsigned fl, unsigned fh, unsigned bits) {
  const uint32_t r = enc->rng >> bits;
  if (fl > 0) {
    enc->val += enc->rng - r * ((1u << bits) - fl);
    enc->rng = r * (fh - fl);
  } else {
    enc->rng -= r * ((1u << bits) - fh);
  }
  enc_normalize(enc);
}

void quenlt_ec_enc_bit_logp(quenlt_ec_enc *enc, int val, unsigned logp) {
  uint32_t r = enc->rng;
  const uint32_t l = enc->val;
  const uint32_t s = r >> logp;
  r -= s;
  if (val) enc->val = l + r;
  enc->rng = val ? s : r;
  enc_normalize(enc);
}

void quenlt_ec_enc_icdf(quenlt_ec_enc *enc, int s, const unsigned char *icdf, unsigned ftb) {
  const uint32_t r = enc->rng >> ftb;
  if (s > 0) {
    enc->val += enc->rng - r * icdf[s - 1];
    enc->rng = r * static_cast<uint32_t>(icdf[s - 1] - icdf[s]);
  } else {
    enc->rng -= r * icdf[s];
  }
  enc_normalize(enc);
}

void quenlt_ec_enc_uint(quenlt_ec_enc *enc, uint32_t fl, uint32_t ft) {
  if (ft < 2) return;  // a single possible value carries no information
  ft--;
  int ftb = quenlt_ec_ilog(ft);
  if (ftb > kUintBits) {
    ftb -= kUintBits;
    const unsigned top = static_cast<unsigned>(ft >> ftb) + 1;
    const unsigned f = static_cast<unsigned>(fl >> ftb);
    quenlt_ec_encode(enc, f, f + 1, top);
    quenlt_ec_enc_bits(enc, fl & ((1u << ftb) - 1u), static_cast<unsigned>(ftb));
  } else {
    quenlt_ec_encode(enc, fl, fl + 1, ft + 1);
  }
}

void quenlt_ec_enc_bits(quenlt_ec_enc *enc, uint32_t fl, unsigned bits) {
  if (bits == 0) return;
  uint32_t window = enc->end_window;
  int used = enc->nend_bits;
  if (used + static_cast<int>(bits) > kWindowSize) {
    do {
      enc->error |= write_byte_at_end(enc, window & kSymMax);
      window >>= kSymBits;
      used -= kSymBits;
    } while (used >= kSymBits);
  }
  window |= fl << used;
  used += static_cast<int>(bits);
  enc->end_window = window;
  enc->nend_bits = used;
  enc->nbits_total += static_cast<int>(bits);
}

void quenlt_ec_enc_shrink(quenlt_ec_enc *enc, uint32_t size) {
  if (static_cast<uint64_t>(enc->offs) + enc->end_offs > size || size > enc->storage) {
    enc->error = -1;
    return;
  }
  memmove(enc->buf + size - enc->end_offs, enc->buf + enc->storage - enc->end_offs, enc->end_offs);
  enc->storage = size;
}

void quenlt_ec_enc_done(quenlt_ec_enc *enc) {
  // The fewest bits that pin the final value inside [val, val + rng): round val up to a multiple
  // of a mask as coarse as possible while the rounded value plus the mask still lies inside.
  int l = kCodeBits - quenlt_ec_ilog(enc->rng);
  uint32_t msk = (kCodeTop - 1) >> l;
  uint32_t end = (enc->val + msk) & ~msk;
  if ((end | msk) >= enc->val + enc->rng) {
    l++;
    msk >>= 1;
    end = (enc->val + msk) & ~msk;
  }
  while (l > 0) {
    carry_out(enc, static_cast<int>(end >> kCodeShift));
    end = (end << kSymBits) & (kCodeTop - 1);
    l -= kSymBits;
  }
  if (enc->rem >= 0 || enc->ext > 0) carry_out(enc, 0);
  uint32_t window = enc->end_window;
  int used = enc->nend_bits;
  while (used >= kSymBits) {
    enc->error |= write_byte_at_end(enc, window & kSymMax);
    window >>= kSymBits;
    used -= kSymBits;
  }
  if (!enc->error) {
    if (enc->buf) memset(enc->buf + enc->offs, 0, enc->storage - enc->offs - enc->end_offs);
    if (used > 0) {
      if (enc->end_offs >= enc->storage) {
        enc->error = -1;  // no room for any range-coder data at all
      } else {
        l = -l;
        // When the two parts meet, the range-coder bits are the ones to keep.
        if (enc->offs + enc->end_offs >= enc->storage && l < used) {
          window &= (1u << l) - 1;
          enc->error = -1;
        }
        enc->buf[enc->storage - enc->end_offs - 1] |= static_cast<unsigned char>(window);
      }
    }
  }
}

void quenlt_ec_dec_init(quenlt_ec_dec *dec, const unsigned char *buf, uint32_t size) {
  // The decoder only reads; the shared context keeps one pointer type for both directions.
  dec->buf = const_cast<unsigned char *>(buf);
  dec->storage = buf ? size : 0;
  dec->end_offs = 0;
  dec->end_window = 0;
  dec->nend_bits = 0;
  dec->nbits_total = kCodeBits + 1 - ((kCodeBits - kCodeExtra) / kSymBits) * kSymBits;
  dec->offs = 0;
  dec->rng = 1u << kCodeExtra;
  dec->rem = read_byte(dec);
  dec->val = dec->rng - 1 - (static_cast<uint32_t>(dec->rem) >> (kSymBits - kCodeExtra));
  dec->ext = 0;
  dec->error = 0;
  dec_normalize(dec);
}

unsigned quenlt_ec_decode(quenlt_ec_dec *dec, unsigned ft) {
  dec->ext = dec->rng / ft;
  const unsigned s = static_cast<unsigned>(dec->val / dec->ext);
  return ft - min_u(s + 1, ft);
}

unsigned quenlt_ec_decode_bin(quenlt_ec_dec *dec, unsigned bits) {
  dec->ext = dec->rng >> bits;
  const unsigned s = static_cast<unsigned>(dec->val / dec->ext);
  return (1u << bits) - min_u(s + 1u, 1u << bits);
}

void quenlt_ec_dec_update(quenlt_ec_dec *dec, unsigned fl, unsigned fh, unsigned ft) {
  const uint32_t s = dec->ext * (ft - fh);
  dec->val -= s;
  dec->rng = fl > 0 ? dec->ext * (fh - fl) : dec->rng - s;
  dec_normalize(dec);
}

int quenlt_ec_dec_bit_logp(quenlt_ec_dec *dec, unsigned logp) {
  const uint32_t r = dec->rng;
  const uint32_t d = dec->val;
  const uint32_t s = r >> logp;
  const int ret = d < s;
  if (!ret) dec->val = d - s;
  dec->rng = ret ? s : r - s;
  dec_normalize(dec);
  return ret;
}

int quenlt_ec_dec_icdf(quenlt_ec_dec *dec, const unsigned char *icdf, unsigned ftb) {
  uint32_t s = dec->rng;
  const uint32_t d = dec->val;
  const uint32_t r = s >> ftb;
  uint32_t t;
  int ret = -1;
  // The table ends in 0, so the walk stops at its last entry whatever d holds.
  do {
    t = s;
    s = r * icdf[++ret];
  } while (d < s);
  dec->val = d - s;
  dec->rng = t - s;
  dec_normalize(dec);
  return ret;
}

uint32_t quenlt_ec_dec_uint(quenlt_ec_dec *dec, uint32_t ft) {
  if (ft < 2) return 0;
  ft--;
  int ftb = quenlt_ec_ilog(ft);
  if (ftb > kUintBits) {
    ftb -= kUintBits;
    const unsigned top = static_cast<unsigned>(ft >> ftb) + 1;
    const unsigned s = quenlt_ec_decode(dec, top);
    quenlt_ec_dec_update(dec, s, s + 1, top);
    const uint32_t t = static_cast<uint32_t>(s) << ftb | quenlt_ec_dec_bits(dec, static_cast<unsigned>(ftb));
    if (t <= ft) return t;
    dec->error = 1;
    return ft;
  }
  ft++;
  const unsigned s = quenlt_ec_decode(dec, static_cast<unsigned>(ft));
  quenlt_ec_dec_update(dec, s, s + 1, static_cast<unsigned>(ft));
  return s;
}

uint32_t quenlt_ec_dec_bits(quenlt_ec_dec *dec, unsigned bits) {
  if (bits == 0) return 0;
  uint32_t window = dec->end_window;
  int available = dec->nend_bits;
  if (available < static_cast<int>(bits)) {
    do {
      window |= static_cast<uint32_t>(read_byte_from_end(dec)) << available;
      available += kSymBits;
    } while (available <= kWindowSize - kSymBits);
  }
  const uint32_t ret = window & ((1u << bits) - 1u);
  window >>= bits;
  available -= static_cast<int>(bits);
  dec->end_window = window;
  dec->nend_bits = available;
  dec->nbits_total += static_cast<int>(bits);
  return ret;
}

}  // extern "C"
