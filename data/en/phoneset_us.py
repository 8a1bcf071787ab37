#!/usr/bin/python3
"""Writes the US English phone set in its text form: the lexicon's ARPAbet phone names as base
phones, each written in IPA with its phonetic features, the IPA marks for stress, syllable break
and length as modifiers, and the three stress levels of the lexicon (1 primary, 2 secondary,
0 none).

usage: phoneset_us.py OUT
"""
import sys

# The first five names are the ones every phone set must carry; the stress names after them are
# the ones the IPA conversion knows by name.
FEATURES = [
    "vowel", "basephone", "breaking symbol", "syllable break", "stress marker",
    "primary stress", "secondary stress", "consonant", "voiced", "nasal", "stop",
    "fricative", "affricate", "approximant", "labial", "dental", "alveolar", "postalveolar",
    "palatal", "velar", "glottal", "high", "mid", "low", "front", "central", "back",
    "rounded", "diphthong", "rhotic", "long",
]

V = ["vowel", "voiced"]
C = ["consonant"]
# ARPAbet name, IPA, features. Vowels reduced in the lexicon (ax) keep their own phone.
PHONES = [
    ("aa", "ɑ", V + ["low", "back"]),
    ("ae", "æ", V + ["low", "front"]),
    ("ah", "ʌ", V + ["mid", "back"]),
    ("ao", "ɔ", V + ["mid", "back", "rounded"]),
    ("aw", "aʊ", V + ["low", "central", "diphthong"]),
    ("ax", "ə", V + ["mid", "central"]),
    ("ay", "aɪ", V + ["low", "central", "diphthong"]),
    ("eh", "ɛ", V + ["mid", "front"]),
    ("er", "ɝ", V + ["mid", "central", "rhotic"]),
    ("ey", "eɪ", V + ["mid", "front", "diphthong"]),
    ("ih", "ɪ", V + ["high", "front"]),
    ("iy", "i", V + ["high", "front", "long"]),
    ("ow", "oʊ", V + ["mid", "back", "rounded", "diphthong"]),
    ("oy", "ɔɪ", V + ["mid", "back", "rounded", "diphthong"]),
    ("uh", "ʊ", V + ["high", "back", "rounded"]),
    ("uw", "u", V + ["high", "back", "rounded", "long"]),
    ("b", "b", C + ["voiced", "stop", "labial"]),
    ("ch", "tʃ", C + ["affricate", "postalveolar"]),
    ("d", "d", C + ["voiced", "stop", "alveolar"]),
    ("dh", "ð", C + ["voiced", "fricative", "dental"]),
    ("f", "f", C + ["fricative", "labial"]),
    ("g", "ɡ", C + ["voiced", "stop", "velar"]),
    ("hh", "h", C + ["fricative", "glottal"]),
    ("jh", "dʒ", C + ["voiced", "affricate", "postalveolar"]),
    ("k", "k", C + ["stop", "velar"]),
    ("l", "l", C + ["voiced", "approximant", "alveolar"]),
    ("m", "m", C + ["voiced", "nasal", "labial"]),
    ("n", "n", C + ["voiced", "nasal", "alveolar"]),
    ("ng", "ŋ", C + ["voiced", "nasal", "velar"]),
    ("p", "p", C + ["stop", "labial"]),
    ("r", "ɹ", C + ["voiced", "approximant", "alveolar", "rhotic"]),
    ("s", "s", C + ["fricative", "alveolar"]),
    ("sh", "ʃ", C + ["fricative", "postalveolar"]),
    ("t", "t", C + ["stop", "alveolar"]),
    ("th", "θ", C + ["fricative", "dental"]),
    ("v", "v", C + ["voiced", "fricative", "labial"]),
    ("w", "w", C + ["voiced", "approximant", "labial", "velar"]),
    ("y", "j", C + ["voiced", "approximant", "palatal"]),
    ("z", "z", C + ["voiced", "fricative", "alveolar"]),
    ("zh", "ʒ", C + ["voiced", "fricative", "postalveolar"]),
]

# Symbols that alter the phone before them or mark a boundary; value 1 sets the features.
MODIFIERS = [
    ("ˈ", ["breaking symbol", "stress marker", "primary stress"]),
    ("ˌ", ["breaking symbol", "stress marker", "secondary stress"]),
    (".", ["breaking symbol", "syllable break"]),
    ("ː", ["long"]),
]

# Stress symbol and the features of its first position.
STRESSES = [("1", ["primary stress"]), ("2", ["secondary stress"])]


def field(names):
    b = bytearray(12)
    for name in names:
        k = FEATURES.index(name)
        b[k // 8] |= 0x80 >> (k % 8)
    return b.hex()


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    zero = "0" * 24
    lines = ["# US English (General American) phones: ARPAbet names written in IPA",
             "VERSION 1.0", "NR_NAMES 2", "en-us", "US English ARPAbet",
             "NR_FEATURE_BYTES 12", "NR_FEATURES %d" % len(FEATURES)]
    lines += FEATURES
    lines.append("NR_PHONES %d" % len(PHONES))
    for i, (name, ipa, feats) in enumerate(PHONES):
        f = field(["basephone"] + feats)
        lines.append("%s p%d %s %s %s %d %d" % (ipa, i, f, f, name, ord(ipa[0]), ord(ipa[-1])))
    lines.append("NR_MODIFIERS %d" % len(MODIFIERS))
    for i, (sym, feats) in enumerate(MODIFIERS):
        lines.append("e%s m%d %s 1" % (sym, i, field(feats)))
    lines.append("NR_STRESSES %d" % len(STRESSES))
    for sym, feats in STRESSES:
        lines.append("%s %s %s %s %s" % (field(feats), zero, zero, zero, sym))
    with open(argv[1], "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
