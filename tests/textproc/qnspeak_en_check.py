#!/usr/bin/python3
"""The speak tool over the built US English data base, judged by outside readers.

usage: qnspeak_en_check.py QNSPEAK TPDB QN_TPDB

- The container's header carries the language, region, accent and version, and holds every
  object the text side loads.
- A sample document (paragraphs, numbers, abbreviations, markup) gives spurt XML that xmllint
  accepts once wrapped in one root, with words in every utterance.
- A table of texts and the words they must become, read from the spurt XML by Python's own XML
  parser.
- A table of break elements and the spurts, pauses and sentence ends they must give.
- Failures: each bad call exits non-zero with its message on standard error.
"""
import ast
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


def utterances(xml_text):
    """The words of each utterance (a sentence): its spurts run from phrase 1 to the next one."""
    out = []
    for attrs, body in re.findall(r"<spurt ([^>]*)>(.*?)</spurt>", xml_text, re.S):
        if re.search(r"\bphrase='1'", attrs) or not out:
            out.append([])
        out[-1].extend(words("<spurt>" + body + "</spurt>"))
    return out


def rules_lookup(name):
    """A lookup table of the English rule set, as the rule XML writes it."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "en",
                        "rules_en.xml")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r'<lookup name="%s"><!\[CDATA\[(.*?)\]\]></lookup>' % re.escape(name), text, re.S)
    return ast.literal_eval(m.group(1))


def speak_all(texts):
    """Each text as its own sentence of one call: the words of each, or None when the utterances
    do not line up with the texts."""
    # On the standard input: the generated tables outgrow a command line.
    rc, out, err = run(["--plain"], " ".join(texts))
    if rc != 0:
        return None
    utts = [" ".join(u) for u in utterances(out)]
    return utts if len(utts) == len(texts) else None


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
    ("On 1/2/2003 we met.", "on january second two thousand three we met"),
    ("On 1/2/1905 we met.", "on january second nineteen oh five we met"),
    ("On 1/2/1900 we met.", "on january second nineteen hundred we met"),
    ("On 1/2/03 we met.", "on january second oh three we met"),
    ("On 1/2/99 we met.", "on january second ninety nine we met"),
    ("On 25/12/1999 we met.", "on december twenty fifth nineteen ninety nine we met"),
    ("It is 1/2 full.", "it is one half full"),
    ("In the 1980s.", "in the nineteen eighties"),
    ("In the 1960s.", "in the nineteen sixties"),
    ("The year 2021 ended.", "the year twenty twenty one ended"),
    ("Between 1990 and 2000 it grew.", "between nineteen ninety and two thousand it grew"),
    ("It was 1990 then.", "it was nineteen ninety then"),
    ("It was 2005 then.", "it was two thousand five then"),
    ("In 2005 it began.", "in two thousand five it began"),
    ("It was 1905 then.", "it was nineteen oh five then"),
    ("It was 1100 then.", "it was eleven hundred then"),
    ("It was 2010 then.", "it was twenty ten then"),
    ("It was 2099 then.", "it was twenty ninety nine then"),
    ("It was 2100 then.", "it was two thousand one hundred then"),
    ("It was 1099 then.", "it was one thousand ninety nine then"),
    ("The 1990 election came.", "the nineteen ninety election came"),
    ("There were 1990 people.", "there were one thousand nine hundred ninety people"),
    ("He walked 1500 miles.", "he walked one thousand five hundred miles"),
    ("It cost $1990.", "it cost one thousand nine hundred ninety dollars"),
    ("There were 1,990 people.", "there were one thousand nine hundred ninety people"),
    ("It weighs 1990 kg.", "it weighs one thousand nine hundred ninety kilograms"),
    # decimals, fractions, negative numbers
    ("Pi is 3.14 now.", "pi is three point one four now"),
    ("It is 25.12.2024 now.", "it is twenty five twelve two thousand twenty four now"),
    ("It is 0.5 now.", "it is zero point five now"),
    ("It fell 12.75 points.", "it fell twelve point seven five points"),
    ("Add 1/2 cup.", "add one half cup"),
    ("Add 3/4 cup.", "add three quarters cup"),
    ("Add 1/3 cup.", "add one third cup"),
    ("Add 2/3 cup.", "add two thirds cup"),
    ("Add 1/4 cup.", "add one quarter cup"),
    ("It was -5 outside.", "it was minus five outside"),
    ("It was -2.5 outside.", "it was minus two point five outside"),
    # decimals before units, degrees
    ("It weighs 2.5 kg.", "it weighs two point five kilograms"),
    ("It is 3.75 km away.", "it is three point seven five kilometers away"),
    ("It weighs 2.5kg now.", "it weighs two point five kilograms now"),
    ("It weighs -2.5 kg now.", "it weighs minus two point five kilograms now"),
    ("It ran at 12.5 mph now.", "it ran at twelve point five miles per hour now"),
    ("It is 1,200 km away.", "it is one thousand two hundred kilometers away"),
    ("It is 5g now.", "it is five grams now"),
    ("It is 9 v now.", "it is nine volts now"),
    ("It is -4°F outside.", "it is minus four degrees fahrenheit outside"),
    ("It is 98.6 °F now.", "it is ninety eight point six degrees fahrenheit now"),
    ("It is 98.6°F now.", "it is ninety eight point six degrees fahrenheit now"),
    ("It is 20°C now.", "it is twenty degrees celsius now"),
    ("It is 20 °C now.", "it is twenty degrees celsius now"),
    ("It is -3.5 °c now.", "it is minus three point five degrees celsius now"),
    ("It is 5° now.", "it is five degrees now"),
    ("It is 5 ° now.", "it is five degrees now"),
    ("It is -12° now.", "it is minus twelve degrees now"),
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
    ("It costs $3.2 million.", "it costs three point two million dollars"),
    ("€1.5 billion", "one point five billion euros"),
    ("about £7.25 thousand", "about seven point two five thousand pounds"),
    ("$5bn deal", "five billion dollars deal"),
    ("Raised $40 million", "raised forty million dollars"),
    ("It costs $3.2.", "it costs three point two dollars"),
    ("It costs $1.50.", "it costs one dollar and fifty cents"),
    ("It costs $5.00.", "it costs five dollars"),
    ("It costs USD 5.", "it costs five dollars"),
    ("It costs 5 EUR.", "it costs five euros"),
    ("It costs 1 GBP.", "it costs one pound"),
    ("It costs JPY 1,500.", "it costs one thousand five hundred yen"),
    ("It costs 5€ now.", "it costs five euros now"),
    ("It costs 5 € now.", "it costs five euros now"),
    ("It costs 25.50 USD now.", "it costs twenty five dollars and fifty cents now"),
    ("It lost -$5 now.", "it lost minus five dollars now"),
    ("It lost $-5 now.", "it lost minus five dollars now"),
    ("It is $7.5k now.", "it is seven point five thousand dollars now"),
    ("It is 2.5bn USD now.", "it is two point five billion dollars now"),
    ("The USD rose.", "the u s d rose"),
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
    ("See www.example.com now.", "see w w w dot example dot com now"),
    ("See example.org now.", "see example dot org now"),
    # acronyms spelled or read
    ("The FBI came.", "the f b i came"),
    ("The USA won.", "the u s a won"),
    ("NASA launched.", "nasa launched"),
    ("NATO met.", "nato met"),
    ("Watch TV now.", "watch t v now"),
    ("I.B.M. and NASA", "i b m and nasa"),
    ("The U.S. and the U.K. met.", "the u s and the u k met"),
    ("The i.b.m. team came.", "the i b m team came"),
    # units and mixed letters and digits
    ("A 5km run.", "a five kilometers run"),
    ("Flight BA123 left.", "flight b a one twenty three left"),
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

# Markup as callers write it: say-as in every interpretation and date format, and sub. Each form
# on its own, and all of them in one document, which must give the same words in order.
SSML = [
    ('<say-as interpret-as="vxml:digits">123</say-as>', "one two three"),
    ('<say-as interpret-as="digits">123</say-as>', "one two three"),
    ('<say-as interpret-as="digits">0042</say-as>', "zero zero four two"),
    ('<say-as interpret-as="ordinal">123</say-as>', "one hundred twenty third"),
    ('<say-as interpret-as="ordinal">2</say-as>', "second"),
    ('<say-as interpret-as="cardinal">1990</say-as>', "one thousand nine hundred ninety"),
    ('<say-as interpret-as="number">1,234</say-as>', "one thousand two hundred thirty four"),
    ('<say-as interpret-as="telephone">5551234</say-as>', "five five five one two three four"),
    ('<say-as interpret-as="telephone">555-1234</say-as>', "five five five one two three four"),
    ('<say-as interpret-as="characters">abc</say-as>', "a b c"),
    ('<say-as interpret-as="characters">W3C</say-as>', "w three c"),
    ('<say-as interpret-as="spell-out">NASA</say-as>', "n a s a"),
    ('<say-as interpret-as="date" format="mdy">12/25/1999</say-as>',
     "december twenty fifth nineteen ninety nine"),
    ('<say-as interpret-as="date" format="dmy">25/12/2024</say-as>',
     "december twenty fifth twenty twenty four"),
    ('<say-as interpret-as="date" format="dmy">1/4/2024</say-as>', "april first twenty twenty four"),
    ('<say-as interpret-as="date" format="ymd">2024-12-25</say-as>',
     "december twenty fifth twenty twenty four"),
    ('<say-as interpret-as="date" format="ymd">1905/01/05</say-as>', "january fifth nineteen oh five"),
    ('<say-as interpret-as="date" format="ymd">2005-1-5</say-as>', "january fifth two thousand five"),
    ('<say-as interpret-as="date" format="md">12/25</say-as>', "december twenty fifth"),
    ('<say-as interpret-as="date" format="dm">25/12</say-as>', "december twenty fifth"),
    ('<say-as interpret-as="date" format="ym">1900-12</say-as>', "december nineteen hundred"),
    ('<say-as interpret-as="date" format="my">12/2005</say-as>', "december two thousand five"),
    ('<say-as interpret-as="date" format="y">1905</say-as>', "nineteen oh five"),
    ('<say-as interpret-as="date" format="dmy">25.12.2024</say-as>',
     "december twenty fifth twenty twenty four"),
    ('<say-as interpret-as="date" format="mdy">12.25.1905</say-as>',
     "december twenty fifth nineteen oh five"),
    ('<say-as interpret-as="date" format="ymd">2005.1.5</say-as>', "january fifth two thousand five"),
    ('<say-as interpret-as="date" format="ym">2024.12</say-as>', "december twenty twenty four"),
    ('<say-as interpret-as="date" format="my">12.1900</say-as>', "december nineteen hundred"),
    ('<say-as interpret-as="date" format="dm">25.12</say-as>', "december twenty fifth"),
    ('<say-as interpret-as="time">12:30</say-as>', "twelve thirty"),
    ('<say-as interpret-as="currency">$5.25</say-as>', "five dollars and twenty five cents"),
    ('<say-as interpret-as="unit">5kg</say-as>', "five kilograms"),
    ('<sub alias="World Wide Web Consortium">W3C</sub>', "world wide web consortium"),
    ('<sub alias="World Wide Web Consortium">W3 C</sub>', "world wide web consortium"),
    ('Call <say-as interpret-as="telephone">555-1234</say-as> today.',
     "call five five five one two three four today"),
    ('Born <say-as interpret-as="date" format="dmy">1/4/1990</say-as> in Rome.',
     "born april first nineteen ninety in rome"),
]
for markup, expect in SSML:
    rc, out, err = run(["--markup", "--text", "<speak>" + markup + "</speak>"])
    got = " ".join(" ".join(u) for u in utterances(out)).lower() if rc == 0 else "exit %d" % rc
    check(got == expect, "%r -> %r, expected %r" % (markup, got, expect))
whole = "<speak>" + "".join("<p>%s</p>\n" % m for m, _ in SSML) + "</speak>"
rc, out, err = run(["--markup", "--text", whole])
got = " ".join(" ".join(u) for u in utterances(out)).lower() if rc == 0 else "exit %d" % rc
check(got == " ".join(e for _, e in SSML), "the markup forms in one document: %r" % got)

# The host's modes, framed as the host frames a speak request: its signal element, its mode
# tags (number, character and emphasis modes) and a sentence mark after each sentence's end.
HOST_MODES = [
    ("<say-as interpret-as='vxml:digits'>", "</say-as>", "Call 911 or 555 1234 now.",
     "call nine one one or five five five one two three four now"),
    ("<say-as interpret-as='characters'>", "</say-as>", "Hello 42.", "h e double l o four two"),
    ("<emphasis level='reduced'>", "</emphasis>", "It is fine.", "it is fine"),
    ("<emphasis level='moderate'>", "</emphasis>", "It is 25 now.", "it is twenty five now"),
    ("<emphasis level='strong'><say-as interpret-as='vxml:digits'>", "</say-as></emphasis>",
     "Room 42.", "room four two"),
]
for begin, end, text, expect in HOST_MODES:
    markup = ("<doc><sig rate='1.000' f0='1.000' amplitude='1.000'>" + begin + text +
              "<mark name='qndr_sent_end'/>" + end + "</sig></doc>")
    rc, out, err = run(["--markup", "--text", markup])
    got = " ".join(" ".join(u) for u in utterances(out)).lower() if rc == 0 else "exit %d" % rc
    check(got == expect, "host mode %r: %r, expected %r" % (begin, got, expect))

# Sentences: an initialism's last full stop ends one only where a capital (or nothing) follows.
SENTENCES = [
    ("I work at I.B.M. The pay is good.", 2),
    ("I.B.M. and NASA met.", 1),
    ("She left the U.S. Then she came back.", 2),
    ("The U.S. and the U.K. met.", 1),
    ("It was I.B.M.", 1),
    ("Tom v. Jerry came.", 1),
]
for text, want in SENTENCES:
    rc, out, err = run(["--plain", "--text", text])
    got = len(utterances(out)) if rc == 0 else -1
    check(got == want, "%r: %d utterances, expected %d" % (text, got, want))



def spurt_pauses(xml_text):
    """The pause before the first spurt, then each spurt's words, the pause after it (its own
    end's share and the next spurt's start's share added up) and the strength of its end."""
    root = ET.fromstring("<doc>" + xml_text + "</doc>")
    spurts = list(root.iter("spurt"))

    def pause(p):
        return round(sum(float(b.get("time")) for b in p.iter("break")), 3)

    out, before = [], 0.0
    for i, sp in enumerate(spurts):
        pauses = [c for c in sp if c.tag == "pause"]
        pre = pause(pauses[0]) if len(pauses) > 1 else 0.0
        post = pause(pauses[-1]) if pauses else 0.0
        ends = [b.get("type") for b in pauses[-1].iter("break")] if pauses else []
        if i == 0:
            before = pre
        else:
            out[-1][1] = round(out[-1][1] + pre, 3)
        said = [t for sp_ in sp.iter("speech") for x in sp_.itertext() for t in x.split()]
        out.append([" ".join(w for w in said if w != "-"), post, ends[-1] if ends else None])
    return before, [tuple(x) for x in out]


# Break elements where callers put them: after a full stop, inside a sentence, at the start and
# at the end, by strength, by time and by both, with and without blanks around. Each spurt is
# listed with the pause after it in seconds and the strength of its end (4 ends a sentence); the
# first number is the pause before the first spurt: the default break's 0.25 s unless the markup
# asks for more. A break with a time and no strength is at least as strong as the default break
# (medium), after a comma too.
BREAKS = [
    ("Rock on.<break time='1s'/>Roll on.", 0.25, [("rock on", 1.0, "4"), ("roll on", 0.4, "4")]),
    ("Rock on. <break time='1s'/> Roll on.", 0.25, [("rock on", 1.0, "4"), ("roll on", 0.4, "4")]),
    ("<speak>Rock on.<break time='500ms'/>Roll on.</speak>", 0.25,
     [("rock on", 0.5, "4"), ("roll on", 0.4, "4")]),
    ("Rock <break time='1s'/>on and roll on.", 0.25,
     [("rock", 1.0, "3"), ("on and roll on", 0.4, "4")]),
    ("Rock<break time='1s'/>on.", 0.25, [("rock", 1.0, "3"), ("on", 0.4, "4")]),
    ("Rock,<break time='1s'/> roll on.", 0.25, [("rock", 1.0, "3"), ("roll on", 0.4, "4")]),
    ("<break time='1s'/>Rock on.", 1.0, [("rock on", 0.4, "4")]),
    ("<speak> <break time='1s'/> Rock on.</speak>", 1.0, [("rock on", 0.4, "4")]),
    ("Rock on.<break time='1s'/>", 0.25, [("rock on", 1.0, "4")]),
    ("<speak>Rock on. <break time='1s'/> </speak>", 0.25, [("rock on", 1.0, "4")]),
    ("Rock on.<break strength='x-strong'/>Roll on.", 0.25,
     [("rock on", 1.0, "4"), ("roll on", 0.4, "4")]),
    ("Rock on.<break strength='weak'/> Roll on.", 0.25,
     [("rock on", 0.4, "4"), ("roll on", 0.4, "4")]),
    ("Rock <break strength='weak'/>on.", 0.25, [("rock", 0.1, "2"), ("on", 0.4, "4")]),
    ("Rock on.<break strength='weak' time='2s'/>Roll on.", 0.25,
     [("rock on", 2.0, "4"), ("roll on", 0.4, "4")]),
    ("Rock <break strength='medium' time='750ms'/> on.", 0.25,
     [("rock", 0.75, "3"), ("on", 0.4, "4")]),
    ("Rock on, <break strength='none'/> and roll on.", 0.25, [("rock on and roll on", 0.4, "4")]),
    ("Rock <break/> on.", 0.25, [("rock", 0.25, "3"), ("on", 0.4, "4")]),
    ("Rock on. Roll on.", 0.25, [("rock on", 0.4, "4"), ("roll on", 0.4, "4")]),
]
for text, before, want in BREAKS:
    rc, out, err = run(["--markup", "--text", text])
    got = spurt_pauses(out) if rc == 0 else "exit %d: %s" % (rc, err.strip())
    check(got == (before, want), "%r: %r, expected %r" % (text, got, (before, want)))
    # A spurt that ends a sentence closes its utterance.
    ends = sum(1 for _, _, end in want if end == "4")
    check(rc == 0 and len(utterances(out)) == ends, "%r: %d utterances, expected %d"
          % (text, len(utterances(out)) if rc == 0 else -1, ends))


def spoken(n):
    """num2words' words without its British "and", commas and hyphens."""
    return [w for w in num2words(n).replace("-", " ").replace(",", "").split() if w != "and"]


# 500 random integers, each spelled as python3-num2words spells it once its British "and",
# commas and hyphens are set aside; from 1100 to 2099 the figures are a year, spelled as
# num2words spells years.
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
        want = num2words(n, to="year") if 1100 <= n <= 2099 else num2words(n)
        want = " ".join(w for w in want.replace("-", " ").replace(",", "").split() if w != "and")
        got = " ".join(words(s))
        if got != want:
            wrong += 1
            if wrong <= 5:
                print("integer %d: %r, num2words %r" % (n, got, want))
    check(wrong == 0, "%d of %d integers differ from num2words" % (wrong, len(numbers)))

# Every digit of a number before a unit is spoken: numbers whole, grouped and with decimals of
# one to four places, times every unit of the rule set's unit table, with a minus, a plus or no
# sign, with and without a space before the unit. The whole part is spelled as num2words spells
# it, the decimals digit by digit after "point", then the unit's words: the singular after a
# plain 1, the plural after anything else (1.0 and 0.5 included).
if num2words:
    units, units_one = rules_lookup("units"), rules_lookup("units_one")
    check(len(units) >= 20, "the unit table holds the units (%d)" % len(units))
    check(set(units) == set(units_one), "every unit has its singular")
    figures = ["0", "1", "7", "12", "25", "100", "305", "2021", "1,250", "2.5", "3.75", "0.125",
               "12.0625", "98.6", "1,234.5", "10.05"]
    signs = {"": [], "-": ["minus"], "+": ["plus"]}
    texts, wants = [], []
    for unit, unit_words in sorted(units.items()):
        for figure in figures:
            whole, _, decimals = figure.partition(".")
            said = spoken(int(whole.replace(",", "")))
            if decimals:
                said += ["point"] + [num2words(int(d)) for d in decimals]
            for sign, sign_words in signs.items():
                for space in ["", " "]:
                    said_unit = units_one[unit] if figure == "1" else unit_words
                    texts.append("It is %s%s%s%s now." % (sign, figure, space, unit))
                    wants.append(" ".join(["it", "is"] + sign_words + said + said_unit.split() +
                                          ["now"]))
    got = speak_all(texts)
    check(got is not None, "one utterance per number and unit (%d texts)" % len(texts))
    if got:
        wrong = [(t, g, w) for t, g, w in zip(texts, got, wants) if g != w]
        for t, g, w in wrong[:8]:
            print("number and unit %r: %r, expected %r" % (t, g, w))
        check(not wrong, "%d of %d numbers before units lose words" % (len(wrong), len(texts)))

# A currency sign or code before or after an amount of any form is spoken once, as its word,
# after every digit of the amount and its scale word: signs and codes times whole, grouped and
# decimal amounts, times no scale, the scale words and their short forms, times both positions,
# with a minus before everything or between the currency and the figures, and without one. Two
# decimals without a scale are read as cents; an amount of one without a scale takes the
# singular word.
if num2words:
    plural, single, sub = rules_lookup("currency"), rules_lookup("currency_one"), rules_lookup("subunit")
    scales = {"": None, " thousand": "thousand", " million": "million", " billion": "billion",
              " trillion": "trillion", "k": "thousand", "m": "million", "bn": "billion",
              "tn": "trillion", " bn": "billion", " m": "million"}
    amounts = ["5", "1", "40", "1,500", "3.2", "7.25", "1,234.5", "0.75"]
    currencies = ["$", "€", "£", "¥", "USD", "EUR", "GBP", "JPY"]
    texts, wants = [], []
    for cur in currencies:
        code = cur.isalpha()
        for amount in amounts:
            whole, _, decimals = amount.partition(".")
            for scale, scale_word in scales.items():
                said = spoken(int(whole.replace(",", "")))
                if decimals and (scale_word or len(decimals) != 2):
                    said += ["point"] + [num2words(int(d)) for d in decimals]
                if scale_word:
                    said += [scale_word]
                if decimals and not scale_word and len(decimals) == 2:
                    said += [plural[cur], "and"] + spoken(int(decimals)) + [sub[cur]]
                else:
                    said += [single[cur] if amount == "1" and not scale_word else plural[cur]]
                forms = [(cur + " " if code else cur) + amount + scale,
                         amount + scale + " " + cur]
                if not code and not scale:
                    forms.append(amount + cur)
                # The minus before everything, or between the currency and the figures.
                signed = [(f, []) for f in forms] + [("-" + f, ["minus"]) for f in forms]
                signed.append(((cur + " -" if code else cur + "-") + amount + scale, ["minus"]))
                for form, minus in signed:
                    texts.append("It is %s now." % form)
                    wants.append(" ".join(["it", "is"] + minus + said + ["now"]))
    got = speak_all(texts)
    check(got is not None, "one utterance per amount (%d texts)" % len(texts))
    if got:
        words_of = {plural[c] for c in currencies} | {single[c] for c in currencies}
        once = [(t, g) for t, g in zip(texts, got) if sum(w in words_of for w in g.split()) != 1]
        wrong = [(t, g, w) for t, g, w in zip(texts, got, wants) if g != w]
        for t, g, w in wrong[:8]:
            print("amount %r: %r, expected %r" % (t, g, w))
        check(not once, "%d of %d amounts do not name their currency exactly once" % (len(once), len(texts)))
        check(not wrong, "%d of %d amounts lose or misplace words" % (len(wrong), len(texts)))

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

# Stress digits sit on vowels only. Every phone of the built lexicon is one of the phone set's,
# and a digit follows each vowel and no consonant: festlex-cmu has a few syllables without a vowel
# (((k) 0) ((m eh r) 1) for "khmer"), whose consonants take no digit.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                                "en"))
from phoneset_us import PHONES  # noqa: E402
VOWELS = {name for name, _, features in PHONES if "vowel" in features}
CONSONANTS = {name for name, _, features in PHONES if "consonant" in features}
stressed_consonants, unstressed_vowels, unknown = [], [], []
with open(lexfile, encoding="utf-8") as f:
    for line in f:
        word, rest = line.rstrip("\n").split("\t", 1)
        pron = rest.split()[0]
        for phone in pron.split("_"):
            m = re.match(r"^([a-z]+)([0-2]?)$", phone)
            if not m or m.group(1) not in VOWELS | CONSONANTS:
                unknown.append((word, pron))
            elif m.group(1) in CONSONANTS and m.group(2):
                stressed_consonants.append((word, pron))
            elif m.group(1) in VOWELS and not m.group(2):
                unstressed_vowels.append((word, pron))
check(not unknown, "%d lexicon phones are not in the phone set, e.g. %r"
      % (len(unknown), unknown[:3]))
check(not stressed_consonants, "%d lexicon entries put a stress digit on a consonant, e.g. %r"
      % (len(stressed_consonants), stressed_consonants[:3]))
check(not unstressed_vowels, "%d lexicon entries leave a vowel without its stress digit, e.g. %r"
      % (len(unstressed_vowels), unstressed_vowels[:3]))
for text, want in [("Khmer.", "k m eh1 r"), ("Dvorak.", "d v ao1 r ax0 k")]:
    rc, out, err = run(["--plain", "--text", text])
    found = re.findall(r"<lex [^>]*phonemes='([^']*)'", out)
    have = [" ".join(p.replace(" . ", " ").split()) for p in found]
    check(have == [want], "%r: %r, expected %r" % (text, have, [want]))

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
# The words the voice's speaker says in full everywhere ("at", "are", "of") have their full form
# as their reduced one.
REDUCTIONS = [
    ("They went to the shop.", [("to", "reduced", "t ax0"), ("the", "reduced", "dh ax0")]),
    ("What were you looking at?", [("were", "reduced", "w er0"), ("at", "full", "ae1 t")]),
    ("Look at the cat.", [("at", "reduced", "ae1 t"), ("the", "reduced", "dh ax0")]),
    ("Some are out of it.", [("some", "reduced", "s ah1 m"), ("are", "reduced", "aa1 r"),
                             ("of", "reduced", "ah1 v")]),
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
        (["-f", "/nonexistent/input.txt"], 1, "cannot open"),
        (["--db", os.path.join(tmp, "absent.tpdb"), "--text", "hello"], 1, "no data base"),
        (["--db", notdb, "--text", "hello"], 1, "not a loadable data base"),
        (["--output", "wave", "--text", "hello"], 2, "unknown output"),
        (["--frobnicate"], 2, "unknown option"),
        (["--text"], 2, "needs a value"),
        (["--text", "a", "-f", os.path.join(tmp, "x")], 2, "give the text once"),
        (["--text", "a", "more", "words"], 2, "give the text once"),
        (["--config", os.path.join(tmp, "absent.xml"), "--text", "hello"], 1,
         "cannot read configuration"),
    ]
    for args, want_rc, message in BAD:
        rc, out, err = run(args)
        check(rc == want_rc and message in err, "%s -> exit %d %r" % (args, rc, err.strip()))

# A fixed paragraph (licence text, the written forms the rules read, words for letter-to-sound)
# gives the spurt XML it gave before the channel was made faster: the work for speed changed no
# byte. Where a deliberate change of the rules or the data base changes a reading, the file is
# made again with the tool (qnspeak --plain -f same_output.txt) and the change explained.
data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "en")
with open(os.path.join(data, "same_output.spurts.xml"), encoding="utf-8") as f:
    before = f.read()
rc, out, err = run(["--plain", "-f", os.path.join(data, "same_output.txt")])
if out != before:
    a, b = before.splitlines(), out.splitlines()
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    print("same output: line %d was %r, is %r" % (at + 1, a[at] if at < len(a) else None,
                                                  b[at] if at < len(b) else None))
check(rc == 0 and out == before, "the fixed paragraph gives the spurt XML it gave before")

# The text outputs: each says something, and the normaliser's shows the spelled number.
for kind, needle in [("tk", "books"), ("norm", "three"), ("spurt", "<spurt ")]:
    rc, out, err = run(["--output", kind, "--text", "I have 3 books."])
    check(rc == 0 and needle in out, "--output %s holds %r" % (kind, needle))

finish()
