#!/usr/bin/python3
"""Letter-to-sound word accuracy on the words held out of the lexicon build: each word goes
through the speak tool's full channel, where, being absent from the lexicon, it is pronounced by
letter-to-sound; a word counts as right when its phones and their stress digits equal the held-out
pronunciation exactly (syllable boundaries aside).

usage: lts_accuracy.py QNSPEAK TPDB HELDOUT [--min PERCENT] [--no-neural]

Prints the word accuracy with and without stress; with --min, exits 1 when the accuracy with
stress is below PERCENT. The data base's neural letter-to-sound model answers first where it has
one; --no-neural leaves it unused, so that the letter trees alone are measured.
"""
import re
import subprocess
import sys


def main(argv):
    args = argv[1:]
    least = None
    neural = "--no-neural" not in args
    if not neural:
        args.remove("--no-neural")
    if "--min" in args:
        i = args.index("--min")
        least = float(args[i + 1])
        del args[i:i + 2]
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    qnspeak, tpdb, heldout = args
    words = []
    with open(heldout, encoding="utf-8") as f:
        for line in f:
            word, pron = line.rstrip("\n").split("\t")
            words.append((word, pron.split()))
    text = " ".join(w + "." for w, _ in words)
    p = subprocess.run([qnspeak, "--db", tpdb, "--plain", "--text", text]
                       + ([] if neural else ["--no-neural"]), capture_output=True, text=True)
    if p.returncode != 0:
        sys.stderr.write(p.stderr)
        return 1
    got = re.findall(r"<lex [^>]*phonemes='([^']*)'[^>]*>\s*([^<\s]+)", p.stdout)
    if len(got) != len(words):
        sys.stderr.write("lts_accuracy: %d words pronounced for %d held out\n"
                         % (len(got), len(words)))
        return 1
    right = right_phones = 0
    for (phonemes, spoken), (word, want) in zip(got, words):
        have = [x for x in phonemes.split() if x != "."]
        if spoken != word:
            continue
        right += have == want
        right_phones += [re.sub(r"\d", "", x) for x in have] == [re.sub(r"\d", "", x) for x in want]
    n = len(words)
    accuracy = 100.0 * right / n
    print("%s on %d held-out words: %.1f%% words right with stress, "
          "%.1f%% right in phones alone" % ("letter-to-sound" if neural else "letter trees", n,
                                            accuracy, 100.0 * right_phones / n))
    if least is not None and accuracy < least:
        print("FAIL: below %.1f%%" % least)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
