#!/usr/bin/python3
"""Checks a recording set's manifests against their audio (data/voice/README.md has the format).

usage: check_manifest.py DIR

For every sentence listed in DIR/index.tsv:
- the WAV file, as python3's wave module reads it, is 16-bit mono at the manifest's rate and
  holds exactly the manifest's sample count;
- the phones cover the file without gaps or overlaps: the first starts at sample 0, each starts
  where the one before ended, each is longer than nothing (times rise), the last ends at the
  last sample; times in seconds are the sample positions over the rate; every phone is one of
  ours or silence, and silence opens and closes the sentence;
- the words take the phones in order, silence aside, and each word's phonemes are its phones;
  "differs" says whether they differ from the lexicon's, and the markup marks exactly those;
- the F0 track has one value per frame of the file;
- the pitch marks rise, lie inside the file, and each lies inside a voiced phone in a voiced
  F0 frame.
Prints each fault and exits 1 when there is one.
"""
import json
import math
import os
import sys
import wave

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicelib as vl  # noqa: E402

KEYS = ("id", "text", "markup", "wav", "sample_rate", "samples", "phones", "words", "f0",
        "pitch_marks")


def check_one(dir_, m):
    faults = []
    bad = faults.append
    missing = [k for k in KEYS if k not in m]
    if missing:
        return ["missing keys %s" % ", ".join(missing)]
    rate, n = m["sample_rate"], m["samples"]
    try:
        with wave.open(os.path.join(dir_, m["wav"]), "rb") as w:
            if (w.getframerate(), w.getsampwidth(), w.getnchannels()) != (rate, 2, 1):
                bad("wav is %d Hz, %d bytes, %d channels" % (w.getframerate(), w.getsampwidth(),
                                                              w.getnchannels()))
            if w.getnframes() != n:
                bad("wav holds %d samples, the manifest says %d" % (w.getnframes(), n))
    except (OSError, wave.Error, EOFError) as e:
        bad("wav unreadable: %s" % e)

    phones = m["phones"]
    if not phones:
        return faults + ["no phones"]
    at = 0
    for k, p in enumerate(phones):
        s, e = p["start_sample"], p["end_sample"]
        if s != at:
            bad("phone %d (%s) starts at %d, the one before ended at %d" % (k, p["phone"], s, at))
        if e <= s:
            bad("phone %d (%s) ends at %d, not after its start %d" % (k, p["phone"], e, s))
        if abs(p["start"] - s / rate) > 1e-9 or abs(p["end"] - e / rate) > 1e-9:
            bad("phone %d: times %r..%r are not samples %d..%d" % (k, p["start"], p["end"], s, e))
        if p["phone"] != vl.SILENCE and p["phone"] not in vl.PHONES:
            bad("phone %d: %r is not one of ours" % (k, p["phone"]))
        at = e
    if at != n:
        bad("the phones end at %d, the file at %d" % (at, n))
    if phones[0]["phone"] != vl.SILENCE or phones[-1]["phone"] != vl.SILENCE:
        bad("the sentence does not open and close with silence")

    nxt = 0
    differing = 0
    for k, w in enumerate(m["words"]):
        a, b = w["first_phone"], w["last_phone"]
        while nxt < len(phones) and phones[nxt]["phone"] == vl.SILENCE and nxt < a:
            nxt += 1
        if a != nxt or b < a or b >= len(phones):
            bad("word %d (%s) takes phones %d..%d where %d is next" % (k, w["text"], a, b, nxt))
            nxt = max(nxt, b + 1)
            continue
        spoken = [p["phone"] for p in phones[a:b + 1]]
        if spoken != vl.base_phones(w["phonemes"]):
            bad("word %d (%s): phonemes %r, phones %r" % (k, w["text"], w["phonemes"], spoken))
        if w["differs"] != (vl.phones_and_stress(w["phonemes"]) != vl.phones_and_stress(w["lexicon"])):
            bad("word %d (%s): differs is %r" % (k, w["text"], w["differs"]))
        differing += bool(w["differs"])
        nxt = b + 1
    if any(p["phone"] != vl.SILENCE for p in phones[nxt:]):
        bad("phones after the last word")
    if m["markup"].count("<lex ") != differing:
        bad("markup has %d lex tags for %d differing words" % (m["markup"].count("<lex "), differing))

    f0 = m["f0"]
    values, shift = f0["values"], f0["frame_shift"]
    if len(values) not in (n // shift, math.ceil(n / shift)):
        bad("%d F0 frames of %d samples for %d samples" % (len(values), shift, n))
    marks = m["pitch_marks"]
    k = 0
    for i, t in enumerate(marks):
        if not 0 <= t < n or (i and t <= marks[i - 1]):
            bad("pitch mark %d at %d out of order or outside the file" % (i, t))
            continue
        while k + 1 < len(phones) and phones[k]["end_sample"] <= t:
            k += 1
        if phones[k]["phone"] not in vl.VOICED:
            bad("pitch mark %d at %d in unvoiced phone %d (%s)" % (i, t, k, phones[k]["phone"]))
        frame = t // shift
        if frame >= len(values) or values[frame] <= 0:
            bad("pitch mark %d at %d in an unvoiced F0 frame" % (i, t))
    return faults


def check(dir_):
    """Faults of the whole set, each prefixed with its sentence id."""
    faults = []
    index = os.path.join(dir_, "index.tsv")
    if not os.path.exists(index):
        return ["%s: no index.tsv" % dir_]
    with open(index, encoding="utf-8") as f:
        rows = [l.rstrip("\n").split("\t") for l in f if l.strip() and not l.startswith("#")]
    if not rows:
        return ["%s: index.tsv lists nothing" % dir_]
    for ident, wav, samples, manifest in rows:
        try:
            with open(os.path.join(dir_, manifest), encoding="utf-8") as f:
                m = json.load(f)
        except (OSError, ValueError) as e:
            faults.append("%s: manifest unreadable: %s" % (ident, e))
            continue
        got = check_one(dir_, m)
        if m.get("id") != ident or m.get("wav") != wav or str(m.get("samples")) != samples:
            got.append("index row %s %s %s disagrees with the manifest" % (ident, wav, samples))
        faults += ["%s: %s" % (ident, g) for g in got]
    return faults


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    faults = check(argv[1])
    for f in faults:
        print("FAULT:", f)
    print("%s: %s" % (argv[1], "%d faults" % len(faults) if faults else "consistent"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
