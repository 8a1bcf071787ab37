#!/usr/bin/python3
"""An independent float32 reimplementation, in numpy, of the float metrics of the cost functions
(the fast logarithm, absst, sqrn, lsfw and localp) to judge ours over a grid.

usage: unitsel_dm_numpy.py FILE
FILE holds one case a line: "metric scale out in..." with the integer inputs of the metric; each
line is recomputed and must give the same float32 bits. Prints the mismatches, then the
"N passed, N failed" line."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "common"))
import pychecks  # noqa: E402

f32 = np.float32


def fastlog(r):
    r = f32(r)
    bits = np.array([r], dtype=np.float32).view(np.int32)[0]
    e = f32(int(bits) >> 23)
    m = np.array([(int(bits) & 0x007FFFFF) | 0x3F800000], dtype=np.int32).view(np.float32)[0]
    c = f32(-89.97075653076172) if r > 0 else f32(-np.inf)
    poly = ((((f32(0.031104017) * m - f32(0.28873995)) * m + f32(1.1306262)) * m
             - f32(2.4612222)) * m + f32(3.529305))
    return (e * f32(0.6931472) + c) + m * poly


def absst(scale, a0, b0):
    if a0 == b0:
        return f32(0)
    x = a0 if a0 >= 20 * scale else 1
    y = b0 if b0 >= 20 * scale else 1
    r = f32(float(x) / float(y))
    s = abs(f32(17.31234) * fastlog(r))
    return s if s <= f32(2) else (s - f32(1)) * (s - f32(1)) + f32(1)


def sqrn(a0, b0):
    d = f32(a0 - b0)
    return d * d / f32(1000) / f32(1000)


def lsfw(a, b):
    a = [f32(v) for v in a]
    R = a[5] - a[0]
    with np.errstate(divide="ignore", invalid="ignore"):
        w = [R / (a[1] - a[0])]
        for i in range(1, 5):
            w.append(R / min(a[i] - a[i - 1], a[i + 1] - a[i]))
        w.append(R / (a[5] - a[4]))
        s = f32(0)
        for i in range(6):
            s = s + f32(abs(int(a[i]) - b[i])) * w[i]
        return s / f32(5)


def localp(b0, b1, lo, hi, gmin, gmax):
    m = int((b0 + b1) / 2)  # truncating toward zero
    with np.errstate(divide="ignore", invalid="ignore"):
        if m < lo:
            return f32(lo - m) / f32(gmin)
        if m > hi:
            return f32(m - hi) / f32(gmax)
    return f32(0)


def same(x, y):
    x, y = f32(x), f32(y)
    if np.isnan(x) and np.isnan(y):
        return True
    return np.array([x], dtype=np.float32).view(np.int32)[0] == np.array([y], dtype=np.float32).view(np.int32)[0]


def main(path):
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            name, scale, out = w[0], int(w[1]), f32(float.fromhex(w[2]))
            ins = [] if name == "fastlog" else [int(v) for v in w[3:]]
            if name == "fastlog":
                want = fastlog(f32(float.fromhex(w[3])))
            elif name == "absst":
                want = absst(scale, ins[0], ins[1])
            elif name == "sqrn":
                want = sqrn(ins[0], ins[1])
            elif name == "lsfw":
                want = lsfw(ins[:6], ins[6:])
            elif name == "localp":
                want = localp(*ins)
            else:
                pychecks.check(False, "unknown metric " + name)
                continue
            pychecks.check(same(out, want), "%s: ours %r, numpy %r" % (line.strip(), float(out), float(want)))
    pychecks.finish()


if __name__ == "__main__":
    main(sys.argv[1])
