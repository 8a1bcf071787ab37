#!/usr/bin/python3
"""Intelligibility: pocketsphinx (Debian pocketsphinx, en-us model) transcribes the WAV file of
each sentence of a list, and the word error rate is counted against the sentence text.

usage: wer_pocketsphinx.py --sentences LIST --wav-dir DIR [-j JOBS] [--report FILE]
                           [--max-wer PERCENT]
       wer_pocketsphinx.py --self-test

LIST holds "id<TAB>text" lines ('#' lines are comments); DIR holds id.wav for each, 16-bit mono
at any rate (sox brings other rates to the recogniser's 16 kHz). Words are normalised on both
sides the same way: lower case, hyphens and other punctuation to spaces, apostrophes kept inside
words. The word error rate is the total of substitutions, deletions and insertions over all
sentences (a word-level edit distance per sentence) divided by the number of reference words.

Prints one line per sentence (id, errors, reference words, hypothesis) and the total; with
--max-wer, exits 1 when the rate is above PERCENT. Recognition is pocketsphinx's default
decoder with the package's language model, so the figure compares voices, not sentences.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ThreadPoolExecutor

MODEL = "/usr/share/pocketsphinx/model/en-us"
DECODER = "pocketsphinx_continuous"


def normalise(text):
    """Lower-case words: punctuation to spaces, apostrophes kept inside words only."""
    text = text.lower()
    text = re.sub(r"[^a-z0-9']+", " ", text)
    words = []
    for w in text.split():
        w = w.strip("'")
        if w:
            words.append(w)
    return words


def edit_distance(ref, hyp):
    """Word-level Levenshtein distance: substitutions, deletions and insertions, each 1."""
    prev = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        cur = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r != h))
        prev = cur
    return prev[-1]


def transcribe(wav, tmpdir):
    with wave.open(wav, "rb") as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
    if (rate, width, channels) != (16000, 2, 1):
        fixed = os.path.join(tmpdir, os.path.basename(wav))
        subprocess.run(["sox", "-R", "-D", "-V1", wav, "-r", "16000", "-b", "16", "-c", "1", fixed],
                       check=True)
        wav = fixed
    p = subprocess.run([DECODER, "-infile", wav, "-logfn", "/dev/null",
                        "-hmm", os.path.join(MODEL, "en-us"),
                        "-lm", os.path.join(MODEL, "en-us.lm.bin"),
                        "-dict", os.path.join(MODEL, "cmudict-en-us.dict")],
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("%s failed on %s: %s" % (DECODER, wav, p.stderr[-1000:]))
    return " ".join(line.strip() for line in p.stdout.splitlines() if line.strip())


def read_list(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                ident, text = line.rstrip("\n").split("\t", 1)
                out.append((ident, text))
    return out


SELF_TEST = [
    # reference, hypothesis, errors
    ("the cat sat", "the cat sat", 0),
    ("the cat sat", "the cat", 1),
    ("the cat sat", "the cat sat down", 1),
    ("the cat sat", "a cat sat", 1),
    ("the cat sat", "", 3),
    ("", "the cat", 2),
    ("the cat sat on the mat", "cat sat on a mat today", 3),
    ("a b c d", "d c b a", 4),
    ("a b c d", "b c d a", 2),
]
NORMALISE_TEST = [
    ("White-haired, he said: 'No!'", ["white", "haired", "he", "said", "no"]),
    ("Can't STOP the dog's barking.", ["can't", "stop", "the", "dog's", "barking"]),
    ("  ", []),
]


def self_test():
    bad = 0
    for ref, hyp, want in SELF_TEST:
        got = edit_distance(ref.split(), hyp.split())
        if got != want:
            print("FAIL: edit_distance(%r, %r) = %d, want %d" % (ref, hyp, got, want))
            bad += 1
        if edit_distance(hyp.split(), ref.split()) != want:
            print("FAIL: edit_distance is not symmetric on %r, %r" % (ref, hyp))
            bad += 1
    for text, want in NORMALISE_TEST:
        if normalise(text) != want:
            print("FAIL: normalise(%r) = %r, want %r" % (text, normalise(text), want))
            bad += 1
    n = 2 * len(SELF_TEST) + len(NORMALISE_TEST)
    print("%d passed, %d failed" % (n - bad, bad))
    return 1 if bad else 0


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--sentences")
    ap.add_argument("--wav-dir")
    ap.add_argument("-j", "--jobs", type=int, default=8)
    ap.add_argument("--report")
    ap.add_argument("--max-wer", type=float)
    ap.add_argument("--self-test", action="store_true")
    a = ap.parse_args(argv[1:])
    if a.self_test:
        return self_test()
    if not a.sentences or not a.wav_dir:
        ap.error("--sentences and --wav-dir are needed")

    items = read_list(a.sentences)
    with tempfile.TemporaryDirectory() as tmp:
        with ThreadPoolExecutor(max_workers=a.jobs) as pool:
            hyps = list(pool.map(lambda it: transcribe(os.path.join(a.wav_dir, it[0] + ".wav"), tmp),
                                 items))
    lines, errors, words = [], 0, 0
    for (ident, text), hyp in zip(items, hyps):
        ref = normalise(text)
        e = edit_distance(ref, normalise(hyp))
        errors += e
        words += len(ref)
        lines.append("%s\t%d/%d\t%s" % (ident, e, len(ref), hyp))
    rate = 100.0 * errors / max(words, 1)
    lines.append("WER %.1f%% (%d errors in %d words, %d sentences)" % (rate, errors, words, len(items)))
    print("\n".join(lines))
    if a.report:
        with open(a.report, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
    if a.max_wer is not None and rate > a.max_wer:
        print("FAIL: word error rate above %.1f%%" % a.max_wer)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
