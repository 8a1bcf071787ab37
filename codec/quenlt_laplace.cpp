// Laplace-like coding of integer steps.
#include "codec/quenlt_laplace.h"

namespace {

// Every magnitude beyond the decaying part keeps this probability, and the first kNMin
// magnitudes on each side are guaranteed to be representable.
constexpr unsigned kMinP = 1;
constexpr int kLogMinP = 0;
constexpr unsigned kNMin = 16;

// Probability of magnitude 1 given that of 0.
unsigned freq1(unsigned fs0, int decay) {
  const unsigned ft = 32768 - kMinP * (2 * kNMin) - fs0;
  return static_cast<unsigned>(static_cast<int32_t>(ft) * (16384 - decay) >> 15);
}

inline int min_i(int a, int b) { return a < b ? a : b; }

}  // namespace

extern "C" {

void quenlt_laplace_encode(quenlt_ec_enc *enc, int *value, unsigned fs, int decay) {
  unsigned fl = 0;
  int val = *value;
  if (val) {
    const int s = -(val < 0);
    val = (val + s) ^ s;
    fl = fs;
    fs = freq1(fs, decay);
    int i;
    for (i = 1; fs > 0 && i < val; i++) {
      fs *= 2;
      fl += fs + 2 * kMinP;
      fs = static_cast<unsigned>(static_cast<int32_t>(fs) * decay >> 15);
    }
    if (!fs) {
      // Past the decaying part every magnitude has the floor probability; clamp to the table.
      int ndi_max = static_cast<int>((32768 - fl + kMinP - 1) >> kLogMinP);
      ndi_max = (ndi_max - s) >> 1;
      const int di = min_i(val - i, ndi_max - 1);
      fl += static_cast<unsigned>(2 * di + 1 + s) * kMinP;
      fs = kMinP < 32768 - fl ? kMinP : 32768 - fl;
      *value = (i + di + s) ^ s;
    } else {
      fs += kMinP;
      fl += fs & ~static_cast<unsigned>(s);
    }
  }
  quenlt_ec_encode_bin(enc, fl, fl + fs, 15);
}

int quenlt_laplace_decode(quenlt_ec_dec *dec, unsigned fs, int decay) {
  int val = 0;
  const unsigned fm = quenlt_ec_decode_bin(dec, 15);
  unsigned fl = 0;
  if (fm >= fs) {
    val++;
    fl = fs;
    fs = freq1(fs, decay) + kMinP;
    while (fs > kMinP && fm >= fl + 2 * fs) {
      fs *= 2;
      fl += fs;
      fs = static_cast<unsigned>(static_cast<int32_t>(fs - 2 * kMinP) * decay >> 15);
      fs += kMinP;
      val++;
    }
    if (fs <= kMinP) {
      const int di = static_cast<int>((fm - fl) >> (kLogMinP + 1));
      val += di;
      fl += 2 * static_cast<unsigned>(di) * kMinP;
    }
    if (fm < fl + fs)
      val = -val;
    else
      fl += fs;
  }
  const unsigned fh = fl + fs < 32768 ? fl + fs : 32768;
  quenlt_ec_dec_update(dec, fl, fh, 32768);
  return val;
}

}  // extern "C"
