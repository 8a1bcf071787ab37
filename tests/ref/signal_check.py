#!/usr/bin/python3
"""Judges the signal families' output (written by signal_ref_dump) with numpy and scipy.

Usage: signal_check.py DIR. Exits 1 when any case disagrees with its reference."""
import os
import sys

import numpy as np
from scipy.signal import lfilter

directory = sys.argv[1]
passed = 0
failures = []


def load(case, name):
    return np.fromfile(os.path.join(directory, f"{case}_{name}.f64"), dtype="<f8")


def judge(case, what, ok, detail=""):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(f"{case}: {what} {detail}")


def close(case, what, ours, ref, rel, exact=False):
    ours = np.asarray(ours, dtype=float)
    ref = np.asarray(ref, dtype=float)
    if ours.shape != ref.shape:
        judge(case, what, False, f"shape {ours.shape} != {ref.shape}")
        return
    if exact:
        judge(case, what, np.array_equal(ours, ref), f"{ours} != {ref}")
        return
    scale = max(np.max(np.abs(ref)) if ref.size else 0.0, 1e-300)
    err = np.max(np.abs(ours - ref)) / scale if ref.size else 0.0
    judge(case, what, err <= rel, f"relative error {err:.3g} > {rel:g}")


def check_filter(case, two_pieces):
    b, a, x, zi = load(case, "b"), load(case, "a"), load(case, "x"), load(case, "zi")
    m = max(len(b), len(a)) - 1
    y_ref, zf_ref = lfilter(b, a, x, zi=zi)
    close(case, "output", load(case, "y"), y_ref, 1e-12)
    close(case, "final state", load(case, "zf")[:m], zf_ref, 1e-12)
    if two_pieces:
        close(case, "output in two pieces", load(case, "y2"), y_ref, 1e-12)
        close(case, "state after two pieces", load(case, "zf2")[:m], zf_ref, 1e-12)


for line in open(os.path.join(directory, "cases.txt")):
    kind, case, *params = line.split()
    if kind == "lfilter":
        check_filter(case, True)
    elif kind == "filter":
        check_filter(case, False)
    elif kind == "autocorrelation":
        lags = int(params[0])
        x = load(case, "x")
        full = np.correlate(x, x, mode="full")[len(x) - 1:]
        ref = np.zeros(lags)
        ref[: min(lags, len(full))] = full[:lags]
        close(case, "lags", load(case, "r"), ref, 1e-13)
    elif kind == "hann":
        w = int(params[0])
        close(case, "half Hann row", load(case, "w"), 0.5 * np.hanning(w), 1e-15)
    elif kind == "kaiser":
        n, beta = int(params[0]), float(params[1])
        close(case, f"Kaiser n={n} beta={beta}", load(case, "w"), np.kaiser(n, beta), 1e-8)
    elif kind == "shift":
        x = load(case, "x")
        close(case, "fftshift", load(case, "fftshift"), np.fft.fftshift(x), 0, exact=True)
        close(case, "ifftshift", load(case, "ifftshift"), np.fft.ifftshift(x), 0, exact=True)
    elif kind == "fft":
        n = int(params[0])
        x = load(case, "x")
        X = load(case, "X").view(np.complex128)
        ref = np.fft.fft(x)
        close(case, "forward real part", X.real, ref.real, 1e-5)
        close(case, "forward imaginary part", X.imag, ref.imag, 1e-5)
        close(case, "forward complex error", np.abs(X - ref) + np.abs(ref), np.abs(ref), 1e-5)
        bins = load(case, "bins").view(np.complex128)
        close(case, "unscaled inverse", load(case, "back"), n * np.fft.ifft(bins).real, 1e-5)
    elif kind == "levels":
        a, b = load(case, "a"), load(case, "b")
        got = load(case, "values")
        ref = [np.sqrt(np.mean(a * a)), np.sqrt(np.mean(a[10:200] ** 2)),
               np.sqrt(np.mean((a - b) ** 2)), np.sqrt(np.mean(np.abs(a - b)))]
        for name, g, r in zip(["RMS", "RMS onset/offset", "rms_err", "mean_err"], got, ref):
            close(case, name, [g], [r], 1e-14)
    else:
        failures.append(f"{case}: unknown kind {kind}")

for f in failures:
    print("FAIL", f)
print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures or passed == 0 else 0)
