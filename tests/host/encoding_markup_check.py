#!/usr/bin/env python3
"""The host's markup through text processing: the speak tool's tokeniser must read it, and every
word's position in what the engine received plus the offset marks before it must be the word's
position in the caller's text.

usage: encoding_markup_check.py ENCODE_MARKUP QNSPEAK TPDB
"""
import re
import subprocess
import sys
import xml.dom.minidom

TEXTS = [
    "Hello world.",
    "Hi [[slnc 500]]there.",
    "Hi [[slnc 500]]there. [[sync 7; rate +50]]Dr. Smith paid 3.5 dollars.[[emph +; char ltrl]]Yes!",
    "[[rate 300]]Fast [[rset]]and [[volm 0.5; pbas +10]]quiet, [[cmnt ignored; rate 1]]caf\u00e9 na\u00efve.",
    "[[dlim {{ }}]]Braces {{slnc 100}}now, [[not a block]] here.",
    "[[nmbr ltrl]]Call 5551234 [[nmbr norm]]or 42 [[ctxt wskp]]skip [[ctxt norm]]end",
]

MARK = re.compile(r"<mark name=['\"]([^'\"]*)['\"]/>")


def check(encode, qnspeak, tpdb, text):
    markup = subprocess.run([encode, text], capture_output=True, check=True, text=True).stdout
    xml.dom.minidom.parseString(markup)  # well-formed
    out = subprocess.run([qnspeak, "--db", tpdb, "--markup", "--output", "tk", "--text", markup],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return "the speak tool failed: " + out.stderr
    tk = out.stdout
    offset, words, errors = 0, 0, []
    for m in MARK.finditer(tk):
        name = m.group(1)
        if name.startswith("qndr_emb_"):
            offset += int(name[len("qndr_emb_"):])
        elif name.startswith("qntk_"):
            fields = name.split("_")
            start, length = int(fields[1]), int(fields[3])
            word = tk[m.end():m.end() + length]
            at = start + offset
            words += 1
            if text[at:at + length] != word:
                errors.append("%r at %d in the markup, %d in the text, finds %r"
                              % (word, start, at, text[at:at + length]))
    if words == 0:
        errors.append("no words")
    if 'qndr_final' not in tk:
        errors.append("no final mark")
    return "; ".join(errors)


def main():
    encode, qnspeak, tpdb = sys.argv[1:4]
    failed = 0
    for text in TEXTS:
        problem = check(encode, qnspeak, tpdb, text)
        if problem:
            failed += 1
            print("FAIL %r: %s" % (text, problem))
    print("%d passed, %d failed" % (len(TEXTS) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
