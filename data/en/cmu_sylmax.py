#!/usr/bin/python3
"""Maximum-onset data from the syllabification of a pronouncing dictionary in the Scheme list form
of Debian's festlex-cmu: every vowel with each stress digit it carries is a nucleus ("N_" lines),
and every consonant sequence that begins a syllable at least MIN times is a legal onset.

usage: cmu_sylmax.py SOURCE OUT [MIN]
"""
import re
import sys
from collections import Counter

ENTRY = re.compile(r'^\("((?:[^"\\]|\\.)*)" (\S*) \((.*)\)\)\s*$')
SYLLABLE = re.compile(r'\(\(([^()]*)\) (\d)\)')
VOWEL_START = tuple("aeiou")


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    least = int(argv[3]) if len(argv) == 4 else 3
    nuclei, onsets = set(), Counter()
    with open(argv[1], encoding="latin-1") as f:
        for line in f:
            m = ENTRY.match(line)
            if not m:
                continue
            for names, stress in SYLLABLE.findall(m.group(3)):
                syl = names.split()
                at = next((i for i, p in enumerate(syl) if p.startswith(VOWEL_START)), None)
                if at is None:
                    continue
                nuclei.add(syl[at] + stress)
                if at:
                    onsets["_".join(syl[:at])] += 1
    with open(argv[2], "w", encoding="utf-8") as out:
        out.write("# nuclei: vowels with their stress digits\n")
        for n in sorted(nuclei):
            out.write("N_%s\n" % n)
        out.write("# onsets seen at the start of at least %d syllables\n" % least)
        for o, count in sorted(onsets.items()):
            if count >= least:
                out.write("%s\n" % o)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
