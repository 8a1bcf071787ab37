#!/usr/bin/python3
"""Chooses the recording corpus: English sentences from WordNet's usage examples (Debian
wordnet-base), cleaned to speakable sentences, picked greedily for diphone coverage over our own
pronunciations.

usage: corpus.py --wordnet DIR --qnspeak EXE --db TPDB --heldout FILE [--heldout FILE...]
                 --out SENTENCES [--count N] [--small SMALL --small-count K] [--report FILE]
       corpus.py --wordnet DIR --qnspeak EXE --db TPDB --write-heldout N FILE [--asr-dict DICT]
                 [--prose TEXT]

1. Candidates: every quoted example of WordNet's glosses, of 5 to 16 words, letters, spaces,
   commas and apostrophes inside words only, ending in . ? or ! (a full stop is added), its
   first letter capitalised; no acronyms or single letters but "a" and "I"; one copy of each.
2. Our pronunciation: the speak tool's full channel over all of them at once. A sentence stays
   when every word is in the lexicon (no letter-to-sound), its words stand one for one with its
   tokens, and a verb tag shows it to be a sentence rather than a phrase (one that starts with
   a past tense or a participle has lost its subject and goes).
3. Festival's words (its text analysis only, no synthesis) must be the same words, so that the
   recorded phones can be handed back to our pipeline word by word as phoneme markup.
4. The held-out sentences (the intelligibility test's) are never chosen, and the choice is
   refused if one of them is in it all the same. They were drawn once (--write-heldout, seeded)
   from the eligible sentences whose words pocketsphinx's dictionary holds, and are kept in the
   tree: one set from WordNet's examples, one (--prose) from other text, the Jargon File
   (Debian jargon-text, public domain), cut into sentences and cleaned alike.
5. Greedy selection: each round takes the sentence whose diphones (silence at both ends and
   between phrases, pairs across words) add most, where a diphone seen c times so far adds
   2**(3-c) (8, 4, 2, 1, then nothing): first every diphone once, then more examples of each.
   Ties go to the shorter sentence, then to the earlier one in sorted order. The gains only fall
   as the corpus grows, so a lazy priority queue gives the same choice as a full rescan.

The small variant is the first K sentences chosen, under their own ids. Outputs are sorted and
carry no time stamps: the same WordNet, data base and speak tool give the same files.
"""
import argparse
import glob
import gzip
import heapq
import os
import random
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # nothing written beside the sources
import voicelib as vl  # noqa: E402

WORDNET_NOTICE = [
    "# Sentences from WordNet 3.0's usage examples (Debian wordnet-base).",
    "# WordNet 3.0 Copyright 2006 by Princeton University.  All rights reserved.",
    "# Used under the WordNet 3.0 licence: permission to use, copy, modify and distribute",
    "# for any purpose and without fee, the copyright notice kept; the database is provided",
    "# \"as is\", without warranties (see /usr/share/doc/wordnet-base/copyright).",
]
JARGON_NOTICE = [
    "# Sentences from the Jargon File 4.4.7 (Debian jargon-text), which is in the public domain:",
    "# \"This document (the Jargon File) is in the public domain, to be freely used, shared, and",
    "# modified\" (see /usr/share/doc/jargon-text/copyright).",
]
VERB_TAGS = ("vb", "vbd", "vbz", "vbp", "md")
# A leading past tense or participle is a phrase whose subject WordNet left out.
LEADING_VERB_TAGS = ("vbd", "vbn", "vbg", "vbz")
WEIGHT_ROUNDS = 12


def examples(wordnet):
    """Quoted examples of every gloss in the data files, in file order."""
    out = []
    for path in sorted(glob.glob(os.path.join(wordnet, "data.*"))):
        with open(path, encoding="latin-1") as f:
            for line in f:
                if line.startswith("  ") or " | " not in line:
                    continue
                out += re.findall(r'"([^"]*)"', line.split(" | ", 1)[1])
    return out


def clean(example):
    """A speakable sentence from one example, or None."""
    s = " ".join(example.split())
    if not s:
        return None
    end = s[-1] if s[-1] in ".?!" else "."
    body = s[:-1] if s[-1] in ".?!" else s
    if not re.fullmatch(r"(?:[A-Za-z]+(?:'[A-Za-z]+)*(?:, | ))*[A-Za-z]+(?:'[A-Za-z]+)*", body):
        return None
    words = re.findall(r"[A-Za-z']+", body)
    if not 5 <= len(words) <= 16:
        return None
    for w in words:
        if len(w) == 1 and w not in ("a", "I", "A"):
            return None
        if len(w) > 1 and w.isupper():
            return None
    return body[0].upper() + body[1:] + end


def candidates(wordnet):
    seen, out = set(), []
    for e in examples(wordnet):
        s = clean(e)
        if s and s.lower() not in seen:
            seen.add(s.lower())
            out.append(s)
    return sorted(out)


def prose_candidates(path):
    """Sentences of a plain text (gzip or not): paragraphs joined into lines, cut after . ? or !
    before a capital, cleaned as the examples are; words in mixed case ("ThE") go too."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        text = f.read()
    seen, out = set(), []
    for para in re.split(r"\n\s*\n", text):
        for piece in re.split(r"(?<=[.?!])\s+(?=[A-Z])", " ".join(para.split())):
            s = clean(piece)
            if not s or any(w[1:] != w[1:].lower() for w in re.findall(r"[A-Za-z']+", s)):
                continue
            if s.lower() not in seen:
                seen.add(s.lower())
                out.append(s)
    return sorted(out)


def festival_words(sentences, jobs):
    """Festival's words of each sentence (text analysis only), in chunks run side by side."""
    head = ["(%s)" % vl.FESTIVAL_VOICE, vl.FESTIVAL_WORDS, """
(define (qn_text text)
  (let ((u (eval (list 'Utterance 'Text text))))
    (Initialize u) (Text u) (Token_POS u) (Token u) (POS u) (Phrasify u) (Word u) (Pauses u)
    (PostLex u)
    u))"""]
    chunks = [list(range(i, len(sentences), jobs)) for i in range(jobs)]

    def run(chunk):
        script = head + []
        for i in chunk:
            script.append('(format t "S %d\\n")' % i)
            script.append("(qn_words (qn_text %s) t)" % vl.scheme_string(sentences[i]))
        p = subprocess.run(["festival", "--pipe"], input="\n".join(script) + "\n",
                           capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError("festival failed: " + p.stderr[-2000:])
        got, cur = {}, None
        for line in p.stdout.splitlines():
            if line.startswith("S "):
                cur = int(line[2:])
                got[cur] = []
            elif cur is not None:
                got[cur].append(line)
        return got

    out = {}
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for got in pool.map(run, [c for c in chunks if c]):
            out.update(got)
    return [vl.read_festival_words(out.get(i, [])) for i in range(len(sentences))]


def eligible(cands, qnspeak, db, jobs):
    """Candidates that pass every filter, with our words."""
    ours = vl.pronounce(qnspeak, db, cands)
    kept = []
    for s, words in zip(cands, ours):
        if words is None or any(w["lts"] or not w["phonemes"].strip() for w in words):
            continue
        tags = [w["pos"].split("_")[0] for w in words]
        if not any(t in VERB_TAGS for t in tags) or tags[0] in LEADING_VERB_TAGS:
            continue
        kept.append((s, words))
    fest = festival_words([s for s, _ in kept], jobs)
    out = []
    for (s, words), fw in zip(kept, fest):
        if [n.lower() for n, _ in fw] == [w["text"] for w in words] and all(sy for _, sy in fw):
            out.append((s, words))
    return len(cands), out


def greedy(pool, count):
    """Indices into pool in the order chosen."""
    units = [vl.diphones(words) for _, words in pool]
    seen = {}

    def gain(i):
        g = 0
        for d in set(units[i]):
            c = seen.get(d, 0)
            if c < WEIGHT_ROUNDS:
                g += 1 << (WEIGHT_ROUNDS - 1 - c)
        return g

    heap = [(-gain(i), len(units[i]), i) for i in range(len(pool))]
    heapq.heapify(heap)
    chosen = []
    while heap and len(chosen) < count:
        neg, n, i = heapq.heappop(heap)
        g = gain(i)
        if g == 0:
            continue
        if g != -neg:
            heapq.heappush(heap, (-g, n, i))
            continue
        chosen.append(i)
        for d in set(units[i]):
            seen[d] = seen.get(d, 0) + 1
    return chosen


def write_list(path, prefix, texts, extra=(), notice=WORDNET_NOTICE):
    tmp = path + ".part"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(notice + list(extra)) + "\n")
        for k, t in enumerate(texts):
            f.write("%s_%04d\t%s\n" % (prefix, k + 1, t))
    # Left alone when unchanged, so that the recordings after it are not made again.
    if os.path.exists(path) and open(path, "rb").read() == open(tmp, "rb").read():
        os.remove(tmp)
    else:
        os.replace(tmp, path)


def coverage(pool, chosen):
    everything = set()
    for _, words in pool:
        everything.update(vl.diphones(words))
    got = set()
    for i in chosen:
        got.update(vl.diphones(pool[i][1]))
    return len(got), len(everything)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--wordnet", required=True)
    ap.add_argument("--qnspeak", required=True)
    ap.add_argument("--db", required=True)
    ap.add_argument("--heldout", action="append", default=[])
    ap.add_argument("--out")
    ap.add_argument("--count", type=int, default=4000)
    ap.add_argument("--small")
    ap.add_argument("--small-count", type=int, default=6)
    ap.add_argument("--report")
    ap.add_argument("--write-heldout", nargs=2, metavar=("N", "FILE"))
    ap.add_argument("--asr-dict", help="with --write-heldout: only sentences of words it holds")
    ap.add_argument("--prose", help="with --write-heldout: draw from this text, not WordNet")
    ap.add_argument("-j", "--jobs", type=int, default=8)
    a = ap.parse_args(argv[1:])

    cands = prose_candidates(a.prose) if a.write_heldout and a.prose else candidates(a.wordnet)
    total, pool = eligible(cands, a.qnspeak, a.db, a.jobs)
    if a.write_heldout:
        n, path = int(a.write_heldout[0]), a.write_heldout[1]
        if a.asr_dict:
            # A word the recogniser cannot know is an error whatever the voice does.
            known = set()
            with open(a.asr_dict, encoding="utf-8", errors="replace") as f:
                for line in f:
                    known.add(re.sub(r"\(\d+\)$", "", line.split(" ", 1)[0]))
            pool = [p for p in pool if all(w["text"] in known for w in p[1])]
        picks = sorted(random.Random(27).sample(range(len(pool)), n))
        write_list(path, "prose" if a.prose else "heldout", [pool[i][0] for i in picks],
                   ["# Held out of the recording corpus: the intelligibility test's sentences."],
                   JARGON_NOTICE if a.prose else WORDNET_NOTICE)
        return 0
    if not a.out or not a.heldout:
        ap.error("--out and --heldout are needed")
    held = {t.lower() for path in a.heldout for _, t in vl.read_list(path)}
    pool = [p for p in pool if p[0].lower() not in held]
    chosen = greedy(pool, a.count)
    texts = [pool[i][0] for i in chosen]
    # What the intelligibility test measures must never have been recorded for the voice.
    leaked = [t for t in texts if t.lower() in held]
    if leaked:
        raise RuntimeError("held-out sentences in the corpus: %r" % leaked[:5])
    got, possible = coverage(pool, chosen)
    words = sum(len(pool[i][1]) for i in chosen)
    summary = ["# %d sentences, %d words, chosen from %d eligible of %d candidates;"
               % (len(texts), words, len(pool), total),
               "# %d of the %d diphones the eligible sentences hold (%.1f%%), by our pronunciations."
               % (got, possible, 100.0 * got / max(possible, 1))]
    write_list(a.out, "slt16", texts, summary)
    if a.small:
        small = chosen[:a.small_count]
        sg, _ = coverage(pool, small)
        write_list(a.small, "slt16s", texts[:a.small_count],
                   ["# The first %d sentences chosen: %d of the %d diphones." % (len(small), sg, possible)])
    if a.report:
        with open(a.report, "w", encoding="utf-8") as f:
            f.write("\n".join(s[2:] for s in summary) + "\n")
    print("\n".join(s[2:] for s in summary))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
