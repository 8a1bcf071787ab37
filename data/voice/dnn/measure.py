#!/usr/bin/python3
"""Figures of the DNN voice on the held-out sentences (the README's table).

usage: measure.py mcd --features DIR --acoustic DIR --recordings DIR --model DIR [--wav-dir DIR]
       measure.py rtf --qnspeak QNSPEAK --voice VOICE --sentences LIST [--festival]

mcd: mel-cepstral distance (dB, coefficients 1 to 24, 10 / ln 10 x sqrt(2 x sum of squares),
averaged over frames) against the source recordings' analysis (analyse.py), two ways:
- network: the acoustic network (numpy, float64, the exported weights) on every held-out
  sentence's frames with the recorded phone durations, F0 and energies as its targets, frame for
  frame against the recording's mel-cepstrum, over the phones' frames (pauses left out); the
  mel-cepstrum before the engine's variance scaling;
- audio (with --wav-dir, the voice's own speech of the sentences, e.g. wer_qnspeak.py --out):
  the speech analysed as the recordings are, aligned to the recording by dynamic time warping
  on coefficients 1 to 24 (steps (1,0), (0,1), (1,1)), over the frames above the recording's
  silence level; prosody and durations are then the voice's own.

rtf: real-time factor (synthesis seconds per second of speech) of the speak tool with the voice
(the tool's --stats, which leaves out loading the voice) over the sentences of LIST, and with
--festival of Festival's HTS voice on the same text in one process (its voice loading, timed in
a run that synthesises nothing, taken off).
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent))
K = 10.0 / np.log(10.0)


def read_sentences(path):
    out = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            ident, text = line.split("\t", 1)
            out.append((ident, text))
    return out


def mcd_frames(a, b):
    d = a[:, 1:25] - b[:, 1:25]
    return K * np.sqrt(2.0 * np.sum(d * d, axis=1))


def dtw_mcd(x, y):
    """Mean MCD along the best path between x (synthesis) and y (recording)."""
    d = K * np.sqrt(2.0 * ((x[:, None, 1:25] - y[None, :, 1:25]) ** 2).sum(-1))
    n, m = d.shape
    acc = np.full((n + 1, m + 1), np.inf)
    steps = np.zeros((n + 1, m + 1), dtype=np.int64)
    acc[0, 0] = 0.0
    for i in range(1, n + 1):
        row, prev = acc[i], acc[i - 1]
        srow, sprev = steps[i], steps[i - 1]
        for j in range(1, m + 1):
            a, b, c = prev[j - 1], prev[j], row[j - 1]
            if a <= b and a <= c:
                row[j], srow[j] = a + d[i - 1, j - 1], sprev[j - 1] + 1
            elif b <= c:
                row[j], srow[j] = b + d[i - 1, j - 1], sprev[j] + 1
            else:
                row[j], srow[j] = c + d[i - 1, j - 1], srow[j - 1] + 1
    return acc[n, m] / steps[n, m]


def network_forward(npz, x):
    h = x
    k = 0
    while "l%d_w" % k in npz:
        h = h @ npz["l%d_w" % k].astype(np.float64) + npz["l%d_b" % k].astype(np.float64)
        k += 1
        if "l%d_w" % k in npz:
            h = np.maximum(h, 0.0)
    return h


def mcd(a):
    import train  # the training's own reading of the sets
    import analyse
    dim = len((Path(a.features) / "columns.txt").read_text().split())
    data = train.load_set(a.features, a.recordings, dim)
    y = train.frame_targets(data, a.acoustic)
    x = np.concatenate([data["rows"][data["frame_row"]], data["frame_extra"]], axis=1).astype(np.float64)
    npz = np.load(Path(a.model) / "dnnacf.npz")
    pred = network_forward(npz, x)
    phones = ~data["frame_edge"]
    per = mcd_frames(pred[phones], y[phones].astype(np.float64))
    print("network MCD %.2f dB over %d phone frames of %d sentences" % (per.mean(), phones.sum(),
                                                                       len(data["sentences"])))
    if a.wav_dir:
        scores = []
        for s in data["sentences"]:
            wav = Path(a.wav_dir) / (s["id"] + ".wav")
            if not wav.exists():
                continue
            with wave.open(str(wav), "rb") as w:
                if w.getframerate() != analyse.RATE:
                    raise ValueError("%s: %d Hz" % (wav, w.getframerate()))
                x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
            syn = analyse.mel_cepstrum(x)
            ref = np.load(Path(a.acoustic) / (s["id"] + ".npz"))["mcep"].astype(np.float64)
            # Speech frames: a gain (c0, in nepers) within 7 (some 60 dB) of the file's loudest frame.
            keep = lambda m: m[m[:, 0] > m[:, 0].max() - 7.0]  # noqa: E731
            scores.append(dtw_mcd(keep(syn), keep(ref)))
        print("audio MCD %.2f dB (dynamic time warping) over %d sentences" % (np.mean(scores), len(scores)))
    return 0


def rtf(a):
    items = read_sentences(a.sentences)
    elapsed = audio = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        for ident, text in items:
            p = subprocess.run([a.qnspeak, "--voice", a.voice, "--stats", "-w", os.path.join(tmp, "x.wav"),
                                "--plain", "--text", text], capture_output=True, text=True, check=True)
            m = re.search(r"audio_s ([0-9.]+) elapsed_s ([0-9.]+)", p.stderr)
            audio += float(m.group(1))
            elapsed += float(m.group(2))
        print("qnspeak %s: RTF %.4f (%.2f s for %.1f s of speech)" % (os.path.basename(a.voice), elapsed / audio,
                                                                     elapsed, audio))
        if a.festival:
            import voicelib as vl
            head = ["(%s)" % vl.FESTIVAL_VOICE]

            def run(lines):
                t0 = time.time()
                subprocess.run(["festival", "--pipe"], input="\n".join(lines) + "\n", capture_output=True,
                               text=True, check=True)
                return time.time() - t0
            body = []
            for k, (_, text) in enumerate(items):
                body.append("(utt.save.wave (utt.synth (eval (list 'Utterance 'Text %s))) %s 'riff)" % (
                    vl.scheme_string(text), vl.scheme_string(os.path.join(tmp, "f%d.wav" % k))))
            load = min(run(head) for _ in range(2))
            total = run(head + body)
            seconds = 0.0
            for k in range(len(items)):
                with wave.open(os.path.join(tmp, "f%d.wav" % k), "rb") as w:
                    seconds += w.getnframes() / w.getframerate()
            print("festival HTS: RTF %.4f (%.2f s for %.1f s of speech, %.2f s of loading left out)" % (
                (total - load) / seconds, total - load, seconds, load))
            print("speed-up %.1fx" % (((total - load) / seconds) / (elapsed / audio)))
    return 0


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    m = sub.add_parser("mcd")
    m.add_argument("--features", required=True)
    m.add_argument("--acoustic", required=True)
    m.add_argument("--recordings", required=True)
    m.add_argument("--model", required=True)
    m.add_argument("--wav-dir")
    r = sub.add_parser("rtf")
    r.add_argument("--qnspeak", required=True)
    r.add_argument("--voice", required=True)
    r.add_argument("--sentences", required=True)
    r.add_argument("--festival", action="store_true")
    a = ap.parse_args()
    return mcd(a) if a.cmd == "mcd" else rtf(a)


if __name__ == "__main__":
    sys.exit(main())
