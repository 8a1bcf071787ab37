#!/usr/bin/python3
"""Speed of the speak tool beside flite (Debian flite) on the same long English text: real-time
factor (seconds of computing per second of speech) and time to first audio (from the start of
the program until its WAV file first holds samples), and the ratios of ours to flite's.

usage: qnspeak_vs_flite.py QNSPEAK VOICE [TEXT] [RUNS]

TEXT defaults to the GPL-3 licence text that Debian installs among its common licences. Both
programs write a WAV file as they speak (the speak tool after each phrase, flite after each
utterance); a watcher polls the file's size every millisecond. Each program runs RUNS times
(default 3) and its best figures count. The speak tool's own --stats line (time until its first
delivery of samples) is printed beside.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import wave

HEADER = 44  # a RIFF file of 16-bit PCM written by either program holds samples past this


def run(cmd, wav):
    """Wall time, time until the file first holds samples, the audio's seconds, and stderr."""
    if os.path.exists(wav):
        os.remove(wav)
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    first = None
    while p.poll() is None:
        if first is None:
            try:
                if os.path.getsize(wav) > HEADER:
                    first = time.perf_counter() - t0
            except OSError:
                pass
        time.sleep(0.001)
    wall = time.perf_counter() - t0
    err = p.stderr.read().decode(errors="replace")
    if p.returncode != 0:
        sys.stderr.write("%s failed: %s\n" % (cmd[0], err))
        sys.exit(1)
    if first is None:
        first = wall
    with wave.open(wav, "rb") as w:
        seconds = w.getnframes() / float(w.getframerate())
    return wall, first, seconds, err


def best(cmd, wav, runs):
    results = [run(cmd, wav) for _ in range(runs)]
    wall = min(r[0] for r in results)
    first = min(r[1] for r in results)
    seconds = results[-1][2]
    return wall, first, seconds, results[-1][3]


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    qnspeak, voice = argv[1], argv[2]
    source = argv[3] if len(argv) > 3 else "/usr/share/common-licenses/GPL-3"
    runs = int(argv[4]) if len(argv) > 4 else 3
    flite = shutil.which("flite")
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "out.wav")
        with open(source, encoding="utf-8") as f:
            chars = len(f.read())
        ours = best([qnspeak, "--voice", voice, "--plain", "--stats", "-f", source, "-w", wav], wav, runs)
        print("text: %s, %d characters" % (source, chars))
        print("qnspeak: %.1f s of speech in %.3f s: real-time factor %.5f, first audio after %.3f s"
              % (ours[2], ours[0], ours[0] / ours[2], ours[1]))
        print("qnspeak --stats: %s" % ours[3].strip().splitlines()[-1])
        if not flite:
            print("flite is not installed (setup.sh installs it): no comparison")
            return 0
        theirs = best([flite, "-f", source, "-o", wav], wav, runs)
        print("flite:   %.1f s of speech in %.3f s: real-time factor %.5f, first audio after %.3f s"
              % (theirs[2], theirs[0], theirs[0] / theirs[2], theirs[1]))
        print("ratio (qnspeak / flite): real-time factor %.2f, time to first audio %.2f"
              % ((ours[0] / ours[2]) / (theirs[0] / theirs[2]), ours[1] / theirs[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
