#!/usr/bin/python3
"""Lexicon entry text of the US English data base, from the pronouncing dictionary of Debian's
festlex-cmu, with letter entries for spelling, and the words held out of it for measuring
letter-to-sound.

usage: lexicon_en.py SOURCE LEXOUT HELDOUT HOMOGRAPHS REDUCTIONS RRULES [N]

Every k-th plain word (letters only, single entry) is held out so that N words (default 2000)
are spread over the alphabet; they go to HELDOUT as the word, a TAB and the phones joined by
blanks, and are left out of LEXOUT. Single letters get an "entry_letter" entry that spelling asks
for; their ordinary entries are marked "entry_full" so that the letter lookup passes them by,
while a lookup without a selector still finds the word first.

Homographs, words whose entries name different parts of speech, get an "entry_" selector per
entry (its part of speech), and HOMOGRAPHS receives the homograph table's text: the word in
brackets with its first entry, and the bracketed word followed by a tag, or a tag or word before
it, choosing by the tagger's tags and the words around it.

REDUCTIONS lists function words with a full and a reduced form; those replace the dictionary's
entries of the word (as "entry_full" and "entry_reduced"), and RRULES receives the reduction
table's text: a word alone or at the end of its phrase keeps its full form, elsewhere it is
reduced; "the" stays full before a vowel as well.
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
POS = re.compile(r" pos_(\S+)")
# The tagger's tags (before their first "_") that select an entry of each part of speech.
TAGS = {
    "n": ["nn", "nns", "nnp", "nnps"],
    "v": ["vb", "vbd", "vbg", "vbn", "vbp", "vbz"],
    "j": ["jj", "jjr", "jjs"],
}
# Words and tags before a homograph that make it a noun or a verb.
BEFORE = {"n": ["the", "a", "an", "his", "her", "their", "our", "my", "your", "its", "dt", "prp$"],
          "v": ["to", "will", "would", "can", "could", "should", "must", "may", "might",
                "md", "i", "we", "they", "you"]}
# Tags after a homograph that make it an adjective.
AFTER = {"j": ["nn", "nns"]}


def main(argv):
    if len(argv) not in (7, 8):
        sys.stderr.write(__doc__)
        return 2
    wanted = int(argv[7]) if len(argv) == 8 else 2000
    reduced = OrderedDict()
    with open(argv[5], encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                word, full, weak = line.split()
                reduced[word] = (full, weak)
    with open(argv[6], "w", encoding="utf-8") as out:
        out.write("FIELDS mono_full,full_end,full_before_vowel,reduce_start,reduce_mid\n")
        for word in reduced:
            out.write("%s %s\n" % (word, "ttttt" if word == "the" else "tt-tt"))
    words = OrderedDict()
    for word, text in cmudict_lextext.entries(argv[1]):
        words.setdefault(word, []).append(text)
    plain = [w for w, e in words.items()
             if PLAIN.match(w) and len(e) == 1 and " " not in e[0] and w not in reduced]
    step = max(1, len(plain) // wanted) if wanted else 0
    held = set(plain[::step][:wanted]) if step else set()
    homographs = OrderedDict()
    for word, texts in words.items():
        kinds = [POS.search(t) for t in texts]
        if word in LETTERS or word in held or word in reduced or not all(kinds):
            continue
        kinds = [k.group(1) for k in kinds]
        if len(set(kinds)) == len(kinds) > 1:
            homographs[word] = kinds
    with open(argv[4], "w", encoding="utf-8") as out:
        out.write("# homograph keys and the lexicon entry each selects\n")
        for word, kinds in homographs.items():
            out.write("[%s] %s\n" % (word, kinds[0]))
            for kind in kinds:
                for tag in TAGS.get(kind, []):
                    out.write("[%s%s] %s\n" % (word, tag, kind))
                for before in BEFORE.get(kind, []):
                    out.write("%s[%s] %s\n" % (before, word, kind))
                for after in AFTER.get(kind, []):
                    out.write("[%s]%s %s\n" % (word, after, kind))
    with open(argv[2], "w", encoding="utf-8") as out:
        for word, texts in words.items():
            if word in held:
                continue
            letter = LETTERS.get(word)
            kinds = homographs.get(word)
            if word in reduced:
                full, weak = reduced[word]
                out.write("%s\t%s entry_full\n%s\t%s entry_reduced\n" % (word, full, word, weak))
                if letter:
                    out.write("%s\t%s entry_letter\n" % (word, letter))
                continue
            for i, text in enumerate(texts):
                extra = " entry_full" if letter else " entry_" + kinds[i] if kinds else ""
                out.write("%s\t%s%s\n" % (word, text, extra))
            if letter:
                out.write("%s\t%s entry_letter\n" % (word, letter))
    with open(argv[3], "w", encoding="utf-8") as out:
        for word in plain:
            if word in held:
                out.write("%s\t%s\n" % (word, words[word][0].replace("_", " ")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
