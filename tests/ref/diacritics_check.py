#!/usr/bin/python3
"""The Spanish diacritic-restoration model in the runtime.

usage: diacritics_check.py TEXTMODELS_REF QNSPEAK DB HELDOUT [--min PERCENT]

- Restored-word accuracy on the words held out of training (HELDOUT, with their marks): each
  word without its marks goes through the model (textmodels_ref: archive, model data, text-model
  channel) as a phrase of its own, and counts as right when it comes back exactly; printed for
  all words and for those that carry a mark. With --min, fails below PERCENT of all words.
- The speak tool's full text-processing channel over the data base restores the marks of a
  phrase: its diacritics stage, fed by the same model, writes the restored words into the
  utterance.
"""
import subprocess
import sys
import unicodedata


def strip(word):
    return "".join(c for c in unicodedata.normalize("NFD", word) if unicodedata.category(c) != "Mn")


def main(argv):
    args = argv[1:]
    least = None
    if "--min" in args:
        i = args.index("--min")
        least = float(args[i + 1])
        del args[i:i + 2]
    if len(args) != 4:
        sys.stderr.write(__doc__)
        return 2
    ref, qnspeak, db, heldout = args
    failed = 0
    words = [w for w in open(heldout, encoding="utf-8").read().split("\n") if w]
    p = subprocess.run([ref, "diacritics", db, "es", "es"], input="".join(strip(w) + "\n" for w in words),
                       capture_output=True, text=True)
    if p.returncode != 0:
        sys.stderr.write(p.stderr)
        print("0 passed, 1 failed")
        return 1
    got = p.stdout.split("\n")[:len(words)]
    right = sum(g == w for g, w in zip(got, words))
    marked = [(g, w) for g, w in zip(got, words) if strip(w) != w]
    right_marked = sum(g == w for g, w in marked)
    accuracy = 100.0 * right / len(words)
    print("held-out words restored: %d of %d (%.1f%%); with marks %d of %d (%.1f%%); unmarked "
          "as given %.1f%%" % (right, len(words), accuracy, right_marked, len(marked),
                               100.0 * right_marked / max(1, len(marked)),
                               100.0 * (len(words) - len(marked)) / len(words)))
    if least is not None and accuracy < least:
        print("FAIL: below %.1f%%" % least)
        failed += 1

    phrase = "musica clasica"
    want = ["música", "clásica"]
    p = subprocess.run([qnspeak, "--db", db, "--plain", "--text", phrase], capture_output=True, text=True)
    out = unicodedata.normalize("NFC", p.stdout)
    ok = p.returncode == 0 and all(w in out for w in want)
    print("%s: '%s' through the text-processing channel -> %s" % ("ok" if ok else "FAIL", phrase,
          " ".join(w for w in want if w in out) or "(no restored word)"))
    if not ok:
        sys.stderr.write(p.stdout[-2000:] + p.stderr[-2000:])
        failed += 1
    print("%d passed, %d failed" % (2 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
