#!/usr/bin/env python3
"""DNN voices of our own, and an independent judge of DNN synthesis in numpy and scipy.

make OUTDIR QN_TPDB [BASE_TPDB REF_TOOL]
    Writes small DNN voices whose seeded networks have the shapes their headers name: mlsa.tpdb
    (MLSA vocoder; mcep variance-scaled, lf0 smoothed by parameter generation) and lpc.tpdb (the
    LPC neural vocoder, with its frame and sample networks), each with a DNN prosody model and the
    DNN feature set-ups of the engine's test voice, on top of BASE_TPDB when one is given (its
    text-processing data, and a unit-selection voice image that REF_TOOL makes with its phones
    and the features the set-ups read) or of an empty container; and the damaged voices
    bad_*.tpdb of the corrupt-input table. Networks, set-ups and headers are also written as files beside them.

check WORKDIR QN_TPDB DNN_REF REF_TOOL
    Makes the voices in WORKDIR and judges the engine's DNN code on them:
    - every network (acoustic, prosody, LPC frame and sample) stepped by the runtime equals the
      numpy forward pass bit for bit (float32, each product and sum rounded on its own);
    - the synthesis driver on an utterance: the frame input expands the phone rows with the
      position inputs quantised to the header's resolution, the network output equals numpy's
      forward pass of that input after the priming steps, the parameters are the output columns
      of each feature, variance-scaled as the window rule says and smoothed by parameter
      generation (scipy's solveh_banded on the same windows and variances, rtol 1e-9), and the
      audio has the length and the phone timings the driver reports;
    - the same with duration overrides (resampled frames) and forced F0;
    - parameter generation alone against solveh_banded on random means and variances.
"""
import json
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
from scipy.linalg import solveh_banded

sys.path.insert(0, str(Path(__file__).resolve().parent))
import dict_ref  # noqa: E402
import dnn_numpy as dn  # noqa: E402

f32 = np.float32
SRATE = 16000

# The DNN feature set-up of the acoustic and prosody models: phone classes of the current and the
# previous phone, the final break (questions 0 to 3), accent, and the speaker's gender.
VOWELS = "aa ae ah ao aw ay eh er ey ih iy ow oy uh uw"
STOPS = "b d g k p t"
SETUP = """<?xml version="1.0" ?>
<dnnsetup>
  <add_dnnfeat>
    <feat name="p2"/>
    <feat name="p1"/>
    <feat name="fin_brk" min="0" max="4"/>
    <feat name="acc_sp2"/>
  </add_dnnfeat>
  <qset>
    <feat name="p2"><qs name="p2_vowel">%s</qs><qs name="p2_stop">%s</qs></feat>
    <feat name="p1"><qs name="p1_vowel">%s</qs></feat>
    <dnnfx name="gender" value="female"/>
  </qset>
</dnnsetup>
""" % (VOWELS, STOPS, VOWELS)
SETUP_DIM = 2 + 1 + 4 + 1 + 1

# Input layout of the acoustic networks: the DNN features, then the targets and positions.
TARGETS = [("f0_tgt", 2), ("dur_tgt", 1), ("nrg_tgt", 1), ("pos_from_phn_start", 1), ("pos_from_phn_end", 1)]
ACF_IN = SETUP_DIM + sum(n for _, n in TARGETS)


def layout(groups):
    """Collections in order: name -> list of variable positions."""
    out, at = {}, 0
    for name, n in groups:
        out[name] = list(range(at, at + n))
        at += n
    return out, at


def interface(history, inputs, in_size, outputs, out_size, scalings=None):
    scalings = scalings or {}
    x = ['<dnninterface arch="gru" batch_size="1" rnn_hidden="16" history_length="%d">' % history]
    for tag, name, groups, size in (("input", "x", inputs, in_size), ("output", "y", outputs, out_size)):
        x.append('<%s name="%s" shape="1,%d">' % (tag, name, size))
        for coll, idx in groups.items():
            for k, i in enumerate(idx):
                s = scalings.get(coll)
                extra = ' scaling="%r"' % float(s[k]) if s is not None else ""
                x.append('<var idx="%d" collection="%s"%s/>' % (i, coll, extra))
        x.append("</%s>" % tag)
    x.append("</dnninterface>")
    return "".join(x)


def dense(m, name, inp, out, i, o, act, scale=0.5, bias=None):
    w = m.param(name + "_w", (i, o), scale)
    b = m.param(name + "_b", (o,), scale)
    if bias is not None:
        m.params[name + "_b"] = m.params[name + "_b"] * 0.1 + np.asarray(bias, dtype=np.float64)
        b = m.params[name + "_b"].astype(f32)
    props = {"input": inp, "output": out, "weights": name + "_w", "biases": name + "_b"}
    if act:
        props["activation"] = act

    def sim(st):
        st[out] = dn.activation(dn.ACT.get(act, 0), dn.matvec_acc(b, w, st[inp][:i]))
    m.layer("dense", name, props, sim)


def acoustic(rng, outputs, out_size, bias):
    m = dn.Model("acf", rng)
    m.tensor("x", ACF_IN)
    m.tensor("h1", 16)
    m.tensor("g", 16)
    m.tensor("y", out_size)
    dense(m, "in", "x", "h1", ACF_IN, 16, "relu")
    dn.gru(m, "g", "h1", "g", 16, 16, True, act="tanh", rec="sigmoid")
    dense(m, "out", "g", "y", 16, out_size, None, scale=0.05, bias=bias)
    return m, m.symbols("x", "y")


def prosody(rng):
    m = dn.Model("pros", rng)
    m.tensor("x", SETUP_DIM)
    m.tensor("h", 8)
    m.tensor("y", 4)
    dense(m, "in", "x", "h", SETUP_DIM, 8, "relu")
    # Durations near 0.08 s, F0 halves near 120 and 110 Hz, log energy near 5.
    dense(m, "out", "h", "y", 8, 4, None, scale=0.01, bias=[0.08, 120.0, 110.0, 5.0])
    outs = {"dur_tgt": [0], "f0_tgt": [1, 2], "nrg_tgt": [3]}
    xml = interface(0, {"input_feature": list(range(SETUP_DIM))}, SETUP_DIM, outs, 4)
    return m, m.symbols("x", "y"), xml


def lpc_frame(rng):
    m = dn.Model("frame", rng)
    m.tensor("x", 39)
    m.tensor("gru_a_cond", 8)
    m.tensor("gru_b_cond", 8)
    dense(m, "a", "x", "gru_a_cond", 39, 8, "relu", scale=0.1)
    dense(m, "b", "x", "gru_b_cond", 39, 8, "relu", scale=0.1)
    return m, m.symbols("x", "gru_a_cond")


def lpc_sample(rng):
    m = dn.Model("sample", rng)
    m.tensor("x", 3)
    m.tensor("gru_a_features", 8)
    m.tensor("gru_b_features", 8)
    m.tensor("cat", 19)
    m.tensor("h", 16)
    m.tensor("p", 256)
    m.tensor("cdf", 258)
    m.tensor("exc", 1)
    m.layer("concat", "cat", {"input": ["x", "gru_a_features", "gru_b_features"], "output": "cat"},
            lambda st: st.update(cat=np.concatenate([st["x"], st["gru_a_features"], st["gru_b_features"]])))
    dense(m, "hid", "cat", "h", 19, 16, "relu", scale=0.01)
    dense(m, "logits", "h", "p", 16, 256, "softmax", scale=0.01)
    o = 256

    def draw(st):
        st["cdf"], st["exc"] = dn.sample_pdf(st["p"], st["cdf"], o, 0.0, 0.0, m.mt)
    m.layer("sample_pdf", "pdf_to_exc", {"input": "p", "cdf": "cdf", "output": "exc", "boost": 0.0, "floor": 0.0},
            draw)
    return m, m.symbols("x", "exc")


def write_table(path, table):
    pairs = [(k.encode(), [float(v) for v in vals]) for k, vals in table.items()]
    path.write_bytes(dict_ref.named_arrays(pairs, 64))


def run(args):
    r = subprocess.run([str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(str(a) for a in args), r.stderr.decode(errors="replace")))
    return r.stdout.decode(errors="replace")


def put_model(tool, db, d, name, model, symbols, xml):
    stem = name.replace(":", "_")
    (d / (stem + ".json")).write_text(json.dumps(symbols))
    write_table(d / (stem + ".params"), model.params)
    run([tool, "put", db, "TPOBJ_QNDRDNNSYMBOLS:" + name, d / (stem + ".json")])
    run([tool, "put", db, "TPOBJ_STR2DBLARRAY:" + name + ":params", d / (stem + ".params")])
    if model.init:
        write_table(d / (stem + ".init"), model.init)
        run([tool, "put", db, "TPOBJ_STR2DBLARRAY:" + name + ":init", d / (stem + ".init")])
    if xml:
        (d / (stem + ".xml")).write_text(xml)
        run([tool, "put", db, "TPOBJ_DNNINTERFACE:" + name, d / (stem + ".xml")])


def put_text(tool, db, d, name, text):
    f = d / (name.replace(":", "_") + ".txt")
    f.write_text(text)
    run([tool, "put", db, name, f])


# The two voices: their speech features, output sizes, biases that give the vocoders sensible
# values (lf0 of 120 Hz, voicing near 1, a modest gain), headers.
MLSA_OUT = [("mcep", 13), ("lf0", 1), ("lf0_d", 1), ("lf0_dd", 1), ("pvoice", 1), ("bndap", 5)]
MLSA_SCALINGS = {"mcep": [0.5] * 13, "lf0": [0.3], "lf0_d": [0.05], "lf0_dd": [0.02]}
LPC_OUT = [("cep", 17), ("energy", 1), ("pvoice", 1), ("lf0", 1)]


def mlsa_bias():
    b = [0.0] * 22
    b[0] = 3.0                  # mcep c0: the gain
    b[13] = float(np.log(120))  # lf0
    b[16] = 0.9                 # pvoice
    b[17:22] = [0.1, 0.2, 0.3, 0.4, 0.5]
    return b


def mlsa_header(rng):
    gv = [float(v) for v in (0.01 + rng.random(13) * 0.05)]
    return {"version": 1, "srate": SRATE, "fshift": 0.005, "pos_resolution": 0.01, "energynorm": 0,
            "frameenergytgt": 0,
            "speechfeatures": [{"name": "mcep", "varscaling": 1, "varscalingbias": 0.5, "global_variance": gv},
                               {"name": "lf0", "mlpg": 1}, {"name": "pvoice"}, {"name": "bndap"}],
            "vocoder": {"type": "MLSA", "alpha": 0.42, "fftlen": 512, "bndap_midpoints": [16, 48, 96, 160, 224]}}


def lpc_header():
    return {"version": 1, "srate": SRATE, "fshift": 0.01, "pos_resolution": 0.01, "energynorm": 0,
            "frameenergytgt": 0,
            "speechfeatures": [{"name": "cep"}, {"name": "energy"}, {"name": "pvoice"}, {"name": "lf0"}],
            "vocoder": {"type": "LPCVOC"}}


LPC_VOCODER_HEADER = {"frame_size": 160, "overlap_size": 160, "cep_order": 18, "lpc_order": 16,
                      "pitch_in_idx": 36, "pitch_gain_idx": 37, "pitch_out_idx": 38, "zero_start": 18,
                      "zero_end": 36, "init_delay": 2, "init_padding": 2, "preemph": 0.85,
                      "boost_factor": 1.5, "version": 1}


class Voice:
    def __init__(self, name, kind, model, symbols, xml, header, outputs):
        self.name, self.kind, self.model, self.symbols, self.xml = name, kind, model, symbols, xml
        self.header, self.outputs = header, outputs


def make(out, tool, base=None, ref=None):
    out.mkdir(parents=True, exist_ok=True)
    usel = None
    if base and ref:
        usel = out / "usel.bin"
        run([ref, "uselvoice", base, usel])
    rng = np.random.default_rng(20261227)
    inputs, in_size = layout([("input_feature", SETUP_DIM)] + TARGETS)
    assert in_size == ACF_IN
    voices = {}
    pm, psym, pxml = prosody(rng)
    for name, kind in (("mlsa", "MLSA"), ("lpc", "LPCVOC")):
        d = out / name
        d.mkdir(exist_ok=True)
        db = out / (name + ".tpdb")
        if base:
            shutil.copyfile(base, db)
            if usel:
                run([tool, "put", db, "TPOBJ_USELVOICE:dnntest", usel])
        else:
            run([tool, "new", db, "LANGUAGE=en", "REGION=us"])
        if kind == "MLSA":
            outs, size = layout(MLSA_OUT)
            m, sym = acoustic(rng, outs, size, mlsa_bias())
            header, scalings = mlsa_header(rng), MLSA_SCALINGS
        else:
            outs, size = layout(LPC_OUT)
            bias = [0.0] * size
            bias[17], bias[18] = 1.0, 0.9
            m, sym = acoustic(rng, outs, size, bias)
            header, scalings = lpc_header(), {}
        xml = interface(2, inputs, ACF_IN, outs, size, scalings)
        put_model(tool, db, d, "dnnvce:dnnacf", m, sym, xml)
        put_text(tool, db, d, "TPOBJ_DNNHEADER:dnnvce", json.dumps(header))
        put_model(tool, db, d, "dnnpros", pm, psym, pxml)
        for setup in ("dnnfeatures", "dnnpros", "dnnacf"):
            put_text(tool, db, d, "TPOBJ_DNNFXSETUP:" + setup, SETUP)
        voice = Voice(name, kind, m, sym, xml, header, outs)
        if kind == "LPCVOC":
            fm, fsym = lpc_frame(rng)
            sm, ssym = lpc_sample(rng)
            put_model(tool, db, d, "dnnlpcvoc:frame", fm, fsym, None)
            put_model(tool, db, d, "dnnlpcvoc:sample", sm, ssym, None)
            put_text(tool, db, d, "TPOBJ_LPCVOCHEADER:dnnlpcvoc:header", json.dumps(LPC_VOCODER_HEADER))
            voice.frame, voice.sample = fm, sm
        voices[name] = voice
    voices["pros"] = pm
    # The MLSA voice without smoothing: variance scaling alone, released frame by frame.
    plain = json.loads(json.dumps(voices["mlsa"].header))
    plain["energynorm"] = 1
    for f in plain["speechfeatures"]:
        f.pop("mlpg", None)
    shutil.copyfile(out / "mlsa.tpdb", out / "mlsa_plain.tpdb")
    put_text(tool, out / "mlsa_plain.tpdb", out / "mlsa", "TPOBJ_DNNHEADER:dnnvce", json.dumps(plain))
    m = voices["mlsa"]
    voices["mlsa_plain"] = Voice("mlsa_plain", "MLSA", m.model, m.symbols, m.xml, plain, m.outputs)
    # The same without any output scaling: every variance is 1.
    shutil.copyfile(out / "mlsa_plain.tpdb", out / "mlsa_unscaled.tpdb")
    put_text(tool, out / "mlsa_unscaled.tpdb", out / "mlsa", "TPOBJ_DNNINTERFACE:dnnvce:dnnacf",
             interface(2, inputs, ACF_IN, m.outputs, sum(len(i) for i in m.outputs.values())))
    # A prosody model whose F0 target gives one value.
    shutil.copyfile(out / "mlsa.tpdb", out / "pros_one_f0.tpdb")
    put_text(tool, out / "pros_one_f0.tpdb", out / "mlsa", "TPOBJ_DNNINTERFACE:dnnpros",
             interface(0, {"input_feature": list(range(SETUP_DIM))}, SETUP_DIM,
                       {"dur_tgt": [0], "f0_tgt": [1], "nrg_tgt": [3]}, 4))
    make_damaged(out, tool, voices["mlsa"], inputs, rng)
    return voices


def make_damaged(out, tool, v, inputs, rng):
    """Voices that must be refused: each changes one object of the MLSA voice."""
    outs = v.outputs
    size = sum(len(i) for i in outs.values())
    header = json.loads(json.dumps(v.header))
    cases = {}
    # Positions past the network's output: the interface lists more variables than the tensor has.
    bad = dict(outs)
    bad["misc"] = list(range(size, size + 8))
    cases["position"] = ("xml", interface(2, inputs, ACF_IN, bad, size + 8, MLSA_SCALINGS))
    # An F0 target with one value.
    one_f0 = dict(inputs)
    one_f0["f0_tgt"] = one_f0["f0_tgt"][:1]
    cases["f0"] = ("xml", interface(2, one_f0, ACF_IN, outs, size, MLSA_SCALINGS))
    # Deltas of a smoothed feature shorter than the feature (header check), and missing.
    no_dd = {k: val for k, val in outs.items() if k != "lf0_dd"}
    cases["deltas"] = ("xml", interface(2, inputs, ACF_IN, no_dd, size, MLSA_SCALINGS))
    # MLSA without band aperiodicities.
    no_bndap = {k: val for k, val in outs.items() if k != "bndap"}
    cases["bndap"] = ("xml", interface(2, inputs, ACF_IN, no_bndap, size, MLSA_SCALINGS))
    # A header of a zero frame shift, and a header that is not a voice header.
    h = dict(header)
    h["fshift"] = 0
    cases["fshift"] = ("header", json.dumps(h))
    cases["header"] = ("header", "not a header")
    # An unknown vocoder key in a legacy header.
    cases["legacy"] = ("header", "srate:16000\nfshift:0.005\nnosuchkey:1\n\n")
    # Global variances of the wrong length.
    h = json.loads(json.dumps(header))
    h["speechfeatures"][0]["global_variance"] = [0.1] * 12
    cases["gv"] = ("header", json.dumps(h))
    d = out / "damaged"
    d.mkdir(exist_ok=True)
    for name, (what, text) in cases.items():
        db = out / ("bad_%s.tpdb" % name)
        shutil.copyfile(out / "mlsa.tpdb", db)
        f = d / (name + ".txt")
        f.write_text(text)
        obj = "TPOBJ_DNNINTERFACE:dnnvce:dnnacf" if what == "xml" else "TPOBJ_DNNHEADER:dnnvce"
        run([tool, "put", db, obj, f])
    # No acoustic network at all.
    db = out / "bad_network.tpdb"
    shutil.copyfile(out / "mlsa.tpdb", db)
    run([tool, "remove", db, "TPOBJ_QNDRDNNSYMBOLS:dnnvce:dnnacf"])


# ---- checks ---------------------------------------------------------------------------------

def read_f64(p):
    return np.frombuffer(Path(p).read_bytes(), dtype="<f8")


class Checks:
    def __init__(self):
        self.passed, self.failed = 0, 0

    def ok(self, name, err=None):
        if err:
            self.failed += 1
            print("FAIL %s: %s" % (name, err))
        else:
            self.passed += 1
            print("ok   %s" % name)


def bits_equal(got, want):
    got, want = np.asarray(got, dtype=f32).ravel(), np.asarray(want, dtype=f32).ravel()
    if got.size != want.size:
        return "%d values, expected %d" % (got.size, want.size)
    bad = np.nonzero(got.view(np.int32) != want.view(np.int32))[0]
    if bad.size:
        k = bad[0]
        return "value %d is %r, numpy %r (%d of %d differ)" % (k, got[k], want[k], bad.size, got.size)
    return None


def check_forward(c, work, ref, db, name, model, columns, rng):
    x = rng.standard_normal((12, columns))
    (work / "fwd_in.f64").write_bytes(x.astype("<f8").tobytes())
    run([ref, "forward", db, name, work / "fwd_in.f64", columns, work / "fwd_out.f32"])
    got = np.frombuffer((work / "fwd_out.f32").read_bytes(), dtype=f32)
    c.ok("forward %s" % name, bits_equal(got, model.simulate(x)))


def mlpg_reference(means, variances):
    """W'PW c = W'P m for one column with the padded frames of the engine, by solveh_banded."""
    T = means.shape[0]
    N = T + 2
    mu = np.zeros((N, 3))
    mu[1:T + 1] = means
    mu[0] = mu[1]
    prec = np.full((N, 3), 1e-9)
    with np.errstate(divide="ignore"):
        prec[1:T + 1] = np.where(variances > 1e-9, 1.0 / variances, 1e9)
    windows = [(0.0, 1.0, 0.0), (-0.5, 0.0, 0.5), (1.0, -2.0, 1.0)]
    W = np.zeros((3 * N, N))
    for t in range(N):
        for k, w in enumerate(windows):
            for j, wj in zip((-1, 0, 1), w):
                if 0 <= t + j < N:
                    W[3 * t + k, t + j] = wj
    P = np.diag(prec.ravel())
    R = W.T @ P @ W
    r = W.T @ P @ mu.ravel()
    ab = np.zeros((3, N))
    for d in range(3):
        ab[2 - d, d:] = np.diag(R, d)
    return solveh_banded(ab, r)[1:T + 1]


def check_mlpg(c, work, ref, rng):
    for T, D in ((1, 2), (7, 3), (40, 4)):
        m = [rng.standard_normal((T, D)) for _ in range(3)]
        v = [rng.random((T, D)) * 2 + 0.01 for _ in range(3)]
        # The first and last frames pinned as the driver pins them: a variance of exactly 1e-9
        # counts as exact (precision 1e9).
        v[0][0], v[0][-1] = 1e-9, 1e-9
        blob = np.concatenate([[T, D]] + [a.ravel() for a in m + v]).astype("<f8")
        (work / "mlpg_in.f64").write_bytes(blob.tobytes())
        run([ref, "mlpg", work / "mlpg_in.f64", work / "mlpg_out.f64"])
        got = read_f64(work / "mlpg_out.f64").reshape(T, D)
        want = np.stack([mlpg_reference(np.stack([m[k][:, d] for k in range(3)], 1),
                                        np.stack([v[k][:, d] for k in range(3)], 1)) for d in range(D)], 1)
        err = None if np.allclose(got, want, rtol=1e-9, atol=0) else "max rel %g" % np.max(np.abs(got - want) / np.abs(want))
        c.ok("mlpg T=%d D=%d" % (T, D), err)


def round_half_away(x):
    return np.floor(x + 0.5) if x >= 0 else -np.floor(-x + 0.5)


def quantised(j, frames, q=0.01):
    x = j / frames
    x = round_half_away(x / q) * q
    scale = 10.0 ** int(-np.floor(np.log10(q)))
    return round_half_away(x * scale) / scale


def expected_frames(dur, fshift, longest=60.0):
    rate = 1.0 / fshift
    f = int(round_half_away(dur * rate))
    return max(1, min(f, int(longest * rate)))


def simulate_driver(v, phones, n, fshift):
    """Frame input of the driver from the phone rows, as numpy sees it."""
    dur_col = 2 + SETUP_DIM  # after input_feature and f0_tgt
    rows = []
    counts = [expected_frames(phones[r, dur_col], fshift) for r in range(n + 2)]
    for r in range(n + 2):
        for j in range(counts[r]):
            row = phones[r].copy()
            x = quantised(j, counts[r])
            row[ACF_IN - 2], row[ACF_IN - 1] = x, 1.0 - x
            rows.append(row)
    return np.array(rows), counts


def variance_scaled(p, gv, bias, first, upto):
    mean = p[first:upto + 1].mean(0)
    dev = np.sqrt(p[first:upto + 1].var(0, ddof=1))
    s = np.sqrt(gv)
    delta = (mean - p) * (s - dev) * bias / dev
    delta = np.minimum(np.maximum(delta, -0.5 * s), 0.5 * s)
    return p - delta


def check_speak(c, work, ref, v, rng, label, n, pauses, pipe, overrides=()):
    d = work / ("speak_" + label)
    d.mkdir(parents=True, exist_ok=True)
    fshift = v.header["fshift"]
    phones = np.zeros((n + 2, ACF_IN))
    phones[:, :SETUP_DIM] = (rng.random((n + 2, SETUP_DIM)) > 0.5).astype(float)
    prosody = [(120 + 10 * rng.random(), 110 + 10 * rng.random(), 0.03 + 0.1 * rng.random(), 5.0) for _ in range(n)]
    spec = "%d %r %r %d\n" % (n, pauses[0], pauses[1], pipe)
    spec += "".join("%r %r %r %r\n" % p for p in prosody) + "".join(o + "\n" for o in overrides)
    (d / "spec.txt").write_text(spec)
    (d / "spec.txt.f64").write_bytes(phones.astype("<f8").tobytes())
    run([ref, "speak", work / (v.name + ".tpdb"), d / "spec.txt", d])
    info = json.loads((d / "info.json").read_text())
    errs = []
    # The phone rows as the driver filled them: prosody, pauses of 0.1 s.
    f0c, durc, nrgc = SETUP_DIM, SETUP_DIM + 2, SETUP_DIM + 3
    for p, (a, b, dur, e) in enumerate(prosody):
        phones[p + 1, f0c:f0c + 2] = np.float32([a, b])
        phones[p + 1, durc], phones[p + 1, nrgc] = f32(dur), f32(e)
    phones[0, f0c:f0c + 2], phones[0, nrgc] = phones[1, f0c:f0c + 2], phones[1, nrgc]
    phones[n + 1, f0c:f0c + 2], phones[n + 1, nrgc] = phones[n, f0c:f0c + 2], phones[n, nrgc]
    phones[0, durc] = phones[n + 1, durc] = 0.1
    frames_in, counts = simulate_driver(v, phones, n, fshift)
    got_in = read_f64(d / "frame_input.f64").reshape(-1, ACF_IN)
    if got_in.shape != frames_in.shape or not np.array_equal(got_in, frames_in):
        errs.append("frame input differs")
    # The network after its priming steps on the first frame.
    hist = 2
    primed = np.concatenate([np.repeat(frames_in[:1], hist, 0), frames_in])
    want_out = v.model.simulate(primed).reshape(len(primed), -1)[hist:]
    got_out = read_f64(d / "network_output.f64").reshape(want_out.shape[0], -1)
    err = bits_equal(got_out, want_out)
    if err:
        errs.append("network output: " + err)
    resampled = any(o.startswith(("durvoc", "forcedur")) for o in overrides)
    T = info["frames"]
    if not resampled:
        if T != sum(counts):
            errs.append("frames %d, expected %d" % (T, sum(counts)))
        for name, idx in v.outputs.items():
            code = {"mcep": 7, "cep": 8, "pvoice": 11, "lf0": 12, "bndap": 13, "energy": 15}.get(name)
            if code is None:
                continue
            got = read_f64(d / ("params_%d.f64" % code)).reshape(T, -1)
            want = want_out[:, idx].astype(np.float64)
            feature = next((f for f in v.header["speechfeatures"] if f["name"] == name), {})
            if feature.get("mlpg"):
                var = np.array([MLSA_SCALINGS[name + s][0] ** 2 for s in ("", "_d", "_dd")])
                means = np.stack([want_out[:, v.outputs[name + s][0]] for s in ("", "_d", "_dd")], 1).astype(np.float64)
                variances = np.tile(var, (T, 1))
                variances[0] = variances[T - 1] = 1e-9
                want = mlpg_reference(means, variances)[:, None]
                if not np.allclose(got, want, rtol=1e-9, atol=1e-12):
                    errs.append("%s smoothing differs from solveh_banded by %g" % (name, np.max(np.abs(got - want))))
                continue
            if feature.get("varscaling"):
                first = info["start"][1]
                w = pipe // info["frame_samples"] if pipe else 0
                if pipe and w <= 99:
                    w = max(w, int(T * 0.4))
                upto = T - 1
                # A voice that smooths releases nothing before the whole utterance is predicted.
                smoothing = any(f.get("mlpg") for f in v.header["speechfeatures"])
                if w and not smoothing:
                    upto = next((u for u in range(T) if u - first - 1 > w), T - 1)
                want = variance_scaled(want, np.array(feature["global_variance"]), feature["varscalingbias"], first, min(upto, T - 1))
                if not np.allclose(got, want, rtol=1e-12, atol=1e-12):
                    errs.append("%s scaling differs by %g" % (name, np.max(np.abs(got - want))))
                continue
            if not np.array_equal(got, want):
                errs.append("%s parameters differ" % name)
    # Timings: the audio is as long as the driver says, and each phone starts where its frames do.
    L = info["frame_samples"]
    samples = read_f64(d / "samples.f64")
    # Pauses shorter than 1 ms are raised to 1 ms.
    pauses = tuple(max(p, 0.001) for p in pauses)
    expected = int((pauses[0] + pauses[1]) * SRATE + 2.0) + T * L - int(L * (0.2 / fshift))
    if info["expected"] != expected or samples.size != expected:
        errs.append("%d samples, driver expects %d, timings give %d" % (samples.size, info["expected"], expected))
    cnt = info["counts"]
    first = [int(SRATE * pauses[0] + 0.5) + L * sum(cnt[1:p + 1]) for p in range(n + 1)] + [expected]
    if info["first_sample"] != first:
        errs.append("first samples %s, expected %s" % (info["first_sample"], first))
    if info["first_sample"][n + 1] > samples.size:
        errs.append("the trailing pause starts past the audio")
    if sum(cnt) != T:
        errs.append("frame counts do not sum to the frames")
    for p in range(n):
        if abs(info["durations"][p + 1] - cnt[p + 1] * fshift) > 1e-6:
            errs.append("duration of phone %d" % p)
    lead = int(SRATE * pauses[0]) - int(cnt[0] * fshift * SRATE)
    if lead > 0 and np.any(samples[:lead] != 0):
        errs.append("the leading pause is not silent")
    if n and not np.any(samples[first[0]:first[n]] != 0):
        errs.append("no audio in the phones")
    if info["progress"] != 7 or info["ready"] != n:
        errs.append("progress %d, ready %d" % (info["progress"], info["ready"]))
    if not info["events"] or info["events"][-1][1] != expected:
        errs.append("last vocoder callback saw %s" % (info["events"][-1:],))
    # The LPC vocoder makes samples frame by frame: audio leaves the driver while the network still
    # predicts (the scaler's window, then one vocoder call per released frame).
    if v.kind == "LPCVOC" and pipe:
        early = [e for e in info["events"] if e[1] < expected]
        if len(early) < 2 or early[0][2] >= T - 1:
            errs.append("no audio before the end: %s" % info["events"][:3])
    if resampled:
        m = info["resampling"]
        for p in range(n):
            a, b = info["net_start"][p + 1], info["net_start"][p + 2]
            if sum(m[a:b]) != cnt[p + 1] or min(m[a:b]) < 0:
                errs.append("resampling of phone %d sums to %d for %d frames" % (p, sum(m[a:b]), cnt[p + 1]))
    c.ok("speak %s" % label, "; ".join(errs) if errs else None)
    return info


def check(work, tool, ref, rtool):
    work.mkdir(parents=True, exist_ok=True)
    dn.RCP = dn.Rcp(ref)
    c = Checks()
    try:
        voices = make(work, tool)
        rng = np.random.default_rng(5)
        for v in (voices["mlsa"], voices["lpc"]):
            db = work / (v.name + ".tpdb")
            check_forward(c, work, rtool, db, "dnnvce:dnnacf", v.model, ACF_IN, rng)
        check_forward(c, work, rtool, work / "mlsa.tpdb", "dnnpros", voices["pros"], SETUP_DIM, rng)
        check_forward(c, work, rtool, work / "lpc.tpdb", "dnnlpcvoc:frame", voices["lpc"].frame, 39, rng)
        check_forward(c, work, rtool, work / "lpc.tpdb", "dnnlpcvoc:sample", voices["lpc"].sample, 3, rng)
        check_mlpg(c, work, rtool, rng)
        mlsa = voices["mlsa"]
        check_speak(c, work, rtool, mlsa, rng, "pipelined", 12, (0.3, 0.2), 3200)
        check_speak(c, work, rtool, mlsa, rng, "whole", 5, (0.05, 0.0), 0)
        check_speak(c, work, rtool, mlsa, rng, "no_phones", 0, (0.1, 0.1), 3200)
        plain = voices["mlsa_plain"]
        check_speak(c, work, rtool, plain, rng, "plain_pipelined", 30, (0.2, 0.1), 3200)
        check_speak(c, work, rtool, plain, rng, "plain_whole", 8, (0.2, 0.1), 0)
        check_speak(c, work, rtool, voices["lpc"], rng, "lpc", 12, (0.1, 0.05), 3200)
        check_speak(c, work, rtool, mlsa, rng, "resampled", 6, (0.1, 0.1), 3200,
                    ["durvoc 1 0.5", "durvoc 2 2.0", "forcedur 4 0.3", "forcedur 40 0.5", "contour 3 100 0 200",
                     "f0voc 2 0.5 2.0"])
        for name in sorted(p.name for p in work.glob("bad_*.tpdb")):
            r = subprocess.run([str(rtool), "load", str(work / name)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            c.ok("refused %s" % name, None if r.returncode == 1 else "exit %d" % r.returncode)
        for name in ("mlsa.tpdb", "mlsa_plain.tpdb", "lpc.tpdb"):
            r = subprocess.run([str(rtool), "load", str(work / name)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            c.ok("loads %s" % name, None if r.returncode == 0 else r.stderr.decode())
    finally:
        dn.RCP.close()
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "make":
        make(Path(argv[2]), argv[3], argv[4] if len(argv) > 4 else None, argv[5] if len(argv) > 5 else None)
        return 0
    if len(argv) == 6 and argv[1] == "check":
        return check(Path(argv[2]), argv[3], argv[4], argv[5])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
