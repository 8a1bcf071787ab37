#!/usr/bin/python3
"""Trains a small Spanish diacritic-restoration model from Debian's word list (wspanish) and
exports it as the objects a voice's data carry: the information object
"es:diacritics:info" (the symbol map, start and stop tokens), the encoder-decoder description
"es:diacritics:symbol" and its parameter tables.

usage: diacritics_train.py WORDLIST OUTDIR [--epochs N] [--threads N] [--seed N]
                           [--phrases N] [--hidden N]

WORDLIST is /usr/share/dict/spanish. Every k-th word (2,000 of them) is held out and never seen in
training; the model learns from phrases of one to three of the other words, drawn at random, with
every mark removed on the input side (NFD, combining marks dropped: "canción" -> "cancion",
"niño" -> "nino") and kept on the output side (NFD, so a mark is a symbol of its own, as the
runtime encodes words). Both sides share one symbol map. Training is seeded and runs on a fixed
number of threads; it needs PyTorch (python3-torch), which the build never does.

After training, restored-word accuracy is measured on the held-out words, each as a phrase of its
own and in two-word phrases with other held-out words: all of them, and those that carry a mark.
OUTDIR receives info.json, symbol.json, encoder.f32, decoder.f32, heldout.txt (the held-out words,
with marks) and train.log.
"""
import json
import random
import sys
import unicodedata
from pathlib import Path

HERE = Path(__file__).resolve().parent

START, STOP = "<s>", "</s>"
E, H = 48, 192
MAX_LENGTH = 64
BATCH = 256


def strip(word):
    return "".join(c for c in unicodedata.normalize("NFD", word) if unicodedata.category(c) != "Mn")


def main(argv):
    sys.path.insert(0, str(HERE))
    import seq2seq
    parsed = seq2seq.options(argv, {"--epochs": 5, "--threads": 6, "--seed": 20240945,
                                    "--phrases": 120000, "--hidden": H}, 2)
    if not parsed:
        sys.stderr.write(__doc__)
        return 2
    opts, args = parsed
    wordlist, outdir = args[0], Path(args[1])
    outdir.mkdir(parents=True, exist_ok=True)
    seed = opts["--seed"]
    say = seq2seq.setup(opts["--threads"], seed, outdir)

    words = []
    for line in Path(wordlist).read_text(encoding="utf-8").splitlines():
        w = unicodedata.normalize("NFC", line.strip())
        if w and w.isalpha() and w == w.lower():
            words.append(w)
    words = list(dict.fromkeys(words))
    step = max(1, len(words) // 2000)
    held = words[::step][:2000]
    held_set = set(held)
    train_words = [w for w in words if w not in held_set]
    symbols = {START: 1, STOP: 2, " ": 3}
    for c in sorted({c for w in words for c in unicodedata.normalize("NFD", w)}):
        symbols[c] = len(symbols) + 1
    v = len(symbols) + 1
    say("seed %d, threads %d, %d words (%d with marks), %d held out, %d symbols"
        % (seed, opts["--threads"], len(words), sum(strip(w) != w for w in words), len(held), v))

    rng = random.Random(seed)

    def pair(phrase):
        plain = " ".join(strip(w) for w in phrase)
        marked = " ".join(unicodedata.normalize("NFD", w) for w in phrase)
        return ([1] + [symbols[c] for c in plain] + [2], [symbols[c] for c in marked])

    def phrases(pool, n):
        return [pair([rng.choice(pool) for _ in range(rng.choice((1, 2, 2, 3)))]) for _ in range(n)]

    train = phrases(train_words, opts["--phrases"])
    val = phrases(train_words, 2000)
    model = seq2seq.Seq2Seq(v, v, E, opts["--hidden"], 0.1)
    say("parameters: %d" % sum(p.numel() for p in model.parameters()))
    seq2seq.train(model, train, val, opts["--epochs"], BATCH, MAX_LENGTH, rng, say)

    # Restored words: the prediction split at its spaces, word by word against the original.
    names = {i: c for c, i in symbols.items()}

    def restored(tests):
        got = seq2seq.predict(model, [pair(t) for t in tests], MAX_LENGTH, rng)
        right = marked = right_marked = total = 0
        for phrase, out in zip(tests, got):
            text = "".join(names.get(i, "") for i in out) if out is not None else ""
            back = [unicodedata.normalize("NFC", w) for w in text.split(" ")]
            for k, w in enumerate(phrase):
                ok = k < len(back) and back[k] == w
                total += 1
                right += ok
                if strip(w) != w:
                    marked += 1
                    right_marked += ok
        return total, right, marked, right_marked

    alone = restored([[w] for w in held])
    shuffled = held[:]
    rng.shuffle(shuffled)
    twos = restored([shuffled[k:k + 2] for k in range(0, len(shuffled) - 1, 2)])
    for what, (total, right, marked, right_marked) in (("alone", alone), ("in two-word phrases", twos)):
        say("held-out words %s: %d of %d restored (%.1f%%); with marks %d of %d (%.1f%%)"
            % (what, right, total, 100.0 * right / total, right_marked, marked,
               100.0 * right_marked / max(marked, 1)))
    baseline = sum(strip(w) == w for w in held)
    say("leaving every word unmarked would give %.1f%%" % (100.0 * baseline / len(held)))

    seq2seq.export_network(model, outdir, MAX_LENGTH)
    info = {"encodings": {"symbols": symbols}, "START_TOKEN": START, "STOP_TOKEN": STOP}
    (outdir / "info.json").write_text(json.dumps(info, indent=1, ensure_ascii=False) + "\n",
                                      encoding="utf-8")
    (outdir / "heldout.txt").write_text("".join(w + "\n" for w in held), encoding="utf-8")
    say("exported to %s" % outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
