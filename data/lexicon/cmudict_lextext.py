#!/usr/bin/python3
"""Converts a pronouncing dictionary in the Scheme list form of Debian's festlex-cmu
(("word" pos (((phones) stress) ...))) into lexicon entry text: one line per entry, the word, a TAB,
the pronunciation with phones joined by "_" and each syllable's stress digit on its vowel, and a
"pos_" field when the entry names a part of speech. Stress digits belong to vowels only (the vowels
of the phone set, data/en/phoneset_us.py): a syllable without a vowel, of which festlex-cmu has a
few, all unstressed (the "k" of "khmer", ((k) 0)), gives its consonants without a digit.

  cmudict_lextext.py SOURCE OUT [--words N]

With --words N only N words are kept, spread evenly over the source, each with all its entries, so
that a small lexicon still covers the whole alphabet. Lines keep the source's order.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "en"))
from phoneset_us import PHONES  # noqa: E402

ENTRY = re.compile(r'^\("((?:[^"\\]|\\.)*)" (\S*) \((.*)\)\)\s*$')
SYLLABLE = re.compile(r'\(\(([^()]*)\) (\d)\)')
VOWELS = frozenset(name for name, _, features in PHONES if "vowel" in features)


def pronunciation(body):
    phones = []
    for names, stress in SYLLABLE.findall(body):
        syl = names.split()
        at = next((i for i, p in enumerate(syl) if p in VOWELS), None)
        if at is not None:
            syl[at] += stress
        phones.extend(syl)
    return "_".join(phones)


def entries(path):
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = ENTRY.match(line)
            if not m:
                continue
            word, pos, body = m.groups()
            pron = pronunciation(body)
            if not pron:
                continue
            text = pron if pos in ("", "nil") else pron + " pos_" + pos
            yield word, text


def main(argv):
    args = argv[1:]
    limit = None
    if "--words" in args:
        i = args.index("--words")
        limit = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    rows = list(entries(args[0]))
    if limit is not None:
        words = list(dict.fromkeys(w for w, _ in rows))
        step = max(1, len(words) // limit)
        keep = set(words[::step][:limit])
        rows = [r for r in rows if r[0] in keep]
    with open(args[1], "w", encoding="latin-1", newline="\n") as out:
        for word, text in rows:
            out.write(word + "\t" + text + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
