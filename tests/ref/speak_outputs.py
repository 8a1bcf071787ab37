#!/usr/bin/python3
"""What the speak tool makes of a fixed paragraph, kept byte for byte: the text outputs of the
data base (spurt XML, tokenised markup, normalised tokens, the spurt channel's XML), the spurt XML
of each voice's own data base, and the samples each voice speaks, of plain text, of markup and
with rate and pitch. A change
that is meant to leave behaviour alone (a refactoring, a speed-up) must leave all of them as they
are; a change that mends a fault records them again, from the tree that holds the mended fault.

usage: speak_outputs.py record|check REFDIR --qnspeak QNSPEAK --db DB VOICE...
           [--keep DIR]

record writes REFDIR/outputs.txt (a digest line per output) and REFDIR/<output>.txt (the text
outputs whole, so that a difference can be read); check makes every output again and compares.
--keep writes what check made into DIR, for a look at a difference.
"""
import argparse
import hashlib
import os
import subprocess
import sys

PARAGRAPH = (
    "Dr. Smith paid $25.50 for 3 books on May 4, 2021, at 10:30 a.m.; the store, on 5th Ave., "
    "sold 1,200 of them. Was it worth it? \"Absolutely,\" she said -- 75% of readers agreed. "
    "Call 555-0134 before Jan. 3rd, or write to info@example.com."
)
MARKUP = (
    "<speak>Markup <break time='300ms'/> too. <prosody rate='1.3'>Faster now,</prosody> "
    "and <emphasis>then</emphasis> slower, on the 2nd of June.</speak>"
)
TEXT_KINDS = ["full", "tk", "norm", "spurt"]


def run(qnspeak, args, text):
    p = subprocess.run([qnspeak] + args + ["--text", text], capture_output=True, timeout=600)
    if p.returncode != 0:
        sys.stderr.write(p.stderr.decode("utf-8", "replace"))
        raise SystemExit("qnspeak %s failed with %d" % (" ".join(args), p.returncode))
    return p.stdout


def outputs(opts):
    """{name: (bytes, kept whole)} for every output."""
    made = {}
    inputs = [("plain", PARAGRAPH), ("markup", MARKUP)]
    for inp, text in inputs:
        for kind in TEXT_KINDS:
            made["db_%s_%s" % (inp, kind)] = (
                run(opts.qnspeak, ["--db", opts.db, "--output", kind], text), True)
    # A voice file holds its own data base: its spurt XML is what its channels speak.
    for v in opts.voices:
        name = os.path.basename(v).split(".")[0]
        for inp, text in inputs:
            made["%s_%s_full" % (name, inp)] = (
                run(opts.qnspeak, ["--db", v, "--output", "full"], text), True)
    for v in opts.voices:
        name = os.path.basename(v).split(".")[0]
        for inp, text in inputs:
            made["%s_%s_samples" % (name, inp)] = (
                run(opts.qnspeak, ["--voice", v, "--stdout"], text), False)
        made["%s_rate_pitch_samples" % name] = (
            run(opts.qnspeak, ["--voice", v, "--stdout", "--rate", "1.25", "--pitch", "0.9"],
                PARAGRAPH), False)
    return made


def digest_line(name, data):
    return "%s %d %s" % (name, len(data), hashlib.sha256(data).hexdigest())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["record", "check"])
    ap.add_argument("refdir")
    ap.add_argument("voices", nargs="*")
    ap.add_argument("--qnspeak", required=True)
    ap.add_argument("--db", required=True)
    ap.add_argument("--keep")
    opts = ap.parse_args()
    made = outputs(opts)
    lines = [digest_line(n, d) for n, (d, _) in sorted(made.items())]
    if opts.mode == "record":
        os.makedirs(opts.refdir, exist_ok=True)
        for n, (d, whole) in made.items():
            if whole:
                with open(os.path.join(opts.refdir, n + ".txt"), "wb") as f:
                    f.write(d)
        with open(os.path.join(opts.refdir, "outputs.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        print("recorded %d outputs in %s" % (len(made), opts.refdir))
        return 0
    if opts.keep:
        os.makedirs(opts.keep, exist_ok=True)
        for n, (d, _) in made.items():
            with open(os.path.join(opts.keep, n + (".txt" if made[n][1] else ".raw")), "wb") as f:
                f.write(d)
    with open(os.path.join(opts.refdir, "outputs.txt")) as f:
        want = {l.split()[0]: l.strip() for l in f if l.strip()}
    bad = 0
    for n, (d, whole) in sorted(made.items()):
        got = digest_line(n, d)
        if want.get(n) == got:
            continue
        bad += 1
        print("differs: %s\n  recorded: %s\n  made:     %s" % (n, want.get(n, "(none)"), got))
        if whole and os.path.exists(os.path.join(opts.refdir, n + ".txt")):
            import difflib
            with open(os.path.join(opts.refdir, n + ".txt"), "rb") as f:
                old = f.read().decode("utf-8", "replace").splitlines()
            new = d.decode("utf-8", "replace").splitlines()
            for l in list(difflib.unified_diff(old, new, "recorded", "made", lineterm=""))[:40]:
                print("  " + l)
    for n in sorted(set(want) - set(made)):
        bad += 1
        print("missing: %s" % n)
    print("%d outputs, %d differ" % (len(made), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
