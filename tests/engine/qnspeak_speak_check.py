#!/usr/bin/python3
"""The speak tool speaking with the built voice, judged by sox and Python's wave module: a WAV
file of the rate and sample count the tool reports, raw samples on the standard output that are
those of the file, voices by file and by name, rate and pitch options, audio tags, and refusals;
with DNN_VOICE, a DNN voice file (the test voices of tests/ref/dnn_voice.py), the tool speaks
with it as well, through the engine's DNN road.

usage: qnspeak_speak_check.py QNSPEAK VOICE [DNN_VOICE]
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

QNSPEAK, VOICE = sys.argv[1:3]
DNN_VOICE = sys.argv[3] if len(sys.argv) > 3 else None
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def run(args, stdin=None, text=True):
    p = subprocess.run([QNSPEAK] + args, input=stdin, capture_output=True, text=text, timeout=300)
    return p.returncode, p.stdout, p.stderr


def stats(err):
    """The numbers of the --stats line."""
    line = [l for l in err.splitlines() if l.startswith("samples ")][-1].split()
    return {line[i]: float(line[i + 1]) for i in range(0, len(line) - 1, 2)}


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()


def median_f0(path):
    """The median F0 (Hz) of the voiced frames of a file: the autocorrelation's highest peak from
    60 to 400 Hz in frames of 40 ms, where it is at least half the frame's energy."""
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float)
    n = int(0.04 * rate)
    lo, hi = int(rate / 400), int(rate / 60)
    loud = 0.1 * np.max(np.abs(x))
    f0 = []
    for i in range(0, len(x) - n, n // 2):
        f = x[i:i + n] - np.mean(x[i:i + n])
        if np.max(np.abs(f)) < loud:
            continue
        ac = np.correlate(f, f, "full")[n - 1:]
        k = lo + int(np.argmax(ac[lo:hi]))
        if ac[k] > 0.5 * ac[0]:
            f0.append(rate / k)
    return float(np.median(f0))


def samples_of_wav(path):
    with wave.open(path, "rb") as w:
        return w.getframerate(), w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())


with tempfile.TemporaryDirectory() as tmp:
    wav = os.path.join(tmp, "out.wav")
    sentence = "The director of the school was a dignified gentleman. She opened the window."

    # A WAV file that sox reads with the rate and sample count the tool reports.
    rc, out, err = run(["--voice", VOICE, "-w", wav, "--stats", sentence])
    check(rc == 0, "speaking to a file succeeds: %s" % err[-500:])
    s = stats(err)
    check(soxi(wav, "-r") == "%d" % s["rate"], "sox reads the reported rate")
    check(soxi(wav, "-s") == "%d" % s["samples"], "sox reads the reported sample count")
    check(soxi(wav, "-c") == "1" and soxi(wav, "-b") == "16", "mono 16-bit")
    check(s["samples"] > s["rate"], "more than a second of speech")
    check(0 <= s["first_audio_s"] <= s["elapsed_s"], "time to first audio")
    rate, channels, width, frames = samples_of_wav(wav)
    check((rate, channels, width) == (16000, 1, 2), "Python's wave module reads the header")
    check(out == "", "nothing on the standard output with -w")
    # The text's first phrase starts after a short pause, not on the first sample: its first
    # tenth of a second is near silence beside the speech after it.
    x = np.frombuffer(frames, dtype="<i2").astype(np.float64)
    lead = x[:rate // 10]
    check(len(x) > rate and np.sqrt(np.mean(lead ** 2)) < 0.02 * np.sqrt(np.mean(x ** 2)),
          "a short pause before the first phrase (%.0f against %.0f)"
          % (np.sqrt(np.mean(lead ** 2)), np.sqrt(np.mean(x ** 2))))

    # Raw samples on the standard output are the file's samples.
    p = subprocess.run([QNSPEAK, "--voice", VOICE, "--stdout", sentence], capture_output=True, timeout=300)
    check(p.returncode == 0, "speaking to the standard output succeeds")
    check(p.stdout == frames, "raw samples on the standard output equal the file's")
    raw = os.path.join(tmp, "out.raw")
    with open(raw, "wb") as f:
        f.write(p.stdout)
    back = os.path.join(tmp, "raw.wav")
    subprocess.run(["sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", raw, back],
                   check=True)
    check(soxi(back, "-s") == "%d" % s["samples"], "sox reads the raw samples")

    # Text from a file and from the standard input speaks the same.
    txt = os.path.join(tmp, "in.txt")
    with open(txt, "w") as f:
        f.write(sentence + "\n")
    wav2 = os.path.join(tmp, "file.wav")
    rc, _, _ = run(["--voice", VOICE, "-w", wav2, "-f", txt])
    check(rc == 0 and samples_of_wav(wav2)[3] == frames, "-f FILE speaks the file")
    rc, _, _ = run(["--voice", VOICE, "-w", wav2], stdin=sentence)
    check(rc == 0 and samples_of_wav(wav2)[3] == frames, "standard input speaks the same")

    # Markup, with characters plain text must not take as markup.
    rc, _, err = run(["--voice", VOICE, "-w", wav2, "--stats", "--plain", "Fish & chips <cost> more"])
    check(rc == 0 and stats(err)["samples"] > 0, "plain text with & and < is spoken")
    rc, _, err = run(["--voice", VOICE, "-w", wav2, "--stats",
                      "<speak>Hello <break time='500ms'/> there.</speak>"])
    check(rc == 0 and stats(err)["samples"] > 0.5 * 16000, "markup with a break")

    # The voice by its name in the default voice file, and a name no voice has.
    rc, _, err = run(["--voice", "no_such_voice", "-w", wav2, "Hello."])
    check(rc != 0 and "no_such_voice" in err, "an unknown voice name is refused")
    rc, _, err = run(["--voice", os.path.join(tmp, "missing.tpdb"), "-w", wav2, "Hello."])
    check(rc != 0, "a missing voice file is refused")

    # Rate and pitch (as factors, or the rate as words per minute) change the speech: a faster rate
    # shortens it about as asked, a higher pitch raises its F0 and keeps its length; bad values are
    # refused.
    normal = s["samples"]
    f0 = median_f0(wav)
    for opts, length, pitch in ((["--rate", "1.5"], 1 / 1.5, 1.0), (["-s", "140"], 175 / 140, 1.0),
                                (["--pitch", "1.5"], 1.0, 1.5), (["-p", "0.8", "-r", "0.8"], 1 / 0.8, 0.8)):
        rc, _, err = run(["--voice", VOICE, "-w", wav2, "--stats"] + opts + [sentence])
        ratio = stats(err)["samples"] / normal if rc == 0 else 0
        check(abs(ratio / length - 1) < 0.15, "options %s: length %.2f of normal" % (" ".join(opts), ratio))
        if rc == 0:
            raised = median_f0(wav2) / f0
            check(abs(raised / pitch - 1) < 0.15, "options %s: F0 %.2f of normal" % (" ".join(opts), raised))
    for opts in (["--rate", "0"], ["--rate", "x"], ["-s", "5000"], ["--pitch", "-1"], ["--pipe", "a"]):
        rc, _, _ = run(["--voice", VOICE, "-w", wav2] + opts + ["Hi."])
        check(rc == 2, "options %s are refused" % " ".join(opts))
    rc, _, _ = run(["--voice", VOICE, "-w", wav2, "--output", "tk", "Hi."])
    check(rc == 2, "a text output does not go with -w")

    # An audio tag inserts its file unless told not to.
    chime = os.path.join(tmp, "chime.wav")
    with wave.open(chime, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\x10\x00" * 8000)
    doc = "<speak>Hello <audio src='file://%s'/> there.</speak>" % chime
    rc, _, err = run(["--voice", VOICE, "-w", wav2, "--stats", doc])
    with_tag = stats(err)["samples"]
    rc, _, err = run(["--voice", VOICE, "-w", wav2, "--stats", "--no-audio-tags", doc])
    without = stats(err)["samples"]
    check(with_tag - without == 8000, "the audio tag inserts its 8000 samples (%d)" % (with_tag - without))

    # An empty text still makes a WAV file, of no samples.
    rc, _, _ = run(["--voice", VOICE, "-w", wav2, ""])
    check(rc == 0 and soxi(wav2, "-s") == "0", "an empty text makes an empty WAV file")

    # The text outputs need no voice.
    rc, out, _ = run(["--output", "norm", "--text", "Dr. Smith paid $25."])
    check(rc == 0 and "doctor" in out and "dollars" in out, "the norm output")
    rc, out, _ = run(["--plain", "I have 3 books."])
    check(rc == 0 and "<spurt" in out and "three" in out, "spurt XML of plain words")

    # A DNN voice speaks through the same tool: a file of what the tool reports, the same samples
    # on the standard output, and about twice the audio for twice the words.
    if DNN_VOICE:
        dnn = os.path.join(tmp, "dnn.wav")
        rc, _, err = run(["--voice", DNN_VOICE, "-w", dnn, "--stats", "The cat sat on the mat."])
        check(rc == 0, "speaking with the DNN voice succeeds: %s" % err[-500:])
        if rc == 0:
            d = stats(err)
            check(soxi(dnn, "-r") == "%d" % d["rate"] and soxi(dnn, "-s") == "%d" % d["samples"],
                  "sox reads the DNN voice's file as the tool reports it")
            check(d["samples"] > 0.5 * d["rate"], "the DNN voice speaks more than half a second")
            p = subprocess.run([QNSPEAK, "--voice", DNN_VOICE, "--stdout", "The cat sat on the mat."],
                               capture_output=True, timeout=300)
            check(p.returncode == 0 and p.stdout == samples_of_wav(dnn)[3],
                  "the DNN voice's raw samples equal its file's")
            rc, _, err = run(["--voice", DNN_VOICE, "-w", dnn, "--stats",
                              "The cat sat on the mat. The cat sat on the mat."])
            twice = stats(err)["samples"] / d["samples"] if rc == 0 else 0
            check(1.6 < twice < 2.4, "twice the words, about twice the audio (%.2f)" % twice)

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
