#!/usr/bin/python3
"""The speak tool over the built US English data base, judged by outside readers.

usage: qnspeak_en_check.py QNSPEAK TPDB QN_TPDB

- The container's header carries the language, region, accent and version, and holds every
  object the text side loads.
- A sample document (paragraphs, numbers, abbreviations, markup) gives spurt XML that xmllint
  accepts once wrapped in one root, with words in every utterance.
- A table of texts and the words they must become, read from the spurt XML by Python's own XML
  parser.
- Failures: each bad call exits non-zero with its message on standard error.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from pychecks import check, finish  # noqa: E402

QNSPEAK, TPDB, QN_TPDB = sys.argv[1:4]


def run(args, stdin=None):
    p = subprocess.run([QNSPEAK] + args, input=stdin, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def words(xml_text):
    """The words of every spurt, in order: the text lines inside each speech element."""
    root = ET.fromstring("<doc>" + xml_text + "</doc>")
    out = []
    for speech in root.iter("speech"):
        for text in speech.itertext():
            out.extend(t for t in text.split() if t != "-")
    return out


# The container.
header = subprocess.run([QN_TPDB, "list", TPDB], capture_output=True, text=True).stdout
for key, value in [("LANGUAGE", "en"), ("REGION", "us"), ("ACCENT", "ga"), ("MAJOR_VERSION", "6"),
                   ("MINOR_VERSION", "1"), ("REVISION_NUMBER", "0")]:
    check(re.search(r"^%s = %s$" % (key, value), header, re.M), "header %s = %s" % (key, value))
for name in ["TPOBJ_CONFIG:DEFAULT", "TPOBJ_NRULES:DEFAULT", "TPOBJ_PBREAK:DEFAULT",
             "TPOBJ_LEXMGR:DEFAULT", "TPOBJ_LEXCOMP:SYSTEM", "TPOBJ_LTSMGR:DEFAULT",
             "TPOBJ_CCART:DEFAULT", "TPOBJ_SYLMAX:DEFAULT", "TPOBJ_PHONESET:DEFAULT"]:
    check(re.search(r"^%s = [1-9][0-9]*$" % re.escape(name), header, re.M), "object " + name)

# A sample document through the full channel.
DOC = """<speak>
<p>Dr. Smith lives at 221 Baker St. in London. He paid $25.50 for 3 books.</p>
<p>On May 4, 2021 the meeting started at 12:30 and ran for 2 hours; 75% came.</p>
<p>Mr. and Mrs. Jones, e.g. the neighbours, said <emphasis>no</emphasis> &amp; left.</p>
</speak>"""
rc, out, err = run(["--markup"], DOC)
check(rc == 0, "sample document exits 0 (%d: %s)" % (rc, err.strip()))
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "doc.xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write("<doc>\n" + out + "</doc>\n")
    lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    check(lint.returncode == 0, "xmllint accepts the wrapped spurt XML: " + lint.stderr.strip())
spurts = re.findall(r"<spurt [^>]*>(.*?)</spurt>", out, re.S)
check(len(spurts) >= 3, "at least one utterance per paragraph (%d)" % len(spurts))
for i, s in enumerate(spurts):
    check(words(s.join(["<spurt>", "</spurt>"])), "utterance %d has words" % (i + 1))
# A word without a pronunciation is written commented out: none may be.
check("<!--" not in out, "every word of the sample document has a pronunciation")
lex = re.findall(r"<lex [^>]*phonemes='([^']*)'[^>]*>\s*([^<\s]+)", out)
check(len(lex) >= 40, "the sample document's words carry phonemes (%d)" % len(lex))
check(all(re.search(r"[a-z]", p) for p, w in lex), "no word has empty phonemes")

# Texts and the words they become.
CASES = [
    # cardinals
    ("He read 2 books.", "he read two books"),
    ("There were 0 left.", "there were zero left"),
    ("There were 13 of them.", "there were thirteen of them"),
    ("There were 21 of them.", "there were twenty one of them"),
    ("It cost 100 dollars.", "it cost one hundred dollars"),
    ("We saw 101 dogs.", "we saw one hundred one dogs"),
    ("We counted 1,234 sheep.", "we counted one thousand two hundred thirty four sheep"),
    ("About 1000000 people.", "about one million people"),
    ("Exactly 3000000000 stars.", "exactly three billion stars"),
    ("Some 5,000 fans.", "some five thousand fans"),
    ("It has 999 parts.", "it has nine hundred ninety nine parts"),
    # ordinals
    ("The 1st day.", "the first day"),
    ("The 2nd day.", "the second day"),
    ("The 3rd day.", "the third day"),
    ("The 4th day.", "the fourth day"),
    ("The 11th day.", "the eleventh day"),
    ("The 12th day.", "the twelfth day"),
    ("The 20th day.", "the twentieth day"),
    ("The 22nd day.", "the twenty second day"),
    ("The 31st day.", "the thirty first day"),
    ("The 100th day.", "the one hundredth day"),
    # years
    ("In 1990 it began.", "in nineteen ninety it began"),
    ("In 2021 it ended.", "in twenty twenty one it ended"),
    ("In 1905 it began.", "in nineteen oh five it began"),
    ("In 1900 it began.", "in nineteen hundred it began"),
    ("Since 1776 we have.", "since seventeen seventy six we have"),
    ("By 2050 we will.", "by twenty fifty we will"),
    ("On May 4, 2021 we met.", "on may fourth twenty twenty one we met"),
    ("On 3/4/2021 we met.", "on march fourth twenty twenty one we met"),
    ("On 12/25/1999 we met.", "on december twenty fifth nineteen ninety nine we met"),
    ("In the 1980s.", "in the nineteen eighties"),
    ("In the 1960s.", "in the nineteen sixties"),
    ("The year 2021 ended.", "the year twenty twenty one ended"),
    # decimals, fractions, negative numbers
    ("Pi is 3.14 now.", "pi is three point one four now"),
    ("It is 0.5 now.", "it is zero point five now"),
    ("It fell 12.75 points.", "it fell twelve point seven five points"),
    ("Add 1/2 cup.", "add one half cup"),
    ("Add 3/4 cup.", "add three quarters cup"),
    ("Add 1/3 cup.", "add one third cup"),
    ("Add 2/3 cup.", "add two thirds cup"),
    ("Add 1/4 cup.", "add one quarter cup"),
    ("It was -5 outside.", "it was minus five outside"),
    ("It was -2.5 outside.", "it was minus two point five outside"),
    # currency
    ("It costs $1.", "it costs one dollar"),
    ("It costs $5.", "it costs five dollars"),
    ("It costs $25.50.", "it costs twenty five dollars and fifty cents"),
    ("It costs $1,200.", "it costs one thousand two hundred dollars"),
    ("It cost $3 million.", "it cost three million dollars"),
    ("It costs £20.", "it costs twenty pounds"),
    ("It costs €15.", "it costs fifteen euros"),
    ("It costs €1.", "it costs one euro"),
    ("It costs £1.", "it costs one pound"),
    ("It costs 5¢.", "it costs five cents"),
    ("It costs £3.20.", "it costs three pounds and twenty pence"),
    # percentages
    ("About 75% came.", "about seventy five percent came"),
    ("About 100% came.", "about one hundred percent came"),
    ("About 2.5% came.", "about two point five percent came"),
    # times
    ("Meet at 12:30 today.", "meet at twelve thirty today"),
    ("Meet at 3:00 today.", "meet at three o'clock today"),
    ("Meet at 3:05 today.", "meet at three oh five today"),
    ("Meet at 3pm today.", "meet at three p m today"),
    ("Meet at 11am today.", "meet at eleven a m today"),
    ("Meet at 9:45pm today.", "meet at nine forty five p m today"),
    ("Meet at 10:15 today.", "meet at ten fifteen today"),
    # telephone numbers
    ("Call 555-1234 now.", "call five five five one two three four now"),
    ("Call 555-123-4567 now.", "call five five five one two three four five six seven now"),
    # roman numerals
    ("Chapter IV begins.", "chapter four begins"),
    ("Chapter XII begins.", "chapter twelve begins"),
    ("Part II begins.", "part two begins"),
    ("Henry VIII ruled.", "henry the eighth ruled"),
    ("Louis XIV ruled.", "louis the fourteenth ruled"),
    ("Then I left.", "then i left"),
    # symbols
    ("Tom & Jerry", "tom and jerry"),
    ("Is 2+2=4?", "is two plus two equals four"),
    ("Room # 5", "room number five"),
    ("Room No. 5 is here", "room number five is here"),
    ("Meet @ noon", "meet at noon"),
    # e-mail and web addresses
    ("Write to john@example.com now.", "write to john at example dot com now"),
    ("See www.example.com now.", "see www dot example dot com now"),
    ("See example.org now.", "see example dot org now"),
    # acronyms spelled or read
    ("The FBI came.", "the f b i came"),
    ("The USA won.", "the u s a won"),
    ("NASA launched.", "nasa launched"),
    ("NATO met.", "nato met"),
    ("Watch TV now.", "watch t v now"),
    # units and mixed letters and digits
    ("A 5km run.", "a five kilometers run"),
    ("Flight BA123 left.", "flight b a one hundred twenty three left"),
    # abbreviations
    ("Dr. Smith came.", "doctor smith came"),
    ("Mr. Smith came.", "mister smith came"),
    ("Mrs. Smith came.", "missus smith came"),
    ("Ms. Smith came.", "miz smith came"),
    ("Prof. Smith came.", "professor smith came"),
    ("He lives on Baker St. now.", "he lives on baker street now"),
    ("Apples, pears, etc. are fruit.", "apples pears et cetera are fruit"),
    ("Fruit, e.g. apples, is good.", "fruit for example apples is good"),
    ("Fruit, i.e. apples, is good.", "fruit that is apples is good"),
    ("Tom vs. Jerry", "tom versus jerry"),
    ("Sam Jones Jr. came.", "sam jones junior came"),
    ("Acme Inc. grew.", "acme incorporated grew"),
    ("On Jan. 3 we met.", "on january third we met"),
    ("On Dec. 25 we met.", "on december twenty fifth we met"),
    ("It weighs 5 kg now.", "it weighs five kilograms now"),
    ("It ran at 60 mph now.", "it ran at sixty miles per hour now"),
    ("Mt. Everest is high.", "mount everest is high"),
    # punctuation
    ("Wait... what?", "wait what"),
    ("Yes! No? Maybe.", "yes no maybe"),
    ("He said \"hi\" to me.", "he said hi to me"),
    ("(This) is it.", "this is it"),
    ("One; two: three.", "one two three"),
    ("It's mine.", "it's mine"),
]
check(len(CASES) >= 100, "at least 100 normalisation cases (%d)" % len(CASES))
for text, expect in CASES:
    rc, out, err = run(["--plain", "--text", text])
    got = " ".join(words(out)).lower() if rc == 0 else "exit %d: %s" % (rc, err.strip())
    check(got == expect, "%r -> %r, expected %r" % (text, got, expect))

# 500 random integers, each spelled as python3-num2words spells it once its British "and",
# commas and hyphens are set aside.
try:
    from num2words import num2words
except ImportError:
    num2words = None
check(num2words is not None, "python3-num2words is installed")
if num2words:
    import random
    rng = random.Random(13)
    numbers = [rng.randrange(0, 10 ** rng.randint(1, 9)) for _ in range(500)]
    rc, out, err = run(["--plain", "--text", " ".join("%d." % n for n in numbers)])
    spurts = re.findall(r"<spurt [^>]*>.*?</spurt>", out, re.S)
    check(len(spurts) == len(numbers), "one utterance per integer (%d)" % len(spurts))
    wrong = 0
    for n, s in zip(numbers, spurts):
        want = num2words(n).replace("-", " ").replace(",", "").split()
        want = " ".join(w for w in want if w != "and")
        got = " ".join(words(s))
        if got != want:
            wrong += 1
            if wrong <= 5:
                print("integer %d: %r, num2words %r" % (n, got, want))
    check(wrong == 0, "%d of %d integers differ from num2words" % (wrong, len(numbers)))

# 1,000 random words of the lexicon get one of their lexicon pronunciations. Words that the
# abbreviation list expands are left out: they never reach the lexicon as written.
lexfile = os.path.join(os.path.dirname(TPDB), "lexicon.txt")
abbrfile = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "en",
                        "abbrev.txt")
abbr = set()
with open(abbrfile, encoding="utf-8") as f:
    for line in f:
        if line.strip() and not line.startswith("#"):
            abbr.add(line.split("\t")[0].lower())
entries = {}
with open(lexfile, encoding="utf-8") as f:
    for line in f:
        word, rest = line.rstrip("\n").split("\t", 1)
        if "entry_letter" not in rest:
            entries.setdefault(word, set()).add(rest.split()[0].replace("_", " "))
candidates = sorted(w for w in entries if re.match(r"^[a-z]{2,}$", w) and w not in abbr)
import random
sample = random.Random(1000).sample(candidates, 1000)
rc, out, err = run(["--plain", "--text", " ".join(w + "." for w in sample)])
got = re.findall(r"<lex [^>]*phonemes='([^']*)'[^>]*>\s*([^<\s]+)", out)
check(len(got) == len(sample), "one pronounced word per sampled word (%d)" % len(got))
bad = [(w, p) for (p, w), want in zip(got, sample)
       if w != want or " ".join(p.replace(" . ", " ").split()) not in entries[want]]
for w, p in bad[:5]:
    print("lexicon word %s: %r, lexicon %r" % (w, p, sorted(entries.get(w, []))))
check(not bad, "%d of %d sampled words lack their lexicon pronunciation" % (len(bad), len(sample)))

# Homographs: the entry the context selects, with that entry's pronunciation.
HOMOGRAPHS = [
    ("They record a record.", [("record", "v", "r ax0 k ao1 r d"), ("record", "n", "r eh1 k er0 d")]),
    ("It was live music.", [("live", "j", "l ay1 v")]),
    ("I object to the object.", [("object", "v", "ax0 b jh eh1 k t"),
                                 ("object", "n", "aa1 b jh eh0 k t")]),
]
for text, want in HOMOGRAPHS:
    rc, out, err = run(["--plain", "--text", text])
    found = re.findall(r"<lex [^>]*entry='([^']*)' phonemes='([^']*)'[^>]*>\s*([^<\s]+)", out)
    have = [(w, e, " ".join(p.replace(" . ", " ").split())) for e, p, w in found
            if w in {x[0] for x in want}]
    check(have == want, "%r: %r, expected %r" % (text, have, want))

# Function words: reduced inside a phrase, full alone, at a phrase's end, and "the" before a vowel.
REDUCTIONS = [
    ("Look at the cat.", [("at", "reduced", "ax0 t"), ("the", "reduced", "dh ax0")]),
    ("What are you looking at?", [("are", "reduced", "er0"), ("at", "full", "ae1 t")]),
    ("The owl.", [("the", "full", "dh iy1")]),
    ("And.", [("and", "full", "ae1 n d")]),
]
for text, want in REDUCTIONS:
    rc, out, err = run(["--plain", "--text", text])
    found = re.findall(r"<lex [^>]*entry='([^']*)' phonemes='([^']*)'[^>]*>\s*([^<\s]+)", out)
    have = [(w, e, " ".join(p.replace(" . ", " ").split())) for e, p, w in found]
    check(have == want, "%r: %r, expected %r" % (text, have, want))

# Bad calls.
with tempfile.TemporaryDirectory() as tmp:
    notdb = os.path.join(tmp, "not.tpdb")
    with open(notdb, "w") as f:
        f.write("not a container\n")
    BAD = [
        (["/nonexistent/input.txt"], 1, "cannot open"),
        (["--db", os.path.join(tmp, "absent.tpdb"), "--text", "hello"], 1, "no data base"),
        (["--db", notdb, "--text", "hello"], 1, "not a loadable data base"),
        (["--output", "wave", "--text", "hello"], 2, "unknown output"),
        (["--frobnicate"], 2, "unknown option"),
        (["--text"], 2, "needs a value"),
        (["--text", "a", os.path.join(tmp, "x")], 2, "either --text or a file"),
        (["--config", os.path.join(tmp, "absent.xml"), "--text", "hello"], 1,
         "cannot read configuration"),
    ]
    for args, want_rc, message in BAD:
        rc, out, err = run(args)
        check(rc == want_rc and message in err, "%s -> exit %d %r" % (args, rc, err.strip()))

# The text outputs: each says something, and the normaliser's shows the spelled number.
for kind, needle in [("tk", "books"), ("norm", "three"), ("spurt", "<spurt ")]:
    rc, out, err = run(["--output", kind, "--text", "I have 3 books."])
    check(rc == 0 and needle in out, "--output %s holds %r" % (kind, needle))

finish()
