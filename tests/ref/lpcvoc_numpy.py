#!/usr/bin/env python3
"""Independent numpy reference of the LPC vocoders' per-sample loops.

The script makes small vocoder networks with seeded random weights (a frame network of dense
layers; a sample network of mu-law embeddings, a sparse GRU, a projected GRU, a two-channel
MDense with softmax and the sampling layer "pdf_to_exc"), writes them with their headers as voice
objects of a data base container (qn_tpdb), lets our vocoders run them on random frames
(lpcvoc_ref), and recomputes every sample in numpy: the network layers with the float32
arithmetic of tests/ref/dnn_numpy.py (bit for bit), the sampling generator seeded alike
(MT19937 with seed 0), the frame queue, the linear prediction, the mu-law conversions and the
de-emphasis with its clipping protection in the order the vocoder fixes.

Where our code and numpy cannot share the order of operations, the comparison is split:
- LPC coefficients from the band cepstrum are judged against numpy's own computation (an inverse
  real FFT in double precision) within a tolerance; the sample loop then takes ours, so that
  the loop itself is compared bit for bit.
- The fast mu-law decoder calls the platform's expf: its 256 values are judged against
  exp in double precision within 1 unit in the last place and then taken from our code.

Cases: the sampled LPC vocoder (bit-exact samples); the same network with the sampling replaced
by argmax over a whole utterance (sample for sample); silence from zero excitation and a zero
cepstrum; frames one by one against a whole utterance at once; the 16-bit range; the
second-stage vocoder at 32000 and 48000 Hz (bit-exact).

usage: lpcvoc_numpy.py LPCVOC_REF DNN_REF QN_TPDB WORKDIR
"""
import json
import math
import subprocess
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import dnn_numpy as dn  # noqa: E402  the runtime's layers in float32
from qndsp_ref import lpc_reference  # noqa: E402  band cepstrum to LPC in numpy

f32 = np.float32
EMB = 8

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


# ---- networks ------------------------------------------------------------------------------

def frame_model(rng, nfeat, fa, fb):
    m = dn.Model("frame", rng)
    m.tensor("feat", nfeat)
    m.tensor("cond", 24)
    m.tensor("gru_a_cond", fa)
    m.tensor("gru_b_cond", fb)
    dn.dense(m, "fc1", "feat", "cond", nfeat, 24, "tanh")
    dn.dense(m, "fa", "cond", "gru_a_cond", 24, fa, "tanh")
    dn.dense(m, "fb", "cond", "gru_b_cond", 24, fb, "tanh")
    return m, m.symbols("feat", "gru_a_cond")


class Sampler:
    """The layer "pdf_to_exc" with the boost the vocoder sets per frame, drawing from MT19937."""

    def __init__(self, inp, cdf, out, n):
        self.inp, self.cdf, self.out, self.n = inp, cdf, out, n
        self.boost = f32(0.0)
        self.mt = dn.MT19937(0)

    def __call__(self, st):
        p = st[self.inp]
        a = ((p.view(np.uint32).astype(np.uint64) + 0xC07FFFFF) & 0xFFFFFFFF).astype(np.uint32).view(np.int32)
        g = a.astype(f32) * (self.boost + f32(1.0)) + f32(1064631168.0)
        score = np.array([dn.trunc_i32(v) & 0xFFFFFFFF for v in g], dtype=np.uint32).view(f32)
        total = np.add.accumulate(score, dtype=f32)[-1]
        t = f32(total * f32(0.0))  # the floor is 0
        cdf = st[self.cdf].copy()
        c = f32(0.0)
        for k in range(self.n):
            d = f32(score[k] - t)
            if f32(0.0) > d:
                d = f32(0.0)
            c = f32(d + c)
            cdf[k] = c
        r = self.mt.urand()
        target = f32(cdf[self.n - 1] * r)
        res = self.n - 1
        for k in range(self.n - 1):
            if cdf[k] > target:
                res = k
                break
        st[self.cdf] = cdf
        st[self.out] = np.array([res], dtype=f32)


def sample_model(rng, fa, fb, ha, hb, mode):
    """mode: "sample" (draws the excitation), "argmax" (the sampler still draws, the output is the
    most likely code), "silence" (always code 128, the mu-law zero)."""
    m = dn.Model("sample_" + mode, rng)
    m.tensor("in", 3)
    for k in range(3):
        m.tensor("s%d" % k, 1)
        m.tensor("e%d" % k, EMB)
    m.tensor("gru_a_features", fa)
    m.tensor("gru_b_features", fb)
    m.tensor("cat_a", 3 * EMB + fa)
    m.tensor("ga_in", 3 * ha)
    m.tensor("ha", ha)
    m.tensor("cat_b", ha + fb)
    m.tensor("gb_in", 3 * hb)
    m.tensor("hb", hb)
    m.tensor("prob", 256)
    m.tensor("cdf", 256)
    m.tensor("exc", 1)
    m.tensor("am", 1)
    emb = m.param("emb_w", (256, EMB), 0.3)
    for k in range(3):
        m.layer("fixed_select", "sel%d" % k, {"input": "in", "indices": [k], "output": "s%d" % k},
                (lambda st, k=k: st.update({"s%d" % k: st["in"][[k]].copy()})))
        m.layer("embedding", "emb%d" % k, {"input": "s%d" % k, "weights": "emb_w", "output": "e%d" % k},
                (lambda st, k=k: st.update({"e%d" % k: emb[min(max(dn.trunc_i32(st["s%d" % k][0]), 0), 255)].copy()})))

    def cat(name, parts):
        def sim(st):
            v = st[name].copy()
            j = 0
            for p in parts:
                v[j:j + st[p].size] = st[p]
                j += st[p].size
            st[name] = v
        m.layer("concat", "c_" + name, {"input": parts, "output": name}, sim)

    cat("cat_a", ["e0", "e1", "e2", "gru_a_features"])
    dn.dense(m, "da", "cat_a", "ga_in", 3 * EMB + fa, 3 * ha, None)
    dn.sparse_gru(m, "ga", "ga_in", "ha", ha, act="tanh")
    cat("cat_b", ["ha", "gru_b_features"])
    dn.dense(m, "db", "cat_b", "gb_in", ha + fb, 3 * hb, None)
    dn.gru2(m, "gb", "gb_in", "hb", 3 * hb, hb, projected=True, act="tanh")
    if mode == "silence":
        dn.dense(m, "logits", "hb", "prob", hb, 256, "softmax")
        m.params["logits_w"][:] = 0.0
        m.params["logits_b"][:] = 0.0
        m.params["logits_b"][128] = 5.0
        w = np.zeros((hb, 256), dtype=f32)
        b = m.params["logits_b"].astype(f32)
        m.sims[-1] = lambda st: st.update(prob=dn.activation(5, dn.matvec_acc(b, w, st["hb"])))
    else:
        dn.mdense(m, "md", "hb", "prob", hb, 256, 2, act="softmax")
    sampler = Sampler("prob", "cdf", "exc", 256)
    m.layer("sample_pdf", "pdf_to_exc", {"input": "prob", "cdf": "cdf", "output": "exc", "boost": 0.0}, sampler)
    out = "exc"
    if mode != "sample":
        def amax(st):
            p, best, k = st["prob"], st["prob"][0], 0
            for j in range(1, 256):
                if p[j] > best:
                    best, k = p[j], j
            st["am"] = np.array([k], dtype=f32)
        m.layer("argmax", "am", {"input": "prob", "output": "am"}, amax)
        out = "am"
    m.sampler = sampler
    return m, m.symbols("in", out)


class Runner:
    """One executor of a model: its state tensors, stepped by its layers' numpy twins."""

    def __init__(self, m):
        self.m = m
        self.reset()

    def reset(self):
        self.st = {t["name"]: np.zeros(t["size"], dtype=f32) for t in self.m.state}
        for k, v in self.m.init.items():
            self.st[k] = v.astype(f32)
        if hasattr(self.m, "sampler"):
            self.m.sampler.mt = dn.MT19937(0)

    def step(self, values):
        self.st[self.m.input] = np.asarray(values, dtype=np.float64).astype(f32)
        for sim in self.m.sims:
            sim(self.st)
        return self.st[self.m.output]

    def set_value(self, name, values):
        t = self.st[name].copy()
        k = min(t.size, values.size)
        t[:k] = values[:k]
        self.st[name] = t


# ---- mu-law --------------------------------------------------------------------------------

def lin2ulaw(x):
    x = f32(x)
    y = f32(1.0) + f32(abs(x)) * f32(0.0077819824)
    bits = int(np.array([y], dtype=f32).view(np.uint32)[0])
    e = ((bits >> 23) & 0xFF) - 126
    mant = np.array([(bits & 0x7FFFFF) | (127 << 23)], dtype=np.uint32).view(f32)[0]
    mm = mant - f32(1.5)
    ln = (f32(e) + (((f32(0.16541097) * mm - f32(0.3395129)) * mm + f32(0.9590923)) * mm - f32(0.4144542))) \
        * f32(0.69315)
    u = f32(128.0) * ln / f32(5.5451775)
    v = f32(128.0) + u if x >= f32(0.0) else f32(128.0) - u
    if not (v >= f32(0.0)):
        v = f32(0.0)
    if v > f32(255.0):
        v = f32(255.0)
    return float(math.floor(f32(v + f32(0.5))))


def ulaw_exact(u):
    """The decoder's formula with exp in double precision."""
    d = f32(u) - f32(128.0)
    s = f32(128.50196838378906) if d >= 0 else f32(-128.50196838378906)
    t = f32(f32(abs(d)) * f32(0.0078125)) * f32(5.545177459716797)
    return f32(s * f32(f32(math.exp(float(t))) - f32(1.0)))


# ---- the vocoders in numpy -------------------------------------------------------------------

def drive(fr, h, frames, queue, gq, callback):
    """The frame loop both vocoders share: the features of each frame, one frame-network step (and
    its callback) per entry that queue(t, g) yields, then the flush on the last frame's features
    with the energy set to 0 while gains are queued."""
    feats = None
    for t, row in enumerate(frames):
        p, g, e, c = row[0], row[1], row[2], list(row[3:])
        feats = [e] + c + [0.0] * (h["zero_end"] - h["zero_start"]) + [p, g, math.floor(p * 50.0 + 0.1 + 100.0)]
        for _ in queue(t, g):
            fr.step(feats)
            callback()
    feats[0] = 0.0
    while gq:
        before = len(gq)
        fr.step(feats)
        callback()
        if len(gq) == before:
            break


class LpcVoc:
    def __init__(self, hdr, frame, sample, ulaw):
        self.h, self.ulaw = hdr, ulaw
        self.fr, self.sr = Runner(frame), Runner(sample)
        self.sampler = sample.sampler

    def run(self, frames, lpcs):
        h = self.h
        order, fs = h["lpc_order"], h["frame_size"]
        D, P = h["init_delay"], h["init_padding"]
        nominal = float(f32(h["preemph"]))
        mind = float(f32(0.1))
        self.fr.reset()
        self.sr.reset()
        st = dict(counter=0, skip=order + 1, deemph=nominal, prev=0.0, exc=128, lpc=np.zeros(order, f32),
                  hist=[0.0] * order)
        lq = [np.zeros(order, f32)] * D
        gq = [0.0] * D
        out = []

        def callback():
            st["counter"] += 1
            if st["deemph"] != nominal:
                d = nominal - st["deemph"]
                st["deemph"] = nominal if d < 0.01 else st["deemph"] + 0.25 * d
            if lq:
                st["lpc"] = lq.pop(0)
            g = gq.pop(0) if gq else 0.0
            if st["counter"] <= D + P:
                return
            self.sr.set_value("gru_a_features", self.fr.st["gru_a_cond"])
            self.sr.set_value("gru_b_features", self.fr.st["gru_b_cond"])
            boost = (g + 0.6) * h["boost_factor"] - 0.5
            self.sampler.boost = f32(boost if boost > 0.0 else 0.0)
            out.extend([0.0] * st["skip"])
            lpc, hist = st["lpc"], st["hist"]
            for _ in range(fs - st["skip"]):
                acc = 0.0
                for k in range(order):
                    acc += float(lpc[k]) * hist[k]
                pred = -acc
                e = float(self.sr.step([lin2ulaw(hist[0]), lin2ulaw(pred), float(st["exc"])])[0])
                e = min(max(e, 0.0), 255.0)
                s = pred + float(self.ulaw[int(e)])
                hist.insert(0, s)
                hist.pop()
                st["exc"] = int(e)
                y = s + st["deemph"] * st["prev"]
                if y > 32767.0 or y < -32767.0:
                    bound = 32767.0 if y > 0 else -32767.0
                    y = bound
                    with np.errstate(divide="ignore", invalid="ignore"):
                        st["deemph"] = float(np.float64(bound - s) / np.float64(st["prev"]))
                elif abs(y) > 31129.0:
                    st["deemph"] *= 0.9
                elif abs(y) > 29490.0:
                    st["deemph"] *= 0.95
                if not (st["deemph"] >= mind):
                    st["deemph"], st["exc"] = mind, 128
                elif st["deemph"] > nominal:
                    st["deemph"], st["exc"] = nominal, 128
                out.append(y)
                st["prev"] = y
            st["skip"] = 0

        def queue(t, g):
            for _ in range(P + 1 if st["counter"] == 0 else 1):
                lq.append(lpcs[t])
                gq.append(g)
                yield
        drive(self.fr, h, frames, queue, gq, callback)
        return np.array(out)


class SrLpcVoc:
    def __init__(self, hdr, frame, sample, ulaw):
        self.h, self.ulaw = hdr, ulaw
        self.fr, self.sr = Runner(frame), Runner(sample)
        self.sampler = sample.sampler

    def run(self, frames, first):
        h = self.h
        fs, D, rate = h["frame_sz"], h["init_delay"], h["sample_rate"]
        self.fr.reset()
        self.sr.reset()
        st = dict(counter=0, prev=0.0, exc=128, chunk=[0.0] * fs)
        cq = [[0.0] * fs for _ in range(D)]
        gq = []
        out = []

        def draw(a, b):
            e = float(self.sr.step([lin2ulaw(a), lin2ulaw(b), float(st["exc"])])[0])
            e = min(max(e, 0.0), 255.0)
            s = b + float(self.ulaw[int(e)])
            s = min(max(s, -32767.0), 32767.0)
            st["exc"] = int(e)
            return s

        def callback():
            st["counter"] += 1
            if gq:
                gq.pop(0)
            if cq:
                st["chunk"] = cq.pop(0)
            if st["counter"] <= D:
                return
            self.sr.set_value("gru_a_features", self.fr.st["gru_a_cond"])
            self.sr.set_value("gru_b_features", self.fr.st["gru_b_cond"])
            self.sampler.boost = f32(0.0)
            for x in st["chunk"]:
                prev = st["prev"]
                if rate == 48000:
                    s1 = draw(prev, (2.0 * prev + x) / 3.0)
                    s2 = draw(s1, (prev + 2.0 * x) / 3.0)
                    out.extend([prev, s1, s2])
                else:
                    out.extend([prev, draw(prev, (x + prev) * 0.5)])
                st["prev"] = x

        def queue(t, g):
            cq.append(list(first[t]))
            gq.append(g)
            yield
        drive(self.fr, h, frames, queue, gq, callback)
        return np.array(out)


# ---- running ---------------------------------------------------------------------------------

def run(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(args), r.stderr.decode(errors="replace")))


def write_voice(tool, d, prefix, header_type, header, frame, fsym, sample, ssym):
    d.mkdir(parents=True, exist_ok=True)
    db = d / "voice.tpdb"
    (d / "header.json").write_text(json.dumps(header))
    steps = [[tool, "new", str(db)],
             [tool, "put", str(db), "TPOBJ_%s:%s:header" % (header_type, prefix), str(d / "header.json")]]
    for name, m, sym in (("frame", frame, fsym), ("sample", sample, ssym)):
        (d / (name + ".json")).write_text(json.dumps(sym))
        dn.write_table(d / (name + ".bin"), m.params)
        steps.append([tool, "put", str(db), "TPOBJ_QNDRDNNSYMBOLS:%s:%s" % (prefix, name), str(d / (name + ".json"))])
        steps.append([tool, "put", str(db), "TPOBJ_STR2DBLARRAY:%s:%s:params" % (prefix, name), str(d / (name + ".bin"))])
    for s in steps:
        run(s)
    return db


def random_frames(rng, t, nc):
    f = np.zeros((t, 3 + nc))
    f[:, 0] = rng.uniform(-1.0, 1.0, t)        # pitch parameter: periods of 50 to 150 samples
    f[:, 1] = rng.uniform(-0.5, 0.9, t)        # pitch correlation
    f[:, 2] = rng.uniform(-3.0, 1.5, t)        # energy (the cepstrum's first value)
    f[:, 3:] = rng.normal(size=(t, nc)) * 0.5
    return f


def first_diff(a, b):
    if a.size != b.size:
        return "%d samples, numpy %d" % (a.size, b.size)
    bad = np.nonzero(a.view(np.int64) != b.view(np.int64))[0]
    if bad.size:
        k = bad[0]
        return "sample %d is %r, numpy %r (%d of %d differ)" % (k, a[k], b[k], bad.size, a.size)
    return None


def lpc_case(ref, tool, work, rng, ulaw, mode, t, header):
    nc = header["cep_order"] - 1
    nfeat = header["cep_order"] + header["zero_end"] - header["zero_start"] + 3
    fm, fsym = frame_model(rng, nfeat, 16, 16)
    sm, ssym = sample_model(rng, 16, 16, 32, 16, mode)
    d = work / ("lpc_" + mode)
    db = write_voice(tool, d, "dnnlpcvoc", "LPCVOCHEADER", header, fm, fsym, sm, ssym)
    frames = random_frames(rng, t, nc)
    if mode == "silence":
        frames[:, 2:] = 0.0
    (d / "frames.f64").write_bytes(frames.astype("<f8").tobytes())
    run([ref, "lpc", str(db), str(d / "frames.f64"), str(d)])
    whole = np.frombuffer((d / "matrix.f64").read_bytes(), dtype="<f8")
    one = np.frombuffer((d / "frames.f64").read_bytes(), dtype="<f8")
    lpcs = np.frombuffer((d / "lpc.f32").read_bytes(), dtype="<f4").reshape(t, header["lpc_order"])
    counts = [int(v) for v in (d / "counts.txt").read_text().split()]

    worst = 0.0
    for k in range(t):
        cep = np.array([frames[k, 2]] + list(frames[k, 3:]), dtype=f32).astype(np.float64)
        a, _ = lpc_reference(cep, header["lpc_order"], header["frame_size"] + header["overlap_size"])
        worst = max(worst, float(np.max(np.abs(lpcs[k] - a)) / (1.0 + np.max(np.abs(a)))))
    check(worst < 2e-3, "%s: LPC coefficients of %d frames agree with numpy's (largest error %.2e)" % (mode, t, worst))

    want = LpcVoc(header, fm, sm, ulaw).run(frames, list(lpcs))
    fsz = header["frame_size"]
    check(whole.size == t * fsz, "%s: %d frames give %d samples (%d x %d)" % (mode, t, whole.size, t, fsz))
    err = first_diff(whole, want)
    what = {"sample": "sampled excitation", "argmax": "argmax excitation, whole utterance",
            "silence": "zero excitation"}[mode]
    check(err is None, "%s: %d samples equal numpy's bit for bit (%s)%s" % (mode, want.size, what,
                                                                          "" if err is None else ": " + err))
    check(first_diff(one, whole) is None, "%s: frames one by one give the samples of the whole utterance" % mode)
    check(counts[0] == counts[1] == t * fsz - (header["lpc_order"] + 1),
          "%s: generated counts %s (the skip zeros of the first frame not counted)" % (mode, counts))
    check(bool(np.all(np.abs(whole) <= 32767.0)), "%s: every sample within -32767 .. 32767 (peak %.1f)"
          % (mode, float(np.max(np.abs(whole))) if whole.size else 0.0))
    if mode == "silence":
        check(bool(np.all(whole == 0.0)), "silence: zero excitation and a zero cepstrum give only zeros")
    else:
        check(float(np.std(whole)) > 1.0, "%s: the output is not silent (rms %.1f)" % (mode, float(np.std(whole))))
    return whole


def sr_case(ref, tool, work, rng, ulaw, rate, t, first_signal):
    header = {"init_delay": 2, "frame_sz": 80, "overlap_sz": 240, "lpc_order": 16, "cep_order": 18,
              "sample_rate": rate, "zero_start": 18, "zero_end": 36}
    nc = header["cep_order"] - 1
    fm, fsym = frame_model(rng, 39, 16, 16)
    sm, ssym = sample_model(rng, 16, 16, 32, 16, "sample")
    d = work / ("sr_%d" % rate)
    db = write_voice(tool, d, "dnnsrlpcvoc", "SRLPCVOCHEADER", header, fm, fsym, sm, ssym)
    frames = random_frames(rng, t, nc)
    first = np.asarray(first_signal[:t * 80], dtype=np.float64).reshape(t, 80)
    (d / "frames.f64").write_bytes(frames.astype("<f8").tobytes())
    (d / "first.f64").write_bytes(first.astype("<f8").tobytes())
    run([ref, "sr", str(db), str(d / "frames.f64"), str(d / "first.f64"), str(d)])
    whole = np.frombuffer((d / "matrix.f64").read_bytes(), dtype="<f8")
    one = np.frombuffer((d / "frames.f64").read_bytes(), dtype="<f8")
    want = SrLpcVoc(header, fm, sm, ulaw).run(frames, first)
    k = 3 if rate == 48000 else 2
    # Given whole frames at once, the last init_delay frames wait for the first stage's flush.
    check(whole.size == (t - 2) * 80 * k, "sr %d: %d frames of an utterance at once give %d samples"
          % (rate, t, whole.size))
    err = first_diff(whole, want)
    check(err is None, "sr %d: %d samples equal numpy's bit for bit%s" % (rate, want.size, "" if err is None else ": " + err))
    check(first_diff(one, whole) is None, "sr %d: frames one by one give the samples of the whole utterance" % rate)
    # Every k-th sample is a first-stage sample, one sample late.
    kept = whole[k::k][:t * 80 - 1]
    check(bool(np.array_equal(kept, first.reshape(-1)[:kept.size])), "sr %d: the first stage's samples are kept" % rate)
    check(bool(np.all(np.abs(whole) <= 32767.0)), "sr %d: every sample within -32767 .. 32767" % rate)


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    ref, dnn_ref, tool, work = argv[1], argv[2], argv[3], Path(argv[4])
    work.mkdir(parents=True, exist_ok=True)
    dn.RCP = dn.Rcp(dnn_ref)
    run([ref, "ulaw", str(work)])
    ulaw = np.frombuffer((work / "ulaw.f32").read_bytes(), dtype="<f4")
    exact = np.array([ulaw_exact(u) for u in range(256)], dtype=f32)
    ulp = np.abs(ulaw.view(np.int32).astype(np.int64) - exact.view(np.int32).astype(np.int64))
    check(int(ulp.max()) <= 1, "mu-law decoder: the platform's expf within %d ulp of exp in double" % int(ulp.max()))
    check(lin2ulaw(0.0) == 128 and lin2ulaw(32767.0) == 255 and lin2ulaw(-32768.0) == 0,
          "mu-law encoder: 0, 32767 and -32768 give 128, 255 and 0")

    header = {"frame_size": 80, "overlap_size": 240, "cep_order": 18, "zero_start": 18, "zero_end": 36,
              "init_delay": 2, "init_padding": 2, "lpc_order": 16, "preemph": 0.85, "boost_factor": 1.5}
    rng = np.random.default_rng(20240917)
    lpc_case(ref, tool, work, rng, ulaw, "sample", 30, header)
    whole = lpc_case(ref, tool, work, rng, ulaw, "argmax", 60, header)
    lpc_case(ref, tool, work, rng, ulaw, "silence", 12, header)
    sr_case(ref, tool, work, rng, ulaw, 32000, 20, whole)
    sr_case(ref, tool, work, rng, ulaw, 48000, 12, whole)
    dn.RCP.close()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
