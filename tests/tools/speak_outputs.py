#!/usr/bin/env python3
"""The speak tool's outputs on a fixed paragraph, recorded once and compared byte for byte.

A change meant to leave behaviour alone (a moved header, a seam between two families) must give
the same spurt XML and the same samples. Record the outputs of a build of the tree before the
change, then compare the outputs of every build after it against that record:

    speak_outputs.py record DIR  QNSPEAK DB VOICE...
    speak_outputs.py compare DIR QNSPEAK DB VOICE...

Per input text: the spurt XML of the text-processing channel over DB, and for every voice the
RIFF WAVE file the tool writes. compare names every output that differs (and the first byte where
it does) and fails; a record missing an output fails too.
"""
import os
import subprocess
import sys
import tempfile

# Plain text and markup between them reach numbers, abbreviations, dates, money, a question, an
# exclamation, a long phrase that pipelines, marks, breaks and a signal element.
INPUTS = {
    "plain": (
        "Dr. Smith paid $25.50 for 3 books on Jan. 5, 2021, at 221B Baker St. "
        "Was it worth it? Absolutely! She read every page of the first one twice, from the "
        "opening chapter about the long winter in the northern hills to the closing pages, "
        "and then lent the other two to her neighbour at 7:45 in the morning."
    ),
    "markup": (
        "<doc>Hello <mark name='here'/>there. <break time='300ms'/>"
        "<sig rate='1.300' f0='0.900'>The quick brown fox jumps over the lazy dog.</sig> "
        "It cost 1,234 euros.</doc>"
    ),
}


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit("speak_outputs: %s failed (%d): %s" % (" ".join(cmd), r.returncode,
                                                        r.stderr.decode(errors="replace")))
    return r.stdout


def outputs(qnspeak, db, voices):
    """name -> bytes of every output."""
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for key, text in INPUTS.items():
            src = os.path.join(tmp, key + ".txt")
            with open(src, "w", encoding="utf-8") as f:
                f.write(text)
            out[key + ".spurt.xml"] = run([qnspeak, "-d", db, "-f", src])
            for voice in voices:
                wav = os.path.join(tmp, "out.wav")
                run([qnspeak, "-v", voice, "-f", src, "-w", wav])
                with open(wav, "rb") as f:
                    out["%s.%s.wav" % (key, os.path.basename(voice))] = f.read()
    return out


def main():
    if len(sys.argv) < 6 or sys.argv[1] not in ("record", "compare"):
        sys.exit(__doc__)
    mode, record, qnspeak, db, voices = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
    got = outputs(qnspeak, db, voices)
    if mode == "record":
        os.makedirs(record, exist_ok=True)
        for name, data in got.items():
            with open(os.path.join(record, name), "wb") as f:
                f.write(data)
        print("recorded %d outputs in %s" % (len(got), record))
        return 0
    bad = []
    for name, data in sorted(got.items()):
        path = os.path.join(record, name)
        if not os.path.exists(path):
            bad.append("%s: not in the record" % name)
            continue
        with open(path, "rb") as f:
            want = f.read()
        if data != want:
            at = next((i for i, (a, b) in enumerate(zip(data, want)) if a != b), min(len(data), len(want)))
            bad.append("%s: %d bytes against %d recorded, first difference at byte %d" %
                       (name, len(data), len(want), at))
    for line in bad:
        print(line)
    if bad:
        return 1
    print("all %d outputs as recorded" % len(got))
    return 0


if __name__ == "__main__":
    sys.exit(main())
