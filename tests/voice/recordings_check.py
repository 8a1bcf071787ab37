#!/usr/bin/python3
"""The small recording set, judged: its manifests against its audio, sox's view of the audio,
the phoneme markup through our speak tool, a table of damaged manifests the checker must
refuse, and a second recording that must equal the first byte for byte.

usage: recordings_check.py SMALL_DIR QNSPEAK TPDB
"""
import copy
import filecmp
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
VOICE = os.path.join(HERE, "..", "..", "data", "voice")
sys.path.insert(0, VOICE)
import check_manifest  # noqa: E402
import voicelib as vl  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "common"))
from pychecks import check, finish  # noqa: E402

SMALL, QNSPEAK, TPDB = sys.argv[1:4]


def manifests(dir_):
    out = []
    with open(os.path.join(dir_, "index.tsv")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                with open(os.path.join(dir_, line.rstrip("\n").split("\t")[3])) as g:
                    out.append(json.load(g))
    return out


ms = manifests(SMALL)
check(len(ms) >= 3, "the small set holds %d sentences" % len(ms))

# The set as built is consistent.
faults = check_manifest.check(SMALL)
check(not faults, "the small set is consistent: %s" % faults[:5])

# sox reads each file with the rate and sample count the manifest gives.
for m in ms:
    wav = os.path.join(SMALL, m["wav"])
    got = subprocess.run(["soxi", "-r", wav], capture_output=True, text=True).stdout.strip()
    n = subprocess.run(["soxi", "-s", wav], capture_output=True, text=True).stdout.strip()
    check(got == str(m["sample_rate"]) and n == str(m["samples"]),
          "%s: sox reads %s Hz, %s samples" % (m["id"], got, n))

# Festival's phones, handed back as markup, are what our pipeline then says, word for word.
out = vl.run_qnspeak(QNSPEAK, TPDB, "\n\n".join(m["markup"] for m in ms) + "\n", markup=True)
said = vl.read_spurts(out)
want = [w for m in ms for w in m["words"]]
check(len(said) == len(want), "markup gives %d words for %d" % (len(said), len(want)))
for s, w in zip(said, want):
    check(vl.phones_and_stress(s["phonemes"]) == vl.phones_and_stress(w["phonemes"]),
          "word %r: markup gives %r, Festival said %r" % (w["text"], s["phonemes"], w["phonemes"]))
check(any(w["differs"] for w in want), "some word differs from the lexicon (markup is used)")


# Damaged manifests: each must be refused with the fault it names.
def gap(m):
    m["phones"][2]["start_sample"] += 16
    m["phones"][2]["start"] = m["phones"][2]["start_sample"] / m["sample_rate"]


def falling(m):
    p = m["phones"][3]
    p["end_sample"], p["end"] = p["start_sample"], p["start"]
    m["phones"][4]["start_sample"], m["phones"][4]["start"] = p["start_sample"], p["start"]


def short_file(m):
    m["samples"] -= 1
    m["phones"][-1]["end_sample"] -= 1
    m["phones"][-1]["end"] = m["phones"][-1]["end_sample"] / m["sample_rate"]


def unvoiced_mark(m):
    p = next(p for p in m["phones"] if p["phone"] in ("s", "f", "sh", "th", "k", "t", "p"))
    m["pitch_marks"] = sorted(set(m["pitch_marks"] + [p["start_sample"]]))


def unvoiced_frame(m):
    k = next(i for i, v in enumerate(m["f0"]["values"]) if v == 0 and i > 0)
    m["pitch_marks"] = sorted(set(m["pitch_marks"] + [k * m["f0"]["frame_shift"]]))


def word_phones(m):
    m["words"][0]["phonemes"] = "k ae1 t . "


def word_skips(m):
    m["words"][1]["first_phone"] += 1


def lost_lex(m):
    w = next(w for w in m["words"] if not w["differs"])
    w["differs"] = True


def seconds(m):
    m["phones"][1]["end"] += 0.001


def frames(m):
    m["f0"]["values"] = m["f0"]["values"][:-5]


def foreign(m):
    m["phones"][1]["phone"] = "xx"


def no_wav(m):
    m["wav"] = "wav/none.wav"


DAMAGE = [
    (gap, "starts at"), (falling, "not after its start"), (short_file, "wav holds"),
    (unvoiced_mark, "unvoiced phone"), (unvoiced_frame, "unvoiced F0 frame"),
    (word_phones, "phonemes"), (word_skips, "takes phones"), (lost_lex, "differs is"),
    (seconds, "are not samples"), (frames, "F0 frames"), (foreign, "not one of ours"),
    (no_wav, "wav unreadable"),
]
base = next(m for m in ms if any(w["differs"] for w in m["words"]))
with tempfile.TemporaryDirectory() as tmp:
    os.symlink(os.path.abspath(os.path.join(SMALL, "wav")), os.path.join(tmp, "wav"))
    for damage, fault in DAMAGE:
        m = copy.deepcopy(base)
        damage(m)
        got = check_manifest.check_one(tmp, m)
        check(any(fault in g for g in got),
              "%s: the checker says %r, not %r" % (damage.__name__, got[:3], fault))
    check(check_manifest.check_one(tmp, copy.deepcopy(base)) == [], "the undamaged copy passes")

# The same sentences recorded again, in other chunks and fewer jobs, give the same bytes.
with tempfile.TemporaryDirectory() as tmp:
    sentences = os.path.join(SMALL, "sentences.txt")
    for step in (["audio"], ["manifest", "--qnspeak", QNSPEAK, "--db", TPDB]):
        p = subprocess.run([sys.executable, os.path.join(VOICE, "record.py")] + step +
                           ["--sentences", sentences, "--out", tmp, "-j", "2", "--chunk", "1"],
                           capture_output=True, text=True)
        check(p.returncode == 0, "record.py %s: %s" % (step[0], p.stderr[-500:]))
    for sub in ("wav", "festival", "manifest"):
        names = sorted(os.listdir(os.path.join(SMALL, sub)))
        again = sorted(os.listdir(os.path.join(tmp, sub)))
        check(names == again, "%s/ holds the same files" % sub)
        match, mismatch, errors = filecmp.cmpfiles(os.path.join(SMALL, sub), os.path.join(tmp, sub),
                                                   names, shallow=False)
        check(not mismatch and not errors, "%s/ differs in %s" % (sub, (mismatch + errors)[:5]))
    for name in ("recorded.tsv", "index.tsv", "summary.txt"):
        check(filecmp.cmp(os.path.join(SMALL, name), os.path.join(tmp, name), shallow=False),
              "%s is the same" % name)

finish()
