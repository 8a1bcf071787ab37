#!/usr/bin/python3
"""The pitch factor of the markup, measured on the audio: a sentence spoken by the speak tool in
a "sig" element with f0 0.4, 0.5, 0.6, 1.5 and 2.0, each file's F0 tracked by SPTK's RAPT
(sptk pitch), and the median F0 of its voiced frames set beside that of the sentence at f0 1.0.
The median moves by the factor (within 10%), lower for each smaller factor. The DNN voice keeps
its acoustic network within the F0 range it was trained on and leaves the rest of a factor to
its vocoder; before that, every factor below about 0.65 gave the same 117 Hz.

usage: pitch_factor_check.py QNSPEAK VOICE...
"""
import os
import statistics
import subprocess
import sys
import tempfile
import wave

import numpy as np

SENTENCE = "The quick brown fox jumps over the lazy dog near the old river bank."
FACTORS = ["0.4", "0.5", "0.6", "1.5", "2.0"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def median_f0(qnspeak, voice, factor, tmp):
    """The median F0 (Hz) of the voiced frames of the sentence spoken at the factor."""
    wav = os.path.join(tmp, "f0_%s.wav" % factor)
    text = "<speak><sig rate='1.000' f0='%s'>%s</sig></speak>" % (factor, SENTENCE)
    r = subprocess.run([qnspeak, "-v", voice, "-w", wav, text], capture_output=True, timeout=300)
    if r.returncode != 0:
        check(False, "speaking at f0 %s answered %d: %s" % (factor, r.returncode, r.stderr.decode()))
        return 0.0
    with wave.open(wav) as w:
        rate = w.getframerate()
        samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype("<f4")
    # RAPT over 5 ms frames, searching 50 to 500 Hz; 0 marks an unvoiced frame.
    out = subprocess.run(["sptk", "pitch", "-a", "0", "-s", "%g" % (rate / 1000.0), "-p", str(rate // 200),
                          "-L", "50", "-H", "500", "-o", "1"],
                         input=samples.tobytes(), capture_output=True, check=True, timeout=300).stdout
    f0 = np.frombuffer(out, dtype="<f4")
    voiced = [float(v) for v in f0 if v > 0.0]
    check(len(voiced) > 100, "f0 %s: %d voiced frames" % (factor, len(voiced)))
    return statistics.median(voiced) if voiced else 0.0


def main():
    qnspeak, voices = sys.argv[1], sys.argv[2:]
    tmp = tempfile.mkdtemp(prefix="pitch_factor_")
    for voice in voices:
        name = os.path.basename(voice)
        plain = median_f0(qnspeak, voice, "1.0", tmp)
        check(100.0 < plain < 300.0, "%s: median F0 %.1f Hz" % (name, plain))
        if plain <= 0.0:
            continue
        medians = {}
        for factor in FACTORS:
            medians[factor] = median_f0(qnspeak, voice, factor, tmp)
            got = medians[factor] / plain
            want = float(factor)
            print("%s f0=%s: median %.1f Hz, %.3f of %.1f Hz" % (name, factor, medians[factor], got, plain))
            check(abs(got / want - 1.0) < 0.10, "%s f0=%s: the median moves by %.3f" % (name, factor, got))
        ordered = [medians[f] for f in FACTORS]
        check(ordered == sorted(ordered) and len(set(ordered)) == len(ordered),
              "%s: each smaller factor is lower: %r" % (name, ordered))
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
