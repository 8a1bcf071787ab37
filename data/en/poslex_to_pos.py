#!/usr/bin/python3
"""Builds the text form of a part-of-speech tag set from a word list with tag probabilities.

Input lines look like
    ("word" ((tag1 logprob1) (tag2 logprob2) ) () )
(Debian's festlex-poslex ships such a list). Each word gets its most likely tag, the first of
equal ones. The output has the tag set's four sections: the default tag, a few word-shape
patterns for words not in the list, an empty section, and one "word 1:TAG|X" line per word.

usage: poslex_to_pos.py INPUT OUTPUT [DEFAULT_TAG]
"""
import re
import sys

LINE = re.compile(r'^\("((?:[^"\\]|\\.)*)"\s*\((.*)\)\s*\(\s*\)\s*\)\s*$')
PAIR = re.compile(r'\(\s*(\S+)\s+(-?[0-9.]+(?:e-?[0-9]+)?)\s*\)')

# Unknown words: a few shapes of English morphology, tried in this order.
PATTERNS = [
    ("S", "ing", "vbg"),
    ("S", "ed", "vbd"),
    ("S", "ly", "rb"),
    ("S", "s", "nns"),
]

ESCAPES = {"#": "&#35;", "&": "&amp;", ":": "&#58;", "_": "&#95;", "|": "&#124;"}


def escape(text):
    return "".join(ESCAPES.get(c, c) for c in text)


def best_tag(pairs):
    # The list also carries a numbered pseudo-class ("1", the same score on every word that has
    # it) that is no part of speech: it would win for words such as "paid" over their real tags.
    best = None
    for tag, score in pairs:
        if tag.isdigit():
            continue
        value = float(score)
        if best is None or value > best[1]:
            best = (tag, value)
    return best[0] if best else None


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    default = argv[3] if len(argv) > 3 else "nn"
    words = []
    with open(argv[1], encoding="latin-1") as src:
        for raw in src:
            m = LINE.match(raw.strip())
            if not m:
                continue
            word = m.group(1)
            # The head word is one white-space field, a line that begins with "#" separates
            # sections, and words are looked up after unescaping: a word that cannot stand as a
            # head word, or that unescaping would change, is left out.
            if (not word or word.startswith("#") or any(c.isspace() for c in word)
                    or re.search(r"&[^;]*;", word)):
                continue
            tag = best_tag(PAIR.findall(m.group(2)))
            if tag:
                words.append((word, tag))
    with open(argv[2], "w", encoding="utf-8") as out:
        out.write("default %s\n" % escape(default))
        out.write("#patterns\n")
        for kind, text, tag in PATTERNS:
            out.write("%s %s %s\n" % (kind, text, escape(tag)))
        out.write("#\n")
        out.write("#words\n")
        for word, tag in words:
            out.write("%s 1:%s|X\n" % (word, escape(tag)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
