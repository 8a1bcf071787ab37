#!/usr/bin/python3
"""Acoustic targets of the DNN voice: what the MLSA vocoder needs, frame by frame, analysed from
the recordings of a set (data/voice/README.md) with Debian's SPTK and a band analysis of ours.

usage: analyse.py --recordings DIR --out DIR [-j JOBS] [--check]

For each sentence of DIR/index.tsv, OUT/ID.npz holds, for T = samples / 80 frames of 5 ms:
    mcep   T x 25   mel-cepstrum of order 24, all-pass constant 0.42 (sptk frame, window and mcep:
                    25 ms Blackman window power-normalised, 512-point periodogram)
    lf0    T        natural log of F0, the voiced values interpolated (linearly, in the log
                    domain) over unvoiced stretches and held at both ends
    vuv    T        1 where the recording's F0 track is voiced, else 0
    bndap  T x 6    band aperiodicity in dB (0 = all noise, -30 the floor) at the vocoder's band
                    points 0.5, 1.5, 3, 5, 7 and 8 kHz
    energy T        natural log of 1 + the mean square sample over the frame (16-bit units)

Frame f is what the vocoder makes of time f x 80 samples onwards. Its excitation (F0, voicing,
aperiodicity) serves the samples [80 f, 80 f + 80), which is the F0 track's frame f; its
filter reaches frame f's coefficients only at the end of that stretch, having moved to them
from frame f - 1's over it, so frame f's mel-cepstrum is the analysis centred at 80 (f + 1).

The aperiodicity of a band is the part of the band's energy that does not repeat at the pitch
period: the recording goes through a zero-phase band-pass filter, and over a window of two and a
half periods around the frame the normalised correlation r between the signal and itself one
period later (the best of the integer lags around the period) is taken as the periodic share, so
that the noise's amplitude weight is sqrt(1 - r) and its level 10 log10(1 - r) dB. Unvoiced
frames are all noise (0 dB).

--check prints, over all sentences, the mean and spread of every stream, and the mel-cepstral
distance of a resynthesis of the first sentence by SPTK's own MLSA filter (excite + mlsadf) with
the same frames, a check that the analysis and its alignment are what the vocoder wants.
"""
import argparse
import json
import os
import subprocess
import sys
import wave
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy.signal import butter, sosfiltfilt

RATE = 16000
SHIFT = 80          # samples per frame (5 ms)
ORDER = 24
ALPHA = 0.42
FFTLEN = 512
WINDOW = 400        # 25 ms
# Band points of the vocoder (FFT bins of 512 at 16 kHz) and the pass bands measured for them.
BAND_BINS = [16, 48, 96, 160, 224, 256]
BAND_EDGES = [(60, 1000), (1000, 2000), (2000, 4000), (4000, 6000), (6000, 7500), (7000, 7950)]
FLOOR_DB = -30.0
SPTK = "/usr/libexec/sptk/bin"


def read_wav(path):
    with wave.open(path, "rb") as w:
        if (w.getframerate(), w.getsampwidth(), w.getnchannels()) != (RATE, 2, 1):
            raise ValueError("%s: not 16 kHz 16-bit mono" % path)
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def sptk_pipe(commands, data):
    env = dict(os.environ, PATH=SPTK + os.pathsep + os.environ.get("PATH", ""))
    r = subprocess.run(" | ".join(commands), shell=True, input=data, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env, check=False)
    if r.returncode != 0:
        raise RuntimeError("sptk: %s" % r.stderr.decode(errors="replace"))
    return r.stdout


def mel_cepstrum(x):
    """Analysis frames centred at 0, 80, 160, ... (SPTK's frame pads the start)."""
    out = sptk_pipe(["frame -l %d -p %d" % (WINDOW, SHIFT),
                     "window -l %d -L %d -w 0 -n 1" % (WINDOW, FFTLEN),
                     "mcep -l %d -m %d -a %g -e 1.0" % (FFTLEN, ORDER, ALPHA)],
                    x.astype("<f4").tobytes())
    return np.frombuffer(out, dtype="<f4").reshape(-1, ORDER + 1).astype(np.float64)


def interpolate_lf0(f0):
    voiced = f0 > 0
    lf0 = np.zeros(len(f0))
    if not voiced.any():
        return lf0 + np.log(100.0)
    idx = np.nonzero(voiced)[0]
    lf0[:] = np.interp(np.arange(len(f0)), idx, np.log(f0[idx]))
    return lf0


def band_aperiodicity(x, f0, frames):
    """frames x bands, in dB."""
    out = np.zeros((frames, len(BAND_BINS)))
    voiced = np.nonzero(f0[:frames] > 0)[0]
    if not voiced.size:
        return out
    periods = RATE / f0[voiced]
    centres = voiced * SHIFT + SHIFT // 2
    halves = np.maximum(60, np.round(1.25 * periods)).astype(np.int64)
    base = np.round(periods).astype(np.int64)
    pad = int(halves.max() + base.max() + 4)
    for b, (lo, hi) in enumerate(BAND_EDGES):
        sos = butter(4, [lo, hi], btype="bandpass", fs=RATE, output="sos")
        y = np.concatenate([np.zeros(pad), sosfiltfilt(sos, x), np.zeros(pad)])
        c2 = np.concatenate([[0.0], np.cumsum(y * y)])
        best = np.zeros(len(voiced))
        for d in (-2, -1, 0, 1, 2):
            lags = base + d
            for lag in np.unique(lags):
                sel = lags == lag
                prod = np.concatenate([[0.0], np.cumsum(y[:-lag] * y[lag:])])
                a = centres[sel] + pad - halves[sel]
                e = centres[sel] + pad + halves[sel] - lag
                xy = prod[e] - prod[a]
                xx = c2[e] - c2[a]
                yy = c2[e + lag] - c2[a + lag]
                r = xy / np.sqrt(np.maximum(xx * yy, 1e-12))
                best[sel] = np.maximum(best[sel], r)
        r = np.clip(best, 0.0, 1.0 - 10 ** (FLOOR_DB / 10))
        out[voiced, b] = 10.0 * np.log10(1.0 - r)
    return out


def analyse(job):
    ident, wav, manifest, out = job
    x = read_wav(wav)
    with open(manifest, encoding="utf-8") as f:
        m = json.load(f)
    frames = len(x) // SHIFT
    if len(x) != frames * SHIFT:
        raise ValueError("%s: %d samples, not whole frames" % (ident, len(x)))
    f0 = np.zeros(frames)
    track = np.asarray(m["f0"]["values"], dtype=np.float64)
    if m["f0"]["frame_shift"] != SHIFT:
        raise ValueError("%s: F0 frames of %d samples" % (ident, m["f0"]["frame_shift"]))
    n = min(frames, len(track))
    f0[:n] = track[:n]
    mc = mel_cepstrum(x)
    idx = np.minimum(np.arange(frames) + 1, len(mc) - 1)
    mcep = mc[idx]
    frame_x = x[:frames * SHIFT].reshape(frames, SHIFT)
    energy = np.log1p((frame_x ** 2).mean(axis=1))
    np.savez(out, mcep=mcep.astype(np.float32), lf0=interpolate_lf0(f0).astype(np.float32),
             vuv=(f0 > 0).astype(np.float32), bndap=band_aperiodicity(x, f0, frames).astype(np.float32),
             energy=energy.astype(np.float32))
    return ident


def read_index(d):
    rows = []
    with open(os.path.join(d, "index.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                ident, wav, _, manifest = line.rstrip("\n").split("\t")
                rows.append((ident, os.path.join(d, wav), os.path.join(d, manifest)))
    return rows


def mcd(a, b):
    """Mel-cepstral distance in dB over coefficients 1 to 24, frame by frame, averaged."""
    d = a[:, 1:] - b[:, 1:]
    return float(np.mean(10.0 / np.log(10.0) * np.sqrt(2.0 * np.sum(d * d, axis=1))))


def check(rows, out):
    streams = {}
    for ident, _, _ in rows:
        z = np.load(os.path.join(out, ident + ".npz"))
        for k in z.files:
            streams.setdefault(k, []).append(z[k].reshape(len(z[k]), -1))
    for k, v in streams.items():
        a = np.concatenate(v)
        print("%-7s frames %d  mean %s  sd %s" % (k, len(a), np.round(a.mean(0), 2)[:8], np.round(a.std(0), 2)[:8]))
    # SPTK's own synthesis of the first sentence from its frames, analysed again.
    ident, wav, _ = rows[0]
    z = np.load(os.path.join(out, ident + ".npz"))
    pitch = np.where(z["vuv"] > 0, RATE / np.exp(z["lf0"]), 0.0).astype("<f4")
    b = sptk_pipe(["mc2b -m %d -a %g" % (ORDER, ALPHA)], z["mcep"].astype("<f4").tobytes())
    tmp = os.path.join(out, "_check_b.f32")
    with open(tmp, "wb") as f:
        f.write(b)
    y = sptk_pipe(["excite -p %d" % SHIFT, "mlsadf -m %d -a %g -p %d %s" % (ORDER, ALPHA, SHIFT, tmp)],
                  pitch.tobytes())
    os.remove(tmp)
    y = np.frombuffer(y, dtype="<f4").astype(np.float64)
    # excite + mlsadf use frame f's coefficients from 80 f on; ours reach them at 80 (f + 1).
    again = mel_cepstrum(y)
    n = min(len(again) - 1, len(z["mcep"]))
    voiced = z["vuv"][:n] > 0
    print("sptk resynthesis of %s: MCD %.2f dB over voiced frames (frame f against f - 1: %.2f dB)"
          % (ident, mcd(again[1:n + 1][voiced], z["mcep"][:n][voiced]),
             mcd(again[:n][voiced], z["mcep"][:n][voiced])))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--recordings", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--check", action="store_true")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    rows = read_index(a.recordings)
    jobs = [(i, w, m, os.path.join(a.out, i + ".npz")) for i, w, m in rows
            if not os.path.exists(os.path.join(a.out, i + ".npz"))
            or os.path.getmtime(os.path.join(a.out, i + ".npz")) < os.path.getmtime(__file__)]
    with ProcessPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for _ in pool.map(analyse, jobs, chunksize=8):
            pass
    print("analysed %d of %d sentences into %s" % (len(jobs), len(rows), a.out), file=sys.stderr)
    if a.check:
        check(rows, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
