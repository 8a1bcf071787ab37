#!/usr/bin/env python3
"""Independent float32 reference of the network runtime, in numpy.

For each case this script makes a small random network (seeded), writes its description itself:
the symbol JSON, the parameter and initial-condition tables in their stored form (dict_ref's
writer) and random inputs, lets the runtime run it (dnn_ref), and recomputes every step in
numpy float32, operation by operation in the order the runtime fixes, so that the two agree bit
for bit. Only "true_tanh" and "true_sigmoid", which inherit the platform library's accuracy, are
compared within a tolerance (MAX_ULP units in the last place). The block path of "tanh" and
"sigmoid" divides with the processor's reciprocal estimate, which differs between processors:
the script asks dnn_ref for it at run time.

usage: dnn_numpy.py DNN_REF QN_TPDB WORKDIR
"""
import json
import os
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import dict_ref  # noqa: E402  the stored-form writer of named double arrays

f32 = np.float32
MAX_ULP = 2
GRU_STEPS = 50

# The kernel's constants, from their bit patterns.
def bits_f32(b):
    return np.array([b], dtype=np.uint32).view(f32)[0]


LOG2E = bits_f32(0x3FB8AA3B)
C3, C2, C1, C0 = (bits_f32(b) for b in (0x3D9FCB52, 0x3E677E26, 0x3F322226, 0x3F7FFB19))

ACT = {"(none)": 0, "linear": 1, "relu": 2, "tanh": 3, "sigmoid": 4, "softmax": 5, "true_tanh": 6,
       "true_sigmoid": 7}


class Rcp:
    """The processor's packed reciprocal estimate, through dnn_ref."""

    def __init__(self, ref):
        self.p = subprocess.Popen([ref, "rcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def __call__(self, x):
        x = np.ascontiguousarray(x, dtype=f32)
        self.p.stdin.write(struct.pack("<I", x.size) + x.tobytes())
        self.p.stdin.flush()
        return np.frombuffer(self.p.stdout.read(4 * x.size), dtype=f32).copy()

    def close(self):
        self.p.stdin.close()
        self.p.wait()


RCP = None


def fast_exp2(t):
    t = np.asarray(t, dtype=f32)
    t1 = np.where(f32(50.0) < t, f32(50.0), t)
    t2 = np.where(f32(-50.0) > t1, f32(-50.0), t1)
    f = np.floor(t2).astype(f32)
    k = f.astype(np.int64).astype(np.uint32)
    r = (t2 - f).astype(f32)
    p = r * C3
    p = p + C2
    p = p * r
    p = p + C1
    p = p * r
    p = p + C0
    bits = (k << np.uint32(23)) + p.astype(f32).view(np.uint32)
    return (bits & np.uint32(0x7FFFFFFF)).astype(np.uint32).view(f32)


def activation(code, x):
    x = np.asarray(x, dtype=f32).copy()
    n = x.size
    if code in (0, 1):
        return x
    if code == 2:
        return np.where(x > 0, x, f32(0.0)).astype(f32)
    nb = n // 4 * 4 if n >= 4 else 0
    if code == 3:
        out = np.empty(n, dtype=f32)
        if nb:
            xb = x[:nb]
            e = fast_exp2((xb + xb) * LOG2E)
            out[:nb] = (e + f32(-1.0)) * RCP(e + f32(1.0))
        for i in range(nb, n):
            if x[i] == 0:
                out[i] = f32(0.0)
            else:
                e = fast_exp2(np.array([(x[i] + x[i]) * LOG2E], dtype=f32))[0]
                out[i] = (e - f32(1.0)) / (e + f32(1.0))
        return out
    if code == 4:
        out = np.empty(n, dtype=f32)
        e = fast_exp2(x * LOG2E)
        if nb:
            out[:nb] = RCP(e[:nb] + f32(1.0)) * e[:nb]
        out[nb:] = e[nb:] / (e[nb:] + f32(1.0))
        return out
    if code == 5:
        if n == 0:
            return x
        m = x[0]
        for i in range(1, n):
            if not (m > x[i]):
                m = x[i]
        out = fast_exp2((x - m) * LOG2E)
        s = np.add.accumulate(out, dtype=f32)[-1]
        g = f32(1.0 / (float(s) + 1e-30))
        return (out * g).astype(f32)
    if code == 6:
        return np.tanh(x).astype(f32)
    if code == 7:
        return (1.0 / (np.exp(-x.astype(np.float64)) + 1.0)).astype(f32)
    raise ValueError(code)


def matvec_acc(acc, w, x):
    """acc[i] += w[j, i] * x[j] for j in increasing order, each product and sum in float32."""
    acc = np.array(acc, dtype=f32)
    for j in range(w.shape[0]):
        acc = (acc + w[j] * x[j]).astype(f32)
    return acc


def trunc_i32(v):
    v = float(v)
    if v != v or not (-2147483904.0 < v < 2147483648.0):
        return -2147483648
    return int(v)


class MT19937:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.i = 624
        self.mt[0] = seed & 0xFFFFFFFF
        for k in range(1, 624):
            self.mt[k] = (1812433253 * (self.mt[k - 1] ^ (self.mt[k - 1] >> 30)) + k) & 0xFFFFFFFF

    def next(self):
        if self.i >= 624:
            for k in range(624):
                y = (self.mt[k] & 0x80000000) | (self.mt[(k + 1) % 624] & 0x7FFFFFFF)
                self.mt[k] = self.mt[(k + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.i = 0
        y = self.mt[self.i]
        self.i += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y

    def urand(self):
        return f32(self.next()) * f32(2.3283064e-10)


class Model:
    """A network description and its numpy twin."""

    def __init__(self, name, rng):
        self.name, self.rng = name, rng
        self.state, self.layers, self.sims = [], [], []
        self.params, self.init = {}, {}
        self.watch = []
        self.tolerant = False

    def tensor(self, name, size, offset=-1, init=None):
        self.state.append({"name": name, "size": size, "offset": offset})
        if init is not None:
            self.init[name] = np.asarray(init, dtype=np.float64)
        return name

    def param(self, name, shape, scale=0.5):
        v = self.rng.standard_normal(int(np.prod(shape))) * scale
        self.params[name] = v
        return v.astype(f32).reshape(shape)

    def layer(self, kind, name, props, sim):
        self.layers.append({"name": name, "type": kind, "properties": [{k: v} for k, v in props.items()]})
        self.sims.append(sim)

    def symbols(self, inp, out):
        self.input, self.output = inp, out
        return {"symbol_version": 1, "state": self.state, "layers": self.layers, "input": inp, "output": out}

    def simulate(self, inputs):
        st = {t["name"]: np.zeros(t["size"], dtype=f32) for t in self.state}
        for k, v in self.init.items():
            st[k] = v.astype(f32)
        self.mt = MT19937(0)
        out = []
        for row in inputs:
            st[self.input] = np.asarray(row, dtype=np.float64).astype(f32)
            for sim in self.sims:
                sim(st)
            out.append(st[self.output].copy())
            for w in self.watch:
                out.append(st[w].copy())
        return np.concatenate(out).astype(f32)


# ---- layer builders: each adds the description and its numpy step --------------------------

def dense(m, name, inp, out, i, o, act):
    w = m.param(name + "_w", (i, o))
    b = m.param(name + "_b", (o,))
    props = {"input": inp, "output": out, "weights": name + "_w", "biases": name + "_b"}
    if act:
        props["activation"] = act

    def sim(st):
        y = matvec_acc(b, w, st[inp][:i])
        st[out] = activation(ACT.get(act, 0), y)
    m.layer("dense", name, props, sim)


def gru(m, name, inp, out, i, h, reset_after, act="(none)", rec="sigmoid", mem=None):
    wx = m.param(name + "_wx", (i, 3 * h))
    wh = m.param(name + "_wh", (h, 3 * h))
    b = m.param(name + "_b", ((6 if reset_after else 3) * h,))
    mem = mem or m.tensor(name + "_mem", 6 * h)
    props = {"input": inp, "output": out, "input_weights": name + "_wx", "recurrent_weights": name + "_wh",
             "biases": name + "_b", "working_mem": mem, "reset_after": 1 if reset_after else 0,
             "activation": act, "recurrent_activation": rec}

    def sim(st):
        x, hp = st[inp][:i], st[out].copy()
        s0 = matvec_acc(b[0:h], wx[:, 0:h], x)
        s1 = matvec_acc(b[h:2 * h], wx[:, h:2 * h], x)
        s2 = matvec_acc(b[2 * h:3 * h], wx[:, 2 * h:3 * h], x)
        s3 = b[3 * h:4 * h] if reset_after else np.zeros(h, f32)
        s4 = b[4 * h:5 * h] if reset_after else np.zeros(h, f32)
        s3 = matvec_acc(s3, wh[:, 0:h], hp)
        s4 = matvec_acc(s4, wh[:, h:2 * h], hp)
        z = activation(ACT[rec], s0 + s3)
        r = activation(ACT[rec], s1 + s4)
        if not reset_after:
            s5 = matvec_acc(np.zeros(h, f32), wh[:, 2 * h:], (hp * r).astype(f32))
        else:
            s5 = matvec_acc(b[5 * h:6 * h], wh[:, 2 * h:], hp)
            s5 = (r * s5).astype(f32)
        n = activation(ACT[act], (s2 + s5).astype(f32))
        st[out] = ((f32(1.0) - z) * n + hp * z).astype(f32)
    m.layer("gru", name, props, sim)


def gates_step(zrh, recur, hp, h, act):
    zrh = zrh.copy()
    zrh[:2 * h] = recur[:2 * h] + zrh[:2 * h]
    zrh[:2 * h] = activation(4, zrh[:2 * h])
    z, r = zrh[:h], zrh[h:2 * h]
    n = (recur[2 * h:3 * h] * r + zrh[2 * h:3 * h]).astype(f32)
    n = activation(ACT[act], n)
    new = ((f32(1.0) - z) * n + hp * z).astype(f32)
    zrh[2 * h:3 * h] = new
    return zrh, new


def gru2(m, name, inp, out, i, h, projected=False, act="(none)"):
    wx = None if projected else m.param(name + "_wx", (i, 3 * h))
    wh = m.param(name + "_wh", (h, 3 * h))
    b = m.param(name + "_b", (6 * h,))
    zrh = m.tensor(name + "_zrh", 3 * h)
    recur = m.tensor(name + "_recur", 3 * h)
    props = {"input": inp, "output": out, "recurrent_weights": name + "_wh", "biases": name + "_b",
             "zrh": zrh, "recur": recur, "activation": act}
    if not projected:
        props["input_weights"] = name + "_wx"

    def sim(st):
        x, hp = st[inp], st[out].copy()
        z = x[:3 * h].copy() if projected else matvec_acc(b[:3 * h], wx, x[:i])
        rc = matvec_acc(b[3 * h:], wh, hp)
        st[zrh], st[out] = gates_step(z, rc, hp, h, act)
        st[recur] = rc
    m.layer("gru3" if projected else "gru2", name, props, sim)


def sparse_gru(m, name, inp, out, h, act="(none)"):
    n = 3 * h
    idx, blocks = [], []
    for g in range(n // 16):
        count = int(m.rng.integers(0, 4))
        idx.append(count)
        for _ in range(count):
            idx.append(int(m.rng.integers(0, h)))
            blocks.append(m.rng.standard_normal(16) * 0.5)
    m.params[name + "_idx"] = np.array(idx, dtype=np.float64)
    rw = np.concatenate(blocks) if blocks else np.zeros(0)
    m.params[name + "_rw"] = rw
    rw = rw.astype(f32)
    d = m.param(name + "_d", (n,))
    b = m.param(name + "_b", (2 * n,))
    zrh = m.tensor(name + "_zrh", n)
    recur = m.tensor(name + "_recur", n)
    props = {"input": inp, "output": out, "diag_weights": name + "_d", "recurrent_weights": name + "_rw",
             "biases": name + "_b", "zrh": zrh, "recur": recur, "indices": name + "_idx", "activation": act}

    def sim(st):
        x, hp = st[inp], st[out].copy()
        rc = b[n:].copy()
        for g in range(3):
            rc[g * h:(g + 1) * h] = rc[g * h:(g + 1) * h] + d[g * h:(g + 1) * h] * hp
        p, w = 0, 0
        for c0 in range(0, n, 16):
            count = idx[p]
            p += 1
            acc = rc[c0:c0 + 16].copy()
            for _ in range(count):
                k = idx[p]
                p += 1
                acc = (acc + rw[w:w + 16] * hp[k]).astype(f32)
                w += 16
            rc[c0:c0 + 16] = acc
        st[zrh], st[out] = gates_step(x[:n].copy(), rc, hp, h, act)
        st[recur] = rc
    m.layer("lpc_sparse_gru", name, props, sim)


def mdense(m, name, inp, out, i, h, c, act="(none)"):
    k = c * h
    w = m.param(name + "_w", (i, k))
    b = m.param(name + "_b", (k,))
    fac = m.param(name + "_f", (k,))
    mem = m.tensor(name + "_mem", k + 3)
    props = {"input": inp, "output": out, "weights": name + "_w", "biases": name + "_b", "factor": name + "_f",
             "memory": mem, "nochannels": c, "activation": act}

    def sim(st):
        t = activation(3, matvec_acc(b, w, st[inp][:i]))
        y = np.zeros(h, f32)
        for ch in range(c):
            y = (y + fac[ch * h:(ch + 1) * h] * t[ch * h:(ch + 1) * h]).astype(f32)
        st[out] = activation(ACT[act], y)
        st[mem] = np.concatenate([t, st[mem][k:]])
    m.layer("mdense", name, props, sim)


# ---- cases --------------------------------------------------------------------------------

def case_dense(rng):
    out = []
    for act in ("(none)", "linear", "relu", "tanh", "sigmoid", "softmax", "true_tanh", "true_sigmoid"):
        m = Model("dense_" + act.strip("()"), rng)
        i, o = 13, int(rng.integers(1, 40))
        m.tensor("x", i)
        m.tensor("y", o)
        dense(m, "d", "x", "y", i, o, None if act == "(none)" else act)
        m.tolerant = act.startswith("true_")
        out.append((m, m.symbols("x", "y"), rng.standard_normal((6, i)) * 2))
    # The vocoder's size: blocks of 32, 8 and 4 columns and a tail.
    m = Model("dense_384x1157", rng)
    m.tensor("x", 384)
    m.tensor("y", 1157)
    dense(m, "d", "x", "y", 384, 1157, "tanh")
    out.append((m, m.symbols("x", "y"), rng.standard_normal((2, 384))))
    return out


def case_conv1d(rng):
    m = Model("conv1d", rng)
    i, o, kernel = 3, 5, 4
    m.tensor("x", i)
    m.tensor("y", o)
    m.tensor("mem", kernel * i + 2, init=rng.standard_normal(kernel * i + 2))
    w = m.param("w", (kernel * i, o))
    b = m.param("b", (o,))
    m.layer("conv1d", "c", {"input": "x", "output": "y", "weights": "w", "biases": "b", "memory": "mem",
                            "activation": "relu"}, None)

    def sim(st):
        mem = st["mem"].copy()
        mem[(kernel - 1) * i:kernel * i] = st["x"]
        st["y"] = activation(2, matvec_acc(b, w, mem[:kernel * i]))
        mem[0:(kernel - 1) * i] = mem[i:kernel * i].copy()
        st["mem"] = mem
    m.sims[-1] = sim
    m.watch = ["mem"]
    return [(m, m.symbols("x", "y"), rng.standard_normal((7, i)))]


def case_embedding(rng):
    m = Model("embedding", rng)
    v, o = 5, 6
    m.tensor("x", 1)
    m.tensor("y", o)
    m.tensor("acc", o)
    w = m.param("w", (v, o))

    def row(x):
        k = trunc_i32(x)
        return w[min(max(k, 0), v - 1)]

    m.layer("embedding", "e", {"input": "x", "weights": "w", "output": "y"}, lambda st: st.update(y=row(st["x"][0])))
    m.layer("embedding", "a", {"input": "x", "weights": "w", "output": "acc", "accumulate": 1},
            lambda st: st.update(acc=(st["acc"] + row(st["x"][0])).astype(f32)))
    m.watch = ["acc"]
    inputs = np.array([[2.9], [-0.5], [7.0], [0.0], [4.99], [-1e12], [1e12], [3.0]])
    return [(m, m.symbols("x", "y"), inputs)]


def sample_pdf(p, cdf_in, o, boost, floor, mt):
    """The "sample_pdf" layer: scores raised to about 1 + boost by their bit patterns, less a floor
    share of their sum, drawn with the state's generator. Returns the new cdf and the index."""
    a = ((p.view(np.uint32).astype(np.uint64) + 0xC07FFFFF) & 0xFFFFFFFF).astype(np.uint32).view(np.int32)
    g = a.astype(f32) * (f32(boost) + f32(1.0)) + f32(1064631168.0)
    score = np.array([trunc_i32(v) & 0xFFFFFFFF for v in g], dtype=np.uint32).view(f32)
    s = np.add.accumulate(score, dtype=f32)[-1]
    t = f32(s * f32(floor))
    cdf = cdf_in.copy()
    c = f32(0.0)
    for k in range(o):
        d = f32(score[k] - t)
        if f32(0.0) > d:
            d = f32(0.0)
        c = f32(d + c)
        cdf[k] = c
    r = mt.urand()
    target = f32(cdf[o - 1] * r)
    res = o - 1
    for k in range(o - 1):
        if cdf[k] > target:
            res = k
            break
    return cdf, np.array([res], dtype=f32)


def case_sampling(rng):
    m = Model("sample_pdf", rng)
    i, o = 7, 9
    m.tensor("x", i)
    m.tensor("p", o)
    m.tensor("cdf", o + 2)
    m.tensor("s", 1)
    m.tensor("am", 1)
    dense(m, "d", "x", "p", i, o, "softmax")
    boost, floor = 0.75, 0.05

    def sim(st):
        st["cdf"], st["s"] = sample_pdf(st["p"], st["cdf"], o, boost, floor, m.mt)
    m.layer("sample_pdf", "pdf", {"input": "p", "cdf": "cdf", "output": "s", "boost": boost, "floor": floor}, sim)

    def argmax(st):
        p = activation(5, st["p"])
        st["p"] = p
        best, k = p[0], 0
        for j in range(1, o):
            if p[j] > best:
                best, k = p[j], j
        st["am"] = np.array([k], dtype=f32)
    m.layer("argmax", "am", {"input": "p", "output": "am", "activation": "softmax"}, argmax)
    m.watch = ["cdf", "am"]
    return [(m, m.symbols("x", "s"), rng.standard_normal((40, i)) * 3)]


def case_elementwise(rng):
    m = Model("elementwise_routing", rng)
    m.tensor("x", 6)
    m.tensor("a", 6)
    m.tensor("c", 6, init=rng.standard_normal(6))
    m.tensor("b", 6, init=rng.standard_normal(6))
    m.tensor("cat", 15)
    m.tensor("idx", 3, init=[5.7, 0.0, 2.2])
    m.tensor("sel", 4)
    m.tensor("fsel", 3)
    m.tensor("dmem", 18)
    m.tensor("del", 6)
    m.tensor("cnt", 1, init=[2.0])
    m.tensor("hz", 6)
    m.tensor("osm", 12)
    m.tensor("os", 6)
    m.tensor("rev", 6)
    m.tensor("rmem", 12)
    off = m.param("off", (6,))
    scl = m.param("scl", (6,))
    scl[2] = 0.0
    m.params["scl"][2] = 0.0
    m.layer("copy", "cp", {"input": "x", "output": "a"}, lambda st: st.update(a=st["x"].copy()))
    m.layer("linear", "ln", {"input": "a", "coefficient": "c", "intercept": "b", "output": "a"},
            lambda st: st.update(a=((st["a"] * st["c"]).astype(f32) + st["b"]).astype(f32)))
    m.layer("add", "ad", {"input_a": "x", "input_b": "a", "output": "a"},
            lambda st: st.update(a=(st["a"] + st["x"]).astype(f32)))

    def concat(st):
        cat = st["cat"].copy()
        cat[0:6], cat[6:12] = st["x"], st["a"]
        st["cat"] = cat
    m.layer("concat", "ct", {"input": ["x", "a"], "output": "cat"}, concat)

    def select(st):
        sel = st["sel"].copy()
        for k, v in enumerate(st["idx"]):
            sel[k] = st["cat"][trunc_i32(v)]
        st["sel"] = sel
    m.layer("select", "sl", {"input": "cat", "indices": "idx", "output": "sel"}, select)
    m.layer("fixed_select", "fs", {"input": "cat", "indices": [11, 0, 11], "output": "fsel"},
            lambda st: st.update(fsel=st["cat"][[11, 0, 11]].copy()))

    def delay(st):
        mem = st["dmem"]
        st["del"] = mem[12:18].copy()
        st["dmem"] = np.concatenate([st["a"], mem[0:12]])
    m.layer("delay", "dl", {"input": "a", "memory": "dmem", "output": "del"}, delay)

    def hold(st):
        c = trunc_i32(st["cnt"][0])
        if c > 0:
            st["hz"] = np.zeros(6, f32)
            st["cnt"] = np.array([c - 1], dtype=f32)
        else:
            st["hz"] = st["del"].copy()
    m.layer("hold_zero", "hz", {"input": "del", "output": "hz", "countdown": "cnt"}, hold)
    with np.errstate(divide="ignore"):
        inv = np.where(scl == 0, f32(1.0), (f32(1.0) / scl)).astype(f32)
    m.layer("offsetscaling", "osn", {"input": "hz", "output": "os", "memory": "osm", "offset": "off",
                                     "scaling": "scl"},
            lambda st: st.update(os=((st["hz"] + (-off)).astype(f32) * inv).astype(f32)))
    m.layer("offsetscaling", "osr", {"input": "os", "output": "rev", "memory": "rmem", "offset": "off",
                                     "scaling": "scl", "reverse": 1},
            lambda st: st.update(rev=((st["os"] * scl).astype(f32) + off).astype(f32)))
    m.watch = ["a", "cat", "sel", "fsel", "del", "hz", "os"]
    return [(m, m.symbols("x", "rev"), rng.standard_normal((6, 6)))]


def case_recurrent(rng):
    out = []
    for reset_after in (False, True):
        for act in ("tanh", "(none)"):
            m = Model("gru_%s_%s" % ("after" if reset_after else "before", act.strip("()")), rng)
            m.tensor("x", 13)
            m.tensor("h", 24, init=rng.standard_normal(24) * 0.1)
            gru(m, "g", "x", "h", 13, 24, reset_after, act)
            out.append((m, m.symbols("x", "h"), rng.standard_normal((GRU_STEPS, 13))))
    m = Model("gru2_h5", rng)
    m.tensor("x", 7)
    m.tensor("h", 5)
    gru2(m, "g", "x", "h", 7, 5, act="tanh")
    m.watch = ["g_zrh"]
    out.append((m, m.symbols("x", "h"), rng.standard_normal((GRU_STEPS, 7))))
    m = Model("gru3", rng)
    m.tensor("x", 3 * 20 + 4)
    m.tensor("h", 20)
    gru2(m, "g", "x", "h", 3 * 20 + 4, 20, projected=True, act="tanh")
    out.append((m, m.symbols("x", "h"), rng.standard_normal((GRU_STEPS, 64))))
    m = Model("lpc_sparse_gru", rng)
    m.tensor("x", 96)
    m.tensor("h", 32)
    sparse_gru(m, "g", "x", "h", 32, act="tanh")
    m.watch = ["g_recur"]
    out.append((m, m.symbols("x", "h"), rng.standard_normal((GRU_STEPS, 96))))
    m = Model("mdense", rng)
    m.tensor("x", 16)
    m.tensor("y", 10)
    mdense(m, "md", "x", "y", 16, 10, 2, act="sigmoid")
    m.watch = ["md_mem"]
    out.append((m, m.symbols("x", "y"), rng.standard_normal((GRU_STEPS, 16))))
    return out


# ---- running and comparing ------------------------------------------------------------------

def write_table(path, table):
    pairs = [(k.encode(), [float(v) for v in vals]) for k, vals in table.items()]
    path.write_bytes(dict_ref.named_arrays(pairs, 64))


def write_case(d, m, symbols, inputs):
    d.mkdir(parents=True, exist_ok=True)
    (d / "symbols.json").write_text(json.dumps(symbols))
    write_table(d / "params.bin", m.params)
    if m.init:
        write_table(d / "init.bin", m.init)
    (d / "input.f64").write_bytes(np.asarray(inputs, dtype="<f8").tobytes())
    (d / "watch.txt").write_text("".join(w + "\n" for w in m.watch))


def compare(name, got, want, tolerant):
    if got.size != want.size:
        return "%s: %d values, expected %d" % (name, got.size, want.size)
    gi, wi = got.view(np.int32).astype(np.int64), want.view(np.int32).astype(np.int64)
    if not tolerant:
        bad = np.nonzero(gi != wi)[0]
        if bad.size:
            k = bad[0]
            return "%s: value %d is %r, numpy %r (%d of %d differ)" % (name, k, got[k], want[k], bad.size, got.size)
        return None
    # Units in the last place, on the sign-magnitude line.
    gl = np.where(gi < 0, -(gi & 0x7FFFFFFF), gi)
    wl = np.where(wi < 0, -(wi & 0x7FFFFFFF), wi)
    ulp = np.abs(gl - wl)
    if ulp.max() > MAX_ULP:
        k = int(np.argmax(ulp))
        return "%s: value %d is %r, numpy %r (%d ulp)" % (name, k, got[k], want[k], ulp[k])
    return None


def run_ref(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        return r.stderr.decode(errors="replace")
    return None


def main(argv):
    global RCP
    if len(argv) != 4:
        print(__doc__)
        return 2
    ref, tool, work = argv[1], argv[2], Path(argv[3])
    work.mkdir(parents=True, exist_ok=True)
    RCP = Rcp(ref)
    rng = np.random.default_rng(20240611)
    cases = []
    for make in (case_dense, case_conv1d, case_embedding, case_sampling, case_elementwise, case_recurrent):
        cases += make(rng)
    passed, failed = 0, 0

    def report(name, err):
        nonlocal passed, failed
        if err:
            failed += 1
            print("FAIL %s" % err.strip())
        else:
            passed += 1
            print("ok   %s" % name)

    for m, symbols, inputs in cases:
        d = work / m.name
        write_case(d, m, symbols, inputs)
        want = m.simulate(inputs)
        # Every kernel form the processor has (0 plain, 1 SSE2, 2 AVX2) must give the same bits.
        for isa in (0, 1, 2):
            err = run_ref([ref, "run", str(d), str(isa)])
            if not err:
                got = np.frombuffer((d / "output.f32").read_bytes(), dtype=f32)
                err = compare("%s/isa%d" % (m.name, isa), got, want, m.tolerant)
            report("%s/isa%d" % (m.name, isa), err)

    # The same description read from a data-base container, with an interface description.
    m, symbols, inputs = case_recurrent(np.random.default_rng(7))[1]
    d = work / "tpdb"
    write_case(d, m, symbols, inputs)
    db = d / "voice.tpdb"
    xml = ('<dnninterface arch="gru" batch_size="4" rnn_hidden="24" history_length="2">'
           '<input name="x" shape="1,13"/><output name="h" shape="1,24"/></dnninterface>')
    (d / "iface.xml").write_text(xml)
    steps = [[tool, "new", str(db)],
             [tool, "put", str(db), "TPOBJ_QNDRDNNSYMBOLS:acoustic", str(d / "symbols.json")],
             [tool, "put", str(db), "TPOBJ_STR2DBLARRAY:acoustic:params", str(d / "params.bin")],
             [tool, "put", str(db), "TPOBJ_STR2DBLARRAY:acoustic:init", str(d / "init.bin")],
             [tool, "put", str(db), "TPOBJ_DNNINTERFACE:acoustic", str(d / "iface.xml")]]
    err = None
    for s in steps:
        err = err or run_ref(s)
    err = err or run_ref([ref, "tpdb", str(db), "acoustic", str(d)])
    if not err:
        got = np.frombuffer((d / "output.f32").read_bytes(), dtype=f32)
        err = compare("tpdb", got, m.simulate(inputs), False)
    report("tpdb", err)

    err = encdec_case(ref, work / "encdec")
    report("encdec", err)
    RCP.close()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def encdec_case(ref, d):
    """A small seeded encoder-decoder: letters in, symbols out until the stop token."""
    d.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(99)
    v_in, v_out, e, h = 8, 6, 5, 12
    enc = Model("enc", rng)
    enc.tensor("sym", 1)
    enc.tensor("emb", e)
    enc.tensor("h", h)
    ew = enc.param("ew", (v_in, e))
    enc.layer("embedding", "emb", {"input": "sym", "weights": "ew", "output": "emb"},
              lambda st: st.update(emb=ew[min(max(trunc_i32(st["sym"][0]), 0), v_in - 1)].copy()))
    gru2(enc, "g", "emb", "h", e, h, act="tanh")
    dec = Model("dec", rng)
    dec.tensor("ctx", h)
    dec.tensor("token", 1)
    dec.tensor("temb", e)
    dec.tensor("cat", h + e)
    dec.tensor("hd", h)
    dec.tensor("logits", v_out)
    tw = dec.param("tw", (v_out, e))
    dec.layer("embedding", "temb", {"input": "token", "weights": "tw", "output": "temb"},
              lambda st: st.update(temb=tw[min(max(trunc_i32(st["token"][0]), 0), v_out - 1)].copy()))
    dec.layer("concat", "cat", {"input": ["ctx", "temb"], "output": "cat"},
              lambda st: st.update(cat=np.concatenate([st["ctx"], st["temb"]])))
    dense(dec, "hid", "cat", "hd", h + e, h, "tanh")
    dense(dec, "out", "hd", "logits", h, v_out, None)
    # A strong bias towards the stop token 0 after a few steps would need state; a plain bias
    # lets some inputs stop and others run to max_length.
    dec.params["out_b"][0] += 1.0
    ob = dec.params["out_b"].astype(f32)
    dec.sims[-1] = (lambda st, w=dec.params["out_w"].astype(f32).reshape(h, v_out):
                    st.update(logits=matvec_acc(ob, w, st["hd"])))

    def amax(st):
        p, best, k = st["logits"], st["logits"][0], 0
        for j in range(1, v_out):
            if p[j] > best:
                best, k = p[j], j
        st["token"] = np.array([k], dtype=f32)
    dec.layer("argmax", "am", {"input": "logits", "output": "token"}, amax)
    start, stop, max_len = 1, 0, 12
    enc_sym = enc.symbols("sym", "h")
    dec_sym = dec.symbols("ctx", "logits")
    dec_sym["symbol_version"] = 2
    dec_sym["variable_length"] = {"start_token": start, "stop_token": stop, "token_tensor": "token", "timeout": 30}
    model = {"version": 1, "encoder": enc_sym, "decoder": dec_sym, "max_length": max_len,
             "attention": {"version": 1, "type": "seq2seq", "encoder_state": "h", "decoder_state": "hd"}}
    (d / "model.json").write_text(json.dumps(model))
    write_table(d / "enc_params.bin", enc.params)
    write_table(d / "dec_params.bin", dec.params)
    inputs = [[], [3], [1, 2, 3, 4], [7, 7, 0, 5, 2, 6]] + [list(rng.integers(0, v_in, int(rng.integers(1, 9))))
                                                          for _ in range(12)]
    (d / "inputs.txt").write_text("".join(" ".join(str(int(s)) for s in seq) + "\n" for seq in inputs))

    want = []
    for seq in inputs:
        st = {t["name"]: np.zeros(t["size"], dtype=f32) for t in enc.state}
        for s in seq:
            st["sym"] = np.array([s], dtype=f32)
            for sim in enc.sims:
                sim(st)
        ctx = st["h"].copy() if seq else np.zeros(h, f32)
        ds = {t["name"]: np.zeros(t["size"], dtype=f32) for t in dec.state}
        ds["token"] = np.array([start], dtype=f32)
        outs, ok = [], False
        while len(outs) < max_len:
            ds["ctx"] = ctx
            for sim in dec.sims:
                sim(ds)
            ctx = ds["hd"].copy()
            tok = trunc_i32(ds["token"][0])
            if tok == stop:
                ok = True
                break
            outs.append(tok)
        want.append(" ".join([str(int(ok))] + [str(t) for t in outs]))
    err = run_ref([ref, "encdec", str(d)])
    if err:
        return err
    got = (d / "outputs.txt").read_text().split("\n")[:len(inputs)]
    for k, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return "encdec: input %s gives '%s', numpy '%s'" % (inputs[k], g, w)
    stops = sum(1 for w in want if w.startswith("1"))
    if stops == 0 or stops == len(want):
        return "encdec: the model should stop on some inputs and not on others (%d of %d stop)" % (stops, len(want))
    return None


if __name__ == "__main__":
    sys.exit(main(sys.argv))
