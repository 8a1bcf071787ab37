#!/usr/bin/env python3
"""Checks the codec's pulse cache against exact big-integer counts of pulse vectors.

Each line of the dump: rate, band size N, largest pseudo-pulse count K, then per pseudo-pulse
count k = 1..K the pulses, the cost byte and the V(N, pulses) the codec computed. V(n, k), the
number of integer vectors of n values whose absolute values sum to k, is
sum_j 2^j C(n, j) C(k - 1, j - 1). The codec's count must equal it, fit in 32 bits, and the cost
byte plus one must be 8 log2 V rounded up. The logarithm works on the 16 leading bits of V rounded
up, so a value a hair below an eighth-bit step (V(11, 9) lies 3e-5 below 177) may go one further.
"""
import math
import sys


def count(n, k):
    if k == 0:
        return 1
    return sum(2 ** j * math.comb(n, j) * math.comb(k - 1, j - 1) for j in range(1, min(n, k) + 1))


def get_pulses(q):
    return q if q < 8 else (8 + (q & 7)) << ((q >> 3) - 1)


def main(path):
    bad = 0
    entries = 0
    with open(path) as f:
        for line in f:
            parts = line.split()
            rate, n, kmax = int(parts[0]), int(parts[1]), int(parts[2])
            entries += 1
            if not 0 < kmax <= 40:
                print(f"{rate} N={n}: K={kmax} out of range")
                bad += 1
            for q, item in enumerate(parts[3:], start=1):
                pulses, cost, v = (int(x) for x in item.split(":"))
                if pulses != get_pulses(q):
                    print(f"{rate} N={n} q={q}: pulses {pulses}")
                    bad += 1
                exact = 2 if n == 1 else count(n, pulses)
                if exact != v or exact >= 2 ** 32:
                    print(f"{rate} N={n} k={pulses}: codec {v}, exact {exact}")
                    bad += 1
                    continue
                want = 8 * (1 if n == 1 else math.log2(exact))
                if not (want - 1e-9 <= cost + 1 < want + 1 + 1e-3):
                    print(f"{rate} N={n} k={pulses}: cost {cost + 1}, 8 log2 V = {want:.3f}")
                    bad += 1
            # The next pseudo-pulse count would no longer fit (when the table stops below 40).
            if kmax < 40 and n > 1 and count(n, get_pulses(kmax + 1)) < 2 ** 32 and count(n, get_pulses(kmax + 1) + 1) < 2 ** 32:
                print(f"{rate} N={n}: K={kmax} stops although {kmax + 1} pulses would fit")
                bad += 1
    print(f"{entries} cache entries checked, {bad} problems")
    return 1 if bad or entries == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
