#!/usr/bin/env python3
"""numpy judges the effects of synth/ (run by tests/synth/qndsp_ref.cmake).

- The envelope tracker: peak and mid levels per hop of about 1 ms over 10 ms windows, low-passed
  at 100 Hz and interpolated by zero-filling, recomputed with numpy's real FFTs in double
  precision; agreement within 1e-9 of the signal's peak (the two FFTs round differently).
- The compressor (double form): the level-dependent gain over numpy's envelopes, rounded half
  away from zero; samples may differ by 1 where the two envelopes straddle a rounding edge.
- The reverb model: the eight combs and four allpasses per channel in float32, run in place on
  one array as the prosody modification does, bit for bit, at 16000 Hz (the shorter delays) and
  at 22050 Hz (the usual ones).

usage: effects_numpy.py EFFECTS_REF WORKDIR
"""
import math
import subprocess
import sys
from pathlib import Path

import numpy as np

f32 = np.float32
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(args):
    subprocess.run(args, check=True)


def track(x, srate):
    count = len(x)
    n2 = 1
    while n2 < count:
        n2 *= 2
    hop = 2 ** int(math.log2(srate * 0.001) + 0.5)
    frames = n2 // hop
    w = int(f32(f32(f32(0.01) * f32(srate)) * f32(0.5)) + f32(0.5))
    peak = np.zeros(frames)
    mid = np.zeros(frames)
    j = 0
    while j * hop < count:
        lo, hi = max(j * hop - w, 0), min(j * hop + w, count)
        seg = x[lo:hi]
        peak[j] = max(np.max(np.abs(seg)), 0.0) if seg.size else 0.0
        mid[j] = ((max(np.max(seg), 0.0) if seg.size else 0.0) + (min(np.min(seg), 0.0) if seg.size else 0.0)) / 2.0
        j += 1
    cut = int(frames * 100.0 * hop / srate)

    def smooth(v):
        spec = np.fft.rfft(v)
        wide = np.zeros(n2 // 2 + 1, dtype=complex)
        k = min(cut, frames // 2)
        wide[:k + 1] = spec[:k + 1]
        return np.fft.irfft(wide, n2)[:count] * n2 / frames

    return smooth(peak), smooth(mid)


def level_gain(u, p, m, g):
    if g <= 1.0:
        return u * g
    if p <= 400.0:
        return u
    r = 1.0 / g
    if p <= 8000.0:
        k = ((31129.6 - 23129.6 * r) - 400.0) / 7600.0
        factor = ((k * (p - 400.0) + 400.0) / p) * ((abs(m) * 2.0 * (1.0 - r) * (p - 400.0) / 7600.0 + p) / p)
    else:
        factor = (((p - 31129.6) * r + 31129.6) / p) * ((abs(m) * 2.0 * (1.0 - r) + p) / p)
    return u * factor


class Comb:
    def __init__(self, n, feedback, damp):
        self.buf = np.zeros(n, dtype=f32)
        self.i, self.store = 0, f32(0.0)
        self.fb, self.d1, self.d2 = feedback, damp, f32(f32(1.0) - damp)

    def __call__(self, x):
        y = self.buf[self.i]
        self.store = f32(f32(y * self.d2) + f32(self.store * self.d1))
        self.buf[self.i] = f32(x + f32(self.store * self.fb))
        self.i = (self.i + 1) % self.buf.size
        return y


class Allpass:
    def __init__(self, n):
        self.buf = np.zeros(n, dtype=f32)
        self.i = 0

    def __call__(self, x):
        b = self.buf[self.i]
        out = f32(-x + b)
        self.buf[self.i] = f32(x + f32(b * f32(0.5)))
        self.i = (self.i + 1) % self.buf.size
        return out


def reverb(x, srate, room, damp, wet, dry):
    combs = [1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617]
    alls = [556, 441, 341, 225]
    div = 3 if srate == 16000 else 1
    room_s = f32(f32(f32(room) * f32(0.28)) + f32(0.7))
    damp_s = f32(f32(damp) * f32(0.4))
    wet_s = f32(f32(wet) * f32(3.0))
    dry_s = f32(f32(dry) * f32(2.0))
    wet1 = f32(wet_s * f32(f32(f32(1.0) / f32(2.0)) + f32(0.5)))
    wet2 = f32(wet_s * f32(f32(f32(1.0) - f32(1.0)) / f32(2.0)))
    gain = f32(0.015)
    cl = [Comb((c) // div, room_s, damp_s) for c in combs]
    cr = [Comb((c + 23) // div, room_s, damp_s) for c in combs]
    al = [Allpass(a // div) for a in alls]
    ar = [Allpass((a + 23) // div) for a in alls]
    y = np.array(x, dtype=f32)
    for n in range(y.size):
        v = y[n]
        inp = f32(f32(v + v) * gain)
        ol, orr = f32(0.0), f32(0.0)
        for k in range(8):
            ol = f32(ol + cl[k](inp))
            orr = f32(orr + cr[k](inp))
        for k in range(4):
            ol = al[k](ol)
            orr = ar[k](orr)
        left = f32(f32(f32(ol * wet1) + f32(orr * wet2)) + f32(v * dry_s))
        y[n] = f32(f32(f32(orr * wet1) + f32(ol * wet2)) + f32(left * dry_s))
    return y


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    ref, work = argv[1], Path(argv[2])
    work.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(4242)

    for srate, n in ((16000, 5000), (22050, 3001), (48000, 4096), (8000, 777)):
        t = np.arange(n) / srate
        x = 9000.0 * np.sin(2 * np.pi * 180.0 * t) * (0.3 + 0.7 * np.sin(2 * np.pi * 3.0 * t) ** 2) \
            + 400.0 * rng.standard_normal(n) + 1500.0 * (t > t[n // 2])
        (work / "track_in.f64").write_bytes(x.astype("<f8").tobytes())
        run([ref, "track", str(work / "track_in.f64"), str(srate), str(work)])
        peak = np.frombuffer((work / "peak.f64").read_bytes(), dtype="<f8")
        mid = np.frombuffer((work / "mid.f64").read_bytes(), dtype="<f8")
        wp, wm = track(x, srate)
        scale = np.max(np.abs(x))
        err = max(np.max(np.abs(peak - wp)), np.max(np.abs(mid - wm))) / scale
        check(err < 1e-9, "envelopes of %d samples at %d Hz agree with numpy's (largest error %.1e of the peak)"
              % (n, srate, err))

        (work / "drc_in.f64").write_bytes(x.astype("<f8").tobytes())
        run([ref, "drc", str(work / "drc_in.f64"), str(srate), "2.0", str(work / "drc_out.f64")])
        got = np.frombuffer((work / "drc_out.f64").read_bytes(), dtype="<f8")
        want = np.array([level_gain(x[i] - wm[i], wp[i], wm[i], 2.0) for i in range(n)])
        want = np.sign(want) * np.floor(np.abs(want) + 0.5)
        diff = np.abs(got - want)
        check(diff.max() <= 1.0 and np.count_nonzero(diff) <= max(2, n // 1000),
              "compression by 2 at %d Hz: %d of %d samples differ from numpy's, by at most %g"
              % (srate, np.count_nonzero(diff), n, diff.max()))

    # Too short to be tracked: refused, envelopes zero.
    (work / "track_in.f64").write_bytes(np.full(8, 1000.0).astype("<f8").tobytes())
    run([ref, "track", str(work / "track_in.f64"), "16000", str(work)])
    check((work / "ok.txt").read_text().strip() == "0" and
          not np.any(np.frombuffer((work / "peak.f64").read_bytes(), dtype="<f8")),
          "8 samples are refused by the tracker and give zero envelopes")

    for srate in (16000, 22050):
        x = np.zeros(2500, dtype=f32)
        x[0] = 20000.0
        x[300:340] = rng.standard_normal(40).astype(f32) * 5000.0
        (work / "rv_in.f32").write_bytes(x.astype("<f4").tobytes())
        args = ("0.7", "0.3", "0.45", "0.6")
        run([ref, "reverb", str(work / "rv_in.f32"), str(srate), *args, str(work / "rv_out.f32")])
        got = np.frombuffer((work / "rv_out.f32").read_bytes(), dtype="<f4")
        want = reverb(x, srate, *(float(a) for a in args))
        bad = np.nonzero(got.view(np.int32) != want.view(np.int32))[0]
        check(bad.size == 0, "reverb at %d Hz: %d samples equal numpy's float32 model bit for bit%s"
              % (srate, x.size, "" if bad.size == 0 else " (first difference at %d)" % bad[0]))
        # The first echo of the impulse leaves the shortest comb after its delay.
        first = 372 if srate == 16000 else 1116
        dry2 = x[1:first].astype(np.float64) * 1.44
        check(bool(np.all(np.abs(got[1:first] - dry2) <= 1e-5 * np.abs(dry2) + 1e-6)),
              "reverb at %d Hz: nothing but the dry signal before the shortest comb's %d samples" % (srate, first))

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
