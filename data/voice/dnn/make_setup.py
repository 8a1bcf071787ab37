#!/usr/bin/python3
"""Writes the DNN feature set-up of the DNN voice (dnnsetup.xml beside this script): which unit
features of the voice's architecture become network inputs and the questions each answers.

usage: make_setup.py [OUT]

The same set-up feeds the prosody network (one row per phone) and the acoustic network (one row
per phone, repeated over the phone's frames). Row r describes unit r - 1 of the phrase, the
diphone from phone r - 2 to phone r - 1, so that "p2" is the phone of row r, "p1" and "p0" the
two before it, "p3" and "p4" the two after it; rows 0 and n + 1 are the pauses at the phrase's
edges, where p2 is absent ("-").

Inputs:
- each of the five phones: its identity (one question per phone of our set and one for no
  phone), and its classes from the phone set's features (data/en/phoneset_us.py);
- the current phone's syllable: stress of it and of its neighbours, the phone's place and
  position in the syllable, the syllable's place in its word and phrase, distances to the
  stressed syllables around it;
- the current phone's word: its part of speech (grouped) and those of its neighbours, its place
  in the phrase, the word boundary before the phone;
- the phrase: break strengths at both ends, the phrase's size and place in the sentence, the
  final tone.
Counts are continuous inputs, scaled by their ranges (values beyond a range are held at it).
Accent and word class are left out: our spurts give every word the same frequency class, so
those features hold one value.

The voice builder (tools/dnnvoice/) puts every feature named here into the voice's architecture
and every question value of a dictionary feature into that feature's dictionary, so that the
values a loaded voice computes are the ones the questions ask about.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "en"))
import phoneset_us  # noqa: E402

NONE = "-"
PHONES = [name for name, _, _ in phoneset_us.PHONES]
CLASSES = ["vowel", "consonant", "voiced", "nasal", "stop", "fricative", "affricate", "approximant",
           "labial", "dental", "alveolar", "postalveolar", "palatal", "velar", "glottal", "high",
           "mid", "low", "front", "central", "back", "rounded", "diphthong", "rhotic", "long"]
# Part-of-speech groups of the tagger's tags (the "_n" suffix is dropped by the feature).
POS_GROUPS = [
    ("noun", "nn nns nnp nnps"), ("verb", "vb vbd vbg vbn vbp vbz"), ("modal", "md"),
    ("adj", "jj jjr jjs"), ("adv", "rb rbr rbs wrb"), ("pron", "prp prp$ wp wp$ ex"),
    ("det", "dt pdt wdt"), ("prep", "in of"), ("conj", "cc"), ("to", "to"), ("part", "rp"),
    ("num", "cd ls"), ("other", "uh fw sym"),
]
# Continuous counts: name, min, max.
COUNTS = [
    ("sp2n", 0, 8), ("sp2nf", 0, 8), ("sp2nb", 0, 8),
    ("sp2wn", 0, 8), ("sp2wnf", 0, 8), ("sp2wnb", 0, 8),
    ("sp2fnf", 0, 40), ("sp2fnb", 0, 40),
    ("wp2fnf", 0, 25), ("wp2fnb", 0, 25),
    ("nstrf_sp2", 0, 20), ("nstrb_sp2", 0, 20), ("nnstrf_sp2", 0, 12), ("nnstrb_sp2", 0, 12),
    ("s0p2n", 0, 8), ("s3p2n", 0, 8), ("w0p2n", 0, 8), ("w3p2n", 0, 8),
    ("nsyl_fp2", 0, 40), ("nwrd_fp2", 0, 25),
    ("nsyl_f0p2", 0, 60), ("nsyl_f2p2", 0, 60), ("nwrd_f0p2", 0, 30), ("nwrd_f2p2", 0, 30),
    ("nphr_up2", 0, 6), ("nphr_up2nf", 0, 6), ("nphr_up2nb", 0, 6),
    ("relpos_wfp2_01", 0, 100),
]
# Integer features answered value by value (automatic questions over [min, max)).
LEVELS = [("str_sp1", 0, 2), ("str_sp2", 0, 2), ("str_s0p2", 0, 2), ("str_s3p2", 0, 2),
          ("fin_brk", 0, 5), ("ini_brk", 0, 5), ("fin_fsp2", 0, 5), ("ini_fsp1", 0, 5),
          ("sp2closed", 0, 2), ("sp2pen", 0, 2), ("sp2finstr", 0, 2), ("sp1finstr", 0, 2)]
BOOLS = ["bnd_w"]
# Dictionary features of texts, and their questions.
TEXTS = [
    ("strc_sp2", [("nucleus", "N1 N2"), ("onset", "O1 O2"), ("coda", "C1 C2"), ("cluster", "O2 C2")]),
    ("strc_sp1", [("nucleus", "N1 N2"), ("onset", "O1 O2"), ("coda", "C1 C2")]),
    ("postag_wp2", POS_GROUPS), ("postag_w0p2", POS_GROUPS), ("postag_w3p2", POS_GROUPS),
    ("endtone_fp2", [("lh", "L-H"), ("ll", "L-L")]),
]
PHONE_FEATURES = ["p0", "p1", "p2", "p3", "p4"]


def phone_questions(feat):
    feats = {name: set(f) for name, _, f in phoneset_us.PHONES}
    out = [("%s_is_%s" % (feat, p), p) for p in PHONES]
    out.append(("%s_none" % feat, NONE))
    for c in CLASSES:
        members = [p for p in PHONES if c in feats[p]]
        out.append(("%s_%s" % (feat, c), " ".join(members)))
    return out


def setup():
    x = ['<?xml version="1.0" ?>', "<dnnsetup>", "  <add_dnnfeat>"]
    for f in PHONE_FEATURES:
        x.append('    <feat name="%s"/>' % f)
    for f, lo, hi in COUNTS:
        x.append('    <feat name="%s" min="%d" max="%d" continuous="true"/>' % (f, lo, hi))
    for f, lo, hi in LEVELS:
        x.append('    <feat name="%s" min="%d" max="%d"/>' % (f, lo, hi))
    for f in BOOLS:
        x.append('    <feat name="%s"/>' % f)
    for f, _ in TEXTS:
        x.append('    <feat name="%s"/>' % f)
    x += ["  </add_dnnfeat>", "  <qset>"]
    for f in PHONE_FEATURES:
        x.append('    <feat name="%s">' % f)
        for name, values in phone_questions(f):
            x.append('      <qs name="%s">%s</qs>' % (name, values))
        x.append("    </feat>")
    for f, groups in TEXTS:
        x.append('    <feat name="%s">' % f)
        for name, values in groups:
            x.append('      <qs name="%s_%s">%s</qs>' % (f, name, values))
        x.append("    </feat>")
    x += ["  </qset>", "</dnnsetup>", ""]
    return "\n".join(x)


def main(argv):
    out = argv[1] if len(argv) > 1 else os.path.join(HERE, "dnnsetup.xml")
    with open(out, "w", encoding="utf-8") as f:
        f.write(setup())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
