#!/usr/bin/env python3
"""The trained DNN voice (data/voice/dnn/) judged by numpy.

usage: dnn_trained_voice.py VOICE MODEL_DIR REF_TOOL WORKDIR

- Each exported network ("dnnvce:dnnacf", "dnnpros"), loaded by the runtime from the voice file
  and stepped over inputs of the voice's own range (rows of the training's kind: 0/1 questions,
  counts in [0, 1], F0 targets near the voice's, durations, energies and positions), equals the
  numpy forward pass of the trained weights (MODEL_DIR/NAME.npz) bit for bit: float32, each
  product and sum rounded on its own, in the runtime's order.
- The interfaces name the layout the engine fills: the acoustic network's input is the set-up's
  columns then f0_tgt (2), dur_tgt, nrg_tgt and the two positions; its output the header's
  speech features (mcep of the header's order, lf0 with deltas, pvoice, one band aperiodicity
  per band midpoint).
"""
import json
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np

f32 = np.float32


def run(args):
    r = subprocess.run([str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(str(a) for a in args), r.stderr.decode(errors="replace")))


def forward(npz, x):
    """The dense stack in float32, rows side by side (each row's sums in the runtime's order)."""
    h = np.asarray(x, dtype=np.float64).astype(f32)
    k = 0
    while "l%d_w" % k in npz:
        w, b = npz["l%d_w" % k], npz["l%d_b" % k]
        acc = np.tile(b, (h.shape[0], 1)).astype(f32)
        for j in range(w.shape[0]):
            acc = (acc + (h[:, j:j + 1] * w[j][None, :]).astype(f32)).astype(f32)
        k += 1
        h = np.where(acc > 0, acc, f32(0.0)).astype(f32) if "l%d_w" % k in npz else acc
    return h


def collections(xml, tag):
    out = {}
    for v in ET.fromstring(xml).find(tag).findall("var"):
        out.setdefault(v.get("collection"), []).append(int(v.get("idx")))
    return out


def main(argv):
    voice, model, ref, work = (Path(a) for a in argv[1:5])
    work.mkdir(parents=True, exist_ok=True)
    failed = passed = 0

    def check(name, err):
        nonlocal failed, passed
        if err:
            failed += 1
            print("FAIL %s: %s" % (name, err))
        else:
            passed += 1
            print("ok   %s" % name)

    header = json.loads((model / "header.json").read_text())
    acf_xml = (model / "dnnacf.xml").read_text()
    pros_xml = (model / "dnnpros.xml").read_text()
    ins, outs = collections(acf_xml, "input"), collections(acf_xml, "output")
    dim = len(ins["input_feature"])
    order = [("input_feature", dim), ("f0_tgt", 2), ("dur_tgt", 1), ("nrg_tgt", 1), ("pos_from_phn_start", 1),
             ("pos_from_phn_end", 1)]
    at, err = 0, None
    for name, n in order:
        if ins.get(name) != list(range(at, at + n)):
            err = "input %s at %s, expected %d values from %d" % (name, ins.get(name), n, at)
            break
        at += n
    check("acoustic input layout", err)
    want = {"mcep": 25, "lf0": 1, "lf0_d": 1, "lf0_dd": 1, "pvoice": 1,
            "bndap": len(header["vocoder"]["bndap_midpoints"])}
    got = {k: len(v) for k, v in outs.items()}
    check("acoustic output layout", None if got == want else "outputs %s, expected %s" % (got, want))
    pouts = collections(pros_xml, "output")
    check("prosody output layout", None if {k: len(v) for k, v in pouts.items()} ==
          {"dur_tgt": 1, "f0_tgt": 2, "nrg_tgt": 1} else "outputs %s" % pouts)

    rng = np.random.default_rng(46)
    rows = 24
    feats = (rng.random((rows, dim)) < 0.1).astype(np.float64)
    feats[:, rng.integers(0, dim, 8)] = rng.random((rows, 8))
    extra = np.stack([150 + 60 * rng.random(rows), 150 + 60 * rng.random(rows), 0.03 + 0.15 * rng.random(rows),
                      8 + 8 * rng.random(rows), np.round(rng.random(rows), 2)], 1)
    extra = np.concatenate([extra, 1.0 - extra[:, 4:5]], 1)
    cases = [("dnnvce:dnnacf", "dnnacf", np.concatenate([feats, extra], 1)), ("dnnpros", "dnnpros", feats)]
    for name, stem, x in cases:
        npz = np.load(model / (stem + ".npz"))
        (work / (stem + "_in.f64")).write_bytes(x.astype("<f8").tobytes())
        run([ref, "forward", voice, name, work / (stem + "_in.f64"), x.shape[1], work / (stem + "_out.f32")])
        got = np.frombuffer((work / (stem + "_out.f32")).read_bytes(), dtype=f32)
        want_out = forward(npz, x)
        if got.size != want_out.size:
            check("forward %s" % name, "%d values, numpy %d" % (got.size, want_out.size))
            continue
        bad = np.nonzero(got.view(np.int32) != want_out.ravel().view(np.int32))[0]
        check("forward %s" % name, None if not bad.size else
              "%d of %d values differ, first %r against numpy %r" % (bad.size, got.size, got[bad[0]],
                                                                     want_out.ravel()[bad[0]]))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
