#!/usr/bin/env python3
"""The DNN voice beside Festival's HTS voice, from which its speaker comes, on the same sentences.

    qnspeak_dnn_vs_festival.py QNSPEAK DNN_VOICE [--sentences FILE] [--rounds N]

Paired runs in one process, A B A B: each round runs the speak tool on every sentence (one
process, one utterance per line, a WAV file out) and Festival on the same sentences (one process,
one utterance each, a WAV file each). Each side is timed as the processor time (user + system)
its process used, less that of a run that only loads (the speak tool on an empty text; Festival
selecting its voice), so that start-up is left out on both sides as the README's figures do. The
ratio of each round is Festival's synthesis time over ours (above 1: ours is faster); the median
of the rounds is printed, beside the real-time factors. One core each (taskset), one after the
other.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FESTIVAL_VOICE = "voice_cmu_us_slt_arctic_hts"


def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd, stdin_text=None):
    """Processor seconds (user + system) of the command, run on one core."""
    pin = ["taskset", "-c", os.environ.get("QN_BENCH_CPU", "0")]
    before = children_cpu()
    p = subprocess.run(pin + cmd, input=stdin_text, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (cmd[0], p.stderr[-1500:]))
    return children_cpu() - before


def wav_seconds(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() / float(w.getframerate())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qnspeak")
    ap.add_argument("voice")
    ap.add_argument("--sentences", default=os.path.join(ROOT, "data", "voice", "heldout_en_us.txt"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--limit", type=int, default=50, help="sentences used (the first N)")
    a = ap.parse_args()
    sentences = []
    with open(a.sentences) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            # Lines may be "id<TAB>text".
            sentences.append(line.split("\t", 1)[-1])
    sentences = sentences[:a.limit]
    with tempfile.TemporaryDirectory() as tmp:
        text_path = os.path.join(tmp, "text.txt")
        with open(text_path, "w") as f:
            # One sentence a paragraph: an utterance each, as Festival speaks them.
            f.write("\n\n".join(sentences) + "\n")
        ours_wav = os.path.join(tmp, "ours.wav")
        ours = [a.qnspeak, "--voice", a.voice, "-w", ours_wav, "-f", text_path]
        ours_load = [a.qnspeak, "--voice", a.voice, "-w", os.path.join(tmp, "none.wav"), "--text", ""]
        head = "(%s)\n" % FESTIVAL_VOICE
        body = "".join("(utt.save.wave (utt.synth (eval (list 'Utterance 'Text %s))) %s 'riff)\n" % (
            scheme_string(s), scheme_string(os.path.join(tmp, "f%d.wav" % k))) for k, s in enumerate(sentences))
        ratios, ours_rtf, fest_rtf = [], [], []
        for r in range(a.rounds):
            t_ours = timed(ours) - timed(ours_load)
            t_fest = timed(["festival", "--pipe"], head + body) - timed(["festival", "--pipe"], head)
            s_ours = wav_seconds(ours_wav)
            s_fest = sum(wav_seconds(os.path.join(tmp, "f%d.wav" % k)) for k in range(len(sentences)))
            ours_rtf.append(t_ours / s_ours)
            fest_rtf.append(t_fest / s_fest)
            # Per second of speech, as the two voices' durations differ a little.
            ratios.append(fest_rtf[-1] / ours_rtf[-1])
            print("round %d: ours %.3f s cpu for %.1f s, festival %.3f s cpu for %.1f s, ratio %.2f" % (
                r + 1, t_ours, s_ours, t_fest, s_fest, ratios[-1]), flush=True)
    print("sentences %d rounds %d" % (len(sentences), a.rounds))
    print("real-time factor (cpu): ours %.4f, festival HTS %.4f" % (statistics.median(ours_rtf),
                                                                   statistics.median(fest_rtf)))
    print("median ratio festival / ours: %.2f" % statistics.median(ratios))
    return 0


if __name__ == "__main__":
    sys.exit(main())
