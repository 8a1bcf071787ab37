#!/usr/bin/python3
"""Reads spurt XML files with Python's own XML parser and prints what synthesis must find in each:
the pauses, every word with its phones and the rate of the innermost sig element around it, and
the marks after each word (word -1: before the first word). The utterance seam test prints the same
view from the spurts our reader made of the same files, and the two must agree line for line.

A phone is written name/stress, with "|" after a phone that ends a syllable: the pronunciation
'd aa1 k . t er0 .' is "d/0 aa/1 k/0| t/0 er/0|". As for our reader, a "." marks the phone before
it in the phrase, so a word's pronunciation that begins with " . " ends the previous word's last
syllable.
"""
import sys
import xml.etree.ElementTree as ET


def phones(text, before):
    """The phones of one pronunciation; before holds the phrase's phones so far (lists of one
    text each), whose last one a leading "." marks."""
    out = []
    for tok in text.split():
        if tok == ".":
            last = out[-1] if out else (before[-1] if before else None)
            if last is not None and not last[0].endswith("|"):
                last[0] += "|"
            continue
        stress = 0
        if tok[-1].isdigit():
            stress = int(tok[-1])
            tok = tok[:-1]
        out.append(["%s/%d" % (tok, stress)])
    before.extend(out)
    return out


def view(path):
    root = ET.parse(path).getroot()
    lines = []
    pauses = [p for p in root if p.tag == "pause"]
    for which, pause in zip(("PRE", "PST"), pauses):
        total = sum(float(b.get("time", "0")) for b in pause.iter("break"))
        lines.append("%s %.3f" % (which, total))
    words = []  # (text, phones, rate)
    marks = []  # (word index, name)
    spoken = []  # the phrase's phones so far

    def walk(elem, rates):
        if elem.tag == "sig" and elem.get("rate") is not None:
            rates = rates + [elem.get("rate")]
        if elem.tag == "lex":
            for w in (elem.text or "").split():
                words.append((w, phones(elem.get("phonemes", ""), spoken), rates[-1] if rates else ""))
        if elem.tag == "mark":
            marks.append((len(words) - 1, elem.get("name", "")))
        for child in elem:
            walk(child, rates)

    walk(root, [])
    for i, (w, ph, rate) in enumerate(words):
        lines.append("W %d %s | %s | %s" % (i, w, " ".join(p[0] for p in ph), rate))
    for i, name in marks:
        lines.append("M %d %s" % (i, name))
    return lines


for path in sys.argv[1:]:
    for line in view(path):
        print(line)
    print("--")
