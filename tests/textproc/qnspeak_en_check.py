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

QNSPEAK, TPDB, QN_TPDB = sys.argv[1:4]
failures = []
checks = [0]


def check(ok, what):
    checks[0] += 1
    if not ok:
        failures.append(what)
        print("FAIL:", what)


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

# Texts and the words they become.
CASES = [
    ("He read 2 books.", "he read two books"),
    ("There were 21 of them.", "there were twenty one of them"),
    ("It cost 100 dollars.", "it cost one hundred dollars"),
    ("We counted 1,234 sheep.", "we counted one thousand two hundred thirty four sheep"),
    ("The year 2021 ended.", "the year two thousand twenty one ended"),
    ("Chapter IV begins.", "chapter four begins"),
]
for text, expect in CASES:
    rc, out, err = run(["--text", text])
    got = " ".join(words(out)).lower() if rc == 0 else "exit %d: %s" % (rc, err.strip())
    check(got == expect, "%r -> %r, expected %r" % (text, got, expect))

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

print("%d passed, %d failed" % (checks[0] - len(failures), len(failures)))
sys.exit(1 if failures else 0)
