#!/usr/bin/python3
"""Intelligibility of the speak tool's voices beside their source and flite: for every sentence
list, each voice speaks every sentence into a WAV file, flite does too, pocketsphinx (Debian
pocketsphinx, en-us model) transcribes them and the source voice's own recordings of the same
sentences, and the word error rates come out as one table, all in one run.

usage: wer_qnspeak.py --qnspeak QNSPEAK --voice NAME=FILE [--voice NAME=FILE...]
                      --set NAME=LIST=SOURCE_WAV_DIR [--set ...] [--flite VOICE]
                      [--out DIR] [-j JOBS] [--report FILE]
                      [--max-wer NAME:SET=PERCENT...] [--max-excess NAME:SET=POINTS...]

LIST holds "id<TAB>text" lines ('#' lines are comments); SOURCE_WAV_DIR holds the source voice's
id.wav for each sentence (recordings the voices were not built from). A voice speaks each
sentence as plain text with "qnspeak --voice FILE -w OUT/id.wav --plain --text TEXT"; flite
with "flite -voice VOICE -t TEXT -o OUT/id.wav". Every file is transcribed as it stands: what
each speaker puts before its first word and after its last is its own. Words are normalised
and counted as wer_pocketsphinx.py does.

Prints one line per sentence and speaker (set, speaker, id, errors, reference words,
hypothesis), then the table: a row per speaker, a column per set, each voice's difference from
the source. --max-wer fails the run when a speaker's rate on a set is above PERCENT (speaker
"source", "flite" or a voice's NAME); --max-excess when a voice is more than POINTS above the
source on that set.
"""
import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wer_pocketsphinx as wp  # noqa: E402


def speak_qnspeak(qnspeak, voice, text, wav):
    p = subprocess.run([qnspeak, "--voice", voice, "-w", wav, "--plain", "--text", text],
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0 or not os.path.exists(wav):
        raise RuntimeError("qnspeak failed on %s (%d): %s" % (wav, p.returncode, p.stderr[-2000:]))


def speak_flite(voice, text, wav):
    p = subprocess.run(["flite", "-voice", voice, "-t", text, "-o", wav],
                       capture_output=True, text=True, timeout=300)
    if p.returncode != 0 or not os.path.exists(wav):
        raise RuntimeError("flite failed on %s (%d): %s" % (wav, p.returncode, p.stderr[-2000:]))


def score(items, hyps):
    errors = words = 0
    per = []
    for (ident, text), hyp in zip(items, hyps):
        ref = wp.normalise(text)
        e = wp.edit_distance(ref, wp.normalise(hyp))
        errors += e
        words += len(ref)
        per.append((ident, e, len(ref), hyp))
    return errors, words, per


def limits(specs, what):
    """NAME:SET=VALUE strings -> {(NAME, SET): VALUE}."""
    out = {}
    for s in specs:
        key, _, value = s.partition("=")
        name, _, set_name = key.partition(":")
        if not name or not set_name or not value:
            raise SystemExit("%s wants NAME:SET=VALUE, not %r" % (what, s))
        out[(name, set_name)] = float(value)
    return out


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--qnspeak", required=True)
    ap.add_argument("--voice", action="append", default=[], required=True, metavar="NAME=FILE")
    ap.add_argument("--set", action="append", default=[], required=True,
                    metavar="NAME=LIST=SOURCE_WAV_DIR")
    ap.add_argument("--flite", metavar="VOICE", help="flite's voice to speak beside (kal16)")
    ap.add_argument("--out", help="where the spoken files go (default: a temporary folder)")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--report")
    ap.add_argument("--max-wer", action="append", default=[], metavar="NAME:SET=PERCENT")
    ap.add_argument("--max-excess", action="append", default=[], metavar="NAME:SET=POINTS")
    a = ap.parse_args(argv[1:])

    voices = []
    for v in a.voice:
        name, _, path = v.partition("=")
        if not name or not path or name in ("source", "flite"):
            ap.error("--voice wants NAME=FILE, NAME not source or flite: %r" % v)
        voices.append((name, path))
    sets = []
    for s in a.set:
        parts = s.split("=")
        if len(parts) != 3:
            ap.error("--set wants NAME=LIST=SOURCE_WAV_DIR: %r" % s)
        sets.append((parts[0], wp.read_list(parts[1]), parts[2]))
    max_wer = limits(a.max_wer, "--max-wer")
    max_excess = limits(a.max_excess, "--max-excess")
    speakers = ["source"] + (["flite"] if a.flite else []) + [n for n, _ in voices]

    with tempfile.TemporaryDirectory() as tmp:
        out = a.out or os.path.join(tmp, "spoken")
        # Every file to make and every file to transcribe, one job each.
        make, listen = [], []
        for set_name, items, source_dir in sets:
            for speaker in speakers:
                d = source_dir if speaker == "source" else os.path.join(out, set_name, speaker)
                os.makedirs(d, exist_ok=True)
                for ident, text in items:
                    wav = os.path.join(d, ident + ".wav")
                    if speaker == "flite":
                        make.append((speak_flite, (a.flite, text, wav)))
                    elif speaker != "source":
                        voice = dict(voices)[speaker]
                        make.append((speak_qnspeak, (a.qnspeak, voice, text, wav)))
                    listen.append(((set_name, speaker), wav))
        with ThreadPoolExecutor(max_workers=a.jobs) as pool:
            list(pool.map(lambda job: job[0](*job[1]), make))
            hyps = list(pool.map(lambda it: wp.transcribe(it[1], tmp), listen))

    by = {}
    for (key, _), hyp in zip(listen, hyps):
        by.setdefault(key, []).append(hyp)
    lines, rates = [], {}
    for set_name, items, _ in sets:
        for speaker in speakers:
            errors, words, per = score(items, by[(set_name, speaker)])
            rates[(speaker, set_name)] = (100.0 * errors / max(words, 1), errors, words)
            for ident, e, n, hyp in per:
                lines.append("%s\t%s\t%s\t%d/%d\t%s" % (set_name, speaker, ident, e, n, hyp))
    head = "| speaker | " + " | ".join("%s (%d sentences, %d words)"
                                      % (s, len(items), rates[("source", s)][2])
                                      for s, items, _ in sets) + " |"
    lines += ["", head, "|---" * (len(sets) + 1) + "|"]
    for speaker in speakers:
        cells = []
        for set_name, _, _ in sets:
            r, e, _ = rates[(speaker, set_name)]
            cell = "%.1f%% (%d)" % (r, e)
            if speaker not in ("source", "flite"):
                cell += " %+.1f" % (r - rates[("source", set_name)][0])
            cells.append(cell)
        lines.append("| %s | %s |" % (speaker, " | ".join(cells)))
    print("\n".join(lines))
    if a.report:
        with open(a.report, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    bad = 0
    for (speaker, set_name), limit in sorted(max_wer.items()):
        if (speaker, set_name) not in rates:
            print("FAIL: no speaker %s on a set %s" % (speaker, set_name))
            bad = 1
        elif round(rates[(speaker, set_name)][0], 1) > limit:
            print("FAIL: %s's word error rate on %s is %.1f%%, above %.1f%%"
                  % (speaker, set_name, rates[(speaker, set_name)][0], limit))
            bad = 1
    for (speaker, set_name), limit in sorted(max_excess.items()):
        if (speaker, set_name) not in rates:
            print("FAIL: no speaker %s on a set %s" % (speaker, set_name))
            bad = 1
            continue
        excess = rates[(speaker, set_name)][0] - rates[("source", set_name)][0]
        if round(excess, 1) > limit:
            print("FAIL: %s's word error rate on %s is %+.1f points from the source's, above %.1f"
                  % (speaker, set_name, excess, limit))
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
