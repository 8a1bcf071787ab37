"""The sequence-to-sequence network of our neural text models, in PyTorch for training, and its
export into the objects the runtime reads (the encoder-decoder description and its parameter
tables). Used by lts_train.py and diacritics_train.py.

Symbols: id 0 is no symbol (unknown input, padding), 1 the start token, 2 the stop token.

The network, per step of the runtime:
  encoder: embedding(symbol) -> GRU 1 -> GRU 2, and a copy of GRU 2's state; its state for the
           attention is [h1, h2, copy of h2] (3H).
  decoder: its state [d1, d2, c] (3H) starts as the encoder's; c, the summary of the input, is
           never changed, so every step sees it. embedding(previous symbol) and c -> GRU 1 (d1)
           -> GRU 2 (d2) -> dense -> argmax, the next symbol.
The GRUs are PyTorch's (the reset gate applied after the recurrent product), which the runtime's
"gru" layer computes with "reset_after"; tanh and sigmoid are the exact ones ("true_tanh",
"true_sigmoid") so that the runtime applies the functions that were trained.
"""
import os
import struct
import time

# OpenBLAS would start threads of its own beside PyTorch's pool.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import torch
import torch.nn as nn

START, STOP = 1, 2


def options(argv, defaults, positional):
    """The integer options of defaults ("--name": value) taken out of argv[1:], and the
    positional arguments left; None when there are not exactly that many of those."""
    args = argv[1:]
    opts = dict(defaults)
    for k in list(opts):
        if k in args:
            i = args.index(k)
            opts[k] = int(args[i + 1])
            del args[i:i + 2]
    return (opts, args) if len(args) == positional else None


def setup(threads, seed, outdir):
    """Pins the thread count and seeds every generator, so that a run can be repeated; returns
    the logger that prints a line and keeps it in OUTDIR/train.log."""
    import random
    torch.set_num_threads(threads)
    torch.set_num_interop_threads(1)
    random.seed(seed)
    torch.manual_seed(seed)
    log = open(outdir / "train.log", "w", encoding="utf-8")

    def say(text):
        print(text, flush=True)
        log.write(text + "\n")
        log.flush()
    return say


class Seq2Seq(nn.Module):
    def __init__(self, vin, vout, e, h, dropout):
        super().__init__()
        self.e, self.h = e, h
        self.cemb = nn.Embedding(vin, e)
        self.enc = nn.GRU(e, h, num_layers=2, batch_first=True, dropout=dropout)
        self.pemb = nn.Embedding(vout, e)
        self.dec1 = nn.GRU(e + h, h, batch_first=True)
        self.dec2 = nn.GRU(h, h, batch_first=True)
        self.drop = nn.Dropout(dropout)
        self.out = nn.Linear(h, vout)

    def encode(self, x):
        _, hn = self.enc(self.cemb(x))
        return hn  # (2, B, H)

    def forward(self, x, y_in):
        hn = self.encode(x)
        c = hn[1]
        t = y_in.shape[1]
        inp = torch.cat([self.pemb(y_in), c.unsqueeze(1).expand(-1, t, -1)], dim=2)
        d1, _ = self.dec1(inp, hn[0:1].contiguous())
        d2, _ = self.dec2(self.drop(d1), hn[1:2].contiguous())
        return self.out(self.drop(d2))

    @torch.no_grad()
    def greedy(self, x, max_length):
        hn = self.encode(x)
        c = hn[1]
        h1, h2 = hn[0:1].contiguous(), hn[1:2].contiguous()
        b = x.shape[0]
        tok = torch.full((b, 1), START, dtype=torch.long)
        outs = []
        done = torch.zeros(b, dtype=torch.bool)
        for _ in range(max_length):
            inp = torch.cat([self.pemb(tok), c.unsqueeze(1)], dim=2)
            d1, h1 = self.dec1(inp, h1)
            d2, h2 = self.dec2(d1, h2)
            tok = self.out(d2).argmax(dim=2)
            outs.append(tok[:, 0])
            done |= tok[:, 0] == STOP
            if bool(done.all()):
                break
        return torch.stack(outs, dim=1)


def batches(data, size, shuffle, rng):
    """Batches of inputs of one length, so that the encoder needs no padding; outputs are
    padded with 0, which the loss ignores."""
    by_len = {}
    for i, (x, _) in enumerate(data):
        by_len.setdefault(len(x), []).append(i)
    out = []
    for idx in by_len.values():
        if shuffle:
            rng.shuffle(idx)
        for k in range(0, len(idx), size):
            out.append(idx[k:k + size])
    if shuffle:
        rng.shuffle(out)
    return out


def tensors(data, idx):
    x = torch.tensor([data[i][0] for i in idx], dtype=torch.long)
    t = max(len(data[i][1]) for i in idx) + 1
    y_in = torch.zeros((len(idx), t), dtype=torch.long)
    y_out = torch.zeros((len(idx), t), dtype=torch.long)
    for r, i in enumerate(idx):
        p = data[i][1]
        y_in[r, :len(p) + 1] = torch.tensor([START] + p)
        y_out[r, :len(p) + 1] = torch.tensor(p + [STOP])
    return x, y_in, y_out


def predict(model, data, max_length, rng):
    """Greedy outputs (None where no stop token came) in the order of data."""
    model.eval()
    got = [None] * len(data)
    for idx in batches(data, 512, False, rng):
        x, _, _ = tensors(data, idx)
        pred = model.greedy(x, max_length).tolist()
        for r, i in enumerate(idx):
            seq = pred[r]
            got[i] = seq[:seq.index(STOP)] if STOP in seq else None
    model.train()
    return got


def accuracy(model, data, max_length, rng):
    got = predict(model, data, max_length, rng)
    return sum(g == d[1] for g, d in zip(got, data)) / len(data)


def train(model, train_data, val_data, epochs, batch, max_length, rng, say, limit_minutes=0):
    """Adam with a one-cycle schedule; keeps the epoch with the best validation accuracy."""
    opt = torch.optim.Adam(model.parameters(), lr=2e-3)
    steps = epochs * len(batches(train_data, batch, False, rng)) + 10
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=steps, pct_start=0.15)
    lossf = nn.CrossEntropyLoss(ignore_index=0)
    vout = model.out.out_features
    began = time.time()
    best, best_state = -1.0, None
    for epoch in range(epochs):
        total, n = 0.0, 0
        for idx in batches(train_data, batch, True, rng):
            x, y_in, y_out = tensors(train_data, idx)
            logits = model(x, y_in)
            loss = lossf(logits.reshape(-1, vout), y_out.reshape(-1))
            opt.zero_grad()
            loss.backward()
            nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            opt.step()
            sched.step()
            total += float(loss) * len(idx)
            n += len(idx)
        acc = accuracy(model, val_data, max_length, rng)
        say("epoch %d: loss %.4f, validation words right %.2f%%, %.0f s" %
            (epoch + 1, total / n, 100 * acc, time.time() - began))
        if acc > best:
            best = acc
            best_state = {k: v.detach().clone() for k, v in model.state_dict().items()}
        if limit_minutes and time.time() - began > 60 * limit_minutes:
            say("stopped at the time limit")
            break
    model.load_state_dict(best_state)
    say("kept the epoch with validation words right %.2f%%; training took %.0f s" %
        (100 * best, time.time() - began))
    return best


# ---- export ----------------------------------------------------------------------------------

def write_tables(path, arrays):
    """Named float arrays: a line "qnf32 N", N lines "name count", then the values as
    little-endian 32-bit floats in the same order (en_objbuild turns this into the stored
    table of doubles)."""
    with open(path, "wb") as f:
        f.write(("qnf32 %d\n" % len(arrays)).encode())
        for name, values in arrays:
            f.write(("%s %d\n" % (name, len(values))).encode())
        for _, values in arrays:
            f.write(struct.pack("<%df" % len(values), *values))


def gru_tables(prefix, gru, layer):
    """PyTorch's gates are r, z, n; the runtime's z, r, n. Weights become input x 3H matrices."""
    wi = getattr(gru, "weight_ih_l%d" % layer).detach()
    wh = getattr(gru, "weight_hh_l%d" % layer).detach()
    bi = getattr(gru, "bias_ih_l%d" % layer).detach()
    bh = getattr(gru, "bias_hh_l%d" % layer).detach()
    h = wh.shape[1]

    def zrn(m):
        return torch.cat([m[h:2 * h], m[0:h], m[2 * h:3 * h]], dim=0)
    return [(prefix + "_wx", zrn(wi).t().contiguous().reshape(-1).tolist()),
            (prefix + "_wh", zrn(wh).t().contiguous().reshape(-1).tolist()),
            (prefix + "_b", torch.cat([zrn(bi), zrn(bh)]).tolist())]


def layer(kind, name, **props):
    return {"name": name, "type": kind, "properties": [{k: v} for k, v in props.items()]}


def gru_layer(name, inp, out, mem):
    return layer("gru", name, input=inp, output=out, input_weights=name + "_wx",
                 recurrent_weights=name + "_wh", biases=name + "_b", working_mem=mem, reset_after=1,
                 activation="true_tanh", recurrent_activation="true_sigmoid")


def description(vout, e, h, max_length):
    def t(name, size, offset=-1):
        return {"name": name, "size": size, "offset": offset}
    encoder = {
        "symbol_version": 1,
        "state": [t("state", 3 * h, 0), t("h1", h, 0), t("h2", h, h), t("summary", h, 2 * h),
                  t("symbol", 1), t("emb", e), t("mem1", 6 * h), t("mem2", 6 * h)],
        "layers": [layer("embedding", "cemb", input="symbol", weights="cemb", output="emb"),
                   gru_layer("enc1", "emb", "h1", "mem1"),
                   gru_layer("enc2", "h1", "h2", "mem2"),
                   layer("copy", "keep", input="h2", output="summary")],
        "input": "symbol", "output": "state"}
    decoder = {
        "symbol_version": 2,
        "state": [t("state", 3 * h, 0), t("d1", h, 0), t("d2", h, h), t("summary", h, 2 * h),
                  t("context", 3 * h), t("token", 1), t("temb", e), t("x1", e + h),
                  t("mem1", 6 * h), t("mem2", 6 * h), t("logits", vout)],
        "layers": [layer("copy", "resume", input="context", output="state"),
                   layer("embedding", "pemb", input="token", weights="pemb", output="temb"),
                   layer("concat", "join", input=["temb", "summary"], output="x1"),
                   gru_layer("dec1", "x1", "d1", "mem1"),
                   gru_layer("dec2", "d1", "d2", "mem2"),
                   layer("dense", "out", input="d2", output="logits", weights="out_w", biases="out_b"),
                   layer("argmax", "next", input="logits", output="token")],
        "input": "context", "output": "logits",
        "variable_length": {"start_token": START, "stop_token": STOP, "token_tensor": "token",
                            "timeout": max_length}}
    return {"version": 1, "encoder": encoder, "decoder": decoder, "max_length": max_length,
            "attention": {"version": 1, "type": "seq2seq", "encoder_state": "state",
                          "decoder_state": "state"}}


def export_network(model, outdir, max_length):
    """symbol.json, encoder.f32 and decoder.f32 in outdir."""
    import json
    enc = [("cemb", model.cemb.weight.detach().reshape(-1).tolist())]
    enc += gru_tables("enc1", model.enc, 0) + gru_tables("enc2", model.enc, 1)
    dec = [("pemb", model.pemb.weight.detach().reshape(-1).tolist())]
    dec += gru_tables("dec1", model.dec1, 0) + gru_tables("dec2", model.dec2, 0)
    dec += [("out_w", model.out.weight.detach().t().contiguous().reshape(-1).tolist()),
            ("out_b", model.out.bias.detach().tolist())]
    write_tables(outdir / "encoder.f32", enc)
    write_tables(outdir / "decoder.f32", dec)
    desc = description(model.out.out_features, model.e, model.h, max_length)
    (outdir / "symbol.json").write_text(json.dumps(desc, indent=1) + "\n", encoding="utf-8")
