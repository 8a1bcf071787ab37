#!/usr/bin/python3
"""How many sentences the English data base reads exactly right, beside Festival and flite on the
same sentences in one run.

usage: normalise_vs_peers.py QNSPEAK TPDB SENTENCES [--show] [--only NAME]
                             [--before QNSPEAK TPDB]

SENTENCES is a file of lines "sentence TAB reading | other reading ...", '#' starting a comment:
each sentence with every reading a careful reader of English could give it, in lower case words.
A system reads a sentence right when its words are one of the readings. The words are compared
after the same clean-up for every system: lower case, punctuation and hyphens between words
dropped, a clitic such as "'s" written apart joined to its word. Festival and flite keep an
initialism or "pm" as one word that their lexicons then spell, so each such word of theirs also
counts when its letters, spelled, give the reading.

The speak tool prints each sentence's spurt XML (--plain): its words are the lex elements'
texts. Festival's words are its Word relation after the Token module (festival -b, a Scheme
script over all the sentences); flite's are those of -pw. --show prints every sentence a system
reads wrong with its words; --only NAME measures one system; --before adds an older speak tool
with its own data base (the rules before a change) to the same run.
"""
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def load(path):
    cases = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            sentence, readings = line.split("\t")
            cases.append((sentence, [r.split() for r in readings.split("|")]))
    return cases


def clean(words):
    """Lower case, punctuation out, hyphenated words apart, "'s" joined to the word before."""
    out = []
    for w in words:
        for part in w.replace("-", " ").split():
            part = part.lower().strip(".,;:!?\"()[]{}")
            if part.startswith("'") and len(part) > 1 and out and part != "'":
                out[-1] += part
                continue
            part = part.strip("'")
            if re.search(r"[a-z0-9]", part):
                out.append(part)
    return out


def plural_forms(word):
    """A word with a clitic "'s" joined to it also stands for the plural it sounds like."""
    if not word.endswith("'s"):
        return {word}
    stem = word[:-2]
    forms = {word, stem + "s"}
    if stem.endswith("y"):
        forms.add(stem[:-1] + "ies")
    return forms


def matches(words, reading, pron):
    """The words read as the reading: word for word, or where one of them sounds as up to three
    words of the reading, or up to three of them as one word of it, each word pronounced alone by
    the system that wrote the words."""
    n, m = len(words), len(reading)
    done = [[False] * (m + 1) for _ in range(n + 1)]
    done[0][0] = True
    for i in range(n + 1):
        for j in range(m + 1):
            if not done[i][j]:
                continue
            if i < n and j < m and reading[j] in plural_forms(words[i]):
                done[i + 1][j + 1] = True
            if pron is None:
                continue
            for k in range(1, 4):
                if i < n and j + k <= m and not done[i + 1][j + k]:
                    said = pron(words[i])
                    if said and said == " ".join(pron(r) for r in reading[j:j + k]):
                        done[i + 1][j + k] = True
                if k > 1 and i + k <= n and j < m and not done[i + k][j + 1]:
                    said = " ".join(pron(w) for w in words[i:i + k])
                    if said and said == pron(reading[j]):
                        done[i + k][j + 1] = True
    return done[n][m]


def phones(text):
    """Phone names without stress digits and pauses."""
    return " ".join(re.sub(r"[0-9]", "", p) for p in text.split()
                    if p not in ("pau", "#", ".", "sil"))


def qnspeak_pron(qnspeak, tpdb):
    cache = {}

    def pron(word):
        if word not in cache:
            p = subprocess.run([qnspeak, "--db", tpdb, "--plain", "--text", word],
                               capture_output=True, text=True, timeout=120)
            cache[word] = phones(" ".join(re.findall(r"phonemes='([^']*)'", p.stdout)))
        return cache[word]
    return pron


def festival_pron(words):
    """Festival's lexicon (with its letter-to-sound rules) on each word alone."""
    words = sorted(set(words))
    script = ['(define (pron w) (format t "@@%s@@%l\\n" w (lex.lookup w nil)))']
    script += ['(pron "%s")' % w.replace("\\", "\\\\").replace('"', '\\"') for w in words]
    with tempfile.NamedTemporaryFile("w", suffix=".scm", delete=False, encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")
        path = f.name
    try:
        p = subprocess.run(["festival", "-b", path], capture_output=True, timeout=600)
    finally:
        os.unlink(path)
    cache = {}
    for line in p.stdout.decode("latin-1").splitlines():
        m = re.match(r"@@(.*?)@@(.*)$", line)
        if m:
            # (word pos (((syllable phones) stress) ...)): the phones are the bare symbols.
            body = m.group(2)
            inner = body[body.find("(((") :] if "(((" in body else ""
            cache[m.group(1).encode("latin-1").decode("utf-8", "replace")] = phones(
                " ".join(re.findall(r"[a-z]+", inner)))
    return lambda w: cache.get(w, "")


def flite_pron():
    cache = {}

    def pron(word):
        if word not in cache:
            p = subprocess.run(["flite", "-ps", "-t", word, "none"], capture_output=True,
                               timeout=120)
            cache[word] = phones(p.stdout.decode("utf-8", "replace"))
        return cache[word]
    return pron


def qnspeak_words(qnspeak, tpdb, sentence):
    p = subprocess.run([qnspeak, "--db", tpdb, "--plain", "--text", sentence],
                       capture_output=True, text=True, timeout=120)
    if p.returncode != 0:
        return ["<exit %d>" % p.returncode]
    root = ET.fromstring("<doc>" + p.stdout + "</doc>")
    words = []
    for speech in root.iter("speech"):
        for text in speech.itertext():
            words.extend(t for t in text.split() if t != "-")
    return words


def festival_words(sentences):
    festival = shutil.which("festival")
    if not festival:
        return None
    script = ['(define (words_of text)',
              '  (let ((u (eval (list (quote Utterance) (quote Text) text))))',
              '    (Initialize u) (Text u) (Token_POS u) (Token u)',
              '    (format t "@@%l\\n" (mapcar (lambda (w) (item.name w))',
              '                                 (utt.relation.items u (quote Word))))))']
    for s in sentences:
        script.append('(words_of "%s")' % s.replace("\\", "\\\\").replace('"', '\\"'))
    with tempfile.NamedTemporaryFile("w", suffix=".scm", delete=False, encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")
        path = f.name
    try:
        p = subprocess.run([festival, "-b", path], capture_output=True, timeout=600)
    finally:
        os.unlink(path)
    # Festival writes its strings byte by byte: read them as Latin-1, and turn each word's bytes
    # back into UTF-8 where they form it.
    lines = [l[2:] for l in p.stdout.decode("latin-1").splitlines() if l.startswith("@@")]
    if len(lines) != len(sentences):
        sys.stderr.write("festival gave %d word lists for %d sentences\n"
                         % (len(lines), len(sentences)))
        return None
    out = []
    for l in lines:
        # A Scheme list of strings: ("He" "is" "\"" ...).
        out.append([re.sub(r"\\(.)", r"\1", m).encode("latin-1").decode("utf-8", "replace")
                    for m in re.findall(r'"((?:[^"\\]|\\.)*)"', l)])
    return out


def flite_words(sentence):
    p = subprocess.run(["flite", "-pw", "-t", sentence, "none"], capture_output=True, timeout=120)
    return p.stdout.decode("utf-8", "replace").split()


def main(argv):
    argv = list(argv)
    before = None
    if "--before" in argv:
        i = argv.index("--before")
        before = argv[i + 1:i + 3]
        del argv[i:i + 3]
    args = [a for a in argv[1:] if not a.startswith("--")]
    show = "--show" in argv
    only = None
    if "--only" in argv:
        only = argv[argv.index("--only") + 1]
        args.remove(only)
    if before is not None and len(before) != 2:
        sys.stderr.write(__doc__)
        return 2
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    qnspeak, tpdb, path = args
    cases = load(path)
    sentences = [s for s, _ in cases]
    systems = []
    if only in (None, "qnspeak"):
        words = [qnspeak_words(qnspeak, tpdb, s) for s in sentences]
        systems.append(("qnspeak", words, lambda need: qnspeak_pron(qnspeak, tpdb)))
    if before is not None and only in (None, "before"):
        old, old_db = before
        words = [qnspeak_words(old, old_db, s) for s in sentences]
        systems.append(("before", words, lambda need: qnspeak_pron(old, old_db)))
    if only in (None, "festival") and shutil.which("festival"):
        words = festival_words(sentences)
        if words is not None:
            systems.append(("festival", words, festival_pron))
    if only in (None, "flite") and shutil.which("flite"):
        words = [flite_words(s) for s in sentences]
        systems.append(("flite", words, lambda need: flite_pron()))
    for name, words, make_pron in systems:
        said = [clean(w) for w in words]
        # Pronunciations are asked for only where the words themselves differ.
        differ = [i for i, (s, (_, readings)) in enumerate(zip(said, cases))
                  if not any(matches(s, r, None) for r in readings)]
        need = {w for i in differ for w in said[i]}
        need |= {w for i in differ for r in cases[i][1] for w in r}
        pron = make_pron(need) if differ else None
        good = 0
        for i, ((sentence, readings), s) in enumerate(zip(cases, said)):
            if any(matches(s, r, pron if i in differ else None) for r in readings):
                good += 1
            elif show:
                print("%-8s %s\n         -> %s" % (name, sentence, " ".join(s)))
        print("%-8s %3d of %3d sentences read exactly right: %.1f%%"
              % (name, good, len(cases), 100.0 * good / len(cases)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
