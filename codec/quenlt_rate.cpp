// Bit allocation and the pulse cache.
#include "codec/quenlt_rate.h"

#include "codec/quenlt_cwrs.h"
#include "foundation/qntp_mem.h"

namespace {

constexpr int kAllocSteps = 6;
// Offsets of the fair share of bits between theta and the fine energies, in eighth-bits.
constexpr int kFineOffset = 21;
constexpr int kQthetaOffset = 4;
constexpr int kQthetaOffsetTwoPhase = 16;

// The cost of coding one of n + 1 intensity bands: about 8 log2(n + 1).
const unsigned char kLog2FracTable[24] = {0,  8,  13, 16, 19, 21, 23, 24, 26, 27, 28, 29,
                                          30, 31, 32, 32, 33, 34, 34, 35, 36, 36, 37, 37};

inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }

inline int width(const QUENLTMode *m, int j) { return m->eBands[j + 1] - m->eBands[j]; }

int interp_bits2pulses(const QUENLTMode *m, int start, int end, int skip_start, const int *bits1,
                       const int *bits2, const int *thresh, const int *cap, int32_t total, int32_t *_balance,
                       int skip_rsv, int *intensity, int intensity_rsv, int *dual_stereo, int dual_stereo_rsv,
                       int *bits, int *ebits, int *fine_priority, int C, int LM, quenlt_ec_ctx *ec,
                       int encode, int prev) {
  const int alloc_floor = C << QUENLT_BITRES;
  const int stereo = C > 1;
  const int logM = LM << QUENLT_BITRES;
  int lo = 0, hi = 1 << kAllocSteps;
  // Bisection on the interpolation fraction between the two allocation rows.
  for (int i = 0; i < kAllocSteps; i++) {
    const int mid = (lo + hi) >> 1;
    int32_t psum = 0;
    int done = 0;
    for (int j = end; j-- > start;) {
      const int tmp = bits1[j] + (mid * bits2[j] >> kAllocSteps);
      if (tmp >= thresh[j] || done) {
        done = 1;
        psum += imin(tmp, cap[j]);
      } else if (tmp >= alloc_floor) {
        psum += alloc_floor;
      }
    }
    if (psum > total)
      hi = mid;
    else
      lo = mid;
  }
  int32_t psum = 0;
  int done = 0;
  for (int j = end; j-- > start;) {
    int tmp = bits1[j] + (lo * bits2[j] >> kAllocSteps);
    if (tmp < thresh[j] && !done) {
      tmp = tmp >= alloc_floor ? alloc_floor : 0;
    } else {
      done = 1;
    }
    tmp = imin(tmp, cap[j]);
    bits[j] = tmp;
    psum += tmp;
  }
  // Bands from the top are dropped while their bits would serve better elsewhere; the encoder
  // signals where it stops, so this is the one decision the decoder reads.
  int codedBands;
  for (codedBands = end;; codedBands--) {
    const int j = codedBands - 1;
    if (j <= skip_start) {
      total += skip_rsv;
      break;
    }
    int32_t left = total - psum;
    const int32_t span = m->eBands[codedBands] - m->eBands[start];
    const int32_t percoeff = left / span;
    left -= span * percoeff;
    const int rem = imax(left - (m->eBands[j] - m->eBands[start]), 0);
    const int band_width = m->eBands[codedBands] - m->eBands[j];
    int band_bits = bits[j] + percoeff * band_width + rem;
    if (band_bits >= imax(thresh[j], alloc_floor + (1 << QUENLT_BITRES))) {
      if (encode) {
        // Keep the band when it has enough bits per value, with hysteresis towards the
        // previous frame's count.
        if (band_bits > ((j < prev ? 7 : 9) * band_width << LM << QUENLT_BITRES) >> 4) {
          quenlt_ec_enc_bit_logp(ec, 1, 1);
          break;
        }
        quenlt_ec_enc_bit_logp(ec, 0, 1);
      } else if (quenlt_ec_dec_bit_logp(ec, 1)) {
        break;
      }
      psum += 1 << QUENLT_BITRES;
      band_bits -= 1 << QUENLT_BITRES;
    }
    psum -= bits[j] + intensity_rsv;
    if (intensity_rsv > 0) intensity_rsv = kLog2FracTable[j - start];
    psum += intensity_rsv;
    if (band_bits >= alloc_floor) {
      psum += alloc_floor;
      bits[j] = alloc_floor;
    } else {
      bits[j] = 0;
    }
  }
  if (intensity_rsv > 0) {
    if (encode) {
      *intensity = imin(*intensity, codedBands);
      quenlt_ec_enc_uint(ec, static_cast<uint32_t>(*intensity - start),
                         static_cast<uint32_t>(codedBands + 1 - start));
    } else {
      *intensity =
          start + static_cast<int>(quenlt_ec_dec_uint(ec, static_cast<uint32_t>(codedBands + 1 - start)));
    }
  } else {
    *intensity = 0;
  }
  if (*intensity <= start) {
    total += dual_stereo_rsv;
    dual_stereo_rsv = 0;
  }
  if (dual_stereo_rsv > 0) {
    if (encode)
      quenlt_ec_enc_bit_logp(ec, *dual_stereo, 1);
    else
      *dual_stereo = quenlt_ec_dec_bit_logp(ec, 1);
  } else {
    *dual_stereo = 0;
  }
  // What is left is spread evenly per value, the remainder from the lowest band up.
  int32_t left = total - psum;
  const int32_t span = m->eBands[codedBands] - m->eBands[start];
  const int32_t percoeff = left / span;
  left -= span * percoeff;
  for (int j = start; j < codedBands; j++) bits[j] += percoeff * width(m, j);
  for (int j = start; j < codedBands; j++) {
    const int tmp = imin(left, width(m, j));
    bits[j] += tmp;
    left -= tmp;
  }
  int32_t balance = 0;
  int j;
  for (j = start; j < codedBands; j++) {
    const int N0 = width(m, j);
    const int N = N0 << LM;
    const int32_t bit = bits[j] + balance;
    int32_t excess;
    if (N > 1) {
      excess = imax(bit - cap[j], 0);
      bits[j] = bit - excess;
      // One more degree of freedom in stereo when the side is coded.
      const int den = C * N + ((C == 2 && N > 2 && !*dual_stereo && j < *intensity) ? 1 : 0);
      const int NClogN = den * (m->logN[j] + logM);
      // Fine bits get log2(N)/2 plus an offset more than their fair share of bits per value.
      int offset = (NClogN >> 1) - den * kFineOffset;
      if (N == 2) offset += den << QUENLT_BITRES >> 2;
      if (bits[j] + offset < den * 2 << QUENLT_BITRES)
        offset += NClogN >> 2;
      else if (bits[j] + offset < den * 3 << QUENLT_BITRES)
        offset += NClogN >> 3;
      ebits[j] = imax(0, bits[j] + offset + (den << (QUENLT_BITRES - 1)));
      ebits[j] = (ebits[j] / den) >> QUENLT_BITRES;
      if (C * ebits[j] > (bits[j] >> QUENLT_BITRES)) ebits[j] = bits[j] >> stereo >> QUENLT_BITRES;
      ebits[j] = imin(ebits[j], QUENLT_MAX_FINE_BITS);
      fine_priority[j] = ebits[j] * (den << QUENLT_BITRES) >= bits[j] + offset;
      bits[j] -= C * ebits[j] << QUENLT_BITRES;
    } else {
      // A single value: a sign bit per channel, everything else to fine energy.
      excess = imax(0, bit - (C << QUENLT_BITRES));
      bits[j] = bit - excess;
      ebits[j] = 0;
      fine_priority[j] = 1;
    }
    // Bits above the cap cannot go to this band's shape: they become fine energy bits where
    // there is room, and the rest passes on.
    if (excess > 0) {
      const int extra_fine = imin(excess >> (stereo + QUENLT_BITRES), QUENLT_MAX_FINE_BITS - ebits[j]);
      ebits[j] += extra_fine;
      const int extra_bits = extra_fine * C << QUENLT_BITRES;
      fine_priority[j] = extra_bits >= excess - balance;
      excess -= extra_bits;
    }
    balance = excess;
  }
  *_balance = balance;
  for (; j < end; j++) {
    ebits[j] = bits[j] >> stereo >> QUENLT_BITRES;
    bits[j] = 0;
    fine_priority[j] = ebits[j] < 1;
  }
  return codedBands;
}

}  // namespace

extern "C" {

int quenlt_fits_in32(int n, int k) {
  static const int16_t maxN[15] = {32767, 32767, 32767, 1476, 283, 109, 60, 40, 29, 24, 20, 18, 16, 14, 13};
  static const int16_t maxK[15] = {32767, 32767, 32767, 32767, 1172, 238, 95, 53, 36, 27, 22, 18, 16, 15, 13};
  if (n >= 14) return k >= 14 ? 0 : n <= maxN[k];
  return k <= maxK[n];
}

const unsigned char *quenlt_cache_row(const QUENLTMode *m, int band, int LM) {
  if (!m || band < 0 || band >= m->nbEBands || LM < -1 || LM > m->maxLM) return nullptr;
  const int idx = m->cache.index[(LM + 1) * m->nbEBands + band];
  if (idx < 0 || idx >= m->cache.size) return nullptr;
  return m->cache.bits + idx;
}

int bits2pulses(const QUENLTMode *m, int band, int LM, int bits) {
  const unsigned char *cache = quenlt_cache_row(m, band, LM);
  if (!cache) return 0;
  int lo = 0, hi = cache[0];
  bits--;
  for (int i = 0; i < QUENLT_LOG_MAX_PSEUDO; i++) {
    const int mid = (lo + hi + 1) >> 1;
    if (static_cast<int>(cache[mid]) >= bits)
      hi = mid;
    else
      lo = mid;
  }
  if (bits - (lo == 0 ? -1 : static_cast<int>(cache[lo])) <= static_cast<int>(cache[hi]) - bits) return lo;
  return hi;
}

int pulses2bits(const QUENLTMode *m, int band, int LM, int q) {
  const unsigned char *cache = quenlt_cache_row(m, band, LM);
  if (!cache || q <= 0) return 0;
  if (q > cache[0]) q = cache[0];
  return cache[q] + 1;
}

int quenlt_compute_pulse_cache(QUENLTMode *m, int LM) {
  const int nb = m->nbEBands;
  int16_t *index = static_cast<int16_t *>(QNTP_malloc(sizeof(int16_t) * static_cast<size_t>(nb * (LM + 2))));
  if (!index) return 0;
  m->cache.index = index;
  // Entries: one per distinct size, each K + 1 bytes long.
  int entryN[QUENLT_MAX_BANDS * 5], entryK[QUENLT_MAX_BANDS * 5], entryI[QUENLT_MAX_BANDS * 5];
  int nbEntries = 0;
  int curr = 0;
  for (int i = 0; i <= LM + 1; i++) {
    for (int j = 0; j < nb; j++) {
      const int N = width(m, j) << i >> 1;
      index[i * nb + j] = -1;
      // Bands of the same size share the entry made for the first of them.
      for (int k = 0; k <= i && index[i * nb + j] == -1; k++) {
        for (int n = 0; n < nb && (k != i || n < j); n++) {
          if (N == (width(m, n) << k >> 1)) {
            index[i * nb + j] = index[k * nb + n];
            break;
          }
        }
      }
      if (index[i * nb + j] == -1 && N != 0) {
        if (nbEntries >= QUENLT_MAX_BANDS * 5) return 0;
        int K = 0;
        while (quenlt_fits_in32(N, quenlt_get_pulses(K + 1)) && K < QUENLT_MAX_PSEUDO) K++;
        entryN[nbEntries] = N;
        entryK[nbEntries] = K;
        entryI[nbEntries] = curr;
        index[i * nb + j] = static_cast<int16_t>(curr);
        curr += K + 1;
        nbEntries++;
      }
    }
  }
  unsigned char *bits = static_cast<unsigned char *>(QNTP_malloc(static_cast<size_t>(curr)));
  if (!bits) return 0;
  m->cache.bits = bits;
  m->cache.size = curr;
  for (int i = 0; i < nbEntries; i++) {
    unsigned char *ptr = bits + entryI[i];
    int16_t tmp[QUENLT_MAX_PULSES + 1];
    quenlt_get_required_bits(tmp, entryN[i], quenlt_get_pulses(entryK[i]), QUENLT_BITRES);
    for (int j = 1; j <= entryK[i]; j++) ptr[j] = static_cast<unsigned char>(tmp[quenlt_get_pulses(j)] - 1);
    ptr[0] = static_cast<unsigned char>(entryK[i]);
  }
  // Caps: the bits at which a band stops gaining from more pulses, for a band split down to its
  // smallest parts with the measured average costs of theta and of the fine energies.
  unsigned char *caps = static_cast<unsigned char *>(QNTP_malloc(static_cast<size_t>((LM + 1) * 2 * nb)));
  if (!caps) return 0;
  m->cache.caps = caps;
  unsigned char *cap = caps;
  for (int i = 0; i <= LM; i++) {
    for (int C = 1; C <= 2; C++) {
      for (int j = 0; j < nb; j++) {
        int N0 = width(m, j);
        int max_bits;
        if (N0 << i == 1) {
          max_bits = C * (1 + QUENLT_MAX_FINE_BITS) << QUENLT_BITRES;
        } else {
          int LM0 = 0;
          // Even bands above two values can be split once more than their LM says.
          if (N0 > 2 && !(N0 & 1)) {
            N0 >>= 1;
            LM0--;
          } else if (N0 <= 1) {
            LM0 = imin(i, 1);
            N0 <<= LM0;
          }
          const unsigned char *pcache = bits + index[(LM0 + 1) * nb + j];
          max_bits = pcache[pcache[0]] + 1;
          int N = N0;
          for (int k = 0; k < i - LM0; k++) {
            max_bits <<= 1;
            // theta costs on average 459/512 of its allocation.
            const int offset = ((m->logN[j] + (LM0 + k) * (1 << QUENLT_BITRES)) >> 1) - kQthetaOffset;
            const int32_t num = 459 * ((2 * N - 1) * offset + max_bits);
            const int32_t den = ((2 * N - 1) << 9) - 459;
            const int qb = imin((num + (den >> 1)) / den, 57);
            max_bits += qb;
            N <<= 1;
          }
          if (C == 2) {
            max_bits <<= 1;
            const int offset =
                ((m->logN[j] + (i << QUENLT_BITRES)) >> 1) - (N == 2 ? kQthetaOffsetTwoPhase : kQthetaOffset);
            const int ndof = 2 * N - 1 - (N == 2);
            const int p = N == 2 ? 512 : 487;
            const int32_t num = p * (max_bits + ndof * offset);
            const int32_t den = (ndof << 9) - p;
            const int qb = imin((num + (den >> 1)) / den, N == 2 ? 64 : 61);
            max_bits += qb;
          }
          const int ndof = C * N + ((C == 2 && N > 2) ? 1 : 0);
          int offset = ((m->logN[j] + (i << QUENLT_BITRES)) >> 1) - kFineOffset;
          if (N == 2) offset += 1 << QUENLT_BITRES >> 2;
          const int32_t num = max_bits + ndof * offset;
          const int32_t den = (ndof - 1) << QUENLT_BITRES;
          const int qb = imin((num + (den >> 1)) / den, QUENLT_MAX_FINE_BITS);
          max_bits += C * qb << QUENLT_BITRES;
        }
        max_bits = (4 * max_bits / (C * (width(m, j) << i))) - 64;
        *cap++ = static_cast<unsigned char>(max_bits < 0 ? 0 : imin(max_bits, 255));
      }
    }
  }
  return 1;
}

void quenlt_init_caps(const QUENLTMode *m, int *cap, int LM, int C) {
  for (int i = 0; i < m->nbEBands; i++) {
    const int N = width(m, i) << LM;
    cap[i] = (m->cache.caps[m->nbEBands * (2 * LM + C - 1) + i] + 64) * C * N >> 2;
  }
}

int quenlt_compute_allocation(const QUENLTMode *m, int start, int end, const int *offsets, const int *cap,
                              int alloc_trim, int *intensity, int *dual_stereo, int32_t total,
                              int32_t *balance, int *pulses, int *ebits, int *fine_priority, int C, int LM,
                              quenlt_ec_ctx *ec, int encode, int prev) {
  const int len = m->nbEBands;
  total = imax(total, 0);
  int skip_start = start;
  // A bit to signal where band skipping stops, and for stereo the intensity band and the
  // dual-stereo flag.
  const int skip_rsv = total >= 1 << QUENLT_BITRES ? 1 << QUENLT_BITRES : 0;
  total -= skip_rsv;
  int intensity_rsv = 0, dual_stereo_rsv = 0;
  if (C == 2) {
    intensity_rsv = kLog2FracTable[end - start];
    if (intensity_rsv > total) {
      intensity_rsv = 0;
    } else {
      total -= intensity_rsv;
      dual_stereo_rsv = total >= 1 << QUENLT_BITRES ? 1 << QUENLT_BITRES : 0;
      total -= dual_stereo_rsv;
    }
  }
  int bits1[QUENLT_MAX_BANDS], bits2[QUENLT_MAX_BANDS], thresh[QUENLT_MAX_BANDS],
      trim_offset[QUENLT_MAX_BANDS];
  for (int j = start; j < end; j++) {
    const int N = width(m, j);
    // Below this a band is better off with no pulses at all: it will be folded.
    thresh[j] = imax(C << QUENLT_BITRES, (3 * N << LM << QUENLT_BITRES) >> 4);
    // The trim tilts the allocation towards the low or the high bands.
    trim_offset[j] = C * N * (alloc_trim - 5 - LM) * (end - j - 1) * (1 << (LM + QUENLT_BITRES)) >> 6;
    if ((N << LM) == 1) trim_offset[j] -= C << QUENLT_BITRES;
  }
  int lo = 1;
  int hi = m->nbAllocVectors - 1;
  do {
    int done = 0;
    int32_t psum = 0;
    const int mid = (lo + hi) >> 1;
    for (int j = end; j-- > start;) {
      const int N = width(m, j);
      int bitsj = C * N * m->allocVectors[mid * len + j] << LM >> 2;
      if (bitsj > 0) bitsj = imax(0, bitsj + trim_offset[j]);
      bitsj += offsets[j];
      if (bitsj >= thresh[j] || done) {
        done = 1;
        psum += imin(bitsj, cap[j]);
      } else if (bitsj >= C << QUENLT_BITRES) {
        psum += C << QUENLT_BITRES;
      }
    }
    if (psum > total)
      hi = mid - 1;
    else
      lo = mid + 1;
  } while (lo <= hi);
  hi = lo--;
  for (int j = start; j < end; j++) {
    const int N = width(m, j);
    int bits1j = C * N * m->allocVectors[lo * len + j] << LM >> 2;
    int bits2j = hi >= m->nbAllocVectors ? cap[j] : C * N * m->allocVectors[hi * len + j] << LM >> 2;
    if (bits1j > 0) bits1j = imax(0, bits1j + trim_offset[j]);
    if (bits2j > 0) bits2j = imax(0, bits2j + trim_offset[j]);
    if (lo > 0) bits1j += offsets[j];
    bits2j += offsets[j];
    if (offsets[j] > 0) skip_start = j;
    bits2j = imax(0, bits2j - bits1j);
    bits1[j] = bits1j;
    bits2[j] = bits2j;
  }
  return interp_bits2pulses(m, start, end, skip_start, bits1, bits2, thresh, cap, total, balance, skip_rsv,
                            intensity, intensity_rsv, dual_stereo, dual_stereo_rsv, pulses, ebits,
                            fine_priority, C, LM, ec, encode, prev);
}

}  // extern "C"
