#!/usr/bin/python3
"""The corpus selection: a table of examples and the sentences cleaning makes of them, the
greedy choice on a small pool whose answer is worked out by hand, Festival's phone names and
word lines, sentences cut from prose, and the built sentence lists (unique, none of either
held-out set in the corpus, the small set a prefix).

usage: corpus_check.py CORPUS_SENTENCES SMALL_SENTENCES HELDOUT HELDOUT_PROSE
"""
import os
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "data", "voice"))
import corpus  # noqa: E402
import voicelib as vl  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from pychecks import check, finish  # noqa: E402

CORPUS, SMALL, HELDOUT, HELDOUT_PROSE = sys.argv[1:5]


CLEAN = [
    ("the cat sat on the mat", "The cat sat on the mat."),
    ("he left early, as he always did!", "He left early, as he always did!"),
    ("  did  you   see the    game today?", "Did you see the game today?"),
    ("the child's toy was broken", "The child's toy was broken."),
    ("she paid 25 dollars for it", None),           # digits
    ("the U.S. army arrived late", None),            # abbreviation
    ("the NATO forces moved in", None),              # acronym
    ("a well-known fact about him", None),           # hyphen
    ("he said 'no' to them all", None),              # quote marks
    ("it was x that he wanted", None),               # a lone letter
    ("too short to use", None),                      # four words
    ("one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
     "fifteen sixteen seventeen", None),             # seventeen words
    ("the dog; the cat and the bird", None),         # semicolon
    ("I think a dog is better", "I think a dog is better."),
]
for example, want in CLEAN:
    got = corpus.clean(example)
    check(got == want, "clean(%r) = %r, want %r" % (example, got, want))


def words(*phrases):
    """A sentence of our words from phrases of 'phone phone' words."""
    out = []
    for k, phrase in enumerate(phrases):
        for w in phrase.split("|"):
            out.append({"phonemes": w, "phrase": k})
    return out


# Pool: A covers pau-s s-ih ih-pau (3 new); B = A's diphones and one more, but longer; C holds
# two new ones that A leaves; D repeats A. Gains 8 per new diphone, 4 for a second example.
POOL = [
    ("A", words("s ih")),
    ("B", words("s ih|s ih")),
    ("C", words("t uw")),
    ("D", words("s ih")),
]
got = [POOL[i][0] for i in corpus.greedy(POOL, 10)]
# First B (4 new diphones: pau-s s-ih ih-s ih-pau, gain 32) over A (24), then C (3 new, 24)
# over A and D (3 second examples, 12 each), then A, tying with D on gain and length and going
# first by order, then D (3 third examples, 6). Each sentence is taken once.
check(got[:3] == ["B", "C", "A"], "greedy order %r" % got)
check(got == ["B", "C", "A", "D"], "greedy takes every sentence that still adds: %r" % got)
check([POOL[i][0] for i in corpus.greedy(POOL, 1)] == ["B"], "greedy stops at the count")
check(vl.diphones(words("s ih", "t")) == [("pau", "s"), ("s", "ih"), ("ih", "pau"),
                                          ("pau", "t"), ("t", "pau")],
      "silence between phrases")

# Prose cut into sentences: after . ? or ! before a capital, paragraphs joined, each cleaned;
# mixed case and repeats go.
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "prose.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("   :kluge: n.\n\n   A clever programming trick intended to solve a\n"
                "   problem. It works, but nobody knows why! Use {hack} instead.\n\n"
                "   ThE oRigiN of this usage is obscure. It works, but nobody knows why!\n"
                "   Was it the first one? No. See {kludge}, e.g. the first.\n")
    got = corpus.prose_candidates(path)
    check(got == ["A clever programming trick intended to solve a problem.",
                  "It works, but nobody knows why!", "Was it the first one?"],
          "sentences of a prose text: %r" % got)

# Festival's phones in ours, and its word lines.
for fest, ours in (("aa", "aa"), ("pau", "pau"), ("h#", "pau"), ("axr", "er"), ("hv", "hh")):
    check(vl.festival_phone(fest) == ours, "Festival %s is our %s" % (fest, ours))
try:
    vl.festival_phone("qq")
    check(False, "an unknown Festival phone is refused")
except ValueError:
    check(True, "")
fw = vl.read_festival_words(["W John | 1 jh aa n z\n", "W 's\n", "W ran | 1 r ae n\n"])
check(fw == [("John's", [(1, ["jh", "aa", "n", "z"])]), ("ran", [(1, ["r", "ae", "n"])])],
      "Festival's split-off 's folds into its word: %r" % fw)
check(vl.syllabified([(0, ["d", "er"]), (1, ["eh", "k"])]) == "d er0 . eh1 k . ",
      "syllables in our notation")

# The built lists.
corpus_list = vl.read_list(CORPUS)
small = vl.read_list(SMALL)
held = vl.read_list(HELDOUT)
prose = vl.read_list(HELDOUT_PROSE)
texts = [t.lower() for _, t in corpus_list]
check(2000 <= len(corpus_list) <= 4000, "%d corpus sentences" % len(corpus_list))
check(len(set(texts)) == len(texts), "corpus sentences are unique")
check(not set(texts) & {t.lower() for _, t in held}, "no held-out sentence in the corpus")
check(not set(texts) & {t.lower() for _, t in prose}, "no held-out prose sentence in the corpus")
check(len(held) == 50, "%d held-out sentences" % len(held))
check(len(prose) >= 100 and len({t.lower() for _, t in prose}) == len(prose),
      "%d held-out prose sentences, unique" % len(prose))
check(all(corpus.clean(t) == t for _, t in prose), "held-out prose sentences are clean")
check([t for _, t in small] == [t for _, t in corpus_list[:len(small)]] and 3 <= len(small) <= 10,
      "the small set is the corpus's first sentences")
check(all(corpus.clean(t) == t for _, t in corpus_list),
      "corpus sentences are clean")

finish()
