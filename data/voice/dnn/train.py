#!/usr/bin/python3
"""Trains the DNN voice's two networks and exports them as the engine loads them.

usage: train.py --features DIR --acoustic DIR --recordings DIR --out DIR [--threads N] [--seed S]
                [--epochs-prosody N] [--epochs-acoustic N]

Inputs (made in the build, see CMakeLists.txt here): DIR/features from `qn_dnnvoice features`
(each phrase's input matrix as our feature manager fills it, and the recorded prosody of its
phones), DIR/acoustic from analyse.py (the acoustic targets frame by frame) and the recordings'
manifests (the phones' sample times).

The networks are plain stacks of dense layers (ReLU hidden layers, a linear output), which the
runtime computes exactly as numpy does:
- prosody "dnnpros": one row per phone, the set-up's inputs, out the phone's duration (s), the F0
  of its two halves (Hz) and its log energy, as the voice builder measures them;
- acoustic "dnnvce:dnnacf": one row per 5 ms frame, the phone row's set-up inputs, then its F0
  targets, duration and log energy, then the frame's place in the phone (from its start and from
  its end, quantised to the header's 0.01, the frames of a phone being round(duration / 5 ms));
  out the frame's mel-cepstrum (order 24, alpha 0.42), log F0 with its deltas, voicing and band
  aperiodicity. The edge rows of a phrase (the pauses) get the recording's pause frames next to
  the phrase where it pauses there.
The inputs' and outputs' normalisation is folded into the first and last layers, so the exported
networks take and give the engine's own units. The output scalings of the acoustic network are
the training's residual deviations (the variances of parameter generation); the header's global
variances of the mel-cepstrum are the mean per-sentence variances of the recordings.

Written into OUT: for each network NAME.json (symbols), NAME.params (the stored parameter table),
NAME.xml (interface), NAME.npz (the same weights in float32, for the tests' numpy forward pass);
header.json (the DNN header); models.tsv (the objects for `qn_dnnvoice voice --models`);
training.txt (the losses, with a held-out set's beside them when --valid names one). Seeded: torch,
numpy and the batch order start from --seed.
"""
import argparse
import json
import os
import sys
import time
from pathlib import Path

# The thread count binds the math libraries too (they read it when loaded): --threads N.
_THREADS = sys.argv[sys.argv.index("--threads") + 1] if "--threads" in sys.argv[:-1] else "2"
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = _THREADS

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent.parent / "tests" / "ref"))
import dict_ref  # noqa: E402  the stored form of the parameter tables
import dnn_voice  # noqa: E402  the interface description and collection layout of the test voices

SHIFT = 80
RATE = 16000
FSHIFT = 0.005
POS_Q = 0.01
EDGE_FRAMES = 20          # the engine gives a phrase's edge rows 0.1 s
MIDPOINTS = [16, 48, 96, 160, 224, 256]
TARGETS = [("f0_tgt", 2), ("dur_tgt", 1), ("nrg_tgt", 1), ("pos_from_phn_start", 1), ("pos_from_phn_end", 1)]
OUTPUTS = [("mcep", 25), ("lf0", 1), ("lf0_d", 1), ("lf0_dd", 1), ("pvoice", 1), ("bndap", 6)]
PROS_OUT = {"dur_tgt": [0], "f0_tgt": [1, 2], "nrg_tgt": [3]}
ACF_HIDDEN = [256, 256, 256]
PROS_HIDDEN = [128, 128]


def round_half_away(x):
    return np.where(x >= 0, np.floor(x + 0.5), -np.floor(-x + 0.5))


def positions(count):
    """The engine's frame positions of a phone of count frames."""
    x = round_half_away((np.arange(count) / count) / POS_Q) * POS_Q
    x = round_half_away(x * 100.0) / 100.0
    return x


def deltas(x):
    p = np.concatenate([x[:1], x, x[-1:]])
    return 0.5 * (p[2:] - p[:-2]), p[2:] - 2.0 * p[1:-1] + p[:-2]


def read_index(d):
    out = []
    for line in (Path(d) / "index.tsv").read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            ident, _, _, manifest = line.split("\t")
            out.append((ident, Path(d) / manifest))
    return out


def load_set(features, recordings, dim):
    """Phone rows (prosody data) and frames (acoustic data) of every sentence of a set."""
    rows, pros_y = [], []            # one per phone
    frame_row, frame_extra, frame_edge = [], [], []
    sentences = []
    for ident, manifest in read_index(recordings):
        fj = Path(features) / (ident + ".json")
        if not fj.exists():
            continue
        info = json.loads(fj.read_text())
        m = json.loads(manifest.read_text())
        mat = np.fromfile(Path(features) / (ident + ".f32"), dtype="<f4").reshape(-1, dim)
        phones = m["phones"]
        at_row = 0
        sent = {"id": ident, "phrases": []}
        for ph in info["phrases"]:
            n = len(ph["phones"])
            base = len(rows)
            prow = mat[at_row:at_row + ph["rows"]]
            for r in range(ph["rows"]):
                rows.append(prow[r])
            at_row += ph["rows"]
            pros = np.stack([ph["dur"], ph["f0h1"], ph["f0h2"], ph["lognrg"]], axis=1)
            pros_y.extend(pros)
            phrase = {"row0": base, "n": n, "frames": []}

            def add(row, f1, f2, dur, e, frames, pos):
                for f, x in zip(frames, pos):
                    frame_row.append(base + row)
                    frame_edge.append(row == 0 or row == n + 1)
                    frame_extra.append((f1, f2, dur, e, x, 1.0 - x))
                    phrase["frames"].append(f)
            for p in range(n):
                k = ph["at"][p]
                a, b = phones[k]["start_sample"] // SHIFT, phones[k]["end_sample"] // SHIFT
                count = int(round_half_away(ph["dur"][p] / FSHIFT))
                if b - a != count or count < 1:
                    raise ValueError("%s: phone %d has %d frames for %.3f s" % (ident, k, b - a, ph["dur"][p]))
                add(p + 1, ph["f0h1"][p], ph["f0h2"][p], ph["dur"][p], ph["lognrg"][p], range(a, b), positions(count))
            pos = positions(EDGE_FRAMES)
            if ph["pause_before"] >= 0:
                k = ph["pause_before"]
                a, b = phones[k]["start_sample"] // SHIFT, phones[k]["end_sample"] // SHIFT
                take = min(EDGE_FRAMES, b - a)
                add(0, ph["f0h1"][0], ph["f0h2"][0], 0.1, ph["lognrg"][0], range(b - take, b), pos[EDGE_FRAMES - take:])
            if ph["pause_after"] >= 0:
                k = ph["pause_after"]
                a, b = phones[k]["start_sample"] // SHIFT, phones[k]["end_sample"] // SHIFT
                take = min(EDGE_FRAMES, b - a)
                add(n + 1, ph["f0h1"][-1], ph["f0h2"][-1], 0.1, ph["lognrg"][-1], range(a, a + take), pos[:take])
            sent["phrases"].append(phrase)
        sentences.append(sent)
    rows = np.asarray(rows, dtype=np.float32)
    pros_idx = []
    for s in sentences:
        for ph in s["phrases"]:
            pros_idx.extend(range(ph["row0"] + 1, ph["row0"] + 1 + ph["n"]))
    return {"rows": rows, "pros_idx": np.asarray(pros_idx), "pros_y": np.asarray(pros_y, dtype=np.float32),
            "frame_row": np.asarray(frame_row), "frame_extra": np.asarray(frame_extra, dtype=np.float32),
            "frame_edge": np.asarray(frame_edge, dtype=bool),
            "sentences": sentences}


def frame_targets(data, acoustic):
    """The acoustic targets of every frame, in the order load_set listed them."""
    out = []
    for s in data["sentences"]:
        z = np.load(Path(acoustic) / (s["id"] + ".npz"))
        lf0 = z["lf0"].astype(np.float64)
        d1, d2 = deltas(lf0)
        y = np.concatenate([z["mcep"], lf0[:, None], d1[:, None], d2[:, None], z["vuv"][:, None], z["bndap"]],
                           axis=1).astype(np.float32)
        for ph in s["phrases"]:
            out.append(y[np.asarray(ph["frames"], dtype=np.int64)])
    return np.concatenate(out)


class MLP(torch.nn.Module):
    def __init__(self, i, hidden, o):
        super().__init__()
        sizes = [i] + hidden
        self.hidden = torch.nn.ModuleList(torch.nn.Linear(a, b) for a, b in zip(sizes[:-1], sizes[1:]))
        self.out = torch.nn.Linear(sizes[-1], o)

    def forward(self, x):
        for h in self.hidden:
            x = torch.relu(h(x))
        return self.out(x)


def stats(x):
    mean = x.mean(0)
    sd = x.std(0)
    sd[sd < 1e-6] = 1.0
    return mean.astype(np.float64), sd.astype(np.float64)


def train(net, get_batch, n, epochs, batch, lr, log, label, valid=None, decay=0.0):
    opt = torch.optim.AdamW(net.parameters(), lr=lr, weight_decay=decay)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, T_max=epochs * ((n + batch - 1) // batch))
    g = torch.Generator().manual_seed(1)
    for epoch in range(epochs):
        perm = torch.randperm(n, generator=g)
        total, t0 = 0.0, time.time()
        for k in range(0, n, batch):
            x, y = get_batch(perm[k:k + batch])
            loss = ((net(x) - y) ** 2).mean()
            opt.zero_grad()
            loss.backward()
            opt.step()
            sched.step()
            total += float(loss) * len(y)
        line = "%s epoch %d loss %.4f" % (label, epoch + 1, total / n)
        if valid is not None:
            with torch.no_grad():
                x, y = valid
                line += " held-out %.4f" % float(((net(x) - y) ** 2).mean())
        line += " (%.1f s)" % (time.time() - t0)
        print(line, flush=True)
        log.append(line)


def export(net, in_mean, in_sd, out_mean, out_sd):
    """The layers' weights (in x out) and biases in the engine's units, float64."""
    layers = [(l.weight.detach().double().numpy().T.copy(), l.bias.detach().double().numpy().copy())
              for l in list(net.hidden) + [net.out]]
    w, b = layers[0]
    # (x - mean) / sd . W + b = x . (W / sd) + (b - (mean / sd) . W)
    layers[0] = (w / in_sd[:, None], b - (in_mean / in_sd) @ w)
    w, b = layers[-1]
    layers[-1] = (w * out_sd[None, :], b * out_sd + out_mean)
    return layers


def write_network(out, stem, layers, inp, outp, xml):
    """Symbols, parameter table, interface and npz of a dense stack."""
    state, desc, params, arrays = [], [], {}, {}
    sizes = [layers[0][0].shape[0]] + [w.shape[1] for w, _ in layers]
    names = [inp] + ["h%d" % k for k in range(1, len(layers))] + [outp]
    for name, size in zip(names, sizes):
        state.append({"name": name, "size": int(size), "offset": -1})
    for k, (w, b) in enumerate(layers):
        lname = "l%d" % k
        params[lname + "_w"] = w.ravel()
        params[lname + "_b"] = b
        arrays[lname + "_w"] = w.astype(np.float32)
        arrays[lname + "_b"] = b.astype(np.float32)
        props = [{"input": names[k]}, {"output": names[k + 1]}, {"weights": lname + "_w"}, {"biases": lname + "_b"}]
        if k + 1 < len(layers):
            props.append({"activation": "relu"})
        desc.append({"name": lname, "type": "dense", "properties": props})
    symbols = {"symbol_version": 1, "state": state, "layers": desc, "input": inp, "output": outp}
    (out / (stem + ".json")).write_text(json.dumps(symbols, indent=1) + "\n")
    pairs = [(k.encode(), [float(v) for v in vals]) for k, vals in params.items()]
    (out / (stem + ".params")).write_bytes(dict_ref.named_arrays(pairs, 64))
    (out / (stem + ".xml")).write_text(xml + "\n")
    np.savez(out / (stem + ".npz"), **arrays)


def interface(inputs, in_size, outputs, out_size, scalings=None):
    """The interface of a dense stack (no history), written as the test voices' are."""
    return dnn_voice.interface(0, inputs, in_size, outputs, out_size, scalings, arch='arch="dense" batch_size="1"')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", required=True)
    ap.add_argument("--acoustic", required=True)
    ap.add_argument("--recordings", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--valid", nargs=3, metavar=("FEATURES", "ACOUSTIC", "RECORDINGS"),
                    help="a held-out set whose losses are printed beside the training's")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--seed", type=int, default=20261227)
    ap.add_argument("--epochs-prosody", type=int, default=10)
    ap.add_argument("--epochs-acoustic", type=int, default=16)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    np.random.seed(a.seed)
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    dim = len((Path(a.features) / "columns.txt").read_text().split())
    t0 = time.time()
    data = load_set(a.features, a.recordings, dim)
    fy = frame_targets(data, a.acoustic)
    print("%d sentences, %d phones, %d frames, %d columns (%.1f s)" % (
        len(data["sentences"]), len(data["pros_idx"]), len(fy), dim, time.time() - t0), flush=True)
    log = []

    # Prosody.
    px = data["rows"][data["pros_idx"]]
    py = data["pros_y"]
    pin_m, pin_s = stats(px)
    pout_m, pout_s = stats(py)
    tpx = torch.from_numpy(((px - pin_m) / pin_s).astype(np.float32))
    tpy = torch.from_numpy(((py - pout_m) / pout_s).astype(np.float32))
    pnet = MLP(dim, PROS_HIDDEN, 4)
    vp = va = None
    if a.valid:
        vd = load_set(a.valid[0], a.valid[2], dim)
        vfy = frame_targets(vd, a.valid[1])
        vp = (torch.from_numpy(((vd["rows"][vd["pros_idx"]] - pin_m) / pin_s).astype(np.float32)),
              torch.from_numpy(((vd["pros_y"] - pout_m) / pout_s).astype(np.float32)))
    train(pnet, lambda i: (tpx[i], tpy[i]), len(py), a.epochs_prosody, 64, 1e-3, log, "prosody", vp, 0.05)

    # Acoustic: frames are built batch by batch from the phone rows.
    fx_extra = data["frame_extra"]
    frow = data["frame_row"]
    rows = data["rows"]
    acf_in = dim + fx_extra.shape[1]
    sample = np.concatenate([rows[frow[::7]], fx_extra[::7]], axis=1)
    ain_m, ain_s = stats(sample)
    aout_m, aout_s = stats(fy)
    trows = torch.from_numpy(((rows - ain_m[:dim]) / ain_s[:dim]).astype(np.float32))
    textra = torch.from_numpy(((fx_extra - ain_m[dim:]) / ain_s[dim:]).astype(np.float32))
    tfrow = torch.from_numpy(frow)
    tfy = torch.from_numpy(((fy - aout_m) / aout_s).astype(np.float32))
    if a.valid:
        vx = np.concatenate([vd["rows"][vd["frame_row"]], vd["frame_extra"]], axis=1)
        va = (torch.from_numpy(((vx - ain_m) / ain_s).astype(np.float32)),
              torch.from_numpy(((vfy - aout_m) / aout_s).astype(np.float32)))
    anet = MLP(acf_in, ACF_HIDDEN, fy.shape[1])
    train(anet, lambda i: (torch.cat([trows[tfrow[i]], textra[i]], 1), tfy[i]), len(fy), a.epochs_acoustic, 256,
          1e-3, log, "acoustic", va)

    # Residual deviations of the acoustic outputs (the variances of parameter generation).
    with torch.no_grad():
        res = []
        for k in range(0, len(fy), 8192):
            i = torch.arange(k, min(k + 8192, len(fy)))
            res.append((anet(torch.cat([trows[tfrow[i]], textra[i]], 1)) - tfy[i]).numpy())
        res = np.concatenate(res) * aout_s
    rmse = np.sqrt((res ** 2).mean(0))

    # Export.
    outs, size = dnn_voice.layout(OUTPUTS)
    scal = {k: [float(rmse[i]) for i in idx] for k, idx in outs.items() if k in ("mcep", "lf0", "lf0_d", "lf0_dd")}
    inputs, in_size = dnn_voice.layout([("input_feature", dim)] + TARGETS)
    write_network(out, "dnnacf", export(anet, ain_m, ain_s, aout_m, aout_s), "x", "y",
                  interface(inputs, in_size, outs, size, scal))
    write_network(out, "dnnpros", export(pnet, pin_m, pin_s, pout_m, pout_s), "x", "y",
                  interface({"input_feature": list(range(dim))}, dim, PROS_OUT, 4))
    # Global variances: the mean over sentences of each coefficient's variance in the sentence.
    gv = []
    for s in data["sentences"]:
        z = np.load(Path(a.acoustic) / (s["id"] + ".npz"))
        frames = np.concatenate([np.asarray(ph["frames"], dtype=np.int64) for ph in s["phrases"]])
        gv.append(z["mcep"][frames].astype(np.float64).var(0))
    gv = np.mean(gv, axis=0)
    header = {"version": 1, "srate": RATE, "fshift": FSHIFT, "pos_resolution": POS_Q, "energynorm": 0,
              "frameenergytgt": 0,
              "speechfeatures": [{"name": "mcep", "varscaling": 1, "varscalingbias": 0.5,
                                  "global_variance": [float("%.6g" % v) for v in gv]},
                                 {"name": "lf0", "mlpg": 1}, {"name": "pvoice"}, {"name": "bndap"}],
              "vocoder": {"type": "MLSA", "alpha": 0.42, "fftlen": 512, "bndap_midpoints": MIDPOINTS}}
    (out / "header.json").write_text(json.dumps(header, indent=1) + "\n")
    (out / "models.tsv").write_text(
        "# The trained networks and the DNN header, as the voice file holds them.\n"
        "TPOBJ_DNNHEADER:dnnvce\theader.json\n"
        "TPOBJ_QNDRDNNSYMBOLS:dnnvce:dnnacf\tdnnacf.json\n"
        "TPOBJ_STR2DBLARRAY:dnnvce:dnnacf:params\tdnnacf.params\n"
        "TPOBJ_DNNINTERFACE:dnnvce:dnnacf\tdnnacf.xml\n"
        "TPOBJ_QNDRDNNSYMBOLS:dnnpros\tdnnpros.json\n"
        "TPOBJ_STR2DBLARRAY:dnnpros:params\tdnnpros.params\n"
        "TPOBJ_DNNINTERFACE:dnnpros\tdnnpros.xml\n")
    log.append("acoustic residual deviation: " + " ".join("%.3f" % v for v in rmse))
    log.append("training %.0f s, %d threads, seed %d" % (time.time() - t0, a.threads, a.seed))
    (out / "training.txt").write_text("\n".join(log) + "\n")
    print(log[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
