#!/usr/bin/python3
"""Trains the US English neural letter-to-sound model and exports it as the objects the voice
data carry: the information object (character map, phone set, start and stop tokens, normal
form), the encoder-decoder description and the encoder and decoder parameter tables.

usage: lts_train.py CMUDICT OUTDIR [--epochs N] [--threads N] [--seed N] [--limit-minutes N]
                    [--words N] [--hidden N]

--limit-minutes stops after the epoch that passes the limit (the committed model's run did not
reach it); --words and --hidden make a small model for trying the tool chain out.

CMUDICT is festlex-cmu's cmudict-0.4.out. The 2,000 words that the data base build holds out of
the lexicon (data/en/lexicon_en.py, the same selection) are left out of training, so that
data/en/lts_accuracy.py measures the model on words it has never seen. Training is seeded and
runs on a fixed number of threads, so that a run can be repeated; it needs PyTorch
(python3-torch), which the build never does. OUTDIR receives:

  info.json       TPOBJ_JSON:en:us:lts:info
  symbol.json     TPOBJ_JSON:en:us:lts:symbol
  encoder.f32     TPOBJ_STR2DBLARRAY:en:us:lts:encoder:params  (see seq2seq.write_tables)
  decoder.f32     TPOBJ_STR2DBLARRAY:en:us:lts:decoder:params
  train.log       what the run did

The network and its export: seq2seq.py.
"""
import json
import random
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "data" / "lexicon"))
sys.path.insert(0, str(ROOT / "data" / "en"))
import cmudict_lextext  # noqa: E402

START, STOP = "<s>", "</s>"
E, H = 64, 256
MAX_LENGTH = 32
BATCH = 256


def heldout_words(cmudict, wanted=2000):
    """The selection of lexicon_en.py: every k-th plain single-entry word that is no reduced
    function word."""
    import lexicon_en
    reduced = set()
    with open(ROOT / "data" / "en" / "reductions.txt", encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                reduced.add(line.split()[0])
    words = {}
    for word, text in cmudict_lextext.entries(cmudict):
        words.setdefault(word, []).append(text)
    plain = [w for w, e in words.items()
             if lexicon_en.PLAIN.match(w) and len(e) == 1 and " " not in e[0] and w not in reduced]
    step = max(1, len(plain) // wanted)
    return set(plain[::step][:wanted]), words


def main(argv):
    global H
    sys.path.insert(0, str(HERE))
    global seq2seq
    import seq2seq
    parsed = seq2seq.options(argv, {"--epochs": 12, "--threads": 6, "--seed": 20240934,
                                    "--limit-minutes": 0, "--words": 0, "--hidden": H}, 2)
    if not parsed:
        sys.stderr.write(__doc__)
        return 2
    opts, args = parsed
    cmudict, outdir = args[0], Path(args[1])
    H = opts["--hidden"]
    outdir.mkdir(parents=True, exist_ok=True)
    seed = opts["--seed"]
    say = seq2seq.setup(opts["--threads"], seed, outdir)

    held, words = heldout_words(cmudict)
    pairs = []
    for word, texts in words.items():
        if word in held:
            continue
        for text in dict.fromkeys(texts):
            pron = text.split(" ")[0]
            pairs.append((word, pron.split("_")))
    chars = sorted({c for w, _ in pairs for c in w})
    phones = sorted({p for _, pr in pairs for p in pr})
    # Id 0 is no symbol: unknown characters map to it, the decoder never predicts it.
    cmap = {START: 1, STOP: 2}
    for c in chars:
        cmap[c] = len(cmap) + 1
    pmap = {START: 1, STOP: 2}
    for p in phones:
        pmap[p] = len(pmap) + 1
    vc, vp = len(cmap) + 1, len(pmap) + 1
    say("seed %d, threads %d, %d training pairs, %d held-out words left out, %d characters, "
        "%d phones" % (seed, opts["--threads"], len(pairs), len(held), len(chars), len(phones)))

    rng = random.Random(seed)
    rng.shuffle(pairs)
    nval = 2000
    if opts["--words"]:
        pairs = pairs[:opts["--words"]]
        nval = min(nval, len(pairs) // 10)
    val, train = pairs[:nval], pairs[nval:]

    def encode(pair):
        w, pr = pair
        return [1] + [cmap[c] for c in w] + [2], [pmap[p] for p in pr]

    train_enc = [encode(p) for p in train]
    val_enc = [encode(p) for p in val]

    model = seq2seq.Seq2Seq(vc, vp, E, H, 0.1)
    say("parameters: %d" % sum(p.numel() for p in model.parameters()))
    seq2seq.train(model, train_enc, val_enc, opts["--epochs"], BATCH, MAX_LENGTH, rng, say,
                  opts["--limit-minutes"])
    export(model, cmap, pmap, outdir, say)
    return 0


def export(model, cmap, pmap, outdir, say):
    seq2seq.export_network(model, outdir, MAX_LENGTH)
    info = {"lts_type": "DNN", "max_pron_len": MAX_LENGTH, "unicode_form": "NFC",
            "START_TOKEN": START, "STOP_TOKEN": STOP, "character_map": cmap, "phoneset": pmap}
    (outdir / "info.json").write_text(json.dumps(info, indent=1, ensure_ascii=False) + "\n",
                                      encoding="utf-8")
    say("exported to %s" % outdir)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
