#!/usr/bin/python3
"""Independent numpy forward pass of the exported neural letter-to-sound model, against the
runtime.

The script reads the model as the training script exported it (info.json, symbol.json and the
32-bit float tables encoder.f32 and decoder.f32), interprets the network description itself
(state tensors with their offsets, the layers "embedding", "gru", "copy", "concat", "dense" and
"argmax", the "seq2seq" attention and the variable-length decoder), pronounces each word, and
compares the phones with those the runtime gives for the same words from the built data base,
both from the network itself (word by word, and side by side 32 words at a time) and through the
text-model channel (textmodels_ref: archive, model data, channel), which answers the held-out
words from the model's memo, asked word by word and told every word ahead. All must be identical
word for word,
including the words that get no pronunciation (no stop token within the maximum length). Sums
are taken in float32, each layer as one matrix product, so the values agree with the runtime's
to rounding, far inside the margins the argmax decides on.

usage: lts_numpy.py TEXTMODELS_REF DB MODELDIR WORDS [N]

WORDS: a file of lines "word TAB ..." (the held-out list), of which the first N (default 300)
are used, with a few words of characters the model does not know.
"""
import json
import struct
import subprocess
import sys
from pathlib import Path

import os
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

f32 = np.float32


def read_tables(path):
    data = Path(path).read_bytes()
    head, rest = data.split(b"\n", 1)
    n = int(head.split()[1])
    names = []
    for _ in range(n):
        line, rest = rest.split(b"\n", 1)
        name, count = line.decode().rsplit(" ", 1)
        names.append((name, int(count)))
    values = np.frombuffer(rest, dtype="<f4")
    assert values.size == sum(c for _, c in names), "table sizes do not add up"
    out, at = {}, 0
    for name, count in names:
        out[name] = values[at:at + count].astype(f32)
        at += count
    return out


def sigmoid(x):
    return (1.0 / (np.exp(-x.astype(np.float64)) + 1.0)).astype(f32)


ACT = {"true_tanh": lambda x: np.tanh(x).astype(f32), "true_sigmoid": sigmoid,
       "(none)": lambda x: x, "linear": lambda x: x}


class Net:
    """A plain interpreter of one network description over a block of float32 state."""

    def __init__(self, desc, params):
        self.params = params
        placed = [t for t in desc["state"] if t.get("offset", -1) >= 0]
        end = max([t["offset"] + t["size"] for t in placed], default=0)
        self.views = {}
        for t in desc["state"]:
            if t.get("offset", -1) >= 0:
                self.views[t["name"]] = (t["offset"], t["size"])
            else:
                self.views[t["name"]] = (end, t["size"])
                end += t["size"]
        self.total = end
        self.layers = []
        for layer in desc["layers"]:
            props = {}
            for p in layer["properties"]:
                props.update(p)
            self.layers.append((layer["type"], props))
        self.input, self.output = desc["input"], desc["output"]
        self.reset()

    def reset(self):
        self.mem = np.zeros(self.total, dtype=f32)

    def get(self, name):
        o, n = self.views[name]
        return self.mem[o:o + n]

    def put(self, name, value):
        o, n = self.views[name]
        self.mem[o:o + n] = value

    def step(self):
        for kind, p in self.layers:
            if kind == "copy":
                self.put(p["output"], self.get(p["input"]).copy())
            elif kind == "embedding":
                w = self.params[p["weights"]]
                n = self.views[p["output"]][1]
                rows = w.size // n
                k = int(self.get(p["input"])[0])
                k = min(max(k, 0), rows - 1)
                self.put(p["output"], w[k * n:(k + 1) * n])
            elif kind == "concat":
                self.put(p["output"], np.concatenate([self.get(i) for i in p["input"]]))
            elif kind == "dense":
                x = self.get(p["input"])
                b = self.params[p["biases"]]
                w = self.params[p["weights"]].reshape(x.size, b.size)
                y = (x @ w).astype(f32) + b
                self.put(p["output"], ACT[p.get("activation", "(none)")](y.astype(f32)))
            elif kind == "argmax":
                self.put(p["output"], np.array([int(np.argmax(self.get(p["input"])))], dtype=f32))
            elif kind == "gru":
                assert p["reset_after"] == 1
                x, h = self.get(p["input"]).copy(), self.get(p["output"]).copy()
                n = h.size
                wx = self.params[p["input_weights"]].reshape(x.size, 3 * n)
                wh = self.params[p["recurrent_weights"]].reshape(n, 3 * n)
                b = self.params[p["biases"]]
                gi = ((x @ wx).astype(f32) + b[:3 * n]).astype(f32)
                gh = ((h @ wh).astype(f32) + b[3 * n:]).astype(f32)
                rec = ACT[p["recurrent_activation"]]
                z = rec((gi[:n] + gh[:n]).astype(f32))
                r = rec((gi[n:2 * n] + gh[n:2 * n]).astype(f32))
                cand = ACT[p["activation"]]((gi[2 * n:] + (r * gh[2 * n:]).astype(f32)).astype(f32))
                self.put(p["output"], ((f32(1.0) - z) * cand + h * z).astype(f32))
            else:
                raise ValueError("layer type %s is not interpreted here" % kind)


def pronounce(model, info, enc, dec, word):
    cmap, pmap = info["character_map"], info["phoneset"]
    names = {v: k for k, v in pmap.items()}
    symbols = [cmap[info["START_TOKEN"]]] + [cmap.get(c, 0) for c in word] + [cmap[info["STOP_TOKEN"]]]
    att = model["attention"]
    vl = model["decoder"]["variable_length"]
    enc.reset()
    for s in symbols:
        enc.put(enc.input, np.array([s], dtype=f32))
        enc.step()
    dec.reset()
    dec.put(vl["token_tensor"], np.array([vl["start_token"]], dtype=f32))
    context = enc.get(att["encoder_state"]).copy()
    out = []
    for _ in range(model["max_length"]):
        dec.put(dec.input, context)
        dec.step()
        context = dec.get(att["decoder_state"]).copy()
        token = int(dec.get(vl["token_tensor"])[0])
        if token == vl["stop_token"]:
            skip = {pmap[info["START_TOKEN"]], pmap[info["STOP_TOKEN"]]}
            return "_".join(names[t] for t in out if t not in skip and t in names)
        out.append(token)
    return ""  # no stop token: no pronunciation


def main(argv):
    if len(argv) not in (5, 6):
        sys.stderr.write(__doc__)
        return 2
    ref, db, mdir, wordfile = argv[1:5]
    n = int(argv[5]) if len(argv) == 6 else 300
    mdir = Path(mdir)
    info = json.loads((mdir / "info.json").read_text(encoding="utf-8"))
    model = json.loads((mdir / "symbol.json").read_text(encoding="utf-8"))
    enc = Net(model["encoder"], read_tables(mdir / "encoder.f32"))
    dec = Net(model["decoder"], read_tables(mdir / "decoder.f32"))
    words = [line.split("\t")[0] for line in Path(wordfile).read_text(encoding="utf-8").splitlines()][:n]
    words += ["x", "qzxj", "naïve", "r2d2", "a-b"]
    answers = {}
    modes = ("lts-model", "lts-side", "lts", "lts-ahead")
    for mode in modes:
        p = subprocess.run([ref, mode, db, "en", "us"], input="\n".join(words) + "\n",
                           capture_output=True, text=True)
        if p.returncode != 0:
            sys.stderr.write(p.stderr)
            print("0 passed, 1 failed")
            return 1
        answers[mode] = [line.split("\t") for line in p.stdout.splitlines()]
        if len(answers[mode]) != len(words):
            print("FAIL: %s: %d answers for %d words" % (mode, len(answers[mode]), len(words)))
            print("0 passed, 1 failed")
            return 1
    bad = 0
    empty = 0
    for i, word in enumerate(words):
        want = pronounce(model, info, enc, dec, word)
        empty += want == ""
        for mode in modes:
            w, got = answers[mode][i]
            if w != word or got != want:
                bad += 1
                print("FAIL %s: %s '%s', numpy '%s'" % (word, mode, got, want))
    print("%d words in %d ways: %d answers differ (%d without a pronunciation)"
          % (len(words), len(modes), bad, empty))
    print("%d passed, %d failed" % (len(modes) * len(words) - bad, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
