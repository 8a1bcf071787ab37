#!/usr/bin/python3
"""Intelligibility of the speak tool: it speaks every sentence of a list with a voice into a WAV
file, pocketsphinx (Debian pocketsphinx, en-us model) transcribes each, and the word error rate
is reported beside that of the source voice's own recordings of the same sentences.

usage: wer_qnspeak.py --qnspeak QNSPEAK --voice VOICE --sentences LIST --source-wav-dir DIR
                      [--out DIR] [-j JOBS] [--report FILE] [--max-wer PERCENT]
                      [--max-excess POINTS]

LIST holds "id<TAB>text" lines ('#' lines are comments); DIR holds the source voice's id.wav
for each sentence (the recordings the voice was not built from). The tool speaks each sentence
as plain text with "qnspeak --voice VOICE -w OUT/id.wav --plain --text TEXT". Words are
normalised and counted as wer_pocketsphinx.py does, on both sets of files alike.

Prints one line per sentence for the tool (id, errors, reference words, hypothesis), then the two
rates and their difference. With --max-wer the run fails when the tool's rate is above PERCENT;
with --max-excess when it is more than POINTS above the source voice's.
"""
import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wer_pocketsphinx as wp  # noqa: E402


def speak(qnspeak, voice, ident, text, out):
    wav = os.path.join(out, ident + ".wav")
    p = subprocess.run([qnspeak, "--voice", voice, "-w", wav, "--plain", "--text", text],
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0 or not os.path.exists(wav):
        raise RuntimeError("qnspeak failed on %s (%d): %s" % (ident, p.returncode, p.stderr[-2000:]))
    return wav


def rate(items, wav_dir, jobs, tmp):
    """The word error rate over the files of wav_dir, and one line per sentence."""
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        hyps = list(pool.map(lambda it: wp.transcribe(os.path.join(wav_dir, it[0] + ".wav"), tmp),
                             items))
    lines, errors, words = [], 0, 0
    for (ident, text), hyp in zip(items, hyps):
        ref = wp.normalise(text)
        e = wp.edit_distance(ref, wp.normalise(hyp))
        errors += e
        words += len(ref)
        lines.append("%s\t%d/%d\t%s" % (ident, e, len(ref), hyp))
    return 100.0 * errors / max(words, 1), errors, words, lines


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--qnspeak", required=True)
    ap.add_argument("--voice", required=True)
    ap.add_argument("--sentences", required=True)
    ap.add_argument("--source-wav-dir", required=True)
    ap.add_argument("--out", help="where the spoken files go (default: a temporary folder)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--report")
    ap.add_argument("--max-wer", type=float)
    ap.add_argument("--max-excess", type=float)
    a = ap.parse_args(argv[1:])

    items = wp.read_list(a.sentences)
    with tempfile.TemporaryDirectory() as tmp:
        out = a.out or os.path.join(tmp, "spoken")
        os.makedirs(out, exist_ok=True)
        with ThreadPoolExecutor(max_workers=a.jobs) as pool:
            list(pool.map(lambda it: speak(a.qnspeak, a.voice, it[0], it[1], out), items))
        ours, e1, w1, lines = rate(items, out, a.jobs, tmp)
        source, e2, w2, _ = rate(items, a.source_wav_dir, a.jobs, tmp)
    lines.append("WER qnspeak %.1f%% (%d errors in %d words, %d sentences)" % (ours, e1, w1, len(items)))
    lines.append("WER source voice %.1f%% (%d errors in %d words)" % (source, e2, w2))
    lines.append("difference %+.1f points" % (ours - source))
    print("\n".join(lines))
    if a.report:
        with open(a.report, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
    bad = 0
    if a.max_wer is not None and ours > a.max_wer:
        print("FAIL: the tool's word error rate is above %.1f%%" % a.max_wer)
        bad = 1
    if a.max_excess is not None and ours - source > a.max_excess:
        print("FAIL: the tool's word error rate is more than %.1f points above the source voice's"
              % a.max_excess)
        bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
