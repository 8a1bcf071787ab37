#!/usr/bin/python3
"""Lexicon entry text of the US English data base, from the pronouncing dictionary of Debian's
festlex-cmu, with letter entries for spelling, and the words held out of it for measuring
letter-to-sound.

usage: lexicon_en.py SOURCE LEXOUT HELDOUT [N]

Every k-th plain word (letters only, single entry) is held out so that N words (default 2000)
are spread over the alphabet; they go to HELDOUT as the word, a TAB and the phones joined by
blanks, and are left out of LEXOUT. Single letters get an "entry_letter" entry that spelling asks
for; their ordinary entries are marked "entry_full" so that the letter lookup passes them by,
while a lookup without a selector still finds the word first.
"""
import os
import re
import sys
from collections import OrderedDict

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lexicon"))
import cmudict_lextext  # noqa: E402

LETTERS = {
    "a": "ey1", "b": "b_iy1", "c": "s_iy1", "d": "d_iy1", "e": "iy1", "f": "eh1_f",
    "g": "jh_iy1", "h": "ey1_ch", "i": "ay1", "j": "jh_ey1", "k": "k_ey1", "l": "eh1_l",
    "m": "eh1_m", "n": "eh1_n", "o": "ow1", "p": "p_iy1", "q": "k_y_uw1", "r": "aa1_r",
    "s": "eh1_s", "t": "t_iy1", "u": "y_uw1", "v": "v_iy1", "w": "d_ah1_b_ax0_l_y_uw0",
    "x": "eh1_k_s", "y": "w_ay1", "z": "z_iy1",
}
PLAIN = re.compile(r"^[a-z]{3,}$")


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    wanted = int(argv[4]) if len(argv) == 5 else 2000
    words = OrderedDict()
    for word, text in cmudict_lextext.entries(argv[1]):
        words.setdefault(word, []).append(text)
    plain = [w for w, e in words.items() if PLAIN.match(w) and len(e) == 1 and " " not in e[0]]
    step = max(1, len(plain) // wanted) if wanted else 0
    held = set(plain[::step][:wanted]) if step else set()
    with open(argv[2], "w", encoding="utf-8") as out:
        for word, texts in words.items():
            if word in held:
                continue
            letter = LETTERS.get(word)
            for text in texts:
                out.write("%s\t%s%s\n" % (word, text, " entry_full" if letter else ""))
            if letter:
                out.write("%s\t%s entry_letter\n" % (word, letter))
    with open(argv[3], "w", encoding="utf-8") as out:
        for word in plain:
            if word in held:
                out.write("%s\t%s\n" % (word, words[word][0].replace("_", " ")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
