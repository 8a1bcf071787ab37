#!/usr/bin/env python3
"""The runtime's dense matrix-vector product beside numpy's float32 matmul on the same machine.

usage: dnn_matvec_vs_numpy.py build/bench/dnn_bench

Runs the benchmark's 384 x 1152 products (every kernel form) and times numpy's x @ W for the same
sizes in float32 (numpy's matmul order of summation is its own, so it is only a speed yardstick);
prints both in microseconds and the ratio runtime / numpy.
"""
import json
import subprocess
import sys
import timeit

import numpy as np


def numpy_us(rows, cols):
    rng = np.random.default_rng(1)
    w = rng.standard_normal((rows, cols)).astype(np.float32)
    x = rng.standard_normal(rows).astype(np.float32)
    n = 2000
    best = min(timeit.repeat(lambda: x @ w, number=n, repeat=5))
    return best / n * 1e6


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    out = subprocess.run([argv[1], "--benchmark_filter=BM_Matvec", "--benchmark_format=json",
                          "--benchmark_min_time=0.5"], check=True, stdout=subprocess.PIPE).stdout
    names = {0: "plain", 1: "SSE2", 2: "AVX2"}
    print("%-34s %10s %10s %8s" % ("product", "runtime us", "numpy us", "ratio"))
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            continue
        parts = dict(p.split(":") for p in b["name"].split("/")[1:])
        isa, rows, cols = int(parts["isa"]), int(parts["rows"]), int(parts["cols"])
        us = b["real_time"] if b["time_unit"] == "us" else b["real_time"] / 1000.0
        ref = numpy_us(rows, cols)
        print("%-34s %10.1f %10.1f %8.2f" % ("%d x %d %s" % (rows, cols, names[isa]), us, ref, us / ref))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
