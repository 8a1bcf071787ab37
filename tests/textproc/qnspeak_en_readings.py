#!/usr/bin/python3
"""Generated checks of the English rules' readings: for each class of written form, many texts
made from its pieces, each read through the speak tool's full channel and compared word for word
with the reading built from the same pieces. So no figure, sign or word of a text can be lost,
doubled or moved without the check naming the text.

usage: qnspeak_en_readings.py QNSPEAK TPDB

The number words come from python3-num2words, without its British "and", commas and hyphens;
the readings that are the rules' own choices (pairs of figures, "to" for a range, "oh" inside a
pair, "zero" in a code) are built here from their definitions.
"""
import os
import random
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from pychecks import check, finish  # noqa: E402

from num2words import num2words  # noqa: E402

QNSPEAK, TPDB = sys.argv[1:3]
rng = random.Random(54)


def spoken(n):
    """A cardinal as the rules read it: num2words without "and", commas and hyphens."""
    return [w for w in num2words(n).replace("-", " ").replace(",", "").split() if w != "and"]


def ordinal(n):
    return [w for w in num2words(n, to="ordinal").replace("-", " ").replace(",", "").split()
            if w != "and"]


def pairs(n):
    """Figures read in pairs: "two twenty one", "fifteen forty nine", "two oh five", "sixteen
    hundred"; round thousands stay cardinals."""
    if n >= 1000 and n % 1000 == 0:
        return spoken(n)
    head, tail = divmod(n, 100)
    if tail == 0:
        return spoken(head) + ["hundred"]
    if tail < 10:
        return spoken(head) + ["oh"] + spoken(tail)
    return spoken(head) + spoken(tail)


def year(n):
    """A year as the rules read it after a word that introduces one."""
    if n == 1000 or 2000 <= n <= 2009:
        return spoken(n)
    return pairs(n)


def digits(text):
    return [num2words(int(d)) for d in text]


def utterances(xml_text):
    """The words of each utterance: its spurts run from phrase 1 to the next one."""
    out = []
    for attrs, body in re.findall(r"<spurt ([^>]*)>(.*?)</spurt>", xml_text, re.S):
        if re.search(r"\bphrase='1'", attrs) or not out:
            out.append([])
        root = ET.fromstring("<spurt>" + body + "</spurt>")
        for speech in root.iter("speech"):
            for text in speech.itertext():
                out[-1].extend(t for t in text.split() if t != "-")
    return out


def read_all(cases, what):
    """Each text its own sentence, all in one run of the tool: every reading compared."""
    texts = [t for t, _ in cases]
    p = subprocess.run([QNSPEAK, "--db", TPDB, "--plain"], input=" ".join(texts),
                       capture_output=True, text=True, timeout=600)
    utts = [" ".join(u) for u in utterances(p.stdout)] if p.returncode == 0 else []
    check(len(utts) == len(texts), "%s: one utterance per text (%d for %d)"
          % (what, len(utts), len(texts)))
    if len(utts) != len(texts):
        return
    wrong = [(t, g, " ".join(w)) for (t, w), g in zip(cases, utts) if g != " ".join(w)]
    for t, g, w in wrong[:8]:
        print("%s %r: %r, expected %r" % (what, t, g, w))
    check(not wrong, "%s: %d of %d texts lose, add or move words" % (what, len(wrong), len(cases)))


def sentence(before, form, after, said):
    """A text "Before FORM after." and the words it must give."""
    return ("%s %s %s." % (before, form, after),
            before.lower().split() + said + after.lower().split())


# Years after a word that introduces them, every one from 1000 to 2099, and a range of two.
cases = [sentence("It began in", str(y), "then", year(y)) for y in range(1000, 2100)]
cases += [sentence("It ran from", "%d to %d" % (a, b), "then", year(a) + ["to"] + year(b))
          for a, b in ((rng.randrange(1000, 1100), rng.randrange(1000, 2100)) for _ in range(60))]
read_all(cases, "year")

# Ranges: two figures of any size but a year's, as whole numbers, grouped or decimal, with a
# dash, a spaced dash or an en dash between them, read with "to".
def figure():
    kind = rng.randrange(4)
    if kind == 0:
        n = rng.randrange(0, 1000)
        return str(n), spoken(n)
    if kind == 1:
        n = rng.randrange(2100, 10 ** rng.randint(4, 7))
        return "{:,}".format(n), spoken(n)
    if kind == 2:
        n, d = rng.randrange(0, 100), str(rng.randrange(1, 1000))
        return "%d.%s" % (n, d), spoken(n) + ["point"] + digits(d)
    n = rng.randrange(10, 100)
    return "%d%%" % n, spoken(n) + ["percent"]


cases = []
for _ in range(400):
    (a, wa), (b, wb) = figure(), figure()
    if re.fullmatch(r"[0-9]{3}", a) and re.fullmatch(r"[0-9]{4}", b):
        continue  # a telephone number's groups
    dash = rng.choice(["-", " - ", "\u2013"])
    cases.append(sentence("It went from", a + dash + b, "here", wa + ["to"] + wb))
# A minus after a space, silent between a word and a figure, the figures of a series apart.
for _ in range(100):
    n = rng.randrange(1, 1000)
    cases.append(sentence("It fell to", "-%d" % n, "overnight", ["minus"] + spoken(n)))
    cases.append(sentence("It was the", "mid-%d" % n, "version", ["mid"] + spoken(n)))
    a, b, c = (rng.randrange(1, 100) for _ in range(3))
    cases.append(sentence("The lock is", "%d-%d-%d" % (a, b, c), "now",
                          spoken(a) + spoken(b) + spoken(c)))
read_all(cases, "range")

# Figures read one by one: codes with a leading nought, numbers after "code" or "PIN", the
# service numbers after a word of calling, telephone numbers in their written forms.
cases = []
for _ in range(150):
    code = "0" + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 6)))
    cases.append(sentence("Use", code, "now", digits(code)))
    code = str(rng.randrange(10, 10 ** rng.randint(2, 8)))
    word = rng.choice(["code", "PIN", "extension", "account", "Code"])
    cases.append(sentence("Use " + word, code, "now", digits(code)))
    a, b, c = "%03d" % rng.randrange(200, 1000), "%03d" % rng.randrange(0, 1000), \
        "%04d" % rng.randrange(1, 10000)
    if c.endswith("000"):
        c = "0123"
    form = rng.choice(["%s-%s-%s", "(%s) %s-%s", "%s.%s.%s", "1-%s-%s-%s"])
    said = (["one"] if form.startswith("1-") else []) + digits(a) + digits(b) + digits(c)
    cases.append(sentence("Call", form % (a, b, c), "today", said))
for n in ["211", "311", "411", "511", "611", "711", "811", "999", "112"]:
    cases.append(sentence(rng.choice(["Call", "Dial", "Phone"]), n, "now", digits(n)))
cases.append(sentence("Call", "911", "now", digits("911")))
read_all(cases, "digits")

# Numbers in pairs: house numbers before a street's name and type, numbers after "flight",
# "room", "gate", codes of letters and figures, figures with a letter.
streets = [("Oak", "Street"), ("Elm", "St."), ("Maple", "Avenue"), ("Main", "Road"),
           ("Lake", "Drive"), ("Hill", "Lane"), ("5th", "St."), ("Park", "Boulevard")]
cases = []
for _ in range(300):
    n = rng.randrange(100, 10000)
    name, kind = rng.choice(streets)
    kind_word = "street" if kind == "St." else kind.lower()
    name_word = ordinal(5) if name == "5th" else [name.lower()]
    cases.append(sentence("They live at", "%d %s %s" % (n, name, kind), "now",
                          pairs(n) + name_word + [kind_word]))
    m = rng.randrange(100, 10000)
    word = rng.choice(["flight", "Flight", "room", "suite", "gate", "Highway", "route"])
    cases.append(sentence("Take " + word, str(m), "today", pairs(m)))
    letters = "".join(rng.choice("ABCDEFGHJKLMNPQRTUVWXYZ") for _ in range(rng.randint(1, 3)))
    k = rng.randrange(100, 10000)
    cases.append(sentence("It is", "%s%d" % (letters, k), "now",
                          [c.lower() for c in letters] + pairs(k)))
    j = rng.randrange(100, 10000)
    # Not the capitals that are units after figures (L, V, W) or a multiple (X).
    letter = rng.choice("ABCDEFGHJKMNPQRTUYZ")
    cases.append(sentence("Flat", "%d%s" % (j, letter), "is ours", pairs(j) + [letter.lower()]))
read_all([(t, w) for t, w in cases if "w" not in " ".join(w).split()], "pairs")

# Feet and inches, every height from 1' 0" to 9' 11", joined and with a space, and the feet
# alone before a word.
cases = []
for f in range(1, 10):
    feet = spoken(f) + (["foot"] if f == 1 else ["feet"])
    for i in range(12):
        inches = spoken(i) + (["inch"] if i == 1 else ["inches"])
        cases.append(sentence("He is", "%d'%d\"" % (f, i), "tall", feet + inches))
        cases.append(sentence("She is", "%d' %d\"" % (f, i), "tall", feet + inches))
    cases.append(sentence("It is", "%d'" % f, "wide", feet))
read_all(cases, "feet and inches")

# Decades: short with and without an apostrophe, in four figures, and the hundreds.
tens = {20: "twenties", 30: "thirties", 40: "forties", 50: "fifties", 60: "sixties",
        70: "seventies", 80: "eighties", 90: "nineties"}
cases = []
for d, w in tens.items():
    cases.append(sentence("In the", "'%ds" % d, "we met", [w]))
    cases.append(sentence("In the", "%ds" % d, "we met", [w]))
    for c in range(11, 21):
        cases.append(sentence("In the", "%d%ds" % (c, d), "we met", spoken(c) + [w]))
for c in range(11, 20):
    cases.append(sentence("In the", "%d00s" % c, "we met", spoken(c) + ["hundreds"]))
read_all(cases, "decades")

# The number sign, ratings with a slash, dimensions and multiples, ratios, mixed numbers.
cases = []
for _ in range(150):
    n = rng.randrange(1, 1000)
    cases.append(sentence("It was", "#%d" % n, "today", ["number"] + spoken(n)))
    s = rng.randrange(0, 11)
    cases.append(sentence("It scored", "%d/10" % s, "today", spoken(s) + ["out", "of", "ten"]))
    s = rng.randrange(0, 101)
    cases.append(sentence("It scored", "%d/100" % s, "today",
                          spoken(s) + ["out", "of", "one", "hundred"]))
    a, b = rng.randrange(0, 5), rng.randrange(1, 10)
    cases.append(sentence("It scored", "%d.%d/5" % (a, b), "today",
                          spoken(a) + ["point"] + spoken(b) + ["out", "of", "five"]))
    a, b, c = rng.randrange(1, 100), rng.randrange(1, 100), rng.randrange(1, 100)
    cases.append(sentence("Cut a", "%dx%d" % (a, b), "board", spoken(a) + ["by"] + spoken(b)))
    cases.append(sentence("Cut a", "%d x %d" % (a, b), "board", spoken(a) + ["by"] + spoken(b)))
    cases.append(sentence("Cut a", "%dx%dx%d" % (a, b, c), "block",
                          spoken(a) + ["by"] + spoken(b) + ["by"] + spoken(c)))
    cases.append(sentence("It is", "%dx" % a, "faster", spoken(a) + ["times"]))
    r = rng.randrange(1, 10)
    cases.append(sentence("Mix it", "%d:%d" % (a, r), "with water", spoken(a) + ["to"] + spoken(r)))
fractions_one = {2: "half", 3: "third", 4: "quarter", 8: "eighth", 16: "sixteenth"}
fractions_many = {3: "thirds", 4: "quarters", 8: "eighths", 16: "sixteenths"}
for _ in range(60):
    w = rng.randrange(1, 100)
    d = rng.choice(list(fractions_one))
    cases.append(sentence("Add", "%d 1/%d" % (w, d), "cups",
                          spoken(w) + ["and", "a", fractions_one[d]]))
    d = rng.choice(list(fractions_many))
    n = rng.randrange(2, d)
    cases.append(sentence("Add", "%d %d/%d" % (w, n, d), "cups",
                          spoken(w) + ["and"] + spoken(n) + [fractions_many[d]]))
read_all(cases, "signs and slashes")

# Clock times with am and pm in every written form, joined and apart.
cases = []
marks = {"am": "a m", "pm": "p m", "AM": "a m", "PM": "p m", "a.m.": "a m", "p.m.": "p m"}
for h in range(1, 13):
    for m in [0, 5, 30, 59]:
        for mark, said in marks.items():
            time = "%d:%02d" % (h, m) if m else str(h)
            clock = spoken(h) + ([] if m == 0 else ["oh"] + spoken(m) if m < 10 else spoken(m))
            for space in ["", " "]:
                if space == "" and "." in mark:
                    continue
                cases.append(sentence("Meet at", time + space + mark, "today",
                                      clock + said.split()))
read_all(cases, "times")

finish()
