#!/usr/bin/env python3
"""The DNN voice's audio and spurt XML of a fixed paragraph, against a recording of them.

    dnn_unchanged_check.py SPANS_TOOL VOICE REFERENCE_DIR [--pipe SAMPLES] [--name NAME] [--record]

SPANS_TOOL is engine_speak_spans: it speaks the paragraph through the engine as the speak tool
does, writes the WAV file and prints each phrase's spurt XML once its last audio was delivered;
--pipe sets the DNN channel's pipe length (0: each phrase delivered in one piece, with the
prosody modification run once over the whole phrase), NAME the recording's (dnn_paragraph).
The recording holds that XML whole and, for the samples, their count and a SHA-256 digest of every
block of 1600 samples (0.1 s), so that a difference is reported where it begins. Changes made only
for speed (the vocoder handing samples over earlier, faster arithmetic of the same order) must
leave both as recorded; a change that is meant to alter the audio records them again (--record)
and says why.
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import wave

PARAGRAPH = (
    "The director of the school was a dignified white haired gentleman who walked slowly through "
    "the long corridors every morning and greeted the children by their names. He had taught "
    "there for almost forty years, first as a young teacher of history and then as the head of "
    "the whole house, and he knew every family in the town. On rainy days he would stand at the "
    "gate with a large black umbrella and send the smallest pupils home two by two. Nobody could "
    "remember a winter without him, and when he finally retired the whole town came to the hall "
    "to thank him.")
BLOCK = 1600


def speak(tool, voice, pipe):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "p.wav")
        extra = ["--dnn-pipe", pipe] if pipe is not None else []
        p = subprocess.run([tool, voice, path] + extra + [PARAGRAPH], capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit("engine_speak_spans failed (%d): %s" % (p.returncode, p.stderr[-2000:]))
        with wave.open(path, "rb") as w:
            if w.getsampwidth() != 2 or w.getnchannels() != 1:
                sys.exit("unexpected WAV format")
            frames = w.readframes(w.getnframes())
            rate = w.getframerate()
    return p.stdout, frames, rate


def digests(frames, rate):
    n = len(frames) // 2
    lines = ["samples %d rate %d" % (n, rate)]
    for b in range(0, n, BLOCK):
        chunk = frames[2 * b:2 * min(n, b + BLOCK)]
        lines.append("%d %s" % (b, hashlib.sha256(chunk).hexdigest()[:24]))
    return lines


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    tool, voice, ref = sys.argv[1:4]
    rest = sys.argv[4:]
    record = "--record" in rest
    pipe = rest[rest.index("--pipe") + 1] if "--pipe" in rest else None
    name = rest[rest.index("--name") + 1] if "--name" in rest else "dnn_paragraph"
    xml, frames, rate = speak(tool, voice, pipe)
    got = digests(frames, rate)
    xml_path, dig_path = os.path.join(ref, name + ".spans"), os.path.join(ref, name + ".digests")
    if record:
        os.makedirs(ref, exist_ok=True)
        with open(xml_path, "w") as f:
            f.write(xml)
        with open(dig_path, "w") as f:
            f.write("\n".join(got) + "\n")
        print("recorded %s and %s" % (xml_path, dig_path))
        return 0
    with open(dig_path) as f:
        want = f.read().split("\n")[:-1]
    with open(xml_path) as f:
        want_xml = f.read()
    failures = 0
    if got[0] != want[0]:
        print("FAIL: %s, recorded %s" % (got[0], want[0]))
        failures += 1
    for g, w in zip(got[1:], want[1:]):
        if g != w:
            start = int(w.split()[0])
            print("FAIL: the samples differ from block %s on (%.2f s)" % (start, start / float(rate)))
            failures += 1
            break
    if xml != want_xml:
        a, b = xml.splitlines(), want_xml.splitlines()
        k = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        print("FAIL: the spurt XML differs at line %d:\n  got:      %s\n  recorded: %s" % (
            k + 1, a[k] if k < len(a) else "(end)", b[k] if k < len(b) else "(end)"))
        failures += 1
    if failures:
        return 1
    print("ok: %s samples and %d lines of spurt XML as recorded" % (got[0].split()[1], len(xml.splitlines())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
